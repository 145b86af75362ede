// String-hash registration and lookup from 1 and 8 threads, against a std::unordered_map behind a
// std::mutex (the same djb2 values on both sides, so only the registries differ).

#include "engine_cpp/1-debug/VantuAssert.h"
#include "highlevel_cpp/1-texts/StringHash.h"
#include "support/BenchThreads.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using Vantu::StringHash;

// The peer: one map of hash to text for the process, every access under the lock.
struct PeerRegistry
{
    std::mutex lock;
    std::unordered_map<uint32_t, std::string> texts;

    const char* findOrInsert(uint32_t value, const char* text)
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = texts.try_emplace(value, text).first;
        return it->second.c_str();
    }
    const char* find(uint32_t value)
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = texts.find(value);
        return it == texts.end() ? nullptr : it->second.c_str();
    }
};

PeerRegistry g_peer;

// A handful of hot names, as uniform and resource names are in a frame.
constexpr int kHotNames = 8;
const char* const kHot[kHotNames] = {"vsTexture0", "uTexture0",  "vsCBuffer0",        "uCBuffer0",
                                     "aPosition",  "aTexcoord0", "textures/hero.png", "shaders/basic.vs"};

uint32_t hotValue(int i)
{
    return StringHash::hash(kHot[i]);
}

void lookupOurs(benchmark::State& state)
{
    for (int i = 0; i < kHotNames; ++i)
        StringHash h(kHot[i]);
    int i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(StringHash::getText(hotValue(i)));
        i = (i + 1) & (kHotNames - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

void lookupPeer(benchmark::State& state)
{
    for (int i = 0; i < kHotNames; ++i)
        g_peer.findOrInsert(hotValue(i), kHot[i]);
    int i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(g_peer.find(hotValue(i)));
        i = (i + 1) & (kHotNames - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

// Constructing the hash of a known name: hash, find, compare the texts.
void registerSameOurs(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state)
    {
        StringHash h(kHot[i]);
        benchmark::DoNotOptimize(h);
        i = (i + 1) & (kHotNames - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

void registerSamePeer(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state)
    {
        const uint32_t v = StringHash::hash(kHot[i]);
        const char* found = g_peer.findOrInsert(v, kHot[i]);
        benchmark::DoNotOptimize(strcmp(found, kHot[i]));
        i = (i + 1) & (kHotNames - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

// New names only: every registration misses the caches and copies its text. The names are made
// before timing; each thread of each run uses names no run used before, and neither registry is
// ever emptied.
constexpr int kNewPerIteration = 256;
constexpr int kNewIterations = 400;
std::atomic<int> g_runCounter{0};
std::atomic<int> g_peerRunCounter{0};

std::vector<std::string> newNames(int run)
{
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(kNewPerIteration) * kNewIterations);
    for (int i = 0; i < kNewPerIteration * kNewIterations; ++i)
        names.push_back("bench/run" + std::to_string(run) + "/name" + std::to_string(i));
    return names;
}

void registerNewOurs(benchmark::State& state)
{
    // The registry keeps every text for good: each thread of each run takes names of its own.
    const std::vector<std::string> names = newNames(g_runCounter.fetch_add(1));
    size_t n = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kNewPerIteration; ++i, ++n)
        {
            StringHash h(names[n]);
            benchmark::DoNotOptimize(h);
        }
    }
    state.SetItemsProcessed(state.iterations() * kNewPerIteration);
}

void registerNewPeer(benchmark::State& state)
{
    // Never cleared either, so both registries hold as many texts at each run.
    const std::vector<std::string> names = newNames(g_peerRunCounter.fetch_add(1));
    size_t n = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kNewPerIteration; ++i, ++n)
        {
            const char* text = names[n].c_str();
            const uint32_t v = StringHash::hash(text);
            const char* found = g_peer.findOrInsert(v, text);
            benchmark::DoNotOptimize(strcmp(found, text));
        }
    }
    state.SetItemsProcessed(state.iterations() * kNewPerIteration);
}

int registerAll()
{
    // Among a million made-up names some share a djb2 value; their reports are not measured.
    Vantu::setAssertCategoryAction(Vantu::kAssertCategoryEngineImportant, Vantu::kAssertIgnore);
    for (int threads : {1, 8})
    {
        benchmark::RegisterBenchmark("StringHashLookup:ours", lookupOurs)
            ->Threads(vantu_bench::threadsFor(threads))
            ->UseRealTime();
        benchmark::RegisterBenchmark("StringHashLookup:peer", lookupPeer)
            ->Threads(vantu_bench::threadsFor(threads))
            ->UseRealTime();
        benchmark::RegisterBenchmark("StringHashRegisterKnown:ours", registerSameOurs)
            ->Threads(vantu_bench::threadsFor(threads))
            ->UseRealTime();
        benchmark::RegisterBenchmark("StringHashRegisterKnown:peer", registerSamePeer)
            ->Threads(vantu_bench::threadsFor(threads))
            ->UseRealTime();
        benchmark::RegisterBenchmark("StringHashRegisterNew:ours", registerNewOurs)
            ->Threads(vantu_bench::threadsFor(threads))
            ->Iterations(kNewIterations)
            ->UseRealTime();
        benchmark::RegisterBenchmark("StringHashRegisterNew:peer", registerNewPeer)
            ->Threads(vantu_bench::threadsFor(threads))
            ->Iterations(kNewIterations)
            ->UseRealTime();
    }
    return 0;
}
const int g_registered = registerAll();

} // namespace
