/*
 * Collects coloured triangles from its drawing calls and keeps them until cleared, so a shape
 * added once is drawn again each frame. The shape helpers turn lines, rectangles and circles into
 * triangles in the current default colour. Drawing unpacks the list into a flat float buffer that
 * is kept between draws, and the bounds are taken from the same list. A backup of the list can be
 * kept aside and put back.
 */
#include "r3/Graphics3D.h"

#include "r2/Bounds.h"
#include "r2/RenderContext.h"

#include "engine_cpp/1-graphics/Graphic.h"
#include "highlevel_cpp/4-ecs/JReflect.h"
#include "rs/Serialization.h"
#include "rs/Trace.h"

#include <algorithm>

namespace r3 {

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kRadToDeg = 57.295776f;
constexpr uint32_t kChannelMask = 0xFF;
constexpr uint32_t kRedShift = 16;
constexpr uint32_t kGreenShift = 8;
constexpr float kChannelMax = 255.0f;

} // namespace

Graphics3D::Graphics3D(r2::Node* parent) : Sprite3D(parent)
{
    // Each corner carries its own colour, so this must be on for the colours to show.
    vertexColors = true;
}

Graphics3D::~Graphics3D()
{
    clearGeometry();
    // Swapping with an empty list gives the memory back, where clear would keep the capacity.
    r2::GeomTriList().swap(triangles);
    Vantu::vector<float>().swap(vertexBuffer);
}

void Graphics3D::clearGeometry()
{
    triangles.clear();
    vertexBuffer.clear();
    // Drops the backup as well, unlike clear, which leaves it to be restored later.
    trianglesBackup.reset();
    defaultColor = r::Color::White;
}

void Graphics3D::dispose()
{
    // The disposal runs handlers that may end the node: deleted, nothing more of it is touched;
    // destroyed, it ends once this returns.
    const LifeGuard guard(*this);
    Sprite3D::dispose();
    if (guard.deleted())
        return;
    clearGeometry();
    // Switched on again after the base's disposal, as the vertex data still holds colours.
    vertexColors = true;
}

void Graphics3D::reset()
{
    // The base empties the node: a child's handlers may delete it.
    const LifeGuard guard(*this);
    Sprite3D::reset();
    if (guard.deleted())
        return;
    clearGeometry();
    vertexColors = true;
}

uint32_t Graphics3D::vertexFormatFlags() const
{
    // The layout it writes; textured or normals switches do not change the data.
    return Vantu::kVertexFormatPosition | Vantu::kVertexFormatColorFloat;
}

void Graphics3D::setDefaultColor(int rgb, float a)
{
    // The unsigned copy keeps the shifts free of sign bits, and bits above the red byte are
    // ignored. 0xFF8000 gives red 1, green 128 / 255 (about 0.502) and blue 0.
    const uint32_t v = uint32_t(rgb);
    defaultColor = r::Color(float((v >> kRedShift) & kChannelMask) / kChannelMax,
                            float((v >> kGreenShift) & kChannelMask) / kChannelMax,
                            float(v & kChannelMask) / kChannelMax, a);
}

void Graphics3D::clear()
{
    triangles.clear();
    vertexBuffer.clear();
    defaultColor = r::Color::White;
}

void Graphics3D::drawLine(const Vantu::Vector3& from, const Vantu::Vector3& to, float thickness)
{
    // The default colour is stored in the triangles now; changing it later does not recolour lines
    // already drawn.
    r2::appendThickLine(triangles, from, to, thickness, defaultColor, defaultColor);
}

void Graphics3D::drawLine(float x1, float y1, float x2, float y2, float thickness)
{
    drawLine(Vantu::Vector3(x1, y1, 0.0f), Vantu::Vector3(x2, y2, 0.0f), thickness);
}

void Graphics3D::drawHollowRect(float x1, float y1, float x2, float y2, float t)
{
    // The frame lies outside the given rectangle, and each line takes one corner so that none is
    // covered twice. For (0, 0) to (10, 10) with t = 2 the left line runs at x = -1 from y = -2 to
    // 10, the top at y = -1 from x = 0 to 12, the right at x = 11 from y = 0 to 12, and the bottom
    // at y = 11 from x = -2 to 10. It expects x1 below x2 and y1 below y2.
    const float h = t * 0.5f;
    drawLine(x1 - h, y1 - t, x1 - h, y2, t);
    drawLine(x1, y1 - h, x2 + t, y1 - h, t);
    drawLine(x2 + h, y1, x2 + h, y2 + t, t);
    drawLine(x1 - t, y2 + h, x2, y2 + h, t);
}

void Graphics3D::drawCircle3D(const Vantu::Vector3& centre, const Vantu::Vector3& axis, const Vantu::Vector3& startDir,
                              float radius, const r::Color& color, int nbSegments, float thickness)
{
    const int32_t n = r2::autoSegments(nbSegments, radius, true);
    // The negated comparisons also turn away NaN vectors, which a plain test for 0 would let
    // through.
    if (n <= 0 || !(axis.lengthSquared() > 0.0f) || !(startDir.lengthSquared() > 0.0f))
    {
        traceWarning("Graphics3D::drawCircle3D: a zero axis or direction; nothing drawn");
        return;
    }
    // The start direction should be at a right angle to the axis; a slanted one gives a smaller
    // ring, shifted along the axis.
    const Vantu::Vector3 u = startDir.normalized();
    const Vantu::Vector3 w = axis.normalized();
    // drawLine takes its colour from defaultColor, so that is swapped for the loop and put back at
    // the end.
    const r::Color kept = defaultColor;
    defaultColor = color;
    // With 8 segments each step is 45 degrees.
    const float stepDegrees = (kTwoPi / float(n)) * kRadToDeg;
    // Each point is turned from the start direction by its full angle rather than from the point
    // before, so rounding errors do not add up and point n lands back on point 0 but for rounding.
    auto point = [&](int32_t i) {
        return centre +
               Vantu::Vector3::rotateAroundLineDegrees(u, Vantu::Vector3::ZERO, w, float(i) * stepDegrees) * radius;
    };
    Vantu::Vector3 p = point(0);
    for (int32_t i = 0; i < n; ++i)
    {
        const Vantu::Vector3 next = point(i + 1);
        drawLine(p, next, thickness);
        p = next;
    }
    defaultColor = kept;
}

void Graphics3D::drawQuad(const r2::GeomQuad& q)
{
    triangles.push_back(q.firstTriangle());
    triangles.push_back(q.secondTriangle());
}

void Graphics3D::addTriangle(float x0, float y0, float x1, float y1, float x2, float y2)
{
    r2::GeomTri t;
    t.setP0(x0, y0, 0.0f, defaultColor);
    t.setP1(x1, y1, 0.0f, defaultColor);
    t.setP2(x2, y2, 0.0f, defaultColor);
    triangles.push_back(t);
}

void Graphics3D::addTriangleDoubleSided(const r2::GeomTri& t)
{
    triangles.push_back(t);
    triangles.push_back(t.flipped());
}

void Graphics3D::backupTriangles()
{
    // A full copy that replaces any earlier backup; the default colour is not part of it.
    trianglesBackup = std::make_unique<r2::GeomTriList>(triangles);
}

void Graphics3D::restoreTriangles(bool discard)
{
    if (!trianglesBackup)
        return;
    // Copied rather than moved, so that without discard the same backup can be restored again.
    triangles = *trianglesBackup;
    if (discard)
        trianglesBackup.reset();
}

void Graphics3D::drawGeometry(r2::RenderContext* ctx)
{
    if (trsDirty)
        syncMatrix();
    const size_t floats = triangles.size() * kFloatsPerVertex * 3;
    // Grows when needed and is not shrunk here, so it may hold floats of an earlier, longer list
    // past the current ones.
    if (vertexBuffer.size() < floats)
        vertexBuffer.resize(floats);
    float* out = vertexBuffer.data();
    for (const r2::GeomTri& t : triangles)
    {
        for (int i = 0; i < 3; ++i)
        {
            const r2::GeomPoint& p = t.corner(i);
            const r::Color& c = t.color(i);
            // Position then colour, the order that vertexFormatFlags announces; the two must
            // change together.
            out[0] = p.x;
            out[1] = p.y;
            out[2] = p.z;
            out[3] = c.r;
            out[4] = c.g;
            out[5] = c.b;
            out[6] = c.a;
            out += kFloatsPerVertex;
        }
    }
    // The vertex count comes from the triangle list, not the buffer's size, which keeps leftover
    // floats out of the draw.
    if (!triangles.empty())
        r2::drawTriangleList(ctx, vertexBuffer.data(), uint32_t(triangles.size() * 3), kFloatsPerVertex);
}

void Graphics3D::getLocalContentBounds(r2::Bounds& out)
{
    out = r2::Bounds();
    // Brings the matrix up to date with the node's placement before it is read.
    syncMatrix();
    Vantu::Matrix44 m;
    getLocalMatrix(m);
    for (const r2::GeomTri& t : triangles)
        for (int i = 0; i < 3; ++i)
        {
            const r2::GeomPoint& p = t.corner(i);
            // Slots 3 and 7 hold the translation: with no rotation or scale, a translation of (10,
            // 20) takes the point (2, 3) to (12, 23).
            out.addPoint(double(m.m[0] * p.x + m.m[1] * p.y + m.m[3]), double(m.m[4] * p.x + m.m[5] * p.y + m.m[7]));
        }
}

void Graphics3D::serialize(Vantu::JReflect& visitor, const char* key)
{
    // Leaves before the object is opened, so a skipped node adds nothing to the record.
    if (nodeFlags & r2::NF_SkipSerialization)
        return;
    if (key)
        visitor.beginObject(key);
    // The 3D node's record: its scaleZ, rotX and rotY read back too.
    // Reading calls out (see Node::serialize): a handler may delete the node.
    const LifeGuard guard(*this);
    Node3D::serialize(visitor, nullptr);
    if (guard.deleted())
    {
        // The visitor and the key are not the node's, so the opened object is still closed;
        // members are no longer touched.
        if (key)
            visitor.endObject(key, true);
        return;
    }
    rs::serializeColor(visitor, defaultColor, "geomColor");
    r2::serializeTriangles(visitor, triangles);
    if (key)
        visitor.endObject(key, true);
}

} // namespace r3
