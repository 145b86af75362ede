/*
 * Checks counters from single calls up to racing threads: ids and their reuse, blocking waits,
 * parked fibers, list limits and an exhausted pool. Parked fibers are integers cast to pointers;
 * the wake functions log them in the shared g_wakes, which takeWakes empties for comparison. All
 * tests draw on one pool of records, and a record returns to it only when its counter finishes. So
 * each test brings the counters it creates down to 0; one left unfinished would make the
 * exhaustion tests block.
 */
#include "engine_cpp/1-threads/SyncCounter.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Vantu::Fiber;
using Vantu::INVALID_SYNC_COUNTER_ID;
using Vantu::SyncCounter;
using Vantu::SyncCounterID;

// Polls until f holds or the limit passes. The last call after the deadline still counts a
// condition that came true during the final sleep.
template <typename F>
bool eventually(F f, std::chrono::milliseconds limit = 3000ms)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end)
    {
        if (f())
            return true;
        std::this_thread::sleep_for(100us);
    }
    return f();
}

// Fake fibers are plain tokens; the wake functions record each call.
Fiber* token(uintptr_t n)
{
    // The pointer refers to no object and must not be dereferenced; wakeInto turns it back into
    // its number.
    return reinterpret_cast<Fiber*>(n);
}

// Global because a wake function receives only the fibers and their count, with no argument for a
// test's own data. The lock is needed because a wake function may run on whichever thread
// decrements.
struct Wakes
{
    std::mutex lock;
    std::vector<std::pair<int, std::vector<uintptr_t>>> calls; // (function, tokens)
};
Wakes g_wakes;

// Each Which gives a separate function address, so tests can see how fibers are grouped by
// function and which function was called.
template <int Which>
void wakeInto(Fiber** fibers, uint32_t count)
{
    std::vector<uintptr_t> tokens;
    for (uint32_t i = 0; i < count; ++i)
        tokens.push_back(reinterpret_cast<uintptr_t>(fibers[i]));
    // Sorted so that the expected lists do not depend on the order of fibers within one call.
    std::sort(tokens.begin(), tokens.end());
    std::lock_guard<std::mutex> g(g_wakes.lock);
    g_wakes.calls.emplace_back(Which, tokens);
}

// Hands over the calls logged so far and leaves the log empty, so each check sees only what
// happened since the last one. Sorting the calls makes their order irrelevant too.
std::vector<std::pair<int, std::vector<uintptr_t>>> takeWakes()
{
    std::lock_guard<std::mutex> g(g_wakes.lock);
    auto calls = std::move(g_wakes.calls);
    // A moved-from vector has an unspecified content, so it is cleared explicitly.
    g_wakes.calls.clear();
    std::sort(calls.begin(), calls.end());
    return calls;
}

using Calls = std::vector<std::pair<int, std::vector<uintptr_t>>>;

TEST(SyncCounter, InvalidAndBadIds)
{
    vtest::AssertCapture capture;
    // The odd starting value shows that Create overwrites the id even when it makes no counter. A
    // start value of 0 does so silently, a negative one with an assert.
    SyncCounterID id = 123;
    SyncCounter::Create(id, 0);
    EXPECT_EQ(id, INVALID_SYNC_COUNTER_ID);
    EXPECT_FALSE(SyncCounter::isValid(id));
    EXPECT_EQ(capture.count(), 0u);

    id = 123;
    SyncCounter::Create(id, -1);
    EXPECT_EQ(id, INVALID_SYNC_COUNTER_ID);
    EXPECT_EQ(capture.countExpression("val >= 0"), 1u);
    EXPECT_EQ(capture.countMessage("SyncCounter::Create: value cannot be negative (was -1)."), 1u);

    SyncCounter::Wait(INVALID_SYNC_COUNTER_ID, 0);
    EXPECT_EQ(SyncCounter::GetValue(INVALID_SYNC_COUNTER_ID), 0);
    EXPECT_EQ(SyncCounter::Decrement(INVALID_SYNC_COUNTER_ID, 1), 0);
    EXPECT_EQ(capture.countMessage("SyncCounter: Decrementing an invalid counter!"), 1u);

    capture.clear();
    // The low 16 bits of an id select the record, and 0xFFFF lies beyond the pool's 1024.
    EXPECT_EQ(SyncCounter::GetValue(0x0000FFFFu), 0);
    EXPECT_EQ(capture.countExpression("ctIndex < m_nbCounters"), 1u);
    EXPECT_EQ(capture.countMessage("SyncCounter: Bad counter ID: 0xffff"), 1u);
    SyncCounter::Wait(0x0001FFFFu, 0); // returns at once
    SyncCounter::AddWaitingFiber(0x0000FFFFu, 0, token(1), wakeInto<0>);
    // A bad id counts as finished: the fiber is woken at once instead of being parked on a counter
    // that would never wake it.
    EXPECT_EQ(takeWakes(), (Calls{{0, {1}}}));

    capture.clear();
    SyncCounter::AddWaitingFiber(INVALID_SYNC_COUNTER_ID, 0, nullptr, wakeInto<0>);
    EXPECT_EQ(capture.countExpression("fiber && wakeFiberFunc"), 1u);
    // The null fiber is reported but still passed to the wake function, where it is logged as
    // token 0.
    EXPECT_EQ(takeWakes(), (Calls{{0, {0}}}));
}

TEST(SyncCounter, LifecycleAndGenerations)
{
    SyncCounterID id;
    SyncCounter::Create(id, 3);
    ASSERT_TRUE(SyncCounter::isValid(id));
    EXPECT_EQ(SyncCounter::GetValue(id), 3);
    // Decrement returns the value before the subtraction, so the decrement that finishes the
    // counter returns 1 here, not 0.
    EXPECT_EQ(SyncCounter::Decrement(id, 1), 3);
    EXPECT_EQ(SyncCounter::Decrement(id, 1), 2);
    EXPECT_EQ(SyncCounter::GetValue(id), 1);
    EXPECT_EQ(SyncCounter::Decrement(id, 1), 1);
    EXPECT_EQ(SyncCounter::GetValue(id), 0);
    SyncCounter::Wait(id, 0); // stale: at once

    {
        vtest::AssertCapture capture;
        EXPECT_EQ(SyncCounter::Decrement(id, 1), 0);
        EXPECT_EQ(capture.countExpression("counter != NULL && counter->m_value >= val"), 1u);
    }

    // The same record comes back with the next generation; the old id stays dead.
    for (int i = 0; i < 4096; ++i)
    {
        SyncCounterID next;
        SyncCounter::Create(next, 1);
        if ((next & 0xFFFF) == (id & 0xFFFF))
        {
            // The high 16 bits hold the generation: 0x00030005 is followed by 0x00040005 for the
            // same record. The mask lets 0xFFFF wrap to 0.
            EXPECT_EQ(next >> 16, ((id >> 16) + 1) & 0xFFFF);
            EXPECT_EQ(SyncCounter::GetValue(id), 0);
            EXPECT_EQ(SyncCounter::GetValue(next), 1);
            SyncCounter::Decrement(next, 1);
            return;
        }
        // Finishing each counter at once keeps the records circulating; 4096 tries are four times
        // the size of the pool.
        SyncCounter::Decrement(next, 1);
    }
    FAIL() << "the record never came back";
}

TEST(SyncCounter, DecrementPastZeroStillFinishes)
{
    vtest::AssertCapture capture;
    SyncCounterID id;
    SyncCounter::Create(id, 2);
    // The value before the call, 2, is returned although 5 was asked for, and the counter ends at
    // 0 rather than at -3.
    EXPECT_EQ(SyncCounter::Decrement(id, 5), 2);
    EXPECT_EQ(capture.countMessage("SyncCounter: Decrementing a counter past 0!"), 1u);
    EXPECT_EQ(SyncCounter::GetValue(id), 0);
}

TEST(SyncCounter, WaitWakesAtItsValue)
{
    SyncCounterID id;
    SyncCounter::Create(id, 2);
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        SyncCounter::Wait(id, 0);
        done = true;
    });
    // The sleeps only give the waiter time to block. A slow waiter cannot fail the test, since
    // done stays false until the second decrement either way.
    std::this_thread::sleep_for(20ms);
    SyncCounter::Decrement(id, 1);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(done.load());
    SyncCounter::Decrement(id, 1);
    waiter.join();
    EXPECT_TRUE(done.load());
}

TEST(SyncCounter, WaitForAValueAlreadyReachedReturns)
{
    SyncCounterID id;
    SyncCounter::Create(id, 5);
    SyncCounter::Decrement(id, 2);
    const auto start = std::chrono::steady_clock::now();
    // The counter stands at 3, so one wait is for the current value and the other for a value
    // already passed. Both must return, as a counter only goes down and 4 would not come again.
    SyncCounter::Wait(id, 3);
    SyncCounter::Wait(id, 4);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    SyncCounter::Decrement(id, 3);
}

TEST(SyncCounter, SeveralThreadsWaitOnOneCounter)
{
    SyncCounterID id;
    SyncCounter::Create(id, 4);
    const int32_t values[] = {3, 2, 0, 0, 2};
    std::atomic<int> released[5] = {};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 5; ++i)
        waiters.emplace_back([&, i] {
            SyncCounter::Wait(id, values[i]);
            released[i] = 1;
        });
    std::this_thread::sleep_for(30ms);
    // Bit i is set once the waiter for values[i] is back, so a single number shows exactly who has
    // been released.
    auto snapshot = [&] {
        int bits = 0;
        for (int i = 0; i < 5; ++i)
            bits |= released[i].load() << i;
        return bits;
    };
    EXPECT_EQ(snapshot(), 0);
    SyncCounter::Decrement(id, 1); // 3
    EXPECT_TRUE(eventually([&] { return snapshot() == 0b00001; }));
    SyncCounter::Decrement(id, 1); // 2
    // Value 2 releases waiters 1 and 4, which adds bits 1 and 4 to bit 0 from before.
    EXPECT_TRUE(eventually([&] { return snapshot() == 0b10011; }));
    // Leaves time for the two waiters on 0 to show up if they had been woken too early.
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(snapshot(), 0b10011);
    SyncCounter::Decrement(id, 2); // 0
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(snapshot(), 0b11111);
}

TEST(SyncCounter, WaitForABelowZeroValueEndsWithTheCounter)
{
    SyncCounterID id;
    SyncCounter::Create(id, 1);
    std::thread waiter([&] { SyncCounter::Wait(id, -3); });
    std::this_thread::sleep_for(10ms);
    // The value never reaches -3; it is the end of the counter that releases the waiter.
    SyncCounter::Decrement(id, 1);
    waiter.join();
}

// Each round a waiter and two decrementers race with random delays: the waiter always returns.
TEST(SyncCounter, WaitsRacingDecrements)
{
    // The fixed seed repeats the same delays on each run, though not the same thread scheduling.
    std::mt19937 rng(7);
    int hung = 0;
    for (int round = 0; round < 1000; ++round)
    {
        SyncCounterID id;
        SyncCounter::Create(id, 3);
        std::atomic<bool> done{false};
        const int delays[3] = {int(rng() % 40), int(rng() % 40), int(rng() % 40)};
        auto spin = [](int n) {
            for (int i = 0; i < n * 50; ++i)
                asm volatile("");
        };
        std::thread waiter([&] {
            spin(delays[0]);
            SyncCounter::Wait(id, 1);
            done = true;
        });
        std::thread a([&] {
            spin(delays[1]);
            SyncCounter::Decrement(id, 1);
        });
        std::thread b([&] {
            spin(delays[2]);
            SyncCounter::Decrement(id, 1);
        });
        a.join();
        b.join();
        // Both decrements are in, taking 3 down to 1, so the waiter's value is reached and only a
        // lost wake-up can keep it blocked.
        if (!eventually([&] { return done.load(); }, 2000ms))
        {
            ++hung;
        }
        SyncCounter::Decrement(id, 1); // finishes it (and frees a hung waiter)
        waiter.join();
    }
    EXPECT_EQ(hung, 0);
}

TEST(SyncCounter, ManyWaitersManyDecrementers)
{
    for (int round = 0; round < 60; ++round)
    {
        SyncCounterID id;
        SyncCounter::Create(id, 16);
        std::atomic<int> woken{0};
        std::vector<std::thread> threads;
        for (int w = 0; w < 6; ++w)
            threads.emplace_back([&, w] {
                // The six targets are 0, 3, 6, 9, 12 and 15. Four threads with four decrements
                // each take the counter from 16 to 0, so all of them are passed; a missed wake
                // would leave the join below hanging.
                SyncCounter::Wait(id, (w * 3) % 16);
                woken.fetch_add(1);
            });
        for (int d = 0; d < 4; ++d)
            threads.emplace_back([&] {
                for (int i = 0; i < 4; ++i)
                    SyncCounter::Decrement(id, 1);
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(woken.load(), 6);
        EXPECT_EQ(SyncCounter::GetValue(id), 0);
    }
}

TEST(SyncCounter, FibersWokenByValueAndGroupedByFunction)
{
    // Drops whatever an earlier test may have left in the shared log.
    takeWakes();
    SyncCounterID id;
    SyncCounter::Create(id, 6);
    SyncCounter::AddWaitingFiber(id, 5, token(50), wakeInto<1>);
    SyncCounter::AddWaitingFiber(id, 3, token(30), wakeInto<1>);
    SyncCounter::AddWaitingFiber(id, 0, token(1), wakeInto<2>);
    SyncCounter::AddWaitingFiber(id, 3, token(31), wakeInto<2>);
    SyncCounter::AddWaitingFiber(id, 0, token(2), wakeInto<1>);
    EXPECT_TRUE(takeWakes().empty());

    SyncCounter::Decrement(id, 2); // 4
    EXPECT_EQ(takeWakes(), (Calls{{1, {50}}}));
    SyncCounter::Decrement(id, 4); // 0: one call per function
    // The fibers for 3 and for 0 fall due in the same decrement, and they are grouped by function
    // across both values: 30 with 2, and 31 with 1.
    EXPECT_EQ(takeWakes(), (Calls{{1, {2, 30}}, {2, {1, 31}}}));

    // A value already reached, and a finished counter, wake at once.
    SyncCounter::Create(id, 2);
    SyncCounter::AddWaitingFiber(id, 2, token(7), wakeInto<1>);
    SyncCounter::AddWaitingFiber(id, 5, token(8), wakeInto<1>);
    // Each of the two registrations wakes its own fiber straight away, so there are two calls here
    // instead of one grouped call.
    EXPECT_EQ(takeWakes(), (Calls{{1, {7}}, {1, {8}}}));
    SyncCounter::Decrement(id, 2);
    SyncCounter::AddWaitingFiber(id, 0, token(9), wakeInto<2>);
    EXPECT_EQ(takeWakes(), (Calls{{2, {9}}}));
}

TEST(SyncCounter, FiberParkedBelowZeroWakesWhenCounterEnds)
{
    takeWakes();
    SyncCounterID id;
    SyncCounter::Create(id, 1);
    SyncCounter::AddWaitingFiber(id, -2, token(3), wakeInto<1>);
    SyncCounter::Decrement(id, 1);
    EXPECT_EQ(takeWakes(), (Calls{{1, {3}}}));
}

TEST(SyncCounter, FiberListCapacity)
{
    takeWakes();
    // All 256 fibers on one value, the last one included.
    SyncCounterID id;
    SyncCounter::Create(id, 1);
    std::vector<uintptr_t> all;
    for (uintptr_t i = 1; i <= 256; ++i)
    {
        SyncCounter::AddWaitingFiber(id, 0, token(i), wakeInto<1>);
        all.push_back(i);
    }
    EXPECT_TRUE(takeWakes().empty());
    SyncCounter::Decrement(id, 1);
    EXPECT_EQ(takeWakes(), (Calls{{1, all}}));

    // One more than the list holds is reported and handed back at once.
    vtest::AssertCapture capture;
    SyncCounter::Create(id, 1);
    for (uintptr_t i = 1; i <= 257; ++i)
        SyncCounter::AddWaitingFiber(id, 0, token(i), wakeInto<1>);
    EXPECT_EQ(capture.countExpression("m_nbEntries < MAX_WAITING_FIBERS"), 1u);
    // The fiber that did not fit gets its wake call immediately. Without it the fiber would wait
    // for good, as no list entry names it.
    EXPECT_EQ(takeWakes(), (Calls{{1, {257}}}));
    SyncCounter::Decrement(id, 1);
    EXPECT_EQ(takeWakes().at(0).second.size(), 256u);

    // Sixteen distinct values fit; a seventeenth is reported and woken at once.
    capture.clear();
    SyncCounter::Create(id, 100);
    // The targets run from 0 to 80 in steps of 5, all below the start value of 100, so none is due
    // on arrival. The seventeenth, 80 with token 1016, is the one without room.
    for (uintptr_t v = 0; v < 17; ++v)
        SyncCounter::AddWaitingFiber(id, static_cast<int32_t>(v * 5), token(1000 + v), wakeInto<2>);
    EXPECT_EQ(capture.countExpression("m_nbValues < MAX_WAITING_VALUES"), 1u);
    EXPECT_EQ(takeWakes(), (Calls{{2, {1016}}}));
    SyncCounter::Decrement(id, 30); // 70: values 75 and 70 wake
    EXPECT_EQ(takeWakes(), (Calls{{2, {1014, 1015}}}));
    SyncCounter::Decrement(id, 70);
    // Targets 0 to 65 are left, which makes 14 fibers.
    EXPECT_EQ(takeWakes().at(0).second.size(), 14u);
}

TEST(SyncCounter, ExhaustedPoolBlocksUntilACounterFinishes)
{
    std::vector<SyncCounterID> held;
    // Takes the whole pool. This relies on earlier tests having given back their records, or one
    // of these calls would block.
    for (int i = 0; i < 1024; ++i)
    {
        SyncCounterID id;
        SyncCounter::Create(id, 1);
        held.push_back(id);
    }
    vtest::AssertCapture capture;
    std::atomic<bool> created{false};
    SyncCounterID late = INVALID_SYNC_COUNTER_ID;
    std::thread t([&] {
        SyncCounter::Create(late, 2);
        created = true;
    });
    // The report shows that the thread has found the pool empty, so the check on created below is
    // not made before it even tried.
    ASSERT_TRUE(eventually([&] { return capture.countExpression("getCounterSuccess") == 1; }));
    EXPECT_EQ(capture.countMessage("SyncCounter: Can't create a counter! The counter pool is not big enough!"), 1u);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(created.load());
    // A single finished counter is enough to let the blocked Create go on.
    SyncCounter::Decrement(held.back(), 1);
    held.pop_back();
    t.join();
    EXPECT_EQ(SyncCounter::GetValue(late), 2);
    SyncCounter::Decrement(late, 2);
    for (SyncCounterID id : held)
        SyncCounter::Decrement(id, 1);
}

// Many threads cycle counters: a record is never live under two ids at once.
TEST(SyncCounter, ConcurrentCyclesKeepRecordsApart)
{
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5000; ++i)
            {
                SyncCounterID id;
                // Start values run from 2 to 6 and are shifted by the thread number, so threads
                // that wrongly shared a record would tend to read each other's values.
                const int32_t value = 2 + (i + t) % 5;
                SyncCounter::Create(id, value);
                if (SyncCounter::GetValue(id) != value)
                    wrong.fetch_add(1);
                for (int32_t v = value; v > 0; --v)
                {
                    // With the record to itself, a thread gets back exactly value, value - 1 and
                    // so on down to 1. A foreign decrement would break that sequence.
                    if (SyncCounter::Decrement(id, 1) != v)
                        wrong.fetch_add(1);
                }
                if (SyncCounter::GetValue(id) != 0)
                    wrong.fetch_add(1);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Threads that share one shard of free records take and give back at once: a give-back landing
// on the cell a take is still releasing must not be lost (the pool would shrink until Create
// blocks for good), and a take behind a give-back still being written is no spent pool.
TEST(SyncCounter, RecordsTakenAndGivenBackTogetherAllComeBack)
{
    constexpr int kPool = 1024;
    constexpr int kLeftFree = 128; // one shard's worth: the threads below all take from it
    constexpr int kThreads = 4;
    constexpr int kCycles = 50000;
    vtest::AssertCapture capture;
    // Holds 896 records. The four threads keep at most one each of the remaining 128, so no Create
    // in the loops has a reason to find the pool spent.
    std::vector<SyncCounterID> held(kPool - kLeftFree);
    for (SyncCounterID& id : held)
        SyncCounter::Create(id, 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < kCycles; ++i)
            {
                SyncCounterID id;
                SyncCounter::Create(id, 1);
                SyncCounter::Decrement(id, 1);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(capture.countExpression("free ring not full"), 0u);
    // Every record is back: the rest of the pool can be held too without waiting. No take
    // reported the pool spent, then or before.
    const size_t lost = capture.countExpression("free ring not full");
    // Records reported as lost are left out, since asking for them would block forever; with 3
    // lost, 125 are taken. The min keeps the unsigned subtraction from going below 0.
    std::vector<SyncCounterID> rest(kLeftFree - std::min<size_t>(lost, kLeftFree));
    for (SyncCounterID& id : rest)
        SyncCounter::Create(id, 1);
    EXPECT_EQ(capture.countExpression("getCounterSuccess"), 0u);
    for (SyncCounterID id : rest)
        SyncCounter::Decrement(id, 1);
    for (SyncCounterID id : held)
        SyncCounter::Decrement(id, 1);
}

} // namespace
