// The batch-element inspector, drawn by the batch-element explorer.

#include "r2/BatchElem.h"

#include "engine_cpp/1-math/geo_vectors.h"
#include "extern/imgui/4-menus/imgui_user.h"
#include "r2/Im.h"
#include "r2/Node.h"
#include "r2/Tile.h"
#include "rd/ABatchElem.h"

#include <imgui.h>

#include <cstdint>

namespace r2 {

namespace {

// U+E002 deleted mark, U+E1BC header, U+E30F actions, U+E3F4 tile.
constexpr const char* kDeletedText = "\xEE\x80\x82 This element is deleted";
constexpr const char* kHeader = "\xEE\x86\xBC Batch Element";
constexpr const char* kActions = "\xEE\x8C\x8F Actions";
constexpr const char* kTileNode = "\xEE\x8F\xB4 Tile";
const ImVec4 kDeletedColor(1.0f, 0.0f, 0.0f, 1.0f);
constexpr float kItemWidth = 60.0f;
constexpr float kNameWidth = 150.0f;
constexpr float kPosWidth = 188.0f;
constexpr float kPairWidth = 124.0f;
constexpr float kTagsWidth = 120.0f;
// One full turn in radians, so the slider covers a turn either way.
constexpr float kRotationRange = 6.2831855f;
constexpr double kPriorityRange = 1000.0;
// The engine-helper mark of elements the tools make.
constexpr uint32_t kElemEngineHelper = 0x100000;

struct ElemFlagRow
{
    const char* label;
    uint32_t bit;
};
// Each row is a checkbox over one bit of beFlags. OrigFromPool is live here: destroy reads it to
// choose between returning the element to its pool and deleting it.
const ElemFlagRow kElemFlags[] = {
    {"Utility", NF_Utility},
    {"OrigFromPool", NF_OrigFromPool},
    {"EditorFrozen", NF_EditorFrozen},
    {"EditorProtected", NF_EditorProtected},
    {"EngineHelper", kElemEngineHelper},
};

// Indexed by the blend value itself, so the order is fixed: 2 must stay "Alpha" and 3 "Add", the
// values blendAlpha and blendAdd write.
constexpr const char* kBlendNames[] = {"Opaque", "Clip Alpha", "Alpha",          "Add",
                                       "Screen", "Multiply",   "Alpha Multiply", "Erase"};
constexpr int32_t kBlendCount = 8;
static_assert(sizeof(kBlendNames) / sizeof(kBlendNames[0]) == kBlendCount);
constexpr const char* kInheritName = "Inherit";

// Values outside 0 to 7 are shown as Inherit, which also keeps the array lookup in range. Opening
// the list changes nothing; blend is written only when a row is picked.
void blendCombo(int32_t& blend)
{
    const bool inherit = blend == kBlendInherit || blend < 0 || blend >= kBlendCount;
    if (!ImGui::BeginCombo("blendmode", inherit ? kInheritName : kBlendNames[blend]))
        return;
    if (ImGui::Selectable(kInheritName, inherit))
        blend = kBlendInherit;
    if (inherit)
        ImGui::SetItemDefaultFocus();
    ImGui::Separator();
    for (int32_t i = 0; i < kBlendCount; ++i)
    {
        // Compared with the choice found on entry as well, so picking Inherit this frame cannot
        // mark a named mode as current.
        const bool current = !inherit && blend == i;
        if (ImGui::Selectable(kBlendNames[i], current))
            blend = i;
        if (current)
            ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
}

} // namespace

void BatchElem::im()
{
    if (destroyed)
        ImGui::TextColored(kDeletedColor, "%s", kDeletedText);
    // Returns before any width or indent is pushed, so there is nothing to undo on this path.
    if (!ImGui::CollapsingHeader(kHeader, ImGuiTreeNodeFlags_DefaultOpen))
        return;
    ImGui::PushItemWidth(kItemWidth);
    ImGui::Indent();

    ImGui::SetNextItemWidth(kNameWidth);
    im::InputText("name", &name);
    ImGui::Checkbox("visible", &visible);

    ImGui::SetNextItemWidth(kPosWidth);
    float pos[3] = {x, y, z};
    // Equal limits of 0 and 0 mean an unbounded drag in ImGui. The fields are written back only on
    // an edit, through a local array because x, y and z are separate members.
    if (ImGui::DragFloat3("pos", pos, 1.0f, 0.0f, 0.0f, "%.3f"))
    {
        x = pos[0];
        y = pos[1];
        z = pos[2];
    }
    ImGui::SameLine();
    ImGui::Checkbox("useSimpleZ", &useSimpleZ);
    // The two offsets are offered only when emitQuad would use them.
    if (!useSimpleZ)
    {
        ImGui::SetNextItemWidth(kPairWidth);
        float zs[2] = {zTopOffset, zBottomOffset};
        if (ImGui::DragFloat2("zTop / zBotton", zs, 0.1f, 0.0f, 0.0f, "%.3f"))
        {
            zTopOffset = zs[0];
            zBottomOffset = zs[1];
        }
    }
    ImGui::DragFloat("rotation", &rot, 0.05f, -kRotationRange, kRotationRange, "%.3f");

    ImGui::PushItemWidth(kPairWidth);
    if (tile)
        ImGuiUser::ValueVector2("size", Vantu::Vector2(float(getWidth()), float(getHeight())), false, "%.2f");
    float scale[2] = {scaleX, scaleY};
    if (ImGui::DragFloat2("scale", scale, 1.0f, 0.0f, 0.0f, "%.3f"))
    {
        scaleX = scale[0];
        scaleY = scale[1];
    }
    ImGui::PopItemWidth();

    if (ImGui::TreeNode("Flags"))
    {
        for (const ElemFlagRow& row : kElemFlags)
        {
            // The checkbox needs a bool of its own, so the bit is copied out and then set or
            // cleared without touching the others.
            bool on = (beFlags & row.bit) != 0;
            if (ImGui::Checkbox(row.label, &on))
                beFlags = on ? (beFlags | row.bit) : (beFlags & ~row.bit);
        }
        ImGui::TreePop();
    }

    ImGui::PushItemWidth(kTagsWidth);
    ImGui::LabelText("tags", "%s", vars.getTags().c_str());
    vars.im();
    ImGui::PopItemWidth();
    ImGui::Separator();

    // The widget edits a copy, and the change goes through setPriority so that a linked element
    // also moves within its batch's list.
    double p = priority;
    const double pMin = -kPriorityRange;
    const double pMax = kPriorityRange;
    if (ImGui::DragScalar("priority", ImGuiDataType_Double, &p, 0.1f, &pMin, &pMax, "%0.3f"))
        setPriority(p);

    ImGui::PushItemWidth(kPairWidth);
    float col[4] = {color.r, color.g, color.b, color.a};
    if (ImGui::ColorEdit4("color", col))
        color = r::Color(col[0], col[1], col[2], col[3]);
    // The drag goes past 1 on purpose of range: emitQuad multiplies this with the colour's own
    // alpha, so 2.0 over a colour alpha of 0.4 gives 0.8.
    ImGui::DragFloat("alpha", &alpha, 0.05f, 0.0f, 2.2f, "%.3f");
    ImGui::PopItemWidth();

    ImGui::SetNextItemWidth(kNameWidth);
    blendCombo(blend);

    if (ImGui::TreeNode(kActions))
    {
        // The button comes first in the test, so it is drawn even without a tile. The flip changes
        // the tile itself, so anything else sharing a borrowed tile shows it too.
        if (ImGui::Button("Flip X") && tile)
            tile->flipX();
        ImGui::SameLine();
        if (ImGui::Button("Flip Y") && tile)
            tile->flipY();
        ImGui::TreePop();
    }
    if (ImGui::TreeNode(kTileNode))
    {
        if (tile)
            im::TileInfo(tile, true, true);
        if (ImGui::Button("Change Tile"))
        {
            // The picker works on an existing tile, so an element without one first gets an owned
            // tile with no texture, which isDrawn rejects until one is set.
            if (!tile)
                setTile(Tile::fromTextureRect(nullptr, 0, 0, -1, -1), true);
            im::pickTileRef(tile);
        }
        ImGui::TreePop();
    }
    // The cast is tested before TreeNode, so the section appears only for animated elements, and
    // TreePop runs only when the node was opened.
    if (auto* animated = dynamic_cast<rd::ABatchElem*>(this); animated && ImGui::TreeNode("Animated"))
    {
        animated->player.im();
        ImGui::TreePop();
    }

    // Undoes the indent and item width pushed after the header; an early return added in between
    // would leave ImGui's stacks unbalanced.
    ImGui::Unindent();
    ImGui::PopItemWidth();
}

} // namespace r2
