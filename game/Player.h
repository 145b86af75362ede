#pragma once
// The entity the user steers, with the current weapon (a projectile kind: "shotgun", "plasma"
// or "rocket"). Once a frame the game calls handleInput, which polls the keys (no input
// events), picks the weapon, pushes the velocity and fires; movement, hits and death are the
// entity's own update. A dead player neither steers nor fires.

#include "engine_cpp/1-math/geo_vectors.h"
#include "game/Entity.h"

#include <cstdint>
#include <string>

class Player : public Entity
{
public:
    // Engine key codes of the keyboard (device 9) and the mouse (device 10). The keyboard
    // queries swap A/Q and W/Z on a French layout, so both pairs steer on either layout.
    static constexpr int kKeyQ = 45;
    static constexpr int kKeyA = 29;
    static constexpr int kKeyZ = 54;
    static constexpr int kKeyW = 51;
    static constexpr int kKeyS = 47;
    static constexpr int kKeyD = 32;
    static constexpr int kKey1 = 56;
    static constexpr int kKey2 = 57;
    static constexpr int kKey3 = 58;
    static constexpr int kKeySpace = 108;
    static constexpr int kMouseLeft = 133;
    // The shotgun's pellets aim within this many pixels of the target on each axis.
    static constexpr int32_t kSpread = 12;

    Player(Game* game, r2::Node* parent);
    ~Player() override;

    void update(double dt) override;
    // Once a frame from the game agent; dt in seconds.
    void handleInput(double dt);
    // The current weapon toward the pixel (x, y), in place of the entity's dummy shot.
    void fire(int32_t x, int32_t y) override;
    // The weapon banner: a text under the HUD that slides right and goes (the HUD makes it).
    void showWeaponName(const char* text);
    // Adds the unit vector of the direction x dt x the definition's speed to the velocity.
    void steer(Vantu::Vector2 direction, double dt);

    std::string weapon = "shotgun";

private:
    void pickWeapon();
    void fireKeys();
    // The pointer in the game's root space, each coordinate cut to an integer.
    void target(int32_t& tx, int32_t& ty);
};
