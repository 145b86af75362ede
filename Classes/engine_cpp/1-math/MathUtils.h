#pragma once
// Scalar maths of the engine: absolute value, minimum, maximum, clamp, approach and remap
// interpolation, rounding to multiples, angle wrapping, averages, quadratic roots, and the line
// queries against circles and spheres.

#include <bit>
#include <cstdint>

namespace Vantu {

struct Vector2;
struct Vector3;

// x with its sign bit cleared.
inline float abs(float x)
{
    return std::bit_cast<float>(std::bit_cast<uint32_t>(x) & 0x7FFFFFFFu);
}

constexpr int32_t min(int32_t a, int32_t b)
{
    return a < b ? a : b;
}
constexpr int32_t max(int32_t a, int32_t b)
{
    return a > b ? a : b;
}
// b when either is NaN.
constexpr float min(float a, float b)
{
    return a < b ? a : b;
}
// a when either is NaN.
constexpr float max(float a, float b)
{
    return b > a ? b : a;
}

constexpr float clamp(float v, float lo, float hi)
{
    return v < lo ? lo : (hi < v ? hi : v);
}
constexpr int32_t clamp(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : (hi < v ? hi : v);
}

// target when current equals it or maxDelta exceeds the distance; else one step of maxDelta
// towards it.
float moveTowards(float current, float target, float maxDelta);
// One step of speed * time towards target, never passing it.
float approach(float current, float target, float speed, int32_t time);
// approach with speed = abs(target - current) * percent / 100.
float approachPercent(float current, float target, float percent, int32_t time);

// (b - a)(x - edge0)/(edge1 - edge0) + a, not clamped.
float lerpRange(float a, float b, float edge0, float edge1, float x);
double lerpRange(double a, double b, double edge0, double edge1, double x);
// a at edge0, b at edge1, clamped outside the edges (which may be given in either order).
float remap(float a, float b, float edge0, float edge1, float x);
// a * pow(b/a, (x - edge0)/(edge1 - edge0)).
float geometricLerpRange(float a, float b, float edge0, float edge1, float x);
// The clamped form of geometricLerpRange, as remap.
float geometricRemap(float a, float b, float edge0, float edge1, float x);

// The multiple of m at or above x, and at or below x: ceil(x/m)*m and floor(x/m)*m, for every x.
// (The textbook integer forms truncate(x + m - 1) and truncate(x - m) go wrong for non-integers
// and for negative exact multiples: 4.5 would round up to 4 and -4 down to -8.) m <= 0 asserts
// and gives truncate(x). Results beyond the int32 range saturate.
int32_t roundUpToMultiple(float x, int32_t m);
int32_t roundDownToMultiple(float x, int32_t m);
// ceil(x/m) and floor(x/m), with the same rules.
int32_t divideRoundUp(float x, int32_t m);
int32_t divideRoundDown(float x, int32_t m);

// The angle moved by whole periods into (upper - period, upper]; unit 0 is degrees (360),
// unit 1 radians (6.2831855). Another unit asserts and counts as degrees.
float wrapAngle(float angle, float upper, int32_t unit);

// The sum of count floats divided by count (count 0 gives NaN).
float average(const float* values, int32_t count);
// The average of count floats read at base + stride * ((start + i) mod ringLength) bytes; start
// may be any integer, and the index always lands inside the ring. ringLength <= 0 asserts and
// gives 0.
float averageRing(const void* base, int32_t ringLength, int32_t start, int32_t count, int32_t stride);

// Roots of a*x^2 + b*x + c = 0, the smaller in r1: returns 0, 1, 2, or 3 when every x solves it.
int32_t solveQuadratic(float a, float b, float c, float& r1, float& r2);
// The smaller root strictly inside (0, limit), else the larger when it is; false otherwise.
bool smallestRootInRange(float a, float b, float c, float limit, float& out);

// Line (p0, p1) against a circle: writes the parameters of both crossings and returns
// sqrt(discriminant); a tangent writes (t, 0) and a miss (0, 0), and both return 0.
float intersectLineCircle(Vector2& out, const Vector2& p0, const Vector2& p1, const Vector2& center, float radius);
// True when the infinite line through p0 and p1 cuts the circle in two points.
bool lineCrossesCircle(const Vector2& p0, const Vector2& p1, const Vector2& center, float radius);
// True when a crossing parameter of the segment lies in [0, 1].
bool segmentTouchesCircle(const Vector2& p0, const Vector2& p1, const Vector2& center, float radius);
// The 3D form: the number of crossings (0, 1 or 2); their parameters go to out.x and out.y (a
// tangent writes only out.x).
int32_t intersectLineSphere(const Vector3& p0, const Vector3& p1, const Vector3& center, float radius, Vector2& out);
// The centre of the common chord of two circles and half its length; false when the centres
// coincide or the circles are apart. One circle inside the other gives true with halfChord 0.
bool intersectCircles(const Vector3& c0, float r0, const Vector3& c1, float r1, Vector3& mid, float& halfChord);

} // namespace Vantu
