// Filtered nodes drawn into a render target and read back: where the flattened image lands for
// fractional bounds, paddings and stable sizes; a layer's opacity against the base's; static and
// dynamic processing; flattening at the node's scale; parents and manual matrices kept out; and
// the pixels of every filter kind, with a steady state in which the pool serves every surface.

#include "RenderTargetSupport.h"

#include "r2/Bitmap.h"
#include "r2/BlurPass.h"
#include "r2/Filter.h"
#include "r2/GpuObjects.h"
#include "r2/RenderBuffer.h"
#include "r2/Sprite.h"
#include "r2/filter/Bloom.h"
#include "r2/filter/Blur.h"
#include "r2/filter/ColorMatrix.h"
#include "r2/filter/Copy.h"
#include "r2/filter/Glow.h"
#include "r2/filter/Layer.h"

#include <cmath>
#include <vector>

using namespace Vantu;

namespace {

constexpr int kTarget = 64;

// A row of the compositing table below.
struct CompositeCase;

class FilterGLTest : public vtest::RenderTargetGLTest
{
protected:
    void SetUp() override
    {
        RenderTargetGLTest::SetUp();
        if (HasFatalFailure())
            return;
        m_target = std::make_unique<r2::RenderBuffer>(r2::TF_NEAREST, true);
    }
    void TearDown() override
    {
        m_target.reset();
        RenderTargetGLTest::TearDown();
    }

    // A solid rectangle of the white tile, tinted, under the parent.
    static r2::Bitmap* rect(r2::Node* parent, double x, double y, double w, double h,
                            const r::Color& c = r::Color(1, 1, 1, 1))
    {
        r2::Bitmap* b = new r2::Bitmap(parent);
        b->copyTile(r2::GpuObjects::getWhiteTile());
        b->tile->setSize(w, h);
        b->setPos(x, y);
        b->color = c;
        return b;
    }
    // The node drawn into a fresh transparent target.
    void draw(r2::Node& node)
    {
        m_target->ensureSurface(kTarget, kTarget);
        node.drawTo(m_target->getTexture(), m_target->getFramebuffer(), m_target->scene);
    }
    vtest::Rgba px(int x, int y) { return imagePixel(m_target->getFramebuffer(), x, y); }
    // Centre of mass of the red channel along row y.
    double rowCentroid(int y)
    {
        double sum = 0, weighted = 0;
        for (int x = 0; x < kTarget; ++x)
        {
            const int r = px(x, y).r;
            sum += r;
            weighted += double(r) * x;
        }
        return sum > 0 ? weighted / sum : -1;
    }
    double columnCentroid(int x)
    {
        double sum = 0, weighted = 0;
        for (int y = 0; y < kTarget; ++y)
        {
            const int r = px(x, y).r;
            sum += r;
            weighted += double(r) * y;
        }
        return sum > 0 ? weighted / sum : -1;
    }

    void expectCompositesAsAPlainBitmap(const std::vector<CompositeCase>& cases);

    std::unique_ptr<r2::RenderBuffer> m_target;
};

TEST_F(FilterGLTest, TheFlattenedImageLandsOnTheNodeForFractionalBounds)
{
    struct Case
    {
        int pad;
        bool stable;
        int surfaceW, surfaceH;
        double pivotX, pivotY;
    };
    // Content (10.2, 3.5) to (40, 20): from the floor of its corner to the ceiling of the other.
    const Case cases[] = {{0, false, 30, 17, 10, 3}, {0, true, 32, 32, 10, 3}, {4, false, 38, 25, 6, -1}};
    for (const Case& c : cases)
    {
        r2::Sprite root;
        rect(&root, 10.2, 3.5, 29.8, 16.5);
        auto* f = new r2::Filter();
        f->pad = c.pad;
        f->useStableTextureSize = c.stable;
        root.filter = f;
        draw(root);
        ASSERT_NE(f->getResult(), nullptr);
        EXPECT_EQ(f->count, 1);
        Texture* flat = f->flattenBuffer->getTexture();
        EXPECT_EQ(flat->getWidth(), c.surfaceW) << "pad " << c.pad << " stable " << c.stable;
        EXPECT_EQ(flat->getHeight(), c.surfaceH);
        EXPECT_EQ(f->getResult()->dx, c.pivotX);
        EXPECT_EQ(f->getResult()->dy, c.pivotY);
        EXPECT_GT(px(10, 4).r, 250) << "the column starting at 10.2 is kept";
        EXPECT_GT(px(39, 19).r, 250);
        EXPECT_EQ(px(9, 4).a, 0);
        EXPECT_EQ(px(40, 10).a, 0);
        EXPECT_EQ(px(20, 20).a, 0);
    }
}

TEST_F(FilterGLTest, ALayerAppliesTheOpacityOnceWhereTheBaseShowsTheOverlap)
{
    auto overlap = [&](r2::Filter* f) {
        r2::Sprite root;
        root.alpha = 0.5;
        rect(&root, 0, 0, 10, 10, r::Color(1, 0, 0, 1));
        rect(&root, 5, 0, 10, 10, r::Color(1, 0, 0, 1));
        root.filter = f;
        draw(root);
        return std::make_pair(px(2, 5).r, px(7, 5).r);
    };
    const auto layer = overlap(new r2::filter::Layer());
    EXPECT_NEAR(layer.first, 128, 3);
    EXPECT_NEAR(layer.second, 128, 3) << "one layer: the overlap is not darker";
    const auto base = overlap(new r2::Filter());
    EXPECT_NEAR(base.first, 128, 3);
    EXPECT_NEAR(base.second, 191, 3) << "each child at half opacity: the overlap shows through";
    const auto plain = overlap(nullptr);
    EXPECT_EQ(plain, base) << "the base filter draws what the node draws";

    // Parents' opacity is applied once, by the result.
    r2::Sprite parent;
    parent.alpha = 0.5;
    r2::Sprite* child = new r2::Sprite(&parent);
    rect(child, 0, 0, 10, 10, r::Color(1, 0, 0, 1));
    child->filter = new r2::filter::Layer();
    draw(parent);
    EXPECT_NEAR(px(2, 5).r, 128, 3);

    // The same for filtered nodes that are not sprites, with either filter.
    for (bool layer : {true, false})
    {
        r2::Sprite faded;
        faded.alpha = 0.5;
        r2::Node* plainNode = new r2::Node(&faded);
        rect(plainNode, 0, 0, 10, 10, r::Color(1, 0, 0, 1));
        plainNode->filter = layer ? new r2::filter::Layer() : new r2::Filter();
        draw(faded);
        EXPECT_NEAR(px(2, 5).r, 128, 3) << (layer ? "layer" : "base filter");
    }
}

// A filtered sprite composites its result as it would draw itself: a sprite over a grey ground,
// with a Copy filter over a child of colour C, against a bitmap of the same blend drawn in the
// colour tint x C without a filter. The depth rows put a red occluder before it or a blue probe
// after it, both reading or writing depth, so the sprite's depth switches and its slope from
// top to bottom show in the colours of its top and bottom rows.
constexpr float kNone = 2.0f; // no occluder or probe
struct CompositeCase
{
    const char* what;
    Vantu::TransparencyType blend;
    r::Color tint;
    bool kill;
    float childAlpha;
    bool depthRead = false;
    bool depthWrite = false;
    float zTop = 0.0f;
    float zBottom = 0.0f;
    float occluderZ = kNone;
    float probeZ = kNone;
    // The slope puts the top and the bottom rows on either side of the other rectangle.
    bool split = false;
};

void FilterGLTest::expectCompositesAsAPlainBitmap(const std::vector<CompositeCase>& cases)
{
    const r::Color ground(0.5f, 0.5f, 0.5f, 1.0f);
    const r::Color child(0.25f, 1.0f, 0.5f, 1.0f);
    // Inside the 8 x 8 square at (4, 4): its top and its bottom rows.
    const int rows[] = {5, 10};
    for (const CompositeCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto subjectDepth = [&c](r2::Sprite& s) {
            s.depthRead = c.depthRead;
            s.depthWrite = c.depthWrite;
            if (c.zTop != 0.0f || c.zBottom != 0.0f)
                s.setZ(c.zTop, c.zBottom);
        };
        auto around = [&c](r2::Node& root, bool before) {
            const float z = before ? c.occluderZ : c.probeZ;
            if (z == kNone)
                return;
            r2::Bitmap* other = rect(&root, 2, 2, 12, 12, before ? r::Color(1, 0, 0, 1) : r::Color(0, 0, 1, 1));
            other->blendmode = Vantu::TT_OPAQUE;
            other->depthRead = !before;
            other->depthWrite = before;
            other->setZ(z, z);
        };
        r2::Node plain;
        rect(&plain, 0, 0, 20, 20, ground);
        around(plain, true);
        r2::Bitmap* reference = rect(&plain, 4, 4, 8, 8,
                                     r::Color(c.tint.r * child.r, c.tint.g * child.g, c.tint.b * child.b,
                                              c.childAlpha));
        reference->blendmode = c.blend;
        reference->killAlpha = c.kill;
        subjectDepth(*reference);
        around(plain, false);
        draw(plain);
        vtest::Rgba expected[2];
        for (int i = 0; i < 2; ++i)
            expected[i] = px(8, rows[i]);

        r2::Node filtered;
        rect(&filtered, 0, 0, 20, 20, ground);
        around(filtered, true);
        auto* sprite = new r2::Sprite(&filtered);
        rect(sprite, 4, 4, 8, 8, r::Color(child.r, child.g, child.b, c.childAlpha));
        sprite->blendmode = c.blend;
        sprite->color = c.tint;
        sprite->killAlpha = c.kill;
        subjectDepth(*sprite);
        sprite->filter = new r2::filter::Copy();
        around(filtered, false);
        draw(filtered);
        for (int i = 0; i < 2; ++i)
        {
            SCOPED_TRACE(i == 0 ? "top row" : "bottom row");
            const vtest::Rgba got = px(8, rows[i]);
            EXPECT_NEAR(got.r, expected[i].r, 3);
            EXPECT_NEAR(got.g, expected[i].g, 3);
            EXPECT_NEAR(got.b, expected[i].b, 3);
        }
        if (c.split)
            EXPECT_NE(expected[0].g, expected[1].g) << "the slope shows: one row hidden, the other not";
    }
}

TEST_F(FilterGLTest, AFilteredSpriteCompositesWithItsOwnBlendColourAndAlphaKill)
{
    const r::Color white(1, 1, 1, 1);
    expectCompositesAsAPlainBitmap({
        {"alpha", Vantu::TT_ALPHA, white, false, 1.0f},
        {"add", Vantu::TT_ADD, white, false, 1.0f},
        {"screen", Vantu::TT_SCREEN, white, false, 1.0f},
        {"multiply", Vantu::TT_MULTIPLY, white, false, 1.0f},
        {"opaque", Vantu::TT_OPAQUE, white, false, 1.0f},
        {"tinted", Vantu::TT_ALPHA, r::Color(0.5f, 1, 0.5f, 1), false, 1.0f},
        {"killed", Vantu::TT_ALPHA, white, true, 0.25f},
        {"kept", Vantu::TT_ALPHA, white, true, 0.75f},
        {"depth write, probe at one side", Vantu::TT_ALPHA, white, false, 1.0f, false, true, -0.5f, -0.5f, kNone, 0.5f},
        {"depth write, probe at the other", Vantu::TT_ALPHA, white, false, 1.0f, false, true, 0.5f, 0.5f, kNone, -0.5f},
        {"depth read, occluder at one side", Vantu::TT_ALPHA, white, false, 1.0f, true, false, 0.5f, 0.5f, -0.5f},
        {"depth read, occluder at the other", Vantu::TT_ALPHA, white, false, 1.0f, true, false, -0.5f, -0.5f, 0.5f},
    });
}

// The depth slope from the sprite's top to its bottom edge, as a plain bitmap spreads it. The
// sprite draws only its child: the slope runs over what it draws, not over the whole surface.
TEST_F(FilterGLTest, AFilteredSpriteSpreadsItsDepthSlopeAsItWouldDrawIt)
{
    const r::Color white(1, 1, 1, 1);
    expectCompositesAsAPlainBitmap({
        {"depth write over a slope", Vantu::TT_ALPHA, white, false, 1.0f, false, true, -0.5f, 0.5f, kNone, 0.0f, true},
        {"depth read over a slope", Vantu::TT_ALPHA, white, false, 1.0f, true, false, -0.5f, 0.5f, 0.0f, kNone, true},
        {"depth read and write over a slope", Vantu::TT_OPAQUE, white, false, 1.0f, true, true, 0.5f, -0.5f, 0.0f, 0.0f,
         true},
    });
}

TEST_F(FilterGLTest, StaticFiltersProcessTwiceDynamicOnesEveryTime)
{
    r2::Sprite root;
    rect(&root, 0, 0, 8, 8);
    auto* f = new r2::Filter();
    f->mode = r2::FM_Static;
    root.filter = f;
    for (int i = 0; i < 4; ++i)
        draw(root);
    EXPECT_EQ(f->count, 2);
    EXPECT_GT(px(4, 4).r, 250) << "the last result is still drawn";
    f->invalidate();
    for (int i = 0; i < 3; ++i)
        draw(root);
    EXPECT_EQ(f->count, 2);

    f->mode = r2::FM_Dynamic;
    for (int i = 0; i < 3; ++i)
        draw(root);
    EXPECT_EQ(f->count, 5);

    // Not drawn to the target, still processed.
    f->renderToBackbuffer = false;
    draw(root);
    EXPECT_EQ(f->count, 6);
    EXPECT_EQ(px(4, 4).a, 0);

    // A disabled filter is bypassed and drops its results.
    f->renderToBackbuffer = true;
    f->enabled = false;
    draw(root);
    EXPECT_EQ(f->count, 0);
    EXPECT_GT(px(4, 4).r, 250);
}

TEST_F(FilterGLTest, FlatteningAtTheNodesScaleCoversTheSameArea)
{
    r2::Sprite root;
    rect(&root, 0, 0, 10, 10);
    root.setPos(5, 5);
    root.setScale(2, 2);
    auto* f = new r2::Filter();
    f->useStableTextureSize = false;
    f->takeScaleIntoAccount = true;
    root.filter = f;
    draw(root);
    ASSERT_NE(f->getResult(), nullptr);
    EXPECT_EQ(f->flattenBuffer->getTexture()->getWidth(), 20) << "twice the resolution";
    EXPECT_EQ(f->getResult()->width, 10);
    EXPECT_GT(px(6, 6).r, 250);
    EXPECT_GT(px(24, 24).r, 250);
    EXPECT_EQ(px(26, 26).a, 0);
    EXPECT_EQ(root.scaleX, 2) << "the transform is given back";

    // A scale of 0 makes nothing (and keeps the result); a negative one flattens at its size.
    root.setScale(0, 2);
    draw(root);
    EXPECT_EQ(f->count, 1);
    root.setScale(-1, 1);
    draw(root);
    EXPECT_EQ(f->count, 2);
    EXPECT_EQ(f->flattenBuffer->getTexture()->getWidth(), 10);
}

TEST_F(FilterGLTest, ParentsAndManualMatricesStayOutOfTheFlattening)
{
    r2::Node parent;
    parent.setPos(20, 10);
    r2::Sprite* root = new r2::Sprite(&parent);
    rect(root, 0, 0, 8, 8);
    root->filter = new r2::Filter();
    // As a frame's update leaves it.
    parent.syncAllMatrix(true);
    draw(parent);
    EXPECT_GT(px(21, 11).r, 250);
    EXPECT_GT(px(27, 17).r, 250);
    EXPECT_EQ(px(19, 11).a, 0);
    EXPECT_EQ(px(29, 11).a, 0);

    // A manual matrix survives the flattening.
    Matrix44 manual;
    manual.m[3] = 30.0f;
    manual.m[7] = 30.0f;
    root->setManualMatrix(manual);
    root->trsDirty = false;
    draw(parent);
    EXPECT_NE(root->nodeFlags & r2::NF_ManualMatrix, 0u);
    EXPECT_EQ(root->getMatrix().m[3], 30.0f);
    EXPECT_GT(px(31, 31).r, 250);
    EXPECT_EQ(px(21, 11).a, 0);
}

TEST_F(FilterGLTest, ABlurredDotStaysWhereItWas)
{
    struct Case
    {
        float x, y;
    };
    for (const Case& c : {Case{6, 0}, Case{0, 6}, Case{6, 6}})
    {
        r2::Sprite root;
        // A dot with fractional bounds: it covers pixel (20, 30).
        rect(&root, 20.4, 30.4, 1, 1);
        auto* f = new r2::filter::Blur(Vantu::Vector2(c.x, c.y), 1.0f, r2::TF_NEAREST);
        root.filter = f;
        draw(root);
        if (c.x > 0)
        {
            EXPECT_NEAR(rowCentroid(30), 20.0, 0.5) << c.x << "," << c.y;
        }
        if (c.y > 0)
        {
            EXPECT_NEAR(columnCentroid(20), 30.0, 0.5) << c.x << "," << c.y;
        }
        EXPECT_GT(px(20, 30).r, 0);
    }

    // Size (0, 0): the flattened image itself, no pass.
    r2::Sprite root;
    rect(&root, 4, 4, 4, 4);
    auto* f = new r2::filter::Blur(Vantu::Vector2(0, 0), 1.0f, r2::TF_NEAREST);
    root.filter = f;
    draw(root);
    EXPECT_EQ(f->getResult(), f->flattenBuffer->getTile());
    EXPECT_EQ(f->passH->work, nullptr);
    EXPECT_EQ(f->passV->work, nullptr);
    EXPECT_GT(px(5, 5).r, 250);
}

TEST_F(FilterGLTest, GlowModes)
{
    struct Case
    {
        bool internal, knockout;
        int insideR, insideG, outsideR;
    };
    // Inside the square and two pixels out of it: the node over its glow, the node's shape
    // erased from the glow, the glow multiplied by the node (internal wins over knockout).
    const Case cases[] = {
        {false, false, 255, 255, 255},
        {false, true, 0, 0, 255},
        {true, false, 255, 0, 0},
        {true, true, 255, 0, 0},
    };
    for (const Case& c : cases)
    {
        r2::Sprite root;
        rect(&root, 20, 20, 8, 8);
        auto* f = new r2::filter::Glow(Vantu::Vector2(3, 3), r::Color(1, 0, 0, 1), 1.0f, r2::TF_NEAREST, c.knockout,
                                       c.internal);
        root.filter = f;
        // Twice: the composite's bitmaps live on from one processing to the next.
        draw(root);
        draw(root);
        const vtest::Rgba inside = px(24, 24), outside = px(18, 24);
        const std::string what = std::string(c.internal ? "internal " : "") + (c.knockout ? "knockout" : "");
        EXPECT_NEAR(inside.r, c.insideR, 40) << what;
        EXPECT_NEAR(inside.g, c.insideG, 40) << what;
        EXPECT_NEAR(outside.r, c.outsideR, 60) << what;
        EXPECT_LT(outside.g, 30) << what;
        EXPECT_LT(px(2, 2).a, 5) << what;
    }
}

TEST_F(FilterGLTest, AColourMatrixRecoloursTheLayerUntilItsSourceGoes)
{
    r2::Sprite root;
    rect(&root, 4, 4, 8, 8, r::Color(1, 0, 0, 1));
    Matrix44 redToGreen;
    const float m[16] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::copy(m, m + 16, redToGreen.m);
    auto* f = new r2::filter::ColorMatrix(redToGreen);
    root.filter = f;
    draw(root);
    EXPECT_LT(px(6, 6).r, 5);
    EXPECT_GT(px(6, 6).g, 250);
    f->setMatrixSource(nullptr);
    draw(root);
    EXPECT_GT(px(6, 6).r, 250);
    EXPECT_LT(px(6, 6).g, 5);
}

TEST_F(FilterGLTest, CopyAndBloomKinds)
{
    {
        r2::Sprite root;
        rect(&root, 4, 4, 8, 8, r::Color(0, 0, 1, 1));
        root.filter = new r2::filter::Copy();
        draw(root);
        EXPECT_GT(px(6, 6).b, 250);
        EXPECT_EQ(px(13, 6).a, 0);
    }
    r2::Sprite root;
    rect(&root, 20, 20, 8, 8);
    auto* f = new r2::filter::Bloom();
    f->settings.dx = f->settings.dy = 3.0f;
    f->settings.intensity = 2.0f;
    root.filter = f;
    draw(root);
    EXPECT_GT(px(24, 24).r, 250);
    EXPECT_GT(px(18, 24).r, 10) << "the bright square blooms past its edge";
    EXPECT_LT(px(4, 4).r, 3);
    // Nothing to add: the flattened node as it is.
    f->settings.mul = r::Color(0, 0, 0, 0);
    draw(root);
    EXPECT_GT(px(24, 24).r, 250);
    EXPECT_EQ(px(18, 24).a, 0);
}

TEST_F(FilterGLTest, InASteadyStateThePoolServesEveryFilterSurface)
{
    r2::Sprite root;
    r2::Bitmap* moving = rect(&root, 10, 10, 12, 12);
    auto* glow = new r2::filter::Glow(Vantu::Vector2(2, 2), r::Color(0, 1, 0, 1), 1.0f, r2::TF_NEAREST, false, false);
    root.filter = glow;
    r2::Sprite other;
    rect(&other, 30, 30, 6, 6);
    auto* bloom = new r2::filter::Bloom();
    bloom->settings.dx = bloom->settings.dy = 2.0f;
    other.filter = bloom;
    int texturesAtFrame3 = 0, frameBuffersAtFrame3 = 0;
    for (int frame = 0; frame < 30; ++frame)
    {
        if (frame == 3)
        {
            texturesAtFrame3 = m_counting->textures;
            frameBuffersAtFrame3 = m_counting->frameBuffers;
        }
        // The content moves by less than a stable step.
        moving->setPos(10 + frame % 3, 10);
        draw(root);
        draw(other);
        r2::SurfacePool::collect();
        nextFrame();
    }
    EXPECT_EQ(m_counting->textures, texturesAtFrame3);
    EXPECT_EQ(m_counting->frameBuffers, frameBuffersAtFrame3);
}

} // namespace
