#pragma once
// The r2 library's own module: its shader families, the texture filters and the texture cache.
// The numbers are stored in data (a sprite's program family, a font's family, a texture's
// filter), so they never change. Main thread only.

#include "engine_cpp/1-graphics/Texture.h"

#include <cstdint>

namespace r2 {

enum ShaderFamily : int32_t
{
    SF_BASIC = 0, // the engine's basic-shader table, built at start-up
    SF_UBER = 1,
    SF_MSDF = 2,
    SF_CUSTOM = 3, // a sprite's own program; never a family of the library
};

enum TexFilter : int32_t
{
    TF_NEAREST = 0,
    TF_LINEAR = 1,
    TF_ANISOTROPIC = 2,
    TF_INHERIT = 3,
};
constexpr int32_t kTexFilterCount = 4;

// Texture filter bits of each filter: minification and magnification kinds (1 nearest, 2
// anisotropic, 0 linear) and nearest mip selection.
constexpr uint32_t kMinFilterShift = 8;
constexpr uint32_t kMagFilterShift = 10;
constexpr uint32_t kNearestFilterBits = (1u << kMinFilterShift) | (1u << kMagFilterShift) | Vantu::kTextureMipNearest;
constexpr uint32_t kLinearFilterBits = 0;
constexpr uint32_t kAnisotropicFilterBits = (2u << kMinFilterShift) | (2u << kMagFilterShift);
static_assert((kNearestFilterBits & ~Vantu::kTextureFilterMask) == 0 && (kAnisotropicFilterBits & ~Vantu::kTextureFilterMask) == 0);

// Linear 0, Anisotropic 0xA00, any other value (Inherit and unknown ones) nearest.
constexpr uint32_t texFilterBits(int32_t filter)
{
    return filter == TF_LINEAR ? kLinearFilterBits : filter == TF_ANISOTROPIC ? kAnisotropicFilterBits : kNearestFilterBits;
}

inline constexpr const char* kTexFilterNames[] = {"Nearest neighbor", "Linear", "Anisotropic", "Inherit"};
static_assert(sizeof(kTexFilterNames) / sizeof(kTexFilterNames[0]) == kTexFilterCount);

} // namespace r2

#include "r2/TextureCache.h"
