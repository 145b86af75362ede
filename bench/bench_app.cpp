// Frame pacing of the empty application: 300 frames of the real window, OpenGL context, event
// loop and presentation, with no game state. The figures are the median and the 99th percentile
// of the interval between two frame ends, against the 16 ms target.

#include "engine_cpp/1-time/PerfCounter.h"
#include "engine_win32/2-application/HWNDWindowMgr.h"
#include "engine_win32/2-application/WinApplication.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "shared/opengl/1-graphics/OGLGraphicContext.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = 300;
constexpr int kTargetMs = 16;

class EmptyApp : public Vantu::WinApplication
{
public:
    EmptyApp() : Vantu::WinApplication(true) { setFrameTimes(kTargetMs, 100); }

    Vantu::GameState* createGameState(int32_t) override { return nullptr; }
    const char* getName() override { return "vantu frame pacing"; }
    void endFrame() override
    {
        Vantu::WinApplication::endFrame();
        frameEnds.push_back(Vantu::PerfCounter::now());
    }

    std::vector<uint64_t> frameEnds;
};

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1,
                               static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
    return values[at];
}

// A real display: SDL falls back to a driver without one (offscreen) when none can be opened.
bool displayAvailable()
{
    if (!plat::initVideo())
        return false;
    const std::string driver = plat::getVideoDriverName();
    const bool real = plat::getDisplayCount() > 0 && driver != "offscreen" && driver != "dummy";
    plat::quitVideo();
    return real;
}

void BM_EmptyApplicationFrameInterval(benchmark::State& state)
{
    if (!displayAvailable())
    {
        state.SkipWithError("no display can be opened: skipped");
        return;
    }
    plat::setInteractive(false);
    Vantu::OGLGraphicContext::SetContextVersion(4, 1);
    EmptyApp app;
    app.init();
    app.setResolution(1600, 900, 12u);
    app.showWindow(true);

    std::vector<double> intervals;
    for (auto _ : state)
    {
        app.frameEnds.clear();
        while (app.frameEnds.size() < kFrames + 1)
            app.pumpMessages();
        intervals.clear();
        for (size_t i = 1; i < app.frameEnds.size(); ++i)
            intervals.push_back(
                static_cast<double>(Vantu::PerfCounter::elapsedNanoseconds(app.frameEnds[i - 1], app.frameEnds[i])) /
                1e6);
        state.SetIterationTime(percentile(intervals, 0.5) / 1e3);
    }
    app.close();

    const double median = percentile(intervals, 0.5);
    const double p99 = percentile(intervals, 0.99);
    state.counters["median_ms"] = median;
    state.counters["p99_ms"] = p99;
    state.counters["target_ms"] = kTargetMs;
    printf("frame interval over %d frames: median %.3f ms, 99th percentile %.3f ms, target %d ms\n", kFrames, median,
           p99, kTargetMs);
}

BENCHMARK(BM_EmptyApplicationFrameInterval)
    ->Iterations(1)
    ->Repetitions(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
