// Locks against std::mutex, and sync counters against std::latch.
//
// Contended runs report the CPU time of the whole process beside the wall time: the lightweight
// mutex spins up to 10000 pause hints before it blocks, and that shows there.

#include "engine_cpp/1-threads/LightweightMutex.h"
#include "engine_cpp/1-threads/SyncCounter.h"
#include "engine_cpp/1-threads/Synchro.h"

#include "support/BenchTargets.h"
#include "support/BenchThreads.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <thread>

namespace {

template <typename Lock>
void lockUnlock(benchmark::State& state)
{
    static Lock lock;
    static int64_t shared = 0;
    for (auto _ : state)
    {
        lock.lock();
        ++shared;
        lock.unlock();
    }
    benchmark::DoNotOptimize(shared);
    state.SetItemsProcessed(state.iterations());
}

// A short critical section with some work outside it, so the threads really meet at the lock.
template <typename Lock>
void lockUnlockWithWork(benchmark::State& state)
{
    static Lock lock;
    static int64_t shared = 0;
    for (auto _ : state)
    {
        lock.lock();
        for (int i = 0; i < 16; ++i)
            shared = shared * 3 + i;
        lock.unlock();
        for (int i = 0; i < 64; ++i)
            benchmark::DoNotOptimize(i);
    }
    benchmark::DoNotOptimize(shared);
    state.SetItemsProcessed(state.iterations());
}

void counterCycleOurs(benchmark::State& state)
{
    for (auto _ : state)
    {
        Vantu::SyncCounterID id;
        Vantu::SyncCounter::Create(id, 4);
        for (int i = 0; i < 4; ++i)
            Vantu::SyncCounter::Decrement(id, 1);
        Vantu::SyncCounter::Wait(id, 0);
    }
    state.SetItemsProcessed(state.iterations());
}

void counterCyclePeer(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::latch latch(4);
        for (int i = 0; i < 4; ++i)
            latch.count_down(1);
        latch.wait();
    }
    state.SetItemsProcessed(state.iterations());
}

// One helper thread decrements what the benchmark thread then waits on: create, hand over,
// block, wake. The hand-over is the same spinning flag for both.
template <typename Counter>
void counterWakeAcrossThreads(benchmark::State& state)
{
    std::atomic<Counter*> handoff{nullptr};
    std::atomic<bool> stop{false};
    std::thread helper([&] {
        while (!stop.load(std::memory_order_acquire))
        {
            Counter* c = handoff.exchange(nullptr, std::memory_order_acq_rel);
            if (c)
                c->decrement();
            else
                plat::cpuPause();
        }
    });
    for (auto _ : state)
    {
        Counter counter;
        handoff.store(&counter, std::memory_order_release);
        counter.wait();
    }
    stop = true;
    helper.join();
    state.SetItemsProcessed(state.iterations());
}

struct OurCounter
{
    OurCounter() { Vantu::SyncCounter::Create(m_id, 1); }
    void decrement() { Vantu::SyncCounter::Decrement(m_id, 1); }
    void wait() { Vantu::SyncCounter::Wait(m_id, 0); }
    Vantu::SyncCounterID m_id;
};

struct PeerCounter
{
    void decrement() { m_latch.count_down(1); }
    void wait() { m_latch.wait(); }
    std::latch m_latch{1};
};

int registerAll()
{
    // glibc skips the atomics of its mutexes while a process has never had a second thread;
    // the game always has several, so measure std::mutex as it runs there.
    std::thread([] {}).join();

    using LM = Vantu::LightweightMutex;
    using VM = Vantu::Mutex;
    benchmark::RegisterBenchmark("LightweightMutexUncontended:ours", lockUnlock<LM>);
    benchmark::RegisterBenchmark("LightweightMutexUncontended:peer", lockUnlock<std::mutex>);
    benchmark::RegisterBenchmark("MutexUncontended:ours", lockUnlock<VM>);
    benchmark::RegisterBenchmark("MutexUncontended:peer", lockUnlock<std::mutex>);
    benchmark::RegisterBenchmark("SpinLockUncontended:ours", lockUnlock<Vantu::SpinLock>);
    benchmark::RegisterBenchmark("SpinLockUncontended:peer", lockUnlock<std::mutex>);

    benchmark::RegisterBenchmark("LightweightMutex4Threads:ours", lockUnlockWithWork<LM>)
        ->Threads(vantu_bench::threadsFor(4))
        ->UseRealTime()
        ->MeasureProcessCPUTime();
    benchmark::RegisterBenchmark("LightweightMutex4Threads:peer", lockUnlockWithWork<std::mutex>)
        ->Threads(vantu_bench::threadsFor(4))
        ->UseRealTime()
        ->MeasureProcessCPUTime();
    benchmark::RegisterBenchmark("Mutex4Threads:ours", lockUnlockWithWork<VM>)
        ->Threads(vantu_bench::threadsFor(4))
        ->UseRealTime()
        ->MeasureProcessCPUTime();
    benchmark::RegisterBenchmark("Mutex4Threads:peer", lockUnlockWithWork<std::mutex>)
        ->Threads(vantu_bench::threadsFor(4))
        ->UseRealTime()
        ->MeasureProcessCPUTime();

    benchmark::RegisterBenchmark("CounterCreate4DecrementsWait:ours", counterCycleOurs);
    benchmark::RegisterBenchmark("CounterCreate4DecrementsWait:peer", counterCyclePeer);
    benchmark::RegisterBenchmark("CounterCreate4DecrementsWait8Threads:ours", counterCycleOurs)
        ->Threads(vantu_bench::threadsFor(8))
        ->UseRealTime();
    benchmark::RegisterBenchmark("CounterCreate4DecrementsWait8Threads:peer", counterCyclePeer)
        ->Threads(vantu_bench::threadsFor(8))
        ->UseRealTime();
    benchmark::RegisterBenchmark("CounterWakeAcrossThreads:ours", counterWakeAcrossThreads<OurCounter>)->UseRealTime();
    benchmark::RegisterBenchmark("CounterWakeAcrossThreads:peer", counterWakeAcrossThreads<PeerCounter>)->UseRealTime();
    return 0;
}
const int g_registered = registerAll();

} // namespace

namespace {

const int g_targets = vantu_bench::addTarget("LightweightMutex4Threads*", 1.0) +
                      vantu_bench::addTarget("CounterCreate4DecrementsWait*", 1.5) +
                      vantu_bench::addTarget("CounterWakeAcrossThreads*", 2.0);

} // namespace
