/*
 * Checks the 2D and 3D geometry of the maths header with hand-worked numbers: rectangles, segment
 * crossings, fitting content into a container, line and point queries, and a ray against a
 * triangle. Results are mostly compared through near(), with tolerance 0 where the arithmetic has
 * to come out exact and a small one where rounding is accepted. Table-driven tests walk a local
 * array of cases, and an AssertCapture counts the engine's assertion reports, so both silence and
 * reporting are part of the tested behaviour. The tests share no state and may run in any order.
 */
#include "engine_cpp/1-math/geo_vectors.h"

#include "MathTestHelpers.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace Vantu;
using mtest::near;

TEST(AARectangle, CornersAndTests)
{
    // The constructor sorts the two corners per axis: {5, 1} and {2, 4} give min (2, 1) and max
    // (5, 4).
    const AARectangle r({5, 1}, {2, 4});
    EXPECT_TRUE(near(r.min, {2, 1}, 0));
    EXPECT_TRUE(near(r.max, {5, 4}, 0));
    EXPECT_EQ(r.width(), 3);
    EXPECT_EQ(r.height(), 3);
    // The bounds are inclusive on both sides, so the max and min corners themselves count as
    // contained.
    EXPECT_TRUE(r.contains(5, 4));
    EXPECT_TRUE(r.contains(2, 1));
    EXPECT_FALSE(r.contains(5.01f, 4));
    EXPECT_TRUE(r.overlaps({5, 0}, {7, 1})); // touches a corner
    EXPECT_FALSE(r.overlaps({5.5f, 0}, {7, 1}));

    AARectangle s = r;
    // Scaling by -1 turns x from 2..5 into -2..-5, so min.x exceeds max.x. width() still answers
    // 3, a magnitude and not the signed difference of -3.
    s.scale({-1, 1});
    EXPECT_GT(s.min.x, s.max.x); // not re-ordered
    EXPECT_EQ(s.width(), 3);

    // A default rectangle behaves as the point (0, 0), not as "nothing yet": expanding it by r
    // keeps the origin in the result.
    AARectangle e;
    e.expand(r);
    EXPECT_TRUE(near(e.min, {0, 0}, 0));
    EXPECT_TRUE(near(e.max, {5, 4}, 0));
    // The amounts are totals per axis, split between both sides: 2 moves x from 2..5 to 1..6, and
    // 4 moves y from 1..4 to -1..6.
    const AARectangle in = r.inflated({2, 4});
    EXPECT_TRUE(near(in.min, {1, -1}, 0));
    EXPECT_TRUE(near(in.max, {6, 6}, 0));
    const AARectangle t = r.translated({-10, 0});
    EXPECT_TRUE(near(t.min, {-8, 1}, 0));
}

// The crossing point recomputed from the line equation and tested against each segment's
// bounding box: the textbook test, kept here to show what the fixture exercises.
bool naiveIntersect(const Segment2& s, const Segment2& o)
{
    const Vector2 a = s.a, b = s.b, c = o.a, d = o.b;
    // Cross product of the two directions. It is 0 for parallel lines, collinear ones included,
    // and must be ruled out before the divisions below.
    const float D = (c.y - d.y) * (a.x - b.x) - (c.x - d.x) * (a.y - b.y);
    if (D == 0)
        return false;
    // Line constants for Cramer's rule. For (0,0)-(2,2) against (0,2)-(2,0): D = -8, kA = 0, kB =
    // -4, so X = -8 / -8 = 1 and Y = 1.
    const float kA = a.x * b.y - a.y * b.x, kB = c.x * d.y - c.y * d.x;
    const float X = (kA * (c.x - d.x) - kB * (a.x - b.x)) / D;
    const float Y = (kA * (c.y - d.y) - kB * (a.y - b.y)) / D;
    // fmin and fmax let the ends come in either order. When p equals q the range is one value, and
    // a v that is off by a single rounding step is refused.
    const auto inside = [](float v, float p, float q) { return v >= std::fmin(p, q) && v <= std::fmax(p, q); };
    return inside(X, a.x, b.x) && inside(X, c.x, d.x) && inside(Y, a.y, b.y) && inside(Y, c.y, d.y);
}

// Vertical against horizontal segments, as tile edges are: every pair crosses. On a vertical
// segment the box has no width, so the naive float test rejects many of these true crossings.
TEST(Segment2, FindsEveryAxisAlignedCrossing)
{
    int naiveMisses = 0, pairs = 0;
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 40; ++j)
        {
            // x runs from 0.013 to about 3.913 and y from 0.037 to about 3.937, inside the span of
            // the other segment, so a miss is always an error of the test being applied.
            const float x = 0.1f * float(i) + 0.013f, y = 0.1f * float(j) + 0.037f;
            const Segment2 vertical({x, -0.3f}, {x, 4.3f});
            const Segment2 horizontal({-0.17f, y}, {4.21f, y});
            // Both roles are tried because the answer must not depend on which segment is the
            // receiver.
            for (bool swap : {false, true})
            {
                const Segment2& s = swap ? horizontal : vertical;
                const Segment2& o = swap ? vertical : horizontal;
                Vector2 p;
                ASSERT_TRUE(s.intersect(o, &p)) << x << "," << y;
                // Exact equality on purpose: the shared coordinate has to come back unchanged, not
                // merely close to it.
                EXPECT_EQ(p.x, x);
                EXPECT_EQ(p.y, y);
                naiveMisses += naiveIntersect(s, o) ? 0 : 1;
                ++pairs;
            }
        }
    // Guards the fixture itself. If the naive test found all 3200 crossings, the grid would no
    // longer prove anything about rounding.
    EXPECT_GT(naiveMisses, 0) << "the fixture no longer shows the rounding it is about (" << pairs << " pairs)";
}

TEST(Segment2, IntersectCases)
{
    struct Case
    {
        Segment2 s, o;
        bool hit;
        Vector2 at;
    } cases[] = {
        {{{0, 0}, {2, 2}}, {{0, 2}, {2, 0}}, true, {1, 1}},                    // an X
        {{{0, 0}, {1, 1}}, {{1, 1}, {2, 0}}, true, {1, 1}},                    // touching ends
        {{{0, 0}, {0.3f, 0.7f}}, {{0.3f, 0.7f}, {5, -1}}, true, {0.3f, 0.7f}}, // touching at non-representable ends
        {{{0, 0}, {4, 0}}, {{2, 0}, {2, 5}}, true, {2, 0}},                    // T junction
        {{{0, 0}, {2, 0}}, {{1, 0}, {3, 0}}, false, {}},                       // collinear overlapping
        {{{0, 0}, {2, 0}}, {{0, 1}, {2, 1}}, false, {}},                       // parallel
        {{{0, 0}, {1, 1}}, {{3, 0}, {2, 1}}, false, {}},                       // the lines cross beyond the ends
        {{{0, 0}, {1, 0}}, {{0.5f, 0.001f}, {0.5f, 3}}, false, {}},            // just short
    };
    for (const Case& c : cases)
    {
        // A sentinel no case produces. On a miss it must still be there, compared with tolerance
        // 0, which shows that intersect() leaves the output alone.
        Vector2 p(-99, -99);
        EXPECT_EQ(c.s.intersect(c.o, &p), c.hit) << c.s.a.x << "," << c.s.a.y << " " << c.o.a.x << "," << c.o.a.y;
        // The output pointer is optional; passing null must not change the verdict.
        EXPECT_EQ(c.s.intersect(c.o, nullptr), c.hit);
        EXPECT_TRUE(near(p, c.hit ? c.at : Vector2(-99, -99), c.hit ? 1e-6f : 0.0f));
    }
}

TEST(Segment2, Measures)
{
    const Segment2 s({0, 0}, {3, 4});
    EXPECT_TRUE(near(s.midpoint(), {1.5f, 2}, 0));
    EXPECT_EQ(s.length(), 5);
    EXPECT_TRUE(near(s.direction(), {0.6f, 0.8f}, 1e-7f));
    // The normal is the direction turned a quarter counter-clockwise, (-y, x): (0.6, 0.8) becomes
    // (-0.8, 0.6).
    EXPECT_TRUE(near(s.normal(), {-0.8f, 0.6f}, 1e-7f));
    // A segment of zero length has direction (0, 0) instead of the NaN a division by its length
    // would give.
    EXPECT_TRUE(near(Segment2({1, 1}, {1, 1}).direction(), {0, 0}, 0));
    Vector2 out;
    // y = 2 is halfway up 0..4, so x is half of 3. A y of 4.5 lies past the end and fails, as does
    // a horizontal segment, which has no single x at its own height.
    EXPECT_TRUE(s.xAtY(2, out));
    EXPECT_TRUE(near(out, {1.5f, 2}, 0));
    EXPECT_FALSE(s.xAtY(4.5f, out));
    EXPECT_FALSE(Segment2({0, 1}, {5, 1}).xAtY(1, out));
}

TEST(ScaleOffset, FitAndRemap)
{
    // The smaller ratio wins so that the content fits: 1920/320 = 6, 1080/240 = 4.5. At 4.5 the
    // content is 1440 wide, and half of the spare 480 is the x offset.
    const ScaleOffset f = ScaleOffset::fit({1920, 1080}, {320, 240});
    EXPECT_EQ(f.scale, 4.5f);
    EXPECT_TRUE(near(f.offset, {240, 0}, 0));
    const ScaleOffset tall = ScaleOffset::fit({1000, 2000}, {100, 100});
    EXPECT_EQ(tall.scale, 10.0f);
    EXPECT_TRUE(near(tall.offset, {0, 500}, 0));
    // An empty container shrinks the content to nothing at its centre.
    struct Empty
    {
        Vector2 container;
        Vector2 offset;
    };
    for (const Empty& c : {Empty{{0, 0}, {0, 0}}, Empty{{1920, 0}, {960, 0}}, Empty{{0, 1080}, {0, 540}}})
    {
        const ScaleOffset z = ScaleOffset::fit(c.container, {320, 240});
        EXPECT_EQ(z.scale, 0.0f) << c.container.x << "x" << c.container.y;
        EXPECT_TRUE(near(z.offset, c.offset, 0)) << c.offset.x << "," << c.offset.y;
    }
    // Empty content has no scale that fits: the identity, never NaN.
    for (const Vector2& content : {Vector2(0, 240), Vector2(320, 0), Vector2(0, 0)})
    {
        const ScaleOffset z = ScaleOffset::fit({1920, 1080}, content);
        EXPECT_EQ(z.scale, 1.0f);
        EXPECT_TRUE(near(z.offset, {0, 0}, 0));
    }

    ScaleOffset a, b;
    a.scale = 1;
    a.offset = {0, 0};
    b.scale = 3;
    b.offset = {10, 20};
    // 5 is halfway from 0 to 10, so scale and offset are each halfway between a and b. An input
    // past the end, such as 50 below, is clamped and gives b exactly.
    const ScaleOffset m = remap(a, b, 0, 10, 5);
    EXPECT_EQ(m.scale, 2);
    EXPECT_TRUE(near(m.offset, {5, 10}, 1e-6f));
    const ScaleOffset end = remap(a, b, 0, 10, 50);
    EXPECT_EQ(end.scale, 3);
    EXPECT_TRUE(near(end.offset, {10, 20}, 0));
    // With equal scales the offset still has to blend: 2.5 is a quarter of the way to (10, 20).
    b.scale = 1;
    EXPECT_TRUE(near(remap(a, b, 0, 10, 2.5f).offset, {2.5f, 5}, 1e-6f));

    // The input edges may run downwards: 12 is 8/10 of the way from 20 to 10, giving (8, 2).
    EXPECT_TRUE(near(remap(Vector2(0, 10), Vector2(10, 0), 20, 10, 12), {8, 2}, 1e-6f));
    EXPECT_TRUE(near(remap(Color::BLACK, Color(1, 1, 1, 0), 0, 1, 0.5f), {0.5f, 0.5f, 0.5f, 0.5f}, 1e-6f));
    // Geometric blending multiplies where the linear one adds, so halfway between 1 and 100 is
    // sqrt(1 * 100) = 10, not 50.5.
    EXPECT_TRUE(near(geometricRemap(Vector2(1, 100), Vector2(100, 1), 0, 2, 1), {10, 10}, 1e-4f));
    EXPECT_TRUE(near(geometricRemap(Vector3(1, 1, 1), Vector3(4, 4, 4), 0, 1, 3), {4, 4, 4}, 0));
}

TEST(GeometryQueries, PointInTriangleAndLines)
{
    const Vector2 a(0, 0), b(4, 0), c(0, 4);
    EXPECT_TRUE(pointInTriangle({1, 1}, a, b, c));
    EXPECT_TRUE(pointInTriangle({1, 1}, a, c, b)); // either winding
    EXPECT_FALSE(pointInTriangle({3, 3}, a, b, c));
    // On an edge a zero sign counts as positive, so whether it is inside depends on the winding.
    EXPECT_TRUE(pointInTriangle({2, 0}, a, b, c));
    EXPECT_FALSE(pointInTriangle({2, 0}, a, c, b));

    Vector2 out;
    // The point pairs define infinite lines: y = x and x + y = 4 meet at (2, 2), beyond the points
    // given.
    EXPECT_TRUE(intersectLines({0, 0}, {1, 1}, {0, 4}, {1, 3}, out));
    EXPECT_TRUE(near(out, {2, 2}, 1e-6f));
    EXPECT_FALSE(intersectLines({0, 0}, {1, 1}, {0, 1}, {1, 2}, out));
    float ua;
    // The parameter counts steps of the first pair: (0, 0) + 2 * (1, 1) = (2, 2).
    EXPECT_TRUE(intersectLinesParameter({0, 0}, {1, 1}, {0, 4}, {1, 3}, ua));
    EXPECT_EQ(ua, 2);
    EXPECT_TRUE(intersectSegmentLines(Segment2({0, 0}, {1, 1}), Segment2({0, 4}, {1, 3}), out));
    EXPECT_TRUE(near(out, {2, 2}, 1e-6f));

    float t, u;
    // Arguments are origin and direction per ray. (0,0) + 0.5 * (4,0) and (2,-1) + 1 * (0,1) both
    // reach (2, 0). The first direction's length matters: shortened to (1, 0) it needs t = 2,
    // which is refused.
    EXPECT_TRUE(intersectRays({0, 0}, {4, 0}, {2, -1}, {0, 1}, t, u));
    EXPECT_EQ(t, 0.5f);
    EXPECT_EQ(u, 1.0f);
    EXPECT_FALSE(intersectRays({0, 0}, {1, 0}, {2, -1}, {0, 1}, t, u)); // t = 2
    EXPECT_FALSE(intersectRays({0, 0}, {1, 0}, {2, -1}, {3, 0}, t, u)); // parallel
}

TEST(GeometryQueries, ThreeDimensional)
{
    Vector3 pa, pb;
    float mua, mub;
    ASSERT_TRUE(closestPointsOfLines({0, 0, 0}, {1, 0, 0}, {0, 1, 1}, {0, 1, 2}, pa, pb, mua, mub));
    EXPECT_TRUE(near(pa, {0, 0, 0}, 1e-6f));
    EXPECT_TRUE(near(pb, {0, 1, 0}, 1e-6f));
    // The second line is (0, 1, 1) plus mub times (0, 0, 1), so reaching z = 0 takes -1:
    // parameters may leave 0..1.
    EXPECT_NEAR(mub, -1, 1e-6f);
    EXPECT_FALSE(closestPointsOfLines({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 1, 0}, pa, pb, mua, mub)); // parallel
    // Two equal points give no direction, so there is no line to measure.
    EXPECT_FALSE(closestPointsOfLines({0, 0, 0}, {0, 0, 0}, {0, 1, 0}, {2, 1, 0}, pa, pb, mua, mub));

    Vector3 out;
    // The plane is given by a point and a normal.
    EXPECT_TRUE(intersectLinePlane({0, 0, 5}, {0, 0, 4}, {0, 0, 0}, {0, 0, 1}, out));
    EXPECT_TRUE(near(out, {0, 0, 0}, 0)); // beyond p1: the whole line
    EXPECT_FALSE(intersectLinePlane({0, 0, 5}, {1, 0, 5}, {0, 0, 0}, {0, 0, 1}, out));
}

TEST(GeometryQueries, RayTriangle)
{
    const Vector3 tri[3] = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}};
    struct Case
    {
        Vector3 p0, p1;
        // 1 is a single hit, 0 a miss and 2 a ray lying in the triangle's plane.
        int32_t result;
    } cases[] = {
        {{1, 1, 5}, {1, 1, 4}, 1},   // the crossing lies beyond p1: a ray, not a segment
        {{1, 1, 5}, {1, 1, 6}, 0},   // pointing away
        {{3, 3, 5}, {3, 3, 4}, 0},   // outside the hypotenuse
        {{-1, 1, 5}, {-1, 1, 4}, 0}, // outside an edge
        {{2, 0, 5}, {2, 0, 4}, 1},   // on an edge
        {{0, 0, 5}, {0, 0, 4}, 1},   // on a corner
        {{-1, 1, 0}, {5, 1, 0}, 2},  // in the plane
        {{-1, 1, 1}, {5, 1, 1}, 0},  // parallel, above
    };
    vtest::AssertCapture capture;
    for (const Case& c : cases)
    {
        Vector3 out;
        EXPECT_EQ(intersectRayTriangle(c.p0, c.p1, tri, out), c.result) << c.p0.x << "," << c.p0.y << "," << c.p0.z;
        // The point is checked for single hits alone. Those rays run along z, so the hit keeps
        // p0's x and y with z = 0.
        if (c.result == 1)
        {
            EXPECT_TRUE(near(out, {c.p0.x, c.p0.y, 0}, 1e-6f));
        }
    }
    EXPECT_EQ(capture.count(), 0u);

    // A triangle without area reports, and no ray hits it or lies in it.
    const Vector3 line[3] = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}};
    Vector3 out;
    // The ray lies in z = 0 like the three collinear points. Their normal is zero, so without the
    // early exit the plane test could not tell this from the coplanar result 2.
    EXPECT_EQ(intersectRayTriangle({-1, 1, 0}, {5, 1, 0}, line, out), 0);
    EXPECT_EQ(capture.countExpression("n.x != 0.f || n.y != 0.f || n.z != 0.f"), 1u);
}

} // namespace
