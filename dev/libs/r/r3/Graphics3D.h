#pragma once
// The 3D counterpart of r2::Graphics: coloured triangles built by shape operations (thick 3D
// lines, rings in any plane, frames, quads, triangles) in the node's default colour, drawn as
// position-and-colour vertices (7 floats) whatever the sprite's layout switches say, since that
// is what it writes. Thick lines put depth by end. Main thread.

#include "r2/Geom.h"
#include "r3/Sprite3D.h"

#include <memory>

namespace r3 {

class Graphics3D : public Sprite3D
{
public:
    static constexpr uint32_t kFloatsPerVertex = 7;

    explicit Graphics3D(r2::Node* parent = nullptr);
    ~Graphics3D() override;

    void dispose() override;
    void reset() override;
    void getLocalContentBounds(r2::Bounds& out) override;
    void serialize(Vantu::JReflect& visitor, const char* key) override;
    int32_t getType() const override { return r2::NT_Graphics3D; }
    void drawGeometry(r2::RenderContext* ctx) override;

    void setDefaultColor(const r::Color& c) { defaultColor = c; }
    void setDefaultColor(int rgb, float alpha);
    void clear();
    void drawLine(const Vantu::Vector3& from, const Vantu::Vector3& to, float thickness);
    void drawLine(float x1, float y1, float x2, float y2, float thickness);
    void drawHollowRect(float x1, float y1, float x2, float y2, float thickness);
    // A ring in the plane through the centre perpendicular to the axis (when startDir is
    // perpendicular to it), starting at startDir; nothing for a zero axis or direction.
    void drawCircle3D(const Vantu::Vector3& centre, const Vantu::Vector3& axis, const Vantu::Vector3& startDir,
                      float radius, const r::Color& color, int nbSegments, float thickness);
    void drawQuad(const r2::GeomQuad& q);
    void addTriangle(const r2::GeomTri& t) { triangles.push_back(t); }
    void addTriangle(float x0, float y0, float x1, float y1, float x2, float y2);
    void addTriangleDoubleSided(const r2::GeomTri& t);
    r2::GeomTriList& getTriangles() { return triangles; }
    void backupTriangles();
    void restoreTriangles(bool discard);

    r::Color defaultColor;
    r2::GeomTriList triangles;
    std::unique_ptr<r2::GeomTriList> trianglesBackup;
    Vantu::vector<float> vertexBuffer;

protected:
    uint32_t vertexFormatFlags() const override;

private:
    void clearGeometry();
};

} // namespace r3
