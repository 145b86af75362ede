#include "game/Player.h"

#include "game/Assets.h"
#include "game/Game.h"
#include "game/GameRand.h"
#include "game/UI.h"
#include "rd/Rand.h"
#include "rs/Framework.h"
#include "rs/InputEvent.h"

#include <cmath>
#include <iterator>

namespace {

constexpr double kMinDirection = 1e-7;

struct WeaponKey
{
    int key;
    const char* weapon;
    const char* shown;
};
constexpr WeaponKey kWeapons[] = {
    {Player::kKey1, "shotgun", "Shotgun"},
    {Player::kKey2, "plasma", "Plasma Rifle"},
    {Player::kKey3, "rocket", "Rocket Launcher"},
};
static_assert(std::size(kWeapons) == 3, "one row per weapon key");

} // namespace

Player::Player(Game* owner, r2::Node* p) : Entity(owner, p) {}

Player::~Player() = default;

void Player::update(double dt)
{
    // Nothing follows the entity's update: whatever it ended, the player touches nothing more.
    Entity::update(dt);
}

void Player::handleInput(double dt)
{
    // A dead player is detached but still asked for its keys until the ending: it stays still.
    if (hp <= 0)
        return;
    double mx = 0.0;
    double my = 0.0;
    if (rs::isKeyDown(kKeyQ) || rs::isKeyDown(kKeyA))
        mx = -1.0;
    if (rs::isKeyDown(kKeyZ) || rs::isKeyDown(kKeyW))
        my = -1.0;
    if (rs::isAnyDown(kKeyS))
        my += 1.0;
    if (rs::isAnyDown(kKeyD))
        mx += 1.0;
    pickWeapon();
    if (mx != 0.0 || my != 0.0)
        steer(Vantu::Vector2(float(mx), float(my)), dt);
    fireKeys();
}

void Player::pickWeapon()
{
    for (const WeaponKey& w : kWeapons)
    {
        if (rs::isAnyJustPressed(w.key))
        {
            weapon = w.weapon;
            showWeaponName(w.shown);
            return;
        }
    }
}

void Player::steer(Vantu::Vector2 direction, double dt)
{
    const double len = std::sqrt(double(direction.x) * direction.x + double(direction.y) * direction.y);
    if (len < kMinDirection)
        return;
    const double speed = data ? data->speed : 0.0;
    dx = static_cast<float>(dx + direction.x / len * dt * speed);
    dy = static_cast<float>(dy + direction.y / len * dt * speed);
}

void Player::target(int32_t& tx, int32_t& ty)
{
    Vantu::Vector2 p{float(rs::mouseX), float(rs::mouseY)};
    if (game)
        p = game->getMousePos();
    tx = static_cast<int32_t>(p.x);
    ty = static_cast<int32_t>(p.y);
}

void Player::fireKeys()
{
    // The pointer is read anew for each shot: mouse and Space in one frame fire twice.
    const bool held = weapon == "plasma";
    const bool mouse = held ? rs::isMouseDown(kMouseLeft) : rs::isMouseJustPressed(kMouseLeft);
    int32_t tx = 0;
    int32_t ty = 0;
    if (mouse)
    {
        target(tx, ty);
        fire(tx, ty);
    }
    const bool space = held ? rs::isKeyDown(kKeySpace) : rs::isKeyJustPressed(kKeySpace);
    if (space)
    {
        target(tx, ty);
        fire(tx, ty);
    }
}

void Player::fire(int32_t x, int32_t y)
{
    ProjectileDef* def = getProjectileDef(weapon.c_str());
    if (!def)
        return;
    if (def->count == 1)
    {
        shoot(x, y, def);
        return;
    }
    // The spread comes from a copy: the shared generator is not advanced, so volleys with no
    // draw between them have the same pattern.
    rd::Rand spread = *rd::Rand::get();
    const int32_t width = 2 * kSpread + 1;
    for (int32_t i = 0; i < def->count; ++i)
    {
        const int32_t a = gameRand::roll(spread, width);
        const int32_t b = gameRand::roll(spread, width);
        shoot(x + a - kSpread, y + b - kSpread, def);
    }
}

void Player::showWeaponName(const char* text)
{
    // The HUD owns the banner: it lives and slides under it.
    if (game && game->hud)
        game->hud->showWeaponName(text);
}
