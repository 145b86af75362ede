/*
 * Keeps a list of releases put off until later and steps it once per frame. Any thread can queue a
 * release; a step takes the whole queue and passes each entry to the concrete manager's release,
 * outside the list lock. The executer holds the managers without owning them and publishes itself
 * through one atomic pointer, which a dying manager uses to leave the list.
 */
#include "engine_cpp/1-resources/ResourceMemMgr.h"

#include "engine_cpp/1-resources/Resource.h"

#include <algorithm>
#include <atomic>

namespace Vantu {

namespace {

std::atomic<ResourceMemMgrExecuter*> g_executer{nullptr};

} // namespace

namespace detail {

std::atomic<ResourceMemMgr*>& defaultMemoryMgrSlot()
{
    // A local static is made on first use, so a default manager created during static
    // initialisation finds the slot ready.
    static std::atomic<ResourceMemMgr*> s_slot{nullptr};
    return s_slot;
}

} // namespace detail

ResourceMemMgr::~ResourceMemMgr()
{
    if (ResourceMemMgrExecuter* executer = ResourceMemMgrExecuter::getSingleton())
        executer->removeMemoryMgr(this);
}

AbstractResourceMemMgr::~AbstractResourceMemMgr()
{
    // Releases left here cannot reach the concrete manager any more (it is gone); concrete
    // managers process them in their own destructor.
    std::lock_guard<std::mutex> guard(m_listLock);
    m_deferredReleases.clear();
}

void AbstractResourceMemMgr::releaseLater(Resource* res)
{
    std::lock_guard<std::mutex> guard(m_listLock);
    m_deferredReleases.push_back(res);
}

// Entries run in the order they were queued, and a resource queued twice is released twice.
int32_t AbstractResourceMemMgr::processDeferredReleases(uint32_t /*frameTimeMs*/)
{
    std::list<Resource*> releases;
    {
        std::lock_guard<std::mutex> guard(m_listLock);
        releases.swap(m_deferredReleases);
    }
    for (Resource* res : releases)
        release(res);
    return -1;
}

size_t AbstractResourceMemMgr::getDeferredReleaseCount()
{
    std::lock_guard<std::mutex> guard(m_listLock);
    return m_deferredReleases.size();
}

// Count the new owner before calling this. With one owner and one queued release, the new alloc
// makes 2 and the release here makes 1; without that alloc the count would reach 0 and delete the
// resource.
void AbstractResourceMemMgr::cancelDeferredRelease(Resource* res)
{
    bool found = false;
    {
        std::lock_guard<std::mutex> guard(m_listLock);
        auto it = std::find(m_deferredReleases.begin(), m_deferredReleases.end(), res);
        if (it != m_deferredReleases.end())
        {
            m_deferredReleases.erase(it);
            found = true;
        }
    }
    // Outside the list lock: the release may delete the resource, whose destructor may queue.
    if (found)
        release(res);
}

void AbstractResourceMemMgr::processAllDeferredReleases()
{
    // One pass is not enough, since a release may queue another one, for example from a deleted
    // resource's destructor.
    while (getDeferredReleaseCount() != 0)
        processDeferredReleases();
}

ResourceMemMgrExecuter::ResourceMemMgrExecuter()
{
    g_executer.store(this);
    // The default memory manager may have been made before the application.
    if (ResourceMemMgr* defaultMgr = detail::defaultMemoryMgrSlot().load())
        ResourceMemMgrExecuter::addMemoryMgr(defaultMgr);
}

ResourceMemMgrExecuter::~ResourceMemMgrExecuter()
{
    ResourceMemMgrExecuter* self = this;
    // Clears the pointer only if it still names this executer, so a newer one that replaced it
    // stays registered. The exchange writes to its first argument on failure, hence the local copy
    // of this.
    g_executer.compare_exchange_strong(self, nullptr);
}

void ResourceMemMgrExecuter::addMemoryMgr(ResourceMemMgr* memMgr)
{
    if (!memMgr)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    if (std::find(m_memMgrs.begin(), m_memMgrs.end(), memMgr) == m_memMgrs.end())
        m_memMgrs.push_back(memMgr);
}

void ResourceMemMgrExecuter::removeMemoryMgr(ResourceMemMgr* memMgr)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = std::find(m_memMgrs.begin(), m_memMgrs.end(), memMgr);
    if (it != m_memMgrs.end())
        m_memMgrs.erase(it);
}

void ResourceMemMgrExecuter::processMemoryMgrs(uint32_t frameTimeMs)
{
    // The lock is not held while a manager works: its releases may add or remove managers.
    for (size_t i = 0;; ++i)
    {
        ResourceMemMgr* memMgr = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // The size is read again on each pass, because a release may have changed the vector;
            // an index survives a reallocation where an iterator would not.
            if (i >= m_memMgrs.size())
                break;
            memMgr = m_memMgrs[i];
        }
        memMgr->processDeferredReleases(frameTimeMs);
    }
}

bool ResourceMemMgrExecuter::hasMemoryMgr(ResourceMemMgr* memMgr)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return std::find(m_memMgrs.begin(), m_memMgrs.end(), memMgr) != m_memMgrs.end();
}

size_t ResourceMemMgrExecuter::getMemoryMgrCount()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_memMgrs.size();
}

ResourceMemMgrExecuter* ResourceMemMgrExecuter::getSingleton()
{
    return g_executer.load();
}

} // namespace Vantu
