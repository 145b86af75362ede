#include "engine_cpp/1-graphics/ShaderParam.h"

#include "engine_cpp/1-debug/VantuAssert.h"

#include <cstring>

namespace Vantu {

namespace {

struct TypeInfo
{
    uint16_t elementSize;
    uint8_t components;
};

constexpr TypeInfo kTypeInfo[] = {
    {4, 1},   {8, 2},   {12, 3}, {16, 4}, {4, 1}, {8, 2}, {12, 3}, {16, 4}, // floats
    {1, 1},   {2, 2},   {3, 3},  {4, 4},  {1, 1}, {2, 2}, {3, 3},  {4, 4},  // bools
    {4, 1},   {8, 2},   {12, 3}, {16, 4}, {4, 1}, {8, 2}, {12, 3}, {16, 4}, // ints
    {4, 1},   {8, 2},   {12, 3}, {16, 4}, {4, 1}, {8, 2}, {12, 3}, {16, 4}, // uints
    {64, 16}, {64, 16}, {16, 4}, {16, 4},                                   // matrices
};
static_assert(sizeof(kTypeInfo) / sizeof(*kTypeInfo) == SP_TYPE_COUNT, "one entry per parameter type");

bool inRange(int32_t type, int32_t first, int32_t last)
{
    return type >= first && type <= last;
}

} // namespace

uint16_t ShaderParam::getElementSize(int32_t type)
{
    if (!VANTU_VERIFY(type >= 0 && type < SP_TYPE_COUNT, "false"))
        return 0;
    return kTypeInfo[type].elementSize;
}

uint32_t ShaderParam::getComponentCount(int32_t type)
{
    return type >= 0 && type < SP_TYPE_COUNT ? kTypeInfo[type].components : 0;
}

ShaderParam::ShaderParam(const char* name, int32_t type, uint16_t _maxElementCount, void* buffer, int32_t stride)
    : m_type(type), maxElementCount(_maxElementCount), m_currentElementCount(0), m_elementSize(getElementSize(type)),
      m_layout(AL_COLUMN_MAJOR), m_dirty(false), m_stride(stride)
{
    strncpy(m_name, name ? name : "", kNameSize);
    m_name[kNameSize - 1] = 0;
    if (buffer)
        m_dataBuffers.push_back(buffer);
}

void ShaderParam::addDataBuffer(void* buffer)
{
    m_dataBuffers.push_back(buffer);
}

uint64_t ShaderParam::bufferRoom() const
{
    return uint64_t(m_elementSize) * maxElementCount;
}

bool ShaderParam::checkCount(uint32_t count, Vantu::SourceLocation where) const
{
    return count <= maxElementCount || reportFailure(-1, "count <= maxElementCount", where);
}

bool ShaderParam::setRaw(const void* data, uint32_t count, uint32_t length, int32_t stride)
{
    if (!data && count != 0)
        return false;
    const bool strided = stride != 0 && static_cast<uint32_t>(stride) != length;
    const uint64_t span = strided ? (count ? uint64_t(count - 1) * uint32_t(stride) + length : 0)
                                  : uint64_t(count) * length;
    // A strided buffer is laid out by its owner (rows of matrices, say); a packed one holds
    // exactly maxElementCount elements.
    if (!strided && !VANTU_VERIFY(span <= bufferRoom(), "count * length <= room"))
        return false;
    // Only a value that differs from what a buffer holds makes the parameter dirty: the draw
    // interface sets its matrices and colour for every draw, mostly to what they already were.
    bool changed = m_dataBuffers.empty();
    const uint8_t* source = static_cast<const uint8_t*>(data);
    for (void* buffer : m_dataBuffers)
    {
        uint8_t* out = static_cast<uint8_t*>(buffer);
        if (strided)
        {
            for (uint32_t i = 0; i < count; ++i)
            {
                uint8_t* element = out + uint64_t(i) * uint32_t(stride);
                const uint8_t* in = source + uint64_t(i) * length;
                if (memcmp(element, in, length) != 0)
                {
                    memcpy(element, in, length);
                    changed = true;
                }
            }
        }
        else if (span && memcmp(out, source, span) != 0)
        {
            memcpy(out, source, span);
            changed = true;
        }
    }
    if (changed)
        m_dirty = true;
    return true;
}

void ShaderParam::setElementCount(uint32_t count)
{
    // A new count changes what the upload sends, even over unchanged bytes; the first set of a
    // parameter (count 0 before) always reaches the program, whatever default it holds there.
    if (count != m_currentElementCount)
        m_dirty = true;
    m_currentElementCount = static_cast<uint16_t>(count);
}

void ShaderParam::setFloats(const float* data, uint32_t count)
{
    const int32_t type = m_type;
    if (!VANTU_VERIFY(type == SP_FLOAT || type == SP_FLOAT2 || type == SP_FLOAT3 || type == SP_FLOAT4 ||
                      type == SP_FLOAT_ARRAY || type == SP_FLOAT2_ARRAY || type == SP_FLOAT3_ARRAY ||
                      type == SP_FLOAT4_ARRAY) ||
        !checkCount(count))
        return;
    if (setRaw(data, count, m_elementSize, m_stride))
        setElementCount(count);
}

void ShaderParam::setBools(const uint8_t* data, uint32_t count)
{
    const int32_t type = m_type;
    if (!VANTU_VERIFY(type == SP_BOOL || type == SP_BOOL2 || type == SP_BOOL3 || type == SP_BOOL4 ||
                      type == SP_BOOL_ARRAY || type == SP_BOOL2_ARRAY || type == SP_BOOL3_ARRAY ||
                      type == SP_BOOL4_ARRAY) ||
        !checkCount(count))
        return;
    if (setRaw(data, count, m_elementSize, m_stride))
        setElementCount(count);
}

void ShaderParam::setInts(const int32_t* data, uint32_t count)
{
    const int32_t type = m_type;
    if (!VANTU_VERIFY(type == SP_INT || type == SP_INT2 || type == SP_INT3 || type == SP_INT4 || type == SP_INT_ARRAY ||
                      type == SP_INT2_ARRAY || type == SP_INT3_ARRAY || type == SP_INT4_ARRAY) ||
        !checkCount(count))
        return;
    if (setRaw(data, count, m_elementSize, m_stride))
        setElementCount(count);
}

void ShaderParam::setUInts(const uint32_t* data, uint32_t count)
{
    if (!VANTU_VERIFY(inRange(m_type, SP_UINT, SP_UINT4_ARRAY), "type is SP_UINT .. SP_UINT4_ARRAY") ||
        !checkCount(count))
        return;
    if (setRaw(data, count, m_elementSize, m_stride))
        setElementCount(count);
}

void ShaderParam::setMatrices(const float* data, uint32_t count, int32_t layout)
{
    // The storage is sized for the parameter's own type: a matrix into a vector would overrun it.
    if (!VANTU_VERIFY(m_type == SP_MAT4 || m_type == SP_MAT4_ARRAY) || !checkCount(count) ||
        !VANTU_VERIFY(layout != AL_ROW_MAJOR))
        return;
    if (setRaw(data, count * 4, 16, m_stride))
        setElementCount(count);
}

void ShaderParam::setMatrices2x2(const float* data, uint32_t count, int32_t layout)
{
    if (!VANTU_VERIFY(m_type == SP_MAT2 || m_type == SP_MAT2_ARRAY) || !checkCount(count) ||
        !VANTU_VERIFY(layout != AL_ROW_MAJOR))
        return;
    if (setRaw(data, count * 2, 8, m_stride))
        setElementCount(count);
}

} // namespace Vantu
