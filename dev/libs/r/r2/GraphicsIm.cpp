// The inspector of r2::Graphics: its colour, its triangles, its shape list and the add-shape
// popup.

#include "r2/GeomShape.h"
#include "r2/Graphics.h"

#include "engine_cpp/1-texts/Str.h"
#include "rs/Trace.h"

#include <imgui.h>

namespace r2 {

namespace {

// Draws the node's inspector with ImGui and writes edits straight into the node. The triangle
// fields change the list in place, while the shape list is rebuilt from the node's vars at each
// call and replaces the triangles when it is applied. The add-shape popup keeps its state in the
// shared GraphicsShapePopup object, which im() binds to this node on opening and imPopup checks
// before each use.
constexpr float kColorWidth = 276.0f;
constexpr float kCornerWidth = 252.0f;
constexpr float kCornerColorWidth = 273.0f;
constexpr float kShapeFieldSpeed = 0.25f;
constexpr float kShapeFieldMin = -100.0f;
constexpr float kShapeFieldMax = 1000.0f;

// ImGui writes two floats starting at v.x, so y must directly follow x in memory. Dragging moves
// 0.25 per pixel: 40 pixels change the value by 10.
bool popupField2(const char* label, Vantu::Vector2& v)
{
    return ImGui::DragFloat2(label, &v.x, kShapeFieldSpeed, kShapeFieldMin, kShapeFieldMax, "%0.2f");
}

bool popupField(const char* label, float& v)
{
    return ImGui::DragFloat(label, &v, kShapeFieldSpeed, kShapeFieldMin, kShapeFieldMax, "%0.2f");
}

void imTriangles(GeomTriList& triangles)
{
    static const char* const kCorners[] = {"p0", "p1", "p2"};
    static const char* const kColors[] = {"p0 color", "p1 color", "p2 color"};
    for (size_t i = 0; i < triangles.size(); ++i)
    {
        GeomTri& t = triangles[i];
        // The labels repeat for every triangle; without the index in the ID, ImGui would take the
        // fields of different triangles for the same widget.
        ImGui::PushID(int(i));
        ImGui::Text("%d.", int(i));
        ImGui::PushItemWidth(kCornerWidth);
        // Equal minimum and maximum (0 and 0) mean no limits to ImGui. Four floats are edited from
        // x on.
        for (int c = 0; c < 3; ++c)
            ImGui::DragFloat4(kCorners[c], &t.corner(c).x, 1.0f, 0.0f, 0.0f, "%.3f");
        ImGui::PopItemWidth();
        ImGui::PushItemWidth(kCornerColorWidth);
        for (int c = 0; c < 3; ++c)
            ImGui::ColorEdit4(kColors[c], &t.color(c).r);
        ImGui::PopItemWidth();
        ImGui::PopID();
    }
    ImGui::Text("Nb Triangles : %lu", static_cast<unsigned long>(triangles.size()));
}

void imShapeList(Graphics& g)
{
    GeomShape::List list;
    GeomShape::readList(g.vars, list);
    const bool edited = GeomShape::imList(list);
    // The button stands first so that it is drawn in every frame; after edited, the short circuit
    // would skip it whenever a field changes.
    if (ImGui::Button("apply") || edited)
    {
        GeomShape::applyList(g, list, true);
        // The list lives only for this call, so an edit that is not written back to vars is gone
        // at the next frame.
        GeomShape::writeList(g.vars, list);
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Replaces every triangle of the node with those of the list");
    g.vars.im(true);
}

void imPopup(Graphics& g)
{
    GraphicsShapePopup& popup = GraphicsShapePopup::get();
    if (!ImGui::BeginPopup("gfxPopup"))
        return;
    // The node was reset (or another popup took over) while this one was open.
    if (!popup.edits(g))
    {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    ImGui::Text("Add to Graphics");
    ImGui::Combo("Shape", &popup.entry, GraphicsShapePopup::entryNames(), GraphicsShapePopup::EntryCount);
    ImGui::ColorPicker4("Color", &popup.color.r);
    // The kinds share the same fields: size is the extent of a quad, radius and thickness of a
    // circle, radius and segment count of a disc, and the third corner of a triangle.
    switch (GraphicsShapePopup::shapeKind(popup.entry))
    {
    case GSK_Quad:
        popupField2("pos", popup.pos);
        popupField2("size", popup.size);
        break;
    case GSK_Circle:
        popupField2("pos", popup.pos);
        popupField("radius", popup.size.x);
        popupField("thickness", popup.size.y);
        break;
    case GSK_Disc:
        popupField2("pos", popup.pos);
        popupField("radius", popup.size.x);
        ImGui::DragFloat("segments", &popup.size.y, 1.0f, 0.0f, 100.0f, "%1.0f");
        break;
    case GSK_Triangle:
        popupField2("p0", popup.pos);
        popupField2("p1", popup.second);
        popupField2("p2", popup.size);
        break;
    default: break;
    }
    // Each frame takes exactly one path: accept, dismiss, or preview while neither button is
    // pressed.
    if (ImGui::Button("OK"))
    {
        popup.accept(g);
        ImGui::CloseCurrentPopup();
    }
    else
    {
        ImGui::SameLine();
        if (ImGui::Button("Dismiss"))
        {
            popup.dismiss(g);
            ImGui::CloseCurrentPopup();
        }
        else
            popup.preview(g);
    }
    ImGui::EndPopup();
}

void traceTriangles(const GeomTriList& triangles)
{
    trace("triangles");
    for (size_t i = 0; i < triangles.size(); ++i)
    {
        // Each triangle by its centre.
        const GeomTri& t = triangles[i];
        trace(formatStr256("%d %.2f\t%.2f\t%.2f", int(i), (t.p0.x + t.p1.x + t.p2.x) / 3.0f,
                           (t.p0.y + t.p1.y + t.p2.y) / 3.0f, (t.p0.z + t.p1.z + t.p2.z) / 3.0f)
                  .c_str());
    }
}

} // namespace

void Graphics::im()
{
    // The node's address keeps the widget and popup IDs of several inspected nodes apart.
    ImGui::PushID(this);
    if (ImGui::CollapsingHeader("\uE6DF Graphics"))
    {
        ImGui::Indent();
        ImGui::SetNextItemWidth(kColorWidth);
        ImGui::ColorEdit4("geomColor", &defaultColor.r);
        if (ImGui::TreeNode("Vertices"))
        {
            imTriangles(triangles);
            ImGui::TreePop();
        }
        if (ImGui::TreeNode("[WIP] Shape List"))
        {
            imShapeList(*this);
            ImGui::TreePop();
        }
        if (ImGui::Button("\uE146 Add Shape"))
        {
            GraphicsShapePopup::get().open(*this);
            // ImGui finds a popup by its ID stack, so this call and the BeginPopup in imPopup must
            // stay at the same level; moving one into a TreeNode would keep the popup from
            // showing.
            ImGui::OpenPopup("gfxPopup");
        }
        if (ImGui::Button("[Debug]"))
            traceTriangles(triangles);
        ImGui::SameLine();
        if (ImGui::Button("\uE14C Clear"))
            clear();
        imPopup(*this);
        ImGui::Unindent();
    }
    ImGui::PopID();
    // Runs after PopID and outside the header, so the sprite's section appears even when this one
    // is collapsed.
    Sprite::im();
}

} // namespace r2
