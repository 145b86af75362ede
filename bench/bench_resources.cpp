// The hit path of the thread-safe resource manager: use/unuse and load/release pairs of
// resources that are already used and loaded, on one hot key and spread over 10,000 keys, from
// 1 and 8 threads. The peer is the plain design: a std::unordered_map under a
// std::shared_mutex with atomic counts.

#include "engine_cpp/1-resources/Resource.h"
#include "engine_cpp/1-resources/ThreadSafeResourceMgr.h"
#include "highlevel_cpp/1-texts/StringHash.h"

#include "support/BenchTargets.h"
#include "support/BenchThreads.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kManyKeys = 10000;

const std::vector<std::string>& keyNames()
{
    // The strings are built once and never changed afterwards, so their c_str() pointers stay
    // valid for the run and threads may read them without a lock.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (int i = 0; i < kManyKeys; ++i)
        {
            char name[64];
            snprintf(name, sizeof(name), "textures/bench/tile_%05d.png", i);
            v.push_back(name);
        }
        return v;
    }();
    return names;
}

class BenchRes : public Vantu::PathBasedResource
{
public:
    explicit BenchRes(const char* path) { setPath(path); }
    // Loading just sets a flag, so the timings show the manager's bookkeeping and no file work.
    void load() override { m_loaded = true; }
    void unload() override { m_loaded = false; }

private:
    bool m_loaded = false;
};

// As the file and texture managers: path keys, checked against the resource's own path.
class BenchMgr : public Vantu::ThreadSafeResourceMgrT<BenchRes, const char*>
{
public:
    uint32_t computeResourceId(const char* path) override { return Vantu::StringHash::hashPath(path); }
    const char* getResourceTypeName() const override { return "Bench"; }
    // The id is a 32-bit hash and two different paths can share one, so an equal id alone doesn't
    // prove that the resource is the one asked for.
    bool keyMatches(const char* key, const BenchRes* res) override { return samePath(key, res->getPath()); }
};

struct PeerRes
{
    std::string path;
    uint32_t id = 0;
    bool loaded = false;
};

// Lookups take the lock shared, while inserting and erasing take it exclusively. Several threads
// can thus change the counts of one entry at once, which is why those are atomic.
class PeerMgr
{
public:
    PeerRes* use(const char* key)
    {
        // The same hash function as in BenchMgr, so both sides work with the same ids.
        const uint32_t id = Vantu::StringHash::hashPath(key);
        {
            std::shared_lock<std::shared_mutex> lock(m_lock);
            auto it = m_map.find(id);
            if (it != m_map.end())
            {
                it->second.uses.fetch_add(1);
                return it->second.res.get();
            }
        }
        std::unique_lock<std::shared_mutex> lock(m_lock);
        // The shared lock was given up before this one was taken, so another thread may have added
        // the entry in between. The lookup therefore finds or creates it, and the resource is made
        // only if it is still null.
        Entry& entry = m_map[id];
        if (!entry.res)
            entry.res.reset(new PeerRes{key, id});
        entry.uses.fetch_add(1);
        return entry.res.get();
    }
    void unuse(PeerRes* res)
    {
        {
            std::shared_lock<std::shared_mutex> lock(m_lock);
            auto it = m_map.find(res->id);
            // fetch_sub returns the count before the decrement: from 2 it returns 2 and the entry
            // stays, from 1 it returns 1 and this caller goes on to the exclusive lock.
            if (it == m_map.end() || it->second.uses.fetch_sub(1) != 1)
                return;
        }
        std::unique_lock<std::shared_mutex> lock(m_lock);
        auto it = m_map.find(res->id);
        if (it != m_map.end() && it->second.uses.load() == 0)
            m_map.erase(it);
    }
    void load(PeerRes* res)
    {
        std::shared_lock<std::shared_mutex> lock(m_lock);
        // The result of find isn't tested, so the caller must hold a use of res, which keeps its
        // entry in the map. release has the same precondition.
        Entry& entry = m_map.find(res->id)->second;
        if (entry.loads.fetch_add(1) == 0)
        {
            std::lock_guard<std::mutex> data(entry.dataLock);
            res->loaded = true;
        }
    }
    void release(PeerRes* res)
    {
        std::shared_lock<std::shared_mutex> lock(m_lock);
        Entry& entry = m_map.find(res->id)->second;
        if (entry.loads.fetch_sub(1) == 1)
        {
            std::lock_guard<std::mutex> data(entry.dataLock);
            res->loaded = false;
        }
    }

private:
    struct Entry
    {
        // The entry owns the resource, so erasing the entry deletes it and ends the life of the
        // pointers that use handed out.
        std::unique_ptr<PeerRes> res;
        std::atomic<int32_t> uses{0};
        std::atomic<int32_t> loads{0};
        std::mutex dataLock;
    };
    std::unordered_map<uint32_t, Entry> m_map;
    std::shared_mutex m_lock;
};

// Every key used and loaded once, for the whole run, so that the pairs measure hits.
template <typename Mgr, typename Res>
struct Table
{
    Table()
    {
        for (const std::string& name : keyNames())
        {
            // The table never gives back this use and load. With one thread the benchmark loops
            // move a count from 1 to 2 and back, so it doesn't reach 0 and nothing is erased or
            // unloaded while timing.
            Res* res = mgr.use(name.c_str());
            mgr.load(res);
            resources.push_back(res);
        }
    }
    Mgr mgr;
    // In the order of keyNames(), so index k means the same resource in both lists.
    std::vector<Res*> resources;
};

Table<BenchMgr, BenchRes>& ours()
{
    // Allocated and never deleted, so no destructor runs for it at exit.
    static auto* table = new Table<BenchMgr, BenchRes>();
    return *table;
}

Table<PeerMgr, PeerRes>& peer()
{
    static auto* table = new Table<PeerMgr, PeerRes>();
    return *table;
}

// Threads on many keys walk them from different places with a prime stride.
int nextKey(int& cursor, bool many)
{
    if (!many)
        return 0;
    // 7919 shares no factor with 10,000, so a thread visits every key before one repeats. From 0
    // the cursor goes to 7919, 5838, 3757, 1676.
    cursor = (cursor + 7919) % kManyKeys;
    return cursor;
}

template <typename TableT>
void useUnuse(benchmark::State& state, TableT& table)
{
    const bool many = state.range(0) != 0;
    // Thread 0 starts at 0, thread 1 at 1237 and thread 7 at 8659. On the hot key the cursor is
    // not used.
    int cursor = state.thread_index() * 1237;
    const std::vector<std::string>& names = keyNames();
    for (auto _ : state)
    {
        const int k = nextKey(cursor, many);
        auto* res = table.mgr.use(names[k].c_str());
        table.mgr.unuse(res);
    }
    state.SetItemsProcessed(state.iterations());
}

template <typename TableT>
void loadRelease(benchmark::State& state, TableT& table)
{
    const bool many = state.range(0) != 0;
    int cursor = state.thread_index() * 1237;
    for (auto _ : state)
    {
        const int k = nextKey(cursor, many);
        // The pointer comes straight from the table, so this loop does no lookup by path, unlike
        // useUnuse.
        auto* res = table.resources[k];
        table.mgr.load(res);
        table.mgr.release(res);
    }
    state.SetItemsProcessed(state.iterations());
}

void useUnuseOurs(benchmark::State& state)
{
    useUnuse(state, ours());
}
void useUnusePeer(benchmark::State& state)
{
    useUnuse(state, peer());
}
void loadReleaseOurs(benchmark::State& state)
{
    loadRelease(state, ours());
}
void loadReleasePeer(benchmark::State& state)
{
    loadRelease(state, peer());
}

// This runs during static initialisation. The tables and key names it needs are function-local
// statics, built on first use, so the order of initialisation between files doesn't matter for
// them.
int registerAll()
{
    // Built before the timing starts.
    ours();
    peer();
    struct Family
    {
        const char* name;
        void (*oursFn)(benchmark::State&);
        void (*peerFn)(benchmark::State&);
    };
    const Family families[] = {
        {"UseUnuse", useUnuseOurs, useUnusePeer},
        {"LoadRelease", loadReleaseOurs, loadReleasePeer},
    };
    for (const Family& f : families)
    {
        for (int many = 0; many <= 1; ++many)
        {
            for (int threads : {1, 8})
            {
                char name[96];
                const char* keys = many ? "10000Keys" : "HotKey";
                // The name carries the requested thread count, while the run uses what threadsFor
                // returns for it. The library keeps its own copy of the name, so the buffer can be
                // refilled for the peer.
                snprintf(name, sizeof(name), "%s%s%dThreads:ours", f.name, keys, threads);
                benchmark::RegisterBenchmark(name, f.oursFn)
                    ->Arg(many)
                    ->Threads(vantu_bench::threadsFor(threads))
                    ->UseRealTime();
                snprintf(name, sizeof(name), "%s%s%dThreads:peer", f.name, keys, threads);
                benchmark::RegisterBenchmark(name, f.peerFn)
                    ->Arg(many)
                    ->Threads(vantu_bench::threadsFor(threads))
                    ->UseRealTime();
            }
        }
    }
    return 0;
}
const int g_registered = registerAll();

} // namespace

namespace {

// The sum has no meaning of its own; it puts both calls into one initialiser. LoadRelease on the
// hot key gets a target at both thread counts, UseUnuse just at one thread.
const int g_targets = vantu_bench::addTarget("LoadReleaseHotKey*", 1.2) +
                      vantu_bench::addTarget("UseUnuseHotKey1Threads*", 1.2);

} // namespace
