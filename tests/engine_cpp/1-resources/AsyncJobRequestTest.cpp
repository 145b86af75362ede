// Async requests carried out as jobs of a real job manager: the work runs on a worker fiber,
// and its waiters, job fibers and plain threads alike, all get the result.

#include "engine_cpp/1-jobs/JobMgr.h"
#include "engine_cpp/1-jobs/JobMgr_Fibers.h"
#include "engine_cpp/1-resources/FakeResources.h"
#include "engine_cpp/1-resources/LoadingThread.h"
#include "engine_cpp/1-resources/ResHBase.h"
#include "engine_cpp/1-threads/Fiber.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

// Named, not anonymous: a unity batch may hold the other loading tests, whose helpers share
// these names.
namespace async_job_request_test {

using Vantu::INVALID_RESOURCE_ID;
using Vantu::INVALID_SYNC_COUNTER_ID;
using Vantu::JobDecl;
using Vantu::JobMgr;
using Vantu::ResHBase;
using Vantu::Resource;
using Vantu::ResourceMgr;
using Vantu::SyncCounterID;
using Vantu::ThreadSafeResourceMgr;
using vtest::CopyingMgr;
using vtest::ResourceCounters;

constexpr uint32_t kUseAndLoad = Vantu::ASYNC_REQUEST_USE_AND_LOAD;
constexpr uint32_t kAsJob = Vantu::ASYNC_MODE_JOB;

template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(20))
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

JobMgr::Settings twoWorkers()
{
    JobMgr::Settings s;
    s.m_numThreads = 2;
    s.m_numFibers_SmallStack = 16;
    s.m_numFibers_BigStack = 4;
    s.m_spinCount = 100;
    return s;
}

template <typename F>
JobDecl requestJobOf(F* callable)
{
    JobDecl job;
    job.m_entryPoint = [](void* data) { (*static_cast<F*>(data))(); };
    job.m_data = callable;
    return job;
}

// Where the creation ran, seen from inside it.
struct WorkSite
{
    std::atomic<bool> inJob{false};
    std::atomic<int32_t> stackType{-1};
    std::string fiberName;
};

class AsyncJobRequestTest : public testing::Test
{
protected:
    void TearDown() override
    {
        EXPECT_EQ(m_mgr.getResourceCount(), 0u);
        EXPECT_EQ(m_counters.live(), 0);
        EXPECT_EQ(m_counters.violations.load(), 0);
        EXPECT_EQ(m_mgr.clones.load(), m_mgr.copiesDestroyed.load()) << "every key copy is freed";
        EXPECT_EQ(m_asserts.count(), 0u);
    }

    uint32_t id(const char* key) { return m_mgr.computeResourceId(key); }

    vtest::AssertCapture m_asserts;
    ResourceCounters m_counters;
    CopyingMgr m_mgr{&m_counters};
};

TEST_F(AsyncJobRequestTest, TheWorkRunsOnAWorkerAndEveryWaiterGetsItsResult)
{
    JobMgr jobMgr(twoWorkers());
    ASSERT_TRUE(ThreadSafeResourceMgr::hasJobManager());
    m_mgr.setJobStackType(JobMgr::kStackBig);

    // The creation holds its worker until the waiters are all in place.
    WorkSite site;
    std::atomic<bool> gate{false};
    m_counters.onCreate = [&] {
        site.inJob = JobMgr::isInJob();
        if (Vantu::Fiber* fiber = Vantu::Fiber::getCurrent())
        {
            site.fiberName = fiber->getName();
            site.stackType = jobMgr.getImpl()->getStackType(fiber);
        }
        while (!gate.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };

    const SyncCounterID request = m_mgr.asyncRequest(kUseAndLoad, kAsJob, "a", nullptr);
    ASSERT_NE(request, INVALID_SYNC_COUNTER_ID);
    ASSERT_TRUE(waitFor([&] { return m_counters.created.load() == 0 && site.inJob.load(); }))
        << "the creation started on a worker";

    // A waiter on a job fiber: it parks, so the other worker stays free for more jobs.
    std::atomic<SyncCounterID> fiberRequest{INVALID_SYNC_COUNTER_ID};
    std::atomic<Resource*> fiberResult{nullptr};
    auto fiberWaiter = [&] {
        const SyncCounterID joined = m_mgr.asyncRequest(kUseAndLoad, kAsJob, "a", nullptr);
        fiberRequest = joined;
        fiberResult = m_mgr.getAsyncResult(joined);
    };
    JobDecl waiterJob = requestJobOf(&fiberWaiter);
    const SyncCounterID waiterDone = jobMgr.runJobs(&waiterJob, 1, 0);
    ASSERT_TRUE(waitFor([&] { return fiberRequest.load() != INVALID_SYNC_COUNTER_ID; }));

    // A waiter on a plain thread.
    std::atomic<bool> threadJoined{false};
    Resource* threadResult = nullptr;
    std::thread plain([&] {
        const SyncCounterID joined = m_mgr.asyncRequest(kUseAndLoad, kAsJob, "a", nullptr);
        EXPECT_EQ(joined, request) << "the pending request is shared";
        threadJoined = true;
        threadResult = m_mgr.getAsyncResult(joined);
    });
    ASSERT_TRUE(waitFor([&] { return threadJoined.load(); }));
    EXPECT_EQ(fiberRequest.load(), request);

    std::atomic<bool> probeRan{false};
    auto probe = [&] { probeRan = true; };
    JobDecl probeJob = requestJobOf(&probe);
    const SyncCounterID probeDone = jobMgr.runJobs(&probeJob, 1, 0);
    EXPECT_TRUE(waitFor([&] { return probeRan.load(); })) << "the waiting job left its worker free";
    JobMgr::waitForCounter(probeDone, 0);
    EXPECT_EQ(fiberResult.load(), nullptr) << "nobody has a result while the work is held";

    gate = true;
    Resource* res = m_mgr.getAsyncResult(request);
    plain.join();
    JobMgr::waitForCounter(waiterDone, 0);

    ASSERT_NE(res, nullptr);
    EXPECT_EQ(threadResult, res);
    EXPECT_EQ(fiberResult.load(), res);
    EXPECT_EQ(m_counters.created.load(), 1);
    EXPECT_EQ(m_counters.loads.load(), 1);
    EXPECT_EQ(m_mgr.getUseCount(id("a")), 3u) << "each waiter holds its own use";
    EXPECT_EQ(m_mgr.getLoadCount(id("a")), 3u) << "and its own load";
    EXPECT_EQ(site.stackType.load(), JobMgr::kStackBig) << "the job ran on the manager's stack type";
    EXPECT_EQ(site.fiberName, "Counting") << "the fiber carries the resource type's name";
    for (int i = 0; i < 3; ++i)
    {
        m_mgr.release(res);
        m_mgr.unuse(res);
    }
    m_counters.onCreate = nullptr;
}

TEST_F(AsyncJobRequestTest, HandlesWithTheDefaultFlagsGoToTheJobManager)
{
    ASSERT_EQ(m_mgr.getAsyncFlags(), uint32_t(ResourceMgr::ASYNC_USE_AS_JOB | ResourceMgr::ASYNC_LOAD_AS_JOB));
    EXPECT_EQ(ResHBase::chooseRoute(&m_mgr, kUseAndLoad), ResHBase::Route::Now) << "no job manager yet";
    JobMgr jobMgr(twoWorkers());
    EXPECT_EQ(ResHBase::chooseRoute(&m_mgr, kUseAndLoad), ResHBase::Route::Job);
    {
        // A loading thread takes the work only where the flags send it there.
        Vantu::LoadingThread thread(-1, 0, 3, true);
        EXPECT_EQ(ResHBase::chooseRoute(&m_mgr, kUseAndLoad), ResHBase::Route::Job);
    }

    m_counters.sleepUs = 2000; // the work is still running when the handle comes back
    const ResHBase::Handle handle = ResHBase::buildUseAndLoadHandle(&m_mgr, "a");
    EXPECT_NE(handle.request, INVALID_SYNC_COUNTER_ID);
    EXPECT_EQ(handle.id, INVALID_RESOURCE_ID);
    EXPECT_EQ(handle.flags, 3u);
    Resource* res = m_mgr.resolveHandle(handle);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(m_mgr.getUseCount(id("a")), 1u);
    EXPECT_EQ(m_mgr.getLoadCount(id("a")), 1u);
    EXPECT_TRUE(static_cast<vtest::CountingRes*>(res)->isLoaded());

    // Used and loaded already: no request.
    const ResHBase::Handle again = ResHBase::buildUseAndLoadHandle(&m_mgr, "a");
    EXPECT_EQ(again.request, INVALID_SYNC_COUNTER_ID);
    EXPECT_EQ(again.id, id("a"));
    ResHBase::dropHandle(&m_mgr, again);

    // A load request as a job; load() waits for it.
    m_mgr.release(res);
    ResHBase::load(res);
    EXPECT_EQ(m_mgr.getLoadCount(id("a")), 1u);
    EXPECT_TRUE(static_cast<vtest::CountingRes*>(res)->isLoaded());

    // Cancelled while its job runs: undone when the job ends.
    const ResHBase::Handle dropped = ResHBase::buildUseHandle(&m_mgr, "b");
    EXPECT_NE(dropped.request, INVALID_SYNC_COUNTER_ID);
    ResHBase::dropHandle(&m_mgr, dropped);
    jobMgr.flush();
    EXPECT_EQ(m_mgr.getUseCount(id("b")), 0u);
    ResHBase::releaseAndUnuse(res);
}

} // namespace async_job_request_test
