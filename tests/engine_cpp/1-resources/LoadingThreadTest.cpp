// The loading thread's life: start, pause, idle, stop with work queued, restart; and the tasks
// of requests that were cancelled.

#include "engine_cpp/1-resources/LoadingThread.h"

#include "engine_cpp/1-resources/FakeResources.h"
#include "engine_cpp/1-threads/SyncCounter.h"
#include "engine_win32/1-threads/WinThread.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

// Named, not anonymous: a unity batch may hold the other loading tests, whose helpers share
// these names.
namespace loading_thread_test {

using Vantu::INVALID_SYNC_COUNTER_ID;
using Vantu::LoadingThread;
using Vantu::SyncCounter;
using Vantu::SyncCounterID;
using namespace std::chrono_literals;

void countCall(void* counter)
{
    static_cast<std::atomic<int>*>(counter)->fetch_add(1);
}

void sleepThenCount(void* counter)
{
    std::this_thread::sleep_for(20ms);
    static_cast<std::atomic<int>*>(counter)->fetch_add(1);
}

TEST(LoadingThreadTest, NoneUntilOneIsMadeAndNoneAfterItGoes)
{
    EXPECT_EQ(LoadingThread::getSingleton(), nullptr);
    EXPECT_EQ(LoadingThread::getThreadId(), 0u);
    {
        LoadingThread thread(-1, 0, 3, false);
        EXPECT_EQ(LoadingThread::getSingleton(), &thread);
        EXPECT_FALSE(thread.isRunning());
        thread.stop();          // never started: nothing
        thread.waitUntilIdle(); // not running: returns at once
    }
    EXPECT_EQ(LoadingThread::getSingleton(), nullptr);
}

TEST(LoadingThreadTest, StartedTwiceItIsOneThreadAndItRunsTasksInOrder)
{
    LoadingThread thread(-1, 0, 3, true);
    ASSERT_TRUE(thread.isRunning());
    thread.waitUntilIdle();
    const uint32_t id = LoadingThread::getThreadId();
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, Vantu::getCurrentThreadId());
    thread.start();
    thread.waitUntilIdle();
    EXPECT_EQ(LoadingThread::getThreadId(), id);

    std::atomic<int> ran{0};
    for (int i = 0; i < 5; ++i)
        thread.addCallbackTask(sleepThenCount, &ran);
    thread.waitUntilIdle();
    EXPECT_EQ(ran.load(), 5) << "idle only once every task has run";

    thread.stop();
    EXPECT_EQ(LoadingThread::getThreadId(), 0u);
}

TEST(LoadingThreadTest, PausedWhileWaitingForWorkItRunsNothingUntilResumed)
{
    LoadingThread thread(-1, 0, 3, true);
    thread.waitUntilIdle(); // blocked for its next task
    thread.setPaused(true);
    std::atomic<int> ran{0};
    thread.addCallbackTask(countCall, &ran);
    thread.addCallbackTask(countCall, &ran);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(ran.load(), 0);
    thread.waitUntilIdle(); // paused: nothing more would run, so it returns
    thread.setPaused(false);
    thread.waitUntilIdle();
    EXPECT_EQ(ran.load(), 2);
}

TEST(LoadingThreadTest, StoppedWhilePausedWithWorkQueuedEverythingRuns)
{
    // A stop that hangs here fails the test by its time limit.
    std::atomic<int> ran{0};
    LoadingThread thread(-1, 0, 3, true);
    thread.setPaused(true);
    for (int i = 0; i < 10; ++i)
        thread.addCallbackTask(countCall, &ran);
    thread.stop();
    EXPECT_EQ(ran.load(), 10);
    EXPECT_FALSE(thread.isPaused());
}

TEST(LoadingThreadTest, TasksQueuedWhileStoppedRunAfterTheNextStart)
{
    LoadingThread thread(-1, 0, 3, true);
    thread.stop();
    std::atomic<int> ran{0};
    thread.addCallbackTask(countCall, &ran);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ran.load(), 0);
    thread.start();
    thread.waitUntilIdle();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_NE(LoadingThread::getThreadId(), 0u);
}

TEST(LoadingThreadTest, ACancelledRequestIsSkippedFreesItsKeyAndReleasesItsWaiter)
{
    vtest::AssertCapture asserts;
    vtest::ResourceCounters counters;
    vtest::CopyingMgr mgr(&counters);
    LoadingThread thread(-1, 0, 3, true);
    thread.setPaused(true);

    // A counter that no request list knows stands for a request whose users all cancelled.
    SyncCounterID counter = INVALID_SYNC_COUNTER_ID;
    SyncCounter::Create(counter, 1);
    ASSERT_TRUE(mgr.isAsyncRequestCancelled(counter));
    thread.addTask(Vantu::ASYNC_REQUEST_USE, &mgr, counter, nullptr, const_cast<char*>(mgr.cloneConstructionData("a")));
    thread.setPaused(false);
    SyncCounter::Wait(counter, 0); // decremented all the same
    thread.waitUntilIdle();
    EXPECT_EQ(counters.created.load(), 0);
    EXPECT_EQ(mgr.copiesDestroyed.load(), 1);
    EXPECT_EQ(asserts.count(), 0u);
}

// Tasks queued while the thread sleeps in a task are taken together: a pause set by one of them
// still holds back the others.
TEST(LoadingThreadTest, APauseSetByATaskHoldsBackTheTasksTakenWithIt)
{
    static LoadingThread* s_thread = nullptr;
    LoadingThread thread(-1, 0, 3, true);
    s_thread = &thread;
    thread.waitUntilIdle();
    std::atomic<int> slept{0};
    std::atomic<int> ran{0};
    thread.addCallbackTask(sleepThenCount, &slept);
    thread.addCallbackTask(
        [](void* counter) {
            s_thread->setPaused(true);
            countCall(counter);
        },
        &ran);
    thread.addCallbackTask(countCall, &ran);
    while (ran.load() == 0)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ran.load(), 1) << "the task after the pause waits for the resume";
    thread.setPaused(false);
    thread.waitUntilIdle();
    EXPECT_EQ(ran.load(), 2);
}

// Requests of one manager queued together: those cancelled before their turn are skipped, also
// when cancelled while an earlier one of them held the thread paused; the others are done.
TEST(LoadingThreadTest, RequestsTakenTogetherSkipExactlyTheCancelledOnes)
{
    constexpr uint32_t kUseAndLoad = Vantu::ASYNC_REQUEST_USE_AND_LOAD;
    constexpr uint32_t kOnLoadingThread = Vantu::ASYNC_MODE_LOADING_THREAD;
    static LoadingThread* s_thread = nullptr;
    vtest::AssertCapture asserts;
    vtest::ResourceCounters counters;
    vtest::CopyingMgr mgr(&counters);
    LoadingThread thread(-1, 0, 3, true);
    s_thread = &thread;
    std::atomic<bool> pausedInLoad{false};
    counters.onLoad = [&] {
        if (!pausedInLoad.exchange(true))
            s_thread->setPaused(true);
    };
    thread.waitUntilIdle();

    // The thread sleeps in a task while the requests are queued, so that it takes them together.
    std::atomic<int> slept{0};
    thread.addCallbackTask(sleepThenCount, &slept);
    const char* keys[] = {"a", "b", "c", "d", "e"};
    SyncCounterID requests[5];
    for (int i = 0; i < 5; ++i)
        requests[i] = mgr.asyncRequest(kUseAndLoad, kOnLoadingThread, keys[i], nullptr);
    mgr.cancelAsyncRequest(requests[1]); // before the thread looks
    Vantu::Resource* first = mgr.getAsyncResult(requests[0]);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(pausedInLoad.load());
    mgr.cancelAsyncRequest(requests[3]); // while the first one's load holds the thread
    thread.setPaused(false);
    Vantu::Resource* third = mgr.getAsyncResult(requests[2]);
    Vantu::Resource* fifth = mgr.getAsyncResult(requests[4]);
    ASSERT_NE(third, nullptr);
    ASSERT_NE(fifth, nullptr);
    thread.waitUntilIdle();

    EXPECT_EQ(counters.created.load(), 3) << "the cancelled requests created nothing";
    EXPECT_EQ(counters.loads.load(), 3);
    EXPECT_EQ(mgr.copiesDestroyed.load(), 5) << "every key copy freed, skipped or not";
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(SyncCounter::GetValue(requests[i]), 0) << keys[i];
    for (Vantu::Resource* res : {first, third, fifth})
    {
        mgr.release(res);
        mgr.unuse(res);
    }
    EXPECT_EQ(counters.live(), 0);
    EXPECT_EQ(asserts.count(), 0u);
}

// A loading thread whose first load holds it until released, with a task that keeps it asleep
// while the requests are queued, so that it takes them together; requests taken with that load
// can then be cancelled while it runs.
struct HeldFirstLoad
{
    static constexpr uint32_t kUseAndLoad = Vantu::ASYNC_REQUEST_USE_AND_LOAD;
    static constexpr uint32_t kOnLoadingThread = Vantu::ASYNC_MODE_LOADING_THREAD;

    vtest::AssertCapture asserts;
    vtest::ResourceCounters counters;
    vtest::CopyingMgr mgr{&counters};
    LoadingThread thread{-1, 0, 3, true};
    std::atomic<bool> inFirstLoad{false};
    std::atomic<bool> releaseFirstLoad{false};
    std::atomic<int> slept{0};

    HeldFirstLoad()
    {
        counters.onLoad = [this] {
            if (inFirstLoad.exchange(true))
                return;
            while (!releaseFirstLoad.load())
                std::this_thread::sleep_for(1ms);
        };
        thread.waitUntilIdle();
        thread.addCallbackTask(sleepThenCount, &slept);
    }

    SyncCounterID request(uint32_t kind, const char* key)
    {
        return mgr.asyncRequest(kind, kOnLoadingThread, key, nullptr);
    }

    // Cancels the request while the first one loads, then lets that load end: the first
    // request's resource, once the thread is idle.
    Vantu::Resource* cancelDuringFirstLoad(SyncCounterID cancelled, SyncCounterID first)
    {
        while (!inFirstLoad.load())
            std::this_thread::sleep_for(1ms);
        mgr.cancelAsyncRequest(cancelled);
        releaseFirstLoad.store(true);
        Vantu::Resource* loaded = mgr.getAsyncResult(first);
        thread.waitUntilIdle();
        return loaded;
    }
};

// A load may hold the thread for long: a request taken with it and cancelled meanwhile is
// skipped, neither created nor loaded.
TEST(LoadingThreadTest, ARequestCancelledWhileAnEarlierOneLoadsIsNeitherUsedNorLoaded)
{
    HeldFirstLoad f;
    const SyncCounterID slow = f.request(HeldFirstLoad::kUseAndLoad, "a");
    const SyncCounterID cancelled = f.request(HeldFirstLoad::kUseAndLoad, "b");
    Vantu::Resource* loaded = f.cancelDuringFirstLoad(cancelled, slow);
    ASSERT_NE(loaded, nullptr);

    EXPECT_EQ(f.counters.created.load(), 1) << "the cancelled request created nothing";
    EXPECT_EQ(f.counters.loads.load(), 1) << "the cancelled request loaded nothing";
    EXPECT_EQ(f.counters.unloads.load(), 0) << "nothing loaded to be undone";
    EXPECT_EQ(f.mgr.copiesDestroyed.load(), 2);
    EXPECT_EQ(SyncCounter::GetValue(cancelled), 0) << "its waiters are released all the same";
    f.mgr.release(loaded);
    f.mgr.unuse(loaded);
    EXPECT_EQ(f.counters.live(), 0);
    EXPECT_EQ(f.asserts.count(), 0u);
}

// The same with a skipped request between the two: the one after it is still looked up after
// the load, not taken as it was when the thread took them.
TEST(LoadingThreadTest, ARequestCancelledWhileAnEarlierOneLoadsIsSkippedBehindASkippedOne)
{
    HeldFirstLoad f;
    const SyncCounterID slow = f.request(HeldFirstLoad::kUseAndLoad, "a");
    const SyncCounterID skipped = f.request(Vantu::ASYNC_REQUEST_USE, "b");
    const SyncCounterID cancelled = f.request(HeldFirstLoad::kUseAndLoad, "c");
    f.mgr.cancelAsyncRequest(skipped); // before the thread looks
    Vantu::Resource* loaded = f.cancelDuringFirstLoad(cancelled, slow);
    ASSERT_NE(loaded, nullptr);

    EXPECT_EQ(f.counters.created.load(), 1) << "neither cancelled request created anything";
    EXPECT_EQ(f.counters.loads.load(), 1);
    EXPECT_EQ(f.mgr.copiesDestroyed.load(), 3);
    EXPECT_EQ(SyncCounter::GetValue(skipped), 0);
    EXPECT_EQ(SyncCounter::GetValue(cancelled), 0);
    f.mgr.release(loaded);
    f.mgr.unuse(loaded);
    EXPECT_EQ(f.counters.live(), 0);
    EXPECT_EQ(f.asserts.count(), 0u);
}

TEST(LoadingThreadTest, MisusedTasksAreReportedAndTheirWaitersReleased)
{
    vtest::AssertCapture asserts;
    vtest::ResourceCounters counters;
    vtest::CountingMgr mgr(&counters);
    LoadingThread thread(-1, 0, 3, true);

    SyncCounterID counter = INVALID_SYNC_COUNTER_ID;
    SyncCounter::Create(counter, 1);
    thread.addTask(Vantu::ASYNC_REQUEST_USE, nullptr, counter, nullptr, nullptr);
    EXPECT_EQ(asserts.countExpression("false"), 1u);
    EXPECT_EQ(asserts.countMessage("dynamic_cast<ThreadSafeResourceMgr*>(resMgr)"), 1u);
    EXPECT_EQ(SyncCounter::GetValue(counter), 0) << "its requester does not wait for ever";

    // From another thread than the main one, waiting for idle is reported.
    asserts.clear();
    std::thread([&] { thread.waitUntilIdle(); }).join();
    EXPECT_EQ(asserts.countExpression("Thread::isMainThread()"), 1u);
}

} // namespace loading_thread_test
