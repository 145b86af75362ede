#pragma once
// The resource loading thread: one background thread that carries out the async requests of
// the resource managers one after another (creating, loading), and plain callbacks. It starts
// with an OpenGL context of its own shared with its creator's, so that textures can be made
// off the main thread. Constructing it makes it the process's loading thread.

#include "engine_cpp/1-threads/Semaphore.h"
#include "engine_cpp/1-threads/SyncCounter.h"
#include "engine_cpp/1-threads/Thread.h"

#include <concurrentqueue/concurrentqueue.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Vantu {

class Resource;
class ThreadSafeResourceMgr;
class ResourceMgr;

class LoadingThread
{
public:
    using Callback = void (*)(void* argument);

    struct Task
    {
        SyncCounterID counter = INVALID_SYNC_COUNTER_ID; // the request, or -1
        uint32_t kind = 0;                               // 0 a callback, else a request kind
        Resource* res = nullptr;
        void* key = nullptr; // a key copy, or the callback's argument
        ThreadSafeResourceMgr* mgr = nullptr;
        Callback callback = nullptr;
    };

    // priority 0 to 6 as a thread description's; stackSize 0 keeps the description's default.
    LoadingThread(int32_t affinity, uint32_t stackSize, int32_t priority, bool startNow);
    // Stops it when running; it is no longer the loading thread.
    virtual ~LoadingThread();
    LoadingThread(const LoadingThread&) = delete;
    LoadingThread& operator=(const LoadingThread&) = delete;

    // The loading thread, or null when none was made.
    static LoadingThread* getSingleton() { return s_singleton.load(std::memory_order_acquire); }
    // The platform id of the running loading thread; 0 when none runs.
    static uint32_t getThreadId() { return s_threadId.load(std::memory_order_acquire); }

    // Nothing when running already.
    void start();
    // Main thread. Unpauses, lets the queue empty, ends the thread, then carries out on the
    // caller whatever was queued too late for it. Nothing when not running.
    void stop();
    // Main thread. Returns once the thread has emptied its queue and waits for more, or at once
    // when it is paused or not running (nothing more would run).
    void waitUntilIdle();
    // A request's work (kind 1, 2 or 3): exactly one of res and keyCopy.
    void addTask(uint32_t kind, ResourceMgr* mgr, SyncCounterID counter, Resource* res, void* keyCopy);
    // addTask for a manager known to be thread-safe (a manager's own request): no cast.
    void addRequestTask(uint32_t kind, ThreadSafeResourceMgr* mgr, SyncCounterID counter, Resource* res, void* keyCopy);
    void addCallbackTask(Callback callback, void* argument);
    // While paused no task runs, including one already taken.
    void setPaused(bool paused);
    bool isPaused() const { return m_pauseCounter.load() != INVALID_SYNC_COUNTER_ID; }
    bool isRunning() const { return m_running.load(); }

protected:
    // Waits for the next task.
    virtual Task popTask();

private:
    static uint32_t threadEntry(void* self);
    // Takes the next task with popTask, then every other queued one, up to maxCount: the number taken.
    size_t popTasks(Task* tasks, size_t maxCount);
    // Dequeues count tasks whose units this thread already holds.
    void takeTasks(Task* tasks, size_t count);
    uint32_t run();
    // Whether it was paused.
    bool waitWhilePaused();
    // The tasks taken at once, in order; each waits while the thread is paused.
    void runBatch(const Task* tasks, size_t count);
    // The end of the run of requests of mgr that starts at first.
    static size_t sameManagerRunEnd(const Task* tasks, size_t first, size_t count, const ThreadSafeResourceMgr* mgr);
    // The cancellation of the run of requests of one manager from first on, in one look-up:
    // the end of the run.
    size_t lookUpCancellations(const Task* tasks, const SyncCounterID* counters, size_t first, size_t count,
                               bool* cancelled);
    void runTask(const Task& task);
    // Carries the request out; with nextCount, the cancellation of the next requests is looked
    // up once its work has ended: whether it was.
    bool runRequest(const Task& task, bool cancelled, const SyncCounterID* nextCounters, size_t nextCount,
                    bool* nextCancelled);
    void enqueue(const Task& task);
    void enqueueRequest(uint32_t kind, ThreadSafeResourceMgr* mgr, SyncCounterID counter, Resource* res, void* keyCopy);

    // Tasks the loop takes at once at most.
    static constexpr size_t kBatchSize = 64;

    static std::atomic<LoadingThread*> s_singleton;
    static std::atomic<uint32_t> s_threadId;

    moodycamel::ConcurrentQueue<Task> m_tasks{192};
    LightweightSemaphore m_semaphore{0, 10000};
    std::unique_ptr<Thread> m_thread;
    int32_t m_affinity;
    uint32_t m_stackSize;
    int32_t m_priority;
    std::atomic<bool> m_running{false};
    std::atomic<SyncCounterID> m_pauseCounter{INVALID_SYNC_COUNTER_ID};
};

} // namespace Vantu
