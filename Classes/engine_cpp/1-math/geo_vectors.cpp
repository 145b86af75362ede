/*
 * Implements the vector, colour, matrix, rectangle and segment types, and the geometric queries
 * built on them. A Matrix44 is stored row by row, with its axes in the first three columns and the
 * translation in elements 3, 7 and 11, and products act on column vectors, so the rightmost factor
 * applies first. The single-axis rotations feed the Euler builders, and the basis builders feed
 * the look-at matrices. Queries report success through their return value and write points or
 * parameters through references.
 */
#include "engine_cpp/1-math/geo_vectors.h"

#include "engine_cpp/1-containers/ByteStream.h"
#include "engine_cpp/1-debug/VantuAssert.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Vantu {

// Pins the exact bits of the constants, so an edited literal that rounds to a neighbouring float
// stops the build instead of shifting results slightly.
static_assert(std::bit_cast<uint32_t>(kDegToRad) == 0x3C8EFA35u);
static_assert(std::bit_cast<uint32_t>(kRadToDeg) == 0x42652EE0u);
static_assert(std::bit_cast<uint32_t>(kPi) == 0x40490FDBu);

namespace {

// The closed-form Euler product has always used this slightly smaller factor.
constexpr float kDegToRadClosedForm = 0.017453287f; // bits 0x3C8EFA32
// Three units in the last place below kDegToRad; the check keeps the two factors from being merged
// by accident.
static_assert(std::bit_cast<uint32_t>(kDegToRadClosedForm) == 0x3C8EFA32u);

// Below this length, what is left of an up vector after projection counts as having no direction.
constexpr float kBasisEpsilon = 1.1920929e-7f;

Vector3 cross(const Vector3& a, const Vector3& b)
{
    return Vector3::cross(a, b);
}

// A 3D vector scaled to unit length, without a test (as the frame builders want it).
Vector3 unit(const Vector3& v)
{
    return v / v.length();
}

} // namespace

// Vector2 --------------------------------------------------------------------------------------

float Vector2::length() const
{
    return std::sqrt(x * x + y * y);
}

// A zero vector stays zero here, unlike in Vector3::normalize, which divides without a test.
void Vector2::normalize()
{
    const float l = length();
    if (l != 0.0f)
    {
        x /= l;
        y /= l;
    }
}

// A quarter turn that takes (1, 0) to (0, 1).
Vector2 Vector2::perpendicularLeft(bool normalise) const
{
    Vector2 r(-y, x);
    if (normalise)
        r.normalize();
    return r;
}

// The opposite quarter turn: (1, 0) becomes (0, -1).
Vector2 Vector2::perpendicularRight(bool normalise) const
{
    Vector2 r(y, -x);
    if (normalise)
        r.normalize();
    return r;
}

void Vector2::rotate(float angle)
{
    const float rad = angle * kDegToRad;
    rotateCosSin(std::cos(rad), std::sin(rad));
}

void Vector2::rotateCosSin(float c, float s)
{
    // Both results are computed before either is stored, because the new y still needs the old x.
    const float nx = x * c - y * s;
    const float ny = y * c + x * s;
    x = nx;
    y = ny;
}

Vector2 Vector2::rotateAround(const Vector2& point, const Vector2& center, float c, float s)
{
    Vector2 d = point - center;
    d.rotateCosSin(c, s);
    return center + d;
}

// The signed angle in degrees, negative when other lies on the left: from (1, 0) to (0, 1) it is
// -90. The length of other cancels in atan2, but this vector should have unit length, because the
// perpendicular is normalised and the vector itself is not.
float Vector2::angleTo(const Vector2& other) const
{
    return std::atan2(dot(perpendicularRight(true), other), dot(*this, other)) * kRadToDeg;
}

Vector2 Vector2::moveTowards(const Vector2& from, const Vector2& to, float maxDistance)
{
    const Vector2 d = to - from;
    const float distance = d.length();
    // The zero test also keeps the division below from running on a zero distance. From (0, 0) to
    // (3, 4) with maxDistance 2 the result is (1.2, 1.6).
    if (distance == 0.0f || distance < maxDistance)
        return to;
    return from + d / distance * maxDistance;
}

Vector2 Vector2::clamp(const Vector2& v, const Vector2& min, const Vector2& max)
{
    // The tests compare v rather than the partly clamped r, so min must not exceed max: limits of
    // 8 and 3 would turn 5 into 3 but 2 into 8.
    Vector2 r = v;
    if (min.x > v.x)
        r.x = min.x;
    if (v.x > max.x)
        r.x = max.x;
    if (min.y > v.y)
        r.y = min.y;
    if (v.y > max.y)
        r.y = max.y;
    return r;
}

// Takes x and then y, the order in which write stores them; the two must change together.
void Vector2::read(const uint8_t* buffer, int32_t& cursor)
{
    x = ByteStream::readFloat(buffer, cursor);
    y = ByteStream::readFloat(buffer, cursor);
}

int32_t Vector2::write(uint8_t* buffer, int32_t& cursor) const
{
    ByteStream::writeFloat(buffer, cursor, x);
    return ByteStream::writeFloat(buffer, cursor, y);
}

void Vector2::print() const
{
    printf("(%f,%f)", x, y);
}

// Vector3 --------------------------------------------------------------------------------------

float Vector3::length() const
{
    return std::sqrt(x * x + y * y + z * z);
}

// Returns the length from before the division. A zero vector turns into NaN, so a caller that may
// hold one has to test it first, as Matrix44::fromAxes does.
float Vector3::normalize()
{
    const float l = length();
    x /= l;
    y /= l;
    z /= l;
    return l;
}

Vector3 Vector3::normalized() const
{
    Vector3 r = *this;
    r.normalize();
    return r;
}

// The cross product with X vanishes when v lies along X, and Y then serves instead. The result is
// not normalised, and a zero v gives zero.
Vector3 Vector3::perpendicular(const Vector3& v)
{
    const Vector3 r = cross(UNIT_X, v);
    if (Vantu::abs(r.x) + Vantu::abs(r.y) + Vantu::abs(r.z) > 0.0f)
        return r;
    return cross(UNIT_Y, v);
}

Vector3 Vector3::rotateX(const Vector3& v, float angle)
{
    return Matrix44::rotationX(angle).transformPoint(v);
}
Vector3 Vector3::rotateY(const Vector3& v, float angle)
{
    return Matrix44::rotationY(angle).transformPoint(v);
}
Vector3 Vector3::rotateZ(const Vector3& v, float angle)
{
    return Matrix44::rotationZ(angle).transformPoint(v);
}

// Turns p about the line through linePoint, counter-clockwise as seen with direction pointing at
// the viewer. The formula assumes a unit direction. Taking the cosine and sine lets one pair serve
// many points. About Z through the origin with c = 0 and s = 1, (1, 0, 0) becomes (0, 1, 0).
Vector3 Vector3::rotateAroundLine(const Vector3& p, const Vector3& linePoint, const Vector3& direction, float c,
                                  float s)
{
    const float a = linePoint.x, b = linePoint.y, e = linePoint.z;
    const float u = direction.x, v = direction.y, w = direction.z;
    const float x = p.x, y = p.y, z = p.z;
    // The dot product of direction and p, shared by the three components.
    const float k = u * x + v * y + w * z;
    const float oc = 1.0f - c;
    return {(a * (v * v + w * w) - u * (b * v + e * w - k)) * oc + x * c + (b * w - e * v - w * y + v * z) * s,
            (b * (u * u + w * w) - v * (a * u + e * w - k)) * oc + y * c + (e * u - a * w + w * x - u * z) * s,
            (e * (u * u + v * v) - w * (a * u + b * v - k)) * oc + z * c + (a * v - b * u - v * x + u * y) * s};
}

Vector3 Vector3::rotateAroundLineDegrees(const Vector3& p, const Vector3& linePoint, const Vector3& direction,
                                         float angle)
{
    const float rad = angle * kDegToRad;
    return rotateAroundLine(p, linePoint, direction, std::cos(rad), std::sin(rad));
}

// In radians: x is the heading in the XY plane measured from +X, and y the elevation towards +Z.
// Straight up, (0, 0, 1), gives heading 0 and elevation pi/2.
Vector2 Vector3::toAngles() const
{
    return {std::atan2(y, x), std::atan2(z, std::sqrt(x * x + y * y))};
}

Vector2 Vector3::toAnglesDegrees() const
{
    const Vector2 r = toAngles();
    return {r.x * 180.0f / kPi, r.y * 180.0f / kPi};
}

Vector3 Vector3::moveTowards(const Vector3& from, const Vector3& to, float maxDistance)
{
    const Vector3 d = to - from;
    const float distance = d.length();
    if (distance == 0.0f || distance < maxDistance)
        return to;
    return from + d / distance * maxDistance;
}

Vector3 Vector3::approach(const Vector3& from, const Vector3& to, float speed, int32_t time)
{
    // Equal points leave here because the last line divides by the distance.
    if (from.x == to.x && from.y == to.y && from.z == to.z)
        return to;
    const Vector3 d = to - from;
    const float distance = d.length();
    // The step is worked out as a scalar that moves from 0 towards the distance, which caps it
    // there: 10 apart at speed 4 and time 2 gives 8, or 0.8 of the way.
    const float step = Vantu::approach(0.0f, distance, speed, time);
    return from + d * step / distance;
}

// Interpolates along the arc between two unit vectors. r is the part of b perpendicular to a, so a
// and r / l span the plane of the arc, and theta * t is the angle travelled from a.
Vector3 Vector3::slerp(const Vector3& a, const Vector3& b, float t)
{
    // Rounding can push the dot product of unit vectors just past 1, where acos returns NaN.
    const float d = Vantu::clamp(dot(a, b), -1.0f, 1.0f);
    const float theta = std::acos(d);
    const Vector3 r = b - a * d;
    const float l = r.length();
    if (l > 0.0f)
        return a * std::cos(theta * t) + (r / l) * std::sin(theta * t);
    // Parallel or opposite vectors define no arc, so b is returned whatever t is.
    return b;
}

void Vector3::print() const
{
    printf("%f,%f,%f", x, y, z);
}

// Vector4, integer vectors ---------------------------------------------------------------------

void Vector4::normalize()
{
    const float l = std::sqrt(x * x + y * y + z * z + w * w);
    x /= l;
    y /= l;
    z /= l;
    w /= l;
}

Vector2i Vector2i::abs() const
{
    return {x < 0 ? -x : x, y < 0 ? -y : y};
}
Vector3i Vector3i::abs() const
{
    return {x < 0 ? -x : x, y < 0 ? -y : y, z < 0 ? -z : z};
}

// Color ----------------------------------------------------------------------------------------

Color Color::fromHSV(float h, float s, float v)
{
    // Hue 360 is folded onto 0, so both ends of the circle give the same colour. The integer part
    // of sector picks the sixth of the circle and f is the position inside it: hue 90 with s = v =
    // 1 gives sector 1.5, q = 0.5 and the colour (0.5, 1, 0).
    const double sector = h == 360.0f ? 0.0 : double(h) / 60.0;
    const double i = std::floor(sector);
    const double f = sector - i;
    const float p = float(double(v) * (1.0 - s));
    const float q = float(double(v) * (1.0 - s * f));
    const float t = float(double(v) * (1.0 - s * (1.0 - f)));
    if (sector >= 0.0 && sector < 1.0)
        return {v, t, p, 1.0f};
    if (sector >= 1.0 && sector < 2.0)
        return {q, v, p, 1.0f};
    if (sector >= 2.0 && sector < 3.0)
        return {p, v, t, 1.0f};
    if (sector >= 3.0 && sector < 4.0)
        return {p, q, v, 1.0f};
    if (sector >= 4.0 && sector < 5.0)
        return {t, p, v, 1.0f};
    if (sector >= 5.0 && sector < 6.0)
        return {v, p, q, 1.0f};
    // A hue below 0, above 360 or NaN matches no sector and gives opaque black.
    return {0.0f, 0.0f, 0.0f, 1.0f};
}

void Color::toHSV(const Vector3& rgb, float& h, float& s, float& v)
{
    const double r = rgb.x, g = rgb.y, b = rgb.z;
    const double mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
    const double mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
    v = float(mx);
    const double delta = mx - mn;
    // Greys, black included, have no hue. Leaving here also keeps delta from being a near-zero
    // divisor further down.
    if (delta < 0.00001)
    {
        s = 0.0f;
        h = 0.0f;
        return;
    }
    // With a real spread this is reached when the largest channel is zero or negative, for example
    // (-1, -2, -3), and the hue is then reported as NaN.
    if (!(mx > 0.0))
    {
        s = 0.0f;
        h = NAN;
        return;
    }
    s = float(delta / mx);
    double hue;
    // The equality tests are exact, because mx is a copy of one of the channels. The largest
    // channel sets the base hue of 0, 120 or 240, and the other two shift it by up to 60 either
    // way.
    if (mx == r)
        hue = 60.0 * ((g - b) / delta);
    else if (mx == g)
        hue = 60.0 * ((b - r) / delta + 2.0);
    else
        hue = 60.0 * ((r - g) / delta + 4.0);
    // A red maximum with more blue than green comes out negative: (1, 0, 0.5) gives -30, which
    // becomes 330.
    if (hue < 0.0)
        hue += 360.0;
    h = float(hue);
}

void Color::print() const
{
    printf("(%f,%f,%f,%f)", r, g, b, a);
}

// Small matrices -------------------------------------------------------------------------------

Matrix22 Matrix22::operator*(const Matrix22& o) const
{
    return {m[0] * o.m[0] + m[1] * o.m[2], m[0] * o.m[1] + m[1] * o.m[3], m[2] * o.m[0] + m[3] * o.m[2],
            m[2] * o.m[1] + m[3] * o.m[3]};
}

Matrix22 Matrix22::rotation(float angle)
{
    const float rad = angle * kDegToRad;
    const float c = std::cos(rad), s = std::sin(rad);
    return {c, -s, s, c};
}

// Multiplies on the right, so the added turn applies to a column vector before the existing
// matrix; preRotate makes it apply after.
void Matrix22::rotate(float angle)
{
    *this = *this * rotation(angle);
}
void Matrix22::preRotate(float angle)
{
    *this = rotation(angle) * *this;
}

// Scales first, then rotates, then translates. Each scale factor multiplies a whole column, so
// scale.x stretches the rotated x axis: 90 degrees with scale (2, 1) puts (0, 2) in the first
// column.
Matrix23 Matrix23::fromTRS(const Vector2& translation, float angle, const Vector2& scale)
{
    const float rad = angle * kDegToRad;
    const float c = std::cos(rad), s = std::sin(rad);
    Matrix23 r;
    r.m[0] = c * scale.x;
    r.m[1] = -s * scale.y;
    r.m[2] = translation.x;
    r.m[3] = s * scale.x;
    r.m[4] = c * scale.y;
    r.m[5] = translation.y;
    return r;
}

Matrix23 Matrix23::inverse() const
{
    const float a = m[0], b = m[1], tx = m[2], c = m[3], d = m[4], ty = m[5];
    // The linear part must be invertible; a scale of zero on either axis makes the determinant 0
    // and this division infinite.
    const float invDet = 1.0f / (a * d - b * c);
    Matrix23 r;
    r.m[0] = d * invDet;
    r.m[1] = -b * invDet;
    // The new translation is the old one negated and passed through the inverted linear part, so
    // that the two cancel.
    r.m[2] = (b * ty - d * tx) * invDet;
    r.m[3] = -c * invDet;
    r.m[4] = a * invDet;
    r.m[5] = (c * tx - a * ty) * invDet;
    return r;
}

// Reads the direction of the first column, so a negative x scale shows up as an extra half turn,
// while getScaleX still returns a positive length.
float Matrix23::getRotation() const
{
    return std::atan2(m[3], m[0]) * kRadToDeg;
}
float Matrix23::getScaleX() const
{
    return std::sqrt(m[0] * m[0] + m[3] * m[3]);
}
float Matrix23::getScaleY() const
{
    return std::sqrt(m[1] * m[1] + m[4] * m[4]);
}

// Matrix44 construction ------------------------------------------------------------------------

Matrix44::Matrix44(const Matrix33& r, const Vector3& t)
    : m{r.m[0], r.m[1], r.m[2], t.x, r.m[3], r.m[4], r.m[5], t.y, r.m[6], r.m[7], r.m[8], t.z, 0, 0, 0, 1}
{
}

// r is read row by row and t becomes the last column; the bottom row is fixed at 0, 0, 0, 1.
Matrix44::Matrix44(const float (&r)[9], const float (&t)[3])
    : m{r[0], r[1], r[2], t[0], r[3], r[4], r[5], t[1], r[6], r[7], r[8], t[2], 0, 0, 0, 1}
{
}

Matrix44::Matrix44(const Vector3& translation, const Vector3& eulerDegrees, const Vector3& scale, bool xyzOrder)
    : Matrix44(compose(translation, eulerDegrees, scale, xyzOrder))
{
}

Matrix44::Matrix44(const Vector3& translation, float rx, float ry, float rz, bool xyzOrder)
    : Matrix44(fromTranslationEuler(translation, rx, ry, rz, xyzOrder))
{
}

void Matrix44::set(const float (&values)[16], bool transpose)
{
    if (!transpose)
    {
        std::memcpy(m, values, sizeof(m));
        return;
    }
    // Takes values listed column by column: values[1] goes to m[4] and values[6] to m[9].
    for (int i = 0; i < 16; ++i)
        m[4 * (i % 4) + i / 4] = values[i];
}

Matrix44 Matrix44::translation(const Vector3& v)
{
    // This and the builders below write just the elements that differ from the identity, so they
    // depend on the default constructor producing an identity matrix.
    Matrix44 r;
    r.setTranslation(v);
    return r;
}

Matrix44 Matrix44::scaling(const Vector3& v)
{
    return scaling(v.x, v.y, v.z);
}

Matrix44 Matrix44::scaling(float x, float y, float z)
{
    Matrix44 r;
    r.m[0] = x;
    r.m[5] = y;
    r.m[10] = z;
    return r;
}

// A positive angle in degrees turns Y towards Z.
Matrix44 Matrix44::rotationX(float angle)
{
    const float rad = angle * kDegToRad;
    const float c = std::cos(rad), s = std::sin(rad);
    Matrix44 r;
    r.m[5] = c;
    r.m[6] = -s;
    r.m[9] = s;
    r.m[10] = c;
    return r;
}

// A positive angle turns Z towards X, which is why the signs of the sines are mirrored compared
// with the other two axes.
Matrix44 Matrix44::rotationY(float angle)
{
    const float rad = angle * kDegToRad;
    const float c = std::cos(rad), s = std::sin(rad);
    Matrix44 r;
    r.m[0] = c;
    r.m[2] = s;
    r.m[8] = -s;
    r.m[10] = c;
    return r;
}

// A positive angle turns X towards Y.
Matrix44 Matrix44::rotationZ(float angle)
{
    const float rad = angle * kDegToRad;
    const float c = std::cos(rad), s = std::sin(rad);
    Matrix44 r;
    r.m[0] = c;
    r.m[1] = -s;
    r.m[4] = s;
    r.m[5] = c;
    return r;
}

// Takes radians, unlike rotationX, rotationY and rotationZ. The axis must have unit length, or the
// matrix also scales and skews. With axis (0, 0, 1) it reduces to the form of rotationZ.
Matrix44 Matrix44::rotationAxisAngle(const Vector3& axis, float radians)
{
    const float c = std::cos(radians), s = std::sin(radians), oc = 1.0f - c;
    const float x = axis.x, y = axis.y, z = axis.z;
    return {x * x * oc + c,
            x * y * oc - z * s,
            x * z * oc + y * s,
            0.0f,
            x * y * oc + z * s,
            y * y * oc + c,
            y * z * oc - x * s,
            0.0f,
            x * z * oc - y * s,
            y * z * oc + x * s,
            z * z * oc + c,
            0.0f,
            0.0f,
            0.0f,
            0.0f,
            1.0f};
}

Matrix44 Matrix44::fromEuler(const Vector3& degrees, bool closedForm)
{
    // With at most one non-zero angle the general product is skipped. closedForm then has no
    // effect, as the single-axis builders use the regular degree factor.
    const int nonZero = (degrees.x != 0.0f) + (degrees.y != 0.0f) + (degrees.z != 0.0f);
    if (nonZero == 0)
        return identity;
    if (nonZero == 1)
    {
        if (degrees.x != 0.0f)
            return rotationX(degrees.x);
        if (degrees.y != 0.0f)
            return rotationY(degrees.y);
        return rotationZ(degrees.z);
    }
    // Around fixed axes this turns about X first, then Y, then Z.
    if (!closedForm)
        return rotationZ(degrees.z) * rotationY(degrees.y) * rotationX(degrees.x);
    const float ax = degrees.x * kDegToRadClosedForm, ay = degrees.y * kDegToRadClosedForm,
                az = degrees.z * kDegToRadClosedForm;
    const float cx = std::cos(ax), sx = std::sin(ax), cy = std::cos(ay), sy = std::sin(ay), cz = std::cos(az),
                sz = std::sin(az);
    // The same product Z * Y * X written out. The smaller degree factor makes the last bits differ
    // from the multiplied form, so the two paths are not interchangeable bit for bit.
    return {cz * cy,
            cz * sy * sx - sz * cx,
            cz * sy * cx + sz * sx,
            0.0f,
            sz * cy,
            sz * sy * sx + cz * cx,
            sz * sy * cx - cz * sx,
            0.0f,
            -sy,
            cy * sx,
            cy * cx,
            0.0f,
            0.0f,
            0.0f,
            0.0f,
            1.0f};
}

Matrix44 Matrix44::compose(const Vector3& translation, const Vector3& euler, const Vector3& scale, bool xyzOrder)
{
    // With xyzOrder the factors read X * Y * Z, so Z applies to a vector first; without it X does.
    const Matrix44 rotation = xyzOrder ? rotationX(euler.x) * rotationY(euler.y) * rotationZ(euler.z)
                                       : rotationZ(euler.z) * rotationY(euler.y) * rotationX(euler.x);
    // Scaling stands on the right and so acts along the object's own axes before the rotation. The
    // translation is written in afterwards and is neither rotated nor scaled.
    Matrix44 r = rotation * scaling(scale);
    r.setTranslation(translation);
    return r;
}

Matrix44 Matrix44::fromTranslationEuler(const Vector3& t, float rx, float ry, float rz, bool xyzOrder)
{
    if (xyzOrder)
        return translation(t) * rotationX(rx) * rotationY(ry) * rotationZ(rz);
    return translation(t) * rotationZ(rz) * rotationY(ry) * rotationX(rx);
}

// The inverse of fromTranslationEuler for the same arguments: the factors stand in reverse order,
// with the angles and the position negated. A change to the order in one must be mirrored in the
// other.
Matrix44 Matrix44::viewFromEuler(const Vector3& p, float rx, float ry, float rz, bool xyzOrder)
{
    if (xyzOrder)
        return rotationZ(-rz) * rotationY(-ry) * rotationX(-rx) * translation(-p);
    return rotationX(-rx) * rotationY(-ry) * rotationZ(-rz) * translation(-p);
}

// Builds a frame at origin with one axis pointing at target and another as close to up as
// possible. The axis codes run from 0 to 5: code / 2 picks X, Y or Z and an odd code means its
// negative, so targetAxis 5 points -Z at the target.
Matrix44 Matrix44::fromAxes(const Vector3& origin, const Vector3& target, const Vector3& up, int32_t targetAxis,
                            int32_t upAxis, bool rightHanded)
{
    const auto Abs = [](float v) { return Vantu::abs(v); };
    Vector3 toAxisVec = target - origin;
    VANTU_ASSERT(Abs(toAxisVec.x) + Abs(toAxisVec.y) + Abs(toAxisVec.z) > 0.0f);
    // Written as a negated comparison so that NaN components also take the fallback.
    if (!(Abs(toAxisVec.x) + Abs(toAxisVec.y) + Abs(toAxisVec.z) > 0.0f))
        return translation(origin); // no direction to build a frame on
    toAxisVec.normalize();

    Vector3 sideAxisVec = cross(up, toAxisVec);
    VANTU_ASSERT(Abs(sideAxisVec.x) + Abs(sideAxisVec.y) + Abs(sideAxisVec.z) > 0.0f);
    // up is parallel to the target direction, or zero, so any perpendicular has to serve as the
    // side.
    if (!(Abs(sideAxisVec.x) + Abs(sideAxisVec.y) + Abs(sideAxisVec.z) > 0.0f))
        sideAxisVec = Vector3::perpendicular(toAxisVec);
    sideAxisVec.normalize();
    // Both inputs are perpendicular unit vectors, so this is the normalised part of up at right
    // angles to the target direction and needs no further scaling.
    const Vector3 upAxisVec = cross(toAxisVec, sideAxisVec);

    Vector3 axes[3];
    if (targetAxis >= 0 && targetAxis <= 5)
    {
        const int32_t t = targetAxis / 2;
        axes[t] = targetAxis % 2 == 0 ? toAxisVec : -toAxisVec;
        if (upAxis >= 0 && upAxis <= 5)
        {
            const int32_t u = upAxis / 2;
            if (u == t)
            {
                VANTU_ASSERT(false);
            }
            else
            {
                axes[u] = upAxis % 2 == 0 ? upAxisVec : -upAxisVec;
                // The remaining axis is +-side: the sign that gives X x Y = Z (or -Z).
                const int32_t k = 3 - t - u;
                // The cyclic cross product gives the third axis of a right-handed frame. For
                // target Z and up Y, k is 0 and want is Y x Z.
                const Vector3 want = cross(axes[(k + 1) % 3], axes[(k + 2) % 3]);
                // With rightHanded false the sign is turned round, which yields a mirrored frame
                // with determinant -1.
                const float sign = (Vector3::dot(want, sideAxisVec) >= 0.0f) == rightHanded ? 1.0f : -1.0f;
                axes[k] = sideAxisVec * sign;
            }
        }
    }
    Matrix44 r;
    r.setAxes(axes[0], axes[1], axes[2]);
    r.setTranslation(origin);
    return r;
}

namespace {

// The part of up perpendicular to d, as a unit vector, with fallbacks when up is along d.
Vector3 basisUp(const Vector3& d, const Vector3& up)
{
    // A unit d cannot lie along both X and Z, so one of the fallbacks leaves a usable remainder
    // even when up fails.
    const Vector3 candidates[3] = {up, Vector3::UNIT_X, Vector3::UNIT_Z};
    Vector3 r;
    for (const Vector3& u : candidates)
    {
        // Takes away the component along d, which is exact in meaning for a unit d.
        r = u - d * Vector3::dot(u, d);
        if (!(r.length() < kBasisEpsilon))
            break;
    }
    return r / r.length();
}

Matrix44 fromColumns(const Vector3& x, const Vector3& y, const Vector3& z)
{
    Matrix44 r;
    r.setAxes(x, y, z);
    return r;
}

} // namespace

// d is stored unscaled as the X axis, so it should have unit length. Here and in the two functions
// below, the last axis is a cross product in cyclic order, which makes the frame right-handed.
Matrix44 Matrix44::basisFromX(const Vector3& d, const Vector3& up)
{
    const Vector3 y = basisUp(d, up);
    return fromColumns(d, y, cross(d, y));
}

Matrix44 Matrix44::basisFromY(const Vector3& d, const Vector3& up)
{
    const Vector3 z = basisUp(d, up);
    return fromColumns(cross(d, z), d, z);
}

Matrix44 Matrix44::basisFromZ(const Vector3& d, const Vector3& up)
{
    const Vector3 y = basisUp(d, up);
    return fromColumns(cross(y, d), y, d);
}

Matrix44 Matrix44::lookAt(const Vector3& eye, const Vector3& target, const Vector3& up)
{
    // The frame's Z axis runs from target to eye, so the camera looks along its own -Z. eye and
    // target must differ, as unit divides by their distance.
    Matrix44 frame = basisFromZ(unit(eye - target), up);
    frame.setTranslation(eye);
    // The inverse turns the camera's placement into the world-to-camera matrix. The rigid form is
    // enough because the axes are perpendicular unit vectors.
    return frame.getInverseRigid();
}

Matrix44 Matrix44::lookAtFrame(const Vector3& eye, const Vector3& target, const Vector3& up)
{
    // The opposite direction from lookAt: Z points at the target, and the frame is returned as a
    // placement, not inverted.
    Matrix44 frame = basisFromZ(unit(target - eye), up);
    frame.setTranslation(eye);
    return frame;
}

Matrix44 Matrix44::perspective(float fovDegrees, float width, float height, float nearZ, float farZ, bool fovIsVertical)
{
    float t = std::tan(fovDegrees * kDegToRad * 0.5f);
    // Turns the half-width tangent of a horizontal angle into the half-height one, so the code
    // below deals with a vertical angle in both cases.
    if (!fovIsVertical)
        t = t * (height / width);
    const float g = 1.0f / t;
    Matrix44 r(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    // A vertical angle of 90 degrees at twice the width gives g = 1 and 0.5 here, so x is shrunk
    // by the aspect ratio.
    r.m[0] = g / (width / height);
    r.m[5] = g;
    // Together with the -1 in element 14, which puts -z into w, this maps z = -nearZ to -1 and z =
    // -farZ to 1 after the division by w. nearZ and farZ must differ.
    r.m[10] = (nearZ + farZ) / (nearZ - farZ);
    r.m[11] = 2.0f * farZ * nearZ / (nearZ - farZ);
    r.m[14] = -1.0f;
    return r;
}

// Maps left to -1, right to 1, and likewise bottom and top, with z = -nearZ at -1 and z = -farZ at
// 1. w stays 1, so there is no foreshortening. Each pair of limits must differ, since their
// difference is a divisor.
Matrix44 Matrix44::ortho(float left, float right, float bottom, float top, float nearZ, float farZ)
{
    Matrix44 r(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    r.m[0] = 2.0f / (right - left);
    r.m[5] = 2.0f / (top - bottom);
    r.m[10] = -2.0f / (farZ - nearZ);
    r.m[3] = -(right + left) / (right - left);
    r.m[7] = -(top + bottom) / (top - bottom);
    r.m[11] = -(farZ + nearZ) / (farZ - nearZ);
    r.m[15] = 1.0f;
    return r;
}

// Matrix44 queries and edits -------------------------------------------------------------------

Vector4 Matrix44::getRow(uint32_t i) const
{
    // A bad index yields the zero vector here and in getCol; the setters below leave the matrix
    // unchanged.
    if (!VANTU_VERIFY(i < 4))
        return Vector4::ZERO;
    return {m[4 * i], m[4 * i + 1], m[4 * i + 2], m[4 * i + 3]};
}

Vector4 Matrix44::getCol(uint32_t i) const
{
    if (!VANTU_VERIFY(i < 4))
        return Vector4::ZERO;
    return {m[i], m[i + 4], m[i + 8], m[i + 12]};
}

void Matrix44::setRow(uint32_t i, const Vector4& v)
{
    if (!VANTU_VERIFY(i < 4))
        return;
    m[4 * i] = v.x;
    m[4 * i + 1] = v.y;
    m[4 * i + 2] = v.z;
    m[4 * i + 3] = v.w;
}

void Matrix44::setCol(uint32_t i, const Vector4& v)
{
    if (!VANTU_VERIFY(i < 4))
        return;
    m[i] = v.x;
    m[i + 4] = v.y;
    m[i + 8] = v.z;
    m[i + 12] = v.w;
}

// Index 3 is accepted and writes the translation column. The bottom row is not touched, unlike in
// setCol.
void Matrix44::setAxis(uint32_t i, const Vector3& v)
{
    if (!VANTU_VERIFY(i < 4))
        return;
    m[i] = v.x;
    m[i + 4] = v.y;
    m[i + 8] = v.z;
}

void Matrix44::setAxes(const Vector3& x, const Vector3& y, const Vector3& z)
{
    setAxis(0, x);
    setAxis(1, y);
    setAxis(2, z);
}

void Matrix44::setAxesClearTranslation(const Vector3& x, const Vector3& y, const Vector3& z)
{
    setAxes(x, y, z);
    setTranslation(0.0f, 0.0f, 0.0f);
    // Elements 12 to 14 keep their values, so a projective bottom row is not fully reset.
    m[15] = 1.0f;
}

void Matrix44::setAxisXRebuildFromY(const Vector3& dir, bool rebuild)
{
    if (rebuild)
    {
        // The old Y has to be read before setAxis replaces it. Neither new axis is normalised:
        // their lengths follow the length of dir and its angle to the old Y, and a dir along the
        // old Y makes both zero.
        const Vector3 y = cross(getAxisY(), dir);
        const Vector3 z = cross(dir, y);
        setAxis(1, y);
        setAxis(2, z);
    }
    setAxis(0, dir);
}

void Matrix44::setAxisXRebuildFromZ(const Vector3& dir, bool rebuild)
{
    if (rebuild)
    {
        const Vector3 y = cross(getAxisZ(), dir);
        const Vector3 z = cross(y, dir);
        setAxis(1, y);
        setAxis(2, z);
    }
    setAxis(0, dir);
}

void Matrix44::setAxisXRebuildFromZNormalised(const Vector3& dir, bool rebuild)
{
    if (rebuild)
    {
        // unit divides by the length of the cross product, so dir must not be parallel to the old
        // Z axis.
        const Vector3 y = unit(cross(dir, getAxisZ()));
        const Vector3 z = unit(cross(y, dir));
        setAxis(1, y);
        setAxis(2, z);
    }
    setAxis(0, dir);
}

// Column lengths carry no sign, so a mirrored matrix reports positive scales.
Vector3 Matrix44::getScale() const
{
    return {getAxisX().length(), getAxisY().length(), getAxisZ().length()};
}

// Multiplies whole columns, which scales along the matrix's own axes and leaves the translation
// alone.
void Matrix44::scale(const Vector3& v)
{
    const float f[3] = {v.x, v.y, v.z};
    for (int c = 0; c < 3; ++c)
    {
        if (f[c] == 1.0f)
            continue;
        m[c] *= f[c];
        m[c + 4] *= f[c];
        m[c + 8] *= f[c];
    }
}

void Matrix44::setScale(const Vector3& v)
{
    // The factors are ratios to the present lengths: an axis of length 2 that should become 6 is
    // multiplied by 3. A negative request flips the axis.
    const Vector3 current = getScale();
    // A zero column has no direction: dividing by its length would fill it with NaN.
    scale({current.x != 0.0f ? v.x / current.x : 1.0f, current.y != 0.0f ? v.y / current.y : 1.0f,
           current.z != 0.0f ? v.z / current.z : 1.0f});
}

// The same result as multiplying by rotationX(angle) on the right, but it touches only columns 1
// and 2, so the translation stays put.
void Matrix44::rotateX(float angle)
{
    if (angle == 0.0f)
        return;
    const float rad = angle * kDegToRad;
    const float c = std::cos(rad), s = std::sin(rad);
    for (int i = 0; i < 4; ++i)
    {
        // Both old values are kept, since the second assignment still needs the one that the first
        // overwrites.
        const float a = m[4 * i + 1], b = m[4 * i + 2];
        m[4 * i + 1] = c * a + s * b;
        m[4 * i + 2] = c * b - s * a;
    }
}

void Matrix44::rotateY(float angle)
{
    if (angle == 0.0f)
        return;
    const float rad = angle * kDegToRad;
    const float c = std::cos(rad), s = std::sin(rad);
    for (int i = 0; i < 4; ++i)
    {
        const float a = m[4 * i], b = m[4 * i + 2];
        m[4 * i] = c * a + s * b;
        m[4 * i + 2] = c * b - s * a;
    }
}

void Matrix44::rotateZ(float angle)
{
    if (angle == 0.0f)
        return;
    const float rad = angle * kDegToRad;
    const float c = std::cos(rad), s = std::sin(rad);
    for (int i = 0; i < 4; ++i)
    {
        const float a = m[4 * i], b = m[4 * i + 1];
        m[4 * i] = c * a + s * b;
        m[4 * i + 1] = c * b - s * a;
    }
}

Matrix44 Matrix44::transpose() const
{
    return {m[0], m[4], m[8], m[12], m[1], m[5], m[9], m[13], m[2], m[6], m[10], m[14], m[3], m[7], m[11], m[15]};
}

float Matrix44::determinant() const
{
    // Row 0 against its cofactors.
    const detail::Matrix44Minors k(m);
    // The cofactors combine row 1 with 2x2 minors of the two lowest rows. Several cofactors share
    // a minor, so the minors are worked out once.
    const float c00 = m[5] * k.c5 - m[6] * k.c4 + m[7] * k.c3;
    const float c01 = -(m[4] * k.c5 - m[6] * k.c2 + m[7] * k.c1);
    const float c02 = m[4] * k.c4 - m[5] * k.c2 + m[7] * k.c0;
    const float c03 = -(m[4] * k.c3 - m[5] * k.c1 + m[6] * k.c0);
    return m[0] * c00 + m[1] * c01 + m[2] * c02 + m[3] * c03;
}

// Uses the transposed 3x3 part as its inverse, which holds only for perpendicular unit axes. With
// scale or skew in the matrix the result is not an inverse.
Matrix44 Matrix44::getInverseRigid() const
{
    const float tx = m[3], ty = m[7], tz = m[11];
    Matrix44 r(m[0], m[4], m[8], 0.0f, m[1], m[5], m[9], 0.0f, m[2], m[6], m[10], 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    // The new translation is -(R^T * t): moving back has to be expressed in the rotated axes.
    r.m[3] = -(r.m[0] * tx + r.m[1] * ty + r.m[2] * tz);
    r.m[7] = -(r.m[4] * tx + r.m[5] * ty + r.m[6] * tz);
    r.m[11] = -(r.m[8] * tx + r.m[9] * ty + r.m[10] * tz);
    return r;
}

Matrix44 Matrix44::abs() const
{
    Matrix44 r;
    for (int i = 0; i < 16; ++i)
        r.m[i] = Vantu::abs(m[i]);
    return r;
}

bool Matrix44::hasNaN() const
{
    // NaN is the one float value that differs from itself; infinities are not reported.
    for (float e : m)
        if (e != e)
            return true;
    return false;
}

// Returns pitch, yaw and roll as the angles of rotationY(yaw) * rotationX(pitch) *
// rotationZ(roll). That is not the order fromEuler uses, so the result cannot be fed back into it
// in general. The axes are expected to have unit length.
Vector3 Matrix44::toEulerDegrees() const
{
    const Vector3 X = getAxisX(), Y = getAxisY(), Z = getAxisZ();
    const float a = Z.y;
    float pitch, yaw, roll;
    // Beyond about 86 degrees of pitch, yaw and roll turn about nearly the same axis and the usual
    // terms approach zero. Roll is then fixed at 0 and the whole turn is read from the X axis as
    // yaw.
    if (a > 0.998f || a < -0.998f)
    {
        pitch = std::asin(-a);
        yaw = std::atan2(-X.z, X.x);
        roll = 0.0f;
    }
    else
    {
        // Z.y is -sin(pitch) whatever the yaw. Flipping the sign when Z.z <= 0 (yaw beyond
        // +-90 degrees) would hand back the opposite pitch.
        pitch = std::asin(-a);
        yaw = std::atan2(Z.x, Z.z);
        roll = std::atan2(X.y, Y.y);
    }
    return {pitch * 180.0f / kPi, yaw * 180.0f / kPi, roll * 180.0f / kPi};
}

void Matrix44::print() const
{
    for (int r = 0; r < 4; ++r)
    {
        for (int c = 0; c < 4; ++c)
            printf("\t%f,", m[4 * r + c]);
        printf("\n");
    }
}

bool Transform::operator==(const Transform& o) const
{
    // Compares bytes, not numbers: for float members, 0.0 and -0.0 count as different, while two
    // NaNs with the same bits count as equal.
    return std::memcmp(this, &o, sizeof(Transform)) == 0;
}

// Rectangles and segments ----------------------------------------------------------------------

AARectangle::AARectangle(const Vector2& a, const Vector2& b)
    : min(a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y), max(a.x < b.x ? b.x : a.x, a.y < b.y ? b.y : a.y)
{
}

float AARectangle::width() const
{
    // The absolute value keeps the size positive when the corners are out of order, as scale
    // leaves them after a negative factor.
    return Vantu::abs(min.x - max.x);
}
float AARectangle::height() const
{
    return Vantu::abs(min.y - max.y);
}

void AARectangle::expand(const AARectangle& other)
{
    min = {Vantu::min(min.x, other.min.x), Vantu::min(min.y, other.min.y)};
    max = {Vantu::max(max.x, other.max.x), Vantu::max(max.y, other.max.y)};
}

bool AARectangle::overlaps(const Vector2& otherMin, const Vector2& otherMax) const
{
    // Rectangles that merely share an edge overlap: x ranges 0 to 1 and 1 to 2 meet at 1.
    return !(otherMin.x > max.x || min.x > otherMax.x || otherMin.y > max.y || min.y > otherMax.y);
}

bool AARectangle::contains(float x, float y) const
{
    return !(min.x > x || x > max.x || min.y > y || y > max.y);
}

void AARectangle::scale(const Vector2& s)
{
    min = {min.x * s.x, min.y * s.y};
    max = {max.x * s.x, max.y * s.y};
}

// size is the total growth, split between the two sides: width 10 inflated by 4 becomes 14. The
// constructor sorts the corners again, so shrinking width 2 by 6 gives 4 rather than a negative
// width.
AARectangle AARectangle::inflated(const Vector2& size) const
{
    const Vector2 half = size * 0.5f;
    return AARectangle(min - half, max + half);
}

AARectangle AARectangle::translated(const Vector2& offset) const
{
    return AARectangle(min + offset, max + offset);
}

Vector2 Segment2::midpoint() const
{
    return {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f};
}

Vector2 Segment2::normal() const
{
    // The direction from a to b turned a quarter to the left: (0, 0) to (1, 0) gives (0, 1). A
    // segment of zero length gives (0, 0).
    Vector2 n(a.y - b.y, b.x - a.x);
    n.normalize();
    return n;
}

Vector2 Segment2::direction() const
{
    Vector2 d = b - a;
    d.normalize();
    return d;
}

float Segment2::length() const
{
    return (b - a).length();
}

bool Segment2::xAtY(float y, Vector2& out) const
{
    // A horizontal segment has no single x for a height, and the formula below would divide by
    // zero.
    if (a.y == b.y)
        return false;
    const float lo = a.y < b.y ? a.y : b.y;
    const float hi = a.y < b.y ? b.y : a.y;
    if (y < lo || y > hi)
        return false;
    // From (0, 0) to (10, 5), y = 2 gives x = 10 * 2 / 5 = 4. Both ends of the segment are
    // included.
    out = {(b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x, y};
    return true;
}

bool Segment2::intersect(const Segment2& other, Vector2* out) const
{
    // Parametric test: a + t(b - a) = c + u(d - c) with t and u in [0, 1]. Recomputing the point
    // and testing it against both bounding boxes misses true crossings: on a vertical or a
    // horizontal segment the box has no width, and the recomputed coordinate rounds outside it.
    // Products of float differences are exact in double, so t and u are compared without
    // dividing: crossings at the very ends of the segments are kept too.
    const double rx = double(b.x) - a.x, ry = double(b.y) - a.y;
    const double sx = double(other.b.x) - other.a.x, sy = double(other.b.y) - other.a.y;
    double den = rx * sy - ry * sx;
    // Segments that overlap along the same line also end here and report no crossing.
    if (den == 0.0)
        return false; // parallel or collinear
    const double qx = double(other.a.x) - a.x, qy = double(other.a.y) - a.y;
    // tn / den and un / den are the positions along this segment and the other. For (0, 0)-(4, 0)
    // against (2, -1)-(2, 1), den is 8 and both numerators are 4, so they cross at their
    // midpoints.
    double tn = qx * sy - qy * sx;
    double un = qx * ry - qy * rx;
    // A positive den lets the range test be 0 <= tn <= den; with a negative one the comparisons
    // would have to be reversed.
    if (den < 0.0)
    {
        den = -den;
        tn = -tn;
        un = -un;
    }
    if (tn < 0.0 || tn > den || un < 0.0 || un > den)
        return false;
    // out may be null when just the yes or no answer is wanted.
    if (out)
    {
        const double t = tn / den;
        Vector2 p(float(a.x + t * rx), float(a.y + t * ry));
        // On an axis-aligned segment the crossing lies exactly on its line.
        if (rx == 0.0)
            p.x = a.x;
        else if (sx == 0.0)
            p.x = other.a.x;
        if (ry == 0.0)
            p.y = a.y;
        else if (sy == 0.0)
            p.y = other.a.y;
        *out = p;
    }
    return true;
}

ScaleOffset ScaleOffset::fit(const Vector2& container, const Vector2& content)
{
    ScaleOffset r;
    // Empty content has no scale that fits: dividing by its size would give NaN. An empty
    // container gives a scale of 0 at its centre.
    if (!(content.x > 0.0f && content.y > 0.0f))
        return r;
    // The container is relatively taller than the content, so width limits the scale and the spare
    // height is split evenly: content 50 x 50 in 100 x 200 gets scale 2 and offset (0, 50).
    if (container.y / container.x > content.y / content.x)
    {
        r.scale = container.x / content.x;
        r.offset = {0.0f, (container.y - r.scale * content.y) * 0.5f};
    }
    else
    {
        r.scale = container.y / content.y;
        r.offset = {(container.x - r.scale * content.x) * 0.5f, 0.0f};
    }
    return r;
}

namespace {

// Where x lies for remap: at or beyond the end of a, of b, or between them (edges in either order).
enum class RemapAt
{
    A,
    B,
    Between
};

// Follows the same edge rules as the float remap. Equal edges give A or B for any ordered x, so
// the interpolation that divides by their difference is not reached.
RemapAt remapPlace(float edge0, float edge1, float x)
{
    if (edge0 < edge1)
        return x <= edge0 ? RemapAt::A : (x >= edge1 ? RemapAt::B : RemapAt::Between);
    return x <= edge1 ? RemapAt::B : (x >= edge0 ? RemapAt::A : RemapAt::Between);
}

} // namespace

Vector2 remap(const Vector2& a, const Vector2& b, float edge0, float edge1, float x)
{
    // Placing x once sends all components down the same branch and returns a or b untouched at the
    // ends.
    switch (remapPlace(edge0, edge1, x))
    {
    case RemapAt::A: return a;
    case RemapAt::B: return b;
    default: return {lerpRange(a.x, b.x, edge0, edge1, x), lerpRange(a.y, b.y, edge0, edge1, x)};
    }
}

Color remap(const Color& a, const Color& b, float edge0, float edge1, float x)
{
    switch (remapPlace(edge0, edge1, x))
    {
    case RemapAt::A: return a;
    case RemapAt::B: return b;
    default:
        return {lerpRange(a.r, b.r, edge0, edge1, x), lerpRange(a.g, b.g, edge0, edge1, x),
                lerpRange(a.b, b.b, edge0, edge1, x), lerpRange(a.a, b.a, edge0, edge1, x)};
    }
}

ScaleOffset remap(const ScaleOffset& a, const ScaleOffset& b, float edge0, float edge1, float x)
{
    ScaleOffset r;
    // The clamped scale lies between the two end scales, so it can serve as the position for the
    // offset, and a shrinking scale simply gives reversed edges. With equal scales that position
    // would select b at once, so x drives the offset instead.
    r.scale = remap(a.scale, b.scale, edge0, edge1, x);
    // The offset follows the scale's progress, so the content stays put where the scales meet.
    if (a.scale != b.scale)
        r.offset = remap(a.offset, b.offset, a.scale, b.scale, r.scale);
    else
        r.offset = remap(a.offset, b.offset, edge0, edge1, x);
    return r;
}

Vector2 geometricRemap(const Vector2& a, const Vector2& b, float edge0, float edge1, float x)
{
    // Each component is interpolated alone, so each has to meet the scalar rule: a non-zero start
    // and an end of the same sign.
    return {geometricRemap(a.x, b.x, edge0, edge1, x), geometricRemap(a.y, b.y, edge0, edge1, x)};
}

Vector3 geometricRemap(const Vector3& a, const Vector3& b, float edge0, float edge1, float x)
{
    return {geometricRemap(a.x, b.x, edge0, edge1, x), geometricRemap(a.y, b.y, edge0, edge1, x),
            geometricRemap(a.z, b.z, edge0, edge1, x)};
}

// Geometric queries ----------------------------------------------------------------------------

bool pointInTriangle(const Vector2& p, const Vector2& a, const Vector2& b, const Vector2& c)
{
    const auto sign = [&p](const Vector2& q, const Vector2& s) {
        // A cross product whose sign tells on which side of the line through s and q the point
        // lies.
        return (q.y - s.y) * (p.x - s.x) - (p.y - s.y) * (q.x - s.x);
    };
    const bool n1 = sign(b, c) < 0.0f;
    const bool n2 = sign(a, b) < 0.0f;
    const bool n3 = sign(c, a) < 0.0f;
    // The point is inside when it lies on the same side of all three edges, so either winding
    // works. A point on an edge gives 0 and counts as non-negative: it is inside for a
    // counter-clockwise triangle and outside for a clockwise one.
    return n1 == n2 && n2 == n3;
}

bool intersectLinesParameter(const Vector2& a0, const Vector2& a1, const Vector2& b0, const Vector2& b1, float& ua)
{
    const float den = (b1.y - b0.y) * (a1.x - a0.x) - (b1.x - b0.x) * (a1.y - a0.y);
    if (den == 0.0f)
        return false;
    // The position along the first line, 0 at a0 and 1 at a1, without limits: (0, 0)-(2, 0)
    // against the vertical line x = 3 gives 1.5.
    ua = ((b1.x - b0.x) * (a0.y - b0.y) - (b1.y - b0.y) * (a0.x - b0.x)) / den;
    return true;
}

bool intersectLines(const Vector2& a0, const Vector2& a1, const Vector2& b0, const Vector2& b1, Vector2& out)
{
    float ua;
    if (!intersectLinesParameter(a0, a1, b0, b1, ua))
        return false;
    out = a0 + (a1 - a0) * ua;
    return true;
}

// Solves p + t * dirA = q + u * dirB. Only t is held to [0, 1], so dirA spans a segment while dirB
// stands for an endless line; a caller that cares about u must test it. Both are written even when
// t is out of range, but not for parallel directions.
bool intersectRays(const Vector2& p, const Vector2& dirA, const Vector2& q, const Vector2& dirB, float& t, float& u)
{
    const float den = dirA.x * dirB.y - dirA.y * dirB.x;
    if (den == 0.0f)
        return false;
    const Vector2 w = q - p;
    t = (w.x * dirB.y - w.y * dirB.x) / den;
    u = (w.x * dirA.y - w.y * dirA.x) / den;
    return t >= 0.0f && t <= 1.0f;
}

bool intersectSegmentLines(const Segment2& segA, const Segment2& segB, Vector2& out)
{
    // The segments stand for endless lines here, so the point may lie outside both;
    // Segment2::intersect is the bounded test.
    return intersectLines(segA.a, segA.b, segB.a, segB.b, out);
}

bool closestPointsOfLines(const Vector3& p1, const Vector3& p2, const Vector3& p3, const Vector3& p4, Vector3& pa,
                          Vector3& pb, float& mua, float& mub)
{
    constexpr float eps = 1.1920929e-7f;
    const Vector3 p43 = p4 - p3;
    const Vector3 p21 = p2 - p1;
    // A line whose two points nearly coincide has no direction to work with.
    if (Vantu::abs(p43.x) < eps && Vantu::abs(p43.y) < eps && Vantu::abs(p43.z) < eps)
        return false;
    if (Vantu::abs(p21.x) < eps && Vantu::abs(p21.y) < eps && Vantu::abs(p21.z) < eps)
        return false;
    // The digits name point pairs: d1343 is the dot product of p1 - p3 and p4 - p3. The sums run
    // in double to limit the cancellation in denom.
    const double p13x = double(p1.x) - p3.x, p13y = double(p1.y) - p3.y, p13z = double(p1.z) - p3.z;
    const double d1343 = p13x * p43.x + p13y * p43.y + p13z * p43.z;
    const double d4321 = double(p43.x) * p21.x + double(p43.y) * p21.y + double(p43.z) * p21.z;
    const double d1321 = p13x * p21.x + p13y * p21.y + p13z * p21.z;
    const double d4343 = double(p43.x) * p43.x + double(p43.y) * p43.y + double(p43.z) * p43.z;
    const double d2121 = double(p21.x) * p21.x + double(p21.y) * p21.y + double(p21.z) * p21.z;
    // Equals the product of the squared lengths times the squared sine of the angle between the
    // lines, so it approaches zero for parallel lines, which have no unique closest pair. The
    // threshold is absolute and therefore also depends on the lengths.
    const double denom = d2121 * d4343 - d4321 * d4321;
    if (std::fabs(denom) < eps)
        return false;
    // a minimises the distance between the lines, and b is then the foot of that point on the
    // second line. Neither is limited to [0, 1].
    const double a = (d1343 * d4321 - d1321 * d4343) / denom;
    const double b = (d1343 + d4321 * a) / d4343;
    mua = float(a);
    mub = float(b);
    pa = {float(p1.x + a * p21.x), float(p1.y + a * p21.y), float(p1.z + a * p21.z)};
    pb = {float(p3.x + b * p43.x), float(p3.y + b * p43.y), float(p3.z + b * p43.z)};
    return true;
}

bool intersectLinePlane(const Vector3& p0, const Vector3& p1, const Vector3& planePoint, const Vector3& normal,
                        Vector3& out)
{
    const float a = Vector3::dot(normal, planePoint - p0);
    const float b = Vector3::dot(normal, p1 - p0);
    // Covers a line parallel to the plane and one lying in it alike.
    if (b == 0.0f)
        return false;
    // The length of the normal cancels in a / b, so it need not be a unit vector. From (0, 0, 5)
    // through (0, 0, 4) against z = 0 the ratio is 5, past p1, and still counts.
    out = p0 + (p1 - p0) * (a / b);
    return true;
}

// Returns 1 for a hit, 0 for a miss and 2 when the ray lies in the triangle's plane; in that last
// case out is not written and overlap with the triangle is not checked.
int32_t intersectRayTriangle(const Vector3& p0, const Vector3& p1, const Vector3 (&triangle)[3], Vector3& out)
{
    const Vector3 u = triangle[1] - triangle[0];
    const Vector3 v = triangle[2] - triangle[0];
    const Vector3 n = cross(u, v);
    VANTU_ASSERT(n.x != 0.f || n.y != 0.f || n.z != 0.f);
    // A triangle without area has no plane: without this, every ray would "lie in" it (2).
    if (!(n.x != 0.f || n.y != 0.f || n.z != 0.f))
        return 0;
    const Vector3 dir = p1 - p0;
    const Vector3 w0 = p0 - triangle[0];
    const float a = -Vector3::dot(n, w0);
    const float b = Vector3::dot(n, dir);
    if (Vantu::abs(b) < 9.99999994e-9f)
        return a == 0.0f ? 2 : 0;
    const float r = a / b;
    // The hit lies behind p0. There is no upper limit, so the ray runs on past p1.
    if (r < 0.0f)
        return 0;
    // Written before the inside tests, so out can change even when the result is 0.
    out = p0 + dir * r;
    const Vector3 w = out - triangle[0];
    const float uu = Vector3::dot(u, u), uv = Vector3::dot(u, v), vv = Vector3::dot(v, v);
    const float wu = Vector3::dot(w, u), wv = Vector3::dot(w, v);
    // Equals minus the squared length of n, which is why the area test above has to come before
    // this divisor is used.
    const float D = uv * uv - uu * vv;
    // s and t place the point as triangle[0] + s * u + t * v. It is inside when neither is
    // negative and their sum is at most 1, so points on an edge count as hits.
    const float s = (uv * wv - vv * wu) / D;
    if (s < 0.0f || s > 1.0f)
        return 0;
    const float t = (uv * wu - uu * wv) / D;
    if (t < 0.0f || s + t > 1.0f)
        return 0;
    return 1;
}

} // namespace Vantu
