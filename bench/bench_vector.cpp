// Vector graphics, one frame: 10,000 small discs (7 segments) and 10,000 thick lines built into
// a graphics node and drawn through the draw interface (ours), against the same triangles
// computed and written straight into one vertex array and handed to the same draw interface in
// the same pieces (peer): the cost of the node's triangle list and packing. The driver discards
// the primitives before rasterisation (GL_RASTERIZER_DISCARD), so the software rasteriser does
// not hide the CPU side; each frame ends with glFinish, the same in both. Target: within 2x. Opens its own hidden window;
// without a display it says so and exits. VectorBuild: the same two sides without the driver
// (the draw interface takes the vertices and drops them), the node's own CPU cost alone.

#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "engine_win32/1-graphics/WinTextureLoader.h"
#include "r2/Graphics.h"
#include "r2/Lib.h"
#include "r2/RenderContext.h"
#include "shared/opengl/1-graphics/OGLGraphicContext.h"

#include "support/BenchFramework.h"
#include "support/BenchTargets.h"
#include "support/BenchWindow.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Vantu;

namespace {

const int s_target = vantu_bench::addTarget("VectorFrame*", 2.0);
const int s_buildTarget = vantu_bench::addTarget("VectorBuild*", 2.0);

// Takes the vertices of every draw and drops them: no driver work.
class DroppingGraphic : public Graphic
{
public:
    void drawVertices(uint8_t, const void* vertices, uint32_t count, uint32_t) override
    {
        benchmark::DoNotOptimize(vertices);
        vertexCount += count;
    }
    uint64_t vertexCount = 0;
};

constexpr int kShapes = 10000;
constexpr int kDiscSegments = 7;
constexpr float kDiscRadius = 1.5f;
constexpr float kLineThickness = 1.0f;
constexpr uint16_t kSize = 64;

struct World : vantu_bench::FrameworkWorld
{
    World() : FrameworkWorld("vector", kSize, kSize) { glEnable(GL_RASTERIZER_DISCARD); }
};

World& world()
{
    static World* const s_world = [] {
        vantu_bench::requireGLWindow("bench_vector", kSize, kSize);
        World* created = new World();
        std::atexit([] { std::filesystem::remove_all(world().root); });
        return created;
    }();
    return *s_world;
}

// Where shape i lies: spread over the target.
float shapeX(int i)
{
    return float(i % 61) + 1.5f;
}
float shapeY(int i)
{
    return float((i / 61) % 61) + 1.5f;
}

void endFrame(benchmark::State& state, int drawCalls)
{
    glFinish();
    world().context->BeginFrame();
    state.counters["draws"] = drawCalls;
}

void BM_VectorFrame_ours(benchmark::State& state)
{
    World& w = world();
    r2::Graphics g;
    g.blendOpaque();
    int draws = 0;
    for (auto _ : state)
    {
        g.clear();
        g.setDefaultColor(r::Color(0.2f, 0.6f, 1.0f, 1.0f));
        for (int i = 0; i < kShapes; ++i)
        {
            g.drawDisc(shapeX(i), shapeY(i), kDiscRadius, kDiscSegments);
            g.drawLine(shapeX(i), shapeY(i), shapeX(i) + 3.0f, shapeY(i) + 1.0f, kLineThickness);
        }
        r2::RenderContext ctx(w.graphic.get());
        if (g.beginDraw(&ctx))
        {
            g.drawGeometry(&ctx);
            g.endDraw(&ctx);
        }
        draws = ctx.drawCalls;
        endFrame(state, draws);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(g.triangles.size()));
}

// The same triangles, corner by corner, straight into one array of x, y, z, r, g, b, a.
void writeDisc(std::vector<float>& out, float x, float y, float r, int n, const r::Color& c)
{
    const float step = 6.2831855f / float(n);
    for (int i = 0; i < n; ++i)
    {
        const float a0 = float(i) * step, a1 = float(i + 1) * step;
        const float corners[3][2] = {{x + r * std::cos(a0), y + r * std::sin(a0)},
                                     {x + r * std::cos(a1), y + r * std::sin(a1)},
                                     {x, y}};
        for (const auto& p : corners)
            out.insert(out.end(), {p[0], p[1], 0.0f, c.r, c.g, c.b, c.a});
    }
}

void writeLine(std::vector<float>& out, float x1, float y1, float x2, float y2, float t, const r::Color& c)
{
    const float angle = std::atan2(y2 - y1, x2 - x1);
    const float h = t * 0.5f;
    const float mx = std::cos(angle - 1.5707964f) * h, my = std::sin(angle - 1.5707964f) * h;
    const float px = std::cos(angle + 1.5707964f) * h, py = std::sin(angle + 1.5707964f) * h;
    const float corners[6][2] = {{x1 + mx, y1 + my}, {x2 + mx, y2 + my}, {x1 + px, y1 + py},
                                 {x2 + mx, y2 + my}, {x2 + px, y2 + py}, {x1 + px, y1 + py}};
    for (const auto& p : corners)
        out.insert(out.end(), {p[0], p[1], 0.0f, c.r, c.g, c.b, c.a});
}

void BM_VectorFrame_peer(benchmark::State& state)
{
    World& w = world();
    // The state the node's draw sets, once.
    r2::Graphics shaderOf;
    shaderOf.drawRect(0, 0, 1, 1);
    shaderOf.blendOpaque();
    std::vector<float> vertices;
    const r::Color c(0.2f, 0.6f, 1.0f, 1.0f);
    const uint32_t perDraw = r2::maxTrianglesPerDraw(r2::Graphics::kFloatsPerVertex);
    int draws = 0;
    for (auto _ : state)
    {
        vertices.clear();
        for (int i = 0; i < kShapes; ++i)
        {
            writeDisc(vertices, shapeX(i), shapeY(i), kDiscRadius, kDiscSegments, c);
            writeLine(vertices, shapeX(i), shapeY(i), shapeX(i) + 3.0f, shapeY(i) + 1.0f, kLineThickness, c);
        }
        r2::RenderContext ctx(w.graphic.get());
        if (shaderOf.beginDraw(&ctx))
        {
            const uint32_t triangles = uint32_t(vertices.size() / r2::Graphics::kFloatsPerTriangle);
            draws = 0;
            for (uint32_t first = 0; first < triangles; first += perDraw)
            {
                const uint32_t n = std::min(perDraw, triangles - first);
                w.graphic->drawPrimitives(0, n, vertices.data() + size_t(first) * r2::Graphics::kFloatsPerTriangle);
                ++draws;
            }
            shaderOf.endDraw(&ctx);
        }
        endFrame(state, draws);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(vertices.size() / r2::Graphics::kFloatsPerTriangle));
}

void BM_VectorBuild_ours(benchmark::State& state)
{
    DroppingGraphic graphic;
    r2::Graphics g;
    for (auto _ : state)
    {
        g.clear();
        g.setDefaultColor(r::Color(0.2f, 0.6f, 1.0f, 1.0f));
        for (int i = 0; i < kShapes; ++i)
        {
            g.drawDisc(shapeX(i), shapeY(i), kDiscRadius, kDiscSegments);
            g.drawLine(shapeX(i), shapeY(i), shapeX(i) + 3.0f, shapeY(i) + 1.0f, kLineThickness);
        }
        r2::RenderContext ctx(&graphic);
        g.drawGeometry(&ctx);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(g.triangles.size()));
}

void BM_VectorBuild_peer(benchmark::State& state)
{
    DroppingGraphic graphic;
    std::vector<float> vertices;
    const r::Color c(0.2f, 0.6f, 1.0f, 1.0f);
    const uint32_t perDraw = r2::maxTrianglesPerDraw(r2::Graphics::kFloatsPerVertex);
    for (auto _ : state)
    {
        vertices.clear();
        for (int i = 0; i < kShapes; ++i)
        {
            writeDisc(vertices, shapeX(i), shapeY(i), kDiscRadius, kDiscSegments, c);
            writeLine(vertices, shapeX(i), shapeY(i), shapeX(i) + 3.0f, shapeY(i) + 1.0f, kLineThickness, c);
        }
        const uint32_t triangles = uint32_t(vertices.size() / r2::Graphics::kFloatsPerTriangle);
        for (uint32_t first = 0; first < triangles; first += perDraw)
            graphic.drawPrimitives(0, std::min(perDraw, triangles - first),
                                   vertices.data() + size_t(first) * r2::Graphics::kFloatsPerTriangle);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(vertices.size() / r2::Graphics::kFloatsPerTriangle));
}

} // namespace

BENCHMARK(BM_VectorBuild_ours)->Name("VectorBuild/discs10000+lines10000:ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorBuild_peer)->Name("VectorBuild/discs10000+lines10000:peer")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorFrame_ours)->Name("VectorFrame/discs10000+lines10000:ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorFrame_peer)->Name("VectorFrame/discs10000+lines10000:peer")->Unit(benchmark::kMillisecond);
