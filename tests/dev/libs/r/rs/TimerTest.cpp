#include "rs/Timer.h"

#include "dev/libs/r/rs/FrameHarness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace {

using rs::Timer;
using rtest::advanceMs;
using rtest::g_fakeTicks;

class TimerTest : public rtest::FrameHarness
{
};

TEST_F(TimerTest, StepsFromTheInjectedCounter)
{
    Timer::update();
    EXPECT_DOUBLE_EQ(Timer::kr, 1e-7);
    EXPECT_EQ(Timer::frameCount, 1u);
    Timer::update(); // the counter did not move
    EXPECT_DOUBLE_EQ(Timer::kr, 1e-7);
    advanceMs(16);
    Timer::update();
    EXPECT_DOUBLE_EQ(Timer::kr, 0.016);
    EXPECT_DOUBLE_EQ(Timer::dfr, 0.96);
    Timer::maxStep = 0.05;
    advanceMs(200);
    Timer::update();
    EXPECT_DOUBLE_EQ(Timer::kr, 0.05);
    EXPECT_EQ(Timer::frameCount, 4u);
    // A counter running backwards never gives a negative step.
    g_fakeTicks -= 100000;
    Timer::update();
    EXPECT_DOUBLE_EQ(Timer::kr, 1e-7);
}

TEST_F(TimerTest, ClockSecondsStayExactFarFromTheOrigin)
{
    // 2^62 ns as 100 ns ticks: the conversion must not overflow.
    const int64_t ticks = (int64_t(1) << 62) / 100;
    g_fakeTicks = ticks;
    Timer::update();
    EXPECT_DOUBLE_EQ(Timer::now, static_cast<double>(ticks) * 100.0 / 1e9);
    EXPECT_DOUBLE_EQ(Timer::getTimeStamp(), Timer::now);
}

TEST_F(TimerTest, RealCounterCountsFromProgramStart)
{
    Timer::setCounter(nullptr);
    const double t = Timer::getTimeStamp();
    EXPECT_GE(t, 0.0);
    EXPECT_LT(t, 3600.0);
    Timer::setCounter(&rtest::fakeCounter);
}

// Runs frames of 16 ms (one delayed-call pass each); returns the pass at which each call ran.
struct Passes
{
    std::vector<int> runs;
    int pass = 0;
    void frames(int n)
    {
        for (int i = 0; i < n; ++i)
        {
            ++pass;
            Timer::updateDelayedCalls();
        }
    }
    std::function<void()> recorder()
    {
        return [this] { runs.push_back(pass); };
    }
};

TEST_F(TimerTest, DelayedCallTable)
{
    struct Case
    {
        double ms;
        int passes;
        std::vector<int> runs;
    };
    const Case cases[] = {
        {50, 6, {4}}, {0, 3, {1}},  {32, 4, {2}}, // lands exactly on 0: runs once
        {16, 3, {1}}, {-5, 3, {1}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.ms);
        Timer::reset();
        Timer::kr = 0.016;
        Passes p;
        Timer::delay(k.ms, p.recorder());
        p.frames(k.passes);
        EXPECT_EQ(p.runs, k.runs);
        EXPECT_EQ(Timer::pendingCalls(), 0u);
    }
}

TEST_F(TimerTest, CallbacksQueueingCalls)
{
    Timer::kr = 0.016;
    Passes p;
    int inner = 0;
    // 100 records queued from inside a pass (the storage moves while the callback runs).
    Timer::nextFrame([&] {
        for (int i = 0; i < 100; ++i)
            Timer::nextFrame([&] { ++inner; });
        p.runs.push_back(p.pass);
    });
    p.frames(1);
    EXPECT_EQ(p.runs, std::vector<int>{1});
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(Timer::pendingCalls(), 100u);
    p.frames(1);
    EXPECT_EQ(inner, 100);
    EXPECT_EQ(Timer::pendingCalls(), 0u);
    Timer::delay(10, nullptr);
    Timer::nextFrame(std::function<void()>());
    EXPECT_EQ(Timer::pendingCalls(), 0u);
}

// A delayed call that empties the queue (a framework reset) ends the pass: the calls still due
// went with the queue, and one queued after the reset waits for the next pass.
TEST_F(TimerTest, ACallThatResetsTheQueueEndsThePass)
{
    Timer::kr = 0.016;
    int later = 0;
    int queuedAfter = 0;
    Timer::nextFrame([&] {
        Timer::reset();
        Timer::kr = 0.016;
        Timer::nextFrame([&] { ++queuedAfter; });
    });
    Timer::nextFrame([&] { ++later; });
    Timer::nextFrame([&] { ++later; });
    Timer::updateDelayedCalls();
    EXPECT_EQ(later, 0);
    EXPECT_EQ(queuedAfter, 0);
    EXPECT_EQ(Timer::pendingCalls(), 1u);
    Timer::updateDelayedCalls();
    EXPECT_EQ(queuedAfter, 1);
    EXPECT_EQ(Timer::pendingCalls(), 0u);
}

TEST_F(TimerTest, UniqueIds)
{
    rs::setUIDCounter(10);
    rs::reserveUID(41);
    EXPECT_EQ(rs::lastUID(), 42u);
    EXPECT_EQ(getUID(), 43u);
    rs::reserveUID(5);
    EXPECT_EQ(rs::lastUID(), 43u);
    rs::setUIDCounter(UINT64_MAX);
    EXPECT_EQ(getUID(), 1u);
    EXPECT_EQ(getUID(), 2u);
    // The counter is a named value of its own: code may read or set it directly.
    EXPECT_EQ(rs::uidCounter, 2u);
    rs::uidCounter = 99;
    EXPECT_EQ(getUID(), 100u);
    EXPECT_EQ(rs::lastUID(), 100u);
}

} // namespace
