#pragma once
// A memory manager for one thread: the same counting as the thread-safe one without record
// locks. Only its list of deferred releases may be used from other threads.

#include "engine_cpp/1-resources/ResourceMemMgr.h"

#include <map>

namespace Vantu {

class DefaultResourceMemMgr : public virtual AbstractResourceMemMgr, public virtual ResourceMemMgr
{
public:
    struct Allocation
    {
        int32_t nbAlloc = 0;
        int32_t nbLoad = 0;
        // The last owner left while loads remained: the last unload deletes the resource.
        bool deleteAtLastUnload = false;
    };

    DefaultResourceMemMgr() = default;
    ~DefaultResourceMemMgr() override;

    // Also takes the place of one queued release of the resource.
    void alloc(Resource* res) override;
    void release(Resource* res) override;
    void load(Resource* res) override;
    void unload(Resource* res) override;
    void unloadAll() override;
    void reloadAll() override;

    int32_t getAllocCount(Resource* res) const;
    int32_t getLoadCount(Resource* res) const;
    size_t getRecordCount() const { return m_allocations.size(); }

private:
    std::map<Resource*, Allocation> m_allocations;
};

} // namespace Vantu
