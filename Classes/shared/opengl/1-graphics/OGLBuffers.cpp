#include "shared/opengl/1-graphics/OGLBuffers.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "shared/opengl/1-graphics/OGLCalls.h"
#include "shared/opengl/1-graphics/OGLFence.h"
#include "shared/opengl/1-graphics/OGLGraphicContext.h"

#include <cstring>

namespace Vantu {

namespace {

// Read as the extension flags of the loader (set once at its start), so it costs no GL query.
bool persistentMappingSupported()
{
    return (GLEW_VERSION_4_4 || GLEW_ARB_buffer_storage) && glBufferStorage != nullptr;
}

// Readable too: a transient range's bytes are the caller's to read back as well as to write.
constexpr GLbitfield kPersistentAccess = GL_MAP_WRITE_BIT | GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT |
                                         GL_MAP_COHERENT_BIT;

} // namespace

bool OGLBufferObject::MapsTransientsPersistently()
{
    return persistentMappingSupported();
}

void OGLBufferObject::create(GLenum target, uint32_t size, uint32_t flags)
{
    m_target = target;
    m_size = size;
    ogl::GenBuffers(1, &m_name);
    bind();
    const bool persistent = (flags & kBufferTransient) && !(flags & kBufferGpuOnly) && size > 0 &&
                            persistentMappingSupported();
    if (!persistent)
        ogl::BufferData(m_target, size, nullptr, (flags & kBufferDynamic) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    else
    {
        // Dynamic storage too, so update keeps working should the mapping be refused.
        ogl::BufferStorage(m_target, size, nullptr, kPersistentAccess | GL_DYNAMIC_STORAGE_BIT);
        m_mapped = static_cast<uint8_t*>(ogl::MapBufferRange(m_target, 0, size, kPersistentAccess));
    }
    fenceOffRenderThread();
}

OGLBufferObject::~OGLBufferObject()
{
    if (m_name)
        OGLGraphicContext::DeleteBuffer(m_name);
    if (m_fence)
        ogl::DeleteSync(m_fence);
}

void OGLBufferObject::bind()
{
    OGLGraphicContext::BindBuffer(m_target, m_name);
}

void* OGLBufferObject::map(uint32_t offset, uint32_t length)
{
    const uint64_t len = length == kWholeBuffer ? (offset <= m_size ? m_size - offset : 0) : length;
    if (!VANTU_VERIFY(len > 0 && uint64_t(offset) + len <= m_size, "map of [%u, +%llu) outside a buffer of %u bytes",
                      offset, static_cast<unsigned long long>(len), m_size))
        return nullptr;
    if (m_mapped)
        return m_mapped + offset;
    bind();
    // Not unsynchronised: a permanent buffer may still be read by draws already queued (the
    // transient pools write into their buffers' lasting mappings instead).
    return ogl::MapBufferRange(m_target, offset, static_cast<GLsizeiptr>(len),
                               GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
}

void OGLBufferObject::unmap()
{
    // A mapping for good is never given up: the bytes written are already the buffer's.
    if (m_mapped)
        return;
    bind();
    ogl::UnmapBuffer(m_target);
    fenceOffRenderThread();
}

void OGLBufferObject::update(uint32_t offset, uint32_t length, const void* source)
{
    if (length == 0)
        return;
    if (!VANTU_VERIFY(source != nullptr && uint64_t(offset) + length <= m_size,
                      "update of [%u, +%u) outside a buffer of %u bytes", offset, length, m_size))
        return;
    if (m_mapped)
    {
        // A transient range written in place (the usual case) has nothing left to copy.
        if (m_mapped + offset != source)
            std::memmove(m_mapped + offset, source, length);
        return;
    }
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
