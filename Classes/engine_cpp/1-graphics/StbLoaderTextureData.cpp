// The generic image decoder: stb_image compiled here, once for the whole program, allocating
// from the engine heap and reading from memory only.

#include "engine_cpp/1-graphics/StbLoaderTextureData.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/ImageLimits.h"
#include "engine_cpp/1-graphics/TextureLoader.h"
#include "engine_cpp/1-memory/MemoryMgr.h"

#include <algorithm>
#include <bit>
#include <cstddef>

namespace {

void* stbMalloc(size_t size)
{
    return Vantu::MemoryMgr::getGlobalHeap()->alloc(size, 16, __FILE__, __LINE__);
}

void* stbRealloc(void* block, size_t size)
{
    return Vantu::MemoryMgr::getGlobalHeap()->realloc(block, size, 16, __FILE__, __LINE__);
}

void stbFree(void* block)
{
    Vantu::MemoryMgr::getGlobalHeap()->free(block, __FILE__, __LINE__);
}

} // namespace

#define STBI_MALLOC(size) stbMalloc(size)
#define STBI_REALLOC(block, size) stbRealloc(block, size)
#define STBI_FREE(block) stbFree(block)
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS 65535
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace Vantu {

namespace {

constexpr int32_t kMaxComponents = 4;
constexpr int32_t kGreyAlpha = 2;
constexpr uint64_t kBitsPerByte = 8;

// The format of a pixel of that many 8-bit channels.
TextureFormat formatOfComponents(int32_t components)
{
    switch (components)
    {
    case 1: return TextureFormat::R8;
    case 2: return TextureFormat::RG8;
    case 3: return TextureFormat::RGB8;
    case 4: return TextureFormat::RGBA8;
    default: return TextureFormat::Invalid;
    }
}

// The formats the decoder reads, in the order it tries them.
enum class StbKind : uint8_t
{
    Png,
    Bmp,
    Gif,
    Psd,
    Pic,
    Jpeg,
    Pnm,
    Hdr,
    Tga,
    Unknown,
};
constexpr const char* kStbKindNames[] = {"PNG", "BMP", "GIF", "PSD", "PIC", "JPEG", "PNM", "HDR", "TGA", "image"};
static_assert(sizeof kStbKindNames / sizeof kStbKindNames[0] == size_t(StbKind::Unknown) + 1);

// The file's bytes with bounded reads: past the end reads as 0, as the decoder reads it.
struct FileView
{
    const uint8_t* data;
    uint64_t size;

    uint32_t u8(uint64_t at) const { return at < size ? data[at] : 0; }
    uint32_t u16le(uint64_t at) const { return u8(at) | u8(at + 1) << kBitsPerByte; }
    uint32_t u16be(uint64_t at) const { return u8(at) << kBitsPerByte | u8(at + 1); }
    uint32_t u32be(uint64_t at) const { return u16be(at) << 2 * kBitsPerByte | u16be(at + 2); }
};

StbKind kindOf(const FileView& file)
{
    using Test = int (*)(stbi__context*);
    static constexpr Test kTests[] = {stbi__png_test,  stbi__bmp_test, stbi__gif_test, stbi__psd_test, stbi__pic_test,
                                      stbi__jpeg_test, stbi__pnm_test, stbi__hdr_test, stbi__tga_test};
    static_assert(sizeof kTests / sizeof kTests[0] == size_t(StbKind::Unknown));
    for (size_t i = 0; i < sizeof kTests / sizeof kTests[0]; ++i)
    {
        stbi__context context;
        stbi__start_mem(&context, file.data, int(file.size));
        if (kTests[i](&context))
            return StbKind(i);
    }
    return StbKind::Unknown;
}

// Most bytes one deflated byte gives back: a 258-byte match coded in two bits.
constexpr uint64_t kMaxInflateRatio = 1032;
constexpr uint64_t kPngBitDepthAt = 24;
constexpr uint64_t kPngColourTypeAt = 25;
constexpr uint32_t kPngChannelsOfType[] = {1, 0, 3, 1, 2, 0, 4};

uint64_t pngLeastBytes(const FileView& file, uint64_t w, uint64_t h)
{
    const uint32_t type = file.u8(kPngColourTypeAt);
    const uint32_t channels = type < sizeof kPngChannelsOfType / sizeof kPngChannelsOfType[0] ? kPngChannelsOfType[type]
                                                                                              : 1;
    const uint64_t rowBytes = ceilDiv(w * channels * file.u8(kPngBitDepthAt), kBitsPerByte);
    return ceilDiv(h * rowBytes, kMaxInflateRatio);
}

constexpr uint64_t kBmpInfoSizeAt = 14;
constexpr uint32_t kBmpCoreInfoSize = 12;
constexpr uint64_t kBmpCoreBitsAt = 24;
constexpr uint64_t kBmpBitsAt = 28;

// The decoder reads uncompressed rows only.
uint64_t bmpLeastBytes(const FileView& file, uint64_t w, uint64_t h)
{
    const bool core = file.u8(kBmpInfoSizeAt) == kBmpCoreInfoSize && file.u16le(kBmpInfoSizeAt + 2) == 0;
    const uint64_t bits = file.u16le(core ? kBmpCoreBitsAt : kBmpBitsAt);
    return h * ceilDiv(w * bits, kBitsPerByte);
}

constexpr uint64_t kPsdChannelsAt = 12;
constexpr uint64_t kPsdDepthAt = 22;
constexpr uint64_t kPsdBlocksAt = 26;
constexpr int kPsdSkippedBlocks = 3; // colour mode data, image resources, layers and masks
constexpr uint32_t kPsdReadChannels = 4;
constexpr uint64_t kPackBitsRun = 128; // pixels one two-byte run packet repeats

uint64_t psdLeastBytes(const FileView& file, uint64_t w, uint64_t h)
{
    const uint64_t stored = file.u16be(kPsdChannelsAt);
    // A file of no channel holds no image.
    const uint64_t read = std::max<uint64_t>(1, std::min<uint64_t>(stored, kPsdReadChannels));
    uint64_t at = kPsdBlocksAt;
    for (int i = 0; i < kPsdSkippedBlocks; ++i)
        at += 4 + uint64_t(file.u32be(at));
    if (at > file.size)
        return at; // its blocks end past the file
    const bool packBits = file.u16be(at) != 0;
    if (!packBits)
        return read * w * h * ceilDiv(file.u16be(kPsdDepthAt), kBitsPerByte);
    // Two bytes of row length per row and channel, then runs across the rows.
    return h * stored * 2 + read * 2 * ceilDiv(w * h, kPackBitsRun);
}

constexpr uint64_t kPicPacketsAt = 104;
constexpr uint64_t kPicPacketBytes = 4;
constexpr uint32_t kPicMaxPackets = 10;
constexpr uint32_t kPicChannelBits = 0xF0;
constexpr uint64_t kPicPureRun = 255;
constexpr uint64_t kPicMixedRun = 65535;
enum PicPacketType : uint32_t
{
    kPicRaw = 0,
    kPicPureRle = 1,
    kPicMixedRle = 2,
};

// Every row holds each packet's channels: raw, or runs of at most 255 (pure) or 65535 (mixed)
// pixels, each with its count and one value.
uint64_t picLeastBytes(const FileView& file, uint64_t w, uint64_t h)
{
    uint64_t rowBytes = 0;
    uint64_t at = kPicPacketsAt;
    for (uint32_t i = 0; i < kPicMaxPackets; ++i, at += kPicPacketBytes)
    {
        const uint64_t channels = std::popcount(file.u8(at + 3) & kPicChannelBits);
        switch (file.u8(at + 2))
        {
        case kPicRaw: rowBytes += w * channels; break;
        case kPicPureRle: rowBytes += channels ? ceilDiv(w, kPicPureRun) * (1 + channels) : 0; break;
        case kPicMixedRle: rowBytes += channels ? ceilDiv(w, kPicMixedRun) * (1 + channels) : 0; break;
        default: break;
        }
        if (file.u8(at) == 0)
            break;
    }
    // A file of no channel holds no image.
    return at + h * std::max<uint64_t>(rowBytes, 1);
}

// An MCU covers at most 32x32 pixels (sampling factors up to 4) and each is coded in a bit at
// least.
constexpr uint64_t kJpegLargestMcuSide = 32;

uint64_t jpegLeastBytes(uint64_t w, uint64_t h)
{
    return ceilDiv(ceilDiv(w, kJpegLargestMcuSide) * ceilDiv(h, kJpegLargestMcuSide), kBitsPerByte);
}

uint64_t pnmLeastBytes(const FileView& file, uint64_t w, uint64_t h, uint64_t channels)
{
    stbi__context context;
    stbi__start_mem(&context, file.data, int(file.size));
    const uint64_t bits = uint64_t(std::max(stbi__pnm_info(&context, nullptr, nullptr, nullptr), 8));
    return w * h * channels * ceilDiv(bits, kBitsPerByte);
}

constexpr uint64_t kHdrPixelBytes = 4;
constexpr uint64_t kHdrRleMinWidth = 8;
constexpr uint64_t kHdrRleMaxWidth = 32767;
constexpr uint64_t kHdrRun = 127;

// Rows the decoder may read run-length coded take a 4-byte head, then per component runs of at
// most 127 values in two bytes; other rows are 4 bytes a pixel.
uint64_t hdrLeastBytes(uint64_t w, uint64_t h)
{
    if (w < kHdrRleMinWidth || w > kHdrRleMaxWidth)
        return w * h * kHdrPixelBytes;
    return h * (kHdrPixelBytes + kHdrPixelBytes * 2 * ceilDiv(w, kHdrRun));
}

constexpr uint64_t kTgaHeaderBytes = 18;
constexpr uint64_t kTgaIdLengthAt = 0;
constexpr uint64_t kTgaColourMapTypeAt = 1;
constexpr uint64_t kTgaImageTypeAt = 2;
constexpr uint64_t kTgaColourMapLengthAt = 5;
constexpr uint64_t kTgaColourMapBitsAt = 7;
constexpr uint64_t kTgaBitsAt = 16;
constexpr uint32_t kTgaRleTypes = 8;
constexpr uint64_t kTgaPacketPixels = 128;

// The header, its id text and palette, then the pixels: raw, or packets of a head byte and one
// pixel at least, each giving at most 128 pixels.
uint64_t tgaLeastBytes(const FileView& file, uint64_t w, uint64_t h)
{
    const uint64_t pixelBytes = ceilDiv(file.u8(kTgaBitsAt), kBitsPerByte);
    const uint64_t palette = file.u8(kTgaColourMapTypeAt) == 1 ? file.u16le(kTgaColourMapLengthAt) *
                                                                     ceilDiv(file.u8(kTgaColourMapBitsAt), kBitsPerByte)
                                                               : 0;
    const bool rle = file.u8(kTgaImageTypeAt) >= kTgaRleTypes;
    const uint64_t pixels = rle ? ceilDiv(w * h, kTgaPacketPixels) * (1 + pixelBytes) : w * h * pixelBytes;
    return kTgaHeaderBytes + file.u8(kTgaIdLengthAt) + palette + pixels;
}

// The least a file of that kind making that claim holds; 0 where the claim costs no bytes (a
// GIF's canvas is filled with its background colour wherever no frame draws).
uint64_t leastFileBytes(StbKind kind, const FileView& file, uint64_t w, uint64_t h, uint64_t channels)
{
    switch (kind)
    {
    case StbKind::Png: return pngLeastBytes(file, w, h);
    case StbKind::Bmp: return bmpLeastBytes(file, w, h);
    case StbKind::Psd: return psdLeastBytes(file, w, h);
    case StbKind::Pic: return picLeastBytes(file, w, h);
    case StbKind::Jpeg: return jpegLeastBytes(w, h);
    case StbKind::Pnm: return pnmLeastBytes(file, w, h, channels);
    case StbKind::Hdr: return hdrLeastBytes(w, h);
    case StbKind::Tga: return tgaLeastBytes(file, w, h);
    case StbKind::Gif:
    case StbKind::Unknown: return 0;
    }
    return 0;
}

constexpr uint64_t kGifCanvasBytesPerPixel = 9; // the canvas, its background and its history
constexpr uint64_t kPsdCanvasBytesPerPixel = 4;
constexpr uint64_t kFloatBytes = 4;

// What the decoder allocates: its own image (in the file's channels, a GIF's canvas, an HDR's
// floats), then the one in the channels asked for when they differ.
uint64_t decodeWorkBytes(StbKind kind, uint64_t w, uint64_t h, uint64_t channels, uint64_t wanted)
{
    const uint64_t pixels = w * h;
    uint64_t own = pixels * channels;
    if (kind == StbKind::Gif)
        own = pixels * kGifCanvasBytesPerPixel;
    else if (kind == StbKind::Psd)
        own = pixels * kPsdCanvasBytesPerPixel;
    else if (kind == StbKind::Hdr)
        own = pixels * channels * (kFloatBytes + 1);
    return own + (wanted != 0 && wanted != channels ? pixels * wanted : 0);
}

} // namespace

StbLoaderTextureData::~StbLoaderTextureData()
{
    stbi_image_free(m_images[0].m_pixels[0]);
}

TextureData* TextureLoader::loadWithStb(const uint8_t* fileData, uint32_t size, int32_t requiredComponents,
                                        const ImageLimits& limits)
{
    if (!VANTU_VERIFY(requiredComponents == 0 || requiredComponents <= 4) || requiredComponents < 0 || !fileData ||
        size == 0 || size > uint32_t(INT32_MAX))
        return nullptr;

    int width = 0;
    int height = 0;
    int channels = 0;
    if (!stbi_info_from_memory(fileData, int(size), &width, &height, &channels))
        return nullptr;
    const FileView file{fileData, size};
    const StbKind kind = kindOf(file);
    // Grey and alpha has no 8-bit format of its own that the draw code reads: it becomes RGBA8,
    // as does a PIC (decoded as RGBA below).
    const int32_t wanted = requiredComponents != 0                          ? requiredComponents
                           : channels == kGreyAlpha || kind == StbKind::Pic ? kMaxComponents
                                                                            : 0;
    const int32_t components = wanted != 0 ? wanted : channels;
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * uint64_t(components);
    const char* kindName = kStbKindNames[size_t(kind)];
    if (formatOfComponents(components) == TextureFormat::Invalid || width <= 0 || height <= 0)
    {
        limits.refuse("image of " + std::to_string(width) + "x" + std::to_string(height) + " pixels and " +
                          std::to_string(channels) + " channels",
                      uint64_t(std::max(width, 0)), uint64_t(std::max(height, 0)), false);
        return nullptr;
    }
    const uint64_t w = uint64_t(width), h = uint64_t(height);
    if (!limits.acceptSize(kindName, w, h, decodeWorkBytes(kind, w, h, uint64_t(channels), uint64_t(wanted))) ||
        !limits.acceptFileBytes(kindName, w, h, leastFileBytes(kind, file, w, h, uint64_t(channels)), size))
        return nullptr;

    // A PIC is decoded as the RGBA it is made in, then converted: the decoder converts a failed
    // PIC's missing pixels to any other count through a null pointer.
    const int32_t decoded = kind == StbKind::Pic ? kMaxComponents : wanted;
    uint8_t* pixels = stbi_load_from_memory(fileData, int(size), &width, &height, &channels, decoded);
    if (pixels && decoded != wanted)
        pixels = stbi__convert_format(pixels, decoded, wanted, unsigned(width), unsigned(height));
    if (!pixels)
        return nullptr;
    StbLoaderTextureData* data = new StbLoaderTextureData();
    data->m_width = static_cast<uint16_t>(width);
    data->m_height = static_cast<uint16_t>(height);
    data->m_depth = 1;
    data->m_format = formatOfComponents(components);
    data->m_images[0].m_pixels[0] = pixels;
    data->m_images[0].m_sizes[0] = static_cast<uint32_t>(bytes);
    return data;
}

} // namespace Vantu
