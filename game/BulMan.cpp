#include "game/BulMan.h"

#include "game/Assets.h"
#include "game/Game.h"
#include "game/GameRand.h"
#include "r2/Batch.h"
#include "r2/NodeWatch.h"
#include "r2/StaticBox.h"
#include "rd/ABatchElem.h"
#include "rd/Rand.h"

#include <imgui.h>

#include <cmath>
#include <utility>

namespace {

constexpr double kNominalStep = 1.0 / 60.0;

} // namespace

BulMan::BulMan(Game* owner, rd::AgentList* list) : rd::Agent(list), game(owner)
{
    setName("BulMan");
    resizeArrays(0);
    flags.reserve(kReserve);
    x.reserve(kReserve);
    y.reserve(kReserve);
    dx.reserve(kReserve);
    dy.reserve(kReserve);
    frictX.reserve(kReserve);
    frictY.reserve(kReserve);
    life.reserve(kReserve);
    damage.reserve(kReserve);
    fam.reserve(kReserve);
    spr.reserve(kReserve);
    proj.reserve(kReserve);
    ids.reserve(kReserve);
    if (owner)
    {
        wallTest = [owner](float px, float py) { return owner->isWallAt(px, py); };
        wallHit = [owner](float px, float py, ProjectileDef* def) { owner->onBulletHitWall(px, py, def); };
    }
    // The batch dies with the game's nodes, not with the manager.
    if (!owner || !owner->viewport)
        return;
    batch = new r2::Batch(owner->viewport);
    batch->setUniqueName("Bullet Renderer");
    m_batchWatch = std::make_unique<r2::NodeWatch>(batch);
}

BulMan::~BulMan()
{
    m_end.end();
}

void BulMan::resizeArrays(size_t n)
{
    flags.resize(n, 0);
    x.resize(n, 0.0f);
    y.resize(n, 0.0f);
    dx.resize(n, 0.0f);
    dy.resize(n, 0.0f);
    frictX.resize(n, 0.0f);
    frictY.resize(n, 0.0f);
    life.resize(n, 0.0f);
    damage.resize(n, 0);
    fam.resize(n, 0);
    spr.resize(n, nullptr);
    proj.resize(n, nullptr);
    ids.resize(n, 0);
}

bool BulMan::elementsAlive()
{
    if (!m_batchWatch || m_batchWatch->get())
        return true;
    // The batch ended (with the game's nodes) and took every element with it.
    batch = nullptr;
    m_batchWatch.reset();
    for (rd::ABatchElem*& e : spr)
        e = nullptr;
    return false;
}

// ---- Spawning and removal -----------------------------------------------------------------

void BulMan::add(const Bullet& b)
{
    elementsAlive();
    const int32_t i = count;
    resizeArrays(size_t(count) + 1);
    x[i] = b.x;
    y[i] = b.y;
    dx[i] = b.dx;
    dy[i] = b.dy;
    life[i] = b.life;
    frictX[i] = b.frictX;
    frictY[i] = b.frictY;
    fam[i] = b.fam;
    damage[i] = b.damage;
    proj[i] = b.proj;
    flags[i] = 0;
    ids[i] = m_nextId++;
    rd::ABatchElem* e = rd::ABatchElem::fromPool(b.sprite.c_str(), g_assets, batch);
    spr[i] = e;
    // No element: the entry is left over and the next spawn overwrites it.
    if (!e)
        return;
    e->setCenterRatio(0.5, 0.5);
    e->setPriority(-b.y);
    e->x = b.x;
    e->y = b.y;
    if (b.flags & kRandomRotation)
        e->rot = gameRand::unit() * gameRand::kTwoPi;
    if (b.flags & kAlongVelocity)
        e->rot = std::atan2(b.dy, b.dx);
    count += 1;
}

void BulMan::remove(int32_t index)
{
    if (count <= 0 || index < 0 || index >= count)
        return;
    const int32_t last = count - 1;
    swap(index, last);
    releaseElem(last);
    count -= 1;
}

void BulMan::swap(int32_t i, int32_t j)
{
    if (i == j)
        return;
    std::swap(x[i], x[j]);
    std::swap(y[i], y[j]);
    std::swap(dx[i], dx[j]);
    std::swap(dy[i], dy[j]);
    std::swap(life[i], life[j]);
    std::swap(frictX[i], frictX[j]);
    std::swap(frictY[i], frictY[j]);
    std::swap(spr[i], spr[j]);
    std::swap(damage[i], damage[j]);
    std::swap(fam[i], fam[j]);
    std::swap(flags[i], flags[j]);
    std::swap(proj[i], proj[j]);
    std::swap(ids[i], ids[j]);
}

void BulMan::releaseElem(int32_t index)
{
    if (index < 0 || size_t(index) >= spr.size() || !elementsAlive())
        return;
    rd::ABatchElem* e = spr[size_t(index)];
    if (!e)
        return;
    e->visible = false;
    e->release();
    spr[size_t(index)] = nullptr;
}

// ---- Queries ------------------------------------------------------------------------------

void BulMan::findHit(float px, float py, int32_t side, int32_t radius, int32_t& index) const
{
    const float reach = static_cast<float>(radius * radius);
    for (int32_t i = 0; i < count; ++i)
    {
        if (fam[i] != side)
            continue;
        const float ox = px - x[i];
        const float oy = py - y[i];
        if (reach > oy * oy + ox * ox)
        {
            index = i;
            return;
        }
    }
    index = -1;
}

int32_t BulMan::getDamage(int32_t index) const
{
    if (index < 0 || index >= count)
        return 0;
    return damage[index];
}

// ---- Frame --------------------------------------------------------------------------------

void BulMan::update(double dt)
{
    const float f = static_cast<float>(dt);
    // Friction is a factor per 1/60 s of elapsed time, whatever the frame rate.
    const float p = static_cast<float>(dt / kNominalStep);
    const bool drawn = elementsAlive();
    integrate(f, p);
    age(f);
    const int32_t liveBefore = count;
    if (!hitWalls())
        return;
    if (drawn)
        syncElements(liveBefore, dt);
}

void BulMan::integrate(float f, float p)
{
    for (int32_t i = 0; i < count; ++i)
    {
        x[i] += f * dx[i];
        y[i] += f * dy[i];
        dx[i] *= std::pow(frictX[i], p);
        dy[i] *= std::pow(frictY[i], p);
    }
}

void BulMan::age(float f)
{
    // Downwards: a removal swaps in a bullet already visited.
    for (int32_t i = count - 1; i >= 0; --i)
    {
        life[i] -= f;
        if (life[i] < kFadeLife && spr[i])
            spr[i]->alpha -= f * kFadePerSecond;
        if (life[i] < 0.0f)
            remove(i);
    }
}

bool BulMan::hitWalls()
{
    // Both services may end the manager (the game ends, say) or change the bullets: the walk goes
    // over the bullets alive when it began, each found again by its id after every call.
    const rs::EndMark::Scope life(m_end);
    const std::vector<uint32_t> walked(ids.begin(), ids.begin() + count);
    for (int32_t k = count - 1; k >= 0; --k)
    {
        const uint32_t id = walked[size_t(k)];
        int32_t i = indexOf(id, k);
        if (i < 0)
            continue;
        // Held calls: a service that replaces itself runs to its end.
        if (!wallTest)
            continue;
        const bool hit = wallTest(x[i], y[i]);
        if (life.ended())
            return false;
        if (!hit || (i = indexOf(id, i)) < 0)
            continue;
        if (wallHit)
        {
            wallHit(x[i], y[i], proj[i]);
            if (life.ended())
                return false;
        }
        // The hitting bullet goes, if the handler has not removed it already.
        remove(indexOf(id, i));
    }
    return true;
}

int32_t BulMan::indexOf(uint32_t id, int32_t hint) const
{
    if (hint >= 0 && hint < count && ids[size_t(hint)] == id)
        return hint;
    for (int32_t i = 0; i < count; ++i)
    {
        if (ids[size_t(i)] == id)
            return i;
    }
    return -1;
}

void BulMan::syncElements(int32_t liveBefore, double dt)
{
    // An element's update runs its animation's callbacks, which may end the manager, its batch or
    // bullets. Removed bullets left their spr entries empty, which ends the walk.
    const rs::EndMark::Scope life(m_end);
    for (int32_t i = 0; i < liveBefore && size_t(i) < spr.size() && spr[i]; ++i)
    {
        rd::ABatchElem* e = spr[i];
        e->x = x[i];
        e->y = y[i];
        e->setPriority(-y[i]);
        e->update(dt);
        if (life.ended() || !elementsAlive())
            return;
    }
}

// ---- Inspector ----------------------------------------------------------------------------

void BulMan::im()
{
    ImGui::Value("count", count);
}

void BulMan::imBullet(int32_t index)
{
    if (index < 0 || index >= count)
        return;
    const size_t i = size_t(index);
    ImGui::Value("x", x[i]);
    ImGui::Value("y", y[i]);
    ImGui::Value("dx", dx[i]);
    ImGui::Value("dy", dy[i]);
    ImGui::Value("life", life[i]);
    ImGui::Value("frictX", frictX[i]);
    ImGui::Value("frictY", frictY[i]);
    ImGui::Value("spr", spr[i] != nullptr);
    ImGui::Value("fam", fam[i]);
    ImGui::Value("flags", int(flags[i]));
    ImGui::Text("proj: %llu", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(proj[i])));
}
