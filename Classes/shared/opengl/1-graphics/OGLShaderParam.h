#pragma once
// A parameter that owns its storage (inline up to 64 bytes, else on the engine heap) and sends
// its value with the glUniform call of its type when it is dirty.

#include "engine_cpp/1-graphics/ShaderParam.h"

#include <cstdint>

namespace Vantu {

class OGLShaderParam : public ShaderParam
{
public:
    static constexpr uint32_t kInlineSize = 64;
    // Bool components converted on the stack per upload; larger arrays go through the heap.
    static constexpr uint32_t TMP_BUF_MAX_SIZE = 128;

    OGLShaderParam(int32_t location, const char* name, int32_t type, uint16_t maxElementCount);
    ~OGLShaderParam() override;

    void upload() override;

    int32_t getLocation() const { return m_location; }
    bool usesInlineStorage() const { return getDataBuffer(0) == m_inline; }

private:
    int32_t m_location;
    alignas(16) uint8_t m_inline[kInlineSize];
};

} // namespace Vantu
