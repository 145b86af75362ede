/*
 * Runs save and delete jobs on one background thread fed by a blocking queue. Both enqueue
 * overloads wrap a job in a Task and go through push, which refuses it once the running flag is
 * down; run takes elements out and execute does the work. The flag changes under the same lock
 * that guards queueing, so the empty element stop adds comes after every accepted job.
 */
#include "engine_cpp/1-files/SaveThread.h"

namespace Vantu {

SaveThread* SaveThread::s_instance = nullptr;

SaveThread::SaveThread(int32_t affinity, int32_t priority)
    : m_queue(new Queue(192)), m_thread(), m_affinity(affinity), m_stackSize(0x4000), m_priority(priority),
      m_running(false)
{
    s_instance = this;
    start();
}

SaveThread::~SaveThread()
{
    // The queue may go only after the join, since run reads it until it is empty.
    if (isRunning())
        stop();
    delete m_queue;
    if (s_instance == this)
        s_instance = nullptr;
}

void SaveThread::start()
{
    std::lock_guard<std::mutex> lock(m_enqueueLock);
    if (isRunning())
        return;
    ThreadDesc desc;
    if (m_stackSize != 0)
        desc.m_stackSize = m_stackSize;
    desc.m_name = "Saving Thread";
    desc.m_priority = m_priority;
    desc.m_affinity = m_affinity;
    // Saving draws nothing, so the thread needs no OpenGL context.
    desc.m_createGLContext = false;
    // A failed start takes the flag down again, so push returns false from then on.
    m_running.store(true, std::memory_order_release);
    if (!m_thread.start(&SaveThread::threadEntry, this, desc))
        m_running.store(false, std::memory_order_release);
}

void SaveThread::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_enqueueLock);
        if (!isRunning())
            return;
        m_running.store(false, std::memory_order_release);
        m_queue->enqueue(Task());
    }
    // Joined outside the lock: a job that calls enqueue while the queue drains must be able to
    // take the lock and be refused, or both sides would wait forever.
    m_thread.join();
}

bool SaveThread::push(const Task& task)
{
    std::lock_guard<std::mutex> lock(m_enqueueLock);
    if (!isRunning())
        return false;
    m_queue->enqueue(task);
    return true;
}

bool SaveThread::enqueue(SyncCounterID counter, PersistentMgr::TaskList* taskList)
{
    Task task;
    task.m_counter = counter;
    task.m_taskList = taskList;
    return push(task);
}

bool SaveThread::enqueue(SyncCounterID counter, PersistentMgr::DeleteTask* deleteTask)
{
    Task task;
    task.m_counter = counter;
    task.m_deleteTask = deleteTask;
    return push(task);
}

uint32_t SaveThread::threadEntry(void* self)
{
    return static_cast<SaveThread*>(self)->run();
}

void SaveThread::execute(const Task& task)
{
    // The counter drops only after the job has run, so a waiter never wakes to unfinished work.
    if (task.m_deleteTask)
        task.m_deleteTask->run();
    else if (task.m_taskList)
        task.m_taskList->run();
    else
        return;
    SyncCounter::Decrement(task.m_counter, 1);
}

uint32_t SaveThread::run()
{
    Task task;
    for (;;)
    {
        m_queue->wait_dequeue(task);
        if (!task.m_taskList && !task.m_deleteTask && !isRunning())
            break;
        execute(task);
    }
    // Elements of other producers may come out after the wake-up element; every one of them
    // was queued before stop, so each is still run and its waiter woken.
    while (m_queue->try_dequeue(task))
        execute(task);
    return 0;
}

} // namespace Vantu
