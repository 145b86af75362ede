#pragma once
// The interface of resource managers: shared resources of one type, counted by uses (holders of
// the object) and loads (holders of its data), found by a 32-bit id.

#include "engine_cpp/1-threads/SyncCounter.h"

#include <cstdint>

namespace Vantu {

class Resource;

// Every other value, 0 included, is a valid id.
constexpr uint32_t INVALID_RESOURCE_ID = 0xFFFFFFFFu;

// What a handle holds: a pending request to wait for, or the resource's id (one of the two is
// invalid), and in flags bit 1 one use and bit 2 one load. A handle with neither holds nothing.
struct ResourceHandle
{
    SyncCounterID request = INVALID_SYNC_COUNTER_ID;
    uint32_t id = INVALID_RESOURCE_ID;
    uint32_t flags = 0;
};

class ResourceMgr
{
public:
    // Bits of the async flags: where requests may run when a loading thread or a job manager
    // exists (the handles read them).
    enum AsyncFlags : uint32_t
    {
        ASYNC_USE_ON_LOADING_THREAD = 1,
        ASYNC_LOAD_ON_LOADING_THREAD = 2,
        ASYNC_USE_AS_JOB = 4,
        ASYNC_LOAD_AS_JOB = 8,
    };

    // Event numbers of the resource and key events.
    enum Event : uint32_t
    {
        EVENT_USE = 1,
        EVENT_LOAD = 2,
        EVENT_USE_AND_LOAD = 3,
    };

    ResourceMgr() : m_asyncFlags(ASYNC_USE_AS_JOB | ASYNC_LOAD_AS_JOB) {}
    virtual ~ResourceMgr() {}
    ResourceMgr(const ResourceMgr&) = delete;
    ResourceMgr& operator=(const ResourceMgr&) = delete;

    uint32_t getAsyncFlags() const { return m_asyncFlags; }
    void setAsyncFlags(uint32_t flags) { m_asyncFlags = flags; }

    virtual void registerResource(Resource* res) = 0;
    // One use of the resource of a construction key, made when absent; null when the key's id
    // belongs to another key's resource (reported).
    virtual Resource* use(const void* key) = 0;
    virtual void unuse(Resource* res) = 0;
    virtual void load(Resource* res) = 0;
    virtual void release(Resource* res) = 0;
    virtual Resource* getResource(uint32_t id) = 0;
    virtual Resource* useLoaded(uint32_t id) = 0;
    virtual Resource* useById(uint32_t id) = 0;
    virtual Resource* lockUse(uint32_t id) = 0;
    virtual void unlockUse(Resource* res) = 0;
    virtual bool tryLoad(Resource* res) = 0;
    virtual bool lockLoading(Resource* res) = 0;
    virtual void unlockLoading(Resource* res) = 0;
    virtual uint32_t getUseCount(uint32_t id) = 0;
    virtual uint32_t getLoadCount(uint32_t id) = 0;
    virtual uint32_t getResourceCount() = 0;
    virtual uint32_t getResourceIds(uint32_t* ids, uint32_t maxCount) = 0;
    virtual void waitSyncCounter(SyncCounterID counter, int32_t value) = 0;
    virtual uint32_t getSyncCounterValue(SyncCounterID counter) = 0;
    virtual void enableReleaseUnuseQueue() = 0;
    virtual void processReleaseUnuseQueue() = 0;
    virtual void setSkipUnload(bool skip) = 0;
    virtual void setSkipDestroy(bool skip) = 0;
    virtual void setLeakCheck(bool check) = 0;
    virtual void fireResourceEvent(uint32_t event, Resource* res) = 0;
    virtual void fireKeyEvent(uint32_t event, const void* key) = 0;
    // Reached through Resource::notifyResourceMgr.
    virtual void onResourceNotify(Resource* res, uint32_t value) = 0;
    virtual bool reloadResource(uint32_t id) = 0;

protected:
    uint32_t m_asyncFlags;
};

} // namespace Vantu
