// The job manager against oneTBB's task_group: a million empty jobs and a tree of jobs that wait
// for their children, on 1, 2 and all cores; a fiber switch against a bare Boost.Context jump;
// and the processor time an idle manager takes.
//
// "cores" is the worker count of our manager (the queuing thread only queues and waits) and the
// arena size of oneTBB (whose waiting thread takes part).

#include "engine_cpp/1-jobs/JobMgr.h"
#include "engine_cpp/1-threads/Fiber.h"
#include "engine_win32/1-threads/WinThread.h"

#include "support/BenchTargets.h"

#include <benchmark/benchmark.h>
#include <boost/context/detail/fcontext.hpp>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using Vantu::JobDecl;
using Vantu::JobMgr;

constexpr uint32_t kEmptyJobs = 1000000;
// 4,096 leaves, 4,681 jobs; the 585 inner ones may all wait at once, each holding a fiber and a
// sync counter (of a pool of 1024).
constexpr int kTreeFanOut = 8;
constexpr int kTreeDepth = 4;

JobMgr::Settings settingsFor(int32_t workers)
{
    JobMgr::Settings s;
    s.m_numThreads = workers;
    // Every inner node of the tree may wait at once, each on a fiber of its own.
    s.m_numFibers_SmallStack = 600 + workers;
    s.m_numFibers_BigStack = 1;
    s.m_queueSizes[0] = 4096;
    return s;
}

int32_t coresOf(const benchmark::State& state)
{
    return state.range(0) > 0 ? static_cast<int32_t>(state.range(0))
                              : static_cast<int32_t>(Vantu::getLogicalProcessorCount());
}

void emptyJob(void*) {}

void emptyJobsOurs(benchmark::State& state)
{
    JobMgr mgr(settingsFor(coresOf(state)));
    JobDecl job;
    job.m_entryPoint = emptyJob;
    for (auto _ : state)
        JobMgr::waitForCounter(mgr.runJobs(job, kEmptyJobs, 0), 0);
    state.SetItemsProcessed(state.iterations() * kEmptyJobs);
}

void emptyJobsPeer(benchmark::State& state)
{
    tbb::task_arena arena(coresOf(state));
    for (auto _ : state)
    {
        arena.execute([] {
            tbb::task_group group;
            for (uint32_t i = 0; i < kEmptyJobs; ++i)
                group.run([] {});
            group.wait();
        });
    }
    state.SetItemsProcessed(state.iterations() * kEmptyJobs);
}

// Every leaf writes the count: it gets a cache line of its own on both sides, or whatever the
// stack puts beside it (the manager object, read by every node that queues or waits) is reloaded
// after each leaf.
struct alignas(64) LeafCount
{
    std::atomic<int> value{0};
};

struct OurNode
{
    JobMgr* mgr;
    int depth;
    std::atomic<int>* leaves;
};

void ourTreeJob(void* data)
{
    const OurNode* node = static_cast<const OurNode*>(data);
    if (node->depth == 0)
    {
        node->leaves->fetch_add(1, std::memory_order_relaxed);
        return;
    }
    OurNode children[kTreeFanOut];
    JobDecl jobs[kTreeFanOut];
    for (int i = 0; i < kTreeFanOut; ++i)
    {
        children[i] = OurNode{node->mgr, node->depth - 1, node->leaves};
        jobs[i].m_entryPoint = ourTreeJob;
        jobs[i].m_data = &children[i];
    }
    JobMgr::waitForCounter(node->mgr->runJobs(jobs, kTreeFanOut, 0), 0);
}

void peerTree(int depth, std::atomic<int>* leaves)
{
    if (depth == 0)
    {
        leaves->fetch_add(1, std::memory_order_relaxed);
        return;
    }
    tbb::task_group group;
    for (int i = 0; i < kTreeFanOut; ++i)
        group.run([=] { peerTree(depth - 1, leaves); });
    group.wait();
}

void treeOurs(benchmark::State& state)
{
    JobMgr mgr(settingsFor(coresOf(state)));
    LeafCount leaves;
    for (auto _ : state)
    {
        OurNode root{&mgr, kTreeDepth, &leaves.value};
        JobDecl job;
        job.m_entryPoint = ourTreeJob;
        job.m_data = &root;
        JobMgr::waitForCounter(mgr.runJobs(&job, 1, 0), 0);
    }
    state.SetItemsProcessed(leaves.value.load());
}

void treePeer(benchmark::State& state)
{
    tbb::task_arena arena(coresOf(state));
    LeafCount leaves;
    for (auto _ : state)
        arena.execute([&] { peerTree(kTreeDepth, &leaves.value); });
    state.SetItemsProcessed(leaves.value.load());
}

// Two fibers switching to each other: one iteration is a round trip (two switches).
struct OurPingPong
{
    Vantu::Fiber host;
    Vantu::Fiber other;
    benchmark::State* state;
};

void ourPing(void* data)
{
    auto* p = static_cast<OurPingPong*>(data);
    for (auto _ : *p->state)
        Vantu::Fiber::switchTo(&p->other);
    Vantu::Fiber::switchToStartupFiber();
}

void ourPong(void* data)
{
    auto* p = static_cast<OurPingPong*>(data);
    for (;;)
        Vantu::Fiber::switchTo(&p->host);
}

void fiberSwitchOurs(benchmark::State& state)
{
    OurPingPong p;
    p.state = &state;
    p.host.init(ourPing, &p, 64 * 1024, "ping");
    p.other.init(ourPong, &p, 64 * 1024, "pong");
    p.host.Run();
}

namespace ctx = boost::context::detail;

void rawPong(ctx::transfer_t from)
{
    for (;;)
        from = ctx::jump_fcontext(from.fctx, nullptr);
}

void fiberSwitchPeer(benchmark::State& state)
{
    static char stack[64 * 1024];
    ctx::fcontext_t other = ctx::make_fcontext(stack + sizeof(stack), sizeof(stack), rawPong);
    for (auto _ : state)
        other = ctx::jump_fcontext(other, nullptr).fctx;
}

double processCpuSeconds()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// An idle manager on every core: processor time over one second of nothing to do, in percent of
// one core (target: under 1).
void idleManagerCpu(benchmark::State& state)
{
    JobMgr mgr(settingsFor(coresOf(state)));
    // Workers spin a while before they block; let them settle.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double percent = 0.0;
    for (auto _ : state)
    {
        const double cpuStart = processCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        percent = 100.0 * (processCpuSeconds() - cpuStart) / wall;
    }
    state.counters["core_percent"] = percent;
    printf("idle manager with %d workers: %.3f %% of one core (target < 1 %%)\n", coresOf(state), percent);
}

int registerAll()
{
    // 0 stands for every core.
    for (int64_t cores : {1, 2, 0})
    {
        benchmark::RegisterBenchmark("MillionEmptyJobs:ours", emptyJobsOurs)
            ->Arg(cores)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("MillionEmptyJobs:peer", emptyJobsPeer)
            ->Arg(cores)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("JobTree8x4:ours", treeOurs)
            ->Arg(cores)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("JobTree8x4:peer", treePeer)
            ->Arg(cores)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("FiberSwitchRoundTrip:ours", fiberSwitchOurs);
    benchmark::RegisterBenchmark("FiberSwitchRoundTrip:peer", fiberSwitchPeer);
    benchmark::RegisterBenchmark("IdleManagerCpu", idleManagerCpu)
        ->Arg(0)
        ->Iterations(1)
        ->Repetitions(1)
        ->UseRealTime();
    return 0;
}
const int g_registered = registerAll();

const int g_targets = vantu_bench::addTarget("MillionEmptyJobs*", 1.25) + vantu_bench::addTarget("JobTree8x4*", 2.0) +
                      vantu_bench::addTarget("FiberSwitchRoundTrip*", 1.5);

} // namespace
