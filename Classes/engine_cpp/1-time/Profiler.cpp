/*
 * Records named CPU and GPU markers over the last frames of a recording. A thread writes its CPU
 * markers into a record of its own, found through a thread-local pointer, while a registry lists
 * the records so that endFrame can move them to the next frame. A generation number, raised when a
 * recording starts and when it stops, shows a thread that its cached record is out of date, and
 * its next marker creates a new one. Records that are replaced or whose thread unregisters go to a
 * retired list, which is emptied at frame boundaries, when recording stops and on destruction.
 */
#include "engine_cpp/1-time/Profiler.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-memory/Memory.h"
#include "engine_cpp/1-time/PerfCounter.h"
#include "platform/Thread.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace Vantu {

std::atomic<Profiler*> Profiler::s_singleton{nullptr};

namespace {

constexpr size_t kRecordAlignment = 64;
constexpr uint32_t kMinFramesToRecord = 4;
// Marks a ring slot whose time has not been taken yet.
constexpr int64_t kNoTicks = -1;

// Generations are unique for the process: a record left in a thread-local by a destroyed
// profiler is recognised without being touched.
std::atomic<uint64_t> g_generationCounter{0};

thread_local Profiling::CpuThreadInfo* g_currentThreadInfo = nullptr;
thread_local uint64_t g_currentGeneration = 0;

} // namespace

Profiler::Profiler()
{
    // The counter starts at 0, so the first profiler gets 1 and a thread without a record (0) is
    // older than any profiler. If one recording then takes 2 at its start and 3 at its stop, the
    // next profiler gets 4 and recognises 1 to 3 as foreign.
    m_firstGeneration = g_generationCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    m_generation.store(m_firstGeneration, std::memory_order_relaxed);
    m_registry.m_threadIds.reserve(4);
    m_registry.m_infos.reserve(4);
    VANTU_ASSERT_CAT(kAssertCategoryEngineProfiler, getSingleton() == nullptr);
    // Published last, with release order, so a thread that obtains the pointer also sees the
    // members set above.
    s_singleton.store(this, std::memory_order_release);
}

Profiler::~Profiler()
{
    if (isRecording())
        stopRecording();
    // Cleared before the records are freed, so that scopes opened or closed from here on find no
    // profiler.
    s_singleton.store(nullptr, std::memory_order_release);
    // Must run before the lock below, because it takes the same non-recursive mutex. It also
    // removes retired records from the registry, so the loop does not free them a second time.
    freeRetired();
    std::lock_guard<std::mutex> lock(m_registry.m_mutex);
    for (Profiling::CpuThreadInfo* info : m_registry.m_infos)
        destroyRecord(info);
    m_registry.m_infos.clear();
    m_registry.m_threadIds.clear();
    // Reaches the calling thread's pointer alone; other threads keep theirs, and a later profiler
    // discards them by generation.
    g_currentThreadInfo = nullptr;
}

void Profiler::startRecording(uint32_t numFramesToRecord, uint32_t /*unused*/, uint32_t cpuMarkersPerFrame,
                              uint32_t gpuMarkersPerFrame)
{
    if (numFramesToRecord < kMinFramesToRecord)
    {
        VANTU_ASSERT_CAT(kAssertCategoryEngineProfiler, numFramesToRecord > 3);
        return;
    }
    // Multiplied in 64 bits so that the limit check sees the true product: 65536 frames of 65536
    // markers would wrap to 0 in 32 bits.
    const uint64_t cpuCapacity = static_cast<uint64_t>(numFramesToRecord) * cpuMarkersPerFrame;
    if (cpuMarkersPerFrame == 0 || cpuCapacity > Profiling::kMaxRingCapacity)
    {
        VANTU_ASSERT_CAT(kAssertCategoryEngineProfiler,
                         cpuMarkersPerFrame != 0 && cpuCapacity <= Profiling::kMaxRingCapacity,
                         "Cannot record %u frames of %u CPU markers.", numFramesToRecord, cpuMarkersPerFrame);
        return;
    }
    // Comes after the argument checks, so a rejected call leaves a running recording untouched.
    if (isRecording())
        stopRecording();
    {
        // createRecord reads these values under the same lock. A thread that already sees the new
        // generation waits there, and so does not size its record from half-set values.
        std::lock_guard<std::mutex> lock(m_registry.m_mutex);
        m_markersPerFrame = cpuMarkersPerFrame;
        m_frame.store(0, std::memory_order_relaxed);
        m_generation.store(g_generationCounter.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_release);
        m_numFramesToRecord.store(numFramesToRecord, std::memory_order_release);
        m_frameBoundaryTicks.assign(numFramesToRecord, kNoTicks);
        m_frameEndTicks.assign(numFramesToRecord, kNoTicks);
        // Frame 0 has no endFrame before it, so its boundary is taken here.
        m_frameBoundaryTicks[0] = Profiling::profilerTicks();
    }
    m_renderThreadId = plat::currentThreadId();
    m_gpu.init(numFramesToRecord, gpuMarkersPerFrame);
    // The calling thread's earlier record, if any, is replaced (and retired) without complaint.
    createRecord("MainThread");
}

void Profiler::stopRecording()
{
    m_gpu.release();
    // A pointer from an earlier profiler refers to freed memory and must not be retired here.
    if (g_currentThreadInfo && g_currentGeneration >= m_firstGeneration)
    {
        retire(g_currentThreadInfo);
        g_currentThreadInfo = nullptr;
    }
    // Frees the record retired just above too, and needs the registry mutex, so it has to precede
    // the lock.
    freeRetired();
    std::lock_guard<std::mutex> lock(m_registry.m_mutex);
    // Every other record now belongs to a finished recording: its thread gets a fresh one.
    m_generation.store(g_generationCounter.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_release);
    // Records created from now until the next start are initialised with zero frames and zero
    // markers.
    m_numFramesToRecord.store(0, std::memory_order_release);
    m_markersPerFrame = 0;
}

void Profiler::destroyRecord(Profiling::CpuThreadInfo* info)
{
    if (!info)
        return;
    // The record was built by placement new in an aligned block, so it is destroyed and freed in
    // two steps.
    info->~CpuThreadInfo();
    VANTU_SYS_ALIGNED_FREE(info);
}

void Profiler::retire(Profiling::CpuThreadInfo* info)
{
    if (!VANTU_VERIFY(info != 0, "threadInfo != 0"))
        return;
    // This mutex and the registry's are not held together anywhere in the class, so there is no
    // lock order to keep.
    std::lock_guard<std::mutex> lock(m_retireMutex);
    m_retired.push_back(info);
}

void Profiler::freeRetired()
{
    std::vector<Profiling::CpuThreadInfo*> retired;
    {
        std::lock_guard<std::mutex> lock(m_retireMutex);
        // Taking the whole list at once lets threads retire more records meanwhile; those wait for
        // the next call.
        retired.swap(m_retired);
    }
    if (retired.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_registry.m_mutex);
        std::vector<uint32_t>& ids = m_registry.m_threadIds;
        std::vector<Profiling::CpuThreadInfo*>& infos = m_registry.m_infos;
        for (Profiling::CpuThreadInfo* info : retired)
        {
            // By record, not by thread id: the id may already name the thread's newer record.
            auto it = std::find(infos.begin(), infos.end(), info);
            // A record replaced by createRecord has already left the registry and just needs
            // freeing.
            if (it == infos.end())
                continue;
            const size_t index = static_cast<size_t>(it - infos.begin());
            // Fills the gap with the last entry, in both arrays alike, since they share their
            // indices. Removing A from A, B, C leaves C, B, so an index does not stay with one
            // thread.
            infos[index] = infos.back();
            ids[index] = ids.back();
            infos.pop_back();
            ids.pop_back();
        }
    }
    // Done after the records have left the registry, so endFrame cannot meet a freed one there.
    for (Profiling::CpuThreadInfo* info : retired)
        destroyRecord(info);
}

size_t Profiler::getRetiredCount() const
{
    std::lock_guard<std::mutex> lock(m_retireMutex);
    return m_retired.size();
}

Profiling::CpuThreadInfo* Profiler::createRecord(const char* name)
{
    // A record of a destroyed profiler was freed with it: forget it without touching it.
    if (g_currentGeneration < m_firstGeneration)
        g_currentThreadInfo = nullptr;

    void* block = VANTU_SYS_ALIGNED_MALLOC(sizeof(Profiling::CpuThreadInfo), kRecordAlignment);
    // Without memory the caller gets null, and the event functions turn that into -1.
    if (!VANTU_VERIFY(block != 0))
        return nullptr;
    Profiling::CpuThreadInfo* info = new (block) Profiling::CpuThreadInfo();
    const uint32_t threadId = plat::currentThreadId();
    info->setThreadId(threadId);
    if (name && name[0])
    {
        info->setName(name);
    }
    else
    {
        // Holds "0x", up to 8 hex digits and the terminator, 11 bytes at most; thread id 255
        // becomes "0xff".
        char buffer[16];
        snprintf(buffer, sizeof(buffer), "0x%x", threadId);
        info->setName(buffer);
    }

    Profiling::CpuThreadInfo* replaced = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_registry.m_mutex);
        // Sized, numbered and tagged under the lock the boundary takes, so the record joins the
        // recording at its current frame.
        const uint64_t generation = m_generation.load(std::memory_order_relaxed);
        info->init(m_numFramesToRecord.load(std::memory_order_relaxed), m_markersPerFrame);
        info->startAtFrame(m_frame.load(std::memory_order_relaxed));
        info->m_generation = generation;
        std::vector<uint32_t>& ids = m_registry.m_threadIds;
        // One entry per thread id. The id is already listed when the thread's record is of an
        // earlier generation, or when a new thread has been given the id of an ended one.
        auto it = std::find(ids.begin(), ids.end(), threadId);
        if (it == ids.end())
        {
            ids.push_back(threadId);
            m_registry.m_infos.push_back(info);
        }
        else
        {
            const size_t index = static_cast<size_t>(it - ids.begin());
            replaced = m_registry.m_infos[index];
            m_registry.m_infos[index] = info;
        }
        // The value read under the lock, not a fresh load: if the recording changes right
        // afterwards, getThreadInfo sees the mismatch and replaces this record.
        g_currentGeneration = generation;
    }
    g_currentThreadInfo = info;
    // No longer in the registry: the next boundary just frees it.
    if (replaced)
        retire(replaced);
    return info;
}

Profiling::CpuThreadInfo* Profiler::getThreadInfo()
{
    Profiling::CpuThreadInfo* info = g_currentThreadInfo;
    // The usual path takes no lock. A start or stop on the render thread changes m_generation,
    // which sends the thread to createRecord at its next marker.
    if (info && g_currentGeneration == m_generation.load(std::memory_order_acquire)) [[likely]]
        return info;
    return createRecord(nullptr);
}

void Profiler::registerThread(const char* name)
{
    // Registering twice in one generation asserts, but still goes on to replace the record. A
    // record of an older generation is replaced without the assert.
    if (g_currentThreadInfo && g_currentGeneration == m_generation.load(std::memory_order_acquire))
        VANTU_ASSERT_CAT(kAssertCategoryEngineProfiler, g_currentThreadInfo == 0);
    createRecord(name);
}

void Profiler::unregisterThread()
{
    // The record stays in the registry until freeRetired runs. A marker made by this thread after
    // this call creates a new record.
    if (g_currentThreadInfo && g_currentGeneration >= m_firstGeneration)
        retire(g_currentThreadInfo);
    g_currentThreadInfo = nullptr;
}

void Profiler::endFrame()
{
    // Runs before the lock is taken, since it locks the registry itself, and so that retired
    // records are not moved to the new frame.
    freeRetired();
    const uint32_t numFrames = m_numFramesToRecord.load(std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(m_registry.m_mutex);
        // Frames are counted even while nothing is recorded; startRecording sets the count back to
        // 0.
        const uint32_t frame = m_frame.load(std::memory_order_relaxed) + 1;
        m_frame.store(frame, std::memory_order_release);
        // A snapshot for the viewer: a thread that registers during a frame is counted from the
        // next boundary on.
        m_threadCount = static_cast<uint32_t>(m_registry.m_infos.size());
        if (numFrames != 0)
        {
            // The times form a ring: with 4 frames recorded, frame 5 goes to slot 1 and overwrites
            // frame 1.
            m_frameBoundaryTicks[frame % numFrames] = Profiling::profilerTicks();
            // Clears the end time of the frame that used this slot before, so it is not paired
            // with the new start.
            m_frameEndTicks[frame % numFrames] = kNoTicks;
            const uint64_t generation = m_generation.load(std::memory_order_relaxed);
            for (uint32_t i = 0; i < m_threadCount; ++i)
            {
                Profiling::CpuThreadInfo* info = m_registry.m_infos[i];
                // A record of an earlier recording keeps its own numbering until replaced.
                if (info->m_generation == generation)
                    info->beginFrame(frame);
            }
        }
    }
    if (numFrames != 0)
        m_gpu.beginFrame(m_frame.load(std::memory_order_relaxed));
}

void Profiler::onFrameEnd()
{
    const uint32_t numFrames = m_numFramesToRecord.load(std::memory_order_relaxed);
    if (numFrames == 0)
        return;
    m_frameEndTicks[m_frame.load(std::memory_order_relaxed) % numFrames] = Profiling::profilerTicks();
}

int64_t Profiler::getFrameWorkDuration(uint32_t frame) const
{
    const uint32_t numFrames = m_numFramesToRecord.load(std::memory_order_relaxed);
    const uint32_t current = m_frame.load(std::memory_order_relaxed);
    // The test against the current frame comes first, so the unsigned subtraction cannot wrap.
    // With 4 frames kept and frame 9 current, frames 6 to 9 pass, while 9 - 5 = 4 is refused.
    if (numFrames == 0 || frame > current || current - frame >= numFrames)
        return -1;
    const int64_t start = m_frameBoundaryTicks[frame % numFrames];
    const int64_t end = m_frameEndTicks[frame % numFrames];
    // The current frame has no end time until onFrameEnd has run, so it gives -1 before that.
    if (start == kNoTicks || end == kNoTicks || end < start)
        return -1;
    // Ticks that lie 250 apart give 25000 ns.
    return static_cast<int64_t>(PerfCounter::elapsedNanoseconds(start, end));
}

int32_t Profiler::beginEvent(const char* name, uint32_t nameHash)
{
    // Unlike the GPU events, this does not test isRecording: a thread gets its record at its first
    // marker even while no recording runs.
    Profiling::CpuThreadInfo* info = getThreadInfo();
    return info ? info->beginMarker(name, nameHash) : -1;
}

int32_t Profiler::endEvent(const char* name, uint32_t nameHash)
{
    Profiling::CpuThreadInfo* info = getThreadInfo();
    return info ? info->endMarker(name, nameHash) : -1;
}

int32_t Profiler::beginGpuEvent(const char* name, GraphicContext* context, uint32_t nameHash)
{
    // Tested before the thread check, so a GPU marker on another thread does not assert while
    // nothing is recorded.
    if (!isRecording())
        return -1;
    // Timer queries belong to the render thread's context.
    if (!VANTU_VERIFY(plat::currentThreadId() == m_renderThreadId, "GPU markers are for the render thread."))
        return -1;
    return m_gpu.beginMarker(name, nameHash, context);
}

int32_t Profiler::beginGpuEvent(const char* name, GraphicContext* context, uint32_t nameHash, bool /*flag*/)
{
    return beginGpuEvent(name, context, nameHash);
}

int32_t Profiler::endGpuEvent(const char* name, GraphicContext* context, uint32_t nameHash)
{
    if (!isRecording())
        return -1;
    if (!VANTU_VERIFY(plat::currentThreadId() == m_renderThreadId, "GPU markers are for the render thread."))
        return -1;
    return m_gpu.endMarker(name, nameHash, context);
}

int32_t Profiler::endGpuEvent(const char* name, GraphicContext* context, uint32_t nameHash, bool /*flag*/)
{
    return endGpuEvent(name, context, nameHash);
}

void Profiler::beginBigMarker(const char* name)
{
    if (Profiling::CpuThreadInfo* info = getThreadInfo())
        info->beginBigMarker(name);
}

void Profiler::setBigMarkerText(const char* text)
{
    if (Profiling::CpuThreadInfo* info = getThreadInfo())
        info->setBigMarkerText(text);
}

void Profiler::endBigMarker()
{
    if (Profiling::CpuThreadInfo* info = getThreadInfo())
        info->endBigMarker();
}

// Saving and restoring both use the record of the thread they run on. The save must therefore run
// before the fiber leaves its thread, and the restore once it runs on the next one.
void Profiler::saveEventStack(Profiling::MarkerStackRecord& out)
{
    out.m_thread = plat::currentThreadId();
    if (Profiling::CpuThreadInfo* info = getThreadInfo())
        info->saveMarkerStack(out);
}

void Profiler::restoreEventStack(const Profiling::MarkerStackRecord& record)
{
    if (Profiling::CpuThreadInfo* info = getThreadInfo())
        info->restoreMarkerStack(record);
}

uint32_t Profiler::getThreadId(uint32_t index) const
{
    std::lock_guard<std::mutex> lock(m_registry.m_mutex);
    // The bound is checked under the lock because the registry may have shrunk since
    // getThreadCount's snapshot; 0 means no such entry.
    return index < m_registry.m_threadIds.size() ? m_registry.m_threadIds[index] : 0;
}

// The lock covers the lookup alone. The record is freed at a later frame boundary or stop once it
// is retired, so the pointer should not be kept across frames.
Profiling::CpuThreadInfo* Profiler::getThreadInfoAt(uint32_t index) const
{
    std::lock_guard<std::mutex> lock(m_registry.m_mutex);
    return index < m_registry.m_infos.size() ? m_registry.m_infos[index] : nullptr;
}

Profiling::CpuThreadInfo* Profiler::findThreadInfo(uint32_t threadId) const
{
    std::lock_guard<std::mutex> lock(m_registry.m_mutex);
    const std::vector<uint32_t>& ids = m_registry.m_threadIds;
    auto it = std::find(ids.begin(), ids.end(), threadId);
    return it == ids.end() ? nullptr : m_registry.m_infos[static_cast<size_t>(it - ids.begin())];
}

} // namespace Vantu
