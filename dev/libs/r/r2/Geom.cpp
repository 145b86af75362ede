/*
 * Fills, converts, prints, stores and draws coloured triangles and quads, and works out how finely
 * curved shapes are split. Shapes reach the triangle list through helpers such as appendThickLine,
 * which takes its corner offsets from thickLineNormals. For storage, serializeTriangles passes
 * each triangle through a flat float record made by toRecord and read back by fromRecord. Drawing
 * is separate: drawTriangleList takes a plain float array and cuts it into pieces sized by
 * maxTrianglesPerDraw. Segment counts are capped, and a count of 0 stands for a non-finite input.
 */
#include "r2/Geom.h"

#include "r2/RenderContext.h"
#include "r2/Tile.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "highlevel_cpp/4-ecs/JReflect.h"
#include "rs/Serialization.h"

#include <algorithm>
#include <cmath>

namespace r2 {

namespace {

constexpr float kHalfPi = 1.5707964f;
// A quarter of the circumference, with 3.14 for pi: about 1.57 segments per unit of radius, so a
// radius of 10 gives 15.7, which autoSegments rounds up to 16.
constexpr double kSegmentsPerRadius = 3.14 * 2.0 * 0.25;
constexpr uint32_t kVerticesPerTriangle = 3;
constexpr uint32_t kFloatBytes = sizeof(float);
constexpr int kPositionFloats = 4;
constexpr int kColorFloats = 4;

// Appends two lines to out; the labels bring their own colon. to_string prints six decimals, so x
// = 1.5 reads "p0:1.500000,...".
void appendCorner(std::string& out, const char* label, float x, float y, float z, const char* colorLabel,
                  const r::Color& c)
{
    out += label;
    out += std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z) + "\n";
    out += colorLabel;
    out += c.toHexString() + "\n";
}

} // namespace

// ---- Records ----------------------------------------------------------------------------------

void GeomTri::setPos(int i, float x, float y, float z)
{
    // Leaves w alone, so moving a corner keeps its fourth value.
    GeomPoint& p = corner(i);
    p.x = x;
    p.y = y;
    p.z = z;
}

GeomTri GeomTri::flipped() const
{
    GeomTri t = *this;
    std::swap(t.p0, t.p1);
    std::swap(t.c0, t.c1);
    return t;
}

std::string GeomTri::toString() const
{
    static const char* const kPos[] = {"p0:", "p1:", "p2:"};
    static const char* const kCol[] = {"c0:", "c1:", "c2:"};
    std::string out;
    for (int i = 0; i < 3; ++i)
        appendCorner(out, kPos[i], corner(i).x, corner(i).y, corner(i).z, kCol[i], color(i));
    return out;
}

// Positions come first, then colours: corner i has its position at 4i and its colour at 12 + 4i,
// so corner 1 fills floats 4 to 7 and 16 to 19. out must have room for kRecordFloats floats.
// fromRecord relies on the same layout, so change both together.
void GeomTri::toRecord(float* out) const
{
    for (int i = 0; i < 3; ++i)
    {
        const GeomPoint& p = corner(i);
        float* pos = out + i * kPositionFloats;
        pos[0] = p.x;
        pos[1] = p.y;
        pos[2] = p.z;
        pos[3] = p.w;
        const r::Color& c = color(i);
        float* col = out + 3 * kPositionFloats + i * kColorFloats;
        col[0] = c.r;
        col[1] = c.g;
        col[2] = c.b;
        col[3] = c.a;
    }
}

void GeomTri::fromRecord(const float* in)
{
    for (int i = 0; i < 3; ++i)
    {
        const float* pos = in + i * kPositionFloats;
        corner(i) = GeomPoint{pos[0], pos[1], pos[2], pos[3]};
        const float* col = in + 3 * kPositionFloats + i * kColorFloats;
        color(i) = r::Color(col[0], col[1], col[2], col[3]);
    }
}

// Sets x and y only; the corner keeps its z and its colour.
void GeomQuad::setP(int i, const Vantu::Vector2& p)
{
    Vantu::Vector3& q = corner(i);
    q.x = p.x;
    q.y = p.y;
}

void GeomQuad::setP(int i, const Vantu::Vector3& p)
{
    corner(i) = p;
}

void GeomQuad::setP(int i, const Vantu::Vector3& p, const r::Color& c)
{
    corner(i) = p;
    color(i) = c;
}

void GeomQuad::setP(int i, float x, float y, float z, const r::Color& c)
{
    corner(i) = Vantu::Vector3(x, y, z);
    color(i) = c;
}

GeomTri GeomQuad::firstTriangle() const
{
    GeomTri t;
    t.setP0(q0, c0);
    t.setP1(q1, c1);
    t.setP2(q2, c2);
    return t;
}

// Starts at q2 so that the shared edge runs q2 to q1, against the first triangle's q1 to q2. Both
// then wind the same way: with q0 (0,0), q1 (1,0), q2 (0,1) and q3 (1,1), both are
// counterclockwise with y up.
GeomTri GeomQuad::secondTriangle() const
{
    GeomTri t;
    t.setP0(q2, c2);
    t.setP1(q1, c1);
    t.setP2(q3, c3);
    return t;
}

std::string GeomQuad::toString() const
{
    static const char* const kPos[] = {"p0:", "p1:", "p2:", "p3:"};
    static const char* const kCol[] = {"c0:", "c1:", "c2:", "c3:"};
    const Vantu::Vector3* q[] = {&q0, &q1, &q2, &q3};
    const r::Color* c[] = {&c0, &c1, &c2, &c3};
    std::string out;
    for (int i = 0; i < 4; ++i)
        appendCorner(out, kPos[i], q[i]->x, q[i]->y, q[i]->z, kCol[i], *c[i]);
    return out;
}

int32_t GeomArc::computeNbSegments()
{
    // Only the cap and a non-finite product are mended here: a small arc keeps its small count,
    // and 0 lets drawArc choose one.
    const double count = std::ceil(double(radius) * double(angle));
    // Radius 10 and angle 1.57 give 15.7, so 16 segments. The finite test comes before the cast
    // because converting NaN to an integer is undefined.
    nbSegments = std::isfinite(count) ? int32_t(std::clamp(count, 0.0, double(kMaxGeomSegments))) : 0;
    return nbSegments;
}

// ---- Tessellation -----------------------------------------------------------------------------

int32_t clampSegments(double count)
{
    if (!std::isfinite(count))
        return 0;
    // Clamping happens in double, before the cast, so a huge count cannot overflow int32_t. A
    // count of 1 becomes 3.
    return int32_t(std::clamp(count, double(kMinGeomSegments), double(kMaxGeomSegments)));
}

int32_t autoSegments(int32_t nbSegments, double radius, bool singlePrecision)
{
    // Tested before the given count, so a non-finite radius yields 0 even when the caller names a
    // count.
    if (!std::isfinite(radius))
        return 0;
    // Only the upper limit applies to a given count: 2 stays 2, while an automatic count is raised
    // to at least 3.
    if (nbSegments > 0)
        return std::min(nbSegments, kMaxGeomSegments);
    // The two precisions can round to different sides of a whole number, and ceil then differs by
    // one. They also part at extremes: for a radius of 1e38 the float product overflows to
    // infinity and gives 0, the double one gives 4096.
    const double product = singlePrecision ? double(float(radius) * 3.14f * 2.0f * 0.25f) : radius * kSegmentsPerRadius;
    return clampSegments(std::ceil(product));
}

void thickLineNormals(float dx, float dy, float thickness, Vantu::Vector2& nMinus, Vantu::Vector2& nPlus)
{
    // Only the direction counts, not the length: dx = 5, dy = 0 and thickness 4 give offsets of
    // about (0, -2) and (0, 2). A zero-length segment has angle 0, so it gets the same offsets.
    const float angle = std::atan2(dy, dx);
    const float h = thickness * 0.5f;
    nMinus = Vantu::Vector2(std::cos(angle - kHalfPi) * h, std::sin(angle - kHalfPi) * h);
    nPlus = Vantu::Vector2(std::cos(angle + kHalfPi) * h, std::sin(angle + kHalfPi) * h);
}

void appendThickLine(GeomTriList& out, const Vantu::Vector3& a, const Vantu::Vector3& b, float thickness,
                     const r::Color& ca, const r::Color& cb)
{
    Vantu::Vector2 nm, np;
    thickLineNormals(b.x - a.x, b.y - a.y, thickness, nm, np);
    GeomTri t0;
    t0.setP0(a.x + nm.x, a.y + nm.y, a.z, ca);
    t0.setP1(b.x + nm.x, b.y + nm.y, b.z, cb);
    t0.setP2(a.x + np.x, a.y + np.y, a.z, ca);
    // Uses the diagonal from B's n- corner to A's n+ corner and keeps t0's winding. From (0,0) to
    // (10,0) with thickness 4, t0 is (0,-2), (10,-2), (0,2) and t1 is (10,-2), (10,2), (0,2).
    GeomTri t1;
    t1.setP0(b.x + nm.x, b.y + nm.y, b.z, cb);
    t1.setP1(b.x + np.x, b.y + np.y, b.z, cb);
    t1.setP2(a.x + np.x, a.y + np.y, a.z, ca);
    out.push_back(t0);
    out.push_back(t1);
}

// ---- Drawing ----------------------------------------------------------------------------------

Vantu::Texture* sharedWhiteTexture()
{
    Tile* t = Tile::fromWhiteTexture();
    // The pointer is read before the tile is destroyed; the shared texture itself outlives the
    // tile.
    Vantu::Texture* texture = t ? t->texture : nullptr;
    Tile::destroy(t);
    return texture;
}

uint32_t maxTrianglesPerDraw(uint32_t floatsPerVertex)
{
    // Eight floats per vertex make 96 bytes per triangle, so a capacity of 1000 bytes would serve
    // 10. The zero test below keeps the division valid.
    const uint32_t triangleBytes = floatsPerVertex * kFloatBytes * kVerticesPerTriangle;
    if (triangleBytes == 0)
        return 0;
    return Vantu::GraphicContext::GetTransientVertexBufferCapacity() / triangleBytes;
}

uint32_t drawTriangleList(RenderContext* ctx, const float* vertices, uint32_t vertexCount, uint32_t floatsPerVertex)
{
    Vantu::Graphic* g = ctx ? ctx->graphic : nullptr;
    // Integer division drops an incomplete last triangle: 8 vertices draw 2 triangles.
    const uint32_t triangles = vertexCount / kVerticesPerTriangle;
    if (!g || triangles == 0)
        return 0;
    // One transient allocation serves at most the buffer's capacity: larger lists go in pieces
    // of whole triangles.
    const uint32_t perDraw = maxTrianglesPerDraw(floatsPerVertex);
    // A perDraw of 0 would leave the loop below stuck on its first step.
    if (!VANTU_VERIFY(perDraw > 0, "a triangle of %u floats per vertex does not fit the frame's buffer",
                      floatsPerVertex))
        return 0;
    uint32_t draws = 0;
    // size_t keeps the float offset from wrapping at 32 bits in large arrays.
    const size_t floatsPerTriangle = size_t(floatsPerVertex) * kVerticesPerTriangle;
    // With 250 triangles and 100 per draw, the pieces are 100, 100 and 50, and the function
    // returns 3.
    for (uint32_t first = 0; first < triangles; first += perDraw)
    {
        const uint32_t count = std::min(perDraw, triangles - first);
        g->drawPrimitives(uint8_t(Vantu::PrimitiveType::TriangleList), count,
                          vertices + size_t(first) * floatsPerTriangle);
        ++draws;
        ++ctx->drawCalls;
    }
    return draws;
}

void serializeTriangles(Vantu::JReflect& visitor, GeomTriList& triangles)
{
    const bool reading = visitor.isReading();
    // Absent on reading reads as 0: the list stays as it is.
    uint32_t nbTri = reading ? 0u : uint32_t(triangles.size());
    visitor.visitU32(nbTri, "nbTri");
    // On writing this passes the size to beginArray; on reading it starts at 0 and is used
    // afterwards as the number of stored elements.
    int32_t count = reading ? 0 : int32_t(triangles.size());
    const bool hasArray = visitor.beginArray("triangles", count);
    if (reading)
    {
        // The stored count is bounded by the elements the record holds; the list never grows
        // past either.
        const uint32_t held = hasArray ? uint32_t(std::max(count, 0)) : 0u;
        // An nbTri of 5 with 3 stored elements resizes to 3; with no elements it empties the list.
        if (nbTri != 0)
            triangles.resize(std::min(nbTri, held));
        // Needed when nbTri is 0 and the list kept its size: a list of 2 against 5 stored elements
        // reads only 2, so the loop's index stays inside the list.
        count = std::min(int32_t(std::min<size_t>(triangles.size(), size_t(INT32_MAX))), std::max(count, 0));
    }
    if (hasArray || !reading)
    {
        for (int32_t i = 0; i < count; ++i)
        {
            visitor.beginArrayElement(i);
            visitor.beginObject(nullptr);
            float values[GeomTri::kRecordFloats];
            // Runs in both directions: on reading it fills the buffer with the triangle's current
            // values, so fromRecord never sees uninitialised floats.
            triangles[size_t(i)].toRecord(values);
            rs::serializeQuad(visitor, values, nullptr);
            if (reading)
                triangles[size_t(i)].fromRecord(values);
            visitor.endObject(nullptr, true);
            visitor.endArrayElement();
        }
    }
    // Called whatever beginArray returned.
    visitor.endArray("triangles");
}

} // namespace r2
