/*
 * Times GPU markers and frames with GL timestamp queries held in rings that are reused as frames
 * advance. Markers and frame starts only issue queries; beginFrame later collects the results of
 * older frames, stopping at the first one the GPU has not finished. Marker times stay on the GPU
 * clock, and an offset measured at each frame start moves them onto the CPU clock when a start is
 * asked for.
 */
#include "shared/opengl/1-time/OGLProfilerThreadInfo.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-time/PerfCounter.h"
#include "shared/opengl/1-graphics/OGLCalls.h"

namespace Vantu {

namespace {

uint64_t cpuNanosecondsNow()
{
    return PerfCounter::toNanoseconds(Profiling::profilerTicks());
}

// GL_QUERY_RESULT blocks until the result exists, so readBack checks availability before it comes
// here.
uint64_t readQuery(uint32_t query)
{
    GLuint64 value = 0;
    ogl::GetQueryObjectui64v(query, GL_QUERY_RESULT, &value);
    return value;
}

} // namespace

OGLGpuThreadInfo::OGLGpuThreadInfo() = default;

OGLGpuThreadInfo::~OGLGpuThreadInfo()
{
    releaseRing();
}

void OGLGpuThreadInfo::allocateArrays()
{
    m_frameCpuTimes = new uint64_t[m_frames]();
    m_frameGpuTimes = new uint64_t[m_frames]();
    m_markerBegins = new uint64_t[m_capacity];
    m_markerEnds = new uint64_t[m_capacity];
    m_endIssued = new bool[m_capacity]();
    for (uint32_t i = 0; i < m_capacity; ++i)
    {
        // kNoEnd means no time has been read yet; zero would pass for a real timestamp.
        m_markerBegins[i] = Profiling::kNoEnd;
        m_markerEnds[i] = Profiling::kNoEnd;
    }
    m_frameQueries = new uint32_t[m_frames]();
    m_beginQueries = new uint32_t[m_capacity]();
    m_endQueries = new uint32_t[m_capacity]();
    ogl::GenQueries(static_cast<GLsizei>(m_frames), m_frameQueries);
    ogl::GenQueries(static_cast<GLsizei>(m_capacity), m_beginQueries);
    ogl::GenQueries(static_cast<GLsizei>(m_capacity), m_endQueries);
}

void OGLGpuThreadInfo::freeArrays()
{
    // The query names live in these arrays, so GL has to delete them before the memory goes. The
    // null pointers set below make a second call do nothing.
    if (m_frameQueries)
    {
        ogl::DeleteQueries(static_cast<GLsizei>(m_frames), m_frameQueries);
        ogl::DeleteQueries(static_cast<GLsizei>(m_capacity), m_beginQueries);
        ogl::DeleteQueries(static_cast<GLsizei>(m_capacity), m_endQueries);
    }
    delete[] m_frameCpuTimes;
    delete[] m_frameGpuTimes;
    delete[] m_markerBegins;
    delete[] m_markerEnds;
    delete[] m_endIssued;
    delete[] m_frameQueries;
    delete[] m_beginQueries;
    delete[] m_endQueries;
    m_frameCpuTimes = nullptr;
    m_frameGpuTimes = nullptr;
    m_markerBegins = nullptr;
    m_markerEnds = nullptr;
    m_endIssued = nullptr;
    m_frameQueries = nullptr;
    m_beginQueries = nullptr;
    m_endQueries = nullptr;
    m_lastFrame = 0;
    m_nextFrameToRead = 0;
}

void OGLGpuThreadInfo::release()
{
    releaseRing();
}

// The offset is CPU time minus GPU time. With the CPU at 5000 and the GPU at 3000 it is 2000, so a
// GPU stamp of 3400 becomes 5400 on the CPU clock.
void OGLGpuThreadInfo::measureTimeOffset()
{
    GLint64 gpuNow = 0;
    ogl::GetInteger64v(GL_TIMESTAMP, &gpuNow);
    // Both sides in nanoseconds of 64 bits: the counter conversion cannot overflow.
    m_gpuTimeOffset = static_cast<int64_t>(cpuNanosecondsNow()) - static_cast<int64_t>(gpuNow);
}

void OGLGpuThreadInfo::init(uint32_t numFrames, uint32_t markersPerFrame)
{
    ThreadInfoBase::init(numFrames, markersPerFrame);
    m_lastFrame = 0;
    m_nextFrameToRead = 0;
    if (m_capacity == 0)
        return;
    m_frameCpuTimes[0] = cpuNanosecondsNow();
    measureTimeOffset();
}

int32_t OGLGpuThreadInfo::beginMarker(const char* name, uint32_t hash, GraphicContext*)
{
    const int32_t slot = reserveMarker(name, hash);
    if (slot < 0)
        return -1;
    ogl::QueryCounter(m_beginQueries[slot], GL_TIMESTAMP);
    // The slot may have held a marker of an older frame; its times and end flag are cleared so
    // that they cannot be taken for this one's.
    m_markerBegins[slot] = Profiling::kNoEnd;
    m_markerEnds[slot] = Profiling::kNoEnd;
    m_endIssued[slot] = false;
    commitMarker();
    return slot;
}

int32_t OGLGpuThreadInfo::endMarker(const char* name, uint32_t hash, GraphicContext*)
{
    const int32_t slot = popMarker(name, hash);
    if (slot < 0)
        return -1;
    ogl::QueryCounter(m_endQueries[slot], GL_TIMESTAMP);
    m_endIssued[slot] = true;
    return slot;
}

uint32_t OGLGpuThreadInfo::oldestFrame() const
{
    const uint32_t last = static_cast<uint32_t>(m_lastFrame);
    // With 4 frames kept and frame 10 current, the ring holds 7 to 10, and 10 - 4 + 1 = 7.
    return last > m_frames ? last - m_frames + 1 : 0;
}

void OGLGpuThreadInfo::beginFrame(uint32_t frame)
{
    if (m_capacity == 0)
        return;
    ThreadInfoBase::beginFrame(frame);
    // Measured again each frame, so that drift between the two clocks does not build up.
    measureTimeOffset();
    m_lastFrame = static_cast<int32_t>(frame);
    ogl::QueryCounter(m_frameQueries[frame % m_frames], GL_TIMESTAMP);
    m_frameCpuTimes[frame % m_frames] = cpuNanosecondsNow();
    if (frame > m_frames)
        readBack(frame);
}

void OGLGpuThreadInfo::readBack(uint32_t frame)
{
    uint32_t i = static_cast<uint32_t>(m_nextFrameToRead);
    // Frames that fell out of the ring before they were read are skipped, since their queries now
    // belong to newer frames.
    if (i < oldestFrame())
        i = oldestFrame();
    // Stops short of the frame just before the current one, whose closing timestamp was only
    // issued a moment ago. At frame 10 the last one considered is 8.
    for (; i + 1 < frame; ++i)
    {
        int32_t slot = getFirstMarker(i);
        if (slot < 0)
            continue;
        // Frame i + 1's start being available shows that every query of frame i has completed.
        const uint32_t nextStart = m_frameQueries[(i + 1) % m_frames];
        GLint available = 0;
        ogl::GetQueryObjectiv(nextStart, GL_QUERY_RESULT_AVAILABLE, &available);
        // Leaves the loop instead of waiting; the same frame is tried again at the next
        // beginFrame.
        if (!available)
            break;
        m_frameGpuTimes[(i + 1) % m_frames] = readQuery(nextStart);
        for (; slot >= 0; slot = getNextMarker(i, slot))
        {
            m_markerBegins[slot] = readQuery(m_beginQueries[slot]);
            // A marker that was never closed has no end query from this use of the slot, so its
            // end stays unknown and getEventDuration gives -1.
            m_markerEnds[slot] = m_endIssued[slot] ? readQuery(m_endQueries[slot]) : Profiling::kNoEnd;
        }
    }
    m_nextFrameToRead = static_cast<int32_t>(i);
}

int64_t OGLGpuThreadInfo::getEventDuration(int32_t slot) const
{
    if (!isSlot(slot) || m_markerBegins[slot] == Profiling::kNoEnd || m_markerEnds[slot] == Profiling::kNoEnd)
        return -1;
    return static_cast<int64_t>(m_markerEnds[slot] - m_markerBegins[slot]);
}

int64_t OGLGpuThreadInfo::getEventStart(uint32_t frame, int32_t slot) const
{
    if (!isSlot(slot) || m_markerBegins[slot] == Profiling::kNoEnd)
        return -1;
    // The result is relative to the CPU start of the frame: a marker at 5400 on the CPU clock, in
    // a frame begun at 5100, starts at 300.
    return static_cast<int64_t>(m_markerBegins[slot]) + m_gpuTimeOffset -
           static_cast<int64_t>(m_frameCpuTimes[frame % m_frames]);
}

int64_t OGLGpuThreadInfo::getFrameDuration(uint32_t frame) const
{
    // A frame's length is the distance to the next frame's CPU start, which the current frame does
    // not have yet.
    if (!isFrameKept(frame) || frame == getCurrentFrame())
        return -1;
    return static_cast<int64_t>(m_frameCpuTimes[(frame + 1) % m_frames] - m_frameCpuTimes[frame % m_frames]);
}

bool OGLGpuThreadInfo::isFrameReady(uint32_t frame) const
{
    // Ready means that readBack has gone past the frame and the ring has not yet dropped it.
    return m_capacity != 0 && frame >= oldestFrame() && frame < static_cast<uint32_t>(m_nextFrameToRead);
}

} // namespace Vantu
