#pragma once
// The frame profiler: named CPU markers per thread and GPU markers through timer queries, kept
// for the last N frames in per-thread rings so a viewer can show each frame. It exists only once
// an instance is made; every call site tests getSingleton first, so without one a scope costs a
// pointer test.
//
// Destroy the profiler only after every other thread that may mark has been joined: a thread
// inside a scope would write into a freed record. startRecording, stopRecording, endFrame and the
// GPU markers run on the render (main) thread with its OpenGL context current.

#include "engine_cpp/1-time/ProfilerThreadInfoBase.h"
#include "shared/opengl/1-time/OGLProfilerThreadInfo.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Vantu {

class GraphicContext;

class Profiler
{
public:
    static Profiler* getSingleton() { return s_singleton.load(std::memory_order_acquire); }

    Profiler();
    ~Profiler();
    Profiler(const Profiler&) = delete;
    Profiler& operator=(const Profiler&) = delete;

    // At least 4 frames; the second argument is not read.
    void startRecording(uint32_t numFramesToRecord, uint32_t unused, uint32_t cpuMarkersPerFrame,
                        uint32_t gpuMarkersPerFrame);
    void stopRecording();
    bool isRecording() const { return m_numFramesToRecord.load(std::memory_order_acquire) != 0; }

    // The boundary between two frames, right after the application's time step.
    void endFrame();
    // The application's frame has done its work (end of its end-of-frame step).
    void onFrameEnd();

    // Open and close a CPU event on the calling thread; the slot of the event or -1. A name hash
    // of 0 is computed from the name. Names are kept as pointers: literals in practice.
    int32_t beginEvent(const char* name, uint32_t nameHash);
    int32_t endEvent(const char* name, uint32_t nameHash);
    // The same on the GPU timeline; the flag is not used.
    int32_t beginGpuEvent(const char* name, GraphicContext* context, uint32_t nameHash);
    int32_t beginGpuEvent(const char* name, GraphicContext* context, uint32_t nameHash, bool flag);
    int32_t endGpuEvent(const char* name, GraphicContext* context, uint32_t nameHash);
    int32_t endGpuEvent(const char* name, GraphicContext* context, uint32_t nameHash, bool flag);

    void beginBigMarker(const char* name);
    void setBigMarkerText(const char* text);
    void endBigMarker();

    // A job fiber leaving a thread takes its open markers along, and reopens them where it resumes.
    void saveEventStack(Profiling::MarkerStackRecord& out);
    void restoreEventStack(const Profiling::MarkerStackRecord& record);

    // The calling thread's record, registering the thread first when it has none (or one made
    // for an earlier recording).
    Profiling::CpuThreadInfo* getThreadInfo();
    // Creates the calling thread's record (name may be null: "0x" and the thread id).
    void registerThread(const char* name);
    // Retires the calling thread's record; it is freed at the next frame boundary.
    void unregisterThread();

    // Viewer access.
    uint32_t getFrame() const { return m_frame.load(std::memory_order_acquire); }
    uint32_t getNumFramesToRecord() const { return m_numFramesToRecord.load(std::memory_order_acquire); }
    uint32_t getThreadCount() const { return m_threadCount; }
    uint32_t getThreadId(uint32_t index) const;
    Profiling::CpuThreadInfo* getThreadInfoAt(uint32_t index) const;
    Profiling::CpuThreadInfo* findThreadInfo(uint32_t threadId) const;
    Profiling::GpuThreadInfo* getGpuThreadInfo() { return &m_gpu; }
    // Nanoseconds from a kept frame's boundary to its onFrameEnd; -1 when unknown.
    int64_t getFrameWorkDuration(uint32_t frame) const;
    // Records waiting for the next frame boundary to be freed.
    size_t getRetiredCount() const;

private:
    struct ThreadRegistry
    {
        mutable std::mutex m_mutex;
        std::vector<uint32_t> m_threadIds;
        std::vector<Profiling::CpuThreadInfo*> m_infos;
    };

    Profiling::CpuThreadInfo* createRecord(const char* name);
    void retire(Profiling::CpuThreadInfo* info);
    void freeRetired();
    static void destroyRecord(Profiling::CpuThreadInfo* info);

    static std::atomic<Profiler*> s_singleton;

    std::atomic<uint32_t> m_frame{0};
    std::atomic<uint32_t> m_numFramesToRecord{0};
    uint32_t m_markersPerFrame = 0;
    uint32_t m_threadCount = 0;
    Profiling::GpuThreadInfo m_gpu;
    ThreadRegistry m_registry;
    mutable std::mutex m_retireMutex;
    std::vector<Profiling::CpuThreadInfo*> m_retired;
    // Records made before this generation belong to an earlier profiler; a record of an older
    // recording than the current one is replaced at its thread's next marker.
    uint64_t m_firstGeneration = 0;
    std::atomic<uint64_t> m_generation{0};
    uint32_t m_renderThreadId = 0;
    std::vector<int64_t> m_frameBoundaryTicks;
    std::vector<int64_t> m_frameEndTicks;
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
    GpuScope(const char* name, GraphicContext* context, uint32_t nameHash, bool flag = false)
        : m_name(name), m_context(context), m_nameHash(nameHash), m_flag(flag)
    {
        if (Profiler* profiler = Profiler::getSingleton())
            profiler->beginGpuEvent(m_name, m_context, m_nameHash, m_flag);
    }
    ~GpuScope()
    {
        if (Profiler* profiler = Profiler::getSingleton())
            profiler->endGpuEvent(m_name, m_context, m_nameHash, m_flag);
    }
    GpuScope(const GpuScope&) = delete;
    GpuScope& operator=(const GpuScope&) = delete;

private:
    const char* m_name;
    GraphicContext* m_context;
    uint32_t m_nameHash;
    bool m_flag;
};

} // namespace Profiling

} // namespace Vantu
