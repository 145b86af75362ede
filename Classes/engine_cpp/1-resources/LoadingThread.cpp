#include "engine_cpp/1-resources/LoadingThread.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-resources/Resource.h"
#include "engine_cpp/1-resources/ThreadSafeResourceMgr.h"
#include "engine_cpp/1-time/Profiler.h"
#include "engine_win32/1-threads/WinThread.h"
#include "platform/GLContext.h"

#include <algorithm>

namespace Vantu {

std::atomic<LoadingThread*> LoadingThread::s_singleton{nullptr};
std::atomic<uint32_t> LoadingThread::s_threadId{0};

LoadingThread::LoadingThread(int32_t affinity, uint32_t stackSize, int32_t priority, bool startNow)
    : m_affinity(affinity), m_stackSize(stackSize), m_priority(priority)
{
    s_singleton.store(this, std::memory_order_release);
    if (startNow)
        start();
}

LoadingThread::~LoadingThread()
{
    if (m_running.load())
        stop();
    LoadingThread* self = this;
    s_singleton.compare_exchange_strong(self, nullptr);
}

void LoadingThread::start()
{
    if (m_running.exchange(true))
        return;
    ThreadDesc desc;
    desc.m_name = "Loading Thread";
    if (m_stackSize != 0)
        desc.m_stackSize = m_stackSize;
    desc.m_priority = m_priority;
    desc.m_affinity = m_affinity;
    // Its own context, shared with the creator's, so that GL objects made there are seen here.
    // A creator without a context (a tool, a test without a window) gets a thread without one.
    desc.m_createGLContext = plat::getCurrentGLContext() != nullptr;
    m_thread = std::make_unique<Thread>();
    if (!m_thread->start(&LoadingThread::threadEntry, this, desc))
    {
        VANTU_ASSERT(false, "LoadingThread: the thread could not be started");
        m_thread.reset();
        m_running.store(false);
    }
}

void LoadingThread::stop()
{
    if (!m_running.load())
        return;
    // Paused, it would never empty its queue nor see the wake-up task.
    setPaused(false);
    waitUntilIdle();
    m_running.store(false);
    enqueue(Task());
    m_thread->join();
    m_thread.reset();
    s_threadId.store(0, std::memory_order_release);

    // Tasks queued after the wait (and the wake-up task, when the loop ended on another one):
    // carried out here, so that no requester waits for a restart.
    Task task;
    while (m_tasks.try_dequeue(task))
    {
        m_semaphore.wait(); // its unit, signalled by its producer
        runTask(task);
    }
}

void LoadingThread::waitUntilIdle()
{
    VANTU_ASSERT(Thread::isMainThread());
    while (m_running.load() && !isPaused() && m_semaphore.getWaitingCount() == 0)
        sleepMs(1);
}

void LoadingThread::addTask(uint32_t kind, ResourceMgr* mgr, SyncCounterID counter, Resource* res, void* keyCopy)
{
    VANTU_ASSERT(res == 0 || keyCopy == 0, "inRes == 0 || constructionData == 0");
    ThreadSafeResourceMgr* tsMgr = dynamic_cast<ThreadSafeResourceMgr*>(mgr);
    if (!tsMgr)
    {
        // The loop could not carry it out: refused, and its requester released.
        VANTU_ASSERT(false, "dynamic_cast<ThreadSafeResourceMgr*>(resMgr)");
        SyncCounter::Decrement(counter, 1);
        return;
    }
    enqueueRequest(kind, tsMgr, counter, res, keyCopy);
}

void LoadingThread::addRequestTask(uint32_t kind, ThreadSafeResourceMgr* mgr, SyncCounterID counter, Resource* res,
                                   void* keyCopy)
{
    VANTU_ASSERT(res == 0 || keyCopy == 0, "inRes == 0 || constructionData == 0");
    enqueueRequest(kind, mgr, counter, res, keyCopy);
}

void LoadingThread::enqueueRequest(uint32_t kind, ThreadSafeResourceMgr* tsMgr, SyncCounterID counter, Resource* res,
                                   void* keyCopy)
{
    Task task;
    task.counter = counter;
    task.kind = kind;
    task.res = res;
    task.key = keyCopy;
    task.mgr = tsMgr;
    enqueue(task);
}

void LoadingThread::addCallbackTask(Callback callback, void* argument)
{
    Task task;
    task.key = argument;
    task.callback = callback;
    enqueue(task);
}

void LoadingThread::enqueue(const Task& task)
{
    m_tasks.enqueue(task);
    m_semaphore.signal();
}

void LoadingThread::setPaused(bool paused)
{
    if (paused)
    {
        if (m_pauseCounter.load() != INVALID_SYNC_COUNTER_ID)
            return;
        SyncCounterID counter = INVALID_SYNC_COUNTER_ID;
        SyncCounter::Create(counter, 1);
        m_pauseCounter.store(counter);
        return;
    }
    const SyncCounterID counter = m_pauseCounter.exchange(INVALID_SYNC_COUNTER_ID);
    if (counter != INVALID_SYNC_COUNTER_ID)
        SyncCounter::Decrement(counter, 1);
}

LoadingThread::Task LoadingThread::popTask()
{
    m_semaphore.wait();
    Task task;
    takeTasks(&task, 1);
    return task;
}

size_t LoadingThread::popTasks(Task* tasks, size_t maxCount)
{
    // The first task as any task is taken, then every other unit already signalled in one take:
    // a burst of requests costs one more trip through the semaphore and the queue, not one each.
    tasks[0] = popTask();
    const size_t more = static_cast<size_t>(m_semaphore.tryWaitMany(static_cast<int32_t>(maxCount - 1)));
    takeTasks(tasks + 1, more);
    return 1 + more;
}

void LoadingThread::takeTasks(Task* tasks, size_t count)
{
    size_t taken = 0;
    while (taken < count)
    {
        const size_t got = m_tasks.try_dequeue_bulk(tasks + taken, count - taken);
        if (got == 0)
            plat::cpuPause(); // a unit came before its producer's enqueue was visible
        taken += got;
    }
}

uint32_t LoadingThread::threadEntry(void* self)
{
    return static_cast<LoadingThread*>(self)->run();
}

bool LoadingThread::waitWhilePaused()
{
    // A stale counter (resumed in between) has finished and returns at once.
    const SyncCounterID counter = m_pauseCounter.load();
    if (counter == INVALID_SYNC_COUNTER_ID)
        return false;
    SyncCounter::Wait(counter, 0);
    return true;
}

uint32_t LoadingThread::run()
{
    s_threadId.store(getCurrentThreadId(), std::memory_order_release);
    Task batch[kBatchSize];
    while (m_running.load())
    {
        waitWhilePaused();
        runBatch(batch, popTasks(batch, kBatchSize));
    }
    return 0;
}

void LoadingThread::runBatch(const Task* tasks, size_t count)
{
    bool cancelled[kBatchSize];
    SyncCounterID counters[kBatchSize];
    for (size_t i = 0; i < count; ++i)
        counters[i] = tasks[i].counter;
    size_t lookedUpEnd = 0; // the tasks before it have their cancellation looked up
    for (size_t i = 0; i < count; ++i)
    {
        // Paused while this thread waited for the task or ran the ones before: it waits with
        // it, and looks its cancellation up again (the pause may have outlasted a cancel).
        if (waitWhilePaused())
            lookedUpEnd = i;
        const Task& task = tasks[i];
        if (task.kind == 0)
        {
            runTask(task);
            continue;
        }
        if (i >= lookedUpEnd)
            lookedUpEnd = lookUpCancellations(tasks, counters, i, count, cancelled);
        // The work may take long (a load): the next request may have been cancelled meanwhile,
        // so it is looked up again once this one has ended, in the hold that finishes it. Only
        // the next one: each request is then looked up once more, right before it runs.
        const size_t nextEnd = sameManagerRunEnd(tasks, i + 1, std::min(count, i + 2), task.mgr);
        const bool lookedUp = runRequest(task, cancelled[i], counters + i + 1, nextEnd - i - 1, cancelled + i + 1);
        if (lookedUp)
            lookedUpEnd = std::max(lookedUpEnd, nextEnd);
        else
            lookedUpEnd = i + 1; // skipped: the next one was not looked up since the last work
    }
}

size_t LoadingThread::sameManagerRunEnd(const Task* tasks, size_t first, size_t count, const ThreadSafeResourceMgr* mgr)
{
    size_t end = first;
    while (end < count && tasks[end].kind != 0 && tasks[end].mgr == mgr)
        ++end;
    return end;
}

size_t LoadingThread::lookUpCancellations(const Task* tasks, const SyncCounterID* counters, size_t first, size_t count,
                                          bool* cancelled)
{
    // The run of requests of one manager that starts at first.
    const size_t end = sameManagerRunEnd(tasks, first, count, tasks[first].mgr);
    tasks[first].mgr->findCancelledRequests(counters + first, end - first, cancelled + first);
    return end;
}

void LoadingThread::runTask(const Task& task)
{
    if (task.kind == 0)
    {
        if (task.callback)
            task.callback(task.key);
        return;
    }
    runRequest(task, task.mgr->isAsyncRequestCancelled(task.counter), nullptr, 0, nullptr);
}

bool LoadingThread::runRequest(const Task& task, bool cancelled, const SyncCounterID* nextCounters, size_t nextCount,
                               bool* nextCancelled)
{
    ThreadSafeResourceMgr* mgr = task.mgr;
    bool lookedUp = false;
    {
        Profiling::Scope scope(mgr->getResourceTypeName(), 0);
        lookedUp = mgr->carryOutCheckedRequest(task.counter, task.kind, task.key, task.res, cancelled, nextCounters,
                                               nextCount, nextCancelled);
    }
    SyncCounter::Decrement(task.counter, 1);
    return lookedUp;
}

} // namespace Vantu
