/*
 * Draws texts, labelled values and texture details in the current Dear ImGui window, and opens
 * tree nodes. The string overloads of Value funnel into the const char* one, while numbers are
 * formatted directly. No state is kept here between calls. Order matters within TextureInfo, where
 * each hover test refers to the row submitted just before it.
 */
#include "r2/Im.h"

#include "engine_cpp/1-graphics/Texture.h"
#include "extern/imgui/4-menus/ImGuiH.h"
#include "r2/Bitmap.h"
#include "r2/Node.h"
#include "r2/Sprite.h"
#include "r2/Tile.h"
#include "rd/Promise.h"
#include "rd/TileRef.h"

#include <imgui.h>

#include <any>
#include <cinttypes>
#include <memory>

namespace r2::im {

void Text(const Vantu::Str& text)
{
    ImGui::TextUnformatted(text.c_str());
}

void Text(const std::string& text)
{
    // The explicit end lets a text with an embedded zero byte be shown whole, and saves a scan for
    // the terminator.
    ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
}

void Value(const char* label, const char* value)
{
    // Null becomes an empty text because passing null for %s is undefined.
    ImGui::Text("%s: %s", label ? label : "", value ? value : "");
}

void Value(const char* label, const Vantu::Str& value)
{
    Value(label, value.c_str());
}

void Value(const char* label, const std::string& value)
{
    Value(label, value.c_str());
}

void Value(const char* label, double value)
{
    ImGui::Text("%s: %f", label, value);
}

void Value(const char* label, uint64_t value)
{
    ImGui::Text("%s: %" PRIu64, label, value);
}

void Value(const char* label, const std::vector<std::string>& items)
{
    ImGui::TextUnformatted(label ? label : "");
    for (size_t i = 0; i < items.size(); ++i)
    {
        // Skipped for the first item, so the label keeps a line of its own.
        if (i > 0)
            ImGui::SameLine();
        ImGui::TextUnformatted((items[i] + ", ").c_str());
    }
    ImGui::NewLine();
}

bool TreeNode(const Vantu::Str& label)
{
    return ImGui::TreeNode(label.c_str());
}

bool TreeNode(const std::string& label)
{
    return ImGui::TreeNode(label.c_str());
}

namespace {

void valueRow(const char* label, int value)
{
    ImGui::Text("%s: %d", label, value);
}

} // namespace

void TextureInfo(const Vantu::Texture* texture)
{
    if (!texture)
        return;
    ImGui::NewLine();
    const Vantu::TextureFormat format = texture->getFormat();
    valueRow("Format", int(uint32_t(format)));
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", Vantu::TextureFormat::GetName(format));
    valueRow("nb Channels", int(Vantu::TextureFormat::GetNumChannels(format)));
    const uint32_t flags = texture->getFlags();
    ImGui::Text("%s: %u", "Flags", flags);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", textureFlagsTooltip(flags).c_str());
    valueRow("Type", int(texture->getType()));
    valueRow("Width", int(texture->getWidth()));
    valueRow("Height", int(texture->getHeight()));
    // Scaled size, with the fraction cut off: a width of 101 at a scale factor of 0.5 shows 50.
    valueRow("LWidth", int(float(texture->getWidth()) * texture->getScaleFactor()));
    valueRow("LHeight", int(float(texture->getHeight()) * texture->getScaleFactor()));
    valueRow("Array Size", int(texture->getArraySize()));
}

} // namespace r2::im
