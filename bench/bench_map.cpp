// The game's map built from a level image of floor cells only (one player spawn, the rest plain
// floor), 64, 128 and 256 cells a side, with the game's own atlas (its page a bare texture: no
// GPU). Each row's figure is the build's CPU time per cell.
//
// MapBuild/perCell256vs64: the per-cell time of the 256-cell side against that of the 64-cell
// side, so the ratio says how flat the time per cell stays over a sixteen times larger level;
// the target is 1.5.
//
// MapBuild/firstFrame/<side>: a floor level of 256, 1,024 and Map::kMaxSide cells a side built
// and its tile layer's first frame made (the vertices of every tile, as a draw without a GPU
// builds them), in a child process of its own so its peak memory is its own. The row's time is
// the CPU time per cell; its counters give the whole CPU and wall seconds, the peak memory in
// MB and per cell in bytes, and the CPU seconds and bytes per cell of the map's build alone
// (before its frame). The largest side must stay within 10 s of CPU time and 2 GB: the
// program reports a failure otherwise.

#include "engine_cpp/1-graphics/Texture.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "engine_win32/1-graphics/WinTextureLoader.h"
#include "game/Assets.h"
#include "game/Map.h"
#include "r2/RenderContext.h"
#include "rd/StaticBatch.h"
#include "rd/TileLib.h"
#include "support/BenchChild.h"
#include "support/BenchTargets.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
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

// ---- The first frame of a large level ----

// What one build and first frame took.
struct FirstFrame
{
    double cpuSeconds = 0.0;
    double wallSeconds = 0.0;
    uint64_t peakBytes = 0;
    // The same of the map alone, before its frame.
    double buildCpuSeconds = 0.0;
    uint64_t buildPeakBytes = 0;
    // Whether every tile's quad was built.
    bool drawn = false;
};

// The bounds of the largest level the map accepts.
constexpr double kMostSeconds = 10.0;
constexpr uint64_t kMostBytes = uint64_t(2) << 30;
constexpr double kMegabyte = 1024.0 * 1024.0;
constexpr uint64_t kKilobyte = 1024;
constexpr int32_t kTrianglesPerTile = 2;

double wallSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The most memory this process has held.
uint64_t peakResidentBytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return uint64_t(usage.ru_maxrss) * kKilobyte;
}

// The resident memory of this process now.
uint64_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * uint64_t(sysconf(_SC_PAGESIZE));
}

// In the child: the build and its first frame, measured from what the child started with (the
// parent's pages it shares; the freed memory the parent keeps is given back first, or the build
// would reuse it unseen). The map is never destroyed: the child ends with the measure.
FirstFrame buildFirstFrame(std::vector<uint8_t>& px, int side)
{
    malloc_trim(0);
    FirstFrame f;
    const uint64_t startBytes = residentBytes();
    const double startCpu = threadCpuSeconds();
    const double startWall = wallSeconds();
    Vantu::WinTextureLoader loader;
    Vantu::TextureData* image = loader.createFromPixels(px.data(), uint16_t(side), uint16_t(side),
                                                        Vantu::TextureFormat::RGBA8, 1);
    image->m_images[0].m_sizes[0] = uint32_t(px.size());
    Map* map = new Map(nullptr, image);
    f.buildCpuSeconds = threadCpuSeconds() - startCpu;
    const uint64_t buildPeak = peakResidentBytes();
    f.buildPeakBytes = buildPeak > startBytes ? buildPeak - startBytes : 0;
    r2::RenderContext ctx;
    map->tiles()->drawContent(&ctx);
    f.cpuSeconds = threadCpuSeconds() - startCpu;
    f.wallSeconds = wallSeconds() - startWall;
    const uint64_t peak = peakResidentBytes();
    f.peakBytes = peak > startBytes ? peak - startBytes : 0;
    f.drawn = map->tiles()->built && map->tiles()->getNbElems() == side * side &&
              map->tiles()->nbTriangles == kTrianglesPerTile * side * side;
    return f;
}

// The measure from a child process; false when the child did not give one.
bool measureInChild(std::vector<uint8_t>& px, int side, FirstFrame& out)
{
    return vantu_bench::measureInChildProcess([&] { return buildFirstFrame(px, side); }, out);
}

void firstFrame(benchmark::State& state, int side)
{
    static Vantu::WinFileMgr s_files;
    if (!atlasLoaded(s_files))
    {
        state.SkipWithError("run from the repository's root: res/assets.png is missing");
        return;
    }
    std::vector<uint8_t> px = floorLevel(side);
    const double cells = double(side) * double(side);
    FirstFrame f;
    for (auto _ : state)
    {
        if (!measureInChild(px, side, f) || !f.drawn)
        {
            state.SkipWithError("the level's first frame was not made");
            vantu_bench::reportFailure("MapBuild/firstFrame: a level's first frame was not made");
            return;
        }
        state.SetIterationTime(f.cpuSeconds / cells);
    }
    state.counters["side"] = side;
    state.counters["cpu_s"] = f.cpuSeconds;
    state.counters["wall_s"] = f.wallSeconds;
    state.counters["peak_MB"] = double(f.peakBytes) / kMegabyte;
    state.counters["bytes_per_cell"] = double(f.peakBytes) / cells;
    state.counters["build_cpu_s"] = f.buildCpuSeconds;
    state.counters["build_bytes_per_cell"] = double(f.buildPeakBytes) / cells;
    if (side == Map::kMaxSide && (f.cpuSeconds > kMostSeconds || f.peakBytes > kMostBytes))
        vantu_bench::reportFailure("MapBuild/firstFrame: the largest level the map accepts is over 10 s or 2 GB");
}

// Registered at start-up: the first frames, the rows of each side, then the pair. A fixed count
// of iterations: their time is per cell, which the library would otherwise repeat millions of
// times.
int registerRows()
{
    // First, while this process has built no map: a child reuses nothing a build left behind (the
    // pools' parked records, the memory the allocator keeps). One build each: the largest takes
    // seconds.
    for (int side : {256, 1024, int(Map::kMaxSide)})
        benchmark::RegisterBenchmark(("MapBuild/firstFrame/" + std::to_string(side)).c_str(), firstFrame, side)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kNanosecond);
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
