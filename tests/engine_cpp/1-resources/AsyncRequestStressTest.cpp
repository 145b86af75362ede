// Many threads asking the loading thread for the same few resources, taking results and
// cancelling at random. Also built under ThreadSanitizer.

#include "engine_cpp/1-resources/FakeResources.h"
#include "engine_cpp/1-resources/LoadingThread.h"
#include "engine_cpp/1-resources/ResHBase.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

using Vantu::INVALID_SYNC_COUNTER_ID;
using Vantu::LoadingThread;
using Vantu::ResHBase;
using Vantu::Resource;

// Runs plain threads against one loading thread and then checks that every count balances. Each
// client asks for a handle or a request, takes or drops the result, and gives back the load before
// the use. The clients are joined and the loading thread is stopped before the manager's counts
// are read. The counters live outside the manager's scope, so that they can still be read after
// the manager is destroyed.
constexpr int kRequestThreads = 8;
constexpr int kStressOperations = 1500;
// Eight threads on four keys collide often, which is what makes them share pending requests and
// race a last unuse against a new use.
const char* const kStressKeys[] = {"s/0", "s/1", "s/2", "s/3"};

TEST(AsyncRequestStressTest, SharedRequestsTakenAndCancelledLeaveNothingBehind)
{
    vtest::AssertCapture asserts;
    vtest::ResourceCounters counters;
    counters.sleepUs = 20; // long enough for others to join the work
    {
        // Declared before the loading thread and so destroyed after it: the thread's tasks work on
        // this manager.
        vtest::CopyingMgr mgr(&counters);
        mgr.setAsyncFlags(Vantu::ResourceMgr::ASYNC_USE_ON_LOADING_THREAD |
                          Vantu::ResourceMgr::ASYNC_LOAD_ON_LOADING_THREAD);
        mgr.setLeakCheck(true);
        LoadingThread thread(-1, 0, 3, true);
        std::atomic<int> resolved{0};
        std::atomic<int> joined{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kRequestThreads; ++t)
        {
            threads.emplace_back([&, t] {
                // A generator per thread with a fixed seed, 77 to 84, needs no lock and gives each
                // thread the same choices in every run; only the interleaving differs.
                std::mt19937 rng(77 + t);
                for (int op = 0; op < kStressOperations; ++op)
                {
                    const char* key = kStressKeys[rng() % 4];
                    const bool load = rng() % 2 == 0;
                    const ResHBase::Handle handle = load ? ResHBase::buildUseAndLoadHandle(&mgr, key)
                                                         : ResHBase::buildUseHandle(&mgr, key);
                    // Counted before the choice to drop, so cancelled requests are included. A
                    // handle without a request had its work counted at once.
                    if (handle.request != INVALID_SYNC_COUNTER_ID)
                        joined.fetch_add(1);
                    if (rng() % 4 == 0)
                    {
                        // Dropping gives back all that the handle stands for, so the loop goes on
                        // without resolving, releasing or unusing.
                        ResHBase::dropHandle(&mgr, handle);
                        continue;
                    }
                    Resource* res = mgr.resolveHandle(handle);
                    if (!res)
                        continue;
                    static_cast<vtest::CountingRes*>(res)->check();
                    if (load && !static_cast<vtest::CountingRes*>(res)->isLoaded())
                        ADD_FAILURE() << "a loaded handle with its data not there";
                    resolved.fetch_add(1);
                    // Gives back exactly what the handle asked for: a use handle holds no load,
                    // and an extra release would unbalance the counts of the other threads.
                    if (load)
                        mgr.release(res);
                    mgr.unuse(res);
                }
            });
        }
        for (std::thread& t : threads)
            t.join();
        // A cancelled request may still have its work on the loading thread after the clients are
        // joined, so the counts below wait for the stop.
        thread.stop();
        // A quarter of the 8 * 1500 = 12000 operations are dropped on average, which leaves about
        // 9000 to resolve; the bound of 6000 leaves room for chance.
        EXPECT_GT(resolved.load(), kRequestThreads * kStressOperations / 2);
        EXPECT_GT(joined.load(), 0) << "some work went to the loading thread";
        EXPECT_EQ(mgr.getResourceCount(), 0u);
        EXPECT_EQ(mgr.clones.load(), mgr.copiesDestroyed.load());
    }
    EXPECT_EQ(counters.live(), 0);
    EXPECT_EQ(counters.violations.load(), 0);
    EXPECT_EQ(counters.loads.load(), counters.unloads.load());
    EXPECT_EQ(asserts.count(), 0u);
}

// Each round gives back every use and load before its threads are joined, so the next round starts
// with "w" unused and needs new work.
TEST(AsyncRequestStressTest, WaitersOfOneRequestAllGoOn)
{
    vtest::AssertCapture asserts;
    vtest::ResourceCounters counters;
    counters.sleepUs = 200;
    {
        vtest::CopyingMgr mgr(&counters);
        LoadingThread thread(-1, 0, 3, true);
        for (int round = 0; round < 50; ++round)
        {
            std::atomic<int> got{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < kRequestThreads; ++t)
            {
                threads.emplace_back([&] {
                    const auto request = mgr.asyncRequest(Vantu::ASYNC_REQUEST_USE_AND_LOAD,
                                                          Vantu::ASYNC_MODE_LOADING_THREAD, "w", nullptr);
                    // A late thread may find "w" used and loaded already. It then gets no request,
                    // but its counts are taken, so it looks the resource up by id and gives back
                    // the same as the others.
                    Resource* res = request == INVALID_SYNC_COUNTER_ID ? mgr.getResource(mgr.computeResourceId("w"))
                                                                       : mgr.getAsyncResult(request);
                    if (res)
                    {
                        got.fetch_add(1);
                        mgr.release(res);
                        mgr.unuse(res);
                    }
                });
            }
            for (std::thread& t : threads)
                t.join();
            // A null result shows up here as a missing count; a waiter that is never woken would
            // hang in the join above instead.
            ASSERT_EQ(got.load(), kRequestThreads) << "round " << round;
        }
        thread.stop();
        EXPECT_EQ(mgr.getResourceCount(), 0u);
    }
    EXPECT_EQ(counters.live(), 0);
    EXPECT_EQ(asserts.count(), 0u);
}

} // namespace
