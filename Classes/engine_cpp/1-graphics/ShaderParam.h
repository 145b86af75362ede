#pragma once
// The CPU-side value of one plain uniform of a program: typed setters write every destination
// buffer and mark the value dirty when it changed; the back end's upload sends it when the
// program is next used.

#include "engine_cpp/1-containers/FixedArray.h"
#include "engine_cpp/1-debug/VantuAssert.h"

#include <cstdint>

namespace Vantu {

enum ShaderParamType : int32_t
{
    SP_FLOAT = 0,
    SP_FLOAT2,
    SP_FLOAT3,
    SP_FLOAT4,
    SP_FLOAT_ARRAY,
    SP_FLOAT2_ARRAY,
    SP_FLOAT3_ARRAY,
    SP_FLOAT4_ARRAY,
    SP_BOOL,
    SP_BOOL2,
    SP_BOOL3,
    SP_BOOL4,
    SP_BOOL_ARRAY,
    SP_BOOL2_ARRAY,
    SP_BOOL3_ARRAY,
    SP_BOOL4_ARRAY,
    SP_INT,
    SP_INT2,
    SP_INT3,
    SP_INT4,
    SP_INT_ARRAY,
    SP_INT2_ARRAY,
    SP_INT3_ARRAY,
    SP_INT4_ARRAY,
    SP_UINT,
    SP_UINT2,
    SP_UINT3,
    SP_UINT4,
    SP_UINT_ARRAY,
    SP_UINT2_ARRAY,
    SP_UINT3_ARRAY,
    SP_UINT4_ARRAY,
    SP_MAT4,
    SP_MAT4_ARRAY,
    SP_MAT2,
    SP_MAT2_ARRAY,
    SP_TYPE_COUNT
};

enum ShaderParamLayout : int32_t
{
    AL_ROW_MAJOR = 0,
    AL_COLUMN_MAJOR = 1,
};

class ShaderParam
{
public:
    static constexpr uint32_t kNameSize = 32;
    static constexpr uint32_t kMaxDataBuffers = 3;

    // Bytes of one element of a type; 0 (reported) for an unknown type.
    static uint16_t getElementSize(int32_t type);
    // Components of one element (4 for a vec4, 16 for a 4x4 matrix).
    static uint32_t getComponentCount(int32_t type);

    // A given buffer becomes the first destination. Packed buffers hold maxElementCount
    // elements; a strided one is laid out by its owner.
    ShaderParam(const char* name, int32_t type, uint16_t maxElementCount, void* buffer = nullptr, int32_t stride = 0);
    virtual ~ShaderParam() {}
    ShaderParam(const ShaderParam&) = delete;
    ShaderParam& operator=(const ShaderParam&) = delete;

    virtual void upload() = 0;

    void addDataBuffer(void* buffer);

    // Copies count elements of length bytes into every buffer (at the stride when it differs from
    // the length) and marks the value dirty when that changed a byte of one (an unchanged value
    // costs no upload). A copy larger than the buffers' room is refused.
    bool setRaw(const void* data, uint32_t count, uint32_t length, int32_t stride);
    // The typed setters: a wrong type or too many elements is reported and changes nothing.
    void setFloats(const float* data, uint32_t count);
    // One byte per component.
    void setBools(const uint8_t* data, uint32_t count);
    void setInts(const int32_t* data, uint32_t count);
    void setUInts(const uint32_t* data, uint32_t count);
    // Column-major 4x4 matrices, on SP_MAT4 and SP_MAT4_ARRAY parameters only.
    void setMatrices(const float* data, uint32_t count, int32_t layout);
    void setMatrix(const float* data, int32_t layout) { setMatrices(data, 1, layout); }
    // Column-major 2x2 matrices, on SP_MAT2 and SP_MAT2_ARRAY parameters only.
    void setMatrices2x2(const float* data, uint32_t count, int32_t layout);
    void setMatrix2x2(const float* data, int32_t layout) { setMatrices2x2(data, 1, layout); }

    const char* getName() const { return m_name; }
    int32_t getType() const { return m_type; }
    uint16_t getMaxElementCount() const { return maxElementCount; }
    uint16_t getCurrentElementCount() const { return m_currentElementCount; }
    uint16_t getElementSize() const { return m_elementSize; }
    int32_t getLayout() const { return m_layout; }
    bool isDirty() const { return m_dirty; }
    int32_t getStride() const { return m_stride; }
    uint32_t getDataBufferCount() const { return m_dataBuffers.size(); }
    void* getDataBuffer(uint32_t i) const { return m_dataBuffers[i]; }

protected:
    // Bytes a packed buffer holds: maxElementCount elements.
    uint64_t bufferRoom() const;
    // Reports a count past maxElementCount at the caller's line.
    bool checkCount(uint32_t count, Vantu::SourceLocation where = Vantu::SourceLocation::current()) const;
    // The element count the upload sends; a different one marks the value dirty.
    void setElementCount(uint32_t count);

    char m_name[kNameSize];
    int32_t m_type;
    uint16_t maxElementCount;
    uint16_t m_currentElementCount;
    uint16_t m_elementSize;
    int32_t m_layout;
    bool m_dirty;
    int32_t m_stride;
    FixedArray<void*, kMaxDataBuffers> m_dataBuffers;
};

} // namespace Vantu
