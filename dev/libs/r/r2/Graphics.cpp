/*
 * Builds lists of coloured triangles from shapes and draws them as a sprite node. Shapes given by
 * coordinates take defaultColor at the time of the call, so changing it later affects new shapes
 * only. For a single draw, beginDraw sets the state and the matrix and drawGeometry expands the
 * triangles into vertexBuffer. drawTree first tries to join the node with the siblings after it
 * into one draw, with tint and matrix worked into the vertices. The triangle list is the source of
 * truth; the vertex buffer is scratch space refilled at each draw.
 */
#include "r2/Graphics.h"

#include "r2/Bounds.h"
#include "r2/RenderContext.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "highlevel_cpp/4-ecs/JReflect.h"
#include "rd/Easing.h"
#include "rd/Garbage.h"
#include "rd/Pools.h"
#include "rs/Serialization.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace r2 {

namespace {

// Two pi rounded to single precision and written out as a double, so slightly more than the true
// value.
constexpr double kTwoPiDouble = 6.2831854820251465;
constexpr float kTwoPi = 6.2831855f;
constexpr uint8_t kFragmentStage = 1;
constexpr uint8_t kTextureSlot = 0;
// Position and float colour only: x, y, z, r, g, b, a for a vertex, with no texture coordinates.
// Both vertex writers below follow this layout.
constexpr uint32_t kGeomVertexFormat = Vantu::kVertexFormatPosition | Vantu::kVertexFormatColorFloat;
static_assert(kGeomVertexFormat == 9);
constexpr uint32_t kChannelMask = 0xFF;
constexpr uint32_t kRedShift = 16;
constexpr uint32_t kGreenShift = 8;
constexpr float kChannelMax = 255.0f;
constexpr float kEasingStep = 5.0f;
constexpr double kEasingScale = 0.001;
constexpr float kBoundsLinesLift = 0.25f;

Vantu::Vector3 at(float x, float y)
{
    return Vantu::Vector3(x, y, 0.0f);
}

// One scratch list of merged vertices, reused from run to run.
Vantu::vector<float>& graphicsMergedVertices()
{
    // Static, so its capacity survives between runs. There is a single list: a run must be
    // submitted before another one starts filling it.
    static Vantu::vector<float> s_vertices;
    return s_vertices;
}

// Whether the bottom row is 0, 0, 0, 1. appendMerged computes x, y and z only and never divides by
// w, so a matrix with any other bottom row cannot be worked into the vertices.
bool graphicsAffine(const Vantu::Matrix44& m)
{
    return m.m[12] == 0.0f && m.m[13] == 0.0f && m.m[14] == 0.0f && m.m[15] == 1.0f;
}

r::Color colorFromRGB(int rgb, float alpha)
{
    // Unsigned, so the shifts are well defined for a negative int as well. The top byte is
    // ignored: 0xFF8000 gives red 1, green 128/255 (about 0.502) and blue 0.
    const uint32_t v = uint32_t(rgb);
    return r::Color(float((v >> kRedShift) & kChannelMask) / kChannelMax,
                    float((v >> kGreenShift) & kChannelMask) / kChannelMax, float(v & kChannelMask) / kChannelMax,
                    alpha);
}

} // namespace

Graphics::Graphics(Node* parent) : Sprite(parent)
{
    setName("Graphics");
}

Graphics::~Graphics()
{
    // The disposal runs handlers: none may end the node again.
    beginDeletion();
    // Named with its class because a virtual call from a destructor would not go to a further
    // derived class anyway. Handlers run here, while the geometry is still whole.
    Sprite::dispose();
    clearGeometry();
    GeomTriList().swap(triangles);
    Vantu::vector<float>().swap(vertexBuffer);
}

// Goes further than clear(): the backup goes too, so a shape popup open on this node no longer
// edits it.
void Graphics::clearGeometry()
{
    triangles.clear();
    vertexBuffer.clear();
    defaultColor = r::Color::White;
    trianglesBackup.reset();
}

void Graphics::dispose()
{
    // The disposal runs handlers that may end the node: deleted, nothing more of it is touched;
    // destroyed, it ends once this returns.
    const LifeGuard guard(*this);
    Sprite::dispose();
    if (guard.deleted())
        return;
    clearGeometry();
}

void Graphics::reset()
{
    // The base empties the node: a child's handlers may delete it.
    const LifeGuard guard(*this);
    Sprite::reset();
    if (guard.deleted())
        return;
    clearGeometry();
}

void Graphics::returnToPool()
{
    // Taken off the garbage list first, so the node is not also handled there once the pool has
    // it.
    rd::Garbage::forget(this);
    // A node already in the pool is only emptied; releasing it again would put the same node in
    // the pool twice.
    if (nodeFlags & NF_InPool)
    {
        dispose();
        return;
    }
    rd::Pools::graphics.release(this);
}

// ---- Shapes -----------------------------------------------------------------------------------

void Graphics::setDefaultColor(int rgb, float alpha)
{
    defaultColor = colorFromRGB(rgb, alpha);
}

void Graphics::clear()
{
    // The backup stays, so restoreTriangles can still bring back the triangles from before the
    // clear.
    triangles.clear();
    vertexBuffer.clear();
    defaultColor = r::Color::White;
}

void Graphics::addTriangle(float x0, float y0, float x1, float y1, float x2, float y2)
{
    GeomTri t;
    t.setP0(x0, y0, 0.0f, defaultColor);
    t.setP1(x1, y1, 0.0f, defaultColor);
    t.setP2(x2, y2, 0.0f, defaultColor);
    triangles.push_back(t);
}

// Pushes the triangle as given and its flipped copy, so one of the two faces the viewer from
// either side. The colours come from t, not from defaultColor.
void Graphics::addTriangleDoubleSided(const GeomTri& t)
{
    triangles.push_back(t);
    triangles.push_back(t.flipped());
}

// Two opposite corners, not a corner and a size. The rectangle is split along the diagonal from
// (x2, y1) to (x1, y2), with the same winding in both halves: (0, 0, 50, 5) gives (0,5) (0,0)
// (50,0) and (50,0) (50,5) (0,5). The corners are not sorted, so swapping x1 and x2 turns the
// winding round.
void Graphics::drawRect(float x1, float y1, float x2, float y2)
{
    addTriangle(x1, y2, x1, y1, x2, y1);
    addTriangle(x2, y1, x2, y2, x1, y2);
}

void Graphics::drawRect(const Vantu::Vector2& pos, const Vantu::Vector2& size)
{
    drawRect(pos.x, pos.y, pos.x + size.x, pos.y + size.y);
}

void Graphics::drawQuad(const GeomQuad& q)
{
    triangles.push_back(q.firstTriangle());
    triangles.push_back(q.secondTriangle());
}

void Graphics::drawQuad(const Vantu::Vector2& a, const Vantu::Vector2& b, const Vantu::Vector2& c,
                        const Vantu::Vector2& d)
{
    // The corners must go round the quad in order. It is split along b to d, and both halves wind
    // the same way.
    addTriangle(a.x, a.y, b.x, b.y, d.x, d.y);
    addTriangle(d.x, d.y, b.x, b.y, c.x, c.y);
}

void Graphics::drawLine(float x1, float y1, float x2, float y2, float thickness)
{
    appendThickLine(triangles, at(x1, y1), at(x2, y2), thickness, defaultColor, defaultColor);
}

void Graphics::drawLine(const Vantu::Vector3& from, const Vantu::Vector3& to, float thickness)
{
    appendThickLine(triangles, from, to, thickness, defaultColor, defaultColor);
}

// The two bars overlap in the middle, so a translucent colour is laid down twice there.
void Graphics::drawCross(float x, float y, float halfSize, float thickness)
{
    drawLine(x - halfSize, y, x + halfSize, y, thickness);
    drawLine(x, y - halfSize, x, y + halfSize, thickness);
}

void Graphics::drawHollowRect(float x1, float y1, float x2, float y2, float t)
{
    // The frame lies outside the rectangle, each side shifted out by half the thickness. With (0,
    // 0, 100, 50) and t = 2, the left side runs at x = -1 from y = -2 to 50 and the top at y = -1
    // from x = 0 to 102. Each side takes one corner, so square-ended lines meet without gap or
    // overlap, and a translucent frame stays even.
    const float h = t * 0.5f;
    drawLine(x1 - h, y1 - t, x1 - h, y2, t);
    drawLine(x1, y1 - h, x2 + t, y1 - h, t);
    drawLine(x2 + h, y1, x2 + h, y2 + t, t);
    drawLine(x1 - t, y2 + h, x2, y2 + h, t);
}

void Graphics::drawHollowRect(const Vantu::Vector2& pos, const Vantu::Vector2& size, float thickness)
{
    drawHollowRect(pos.x, pos.y, pos.x + size.x, pos.y + size.y, thickness);
}

void Graphics::drawCircle(float x, float y, float radius, float thickness, int nbSegments)
{
    const int32_t n = autoSegments(nbSegments, radius, false);
    if (n <= 0)
        return;
    // The angle is multiplied out in double and narrowed last, so the rounding does not add up
    // from segment to segment.
    const double step = kTwoPiDouble / n;
    auto point = [&](int32_t i) {
        const float a = float(i * step);
        return at(x + radius * std::cos(a), y + radius * std::sin(a));
    };
    Vantu::Vector3 p = point(0);
    for (int32_t i = 0; i < n; ++i)
    {
        // Each end point becomes the next start, so neighbouring segments share exactly the same
        // point.
        const Vantu::Vector3 next = point(i + 1);
        appendThickLine(triangles, p, next, thickness, defaultColor, defaultColor);
        p = next;
    }
}

void Graphics::drawDisc(float x, float y, float radius, int nbSegments)
{
    // The count is settled here and passed on, so drawColoredDisc gets a positive number.
    const int32_t n = autoSegments(nbSegments, radius, false);
    if (n <= 0)
        return;
    drawColoredDisc(Vantu::Vector3(x, y, 0.0f), radius, defaultColor, n);
}

void Graphics::drawDisc(const Vantu::Vector2& centre, float radius, int nbSegments)
{
    // The last argument differs from the overload above, so the two may choose different counts
    // for the same radius; replacing one by the other can change the outline.
    const int32_t n = autoSegments(nbSegments, radius, true);
    if (n <= 0)
        return;
    drawColoredDisc(Vantu::Vector3(centre.x, centre.y, 0.0f), radius, defaultColor, n);
}

// Angles are in radians. The sweep is signed: from 0 to pi in 4 segments the step is pi/4, and an
// end below the start goes the other way round and reverses the winding. An automatic count comes
// from the radius alone, however narrow the slice.
void Graphics::drawPie(const Vantu::Vector2& c, float radius, float startAngle, float endAngle, int nbSegments)
{
    const int32_t n = autoSegments(nbSegments, radius, true);
    if (n <= 0)
        return;
    const float step = (endAngle - startAngle) / float(n);
    auto point = [&](int32_t i) {
        const float a = startAngle + float(i) * step;
        return Vantu::Vector2(c.x + radius * std::cos(a), c.y + radius * std::sin(a));
    };
    for (int32_t i = 0; i < n; ++i)
    {
        const Vantu::Vector2 p0 = point(i), p1 = point(i + 1);
        addTriangle(p0.x, p0.y, p1.x, p1.y, c.x, c.y);
    }
}

void Graphics::drawArc(const GeomArc& arc)
{
    // Without a count of its own the arc gets one segment for every four units of its length,
    // rounded up: angle 2 at radius 100 is 200 units long, so 50 segments. A given count is only
    // capped.
    const int32_t n = arc.nbSegments > 0 ? std::min(arc.nbSegments, kMaxGeomSegments)
                                         : clampSegments(std::ceil(double(arc.angle) * double(arc.radius) * 0.25));
    if (n <= 0)
        return;
    const float step = arc.angle / float(n);
    auto point = [&](int32_t i) {
        // The arc starts at angle zero, on the positive x side of its centre, and keeps the arc's
        // z.
        const float a = float(i) * step;
        return Vantu::Vector3(arc.x + arc.radius * std::cos(a), arc.y + arc.radius * std::sin(a), arc.z);
    };
    for (int32_t i = 0; i < n; ++i)
        appendThickLine(triangles, point(i), point(i + 1), arc.thickness, defaultColor, defaultColor);
}

// Samples the easing every 5 units along x and subtracts its value, scaled by 0.001, from y. A
// length of 20 samples at 0, 5, 10 and 15: the end itself is left out. The first segment joins (x,
// y) to the sample at 0, and a zero or negative length draws nothing.
void Graphics::drawEasingCurve(int easing, float x, float y, float length, float thickness)
{
    // A plot: an endless or huge length stops at the segment cap.
    if (!std::isfinite(length))
        return;
    const rd::EaseFn f = rd::easing(easing);
    Vantu::Vector3 previous = at(x, y);
    for (int32_t i = 0; i < kMaxGeomSegments; ++i)
    {
        const float s = float(i) * kEasingStep;
        if (!(s < length))
            break;
        const Vantu::Vector3 p = at(x + s, float(double(y) - f(s) * kEasingScale));
        appendThickLine(triangles, previous, p, thickness, defaultColor, defaultColor);
        previous = p;
    }
}

// ---- Triangle list ----------------------------------------------------------------------------

void Graphics::backupTriangles()
{
    // A full copy that replaces any earlier backup. The default colour is not part of it, so a
    // caller that changes the colour has to keep the old one itself.
    trianglesBackup = std::make_unique<GeomTriList>(triangles);
}

void Graphics::restoreTriangles(bool discard)
{
    if (!trianglesBackup)
        return;
    // Copied, not moved, so a backup that is kept can be restored again at the next preview.
    triangles = *trianglesBackup;
    if (discard)
        trianglesBackup.reset();
}

Graphics* Graphics::getSharedCircle()
{
    // Made at the first call, and the same node is returned from then on: a change made by one
    // user shows for all of them.
    static Graphics* shared = [] {
        auto* g = new Graphics();
        // Shared by everyone: a parent that ends must not delete it.
        g->nodeFlags |= NF_SkipDestruction;
        g->drawCircle(0.0f, 0.0f, 64.0f, 2.0f, 360);
        return g;
    }();
    return shared;
}

// ---- Factories --------------------------------------------------------------------------------

Graphics* Graphics::fromPool(Node* parent)
{
    // Without a parent the node comes back unattached, and the caller has to place it or give it
    // back.
    Graphics* g = rd::Pools::graphics.alloc();
    g->setName("graphics");
    if (parent)
        parent->addChild(g);
    return g;
}

// Accepts a null parent and then returns an unattached node, unlike the overloads below, which
// return null and take nothing from the pool.
Graphics* Graphics::makeRect(float x1, float y1, float x2, float y2, const r::Color& color, Node* parent)
{
    Graphics* g = fromPool(parent);
    g->defaultColor = color;
    g->drawRect(x1, y1, x2, y2);
    return g;
}

Graphics* Graphics::makeRect(const Vantu::Vector2& pos, const Vantu::Vector2& size, const r::Color& color, Node* parent)
{
    if (!parent)
        return nullptr;
    Graphics* g = fromPool(parent);
    g->defaultColor = color;
    g->drawRect(pos, size);
    return g;
}

Graphics* Graphics::makeRect(float x, float y, float w, float h, int rgb, float alpha, Node* parent)
{
    if (!parent)
        return nullptr;
    Graphics* g = fromPool(parent);
    g->defaultColor = colorFromRGB(rgb, alpha);
    // Width and height become the opposite corner, since the four-number drawRect takes corners.
    g->drawRect(x, y, x + w, y + h);
    return g;
}

Graphics* Graphics::makeLine(const Vantu::Vector2& from, const Vantu::Vector2& to, const r::Color& color,
                             float thickness, Node* parent)
{
    if (!parent)
        return nullptr;
    Graphics* g = fromPool(parent);
    g->setName("line");
    g->defaultColor = color;
    g->drawLine(from.x, from.y, to.x, to.y, thickness);
    return g;
}

// The lines run along the edges themselves, where drawHollowRect moves them outward by half the
// thickness.
void Graphics::drawBoundsLines(float xMin, float yMin, float xMax, float yMax, float thickness)
{
    drawLine(xMin, yMin, xMax, yMin, thickness);
    drawLine(xMax, yMax, xMax, yMin, thickness);
    drawLine(xMin, yMax, xMin, yMin, thickness);
    drawLine(xMin, yMax, xMax, yMax, thickness);
}

Graphics* Graphics::makeBoundsRect(const Bounds& b, const r::Color& color, Node* parent)
{
    // Checked before the pool is touched, so an empty box costs no node. The caller must expect
    // null.
    if (!parent || b.isEmpty())
        return nullptr;
    Graphics* g = fromPool(parent);
    g->defaultColor = color;
    const float x0 = float(b.xMin), y0 = float(b.yMin), x1 = float(b.xMax), y1 = float(b.yMax);
    // The fill goes first and the outline over it in the same colour, so a translucent colour
    // looks denser along the edges.
    g->drawRect(x0, y0, x1, y1);
    g->drawBoundsLines(x0, y0, x1, y1, 1.0f);
    return g;
}

Graphics* Graphics::makeBoundsLines(const Bounds& b, const r::Color& color, float thickness, Node* parent)
{
    if (!parent || b.isEmpty())
        return nullptr;
    Graphics* g = fromPool(parent);
    g->setName("linesFromBounds");
    // Lifts every channel by 0.25, alpha included, to make the lines stand out from a fill of the
    // same colour: 0.5 becomes 0.75. Nothing is clamped here, so channels above 0.75 pass 1.
    g->defaultColor = r::Color(color.r + kBoundsLinesLift, color.g + kBoundsLinesLift, color.b + kBoundsLinesLift,
                               color.a + kBoundsLinesLift);
    g->drawBoundsLines(float(b.xMin), float(b.yMin), float(b.xMax), float(b.yMax), thickness);
    return g;
}

Graphics* Graphics::makeBoundsFill(const Bounds& b, const r::Color& color, Node* parent)
{
    if (!parent || b.isEmpty())
        return nullptr;
    Graphics* g = fromPool(parent);
    g->defaultColor = color;
    g->drawRect(float(b.xMin), float(b.yMin), float(b.xMax), float(b.yMax));
    return g;
}

Graphics* Graphics::makeBoundsFillAt(const Bounds& b, const r::Color& color, Node* parent)
{
    if (!parent || b.isEmpty())
        return nullptr;
    Graphics* g = fromPool(parent);
    g->defaultColor = color;
    // The position goes into the node and the geometry starts at its origin, whereas
    // makeBoundsFill leaves the node in place and puts the coordinates in the triangles. A box
    // from (10, 5) to (30, 15) gives a node at (10, 5) with a 20 by 10 rectangle. The dirty flag
    // makes the matrix follow the new position.
    g->x = b.xMin;
    g->y = b.yMin;
    g->trsDirty = true;
    g->drawRect(0.0f, 0.0f, float(b.width()), float(b.height()));
    return g;
}

// ---- Drawing ----------------------------------------------------------------------------------

bool Graphics::beginDraw(RenderContext* ctx)
{
    Vantu::Graphic* g = ctx->graphic;
    // Leaves before any state is pushed, so a false result here needs no cleanup.
    if (!g || triangles.empty() || !isDrawnInPass(ctx))
        return false;
    g->pushState();
    m_programBefore = Vantu::Graphic::getShaderProgram();
    applyDepthState(ctx);
    // Its own blend mode in every pass, the depth-only and picking passes included.
    const bool knownBlend = blendmode >= 0 && uint32_t(blendmode) < Vantu::kNumTransparencyTypes;
    VANTU_ASSERT(knownBlend, "graphics blend mode %d is not supported; drawn as Alpha", blendmode);
    g->setBlendMode(knownBlend ? Vantu::TransparencyType(blendmode) : Vantu::TT_ALPHA);
    g->applyBlendMode();
    Vantu::Graphic::setVertexFormat(kGeomVertexFormat);
    g->setColor(color.r, color.g, color.b);
    const float drawAlpha = float(double(color.a) * ctx->getAlpha());
    g->setAlpha(drawAlpha);
    // Written as a negation so that a NaN opacity is skipped too. The state is already pushed by
    // now, so this exit has to undo the vertex format and pop the state itself.
    if (!(drawAlpha > 0.0f))
    {
        Vantu::Graphic::setVertexFormat(0);
        g->popState();
        return false;
    }
    // The vertices carry no texture coordinates, so a texture left bound by an earlier draw is
    // taken off.
    if (Vantu::GraphicContext* gc = RenderContext::getGraphicContext())
        gc->SetTexture(kFragmentStage, kTextureSlot, nullptr);
    setupShader(ctx);
    // A node with a manual matrix keeps the one its owner set; rebuilding it from the position and
    // scale would overwrite it.
    if (trsDirty && !(nodeFlags & NF_ManualMatrix))
        syncMatrix();
    ctx->setModelMatrix(matrix);
    return true;
}

void Graphics::drawGeometry(RenderContext* ctx)
{
    if (trsDirty)
        syncMatrix();
    const size_t floats = triangles.size() * kFloatsPerTriangle;
    // The buffer only grows, so after a shorter list its tail holds old vertices. The draw count
    // must therefore come from the triangles, not from the buffer's size.
    if (vertexBuffer.size() < floats)
        vertexBuffer.resize(floats);
    float* out = vertexBuffer.data();
    for (const GeomTri& t : triangles)
    {
        for (int i = 0; i < 3; ++i)
        {
            const GeomPoint& p = t.corner(i);
            const r::Color& c = t.color(i);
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
    if (!triangles.empty())
        drawTriangleList(ctx, vertexBuffer.data(), uint32_t(triangles.size() * 3), kFloatsPerVertex);
}

// ---- Merged runs ------------------------------------------------------------------------------

void Graphics::drawTree(RenderContext* ctx)
{
    // A merged run has already drawn this node and told the loop how many siblings to skip;
    // otherwise the usual path draws the node and its children.
    if (!drawMergedRun(ctx))
        Sprite::drawTree(ctx);
}

// Whether the node's whole drawing is its own triangles under plain state. The exact type is
// required because a derived class may draw differently, and children would have to be drawn
// between this node and the next. Depth flags, filters and other shaders need a draw of their own.
bool Graphics::mergeable(RenderContext* ctx) const
{
    const bool knownBlend = blendmode >= 0 && uint32_t(blendmode) < Vantu::kNumTransparencyTypes;
    return typeid(*this) == typeid(Graphics) && visible && !(nodeFlags & (NF_SkipDraw | NF_ManualMatrix)) && !filter &&
           children.empty() && !depthRead && !depthWrite && !depthGreater && shader == SF_BASIC && !customProgram &&
           knownBlend && const_cast<Graphics*>(this)->isDrawnInPass(ctx);
}

// Only what mergeable leaves open is compared; shader and depth settings are already the same for
// two nodes that pass it.
bool Graphics::sameDrawState(const Graphics& other) const
{
    return blendmode == other.blendmode && killAlpha == other.killAlpha;
}

double Graphics::nodeAlphaUnder(double parentAlpha) const
{
    // With parent opacity 0.5 and alpha 0.5 the result is 0.25, or 0.5 when the node ignores its
    // own alpha.
    return (nodeFlags & NF_IgnoreAlpha) ? parentAlpha : parentAlpha * alpha;
}

// Whether tinting the corners gives the same pixels as tinting in the draw. A tint of exactly one
// changes nothing, and a triangle of a single colour has nothing to interpolate. A tinted gradient
// may round differently, so such a node stays out of a run.
bool Graphics::bakesExactly(double nodeAlpha) const
{
    const float drawAlpha = float(double(color.a) * nodeAlpha);
    if (color.r == 1.0f && color.g == 1.0f && color.b == 1.0f && drawAlpha == 1.0f)
        return true;
    return std::all_of(triangles.begin(), triangles.end(),
                       [](const GeomTri& t) { return t.color(0) == t.color(1) && t.color(0) == t.color(2); });
}

void Graphics::appendMerged(double nodeAlpha, Vantu::vector<float>& out)
{
    // What the single draw would skip: an empty list, a node its flag hides at no opacity,
    // no opacity left. Its matrix is then left as it is, as that draw leaves it.
    const bool skipsOwn = (nodeFlags & NF_AphaUnder0SkipsDraw) && nodeAlpha <= 0.0;
    const float drawAlpha = float(double(color.a) * nodeAlpha);
    if (triangles.empty() || skipsOwn || !(drawAlpha > 0.0f))
        return;
    if (trsDirty)
        syncMatrix();
    const float* m = matrix.m;
    const float tint[4] = {color.r, color.g, color.b, drawAlpha};
    const size_t start = out.size();
    out.resize(start + triangles.size() * kFloatsPerTriangle);
    // Taken after the resize, which may move the storage.
    float* o = out.data() + start;
    for (const GeomTri& t : triangles)
    {
        for (int i = 0; i < 3; ++i)
        {
            const GeomPoint& p = t.corner(i);
            const r::Color& c = t.color(i);
            // The matrix is stored by rows, with the translation in elements 3, 7 and 11.
            o[0] = m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3];
            o[1] = m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7];
            o[2] = m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11];
            o[3] = c.r * tint[0];
            o[4] = c.g * tint[1];
            o[5] = c.b * tint[2];
            // Opacity is multiplied in as well: a corner alpha of 0.5 under a draw alpha of 0.5 is
            // stored as 0.25.
            o[6] = c.a * tint[3];
            o += kFloatsPerVertex;
        }
    }
}

bool Graphics::drawMergedRun(RenderContext* ctx)
{
    // Only the parent's loop goes on past this node: a node drawn on its own draws alone.
    Vantu::Graphic* g = ctx->graphic;
    // Skipping siblings works only if the parent's own loop is the one calling, and only the basic
    // pass is merged.
    if (!g || !parent || ctx->loopParent != parent || ctx->pass != Pass_Basic)
        return false;
    const Vantu::vector<Node*>& siblings = parent->children;
    const size_t self = ctx->loopIndex;
    // Confirms that the loop's index really points at this node, because the scan below starts
    // from the next one.
    if (self >= siblings.size() || siblings[self] != this || !mergeable(ctx) || !graphicsAffine(matrix))
        return false;

    // The siblings the loop draws next, as long as they can join; hidden ones it passes over, so
    // the run does too. Colours are looked at only once a sibling can join.
    const double parentAlpha = ctx->getAlpha();
    const double selfAlpha = nodeAlphaUnder(parentAlpha);
    Vantu::vector<float>& vertices = graphicsMergedVertices();
    // The last sibling that joined. While it equals self nothing has been gathered, and the node
    // is still free to draw alone.
    size_t last = self;
    for (size_t i = self + 1; i < siblings.size(); ++i)
    {
        Node* n = siblings[i];
        // A hidden sibling draws nothing, so joining across it cannot change the order of what is
        // seen. The first visible one that cannot join ends the run, as later nodes must be drawn
        // over it.
        if (!n || !n->visible)
            continue;
        if (typeid(*n) != typeid(Graphics))
            break;
        auto* next = static_cast<Graphics*>(n);
        if (!next->mergeable(ctx) || !sameDrawState(*next) || !graphicsAffine(next->matrix))
            break;
        // Tested at the first sibling that could join, before anything is gathered, so returning
        // false leaves the node entirely to the normal path.
        if (last == self && !bakesExactly(selfAlpha))
            return false;
        const double nextAlpha = next->nodeAlphaUnder(parentAlpha);
        if (!next->bakesExactly(nextAlpha))
            break;
        if (last == self)
        {
            // The node's own vertices go in first, then the siblings in order, so later ones still
            // draw over earlier ones.
            vertices.clear();
            appendMerged(selfAlpha, vertices);
        }
        next->appendMerged(nextAlpha, vertices);
        last = i;
    }
    if (last == self)
        return false;

    if (!vertices.empty())
    {
        // The colours and matrices are in the vertices: the draw's own are white and identity.
        g->pushState();
        m_programBefore = Vantu::Graphic::getShaderProgram();
        applyDepthState(ctx);
        // No fallback to Alpha is needed here: mergeable has already checked the range.
        g->setBlendMode(Vantu::TransparencyType(blendmode));
        g->applyBlendMode();
        Vantu::Graphic::setVertexFormat(kGeomVertexFormat);
        g->setColor(1.0f, 1.0f, 1.0f);
        g->setAlpha(1.0f);
        if (Vantu::GraphicContext* gc = RenderContext::getGraphicContext())
            gc->SetTexture(kFragmentStage, kTextureSlot, nullptr);
        setupShader(ctx);
        ctx->setModelMatrix(Vantu::Matrix44());
        drawTriangleList(ctx, vertices.data(), uint32_t(vertices.size() / kFloatsPerVertex), kFloatsPerVertex);
        endDraw(ctx);
    }
    // Counts hidden siblings inside the run too: if this node is at 0, a hidden one at 1 and a
    // joined one at 2, the loop skips 2 and goes on at 3. It is set even when every node was fully
    // transparent and nothing was submitted.
    ctx->skipSiblings = last - self;
    return true;
}

void Graphics::getLocalContentBounds(Bounds& out)
{
    out = Bounds();
    // The matrix is brought up to date before the local matrix is read, so a position changed
    // since the last draw counts.
    syncMatrix();
    Vantu::Matrix44 m;
    getLocalMatrix(m);
    for (const GeomTri& t : triangles)
    {
        for (int i = 0; i < 3; ++i)
        {
            const GeomPoint& p = t.corner(i);
            // Corners are transformed one by one, so a rotated shape gets a box around its turned
            // corners. Their z is left out, and a node without triangles reports an empty box.
            out.addPoint(double(m.m[0] * p.x + m.m[1] * p.y + m.m[3]), double(m.m[4] * p.x + m.m[5] * p.y + m.m[7]));
        }
    }
}

// ---- Copies and records -----------------------------------------------------------------------

Node* Graphics::clone(Node* target)
{
    if (!target)
        target = fromPool(nullptr);
    Sprite::clone(target);
    // A target of another type receives only the base part, and cloning onto itself skips the
    // copies. The triangle backup is not copied, so a popup session stays with the original.
    if (auto* g = dynamic_cast<Graphics*>(target); g && g != this)
    {
        g->triangles = triangles;
        g->vertexBuffer = vertexBuffer;
        g->defaultColor = defaultColor;
    }
    return target;
}

void Graphics::serialize(Vantu::JReflect& visitor, const char* key)
{
    if (nodeFlags & NF_SkipSerialization)
        return;
    if (key)
        visitor.beginObject(key);
    // Reading calls out (see Node::serialize): a handler may delete the node.
    const LifeGuard guard(*this);
    Sprite::serialize(visitor, nullptr);
    if (guard.deleted())
    {
        // The opened object is closed even when the node is gone, so the record stays balanced.
        // Only the arguments are used here, no member.
        if (key)
            visitor.endObject(key, true);
        return;
    }
    rs::serializeColor(visitor, defaultColor, "geomColor");
    // The vertex buffer is not recorded, since drawGeometry refills it from the triangles.
    serializeTriangles(visitor, triangles);
    if (key)
        visitor.endObject(key, true);
}

} // namespace r2
