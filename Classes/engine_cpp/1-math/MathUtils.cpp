/*
 * Provides stateless scalar maths: stepping and interpolation, rounding to multiples, averages,
 * quadratic roots and line or circle intersections. The clamped interpolators settle positions at
 * or beyond the edges first and leave the rest to the unclamped formulas. Rounding runs through
 * quotient in double and ends in toInt32Saturated. The line and circle queries share lineCircle,
 * which reduces the line to a quadratic in t, with t = 0 at p0 and t = 1 at p1.
 */
#include "engine_cpp/1-math/MathUtils.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-math/geo_vectors.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace Vantu {

namespace {

// Casting NaN or an out-of-range double to an integer is undefined in C++, so those inputs are
// settled before the cast, which then truncates towards zero.
int32_t toInt32Saturated(double v)
{
    if (v != v)
        return 0;
    if (v >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (v <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// x / m in double is exact for exact multiples and never lands on an integer otherwise (a float
// has 24 bits, a double 53), so ceil and floor see the true quotient.
double quotient(float x, int32_t m)
{
    return double(x) / double(m);
}

} // namespace

float moveTowards(float current, float target, float maxDelta)
{
    if (current == target || maxDelta > Vantu::abs(target - current))
        return target;
    return current + (target > current ? maxDelta : -maxDelta);
}

float approach(float current, float target, float speed, int32_t time)
{
    if (current == target)
        return current;
    const float step = speed * float(time);
    // The step is tried first and dropped if it would pass the target: from 10 towards 0 with a
    // step of 12, 10 - 12 is below 0, so 0 is returned.
    if (current > target)
        return target <= current - step ? current - step : target;
    return target >= current + step ? current + step : target;
}

float approachPercent(float current, float target, float percent, int32_t time)
{
    // The speed comes from the distance left at this call, so repeated calls slow down: 0 towards
    // 100 at 10 percent and time 1 gives 10, then 19.
    return approach(current, target, Vantu::abs(target - current) * percent / 100.0f, time);
}

float lerpRange(float a, float b, float edge0, float edge1, float x)
{
    return (b - a) * (x - edge0) / (edge1 - edge0) + a;
}

double lerpRange(double a, double b, double edge0, double edge1, double x)
{
    return (b - a) * (x - edge0) / (edge1 - edge0) + a;
}

// Equal edges take the else branch, where any ordered x returns before the division by zero: with
// both edges at 5, x = 5 gives b and x = 6 gives a.
float remap(float a, float b, float edge0, float edge1, float x)
{
    if (edge0 < edge1)
    {
        if (x <= edge0)
            return a;
        if (x >= edge1)
            return b;
    }
    else
    {
        if (x <= edge1)
            return b;
        if (x >= edge0)
            return a;
    }
    return lerpRange(a, b, edge0, edge1, x);
}

float geometricLerpRange(float a, float b, float edge0, float edge1, float x)
{
    // Equal steps of x multiply the result by equal factors: halfway from 1 to 100 is 10. It needs
    // a non-zero a and a b of the same sign, as pow of a negative ratio gives NaN for fractional
    // exponents.
    return a * std::pow(b / a, (x - edge0) / (edge1 - edge0));
}

float geometricRemap(float a, float b, float edge0, float edge1, float x)
{
    if (edge0 < edge1)
    {
        if (x <= edge0)
            return a;
        if (x >= edge1)
            return b;
    }
    else
    {
        if (x <= edge1)
            return b;
        if (x >= edge0)
            return a;
    }
    return geometricLerpRange(a, b, edge0, edge1, x);
}

int32_t roundUpToMultiple(float x, int32_t m)
{
    if (!VANTU_VERIFY(m > 0))
        return toInt32Saturated(std::trunc(x));
    // The product is formed in double and saturated last, so it cannot overflow an int32: x = 4.5
    // with m = 4 gives ceil(1.125) * 4 = 8, and -4.5 gives -4.
    return toInt32Saturated(std::ceil(quotient(x, m)) * m);
}

int32_t roundDownToMultiple(float x, int32_t m)
{
    if (!VANTU_VERIFY(m > 0))
        return toInt32Saturated(std::trunc(x));
    return toInt32Saturated(std::floor(quotient(x, m)) * m);
}

int32_t divideRoundUp(float x, int32_t m)
{
    if (!VANTU_VERIFY(m > 0))
        return toInt32Saturated(std::trunc(x));
    return toInt32Saturated(std::ceil(quotient(x, m)));
}

int32_t divideRoundDown(float x, int32_t m)
{
    if (!VANTU_VERIFY(m > 0))
        return toInt32Saturated(std::trunc(x));
    // floor differs from integer division below zero: -1 with m = 4 gives -1, not 0.
    return toInt32Saturated(std::floor(quotient(x, m)));
}

float wrapAngle(float angle, float upper, int32_t unit)
{
    VANTU_ASSERT(unit == 0 || unit == 1);
    const float d = unit == 1 ? 6.2831855f : 360.0f;
    const float e = angle - std::floor(angle / d) * d;
    // e lies in [0, d), so one subtraction is enough for an upper from 0 to below d: 270 degrees
    // with upper 180 becomes -90.
    return upper < e ? e - d : e;
}

float average(const float* values, int32_t count)
{
    float sum = 0.0f;
    int32_t i = 0;
    for (; i + 4 <= count; i += 4)
        sum += values[i] + values[i + 1] + values[i + 2] + values[i + 3];
    for (; i < count; ++i)
        sum += values[i];
    return sum / float(count);
}

float averageRing(const void* base, int32_t ringLength, int32_t start, int32_t count, int32_t stride)
{
    if (!VANTU_VERIFY(ringLength > 0))
        return 0.0f;
    const uint8_t* bytes = static_cast<const uint8_t*>(base);
    // A true modulo: adding the length once is not enough for a start below -ringLength, which
    // would read before the ring.
    const auto at = [&](int32_t i) {
        // The sum is widened to 64 bits so that start + i cannot overflow. The remainder takes the
        // sign of the dividend: -7 % 5 is -2, which the next step lifts to 3.
        int64_t index = (int64_t(start) + i) % ringLength;
        if (index < 0)
            index += ringLength;
        float v;
        // memcpy reads the float without needing an aligned address, since stride is a free byte
        // count.
        std::memcpy(&v, bytes + int64_t(stride) * index, sizeof(v));
        return v;
    };
    float sum = 0.0f;
    int32_t i = 0;
    for (; i + 4 <= count; i += 4)
        sum += at(i) + at(i + 1) + at(i + 2) + at(i + 3);
    for (; i < count; ++i)
        sum += at(i);
    return sum / float(count);
}

int32_t solveQuadratic(float a, float b, float c, float& r1, float& r2)
{
    if (a != 0.0f)
    {
        const float disc = b * b - 4.0f * a * c;
        if (disc < 0.0f)
            return 0;
        if (disc != 0.0f)
        {
            const float s = std::sqrt(disc);
            const float lo = (-b - s) / (2.0f * a);
            const float hi = (s - b) / (2.0f * a);
            // Dividing by a negative a reverses the order of the roots: a = -1, b = 3, c = -2
            // gives lo = 2 and hi = 1, so they are swapped.
            r1 = a > 0.0f ? lo : hi;
            r2 = a > 0.0f ? hi : lo;
            return 2;
        }
        r1 = r2 = -b / (2.0f * a);
        return 1;
    }
    if (b != 0.0f)
    {
        r1 = r2 = -c / b;
        return 1;
    }
    if (c != 0.0f)
        return 0;
    r1 = r2 = 0.0f;
    return 3;
}

// Divides by 2a without a test, so a must be non-zero. On false, out keeps its old value.
bool smallestRootInRange(float a, float b, float c, float limit, float& out)
{
    const float disc = b * b - 4.0f * a * c;
    if (disc < 0.0f)
        return false;
    const float s = std::sqrt(disc);
    float x0 = (-b - s) / (2.0f * a);
    float x1 = (-b + s) / (2.0f * a);
    if (x1 < x0)
    {
        const float t = x0;
        x0 = x1;
        x1 = t;
    }
    if (x0 > 0.0f && x0 < limit)
    {
        out = x0;
        return true;
    }
    if (x1 > 0.0f && x1 < limit)
    {
        out = x1;
        return true;
    }
    return false;
}

namespace {

// The coefficients of A*t^2 + B*t + C = 0 for the point p0 + t(p1 - p0) on the circle; C is needed
// just for disc.
struct LineCircle
{
    float A, B, disc;
};

LineCircle lineCircle(const Vector2& p0, const Vector2& p1, const Vector2& center, float radius)
{
    const Vector2 d = p1 - p0;
    const float A = d.lengthSquared();
    const float B = 2.0f * Vector2::dot(d, p0 - center);
    const float C = center.lengthSquared() + p0.lengthSquared() - 2.0f * Vector2::dot(center, p0) - radius * radius;
    return {A, B, B * B - 4.0f * A * C};
}

} // namespace

float intersectLineCircle(Vector2& out, const Vector2& p0, const Vector2& p1, const Vector2& center, float radius)
{
    const LineCircle k = lineCircle(p0, p1, center, radius);
    if (k.disc < 0.0f)
    {
        out = {0.0f, 0.0f};
        return 0.0f;
    }
    if (k.disc == 0.0f)
    {
        out = {-k.B / (2.0f * k.A), 0.0f};
        return 0.0f;
    }
    const float s = std::sqrt(k.disc);
    out = {(-k.B - s) / (2.0f * k.A), (s - k.B) / (2.0f * k.A)};
    return s;
}

bool lineCrossesCircle(const Vector2& p0, const Vector2& p1, const Vector2& center, float radius)
{
    return lineCircle(p0, p1, center, radius).disc > 0.0f;
}

// Tests the outline, not the disc. A segment wholly inside gives false: radius 5 at the origin
// with ends (-1, 0) and (1, 0) crosses at t = -2 and t = 3.
bool segmentTouchesCircle(const Vector2& p0, const Vector2& p1, const Vector2& center, float radius)
{
    const LineCircle k = lineCircle(p0, p1, center, radius);
    if (k.disc < 0.0f)
        return false;
    const float s = std::sqrt(k.disc);
    const float t0 = (-k.B - s) / (2.0f * k.A);
    const float t1 = (s - k.B) / (2.0f * k.A);
    return (t0 >= 0.0f && t0 <= 1.0f) || (t1 >= 0.0f && t1 <= 1.0f);
}

int32_t intersectLineSphere(const Vector3& p0, const Vector3& p1, const Vector3& center, float radius, Vector2& out)
{
    const Vector3 d = p1 - p0;
    const Vector3 f = p0 - center;
    const float A = d.lengthSquared();
    const float B = 2.0f * Vector3::dot(d, f);
    const float C = f.lengthSquared() - radius * radius;
    const float disc = B * B - 4.0f * A * C;
    if (disc > 0.0f)
    {
        const float s = std::sqrt(disc);
        out = {(-B - s) / (2.0f * A), (s - B) / (2.0f * A)};
        return 2;
    }
    if (disc == 0.0f)
    {
        out.x = -B / (2.0f * A);
        return 1;
    }
    return 0;
}

bool intersectCircles(const Vector3& c0, float r0, const Vector3& c1, float r1, Vector3& mid, float& halfChord)
{
    const Vector3 d = c1 - c0;
    const float dist = d.length();
    if (dist == 0.0f || dist > r0 + r1)
        return false;
    // The distance from c0 to the chord, measured along the line of centres: radii 5 and 5 at
    // distance 6 give a = 3 and halfChord = sqrt(25 - 9) = 4.
    const float a = (r0 * r0 - r1 * r1 + dist * dist) / (2.0f * dist);
    mid = c0 + d * a / dist;
    halfChord = std::sqrt(Vantu::max(0.0f, r0 * r0 - a * a));
    return true;
}

} // namespace Vantu
