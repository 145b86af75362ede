/*
 * Checks that a stopwatch measures from its start to its stop, or up to now while the stop is
 * still 0.
 */
#include "engine_cpp/1-time/Stopwatch.h"

#include <gtest/gtest.h>

namespace {

using Vantu::Stopwatch;

TEST(StopwatchTest, MeasuresToTheStopOrToNow)
{
    Stopwatch w;
    w.m_start = 500;
    // 12345678 ticks are 1234567800 ns, or 1234.5678 ms.
    w.m_stop = 500 + 12345678; // 100 ns ticks
    EXPECT_EQ(w.elapsedNanoseconds(), 1234567800u);
    EXPECT_FLOAT_EQ(w.elapsedMilliseconds(), 1234.5678f);

    Stopwatch running;
    const uint64_t first = running.elapsedNanoseconds();
    EXPECT_GE(running.elapsedNanoseconds(), first);
    EXPECT_EQ(running.m_stop, 0);

    // The program stopwatch started before main.
    EXPECT_GT(Vantu::appStopwatch.elapsedNanoseconds(), 0u);
    EXPECT_LE(Vantu::appStopwatch.m_start, Vantu::PerfCounter::now());
}

} // namespace
