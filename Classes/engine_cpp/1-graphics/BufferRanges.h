#pragma once
// Ranges of GPU buffers handed to binds and draws. The bytes written through m_cpu are uploaded
// by the back end into the buffer at m_offset when it applies the range. m_frameID is the frame
// of a transient allocation, 0 for ranges of permanent buffers.

#include "engine_cpp/1-graphics/GraphicBuffers.h"
#include "engine_cpp/1-graphics/GraphicStateIdx.h"

#include <cstdint>

namespace Vantu {

// Constants and indirect commands.
struct BufferRange
{
    void* m_cpu = nullptr;
    uint32_t m_offset = 0;
    uint32_t m_size = 0;
    GpuBuffer* m_buffer = nullptr;
    uint64_t m_frameID = 0;

    // The frame id is not compared.
    friend bool operator==(const BufferRange& a, const BufferRange& b)
    {
        return a.m_cpu == b.m_cpu && a.m_offset == b.m_offset && a.m_size == b.m_size && a.m_buffer == b.m_buffer;
    }
};

struct IndexRange
{
    static constexpr uint32_t kIndex32Bit = 0x80000000u;
    static constexpr uint32_t kSizeMask = 0x7FFFFFFFu;

    void* m_cpu = nullptr;
    uint32_t m_offset = 0;
    uint32_t m_size = 0; // bits 0-30 byte size, bit 31 set for 32-bit indices
    IndexBuffer* m_buffer = nullptr;
    uint64_t m_frameID = 0;

    uint32_t getSizeInBytes() const { return m_size & kSizeMask; }
    bool is32Bit() const { return (m_size & kIndex32Bit) != 0; }
    uint32_t getIndexSize() const { return is32Bit() ? 4u : 2u; }
    uint32_t getIndexCount() const { return getSizeInBytes() / getIndexSize(); }

    // The whole size word counts, the frame id does not.
    friend bool operator==(const IndexRange& a, const IndexRange& b)
    {
        return a.m_cpu == b.m_cpu && a.m_offset == b.m_offset && a.m_size == b.m_size && a.m_buffer == b.m_buffer;
    }
};

struct VertexRange
{
    void* m_cpu = nullptr;
    uint32_t m_offset = 0;
    uint32_t m_size = 0;
    VertexBuffer* m_buffer = nullptr;
    VertexDeclIdx m_vertexDecl;
    uint64_t m_frameID = 0;

    friend bool operator==(const VertexRange& a, const VertexRange& b)
    {
        return a.m_cpu == b.m_cpu && a.m_offset == b.m_offset && a.m_size == b.m_size && a.m_buffer == b.m_buffer &&
               a.m_vertexDecl == b.m_vertexDecl;
    }
};

} // namespace Vantu
