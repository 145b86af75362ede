// 10,000 textured 16 by 16 quads a frame, each at its own position (moving every frame), drawn
// through the plain graphic and through the sprite batcher (ours), and through SFML 2.5 as
// individual sf::Sprite draws and as one sf::VertexArray (peers), in one run under the same
// display. Each frame clears, draws every quad with alpha blending and a linear filter, and
// waits for the GPU (glFinish; no buffer swap). Prints frames per second, OpenGL calls per
// frame and the main thread's CPU time per frame beside each wall time, and the ratios ours /
// peer of both: every pair runs as a wall-time row and as a main-thread CPU row. Targets: the
// sprite batcher at most 0.5 against sf::Sprite (twice as fast or better) and at most 1.0
// against sf::VertexArray, on both figures.
//
// Every row runs twice: with llvmpipe rasterising on the calling thread (LP_NUM_THREADS=0, as
// the other OpenGL benchmarks run) and with llvmpipe's own threads (LP_NUM_THREADS unset, what
// a player gets). The setting is read once per process, so the second set runs in a child of
// this program, started before this one opens its windows; its rows and table come first.
//
// OpenGL calls: ours are every call of the back end (its call recorder); SFML's are counted at
// the OpenGL 1.x entry points it calls directly (interposed below), which are all it calls per
// draw; the extension entry points it looks up at start are not counted. Opens its own hidden
// windows, both with the game window's depth and stencil (the rasteriser's faster paths into a
// drawable without depth would otherwise favour one side); without a display it says so and
// exits.

#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/GraphicFactory.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "shared/opengl/1-graphics/OGLCalls.h"
#include "shared/opengl/1-graphics/OGLGraphicContext.h"
#include "shared/opengl/1-graphics/OGLShaderParam.h"
#include "shared/opengl/1-graphics/OGLShaderProgram.h"

#include "support/BenchWindow.h"

#include <GL/glew.h>
#include <SDL.h>
#include <SFML/Graphics.hpp>
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include "support/BenchTargets.h"

#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern char** environ;

using namespace Vantu;

namespace {

uint64_t g_libGLCalls = 0; // OpenGL 1.x entry points called, on every thread of the process

} // namespace

// The OpenGL 1.x entry points SFML's renderer calls, counted and passed on to the library's own.
// X(return type, name, parameter list, argument list)
#define VANTU_SFML_GL_CALLS(X)                                                                                         \
    X(void, glBindTexture, (GLenum target, GLuint texture), (target, texture))                                         \
    X(void, glBlendFunc, (GLenum s, GLenum d), (s, d))                                                                 \
    X(void, glClear, (GLbitfield mask), (mask))                                                                        \
    X(void, glClearColor, (GLclampf r, GLclampf g, GLclampf b, GLclampf a), (r, g, b, a))                              \
    X(void, glColorPointer, (GLint n, GLenum t, GLsizei s, const void* p), (n, t, s, p))                               \
    X(void, glDisable, (GLenum cap), (cap))                                                                            \
    X(void, glDisableClientState, (GLenum array), (array))                                                             \
    X(void, glDrawArrays, (GLenum mode, GLint first, GLsizei count), (mode, first, count))                             \
    X(void, glEnable, (GLenum cap), (cap))                                                                             \
    X(void, glEnableClientState, (GLenum array), (array))                                                              \
    X(void, glFlush, (void), ())                                                                                       \
    X(GLenum, glGetError, (void), ())                                                                                  \
    X(void, glGetIntegerv, (GLenum name, GLint * v), (name, v))                                                        \
    X(void, glLoadIdentity, (void), ())                                                                                \
    X(void, glLoadMatrixf, (const GLfloat* m), (m))                                                                    \
    X(void, glMatrixMode, (GLenum mode), (mode))                                                                       \
    X(void, glPopAttrib, (void), ())                                                                                   \
    X(void, glPopClientAttrib, (void), ())                                                                             \
    X(void, glPopMatrix, (void), ())                                                                                   \
    X(void, glPushAttrib, (GLbitfield mask), (mask))                                                                   \
    X(void, glPushClientAttrib, (GLbitfield mask), (mask))                                                             \
    X(void, glPushMatrix, (void), ())                                                                                  \
    X(void, glTexCoordPointer, (GLint n, GLenum t, GLsizei s, const void* p), (n, t, s, p))                            \
    X(void, glVertexPointer, (GLint n, GLenum t, GLsizei s, const void* p), (n, t, s, p))                              \
    X(void, glViewport, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))

#define VANTU_COUNTED_GL(ret, name, params, args)                                                                      \
    extern "C" ret name params                                                                                         \
    {                                                                                                                  \
        using Fn = ret(*) params;                                                                                      \
        static const Fn s_real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, #name));                                        \
        ++g_libGLCalls;                                                                                                \
        return s_real args;                                                                                            \
    }
VANTU_SFML_GL_CALLS(VANTU_COUNTED_GL)
#undef VANTU_COUNTED_GL

namespace {

constexpr int kQuads = 10000;
constexpr int kQuadSize = 16;
constexpr int kSize = 512;
constexpr int kFramesPerRun = 10;
constexpr int kPlainFramesPerRun = 3; // one draw per quad: slow frames

// Set in the child that runs the rows with llvmpipe's own threads.
constexpr const char* kDefaultThreadsChild = "VANTU_BENCH_DRAW_DEFAULT_THREADS";

// The program again, with its arguments, LP_NUM_THREADS removed and the child's mark added;
// waited for. False when it could not run or failed.
bool runDefaultThreadsChild()
{
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    std::vector<std::string> words;
    for (size_t at = 0; at < bytes.size();)
    {
        const size_t end = bytes.find('\0', at);
        words.push_back(bytes.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? bytes.size() : end + 1;
    }
    if (words.empty())
        return false;
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    std::string mark = std::string(kDefaultThreadsChild) + "=1";
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
    {
        if (std::strncmp(*e, "LP_NUM_THREADS=", 15) != 0)
            env.push_back(*e);
    }
    env.push_back(mark.data());
    env.push_back(nullptr);
    std::fflush(stdout);
    pid_t child = 0;
    if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), env.data()) != 0)
        return false;
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
    {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The llvmpipe setting of this process's rows, as their names show it.
const std::string s_threads = [] {
    if (std::getenv(kDefaultThreadsChild))
        return std::string("llvmpipe default threads");
    // The window helper would set it too; set here first so that the name says what runs.
    setenv("LP_NUM_THREADS", "0", 0);
    const std::string rows = std::string("LP_NUM_THREADS=") + std::getenv("LP_NUM_THREADS");
    if (!runDefaultThreadsChild())
        vantu_bench::reportFailure("the rows with llvmpipe's default threads did not run");
    return rows;
}();

const bool s_haveWindow = [] {
    vantu_bench::GLWindowFormat format = vantu_bench::kGameWindowFormat;
    format.rasteriserThreads = std::getenv(kDefaultThreadsChild) != nullptr;
    vantu_bench::requireGLWindow("bench_draw", kSize, kSize, format);
    return true;
}();

const int s_targets = [] {
    vantu_bench::addTarget("Draw10kQuads(sprite batcher vs sf::Sprite*", 0.5);
    vantu_bench::addTarget("Draw10kQuads(sprite batcher vs sf::VertexArray*", 1.0);
    return 0;
}();

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The basic shaders as the framework's will be: one program per flag combination.
std::string basicSource(bool vertexStage, uint32_t flags)
{
    std::string s = "#version 410 core\n";
    if (flags & kBasicShaderVertexColor)
        s += "#define VERTEX_COLOR 1\n";
    if (flags & kBasicShaderUniformColor)
        s += "#define UNIFORM_COLOR 1\n";
    if (flags & kBasicShaderTexture)
        s += "#define TEXTURE 1\n";
    if (vertexStage)
        return s + R"(
uniform mat4 uModelViewProjection;
in vec3 aPosition;
#ifdef TEXTURE
in vec2 aTexcoord0;
out vec2 vUV;
#endif
#ifdef VERTEX_COLOR
in vec4 aColor;
out vec4 vColor;
#endif
void main()
{
#ifdef TEXTURE
    vUV = aTexcoord0;
#endif
#ifdef VERTEX_COLOR
    vColor = aColor;
#endif
    gl_Position = uModelViewProjection * vec4(aPosition, 1.0);
})";
    return s + R"(
#ifdef TEXTURE
uniform sampler2D uTexture0;
in vec2 vUV;
#endif
#ifdef VERTEX_COLOR
in vec4 vColor;
#endif
#ifdef UNIFORM_COLOR
uniform vec4 uColor;
#endif
out vec4 oColor;
void main()
{
    vec4 c = vec4(1.0);
#ifdef TEXTURE
    c *= texture(uTexture0, vUV);
#endif
#ifdef VERTEX_COLOR
    c *= vColor;
#endif
#ifdef UNIFORM_COLOR
    c *= uColor;
#endif
    oColor = c;
})";
}

class BasicProgram : public OGLShaderProgram
{
public:
    explicit BasicProgram(uint32_t flags)
    {
        const std::string vs = basicSource(true, flags), fs = basicSource(false, flags);
        m_glId = glCreateProgram();
        for (auto [stage, source] :
             {std::pair{GL_VERTEX_SHADER, vs.c_str()}, std::pair{GL_FRAGMENT_SHADER, fs.c_str()}})
        {
            const GLuint s = glCreateShader(stage);
            glShaderSource(s, 1, &source, nullptr);
            glCompileShader(s);
            glAttachShader(m_glId, s);
            glDeleteShader(s);
        }
        glLinkProgram(m_glId);
        m_attributeLocations[uint32_t(VertexSemantic::Position)] = int8_t(glGetAttribLocation(m_glId, "aPosition"));
        m_attributeLocations[uint32_t(VertexSemantic::Texcoord0)] = int8_t(glGetAttribLocation(m_glId, "aTexcoord0"));
        m_attributeLocations[uint32_t(VertexSemantic::Color)] = int8_t(glGetAttribLocation(m_glId, "aColor"));
        if (flags & kBasicShaderTexture)
        {
            glProgramUniform1i(m_glId, glGetUniformLocation(m_glId, "uTexture0"), 0);
            m_textures.push_back(ShaderSlotBinding{1, 0});
        }
        for (const auto& [name, type] : {std::pair{"uModelViewProjection", SP_MAT4}, std::pair{"uColor", SP_FLOAT4}})
        {
            const GLint location = glGetUniformLocation(m_glId, name);
            if (location >= 0)
                addParam(new OGLShaderParam(location, name, type, 1));
        }
        m_numOutputs = 1;
    }
};

// A round sprite with a soft edge, so blending matters; 0xRRGGBBAA.
std::vector<uint32_t> spriteTexels()
{
    std::vector<uint32_t> texels(kQuadSize * kQuadSize);
    for (int y = 0; y < kQuadSize; ++y)
        for (int x = 0; x < kQuadSize; ++x)
        {
            const float dx = x + 0.5f - kQuadSize / 2.0f, dy = y + 0.5f - kQuadSize / 2.0f;
            const float a = std::clamp(kQuadSize / 2.0f - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
            const uint32_t r = uint32_t(128 + 8 * x), g = uint32_t(128 + 8 * y), b = 200;
            texels[y * kQuadSize + x] = (r << 24) | (g << 16) | (b << 8) | uint32_t(a * 255.0f);
        }
    return texels;
}

enum class Path
{
    PlainGraphic,
    SpriteBatcher,
    SfmlSprites,
    SfmlVertexArray,
};

// The peer's window in the drawable format of ours.
sf::ContextSettings peerSettings()
{
    return sf::ContextSettings(vantu_bench::kGameWindowFormat.depthBits, vantu_bench::kGameWindowFormat.stencilBits);
}

// Both renderers, their objects and the quads, made on first use.
struct Scene
{
    std::unique_ptr<DeviceMgr> devices;
    std::unique_ptr<OGLGraphicBackend> backend;
    std::unique_ptr<GraphicContext> context;
    std::vector<std::unique_ptr<BasicProgram>> programs;
    Texture* texture = nullptr;
    std::unique_ptr<GraphicFactory> factory;
    std::unique_ptr<Graphic> plain;
    std::unique_ptr<Graphic> batcher;

    std::unique_ptr<sf::RenderWindow> window;
    sf::Texture sfTexture;
    std::vector<sf::Sprite> sprites;
    sf::VertexArray quads{sf::Quads, kQuads * 4};

    // Start position and velocity of each quad, in pixels and pixels per frame.
    std::vector<sf::Vector2f> start, velocity;
    int frameIndex = 0;

    Scene()
    {
        makeOursCurrent();
        devices = std::make_unique<DeviceMgr>();
        devices->setResolution(kSize, kSize);
        devices->setViewport(0, 0, kSize, kSize);
        devices->setCurrentSize(kSize, kSize);
        backend = std::make_unique<OGLGraphicBackend>();
        OGLGraphicContext::InitGLState();
        context = std::make_unique<GraphicContext>();
        GraphicContext::SetCurrent(context.get());
        for (uint32_t flags = 0; flags < 8; ++flags)
        {
            programs.push_back(std::make_unique<BasicProgram>(flags));
            Graphic::setBasicShader(flags, programs.back().get());
        }
        const std::vector<uint32_t> texels = spriteTexels();
        std::vector<uint8_t> bytes(texels.size() * 4);
        for (size_t i = 0; i < texels.size(); ++i)
            for (int c = 0; c < 4; ++c)
                bytes[i * 4 + c] = uint8_t(texels[i] >> (24 - 8 * c));
        TextureData data;
        data.m_width = kQuadSize;
        data.m_height = kQuadSize;
        data.m_depth = 1;
        data.m_format = TextureFormat::RGBA8;
        data.m_images[0].m_pixels[0] = bytes.data();
        data.m_images[0].m_sizes[0] = static_cast<uint32_t>(bytes.size());
        texture = GraphicContext::CreateTexture(data, 0);
        factory = std::make_unique<GraphicFactory>();
        plain.reset(factory->create(GraphicFactory::kPlainGraphic));
        batcher.reset(factory->create(GraphicFactory::kSpriteBatcher));

        window = std::make_unique<sf::RenderWindow>(sf::VideoMode(kSize, kSize), "bench_draw peer", sf::Style::None,
                                                    peerSettings());
        window->setVisible(false);
        sf::Image image;
        image.create(kQuadSize, kQuadSize, bytes.data());
        sfTexture.loadFromImage(image);
        sfTexture.setSmooth(true); // the same linear filter as ours
        sprites.assign(kQuads, sf::Sprite(sfTexture));
        for (int i = 0; i < kQuads; ++i)
        {
            const float s = float(kQuadSize);
            quads[i * 4 + 0].texCoords = {0, 0};
            quads[i * 4 + 1].texCoords = {s, 0};
            quads[i * 4 + 2].texCoords = {s, s};
            quads[i * 4 + 3].texCoords = {0, s};
        }

        std::mt19937 rng(20240611);
        std::uniform_real_distribution<float> where(0.0f, float(kSize - kQuadSize));
        std::uniform_real_distribution<float> speed(-2.0f, 2.0f);
        for (int i = 0; i < kQuads; ++i)
        {
            start.push_back({where(rng), where(rng)});
            velocity.push_back({speed(rng), speed(rng)});
        }
    }

    ~Scene()
    {
        makeOursCurrent();
        batcher.reset();
        plain.reset();
        factory.reset();
        GraphicContext::DestroyTexture(texture);
        Graphic::releaseBasicShaders();
        programs.clear();
        GraphicContext::SetCurrent(nullptr);
        context.reset();
        backend.reset();
    }

    // Each side keeps its own context current and believes it still is: make the switch real.
    static void makeOursCurrent()
    {
        SDL_GL_MakeCurrent(vantu_bench::glWindow(), nullptr);
        SDL_GL_MakeCurrent(vantu_bench::glWindow(), vantu_bench::glContext());
    }
    void makePeerCurrent()
    {
        window->setActive(false);
        window->setActive(true);
    }

    // Where quad i is in this frame: moving, wrapping at the edges.
    sf::Vector2f position(int i) const
    {
        const float range = float(kSize - kQuadSize);
        float x = std::fmod(start[i].x + velocity[i].x * float(frameIndex), range);
        float y = std::fmod(start[i].y + velocity[i].y * float(frameIndex), range);
        return {x < 0 ? x + range : x, y < 0 ? y + range : y};
    }

    // One frame; returns the OpenGL calls it made.
    uint64_t frame(Path path)
    {
        ++frameIndex;
        switch (path)
        {
        case Path::PlainGraphic: return ourFrame(*plain);
        case Path::SpriteBatcher: return ourFrame(*batcher);
        case Path::SfmlSprites:
        {
            makePeerCurrent();
            const uint64_t before = g_libGLCalls;
            window->clear();
            for (int i = 0; i < kQuads; ++i)
            {
                sprites[i].setPosition(position(i));
                window->draw(sprites[i]);
            }
            glFinish();
            return g_libGLCalls - before;
        }
        case Path::SfmlVertexArray:
        {
            makePeerCurrent();
            const uint64_t before = g_libGLCalls;
            window->clear();
            const float s = float(kQuadSize);
            for (int i = 0; i < kQuads; ++i)
            {
                const sf::Vector2f p = position(i);
                quads[i * 4 + 0].position = p;
                quads[i * 4 + 1].position = {p.x + s, p.y};
                quads[i * 4 + 2].position = {p.x + s, p.y + s};
                quads[i * 4 + 3].position = {p.x, p.y + s};
            }
            window->draw(quads, &sfTexture);
            glFinish();
            return g_libGLCalls - before;
        }
        }
        return 0;
    }

    uint64_t ourFrame(Graphic& g)
    {
        makeOursCurrent();
        OGLCallRecorder calls(false);
        GraphicContext::ResetTransientBuffers();
        g.begin();
        for (int i = 0; i < kQuads; ++i)
        {
            const sf::Vector2f p = position(i);
            g.drawImage(p.x, p.y, kQuadSize, kQuadSize, texture, 0, 0, 0);
        }
        g.end();
        GraphicContext::NextFrame();
        glFinish();
        return calls.total();
    }

    // Pixels of the frame just drawn that are not the clear colour: every path must draw the
    // same picture, so a path that drew nothing cannot pass for a fast one.
    static uint32_t coveredPixels()
    {
        std::vector<uint8_t> p(size_t(kSize) * kSize * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        uint32_t covered = 0;
        for (size_t i = 0; i < p.size(); i += 4)
            covered += (p[i] | p[i + 1] | p[i + 2]) != 0 ? 1 : 0;
        return covered;
    }
};

Scene& scene()
{
    static Scene* s_scene = [] {
        std::atexit([] { delete s_scene; });
        return new Scene();
    }();
    return *s_scene;
}

// Which time a row is measured by.
enum class Figure
{
    Wall,
    MainThreadCpu,
};

void run(benchmark::State& state, Path path, Figure figure)
{
    Scene& s = scene();
    // The driver builds its programs and caches on the first frames: not measured.
    s.frame(path);
    s.frame(path);
    // The same frame index for every path: the same picture to compare.
    s.frameIndex = 99;
    s.frame(path);
    const uint32_t covered = Scene::coveredPixels();
    if (covered < uint32_t(kSize) * kSize / 2)
    {
        state.SkipWithError(("the frame covers only " + std::to_string(covered) + " pixels").c_str());
        return;
    }
    uint64_t calls = 0;
    int64_t frames = 0;
    double wallSeconds = 0.0, cpuSeconds = 0.0;
    for (auto _ : state)
    {
        const auto wall0 = std::chrono::steady_clock::now();
        const double cpu0 = threadCpuSeconds();
        calls += s.frame(path);
        const double cpu = threadCpuSeconds() - cpu0;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        state.SetIterationTime(figure == Figure::Wall ? wall : cpu);
        wallSeconds += wall;
        cpuSeconds += cpu;
        ++frames;
    }
    state.counters["fps"] = wallSeconds > 0 ? double(frames) / wallSeconds : 0.0;
    state.counters["wall_ms"] = 1e3 * wallSeconds / double(frames);
    state.counters["main_cpu_ms"] = 1e3 * cpuSeconds / double(frames);
    state.counters["gl_calls_per_frame"] = double(calls) / double(frames);
    state.counters["covered_px"] = covered;
}

// Each pair as a wall-time row and a main-thread CPU row, named with the llvmpipe setting.
const int s_rows = [] {
    struct Pair
    {
        const char* name;
        Path ours;
        Path peer;
        int frames;
    };
    const Pair pairs[] = {
        {"sprite batcher vs sf::Sprite", Path::SpriteBatcher, Path::SfmlSprites, kFramesPerRun},
        {"sprite batcher vs sf::VertexArray", Path::SpriteBatcher, Path::SfmlVertexArray, kFramesPerRun},
        {"plain graphic vs sf::Sprite", Path::PlainGraphic, Path::SfmlSprites, kPlainFramesPerRun},
    };
    for (const Pair& p : pairs)
    {
        for (Figure figure : {Figure::Wall, Figure::MainThreadCpu})
        {
            const std::string base = std::string("Draw10kQuads(") + p.name +
                                     (figure == Figure::Wall ? ", wall, " : ", main-thread CPU, ") + s_threads + ")";
            for (const auto& [side, path] : {std::pair{":ours", p.ours}, std::pair{":peer", p.peer}})
            {
                benchmark::RegisterBenchmark((base + side).c_str(),
                                             [path = path, figure](benchmark::State& st) { run(st, path, figure); })
                    ->Unit(benchmark::kMillisecond)
                    ->UseManualTime()
                    ->Iterations(p.frames);
            }
        }
    }
    return 0;
}();

} // namespace
