#pragma once
// The coloured triangle and quad records of the vector graphics nodes (2D and 3D), and the
// tessellation steps they share: the thick segment, the automatic segment count and the draw of
// a float vertex array split into pieces that one transient allocation can serve.
//
// Thick lines put depth by end: the corners built on the start lie at the start's z, those built
// on the end at the end's z, in every line operation, so a band that changes depth runs from one
// depth to the other (equal depths give the plain band).

#include "Color.h"

#include "engine_cpp/1-math/geo_vectors.h"
#include "extern/EASTL/VantuConfig.h"

#include <cstdint>
#include <string>

namespace Vantu {
class Graphic;
class JReflect;
class Texture;
} // namespace Vantu

namespace r2 {

class RenderContext;

// One corner position: x, y, z and a fourth value (0 for the corners the shapes make; the
// inspector edits it and records keep it).
struct GeomPoint
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;
};

struct GeomTri
{
    GeomPoint p0, p1, p2;
    r::Color c0, c1, c2;

    // Floats of one triangle in its record form: the 12 position floats, then the 12 colours.
    static constexpr int32_t kRecordFloats = 24;

    void setP0(const Vantu::Vector3& p, const r::Color& c) { set(0, p.x, p.y, p.z, c); }
    void setP1(const Vantu::Vector3& p, const r::Color& c) { set(1, p.x, p.y, p.z, c); }
    void setP2(const Vantu::Vector3& p, const r::Color& c) { set(2, p.x, p.y, p.z, c); }
    void setP0(float x, float y, float z) { setPos(0, x, y, z); }
    void setP1(float x, float y, float z) { setPos(1, x, y, z); }
    void setP2(float x, float y, float z) { setPos(2, x, y, z); }
    void setP0(float x, float y, float z, const r::Color& c) { set(0, x, y, z, c); }
    void setP1(float x, float y, float z, const r::Color& c) { set(1, x, y, z, c); }
    void setP2(float x, float y, float z, const r::Color& c) { set(2, x, y, z, c); }
    void setColor(const r::Color& c) { c0 = c1 = c2 = c; }
    // p0 and p1 swapped with their colours: the other winding.
    GeomTri flipped() const;
    // Per corner "pN:x,y,z" and "cN:<hex colour>" lines.
    std::string toString() const;

    void toRecord(float* out) const;
    void fromRecord(const float* in);

    GeomPoint& corner(int i) { return i == 0 ? p0 : i == 1 ? p1 : p2; }
    const GeomPoint& corner(int i) const { return i == 0 ? p0 : i == 1 ? p1 : p2; }
    r::Color& color(int i) { return i == 0 ? c0 : i == 1 ? c1 : c2; }
    const r::Color& color(int i) const { return i == 0 ? c0 : i == 1 ? c1 : c2; }

private:
    void setPos(int i, float x, float y, float z);
    void set(int i, float x, float y, float z, const r::Color& c)
    {
        setPos(i, x, y, z);
        color(i) = c;
    }
};

// Four corners in strip order: the first triangle is (q0, q1, q2), the second (q2, q1, q3).
struct GeomQuad
{
    Vantu::Vector3 q0, q1, q2, q3;
    r::Color c0, c1, c2, c3;

    void setP(int i, const Vantu::Vector2& p);
    void setP(int i, const Vantu::Vector3& p);
    void setP(int i, const Vantu::Vector3& p, const r::Color& c);
    void setP(int i, float x, float y, float z, const r::Color& c);
    void setColor(const r::Color& c) { c0 = c1 = c2 = c3 = c; }
    GeomTri firstTriangle() const;
    GeomTri secondTriangle() const;
    std::string toString() const;

    Vantu::Vector3& corner(int i) { return i == 0 ? q0 : i == 1 ? q1 : i == 2 ? q2 : q3; }
    r::Color& color(int i) { return i == 0 ? c0 : i == 1 ? c1 : i == 2 ? c2 : c3; }
};

// drawArc's description: centre, the angle swept from 0 (radians), thickness, radius and a
// segment count (0 or less: automatic).
struct GeomArc
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float angle = 0.0f;
    float thickness = 0.0f;
    float radius = 0.0f;
    int32_t nbSegments = 0;

    // One segment per unit of arc length, rounded up (at most kMaxGeomSegments, 0 when not
    // finite or negative); stored and returned.
    int32_t computeNbSegments();
};

using GeomTriList = Vantu::vector<GeomTri>;

// Circles, discs, pies, arcs and curves never make more segments than this: a count from data or
// from a huge radius would otherwise cost gigabytes.
constexpr int32_t kMaxGeomSegments = 4096;
constexpr int32_t kMinGeomSegments = 3;

// A given count, clamped to kMaxGeomSegments; 0 or less gives ceil(radius x 3.14 x 2 x 0.25) (in
// double or single precision as the caller's Part asks), at least 3. 0 when the radius is not a
// finite number: the shape then appends nothing.
int32_t autoSegments(int32_t nbSegments, double radius, bool singlePrecision);
// A count already computed from other terms, clamped to [3, kMaxGeomSegments]; 0 when the
// product it came from was not finite.
int32_t clampSegments(double count);

// The thick segment from A to B of thickness t: (A + n-, B + n-, A + n+) and
// (B + n-, B + n+, A + n+), offsets in x and y, A's corners at A's z in colour ca, B's at B's z in
// colour cb.
void appendThickLine(GeomTriList& out, const Vantu::Vector3& a, const Vantu::Vector3& b, float thickness,
                     const r::Color& ca, const r::Color& cb);
// The n- and n+ offsets of a thick segment's direction, single precision.
void thickLineNormals(float dx, float dy, float thickness, Vantu::Vector2& nMinus, Vantu::Vector2& nPlus);

// Component-wise product.
inline r::Color mulColor(const r::Color& a, const r::Color& b)
{
    return r::Color(a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a);
}

// The library's shared white texture (the white colour's own), alive while the library runs;
// what the untextured vertex kinds bind.
Vantu::Texture* sharedWhiteTexture();

// The most whole triangles of that many floats per vertex one transient allocation serves.
uint32_t maxTrianglesPerDraw(uint32_t floatsPerVertex);
// Draws vertexCount vertices (whole triangles only) of the current vertex format as triangle
// lists, in as many draws as the transient buffer needs; the context counts them. Returns the
// number of draws.
uint32_t drawTriangleList(RenderContext* ctx, const float* vertices, uint32_t vertexCount, uint32_t floatsPerVertex);

// Reads or writes a triangle list as "nbTri" and the array "triangles". Reading, the stored count
// is bounded by the elements the record holds, and an absent or zero count leaves the list's size
// as it is.
void serializeTriangles(Vantu::JReflect& visitor, GeomTriList& triangles);

} // namespace r2
