#include "engine_cpp/1-graphics/PNGTextureLoader.h"

#include "engine_cpp/1-debug/Budget.h"
#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-memory/MemoryMgr.h"

#include <lodepng.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace Vantu {

namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr uint32_t kRedShift = 24;
constexpr uint32_t kGreenShift = 16;
constexpr uint32_t kBlueShift = 8;

struct StateGuard
{
    StateGuard() { lodepng_state_init(&m_state); }
    ~StateGuard() { lodepng_state_cleanup(&m_state); }
    StateGuard(const StateGuard&) = delete;
    StateGuard& operator=(const StateGuard&) = delete;
    LodePNGState m_state;
};

struct MallocFree
{
    void operator()(uint8_t* p) const { free(p); }
};

bool reportRefusal(const char* message)
{
    VANTU_ASSERT_CAT(kAssertCategoryEngineData, false, "%s", message);
    return false;
}

// What the decode gives for the file's colour type and bit depth: the raw mode asked of the
// library, the format and its bytes per pixel. False (reported) for the kinds refused.
bool chooseOutput(const LodePNGColorMode& file, LodePNGState& state, TextureFormat& format, uint32_t& bytesPerPixel)
{
    const LodePNGColorType type = file.colortype;
    // Colour and palette images, and 8-bit grey with alpha, which no format holds as stored,
    // become RGBA8.
    if (type == LCT_RGB || type == LCT_PALETTE || (type == LCT_GREY_ALPHA && file.bitdepth == 8))
    {
        state.decoder.color_convert = 1;
        state.info_raw.colortype = LCT_RGBA;
        state.info_raw.bitdepth = 8;
        format = TextureFormat::RGBA8;
        bytesPerPixel = 4;
        return true;
    }
    if (file.bitdepth != 8 && file.bitdepth != 16)
        return reportRefusal("Only bit depth of 8 and 16 are allowed in png");
    if (type == LCT_GREY_ALPHA)
        return reportRefusal("GREY+ALPHA and RGB are not allowed in png");
    const bool wide = file.bitdepth == 16;
    if (type == LCT_GREY)
    {
        format = wide ? TextureFormat::R16 : TextureFormat::R8;
        bytesPerPixel = wide ? 2 : 1;
    }
    else
    {
        format = wide ? TextureFormat::RGBA16 : TextureFormat::RGBA8;
        bytesPerPixel = wide ? 8 : 4;
    }
    // As stored: no conversion.
    state.decoder.color_convert = 0;
    return true;
}

void swapToLittleEndian(uint8_t* pixels, uint64_t size)
{
    for (uint64_t i = 0; i + 1 < size; i += 2)
    {
        const uint8_t high = pixels[i];
        pixels[i] = pixels[i + 1];
        pixels[i + 1] = high;
    }
}

void copyPalette(const LodePNGColorMode& file, uint32_t* paletteCount, uint32_t** palette)
{
    if (!paletteCount)
        return;
    *paletteCount = static_cast<uint32_t>(file.palettesize);
    if (!palette)
        return;
    *palette = nullptr;
    if (file.palettesize == 0)
        return;
    uint32_t* out = static_cast<uint32_t*>(
        MemoryMgr::getGlobalHeap()->alloc(file.palettesize * sizeof(uint32_t), alignof(uint32_t), __FILE__, __LINE__));
    for (size_t i = 0; i < file.palettesize; ++i)
    {
        const unsigned char* c = file.palette + 4 * i;
        out[i] = uint32_t(c[0]) << kRedShift | uint32_t(c[1]) << kGreenShift | uint32_t(c[2]) << kBlueShift | c[3];
    }
    *palette = out;
}

} // namespace

PNGTextureData::~PNGTextureData()
{
    free(m_images[0].m_pixels[0]);
}

bool PNGTextureLoader::isPNG(const uint8_t* data, uint32_t size)
{
    return data && size >= sizeof(kSignature) && memcmp(data, kSignature, sizeof(kSignature)) == 0;
}

TextureData* PNGTextureLoader::load(const uint8_t* data, uint32_t size, uint32_t* paletteCount, uint32_t** palette)
{
    Budget::TimeScope timing("PNGTextureLoader::load");
    if (paletteCount)
        *paletteCount = 0;
    if (palette)
        *palette = nullptr;
    if (!data)
        return nullptr;

    StateGuard guard;
    LodePNGState& state = guard.m_state;
    state.decoder.zlibsettings.ignore_adler32 = 1;
    state.decoder.color_convert = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned error = lodepng_inspect(&width, &height, &state, data, size);
    if (error)
    {
        reportRefusal(lodepng_error_text(error));
        return nullptr;
    }
    TextureFormat format;
    uint32_t bytesPerPixel = 0;
    if (!chooseOutput(state.info_png.color, state, format, bytesPerPixel))
        return nullptr;
    const uint64_t bytes = uint64_t(width) * height * bytesPerPixel;
    if (width == 0 || height == 0 || width > kMaxTextureDimension || height > kMaxTextureDimension ||
        bytes > kMaxDecodedBytes)
    {
        VANTU_ASSERT_CAT(kAssertCategoryEngineData, false, "PNG of %ux%u pixels refused", width, height);
        return nullptr;
    }

    unsigned char* decoded = nullptr;
    error = lodepng_decode(&decoded, &width, &height, &state, data, size);
    std::unique_ptr<uint8_t, MallocFree> pixels(decoded);
    if (error || !decoded)
    {
        reportRefusal(lodepng_error_text(error));
        return nullptr;
    }
    copyPalette(state.info_png.color, paletteCount, palette);
    if (bytesPerPixel == 2 || bytesPerPixel == 8)
        swapToLittleEndian(decoded, bytes);

    PNGTextureData* result = new PNGTextureData();
    result->m_width = static_cast<uint16_t>(width);
    result->m_height = static_cast<uint16_t>(height);
    result->m_depth = 1;
    result->m_format = format;
    result->m_channelEncoding = (bytesPerPixel == 2 || bytesPerPixel == 8) ? 3 : 1;
    result->m_images[0].m_pixels[0] = pixels.release();
    result->m_images[0].m_sizes[0] = static_cast<uint32_t>(bytes);
    return result;
}

} // namespace Vantu
