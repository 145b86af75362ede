// The debug drawing of vector graphics without a GPU: coloured and colour-stop lines, arrows,
// rings in any plane, coloured discs, bands, the stop lookup and the world gizmo's guards.

#include "r2/Graphics.h"
#include "r2/HierarchyExplorer.h"
#include "r2/NodeWatch.h"
#include "r2/Scene.h"

#include "rd/AudioMan.h"
#include "rd/Garbage.h"
#include "rd/Pools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using r2::GeomTri;
using r2::Graphics;
using Vantu::Vector2;
using Vantu::Vector3;

// Absolute tolerance for coordinates and colours. At the lengths used here, up to 100, the spacing
// of floats is below 0.00001, so this leaves room for a few rounding steps.
constexpr float kEps = 1e-4f;

// Compares all four channels, alpha included, for colours that went through a multiplication and
// may not be bit-exact. A NaN channel makes the result false.
bool near(const r::Color& a, const r::Color& b)
{
    return std::fabs(a.r - b.r) < kEps && std::fabs(a.g - b.g) < kEps && std::fabs(a.b - b.b) < kEps &&
           std::fabs(a.a - b.a) < kEps;
}

TEST(GraphicsDebugTest, ColouredLinesTakeTheDefaultColour)
{
    Graphics g;
    g.drawColoredLine(Vector3(0, 0, 0), Vector3(10, 0, 0), r::Color::Red, r::Color::Blue, 2);
    ASSERT_EQ(g.triangles.size(), 2u);
    // The two triangles order their corners differently: the "from" side is c0 in the first and c2
    // in the second, while c1 is on the "to" side in both.
    EXPECT_EQ(g.triangles[0].c0, r::Color::Red) << "from side";
    EXPECT_EQ(g.triangles[0].c1, r::Color::Blue) << "to side";
    EXPECT_EQ(g.triangles[1].c1, r::Color::Blue);
    EXPECT_EQ(g.triangles[1].c2, r::Color::Red);
    g.clear();
    // The default colour multiplies each end colour channel by channel, so red (1, 0, 0) becomes
    // (0.5, 0, 0). The white default of the first drawing left the colours as they were.
    g.setDefaultColor(r::Color(0.5f, 0.5f, 0.5f, 1));
    g.drawColoredLine(Vector3(0, 0, 0), Vector3(10, 0, 0), r::Color::Red, r::Color::Blue, 2);
    EXPECT_EQ(g.triangles[0].c0, r::Color(0.5f, 0, 0, 1));
    EXPECT_EQ(g.triangles[0].c1, r::Color(0, 0, 0.5f, 1));

    // A coloured disc is not tinted.
    g.drawColoredDisc(Vector3(0, 0, 2), 10, r::Color::Green, 0);
    EXPECT_EQ(g.triangles.size(), 2u + 16u);
    EXPECT_EQ(g.triangles.back().c1, r::Color::Green);
    EXPECT_EQ(g.triangles.back().p0.z, 2.0f);
}

TEST(GraphicsDebugTest, Arrows)
{
    Graphics g;
    g.setDefaultColor(r::Color::Yellow);
    // Equal end points give no direction for a shaft, so a ring is drawn instead, with two
    // triangles per segment.
    g.drawArrow(Vector3(5, 5, 0), Vector3(5, 5, 0), r::Color::Red, 2);
    EXPECT_EQ(g.triangles.size(), 64u) << "a ring of 32 segments";
    EXPECT_EQ(g.triangles[0].c0, r::Color::Red);
    // p0 and p2 lie on the two edges of the ring at the start of its first segment. Half the sum
    // of their offsets from the centre (5, 5) is the point midway between them, whose distance is
    // the radius: 32 x 2 = 64.
    EXPECT_NEAR(std::hypot(g.triangles[0].p0.x - 5 + g.triangles[0].p2.x - 5,
                           g.triangles[0].p0.y - 5 + g.triangles[0].p2.y - 5) *
                    0.5f,
                64.0f, 0.5f)
        << "radius 32 x thickness";
    EXPECT_EQ(g.defaultColor, r::Color::Yellow) << "no lasting colour";

    // One length on each side of the head's limit: 0.2 x 100 = 20 is cut to 16, while 0.2 x 10 = 2
    // is used as it is. The limit takes over at length 80.
    for (const float len : {100.0f, 10.0f})
    {
        Graphics a;
        a.drawArrow(Vector3(0, 0, 0), Vector3(len, 0, 0), r::Color::White, 1);
        ASSERT_EQ(a.triangles.size(), 6u) << "shaft and two strokes";
        const float head = std::min(16.0f, 0.2f * len);
        for (int k = 0; k < 2; ++k)
        {
            // The strokes start 45 degrees to either side of the shaft. For length 10 and k = 0
            // the start is (10 - 1.414, 1.414), and k = 1 mirrors it to negative y.
            const float phi = k == 0 ? -0.7853982f : 0.7853982f;
            // The stroke's start is the midpoint of its start corners on both sides.
            const GeomTri& t = a.triangles[2 + 2 * k];
            EXPECT_NEAR((t.p0.x + t.p2.x) * 0.5f, len - head * std::cos(phi), kEps);
            EXPECT_NEAR((t.p0.y + t.p2.y) * 0.5f, -head * std::sin(phi), kEps);
            EXPECT_NEAR((t.p1.x + a.triangles[3 + 2 * k].p1.x) * 0.5f, len, kEps) << "ends at the tip";
        }
    }
}

TEST(GraphicsDebugTest, ColourStopLines)
{
    const Vector3 from(0, 0, 0), to(10, 0, 0);
    Graphics g;
    // A stop's colour holds until the next stop, and the first one also reaches back to 0. Blue
    // starts at 1, where no length is left for it.
    g.drawSteppedLine(from, to, {{0.5f, r::Color::Red}, {1.0f, r::Color::Blue}}, 2);
    ASSERT_EQ(g.triangles.size(), 4u) << "pieces [0, 0.5] and [0.5, 1], no closing piece";
    for (const GeomTri& t : g.triangles)
        EXPECT_TRUE(t.c0 == r::Color::Red && t.c1 == r::Color::Red) << "blue is never drawn";
    EXPECT_NEAR(g.triangles[1].p1.x, 5.0f, kEps);

    g.clear();
    // Three stops make two pieces of two triangles each. Here c2 of a piece's first triangle is at
    // its far end, unlike in drawColoredLine, where c2 of the second triangle is on the near side.
    g.drawGradientLine(from, to, {{0.0f, r::Color::Red}, {0.5f, r::Color::Green}, {1.0f, r::Color::Blue}}, 2);
    ASSERT_EQ(g.triangles.size(), 4u);
    EXPECT_EQ(g.triangles[0].c0, r::Color::Red);
    EXPECT_EQ(g.triangles[0].c2, r::Color::Green);
    EXPECT_EQ(g.triangles[3].c2, r::Color::Blue);

    // Every stop takes a non-white default colour, the inner ones too.
    g.clear();
    g.setDefaultColor(r::Color(0.5f, 0.5f, 0.5f, 1));
    g.drawGradientLine(from, to, {{0.0f, r::Color::Red}, {0.5f, r::Color::Green}, {1.0f, r::Color::Blue}}, 2);
    EXPECT_TRUE(near(g.triangles[0].c2, r::Color(0, 0.5f, 0, 1))) << "inner stop tinted";
    EXPECT_TRUE(near(g.triangles[0].c0, r::Color(0.5f, 0, 0, 1)));

    g.clear();
    // With just two stops the positions 0.3 and 0.7 are not used: red sits at 0 and blue at 10.
    // The colours also come out untinted, so the grey set before the clear must not carry over.
    g.drawGradientLine(from, to, {{0.3f, r::Color::Red}, {0.7f, r::Color::Blue}}, 2);
    ASSERT_EQ(g.triangles.size(), 2u) << "two stops: one line over the whole length";
    EXPECT_EQ(g.triangles[0].c0, r::Color::Red);
    EXPECT_EQ(g.triangles[0].c1, r::Color::Blue);
    EXPECT_NEAR(g.triangles[0].p1.x, 10.0f, kEps);

    g.clear();
    // Each stop has one colour per edge of the line. The first stop is at 0.2, so a head piece
    // fills [0, 0.2] with its colours unchanged; the last stop is at 1, so nothing remains to fill
    // after it.
    g.drawDualGradientLine(from, to, {{0.2f, r::Color::Red, r::Color::Green}, {1.0f, r::Color::Blue, r::Color::White}},
                           2);
    ASSERT_EQ(g.triangles.size(), 4u) << "head [0, 0.2], then [0.2, 1], no tail";
    const GeomTri& head = g.triangles[0];
    EXPECT_EQ(head.c0, r::Color::Red) << "plus edge at 0";
    EXPECT_EQ(head.c1, r::Color::Green) << "minus edge at 0";
    EXPECT_EQ(head.c2, r::Color::Red) << "plus edge at 0.2";
    EXPECT_GT(head.p0.y, 0.0f) << "plus is the +pi/2 side";
    EXPECT_EQ(g.triangles[3].c2, r::Color::White) << "minus edge at 1";

    // A non-zero position matches within a small tolerance: 0.00004 away is found, 0.0002 away is
    // not. Position 0 is compared exactly, so a stop at 0.0001 does not count as one at the start.
    EXPECT_FALSE(r2::findDualColorStop({{0.0001f, r::Color::Red, r::Color::Red}}, 0.0f)) << "0 matches only 0";
    EXPECT_TRUE(r2::findDualColorStop({{0.5f, r::Color::Red, r::Color::Red}}, 0.50004f));
    EXPECT_FALSE(r2::findDualColorStop({{0.5f, r::Color::Red, r::Color::Red}}, 0.5002f));
}

TEST(GraphicsDebugTest, GradientRectsAndBands)
{
    for (const bool flipped : {false, true})
    {
        Graphics g;
        // The flipped case passes the same rectangle with its y values swapped; the result must
        // span 0 to 10 either way.
        const Vector2 a(0, flipped ? 10 : 0), b(20, flipped ? 0 : 10);
        g.drawGradientRect(a, b, r::Color::Red, r::Color::Blue);
        ASSERT_EQ(g.triangles.size(), 2u);
        float yMin = 1e9f, yMax = -1e9f;
        for (const GeomTri& t : g.triangles)
            for (int i = 0; i < 3; ++i)
            {
                yMin = std::min(yMin, t.corner(i).y);
                yMax = std::max(yMax, t.corner(i).y);
                // Colour depends on x alone: corners at x = 0 are red and those at x = 20 blue, so
                // any threshold between them tells the sides apart.
                EXPECT_EQ(t.color(i), t.corner(i).x < 10 ? r::Color::Red : r::Color::Blue);
            }
        EXPECT_NEAR(yMin, 0.0f, kEps) << (flipped ? "flipped" : "upright");
        EXPECT_NEAR(yMax, 10.0f, kEps) << (flipped ? "flipped" : "upright");
    }
    Graphics g;
    // Three stops split the square into two strips of two triangles.
    g.drawGradientUnitSquare({{0.0f, r::Color::Red}, {0.5f, r::Color::Green}, {1.0f, r::Color::Blue}});
    EXPECT_EQ(g.triangles.size(), 4u);
    g.clear();
    // The angle is pi/2, so the band extends from its base line along positive y, by twice the
    // width of 1.
    g.drawBand(Vector2(0, 0), Vector2(10, 0), 1, 1.5707964f);
    ASSERT_EQ(g.triangles.size(), 2u);
    EXPECT_NEAR(g.triangles[0].p2.y, 2.0f, kEps) << "offset w x 2";
    EXPECT_NEAR(g.triangles[1].p2.x, 10.0f, kEps);
}

TEST(GraphicsDebugTest, RingsInAnyPlane)
{
    Graphics g;
    // The two vectors after the centre span the ring's plane, and the count of 0 asks for an
    // automatic number of segments, which drops to 3 for a radius this small.
    g.drawCircle3D(Vector3(1, 2, 3), Vector3(0, 0, 1), Vector3(1, 0, 0), 1, r::Color::Red, 0, 0.1f);
    EXPECT_EQ(g.triangles.size(), 6u) << "radius 1: 3 segments";
    g.clear();
    // In the plane of x and z: every ring point at distance 10 from the centre with y 2.
    g.drawCircle3D(Vector3(1, 2, 3), Vector3(0, 0, 1), Vector3(1, 0, 0), 10, r::Color::Red, 0, 0.0f);
    ASSERT_EQ(g.triangles.size(), 32u);
    for (const GeomTri& t : g.triangles)
    {
        EXPECT_NEAR(t.p0.y, 2.0f, kEps);
        EXPECT_NEAR(std::hypot(t.p0.x - 1, t.p0.z - 3), 10.0f, 1e-3f);
    }
    g.clear();
    // A zero vector and then a parallel one: neither pair spans a plane.
    g.drawCircle3D(Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 0, 0), 10, r::Color::Red, 0, 1);
    g.drawCircle3D(Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(2, 0, 0), 10, r::Color::Red, 0, 1);
    EXPECT_TRUE(g.triangles.empty()) << "no plane, nothing drawn";
}

// gizmoRoots and gizmoProjection give access to callables that outlive a test, and the tests store
// lambdas there that capture locals by reference. They are cleared after each test so the next one
// can't call into a dead stack frame, and the collection returns a gizmo left over from an early
// exit to its pool.
class GizmoTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        r2::im::gizmoRoots() = nullptr;
        r2::im::gizmoProjection() = nullptr;
        rd::Garbage::collect();
    }
};

TEST_F(GizmoTest, GuardsTakeNothingFromThePool)
{
    r2::Scene world;
    world.stopListening();
    world.addTag("world");
    r2::Node plain;
    plain.addTag("world");
    std::vector<r2::Node*> roots;
    const size_t before = rd::Pools::graphics->active.size();
    const Vector3 p(1, 2, 3);

    EXPECT_EQ(r2::im::drawWorldGizmo(p), nullptr) << "no explorer";
    // Captures the vector by reference, so the later assignments to roots take effect without
    // installing the callable again.
    r2::im::gizmoRoots() = [&roots]() { return &roots; };
    EXPECT_EQ(r2::im::drawWorldGizmo(p), nullptr) << "no tagged root";
    roots = {&plain};
    r2::im::gizmoProjection() = [](const Vector3& v) { return v; };
    EXPECT_EQ(r2::im::drawWorldGizmo(p), nullptr) << "the tagged root is not a scene";
    roots = {&world};
    r2::im::gizmoProjection() = nullptr;
    EXPECT_EQ(r2::im::drawWorldGizmo(p), nullptr) << "no projection";
    r2::im::gizmoProjection() = [](const Vector3& v) { return v; };
    // The axes are divided by the camera scale, so 0 must be refused before any length is
    // computed.
    world.getCameraScale().x = 0.0f;
    EXPECT_EQ(r2::im::drawWorldGizmo(p), nullptr) << "camera scale 0";
    // Five refusals have run by now. An unchanged count shows that each check comes before a
    // graphics object is taken from the pool.
    EXPECT_EQ(rd::Pools::graphics->active.size(), before);

    world.getCameraScale().x = 2.0f;
    // The gizmo takes its orientation from the audio listener, so up and forward are set to known
    // perpendicular axes.
    rd::AudioMan::getInstance()->listenerUp = Vector3(0, 1, 0);
    rd::AudioMan::getInstance()->listenerFwd = Vector3(0, 0, 1);
    Graphics* g = r2::im::drawWorldGizmo(p);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->parent, &world);
    // Three axes, each a line of two triangles.
    EXPECT_EQ(g->triangles.size(), 6u);
    EXPECT_EQ(g->blendmode, Vantu::TT_OPAQUE);
    EXPECT_TRUE(g->nodeFlags & r2::NF_Utility);
    EXPECT_EQ(g->triangles[0].c0, r::Color(81.0f / 255.0f, 117.0f / 255.0f, 250.0f / 255.0f, 1.0f));
    // Triangle 2 opens the second axis, the forward one. It points along z with length 1 / 2 = 0.5
    // at camera scale 2, and the identity projection leaves that unchanged.
    EXPECT_NEAR(g->triangles[2].p1.z - g->triangles[2].p0.z, 0.5f, kEps) << "forward axis over the camera scale";
    // The frame's end gives it back.
    rd::Garbage::collect();
    // Reading g after the collection relies on the pool keeping the object allocated; it leaves
    // the active list but is not deleted.
    EXPECT_EQ(g->parent, nullptr);
    EXPECT_EQ(rd::Pools::graphics->active.size(), before);
}

// A projection that ends the world scene or replaces itself while the gizmo is made.
TEST_F(GizmoTest, AProjectionThatEndsTheWorldOrItselfLeavesNoGizmo)
{
    struct Case
    {
        const char* name;
        bool worldEnds;
        std::function<void(r2::Scene*)> act;
    };
    const Case cases[] = {
        {"projection destroys the world", true, [](r2::Scene* w) { w->destroy(); }},
        {"projection deletes the world", true, [](r2::Scene* w) { delete w; }},
        {"projection replaces itself", false, [](r2::Scene*) { r2::im::gizmoProjection() = nullptr; }},
    };
    rd::AudioMan::getInstance()->listenerUp = Vector3(0, 1, 0);
    rd::AudioMan::getInstance()->listenerFwd = Vector3(0, 0, 1);
    const size_t before = rd::Pools::graphics->active.size();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto* world = new r2::Scene();
        world->stopListening();
        world->addTag("world");
        world->getCameraScale().x = 2.0f;
        std::vector<r2::Node*> roots = {world};
        r2::im::gizmoRoots() = [&roots]() { return &roots; };
        // Reports null once the scene has ended, which gives the checks below a way to ask without
        // touching a pointer that may be dangling.
        r2::NodeWatch watch(world);
        int calls = 0;
        // Acts on the first call only, so the remaining three run after the world has ended or the
        // stored callable has been cleared.
        r2::im::gizmoProjection() = [&c, &calls, world](const Vector3& v) {
            if (++calls == 1)
                c.act(world);
            return v;
        };
        Graphics* g = r2::im::drawWorldGizmo(Vector3(1, 2, 3));
        // All four calls still arrive when the first one clears gizmoProjection, so drawWorldGizmo
        // has to work on its own copy. Calling through the shared one would destroy the lambda
        // while it runs and leave nothing to call next.
        EXPECT_EQ(calls, 4);
        // The world must be checked again after the projections, since attaching the gizmo to it
        // as a child would otherwise touch a scene that is gone.
        EXPECT_EQ(watch.get() == nullptr, c.worldEnds);
        if (c.worldEnds)
            EXPECT_EQ(g, nullptr) << "nothing is added to an ended world";
        else
            EXPECT_NE(g, nullptr);
        rd::Garbage::collect();
        EXPECT_EQ(rd::Pools::graphics->active.size(), before);
        // Deletes the world in the case where it survived; in the other two get() is null and
        // delete does nothing.
        delete watch.get();
    }
}

TEST_F(GizmoTest, TheRootsAreTheHierarchyExplorersScenesWhileItLives)
{
    using r2::im::HierarchyExplorer;
    r2::Scene plain;
    plain.stopListening();
    r2::Scene world;
    world.stopListening();
    world.addTag("world");
    world.getCameraScale().x = 2.0f;
    // Only the projection is installed by hand; the roots must come from the explorer itself.
    r2::im::gizmoProjection() = [](const Vector3& v) { return v; };
    rd::AudioMan::getInstance()->listenerUp = Vector3(0, 1, 0);
    rd::AudioMan::getInstance()->listenerFwd = Vector3(0, 0, 1);
    const Vector3 p(1, 2, 3);

    EXPECT_EQ(r2::im::drawWorldGizmo(p), nullptr) << "no explorer";
    // Opens an explorer on a scene without the "world" tag, so the explorer exists but still
    // offers no root for the gizmo.
    HierarchyExplorer* explorer = HierarchyExplorer::toggle(&plain);
    ASSERT_NE(explorer, nullptr);
    EXPECT_EQ(r2::im::drawWorldGizmo(p), nullptr) << "no scene tagged world in the list";
    HierarchyExplorer::addScene(&world);
    Graphics* g = r2::im::drawWorldGizmo(p);
    ASSERT_NE(g, nullptr) << "the first world scene of the explorer's list";
    EXPECT_EQ(g->parent, &world);
    // Returns the gizmo to its pool and detaches it from world before the explorer goes.
    rd::Garbage::collect();

    delete explorer;
    EXPECT_EQ(HierarchyExplorer::instance(), nullptr);
    EXPECT_EQ(r2::im::drawWorldGizmo(p), nullptr) << "the explorer is gone";
    // The scene list does not end with the explorer. Both scenes live on this stack frame, so they
    // are taken out before they are destroyed.
    for (r2::Scene* s : HierarchyExplorer::scenes())
        HierarchyExplorer::removeScene(s);
}

} // namespace
