// The replay of a built static batch: a frame that draws a static batch of 100,000 and of
// 1,000,000 textured quads (a grid over the window, every quad smaller than a pixel, so the
// frame is the vertex work), cleared, drawn and waited for (glFinish; no buffer swap), on Mesa's
// rasteriser on the calling thread, so CPU time is the whole frame's cost.
//
// StaticBatchReplay<n>: the batch in a scene, its build done before the timing (ours), against
// the same vertices and indices (taken from the batch's build) drawn by one glDrawElements from
// a vertex and an index buffer object set up once, with a shader of the same inputs, in a
// context of its own (peer). Target: within 1.3x.
//
// StaticBatchGame/level1280: the Release game played on a floor level of 1,280 cells a side
// (the largest the map takes), from a copy of res/ with that level, in a child process of its
// own, Mesa's rasteriser keeping its threads as a player's game does. Printed: the mean wall
// time of a frame (update, draw submission and buffer swap, start to start) after the level is
// loaded, the frames per second and the update's CPU time. Without a display it says so.

#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/2-application/Application.h"
#include "engine_win32/2-application/HWNDWindowMgr.h"
#include "game/GAMEApplication.h"
#include "game/Game.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "r2/BatchElem.h"
#include "r2/Lib.h"
#include "r2/RenderContext.h"
#include "r2/Scene.h"
#include "r2/Tile.h"
#include "rd/StaticBatch.h"
#include "shared/opengl/1-graphics/OGLCalls.h"

#include "support/BenchChild.h"
#include "support/BenchFramework.h"
#include "support/BenchTargets.h"
#include "support/BenchWindow.h"

#include <GL/glew.h>
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <lodepng.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace Vantu;

namespace {

constexpr int kSize = 256;
constexpr int kTexture = 2;
constexpr uint32_t kFloatsPerVertex = r2::kElemFloatsPerVertex;

const int s_target = vantu_bench::addTarget("StaticBatchReplay*", 1.3);

using vantu_bench::threadCpuMs;
using vantu_bench::wallMs;

// ---- The replay ----

// The peer's shader: the inputs and the work of the framework's basic textured, vertex-coloured
// program.
const char* const kPeerVertex = R"(#version 410 core
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec2 aTexcoord;
layout(location = 2) in vec4 aColor;
uniform mat4 uModelViewProjection;
out vec2 vTexcoord;
out vec4 vColor;
void main()
{
    gl_Position = uModelViewProjection * vec4(aPosition, 1.0);
    vTexcoord = aTexcoord;
    vColor = aColor;
}
)";
const char* const kPeerFragment = R"(#version 410 core
in vec2 vTexcoord;
in vec4 vColor;
uniform sampler2D uTexture;
uniform vec4 uColor;
out vec4 fragColor;
void main()
{
    fragColor = texture(uTexture, vTexcoord) * vColor * uColor;
}
)";

GLuint compile(GLenum stage, const char* source)
{
    const GLuint s = glCreateShader(stage);
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok)
        vantu_bench::reportFailure("bench_static_batch: the peer's shader does not compile");
    return s;
}

// The geometry of one build: what the batch's pre-draw hook saw.
struct Geometry
{
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
};

// The same vertices drawn by plain OpenGL, in a context of its own.
struct Peer
{
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    GLuint program = 0, vao = 0, vbo = 0, ibo = 0, texture = 0;
    GLsizei indexCount = 0;

    explicit Peer(const Geometry& g)
    {
        window = SDL_CreateWindow("bench_static_batch peer", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, kSize,
                                  kSize, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        context = window ? SDL_GL_CreateContext(window) : nullptr;
        if (!context)
        {
            vantu_bench::reportFailure("bench_static_batch: the peer's context could not be made");
            return;
        }
        makeCurrent();
        program = glCreateProgram();
        const GLuint vs = compile(GL_VERTEX_SHADER, kPeerVertex);
        const GLuint fs = compile(GL_FRAGMENT_SHADER, kPeerFragment);
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        glDeleteShader(vs);
        glDeleteShader(fs);
        glUseProgram(program);
        // The scene's projection: y down, one unit a pixel (the engine's matrices are row-major).
        const Matrix44 mvp = Matrix44::ortho(0, float(kSize), float(kSize), 0, -1, 1);
        glUniformMatrix4fv(glGetUniformLocation(program, "uModelViewProjection"), 1, GL_TRUE, mvp.m);
        glUniform4f(glGetUniformLocation(program, "uColor"), 1.0f, 1.0f, 1.0f, 1.0f);
        glUniform1i(glGetUniformLocation(program, "uTexture"), 0);

        const uint8_t white[kTexture * kTexture * 4] = {255, 255, 255, 255, 255, 255, 255, 255,
                                                        255, 255, 255, 255, 255, 255, 255, 255};
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kTexture, kTexture, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glGenBuffers(1, &vbo);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(g.vertices.size() * sizeof(float)), g.vertices.data(), GL_STATIC_DRAW);
        glGenBuffers(1, &ibo);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(g.indices.size() * sizeof(uint32_t)), g.indices.data(),
                     GL_STATIC_DRAW);
        const GLsizei stride = GLsizei(kFloatsPerVertex * sizeof(float));
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(3 * sizeof(float)));
        glEnableVertexAttribArray(2);
        glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(5 * sizeof(float)));
        indexCount = GLsizei(g.indices.size());
        glEnable(GL_BLEND);
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glViewport(0, 0, kSize, kSize);
    }
    ~Peer()
    {
        if (context)
        {
            makeCurrent();
            glDeleteBuffers(1, &vbo);
            glDeleteBuffers(1, &ibo);
            glDeleteVertexArrays(1, &vao);
            glDeleteTextures(1, &texture);
            glDeleteProgram(program);
            SDL_GL_DeleteContext(context);
        }
        if (window)
            SDL_DestroyWindow(window);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    void makeCurrent() const { SDL_GL_MakeCurrent(window, context); }

    void frame() const
    {
        makeCurrent();
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawElements(GL_TRIANGLES, indexCount, GL_UNSIGNED_INT, nullptr);
        glFinish();
    }
};

// A static batch of n quads in a scene, built and uploaded; its build's geometry kept.
struct Replay : vantu_bench::FrameworkWorld
{
    r2::Tile* white = nullptr;
    std::unique_ptr<r2::Scene> scene;
    rd::StaticBatch* batch = nullptr;
    Geometry geometry;

    explicit Replay(int quads) : FrameworkWorld("static-batch", kSize, kSize)
    {
        devices->setCurrentSize(kSize, kSize);
        const uint8_t bytes[kTexture * kTexture * 4] = {255, 255, 255, 255, 255, 255, 255, 255,
                                                        255, 255, 255, 255, 255, 255, 255, 255};
        TextureData data;
        data.m_width = kTexture;
        data.m_height = kTexture;
        data.m_depth = 1;
        data.m_format = TextureFormat::RGBA8;
        data.m_images[0].m_pixels[0] = const_cast<uint8_t*>(bytes);
        data.m_images[0].m_sizes[0] = sizeof(bytes);
        white = r2::Tile::createTexture(data, r2::TF_NEAREST);
        scene = std::make_unique<r2::Scene>();
        scene->stopListening();
        scene->setSceneSize(float(kSize), float(kSize));
        batch = new rd::StaticBatch(scene.get());
        // A square grid over the window, a cell a quad.
        int side = 1;
        while (side * side < quads)
            ++side;
        const float cell = float(kSize) / float(side);
        for (int i = 0; i < quads; ++i)
        {
            r2::BatchElem* e = batch->alloc(nullptr);
            e->tile->copy(*white);
            e->tile->setSize(cell, cell);
            e->x = float(i % side) * cell;
            e->y = float(i / side) * cell;
            e->color = r::Color(float(i % side) / float(side), float(i / side) / float(side), 1.0f, 1.0f);
        }
        batch->preDrawHook = [this](r2::Batch::Submit& group) {
            geometry.vertices.assign(group.vertices.begin(), group.vertices.end());
            geometry.indices.assign(group.indices.begin(), group.indices.end());
        };
        scene->update(0.0);
        frame();
        batch->preDrawHook = nullptr;
    }
    ~Replay()
    {
        makeCurrent();
        scene.reset();
        r2::Tile::destroy(white);
        Graphic::setCurrent(nullptr);
        graphic.reset();
        r2::releaseShaders();
        GraphicContext::SetCurrent(nullptr);
        context.reset();
        backend.reset();
        std::filesystem::remove_all(root);
    }

    static void makeCurrent() { SDL_GL_MakeCurrent(vantu_bench::glWindow(), vantu_bench::glContext()); }

    // One frame; returns its draw calls.
    uint64_t frame()
    {
        makeCurrent();
        OGLCallRecorder calls(false);
        GraphicContext::ResetTransientBuffers();
        context->BeginFrame();
        scene->render(graphic.get());
        GraphicContext::NextFrame();
        glFinish();
        return calls.count(OGLCall::DrawElements) + calls.count(OGLCall::DrawElementsBaseVertex);
    }
};

// Pixels of the bound drawable that are not the clear colour: a side that drew nothing cannot
// pass for a fast one.
uint32_t coveredPixels()
{
    std::vector<uint8_t> p(size_t(kSize) * kSize * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    uint32_t covered = 0;
    for (size_t i = 0; i < p.size(); i += 4)
        covered += (p[i] | p[i + 1] | p[i + 2]) != 0 ? 1 : 0;
    return covered;
}

// Most of the window is drawn; else the row is skipped and the failure reported.
bool coversTheWindow(benchmark::State& state, const char* side)
{
    const uint32_t covered = coveredPixels();
    if (covered >= uint32_t(kSize) * kSize * 9 / 10)
        return true;
    const std::string why = std::string(side) + " covers only " + std::to_string(covered) + " pixels";
    state.SkipWithError(why.c_str());
    vantu_bench::reportFailure(("StaticBatchReplay: " + why).c_str());
    return false;
}

void openWindowOnce()
{
    static const bool s_open = [] {
        vantu_bench::requireGLWindow("bench_static_batch", kSize, kSize, vantu_bench::kGameWindowFormat);
        return true;
    }();
    (void)s_open;
}

// One world a size, made on first use and kept for the peer's row, which takes its geometry.
Replay& replayOf(int quads)
{
    static std::unique_ptr<Replay> s_worlds[2];
    std::unique_ptr<Replay>& w = s_worlds[quads > 100000 ? 1 : 0];
    if (!w)
    {
        openWindowOnce();
        w = std::make_unique<Replay>(quads);
        static const int s_release = std::atexit([] {
            for (std::unique_ptr<Replay>& each : s_worlds)
                each.reset();
        });
        (void)s_release;
    }
    return *w;
}

void replayOurs(benchmark::State& state, int quads)
{
    Replay& w = replayOf(quads);
    if (!w.batch->isUploaded() || w.geometry.indices.size() != size_t(quads) * r2::kElemIndicesPerQuad)
    {
        state.SkipWithError("the static batch was not built and uploaded");
        vantu_bench::reportFailure("StaticBatchReplay: the static batch was not built and uploaded");
        return;
    }
    w.frame();
    if (!coversTheWindow(state, "the static batch"))
        return;
    uint64_t draws = 0;
    for (auto _ : state)
        draws = w.frame();
    state.counters["draws_per_frame"] = double(draws);
    state.counters["quads"] = quads;
}

void replayPeer(benchmark::State& state, int quads)
{
    const Replay& w = replayOf(quads);
    Peer peer(w.geometry);
    if (!peer.context)
    {
        state.SkipWithError("no context for the peer");
        return;
    }
    peer.frame();
    if (!coversTheWindow(state, "the peer"))
    {
        Replay::makeCurrent();
        return;
    }
    for (auto _ : state)
        peer.frame();
    state.counters["draws_per_frame"] = 1;
    state.counters["quads"] = quads;
    Replay::makeCurrent();
}

// ---- The game on the largest level ----

constexpr int kLevelSide = 1280;
constexpr int kGameFrames = 40;
// The first frames load the level and build its cache: left out of the mean.
constexpr int kLoadFrames = 2;
constexpr uint32_t kFloorRgb = 0xFF0000;
constexpr uint32_t kPlayerRgb = 0xFF00FF;
constexpr int kRedShift = 16;
constexpr int kGreenShift = 8;
constexpr uint8_t kOpaque = 0xFF;

// The game with the wall time between frame starts and each update's CPU time.
class TimedGame : public GAMEApplication
{
public:
    void update(int64_t frameTimeMs) override
    {
        const double now = wallMs();
        if (m_last > 0.0)
            frameWall.push_back(now - m_last);
        m_last = now;
        const double cpu0 = threadCpuMs();
        GAMEApplication::update(frameTimeMs);
        updateCpu.push_back(threadCpuMs() - cpu0);
    }
    std::vector<double> frameWall;
    std::vector<double> updateCpu;

private:
    double m_last = 0.0;
};

double meanAfterLoad(const std::vector<double>& v)
{
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = kLoadFrames; i < v.size(); ++i, ++n)
        sum += v[i];
    return n ? sum / double(n) : 0.0;
}

// What the child measured.
struct GameFrames
{
    double wallMs = 0.0;
    double updateCpuMs = 0.0;
    int frames = 0;
};

// res/ copied with the level replaced by plain floor, the player at the first cell.
std::string prepareLevelFolder()
{
    namespace fs = std::filesystem;
    const fs::path source = fs::current_path() / "res";
    if (!fs::exists(source))
        return std::string();
    const fs::path dir = fs::temp_directory_path() / ("vantu-bench-static-batch-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy(source, dir / "res", fs::copy_options::recursive);
    std::vector<uint8_t> px;
    px.reserve(size_t(kLevelSide) * kLevelSide * 4);
    for (int i = 0; i < kLevelSide * kLevelSide; ++i)
    {
        const uint32_t rgb = i == 0 ? kPlayerRgb : kFloorRgb;
        px.insert(px.end(), {uint8_t(rgb >> kRedShift), uint8_t(rgb >> kGreenShift), uint8_t(rgb), kOpaque});
    }
    if (lodepng_encode32_file((dir / "res" / "level_a.png").c_str(), px.data(), kLevelSide, kLevelSide) != 0)
        return std::string();
    return dir.string();
}

// In the child: the game played in the folder; the child ends with the measure.
GameFrames playLevel(const std::string& dir)
{
    std::filesystem::current_path(dir);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("VANTU_FIXED_STEP", "60", 1);
    setenv("VANTU_SEED", "7", 1);
    setenv("VANTU_QUIT_AFTER_FRAMES", std::to_string(kGameFrames).c_str(), 1);
    unsetenv("LP_NUM_THREADS");
    plat::setInteractive(false);
    GameFrames f;
    TimedGame app;
    Vantu::Application::setDataPath("res/");
    app.init();
    if (!Vantu::HWNDWindowMgr::isInitComplete())
    {
        app.close();
        return f;
    }
    app.run();
    app.close();
    f.wallMs = meanAfterLoad(app.frameWall);
    f.updateCpuMs = meanAfterLoad(app.updateCpu);
    f.frames = int(app.frameWall.size());
    return f;
}

bool playInChild(const std::string& dir, GameFrames& out)
{
    return vantu_bench::measureInChildProcess([&] { return playLevel(dir); }, out);
}

bool displayAvailable()
{
    const char* display = getenv("DISPLAY");
    return display && *display;
}

void gameOnLargestLevel(benchmark::State& state)
{
    if (!displayAvailable())
    {
        state.SkipWithError("no display: skipped");
        return;
    }
    const std::string dir = prepareLevelFolder();
    if (dir.empty())
    {
        state.SkipWithError("run from the repository's root: res/ is missing or the level could not be written");
        return;
    }
    GameFrames f;
    for (auto _ : state)
    {
        if (!playInChild(dir, f) || f.frames <= kLoadFrames)
        {
            state.SkipWithError("the game did not play the level");
            vantu_bench::reportFailure("StaticBatchGame: the game did not play the 1,280-cell level");
            break;
        }
        state.SetIterationTime(f.wallMs / 1e3);
    }
    std::filesystem::remove_all(dir);
    if (f.frames <= kLoadFrames)
        return;
    state.counters["frame_wall_ms"] = f.wallMs;
    state.counters["fps"] = f.wallMs > 0.0 ? 1e3 / f.wallMs : 0.0;
    state.counters["update_cpu_ms"] = f.updateCpuMs;
    std::printf("game on a %d by %d floor level: %.1f ms a frame (%.1f frames a second), update CPU %.1f ms, over "
                "%d frames after the load; llvmpipe's own threads\n",
                kLevelSide, kLevelSide, f.wallMs, f.wallMs > 0.0 ? 1e3 / f.wallMs : 0.0, f.updateCpuMs,
                f.frames - kLoadFrames);
}

// The game first, while this process has opened no window: its child starts clean.
int registerRows()
{
    benchmark::RegisterBenchmark("StaticBatchGame/level1280", gameOnLargestLevel)
        ->Iterations(1)
        ->Repetitions(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    for (const auto& [quads, label] : {std::pair{100000, "100k"}, std::pair{1000000, "1M"}})
    {
        const int64_t iterations = quads > 100000 ? 5 : 30;
        const std::string name = std::string("StaticBatchReplay") + label;
        benchmark::RegisterBenchmark((name + ":ours").c_str(), replayOurs, quads)
            ->Iterations(iterations)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + ":peer").c_str(), replayPeer, quads)
            ->Iterations(iterations)
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}
const int s_rows = registerRows();

} // namespace
