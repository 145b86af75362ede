#include "engine_win32/1-threads/WinThread.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-files/File.h"

#include <algorithm>

namespace Vantu {

namespace {

// Windows commits the size asked for but reserves at least a megabyte of stack behind it, and
// code that runs fine there needs that much here.
constexpr uint32_t kMinimumStackSize = 1024 * 1024;

uint32_t routineAdapter(void* arg)
{
    return threadStartRoutine(static_cast<Thread*>(arg));
}

} // namespace

int32_t threadPriorityLevel(int32_t priority)
{
    switch (priority)
    {
    case 0: return -15; // idle
    case 1: return -2;  // lowest
    case 2: return -1;  // below normal
    case 4: return 1;   // above normal
    case 5: return 2;   // highest
    case 6: return 15;  // time-critical
    default: return 0;  // normal
    }
}

bool startPlatformThread(Thread* thread, ThreadEntry entry, void* userData, const ThreadDesc& desc)
{
    if (desc.m_createGLContext)
    {
        // No OpenGL context layer for worker threads yet: refuse rather than run without one.
        VANTU_ASSERT(false, "Not Implemented\n");
        return false;
    }

    thread->m_userData = userData;
    thread->m_createGLContext = desc.m_createGLContext;
    thread->m_entry = entry;
    thread->m_name = desc.m_name;
    thread->m_affinity = desc.m_affinity;

    plat::SuspendedThread created;
    if (!plat::createSuspendedThread(std::max(desc.m_stackSize, kMinimumStackSize), routineAdapter, thread, &created))
    {
        if (assertFailed(-1, "m_handle != 0", __FILE__, __LINE__))
            assertBreak();
        thread->m_handle = plat::kNoThread;
        return false;
    }
    thread->m_handle = created.handle;
    thread->m_threadId = created.threadId;
    thread->m_startGate = created.gate;

    // Refused raises (no privilege) leave the thread at normal priority.
    plat::setThreadPriority(created.threadId, threadPriorityLevel(desc.m_priority));

    // -1 widens to every bit: all processors.
    const bool ret = plat::setThreadAffinity(created.threadId, static_cast<uint64_t>(static_cast<int64_t>(desc.m_affinity)));
    VANTU_ASSERT(ret != 0);
    return true;
}

void resumePlatformThread(Thread* thread)
{
    plat::SuspendedThread created;
    created.handle = thread->m_handle;
    created.threadId = thread->m_threadId;
    created.gate = thread->m_startGate;
    thread->m_startGate = nullptr;
    plat::resumeThread(&created);
}

uint32_t threadStartRoutine(Thread* thread)
{
    const char* name = thread->m_name;
    if (name && name[0])
        setThreadName(name);
    onThreadStart(name);
    const uint32_t result = thread->m_entry(thread->m_userData);
    onThreadExit();
    // The id is the kernel's and is handed out again once this thread is gone: leave no entry
    // behind that a newer thread of the same id would be mistaken for.
    Thread::unregisterThread(getCurrentThreadId(), thread);
    return result;
}

void releasePlatformThread(Thread* thread)
{
    if (thread->m_handle == plat::kNoThread)
        return;
    plat::detachThread(thread->m_handle);
    thread->m_handle = plat::kNoThread;
}

void setThreadName(const char* name)
{
    plat::setCurrentThreadName(name);
}

uint32_t getCurrentThreadId()
{
    return plat::currentThreadId();
}

uint32_t getThreadId(const Thread* thread)
{
    return thread->m_handle == plat::kNoThread ? 0 : thread->m_threadId;
}

void waitForThread(Thread* thread)
{
    if (thread->m_handle == plat::kNoThread)
        return;
    // Joining itself would never return; the system refuses it.
    const bool joined = plat::joinThread(thread->m_handle, nullptr);
    VANTU_ASSERT(joined, "waitForThread: thread %u cannot be joined from thread %u", thread->m_threadId,
                 getCurrentThreadId());
    if (joined)
        thread->m_handle = plat::kNoThread;
}

void setThreadAffinity(Thread* thread, uint64_t mask)
{
    if (thread->m_handle == plat::kNoThread)
        return;
    thread->m_affinity = static_cast<int32_t>(mask);
    const bool ret = plat::setThreadAffinity(thread->m_threadId, mask);
    VANTU_ASSERT(ret != 0);
}

void setCurrentThreadAffinity(uint64_t mask)
{
    const bool ret = plat::setThreadAffinity(getCurrentThreadId(), mask);
    VANTU_ASSERT(ret != 0);
}

uint32_t getLogicalProcessorCount()
{
    return plat::getLogicalProcessorCount();
}

void sleepMs(uint32_t milliseconds)
{
    plat::sleepMs(milliseconds);
}

} // namespace Vantu
