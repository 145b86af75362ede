#pragma once
// The GPU timeline of the profiler over OpenGL timestamp queries: a begin and an end query per
// ring slot and a start query per kept frame, read back once the GPU has finished a frame (the
// next frame's start query is available), never waiting. Render thread only, with its context
// current.

#include "engine_cpp/1-time/ProfilerThreadInfoBase.h"

#include <cstdint>

namespace Vantu {

class GraphicContext;

class OGLGpuThreadInfo : public Profiling::GpuThreadInfoBase
{
public:
    OGLGpuThreadInfo();
    ~OGLGpuThreadInfo() override;

    int64_t getEventDuration(int32_t slot) const override;
    // -1 while the frame's results are not read back.
    int64_t getEventStart(uint32_t frame, int32_t slot) const override;
    int64_t getFrameDuration(uint32_t frame) const override;
    bool isFrameReady(uint32_t frame) const override;

    void init(uint32_t numFrames, uint32_t markersPerFrame);
    int32_t beginMarker(const char* name, uint32_t hash, GraphicContext* context);
    int32_t endMarker(const char* name, uint32_t hash, GraphicContext* context);
    void beginFrame(uint32_t frame);
    // Deletes the queries and frees the arrays: no slot and no frame until the next init.
    void release();

    int64_t getGpuTimeOffset() const { return m_gpuTimeOffset; }
    int32_t getNextFrameToRead() const { return m_nextFrameToRead; }

protected:
    void allocateArrays() override;
    void freeArrays() override;

private:
    uint32_t oldestFrame() const;
    void measureTimeOffset();
    // Reads the queries of the frames the GPU has finished.
    void readBack(uint32_t frame);

    int32_t m_lastFrame = 0;
    int32_t m_nextFrameToRead = 0;
    uint64_t* m_frameCpuTimes = nullptr;
    uint64_t* m_frameGpuTimes = nullptr;
    uint64_t* m_markerBegins = nullptr;
    uint64_t* m_markerEnds = nullptr;
    uint32_t* m_frameQueries = nullptr;
    uint32_t* m_beginQueries = nullptr;
    uint32_t* m_endQueries = nullptr;
    // Whether the slot's end query was issued in this use of the slot: a marker closed by its
    // outer marker has none, and an unissued query has no result to read.
    bool* m_endIssued = nullptr;
    int64_t m_gpuTimeOffset = 0;
};

namespace Profiling {

class GpuThreadInfo : public OGLGpuThreadInfo
{
};

} // namespace Profiling

} // namespace Vantu
