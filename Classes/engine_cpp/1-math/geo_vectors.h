#pragma once
// The engine's geometry values: float and integer vectors, the float colour, the 2x2, 2x3, 3x3
// and 4x4 matrices, the transform record, the axis-aligned rectangle, the 2D segment, the
// scale-and-offset record, and the geometric queries on lines, planes and triangles.
//
// Matrix44 is stored row-major (element (r, c) at index 4r + c) and applied to column vectors:
// a point p maps to M * (p, 1), the translation is column 3 (indices 3, 7, 11), and applying B
// first and A afterwards is A * B. OpenGL reads uniform matrices column-major, so the upload
// transposes (glUniformMatrix4fv with transpose GL_TRUE) in exactly one place.
//
// Angles given to builders and rotators are in degrees unless a name says otherwise.

#include "engine_cpp/1-math/MathUtils.h"

#include <cstdint>

namespace Vantu {

// Degrees to radians and back, as the engine has always rounded them.
constexpr float kDegToRad = 0.017453292f; // bits 0x3C8EFA35
constexpr float kRadToDeg = 57.295776f;   // bits 0x42652EE0
constexpr float kPi = 3.1415927f;         // bits 0x40490FDB

struct Vector2
{
    float x = 0.0f;
    float y = 0.0f;

    constexpr Vector2() = default;
    constexpr Vector2(float x_, float y_) : x(x_), y(y_) {}

    constexpr Vector2 operator+(const Vector2& o) const { return {x + o.x, y + o.y}; }
    constexpr Vector2 operator-(const Vector2& o) const { return {x - o.x, y - o.y}; }
    constexpr Vector2 operator*(float s) const { return {x * s, y * s}; }
    constexpr Vector2 operator/(float s) const { return {x / s, y / s}; }

    static constexpr float dot(const Vector2& a, const Vector2& b) { return a.x * b.x + a.y * b.y; }
    float length() const;
    constexpr float lengthSquared() const { return x * x + y * y; }
    // Divides by the length; a zero vector is left unchanged.
    void normalize();
    // (-y, x) and (y, -x), normalised as normalize does when asked.
    Vector2 perpendicularLeft(bool normalise) const;
    Vector2 perpendicularRight(bool normalise) const;
    void rotate(float angle);
    void rotateCosSin(float c, float s);
    static Vector2 rotateAround(const Vector2& point, const Vector2& center, float c, float s);
    // Signed angle in degrees; (1, 0) to (0, 1) is -90.
    float angleTo(const Vector2& other) const;
    static Vector2 moveTowards(const Vector2& from, const Vector2& to, float maxDistance);
    // Per component: min when min > v, then max when v > max (with min > max the max wins).
    static Vector2 clamp(const Vector2& v, const Vector2& min, const Vector2& max);

    // Two little-endian floats, x then y.
    void read(const uint8_t* buffer, int32_t& cursor);
    int32_t write(uint8_t* buffer, int32_t& cursor) const;
    static constexpr int32_t serializedSize() { return 8; }

    void print() const;

    static const Vector2 ZERO;
    static const Vector2 UNIT_X;
    static const Vector2 UNIT_Y;
    static const Vector2 ONE;
};

constexpr Vector2 operator*(float s, const Vector2& v)
{
    return v * s;
}

struct Vector3
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    constexpr Vector3() = default;
    constexpr Vector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    constexpr Vector3 operator+(const Vector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    constexpr Vector3 operator-(const Vector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    constexpr Vector3 operator-() const { return {-x, -y, -z}; }
    constexpr Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
    constexpr Vector3 operator/(float s) const { return {x / s, y / s, z / s}; }
    // Component i: 0 x, 1 y, 2 z (not range-tested).
    float& operator[](uint32_t i) { return (&x)[i]; }
    float operator[](uint32_t i) const { return (&x)[i]; }

    static constexpr float dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    static constexpr Vector3 cross(const Vector3& a, const Vector3& b)
    {
        return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    }
    float length() const;
    constexpr float lengthSquared() const { return x * x + y * y + z * z; }
    // Divides by the length without testing it; returns the former length.
    float normalize();
    Vector3 normalized() const;
    // A vector perpendicular to v: UNIT_X x v, or UNIT_Y x v when that is zero.
    static Vector3 perpendicular(const Vector3& v);
    static Vector3 rotateX(const Vector3& v, float angle);
    static Vector3 rotateY(const Vector3& v, float angle);
    static Vector3 rotateZ(const Vector3& v, float angle);
    // p rotated about the line through linePoint with unit direction, right-hand rule.
    static Vector3 rotateAroundLine(const Vector3& p, const Vector3& linePoint, const Vector3& direction, float c,
                                    float s);
    static Vector3 rotateAroundLineDegrees(const Vector3& p, const Vector3& linePoint, const Vector3& direction,
                                           float angle);
    // (atan2(y, x), atan2(z, sqrt(x^2 + y^2))) in radians, and the same in degrees.
    Vector2 toAngles() const;
    Vector2 toAnglesDegrees() const;
    static Vector3 moveTowards(const Vector3& from, const Vector3& to, float maxDistance);
    static Vector3 approach(const Vector3& from, const Vector3& to, float speed, int32_t time);
    // Between unit vectors a and b.
    static Vector3 slerp(const Vector3& a, const Vector3& b, float t);

    void print() const;

    static const Vector3 ZERO;
    static const Vector3 UNIT_X;
    static const Vector3 UNIT_Y;
    static const Vector3 UNIT_Z;
    static const Vector3 ONE_XY;
    static const Vector3 ONE_XZ;
    static const Vector3 ONE_YZ;
    static const Vector3 ONE;
};

constexpr Vector3 operator*(float s, const Vector3& v)
{
    return v * s;
}

struct Vector4
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;

    constexpr Vector4() = default;
    constexpr Vector4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

    // Divides by the length without testing it.
    void normalize();
    constexpr bool hasNaN() const { return x != x || y != y || z != z || w != w; }

    static const Vector4 ZERO;
};

struct Vector2i
{
    int32_t x = 0;
    int32_t y = 0;

    constexpr Vector2i() = default;
    constexpr Vector2i(int32_t x_, int32_t y_) : x(x_), y(y_) {}

    Vector2i abs() const;
    static constexpr Vector2i max(const Vector2i& a, const Vector2i& b)
    {
        return {Vantu::max(a.x, b.x), Vantu::max(a.y, b.y)};
    }
    static constexpr Vector2i min(const Vector2i& a, const Vector2i& b)
    {
        return {Vantu::min(a.x, b.x), Vantu::min(a.y, b.y)};
    }
};

struct Vector3i
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;

    constexpr Vector3i() = default;
    constexpr Vector3i(int32_t x_, int32_t y_, int32_t z_) : x(x_), y(y_), z(z_) {}

    Vector3i abs() const;
    static constexpr Vector3i max(const Vector3i& a, const Vector3i& b)
    {
        return {Vantu::max(a.x, b.x), Vantu::max(a.y, b.y), Vantu::max(a.z, b.z)};
    }
    static constexpr Vector3i min(const Vector3i& a, const Vector3i& b)
    {
        return {Vantu::min(a.x, b.x), Vantu::min(a.y, b.y), Vantu::min(a.z, b.z)};
    }
};

// RGBA, nominally 0..1; arithmetic takes all four channels and never clamps.
struct Color
{
    float r = 1.0f;
    float g = 1.0f;
    float b = 1.0f;
    float a = 1.0f;

    constexpr Color() = default;
    constexpr Color(float r_, float g_, float b_, float a_ = 1.0f) : r(r_), g(g_), b(b_), a(a_) {}

    constexpr Color operator*(float s) const { return {r * s, g * s, b * s, a * s}; }
    constexpr Color operator/(float s) const { return {r / s, g / s, b / s, a / s}; }
    constexpr Color operator+(const Color& o) const { return {r + o.r, g + o.g, b + o.b, a + o.a}; }
    constexpr Color operator-(const Color& o) const { return {r - o.r, g - o.g, b - o.b, a - o.a}; }

    // h in degrees: [0, 360] gives the colour (360 as 0), any other hue black; alpha 1.
    static Color fromHSV(float h, float s, float v);
    // rgb as (r, g, b). A grey gives h 0, s 0; negative channels give s 0 and a NaN hue.
    static void toHSV(const Vector3& rgb, float& h, float& s, float& v);

    void print() const;

    static const Color WHITE;
    static const Color BLACK;
    static const Color GREY;
    static const Color RED;
    static const Color GREEN;
    static const Color BLUE;
    static const Color YELLOW;
    static const Color CYAN;
    static const Color MAGENTA;
    static const Color ORANGE;
    static const Color PINK;
    static const Color VIOLET;
};

// Row-major 2x2 (index 2r + c).
struct Matrix22
{
    float m[4] = {1.0f, 0.0f, 0.0f, 1.0f};

    constexpr Matrix22() = default;
    constexpr Matrix22(float m00, float m01, float m10, float m11) : m{m00, m01, m10, m11} {}

    float& at(uint32_t r, uint32_t c) { return m[2 * r + c]; }
    float at(uint32_t r, uint32_t c) const { return m[2 * r + c]; }
    Matrix22 operator*(const Matrix22& o) const;

    static Matrix22 rotation(float angle);
    // this = this * rotation(angle).
    void rotate(float angle);
    // this = rotation(angle) * this.
    void preRotate(float angle);

    static const Matrix22 IDENTITY;
};

// The 2D affine matrix: 2 rows of 3 (index 3r + c), translation in column 2, and an implied
// third row (0, 0, 1).
struct Matrix23
{
    float m[6] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};

    constexpr Matrix23() = default;

    // translation * rotation * scale.
    static Matrix23 fromTRS(const Vector2& translation, float angle, const Vector2& scale);
    // Rows 0 and 1 as stored, row 2 as (0, 0, 1).
    float at(uint32_t r, uint32_t c) const { return r < 2 ? m[3 * r + c] : (c == 2 ? 1.0f : 0.0f); }
    // The affine inverse, without a test of the determinant.
    Matrix23 inverse() const;
    float getRotation() const;
    float getScaleX() const;
    float getScaleY() const;

    static const Matrix23 IDENTITY;
};

// Row-major 3x3 (index 3r + c).
struct Matrix33
{
    float m[9] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};

    constexpr Matrix33() = default;

    float& at(uint32_t r, uint32_t c) { return m[3 * r + c]; }
    float at(uint32_t r, uint32_t c) const { return m[3 * r + c]; }

    static const Matrix33 IDENTITY;
};

// Axis codes of Matrix44::fromAxes.
enum : int32_t
{
    kAxisPosX = 0,
    kAxisNegX = 1,
    kAxisPosY = 2,
    kAxisNegY = 3,
    kAxisPosZ = 4,
    kAxisNegZ = 5,
};

struct Matrix44
{
    float m[16] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};

    constexpr Matrix44() = default;
    // Row-major: the first row first.
    constexpr Matrix44(float m00, float m01, float m02, float m03, float m10, float m11, float m12, float m13,
                       float m20, float m21, float m22, float m23, float m30, float m31, float m32, float m33)
        : m{m00, m01, m02, m03, m10, m11, m12, m13, m20, m21, m22, m23, m30, m31, m32, m33}
    {
    }
    // Upper 3x3 from the matrix, column 3 from the translation, row 3 = (0, 0, 0, 1).
    explicit Matrix44(const Matrix33& rotation, const Vector3& translation = Vector3());
    Matrix44(const float (&rotation)[9], const float (&translation)[3]);
    // compose(translation, eulerDegrees, scale, xyzOrder).
    Matrix44(const Vector3& translation, const Vector3& eulerDegrees, const Vector3& scale, bool xyzOrder);
    // fromTranslationEuler(translation, rx, ry, rz, xyzOrder).
    Matrix44(const Vector3& translation, float rx, float ry, float rz, bool xyzOrder);

    // Copies 16 floats; with transpose set the source is column-major.
    void set(const float (&values)[16], bool transpose);

    // Element (r, c), index 4r + c; not range-tested.
    float& at(uint32_t r, uint32_t c) { return m[4 * r + c]; }
    float at(uint32_t r, uint32_t c) const { return m[4 * r + c]; }

    // Builders.
    static Matrix44 translation(const Vector3& v);
    static Matrix44 scaling(const Vector3& v);
    static Matrix44 scaling(float x, float y, float z);
    static Matrix44 rotationX(float angle);
    static Matrix44 rotationY(float angle);
    static Matrix44 rotationZ(float angle);
    static Matrix44 rotationAxisAngle(const Vector3& axis, float radians);
    // rotationZ(z) * rotationY(y) * rotationX(x); closedForm writes that product out.
    static Matrix44 fromEuler(const Vector3& degrees, bool closedForm);
    // translation * R * scaling, R = Rx*Ry*Rz with xyzOrder, else Rz*Ry*Rx.
    static Matrix44 compose(const Vector3& translation, const Vector3& eulerDegrees, const Vector3& scale,
                            bool xyzOrder);
    static Matrix44 fromTranslationEuler(const Vector3& translation, float rx, float ry, float rz, bool xyzOrder);
    // The inverse of fromTranslationEuler with the same arguments when xyzOrder is set.
    static Matrix44 viewFromEuler(const Vector3& position, float rx, float ry, float rz, bool xyzOrder);
    // A frame at origin whose targetAxis (kAxis*) points at target, with upAxis towards up.
    static Matrix44 fromAxes(const Vector3& origin, const Vector3& target, const Vector3& up, int32_t targetAxis,
                             int32_t upAxis, bool rightHanded);
    static Matrix44 basisFromX(const Vector3& direction, const Vector3& up);
    static Matrix44 basisFromY(const Vector3& direction, const Vector3& up);
    static Matrix44 basisFromZ(const Vector3& direction, const Vector3& up);
    // The view matrix of a camera at eye looking at target along its -Z axis.
    static Matrix44 lookAt(const Vector3& eye, const Vector3& target, const Vector3& up);
    // The camera's own frame, Z towards the target, not inverted.
    static Matrix44 lookAtFrame(const Vector3& eye, const Vector3& target, const Vector3& up);
    static Matrix44 perspective(float fovDegrees, float width, float height, float nearZ, float farZ,
                                bool fovIsVertical);
    static Matrix44 ortho(float left, float right, float bottom, float top, float nearZ, float farZ);

    // this * other; safe when the result is stored over an operand. Inline, with transformPoint:
    // node and draw code runs them per element.
    Matrix44 operator*(const Matrix44& o) const
    {
        // Row i of the product is the sum of the rows of o weighted by row i of this; built in
        // a local so that a = a * b and b = a * b are safe.
        Matrix44 r;
        for (int i = 0; i < 4; ++i)
        {
            const float a0 = m[4 * i], a1 = m[4 * i + 1], a2 = m[4 * i + 2], a3 = m[4 * i + 3];
            for (int j = 0; j < 4; ++j)
                r.m[4 * i + j] = a0 * o.m[j] + a1 * o.m[4 + j] + a2 * o.m[8 + j] + a3 * o.m[12 + j];
        }
        return r;
    }
    // (M * (p, 1)).xyz divided by its w (not tested).
    Vector3 transformPoint(const Vector3& p) const
    {
        const float x = m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3];
        const float y = m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7];
        const float z = m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11];
        const float w = m[12] * p.x + m[13] * p.y + m[14] * p.z + m[15];
        return {x / w, y / w, z / w};
    }

    // Row i and column i (0..3). Another index asserts and reads as (0, 0, 0, 0) or writes nothing:
    // scripts reach these with their own numbers.
    Vector4 getRow(uint32_t i) const;
    Vector4 getCol(uint32_t i) const;
    void setRow(uint32_t i, const Vector4& v);
    void setCol(uint32_t i, const Vector4& v);

    // Rows 0-2 of columns 0, 1, 2: the frame's axes.
    Vector3 getAxisX() const { return {m[0], m[4], m[8]}; }
    Vector3 getAxisY() const { return {m[1], m[5], m[9]}; }
    Vector3 getAxisZ() const { return {m[2], m[6], m[10]}; }
    // Rows 0-2 of column i (0..3; another index asserts and writes nothing).
    void setAxis(uint32_t i, const Vector3& v);
    void setAxes(const Vector3& x, const Vector3& y, const Vector3& z);
    void setAxesClearTranslation(const Vector3& x, const Vector3& y, const Vector3& z);
    // Column 0 = dir; with rebuild, columns 1 and 2 are rebuilt from the old column 1 or 2 first.
    void setAxisXRebuildFromY(const Vector3& dir, bool rebuild);
    void setAxisXRebuildFromZ(const Vector3& dir, bool rebuild);
    void setAxisXRebuildFromZNormalised(const Vector3& dir, bool rebuild);

    Vector3 getTranslation() const { return {m[3], m[7], m[11]}; }
    void setTranslation(const Vector3& v) { setTranslation(v.x, v.y, v.z); }
    void setTranslation(float x, float y, float z)
    {
        m[3] = x;
        m[7] = y;
        m[11] = z;
    }
    // The lengths of columns 0, 1, 2.
    Vector3 getScale() const;
    // Multiplies columns 0, 1, 2 by v.x, v.y, v.z (a factor of 1 leaves its column untouched).
    void scale(const Vector3& v);
    // Gives columns 0, 1, 2 the lengths v; a zero column has no direction to scale and stays 0.
    void setScale(const Vector3& v);
    void setScale(float x, float y, float z) { setScale(Vector3(x, y, z)); }

    // In place: this * rotationX(angle), this * rotationY(-angle) (the graphics layer's Y
    // rotation turns this way), this * rotationZ(angle). An angle of 0 changes nothing.
    void rotateX(float angle);
    void rotateY(float angle);
    void rotateZ(float angle);

    Matrix44 transpose() const;
    float determinant() const;
    // The adjugate over the determinant, not tested: a singular matrix gives non-finite elements.
    Matrix44 getInverse() const;
    // For rotation plus translation only.
    Matrix44 getInverseRigid() const;
    Matrix44 abs() const;
    bool hasNaN() const;
    // (pitch, yaw, roll) in degrees of rotationY(yaw) * rotationX(pitch) * rotationZ(roll).
    Vector3 toEulerDegrees() const;

    void print() const;

    static const Matrix44 identity;
};

// Translation, rotation (Euler degrees) and scale; equal only when all 36 bytes are (so -0 and +0
// differ and an identical NaN is equal).
struct Transform
{
    Vector3 translation;
    Vector3 rotation;
    Vector3 scale{1.0f, 1.0f, 1.0f};

    bool operator==(const Transform& o) const;
    bool operator!=(const Transform& o) const { return !(*this == o); }
};

// Axis-aligned rectangle. Every test below answers true for NaN input (each comparison fails).
struct AARectangle
{
    Vector2 min;
    Vector2 max;

    AARectangle() = default;
    // The corners in any order.
    AARectangle(const Vector2& a, const Vector2& b);
    virtual ~AARectangle() = default;
    AARectangle(const AARectangle&) = default;
    AARectangle& operator=(const AARectangle&) = default;

    float width() const;
    float height() const;
    void expand(const AARectangle& other);
    // Touching edges overlap.
    bool overlaps(const Vector2& otherMin, const Vector2& otherMax) const;
    // Edges inclusive.
    bool contains(float x, float y) const;
    // Multiplies both corners by s, without re-ordering them (width and height stay positive).
    void scale(const Vector2& s);
    AARectangle inflated(const Vector2& size) const;
    AARectangle translated(const Vector2& offset) const;
};

struct Segment2
{
    Vector2 a;
    Vector2 b;

    constexpr Segment2() = default;
    constexpr Segment2(const Vector2& a_, const Vector2& b_) : a(a_), b(b_) {}

    Vector2 midpoint() const;
    Vector2 normal() const;
    Vector2 direction() const;
    float length() const;
    bool xAtY(float y, Vector2& out) const;
    // The crossing of two segments, ends included; parallel and collinear segments give false.
    bool intersect(const Segment2& other, Vector2* out) const;
};

// Maps p to p * scale + offset.
struct ScaleOffset
{
    Vector2 offset;
    float scale = 1.0f;

    // content at the largest uniform scale inside container, centred. An empty container or
    // content (a minimised window) has no such scale: the identity is returned.
    static ScaleOffset fit(const Vector2& container, const Vector2& content);
};

Vector2 remap(const Vector2& a, const Vector2& b, float edge0, float edge1, float x);
Color remap(const Color& a, const Color& b, float edge0, float edge1, float x);
ScaleOffset remap(const ScaleOffset& a, const ScaleOffset& b, float edge0, float edge1, float x);
Vector2 geometricRemap(const Vector2& a, const Vector2& b, float edge0, float edge1, float x);
Vector3 geometricRemap(const Vector3& a, const Vector3& b, float edge0, float edge1, float x);

// Edge signs of p against (b, c), (a, b), (c, a) all negative or all not (zero counts as positive).
bool pointInTriangle(const Vector2& p, const Vector2& a, const Vector2& b, const Vector2& c);
// The crossing of the infinite lines a0-a1 and b0-b1; false when parallel.
bool intersectLines(const Vector2& a0, const Vector2& a1, const Vector2& b0, const Vector2& b1, Vector2& out);
// The same, writing only the parameter along a0-a1.
bool intersectLinesParameter(const Vector2& a0, const Vector2& a1, const Vector2& b0, const Vector2& b1, float& ua);
// p + t*dirA = q + u*dirB; false when parallel or t outside [0, 1].
bool intersectRays(const Vector2& p, const Vector2& dirA, const Vector2& q, const Vector2& dirB, float& t, float& u);
bool intersectSegmentLines(const Segment2& segA, const Segment2& segB, Vector2& out);
// The closest points of the 3D lines p1-p2 and p3-p4 and their parameters; false when a line has
// no direction or the lines are parallel.
bool closestPointsOfLines(const Vector3& p1, const Vector3& p2, const Vector3& p3, const Vector3& p4, Vector3& pa,
                          Vector3& pb, float& mua, float& mub);
// Where the whole line p0-p1 meets the plane; false when parallel.
bool intersectLinePlane(const Vector3& p0, const Vector3& p1, const Vector3& planePoint, const Vector3& normal,
                        Vector3& out);
// The ray from p0 through p1 (and beyond) against a triangle: 1 when it hits (the point in out),
// 2 when the ray lies in the triangle's plane, 0 otherwise (and for a degenerate triangle).
int32_t intersectRayTriangle(const Vector3& p0, const Vector3& p1, const Vector3 (&triangle)[3], Vector3& out);

// Named constants ------------------------------------------------------------------------------
// Compile-time values, so any code may read them during static initialisation.

inline constexpr Color Color::WHITE{1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr Color Color::BLACK{0.0f, 0.0f, 0.0f, 1.0f};
inline constexpr Color Color::GREY{0.5f, 0.5f, 0.5f, 1.0f};
inline constexpr Color Color::RED{1.0f, 0.0f, 0.0f, 1.0f};
inline constexpr Color Color::GREEN{0.0f, 1.0f, 0.0f, 1.0f};
inline constexpr Color Color::BLUE{0.0f, 0.0f, 1.0f, 1.0f};
inline constexpr Color Color::YELLOW{1.0f, 1.0f, 0.0f, 1.0f};
inline constexpr Color Color::CYAN{0.0f, 1.0f, 1.0f, 1.0f};
inline constexpr Color Color::MAGENTA{1.0f, 0.0f, 1.0f, 1.0f};
inline constexpr Color Color::ORANGE{1.0f, 0.5f, 0.0f, 1.0f};
inline constexpr Color Color::PINK{1.0f, 0.0f, 0.5f, 1.0f};
inline constexpr Color Color::VIOLET{0.5f, 0.0f, 1.0f, 1.0f};
inline constexpr Vector2 Vector2::ZERO{0.0f, 0.0f};
inline constexpr Vector2 Vector2::UNIT_X{1.0f, 0.0f};
inline constexpr Vector2 Vector2::UNIT_Y{0.0f, 1.0f};
inline constexpr Vector2 Vector2::ONE{1.0f, 1.0f};
inline constexpr Matrix22 Matrix22::IDENTITY{};
inline constexpr Matrix23 Matrix23::IDENTITY{};
inline constexpr Matrix33 Matrix33::IDENTITY{};
inline constexpr Vector4 Vector4::ZERO{0.0f, 0.0f, 0.0f, 0.0f};
inline constexpr Vector3 Vector3::ZERO{0.0f, 0.0f, 0.0f};
inline constexpr Vector3 Vector3::UNIT_X{1.0f, 0.0f, 0.0f};
inline constexpr Vector3 Vector3::UNIT_Y{0.0f, 1.0f, 0.0f};
inline constexpr Vector3 Vector3::UNIT_Z{0.0f, 0.0f, 1.0f};
inline constexpr Vector3 Vector3::ONE_XY{1.0f, 1.0f, 0.0f};
inline constexpr Vector3 Vector3::ONE_XZ{1.0f, 0.0f, 1.0f};
inline constexpr Vector3 Vector3::ONE_YZ{0.0f, 1.0f, 1.0f};
inline constexpr Vector3 Vector3::ONE{1.0f, 1.0f, 1.0f};
inline constexpr Matrix44 Matrix44::identity{};

namespace detail {

// The 2x2 minors of rows 0-1 (s) and rows 2-3 (c) of a row-major matrix, from which every
// cofactor is built.
struct Matrix44Minors
{
    float s0, s1, s2, s3, s4, s5;
    float c0, c1, c2, c3, c4, c5;

    explicit Matrix44Minors(const float* a)
    {
        s0 = a[0] * a[5] - a[4] * a[1];
        s1 = a[0] * a[6] - a[4] * a[2];
        s2 = a[0] * a[7] - a[4] * a[3];
        s3 = a[1] * a[6] - a[5] * a[2];
        s4 = a[1] * a[7] - a[5] * a[3];
        s5 = a[2] * a[7] - a[6] * a[3];
        c0 = a[8] * a[13] - a[12] * a[9];
        c1 = a[8] * a[14] - a[12] * a[10];
        c2 = a[8] * a[15] - a[12] * a[11];
        c3 = a[9] * a[14] - a[13] * a[10];
        c4 = a[9] * a[15] - a[13] * a[11];
        c5 = a[10] * a[15] - a[14] * a[11];
    }
};

} // namespace detail

// Inline: it is called in loops over many matrices, where the call costs a tenth of the work.
inline Matrix44 Matrix44::getInverse() const
{
    const float* a = m;
    const detail::Matrix44Minors k(a);
    // The adjugate (transposed cofactors), row-major.
    Matrix44 r;
    float* b = r.m;
    b[0] = a[5] * k.c5 - a[6] * k.c4 + a[7] * k.c3;
    b[1] = -a[1] * k.c5 + a[2] * k.c4 - a[3] * k.c3;
    b[2] = a[13] * k.s5 - a[14] * k.s4 + a[15] * k.s3;
    b[3] = -a[9] * k.s5 + a[10] * k.s4 - a[11] * k.s3;
    b[4] = -a[4] * k.c5 + a[6] * k.c2 - a[7] * k.c1;
    b[5] = a[0] * k.c5 - a[2] * k.c2 + a[3] * k.c1;
    b[6] = -a[12] * k.s5 + a[14] * k.s2 - a[15] * k.s1;
    b[7] = a[8] * k.s5 - a[10] * k.s2 + a[11] * k.s1;
    b[8] = a[4] * k.c4 - a[5] * k.c2 + a[7] * k.c0;
    b[9] = -a[0] * k.c4 + a[1] * k.c2 - a[3] * k.c0;
    b[10] = a[12] * k.s4 - a[13] * k.s2 + a[15] * k.s0;
    b[11] = -a[8] * k.s4 + a[9] * k.s2 - a[11] * k.s0;
    b[12] = -a[4] * k.c3 + a[5] * k.c1 - a[6] * k.c0;
    b[13] = a[0] * k.c3 - a[1] * k.c1 + a[2] * k.c0;
    b[14] = -a[12] * k.s3 + a[13] * k.s1 - a[14] * k.s0;
    b[15] = a[8] * k.s3 - a[9] * k.s1 + a[10] * k.s0;
    // Row 0 dotted with its cofactors (column 0 of the adjugate).
    const float det = a[0] * b[0] + a[1] * b[4] + a[2] * b[8] + a[3] * b[12];
    const float invDet = 1.0f / det;
    for (float& e : r.m)
        e *= invDet;
    return r;
}

static_assert(sizeof(Vector3) == 12 && sizeof(Transform) == 36, "Transform compares its 36 bytes");
static_assert(sizeof(Matrix44) == 64, "Matrix44 is 16 floats without padding");

} // namespace Vantu
