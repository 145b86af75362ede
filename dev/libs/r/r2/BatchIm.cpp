// The batch inspector: counts, the draw-call records, and one row per element with its
// visibility, explorer link and priority buttons.

#include "r2/Batch.h"
#include "r2/Im.h"
#include "rd/ABatchElem.h"
#include "rd/TileLib.h"

#include <imgui.h>

#include <string>

namespace r2 {
namespace {

const ImVec2 kTightSpacing(1.0f, 4.0f);
constexpr float kRowLift = 2.0f;

// Builds one line, such as "prio:2.500000 group:fx lib:main", leaving out the group when it is
// empty and the library when there is none.
void elemTooltip(const BatchElem& e)
{
    char prio[64];
    std::snprintf(prio, sizeof(prio), "prio:%f", e.priority);
    std::string text = prio;
    if (const auto* animated = dynamic_cast<const rd::ABatchElem*>(&e))
    {
        if (animated->group.length() != 0)
            text += std::string(" group:") + animated->group.c_str();
        if (animated->lib)
            text += " lib:" + animated->lib->name;
    }
    ImGui::SetTooltip("%s", text.c_str());
}

void elemRow(BatchElem* e)
{
    // The rows share the same button labels, so the element's address keeps their ImGui ids apart.
    ImGui::PushID(e);
    // Grouping turns the text and buttons into one item, so the hover test after EndGroup covers
    // the whole row.
    ImGui::BeginGroup();
    ImGui::BulletText("x:%6.2f  y:%6.2f z:%6.2f", double(e->x), double(e->y), double(e->z));
    ImGui::SameLine();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - kRowLift);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, kTightSpacing);
    if (ImGui::Button(e->visible ? "\uE8F4" : "\uE8F5"))
        e->visible = !e->visible;
    ImGui::SameLine();
    // The explorer hook may be null; the button is still drawn then, but does nothing.
    if (ImGui::Button("\uE43F") && im::openBatchElemExplorer)
        im::openBatchElemExplorer(e);
    ImGui::SameLine();
    // Steps of 1 go through setPriority, which may relink the element at once, while the caller is
    // still walking the list.
    if (ImGui::Button("\uE5C7"))
        e->setPriority(e->priority + 1.0);
    ImGui::SameLine();
    if (ImGui::Button("\uE5C5"))
        e->setPriority(e->priority - 1.0);
    ImGui::PopStyleVar();
    ImGui::EndGroup();
    if (ImGui::IsItemHovered())
    {
        im::HighlightBatchElem(e);
        elemTooltip(*e);
    }
    ImGui::PopID();
}

} // namespace

void Batch::im()
{
    Sprite::im();
    ImGui::PushID(this);
    if (!ImGui::CollapsingHeader("\uE3B6 Batch"))
    {
        ImGui::PopID();
        return;
    }
    ImGui::Indent();
    ImGui::Text("Number of elements: %d", nbElems);
    ImGui::Text("Number of submit: %d", nbSubmits);
    ImGui::Indent();
    // Bounded by both the count in use and the vector's real size, so neither one running ahead
    // reads past the end.
    for (int32_t i = 0; i < nbGroups && size_t(i) < groups.size(); ++i)
    {
        const Submit& group = groups[size_t(i)];
        ImGui::Text("Submit %u fbuf size : %zu", group.count, group.vertices.size());
    }
    ImGui::Unindent();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, kTightSpacing);
    if (ImGui::Button("\uE145"))
        alloc(nullptr, 0.0);
    ImGui::SameLine();
    // The click is remembered so that the style is popped first; destroying before the list is
    // walked means no row is built for an element that has just gone.
    const bool destroyEvery = ImGui::Button("\uE16C");
    ImGui::PopStyleVar();
    if (destroyEvery)
        destroyAll();
    if (ImGui::TreeNode("BatchElem list"))
    {
        // A priority change moves the element: the row after it is taken first.
        for (BatchElem* e = first; e;)
        {
            BatchElem* following = e->next;
            elemRow(e);
            e = following;
        }
        ImGui::TreePop();
    }
    ImGui::Unindent();
    ImGui::PopID();
}

} // namespace r2
