/*
 * Shares compiled shaders by description, through one resource manager per stage. The static
 * helpers of Shader look up the manager of the stage and pass the work to ResHBase or to the
 * manager itself. ShaderResMgr supplies what is specific to shaders: it creates and destroys them
 * through GraphicContext, uses the description's hash as id, and compares whole descriptions when
 * a key must match. It can also rebuild a shader at its old address, so that pointers already
 * handed out remain usable.
 */
#include "engine_cpp/1-graphics/Shader.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/GraphicContext.h"

#include <atomic>
#include <cstdio>
#include <iterator>

namespace Vantu {

// ---- Shader ---------------------------------------------------------------------------------

Shader::Shader(uint8_t stage, const ShaderDescription& desc)
    : m_stage(stage), m_description(desc), m_id(desc.computeHash())
{
}

Shader::~Shader() = default;

std::string Shader::getResourceName() const
{
    // Large enough for the longest result: 10 characters of text, up to 10 digits and the
    // terminator make 21.
    char name[32];
    snprintf(name, sizeof(name), "Shader Id %u", m_id);
    return name;
}

uint32_t Shader::getNativeId() const
{
    VANTU_ASSERT(false);
    return 0;
}

void* Shader::getNativeHandle() const
{
    VANTU_ASSERT(false);
    return nullptr;
}

// The address of desc serves as the key for the manager. Null comes back when the stage has no
// manager, which getSingleton has then reported.
Shader* Shader::acquireUsed(uint8_t stage, const ShaderDescription& desc)
{
    ShaderResMgr* mgr = ShaderResMgr::getSingleton(stage);
    return mgr ? static_cast<Shader*>(ResHBase::acquireUsed(mgr, &desc)) : nullptr;
}

Shader* Shader::acquireLoaded(uint8_t stage, const ShaderDescription& desc)
{
    ShaderResMgr* mgr = ShaderResMgr::getSingleton(stage);
    return mgr ? static_cast<Shader*>(ResHBase::acquireLoaded(mgr, &desc)) : nullptr;
}

// A stage without a manager gives an empty handle instead of a null pointer.
ResourceHandle Shader::buildUseHandle(uint8_t stage, const ShaderDescription& desc)
{
    ShaderResMgr* mgr = ShaderResMgr::getSingleton(stage);
    return mgr ? ResHBase::buildUseHandle(mgr, &desc) : ResourceHandle{};
}

ResourceHandle Shader::buildUseAndLoadHandle(uint8_t stage, const ShaderDescription& desc)
{
    ShaderResMgr* mgr = ShaderResMgr::getSingleton(stage);
    return mgr ? ResHBase::buildUseAndLoadHandle(mgr, &desc) : ResourceHandle{};
}

// Asks by id, so the description is hashed again on each call; code that polls the count pays for
// that each time.
uint32_t Shader::getLoadCount(uint8_t stage, const ShaderDescription& desc)
{
    ShaderResMgr* mgr = ShaderResMgr::getSingleton(stage);
    return mgr ? mgr->getLoadCount(desc.computeHash()) : 0;
}

uint32_t Shader::getUseCount(uint8_t stage, const ShaderDescription& desc)
{
    ShaderResMgr* mgr = ShaderResMgr::getSingleton(stage);
    return mgr ? mgr->getUseCount(desc.computeHash()) : 0;
}

// Null is ignored here and in release and unuse, so callers can pass on a failed acquire
// unchecked.
void Shader::load(Shader* shader)
{
    if (shader)
        ResHBase::load(shader);
}

void Shader::release(Shader* shader)
{
    if (shader)
        ResHBase::release(shader);
}

void Shader::unuse(Shader* shader)
{
    if (shader)
        ResHBase::unuse(shader);
}

// The stage comes from the shader itself, so it cannot land in another stage's manager. The
// condition inside the declaration keeps getStage from being called on null.
void Shader::addToManager(Shader* shader)
{
    if (ShaderResMgr* mgr = shader ? ShaderResMgr::getSingleton(shader->getStage()) : nullptr)
        mgr->addResource(shader);
}

void Shader::addToManager(Shader* shader, int32_t mode)
{
    if (ShaderResMgr* mgr = shader ? ShaderResMgr::getSingleton(shader->getStage()) : nullptr)
        mgr->addResourceAs(shader, mode);
}

void Shader::addManagedToManager(Shader* shader)
{
    if (ShaderResMgr* mgr = shader ? ShaderResMgr::getSingleton(shader->getStage()) : nullptr)
        mgr->addManagedResource(shader);
}

// ---- ShaderResMgr ---------------------------------------------------------------------------

namespace {

// Static storage starts out null, which getSingleton reads as "no override for this stage".
std::atomic<ShaderResMgr*> s_overrides[kNumShaderStages];

} // namespace

// Using and loading run as jobs, which is why reloadResource has to wait for background work
// before it touches a shader.
ShaderResMgr::ShaderResMgr(uint8_t stage) : m_stage(stage)
{
    setAsyncFlags(ASYNC_USE_AS_JOB | ASYNC_LOAD_AS_JOB);
}

// Called here rather than left to a base destructor, because virtual calls still reach this
// class's overrides only while this body runs.
ShaderResMgr::~ShaderResMgr()
{
    checkLeftovers();
}

ShaderResMgr* ShaderResMgr::getSingleton(uint8_t stage)
{
    if (!VANTU_VERIFY(stage < kNumShaderStages))
        return nullptr;
    // Pairs with the release store in setInstance: a thread that sees the pointer also sees the
    // manager fully constructed. An override wins even after the default managers exist.
    if (ShaderResMgr* mgr = s_overrides[stage].load(std::memory_order_acquire))
        return mgr;
    // Never destroyed: shaders may be given back during static destruction.
    static ShaderResMgr* const s_managers[kNumShaderStages] = {new ShaderResMgr(0), new ShaderResMgr(1),
                                                               new ShaderResMgr(2)};
    return s_managers[stage];
}

// Stores the pointer and nothing more: the manager replaced is neither destroyed nor emptied, and
// its shaders stay with it. Null brings the default manager back.
void ShaderResMgr::setInstance(uint8_t stage, ShaderResMgr* mgr)
{
    if (VANTU_VERIFY(stage < kNumShaderStages))
        s_overrides[stage].store(mgr, std::memory_order_release);
}

Shader* ShaderResMgr::createResource(const ShaderDescription* key)
{
    if (!VANTU_VERIFY(key != nullptr))
        return nullptr;
    return GraphicContext::CreateShader(static_cast<ShaderStage>(m_stage), *key);
}

void ShaderResMgr::destroyResource(Resource* res)
{
    GraphicContext::DestroyShader(static_cast<Shader*>(res));
}

uint32_t ShaderResMgr::computeResourceId(const ShaderDescription* key)
{
    return key ? key->computeHash() : INVALID_RESOURCE_ID;
}

const char* ShaderResMgr::getResourceTypeName() const
{
    // Indexed by stage number, so the order matters; the static_assert below checks only the
    // number of names.
    static const char* const kNames[] = {"Vertex Shader", "Fragment Shader", "Compute Shader"};
    static_assert(std::size(kNames) == kNumShaderStages);
    return m_stage < kNumShaderStages ? kNames[m_stage] : "Shader";
}

// The copy outlives the caller's key and must go back through destroyConstructionData, which
// deletes it.
const ShaderDescription* ShaderResMgr::cloneConstructionData(const ShaderDescription* key)
{
    return key ? new ShaderDescription(*key) : nullptr;
}

void ShaderResMgr::destroyConstructionData(const ShaderDescription* copy)
{
    delete copy;
}

bool ShaderResMgr::keyMatches(const ShaderDescription* key, const Shader* res)
{
    return key && res && key->equals(res->getDescription());
}

// Gives false for an unknown id. The order is fixed: wait for jobs, read the load count, unload,
// save what the object holds, destroy it, build it again at the same address, then load and attach
// it.
bool ShaderResMgr::reloadResource(uint32_t id)
{
    Shader* shader = getResource(id);
    if (!shader)
        return false;
    waitForBackgroundWork();
    // Read once the queued work has run: a load it carried out must be compiled again.
    const uint32_t loads = getLoadCount(id);
    if (loads > 0)
        shader->unload();
    // The object is rebuilt in the same memory, so holders keep their pointers.
    ResourceMgr* owner = shader->getResourceMgr();
    // Both managers and the description are saved first, since the object ends at DestructShader.
    // The description must be a copy: getDescription returns a reference into that very object.
    ResourceMemMgr* memoryMgr = shader->getMemoryMgr();
    const ShaderDescription copy = shader->getDescription();
    GraphicContext::DestructShader(shader);
    Shader* rebuilt = GraphicContext::ConstructShader(shader, static_cast<ShaderStage>(m_stage), copy);
    if (!rebuilt)
        return false;
    // One load restores the state whatever the count: with a count of 3 there was one unload above
    // and there is one load here, while the count itself is left alone.
    if (loads > 0)
        static_cast<Resource*>(rebuilt)->load(); // the virtual one, not the static helper
    // The rebuilt object starts without the links its predecessor had, so they are set again; a
    // shader that had no manager gets this one.
    rebuilt->setResourceMgr(owner ? owner : this);
    rebuilt->setMemoryMgr(memoryMgr);
    return true;
}

} // namespace Vantu
