/*
 * Holds a program's stage shaders and parameters, and caches programs under the hash of their
 * description. A request goes through the static acquire functions to the singleton manager, which
 * hashes the key, tells equal hashes apart with keyMatches() and builds what is absent through
 * GraphicContext. The program keeps a use on each shader it acquired and owns the parameters given
 * to it, and its destructor gives both up. A reload replaces the object in its own storage, after
 * a trial build has shown that the description still links.
 */
#include "engine_cpp/1-graphics/ShaderProgram.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/Shader.h"
#include "engine_cpp/1-graphics/ShaderParam.h"

#include <cstring>
#include <iterator>

namespace Vantu {

namespace {

// The order is the index: entry i names slot i of m_params, so moving an entry moves the parameter
// that callers find at that index.
const char* const kBuiltinNames[] = {"uModelView",   "uProjection",    "uModelViewProjection",
                                     "uModelViewIT", "uTextureMatrix", "uBoneMatrices"};
static_assert(std::size(kBuiltinNames) == ShaderProgram::kNumBuiltins);

} // namespace

ShaderProgram::ShaderProgram() : m_id(0), m_shaders{}
{
    m_params.reserve(16);
    // The built-in slots exist from the start and stay null until addParam() fills them, so the
    // first other parameter gets index 6 whatever the program uses.
    m_params.resize(kNumBuiltins, nullptr);
    for (uint32_t i = 0; i < kNumBuiltins; ++i)
        snprintf(m_builtinNames[i], kBuiltinNameSize, "%s", kBuiltinNames[i]);
}

ShaderProgram::ShaderProgram(const ShaderProgramDescription& desc) : ShaderProgram()
{
    // The shaders' descriptions and these names are what keyMatches() later compares, and what a
    // reload rebuilds the description from.
    m_slotNames = desc.getSlotNames();
    for (uint32_t stage = 0; stage < kNumShaderStages; ++stage)
    {
        if (desc.hasStage(stage))
            m_shaders[stage] = Shader::acquireUsed(static_cast<uint8_t>(stage), desc.getShaderDescription(stage));
    }
    // Must be the same hash as ShaderProgResMgr::computeResourceId() gives for this description,
    // or the program's own id and its key's id would differ.
    m_id = desc.computeHash();
}

ShaderProgram::~ShaderProgram()
{
    for (ShaderParam*& p : m_params)
    {
        delete p;
        p = nullptr;
    }
    for (Shader*& s : m_shaders)
    {
        // Pairs with acquireUsed() in the constructor; stages the description lacked are still
        // null here.
        ResHBase::unuseIfManaged(s);
        s = nullptr;
    }
}

void ShaderProgram::commitParams()
{
    for (ShaderParam* p : m_params)
    {
        // A built-in matrix the program does not use leaves its slot null.
        if (p)
            p->upload();
    }
}

const char* ShaderProgram::getBuiltinName(uint32_t index) const
{
    return index < kNumBuiltins ? m_builtinNames[index] : "";
}

int32_t ShaderProgram::addParam(ShaderParam* param)
{
    if (!VANTU_VERIFY(param != nullptr))
        return -1;
    for (uint32_t i = 0; i < kNumBuiltins; ++i)
    {
        // Comparing all 32 bytes includes the terminator, so a name that merely starts with a
        // built-in name is no match.
        if (strncmp(param->getName(), m_builtinNames[i], kBuiltinNameSize) != 0)
            continue;
        if (!VANTU_VERIFY(m_params[i] == 0, "m_params[index] == 0"))
        {
            // Ownership passed in with the call, so the duplicate is freed here and the caller
            // must not touch its pointer again; the index returned is that of the parameter
            // already there.
            delete param; // the first one stays
            return static_cast<int32_t>(i);
        }
        m_params[i] = param;
        return static_cast<int32_t>(i);
    }
    m_params.push_back(param);
    return static_cast<int32_t>(m_params.size() - 1);
}

int32_t ShaderProgram::getParamIndex(const char* name) const
{
    // A name of 32 characters or more is turned away, as the comparison below could not tell it
    // from another with the same first 32.
    if (!name || strlen(name) >= kBuiltinNameSize)
        return -1;
    // Testing i before the decrement lets the unsigned index stop at 0 without wrapping. If two
    // parameters at 6 and 7 share a name, 7 is returned.
    for (size_t i = m_params.size(); i-- > 0;)
    {
        if (m_params[i] && strncmp(m_params[i]->getName(), name, kBuiltinNameSize) == 0)
            return static_cast<int32_t>(i);
    }
    return -1;
}

ShaderParam* ShaderProgram::getParam(int32_t index) const
{
    // Also takes the -1 of a failed getParamIndex(), so a lookup by name gives null for an unknown
    // name.
    if (index < 0 || static_cast<size_t>(index) >= m_params.size())
        return nullptr;
    return m_params[static_cast<size_t>(index)];
}

ShaderProgram* ShaderProgram::acquireLoaded(const ShaderProgramDescription& desc)
{
    return static_cast<ShaderProgram*>(ResHBase::acquireLoaded(ShaderProgResMgr::getSingleton(), &desc));
}

ShaderProgram* ShaderProgram::acquireUsed(const ShaderProgramDescription& desc)
{
    return static_cast<ShaderProgram*>(ResHBase::acquireUsed(ShaderProgResMgr::getSingleton(), &desc));
}

void ShaderProgram::addToManager(ShaderProgram* program)
{
    if (program)
        ShaderProgResMgr::getSingleton()->addResource(program);
}

void ShaderProgram::release(ShaderProgram* program)
{
    if (program)
        ResHBase::releaseAndUnuse(program);
}

// ---- ShaderProgResMgr -----------------------------------------------------------------------

ShaderProgResMgr::ShaderProgResMgr()
{
    setAsyncFlags(ASYNC_USE_AS_JOB | ASYNC_LOAD_AS_JOB);
}

ShaderProgResMgr::~ShaderProgResMgr()
{
    checkLeftovers();
}

ShaderProgResMgr* ShaderProgResMgr::getSingleton()
{
    // Never destroyed, like the shader managers.
    static ShaderProgResMgr* const s_instance = new ShaderProgResMgr();
    return s_instance;
}

ShaderProgram* ShaderProgResMgr::createResource(const ShaderProgramDescription* key)
{
    if (!VANTU_VERIFY(key != nullptr))
        return nullptr;
    return GraphicContext::CreateShaderProgram(*key);
}

void ShaderProgResMgr::destroyResource(Resource* res)
{
    GraphicContext::DestroyShaderProgram(static_cast<ShaderProgram*>(res));
}

uint32_t ShaderProgResMgr::computeResourceId(const ShaderProgramDescription* key)
{
    return key ? key->computeHash() : INVALID_RESOURCE_ID;
}

const ShaderProgramDescription* ShaderProgResMgr::cloneConstructionData(const ShaderProgramDescription* key)
{
    // The copy does not depend on the lifetime of the caller's description;
    // destroyConstructionData() deletes it.
    return key ? new ShaderProgramDescription(*key) : nullptr;
}

void ShaderProgResMgr::destroyConstructionData(const ShaderProgramDescription* copy)
{
    delete copy;
}

// The id is only a 32-bit hash, so different descriptions can share one. Stages must be present on
// both sides or on neither: a key with stages 0 and 1 does not match a program with stage 0 alone.
bool ShaderProgResMgr::keyMatches(const ShaderProgramDescription* key, const ShaderProgram* res)
{
    if (!key || !res)
        return false;
    for (uint32_t stage = 0; stage < kNumShaderStages; ++stage)
    {
        const Shader* shader = res->getShader(stage);
        if (key->hasStage(stage) != (shader != nullptr))
            return false;
        if (shader && !key->getShaderDescription(stage).equals(shader->getDescription()))
            return false;
    }
    return key->getSlotNames().equals(res->getSlotNames());
}

bool ShaderProgResMgr::reloadResource(uint32_t id)
{
    ShaderProgram* program = getResource(id);
    if (!program)
        return false;
    // Copied out of the program now, because destructing it below ends its slot names and its uses
    // of the shaders.
    ShaderProgramDescription desc;
    desc.getSlotNames() = program->getSlotNames();
    for (uint32_t stage = 0; stage < kNumShaderStages; ++stage)
    {
        if (const Shader* shader = program->getShader(stage))
            desc.getShaderDescription(stage) = shader->getDescription();
    }
    waitForBackgroundWork();
    // Read once the queued work has run: a load it carried out counts.
    const uint32_t loads = getLoadCount(id);

    ShaderProgram* trial = GraphicContext::CreateShaderProgram(desc);
    // The status has to be read before the trial is destroyed. A trial that could not be created
    // counts as failed, and the old program has not been touched yet.
    const uint32_t trialStatus = trial ? trial->getStatus() : uint32_t(Resource::RELEASED);
    GraphicContext::DestroyShaderProgram(trial);
    if (trialStatus != 0)
        return false;

    // One unload() here and one load() on the rebuilt program, however high the load count is.
    if (loads > 0)
        program->unload();
    if (GraphicBackend* backend = GraphicContext::GetBackend())
        backend->WaitIdle();
    // Both pointers live in the object about to be destructed, so they are saved first and set
    // again on the rebuilt one.
    ResourceMgr* owner = program->getResourceMgr();
    ResourceMemMgr* memoryMgr = program->getMemoryMgr();
    GraphicContext::DestructShaderProgram(program);
    ShaderProgram* rebuilt = GraphicContext::ConstructShaderProgram(program, desc);
    if (!rebuilt)
        return false;
    if (loads > 0)
        rebuilt->load();
    rebuilt->setResourceMgr(owner ? owner : this);
    rebuilt->setMemoryMgr(memoryMgr);
    return true;
}

} // namespace Vantu
