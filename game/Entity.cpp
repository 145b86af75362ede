/*
 * Runs the game's actors: each frame one steers, moves cell by cell against the walls, takes at
 * most one bullet, may shoot, and then has its node placed from its cell position. The cell and
 * its fraction are what move changes; x and y are the rounded copy written at the end of update,
 * and steering and hit tests read that copy. Deaths pass through die for the effects, then either
 * detach the entity at once or let update blink and fade it first. Shots go to the game's bullet
 * manager, tagged with the shooter's side, and come back through the hit test of the other side.
 */
#include "game/Entity.h"

#include "game/Assets.h"
#include "game/BulMan.h"
#include "game/Game.h"
#include "game/GameRand.h"
#include "game/Player.h"
#include "game/RedSpecks.h"
#include "r2/Graphics.h"
#include "r2/Im.h"
#include "r2/NodeWatch.h"
#include "r2/Scene.h"
#include "r2/fx/Part.h"
#include "rd/ABitmap.h"
#include "rd/Rand.h"
#include "rs/Timer.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

// Plain pointers that own nothing. A dead entity that left the tree stays listed until its
// destructor runs.
std::vector<Entity*> g_entities;

namespace {

// Shorter vectors count as having no direction, which also keeps unitOf from dividing by zero.
constexpr double kMinLength = 1e-7;
// Cells per second: 0.66 is about 10.6 pixels per second.
constexpr float kImpSpeed = 0.66f;
constexpr float kBlobSpeed = 0.4f;
constexpr float kBlobLeapSpeed = 25.6f;
// A leap when a draw below 101 is at most this: 6 frames in 101.
constexpr int32_t kBlobLeapRoll = 5;
// Percent per frame.
constexpr float kFireChance = 0.4f;
constexpr float kMovingSpeed = 0.01f;
constexpr double kAnimMoving = 1.0;
constexpr double kAnimStill = 0.2;
// The stops lie strictly inside 0 to 1, so a blocked entity stays in its own cell and the loops of
// move are not entered again for it in that step.
constexpr float kWallStopHigh = 0.99f;
constexpr float kWallStopLow = 0.01f;
// Turns a bullet's pixels per second into cells per second added to the target: a bullet at 300
// adds 3.
constexpr float kKnockBack = 0.01f;
constexpr float kStunPerHit = 0.5f;
constexpr float kBlinkPerHit = 0.2f;
constexpr float kBlinkOnDeath = 0.5f;
constexpr float kDeathShake = 0.1f;
constexpr float kDeathShakeAmplitude = 2.0f;
constexpr float kDeathHitStop = 0.05f;
constexpr double kEndingDelayMs = 500.0;
constexpr double kRecoil = 0.2;
// A kept dying entity fades at this many alpha units per second once its death blink is over.
constexpr double kDyingFadePerSecond = 2.0;
// Blink: shown while (uid + frame) mod kBlinkPeriod is below kBlinkShown.
constexpr uint64_t kBlinkPeriod = 8;
constexpr uint64_t kBlinkShown = 4;
constexpr float kFlashRadius = 8.0f;
constexpr float kFlashOffset = 8.0f;
// All three times count from the shot, not from each other: the first colour lasts 20 ms, white
// until 40, black until 60, then the flash ends.
constexpr double kEntityFlashWhiteMs = 20.0;
constexpr double kEntityFlashBlackMs = 40.0;
constexpr double kEntityFlashEndMs = 60.0;

// The unit vector of (vx, vy); zero when it is shorter than kMinLength.
Vantu::Vector2 unitOf(double vx, double vy)
{
    const double len = std::sqrt(vx * vx + vy * vy);
    if (len < kMinLength)
        return Vantu::Vector2(0.0f, 0.0f);
    return Vantu::Vector2(static_cast<float>(vx / len), static_cast<float>(vy / len));
}

// The enemies' ammunition by kind.
const char* projectileOf(const std::string& kind)
{
    struct Row
    {
        const char* kind;
        const char* projectile;
    };
    static const Row kRows[] = {{"imp", "imp_bullet"}, {"blob", "blob_bullet"}, {"boss", "boss_bullet"}};
    for (const Row& row : kRows)
    {
        if (kind == row.kind)
            return row.projectile;
    }
    return "";
}

} // namespace

// ---- Life ---------------------------------------------------------------------------------

Entity::Entity(Game* owner, r2::Node* p) : r2::Node(p), game(owner)
{
    // Listed before any definition is bound, so a reader of the list can meet an entity whose data
    // is null.
    g_entities.push_back(this);
}

Entity::~Entity()
{
    // Keeps the order of the others. It shifts the vector, so a loop over g_entities that ends
    // entities cannot keep its iterators.
    g_entities.erase(std::remove(g_entities.begin(), g_entities.end(), this), g_entities.end());
    // Blood particles end with their squares (children of the parent, not of the entity).
    agents.deleteAll();
    // The sprite is a child: it ends with the node.
    spr = nullptr;
}

void Entity::setDefByName(const char* defName)
{
    setDef(getActorDef(defName));
}

// A null definition clears data and leaves sprite, name and hit points as they were. Binding
// another one reuses the sprite and refills the hit points, while position, velocity and stun
// carry over.
void Entity::setDef(ActorDef* def)
{
    data = def;
    if (!def)
        return;
    const std::string& anim = def->sprite.empty() ? def->name : def->sprite;
    if (!spr)
        spr = rd::ABitmap::fromLib(g_assets, anim.c_str(), this);
    else
        spr->set(g_assets, anim.c_str(), 0, true);
    if (spr)
        spr->setCenterRatio(0.5, 0.5);
    setName(def->name);
    hp = def->hp;
    blinkTime = 0.0f;
    dying = false;
    alpha = 1.0;
}

// ---- Position -----------------------------------------------------------------------------

void Entity::setCell(int32_t col, int32_t row)
{
    // Leaves x and y alone until the next syncNodePos, though getPixelPos answers for the new cell
    // at once: cell (2, 3) gives (40, 56).
    cx = col;
    cy = row;
    rx = 0.5f;
    ry = 0.5f;
    trsDirty = true;
}

void Entity::setPixelPos(float px, float py)
{
    x = px;
    y = py;
    // 0.0625 is 1/16: pixel 40 gives cell 2 and fraction 0.5. The cast cuts toward zero, so pixel
    // -8 gives cell 0 and fraction -0.5, the same place; the next move carries it to cell -1 and
    // 0.5 if no wall stops it.
    cx = static_cast<int32_t>(px * 0.0625f);
    cy = static_cast<int32_t>(py * 0.0625f);
    rx = (px - float(cx * kCell)) * 0.0625f;
    ry = (py - float(cy * kCell)) * 0.0625f;
    trsDirty = true;
}

Vantu::Vector2 Entity::getPixelPos() const
{
    return {(float(cx) + rx) * float(kCell), (float(cy) + ry) * float(kCell)};
}

void Entity::syncNodePos()
{
    const Vantu::Vector2 p = getPixelPos();
    // Only the node is rounded. The cell and fraction keep their precision, so slow movement adds
    // up across frames instead of being lost.
    x = std::lrintf(p.x);
    y = std::lrintf(p.y);
    trsDirty = true;
}

bool Entity::hasTag(const char* tag) const
{
    return data && data->hasTag(tag);
}

bool Entity::isEnemy() const
{
    return data && data->isEnemy();
}

bool Entity::isPlayer() const
{
    return data && data->isPlayer();
}

bool Entity::isActive() const
{
    // Answered first, so the player needs no game to be active; anyone else is inactive when there
    // is no player to measure from.
    if (isPlayer())
        return true;
    if (!game || !game->player)
        return false;
    const Vantu::Vector2 p = getPixelPos();
    const Vantu::Vector2 q = game->player->getPixelPos();
    const float ddx = p.x - q.x;
    const float ddy = p.y - q.y;
    return std::sqrt(ddx * ddx + ddy * ddy) < kActiveRange;
}

// ---- Frame --------------------------------------------------------------------------------

void Entity::update(double dt)
{
    // Its behaviour, agents and children may end it, as may its hits and shots.
    const LifeGuard guard(*this);
    r2::Node::update(dt);
    if (guard.ended())
        return;
    // An entity is bound to its kind before its first frame; without one it only sits.
    if (!data)
        return;
    // Runs down even while the entity is far away or dead, and goes on below zero; those who add
    // stun clamp it first.
    stun -= static_cast<float>(dt);
    // Before move, so the new velocity counts in this same frame.
    if (hp > 0 && isActive() && stun < 0.0f && isEnemy())
        steer();
    if (hp > 0 && isActive())
    {
        move(dt);
        if (spr)
            spr->player.speed = std::fabs(dx) > kMovingSpeed || std::fabs(dy) > kMovingSpeed ? kAnimMoving : kAnimStill;
        checkBulletHits();
        if (guard.ended())
            return;
    }
    // Hit points are tested again because the bullet just taken may have killed it.
    if (hp > 0 && isActive() && isEnemy())
    {
        fireAtPlayerByChance();
        if (guard.ended())
            return;
    }
    // Outside the life and range tests, so blood keeps falling for inactive and dying entities.
    agents.update(dt);
    if (guard.ended())
        return;
    syncNodePos();
    if (dying)
    {
        // The fade waits for the blink, since showBlink overwrites the sprite's alpha. With 0.5 s
        // of blink and two alpha units per second, a kept death takes about one second.
        if (spr && blinkTime <= 0.0f)
            spr->alpha -= dt * kDyingFadePerSecond;
        if (!spr || spr->alpha < 0.0)
            leaveTree();
    }
    showBlink(dt);
}

void Entity::steer()
{
    if (!game || !game->player)
        return;
    const Vantu::Vector2 u = unitOf(game->player->x - x, game->player->y - y);
    float speed = 0.0f;
    if (data->name == "imp")
        speed = kImpSpeed;
    else if (data->name == "blob")
        speed = gameRand::roll(101) <= kBlobLeapRoll ? kBlobLeapSpeed : kBlobSpeed;
    else
        return;
    // Replaces the velocity, so knock-back and recoil do not survive a steered frame. A hit pushes
    // an imp or blob visibly only because its stun holds off steering for half a second.
    dx = u.x * speed;
    dy = u.y * speed;
}

void Entity::fireAtPlayerByChance()
{
    // The draw stands first, so one is taken per call even without a player. The chance is per
    // frame, not per second: at 60 frames per second it comes to about one shot in four seconds.
    if (rd::Rand::get()->diceF(0.0f, 100.0f) > kFireChance || !game || !game->player)
        return;
    shoot(static_cast<int32_t>(game->player->x), static_cast<int32_t>(game->player->y),
          getProjectileDef(projectileOf(data->name)));
}

void Entity::showBlink(double dt)
{
    if (blinkTime <= 0.0f)
        return;
    // The uid shifts the phase, so entities hit together need not flicker in step.
    if (spr)
        spr->alpha = (uid + rs::Timer::frameCount) % kBlinkPeriod < kBlinkShown ? 1.0 : 0.0;
    blinkTime -= static_cast<float>(dt);
    // The last blinking frame may have been a hidden one; without this the sprite would stay
    // invisible.
    if (blinkTime <= 0.0f && spr)
        spr->alpha = 1.0;
}

bool Entity::wallAt(float col, float row) const
{
    return game && game->isWall(static_cast<int32_t>(col), static_cast<int32_t>(row));
}

void Entity::move(double dt)
{
    rx = static_cast<float>(double(rx) + double(dx) * dt);
    ry = static_cast<float>(double(ry) + double(dy) * dt);
    // Applied once per call whatever dt is: at 0.95, sixty steps leave about 5 percent of the
    // speed.
    dx *= frictX;
    dy *= frictY;
    bool blocked = false;
    // One cell per pass, so a long step tests each column it enters instead of jumping over walls.
    // Crossing a cell moves one unit from rx to cx and leaves the position unchanged.
    while (rx > 1.0f)
    {
        const float col = float(cx) + rx + 1.0f;
        if (wallAt(col, float(cy) + ry) || wallAt(col, float(cy) + ry - 1.0f))
        {
            rx = kWallStopHigh;
            blocked = true;
            break;
        }
        ++cx;
        rx -= 1.0f;
    }
    while (!blocked && rx < 0.0f)
    {
        // With rx negative this already lies in the next column: cx 3 and rx -0.2 give 2.8, column
        // 2.
        const float col = float(cx) + rx;
        if (wallAt(col, float(cy) + ry) || wallAt(col, float(cy) + ry - 1.0f))
        {
            rx = kWallStopLow;
            break;
        }
        --cx;
        rx += 1.0f;
    }
    // Cleared so that a wall to the right does not cancel an upward move in the same step.
    blocked = false;
    while (ry > 1.0f)
    {
        // Tests the row after the one being entered: cy 3 and ry 1.2 give 4, plus 1 is row 5. The
        // column is the one reached after the sideways move, as that is settled first.
        if (wallAt(float(cx) + rx, float(static_cast<int32_t>(float(cy) + ry) + 1)))
        {
            ry = kWallStopHigh;
            blocked = true;
            break;
        }
        ++cy;
        ry -= 1.0f;
    }
    while (!blocked && ry < 0.0f)
    {
        if (wallAt(float(cx) + rx, float(cy) + ry))
        {
            ry = kWallStopLow;
            break;
        }
        --cy;
        ry += 1.0f;
    }
}

// ---- Hits and death -----------------------------------------------------------------------

void Entity::checkBulletHits()
{
    if (!game || !game->bullets)
        return;
    BulMan* b = game->bullets;
    int32_t i = -1;
    // During update, x and y are still the position from before this frame's move, since
    // syncNodePos runs later. Anything that is not an enemy is hit by the other side's bullets.
    b->findHit(float(x), float(y), isEnemy() ? kPlayerSide : kOtherSide, kHitRadius, i);
    if (i < 0)
        return;
    const size_t at = static_cast<size_t>(i);
    // The bullet's values are copied out before the effects below run, and cut to whole pixels.
    const int32_t bx = static_cast<int32_t>(b->x[at]);
    const int32_t by = static_cast<int32_t>(b->y[at]);
    const int32_t bdx = static_cast<int32_t>(b->dx[at]);
    const int32_t bdy = static_cast<int32_t>(b->dy[at]);
    ProjectileDef* proj = b->proj[at];
    // The boss is never pushed.
    if (data->name != "boss")
    {
        dx += float(bdx) * kKnockBack;
        dy += float(bdy) * kKnockBack;
    }
    const int32_t damage = b->getDamage(i);
    bleed(bx, by);
    if (proj && proj->name == "rocket")
        game->explode(float(bx), float(by), proj);
    // The clamp drops the time run below zero: from -3 a hit gives 0.5, from 0.3 it gives 0.8.
    stun = std::max(stun, 0.0f) + kStunPerHit;
    hp -= damage;
    if (hp <= 0)
    {
        die();
        if (isEnemy())
            game->addKill();
        leaveTree();
    }
    else
    {
        blinkTime = std::max(blinkTime, 0.0f) + kBlinkPerHit;
    }
    b->remove(i);
}

void Entity::hit(int32_t damage, bool keep)
{
    stun = std::max(stun, 0.0f) + kStunPerHit;
    hp -= damage;
    if (hp > 0)
    {
        blinkTime = std::max(blinkTime, 0.0f) + kBlinkPerHit;
        return;
    }
    die();
    if (isEnemy() && game)
        game->addKill();
    // die has just set the blink time; update shows that blink, fades the sprite and then detaches
    // the entity.
    if (keep)
        dying = true;
    else
        leaveTree();
}

void Entity::die()
{
    blinkTime = kBlinkOnDeath;
    if (!game)
        return;
    if (!isPlayer())
    {
        Vantu::Vector2 u(0.0f, 0.0f);
        // The shake points toward the player; with no player both amplitudes are zero.
        if (game->player)
            u = unitOf(game->player->x - x, game->player->y - y);
        game->shake(kDeathShake, kDeathShakeAmplitude * u.x, kDeathShakeAmplitude * u.y);
    }
    game->hitStop(kDeathHitStop);
    if (data && (data->name == "boss" || data->name == "player"))
    {
        game->explode(float(static_cast<int32_t>(x)), float(static_cast<int32_t>(y)), nullptr);
        // The call captures only this weak reference, never the entity, so either may end within
        // the delay.
        const GameRef ref(game);
        rs::Timer::delay(kEndingDelayMs, [ref] {
            if (Game* g = ref.game())
                g->playEnding();
        });
    }
}

void Entity::leaveTree()
{
    // A second call does nothing, as a detached entity has no parent.
    if (parent)
        removeFromParent();
}

void Entity::blink()
{
    r2::Scene* scene = getScene();
    // Works on the node's own alpha, while showBlink works on the sprite's.
    if (scene)
        new BlinkAgent(this, &scene->agents);
}

// ---- Shooting and effects -----------------------------------------------------------------

void Entity::fire(int32_t tx, int32_t ty)
{
    shoot(tx, ty, getProjectileDef("dummy"));
}

void Entity::fireAt(Entity* target)
{
    if (!target)
        return;
    const Vantu::Vector2 p = target->getPixelPos();
    // Virtual, so a subclass answers with its own weapon.
    fire(static_cast<int32_t>(p.x), static_cast<int32_t>(p.y));
}

void Entity::shoot(int32_t tx, int32_t ty, ProjectileDef* def)
{
    if (!def)
        return;
    muzzleFlash(tx, ty, def);
    const Vantu::Vector2 o = getPixelPos();
    // From the target back to the shooter; the recoil adds 0.2 cells per second, 3.2 pixels, that
    // way.
    const Vantu::Vector2 back = unitOf(double(o.x) - tx, double(o.y) - ty);
    dx = static_cast<float>(double(dx) + kRecoil * back.x);
    dy = static_cast<float>(double(dy) + kRecoil * back.y);
    const Vantu::Vector2 aim = unitOf(double(tx) - o.x, double(ty) - o.y);
    Bullet b;
    b.x = o.x;
    b.y = o.y;
    b.dx = aim.x * def->speed;
    b.dy = aim.y * def->speed;
    // A target at the shooter's own position gives no direction, and a definition may have no
    // speed. The bullet then gets one pixel per second along y.
    if (b.dx == 0.0f && b.dy == 0.0f)
    {
        b.dx = 0.0f;
        b.dy = 1.0f;
    }
    b.frictX = def->friction;
    b.frictY = def->friction;
    b.life = def->life;
    b.damage = def->damage;
    b.flags = def->flags;
    b.sprite.set(def->sprite.c_str());
    b.fam = isPlayer() ? kPlayerSide : kOtherSide;
    // Kept by pointer and read again on a hit, so the definition must outlive the bullet.
    b.proj = def;
    if (game && game->bullets)
        game->bullets->add(b);
}

void Entity::muzzleFlash(int32_t tx, int32_t ty, ProjectileDef* def)
{
    if (!parent)
        return;
    // A child of the parent, so the flash stays where the shot was fired while the entity moves
    // on.
    r2::Graphics* flash = r2::Graphics::fromPool(parent);
    const Vantu::Vector2 o = getPixelPos();
    const Vantu::Vector2 u = unitOf(double(tx) - o.x, double(ty) - o.y);
    const bool plasma = def && def->name == "plasma";
    flash->color = plasma ? r::Color(0.0f, 0.0f, 1.0f, 1.0f) : r::Color(1.0f, 1.0f, 0.0f, 1.0f);
    flash->drawDisc(0.0f, 0.0f, kFlashRadius);
    flash->x = x + kFlashOffset * u.x;
    flash->y = y + kFlashOffset * u.y;
    flash->trsDirty = true;
    // The flash may end first (a pooled node taken again has a new uid): the calls then do nothing.
    auto watch = std::make_shared<r2::NodeWatch>(flash);
    auto recolour = [watch](r::Color c) {
        if (auto* g = watch->as<r2::Graphics>())
            g->color = c;
    };
    rs::Timer::delay(kEntityFlashWhiteMs, [recolour] { recolour(r::Color(1.0f, 1.0f, 1.0f, 1.0f)); });
    rs::Timer::delay(kEntityFlashBlackMs, [recolour] { recolour(r::Color(0.0f, 0.0f, 0.0f, 1.0f)); });
    rs::Timer::delay(kEntityFlashEndMs, [watch] {
        if (r2::Node* n = watch->get())
            n->destroy();
    });
}

void Entity::bleed(int32_t bx, int32_t by)
{
    if (!parent)
        return;
    // The specks fall to the entity's own line, wherever on it they start.
    spawnRedSpecks(float(bx), float(by), float(y), parent, &agents);
}

// ---- Inspector ----------------------------------------------------------------------------

void Entity::im()
{
    if (data && ImGui::TreeNode("data"))
    {
        r2::im::Value("name", data->name);
        // Edits the definition itself, not a copy, so other entities bound to it see the change;
        // the friction sliders below touch this entity alone.
        ImGui::DragFloat("speed", &data->speed, 0.001f, 0.0f, 10.0f);
        r2::im::Value("hp", double(data->hp));
        r2::im::Value("tags", data->tags);
        ImGui::TreePop();
    }
    r2::im::Value("hp", double(hp));
    r2::im::Value("x", x);
    r2::im::Value("y", y);
    r2::im::Value("rx", double(rx));
    r2::im::Value("cx", double(cx));
    r2::im::Value("ry", double(ry));
    r2::im::Value("cy", double(cy));
    ImGui::SliderFloat("frictX", &frictX, 0.8f, 1.0f, "%.3f");
    ImGui::SliderFloat("frictY", &frictY, 0.8f, 1.0f, "%.3f");
    r2::im::Value("cooldown", double(cooldown));
    ImGui::DragFloat("progress", &progress, 1.0f, 0.0f, 0.0f, "%.3f");
    r2::im::NodeRef("this", this);
    r2::im::NodeRef("spr", spr);
    r2::Node::im();
}

// ---- Blink agent --------------------------------------------------------------------------

BlinkAgent::BlinkAgent(r2::Node* node, rd::AgentList* list)
    : rd::Agent(list), target(std::make_unique<r2::NodeWatch>(node))
{
    setName("BlinkAgent");
    // Nobody else holds it: ending it frees it.
    deleteSelf = true;
}

BlinkAgent::~BlinkAgent() = default;

void BlinkAgent::update(double dt)
{
    r2::Node* node = target ? target->get() : nullptr;
    if (!node)
    {
        // With deleteSelf set, ending may free the agent, so nothing of it is used afterwards.
        destroy();
        return;
    }
    node->alpha = (node->uid + rs::Timer::frameCount) % kBlinkPeriod < kBlinkShown ? 1.0 : 0.0;
    duration -= dt;
    if (duration <= 0.0)
    {
        // Restored before ending, because the frame just drawn may have been a hidden one.
        node->alpha = 1.0;
        destroy();
    }
}
