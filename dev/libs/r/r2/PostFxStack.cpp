/*
 * Draws a texture with optional distortion, chromatic aberration, glitch, bloom, vignette and
 * color matrix effects, all folded into one uber shader pass. Both drawing routes get their shader
 * flags and uniforms from effectFlags: render draws a quad itself, while make hands captureTexture
 * a hook that sets them on a sprite. When bloom is wanted, computePyramid runs first, with its own
 * passes over pooled surfaces, and returns a page that the route must release after its draw. The
 * settings are plain members, edited in place by the ImGui panel at the end and read afresh at
 * each draw.
 */
#include "r2/PostFxStack.h"

#include "engine_cpp/1-graphics/FrameBuffer.h"
#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/ShaderParam.h"
#include "engine_cpp/1-graphics/ShaderProgram.h"
#include "r2/Bitmap.h"
#include "r2/GpuObjects.h"
#include "r2/Lib.h"
#include "r2/RenderContext.h"
#include "r2/Scene.h"
#include "r2/Sprite.h"
#include "r2/SurfacePool.h"
#include "rs/Trace.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace r2 {
namespace {

constexpr const char* kPyramidShader = "BloomPyramid";
// The order has to match the indices kPyramidThreshold, kPyramidDownsample and kPyramidUpsample,
// because the constructor builds program i with define i.
constexpr const char* kPyramidDefines[PostFxStack::kPyramidProgramCount] = {"PYRAMID_THRESHOLD", "PYRAMID_DOWNSAMPLE",
                                                                            "PYRAMID_UPSAMPLE"};
static_assert(sizeof(kPyramidDefines) / sizeof(kPyramidDefines[0]) == PostFxStack::kPyramidProgramCount);

constexpr float kPostFxDegreesToRadians = 0.017453292f;
// The knee's divisor never reaches 0 (Threshold or Knee at 0 would make it infinite).
constexpr float kMinKnee = 1e-5f;

// Two wrap bits per axis (u, v, w): 1 mirrored repeat, 2 clamp to the edge.
constexpr uint32_t kWrapShiftU = 2;
constexpr uint32_t kWrapShiftV = 4;
constexpr uint32_t kWrapShiftW = 6;
constexpr uint32_t kWrapMirrored = 1;
constexpr uint32_t kWrapClamp = 2;
// Puts the same two-bit mode on all three axes: clamp (2) gives 8 + 32 + 128 = 168, mirrored (1)
// gives 4 + 16 + 64 = 84.
constexpr uint32_t wrapAll(uint32_t mode)
{
    return (mode << kWrapShiftU) | (mode << kWrapShiftV) | (mode << kWrapShiftW);
}
// Mode 3 sets both bits of each axis, so this checks that no wrap bit falls outside the texture's
// wrap mask.
static_assert((wrapAll(3) & ~Vantu::kTextureWrapMask) == 0);

constexpr uint8_t kFragmentStage = 1;
constexpr uint8_t kSourceSlot = 0;
constexpr uint8_t kBloomSlot = 1;
constexpr uint32_t kQuadVertexFormat = Vantu::kVertexFormatPosition | Vantu::kVertexFormatTexcoord0;
constexpr uint8_t kRgba8 = uint8_t(Vantu::TextureFormat::RGBA8);

// Drag fields of the panel.
constexpr float kColorEditWidth = 184.0f;
constexpr float kPercent = 100.0f;

void clampToEdge(Vantu::Texture* texture)
{
    if (texture)
        texture->setWrapFlags(wrapAll(kWrapClamp));
}

void setFlag(Sprite* sprite, uint32_t bits, bool on)
{
    if (on)
        sprite->shaderFlags |= bits;
    else
        sprite->shaderFlags &= ~bits;
}

bool dragFloat(const char* label, float* v, float speed, float min, float max, const char* format = "%.3f")
{
    return ImGui::DragFloat(label, v, speed, min, max, format);
}

} // namespace

// A program that fails to load leaves a null entry. Construction still succeeds, and
// computePyramid later refuses to run with an incomplete set.
PostFxStack::PostFxStack()
{
    for (int i = 0; i < kPyramidProgramCount; ++i)
        pyramidPrograms[i] = loadShader(kPyramidShader, {kPyramidDefines[i]});
}

PostFxStack::~PostFxStack()
{
    releaseLevels();
    for (Vantu::ShaderProgram*& program : pyramidPrograms)
    {
        if (program)
            Vantu::ShaderProgram::release(program);
        program = nullptr;
    }
    if (pyramidScene)
        pyramidScene->destroy();
    pyramidScene = nullptr;
}

// ---- Settings ---------------------------------------------------------------------------------

void PostFxStack::resetDefaults()
{
    // Each effect starts switched off, but chroma, bloom and vignette keep nonzero intensities, so
    // switching them on shows at once; glitch stays without effect until its amount is raised. For
    // the color matrix only the switch is reset, not the matrix.
    distortionOn = false;
    distortionValues = {0.0f, 0.0f};
    distortionScale = 1.0f;
    distortionAmount = 0.0f;
    downloadTransition = 1.0f;
    glitchOn = false;
    glitchAmount = 0.0f;
    bigGlitchAmount = 0.0f;
    glitchVertical = 0.0f;
    glitchResolutionDivider = 4.0f;
    chromaOn = false;
    chromaIntensity = 0.05f;
    chromaSamples = 5.0f;
    bloomOn = false;
    bloomThreshold = 0.5f;
    bloomKnee = 0.5f;
    bloomIntensity = 1.0f;
    pyramidSize = 5;
    bloomScale = 1.0f;
    bloomColor = r::Color(1.0f, 1.0f, 1.0f, 1.0f);
    vignetteOn = false;
    vignetteIntensity = 1.0f;
    vignetteSmoothness = 1.0f;
    vignetteRoundness = 1.0f;
    vignettePad = 0.0f;
    vignetteColor = r::Color(0.0f, 0.0f, 0.0f, 1.0f);
    colorMatrixOn = false;
}

// Refreshes the cached pair from distortionAmount, in degrees. For -60 the angle a is -1.047,
// giving 1 / a = -0.955 and 2 * tan(a / 2) = -1.155. Only the upper end is capped here.
const std::array<float, 2>& PostFxStack::computeDistortion()
{
    const float a = std::min(distortionAmount, kMaxDistortionDegrees) * kPostFxDegreesToRadians;
    // Zero belongs to the first branch, which keeps the reciprocal from dividing by zero.
    distortionValues[0] = distortionAmount >= 0.0f ? a : 1.0f / a;
    distortionValues[1] = 2.0f * std::tan(a / 2.0f);
    return distortionValues;
}

// Packs the soft threshold curve for the uThreshold uniform. With Threshold 0.5 and Knee 0.5, tk
// is 0.25 and the result is {0.5, 0.25, 0.5, 1.0}; with Knee 0 the last value becomes 0.25 /
// 0.00001 = 25000 instead of infinity.
std::array<float, 4> PostFxStack::thresholdParams() const
{
    const float t = bloomThreshold;
    const float tk = t * bloomKnee;
    const float divisor = std::max(std::fabs(tk), kMinKnee);
    return {t, t - tk, 2.0f * tk, 0.25f / divisor};
}

// pyramidSize is a raw setting and may lie outside the range, so the level count is taken from
// here and not from the member.
int32_t PostFxStack::pyramidLevelCount() const
{
    return std::clamp(pyramidSize, kMinPyramidSize, kMaxPyramidSize);
}

bool PostFxStack::hasPyramidPrograms() const
{
    return std::all_of(pyramidPrograms.begin(), pyramidPrograms.end(), [](const Vantu::ShaderProgram* p) { return p; });
}

// Returns the shader flags of the effects that would change the picture and writes their uniforms
// to out. An effect that is on with a zero amount is left out, which spares its shader cost.
// Nothing is removed from out: values of an inactive effect may remain there, but its flag is
// missing from the result.
uint32_t PostFxStack::effectFlags(bool forRender, Vantu::Texture* bloomTexture, rd::Vars& out)
{
    uint32_t flags = 0;
    // The download transition counts only for render. With distortion on, amount 0 and transition
    // 1, render still sets the flag while a capture through make does not.
    const bool distortion = distortionOn && (distortionAmount != 0.0f || (forRender && downloadTransition != 0.0f));
    if (distortion)
    {
        flags |= kShaderDistortion;
        computeDistortion();
        const float values[4] = {distortionValues[0], distortionValues[1], distortionScale, distortionAmount};
        out.setFloatArray("uDistortionAmount", values, 4);
        if (forRender)
            out.setFloat("uDownloadTransitionAmount", downloadTransition);
    }
    if (chromaOn && chromaIntensity != 0.0f)
    {
        flags |= kShaderChromaticAberration;
        const float values[2] = {chromaIntensity, chromaSamples};
        out.setFloatArray("uChromaticAberrationAmount", values, 2);
    }
    if (glitchOn && glitchAmount != 0.0f)
    {
        flags |= kShaderGlitch;
        const float values[4] = {glitchAmount, bigGlitchAmount, glitchVertical, glitchResolutionDivider};
        out.setFloatArray("uGlitchParams", values, 4);
    }
    // Without a bloom texture the define would add whatever slot 1 holds.
    if (bloomWanted() && bloomTexture)
    {
        flags |= kShaderBloomPyramid;
        out.setFloat("uBloomIntensity", bloomIntensity);
        const float color[3] = {bloomColor.r, bloomColor.g, bloomColor.b};
        out.setFloatArray("uBloomColor", color, 3);
    }
    if (vignetteOn && vignetteIntensity != 0.0f)
    {
        // The vignette brings a second flag with it, so applyUniforms has to clear both when the
        // vignette goes off.
        flags |= kShaderVignette | kShaderRenderRes;
        const float amount[3] = {vignetteIntensity, vignetteSmoothness, vignetteRoundness};
        out.setFloatArray("uVignetteAmount", amount, 3);
        const float color[3] = {vignetteColor.r, vignetteColor.g, vignetteColor.b};
        out.setFloatArray("uVignetteColor", color, 3);
    }
    if (colorMatrixOn)
    {
        flags |= kShaderColorMatrix;
        out.setFloatArray(kColorMatrixUniform, colorMatrix.matrix.data(), kColorMatrixFloats);
    }
    return flags;
}

// ---- Drawing ----------------------------------------------------------------------------------

void PostFxStack::render(RenderContext* ctx, const Vantu::Matrix44& matrix, Tile* tile)
{
    if (!ctx || !tile || !tile->texture)
        return;
    Vantu::Texture* texture = tile->texture;
    clampToEdge(texture);
    // The pyramid draws into other targets, so it is finished before any state for the final quad
    // is set.
    SingleFbPage* page = bloomWanted() ? computePyramid(texture) : nullptr;
    Vantu::Texture* bloomTexture = getPageTexture(page);
    Vantu::Graphic* g = ctx->graphic;
    Vantu::GraphicContext* gc = RenderContext::getGraphicContext();
    if (!g || !gc)
    {
        // The bloom page may already have been taken, so this exit has to give it back as well.
        SurfacePool::getSingleton()->releaseSingle(page);
        return;
    }
    // Remembered here and put back after the draw, so the caller's next draw does not run with the
    // uber program.
    Vantu::ShaderProgram* programBefore = Vantu::Graphic::getShaderProgram();
    ctx->push();
    Vantu::Graphic::setDepthState(GpuObjects::depthNone);
    g->setBlendMode(Vantu::TT_ALPHA);
    g->applyBlendMode();
    Vantu::Graphic::setVertexFormat(kQuadVertexFormat);
    gc->SetTexture(kFragmentStage, kSourceSlot, texture);
    gc->SetTexture(kFragmentStage, kBloomSlot, bloomTexture);

    uint32_t flags = kShaderTexture;
    if (texture->getFlags() & Vantu::kTexturePremultiplied)
        flags |= kShaderPremulAlpha;
    flags |= effectFlags(true, bloomTexture, uniforms);
    // Without a program the quad is skipped, but the state restoring and the page release below
    // still run.
    if (Vantu::ShaderProgram* program = getShader(SF_UBER, int(flags)))
    {
        ctx->applyUniforms(program, &uniforms);
        Vantu::Graphic::setShaderProgram(program);
        ctx->setModelMatrix(matrix);
        ctx->setViewMatrix(ctx->view);
        ctx->setProjectionMatrix(ctx->projection);
        const float x0 = float(tile->dx), y0 = float(tile->dy);
        const float x1 = float(tile->dx + tile->width), y1 = float(tile->dy + tile->height);
        const float u1 = float(tile->u1), v1 = float(tile->v1), u2 = float(tile->u2), v2 = float(tile->v2);
        // Each vertex is three position floats and two texture coordinates, in the layout of
        // kQuadVertexFormat. The order left-top, right-top, left-bottom, right-bottom lets four
        // vertices form two strip triangles. A tile at dx 10, dy 20 of size 100 by 50 spans x 10
        // to 110 and y 20 to 70.
        const float quad[] = {
            x0, y0, 0.0f, u1, v1, //
            x1, y0, 0.0f, u2, v1, //
            x0, y1, 0.0f, u1, v2, //
            x1, y1, 0.0f, u2, v2,
        };
        constexpr uint32_t kStripTriangles = 2;
        g->drawPrimitives(uint8_t(Vantu::PrimitiveType::TriangleStrip), kStripTriangles, quad);
        ++ctx->drawCalls;
    }

    // Both slots are emptied before the page returns to the pool, where a later taker may render
    // into it while it would still be bound as a source.
    Vantu::Graphic::setVertexFormat(0);
    gc->SetTexture(kFragmentStage, kSourceSlot, nullptr);
    gc->SetTexture(kFragmentStage, kBloomSlot, nullptr);
    Vantu::Graphic::setShaderProgram(programBefore);
    ctx->pop();
    SurfacePool::getSingleton()->releaseSingle(page);
}

// The sprite counterpart of the uniform setup in render, run from the hook that make installs.
// Values go to the sprite's own shaderValues, and the download transition is left out.
void PostFxStack::applyUniforms(Sprite* sprite, Vantu::Texture* bloomTexture)
{
    if (!sprite)
        return;
    sprite->useUber();
    const uint32_t on = effectFlags(false, bloomTexture, sprite->shaderValues);
    const uint32_t all = kShaderDistortion | kShaderChromaticAberration | kShaderGlitch | kShaderBloomPyramid |
                         kShaderVignette | kShaderRenderRes | kShaderColorMatrix;
    // Clearing comes with setting, so a sprite set up before loses effects that have since gone
    // off. With chroma alone active, the other six flags are cleared. Flags outside this set are
    // untouched.
    setFlag(sprite, all & ~on, false);
    setFlag(sprite, on, true);
    // Without bloom the sprite keeps whatever second texture it already had.
    if (on & kShaderBloomPyramid)
        sprite->secondTexture = bloomTexture;
}

// Captures the texture with the current effects into a tile; null when there is no texture.
Tile* PostFxStack::make(Vantu::Texture* texture)
{
    if (!texture)
        return nullptr;
    SingleFbPage* page = bloomWanted() ? computePyramid(texture) : nullptr;
    Vantu::Texture* bloomTexture = getPageTexture(page);
    // Hooks of an earlier call carry that call's bloom texture, so they are dropped before the new
    // one is added.
    hooks.clear();
    hooks.push_back([this, bloomTexture](Sprite* sprite) { applyUniforms(sprite, bloomTexture); });
    // Samples outside the texture mirror its content here, where render clamps them to the edge.
    // The flags stay on the caller's texture afterwards.
    texture->setWrapFlags(wrapAll(kWrapMirrored));
    Tile* result = captureTexture(texture, hooks, 0);
    // The hook's sprite samples this page during the capture, so it can be released only now.
    SurfacePool::getSingleton()->releaseSingle(page);
    return result;
}

// ---- Bloom pyramid ----------------------------------------------------------------------------

void PostFxStack::releaseLevels()
{
    // computePyramid calls this before it builds, after it finishes and when a surface can't be
    // had, so no level stays held between calls. After a failed take, the entries from that level
    // on are still null when they pass through here.
    SurfacePool* pool = SurfacePool::getSingleton();
    for (SingleFbPage*& level : pyramidLevels)
    {
        pool->releaseSingle(level);
        level = nullptr;
    }
    pyramidLevels.clear();
}

// Returns a pooled page with the blurred bright parts, which the caller must release, or null when
// the programs or a surface are missing. Callers then draw without bloom.
SingleFbPage* PostFxStack::computePyramid(Vantu::Texture* texture)
{
    if (!texture)
        return nullptr;
    if (!hasPyramidPrograms())
    {
        // Reported once per stack, as this may be reached on each drawn frame.
        if (!m_missingProgramsReported)
            traceError("PostFxStack: the bloom pyramid programs did not build; bloom is off");
        m_missingProgramsReported = true;
        return nullptr;
    }
    SurfacePool* pool = SurfacePool::getSingleton();
    // A NaN or infinite scale would spoil the size computation, so it counts as 1.
    const double scale = std::isfinite(bloomScale) ? double(bloomScale) : 1.0;
    int32_t w = surfaceSize(std::trunc(double(texture->getWidth()) * scale));
    int32_t h = surfaceSize(std::trunc(double(texture->getHeight()) * scale));
    releaseLevels();
    const int32_t levels = pyramidLevelCount();
    // Filled with nulls first, so a release after a failed take finds only taken pages and nulls.
    pyramidLevels.assign(size_t(levels), nullptr);
    for (int32_t i = 0; i < levels; ++i)
    {
        // Halved before the first take, so even level 0 is half the scaled source. From 1920 by
        // 1080, five levels are 960x540, 480x270, 240x135, 120x67 and 60x33. The floor of 1 keeps
        // small sources from reaching an empty surface.
        w = std::max(w / 2, 1);
        h = std::max(h / 2, 1);
        pyramidLevels[size_t(i)] = pool->takeSingle(w, h, TF_LINEAR, false, kRgba8);
        if (!pyramidLevels[size_t(i)])
        {
            releaseLevels();
            return nullptr;
        }
        clampToEdge(pyramidLevels[size_t(i)]->getTexture());
    }
    // Made on first use and kept for later pyramids; the destructor destroys it.
    if (!pyramidScene)
    {
        pyramidScene = new Scene();
        pyramidScene->stopListening();
    }
    // Passes replace what they draw: each level holds exactly what its pass computed.
    Bitmap* pass = Bitmap::fromTexture(texture);
    pass->blendOpaque();
    SingleFbPage* result = runPyramid(pass, texture);
    pass->destroy();
    // The result is a separate page and not one of the levels, so it survives this release.
    releaseLevels();
    return result;
}

// Draws source over the whole of target with the given program. One bitmap serves all passes, so
// whatever differs between passes has to be set anew here.
void PostFxStack::drawPass(Bitmap* pass, Vantu::ShaderProgram* program, Vantu::Texture* source, Vantu::Texture* second,
                           SingleFbPage* target)
{
    Tile* tile = pass->tile;
    // Drops the flip mark left by the previous pass before the new source is set.
    tile->clearVFlipped();
    tile->setScaledTexture(source);
    // Each level keeps the source's row order, render target or not, so that every level and the
    // result are sampled with the source tile's own texture coordinates.
    if (!tile->isVFlipped())
        tile->markVFlipped();
    // Null for the threshold and downsample passes; the upsample pass puts the larger level here.
    pass->secondTexture = second;
    pass->customProgram = program;
    pass->texFiltering = TF_LINEAR;
    pass->setPos(0, 0);
    pass->setSize(float(target->width), float(target->height));
    // Has to follow the position and size, so that the matrix used by the draw covers this target
    // and not the previous one.
    pass->syncMatrix();
    pass->drawTo(target->getTexture(), target->framebuffer, pyramidScene);
}

SingleFbPage* PostFxStack::runPyramid(Bitmap* pass, Vantu::Texture* texture)
{
    // Going down, each pass reads the level written just before it; the first reads the source
    // texture and alone applies the threshold.
    Vantu::Texture* current = texture;
    for (size_t i = 0; i < pyramidLevels.size(); ++i)
    {
        Vantu::ShaderProgram* program = pyramidPrograms[i == 0 ? kPyramidThreshold : kPyramidDownsample];
        if (i == 0)
        {
            if (Vantu::ShaderParam* p = program->getParam("uThreshold"))
            {
                const std::array<float, 4> t = thresholdParams();
                p->setFloats(t.data(), 1);
            }
        }
        drawPass(pass, program, current, nullptr, pyramidLevels[i]);
        current = pyramidLevels[i]->getTexture();
    }

    SurfacePool* pool = SurfacePool::getSingleton();
    SingleFbPage* result = nullptr;
    // Going up, the running result is combined with the next larger level. With five levels k runs
    // from 4 to 1: level 4 and level 3 give a page of level 3's size, and so on until the result
    // has the size of level 0. A single level gives no pass and a null result. The list must not
    // be empty, since size() - 1 is unsigned and would wrap.
    for (size_t k = pyramidLevels.size() - 1; k >= 1; --k)
    {
        SingleFbPage* base = pyramidLevels[k - 1];
        // Given back before the draw reads it: its content stays intact for this frame.
        pool->releaseSingle(result);
        result = pool->takeSingle(base->width, base->height, TF_LINEAR, false, kRgba8);
        // The previous result was already given back, so leaving here holds no page;
        // computePyramid releases the levels.
        if (!result)
            break;
        clampToEdge(result->getTexture());
        drawPass(pass, pyramidPrograms[kPyramidUpsample], current, base->getTexture(), result);
        current = result->getTexture();
    }
    return result;
}

// ---- Panel ------------------------------------------------------------------------------------

void PostFxStack::effectPanel(const char* icon, const char* name, bool& on, void (PostFxStack::*fields)())
{
    // Draws one effect's row: a tree node, an on/off button beside it and, while on, the fields
    // drawn by the given member function.
    const std::string label = std::string(icon) + " " + name;
    ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_DefaultOpen;
    // An effect that is off has nothing to unfold. ImGui reports a leaf as open, so TreePop is
    // still reached for it.
    if (!on)
        flags |= ImGuiTreeNodeFlags_Leaf | ImGuiTreeNodeFlags_Bullet;
    const bool open = ImGui::TreeNodeEx(label.c_str(), flags);
    ImGui::SameLine();
    // The buttons share the same two icon labels, and a closed tree node pushes no ID of its own,
    // so the name keeps their IDs apart.
    ImGui::PushID(name);
    // U+E876 (done) while on, U+E5CD (close) while off.
    if (ImGui::SmallButton(on ? "\xee\xa1\xb6" : "\xee\x97\x8d"))
        on = !on;
    ImGui::PopID();
    if (!open)
        return;
    // Tested after the button, so a click shows or hides the fields in the same frame.
    if (on)
    {
        ImGui::Indent();
        (this->*fields)();
        ImGui::Unindent();
    }
    ImGui::TreePop();
}

void PostFxStack::distortionFields()
{
    dragFloat("Amount", &distortionAmount, 0.5f, -100.0f, 100.0f);
    dragFloat("Scale", &distortionScale, 0.01f, 0.01f, 5.0f);
    dragFloat("Download Transition", &downloadTransition, 0.01f, 0.0f, 1.0f);
}

void PostFxStack::chromaFields()
{
    dragFloat("Intensity", &chromaIntensity, 0.001f, 0.0f, 0.15f);
    dragFloat("Samples", &chromaSamples, 0.1f, 3.0f, 20.0f, "%.0f");
}

void PostFxStack::glitchFields()
{
    // ImGui takes equal limits as no limit, so this amount, the resolution divider and the bloom
    // scale can be dragged freely.
    dragFloat("Amount", &glitchAmount, 0.1f, 0.0f, 0.0f);
    // Edited as a percentage and stored as a fraction: 0.05 shows as 5.0%, and the limit of 25
    // stores 0.25. Writing back only on a change keeps the conversion from altering an untouched
    // value.
    float big = bigGlitchAmount * kPercent;
    if (dragFloat("Big glitch amount", &big, 0.1f, 0.0f, 25.0f, "%0.1f%%"))
        bigGlitchAmount = big / kPercent;
    // Kept as a float because it travels as the third component of uGlitchParams; the checkbox
    // maps it to 0 or 1.
    bool vertical = glitchVertical != 0.0f;
    if (ImGui::Checkbox("Vertical", &vertical))
        glitchVertical = vertical ? 1.0f : 0.0f;
    dragFloat("Resolution divider", &glitchResolutionDivider, 0.1f, 0.0f, 0.0f);
}

void PostFxStack::bloomFields()
{
    dragFloat("Intensity", &bloomIntensity, 0.01f, 0.0f, 10.0f);
    dragFloat("Threshold", &bloomThreshold, 0.01f, 0.0f, 1.0f);
    dragFloat("Knee", &bloomKnee, 0.01f, 0.0f, 1.0f);
    // The limits hold for dragging, but a value typed with Ctrl+click can pass them;
    // pyramidLevelCount clamps it before use.
    ImGui::DragInt("Pyramid Size", &pyramidSize, 0.1f, 2, 8, "%d");
    dragFloat("Bloom Scale", &bloomScale, 0.1f, 0.0f, 0.0f);
    ImGui::SetNextItemWidth(kColorEditWidth);
    // ColorEdit4 edits four floats starting at r, so the color's components must lie next to each
    // other in memory. The alpha set here does not reach the shader: effectFlags sends only r, g
    // and b.
    ImGui::ColorEdit4("Color", &bloomColor.r);
}

void PostFxStack::vignetteFields()
{
    dragFloat("Intensity", &vignetteIntensity, 0.01f, 0.0f, 3.0f);
    dragFloat("Smoothness", &vignetteSmoothness, 0.01f, 0.0f, 5.0f);
    dragFloat("Roundness", &vignetteRoundness, 0.01f, 1.0f, 6.0f);
    ImGui::SetNextItemWidth(kColorEditWidth);
    ImGui::ColorEdit4("Color", &vignetteColor.r);
}

void PostFxStack::colorMatrixFields()
{
    // The control recomputes the matrix itself when a setting changes.
    colorMatrix.im();
}

void PostFxStack::im()
{
    // U+E43A, then one icon per effect.
    if (!ImGui::CollapsingHeader("\xee\x90\xba PostFX stack"))
        return;
    // Each row ties an effect's switch to the method that draws its fields. The names also serve
    // as ImGui IDs, so they must stay distinct.
    effectPanel("\xee\x90\x8d", "Distortion", distortionOn, &PostFxStack::distortionFields);
    effectPanel("\xee\x8f\x9c", "Chromatic Aberration", chromaOn, &PostFxStack::chromaFields);
    effectPanel("\xee\xa3\x81", "Glitch", glitchOn, &PostFxStack::glitchFields);
    effectPanel("\xee\x8f\xa4", "Bloom", bloomOn, &PostFxStack::bloomFields);
    effectPanel("\xee\x90\xb5", "Vignette", vignetteOn, &PostFxStack::vignetteFields);
    effectPanel("\xee\x8e\xb8", "Color Matrix", colorMatrixOn, &PostFxStack::colorMatrixFields);
}

} // namespace r2
