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

    // Jobs that a worker's own jobs queued, beside the shared queues and counted by the same
    // semaphore: the worker takes the newest first (the children of the job it runs, warm in its
    // cache), other workers take the oldest. The lock is held for a few copies and never waited
    // for: a worker that finds it taken looks elsewhere (its holder may have been preempted).
    class LocalJobs
    {
    public:
        static constexpr uint32_t kCapacity = 64;

        // As many as fit, in order (none while the lock is taken); the number taken in.
        uint32_t push(const JobDecl* jobs, uint32_t count);
        bool hasRoomFor(uint32_t count) const { return m_count.load(std::memory_order_relaxed) + count <= kCapacity; }
        bool popNewest(JobDecl& out) { return takeEnd(out, End::Newest); }
        bool takeOldest(JobDecl& out) { return takeEnd(out, End::Oldest); }
        // The newest job only when it is one of that counter's, has an entry point and runs on
        // that stack type: one a waiting job can run on its own fiber.
        bool popNewestOf(SyncCounterID counter, int32_t stackType, JobDecl& out)
        {
            const Match match{counter, stackType};
            return takeEnd(out, End::Newest, &match);
        }
        bool looksEmpty() const { return m_count.load(std::memory_order_relaxed) == 0; }

    private:
        enum class End
        {
            Newest,
            Oldest
        };
        struct Match
        {
            SyncCounterID counter;
            int32_t stackType;
        };
        // One job from that end (none while the lock is taken, nor when it does not match).
        bool takeEnd(JobDecl& out, End end, const Match* match = nullptr);

        // Taken only by try_lock (with std::unique_lock and std::try_to_lock).
        class Lock
        {
        public:
            bool try_lock()
            {
                return !m_taken.load(std::memory_order_relaxed) && !m_taken.exchange(true, std::memory_order_acquire);
            }
            void unlock() { m_taken.store(false, std::memory_order_release); }

        private:
            std::atomic<bool> m_taken{false};
        };

        Lock m_lock;
        std::atomic<uint32_t> m_count{0}; // written under the lock, read without it as a hint
        uint32_t m_oldest = 0;
        JobDecl m_jobs[kCapacity];
    };

    struct alignas(64) Worker
    {
        Worker(JobMgr_Fibers* jobMgr, uint32_t index);
        ~Worker();
        Worker(const Worker&) = delete;
        Worker& operator=(const Worker&) = delete;

        // A fiber to run a job of that stack type; null only when the manager stops first.
        Fiber* acquireFiber(int32_t stackType);
        // The priority is the one the left fiber's job runs at (it is woken into that queue).
        void setState(int32_t state, Fiber* fiber, int32_t priority, SyncCounterID counter = INVALID_SYNC_COUNTER_ID,
                      int32_t value = 0);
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
        int32_t m_statePriority = 0;
        JobDecl m_pendingJob;
        int32_t m_pendingPriority = 0;
        float m_jobTime = 0.0f;    // ms of the running job before its current slice
        uint64_t m_sliceStart = 0; // cycle stamp (plat::readCycleCounter)
        Thread m_thread;
        uint32_t m_threadID = 0;
        uint32_t m_index;
        // Written by this worker's thread only (a job counts on the worker it runs on): a plain
        // store, no locked instruction per job. updateStats reads them against what it last saw.
        Atomic m_jobsStarted{0};
        Atomic m_jobsFinished{0};
        uint32_t m_jobsStartedSeen = 0;
        uint32_t m_jobsFinishedSeen = 0;
        void countJobStarted() { m_jobsStarted.store(m_jobsStarted.load_Relaxed() + 1, 0); }
        void countJobFinished() { m_jobsFinished.store(m_jobsFinished.load_Relaxed() + 1, 0); }
        LocalJobs m_localJobs[JobMgr::kNumPriorities];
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
    // A ready fiber or a job of that priority, from wherever one is: the ready fibers, the
    // worker's own jobs, the shared queue, the other workers' own jobs. The caller holds a unit
    // of the worker semaphore for it.
    bool takeWork(Worker* worker, int32_t priority, Fiber*& ready, JobDecl& job, bool* fromSharedQueue = nullptr);
    // After a job from the shared queue: more of its jobs, up to this worker's share of the free
    // units, into the worker's own jobs (their units stay in the semaphore, so other workers
    // still wake for them and take them oldest first).
    void takeBatch(Worker* worker, int32_t priority);
    // The stack type a job asks for (an invalid one is asserted and taken as small).
    int32_t stackTypeOf(const JobDecl& job) const;
    bool hasFibersOf(int32_t stackType) const;
    // Runs a job on this fiber, or on a fresh one of its stack type.
    void dispatchJob(Worker* worker, JobDecl& job, int32_t priority);
    // Runs on this fiber a job the waiting one queued, as a call: false when it must not (another
    // counter, a value above 0, another stack type, too little stack left).
    bool canRunNested(const JobDecl& job, SyncCounterID id, int32_t value, const Worker* worker) const;
    void runNested(Worker* worker, JobDecl& job);
    // Leaves the waiting fiber for a ready one or for a job on a fresh fiber; false when no fiber
    // could be had (stopping: the job has then run here).
    bool leaveWaitingFiber(Worker* worker, Fiber* ready, JobDecl& job, int32_t priority, SyncCounterID id,
                           int32_t value);
    // Leaves this fiber in the worker's state and runs another; false (nothing changed) when no
    // fiber could be had because the manager stops.
    bool leaveFiber(Worker* worker, int32_t state, SyncCounterID counter, int32_t value);
    void sleepWhileInactive(const Worker* worker);
    template <int32_t Priority>
    static void wakeFibers(Fiber** fibers, uint32_t count);
    void wake(int32_t priority, Fiber** fibers, uint32_t count);
    bool allWorkersIdle() const;
    // Milliseconds since a cycle stamp.
    float elapsedMs(uint64_t start) const;
    // The cycle counter's rate, from the performance counter since start.
    void refreshCycleRate();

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
    uint32_t m_stackSizes[JobMgr::kNumStackTypes] = {};
    // Where cycle stamps are converted from: the performance counter and the cycles at start.
    int64_t m_startTime = 0;
    uint64_t m_startCycles = 0;
    std::atomic<double> m_msPerCycle{0.0}; // written by the constructor and updateStats
    Worker* m_workers = nullptr;
    uint32_t m_numWorkers = 0;
};

} // namespace Vantu
