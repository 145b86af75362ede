// The texture effect passes on a 426 x 240 texture (the game's pixel-scene size), each call
// finished on the GPU: a blur at the tap limit (2 passes of 255 taps, about 52 M texture
// fetches), a light blur (2 x 9 taps) and a copy. Absolute times, no peer: they tell whether a
// blur at the limit is affordable once per frame. Opens its own hidden window; without a display
// it says so and exits.

#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "engine_win32/1-graphics/WinTextureLoader.h"
#include "r2/Lib.h"
#include "r2/RenderTextures.h"
#include "r2/TextureEffects.h"
#include "shared/opengl/1-graphics/OGLGraphicContext.h"

#include "support/BenchFramework.h"
#include "support/BenchWindow.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Vantu;

namespace {

constexpr uint16_t kWidth = 426;
constexpr uint16_t kHeight = 240;

struct World : vantu_bench::FrameworkWorld
{
    Texture* source = nullptr;

    World() : FrameworkWorld("texfx", kWidth, kHeight)
    {
        // A noisy opaque image with a transparent band.
        std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * 4);
        uint32_t seed = 12345;
        for (size_t i = 0; i < bytes.size(); ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            bytes[i] = uint8_t(seed >> 24);
        }
        for (size_t p = 0; p < size_t(kWidth) * kHeight; ++p)
            bytes[p * 4 + 3] = (p / kWidth) % 60 < 10 ? 0 : 255;
        TextureData data;
        data.m_width = kWidth;
        data.m_height = kHeight;
        data.m_depth = 1;
        data.m_format = TextureFormat::RGBA8;
        data.m_images[0].m_pixels[0] = bytes.data();
        data.m_images[0].m_sizes[0] = uint32_t(bytes.size());
        source = GraphicContext::CreateTexture(data, r2::kLinearFilterBits);
    }
};

World& world()
{
    static World* const s_world = [] {
        vantu_bench::requireGLWindow("bench_texture_effects", kWidth, kHeight);
        World* created = new World();
        std::atexit([] { std::filesystem::remove_all(world().root); });
        return created;
    }();
    return *s_world;
}

// One pass into a target made once, finished before the clock stops.
template <typename Pass>
void runPass(benchmark::State& state, Pass pass)
{
    World& w = world();
    if (!w.source)
    {
        state.SkipWithError("no source texture");
        return;
    }
    Texture* target = r2::createRenderTexture(kWidth, kHeight, r2::TF_LINEAR);
    for (auto _ : state)
    {
        pass(w.source, target);
        glFinish();
        state.PauseTiming();
        w.backend->DeletePendingObjects();
        state.ResumeTiming();
    }
    r2::destroyTexture(target);
    w.backend->DeletePendingObjects();
}

void BM_BlurAtTheTapLimit(benchmark::State& state)
{
    runPass(state, [](Texture* s, Texture* t) {
        r2::blurTexture(s, r2::kMaxBlurRadius, r2::kMaxBlurRadius, 1, r2::TF_LINEAR, t);
    });
}

void BM_BlurNineTaps(benchmark::State& state)
{
    runPass(state, [](Texture* s, Texture* t) { r2::blurTexture(s, 2.6f, 2.6f, 1, r2::TF_LINEAR, t); });
}

void BM_CopyInto(benchmark::State& state)
{
    runPass(state, [](Texture* s, Texture* t) { r2::copyInto(t, s); });
}

} // namespace

BENCHMARK(BM_BlurAtTheTapLimit)->Name("BlurTexture:255 taps")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlurNineTaps)->Name("BlurTexture:9 taps")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyInto)->Name("CopyInto")->Unit(benchmark::kMillisecond);
