#pragma once
// PNG files, decoded into new memory: grey to R8 or R16, every other accepted kind to RGBA8 or
// RGBA16, 16-bit channels turned little-endian.

#include "engine_cpp/1-graphics/ImageLimits.h"
#include "engine_cpp/1-graphics/Texture.h"

#include <cstdint>

namespace Vantu {

// Owns the decoded block of image 0, level 0, an engine-heap block.
class PNGTextureData : public TextureData
{
public:
    PNGTextureData() = default;
    PNGTextureData(const PNGTextureData&) = delete;
    PNGTextureData& operator=(const PNGTextureData&) = delete;
    ~PNGTextureData() override;
};

class PNGTextureLoader
{
public:
    // The first 8 bytes are the PNG signature (size at least 8).
    static bool isPNG(const uint8_t* data, uint32_t size);
    // Null for a file that cannot be decoded or is refused, reported in "Engine Data". With
    // paletteCount, the palette's entry count; with palette too (and entries), a new array from
    // the global heap, each entry R << 24 | G << 16 | B << 8 | A. The file data stays the
    // caller's.
    static TextureData* load(const uint8_t* data, uint32_t size, uint32_t* paletteCount = nullptr,
                             uint32_t** palette = nullptr, const ImageLimits& limits = ImageLimits{});
};

} // namespace Vantu
