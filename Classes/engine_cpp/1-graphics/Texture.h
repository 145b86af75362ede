#pragma once
// Portable textures: the description of a texture made without pixels, the decoded image handed
// to the back end, and the texture resource the back end derives from, named by its file path.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/GraphicEnums.h"
#include "engine_cpp/1-math/geo_vectors.h"
#include "engine_cpp/1-resources/Resource.h"

#include "extern/EASTL/VantuConfig.h"

#include <cstdint>
#include <string>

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

    kTextureWrapMask = kTextureWrapUMask | kTextureWrapVMask | kTextureWrapWMask,
    kTextureFilterMask = kTextureMinFilterMask | kTextureMagFilterMask | kTextureMipNearest,
    kTextureBorderMask = kTextureBorderBlack | kTextureBorderWhite,
    kTextureSamplerMask = kTextureWrapMask | kTextureFilterMask | kTextureBorderMask,
};

// The wrap and filter fields of the flag word, two bits each.
constexpr uint32_t kTextureFieldMask = 0x3;
constexpr uint32_t kTextureWrapUShift = 2;
constexpr uint32_t kTextureWrapVShift = 4;
constexpr uint32_t kTextureWrapWShift = 6;
constexpr uint32_t kTextureMinFilterShift = 8;
constexpr uint32_t kTextureMagFilterShift = 10;
static_assert(kTextureWrapUMask == kTextureFieldMask << kTextureWrapUShift &&
              kTextureWrapVMask == kTextureFieldMask << kTextureWrapVShift &&
              kTextureWrapWMask == kTextureFieldMask << kTextureWrapWShift &&
              kTextureMinFilterMask == kTextureFieldMask << kTextureMinFilterShift &&
              kTextureMagFilterMask == kTextureFieldMask << kTextureMagFilterShift);

// Values of a wrap field.
enum TextureWrapMode : uint32_t
{
    kTextureWrapRepeat = 0,
    kTextureWrapMirroredRepeat = 1,
    kTextureWrapClampToEdge = 2,
    kTextureWrapClampToBorder = 3,
};
constexpr uint32_t kNumTextureWrapModes = 4;

// Values of a filter field. A field of 3 has the anisotropic bit and filters as 2.
enum TextureFilterMode : uint32_t
{
    kTextureFilterLinear = 0,
    kTextureFilterNearest = 1,
    kTextureFilterAnisotropic = 2,
};
constexpr uint32_t kNumTextureFilterModes = 3;

constexpr uint32_t GetTextureWrapU(uint32_t flags)
{
    return (flags >> kTextureWrapUShift) & kTextureFieldMask;
}
constexpr uint32_t GetTextureWrapV(uint32_t flags)
{
    return (flags >> kTextureWrapVShift) & kTextureFieldMask;
}
constexpr uint32_t GetTextureWrapW(uint32_t flags)
{
    return (flags >> kTextureWrapWShift) & kTextureFieldMask;
}
constexpr uint32_t GetTextureMinFilter(uint32_t flags)
{
    return (flags >> kTextureMinFilterShift) & kTextureFieldMask;
}
constexpr uint32_t GetTextureMagFilter(uint32_t flags)
{
    return (flags >> kTextureMagFilterShift) & kTextureFieldMask;
}
// The flag bits of one wrap mode on each axis, and of a filter mode for each of min and mag.
constexpr uint32_t MakeTextureWrapFlags(uint32_t u, uint32_t v, uint32_t w)
{
    return (u << kTextureWrapUShift) | (v << kTextureWrapVShift) | (w << kTextureWrapWShift);
}
constexpr uint32_t MakeTextureFilterFlags(uint32_t minFilter, uint32_t magFilter)
{
    return (minFilter << kTextureMinFilterShift) | (magFilter << kTextureMagFilterShift);
}
// Either filter field with its anisotropic bit.
constexpr bool IsTextureAnisotropic(uint32_t flags)
{
    return ((GetTextureMinFilter(flags) | GetTextureMagFilter(flags)) & kTextureFilterAnisotropic) != 0;
}

// Limits on what a texture file may claim, checked by every decoder before it reads or
// allocates: sizes are kept in 16 bits, array layers as GL guarantees them, and one decode
// never allocates more than kMaxDecodedBytes.
constexpr uint32_t kMaxTextureDimension = 65535;
constexpr uint32_t kMaxTextureArraySize = 2048;
constexpr uint64_t kMaxDecodedBytes = uint64_t(1) << 30;

enum TextureType : uint8_t
{
    TEXTURE_2D = 0,
    TEXTURE_2D_ARRAY = 1,
    TEXTURE_3D = 2,
    TEXTURE_CUBEMAP = 3,
    TEXTURE_NONE = 4,
};
constexpr uint32_t kNumTextureTypes = TEXTURE_NONE; // the types before "none"

// Levels of a full mip chain for the largest dimension: floor(log2(size)) + 1, 1 for sizes 0
// and 1. Exact at every size (no floating point).
uint32_t GetMaxMipCount(uint32_t largestDimension);

class TextureDesc
{
public:
    static constexpr uint8_t kNoFormat = 52;

    uint16_t m_width = 0;
    uint16_t m_height = 0;
    uint16_t m_depth = 0;     // above 1 makes a 3D texture
    uint16_t m_arraySize = 1; // above 1 makes a 2D array texture
    uint16_t m_mipCount = 1;
    TextureFormat m_format = TextureFormat(uint32_t(kNoFormat));
    bool m_cubeMap = false;
    uint32_t m_flags = 0;

    TextureFormat getFormat() const { return m_format; }

    // The other dimensions 1; the mip count clamped to [1, GetMaxMipCount(largest dimension)].
    static TextureDesc Make1D(uint16_t width, TextureFormat format, uint16_t mipCount, uint32_t flags);
    static TextureDesc Make2D(uint16_t width, uint16_t height, TextureFormat format, uint16_t mipCount, uint32_t flags);
    static TextureDesc Make2DArray(uint16_t width, uint16_t height, uint16_t arraySize, TextureFormat format,
                                   uint16_t mipCount, uint32_t flags);
    static TextureDesc Make3D(uint16_t width, uint16_t height, uint16_t depth, TextureFormat format, uint16_t mipCount,
                              uint32_t flags);
};

// A decoded image: one record per image (array layer or cube face), up to 16 mip levels each.
// A plain one frees nothing; subclasses own their pixels each in their own way.
class TextureData
{
public:
    static constexpr uint32_t kMaxMips = 16;

    struct ImageRecord
    {
        uint8_t* m_pixels[kMaxMips] = {};
        uint32_t m_sizes[kMaxMips] = {}; // bytes of each level
    };

    TextureData() = default;
    // Deep: every level of every image is copied into a block of its recorded size, which the
    // copy owns.
    TextureData(const TextureData& other);
    TextureData& operator=(const TextureData&) = delete;
    virtual ~TextureData();

    // Bytes of one level of that format and size: whole 4x4 blocks for compressed formats.
    static uint64_t ComputeLevelSize(TextureFormat format, uint32_t width, uint32_t height, uint32_t depth);

    // Only R8, RGB8, RGBA8 and R16 have a pixel address; anything else, a bad image, mip level
    // or a pixel outside the level is reported and gives null (bytes per pixel 0).
    uint8_t* getPixelAddress(uint32_t x, uint32_t y, uint32_t* bytesPerPixel, uint32_t image, uint32_t mipLevel) const;
    uint8_t* getPixels(uint32_t* bytesPerPixel, uint32_t* byteSize, uint32_t image, uint32_t mipLevel) const;
    // The pixel's bytes divided by 255 in the first components, 0 in the others.
    Vector4 getPixelColor(uint32_t x, uint32_t y, uint32_t image, uint32_t mipLevel) const;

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

private:
    // Reports a bad image or level at the caller's line.
    bool checkLevel(uint32_t image, uint32_t mipLevel,
                    Vantu::SourceLocation where = Vantu::SourceLocation::current()) const;

    bool m_ownsLevels = false; // a deep copy's blocks
};

// A texture resource, named by the path of its file. The back end's texture derives from it and
// fills the GL-side fields when it builds one. The stored path is lower-case with forward
// slashes (it names the resource); the file is opened by the path as it was given.
class Texture : public PathBasedResource
{
public:
    ~Texture() override {}

    void load() override {}
    void unload() override {}
    // The path; a texture without one: its description (or "Texture") and its address.
    std::string getResourceName() const override;
    virtual void setDescription(const char* text);
    // Whole 4x4 blocks of every level, times the bytes per pixel, the depth of a 3D texture and
    // the array size.
    virtual uint64_t getMemorySize() const;
    // Reports "false": only a back end's texture can limit its levels.
    virtual void setMipRange(uint32_t _baseLevel, uint32_t _maxLevel);
    // Keeps the path for file access, and names the resource by its lower-case form.
    virtual void setPath(const char* path);

    // Replaces the masked bits of the flag word; bits outside the mask are reported and dropped.
    void setSubFlags(uint32_t _subFlags, uint32_t _mask);
    void setWrapFlags(uint32_t flags) { setSubFlags(flags, kTextureWrapMask); }
    void setWrapUFlags(uint32_t flags) { setSubFlags(flags, kTextureWrapUMask); }
    void setWrapVFlags(uint32_t flags) { setSubFlags(flags, kTextureWrapVMask); }
    void setWrapWFlags(uint32_t flags) { setSubFlags(flags, kTextureWrapWMask); }
    void setFilterFlags(uint32_t flags) { setSubFlags(flags, kTextureFilterMask); }
    void setMinFilterFlags(uint32_t flags) { setSubFlags(flags, kTextureMinFilterMask); }
    void setMagFilterFlags(uint32_t flags) { setSubFlags(flags, kTextureMagFilterMask); }
    void setMipFilterFlags(uint32_t flags) { setSubFlags(flags, kTextureMipNearest); }
    void setBorderFlags(uint32_t flags) { setSubFlags(flags, kTextureBorderMask); }
    void setSamplerFlags(uint32_t flags) { setSubFlags(flags, kTextureSamplerMask); }

    TextureFormat getFormat() const { return TextureFormat(uint32_t(m_format)); }
    TextureType getType() const { return static_cast<TextureType>(m_type); }
    uint16_t getWidth() const { return m_width; }
    uint16_t getHeight() const { return m_height; }
    uint16_t getDepth() const { return m_depth; }
    uint16_t getArraySize() const { return m_arraySize; }
    uint8_t getMipCount() const { return m_mipCount; }
    uint32_t getFlags() const { return m_flags; }
    const std::string& getDescription() const { return m_description; }
    // The path as given (slashes forward, case kept): what loads and reloads open.
    const std::string& getFilePath() const { return m_filePath; }
    // Logical size = pixel size x this factor, truncated.
    float getScaleFactor() const { return m_scaleFactor; }
    void setScaleFactor(float factor) { m_scaleFactor = factor; }

    // Shortcuts to the texture manager. The path forms turn backslashes into slashes first; the
    // "Normalized" forms take a path that has them already. A path that the manager refuses (its
    // id is another path's) gives a fallback texture of its own, reported, never null.
    static Texture* acquireLoaded(const char* path);
    static Texture* acquireLoadedNormalized(const char* path);
    static Texture* acquireUsed(const char* path);
    static Texture* acquireUsedNormalized(const char* path);
    static Texture* loadByPath(const char* path);
    static Texture* loadByPathNormalized(const char* path);
    static void releaseByPath(const char* path);
    static void releaseByPathNormalized(const char* path);
    static void unuseByPath(const char* path);
    static void unuseByPathNormalized(const char* path);
    static void releaseAndUnuseByPath(const char* path);
    static void releaseAndUnuseByPathNormalized(const char* path);
    // Null is ignored.
    static void loadAndWait(Texture* texture);
    static void release(Texture* texture);
    static void unuse(Texture* texture);
    static void releaseAndUnuse(Texture* texture);
    // Registers a texture made elsewhere (and loads it).
    static void addToManager(Texture* texture);
    static Texture* addAndLoad(Texture* texture);

    // Backslashes to slashes.
    static std::string NormalizePath(const char* path);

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

private:
    std::string m_filePath;
    std::string m_description;
    float m_scaleFactor = 1.0f;
};

} // namespace Vantu
