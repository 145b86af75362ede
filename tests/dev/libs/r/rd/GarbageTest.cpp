/*
 * Checks when and in what order queued objects are destroyed. trash only queues a pointer; collect
 * then destroys what was waiting when it began, through the installed destroyers for nodes and
 * elements and by disposing or deleting the rest. Destroyers and destructors write to one shared
 * log, which the tests compare with the expected order. The fixture installs the destroyers before
 * a test queues anything and removes them afterwards. The last test lets the frame loop start the
 * collection instead of calling it.
 */
#include "rd/Garbage.h"

#include "rd/Agent.h"
#include "rs/Trace.h"
#include "dev/libs/r/rs/FrameHarness.h"
#include "rs/Framework.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <string>
#include <vector>

namespace {

// Stand-ins for the scene library's node and element, handed over as the opaque types: destroy
// logs and may queue more.
struct FakeNode
{
    explicit FakeNode(std::string n) : name(std::move(n)) {}
    std::string name;
    // Queued from inside destroyNode, that is, while a collection is running.
    std::vector<FakeNode*> trashOnDestroy;
};
struct FakeElem
{
    std::string name = "elem";
};

// The result is only a token: destroyNode casts it back to FakeNode before reading it, and it must
// not be used as a real node.
r2::Node* asNode(FakeNode* n)
{
    return reinterpret_cast<r2::Node*>(n);
}

// At file scope because the destroyers are plain functions without a context and the destructors
// write here too. SetUp empties it for each test.
std::vector<std::string> g_log;

void destroyNode(r2::Node* node)
{
    FakeNode* n = reinterpret_cast<FakeNode*>(node);
    g_log.push_back("node " + n->name);
    for (FakeNode* child : n->trashOnDestroy)
        rd::Garbage::trash(asNode(child));
}

void destroyElement(r2::BatchElem* element)
{
    g_log.push_back(reinterpret_cast<FakeElem*>(element)->name);
}

class LoggedAgent : public rd::Agent
{
public:
    // With deleteSelf set, the collection ends in a delete, and the destructor's log entry proves
    // it. Instances must therefore come from new.
    LoggedAgent() : Agent(nullptr) { deleteSelf = true; }
    ~LoggedAgent() override { g_log.push_back("agent"); }
};

struct Thing
{
    virtual ~Thing() { g_log.push_back("object"); }
};

class GarbageTest : public rtest::FrameHarness
{
protected:
    void SetUp() override
    {
        FrameHarness::SetUp();
        g_log.clear();
        rd::Garbage::setDestroyers(&destroyNode, &destroyElement);
    }
    void TearDown() override
    {
        // Removed before the base teardown, so that nothing collected from here on reaches
        // functions that expect the fake types.
        rd::Garbage::setDestroyers(nullptr, nullptr);
        FrameHarness::TearDown();
    }
};

TEST_F(GarbageTest, OrderDuplicatesAndNull)
{
    // The node and the element can live on the stack because their destroyers only log and free
    // nothing.
    FakeNode node("n");
    FakeElem elem;
    Thing* thing = new Thing();
    rd::Agent* agent = new LoggedAgent();
    // Queued in the reverse of the collection order, each twice, and null ones.
    rd::Garbage::trash(thing);
    rd::Garbage::trash(thing);
    rd::Garbage::trash(agent);
    rd::Garbage::trash(agent);
    rd::Garbage::trash(reinterpret_cast<r2::BatchElem*>(&elem));
    rd::Garbage::trash(asNode(&node));
    rd::Garbage::trash(asNode(&node));
    rd::Garbage::trash(static_cast<r2::Node*>(nullptr));
    rd::Garbage::trash(static_cast<rd::Agent*>(nullptr));
    // Nine calls leave four entries, one of each kind: repeats and null pointers add nothing.
    EXPECT_EQ(rd::Garbage::pending(), 4u);
    rd::Garbage::collect();
    EXPECT_EQ(g_log, (std::vector<std::string>{"node n", "elem", "agent", "object"}));
    g_log.clear();
    rd::Garbage::collect();
    EXPECT_TRUE(g_log.empty());
}

TEST_F(GarbageTest, EntriesQueuedDuringACollectionWaitForTheNext)
{
    FakeNode parent("parent"), a("a"), b("b");
    parent.trashOnDestroy = {&a, &b};
    rd::Garbage::trash(asNode(&parent));
    rd::Garbage::collect();
    EXPECT_EQ(g_log, (std::vector<std::string>{"node parent"}));
    // Destroying the parent queued both children, but the running collection left them alone.
    EXPECT_EQ(rd::Garbage::pending(), 2u);
    rd::Garbage::collect();
    EXPECT_EQ(g_log, (std::vector<std::string>{"node parent", "node a", "node b"}));
}

TEST_F(GarbageTest, ForgottenEntriesAreNotTouched)
{
    // An agent deleted by another path while queued, and one deleted by an earlier entry of
    // the same collection.
    rd::Agent* lone = new LoggedAgent();
    rd::Garbage::trash(lone);
    // The delete must also empty the queue entry, or the collection below would dispose freed
    // memory.
    delete lone;
    struct Killer : rd::Agent
    {
        Killer() : Agent(nullptr) { deleteSelf = true; }
        void dispose() override { delete victim; }
        rd::Agent* victim = nullptr;
    };
    Killer* killer = new Killer();
    killer->victim = new LoggedAgent();
    // Queued ahead of its victim, so its dispose deletes the victim before the collection gets to
    // that entry.
    rd::Garbage::trash(killer);
    rd::Garbage::trash(killer->victim);
    // Drops the entry that deleting the first agent has just logged, so the single "agent"
    // expected below can only be the victim.
    g_log.clear();
    rd::Garbage::collect(); // ASan: the victim's entry was emptied
    EXPECT_EQ(g_log, (std::vector<std::string>{"agent"}));
    // A node handed back and out again by its pool forgets its entry.
    FakeNode reused("reused");
    rd::Garbage::trash(asNode(&reused));
    rd::Garbage::forget(&reused);
    g_log.clear();
    rd::Garbage::collect();
    EXPECT_TRUE(g_log.empty());
}

TEST_F(GarbageTest, ThrowingDestroyIsReported)
{
    struct Throwing : rd::Agent
    {
        Throwing() : Agent(nullptr) {}
        void dispose() override { throw std::runtime_error("gone"); }
    } thrower;
    rd::Agent* after = new LoggedAgent();
    rd::Garbage::trash(&thrower);
    rd::Garbage::trash(after);
    std::vector<std::string> lines;
    // The hook holds a reference to the local vector, so it has to be reset before the test
    // returns.
    rs::traceHook = [&](const char* m) { lines.push_back(m); };
    rd::Garbage::collect();
    rs::traceHook = nullptr;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("exception occured during garbage"), std::string::npos);
    // The agent queued behind the throwing one is still disposed: an exception ends its own entry,
    // not the collection.
    EXPECT_EQ(g_log, (std::vector<std::string>{"agent"}));
}

TEST_F(GarbageTest, AgentsDestroyedInAWalkDieAtTheFrameStartCollection)
{
    rs::init();
    // In the enter-frame list: disposed later in the same enterFrame.
    LoggedAgent* early = new LoggedAgent();
    rs::enterFrameProcesses.add(early);
    // The callback stays in the list and may run again after the agent is freed. The done flag,
    // kept between calls by the mutable lambda, stops a second destroy on a dead pointer.
    rs::enterFrameProcesses.addAnon(std::function<void()>([early, done = false]() mutable {
        if (!done)
            early->destroy();
        done = true;
    }));
    enter(16);
    EXPECT_EQ(g_log, (std::vector<std::string>{"agent"}));
    // In a scene's list walked after the frame start: disposed at the next enterFrame.
    g_log.clear();
    rd::AgentList scene;
    LoggedAgent* late = new LoggedAgent();
    scene.add(late);
    scene.addAnon(std::function<void()>([late, done = false]() mutable {
        if (!done)
            late->destroy();
        done = true;
    }));
    // Walking a list by hand only marks the agent as destroyed. No collection runs here, so the
    // log stays empty until the next frame starts.
    scene.update(0.016);
    EXPECT_TRUE(g_log.empty());
    enter(16);
    EXPECT_EQ(g_log, (std::vector<std::string>{"agent"}));
    scene.deleteAll();
}

} // namespace
