#include "engine_cpp/1-jobs/JobMgr.h"

#include "engine_cpp/1-jobs/JobMgr_Fibers.h"
#include "engine_cpp/1-threads/Fiber.h"
#include "engine_win32/1-threads/WinThread.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Vantu::INVALID_SYNC_COUNTER_ID;
using Vantu::JobDecl;
using Vantu::JobMgr;
using Vantu::JobMgr_Fibers;
using Vantu::SyncCounter;
using Vantu::SyncCounterID;
using namespace std::chrono_literals;

JobMgr::Settings settingsFor(int32_t workers, int32_t smallFibers = 64, int32_t bigFibers = 8)
{
    JobMgr::Settings s;
    s.m_numThreads = workers;
    s.m_numFibers_SmallStack = smallFibers;
    s.m_numFibers_BigStack = bigFibers;
    s.m_smallStackSize = 64 * 1024;
    s.m_bigStackSize = 256 * 1024;
    s.m_spinCount = 100;
    return s;
}

template <typename F>
JobDecl jobOf(F* callable, int32_t stackType = JobMgr::kStackSmall)
{
    JobDecl job;
    job.m_entryPoint = [](void* data) { (*static_cast<F*>(data))(); };
    job.m_data = callable;
    job.m_stackType = stackType;
    return job;
}

TEST(JobMgr, WorkerCountFromSettings)
{
    struct Case
    {
        int32_t numThreads;
        uint32_t processors;
        uint32_t workers;
    };
    const Case cases[] = {{0, 8, 8}, {-2, 8, 6}, {40, 8, 32}, {-8, 8, 1}, {-20, 8, 1}, {3, 8, 3}, {0, 1, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(JobMgr_Fibers::workerCountFor(c.numThreads, c.processors), c.workers)
            << c.numThreads << " on " << c.processors;
}

TEST(JobMgr, WithoutAManagerWaitsFallBackToThreads)
{
    ASSERT_EQ(JobMgr::getSingleton(), nullptr);
    EXPECT_FALSE(JobMgr::isInJob());
    SyncCounterID id;
    SyncCounter::Create(id, 1);
    std::thread t([&] {
        std::this_thread::sleep_for(5ms);
        SyncCounter::Decrement(id, 1);
    });
    JobMgr::waitForCounter(id, 0);
    EXPECT_EQ(SyncCounter::GetValue(id), 0);
    t.join();
    JobMgr::waitForCounter(INVALID_SYNC_COUNTER_ID, 0);
    JobMgr::setCurrentFiberName("nothing happens");
}

// Every job of every priority and stack type runs exactly once; the counter ends with the last.
TEST(JobMgr, JobsOfEveryPriorityAndStackTypeRunExactlyOnce)
{
    constexpr uint32_t kJobs = 3000;
    std::vector<std::atomic<int>> runs(kJobs);
    std::atomic<int> onWrongStack{0};
    struct Ctx
    {
        std::atomic<int>* run;
        std::atomic<int>* wrongStack;
        int32_t stackType;
    };
    std::vector<Ctx> ctx(kJobs);
    std::vector<JobDecl> jobs(kJobs);
    {
        JobMgr mgr(settingsFor(4));
        EXPECT_EQ(JobMgr::getSingleton(), &mgr);
        EXPECT_EQ(mgr.getWorkerCount(), 4u);
        for (uint32_t i = 0; i < kJobs; ++i)
        {
            ctx[i] = Ctx{&runs[i], &onWrongStack, static_cast<int32_t>(i % 2)};
            jobs[i].m_entryPoint = [](void* data) {
                auto* c = static_cast<Ctx*>(data);
                c->run->fetch_add(1);
                const int32_t type = JobMgr::getSingleton()->getImpl()->getStackType(Vantu::Fiber::getCurrent());
                if (type != c->stackType || !JobMgr::isInJob())
                    c->wrongStack->fetch_add(1);
            };
            jobs[i].m_data = &ctx[i];
            jobs[i].m_stackType = ctx[i].stackType;
        }
        std::vector<SyncCounterID> counters;
        for (int32_t p = 0; p < JobMgr::kNumPriorities; ++p)
            counters.push_back(mgr.runJobs(jobs.data() + p * (kJobs / 3), kJobs / 3, p));
        for (SyncCounterID id : counters)
        {
            ASSERT_NE(id, INVALID_SYNC_COUNTER_ID);
            JobMgr::waitForCounter(id, 0);
            EXPECT_EQ(SyncCounter::GetValue(id), 0);
        }
        for (uint32_t i = 0; i < kJobs; ++i)
            ASSERT_EQ(runs[i].load(), 1) << i;
        EXPECT_EQ(onWrongStack.load(), 0);
        mgr.updateStats();
        JobMgr::Stats stats;
        mgr.getStats(stats);
        EXPECT_EQ(stats.m_numWorkers, 4u);
        uint32_t started = 0;
        for (uint32_t w = 0; w < stats.m_numWorkers; ++w)
            started += stats.m_jobsStarted[w];
        EXPECT_EQ(started, kJobs);
    }
    EXPECT_EQ(JobMgr::getSingleton(), nullptr);
}

TEST(JobMgr, RefusedQueuingAnswersAndRunsNothing)
{
    vtest::AssertCapture asserts;
    JobMgr mgr(settingsFor(2));
    std::atomic<int> ran{0};
    auto body = [&] { ran.fetch_add(1); };
    JobDecl job = jobOf(&body);
    EXPECT_EQ(mgr.runJobs(&job, 0, 0), INVALID_SYNC_COUNTER_ID);
    EXPECT_EQ(asserts.count(), 0u);

    for (int32_t priority : {3, -1})
    {
        EXPECT_EQ(mgr.runJobs(&job, 1, priority), INVALID_SYNC_COUNTER_ID) << priority;
        EXPECT_EQ(mgr.runJobs(job, 5, priority), INVALID_SYNC_COUNTER_ID) << priority;
        SyncCounterID id;
        SyncCounter::Create(id, 1);
        EXPECT_FALSE(mgr.runJobsWithCounter(&job, 1, id, priority)) << priority;
        EXPECT_FALSE(mgr.tryRunJobsWithCounter(&job, 1, id, priority)) << priority;
        SyncCounter::Decrement(id, 1);
    }
    EXPECT_FALSE(mgr.runJobsWithCounter(&job, 1, INVALID_SYNC_COUNTER_ID, 0));
    EXPECT_EQ(asserts.countMessage("JobMgr: Trying to run jobs with an invalid counter!"), 1u);
    mgr.flush();
    EXPECT_EQ(ran.load(), 0);

    // A counter smaller than the job count is reported; the jobs still run.
    SyncCounterID small;
    SyncCounter::Create(small, 1);
    JobDecl two[2] = {job, job};
    EXPECT_TRUE(mgr.runJobsWithCounter(two, 2, small, 1));
    mgr.flush();
    EXPECT_EQ(ran.load(), 2);
    EXPECT_EQ(asserts.countMessage("JobMgr: Trying to run 2 jobs but counter value is only 1!"), 1u);
}

// With one worker, a job that waits for a later job can only finish when its fiber parks and
// the worker runs the other job meanwhile.
TEST(JobMgr, WaitingJobParksWithoutBlockingItsWorker)
{
    vtest::AssertCapture asserts;
    JobMgr mgr(settingsFor(1, 4, 0));
    SyncCounterID gate;
    SyncCounter::Create(gate, 1);
    std::atomic<int> step{0};
    uint32_t waiterThread = 0;
    uint32_t resumedThread = 0;
    float timeBefore = 0.0f;
    float timeAfter = 0.0f;
    auto waiter = [&] {
        waiterThread = Vantu::getCurrentThreadId();
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < 20ms)
        {
        }
        timeBefore = mgr.getCurrentJobTime();
        JobMgr::waitForCounter(gate, 0);
        timeAfter = mgr.getCurrentJobTime();
        resumedThread = Vantu::getCurrentThreadId();
        step.store(step.load() * 10 + 2);
    };
    auto opener = [&] {
        step.store(step.load() * 10 + 1);
        SyncCounter::Decrement(gate, 1);
    };
    JobDecl jobs[2] = {jobOf(&waiter), jobOf(&opener)};
    SyncCounterID done = mgr.runJobs(jobs, 2, 0);
    JobMgr::waitForCounter(done, 0);
    EXPECT_EQ(step.load(), 12);
    EXPECT_EQ(waiterThread, resumedThread);
    // The time of the job so far is kept across the wait.
    EXPECT_GE(timeBefore, 19.0f);
    EXPECT_GE(timeAfter, timeBefore);
    EXPECT_EQ(asserts.count(), 0u);
}

// Jobs that spawn children and wait for them, with few fibers and two workers: every level
// finishes, and every resumed job finds the record of the thread it now runs on.
struct Tree
{
    JobMgr* mgr;
    std::atomic<int>* leaves;
    std::atomic<int>* misplaced;
    int depth;
};

void treeJob(void* data)
{
    Tree* t = static_cast<Tree*>(data);
    if (t->depth == 0)
    {
        t->leaves->fetch_add(1);
        return;
    }
    Tree children[3];
    JobDecl jobs[3];
    for (int i = 0; i < 3; ++i)
    {
        children[i] = Tree{t->mgr, t->leaves, t->misplaced, t->depth - 1};
        jobs[i].m_entryPoint = treeJob;
        jobs[i].m_data = &children[i];
        jobs[i].m_stackType = i == 2 ? JobMgr::kStackBig : JobMgr::kStackSmall;
    }
    const SyncCounterID id = t->mgr->runJobs(jobs, 3, t->depth % 3);
    JobMgr::waitForCounter(id, 0);
    const JobMgr_Fibers::Worker* worker = JobMgr_Fibers::getCurrentWorker();
    if (!worker || worker->m_threadID != Vantu::getCurrentThreadId())
        t->misplaced->fetch_add(1);
}

TEST(JobMgr, NestedJobTreesCompleteWithScarceFibers)
{
    vtest::AssertCapture asserts;
    JobMgr mgr(settingsFor(2, 2 + 12, 6));
    std::atomic<int> leaves{0};
    std::atomic<int> misplaced{0};
    Tree root{&mgr, &leaves, &misplaced, 3};
    JobDecl job;
    job.m_entryPoint = treeJob;
    job.m_data = &root;
    JobMgr::waitForCounter(mgr.runJobs(&job, 1, 0), 0);
    EXPECT_EQ(leaves.load(), 27);
    EXPECT_EQ(misplaced.load(), 0);
    // Short of fibers at times: that may be reported, nothing else.
    for (const vtest::CapturedAssert& a : asserts.asserts())
        EXPECT_NE(a.message.find("Not enough fibers"), std::string::npos) << a.expression << " " << a.message;
}

// A job that waits for the jobs it queued may run them itself: each still starts with the
// fiber's usual name and no locals, and the waiting job finds its own name and locals again,
// with none of their time counted as its own.
TEST(JobMgr, WaitingJobKeepsItsNameLocalsAndTimeAcrossItsChildren)
{
    vtest::AssertCapture asserts;
    JobMgr mgr(settingsFor(1, 8, 0));
    static int value;
    std::vector<std::string> childNames;
    std::vector<void*> childLocals;
    auto child = [&] {
        childNames.push_back(Vantu::Fiber::getCurrent()->getName());
        childLocals.push_back(Vantu::Fiber::getCurrent()->getLocal(7));
        JobMgr::setCurrentFiberName("child");
        Vantu::Fiber::getCurrent()->setLocal(7, &childNames);
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < 15ms)
        {
        }
    };
    std::string nameAfter;
    void* localAfter = nullptr;
    float timeAfter = -1.0f;
    auto parent = [&] {
        JobMgr::setCurrentFiberName("parent");
        Vantu::Fiber::getCurrent()->setLocal(7, &value);
        JobDecl children[3] = {jobOf(&child), jobOf(&child), jobOf(&child)};
        JobMgr::waitForCounter(mgr.runJobs(children, 3, 0), 0);
        nameAfter = Vantu::Fiber::getCurrent()->getName();
        localAfter = Vantu::Fiber::getCurrent()->getLocal(7);
        timeAfter = mgr.getCurrentJobTime();
    };
    JobMgr::waitForCounter(mgr.runJobs(jobOf(&parent), 1, 1), 0);
    EXPECT_EQ(childNames, (std::vector<std::string>(3, "JobMgrMainLoop")));
    EXPECT_EQ(childLocals, (std::vector<void*>(3, nullptr)));
    EXPECT_EQ(nameAfter, "parent");
    EXPECT_EQ(localAfter, &value);
    EXPECT_GE(timeAfter, 0.0f);
    EXPECT_LT(timeAfter, 30.0f); // the children took 45 ms
    EXPECT_EQ(asserts.count(), 0u);
}

// A waiting job runs its own children on its fiber before a fiber that became ready meanwhile:
// no switch and no park for work that is already in its worker's hands. The ready one still runs.
TEST(JobMgr, WaitingJobRunsItsChildrenBeforeAReadyFiber)
{
    vtest::AssertCapture asserts;
    JobMgr mgr(settingsFor(1, 8, 0));
    SyncCounterID gate;
    SyncCounter::Create(gate, 1);
    std::vector<std::string> order;
    Vantu::Fiber* parentFiber = nullptr;
    std::vector<Vantu::Fiber*> childFibers;
    auto gated = [&] {
        JobMgr::waitForCounter(gate, 0);
        order.push_back("gated");
    };
    auto child = [&] {
        childFibers.push_back(Vantu::Fiber::getCurrent());
        order.push_back("child");
    };
    auto parent = [&] {
        parentFiber = Vantu::Fiber::getCurrent();
        SyncCounter::Decrement(gate, 1); // the gated job's fiber is ready from here on
        JobDecl children[2] = {jobOf(&child), jobOf(&child)};
        JobMgr::waitForCounter(mgr.runJobs(children, 2, 0), 0);
        order.push_back("parent");
    };
    JobDecl jobs[2] = {jobOf(&gated), jobOf(&parent)};
    JobMgr::waitForCounter(mgr.runJobs(jobs, 2, 0), 0);
    EXPECT_EQ(order, (std::vector<std::string>{"child", "child", "parent", "gated"}));
    EXPECT_EQ(childFibers, (std::vector<Vantu::Fiber*>(2, parentFiber)));
    EXPECT_EQ(asserts.count(), 0u);
}

// A child the waiting job cannot run on its own fiber (another stack type) is left where it
// was: the ready fiber goes first and hands back the only fiber of that type the child needs.
TEST(JobMgr, WaitingJobLeavesAChildOfAnotherStackTypeToAFreeFiber)
{
    vtest::AssertCapture asserts;
    // One worker runs; the other only frees a stuck one, so that the manager can end.
    JobMgr mgr(settingsFor(2, 8, 1));
    mgr.setActiveWorkerCount(1);
    SyncCounterID gate;
    SyncCounter::Create(gate, 1);
    std::vector<std::string> order;
    auto gated = [&] {
        JobMgr::waitForCounter(gate, 0); // parks the only big fiber
        order.push_back("gated");
    };
    auto child = [&] { order.push_back("child"); };
    auto parent = [&] {
        SyncCounter::Decrement(gate, 1); // the gated job's fiber is ready from here on
        JobMgr::waitForCounter(mgr.runJobs(jobOf(&child, JobMgr::kStackBig), 1, 0), 0);
        order.push_back("parent");
    };
    JobDecl jobs[2] = {jobOf(&gated, JobMgr::kStackBig), jobOf(&parent)};
    const SyncCounterID done = mgr.runJobs(jobs, 2, 0);
    const auto start = std::chrono::steady_clock::now();
    while (SyncCounter::GetValue(done) > 0 && std::chrono::steady_clock::now() - start < 2s)
        std::this_thread::sleep_for(1ms);
    const bool ended = SyncCounter::GetValue(done) == 0;
    EXPECT_TRUE(ended) << "the only worker waits for a fiber that a ready one holds";
    auto nothing = [] {};
    if (!ended)
    {
        // The other worker, woken by one more job, resumes the ready fiber, which frees its own.
        mgr.setActiveWorkerCount(2);
        JobMgr::waitForCounter(mgr.runJobs(jobOf(&nothing), 1, 0), 0);
    }
    JobMgr::waitForCounter(done, 0);
    if (ended)
    {
        EXPECT_EQ(order, (std::vector<std::string>{"gated", "child", "parent"}));
    }
    EXPECT_EQ(asserts.countMessage("Not enough fibers"), 0u);
}

// Jobs that a job queues are taken by idle workers too: two that can only end together (each
// waits for the other to start) finish although their parent runs on one worker.
TEST(JobMgr, OtherWorkersTakeTheJobsAJobQueued)
{
    JobMgr mgr(settingsFor(2));
    std::atomic<int> started{0};
    std::atomic<int> metTheOther{0};
    auto pair = [&] {
        started.fetch_add(1);
        const auto start = std::chrono::steady_clock::now();
        while (started.load() < 2 && std::chrono::steady_clock::now() - start < 5s)
            std::this_thread::yield();
        if (started.load() == 2)
            metTheOther.fetch_add(1);
    };
    auto parent = [&] {
        JobDecl both[2] = {jobOf(&pair), jobOf(&pair)};
        JobMgr::waitForCounter(mgr.runJobs(both, 2, 0), 0);
    };
    JobMgr::waitForCounter(mgr.runJobs(jobOf(&parent), 1, 0), 0);
    EXPECT_EQ(metTheOther.load(), 2);
}

// Jobs queued from outside stay reachable by every worker: while one worker runs a long job, the
// jobs queued behind it run on the other one.
TEST(JobMgr, JobsQueuedBehindALongJobRunOnTheOtherWorker)
{
    JobMgr mgr(settingsFor(2));
    constexpr int kShort = 15;
    std::atomic<int> shortDone{0};
    std::atomic<bool> longFirst{false};
    std::atomic<int> seenByLong{-1};
    auto shortJob = [&] { shortDone.fetch_add(1); };
    auto longJob = [&] {
        longFirst.store(true);
        const auto start = std::chrono::steady_clock::now();
        while (shortDone.load() < kShort && std::chrono::steady_clock::now() - start < 2s)
            std::this_thread::yield();
        seenByLong.store(shortDone.load());
    };
    std::vector<JobDecl> jobs(kShort + 1, jobOf(&shortJob));
    jobs[0] = jobOf(&longJob);
    JobMgr::waitForCounter(mgr.runJobs(jobs.data(), static_cast<uint32_t>(jobs.size()), 0), 0);
    EXPECT_TRUE(longFirst.load());
    EXPECT_EQ(seenByLong.load(), kShort) << "jobs ran during the long job";
}

// A job without an entry point still counts as done when a waiting job picks it up.
TEST(JobMgr, WaitForAJobWithoutEntryPointEnds)
{
    vtest::AssertCapture asserts;
    JobMgr mgr(settingsFor(1, 4, 0));
    SyncCounterID inner = INVALID_SYNC_COUNTER_ID;
    auto parent = [&] {
        JobDecl empty;
        inner = mgr.runJobs(&empty, 1, 0);
        JobMgr::waitForCounter(inner, 0);
    };
    const SyncCounterID done = mgr.runJobs(jobOf(&parent), 1, 0);
    const auto start = std::chrono::steady_clock::now();
    while (SyncCounter::GetValue(done) > 0 && std::chrono::steady_clock::now() - start < 2s)
        std::this_thread::sleep_for(1ms);
    const bool ended = SyncCounter::GetValue(done) == 0;
    EXPECT_TRUE(ended) << "the waiter hangs on a counter nothing decrements";
    if (!ended)
        SyncCounter::Decrement(inner, 1); // let the manager end
    JobMgr::waitForCounter(done, 0);
    EXPECT_EQ(asserts.countMessage("JobMgr: Trying to run a job with no entry point!"), 1u);
}

TEST(JobMgr, PriorityZeroIsServedFirst)
{
    JobMgr mgr(settingsFor(1));
    SyncCounterID gate;
    SyncCounter::Create(gate, 1);
    std::atomic<bool> blocking{false};
    auto blocker = [&] {
        blocking = true;
        SyncCounter::Wait(gate, 0); // holds the only worker's thread
    };
    JobDecl first = jobOf(&blocker);
    const SyncCounterID blockerDone = mgr.runJobs(&first, 1, 1);
    while (!blocking)
        std::this_thread::yield();

    std::mutex lock;
    std::vector<int> order;
    auto low = [&] {
        std::lock_guard<std::mutex> g(lock);
        order.push_back(2);
    };
    auto high = [&] {
        std::lock_guard<std::mutex> g(lock);
        order.push_back(0);
    };
    const SyncCounterID lows = mgr.runJobs(jobOf(&low), 5, 2);
    const SyncCounterID highs = mgr.runJobs(jobOf(&high), 5, 0);
    SyncCounter::Decrement(gate, 1);
    JobMgr::waitForCounter(blockerDone, 0);
    JobMgr::waitForCounter(lows, 0);
    JobMgr::waitForCounter(highs, 0);
    EXPECT_EQ(order, (std::vector<int>{0, 0, 0, 0, 0, 2, 2, 2, 2, 2}));
}

// A yielded job goes back among the ready fibers of its priority, which come before that
// priority's queued jobs: on one worker it gives way to more urgent jobs.
TEST(JobMgr, LongJobYieldsToMoreUrgentOnes)
{
    JobMgr::Settings s = settingsFor(1);
    s.m_timeSlice = 1.0f;
    JobMgr mgr(s);
    std::atomic<int> shortDone{0};
    int shortDoneWhenLongEnded = -1;
    SyncCounterID shorts = INVALID_SYNC_COUNTER_ID;
    auto shortJob = [&] { shortDone.fetch_add(1); };
    auto longJob = [&] {
        shorts = mgr.runJobs(jobOf(&shortJob), 100, 0);
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < 5s && shortDone.load() < 100)
            mgr.maybeYield();
        shortDoneWhenLongEnded = shortDone.load();
    };
    JobMgr::waitForCounter(mgr.runJobs(jobOf(&longJob), 1, 1), 0);
    JobMgr::waitForCounter(shorts, 0);
    EXPECT_EQ(shortDoneWhenLongEnded, 100);
    EXPECT_EQ(mgr.getCurrentSliceTime(), 0.0f); // not on a worker
    mgr.maybeYield();                           // nor does this do anything here
}

TEST(JobMgr, FiberNameAndLocalsLastOneJob)
{
    JobMgr mgr(settingsFor(1, 4, 0));
    std::string during;
    std::string next;
    void* localInNext = reinterpret_cast<void*>(1);
    auto named = [&] {
        JobMgr::setCurrentFiberName("textures/hero.png");
        during = Vantu::Fiber::getCurrent()->getName();
        static int value;
        Vantu::Fiber::getCurrent()->setLocal(5, &value);
    };
    auto after = [&] {
        next = Vantu::Fiber::getCurrent()->getName();
        localInNext = Vantu::Fiber::getCurrent()->getLocal(5);
    };
    JobMgr::waitForCounter(mgr.runJobs(jobOf(&named), 1, 0), 0);
    JobMgr::waitForCounter(mgr.runJobs(jobOf(&after), 1, 0), 0);
    EXPECT_EQ(during, "textures/hero.png");
    EXPECT_EQ(next, "JobMgrMainLoop");
    EXPECT_EQ(localInNext, nullptr);
}

// Throttled workers sleep and run nothing; flush and shutdown still finish.
TEST(JobMgr, ThrottledWorkersSleepAndFlushStillReturns)
{
    auto mgr = std::make_unique<JobMgr>(settingsFor(4));
    mgr->setActiveWorkerCount(1);
    EXPECT_EQ(mgr->getActiveWorkerCount(), 1u);
    mgr->flush(); // the three others are asleep by now
    mgr->updateStats();
    std::atomic<int> ran{0};
    auto body = [&] { ran.fetch_add(1); };
    JobMgr::waitForCounter(mgr->runJobs(jobOf(&body), 200, 1), 0);
    mgr->flush();
    mgr->updateStats();
    JobMgr::Stats stats;
    mgr->getStats(stats);
    EXPECT_EQ(stats.m_jobsStarted[0], 200u);
    for (uint32_t w = 1; w < 4; ++w)
        EXPECT_EQ(stats.m_jobsStarted[w], 0u) << w;

    mgr->setActiveWorkerCount(0); // kept at one
    EXPECT_EQ(mgr->getActiveWorkerCount(), 1u);
    mgr->setActiveWorkerCount(99);
    EXPECT_EQ(mgr->getActiveWorkerCount(), 4u);
    mgr->setActiveWorkerCount(2);
    mgr.reset(); // returns although two workers sleep throttled (a hang meets the test's time-out)
    EXPECT_EQ(ran.load(), 200);
}

// Other threads that queue jobs during a flush wait for its end; several may do so at once.
TEST(JobMgr, QueuingDuringAFlushWaitsForItsEnd)
{
    JobMgr mgr(settingsFor(2));
    std::atomic<bool> release{false};
    auto slow = [&] {
        while (!release)
            std::this_thread::sleep_for(1ms);
    };
    const SyncCounterID slowDone = mgr.runJobs(jobOf(&slow), 1, 0);
    std::atomic<int> ran{0};
    auto body = [&] { ran.fetch_add(1); };
    std::vector<std::thread> queuers;
    std::atomic<int> queued{0};
    std::thread flusher([&] {
        // Let the queuers meet the flush, then end it.
        std::this_thread::sleep_for(30ms);
        release = true;
    });
    for (int i = 0; i < 2; ++i)
    {
        queuers.emplace_back([&] {
            std::this_thread::sleep_for(10ms);
            JobMgr::waitForCounter(mgr.runJobs(jobOf(&body), 10, 2), 0);
            queued.fetch_add(1);
        });
    }
    mgr.flush();
    EXPECT_EQ(SyncCounter::GetValue(slowDone), 0);
    for (std::thread& t : queuers)
        t.join();
    flusher.join();
    EXPECT_EQ(queued.load(), 2);
    EXPECT_EQ(ran.load(), 20);
}

TEST(JobMgr, AffinitiesBeyondTheGivenCountAreAllProcessors)
{
    const int32_t affinities[1] = {1};
    JobMgr::Settings s = settingsFor(3);
    s.m_affinities = affinities;
    s.m_numAffinities = 1;
    JobMgr mgr(s);
    std::atomic<int> ran{0};
    auto body = [&] { ran.fetch_add(1); };
    JobMgr::waitForCounter(mgr.runJobs(jobOf(&body), 30, 0), 0);
    EXPECT_EQ(ran.load(), 30);
}

TEST(JobDecl, RunOnTheCallingThreadCountsItDone)
{
    int calls = 0;
    auto body = [&] { ++calls; };
    JobDecl job = jobOf(&body);
    SyncCounter::Create(job.m_counter, 1);
    const SyncCounterID id = job.m_counter;
    job.run();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(SyncCounter::GetValue(id), 0);
    JobDecl empty;
    empty.run(); // nothing to call, nothing to count
}

} // namespace
