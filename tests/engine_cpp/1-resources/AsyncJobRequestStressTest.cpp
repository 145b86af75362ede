// Many requests through the job manager at once: jobs on worker fibers and plain threads ask for
// the same few resources, take results and cancel at random. Also built under ThreadSanitizer.

#include "engine_cpp/1-jobs/JobMgr.h"
#include "engine_cpp/1-resources/FakeResources.h"
#include "engine_cpp/1-resources/ResHBase.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

using Vantu::INVALID_SYNC_COUNTER_ID;
using Vantu::JobDecl;
using Vantu::JobMgr;
using Vantu::ResHBase;
using Vantu::Resource;
using Vantu::SyncCounterID;

constexpr int kClientJobs = 24;
constexpr int kPlainThreads = 3;
constexpr int kJobRequestOperations = 300;
const char* const kJobRequestKeys[] = {"j/0", "j/1", "j/2", "j/3"};

struct JobRequestShared
{
    vtest::CopyingMgr* mgr;
    std::atomic<int> resolved{0};
    std::atomic<int> requests{0};
    std::atomic<int> unloadedResults{0};
};

// One client's work: handles of random kinds, resolved or dropped, then given back.
void runClient(JobRequestShared& shared, uint32_t seed)
{
    std::mt19937 rng(seed);
    for (int op = 0; op < kJobRequestOperations; ++op)
    {
        const char* key = kJobRequestKeys[rng() % 4];
        const bool load = rng() % 2 == 0;
        const ResHBase::Handle handle = load ? ResHBase::buildUseAndLoadHandle(shared.mgr, key)
                                             : ResHBase::buildUseHandle(shared.mgr, key);
        if (handle.request != INVALID_SYNC_COUNTER_ID)
            shared.requests.fetch_add(1);
        if (rng() % 4 == 0)
        {
            ResHBase::dropHandle(shared.mgr, handle);
            continue;
        }
        Resource* res = shared.mgr->resolveHandle(handle);
        if (!res)
            continue;
        vtest::CountingRes* counting = static_cast<vtest::CountingRes*>(res);
        counting->check();
        if (load && !counting->isLoaded())
            shared.unloadedResults.fetch_add(1);
        shared.resolved.fetch_add(1);
        if (load)
            shared.mgr->release(res);
        shared.mgr->unuse(res);
    }
}

struct ClientJob
{
    JobRequestShared* shared;
    uint32_t seed;
};

TEST(AsyncJobRequestStressTest, RequestsThroughJobsFromFibersAndThreadsLeaveNothingBehind)
{
    vtest::AssertCapture asserts;
    vtest::ResourceCounters counters;
    counters.sleepUs = 20; // long enough for others to join the work
    {
        vtest::CopyingMgr mgr(&counters); // the default flags: uses and loads as jobs
        mgr.setLeakCheck(true);
        JobMgr::Settings settings;
        settings.m_numThreads = 4;
        settings.m_numFibers_SmallStack = 4 + kClientJobs + 32;
        settings.m_smallStackSize = 256 * 1024;
        settings.m_spinCount = 200;
        JobMgr jobMgr(settings);

        JobRequestShared shared;
        shared.mgr = &mgr;
        std::vector<ClientJob> clients(kClientJobs);
        std::vector<JobDecl> jobs(kClientJobs);
        for (int i = 0; i < kClientJobs; ++i)
        {
            clients[i] = {&shared, static_cast<uint32_t>(101 + i)};
            jobs[i].m_entryPoint = [](void* data) {
                ClientJob* client = static_cast<ClientJob*>(data);
                runClient(*client->shared, client->seed);
            };
            jobs[i].m_data = &clients[i];
        }
        // Above the requests' own priority, so that clients and their work interleave.
        const SyncCounterID clientsDone = jobMgr.runJobs(jobs.data(), kClientJobs, 1);
        std::vector<std::thread> threads;
        for (int t = 0; t < kPlainThreads; ++t)
            threads.emplace_back([&shared, t] { runClient(shared, 7 + t); });
        for (std::thread& t : threads)
            t.join();
        JobMgr::waitForCounter(clientsDone, 0);
        jobMgr.flush(); // the work of the last cancelled requests

        const int total = (kClientJobs + kPlainThreads) * kJobRequestOperations;
        EXPECT_GT(shared.resolved.load(), total / 2);
        EXPECT_GT(shared.requests.load(), 0) << "some work went to the jobs";
        EXPECT_EQ(shared.unloadedResults.load(), 0) << "a loaded handle with its data not there";
        EXPECT_EQ(mgr.getResourceCount(), 0u);
        EXPECT_EQ(mgr.clones.load(), mgr.copiesDestroyed.load());
    }
    EXPECT_EQ(counters.live(), 0);
    EXPECT_EQ(counters.violations.load(), 0);
    EXPECT_EQ(counters.loads.load(), counters.unloads.load());
    EXPECT_EQ(asserts.count(), 0u);
}

} // namespace
