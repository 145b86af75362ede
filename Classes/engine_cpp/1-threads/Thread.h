#pragma once
// Engine threads: the start description, the thread object and the registry of started threads
// by platform thread id.

#include "platform/Thread.h"

#include <cstdint>

namespace Vantu {

struct ThreadDesc
{
    ThreadDesc();

    uint32_t m_stackSize;   // bytes
    const char* m_name;     // empty: unnamed
    int32_t m_priority;     // 0 idle .. 3 normal .. 6 time-critical
    int32_t m_affinity;     // processor mask, -1 all
    bool m_createGLContext; // an OpenGL context shared with the creator's
};

using ThreadEntry = uint32_t (*)(void* userData);

class Thread
{
public:
    Thread();
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the thread; it is registered before its entry runs. False when it could not start.
    bool start(ThreadEntry entry, void* userData, const ThreadDesc& desc);
    // Unregisters the thread, then waits for its end (at once when it never started).
    void join();

    static void initMainThread();
    static bool isMainThread();
    static uint32_t getMainThreadID();
    static Thread* findThread(uint32_t threadId);
    static Thread* getCurrentThread();
    static void setCurrentThreadAffinity(uint64_t mask);

    // Registry: an id already present keeps its earlier thread; unregistering removes the id only
    // while it still names the given thread (a reused id may belong to a newer one).
    static void registerThread(uint32_t threadId, Thread* thread);
    static void unregisterThread(uint32_t threadId, Thread* thread);

    // Filled by the platform layer.
    ThreadEntry m_entry;
    void* m_userData;
    bool m_createGLContext;
    void* m_deviceContext;
    void* m_glContext;
    const char* m_name;
    int32_t m_affinity;
    plat::ThreadHandle m_handle;
    uint32_t m_threadId;
    plat::StartGate* m_startGate;
};

} // namespace Vantu
