// The post-effect stack: the flag and value table of each effect, the distortion values, the
// pyramid's geometry and limits, and images read back: bloom around a bright square at 1600 by
// 900 with five levels, a vignette, a colour matrix baked by make, and no bloom (but the image)
// when the pyramid programs are missing.

#include "RenderTargetSupport.h"

#include "r2/Capture.h"
#include "r2/PostFxStack.h"
#include "r2/RenderBuffer.h"
#include "r2/RenderContext.h"
#include "r2/Scene.h"
#include "r2/Bitmap.h"
#include "rd/Anon.h"
#include "support/ImGuiHeadless.h"
#include "support/ImGuiIds.h"

#include "engine_cpp/1-graphics/FrameBuffer.h"

#include <cmath>
#include <limits>

using namespace Vantu;

namespace {

// Texels are packed with red in the highest byte and alpha in the lowest, so this is black with
// full alpha, and 0xFF0000FF further down is opaque red.
constexpr uint32_t kBlack = 0x000000FF;
constexpr uint32_t kWhite = 0xFFFFFFFF;

// The tests share these helpers: build an image, draw it through a stack into an offscreen target,
// read the target back and look up single pixels in image coordinates.
class PostFxStackGLTest : public vtest::RenderTargetGLTest
{
protected:
    // A w x h opaque black image with a white square of side s at (sx, sy).
    Texture* squareImage(int w, int h, int sx, int sy, int s)
    {
        // Rows are stored top first, texel (x, y) at y * w + x. Nothing clips the square, so
        // callers must keep sx + s within w and sy + s within h, or the writes wrap into the next
        // row or run past the vector.
        std::vector<uint32_t> texels(size_t(w) * h, kBlack);
        for (int y = sy; y < sy + s; ++y)
            for (int x = sx; x < sx + s; ++x)
                texels[size_t(y) * w + x] = kWhite;
        return texture(uint16_t(w), uint16_t(h), texels);
    }
    // The stack draws the whole texture scaled by `scale` into a new target of its scaled size.
    std::vector<uint32_t> renderThrough(r2::PostFxStack& stack, Texture* image, float scale, r2::RenderBuffer& target)
    {
        r2::Tile tile;
        tile.setScaledTexture(image);
        // Rounded rather than truncated, so float error in the product cannot lose a pixel: 400 x
        // 225 at scale 4 gives 1600 x 900.
        const int w = int(std::lround(image->getWidth() * scale)), h = int(std::lround(image->getHeight() * scale));
        // The surface must have its size before its framebuffer is pushed, and the camera is set
        // up for that same size.
        target.ensureSurface(w, h);
        r2::RenderContext ctx(m_graphic.get());
        ctx.pushFramebuffer(target.getFramebuffer());
        target.scene->setupCamera(&ctx, w, h);
        // Cleared to zero alpha, so an alpha of 255 read back later comes from the drawn image and
        // not from the clear.
        ctx.clear(1, Vantu::Color(0, 0, 0, 0), 1.0f, 0);
        Vantu::Matrix44 m;
        // Elements 0 and 5 are the x and y scale on the diagonal, so the tile grows from the
        // origin and fills the target.
        m.m[0] = scale;
        m.m[5] = scale;
        stack.render(&ctx, m, &tile);
        ctx.popFramebuffer();
        return readFrameBuffer(target.getFramebuffer());
    }
    // Image-space pixel (y down) of texels read bottom-up.
    static vtest::Rgba pixel(const std::vector<uint32_t>& texels, int w, int h, int x, int y)
    {
        // The read-back has its bottom row first, so the row is mirrored: with h = 900, image row
        // 240 is found at row 659.
        return unpack(texels[size_t(h - 1 - y) * w + x]);
    }
    static bool hasNames(const rd::Vars& vars, std::initializer_list<const char*> names)
    {
        // Checks presence only: further names in the table do not make it fail, and the values are
        // not looked at.
        for (const char* n : names)
            if (!vars.has(n))
                return false;
        return true;
    }
};

TEST_F(PostFxStackGLTest, EachEffectSetsItsFlagsAndValues)
{
    r2::PostFxStack stack;
    Texture* bloom = solidTexture(4, 4, kBlack);
    {
        rd::Vars values;
        // A bloom texture is passed although bloom is off, which shows that the texture alone
        // turns nothing on.
        EXPECT_EQ(stack.effectFlags(true, bloom, values), 0u) << "every effect off";
        EXPECT_TRUE(values.isEmpty());
    }
    struct Case
    {
        const char* what;
        // A pointer to member lets each row name the switch it turns on, applied below with
        // stack.*(c.on).
        bool r2::PostFxStack::*on;
        uint32_t flags;
        std::initializer_list<const char*> names;
    };
    const Case cases[] = {
        {"chroma", &r2::PostFxStack::chromaOn, r2::kShaderChromaticAberration, {"uChromaticAberrationAmount"}},
        {"bloom", &r2::PostFxStack::bloomOn, r2::kShaderBloomPyramid, {"uBloomIntensity", "uBloomColor"}},
        {"vignette",
         &r2::PostFxStack::vignetteOn,
         r2::kShaderVignette | r2::kShaderRenderRes,
         {"uVignetteAmount", "uVignetteColor"}},
        {"colour matrix", &r2::PostFxStack::colorMatrixOn, r2::kShaderColorMatrix, {"uColorMatrix"}},
    };
    for (const Case& c : cases)
    {
        // Without the reset, the switches of earlier rows would stay on and their flags would add
        // to this row's, breaking the exact comparison.
        stack.resetDefaults();
        stack.*(c.on) = true;
        rd::Vars values;
        EXPECT_EQ(stack.effectFlags(true, bloom, values), c.flags) << c.what;
        EXPECT_TRUE(hasNames(values, c.names)) << c.what;
    }
    // Glitch needs an amount; distortion in render also takes the download transition.
    stack.resetDefaults();
    // The switch alone gives no flag while the amount is at its default; raising the amount to 2
    // is what brings in the define and its parameters.
    stack.glitchOn = true;
    rd::Vars none;
    EXPECT_EQ(stack.effectFlags(true, bloom, none), 0u);
    stack.glitchAmount = 2.0f;
    EXPECT_EQ(stack.effectFlags(true, bloom, none), r2::kShaderGlitch);
    EXPECT_TRUE(hasNames(none, {"uGlitchParams"}));

    stack.resetDefaults();
    stack.distortionOn = true;
    stack.downloadTransition = 0.5f;
    rd::Vars render;
    // The distortion amount is still at its default, so the flag here is owed to the transition of
    // 0.5. The first two floats of the amount are therefore 0.
    EXPECT_EQ(stack.effectFlags(true, bloom, render), r2::kShaderDistortion);
    const rd::Anon* amount = render.get("uDistortionAmount");
    ASSERT_NE(amount, nullptr);
    ASSERT_EQ(amount->getCount(), 4);
    EXPECT_EQ(amount->getFloats()[0], 0.0f);
    EXPECT_EQ(amount->getFloats()[1], 0.0f);
    EXPECT_EQ(render.getFloat("uDownloadTransitionAmount", -1.0f), 0.5f);
    rd::Vars applied;
    // Same stack and same transition, but with the first argument false the transition does not
    // count, and a zero distortion amount yields no flag.
    EXPECT_EQ(stack.effectFlags(false, bloom, applied), 0u) << "applyUniforms asks for an amount";

    // Bloom without a texture to add sets no define; turning bloom off keeps its value.
    stack.resetDefaults();
    stack.bloomOn = true;
    // One table goes through all three calls. effectFlags adds values but does not take out those
    // of an effect turned off since, so a caller has to go by the returned flags and not by what
    // the table holds.
    rd::Vars kept;
    EXPECT_EQ(stack.effectFlags(true, nullptr, kept), 0u);
    EXPECT_EQ(stack.effectFlags(true, bloom, kept), r2::kShaderBloomPyramid);
    stack.bloomOn = false;
    EXPECT_EQ(stack.effectFlags(true, bloom, kept), 0u);
    EXPECT_TRUE(kept.has("uBloomIntensity"));
}

TEST_F(PostFxStackGLTest, ApplyUniformsSetsAndClearsTheSpritesFlags)
{
    r2::PostFxStack stack;
    Texture* bloom = solidTexture(4, 4, kBlack);
    r2::Bitmap quad;
    // The quad starts with flags of effects that are off in the stack, plus kShaderKillAlpha.
    // Glitch, vignette and render-res must be cleared, while kill-alpha is not the stack's to
    // touch and must survive.
    quad.shaderFlags = r2::kShaderGlitch | r2::kShaderVignette | r2::kShaderRenderRes | r2::kShaderKillAlpha;
    stack.colorMatrixOn = true;
    stack.bloomOn = true;
    stack.applyUniforms(&quad, bloom);
    EXPECT_EQ(quad.shader, r2::SF_UBER);
    EXPECT_EQ(quad.shaderFlags, r2::kShaderColorMatrix | r2::kShaderBloomPyramid | r2::kShaderKillAlpha);
    EXPECT_EQ(quad.secondTexture, bloom);
    EXPECT_TRUE(quad.hasShaderValue("uColorMatrix"));
}

TEST_F(PostFxStackGLTest, DistortionValuesAndThresholdTerms)
{
    r2::PostFxStack stack;
    struct Case
    {
        float amount, first, second;
    };
    // 200 comes out as 160 degrees in radians (2.7925267), with twice the tangent of its half as
    // second value. For -30 the angle is -0.5235988 rad and the first value is its reciprocal,
    // -1.9098593. Zero must give plain zeros, not a division by the angle.
    const Case cases[] = {
        {200.0f, 2.7925267f, 2.0f * std::tan(2.7925267f / 2.0f)},
        {-30.0f, -1.9098593f, 2.0f * std::tan(-0.5235988f / 2.0f)},
        {0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        stack.distortionAmount = c.amount;
        const std::array<float, 2>& v = stack.computeDistortion();
        EXPECT_NEAR(v[0], c.first, 1e-5f) << c.amount;
        EXPECT_NEAR(v[1], c.second, 1e-5f) << c.amount;
        // The result is a reference to the stack's own member, so the next call overwrites what an
        // earlier caller still refers to.
        EXPECT_EQ(&v, &stack.distortionValues);
    }
    // A zero threshold, a zero knee or both are the inputs where a term could become infinite or
    // NaN.
    for (auto [t, k] : {std::pair{0.0f, 0.0f}, std::pair{0.5f, 0.0f}, std::pair{0.0f, 1.0f}, std::pair{0.5f, 0.5f}})
    {
        stack.bloomThreshold = t;
        stack.bloomKnee = k;
        for (float term : stack.thresholdParams())
            EXPECT_TRUE(std::isfinite(term)) << t << " " << k;
    }
    stack.bloomThreshold = 0.5f;
    stack.bloomKnee = 0.5f;
    // These terms are exact in binary floating point, so they can be compared without a tolerance.
    EXPECT_EQ(stack.thresholdParams(), (std::array<float, 4>{0.5f, 0.25f, 0.5f, 1.0f}));
    // The level count is held between 1 and 16: -3 and 0 become 1, 5 stays, 100 becomes 16.
    for (auto [asked, used] : {std::pair{-3, 1}, std::pair{0, 1}, std::pair{5, 5}, std::pair{100, 16}})
    {
        stack.pyramidSize = asked;
        EXPECT_EQ(stack.pyramidLevelCount(), used);
    }
}

TEST_F(PostFxStackGLTest, PyramidLevelsHalveTheScaledInput)
{
    r2::PostFxStack stack;
    ASSERT_TRUE(stack.hasPyramidPrograms());
    Texture* input = solidTexture(426, 240, kBlack);
    r2::SurfacePool* pool = r2::SurfacePool::getSingleton();
    // A NaN scale must give the same sizes as a scale of 1.
    for (float scale : {1.0f, std::numeric_limits<float>::quiet_NaN()})
    {
        // Emptied first, so the pages listed below come from this one call and not from an earlier
        // round.
        pool->purge();
        stack.bloomScale = scale;
        r2::SingleFbPage* result = stack.computePyramid(input);
        ASSERT_NE(result, nullptr);
        // Each level is half the one before, rounded down: 426 x 240 gives 213 x 120, then 106 x
        // 60, 53 x 30, 26 x 15 and 13 x 7.
        EXPECT_EQ(result->width, 213);
        EXPECT_EQ(result->height, 120);
        std::vector<std::pair<int, int>> free;
        for (const r2::SingleFbPage* p : pool->singlePages)
            free.emplace_back(p->width, p->height);
        // The five levels, then the intermediate up-pass results.
        const std::vector<std::pair<int, int>> expected = {{213, 120}, {106, 60}, {53, 30}, {26, 15},
                                                           {13, 7},    {26, 15},  {53, 30}, {106, 60}};
        // Sorted copies, because the order in which pages return to the pool does not matter. 213
        // x 120 is expected once: the result has that size too but is still held here.
        std::vector<std::pair<int, int>> sortedFree = free, sortedExpected = expected;
        std::sort(sortedFree.begin(), sortedFree.end());
        std::sort(sortedExpected.begin(), sortedExpected.end());
        EXPECT_EQ(sortedFree, sortedExpected);
        EXPECT_TRUE(stack.pyramidLevels.empty());
        // The caller holds the returned page and has to give it back to the pool.
        pool->releaseSingle(result);
        nextFrame(2);
    }
    // A single level makes no pyramid, so the result is null; a size of 0 counts as 1 and ends the
    // same way.
    stack.bloomScale = 1.0f;
    stack.pyramidSize = 1;
    EXPECT_EQ(stack.computePyramid(input), nullptr);
    stack.pyramidSize = 0;
    EXPECT_EQ(stack.computePyramid(input), nullptr);
    EXPECT_EQ(stack.computePyramid(nullptr), nullptr);
}

TEST_F(PostFxStackGLTest, BloomLightsTheSurroundingsOfABrightSquareAt1600By900)
{
    // 400 x 225 scaled by 4; the square off the centre, so a flipped bloom would show.
    constexpr int kW = 1600, kH = 900, kScale = 4;
    Texture* image = squareImage(400, 225, 100, 50, 20);
    r2::PostFxStack stack;
    stack.bloomOn = true;
    stack.pyramidSize = 5;
    r2::RenderBuffer target(r2::TF_NEAREST, true);
    const std::vector<uint32_t> out = renderThrough(stack, image, float(kScale), target);
    ASSERT_EQ(out.size(), size_t(kW) * kH);
    // The square spans x 400..480, y 200..280 on the target.
    const vtest::Rgba inside = pixel(out, kW, kH, 440, 240);
    EXPECT_EQ(inside.r, 255);
    // The four samples lie 55 pixels from the square's centre (440, 240), about 15 outside its
    // edges. Equal distances are what allow opposite sides to be compared below.
    const int left = pixel(out, kW, kH, 385, 240).r;
    const int right = pixel(out, kW, kH, 495, 240).r;
    const int above = pixel(out, kW, kH, 440, 185).r;
    const int below = pixel(out, kW, kH, 440, 295).r;
    for (int halo : {left, right, above, below})
        EXPECT_GT(halo, 8) << "bloom spills past the square's edge";
    EXPECT_NEAR(left, right, 6);
    EXPECT_NEAR(above, below, 6);
    EXPECT_EQ(pixel(out, kW, kH, 1200, 700).r, 0) << "far away stays black";
    // The mirrored place of the square (a flipped pyramid) gets nothing.
    EXPECT_EQ(pixel(out, kW, kH, 440, kH - 240).r, 0);
    EXPECT_EQ(pixel(out, kW, kH, 440, 240).a, 255);

    // Without bloom the same place is black.
    nextFrame(2);
    // The same stack and image with only bloom switched off, so the light found at (385, 240)
    // above can only be the bloom's.
    stack.bloomOn = false;
    r2::RenderBuffer plain(r2::TF_NEAREST, true);
    const std::vector<uint32_t> dark = renderThrough(stack, image, float(kScale), plain);
    EXPECT_EQ(pixel(dark, kW, kH, 385, 240).r, 0);
    EXPECT_EQ(pixel(dark, kW, kH, 440, 240).r, 255);
}

TEST_F(PostFxStackGLTest, VignetteDarkensTheCornersAndLeavesTheCentre)
{
    Texture* grey = solidTexture(64, 64, 0x808080FF);
    r2::PostFxStack stack;
    r2::RenderBuffer before(r2::TF_NEAREST, true);
    const std::vector<uint32_t> plain = renderThrough(stack, grey, 1.0f, before);
    EXPECT_NEAR(pixel(plain, 64, 64, 0, 0).r, 128, 1) << "every effect off draws the image as it is";
    stack.vignetteOn = true;
    r2::RenderBuffer after(r2::TF_NEAREST, true);
    const std::vector<uint32_t> out = renderThrough(stack, grey, 1.0f, after);
    EXPECT_NEAR(pixel(out, 64, 64, 32, 32).r, 128, 2);
    // The unprocessed grey is 128, so a corner below 100 is a clear darkening and not rounding.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{63, 0}, std::pair{0, 63}, std::pair{63, 63}})
        EXPECT_LT(pixel(out, 64, 64, x, y).r, 100) << x << ", " << y;
}

TEST_F(PostFxStackGLTest, MakeBakesTheColourMatrixIntoTheCapture)
{
    r2::PostFxStack stack;
    EXPECT_EQ(stack.make(nullptr), nullptr);
    Texture* red = solidTexture(8, 8, 0xFF0000FF);
    stack.colorMatrixOn = true;
    // The colour is a row vector times the matrix (as the colour library's matrices are made):
    // the second column takes red, so red goes to green.
    stack.colorMatrix.matrix = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    stack.isSingleBuffer = true;
    r2::Tile* out = stack.make(red);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->width, 8);
    // Red (1, 0, 0, 1) against the first four matrix elements gives 0 for red, and against the
    // next four, 1 for green: the pixel turns pure green.
    const vtest::Rgba p = imagePixel(stack.getFramebuffer(), 3, 3);
    EXPECT_NEAR(p.r, 0, 2);
    EXPECT_NEAR(p.g, 255, 2);
    EXPECT_EQ(stack.hooks.size(), 1u);
}

TEST_F(PostFxStackGLTest, MissingPyramidProgramsSkipBloomButDrawTheImage)
{
    // The shader file has to be gone before the stack is constructed, since the programs are
    // looked for then.
    std::filesystem::remove(m_root + "shaders/glsl/BloomPyramid_fs.glsl");
    std::unique_ptr<r2::PostFxStack> stack;
    {
        // Takes in the asserts raised by the missing program. Its scope covers the construction
        // alone, which is why the stack is held by a pointer declared outside.
        vtest::AssertCapture quiet;
        stack = std::make_unique<r2::PostFxStack>();
    }
    EXPECT_FALSE(stack->hasPyramidPrograms());
    stack->bloomOn = true;
    Texture* image = squareImage(32, 32, 8, 8, 8);
    EXPECT_EQ(stack->computePyramid(image), nullptr);
    r2::RenderBuffer target(r2::TF_NEAREST, true);
    const std::vector<uint32_t> out = renderThrough(*stack, image, 1.0f, target);
    EXPECT_EQ(pixel(out, 32, 32, 10, 10).r, 255);
    EXPECT_EQ(pixel(out, 32, 32, 4, 4).r, 0);
}

TEST_F(PostFxStackGLTest, PanelsDrawWithEveryEffectOnAndOff)
{
    r2::PostFxStack stack;
    Texture* image = solidTexture(8, 8, kWhite);
    stack.captureTexture(image, {}, 0);
    stack.captureTexture(image, {}, 0);
    vtest::ImGuiHeadless gui;
    for (bool on : {false, true})
    {
        stack.distortionOn = stack.chromaOn = stack.glitchOn = stack.bloomOn = stack.vignetteOn = stack.colorMatrixOn =
            on;
        gui.frame([&] {
            ImGui::Begin("post effects");
            // ImGui applies this to the next item only, so it is repeated before the panels; a
            // collapsed one would skip the code in its body.
            ImGui::SetNextItemOpen(true);
            stack.im();
            ImGui::SetNextItemOpen(true);
            // The qualified name calls the base class's panel instead of the stack's own.
            stack.Capture::im();
            ImGui::SetNextItemOpen(true);
            r2::SurfacePool::getSingleton()->im();
            stack.RenderBuffer::im();
            ImGui::End();
        });
    }
    EXPECT_TRUE(vtest::ImGuiHeadless::wasDrawn("post effects"));
}

TEST_F(PostFxStackGLTest, TheColourMatrixPanelEditsTheStacksMatrix)
{
    r2::PostFxStack stack;
    stack.colorMatrixOn = true;
    // The hue slider belongs to this mode, and the test needs it on the panel.
    stack.colorMatrix.mode = r2::ColorMatrixMode::HSV;
    vtest::ImGuiHeadless gui;
    const auto draw = [&] {
        vtest::setOpen({}, "\xee\x90\xba PostFX stack");
        stack.im();
    };
    // A first frame lets the window and its tree nodes exist before an item in them is activated.
    gui.windowFrame(draw);
    // The hue slider taken as text input (as ctrl+click does), its text selected.
    gui.windowFrame([&] {
        // Set inside the frame and ahead of draw(), so the slider finds its own id when it is
        // submitted. The id is built from the labels around it, so renaming one of them breaks
        // this lookup.
        GImGui->NavActivateInputId = vtest::idIn({"\xee\x8e\xb8 Color Matrix", "Color Matrix Settings"}, "hue");
        draw();
    });
    gui.type("90", draw);
    gui.windowFrame(draw);
    gui.release(draw);
    EXPECT_FLOAT_EQ(stack.colorMatrix.hue, 90.0f);
    r2::ColorMatrixControl expected;
    expected.hue = 90.0f;
    expected.computeMatrix();
    // Guards the comparison below: if 90 degrees produced the identity, an unedited matrix could
    // pass as well.
    EXPECT_NE(expected.matrix, r2::ColorMatrixControl::kIdentity);
    EXPECT_EQ(stack.colorMatrix.matrix, expected.matrix) << "the stack draws with the edited hue";
}

} // namespace
