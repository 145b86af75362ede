#pragma once
// The vector graphics node: every shape operation turns its shape at once into coloured
// triangles in the node's default colour and appends them to the triangle list; nothing of the
// shape itself is kept. A draw packs the list into position-and-colour vertices (7 floats) and
// submits it as triangle lists with the sprite's blend mode (in every pass), depth state, colour
// and alpha: one draw, or several when the list is larger than one transient allocation serves.
// In the basic pass, a run of childless sibling nodes of this kind that follow each other in
// draw order with the same draw state (blend mode, no depth, basic program, no filter) goes in
// one draw: each node's vertices are transformed by its matrix and coloured by its colour and
// alpha on the CPU, in the nodes' order, so the picture is the one the single draws give.
//
// The two drawQuad forms order their corners differently: the GeomQuad form is strip order
// ((q0, q1, q2), (q2, q1, q3)), the four-point form ring order ((a, b, d), (d, b, c)).
//
// Nodes come from their pool through the factories, or are constructed directly. Main thread.

#include "r2/Geom.h"
#include "r2/GraphicsDebug.h"
#include "r2/Sprite.h"

#include <memory>
#include <vector>

namespace r2 {

struct Bounds;

class Graphics : public Sprite
{
public:
    // Floats per vertex of the draw: x, y, z, r, g, b, a.
    static constexpr uint32_t kFloatsPerVertex = 7;
    static constexpr uint32_t kFloatsPerTriangle = kFloatsPerVertex * 3;

    explicit Graphics(Node* parent = nullptr);
    ~Graphics() override;

    // ---- Node and sprite operations ----
    void dispose() override;
    void reset() override;
    void getLocalContentBounds(Bounds& out) override;
    Node* clone(Node* target = nullptr) override;
    void im() override;
    void serialize(Vantu::JReflect& visitor, const char* key) override;
    int32_t getType() const override { return NT_Graphics; }
    void returnToPool() override;
    bool beginDraw(RenderContext* ctx) override;
    void drawGeometry(RenderContext* ctx) override;
    void drawTree(RenderContext* ctx) override;

    // ---- Shapes ----
    void setDefaultColor(const r::Color& c) { defaultColor = c; }
    void setDefaultColor(int rgb, float alpha);
    // Empties the triangles and the vertex buffer; the default colour becomes white.
    void clear();
    void addTriangle(float x0, float y0, float x1, float y1, float x2, float y2);
    void addTriangle(const GeomTri& t) { triangles.push_back(t); }
    void addTriangleDoubleSided(const GeomTri& t);
    void drawRect(float x1, float y1, float x2, float y2);
    void drawRect(const Vantu::Vector2& pos, const Vantu::Vector2& size);
    void drawQuad(const GeomQuad& q);
    void drawQuad(const Vantu::Vector2& a, const Vantu::Vector2& b, const Vantu::Vector2& c, const Vantu::Vector2& d);
    void drawLine(float x1, float y1, float x2, float y2, float thickness);
    void drawLine(const Vantu::Vector3& from, const Vantu::Vector3& to, float thickness);
    void drawCross(float x, float y, float halfSize, float thickness);
    void drawHollowRect(float x1, float y1, float x2, float y2, float thickness);
    void drawHollowRect(const Vantu::Vector2& pos, const Vantu::Vector2& size, float thickness);
    void drawCircle(float x, float y, float radius, float thickness, int nbSegments = 0);
    void drawDisc(float x, float y, float radius, int nbSegments = 0);
    void drawDisc(const Vantu::Vector2& centre, float radius, int nbSegments = 0);
    void drawPie(const Vantu::Vector2& centre, float radius, float startAngle, float endAngle, int nbSegments = 0);
    void drawArc(const GeomArc& arc);
    // A plot of an easing curve (rd::TType) sampled every 5 units of x up to length.
    void drawEasingCurve(int easing, float x, float y, float length, float thickness);

    // ---- Debug drawing ----
    void drawColoredLine(const Vantu::Vector3& from, const Vantu::Vector3& to, const r::Color& fromColor,
                         const r::Color& toColor, float thickness);
    void drawArrow(const Vantu::Vector3& from, const Vantu::Vector3& to, const r::Color& color, float thickness);
    void drawCircle3D(const Vantu::Vector3& centre, const Vantu::Vector3& planeDir, const Vantu::Vector3& startDir,
                      float radius, const r::Color& color, int nbSegments, float thickness);
    void drawColoredDisc(const Vantu::Vector3& centre, float radius, const r::Color& color, int nbSegments);
    void drawSteppedLine(const Vantu::Vector3& from, const Vantu::Vector3& to, const std::vector<GeomColorStop>& stops,
                         float thickness);
    void drawGradientLine(const Vantu::Vector3& from, const Vantu::Vector3& to, const std::vector<GeomColorStop>& stops,
                          float thickness);
    void drawDualGradientLine(const Vantu::Vector3& from, const Vantu::Vector3& to,
                              const std::vector<GeomDualColorStop>& stops, float thickness);
    void drawGradientRect(Vantu::Vector2 a, Vantu::Vector2 b, const r::Color& leftColor, const r::Color& rightColor);
    void drawGradientUnitSquare(const std::vector<GeomColorStop>& stops);
    void drawBand(const Vantu::Vector2& p0, const Vantu::Vector2& p1, float width, float angle);

    // ---- Triangle list ----
    GeomTriList& getTriangles() { return triangles; }
    void backupTriangles();
    // With discard the copy is deleted after it is restored; nothing without a copy.
    void restoreTriangles(bool discard);
    bool hasBackup() const { return trianglesBackup != nullptr; }

    // One process-wide ring of radius 64 (not pooled, never destroyed by a parent).
    static Graphics* getSharedCircle();

    // ---- Pooled factories ----
    static Graphics* fromPool(Node* parent = nullptr);
    static Graphics* makeRect(float x1, float y1, float x2, float y2, const r::Color& color, Node* parent);
    // Null without a parent.
    static Graphics* makeRect(const Vantu::Vector2& pos, const Vantu::Vector2& size, const r::Color& color,
                              Node* parent);
    static Graphics* makeRect(float x, float y, float w, float h, int rgb, float alpha, Node* parent);
    static Graphics* makeLine(const Vantu::Vector2& from, const Vantu::Vector2& to, const r::Color& color,
                              float thickness, Node* parent);
    // Null without a parent or with empty bounds; nothing is taken from the pool then.
    static Graphics* makeBoundsRect(const Bounds& b, const r::Color& color, Node* parent);
    static Graphics* makeBoundsLines(const Bounds& b, const r::Color& color, float thickness, Node* parent);
    static Graphics* makeBoundsFill(const Bounds& b, const r::Color& color, Node* parent);
    static Graphics* makeBoundsFillAt(const Bounds& b, const r::Color& color, Node* parent);

    // ---- Members ----
    r::Color defaultColor;
    GeomTriList triangles;
    std::unique_ptr<GeomTriList> trianglesBackup;
    Vantu::vector<float> vertexBuffer;

private:
    // Whether this node can take part in a merged run, and whether other can follow it in one.
    bool mergeable(RenderContext* ctx) const;
    bool sameDrawState(const Graphics& other) const;
    // Draws this node and the mergeable siblings its parent's loop would draw next as one, and
    // tells the loop how many it took (the context's skipSiblings); false when the draw is not
    // from the parent's loop or no sibling joins (nothing is drawn then).
    bool drawMergedRun(RenderContext* ctx);
    // Whether this node's colour can be put into its vertices with the same result as the
    // program's tint: the node is untinted, or each triangle has one colour (corners of
    // different colours would be interpolated before the tint on the GPU).
    // appendMerged appends this node's triangles in its matrix and colour at the given opacity.
    bool bakesExactly(double nodeAlpha) const;
    void appendMerged(double nodeAlpha, Vantu::vector<float>& out);
    // This node's opacity under the given parent opacity, as the node tree pushes it.
    double nodeAlphaUnder(double parentAlpha) const;
    void clearGeometry();
    // The four bounds lines of makeBoundsRect and makeBoundsLines.
    void drawBoundsLines(float xMin, float yMin, float xMax, float yMax, float thickness);
    // A piece of a colour-stop line: the quad between parameters a and b of two edges.
    void drawEdgePiece(const Vantu::Vector3& plusFrom, const Vantu::Vector3& plusTo, const Vantu::Vector3& minusFrom,
                       const Vantu::Vector3& minusTo, float a, float b, const r::Color& plusA, const r::Color& minusA,
                       const r::Color& plusB, const r::Color& minusB);
};

} // namespace r2
