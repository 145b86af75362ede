#pragma once
// Memory managers count the owners (allocs) and the data holders (loads) of resources and turn
// the edges of those counts into loads, unloads and deletions. Releases may be queued and
// carried out later, once per frame, by whoever drives the managers (the application).

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

namespace Vantu {

class Resource;

class ResourceMemMgr
{
public:
    // Leaves the driver's list, so that no frame steps a destroyed manager.
    virtual ~ResourceMemMgr();

    // One owner more.
    virtual void alloc(Resource* res) = 0;
    // One owner less; the last one deletes the resource.
    virtual void release(Resource* res) = 0;
    // Queues one release for the next processDeferredReleases.
    virtual void releaseLater(Resource* res) = 0;
    // One load more; the first one loads.
    virtual void load(Resource* res) = 0;
    // One load less; the last one unloads.
    virtual void unload(Resource* res) = 0;
    // Unload or load again every loaded resource; counts stay as they are.
    virtual void unloadAll() = 0;
    virtual void reloadAll() = 0;
    // The per-frame step: carries out the queued releases. Always answers -1.
    virtual int32_t processDeferredReleases(uint32_t frameTimeMs = 0) = 0;
};

// The shared part: the list of deferred releases.
class AbstractResourceMemMgr : public virtual ResourceMemMgr
{
public:
    AbstractResourceMemMgr() = default;
    ~AbstractResourceMemMgr() override;
    AbstractResourceMemMgr(const AbstractResourceMemMgr&) = delete;
    AbstractResourceMemMgr& operator=(const AbstractResourceMemMgr&) = delete;

    void releaseLater(Resource* res) override;
    // The queue is taken whole before any release runs, so a release may queue others (they
    // wait for the next step) without locking itself out.
    int32_t processDeferredReleases(uint32_t frameTimeMs = 0) override;

    size_t getDeferredReleaseCount();

protected:
    // A new owner takes the place of one queued release of the resource, if any.
    void cancelDeferredRelease(Resource* res);
    // Concrete managers call it first in their destructor, while their records still exist.
    void processAllDeferredReleases();

private:
    std::mutex m_listLock;
    std::list<Resource*> m_deferredReleases;
};

// What drives memory managers once per frame: the application derives from it. The process has
// at most one; the default memory manager joins it whichever of the two is made first.
class ResourceMemMgrExecuter
{
public:
    ResourceMemMgrExecuter();
    virtual ~ResourceMemMgrExecuter();
    ResourceMemMgrExecuter(const ResourceMemMgrExecuter&) = delete;
    ResourceMemMgrExecuter& operator=(const ResourceMemMgrExecuter&) = delete;

    // The list does not own the managers; a manager already in it is not added twice.
    virtual void addMemoryMgr(ResourceMemMgr* memMgr);
    virtual void removeMemoryMgr(ResourceMemMgr* memMgr);
    void addMemMgr(ResourceMemMgr* memMgr) { addMemoryMgr(memMgr); }
    void removeMemMgr(ResourceMemMgr* memMgr) { removeMemoryMgr(memMgr); }

    // Once per frame: every manager of the list, in list order, processes its deferred releases.
    // A manager may leave the list (or be destroyed by a release) while this runs.
    void processMemoryMgrs(uint32_t frameTimeMs = 0);

    bool hasMemoryMgr(ResourceMemMgr* memMgr);
    size_t getMemoryMgrCount();

    // The live executer, or null.
    static ResourceMemMgrExecuter* getSingleton();

private:
    std::mutex m_lock;
    std::vector<ResourceMemMgr*> m_memMgrs;
};

namespace detail {
// The process's default memory manager once it exists (Resource::getDefaultMemoryMgr).
std::atomic<ResourceMemMgr*>& defaultMemoryMgrSlot();
} // namespace detail

} // namespace Vantu
