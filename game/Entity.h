#pragma once
// Every actor of the game: a scene node placed by a whole cell and a fraction of a cell (cells of
// 16 pixels), with its kind, hit points, velocity and an agent list of its own for its effects
// (blood). Each frame an enemy steers toward the player and fires at random, every live entity
// near the player moves through the level against the walls and takes at most one bullet, and
// the node follows the cell position.
//
// The wall tests are the level's own, kept as they are: moving right tests the column
// cx + rx + 1, left the column cx + rx, both on the entity's row and the row above; vertical
// moves test the one column cx + rx. A wall one cell thick can thus be crossed sideways.
//
// A dead entity is detached from its parent, not destroyed: it stays in the game's lists (the
// game ends it). Delayed calls reach the game and effect nodes by weak reference only.

#include "r2/Node.h"
#include "rd/Agent.h"

#include <cstdint>
#include <memory>
#include <vector>

class Game;
struct ActorDef;
struct ProjectileDef;

namespace rd {
class ABitmap;
}

namespace r2 {
class NodeWatch;
}

class Entity : public r2::Node
{
public:
    static constexpr int32_t kCell = 16;
    // Enemies act (steer, move, fire, take hits) strictly closer than this to the player.
    static constexpr float kActiveRange = 500.0f;
    // Bullets hit strictly closer than this, in pixels.
    static constexpr int32_t kHitRadius = 8;
    // Bullet sides: the player's, and everyone else's.
    static constexpr int32_t kPlayerSide = 1;
    static constexpr int32_t kOtherSide = 2;

    Entity(Game* game, r2::Node* parent);
    ~Entity() override;

    void update(double dt) override;
    void im() override;

    // One bullet of that kind toward the pixel (x, y), with recoil and a muzzle flash.
    virtual void shoot(int32_t x, int32_t y, ProjectileDef* def);
    // Shoots the "dummy" kind; the player fires its weapon instead.
    virtual void fire(int32_t x, int32_t y);
    void fireAt(Entity* target);

    void setDefByName(const char* name);
    void setDef(ActorDef* def);
    // The middle of the cell.
    void setCell(int32_t col, int32_t row);
    void setPixelPos(float px, float py);
    void setPixelPos(const Vantu::Vector2& p) { setPixelPos(p.x, p.y); }
    Vantu::Vector2 getPixelPos() const;
    // The node at the pixel position, rounded half to even.
    void syncNodePos();

    // The player always; others while strictly closer than kActiveRange to the player.
    bool isActive() const;
    bool isDead() const { return hp <= 0; }
    bool isStunned() const { return stun >= 0.0f; }
    // The definition's tags; none without a definition.
    bool hasTag(const char* tag) const;
    bool isEnemy() const;
    bool isPlayer() const;

    // Damage from outside a bullet; a death with keep set leaves the entity in place, dying.
    void hit(int32_t damage, bool keep);
    // The effects of a death: blink, shake, hit-stop, and for the boss or the player a blast
    // and the ending 500 ms later.
    void die();
    // Starts a BlinkAgent on the entity in its scene's agent list.
    void blink();

    // The steps of update, callable on their own.
    // The enemy behaviour: sets the velocity toward the player by kind (imp, blob).
    void steer();
    void fireAtPlayerByChance();
    void move(double dt);
    void checkBulletHits();
    void muzzleFlash(int32_t x, int32_t y, ProjectileDef* def);
    void bleed(int32_t x, int32_t y);

    float rx = 0.0f;
    float ry = 0.0f;
    int32_t cx = 0;
    int32_t cy = 0;
    // Cells per second.
    float dx = 0.0f;
    float dy = 0.0f;
    // Velocity factors, once per movement step.
    float frictX = 0.95f;
    float frictY = 0.95f;
    int32_t hp = 0;
    // Shown and edited by the inspector only.
    float cooldown = 0.0f;
    float progress = 0.0f;
    ActorDef* data = nullptr;
    rd::ABitmap* spr = nullptr;
    Game* game = nullptr;
    // The entity's effects (its blood particles); they stop when it leaves the tree.
    rd::AgentList agents;
    // Seconds; the enemy does not steer while it is 0 or more.
    float stun = 0.0f;
    bool dying = false;
    // Seconds of hit blink left (blink() names the agent form).
    float blinkTime = 0.0f;

private:
    // Whether the game reports a wall at the cell of the two coordinates, each cut toward zero.
    bool wallAt(float col, float row) const;
    void showBlink(double dt);
    // Detached, not destroyed: the game ends it.
    void leaveTree();
};

// Makes a node blink for half a second: four frames shown, four hidden, offset by its uid.
class BlinkAgent : public rd::Agent
{
public:
    static constexpr double kDuration = 0.5;

    BlinkAgent(r2::Node* target, rd::AgentList* list);
    ~BlinkAgent() override;

    void update(double dt) override;

    // Null once the node has ended: the agent then just ends.
    std::unique_ptr<r2::NodeWatch> target;
    double duration = kDuration;
};

// Every entity alive, in construction order.
extern std::vector<Entity*> g_entities;
