// The framework's shader library. ApplyUniforms: the per-draw uniforms of an Uber program with 8
// shader values (uTime, the values by name, the texture resolutions, uRenderRes) set and
// uploaded (ours) against the same uniforms sent by raw glUniform calls to locations looked up
// once (peer); target: within 3x (ours looks every uniform up by name at every draw, as the
// library's callers expect). BuildBasicFamily: the 64 Basic programs of start-up, built with the
// driver's cache warm (absolute time, no peer). Opens its own hidden window; without a display it
// says so and exits.

#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/ShaderProgram.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "engine_win32/1-graphics/WinTextureLoader.h"
#include "r2/Lib.h"
#include "rd/Vars.h"
#include "shared/opengl/1-graphics/OGLGraphicContext.h"
#include "shared/opengl/1-graphics/OGLShaderProgram.h"

#include "support/BenchTargets.h"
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

const int s_target = vantu_bench::addTarget("ApplyUniforms", 3.0);

constexpr uint32_t kUberFlags = r2::kShaderTexture | r2::kShaderUniformColor | r2::kShaderGlitch |
                                r2::kShaderColorMatrix | r2::kShaderColorAdd | r2::kShaderVignette |
                                r2::kShaderRenderRes | r2::kShaderDissolve;

struct World
{
    std::string root;
    WinFileMgr files;
    WinTextureLoader textures; // start-up loads the default font's page
    std::unique_ptr<DeviceMgr> devices;
    std::unique_ptr<OGLGraphicBackend> backend;
    std::unique_ptr<GraphicContext> context;

    World()
    {
        files.init();
        // A copy of the repository's shaders (tools/bench runs from its root): the program
        // binary cache writes below the data folder.
        const char* tmp = getenv("TMPDIR");
        root = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantu-bench-shaderlib-" + std::to_string(getpid()) + "/";
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root + "shaders");
        std::filesystem::copy(std::filesystem::current_path() / "res/shaders/glsl", root + "shaders/glsl",
                              std::filesystem::copy_options::recursive);
        files.setBasePath(root);
        devices = std::make_unique<DeviceMgr>();
        devices->setResolution(64, 64);
        devices->setViewport(0, 0, 64, 64);
        backend = std::make_unique<OGLGraphicBackend>();
        OGLGraphicContext::InitGLState();
        context = std::make_unique<GraphicContext>();
        GraphicContext::SetCurrent(context.get());
        context->BeginFrame();
    }
};

World& world()
{
    static World* const s_world = [] {
        vantu_bench::requireGLWindow("bench_shaderlib", 64, 64);
        World* created = new World();
        // The world lives to the end; only its data folder is cleaned up.
        std::atexit([] { std::filesystem::remove_all(world().root); });
        return created;
    }();
    return *s_world;
}

// Eight values of the effect records' sizes.
void fillValues(rd::Vars& values)
{
    const float glitch[4] = {0.1f, 0.2f, 0.3f, 1.0f};
    float matrix[16] = {};
    for (int i = 0; i < 16; i += 5)
        matrix[i] = 1.0f;
    const float three[3] = {0.5f, 0.25f, 1.0f};
    const float four[4] = {0.1f, 0.1f, 0.1f, 1.0f};
    values.setFloatArray("uGlitchParams", glitch, 4);
    values.setFloatArray("uColorMatrix", matrix, 16);
    values.setFloatArray("uVignetteAmount", three, 3);
    values.setFloatArray("uVignetteColor", three, 3);
    values.setFloatArray("uColorAdd", four, 4);
    values.setFloat("uDissolveProgress", 0.5f);
    values.setFloat("uDissolveZoom", 2.0f);
    values.setFloat("uTimeOffset", 1.5f);
}

void BM_ApplyUniforms_ours(benchmark::State& state)
{
    world();
    ShaderProgram* program = r2::getShader(r2::SF_UBER, int(kUberFlags));
    if (!program)
    {
        state.SkipWithError("the Uber program did not build");
        return;
    }
    rd::Vars values;
    fillValues(values);
    glUseProgram(static_cast<OGLShaderProgram*>(program)->getGLId());
    for (auto _ : state)
    {
        r2::applyUniforms(program, &values, 426.0f, 240.0f);
        program->commitParams();
    }
    glUseProgram(0);
}

void BM_ApplyUniforms_peer(benchmark::State& state)
{
    world();
    ShaderProgram* program = r2::getShader(r2::SF_UBER, int(kUberFlags));
    if (!program)
    {
        state.SkipWithError("the Uber program did not build");
        return;
    }
    const GLuint id = static_cast<OGLShaderProgram*>(program)->getGLId();
    const char* names[] = {"uTime",     "uGlitchParams",     "uColorMatrix",  "uVignetteAmount", "uVignetteColor",
                           "uColorAdd", "uDissolveProgress", "uDissolveZoom", "uRenderRes"};
    GLint loc[9];
    for (int i = 0; i < 9; ++i)
        loc[i] = glGetUniformLocation(id, names[i]);
    rd::Vars values;
    fillValues(values);
    glUseProgram(id);
    for (auto _ : state)
    {
        // The same numbers from the same record, by locations found once.
        glUniform1f(loc[0], 10.0f + values.getFloat("uTimeOffset", 0));
        std::vector<float> buffer;
        values.getFloatArray("uGlitchParams", buffer);
        glUniform4fv(loc[1], 1, buffer.data());
        buffer.clear();
        values.getFloatArray("uColorMatrix", buffer);
        glUniformMatrix4fv(loc[2], 1, GL_FALSE, buffer.data());
        buffer.clear();
        values.getFloatArray("uVignetteAmount", buffer);
        glUniform3fv(loc[3], 1, buffer.data());
        buffer.clear();
        values.getFloatArray("uVignetteColor", buffer);
        glUniform3fv(loc[4], 1, buffer.data());
        buffer.clear();
        values.getFloatArray("uColorAdd", buffer);
        glUniform4fv(loc[5], 1, buffer.data());
        glUniform1f(loc[6], values.getFloat("uDissolveProgress", 0));
        glUniform1f(loc[7], values.getFloat("uDissolveZoom", 0));
        glUniform2f(loc[8], 426.0f, 240.0f);
    }
    glUseProgram(0);
}

void BM_BuildBasicFamily(benchmark::State& state)
{
    world();
    for (auto _ : state)
    {
        r2::init();
        state.PauseTiming();
        r2::releaseShaders();
        world().backend->DeletePendingObjects();
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_ApplyUniforms_ours)->Name("ApplyUniforms:ours");
BENCHMARK(BM_ApplyUniforms_peer)->Name("ApplyUniforms:peer");
BENCHMARK(BM_BuildBasicFamily)->Name("BuildBasicFamily")->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
