// The unlocked fast paths under many threads (also built under ThreadSanitizer, tools/test): the
// free ring of sync counters, drained to empty so that creators block and are woken by the
// finishing decrements, and transient ranges claimed by atomic add and by compare-exchange across
// buffer changes.

#include "engine_cpp/1-graphics/TransientBufferPool.h"
#include "engine_cpp/1-threads/SyncCounter.h"

#include "support/AssertCapture.h"
#include "support/RecordingGraphicBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using namespace Vantu;

namespace {

constexpr int kPoolSize = 1024;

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
