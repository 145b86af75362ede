/*
 * Decodes a PNG held in memory into a single-level texture, with libspng doing the parsing and
 * inflating. load reads the header first, checks the claimed size against the caller's limits and
 * the file's length, picks an output format, and only then allocates the pixels and decodes. The
 * palette is copied after a successful decode. The library's memory and the pixels come from the
 * same engine heap, so the pixel block can pass from load to the PNGTextureData that later frees
 * it.
 */
#include "engine_cpp/1-graphics/PNGTextureLoader.h"

#include "engine_cpp/1-debug/Budget.h"
#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-memory/MemoryMgr.h"

#include <spng.h>

#include <bit>
#include <cstring>
#include <memory>

namespace Vantu {

namespace {

// The library hands 16-bit samples over in host order; the texture data wants them little-endian.
static_assert(std::endian::native == std::endian::little, "16-bit PNG samples need swapping on this host");

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr uint32_t kRedShift = 24;
constexpr uint32_t kGreenShift = 16;
constexpr uint32_t kBlueShift = 8;
constexpr uint8_t kPngOpaque = 255;
constexpr uint8_t kEightBits = 8;
constexpr uint8_t kSixteenBits = 16;
constexpr uint64_t kHeapAlignment = 16;

// The library allocates through the engine heap, tagged with this file.
void* pngMalloc(size_t size)
{
    return MemoryMgr::getGlobalHeap()->alloc(size, kHeapAlignment, __FILE__, __LINE__);
}

void* pngRealloc(void* block, size_t size)
{
    return MemoryMgr::getGlobalHeap()->realloc(block, size, kHeapAlignment, __FILE__, __LINE__);
}

void* pngCalloc(size_t count, size_t size)
{
    // count * size could wrap to a small number and yield a block shorter than asked: with size 2,
    // a count of SIZE_MAX / 2 + 1 multiplies to 0. Testing size first avoids dividing by zero.
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    void* block = pngMalloc(count * size);
    if (block)
        memset(block, 0, count * size);
    return block;
}

void pngFree(void* block)
{
    MemoryMgr::getGlobalHeap()->free(block, __FILE__, __LINE__);
}

struct ContextFree
{
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// The pixels come from pngMalloc, so they must go back to that heap and not through delete.
struct PngHeapFree
{
    void operator()(uint8_t* block) const { pngFree(block); }
};

// Reported at the caller's line: the check that refused the file.
bool reportRefusal(const char* message, Vantu::SourceLocation where = Vantu::SourceLocation::current())
{
    return reportFailure(kAssertCategoryEngineData, "false", where, "%s", message);
}

// bytesPerPixel must agree with spngFormat: load multiplies it out and refuses the image when the
// library's decoded size differs.
struct Output
{
    int spngFormat;
    int decodeFlags;
    TextureFormat format;
    uint32_t bytesPerPixel;
};

// What the decode gives for the file's colour type and bit depth. False (reported) for the kinds
// refused.
bool chooseOutput(const spng_ihdr& ihdr, Output& out)
{
    const uint8_t type = ihdr.color_type;
    // Colour and palette images, and 8-bit grey with alpha, which no format holds as stored,
    // become RGBA8, with their transparency applied.
    if (type == SPNG_COLOR_TYPE_TRUECOLOR || type == SPNG_COLOR_TYPE_INDEXED ||
        (type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA && ihdr.bit_depth == kEightBits))
    {
        // This comes before the depth test, so palette images of 1, 2 or 4 bits are accepted, and
        // 16-bit truecolour is reduced to 8 bits a channel.
        out = {SPNG_FMT_RGBA8, SPNG_DECODE_TRNS, TextureFormat::RGBA8, 4};
        return true;
    }
    // Grey images of fewer than 8 bits are refused here.
    if (ihdr.bit_depth != kEightBits && ihdr.bit_depth != kSixteenBits)
        return reportRefusal("Only bit depth of 8 and 16 are allowed in png");
    // Only 16-bit grey with alpha gets this far, since the 8-bit kind has already returned.
    if (type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA)
        return reportRefusal("GREY+ALPHA and RGB are not allowed in png");
    const bool wide = ihdr.bit_depth == kSixteenBits;
    // As stored: no conversion.
    if (type == SPNG_COLOR_TYPE_GRAYSCALE)
        out = {SPNG_FMT_PNG, 0, wide ? TextureFormat::R16 : TextureFormat::R8, wide ? 2u : 1u};
    else
        out = {SPNG_FMT_PNG, 0, wide ? TextureFormat::RGBA16 : TextureFormat::RGBA8, wide ? 8u : 4u};
    return true;
}

// Most bytes one deflated byte gives back: a 258-byte match coded in two bits.
constexpr uint64_t kMaxDeflateRatio = 1032;
constexpr uint64_t kBitsPerByte = 8;

uint32_t channelsOf(uint8_t colourType)
{
    // Grey and palette images share the default: one sample per pixel.
    switch (colourType)
    {
    case SPNG_COLOR_TYPE_TRUECOLOR: return 3;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: return 4;
    default: return 1;
    }
}

// The least a file holds whose deflated rows unpack to the claimed image.
uint64_t leastFileBytes(const spng_ihdr& ihdr)
{
    // Rows round up to whole bytes, so 10 pixels of 1 bit take 2. An RGBA8 image of 1000x1000 has
    // rows of 4000 bytes, 4000000 in all, and so needs a file of at least 3876 bytes. The filter
    // byte of each row is left out, which only lowers the bound.
    const uint64_t rowBytes = ceilDiv(uint64_t(ihdr.width) * channelsOf(ihdr.color_type) * ihdr.bit_depth,
                                      kBitsPerByte);
    return ceilDiv(uint64_t(ihdr.height) * rowBytes, kMaxDeflateRatio);
}

void copyPalette(spng_ctx* ctx, uint32_t* paletteCount, uint32_t** palette)
{
    if (!paletteCount)
        return;
    spng_plte plte;
    if (spng_get_plte(ctx, &plte) != 0)
        return;
    *paletteCount = plte.n_entries;
    if (!palette || plte.n_entries == 0)
        return;
    spng_trns trns;
    // The transparency chunk may list fewer alphas than the palette has entries; the remaining
    // entries are opaque. With 3 entries and 1 alpha, entries 1 and 2 get 255.
    const uint32_t alphas = spng_get_trns(ctx, &trns) == 0 ? trns.n_type3_entries : 0;
    uint32_t* out = static_cast<uint32_t*>(
        MemoryMgr::getGlobalHeap()->alloc(plte.n_entries * sizeof(uint32_t), alignof(uint32_t), __FILE__, __LINE__));
    for (uint32_t i = 0; i < plte.n_entries; ++i)
    {
        const spng_plte_entry& c = plte.entries[i];
        const uint8_t alpha = i < alphas ? trns.type3_alpha[i] : kPngOpaque;
        // Red 255, green 128, blue 0 and alpha 255 pack to 0xFF8000FF.
        out[i] = uint32_t(c.red) << kRedShift | uint32_t(c.green) << kGreenShift | uint32_t(c.blue) << kBlueShift |
                 alpha;
    }
    *palette = out;
}

} // namespace

PNGTextureData::~PNGTextureData()
{
    pngFree(m_images[0].m_pixels[0]);
}

bool PNGTextureLoader::isPNG(const uint8_t* data, uint32_t size)
{
    // The length is tested before memcmp, so a short buffer is not read past its end.
    return data && size >= sizeof(kSignature) && memcmp(data, kSignature, sizeof(kSignature)) == 0;
}

TextureData* PNGTextureLoader::load(const uint8_t* data, uint32_t size, uint32_t* paletteCount, uint32_t** palette,
                                    const ImageLimits& limits)
{
    Budget::TimeScope timing("PNGTextureLoader::load");
    // Both outputs are cleared before anything can fail, so an early return leaves a count of 0
    // and a null palette.
    if (paletteCount)
        *paletteCount = 0;
    if (palette)
        *palette = nullptr;
    if (!data)
        return nullptr;

    // The zlib Adler-32 check is skipped; the chunk CRCs are still checked.
    spng_alloc alloc = {pngMalloc, pngRealloc, pngCalloc, pngFree};
    std::unique_ptr<spng_ctx, ContextFree> ctx(spng_ctx_new2(&alloc, SPNG_CTX_IGNORE_ADLER32));
    if (!ctx)
        return nullptr;
    spng_set_image_limits(ctx.get(), kMaxTextureDimension, kMaxTextureDimension);
    int error = spng_set_png_buffer(ctx.get(), data, size);
    spng_ihdr ihdr;
    // Each library call runs only if the one before succeeded, so error holds the first failure.
    if (error == 0)
        error = spng_get_ihdr(ctx.get(), &ihdr);
    if (error != 0)
    {
        reportRefusal(spng_strerror(error));
        return nullptr;
    }
    // The work size is passed as 0 because the output format is not chosen yet; the decoded size
    // is checked against kMaxDecodedBytes below.
    if (!limits.acceptSize("PNG", ihdr.width, ihdr.height, 0) ||
        !limits.acceptFileBytes("PNG", ihdr.width, ihdr.height, leastFileBytes(ihdr), size))
        return nullptr;
    Output out;
    if (!chooseOutput(ihdr, out))
        return nullptr;
    const uint64_t bytes = uint64_t(ihdr.width) * ihdr.height * out.bytesPerPixel;
    size_t decodedSize = 0;
    error = spng_decoded_image_size(ctx.get(), out.spngFormat, &decodedSize);
    if (error == 0 && (bytes > kMaxDecodedBytes || decodedSize != bytes))
    {
        VANTU_ASSERT_CAT(kAssertCategoryEngineData, false, "PNG of %ux%u pixels refused", ihdr.width, ihdr.height);
        return nullptr;
    }
    std::unique_ptr<uint8_t, PngHeapFree> pixels(error == 0 ? static_cast<uint8_t*>(pngMalloc(decodedSize)) : nullptr);
    // Null without an error means the heap gave no block. Null with an error means none was
    // requested, and the test after the decode reports that error.
    if (error == 0 && !pixels)
        return nullptr;
    if (error == 0)
        error = spng_decode_image(ctx.get(), pixels.get(), decodedSize, out.spngFormat, out.decodeFlags);
    if (error != 0)
    {
        reportRefusal(spng_strerror(error));
        return nullptr;
    }
    copyPalette(ctx.get(), paletteCount, palette);

    PNGTextureData* result = new PNGTextureData();
    // The casts keep the size only while kMaxTextureDimension fits in 16 bits.
    result->m_width = static_cast<uint16_t>(ihdr.width);
    result->m_height = static_cast<uint16_t>(ihdr.height);
    result->m_depth = 1;
    result->m_format = out.format;
    // Of the formats chooseOutput gives, only R16 and RGBA16 have 2 or 8 bytes per pixel, so this
    // picks out 16-bit channels.
    result->m_channelEncoding = out.bytesPerPixel == 2 || out.bytesPerPixel == 8 ? 3 : 1;
    // From here the result owns the block, and its destructor frees it.
    result->m_images[0].m_pixels[0] = pixels.release();
    result->m_images[0].m_sizes[0] = static_cast<uint32_t>(bytes);
    return result;
}

} // namespace Vantu
