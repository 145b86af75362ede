// The vector graphics node without a GPU: the triangles each shape makes (corners, counts, depth
// by end), bounded segment counts from bad input, the pooled factories, the split of a large
// list into draws that fit the frame's transient buffer, bounds, copies and records (hostile
// counts included).

#include "r2/Graphics.h"
#include "r2/RenderContext.h"

#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "highlevel_cpp/4-ecs/JReflect.h"
#include "rd/Easing.h"
#include "rd/Pools.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <utility>

namespace {

using r2::GeomTri;
using r2::Graphics;
using Vantu::Vector2;
using Vantu::Vector3;

// Absolute tolerance for corners in these tests, whose coordinates stay around 10 or below, where
// a float step is about 1e-6. Checks that go through sine and cosine or a slope use their own
// looser 1e-4 or 1e-3.
constexpr float kGraphicsEps = 1e-5f;

// Compares position only: the corner's fourth value w is left out, so tests that care about it
// read it directly. The checks are non-fatal, so one call can report all three coordinates under
// the same label.
void expectCorner(const r2::GeomPoint& p, float x, float y, float z, const char* what)
{
    EXPECT_NEAR(p.x, x, kGraphicsEps) << what;
    EXPECT_NEAR(p.y, y, kGraphicsEps) << what;
    EXPECT_NEAR(p.z, z, kGraphicsEps) << what;
}

// Counts the draws and the vertices each one hands over, and keeps a copy of the floats.
class SpyGraphic : public Vantu::Graphic
{
public:
    // Stands in for the GPU upload. The floats are copied during the call, so a test can examine
    // them after the node has moved on to its next draw. It reads the memory in the vertex layout
    // of Graphics, so it suits only vertices of that size.
    void drawVertices(uint8_t kind, const void* vertices, uint32_t count, uint32_t) override
    {
        kinds.push_back(kind);
        counts.push_back(count);
        const float* f = static_cast<const float*>(vertices);
        // The count is widened before the multiplication so that the product is formed in size_t.
        // Six vertices of 7 floats append 42 floats.
        floats.insert(floats.end(), f, f + size_t(count) * Graphics::kFloatsPerVertex);
    }
    // Entry i of kinds and of counts belongs to draw i, while floats runs on across the draws with
    // no marks between them.
    std::vector<uint8_t> kinds;
    std::vector<uint32_t> counts;
    std::vector<float> floats;
};

TEST(GraphicsTest, ANewNodeIsEmptyWhiteAndNamed)
{
    Graphics g;
    EXPECT_TRUE(g.triangles.empty());
    EXPECT_EQ(g.defaultColor, r::Color::White);
    // A search limited to position 0 can only match at the start, so a result of 0 means the name
    // begins with the prefix; whatever follows the # is left open.
    EXPECT_EQ(std::string(g.name.c_str()).rfind("Graphics#", 0), 0u) << g.name.c_str();
    EXPECT_EQ(g.getType(), r2::NT_Graphics);
    SpyGraphic spy;
    r2::RenderContext ctx(&spy);
    EXPECT_FALSE(g.beginDraw(&ctx)) << "nothing to draw";
}

TEST(GraphicsTest, RectsLinesAndCrossesGiveTheirCorners)
{
    Graphics g;
    // The colour comes as 0xRRGGBB with alpha apart: 0x33, 0x66 and 0x99 over 255 give 0.2, 0.4
    // and 0.6.
    g.setDefaultColor(0x336699, 0.5f);
    g.drawRect(0, 0, 10, 5);
    // Fatal on a wrong count, because the lines after it index into the list.
    ASSERT_EQ(g.triangles.size(), 2u);
    expectCorner(g.triangles[0].p0, 0, 5, 0, "rect 0 p0");
    expectCorner(g.triangles[0].p1, 0, 0, 0, "rect 0 p1");
    expectCorner(g.triangles[0].p2, 10, 0, 0, "rect 0 p2");
    expectCorner(g.triangles[1].p0, 10, 0, 0, "rect 1 p0");
    expectCorner(g.triangles[1].p1, 10, 5, 0, "rect 1 p1");
    expectCorner(g.triangles[1].p2, 0, 5, 0, "rect 1 p2");
    EXPECT_EQ(g.triangles[1].c2, r::Color(0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 0.5f));

    // Later shapes only take a new colour.
    g.setDefaultColor(r::Color::Red);
    // A width of 2 puts the edges 1 unit to each side of the axis, at y = -1 and y = 1. The x
    // values stay at 0 and 10: thickness doesn't lengthen the line.
    g.drawLine(0, 0, 10, 0, 2);
    ASSERT_EQ(g.triangles.size(), 4u);
    EXPECT_NE(g.triangles[0].c0, r::Color::Red);
    expectCorner(g.triangles[2].p0, 0, -1, 0, "line A-");
    expectCorner(g.triangles[2].p1, 10, -1, 0, "line B-");
    expectCorner(g.triangles[2].p2, 0, 1, 0, "line A+");
    expectCorner(g.triangles[3].p0, 10, -1, 0, "line B-");
    expectCorner(g.triangles[3].p1, 10, 1, 0, "line B+");
    expectCorner(g.triangles[3].p2, 0, 1, 0, "line A+");
    EXPECT_EQ(g.triangles[3].c1, r::Color::Red);

    // Adds four triangles, two for each bar, which takes the list from 4 to 8.
    g.drawCross(5, 5, 3, 1);
    EXPECT_EQ(g.triangles.size(), 8u);
    g.clear();
    EXPECT_TRUE(g.triangles.empty());
    EXPECT_EQ(g.defaultColor, r::Color::White) << "clear also whitens the default colour";
}

// Each corner of a band has to take the depth of its own end. A mix-up between ends and sides
// would still look right in x and y, so z is checked corner by corner.
TEST(GraphicsTest, ThickLinesPutDepthByEnd)
{
    // The 3D line and the coloured line: start corners at the start's depth, end corners at the
    // end's, on both sides of the band.
    Graphics g;
    g.drawLine(Vector3(0, 0, 0), Vector3(10, 0, 4), 2);
    g.drawColoredLine(Vector3(0, 0, 0), Vector3(10, 0, 4), r::Color::Red, r::Color::Blue, 2);
    ASSERT_EQ(g.triangles.size(), 4u);
    // Triangles 0 and 1 come from the plain line, 2 and 3 from the coloured one. Both calls must
    // produce the same corner order, so one set of expectations serves the two pairs.
    for (size_t first : {size_t(0), size_t(2)})
    {
        expectCorner(g.triangles[first].p0, 0, -1, 0, "from, minus side");
        expectCorner(g.triangles[first].p1, 10, -1, 4, "to, minus side");
        expectCorner(g.triangles[first].p2, 0, 1, 0, "from, plus side");
        expectCorner(g.triangles[first + 1].p1, 10, 1, 4, "to, plus side");
    }
    EXPECT_EQ(g.triangles[2].c0, r::Color::Red);
    EXPECT_EQ(g.triangles[2].c1, r::Color::Blue);

    // A gradient of three stops runs both edges from depth 0 to 4 too.
    g.clear();
    // Three stops make two spans of two triangles each. Depth rises 4 over a length of 10, hence
    // the factor 0.4 below: the middle stop at x = 5 must have z = 2.
    g.drawGradientLine(Vector3(0, 0, 0), Vector3(10, 0, 4),
                       {{0.0f, r::Color::Red}, {0.5f, r::Color::Green}, {1.0f, r::Color::Blue}}, 2);
    ASSERT_EQ(g.triangles.size(), 4u);
    for (const GeomTri& t : g.triangles)
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(t.corner(i).z, t.corner(i).x * 0.4f, 1e-4f) << "depth follows the position along the line";

    // An arc keeps its one depth.
    g.clear();
    r2::GeomArc arc;
    arc.z = 3;
    arc.radius = 10;
    arc.angle = 1;
    arc.thickness = 1;
    g.drawArc(arc);
    EXPECT_EQ(g.triangles.size(), 2u * 3u) << "ceil(1 x 10 x 0.25) = 3 segments";
    for (const GeomTri& t : g.triangles)
        EXPECT_EQ(t.p1.z, 3.0f);
    // For the same arc this count is 10, from 1 x 10 without the 0.25 that the drawn arc's 3
    // segments reflect. The two numbers must not be taken for one another.
    EXPECT_EQ(arc.computeNbSegments(), 10);

    // Radius times angle rounded up, capped, with no floor of its own.
    struct Count
    {
        float radius, angle;
        int32_t segments;
    };
    // Worked rows: 2 x 1.1 = 2.2 rounds up to 3, and radius 0 gives 0 segments. A finite but huge
    // product stops at the cap, whereas an infinite one gives 0, not the cap.
    const Count counts[] = {{1, 1, 1},
                            {1, 0.5f, 1},
                            {2, 1.1f, 3},
                            {0, 1, 0},
                            {1e9f, 6.0f, r2::kMaxGeomSegments},
                            {std::numeric_limits<float>::infinity(), 1, 0}};
    for (const Count& c : counts)
    {
        arc.radius = c.radius;
        arc.angle = c.angle;
        // The count is both returned and stored in the arc. One arc serves every row, so a stored
        // value that wasn't refreshed would show up as the previous row's, such as 3 where 0 is
        // expected.
        EXPECT_EQ(arc.computeNbSegments(), c.segments) << c.radius << " x " << c.angle;
        EXPECT_EQ(arc.nbSegments, c.segments);
    }
}

TEST(GraphicsTest, AutomaticSegmentCounts)
{
    struct Case
    {
        const char* what;
        // A segments value of 0 or less asks for the automatic count, about 1.57 per unit of
        // radius, rounded up. The triangles column depends on the shape: a ring uses two per
        // segment, a disc or a pie one.
        float radius;
        int segments;
        size_t triangles;
        int kind; // 0 circle, 1 disc (x, y), 2 disc (Vector2), 3 pie
    };
    const Case cases[] = {
        {"circle r1: 1.57 up to 2, raised to 3", 1, 0, 6, 0},
        {"circle r10: 15.7 up to 16", 10, 0, 32, 0},
        {"disc r64: 100.48 up to 101", 64, 0, 101, 1},
        {"disc r64 (vector form)", 64, 0, 101, 2},
        {"pie depends on the radius only", 10, 0, 16, 3},
        {"given count", 5, 7, 7, 1},
        {"negative count is automatic", 10, -5, 16, 1},
        {"huge given count clamped", 10, 1000000, size_t(r2::kMaxGeomSegments), 1},
        {"huge radius clamped", 1e12f, 0, size_t(r2::kMaxGeomSegments), 1},
        {"NaN radius draws nothing", std::nanf(""), 0, 0, 0},
        {"infinite radius draws nothing", INFINITY, 0, 0, 2},
    };
    for (const Case& c : cases)
    {
        Graphics g;
        switch (c.kind)
        {
        case 0: g.drawCircle(0, 0, c.radius, 1, c.segments); break;
        case 1: g.drawDisc(0, 0, c.radius, c.segments); break;
        case 2: g.drawDisc(Vector2(0, 0), c.radius, c.segments); break;
        // The pie sweeps only half a radian, yet 16 triangles are expected for radius 10, as many
        // as for a full disc of that radius.
        default: g.drawPie(Vector2(0, 0), c.radius, 0.0f, 0.5f, c.segments); break;
        }
        EXPECT_EQ(g.triangles.size(), c.triangles) << c.what;
    }

    // A disc's rim lies on the circle and every triangle meets the centre.
    Graphics g;
    g.drawDisc(3, 4, 5, 8);
    for (const GeomTri& t : g.triangles)
    {
        EXPECT_NEAR(std::hypot(t.p0.x - 3, t.p0.y - 4), 5.0f, 1e-4f);
        // The centre is the third corner of each triangle, and p0 lies on the rim.
        expectCorner(t.p2, 3, 4, 0, "centre");
    }
    // The ring closes: its last segment ends where the first began.
    g.clear();
    g.drawCircle(0, 0, 10, 2, 12);
    const GeomTri& last = g.triangles.back();
    // The closing pair holds the two edges of the ring, so its midpoint cancels the thickness and
    // must fall on radius 10 at angle 0, that is at (10, 0).
    EXPECT_NEAR((last.p0.x + last.p1.x) * 0.5f, 10.0f, 1e-3f);
    EXPECT_NEAR((last.p0.y + last.p1.y) * 0.5f, 0.0f, 1e-3f);
}

TEST(GraphicsTest, AHollowRectFramesWithoutOverlap)
{
    Graphics g;
    g.drawHollowRect(0, 0, 10, 10, 2);
    ASSERT_EQ(g.triangles.size(), 8u);
    // Sample the plane on a half-unit grid offset from every edge: each sample outside
    // [0, 10]^2 and inside [-2, 12]^2 is covered exactly once, every other sample never.
    auto inside = [](const GeomTri& t, float px, float py) {
        // Cross product of the edge a to b with the vector from a to the sample. Its sign tells on
        // which side of the edge the sample lies; zero means exactly on the line.
        auto edge = [&](const r2::GeomPoint& a, const r2::GeomPoint& b) {
            return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
        };
        const float e0 = edge(t.p0, t.p1), e1 = edge(t.p1, t.p2), e2 = edge(t.p2, t.p0);
        // A sample is inside when the three signs agree. Both signs are accepted so that the
        // result doesn't depend on the winding of the triangles, and a sample lying on an edge
        // counts as outside.
        return (e0 > 0 && e1 > 0 && e2 > 0) || (e0 < 0 && e1 < 0 && e2 < 0);
    };
    // Start and step are exact in binary, so the grid doesn't drift: samples fall on quarters and
    // three quarters, from -3.75 to 12.75 on each axis, and reach past the frame on all sides.
    for (float py = -3.75f; py < 13.0f; py += 0.5f)
    {
        for (float px = -3.75f; px < 13.0f; px += 0.5f)
        {
            int covered = 0;
            for (const GeomTri& t : g.triangles)
                covered += inside(t, px, py) ? 1 : 0;
            // The band lies outside the given rectangle: (-0.25, 5.25) belongs to it, (0.25, 5.25)
            // doesn't. A count of 2 would mean that two sides overlap, which would show as a
            // darker or brighter corner with a translucent colour.
            const bool inFrame = px > -2 && px < 12 && py > -2 && py < 12 && !(px > 0 && px < 10 && py > 0 && py < 10);
            ASSERT_EQ(covered, inFrame ? 1 : 0) << "at " << px << ", " << py;
        }
    }
}

TEST(GraphicsTest, EasingCurvesAreBounded)
{
    Graphics g;
    g.drawEasingCurve(rd::TLinear, 0, 0, 20, 1);
    EXPECT_EQ(g.triangles.size(), 2u * 4u) << "samples at 0, 5, 10 and 15";
    g.clear();
    g.drawEasingCurve(rd::TLinear, 0, 0, INFINITY, 1);
    EXPECT_TRUE(g.triangles.empty()) << "an endless plot is refused";
    // No clear is needed before this call, since the refused plot has just been shown to leave the
    // list empty. The length is huge but finite, so it is capped instead of refused.
    g.drawEasingCurve(rd::TLinear, 0, 0, 1e30f, 1);
    EXPECT_EQ(g.triangles.size(), 2u * size_t(r2::kMaxGeomSegments));
    g.clear();
    // Takes up asserts raised while the unknown kind is plotted; only the resulting curve is
    // checked. The 8 triangles match the linear plot of the same length above.
    vtest::AssertCapture quiet;
    g.drawEasingCurve(9999, 0, 0, 20, 1);
    EXPECT_EQ(g.triangles.size(), 8u) << "an unknown kind plots as linear";
}

TEST(GraphicsTest, FactoriesCheckTheirParentAndBoundsBeforeThePool)
{
    r2::Node parent;
    // Taken before the refused calls, so that a factory which fetched a node first and then gave
    // up would show as a higher count.
    const size_t activeBefore = rd::Pools::graphics->active.size();
    EXPECT_EQ(Graphics::makeBoundsRect(r2::Bounds(), r::Color::Red, &parent), nullptr);
    // Bounds with no width are refused even though their height is 5.
    EXPECT_EQ(Graphics::makeBoundsLines(r2::Bounds(0, 0, 0, 5), r::Color::Red, 1, &parent), nullptr);
    EXPECT_EQ(Graphics::makeBoundsFill(r2::Bounds(0, 0, 5, 5), r::Color::Red, nullptr), nullptr);
    EXPECT_EQ(Graphics::makeRect(Vector2(0, 0), Vector2(1, 1), r::Color::Red, nullptr), nullptr);
    EXPECT_EQ(Graphics::makeRect(0, 0, 1, 1, 0xFF0000, 1.0f, nullptr), nullptr);
    EXPECT_EQ(Graphics::makeLine(Vector2(0, 0), Vector2(1, 1), r::Color::Red, 1, nullptr), nullptr);
    EXPECT_EQ(rd::Pools::graphics->active.size(), activeBefore) << "nothing taken from the pool";

    // With no parent, nothing else will release this node, so the test destroys it itself. The
    // nodes made under parent go together at the end through destroyAllChildren.
    Graphics* free = Graphics::makeRect(0, 0, 4, 4, r::Color::Blue, nullptr);
    ASSERT_NE(free, nullptr) << "this form takes a null parent";
    EXPECT_EQ(free->parent, nullptr);
    EXPECT_EQ(std::string(free->name.c_str()).rfind("graphics#", 0), 0u);
    free->destroy();

    Graphics* lines = Graphics::makeBoundsLines(r2::Bounds(0, 0, 10, 10), r::Color(1, 1, 1, 1), 2, &parent);
    ASSERT_NE(lines, nullptr);
    // Each channel is multiplied by 1.25, alpha included, so white goes above 1.
    EXPECT_EQ(lines->defaultColor, r::Color(1.25f, 1.25f, 1.25f, 1.25f)) << "lifted without clamping";
    EXPECT_EQ(lines->triangles.size(), 8u);
    EXPECT_EQ(std::string(lines->name.c_str()).rfind("linesFromBounds#", 0), 0u);
    Graphics* rect = Graphics::makeBoundsRect(r2::Bounds(0, 0, 10, 10), r::Color::Red, &parent);
    EXPECT_EQ(rect->triangles.size(), 2u + 8u) << "fill and four lines";
    // The corner (3, 4) becomes the node's position and the geometry starts at its origin with the
    // size 13 - 3 = 10 by 24 - 4 = 20. The far corner is p1 of the second triangle, as for any
    // rectangle.
    Graphics* at = Graphics::makeBoundsFillAt(r2::Bounds(3, 4, 13, 24), r::Color::Red, &parent);
    EXPECT_EQ(at->x, 3.0);
    EXPECT_EQ(at->y, 4.0);
    expectCorner(at->triangles[1].p1, 10, 20, 0, "size, at the node's origin");
    EXPECT_EQ(at->parent, &parent);

    // A pooled node comes back empty and white.
    at->setDefaultColor(r::Color::Red);
    // Together with the red default colour and the triangles, the backup gives the node something
    // of each kind to lose on its way through the pool. The pointer must not be used after
    // destroy.
    at->backupTriangles();
    at->destroy();
    Graphics* again = Graphics::fromPool(&parent);
    EXPECT_TRUE(again->triangles.empty());
    EXPECT_EQ(again->defaultColor, r::Color::White);
    EXPECT_FALSE(again->hasBackup());
    parent.destroyAllChildren();
}

TEST(GraphicsTest, DrawsSplitToFitTheTransientBuffer)
{
    const uint32_t perDraw = r2::maxTrianglesPerDraw(Graphics::kFloatsPerVertex);
    // One triangle takes 3 vertices of 28 bytes, 7 floats each, so 84 bytes. The division rounds
    // down, which leaves a remainder of the buffer unused in place of a triangle cut in two.
    EXPECT_EQ(perDraw, Vantu::GraphicContext::GetTransientVertexBufferCapacity() / (28u * 3u));
    Graphics g;
    constexpr size_t kTriangles = 200000;
    g.triangles.resize(kTriangles);
    // Marks the first and the last float of each triangle's stretch, so a shift or a lost triangle
    // is visible at either end. Indexes up to 200,000 are exact as floats.
    for (size_t i = 0; i < kTriangles; ++i)
    {
        g.triangles[i].p0.x = float(i);
        g.triangles[i].c2.a = 0.5f;
    }
    SpyGraphic spy;
    r2::RenderContext ctx(&spy);
    g.drawGeometry(&ctx);
    // Division rounded up: a last, partly filled draw still counts as one.
    const size_t expectedDraws = (kTriangles + perDraw - 1) / perDraw;
    ASSERT_EQ(spy.counts.size(), expectedDraws);
    EXPECT_EQ(ctx.drawCalls, int32_t(expectedDraws));
    size_t vertices = 0;
    for (size_t i = 0; i < spy.counts.size(); ++i)
    {
        EXPECT_EQ(spy.counts[i] % 3, 0u) << "whole triangles only";
        EXPECT_LE(spy.counts[i], perDraw * 3);
        EXPECT_EQ(spy.kinds[i], uint8_t(Vantu::PrimitiveType::TriangleList));
        vertices += spy.counts[i];
    }
    EXPECT_EQ(vertices, kTriangles * 3);
    // Every triangle once, in order, as x, y, z, r, g, b, a.
    for (size_t i = 0; i < kTriangles; i += 997)
    {
        EXPECT_EQ(spy.floats[i * Graphics::kFloatsPerTriangle], float(i));
        EXPECT_EQ(spy.floats[i * Graphics::kFloatsPerTriangle + 2 * Graphics::kFloatsPerVertex + 6], 0.5f);
    }

    // A small node is one draw, and the buffer keeps its size.
    Graphics small;
    small.drawRect(0, 0, 1, 1);
    SpyGraphic one;
    r2::RenderContext oneCtx(&one);
    small.drawGeometry(&oneCtx);
    EXPECT_EQ(one.counts, std::vector<uint32_t>{6});
    // Two triangles of 21 floats: the buffer still holds 42 after the draw.
    EXPECT_EQ(small.vertexBuffer.size(), 2u * Graphics::kFloatsPerTriangle);
}

TEST(GraphicsTest, BeginDrawRefusesZeroAlphaAndBalancesTheState)
{
    Graphics g;
    g.drawRect(0, 0, 1, 1);
    g.color.a = 0.0f;
    SpyGraphic spy;
    r2::RenderContext ctx(&spy);
    const uint32_t depth = spy.getStateCount();
    EXPECT_FALSE(g.beginDraw(&ctx));
    // After a refusal the caller doesn't call endDraw, so nothing may be left pushed.
    EXPECT_EQ(spy.getStateCount(), depth);
    g.color.a = 1.0f;
    g.blendmode = Vantu::TT_ADD;
    vtest::AssertCapture quiet; // no shader library in this test
    ctx.pass = r2::Pass_Picking;
    // Fatal, because endDraw may only follow a beginDraw that returned true. The blend mode has to
    // be read between the two, before the state is popped.
    ASSERT_TRUE(g.beginDraw(&ctx));
    EXPECT_EQ(spy.getBlendMode(), Vantu::TT_ADD) << "its own blend mode, picking included";
    g.endDraw(&ctx);
    EXPECT_EQ(spy.getStateCount(), depth);
}

TEST(GraphicsTest, ContentBoundsMapCornersThroughTheLocalMatrix)
{
    Graphics g;
    r2::Bounds b;
    g.getLocalContentBounds(b);
    EXPECT_TRUE(b.isEmpty());
    g.drawRect(0, 0, 10, 5);
    g.setPos(100, 50);
    g.setScale(2, 3);
    g.getLocalContentBounds(b);
    // The result is in the parent's space, scaled first and then moved: (10, 5) becomes (20, 15)
    // and then (120, 65).
    EXPECT_EQ(b, r2::Bounds(100, 50, 120, 65));
}

TEST(GraphicsTest, CopiesKeepWhatRecordsKeep)
{
    Graphics g;
    g.setDefaultColor(r::Color::Green);
    g.drawRect(0, 0, 2, 2);
    g.triangles[0].p1.w = 7.0f;
    g.backupTriangles();
    // Empties the list directly, since clear would also whiten the default colour that the clone
    // is later expected to carry over.
    g.triangles.clear();
    // The argument says whether the backup is dropped once restored: false keeps it for another
    // restore, true releases it.
    g.restoreTriangles(false);
    ASSERT_EQ(g.triangles.size(), 2u);
    EXPECT_EQ(g.triangles[0].p1.w, 7.0f) << "the backup keeps the fourth value";
    EXPECT_TRUE(g.hasBackup());
    g.restoreTriangles(true);
    EXPECT_FALSE(g.hasBackup());

    // Cloned without a parent, so the test has to destroy the copy itself.
    r2::Node* copy = g.clone(nullptr);
    auto* gc = dynamic_cast<Graphics*>(copy);
    ASSERT_NE(gc, nullptr);
    EXPECT_EQ(gc->defaultColor, r::Color::Green);
    ASSERT_EQ(gc->triangles.size(), 2u);
    EXPECT_EQ(gc->triangles[0].p1.w, 7.0f);
    EXPECT_FALSE(gc->hasBackup());
    copy->destroy();

    // Flipping swaps the first two corners, which reverses the winding.
    const GeomTri f = g.triangles[0].flipped();
    EXPECT_EQ(f.p0.x, g.triangles[0].p1.x);
    EXPECT_EQ(f.p1.y, g.triangles[0].p0.y);
    GeomTri t;
    t.setP0(1, 2, 3);
    // 31 characters cover the first corner with six decimals per value, the line break, and the
    // first letter of what follows.
    EXPECT_EQ(t.toString().substr(0, 31), "p0:1.000000,2.000000,3.000000\nc");
}

// Returns the node as JSON text under the key that read expects. The check inside is non-fatal
// because a fatal one can't be used in a function that returns a value.
std::string write(Graphics& g)
{
    Vantu::JWriter w;
    g.serialize(w, "node");
    std::string out;
    EXPECT_TRUE(w.toString(out, false));
    return out;
}

// A fatal failure here leaves only this helper: the calling test goes on with a node that wasn't
// read. Reading and writing go through the same serialize method, told apart by the archive passed
// in.
void read(Graphics& g, const std::string& text)
{
    Vantu::JsonDocument doc;
    ASSERT_TRUE(Vantu::parseJson(doc, text));
    Vantu::JReader r(doc);
    g.serialize(r, "node");
}

// Builds a record by hand so that the stored count and the number of elements can disagree. The
// nbTri text is pasted in as is and must bring its own trailing comma.
std::string record(const std::string& nbTri, int elements)
{
    std::string text = "{\"node\":{" + nbTri + "\"triangles\":[";
    for (int i = 0; i < elements; ++i)
    {
        text += i ? "," : "";
        // Four numbers per corner. Only the first varies: element i has p0.x = i + 0.5, which lets
        // a test tell the elements apart.
        text += "{\"coo\":[" + std::to_string(i) + ".5,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0]}";
    }
    return text + "]}}";
}

TEST(GraphicsTest, RecordsRoundTripAndBoundStoredCounts)
{
    Graphics g;
    g.setDefaultColor(r::Color(0.25f, 0.5f, 0.75f, 1.0f));
    g.drawLine(Vector3(1, 2, 3), Vector3(4, 5, 6), 1.5f);
    // Drawing doesn't set this fourth value, so a distinct number shows whether the record carries
    // it.
    g.triangles[1].p2.w = 9.0f;
    const std::string text = write(g);
    EXPECT_NE(text.find("\"nbTri\":2"), std::string::npos) << text;
    Graphics back;
    read(back, text);
    ASSERT_EQ(back.triangles.size(), 2u);
    EXPECT_EQ(back.defaultColor, g.defaultColor);
    for (size_t i = 0; i < 2; ++i)
    {
        float a[GeomTri::kRecordFloats], b[GeomTri::kRecordFloats];
        g.triangles[i].toRecord(a);
        back.triangles[i].toRecord(b);
        // Compared for exact equality: the text must hold enough digits to give back the same
        // floats.
        for (int k = 0; k < GeomTri::kRecordFloats; ++k)
            EXPECT_EQ(a[k], b[k]) << "triangle " << i << " float " << k;
    }

    struct Case
    {
        const char* what;
        std::string text;
        size_t before;
        size_t after;
    };
    // With a non-zero count the list ends at the smaller of the count and the elements present:
    // 4294967295 against 2 gives 2, and 1 against 3 gives 1. With a count of zero or none, the
    // list stays as it was before the read.
    const Case cases[] = {
        {"a huge count is bounded by the elements held", record("\"nbTri\":4294967295,", 2), 0, 2},
        {"more elements than the count: the count holds", record("\"nbTri\":1,", 3), 0, 1},
        {"a count with no array keeps no phantom triangles", "{\"node\":{\"nbTri\":5}}", 0, 0},
        {"count 0 leaves the list", record("\"nbTri\":0,", 4), 3, 3},
        {"no count, no array: unchanged", "{\"node\":{}}", 3, 3},
        {"count 0 on an empty list writes nothing past it", record("\"nbTri\":0,", 4), 0, 0},
    };
    for (const Case& c : cases)
    {
        Graphics h;
        // Gives the list its starting size, so that a row can show whether reading left it alone
        // or resized it.
        h.triangles.resize(c.before);
        read(h, c.text);
        EXPECT_EQ(h.triangles.size(), c.after) << c.what;
    }
    Graphics h;
    read(h, record("\"nbTri\":2,", 2));
    ASSERT_EQ(h.triangles.size(), 2u);
    // Element 1 begins with 1.5 and its fifth number, the x of the second corner, is 1.0, which
    // confirms both the order of elements and the step of four numbers per corner.
    EXPECT_EQ(h.triangles[1].p0.x, 1.5f);
    EXPECT_EQ(h.triangles[1].p1.x, 1.0f);
}

} // namespace
