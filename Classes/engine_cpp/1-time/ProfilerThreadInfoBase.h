#pragma once
// The profiler's per-thread marker rings: the markers of the last N frames of one thread (or of
// the GPU), with their nesting, times and the stack of markers still open.
//
// Positions count every marker ever pushed (64 bits, never wrapping); a slot is a position modulo
// the capacity. The owning thread pushes and pops; the frame boundary runs on the main thread and
// only reads the write position and moves the limit, so the writer can never reach a slot of a
// frame still kept, even when the oldest kept frame had no marker.

#include "engine_cpp/1-texts/Str.h"
#include "engine_cpp/1-threads/LightweightMutex.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Vantu {
namespace Profiling {

constexpr uint32_t kMaxOpenMarkers = 32;
constexpr uint32_t kBigMarkerRingSize = 512;
constexpr uint32_t kThreadNameSize = 32;
// Ring capacities above this are refused: the slot arithmetic stays in 32 bits.
constexpr uint64_t kMaxRingCapacity = 1u << 24;
constexpr uint64_t kNoEnd = ~0ull;

class ThreadInfoBase
{
public:
    ThreadInfoBase();
    virtual ~ThreadInfoBase();
    ThreadInfoBase(const ThreadInfoBase&) = delete;
    ThreadInfoBase& operator=(const ThreadInfoBase&) = delete;

    // Viewer queries, in nanoseconds; -1 for a marker that has no end.
    virtual int64_t getEventDuration(int32_t slot) const;
    virtual int64_t getEventStart(uint32_t frame, int32_t slot) const;
    virtual int64_t getFrameDuration(uint32_t frame) const;
    virtual bool isFrameReady(uint32_t frame) const;

    // Sizes the ring for numFrames frames of markersPerFrame markers; zero sizes (or a refused
    // size) leave a ring without slots.
    void init(uint32_t numFrames, uint32_t markersPerFrame);
    // Frees the ring: no slot, no frame.
    void releaseRing();
    // A record made during a recording: its first frame is the profiler's current one.
    virtual void startAtFrame(uint32_t frame);

    // The slot of the new marker, or -1 when the ring is full or 32 markers are open.
    int32_t pushMarker(const char* name, uint32_t hash);
    // The slot of the closed marker, or -1 when no open marker has the hash.
    int32_t popMarker(const char* name, uint32_t hash);
    // The boundary to frame (main thread).
    void beginFrame(uint32_t frame);

    // Frame walk over a kept frame: -1 when the frame has no (further) marker or is not kept.
    int32_t getFirstMarker(uint32_t frame) const;
    int32_t getNextMarker(uint32_t frame, int32_t slot) const;
    int32_t getLastMarker(uint32_t frame) const;
    // Whether the frame is one of the kept frames.
    bool isFrameKept(uint32_t frame) const;

    const char* getMarkerName(int32_t slot) const { return isSlot(slot) ? m_names[slot] : nullptr; }
    uint32_t getMarkerHash(int32_t slot) const { return isSlot(slot) ? m_hashes[slot] : 0; }
    uint32_t getMarkerDepth(int32_t slot) const { return isSlot(slot) ? m_markerDepths[slot] : 0; }

    void setName(const char* name);
    const char* getName() const { return m_name; }
    uint32_t getThreadId() const { return m_threadId; }
    void setThreadId(uint32_t id) { m_threadId = id; }
    uint32_t getOpenCount() const { return m_openCount; }
    uint32_t getCapacity() const { return m_capacity; }
    uint32_t getNumFrames() const { return m_frames; }
    uint32_t getCurrentFrame() const { return m_currentFrame.load(std::memory_order_acquire); }
    // Open markers, outermost first.
    int32_t getOpenSlot(uint32_t index) const { return index < m_openCount ? m_openStack[index].slot : -1; }

protected:
    // Opening in two steps so a derived record fills its own arrays before the marker is
    // published to the frame boundary: reserve (-1 when refused), then commit.
    int32_t reserveMarker(const char* name, uint32_t hash);
    void commitMarker() { m_writePos.store(m_writePos.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
    bool isSlot(int32_t slot) const { return slot >= 0 && static_cast<uint32_t>(slot) < m_capacity; }
    uint32_t oldestKeptFrame(uint32_t current) const { return current >= m_frames ? current - m_frames + 1 : 0; }
    // The position one past the frame's last marker.
    uint64_t frameEndPos(uint32_t frame) const;
    uint64_t frameFirstPos(uint32_t frame) const
    {
        return m_frameFirstPos[frame % m_frames].load(std::memory_order_acquire);
    }
    virtual void allocateArrays() {}
    virtual void freeArrays() {}

    struct OpenEntry
    {
        int32_t slot;
        uint32_t frame;
    };

    uint32_t m_openCount = 0;
    std::atomic<uint64_t> m_writePos{0};
    std::atomic<uint64_t> m_limitPos{0}; // first position of the oldest frame kept
    uint32_t m_capacity = 0;
    uint32_t m_frames = 0;
    std::atomic<uint32_t> m_currentFrame{0};
    uint32_t m_firstFrame = 0; // frames before it were never recorded here
    uint32_t m_threadId = 0;
    std::atomic<uint64_t>* m_frameFirstPos = nullptr; // indexed frame mod N
    const char** m_names = nullptr;
    uint32_t* m_hashes = nullptr;
    uint8_t* m_markerDepths = nullptr;
    OpenEntry m_openStack[kMaxOpenMarkers];
    char m_name[kThreadNameSize];
};

struct BigMarker
{
    int64_t m_start = 0;
    int64_t m_end = 0;
    const char* m_name = nullptr;
    // Resource paths fit the inline buffer: setting one allocates nothing.
    Str256 m_text;
};

// What a job fiber takes along when it leaves a thread: the open markers and big marker.
struct MarkerStackRecord
{
    uint32_t m_thread = 0;
    int32_t m_firstMarker = -1;
    uint32_t m_count = 0;
    const char* m_names[kMaxOpenMarkers] = {};
    uint32_t m_hashes[kMaxOpenMarkers] = {}; // the hashes they were opened with
    const char* m_bigMarkerName = nullptr;
    std::string m_bigMarkerText;
};

class CpuThreadInfoBase : public ThreadInfoBase
{
public:
    CpuThreadInfoBase();
    ~CpuThreadInfoBase() override;

    int64_t getEventDuration(int32_t slot) const override;
    int64_t getEventStart(uint32_t frame, int32_t slot) const override;
    int64_t getFrameDuration(uint32_t frame) const override;
    bool isFrameReady(uint32_t frame) const override;

    void init(uint32_t numFrames, uint32_t markersPerFrame);
    void startAtFrame(uint32_t frame) override;
    int32_t beginMarker(const char* name, uint32_t hash);
    int32_t endMarker(const char* name, uint32_t hash);
    void beginFrame(uint32_t frame);

    void beginBigMarker(const char* name);
    void setBigMarkerText(const char* text);
    void endBigMarker();
    // The oldest closed big marker, removed from the ring; false when the ring is empty.
    bool popBigMarker(BigMarker& out);

    void saveMarkerStack(MarkerStackRecord& out);
    void restoreMarkerStack(const MarkerStackRecord& record);
    // The slot and thread a restored marker continues; false for a marker that continues none.
    bool getContinuation(int32_t slot, int32_t& outSlot, int32_t& outThread) const;

    int64_t getMarkerStartTicks(int32_t slot) const { return isSlot(slot) ? m_markerStarts[slot] : 0; }
    int64_t getFrameStartTicks(uint32_t frame) const { return m_frames ? m_frameStarts[frame % m_frames] : 0; }

    // The tick source, replaceable by tests.
    using TickSource = int64_t (*)();
    static void setTickSource(TickSource source);

protected:
    void allocateArrays() override;
    void freeArrays() override;
    int32_t beginMarkerContinuing(const char* name, uint32_t hash, int32_t continuedSlot, int32_t continuedThread);

    int64_t* m_frameStarts = nullptr;
    int64_t* m_markerStarts = nullptr;
    // Written by the owner when a marker closes, possibly while a viewer reads the frame.
    std::atomic<uint64_t>* m_markerEnds = nullptr;
    int32_t* m_continuedSlot = nullptr;
    int32_t* m_continuedThread = nullptr;
    BigMarker m_bigMarkers[kBigMarkerRingSize];
    uint32_t m_ringRead = 0;
    uint32_t m_ringWrite = 0;
    LightweightMutex m_ringMutex{10000};
    BigMarker m_currentBigMarker;
};

class CpuThreadInfo : public CpuThreadInfoBase
{
public:
    // The recording generation the record was made for.
    uint64_t m_generation = 0;
};

class GpuThreadInfoBase : public ThreadInfoBase
{
public:
    GpuThreadInfoBase() { setName("GPU"); }
};

// Ticks now from the record's tick source.
int64_t profilerTicks();

} // namespace Profiling
} // namespace Vantu
