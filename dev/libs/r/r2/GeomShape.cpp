/*
 * Moves a list of simple shapes between three forms: numbered keys in a node's vars, rows of ImGui
 * widgets, and triangles in a Graphics. Reading, editing, writing and replaying are separate
 * calls, so an edit reaches the vars or the drawing only when the caller passes the list on. The
 * popup half works on one process-wide object instead: open backs up the node's triangles, preview
 * rebuilds from that backup, and accept or dismiss ends the session. After open, these steps do
 * nothing unless the node is still the one being edited.
 */
#include "r2/GeomShape.h"

#include "r2/Graphics.h"

#include "rd/Vars.h"

#include <imgui.h>

#include <cmath>
#include <cstdio>

namespace r2 {

namespace {

// Indexed by GeomShapeKind, so the order must follow the enum; the assertion below catches only a
// wrong count.
constexpr const char* kKindNames[] = {"None", "Quad", "Circle", "Disc", "Triangle", "Line", "HollowRect", "Arc"};
static_assert(sizeof(kKindNames) / sizeof(kKindNames[0]) == GSK_Count);

// The popup's entries, in the order of its combo.
constexpr GeomShapeKind kPopupKinds[] = {GSK_Quad, GSK_Circle, GSK_Disc, GSK_Triangle};
// Only the count is checked here: a new popup entry must take the same position in Entry,
// kPopupKinds and kPopupNames.
static_assert(sizeof(kPopupKinds) / sizeof(kPopupKinds[0]) == GraphicsShapePopup::EntryCount);
constexpr const char* kPopupNames[] = {"Rectangle", "Circle", "Disc", "Triangle"};
static_assert(sizeof(kPopupNames) / sizeof(kPopupNames[0]) == GraphicsShapePopup::EntryCount);

constexpr float kFieldSpeed = 0.25f;
constexpr float kFieldMin = -100.0f;
constexpr float kFieldMax = 1000.0f;
constexpr float kItemWidth = 210.0f;

// The var names of shape i, formatted once into fixed buffers: index 3 gives "3_type", "3_pos",
// "3_sz" and "3_col". The reader and the writer both build their keys here, so the two cannot
// drift apart.
struct Keys
{
    char type[32], pos[32], sz[32], col[32];
    explicit Keys(int i)
    {
        std::snprintf(type, sizeof(type), "%d_type", i);
        std::snprintf(pos, sizeof(pos), "%d_pos", i);
        std::snprintf(sz, sizeof(sz), "%d_sz", i);
        std::snprintf(col, sizeof(col), "%d_col", i);
    }
};

// A segment count stored as a float: truncated toward zero; not a number reads as automatic.
int segmentsOf(float value)
{
    // Infinity gives 0 as well. Other values are bounded before the cast, because converting a
    // float that does not fit an int is undefined: 12.9 gives 12 and -7 gives -1.
    if (!std::isfinite(value))
        return 0;
    return int(std::fmax(std::fmin(value, float(kMaxGeomSegments)), -1.0f));
}

bool field(const char* label, float* v, float speed = kFieldSpeed, float min = kFieldMin, float max = kFieldMax,
           const char* format = "%0.2f")
{
    return ImGui::DragFloat(label, v, speed, min, max, format);
}

bool field2(const char* label, float* v)
{
    return ImGui::DragFloat2(label, v, kFieldSpeed, kFieldMin, kFieldMax, "%0.2f");
}

} // namespace

const char* GeomShape::kindName(int32_t kind)
{
    // The kind is a plain integer that may come from stored vars, so its range is checked before
    // it indexes the table.
    return kind >= 0 && kind < GSK_Count ? kKindNames[kind] : "Unknown";
}

bool GeomShape::readList(const rd::Vars& vars, List& out)
{
    if (!vars.has("0_type"))
        return false;
    for (int i = 0;; ++i)
    {
        const Keys k(i);
        if (!vars.has(k.type))
            break;
        // Shapes are appended to what out already holds. Only the type key decides whether a shape
        // exists; the other keys have fallbacks, zeros for the vectors and white for the colour.
        GeomShape s;
        s.kind = vars.getInt(k.type, 0);
        s.pos = vars.getVec4(k.pos, Vantu::Vector4());
        s.sz = vars.getVec4(k.sz, Vantu::Vector4());
        s.col = vars.getColor(k.col, r::Color::White);
        out.push_back(s);
    }
    return true;
}

void GeomShape::writeList(rd::Vars& vars, const List& list)
{
    int i = 0;
    for (const GeomShape& s : list)
    {
        const Keys k(i++);
        vars.setInt(k.type, s.kind);
        vars.setVec4(k.pos, s.pos);
        vars.setVec4(k.sz, s.sz);
        vars.setColor(k.col, s.col);
    }
    // A shorter list than before: the old tail would come back at the next read.
    for (;; ++i)
    {
        // Goes on from the list's length and stops at the first missing type key, as the reader
        // does. Going from five shapes to two removes the keys of 2, 3 and 4.
        const Keys k(i);
        if (!vars.has(k.type))
            break;
        vars.remove(k.type);
        vars.remove(k.pos);
        vars.remove(k.sz);
        vars.remove(k.col);
    }
}

// pos and sz change meaning with the kind. A quad at (10, 20) with size (50, 5) has its opposite
// corner at (60, 25), while a triangle keeps its second point in pos.z and pos.w and its third in
// sz.x and sz.y.
void GeomShape::drawInto(Graphics& g) const
{
    g.defaultColor = col;
    switch (kind)
    {
    case GSK_Quad: g.drawRect(pos.x, pos.y, pos.x + sz.x, pos.y + sz.y); break;
    case GSK_Circle: g.drawCircle(pos.x, pos.y, sz.x, sz.y, 0); break;
    case GSK_Disc: g.drawDisc(pos.x, pos.y, sz.x, segmentsOf(sz.y)); break;
    case GSK_Triangle: g.addTriangle(pos.x, pos.y, pos.z, pos.w, sz.x, sz.y); break;
    case GSK_Line: g.drawLine(pos.x, pos.y, pos.z, pos.w, sz.x); break;
    default: break;
    }
}

void GeomShape::applyList(Graphics& g, const List& list, bool clearFirst)
{
    if (clearFirst)
        g.clear();
    for (const GeomShape& s : list)
        s.drawInto(g);
}

bool GeomShape::imKind(int32_t& kind)
{
    bool changed = false;
    if (ImGui::BeginCombo("Kind", kindName(kind)))
    {
        for (int32_t k = 0; k < GSK_Count; ++k)
        {
            // Picking the kind that is already set reports no change, so the caller has no reason
            // to write the list back.
            if (ImGui::Selectable(kKindNames[k], k == kind) && k != kind)
            {
                kind = k;
                changed = true;
            }
        }
        ImGui::EndCombo();
    }
    return changed;
}

bool GeomShape::imList(List& list)
{
    // The kind given to the next added shape. It is static, so it lasts between frames and is
    // shared by whatever lists are edited.
    static int32_t added = GSK_Quad;
    bool changed = false;
    if (ImGui::Button("+##shapelist"))
    {
        GeomShape s;
        s.kind = added;
        s.sz = Vantu::Vector4(50.0f, 5.0f, 0.0f, 0.0f);
        list.push_back(s);
        changed = true;
    }
    ImGui::SameLine();
    ImGui::PushID("added");
    // The result is dropped: choosing what to add next does not change the list.
    imKind(added);
    ImGui::PopID();
    ImGui::Separator();
    ImGui::PushItemWidth(kItemWidth);
    for (size_t i = 0; i < list.size(); ++i)
    {
        GeomShape& s = list[i];
        // The rows reuse the same labels, so the index in the ID stack keeps their widgets apart.
        ImGui::PushID(int(i));
        changed |= imKind(s.kind);
        ImGui::Text("%s", kindName(s.kind));
        // A new kind keeps the old pos and sz and reads them in its own way. The |= below still
        // evaluates its right side once changed is true, so no widget disappears in the frame of
        // an edit.
        switch (s.kind)
        {
        case GSK_Quad:
            changed |= field2("pos", &s.pos.x);
            changed |= field2("size", &s.sz.x);
            break;
        case GSK_Circle:
            changed |= field2("pos", &s.pos.x);
            changed |= field("radius", &s.sz.x);
            changed |= field("thickness", &s.sz.y);
            break;
        case GSK_Disc:
            changed |= field2("pos", &s.pos.x);
            changed |= field("radius", &s.sz.x);
            changed |= field("segments", &s.sz.y, 1.0f, 0.0f, 100.0f, "%1.0f");
            break;
        case GSK_Triangle:
            changed |= field2("p0", &s.pos.x);
            // Edits pos.z and pos.w through one pointer, which relies on the vector's floats lying
            // next to each other.
            changed |= field2("p1", &s.pos.z);
            changed |= field2("p2", &s.sz.x);
            break;
        case GSK_Line:
            changed |= field2("p0", &s.pos.x);
            changed |= field2("p1", &s.pos.z);
            changed |= field("thickness", &s.sz.x);
            break;
        default: break;
        }
        ImGui::Separator();
        ImGui::PopID();
    }
    ImGui::PopItemWidth();
    return changed;
}

// ---- The add-shape popup ----------------------------------------------------------------------

GraphicsShapePopup& GraphicsShapePopup::get()
{
    static GraphicsShapePopup popup;
    return popup;
}

GeomShapeKind GraphicsShapePopup::shapeKind(int32_t entry)
{
    return entry >= 0 && entry < EntryCount ? kPopupKinds[entry] : GSK_None;
}

void GraphicsShapePopup::open(Graphics& g)
{
    // Taken before any preview, so the backup holds the node's triangles without the popup's
    // shape.
    g.backupTriangles();
    entry = Rectangle;
    pos = Vantu::Vector2();
    second = Vantu::Vector2();
    size = Vantu::Vector2(50.0f, 5.0f);
    color = r::Color::White;
    owner = g.uid;
    colorBefore = g.defaultColor;
}

bool GraphicsShapePopup::edits(const Graphics& g) const
{
    return owner == g.uid && g.hasBackup();
}

void GraphicsShapePopup::drawShape(Graphics& g) const
{
    g.defaultColor = color;
    switch (shapeKind(entry))
    {
    case GSK_Quad: g.drawRect(pos, size); break;
    case GSK_Circle: g.drawCircle(pos.x, pos.y, size.x, size.y, 0); break;
    case GSK_Disc: g.drawDisc(pos.x, pos.y, size.x, segmentsOf(size.y)); break;
    case GSK_Triangle: g.addTriangle(pos.x, pos.y, second.x, second.y, size.x, size.y); break;
    default: break;
    }
}

void GraphicsShapePopup::preview(Graphics& g)
{
    if (!edits(g))
        return;
    // The backup is kept, so the next frame starts from the same triangles; otherwise the
    // previewed shapes would pile up.
    g.restoreTriangles(false);
    drawShape(g);
    // A preview leaves no lasting colour.
    g.defaultColor = colorBefore;
}

void GraphicsShapePopup::accept(Graphics& g)
{
    if (!edits(g))
        return;
    // Drops the shape left by the last preview before the final one is added. The default colour
    // then stays at the popup's colour.
    g.restoreTriangles(true);
    drawShape(g);
    owner = 0;
}

void GraphicsShapePopup::dismiss(Graphics& g)
{
    if (!edits(g))
        return;
    g.restoreTriangles(true);
    g.defaultColor = colorBefore;
    owner = 0;
}

const char* const* GraphicsShapePopup::entryNames()
{
    return kPopupNames;
}

} // namespace r2
