// Render buffers and captures read back from their surfaces: surface sizes with and without
// stable sizes, pivots that put the pixels back, transparent areas kept, the double-buffer
// sequence, node captures in the node's own space, bad sizes, and a steady state in which the
// pool serves every surface.

#include "RenderTargetSupport.h"

#include "r2/Capture.h"
#include "r2/GpuObjects.h"
#include "r2/PostFxStack.h"
#include "r2/RenderBuffer.h"
#include "r2/RenderContext.h"
#include "r2/Scene.h"
#include "r2/Bitmap.h"

#include "engine_cpp/1-graphics/FrameBuffer.h"
#include "support/ImGuiHeadless.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>

using namespace Vantu;

namespace {

// Draws small textures of known colours into offscreen surfaces and reads the pixels back, so that
// placement, padding and buffer order can be checked. A texture is wrapped by tileOf(), goes
// through captureTile(), captureNode() or drawTo(), and is read by at() for expectColor() to
// compare with these constants, packed as red, green, blue, alpha from the top byte. What at()
// sees depends on isSingleBuffer: the image just made, or with double buffering the one from the
// call before, once there is one.
constexpr uint32_t kRed = 0xFF0000FF;
constexpr uint32_t kGreen = 0x00FF00FF;
constexpr uint32_t kBlue = 0x0000FFFF;
constexpr uint32_t kClear = 0x00000000;

class RenderBufferGLTest : public vtest::RenderTargetGLTest
{
protected:
    // The tile's content as drawn, read at content pixel (x, y) of the buffer that made it.
    static vtest::Rgba at(r2::RenderBuffer& rb, int x, int y) { return imagePixel(rb.getCurrentFramebuffer(), x, y); }
    // Two steps of tolerance per channel leave room for rounding, far less than separates the test
    // colours.
    static void expectColor(const vtest::Rgba& p, uint32_t rgba, const std::string& what)
    {
        const vtest::Rgba e = unpack(rgba);
        EXPECT_NEAR(p.r, e.r, 2) << what;
        EXPECT_NEAR(p.g, e.g, 2) << what;
        EXPECT_NEAR(p.b, e.b, 2) << what;
        EXPECT_NEAR(p.a, e.a, 2) << what;
    }
    r2::Tile tileOf(Texture* texture)
    {
        r2::Tile t;
        t.setScaledTexture(texture);
        return t;
    }
};

TEST_F(RenderBufferGLTest, CaptureSurfaceSizesWithAndWithoutStableSizes)
{
    struct Case
    {
        int side;
        bool stable;
        int step;
        int surface;
    };
    // With stable sizes a side goes to the next multiple of the step strictly above it: 10 and 63
    // give 64, but 64 gives 128. A step of 0 counts as 1, so 10 gives 11.
    const Case cases[] = {
        {10, false, 64, 10}, {10, true, 64, 64}, {64, true, 64, 128}, {63, true, 64, 64}, {10, true, 0, 11},
    };
    for (const Case& c : cases)
    {
        r2::Capture capture;
        capture.useStableTextureSize = c.stable;
        capture.texPadForStability = c.step;
        r2::Tile input = tileOf(solidTexture(uint16_t(c.side), uint16_t(c.side), kRed));
        r2::Tile* out = capture.captureTile(&input, {}, 0);
        ASSERT_NE(capture.getTexture(), nullptr);
        EXPECT_EQ(capture.getTexture()->getWidth(), c.surface)
            << c.side << " stable " << c.stable << " step " << c.step;
        EXPECT_EQ(capture.getTexture()->getHeight(), c.surface);
        // The tile keeps the content size even where the surface is larger, so drawing it leaves
        // out the spare part.
        EXPECT_EQ(out->width, c.side);
        EXPECT_EQ(out->height, c.side);
        EXPECT_TRUE(out->isVFlipped());
    }
}

// The caller's hooks may add to their own list while the capture walks it: the running hook's
// closure stays whole (the list's storage moves), and the added hooks wait for the next capture.
TEST_F(RenderBufferGLTest, CaptureHooksThatAddHooks)
{
    r2::Tile input = tileOf(solidTexture(4, 4, kRed));
    r2::Capture capture;
    r2::SpriteHooks hooks;
    std::vector<std::string> seen;
    hooks.push_back([&, own = std::string("first")](r2::Sprite*) {
        seen.push_back(own);
        for (int i = 0; i < 32; ++i)
            hooks.push_back([&](r2::Sprite*) { seen.push_back("added"); });
        seen.push_back(own); // read after the list grew
    });
    capture.captureTile(&input, hooks, 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "first"}));
    seen.clear();
    // The first hook has to go, or it would add 32 more; the 32 left behind then run once each.
    hooks.erase(hooks.begin());
    capture.captureTile(&input, hooks, 0);
    EXPECT_EQ(seen.size(), 32u);
}

TEST_F(RenderBufferGLTest, APaddedCapturePutsThePixelsBackAndKeepsTransparency)
{
    // 2x2 texels: red, clear / green, blue; the tile's pivot at (-5, -5).
    r2::Tile input = tileOf(texture(2, 2, {kRed, kClear, kGreen, kBlue}));
    input.setPivot(-5, -5);
    r2::Capture capture;
    capture.isSingleBuffer = true;
    r2::Tile* out = capture.captureTile(&input, {}, 4);
    // Padding widens the image on both sides and moves the pivot along: -5 - 4 = -9, and 2 + 2 * 4
    // = 10. The first texel is therefore at pixel (4, 4).
    EXPECT_EQ(out->dx, -9);
    EXPECT_EQ(out->dy, -9);
    EXPECT_EQ(out->width, 10);
    EXPECT_EQ(out->height, 10);
    ASSERT_EQ(capture.getTexture()->getWidth(), 10);
    expectColor(at(capture, 4, 4), kRed, "first texel at the padding");
    expectColor(at(capture, 5, 4), kClear, "a transparent texel stays transparent");
    expectColor(at(capture, 4, 5), kGreen, "second row");
    expectColor(at(capture, 5, 5), kBlue, "last texel");
    expectColor(at(capture, 0, 0), kClear, "padding");
    expectColor(at(capture, 9, 9), kClear, "padding");

    // Drawn at the origin the result lands where the input was: content at (-5, -5).
    r2::RenderBuffer target(r2::TF_NEAREST, true);
    target.ensureSurface(20, 20);
    r2::Bitmap quad;
    // The tile starts at 10 - 9 = 1 and its content 4 pixels further in, at 5, which is also 10 -
    // 5 from the input's own pivot.
    quad.copyTile(out);
    quad.setPos(10, 10);
    quad.drawTo(target.getTexture(), target.getFramebuffer(), target.scene);
    expectColor(at(target, 5, 5), kRed, "placed back");
    expectColor(at(target, 6, 6), kBlue, "placed back");
    expectColor(at(target, 4, 4), kClear, "outside");
}

TEST_F(RenderBufferGLTest, TheDebugClearColourLastsOnlyWhileItIsOn)
{
    r2::Tile input = tileOf(solidTexture(2, 2, kRed));
    r2::Bitmap node;
    node.copyTile(&input);
    struct Case
    {
        const char* what;
        std::function<void(r2::Capture&)> capture;
    };
    const Case cases[] = {
        {"tile", [&](r2::Capture& c) { c.captureTile(&input, {}, 2); }},
        {"node", [&](r2::Capture& c) { c.captureNode(&node, 2); }},
    };
    for (const Case& c : cases)
    {
        r2::Capture capture;
        capture.isSingleBuffer = true;
        capture.debugClear = true;
        capture.debugColorVal = r::Color(0.0f, 0.0f, 1.0f, 1.0f);
        c.capture(capture);
        expectColor(at(capture, 0, 0), kBlue, std::string(c.what) + ": padding in the debug colour");
        // The same capture is used again, so blue left over from the first image, or a clear
        // colour still set, would show in the padding.
        capture.debugClear = false;
        c.capture(capture);
        expectColor(at(capture, 0, 0), kClear, std::string(c.what) + ": padding transparent again");
        expectColor(at(capture, 2, 2), kRed, std::string(c.what) + ": content");
    }
}

TEST_F(RenderBufferGLTest, ThePanelShowsTheTilePanelOfEachSurface)
{
    r2::Tile input = tileOf(solidTexture(4, 4, kRed));
    for (const bool single : {true, false})
    {
        SCOPED_TRACE(single ? "single buffer" : "double buffer");
        r2::Capture capture;
        capture.isSingleBuffer = single;
        capture.captureTile(&input, {}, 0);
        // The second call gives the double-buffered capture its front; after one call there is
        // just the work surface to show.
        capture.captureTile(&input, {}, 0);
        vtest::ImGuiHeadless gui;
        // The qualified name calls the base class's panel directly, even if Capture has one of its
        // own.
        gui.windowFrame([&] { capture.RenderBuffer::im(); });
        EXPECT_TRUE(gui.shows("Tile info:")) << gui.text();
        EXPECT_TRUE(gui.shows("uid: " + std::to_string(capture.workTile.uid))) << gui.text();
        if (!single)
        {
            EXPECT_TRUE(gui.shows("uid: " + std::to_string(capture.frontTile.uid))) << gui.text();
        }
    }
}

TEST_F(RenderBufferGLTest, DoubleBufferingHandsOutThePreviousCallsImage)
{
    r2::Capture capture;
    ASSERT_FALSE(capture.isSingleBuffer);
    r2::Tile red = tileOf(solidTexture(4, 4, kRed));
    r2::Tile green = tileOf(solidTexture(4, 4, kGreen));
    r2::Tile blue = tileOf(solidTexture(4, 4, kBlue));

    capture.captureTile(&red, {}, 0);
    expectColor(at(capture, 1, 1), kRed, "first call: no front yet, the image just made");
    nextFrame();
    // With each call the last work surface becomes the front and the new image goes into the
    // other. After this one red is the front and green the work; after the next, green is the
    // front and blue the work.
    capture.captureTile(&green, {}, 0);
    expectColor(at(capture, 1, 1), kRed, "second call: the first image");
    // getFramebuffer() is the work surface, while at() goes through getCurrentFramebuffer(), which
    // is the front once there is one.
    expectColor(imagePixel(capture.getFramebuffer(), 1, 1), kGreen, "work holds the new one");
    nextFrame();
    capture.captureTile(&blue, {}, 0);
    expectColor(at(capture, 1, 1), kGreen, "third call: the second image");
    EXPECT_EQ(capture.getCurrentTile(), &capture.frontTile);

    // Switching to single buffering forgets the front and renders into a fresh surface.
    nextFrame();
    capture.isSingleBuffer = true;
    capture.captureTile(&red, {}, 0);
    EXPECT_EQ(capture.front, nullptr);
    EXPECT_EQ(capture.getCurrentTile(), &capture.workTile);
    expectColor(at(capture, 1, 1), kRed, "single buffered: the image just made");
}

TEST_F(RenderBufferGLTest, EnsureSurfaceAsksAtLeastOnePixelAndReusesALargeEnoughSurface)
{
    r2::RenderBuffer rb(r2::TF_NEAREST, false);
    rb.ensureSurface(0, -3);
    ASSERT_NE(rb.getTexture(), nullptr);
    EXPECT_EQ(rb.getTexture()->getWidth(), 1);
    EXPECT_EQ(rb.getTexture()->getHeight(), 1);
    EXPECT_EQ(rb.getTile()->width, 1);

    r2::RenderBuffer twin(r2::TF_LINEAR, false);
    twin.ensureSurface(32, 32);
    // Call by call: the first surface is work; then the second is work and the first is front; the
    // 16 by 16 request swaps them back without a new surface, 32 being enough.
    r2::SingleFbPage* first = twin.work;
    twin.ensureSurface(32, 32);
    r2::SingleFbPage* second = twin.work;
    twin.ensureSurface(16, 16);
    EXPECT_EQ(twin.work, first) << "double buffered: the two surfaces alternate while they are large enough";
    EXPECT_EQ(twin.front, second);
    // The swap would bring the second surface back as work, but its 32 is less than 64, so another
    // takes its place.
    twin.ensureSurface(64, 16);
    EXPECT_NE(twin.work, second) << "too small: given back";
    EXPECT_EQ(twin.work->width, 64);
}

TEST_F(RenderBufferGLTest, SurfaceSizesNeverConvertOutOfRangeNumbers)
{
    const int32_t max = int32_t(GraphicContext::GetMaxTextureSize());
    // Converting a double that is NaN or out of the integer's range is undefined in C++, so the
    // limits must apply before the conversion. NaN ends at 1, and fractions are cut off, not
    // rounded: 17.9 gives 17.
    EXPECT_EQ(r2::RenderBuffer::surfaceSize(std::numeric_limits<double>::quiet_NaN()), 1);
    EXPECT_EQ(r2::RenderBuffer::surfaceSize(-1e300), 1);
    EXPECT_EQ(r2::RenderBuffer::surfaceSize(0.5), 1);
    EXPECT_EQ(r2::RenderBuffer::surfaceSize(17.9), 17);
    EXPECT_EQ(r2::RenderBuffer::surfaceSize(1e300), max);
    EXPECT_EQ(r2::RenderBuffer::surfaceSize(std::numeric_limits<double>::infinity()), max);

    r2::Capture capture;
    capture.useStableTextureSize = true;
    // The next multiple of this step above 100 is the largest int32_t itself, so the result has to
    // be cut to the texture limit.
    capture.texPadForStability = std::numeric_limits<int32_t>::max();
    EXPECT_EQ(capture.stableSize(100), max);
}

TEST_F(RenderBufferGLTest, ANodeIsCapturedInItsOwnSpaceWhateverItsParent)
{
    // Captures one red quad and returns its pixels, so that runs under different parents can be
    // compared as a whole. On the way it checks that the node has its position, scale, matrix and
    // manual flag back, although the image was made with the transform reset.
    auto capturePixels = [&](r2::Node* parent, bool manual) {
        r2::Bitmap* quad = new r2::Bitmap(parent);
        quad->copyTile(r2::GpuObjects::getWhiteTile());
        quad->tile->setPivot(-2, -2);
        quad->color = r::Color(1, 0, 0, 1);
        quad->setPos(7, 3);
        quad->setScale(2, 1);
        quad->syncMatrix();
        if (manual)
            quad->setManualMatrix(quad->getMatrix());
        const Vantu::Matrix44 before = quad->getMatrix();
        r2::Capture capture;
        capture.isSingleBuffer = true;
        r2::Tile* out = capture.captureNode(quad, 0);
        EXPECT_DOUBLE_EQ(quad->x, 7);
        EXPECT_DOUBLE_EQ(quad->scaleX, 2);
        EXPECT_EQ((quad->nodeFlags & r2::NF_ManualMatrix) != 0, manual);
        EXPECT_EQ(quad->getMatrix().m[3], before.m[3]);
        // Bounds with the transform reset: (-2, -2) to (2, 2), a 4 by 4 image.
        EXPECT_EQ(out->width, 4);
        EXPECT_EQ(out->height, 4);
        EXPECT_EQ(out->dx, -2);
        EXPECT_EQ(out->dy, -2);
        std::vector<uint32_t> pixels = readFrameBuffer(capture.getFramebuffer());
        quad->destroy();
        return pixels;
    };
    // The run without a parent is the yardstick. A scale of 2 or the position (7, 3) leaking into
    // the capture would change the image's size or leave pixels uncovered.
    const std::vector<uint32_t> alone = capturePixels(nullptr, false);
    for (uint32_t p : alone)
        EXPECT_EQ(p, kRed);
    r2::Node parent;
    parent.setPos(100, 50);
    parent.setScale(2, 2);
    parent.syncMatrix();
    EXPECT_EQ(capturePixels(&parent, false), alone);
    EXPECT_EQ(capturePixels(&parent, true), alone);
}

TEST_F(RenderBufferGLTest, APaddedNodeCaptureDrawnAtTheNodesOriginLandsOnTheNode)
{
    r2::Bitmap* square = new r2::Bitmap();
    square->copyTile(r2::GpuObjects::getWhiteTile());
    square->tile->setPivot(-2.25, -2); // fractional: the area starts at the floor, -3
    square->color = r::Color(1, 0, 0, 1);
    r2::Capture capture;
    capture.isSingleBuffer = true;
    r2::Tile* out = capture.captureNode(square, 3);
    // The left edge goes down to floor(-2.25) = -3, and the padding of 3 makes it -6. The right
    // edge at 1.75 goes up to 2, so the width is 5 + 6 = 11; the height is 4 + 6 = 10.
    EXPECT_EQ(out->dx, -6) << "the padding is in the pivot";
    EXPECT_EQ(out->dy, -5);
    EXPECT_EQ(out->width, 11);
    EXPECT_EQ(out->height, 10);

    r2::RenderBuffer target(r2::TF_NEAREST, true);
    target.ensureSurface(20, 20);
    r2::Bitmap shown;
    shown.copyTile(out);
    shown.setPos(10, 10);
    shown.drawTo(target.getTexture(), target.getFramebuffer(), target.scene);
    // The square covers (7.75, 8) to (11.75, 12): pixel centres 8 to 11 along both axes.
    expectColor(at(target, 8, 8), kRed, "placed back");
    expectColor(at(target, 11, 11), kRed, "placed back");
    // Pixel 7 has its centre at 7.5, outside the edge at 7.75, so it stays clear although the
    // square overlaps a quarter of it.
    expectColor(at(target, 7, 9), kClear, "left of it");
    expectColor(at(target, 12, 9), kClear, "right of it");
    square->destroy();
}

TEST_F(RenderBufferGLTest, EmptyAndFarAwayNodesGiveBoundedSurfaces)
{
    r2::Capture capture;
    capture.isSingleBuffer = true;
    EXPECT_EQ(capture.captureNode(nullptr, 0), nullptr);

    r2::Node empty;
    r2::Tile* out = capture.captureNode(&empty, 3);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->width, 6);
    expectColor(at(capture, 2, 2), kClear, "nothing drawn");

    // Lowering the reported limit lets the clamp be tested without a huge surface.
    m_counting->maxTextureSize = 256;
    r2::Node root;
    r2::Bitmap* nearby = new r2::Bitmap(&root);
    nearby->copyTile(r2::GpuObjects::getWhiteTile());
    r2::Bitmap* far = new r2::Bitmap(&root);
    far->copyTile(r2::GpuObjects::getWhiteTile());
    // Ten million units away, so the root's bounds are far wider than the surface may be.
    far->setPos(1e7, 0);
    out = capture.captureNode(&root, 0);
    ASSERT_NE(capture.getTexture(), nullptr);
    EXPECT_EQ(capture.getTexture()->getWidth(), 256);
    EXPECT_LE(out->width, 256);
    root.destroyAllChildren();

    // A null tile: a copy of the white tile.
    r2::Tile* white = capture.captureTile(nullptr, {}, 0);
    // The returned tile is a member of the capture, so the pointer holds as long as the capture
    // lives; the texture in it is the shared white one.
    EXPECT_EQ(white, &capture.fallbackTile);
    EXPECT_EQ(white->texture, r2::GpuObjects::whiteTexture);
}

TEST_F(RenderBufferGLTest, HooksRunOnTheQuadInOrderAndEmptyOnesAreSkipped)
{
    r2::Capture capture;
    capture.isSingleBuffer = true;
    r2::Tile input = tileOf(solidTexture(2, 2, 0xFFFFFFFF));
    std::vector<int> order;
    r2::SpriteHooks hooks;
    hooks.push_back([&](r2::Sprite* s) {
        order.push_back(1);
        s->color = r::Color(0, 0, 1, 1);
    });
    // An empty std::function throws when called, so it has to be passed over, and the hook after
    // it must still run.
    hooks.push_back(nullptr);
    hooks.push_back([&](r2::Sprite*) { order.push_back(3); });
    capture.captureTile(&input, hooks, 0);
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
    expectColor(at(capture, 0, 0), kBlue, "tinted by the hook");
}

TEST_F(RenderBufferGLTest, InASteadyStateThePoolServesEverySurface)
{
    r2::RenderBuffer frame(r2::TF_NEAREST, true);
    r2::Capture capture;
    capture.useStableTextureSize = true;
    r2::PostFxStack stack;
    stack.bloomOn = true;
    stack.vignetteOn = true;
    r2::Tile input = tileOf(solidTexture(40, 30, 0xFFFFFFFF));
    r2::RenderBuffer screen(r2::TF_NEAREST, true);
    int texturesAtFrame3 = 0, frameBuffersAtFrame3 = 0;
    for (int f = 0; f < 100; ++f)
    {
        // Frames 0 to 2 give the pool time to fill. The counts taken here must then stand still
        // through the remaining 97 frames.
        if (f == 3)
        {
            texturesAtFrame3 = m_counting->textures;
            frameBuffersAtFrame3 = m_counting->frameBuffers;
        }
        frame.ensureSurface(80, 60);
        r2::Bitmap quad;
        quad.copyTile(&input);
        quad.drawTo(frame.getTexture(), frame.getFramebuffer(), frame.scene);
        // The capture's content grows by less than a step from frame to frame.
        input.setSize(40 + f % 5, 30);
        capture.captureTile(&input, {}, 2);
        screen.ensureSurface(160, 120);
        {
            r2::RenderContext ctx(m_graphic.get());
            ctx.pushFramebuffer(screen.getFramebuffer());
            frame.scene->setupCamera(&ctx, 160, 120);
            Vantu::Matrix44 scale;
            // Entries 0 and 5 scale x and y, taking the 80 by 60 frame to the 160 by 120 screen.
            scale.m[0] = 2.0f;
            scale.m[5] = 2.0f;
            stack.render(&ctx, scale, frame.getCurrentTile());
            ctx.popFramebuffer();
        }
        // Collecting in each round is part of the check: surfaces needed again in the next frame
        // must survive it, or the counts would rise.
        r2::SurfacePool::collect();
        nextFrame();
    }
    EXPECT_EQ(m_counting->textures, texturesAtFrame3);
    EXPECT_EQ(m_counting->frameBuffers, frameBuffersAtFrame3);
}

} // namespace
