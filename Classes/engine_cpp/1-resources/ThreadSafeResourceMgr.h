#pragma once
// The keyed manager of one resource type, usable from any thread. A table from resource id to
// entry holds each resource with its use and load counts; the first use creates the resource,
// the first load loads it, the last release unloads it and the last unuse destroys it.
//
// Two levels of locks: the table lock (shared to look up and count, exclusive to insert and
// erase) and each entry's own lock, only ever try-locked (shared by counting that may end in a
// load or an unload, exclusive by the one thread that starts or ends the data's life). A failed
// try gives the table lock back and starts again after a back-off, so no thread blocks while
// holding the table lock. Threads that wait for another's creation or load wait on the entry's
// sync counter with no lock held; any number of them may wait on one counter.
//
// Uses and loads may also be asked for as async requests, carried out on the loading thread or
// as jobs; callers asking for the same work while it runs share one request (AsyncRequestList).
//
// The typed layers below are what concrete managers (files, textures, shaders, programs) derive
// from: construction keys are pointers (a path, a description).

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-resources/ResourceMgr.h"
#include "engine_cpp/1-resources/ResourceRWLock.h"
#include "engine_cpp/1-threads/Synchro.h"
#include "extern/EASTL/VantuConfig.h"

#include <concurrentqueue/concurrentqueue.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <vector>

namespace Vantu {

class Resource;

// Kinds of async requests (the same numbers as the events): bit 1 a use, bit 2 a load.
enum AsyncRequestKind : uint32_t
{
    ASYNC_REQUEST_USE = 1,
    ASYNC_REQUEST_LOAD = 2,
    ASYNC_REQUEST_USE_AND_LOAD = 3,
};

// Where a request's work runs.
enum AsyncRequestMode : uint32_t
{
    ASYNC_MODE_JOB = 0,
    ASYNC_MODE_LOADING_THREAD = 1,
};

// The requests of one manager: one record per {kind, resource id} while any caller still waits
// for it, found again by its counter (the request id).
class AsyncRequestList
{
public:
    enum State : uint32_t
    {
        kDoesNotExist = 0,
        kPending = 1,
        kFinished = 2,
    };

    struct Key
    {
        uint32_t kind;
        uint32_t id;
        bool operator==(const Key& other) const { return kind == other.kind && id == other.id; }
    };
    struct KeyHash
    {
        size_t operator()(const Key& key) const;
    };
    struct CounterHash
    {
        size_t operator()(SyncCounterID counter) const { return counter; }
    };
    struct Request
    {
        SpinLock m_lock;
        bool m_finished = false;
        int32_t m_userCount = 0;
        SyncCounterID m_counter = INVALID_SYNC_COUNTER_ID;
    };

    using RequestMap = hash_map<Key, Request, KeyHash>;
    using CounterMap = hash_map<SyncCounterID, Key, CounterHash>;

    // At most this many records kept for reuse: no more requests than counters are ever
    // pending at once.
    static constexpr size_t kMaxSpareRecords = 1024;

    // With the lock held: for each request, whether it is gone (cancelled, or its result taken).
    void lookUpGone(const SyncCounterID* requests, size_t count, bool* gone) const
    {
        for (size_t i = 0; i < count; ++i)
            gone[i] = m_byCounter.find(requests[i]) == m_byCounter.end();
    }

    RequestMap m_requests;
    CounterMap m_byCounter;
    // Records (and their counter entries) given back by the last users, kept for the next
    // requests, under the write lock: a request then allocates nothing in the list.
    std::vector<RequestMap::node_type> m_spareRequests;
    std::vector<CounterMap::node_type> m_spareCounters;
    ResourceRWLock m_lock;
};

class ThreadSafeResourceMgr : public ResourceMgr
{
public:
    // Bucket counts and entry sizes of the resource table and of the requests' counter map.
    struct MemoryStats
    {
        uint32_t resMapBuckets = 0;
        uint32_t resMapEntrySize = 0;
        uint32_t requestMapBuckets = 0;
        uint32_t requestMapEntrySize = 0;
    };

    // The record of one request carried out as a job, from a pool shared by every manager.
    struct LoadJob
    {
        uint32_t kind = 0;
        SyncCounterID counter = INVALID_SYNC_COUNTER_ID;
        void* key = nullptr;     // a key copy, kinds 1 and 3
        Resource* res = nullptr; // kind 2
        ThreadSafeResourceMgr* mgr = nullptr;
    };

    // A reader/writer word taken only by try: at or above 0 the readers; a writer holds it at
    // kWriter, plus the readers still backing out of a failed try.
    class EntryLock
    {
    public:
        // Fails only while a writer holds it. One add and no retry loop: on a hot entry many
        // readers at once would keep failing a compare-exchange.
        bool tryLockRead()
        {
            if (m_state.fetch_add(1, std::memory_order_acquire) >= 0)
                return true;
            m_state.fetch_sub(1, std::memory_order_relaxed);
            return false;
        }
        void unlockRead() { m_state.fetch_sub(1, std::memory_order_release); }
        // Fails while anyone holds it. Sequentially consistent, so that a thread that counted a
        // load after the writer's own count sees the writer in hasWriter.
        bool tryLockWrite()
        {
            int32_t expected = 0;
            return m_state.compare_exchange_strong(expected, kWriter);
        }
        bool hasWriter() const { return m_state.load() < 0; }
        // An add, not a store of 0: readers backing out of a failed try are still counted.
        void unlockWrite() { m_state.fetch_sub(kWriter, std::memory_order_release); }

    private:
        // Far below any number of readers backing out at once.
        static constexpr int32_t kWriter = -(int32_t(1) << 30);

        std::atomic<int32_t> m_state{0};
    };

    struct ResInfo
    {
        std::atomic<Resource*> m_res{nullptr}; // null while its creation is pending
        std::atomic<int32_t> m_nbUse{0};
        std::atomic<int32_t> m_nbLoad{0};
        std::atomic<uint32_t> m_loadingStarted{0};                         // 1 from the first load to the last release
        std::atomic<SyncCounterID> m_useCounter{INVALID_SYNC_COUNTER_ID};  // pending creation
        std::atomic<SyncCounterID> m_loadCounter{INVALID_SYNC_COUNTER_ID}; // running load
        EntryLock m_lock;
    };

    // While enabled (any number of levels), releases and unuses are queued instead of run.
    struct ReleaseUnuseQueue
    {
        enum CallKind : uint32_t
        {
            CALL_RELEASE = 0,
            CALL_UNUSE = 1,
        };
        struct ReleaseUnuseCall
        {
            uint32_t kind = CALL_RELEASE;
            Resource* res = nullptr;
        };

        std::atomic<int32_t> m_enabled{0};
        std::atomic<int32_t> m_count{0}; // queued and not yet taken
        moodycamel::ConcurrentQueue<ReleaseUnuseCall> m_queue{192};
    };

    ThreadSafeResourceMgr();
    // Resources still in the table are not destroyed; with the leak check on they are reported.
    ~ThreadSafeResourceMgr() override;

    // Per type.
    virtual void destroyResource(Resource* res) = 0;
    virtual const char* getResourceTypeName() const = 0;
    bool reloadResource(uint32_t id) override;
    virtual void onResourceEvent(uint32_t event, Resource* res);

    // The checked id of a key: the reserved invalid id is reported (and returned unchanged).
    uint32_t computeResourceIdOfKey(const void* key);

    void registerResource(Resource* res) override;
    Resource* use(const void* key) override;
    void unuse(Resource* res) override;
    void load(Resource* res) override;
    void release(Resource* res) override;
    Resource* getResource(uint32_t id) override;
    Resource* useLoaded(uint32_t id) override;
    Resource* useById(uint32_t id) override;
    Resource* lockUse(uint32_t id) override;
    void unlockUse(Resource* res) override;
    bool tryLoad(Resource* res) override;
    bool lockLoading(Resource* res) override;
    void unlockLoading(Resource* res) override;
    uint32_t getUseCount(uint32_t id) override;
    uint32_t getLoadCount(uint32_t id) override;
    uint32_t getResourceCount() override;
    uint32_t getResourceIds(uint32_t* ids, uint32_t maxCount) override;
    void waitSyncCounter(SyncCounterID counter, int32_t value) override;
    uint32_t getSyncCounterValue(SyncCounterID counter) override;
    void enableReleaseUnuseQueue() override;
    void processReleaseUnuseQueue() override;
    void setSkipUnload(bool skip) override { m_skipUnload = skip; }
    void setSkipDestroy(bool skip) override { m_skipDestroy = skip; }
    void setLeakCheck(bool check) override { m_leakCheck = check; }
    void fireResourceEvent(uint32_t event, Resource* res) override { onResourceEvent(event, res); }
    void fireKeyEvent(uint32_t event, const void* key) override { onKeyEventErased(event, key); }
    void onResourceNotify(Resource* res, uint32_t value) override;

    // Starts the work of a use (kind 1), a load (kind 2) or both away from the caller, on the
    // loading thread (mode 1) or as a job (mode 0). The request id, or -1 when the work is
    // already counted for the caller. Every other id is given back exactly once, by
    // getAsyncResult or cancelAsyncRequest.
    virtual SyncCounterID asyncRequest(uint32_t kind, uint32_t mode, const void* key, Resource* res);
    // Waits for the request and gives its resource, with the use or load counted for the caller.
    virtual Resource* getAsyncResult(SyncCounterID request);
    // Gives the request back unseen: what it counted for the caller is given back, now or when
    // its work ends.
    virtual void cancelAsyncRequest(SyncCounterID request);
    virtual bool isAsyncRequestCancelled(SyncCounterID request);
    // The end of a request's work: grants each further user its own count, or undoes the work
    // when every user has gone.
    virtual void finishAsyncRequest(SyncCounterID request, uint32_t kind, uint32_t id);
    // The work of a request, where the loading thread or a job carries it out: skipped when the
    // request was cancelled. The key copy is freed in every case; the counter is left to the
    // caller. kind 1 with a resource registers that resource.
    void carryOutRequest(SyncCounterID request, uint32_t kind, void* keyCopy, Resource* res);
    // The same with the cancellation already looked up by the caller. When the work ends in
    // finishing the request, the cancellation of the next requests (nextCount of them) is
    // looked up under the same hold of the list lock: whether it was (nextCancelled is then set).
    bool carryOutCheckedRequest(SyncCounterID request, uint32_t kind, void* keyCopy, Resource* res, bool cancelled,
                                const SyncCounterID* nextRequests = nullptr, size_t nextCount = 0,
                                bool* nextCancelled = nullptr);
    // isAsyncRequestCancelled of several requests under one hold of the list lock: the loading
    // thread looks up a run of queued requests at once, so that it takes the lock once a run
    // and not once a request. A request cancelled after the look-up is undone when it finishes.
    void findCancelledRequests(const SyncCounterID* requests, size_t count, bool* cancelled);
    void destroyConstructionData(void* keyCopy) { destroyConstructionDataErased(keyCopy); }
    void getMemoryStats(MemoryStats& stats);

    // Whether a job manager exists to run requests as jobs (the handles ask).
    static bool hasJobManager();
    // Main thread, before a resource is rebuilt in place: flushes the job manager and waits
    // until the loading thread is idle, each when it exists, so that no queued work touches
    // the resource while it is rebuilt.
    static void waitForBackgroundWork();

    void setJobStackType(uint32_t type) { m_jobStackType = type; }
    uint32_t getJobStackType() const { return m_jobStackType; }

    // Prints every entry: "Resource %s (%d uses, %d loads)".
    void dumpResources();
    // Empties the table without touching the resources.
    void clearResourceTable();
    // Registers a resource made elsewhere (resource event 1 first).
    void addResource(Resource* res);
    // addResource when the resource already has a resource manager.
    void addManagedResource(Resource* res);
    // By management mode: 2 addManagedResource, 3 addResource, others nothing.
    void addResourceAs(Resource* res, int32_t mode);
    Resource* addAndLoadResource(Resource* res);

    // The resource a handle stands for; null for a handle that holds nothing.
    Resource* resolveHandle(const ResourceHandle& handle);
    // By key: the resource of the key's id, then the handle operation; nothing when absent.
    Resource* loadByKey(const void* key);
    void releaseByKey(const void* key);
    void unuseByKey(const void* key);
    void releaseAndUnuseByKey(const void* key);

    // A copy of a terminated-string key on the engine heap (the text and its terminator), and
    // its release.
    static char* cloneConstructionString(const char* key);
    static void destroyConstructionString(const char* copy);

protected:
    // The type-erased forms of the per-type operations, supplied by the typed layer.
    virtual Resource* createResourceErased(const void* key) = 0;
    virtual uint32_t computeResourceIdErased(const void* key) = 0;
    virtual void* cloneConstructionDataErased(const void* key) = 0;
    virtual void destroyConstructionDataErased(void* copy) = 0;
    virtual void onKeyEventErased(uint32_t event, const void* key) = 0;
    // Whether the resource is the key's own and not that of another key with the same id.
    virtual bool keyMatchesErased(const void* key, const Resource* res) = 0;

    // Path keys: equal when they name the same path as path ids do (case and slash kind aside).
    static bool samePath(const char* a, const char* b);

    // One use of the resource of a key whose id is given; when absent, create(context) makes it.
    // A resource of another key with that id is refused (reported, null).
    Resource* useKeyed(const void* key, uint32_t id, Resource* (*create)(void* context), void* context);

    bool m_leakCheck = false;

private:
    struct ResIdHash
    {
        size_t operator()(uint32_t id) const;
    };
    using ResMap = hash_map<uint32_t, ResInfo, ResIdHash>;

    // Outcome of a lookup that found no entry, reported once the table lock is given back.
    struct Missing
    {
        bool changedId = false;
        uint32_t oldId = 0;
    };
    enum class EntryAccess
    {
        kRead,
        kWrite,
    };
    // A try of an entry's own lock and, when it succeeded, its hold, given back when the guard goes.
    class EntryGuard
    {
    public:
        EntryGuard() = default;
        // Holds nothing when the try fails.
        EntryGuard(EntryLock& lock, EntryAccess access)
            : m_lock((access == EntryAccess::kWrite ? lock.tryLockWrite() : lock.tryLockRead()) ? &lock : nullptr),
              m_access(access)
        {
        }
        EntryGuard(EntryGuard&& other) noexcept : m_lock(other.m_lock), m_access(other.m_access)
        {
            other.m_lock = nullptr;
        }
        EntryGuard& operator=(EntryGuard&& other) noexcept
        {
            if (this != &other)
            {
                unlock();
                m_lock = other.m_lock;
                m_access = other.m_access;
                other.m_lock = nullptr;
            }
            return *this;
        }
        EntryGuard(const EntryGuard&) = delete;
        EntryGuard& operator=(const EntryGuard&) = delete;
        ~EntryGuard() { unlock(); }

        explicit operator bool() const { return m_lock != nullptr; }
        void unlock()
        {
            if (!m_lock)
                return;
            if (m_access == EntryAccess::kWrite)
                m_lock->unlockWrite();
            else
                m_lock->unlockRead();
            m_lock = nullptr;
        }

    private:
        EntryLock* m_lock = nullptr;
        EntryAccess m_access = EntryAccess::kRead;
    };
    // An entry with the table lock held shared and, when m_entry holds it, its own lock. The
    // entry's lock goes first (it is declared last), then the table lock.
    struct LockedEntry
    {
        ResourceReadLock m_table;
        EntryGuard m_entry;
        ResInfo* m_info = nullptr;

        explicit operator bool() const { return m_info != nullptr; }
        ResInfo* operator->() const { return m_info; }
        void unlock()
        {
            m_entry.unlock();
            if (m_table.owns_lock())
                m_table.unlock();
        }
    };
    enum class AddLoads
    {
        Done,
        NotLoaded, // the caller's LockedEntry holds the table lock (shared), not the entry's
        NoEntry,
    };

    // With the table lock held: the entry of the resource, validated; null when absent.
    // Inline: every hit path starts with it.
    [[gnu::always_inline]] inline ResInfo* findEntry(Resource* res, const char* verb, bool report, Missing& missing);
    // findEntry's rare paths, kept out of line: a resource that is not the entry's own, and the
    // search for a resource whose id changed.
    [[gnu::noinline, gnu::cold]] void reportMismatch(Resource* res, ResMap::const_iterator it);
    [[gnu::noinline, gnu::cold]] void findChangedId(Resource* res, Missing& missing);
    void reportMissing(Resource* res, const char* verb, const Missing& missing);
    // findEntry under the given table lock; when absent the lock is given back, then the
    // absence reported, and null.
    template <typename Lock>
    [[gnu::always_inline]] inline ResInfo* findOrReport(Lock& table, Resource* res, const char* verb, bool report);
    // The entry with the table lock held shared and its own lock held; empty and nothing held
    // when absent. reportFirst false: the caller's own lookup has checked it.
    LockedEntry lockEntry(Resource* res, const char* verb, EntryAccess access, bool reportFirst = true);
    // With the table lock held shared: the entry of the id, or null.
    ResInfo* findId(uint32_t id);
    Resource* addUses(uint32_t id, bool wait, int32_t n);
    // Counts n loads of an entry that is loaded or, when waiting, still loading (waited for
    // then). NotLoaded: notLoaded holds the table lock shared, the entry's own lock given back.
    AddLoads addLoads(Resource* res, bool wait, int32_t n, LockedEntry& notLoaded, bool reportFirst = true);
    // The load of an entry that counts loads already, with no entry lock taken unless its
    // first loader still holds it; waits for a load still running. false when not counted;
    // found false when the entry is absent (reported). Not counted, firstLoad holds the entry
    // with its write lock when that lock was free, for the caller to claim the first load
    // without a second lookup.
    bool addLoadToLoaded(Resource* res, bool& found, LockedEntry& firstLoad);
    // With the entry's write lock held: counts the caller's load. true when the caller is the
    // first and loads the data; otherwise waits, with no lock held, for the load that runs.
    bool claimFirstLoad(LockedEntry& entry);
    // Possibly the last use (counted 1 when looked up): under the exclusive table lock, either
    // one use given back or the entry erased and its resource destroyed.
    void unuseLast(Resource* res, SyncCounterID useCounter);
    // After the last load was given back: unloads the data unless it was loaded again since.
    void unloadAfterLastRelease(Resource* res, SyncCounterID loadCounter);
    // With the entry's write lock held: unloads its data unless it counts a load again.
    void unloadHeldEntry(LockedEntry& entry);
    // A creation that gave no resource: the pending entry goes and its waiters are woken.
    void abandonPendingUse(uint32_t id);
    void checkIdArgument(uint32_t id);

    // A kind and the key or resource it asks for, as asyncRequest takes them; reported when not.
    bool checkRequestArguments(uint32_t kind, const void* key, Resource* res);
    // Whether the asked work is there already: counted for the caller then, and no request.
    bool countExistingWork(uint32_t kind, uint32_t id, const void* key, Resource* res);
    // Registers a request for {kind, id}: the request id (or -1 when its work is already done
    // and was counted here for the caller) and whether this caller created it.
    AsyncRequestList::State registerRequest(uint32_t kind, uint32_t id, Resource* res, SyncCounterID& request,
                                            bool& created);
    // With the list lock held exclusively: try_emplace of a record and emplace of its counter
    // entry, reusing a kept record when there is one.
    std::pair<AsyncRequestList::RequestMap::iterator, bool> insertRequestRecord(const AsyncRequestList::Key& key);
    void insertCounterEntry(SyncCounterID counter, const AsyncRequestList::Key& key);
    // With the list lock held exclusively: keeps a taken-out record for reuse, unless enough are kept.
    template <typename Node>
    static void keepSpare(std::vector<Node>& spares, Node& node);
    // With the list lock held: the work of a finished request counted for one more caller.
    void countFinishedWork(uint32_t kind, uint32_t id, Resource* res, int32_t n);
    // finishAsyncRequest, then findCancelledRequests of the next requests under the same hold.
    void finishAndLookUp(SyncCounterID request, uint32_t kind, uint32_t id, const SyncCounterID* nextRequests,
                         size_t nextCount, bool* nextCancelled);
    // Removes one user of a request: its state, kind and id.
    AsyncRequestList::State takeResult(SyncCounterID request, uint32_t& kind, uint32_t& id);
    // Gives back what a request counted for one caller: its load, then its use.
    void undoRequest(uint32_t kind, uint32_t id);
    // Hands the work of a created request to where it runs.
    void dispatchRequest(uint32_t kind, uint32_t mode, SyncCounterID request, const void* key, Resource* res);
    // Hands the job to the job manager; false when there is none or it refused.
    bool startLoadJob(LoadJob* job);
    // The job body.
    static void runLoadJob(void* data);

    ResMap m_resMap;
    ResourceRWLock m_tableLock;
    ReleaseUnuseQueue m_releaseUnuseQueue;
    AsyncRequestList m_requests;
    uint32_t m_jobStackType = 0;
    bool m_skipUnload = false;
    bool m_skipDestroy = false;
};

// The typed layer: typed lookups and the per-type operations in typed form. It makes no
// resources itself: the concrete manager supplies createResource and destroyResource.
template <typename T, typename Key>
class ThreadSafeResourceMgrT_NoCreate : public ThreadSafeResourceMgr
{
    static_assert(std::is_pointer_v<Key>, "construction keys are pointers");

public:
    using ResourceType = T;
    using KeyType = Key;

    // The leftover check; a concrete manager calls checkLeftovers in its own destructor so
    // that the report carries its type name.
    ~ThreadSafeResourceMgrT_NoCreate() override { checkLeftovers(); }

    virtual T* createResource(Key key) = 0;
    virtual uint32_t computeResourceId(Key key) = 0;
    // Keys that cannot be copied report it.
    virtual Key cloneConstructionData(Key /*key*/)
    {
        VANTU_ASSERT(false);
        return nullptr;
    }
    virtual void destroyConstructionData(Key /*copy*/) { VANTU_ASSERT(false); }
    virtual void onKeyEvent(uint32_t /*event*/, Key /*key*/) {}
    // Types whose keys can tell two resources of one id apart check it here.
    virtual bool keyMatches(Key /*key*/, const T* /*res*/) { return true; }
    const char* getResourceTypeName() const override { return "Resource"; }

    T* getResource(uint32_t id) override { return static_cast<T*>(ThreadSafeResourceMgr::getResource(id)); }
    T* useLoaded(uint32_t id) override { return static_cast<T*>(ThreadSafeResourceMgr::useLoaded(id)); }
    T* useById(uint32_t id) override { return static_cast<T*>(ThreadSafeResourceMgr::useById(id)); }
    T* lockUse(uint32_t id) override { return static_cast<T*>(ThreadSafeResourceMgr::lockUse(id)); }

    using ThreadSafeResourceMgr::use;
    T* use(Key key) { return static_cast<T*>(ThreadSafeResourceMgr::use(key)); }
    using ThreadSafeResourceMgr::loadByKey;
    T* loadByKey(Key key) { return static_cast<T*>(ThreadSafeResourceMgr::loadByKey(key)); }

    // Reports resources left in the table (printing them first with the leak check on, then
    // emptying the table); runs once.
    void checkLeftovers()
    {
        if (m_leftoversChecked)
            return;
        m_leftoversChecked = true;
        if (m_leakCheck && getResourceCount() != 0)
            dumpResources();
        VANTU_ASSERT_CAT(kAssertCategoryEngineMemoryLeak, getResourceCount() == 0,
                         "%u resources of type %s were not destroyed!", getResourceCount(), getResourceTypeName());
        if (m_leakCheck)
            clearResourceTable();
    }

protected:
    Resource* createResourceErased(const void* key) final { return createResource(fromErased(key)); }
    uint32_t computeResourceIdErased(const void* key) final { return computeResourceId(fromErased(key)); }
    void* cloneConstructionDataErased(const void* key) final
    {
        return const_cast<void*>(static_cast<const void*>(cloneConstructionData(fromErased(key))));
    }
    void destroyConstructionDataErased(void* copy) final { destroyConstructionData(fromErased(copy)); }
    void onKeyEventErased(uint32_t event, const void* key) final { onKeyEvent(event, fromErased(key)); }
    bool keyMatchesErased(const void* key, const Resource* res) final
    {
        return keyMatches(fromErased(key), static_cast<const T*>(res));
    }

    static Key fromErased(const void* key) { return static_cast<Key>(const_cast<void*>(key)); }

private:
    bool m_leftoversChecked = false;
};

// The typed layer that also makes resources from their keys (new T(key)) and deletes them.
template <typename T, typename Key>
class ThreadSafeResourceMgrT : public ThreadSafeResourceMgrT_NoCreate<T, Key>
{
public:
    T* createResource(Key key) override { return new T(key); }
    void destroyResource(Resource* res) override { delete static_cast<T*>(res); }
};

} // namespace Vantu
