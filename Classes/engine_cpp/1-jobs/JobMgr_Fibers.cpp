// GCC 12 at -O2 reports a false overflow inside the queue's inlined bulk enqueue.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif

#include "engine_cpp/1-jobs/JobMgr_Fibers.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-memory/Memory.h"
#include "engine_cpp/1-texts/StringUtils.h"
#include "engine_cpp/1-time/PerfCounter.h"
#include "engine_cpp/1-time/Profiler.h"
#include "engine_win32/1-threads/WinThread.h"
#include "highlevel_cpp/1-texts/StringHash.h"
#include "platform/Cpu.h"
#include "platform/Fiber.h"
#include "platform/GLContext.h"

#include <algorithm>
#include <iterator>
#include <new>

namespace Vantu {

namespace {

constexpr const char* kMainLoopName = "JobMgrMainLoop";
constexpr uint32_t kDecrJobCounterHash = StringHash::hash("DecrJobCounter");
// How long a worker short of fibers waits between two looks at the stopping flag.
constexpr int64_t kFiberWaitUs = 10000;
// Idle workers yield their processor this often while they spin: a worker that holds work may be
// waiting for one when workers outnumber free cores.
constexpr int32_t kWorkerSpinsPerYield = 128;
// At most this many jobs move from a shared queue to a worker's own in one go.
constexpr int32_t kSharedTakeMax = 16;
// Stack a nested job may not use, beyond what its stack type promises it.
constexpr size_t kNestedStackMargin = 16 * 1024;

thread_local JobMgr_Fibers::Worker* t_currentWorker = nullptr;

PLAT_FIBER_TLS_ACCESS JobMgr_Fibers::Worker* readCurrentWorker()
{
    PLAT_FIBER_TLS_BARRIER();
    return t_currentWorker;
}

PLAT_FIBER_TLS_ACCESS void writeCurrentWorker(JobMgr_Fibers::Worker* worker)
{
    PLAT_FIBER_TLS_BARRIER();
    t_currentWorker = worker;
}

bool isValidPriority(int32_t priority)
{
    return priority >= 0 && priority < JobMgr::kNumPriorities;
}

} // namespace

JobMgr_Fibers* JobMgr_Fibers::s_instance = nullptr;

void* JobQueueTraits::malloc(size_t size)
{
    return ::operator new(size, std::nothrow);
}

void JobQueueTraits::free(void* block)
{
    ::operator delete(block);
}

// ---------------------------------------------------------------------------------------------
// A worker's own jobs

uint32_t JobMgr_Fibers::LocalJobs::push(const JobDecl* jobs, uint32_t count)
{
    std::unique_lock<Lock> lock(m_lock, std::try_to_lock);
    if (!lock.owns_lock())
        return 0;
    const uint32_t held = m_count.load(std::memory_order_relaxed);
    const uint32_t taken = std::min(count, kCapacity - held);
    for (uint32_t i = 0; i < taken; ++i)
        m_jobs[(m_oldest + held + i) % kCapacity] = jobs[i];
    m_count.store(held + taken, std::memory_order_relaxed);
    return taken;
}

bool JobMgr_Fibers::LocalJobs::takeEnd(JobDecl& out, End end, const Match* match)
{
    if (looksEmpty())
        return false;
    std::unique_lock<Lock> lock(m_lock, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    const uint32_t held = m_count.load(std::memory_order_relaxed);
    if (held == 0)
        return false;
    const uint32_t at = end == End::Newest ? (m_oldest + held - 1) % kCapacity : m_oldest;
    if (match && !(m_jobs[at].m_counter == match->counter && m_jobs[at].m_entryPoint &&
                   m_jobs[at].m_stackType == match->stackType))
        return false;
    out = m_jobs[at];
    if (end == End::Oldest)
        m_oldest = (m_oldest + 1) % kCapacity;
    m_count.store(held - 1, std::memory_order_relaxed);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Worker records

JobMgr_Fibers::Worker::Worker(JobMgr_Fibers* jobMgr, uint32_t index) : m_jobMgr(jobMgr), m_index(index)
{
    VANTU_ASSERT((size_t)this % 64 == 0);
    for (int32_t p = 0; p < JobMgr::kNumPriorities; ++p)
    {
        m_jobQueue[p] = jobMgr->m_jobQueues[p];
        m_jobProducer[p] = new moodycamel::ProducerToken(*m_jobQueue[p]);
        m_jobConsumer[p] = new moodycamel::ConsumerToken(*m_jobQueue[p]);
        m_waitingQueue[p] = jobMgr->m_waitingFibers[p];
        m_waitingProducer[p] = new moodycamel::ProducerToken(*m_waitingQueue[p]);
        m_waitingConsumer[p] = new moodycamel::ConsumerToken(*m_waitingQueue[p]);
    }
    for (int32_t t = 0; t < JobMgr::kNumStackTypes; ++t)
    {
        m_fiberPoolProducer[t] = new moodycamel::ProducerToken(*jobMgr->m_fiberPool[t]);
        m_fiberPoolConsumer[t] = new moodycamel::ConsumerToken(*jobMgr->m_fiberPool[t]);
    }
}

JobMgr_Fibers::Worker::~Worker()
{
    for (int32_t p = 0; p < JobMgr::kNumPriorities; ++p)
    {
        delete m_jobProducer[p];
        delete m_jobConsumer[p];
        delete m_waitingProducer[p];
        delete m_waitingConsumer[p];
    }
    for (int32_t t = 0; t < JobMgr::kNumStackTypes; ++t)
    {
        delete m_fiberPoolProducer[t];
        delete m_fiberPoolConsumer[t];
    }
}

Fiber* JobMgr_Fibers::Worker::acquireFiber(int32_t _stackType)
{
    FiberQueue& pool = *m_jobMgr->m_fiberPool[_stackType];
    Fiber* fiber = nullptr;
    if (pool.try_dequeue(*m_fiberPoolConsumer[_stackType], fiber))
        return fiber;
    VANTU_REPORT(-1, "m_jobMgr->m_fiberPool[_stackType].try_dequeue(*m_fiberPoolConsumer[_stackType], fiber)",
                 "JobMgr: Not enough fibers to start a new job. (stack type %d)", _stackType);
    // Another worker gives one back when its job ends; a stop ends the wait too.
    while (!pool.wait_dequeue_timed(*m_fiberPoolConsumer[_stackType], fiber, kFiberWaitUs))
    {
        if (m_jobMgr->isStopping())
            return nullptr;
    }
    return fiber;
}

void JobMgr_Fibers::Worker::setState(int32_t state, Fiber* fiber, int32_t priority, SyncCounterID counter,
                                     int32_t value)
{
    VANTU_ASSERT(m_state == kNone);
    m_state = state;
    m_stateFiber = fiber;
    m_stateCounter = counter;
    m_stateValue = value;
    m_statePriority = priority;
}

void JobMgr_Fibers::Worker::completeState()
{
    Fiber* fiber = m_stateFiber;
    const int32_t state = m_state;
    m_state = kNone;
    m_stateFiber = nullptr;
    switch (state)
    {
    case kWaitOnCounter:
    {
        static constexpr WakeFiberFunc kWake[] = {&wakeFibers<0>, &wakeFibers<1>, &wakeFibers<2>};
        static_assert(std::size(kWake) == JobMgr::kNumPriorities, "one wake function per priority");
        SyncCounter::AddWaitingFiber(m_stateCounter, m_stateValue, fiber, kWake[m_statePriority]);
        break;
    }
    case kRequeue: m_jobMgr->wake(m_statePriority, &fiber, 1); break;
    case kReturnToPool:
    {
        const int32_t stackType = m_jobMgr->getStackType(fiber);
        if (stackType >= 0)
            m_jobMgr->m_fiberPool[stackType]->enqueue(*m_fiberPoolProducer[stackType], fiber);
        break;
    }
    default: break;
    }
    const int32_t running = m_jobMgr->getStackType(Fiber::getCurrent());
    m_currentStackType = running >= 0 ? running : JobMgr::kStackSmall;
}

// ---------------------------------------------------------------------------------------------
// Construction and shutdown

uint32_t JobMgr_Fibers::workerCountFor(int32_t numThreads, uint32_t processorCount)
{
    int64_t count = numThreads;
    if (count <= 0)
        count += static_cast<int64_t>(processorCount);
    // Signed all the way: a count below 1 would leave queued jobs with nobody to run them.
    return static_cast<uint32_t>(std::clamp<int64_t>(count, 1, JobMgr::kMaxWorkers));
}

JobMgr_Fibers::JobMgr_Fibers(const JobMgr::Settings& settings)
    : m_workerSemaphore(0, static_cast<int32_t>(settings.m_spinCount)), m_timeSlice(settings.m_timeSlice),
      m_secondThreshold(settings.m_secondThreshold)
{
    VANTU_ASSERT(s_instance == nullptr, "JobMgr: only one job manager at a time");
    s_instance = this;
    for (int32_t p = 0; p < JobMgr::kNumPriorities; ++p)
    {
        m_jobQueues[p] = new JobQueue(settings.m_queueSizes[p]);
        m_waitingFibers[p] = new FiberQueue();
    }
    for (int32_t t = 0; t < JobMgr::kNumStackTypes; ++t)
        m_fiberPool[t] = new FiberQueue();

    m_numWorkers = workerCountFor(settings.m_numThreads, getLogicalProcessorCount());
    const int32_t nbThreads = static_cast<int32_t>(m_numWorkers);
    int32_t numSmall = std::max(settings.m_numFibers_SmallStack, 0);
    const int32_t numBig = std::max(settings.m_numFibers_BigStack, 0);
    if (!(settings.m_numFibers_SmallStack > nbThreads))
    {
        VANTU_REPORT(-1, "settings.m_numFibers_SmallStack > nbThreads");
        // Every worker runs on one; with none left over the first wait would stall for good.
        numSmall = nbThreads + 1;
    }
    const int64_t nbCounters = static_cast<int64_t>(numSmall) + numBig;
    VANTU_ASSERT(nbCounters < (1 << 16) - 1);

    m_workerSemaphore.setYieldInterval(kWorkerSpinsPerYield);
    m_startTime = PerfCounter::now();
    m_startCycles = plat::readCycleCounter();
    m_stackSizes[JobMgr::kStackSmall] = settings.m_smallStackSize;
    m_stackSizes[JobMgr::kStackBig] = settings.m_bigStackSize;
    createFibers(numSmall, settings.m_smallStackSize, JobMgr::kStackSmall);
    createFibers(numBig, settings.m_bigStackSize, JobMgr::kStackBig);

    m_activeWorkerCount.store(nbThreads, 5);
    refreshCycleRate(); // over the creation of the fibers; every frame refines it
    startWorkers(settings);
}

void JobMgr_Fibers::createFibers(int32_t count, uint32_t stackSize, int32_t stackType)
{
    Fiber* fibers = count > 0 ? new Fiber[count] : nullptr;
    for (int32_t i = 0; i < count; ++i)
    {
        if (fibers[i].init(&JobMgr_Fibers::mainLoop, this, stackSize, kMainLoopName))
            m_fiberPool[stackType]->enqueue(&fibers[i]);
    }
    if (stackType == JobMgr::kStackSmall)
    {
        m_smallFibers = fibers;
        m_smallFibersEnd = fibers + count;
    }
    else
    {
        m_bigFibers = fibers;
        m_bigFibersEnd = fibers + count;
    }
}

void JobMgr_Fibers::startWorkers(const JobMgr::Settings& settings)
{
    // Workers get OpenGL contexts shared with their creator's, when it has one to share.
    const bool withGLContext = plat::getCurrentGLContext() != nullptr;
    if (!withGLContext)
    {
        static bool s_logged = false;
        if (!s_logged)
            debugPrint("[jobmgr] no current OpenGL context: workers start without one\n");
        s_logged = true;
    }

    m_workers = static_cast<Worker*>(sysAlignedMalloc(sizeof(Worker) * m_numWorkers, 64, __FILE__, __LINE__));
    for (uint32_t i = 0; i < m_numWorkers; ++i)
    {
        Worker* worker = new (&m_workers[i]) Worker(this, i);
        ThreadDesc desc;
        desc.m_stackSize = 2048; // jobs run on fiber stacks
        desc.m_name = "JobMgr::WorkerThread";
        const bool hasAffinity = settings.m_affinities &&
                                 (settings.m_numAffinities == 0 || i < settings.m_numAffinities);
        desc.m_affinity = hasAffinity ? settings.m_affinities[i] : -1;
        desc.m_createGLContext = withGLContext;
        const bool started = worker->m_thread.start(&JobMgr_Fibers::WorkerThread, worker, desc);
        VANTU_ASSERT(started, "JobMgr: worker %u could not start", i);
    }
}

JobMgr_Fibers::~JobMgr_Fibers()
{
    m_stopping.store(true, std::memory_order_release);
    {
        // Under the mutex: a worker between its predicate test and its sleep still sees it.
        std::lock_guard<std::mutex> lock(m_activeWorkersMutex);
    }
    m_activeWorkersEvent.notify_all();
    m_workerSemaphore.signal(static_cast<int32_t>(m_numWorkers));
    for (uint32_t i = 0; i < m_numWorkers; ++i)
    {
        m_workers[i].m_thread.join();
        m_workers[i].~Worker();
    }
    sysAlignedFree(m_workers, __FILE__, __LINE__);
    m_workers = nullptr;

    delete[] m_smallFibers;
    delete[] m_bigFibers;
    for (int32_t t = JobMgr::kNumStackTypes - 1; t >= 0; --t)
        delete m_fiberPool[t];
    for (int32_t p = JobMgr::kNumPriorities - 1; p >= 0; --p)
        delete m_waitingFibers[p];
    for (int32_t p = JobMgr::kNumPriorities - 1; p >= 0; --p)
        delete m_jobQueues[p];
    s_instance = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Workers and their main loop

JobMgr_Fibers::Worker* JobMgr_Fibers::getCurrentWorker()
{
    return readCurrentWorker();
}

uint32_t JobMgr_Fibers::WorkerThread(void* data)
{
    Worker* worker = static_cast<Worker*>(data);
    worker->m_threadID = getCurrentThreadId();
    writeCurrentWorker(worker);
    if (Fiber* first = worker->acquireFiber(JobMgr::kStackSmall))
        first->Run();
    writeCurrentWorker(nullptr);
    return 0;
}

void JobMgr_Fibers::mainLoop(void* data)
{
    JobMgr_Fibers* jobMgr = static_cast<JobMgr_Fibers*>(data);
    getCurrentWorker()->completeState();
    while (!jobMgr->isStopping())
    {
        Worker* worker = getCurrentWorker();
        VANTU_ASSERT(worker->m_threadID == getCurrentThreadId());
        if (worker->m_pendingJob.m_entryPoint)
        {
            JobDecl job = worker->m_pendingJob;
            worker->m_pendingJob = JobDecl();
            worker->m_currentPriority = worker->m_pendingPriority;
            jobMgr->runJob(worker, job);
            continue;
        }
        if (worker->m_index < static_cast<uint32_t>(jobMgr->m_activeWorkerCount.load_Relaxed()))
        {
            jobMgr->m_workerSemaphore.wait();
            if (jobMgr->isStopping())
                break;
            if (worker->m_index >= static_cast<uint32_t>(jobMgr->m_activeWorkerCount.load_Relaxed()))
            {
                // Throttled while it waited: the unit is for an active worker.
                jobMgr->m_workerSemaphore.signal(1);
                continue;
            }
            // The unit stands for an item that may not be visible yet in its queue.
            for (int32_t priority = 0; !jobMgr->tryPriority(worker, priority);)
            {
                if (++priority == JobMgr::kNumPriorities)
                {
                    priority = 0;
                    if (jobMgr->isStopping())
                        break;
                    plat::cpuPause();
                }
            }
        }
        else
        {
            jobMgr->sleepWhileInactive(worker);
        }
    }
    // Nothing resumes a fiber that left its loop: it only ends its thread's hosting.
    for (;;)
        Fiber::switchToStartupFiber();
}

bool JobMgr_Fibers::takeWork(Worker* worker, int32_t priority, Fiber*& ready, JobDecl& job, bool* fromSharedQueue)
{
    if (m_waitingFibers[priority]->try_dequeue(*worker->m_waitingConsumer[priority], ready))
        return true;
    if (worker->m_localJobs[priority].popNewest(job))
        return true;
    if (m_jobQueues[priority]->try_dequeue(*worker->m_jobConsumer[priority], job))
    {
        if (fromSharedQueue)
            *fromSharedQueue = true;
        return true;
    }
    for (uint32_t i = 1; i < m_numWorkers; ++i)
    {
        const uint32_t other = (worker->m_index + i) % m_numWorkers;
        if (m_workers[other].m_localJobs[priority].takeOldest(job))
            return true;
    }
    return false;
}

void JobMgr_Fibers::takeBatch(Worker* worker, int32_t priority)
{
    LocalJobs& own = worker->m_localJobs[priority];
    const int32_t active = std::max<int32_t>(m_activeWorkerCount.load_Relaxed(), 1);
    const int32_t share = std::min<int32_t>(m_workerSemaphore.getAvailableCount() / active, kSharedTakeMax);
    if (share <= 0 || !own.hasRoomFor(static_cast<uint32_t>(share)))
        return;
    JobDecl taken[kSharedTakeMax];
    const uint32_t count = static_cast<uint32_t>(
        m_jobQueues[priority]->try_dequeue_bulk(*worker->m_jobConsumer[priority], taken, static_cast<size_t>(share)));
    uint32_t kept = own.push(taken, count);
    // A stealer held the lock: the rest goes back where it came from, its units untouched.
    while (kept < count &&
           !m_jobQueues[priority]->enqueue_bulk(*worker->m_jobProducer[priority], taken + kept, count - kept))
        kept += own.push(taken + kept, count - kept);
}

bool JobMgr_Fibers::tryPriority(Worker* worker, int32_t priority)
{
    Fiber* ready = nullptr;
    JobDecl job;
    bool fromSharedQueue = false;
    if (!takeWork(worker, priority, ready, job, &fromSharedQueue))
        return false;
    worker->m_currentPriority = priority;
    if (ready)
    {
        worker->setState(kReturnToPool, Fiber::getCurrent(), priority);
        Fiber::switchTo(ready);
        getCurrentWorker()->completeState();
        return true;
    }
    if (fromSharedQueue)
        takeBatch(worker, priority);
    dispatchJob(worker, job, priority);
    return true;
}

void JobMgr_Fibers::dispatchJob(Worker* worker, JobDecl& job, int32_t priority)
{
    worker->m_currentPriority = priority;
    const int32_t stackType = stackTypeOf(job);
    // A manager without fibers of that type runs such jobs on what it has rather than never.
    if (stackType == worker->m_currentStackType || !job.m_entryPoint || !hasFibersOf(stackType))
    {
        runJob(worker, job);
        return;
    }
    Fiber* fiber = worker->acquireFiber(stackType);
    if (!fiber)
    {
        runJob(worker, job); // stopping: run it here rather than drop it
        return;
    }
    worker->setState(kReturnToPool, Fiber::getCurrent(), priority);
    worker->m_pendingJob = job;
    worker->m_pendingPriority = priority;
    Fiber::switchTo(fiber);
    getCurrentWorker()->completeState();
}

void JobMgr_Fibers::runJob(Worker* worker, JobDecl& job)
{
    worker->countJobStarted();
    worker->m_jobTime = 0.0f;
    worker->m_sliceStart = plat::readCycleCounter();
    if (job.m_entryPoint)
        job.m_entryPoint(job.m_data);
    // The job may have waited and ended on another thread.
    worker = getCurrentWorker();
    worker->countJobFinished();
    Fiber* fiber = Fiber::getCurrent();
    fiber->resetName(kMainLoopName);
    fiber->clearLocals();
    if (SyncCounter::isValid(job.m_counter))
    {
        Profiler* profiler = g_waitProfiling ? Profiler::getSingleton() : nullptr;
        if (profiler)
            profiler->beginEvent("DecrJobCounter", kDecrJobCounterHash);
        SyncCounter::Decrement(job.m_counter, 1);
        if (profiler)
            profiler->endEvent("DecrJobCounter", kDecrJobCounterHash);
    }
}

void JobMgr_Fibers::sleepWhileInactive(const Worker* worker)
{
    std::unique_lock<std::mutex> lock(m_activeWorkersMutex);
    m_inactiveSleepers.fetchAdd(1, 5);
    m_activeWorkersEvent.wait(lock, [&] {
        return worker->m_index < static_cast<uint32_t>(m_activeWorkerCount.load_Relaxed()) || isStopping();
    });
    m_inactiveSleepers.fetchAdd(-1, 5);
}

void JobMgr_Fibers::setActiveWorkerCount(int32_t n)
{
    // At least one, or queued jobs would never run and every wait on them would hang.
    const int32_t count = std::clamp<int32_t>(n, 1, static_cast<int32_t>(m_numWorkers));
    {
        std::lock_guard<std::mutex> lock(m_activeWorkersMutex);
        m_activeWorkerCount.store(count, 5);
    }
    m_activeWorkersEvent.notify_all();
}

int32_t JobMgr_Fibers::stackTypeOf(const JobDecl& job) const
{
    if (job.m_stackType == JobMgr::kStackSmall || job.m_stackType == JobMgr::kStackBig)
        return job.m_stackType;
    VANTU_ASSERT(false, "JobMgr: invalid stack type %d", job.m_stackType);
    return JobMgr::kStackSmall;
}

bool JobMgr_Fibers::hasFibersOf(int32_t stackType) const
{
    return stackType == JobMgr::kStackSmall ? m_smallFibers != m_smallFibersEnd : m_bigFibers != m_bigFibersEnd;
}

int32_t JobMgr_Fibers::getStackType(const Fiber* fiber) const
{
    if (fiber >= m_smallFibers && fiber < m_smallFibersEnd)
        return JobMgr::kStackSmall;
    if (fiber >= m_bigFibers && fiber < m_bigFibersEnd)
        return JobMgr::kStackBig;
    VANTU_ASSERT(false);
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Queuing, waking, waiting

bool JobMgr_Fibers::queueJobs(JobDecl* jobs, uint32_t nbJobs, SyncCounterID counterID, int32_t priority, bool blocking)
{
    if (nbJobs == 0)
    {
        VANTU_ASSERT(nbJobs > 0);
        return false;
    }
    // Nothing is queued on no queue: the caller hears so instead of waiting for jobs that never run.
    if (!isValidPriority(priority))
    {
        VANTU_ASSERT(false, "JobMgr: invalid priority %d", priority);
        return false;
    }
    Worker* worker = getCurrentWorker();
    if (worker && worker->m_jobMgr != this)
        worker = nullptr;
    if (!worker)
    {
        // Not during a flush: it waits for every worker to be idle.
        const SyncCounterID flushCounter = m_ongoingFlush.load(std::memory_order_acquire);
        if (SyncCounter::isValid(flushCounter))
            waitForCounter(flushCounter, 0);
    }
    if (SyncCounter::isValid(counterID))
    {
        const int32_t value = SyncCounter::GetValue(counterID);
        if (value < static_cast<int32_t>(nbJobs))
            VANTU_REPORT(0, "SyncCounter::GetValue(counterID) >= (s32)nbJobs",
                         "JobMgr: Trying to run %d jobs but counter value is only %d!", static_cast<int32_t>(nbJobs),
                         value);
    }
    for (JobDecl* jobsIter = jobs; jobsIter != jobs + nbJobs; ++jobsIter)
    {
        VANTU_ASSERT_CAT(0, jobsIter->m_entryPoint != NULL || isStopping(),
                         "JobMgr: Trying to run a job with no entry point!");
        jobsIter->m_counter = counterID;
    }
    // A worker keeps what its own jobs queue, while there is room; a refusal queues nothing.
    uint32_t kept = 0;
    if (worker && (blocking || worker->m_localJobs[priority].hasRoomFor(nbJobs)))
        kept = worker->m_localJobs[priority].push(jobs, nbJobs);
    if (kept < nbJobs)
    {
        JobQueue& queue = *m_jobQueues[priority];
        JobDecl* rest = jobs + kept;
        const uint32_t restCount = nbJobs - kept;
        bool queued;
        if (blocking)
            queued = worker ? queue.enqueue_bulk(*worker->m_jobProducer[priority], rest, restCount)
                            : queue.enqueue_bulk(rest, restCount);
        else
            queued = worker ? queue.try_enqueue_bulk(*worker->m_jobProducer[priority], rest, restCount)
                            : queue.try_enqueue_bulk(rest, restCount);
        if (!queued)
        {
            VANTU_ASSERT(kept == 0);
            return false;
        }
    }
    m_workerSemaphore.signal(static_cast<int32_t>(nbJobs));
    return true;
}

template <int32_t Priority>
void JobMgr_Fibers::wakeFibers(Fiber** fibers, uint32_t count)
{
    if (JobMgr_Fibers* jobMgr = s_instance)
        jobMgr->wake(Priority, fibers, count);
}

void JobMgr_Fibers::wake(int32_t priority, Fiber** fibers, uint32_t count)
{
    if (!isValidPriority(priority))
    {
        VANTU_ASSERT(false);
        priority = std::clamp<int32_t>(priority, 0, JobMgr::kNumPriorities - 1); // never lose a fiber
    }
    Worker* worker = getCurrentWorker();
    FiberQueue& queue = *m_waitingFibers[priority];
    if (worker && worker->m_jobMgr == this)
        queue.enqueue_bulk(*worker->m_waitingProducer[priority], fibers, count);
    else
        queue.enqueue_bulk(fibers, count);
    m_workerSemaphore.signal(static_cast<int32_t>(count));
}

bool JobMgr_Fibers::leaveFiber(Worker* worker, int32_t state, SyncCounterID counter, int32_t value)
{
    Fiber* next = worker->acquireFiber(JobMgr::kStackSmall);
    if (!next)
        return false;
    worker->setState(state, Fiber::getCurrent(), worker->m_currentPriority, counter, value);
    Fiber::switchTo(next);
    return true;
}

bool JobMgr_Fibers::canRunNested(const JobDecl& job, SyncCounterID id, int32_t value, const Worker* worker) const
{
    // Only a job the wait is for: the waiting job cannot go on before it ends anyway, so nesting
    // delays nobody (a job of another counter might wait for what this one does next).
    if (job.m_counter != id || value != 0 || !job.m_entryPoint || job.m_stackType != worker->m_currentStackType)
        return false;
    return plat::getFiberStackLeft() >= m_stackSizes[job.m_stackType] + kNestedStackMargin;
}

void JobMgr_Fibers::runNested(Worker* worker, JobDecl& job)
{
    Fiber* fiber = Fiber::getCurrent();
    Fiber::JobState saved;
    fiber->setAsideJobState(saved, kMainLoopName);
    runJob(worker, job);
    // The nested job may have waited and ended on another thread: the fiber is the same.
    fiber->restoreJobState(saved);
}

bool JobMgr_Fibers::leaveWaitingFiber(Worker* worker, Fiber* ready, JobDecl& job, int32_t priority, SyncCounterID id,
                                      int32_t value)
{
    Fiber* next = ready;
    if (!next)
    {
        if (!job.m_entryPoint)
        {
            runNested(worker, job); // nothing to run on a fiber: only its counter drops
            return false;
        }
        const int32_t wanted = stackTypeOf(job);
        next = worker->acquireFiber(hasFibersOf(wanted) ? wanted : JobMgr::kStackSmall);
        if (!next)
        {
            runNested(worker, job); // stopping: run it here rather than drop it
            return false;
        }
        worker->m_pendingJob = job;
        worker->m_pendingPriority = priority;
    }
    worker->setState(kWaitOnCounter, Fiber::getCurrent(), worker->m_currentPriority, id, value);
    worker->m_currentPriority = priority; // what runs next runs at its own
    Fiber::switchTo(next);
    return true;
}

void JobMgr_Fibers::waitForCounter(SyncCounterID id, int32_t value)
{
    // Tested again after every resume: a counter that had no room to park the fiber hands it
    // back at once, and the wait must not end before the value is reached.
    while (value < SyncCounter::GetValue(id))
    {
        Worker* worker = getCurrentWorker();
        if (!worker || worker->m_jobMgr != this || !Fiber::getCurrent())
        {
            SyncCounter::Wait(id, value);
            return;
        }
        const int32_t ownPriority = worker->m_currentPriority;
        // With a unit of work in hand: the jobs the wait is for run right here, anything else
        // takes this worker while the fiber parks.
        Fiber* ready = nullptr;
        JobDecl job;
        int32_t foundPriority = 0;
        // A unit that is there but lost to another taker is tried again: only none left parks.
        bool found = !isStopping() && m_workerSemaphore.tryWaitMany(1) == 1;
        // A job of this wait at the first priority goes first, before ready fibers: nothing
        // outranks it, and running it here costs no switch. Only one that can run right here: a
        // job that needs a fiber of its own is left to the ready fibers, which may free one.
        const bool ownJob = found && value == 0 &&
                            plat::getFiberStackLeft() >=
                                m_stackSizes[worker->m_currentStackType] + kNestedStackMargin &&
                            worker->m_localJobs[0].popNewestOf(id, worker->m_currentStackType, job);
        while (found && !ownJob && !takeWork(worker, foundPriority, ready, job))
        {
            if (++foundPriority == JobMgr::kNumPriorities)
            {
                foundPriority = 0;
                if (isStopping())
                {
                    // The unit may be one of those that wake the workers to end.
                    m_workerSemaphore.signal(1);
                    found = false;
                    foundPriority = 0;
                }
                plat::cpuPause();
            }
        }
        if (found)
        {
            if (!ready && canRunNested(job, id, value, worker))
            {
                // The nested job's span is not this job's time: its slice goes on after it.
                const float ownTime = worker->m_jobTime;
                const uint64_t ownSlice = worker->m_sliceStart;
                const uint64_t nestedStart = plat::readCycleCounter();
                worker->m_currentPriority = foundPriority;
                runNested(worker, job);
                worker = getCurrentWorker();
                worker->m_currentPriority = ownPriority;
                worker->m_jobTime = ownTime;
                worker->m_sliceStart = ownSlice + (plat::readCycleCounter() - nestedStart);
                continue;
            }
        }
        const float jobTime = worker->m_jobTime + elapsedMs(worker->m_sliceStart);
        // The job's open profiler markers go with the fiber to whichever worker resumes it.
        Profiling::MarkerStackRecord markers;
        Profiler* profiler = Profiler::getSingleton();
        if (profiler)
            profiler->saveEventStack(markers);
        const bool left = found ? leaveWaitingFiber(worker, ready, job, foundPriority, id, value)
                                : leaveFiber(worker, kWaitOnCounter, id, value);
        if (!left)
        {
            if (profiler)
                profiler->restoreEventStack(markers);
            if (found)
            {
                // The job found ran here: its span is not this job's time.
                worker = getCurrentWorker();
                worker->m_jobTime = jobTime;
                worker->m_sliceStart = plat::readCycleCounter();
                continue;
            }
            SyncCounter::Wait(id, value); // stopping: no fiber to go on with
            return;
        }
        worker = getCurrentWorker();
        worker->completeState();
        worker->m_jobTime = jobTime;
        worker->m_sliceStart = plat::readCycleCounter();
        if (profiler && Profiler::getSingleton() == profiler)
            profiler->restoreEventStack(markers);
    }
}

void JobMgr_Fibers::yield()
{
    Worker* worker = getCurrentWorker();
    if (!worker || worker->m_jobMgr != this || !Fiber::getCurrent())
        return;
    const float jobTime = worker->m_jobTime + elapsedMs(worker->m_sliceStart);
    if (!leaveFiber(worker, kRequeue, INVALID_SYNC_COUNTER_ID, 0))
        return;
    worker = getCurrentWorker();
    worker->completeState();
    worker->m_jobTime = jobTime;
    worker->m_sliceStart = plat::readCycleCounter();
}

void JobMgr_Fibers::maybeYield()
{
    const Worker* worker = getCurrentWorker();
    if (worker && elapsedMs(worker->m_sliceStart) >= m_timeSlice)
        yield();
}

// ---------------------------------------------------------------------------------------------
// Flush and statistics

float JobMgr_Fibers::elapsedMs(uint64_t start) const
{
    return static_cast<float>(static_cast<double>(plat::readCycleCounter() - start) *
                              m_msPerCycle.load(std::memory_order_relaxed));
}

void JobMgr_Fibers::refreshCycleRate()
{
    // The rate measured since the manager started: no clock read per job.
    const uint64_t sinceStart = plat::readCycleCounter() - m_startCycles;
    if (sinceStart == 0)
        return;
    const double ns = static_cast<double>(PerfCounter::elapsedNanoseconds(m_startTime, PerfCounter::now()));
    m_msPerCycle.store(ns / static_cast<double>(sinceStart) / 1e6, std::memory_order_relaxed);
}

bool JobMgr_Fibers::allWorkersIdle() const
{
    // Active workers idle on the semaphore; inactive ones sleep on their own condition.
    const int32_t idle = m_workerSemaphore.getWaitingCount() + m_inactiveSleepers.load_SeqCst();
    return idle >= static_cast<int32_t>(m_numWorkers);
}

void JobMgr_Fibers::flush()
{
    if (SyncCounter::isValid(m_ongoingFlush.load(std::memory_order_acquire)))
    {
        VANTU_REPORT(-1, "!m_ongoingFlush.isValid()");
        return;
    }
    SyncCounterID flushCounter = INVALID_SYNC_COUNTER_ID;
    SyncCounter::Create(flushCounter, 1);
    m_ongoingFlush.store(flushCounter, std::memory_order_release);
    while (!allWorkersIdle())
        sleepMs(1);
    m_ongoingFlush.store(INVALID_SYNC_COUNTER_ID, std::memory_order_release);
    SyncCounter::Decrement(flushCounter, 1);
}

float JobMgr_Fibers::getCurrentJobTime() const
{
    const Worker* worker = getCurrentWorker();
    return worker ? worker->m_jobTime + elapsedMs(worker->m_sliceStart) : 0.0f;
}

float JobMgr_Fibers::getCurrentSliceTime() const
{
    const Worker* worker = getCurrentWorker();
    return worker ? elapsedMs(worker->m_sliceStart) : 0.0f;
}

void JobMgr_Fibers::updateStats()
{
    refreshCycleRate();
    m_stats = JobMgr::Stats();
    m_stats.m_numWorkers = m_numWorkers;
    for (uint32_t i = 0; i < m_numWorkers; ++i)
    {
        Worker& worker = m_workers[i];
        // The counts only rise (each is written by its worker alone): what came since the last
        // update is the difference.
        const uint32_t started = static_cast<uint32_t>(worker.m_jobsStarted.load(5));
        const uint32_t finished = static_cast<uint32_t>(worker.m_jobsFinished.load(5));
        m_stats.m_jobsStarted[i] = started - worker.m_jobsStartedSeen;
        m_stats.m_jobsFinished[i] = finished - worker.m_jobsFinishedSeen;
        worker.m_jobsStartedSeen = started;
        worker.m_jobsFinishedSeen = finished;
    }
}

void JobMgr_Fibers::getStats(JobMgr::Stats& out) const
{
    out = m_stats;
}

} // namespace Vantu
