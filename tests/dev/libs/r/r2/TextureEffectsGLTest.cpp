// The texture effect passes on a real context with the project's Uber shaders: each pass on a
// small texture with transparent areas gives the expected colours and alpha, the result is still
// there after the next frames' deletions, and a pass gives back the frame buffer, viewport,
// matrices and source wrap mode it found. Bad arguments are reported and give null.

#include "r2/Bitmap.h"
#include "r2/EffectControls.h"
#include "r2/Lib.h"
#include "r2/RenderTextures.h"
#include "r2/Scene.h"
#include "r2/TextureEffects.h"
#include "r2/Tile.h"
#include "TileSupport.h"

#include "engine_cpp/1-graphics/Graphic.h"
#include "FrameworkGLTest.h"

#include "rd/ColorLib.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

using namespace Vantu;

namespace {

constexpr uint32_t kClear = 0x00000000;
constexpr uint32_t kRed = 0xFF0000FF;
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kBlack = 0x000000FF;
constexpr uint32_t kHalfBlue = 0x0000FF80;

uint8_t channel(uint32_t rgba, int i)
{
    return uint8_t(rgba >> (24 - 8 * i));
}

class TextureEffectsGLTest : public vtest::FrameworkGLTest
{
protected:
    // The device manager keeps the size the back-end fixture gave it.
    TextureEffectsGLTest() : FrameworkGLTest("texfx", false) {}

    void SetUp() override
    {
        FrameworkGLTest::SetUp();
        if (HasFatalFailure())
            return;
        m_registered = r2::getRenderTextures().size();
    }
    // A source with straight alpha, nearest filtered so that texels stay exact.
    Texture* source(uint16_t w, uint16_t h, const std::vector<uint32_t>& texels,
                    uint32_t flags = r2::kNearestFilterBits)
    {
        return rgbaTexture(w, h, texels, flags);
    }
    // Top row first, whatever the texture's storage.
    static std::vector<uint32_t> pixelsOf(Texture* t)
    {
        Texture* attachments[1] = {t};
        auto* fb = static_cast<OGLFrameBuffer*>(GraphicContext::CreateFrameBuffer(attachments, 1, false));
        const std::vector<uint32_t> bottomUp = readAttachment(fb);
        GraphicContext::DestroyFrameBuffer(fb);
        const int w = t->getWidth(), h = t->getHeight();
        std::vector<uint32_t> out(bottomUp.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                out[size_t(y) * w + x] = bottomUp[size_t(h - 1 - y) * w + x];
        return out;
    }
    static void expectPixel(const std::vector<uint32_t>& p, int w, int x, int y, uint32_t expected,
                            const std::string& what, int tolerance = 2)
    {
        const uint32_t got = p[size_t(y) * w + x];
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(int(channel(got, i)), int(channel(expected, i)), tolerance)
                << what << " at " << x << "," << y << " channel " << i << std::hex << " got 0x" << got;
    }
    // What the next frames do to textures queued for deletion.
    void nextFrames()
    {
        for (int i = 0; i < 2; ++i)
        {
            GraphicContext::NextFrame();
            m_backend->DeletePendingObjects();
            m_context->BeginFrame();
        }
    }
    bool registered(Texture* t) const
    {
        const auto& list = r2::getRenderTextures();
        return std::find(list.begin(), list.end(), t) != list.end();
    }
    // A pass result: a registered premultiplied render texture of the source's size, alive after
    // the next frames; the caller destroys it.
    void expectResult(Texture* result, Texture* from, const std::string& what)
    {
        ASSERT_NE(result, nullptr) << what;
        EXPECT_EQ(result->getWidth(), from->getWidth()) << what;
        EXPECT_EQ(result->getHeight(), from->getHeight()) << what;
        EXPECT_EQ(result->getFlags() & r2::kRenderTextureFlags, r2::kRenderTextureFlags) << what;
        EXPECT_TRUE(registered(result)) << what;
        EXPECT_EQ(r2::getRenderTextures().size(), m_registered + 1) << what << ": no temporary left registered";
    }

    size_t m_registered = 0;
};

// 4 x 2: opaque red, transparent, half-transparent blue, opaque white on the top row; the bottom
// row the other way round.
const std::vector<uint32_t> kMixed = {kRed, kClear, kHalfBlue, kWhite, kWhite, kHalfBlue, kClear, kRed};
// Premultiplied, as a pass stores them.
const std::vector<uint32_t> kMixedPremultiplied = {kRed, kClear, 0x00008080, kWhite, kWhite, 0x00008080, kClear, kRed};

TEST_F(TextureEffectsGLTest, CopiesKeepColourAlphaAndOrientationAndOutliveTheFrame)
{
    Texture* src = source(4, 2, kMixed);
    Texture* copy = r2::copyTexture(src);
    expectResult(copy, src, "copy");
    EXPECT_EQ(copy->getFlags() & Vantu::kTextureFilterMask, r2::kNearestFilterBits);
    nextFrames();
    const std::vector<uint32_t> p = pixelsOf(copy);
    for (int i = 0; i < 8; ++i)
        expectPixel(p, 4, i % 4, i / 4, kMixedPremultiplied[size_t(i)], "copy");

    // A copy of a copy (premultiplied, bottom-up) is the same again.
    Texture* again = r2::copyTexture(copy);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(pixelsOf(again), p);
    // Glitch at rest, and a blur of no radius, are copies too.
    Texture* still = r2::glitchTexture(src, 0, 0, 0, 1, r2::TF_NEAREST);
    ASSERT_NE(still, nullptr);
    EXPECT_EQ(pixelsOf(still), p);
    Texture* unblurred = r2::blurTexture(src, 0, 0, 1, r2::TF_NEAREST);
    ASSERT_NE(unblurred, nullptr);
    EXPECT_EQ(pixelsOf(unblurred), p);
    EXPECT_EQ(unblurred->getFlags() & Vantu::kTextureWrapMask, r2::kWrapClampToEdge);
    for (Texture* t : {copy, again, still, unblurred})
        r2::destroyTexture(t);
    EXPECT_EQ(r2::getRenderTextures().size(), m_registered);
}

TEST_F(TextureEffectsGLTest, ColorMatrixActsOnTheColourAsTheCpuMatrixPredicts)
{
    // Pure red turned by a hue of 120 degrees; the transparent texel stays transparent.
    Texture* src = source(2, 1, {kRed, kClear});
    r2::ColorMatrixControl control;
    control.hue = 120;
    control.computeMatrix();
    Texture* turned = r2::colorMatrixTexture(src, control.matrix.data(), r2::TF_NEAREST);
    expectResult(turned, src, "colour matrix");
    nextFrames();
    // The colour as a row vector times the library matrix: its first row, clamped.
    Matrix44 m;
    rd::ColorLib::colorHSV(m, 120, 1, 1);
    auto byte = [](float v) { return uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    const uint32_t expected = byte(m.m[0]) << 24 | byte(m.m[1]) << 16 | byte(m.m[2]) << 8 | 0xFF;
    const std::vector<uint32_t> p = pixelsOf(turned);
    expectPixel(p, 2, 0, 0, expected, "hue 120 of red");
    expectPixel(p, 2, 1, 0, kClear, "transparent");

    // Colorize toward red: white becomes red, scaled by its brightness and clamped.
    r2::ColorMatrixControl colorize;
    colorize.mode = r2::ColorMatrixMode::Colorize;
    colorize.tint = r::Color(1, 0, 0, 1);
    colorize.computeMatrix();
    Texture* grey = source(1, 1, {0x333333FF});
    Texture* tinted = r2::colorMatrixTexture(grey, colorize.matrix.data(), r2::TF_NEAREST);
    ASSERT_NE(tinted, nullptr);
    // 0.2 grey: red = 0.8 x 0.6 + 0.2 x 0.2 = 0.52, green and blue 0.2 x 0.2.
    expectPixel(pixelsOf(tinted), 1, 0, 0, 0x850A0AFF, "colorize");
    r2::destroyTexture(turned);
    r2::destroyTexture(tinted);
}

TEST_F(TextureEffectsGLTest, RgbOffsetsShiftEachChannelByPixels)
{
    // One white column in black; red moved 2 pixels right, blue 1 left, green kept.
    std::vector<uint32_t> texels(8 * 2, kBlack);
    texels[4] = texels[12] = kWhite;
    Texture* src = source(8, 2, texels);
    src->setWrapFlags(0);
    Texture* shifted = r2::rgbOffsetTexture(src, {2, 0}, {0, 0}, {-1, 0}, r2::TF_NEAREST);
    expectResult(shifted, src, "rgb offset");
    EXPECT_EQ(src->getFlags() & Vantu::kTextureWrapMask, 0u) << "the source's wrap comes back";
    nextFrames();
    const std::vector<uint32_t> p = pixelsOf(shifted);
    for (int y = 0; y < 2; ++y)
    {
        expectPixel(p, 8, 3, y, 0x0000FFFF, "blue one left");
        expectPixel(p, 8, 4, y, 0x00FF00FF, "green in place");
        expectPixel(p, 8, 6, y, 0xFF0000FF, "red two right");
        expectPixel(p, 8, 1, y, kBlack, "untouched");
    }
    r2::destroyTexture(shifted);
}

TEST_F(TextureEffectsGLTest, BlursSpreadColourAndAlphaAndLeaveNoTemporaries)
{
    // An opaque white square in the middle of a transparent 16 x 16 whose clear texels carry a
    // colour: a blur must not spread colour that has no alpha.
    std::vector<uint32_t> texels(16 * 16, 0xFF000000);
    for (int y = 4; y < 12; ++y)
        for (int x = 4; x < 12; ++x)
            texels[size_t(y) * 16 + x] = kWhite;
    Texture* src = source(16, 16, texels);
    const uint32_t wrap = src->getFlags() & Vantu::kTextureWrapMask;

    Texture* both = r2::blurTexture(src, 2, 2, 1, r2::TF_LINEAR);
    expectResult(both, src, "two passes");
    EXPECT_EQ(src->getFlags() & Vantu::kTextureWrapMask, wrap);
    nextFrames();
    const std::vector<uint32_t> p = pixelsOf(both);
    const uint32_t centre = p[8 * 16 + 8];
    EXPECT_GE(channel(centre, 3), 250) << "the middle stays opaque";
    EXPECT_EQ(p[0], kClear) << "far from the square nothing arrives";
    const uint32_t edge = p[8 * 16 + 3];
    EXPECT_GT(channel(edge, 3), 10);
    EXPECT_LT(channel(edge, 3), 245);
    EXPECT_NEAR(channel(edge, 0), channel(edge, 3), 1) << "premultiplied white";
    EXPECT_NEAR(channel(edge, 1), channel(edge, 3), 1) << "no red from the clear texels";
    const uint32_t corner = p[3 * 16 + 3];
    EXPECT_GT(channel(corner, 3), 0) << "the vertical pass also ran";
    EXPECT_LT(channel(corner, 3), channel(edge, 3));

    // Horizontal only: nothing spreads up or down.
    Texture* across = r2::blurTexture(src, 2, 0, 1, r2::TF_LINEAR);
    ASSERT_NE(across, nullptr);
    const std::vector<uint32_t> h = pixelsOf(across);
    EXPECT_EQ(h[2 * 16 + 8], kClear);
    EXPECT_GT(channel(h[8 * 16 + 3], 3), 10);
    EXPECT_EQ(across->getFlags() & Vantu::kTextureWrapMask, r2::kWrapMirroredRepeat);

    // Radii beyond the tap limit are that limit; a vertical-only blur reads the source.
    Texture* huge = r2::blurTexture(src, 200, 0, 0.01f, r2::TF_LINEAR);
    Texture* capped = r2::blurTexture(src, r2::kMaxBlurRadius, 0, 0.01f, r2::TF_LINEAR);
    ASSERT_TRUE(huge && capped);
    EXPECT_EQ(pixelsOf(huge), pixelsOf(capped));
    Texture* down = r2::blurTexture(src, 0, 2, 1, r2::TF_LINEAR);
    ASSERT_NE(down, nullptr);
    const std::vector<uint32_t> v = pixelsOf(down);
    EXPECT_EQ(v[8 * 16 + 2], kClear);
    EXPECT_GT(channel(v[3 * 16 + 8], 3), 10);

    // Into a given target.
    Texture* given = r2::createRenderTexture(16, 16, r2::TF_LINEAR);
    EXPECT_EQ(r2::blurTexture(src, 2, 2, 1, r2::TF_LINEAR, given), given);
    EXPECT_EQ(pixelsOf(given), p);
    for (Texture* t : {both, across, huge, capped, down, given})
        r2::destroyTexture(t);
    EXPECT_EQ(r2::getRenderTextures().size(), m_registered);
}

TEST_F(TextureEffectsGLTest, BloomAddsTheBlurredBrightPartsOverTheSource)
{
    // Bright white on the left, dark grey on the right.
    std::vector<uint32_t> texels(8 * 8, 0x333333FF);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 3; ++x)
            texels[size_t(y) * 8 + x] = kWhite;
    Texture* src = source(8, 8, texels);
    r2::BloomSettings s;
    s.source = src;
    s.radiusX = 1;
    s.radiusY = 1;
    s.passValue = 0.5f;
    s.hideSource = true;
    Texture* bloomOnly = r2::bloom(s);
    expectResult(bloomOnly, src, "bloom without the source");
    nextFrames();
    const std::vector<uint32_t> b = pixelsOf(bloomOnly);
    EXPECT_GT(channel(b[4 * 8 + 0], 0), 40) << "the bright part blooms";
    EXPECT_EQ(channel(b[4 * 8 + 7], 0), 0) << "the dark part does not";

    s.hideSource = false;
    s.hideBloom = true;
    Texture* sourceOnly = r2::bloom(s);
    ASSERT_NE(sourceOnly, nullptr);
    Texture* copy = r2::copyTexture(src);
    EXPECT_EQ(pixelsOf(sourceOnly), pixelsOf(copy));

    s.hideBloom = false;
    Texture* both = r2::bloom(s);
    ASSERT_NE(both, nullptr);
    const std::vector<uint32_t> all = pixelsOf(both);
    EXPECT_EQ(channel(all[4 * 8 + 7], 0), 0x33) << "the dark part as it was";
    EXPECT_GT(channel(all[4 * 8 + 3], 0), 0x33) << "bloom spills onto the dark part next to the bright one";
    for (Texture* t : {bloomOnly, sourceOnly, copy, both})
        r2::destroyTexture(t);
    EXPECT_EQ(r2::getRenderTextures().size(), m_registered);
}

TEST_F(TextureEffectsGLTest, APassGivesBackTheCallersFrameBufferViewportAndMatrices)
{
    Texture* src = source(4, 2, kMixed);
    OGLFrameBuffer* callers = renderTarget(32, 16, {TextureFormat::RGBA8});
    ctx().SetFrameBuffer(callers);
    ctx().SetViewport(2, 3, 20, 10);
    Matrix44 projection = Matrix44::ortho(0, 32, 16, 0, -1, 1);
    Matrix44 modelView;
    modelView.m[3] = 5;
    m_graphic->setProjection(projection);
    m_graphic->loadMatrix(modelView);
    m_graphic->setScissor(1, 1, 8, 8);
    Texture* target = r2::createRenderTexture(4, 2, r2::TF_NEAREST);
    r2::copyInto(target, src);
    Texture* matrix = r2::colorMatrixTexture(src, r2::ColorMatrixControl::kIdentity.data(), r2::TF_NEAREST);
    ASSERT_NE(matrix, nullptr);
    EXPECT_EQ(ctx().GetFrameBuffer(), callers);
    uint16_t x = 0, y = 0, w = 0, h = 0;
    ctx().GetViewport(x, y, w, h);
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y, 3);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 10);
    EXPECT_EQ(0, std::memcmp(m_graphic->getProjection().m, projection.m, sizeof(projection.m)));
    EXPECT_EQ(0, std::memcmp(m_graphic->getModelView().m, modelView.m, sizeof(modelView.m)));
    EXPECT_EQ(m_graphic->getScissor(), (ScissorRect{1, 1, 8, 8}));
    ctx().SetFrameBuffer(nullptr);
    const std::vector<uint32_t> p = pixelsOf(target);
    for (int i = 0; i < 8; ++i)
        expectPixel(p, 4, i % 4, i / 4, kMixedPremultiplied[size_t(i)], "copied mid-frame");
    r2::destroyTexture(target);
    r2::destroyTexture(matrix);
}

TEST_F(TextureEffectsGLTest, BadArgumentsAreReportedAndGiveNull)
{
    vtest::BareTexture empty(0, 0);
    Texture* src = source(4, 2, kMixed);
    Texture* notATarget = source(4, 2, kMixed);
    const float* identity = r2::ColorMatrixControl::kIdentity.data();
    vtest::AssertCapture asserts;
    EXPECT_EQ(r2::copyTexture(nullptr), nullptr);
    EXPECT_EQ(r2::copyTexture(&empty), nullptr);
    EXPECT_EQ(r2::blurTexture(nullptr, 2, 2, 1, r2::TF_LINEAR), nullptr);
    EXPECT_EQ(r2::blurTexture(src, 2, 2, 1, r2::TF_LINEAR, notATarget), nullptr);
    EXPECT_EQ(r2::colorMatrixTexture(&empty, identity, r2::TF_LINEAR), nullptr);
    EXPECT_EQ(r2::colorMatrixTexture(src, nullptr, r2::TF_LINEAR), nullptr);
    EXPECT_EQ(r2::glitchTexture(nullptr, 1, 0, 0, 1, r2::TF_LINEAR), nullptr);
    EXPECT_EQ(r2::rgbOffsetTexture(&empty, {1, 0}, {0, 0}, {0, 0}, r2::TF_LINEAR), nullptr);
    r2::BloomSettings s;
    EXPECT_EQ(r2::bloom(s), nullptr);
    r2::copyInto(nullptr, src);
    r2::copyInto(notATarget, src);
    EXPECT_EQ(asserts.count(), 11u);
    EXPECT_EQ(r2::getRenderTextures().size(), m_registered) << "nothing made";
    // NaN and negative radii are no blur: a copy.
    Texture* copy = r2::blurTexture(src, std::nanf(""), -3, 1, r2::TF_NEAREST);
    ASSERT_NE(copy, nullptr);
    const std::vector<uint32_t> p = pixelsOf(copy);
    for (int i = 0; i < 8; ++i)
        expectPixel(p, 4, i % 4, i / 4, kMixedPremultiplied[size_t(i)], "no blur");
    r2::destroyTexture(copy);
}

} // namespace
