// Vector graphics and vertex arrays drawn by the real shader library and back end: a disc's edge,
// a thick line's ends, a gradient's corners, the product of the default colour, the sprite colour
// and the group opacity, a node too large for one transient allocation, a vertex array's corner
// colours, and runs of sibling nodes drawn as one.

#include "r2/Graphics.h"
#include "r2/Lib.h"
#include "r2/RenderBuffer.h"
#include "r2/Scene.h"
#include "r2/VertexArray.h"
#include "r3/Graphics3D.h"

#include "engine_cpp/1-graphics/Graphic.h"
#include "shared/opengl/1-graphics/OGLCalls.h"
#include "shared/opengl/1-graphics/OGLFrameBuffer.h"
#include "FrameworkGLTest.h"

#include <cmath>
#include <functional>
#include <vector>
#include <memory>
#include <string>

using namespace Vantu;

namespace {

using vtest::Rgb;

class GraphicsGLTest : public vtest::FrameworkGLTest
{
protected:
    GraphicsGLTest() : FrameworkGLTest("graphics") {}

    void SetUp() override
    {
        FrameworkGLTest::SetUp();
        if (HasFatalFailure())
            return;
        m_scene.stopListening();
        m_scene.clearColor = r::Color(0, 0, 0, 1);
    }
    void TearDown() override
    {
        if (m_backend)
            m_scene.destroyAllChildren();
        FrameworkGLTest::TearDown();
    }

    void render()
    {
        m_scene.update(0.0);
        vtest::AssertCapture asserts;
        const uint32_t depth = m_graphic->getStateCount();
        m_scene.render(m_graphic.get());
        EXPECT_EQ(m_graphic->getStateCount(), depth) << "every pushed state popped";
        EXPECT_EQ(asserts.count(), 0u);
    }

    r2::Scene m_scene;
};

TEST_F(GraphicsGLTest, ADiscFillsItsCircleAndStopsAtItsEdge)
{
    auto* g = new r2::Graphics(&m_scene);
    g->setDefaultColor(r::Color::Red);
    g->drawDisc(64, 64, 40, 0);
    render();
    expectPixel(64, 64, {255, 0, 0}, "centre");
    // Inside the rim on every axis, and just outside it.
    for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
    {
        expectPixel(64 + dx * 37, 64 + dy * 37, {255, 0, 0}, "inside the rim");
        expectPixel(64 + dx * 42, 64 + dy * 42, {0, 0, 0}, "outside the rim");
    }
    // On the diagonal, the 101-sided polygon still reaches 39 units out.
    const int d = int(39.0 / std::sqrt(2.0));
    expectPixel(64 + d, 64 + d, {255, 0, 0}, "diagonal inside");
    expectPixel(64 + 31, 64 + 31, {0, 0, 0}, "diagonal outside");
}

TEST_F(GraphicsGLTest, EveryShapeKindCoversItsPixels)
{
    // One shape per 64-pixel cell, each with points it must cover and points it must leave.
    struct Probe
    {
        int x, y;
        bool covered;
    };
    struct Case
    {
        const char* what;
        std::function<void(r2::Graphics&)> draw;
        std::vector<Probe> probes;
    };
    const std::vector<Case> cases = {
        {"ring",
         [](r2::Graphics& g) { g.drawCircle(32, 32, 20, 4, 0); },
         {{52, 32, true}, {32, 12, true}, {32, 32, false}, {32, 56, false}}},
        {"hollow rect",
         [](r2::Graphics& g) { g.drawHollowRect(16, 16, 48, 48, 4); },
         {{14, 30, true}, {30, 14, true}, {50, 50, true}, {13, 13, true}, {32, 32, false}, {8, 8, false}}},
        {"pie",
         [](r2::Graphics& g) { g.drawPie(Vantu::Vector2(32, 32), 24, 0.0f, 1.5707964f, 0); },
         {{40, 40, true}, {24, 40, false}, {40, 24, false}}},
        {"triangle", [](r2::Graphics& g) { g.addTriangle(8, 8, 56, 8, 8, 56); }, {{16, 16, true}, {50, 50, false}}},
        {"cross",
         [](r2::Graphics& g) { g.drawCross(32, 32, 20, 4); },
         {{14, 32, true}, {32, 50, true}, {20, 20, false}}},
        {"arc",
         [](r2::Graphics& g) {
             r2::GeomArc arc;
             arc.x = 32;
             arc.y = 32;
             arc.radius = 20;
             arc.angle = 3.1415927f;
             arc.thickness = 4;
             g.drawArc(arc);
         },
         {{32, 52, true}, {52, 33, true}, {32, 12, false}, {32, 32, false}}},
        {"band",
         [](r2::Graphics& g) { g.drawBand(Vantu::Vector2(8, 20), Vantu::Vector2(56, 20), 5, 1.5707964f); },
         {{30, 25, true}, {30, 29, true}, {30, 17, false}, {30, 33, false}}},
        {"quad",
         [](r2::Graphics& g) {
             g.drawQuad(Vantu::Vector2(10, 10), Vantu::Vector2(54, 10), Vantu::Vector2(54, 54), Vantu::Vector2(10, 54));
         },
         {{12, 12, true}, {52, 52, true}, {5, 32, false}}},
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        auto* g = new r2::Graphics(&m_scene);
        g->setPos(double((i % 4) * 64), double((i / 4) * 64));
        g->setDefaultColor(r::Color::White);
        cases[i].draw(*g);
    }
    render();
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const int ox = int(i % 4) * 64, oy = int(i / 4) * 64;
        for (const Probe& p : cases[i].probes)
        {
            const int v = p.covered ? 255 : 0;
            expectPixel(ox + p.x, oy + p.y, {v, v, v},
                        std::string(cases[i].what) + (p.covered ? " covers" : " leaves"));
        }
    }
}

TEST_F(GraphicsGLTest, AThickLineCoversItsBandWithoutCaps)
{
    auto* g = new r2::Graphics(&m_scene);
    g->setDefaultColor(r::Color::Green);
    g->drawLine(20, 100, 200, 100, 10);
    render();
    expectPixel(21, 100, {0, 255, 0}, "first column");
    expectPixel(198, 100, {0, 255, 0}, "last column");
    expectPixel(110, 96, {0, 255, 0}, "top edge inside");
    expectPixel(110, 103, {0, 255, 0}, "bottom edge inside");
    expectPixel(17, 100, {0, 0, 0}, "no cap before the start");
    expectPixel(203, 100, {0, 0, 0}, "no cap after the end");
    expectPixel(110, 93, {0, 0, 0}, "above the band");
    expectPixel(110, 107, {0, 0, 0}, "below the band");
}

TEST_F(GraphicsGLTest, AGradientRectHasItsColoursAtItsCorners)
{
    auto* g = new r2::Graphics(&m_scene);
    g->drawGradientRect(Vantu::Vector2(10, 10), Vantu::Vector2(210, 110), r::Color::Red, r::Color::Blue);
    // The same with its corners given the other way up lands in the same place.
    auto* flipped = new r2::Graphics(&m_scene);
    flipped->drawGradientRect(Vantu::Vector2(10, 240), Vantu::Vector2(210, 140), r::Color::Red, r::Color::Blue);
    render();
    for (int top : {10, 140})
    {
        expectPixel(11, top + 1, {254, 0, 1}, "top left", 4);
        expectPixel(11, top + 98, {254, 0, 1}, "bottom left", 4);
        expectPixel(208, top + 1, {2, 0, 253}, "top right", 4);
        expectPixel(208, top + 98, {2, 0, 253}, "bottom right", 4);
        expectPixel(110, top + 50, {128, 0, 128}, "middle", 4);
        expectPixel(110, top - 3, {0, 0, 0}, "above");
    }
}

TEST_F(GraphicsGLTest, DefaultColourSpriteColourAndOpacityMultiply)
{
    auto* group = new r2::Node(&m_scene);
    group->alpha = 0.5;
    auto* g = new r2::Graphics(group);
    g->setDefaultColor(r::Color(1, 1, 0, 1));
    g->color = r::Color(1, 0.5f, 1, 1);
    g->drawRect(0, 0, 50, 50);
    // Additive, drawn in its own blend mode.
    auto* add = new r2::Graphics(&m_scene);
    add->blendAdd();
    add->setDefaultColor(r::Color(0, 0, 1, 1));
    add->drawRect(25, 0, 75, 50);
    // Alpha 0: not drawn.
    auto* none = new r2::Graphics(&m_scene);
    none->color.a = 0.0f;
    none->drawRect(100, 0, 150, 50);
    render();
    expectPixel(10, 25, {128, 64, 0}, "yellow x (1, 0.5, 1) at half opacity");
    expectPixel(40, 25, {128, 64, 255}, "blue added over it");
    expectPixel(125, 25, {0, 0, 0}, "alpha 0");
}

TEST_F(GraphicsGLTest, ANodeLargerThanOneTransientBufferIsDrawnWhole)
{
    // 120,000 thin triangles in two rows, far more than one allocation of the frame's buffer
    // serves: every column of both rows is covered.
    auto* g = new r2::Graphics(&m_scene);
    g->setDefaultColor(r::Color::White);
    constexpr int kColumns = 30000;
    const float w = float(kWidth) / kColumns;
    for (int i = 0; i < kColumns; ++i)
    {
        g->drawRect(i * w, 0, (i + 1) * w, 20);
        g->drawRect(i * w, 30, (i + 1) * w, 50);
    }
    ASSERT_GT(g->triangles.size(), size_t(2 * r2::maxTrianglesPerDraw(r2::Graphics::kFloatsPerVertex)));
    render();
    for (int x = 1; x < kWidth; x += 5)
    {
        expectPixel(x, 10, {255, 255, 255}, "first row");
        expectPixel(x, 40, {255, 255, 255}, "second row");
    }
}

TEST_F(GraphicsGLTest, AVertexArrayInterpolatesItsCornerColours)
{
    auto* va = new r2::VertexArray(&m_scene);
    r2::VertexArray::Vertex v;
    v.x = 10;
    v.y = 10;
    v.color = r::Color::Red;
    va->addVertex(v);
    v.x = 210;
    v.color = r::Color::Green;
    va->addVertex(v);
    v.x = 10;
    v.y = 210;
    v.color = r::Color::Blue;
    va->addVertex(v);
    // A fourth vertex makes no triangle.
    va->addVertex(v);
    render();
    expectPixel(12, 12, {250, 3, 3}, "red corner", 6);
    expectPixel(205, 12, {5, 250, 0}, "green corner", 8);
    expectPixel(12, 205, {5, 0, 250}, "blue corner", 8);
    expectPixel(150, 150, {0, 0, 0}, "outside the triangle");
}

TEST_F(GraphicsGLTest, A3DGraphicsNodeDrawsItsTrianglesTinted)
{
    auto* g = new r3::Graphics3D(&m_scene);
    g->setDefaultColor(r::Color(1, 1, 0, 1));
    g->color = r::Color(1, 0.5f, 1, 1);
    g->drawLine(Vantu::Vector3(20, 150, 0), Vantu::Vector3(200, 150, 0), 20);
    g->drawCircle3D(Vantu::Vector3(128, 60, 0), Vantu::Vector3(0, 0, 1), Vantu::Vector3(1, 0, 0), 40, r::Color::Blue, 0,
                    6);
    // Textured: still its own vertex layout, drawn on the white texture.
    auto* t = new r3::Graphics3D(&m_scene);
    t->textured = true;
    t->setDefaultColor(r::Color::Green);
    t->drawLine(Vantu::Vector3(20, 220, 0), Vantu::Vector3(200, 220, 0), 10);
    render();
    expectPixel(100, 150, {255, 128, 0}, "yellow times the tint");
    expectPixel(100, 135, {0, 0, 0}, "above the band");
    expectPixel(128 + 40, 60, {0, 0, 255}, "on the ring", 6);
    expectPixel(128, 60, {0, 0, 0}, "inside the ring");
    expectPixel(100, 220, {0, 255, 0}, "textured node");
}

// A burst of specks as the game spawns them: rotated, scaled, tinted and fading squares that
// overlap, one hidden among them, and nodes that cannot join a run (another blend mode, a child,
// a tinted gradient, a depth write). Drawn as siblings, the runs go in fewer
// draws; the picture is the one each node drawn alone gives, to the bit.
class GraphicsRunGLTest : public GraphicsGLTest
{
protected:
    struct Speck
    {
        float x, y, size, rotation;
        r::Color tint;
        double alpha;
        enum Kind
        {
            Plain,
            Hidden,
            Additive,
            WithChild,
            Gradient,
            DepthWrite,
        } kind;
    };

    static r2::Graphics* makeSpeck(const Speck& s, r2::Node* parent)
    {
        auto* g = new r2::Graphics(parent);
        g->setDefaultColor(r::Color(1.0f, 0.25f, 0.125f, 0.75f));
        if (s.kind == Speck::Gradient)
            g->drawGradientRect({-s.size, -s.size}, {s.size, s.size}, r::Color(1, 0, 0, 1), r::Color(0, 0, 1, 1));
        else
            g->drawRect(-s.size, -s.size, s.size, s.size);
        g->x = s.x;
        g->y = s.y;
        g->rotation = s.rotation;
        g->scaleX = 1.5;
        g->color = s.tint;
        g->alpha = s.alpha;
        g->trsDirty = true;
        g->visible = s.kind != Speck::Hidden;
        if (s.kind == Speck::Additive)
            g->blendAdd();
        if (s.kind == Speck::DepthWrite)
            g->depthWrite = true;
        if (s.kind == Speck::WithChild)
            r2::Graphics::makeRect(0, 0, 4, 4, r::Color(0, 1, 0, 1), g);
        return g;
    }

    // The window's pixels and the draw calls of one render of the specks, each under the
    // parent parentFor gives it.
    std::pair<std::vector<uint8_t>, uint64_t> renderSpecks(const std::vector<Speck>& specks,
                                                           const std::function<r2::Node*()>& parentFor)
    {
        m_scene.destroyAllChildren();
        for (const Speck& s : specks)
            makeSpeck(s, parentFor());
        OGLCallRecorder calls(false);
        render();
        return {readPixels(0, 0, kWidth, kHeight), calls.count(OGLCall::DrawArrays)};
    }
};

TEST_F(GraphicsRunGLTest, SiblingsDrawnInOneRunLookAsEachDrawnAlone)
{
    const r::Color white(1, 1, 1, 1);
    const std::vector<Speck> specks = {
        {40.5f, 30.25f, 6.0f, 0.3f, white, 1.0, Speck::Plain},
        {44.0f, 33.0f, 5.0f, 1.1f, r::Color(1, 0.5f, 0.25f, 1), 0.8, Speck::Plain},
        {47.75f, 29.5f, 4.5f, 2.0f, r::Color(0.3f, 0.9f, 1, 0.6f), 0.35, Speck::Plain},
        {60.0f, 40.0f, 8.0f, 0.0f, white, 1.0, Speck::Hidden},
        {52.0f, 31.0f, 3.0f, 4.0f, white, 0.5, Speck::Plain},
        {55.0f, 35.0f, 7.0f, 0.7f, r::Color(0.2f, 0.2f, 1, 1), 1.0, Speck::Additive},
        {58.0f, 30.0f, 5.0f, 5.5f, r::Color(1, 1, 0.5f, 1), 0.9, Speck::Plain},
        {61.0f, 33.0f, 4.0f, 0.2f, white, 0.0, Speck::Plain},
        {64.0f, 36.0f, 6.0f, 3.3f, white, 1.0, Speck::WithChild},
        {67.0f, 31.0f, 5.0f, 1.7f, r::Color(0.5f, 1, 0.5f, 1), 0.7, Speck::Gradient},
        {70.0f, 34.0f, 5.0f, 2.9f, white, 1.0, Speck::Gradient},
        {73.0f, 30.0f, 4.0f, 0.9f, r::Color(1, 0.4f, 0.4f, 1), 0.6, Speck::Plain},
        {76.0f, 33.0f, 6.0f, 6.0f, white, 1.0, Speck::DepthWrite},
        {79.0f, 31.0f, 5.0f, 1.3f, r::Color(0.6f, 0.6f, 1, 0.9f), 0.95, Speck::Plain},
        {81.0f, 34.0f, 5.0f, 2.2f, white, 0.45, Speck::Plain},
    };
    const auto [merged, mergedDraws] = renderSpecks(specks, [this] { return &m_scene; });
    // Each speck under a parent of its own: no siblings, one draw each.
    const auto [alone, aloneDraws] = renderSpecks(specks, [this] { return new r2::Node(&m_scene); });
    EXPECT_LT(mergedDraws, aloneDraws);
    ASSERT_EQ(merged.size(), alone.size());
    size_t differing = 0;
    for (size_t i = 0; i < merged.size(); ++i)
        differing += merged[i] != alone[i] ? 1 : 0;
    EXPECT_EQ(differing, 0u) << "bytes of the window that differ";
}

TEST_F(GraphicsRunGLTest, ANodeDrawnIntoATextureDrawsWithoutItsSiblings)
{
    // The first of two siblings drawn on its own, into a texture: its sibling stays out of it and
    // is still drawn by the scene's next render.
    auto* first = r2::Graphics::makeRect(0, 0, 10, 10, r::Color(1, 0, 0, 1), &m_scene);
    r2::Graphics::makeRect(20, 0, 30, 10, r::Color(0, 1, 0, 1), &m_scene);
    r2::RenderBuffer target(r2::TF_NEAREST, true);
    target.ensureSurface(40, 20);
    first->drawTo(target.getTexture(), target.getFramebuffer(), target.scene);
    // Texels read as 0xRRGGBBAA.
    constexpr uint32_t kRedShift = 24, kGreenShift = 16, kChannel = 255, kHalf = 128;
    uint32_t greenTexels = 0, redTexels = 0;
    for (uint32_t p : readAttachment(static_cast<const OGLFrameBuffer*>(target.getFramebuffer())))
    {
        redTexels += ((p >> kRedShift) & kChannel) > kHalf ? 1 : 0;
        greenTexels += ((p >> kGreenShift) & kChannel) > kHalf ? 1 : 0;
    }
    EXPECT_EQ(redTexels, 100u);
    EXPECT_EQ(greenTexels, 0u);
    render();
    expectPixel(5, 5, {255, 0, 0}, "first");
    expectPixel(25, 5, {0, 255, 0}, "its sibling");
}

TEST_F(GraphicsRunGLTest, AChildDrawnByHandDrawsWithoutItsSiblings)
{
    // The first of two siblings under a hidden holder, drawn by a hook with the frame's context:
    // not its parent's loop, so the sibling after it stays out of the frame.
    auto* holder = new r2::Node(&m_scene);
    holder->visible = false;
    auto* first = r2::Graphics::makeRect(0, 0, 10, 10, r::Color(1, 0, 0, 1), holder);
    r2::Graphics::makeRect(20, 0, 30, 10, r::Color(0, 1, 0, 1), holder);
    m_scene.postClearHooks.push_back([this, first](r2::RenderContext* ctx) {
        ctx->pass = r2::Pass_Basic;
        m_scene.setupCamera(ctx);
        first->draw(ctx);
    });
    render();
    expectPixel(5, 5, {255, 0, 0}, "the node drawn");
    expectPixel(25, 5, {0, 0, 0}, "its sibling");
}

TEST_F(GraphicsRunGLTest, ARunInsideAGroupLeavesTheGroupsSiblingsToTheOuterLoop)
{
    // A group whose last children form a run, then a run of the group's own siblings: each loop
    // passes over only the siblings its own run drew.
    auto* group = new r2::Node(&m_scene);
    r2::Graphics::makeRect(0, 0, 10, 10, r::Color(1, 0, 0, 1), group);
    r2::Graphics::makeRect(20, 0, 30, 10, r::Color(1, 0, 0, 1), group);
    r2::Graphics::makeRect(40, 0, 50, 10, r::Color(0, 1, 0, 1), &m_scene);
    r2::Graphics::makeRect(60, 0, 70, 10, r::Color(0, 0, 1, 1), &m_scene);
    r2::Graphics::makeRect(80, 0, 90, 10, r::Color(1, 1, 0, 1), &m_scene)->blendAdd();
    OGLCallRecorder calls(false);
    render();
    EXPECT_EQ(calls.count(OGLCall::DrawArrays), 3u) << "the group's run, the scene's run, the added node";
    const std::pair<int, Rgb> expected[] = {
        {5, {255, 0, 0}}, {25, {255, 0, 0}}, {45, {0, 255, 0}}, {65, {0, 0, 255}}, {85, {255, 255, 0}}};
    for (const auto& [x, rgb] : expected)
        expectPixel(x, 5, rgb, "node at " + std::to_string(x));
}

} // namespace
