/*
 * Exercises the two counts a manager keeps for a resource id, uses and loads: a first use creates
 * the resource, a first load brings in its data, the last release unloads it and the last unuse
 * removes the entry and destroys it. Single-threaded tests run call sequences and compare the
 * counters and the captured assertions. Several threaded ones hold a creation, load or unload
 * callback at a Gate, poll the manager's counts until the other threads have got far enough, then
 * open it. Loads have to be given back before the last use goes, so clean-up releases first and
 * then unuses. Later tests send the same operations through the deferred queue, ResHBase handles,
 * keys and mode numbers.
 */
#include "engine_cpp/1-resources/ThreadSafeResourceMgr.h"

#include "engine_cpp/1-resources/FakeResources.h"
#include "engine_cpp/1-resources/ResHBase.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Vantu::ResHBase;
using Vantu::StringHash;
using vtest::CountingMgr;
using vtest::CountingRes;
using vtest::ResourceCounters;

// Polls f about every 200 microseconds and returns false once the limit has passed, so a state
// that is never reached fails the test instead of hanging it. f runs on the calling thread and may
// run many times, so it should have no side effects.
template <typename F>
bool eventually(F f, std::chrono::milliseconds limit = 5000ms)
{
    // The steady clock cannot jump when the system time is changed, which would cut the wait short
    // or stretch it.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end)
    {
        if (f())
            return true;
        std::this_thread::sleep_for(200us);
    }
    // One more try after the deadline, for a condition that came true during the last sleep.
    return f();
}

// Opens once, lets every waiter through.
class Gate
{
public:
    // Counts the caller as arrived before it blocks. The notification is for waitArrived, which
    // sleeps on the same condition variable. Once the gate is open the predicate holds at once, so
    // callbacks that reach it later pass straight through.
    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_arrived++;
        m_condition.notify_all();
        m_condition.wait(lock, [&] { return m_open; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex, so that a waiter cannot test the flag, miss the notification and
        // then sleep for good.
        m_open = true;
        m_condition.notify_all();
    }
    // True once n callers have reached wait(), whether or not they have left it since. Gives up
    // after 5 seconds with false, so a callback that never fires shows up as a failed assertion.
    bool waitArrived(int n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_condition.wait_for(lock, 5s, [&] { return m_arrived >= n; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    // Guarded by m_mutex like m_open. It only grows, so it is a total of arrivals and not the
    // number of threads now waiting.
    int m_arrived = 0;
    bool m_open = false;
};

class ThreadSafeResourceMgrTest : public testing::Test
{
protected:
    // The id the manager files a key under, so tests can ask for counts by id without holding a
    // resource.
    uint32_t id(const char* key) { return StringHash::hashPath(key); }

    // Declaration order matters: members are destroyed in reverse, so the manager goes first,
    // while the counters it points to and the assertion capture still exist.
    vtest::AssertCapture m_asserts;
    ResourceCounters m_counters;
    CountingMgr m_mgr{&m_counters};
};

// One key driven through a sequence of operations: u use, l load, r release, n unuse.
struct LifeCase
{
    // Applied from left to right. A sequence has to start with u, because l, r and n act on the
    // most recently obtained pointer.
    const char* ops;
    // Expected totals after the last operation, before the test gives back what is left.
    int32_t created, loads, unloads, destroyed;
    // What the manager itself should report at that same moment; entries is 0 or 1, as a single
    // key is in play.
    uint32_t uses, loadCount, entries;
};

// Runs each sequence on a manager and counters of its own, so the totals of one row cannot leak
// into the next.
TEST_F(ThreadSafeResourceMgrTest, CountsEveryOrderOfUseLoadReleaseUnuse)
{
    // Columns follow the fields of LifeCase. Traced for "ulrlr": u creates the entry with 1 use,
    // the first l loads, r takes the load count back to 0 and unloads, and the second pair repeats
    // that. This leaves 1 created, 2 loads, 2 unloads, 0 destroyed, 1 use, 0 loads counted and 1
    // entry.
    const LifeCase cases[] = {
        {"ulrn", 1, 1, 1, 1, 0, 0, 0},     {"uu", 1, 0, 0, 0, 2, 0, 1},
        {"uun", 1, 0, 0, 0, 1, 0, 1},      {"uunn", 1, 0, 0, 1, 0, 0, 0},
        {"ull", 1, 1, 0, 0, 1, 2, 1},      {"ullr", 1, 1, 0, 0, 1, 1, 1},
        {"ullrr", 1, 1, 1, 0, 1, 0, 1},    {"ullrrn", 1, 1, 1, 1, 0, 0, 0},
        {"ulrlr", 1, 2, 2, 0, 1, 0, 1},  // loads start and end many times
        {"uulnrn", 1, 1, 1, 1, 0, 0, 0}, // one holder leaves while another keeps its load
        {"ululrrnn", 1, 1, 1, 1, 0, 0, 0},
    };
    for (const LifeCase& c : cases)
    {
        // Adds the operation string to a failure message, which otherwise would not tell which row
        // failed.
        SCOPED_TRACE(c.ops);
        ResourceCounters counters;
        // One pointer per use still held, so its size follows the use count; loads and releases
        // leave it alone.
        std::vector<CountingRes*> held;
        {
            // Lives in an inner scope so that the checks on live() and violations also cover the
            // manager's destructor.
            CountingMgr mgr(&counters);
            for (const char* op = c.ops; *op; ++op)
            {
                switch (*op)
                {
                case 'u': held.push_back(mgr.use("tex/a.png")); break;
                case 'l': mgr.load(held.back()); break;
                case 'r': mgr.release(held.back()); break;
                case 'n':
                    mgr.unuse(held.back());
                    held.pop_back();
                    break;
                }
            }
            EXPECT_EQ(counters.created.load(), c.created);
            EXPECT_EQ(counters.loads.load(), c.loads);
            EXPECT_EQ(counters.unloads.load(), c.unloads);
            EXPECT_EQ(counters.destroyed.load(), c.destroyed);
            EXPECT_EQ(mgr.getUseCount(id("tex/a.png")), c.uses);
            EXPECT_EQ(mgr.getLoadCount(id("tex/a.png")), c.loadCount);
            EXPECT_EQ(mgr.getResourceCount(), c.entries);
            // Repeated uses of a key must hand out one and the same instance. The loop does
            // nothing when fewer than two uses are held.
            for (size_t i = 1; i < held.size(); ++i)
                EXPECT_EQ(held[i], held[0]);
            // Give back what is still held, loads first.
            for (uint32_t i = 0; i < c.loadCount; ++i)
                mgr.release(held.back());
            while (!held.empty())
            {
                mgr.unuse(held.back());
                held.pop_back();
            }
            EXPECT_EQ(mgr.getResourceCount(), 0u);
        }
        EXPECT_EQ(counters.live(), 0);
        EXPECT_EQ(counters.violations.load(), 0);
    }
    EXPECT_EQ(m_asserts.count(), 0u);
}

// Letter case and the direction of slashes do not make a new resource. The second use finds the
// first one's entry and adds a use, which is why two unuses are needed at the end.
TEST_F(ThreadSafeResourceMgrTest, SameIdWhateverTheCaseAndSlashes)
{
    CountingRes* a = m_mgr.use("Tex\\A.PNG");
    CountingRes* b = m_mgr.use("tex/a.png");
    EXPECT_EQ(a, b);
    EXPECT_EQ(m_counters.created.load(), 1);
    EXPECT_EQ(m_mgr.getResource(id("tex/a.png")), a);
    EXPECT_EQ(a->getResourceMgr(), &m_mgr);
    m_mgr.unuse(a);
    m_mgr.unuse(b);
    EXPECT_EQ(m_counters.live(), 0);
}

TEST_F(ThreadSafeResourceMgrTest, KeysOfOneIdAreTwoResources)
{
    // Two paths with one path hash: the second never receives the first one's resource.
    ASSERT_EQ(id("a~.png"), id("b].png"));
    CountingRes* first = m_mgr.use("a~.png");
    ASSERT_NE(first, nullptr);
    // The refused use returns null and must leave the first resource's count alone; it stays at 1,
    // so a single unuse destroys it below.
    EXPECT_EQ(m_mgr.use("b].png"), nullptr);
    EXPECT_EQ(m_asserts.countExpression("keyMatches(key, res)"), 1u);
    EXPECT_EQ(m_asserts.countMessage("Two keys share the ResourceId 0xf3269db7"), 1u);
    EXPECT_EQ(m_mgr.getUseCount(id("a~.png")), 1u);
    EXPECT_EQ(m_counters.created.load(), 1);

    // Through the handles as well: nothing is held and nothing resolves.
    const ResHBase::Handle handle = ResHBase::buildUseAndLoadHandle(&m_mgr, "b].png");
    // A refused key gives a handle with the invalid id and no flags, so there is no use or load in
    // it to give back.
    EXPECT_EQ(handle.id, Vantu::INVALID_RESOURCE_ID);
    EXPECT_EQ(handle.flags, 0u);
    EXPECT_EQ(m_mgr.resolveHandle(handle), nullptr);
    // The clash is found for the upper-case spelling as well, and neither a use nor a load may
    // stay behind on the first resource.
    EXPECT_EQ(ResHBase::acquireLoaded(&m_mgr, "B].PNG"), nullptr);
    EXPECT_EQ(m_mgr.getUseCount(id("a~.png")), 1u);
    EXPECT_EQ(m_mgr.getLoadCount(id("a~.png")), 0u);

    m_mgr.unuse(first);
    EXPECT_EQ(m_counters.live(), 0);
}

TEST_F(ThreadSafeResourceMgrTest, LookupsThatChangeNothing)
{
    EXPECT_EQ(m_mgr.useById(id("none")), nullptr);
    EXPECT_EQ(m_mgr.useLoaded(id("none")), nullptr);
    EXPECT_EQ(m_mgr.getUseCount(id("none")), 0u);

    CountingRes* res = m_mgr.use("a");
    EXPECT_FALSE(m_mgr.tryLoad(res)); // never loaded
    // useLoaded takes a use and a load together, but only from a resource whose load count is
    // above 0. Here it is 0, so both counts stay as they were.
    EXPECT_EQ(m_mgr.useLoaded(id("a")), nullptr);
    EXPECT_EQ(m_mgr.getUseCount(id("a")), 1u);
    EXPECT_EQ(m_mgr.getLoadCount(id("a")), 0u);

    m_mgr.load(res);
    EXPECT_TRUE(m_mgr.tryLoad(res));
    EXPECT_EQ(m_mgr.useLoaded(id("a")), res);
    EXPECT_EQ(m_mgr.useById(id("a")), res);
    // The uses come from use, useLoaded and useById, the loads from load, tryLoad and useLoaded: 3
    // of each.
    EXPECT_EQ(m_mgr.getUseCount(id("a")), 3u);
    EXPECT_EQ(m_mgr.getLoadCount(id("a")), 3u);
    for (int i = 0; i < 3; ++i)
        m_mgr.release(res);
    for (int i = 0; i < 3; ++i)
        m_mgr.unuse(res);
    // Three counted loads still mean one real load, and one unload at the third release.
    EXPECT_EQ(m_counters.loads.load(), 1);
    EXPECT_EQ(m_counters.unloads.load(), 1);
    EXPECT_EQ(m_counters.live(), 0);

    // The reserved id is reported.
    EXPECT_EQ(m_mgr.getResource(Vantu::INVALID_RESOURCE_ID), nullptr);
    EXPECT_EQ(m_asserts.countMessage("A resource cannot use the ID 0xffffffff, it is reserved as an invalid ID."), 1u);
    EXPECT_EQ(m_asserts.count(), 1u);
}

// Plays the creating side by hand. The first lockUse of an id returns null, which tells the caller
// to create the resource and hand it over with unlockUse. Until then the entry counts that one
// use, and lookups by id get null without adding to it.
TEST_F(ThreadSafeResourceMgrTest, UseByIdOfAPendingCreationGivesNothing)
{
    const uint32_t pending = id("p");
    EXPECT_EQ(m_mgr.lockUse(pending), nullptr);
    EXPECT_EQ(m_mgr.useById(pending), nullptr);
    EXPECT_EQ(m_mgr.getUseCount(pending), 1u);
    EXPECT_EQ(m_mgr.getResource(pending), nullptr);
    CountingRes* res = new CountingRes("p", &m_counters);
    // Publishes the resource and passes it to the manager, whose last unuse destroys it. The two
    // unuses below answer lockUse and the useById that succeeded.
    m_mgr.unlockUse(res);
    EXPECT_EQ(m_mgr.useById(pending), res);
    m_mgr.unuse(res);
    m_mgr.unuse(res);
    EXPECT_EQ(m_counters.live(), 0);
}

TEST_F(ThreadSafeResourceMgrTest, MisuseIsReportedAndChangesNothing)
{
    // A release without a load.
    CountingRes* res = m_mgr.use("a");
    // The assertion looks at the loading flag of the entry; after reporting, the release must
    // neither take the count below 0 nor unload anything.
    m_mgr.release(res);
    EXPECT_EQ(m_asserts.countExpression("resInfo->m_loadingStarted.load_Relaxed() == 1"), 1u);
    EXPECT_EQ(m_mgr.getLoadCount(id("a")), 0u);
    EXPECT_EQ(m_counters.unloads.load(), 0);

    // The last unuse with a load still counted: reported, then unloaded by nobody but destroyed.
    m_mgr.load(res);
    m_mgr.unuse(res);
    EXPECT_EQ(m_asserts.countMessage("Forgot to call release before unuse on Resource a! (nbLoad = 1)"), 1u);
    EXPECT_EQ(m_mgr.getResourceCount(), 0u);
    EXPECT_EQ(m_counters.live(), 0);

    // Resources the manager does not count.
    CountingRes loose("loose", &m_counters);
    // This object is on the stack and has no entry in the manager, so the calls may only report
    // it; destroying it here would delete a local variable.
    m_mgr.release(&loose);
    m_mgr.unuse(&loose);
    EXPECT_EQ(m_asserts.countMessage("Trying to release Resource \"loose\" but this resource is not ref counted!"), 1u);
    EXPECT_EQ(m_asserts.countMessage("Trying to unuse Resource \"loose\" but this resource is not ref counted!"), 1u);
    // The static forms find the manager through the resource itself. This one has none, so each of
    // the two calls adds one assertion.
    ResHBase::release(&loose);
    ResHBase::unuse(&loose);
    EXPECT_EQ(m_asserts.countExpression("res->getResourceMgr()"), 2u);

    m_mgr.unlockUse(nullptr);
    EXPECT_EQ(m_asserts.countMessage("You have to create the resource before unlocking it."), 1u);
    EXPECT_EQ(m_mgr.getResourceCount(), 0u);
}

TEST_F(ThreadSafeResourceMgrTest, SecondInstanceOfAnIdKeepsTheFirst)
{
    CountingRes* first = m_mgr.use("a");
    CountingRes second("a", &m_counters);
    // The entry keeps the first instance, yet the call still counts a use on it: 1 becomes 2. That
    // is why first is unused twice below. The second instance gets no manager and stays a plain
    // local.
    m_mgr.registerResource(&second);
    EXPECT_EQ(m_asserts.countExpression("returnedRes == res"), 1u);
    EXPECT_EQ(m_mgr.getResource(id("a")), first);
    EXPECT_EQ(m_mgr.getUseCount(id("a")), 2u);
    EXPECT_EQ(second.getResourceMgr(), nullptr);
    m_mgr.unuse(first);
    m_mgr.unuse(first);
    EXPECT_EQ(m_mgr.getResourceCount(), 0u);
}

TEST_F(ThreadSafeResourceMgrTest, ResourceWhoseIdChangedIsReported)
{
    CountingRes* res = m_mgr.use("a");
    m_mgr.load(res);
    res->setPath("b");
    // With the path changed, the resource no longer matches the entry it was counted under. The
    // release is reported and the load of "a" stays counted.
    m_mgr.release(res);
    EXPECT_EQ(m_asserts.countMessage("The Resource \"b\" changed its ResourceId! Was 0x"), 1u);
    EXPECT_EQ(m_mgr.getLoadCount(id("a")), 1u);
    // Restoring the path restores the id, so the load and the use can be given back in the normal
    // way.
    res->setPath("a");
    m_mgr.release(res);
    m_mgr.unuse(res);
    EXPECT_EQ(m_counters.live(), 0);
}

TEST_F(ThreadSafeResourceMgrTest, RegisteredResourcesMadeElsewhere)
{
    CountingRes* made = new CountingRes("made", &m_counters);
    // Registering counts as a use, so the use by key that follows finds this instance and makes it
    // 2.
    m_mgr.addResource(made);
    EXPECT_EQ(m_counters.resourceEvents[1].load(), 1);
    EXPECT_EQ(made->getResourceMgr(), &m_mgr);
    EXPECT_EQ(m_mgr.use("made"), made);
    EXPECT_EQ(m_mgr.getUseCount(id("made")), 2u);

    // Managed only when it already has a manager; by mode 2, 3 or nothing.
    CountingRes* other = new CountingRes("other", &m_counters);
    // This call and modes 1 and 2 do nothing while the resource has no manager, so the only entry
    // is still "made". Mode 3 then registers it with 1 use, and as it now has a manager, the next
    // addManagedResource adds the second.
    m_mgr.addManagedResource(other);
    m_mgr.addResourceAs(other, 1);
    m_mgr.addResourceAs(other, 2);
    EXPECT_EQ(m_mgr.getResourceCount(), 1u);
    m_mgr.addResourceAs(other, 3);
    m_mgr.addManagedResource(other);
    EXPECT_EQ(m_mgr.getUseCount(id("other")), 2u);

    CountingRes* loaded = new CountingRes("loaded", &m_counters);
    // Takes both a use and a load, so releaseAndUnuse alone is enough to destroy the resource.
    EXPECT_EQ(m_mgr.addAndLoadResource(loaded), loaded);
    EXPECT_TRUE(loaded->isLoaded());
    EXPECT_EQ(m_counters.resourceEvents[2].load(), 1);

    ResHBase::releaseAndUnuse(loaded);
    // The casts give both pointers one type, which the braced list needs. Each resource has 2 uses
    // to give back.
    for (Vantu::Resource* res : {static_cast<Vantu::Resource*>(made), static_cast<Vantu::Resource*>(other)})
    {
        m_mgr.unuse(res);
        m_mgr.unuse(res);
    }
    EXPECT_EQ(m_counters.live(), 0);
    EXPECT_EQ(m_asserts.count(), 0u);
}

TEST_F(ThreadSafeResourceMgrTest, SkipUnloadAndSkipDestroy)
{
    m_mgr.setSkipUnload(true);
    CountingRes* res = m_mgr.use("a");
    m_mgr.load(res);
    // The load count still drops to 0 here; only the unloading of the data is left out.
    m_mgr.release(res);
    EXPECT_EQ(m_counters.unloads.load(), 0);
    EXPECT_TRUE(res->isLoaded());
    m_mgr.setSkipUnload(false);
    res->unload(); // the test drops the data itself, so the next first load loads again
    m_mgr.load(res);
    EXPECT_EQ(m_counters.loads.load(), 2);
    m_mgr.release(res);

    m_mgr.setSkipDestroy(true);
    // The entry goes with the last use but the object stays alive, so the test has to delete it.
    m_mgr.unuse(res);
    EXPECT_EQ(m_mgr.getResourceCount(), 0u);
    EXPECT_EQ(m_counters.destroyed.load(), 0);
    delete res;
    EXPECT_EQ(m_counters.violations.load(), 0);
}

// The maximum limits both what is written and what is returned: 2 of the 5 ids first, then all 5
// although there is room for 8.
TEST_F(ThreadSafeResourceMgrTest, ResourceIdsUpToTheMaximum)
{
    const char* keys[] = {"k0", "k1", "k2", "k3", "k4"};
    std::vector<CountingRes*> held;
    for (const char* key : keys)
        held.push_back(m_mgr.use(key));
    uint32_t ids[8] = {};
    EXPECT_EQ(m_mgr.getResourceIds(ids, 2), 2u);
    EXPECT_EQ(m_mgr.getResourceIds(ids, 8), 5u);
    for (CountingRes* res : held)
        m_mgr.unuse(res);
}

TEST_F(ThreadSafeResourceMgrTest, LeftoversAreDumpedAndReported)
{
    // Declared outside the manager's scope, because the resources outlive the manager and are
    // deleted at the end.
    std::vector<CountingRes*> left;
    // The list of leftovers goes to standard output from the manager's destructor, so the capture
    // has to start before the inner scope and end after it.
    testing::internal::CaptureStdout();
    {
        CountingMgr mgr(&m_counters);
        mgr.setLeakCheck(true);
        left.push_back(mgr.use("left/one"));
        left.push_back(mgr.use("left/two"));
        mgr.load(left[1]);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Resource left/one (1 uses, 0 loads)\n"), std::string::npos);
    EXPECT_NE(out.find("Resource left/two (1 uses, 1 loads)\n"), std::string::npos);
    EXPECT_EQ(m_asserts.countMessage("2 resources of type Counting were not destroyed!"), 1u);
    EXPECT_EQ(m_asserts.countExpression("getResourceCount() == 0"), 1u);
    EXPECT_EQ(m_asserts.asserts()[0].category, Vantu::kAssertCategoryEngineMemoryLeak);
    // The table was emptied, not the resources.
    EXPECT_EQ(m_counters.live(), 2);
    // Destroying the manager does not destroy what it still held, so these objects belong to the
    // test.
    for (CountingRes* res : left)
        delete res;
}

TEST_F(ThreadSafeResourceMgrTest, CountsNeverGoBelowZero)
{
    // The last release waits for a load still running; a release that overtakes it finds the
    // count at 0 and leaves it there.
    CountingRes* res = m_mgr.use("a");
    // False means that the caller has to do the load and then call unlockLoading. The load is
    // already counted, so the count is 1 from here on.
    ASSERT_FALSE(m_mgr.lockLoading(res)); // this thread loads
    std::thread last([&] { m_mgr.release(res); });
    // A count of 0 proves that the other thread has counted down, although its release cannot
    // finish until the load does.
    ASSERT_TRUE(eventually([&] { return m_mgr.getLoadCount(id("a")) == 0; }));
    m_mgr.release(res);
    EXPECT_EQ(m_asserts.countMessage("Too many releases on Resource a!"), 1u);
    EXPECT_EQ(m_mgr.getLoadCount(id("a")), 0u);
    res->load();
    // Ends the load and lets the waiting release go on to unload. Without it the join below would
    // never return.
    m_mgr.unlockLoading(res);
    last.join();
    EXPECT_EQ(m_counters.unloads.load(), 1);

    m_mgr.unuse(res);
    EXPECT_EQ(m_mgr.getResourceCount(), 0u);
    EXPECT_EQ(m_counters.live(), 0);
    EXPECT_EQ(m_counters.violations.load(), 0);
}

TEST_F(ThreadSafeResourceMgrTest, UnuseAfterTheLastIsReported)
{
    // The last use goes with its entry, so one more finds nothing to count down.
    m_mgr.setSkipDestroy(true);
    CountingRes* res = m_mgr.use("b");
    m_mgr.unuse(res);
    m_mgr.unuse(res);
    EXPECT_EQ(m_asserts.countMessage("Trying to unuse Resource \"b\" (Counting) but its use count is already 0!"), 1u);
    EXPECT_EQ(m_mgr.getResourceCount(), 0u);
    delete res;
}

TEST_F(ThreadSafeResourceMgrTest, EveryWaiterOfOneCreationGoesOn)
{
    Gate gate;
    // Stops the creating thread inside its creation, which leaves the entry pending while the
    // others arrive.
    m_counters.onCreate = [&] { gate.wait(); };
    constexpr int kThreads = 4;
    std::vector<CountingRes*> got(kThreads, nullptr);
    std::vector<std::thread> threads;
    // The index is captured by value, as the loop changes it while threads start. Each thread
    // writes a slot of its own, so the vector needs no lock.
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] { got[i] = m_mgr.use("shared"); });
    ASSERT_TRUE(gate.waitArrived(1));
    // The others find the pending entry and wait on its counter.
    ASSERT_TRUE(eventually([&] { return m_mgr.getUseCount(id("shared")) == kThreads; }));
    gate.open();
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(m_counters.created.load(), 1);
    for (CountingRes* res : got)
        EXPECT_EQ(res, got[0]);
    EXPECT_EQ(m_mgr.getUseCount(id("shared")), uint32_t(kThreads));
    for (CountingRes* res : got)
        m_mgr.unuse(res);
    EXPECT_EQ(m_counters.live(), 0);
}

TEST_F(ThreadSafeResourceMgrTest, EveryWaiterOfOneLoadGoesOnOnceItIsDone)
{
    CountingRes* res = m_mgr.use("shared");
    Gate gate;
    m_counters.onLoad = [&] { gate.wait(); };
    constexpr int kThreads = 4;
    std::atomic<int> sawLoaded{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            // A load that joins a running one must not return before the data is there; the check
            // right after it would catch an early return.
            m_mgr.load(res);
            if (res->isLoaded())
                sawLoaded.fetch_add(1);
        });
    ASSERT_TRUE(gate.waitArrived(1));
    ASSERT_TRUE(eventually([&] { return m_mgr.getLoadCount(id("shared")) == kThreads; }));
    // All 4 loads are counted by now, but the one real load is still held at the gate, so no
    // caller may have got past its load.
    EXPECT_EQ(sawLoaded.load(), 0);
    gate.open();
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(sawLoaded.load(), kThreads);
    EXPECT_EQ(m_counters.loads.load(), 1);
    for (int i = 0; i < kThreads; ++i)
        m_mgr.release(res);
    m_mgr.unuse(res);
    EXPECT_EQ(m_counters.unloads.load(), 1);
    EXPECT_EQ(m_counters.live(), 0);
}

TEST_F(ThreadSafeResourceMgrTest, WaitingForAnEntryHeldThroughAnUnloadBacksOff)
{
    // A release holds the entry while the data goes; a load of it meanwhile retries its
    // try-lock, and must not burn a processor doing so.
    CountingRes* res = m_mgr.use("a");
    m_mgr.load(res);
    Gate gate;
    // Blocks the release in the middle of its unload, so that the entry stays held for as long as
    // the test wants.
    m_counters.onUnload = [&] { gate.wait(); };
    std::thread releaser([&] { m_mgr.release(res); });
    ASSERT_TRUE(gate.waitArrived(1));
    std::atomic<int64_t> cpuNs{0};
    std::atomic<bool> done{false};
    std::thread loader([&] {
        timespec start{}, end{};
        // This clock counts the processor time of the calling thread alone, so time spent asleep
        // does not add to it.
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        m_mgr.load(res);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        cpuNs = (end.tv_sec - start.tv_sec) * 1000000000ll + (end.tv_nsec - start.tv_nsec);
        done = true;
    });
    // Gives the loader time to show how it waits. The limit below is 100 ms of processor time, a
    // third of this pause, which leaves room for retries that sleep in between.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(done.load());
    gate.open();
    releaser.join();
    loader.join();
    // A hot spin would have used about the whole 300 ms.
    EXPECT_LT(cpuNs.load(), 100'000'000);
    EXPECT_TRUE(res->isLoaded());
    // The first load, and a second because the data was unloaded before the waiting load got the
    // entry.
    EXPECT_EQ(m_counters.loads.load(), 2);
    m_mgr.release(res);
    m_mgr.unuse(res);
    EXPECT_EQ(m_counters.live(), 0);
    EXPECT_EQ(m_counters.violations.load(), 0);
}

TEST_F(ThreadSafeResourceMgrTest, FailedCreationWakesItsWaiters)
{
    Gate gate;
    std::atomic<int> creations{0};
    // Only the first creation stops at the gate; the one the waiter makes later runs through.
    m_counters.onCreate = [&] {
        if (creations.fetch_add(1) == 0)
            gate.wait();
    };
    m_counters.failCreate = true;
    // Starts as a non-null dummy that is never dereferenced, so the null check at the end proves
    // that use() itself returned null.
    CountingRes* first = reinterpret_cast<CountingRes*>(1);
    CountingRes* second = nullptr;
    std::thread creator([&] { first = m_mgr.use("x"); });
    ASSERT_TRUE(gate.waitArrived(1));
    std::thread waiter([&] { second = m_mgr.use("x"); });
    // Both uses are counted while the creation is pending. The failed creator gives its own back,
    // so 1 is left for the waiter.
    ASSERT_TRUE(eventually([&] { return m_mgr.getUseCount(id("x")) == 2; }));
    gate.open();
    creator.join();
    waiter.join(); // does not hang: it takes over the creation
    EXPECT_EQ(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(m_mgr.getUseCount(id("x")), 1u);
    EXPECT_GE(m_asserts.countExpression("res && res->getResourceId() == id"), 1u);
    m_mgr.unuse(second);
    EXPECT_EQ(m_counters.live(), 0);
}

// Enabling nests: two enables need two process calls. The first only lowers the level, so the load
// is still counted and the resource alive; the second runs the queued release and then the unuse.
TEST_F(ThreadSafeResourceMgrTest, ReleaseUnuseQueueDefersUntilTheLastLevelIsProcessed)
{
    CountingRes* res = m_mgr.use("a");
    m_mgr.load(res);
    m_mgr.enableReleaseUnuseQueue();
    m_mgr.enableReleaseUnuseQueue();
    m_mgr.release(res);
    m_mgr.unuse(res);
    m_mgr.processReleaseUnuseQueue();
    EXPECT_EQ(m_mgr.getLoadCount(id("a")), 1u);
    EXPECT_EQ(m_counters.live(), 1);
    m_mgr.processReleaseUnuseQueue();
    EXPECT_EQ(m_counters.unloads.load(), 1);
    EXPECT_EQ(m_counters.live(), 0);

    // Processing without enabling is reported and does not leave the queue half-enabled.
    m_mgr.processReleaseUnuseQueue();
    EXPECT_EQ(m_asserts.countExpression("m_enabled.fetchAdd_SeqCst(-1) > 0"), 1u);
    res = m_mgr.use("b");
    m_mgr.enableReleaseUnuseQueue();
    m_mgr.unuse(res);
    EXPECT_EQ(m_counters.live(), 1);
    m_mgr.processReleaseUnuseQueue();
    EXPECT_EQ(m_counters.live(), 0);
}

TEST_F(ThreadSafeResourceMgrTest, QueuedCallsFromManyThreadsRunOnce)
{
    constexpr int kProducers = 4;
    constexpr int kCalls = 2000;
    CountingRes* res = m_mgr.use("a");
    // Adds 4 * 2000 = 8000 uses to the first one, one for each unuse the producers will queue.
    for (int i = 0; i < kProducers * kCalls; ++i)
        m_mgr.useById(id("a"));
    m_mgr.enableReleaseUnuseQueue();
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i)
                m_mgr.unuse(res);
        });
    for (std::thread& t : producers)
        t.join();
    // Nothing has run yet, so the count is still 8001. Processing must bring it to exactly 1: a
    // lost call would leave more, a repeated one less.
    EXPECT_EQ(m_mgr.getUseCount(id("a")), uint32_t(kProducers * kCalls + 1));
    m_mgr.processReleaseUnuseQueue();
    EXPECT_EQ(m_mgr.getUseCount(id("a")), 1u);
    m_mgr.unuse(res);
    EXPECT_EQ(m_counters.live(), 0);
    EXPECT_EQ(m_asserts.count(), 0u);
}

// --- handles -------------------------------------------------------------------------------

TEST_F(ThreadSafeResourceMgrTest, SynchronousHandles)
{
    // Flag 1 stands for a held use and 3 for a use together with a load. Nothing runs
    // asynchronously here, so the request stays the invalid counter id.
    const ResHBase::Handle used = ResHBase::buildUseHandle(&m_mgr, "h");
    EXPECT_EQ(used.request, Vantu::INVALID_SYNC_COUNTER_ID);
    EXPECT_EQ(used.id, id("h"));
    EXPECT_EQ(used.flags, 1u);
    EXPECT_EQ(m_counters.keyEvents[1].load(), 1);

    const ResHBase::Handle both = ResHBase::buildUseAndLoadHandle(&m_mgr, "h");
    EXPECT_EQ(both.request, Vantu::INVALID_SYNC_COUNTER_ID);
    EXPECT_EQ(both.id, id("h"));
    EXPECT_EQ(both.flags, 3u);
    EXPECT_EQ(m_counters.keyEvents[3].load(), 1);

    Vantu::Resource* res = m_mgr.resolveHandle(both);
    ASSERT_NE(res, nullptr);
    // One use from each handle and one load from the second; resolving a handle adds to neither
    // count.
    EXPECT_EQ(ResHBase::getUseCount(res), 2u);
    EXPECT_EQ(ResHBase::getLoadCount(res), 1u);

    Vantu::Resource* loaded = ResHBase::acquireLoaded(&m_mgr, "h");
    EXPECT_EQ(loaded, res);
    EXPECT_EQ(ResHBase::getUseCount(res), 3u);
    EXPECT_EQ(ResHBase::getLoadCount(res), 2u);
    EXPECT_EQ(m_counters.loads.load(), 1);

    // Gives back what the flags say: a use and a load for this handle, only a use for the next.
    // From 3 uses and 2 loads, 1 of each is left, those of acquireLoaded.
    ResHBase::dropHandle(&m_mgr, both);
    ResHBase::dropHandle(&m_mgr, used);
    EXPECT_EQ(ResHBase::getUseCount(res), 1u);
    EXPECT_EQ(ResHBase::getLoadCount(res), 1u);
    ResHBase::releaseAndUnuse(loaded);
    EXPECT_EQ(m_counters.live(), 0);

    // A handle whose resource is gone.
    ResHBase::dropHandle(&m_mgr, used);
    EXPECT_EQ(m_asserts.countMessage("Trying to cancel an async request for ResourceId"), 1u);
}

TEST_F(ThreadSafeResourceMgrTest, ByKeyOperations)
{
    // Unknown keys are no misuse: the load returns null and the others do nothing, without an
    // assertion.
    EXPECT_EQ(m_mgr.loadByKey("none"), nullptr);
    m_mgr.releaseByKey("none");
    m_mgr.unuseByKey("none");
    m_mgr.releaseAndUnuseByKey("none");
    EXPECT_EQ(m_asserts.count(), 0u);

    CountingRes* res = static_cast<CountingRes*>(ResHBase::acquireUsed(&m_mgr, "K"));
    EXPECT_FALSE(res->isLoaded());
    // Loading by key takes no use. The count is still 1 here, so the useById below makes it 2 and
    // unuseByKey brings it back to 1.
    EXPECT_EQ(m_mgr.loadByKey("k"), res);
    EXPECT_TRUE(res->isLoaded());
    m_mgr.useById(id("k"));
    m_mgr.releaseByKey("k");
    EXPECT_FALSE(res->isLoaded());
    m_mgr.unuseByKey("k");
    EXPECT_EQ(m_mgr.getUseCount(id("k")), 1u);
    m_mgr.loadByKey("k");
    m_mgr.releaseAndUnuseByKey("K");
    EXPECT_EQ(m_counters.live(), 0);
}

TEST_F(ThreadSafeResourceMgrTest, HandleDispatchersByMode)
{
    // Null is accepted in every mode.
    for (int32_t mode = 0; mode <= 5; ++mode)
    {
        ResHBase::loadByMode(nullptr, mode);
        ResHBase::releaseByMode(nullptr, mode);
        ResHBase::unuseByMode(nullptr, mode);
    }
    // Modes 1 and 4 load and unload directly; 4 deletes on unuse; 2 only with a manager.
    CountingRes* plain = new CountingRes("plain", &m_counters);
    ResHBase::loadByMode(plain, 1);
    EXPECT_TRUE(plain->isLoaded());
    // Load and release may use different modes here, because 1 and 4 both act on the resource
    // directly and count nothing.
    ResHBase::releaseByMode(plain, 4);
    EXPECT_FALSE(plain->isLoaded());
    // Mode 1 leaves the object alive, and mode 2 below does nothing to it without a manager, so it
    // is still there for mode 4 to delete.
    ResHBase::unuseByMode(plain, 1);
    ResHBase::loadByMode(plain, 2);
    ResHBase::releaseByMode(plain, 2);
    ResHBase::unuseByMode(plain, 2);
    EXPECT_EQ(m_counters.loads.load(), 1);
    EXPECT_EQ(m_asserts.count(), 0u);
    ResHBase::unuseByMode(plain, 4);
    EXPECT_EQ(m_counters.live(), 0);

    Vantu::Resource* managed = ResHBase::acquireUsed(&m_mgr, "m");
    // With a manager, modes 3 and 2 both go through its counts, so the two loads add up to 2 and
    // each needs its release.
    ResHBase::loadByMode(managed, 3);
    ResHBase::loadByMode(managed, 2);
    EXPECT_EQ(ResHBase::getLoadCount(managed), 2u);
    ResHBase::releaseByMode(managed, 3);
    ResHBase::releaseByMode(managed, 2);
    ResHBase::unuseByMode(managed, 2);
    EXPECT_EQ(m_counters.live(), 0);
    EXPECT_EQ(m_asserts.count(), 0u);
}

} // namespace
