// Many threads on shared keys. Also built under ThreadSanitizer (tools/test), which is what
// catches slips of the locking protocol.

#include "engine_cpp/1-resources/FakeResources.h"
#include "engine_cpp/1-resources/ResourceRWLock.h"
#include "engine_cpp/1-resources/ThreadSafeResourceMemMgr.h"
#include "engine_cpp/1-resources/ThreadSafeResourceMgr.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace {

using vtest::CountingMgr;
using vtest::CountingRes;
using vtest::ResourceCounters;

constexpr int kResourceThreads = 8;
// Also the upper limit for the key count of the parameterised test, since the per-thread arrays
// have this size and are indexed by key.
constexpr int kResourceKeys = 16;

// The same text serves use by name and, through StringHash::hashPath, the lookups by id, so both
// reach the same resource.
const char* const kResourceKeyNames[kResourceKeys] = {"k/0", "k/1", "k/2", "k/3", "k/4", "k/5", "k/6", "k/7",
                                                      "k/8", "k/9", "k/a", "k/b", "k/c", "k/d", "k/e", "k/f"};

// The parameter is the number of keys the threads share; the fewer there are, the more often
// threads meet on the same resource.
class ResourceStressKeysTest : public testing::TestWithParam<int>
{
};

// 16 keys, and 2 hot ones.
TEST_P(ResourceStressKeysTest, UseLoadReleaseUnuseOnSharedKeysEndsWithEverythingAtZero)
{
    const int keyCount = GetParam();
    vtest::AssertCapture asserts;
    ResourceCounters counters;
    counters.sleepUs = 20; // creations and loads take a while, so others find them pending
    {
        CountingMgr mgr(&counters);
        mgr.setLeakCheck(true);
        // Counts the lookups by id that found something, so the test can tell that those paths
        // were really taken.
        std::atomic<int32_t> resolved{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kResourceThreads; ++t)
        {
            threads.emplace_back([&, t] {
                // A fixed seed for each thread repeats its sequence of keys and operations in
                // every run. Only the interleaving, and with it what the lookups find, can differ.
                std::mt19937 rng(1234 + t);
                // What this thread holds per key: its resource, uses, and loads (never more
                // loads than uses).
                std::array<CountingRes*, kResourceKeys> res{};
                // Stays at 0 or 1, as each way of gaining a use first checks for 0. One full round
                // of a key is use (1 use, 0 loads), load (1, 1), release (1, 0), unuse (0, 0).
                // While it is 0 the pointer in res may be stale and must not be passed on.
                std::array<int, kResourceKeys> uses{};
                std::array<int, kResourceKeys> loads{};
                for (int op = 0; op < 20000; ++op)
                {
                    const int k = static_cast<int>(rng() % keyCount);
                    // Taking a use and giving something back have two chances in seven each, the
                    // other three operations one each.
                    switch (rng() % 7)
                    {
                    case 0:
                    case 1:
                        // One use at most per key and thread, given back often: resources
                        // die and are made again while the others still look them up.
                        if (uses[k] == 0)
                        {
                            res[k] = mgr.use(kResourceKeyNames[k]);
                            ++uses[k];
                        }
                        break;
                    case 2:
                        // A load is taken only under a use this thread holds, which keeps the
                        // resource alive during the call.
                        if (uses[k] > loads[k])
                        {
                            mgr.load(res[k]);
                            ++loads[k];
                        }
                        break;
                    case 3:
                    case 4:
                        // On this manager release gives back a load and unuse gives back a use.
                        // The load goes first, so a thread never drops its use while it still has
                        // a load.
                        if (loads[k] > 0)
                        {
                            mgr.release(res[k]);
                            --loads[k];
                        }
                        else if (uses[k] > 0)
                        {
                            mgr.unuse(res[k]);
                            --uses[k];
                        }
                        break;
                    case 5:
                        // Without a use this looks the key up by id; with a use that has no load
                        // yet it tries tryLoad, and counts a load only if that succeeds.
                        if (uses[k] == 0)
                        {
                            // Lookups by id count only what is already there.
                            if (CountingRes* found = mgr.useById(Vantu::StringHash::hashPath(kResourceKeyNames[k])))
                            {
                                res[k] = found;
                                ++uses[k];
                                resolved.fetch_add(1);
                            }
                        }
                        else if (uses[k] > loads[k] && mgr.tryLoad(res[k]))
                            ++loads[k];
                        break;
                    case 6:
                        if (uses[k] == 0)
                        {
                            // A hit brings a use and a load together, so both are counted and both
                            // have to be given back later.
                            if (CountingRes* found = mgr.useLoaded(Vantu::StringHash::hashPath(kResourceKeyNames[k])))
                            {
                                res[k] = found;
                                ++uses[k];
                                ++loads[k];
                                resolved.fetch_add(1);
                            }
                        }
                        break;
                    }
                }
                // Gives back whatever the random sequence left over, loads before uses as above.
                // Without this the zero checks after the join could not hold.
                for (int k = 0; k < kResourceKeys; ++k)
                {
                    for (; loads[k] > 0; --loads[k])
                        mgr.release(res[k]);
                    for (; uses[k] > 0; --uses[k])
                        mgr.unuse(res[k]);
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        // Checked after all threads have joined and returned their uses, so no resource may be
        // left in the manager.
        EXPECT_EQ(mgr.getResourceCount(), 0u);
        EXPECT_GT(resolved.load(), 0);
    }
    // More creations than keys means that at least one key died and was made again, for example 17
    // creations for 16 keys. Without that, the race between dying and looking up would go
    // untested.
    EXPECT_GT(counters.created.load(), keyCount);
    EXPECT_EQ(counters.live(), 0);
    EXPECT_EQ(counters.loads.load(), counters.unloads.load());
    EXPECT_EQ(counters.violations.load(), 0);
    // Read after the manager has been destroyed, so that reports from its destructor count as
    // well.
    EXPECT_EQ(asserts.count(), 0u);
}

// With 2 keys the eight threads meet on the same resources almost constantly; with 16 they are
// spread out more.
INSTANTIATE_TEST_SUITE_P(Keys, ResourceStressKeysTest, testing::Values(16, 2));

TEST(ResourceStressTest, MemoryManagerCountsFromManyThreads)
{
    vtest::AssertCapture asserts;
    ResourceCounters counters;
    Vantu::ThreadSafeResourceMemMgr mgr;
    std::array<CountingRes*, kResourceKeys> res{};
    for (int k = 0; k < kResourceKeys; ++k)
    {
        res[k] = new CountingRes(kResourceKeyNames[k], &counters);
        mgr.alloc(res[k]); // the test's own owner keeps each alive until the end
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kResourceThreads; ++t)
    {
        threads.emplace_back([&, t] {
            std::mt19937 rng(99 + t);
            std::array<int, kResourceKeys> allocs{};
            std::array<int, kResourceKeys> loads{};
            for (int op = 0; op < 4000; ++op)
            {
                const int k = static_cast<int>(rng() % kResourceKeys);
                switch (rng() % 4)
                {
                case 0:
                    mgr.alloc(res[k]);
                    ++allocs[k];
                    break;
                case 1:
                    // A thread gives back only what it took itself. One release too many would use
                    // up the owner of the test and could delete the resource under the other
                    // threads.
                    if (allocs[k] > 0)
                    {
                        mgr.release(res[k]);
                        --allocs[k];
                    }
                    break;
                case 2:
                    // No owner of this thread is needed here, because the test itself owns each
                    // resource until the threads have joined.
                    mgr.load(res[k]);
                    ++loads[k];
                    break;
                case 3:
                    if (loads[k] > 0)
                    {
                        mgr.unload(res[k]);
                        --loads[k];
                    }
                    break;
                }
            }
            for (int k = 0; k < kResourceKeys; ++k)
            {
                for (; loads[k] > 0; --loads[k])
                    mgr.unload(res[k]);
                for (; allocs[k] > 0; --allocs[k])
                    mgr.release(res[k]);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // All 16 are still alive, held by the owner of the test alone; the releases that follow must
    // then delete each of them.
    EXPECT_EQ(counters.live(), kResourceKeys);
    for (int k = 0; k < kResourceKeys; ++k)
        mgr.release(res[k]);
    EXPECT_EQ(counters.live(), 0);
    EXPECT_EQ(mgr.getRecordCount(), 0u);
    EXPECT_EQ(counters.loads.load(), counters.unloads.load());
    EXPECT_EQ(counters.violations.load(), 0);
    EXPECT_EQ(asserts.count(), 0u);
}

TEST(ResourceStressTest, MemoryManagerLoadsOnceForManyThreads)
{
    ResourceCounters counters;
    // Makes the real load slow enough for the other threads to call load while the first one is
    // still at work.
    counters.sleepUs = 20000;
    Vantu::ThreadSafeResourceMemMgr mgr;
    CountingRes* res = new CountingRes("slow", &counters);
    mgr.alloc(res);
    std::atomic<int> sawLoaded{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kResourceThreads; ++t)
        threads.emplace_back([&] {
            mgr.load(res);
            // Asked directly after load returns. A manager that merely raised the count for
            // latecomers, without waiting for the running load, would let them see an unloaded
            // resource here.
            if (res->isLoaded())
                sawLoaded.fetch_add(1);
        });
    for (std::thread& thread : threads)
        thread.join();
    // Eight calls to load count as eight but load the resource once; likewise only the last of the
    // eight unloads below really unloads it.
    EXPECT_EQ(counters.loads.load(), 1);
    EXPECT_EQ(sawLoaded.load(), kResourceThreads);
    EXPECT_EQ(mgr.getLoadCount(res), kResourceThreads);
    for (int t = 0; t < kResourceThreads; ++t)
        mgr.unload(res);
    mgr.release(res);
    EXPECT_EQ(counters.unloads.load(), 1);
    EXPECT_EQ(counters.live(), 0);
}

// The tables' reader/writer lock on its own: writers alone, readers together, waiters let in
// when the holders leave. Under ThreadSanitizer a reader let in beside a writer is a data race
// on the guarded pair.
TEST(ResourceRWLockStressTest, WritersHoldItAloneAndReadersNeverSeeHalfAWrite)
{
    constexpr int kWriters = 3;
    constexpr int kReaders = 5;
    constexpr int kRounds = 20000;
    Vantu::ResourceRWLock lock;
    // Written only under the exclusive lock: a reader must always find both equal.
    uint64_t first = 0;
    uint64_t second = 0;
    std::atomic<int> writersIn{0};
    std::atomic<int> readersIn{0};
    std::atomic<int> faults{0};

    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
    {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i)
            {
                std::unique_lock<Vantu::ResourceRWLock> hold(lock);
                // fetch_add returns the value before the addition, so anything but 0 means that
                // another writer was already inside.
                if (writersIn.fetch_add(1) != 0 || readersIn.load() != 0)
                    faults.fetch_add(1);
                // Two separate plain writes: a reader let in between them would find, for example,
                // 1 and 0.
                ++first;
                ++second;
                // Done while the lock is still held, as hold is destroyed at the end of the round.
                // Lowered after unlocking, it could make the next holder count a fault that never
                // happened.
                writersIn.fetch_sub(1);
            }
        });
    }
    for (int r = 0; r < kReaders; ++r)
    {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i)
            {
                std::shared_lock<Vantu::ResourceRWLock> hold(lock);
                readersIn.fetch_add(1);
                // Other readers may be inside as well, so only a writer or an unequal pair is a
                // fault.
                if (writersIn.load() != 0 || first != second)
                    faults.fetch_add(1);
                readersIn.fetch_sub(1);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();

    EXPECT_EQ(faults.load(), 0);
    // 3 writers with 20000 rounds each make 60000; two writers inside together could lose an
    // increment and end below that.
    EXPECT_EQ(first, uint64_t(kWriters) * kRounds);
    EXPECT_EQ(second, first);
}

TEST(ResourceRWLockStressTest, UnlocksOfWhatIsNotHeldAreReportedAndChangeNothing)
{
    vtest::AssertCapture asserts;
    Vantu::ResourceRWLock lock;
    // Nobody holds the lock, so this is reported and the reader count must not drop below zero.
    lock.unlock_shared();
    EXPECT_EQ(asserts.countExpression("oldStatus.readers > 0"), 1u);

    lock.lock_shared();
    lock.unlock(); // a reader holds it, not a writer
    EXPECT_EQ(asserts.countExpression("oldStatus.readers == 0"), 1u);
    // This unlock is legitimate: the reader must still be counted after the refused unlock above.
    // Had that one cleared the state, a third report would appear here, and a state left wrong
    // could block the lock calls below for good.
    lock.unlock_shared();

    // Still a working lock: a writer gets it, then a reader.
    lock.lock();
    lock.unlock();
    lock.lock_shared();
    lock.unlock_shared();
    EXPECT_EQ(asserts.count(), 2u);
}

} // namespace
