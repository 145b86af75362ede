#pragma once
// The job system: small units of work run on a fixed set of worker threads, each job on a fiber.
// A job that waits for a sync counter parks its fiber on the counter instead of blocking its
// thread; the worker goes on with other work and any free worker resumes the job later.
//
// JobMgr is the front; JobMgr_Fibers does the work. Without a job manager the static waits fall
// back to plain thread waits. Also home of the event that blocked waiters of counters sleep on.

#include "engine_cpp/1-threads/Synchro.h"
#include "engine_cpp/1-threads/SyncCounter.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>

namespace Vantu {

// A manual- or auto-reset event. A wait first watches the flag for a short while: a counter's
// last decrement usually lands within microseconds, and a thread put to sleep on the condition
// variable takes tens of them to wake.
class Event
{
public:
    explicit Event(bool manualReset) : m_manualReset(manualReset) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void signal();
    void reset();
    // timeoutMs -1 (or any negative value) waits without limit; false when the time ran out.
    bool wait(int32_t timeoutMs);

private:
    // Pause hints a wait with time left spends watching the flag before it sleeps.
    static constexpr int32_t kSpinsBeforeSleep = 2000;

    const bool m_manualReset;
    // Written under the mutex only; read without it while spinning.
    std::atomic<bool> m_signalled{false};
    std::condition_variable m_condition;
    Mutex m_mutex;
};

using JobEntryPoint = void (*)(void* data);

// One job, copied into the queues.
struct JobDecl
{
    JobEntryPoint m_entryPoint = nullptr;
    void* m_data = nullptr;
    SyncCounterID m_counter = INVALID_SYNC_COUNTER_ID; // stamped when queued
    int32_t m_stackType = 0;                           // JobMgr::kStackSmall or kStackBig

    // Runs the job on the calling thread and counts it done.
    void run();
};

class JobMgr_Fibers;

class JobMgr
{
public:
    static constexpr int32_t kNumPriorities = 3; // 0 is served first
    static constexpr int32_t kNumStackTypes = 2;
    static constexpr int32_t kStackSmall = 0;
    static constexpr int32_t kStackBig = 1;
    static constexpr int32_t kMaxWorkers = 32;

    struct Settings
    {
        // Worker count; 0 or less counts down from the logical processor count. The result is
        // kept between 1 and kMaxWorkers.
        int32_t m_numThreads = 0;
        // Affinity mask per worker, null for all processors; entries past m_numAffinities (when
        // not 0) are all processors too.
        const int32_t* m_affinities = nullptr;
        uint32_t m_numAffinities = 0;
        // More small fibers than workers: each worker runs on one, the rest carry waiting jobs.
        int32_t m_numFibers_SmallStack = 128;
        int32_t m_numFibers_BigStack = 16;
        uint32_t m_smallStackSize = 64 * 1024;
        uint32_t m_bigStackSize = 512 * 1024;
        uint32_t m_queueSizes[kNumPriorities] = {256, 256, 256};
        float m_timeSlice = 2.0f;       // ms a job may run before maybeYield yields
        float m_secondThreshold = 0.0f; // kept and returned only
        uint32_t m_spinCount = 10000;   // of the worker semaphore
    };

    struct Stats
    {
        uint32_t m_numWorkers = 0;
        uint32_t m_jobsStarted[kMaxWorkers] = {};
        uint32_t m_jobsFinished[kMaxWorkers] = {};
    };

    explicit JobMgr(const Settings& settings);
    // Flushes, then stops and joins the workers.
    ~JobMgr();
    JobMgr(const JobMgr&) = delete;
    JobMgr& operator=(const JobMgr&) = delete;

    static JobMgr* getSingleton() { return s_singleton; }

    // A new counter of value count for the jobs (their array gets it stamped); the invalid id
    // for count 0 or when nothing could be queued.
    SyncCounterID runJobs(JobDecl* jobs, uint32_t count, int32_t priority);
    // count copies of one job.
    SyncCounterID runJobs(const JobDecl& job, uint32_t count, int32_t priority);
    // On a counter the caller made with at least count; false when nothing was queued.
    bool runJobsWithCounter(JobDecl* jobs, uint32_t count, SyncCounterID counter, int32_t priority);
    // The same without letting the queue grow: false when it would have to.
    bool tryRunJobsWithCounter(JobDecl* jobs, uint32_t count, SyncCounterID counter, int32_t priority);

    // Until the counter falls to the value. A job's fiber parks and its worker goes on with
    // other work; any other thread blocks. Without a job manager: SyncCounter::Wait.
    static void waitForCounter(SyncCounterID id, int32_t value);

    // Main thread: returns once every queued job has run and every worker is idle; threads
    // that queue jobs meanwhile wait for its end.
    void flush();
    // Yields the current job when its time slice is used up; elsewhere nothing.
    void maybeYield();

    static void setCurrentFiberName(const char* name);
    static bool isInJob();
    static void createCounter(SyncCounterID& out, int32_t value) { SyncCounter::Create(out, value); }

    // Kept between 1 and the worker count; the others sleep once they finish their loop.
    void setActiveWorkerCount(int32_t n);
    void setSpinCount(uint32_t n);
    uint32_t getSpinCount() const;
    uint32_t getWorkerCount() const;
    uint32_t getActiveWorkerCount() const;
    float getTimeSlice() const;
    float getSecondThreshold() const;
    // On a worker: the running job's time so far, or its current slice alone; elsewhere 0.
    float getCurrentJobTime() const;
    float getCurrentSliceTime() const;

    void updateStats();
    void getStats(Stats& out) const;

    JobMgr_Fibers* getImpl() const { return m_impl; }

private:
    JobMgr_Fibers* m_impl;
    static JobMgr* s_singleton;
};

} // namespace Vantu
