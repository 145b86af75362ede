#include "rd/Pools.h"

#include "engine_cpp/1-memory/Memory.h"
#include "r2/Node.h"
#include "rd/Agent.h"
#include "rd/Anon.h"
#include "rs/Framework.h"

namespace rd::Pools {

namespace {

constexpr int kPrepared = 32;

void prepareAnon(rs::Pool<Anon>& pool)
{
    pool.preallocate(kPrepared);
    pool.onAlloc = [](Anon* node) { node->flags |= kAnonPooled; };
    pool.onRelease = [](Anon* node) {
        node->resetForPool();
        node->flags = kAnonPooled;
    };
    // Records come back through add, which never takes an entry off active.
    pool.recordsActive = false;
}

// Taken: reset with a new uid and marked as pooled; given back: disposed and parked.
void prepareNode(rs::Pool<r2::Node>& pool)
{
    pool.onAlloc = [](r2::Node* node) { node->onTakenFromPool(); };
    pool.onRelease = [](r2::Node* node) {
        node->nodeFlags |= r2::NF_InPool;
        node->dispose();
        node->park();
    };
}

// Pools that run without hooks.
template <typename T>
void prepareNothing(rs::Pool<T>&)
{
}

} // namespace

rs::Pool<Anon>& anonPool()
{
    return globalPool<Anon, &prepareAnon>();
}

rs::Pool<AnonAgent>& anonAgentPool()
{
    return globalPool<AnonAgent, &prepareNothing<AnonAgent>>();
}

rs::Pool<r2::Node>& nodePool()
{
    return globalPool<r2::Node, &prepareNode>();
}

Vantu::vector<void*> frameBlocks;

void init()
{
#define RD_POOL_TOUCH(name, Type) (void)name##Pool();
    RD_POOLS(RD_POOL_TOUCH)
#undef RD_POOL_TOUCH
    rs::frameHooks().poolsEndFrame = &endFrame;
}

void endFrame()
{
    if (frameBlocks.empty())
        return;
    for (void* block : frameBlocks)
        Vantu::sysFree(block, __FILE__, __LINE__);
    frameBlocks.clear();
}

} // namespace rd::Pools
