#include "rd/StaticBatch.h"

#include "r2/RenderContext.h"

#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-time/Profiler.h"
#include "highlevel_cpp/1-texts/StringHash.h"
#include "rd/Garbage.h"
#include "rd/Pools.h"
#include "rs/Trace.h"

#include <cstring>
#include <string>

namespace rd {

namespace {

constexpr int32_t kTrianglesPerQuad = 2;
constexpr uint32_t kStaticIndexBytes = sizeof(uint32_t);

} // namespace

StaticBatch::StaticBatch(r2::Node* p) : Batch(p) {}

StaticBatch::~StaticBatch()
{
    releaseAllBuffers();
}

void StaticBatch::dispose()
{
    // The base's dispose runs handlers that may delete the batch.
    const LifeGuard guard(*this);
    Batch::dispose();
    if (guard.deleted())
        return;
    releaseAllBuffers();
    m_lastDrawn = nullptr;
    m_uploadFailureSaid = false;
}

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

// ---- Buffers of the graphic context --------------------------------------------------------

void StaticBatch::releaseBuffers(Cache& c)
{
    Vantu::GraphicContext::DestroyVertexBuffer(c.vertexBuffer);
    Vantu::GraphicContext::DestroyIndexBuffer(c.indexBuffer);
    c.vertexBuffer = nullptr;
    c.indexBuffer = nullptr;
    c.uploaded.clear();
}

void StaticBatch::releaseAllBuffers()
{
    for (Cache& c : m_caches)
        releaseBuffers(c);
    if (m_bufferContext)
        m_bufferContext->RemoveClient(this);
    m_bufferContext = nullptr;
}

void StaticBatch::onGraphicContextGone(Vantu::GraphicContext&)
{
    // The context has already let go of this client.
    m_bufferContext = nullptr;
    for (Cache& c : m_caches)
        releaseBuffers(c);
    // Caches that gave their vertices to the buffers have nothing left to draw from.
    invalidateCaches();
}

bool StaticBatch::upload(Cache& c, Vantu::GraphicContext& context)
{
    c.uploadTried = true;
    uint64_t floats = 0;
    uint64_t indices = 0;
    for (int32_t i = 0; i < c.nbGroups; ++i)
    {
        floats += c.groups[size_t(i)].vertices.size();
        indices += c.groups[size_t(i)].indices.size();
    }
    // Nothing left to draw (a hook emptied every group): nothing to upload either.
    if (floats == 0 || indices == 0)
        return true;
    // The vertices are in the batch's format, the one its draw selected.
    const Vantu::VertexDeclIdx decl = Vantu::Graphic::getVertexFormat();
    if (Vantu::GraphicContext::GetVertexStride(decl) != r2::kElemFloatsPerVertex * sizeof(float) ||
        floats % r2::kElemFloatsPerVertex != 0 || floats / r2::kElemFloatsPerVertex > UINT32_MAX ||
        indices > UINT32_MAX)
        return false;
    c.vertexBuffer = Vantu::GraphicContext::CreateVertexBuffer(decl, uint32_t(floats / r2::kElemFloatsPerVertex), 0);
    c.indexBuffer = Vantu::GraphicContext::CreateIndexBuffer(uint32_t(indices), Vantu::kBufferIndex32);
    if (!writeGroups(c, decl))
    {
        releaseBuffers(c);
        return false;
    }
    // The buffers hold the groups now: their own copies are let go of.
    for (int32_t i = 0; i < c.nbGroups; ++i)
    {
        r2::VertexFloats().swap(c.groups[size_t(i)].vertices);
        r2::VertexIndices().swap(c.groups[size_t(i)].indices);
    }
    if (m_bufferContext != &context)
    {
        if (m_bufferContext)
            m_bufferContext->RemoveClient(this);
        m_bufferContext = &context;
        context.AddClient(this);
    }
    return true;
}

bool StaticBatch::writeGroups(Cache& c, Vantu::VertexDeclIdx decl)
{
    auto* vertexBytes = c.vertexBuffer ? static_cast<uint8_t*>(c.vertexBuffer->map(0, Vantu::kWholeBuffer)) : nullptr;
    auto* indexBytes = c.indexBuffer ? static_cast<uint8_t*>(c.indexBuffer->map(0, Vantu::kWholeBuffer)) : nullptr;
    if (!vertexBytes || !indexBytes)
    {
        if (vertexBytes)
            c.vertexBuffer->unmap();
        if (indexBytes)
            c.indexBuffer->unmap();
        return false;
    }
    // Each group's vertices and indices follow the previous group's; its indices count from
    // its own first vertex, which its vertex range starts at.
    c.uploaded.resize(size_t(c.nbGroups));
    uint32_t vertexOffset = 0;
    uint32_t indexOffset = 0;
    for (int32_t i = 0; i < c.nbGroups; ++i)
    {
        const Submit& s = c.groups[size_t(i)];
        const auto vBytes = uint32_t(s.vertices.size() * sizeof(float));
        const auto iBytes = uint32_t(s.indices.size() * kStaticIndexBytes);
        if (vBytes)
            std::memcpy(vertexBytes + vertexOffset, s.vertices.data(), vBytes);
        if (iBytes)
            std::memcpy(indexBytes + indexOffset, s.indices.data(), iBytes);
        UploadedGroup& u = c.uploaded[size_t(i)];
        u.vertices = Vantu::VertexRange{nullptr, vertexOffset, vBytes, c.vertexBuffer, decl, 0};
        u.indices = Vantu::IndexRange{nullptr, indexOffset, iBytes | Vantu::IndexRange::kIndex32Bit, c.indexBuffer, 0};
        vertexOffset += vBytes;
        indexOffset += iBytes;
    }
    c.vertexBuffer->unmap();
    c.indexBuffer->unmap();
    return true;
}

// ---- Drawing ----------------------------------------------------------------------------------

void StaticBatch::drawContent(r2::RenderContext* ctx)
{
    static constexpr const char* kDrawEvent = "Draw StaticBatch";
    static constexpr uint32_t kDrawEventHash = Vantu::StringHash::hash(kDrawEvent);
    Vantu::Profiling::Scope event(kDrawEvent, kDrawEventHash);
    Vantu::Profiling::GpuScope gpuEvent(kDrawEvent, Vantu::GraphicContext::GetCurrent(), kDrawEventHash);
    if (!first || !isDrawnInPass(ctx))
        return;
    nbSubmits = 0;
    Vantu::GraphicContext* context = r2::RenderContext::getGraphicContext();
    // Buffers of another context are not drawn here: every cache builds afresh for this one.
    if (context && m_bufferContext && context != m_bufferContext)
    {
        releaseAllBuffers();
        invalidateCaches();
    }
    Cache& cache = m_caches[passClassOf(ctx)];
    m_lastDrawn = &cache;
    // A list change the overrides did not see (an element unlinking itself) shows in the
    // revision.
    const bool rebuilt = !cache.built || cache.revision != revision();
    if (rebuilt)
    {
        releaseBuffers(cache);
        cache.uploadTried = false;
        buildGroups(ctx, cache.groups, cache.nbGroups, false);
        cache.nbTriangles = 0;
        for (int32_t i = 0; i < cache.nbGroups; ++i)
            cache.nbTriangles += int32_t(cache.groups[size_t(i)].count) * kTrianglesPerQuad;
        cache.built = true;
        cache.revision = revision();
    }
    built = cache.built;
    nbTriangles = cache.nbTriangles;
    // The draw hooks may end the batch: the draw stops there, touching nothing of it.
    const LifeGuard guard(*this);
    if (cache.nbGroups == 0 || !beginBatchDraw(ctx, false))
        return;
    const DrawRestore kept = drawRestore();
    const bool fromBuffers = cache.vertexBuffer != nullptr;
    // The hook sees a group's vertices once, when they are built; a replay draws what it left.
    for (int32_t i = 0; i < cache.nbGroups; ++i)
    {
        drawGroup(ctx, cache.groups[size_t(i)], false, rebuilt, fromBuffers ? &cache.uploaded[size_t(i)] : nullptr);
        // Also once it lost elements or its caches (a dispose, a reset): the groups name them.
        if (guard.partsGone())
        {
            restoreDrawState(ctx, kept);
            return;
        }
    }
    // What was drawn, the hook's edits included, is what later frames draw.
    if (!fromBuffers && !cache.uploadTried && context && !upload(cache, *context) && !m_uploadFailureSaid)
    {
        m_uploadFailureSaid = true;
        traceWarning(("StaticBatch " + std::string(name.c_str()) +
                      ": its geometry could not be uploaded; it is drawn from its own vertices every frame")
                         .c_str());
    }
    endBatchDraw(ctx);
}

} // namespace rd
