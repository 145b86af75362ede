// The profiler under concurrent writers: per-thread rings written while the main thread runs the
// frame boundaries, walks completed frames and restarts recordings. Also built with
// ThreadSanitizer.

#include "engine_cpp/1-time/Profiler.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Vantu;

constexpr uint32_t kNameCount = 64;

struct NameTable
{
    std::string texts[kNameCount];
    const char* names[kNameCount];
    NameTable()
    {
        for (uint32_t i = 0; i < kNameCount; ++i)
        {
            texts[i] = "marker" + std::to_string(i);
            names[i] = texts[i].c_str();
        }
    }
    // The index of a name of the table, or -1.
    int32_t indexOf(const char* name) const
    {
        for (uint32_t i = 0; i < kNameCount; ++i)
            if (names[i] == name)
                return static_cast<int32_t>(i);
        return -1;
    }
};

const NameTable& table()
{
    static const NameTable s_table;
    return s_table;
}

// Pushes an outer and an inner marker per round, names in a fixed cycle; a refused marker does
// not advance the cycle, so a thread's markers read back as one unbroken sequence.
void markUntil(Profiler& profiler, const std::atomic<bool>& stop, std::atomic<uint64_t>& pushed)
{
    uint32_t next = 0;
    while (!stop.load(std::memory_order_relaxed))
    {
        const char* outer = table().names[next % kNameCount];
        if (profiler.beginEvent(outer, 0) < 0)
        {
            std::this_thread::yield();
            continue;
        }
        ++next;
        const char* inner = table().names[next % kNameCount];
        const bool innerOpen = profiler.beginEvent(inner, 0) >= 0;
        if (innerOpen)
        {
            ++next;
            profiler.endEvent(inner, 0);
        }
        profiler.endEvent(outer, 0);
        pushed.fetch_add(innerOpen ? 2 : 1, std::memory_order_relaxed);
    }
}

TEST(ProfilerStress, FourThreadsManyFramesReadBackInOrder)
{
    vtest::AssertCapture asserts;
    Profiler profiler;
    profiler.startRecording(6, 0, 256, 0);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> pushed{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&] { markUntil(profiler, stop, pushed); });

    // Per thread id: the table index of the last marker walked.
    std::map<uint32_t, int32_t> last;
    uint64_t walked = 0;
    // At least 400 frames, and on until the workers (perhaps started late on a busy machine) have
    // marked a good number of times.
    for (uint32_t frame = 1; frame <= 400 || (pushed.load() < 20000 && frame < 2000000); ++frame)
    {
        profiler.endFrame();
        const uint32_t done = profiler.getFrame() - 1;
        for (uint32_t t = 0; t < profiler.getThreadCount(); ++t)
        {
            Profiling::CpuThreadInfo* info = profiler.getThreadInfoAt(t);
            if (!info || std::string(info->getName()) == "MainThread")
                continue;
            for (int32_t s = info->getFirstMarker(done); s >= 0; s = info->getNextMarker(done, s))
            {
                const int32_t index = table().indexOf(info->getMarkerName(s));
                ASSERT_GE(index, 0) << "a marker of a walked frame has one of the thread's names";
                auto it = last.find(info->getThreadId());
                if (it != last.end())
                {
                    ASSERT_EQ((it->second + 1) % static_cast<int32_t>(kNameCount), index)
                        << "markers out of order or overwritten, frame " << done;
                }
                last[info->getThreadId()] = index;
                ASSERT_LT(info->getMarkerDepth(s), 2u);
                ASSERT_GE(info->getEventDuration(s), -1);
                ++walked;
            }
        }
        if (frame % 8 == 0)
            std::this_thread::yield();
    }
    stop = true;
    for (std::thread& t : workers)
        t.join();
    EXPECT_GT(walked, 0u);
    EXPECT_GT(pushed.load(), 0u);
    EXPECT_EQ(0u, asserts.count());
}

TEST(ProfilerStress, RecordingsRestartWhileThreadsMark)
{
    vtest::AssertCapture asserts;
    Profiler profiler;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> pushed{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i)
        workers.emplace_back([&] {
            profiler.registerThread(nullptr);
            markUntil(profiler, stop, pushed);
            profiler.unregisterThread();
        });
    for (uint32_t round = 0; round < 10; ++round)
    {
        profiler.startRecording(4 + round % 3, 0, 32 + round, 0);
        // The first round waits for the workers, which a busy machine may start late.
        for (uint32_t frame = 0; frame < 20 || (round == 0 && pushed.load() == 0 && frame < 2000000); ++frame)
            profiler.endFrame();
        if (round % 2)
            profiler.stopRecording();
        profiler.endFrame();
    }
    stop = true;
    for (std::thread& t : workers)
        t.join();
    profiler.endFrame();
    EXPECT_GT(pushed.load(), 0u);
    EXPECT_EQ(0u, profiler.getRetiredCount());
    EXPECT_EQ(0u, asserts.count());
}

} // namespace
