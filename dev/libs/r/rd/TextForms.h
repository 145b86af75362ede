#pragma once
// The text forms scripts see of the engine's small value types: vectors as their components
// between braces ("{1.000000,2.000000}", integers in plain decimal), a matrix as four lines of
// four "%f " values, and a case-insensitive name search in a list of texts.

#include "engine_cpp/1-math/geo_vectors.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rd {

std::string textForm(const float* components, int count);
std::string textForm(const int32_t* components, int count);
std::string textForm(const int16_t* components, int count);
std::string textForm(const Vantu::Vector2& v);
std::string textForm(const Vantu::Vector3& v);
std::string textForm(const Vantu::Vector4& v);
std::string textForm(const Vantu::Vector2i& v);
std::string textForm(const Vantu::Vector3i& v);
std::string textForm(const Vantu::Matrix44& m);

// The index of name in names, compared without case; -1 when absent.
int indexOfName(const char* name, const std::vector<std::string>& names);

} // namespace rd
