#pragma once
// What the OpenGL back end reads of a linked program: its GL name and fence, its colour outputs,
// one attribute location per vertex semantic, and the four binding tables that map each binding
// point to the graphic-context slot whose resource it receives. Whoever links the program fills
// these fields.

#include "engine_cpp/1-graphics/GraphicEnums.h"
#include "engine_cpp/1-graphics/ShaderProgram.h"

#include "extern/EASTL/VantuConfig.h"

#include <GL/glew.h>

#include <cstdint>

namespace Vantu {

// The slot a binding point reads; (255, 255) binds nothing.
struct ShaderSlotBinding
{
    uint8_t m_stage = 255;
    uint8_t m_slot = 255;

    bool isBound() const { return m_stage != 255 && m_slot != 255; }
};

class OGLShaderProgram : public ShaderProgram
{
public:
    ~OGLShaderProgram() override;
    OGLShaderProgram(const OGLShaderProgram&) = delete;
    OGLShaderProgram& operator=(const OGLShaderProgram&) = delete;

    GLuint getGLId() const { return m_glId; }
    int32_t getNumOutputs() const { return m_numOutputs; }
    // -1 when the semantic is no input of the program.
    int32_t getAttributeLocation(uint32_t semantic) const { return semantic < kNumVertexSemantics ? m_attributeLocations[semantic] : -1; }
    const Vantu::vector<ShaderSlotBinding>& getTextureTable() const { return m_textures; }
    const Vantu::vector<ShaderSlotBinding>& getRWTextureTable() const { return m_rwTextures; }
    const Vantu::vector<ShaderSlotBinding>& getCBufferTable() const { return m_cbuffers; }
    const Vantu::vector<ShaderSlotBinding>& getRWBufferTable() const { return m_rwBuffers; }

    // Off the render thread: replaces the fence, flushed.
    void createFence();
    // glWaitSync on the fence when there is one, then forgets it.
    void waitFence();
    void deleteFence();
    bool hasFence() const { return m_fence != nullptr; }

protected:
    OGLShaderProgram();

    int8_t m_attributeLocations[kNumVertexSemantics];
    Vantu::vector<ShaderSlotBinding> m_textures;
    Vantu::vector<ShaderSlotBinding> m_rwTextures;
    Vantu::vector<ShaderSlotBinding> m_cbuffers;
    Vantu::vector<ShaderSlotBinding> m_rwBuffers;
    int32_t m_numOutputs = 0;
    GLuint m_glId = 0;
    GLsync m_fence = nullptr;
};

} // namespace Vantu
