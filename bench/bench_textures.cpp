// Texture decoding: the engine's PNG loader against stb_image and libspng on the same 1024 x 1024
// RGBA image, and PVRTC1 expansion against a memset of the same output.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/PNGTextureLoader.h"
#include "engine_cpp/1-graphics/PVRTC.h"

#include <benchmark/benchmark.h>
#include <lodepng.h>
#include <spng.h>
#include <stb_image.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// Inputs are generated in memory from fixed seeds, so the benchmarks read no files and runs stay
// comparable. The image is encoded once and shared by the three PNG decoders, while each PVRTC run
// makes its own random blocks. Every benchmark prepares its input before its loop, so only
// decoding or filling is timed, and reports pixels as items. The registrations at the end pair an
// "ours" with a "peer" under one name prefix.
constexpr unsigned kSide = 1024;

// A sprite-sheet-like image: flat areas, gradients, hard-edged shapes and a noisy quarter.
std::vector<unsigned char> makeImage()
{
    std::vector<unsigned char> img(size_t(kSide) * kSide * 4);
    std::mt19937 rng(12345);
    for (unsigned y = 0; y < kSide; ++y)
    {
        for (unsigned x = 0; x < kSide; ++x)
        {
            unsigned char* p = &img[(size_t(y) * kSide + x) * 4];
            // The subtractions are unsigned and wrap left of or above the centre, but the squares
            // still come out right modulo 2^32: x % 128 = 60 gives -4 wrapped, whose square is 16.
            // Each 128-pixel tile gets a disc of radius 40.
            const bool disc = ((x % 128) - 64) * ((x % 128) - 64) + ((y % 128) - 64) * ((y % 128) - 64) < 40 * 40;
            // Dividing by 4 maps 0..1023 onto 0..255, so the ramp spans the image without
            // wrapping.
            p[0] = static_cast<unsigned char>(x / 4);
            p[1] = static_cast<unsigned char>(y / 4);
            // The wave stays within 28..228, so the cast to a byte never overflows.
            p[2] = disc ? 220 : static_cast<unsigned char>(128 + 100 * std::sin(x * 0.02) * std::cos(y * 0.03));
            // Outside the discs, alpha is a checkerboard of 64-pixel squares, fully opaque or
            // fully transparent.
            p[3] = disc ? 255 : static_cast<unsigned char>((x / 64 + y / 64) % 2 ? 255 : 0);
            if (x >= kSide / 2 && y >= kSide / 2)
            {
                // Only the low four bits of the colour channels are disturbed; alpha keeps its
                // hard edges.
                for (int c = 0; c < 3; ++c)
                    p[c] = static_cast<unsigned char>(p[c] ^ (rng() & 15));
            }
        }
    }
    return img;
}

const std::vector<unsigned char>& pngFile()
{
    // Encoding happens on the first call only. Callers fetch the reference ahead of their timing
    // loop, which keeps that cost out of the results.
    static const std::vector<unsigned char> file = [] {
        std::vector<unsigned char> out;
        if (lodepng::encode(out, makeImage(), kSide, kSide) != 0)
            abort();
        return out;
    }();
    return file;
}

void decodeOurs(benchmark::State& state)
{
    const std::vector<unsigned char>& file = pngFile();
    for (auto _ : state)
    {
        // The result is released at the end of each iteration, so allocation and freeing are timed
        // here as they are for both peers.
        std::unique_ptr<Vantu::TextureData> d(Vantu::PNGTextureLoader::load(file.data(), uint32_t(file.size())));
        if (!d)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(d->m_images[0].m_pixels[0]);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void decodeStb(benchmark::State& state)
{
    const std::vector<unsigned char>& file = pngFile();
    for (auto _ : state)
    {
        int w = 0, h = 0, c = 0;
        // The final 0 keeps the channel count stored in the file, so no conversion is added to the
        // decode.
        unsigned char* pixels = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &c, 0);
        if (!pixels)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void decodeSpng(benchmark::State& state)
{
    const std::vector<unsigned char>& file = pngFile();
    for (auto _ : state)
    {
        // A context serves a single image, so creating and freeing one belongs to the cost of each
        // decode.
        spng_ctx* ctx = spng_ctx_new(0);
        spng_set_png_buffer(ctx, file.data(), file.size());
        size_t size = 0;
        // The output size must be known before the buffer is allocated; the same format is passed
        // to both calls so that the size matches what is written.
        spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size);
        unsigned char* pixels = static_cast<unsigned char*>(malloc(size));
        if (spng_decode_image(ctx, pixels, size, SPNG_FMT_PNG, 0) != 0)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pixels);
        free(pixels);
        spng_ctx_free(ctx);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

std::vector<uint8_t> pvrtcBlocks(bool is2bpp)
{
    std::vector<uint8_t> blocks(Vantu::PVRTC::GetCompressedSize(is2bpp, kSide, kSide));
    std::mt19937 rng(99);
    for (uint8_t& b : blocks)
        b = uint8_t(rng());
    return blocks;
}

void pvrtcOurs(benchmark::State& state)
{
    // The registered argument is the bits per pixel: 4 gives false, 2 gives true.
    const bool is2bpp = state.range(0) == 2;
    const std::vector<uint8_t> blocks = pvrtcBlocks(is2bpp);
    std::vector<uint8_t> out(size_t(kSide) * kSide * 4);
    for (auto _ : state)
    {
        Vantu::PVRTC::decompress(blocks.data(), blocks.size(), is2bpp, kSide, kSide, out.data());
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the output as read, so the writes can't be dropped as dead
        // stores.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

// A lower bound for expansion: writing the same 4 MiB of RGBA output without decoding. The
// bits-per-pixel argument isn't read, since the output size is the same for both.
void pvrtcMemset(benchmark::State& state)
{
    std::vector<uint8_t> out(size_t(kSide) * kSide * 4);
    for (auto _ : state)
    {
        memset(out.data(), int(state.iterations() & 0xFF), out.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

} // namespace

// The PNG loader times itself into a budget; nothing else here is reported.
BENCHMARK(decodeOurs)->Name("PngDecode1024VsStbImage:ours")->Unit(benchmark::kMillisecond);
BENCHMARK(decodeStb)->Name("PngDecode1024VsStbImage:peer")->Unit(benchmark::kMillisecond);
// The same function is registered again so that each peer library has an "ours" entry under its
// own prefix.
BENCHMARK(decodeOurs)->Name("PngDecode1024VsLibspng:ours")->Unit(benchmark::kMillisecond);
BENCHMARK(decodeSpng)->Name("PngDecode1024VsLibspng:peer")->Unit(benchmark::kMillisecond);
BENCHMARK(pvrtcOurs)->Name("Pvrtc4bpp1024VsMemset:ours")->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(pvrtcMemset)->Name("Pvrtc4bpp1024VsMemset:peer")->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(pvrtcOurs)->Name("Pvrtc2bpp1024VsMemset:ours")->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(pvrtcMemset)->Name("Pvrtc2bpp1024VsMemset:peer")->Arg(2)->Unit(benchmark::kMillisecond);
