#include "r2/Sprite.h"

#include "r2/DrawState.h"
#include "r2/Filter.h"
#include "r2/GpuObjects.h"
#include "r2/RenderContext.h"
#include "r2/Tile.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/GraphicBackend.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/ShaderParam.h"
#include "engine_cpp/1-graphics/ShaderProgram.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "rd/Anon.h"
#include "rs/ITweenable.h"

#include <cmath>
#include <cstdio>

namespace r2 {
namespace {

constexpr uint8_t kSpriteFragmentStage = 1;
constexpr int kSpriteTextureSlot = 0;
constexpr int kSecondTextureSlot = 1;
constexpr uint32_t kSpriteVertexFormat = Vantu::kVertexFormatPosition | Vantu::kVertexFormatTexcoord0;
constexpr uint32_t kPickingFlags = kShaderUniformColor | kShaderKillAlpha | kShaderTextureAlphaOnly;
constexpr double kVisibleThreshold = 0.999;
// The uid in uColor for picking: three fields of 24, 24 and 16 bits.
constexpr uint32_t kUidFieldShift = 24;
constexpr uint64_t kUidFieldMask = (uint64_t(1) << kUidFieldShift) - 1;
constexpr uint32_t kUidTopShift = 48;
constexpr uint64_t kUidTopMask = 0xFFFF;

bool isDepthBlend(int32_t mode)
{
    return mode == Vantu::TT_OPAQUE || mode == Vantu::TT_CLIP_ALPHA;
}

// Stored scenes carry the blend mode as a number: one the draw interface has no state for is
// reported once per sprite draw and drawn as Alpha.
Vantu::TransparencyType supportedBlend(int32_t mode)
{
    if (mode >= 0 && uint32_t(mode) < Vantu::kNumTransparencyTypes)
        return Vantu::TransparencyType(mode);
    VANTU_ASSERT(false, "sprite blend mode %d is not supported; drawn as Alpha", mode);
    return Vantu::TT_ALPHA;
}

} // namespace

Sprite::Sprite(Node* parent) : Node(parent)
{
    setName("r2::Sprite");
}

Sprite::~Sprite()
{
    shaderValues.clear();
    beforeExtraDraw = nullptr;
    afterExtraDraw = nullptr;
}

// ---- Tweening ---------------------------------------------------------------------------------

double Sprite::getValue(int32_t var)
{
    switch (var)
    {
    case rs::VR: return color.r;
    case rs::VG: return color.g;
    case rs::VB: return color.b;
    case rs::VA: return color.a;
    case kTweenVisible: return visible ? 1.0 : 0.0;
    default: break;
    }
    if (var >= rs::VCustom0 && var <= rs::VCustom7)
        return customValues[size_t(var - rs::VCustom0)];
    return Node::getValue(var);
}

void Sprite::setValue(int32_t var, double value)
{
    switch (var)
    {
    case rs::VR: color.r = float(value); return;
    case rs::VG: color.g = float(value); return;
    case rs::VB: color.b = float(value); return;
    case rs::VA: color.a = float(value); return;
    case kTweenVisible: visible = value >= kVisibleThreshold; return;
    default: break;
    }
    if (var >= rs::VCustom0 && var <= rs::VCustom7)
    {
        customValues[size_t(var - rs::VCustom0)] = value;
        return;
    }
    Node::setValue(var, value);
}

// ---- Lifecycle --------------------------------------------------------------------------------

void Sprite::resetSpriteFields()
{
    color = r::Color();
    depthRead = false;
    depthWrite = false;
    depthGreater = false;
    killAlpha = false;
    useSimpleZ = true;
    zTop = 0.0f;
    zBottom = 0.0f;
    texFiltering = TF_INHERIT;
    blendmode = Vantu::TT_ALPHA;
    shader = SF_BASIC;
    customProgram = nullptr;
    secondTexture = nullptr;
    shaderValues.clear();
}

void Sprite::reset()
{
    // The base empties the node: a child's handlers may delete it.
    const LifeGuard guard(*this);
    Node::reset();
    if (guard.deleted())
        return;
    resetSpriteFields();
    customValues.fill(0.0);
    drawnInExtra = false;
    beforeExtraDraw = nullptr;
    afterExtraDraw = nullptr;
    // Not owned: the next owner of a pooled sprite must not draw its depth pass with a program
    // that may be gone.
    depthProgram = nullptr;
}

void Sprite::dispose()
{
    // The disposal runs handlers that may end the node: deleted, nothing more of it is touched;
    // destroyed, it ends once this returns.
    const LifeGuard guard(*this);
    Node::dispose();
    if (guard.deleted())
        return;
    resetSpriteFields();
    alpha = 1.0;
}

Node* Sprite::clone(Node* target)
{
    Sprite* s = target ? dynamic_cast<Sprite*>(target) : new Sprite();
    if (!VANTU_VERIFY(s != nullptr, "Sprite::clone into a node that is not a sprite"))
        return target;
    Node::clone(s);
    s->forceBasicPass = forceBasicPass;
    s->drawnInExtra = drawnInExtra;
    s->killAlpha = killAlpha;
    s->useSimpleZ = useSimpleZ;
    s->color = color;
    s->alpha = alpha;
    s->blendmode = blendmode;
    s->depthRead = depthRead;
    s->depthWrite = depthWrite;
    s->depthGreater = depthGreater;
    s->texFiltering = texFiltering;
    s->zTop = zTop;
    s->zBottom = zBottom;
    s->shader = shader;
    s->shaderFlags = shaderFlags;
    s->shaderValues = shaderValues;
    return s;
}

// ---- Appearance -------------------------------------------------------------------------------

void Sprite::setColor(int rgb, float a)
{
    constexpr uint32_t kChannelMask = 0xFF;
    constexpr uint32_t kRedShift = 16;
    constexpr uint32_t kGreenShift = 8;
    constexpr float kChannelMax = 255.0f;
    const uint32_t v = uint32_t(rgb);
    color.r = float((v >> kRedShift) & kChannelMask) / kChannelMax;
    color.g = float((v >> kGreenShift) & kChannelMask) / kChannelMax;
    color.b = float(v & kChannelMask) / kChannelMax;
    color.a = a;
}

void Sprite::setZ(float top, float bottom)
{
    zTop = top;
    zBottom = bottom;
    useSimpleZ = false;
}

void Sprite::setColorTree(Node* root, const r::Color& c)
{
    if (!root)
        return;
    root->traverse([&c](Node* n) {
        if (Sprite* s = dynamic_cast<Sprite*>(n))
            s->setColor(c);
    });
}

// ---- Shader values ----------------------------------------------------------------------------

void Sprite::setShaderValue(const char* name, float value)
{
    touchShaderValues();
    if (rd::Anon* e = shaderValues.get(name))
        e->setFloat(value);
    else
        shaderValues.setFloat(name, value);
}

void Sprite::setShaderValue(const char* name, const float* values, int count)
{
    touchShaderValues();
    if (rd::Anon* e = shaderValues.get(name))
        e->setFloats(values, count);
    else
        shaderValues.setFloatArray(name, values, count);
}

void Sprite::setShaderValue(const char* name, rd::Anon* value)
{
    if (!value)
        return;
    touchShaderValues();
    if (rd::Anon* e = shaderValues.get(name))
    {
        // The entry keeps its place and name; the given node is ours either way.
        const std::string kept = e->name;
        e->assign(*value);
        e->name = kept;
        rd::Anon::freeTree(value);
        return;
    }
    if (name)
        value->name = name;
    shaderValues.addAnon(value);
}

void Sprite::replaceShaderValue(const char* name, const float* values, int count)
{
    touchShaderValues();
    shaderValues.remove(name);
    shaderValues.setFloatArray(name, values, count);
}

void Sprite::addShaderValue(rd::Anon* value)
{
    if (!value)
        return;
    touchShaderValues();
    shaderValues.addAnon(value);
}

void Sprite::addShaderFloat(const std::string& name, float value)
{
    addShaderValue(rd::Anon::makeFloat(value, name.c_str()));
}

void Sprite::addShaderInt(const std::string& name, int value)
{
    addShaderValue(rd::Anon::makeInt(value, name.c_str()));
}

void Sprite::setTimeOffset(float offset)
{
    if (rd::Anon* e = shaderValues.get("uTimeOffset"))
        e->setFloat(offset);
    else
        shaderValues.setFloat("uTimeOffset", offset);
}

// ---- Passes -----------------------------------------------------------------------------------

bool Sprite::isDrawnInPass(RenderContext* ctx)
{
    if (!visible)
        return false;
    switch (ctx->pass)
    {
    case Pass_Picking: return (nodeFlags & kNotPickedFlags) == 0;
    case Pass_Extra: return drawnInExtra;
    case Pass_EarlyDepth:
    case Pass_DepthEqWrite:
    case Pass_Basic:
    {
        const bool depthCapable = ctx->earlyDepth && !forceBasicPass;
        const bool inDepthPasses = isDepthBlend(blendmode) && !filter && depthWrite && depthCapable;
        return ctx->pass == Pass_Basic ? !inDepthPasses : inDepthPasses;
    }
    default: VANTU_ASSERT(false, "invalid pass"); return false;
    }
}

// ---- Drawing ----------------------------------------------------------------------------------

void Sprite::drawContent(RenderContext* ctx)
{
    const bool extra = ctx->pass == Pass_Extra && drawnInExtra;
    if (extra && beforeExtraDraw)
    {
        // The hook may end the sprite: nothing of it is drawn then. Run from a copy: one that
        // ends the sprite, or replaces itself, frees the member while it still runs.
        const LifeGuard guard(*this);
        const ExtraDrawHook hook = beforeExtraDraw;
        hook(this);
        if (guard.ended())
            return;
    }
    if (beginDraw(ctx))
    {
        drawGeometry(ctx);
        endDraw(ctx);
    }
    if (extra && afterExtraDraw)
    {
        // From a copy: a hook that ends the sprite frees the member while it still runs.
        const ExtraDrawHook hook = afterExtraDraw;
        hook(this);
    }
}

Vantu::Texture* Sprite::getTexture(RenderContext*, int)
{
    Tile* t = getTile();
    return t ? t->texture : nullptr;
}

void Sprite::applyDepthState(RenderContext* ctx)
{
    if (ctx->pass == Pass_Extra)
        return;
    Vantu::DepthStateIdx id = GpuObjects::depthNone;
    if (depthGreater)
        id = GpuObjects::depthTestGreater;
    else if (ctx->pass == Pass_DepthEqWrite)
        id = GpuObjects::depthTestEqual;
    else if (depthRead && depthWrite)
        id = GpuObjects::depthWriteLEqual;
    else if (depthRead)
        id = GpuObjects::depthTestLEqual;
    else if (depthWrite)
        id = GpuObjects::depthWriteAlways;
    Vantu::Graphic::setDepthState(id);
}

void Sprite::applyBlendState(RenderContext* ctx)
{
    if (ctx->pass == Pass_EarlyDepth)
    {
        Vantu::Graphic::setBlendState(GpuObjects::blendNoColorWrite);
        return;
    }
    Vantu::Graphic* g = ctx->graphic;
    if (!g)
        return;
    g->setBlendMode(ctx->pass == Pass_Picking ? Vantu::TT_OPAQUE : supportedBlend(blendmode));
    g->applyBlendMode();
}

bool Sprite::beginDraw(RenderContext* ctx)
{
    Vantu::Graphic* g = ctx->graphic;
    Tile* tile = getTile();
    if (!g || !isDrawnInPass(ctx) || !tile || !tile->texture)
        return false;
    g->pushState();
    // The program is not part of the pushed state; endDraw puts the caller's back.
    m_programBefore = Vantu::Graphic::getShaderProgram();
    applyDepthState(ctx);
    Vantu::Graphic::setVertexFormat(kSpriteVertexFormat);
    g->setColor(color.r, color.g, color.b);
    const float drawAlpha = float(double(color.a) * ctx->getAlpha());
    g->setAlpha(drawAlpha);
    if (!(drawAlpha > 0.0f))
    {
        Vantu::Graphic::setVertexFormat(0);
        g->popState();
        return false;
    }
    bindTexture(ctx, tile->texture, kSpriteTextureSlot);
    bindTexture(ctx, secondTexture, kSecondTextureSlot);
    applyBlendState(ctx);
    if (!(nodeFlags & NF_ManualMatrix) || trsDirty)
        syncMatrix();
    ctx->setModelMatrix(matrix);
    setupShader(ctx);
    return true;
}

void Sprite::bindTexture(RenderContext*, Vantu::Texture* texture, int slot)
{
    Vantu::GraphicContext* gc = RenderContext::getGraphicContext();
    if (!gc)
        return;
    if (!texture || texFiltering == TF_INHERIT)
    {
        gc->SetTexture(kSpriteFragmentStage, uint8_t(slot), texture);
        return;
    }
    // The chosen filter goes with this binding only: the texture's own flags stay as they are,
    // so other sprites drawing the same texture keep theirs.
    const uint32_t sampler = (texture->getFlags() & Vantu::kTextureSamplerMask & ~Vantu::kTextureFilterMask) |
                             texFilterBits(texFiltering);
    gc->SetTexture(kSpriteFragmentStage, uint8_t(slot), texture, sampler);
}

bool Sprite::premultipliedBlend(RenderContext* ctx)
{
    Vantu::Texture* t = getTexture(ctx, 0);
    return t && (t->getFlags() & Vantu::kTexturePremultiplied) && Vantu::Graphic::isBlendingEnabled();
}

uint32_t Sprite::getShaderFlags(RenderContext* ctx)
{
    uint32_t flags = 0;
    if (getTexture(ctx, 0))
        flags |= kShaderTexture;
    if (Vantu::Graphic::hasVertexColor())
        flags |= kShaderVertexColor;
    if (premultipliedBlend(ctx))
        flags |= kShaderPremulAlpha;
    if (Vantu::Graphic* g = ctx->graphic)
    {
        if (g->getAlpha() != 1.0f || g->getRed() != 1.0f || g->getGreen() != 1.0f || g->getBlue() != 1.0f)
            flags |= kShaderUniformColor;
    }
    if (killAlpha)
        flags |= kShaderKillAlpha;
    if (blendmode == Vantu::TT_CLIP_ALPHA && (!ctx->earlyDepth || ctx->pass == Pass_EarlyDepth))
        flags |= kShaderKillAlpha;
    return flags;
}

Vantu::ShaderProgram* Sprite::pickShader(RenderContext* ctx)
{
    uint32_t flags = getShaderFlags(ctx);
    int32_t family = customProgram ? SF_CUSTOM : shader;
    Vantu::ShaderProgram* result = depthProgram;
    if (ctx->pass == Pass_EarlyDepth && !depthProgram)
    {
        // Only depth blends reach this pass through isDrawnInPass; a kind that bypasses it is
        // reported and drawn alpha-tested, the nearest the pass can draw.
        VANTU_ASSERT(isDepthBlend(blendmode), "unsupported op, cannot pick shader for non clipped alpha non opaque");
        family = SF_BASIC;
        flags = (flags & ~uint32_t(kShaderUniformColor)) | kShaderKillAlpha;
    }
    // The family and word looked up, so a missing program is reported once, not every frame.
    int lookedUpFamily = family;
    uint32_t lookedUpFlags = flags;
    if (ctx->pass == Pass_Picking)
    {
        flags = (flags & ~uint32_t(kShaderTexture | kShaderPremulAlpha)) | kPickingFlags;
        lookedUpFamily = SF_BASIC;
        lookedUpFlags = flags;
        result = getShader(SF_BASIC, int(flags));
    }
    else if (family == SF_BASIC)
    {
        lookedUpFlags = flags;
        result = getShader(SF_BASIC, int(flags));
    }
    else if (family == SF_UBER || family == SF_MSDF)
    {
        lookedUpFlags = flags | shaderFlags;
        result = getShader(family, int(lookedUpFlags));
    }
    else if (family == SF_CUSTOM && ctx->pass != Pass_EarlyDepth)
        result = customProgram;
    if (!result && claimMissingShaderReport(lookedUpFamily, int(lookedUpFlags)))
        std::printf("no basic shader with such flags %d\n", int(flags));
    return result;
}

void Sprite::setupShader(RenderContext* ctx)
{
    Vantu::ShaderProgram* program = pickShader(ctx);
    if (!program)
        return;
    Vantu::Graphic* g = ctx->graphic;
    if (Vantu::ShaderParam* p = program->getParam("uColor"))
    {
        float c[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        if (ctx->pass == Pass_Picking)
        {
            c[0] = float(uid & kUidFieldMask);
            c[1] = float((uid >> kUidFieldShift) & kUidFieldMask);
            c[2] = float((uid >> kUidTopShift) & kUidTopMask);
        }
        else if (g)
        {
            const float a = g->getAlpha();
            const float m = premultipliedBlend(ctx) ? a : 1.0f;
            c[0] = g->getRed() * m;
            c[1] = g->getGreen() * m;
            c[2] = g->getBlue() * m;
            c[3] = a;
        }
        p->setFloats(c, 1);
    }
    if (ctx->pass != Pass_Picking && (shader != SF_BASIC || customProgram))
    {
        if (Vantu::ShaderParam* p = program->getParam("uModel"))
            p->setMatrix(matrix.transpose().m, Vantu::AL_COLUMN_MAJOR);
        ctx->applyUniforms(program, &shaderValues);
        if (shader == SF_UBER && !customProgram && (shaderFlags & kShaderGBlur))
        {
            const rd::Anon* kernel = shaderValues.get("uKernel");
            Vantu::ShaderParam* p = program->getParam("uNbSamples");
            if (kernel && p)
            {
                const int32_t n = kernel->getCount();
                p->setInts(&n, 1);
            }
        }
    }
    Vantu::Graphic::setShaderProgram(program);
}

void Sprite::drawGeometry(RenderContext* ctx)
{
    Tile* t = getTile();
    if (!t || !ctx->graphic)
        return;
    const float zt = useSimpleZ ? 0.0f : zTop;
    const float zb = useSimpleZ ? 0.0f : zBottom;
    const float x0 = float(t->dx), y0 = float(t->dy);
    const float x1 = float(t->dx + t->width), y1 = float(t->dy + t->height);
    const float u1 = float(t->u1), v1 = float(t->v1), u2 = float(t->u2), v2 = float(t->v2);
    const float quad[kQuadVertices * kQuadFloatsPerVertex] = {
        x0, y0, zt, u1, v1, //
        x1, y0, zt, u2, v1, //
        x0, y1, zb, u1, v2, //
        x1, y1, zb, u2, v2,
    };
    constexpr uint32_t kStripTriangles = 2;
    ctx->graphic->drawPrimitives(uint8_t(Vantu::PrimitiveType::TriangleStrip), kStripTriangles, quad);
    ++ctx->drawCalls;
}

void Sprite::endDraw(RenderContext* ctx)
{
    Vantu::Graphic::setVertexFormat(0);
    Vantu::Graphic::setShaderProgram(m_programBefore);
    m_programBefore = nullptr;
    if (Vantu::GraphicContext* gc = RenderContext::getGraphicContext())
        gc->SetTexture(kSpriteFragmentStage, kSpriteTextureSlot, nullptr);
    if (ctx->graphic)
        ctx->graphic->popState();
}

// ---- Filters ----------------------------------------------------------------------------------

void filterResultDepth(float top, float bottom, double contentHeight, double scaleY, double pad, double resultHeight,
                       float& outTop, float& outBottom)
{
    const double c = scaleY != 0.0 ? contentHeight / scaleY : 0.0;
    // No height to spread the slope over: the edges keep their offsets.
    const double d = (c != 0.0 && std::isfinite(c)) ? (double(top) - double(bottom)) / c : 0.0;
    outTop = float(double(top) + pad * d);
    outBottom = float(double(bottom) - (resultHeight - pad - c) * d);
}

namespace {

// What the depth slope runs over, from the sprite's top edge to its bottom one, and how far the
// result tile's top lies above that edge.
struct SlopeSpan
{
    double height = 0.0;
    double scaleY = 1.0;
    double margin = 0.0;
};

SlopeSpan filterSlopeSpan(Sprite& sprite, const Filter& filter, const Tile& result)
{
    Bounds content;
    sprite.getLocalContentBounds(content);
    if (!content.isEmpty())
        return {content.height(), sprite.scaleY, double(filter.pad)};
    // Nothing of its own: what the sprite draws is its children, the box the filter captured in
    // the sprite's own space, which the result covers from its pivot on (the floor of that box's
    // top minus the margin). Without it the slope runs over the whole surface, whose size is
    // rounded up.
    const Bounds captured = filter.getCaptureBounds();
    if (captured.isEmpty() || !std::isfinite(captured.yMin) || !std::isfinite(captured.yMax))
        return {};
    return {captured.height(), 1.0, captured.yMin - result.dy};
}

} // namespace

bool Sprite::drawFilterResult(RenderContext* ctx)
{
    Tile* result = filter ? filter->getResult() : nullptr;
    if (!result)
        return false;
    double a = double(color.a) * ctx->getAlpha();
    if (filter->isLayer())
        a *= alpha;
    if (!ctx->graphic || !(a > 0.0))
        return false;
    const SlopeSpan span = filterSlopeSpan(*this, *filter, *result);
    syncMatrix();
    // Drawn as the sprite draws: its blend, depth switches, alpha kill and colour, with the depth
    // slope spread over the margin. The node's own matrix places it (manual ones included).
    DrawState state(*this);
    state.tile = result;
    filterResultDepth(zTop, zBottom, span.height, span.scaleY, span.margin, result->height, state.zOffsetTop,
                      state.zOffsetBottom);
    state.color = r::Color(color.r, color.g, color.b, float(a));
    state.parentMatrix = matrix;
    state.x = state.y = state.z = 0.0f;
    state.rotation = 0.0f;
    state.scaleX = state.scaleY = 1.0f;
    return ctx->drawStateTile(state);
}

} // namespace r2
