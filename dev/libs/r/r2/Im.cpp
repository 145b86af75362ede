#include "r2/Im.h"

#include <imgui.h>

namespace r2 {
namespace im {

void Text(const std::string& text) { ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size()); }

void Text(const Vantu::Str& text) { ImGui::TextUnformatted(text.c_str()); }

void Value(const char* label, const char* text) { ImGui::Text("%s: %s", label ? label : "", text ? text : ""); }

void Value(const char* label, const std::string& text) { Value(label, text.c_str()); }

void Value(const char* label, const Vantu::Str& text) { Value(label, text.c_str()); }

} // namespace im
} // namespace r2
