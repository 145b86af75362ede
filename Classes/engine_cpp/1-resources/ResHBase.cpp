/*
 * Turns the use, load, release and unuse of a resource into either a direct call on its manager or
 * an async request. The two build functions fire the key event, ask chooseRoute where the work may
 * go and return a handle holding a finished resource id or a pending request. A handle is then
 * resolved into its resource, as the acquire functions do at once, or given back through
 * dropHandle. From asyncLoad on, the functions start from a resource and reach the manager through
 * its own pointer. Nothing is stored here: the counts live in the managers and the pending work in
 * the handles.
 */
#include "engine_cpp/1-resources/ResHBase.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-resources/LoadingThread.h"
#include "engine_cpp/1-resources/Resource.h"
#include "engine_win32/1-threads/WinThread.h"

namespace Vantu {

// Collects the flags that would allow each part of the kind, then keeps a route only when its
// worker exists. A manager with async flags but neither a loading thread nor a job manager to
// serve them works on the calling thread.
ResHBase::Route ResHBase::chooseRoute(const ThreadSafeResourceMgr* mgr, uint32_t kind)
{
    const uint32_t flags = mgr->getAsyncFlags();
    uint32_t loadingThreadFlags = 0;
    uint32_t jobFlags = 0;
    if (kind & ASYNC_REQUEST_USE)
    {
        loadingThreadFlags |= ResourceMgr::ASYNC_USE_ON_LOADING_THREAD;
        jobFlags |= ResourceMgr::ASYNC_USE_AS_JOB;
    }
    if (kind & ASYNC_REQUEST_LOAD)
    {
        loadingThreadFlags |= ResourceMgr::ASYNC_LOAD_ON_LOADING_THREAD;
        jobFlags |= ResourceMgr::ASYNC_LOAD_AS_JOB;
    }
    // One matching flag carries the whole request: for a use and load, a manager that allows only
    // its loads on the loading thread has the use done there too.
    const bool onLoadingThread = (flags & loadingThreadFlags) != 0 && LoadingThread::getSingleton() != nullptr;
    const bool asJob = (flags & jobFlags) != 0 && ThreadSafeResourceMgr::hasJobManager();
    if (!onLoadingThread && !asJob)
        return Route::Now;
    // The loading thread never waits for its own queue.
    const uint32_t loadingThreadId = LoadingThread::getThreadId();
    // Waiting there for a task queued behind the current one would never end. The test covers the
    // job route as well, so work asked for on the loading thread runs in place. The id 0 means
    // that no loading thread runs and must not be compared.
    if (loadingThreadId != 0 && getCurrentThreadId() == loadingThreadId)
        return Route::Now;
    // The loading thread wins when both routes are open.
    return onLoadingThread ? Route::LoadingThread : Route::Job;
}

namespace {

uint32_t requestMode(ResHBase::Route route)
{
    return route == ResHBase::Route::LoadingThread ? ASYNC_MODE_LOADING_THREAD : ASYNC_MODE_JOB;
}

// A request's handle: the request while it runs, else the id of the work already counted.
ResHBase::Handle requestHandle(ThreadSafeResourceMgr* mgr, uint32_t kind, ResHBase::Route route, const void* key)
{
    ResHBase::Handle handle;
    handle.flags = kind;
    handle.request = mgr->asyncRequest(kind, requestMode(route), key, nullptr);
    // No request was needed, so the id is computed from the key. The flags still hold the kind,
    // and dropHandle gives back the same counts as for work done in place.
    if (handle.request == INVALID_SYNC_COUNTER_ID)
        handle.id = mgr->computeResourceIdOfKey(key);
    return handle;
}

} // namespace

ResHBase::Handle ResHBase::buildUseHandle(ThreadSafeResourceMgr* mgr, const void* key)
{
    mgr->fireKeyEvent(ResourceMgr::EVENT_USE, key);
    const Route route = chooseRoute(mgr, ASYNC_REQUEST_USE);
    if (route != Route::Now)
        return requestHandle(mgr, ASYNC_REQUEST_USE, route, key);
    Handle handle;
    // When use returns null the handle keeps its defaults, and dropHandle finds neither an id nor
    // a request in it.
    if (Resource* res = mgr->use(key))
    {
        handle.id = res->getResourceId();
        handle.flags = 1;
    }
    return handle;
}

ResHBase::Handle ResHBase::buildUseAndLoadHandle(ThreadSafeResourceMgr* mgr, const void* key)
{
    mgr->fireKeyEvent(ResourceMgr::EVENT_USE_AND_LOAD, key);
    const Route route = chooseRoute(mgr, ASYNC_REQUEST_USE_AND_LOAD);
    if (route != Route::Now)
        return requestHandle(mgr, ASYNC_REQUEST_USE_AND_LOAD, route, key);
    Handle handle;
    if (Resource* res = mgr->use(key))
    {
        // The load is taken under the use just counted; dropHandle gives the two back in the
        // opposite order.
        mgr->load(res);
        handle.id = res->getResourceId();
        handle.flags = 3;
    }
    return handle;
}

Resource* ResHBase::acquireUsed(ThreadSafeResourceMgr* mgr, const void* key)
{
    return mgr->resolveHandle(buildUseHandle(mgr, key));
}

// The caller now holds one use and one load, which releaseAndUnuse gives back together.
Resource* ResHBase::acquireLoaded(ThreadSafeResourceMgr* mgr, const void* key)
{
    return mgr->resolveHandle(buildUseAndLoadHandle(mgr, key));
}

// A valid id decides: the work is counted and must be undone count by count. Without one, only a
// pending request can be cancelled.
void ResHBase::dropHandle(ThreadSafeResourceMgr* mgr, const Handle& handle)
{
    if (handle.id == INVALID_RESOURCE_ID)
    {
        if (handle.request != INVALID_SYNC_COUNTER_ID)
            mgr->cancelAsyncRequest(handle.request);
        return; // else it holds nothing
    }
    // Looked up by id because a handle keeps no pointer; a resource destroyed meanwhile shows up
    // as null here.
    Resource* res = mgr->getResource(handle.id);
    if (!res)
    {
        VANTU_ASSERT(res != 0,
                     "Trying to cancel an async request for ResourceId %08x but the resource was already destroyed!",
                     handle.id);
        return;
    }
    // Bit 2 stands for a load and bit 1 for a use. Flags 3 release and then unuse, flags 1 only
    // unuse. The load goes first, while the use is still held.
    if (handle.flags & 2)
        mgr->release(res);
    if (handle.flags & 1)
        mgr->unuse(res);
}

SyncCounterID ResHBase::asyncLoad(Resource* res)
{
    ResourceMgr* mgr = res->getResourceMgr();
    if (!mgr)
    {
        const std::string name = res->getResourceName();
        VANTU_ASSERT(res->getResourceMgr(), "Trying to asyncLoad Resource \"%s\" but this resource is not ref counted!",
                     name.c_str());
        return INVALID_SYNC_COUNTER_ID;
    }
    mgr->fireResourceEvent(ResourceMgr::EVENT_LOAD, res);
    // Only thread-safe managers take requests.
    ThreadSafeResourceMgr* tsMgr = dynamic_cast<ThreadSafeResourceMgr*>(mgr);
    // A manager that is not thread-safe gives null in the cast and loads on the calling thread.
    const Route route = tsMgr ? chooseRoute(tsMgr, ASYNC_REQUEST_LOAD) : Route::Now;
    if (route != Route::Now)
        return tsMgr->asyncRequest(ASYNC_REQUEST_LOAD, requestMode(route), nullptr, res);
    mgr->load(res);
    return INVALID_SYNC_COUNTER_ID;
}

void ResHBase::load(Resource* res)
{
    const SyncCounterID request = asyncLoad(res);
    // The static cast holds because asyncLoad returns a valid id only after its dynamic cast to
    // the same type succeeded. An invalid id means that the load is done or was refused, so there
    // is nothing to wait for.
    if (request != INVALID_SYNC_COUNTER_ID)
        static_cast<ThreadSafeResourceMgr*>(res->getResourceMgr())->getAsyncResult(request);
}

void ResHBase::release(Resource* res)
{
    ResourceMgr* mgr = res->getResourceMgr();
    if (!mgr)
    {
        const std::string name = res->getResourceName();
        VANTU_ASSERT(res->getResourceMgr(), "Trying to release Resource \"%s\" but this resource is not ref counted!",
                     name.c_str());
        return;
    }
    mgr->release(res);
}

void ResHBase::unuse(Resource* res)
{
    ResourceMgr* mgr = res->getResourceMgr();
    if (!mgr)
    {
        const std::string name = res->getResourceName();
        VANTU_ASSERT(res->getResourceMgr(), "Trying to unuse Resource \"%s\" but this resource is not ref counted!",
                     name.c_str());
        return;
    }
    mgr->unuse(res);
}

// unuse reads the manager from the resource again, so the use still held has to keep the resource
// alive across the release.
void ResHBase::releaseAndUnuse(Resource* res)
{
    release(res);
    unuse(res);
}

void ResHBase::loadIfManaged(Resource* res)
{
    if (res && res->getResourceMgr())
        load(res);
}

void ResHBase::releaseIfManaged(Resource* res)
{
    if (res && res->getResourceMgr())
        release(res);
}

void ResHBase::unuseIfManaged(Resource* res)
{
    if (res && res->getResourceMgr())
        unuse(res);
}

uint32_t ResHBase::getUseCount(Resource* res)
{
    ResourceMgr* mgr = res->getResourceMgr();
    return mgr ? mgr->getUseCount(res->getResourceId()) : 0;
}

uint32_t ResHBase::getLoadCount(Resource* res)
{
    ResourceMgr* mgr = res->getResourceMgr();
    return mgr ? mgr->getLoadCount(res->getResourceId()) : 0;
}

// Modes 1 and 4 call the resource directly and count nothing. Mode 2 counts only when a manager is
// present, while mode 3 requires one and reports its absence.
void ResHBase::loadByMode(Resource* res, int32_t mode)
{
    switch (mode)
    {
    case RMM_NOT_MANAGED:
    case RMM_OWNED:
        if (res)
            res->load();
        break;
    case RMM_MANAGED_IF_ANY: loadIfManaged(res); break;
    case RMM_MANAGED:
        if (res)
            load(res);
        break;
    default: break;
    }
}

// Mirrors loadByMode; a holder must pass the mode it loaded with, or a count is left over or given
// back twice.
void ResHBase::releaseByMode(Resource* res, int32_t mode)
{
    switch (mode)
    {
    case RMM_NOT_MANAGED:
    case RMM_OWNED:
        if (res)
            res->unload();
        break;
    case RMM_MANAGED_IF_ANY: releaseIfManaged(res); break;
    case RMM_MANAGED:
        if (res)
            release(res);
        break;
    default: break;
    }
}

// Mode 1 falls to the default because its holder has neither a use nor ownership to give up. Mode
// 4 needs no null test, since deleting null does nothing.
void ResHBase::unuseByMode(Resource* res, int32_t mode)
{
    switch (mode)
    {
    case RMM_MANAGED_IF_ANY: unuseIfManaged(res); break;
    case RMM_MANAGED:
        if (res)
            unuse(res);
        break;
    case RMM_OWNED: delete res; break;
    default: break;
    }
}

} // namespace Vantu
