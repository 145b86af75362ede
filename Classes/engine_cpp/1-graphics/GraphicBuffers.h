#pragma once
// Portable bases of the GPU buffers. They hold what every back end needs to know (sizes, layout,
// flags); map, unmap and update belong to the back end.

#include "engine_cpp/1-graphics/GraphicStateIdx.h"

#include <cstdint>

namespace Vantu {

// Buffer flags, passed through every buffer factory to the back end.
enum BufferFlags : uint32_t
{
    kBufferStorage0 = 0x01, // may be bound as a storage buffer
    kBufferStorage1 = 0x02,
    kBufferStorageMask = 0x03,
    kBufferIndex32 = 0x04, // index buffers: 32-bit indices
    kBufferDynamic = 0x08,
    kBufferGpuOnly = 0x10,   // no CPU-side pointer is handed out
    kBufferTransient = 0x20, // made by the graphic context for transient use
};

constexpr uint32_t kWholeBuffer = 0xFFFFFFFFu; // map length: to the end of the buffer

class VertexBuffer
{
public:
    virtual void* map(uint32_t offset, uint32_t length) = 0;
    virtual void unmap() = 0;
    virtual void update(uint32_t offset, uint32_t length, const void* source) = 0;
    // Bytes a back end keeps mapped for the CPU to write the buffer through; null when it has none.
    virtual void* getMappedBytes() { return nullptr; }
    virtual void setDebugName(const char* name) { m_debugName = name; }
    virtual ~VertexBuffer() {}

    // Copies getSize() bytes from the source through map and unmap.
    void setData(const void* source);

    VertexDeclIdx getVertexDecl() const { return m_vertexDecl; }
    uint32_t getStride() const { return m_stride; }
    uint32_t getVertexCount() const { return m_vertexCount; }
    uint32_t getFlags() const { return m_flags; }
    const char* getDebugName() const { return m_debugName; }
    // Vertex count x stride; the factories refuse buffers whose size does not fit 32 bits.
    uint32_t getSize() const { return static_cast<uint32_t>(uint64_t(m_vertexCount) * m_stride); }

protected:
    VertexBuffer() = default;
    // Raw bytes: stride 1, no declaration.
    void initRaw(uint32_t sizeInBytes, uint32_t flags);
    // Stride of the declaration's attribute list as it is (not raised to a multiple of 4).
    void initDeclared(VertexDeclIdx decl, uint32_t vertexCount, uint32_t flags);

    VertexDeclIdx m_vertexDecl;
    uint32_t m_stride = 0;
    uint32_t m_vertexCount = 0;
    uint32_t m_flags = 0;
    const char* m_debugName = "No debug name";
};

class IndexBuffer
{
public:
    virtual void* map(uint32_t offset, uint32_t length) = 0;
    virtual void unmap() = 0;
    virtual void update(uint32_t offset, uint32_t length, const void* source) = 0;
    // Bytes a back end keeps mapped for the CPU to write the buffer through; null when it has none.
    virtual void* getMappedBytes() { return nullptr; }
    virtual void setDebugName(const char* name) { m_debugName = name; }
    virtual ~IndexBuffer() {}

    void setData(const void* source);

    uint32_t getIndexCount() const { return m_indexCount; }
    uint32_t getFlags() const { return m_flags; }
    bool is32Bit() const { return (m_flags & kBufferIndex32) != 0; }
    const char* getDebugName() const { return m_debugName; }
    uint32_t getSize() const { return static_cast<uint32_t>(uint64_t(m_indexCount) * (is32Bit() ? 4u : 2u)); }

protected:
    IndexBuffer() = default;
    void init(uint32_t indexCount, uint32_t flags)
    {
        m_indexCount = indexCount;
        m_flags = flags;
    }

    uint32_t m_indexCount = 0;
    uint32_t m_flags = 0;
    const char* m_debugName = "No debug name";
};

// The object of constant and indirect buffers: bytes with a size and flags.
class GpuBuffer
{
public:
    enum class Kind : uint8_t
    {
        Constant,
        Indirect,
    };

    virtual void* map(uint32_t offset, uint32_t length) = 0;
    virtual void unmap() = 0;
    virtual void update(uint32_t offset, uint32_t length, const void* source) = 0;
    // Bytes a back end keeps mapped for the CPU to write the buffer through; null when it has none.
    virtual void* getMappedBytes() { return nullptr; }
    virtual void setDebugName(const char* name) { m_debugName = name; }
    virtual ~GpuBuffer() {}

    Kind getKind() const { return m_kind; }
    uint32_t getSize() const { return m_size; }
    uint32_t getFlags() const { return m_flags; }
    const char* getDebugName() const { return m_debugName; }

protected:
    GpuBuffer(Kind kind, uint32_t size, uint32_t flags) : m_kind(kind), m_size(size), m_flags(flags) {}

    Kind m_kind;
    uint32_t m_size;
    uint32_t m_flags;
    const char* m_debugName = "No debug name";
};

// Indirect command records, in the published OpenGL layouts.
struct DispatchIndirectCommand
{
    uint32_t m_numGroupsX = 0;
    uint32_t m_numGroupsY = 0;
    uint32_t m_numGroupsZ = 0;
};
struct DrawIndexedIndirectCommand
{
    uint32_t m_count = 0;
    uint32_t m_instanceCount = 0;
    uint32_t m_firstIndex = 0; // in indices, not bytes
    int32_t m_baseVertex = 0;
    uint32_t m_baseInstance = 0;
};
struct DrawIndirectCommand
{
    uint32_t m_count = 0;
    uint32_t m_instanceCount = 0;
    uint32_t m_firstVertex = 0;
    uint32_t m_baseInstance = 0;
};
static_assert(sizeof(DispatchIndirectCommand) == 12);
static_assert(sizeof(DrawIndexedIndirectCommand) == 20);
static_assert(sizeof(DrawIndirectCommand) == 16);

} // namespace Vantu
