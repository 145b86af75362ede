// The file-read recorder under concurrent readers: the break filter rebuilt while file threads
// test it, and a shutdown while they record. Also built with ThreadSanitizer.

#include "engine_cpp/1-debug/FileStats.h"
#include "engine_cpp/1-time/PerfCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace Vantu;

TEST(FileStatsStress, FilterRebuiltWhileThreadsReadAndShutdownWhileRecording)
{
    FileStats::init("");
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed))
            {
                FileStats::breakOnRead("res/textures/tex.png");
                const int64_t now = PerfCounter::now();
                FileStats::recordRead("res/textures/tex.png", 100, now, now + 1);
            }
        });
    for (int i = 0; i < 1000; ++i)
    {
        FileStats::setBreakFilter(i % 2 ? "nomatch,-x" : "");
        if (i % 100 == 0)
        {
            FileStats::update();
            FileStats::shutdown();
            FileStats::init("");
        }
    }
    stop = true;
    for (std::thread& t : threads)
        t.join();
    FileStats::update();
    FileStats::shutdown();
    FileStats::setBreakFilter("");
    SUCCEED();
}

} // namespace
