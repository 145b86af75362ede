#include "engine_cpp/1-resources/ThreadSafeResourceMgr.h"

#include "engine_cpp/1-jobs/JobMgr.h"
#include "engine_cpp/1-memory/MemoryMgr.h"
#include "engine_cpp/1-resources/LoadingThread.h"
#include "engine_cpp/1-resources/ResHBase.h"
#include "engine_cpp/1-resources/Resource.h"
#include "engine_cpp/1-texts/FNV1a.h"
#include "engine_cpp/1-time/Profiler.h"
#include "platform/Cpu.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Vantu {

namespace {

// Between two tries of an entry lock: a few pauses, then yields, then short sleeps, so that a
// thread that holds an entry through a long unload is not starved by the ones waiting for it.
class Backoff
{
public:
    void pause()
    {
        if (m_round < kPauseRounds)
        {
            for (uint32_t i = 0; i < (1u << m_round); ++i)
                plat::cpuPause();
        }
        else if (m_round < kYieldRounds)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::min<uint32_t>(kFirstSleepUs << (m_round - kYieldRounds), kMaxSleepUs)));
        if (m_round < kLastRound)
            ++m_round;
    }

private:
    // Rounds below kPauseRounds pause 2^round times, those below kYieldRounds yield, the rest
    // sleep twice as long each round, up to kMaxSleepUs.
    static constexpr uint32_t kPauseRounds = 6;
    static constexpr uint32_t kYieldRounds = 12;
    static constexpr uint32_t kLastRound = 32;
    static constexpr uint32_t kFirstSleepUs = 50;
    static constexpr uint32_t kMaxSleepUs = 1000;

    uint32_t m_round = 0;
};

// Lowers a count by one unless it is already 0 or below; returns the value it had.
int32_t decrementAboveZero(std::atomic<int32_t>& count)
{
    int32_t prev = count.load();
    while (prev > 0 && !count.compare_exchange_weak(prev, prev - 1))
    {
    }
    return prev;
}

// Raises a count by one if it is above 0; whether it did.
bool incrementAboveZero(std::atomic<int32_t>& count)
{
    int32_t prev = count.load();
    while (prev > 0 && !count.compare_exchange_weak(prev, prev + 1))
    {
    }
    return prev > 0;
}

// Lowers a count by one unless that would leave it at 0 or below; whether it did.
bool decrementAboveOne(std::atomic<int32_t>& count)
{
    int32_t prev = count.load();
    while (prev > 1 && !count.compare_exchange_weak(prev, prev - 1))
    {
    }
    return prev > 1;
}

// A counter of value 1 made before an exclusive hold, so that its making is not part of the
// hold; given back (finished) when the hold did not need it, once the hold has ended.
class SpareSyncCounter
{
public:
    SpareSyncCounter() { SyncCounter::Create(m_id, 1); }
    ~SpareSyncCounter()
    {
        if (m_id != INVALID_SYNC_COUNTER_ID)
            SyncCounter::Decrement(m_id, 1);
    }
    SpareSyncCounter(const SpareSyncCounter&) = delete;
    SpareSyncCounter& operator=(const SpareSyncCounter&) = delete;

    SyncCounterID take()
    {
        const SyncCounterID id = m_id;
        m_id = INVALID_SYNC_COUNTER_ID;
        return id;
    }

private:
    SyncCounterID m_id = INVALID_SYNC_COUNTER_ID;
};

constexpr char pathChar(char c)
{
    if (c >= 'A' && c <= 'Z')
        return static_cast<char>(c + ('a' - 'A'));
    return c == '\\' ? '/' : c;
}

} // namespace

size_t ThreadSafeResourceMgr::ResIdHash::operator()(uint32_t id) const
{
    return static_cast<size_t>(hashFNV1a64(&id, sizeof(id), kFNV1a64Basis));
}

ThreadSafeResourceMgr::ThreadSafeResourceMgr() = default;

ThreadSafeResourceMgr::~ThreadSafeResourceMgr()
{
    if (m_leakCheck && !m_resMap.empty())
    {
        const int32_t count = static_cast<int32_t>(m_resMap.size());
        VANTU_ASSERT_CAT(kAssertCategoryEngineMemoryLeak, m_resMap.size() == 0, "%d resources were not destroyed!",
                         count);
    }
}

bool ThreadSafeResourceMgr::reloadResource(uint32_t /*id*/)
{
    return false;
}

void ThreadSafeResourceMgr::onResourceEvent(uint32_t /*event*/, Resource* /*res*/) {}

void ThreadSafeResourceMgr::onResourceNotify(Resource* /*res*/, uint32_t /*value*/)
{
    VANTU_ASSERT(false);
}

uint32_t ThreadSafeResourceMgr::computeResourceIdOfKey(const void* key)
{
    const uint32_t id = computeResourceIdErased(key);
    VANTU_ASSERT(id != INVALID_RESOURCE_ID, "A resource cannot use the ID 0x%x, it is reserved as an invalid ID.", id);
    return id;
}

void ThreadSafeResourceMgr::checkIdArgument(uint32_t id)
{
    VANTU_ASSERT(id != INVALID_RESOURCE_ID, "A resource cannot use the ID 0x%x, it is reserved as an invalid ID.", id);
}

// --- lookups -------------------------------------------------------------------------------

ThreadSafeResourceMgr::ResInfo* ThreadSafeResourceMgr::findEntry(Resource* res, const char* verb, bool report,
                                                                 Missing& missing)
{
    (void)verb;
    auto it = m_resMap.find(res->getResourceId());
    if (it != m_resMap.end()) [[likely]]
    {
        ResInfo& info = it->second;
        if (report)
        {
            // The common case checked inline; the reports stay out of the hit path.
            Resource* entryRes = info.m_res.load();
            if (entryRes && (entryRes != res || res->getResourceMgr() != this)) [[unlikely]]
                reportMismatch(res, it);
        }
        return &info;
    }
    findChangedId(res, missing);
    return nullptr;
}

void ThreadSafeResourceMgr::reportMismatch(Resource* res, ResMap::const_iterator it)
{
    Resource* entryRes = it->second.m_res.load();
    if (entryRes != res)
    {
        const std::string name = res->getResourceName();
        VANTU_ASSERT_CAT(kAssertCategoryEngine, res == it->second.m_res,
                         "Two instances of Resource \"%s\" exist at the same time! (0x%p and 0x%p)", name.c_str(),
                         static_cast<void*>(res), static_cast<void*>(entryRes));
    }
    ResourceMgr* resMgr = this;
    if (res->getResourceMgr() != resMgr)
    {
        const std::string name = res->getResourceName();
        VANTU_ASSERT_CAT(kAssertCategoryEngine, res->getResourceMgr() == resMgr,
                         "The Resource \"%s\" was already registered in a different manager!", name.c_str());
    }
}

void ThreadSafeResourceMgr::findChangedId(Resource* res, Missing& missing)
{
    // Its id may have changed since it was registered.
    for (const auto& [id, info] : m_resMap)
    {
        if (info.m_res.load() == res)
        {
            missing.changedId = true;
            missing.oldId = id;
            break;
        }
    }
}

void ThreadSafeResourceMgr::reportMissing(Resource* res, const char* verb, const Missing& missing)
{
    const std::string name = res->getResourceName();
    if (missing.changedId)
    {
        VANTU_ASSERT_CAT(kAssertCategoryEngine, false,
                         "The Resource \"%s\" changed its ResourceId! Was 0x%x and is now 0x%x.", name.c_str(),
                         missing.oldId, res->getResourceId());
    }
    else if (!res->getResourceMgr())
    {
        VANTU_ASSERT_CAT(kAssertCategoryEngine, false,
                         "Trying to %s Resource \"%s\" but this resource is not ref counted!", verb, name.c_str());
    }
    else
    {
        VANTU_ASSERT_CAT(kAssertCategoryEngine, false,
                         "Trying to %s Resource \"%s\" (%s) but its use count is already 0!", verb, name.c_str(),
                         getResourceTypeName());
    }
}

template <typename Lock>
ThreadSafeResourceMgr::ResInfo* ThreadSafeResourceMgr::findOrReport(Lock& table, Resource* res, const char* verb,
                                                                    bool report)
{
    Missing missing;
    ResInfo* info = findEntry(res, verb, report, missing);
    if (!info)
    {
        table.unlock();
        reportMissing(res, verb, missing);
    }
    return info;
}

ThreadSafeResourceMgr::LockedEntry ThreadSafeResourceMgr::lockEntry(Resource* res, const char* verb, EntryAccess access,
                                                                    bool reportFirst)
{
    Backoff backoff;
    for (bool first = true;; first = false)
    {
        ResourceReadLock table(m_tableLock);
        ResInfo* info = findOrReport(table, res, verb, first && reportFirst);
        if (!info)
            return {};
        if (EntryGuard entry(info->m_lock, access); entry)
            return LockedEntry{std::move(table), std::move(entry), info};
        table.unlock();
        backoff.pause();
    }
}

ThreadSafeResourceMgr::ResInfo* ThreadSafeResourceMgr::findId(uint32_t id)
{
    auto it = m_resMap.find(id);
    return it == m_resMap.end() ? nullptr : &it->second;
}

Resource* ThreadSafeResourceMgr::getResource(uint32_t id)
{
    checkIdArgument(id);
    ResourceReadLock lock(m_tableLock);
    ResInfo* info = findId(id);
    return info ? info->m_res.load() : nullptr;
}

uint32_t ThreadSafeResourceMgr::getUseCount(uint32_t id)
{
    checkIdArgument(id);
    ResourceReadLock lock(m_tableLock);
    ResInfo* info = findId(id);
    return info ? static_cast<uint32_t>(info->m_nbUse.load()) : 0;
}

uint32_t ThreadSafeResourceMgr::getLoadCount(uint32_t id)
{
    checkIdArgument(id);
    ResourceReadLock lock(m_tableLock);
    ResInfo* info = findId(id);
    return info ? static_cast<uint32_t>(info->m_nbLoad.load()) : 0;
}

uint32_t ThreadSafeResourceMgr::getResourceCount()
{
    ResourceReadLock lock(m_tableLock);
    return static_cast<uint32_t>(m_resMap.size());
}

uint32_t ThreadSafeResourceMgr::getResourceIds(uint32_t* ids, uint32_t maxCount)
{
    ResourceReadLock lock(m_tableLock);
    uint32_t count = 0;
    for (auto it = m_resMap.begin(); it != m_resMap.end() && count < maxCount; ++it)
        ids[count++] = it->first;
    return count;
}

void ThreadSafeResourceMgr::waitSyncCounter(SyncCounterID counter, int32_t value)
{
    if (counter == INVALID_SYNC_COUNTER_ID)
        return;
    // A job parks its fiber and lets its worker go on; any other thread blocks. Any number of
    // threads and fibers may wait on one counter.
    JobMgr::waitForCounter(counter, value);
}

uint32_t ThreadSafeResourceMgr::getSyncCounterValue(SyncCounterID counter)
{
    return static_cast<uint32_t>(SyncCounter::GetValue(counter));
}

// --- uses ----------------------------------------------------------------------------------

Resource* ThreadSafeResourceMgr::addUses(uint32_t id, bool wait, int32_t n)
{
    checkIdArgument(id);
    ResourceReadLock table(m_tableLock);
    ResInfo* info = findId(id);
    if (!info)
        return nullptr;
    const SyncCounterID useCounter = info->m_useCounter.load();
    if (useCounter == INVALID_SYNC_COUNTER_ID)
    {
        Resource* res = info->m_res.load();
        if (!res)
        {
            // Inserted by lockUse and not yet given its counter: it is being set up.
            return nullptr;
        }
        info->m_nbUse.fetch_add(n);
        return res;
    }
    if (!wait)
        return nullptr;
    info->m_nbUse.fetch_add(n);
    table.unlock();
    waitSyncCounter(useCounter, 0);
    Resource* res = getResource(id);
    VANTU_ASSERT(res);
    return res;
}

Resource* ThreadSafeResourceMgr::useById(uint32_t id)
{
    return addUses(id, false, 1);
}

Resource* ThreadSafeResourceMgr::lockUse(uint32_t id)
{
    if (Resource* res = addUses(id, true, 1))
        return res;

    SpareSyncCounter spare;
    std::unique_lock<ResourceRWLock> table(m_tableLock);
    ResInfo& info = m_resMap.try_emplace(id).first->second;
    info.m_nbUse.fetch_add(1);
    const SyncCounterID useCounter = info.m_useCounter.load();
    Resource* res = info.m_res.load();
    if (!res && useCounter == INVALID_SYNC_COUNTER_ID)
    {
        // A new entry: the caller creates the resource and completes it with unlockUse.
        info.m_useCounter.store(spare.take());
        return nullptr;
    }
    // Another thread inserted it in between (possibly about to erase it: the use keeps it).
    table.unlock();
    if (useCounter == INVALID_SYNC_COUNTER_ID)
        return res;
    waitSyncCounter(useCounter, 0);
    res = getResource(id);
    VANTU_ASSERT(res);
    return res;
}

void ThreadSafeResourceMgr::unlockUse(Resource* res)
{
    if (!res)
    {
        VANTU_ASSERT_CAT(kAssertCategoryEngine, res != NULL, "You have to create the resource before unlocking it.");
        return;
    }
    ResourceReadLock table(m_tableLock);
    ResInfo* resInfo = findOrReport(table, res, "unlock use of", true);
    if (!resInfo)
        return;
    if (resInfo->m_res.load() != 0)
    {
        // The first instance stays the one of its id.
        table.unlock();
        VANTU_REPORT(-1, "resInfo->m_res == 0");
        return;
    }
    resInfo->m_res.store(res);
    VANTU_ASSERT(res->getResourceMgr() == 0);
    res->setResourceMgr(this);
    const SyncCounterID counter = resInfo->m_useCounter.exchange(INVALID_SYNC_COUNTER_ID);
    table.unlock();
    if (counter != INVALID_SYNC_COUNTER_ID)
        SyncCounter::Decrement(counter, 1);
}

void ThreadSafeResourceMgr::abandonPendingUse(uint32_t id)
{
    SyncCounterID counter = INVALID_SYNC_COUNTER_ID;
    {
        std::unique_lock<ResourceRWLock> table(m_tableLock);
        auto it = m_resMap.find(id);
        if (it != m_resMap.end() && !it->second.m_res.load())
        {
            counter = it->second.m_useCounter.exchange(INVALID_SYNC_COUNTER_ID);
            m_resMap.erase(it);
        }
    }
    if (counter != INVALID_SYNC_COUNTER_ID)
        SyncCounter::Decrement(counter, 1);
}

Resource* ThreadSafeResourceMgr::use(const void* key)
{
    struct Context
    {
        ThreadSafeResourceMgr* mgr;
        const void* key;
    } context{this, key};
    return useKeyed(
        key, computeResourceIdOfKey(key),
        [](void* c) {
            Context* ctx = static_cast<Context*>(c);
            return ctx->mgr->createResourceErased(ctx->key);
        },
        &context);
}

Resource* ThreadSafeResourceMgr::useKeyed(const void* key, uint32_t id, Resource* (*create)(void* context),
                                          void* context)
{
    Resource* res = lockUse(id);
    if (res)
    {
        if (!keyMatchesErased(key, res))
        {
            // Another key's resource holds this id: never hand it out for this key.
            const std::string name = res->getResourceName();
            VANTU_REPORT(kAssertCategoryEngine, "keyMatches(key, res)",
                         "Two keys share the ResourceId 0x%x: it belongs to Resource \"%s\" (%s).", id, name.c_str(),
                         getResourceTypeName());
            unuse(res);
            return nullptr;
        }
        return res;
    }
    // Outside every lock: concurrent users of the key wait for it on the entry's counter.
    res = create(context);
    if (!res || res->getResourceId() != id)
    {
        // Nothing to register under this id: the waiters must not wait forever.
        VANTU_ASSERT(res && res->getResourceId() == id, "Creating a Resource of type %s for ResourceId 0x%x failed.",
                     getResourceTypeName(), id);
        abandonPendingUse(id);
        if (res)
            destroyResource(res);
        return nullptr;
    }
    unlockUse(res);
    return res;
}

void ThreadSafeResourceMgr::registerResource(Resource* res)
{
    Resource* returnedRes = lockUse(res->getResourceId());
    if (!returnedRes)
        unlockUse(res);
    else if (returnedRes != res)
    {
        const std::string name = res->getResourceName();
        VANTU_ASSERT_CAT(kAssertCategoryEngine, returnedRes == res,
                         "Two instances of Resource %s exist at the same time! (0x%p and 0x%p)", name.c_str(),
                         static_cast<void*>(returnedRes), static_cast<void*>(res));
    }
}

void ThreadSafeResourceMgr::unuse(Resource* res)
{
    if (m_releaseUnuseQueue.m_enabled.load() > 0)
    {
        m_releaseUnuseQueue.m_count.fetch_add(1);
        m_releaseUnuseQueue.m_queue.enqueue({ReleaseUnuseQueue::CALL_UNUSE, res});
        return;
    }

    ResourceReadLock table(m_tableLock);
    ResInfo* resInfo = findOrReport(table, res, "unuse", true);
    if (!resInfo)
        return;
    // Any use but the last one goes here. The last one is given up only under the exclusive
    // table lock, together with the erase: until then this caller still holds the resource, and
    // nobody can take it up again and drop it (destroying it) under this caller's feet.
    int32_t prevNbUse = resInfo->m_nbUse.load();
    while (prevNbUse > 1 && !resInfo->m_nbUse.compare_exchange_weak(prevNbUse, prevNbUse - 1))
    {
    }
    const SyncCounterID useCounter = resInfo->m_useCounter.load();
    table.unlock();
    if (prevNbUse > 1)
        return;
    if (prevNbUse <= 0)
    {
        // The count stays at 0: below it, a later holder's unuse would destroy it too early.
        const std::string name = res->getResourceName();
        VANTU_ASSERT_CAT(kAssertCategoryEngine, prevNbUse > 0, "Too many unuses on Resource %s!", name.c_str());
        return;
    }
    unuseLast(res, useCounter);
}

void ThreadSafeResourceMgr::unuseLast(Resource* res, SyncCounterID useCounter)
{
    // A creation still running completes first.
    waitSyncCounter(useCounter, 0);
    const uint32_t id = res->getResourceId();
    Backoff backoff;
    for (;;)
    {
        std::unique_lock<ResourceRWLock> table(m_tableLock);
        ResInfo* resInfo = findOrReport(table, res, "unuse", false);
        if (!resInfo)
            return;
        const int32_t prevNbUse = resInfo->m_nbUse.load();
        if (prevNbUse != 1)
        {
            // Used again in between: not the last use any more.
            if (prevNbUse > 1)
                resInfo->m_nbUse.fetch_sub(1);
            table.unlock();
            if (prevNbUse <= 0)
            {
                const std::string name = res->getResourceName();
                VANTU_ASSERT_CAT(kAssertCategoryEngine, prevNbUse > 0, "Too many unuses on Resource %s!", name.c_str());
            }
            return;
        }
        // A release still unloading holds the entry: erase it only once nobody does. Taken
        // with no guard: the erase below ends the lock together with its entry.
        if (!resInfo->m_lock.tryLockWrite())
        {
            table.unlock();
            backoff.pause();
            continue;
        }
        resInfo->m_nbUse.store(0);
        const int32_t nbLoad = resInfo->m_nbLoad.load();
        // The uses were counted on the entry: its resource is the one that goes.
        Resource* entryRes = resInfo->m_res.load();
        // Taken out under the lock, freed after it.
        const ResMap::node_type erased = m_resMap.extract(id);
        table.unlock();
        if (nbLoad != 0)
        {
            const std::string name = res->getResourceName();
            VANTU_ASSERT_CAT(kAssertCategoryEngine, nbLoad == 0,
                             "Forgot to call release before unuse on Resource %s! (nbLoad = %d)", name.c_str(), nbLoad);
        }
        if (entryRes && !m_skipDestroy)
            destroyResource(entryRes);
        return;
    }
}

// --- loads ---------------------------------------------------------------------------------

ThreadSafeResourceMgr::AddLoads ThreadSafeResourceMgr::addLoads(Resource* res, bool wait, int32_t n,
                                                                LockedEntry& notLoaded, bool reportFirst)
{
    LockedEntry entry = lockEntry(res, "load", EntryAccess::kRead, reportFirst);
    if (!entry)
        return AddLoads::NoEntry;
    if (entry->m_loadingStarted.load() == 1)
    {
        const SyncCounterID loadCounter = entry->m_loadCounter.load();
        if (loadCounter == INVALID_SYNC_COUNTER_ID)
        {
            entry->m_nbLoad.fetch_add(n);
            return AddLoads::Done;
        }
        if (wait)
        {
            entry->m_nbLoad.fetch_add(n);
            entry.unlock();
            waitSyncCounter(loadCounter, 0);
            return AddLoads::Done;
        }
    }
    entry.m_entry.unlock();
    notLoaded = std::move(entry);
    return AddLoads::NotLoaded;
}

bool ThreadSafeResourceMgr::tryLoad(Resource* res)
{
    LockedEntry notLoaded;
    return addLoads(res, false, 1, notLoaded) == AddLoads::Done;
}

bool ThreadSafeResourceMgr::addLoadToLoaded(Resource* res, bool& found, LockedEntry& firstLoad)
{
    ResourceReadLock table(m_tableLock);
    ResInfo* resInfo = findOrReport(table, res, "load", true);
    found = resInfo != nullptr;
    if (!resInfo)
        return false;
    if (!incrementAboveZero(resInfo->m_nbLoad))
    {
        if (EntryGuard entry(resInfo->m_lock, EntryAccess::kWrite); entry)
            firstLoad = LockedEntry{std::move(table), std::move(entry), resInfo};
        return false;
    }
    // Counted: while the count is above 0 nobody unloads the entry, and only its first loader,
    // under the entry's write lock, changes its state. Read it once that loader is gone.
    if (resInfo->m_lock.hasWriter())
    {
        table.unlock();
        LockedEntry entry = lockEntry(res, "load", EntryAccess::kRead, false);
        if (!entry)
            return true;
        entry.m_entry.unlock();
        table = std::move(entry.m_table);
        resInfo = entry.m_info;
    }
    const SyncCounterID loadCounter = resInfo->m_loadCounter.load();
    table.unlock();
    waitSyncCounter(loadCounter, 0);
    return true;
}

bool ThreadSafeResourceMgr::lockLoading(Resource* res)
{
    bool found = false;
    LockedEntry entry;
    if (addLoadToLoaded(res, found, entry))
        return true;
    if (!found)
        return true; // reported; nothing to load
    // Held for writing already: the count (as it was under the lookup) tells first or not.
    if (entry)
        return !claimFirstLoad(entry);
    switch (addLoads(res, true, 1, entry, false))
    {
    case AddLoads::Done: return true;
    case AddLoads::NoEntry: return true; // reported; nothing to load
    case AddLoads::NotLoaded: break;
    }
    entry.m_entry = EntryGuard(entry->m_lock, EntryAccess::kWrite);
    if (!entry.m_entry)
    {
        entry.unlock();
        entry = lockEntry(res, "load", EntryAccess::kWrite);
        if (!entry)
            return true;
    }
    return !claimFirstLoad(entry);
}

bool ThreadSafeResourceMgr::claimFirstLoad(LockedEntry& entry)
{
    const int32_t prevNbLoad = entry->m_nbLoad.fetch_add(1);
    if (prevNbLoad == 0 && entry->m_loadingStarted.load() == 0)
    {
        // This caller loads; the others wait for the counter.
        entry->m_loadingStarted.store(1);
        SyncCounterID counter = INVALID_SYNC_COUNTER_ID;
        SyncCounter::Create(counter, 1);
        entry->m_loadCounter.store(counter);
        return true;
    }
    const bool started = entry->m_loadingStarted.load() == 1;
    const SyncCounterID loadCounter = entry->m_loadCounter.load();
    entry.unlock();
    if (!started)
        VANTU_REPORT(-1, "resInfo->m_loadingStarted.load_Relaxed() == 1");
    waitSyncCounter(loadCounter, 0);
    return false;
}

void ThreadSafeResourceMgr::unlockLoading(Resource* res)
{
    ResourceReadLock table(m_tableLock);
    ResInfo* resInfo = findOrReport(table, res, "unlock loading of", true);
    if (!resInfo)
        return;
    const SyncCounterID counter = resInfo->m_loadCounter.exchange(INVALID_SYNC_COUNTER_ID);
    table.unlock();
    if (counter != INVALID_SYNC_COUNTER_ID)
        SyncCounter::Decrement(counter, 1);
}

void ThreadSafeResourceMgr::load(Resource* res)
{
    if (!lockLoading(res))
    {
        res->load();
        unlockLoading(res);
    }
}

Resource* ThreadSafeResourceMgr::useLoaded(uint32_t id)
{
    Resource* res = useById(id);
    if (!res)
        return nullptr;
    if (tryLoad(res))
        return res;
    unuse(res);
    return nullptr;
}

void ThreadSafeResourceMgr::release(Resource* res)
{
    if (m_releaseUnuseQueue.m_enabled.load() > 0)
    {
        m_releaseUnuseQueue.m_count.fetch_add(1);
        m_releaseUnuseQueue.m_queue.enqueue({ReleaseUnuseQueue::CALL_RELEASE, res});
        return;
    }

    ResourceReadLock table(m_tableLock);
    ResInfo* resInfo = findOrReport(table, res, "release", true);
    if (!resInfo)
        return;
    // Not the last load: no entry lock needed. With two loads or more counted the entry is
    // loaded (or loading) and no writer can be unloading it, and the count stays above 0.
    if (decrementAboveOne(resInfo->m_nbLoad))
        return;
    // Most likely the last load: held for writing when free, so that its unload needs no second
    // lookup. Else for reading, as any other release.
    LockedEntry entry{std::move(table), EntryGuard(resInfo->m_lock, EntryAccess::kWrite), resInfo};
    const bool writing = static_cast<bool>(entry.m_entry);
    if (!writing)
        entry.m_entry = EntryGuard(resInfo->m_lock, EntryAccess::kRead);
    if (!entry.m_entry)
    {
        // Held by a writer: give the table lock back and try again, as lockEntry does (the
        // entry was checked and reported already).
        entry.unlock();
        Backoff().pause();
        entry = lockEntry(res, "release", EntryAccess::kRead, false);
        if (!entry)
            return;
    }
    if (entry->m_loadingStarted.load() != 1)
    {
        // Never loaded, or all its loads already given back.
        entry.unlock();
        VANTU_REPORT(-1, "resInfo->m_loadingStarted.load_Relaxed() == 1");
        return;
    }
    const int32_t prevNbLoad = decrementAboveZero(entry->m_nbLoad);
    const SyncCounterID loadCounter = entry->m_loadCounter.load();
    if (writing && prevNbLoad == 1 && loadCounter == INVALID_SYNC_COUNTER_ID)
    {
        // The last load, with no load running and nobody able to count one while this holds
        // the entry: unloaded now.
        unloadHeldEntry(entry);
        return;
    }
    entry.unlock();

    if (prevNbLoad <= 0)
    {
        // The count stays at 0: below it, the resource could never be unloaded again.
        const std::string name = res->getResourceName();
        VANTU_ASSERT_CAT(kAssertCategoryEngine, prevNbLoad > 0, "Too many releases on Resource %s!", name.c_str());
        return;
    }
    if (prevNbLoad == 1)
        unloadAfterLastRelease(res, loadCounter);
}

void ThreadSafeResourceMgr::unloadAfterLastRelease(Resource* res, SyncCounterID loadCounter)
{
    // A load still running completes first.
    waitSyncCounter(loadCounter, 0);
    LockedEntry entry = lockEntry(res, "release", EntryAccess::kWrite);
    if (entry)
        unloadHeldEntry(entry);
}

void ThreadSafeResourceMgr::unloadHeldEntry(LockedEntry& entry)
{
    // Unless loaded again in between.
    if (entry->m_nbLoad.load() == 0 && entry->m_loadingStarted.load() == 1)
    {
        entry->m_loadingStarted.store(0);
        Resource* entryRes = entry->m_res.load();
        // The entry's own lock keeps it (and its node) in place while the data goes.
        entry.m_table.unlock();
        if (entryRes && !m_skipUnload)
            entryRes->unload();
    }
}

// --- release/unuse queue -------------------------------------------------------------------

void ThreadSafeResourceMgr::enableReleaseUnuseQueue()
{
    m_releaseUnuseQueue.m_enabled.fetch_add(1);
}

void ThreadSafeResourceMgr::processReleaseUnuseQueue()
{
    ReleaseUnuseQueue& queue = m_releaseUnuseQueue;
    // Never below 0, so that the next enable really defers.
    if (decrementAboveZero(queue.m_enabled) <= 0)
        VANTU_REPORT(-1, "m_enabled.fetchAdd_SeqCst(-1) > 0");
    while (queue.m_enabled.load() <= 0 && queue.m_count.load() != 0)
    {
        ReleaseUnuseQueue::ReleaseUnuseCall call;
        if (!queue.m_queue.try_dequeue(call))
        {
            // Counted by its producer and not yet in the queue.
            plat::cpuPause();
            continue;
        }
        queue.m_count.fetch_sub(1);
        switch (call.kind)
        {
        case ReleaseUnuseQueue::CALL_RELEASE: release(call.res); break;
        case ReleaseUnuseQueue::CALL_UNUSE: unuse(call.res); break;
        default: VANTU_ASSERT(false); break;
        }
    }
}

// --- async requests ------------------------------------------------------------------------

namespace {

// The records of the requests run as jobs, shared by every manager; blocks of 256, never freed
// before the process ends.
class LoadJobPool
{
public:
    static constexpr size_t kBlockSize = 256;

    ThreadSafeResourceMgr::LoadJob* take()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_free.empty())
        {
            m_blocks.push_back(std::make_unique<ThreadSafeResourceMgr::LoadJob[]>(kBlockSize));
            ThreadSafeResourceMgr::LoadJob* block = m_blocks.back().get();
            for (size_t i = kBlockSize; i-- > 0;)
                m_free.push_back(&block[i]);
        }
        ThreadSafeResourceMgr::LoadJob* job = m_free.back();
        m_free.pop_back();
        *job = ThreadSafeResourceMgr::LoadJob();
        return job;
    }
    void giveBack(ThreadSafeResourceMgr::LoadJob* job)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_free.push_back(job);
    }

private:
    std::mutex m_lock;
    std::vector<std::unique_ptr<ThreadSafeResourceMgr::LoadJob[]>> m_blocks;
    std::vector<ThreadSafeResourceMgr::LoadJob*> m_free;
};

// Built before the program entry with the engine's other globals, reached through its accessor
// by whatever runs during static construction, and never destroyed: requests may still come
// during static destruction.
LoadJobPool& loadJobPool()
{
    static LoadJobPool* const s_pool = new LoadJobPool;
    return *s_pool;
}

const bool s_loadJobPoolBuilt = (loadJobPool(), true);

// Below the frame's own work: requests are background loads.
constexpr int32_t kLoadJobPriority = 2;
static_assert(kLoadJobPriority < JobMgr::kNumPriorities);

constexpr bool hasUse(uint32_t kind)
{
    return (kind & ASYNC_REQUEST_USE) != 0;
}
constexpr bool hasLoad(uint32_t kind)
{
    return (kind & ASYNC_REQUEST_LOAD) != 0;
}

} // namespace

size_t AsyncRequestList::KeyHash::operator()(const Key& key) const
{
    const uint64_t h = hashFNV1a64(&key.id, sizeof(key.id), kFNV1a64Basis);
    return static_cast<size_t>(hashFNV1a64(&key.kind, sizeof(key.kind), h));
}

bool ThreadSafeResourceMgr::hasJobManager()
{
    return JobMgr::getSingleton() != nullptr;
}

void ThreadSafeResourceMgr::waitForBackgroundWork()
{
    if (JobMgr* jobMgr = JobMgr::getSingleton())
        jobMgr->flush();
    if (LoadingThread* loadingThread = LoadingThread::getSingleton())
        loadingThread->waitUntilIdle();
}

void ThreadSafeResourceMgr::countFinishedWork(uint32_t kind, uint32_t id, Resource* res, int32_t n)
{
    if (hasUse(kind))
    {
        Resource* r = addUses(id, false, n);
        if (!r)
            VANTU_REPORT(-1, "r != 0");
        else if (!res)
            res = r;
    }
    if (hasLoad(kind))
    {
        if (!res)
            res = getResource(id);
        bool counted = false;
        if (res)
        {
            LockedEntry notLoaded;
            counted = addLoads(res, false, n, notLoaded) == AddLoads::Done;
        }
        if (!counted)
            VANTU_REPORT(-1, "resInfo == 0");
    }
}

std::pair<AsyncRequestList::RequestMap::iterator, bool>
ThreadSafeResourceMgr::insertRequestRecord(const AsyncRequestList::Key& key)
{
    auto& spares = m_requests.m_spareRequests;
    if (spares.empty())
        return m_requests.m_requests.try_emplace(key);
    AsyncRequestList::RequestMap::node_type node = std::move(spares.back());
    spares.pop_back();
    node.key() = key;
    AsyncRequestList::Request& req = node.mapped();
    req.m_finished = false;
    req.m_userCount = 0;
    req.m_counter = INVALID_SYNC_COUNTER_ID;
    // A key already asked for keeps its record, and the spare goes back.
    auto inserted = m_requests.m_requests.insert(std::move(node));
    if (!inserted.inserted)
        spares.push_back(std::move(inserted.node));
    return {inserted.position, inserted.inserted};
}

void ThreadSafeResourceMgr::insertCounterEntry(SyncCounterID counter, const AsyncRequestList::Key& key)
{
    auto& spares = m_requests.m_spareCounters;
    if (spares.empty())
    {
        m_requests.m_byCounter.emplace(counter, key);
        return;
    }
    AsyncRequestList::CounterMap::node_type node = std::move(spares.back());
    spares.pop_back();
    node.key() = counter;
    node.mapped() = key;
    m_requests.m_byCounter.insert(std::move(node));
}

template <typename Node>
void ThreadSafeResourceMgr::keepSpare(std::vector<Node>& spares, Node& node)
{
    if (spares.size() < AsyncRequestList::kMaxSpareRecords)
        spares.push_back(std::move(node));
}

AsyncRequestList::State ThreadSafeResourceMgr::registerRequest(uint32_t kind, uint32_t id, Resource* res,
                                                               SyncCounterID& request, bool& created)
{
    using List = AsyncRequestList;
    request = INVALID_SYNC_COUNTER_ID;
    created = false;
    const List::Key key{kind, id};
    {
        ResourceReadLock lock(m_requests.m_lock);
        auto it = m_requests.m_requests.find(key);
        if (it != m_requests.m_requests.end())
        {
            List::Request& req = it->second;
            bool finished = false;
            {
                std::lock_guard<SpinLock> reqLock(req.m_lock);
                finished = req.m_finished;
                if (!finished)
                {
                    // Joined: its work will be granted to this caller too.
                    ++req.m_userCount;
                    request = req.m_counter;
                }
            }
            if (!finished)
                return List::kPending;
            // Done while the record still exists: counted here, the users keep it alive.
            countFinishedWork(kind, id, res, 1);
            return List::kFinished;
        }
    }

    SpareSyncCounter spare;
    std::unique_lock<ResourceRWLock> lock(m_requests.m_lock);
    auto [it, inserted] = insertRequestRecord(key);
    List::Request& req = it->second;
    if (inserted)
    {
        req.m_counter = spare.take();
        insertCounterEntry(req.m_counter, key);
        created = true;
    }
    if (req.m_finished)
    {
        if (inserted)
            VANTU_REPORT(-1, "reqState == AsyncRequestList::kDoesNotExist");
        countFinishedWork(kind, id, res, 1);
        return List::kFinished;
    }
    ++req.m_userCount;
    request = req.m_counter;
    return List::kPending;
}

bool ThreadSafeResourceMgr::checkRequestArguments(uint32_t kind, const void* key, Resource* res)
{
    if (hasUse(kind))
    {
        if (!key || res)
            return VANTU_REPORT(-1, "_constructionData != nullptr && _res == nullptr");
    }
    else if (kind == ASYNC_REQUEST_LOAD)
    {
        if (key || !res)
            return VANTU_REPORT(-1, "_constructionData == nullptr && _res != nullptr");
    }
    else
        return VANTU_REPORT(-1, "0");
    return true;
}

bool ThreadSafeResourceMgr::countExistingWork(uint32_t kind, uint32_t id, const void* key, Resource* res)
{
    if (kind == ASYNC_REQUEST_USE_AND_LOAD)
    {
        if (Resource* r = useLoaded(id))
        {
            if (keyMatchesErased(key, r))
                return true;
            // Another key's resource: given back, and the request reports it.
            release(r);
            unuse(r);
        }
        return false;
    }
    if (kind == ASYNC_REQUEST_LOAD)
        return tryLoad(res);
    if (Resource* r = useById(id))
    {
        if (keyMatchesErased(key, r))
            return true;
        unuse(r);
    }
    return false;
}

SyncCounterID ThreadSafeResourceMgr::asyncRequest(uint32_t kind, uint32_t mode, const void* key, Resource* res)
{
    if (!checkRequestArguments(kind, key, res))
        return INVALID_SYNC_COUNTER_ID;
    const uint32_t id = key ? computeResourceIdOfKey(key) : res->getResourceId();
    // Already there: counted at once, no request.
    if (countExistingWork(kind, id, key, res))
        return INVALID_SYNC_COUNTER_ID;

    SyncCounterID request = INVALID_SYNC_COUNTER_ID;
    bool created = false;
    registerRequest(kind, id, res, request, created);
    if (created)
        dispatchRequest(kind, mode, request, key, res);
    return request;
}

void ThreadSafeResourceMgr::dispatchRequest(uint32_t kind, uint32_t mode, SyncCounterID request, const void* key,
                                            Resource* res)
{
    void* keyCopy = nullptr;
    if (hasUse(kind))
    {
        keyCopy = cloneConstructionDataErased(key);
        if (!keyCopy)
        {
            // A type whose keys cannot be copied: the work is done here, with the caller's key.
            Resource* r = use(key);
            if (r && hasLoad(kind))
                load(r);
            finishAsyncRequest(request, kind, r ? r->getResourceId() : INVALID_RESOURCE_ID);
            SyncCounter::Decrement(request, 1);
            return;
        }
    }
    LoadingThread* loadingThread = LoadingThread::getSingleton();
    if (mode == ASYNC_MODE_LOADING_THREAD && loadingThread)
    {
        loadingThread->addRequestTask(kind, this, request, hasUse(kind) ? nullptr : res, keyCopy);
        return;
    }
    if (mode != ASYNC_MODE_JOB && mode != ASYNC_MODE_LOADING_THREAD)
        VANTU_REPORT(-1, "0");
    LoadJob* job = loadJobPool().take();
    job->kind = kind;
    job->counter = request;
    job->key = keyCopy;
    job->res = hasUse(kind) ? nullptr : res;
    job->mgr = this;
    if (mode == ASYNC_MODE_JOB && startLoadJob(job))
        return;
    // No job manager, none that took the job, no loading thread or an unknown mode: the work
    // is done on the caller, so that nobody waits for ever.
    runLoadJob(job);
    SyncCounter::Decrement(request, 1);
}

bool ThreadSafeResourceMgr::startLoadJob(LoadJob* job)
{
    JobMgr* jobMgr = JobMgr::getSingleton();
    if (!jobMgr)
        return false;
    JobDecl decl;
    decl.m_entryPoint = &ThreadSafeResourceMgr::runLoadJob;
    decl.m_data = job;
    decl.m_stackType = static_cast<int32_t>(m_jobStackType);
    // The job system brings the request's counter down when the job returns.
    return jobMgr->runJobsWithCounter(&decl, 1, job->counter, kLoadJobPriority);
}

void ThreadSafeResourceMgr::runLoadJob(void* data)
{
    LoadJob* job = static_cast<LoadJob*>(data);
    ThreadSafeResourceMgr* mgr = job->mgr;
    {
        Profiling::Scope scope(mgr->getResourceTypeName(), 0);
        JobMgr::setCurrentFiberName(mgr->getResourceTypeName());
        mgr->carryOutRequest(job->counter, job->kind, job->key, job->res);
    }
    loadJobPool().giveBack(job);
}

void ThreadSafeResourceMgr::carryOutRequest(SyncCounterID request, uint32_t kind, void* keyCopy, Resource* res)
{
    carryOutCheckedRequest(request, kind, keyCopy, res, isAsyncRequestCancelled(request));
}

bool ThreadSafeResourceMgr::carryOutCheckedRequest(SyncCounterID request, uint32_t kind, void* keyCopy, Resource* res,
                                                   bool cancelled, const SyncCounterID* nextRequests, size_t nextCount,
                                                   bool* nextCancelled)
{
    if (!cancelled)
    {
        if (hasUse(kind))
        {
            Profiling::Scope scope("Use", 0);
            if (res)
                registerResource(res);
            else
                res = use(keyCopy);
        }
        if (hasLoad(kind) && res)
        {
            Profiling::Scope scope("Load", 0);
            load(res);
        }
        finishAndLookUp(request, kind, res ? res->getResourceId() : INVALID_RESOURCE_ID, nextRequests, nextCount,
                        nextCancelled);
    }
    if (keyCopy)
        destroyConstructionDataErased(keyCopy);
    return !cancelled;
}

void ThreadSafeResourceMgr::finishAsyncRequest(SyncCounterID request, uint32_t kind, uint32_t id)
{
    finishAndLookUp(request, kind, id, nullptr, 0, nullptr);
}

void ThreadSafeResourceMgr::finishAndLookUp(SyncCounterID request, uint32_t kind, uint32_t id,
                                            const SyncCounterID* nextRequests, size_t nextCount, bool* nextCancelled)
{
    bool undo = false;
    {
        ResourceReadLock lock(m_requests.m_lock);
        // After this request's work: a request cancelled while it ran is seen.
        m_requests.lookUpGone(nextRequests, nextCount, nextCancelled);
        auto byCounter = m_requests.m_byCounter.find(request);
        auto it = byCounter == m_requests.m_byCounter.end() ? m_requests.m_requests.end()
                                                            : m_requests.m_requests.find(byCounter->second);
        if (it == m_requests.m_requests.end())
            undo = true;
        else
        {
            AsyncRequestList::Request& req = it->second;
            int32_t users = 0;
            bool wasFinished = false;
            {
                std::lock_guard<SpinLock> reqLock(req.m_lock);
                users = req.m_userCount;
                wasFinished = req.m_finished;
                req.m_finished = true;
            }
            if (users <= 0)
                VANTU_REPORT(-1, "req.m_userCount > 0");
            if (wasFinished)
                VANTU_REPORT(-1, "req.m_finished == false");
            // Each further user holds its own use and load. Under the list lock, so that none
            // of them can take its result before it is counted.
            if (users > 1 && id != INVALID_RESOURCE_ID)
                countFinishedWork(kind, id, nullptr, users - 1);
        }
    }
    // Every user has gone: the work is undone, with no list lock held (a destroy may come back
    // into this manager).
    if (undo && id != INVALID_RESOURCE_ID)
        undoRequest(kind, id);
}

void ThreadSafeResourceMgr::undoRequest(uint32_t kind, uint32_t id)
{
    Resource* res = getResource(id);
    if (!res)
    {
        VANTU_ASSERT(res != 0,
                     "Trying to cancel an async request for ResourceId %08x but the resource was already destroyed!",
                     id);
        return;
    }
    if (hasLoad(kind))
        release(res);
    if (hasUse(kind))
        unuse(res);
}

AsyncRequestList::State ThreadSafeResourceMgr::takeResult(SyncCounterID request, uint32_t& kind, uint32_t& id)
{
    // The records taken out are freed once the list lock is given back (declared before it).
    decltype(m_requests.m_requests)::node_type takenRequest;
    decltype(m_requests.m_byCounter)::node_type takenCounter;
    std::unique_lock<ResourceRWLock> lock(m_requests.m_lock);
    auto byCounter = m_requests.m_byCounter.find(request);
    if (byCounter == m_requests.m_byCounter.end())
        return AsyncRequestList::kDoesNotExist;
    const AsyncRequestList::Key key = byCounter->second;
    kind = key.kind;
    id = key.id;
    auto it = m_requests.m_requests.find(key);
    if (it == m_requests.m_requests.end())
    {
        takenCounter = m_requests.m_byCounter.extract(byCounter);
        return AsyncRequestList::kDoesNotExist;
    }
    AsyncRequestList::Request& req = it->second;
    const bool finished = req.m_finished;
    if (--req.m_userCount <= 0)
    {
        takenRequest = m_requests.m_requests.extract(it);
        takenCounter = m_requests.m_byCounter.extract(byCounter);
        // Kept for the next requests when there is room; else freed after the lock.
        keepSpare(m_requests.m_spareRequests, takenRequest);
        keepSpare(m_requests.m_spareCounters, takenCounter);
    }
    return finished ? AsyncRequestList::kFinished : AsyncRequestList::kPending;
}

Resource* ThreadSafeResourceMgr::getAsyncResult(SyncCounterID request)
{
    if (request == INVALID_SYNC_COUNTER_ID)
    {
        VANTU_ASSERT(request != INVALID_SYNC_COUNTER_ID, "Invalid async request");
        return nullptr;
    }
    waitSyncCounter(request, 0);
    uint32_t kind = 0;
    uint32_t id = INVALID_RESOURCE_ID;
    const AsyncRequestList::State reqState = takeResult(request, kind, id);
    if (reqState == AsyncRequestList::kDoesNotExist)
    {
        VANTU_ASSERT(
            reqState != AsyncRequestList::kDoesNotExist,
            "Trying to get the result of an async request that was cancelled or of which the result was already gotten.");
        return nullptr;
    }
    if (reqState != AsyncRequestList::kFinished)
        VANTU_REPORT(-1, "reqState == AsyncRequestList::kFinished");
    Resource* res = id == INVALID_RESOURCE_ID ? nullptr : getResource(id);
    if (!res)
        VANTU_REPORT(-1, "res");
    return res;
}

void ThreadSafeResourceMgr::cancelAsyncRequest(SyncCounterID request)
{
    if (request == INVALID_SYNC_COUNTER_ID)
    {
        VANTU_ASSERT(request != INVALID_SYNC_COUNTER_ID, "Invalid async request");
        return;
    }
    uint32_t kind = 0;
    uint32_t id = INVALID_RESOURCE_ID;
    const AsyncRequestList::State reqState = takeResult(request, kind, id);
    if (reqState == AsyncRequestList::kDoesNotExist)
    {
        VANTU_ASSERT(
            reqState != AsyncRequestList::kDoesNotExist,
            "Trying to cancel an async request that is already cancelled or of which the result was already gotten.");
        return;
    }
    // Pending: when the work ends after the last user has gone, it is undone there.
    if (reqState == AsyncRequestList::kFinished)
        undoRequest(kind, id);
}

bool ThreadSafeResourceMgr::isAsyncRequestCancelled(SyncCounterID request)
{
    ResourceReadLock lock(m_requests.m_lock);
    bool gone = false;
    m_requests.lookUpGone(&request, 1, &gone);
    return gone;
}

void ThreadSafeResourceMgr::findCancelledRequests(const SyncCounterID* requests, size_t count, bool* cancelled)
{
    ResourceReadLock lock(m_requests.m_lock);
    m_requests.lookUpGone(requests, count, cancelled);
}

void ThreadSafeResourceMgr::getMemoryStats(MemoryStats& stats)
{
    {
        ResourceReadLock lock(m_tableLock);
        stats.resMapBuckets = static_cast<uint32_t>(m_resMap.bucket_count());
        stats.resMapEntrySize = static_cast<uint32_t>(sizeof(ResMap::value_type));
    }
    ResourceReadLock lock(m_requests.m_lock);
    stats.requestMapBuckets = static_cast<uint32_t>(m_requests.m_byCounter.bucket_count());
    stats.requestMapEntrySize = static_cast<uint32_t>(sizeof(decltype(m_requests.m_byCounter)::value_type));
}

// --- table maintenance ---------------------------------------------------------------------

void ThreadSafeResourceMgr::dumpResources()
{
    ResourceReadLock lock(m_tableLock);
    for (const auto& [id, info] : m_resMap)
    {
        Resource* res = info.m_res.load();
        const std::string name = res ? res->getResourceName() : std::string("NULL");
        printf("Resource %s (%d uses, %d loads)\n", name.c_str(), info.m_nbUse.load(), info.m_nbLoad.load());
    }
    fflush(stdout);
}

void ThreadSafeResourceMgr::clearResourceTable()
{
    std::unique_lock<ResourceRWLock> lock(m_tableLock);
    m_resMap.clear();
}

void ThreadSafeResourceMgr::addResource(Resource* res)
{
    fireResourceEvent(EVENT_USE, res);
    registerResource(res);
}

void ThreadSafeResourceMgr::addManagedResource(Resource* res)
{
    if (res && res->getResourceMgr())
        addResource(res);
}

void ThreadSafeResourceMgr::addResourceAs(Resource* res, int32_t mode)
{
    if (mode == RMM_MANAGED_IF_ANY)
        addManagedResource(res);
    else if (mode == RMM_MANAGED)
        addResource(res);
}

Resource* ThreadSafeResourceMgr::addAndLoadResource(Resource* res)
{
    addResource(res);
    ResHBase::load(res);
    return res;
}

// --- handles and keys ----------------------------------------------------------------------

Resource* ThreadSafeResourceMgr::resolveHandle(const ResourceHandle& handle)
{
    if (handle.id != INVALID_RESOURCE_ID)
        return getResource(handle.id);
    if (handle.request != INVALID_SYNC_COUNTER_ID)
        return getAsyncResult(handle.request);
    return nullptr; // holds nothing
}

Resource* ThreadSafeResourceMgr::loadByKey(const void* key)
{
    Resource* res = getResource(computeResourceIdOfKey(key));
    if (res)
        ResHBase::load(res);
    return res;
}

void ThreadSafeResourceMgr::releaseByKey(const void* key)
{
    if (Resource* res = getResource(computeResourceIdOfKey(key)))
        ResHBase::release(res);
}

void ThreadSafeResourceMgr::unuseByKey(const void* key)
{
    if (Resource* res = getResource(computeResourceIdOfKey(key)))
        ResHBase::unuse(res);
}

void ThreadSafeResourceMgr::releaseAndUnuseByKey(const void* key)
{
    if (Resource* res = getResource(computeResourceIdOfKey(key)))
        ResHBase::releaseAndUnuse(res);
}

char* ThreadSafeResourceMgr::cloneConstructionString(const char* key)
{
    const size_t length = key ? strlen(key) : 0;
    char* copy = static_cast<char*>(MemoryMgr::getGlobalHeap()->alloc(length + 1, alignof(char), __FILE__, __LINE__));
    if (length)
        memcpy(copy, key, length);
    copy[length] = 0;
    return copy;
}

void ThreadSafeResourceMgr::destroyConstructionString(const char* copy)
{
    if (copy)
        MemoryMgr::getGlobalHeap()->free(const_cast<char*>(copy), __FILE__, __LINE__);
}

bool ThreadSafeResourceMgr::samePath(const char* a, const char* b)
{
    if (!a || !b)
        return a == b;
    // Callers mostly ask with the very text the resource was made from.
    if (strcmp(a, b) == 0)
        return true;
    for (; *a && *b; ++a, ++b)
    {
        if (pathChar(*a) != pathChar(*b))
            return false;
    }
    return *a == *b;
}

} // namespace Vantu
