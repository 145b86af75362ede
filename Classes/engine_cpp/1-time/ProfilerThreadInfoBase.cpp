/*
 * Records nested, timed markers per thread in a ring and lets a viewer walk them frame by frame.
 * init sizes the ring; opening a marker reserves a slot, fills it and then publishes it by
 * advancing m_writePos, while closing looks the marker up by hash on the open stack and stores its
 * end tick. beginFrame notes the write position as the start of the new frame and moves m_limitPos
 * forward, which is what frees old slots for the writer. Big markers take a separate path: one is
 * open at a time and is copied on closing into a mutex-guarded ring that popBigMarker drains.
 */
#include "engine_cpp/1-time/ProfilerThreadInfoBase.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-time/PerfCounter.h"
#include "highlevel_cpp/1-texts/StringHash.h"

#include <cstring>

namespace Vantu {
namespace Profiling {

namespace {

std::atomic<CpuThreadInfoBase::TickSource> g_tickSource{&PerfCounter::now};

} // namespace

int64_t profilerTicks()
{
    return g_tickSource.load(std::memory_order_relaxed)();
}

void CpuThreadInfoBase::setTickSource(TickSource source)
{
    g_tickSource.store(source ? source : &PerfCounter::now, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// ThreadInfoBase

ThreadInfoBase::ThreadInfoBase()
{
    for (OpenEntry& e : m_openStack)
        e = {-1, 0};
    m_name[0] = 0;
}

ThreadInfoBase::~ThreadInfoBase()
{
    releaseRing();
}

int64_t ThreadInfoBase::getEventDuration(int32_t) const
{
    return 0;
}

int64_t ThreadInfoBase::getEventStart(uint32_t, int32_t) const
{
    return 0;
}

int64_t ThreadInfoBase::getFrameDuration(uint32_t) const
{
    return 0;
}

bool ThreadInfoBase::isFrameReady(uint32_t) const
{
    return true;
}

// Also the way back to the empty state, so it can run repeatedly: the deleted pointers are nulled,
// and a capacity of 0 makes the marker and frame methods return early. It takes no lock, so
// neither the writer nor a viewer may be using the ring meanwhile.
void ThreadInfoBase::releaseRing()
{
    freeArrays();
    delete[] m_frameFirstPos;
    delete[] m_names;
    delete[] m_hashes;
    delete[] m_markerDepths;
    m_frameFirstPos = nullptr;
    m_names = nullptr;
    m_hashes = nullptr;
    m_markerDepths = nullptr;
    m_capacity = 0;
    m_frames = 0;
    m_openCount = 0;
    m_writePos.store(0, std::memory_order_relaxed);
    m_limitPos.store(0, std::memory_order_relaxed);
    m_currentFrame.store(0, std::memory_order_relaxed);
    m_firstFrame = 0;
    for (OpenEntry& e : m_openStack)
        e = {-1, 0};
}

void ThreadInfoBase::init(uint32_t numFrames, uint32_t markersPerFrame)
{
    releaseRing();
    // Multiplied in 64 bits so the size check sees the true product: 65536 frames of 65536 markers
    // would wrap to 0 in 32 bits and pass for an empty ring.
    const uint64_t capacity = static_cast<uint64_t>(numFrames) * markersPerFrame;
    if (capacity == 0)
        return; // a ring without slots
    if (capacity > kMaxRingCapacity)
    {
        VANTU_ASSERT_CAT(kAssertCategoryEngineProfiler, capacity <= kMaxRingCapacity,
                         "A profiler ring of %u frames of %u markers is too large.", numFrames, markersPerFrame);
        return;
    }
    m_frames = numFrames;
    m_capacity = static_cast<uint32_t>(capacity);
    m_frameFirstPos = new std::atomic<uint64_t>[m_frames];
    for (uint32_t i = 0; i < m_frames; ++i)
        m_frameFirstPos[i].store(0, std::memory_order_relaxed);
    m_names = new const char*[m_capacity]();
    m_hashes = new uint32_t[m_capacity]();
    m_markerDepths = new uint8_t[m_capacity]();
    // Comes last because derived arrays are sized from m_frames and m_capacity.
    allocateArrays();
}

void ThreadInfoBase::startAtFrame(uint32_t frame)
{
    if (m_capacity == 0)
        return;
    // Frame numbers of a record made during a recording follow the profiler's.
    const uint64_t pos = m_writePos.load(std::memory_order_relaxed);
    // The frame begins at the present write position and the limit moves up to it, so markers
    // pushed earlier no longer count as kept.
    m_frameFirstPos[frame % m_frames].store(pos, std::memory_order_relaxed);
    m_limitPos.store(pos, std::memory_order_relaxed);
    m_currentFrame.store(frame, std::memory_order_relaxed);
    m_firstFrame = frame;
}

// Fills the next slot without moving m_writePos, so a successful reservation must be followed by
// commitMarker; a second reservation before that would take the same slot.
int32_t ThreadInfoBase::reserveMarker(const char* name, uint32_t hash)
{
    if (m_capacity == 0 || m_openCount >= kMaxOpenMarkers)
        return -1;
    // With a capacity of 8 and a limit of 10, positions 10 to 16 are accepted and 17 is refused:
    // 17 - 10 is 7, the capacity less one. Slot 1 stays free, and slot 2, where position 10 lives,
    // is not overwritten.
    const uint64_t pos = m_writePos.load(std::memory_order_relaxed);
    // One slot stays free: the writer never reaches the first slot of the oldest kept frame.
    if (pos - m_limitPos.load(std::memory_order_acquire) >= m_capacity - 1)
        return -1;
    if (hash == 0)
        hash = StringHash::hash(name);
    const int32_t slot = static_cast<int32_t>(pos % m_capacity);
    m_markerDepths[slot] = static_cast<uint8_t>(m_openCount);
    m_names[slot] = name;
    m_hashes[slot] = hash;
    m_openStack[m_openCount] = {slot, m_currentFrame.load(std::memory_order_relaxed)};
    ++m_openCount;
    return slot;
}

int32_t ThreadInfoBase::pushMarker(const char* name, uint32_t hash)
{
    const int32_t slot = reserveMarker(name, hash);
    if (slot >= 0)
        commitMarker();
    return slot;
}

// Searches from the innermost open marker outwards, so a missed close does not block the outer
// ones. With A, B and C open, closing B drops C, leaves A open and returns B's slot. A close that
// meets neither a match nor a stale entry leaves the stack as it was.
int32_t ThreadInfoBase::popMarker(const char* name, uint32_t hash)
{
    if (m_capacity == 0)
        return -1;
    if (hash == 0)
        hash = StringHash::hash(name);
    const uint32_t oldest = oldestKeptFrame(m_currentFrame.load(std::memory_order_relaxed));
    for (uint32_t i = m_openCount; i-- > 0;)
    {
        const OpenEntry entry = m_openStack[i];
        // A marker of a frame no longer kept may have lost its slot: drop it and those inside it.
        const bool stale = entry.frame < oldest;
        // The stale test comes first: the hash in a reused slot would belong to another marker.
        if (!stale && m_hashes[entry.slot] != hash)
            continue;
        for (uint32_t j = i; j < m_openCount; ++j)
            m_openStack[j] = {-1, 0};
        m_openCount = i;
        if (stale)
            return -1;
        const uint32_t stackIdx = i;
        VANTU_ASSERT_CAT(kAssertCategoryEngineProfiler, m_markerDepths[entry.slot] == stackIdx,
                         "m_markerDepths[idx] == stackIdx + 1");
        return entry.slot;
    }
    return -1;
}

void ThreadInfoBase::beginFrame(uint32_t frame)
{
    if (m_capacity == 0)
        return;
    const uint64_t pos = m_writePos.load(std::memory_order_acquire);
    // The start is stored before the frame number, both with release, so a reader that acquires
    // the new number also sees where that frame begins. With 4 kept frames, frame 10 takes entry 2
    // over from frame 6, and frames 7 to 10 remain.
    m_frameFirstPos[frame % m_frames].store(pos, std::memory_order_release);
    m_currentFrame.store(frame, std::memory_order_release);
    uint32_t oldest = oldestKeptFrame(frame);
    // Frames before m_firstFrame have no start stored here. Started at frame 100 with 4 frames,
    // the boundary to 101 would otherwise take its limit from frame 98.
    if (oldest < m_firstFrame)
        oldest = m_firstFrame;
    // Only ever moves forward: a writer reading the previous limit is only more cautious.
    m_limitPos.store(m_frameFirstPos[oldest % m_frames].load(std::memory_order_relaxed), std::memory_order_release);
}

bool ThreadInfoBase::isFrameKept(uint32_t frame) const
{
    if (m_capacity == 0)
        return false;
    const uint32_t current = m_currentFrame.load(std::memory_order_acquire);
    return frame <= current && frame >= oldestKeptFrame(current) && frame >= m_firstFrame;
}

uint64_t ThreadInfoBase::frameEndPos(uint32_t frame) const
{
    // The current frame ends at the write position; a walk never runs into stale slots.
    if (frame == m_currentFrame.load(std::memory_order_acquire))
        return m_writePos.load(std::memory_order_acquire);
    return frameFirstPos(frame + 1);
}

int32_t ThreadInfoBase::getFirstMarker(uint32_t frame) const
{
    if (!isFrameKept(frame))
        return -1;
    const uint64_t first = frameFirstPos(frame);
    if (first >= frameEndPos(frame))
        return -1;
    return static_cast<int32_t>(first % m_capacity);
}

int32_t ThreadInfoBase::getNextMarker(uint32_t frame, int32_t slot) const
{
    if (!isFrameKept(frame) || !isSlot(slot))
        return -1;
    const uint64_t first = frameFirstPos(frame);
    // Turns the slot back into its distance from the frame's start, allowing for the wrap. With a
    // capacity of 8, a frame starting at position 14 has slot 6 first; slot 1 gives (1 + 8 - 6) %
    // 8 = 3, so the next position is 18 and its slot is 2.
    const uint64_t offset = (static_cast<uint64_t>(slot) + m_capacity - first % m_capacity) % m_capacity;
    const uint64_t next = first + offset + 1;
    if (next >= frameEndPos(frame))
        return -1;
    return static_cast<int32_t>(next % m_capacity);
}

int32_t ThreadInfoBase::getLastMarker(uint32_t frame) const
{
    if (!isFrameKept(frame))
        return -1;
    const uint64_t first = frameFirstPos(frame);
    const uint64_t end = frameEndPos(frame);
    if (first >= end)
        return -1;
    return static_cast<int32_t>((end - 1) % m_capacity);
}

void ThreadInfoBase::setName(const char* name)
{
    if (!name)
        name = "";
    strncpy(m_name, name, kThreadNameSize - 1);
    // strncpy writes no terminator when the name fills the space, so names are cut to 31
    // characters and closed here.
    m_name[kThreadNameSize - 1] = 0;
}

// ---------------------------------------------------------------------------------------------
// CpuThreadInfoBase

CpuThreadInfoBase::CpuThreadInfoBase() = default;

// Has to release here: by the time the base destructor runs, the virtual freeArrays no longer
// reaches this class and its arrays would leak. The base's second call finds null pointers, and
// deleting those does nothing.
CpuThreadInfoBase::~CpuThreadInfoBase()
{
    releaseRing();
}

void CpuThreadInfoBase::allocateArrays()
{
    m_frameStarts = new int64_t[m_frames]();
    m_markerStarts = new int64_t[m_capacity]();
    m_markerEnds = new std::atomic<uint64_t>[m_capacity];
    for (uint32_t i = 0; i < m_capacity; ++i)
        m_markerEnds[i].store(kNoEnd, std::memory_order_relaxed);
    m_continuedSlot = new int32_t[m_capacity];
    m_continuedThread = new int32_t[m_capacity];
    for (uint32_t i = 0; i < m_capacity; ++i)
    {
        m_continuedSlot[i] = -1;
        m_continuedThread[i] = -1;
    }
}

void CpuThreadInfoBase::freeArrays()
{
    delete[] m_frameStarts;
    delete[] m_markerStarts;
    delete[] m_markerEnds;
    delete[] m_continuedSlot;
    delete[] m_continuedThread;
    m_frameStarts = nullptr;
    m_markerStarts = nullptr;
    m_markerEnds = nullptr;
    m_continuedSlot = nullptr;
    m_continuedThread = nullptr;
}

// The base init is not virtual and this one hides it, so a CPU record has to be initialised
// through its own type to get the start of frame 0.
void CpuThreadInfoBase::init(uint32_t numFrames, uint32_t markersPerFrame)
{
    ThreadInfoBase::init(numFrames, markersPerFrame);
    // Recording starts frame 0: its markers have a frame start to be measured from.
    if (m_capacity)
        m_frameStarts[0] = profilerTicks();
}

void CpuThreadInfoBase::startAtFrame(uint32_t frame)
{
    ThreadInfoBase::startAtFrame(frame);
    if (m_capacity)
        m_frameStarts[frame % m_frames] = profilerTicks();
}

// The start, end and continuation are written between reserving and committing, so the marker is
// complete when m_writePos announces it. A continuation of -1 and -1 means it continues nothing.
int32_t CpuThreadInfoBase::beginMarkerContinuing(const char* name, uint32_t hash, int32_t continuedSlot,
                                                 int32_t continuedThread)
{
    const int32_t slot = reserveMarker(name, hash);
    if (slot < 0)
        return -1;
    m_markerStarts[slot] = profilerTicks();
    // A reused slot still holds the end of its former marker, which would make the new one look
    // closed.
    m_markerEnds[slot].store(kNoEnd, std::memory_order_relaxed);
    m_continuedSlot[slot] = continuedSlot;
    m_continuedThread[slot] = continuedThread;
    commitMarker();
    return slot;
}

int32_t CpuThreadInfoBase::beginMarker(const char* name, uint32_t hash)
{
    return beginMarkerContinuing(name, hash, -1, -1);
}

// Markers that popMarker drops on the way to this one get no end, so getEventDuration answers -1
// for them.
int32_t CpuThreadInfoBase::endMarker(const char* name, uint32_t hash)
{
    const int32_t slot = popMarker(name, hash);
    if (slot >= 0)
        m_markerEnds[slot].store(static_cast<uint64_t>(profilerTicks()), std::memory_order_relaxed);
    return slot;
}

void CpuThreadInfoBase::beginFrame(uint32_t frame)
{
    if (m_capacity == 0)
        return;
    ThreadInfoBase::beginFrame(frame);
    m_frameStarts[frame % m_frames] = profilerTicks();
}

int64_t CpuThreadInfoBase::getEventDuration(int32_t slot) const
{
    if (!isSlot(slot))
        return -1;
    const uint64_t end = m_markerEnds[slot].load(std::memory_order_relaxed);
    if (end == kNoEnd)
        return -1;
    return static_cast<int64_t>(PerfCounter::elapsedNanoseconds(m_markerStarts[slot], static_cast<int64_t>(end)));
}

int64_t CpuThreadInfoBase::getEventStart(uint32_t frame, int32_t slot) const
{
    if (!isSlot(slot))
        return 0;
    // Signed: a marker begun during the boundary may start just before its frame.
    return (m_markerStarts[slot] - m_frameStarts[frame % m_frames]) *
           static_cast<int64_t>(1000000000 / PerfCounter::kFrequency);
}

int64_t CpuThreadInfoBase::getFrameDuration(uint32_t frame) const
{
    // Only a completed frame has the next frame's start to end it.
    if (!isFrameKept(frame) || frame == getCurrentFrame())
        return -1;
    // With 4 frames, frame 7 is measured from entry 3 to entry 0.
    return static_cast<int64_t>(
        PerfCounter::elapsedNanoseconds(m_frameStarts[frame % m_frames], m_frameStarts[(frame + 1) % m_frames]));
}

bool CpuThreadInfoBase::isFrameReady(uint32_t) const
{
    return true;
}

// A non-null m_name is what marks a big marker as open, so the name must not be null. The pointer
// is kept, not the characters, so they have to outlive the marker and its entry in the ring.
void CpuThreadInfoBase::beginBigMarker(const char* name)
{
    VANTU_ASSERT_CAT(kAssertCategoryEngineProfiler, m_currentBigMarker.m_name == 0);
    m_currentBigMarker.m_name = name;
    m_currentBigMarker.m_text.clear();
    m_currentBigMarker.m_start = profilerTicks();
}

void CpuThreadInfoBase::setBigMarkerText(const char* text)
{
    if (!VANTU_VERIFY(m_currentBigMarker.m_name != 0))
        return;
    m_currentBigMarker.m_text = text ? text : "";
}

void CpuThreadInfoBase::endBigMarker()
{
    if (!VANTU_VERIFY(m_currentBigMarker.m_name != 0))
        return;
    m_currentBigMarker.m_end = profilerTicks();
    {
        LightweightMutex::ScopedLock lock(&m_ringMutex);
        BigMarker& slot = m_bigMarkers[m_ringWrite];
        slot.m_start = m_currentBigMarker.m_start;
        slot.m_end = m_currentBigMarker.m_end;
        slot.m_name = m_currentBigMarker.m_name;
        slot.m_text = m_currentBigMarker.m_text;
        // Equal indices mean an empty ring, so a write that catches up with the reader pushes it
        // on by one; otherwise a full ring would read as empty.
        m_ringWrite = (m_ringWrite + 1) % kBigMarkerRingSize;
        // The oldest is lost: at most kBigMarkerRingSize - 1 are kept.
        if (m_ringWrite == m_ringRead)
            m_ringRead = (m_ringRead + 1) % kBigMarkerRingSize;
    }
    m_currentBigMarker.m_name = nullptr;
    m_currentBigMarker.m_text.clear();
}

bool CpuThreadInfoBase::popBigMarker(BigMarker& out)
{
    LightweightMutex::ScopedLock lock(&m_ringMutex);
    if (m_ringRead == m_ringWrite)
        return false;
    BigMarker& oldest = m_bigMarkers[m_ringRead];
    out.m_start = oldest.m_start;
    out.m_end = oldest.m_end;
    out.m_name = oldest.m_name;
    out.m_text = oldest.m_text;
    m_ringRead = (m_ringRead + 1) % kBigMarkerRingSize;
    return true;
}

// Names and hashes are copied first because closing a marker removes its stack entry. The closing
// then runs from the innermost outwards, since popMarker would drop the inner ones without an end
// if an outer one went first.
void CpuThreadInfoBase::saveMarkerStack(MarkerStackRecord& out)
{
    out.m_thread = m_threadId;
    out.m_firstMarker = m_openCount ? m_openStack[0].slot : -1;
    out.m_count = m_openCount;
    for (uint32_t i = 0; i < kMaxOpenMarkers; ++i)
    {
        const bool open = i < m_openCount;
        out.m_names[i] = open ? m_names[m_openStack[i].slot] : nullptr;
        out.m_hashes[i] = open ? m_hashes[m_openStack[i].slot] : 0;
    }
    for (uint32_t i = out.m_count; i-- > 0;)
        endMarker(out.m_names[i], out.m_hashes[i]);
    if (m_currentBigMarker.m_name)
    {
        out.m_bigMarkerName = m_currentBigMarker.m_name;
        // Copied before endBigMarker, which clears the text.
        out.m_bigMarkerText = m_currentBigMarker.m_text.c_str();
        endBigMarker();
    }
    else
    {
        out.m_bigMarkerName = nullptr;
        out.m_bigMarkerText.clear();
    }
}

// Reopens outermost first to rebuild the same nesting. Entries still open here are dropped without
// an end, and only the outermost reopened marker carries the link to the old slot and thread.
void CpuThreadInfoBase::restoreMarkerStack(const MarkerStackRecord& record)
{
    for (uint32_t i = 0; i < m_openCount; ++i)
        m_openStack[i] = {-1, 0};
    m_openCount = 0;
    const uint32_t count = record.m_count < kMaxOpenMarkers ? record.m_count : kMaxOpenMarkers;
    for (uint32_t i = 0; i < count; ++i)
    {
        const bool first = i == 0;
        beginMarkerContinuing(record.m_names[i], record.m_hashes[i], first ? record.m_firstMarker : -1,
                              first ? static_cast<int32_t>(record.m_thread) : -1);
    }
    if (record.m_bigMarkerName)
    {
        beginBigMarker(record.m_bigMarkerName);
        setBigMarkerText(record.m_bigMarkerText.c_str());
    }
}

// For a valid slot both outputs are written even when the answer is false.
bool CpuThreadInfoBase::getContinuation(int32_t slot, int32_t& outSlot, int32_t& outThread) const
{
    if (!isSlot(slot))
        return false;
    outSlot = m_continuedSlot[slot];
    outThread = m_continuedThread[slot];
    return outSlot != -1 && outThread != -1;
}

} // namespace Profiling
} // namespace Vantu
