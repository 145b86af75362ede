#pragma once
// Every bullet in flight, of the player and of the enemies, kept as parallel arrays (one entry
// per live bullet, indices 0 to count - 1) and drawn by one batch ("Bullet Renderer") under the
// game's viewport; an agent of the game's own list. Once a frame it moves, slows, ages and fades
// the bullets and removes those that run out of life or enter a wall (after telling the game
// where). It does not test actors: each entity asks findHit for the bullet that hits it.
//
// Removal swaps the last bullet into the freed slot, so indices are not stable across removals.
// The manager neither releases the elements nor the batch when it ends: they die with the
// game's nodes. It watches the batch, so a batch that ended first leaves no dangling element. A
// wall service may end the manager or change its bullets: the update stops, or goes on with
// what is left.

#include "engine_cpp/1-memory/HeldFn.h"
#include "engine_cpp/1-texts/Str.h"
#include "rd/Agent.h"
#include "rs/EndMark.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class Game;
struct ProjectileDef;

namespace r2 {
class Batch;
class NodeWatch;
} // namespace r2

namespace rd {
class ABatchElem;
}

// The record a bullet is spawned from.
struct Bullet
{
    // Pixels, in the space of the game's viewport box.
    float x = 0.0f;
    float y = 0.0f;
    // Pixels per second.
    float dx = 0.0f;
    float dy = 0.0f;
    // Velocity factors per 1/60 s.
    float frictX = 0.99f;
    float frictY = 0.99f;
    // Seconds left.
    float life = 120.0f;
    int32_t damage = 1;
    // Acts at spawn only: kRandomRotation, kAlongVelocity.
    int32_t flags = 0;
    // Animation name in g_assets.
    Vantu::Str sprite;
    // The side: 1 the player's, 2 the others'.
    int32_t fam = 0;
    ProjectileDef* proj = nullptr;
};

class BulMan : public rd::Agent
{
public:
    // Bits of Bullet::flags (the same as ProjectileDef::flags).
    static constexpr int32_t kRandomRotation = 2;
    static constexpr int32_t kAlongVelocity = 4;
    // Room the arrays reserve at construction; they grow beyond it as needed.
    static constexpr size_t kReserve = 64;
    // Below this many seconds of life a bullet fades, four alpha units per second.
    static constexpr float kFadeLife = 0.33f;
    static constexpr float kFadePerSecond = 4.0f;

    // The batch goes under the game's viewport; a null game (or one without a viewport) gives
    // no batch, and elements that belong to none.
    BulMan(Game* game, rd::AgentList* list);
    ~BulMan() override;

    void update(double dt) override;
    void im() override;

    // Spawns a bullet; dropped without error when no element can be made for its sprite.
    void add(const Bullet& b);
    // The lowest live index of that side strictly closer than radius pixels, else -1.
    void findHit(float px, float py, int32_t side, int32_t radius, int32_t& index) const;
    // 0 for a negative index.
    int32_t getDamage(int32_t index) const;
    // Nothing when no bullet lives.
    void remove(int32_t index);
    void swap(int32_t i, int32_t j);
    // Hides the element of that index, hands it back to its pool and forgets it.
    void releaseElem(int32_t index);
    // Inspector rows of one bullet.
    void imBullet(int32_t index);

    // The wall services the update asks; the game's by default. Tests put recorders here.
    Vantu::HeldFn<bool(float x, float y)> wallTest;
    Vantu::HeldFn<void(float x, float y, ProjectileDef* def)> wallHit;

    int32_t count = 0;
    std::vector<int16_t> flags;
    std::vector<float> x;
    std::vector<float> y;
    std::vector<float> dx;
    std::vector<float> dy;
    std::vector<float> frictX;
    std::vector<float> frictY;
    std::vector<float> life;
    std::vector<int32_t> damage;
    std::vector<int32_t> fam;
    std::vector<rd::ABatchElem*> spr;
    std::vector<ProjectileDef*> proj;
    // Who each bullet is, whatever index removals move it to: a wall service may change the
    // bullets while the walk goes on.
    std::vector<uint32_t> ids;
    Game* game = nullptr;
    r2::Batch* batch = nullptr;

private:
    void resizeArrays(size_t n);
    void integrate(float f, float p);
    void age(float f);
    // False when a wall service ended the manager.
    bool hitWalls();
    // The index of the live bullet of that id, looked for at hint first; -1 once it is gone.
    int32_t indexOf(uint32_t id, int32_t hint) const;
    void syncElements(int32_t liveBefore, double dt);
    // False once the batch that held the elements has ended: they went with it.
    bool elementsAlive();

    std::unique_ptr<r2::NodeWatch> m_batchWatch;
    // Ended by the destructor: a wall service that deletes the manager ends the update there.
    rs::EndMark m_end;
    // Unsigned, so that it wraps without undefined behaviour.
    uint32_t m_nextId = 0;
};
