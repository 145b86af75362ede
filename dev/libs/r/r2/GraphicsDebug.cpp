// The debug drawing operations of r2::Graphics and the world gizmo.

#include "r2/GraphicsDebug.h"

#include "r2/Graphics.h"
#include "r2/HierarchyExplorer.h"
#include "r2/Scene.h"

#include "rd/AudioMan.h"
#include "rd/Garbage.h"
#include "rd/Pools.h"
#include "rs/Trace.h"

#include <algorithm>
#include <cmath>

namespace r2 {

namespace {

// Turns coloured lines, arrows, circles, discs and gradients into triangles on the node's list,
// and builds a one-frame node that shows three axes in a scene. Coloured strokes go through
// drawColoredLine, which multiplies in defaultColor; gradients with several stops instead cut the
// line's two edges into quads through drawEdgePiece. Stop lists are walked in stored order, and
// the gradients look their colours up again by parameter. The gizmo takes its roots and projection
// from two replaceable hooks, finishes its checks before it takes a node from the pool, and gives
// that node to the garbage service once it is in the scene.
constexpr float kDebugTwoPi = 6.2831855f;
constexpr float kRadToDeg = 57.295776f;
constexpr float kQuarterPi = 0.7853982f;
constexpr float kStopTolerance = 0.0001f;
constexpr float kDualTailTolerance = 0.001f;
constexpr float kArrowHeadLength = 16.0f;
constexpr float kArrowHeadRatio = 0.2f;
constexpr float kArrowMinLength = 0.000001f;
constexpr float kArrowRingRadiusPerThickness = 32.0f;
constexpr int kArrowRingSegments = 32;
constexpr float kGizmoThickness = 4.0f;
constexpr float kGizmoBrighten = 0.1f;
const r::Color kGizmoBlue(81.0f / 255.0f, 117.0f / 255.0f, 250.0f / 255.0f, 1.0f);

// The tolerance is relative to the smaller magnitude: with 0.0001, 0.5 and 0.50004 match, since
// 0.00004 is within 0.00005. When either value is 0 the allowance is 0 and only equality passes.
bool closeTo(float a, float b, float tolerance)
{
    const float m = std::min(std::fabs(a), std::fabs(b));
    return std::fabs(a - b) <= tolerance * m;
}

// s is not clamped, so a stop outside 0 to 1 gives a point beyond the ends of the line.
Vantu::Vector3 lerp(const Vantu::Vector3& a, const Vantu::Vector3& b, float s)
{
    return a + (b - a) * s;
}

bool finite(const Vantu::Vector3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

} // namespace

std::optional<GeomDualColorStop> findDualColorStop(const std::vector<GeomDualColorStop>& stops, float t)
{
    for (const GeomDualColorStop& s : stops)
    {
        if (closeTo(s.t, t, kStopTolerance))
            return s;
    }
    return std::nullopt;
}

std::optional<GeomColorStop> findColorStop(const std::vector<GeomColorStop>& stops, float t)
{
    for (const GeomColorStop& s : stops)
    {
        if (closeTo(s.t, t, kStopTolerance))
            return s;
    }
    return std::nullopt;
}

// ---- Lines with colours -----------------------------------------------------------------------

void Graphics::drawColoredLine(const Vantu::Vector3& from, const Vantu::Vector3& to, const r::Color& fromColor,
                               const r::Color& toColor, float thickness)
{
    // Both colours are multiplied by defaultColor here, so callers pass theirs unmultiplied; doing
    // it earlier as well would apply the node's colour twice.
    appendThickLine(triangles, from, to, thickness, mulColor(fromColor, defaultColor), mulColor(toColor, defaultColor));
}

void Graphics::drawArrow(const Vantu::Vector3& from, const Vantu::Vector3& to, const r::Color& c, float t)
{
    // Without a direction there is no head to draw, so a ring marks the spot: thickness 2 gives
    // radius 64.
    if (from.x == to.x && from.y == to.y && from.z == to.z)
    {
        // drawCircle takes no colour argument, so c is lent to it through defaultColor, which must
        // be put back before returning.
        const r::Color kept = defaultColor;
        defaultColor = c;
        drawCircle(from.x, from.y, t * kArrowRingRadiusPerThickness, t, kArrowRingSegments);
        defaultColor = kept;
        return;
    }
    drawColoredLine(from, to, c, c, t);
    const float len = (to - from).length();
    // The head is a fifth of the length up to 16 units: a length of 50 gives 10, and from 80
    // upwards it stays at 16.
    const float headLength = std::min(kArrowHeadLength, kArrowHeadRatio * len);
    Vantu::Vector2 d;
    // Skips the division for a near-zero length. The length includes z but d does not, which is
    // harmless because atan2 needs only the ratio of x and y.
    if (!(len < kArrowMinLength))
        d = Vantu::Vector2((to.x - from.x) / len, (to.y - from.y) / len);
    const float a = std::atan2(d.y, d.x);
    // Two strokes end at the tip, 45 degrees to either side of the shaft. For (0, 0) to (100, 0)
    // the head length is 16 and they start near (88.7, 11.3) and (88.7, -11.3).
    for (const float phi : {a - kQuarterPi, a + kQuarterPi})
    {
        const Vantu::Vector3 start(to.x - headLength * std::cos(phi), to.y - headLength * std::sin(phi), to.z);
        drawColoredLine(start, to, c, c, t);
    }
}

// The circle lies in the plane that holds both directions and starts at centre + startDir's unit
// vector x radius. That vector is turned about the cross product of the two, and neighbouring
// points are joined by straight lines.
void Graphics::drawCircle3D(const Vantu::Vector3& centre, const Vantu::Vector3& planeDir,
                            const Vantu::Vector3& startDir, float radius, const r::Color& c, int nbSegments, float t)
{
    const int32_t n = autoSegments(nbSegments, radius, true);
    const Vantu::Vector3 axis = Vantu::Vector3::cross(planeDir, startDir);
    // A zero or parallel direction has no plane: nothing rather than non-finite corners.
    if (n <= 0 || !(startDir.lengthSquared() > 0.0f) || !(axis.lengthSquared() > 0.0f) || !finite(centre))
    {
        // This return comes before the normalizations below, which need vectors of non-zero
        // length.
        traceWarning("drawCircle3D: the directions span no plane; nothing drawn");
        return;
    }
    const Vantu::Vector3 u = startDir.normalized();
    const Vantu::Vector3 k = axis.normalized();
    // In degrees, as the rotation helper expects: 32 segments give steps of 11.25.
    const float stepDegrees = (kDebugTwoPi / float(n)) * kRadToDeg;
    auto point = [&](int32_t i) {
        // Each point is turned from u by its own index, not from the previous point, so rounding
        // errors do not add up and point(n) closes the ring at 360 degrees.
        return centre +
               Vantu::Vector3::rotateAroundLineDegrees(u, Vantu::Vector3::ZERO, k, float(i) * stepDegrees) * radius;
    };
    Vantu::Vector3 p = point(0);
    for (int32_t i = 0; i < n; ++i)
    {
        const Vantu::Vector3 next = point(i + 1);
        drawColoredLine(p, next, c, c, t);
        p = next;
    }
}

// A fan of n triangles around the centre, all at the centre's depth. The corners take c as it is,
// without defaultColor.
void Graphics::drawColoredDisc(const Vantu::Vector3& centre, float radius, const r::Color& c, int nbSegments)
{
    const int32_t n = autoSegments(nbSegments, radius, false);
    if (n <= 0)
        return;
    const float step = kDebugTwoPi / float(n);
    auto point = [&](int32_t i) {
        const float a = float(i) * step;
        return Vantu::Vector3(centre.x + radius * std::cos(a), centre.y + radius * std::sin(a), centre.z);
    };
    Vantu::Vector3 p = point(0);
    for (int32_t i = 0; i < n; ++i)
    {
        const Vantu::Vector3 next = point(i + 1);
        GeomTri tri;
        tri.setP0(p, c);
        tri.setP1(next, c);
        tri.setP2(centre, c);
        triangles.push_back(tri);
        p = next;
    }
}

void Graphics::drawSteppedLine(const Vantu::Vector3& from, const Vantu::Vector3& to,
                               const std::vector<GeomColorStop>& stops, float t)
{
    const size_t n = stops.size();
    if (n == 0)
    {
        drawColoredLine(from, to, r::Color::White, r::Color::White, t);
        return;
    }
    if (n == 1)
    {
        drawColoredLine(from, to, stops[0].color, stops[0].color, t);
        return;
    }
    auto piece = [&](float a, float b, const r::Color& c) {
        drawColoredLine(lerp(from, to, a), lerp(from, to, b), c, c, t);
    };
    if (stops[0].t != 0.0f)
        piece(0.0f, stops[0].t, stops[0].color);
    for (size_t i = 0; i + 1 < n; ++i)
        piece(stops[i].t, stops[i + 1].t, stops[i].color);
    if (stops[n - 1].t != 1.0f)
        piece(stops[n - 1].t, 1.0f, stops[n - 1].color);
}

// The corners go plus, minus, plus, minus because drawQuad(GeomQuad) reads them in strip order;
// ring order here would fold the quad over itself.
void Graphics::drawEdgePiece(const Vantu::Vector3& plusFrom, const Vantu::Vector3& plusTo,
                             const Vantu::Vector3& minusFrom, const Vantu::Vector3& minusTo, float a, float b,
                             const r::Color& plusA, const r::Color& minusA, const r::Color& plusB,
                             const r::Color& minusB)
{
    GeomQuad q;
    q.setP(0, lerp(plusFrom, plusTo, a), plusA);
    q.setP(1, lerp(minusFrom, minusTo, a), minusA);
    q.setP(2, lerp(plusFrom, plusTo, b), plusB);
    q.setP(3, lerp(minusFrom, minusTo, b), minusB);
    drawQuad(q);
}

// From three stops on, each interval between stops is its own quad. Stops at 0.2, 0.5 and 1 give
// pieces 0 to 0.2 (in the first colour), 0.2 to 0.5 and 0.5 to 1, with no tail.
void Graphics::drawGradientLine(const Vantu::Vector3& from, const Vantu::Vector3& to,
                                const std::vector<GeomColorStop>& stops, float t)
{
    const size_t n = stops.size();
    if (n == 0)
    {
        drawColoredLine(from, to, r::Color::White, r::Color::White, t);
        return;
    }
    // With one or two stops their t is not read: the blend runs over the whole line, from the
    // first colour to the last.
    if (n == 1 || n == 2)
    {
        drawColoredLine(from, to, stops[0].color, stops[n - 1].color, t);
        return;
    }
    Vantu::Vector2 nm, np;
    // The edge offsets are computed once for the whole line, so neighbouring pieces share exactly
    // the same corners and leave no gap.
    thickLineNormals(to.x - from.x, to.y - from.y, t, nm, np);
    // Both edges run from the start's depth to the end's.
    const Vantu::Vector3 plusFrom(from.x + np.x, from.y + np.y, from.z), plusTo(to.x + np.x, to.y + np.y, to.z);
    const Vantu::Vector3 minusFrom(from.x + nm.x, from.y + nm.y, from.z), minusTo(to.x + nm.x, to.y + nm.y, to.z);
    // Every stop takes the node's colour, so the inner stops match the ends.
    auto colorAt = [&](float s, bool isStart) {
        // The line's own ends may have no stop: with a first stop at 0.2, looking up 0 would find
        // nothing and give white. They take the first and last colours directly.
        if (isStart ? s == 0.0f : s == 1.0f)
            return mulColor(isStart ? stops[0].color : stops[n - 1].color, defaultColor);
        const std::optional<GeomColorStop> found = findColorStop(stops, s);
        return mulColor(found ? found->color : r::Color::White, defaultColor);
    };
    auto piece = [&](float a, float b) {
        const r::Color ca = colorAt(a, true), cb = colorAt(b, false);
        drawEdgePiece(plusFrom, plusTo, minusFrom, minusTo, a, b, ca, ca, cb, cb);
    };
    if (stops[0].t != 0.0f)
        piece(0.0f, stops[0].t);
    for (size_t i = 0; i + 1 < n; ++i)
        piece(stops[i].t, stops[i + 1].t);
    if (stops[n - 1].t != 1.0f)
        piece(stops[n - 1].t, 1.0f);
}

void Graphics::drawDualGradientLine(const Vantu::Vector3& from, const Vantu::Vector3& to,
                                    const std::vector<GeomDualColorStop>& stops, float t)
{
    const size_t n = stops.size();
    if (n == 0)
    {
        drawColoredLine(from, to, r::Color::White, r::Color::White, t);
        return;
    }
    if (n == 1)
    {
        drawColoredLine(from, to, stops[0].colorPlus, stops[0].colorPlus, t);
        return;
    }
    Vantu::Vector2 nm, np;
    thickLineNormals(to.x - from.x, to.y - from.y, t, nm, np);
    const Vantu::Vector3 plusFrom(from.x + np.x, from.y + np.y, from.z), plusTo(to.x + np.x, to.y + np.y, to.z);
    const Vantu::Vector3 minusFrom(from.x + nm.x, from.y + nm.y, from.z), minusTo(to.x + nm.x, to.y + nm.y, to.z);
    auto piece = [&](float a, float b) {
        // A lookup that fails at the line's start or end falls back to the first or last stop,
        // which keeps the lead and tail pieces in that stop's colours.
        const GeomDualColorStop sa = findDualColorStop(stops, a).value_or(stops[0]);
        const GeomDualColorStop sb = findDualColorStop(stops, b).value_or(stops[n - 1]);
        drawEdgePiece(plusFrom, plusTo, minusFrom, minusTo, a, b, sa.colorPlus, sa.colorMinus, sb.colorPlus,
                      sb.colorMinus);
    };
    if (stops[0].t != 0.0f)
        piece(0.0f, stops[0].t);
    for (size_t i = 0; i + 1 < n; ++i)
        piece(stops[i].t, stops[i + 1].t);
    const float last = stops[n - 1].t;
    // A last stop at 0.9995 counts as the end and gets no tail; one at 0.99 gets a piece from 0.99
    // to 1.
    if (!closeTo(last, 1.0f, kDualTailTolerance))
        piece(last, 1.0f);
}

void Graphics::drawGradientRect(Vantu::Vector2 a, Vantu::Vector2 b, const r::Color& leftColor,
                                const r::Color& rightColor)
{
    // Refilled at every call: no allocation after the first.
    static std::vector<GeomColorStop> list;
    list.clear();
    list.push_back({0.0f, leftColor});
    list.push_back({1.0f, rightColor});
    const float h = std::fabs(b.y - a.y);
    // Both ends at the middle height, whichever corner is the upper one.
    const float middle = (a.y + b.y) * 0.5f;
    // The rectangle is a horizontal line as thick as it is high: corners (0, 0) and (100, 40) give
    // a line at y = 20 with thickness 40. leftColor belongs to a, even when a is the right-hand
    // corner.
    drawGradientLine(Vantu::Vector3(a.x, middle, 0.0f), Vantu::Vector3(b.x, middle, 0.0f), list, h);
}

void Graphics::drawGradientUnitSquare(const std::vector<GeomColorStop>& stops)
{
    // A vertical line of thickness 1 at x = 0.5 fills the square from (0, 0) to (1, 1); the stops
    // run along y.
    drawGradientLine(Vantu::Vector3(0.5f, 0.0f, 0.0f), Vantu::Vector3(0.5f, 1.0f, 0.0f), stops, 1.0f);
}

// The band extends from the segment p0 to p1 to one side, by twice the width along angle
// (radians): width 5 at angle 0 shifts it by (10, 0). The corners are in ring order, as the
// four-point drawQuad needs.
void Graphics::drawBand(const Vantu::Vector2& p0, const Vantu::Vector2& p1, float width, float angle)
{
    const Vantu::Vector2 off = Vantu::Vector2(std::cos(angle), std::sin(angle)) * (width * 2.0f);
    drawQuad(p0, p1, p1 + off, p0 + off);
}

// ---- World gizmo ------------------------------------------------------------------------------

namespace im {

// Returned by reference so that a caller can install its function by assignment; the static inside
// exists from the first call on.
GizmoProjection& gizmoProjection()
{
    static GizmoProjection hook;
    return hook;
}

GizmoRoots& gizmoRoots()
{
    static GizmoRoots roots;
    return roots;
}

namespace {

// The hierarchy explorer's scenes, read afresh at each call; null without the explorer.
const std::vector<Node*>* explorerRoots()
{
    if (!HierarchyExplorer::instance())
        return nullptr;
    // The caller gets a pointer to this one list, which the next call overwrites, so it must be
    // used at once and not kept.
    static std::vector<Node*> roots;
    roots.clear();
    for (Scene* scene : HierarchyExplorer::scenes())
        roots.push_back(scene);
    return &roots;
}

} // namespace

Graphics* drawWorldGizmo(const Vantu::Vector3& position)
{
    // An installed hook replaces the explorer completely: if it returns null, no gizmo is drawn
    // and the explorer is not asked.
    const std::vector<Node*>* roots = gizmoRoots() ? gizmoRoots()() : explorerRoots();
    if (!roots)
        return nullptr;
    Scene* world = nullptr;
    for (Node* n : *roots)
    {
        // The first tagged node ends the search even when it is not a scene; the cast then gives
        // null and nothing is drawn.
        if (n && n->hasTag("world"))
        {
            // Only a scene has the camera scale the axes are sized by.
            world = dynamic_cast<Scene*>(n);
            break;
        }
    }
    // A copy: the projection may replace itself, or end the world scene.
    const GizmoProjection project = gizmoProjection();
    if (!world || !project)
        return nullptr;
    const float s = world->getCameraScale().x;
    // s divides the axis lengths and the thickness below, so zero, NaN and infinity are turned
    // away here.
    if (!(s != 0.0f) || !std::isfinite(s))
        return nullptr;

    const rd::AudioMan* audio = rd::AudioMan::getInstance();
    const Vantu::Vector3 up = audio->listenerUp;
    const Vantu::Vector3 fwd = audio->listenerFwd;
    // Must be set up before the first projection call, since that call may end the scene; world is
    // not touched again until the guard has been asked.
    const Node::LifeGuard guard(*world);
    const Vantu::Vector3 o = project(position);
    // Dividing by the camera scale offsets the zoom: at scale 2 the thickness becomes 2 instead of
    // 4. The up axis is asked for at twice the length of forward.
    const Vantu::Vector3 a = project(position + up * 2.0f / s);
    const Vantu::Vector3 b = project(position + fwd / s);
    const Vantu::Vector3 c = project(position + Vantu::Vector3::cross(fwd, up) / s);
    if (guard.ended())
        return nullptr;
    Graphics* g = rd::Pools::graphics.alloc();
    g->nodeFlags |= NF_Utility | NF_EditorProtected;
    g->blendmode = Vantu::TT_OPAQUE;
    const float t = kGizmoThickness / s;
    g->drawColoredLine(o, a, kGizmoBlue, kGizmoBlue.lighten(kGizmoBrighten), t);
    g->drawColoredLine(o, b, r::Color::Red, r::Color::Red.lighten(kGizmoBrighten), t);
    g->drawColoredLine(o, c, r::Color::Green, r::Color::Green.lighten(kGizmoBrighten), t);
    world->addChild(g);
    // Drawn in this frame's paint, back in its pool at the next frame start.
    // As a node: destroyed (back to its pool), not deleted.
    rd::Garbage::trash(static_cast<Node*>(g));
    // The pointer is good for this frame only; after the next frame start the pool may hand the
    // same node to someone else.
    return g;
}

} // namespace im
} // namespace r2
