/*
 * Checks that agent lists stay sound when the agents they update remove, destroy, delete or add
 * agents in the middle of the walk. A scripted agent writes its updates, disposal and destruction
 * to a global log, and many tests compare that log with the expected order of events. An agent
 * destroyed during a walk is still alive when the walk ends: it waits in the garbage queue until
 * rd::Garbage::collect disposes and frees it, so a test has to collect before it looks for the
 * destructor. Pooled delayed agents go back to their pool instead, and the later tests follow them
 * through release and reuse, along with callbacks that end the agent or list that is running them.
 */
#include "rd/Agent.h"
#include "rd/Garbage.h"
#include "dev/libs/r/rs/FrameHarness.h"
#include "rs/Framework.h"
#include "rs/Timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using rd::Agent;
using rd::AgentList;

std::vector<std::string> g_log;
// Holds the addresses of the spies not yet deleted, stored from a Spy pointer so that they can be
// cast back to one. The destructor erases its own entry, so code that deletes spies in a loop has
// to walk a copy of the set.
std::set<void*> g_alive;

// Logs its updates and deletion, and runs a scripted action in its update.
class Spy : public Agent
{
public:
    Spy(const char* n, AgentList* list) : Agent(n, list) { g_alive.insert(this); }
    ~Spy() override
    {
        g_alive.erase(this);
        g_log.push_back(std::string("~") + name.c_str());
    }
    void update(double) override
    {
        // Logged before the action runs, because the action may delete this spy and its name with
        // it.
        g_log.push_back(name.c_str());
        if (action)
        {
            // The action runs from a local copy, and the member is cleared before the call, not
            // after. A call that deletes the spy destroys the member too, so nothing of the object
            // may be touched once it returns.
            auto a = action;
            if (once)
                action = nullptr;
            a();
        }
    }
    void dispose() override { g_log.push_back(std::string("dispose ") + name.c_str()); }
    std::function<void()> action;
    bool once = true;
};

// The log and the live set are globals that outlast a test, so both are emptied before each one.
class AgentTest : public rtest::FrameHarness
{
protected:
    void SetUp() override
    {
        FrameHarness::SetUp();
        g_log.clear();
        g_alive.clear();
    }
};

// Three agents stand in one list and b changes it during its own update. The first walk shows what
// the change does at once, the second shows the list once it has settled.
TEST_F(AgentTest, WalkMutations)
{
    struct Case
    {
        const char* what;
        std::function<void(AgentList&, Spy*, Spy*, Spy*)> act; // act runs in b's update
        std::vector<std::string> firstWalk;
        std::vector<std::string> secondWalk;
    };
    // A removal waits for the end of the walk, so a removed agent whose turn is still to come is
    // updated once more. A deletion counts at once and the walk skips the agent. An added agent
    // goes to the end and is reached by the same walk.
    const std::vector<Case> cases = {
        {"remove self", [](AgentList& l, Spy*, Spy* b, Spy*) { l.remove(b); }, {"a", "b", "c"}, {"a", "c"}},
        {"remove a later one, still updated in this walk",
         [](AgentList& l, Spy*, Spy*, Spy* c) { l.remove(c); },
         {"a", "b", "c"},
         {"a", "b"}},
        {"delete a later one: never called after deletion",
         [](AgentList&, Spy*, Spy*, Spy* c) { delete c; },
         {"a", "b", "~c"},
         {"a", "b"}},
        {"delete an earlier one", [](AgentList&, Spy* a, Spy*, Spy*) { delete a; }, {"a", "b", "~a", "c"}, {"b", "c"}},
        {"delete self", [](AgentList&, Spy*, Spy* b, Spy*) { delete b; }, {"a", "b", "~b", "c"}, {"a", "c"}},
        {"add a new one: runs in this walk",
         [](AgentList& l, Spy*, Spy*, Spy*) { new Spy("d", &l); },
         {"a", "b", "c", "d"},
         {"a", "b", "c", "d"}},
        {"remove self then add back",
         [](AgentList& l, Spy*, Spy* b, Spy*) {
             // The removal is still open when b comes back. It must not strike the b that was
             // added again, which therefore runs once in both walks.
             b->removeFromList();
             l.add(b);
         },
         {"a", "b", "c"},
         {"a", "b", "c"}},
        {"removeFromList then push back",
         [](AgentList& l, Spy*, Spy* b, Spy*) {
             b->removeFromList();
             l.push(b);
         },
         {"a", "b", "c"},
         {"a", "b", "c"}},
        {"removed then deleted after a pending removal",
         [](AgentList& l, Spy*, Spy*, Spy* c) {
             // The list still has c down for removal when c dies. The destructor has to withdraw
             // it there as well, or the end of the walk would work on a freed agent.
             l.remove(c);
             delete c;
         },
         {"a", "b", "~c"},
         {"a", "b"}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        g_log.clear();
        AgentList list;
        Spy* a = new Spy("a", &list);
        Spy* b = new Spy("b", &list);
        Spy* c = new Spy("c", &list);
        // With deleteSelf set, the list frees the agents it still holds when it goes out of scope.
        // Those taken out are left to the loop after the cases.
        a->deleteSelf = b->deleteSelf = c->deleteSelf = true;
        // Runs in the first walk only, since a spy drops its action after one call unless told
        // otherwise.
        b->action = [&] { k.act(list, a, b, c); };
        list.update(0.016);
        EXPECT_EQ(g_log, k.firstWalk);
        g_log.clear();
        list.update(0.016);
        EXPECT_EQ(g_log, k.secondWalk);
        // Once the walk is over no removal is left open, no null slot remains and the agents still
        // listed name this list as their owner.
        EXPECT_EQ(list.pendingRemovals.size(), 0u);
        for (Agent* ag : list.agents)
            EXPECT_NE(ag, nullptr);
        for (Agent* ag : list.agents)
            EXPECT_EQ(ag->owner, &list);
    }
    // Agents taken out of the list are freed here, the others were freed with it.
    for (void* p : std::set<void*>(g_alive))
        delete static_cast<Spy*>(p);
}

TEST_F(AgentTest, DestroyDuringWalkGoesToTheGarbage)
{
    AgentList list;
    Spy* a = new Spy("a", &list);
    Spy* b = new Spy("b", &list);
    a->deleteSelf = b->deleteSelf = true;
    a->action = [&] { b->destroy(); };
    list.update(0.016);
    // b is still updated in this walk and alive afterwards; nothing disposed yet.
    EXPECT_EQ(g_log, (std::vector<std::string>{"a", "b"}));
    // The end of the walk has taken b out of the list, and the garbage queue now holds it.
    EXPECT_EQ(list.agents, (std::vector<Agent*>{a}));
    EXPECT_EQ(rd::Garbage::pending(), 1u);
    // Collecting calls dispose first and the destructor second, so dispose still works on a whole
    // object.
    rd::Garbage::collect();
    EXPECT_EQ(g_log, (std::vector<std::string>{"a", "b", "dispose b", "~b"}));
    EXPECT_EQ(rd::Garbage::pending(), 0u);
}

TEST_F(AgentTest, AllDestroyingThemselvesLeaveTheListEmpty)
{
    AgentList list;
    for (const char* n : {"a", "b", "c"})
    {
        Spy* s = new Spy(n, &list);
        s->deleteSelf = true;
        s->action = [s] { s->destroy(); };
    }
    list.update(0.016);
    EXPECT_TRUE(list.empty());
    rd::Garbage::collect();
    // The agents were queued in walk order, so c is the last to be freed.
    EXPECT_EQ(g_log.back(), "~c");
}

TEST_F(AgentTest, DeletedWhileTrashedLeavesTheGarbageQueue)
{
    AgentList list;
    Spy* a = new Spy("a", &list);
    a->action = [a] { a->destroy(); };
    list.update(0.016);
    ASSERT_EQ(rd::Garbage::pending(), 1u);
    // Since deleteSelf is not set, the test frees the agent itself. The destructor has to take it
    // off the queue, or the next collect would reach a dead pointer.
    delete a;
    EXPECT_EQ(rd::Garbage::pending(), 0u);
    rd::Garbage::collect(); // ASan: no use of the dead agent
}

TEST_F(AgentTest, DeletedProcessLeavesTheRegistry)
{
    Spy* p = new Spy("p", nullptr);
    // The registry keeps a bare pointer and no list is involved, so the agent's destructor alone
    // can take it out.
    rs::addProcess(p, 0);
    EXPECT_TRUE(rs::isProcess(p));
    delete p;
    // The delete has just logged its own entry. With the log emptied, an entry after the update
    // could come only from a call to the dead process.
    g_log.clear();
    rs::updateProcesses(0.016);
    EXPECT_TRUE(g_log.empty());
    EXPECT_TRUE(rs::processes.empty());
}

TEST_F(AgentTest, DelayTable)
{
    struct Case
    {
        float delayMs;
        double speed; // 0: no speed source
        int firesAt;  // update number, 16 ms steps
    };
    // An update takes 16 ms off the delay, times the speed of the source. For 100 ms, six updates
    // make 96 and the seventh 112, so it fires at 7. At speed 2, three make 96 and the fourth 128,
    // so it fires at 4. Reaching the delay exactly is enough: 32 ms fires at 2, and a delay of 0
    // at the first update.
    const Case cases[] = {{0.0f, 0.0, 1}, {100.0f, 0.0, 7}, {100.0f, 2.0, 4}, {16.0f, 0.0, 1}, {32.0f, 0.0, 2}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.delayMs);
        AgentList list;
        int fired = 0;
        int firedAt = 0;
        rd::AnimBus bus;
        bus.speed = k.speed;
        int step = 0;
        rd::GDelayedAgent* d = rd::GDelayedAgent::create(
            [&] {
                ++fired;
                firedAt = step;
            },
            k.delayMs, &list);
        if (k.speed > 0.0)
            d->speedSource = &bus;
        // The counter is the variable the callback captured, so firedAt names the update that
        // fired. Ten updates go past the latest expected one, 7, and so would also catch a second
        // firing.
        for (step = 1; step <= 10; ++step)
            list.update(0.016);
        EXPECT_EQ(fired, 1);
        EXPECT_EQ(firedAt, k.firesAt);
        EXPECT_TRUE(list.empty());
    }
}

// The first agent fires and returns to the pool while the walk goes on, and a later agent in that
// walk takes it out again. The list then holds an agent that is both leaving and newly added.
TEST_F(AgentTest, PooledDelayedAgentReusedInTheSameWalkStillFires)
{
    AgentList list;
    auto& pool = rd::GDelayedAgent::pool();
    int first = 0;
    int second = 0;
    rd::GDelayedAgent* d = rd::GDelayedAgent::create([&] { ++first; }, 0.0f, &list);
    Spy* later = new Spy("later", &list);
    later->deleteSelf = true;
    rd::GDelayedAgent* again = nullptr;
    // The delay of 10 ms is shorter than a 16 ms step, so the new timer is due at its first
    // update, which comes in the next walk.
    later->action = [&] { again = rd::GDelayedAgent::create([&] { ++second; }, 10.0f, &list); };
    list.update(0.016);
    EXPECT_EQ(first, 1);
    ASSERT_EQ(again, d); // the fired agent was handed out again
    // The removal left over from the first firing must not throw out the agent in its second life.
    EXPECT_TRUE(list.contains(d));
    EXPECT_EQ(d->owner, &list);
    list.update(0.016);
    EXPECT_EQ(second, 1);
    // Waiting once and active nowhere: two lives in quick succession must not release it twice.
    EXPECT_EQ(std::count(pool.pooled.begin(), pool.pooled.end(), d), 1);
    EXPECT_EQ(std::count(pool.active.begin(), pool.active.end(), d), 0);
}

// The delayed agents live in the framework's typed pool: last in, first out, a second release
// changes nothing, and the cleaner forgets the speed source on the way out and back.
TEST_F(AgentTest, DelayedAgentsComeFromTheTypedPool)
{
    static_assert(std::is_same_v<decltype(rd::GDelayedAgent::pool()), rs::Pool<rd::GDelayedAgent>&>);
    rs::Pool<rd::GDelayedAgent>& pool = rd::GDelayedAgent::pool();
    AgentList list;
    rd::AnimBus bus;
    rd::GDelayedAgent* a = rd::GDelayedAgent::create([] {}, 100.0f, &list);
    rd::GDelayedAgent* b = rd::GDelayedAgent::create([] {}, 100.0f, &list);
    a->speedSource = &bus;
    EXPECT_EQ(std::count(pool.active.begin(), pool.active.end(), a), 1);
    // Outside a walk the agent is back in the pool at once, and its speed source is already
    // cleared there. The bus may not outlive the pool, so a pointer kept to it could dangle.
    a->destroy();
    EXPECT_EQ(a->speedSource, nullptr);
    b->destroy();
    const size_t waiting = pool.pooled.size();
    pool.release(b);
    EXPECT_EQ(pool.pooled.size(), waiting) << "released twice, waiting once";
    // Since a went back before b, b comes out first and a second. The new delay of 5 replaces the
    // 100 left from the earlier use.
    EXPECT_EQ(rd::GDelayedAgent::create([] {}, 5.0f, &list), b) << "the last one back goes out first";
    rd::GDelayedAgent* next = rd::GDelayedAgent::create([] {}, 5.0f, &list);
    EXPECT_EQ(next, a);
    EXPECT_FLOAT_EQ(next->remainingMs, 5.0f);
    EXPECT_TRUE(next->fromPool);
    // Pooled agents are released to their pool here, not freed, so asking about them afterwards is
    // valid.
    list.deleteAll();
    EXPECT_TRUE(pool.isWaiting(a));
    EXPECT_TRUE(pool.isWaiting(b));
}

TEST_F(AgentTest, DeleteAllOnAMixedList)
{
    struct Embedded
    {
        Spy member{"member", nullptr};
    };
    auto& pool = rd::GDelayedAgent::pool();
    Embedded host;
    // The spy is a member of host and not a heap object of its own. This mark keeps the list from
    // deleting it.
    host.member.embedded = true;
    {
        AgentList list;
        Spy* self = new Spy("self", &list);
        self->deleteSelf = true;
        new Spy("plain", &list);
        list.add(&host.member);
        rd::GDelayedAgent* pooled = rd::GDelayedAgent::create([] {}, 1000.0f, &list);
        // Counted after the pooled agent was created, so the differences below come from deleteAll
        // alone.
        const size_t activeBefore = pool.active.size();
        const size_t pooledBefore = pool.pooled.size();
        // Spies on the heap are deleted with or without deleteSelf, the embedded one is only
        // detached and loses its owner, and the pooled one moves from active to waiting.
        list.deleteAll();
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "~self"), 1);
        EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "~plain"), 1);
        EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "~member"), 0);
        EXPECT_EQ(host.member.owner, nullptr);
        EXPECT_EQ(pool.active.size(), activeBefore - 1);
        EXPECT_EQ(pool.pooled.size(), pooledBefore + 1);
        EXPECT_EQ(pool.pooled.back(), pooled);
    }
}

TEST_F(AgentTest, NestedDeleteAllAndCascadingDeletes)
{
    AgentList inner;
    AgentList outer;
    Spy* x = new Spy("x", &inner);
    Spy* y = new Spy("y", &inner);
    (void)x;
    (void)y;
    // An agent whose deletion deletes its sibling and empties another list.
    struct Cascade : Spy
    {
        Cascade(AgentList* l, Spy* sib, AgentList* other) : Spy("cascade", l), sibling(sib), otherList(other) {}
        ~Cascade() override
        {
            // Runs inside the outer list's deleteAll. It takes another agent out of the list being
            // emptied and starts a second deleteAll on the inner list before the first has
            // finished.
            delete sibling;
            otherList->deleteAll();
        }
        Spy* sibling;
        AgentList* otherList;
    };
    Spy* sibling = new Spy("sibling", nullptr);
    new Cascade(&outer, sibling, &inner);
    // The list has to reach cascade before sibling, since cascade's destructor deletes sibling and
    // one already freed would be deleted twice.
    outer.add(sibling);
    outer.deleteAll();
    EXPECT_TRUE(outer.empty());
    EXPECT_TRUE(inner.empty());
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "~sibling"), 1);
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "~x"), 1);
}

TEST_F(AgentTest, BackwardWalksSurviveCascades)
{
    // Destroying the last agent destroys the two before it: the walk re-checks its index.
    struct Killer : Spy
    {
        using Spy::Spy;
        void dispose() override
        {
            Spy::dispose();
            // With k at index 2 going first, the list can shrink from three agents to none in one
            // step, which leaves the walk's next index, 1, past the end.
            for (Spy* v : victims)
                v->destroy();
        }
        std::vector<Spy*> victims;
    };
    // The list's destructor and destroyAll are both put through the same cascade. The list is on
    // the heap so that the first pass can choose when the destructor runs.
    for (int useDestructor = 0; useDestructor < 2; ++useDestructor)
    {
        g_log.clear();
        auto* list = new AgentList();
        Spy* a = new Spy("a", list);
        Spy* b = new Spy("b", list);
        Killer* k = new Killer("k", list);
        a->deleteSelf = b->deleteSelf = k->deleteSelf = true;
        k->victims = {a, b};
        if (useDestructor)
            delete list;
        else
            list->destroyAll();
        EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "~a"), 1);
        EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "~b"), 1);
        EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "~k"), 1);
        if (!useDestructor)
        {
            EXPECT_TRUE(list->empty());
            delete list;
        }
    }
}

TEST_F(AgentTest, SafeDeleteDuringAWalkWaitsForTheDelayedPass)
{
    AgentList list;
    Spy* a = new Spy("a", &list);
    a->action = [a] { a->safeDelete(); };
    list.update(0.016);
    EXPECT_EQ(g_log, (std::vector<std::string>{"a"}));
    // The agent leaves the list with the walk, but the delete waits for rs::Timer, so the update
    // still on the stack never returns into a freed object.
    EXPECT_TRUE(list.empty());
    rs::Timer::updateDelayedCalls();
    EXPECT_EQ(g_log.back(), "~a");
}

TEST_F(AgentTest, AddMovesBetweenListsAndIgnoresDuplicates)
{
    AgentList one;
    AgentList two;
    Spy* a = new Spy("a", &one);
    one.add(a);
    EXPECT_EQ(one.size(), 1u);
    // An agent has one owner at a time, so adding it to a second list also takes it out of the
    // first.
    two.add(a);
    EXPECT_TRUE(one.empty());
    EXPECT_EQ(a->owner, &two);
    two.remove(a);
    EXPECT_EQ(a->owner, nullptr);
    two.remove(a); // not there: owner cleared, nothing else
    delete a;
}

TEST_F(AgentTest, NamesTagsAndQueries)
{
    AgentList list;
    Agent* a = new Agent(&list);
    a->deleteSelf = true;
    const int32_t uid = a->uid;
    a->setNameWithUid("DelayedAgent");
    EXPECT_EQ(std::string(a->name.c_str()), "DelayedAgent#" + std::to_string(uid));
    // Tags are separated by commas and matched without regard to spaces around them or to case, so
    // "b" finds " B".
    a->tags = " a, B";
    EXPECT_EQ(list.findByTag("b"), a);
    EXPECT_EQ(list.findByTag("c"), nullptr);
    EXPECT_EQ(list.findByName(nullptr), nullptr);
    a->setName("hero");
    EXPECT_EQ(list.findByName("hero"), a);
    EXPECT_EQ(list.first(), a);
    Agent* b = new Agent(nullptr);
    // Uids are handed out in sequence, which holds here because no other agent is created between
    // the two.
    EXPECT_EQ(b->uid, uid + 1);
    EXPECT_FALSE(list.contains(b));
    list.name = "things";
    EXPECT_TRUE(list.hasName("things"));
    EXPECT_FALSE(list.hasName(nullptr));
    delete b;
}

TEST_F(AgentTest, AnonAndDelayedFactories)
{
    AgentList list;
    double got = 0.0;
    int plain = 0;
    list.addAnon("t", std::function<void(double)>([&](double dt) { got = dt; }));
    list.addAnon(std::function<void()>([&] { ++plain; }));
    int fired = 0;
    // Two updates of 16 ms make 32, so a delay of 20 runs out in the second one.
    list.addDelayed(20.0, [&] { ++fired; });
    list.update(0.016);
    list.update(0.016);
    EXPECT_DOUBLE_EQ(got, 0.016);
    EXPECT_EQ(plain, 2);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(list.size(), 2u); // the delayed agent freed itself
    list.deleteAll();
}

// Each agent kind whose update runs a callable, with a callable (its captures too big for
// std::function's inline buffer) that ends its agent, its list, or itself, then reads its own
// captures: nothing freed is touched, and what is left still runs. The held-out callable keeps
// its own state between updates.
TEST_F(AgentTest, ACallbackSurvivesEndingItsAgentItsListOrItself)
{
    struct World
    {
        // On the heap because one of the rows deletes it from inside its own update.
        AgentList* list = new AgentList();
        Agent* agent = nullptr;
        // Set by a row that hands its agent out again or installs another callable.
        int replacementCalls = 0;
        bool listDeleted = false;
        bool anon = false;
    };
    using Ender = std::function<void(World&)>;
    struct Kind
    {
        const char* name;
        // Makes the agent on w.list with a callable that runs end once, then reads its captures.
        std::function<Agent*(World& w, Ender end)> make;
        bool pooled;
        bool anon;
    };
    // Wraps the ending action so that it runs once and then reads its own captures. The flag is
    // shared through a pointer because std::function may copy the callable, and separate copies
    // would not see each other's flag.
    const auto guarded = [](Ender end, World& w) {
        const std::string big(256, 'x');
        auto fired = std::make_shared<bool>(false);
        return [end, &w, big, fired] {
            if (*fired)
                return;
            *fired = true;
            // The flag is set before this call, so a nested run stops early. Reading big
            // afterwards fails under a memory checker if the closure was freed while it was
            // running.
            end(w);
            EXPECT_EQ(big.size(), 256u) << "the running callable's captures";
        };
    };
    const Kind kinds[] = {
        {"anon agent",
         [&](World& w, Ender end) {
             auto run = guarded(end, w);
             return w.list->addAnon(std::function<void(double)>([run](double) { run(); }));
         },
         false, true},
        {"anon agent of an argument-less callable",
         [&](World& w, Ender end) { return w.list->addAnon(std::function<void()>(guarded(end, w))); }, false, true},
        {"delayed agent", [&](World& w, Ender end) { return w.list->addDelayed(0.0, guarded(end, w)); }, false, false},
        {"pooled delayed agent",
         [&](World& w, Ender end) { return rd::GDelayedAgent::create(guarded(end, w), 0.0f, w.list); }, true, false},
    };
    struct Victim
    {
        const char* name;
        Ender end;
        bool onlyPooled;
    };
    const Victim victims[] = {
        {"deletes its agent", [](World& w) { delete w.agent; }, false},
        {"destroys its agent", [](World& w) { w.agent->destroy(); }, false},
        {"empties its list", [](World& w) { w.list->deleteAll(); }, false},
        {"deletes its list",
         [](World& w) {
             // The World lives in the loop below and not in the list, so the flag can still be set
             // once the list is gone.
             delete w.list;
             w.listDeleted = true;
         },
         false},
        {"replaces its callable",
         [](World& w) {
             // Delayed agents run theirs moved out already; only an anon agent's is replaced.
             if (w.anon)
                 static_cast<rd::AnonAgent*>(w.agent)->setCallback([&w] { ++w.replacementCalls; }, nullptr);
         },
         false},
        {"disposes its agent", [](World& w) { w.agent->dispose(); }, false},
        {"destroys its agent, which is handed out again",
         [](World& w) {
             // The pool gives back its latest arrival, so create hands out this same agent with a
             // new callable while the old one is still on the stack.
             w.agent->destroy();
             rd::GDelayedAgent::create([&w] { ++w.replacementCalls; }, 10.0f, w.list);
         },
         true},
    };
    for (const Kind& kind : kinds)
    {
        for (const Victim& victim : victims)
        {
            if (victim.onlyPooled && !kind.pooled)
                continue;
            SCOPED_TRACE(std::string(kind.name) + " " + victim.name);
            World w;
            int bystander = 0;
            w.anon = kind.anon;
            w.agent = kind.make(w, victim.end);
            // Added behind the agent under test, so the first walk has to carry on past the ending
            // action to reach it.
            w.list->addAnon([&bystander] { ++bystander; });
            w.list->update(0.016);
            rs::exitFrame();
            if (w.listDeleted)
                continue;
            int probe = 0;
            w.list->addAnon([&probe] { ++probe; });
            w.list->update(0.016);
            w.list->update(0.016);
            EXPECT_EQ(probe, 2) << "the list still works";
            const bool emptied = std::string(victim.name) == "empties its list";
            // The bystander runs once in the first walk and twice in the two below, so 3. Emptying
            // the list removes it before its first turn, so 0.
            EXPECT_EQ(bystander, emptied ? 0 : 3) << "the rest of the list runs unless emptied";
            // The change is made in the first update, so the new callable runs in the two that
            // follow.
            if (std::string(victim.name) == "replaces its callable" && kind.anon)
                EXPECT_EQ(w.replacementCalls, 2) << "the new callable runs, the old one never again";
            if (victim.onlyPooled)
                EXPECT_EQ(w.replacementCalls, 1) << "the agent handed out again keeps its new timer";
            w.list->deleteAll();
            delete w.list;
        }
    }

    // A callable that changes its own state keeps it from one update to the next.
    AgentList list;
    std::vector<int> seen;
    // The count lives in the closure itself. Running a fresh copy at each update would give 1, 1,
    // 1.
    list.addAnon([&seen, n = 0](double) mutable { seen.push_back(++n); });
    for (int i = 0; i < 3; ++i)
        list.update(0.016);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    list.deleteAll();
}

} // namespace
