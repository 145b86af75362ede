#pragma once
// DDS files (with or without the DX10 header): every level points into the file buffer, which
// the texture data keeps (and gives back when asked); blue-first colours are swapped in place.

#include "engine_cpp/1-graphics/ImageLimits.h"
#include "engine_cpp/1-graphics/Texture.h"

#include <cstdint>

namespace Vantu {

class DDSTextureData : public TextureData
{
public:
    DDSTextureData(uint8_t* fileData, bool freeData) : m_fileData(fileData), m_freeData(freeData ? 1u : 0u) {}
    DDSTextureData(const DDSTextureData&) = delete;
    DDSTextureData& operator=(const DDSTextureData&) = delete;
    ~DDSTextureData() override;

private:
    uint8_t* m_fileData;
    uint32_t m_freeData;
};

class DDSTextureLoader
{
public:
    // The first four bytes are "DDS " (size at least 4).
    static bool isDDS(const uint8_t* data, uint32_t size);
    // Null for a file that fails a check, reported; with freeData the file data is given back
    // then too.
    static TextureData* load(uint8_t* data, uint32_t size, bool freeData, const ImageLimits& limits = ImageLimits{});
};

} // namespace Vantu
