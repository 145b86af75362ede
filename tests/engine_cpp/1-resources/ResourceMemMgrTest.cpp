/*
 * Drives two resource memory managers through the same scenarios and compares counts, real loads
 * and unloads, destructions and assert texts with expected values. Most scenarios are function
 * templates over the manager type that a TEST body runs once per manager. Owners are added by
 * alloc and given back by release, loads by load and unload; a release queued by releaseLater runs
 * when the manager or its executer is stepped, or when the manager is destroyed. The
 * ResourceCounters of a test are declared before the manager, because its destructor may still
 * delete resources that report to them.
 */
#include "engine_cpp/1-resources/DefaultResourceMemMgr.h"
#include "engine_cpp/1-resources/ResourceMemMgr.h"
#include "engine_cpp/1-resources/ThreadSafeResourceMemMgr.h"

#include "engine_cpp/1-resources/FakeResources.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Vantu::DefaultResourceMemMgr;
using Vantu::ResourceMemMgr;
using Vantu::ResourceMemMgrExecuter;
using Vantu::ThreadSafeResourceMemMgr;
using vtest::CountingRes;
using vtest::ResourceCounters;

// A counting resource that notes its destruction in a shared log and can run code then.
class LoggedRes : public CountingRes
{
public:
    LoggedRes(const char* name, ResourceCounters* counters, std::vector<std::string>* log)
        : CountingRes(name, counters), m_log(log)
    {
    }
    ~LoggedRes() override
    {
        // Logged before the callback runs, so whatever the callback destroys appears later in the
        // log than this resource.
        m_log->push_back(getResourceName());
        if (onDestroy)
            onDestroy();
    }
    std::function<void()> onDestroy;

private:
    std::vector<std::string>* m_log;
};

// Both memory managers answer the same count-edge cases; only their texts differ.
struct Edge
{
    const char* ops; // a alloc, l load, u unload, r release
    int32_t loads, unloads, destroyed;
    // A record remains while an owner or a load is counted: "allu" leaves one of each and so one
    // record, "alur" leaves none.
    size_t records;
    const char* threadSafeAssert; // null: none
    const char* defaultAssert;
};

// Each row gets its own manager, counters and assert capture, so no count or report carries over
// from the row before.
template <typename Mgr>
void runEdges(const char* which)
{
    const Edge edges[] = {
        {"alur", 1, 1, 1, 0, nullptr, nullptr},
        {"allu", 1, 0, 0, 1, nullptr, nullptr},
        {"alluu", 1, 1, 0, 1, nullptr, nullptr},
        {"aalurr", 1, 1, 1, 0, nullptr, nullptr},
        // The last owner leaves while a load is held: reported, and deleted by the last unload.
        {"alr", 1, 0, 0, 1, "allocation.nbLoad == 0", "nbLoad == 0"},
        {"alru", 1, 1, 1, 0, "allocation.nbLoad == 0", "nbLoad == 0"},
        // A load without an owner is allowed; its last unload erases the record only.
        {"lu", 1, 1, 0, 0, nullptr, nullptr},
        // Below zero: reported, and no count is left negative.
        {"luu", 1, 1, 0, 0, "allocation.resource != 0", "nbLoad >= 0"},
        {"r", 0, 0, 0, 0, "allocation.resource != 0", "nbAlloc >= 0"},
        {"u", 0, 0, 0, 0, "allocation.resource != 0", "nbLoad >= 0"},
    };
    for (const Edge& e : edges)
    {
        // A failing check in the loop then names the manager and the row, for example "default
        // luu".
        SCOPED_TRACE(std::string(which) + " " + e.ops);
        vtest::AssertCapture asserts;
        ResourceCounters counters;
        Mgr mgr;
        // On the heap, because the manager deletes it when its last owner leaves or, as in "alru",
        // at the last unload.
        CountingRes* res = new CountingRes("r", &counters);
        res->setMemoryMgr(&mgr);
        for (const char* op = e.ops; *op; ++op)
        {
            switch (*op)
            {
            case 'a': mgr.alloc(res); break;
            case 'l': mgr.load(res); break;
            case 'u': mgr.unload(res); break;
            case 'r': mgr.release(res); break;
            }
        }
        EXPECT_EQ(counters.loads.load(), e.loads);
        EXPECT_EQ(counters.unloads.load(), e.unloads);
        EXPECT_EQ(counters.destroyed.load(), e.destroyed);
        EXPECT_EQ(mgr.getRecordCount(), e.records);
        // The same misuse is worded differently: "r" must give "allocation.resource != 0" from the
        // thread-safe manager and "nbAlloc >= 0" from the other.
        const char* expected = std::is_same_v<Mgr, ThreadSafeResourceMemMgr> ? e.threadSafeAssert : e.defaultAssert;
        if (expected)
            EXPECT_EQ(asserts.countExpression(expected), 1u);
        else
            EXPECT_EQ(asserts.count(), 0u);
        // In rows such as "alur" the resource is already deleted here, so the test relies on both
        // getters using the address as a mere key.
        EXPECT_GE(mgr.getAllocCount(res), 0);
        EXPECT_GE(mgr.getLoadCount(res), 0);
        EXPECT_EQ(counters.violations.load(), 0);
        // Brings rows that left the resource alive down to zero. After "allu" one unload and one
        // release do it; after "alr" the unload alone deletes it and neither branch below runs;
        // after "lu" no owner exists, so the test deletes it itself.
        if (e.destroyed == 0)
        {
            asserts.clear();
            // Loads go first, since releasing the last owner while a load is held is reported.
            while (mgr.getLoadCount(res) > 0)
                mgr.unload(res);
            if (mgr.getAllocCount(res) > 0)
            {
                // Stops at one, so that the count is not asked for again after the release that
                // deletes the resource.
                while (mgr.getAllocCount(res) > 1)
                    mgr.release(res);
                mgr.release(res);
            }
            else if (counters.live() > 0)
                delete res;
            EXPECT_EQ(counters.live(), 0);
        }
    }
}

TEST(ResourceMemMgrTest, CountEdgesOfBothManagers)
{
    runEdges<ThreadSafeResourceMemMgr>("thread-safe");
    runEdges<DefaultResourceMemMgr>("default");
}

// Queues b once and a twice, matching their owners. The first queued release of a only lowers its
// count from 2 to 1 and the second deletes it, so the log must read b, a.
template <typename Mgr>
void runDeferred()
{
    ResourceCounters counters;
    std::vector<std::string> log;
    Mgr mgr;
    auto* a = new LoggedRes("a", &counters, &log);
    auto* b = new LoggedRes("b", &counters, &log);
    mgr.alloc(a);
    mgr.alloc(a);
    mgr.alloc(b);
    mgr.releaseLater(b);
    mgr.releaseLater(a);
    mgr.releaseLater(a);
    EXPECT_EQ(counters.live(), 2);
    // All three queued releases run in this one call, and its result is -1, not their number.
    EXPECT_EQ(mgr.processDeferredReleases(16), -1);
    EXPECT_EQ(log, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(mgr.getDeferredReleaseCount(), 0u);
    EXPECT_EQ(counters.live(), 0);
}

TEST(ResourceMemMgrTest, DeferredReleasesRunAtTheStepInQueuingOrder)
{
    runDeferred<ThreadSafeResourceMemMgr>();
    runDeferred<DefaultResourceMemMgr>();
}

TEST(ResourceMemMgrTest, NewOwnerTakesThePlaceOfAQueuedRelease)
{
    ResourceCounters counters;
    DefaultResourceMemMgr mgr;
    CountingRes* res = new CountingRes("r", &counters);
    // The count is 1 with one release queued. The next alloc removes that queued release and
    // leaves the count at 1, so the step below finds nothing to do and the resource lives on.
    mgr.alloc(res);
    mgr.releaseLater(res);
    mgr.alloc(res); // cancels the queued release
    EXPECT_EQ(mgr.getDeferredReleaseCount(), 0u);
    EXPECT_EQ(mgr.getAllocCount(res), 1);
    mgr.processDeferredReleases();
    EXPECT_EQ(counters.live(), 1);

    mgr.alloc(res);
    mgr.releaseLater(res);
    mgr.releaseLater(res);
    mgr.alloc(res);
    // Two owners had two releases queued, and the new alloc used up just one of them. The step
    // carries out the other, taking the count from 2 to 1.
    EXPECT_EQ(mgr.getDeferredReleaseCount(), 1u);
    mgr.processDeferredReleases();
    EXPECT_EQ(mgr.getAllocCount(res), 1);
    mgr.release(res);
    EXPECT_EQ(counters.live(), 0);
}

// The callback of the parent calls back into the manager in the middle of a step. The child keeps
// its owner until the second step, which must find the release queued by the first.
template <typename Mgr>
void runReleaseQueuingAnother()
{
    ResourceCounters counters;
    std::vector<std::string> log;
    Mgr mgr;
    auto* parent = new LoggedRes("parent", &counters, &log);
    auto* child = new LoggedRes("child", &counters, &log);
    mgr.alloc(parent);
    mgr.alloc(child);
    // Releasing the parent queues the release of its child on the same manager.
    parent->onDestroy = [&] { mgr.releaseLater(child); };
    mgr.releaseLater(parent);
    mgr.processDeferredReleases(); // returns: the queue is not locked while releases run
    // The child is not in the log yet: a release queued during a step waits for the next one.
    EXPECT_EQ(log, std::vector<std::string>{"parent"});
    EXPECT_EQ(mgr.getDeferredReleaseCount(), 1u);
    mgr.processDeferredReleases();
    EXPECT_EQ(counters.live(), 0);
}

TEST(ResourceMemMgrTest, ReleaseThatQueuesAnotherDoesNotDeadlock)
{
    runReleaseQueuingAnother<ThreadSafeResourceMemMgr>();
    runReleaseQueuingAnother<DefaultResourceMemMgr>();
}

TEST(ResourceMemMgrTest, DestroyingAManagerCarriesOutItsQueue)
{
    // Neither manager is stepped, so only their destructors at the end of the inner scope can
    // bring the live count to zero.
    ResourceCounters counters;
    {
        ThreadSafeResourceMemMgr threadSafe;
        DefaultResourceMemMgr single;
        CountingRes* a = new CountingRes("a", &counters);
        CountingRes* b = new CountingRes("b", &counters);
        threadSafe.alloc(a);
        threadSafe.releaseLater(a);
        single.alloc(b);
        single.releaseLater(b);
    }
    EXPECT_EQ(counters.live(), 0);
}

template <typename Mgr>
void runReloadAll()
{
    ResourceCounters counters;
    Mgr mgr;
    CountingRes* a = new CountingRes("a", &counters);
    CountingRes* b = new CountingRes("b", &counters);
    CountingRes* idle = new CountingRes("idle", &counters);
    for (CountingRes* res : {a, b, idle})
        mgr.alloc(res);
    mgr.load(a);
    mgr.load(a);
    mgr.load(b);
    mgr.unloadAll();
    // Three loads are counted, two on a and one on b, but each loaded resource is unloaded once;
    // idle was never loaded and is skipped.
    EXPECT_EQ(counters.unloads.load(), 2);
    mgr.reloadAll();
    // Two first loads and two reloads. The counts of a stay at 2 loads and 1 owner throughout.
    EXPECT_EQ(counters.loads.load(), 4);
    EXPECT_EQ(mgr.getLoadCount(a), 2);
    EXPECT_EQ(mgr.getAllocCount(a), 1);
    // The loads counted before unloadAll are still owed, so three unloads are needed before the
    // owners leave.
    mgr.unload(a);
    mgr.unload(a);
    mgr.unload(b);
    for (CountingRes* res : {a, b, idle})
        mgr.release(res);
    EXPECT_EQ(counters.live(), 0);
    EXPECT_EQ(counters.violations.load(), 0);
}

TEST(ResourceMemMgrTest, ReloadAllAfterUnloadAllKeepsTheCounts)
{
    runReloadAll<ThreadSafeResourceMemMgr>();
    runReloadAll<DefaultResourceMemMgr>();
}

TEST(ResourceMemMgrTest, ExecuterStepsItsManagersAndForgetsDestroyedOnes)
{
    ResourceCounters counters;
    ResourceMemMgrExecuter executer;
    EXPECT_EQ(ResourceMemMgrExecuter::getSingleton(), &executer);
    const size_t before = executer.getMemoryMgrCount(); // the default one may be there
    // On the heap, so that it can be destroyed below while the executer still lists it.
    auto* first = new DefaultResourceMemMgr();
    ThreadSafeResourceMemMgr second;
    executer.addMemoryMgr(first);
    // Both ways of adding work on the same list, and a manager already in it is not added again:
    // three calls raise the count by 2.
    executer.addMemMgr(&second);
    executer.addMemoryMgr(&second);
    EXPECT_EQ(executer.getMemoryMgrCount(), before + 2);

    CountingRes* a = new CountingRes("a", &counters);
    CountingRes* b = new CountingRes("b", &counters);
    first->alloc(a);
    first->releaseLater(a);
    second.alloc(b);
    second.releaseLater(b);
    executer.processMemoryMgrs(16);
    EXPECT_EQ(counters.live(), 0);

    // A manager destroyed by its owner leaves the list by itself.
    delete first;
    EXPECT_EQ(executer.getMemoryMgrCount(), before + 1);
    // Steps the list once more after the deletion; an entry left behind for the first manager
    // would be used here after its end.
    executer.processMemoryMgrs(16);
    executer.removeMemMgr(&second);
    EXPECT_FALSE(executer.hasMemoryMgr(&second));
}

} // namespace
