/*
 * Keeps a process-wide map from platform thread ids to Thread objects and drives a thread's life
 * around it. Starting creates the platform thread, enters it in the map and then lets it run;
 * joining and destruction take it out of the map before the wait or the release. Lookups,
 * including that of the current thread, go through the same map under its lock. The main thread is
 * not started here, so initMainThread fills in a Thread for it by hand.
 */
#include "engine_cpp/1-threads/Thread.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-threads/LightweightMutex.h"
#include "engine_win32/1-threads/WinThread.h"
#include "extern/EASTL/VantuConfig.h"

#include <atomic>

namespace Vantu {

namespace {

struct ThreadRegistry
{
    LightweightMutex lock{10000};
    // Does not own the threads: erasing an entry leaves the Thread object alone.
    vector_map<uint32_t, Thread*> threads;
};

// Created on first use and never destroyed: threads may end during static destruction.
ThreadRegistry& registry()
{
    static ThreadRegistry* s_registry = new ThreadRegistry;
    return *s_registry;
}

// The thread that runs the static initialisation, until initMainThread says otherwise.
std::atomic<uint32_t>& mainThreadId()
{
    static std::atomic<uint32_t> s_id{plat::currentThreadId()};
    return s_id;
}

// Never destroyed: it names the thread that runs the whole program.
Thread& mainThread()
{
    static Thread* s_thread = new Thread;
    return *s_thread;
}

// Both exist before main runs and before any thread starts.
const bool s_builtAtStart = (registry(), mainThreadId(), true);

} // namespace

ThreadDesc::ThreadDesc() : m_stackSize(0x10000), m_name(""), m_priority(3), m_affinity(-1), m_createGLContext(false) {}

Thread::Thread()
{
    initAssertRegistries();
    m_entry = nullptr;
    m_userData = nullptr;
    m_createGLContext = false;
    m_deviceContext = nullptr;
    m_glContext = nullptr;
    m_name = nullptr;
    m_affinity = 0;
    m_handle = plat::kNoThread;
    m_threadId = 0;
    m_startGate = nullptr;
}

Thread::~Thread()
{
    // An id of 0 means that the thread was never started. After a join the entry is already gone,
    // and the second removal changes nothing.
    if (m_threadId != 0)
        unregisterThread(m_threadId, this);
    releasePlatformThread(this);
}

bool Thread::start(ThreadEntry entry, void* userData, const ThreadDesc& desc)
{
    // The platform thread waits at its gate until it is registered, so its first instructions
    // already find themselves.
    if (!startPlatformThread(this, entry, userData, desc))
        return false;
    // Must come before the resume: otherwise the entry function could call getCurrentThread and
    // get null.
    registerThread(m_threadId, this);
    resumePlatformThread(this);
    return true;
}

void Thread::join()
{
    if (m_threadId != 0)
        unregisterThread(m_threadId, this);
    waitForThread(this);
}

void Thread::initMainThread()
{
    const uint32_t previous = mainThreadId().load(std::memory_order_relaxed);
    const uint32_t id = getCurrentThreadId();
    Thread& main = mainThread();
    // The static initialisation may have run on another thread; the main Thread must not stay
    // listed under that id as well.
    if (previous != id)
        unregisterThread(previous, &main);
    mainThreadId().store(id, std::memory_order_relaxed);
    main.m_entry = nullptr;
    main.m_userData = nullptr;
    main.m_createGLContext = false;
    main.m_deviceContext = nullptr;
    main.m_glContext = nullptr;
    main.m_name = nullptr;
    main.m_affinity = 0;
    main.m_handle = plat::currentThreadHandle();
    main.m_threadId = id;
    // A repeated call on the same thread finds this same object under the id, which registerThread
    // accepts without an assert.
    registerThread(id, &main);
}

bool Thread::isMainThread()
{
    return getCurrentThreadId() == mainThreadId().load(std::memory_order_relaxed);
}

uint32_t Thread::getMainThreadID()
{
    return mainThreadId().load(std::memory_order_relaxed);
}

Thread* Thread::findThread(uint32_t threadId)
{
    ThreadRegistry& reg = registry();
    LightweightMutex::ScopedLock lock(&reg.lock);
    auto it = reg.threads.find(threadId);
    return it == reg.threads.end() ? nullptr : it->second;
}

Thread* Thread::getCurrentThread()
{
    return findThread(getCurrentThreadId());
}

void Thread::setCurrentThreadAffinity(uint64_t mask)
{
    ::Vantu::setCurrentThreadAffinity(mask);
}

void Thread::registerThread(uint32_t threadId, Thread* thread)
{
    Thread* earlier = nullptr;
    {
        ThreadRegistry& reg = registry();
        LightweightMutex::ScopedLock lock(&reg.lock);
        // An id that is already present is left as it is, and the result then points to the
        // existing entry.
        auto result = reg.threads.emplace(threadId, thread);
        if (!result.second)
            earlier = result.first->second;
    }
    // Reported outside the lock; the earlier thread stays.
    VANTU_ASSERT(earlier == nullptr || earlier == thread, "Thread id %u is already registered", threadId);
}

void Thread::unregisterThread(uint32_t threadId, Thread* thread)
{
    ThreadRegistry& reg = registry();
    LightweightMutex::ScopedLock lock(&reg.lock);
    auto it = reg.threads.find(threadId);
    if (it != reg.threads.end() && it->second == thread)
        reg.threads.erase(it);
}

} // namespace Vantu
