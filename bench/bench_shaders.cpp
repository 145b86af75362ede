// Shader programs through the resource managers. Build64Programs: 64 programs (vertex and
// fragment stages with a shared include and defines) built from the program binary cache (ours)
// against the same 64 built cold, compiled and linked (peer); target: at most 0.3x. Each run uses
// sources no earlier run compiled, so the driver's own cache does not serve the cold build.
// Set16Params: setting and uploading 16 vec4 parameters of a program (ours) against the same 16
// raw glUniform4fv calls (peer); target: within 1.2x. Opens its own hidden window; without a
// display it says so and exits.

#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/ShaderParam.h"
#include "engine_cpp/1-graphics/ShaderProgram.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "shared/opengl/1-graphics/OGLGraphicContext.h"
#include "shared/opengl/1-graphics/OGLShaderProgram.h"

#include "support/BenchWindow.h"

#include <GL/glew.h>
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Vantu;

namespace {

// VARIANT runs from 0 to 63 within a seed, so no two programs of a batch share a description.
constexpr int kPrograms = 64;
// Used both to write the uniforms uP0 to uP15 into the fragment source and to look them up again,
// so the two stay in step.
constexpr int kParams = 16;

// The data folder, the back end and one context for the whole run.
struct World
{
    std::string root;
    WinFileMgr files;
    std::unique_ptr<DeviceMgr> devices;
    std::unique_ptr<OGLGraphicBackend> backend;
    std::unique_ptr<GraphicContext> context;
    // Raised before each use, so the first batch gets 1. All benchmarks share it, which keeps a
    // batch from meeting sources that an earlier one in this process already compiled.
    int seed = 0;

    World()
    {
        const char* tmp = getenv("TMPDIR");
        // An empty TMPDIR counts as unset. Process 123 without one gets
        // /tmp/vantu-bench-shaders-123/; the closing slash matters because relative paths are
        // simply appended to root.
        root = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantu-bench-shaders-" + std::to_string(getpid()) + "/";
        std::filesystem::remove_all(root);
        // The driver's own cache in a private folder, so earlier runs do not warm it.
        setenv("MESA_SHADER_CACHE_DIR", (root + "mesa").c_str(), 1);
        files.init();
        files.setBasePath(root);
        // SEED has to take part in the arithmetic to make each seed's code different. Its effect
        // is negligible: seed 3 adds 3e-9 to each channel.
        put("shaders/bench/common.glsl", "vec4 shade(vec4 c, float k) { return c * k + vec4(SEED * 1e-9); }\n");
        put("shaders/bench/p_vs.glsl", "#include <shaders/bench/common.glsl>\nin vec2 aPosition;\nin vec4 aColor;\n"
                                       "out vec4 vColor;\nuniform mat4 uModelView;\n"
                                       "void main() { vColor = shade(aColor, float(VARIANT)); "
                                       "gl_Position = uModelView * vec4(aPosition, 0.0, 1.0); }\n");
        std::string fs = "#include <shaders/bench/common.glsl>\nin vec4 vColor;\nout vec4 oColor;\n";
        for (int i = 0; i < kParams; ++i)
            fs += "uniform vec4 uP" + std::to_string(i) + ";\n";
        // Every uP is added into the output colour to keep it active. A linker may drop an unused
        // uniform, whose location is then -1, and glUniform4fv silently ignores that location.
        fs += "void main() { vec4 s = vec4(0.0);\n";
        for (int i = 0; i < kParams; ++i)
            fs += "  s += uP" + std::to_string(i) + ";\n";
        fs += "  oColor = shade(vColor, float(VARIANT)) + s; }\n";
        put("shaders/bench/p_fs.glsl", fs);

        devices = std::make_unique<DeviceMgr>();
        devices->setResolution(64, 64);
        devices->setViewport(0, 0, 64, 64);
        backend = std::make_unique<OGLGraphicBackend>();
        OGLGraphicContext::InitGLState();
        context = std::make_unique<GraphicContext>();
        GraphicContext::SetCurrent(context.get());
        context->BeginFrame();
    }
    ~World()
    {
        GraphicContext::SetCurrent(nullptr);
        context.reset();
        backend.reset();
        devices.reset();
        std::filesystem::remove_all(root);
    }

    // An ofstream does not create missing folders, hence the first step. The stream is a
    // temporary, so the file is flushed and closed before put returns.
    void put(const std::string& relative, const std::string& text)
    {
        std::filesystem::create_directories(std::filesystem::path(root + relative).parent_path());
        std::ofstream(root + relative, std::ios::binary) << text;
    }

    // Stage 0 is the vertex shader and stage 1 the fragment shader. Both need both defines: each
    // main uses VARIANT, and the included shade uses SEED.
    static ShaderProgramDescription description(int seed, int variant)
    {
        ShaderProgramDescription d;
        d.getShaderDescription(0).setPath("shaders/bench/p_vs.glsl");
        d.getShaderDescription(1).setPath("shaders/bench/p_fs.glsl");
        for (uint32_t s = 0; s < 2; ++s)
        {
            d.getShaderDescription(s).setShaderVersion("330");
            d.getShaderDescription(s).setDefine("SEED", seed);
            d.getShaderDescription(s).setDefine("VARIANT", variant);
        }
        return d;
    }

    // Builds the 64 programs of a seed; false when one failed.
    bool buildAll(int s, std::vector<ShaderProgram*>& out)
    {
        // A failure does not end the loop: out still gains 64 entries in variant order, and ok
        // stays false from then on.
        bool ok = true;
        for (int v = 0; v < kPrograms; ++v)
        {
            ShaderProgram* p = ShaderProgram::acquireLoaded(description(s, v));
            ok = ok && p && p->getStatus() == 0;
            out.push_back(p);
        }
        return ok;
    }
    // Leaves the vector empty, so the caller can hand the same one to the next buildAll.
    void dropAll(std::vector<ShaderProgram*>& programs)
    {
        for (ShaderProgram* p : programs)
            ShaderProgram::release(p);
        programs.clear();
        backend->DeletePendingObjects();
    }
};

// The first call opens the window and builds the World; later calls return the same one. The
// window must come first, since the format query and the World's set-up need a current GL context.
World& world()
{
    static World* const s_world = [] {
        vantu_bench::requireGLWindow("bench_shaders", 64, 64);
        // Starting from 0 means a driver that rejects the query is also treated as having no
        // formats. The exit comes before the World is made, so no data folder is left behind, and
        // its code 0 reports a skip rather than a failure.
        GLint formats = 0;
        glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
        if (formats == 0)
        {
            printf("bench_shaders: skipped, the driver offers no program binary format\n");
            fflush(stdout);
            std::exit(0);
        }
        World* created = new World();
        // The world lives to the end; only its data folder is cleaned up.
        std::atexit([] { std::filesystem::remove_all(world().root); });
        return created;
    }();
    return *s_world;
}

void BM_Build64Programs(benchmark::State& state, bool warm)
{
    World& w = world();
    // The link and restore counts are running totals, so the values at entry are subtracted at the
    // end. The differences also take in the untimed build of a warm run.
    const uint64_t links = OGLShaderProgram::getLinkCount();
    const uint64_t restores = OGLShaderProgram::getCacheRestoreCount();
    for (auto _ : state)
    {
        const int seed = ++w.seed;
        std::vector<ShaderProgram*> programs;
        if (warm)
        {
            // The same seed is built twice, first untimed to fill the cache and then timed. The
            // programs are dropped in between so that the timed build does not start with the
            // first set still held.
            state.PauseTiming();
            w.buildAll(seed, programs); // writes the cache files
            w.dropAll(programs);
            state.ResumeTiming();
        }
        if (!w.buildAll(seed, programs))
            state.SkipWithError("a program failed to build");
        // Releasing the programs is kept out of the measured time on both sides.
        state.PauseTiming();
        w.dropAll(programs);
        state.ResumeTiming();
    }
    state.counters["links"] = double(OGLShaderProgram::getLinkCount() - links);
    state.counters["restores"] = double(OGLShaderProgram::getCacheRestoreCount() - restores);
}
void BM_Build64Programs_ours(benchmark::State& state)
{
    BM_Build64Programs(state, true);
}
void BM_Build64Programs_peer(benchmark::State& state)
{
    BM_Build64Programs(state, false);
}

// Builds a whole batch but works with its first program only, variant 0. Entry i of params and of
// locations both refer to uP followed by i, one for each side of the comparison. The program stays
// bound for the object's lifetime.
struct ParamProgram
{
    std::vector<ShaderProgram*> programs;
    OGLShaderProgram* program = nullptr;
    ShaderParam* params[kParams] = {};
    GLint locations[kParams] = {};

    ParamProgram()
    {
        World& w = world();
        w.buildAll(++w.seed, programs);
        program = static_cast<OGLShaderProgram*>(programs[0]);
        for (int i = 0; i < kParams; ++i)
        {
            const std::string name = "uP" + std::to_string(i);
            params[i] = program->getParam(name.c_str());
            locations[i] = glGetUniformLocation(program->getGLId(), name.c_str());
        }
        // glUniform4fv writes to the program in use, so the peer's loop depends on this binding.
        glUseProgram(program->getGLId());
    }
    ~ParamProgram()
    {
        // Unbound before the release, because GL puts off deleting a program that is still in use.
        glUseProgram(0);
        world().dropAll(programs);
        world().context->BeginFrame();
    }
};

void BM_Set16Params_ours(benchmark::State& state)
{
    // Built before the loop, so compiling is not timed. The library may call this function several
    // times while it settles the iteration count, and each call builds a new batch.
    ParamProgram pp;
    float v[4] = {0, 1, 2, 3};
    for (auto _ : state)
    {
        // Changes the data on each pass, so the uploads do not just repeat the last values. The
        // first pass sends 1, 1, 2, 3; the peer does the same.
        v[0] += 1.0f;
        for (ShaderParam* p : pp.params)
            p->setFloats(v, 1);
        // Inside the timed loop because the peer's raw calls include the upload as well.
        pp.program->commitParams();
    }
    // Counts parameters, not passes: 1,000 iterations report 16,000 items.
    state.SetItemsProcessed(int64_t(state.iterations()) * kParams);
}

void BM_Set16Params_peer(benchmark::State& state)
{
    ParamProgram pp;
    float v[4] = {0, 1, 2, 3};
    for (auto _ : state)
    {
        v[0] += 1.0f;
        for (GLint location : pp.locations)
            glUniform4fv(location, 1, v);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kParams);
}

} // namespace

// One iteration is already 64 programs. Each of the three repetitions calls the function again and
// so takes a new seed.
BENCHMARK(BM_Build64Programs_ours)
    ->Name("Build64Programs(cache vs cold):ours")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_Build64Programs_peer)
    ->Name("Build64Programs(cache vs cold):peer")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_Set16Params_ours)->Name("Set16Params:ours");
BENCHMARK(BM_Set16Params_peer)->Name("Set16Params:peer");
