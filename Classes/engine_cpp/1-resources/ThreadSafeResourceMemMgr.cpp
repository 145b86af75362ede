/*
 * Counts owners and loads per resource pointer for callers on several threads. Each operation
 * first locks the resource's record, then works on it without the mutex, so a slow load holds up
 * only callers of the same resource. The mutex guards the table and the locked flags, and one
 * condition variable wakes those waiting for a record. The last release deletes the resource,
 * unless loads remain; then the last unload does it.
 */
#include "engine_cpp/1-resources/ThreadSafeResourceMemMgr.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-resources/Resource.h"

#include <vector>

namespace Vantu {

namespace {

// Gives the record back however the operation ends (a load may throw).
class RecordHold
{
public:
    RecordHold(ThreadSafeResourceMemMgr& mgr, Resource* res, void (ThreadSafeResourceMemMgr::*unlock)(Resource*))
        : m_mgr(mgr), m_res(res), m_unlock(unlock)
    {
    }
    // The pointer serves only as a key here, so this works even after release or unload has
    // deleted the resource.
    ~RecordHold() { (m_mgr.*m_unlock)(m_res); }
    RecordHold(const RecordHold&) = delete;
    RecordHold& operator=(const RecordHold&) = delete;

private:
    ThreadSafeResourceMemMgr& m_mgr;
    Resource* m_res;
    void (ThreadSafeResourceMemMgr::*m_unlock)(Resource*);
};

} // namespace

ThreadSafeResourceMemMgr::~ThreadSafeResourceMemMgr()
{
    // Must happen at this level: release still resolves to this class and the table still exists,
    // neither of which holds in the base destructor.
    processAllDeferredReleases();
}

// Makes the record when there is none, so callers that find it unused must remove it again. The
// lock is not recursive: a thread that asks again for a record it holds waits for itself.
ThreadSafeResourceMemMgr::Allocation& ThreadSafeResourceMemMgr::lockAllocation(Resource* res)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
    {
        // Looked up anew after each wait, because the previous holder may have erased the record
        // in the meantime.
        Allocation& alloc = m_allocations[res];
        if (!alloc.locked)
        {
            alloc.locked = true;
            return alloc;
        }
        m_condition.wait(lock);
    }
}

void ThreadSafeResourceMemMgr::unlockAllocation(Resource* res)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_allocations.find(res);
        // Uses find rather than the index operator, so that a record erased during the operation
        // is not made again.
        if (it != m_allocations.end())
            it->second.locked = false;
    }
    // All records share this condition, so everyone is woken; a single wake-up could go to a
    // thread waiting for a different record.
    m_condition.notify_all();
}

// Called with the record held: by load once the count is at least 1, and by unload when it has
// just dropped to 0 but the state has not been reset yet.
void ThreadSafeResourceMemMgr::checkLoaded(const Allocation& alloc)
{
    VANTU_ASSERT(alloc.state != Resource::RELEASED);
    VANTU_ASSERT(alloc.locked);
    if (alloc.state != Resource::LOADED)
        VANTU_ASSERT(false);
}

void ThreadSafeResourceMemMgr::eraseAllocation(Resource* res)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_allocations.erase(res);
}

// Undoes the insertion made by lockAllocation for an unknown pointer. The reference is dead once
// the record is erased, so callers must not touch it afterwards.
void ThreadSafeResourceMemMgr::eraseIfEmpty(Resource* res, const Allocation& alloc)
{
    if (alloc.nbAlloc == 0 && alloc.nbLoad == 0)
        eraseAllocation(res);
}

void ThreadSafeResourceMemMgr::alloc(Resource* res)
{
    Allocation& allocation = lockAllocation(res);
    RecordHold hold(*this, res, &ThreadSafeResourceMemMgr::unlockAllocation);
    if (allocation.nbAlloc++ <= 0)
    {
        allocation.resource = res;
        // A new owner calls off a pending deletion. After alloc, load and release the counts are 0
        // owners and 1 load with the flag set; another alloc clears it, and the next unload then
        // leaves the resource alive with its 1 owner.
        allocation.deleteAtLastUnload = false;
        res->setMemoryMgr(this);
    }
    else
        VANTU_ASSERT(allocation.resource);
}

void ThreadSafeResourceMemMgr::release(Resource* res)
{
    Allocation& allocation = lockAllocation(res);
    RecordHold hold(*this, res, &ThreadSafeResourceMemMgr::unlockAllocation);
    if (!allocation.resource)
    {
        // Never counted here: nothing to release, and no empty record stays behind.
        VANTU_ASSERT(allocation.resource != 0);
        eraseIfEmpty(res, allocation);
        return;
    }
    VANTU_ASSERT(allocation.resource->getMemoryMgr() == this);
    if (allocation.nbAlloc <= 0)
    {
        // The count never goes below zero: that would let a later owner delete it early.
        VANTU_ASSERT(allocation.nbAlloc > 0);
        return;
    }
    if (--allocation.nbAlloc != 0)
        return;
    if (allocation.nbLoad != 0)
    {
        // Its loads are still held: it goes with the last unload, not under their holders.
        VANTU_ASSERT(allocation.nbLoad == 0);
        allocation.deleteAtLastUnload = true;
        return;
    }
    delete res;
    eraseAllocation(res);
}

void ThreadSafeResourceMemMgr::load(Resource* res)
{
    Allocation& allocation = lockAllocation(res);
    RecordHold hold(*this, res, &ThreadSafeResourceMemMgr::unlockAllocation);
    VANTU_ASSERT(res->getMemoryMgr() == this);
    VANTU_ASSERT(allocation.nbAlloc >= 0);
    if (allocation.nbLoad++ == 0)
    {
        allocation.resource = res;
        VANTU_ASSERT(allocation.state == Resource::RELEASED);
        // Runs with the record locked but the mutex free: other threads loading this resource wait
        // until it is done, while other resources go on. The resource must not call this manager
        // for itself from here, as it would wait for its own record.
        res->load();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            allocation.state = Resource::LOADED;
        }
        m_condition.notify_all();
    }
    VANTU_ASSERT(allocation.resource == res);
    checkLoaded(allocation);
}

void ThreadSafeResourceMemMgr::unload(Resource* res)
{
    Allocation& allocation = lockAllocation(res);
    RecordHold hold(*this, res, &ThreadSafeResourceMemMgr::unlockAllocation);
    if (!allocation.resource)
    {
        VANTU_ASSERT(allocation.resource != 0);
        eraseIfEmpty(res, allocation);
        return;
    }
    VANTU_ASSERT(allocation.resource->getMemoryMgr() == this);
    VANTU_ASSERT(allocation.nbAlloc >= 0);
    if (allocation.nbLoad <= 0)
    {
        VANTU_ASSERT(allocation.nbLoad > 0);
        return;
    }
    // Only the step from 1 to 0 unloads; with 3 loads, the first two calls just lower the count.
    if (--allocation.nbLoad != 0)
        return;
    checkLoaded(allocation);
    res->unload();
    allocation.state = Resource::RELEASED;
    if (allocation.nbAlloc == 0)
    {
        // Copied first, because the erase destroys the record that the reference points to. The
        // flag is false for a resource that was loaded without ever having an owner: its record
        // goes, but the object is left to whoever made it.
        const bool owned = allocation.deleteAtLastUnload;
        eraseAllocation(res);
        if (owned)
            delete res;
    }
}

void ThreadSafeResourceMemMgr::forEachLoaded(bool reload)
{
    // A snapshot, then each record held around its call: a load may use this manager again.
    std::vector<Resource*> loaded;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [res, allocation] : m_allocations)
        {
            if (allocation.nbLoad > 0)
                loaded.push_back(res);
        }
    }
    for (Resource* res : loaded)
    {
        Allocation& allocation = lockAllocation(res);
        RecordHold hold(*this, res, &ThreadSafeResourceMemMgr::unlockAllocation);
        // The count may have changed since the snapshot, so it is checked again under the record
        // lock. The resource is reached through the record, not the saved pointer, which may be
        // stale; if its record was gone, the empty one just made is removed below. Counts and
        // state stay untouched.
        if (allocation.nbLoad > 0 && allocation.resource)
        {
            if (reload)
                allocation.resource->load();
            else
                allocation.resource->unload();
        }
        else
            eraseIfEmpty(res, allocation);
    }
}

void ThreadSafeResourceMemMgr::unloadAll()
{
    forEachLoaded(false);
}

void ThreadSafeResourceMemMgr::reloadAll()
{
    forEachLoaded(true);
}

int32_t ThreadSafeResourceMemMgr::readCount(Resource* res, bool loads)
{
    // The holder of a record changes its counts without the mutex: wait until nobody holds it.
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
    {
        // Looking up with find keeps a query from creating a record; an unknown resource, or one
        // erased during the wait, counts as 0.
        auto it = m_allocations.find(res);
        if (it == m_allocations.end())
            return 0;
        if (!it->second.locked)
            return loads ? it->second.nbLoad : it->second.nbAlloc;
        m_condition.wait(lock);
    }
}

int32_t ThreadSafeResourceMemMgr::getAllocCount(Resource* res)
{
    return readCount(res, false);
}

int32_t ThreadSafeResourceMemMgr::getLoadCount(Resource* res)
{
    return readCount(res, true);
}

// Includes records that are locked at the moment and those kept only by loads, so the number can
// exceed that of owned resources.
size_t ThreadSafeResourceMemMgr::getRecordCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_allocations.size();
}

} // namespace Vantu
