// The developer-tool panels of the tile library, its groups and frame records, and of the tile
// reference. Main thread, between the frame's Dear ImGui calls.

#include "rd/TileLib.h"
#include "rd/TileRef.h"

#include "r2/Im.h"
#include "r2/Tile.h"
#include "r2/TileWatch.h"
#include "rd/Promise.h"

#include <imgui.h>

#include <any>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace rd {

namespace {

// In ImGui drag fields the speed is the value change per pixel of mouse travel: dragging 50 pixels
// moves a centre by 50 and a rate by 5.
constexpr float kTileLibCenterSpeed = 1.0f;
constexpr float kTileLibRateSpeed = 0.1f;
constexpr double kTileLibRateMin = 0.0;
constexpr double kTileLibRateMax = 1000.0;
// The frame labels carry the group's address to stay unique across groups.
constexpr uintptr_t kTileGroupLabelAddressMask = 0xFFFFFFFFu;

const char* tileFrameFlagText(bool value)
{
    return value ? "true" : "false";
}

} // namespace

void TileFrame::im()
{
    ImGui::Text("hasPivot: %s", tileFrameFlagText(hasPivot));
    ImGui::Text("x: %d", x);
    ImGui::Text("y: %d", y);
    ImGui::Text("wid: %d", wid);
    ImGui::Text("hei: %d", hei);
    ImGui::Text("texSlot: %d", texSlot);
    ImGui::Text("pX: %f", pX);
    ImGui::Text("pY: %f", pY);
}

void TileGroup::im()
{
    // Groups share labels such as "frames", so the pushed address keeps their open states apart.
    // The matching PopID must be reached on every path.
    ImGui::PushID(this);
    r2::im::Value("id", name);
    ImGui::Text("maxWid: %d", maxWid);
    ImGui::Text("maxHei: %d", maxHei);
    if (ImGui::TreeNode("frames"))
    {
        const unsigned address = unsigned(reinterpret_cast<uintptr_t>(this) & kTileGroupLabelAddressMask);
        for (size_t i = 0; i < frames.size(); ++i)
        {
            char label[32];
            // ImGui shows only the text before "##" but hashes the whole label: "3##1a2b3c40"
            // displays as 3. The longest result, 11 + 2 + 8 characters and the terminator, fits in
            // the buffer.
            std::snprintf(label, sizeof(label), "%d##%x", int(i), address);
            if (ImGui::TreeNode(label))
            {
                frames[i].im();
                ImGui::TreePop();
            }
        }
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("anim frames"))
    {
        for (size_t i = 0; i < animFrames.size(); ++i)
        {
            const int frame = animFrames[i];
            // Entries are told apart by position, since an order may repeat a frame: in 0, 1, 1
            // the last two entries show the same frame yet open separately.
            ImGui::PushID(int(i));
            ImGui::Text("idx: %d", int(i));
            ImGui::SameLine();
            ImGui::Text("fr: %d", frame);
            // The node is offered even for a number outside the frame list; it then opens empty.
            if (ImGui::TreeNode("frame"))
            {
                // An order may name a frame number that was never added.
                if (frame >= 0 && size_t(frame) < frames.size())
                    frames[size_t(frame)].im();
                ImGui::TreePop();
            }
            ImGui::PopID();
        }
        ImGui::TreePop();
    }
    // Draws the owner's own panel inside the group's. A closed node draws nothing below it, so
    // panels that lead back to each other nest only as deep as the user opens them.
    if (owner && ImGui::TreeNode(owner, "%s", owner->name.c_str()))
    {
        owner->im();
        ImGui::TreePop();
    }
    ImGui::PopID();
}

void TileLib::im()
{
    ImGui::PushID(this);
    ImGui::Checkbox("RETAIN_TEXTURE_DATA", &retainTextureDataSwitch);
    ImGui::Checkbox("hasChanged", &hasChanged);
    // Equal minimum and maximum mean no limits to ImGui, so centres may be negative.
    ImGui::DragFloat("defaultCenterX", &defaultCenterX, kTileLibCenterSpeed, 0.0f, 0.0f, "%.3f");
    ImGui::DragFloat("defaultCenterY", &defaultCenterY, kTileLibCenterSpeed, 0.0f, 0.0f, "%.3f");
    // The bounds are passed by address and must be doubles to match the data type. They limit
    // dragging; a typed value can still go past them.
    ImGui::DragScalar("defaultFrameRate", ImGuiDataType_Double, &defaultFrameRate, kTileLibRateSpeed, &kTileLibRateMin,
                      &kTileLibRateMax);
    ImGui::DragScalar("speed", ImGuiDataType_Double, &speed, kTileLibRateSpeed, &kTileLibRateMin, &kTileLibRateMax);
    r2::im::Value("defaultTileName", defaultTileName);
    r2::im::Value("name", name);
    r2::im::InputText("filter", &filter);
    const char* part = filter.c_str();
    for (const TileGroup* sorted : sortedGroups())
    {
        // Case-sensitive substring match: "tree" keeps "bigtree01" but drops "Tree". An empty
        // filter keeps every group.
        if (*part && !std::strstr(sorted->name.c_str(), part))
            continue;
        // The map's own record: the sorted list only orders them.
        TileGroup* group = const_cast<TileGroup*>(sorted);
        // The pointer is the node's ID, and "%s" keeps a percent sign in a name from being read as
        // a format.
        if (ImGui::TreeNode(group, "%s", group->name.c_str()))
        {
            group->im();
            ImGui::TreePop();
        }
    }
    for (Vantu::Texture* page : pages)
        r2::im::TextureInfo(page);
    for (r2::Tile* pageTile : pageTiles)
        r2::im::TileInfo(pageTile, true, true);
    r2::im::Value("updateTags", std::vector<std::string>(tags.begin(), tags.end()));
    ImGui::PopID();
}

bool TileRef::im()
{
    bool pressed = false;
    ImGui::PushID(this);
    std::string label = "Tile Package";
    if (group.length() != 0)
        label += std::string(" : ") + group.c_str();
    // The fixed string is the ID and the label only the display, so the node stays open when the
    // group name in it changes.
    if (ImGui::TreeNode("Tile Package", "%s", label.c_str()))
    {
        r2::im::Value("lib", lib);
        r2::im::Value("group", group);
        if (ImGui::Button("Change Tile"))
        {
            // Reports the press itself; the pick arrives later through the promise and is
            // signalled by changed.
            pressed = true;
            rd::Promise* promise = r2::im::pickTile(*this);
            // The reference lives as long as its tile (pickTile gave it one).
            auto watch = std::make_shared<r2::TileWatch>(tile);
            TileRef* target = this;
            // The order of the tests matters: target is read only after the watch shows its tile
            // still exists. The cast yields null for another type instead of throwing, so such a
            // result leaves changed alone.
            promise->then([watch, target](rd::Promise*, std::any value) -> std::any {
                if (std::any_cast<r2::Tile*>(&value) && watch->get() && target->tile == watch->get())
                    target->changed = true;
                return value;
            });
        }
        if (ImGui::TreeNode("Tile"))
        {
            // With |= the panel is drawn even when the button was pressed in this frame.
            pressed |= r2::im::TileInfo(tile, false, false);
            ImGui::TreePop();
        }
        ImGui::TreePop();
    }
    ImGui::PopID();
    return pressed;
}

} // namespace rd
