#include "rd/StaticBatch.h"

#include "r2/RenderContext.h"

#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-time/Profiler.h"
#include "highlevel_cpp/1-texts/StringHash.h"
#include "rd/Garbage.h"
#include "rd/Pools.h"

namespace rd {

namespace {

constexpr int32_t kTrianglesPerQuad = 2;

} // namespace

StaticBatch::StaticBatch(r2::Node* p) : Batch(p) {}

StaticBatch* StaticBatch::fromPool(r2::Node* p)
{
    StaticBatch* b = rd::Pools::staticBatch.alloc();
    if (p)
        p->addChild(b);
    return b;
}

void StaticBatch::returnToPool()
{
    rd::Garbage::forget(this);
    if (nodeFlags & r2::NF_InPool)
    {
        dispose();
        return;
    }
    rd::Pools::staticBatch.release(this);
}

void StaticBatch::invalidateCaches()
{
    for (Cache& c : m_caches)
        c.built = false;
    built = false;
    nbTriangles = 0;
}

void StaticBatch::invalidate()
{
    invalidateCaches();
}

void StaticBatch::add(r2::BatchElem* e)
{
    if (!e)
        return;
    invalidateCaches();
    Batch::add(e);
}

void StaticBatch::remove(r2::BatchElem* e)
{
    invalidateCaches();
    Batch::remove(e);
}

void StaticBatch::onElemMoved(r2::BatchElem*)
{
    invalidateCaches();
}

void StaticBatch::forgetAll()
{
    invalidateCaches();
    Batch::forgetAll();
}

void StaticBatch::disposeAll()
{
    invalidateCaches();
    Batch::disposeAll();
}

void StaticBatch::deleteAll()
{
    invalidateCaches();
    Batch::deleteAll();
}

void StaticBatch::releaseAllToPool()
{
    invalidateCaches();
    Batch::releaseAllToPool();
}

void StaticBatch::destroyAll()
{
    invalidateCaches();
    Batch::destroyAll();
}

r2::Node* StaticBatch::clone(r2::Node* target)
{
    return Batch::clone(target ? target : new StaticBatch());
}

StaticBatch::PassClass StaticBatch::passClassOf(const r2::RenderContext* ctx)
{
    if (!ctx->earlyDepth)
        return PC_All;
    switch (ctx->pass)
    {
    case r2::Pass_EarlyDepth:
    case r2::Pass_DepthEqWrite: return PC_DepthPasses;
    case r2::Pass_Basic: return PC_Basic;
    default: return PC_All;
    }
}

void StaticBatch::drawContent(r2::RenderContext* ctx)
{
    static constexpr const char* kDrawEvent = "Draw StaticBatch";
    static constexpr uint32_t kDrawEventHash = Vantu::StringHash::hash(kDrawEvent);
    Vantu::Profiling::Scope event(kDrawEvent, kDrawEventHash);
    Vantu::Profiling::GpuScope gpuEvent(kDrawEvent, Vantu::GraphicContext::GetCurrent(), kDrawEventHash);
    if (!first || !isDrawnInPass(ctx))
        return;
    nbSubmits = 0;
    Cache& cache = m_caches[passClassOf(ctx)];
    // A list change the overrides did not see (an element unlinking itself) shows in the
    // revision.
    const bool rebuilt = !cache.built || cache.revision != revision();
    if (rebuilt)
    {
        buildGroups(ctx, cache.groups, cache.nbGroups, false);
        cache.nbTriangles = 0;
        for (int32_t i = 0; i < cache.nbGroups; ++i)
            cache.nbTriangles += int32_t(cache.groups[size_t(i)].count) * kTrianglesPerQuad;
        cache.built = true;
        cache.revision = revision();
    }
    built = cache.built;
    nbTriangles = cache.nbTriangles;
    if (cache.nbGroups == 0 || !beginBatchDraw(ctx, false))
        return;
    // The hook sees a group's vertices once, when they are built; a replay draws what it left.
    for (int32_t i = 0; i < cache.nbGroups; ++i)
        drawGroup(ctx, cache.groups[size_t(i)], false, rebuilt);
    endBatchDraw(ctx);
}

} // namespace rd
