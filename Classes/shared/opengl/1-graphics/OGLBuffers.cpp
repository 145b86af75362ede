#include "shared/opengl/1-graphics/OGLBuffers.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "shared/opengl/1-graphics/OGLCalls.h"
#include "shared/opengl/1-graphics/OGLFence.h"
#include "shared/opengl/1-graphics/OGLGraphicContext.h"

namespace Vantu {

void OGLBufferObject::create(GLenum target, uint32_t size, uint32_t flags)
{
    m_target = target;
    m_size = size;
    ogl::GenBuffers(1, &m_name);
    bind();
    ogl::BufferData(m_target, size, nullptr, (flags & kBufferDynamic) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    fenceOffRenderThread();
}

OGLBufferObject::~OGLBufferObject()
{
    if (m_name)
        OGLGraphicContext::DeleteBuffer(m_name);
    if (m_fence)
        ogl::DeleteSync(m_fence);
}

void OGLBufferObject::bind() { OGLGraphicContext::BindBuffer(m_target, m_name); }

void* OGLBufferObject::map(uint32_t offset, uint32_t length)
{
    const uint64_t len = length == kWholeBuffer ? (offset <= m_size ? m_size - offset : 0) : length;
    if (!VANTU_VERIFY(len > 0 && uint64_t(offset) + len <= m_size, "map of [%u, +%llu) outside a buffer of %u bytes", offset,
                      static_cast<unsigned long long>(len), m_size))
        return nullptr;
    bind();
    // Not unsynchronised: a permanent buffer may still be read by draws already queued, and the
    // transient pools upload with BufferSubData instead of mapping.
    return ogl::MapBufferRange(m_target, offset, static_cast<GLsizeiptr>(len), GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
}

void OGLBufferObject::unmap()
{
    bind();
    ogl::UnmapBuffer(m_target);
    fenceOffRenderThread();
}

void OGLBufferObject::update(uint32_t offset, uint32_t length, const void* source)
{
    if (length == 0)
        return;
    if (!VANTU_VERIFY(source != nullptr && uint64_t(offset) + length <= m_size, "update of [%u, +%u) outside a buffer of %u bytes",
                      offset, length, m_size))
        return;
    bind();
    ogl::BufferSubData(m_target, offset, length, source);
    fenceOffRenderThread();
}

void OGLBufferObject::fenceOffRenderThread()
{
    Vantu::fenceOffRenderThread(m_fence);
}

void OGLBufferObject::waitFence()
{
    waitAndDropFence(m_fence);
}

OGLVertexBuffer::OGLVertexBuffer(uint32_t sizeInBytes, uint32_t flags)
{
    initRaw(sizeInBytes, flags);
    m_gl.create(GL_ARRAY_BUFFER, getSize(), flags);
}

OGLVertexBuffer::OGLVertexBuffer(VertexDeclIdx decl, uint32_t vertexCount, uint32_t flags)
{
    initDeclared(decl, vertexCount, flags);
    m_gl.create(GL_ARRAY_BUFFER, getSize(), flags);
}

OGLIndexBuffer::OGLIndexBuffer(uint32_t indexCount, uint32_t flags)
{
    init(indexCount, flags);
    m_gl.create(GL_ELEMENT_ARRAY_BUFFER, getSize(), flags);
}

} // namespace Vantu
