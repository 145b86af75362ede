/*
 * Derives a buffer's byte layout from a raw size or a vertex declaration, so that getSize() yields
 * the length setData copies through a single map and unmap.
 */
#include "engine_cpp/1-graphics/GraphicBuffers.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/GraphicContext.h"

#include <cstring>

namespace Vantu {

void VertexBuffer::initRaw(uint32_t sizeInBytes, uint32_t flags)
{
    m_vertexDecl = VertexDeclIdx();
    // With stride 1, count times stride is the byte size itself.
    m_stride = 1;
    m_vertexCount = sizeInBytes;
    m_flags = flags;
}

void VertexBuffer::initDeclared(VertexDeclIdx decl, uint32_t vertexCount, uint32_t flags)
{
    m_vertexDecl = decl;
    m_stride = decl.isValid() ? GetVertexDeclStride(GraphicContext::GetVertexDecl(decl)) : 0;
    m_vertexCount = vertexCount;
    m_flags = flags;
}

void VertexBuffer::setData(const void* source)
{
    const uint32_t size = getSize();
    // An empty buffer returns before the source is looked at, so null is accepted there.
    if (size == 0 || !VANTU_VERIFY(source != nullptr))
        return;
    void* p = map(0, kWholeBuffer);
    if (!VANTU_VERIFY(p != nullptr))
        return;
    std::memcpy(p, source, size);
    unmap();
}

void IndexBuffer::setData(const void* source)
{
    const uint32_t size = getSize();
    if (size == 0 || !VANTU_VERIFY(source != nullptr))
        return;
    void* p = map(0, kWholeBuffer);
    if (!VANTU_VERIFY(p != nullptr))
        return;
    std::memcpy(p, source, size);
    unmap();
}

} // namespace Vantu
