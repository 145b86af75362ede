// The game's map built from a level image of floor cells only (one player spawn, the rest plain
// floor), 64, 128 and 256 cells a side, with the game's own atlas (its page a bare texture: no
// GPU). Each row's figure is the build's CPU time per cell.
//
// MapBuild/perCell256vs64: the per-cell time of the 256-cell side against that of the 64-cell
// side, so the ratio says how flat the time per cell stays over a sixteen times larger level;
// the target is 1.5.

#include "engine_cpp/1-graphics/Texture.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "engine_win32/1-graphics/WinTextureLoader.h"
#include "game/Assets.h"
#include "game/Map.h"
#include "rd/TileLib.h"
#include "support/BenchTargets.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <memory>
#include <string>
#include <time.h>
#include <vector>

namespace {

const int s_target = vantu_bench::addTarget("MapBuild/perCell256vs64*", 1.5);

// The atlas page without a GPU behind it: only its size is read.
class BarePage : public Vantu::Texture
{
public:
    BarePage(uint16_t w, uint16_t h)
    {
        m_format = uint8_t(Vantu::TextureFormat::RGBA8);
        m_type = Vantu::TEXTURE_2D;
        m_width = w;
        m_height = h;
        m_depth = 1;
        m_arraySize = 1;
        m_mipCount = 1;
    }
};

std::unique_ptr<BarePage> s_page;

Vantu::Texture* barePageOf(const std::string&, int, bool)
{
    return s_page.get();
}

void keepBarePage(Vantu::Texture*) {}

// PNG header: width and height, big-endian, at bytes 16 and 20.
constexpr size_t kPngSizeEnd = 24;
constexpr int kByteBits = 8;

uint16_t pngDimension(const std::vector<uint8_t>& png, size_t at)
{
    return uint16_t(png[at + 2] << kByteBits | png[at + 3]);
}

// The game's atlas from res/, once; false when the program is not run from the repository's root.
bool atlasLoaded(Vantu::WinFileMgr& files)
{
    if (g_assets)
        return true;
    const std::filesystem::path res = std::filesystem::current_path() / "res";
    std::ifstream in(res / "assets.png", std::ios::binary);
    const std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (png.size() < kPngSizeEnd)
        return false;
    s_page = std::make_unique<BarePage>(pngDimension(png, 16), pngDimension(png, 20));
    rd::TileLib::pageSource = {&barePageOf, &keepBarePage};
    files.init();
    files.setBasePath(res.string() + "/");
    loadAssets();
    return g_assets != nullptr;
}

// RGBA pixels of a square level: plain floor, the player at the first cell.
constexpr uint32_t kFloorRgb = 0xFF0000;
constexpr uint32_t kPlayerRgb = 0xFF00FF;
constexpr int kRedShift = 16;
constexpr int kGreenShift = 8;
constexpr uint8_t kOpaque = 0xFF;

std::vector<uint8_t> floorLevel(int side)
{
    std::vector<uint8_t> px;
    px.reserve(size_t(side) * size_t(side) * 4);
    for (int i = 0; i < side * side; ++i)
    {
        const uint32_t rgb = i == 0 ? kPlayerRgb : kFloorRgb;
        px.insert(px.end(), {uint8_t(rgb >> kRedShift), uint8_t(rgb >> kGreenShift), uint8_t(rgb), kOpaque});
    }
    return px;
}

// The thread's CPU time: a busy machine's preemption stays out of the figure.
double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// CPU seconds to build the map of the level; the map ends outside the timing.
double buildSeconds(Vantu::WinTextureLoader& loader, std::vector<uint8_t>& px, int side)
{
    Vantu::TextureData* image = loader.createFromPixels(px.data(), uint16_t(side), uint16_t(side),
                                                        Vantu::TextureFormat::RGBA8, 1);
    image->m_images[0].m_sizes[0] = uint32_t(px.size());
    const double start = threadCpuSeconds();
    auto map = std::make_unique<Map>(nullptr, image);
    const double seconds = threadCpuSeconds() - start;
    benchmark::DoNotOptimize(map.get());
    map.reset();
    return seconds;
}

// The largest side; every iteration builds as many cells as one level of it, so every row
// does the same work per iteration (sixteen 64-cell levels, four 128-cell ones, one 256-cell).
constexpr int kLargestSide = 256;
constexpr int64_t kIterations = 8;
// Freed memory kept by the allocator, and the largest block it takes from its heap (its own
// upper bound) rather than from a mapping of its own.
constexpr int kKeptBytes = 1 << 30;
constexpr int kLargestHeapBlock = 32 << 20;

// The allocator keeps what a map frees, so every build after the first reuses that memory,
// whatever the level's size: the figure is the build's own work, not the kernel's first touch of
// fresh pages (which small levels, built one after another, would skip and large ones not).
void keepFreedMemory()
{
    mallopt(M_TRIM_THRESHOLD, kKeptBytes);
    mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
}

// Builds levels of the side; each iteration's time is its builds' time per cell.
void buildPerCell(benchmark::State& state, int side)
{
    static Vantu::WinFileMgr s_files;
    Vantu::WinTextureLoader loader;
    if (!atlasLoaded(s_files))
    {
        state.SkipWithError("run from the repository's root: res/assets.png is missing");
        return;
    }
    keepFreedMemory();
    std::vector<uint8_t> px = floorLevel(side);
    // The first build of a size touches its memory for the first time.
    buildSeconds(loader, px, side);
    const int maps = (kLargestSide / side) * (kLargestSide / side);
    const double cells = double(side) * double(side) * maps;
    for (auto _ : state)
    {
        double seconds = 0.0;
        for (int m = 0; m < maps; ++m)
            seconds += buildSeconds(loader, px, side);
        state.SetIterationTime(seconds / cells);
    }
    state.counters["side"] = side;
}

// Registered at start-up: the rows of each side, then the pair. A fixed count of iterations:
// their time is per cell, which the library would otherwise repeat millions of times.
int registerRows()
{
    for (int side : {64, 128, kLargestSide})
        benchmark::RegisterBenchmark(("MapBuild/perCell/" + std::to_string(side)).c_str(), buildPerCell, side)
            ->Iterations(kIterations)
            ->UseManualTime()
            ->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("MapBuild/perCell256vs64:ours", buildPerCell, kLargestSide)
        ->Iterations(kIterations)
        ->UseManualTime()
        ->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("MapBuild/perCell256vs64:peer", buildPerCell, 64)
        ->Iterations(kIterations)
        ->UseManualTime()
        ->Unit(benchmark::kNanosecond);
    return 0;
}
const int s_rows = registerRows();

} // namespace
