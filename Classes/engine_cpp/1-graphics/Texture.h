#pragma once
// Portable textures: the description of a texture made without pixels, the decoded image handed
// to the back end, and the texture object the back end derives from.

#include "engine_cpp/1-graphics/GraphicEnums.h"

#include "extern/EASTL/VantuConfig.h"

#include <cstdint>

namespace Vantu {

// Texture flag word. Bits 2-12 and 19-20 are the sampler bits read when a texture is bound.
enum TextureFlags : uint32_t
{
    kTextureWrapUMask = 0x0C,
    kTextureWrapVMask = 0x30,
    kTextureWrapWMask = 0xC0,
    kTextureMinFilterMask = 0x0300,
    kTextureMagFilterMask = 0x0C00,
    kTextureMipNearest = 0x1000,
    kTexturePremultiplied = 0x2000,
    kTextureGenerateMipmaps = 0x4000,
    kTextureRenderTarget = 0x8000,
    kTextureDepthOnly = 0x20000, // only with a depth format
    kTextureBorderBlack = 0x80000,
    kTextureBorderWhite = 0x100000,
};

enum TextureType : uint8_t
{
    TEXTURE_2D = 0,
    TEXTURE_2D_ARRAY = 1,
    TEXTURE_3D = 2,
    TEXTURE_CUBEMAP = 3,
    TEXTURE_NONE = 4,
};

// Levels of a full mip chain for the largest dimension: floor(log2(size)) + 1, 1 for sizes 0
// and 1. Exact at every size (no floating point).
uint32_t GetMaxMipCount(uint32_t largestDimension);

class TextureDesc
{
public:
    static constexpr uint8_t kNoFormat = 52;

    uint16_t m_width = 0;
    uint16_t m_height = 0;
    uint16_t m_depth = 0; // above 1 makes a 3D texture
    uint16_t m_arraySize = 1; // above 1 makes a 2D array texture
    uint16_t m_mipCount = 1;
    TextureFormat m_format = TextureFormat(uint32_t(kNoFormat));
    bool m_cubeMap = false;
    uint32_t m_flags = 0;

    TextureFormat getFormat() const { return m_format; }

    // The other dimensions 1; the mip count clamped to [1, GetMaxMipCount(largest dimension)].
    static TextureDesc Make1D(uint16_t width, TextureFormat format, uint16_t mipCount, uint32_t flags);
    static TextureDesc Make2D(uint16_t width, uint16_t height, TextureFormat format, uint16_t mipCount, uint32_t flags);
    static TextureDesc Make2DArray(uint16_t width, uint16_t height, uint16_t arraySize, TextureFormat format, uint16_t mipCount,
                                   uint32_t flags);
    static TextureDesc Make3D(uint16_t width, uint16_t height, uint16_t depth, TextureFormat format, uint16_t mipCount,
                              uint32_t flags);
};

// A decoded image: one record per image (array layer or cube face), up to 16 mip levels each.
class TextureData
{
public:
    static constexpr uint32_t kMaxMips = 16;

    struct ImageRecord
    {
        uint8_t* m_pixels[kMaxMips] = {};
        uint32_t m_sizes[kMaxMips] = {}; // bytes of each level
    };

    virtual ~TextureData() {}

    uint16_t m_width = 0;
    uint16_t m_height = 0;
    uint16_t m_depth = 0;
    uint16_t m_mipmapCount = 1;
    uint16_t m_imageCount = 1;
    TextureFormat m_format = TextureFormat::RGBA8;
    uint8_t m_channelEncoding = 1;
    uint8_t m_premultiplied = 0; // copied into texture flag bit 13
    uint8_t m_cubeMap = 0;
    Vantu::fixed_vector<ImageRecord, 1> m_images{1};
};

// What every back end's texture holds. The back end fills the fields when it builds one.
class Texture
{
public:
    virtual ~Texture() {}
    // Reports "false": only a back end's texture can limit its levels.
    virtual void setMipRange(uint32_t _baseLevel, uint32_t _maxLevel);

    TextureFormat getFormat() const { return TextureFormat(uint32_t(m_format)); }
    TextureType getType() const { return static_cast<TextureType>(m_type); }
    uint16_t getWidth() const { return m_width; }
    uint16_t getHeight() const { return m_height; }
    uint16_t getDepth() const { return m_depth; }
    uint16_t getArraySize() const { return m_arraySize; }
    uint8_t getMipCount() const { return m_mipCount; }
    uint32_t getFlags() const { return m_flags; }

protected:
    Texture() = default;

    uint8_t m_format = TextureDesc::kNoFormat;
    uint8_t m_type = TEXTURE_NONE;
    uint16_t m_width = 0;
    uint16_t m_height = 0;
    uint16_t m_depth = 0;
    uint16_t m_arraySize = 0;
    uint8_t m_mipCount = 0;
    uint32_t m_flags = 0;
};

} // namespace Vantu
