#pragma once
// The memory manager usable from any thread, and the process's default one. Each resource's
// record is locked while its counts change, so loads, unloads and deletions of one resource
// are serialised while different resources proceed in parallel.

#include "engine_cpp/1-resources/ResourceMemMgr.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace Vantu {

class ThreadSafeResourceMemMgr : public virtual AbstractResourceMemMgr, public virtual ResourceMemMgr
{
public:
    struct Allocation
    {
        Resource* resource = nullptr;
        int32_t nbAlloc = 0;
        int32_t nbLoad = 0;
        uint32_t state = 2; // Resource::RELEASED
        bool locked = false;
        // The last owner left while loads remained: the last unload deletes the resource.
        bool deleteAtLastUnload = false;
    };

    ThreadSafeResourceMemMgr() = default;
    ~ThreadSafeResourceMemMgr() override;

    void alloc(Resource* res) override;
    void release(Resource* res) override;
    void load(Resource* res) override;
    void unload(Resource* res) override;
    void unloadAll() override;
    void reloadAll() override;

    // Counts of a resource's record (0 without one), and the number of records.
    int32_t getAllocCount(Resource* res);
    int32_t getLoadCount(Resource* res);
    size_t getRecordCount();

protected:
    // Waits until no other thread holds the record, then holds it; the record is made when absent.
    Allocation& lockAllocation(Resource* res);
    void unlockAllocation(Resource* res);
    void checkLoaded(const Allocation& alloc);

private:
    // With the record held: erases it (for a record left with no owner and no load).
    void eraseAllocation(Resource* res);
    void eraseIfEmpty(Resource* res, const Allocation& alloc);
    void forEachLoaded(bool reload);
    int32_t readCount(Resource* res, bool loads);

    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::map<Resource*, Allocation> m_allocations;
};

} // namespace Vantu
