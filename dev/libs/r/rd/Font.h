#pragma once
// The framework's font: the engine's bitmap font plus the shader family that a text adopts when
// the font is set on it.

#include "highlevel_cpp/2-fonts/FontResource.h"
#include "r2/Lib.h"

#include <cstdint>

namespace rd {

class Font : public Vantu::FontResource
{
public:
    Font(const char* path, int32_t family) : Vantu::FontResource(path), shaderFamily(family) {}
    ~Font() override;

    int32_t shaderFamily = r2::SF_BASIC;
};

} // namespace rd
