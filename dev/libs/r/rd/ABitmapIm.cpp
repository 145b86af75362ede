// The animated-bitmap inspector: transport buttons, pivot, rates, the group, flips and the
// animation picker.

#include "rd/ABitmap.h"

#include "r2/Im.h"
#include "r2/Tile.h"
#include "r2/TilePicker.h"
#include "rd/Pools.h"
#include "rd/Promise.h"
#include "rd/TileLib.h"

#include <imgui.h>

#include <any>
#include <memory>
#include <string>

namespace rd {
namespace {

constexpr float kItemWidth = 124.0f;
constexpr float kNarrowWidth = 60.0f;
constexpr int kLoopForever = -1;
const ImVec2 kTightSpacing(1.0f, 4.0f);

// The loop switch used while the bitmap has no current animation; it starts set.
bool& loopSwitch()
{
    // One switch for the inspectors of all bitmaps, returned by reference so that transport can
    // write it and replay can read it.
    static bool looping = true;
    return looping;
}

int frameCount(const TileAnim& anim)
{
    // An animation without a group counts as having no frames, which makes step leave its position
    // alone.
    return anim.group ? int(anim.group->animFrames.size()) : 0;
}

void step(ABitmap& b, int delta)
{
    TileAnim* current = b.player.getCurrent();
    b.player.pause();
    const int n = current ? frameCount(*current) : 0;
    // Covers a missing animation as well, and keeps the remainder below from dividing by zero. The
    // player is already paused by then.
    if (n <= 0)
        return;
    // Kept within the animation's frames, never negative.
    const int position = ((current->position + delta) % n + n) % n;
    // With 8 frames, going back from 0 gives (-1 % 8 + 8) % 8 = 7, because the remainder of a
    // negative number is negative in C++. Going forward from 7 gives 0.
    b.player.setFrame(position);
}

void transport(ABitmap& b)
{
    TileAnim* current = b.player.getCurrent();
    bool& looping = loopSwitch();
    // The switch follows the current animation, so it still holds the last state once there is
    // none.
    if (current)
        looping = current->nbPlays == kLoopForever;
    r2::im::pushToggleStyle(looping);
    const bool loopClicked = ImGui::Button("\uE028");
    r2::im::popToggleStyle();
    if (loopClicked)
    {
        // The play count is chosen from the old value of the switch, so this has to come before
        // the switch is turned.
        if (current)
            current->nbPlays = looping ? 1 : kLoopForever;
        looping = !looping;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, kTightSpacing);
    ImGui::SameLine();
    if (b.player.playing)
    {
        if (ImGui::Button("\uE034"))
            b.player.pause();
    }
    else if (ImGui::Button("\uE037"))
    {
        if (current)
            b.player.resume();
        else
            b.playCurrent(1);
        // Also applied after a resume. The animation is fetched again because playCurrent may just
        // have started one, while current was read before that.
        if (looping)
            b.player.loop();
        else if (TileAnim* now = b.player.getCurrent())
            now->nbPlays = 1;
    }
    ImGui::SameLine();
    if (ImGui::Button("\uE047"))
        b.stop();
    // Asked for again, as Stop may have changed what is current since the top of the function.
    if (b.player.getCurrent())
    {
        ImGui::SameLine();
        if (ImGui::Button("\uE045"))
            step(b, -1);
        ImGui::SameLine();
        if (ImGui::Button("\uE044"))
            step(b, 1);
    }
    ImGui::PopStyleVar();
}

void replay(ABitmap& b)
{
    // Starts the group over after a flip change. The switch it reads was brought up to date by
    // transport earlier in the same im call.
    b.playCurrent(1);
    if (loopSwitch())
        b.player.loop();
}

void groupRows(ABitmap& b)
{
    if (b.lib)
        ImGui::Text("Library: %s", b.lib->name.c_str());
    r2::im::Value("group", b.groupName);
    TileAnim* current = b.player.getCurrent();
    // An unbound bitmap has nothing to report, so it gets no warning.
    if (b.groupName.empty() && !current)
        return;
    if (!current)
    {
        r2::im::Warning(("No anim named " + b.groupName).c_str());
        return;
    }
    // An animation may lack its group; its own name is shown then.
    ImGui::Text("tile Group: %s", current->group ? current->group->name.c_str() : current->name.c_str());
    ImGui::SetNextItemWidth(kNarrowWidth);
    r2::im::DragDouble("Play Speed", &b.player.speed, 0.25f, -1.0, 4.0, "%6.3lf");
    ImGui::Text("Current frame number %i", b.player.getFrameNumber());
    if (ImGui::TreeNode("internal player"))
    {
        b.player.im();
        ImGui::TreePop();
    }
}

// The picker resolves later: the bitmap may be gone by then.
void changeTile(ABitmap& b)
{
    if (!b.tile)
    {
        b.tile = Pools::tile.alloc();
        b.ownsTile = true;
    }
    auto watch = std::make_shared<r2::im::NodeWatch>(&b);
    r2::im::pickAnim()->then(
        [watch](Promise*, std::any value) -> std::any {
            // Null once the node has gone, so it is tested before use. The cast holds because the
            // watch was made on an ABitmap.
            auto* target = static_cast<ABitmap*>(watch->get());
            r2::im::TilePicker* const* picker = std::any_cast<r2::im::TilePicker*>(&value);
            if (target && picker && *picker && (*picker)->library && (*picker)->group)
            {
                // The library goes first: playLoop binds through lib, which gives the tile the new
                // texture and shows frame 0.
                target->setLib((*picker)->library);
                target->playLoop((*picker)->group->name.c_str());
            }
            return value;
        },
        [watch](Promise*, std::any value) -> std::any { return value; });
}

} // namespace

void ABitmap::im()
{
    if (ImGui::CollapsingHeader("\uE566 Animated Bitmap"))
    {
        ImGui::PushID("ABitmapSettings");
        ImGui::Indent();
        ImGui::PushItemWidth(kItemWidth);
        transport(*this);
        const Vantu::Vector2 ratio = getCenterRatio();
        float pivot[2] = {ratio.x, ratio.y};
        if (ImGui::DragFloat2("Pivot - ratio", pivot, 0.1f, -2.0f, 2.0f, "%0.2f"))
            setCenterRatio(pivot[0], pivot[1]);
        ImGui::SameLine();
        if (ImGui::Button("\uE166"))
            setCenterRatio(0.0, 0.0);
        ImGui::SetNextItemWidth(kNarrowWidth);
        r2::im::DragDouble("Frame Rate", &player.frameRate, 0.25f, 1.0, 60.0, "%6.3lf");
        groupRows(*this);
        // Edited as copies, so the change goes through setFlippedX or setFlippedY, which cut the
        // tile again.
        bool flipX = flippedX;
        bool flipY = flippedY;
        if (ImGui::Checkbox("flip X", &flipX))
        {
            setFlippedX(flipX);
            replay(*this);
        }
        ImGui::SameLine();
        if (ImGui::Checkbox("flip Y", &flipY))
        {
            setFlippedY(flipY);
            replay(*this);
        }
        if (ImGui::TreeNode("\uE3F4 Tile"))
        {
            if (ImGui::Button("Change Tile"))
                changeTile(*this);
            r2::im::TileInfo(tile, true, true);
            ImGui::TreePop();
        }
        ImGui::PopItemWidth();
        ImGui::Unindent();
        ImGui::PopID();
    }
    // Continues with the r2::Sprite part by name, and does so even when the section above is
    // collapsed.
    r2::Sprite::im();
}

} // namespace rd
