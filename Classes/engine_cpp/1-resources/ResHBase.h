#pragma once
// The front through which typed handles and accessors use, load, release and unuse the resources
// of thread-safe resource managers. Each use or load runs at once on the calling thread, or, when
// the manager's async flags allow it and a loading thread or a job manager exists, becomes an
// async request that the handle remembers until it is resolved.

#include "engine_cpp/1-resources/ThreadSafeResourceMgr.h"

#include <cstdint>

namespace Vantu {

class Resource;

class ResHBase
{
public:
    using Handle = ResourceHandle;

    // Where the work of a request kind goes for a manager, from the calling thread.
    enum class Route
    {
        Now,
        LoadingThread,
        Job,
    };
    static Route chooseRoute(const ThreadSafeResourceMgr* mgr, uint32_t kind);

    // Key event 1, then one use of the key's resource: {-1, id, 1}, or {request, -1, 1} while
    // a request does it. A key refused by its manager gives a handle that holds nothing.
    static Handle buildUseHandle(ThreadSafeResourceMgr* mgr, const void* key);
    // Key event 3, then one use and one load: {-1, id, 3} or {request, -1, 3}.
    static Handle buildUseAndLoadHandle(ThreadSafeResourceMgr* mgr, const void* key);
    // The used resource of a key, made when absent.
    static Resource* acquireUsed(ThreadSafeResourceMgr* mgr, const void* key);
    // The used and loaded resource of a key.
    static Resource* acquireLoaded(ThreadSafeResourceMgr* mgr, const void* key);
    // Gives back what a handle holds: its request, or its load and then its use.
    static void dropHandle(ThreadSafeResourceMgr* mgr, const Handle& handle);

    // Resource event 2, then one load; the request id (-1: done already).
    static SyncCounterID asyncLoad(Resource* res);
    // One load; returns once the resource is loaded.
    static void load(Resource* res);
    static void release(Resource* res);
    static void unuse(Resource* res);
    static void releaseAndUnuse(Resource* res);
    // The same when the resource has a manager, else nothing.
    static void loadIfManaged(Resource* res);
    static void releaseIfManaged(Resource* res);
    static void unuseIfManaged(Resource* res);
    // 0 when no manager counts the resource.
    static uint32_t getUseCount(Resource* res);
    static uint32_t getLoadCount(Resource* res);

    // Dispatchers for generic holders (management modes 1 to 4; others do nothing).
    static void loadByMode(Resource* res, int32_t mode);
    static void releaseByMode(Resource* res, int32_t mode);
    static void unuseByMode(Resource* res, int32_t mode);
};

} // namespace Vantu
