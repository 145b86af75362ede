// The unlocked fast paths under many threads (also built under ThreadSanitizer, tools/test): sync
// counters decremented past 0 by many threads, decremented through stale ids while their record
// serves again, and waited on while others decrement; their free ring, drained to empty so that
// creators block and are woken by the finishing decrements; and transient ranges claimed by
// atomic add and by compare-exchange across buffer changes.

#include "engine_cpp/1-graphics/TransientBufferPool.h"
#include "engine_cpp/1-threads/SyncCounter.h"

#include "support/AssertCapture.h"
#include "support/RecordingGraphicBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace Vantu;

namespace {

constexpr int kPoolSize = 1024;

template <typename F>
bool becomesTrueWithin(F f, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end)
    {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return f();
}

TEST(HotPathStress, CountersOfAnEmptyPoolComeBackToBlockedCreators)
{
#if defined(__SANITIZE_THREAD__)
    // The free queue's library orders its cells with stand-alone fences, which ThreadSanitizer
    // does not follow: it reports every hand-over as a race. The sanitized build runs this test.
    GTEST_SKIP() << "the free queue is not annotated for ThreadSanitizer";
#endif
    vtest::AssertCapture capture;
    // Every record held: the creators below find the ring empty and block.
    std::vector<SyncCounterID> held(kPoolSize);
    for (SyncCounterID& id : held)
        SyncCounter::Create(id, 1);

    constexpr int kCreators = 4;
    constexpr int kCycles = 2000;
    std::atomic<int> done{0};
    std::atomic<int> started{0};
    std::vector<std::thread> creators;
    for (int t = 0; t < kCreators; ++t)
    {
        creators.emplace_back([&] {
            started.fetch_add(1);
            for (int i = 0; i < kCycles; ++i)
            {
                SyncCounterID id;
                SyncCounter::Create(id, 2);
                EXPECT_EQ(SyncCounter::Decrement(id, 1), 2);
                EXPECT_EQ(SyncCounter::Decrement(id, 1), 1);
                EXPECT_EQ(SyncCounter::GetValue(id), 0);
            }
            done.fetch_add(1);
        });
    }
    // Give the records back one by one once the creators have had time to find the pool empty.
    while (started.load() < kCreators)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (SyncCounterID id : held)
    {
        EXPECT_EQ(SyncCounter::Decrement(id, 1), 1);
        std::this_thread::yield();
    }
    for (std::thread& th : creators)
        th.join();
    EXPECT_EQ(done.load(), kCreators);
    EXPECT_GE(capture.countMessage("SyncCounter: Can't create a counter! The counter pool is not big enough!"), 1u);

    // All records are free again: as many counters as the pool holds, without a report.
    vtest::AssertCapture after;
    for (SyncCounterID& id : held)
        SyncCounter::Create(id, 1);
    for (SyncCounterID id : held)
        SyncCounter::Decrement(id, 1);
    EXPECT_EQ(after.count(), 0u);
}

TEST(HotPathStress, WaitersWakeOnTheLastDecrementFromAnotherThread)
{
    constexpr int kRounds = 3000;
    std::atomic<SyncCounterID> handoff{INVALID_SYNC_COUNTER_ID};
    std::atomic<bool> stop{false};
    std::thread helper([&] {
        while (!stop.load())
        {
            const SyncCounterID id = handoff.exchange(INVALID_SYNC_COUNTER_ID);
            if (id != INVALID_SYNC_COUNTER_ID)
                SyncCounter::Decrement(id, 1);
            else
                std::this_thread::yield();
        }
    });
    for (int i = 0; i < kRounds; ++i)
    {
        SyncCounterID id;
        SyncCounter::Create(id, 1);
        handoff.store(id);
        SyncCounter::Wait(id, 0);
        EXPECT_EQ(SyncCounter::GetValue(id), 0);
    }
    stop.store(true);
    helper.join();
}

// Pool checks shared by the counter tests below: every record is free again and was given back
// once (a record given back twice fills its ring or is handed out under two ids).
void expectWholePoolFree()
{
    vtest::AssertCapture after;
    std::vector<SyncCounterID> all(kPoolSize);
    for (SyncCounterID& id : all)
        SyncCounter::Create(id, 1);
    for (SyncCounterID id : all)
        EXPECT_EQ(SyncCounter::Decrement(id, 1), 1);
    EXPECT_EQ(after.count(), 0u);
}

// Threads decrement one counter past 0 together: each value from the start down to 1 is
// returned once, every other decrement returns 0 and is reported, and the counter finishes once.
TEST(HotPathStress, ConcurrentOverDecrementsFinishTheCounterOnce)
{
    constexpr int kThreads = 6;
    constexpr int kRounds = 200;
    constexpr int kPerThread = 40;
    constexpr int32_t kValue = kThreads * kPerThread * 2 / 3;
    vtest::AssertCapture capture;
    for (int round = 0; round < kRounds; ++round)
    {
        SyncCounterID id;
        SyncCounter::Create(id, kValue);
        std::vector<std::vector<int32_t>> returned(kThreads);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < kThreads)
                {
                }
                for (int i = 0; i < kPerThread; ++i)
                    returned[t].push_back(SyncCounter::Decrement(id, 1));
            });
        for (std::thread& th : threads)
            th.join();
        std::vector<int32_t> all;
        for (const auto& list : returned)
            all.insert(all.end(), list.begin(), list.end());
        std::sort(all.begin(), all.end());
        const size_t over = all.size() - kValue;
        ASSERT_EQ(std::count(all.begin(), all.end(), 0), static_cast<long>(over)) << "round " << round;
        for (int32_t v = 1; v <= kValue; ++v)
            ASSERT_EQ(all[over + v - 1], v) << "round " << round;
        ASSERT_EQ(capture.countMessage("SyncCounter: Decrementing a counter past 0!"), over);
        EXPECT_EQ(SyncCounter::GetValue(id), 0);
        capture.clear();
    }
    expectWholePoolFree();
}

// Decrements of a finished counter's id keep landing on its record while it is handed out and
// finished again: each is reported and returns 0, and once they are all in, the counter holding
// the record has exactly the value it was created with.
TEST(HotPathStress, StaleDecrementsLeaveNewUsesOfTheirRecordIntact)
{
    constexpr int kRounds = 20;
    constexpr int kStaleThreads = 3;
    constexpr int kUses = 50;   // of the record per round at least, the last one held
    constexpr int kSent = 5000; // stale decrements per round at least
    constexpr int32_t kValue = 1000;
    vtest::AssertCapture capture;
    // This thread alone takes records, from its shard's ring first: with most of that ring held,
    // the stale id's record comes back every few counters.
    constexpr int kHeld = 120;
    std::vector<SyncCounterID> held(kHeld);
    for (SyncCounterID& id : held)
        SyncCounter::Create(id, 1);
    int64_t staleTotal = 0;
    for (int round = 0; round < kRounds; ++round)
    {
        SyncCounterID stale;
        SyncCounter::Create(stale, 1);
        SyncCounter::Decrement(stale, 1);
        std::atomic<bool> stop{false};
        std::atomic<int64_t> zeros{0};
        std::atomic<int64_t> sent{0};
        std::vector<std::thread> hammers;
        for (int t = 0; t < kStaleThreads; ++t)
            hammers.emplace_back([&, t] {
                for (int i = 0; !stop.load(std::memory_order_relaxed); ++i)
                {
                    sent.fetch_add(1, std::memory_order_relaxed);
                    if (SyncCounter::Decrement(stale, 1 + (i + t) % 3) == 0)
                        zeros.fetch_add(1, std::memory_order_relaxed);
                }
            });
        while (sent.load() < kStaleThreads)
            std::this_thread::yield();
        SyncCounterID last = INVALID_SYNC_COUNTER_ID;
        for (int uses = 0; last == INVALID_SYNC_COUNTER_ID;)
        {
            SyncCounterID id;
            SyncCounter::Create(id, kValue);
            if ((id & 0xFFFF) == (stale & 0xFFFF) && ++uses >= kUses && sent.load() >= kSent)
                last = id;
            else
            {
                SyncCounter::Decrement(id, kValue);
                ASSERT_EQ(SyncCounter::GetValue(id), 0) << "round " << round; // finished
            }
        }
        stop.store(true);
        for (std::thread& th : hammers)
            th.join();
        EXPECT_EQ(zeros.load(), sent.load());
        staleTotal += sent.load();
        ASSERT_EQ(SyncCounter::GetValue(last), kValue) << "round " << round;
        EXPECT_EQ(SyncCounter::Decrement(last, kValue), kValue);
    }
    EXPECT_GE(capture.countMessage("SyncCounter: Decrementing a counter past 0!"), static_cast<size_t>(staleTotal));
    for (SyncCounterID id : held)
        SyncCounter::Decrement(id, 1);
    expectWholePoolFree();
}

// Threads and fibers wait for several values of a counter that other threads decrement without
// pause: those whose value is reached are woken, the others keep waiting.
TEST(HotPathStress, WaitersWakeAtTheirValueUnderConcurrentDecrements)
{
    struct Woken
    {
        std::mutex lock;
        std::vector<uintptr_t> tokens;
    };
    static Woken s_fibers;
    const WakeFiberFunc wake = [](Fiber** fibers, uint32_t count) {
        std::lock_guard<std::mutex> g(s_fibers.lock);
        for (uint32_t i = 0; i < count; ++i)
            s_fibers.tokens.push_back(reinterpret_cast<uintptr_t>(fibers[i]));
    };
    auto fibersWoken = [] {
        std::lock_guard<std::mutex> g(s_fibers.lock);
        return s_fibers.tokens.size();
    };

    constexpr int kRounds = 60;
    constexpr int kDecrementers = 5;
    constexpr int32_t kStart = 400;
    constexpr int32_t kStop = 150; // where the decrementers leave it
    const int32_t reached[] = {390, 300, 200, kStop};
    const int32_t notReached[] = {kStop - 1, 1, 0};
    for (int round = 0; round < kRounds; ++round)
    {
        {
            std::lock_guard<std::mutex> g(s_fibers.lock);
            s_fibers.tokens.clear();
        }
        SyncCounterID id;
        SyncCounter::Create(id, kStart);
        std::atomic<int> reachedBack{0};
        std::atomic<int> notReachedBack{0};
        std::vector<std::thread> waiters;
        for (int32_t v : reached)
            waiters.emplace_back([&, v] {
                SyncCounter::Wait(id, v);
                reachedBack.fetch_add(1);
            });
        for (int32_t v : notReached)
            waiters.emplace_back([&, v] {
                SyncCounter::Wait(id, v);
                notReachedBack.fetch_add(1);
            });
        for (uintptr_t i = 0; i < 4; ++i)
            SyncCounter::AddWaitingFiber(id, reached[i], reinterpret_cast<Fiber*>(i + 1), wake);
        SyncCounter::AddWaitingFiber(id, kStop - 1, reinterpret_cast<Fiber*>(uintptr_t(99)), wake);
        std::vector<std::thread> decrementers;
        for (int d = 0; d < kDecrementers; ++d)
            decrementers.emplace_back([&] {
                for (int32_t i = 0; i < (kStart - kStop) / kDecrementers; ++i)
                    SyncCounter::Decrement(id, 1);
            });
        for (std::thread& th : decrementers)
            th.join();
        ASSERT_EQ(SyncCounter::GetValue(id), kStop);
        const bool allReached = becomesTrueWithin([&] { return reachedBack.load() == 4 && fibersWoken() == 4; },
                                                  std::chrono::milliseconds(3000));
        EXPECT_TRUE(allReached) << "round " << round << ": " << reachedBack.load() << " threads, " << fibersWoken()
                                << " fibers woken";
        EXPECT_EQ(notReachedBack.load(), 0);
        EXPECT_EQ(fibersWoken(), 4u);
        SyncCounter::Decrement(id, kStop);
        for (std::thread& th : waiters)
            th.join();
        EXPECT_EQ(fibersWoken(), 5u);
        if (!allReached)
            break;
    }
}

// Sizes drawn per claim: any size at any alignment (the compare-exchange path mostly), or whole
// alignments only (the atomic add, with unaligned cursors left by the odd sizes of other threads).
enum class SizeMix
{
    Any,
    WholeAlignments,
};

void claimRangesFromManyThreads(SizeMix mix)
{
    vtest::RecordingGraphicBackend backend; // installs itself as the back end
    // Small buffers, so that the threads move on to new ones often while others claim ranges.
    constexpr uint32_t kCapacity = 64 * 1024;
    TransientBufferPool<GpuBuffer> pool(
        kCapacity, 0x0B, "Stress Pool",
        [](GraphicBackend& b, uint32_t c, uint32_t f) { return b.CreateConstantBuffer(c, f); },
        [](GraphicBackend& b, GpuBuffer* buffer) { b.DestroyConstantBuffer(buffer); });

    constexpr int kThreads = 6;
    constexpr int kPerThread = 3000;
    struct Interval
    {
        GpuBuffer* buffer;
        uint32_t begin;
        uint32_t end;
    };
    for (int frame = 0; frame < 3; ++frame)
    {
        std::vector<std::vector<Interval>> got(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
        {
            threads.emplace_back([&, t] {
                uint32_t seed = 77u + t * 31u + frame;
                for (int i = 0; i < kPerThread; ++i)
                {
                    seed = seed * 1664525u + 1013904223u;
                    const uint32_t alignment = 1u << ((seed >> 8) % 7);
                    uint32_t size = 1 + (seed >> 16) % 3000;
                    // One thread in three keeps odd sizes, so aligned claims meet unaligned cursors.
                    if (mix == SizeMix::WholeAlignments && t % 3 != 0)
                        size = alignment * (1 + (seed >> 16) % 40);
                    const auto a = pool.allocate(size, alignment);
                    ASSERT_NE(a.m_buffer, nullptr);
                    ASSERT_EQ(a.m_offset % alignment, 0u);
                    ASSERT_EQ(a.m_size, size);
                    std::memset(a.m_cpu, t, a.m_size);
                    got[t].push_back({a.m_buffer, a.m_offset, a.m_offset + a.m_size});
                }
            });
        }
        for (std::thread& th : threads)
            th.join();

        std::vector<Interval> all;
        for (const auto& list : got)
            all.insert(all.end(), list.begin(), list.end());
        std::sort(all.begin(), all.end(), [](const Interval& a, const Interval& b) {
            return a.buffer != b.buffer ? a.buffer < b.buffer : a.begin < b.begin;
        });
        for (size_t k = 0; k < all.size(); ++k)
        {
            EXPECT_LE(all[k].end, kCapacity);
            if (k > 0 && all[k - 1].buffer == all[k].buffer)
            {
                EXPECT_LE(all[k - 1].end, all[k].begin);
            }
        }
        pool.beginFrame();
    }
    EXPECT_GT(pool.getNumBuffers(0), 1u);
    pool.destroyBuffers();
}

TEST(HotPathStress, TransientRangesNeverOverlapAcrossBufferChanges)
{
    claimRangesFromManyThreads(SizeMix::Any);
}

TEST(HotPathStress, AddedTransientClaimsNeverOverlapAcrossBufferChanges)
{
    claimRangesFromManyThreads(SizeMix::WholeAlignments);
}

} // namespace
