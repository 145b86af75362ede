#include "r2/Im.h"

#include <imgui.h>

namespace r2::im {

void Text(const Vantu::Str& text)
{
    ImGui::TextUnformatted(text.c_str());
}

void Text(const std::string& text)
{
    ImGui::TextUnformatted(text.c_str());
}

void Value(const char* label, const Vantu::Str& value)
{
    ImGui::Text("%s: %s", label, value.c_str());
}

void Value(const char* label, const std::string& value)
{
    ImGui::Text("%s: %s", label, value.c_str());
}

void Value(const char* label, double value)
{
    ImGui::Text("%s: %f", label, value);
}

void Value(const char* label, uint64_t value)
{
    ImGui::Text("%s: %lu", label, static_cast<unsigned long>(value));
}

void Value(const char* label, const std::vector<std::string>& items)
{
    std::string line = label ? label : "";
    for (size_t i = 0; i < items.size(); ++i)
        line += (i == 0 ? " " : ", ") + items[i];
    ImGui::TextUnformatted(line.c_str());
}

bool TreeNode(const Vantu::Str& label)
{
    return ImGui::TreeNode(label.c_str());
}

bool TreeNode(const std::string& label)
{
    return ImGui::TreeNode(label.c_str());
}

} // namespace r2::im
