#pragma once
// The frame profiler: named CPU events per thread. It exists only once an instance is made; every
// call site tests getSingleton first, so without one a scope costs a pointer test.

#include <cstdint>

namespace Vantu {

class GraphicContext;

class Profiler
{
public:
    static Profiler* getSingleton() { return s_singleton; }

    // The boundary between two frames, right after the application's time step.
    void endFrame();

    // Open and close a CPU event on the calling thread; the slot of the event or -1.
    int32_t beginEvent(const char* name, uint32_t nameHash);
    int32_t endEvent(const char* name, uint32_t nameHash);
    // The same on the GPU timeline of a graphic context.
    void beginGpuEvent(const char* name, GraphicContext* context, uint32_t nameHash, bool flag);
    void endGpuEvent(const char* name, GraphicContext* context, uint32_t nameHash, bool flag);

    // The calling thread's record (name may be null) and its release.
    void registerThread(const char* name);
    void unregisterThread();

private:
    static Profiler* s_singleton;
};

namespace Profiling {

// A CPU event from construction to destruction, while a profiler exists.
class Scope
{
public:
    Scope(const char* name, uint32_t nameHash) : m_name(name), m_nameHash(nameHash)
    {
        if (Profiler* profiler = Profiler::getSingleton())
            profiler->beginEvent(m_name, m_nameHash);
    }
    ~Scope()
    {
        // Tested again: a scope opened before the profiler existed closes nothing.
        if (Profiler* profiler = Profiler::getSingleton())
            profiler->endEvent(m_name, m_nameHash);
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    const char* m_name;
    uint32_t m_nameHash;
};

// A GPU event on a graphic context's timeline, from construction to destruction, while a profiler
// exists.
class GpuScope
{
public:
    GpuScope(const char* name, GraphicContext* context, uint32_t nameHash)
        : m_name(name), m_context(context), m_nameHash(nameHash)
    {
        if (Profiler* profiler = Profiler::getSingleton())
            profiler->beginGpuEvent(m_name, m_context, m_nameHash, false);
    }
    ~GpuScope()
    {
        if (Profiler* profiler = Profiler::getSingleton())
            profiler->endGpuEvent(m_name, m_context, m_nameHash, false);
    }
    GpuScope(const GpuScope&) = delete;
    GpuScope& operator=(const GpuScope&) = delete;

private:
    const char* m_name;
    GraphicContext* m_context;
    uint32_t m_nameHash;
};

} // namespace Profiling

} // namespace Vantu
