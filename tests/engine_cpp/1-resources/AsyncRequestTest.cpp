// Async requests of the thread-safe manager and the asynchronous branches of the handles. A
// paused loading thread holds the work back, so that callers find it pending.

#include "engine_cpp/1-resources/FakeResources.h"
#include "engine_cpp/1-resources/LoadingThread.h"
#include "engine_cpp/1-resources/ResHBase.h"
#include "engine_cpp/1-resources/ThreadSafeResourceMgr.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

// Named, not anonymous: a unity batch may hold the other loading tests, whose helpers share
// these names.
namespace async_request_test {

using Vantu::AsyncRequestList;
using Vantu::INVALID_RESOURCE_ID;
using Vantu::INVALID_SYNC_COUNTER_ID;
using Vantu::LoadingThread;
using Vantu::ResHBase;
using Vantu::Resource;
using Vantu::ResourceMgr;
using Vantu::SyncCounterID;
using Vantu::ThreadSafeResourceMgr;
using vtest::CopyingMgr;
using vtest::CountingMgr;
using vtest::CountingRes;
using vtest::ResourceCounters;

// Drives the manager's request calls directly, then through the handles built on them, and last
// checks which route a handle picks. The usual course is to pause the loading thread, ask for
// work, check the pending state, unpause, and then take the result or cancel. A result that is
// taken leaves its caller with a use, a load or both to give back, and the fixture checks at the
// end that nothing remains. Assertions are captured, so that misuse can be tested by counting what
// was reported.
constexpr uint32_t kUse = Vantu::ASYNC_REQUEST_USE;
constexpr uint32_t kLoad = Vantu::ASYNC_REQUEST_LOAD;
constexpr uint32_t kUseAndLoad = Vantu::ASYNC_REQUEST_USE_AND_LOAD;
constexpr uint32_t kOnLoadingThread = Vantu::ASYNC_MODE_LOADING_THREAD;
constexpr uint32_t kAsJob = Vantu::ASYNC_MODE_JOB;
// These manager flags steer the handles. Direct calls to asyncRequest name their mode themselves,
// as with kOnLoadingThread.
constexpr uint32_t kLoadingThreadFlags = ResourceMgr::ASYNC_USE_ON_LOADING_THREAD |
                                         ResourceMgr::ASYNC_LOAD_ON_LOADING_THREAD;

// Polls once a millisecond until the condition holds or the time is up. The condition is tested
// before the clock, so it is tried at least once, and once more after the last sleep.
template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Members are destroyed in reverse order: the loading thread first, then the manager it works on,
// then the counters the manager points to. Captured assertions are not checked in TearDown,
// because some tests provoke them on purpose; each test checks its own.
class AsyncRequestTest : public testing::Test
{
protected:
    void SetUp() override { m_mgr.setAsyncFlags(kLoadingThreadFlags); }
    void TearDown() override
    {
        // The thread goes first, so that none of its tasks can still change the counts read below.
        // Tests that bring their own loading thread have reset it already, and a second reset does
        // nothing.
        m_thread.reset();
        // Every test gives back what its requests counted.
        EXPECT_EQ(m_mgr.getResourceCount(), 0u);
        EXPECT_EQ(m_counters.live(), 0);
        EXPECT_EQ(m_counters.violations.load(), 0);
        EXPECT_EQ(m_mgr.clones.load(), m_mgr.copiesDestroyed.load()) << "every key copy is freed";
    }

    // The counts are looked up by id, so a test can ask about a key whose resource is gone or not
    // yet created; the tests expect 0 uses for a resource that has been destroyed.
    uint32_t id(const char* key) { return m_mgr.computeResourceId(key); }
    uint32_t uses(const char* key) { return m_mgr.getUseCount(id(key)); }
    uint32_t loads(const char* key) { return m_mgr.getLoadCount(id(key)); }

    vtest::AssertCapture m_asserts;
    ResourceCounters m_counters;
    CopyingMgr m_mgr{&m_counters};
    std::unique_ptr<LoadingThread> m_thread = std::make_unique<LoadingThread>(-1, 0, 3, true);
};

TEST_F(AsyncRequestTest, WorkAlreadyDoneIsCountedAtOnceWithoutARequest)
{
    CountingRes* res = m_mgr.use("a");
    m_mgr.load(res);
    m_thread->setPaused(true); // nothing may go to the thread

    EXPECT_EQ(m_mgr.asyncRequest(kUseAndLoad, kOnLoadingThread, "a", nullptr), INVALID_SYNC_COUNTER_ID);
    EXPECT_EQ(m_mgr.asyncRequest(kUse, kOnLoadingThread, "a", nullptr), INVALID_SYNC_COUNTER_ID);
    EXPECT_EQ(m_mgr.asyncRequest(kLoad, kOnLoadingThread, nullptr, res), INVALID_SYNC_COUNTER_ID);
    // One use from use(), one from the use-and-load request and one from the use request make 3.
    // The loads add up the same way: load(), use-and-load, load.
    EXPECT_EQ(uses("a"), 3u);
    EXPECT_EQ(loads("a"), 3u);
    // A key is copied for a task that outlives the call; with no task there is nothing to copy.
    EXPECT_EQ(m_mgr.clones.load(), 0);

    for (int i = 0; i < 3; ++i)
        m_mgr.release(res);
    for (int i = 0; i < 3; ++i)
        m_mgr.unuse(res);
    EXPECT_EQ(m_asserts.count(), 0u);
}

// Records given back by their last users are reused: a later request, of another key or of the
// same one, starts pending with no user but its own, and is shared and finished as a new one.
TEST_F(AsyncRequestTest, ARequestAfterOthersWereGivenBackStartsAsANewOne)
{
    // Leaves two finished requests behind, each taken by its one user, before the second loop asks
    // again.
    for (const char* key : {"a", "b"})
    {
        Resource* res = m_mgr.getAsyncResult(m_mgr.asyncRequest(kUse, kOnLoadingThread, key, nullptr));
        ASSERT_NE(res, nullptr);
        m_mgr.unuse(res);
    }
    // "c" is a key not seen before and "a" one that already had a request, so both kinds of reuse
    // are covered.
    for (const char* key : {"c", "a"})
    {
        // Without the pause the work could end between the two calls, and the second would be
        // counted at once instead of joining the first.
        m_thread->setPaused(true);
        const SyncCounterID first = m_mgr.asyncRequest(kUseAndLoad, kOnLoadingThread, key, nullptr);
        const SyncCounterID second = m_mgr.asyncRequest(kUseAndLoad, kOnLoadingThread, key, nullptr);
        ASSERT_NE(first, INVALID_SYNC_COUNTER_ID) << key;
        EXPECT_EQ(first, second) << key;
        EXPECT_FALSE(m_mgr.isAsyncRequestCancelled(first)) << key;
        m_thread->setPaused(false);
        Resource* a = m_mgr.getAsyncResult(first);
        Resource* b = m_mgr.getAsyncResult(second);
        ASSERT_NE(a, nullptr) << key;
        EXPECT_EQ(a, b) << key;
        // Exactly two: a user left over from an earlier request would make it more.
        EXPECT_EQ(uses(key), 2u) << key;
        EXPECT_EQ(loads(key), 2u) << key;
        // The call also answers true for a request whose users have all taken their results, not
        // just for a cancelled one.
        EXPECT_TRUE(m_mgr.isAsyncRequestCancelled(first)) << key;
        for (Resource* r : {a, b})
        {
            m_mgr.release(r);
            m_mgr.unuse(r);
        }
    }
    EXPECT_EQ(m_asserts.count(), 0u);
}

TEST_F(AsyncRequestTest, CallersOfOneWorkShareOneRequestAndEachHoldsItsOwnCounts)
{
    // Holds the work in the queue, so that the second call surely finds the first request pending.
    m_thread->setPaused(true);
    const SyncCounterID first = m_mgr.asyncRequest(kUseAndLoad, kOnLoadingThread, "a", nullptr);
    const SyncCounterID second = m_mgr.asyncRequest(kUseAndLoad, kOnLoadingThread, "a", nullptr);
    ASSERT_NE(first, INVALID_SYNC_COUNTER_ID);
    EXPECT_EQ(first, second);
    EXPECT_EQ(m_mgr.clones.load(), 1) << "one key copy for the one task";
    EXPECT_EQ(m_counters.created.load(), 0) << "held back by the pause";
    EXPECT_FALSE(m_mgr.isAsyncRequestCancelled(first));

    m_thread->setPaused(false);
    Resource* a = m_mgr.getAsyncResult(first);
    Resource* b = m_mgr.getAsyncResult(second);
    ASSERT_NE(a, nullptr);
    // One task serves both callers: the object is created and loaded once, while the use and load
    // counts rise once per caller.
    EXPECT_EQ(a, b);
    EXPECT_EQ(m_counters.created.load(), 1);
    EXPECT_EQ(m_counters.loads.load(), 1);
    EXPECT_EQ(uses("a"), 2u);
    EXPECT_EQ(loads("a"), 2u);
    EXPECT_TRUE(m_mgr.isAsyncRequestCancelled(first)) << "given back by both users";

    for (Resource* r : {a, b})
    {
        m_mgr.release(r);
        m_mgr.unuse(r);
    }
    // The first release only lowers the load count from 2 to 1; the data is unloaded by the
    // second.
    EXPECT_EQ(m_counters.unloads.load(), 1);
    EXPECT_EQ(m_asserts.count(), 0u);
}

TEST_F(AsyncRequestTest, EveryThreadWaitingOnASharedRequestGetsItsResult)
{
    constexpr int kWaiters = 3;
    m_thread->setPaused(true);
    std::atomic<int> registered{0};
    // Each thread writes its own element, and the vectors are sized beforehand and read after the
    // join, so they need no lock.
    std::vector<Resource*> results(kWaiters, nullptr);
    std::vector<SyncCounterID> requests(kWaiters, INVALID_SYNC_COUNTER_ID);
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
    {
        waiters.emplace_back([&, i] {
            requests[i] = m_mgr.asyncRequest(kUse, kOnLoadingThread, "a", nullptr);
            // Counted after the request is made and before the wait, so that reaching kWaiters
            // means every thread has joined while the work is still held back.
            registered.fetch_add(1);
            results[i] = m_mgr.getAsyncResult(requests[i]);
        });
    }
    ASSERT_TRUE(waitFor([&] { return registered.load() == kWaiters; }));
    // The sleep only makes it likely that all threads are blocked. A late one still finds its
    // result, so the checks below do not depend on the timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // all of them blocked in the wait
    m_thread->setPaused(false);
    for (std::thread& t : waiters)
        t.join();

    for (int i = 0; i < kWaiters; ++i)
    {
        EXPECT_EQ(requests[i], requests[0]);
        ASSERT_NE(results[i], nullptr);
        EXPECT_EQ(results[i], results[0]);
    }
    EXPECT_EQ(m_counters.created.load(), 1);
    EXPECT_EQ(uses("a"), static_cast<uint32_t>(kWaiters));
    for (Resource* r : results)
        m_mgr.unuse(r);
    EXPECT_EQ(m_asserts.count(), 0u);
}

TEST_F(AsyncRequestTest, CancelledBeforeItsWorkRunsTheWorkIsSkipped)
{
    m_thread->setPaused(true);
    const SyncCounterID request = m_mgr.asyncRequest(kUseAndLoad, kOnLoadingThread, "a", nullptr);
    // This was the request's one user, so nobody is left to want the work when the thread reaches
    // it.
    m_mgr.cancelAsyncRequest(request);
    EXPECT_TRUE(m_mgr.isAsyncRequestCancelled(request));
    m_thread->setPaused(false);
    // The skipped task must have been taken from the queue before the counts are read; otherwise
    // zero creations would prove nothing.
    m_thread->waitUntilIdle();

    EXPECT_EQ(m_counters.created.load(), 0);
    EXPECT_EQ(m_mgr.copiesDestroyed.load(), 1) << "the skipped task still frees its key copy";
    EXPECT_EQ(m_asserts.count(), 0u);
}

TEST_F(AsyncRequestTest, CancelledDuringItsWorkTheWorkIsUndoneWhenItEnds)
{
    std::atomic<bool> entered{false};
    std::atomic<bool> goOn{false};
    // Runs on the loading thread inside the load, when the object already exists. That is the
    // point where a cancel can no longer skip the work.
    m_counters.onLoad = [&] {
        entered = true;
        // The wait has a time limit, so a failing test cannot hold the loading thread for good.
        waitFor([&] { return goOn.load(); });
    };
    const SyncCounterID request = m_mgr.asyncRequest(kUseAndLoad, kOnLoadingThread, "a", nullptr);
    ASSERT_TRUE(waitFor([&] { return entered.load(); }));
    // Called while the loading thread is still held in onLoad, so the undo has to come from the
    // worker once the load ends.
    m_mgr.cancelAsyncRequest(request);
    goOn = true;
    m_thread->waitUntilIdle();

    EXPECT_EQ(m_counters.created.load(), 1);
    EXPECT_EQ(m_counters.loads.load(), 1);
    EXPECT_EQ(m_counters.unloads.load(), 1) << "its load given back";
    EXPECT_EQ(m_counters.destroyed.load(), 1) << "its use given back";
    EXPECT_EQ(m_asserts.count(), 0u);
}

TEST_F(AsyncRequestTest, CancellingAFinishedRequestGivesBackWhatItCounted)
{
    const SyncCounterID request = m_mgr.asyncRequest(kUseAndLoad, kOnLoadingThread, "a", nullptr);
    // The work is finished but its result not taken: the request itself now holds one use and one
    // load.
    m_thread->waitUntilIdle();
    EXPECT_EQ(uses("a"), 1u) << "held for the request's one user";
    m_mgr.cancelAsyncRequest(request);
    EXPECT_EQ(m_counters.unloads.load(), 1);
    EXPECT_EQ(m_counters.destroyed.load(), 1);

    // A second cancel is reported and gives nothing back; doing so would lower counts that are
    // already zero.
    m_mgr.cancelAsyncRequest(request);
    EXPECT_EQ(m_asserts.countMessage("Trying to cancel an async request that is already cancelled"), 1u);
}

TEST_F(AsyncRequestTest, AResultIsTakenOnce)
{
    const SyncCounterID request = m_mgr.asyncRequest(kUse, kOnLoadingThread, "a", nullptr);
    Resource* res = m_mgr.getAsyncResult(request);
    ASSERT_NE(res, nullptr);
    // The first call took the request's only share, so the second gets null and an assertion. A
    // second pointer would come without a use of its own.
    EXPECT_EQ(m_mgr.getAsyncResult(request), nullptr);
    EXPECT_EQ(m_asserts.countMessage("Trying to get the result of an async request that was cancelled or of which the "
                                     "result was already gotten."),
              1u);
    // The invalid id is reported with a message of its own, different from that of a request
    // already taken.
    EXPECT_EQ(m_mgr.getAsyncResult(INVALID_SYNC_COUNTER_ID), nullptr);
    EXPECT_EQ(m_asserts.countMessage("Invalid async request"), 1u);
    m_mgr.unuse(res);
}

TEST_F(AsyncRequestTest, MisuseIsReportedAndStartsNothing)
{
    CountingRes* res = m_mgr.use("a");
    // One wrong call and the text of the condition that must be reported for it.
    struct Case
    {
        uint32_t kind;
        const char* key;
        Resource* res;
        const char* expression;
    };
    // A request that uses needs a key and no resource; a plain load needs a resource and no key.
    // Each rule is broken once by leaving out what it needs and once by giving too much.
    const Case cases[] = {
        {kUse, nullptr, nullptr, "_constructionData != nullptr && _res == nullptr"},
        {kUseAndLoad, "a", res, "_constructionData != nullptr && _res == nullptr"},
        {kLoad, nullptr, nullptr, "_constructionData == nullptr && _res != nullptr"},
        {kLoad, "a", res, "_constructionData == nullptr && _res != nullptr"},
    };
    for (const Case& c : cases)
    {
        // Cleared for each case, because two cases share the same expression and the count must be
        // 1 for each.
        m_asserts.clear();
        EXPECT_EQ(m_mgr.asyncRequest(c.kind, kOnLoadingThread, c.key, c.res), INVALID_SYNC_COUNTER_ID);
        EXPECT_EQ(m_asserts.countExpression(c.expression), 1u) << c.expression;
    }
    // Just the use taken at the top of the test: the refused calls counted nothing.
    EXPECT_EQ(uses("a"), 1u);
    EXPECT_EQ(m_mgr.clones.load(), 0);

    // An unknown mode is reported; the work is still done, so nobody waits for ever.
    m_asserts.clear();
    const SyncCounterID request = m_mgr.asyncRequest(kLoad, 7, nullptr, res);
    EXPECT_EQ(m_asserts.countExpression("0"), 1u);
    // The result is handed out in the usual way, with one load to release. A plain load adds no
    // use, so the single unuse below matches the first line of the test.
    EXPECT_EQ(m_mgr.getAsyncResult(request), res);
    m_mgr.release(res);
    m_mgr.unuse(res);
}

TEST_F(AsyncRequestTest, KeysThatCannotBeCopiedNeverReachTheWorkAsNull)
{
    m_thread.reset(); // its own manager below
    ResourceCounters counters;
    {
        // Unlike the fixture's CopyingMgr, this manager refuses to copy a key, so the key cannot
        // be handed to another thread.
        CountingMgr mgr(&counters);
        mgr.setAsyncFlags(kLoadingThreadFlags);
        LoadingThread thread(-1, 0, 3, true);

        // The copy is refused (reported by the type); the work is done on the caller.
        const SyncCounterID useRequest = mgr.asyncRequest(kUse, kOnLoadingThread, "a", nullptr);
        EXPECT_EQ(m_asserts.countExpression("false"), 1u);
        // Both answers are accepted: with a request the result is taken from it, without one the
        // use is already counted and the resource is found by its id.
        Resource* res = useRequest == INVALID_SYNC_COUNTER_ID ? mgr.getResource(mgr.computeResourceId("a"))
                                                              : mgr.getAsyncResult(useRequest);
        ASSERT_NE(res, nullptr);
        EXPECT_EQ(res->getResourceName(), "a");

        // A load copies no key: nothing is reported.
        m_asserts.clear();
        const SyncCounterID loadRequest = mgr.asyncRequest(kLoad, kOnLoadingThread, nullptr, res);
        // The load still goes through a request, as the resource pointer is all that its task
        // needs.
        ASSERT_NE(loadRequest, INVALID_SYNC_COUNTER_ID);
        EXPECT_EQ(mgr.getAsyncResult(loadRequest), res);
        EXPECT_EQ(m_asserts.count(), 0u);
        EXPECT_EQ(counters.loads.load(), 1);
        mgr.release(res);
        mgr.unuse(res);
    }
    EXPECT_EQ(counters.live(), 0);
}

// A manager whose destruction asks it for more work, as a resource holding another would.
class ReenteringMgr : public CopyingMgr
{
public:
    using CopyingMgr::CopyingMgr;
    // Asks the manager for new work from inside a destroy, on whichever thread gave back the last
    // use.
    void destroyResource(Resource* res) override
    {
        // Copied before the delete, because the name is needed afterwards, when the resource is
        // gone.
        const std::string name = res->getResourceName();
        delete res;
        // Limited to "a", so that destroying a "b" would not ask for yet another.
        if (name == "a")
        {
            const SyncCounterID request = asyncRequest(kUse, kOnLoadingThread, "b", nullptr);
            if (request != INVALID_SYNC_COUNTER_ID)
                cancelAsyncRequest(request);
        }
    }
};

// The undo of a cancelled request runs the destroy, and the destroy calls asyncRequest. If the
// undo still held the lock of the request list, that call would wait for its own thread and the
// test would hang.
TEST_F(AsyncRequestTest, UndoingAfterTheWorkHoldsNoListLockWhenTheDestroyComesBack)
{
    m_thread.reset();
    ResourceCounters counters;
    {
        ReenteringMgr mgr(&counters);
        LoadingThread thread(-1, 0, 3, true);
        std::atomic<bool> entered{false};
        std::atomic<bool> goOn{false};
        counters.onCreate = [&] {
            // Holds just the first creation, that of "a"; a creation of "b" would pass straight
            // through.
            if (!entered.exchange(true))
                waitFor([&] { return goOn.load(); });
        };
        const SyncCounterID request = mgr.asyncRequest(kUse, kOnLoadingThread, "a", nullptr);
        ASSERT_TRUE(waitFor([&] { return entered.load(); }));
        mgr.cancelAsyncRequest(request);
        goOn = true;
        // The undo destroys "a", whose destruction asks for "b" on the same manager.
        thread.waitUntilIdle();
        thread.stop();
        // The request for "b" is made on the loading thread itself, which is still busy with the
        // undo of "a", so the cancel comes before the thread can reach it.
        EXPECT_EQ(counters.created.load(), 1) << "the request for b was cancelled before it ran";
        EXPECT_EQ(mgr.getResourceCount(), 0u);
    }
    EXPECT_EQ(counters.live(), 0);
    EXPECT_EQ(m_asserts.count(), 0u);
}

TEST_F(AsyncRequestTest, JobModeWithoutAJobManagerIsDoneOnTheCaller)
{
    ASSERT_FALSE(ThreadSafeResourceMgr::hasJobManager());
    const SyncCounterID request = m_mgr.asyncRequest(kUseAndLoad, kAsJob, "a", nullptr);
    // The work is done, yet the caller gets a real request and must take its result. This differs
    // from work found already done, which gives no request.
    ASSERT_NE(request, INVALID_SYNC_COUNTER_ID);
    EXPECT_EQ(m_counters.loads.load(), 1) << "done before the call returned";
    Resource* res = m_mgr.getAsyncResult(request);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(uses("a"), 1u);
    EXPECT_EQ(loads("a"), 1u);
    m_mgr.release(res);
    m_mgr.unuse(res);
    EXPECT_EQ(m_asserts.count(), 0u);
}

TEST_F(AsyncRequestTest, HandlesRememberTheirRequestUntilResolved)
{
    // With the thread paused neither handle can be finished early, so both must carry a request.
    m_thread->setPaused(true);
    const ResHBase::Handle handle = ResHBase::buildUseAndLoadHandle(&m_mgr, "a");
    EXPECT_NE(handle.request, INVALID_SYNC_COUNTER_ID);
    // A pending handle has no resource id yet; the request stands in for it until it is resolved.
    EXPECT_EQ(handle.id, INVALID_RESOURCE_ID);
    // Bit 1 stands for the use and bit 2 for the load: 3 for both, and 1 for the use handle below.
    EXPECT_EQ(handle.flags, 3u);
    const ResHBase::Handle useHandle = ResHBase::buildUseHandle(&m_mgr, "b");
    EXPECT_NE(useHandle.request, INVALID_SYNC_COUNTER_ID);
    EXPECT_EQ(useHandle.flags, 1u);
    m_thread->setPaused(false);

    // Waits for the request and passes its one use and one load on to this caller.
    Resource* res = m_mgr.resolveHandle(handle);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(uses("a"), 1u);
    EXPECT_EQ(loads("a"), 1u);
    ResHBase::dropHandle(&m_mgr, useHandle); // cancelled: "b" goes once its work ends
    m_thread->waitUntilIdle();
    EXPECT_EQ(uses("b"), 0u);

    // Already used and loaded: no request.
    const ResHBase::Handle again = ResHBase::buildUseAndLoadHandle(&m_mgr, "a");
    EXPECT_EQ(again.request, INVALID_SYNC_COUNTER_ID);
    EXPECT_EQ(again.id, id("a"));
    EXPECT_EQ(again.flags, 3u);
    ResHBase::dropHandle(&m_mgr, again);

    // A load of the resource: a request; load() waits for it.
    m_mgr.release(res);
    m_thread->setPaused(true);
    const SyncCounterID loadRequest = ResHBase::asyncLoad(res);
    EXPECT_NE(loadRequest, INVALID_SYNC_COUNTER_ID);
    m_thread->setPaused(false);
    EXPECT_EQ(m_mgr.getAsyncResult(loadRequest), res);
    // Gives back the load taken through the request, so that load() below starts again from 0 and
    // must bring the data in itself.
    m_mgr.release(res);
    ResHBase::load(res);
    EXPECT_EQ(loads("a"), 1u);
    ResHBase::releaseAndUnuse(res);
    EXPECT_EQ(m_asserts.count(), 0u);
}

// One row of the route table: the manager's flags, the kind of request, whether a loading thread
// exists, and the route that must follow.
struct RouteCase
{
    uint32_t flags;
    uint32_t kind;
    bool loadingThread;
    ResHBase::Route expected;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of RouteCase. It
// makes a failing row readable, where the default would print raw bytes.
void PrintTo(const RouteCase& c, std::ostream* out)
{
    *out << "flags " << c.flags << ", kind " << c.kind
         << (c.loadingThread ? ", loading thread" : ", no loading thread");
}

class HandleRouteTest : public testing::TestWithParam<RouteCase>
{
};

// Each row builds its own manager, so its flags cannot leak into the next one.
TEST_P(HandleRouteTest, FlagsAndTheLoadingThreadChooseWhereTheWorkGoes)
{
    const RouteCase c = GetParam();
    ResourceCounters counters;
    CopyingMgr mgr(&counters);
    mgr.setAsyncFlags(c.flags);
    std::unique_ptr<LoadingThread> thread;
    // The thread is not passed to chooseRoute, which gets just the manager and the kind; that it
    // exists is enough to change the answer.
    if (c.loadingThread)
        thread = std::make_unique<LoadingThread>(-1, 0, 3, true);
    EXPECT_EQ(ResHBase::chooseRoute(&mgr, c.kind), c.expected);

    if (thread)
    {
        // From the loading thread itself: always at once.
        struct Probe
        {
            CopyingMgr* mgr;
            uint32_t kind;
            // Starts as a route the test does not expect, so a callback that never ran would fail
            // the check.
            ResHBase::Route route = ResHBase::Route::Job;
        } probe{&mgr, c.kind};
        // The callback captures nothing and gets its data through the pointer. The probe lives on
        // this stack, so the wait below must come before the end of the scope.
        thread->addCallbackTask(
            [](void* p) {
                Probe* probe = static_cast<Probe*>(p);
                probe->route = ResHBase::chooseRoute(probe->mgr, probe->kind);
            },
            &probe);
        thread->waitUntilIdle();
        // Now is expected whatever the row says: work queued by the loading thread for itself
        // could not run while that thread waited for it.
        EXPECT_EQ(probe.route, ResHBase::Route::Now);
    }
}

using Route = ResHBase::Route;
// Flag 1 sends uses to the loading thread and flag 2 sends loads. Flag 2 with kUse therefore stays
// Now, while for kUseAndLoad either flag is enough: 1 and 2 both give LoadingThread. Flag 3
// without a loading thread falls back to Now.
INSTANTIATE_TEST_SUITE_P(
    Table, HandleRouteTest,
    testing::Values(RouteCase{0, kUse, true, Route::Now}, RouteCase{1, kUse, true, Route::LoadingThread},
                    RouteCase{2, kUse, true, Route::Now}, RouteCase{2, kLoad, true, Route::LoadingThread},
                    RouteCase{1, kLoad, true, Route::Now}, RouteCase{2, kUseAndLoad, true, Route::LoadingThread},
                    RouteCase{1, kUseAndLoad, true, Route::LoadingThread}, RouteCase{3, kUseAndLoad, false, Route::Now},
                    // No job manager exists: the job flags change nothing.
                    RouteCase{12, kUseAndLoad, true, Route::Now}, RouteCase{12, kUseAndLoad, false, Route::Now}));

TEST_F(AsyncRequestTest, MemoryStatsDescribeBothTables)
{
    // Puts one entry into the resource table before its size is read.
    CountingRes* res = m_mgr.use("a");
    ThreadSafeResourceMgr::MemoryStats stats;
    m_mgr.getMemoryStats(stats);
    EXPECT_GT(stats.resMapBuckets, 0u);
    // An entry holds more than its 32-bit key, so a size of 4 bytes or less would mean the value
    // was left out of the figure.
    EXPECT_GT(stats.resMapEntrySize, sizeof(uint32_t));
    EXPECT_GT(stats.requestMapEntrySize, sizeof(uint32_t));
    m_mgr.unuse(res);
}

} // namespace async_request_test
