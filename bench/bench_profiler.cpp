// A recording profiler scope (begin and end of one CPU marker) against its physical floor: the
// two reads of the performance counter the scope makes, from 1 and 8 threads. Thread 0 also runs
// the frame boundary every 1024 scopes, as the main thread would, so the rings never fill.

#include "support/BenchTargets.h"
#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-time/PerfCounter.h"
#include "engine_cpp/1-time/Profiler.h"
#include "highlevel_cpp/1-texts/StringHash.h"

#include <benchmark/benchmark.h>

#include <atomic>

namespace {

using namespace Vantu;

constexpr uint32_t kFrames = 8;
constexpr uint32_t kMarkersPerFrame = 1u << 16;
constexpr uint32_t kScopesPerFrame = 1024;
const uint32_t kHash = StringHash::hash("bench scope");

Profiler& profiler()
{
    static Profiler* const s_profiler = [] {
        Profiler* p = new Profiler();
        p->startRecording(kFrames, 0, kMarkersPerFrame, 0);
        return p;
    }();
    return *s_profiler;
}

void scopeOurs(benchmark::State& state)
{
    Profiler& p = profiler();
    // Each run has new threads: their records (rings of every kept frame) are made here, not in
    // the first timed scope.
    p.getThreadInfo();
    uint32_t count = 0;
    uint64_t refused = 0;
    for (auto _ : state)
    {
        Profiling::Scope scope("bench scope", kHash);
        if (state.thread_index() == 0 && ++count == kScopesPerFrame)
        {
            count = 0;
            p.endFrame();
        }
    }
    // A refused marker is cheaper than a recorded one: say how many there were.
    refused += p.getThreadInfo()->beginMarker("probe", 0) < 0 ? 1 : 0;
    p.getThreadInfo()->endMarker("probe", 0);
    state.counters["refused"] = static_cast<double>(refused);
    state.SetItemsProcessed(state.iterations());
}

void scopePeer(benchmark::State& state)
{
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(PerfCounter::now());
        benchmark::DoNotOptimize(PerfCounter::now());
    }
    state.SetItemsProcessed(state.iterations());
}

void scopeWithoutProfiler(benchmark::State& state)
{
    // Measured before the profiler exists: one pointer test at each end.
    for (auto _ : state)
    {
        Profiling::Scope scope("bench scope", kHash);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

int registerAll()
{
    benchmark::RegisterBenchmark("ProfilerScopeNoProfiler", scopeWithoutProfiler)->Threads(1);
    for (int threads : {1, 8})
    {
        benchmark::RegisterBenchmark("ProfilerScope:ours", scopeOurs)->Threads(threads)->UseRealTime();
        benchmark::RegisterBenchmark("ProfilerScope:peer", scopePeer)->Threads(threads)->UseRealTime();
    }
    return 0;
}
const int g_registered = registerAll();
const int g_target = vantu_bench::addTarget("ProfilerScope*", 2.0);

} // namespace
