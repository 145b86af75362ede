#include "r2/Batch.h"

#include "r2/RenderContext.h"
#include "r2/Tile.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/ShaderParam.h"
#include "engine_cpp/1-graphics/ShaderProgram.h"
#include "rd/Garbage.h"
#include "rd/Pools.h"
#include "rs/Timer.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace r2 {

namespace {

constexpr uint8_t kFragmentStage = 1;
constexpr uint8_t kTextureSlot = 0;
constexpr uint8_t kSecondTextureSlot = 1;
constexpr uint8_t kTriangleList = 0;
constexpr uint32_t kBatchVertexFormat = Vantu::kVertexFormatPosition | Vantu::kVertexFormatTexcoord0 |
                                        Vantu::kVertexFormatColorFloat;
constexpr uint32_t kBatchVertexFormatNormals = kBatchVertexFormat | Vantu::kVertexFormatNormal;
static_assert(kBatchVertexFormat == 11 && kBatchVertexFormatNormals == 15);
// Blend values from here up take the batch's own blend mode.
constexpr int32_t kFirstBatchBlendValue = 8;
// A record left without a group for this many builds frees its vectors.
constexpr uint32_t kIdleBuildsBeforeTrim = 120;
// The uid as picking colour: fields of 24, 24 and 16 bits.
constexpr uint32_t kUidFieldShift = 24;
constexpr uint64_t kUidFieldMask = (uint64_t(1) << kUidFieldShift) - 1;
constexpr uint32_t kUidTopShift = 48;
// The most quads one draw hands over: their vertices, normals included, fit one of the frame's
// transient buffers.
constexpr uint32_t kMaxQuadsPerDraw = 16384;
static_assert(uint64_t(kMaxQuadsPerDraw) * kElemVerticesPerQuad * kElemFloatsPerVertexAlt * sizeof(float) <=
                  Vantu::kTransientBufferCapacity,
              "one draw's vertices fit a transient buffer");
static_assert(uint64_t(kMaxQuadsPerDraw) * kElemIndicesPerQuad * sizeof(uint32_t) <= Vantu::kTransientBufferCapacity,
              "one draw's indices fit a transient buffer");

int32_t groupBlend(const Batch& b, int32_t raw)
{
    return raw >= kFirstBatchBlendValue ? b.blendmode : raw;
}

} // namespace

Batch::Batch(Node* p) : Sprite(p)
{
    setUniqueName("Batch#" + std::to_string(uid));
}

Batch::~Batch()
{
    // The elements' ends and the disposal call out: none may end the batch again.
    beginDeletion();
    destroyAll();
    Sprite::dispose();
    preDrawHook = nullptr;
}

Batch* Batch::fromPool(Node* p)
{
    Batch* b = rd::Pools::batch.alloc();
    if (p)
        p->addChild(b);
    return b;
}

void Batch::returnToPool()
{
    rd::Garbage::forget(this);
    if (nodeFlags & NF_InPool)
    {
        dispose();
        return;
    }
    rd::Pools::batch.release(this);
}

// ---- List links ---------------------------------------------------------------------------

void Batch::linkAfter(BatchElem* e, BatchElem* after)
{
    e->batch = this;
    e->prev = after;
    e->next = after ? after->next : first;
    if (e->next)
        e->next->prev = e;
    else
        m_last = e;
    if (after)
        after->next = e;
    else
        first = e;
    ++nbElems;
    ++m_revision;
}

void Batch::unlink(BatchElem* e)
{
    if (e->prev)
        e->prev->next = e->next;
    else if (first == e)
        first = e->next;
    if (e->next)
        e->next->prev = e->prev;
    else if (m_last == e)
        m_last = e->prev;
    e->prev = e->next = nullptr;
    e->batch = nullptr;
    --nbElems;
    ++m_revision;
}

void Batch::insertSorted(BatchElem* e)
{
    const double p = e->priority;
    if (!first || p >= first->priority)
    {
        linkAfter(e, nullptr);
        return;
    }
    // Elements usually arrive in descending order: the tail is checked before any walk.
    if (m_last->priority > p)
    {
        linkAfter(e, m_last);
        return;
    }
    // From the nearer end by priority: after the last element of a priority above p.
    if (p - m_last->priority < first->priority - p)
    {
        BatchElem* cur = m_last;
        while (cur->priority <= p)
            cur = cur->prev;
        linkAfter(e, cur);
        return;
    }
    BatchElem* cur = first;
    while (cur->next && cur->next->priority > p)
        cur = cur->next;
    linkAfter(e, cur);
}

void Batch::insertAfterEquals(BatchElem* e)
{
    const double p = e->priority;
    if (!first || m_last->priority >= p)
    {
        linkAfter(e, m_last);
        return;
    }
    if (p > first->priority)
    {
        linkAfter(e, nullptr);
        return;
    }
    BatchElem* cur = first;
    while (cur->next && cur->next->priority >= p)
        cur = cur->next;
    linkAfter(e, cur);
}

// ---- Element list -------------------------------------------------------------------------

void Batch::add(BatchElem* e)
{
    if (!e)
        return;
    if (e->batch == this)
        unlink(e);
    else if (e->batch)
        e->batch->remove(e);
    insertSorted(e);
}

BatchElem* Batch::alloc(Tile* t, double p)
{
    BatchElem* e = BatchElem::fromPool();
    if (t)
        e->setTile(t, false);
    e->setPriority(p);
    add(e);
    return e;
}

void Batch::remove(BatchElem* e)
{
    if (!e || e->batch != this)
        return;
    unlink(e);
    // Every end of an element takes it out first: a walk over the built groups stops here.
    partsFreed();
}

void Batch::removeAndDestroy(BatchElem* e)
{
    if (!e)
        return;
    remove(e);
    e->destroy();
}

void Batch::forgetAll()
{
    // The elements keep their links for the caller that takes them over, but not this batch.
    for (BatchElem* e = first; e; e = e->next)
        e->batch = nullptr;
    first = nullptr;
    m_last = nullptr;
    nbElems = 0;
    ++m_revision;
    partsFreed();
}

// The element loops: an element's end may call out (its class, the end hook) and end the batch.

void Batch::disposeAll()
{
    const LifeGuard guard(*this);
    while (BatchElem* e = first)
    {
        e->dispose();
        if (guard.deleted())
            return;
        if (first == e)
            remove(e);
    }
}

void Batch::deleteAll()
{
    const LifeGuard guard(*this);
    while (BatchElem* e = first)
    {
        remove(e);
        // Pooled elements are still listed by their pool: they go back, never to the heap.
        if (e->beFlags & NF_OrigFromPool)
        {
            e->dispose();
            e->returnToPool();
        }
        else
            delete e;
        if (guard.deleted())
            return;
    }
}

void Batch::releaseAllToPool()
{
    const LifeGuard guard(*this);
    while (BatchElem* e = first)
    {
        e->dispose();
        if (guard.deleted())
            return;
        if (first == e)
            remove(e);
        e->returnToPool();
        if (guard.deleted())
            return;
    }
}

void Batch::destroyAll()
{
    const LifeGuard guard(*this);
    while (BatchElem* e = first)
    {
        e->destroy();
        if (guard.deleted())
            return;
        if (first == e)
            remove(e);
    }
}

void Batch::setElemPriority(BatchElem* e, double p)
{
    if (!e)
        return;
    e->priority = p;
    if (e->batch != this)
    {
        add(e);
        return;
    }
    BatchElem* prev = e->prev;
    BatchElem* next = e->next;
    if (prev && p >= prev->priority)
    {
        // Towards the head: after the nearest earlier element of a strictly higher priority.
        BatchElem* after = prev->prev;
        while (after && p >= after->priority)
            after = after->prev;
        unlink(e);
        linkAfter(e, after);
        onElemMoved(e);
        return;
    }
    if (next && next->priority > p)
    {
        // Towards the tail: before the first later element of a priority at most p.
        BatchElem* after = next;
        while (after->next && after->next->priority > p)
            after = after->next;
        unlink(e);
        linkAfter(e, after);
        onElemMoved(e);
    }
}

// ---- Element access -----------------------------------------------------------------------

std::vector<BatchElem*> Batch::getElems() const
{
    std::vector<BatchElem*> out;
    out.reserve(size_t(nbElems > 0 ? nbElems : 0));
    for (BatchElem* e = first; e; e = e->next)
        out.push_back(e);
    return out;
}

BatchElem* Batch::getElemAt(int32_t index) const
{
    if (index < 0)
        return nullptr;
    BatchElem* e = first;
    for (int32_t i = 0; e && i < index; ++i)
        e = e->next;
    return e;
}

BatchElem* Batch::findElemByUid(uint64_t id) const
{
    for (BatchElem* e = first; e; e = e->next)
    {
        if (e->uid == id)
            return e;
    }
    return nullptr;
}

BatchElem* Batch::findElemByName(const char* text) const
{
    if (!text)
        return nullptr;
    for (BatchElem* e = first; e; e = e->next)
    {
        if (std::strcmp(e->name.c_str(), text) == 0)
            return e;
    }
    return nullptr;
}

BatchElem* Batch::findElemByTag(const char* tag) const
{
    for (BatchElem* e = first; e; e = e->next)
    {
        if (e->vars.hasTag(tag))
            return e;
    }
    return nullptr;
}

namespace {

// Whether e is one of the batch's elements, found by address alone.
bool batchListsElem(const Batch& b, const BatchElem* e)
{
    for (const BatchElem* x = b.first; x; x = x->next)
    {
        if (x == e)
            return true;
    }
    return false;
}

} // namespace

void Batch::forEachElem(std::function<void(BatchElem*)> visit)
{
    if (!visit)
        return;
    std::function<void(BatchElem*)> f = std::move(visit);
    // The visitor may end the batch, or take elements out of it (and free them).
    const LifeGuard guard(*this);
    BatchElem* e = first;
    while (e)
    {
        BatchElem* following = e->next;
        const uint64_t revision = m_revision;
        f(e);
        if (guard.ended())
            return;
        // The list changed: the walk goes on only from a successor still listed here, found
        // without reading it (it may be freed).
        if (following && m_revision != revision && !batchListsElem(*this, following))
            break;
        e = following;
    }
}

bool Batch::checkList() const
{
    int32_t n = 0;
    const BatchElem* before = nullptr;
    for (const BatchElem* e = first; e; e = e->next)
    {
        if (e->prev != before || e->batch != this)
            return false;
        if (before && e->priority > before->priority)
            return false;
        before = e;
        if (++n > nbElems)
            return false;
    }
    return n == nbElems && before == m_last;
}

// ---- Lifecycle ----------------------------------------------------------------------------

void Batch::dispose()
{
    // The disposal runs handlers that may end the node: deleted, nothing more of it is touched;
    // destroyed, it ends once this returns.
    const LifeGuard guard(*this);
    destroyAll();
    if (guard.deleted())
        return;
    Sprite::dispose();
    if (guard.deleted())
        return;
    preDrawHook = nullptr;
    currentTile = nullptr;
}

Node* Batch::clone(Node* target)
{
    Node* n = target ? target : new Batch();
    Sprite::clone(n);
    if (Batch* b = dynamic_cast<Batch*>(n); b && b != this)
    {
        for (BatchElem* e = first; e; e = e->next)
        {
            // After its equals: add would put each copy before them and reverse their order.
            b->insertAfterEquals(e->clone(nullptr));
        }
    }
    return n;
}

void Batch::findByUid(uint64_t id, Node*& outNode, BatchElem*& outElem)
{
    Node::findByUid(id, outNode, outElem);
    if (!outNode && !outElem && id != 0)
        outElem = findElemByUid(id);
}

void Batch::getLocalContentBounds(Bounds& out)
{
    out.empty();
    syncAllMatrix(false);
    Vantu::Matrix44 local;
    getLocalMatrix(local);
    for (BatchElem* e = first; e; e = e->next)
    {
        Tile* t = e->tile;
        if (!t || !t->texture || (e->beFlags & NF_SkipMeasuresForBounds))
            continue;
        const Vantu::Matrix44 m = local * e->getMatrix();
        const double x0 = t->dx, y0 = t->dy, x1 = t->dx + t->width, y1 = t->dy + t->height;
        const double corners[4][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
        for (const auto& c : corners)
        {
            const Vantu::Vector3 p = m.transformPoint(Vantu::Vector3(float(c[0]), float(c[1]), 0.0f));
            out.addPoint(p.x, p.y);
        }
    }
}

// ---- Passes -------------------------------------------------------------------------------

bool Batch::isDepthCapable(const RenderContext* ctx) const
{
    return ctx->earlyDepth && !forceBasicPass && depthWrite && !filter;
}

bool Batch::isDrawnInPass(RenderContext* ctx)
{
    if (!visible)
        return false;
    switch (ctx->pass)
    {
    // The elements choose between the depth passes and Basic; the batch opens the depth passes
    // only when it can write depth, and Basic always.
    case Pass_EarlyDepth:
    case Pass_DepthEqWrite: return isDepthCapable(ctx);
    case Pass_Basic: return true;
    default: return Sprite::isDrawnInPass(ctx);
    }
}

// ---- Drawing ------------------------------------------------------------------------------

bool Batch::replayable(const RenderContext* ctx) const
{
    return m_builtPass == Pass_EarlyDepth && m_builtFrame == rs::Timer::frameCount && m_builtRevision == m_revision &&
           m_builtContext == ctx;
}

bool Batch::buildGroups(RenderContext* ctx, Submits& records, int32_t& count, bool normals)
{
    count = 0;
    m_drawn.clear();
    Vantu::Texture* texture = nullptr;
    int32_t blendValue = 0;
    for (BatchElem* e = first; e; e = e->next)
    {
        if (!e->isDrawn(ctx))
            continue;
        if (m_drawn.empty() || e->tile->texture != texture || e->blend != blendValue)
        {
            if (size_t(count) == records.size())
                records.emplace_back();
            Submit& s = records[size_t(count++)];
            s.firstElem = e;
            s.start = uint32_t(m_drawn.size());
            s.count = 0;
            s.idleBuilds = 0;
            texture = e->tile->texture;
            blendValue = e->blend;
        }
        ++records[size_t(count - 1)].count;
        m_drawn.push_back(e);
    }
    // Records beyond this build's groups wait; those idle for long give their storage back.
    for (size_t i = size_t(count); i < records.size(); ++i)
    {
        Submit& s = records[i];
        s.firstElem = nullptr;
        if (++s.idleBuilds == kIdleBuildsBeforeTrim)
        {
            VertexFloats().swap(s.vertices);
            VertexIndices().swap(s.indices);
        }
    }
    if (count == 0)
        return false;
    const uint32_t stride = normals ? kElemFloatsPerVertexAlt : kElemFloatsPerVertex;
    const bool picking = ctx->pass == Pass_Picking && appliesPickingAndSecondTexture();
    for (int32_t g = 0; g < count; ++g)
    {
        Submit& s = records[size_t(g)];
        // Room for what this group holds, no more: the vectors keep it between frames.
        s.vertices.clear();
        s.indices.clear();
        s.vertices.reserve(size_t(s.count) * stride * kElemVerticesPerQuad);
        s.indices.reserve(size_t(s.count) * kElemIndicesPerQuad);
        for (uint32_t k = 0; k < s.count; ++k)
        {
            BatchElem* e = m_drawn[s.start + k];
            if (picking)
            {
                const r::Color keptColor = e->color;
                const float keptAlpha = e->alpha;
                e->color = r::Color(float(e->uid & kUidFieldMask), float((e->uid >> kUidFieldShift) & kUidFieldMask),
                                    float(e->uid >> kUidTopShift), 1.0f);
                e->alpha = 1.0f;
                normals ? e->pushQuadAlt(s.vertices, s.indices) : e->pushQuad(s.vertices, s.indices);
                e->color = keptColor;
                e->alpha = keptAlpha;
            }
            else
                normals ? e->pushQuadAlt(s.vertices, s.indices) : e->pushQuad(s.vertices, s.indices);
        }
    }
    return true;
}

bool Batch::beginBatchDraw(RenderContext* ctx, bool normals)
{
    Vantu::Graphic* g = ctx->graphic;
    if (!g)
        return false;
    const float drawAlpha = float(double(color.a) * ctx->getAlpha());
    if (!(drawAlpha > 0.0f))
        return false;
    if (ctx->pass == Pass_Extra && drawnInExtra && beforeExtraDraw)
    {
        // The hook may end the batch: nothing of it is drawn then. Run from a copy: one that
        // ends the batch, or replaces itself, frees the member while it still runs.
        const LifeGuard guard(*this);
        const ExtraDrawHook hook = beforeExtraDraw;
        hook(this);
        if (guard.ended())
            return false;
    }
    g->pushState();
    m_programBefore = Vantu::Graphic::getShaderProgram();
    // A manual matrix is the caller's: never rebuilt from the position, dirty or not.
    if (trsDirty && !(nodeFlags & NF_ManualMatrix))
        syncMatrix();
    ctx->setModelMatrix(matrix);
    applyDepthState(ctx);
    Vantu::Graphic::setVertexFormat(normals ? kBatchVertexFormatNormals : kBatchVertexFormat);
    g->setColor(color.r, color.g, color.b);
    g->setAlpha(drawAlpha);
    if (secondTexture && appliesPickingAndSecondTexture())
        bindTexture(ctx, secondTexture, kSecondTextureSlot);
    return true;
}

void Batch::drawGroup(RenderContext* ctx, Submit& s, bool normals, bool runHook, const UploadedGroup* uploaded)
{
    Vantu::Graphic* g = ctx->graphic;
    // A cached group's first element may have been retiled in place since its build.
    currentTile = s.firstElem->tile;
    bindTexture(ctx, currentTile ? currentTile->texture : nullptr, kTextureSlot);
    // The group's blend stands in for the batch's while the blend state and the program are
    // chosen, so a group draws exactly as a sprite of that blend mode would.
    const int32_t kept = blendmode;
    blendmode = groupBlend(*this, s.firstElem->blend);
    applyBlendState(ctx);
    setupShader(ctx);
    blendmode = kept;
    if (ctx->pass == Pass_Picking && appliesPickingAndSecondTexture())
    {
        // The uid codes are in the vertex colours: the program must pass them unchanged.
        if (Vantu::ShaderProgram* program = Vantu::Graphic::getShaderProgram())
        {
            if (Vantu::ShaderParam* p = program->getParam("uColor"))
            {
                const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
                p->setFloats(white, 1);
            }
        }
    }
    m_current = &s;
    if (runHook && preDrawHook)
    {
        // The hook may end the batch, and its groups with it; a held call, so one that ends the
        // batch or replaces itself runs to its end.
        const LifeGuard guard(*this);
        preDrawHook(s);
        // Also once it lost elements (a dispose, a reset, an element's end): the groups name them.
        if (guard.partsGone())
            return;
    }
    m_current = nullptr;
    if (uploaded)
    {
        // One draw of the whole group, from where its vertices already lie.
        if (uploaded->indices.getIndexCount() == 0)
            return;
        Vantu::Graphic::setVertexRange(uploaded->vertices);
        Vantu::Graphic::setIndexRange(uploaded->indices);
        g->drawBound(kTriangleList);
        // Unbound on the context itself: the graphic's unbinding would also drop the vertex
        // format the next group is drawn in.
        if (Vantu::GraphicContext* gc = RenderContext::getGraphicContext())
        {
            gc->SetVertexBuffer(nullptr);
            gc->SetIndexBuffer(nullptr);
        }
        ++nbSubmits;
        ++ctx->drawCalls;
        ctx->batchElemsDrawn += int32_t(s.count);
        return;
    }
    const uint32_t stride = normals ? kElemFloatsPerVertexAlt : kElemFloatsPerVertex;
    if (s.indices.empty())
        return;
    // A frame's vertices come from buffers of a bounded size, so a large group is drawn in
    // parts. Every quad's indices follow one pattern from its first vertex, so the first part's
    // indices serve every part, each given its own vertices.
    const uint32_t quads = uint32_t(s.indices.size() / kElemIndicesPerQuad);
    for (uint32_t done = 0; done < quads; done += kMaxQuadsPerDraw)
    {
        const uint32_t part = std::min(kMaxQuadsPerDraw, quads - done);
        g->drawIndexed32(kTriangleList, s.vertices.data() + size_t(done) * kElemVerticesPerQuad * stride,
                         part * kElemVerticesPerQuad, reinterpret_cast<const uint32_t*>(s.indices.data()),
                         part * kElemIndicesPerQuad);
        ++nbSubmits;
        ++ctx->drawCalls;
    }
    ctx->batchElemsDrawn += int32_t(s.count);
}

Batch::DrawRestore Batch::drawRestore() const
{
    return DrawRestore{m_programBefore, secondTexture != nullptr && appliesPickingAndSecondTexture()};
}

// What beginBatchDraw set, put back from what the caller kept: a batch ended by a hook during
// its draw cannot be asked.
void Batch::restoreDrawState(RenderContext* ctx, const DrawRestore& kept)
{
    Vantu::Graphic::setVertexFormat(0);
    Vantu::Graphic::setShaderProgram(kept.programBefore);
    if (Vantu::GraphicContext* gc = RenderContext::getGraphicContext())
    {
        gc->SetTexture(kFragmentStage, kTextureSlot, nullptr);
        if (kept.secondBound)
            gc->SetTexture(kFragmentStage, kSecondTextureSlot, nullptr);
    }
    ctx->graphic->popState();
}

void Batch::endBatchDraw(RenderContext* ctx)
{
    const DrawRestore kept = drawRestore();
    m_programBefore = nullptr;
    restoreDrawState(ctx, kept);
    if (ctx->pass == Pass_Extra && drawnInExtra && afterExtraDraw)
    {
        // From a copy: a hook that ends the batch frees the member while it still runs.
        const ExtraDrawHook hook = afterExtraDraw;
        hook(this);
    }
}

void Batch::drawContent(RenderContext* ctx)
{
    if (!isDrawnInPass(ctx))
        return;
    nbSubmits = 0;
    // The depth-equal pass redraws the EarlyDepth build of this frame when that build is the
    // last one made and the list has not changed since; otherwise it builds its own (the same
    // elements pass both depth passes).
    const bool replay = ctx->pass == Pass_DepthEqWrite && replayable(ctx);
    if (!replay)
    {
        const bool any = buildGroups(ctx, groups, nbGroups, withNormals);
        m_builtPass = ctx->pass;
        m_builtFrame = rs::Timer::frameCount;
        m_builtRevision = m_revision;
        m_builtContext = ctx;
        if (!any)
            return;
    }
    // The draw hooks may end the batch: the draw stops there, touching nothing of it.
    const LifeGuard guard(*this);
    if (nbGroups == 0 || !beginBatchDraw(ctx, withNormals))
        return;
    const DrawRestore kept = drawRestore();
    for (int32_t i = 0; i < nbGroups; ++i)
    {
        drawGroup(ctx, groups[size_t(i)], withNormals, !replay);
        if (guard.partsGone())
        {
            restoreDrawState(ctx, kept);
            return;
        }
    }
    endBatchDraw(ctx);
}

} // namespace r2
