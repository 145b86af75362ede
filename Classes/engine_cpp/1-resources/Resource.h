#pragma once
// The base of everything the engine loads and counts, the resources named by a name or a path,
// the free functions that route a resource to its memory manager, and the dispatchers of the
// management modes used by generic resource holders.

#include "engine_cpp/1-debug/MagicSignature.h"

#include <cstdint>
#include <string>

namespace Vantu {

class ResourceMgr;
class ResourceMemMgr;

// How a generic holder holds a resource.
enum ResourceManagementMode : int32_t
{
    RMM_NOT_MANAGED = 1,    // neither managed nor owned
    RMM_MANAGED_IF_ANY = 2, // managed when a manager is present
    RMM_MANAGED = 3,
    RMM_OWNED = 4,
};

class Resource : public MagicSignature
{
public:
    enum State : uint32_t
    {
        LOADED = 1,
        RELEASED = 2, // also the state of a resource whose load failed
    };

    Resource() : m_state(0), m_resourceMgr(nullptr), m_memoryMgr(nullptr) {}
    virtual ~Resource() {}
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;

    virtual void load() = 0;
    virtual void reload() { load(); }
    // Kept so that the kinds' own operations follow in their places; nothing calls it.
    virtual bool reservedQuery();
    virtual void unload() = 0;
    virtual std::string getResourceName() const;
    // A resource kept by a resource factory moves its record to the key of its current name.
    virtual void onResourceIdChanged();
    virtual uint32_t getResourceId() const;
    // Kept like reservedQuery; empty.
    virtual void reservedHook() {}

    uint32_t getStatus() const { return m_state; }
    void setStatus(uint32_t state) { m_state = state; }
    ResourceMgr* getResourceMgr() const { return m_resourceMgr; }
    // For the resource manager only.
    void setResourceMgr(ResourceMgr* mgr) { m_resourceMgr = mgr; }
    ResourceMemMgr* getMemoryMgr() const { return m_memoryMgr; }
    void setMemoryMgr(ResourceMemMgr* mgr) { m_memoryMgr = mgr; }

    // One owner now, given back at the memory manager's next per-frame step unless someone else
    // allocs the resource first.
    void autorelease();
    // Passes the value to the resource manager, when there is one.
    void notifyResourceMgr(uint32_t value);

    // The process-wide memory manager, made on first use (thread-safe) and never destroyed. It
    // joins the application's per-frame step now, or when the application is made later.
    static ResourceMemMgr* getDefaultMemoryMgr();

private:
    uint32_t m_state;
    ResourceMgr* m_resourceMgr;
    ResourceMemMgr* m_memoryMgr;
};

class NamedResource : public Resource
{
public:
    // Without a name the id is 0, the hash of the empty name.
    NamedResource() : m_name(), m_id(0) {}

    std::string getResourceName() const override { return m_name; }
    uint32_t getResourceId() const override { return m_id; }

    // Stores the name; the id is its string hash (case-sensitive, registered).
    void setName(const char* name);

private:
    std::string m_name;
    uint32_t m_id;
};

class PathBasedResource : public Resource
{
public:
    // Without a path the id comes from the object's address, so no two path-less resources share one.
    PathBasedResource();

    std::string getResourceName() const override { return m_path; }
    uint32_t getResourceId() const override { return m_id; }

    // Stores the path; the id is its path hash (case and the kind of slash do not matter).
    void setPath(const char* path);
    const char* getPath() const { return m_path.c_str(); }

private:
    std::string m_path;
    uint32_t m_id;
};

// Routing to the resource's memory manager. Every function accepts null and then does nothing.
void allocResource(Resource* res);   // no manager yet: the default one
void releaseResource(Resource* res); // no manager: reported
void unloadResource(Resource* res);  // no manager: reported
void unloadAndReleaseResource(Resource* res);
void loadResourceManaged(Resource* res); // no manager yet: the default one, without an owner
void releaseResourceLater(Resource* res);
void allocResourceIfManaged(Resource* res);
void releaseResourceIfManaged(Resource* res);
void loadResourceIfManaged(Resource* res);
void unloadResourceIfManaged(Resource* res);
// One use less through the resource manager.
void unuseResource(Resource* res);

// Dispatchers for generic holders; any mode other than 1 to 4 does nothing.
void loadResourceByMode(Resource* res, int32_t mode);
void unloadResourceByMode(Resource* res, int32_t mode);
void allocResourceByMode(Resource* res, int32_t mode);
void releaseResourceByMode(Resource* res, int32_t mode);

} // namespace Vantu
