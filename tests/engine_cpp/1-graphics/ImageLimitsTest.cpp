// A file's claim is refused from its header before anything is decoded, in every format the
// loader reads: above the caller's size, above the engine's bounds, or more than its bytes hold.
// Real files of each format, as large as their bytes allow, still decode.

#include "engine_cpp/1-graphics/ImageLimits.h"
#include "engine_win32/1-graphics/WinTextureLoader.h"

#include "support/AssertCapture.h"
#include "support/TextureFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <lodepng.h>
#include <stb_image_write.h>

#include <memory>
#include <string>

namespace image_limits_test {

using namespace Vantu;
using vtest::Bytes;

void put16le(Bytes& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

void put16be(Bytes& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

void put32be(Bytes& b, size_t at, uint32_t v)
{
    put16be(b, at, v >> 16);
    put16be(b, at + 2, v);
}

// The text's bytes, then that many more of one value.
Bytes text(const std::string& s, size_t more = 0, uint8_t value = 0)
{
    Bytes b(s.begin(), s.end());
    b.resize(b.size() + more, value);
    return b;
}

// A TGA header of that type claiming the size; no pixel follows. The 17-byte form stops before
// the descriptor byte, as the file the level fuzzer found.
Bytes tgaHeader(uint8_t type, uint16_t w, uint16_t h, uint8_t bits, size_t length = 18)
{
    Bytes b(18, 0);
    b[2] = type;
    put16le(b, 12, w);
    put16le(b, 14, h);
    b[16] = bits;
    b.resize(length);
    return b;
}

Bytes bmpHeader(uint32_t w, uint32_t h, uint16_t bits)
{
    Bytes b(54, 0);
    b[0] = 'B', b[1] = 'M';
    vtest::putU32(b, 10, 54);
    vtest::putU32(b, 14, 40);
    vtest::putU32(b, 18, w);
    vtest::putU32(b, 22, h);
    put16le(b, 26, 1);
    put16le(b, 28, bits);
    return b;
}

// RGB, 8 bits, three channels; empty mode, resource and layer blocks, then the compression.
Bytes psdHeader(uint32_t w, uint32_t h, uint16_t compression)
{
    Bytes b(26 + 12 + 2, 0);
    memcpy(b.data(), "8BPS", 4);
    put16be(b, 4, 1);
    put16be(b, 12, 3);
    put32be(b, 14, h);
    put32be(b, 18, w);
    put16be(b, 22, 8);
    put16be(b, 24, 3);
    put16be(b, 38, compression);
    return b;
}

// One packet of red, green and blue in mixed runs, and the first byte of its rows (the decoder
// refuses a file that ends with its packets).
Bytes picHeader(uint16_t w, uint16_t h)
{
    Bytes b(109, 0);
    const uint8_t magic[] = {0x53, 0x80, 0xF6, 0x34};
    memcpy(b.data(), magic, 4);
    memcpy(b.data() + 88, "PICT", 4);
    put16be(b, 92, w);
    put16be(b, 94, h);
    b[104] = 0, b[105] = 8, b[106] = 2, b[107] = 0xE0;
    return b;
}

// Start of image and a baseline frame header of one component.
Bytes jpegHeader(uint16_t w, uint16_t h)
{
    Bytes b = {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 0, 0, 0, 1, 1, 0x11, 0};
    put16be(b, 7, h);
    put16be(b, 9, w);
    return b;
}

Bytes gifHeader(uint16_t w, uint16_t h)
{
    Bytes b = text("GIF89a");
    b.resize(13, 0);
    put16le(b, 6, w);
    put16le(b, 8, h);
    return b;
}

// A 1x1 PNG whose header is made to claim the size (its check value made again).
Bytes pngClaiming(uint32_t w, uint32_t h, vtest::PngColour colour)
{
    Bytes png = vtest::encodePng(Bytes(colour == vtest::kPngGrey ? 1 : 4, 7), 1, 1, colour, 8);
    put32be(png, 16, w);
    put32be(png, 20, h);
    lodepng_chunk_generate_crc(png.data() + 8);
    return png;
}

Bytes ddsClaiming(uint32_t w, uint32_t h)
{
    vtest::DDSFile dds;
    dds.width = w;
    dds.height = h;
    return dds.bytes();
}

Bytes pvrClaiming(uint32_t w, uint32_t h)
{
    vtest::PVRFile pvr;
    pvr.formatLow = vtest::PVRFile::names("rgba");
    pvr.formatHigh = vtest::PVRFile::widths(8, 8, 8, 8);
    pvr.width = w;
    pvr.height = h;
    return pvr.bytes();
}

struct Decoded
{
    std::unique_ptr<TextureData> data;
    ImageRefusal refusal;
};

Decoded decode(const Bytes& file, uint32_t maxSide = kMaxTextureDimension)
{
    static WinTextureLoader loader;
    Decoded out;
    Bytes copy = file;
    const ImageLimits limits{maxSide, maxSide, &out.refusal};
    out.data.reset(loader.loadFromMemory(copy.data(), uint32_t(copy.size()), "", false, limits));
    return out;
}

TEST(ImageLimitsTest, ClaimsAreRefusedFromTheHeaderInEveryFormat)
{
    enum Why
    {
        kFile,   // more than the file's bytes hold
        kCaller, // above the caller's size
        kEngine, // above the engine's bound on one decode
    };
    struct Case
    {
        const char* name;
        Bytes file;
        uint32_t maxSide;
        Why why;
        uint32_t width, height;
    };
    constexpr uint32_t kAny = kMaxTextureDimension;
    const Case cases[] = {
        {"17-byte run-length TGA", tgaHeader(10, 32329, 8224, 32, 17), kAny, kFile, 32329, 8224},
        {"17-byte TGA above the level's side", tgaHeader(10, 32329, 8224, 32, 17), 1280, kCaller, 32329, 8224},
        {"run-length TGA one packet short", tgaHeader(10, 129, 1, 8), kAny, kFile, 129, 1},
        {"uncompressed TGA", tgaHeader(2, 1000, 1000, 24), kAny, kFile, 1000, 1000},
        {"colour-mapped run-length TGA",
         [] {
             Bytes b = tgaHeader(9, 4000, 4000, 8);
             b[1] = 1, b[7] = 24;
             return b;
         }(),
         kAny, kFile, 4000, 4000},
        {"BMP", bmpHeader(4000, 4000, 24), kAny, kFile, 4000, 4000},
        {"raw PSD", psdHeader(4000, 4000, 0), kAny, kFile, 4000, 4000},
        {"run-length PSD", psdHeader(4000, 4000, 1), kAny, kFile, 4000, 4000},
        {"PIC", picHeader(4000, 4000), kAny, kFile, 4000, 4000},
        {"binary PPM", text("P6\n4000 4000\n255\n"), kAny, kFile, 4000, 4000},
        {"16-bit PGM", text("P5\n3000 3000\n65535\n", 3000 * 3000), kAny, kFile, 3000, 3000},
        {"run-length HDR", text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4000 +X 4000\n"), kAny, kFile, 4000, 4000},
        {"JPEG", jpegHeader(30000, 30000), kAny, kFile, 30000, 30000},
        {"PNG", pngClaiming(30000, 30000, vtest::kPngGrey), kAny, kFile, 30000, 30000},
        {"PNG above the caller's side", pngClaiming(1281, 1, vtest::kPngRGBA), 1280, kCaller, 1281, 1},
        {"GIF above the caller's side", gifHeader(2000, 10), 1280, kCaller, 2000, 10},
        // Its canvas, background and history take 9 bytes a pixel.
        {"GIF canvas above a decode's bound", gifHeader(12000, 12000), kAny, kEngine, 12000, 12000},
        {"DDS above the caller's side", ddsClaiming(4096, 4096), 1024, kCaller, 4096, 4096},
        {"PVR above the caller's side", pvrClaiming(4096, 4096), 1024, kCaller, 4096, 4096},
    };
    const char* const kReasons[] = {"bytes of file", "its caller takes", "bytes to decode"};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        vtest::AssertCapture capture;
        const Decoded d = decode(c.file, c.maxSide);
        EXPECT_FALSE(d.data);
        EXPECT_NE(d.refusal.reason.find(kReasons[c.why]), std::string::npos) << d.refusal.reason;
        EXPECT_EQ(d.refusal.aboveCallerSize, c.why == kCaller);
        EXPECT_EQ(d.refusal.claimedWidth, c.width);
        EXPECT_EQ(d.refusal.claimedHeight, c.height);
        // Kept for the caller, who names the file: nothing reported here.
        EXPECT_EQ(capture.count(), 0u) << (capture.count() ? capture.asserts()[0].message : "");
    }
}

Bytes written(void (*write)(stbi_write_func*, void*, int, int, const void*), int w, int h, int channels)
{
    const Bytes pixels(size_t(w) * h * channels, 200);
    Bytes out;
    write(
        [](void* context, void* data, int size) {
            Bytes* o = static_cast<Bytes*>(context);
            o->insert(o->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &out, w, h, pixels.data());
    return out;
}

// Files of one colour compress the most: the least bytes a real file of that size holds.
TEST(ImageLimitsTest, RealFilesOfOneColourStillDecode)
{
    struct Case
    {
        const char* name;
        Bytes file;
        uint32_t maxSide;
    };
    using Write = void (*)(stbi_write_func*, void*, int, int, const void*);
    const Write tga = [](stbi_write_func* f, void* c, int w, int h, const void* p) {
        stbi_write_tga_to_func(f, c, w, h, 4, p);
    };
    const Write bmp = [](stbi_write_func* f, void* c, int w, int h, const void* p) {
        stbi_write_bmp_to_func(f, c, w, h, 3, p);
    };
    const Write jpg = [](stbi_write_func* f, void* c, int w, int h, const void* p) {
        stbi_write_jpg_to_func(f, c, w, h, 1, p, 50);
    };
    const Write png = [](stbi_write_func* f, void* c, int w, int h, const void* p) {
        stbi_write_png_to_func(f, c, w, h, 1, p, w);
    };
    const Case cases[] = {
        {"run-length TGA", written(tga, 1024, 1024, 4), kMaxTextureDimension},
        {"run-length TGA at the caller's side", written(tga, 1280, 1280, 4), 1280},
        {"BMP", written(bmp, 300, 200, 3), kMaxTextureDimension},
        {"JPEG", written(jpg, 2048, 2048, 1), kMaxTextureDimension},
        {"PNG through the generic writer", written(png, 2048, 2048, 1), kMaxTextureDimension},
        {"PNG at the level's side", vtest::encodePng(Bytes(1280 * 1280 * 4, 9), 1280, 1280, vtest::kPngRGBA, 8), 1280},
        {"PPM", text("P6\n2 1\n255\n", 6, 1), kMaxTextureDimension},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Decoded d = decode(c.file, c.maxSide);
        EXPECT_TRUE(d.data) << d.refusal.reason;
        EXPECT_TRUE(d.refusal.reason.empty());
    }
}

// Without a place to keep the reason, the decoder reports it.
TEST(ImageLimitsTest, ARefusalNobodyKeepsIsReported)
{
    vtest::AssertCapture capture;
    Bytes file = tgaHeader(10, 32329, 8224, 32, 17);
    EXPECT_EQ(TextureLoader::loadWithStb(file.data(), uint32_t(file.size()), 0), nullptr);
    EXPECT_EQ(capture.countMessage("TGA of 32329x8224 pixels needs at least"), 1u);
}

// A PIC whose packets the decoder cannot read (1x1, packet type 3) is a failed decode, not a
// crash: the decoder's conversion of its missing pixels read through a null pointer.
TEST(ImageLimitsTest, APicTheDecoderCannotReadIsRefused)
{
    // The magic, a comment of zeros up to the "PICT" id, 1x1, then one packet of type 3.
    constexpr size_t kIdAt = 0x58;
    const uint8_t head[] = {0x53, 0x80, 0xF6, 0x34};
    const uint8_t pict[] = {'P', 'I', 'C', 'T', 0x00, 0x01, 0x00, 0x01, 0, 0, 0, 0,
                            0,   0,   0,   0,   0x00, 0x08, 0x03, 0xE0, 0, 0, 0, 0};
    Bytes file(kIdAt + sizeof pict, 0);
    std::copy(std::begin(head), std::end(head), file.begin());
    std::copy(std::begin(pict), std::end(pict), file.begin() + kIdAt);
    vtest::AssertCapture capture;
    for (int32_t components = 0; components <= 4; ++components)
        EXPECT_EQ(TextureLoader::loadWithStb(file.data(), uint32_t(file.size()), components), nullptr) << components;
}

} // namespace image_limits_test
