#include "engine_cpp/1-math/MathUtils.h"

#include "engine_cpp/1-math/geo_vectors.h"

#include "MathTestHelpers.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace Vantu;
using mtest::near;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(MathUtils, MinMaxClampAbs)
{
    EXPECT_EQ(Vantu::min(3, -2), -2);
    EXPECT_EQ(Vantu::max(3, -2), 3);
    // The NaN rules of the two comparisons as written.
    EXPECT_EQ(Vantu::min(kNaN, 1.0f), 1.0f);
    EXPECT_TRUE(std::isnan(Vantu::min(1.0f, kNaN)));
    EXPECT_EQ(Vantu::max(1.0f, kNaN), 1.0f);
    EXPECT_TRUE(std::isnan(Vantu::max(kNaN, 1.0f)));
    EXPECT_EQ(Vantu::clamp(5.0f, 0.0f, 1.0f), 1.0f);
    EXPECT_EQ(Vantu::clamp(-5, 0, 10), 0);
    EXPECT_EQ(Vantu::abs(-0.0f), 0.0f);
    EXPECT_FALSE(std::signbit(Vantu::abs(-0.0f)));
    EXPECT_EQ(Vantu::abs(-2.5f), 2.5f);
}

// Stepping functions never pass their target, in either direction.
TEST(MathUtils, ApproachAndMoveTowards)
{
    EXPECT_EQ(approach(0, 10, 3, 2), 6);
    EXPECT_EQ(approach(0, 10, 3, 4), 10);
    EXPECT_EQ(approach(10, 0, 3, 2), 4);
    EXPECT_EQ(approach(10, 0, 3, 4), 0);
    EXPECT_EQ(approach(5, 5, 3, 4), 5);
    EXPECT_EQ(approachPercent(0, 10, 10, 2), 2);
    EXPECT_EQ(approachPercent(10, 0, 50, 3), 0);
    EXPECT_EQ(moveTowards(0, 10, 3), 3);
    EXPECT_EQ(moveTowards(0, -10, 3), -3);
    EXPECT_EQ(moveTowards(0, 2, 3), 2);
    for (float from : {-7.0f, 0.0f, 12.5f})
        for (float to : {-3.0f, 4.0f})
            for (int time = 0; time < 6; ++time)
            {
                const float a = approach(from, to, 1.5f, time);
                EXPECT_TRUE(from <= to ? (a >= from && a <= to) : (a <= from && a >= to)) << from << " " << to;
            }
}

TEST(MathUtils, Remap)
{
    EXPECT_EQ(remap(0, 1, 10, 20, 5), 0);
    EXPECT_EQ(remap(0, 1, 10, 20, 25), 1);
    EXPECT_EQ(remap(0, 1, 10, 20, 15), 0.5f);
    EXPECT_EQ(remap(0, 1, 20, 10, 5), 1);
    EXPECT_EQ(remap(0, 1, 20, 10, 25), 0);
    EXPECT_EQ(remap(0, 1, 20, 10, 15), 0.5f);
    // Equal edges never divide: one side or the other.
    EXPECT_EQ(remap(3, 7, 10, 10, 9), 7);
    EXPECT_EQ(remap(3, 7, 10, 10, 11), 3);
    EXPECT_EQ(lerpRange(0.0f, 10.0f, 0.0f, 1.0f, 2.0f), 20.0f); // not clamped
    EXPECT_EQ(lerpRange(0.0, 10.0, 0.0, 1.0, 0.25), 2.5);
    EXPECT_NEAR(geometricLerpRange(1, 100, 0, 1, 0.5f), 10, 1e-5f);
    EXPECT_EQ(geometricRemap(1, 100, 0, 1, -1), 1);
}

TEST(MathUtils, WrapAngle)
{
    EXPECT_EQ(wrapAngle(190, 180, 0), -170);
    EXPECT_EQ(wrapAngle(-10, 180, 0), -10);
    EXPECT_EQ(wrapAngle(180, 180, 0), 180);
    EXPECT_EQ(wrapAngle(-180, 180, 0), 180);
    EXPECT_EQ(wrapAngle(720, 180, 0), 0);
    EXPECT_NEAR(wrapAngle(4, 3.1415927f, 1), 4 - 6.2831855f, 1e-6f);
    for (float a : {-1e-7f, 0.0f, 359.0f, 360.0f, 720.5f, -180.0f, -725.0f, 1e4f})
    {
        const float w = wrapAngle(a, 180, 0);
        EXPECT_TRUE(w > -180 && w <= 180) << a << " -> " << w;
    }
    vtest::AssertCapture capture;
    EXPECT_EQ(wrapAngle(370, 180, 7), 10); // counted in degrees
    EXPECT_EQ(capture.countExpression("unit == 0 || unit == 1"), 1u);
}

// ceil(x/m)*m and floor(x/m)*m. The integer shortcuts truncate(x + m - 1) and truncate(x - m)
// gave roundUpToMultiple(4.5, 4) = 4 and roundDownToMultiple(-4, 4) = -8; those are wrong.
TEST(MathUtils, RoundingToMultiples)
{
    struct Case
    {
        float x;
        int32_t up, down, divUp, divDown;
    } cases[] = {
        {-8, -8, -8, -2, -2},  {-5, -4, -8, -1, -2}, {-4.5f, -4, -8, -1, -2},  {-4, -4, -4, -1, -1}, {-1, 0, -4, 0, -1},
        {-0.5f, 0, -4, 0, -1}, {0, 0, 0, 0, 0},      {0.5f, 4, 0, 1, 0},       {4, 4, 4, 1, 1},      {4.5f, 8, 4, 2, 1},
        {5, 8, 4, 2, 1},       {8, 8, 8, 2, 2},      {4.0000005f, 8, 4, 2, 1},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(roundUpToMultiple(c.x, 4), c.up) << c.x;
        EXPECT_EQ(roundDownToMultiple(c.x, 4), c.down) << c.x;
        EXPECT_EQ(divideRoundUp(c.x, 4), c.divUp) << c.x;
        EXPECT_EQ(divideRoundDown(c.x, 4), c.divDown) << c.x;
    }
    EXPECT_EQ(roundUpToMultiple(1e20f, 4), std::numeric_limits<int32_t>::max()); // saturates

    // A zero or negative multiple reports and keeps the integer part, with no division by zero.
    vtest::AssertCapture capture;
    EXPECT_EQ(roundUpToMultiple(5.5f, 0), 5);
    EXPECT_EQ(roundDownToMultiple(-5.5f, 0), -5);
    EXPECT_EQ(divideRoundUp(5.5f, -3), 5);
    EXPECT_EQ(divideRoundDown(5.5f, 0), 5);
    EXPECT_EQ(capture.countExpression("m > 0"), 4u);
}

TEST(MathUtils, Averages)
{
    const float values[7] = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(average(values, 7), 4);
    EXPECT_EQ(average(values, 3), 2);
    EXPECT_TRUE(std::isnan(average(values, 0)));

    // A ring of 5 floats, 8 bytes apart, in a block of exactly that size.
    struct Entry
    {
        float value;
        float other;
    };
    std::vector<Entry> ring = {{10, -1}, {20, -1}, {30, -1}, {40, -1}, {50, -1}};
    const int32_t stride = sizeof(Entry);
    EXPECT_EQ(averageRing(ring.data(), 5, 0, 5, stride), 30);
    EXPECT_EQ(averageRing(ring.data(), 5, 3, 4, stride), (40 + 50 + 10 + 20) / 4.0f);
    EXPECT_EQ(averageRing(ring.data(), 5, -1, 2, stride), (50 + 10) / 2.0f);
    // Far below -ringLength: adding the length once would read before the ring.
    EXPECT_EQ(averageRing(ring.data(), 5, -12, 3, stride), (40 + 50 + 10) / 3.0f);
    EXPECT_EQ(averageRing(ring.data(), 5, 17, 1, stride), 30);

    vtest::AssertCapture capture;
    EXPECT_EQ(averageRing(ring.data(), 0, 0, 3, stride), 0);
    EXPECT_EQ(capture.countExpression("ringLength > 0"), 1u);
}

TEST(MathUtils, Quadratics)
{
    struct Case
    {
        float a, b, c;
        int32_t count;
        float r1, r2;
    } cases[] = {
        {0, 0, 0, 3, 0, 0},                         // every x
        {0, 0, 5, 0, 0, 0},                         // none
        {0, 2, -4, 1, 2, 2},                        // linear
        {1, 0, -4, 2, -2, 2}, {-1, 0, 4, 2, -2, 2}, // the smaller root first for a < 0 too
        {1, -2, 1, 1, 1, 1},                        // double root
        {1, 0, 4, 0, 0, 0},                         // complex
    };
    for (const Case& c : cases)
    {
        float r1 = -99, r2 = -99;
        EXPECT_EQ(solveQuadratic(c.a, c.b, c.c, r1, r2), c.count) << c.a << " " << c.b << " " << c.c;
        if (c.count > 0)
        {
            EXPECT_EQ(r1, c.r1);
            EXPECT_EQ(r2, c.r2);
        }
    }

    float out = -1;
    EXPECT_TRUE(smallestRootInRange(1, -3, 2, 5, out)); // roots 1 and 2
    EXPECT_EQ(out, 1);
    EXPECT_TRUE(smallestRootInRange(1, -1, -2, 5, out)); // roots -1 and 2: the larger
    EXPECT_EQ(out, 2);
    EXPECT_FALSE(smallestRootInRange(1, -3, 2, 1, out)); // 1 is not strictly inside (0, 1)
    EXPECT_FALSE(smallestRootInRange(1, 0, 0, 5, out));  // a root at exactly 0
    EXPECT_FALSE(smallestRootInRange(1, 0, 1, 5, out));  // none
}

TEST(MathUtils, CirclesAndSpheres)
{
    Vector2 t;
    // The x axis through a unit circle at (5, 0): crossings at 4 and 6, parameters 0.4 and 0.6.
    EXPECT_NEAR(intersectLineCircle(t, {0, 0}, {10, 0}, {5, 0}, 1), 20, 1e-4f);
    EXPECT_TRUE(near(t, {0.4f, 0.6f}, 1e-6f));
    EXPECT_EQ(intersectLineCircle(t, {0, 2}, {10, 2}, {5, 0}, 1), 0);
    EXPECT_TRUE(near(t, {0, 0}, 0));
    // A tangent: returns 0 like a miss, with its parameter in x.
    EXPECT_EQ(intersectLineCircle(t, {0, 1}, {10, 1}, {5, 0}, 1), 0);
    EXPECT_TRUE(near(t, {0.5f, 0}, 0));

    EXPECT_TRUE(lineCrossesCircle({0, 0}, {1, 0}, {5, 0}, 1)); // the infinite line
    EXPECT_FALSE(lineCrossesCircle({0, 1}, {10, 1}, {5, 0}, 1));
    EXPECT_TRUE(segmentTouchesCircle({0, 1}, {10, 1}, {5, 0}, 1));
    EXPECT_FALSE(segmentTouchesCircle({0, 0}, {1, 0}, {5, 0}, 1));
    EXPECT_FALSE(segmentTouchesCircle({5, 0}, {5.1f, 0}, {5, 0}, 1)); // wholly inside: crosses nothing
    EXPECT_TRUE(segmentTouchesCircle({5, 0}, {7, 0}, {5, 0}, 1));     // from inside out

    Vector2 s;
    EXPECT_EQ(intersectLineSphere({0, 0, 0}, {0, 0, 10}, {0, 0, 5}, 2, s), 2);
    EXPECT_TRUE(near(s, {0.3f, 0.7f}, 1e-6f));
    EXPECT_EQ(intersectLineSphere({0, 2, 0}, {0, 2, 10}, {0, 0, 5}, 2, s), 1);
    EXPECT_EQ(s.x, 0.5f);
    EXPECT_EQ(intersectLineSphere({0, 3, 0}, {0, 3, 10}, {0, 0, 5}, 2, s), 0);

    Vector3 mid;
    float half = -1;
    EXPECT_TRUE(intersectCircles({0, 0, 0}, 5, {8, 0, 0}, 5, mid, half));
    EXPECT_TRUE(near(mid, {4, 0, 0}, 0));
    EXPECT_EQ(half, 3);
    EXPECT_FALSE(intersectCircles({0, 0, 0}, 1, {8, 0, 0}, 1, mid, half));
    EXPECT_FALSE(intersectCircles({1, 1, 0}, 1, {1, 1, 0}, 2, mid, half));
    // One inside the other is not rejected: a chord of length 0.
    EXPECT_TRUE(intersectCircles({0, 0, 0}, 5, {1, 0, 0}, 1, mid, half));
    EXPECT_EQ(half, 0);
}

} // namespace
