// Blur passes, the Gaussian blur and the bloom effect read back from their surfaces: a single
// dot blurred along each axis gives the kernel, centred on the dot; a node centred on its origin
// keeps its left half; passes run only along axes with a size; the padded capture; the bloom's
// halo and its two skip switches.

#include "RenderTargetSupport.h"

#include "r2/Bitmap.h"
#include "r2/BloomEffect.h"
#include "r2/BlurPass.h"
#include "r2/Capture.h"
#include "r2/GaussianBlur.h"
#include "r2/GpuObjects.h"
#include "r2/TextureEffects.h"

#include <cmath>
#include <vector>

using namespace Vantu;

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kClear = 0x00000000;
constexpr uint32_t kBlack = 0x000000FF;

class BlurPassGLTest : public vtest::RenderTargetGLTest
{
protected:
    // A side x side transparent texture with one white texel at (cx, cy).
    Texture* dot(int side, int cx, int cy)
    {
        std::vector<uint32_t> texels(size_t(side) * size_t(side), kClear);
        texels[size_t(cy) * size_t(side) + size_t(cx)] = kWhite;
        return texture(uint16_t(side), uint16_t(side), texels);
    }
    static r2::Tile tileOf(Texture* t)
    {
        r2::Tile tile;
        tile.setScaledTexture(t);
        return tile;
    }
    // Red channel of the row (or column) through (x, y) of a render target, image space.
    static std::vector<int> line(FrameBuffer* fb, int x, int y, bool horizontal, int length)
    {
        std::vector<int> out;
        for (int i = 0; i < length; ++i)
            out.push_back(horizontal ? imagePixel(fb, i, y).r : imagePixel(fb, x, i).r);
        return out;
    }
    // Centre of mass of the values.
    static double centroid(const std::vector<int>& v)
    {
        double sum = 0, weighted = 0;
        for (size_t i = 0; i < v.size(); ++i)
        {
            sum += v[i];
            weighted += double(v[i]) * double(i);
        }
        return sum > 0 ? weighted / sum : -1;
    }
};

TEST_F(BlurPassGLTest, ADotBlurredAlongEachAxisGivesTheKernelCentredOnTheDot)
{
    constexpr int kSide = 33, kCentre = 16;
    std::vector<float> kernel(13);
    r2::gaussianKernel(kernel.data(), 13, 4.0f);
    for (bool horizontal : {true, false})
    {
        r2::BlurPass pass;
        r2::Tile input = tileOf(dot(kSide, kCentre, kCentre));
        r2::Tile* out = pass.blur(&input, 4.0, 1.0, r2::TF_NEAREST, horizontal);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->width, kSide);
        EXPECT_TRUE(out->isVFlipped());
        const std::vector<int> profile = line(pass.getFramebuffer(), kCentre, kCentre, horizontal, kSide);
        EXPECT_NEAR(centroid(profile), kCentre, 0.05) << (horizontal ? "horizontal" : "vertical");
        for (int k = -6; k <= 6; ++k)
            EXPECT_NEAR(profile[size_t(kCentre + k)], kernel[size_t(k + 6)] * 255.0f, 1.5) << "tap " << k;
        // Nothing across the pass axis.
        EXPECT_EQ(horizontal ? imagePixel(pass.getFramebuffer(), kCentre, kCentre + 1).r
                             : imagePixel(pass.getFramebuffer(), kCentre + 1, kCentre).r,
                  0);
    }

    // Both axes, through the Gaussian blur: the dot stays where it was.
    r2::GaussianBlur blur;
    r2::Tile input = tileOf(dot(kSide, kCentre, kCentre));
    r2::GaussianBlur::Ctrl ctrl;
    ctrl.size = Vector2(4, 4);
    blur.apply(&input, ctrl);
    FrameBuffer* fb = blur.passV->getFramebuffer();
    EXPECT_NEAR(centroid(line(fb, kCentre, kCentre, true, kSide)), kCentre, 0.05);
    EXPECT_NEAR(centroid(line(fb, kCentre, kCentre, false, kSide)), kCentre, 0.05);
}

TEST_F(BlurPassGLTest, RadiusZeroPassesThroughAndMarksTheBufferDirty)
{
    r2::BlurPass pass;
    r2::Tile input = tileOf(dot(8, 2, 2));
    input.setPivot(-3, -1);
    pass.dirty = false;
    r2::Tile* out = pass.blur(&input, 0.0, 1.0, r2::TF_NEAREST, true);
    EXPECT_EQ(out, &pass.passthroughTile);
    EXPECT_EQ(out->texture, input.texture);
    EXPECT_EQ(out->dx, -3);
    EXPECT_TRUE(pass.dirty);
    EXPECT_EQ(pass.work, nullptr) << "no surface taken";
    EXPECT_EQ(pass.blur(nullptr, 4.0, 1.0, r2::TF_NEAREST, true), nullptr);
}

TEST_F(BlurPassGLTest, ANodeCentredOnItsOriginKeepsItsLeftHalf)
{
    r2::Bitmap* square = new r2::Bitmap();
    square->copyTile(r2::GpuObjects::getWhiteTile());
    // 16 by 16 pixels about the origin (a capture draws the node without its own transform).
    square->tile->setSize(16, 16);
    square->tile->setPivot(-8, -8);
    r2::BlurPass pass;
    r2::Tile* out = pass.blurNode(square, 2.0, 1.0, 1.0, r2::TF_NEAREST, true);
    ASSERT_NE(out, nullptr);
    const int pad = int(std::ceil(r2::blurTaps(2.0)));
    // The surface starts at the node's (-8 - pad, -8 - pad): drawn there, the image lands back on it.
    EXPECT_EQ(out->dx, -8 - pad);
    EXPECT_EQ(out->dy, -8 - pad);
    FrameBuffer* fb = pass.getFramebuffer();
    const int left = pad + 1, centreY = pad + 8;
    EXPECT_GT(imagePixel(fb, left, centreY).r, 200) << "the left edge of the square is kept";
    EXPECT_GT(imagePixel(fb, pad + 15 - 1, centreY).r, 200) << "and its right edge";
    EXPECT_LT(imagePixel(fb, 0, centreY).r, 10) << "the padding's far edge is clear";
    square->destroy();
}

TEST_F(BlurPassGLTest, BlurScaledDrawsAtAFractionOfTheSurface)
{
    r2::BlurPass pass;
    r2::Tile input = tileOf(solidTexture(16, 4, kWhite));
    input.setPivot(-5, -2);
    r2::Tile* out = pass.blurScaled(&input, 1.0, 1.0, 2.0, r2::TF_NEAREST, true);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->dx, -5) << "the input's pivot goes on to the result";
    FrameBuffer* fb = pass.getFramebuffer();
    EXPECT_GT(imagePixel(fb, 4, 1).r, 200) << "the image fills the left half";
    EXPECT_EQ(imagePixel(fb, 12, 1).r, 0) << "and only it";
    // A divider of 0 counts as 1: the whole surface.
    pass.blurScaled(&input, 1.0, 1.0, 0.0, r2::TF_NEAREST, true);
    EXPECT_GT(imagePixel(pass.getFramebuffer(), 12, 1).r, 200);
}

TEST_F(BlurPassGLTest, TheGaussianBlurRunsOnlyThePassesItsSizesAsk)
{
    r2::Tile input = tileOf(solidTexture(8, 8, kWhite));
    struct Case
    {
        float x, y;
        bool h, v;
    };
    const Case cases[] = {{5, 0, true, false}, {0, 5, false, true}, {5, 5, true, true}, {0, 0, false, false}};
    for (const Case& c : cases)
    {
        r2::GaussianBlur blur;
        r2::GaussianBlur::Ctrl ctrl;
        ctrl.size = Vector2(c.x, c.y);
        r2::Tile* out = blur.apply(&input, ctrl);
        EXPECT_EQ(blur.passH->work != nullptr, c.h) << c.x << "," << c.y;
        EXPECT_EQ(blur.passV->work != nullptr, c.v) << c.x << "," << c.y;
        if (!c.h && !c.v)
        {
            EXPECT_EQ(out, &blur.passthroughTile);
            EXPECT_EQ(blur.lastResult.texture, input.texture);
        }
    }

    // Padded first: 25 pixels on every side for (4, 8).
    r2::GaussianBlur blur;
    r2::GaussianBlur::Ctrl ctrl;
    ctrl.size = Vector2(4, 8);
    ctrl.doPad = true;
    r2::Tile* out = blur.apply(&input, ctrl);
    EXPECT_EQ(blur.cpad, 25.0);
    ASSERT_NE(blur.paddedCapture->getTexture(), nullptr);
    EXPECT_EQ(blur.paddedCapture->getTexture()->getWidth(), 58);
    EXPECT_EQ(out->width, 58);
    EXPECT_EQ(out->dx, -25);
    // The blur spreads into the padding.
    EXPECT_GT(imagePixel(blur.passV->getFramebuffer(), 25 - 3, 29).r, 0);

    // Both sizes 0 or less through blurTexture: the texture itself, the capture marked dirty.
    ctrl.size = Vector2(0, -1);
    blur.capture->dirty = false;
    r2::Tile* same = blur.blurTexture(input.texture, ctrl);
    EXPECT_EQ(same, &blur.capture->fallbackTile);
    EXPECT_EQ(same->texture, input.texture);
    EXPECT_TRUE(blur.capture->dirty);
}

TEST_F(BlurPassGLTest, BloomAddsAHaloAroundTheBrightPartsAndSkipsWhatItIsTold)
{
    // A white 4 by 4 square in the middle of a black 24 by 24 image.
    std::vector<uint32_t> texels(24 * 24, kBlack);
    for (int y = 10; y < 14; ++y)
    {
        for (int x = 10; x < 14; ++x)
            texels[size_t(y) * 24 + size_t(x)] = kWhite;
    }
    Texture* image = texture(24, 24, texels);
    auto run = [&](bool skipColor, bool skipBloom, const r::Color& mul) {
        r2::BloomEffect bloom;
        bloom.settings.dx = bloom.settings.dy = 3.0f;
        bloom.settings.offsetScale = 1.0f;
        bloom.settings.doPad = false;
        bloom.settings.skipColorPass = skipColor;
        bloom.settings.skipBloomPass = skipBloom;
        bloom.settings.mul = mul;
        bloom.settings.intensity = 2.0f;
        r2::Tile* out = bloom.applyToTexture(image);
        EXPECT_NE(out, nullptr);
        struct Read
        {
            int centre, halo, far;
            bool passedThrough;
            Texture* texture;
        } r{};
        r.passedThrough = out == &bloom.passthroughTile;
        r.texture = out ? out->texture : nullptr;
        if (r.passedThrough)
            return r;
        EXPECT_EQ(out, &bloom.result);
        EXPECT_EQ(out->width, 24);
        FrameBuffer* fb = bloom.compositeCapture.getCurrentFramebuffer();
        r.centre = imagePixel(fb, 11, 11).r;
        r.halo = imagePixel(fb, 9, 11).r;
        r.far = imagePixel(fb, 1, 1).r;
        return r;
    };
    const r::Color white(1, 1, 1, 1);
    const auto both = run(false, false, white);
    EXPECT_GT(both.centre, 250);
    EXPECT_GT(both.halo, 20) << "the bloom spreads past the square";
    EXPECT_LT(both.far, 5);
    const auto colourOnly = run(false, true, white);
    EXPECT_GT(colourOnly.centre, 250);
    EXPECT_LT(colourOnly.halo, 3) << "without the bloom layer nothing spreads";
    const auto bloomOnly = run(true, false, white);
    EXPECT_GT(bloomOnly.halo, 20);
    EXPECT_LT(bloomOnly.centre, both.centre) << "without the image only the blurred bright part";
    // Nothing to add: the input itself, nothing drawn.
    const auto none = run(false, false, r::Color(0, 0, 0, 0));
    EXPECT_TRUE(none.passedThrough);
    EXPECT_EQ(none.texture, image);
}

} // namespace
