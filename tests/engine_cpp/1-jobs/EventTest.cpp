/*
 * Checks the two kinds of Vantu::Event, built with false for auto-reset and true for manual reset,
 * first on one thread, then on time-outs and with several waiting threads.
 */
#include "engine_cpp/1-jobs/JobMgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Event, ResetKinds)
{
    Vantu::Event autoReset(false);
    autoReset.signal();
    // Signals don't add up: after two of them only one wait passes, and the next finds the event
    // reset.
    autoReset.signal();
    EXPECT_TRUE(autoReset.wait(0));
    EXPECT_FALSE(autoReset.wait(0));

    Vantu::Event manual(true);
    manual.signal();
    EXPECT_TRUE(manual.wait(0));
    EXPECT_TRUE(manual.wait(-1));
    manual.reset();
    EXPECT_FALSE(manual.wait(0));
}

TEST(Event, TimeOut)
{
    Vantu::Event event(false);
    auto start = Clock::now();
    EXPECT_FALSE(event.wait(0));
    // Generous bounds: a loaded machine can hold a thread off the processor for a long while.
    EXPECT_LT(Clock::now() - start, 1000ms);
    start = Clock::now();
    EXPECT_FALSE(event.wait(50));
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 50ms);
    EXPECT_LT(took, 1000ms);
}

TEST(Event, ManualWakesEveryWaiterAutoWakesOne)
{
    Vantu::Event manual(true);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (manual.wait(-1))
                woken.fetch_add(1);
        });
    // Lets the threads reach their wait first; a late one still passes, since the event stays
    // signalled.
    std::this_thread::sleep_for(10ms);
    manual.signal();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woken.load(), 4);

    Vantu::Event autoReset(false);
    std::atomic<int> passed{0};
    // The threads here are already joined, and joining them again below would throw.
    waiters.clear();
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            // The limit lets the two waiters that get no signal end, so that join returns.
            if (autoReset.wait(300))
                passed.fetch_add(1);
        });
    std::this_thread::sleep_for(10ms);
    autoReset.signal();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(passed.load(), 1);
}

} // namespace
