#include "engine_win32/1-threads/WinThread.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-files/File.h"
#include "engine_cpp/1-texts/StringUtils.h"
#include "engine_win32/2-application/HWNDWindowMgr.h"
#include "platform/GLContext.h"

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
    thread->m_deviceContext = nullptr;
    thread->m_glContext = nullptr;
    // A thread that asks for a context never runs without one.
    if (desc.m_createGLContext && !createSharedGLContext(&thread->m_deviceContext, &thread->m_glContext))
        return false;

    thread->m_userData = userData;
    thread->m_createGLContext = desc.m_createGLContext;
    thread->m_entry = entry;
    thread->m_name = desc.m_name;
    thread->m_affinity = desc.m_affinity;

    plat::SuspendedThread created;
    if (!plat::createSuspendedThread(std::max(desc.m_stackSize, kMinimumStackSize), routineAdapter, thread, &created))
    {
        VANTU_REPORT(-1, "m_handle != 0");
        thread->m_handle = plat::kNoThread;
        plat::deleteGLContext(thread->m_glContext);
        thread->m_glContext = nullptr;
        thread->m_deviceContext = nullptr;
        return false;
    }
    thread->m_handle = created.handle;
    thread->m_threadId = created.threadId;
    thread->m_startGate = created.gate;

    // Refused raises (no privilege) leave the thread at normal priority.
    plat::setThreadPriority(created.threadId, threadPriorityLevel(desc.m_priority));

    // -1 widens to every bit: every processor of the process, not of the machine.
    const bool ret = plat::setThreadAffinity(created.threadId,
                                             static_cast<uint64_t>(static_cast<int64_t>(desc.m_affinity)));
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
    if (thread->m_createGLContext)
        makeCurrentWithRetry(3, thread->m_deviceContext, thread->m_glContext);
    const char* name = thread->m_name;
    if (name && name[0])
        setThreadName(name);
    onThreadStart(name);
    const uint32_t result = thread->m_entry(thread->m_userData);
    onThreadExit();
    if (thread->m_createGLContext && thread->m_glContext)
    {
        // The context was made for this thread alone: it goes with it.
        plat::makeGLCurrent(nullptr, nullptr);
        plat::deleteGLContext(thread->m_glContext);
        thread->m_glContext = nullptr;
    }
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

bool createSharedGLContext(void** deviceContext, void** glContext)
{
    plat::Window* drawable = plat::getCurrentGLWindow();
    plat::GLContext current = plat::getCurrentGLContext();
    // Sharing is with the context current here; without one the new context would share nothing.
    if (!VANTU_VERIFY(current != nullptr, "a thread with an OpenGL context needs one current on its creator"))
        return false;
    plat::GLContext created = HWNDWindowMgr::createContext(drawable, current);
    makeCurrentWithRetry(3, drawable, current);
    if (!VANTU_VERIFY(created != nullptr, "the shared OpenGL context could not be made: %s", plat::lastError()))
        return false;
    *deviceContext = drawable;
    *glContext = created;
    return true;
}

void makeCurrentWithRetry(int32_t attempts, void* deviceContext, void* glContext)
{
    int32_t failures = 0;
    while (!plat::makeGLCurrent(static_cast<plat::Window*>(deviceContext), glContext))
    {
        ++failures;
        sleepMs(10);
        // No numeric error code here: the system's text follows the message.
        debugPrint("wglMakeCurrent() fail error = %08x\n", 0u);
        debugPrint("%s\n", plat::lastError());
        if (failures >= attempts)
            VANTU_FATAL("ret", "wglMakeCurrent() fail error = %08x\n", 0u);
    }
}

} // namespace Vantu
