#pragma once
// Small Dear ImGui helpers of the framework: text lines and labelled values of its string types,
// drawn in the current window. Every text is shown as it is, never read as a format.

#include "engine_cpp/1-texts/Str.h"

#include <string>

namespace r2 {
namespace im {

void Text(const std::string& text);
void Text(const Vantu::Str& text);
// "label: text".
void Value(const char* label, const char* text);
void Value(const char* label, const std::string& text);
void Value(const char* label, const Vantu::Str& text);

} // namespace im
} // namespace r2
