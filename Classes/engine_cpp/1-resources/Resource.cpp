/*
 * Gives resources their names and ids and passes their counting on to a memory manager. The base
 * class hashes its current name at each call, while named and path-based resources store an id
 * whenever the name or path is set. The free functions find the memory manager through the
 * resource: alloc and load fall back to the default one, and release and unload report a missing
 * one. The dispatchers at the end pick between direct calls, optional management and required
 * management by mode.
 */
#include "engine_cpp/1-resources/Resource.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-resources/ResHBase.h"
#include "engine_cpp/1-resources/ResourceFactory.h"
#include "engine_cpp/1-resources/ResourceMgr.h"
#include "engine_cpp/1-resources/ThreadSafeResourceMemMgr.h"
#include "engine_cpp/1-texts/FNV1a.h"
#include "engine_cpp/1-texts/StringUtils.h"
#include "highlevel_cpp/1-texts/StringHash.h"

namespace Vantu {

bool Resource::reservedQuery()
{
    VANTU_ASSERT(false);
    return true;
}

// The name follows the address, so two live resources of this kind differ, but a later one may get
// the name of one already deleted.
std::string Resource::getResourceName() const
{
    char name[64];
    formatString64(name, "Resource %p", static_cast<const void*>(this));
    return name;
}

void Resource::onResourceIdChanged()
{
    // The cast gives null for a missing manager and for one that is not a factory; only a factory
    // keys its records by name. setName and setPath do not call this, so it has to follow a
    // renaming.
    if (AbstractResourceFactory* factory = dynamic_cast<AbstractResourceFactory*>(m_memoryMgr))
        factory->rekeyResource(this);
}

uint32_t Resource::getResourceId() const
{
    // Not registered: the text only names an address, and registering one per resource would
    // grow the string table without end.
    return StringHash::hash(getResourceName().c_str());
}

void Resource::autorelease()
{
    // The alloc counts the owner that releaseLater gives back. It must also leave m_memoryMgr set,
    // as the next line uses it without a test.
    allocResource(this);
    m_memoryMgr->releaseLater(this);
}

void Resource::notifyResourceMgr(uint32_t value)
{
    if (m_resourceMgr)
        m_resourceMgr->onResourceNotify(this, value);
}

ResourceMemMgr* Resource::getDefaultMemoryMgr()
{
    // The initializer of a local static runs once, and other threads calling meanwhile wait for it
    // to end.
    static ResourceMemMgr* const s_default = [] {
        ResourceMemMgr* mgr = new ThreadSafeResourceMemMgr();
        // Stored before the executer is looked up, so that an application made later can find the
        // manager in the slot.
        detail::defaultMemoryMgrSlot().store(mgr);
        // Without an application yet (tests, tools) the application takes it when it is made.
        if (ResourceMemMgrExecuter* executer = ResourceMemMgrExecuter::getSingleton())
            executer->addMemoryMgr(mgr);
        return mgr;
    }();
    return s_default;
}

void NamedResource::setName(const char* name)
{
    // Null becomes an empty name, because a std::string must not be assigned a null pointer.
    m_name = name ? name : "";
    m_id = StringHash(m_name).getValue();
}

// The address-based id lasts until the first setPath, which replaces it even when given null.
PathBasedResource::PathBasedResource() : m_path(), m_id(fnv1a32Pointer(this)) {}

void PathBasedResource::setPath(const char* path)
{
    m_path = path ? path : "";
    m_id = StringHash::fromPath(m_path.c_str()).getValue();
}

void allocResource(Resource* res)
{
    if (!res)
        return;
    ResourceMemMgr* memMgr = res->getMemoryMgr();
    // The default manager is only handed the resource here; recording itself in the resource is
    // left to its alloc.
    if (!memMgr)
        memMgr = Resource::getDefaultMemoryMgr();
    memMgr->alloc(res);
}

void releaseResource(Resource* res)
{
    if (!res)
        return;
    ResourceMemMgr* memMgr = res->getMemoryMgr();
    if (!VANTU_VERIFY(memMgr != 0))
        return;
    memMgr->release(res);
}

void unloadResource(Resource* res)
{
    if (!res)
        return;
    ResourceMemMgr* memMgr = res->getMemoryMgr();
    if (!VANTU_VERIFY(memMgr))
        return;
    memMgr->unload(res);
}

// The manager is read once, before either call, and the unload comes first because the release may
// delete the resource.
void unloadAndReleaseResource(Resource* res)
{
    if (!res)
        return;
    ResourceMemMgr* memMgr = res->getMemoryMgr();
    if (!VANTU_VERIFY(memMgr != 0))
        return;
    memMgr->unload(res);
    memMgr->release(res);
}

void loadResourceManaged(Resource* res)
{
    if (!res)
        return;
    ResourceMemMgr* memMgr = res->getMemoryMgr();
    if (!memMgr)
    {
        memMgr = Resource::getDefaultMemoryMgr();
        // A load counts no owner, so the manager is recorded here; a later unloadResource finds it
        // through this pointer and would otherwise only report.
        res->setMemoryMgr(memMgr);
    }
    memMgr->load(res);
}

void releaseResourceLater(Resource* res)
{
    if (res && res->getMemoryMgr())
        res->getMemoryMgr()->releaseLater(res);
}

// The optional forms stay silent without a manager. An alloc and its release balance only if the
// manager is present, or absent, at both calls.
void allocResourceIfManaged(Resource* res)
{
    if (res && res->getMemoryMgr())
        res->getMemoryMgr()->alloc(res);
}

void releaseResourceIfManaged(Resource* res)
{
    if (res && res->getMemoryMgr())
        res->getMemoryMgr()->release(res);
}

void loadResourceIfManaged(Resource* res)
{
    if (res && res->getMemoryMgr())
        res->getMemoryMgr()->load(res);
}

void unloadResourceIfManaged(Resource* res)
{
    if (res && res->getMemoryMgr())
        res->getMemoryMgr()->unload(res);
}

void unuseResource(Resource* res)
{
    // Unlike its neighbours, this goes to the resource manager's use count and not to the memory
    // manager.
    if (res)
        ResHBase::unuse(res);
}

void loadResourceByMode(Resource* res, int32_t mode)
{
    switch (mode)
    {
    case RMM_NOT_MANAGED:
    case RMM_OWNED:
        if (res)
            res->load();
        break;
    case RMM_MANAGED_IF_ANY: loadResourceIfManaged(res); break;
    case RMM_MANAGED: loadResourceManaged(res); break;
    default: break;
    }
}

void unloadResourceByMode(Resource* res, int32_t mode)
{
    switch (mode)
    {
    case RMM_NOT_MANAGED:
    case RMM_OWNED:
        if (res)
            res->unload();
        break;
    case RMM_MANAGED_IF_ANY: unloadResourceIfManaged(res); break;
    case RMM_MANAGED: unloadResource(res); break;
    default: break;
    }
}

// Modes 1 and 4 count no owner: the first holds nothing, and the second ends with the delete in
// releaseResourceByMode.
void allocResourceByMode(Resource* res, int32_t mode)
{
    switch (mode)
    {
    case RMM_MANAGED_IF_ANY: allocResourceIfManaged(res); break;
    case RMM_MANAGED: allocResource(res); break;
    default: break;
    }
}

void releaseResourceByMode(Resource* res, int32_t mode)
{
    switch (mode)
    {
    case RMM_MANAGED_IF_ANY: releaseResourceIfManaged(res); break;
    case RMM_MANAGED: releaseResource(res); break;
    case RMM_OWNED: delete res; break;
    default: break;
    }
}

} // namespace Vantu
