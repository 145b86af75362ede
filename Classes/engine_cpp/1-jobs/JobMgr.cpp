/*
 * Gives threads an event to sleep on, and puts a thin front over the fiber scheduler. Work enters
 * through the run calls: a counter is made or checked, the jobs are queued under it, and it drops
 * by one as each job ends, which is what waiters watch. The front owns the scheduler and publishes
 * itself through a static pointer, so one instance lives at a time.
 */
#include "engine_cpp/1-jobs/JobMgr.h"

#include "engine_cpp/1-jobs/JobMgr_Fibers.h"
#include "engine_cpp/1-threads/Thread.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace Vantu {

void Event::signal()
{
    std::lock_guard<std::mutex> lock(m_mutex.getNative());
    // Signals do not add up: two before a wait release one auto-reset waiter, not two.
    if (m_signalled.load(std::memory_order_relaxed))
        return;
    m_signalled.store(true, std::memory_order_release);
    // Woken while the mutex is held.
    if (m_manualReset)
        m_condition.notify_all();
    else
        m_condition.notify_one();
}

void Event::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex.getNative());
    m_signalled.store(false, std::memory_order_relaxed);
}

bool Event::wait(int32_t timeoutMs)
{
    // Only a hint: the flag is taken (and the signaller left behind) under the mutex below, so
    // the event may be destroyed as soon as this returns.
    if (timeoutMs != 0)
    {
        for (int32_t i = 0; i < kSpinsBeforeSleep && !m_signalled.load(std::memory_order_acquire); ++i)
            plat::cpuPause();
    }
    std::unique_lock<std::mutex> lock(m_mutex.getNative());
    if (timeoutMs < 0)
    {
        // Tested again after each wake, which may be spurious or come after another waiter took
        // the auto-reset flag.
        while (!m_signalled.load(std::memory_order_relaxed))
            m_condition.wait(lock);
    }
    else
    {
        // One deadline for the whole wait, so spurious wake-ups do not extend it; a signal that
        // lands right at the deadline still counts.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // The predicate is tested before any sleep, so a timeout of 0 is a plain poll.
        m_condition.wait_until(lock, deadline, [this] { return m_signalled.load(std::memory_order_relaxed); });
    }
    const bool signalled = m_signalled.load(std::memory_order_relaxed);
    if (signalled && !m_manualReset)
        m_signalled.store(false, std::memory_order_relaxed);
    return signalled;
}

} // namespace Vantu

// ---------------------------------------------------------------------------------------------
// Jobs and the front of the job manager

namespace Vantu {

JobMgr* JobMgr::s_singleton = nullptr;

void JobDecl::run()
{
    if (m_entryPoint)
        m_entryPoint(m_data);
    // Also done for a job without an entry point, or its waiters would hang.
    if (SyncCounter::isValid(m_counter))
        SyncCounter::Decrement(m_counter, 1);
}

JobMgr::JobMgr(const Settings& settings) : m_impl(new JobMgr_Fibers(settings))
{
    VANTU_ASSERT(s_singleton == nullptr);
    s_singleton = this;
}

JobMgr::~JobMgr()
{
    // Has to come first: stopping workers leave their loop without emptying the queues.
    flush();
    delete m_impl;
    m_impl = nullptr;
    if (s_singleton == this)
        s_singleton = nullptr;
}

SyncCounterID JobMgr::runJobs(JobDecl* jobs, uint32_t count, int32_t priority)
{
    if (count == 0)
        return INVALID_SYNC_COUNTER_ID;
    SyncCounterID counter = INVALID_SYNC_COUNTER_ID;
    // Holds the full count before anything is queued, since a worker may finish a job before
    // queueJobs returns.
    createCounter(counter, static_cast<int32_t>(count));
    if (!m_impl->queueJobs(jobs, count, counter, priority, true))
    {
        // Nobody else holds the id: give the record back.
        SyncCounter::Decrement(counter, static_cast<int32_t>(count));
        return INVALID_SYNC_COUNTER_ID;
    }
    return counter;
}

SyncCounterID JobMgr::runJobs(const JobDecl& job, uint32_t count, int32_t priority)
{
    if (count == 0)
        return INVALID_SYNC_COUNTER_ID;
    SyncCounterID counter = INVALID_SYNC_COUNTER_ID;
    createCounter(counter, static_cast<int32_t>(count));
    VANTU_ASSERT_CAT(0, counter != INVALID_SYNC_COUNTER_ID, "JobMgr: Trying to run jobs with an invalid counter!");
    if (counter == INVALID_SYNC_COUNTER_ID)
        return INVALID_SYNC_COUNTER_ID;
    // The copies go out in chunks from the stack: no allocation for any count.
    constexpr uint32_t kRepeatChunk = 64;
    JobDecl copies[kRepeatChunk];
    uint32_t queued = 0;
    while (queued < count)
    {
        const uint32_t chunk = std::min<uint32_t>(count - queued, kRepeatChunk);
        std::fill(copies, copies + chunk, job);
        if (!m_impl->queueJobs(copies, chunk, counter, priority, true))
        {
            // Takes off the copies that were not queued, so the counter can still reach 0. For 150
            // copies the chunks are 64, 64 and 22; if the last is refused, 22 come off and 128
            // remain to be counted down by jobs.
            SyncCounter::Decrement(counter, static_cast<int32_t>(count - queued));
            return queued == 0 ? INVALID_SYNC_COUNTER_ID : counter;
        }
        queued += chunk;
    }
    return counter;
}

bool JobMgr::runJobsWithCounter(JobDecl* jobs, uint32_t count, SyncCounterID counter, int32_t priority)
{
    if (count == 0)
        return true;
    if (counter == INVALID_SYNC_COUNTER_ID)
    {
        VANTU_ASSERT_CAT(0, counter != INVALID_SYNC_COUNTER_ID, "JobMgr: Trying to run jobs with an invalid counter!");
        return false;
    }
    // A refusal leaves the counter as it was: the caller has to take its jobs' share off again.
    return m_impl->queueJobs(jobs, count, counter, priority, true);
}

bool JobMgr::tryRunJobsWithCounter(JobDecl* jobs, uint32_t count, SyncCounterID counter, int32_t priority)
{
    if (count == 0)
        return true;
    if (counter == INVALID_SYNC_COUNTER_ID)
    {
        VANTU_ASSERT_CAT(0, counter != INVALID_SYNC_COUNTER_ID, "JobMgr: Trying to run jobs with an invalid counter!");
        return false;
    }
    // Only queue growth is refused: a thread that is no worker can still block here until a
    // running flush ends.
    return m_impl->queueJobs(jobs, count, counter, priority, false);
}

void JobMgr::waitForCounter(SyncCounterID id, int32_t val)
{
    JobMgr* jobMgr = s_singleton;
    if (!jobMgr)
    {
        SyncCounter::Wait(id, val);
        return;
    }
    if (val < 0)
    {
        // A finished counter reads 0: a wait below it would never end.
        VANTU_ASSERT(val >= 0);
        val = 0;
    }
    // A job may come back on another thread, so thread-local pointers read before the wait may be
    // stale after it.
    jobMgr->m_impl->waitForCounter(id, val);
}

void JobMgr::flush()
{
    // A worker calling this would wait for itself to become idle and never return.
    VANTU_ASSERT(Thread::isMainThread());
    m_impl->flush();
}

void JobMgr::maybeYield()
{
    m_impl->maybeYield();
}

void JobMgr::setCurrentFiberName(const char* name)
{
    // The name belongs to the fiber and lasts until the job ends, when runJob resets it.
    if (!s_singleton || !JobMgr_Fibers::getCurrentWorker())
        return;
    if (Fiber* fiber = Fiber::getCurrent())
        fiber->setName(name);
}

bool JobMgr::isInJob()
{
    return JobMgr_Fibers::getCurrentWorker() != nullptr;
}

void JobMgr::setActiveWorkerCount(int32_t n)
{
    // With 4 workers, 0 becomes 1 and 9 becomes 4.
    m_impl->setActiveWorkerCount(n);
}
void JobMgr::setSpinCount(uint32_t n)
{
    m_impl->setSpinCount(n);
}
uint32_t JobMgr::getSpinCount() const
{
    return m_impl->getSpinCount();
}
uint32_t JobMgr::getWorkerCount() const
{
    return m_impl->getWorkerCount();
}
uint32_t JobMgr::getActiveWorkerCount() const
{
    return m_impl->getActiveWorkerCount();
}
float JobMgr::getTimeSlice() const
{
    return m_impl->getTimeSlice();
}
float JobMgr::getSecondThreshold() const
{
    return m_impl->getSecondThreshold();
}
float JobMgr::getCurrentJobTime() const
{
    // Sums the earlier slices and the current one; time spent parked is left out.
    return m_impl->getCurrentJobTime();
}
float JobMgr::getCurrentSliceTime() const
{
    return m_impl->getCurrentSliceTime();
}
void JobMgr::updateStats()
{
    // Also refines the cycle-to-millisecond rate behind the job times and the time slice.
    m_impl->updateStats();
}
void JobMgr::getStats(Stats& out) const
{
    m_impl->getStats(out);
}

} // namespace Vantu
