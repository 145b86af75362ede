// The game played for 600 frames in its real window, from a copy of res/, with a fixed 1/60 s
// step, a fixed seed and a scripted input (walking, weapon changes, plasma bursts, shotgun and
// rocket shots). The figure is the game's CPU time per frame: the frame's update and its draw
// submission (the state machine and the paint), not the buffer swap where the GPU work is
// waited for, nor the pacing sleep: the mean over the frames after the first (which builds the
// shader programs and loads the level, reported apart). Its pair is the 16 ms frame budget; the
// target is 2 ms. Also prints the OpenGL calls and draw calls of a frame.
//
// Mesa's rasteriser keeps its own threads, as a player's game runs: an LP_NUM_THREADS the
// caller's shell exports (the test scripts set 0) is set aside for the run, since with 0 the
// main thread rasterises every pixel and the figure would be the GPU's work, not the game's.

#include "engine_win32/2-application/HWNDWindowMgr.h"
#include "engine_cpp/2-application/Application.h"
#include "game/GAMEApplication.h"
#include "game/Game.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "shared/opengl/1-graphics/OGLCalls.h"
#include "support/BenchChild.h"
#include "support/BenchTargets.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFrames = 600;
constexpr double kBudgetMs = 16.0;
const int s_target = vantu_bench::addTarget("Game/frameCpu600*", 2.0 / kBudgetMs);

// Seen from frame 1: walk, shoot plasma bursts, the shotgun and a rocket, walk back.
const char* const kScript = "20 down D; 70 up D; 72 press 2; 74 move 1100 360; 76 mousedown; 130 mouseup;"
                            "140 down S; 170 up S; 180 press 1; 182 move 636 700; 190 click; 215 click; 240 click;"
                            "260 press 3; 262 move 1100 200; 265 click; 300 press 2; 302 move 300 360; 305 down Space;"
                            "380 up Space; 390 down Q; 430 up Q; 440 down W; 470 up W; 480 press 1; 484 move 1000 600;"
                            "490 click; 520 click; 550 click; 560 press 2; 562 mousedown; 598 mouseup";

// Removes LP_NUM_THREADS for its lifetime and puts the caller's value back.
class RasteriserThreadsKept
{
public:
    RasteriserThreadsKept()
    {
        if (const char* value = std::getenv("LP_NUM_THREADS"))
        {
            m_saved = value;
            m_had = true;
            unsetenv("LP_NUM_THREADS");
        }
    }
    ~RasteriserThreadsKept()
    {
        if (m_had)
            setenv("LP_NUM_THREADS", m_saved.c_str(), 1);
    }
    RasteriserThreadsKept(const RasteriserThreadsKept&) = delete;
    RasteriserThreadsKept& operator=(const RasteriserThreadsKept&) = delete;

    // The caller's value, or null when it had none.
    const char* setAside() const { return m_had ? m_saved.c_str() : nullptr; }

private:
    std::string m_saved;
    bool m_had = false;
};

using vantu_bench::threadCpuMs;
using vantu_bench::wallMs;

// The game with each frame's update (state machine and paint submission) timed.
class TimedGame : public GAMEApplication
{
public:
    void update(int64_t frameTimeMs) override
    {
        const double cpu0 = threadCpuMs();
        const double wall0 = wallMs();
        Vantu::OGLCallRecorder calls(false);
        GAMEApplication::update(frameTimeMs);
        cpu.push_back(threadCpuMs() - cpu0);
        wall.push_back(wallMs() - wall0);
        glCalls.push_back(double(calls.total()));
        uint64_t n = 0;
        for (Vantu::OGLCall c : {Vantu::OGLCall::DrawArrays, Vantu::OGLCall::DrawArraysInstanced,
                                 Vantu::OGLCall::DrawElements, Vantu::OGLCall::DrawElementsInstanced,
                                 Vantu::OGLCall::DrawArraysIndirect, Vantu::OGLCall::DrawElementsIndirect})
            n += calls.count(c);
        draws.push_back(double(n));
        running = g_game && g_game->running;
    }

    std::vector<double> cpu;
    std::vector<double> wall;
    // OpenGL calls and draw calls of each frame's update, as the back end records them.
    std::vector<double> glCalls;
    std::vector<double> draws;
    bool running = false;
};

// The frames after the first (which builds the shader programs and loads the level).
std::vector<double> steadyFrames(const std::vector<double>& frames)
{
    return frames.size() < 2 ? frames : std::vector<double>(frames.begin() + 1, frames.end());
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * double(values.size() - 1) + 0.5));
    return values[at];
}

double mean(const std::vector<double>& values)
{
    double sum = 0.0;
    for (double v : values)
        sum += v;
    return values.empty() ? 0.0 : sum / double(values.size());
}

bool displayAvailable()
{
    if (!plat::initVideo())
        return false;
    const std::string driver = plat::getVideoDriverName();
    const bool real = plat::getDisplayCount() > 0 && driver != "offscreen" && driver != "dummy";
    plat::quitVideo();
    return real;
}

// The working folder: a copy of res/, so the shader cache and imgui.ini stay out of the tree.
std::string prepareFolder()
{
    namespace fs = std::filesystem;
    const fs::path source = fs::current_path() / "res";
    if (!fs::exists(source))
        return std::string();
    const fs::path dir = fs::temp_directory_path() / ("vantu-bench-game-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy(source, dir / "res", fs::copy_options::recursive);
    return dir.string();
}

void BM_GameFrameCpu(benchmark::State& state)
{
    if (!displayAvailable())
    {
        state.SkipWithError("no display can be opened: skipped");
        return;
    }
    const std::string dir = prepareFolder();
    if (dir.empty())
    {
        state.SkipWithError("run from the repository's root: res/ is missing");
        return;
    }
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("VANTU_FIXED_STEP", "60", 1);
    setenv("VANTU_SEED", "7", 1);
    setenv("VANTU_QUIT_AFTER_FRAMES", std::to_string(kFrames).c_str(), 1);
    setenv("VANTU_INPUT_SCRIPT", kScript, 1);
    plat::setInteractive(false);
    // Mesa reads it when the game's context is made, inside the loop below.
    const RasteriserThreadsKept threads;

    std::vector<double> cpu;
    std::vector<double> wall;
    std::vector<double> glCalls;
    std::vector<double> draws;
    bool running = false;
    for (auto _ : state)
    {
        TimedGame app;
        Vantu::Application::setDataPath("res/");
        app.init();
        if (!Vantu::HWNDWindowMgr::isInitComplete())
        {
            app.close();
            state.SkipWithError("the game's window could not be made");
            break;
        }
        app.run();
        app.close();
        cpu = app.cpu;
        wall = app.wall;
        glCalls = app.glCalls;
        draws = app.draws;
        running = app.running;
        state.SetIterationTime(mean(steadyFrames(cpu)) / 1e3);
    }
    for (const char* name : {"VANTU_FIXED_STEP", "VANTU_SEED", "VANTU_QUIT_AFTER_FRAMES", "VANTU_INPUT_SCRIPT"})
        unsetenv(name);
    std::filesystem::current_path(before);
    std::filesystem::remove_all(dir);
    if (cpu.size() < 2)
        return;
    // The first frame builds the shader programs and loads the level: reported apart.
    const double first = cpu.front();
    cpu = steadyFrames(cpu);
    wall = steadyFrames(wall);
    state.counters["cpu_mean_ms"] = mean(cpu);
    state.counters["gl_calls_per_frame"] = mean(steadyFrames(glCalls));
    state.counters["draws_per_frame"] = mean(steadyFrames(draws));
    state.counters["cpu_p99_ms"] = percentile(cpu, 0.99);
    state.counters["wall_mean_ms"] = mean(wall);
    state.counters["budget_ms"] = kBudgetMs;
    std::printf("game frame over %zu frames: CPU mean %.3f ms, median %.3f ms, 99th percentile %.3f ms "
                "(wall mean %.3f ms); first frame %.1f ms; %.0f OpenGL calls and %.0f draws a frame; budget %.0f ms, "
                "target under 2 ms; %s at the end; llvmpipe's own threads",
                cpu.size(), mean(cpu), percentile(cpu, 0.5), percentile(cpu, 0.99), mean(wall), first,
                mean(steadyFrames(glCalls)), mean(steadyFrames(draws)), kBudgetMs,
                running ? "still playing" : "the ending shown");
    if (const char* value = threads.setAside())
        std::printf(" (the caller's LP_NUM_THREADS=%s set aside)", value);
    std::printf("\n");
}

// The frame budget the game's time is held against.
void BM_FrameBudget(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(kBudgetMs / 1e3);
}

BENCHMARK(BM_GameFrameCpu)
    ->Name("Game/frameCpu600:ours")
    ->Iterations(1)
    ->Repetitions(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameBudget)
    ->Name("Game/frameCpu600:peer")
    ->Iterations(1)
    ->Repetitions(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
