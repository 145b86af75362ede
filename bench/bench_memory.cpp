// new/delete through the engine's global heap against glibc malloc/free.

#include "engine_cpp/1-memory/MemoryMgr.h"

#include "support/BenchTargets.h"
#include "support/BenchThreads.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// A batch of live blocks per iteration, freed in allocation order, so the allocator works on
// more than one hot block.
constexpr int kBatch = 64;

void newDeleteOurs(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    void* blocks[kBatch];
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
            blocks[i] = ::operator new(size);
        benchmark::DoNotOptimize(blocks);
        for (int i = 0; i < kBatch; ++i)
            ::operator delete(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void newDeletePeer(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    void* blocks[kBatch];
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
            blocks[i] = std::malloc(size);
        benchmark::DoNotOptimize(blocks);
        for (int i = 0; i < kBatch; ++i)
            std::free(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// With the table full of custom heaps, every delete scans all eight ranges first.
class DummyHeap : public Vantu::MemoryHeap
{
public:
    explicit DummyHeap(uintptr_t base) : m_base(base) {}
    void* alloc(uint64_t, uint64_t, const char*, int32_t) override { return nullptr; }
    void* realloc(void*, uint64_t, uint64_t, const char*, int32_t) override { return nullptr; }
    void free(void*, const char*, int32_t) override {}
    Range getRange() override { return {m_base, m_base + 0x1000}; }
    const char* getName() override { return "Dummy"; }

private:
    uintptr_t m_base;
};

void newDeleteOursEightHeaps(benchmark::State& state)
{
    std::vector<DummyHeap> heaps;
    heaps.reserve(8);
    for (int i = 0; i < 8; ++i)
        heaps.emplace_back(0x10000 + i * 0x2000);
    for (auto& h : heaps)
        Vantu::MemoryMgr::getSingleton()->registerHeap(&h);
    newDeleteOurs(state);
    for (auto& h : heaps)
        Vantu::MemoryMgr::getSingleton()->unregisterHeap(&h);
}

// Ours and the peer alternate size by size, so that drift of the machine hits both alike. Each
// run warms up first: otherwise the first one of the program (ours) pays for the heap's growth.
constexpr double kWarmUp = 0.05;

int registerAll()
{
    for (int64_t size : {16, 32, 64, 128, 256})
    {
        benchmark::RegisterBenchmark("NewDelete:ours", newDeleteOurs)->Arg(size)->MinWarmUpTime(kWarmUp);
        benchmark::RegisterBenchmark("NewDelete:peer", newDeletePeer)->Arg(size)->MinWarmUpTime(kWarmUp);
    }
    for (int64_t size : {16, 256})
    {
        benchmark::RegisterBenchmark("NewDelete8Threads:ours", newDeleteOurs)
            ->Arg(size)
            ->Threads(vantu_bench::threadsFor(8))
            ->MinWarmUpTime(kWarmUp);
        benchmark::RegisterBenchmark("NewDelete8Threads:peer", newDeletePeer)
            ->Arg(size)
            ->Threads(vantu_bench::threadsFor(8))
            ->MinWarmUpTime(kWarmUp);
        benchmark::RegisterBenchmark("NewDeleteEightCustomHeaps:ours", newDeleteOursEightHeaps)
            ->Arg(size)
            ->MinWarmUpTime(kWarmUp);
        benchmark::RegisterBenchmark("NewDeleteEightCustomHeaps:peer", newDeletePeer)
            ->Arg(size)
            ->MinWarmUpTime(kWarmUp);
    }
    return 0;
}
const int g_registered = registerAll();
} // namespace

namespace {

const int g_targets = vantu_bench::addTarget("NewDelete/16/*", 1.15) +
                      vantu_bench::addTarget("NewDeleteEightCustomHeaps*", 1.15);

} // namespace
