#include "r2/Filter.h"

#include "r2/Bitmap.h"
#include "r2/Capture.h"
#include "r2/Node.h"
#include "r2/RenderBuffer.h"
#include "r2/RenderContext.h"
#include "r2/Scene.h"
#include "r2/TextureEffects.h"
#include "r2/filter/Bloom.h"
#include "r2/filter/Blur.h"
#include "r2/filter/ColorMatrix.h"
#include "r2/filter/Copy.h"
#include "r2/filter/Glow.h"
#include "r2/filter/Layer.h"
#include "rs/Timer.h"
#include "rs/Trace.h"

#include "engine_cpp/1-graphics/Texture.h"
#include "highlevel_cpp/4-ecs/JReflect.h"

#include <cmath>
#include <optional>
#include <string>

namespace r2 {
namespace {

// Flags of RenderContext::clear.
constexpr uint8_t kClearColor = 1;
constexpr uint8_t kClearDepth = 2;
constexpr uint8_t kClearStencil = 4;
// The flattening camera's depth range (z scale -1/1024).
constexpr float kFlattenDepthRange = 1024.0f;

// A stored 32-bit value: kept when within [0, count), else reported and the field left as it was.
void visitEnum(Vantu::JReflect& visitor, int32_t& field, int32_t count, const char* name)
{
    int32_t value = field;
    visitor.visitI32(value, name);
    if (value >= 0 && value < count)
    {
        field = value;
        return;
    }
    traceWarning((std::string("filter: stored ") + name + " " + std::to_string(value) + " is out of range; kept " +
                  std::to_string(field))
                     .c_str());
}

// Whether a call-out during processing freed this filter or what it stands on: the node ended,
// was disposed, reset or pooled (which frees its filter), or was given another filter.
bool filterGone(const Node::LifeGuard& guard, const Node& target, const Filter* filter, bool owned)
{
    return guard.partsGone() || (owned && target.filter != filter);
}

} // namespace

Filter::Filter() = default;

Filter::~Filter()
{
    releaseBuffers();
}

void Filter::releaseBuffers()
{
    // The result points into a buffer: it goes with them.
    result = nullptr;
    flattenBuffer.reset();
    filterBuffer.reset();
}

void Filter::nameAsLayer()
{
    name.setf("Layer#%llu", static_cast<unsigned long long>(getUID()));
}

// ---- Processing -------------------------------------------------------------------------------

void Filter::process(RenderContext* ctx, Node* target)
{
    node = target;
    if (!ctx || !target)
        return;
    if (flattenBuffer)
        flattenBuffer->setSingleBuffer(isSingleBuffer);
    if (filterBuffer)
        filterBuffer->setSingleBuffer(isSingleBuffer);
    // The handler, the hierarchy's draw and the hooks may end, dispose or reset the node, and
    // free this filter with it: processing stops there, touching neither.
    const Node::LifeGuard guard(*target);
    const bool owned = target->filter == this;
    if (onBeforeCapture)
    {
        // A held call: a handler that ends the node ends this filter, and the member with it.
        onBeforeCapture();
        if (filterGone(guard, *target, this, owned))
            return;
    }
    ctx->push();
    Tile* const captured = captureHierarchy(ctx, target, pad);
    if (filterGone(guard, *target, this, owned))
    {
        ctx->pop();
        return;
    }
    if (captured)
    {
        Tile* const r = filterTile(ctx, flattenBuffer->getTile());
        if (filterGone(guard, *target, this, owned))
        {
            ctx->pop();
            return;
        }
        if (r)
        {
            result = r;
            if (takeScaleIntoAccount)
            {
                // Flattened at the node's scale: the result covers the same area at that resolution.
                result->width /= std::fabs(target->scaleX);
                result->height /= std::fabs(target->scaleY);
            }
            ++count;
        }
    }
    ctx->pop();
}

Tile* Filter::captureHierarchy(RenderContext* ctx, Node* target, int32_t padding)
{
    if (!ctx || !target)
        return nullptr;
    if (!flattenBuffer)
        flattenBuffer = std::make_unique<RenderBuffer>(texFilter, isSingleBuffer);
    const SavedTransform saved = saveTransform(*target);
    const double sx = takeScaleIntoAccount ? std::fabs(saved.scaleX) : 1.0;
    const double sy = takeScaleIntoAccount ? std::fabs(saved.scaleY) : 1.0;
    target->x = target->y = target->z = 0.0;
    target->scaleX = target->scaleY = 1.0;
    target->rotation = 0.0;
    target->setManualMatrix(Vantu::Matrix44());
    target->syncChildren();
    target->getLocalBounds(bounds);
    const bool measurable = !bounds.isEmpty() && std::isfinite(bounds.xMin) && std::isfinite(bounds.yMin) &&
                            std::isfinite(bounds.xMax) && std::isfinite(bounds.yMax);
    // Nothing to draw, or nothing to draw it at: the previous result stays.
    if (!measurable || !(sx > 0.0 && sy > 0.0) || !std::isfinite(sx) || !std::isfinite(sy))
    {
        restoreTransform(*target, saved);
        return nullptr;
    }
    const CaptureArea area = captureArea(bounds, double(padding));
    int32_t w = RenderBuffer::surfaceSize(std::ceil(area.width * sx));
    int32_t h = RenderBuffer::surfaceSize(std::ceil(area.height * sy));
    flattenBuffer->kind = texFilter;
    if (useStableTextureSize)
    {
        w = steppedSurfaceSize(w, texPadForStability);
        h = steppedSurfaceSize(h, texPadForStability);
    }
    flattenBuffer->ensureSurface(w, h);
    Vantu::Texture* texture = flattenBuffer->getTexture();
    Vantu::FrameBuffer* fb = flattenBuffer->getFramebuffer();
    if (!texture || !fb)
    {
        restoreTransform(*target, saved);
        return nullptr;
    }
    placeInOwnSpace(*target, -area.left * sx, -area.top * sy, sx, sy);
    // The whole surface, as ensureSurface fitted the work tile to it.
    const int32_t pw = int32_t(flattenBuffer->getTile()->width);
    const int32_t ph = int32_t(flattenBuffer->getTile()->height);

    ctx->push();
    ctx->pushFramebuffer(fb);
    ctx->pushScissor();
    ctx->setScissor(0, 0, pw, ph);
    Scene* camera = flattenBuffer->scene;
    camera->setDepthRange(kFlattenDepthRange);
    ctx->depthNear = -1.0f;
    ctx->depthFar = 1.0f;
    camera->setupCamera(ctx, pw, ph);
    const r::Color clearColor = debugUseClearColor ? debugClearColor : r::Color(0.0f, 0.0f, 0.0f, 0.0f);
    ctx->clear(kClearColor | kClearDepth | kClearStencil,
               Vantu::Color(clearColor.r, clearColor.g, clearColor.b, clearColor.a), ctx->depthFar, 0);
    // A layer applies the node's opacity once, to the whole result; the parents' opacity is the
    // result's to apply in any case.
    const uint32_t flagsBefore = target->nodeFlags;
    if (isLayer())
        target->nodeFlags |= NF_IgnoreAlpha;
    ctx->pushAlpha(1.0);
    {
        // A draw hook of the hierarchy may end, dispose or reset the node, and free this filter.
        const Node::LifeGuard guard(*target);
        const bool owned = target->filter == this;
        target->drawTree(ctx);
        if (filterGone(guard, *target, this, owned))
        {
            ctx->popAlpha();
            ctx->popScissor();
            ctx->popFramebuffer();
            ctx->pop();
            // A node that lives on gets back its place and flags (the filter may be gone).
            if (!guard.ended())
            {
                target->nodeFlags = (target->nodeFlags & ~uint32_t(NF_IgnoreAlpha)) | (flagsBefore & NF_IgnoreAlpha);
                restoreTransform(*target, saved);
            }
            return nullptr;
        }
    }
    ctx->popAlpha();
    target->nodeFlags = (target->nodeFlags & ~uint32_t(NF_IgnoreAlpha)) | (flagsBefore & NF_IgnoreAlpha);
    captureProj = ctx->projection;
    captureModel = ctx->model;
    captureView = ctx->view;
    ctx->popScissor();
    ctx->popFramebuffer();
    ctx->pop();
    restoreTransform(*target, saved);

    Tile& work = *flattenBuffer->getTile();
    work.clearVFlipped();
    work.setPivot(area.left, area.top);
    work.setPos(0, 0);
    work.setSize(pw, ph);
    work.markVFlipped();
    return flattenBuffer->getCurrentTile();
}

Tile* Filter::filterTile(RenderContext*, Tile* tile)
{
    if (!tile)
        return nullptr;
    if (!filterBuffer)
        filterBuffer = std::make_unique<RenderBuffer>(texFilter, isSingleBuffer);
    filterBuffer->kind = texFilter;
    filterBuffer->ensureSurface(RenderBuffer::surfaceSize(std::trunc(tile->width)),
                                RenderBuffer::surfaceSize(std::trunc(tile->height)));
    Vantu::Texture* texture = filterBuffer->getTexture();
    if (!texture || !filterBuffer->getFramebuffer())
        return nullptr;
    texture->setWrapFlags(kWrapClampToEdge);
    Bitmap* bitmap = filterBuffer->sprite;
    bitmap->resetTransform();
    bitmap->copyTile(tile);
    bitmap->useBasic();
    // The image starts at the surface's origin.
    filterBuffer->scene->setCameraPos(float(tile->dx), float(tile->dy));
    // A hook may add hooks, or end the filtered node and this filter with it.
    std::optional<Node::LifeGuard> guard;
    Node* const filtered = node;
    if (filtered)
        guard.emplace(*filtered);
    const bool owned = filtered && filtered->filter == this;
    bool gone = false;
    hooks.walk([&](auto& hook) {
        hook(bitmap);
        gone = guard && filterGone(*guard, *filtered, this, owned);
        return !gone;
    });
    if (gone)
        return nullptr;
    bitmap->drawTo(texture, filterBuffer->getFramebuffer(), filterBuffer->scene);
    Tile& work = *filterBuffer->getTile();
    work.clearVFlipped();
    work.setPivot(tile->dx, tile->dy);
    work.setPos(0, 0);
    work.setSize(tile->width, tile->height);
    work.markVFlipped();
    return filterBuffer->getCurrentTile();
}

// ---- Record and copy --------------------------------------------------------------------------

void Filter::serialize(Vantu::JReflect& visitor, const char* key)
{
    if (key)
        visitor.beginObject(key);
    visitor.visitBool(enabled, "enabled");
    visitEnum(visitor, mode, kFilterModeCount, "mode");
    // The type is the kind's own: a stored one can only confirm it.
    int32_t storedType = type;
    visitor.visitI32(storedType, "type");
    visitEnum(visitor, texFilter, kTexFilterCount, "texFilter");
    if (key)
        visitor.endObject(key, true);
}

Filter* Filter::clone(Filter* target)
{
    Filter* f = target ? target : new Filter();
    f->enabled = enabled;
    f->mode = mode;
    f->type = type;
    f->texFilter = texFilter;
    return f;
}

Filter* makeFilter(int32_t filterType)
{
    switch (filterType)
    {
    case FT_Base: return new Filter();
    case FT_Layer: return new filter::Layer();
    case FT_Blur: return new filter::Blur();
    case FT_Glow: return new filter::Glow();
    case FT_Bloom: return new filter::Bloom();
    case FT_ColorMatrix: return new filter::ColorMatrix();
    case FT_Copy: return new filter::Copy();
    default:
        traceWarning((std::string("filter: unknown type ") + std::to_string(filterType) + ", no filter made").c_str());
        return nullptr;
    }
}

} // namespace r2
