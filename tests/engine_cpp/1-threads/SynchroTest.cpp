/*
 * Tests atomics, locks and semaphores by running real threads against them. Exclusion is checked
 * through hammer, which several lock tests share, and the semaphore tests compare the units
 * signalled with the units taken. Where progress is expected, a test polls with eventuallyHolds or
 * joins; where a thread must stay blocked, it sleeps briefly and checks that a flag or count has
 * not moved. Misuse is observed through an AssertCapture that has to be alive when the offending
 * call runs.
 */
#include "engine_cpp/1-threads/LightweightMutex.h"
#include "engine_cpp/1-threads/Semaphore.h"
#include "engine_cpp/1-threads/Synchro.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Vantu::Atomic;

// Polls a condition for up to two seconds.
template <typename F>
bool eventuallyHolds(F f)
{
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < end)
    {
        if (f())
            return true;
        std::this_thread::sleep_for(100us);
    }
    // One last try after the deadline, so a condition that came true during the final sleep still
    // counts. f may run many times, so it should only read state.
    return f();
}

TEST(Atomic, OperationsUnderEveryOrder)
{
    for (int order = 0; order <= 5; ++order)
    {
        SCOPED_TRACE(order);
        // Built anew for each order, so every pass walks the same values: 5, then 9 by store, 11
        // by exchange, 9 again after adding -2, and 1 after the second compareExchange.
        Atomic a(5);
        EXPECT_EQ(a.load(order), 5);
        a.store(9, order);
        EXPECT_EQ(a.load_Relaxed(), 9);
        EXPECT_EQ(a.exchange(11, order), 9);
        EXPECT_EQ(a.fetchAdd(-2, order), 11);
        EXPECT_EQ(a.load_SeqCst(), 9);
        int32_t expected = 8;
        // Fails because the cell holds 9, not 8. The identical call below succeeds only because
        // this one has rewritten expected.
        EXPECT_FALSE(a.compareExchange(expected, 1, order));
        EXPECT_EQ(expected, 9); // the current value comes back
        EXPECT_TRUE(a.compareExchange(expected, 1, order));
        EXPECT_EQ(a.load_Relaxed(), 1);
    }
    Atomic b(0);
    // Each fetchAdd returns the value before the addition, so the three calls give 0, 1 and 2 and
    // leave 3 behind.
    EXPECT_EQ(b.fetchAdd_Acquire(1), 0);
    EXPECT_EQ(b.fetchAdd_Release(1), 1);
    EXPECT_EQ(b.fetchAdd_SeqCst(1), 2);
    b.store_Release(-4);
    int32_t e = -4;
    EXPECT_TRUE(b.compareExchange_Acquire(e, 4));
    EXPECT_EQ(b.load_Relaxed(), 4);
}

TEST(Atomic, MaxComparesUnsignedAcrossThreads)
{
    Atomic cell(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&cell, t] {
            // Thread t offers i * 8 + t, so the threads never share a candidate apart from the 1
            // that replaces multiples of 3. The largest offer from this loop is 79999, far below
            // the value thread 3 adds.
            for (int i = 0; i < 10000; ++i)
                Vantu::atomicMax(cell, (i * 8 + t) % 3 == 0 ? 1 : i * 8 + t);
            // As a signed number this is the lowest int32_t, so a signed comparison would drop it
            // even against 0. Other threads may still be offering smaller values afterwards, and
            // those must not replace it.
            if (t == 3)
                Vantu::atomicMax(cell, static_cast<int32_t>(0x80000000u));
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(static_cast<uint32_t>(cell.load_Relaxed()), 0x80000000u);
    Vantu::atomicMax(cell, 0x7FFFFFFF); // smaller as unsigned: no change
    EXPECT_EQ(static_cast<uint32_t>(cell.load_Relaxed()), 0x80000000u);
}

TEST(Mutex, DestroyedWhileHeldAsserts)
{
    vtest::AssertCapture capture;
    {
        Vantu::Mutex free;
        // Declared after the mutex and so destroyed before it: the mutex is free again when its
        // own destructor runs, and nothing may be reported.
        Vantu::Mutex::ScopedLock lock(free);
    }
    EXPECT_EQ(capture.count(), 0u);
    {
        auto* held = new Vantu::Mutex;
        held->lock();
        // The destructor is called by hand while the lock is held, and the raw storage is released
        // separately, so the destructor runs exactly once and gives exactly one report.
        held->~Mutex();
        ::operator delete(held);
    }
    EXPECT_EQ(capture.countExpression("false"), 1u);
}

// Several threads bump a plain counter inside the lock; an overlap shows as a lost update or as
// two threads seen inside at once.
template <typename Lock>
void hammer(Lock& lock, int threads, int rounds)
{
    // Deliberately not atomic: two unprotected increments could read the same old value, and the
    // total would come out short.
    int64_t counter = 0;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int i = 0; i < rounds; ++i)
            {
                lock.lock();
                // fetch_add returns how many threads were already inside, so anything but 0 means
                // the lock let two in together.
                if (inside.fetch_add(1) != 0)
                    overlaps.fetch_add(1);
                ++counter;
                // Has to come before the unlock. Otherwise the next owner could enter while this
                // thread is still counted and record a false overlap.
                inside.fetch_sub(1);
                lock.unlock();
            }
        });
    for (auto& t : pool)
        t.join();
    EXPECT_EQ(counter, int64_t(threads) * rounds);
    EXPECT_EQ(overlaps.load(), 0);
}

TEST(SpinLock, Exclusive)
{
    Vantu::SpinLock lock;
    hammer(lock, 8, 20000);
}

TEST(LightweightMutex, ExclusiveUnderContention)
{
    Vantu::LightweightMutex mutex(10000);
    hammer(mutex, 8, 20000);
    // Few spins: every contended lock goes to the semaphore.
    Vantu::LightweightMutex blocking(1);
    hammer(blocking, 4, 20000);
}

TEST(LightweightMutex, ScopedLockAndNull)
{
    Vantu::LightweightMutex mutex;
    {
        Vantu::LightweightMutex::ScopedLock lock(&mutex);
        std::atomic<bool> got{false};
        std::thread other([&] {
            Vantu::LightweightMutex::ScopedLock inner(&mutex);
            got = true;
        });
        // This cannot fail by bad timing: the other thread can set got only after the mutex is
        // released, however late it starts.
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(got.load());
        {
            // A scoped lock on null has to construct and destruct without blocking, even though
            // this thread still holds the real mutex.
            Vantu::LightweightMutex::ScopedLock none(nullptr);
        }
        mutex.unlock();
        // Joining before the check means got is read only after the other thread has taken and
        // released the mutex.
        other.join();
        EXPECT_TRUE(got.load());
        mutex.lock(); // for the scope's unlock
    }
}

TEST(LightweightMutex, UnlockOfFreeMutexIsReportedAndIgnored)
{
    Vantu::LightweightMutex mutex;
    {
        vtest::AssertCapture capture;
        // Two surplus unlocks must give two reports and leave no trace in the lock's state. If
        // they did leave one, a later locker might enter beside the owner, which the check below
        // and the final hammer look for.
        mutex.unlock();
        mutex.unlock();
        EXPECT_EQ(capture.countExpression("oldCount > 0"), 2u);
    }
    // Still exclusive: a second locker waits for the first.
    mutex.lock();
    std::atomic<bool> got{false};
    std::thread other([&] {
        mutex.lock();
        got = true;
        mutex.unlock();
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(got.load());
    mutex.unlock();
    other.join();
    EXPECT_TRUE(got.load());
    hammer(mutex, 4, 10000);
}

TEST(LightweightSemaphore, SignalReleasesExactlyThatManyWaiters)
{
    Vantu::LightweightSemaphore sema(0, 10);
    std::atomic<int> passed{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            sema.wait();
            passed.fetch_add(1);
        });
    // All three threads must be counted as waiting before the signal; otherwise the units could be
    // taken by threads that never blocked, and the hand-over would go untested.
    ASSERT_TRUE(eventuallyHolds([&] { return sema.getWaitingCount() == 3; }));
    sema.signal(2);
    ASSERT_TRUE(eventuallyHolds([&] { return passed.load() == 2; }));
    // The poll above returns as soon as it sees 2, so this pause gives a wrongly released third
    // thread time to show up.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(passed.load(), 2);
    EXPECT_EQ(sema.getWaitingCount(), 1);
    sema.signal(1);
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(passed.load(), 3);
    EXPECT_EQ(sema.getWaitingCount(), 0);
}

TEST(LightweightSemaphore, UnitsWithoutWaiters)
{
    Vantu::LightweightSemaphore sema(0, 10000);
    EXPECT_FALSE(sema.tryWait());
    // With nobody waiting the five units stay stored: five waits return without blocking, and the
    // sixth attempt finds nothing.
    sema.signal(5);
    EXPECT_EQ(sema.getWaitingCount(), 0);
    for (int i = 0; i < 5; ++i)
        sema.wait();
    EXPECT_FALSE(sema.tryWait());
}

// Pollers race blocked waiters and a producer: a tryWait that finds no unit neither makes one up
// nor takes the one a signal handed to a waiter, and never leaves a taker hanging.
TEST(LightweightSemaphore, FailedTryWaitsNeitherMakeNorLoseUnits)
{
    constexpr int kPerWaiter = 100000;
    constexpr int kWaiters = 2;
    constexpr int kPollers = 2;
    Vantu::LightweightSemaphore sema(0, 10);
    std::atomic<int> taken{0};
    std::atomic<int> waitersLeft{kWaiters};
    std::atomic<int> pollersLeft{kPollers};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kWaiters; ++i)
        threads.emplace_back([&] {
            for (int n = 0; n < kPerWaiter; ++n)
            {
                sema.wait();
                taken.fetch_add(1);
            }
            waitersLeft.fetch_sub(1);
        });
    for (int i = 0; i < kPollers; ++i)
        threads.emplace_back([&] {
            while (!stop.load())
            {
                if (sema.tryWait())
                    taken.fetch_add(1);
            }
            pollersLeft.fetch_sub(1);
        });
    int signalled = 0;
    // Bounds the producer, so that a waiter that never finishes leads to a failed check instead of
    // an endless loop.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (waitersLeft.load() > 0 && std::chrono::steady_clock::now() < deadline)
    {
        // Signals one unit at a time until both waiters have had their 100000. The pollers take an
        // unpredictable share, so the number signalled is counted as it goes rather than fixed in
        // advance.
        sema.signal(1);
        ++signalled;
    }
    stop = true;
    // A poller stuck in tryWait (or a waiter that lost its unit) ends only on spare units.
    int spares = 0;
    while (!eventuallyHolds([&] { return pollersLeft.load() == 0 && waitersLeft.load() == 0; }))
    {
        // Reached only after a full two-second poll with some thread still unfinished. One spare
        // unit per round lets a stuck taker go, so the test ends and reports the hang through
        // spares.
        sema.signal(1);
        ++spares;
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(spares, 0) << "a taker hung";
    int left = 0;
    // All takers have been joined, so this drain has no competition. For example, 200050 signalled
    // with 200030 taken must leave exactly 20 here.
    while (sema.tryWait())
        ++left;
    EXPECT_EQ(taken.load() + left, signalled + spares) << "units made up or lost";
    EXPECT_EQ(sema.getWaitingCount(), 0);
}

TEST(Semaphores, NegativeInitialCountAsserts)
{
    vtest::AssertCapture capture;
    Vantu::LightweightSemaphore a(-1, 10);
    Vantu::SpinSemaphore b(-2);
    EXPECT_EQ(capture.countExpression("initialCount >= 0"), 2u);
    // A stored count of -1 reads as one waiter, although no thread is waiting.
    EXPECT_EQ(a.getWaitingCount(), 1); // stored unchanged
    EXPECT_FALSE(b.tryWait());
}

TEST(Semaphore, TwoWaitersOneSignalOfTwo)
{
    Vantu::Semaphore sema(0);
    std::atomic<int> passed{0};
    std::thread a([&] {
        sema.wait();
        passed.fetch_add(1);
    });
    std::thread b([&] {
        sema.wait();
        passed.fetch_add(1);
    });
    // Makes it likely that both threads are already blocked. The result holds either way, since a
    // late waiter finds its unit stored.
    std::this_thread::sleep_for(10ms);
    sema.signal(2);
    a.join();
    b.join();
    EXPECT_EQ(passed.load(), 2);
}

TEST(Semaphore, NegativeCountBlocks)
{
    Vantu::Semaphore sema(-1);
    std::atomic<bool> passed{false};
    std::thread t([&] {
        sema.wait();
        passed = true;
    });
    sema.signal(1); // back to 0: still nothing to take
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(passed.load());
    // Raises the count from 0 to 1, the first unit the waiter can take.
    sema.signal(1);
    t.join();
    EXPECT_TRUE(passed.load());
}

// Producers and consumers: every unit signalled is taken exactly once and nobody hangs.
TEST(Semaphores, ProducerConsumerLosesNoUnit)
{
    constexpr int kUnits = 20000;
    Vantu::Semaphore plain(0);
    Vantu::LightweightSemaphore light(0, 100);
    Vantu::SpinSemaphore spin(0);
    // Runs the same check on each semaphore that has tryWait. The four consumers take 5000 units
    // each, exactly what the producer signals, so a lost unit would leave a join hanging and an
    // extra one would let the final tryWait succeed.
    auto run = [&](auto& sema) {
        std::atomic<int> taken{0};
        std::vector<std::thread> consumers;
        for (int c = 0; c < 4; ++c)
            consumers.emplace_back([&] {
                for (int i = 0; i < kUnits / 4; ++i)
                {
                    sema.wait();
                    taken.fetch_add(1);
                }
            });
        std::thread producer([&] {
            // Each step adds four units in one of two ways: i = 0 signals 4 and then 0, i = 4
            // signals 1 and then 3. The zero signal must add nothing.
            for (int i = 0; i < kUnits; i += 4)
                sema.signal(i % 8 == 0 ? 4 : 1), sema.signal(i % 8 == 0 ? 0 : 3);
        });
        producer.join();
        for (auto& t : consumers)
            t.join();
        EXPECT_EQ(taken.load(), kUnits);
        EXPECT_FALSE(sema.tryWait());
    };
    run(light);
    run(spin);
    // The plain one has no tryWait: check its count is spent by a signal-and-take pair.
    std::atomic<int> taken{0};
    std::vector<std::thread> consumers;
    for (int c = 0; c < 4; ++c)
        consumers.emplace_back([&] {
            for (int i = 0; i < kUnits / 4; ++i)
            {
                plain.wait();
                taken.fetch_add(1);
            }
        });
    // 10000 signals of 2 make 20000 units, matching four consumers of 5000. A lost unit would
    // leave one of them blocked in wait.
    for (int i = 0; i < kUnits; i += 2)
        plain.signal(2);
    for (auto& t : consumers)
        t.join();
    EXPECT_EQ(taken.load(), kUnits);
}

} // namespace
