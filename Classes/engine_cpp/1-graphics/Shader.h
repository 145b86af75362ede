#pragma once
// One compiled shader stage, keyed and identified by its description and shared by every
// program that uses it through the stage's resource manager (one manager per stage).

#include "engine_cpp/1-graphics/GraphicEnums.h"
#include "engine_cpp/1-graphics/ShaderDescription.h"
#include "engine_cpp/1-resources/ResHBase.h"
#include "engine_cpp/1-resources/Resource.h"
#include "engine_cpp/1-resources/ThreadSafeResourceMgr.h"
#include "engine_cpp/1-texts/Str.h"

#include <cstdint>
#include <string>

namespace Vantu {

class Shader : public Resource
{
public:
    Shader(uint8_t stage, const ShaderDescription& desc);
    ~Shader() override;

    std::string getResourceName() const override;
    uint32_t getResourceId() const override { return m_id; }

    virtual bool isLoaded() const = 0;
    // The back end's object; the base has none (reported, 0).
    virtual uint32_t getNativeId() const;
    virtual void* getNativeHandle() const;

    uint8_t getStage() const { return m_stage; }
    const ShaderDescription& getDescription() const { return m_description; }
    // The last compile report; empty after a success.
    const char* getLog() const { return m_log.c_str(); }

    // Through the stage's manager.
    static Shader* acquireUsed(uint8_t stage, const ShaderDescription& desc);
    static Shader* acquireLoaded(uint8_t stage, const ShaderDescription& desc);
    static ResourceHandle buildUseHandle(uint8_t stage, const ShaderDescription& desc);
    static ResourceHandle buildUseAndLoadHandle(uint8_t stage, const ShaderDescription& desc);
    static uint32_t getLoadCount(uint8_t stage, const ShaderDescription& desc);
    static uint32_t getUseCount(uint8_t stage, const ShaderDescription& desc);
    static void load(Shader* shader);
    static void release(Shader* shader);
    static void unuse(Shader* shader);
    static void addToManager(Shader* shader);
    static void addToManager(Shader* shader, int32_t mode);
    static void addManagedToManager(Shader* shader);

protected:
    uint8_t m_stage;
    ShaderDescription m_description;
    uint32_t m_id;
    Str m_log;
};

class ShaderResMgr : public ThreadSafeResourceMgrT_NoCreate<Shader, const ShaderDescription*>
{
public:
    explicit ShaderResMgr(uint8_t stage);
    ~ShaderResMgr() override;

    // The manager of a stage: the one set with setInstance, else the three made together on
    // first use. A stage beyond 2 is reported and gives null.
    static ShaderResMgr* getSingleton(uint8_t stage);
    static void setInstance(uint8_t stage, ShaderResMgr* mgr);

    Shader* createResource(const ShaderDescription* key) override;
    void destroyResource(Resource* res) override;
    uint32_t computeResourceId(const ShaderDescription* key) override;
    const char* getResourceTypeName() const override;
    const ShaderDescription* cloneConstructionData(const ShaderDescription* key) override;
    void destroyConstructionData(const ShaderDescription* copy) override;
    // Two descriptions of one id are two shaders: only an equal description matches.
    bool keyMatches(const ShaderDescription* key, const Shader* res) override;
    // Rebuilds the shader in place from the current files; its address, id and counts stay.
    bool reloadResource(uint32_t id) override;

    uint8_t getStage() const { return m_stage; }

private:
    uint8_t m_stage;
};

} // namespace Vantu
