#pragma once
// OpenGL buffers: constant and indirect data (OGLGpuBuffer), vertices and indices. Any thread
// with a shared OpenGL context may build, map, unmap and update them; work done off the render
// thread is published with a fence that the render thread waits on before it uses the buffer.
// Transient buffers with CPU bytes stay mapped for their whole life where the driver allows it
// (persistent, coherent): the transient pools write their ranges there directly, so a draw
// uploads nothing (a copy per draw into a buffer the GPU is still reading made the driver copy
// the whole buffer each time).

#include "engine_cpp/1-graphics/GraphicBuffers.h"

#include <GL/glew.h>

#include <cstdint>

namespace Vantu {

// The GL name, target and fence shared by the three buffer kinds.
class OGLBufferObject
{
public:
    OGLBufferObject() = default;
    ~OGLBufferObject();
    // A GL name with storage for size bytes (dynamic with flag 0x08; mapped for good with flag
    // 0x20 without 0x10, where the driver has persistent mappings).
    void create(GLenum target, uint32_t size, uint32_t flags);
    OGLBufferObject(const OGLBufferObject&) = delete;
    OGLBufferObject& operator=(const OGLBufferObject&) = delete;

    // Length kWholeBuffer maps to the end. A range outside the buffer is reported: null.
    void* map(uint32_t offset, uint32_t length);
    void unmap();
    void update(uint32_t offset, uint32_t length, const void* source);

    GLuint getGLName() const { return m_name; }
    // Whether transient buffers with CPU bytes are made mapped for good (the driver allows it).
    static bool MapsTransientsPersistently();
    // The buffer's bytes as the CPU writes them while it stays mapped; null otherwise.
    uint8_t* getMappedBytes() const { return m_mapped; }
    // Render thread: makes the GPU wait for the thread that filled the buffer, then forgets it.
    void waitFence();
    bool hasFence() const { return m_fence != nullptr; }

private:
    void bind();
    void fenceOffRenderThread();

    GLenum m_target = GL_ARRAY_BUFFER;
    uint32_t m_size = 0;
    GLuint m_name = 0;
    GLsync m_fence = nullptr;
    uint8_t* m_mapped = nullptr;
};

class OGLGpuBuffer : public GpuBuffer
{
public:
    OGLGpuBuffer(Kind kind, uint32_t size, uint32_t flags) : GpuBuffer(kind, size, flags)
    {
        m_gl.create(GL_UNIFORM_BUFFER, size, flags);
    }

    void* map(uint32_t offset, uint32_t length) override { return m_gl.map(offset, length); }
    void unmap() override { m_gl.unmap(); }
    void update(uint32_t offset, uint32_t length, const void* source) override { m_gl.update(offset, length, source); }
    void* getMappedBytes() override { return m_gl.getMappedBytes(); }

    OGLBufferObject& gl() { return m_gl; }

private:
    OGLBufferObject m_gl;
};

class OGLVertexBuffer : public VertexBuffer
{
public:
    OGLVertexBuffer(uint32_t sizeInBytes, uint32_t flags);
    OGLVertexBuffer(VertexDeclIdx decl, uint32_t vertexCount, uint32_t flags);

    void* map(uint32_t offset, uint32_t length) override { return m_gl.map(offset, length); }
    void unmap() override { m_gl.unmap(); }
    void update(uint32_t offset, uint32_t length, const void* source) override { m_gl.update(offset, length, source); }
    void* getMappedBytes() override { return m_gl.getMappedBytes(); }

    OGLBufferObject& gl() { return m_gl; }

private:
    OGLBufferObject m_gl;
};

class OGLIndexBuffer : public IndexBuffer
{
public:
    OGLIndexBuffer(uint32_t indexCount, uint32_t flags);

    void* map(uint32_t offset, uint32_t length) override { return m_gl.map(offset, length); }
    void unmap() override { m_gl.unmap(); }
    void update(uint32_t offset, uint32_t length, const void* source) override { m_gl.update(offset, length, source); }
    void* getMappedBytes() override { return m_gl.getMappedBytes(); }

    OGLBufferObject& gl() { return m_gl; }

private:
    OGLBufferObject m_gl;
};

} // namespace Vantu
