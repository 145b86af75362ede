/*
 * Keeps pooled elements glued to a parent element through a per-frame walk over the live elements
 * of the pool. An alloc first makes sure the walk is registered, then links the parent; from then
 * on the walk calls update, which goes through ElemFollower::follow. The offsets are also
 * reachable through getValue and setValue, with other variables passed on to the base class.
 * Giving an element back runs in a fixed order: release disposes it, which drops the link, and
 * then returnToPool parks it.
 */
#include "rd/SubBatchElem.h"

#include "r2/Batch.h"
#include "rd/Agent.h"
#include "rd/Garbage.h"
#include "rd/Pools.h"
#include "rs/Framework.h"
#include "rs/Timer.h"

#include <cstring>

namespace rd {

namespace {

// The two names are also the keys ensureProcess searches by, so they must differ: with equal names
// the second kind would find the first kind's entry and never get a walk of its own.
constexpr const char* kSubProcess = "SubBatchElem::pool::update";
constexpr const char* kSubAProcess = "SubABatchElem::pool::update";

// Once per run of the framework: a reset framework has forgotten its processes.
void ensureProcess(const char* name, void (*walk)(double))
{
    for (const auto& entry : rs::processes)
    {
        if (entry.second && std::strcmp(entry.second->name.c_str(), name) == 0)
            return;
    }
    // The lambda reads rs::Timer::kr when it runs, so the walk gets the value of that moment and
    // not the one at registration.
    rs::addAnonProcess(name, std::function<void()>([walk] { walk(rs::Timer::kr); }));
}

} // namespace

// ---- Following --------------------------------------------------------------------------------

bool ElemLink::stillLinked() const
{
    // Pool memory stays: a pooled element can still be asked whether it is the one linked.
    return m_elem && !m_elem->isInPool() && !m_elem->destroyed && m_elem->uid == m_uid;
}

void ElemFollower::unlink()
{
    parentElem = nullptr;
}

// Without a parent the element keeps whatever position it has. With one, a parent at x 100 and an
// offset of 5 put it at 105, overwriting a position set by hand since the last call.
void ElemFollower::follow(r2::BatchElem& self)
{
    if (!parentElem)
        return;
    // The link is tested before the parent's coordinates are read. A lost parent leaves the
    // element where it last stood.
    if (!parentElem.stillLinked())
    {
        unlink();
        return;
    }
    self.x = parentElem->x + offsetX;
    self.y = parentElem->y + offsetY;
    self.z = parentElem->z + offsetZ;
}

bool ElemFollower::getValue(int32_t var, double& out) const
{
    switch (var)
    {
    case SV_OffsetX: out = offsetX; return true;
    case SV_OffsetY: out = offsetY; return true;
    case SV_OffsetZ: out = offsetZ; return true;
    default: return false;
    }
}

bool ElemFollower::setValue(r2::BatchElem& self, int32_t var, double value)
{
    switch (var)
    {
    case SV_OffsetX: offsetX = float(value); break;
    case SV_OffsetY: offsetY = float(value); break;
    case SV_OffsetZ: offsetZ = float(value); break;
    default: return false;
    }
    // Following here makes a tweened offset visible at once instead of at the next walk; it can
    // also drop a stale parent.
    follow(self);
    return true;
}

// ---- Plain form -------------------------------------------------------------------------------

SubBatchElem::SubBatchElem() = default;

SubBatchElem* SubBatchElem::alloc(r2::Tile* t, r2::BatchElem* parent, int p)
{
    ensureProcess(kSubProcess, &SubBatchElem::updatePool);
    SubBatchElem* e = Pools::subBatchElem.alloc();
    e->destroyed = false;
    e->beFlags |= r2::NF_OrigFromPool;
    e->setTile(t, true);
    // The assignment goes through ElemLink, which notes the parent's uid. No position is copied
    // yet: that waits for the first update or offset write.
    e->parentElem = parent;
    e->priority = p;
    return e;
}

void SubBatchElem::updatePool(double elapsed)
{
    updateLiveElements<SubBatchElem>(Pools::subBatchElem->active, elapsed);
}

double SubBatchElem::getValue(int32_t var)
{
    double v = 0.0;
    return ElemFollower::getValue(var, v) ? v : r2::BatchElem::getValue(var);
}

void SubBatchElem::setValue(int32_t var, double value)
{
    if (!ElemFollower::setValue(*this, var, value))
        r2::BatchElem::setValue(var, value);
}

// Clears the offsets as well as the link, whereas dispose drops only the link.
void SubBatchElem::reset()
{
    r2::BatchElem::reset();
    unlink();
    offsetX = offsetY = offsetZ = 0.0f;
}

void SubBatchElem::dispose()
{
    unlink();
    r2::BatchElem::dispose();
}

void SubBatchElem::update(double)
{
    follow(*this);
}

void SubBatchElem::returnToPool()
{
    // Forgetting comes before the pool test, so it happens even for an element already parked; the
    // test then keeps the element from being released to its pool twice.
    Garbage::forget(static_cast<r2::BatchElem*>(this));
    if (isInPool())
        return;
    Pools::subBatchElem.release(this);
}

void SubBatchElem::release()
{
    dispose();
    returnToPool();
}

// ---- Animated form ----------------------------------------------------------------------------

SubABatchElem::SubABatchElem() = default;

SubABatchElem* SubABatchElem::alloc(TileLib* library, const char* anim, r2::BatchElem* parent, int p)
{
    ensureProcess(kSubAProcess, &SubABatchElem::updatePool);
    SubABatchElem* e = Pools::subABatchElem.alloc();
    e->destroyed = false;
    e->beFlags |= r2::NF_OrigFromPool;
    // The library is bound before playLoop is given the animation's name.
    e->set(library, nullptr, 0, false);
    e->playLoop(anim);
    e->parentElem = parent;
    // A parent at priority 10 in a batch gives 9 whatever p says. The priority is stored before
    // add, which receives nothing but the element.
    if (parent && parent->batch)
    {
        // Drawn right after its parent; the list order is the stored priority.
        e->priority = parent->priority - 1.0;
        parent->batch->add(e);
    }
    else
        e->priority = p;
    return e;
}

void SubABatchElem::updatePool(double elapsed)
{
    updateLiveElements<SubABatchElem>(Pools::subABatchElem->active, elapsed);
}

double SubABatchElem::getValue(int32_t var)
{
    double v = 0.0;
    return ElemFollower::getValue(var, v) ? v : ABatchElem::getValue(var);
}

void SubABatchElem::setValue(int32_t var, double value)
{
    if (!ElemFollower::setValue(*this, var, value))
        ABatchElem::setValue(var, value);
}

void SubABatchElem::reset()
{
    ABatchElem::reset();
    unlink();
    offsetX = offsetY = offsetZ = 0.0f;
}

void SubABatchElem::dispose()
{
    unlink();
    ABatchElem::dispose();
}

void SubABatchElem::update(double elapsed)
{
    // The position is brought up to date before the animation's own update runs.
    follow(*this);
    ABatchElem::update(elapsed);
}

void SubABatchElem::returnToPool()
{
    Garbage::forget(static_cast<r2::BatchElem*>(this));
    if (isInPool())
        return;
    Pools::subABatchElem.release(this);
}

void SubABatchElem::release()
{
    dispose();
    returnToPool();
}

} // namespace rd
