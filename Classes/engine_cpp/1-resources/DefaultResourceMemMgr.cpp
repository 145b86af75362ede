/*
 * Counts owners and loads for each resource in one map record, and turns the counts into actions.
 * The first load calls the resource's own load, the last unload its unload, and the last release
 * deletes it, or leaves that to the last unload while loads remain. A record is erased once both
 * counts are back at zero.
 */
#include "engine_cpp/1-resources/DefaultResourceMemMgr.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-resources/Resource.h"

#include <vector>

namespace Vantu {

DefaultResourceMemMgr::~DefaultResourceMemMgr()
{
    // Has to run here, while m_allocations exists and virtual calls still reach this class.
    processAllDeferredReleases();
}

void DefaultResourceMemMgr::alloc(Resource* elmt)
{
    if (elmt->getMemoryMgr() != nullptr && elmt->getMemoryMgr() != this)
        VANTU_ASSERT(elmt->getMemoryMgr() == 0 || elmt->getMemoryMgr() == this);
    elmt->setMemoryMgr(this);
    Allocation& allocation = m_allocations[elmt];
    ++allocation.nbAlloc;
    // A new owner revokes a deletion left pending by the previous last release.
    allocation.deleteAtLastUnload = false;
    cancelDeferredRelease(elmt);
}

void DefaultResourceMemMgr::release(Resource* elmt)
{
    VANTU_ASSERT(elmt->getMemoryMgr() == this);
    // An unknown resource gets a zeroed record, so a stray release computes -1 below and the
    // record is erased again.
    auto it = m_allocations.try_emplace(elmt).first;
    Allocation& allocation = it->second;
    int32_t nbAlloc = allocation.nbAlloc - 1;
    if (nbAlloc < 0)
    {
        // Left at its value: a negative count would let a later owner delete it early.
        VANTU_ASSERT(nbAlloc >= 0);
        if (allocation.nbAlloc == 0 && allocation.nbLoad == 0)
            m_allocations.erase(it);
        return;
    }
    allocation.nbAlloc = nbAlloc;
    if (nbAlloc != 0)
        return;
    const int32_t nbLoad = allocation.nbLoad;
    if (nbLoad != 0)
    {
        // Its loads are still held: it goes with the last unload, not under their holders.
        VANTU_ASSERT(nbLoad == 0);
        allocation.deleteAtLastUnload = true;
        return;
    }
    // Erased before the delete, as a later resource at the same address must start from zero
    // counts.
    m_allocations.erase(it);
    delete elmt;
}

void DefaultResourceMemMgr::load(Resource* elmt)
{
    VANTU_ASSERT(elmt->getMemoryMgr() == this);
    Allocation& allocation = m_allocations[elmt];
    VANTU_ASSERT(allocation.nbAlloc >= 0);
    // Counted before the call, so a nested load of the same resource only raises the count.
    if (allocation.nbLoad++ == 0)
        elmt->load();
}

void DefaultResourceMemMgr::unload(Resource* elmt)
{
    VANTU_ASSERT(elmt->getMemoryMgr() == this);
    auto it = m_allocations.try_emplace(elmt).first;
    Allocation& allocation = it->second;
    int32_t nbLoad = allocation.nbLoad - 1;
    if (nbLoad < 0)
    {
        VANTU_ASSERT(nbLoad >= 0);
        if (allocation.nbAlloc == 0 && allocation.nbLoad == 0)
            m_allocations.erase(it);
        return;
    }
    allocation.nbLoad = nbLoad;
    if (nbLoad != 0)
        return;
    elmt->unload();
    if (allocation.nbAlloc == 0)
    {
        // Copied first, since erasing the record ends the reference. After alloc, load, release,
        // unload the flag is true and the resource is deleted here; one that was loaded but never
        // allocated only loses its record.
        const bool owned = allocation.deleteAtLastUnload;
        m_allocations.erase(it);
        if (owned)
            delete elmt;
    }
}

void DefaultResourceMemMgr::unloadAll()
{
    // Gathered first, so that changes to the map during the calls cannot upset the iteration. The
    // counts stay as they are, which lets reloadAll find the same resources.
    std::vector<Resource*> loaded;
    for (const auto& [res, allocation] : m_allocations)
    {
        if (allocation.nbLoad > 0)
            loaded.push_back(res);
    }
    for (Resource* res : loaded)
        res->unload();
}

void DefaultResourceMemMgr::reloadAll()
{
    std::vector<Resource*> loaded;
    for (const auto& [res, allocation] : m_allocations)
    {
        if (allocation.nbLoad > 0)
            loaded.push_back(res);
    }
    for (Resource* res : loaded)
        res->load();
}

int32_t DefaultResourceMemMgr::getAllocCount(Resource* res) const
{
    // A lookup with find adds no record for an unknown resource.
    auto it = m_allocations.find(res);
    return it == m_allocations.end() ? 0 : it->second.nbAlloc;
}

int32_t DefaultResourceMemMgr::getLoadCount(Resource* res) const
{
    auto it = m_allocations.find(res);
    return it == m_allocations.end() ? 0 : it->second.nbLoad;
}

} // namespace Vantu
