#pragma once
// The fiber scheduler behind JobMgr. Every worker runs the main loop on a fiber of the pool;
// jobs of three priorities and fibers ready to resume come from lock-free queues, counted by one
// worker semaphore (a unit per queued job or ready fiber).
//
// A fiber that leaves a worker cannot put itself where it goes (a parked or pooled fiber could
// be resumed elsewhere before its context is saved), so it leaves that in the worker's state and
// the fiber that runs next completes it.

#include "engine_cpp/1-jobs/JobMgr.h"
#include "engine_cpp/1-threads/Fiber.h"
#include "engine_cpp/1-threads/Semaphore.h"
#include "engine_cpp/1-threads/Thread.h"

#include <concurrentqueue/blockingconcurrentqueue.h>
#include <concurrentqueue/concurrentqueue.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Vantu {

struct JobQueueTraits : moodycamel::ConcurrentQueueDefaultTraits
{
    // Through the engine's global heap like every other allocation.
    static void* malloc(size_t size);
    static void free(void* block);
};

class JobMgr_Fibers
{
public:
    using JobQueue = moodycamel::ConcurrentQueue<JobDecl, JobQueueTraits>;
    using FiberQueue = moodycamel::BlockingConcurrentQueue<Fiber*, JobQueueTraits>;

    enum State : int32_t
    {
        kNone = 0,
        kWaitOnCounter = 1,
        kRequeue = 2,
        kReturnToPool = 3,
    };

    struct alignas(64) Worker
    {
        Worker(JobMgr_Fibers* jobMgr, uint32_t index);
        ~Worker();
        Worker(const Worker&) = delete;
        Worker& operator=(const Worker&) = delete;

        // A fiber to run a job of that stack type; null only when the manager stops first.
        Fiber* acquireFiber(int32_t stackType);
        void setState(int32_t state, Fiber* fiber, SyncCounterID counter = INVALID_SYNC_COUNTER_ID, int32_t value = 0);
        // The post-switch step, run by the fiber that just gained control.
        void completeState();

        JobMgr_Fibers* m_jobMgr;
        JobQueue* m_jobQueue[JobMgr::kNumPriorities];
        moodycamel::ProducerToken* m_jobProducer[JobMgr::kNumPriorities];
        moodycamel::ConsumerToken* m_jobConsumer[JobMgr::kNumPriorities];
        FiberQueue* m_waitingQueue[JobMgr::kNumPriorities];
        moodycamel::ProducerToken* m_waitingProducer[JobMgr::kNumPriorities];
        moodycamel::ConsumerToken* m_waitingConsumer[JobMgr::kNumPriorities];
        moodycamel::ProducerToken* m_fiberPoolProducer[JobMgr::kNumStackTypes];
        moodycamel::ConsumerToken* m_fiberPoolConsumer[JobMgr::kNumStackTypes];
        int32_t m_currentPriority = 0;
        int32_t m_currentStackType = JobMgr::kStackSmall;
        int32_t m_state = kNone;
        Fiber* m_stateFiber = nullptr;
        SyncCounterID m_stateCounter = INVALID_SYNC_COUNTER_ID;
        int32_t m_stateValue = 0;
        JobDecl m_pendingJob;
        float m_jobTime = 0.0f;   // ms of the running job before its current slice
        int64_t m_sliceStart = 0; // performance-counter stamp
        Thread m_thread;
        uint32_t m_threadID = 0;
        uint32_t m_index;
        Atomic m_jobsStarted{0};
        Atomic m_jobsFinished{0};
    };

    explicit JobMgr_Fibers(const JobMgr::Settings& settings);
    ~JobMgr_Fibers();
    JobMgr_Fibers(const JobMgr_Fibers&) = delete;
    JobMgr_Fibers& operator=(const JobMgr_Fibers&) = delete;

    // numThreads as the settings give it, counted from the processor count, kept in 1..32.
    static uint32_t workerCountFor(int32_t numThreads, uint32_t processorCount);

    // The worker record of the calling thread, null on other threads. Read anew after every
    // switch: a job may have moved to another thread.
    static Worker* getCurrentWorker();

    bool queueJobs(JobDecl* jobs, uint32_t count, SyncCounterID counter, int32_t priority, bool blocking);
    void waitForCounter(SyncCounterID id, int32_t value);
    void yield();
    void maybeYield();
    void flush();

    bool isStopping() const { return m_stopping.load(std::memory_order_acquire); }
    void setActiveWorkerCount(int32_t n);
    uint32_t getActiveWorkerCount() const { return static_cast<uint32_t>(m_activeWorkerCount.load_Relaxed()); }
    uint32_t getWorkerCount() const { return m_numWorkers; }
    void setSpinCount(uint32_t n) { m_workerSemaphore.setSpinCount(static_cast<int32_t>(n)); }
    uint32_t getSpinCount() const { return static_cast<uint32_t>(m_workerSemaphore.getSpinCount()); }
    float getTimeSlice() const { return m_timeSlice; }
    float getSecondThreshold() const { return m_secondThreshold; }
    float getCurrentJobTime() const;
    float getCurrentSliceTime() const;
    void updateStats();
    void getStats(JobMgr::Stats& out) const;

    // The stack type of one of this manager's fibers; -1 (asserted) for any other.
    int32_t getStackType(const Fiber* fiber) const;

private:
    void createFibers(int32_t count, uint32_t stackSize, int32_t stackType);
    void startWorkers(const JobMgr::Settings& settings);
    static uint32_t WorkerThread(void* worker);
    static void mainLoop(void* jobMgr);
    void runJob(Worker* worker, JobDecl& job);
    bool tryPriority(Worker* worker, int32_t priority);
    // Leaves this fiber in the worker's state and runs another; false (nothing changed) when no
    // fiber could be had because the manager stops.
    bool leaveFiber(Worker* worker, int32_t state, SyncCounterID counter, int32_t value);
    void sleepWhileInactive(const Worker* worker);
    template <int32_t Priority>
    static void wakeFibers(Fiber** fibers, uint32_t count);
    void wake(int32_t priority, Fiber** fibers, uint32_t count);
    bool allWorkersIdle() const;

    static JobMgr_Fibers* s_instance; // the wake functions have no other way to it

    JobQueue* m_jobQueues[JobMgr::kNumPriorities];
    FiberQueue* m_waitingFibers[JobMgr::kNumPriorities];
    FiberQueue* m_fiberPool[JobMgr::kNumStackTypes];
    LightweightSemaphore m_workerSemaphore;
    Atomic m_activeWorkerCount{0};
    float m_timeSlice;
    float m_secondThreshold;
    std::atomic<bool> m_stopping{false};
    JobMgr::Stats m_stats;
    std::atomic<SyncCounterID> m_ongoingFlush{INVALID_SYNC_COUNTER_ID};
    // Inactive workers sleep here until they are counted active again or the manager stops (a
    // predicate, not a manual-reset event, so that they really sleep).
    std::mutex m_activeWorkersMutex;
    std::condition_variable m_activeWorkersEvent;
    Atomic m_inactiveSleepers{0};
    Fiber* m_smallFibers = nullptr;
    Fiber* m_smallFibersEnd = nullptr;
    Fiber* m_bigFibers = nullptr;
    Fiber* m_bigFibersEnd = nullptr;
    Worker* m_workers = nullptr;
    uint32_t m_numWorkers = 0;
};

} // namespace Vantu
