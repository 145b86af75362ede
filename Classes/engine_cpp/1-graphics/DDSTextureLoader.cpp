/*
 * Turns the bytes of a DDS file into texture data whose level pointers lead into the file buffer
 * itself, so no pixels are copied. load checks the magic number, lets readHeader decode sizes,
 * counts and format, measures all levels against the file length, and only then records the
 * pointers and reorders channels in place. The format comes from a FourCC code, a DXGI number or
 * channel masks. Ownership of the buffer passes from a guard in load to the returned object.
 */
#include "engine_cpp/1-graphics/DDSTextureLoader.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/TextureLoader.h"

#include <cstring>
#include <memory>

namespace Vantu {

namespace {

// The first character lands in the lowest byte, as a little-endian read of the file gives it: D,
// X, 1, 0 becomes 0x30315844. The casts to uint8_t keep a negative char from spreading its sign
// into the higher bytes.
constexpr uint32_t fourCC(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

constexpr uint32_t kMagic = fourCC('D', 'D', 'S', ' ');
constexpr uint32_t kFourCCDX10 = fourCC('D', 'X', '1', '0');
constexpr uint32_t kHeaderSize = 124;

// File offsets of the fields read.
constexpr uint32_t kOffsetHeaderSize = 4;
// Offsets count from the start of the file, the four magic bytes included: the height lies 8 bytes
// into the header and so at 12.
constexpr uint32_t kOffsetHeight = 12;
constexpr uint32_t kOffsetWidth = 16;
constexpr uint32_t kOffsetDepth = 24;
constexpr uint32_t kOffsetMipCount = 28;
constexpr uint32_t kOffsetPixelFlags = 80;
constexpr uint32_t kOffsetFourCC = 84;
constexpr uint32_t kOffsetBitCount = 88;
constexpr uint32_t kOffsetRedMask = 92;
constexpr uint32_t kOffsetGreenMask = 96;
constexpr uint32_t kOffsetBlueMask = 100;
constexpr uint32_t kOffsetAlphaMask = 104;
constexpr uint32_t kOffsetDxgiFormat = 128;
constexpr uint32_t kOffsetArraySize = 140;
// The pixels follow 4 magic bytes and the 124-byte header, hence 128; the DX10 extension puts 20
// more bytes in between, hence 148.
constexpr uint32_t kDataOffset = 128;
constexpr uint32_t kDataOffsetDX10 = 148;

// Pixel-format flags.
constexpr uint32_t kFlagAlphaPixels = 0x1;
constexpr uint32_t kFlagFourCC = 0x4;
constexpr uint32_t kFlagRGB = 0x40;
constexpr uint32_t kFlagLuminance = 0x20000;
constexpr uint32_t kFlagsRGBA = kFlagRGB | kFlagAlphaPixels;
constexpr uint32_t kFlagsLuminanceAlpha = kFlagLuminance | kFlagAlphaPixels;

constexpr uint32_t kLowByteMask = 0xFF;
constexpr uint32_t kSecondByteMask = 0xFF00;
constexpr uint8_t kOpaque = 0xFF;

struct FourCCFormat
{
    uint32_t fourCC;
    TextureFormat::Enum format;
};

// DXT2 and DXT4 are the premultiplied-alpha forms of DXT3 and DXT5 with the same block layout, so
// they share their formats; that the colours are premultiplied is not recorded.
constexpr FourCCFormat kFourCCFormats[] = {
    {fourCC('D', 'X', 'T', '1'), TextureFormat::BC1}, {fourCC('D', 'X', 'T', '2'), TextureFormat::BC2},
    {fourCC('D', 'X', 'T', '3'), TextureFormat::BC2}, {fourCC('D', 'X', 'T', '4'), TextureFormat::BC3},
    {fourCC('D', 'X', 'T', '5'), TextureFormat::BC3}, {fourCC('B', 'C', '4', 'U'), TextureFormat::BC4},
    {fourCC('B', 'C', '5', 'U'), TextureFormat::BC5}, {fourCC('B', 'C', '7', 'U'), TextureFormat::BC7},
};

struct DxgiFormat
{
    uint32_t dxgi;
    TextureFormat::Enum format;
};

// Every DXGI format not listed (sRGB, signed-normalised, BC2, BC6H, BGRA ...) is refused.
constexpr DxgiFormat kDxgiFormats[] = {
    {9, TextureFormat::RGBA16},
    {10, TextureFormat::RGBA16F},
    {11, TextureFormat::RGBA16},
    {12, TextureFormat::RGBA16UI},
    {14, TextureFormat::RGBA16I},
    {16, TextureFormat::RG32F},
    {26, TextureFormat::R11F_G11F_B10F},
    {27, TextureFormat::RGBA8},
    {28, TextureFormat::RGBA8},
    {30, TextureFormat::RGBA8UI},
    {32, TextureFormat::RGBA8I},
    {33, TextureFormat::RG16},
    {34, TextureFormat::RG16F},
    {35, TextureFormat::RG16},
    {36, TextureFormat::RG16UI},
    {38, TextureFormat::RG16I},
    {41, TextureFormat::R32F},
    {48, TextureFormat::RG8},
    {49, TextureFormat::RG8},
    {50, TextureFormat::RG8UI},
    {52, TextureFormat::RG8I},
    {53, TextureFormat::R16},
    {54, TextureFormat::R16F},
    {56, TextureFormat::R16},
    {57, TextureFormat::R16UI},
    {59, TextureFormat::R16I},
    {60, TextureFormat::R8},
    {61, TextureFormat::R8},
    {62, TextureFormat::R8UI},
    {64, TextureFormat::R8I},
    {70, TextureFormat::BC1},
    {71, TextureFormat::BC1},
    {76, TextureFormat::BC3},
    {77, TextureFormat::BC3},
    {79, TextureFormat::BC4},
    {80, TextureFormat::BC4},
    {82, TextureFormat::BC5},
    {83, TextureFormat::BC5},
    {98, TextureFormat::BC7},
};
static_assert(TextureFormat::RGBA16 == 17 && TextureFormat::RG32F == 29 && TextureFormat::R11F_G11F_B10F == 31 &&
                  TextureFormat::BC7 == 38,
              "the DXGI table names formats by their engine values");

// Copying instead of casting the pointer allows unaligned offsets. The caller must have checked
// that the four bytes lie inside the data.
uint32_t readU32(const uint8_t* data, uint32_t offset)
{
    uint32_t v;
    memcpy(&v, data + offset, sizeof(v));
    return v;
}

// What the swizzle pass does to each pixel.
struct Swizzle
{
    uint32_t bytesPerPixel = 0; // 0: nothing
    bool swapRedBlue = false;
    bool forceOpaque = false; // X8 padding is not alpha
};

// Filled by readHeader. Only formats described by masks set the swizzle; for FourCC and DXGI
// formats it keeps its defaults, which change nothing.
struct Header
{
    uint32_t width, height, depth, mipCount, imageCount;
    TextureFormat format;
    Swizzle swizzle;
    uint32_t dataOffset;
};

TextureFormat formatOfFourCC(uint32_t code)
{
    for (const FourCCFormat& f : kFourCCFormats)
    {
        if (f.fourCC == code)
            return f.format;
    }
    VANTU_ASSERT(false, "DDS FourCC 0x%08x is not supported", code);
    return TextureFormat::Invalid;
}

TextureFormat formatOfDxgi(uint32_t dxgi)
{
    for (const DxgiFormat& f : kDxgiFormats)
    {
        if (f.dxgi == dxgi)
            return f.format;
    }
    VANTU_ASSERT(false, "DDS DXGI format %u is not supported", dxgi);
    return TextureFormat::Invalid;
}

// Formats described by bit masks; 16-bit pixels only as luminance and alpha (or R8G8), never
// the 5-6-5, 5-5-5-1 and 4-4-4-4 packings, which no 8-bit format holds.
TextureFormat formatOfMasks(const uint8_t* data, Swizzle& swizzle)
{
    const uint32_t flags = readU32(data, kOffsetPixelFlags);
    const uint32_t bits = readU32(data, kOffsetBitCount);
    // A blue mask of 0xFF puts blue in the first byte of the pixel, while the engine formats want
    // red there.
    const bool blueFirst = readU32(data, kOffsetBlueMask) == kLowByteMask;
    if ((flags == kFlagsRGBA || flags == kFlagRGB) && bits == 32)
    {
        // The pass is needed for either reason, so the pixel size is 4 in both cases: flags 0x41
        // with blue first swap and keep the alpha, flags 0x40 with red first only fill the alpha.
        swizzle = {4, blueFirst, flags == kFlagRGB};
        return TextureFormat::RGBA8;
    }
    if (flags == kFlagRGB && bits == 24)
    {
        // With red first there is nothing to do, and the size of 0 makes applySwizzle return at
        // once.
        swizzle = {blueFirst ? 3u : 0u, blueFirst, false};
        return TextureFormat::RGB8;
    }
    if (bits == 16)
    {
        const bool lowFirst = readU32(data, kOffsetRedMask) == kLowByteMask;
        // The second byte may be declared as green or as the alpha beside a luminance; both end up
        // in the second channel of RG8.
        const bool highSecond = readU32(data, kOffsetGreenMask) == kSecondByteMask ||
                                (flags == kFlagsLuminanceAlpha && readU32(data, kOffsetAlphaMask) == kSecondByteMask);
        if (lowFirst && highSecond)
            return TextureFormat::RG8;
        VANTU_ASSERT(false, "DDS 16-bit pixel format (flags 0x%x) is not supported", flags);
        return TextureFormat::Invalid;
    }
    // Flags and masks are not looked at here, so luminance and alpha-only files both become a
    // single red channel.
    if (bits == 8)
        return TextureFormat::R8;
    VANTU_ASSERT(false, "DDS pixel format (flags 0x%x, %u bits) is not supported", flags, bits);
    return TextureFormat::Invalid;
}

uint64_t levelSize(TextureFormat format, uint32_t width, uint32_t height, uint32_t depth)
{
    // Block formats store whole 4 by 4 blocks, so sizes round up: a 5 by 3 BC1 level has 2 * 1
    // blocks and takes 16 bytes, and a 1 by 1 level still takes 8. Widening the first factor makes
    // the whole product 64-bit.
    const uint64_t blocks = uint64_t((width + 3) / 4) * ((height + 3) / 4) * depth;
    switch (format)
    {
    case TextureFormat::BC1:
    case TextureFormat::BC4: return blocks * 8;
    case TextureFormat::BC2:
    case TextureFormat::BC3:
    case TextureFormat::BC5:
    case TextureFormat::BC7: return blocks * 16;
    default: return uint64_t(width) * uint32_t(TextureFormat::GetBytesPerPixel(format)) * height * depth;
    }
}

// Reported at the caller's line: the check that refused the file.
bool refuse(const char* reason, uint32_t a, uint32_t b, Vantu::SourceLocation where = Vantu::SourceLocation::current())
{
    return reportFailure(kAssertCategoryEngineData, "false", where, "DDS file refused: %s (%u, %u)", reason, a, b);
}

bool readHeader(const uint8_t* data, uint32_t size, Header& h)
{
    // Has to come first: isDDS only made sure of 4 bytes, while the fields read below reach up to
    // the alpha mask, which ends at 108.
    if (size < kDataOffset)
        return refuse("shorter than its header", size, kDataOffset);
    if (readU32(data, kOffsetHeaderSize) != kHeaderSize)
        return refuse("header size", readU32(data, kOffsetHeaderSize), kHeaderSize);
    h.width = readU32(data, kOffsetWidth);
    h.height = readU32(data, kOffsetHeight);
    h.depth = readU32(data, kOffsetDepth);
    h.mipCount = readU32(data, kOffsetMipCount);
    // A height, depth or mip count of 0 counts as 1. The width gets no such default and is refused
    // below when it is 0.
    h.height = h.height ? h.height : 1;
    h.depth = h.depth ? h.depth : 1;
    h.mipCount = h.mipCount ? h.mipCount : 1;
    h.imageCount = 1;
    h.dataOffset = kDataOffset;

    const uint32_t flags = readU32(data, kOffsetPixelFlags);
    const uint32_t code = readU32(data, kOffsetFourCC);
    if ((flags & kFlagFourCC) && code == kFourCCDX10)
    {
        // The DXGI format at 128 and the array size at 140 lie behind the plain header, so the
        // length is checked again before they are read.
        if (size < kDataOffsetDX10)
            return refuse("shorter than its DX10 header", size, kDataOffsetDX10);
        h.format = formatOfDxgi(readU32(data, kOffsetDxgiFormat));
        h.imageCount = readU32(data, kOffsetArraySize);
        h.dataOffset = kDataOffsetDX10;
    }
    else if (flags & kFlagFourCC)
        h.format = formatOfFourCC(code);
    else
        h.format = formatOfMasks(data, h.swizzle);

    if (!(h.format < TextureFormat::Invalid))
        return false; // reported with the format
    // These bounds come before load computes any level size, so levelSize only sees dimensions
    // within the limit.
    if (h.width == 0 || h.width > kMaxTextureDimension || h.height > kMaxTextureDimension ||
        h.depth > kMaxTextureDimension)
        return refuse("size", h.width, h.height);
    if (h.imageCount == 0 || h.imageCount > kMaxTextureArraySize)
        return refuse("array size", h.imageCount, kMaxTextureArraySize);
    // The longest of the three sides sets the length of the mip chain, because the others stay at
    // 1 while it is still being halved.
    uint32_t largest = h.width > h.height ? h.width : h.height;
    largest = largest > h.depth ? largest : h.depth;
    const uint32_t most = GetMaxMipCount(largest);
    // kMaxMips also bounds the mip index with which load writes into an image record.
    if (h.mipCount > most || h.mipCount > TextureData::kMaxMips)
        return refuse("mip count", h.mipCount, most);
    return true;
}

// Works in place on whole pixels and leaves a shorter rest alone. The bytes 10, 20, 30, 0 become
// 30, 20, 10, 255 when both steps apply. forceOpaque must go with 4 bytes per pixel, as p[3] would
// otherwise belong to the next one.
void applySwizzle(const Swizzle& s, uint8_t* pixels, uint64_t size)
{
    if (s.bytesPerPixel == 0)
        return;
    for (uint64_t i = 0; i + s.bytesPerPixel <= size; i += s.bytesPerPixel)
    {
        uint8_t* p = pixels + i;
        if (s.swapRedBlue)
        {
            const uint8_t r = p[2];
            p[2] = p[0];
            p[0] = r;
        }
        if (s.forceOpaque)
            p[3] = kOpaque;
    }
}

struct FileDataReturn
{
    void operator()(uint8_t* data) const { TextureLoader::FreeFileData(data); }
};

} // namespace

// When m_freeData is false the buffer stays with the caller and must outlive this object, whose
// level pointers lead into it.
DDSTextureData::~DDSTextureData()
{
    if (m_freeData)
        TextureLoader::FreeFileData(m_fileData);
}

bool DDSTextureLoader::isDDS(const uint8_t* data, uint32_t size)
{
    // Null and length are tested before the read, so a short buffer is simply not a DDS file.
    return data && size >= 4 && readU32(data, 0) == kMagic;
}

TextureData* DDSTextureLoader::load(uint8_t* data, uint32_t size, bool freeData, const ImageLimits& limits)
{
    // Owned from here on when asked: every refusal gives it back.
    std::unique_ptr<uint8_t, FileDataReturn> owned(freeData ? data : nullptr);
    if (!isDDS(data, size))
    {
        VANTU_ASSERT(false, "not a DDS file");
        return nullptr;
    }
    Header h;
    if (!readHeader(data, size, h) || !limits.acceptSize("DDS", h.width, h.height, 0))
        return nullptr;

    // Every level must lie inside the file before anything is recorded or swapped.
    uint64_t position = h.dataOffset;
    // Images follow one another, each with its levels from largest to smallest. A 4 by 4 BC1
    // texture with 3 levels takes 8 bytes for each, so behind a plain header the file needs at
    // least 152 bytes. The position is 64-bit, so it can pass the 32-bit file size without
    // wrapping.
    for (uint32_t image = 0; image < h.imageCount; ++image)
    {
        uint32_t w = h.width, ht = h.height, d = h.depth;
        for (uint32_t mip = 0; mip < h.mipCount; ++mip)
        {
            position += levelSize(h.format, w, ht, d);
            if (position > size)
            {
                // The report takes 32-bit numbers; a larger position is shown as UINT32_MAX rather
                // than as its low bits.
                refuse("levels past the end of the file", uint32_t(position > UINT32_MAX ? UINT32_MAX : position),
                       size);
                return nullptr;
            }
            // Each side halves, rounding down, and stops at 1: 5 becomes 2, then 1.
            w = w > 1 ? w / 2 : 1;
            ht = ht > 1 ? ht / 2 : 1;
            d = d > 1 ? d / 2 : 1;
        }
    }

    // The texture data gives the file back from now on.
    owned.release();
    // The guard has let go by now; if both held the buffer, it would be freed twice.
    std::unique_ptr<DDSTextureData> result(new DDSTextureData(data, freeData));
    result->m_width = static_cast<uint16_t>(h.width);
    result->m_height = static_cast<uint16_t>(h.height);
    result->m_depth = static_cast<uint16_t>(h.depth);
    result->m_mipmapCount = static_cast<uint16_t>(h.mipCount);
    result->m_imageCount = static_cast<uint16_t>(h.imageCount);
    result->m_format = h.format;
    result->m_images.resize(h.imageCount);

    // This walk must take the same steps as the one above, since only that one compares positions
    // with the file size.
    position = h.dataOffset;
    for (uint32_t image = 0; image < h.imageCount; ++image)
    {
        uint32_t w = h.width, ht = h.height, d = h.depth;
        TextureData::ImageRecord& record = result->m_images[image];
        for (uint32_t mip = 0; mip < h.mipCount; ++mip)
        {
            const uint64_t bytes = levelSize(h.format, w, ht, d);
            record.m_pixels[mip] = data + position;
            record.m_sizes[mip] = static_cast<uint32_t>(bytes);
            // The swap changes the file buffer itself while its header still says blue first, so
            // loading the same bytes again would swap the channels back.
            applySwizzle(h.swizzle, data + position, bytes);
            position += bytes;
            w = w > 1 ? w / 2 : 1;
            ht = ht > 1 ? ht / 2 : 1;
            d = d > 1 ? d / 2 : 1;
        }
    }
    return result.release();
}

} // namespace Vantu
