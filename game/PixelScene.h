#pragma once
// The scene of the whole game. Its tree is drawn into a low-resolution target, one target pixel
// per game pixel, and that target is drawn over the window through the post-effect stack (bloom,
// vignette, chromatic aberration, glitch, distortion, colour matrix), scaled up by the camera
// scale. The post-effect parameters are tweenable values 262 to 288, so the game fades its look
// in with tweens; its own tweener runs in the scene's agent list.
//
// A camera scale of 0 (a window lower than the game) is never divided by: the target then has
// the window's size and events are not mapped. A resize handler, a render hook or a camera
// move's end callback may end the scene: each stops there and touches nothing more of it.

#include "r2/EarlyDepthScene.h"
#include "r2/RenderContext.h"
#include "rd/Tweener.h"

#include <cstdint>
#include <memory>

namespace r2 {
class PostFxStack;
class RenderBuffer;
} // namespace r2

// The scene's own tweenable values; the others are the scene's and the node's.
enum PixelSceneValue : int32_t
{
    PSV_First = 262,
    PSV_ColorMatrixHue = PSV_First,
    PSV_ColorMatrixSaturation,
    PSV_ColorMatrixValue,
    PSV_DistortionAmount,
    PSV_DistortionScale,
    PSV_DownloadTransition,
    PSV_BloomIntensity,
    PSV_BloomThreshold,
    PSV_BloomKnee,
    PSV_BloomPyramidSize,
    PSV_BloomColorR,
    PSV_BloomColorG,
    PSV_BloomColorB,
    PSV_BloomColorA,
    PSV_GlitchAmount,
    PSV_BigGlitchAmount,
    PSV_GlitchVertical,
    PSV_GlitchResolutionDivider,
    PSV_VignetteIntensity,
    PSV_VignetteSmoothness,
    PSV_VignetteRoundness,
    PSV_VignetteColorR,
    PSV_VignetteColorG,
    PSV_VignetteColorB,
    PSV_VignetteColorA,
    PSV_ChromaIntensity,
    PSV_ChromaSamples,
    PSV_Last = PSV_ChromaSamples,
};
static_assert(PSV_Last == 288, "the scene's values run from 262 to 288");

class PixelScene : public r2::EarlyDepthScene
{
public:
    static constexpr float kDistortionAmount = 0.9f;
    static constexpr float kChromaSamples = 3.0f;

    // -1 takes the screen's width or height.
    PixelScene(int32_t width, int32_t height);
    ~PixelScene() override;

    double getValue(int32_t var) override;
    void setValue(int32_t var, double value) override;
    void im() override;
    int32_t getType() const override { return r2::NT_Scene; }
    void onResize(const Vantu::Vector2& size) override;
    void render(Vantu::Graphic* graphic) override;
    bool transformEvent(rs::InputEvent& out, const rs::InputEvent& in) override;
    using r2::Scene::transformEvent;

    void resetPostFx();
    bool isCameraMoving() const;
    // Runs each camera tween's end callback, then removes it, leaving the camera where it is;
    // false when a callback ended the scene (nothing of it may be used then).
    bool finishCameraMove();
    rd::Tween* moveCameraTo(Vantu::Vector2i point, double durationMs);
    rd::Tween* moveCameraAtSpeed(Vantu::Vector2i point, double speed);

    // The scale the content is drawn at: the camera scale with "Pixel Perfect", else (1, 1).
    // A zero or non-finite scale counts as 1.
    Vantu::Vector2 contentScale() const;
    // The target's size for the current pixel size and content scale.
    Vantu::Vector2i targetSize() const;

    std::unique_ptr<r2::RenderBuffer> buffer;
    std::unique_ptr<r2::PostFxStack> postFx;
    bool plainRender = false;
    bool pixelPerfect = true;
    bool highResBloom = false;
    bool hdr = true;
    bool activateEarlyDepth = true;
    bool renderToBackBuffer = true;
    int32_t pixelWidth = 0;
    int32_t pixelHeight = 0;
    rd::Tweener tweener;
    r2::RenderContext contexts[3];

private:
    // False when a hook ended the scene (the context then popped).
    bool renderContent(r2::RenderContext& ctx, const Vantu::Vector2i& size, const LifeGuard& guard);
    // Static: called once the scene may be gone, so nothing of it is read.
    static bool endHooked(r2::RenderContext& ctx);
    void renderToWindow(r2::RenderContext& ctx, const Vantu::Vector2& scale);
    rd::Tween* moveCamera(Vantu::Vector2i point, double durationMs);
};
