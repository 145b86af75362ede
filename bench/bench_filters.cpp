// Node filters: a 256 by 256 subtree (64 tinted squares) drawn every frame through a filter into
// a 512 by 512 target, each iteration ending with glFinish, so the figures are whole frames of
// GPU work in milliseconds. Filter: the base filter (flatten, then copy) against the floor of
// what it adds, the same subtree drawn plainly plus two copies of its surface with
// glBlitFramebuffer (peer). Target: within 2x (its two extra passes are quads of the surface
// size, as the copies are). FilterBlur: a Blur filter of radius 4 (13 taps per axis) against
// the same floor. Target: within 16x (two passes of 13 texel reads per pixel in place of two
// reads). Opens its own hidden window; without a display it says so and exits.

#include "engine_cpp/1-graphics/FrameBuffer.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "r2/Bitmap.h"
#include "r2/Filter.h"
#include "r2/GpuObjects.h"
#include "r2/RenderBuffer.h"
#include "r2/Sprite.h"
#include "r2/SurfacePool.h"
#include "r2/filter/Blur.h"
#include "rs/Timer.h"
#include "shared/opengl/1-graphics/OGLFrameBuffer.h"

#include "support/BenchFramework.h"
#include "support/BenchTargets.h"
#include "support/BenchWindow.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

using namespace Vantu;

namespace {

const int s_base = vantu_bench::addTarget("Filter", 2.0);
const int s_blur = vantu_bench::addTarget("FilterBlur", 16.0);

constexpr int kSubtree = 256;
constexpr int kSquares = 8;
constexpr int kTarget = 512;

struct World : vantu_bench::FrameworkWorld
{
    std::unique_ptr<r2::RenderBuffer> target;
    std::unique_ptr<r2::RenderBuffer> copies;
    std::unique_ptr<r2::Sprite> plain;
    std::unique_ptr<r2::Sprite> based;
    std::unique_ptr<r2::Sprite> blurred;

    World() : FrameworkWorld("filters", 64, 64)
    {
        target = std::make_unique<r2::RenderBuffer>(r2::TF_NEAREST, true);
        target->ensureSurface(kTarget, kTarget);
        copies = std::make_unique<r2::RenderBuffer>(r2::TF_NEAREST, true);
        copies->ensureSurface(kSubtree, kSubtree);
        plain = subtree();
        based = subtree();
        based->filter = new r2::Filter();
        blurred = subtree();
        blurred->filter = new r2::filter::Blur(Vantu::Vector2(4, 4), 1.0f, r2::TF_NEAREST);
        // Programs are built on first use and surfaces reach their steady state after two frames.
        for (int i = 0; i < 3; ++i)
        {
            draw(*based);
            draw(*blurred);
            endFrame();
        }
    }

    static std::unique_ptr<r2::Sprite> subtree()
    {
        auto root = std::make_unique<r2::Sprite>();
        constexpr double side = double(kSubtree) / kSquares;
        for (int y = 0; y < kSquares; ++y)
        {
            for (int x = 0; x < kSquares; ++x)
            {
                r2::Bitmap* b = new r2::Bitmap(root.get());
                b->copyTile(r2::GpuObjects::getWhiteTile());
                b->tile->setSize(side - 2, side - 2);
                b->setPos(x * side, y * side);
                b->color = r::Color(float(x) / kSquares, float(y) / kSquares, 0.5f, 1.0f);
            }
        }
        root->setPos(64, 64);
        return root;
    }

    void draw(r2::Node& node)
    {
        node.drawTo(target->getTexture(), target->getFramebuffer(), target->scene);
        glFinish();
    }

    void endFrame()
    {
        r2::SurfacePool::collect();
        ++rs::Timer::frameCount;
        backend->DeletePendingObjects();
    }
};

World& world()
{
    static World* const s_world = [] {
        vantu_bench::requireGLWindow("bench_filters", 64, 64);
        World* created = new World();
        std::atexit([] { std::filesystem::remove_all(world().root); });
        return created;
    }();
    return *s_world;
}

void run(benchmark::State& state, r2::Sprite& node)
{
    World& w = world();
    for (auto _ : state)
    {
        w.draw(node);
        w.endFrame();
    }
}

void BM_Filter_ours(benchmark::State& state)
{
    run(state, *world().based);
}

void BM_FilterBlur_ours(benchmark::State& state)
{
    run(state, *world().blurred);
}

// The subtree drawn plainly, then two copies of a surface of its size.
void BM_Filter_peer(benchmark::State& state)
{
    World& w = world();
    const GLuint from = static_cast<OGLFrameBuffer*>(w.target->getFramebuffer())->getGLName();
    const GLuint to = static_cast<OGLFrameBuffer*>(w.copies->getFramebuffer())->getGLName();
    GLint readBefore = 0, drawBefore = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readBefore);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawBefore);
    for (auto _ : state)
    {
        w.plain->drawTo(w.target->getTexture(), w.target->getFramebuffer(), w.target->scene);
        for (int i = 0; i < 2; ++i)
        {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, i == 0 ? from : to);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, i == 0 ? to : from);
            glBlitFramebuffer(0, 0, kSubtree, kSubtree, 0, 0, kSubtree, kSubtree, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(readBefore));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(drawBefore));
        glFinish();
        w.endFrame();
    }
}

void BM_FilterBlur_peer(benchmark::State& state)
{
    BM_Filter_peer(state);
}

} // namespace

BENCHMARK(BM_Filter_ours)->Name("Filter:ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Filter_peer)->Name("Filter:peer")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterBlur_ours)->Name("FilterBlur:ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterBlur_peer)->Name("FilterBlur:peer")->Unit(benchmark::kMillisecond);
