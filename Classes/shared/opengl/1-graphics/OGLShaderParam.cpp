/*
 * Keeps one uniform's value in storage of its own and turns it into the glUniform call that fits
 * its type. The constructor chooses the storage, zeroes it and registers it as data buffer 0,
 * which is the buffer upload reads. An upload happens when the dirty flag is set, and it writes to
 * the current GL program, so the owning program has to be in use at that moment.
 */
#include "shared/opengl/1-graphics/OGLShaderParam.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-memory/MemoryMgr.h"
#include "extern/EASTL/VantuConfig.h"
#include "shared/opengl/1-graphics/OGLCalls.h"

#include <cstring>

namespace Vantu {

OGLShaderParam::OGLShaderParam(int32_t location, const char* name, int32_t type, uint16_t _maxElementCount)
    : ShaderParam(name, type, _maxElementCount, nullptr, 0), m_location(location)
{
    const uint64_t bytes = bufferRoom();
    // A value of 64 bytes stays in the inline array and one of 65 goes to the global heap; both
    // are aligned to 16 bytes.
    void* storage = m_inline;
    if (bytes > kInlineSize)
        storage = MemoryMgr::getGlobalHeap()->alloc(bytes, 16, __FILE__, __LINE__);
    memset(storage, 0, bytes > kInlineSize ? bytes : kInlineSize);
    addDataBuffer(storage);
}

OGLShaderParam::~OGLShaderParam()
{
    VANTU_ASSERT(m_dataBuffers.size() == 1);
    // The own storage is the first buffer whatever was added after it.
    if (m_dataBuffers.size() >= 1 && m_dataBuffers[0] != m_inline)
        MemoryMgr::getGlobalHeap()->free(m_dataBuffers[0], __FILE__, __LINE__);
}

void OGLShaderParam::upload()
{
    if (!m_dirty)
        return;
    m_dirty = false;
    const GLsizei count = m_currentElementCount;
    const void* data = m_dataBuffers[0];
    const int32_t type = m_type;

    // glUniform has no variant for bools stored as bytes, so each byte is widened to a GLint of 0
    // or 1. The range test needs the bool types to be contiguous in the enum.
    if (type >= SP_BOOL && type <= SP_BOOL4_ARRAY)
    {
        // Every component of every element: a bool4[16] is 64 values.
        const uint32_t values = uint32_t(count) * getComponentCount(type);
        GLint local[TMP_BUF_MAX_SIZE];
        vector<GLint> heap;
        GLint* converted = local;
        // A bool4[32] makes 128 values and still fits on the stack; a bool4[33] makes 132 and
        // takes the heap vector.
        if (values > TMP_BUF_MAX_SIZE)
        {
            heap.resize(values);
            converted = heap.data();
        }
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        for (uint32_t i = 0; i < values; ++i)
            converted[i] = bytes[i] ? 1 : 0;
        // The remainder is the component count less one. Array types give the same remainder
        // because they lie 4 after their single type; SP_BOOL itself must be a multiple of 4.
        switch (type % 4)
        {
        case 0: ogl::Uniform1iv(m_location, count, converted); break;
        case 1: ogl::Uniform2iv(m_location, count, converted); break;
        case 2: ogl::Uniform3iv(m_location, count, converted); break;
        default: ogl::Uniform4iv(m_location, count, converted); break;
        }
        return;
    }

    // Used by the matrix cases alone: GL reads columns first, so row-major data is sent with the
    // transpose flag.
    const GLboolean transpose = m_layout == AL_ROW_MAJOR ? GL_TRUE : GL_FALSE;
    const float* f = static_cast<const float*>(data);
    const GLint* i = static_cast<const GLint*>(data);
    const GLuint* u = static_cast<const GLuint*>(data);
    switch (type)
    {
    case SP_FLOAT:
    case SP_FLOAT_ARRAY: ogl::Uniform1fv(m_location, count, f); break;
    case SP_FLOAT2:
    case SP_FLOAT2_ARRAY: ogl::Uniform2fv(m_location, count, f); break;
    case SP_FLOAT3:
    case SP_FLOAT3_ARRAY: ogl::Uniform3fv(m_location, count, f); break;
    case SP_FLOAT4:
    case SP_FLOAT4_ARRAY: ogl::Uniform4fv(m_location, count, f); break;
    case SP_INT:
    case SP_INT_ARRAY: ogl::Uniform1iv(m_location, count, i); break;
    case SP_INT2:
    case SP_INT2_ARRAY: ogl::Uniform2iv(m_location, count, i); break;
    case SP_INT3:
    case SP_INT3_ARRAY: ogl::Uniform3iv(m_location, count, i); break;
    case SP_INT4:
    case SP_INT4_ARRAY: ogl::Uniform4iv(m_location, count, i); break;
    case SP_UINT:
    case SP_UINT_ARRAY: ogl::Uniform1uiv(m_location, count, u); break;
    case SP_UINT2:
    case SP_UINT2_ARRAY: ogl::Uniform2uiv(m_location, count, u); break;
    case SP_UINT3:
    case SP_UINT3_ARRAY: ogl::Uniform3uiv(m_location, count, u); break;
    case SP_UINT4:
    case SP_UINT4_ARRAY: ogl::Uniform4uiv(m_location, count, u); break;
    case SP_MAT4:
    case SP_MAT4_ARRAY: ogl::UniformMatrix4fv(m_location, count, transpose, f); break;
    case SP_MAT2:
    case SP_MAT2_ARRAY: ogl::UniformMatrix2fv(m_location, count, transpose, f); break;
    default: VANTU_ASSERT(false); break;
    }
}

} // namespace Vantu
