/*
 * Creates resources by name and keeps one record per name with its owner count and load count. The
 * first load calls the resource's load and the last unload its unload; the resource is deleted
 * once it has neither owners nor loads. The calls by name and by resource share these records, so
 * a record's key has to equal the resource's current name, which rekeyResource restores after a
 * renaming. Between beginBatch and endBatch, unloads and releases are only tallied in the records,
 * and endBatch carries them out. No lock is taken here.
 */
#include "engine_cpp/1-resources/ResourceFactory.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-resources/Resource.h"

#include <utility>

namespace Vantu {

AbstractResourceFactory::~AbstractResourceFactory()
{
    // Done in this destructor because the records still exist and virtual calls still reach this
    // class; in a base class destructor neither would hold.
    processAllDeferredReleases();
}

Resource* AbstractResourceFactory::getResource(const std::string& name)
{
    // Uses find, so asking for an unknown name adds no record.
    auto it = m_allocations.find(name);
    return it == m_allocations.end() ? nullptr : it->second.resource;
}

void AbstractResourceFactory::beginBatch()
{
    // Allocs and loads still take effect at once during a batch. A resource with one owner that is
    // released and then allocated again goes from 1 to 2 owners and back to 1 in endBatch, so it
    // is neither deleted nor made anew.
    m_batch = true;
}

Resource* AbstractResourceFactory::allocByName(const std::string& name)
{
    auto it = m_allocations.try_emplace(name).first;
    Allocation& allocation = it->second;
    // Only the step from 0 to 1 owners may need a resource; later owners share the one in the
    // record.
    if (allocation.nbAlloc++ == 0)
    {
        if (allocation.resource)
        {
            // Its last owner left while loads remained: it is owned again.
            allocation.deleteAtLastUnload = false;
        }
        else
        {
            allocation.resource = createResource(name);
            if (!allocation.resource)
            {
                VANTU_ASSERT(allocation.resource != 0);
                // The owner was already counted, so the whole record goes; a count without a
                // resource would make the next call skip the creation.
                m_allocations.erase(it);
                return nullptr;
            }
            allocation.resource->setMemoryMgr(this);
        }
    }
    Resource* res = allocation.resource;
    VANTU_ASSERT(allocation.resource->getResourceName() == name);
    cancelDeferredRelease(res);
    return res;
}

void AbstractResourceFactory::alloc(Resource* elmt)
{
    if (elmt->getMemoryMgr() != nullptr && elmt->getMemoryMgr() != this)
        VANTU_ASSERT(elmt->getMemoryMgr() == 0 || elmt->getMemoryMgr() == this);
    // The subscript adds an empty record for a new name, which the branch for zero owners then
    // fills with this resource.
    Allocation& allocation = m_allocations[elmt->getResourceName()];
    if (allocation.nbAlloc > 0)
    {
        VANTU_ASSERT(allocation.resource == elmt);
        VANTU_ASSERT(elmt->getMemoryMgr() == this);
    }
    else
    {
        if (allocation.resource && allocation.resource != elmt)
        {
            // The name is held by another resource waiting for its last unload: refused.
            VANTU_ASSERT(allocation.resource == 0);
            return;
        }
        allocation.resource = elmt;
        // A resource left with loads but no owner was marked for deletion; with an owner again it
        // must survive its last unload.
        allocation.deleteAtLastUnload = false;
        elmt->setMemoryMgr(this);
    }
    ++allocation.nbAlloc;
    cancelDeferredRelease(elmt);
}

// Does not create anything: the resource must have been allocated before. The lookup may add an
// empty record, which is removed again on failure.
void AbstractResourceFactory::loadByName(const std::string& name)
{
    auto it = m_allocations.try_emplace(name).first;
    Allocation& allocation = it->second;
    if (allocation.resource == nullptr)
    {
        VANTU_ASSERT(allocation.resource != 0);
        // Pending batch work keeps the record alive, so that endBatch still sees the tally.
        if (allocation.nbAlloc == 0 && allocation.nbLoad == 0 && allocation.pendingUnloads == 0 &&
            allocation.pendingReleases == 0)
            m_allocations.erase(it);
        return;
    }
    VANTU_ASSERT(allocation.resource->getMemoryMgr() == this);
    VANTU_ASSERT(allocation.resource->getResourceName() == name);
    VANTU_ASSERT(allocation.nbAlloc > 0);
    // The count rises whatever becomes of the load, so each counted call needs its own unload even
    // when the resource failed to load.
    if (allocation.nbLoad++ == 0)
        allocation.resource->load();
}

void AbstractResourceFactory::load(Resource* elmt)
{
    auto it = m_allocations.try_emplace(elmt->getResourceName()).first;
    Allocation& allocation = it->second;
    if (allocation.resource != elmt)
    {
        // Never counted here, or the name belongs to another resource: nothing is loaded.
        VANTU_ASSERT(allocation.resource == elmt);
        if (!allocation.resource && allocation.nbAlloc == 0 && allocation.nbLoad == 0)
            m_allocations.erase(it);
        return;
    }
    VANTU_ASSERT(allocation.resource->getMemoryMgr() == this);
    VANTU_ASSERT(allocation.nbAlloc > 0);
    if (allocation.nbLoad++ == 0)
        elmt->load();
}

// The caller has checked that nbLoad is above 0. Loads before the last one only lower the count.
void AbstractResourceFactory::unloadRecord(Allocations::iterator it)
{
    Allocation& allocation = it->second;
    if (--allocation.nbLoad != 0)
        return;
    Resource* res = allocation.resource;
    res->unload();
    if (allocation.nbAlloc == 0)
    {
        // The flag is copied because erasing the record ends the life of the reference. The record
        // goes before the resource, so nothing run by the destructor can find a dying resource
        // under its name.
        const bool owned = allocation.deleteAtLastUnload;
        m_allocations.erase(it);
        if (owned)
            delete res;
    }
}

// The caller has checked that nbAlloc is above 0. With 1 owner and 2 loads, a release leaves 0
// owners and sets the flag; the first unload leaves 1 load, and the second unloads, erases the
// record and deletes the resource.
void AbstractResourceFactory::releaseRecord(Allocations::iterator it)
{
    Allocation& allocation = it->second;
    if (--allocation.nbAlloc != 0)
        return;
    if (allocation.nbLoad != 0)
    {
        // Its loads are still held: it goes with the last unload, not under their holders.
        VANTU_ASSERT(allocation.nbLoad == 0);
        allocation.deleteAtLastUnload = true;
        return;
    }
    Resource* res = allocation.resource;
    m_allocations.erase(it);
    delete res;
}

void AbstractResourceFactory::unloadByName(const std::string& name)
{
    auto it = m_allocations.try_emplace(name).first;
    Allocation& allocation = it->second;
    // Tallied before any check, even for a name without a resource; such a name is reported in
    // endBatch.
    if (m_batch)
    {
        ++allocation.pendingUnloads;
        return;
    }
    if (allocation.resource == nullptr)
    {
        VANTU_ASSERT(allocation.resource != 0);
        if (allocation.nbAlloc == 0 && allocation.nbLoad == 0)
            m_allocations.erase(it);
        return;
    }
    VANTU_ASSERT(allocation.resource->getMemoryMgr() == this);
    VANTU_ASSERT(allocation.resource->getResourceName() == name);
    VANTU_ASSERT(allocation.nbAlloc >= 0);
    // An unload without a load held is refused, which keeps the count from going below 0.
    if (allocation.nbLoad <= 0)
    {
        VANTU_ASSERT(allocation.nbLoad > 0);
        return;
    }
    unloadRecord(it);
}

void AbstractResourceFactory::unload(Resource* elmt)
{
    auto it = m_allocations.try_emplace(elmt->getResourceName()).first;
    Allocation& allocation = it->second;
    if (m_batch)
    {
        ++allocation.pendingUnloads;
        return;
    }
    if (allocation.resource != elmt)
    {
        VANTU_ASSERT(allocation.resource == elmt);
        if (!allocation.resource && allocation.nbAlloc == 0 && allocation.nbLoad == 0)
            m_allocations.erase(it);
        return;
    }
    VANTU_ASSERT(elmt->getMemoryMgr() == this);
    // A resource waiting for its last unload rightly has no owner, so the owner check is left out
    // for it.
    if (!allocation.deleteAtLastUnload)
        VANTU_ASSERT(allocation.nbAlloc > 0);
    if (allocation.nbLoad <= 0)
    {
        VANTU_ASSERT(allocation.nbLoad > 0);
        return;
    }
    unloadRecord(it);
}

void AbstractResourceFactory::releaseByName(const std::string& name)
{
    auto it = m_allocations.try_emplace(name).first;
    Allocation& allocation = it->second;
    if (m_batch)
    {
        ++allocation.pendingReleases;
        return;
    }
    if (allocation.resource == nullptr)
    {
        VANTU_ASSERT(allocation.resource != 0);
        if (allocation.nbAlloc == 0 && allocation.nbLoad == 0)
            m_allocations.erase(it);
        return;
    }
    VANTU_ASSERT(allocation.resource->getResourceName() == name);
    VANTU_ASSERT(allocation.resource->getMemoryMgr() == this);
    if (allocation.nbAlloc <= 0)
    {
        VANTU_ASSERT(allocation.nbAlloc > 0);
        return;
    }
    releaseRecord(it);
}

// The resource may be deleted on return; a caller may use it afterwards only while holding another
// owner or load of it.
void AbstractResourceFactory::release(Resource* elmt)
{
    auto it = m_allocations.try_emplace(elmt->getResourceName()).first;
    Allocation& allocation = it->second;
    if (m_batch)
    {
        ++allocation.pendingReleases;
        return;
    }
    if (allocation.resource != elmt)
    {
        VANTU_ASSERT(allocation.resource == elmt);
        if (!allocation.resource && allocation.nbAlloc == 0 && allocation.nbLoad == 0)
            m_allocations.erase(it);
        return;
    }
    VANTU_ASSERT(allocation.resource && allocation.resource->getMemoryMgr() == this);
    if (allocation.nbAlloc <= 0)
    {
        VANTU_ASSERT(allocation.nbAlloc > 0);
        return;
    }
    releaseRecord(it);
}

// The counts stay untouched, which lets reloadAll find the same resources. A resource with 2 loads
// is unloaded once here, loaded once there and still needs 2 unloads.
void AbstractResourceFactory::unloadAll()
{
    for (auto& [name, allocation] : m_allocations)
    {
        if (allocation.nbLoad > 0 && allocation.resource)
            allocation.resource->unload();
    }
}

void AbstractResourceFactory::reloadAll()
{
    for (auto& [name, allocation] : m_allocations)
    {
        if (allocation.nbLoad > 0 && allocation.resource)
            allocation.resource->load();
    }
}

void AbstractResourceFactory::endBatch()
{
    // Cleared first, since unload and release below would otherwise only add to the tallies again.
    m_batch = false;
    auto it = m_allocations.begin();
    while (it != m_allocations.end())
    {
        Allocation& allocation = it->second;
        // The tallies are taken out and set to 0 before the work, so starting again from the first
        // record repeats nothing and the walk comes to an end.
        const int32_t unloads = std::exchange(allocation.pendingUnloads, 0);
        const int32_t releases = std::exchange(allocation.pendingReleases, 0);
        if (!allocation.resource)
        {
            // Work piled up on a name that has no resource: nothing to carry out.
            VANTU_ASSERT(unloads == 0 && releases == 0);
            it = allocation.nbAlloc == 0 && allocation.nbLoad == 0 ? m_allocations.erase(it) : std::next(it);
            continue;
        }
        // A copy, because the key is destroyed with the record and is still needed for the lookups
        // below.
        const std::string name = it->first;
        Resource* res = allocation.resource;
        bool erased = false;
        // Unloads go first: with 1 owner, 1 load and one of each pending, the unload brings the
        // loads to 0 and the release deletes. The other way round, the release would find a load
        // still held and be reported.
        for (int32_t i = 0; i < unloads && !erased; ++i)
        {
            unload(res);
            // Once the record is gone the resource may be deleted too, so neither loop may touch
            // it again.
            erased = m_allocations.find(name) == m_allocations.end();
        }
        for (int32_t i = 0; i < releases && !erased; ++i)
        {
            release(res);
            erased = m_allocations.find(name) == m_allocations.end();
        }
        // A release may erase records: start again from the first one.
        if (releases > 0 || erased)
            it = m_allocations.begin();
        else
            ++it;
    }
}

void AbstractResourceFactory::rekeyResource(Resource* res)
{
    // Searched by pointer, because the record still sits under the old name and the resource only
    // knows its new one.
    auto it = m_allocations.begin();
    while (it != m_allocations.end() && it->second.resource != res)
        ++it;
    if (it == m_allocations.end())
        return;
    const std::string name = res->getResourceName();
    if (it->first == name)
        return;
    auto target = m_allocations.find(name);
    if (target != m_allocations.end() && target->second.resource && target->second.resource != res)
    {
        // Another live resource owns that name: both records stay as they are.
        VANTU_ASSERT(target->second.resource == res,
                     "The Resource \"%s\" cannot take a name that another resource holds.", name.c_str());
        return;
    }
    // Copied out before the erase, so the counts, the pending tallies and the deletion mark all
    // move to the new key.
    Allocation moved = it->second;
    m_allocations.erase(it);
    m_allocations[name] = moved;
}

// An unknown name counts as 0 and gets no record. During a batch the pending releases are not yet
// subtracted.
int32_t AbstractResourceFactory::getAllocCount(const std::string& name) const
{
    auto it = m_allocations.find(name);
    return it == m_allocations.end() ? 0 : it->second.nbAlloc;
}

int32_t AbstractResourceFactory::getLoadCount(const std::string& name) const
{
    auto it = m_allocations.find(name);
    return it == m_allocations.end() ? 0 : it->second.nbLoad;
}

} // namespace Vantu
