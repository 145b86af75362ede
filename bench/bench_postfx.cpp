// The post-effect stack, the game's last step of every frame. PostFxStack: a 533 by 300 frame
// (a render buffer, as the pixel scene makes it) drawn scaled to 1600 by 900 with bloom from a
// 5-level pyramid and a vignette (ours) against a plain copy of the same frame to the same size
// with glBlitFramebuffer (peer: the fill-rate floor of this device); each iteration ends with
// glFinish, so the figures are whole frames of GPU work in milliseconds. Target: within 4x (the
// pyramid adds about a third of a full-size pass and the effect quad reads two textures). Opens
// its own hidden window; without a display it says so and exits.

#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_cpp/1-graphics/FrameBuffer.h"
#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "engine_win32/1-graphics/WinTextureLoader.h"
#include "r2/GpuObjects.h"
#include "r2/Lib.h"
#include "r2/PostFxStack.h"
#include "r2/RenderBuffer.h"
#include "r2/RenderContext.h"
#include "r2/Scene.h"
#include "r2/SurfacePool.h"
#include "r2/Bitmap.h"
#include "rs/Timer.h"
#include "shared/opengl/1-graphics/OGLFrameBuffer.h"
#include "shared/opengl/1-graphics/OGLGraphicContext.h"

#include "support/BenchFramework.h"
#include "support/BenchTargets.h"
#include "support/BenchWindow.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

using namespace Vantu;

namespace {

const int s_target = vantu_bench::addTarget("PostFxStack", 4.0);

constexpr int kSourceWidth = 533;
constexpr int kSourceHeight = 300;
constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 900;

struct World : vantu_bench::FrameworkWorld
{
    std::unique_ptr<r2::RenderBuffer> frame;
    std::unique_ptr<r2::RenderBuffer> screen;
    std::unique_ptr<r2::PostFxStack> stack;

    World() : FrameworkWorld("postfx", 64, 64)
    {
        // The frame: a grey field with bright squares, rendered once.
        frame = std::make_unique<r2::RenderBuffer>(r2::TF_NEAREST, true);
        frame->ensureSurface(kSourceWidth, kSourceHeight);
        frame->scene->clearColor = r::Color(0.2f, 0.2f, 0.25f, 1.0f);
        r2::Bitmap quad;
        quad.copyTile(r2::GpuObjects::getWhiteTile());
        quad.setScale(10, 10);
        for (int i = 0; i < 6; ++i)
        {
            quad.setPos(40 + 80 * i, 40 + 40 * i);
            quad.drawTo(frame->getTexture(), frame->getFramebuffer(), frame->scene);
            frame->scene->doClear = false;
        }
        screen = std::make_unique<r2::RenderBuffer>(r2::TF_NEAREST, true);
        screen->ensureSurface(kScreenWidth, kScreenHeight);
        stack = std::make_unique<r2::PostFxStack>();
        stack->bloomOn = true;
        stack->pyramidSize = 5;
        stack->vignetteOn = true;
        // Programs are built on first use and surfaces reach their steady state after two frames.
        for (int i = 0; i < 3; ++i)
        {
            drawFrame();
            endFrame();
        }
    }

    void drawFrame()
    {
        Matrix44 scale;
        scale.m[0] = float(kScreenWidth) / float(kSourceWidth);
        scale.m[5] = float(kScreenHeight) / float(kSourceHeight);
        r2::RenderContext ctx(graphic.get());
        ctx.pushFramebuffer(screen->getFramebuffer());
        screen->scene->setupCamera(&ctx, kScreenWidth, kScreenHeight);
        stack->render(&ctx, scale, frame->getTile());
        ctx.popFramebuffer();
        glFinish();
    }

    // The frame-end work of the game loop: surfaces age, queued objects go.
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
        vantu_bench::requireGLWindow("bench_postfx", 64, 64);
        World* created = new World();
        // The world lives to the end; only its data folder is cleaned up.
        std::atexit([] { std::filesystem::remove_all(world().root); });
        return created;
    }();
    return *s_world;
}

void BM_PostFxStack_ours(benchmark::State& state)
{
    World& w = world();
    if (!w.stack->hasPyramidPrograms())
    {
        state.SkipWithError("the bloom pyramid programs did not build");
        return;
    }
    for (auto _ : state)
    {
        w.drawFrame();
        w.endFrame();
    }
}

void BM_PostFxStack_peer(benchmark::State& state)
{
    World& w = world();
    const GLuint source = static_cast<OGLFrameBuffer*>(w.frame->getFramebuffer())->getGLName();
    const GLuint target = static_cast<OGLFrameBuffer*>(w.screen->getFramebuffer())->getGLName();
    GLint readBefore = 0, drawBefore = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readBefore);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawBefore);
    for (auto _ : state)
    {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
        glBlitFramebuffer(0, 0, kSourceWidth, kSourceHeight, 0, 0, kScreenWidth, kScreenHeight, GL_COLOR_BUFFER_BIT,
                          GL_LINEAR);
        glFinish();
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(readBefore));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(drawBefore));
}

} // namespace

BENCHMARK(BM_PostFxStack_ours)->Name("PostFxStack:ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostFxStack_peer)->Name("PostFxStack:peer")->Unit(benchmark::kMillisecond);
