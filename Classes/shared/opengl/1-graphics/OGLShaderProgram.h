#pragma once
// A GL program. Built from a program description, it restores its linked binary from the
// program binary cache ("shaders/cache/%x.shadercache" below the data folder) while the sources
// it lists are unchanged, or links its stage shaders and writes the cache. It then reflects its
// vertex attributes onto the vertex semantics, its plain uniforms onto parameters, and its
// textures, images, uniform blocks and storage blocks onto numbered binding points, each mapped
// by name to the graphic-context slot whose resource it receives.
//
// What the OpenGL back end reads of it: the GL name and fence, the colour outputs, one
// attribute location per vertex semantic, and the four binding tables.

#include "engine_cpp/1-graphics/GraphicEnums.h"
#include "engine_cpp/1-graphics/ShaderProgram.h"

#include "extern/EASTL/VantuConfig.h"

#include <GL/glew.h>

#include <cstdint>
#include <set>
#include <string>

namespace Vantu {

class File;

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
    // Version 2 files also hold, after the dependency names, the id of the program they belong
    // to and the identity of the driver that made the binary; version 3 then the hash of the
    // program's interface (see getInterfaceHash) as linked from its sources.
    static constexpr uint32_t kCacheVersion = 3;
    static constexpr uint32_t kMaxDiscoveredPerKind = 24;

    explicit OGLShaderProgram(const ShaderProgramDescription& desc);
    ~OGLShaderProgram() override;
    OGLShaderProgram(const OGLShaderProgram&) = delete;
    OGLShaderProgram& operator=(const OGLShaderProgram&) = delete;

    void commitParams() override;

    GLuint getGLId() const { return m_glId; }
    int32_t getNumOutputs() const { return m_numOutputs; }
    // -1 when the semantic is no input of the program.
    int32_t getAttributeLocation(uint32_t semantic) const
    {
        return semantic < kNumVertexSemantics ? m_attributeLocations[semantic] : -1;
    }
    const Vantu::vector<ShaderSlotBinding>& getTextureTable() const { return m_textures; }
    const Vantu::vector<ShaderSlotBinding>& getRWTextureTable() const { return m_rwTextures; }
    const Vantu::vector<ShaderSlotBinding>& getCBufferTable() const { return m_cbuffers; }
    const Vantu::vector<ShaderSlotBinding>& getRWBufferTable() const { return m_rwBuffers; }
    StringHash getTextureName(uint32_t stage, uint32_t slot) const
    {
        return m_slotNames.getName(kBindTexture, stage, slot);
    }
    StringHash getRWTextureName(uint32_t stage, uint32_t slot) const
    {
        return m_slotNames.getName(kBindRWTexture, stage, slot);
    }
    StringHash getCBufferName(uint32_t stage, uint32_t slot) const
    {
        return m_slotNames.getName(kBindCBuffer, stage, slot);
    }
    StringHash getRWBufferName(uint32_t stage, uint32_t slot) const
    {
        return m_slotNames.getName(kBindRWBuffer, stage, slot);
    }
    StringHash getAttributeName(uint32_t semantic) const
    {
        return m_slotNames.getName(kBindVertexAttribute, 0, semantic);
    }

    // Links the stage shaders (loading them first); false, with the failed status, when a stage
    // has no compiled shader or the link fails.
    bool attachAndLink();
    bool checkStatus(GLenum statusName, bool onlyOnFailure);
    void reflect();
    void bindSlots();
    // The present stages' file names joined with " - ".
    std::string getName() const;
    bool isFromCache() const { return m_fromCache; }
    // A hash of the active attributes, uniforms and uniform blocks, each by name, type and size:
    // a binary of another program under a file's header shows another one.
    uint32_t getInterfaceHash() const;
    // Hashes of the source files the program was built from (filled by the cache).
    const std::set<uint32_t>& getDependencies() const { return m_dependencies; }

    // Off the render thread: replaces the fence, flushed.
    void createFence();
    // glWaitSync on the fence when there is one, then forgets it.
    void waitFence();
    void deleteFence();
    bool hasFence() const { return m_fence != nullptr; }

    // ---- Program binary cache ----
    static void setBinaryCacheEnabled(bool enabled);
    static bool isBinaryCacheEnabled();
    // "shaders/cache/%x.shadercache" of a program id.
    static std::string getCachePath(uint32_t id);
    // Magic, version, the dependency list and its freshness; leaves the file at the binary.
    bool readCacheHeader(File* file, std::set<uint32_t>& hashes);
    void loadFromCache(File* file);
    void setProgramBinary(const void* pData, uint32_t dataSize);
    // The format word then the binary, on the engine heap (the caller frees it); false when the
    // driver has none to give.
    bool getProgramBinary(uint8_t** ppData, uint32_t* pDataSize);
    void writeCache(File* file);
    // Programs linked and programs restored by every OGLShaderProgram, for tests and benchmarks.
    static uint64_t getLinkCount();
    static uint64_t getCacheRestoreCount();

    // The engine-wide version line used in place of each description's.
    static void setVersionString(const char* v);

    // A failed program is reported once when drawn.
    bool reportUnusableOnce();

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

private:
    struct Discovered;
    void buildFromCacheOrLink();
    void reflectAttributes();
    void reflectUniforms();
    // The dependency names: each present stage's path, then its includes, once each.
    void collectDependencies(vector<std::string>& names, std::set<uint32_t>& hashes) const;
    void mapBindings(const Discovered& found, uint32_t kind, Vantu::vector<ShaderSlotBinding>& table, const char* what);
    // Releases the shader loads taken by attachAndLink.
    void releaseShaders();
    // Status failed and the log kept; printed and reported unless told the failure was said.
    void failLink(const char* reason, bool report = true);

    bool m_fromCache = false;
    bool m_shadersLoaded = false;
    uint32_t m_cachedInterfaceHash = 0; // read by readCacheHeader
    bool m_reportedUnusable = false;
    std::set<uint32_t> m_dependencies;
};

} // namespace Vantu
