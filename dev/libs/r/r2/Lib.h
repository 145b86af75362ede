#pragma once
// The r2 library's own module: its shader families and texture filters. The numbers are stored
// in data (a sprite's program family, a font's family, a texture's filter), so they never change.

#include <cstdint>

namespace r2 {

enum ShaderFamily : int32_t
{
    SF_BASIC = 0, // the engine's basic-shader table, built at start-up
    SF_UBER = 1,
    SF_MSDF = 2,
};

enum TexFilter : int32_t
{
    TF_NEAREST = 0,
    TF_LINEAR = 1,
    TF_ANISOTROPIC = 2,
    TF_INHERIT = 3,
};

} // namespace r2
