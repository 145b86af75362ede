/*
 * Maps the progress of a play to a blend factor through small pure functions, most of them cubic
 * Bezier curves that differ only in their four control values. easing() checks a type number and
 * returns the matching function from easingTable, and typeName() does the same for the names. Both
 * arrays are indexed by TType, so the enum, the names and the table must keep one order.
 */
#include "rd/Easing.h"

#include "rs/Trace.h"

#include <cmath>

namespace rd {

namespace {

// Single-precision pi widened to double: the curves are defined on it.
constexpr double kEasingPi = static_cast<double>(3.14159265358979323846f);

// One-dimensional cubic Bezier: p0 and p3 are the values at progress 0 and 1, while p1 and p2 pull
// the curve between them. For ease (0, 0, 1, 1) at 0.5 the sum is 0.125 x 3 + 0.125 = 0.5.
constexpr double bez(double p, double p0, double p1, double p2, double p3)
{
    const double q = 1.0 - p;
    return ((p * p * q) * p2 + (q * q * p) * p1) * 3.0 + (q * q * q) * p0 + (p * p * p) * p3;
}

double linear(double p)
{
    return p;
}
// Starts and ends at 0 and peaks at 0.9975 halfway: 0.125 x (1.33 + 1.33) x 3.
double loop(double p)
{
    return bez(p, 0.0, 1.33, 1.33, 0.0);
}
// Peaks late, at progress 2/3, where 3 x 4/9 x 1/3 x 2.25 gives 1; loopEaseOut mirrors it with the
// peak at 1/3.
double loopEaseIn(double p)
{
    return bez(p, 0.0, 0.0, 2.25, 0.0);
}
double loopEaseOut(double p)
{
    return bez(p, 0.0, 2.25, 0.0, 0.0);
}
// Begins and ends at 1 and is -1 halfway, so a tween on it starts at its end value.
double cosine(double p)
{
    return std::cos(p * kEasingPi * 2.0);
}
double sine(double p)
{
    return std::sin(p * kEasingPi * 2.0);
}
double ease(double p)
{
    return bez(p, 0.0, 0.0, 1.0, 1.0);
}
double easeIn(double p)
{
    return bez(p, 0.0, 0.0, 0.5, 1.0);
}
double easeOut(double p)
{
    return bez(p, 0.0, 0.5, 1.0, 1.0);
}
double burn(double p)
{
    return bez(p, 0.0, 1.0, 0.0, 1.0);
}
double burnIn(double p)
{
    return bez(p, 0.0, 1.0, 1.0, 1.0);
}
double burnOut(double p)
{
    return bez(p, 0.0, 0.0, 0.0, 1.0);
}
double zigZag(double p)
{
    return bez(p, 0.0, 2.5, -1.5, 1.0);
}
double jump(double p)
{
    return bez(p, 0.0, 2.0, 2.79, 1.0);
}

// Four arcs of one parabola that meet at 1. As 7.5625 is 2.75 squared, the first reaches 1 at
// 1/2.75; the second dips to 0.75 at 1.5/2.75 and is back at 1 at 2/2.75.
double bounceOut(double p)
{
    constexpr double k = 7.5625;
    if (p < 1.0 / 2.75)
        return k * p * p;
    if (p < 2.0 / 2.75)
    {
        const double d = p - 1.5 / 2.75;
        return k * d * d + 0.75;
    }
    if (p < 2.5 / 2.75)
    {
        const double d = p - 2.25 / 2.75;
        return k * d * d + 0.9375;
    }
    const double d = p - 2.625 / 2.75;
    return k * d * d + 0.984375;
}

double shake(double p)
{
    // Eight full swings over the play. The cube keeps the sign and flattens the small values,
    // which sharpens the peaks.
    const double s = std::sin(p * kEasingPi * 16.0);
    return s * s * s;
}

double elasticEnd(double p)
{
    return bez(p, 0.0, 0.7, 1.5, 1.0);
}
double quad(double p)
{
    return p * p;
}
double cubic(double p)
{
    return p * p * p;
}

constexpr const char* kTypeNames[] = {"TLinear", "TLoop",       "TLoopEaseIn", "TLoopEaseOut", "TCos",
                                      "TSin",    "TEase",       "TEaseIn",     "TEaseOut",     "TBurn",
                                      "TBurnIn", "TBurnOut",    "TZigZag",     "TJump",        "TBounceOut",
                                      "TShake",  "TElasticEnd", "TQuad",       "TCubic"};
// Checks the count only; two swapped names would still compile.
static_assert(sizeof(kTypeNames) / sizeof(kTypeNames[0]) == TTypeCount, "one name per curve type");

// TTypeCount itself is out of range, and so are negative numbers.
bool isType(int32_t type)
{
    return type >= 0 && type < TTypeCount;
}

} // namespace

const EaseFn easingTable[TTypeCount] = {linear,    loop,    loopEaseIn, loopEaseOut, cosine,  sine,   ease,
                                        easeIn,    easeOut, burn,       burnIn,      burnOut, zigZag, jump,
                                        bounceOut, shake,   elasticEnd, quad,        cubic};
static_assert(sizeof(easingTable) / sizeof(easingTable[0]) == TTypeCount, "one curve per curve type");

const char* typeName(int32_t type)
{
    return isType(type) ? kTypeNames[type] : "unknown";
}

EaseFn easing(int32_t type)
{
    if (isType(type))
        return easingTable[type];
    // Scripts pass plain integers: an unknown type must not index past the table.
    traceWarning("tween: unknown curve type, using TLinear");
    return easingTable[TLinear];
}

} // namespace rd
