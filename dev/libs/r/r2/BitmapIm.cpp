// The bitmap inspector: the pivot, the tile panel, and the two ways of giving the bitmap another
// image (a library tile through the picker, or any image file below the data folder).

#include "r2/Bitmap.h"
#include "r2/Im.h"
#include "r2/Tile.h"
#include "rs/Trace.h"

#include <imgui.h>

#include <string>

namespace r2 {
namespace {

constexpr float kBitmapItemWidth = 124.0f;
constexpr float kRatioSpeed = 0.01f;
constexpr float kRatioLimit = 2.0f;
constexpr double kPixelLimit = 4096.0;
// U+E166, the reset icon.
constexpr const char* kIconReset = "\uE166";

// The last failed file pick, shown under the bitmap it was for.
struct PickFailure
{
    uint64_t uid = 0;
    std::string message;
};
PickFailure& pickFailure()
{
    static PickFailure failure;
    return failure;
}

void pivotTree(Bitmap& b)
{
    if (!ImGui::TreeNodeEx("Pivot", ImGuiTreeNodeFlags_DefaultOpen))
        return;
    Tile& t = *b.tile;
    float ratio[2] = {t.width != 0.0 ? float(-t.dx / t.width) : 0.0f, t.height != 0.0 ? float(-t.dy / t.height) : 0.0f};
    if (ImGui::DragFloat2("ratio", ratio, kRatioSpeed, -kRatioLimit, kRatioLimit, "%0.2f"))
    {
        t.dx = -double(ratio[0]) * t.width;
        t.dy = -double(ratio[1]) * t.height;
    }
    double offset[2] = {t.dx, t.dy};
    if (im::DragDouble2("offset in pixel", offset, 1.0f, -kPixelLimit, kPixelLimit, "%0.2f"))
    {
        t.dx = offset[0];
        t.dy = offset[1];
    }
    ImGui::SameLine();
    if (ImGui::Button(kIconReset))
        t.dx = t.dy = 0.0;
    ImGui::TreePop();
}

} // namespace

bool Bitmap::pickImageFile(const std::string& chosen)
{
    PickFailure& failure = pickFailure();
    std::string relative;
    Tile* loaded = nullptr;
    if (im::dataRelativePath(chosen, relative))
        loaded = Tile::fromFile(relative.c_str(), TF_LINEAR);
    if (!loaded)
    {
        // The bitmap keeps the tile it has.
        failure.uid = uid;
        failure.message = "Cannot load " + chosen;
        return false;
    }
    if (failure.uid == uid)
        failure = PickFailure();
    setTile(loaded, true);
    vars.setString(kBitmapPathKey, relative.c_str());
    // The image file is the source now: library keys would win over it when a prefab is read.
    vars.remove(kTileLibKey);
    vars.remove(kTileGroupKey);
    return true;
}

void Bitmap::im()
{
    ImGui::PushID(this);
    if (tile && !(nodeFlags & NF_EditorRendering) && ImGui::CollapsingHeader("\uE3F4 Bitmap"))
    {
        ImGui::Indent();
        ImGui::PushItemWidth(kBitmapItemWidth);
        pivotTree(*this);
        if (ImGui::TreeNode("\uE3F4 Tile"))
        {
            if (ImGui::Button("Pick tile"))
                im::pickSpriteTile(this);
            im::TileInfo(tile, true, false);
            Vantu::Str chosen;
            if (im::FileButton("Pick any file", chosen))
                pickImageFile(chosen.c_str());
            if (pickFailure().uid == uid && !pickFailure().message.empty())
            {
                ImGui::SameLine();
                im::Error(pickFailure().message);
            }
            ImGui::TreePop();
        }
        ImGui::PopItemWidth();
        ImGui::Unindent();
    }
    ImGui::PopID();
    Sprite::im();
}

} // namespace r2
