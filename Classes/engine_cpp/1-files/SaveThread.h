#pragma once
// The saving thread: runs submitted save task lists and delete tasks in the background.

#include "engine_cpp/1-files/PersistentMgr.h"
#include "engine_cpp/1-threads/Thread.h"

#include <atomic>
#include <concurrentqueue/blockingconcurrentqueue.h>
#include <cstdint>
#include <mutex>

namespace Vantu {

class SaveThread
{
public:
    // One element of the queue; one with neither a list nor a delete task wakes the thread.
    struct Task
    {
        SyncCounterID m_counter = INVALID_SYNC_COUNTER_ID;
        PersistentMgr::TaskList* m_taskList = nullptr;
        PersistentMgr::DeleteTask* m_deleteTask = nullptr;
    };

    // Becomes the saving thread that getSingleton returns, and starts.
    SaveThread(int32_t affinity, int32_t priority);
    ~SaveThread();
    SaveThread(const SaveThread&) = delete;
    SaveThread& operator=(const SaveThread&) = delete;

    static SaveThread* getSingleton() { return s_instance; }

    void start();
    // Runs everything queued before it, then ends the thread.
    void stop();
    // False once the thread is stopped: the caller then runs the job itself.
    bool enqueue(SyncCounterID counter, PersistentMgr::TaskList* taskList);
    bool enqueue(SyncCounterID counter, PersistentMgr::DeleteTask* deleteTask);
    bool isRunning() const { return m_running.load(std::memory_order_acquire); }

private:
    using Queue = moodycamel::BlockingConcurrentQueue<Task>;

    static uint32_t threadEntry(void* self);
    uint32_t run();
    void execute(const Task& task);
    bool push(const Task& task);

    Queue* m_queue;
    Thread m_thread;
    int32_t m_affinity;
    uint32_t m_stackSize;
    int32_t m_priority;
    std::atomic<bool> m_running;
    // Orders enqueues against stop, so nothing is queued behind the last element taken.
    std::mutex m_enqueueLock;

    static SaveThread* s_instance;
};

} // namespace Vantu
