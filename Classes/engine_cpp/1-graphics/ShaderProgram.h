#pragma once
// The linked program a draw or dispatch runs: a resource keyed by its program description, made
// of the stage shaders it uses, holding one parameter per plain uniform (the six built-in
// matrices at fixed indices 0 to 5). A program whose link failed keeps the failed status
// (Resource::RELEASED) and its log, so callers test getStatus() before using it.

#include "engine_cpp/1-graphics/ShaderDescription.h"
#include "engine_cpp/1-resources/ResHBase.h"
#include "engine_cpp/1-resources/Resource.h"
#include "engine_cpp/1-resources/ThreadSafeResourceMgr.h"
#include "engine_cpp/1-texts/Str.h"
#include "extern/EASTL/VantuConfig.h"

#include <cstdint>

namespace Vantu {

class Shader;
class ShaderParam;

class ShaderProgram : public Resource
{
public:
    static constexpr uint32_t kNumBuiltins = 6;
    static constexpr uint32_t kBuiltinNameSize = 32;

    explicit ShaderProgram(const ShaderProgramDescription& desc);
    ~ShaderProgram() override;

    // A program is complete once built.
    void load() override {}
    void unload() override {}
    uint32_t getResourceId() const override { return m_id; }

    // Sends the parameters changed since the last draw; called at every draw with the program.
    virtual void commitParams();

    Shader* getShader(uint32_t stage) const { return stage < kNumShaderStages ? m_shaders[stage] : nullptr; }
    bool hasShader(uint32_t stage) const { return getShader(stage) != nullptr; }
    const ShaderSlotNames& getSlotNames() const { return m_slotNames; }
    // "uModelView", "uProjection", "uModelViewProjection", "uModelViewIT", "uTextureMatrix",
    // "uBoneMatrices"; "" beyond 5.
    const char* getBuiltinName(uint32_t index) const;
    const char* getLog() const { return m_log.c_str(); }
    bool isFailed() const { return getStatus() == RELEASED; }

    // Takes ownership; a built-in name goes to its index, another name to the end. A second
    // parameter for an occupied built-in index is reported and deleted.
    int32_t addParam(ShaderParam* param);
    // From the last index down, on the first 31 characters; -1 when absent.
    int32_t getParamIndex(const char* name) const;
    ShaderParam* getParam(int32_t index) const;
    ShaderParam* getParam(const char* name) const { return getParam(getParamIndex(name)); }
    uint32_t getParamCount() const { return static_cast<uint32_t>(m_params.size()); }

    // The loaded program of a description, built on the first request.
    static ShaderProgram* acquireLoaded(const ShaderProgramDescription& desc);
    static ShaderProgram* acquireUsed(const ShaderProgramDescription& desc);
    static void addToManager(ShaderProgram* program);
    // One load and one use back.
    static void release(ShaderProgram* program);

protected:
    // A program whose subclass links and fills it itself: no description, no shaders.
    ShaderProgram();

    uint32_t m_id;
    Shader* m_shaders[kNumShaderStages];
    ShaderSlotNames m_slotNames;
    char m_builtinNames[kNumBuiltins][kBuiltinNameSize];
    Str m_log;
    vector<ShaderParam*> m_params;
};

class ShaderProgResMgr : public ThreadSafeResourceMgrT_NoCreate<ShaderProgram, const ShaderProgramDescription*>
{
public:
    ShaderProgResMgr();
    ~ShaderProgResMgr() override;

    static ShaderProgResMgr* getSingleton();

    ShaderProgram* createResource(const ShaderProgramDescription* key) override;
    void destroyResource(Resource* res) override;
    uint32_t computeResourceId(const ShaderProgramDescription* key) override;
    const char* getResourceTypeName() const override { return "ShaderProgram"; }
    const ShaderProgramDescription* cloneConstructionData(const ShaderProgramDescription* key) override;
    void destroyConstructionData(const ShaderProgramDescription* copy) override;
    bool keyMatches(const ShaderProgramDescription* key, const ShaderProgram* res) override;
    // Builds a trial program first: a source that no longer links leaves the old program in use.
    bool reloadResource(uint32_t id) override;
};

} // namespace Vantu
