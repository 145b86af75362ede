/*
 * Checks the easing curves as plain functions of progress, and the lookup that picks one by type
 * number. A table of reference values pins each curve at five points, then dense sampling covers
 * what those points miss: where two curves peak, that two agree throughout, and that progress
 * outside the unit range gives finite results. The last test feeds the lookup bad types while a
 * trace hook collects the output. That hook and the record of given warnings are global, so the
 * test resets both.
 */
#include "rd/Easing.h"
#include "rs/Trace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

struct CurveCase
{
    int32_t type;
    double values[5]; // at p = 0, 0.25, 0.5, 0.75, 1
};

// Reference values worked out from the curve definitions, independently of the code.
const CurveCase kCurves[] = {
    {rd::TLinear, {0, 0.25, 0.5, 0.75, 1}},
    {rd::TLoop, {0.0, 0.748125, 0.9975, 0.748125, 0.0}},
    {rd::TLoopEaseIn, {0.0, 0.31640625, 0.84375, 0.94921875, 0.0}},
    {rd::TLoopEaseOut, {0.0, 0.94921875, 0.84375, 0.31640625, 0.0}},
    {rd::TCos, {1.0, -4.371139000186241e-08, -0.9999999999999962, 1.3113417000558692e-07, 0.9999999999999847}},
    {rd::TSin, {0.0, 0.999999999999999, -8.742278000372475e-08, -0.9999999999999915, 1.7484556000744883e-07}},
    {rd::TEase, {0, 0.15625, 0.5, 0.84375, 1}},
    {rd::TEaseIn, {0.0, 0.0859375, 0.3125, 0.6328125, 1.0}},
    {rd::TEaseOut, {0.0, 0.3671875, 0.6875, 0.9140625, 1.0}},
    {rd::TBurn, {0, 0.4375, 0.5, 0.5625, 1}},
    {rd::TBurnIn, {0, 0.578125, 0.875, 0.984375, 1}},
    {rd::TBurnOut, {0, 0.015625, 0.125, 0.421875, 1}},
    {rd::TZigZag, {0.0, 0.859375, 0.5, 0.140625, 1.0}},
    {rd::TJump, {0.0, 1.25171875, 1.92125, 1.88015625, 1.0}},
    {rd::TBounceOut, {0.0, 0.47265625, 0.765625, 0.97265625, 1.0}},
    {rd::TShake, {0.0, 4.276158675319112e-20, 3.4209269402546617e-19, 1.1545628423355953e-18, 2.736741552201721e-18}},
    {rd::TElasticEnd, {0.0, 0.521875, 0.95, 1.153125, 1.0}},
    {rd::TQuad, {0, 0.0625, 0.25, 0.5625, 1}},
    {rd::TCubic, {0, 0.015625, 0.125, 0.421875, 1}},
};
// Only the number of rows is compared, so a new curve needs its own row here. Row order is free,
// since each row names its type.
static_assert(sizeof(kCurves) / sizeof(kCurves[0]) == rd::TTypeCount, "a row for every curve");

// The platform's sin and cos may differ from the reference in the last units.
void expectClose(double expected, double actual, const std::string& what)
{
    // The absolute term carries expected values at or near zero: for 4.3e-20 a relative tolerance
    // alone would allow about 4e-32. At 1.92125 both terms together allow about 2.9e-12.
    EXPECT_NEAR(actual, expected, 1e-12 + 1e-12 * std::fabs(expected)) << what;
}

TEST(Easing, EveryCurveAtTheQuarterPoints)
{
    const double ps[5] = {0.0, 0.25, 0.5, 0.75, 1.0};
    for (const CurveCase& c : kCurves)
    {
        for (int i = 0; i < 5; ++i)
            expectClose(c.values[i], rd::easingTable[c.type](ps[i]),
                        std::string(rd::typeName(c.type)) + " at " + std::to_string(ps[i]));
    }
}

TEST(Easing, ShapesBetweenThePoints)
{
    // Scans 100001 samples, 1e-5 apart, returning the highest value and writing its position to
    // at. The strict comparison keeps the first of equal maxima.
    auto peak = [](int32_t type, double& at) {
        double best = -1e9;
        for (int i = 0; i <= 100000; ++i)
        {
            const double p = i / 100000.0;
            const double v = rd::easingTable[type](p);
            if (v > best)
            {
                best = v;
                at = p;
            }
        }
        return best;
    };
    double at = 0;
    EXPECT_NEAR(peak(rd::TJump, at), 1.99839, 1e-4);
    // Reads the position left by the call just above, so the pairs must stay in order. The
    // tolerance is wider than for the height because a curve is nearly flat around its peak.
    EXPECT_NEAR(at, 0.613, 2e-3);
    EXPECT_NEAR(peak(rd::TElasticEnd, at), 1.15616, 1e-4);
    EXPECT_NEAR(at, 0.782, 2e-3);
    // TLoopEaseIn peaks at 1 at two thirds, TLoopEaseOut at one third.
    EXPECT_NEAR(rd::easingTable[rd::TLoopEaseIn](2.0 / 3.0), 1.0, 1e-12);
    EXPECT_NEAR(rd::easingTable[rd::TLoopEaseOut](1.0 / 3.0), 1.0, 1e-12);
    for (int i = 0; i <= 1000; ++i)
    {
        const double p = i / 1000.0;
        EXPECT_DOUBLE_EQ(rd::easingTable[rd::TBurnOut](p), rd::easingTable[rd::TCubic](p)) << p;
    }
    // The curves take progress outside 0..1.
    for (int32_t type = 0; type < rd::TTypeCount; ++type)
    {
        EXPECT_TRUE(std::isfinite(rd::easingTable[type](-0.5))) << rd::typeName(type);
        EXPECT_TRUE(std::isfinite(rd::easingTable[type](1.5))) << rd::typeName(type);
    }
}

TEST(Easing, UnknownTypeIsLinearWithOneWarning)
{
    std::vector<std::string> lines;
    rs::clearWarned();
    rs::traceHook = [&](const char* line) { lines.push_back(line); };
    // TTypeCount is the first number past the last curve.
    EXPECT_EQ(rd::easing(rd::TTypeCount), rd::easingTable[rd::TLinear]);
    EXPECT_EQ(rd::easing(-1), rd::easingTable[rd::TLinear]);
    EXPECT_EQ(rd::easing(rd::TCubic), rd::easingTable[rd::TCubic]);
    // The hook refers to the local lines, and a failing ASSERT_EQ returns at once, so it is
    // removed before that check.
    rs::traceHook = nullptr;
    rs::clearWarned();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("unknown curve type"), std::string::npos);
    EXPECT_STREQ(rd::typeName(rd::TBounceOut), "TBounceOut");
    EXPECT_STREQ(rd::typeName(99), "unknown");
}

} // namespace
