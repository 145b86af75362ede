/*
 * Draws a scene into an off-screen target and then puts that target in the window through the
 * post-effect stack. In pixel-perfect mode the content is drawn at camera scale 1 into a target
 * shrunk by that scale, and the window step enlarges it; input positions are divided by the same
 * scale to match. Camera moves are pairs of tweens on two values of the scene, run by a tweener
 * the scene holds as a member. Hooks and tween callbacks may end the scene, so a life guard is
 * tested after them before a member is touched again.
 */
#include "game/PixelScene.h"

#include "engine_cpp/1-graphics/Texture.h"
#include "engine_cpp/1-time/Profiler.h"
#include "r2/PostFxStack.h"
#include "r2/RenderBuffer.h"
#include "rd/Easing.h"

#include <imgui.h>

#include <cmath>

namespace {

constexpr uint8_t kClearColorAndDepth = 1 | 2;
// U+F1D0, the scene's icon in the inspector.
constexpr const char* kHeader = "\xef\x87\x90 Kr Scene";

// The hooks present when the walk starts; one added meanwhile waits for the next frame. False
// when a hook ended the scene (the hooks are its members: nothing more is read then).
bool runContextHooks(Vantu::HeldList<void(r2::RenderContext*)>& hooks, r2::RenderContext& ctx,
                     const r2::Node::LifeGuard& guard)
{
    // The guard belongs to render's stack frame, so it can still be asked once the scene is gone.
    // It is tested after each hook, and again after the walk.
    return hooks.walk([&](auto& hook) {
        hook(&ctx);
        return !guard.ended();
    }) && !guard.ended();
}

// Makes a scale fit to divide by: 0, infinity and NaN become 1, while other values, negative ones
// included, pass unchanged.
float finiteScale(float s)
{
    return (s == 0.0f || !std::isfinite(s)) ? 1.0f : s;
}

} // namespace

PixelScene::PixelScene(int32_t width, int32_t height)
    : r2::EarlyDepthScene(nullptr), buffer(std::make_unique<r2::RenderBuffer>(0, true)),
      postFx(std::make_unique<r2::PostFxStack>())
{
    // These two flags gate passes in renderContent: skipBasic drops the basic pass, and skipClip
    // drops both early-depth passes even when activateEarlyDepth is set.
    skipBasic = false;
    skipClip = false;
    doClear = true;
    clearColor = r::Color(0.0f, 0.0f, 0.0f, 1.0f);
    // Minus one asks for the screen's size on that axis; the axes are independent, so one may be
    // fixed and the other follow the screen.
    if (width == -1)
        width = getScreenWidth();
    if (height == -1)
        height = getScreenHeight();
    pixelWidth = width;
    pixelHeight = height;
    sceneWidth = float(width);
    sceneHeight = float(height);
    areDimensionsOverriden = true;
    // Needs postFx, which the initialiser list has already made.
    resetPostFx();
    // A member of the scene: the agent list takes it out, never frees it.
    tweener.embedded = true;
    agents.push(&tweener);
    // The cast matches %llu, which needs an unsigned long long whatever integer type uid has.
    name.setf("KrScene#%llu", static_cast<unsigned long long>(uid));
}

PixelScene::~PixelScene()
{
    // The tweener is a member, gone before the base destructor walks the agents: it leaves the
    // list first, and the other agents end while the scene is still whole.
    agents.remove(&tweener);
    agents.destroyAll();
}

// Resets three settings only; hue, glitch, vignette and the others keep what they last held.
void PixelScene::resetPostFx()
{
    postFx->bloomIntensity = 0.0f;
    postFx->distortionAmount = kDistortionAmount;
    setValue(PSV_ChromaSamples, kChromaSamples);
}

// ---- Values -------------------------------------------------------------------------------

double PixelScene::getValue(int32_t var)
{
    // This switch and the one in setValue list the same ids. An id added to just one of them would
    // be written in one place and read from another, since the default case goes to the base
    // scene.
    r2::PostFxStack& fx = *postFx;
    switch (var)
    {
    case PSV_ColorMatrixHue: return fx.colorMatrix.hue;
    case PSV_ColorMatrixSaturation: return fx.colorMatrix.sat;
    case PSV_ColorMatrixValue: return fx.colorMatrix.val;
    case PSV_DistortionAmount: return fx.distortionAmount;
    case PSV_DistortionScale: return fx.distortionScale;
    case PSV_DownloadTransition: return fx.downloadTransition;
    case PSV_BloomIntensity: return fx.bloomIntensity;
    case PSV_BloomThreshold: return fx.bloomThreshold;
    case PSV_BloomKnee: return fx.bloomKnee;
    case PSV_BloomPyramidSize: return fx.pyramidSize;
    case PSV_BloomColorR: return fx.bloomColor.r;
    case PSV_BloomColorG: return fx.bloomColor.g;
    case PSV_BloomColorB: return fx.bloomColor.b;
    case PSV_BloomColorA: return fx.bloomColor.a;
    case PSV_GlitchAmount: return fx.glitchAmount;
    case PSV_BigGlitchAmount: return fx.bigGlitchAmount;
    case PSV_GlitchVertical: return fx.glitchVertical;
    case PSV_GlitchResolutionDivider: return fx.glitchResolutionDivider;
    case PSV_VignetteIntensity: return fx.vignetteIntensity;
    case PSV_VignetteSmoothness: return fx.vignetteSmoothness;
    case PSV_VignetteRoundness: return fx.vignetteRoundness;
    case PSV_VignetteColorR: return fx.vignetteColor.r;
    case PSV_VignetteColorG: return fx.vignetteColor.g;
    case PSV_VignetteColorB: return fx.vignetteColor.b;
    case PSV_VignetteColorA: return fx.vignetteColor.a;
    case PSV_ChromaIntensity: return fx.chromaIntensity;
    case PSV_ChromaSamples: return fx.chromaSamples;
    default: return r2::EarlyDepthScene::getValue(var);
    }
}

void PixelScene::setValue(int32_t var, double value)
{
    r2::PostFxStack& fx = *postFx;
    // The effects store floats, so a value may read back slightly changed: 0.1 returns as about
    // 0.1000000015.
    const float v = static_cast<float>(value);
    switch (var)
    {
    // Hue, saturation and value are only inputs to the colour matrix. Each change recomputes it,
    // or the matrix would still reflect the old setting.
    case PSV_ColorMatrixHue:
        fx.colorMatrix.hue = v;
        fx.colorMatrix.computeMatrix();
        break;
    case PSV_ColorMatrixSaturation:
        fx.colorMatrix.sat = v;
        fx.colorMatrix.computeMatrix();
        break;
    case PSV_ColorMatrixValue:
        fx.colorMatrix.val = v;
        fx.colorMatrix.computeMatrix();
        break;
    case PSV_DistortionAmount: fx.distortionAmount = v; break;
    case PSV_DistortionScale: fx.distortionScale = v; break;
    case PSV_DownloadTransition: fx.downloadTransition = v; break;
    case PSV_BloomIntensity: fx.bloomIntensity = v; break;
    case PSV_BloomThreshold: fx.bloomThreshold = v; break;
    case PSV_BloomKnee: fx.bloomKnee = v; break;
    // Tests and converts the double, not v: as a float, 2147483647 rounds up to 2147483648, which
    // no longer fits an int32_t.
    case PSV_BloomPyramidSize:
        // Cut toward zero; a value no integer holds is refused rather than converted.
        if (std::isfinite(value) && value > -2147483648.0 && value < 2147483648.0)
            fx.pyramidSize = static_cast<int32_t>(value);
        break;
    case PSV_BloomColorR: fx.bloomColor.r = v; break;
    case PSV_BloomColorG: fx.bloomColor.g = v; break;
    case PSV_BloomColorB: fx.bloomColor.b = v; break;
    case PSV_BloomColorA: fx.bloomColor.a = v; break;
    case PSV_GlitchAmount: fx.glitchAmount = v; break;
    case PSV_BigGlitchAmount: fx.bigGlitchAmount = v; break;
    case PSV_GlitchVertical: fx.glitchVertical = v; break;
    case PSV_GlitchResolutionDivider: fx.glitchResolutionDivider = v; break;
    case PSV_VignetteIntensity: fx.vignetteIntensity = v; break;
    case PSV_VignetteSmoothness: fx.vignetteSmoothness = v; break;
    case PSV_VignetteRoundness: fx.vignetteRoundness = v; break;
    case PSV_VignetteColorR: fx.vignetteColor.r = v; break;
    case PSV_VignetteColorG: fx.vignetteColor.g = v; break;
    case PSV_VignetteColorB: fx.vignetteColor.b = v; break;
    case PSV_VignetteColorA: fx.vignetteColor.a = v; break;
    case PSV_ChromaIntensity: fx.chromaIntensity = v; break;
    case PSV_ChromaSamples: fx.chromaSamples = v; break;
    // The base scene gets the full double, not the narrowed v.
    default: r2::EarlyDepthScene::setValue(var, value); break;
    }
}

// ---- Size and events ----------------------------------------------------------------------

void PixelScene::onResize(const Vantu::Vector2& size)
{
    // A resize handler may end the scene.
    const LifeGuard guard(*this);
    r2::Node::onResize(size);
    if (guard.ended())
        return;
    // Fractions are dropped first and the scene size is taken from the whole numbers, so both
    // pairs agree: 801.7 gives 801 and 801.0.
    pixelWidth = static_cast<int32_t>(size.x);
    pixelHeight = static_cast<int32_t>(size.y);
    sceneWidth = float(pixelWidth);
    sceneHeight = float(pixelHeight);
}

bool PixelScene::transformEvent(rs::InputEvent& out, const rs::InputEvent& in)
{
    if (!pixelPerfect)
        return r2::EarlyDepthScene::transformEvent(out, in);
    // A zero scale cannot be divided by, so the event is copied out unchanged and false is
    // returned without asking the base scene.
    if (cameraScale.x == 0.0f || cameraScale.y == 0.0f)
    {
        out = in;
        return false;
    }
    // Takes the event from window pixels to target pixels, as the content was drawn at scale 1:
    // with a scale of 4, x = 200 becomes 50.
    rs::InputEvent divided = in;
    divided.x = in.x / cameraScale.x;
    divided.y = in.y / cameraScale.y;
    return r2::EarlyDepthScene::transformEvent(out, divided);
}

// The factor between target and window. It is 1 outside pixel-perfect mode, where the camera scale
// stays in effect while the content is drawn.
Vantu::Vector2 PixelScene::contentScale() const
{
    if (!pixelPerfect)
        return {1.0f, 1.0f};
    return {finiteScale(cameraScale.x), finiteScale(cameraScale.y)};
}

Vantu::Vector2i PixelScene::targetSize() const
{
    // A width of 1280 at scale 4 asks surfaceSize for 320. This reads the live camera scale, so
    // render must call it before setting that scale to 1.
    const Vantu::Vector2 s = contentScale();
    return Vantu::Vector2i(r2::RenderBuffer::surfaceSize(double(float(pixelWidth) / s.x)),
                           r2::RenderBuffer::surfaceSize(double(float(pixelHeight) / s.y)));
}

// ---- Camera moves -------------------------------------------------------------------------

bool PixelScene::isCameraMoving() const
{
    // moveCamera starts both axes together with one duration, so the first stands for the pair.
    // The const_cast only suits the tweener's parameter type.
    return tweener.has(const_cast<PixelScene*>(this), rs::VCustom0);
}

bool PixelScene::finishCameraMove()
{
    // Only the end callbacks run: the camera stays where it is for the next move. One may end
    // the scene, its tweener with it.
    const LifeGuard guard(*this);
    for (int32_t var : {int32_t(rs::VCustom0), int32_t(rs::VCustom1)})
    {
        // The guard is read right after each end, before the loop can use the tweener again. On
        // false the callers start no new move and return null.
        if (!tweener.end(this, var) || guard.ended())
            return false;
    }
    return true;
}

rd::Tween* PixelScene::moveCamera(Vantu::Vector2i point, double durationMs)
{
    // Uses the camera scale even outside pixel-perfect mode, unlike contentScale, because the
    // visible area shrinks with it either way.
    const Vantu::Vector2 s = {finiteScale(cameraScale.x), finiteScale(cameraScale.y)};
    // Finds the camera position that puts the point mid-screen: for x = 100, a screen 320 wide and
    // scale 2, it is 100 - 160 / 2 = 20.
    const double tx = point.x - getScreenWidth() * 0.5 / s.x;
    const double ty = point.y - getScreenHeight() * 0.5 / s.y;
    tweener.create(this, rs::VCustom0, tx, rd::TEase, durationMs, false);
    // Only the second axis's tween is returned, so whatever a caller attaches to the result
    // belongs to that one.
    return tweener.create(this, rs::VCustom1, ty, rd::TEase, durationMs, false);
}

rd::Tween* PixelScene::moveCameraTo(Vantu::Vector2i point, double durationMs)
{
    if (!finishCameraMove())
        return nullptr;
    return moveCamera(point, durationMs);
}

rd::Tween* PixelScene::moveCameraAtSpeed(Vantu::Vector2i point, double speed)
{
    // Measured before the running move ends: its end callback may move the camera.
    const Vantu::Vector2 s = {finiteScale(cameraScale.x), finiteScale(cameraScale.y)};
    const double tx = point.x - getScreenWidth() * 0.5 / s.x;
    const double ty = point.y - getScreenHeight() * 0.5 / s.y;
    // Straight-line distance, so a diagonal move keeps the asked speed: offsets of 3 and 4 give 5,
    // which at speed 100 lasts 50 ms.
    const double distance = std::hypot(tx - cameraPos.x, ty - cameraPos.y);
    if (!finishCameraMove())
        return nullptr;
    // The target is worked out again here, after the callbacks, while the duration keeps the
    // distance measured before them.
    return moveCamera(point, distance / speed * 1000.0);
}

// ---- Render -------------------------------------------------------------------------------

void PixelScene::render(Vantu::Graphic* graphic)
{
    if (plainRender)
    {
        r2::EarlyDepthScene::render(graphic);
        return;
    }
    if (!visible)
        return;
    // A hook may end the scene: the render stops there.
    const LifeGuard guard(*this);
    if (!runPreRenderHooks(graphic))
        return;
    Vantu::Profiling::Scope scope("Render KrScene", 0);
    r2::RenderContext ctx(graphic);
    ctx.earlyDepth = activateEarlyDepth;

    // Must be read before the camera scale is set to 1 below; renderToWindow needs the real
    // factor.
    const Vantu::Vector2 scale = contentScale();
    buffer->format = uint8_t(hdr ? Vantu::TextureFormat::RGBA16F : Vantu::TextureFormat::RGBA8);
    const Vantu::Vector2i size = targetSize();
    buffer->ensureSurface(size.x, size.y);
    // Without a surface the frame is dropped here, while the camera scale is still untouched and
    // needs no restoring.
    if (!buffer->getFramebuffer() || !buffer->getTexture())
        return;

    const Vantu::Vector3 savedScale = cameraScale;
    if (pixelPerfect)
        setCameraScale(1.0f, 1.0f);
    // The camera is fitted to the texture's actual size, not the requested one. False means a hook
    // ended the scene, so the saved scale is not written back into it.
    if (!renderContent(ctx, Vantu::Vector2i(buffer->getTexture()->getWidth(), buffer->getTexture()->getHeight()),
                       guard))
        return;
    if (renderToBackBuffer)
        renderToWindow(ctx, scale);
    if (pixelPerfect)
        setCameraScale(savedScale.x, savedScale.y);
}

bool PixelScene::renderContent(r2::RenderContext& ctx, const Vantu::Vector2i& size, const LifeGuard& guard)
{
    Vantu::Profiling::Scope scope("Rendering content", 0);
    setupCamera(&ctx, size.x, size.y);
    ctx.push();
    ctx.pushFramebuffer(buffer->getFramebuffer());
    // These hooks run with the target bound but before the clear, so with doClear on, what they
    // draw there is wiped; postClearHooks draw beneath the passes instead.
    if (!runContextHooks(contextHooks, ctx, guard))
        return endHooked(ctx);
    if (doClear)
        ctx.clear(kClearColorAndDepth, Vantu::Color(clearColor.r, clearColor.g, clearColor.b, clearColor.a),
                  ctx.depthFar, 0);
    if (!runContextHooks(postClearHooks, ctx, guard))
        return endHooked(ctx);

    // The camera is set up again for each pass, so none depends on matrices the previous draw left
    // in the context.
    auto pass = [&](const char* label, int32_t kind) {
        Vantu::Profiling::Scope passScope(label, 0);
        ctx.pass = kind;
        setupCamera(&ctx, size.x, size.y);
        draw(&ctx);
    };
    if (activateEarlyDepth && !skipClip)
    {
        pass("EarlyDepth pass", r2::Pass_EarlyDepth);
        pass("DepthEqWrite pass", r2::Pass_DepthEqWrite);
    }
    if (!skipBasic)
        pass("Basic pass", r2::Pass_Basic);
    pass("Extra pass", r2::Pass_Extra);

    // The target is still bound, so these hooks draw over the finished content and before the post
    // effects.
    if (!runContextHooks(postRenderHooks, ctx, guard))
        return endHooked(ctx);
    ctx.popFramebuffer();
    ctx.pop();
    return true;
}

void PixelScene::renderToWindow(r2::RenderContext& ctx, const Vantu::Vector2& scale)
{
    Vantu::Profiling::Scope scope("Render to back buffer", 0);
    ctx.push();
    syncMatrix();
    const Vantu::Matrix44 identity;
    // The camera was already applied when the content was drawn; identity matrices keep it from
    // being applied twice.
    ctx.setViewMatrix(identity);
    ctx.setModelMatrix(identity);
    // Dividing the screen by the scale does the enlarging: 1280 / 4 spans 320 units, so each
    // target pixel covers 4 window pixels.
    projection = Vantu::Matrix44::ortho(0.0f, float(getScreenWidth()) / scale.x, float(getScreenHeight()) / scale.y,
                                        0.0f, ctx.depthNear, ctx.depthFar);
    ctx.setProjectionMatrix(projection);
    // Outside pixel-perfect mode scale.x is 1, so highResBloom then changes nothing.
    postFx->bloomScale = highResBloom ? scale.x : 1.0f;
    postFx->render(&ctx, matrix, buffer->getCurrentTile());
    ctx.pop();
}

bool PixelScene::endHooked(r2::RenderContext& ctx)
{
    // Only the context: the scene ended in a hook.
    ctx.popFramebuffer();
    ctx.pop();
    return false;
}

// ---- Inspector ----------------------------------------------------------------------------

void PixelScene::im()
{
    r2::EarlyDepthScene::im();
    if (ImGui::CollapsingHeader(kHeader))
    {
        ImGui::Indent();
        // The boxes edit the members directly, and the next render picks them up when it chooses
        // the target's size, format and passes.
        ImGui::Checkbox("Pixel Perfect", &pixelPerfect);
        ImGui::Checkbox("High Res Bloom", &highResBloom);
        ImGui::Checkbox("HDR", &hdr);
        ImGui::Checkbox("Activate Early-Depth", &activateEarlyDepth);
        if (ImGui::TreeNode("Debug framebuffer"))
        {
            buffer->im();
            ImGui::TreePop();
        }
        ImGui::Separator();
        ImGui::Text("Render stats:");
        ImGui::Indent();
        contexts[0].im();
        if (activateEarlyDepth)
        {
            ImGui::Separator();
            contexts[1].im();
            ImGui::Separator();
            contexts[2].im();
        }
        ImGui::Unindent();
        ImGui::Unindent();
    }
    // Outside the header, so the effect settings show even when it is collapsed.
    postFx->im();
}
