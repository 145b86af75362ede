// The job manager under load, and started and stopped over and over. Also built under
// ThreadSanitizer (tools/test), which follows the fiber switches.

#include "engine_cpp/1-jobs/JobMgr.h"

#include "engine_cpp/1-jobs/JobMgr_Fibers.h"
#include "engine_win32/1-threads/WinThread.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace {

using Vantu::JobDecl;
using Vantu::JobMgr;
using Vantu::JobMgr_Fibers;
using Vantu::SyncCounter;
using Vantu::SyncCounterID;

// Every job that waits holds a fiber: enough for all inner nodes of the trees at once.
JobMgr::Settings stressSettings(int32_t workers, int32_t smallFibers, int32_t bigFibers)
{
    JobMgr::Settings s;
    s.m_numThreads = workers;
    s.m_numFibers_SmallStack = smallFibers;
    s.m_numFibers_BigStack = bigFibers;
    s.m_smallStackSize = 64 * 1024;
    s.m_bigStackSize = 128 * 1024;
    s.m_spinCount = 200;
    s.m_timeSlice = 0.05f;
    return s;
}

struct JobTreeShared
{
    JobMgr* mgr;
    std::atomic<int64_t> sum{0};
    std::atomic<int> misplaced{0};
};

struct JobTreeNode
{
    JobTreeShared* shared;
    int depth;
    int value;
};

// A job that fans out, yields now and then, and waits for its children.
void nodeJob(void* data)
{
    JobTreeNode* node = static_cast<JobTreeNode*>(data);
    JobTreeShared* shared = node->shared;
    shared->sum.fetch_add(node->value);
    if (node->depth == 0)
    {
        shared->mgr->maybeYield();
        return;
    }
    JobTreeNode children[4];
    JobDecl jobs[4];
    for (int i = 0; i < 4; ++i)
    {
        children[i] = JobTreeNode{shared, node->depth - 1, node->value * 4 + i};
        jobs[i].m_entryPoint = nodeJob;
        jobs[i].m_data = &children[i];
        jobs[i].m_stackType = (node->value + i) % 5 == 0 ? JobMgr::kStackBig : JobMgr::kStackSmall;
    }
    const SyncCounterID id = shared->mgr->runJobs(jobs, 4, (node->value + node->depth) % 3);
    // Part of the way first, then the rest: waits for values above 0 too.
    JobMgr::waitForCounter(id, 2);
    JobMgr::waitForCounter(id, 0);
    const JobMgr_Fibers::Worker* worker = JobMgr_Fibers::getCurrentWorker();
    if (!worker || worker->m_threadID != Vantu::getCurrentThreadId())
        shared->misplaced.fetch_add(1);
}

// The sum of the values of a full tree of the given depth below a root of value 1.
int64_t expectedSum(int depth)
{
    int64_t sum = 0;
    int64_t first = 1;
    int64_t count = 1;
    for (int d = 0; d <= depth; ++d)
    {
        for (int64_t v = first; v < first + count; ++v)
            sum += v;
        first *= 4;
        count *= 4;
    }
    return sum;
}

TEST(JobMgrStress, TreesFromSeveralThreadsAtOnce)
{
    vtest::AssertCapture asserts;
    JobMgr mgr(stressSettings(4, 96, 8));
    JobTreeShared shared{&mgr};
    constexpr int kProducers = 3;
    constexpr int kDepth = 3;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
    {
        producers.emplace_back([&] {
            JobTreeNode root{&shared, kDepth, 1};
            JobDecl job;
            job.m_entryPoint = nodeJob;
            job.m_data = &root;
            JobMgr::waitForCounter(mgr.runJobs(&job, 1, 1), 0);
        });
    }
    for (std::thread& t : producers)
        t.join();
    EXPECT_EQ(shared.sum.load(), kProducers * expectedSum(kDepth));
    EXPECT_EQ(shared.misplaced.load(), 0);
    for (const vtest::CapturedAssert& a : asserts.asserts())
        EXPECT_NE(a.message.find("Not enough fibers"), std::string::npos) << a.expression << " " << a.message;
}

// Started and stopped again and again, each time with some work and a throttle.
TEST(JobMgrStress, HundredStartStopCycles)
{
    std::mt19937 rng(77);
    for (int cycle = 0; cycle < 100; ++cycle)
    {
        // Declared first: the manager's destructor still runs jobs that use them.
        JobTreeShared shared{nullptr};
        JobTreeNode root{&shared, 1 + cycle % 2, 1};
        JobMgr mgr(stressSettings(1 + cycle % 4, 16, 4));
        shared.mgr = &mgr;
        if (cycle % 3 == 0)
            mgr.setActiveWorkerCount(1 + static_cast<int32_t>(rng() % 3));
        JobDecl job;
        job.m_entryPoint = nodeJob;
        job.m_data = &root;
        const SyncCounterID id = mgr.runJobs(&job, 1, cycle % 3);
        if (cycle % 2 == 0)
            JobMgr::waitForCounter(id, 0);
        // Otherwise the destructor's flush finishes the work.
    }
    EXPECT_EQ(JobMgr::getSingleton(), nullptr);
}

} // namespace
