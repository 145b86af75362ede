// Node agents: the registry of kinds (duplicates, capitals, the list kind, unknown names and
// empty factories), the list's update order, element agents, and the list's saved children.

#include "r2/NodeAgent.h"

#include "highlevel_cpp/4-ecs/JReflect.h"
#include "r2/BatchElem.h"
#include "r2/Node.h"
#include "rd/Garbage.h"
#include "rs/Timer.h"
#include "rs/Trace.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using r2::NodeAgent;
using r2::NodeAgentList;

// Collects the trace messages raised while a test runs, so that a test can count the warnings it
// caused. The hook holds a pointer to the fixture, so TearDown has to clear it before the fixture
// is destroyed.
class NodeAgentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        rs::traceHook = [this](const char* text) { m_traces.emplace_back(text); };
    }
    void TearDown() override { rs::traceHook = nullptr; }
    // Counts messages, not occurrences: a message that holds the text twice still adds one.
    int traced(const std::string& part) const
    {
        int n = 0;
        for (const std::string& t : m_traces)
            n += t.find(part) != std::string::npos;
        return n;
    }
    std::vector<std::string> m_traces;
};

// Kinds registered once per process: the registry has no removal.
struct Kinds
{
    // Shared by the tests of the process and not reset between them, so a creation of the kind
    // earlier in the run also shows in the count.
    static inline int madeFirst = 0;
    static inline int madeSecond = 0;
    Kinds()
    {
        // The factory writes typeName itself; the save test below looks for this spelling in the
        // JSON.
        NodeAgent::registerType("test::Blink", [] {
            ++madeFirst;
            auto* a = new NodeAgent();
            a->typeName = "test::Blink";
            return a;
        });
        // Same name again, then once more in capitals. Both factories raise madeSecond, so a count
        // of 0 proves that neither replaced the first one nor became a kind of its own.
        NodeAgent::registerType("test::Blink", [] {
            ++madeSecond;
            return new NodeAgent();
        });
        NodeAgent::registerType("TEST::BLINK", [] {
            ++madeSecond;
            return new NodeAgent();
        });
        NodeAgent::registerType("test::Empty", nullptr);
    }
};

TEST_F(NodeAgentTest, RegistryKeepsTheFirstFactoryAndNeverThrows)
{
    // A function static, so running this test again in the same process does not repeat the
    // registrations.
    static Kinds kinds;
    int records = 0;
    // Compares the exact spelling, so a separate record for the capitals would slip through here;
    // it would show in madeSecond instead.
    for (const NodeAgent::TypeRecord& r : NodeAgent::registeredTypes())
        records += std::string(r.name.c_str()) == "test::Blink";
    EXPECT_EQ(records, 1);

    // create hands over a raw pointer that the caller owns. The names differ from the registered
    // one only in case, so two calls bring madeFirst to 2.
    std::unique_ptr<NodeAgent> lower(NodeAgent::create("test::blink"));
    std::unique_ptr<NodeAgent> upper(NodeAgent::create("TEST::BLINK"));
    ASSERT_NE(lower, nullptr);
    ASSERT_NE(upper, nullptr);
    EXPECT_EQ(Kinds::madeFirst, 2) << "either spelling makes the kind registered first";
    EXPECT_EQ(Kinds::madeSecond, 0);

    // Kinds does not register this one: the list kind is there already, and is found in capitals
    // too.
    std::unique_ptr<NodeAgent> list(NodeAgent::create("RD::NA::LIST"));
    EXPECT_NE(dynamic_cast<NodeAgentList*>(list.get()), nullptr);
    EXPECT_EQ(NodeAgent::create("test::Unknown"), nullptr);
    EXPECT_NO_THROW(EXPECT_EQ(NodeAgent::create("test::Empty"), nullptr)) << "an empty factory was refused";
    EXPECT_EQ(NodeAgent::create(nullptr), nullptr);

    // The refusals in Kinds may already have traced the warning. Counting from here, two more
    // refusals may add one message if it is the first time, or none, hence "at most 1".
    m_traces.clear();
    NodeAgent::registerType("test::Blink", [] { return new NodeAgent(); });
    NodeAgent::registerType("test::Blink", [] { return new NodeAgent(); });
    EXPECT_LE(traced("type already registered"), 1) << "a warning is shown once";
}

TEST_F(NodeAgentTest, AListRunsItselfThenItsChildrenInOrder)
{
    r2::Node node;
    std::vector<std::string> order;
    auto* list = new NodeAgentList(&node, nullptr);
    list->onUpdate = [&order](r2::Node* n, double dt) {
        EXPECT_NE(n, nullptr);
        EXPECT_DOUBLE_EQ(dt, 0.5);
        order.push_back("list");
    };
    // Passing the list's children to the constructor is what puts the agent in the list; no
    // separate add follows.
    auto* a = new NodeAgent(&node, &list->children);
    a->onUpdate = [&order](r2::Node*, double) { order.push_back("a"); };
    auto* b = new NodeAgent(&node, &list->children);
    b->onUpdate = [&order](r2::Node*, double) { order.push_back("b"); };
    list->update(0.5);
    EXPECT_EQ(order, (std::vector<std::string>{"list", "a", "b"}));
    EXPECT_EQ(list->getNodeAgents(), (std::vector<NodeAgent*>{a, b}));
    // The first update pushed three entries. With b's callable emptied, the second pushes only
    // "list" and "a", so 3 + 2 = 5.
    b->dispose();
    list->update(0.5);
    EXPECT_EQ(order.size(), 5u) << "dispose empties the callable, the agent stays";
    a->destroy();
    EXPECT_EQ(list->children.size(), 1u) << "destroy removes and deletes (ASan sees the rest)";
    delete list;

    // Through the node: agents added to the node run with its update.
    int runs = 0;
    // Made without a node. The callable compares the node it receives with the local one, so it
    // counts only if addAgent has tied the two together.
    auto* onNode = new NodeAgent();
    onNode->onUpdate = [&runs, &node](r2::Node* n, double) { runs += n == &node; };
    node.addAgent(onNode);
    node.update(0.1);
    EXPECT_EQ(runs, 1);

    r2::BatchElem elem;
    // Declared after the element, so it is destroyed before the element it points to.
    r2::BatchElemAgent elemAgent(&elem);
    int elemRuns = 0;
    elemAgent.onUpdate = [&](r2::BatchElem* e, double) { elemRuns += e == &elem; };
    elemAgent.update(0.1);
    EXPECT_EQ(elemRuns, 1);
    // The agent is a local whose storage ends with the scope, so nothing may delete it. The list
    // locals of the save test set the same flag.
    elemAgent.deleteSelf = false;
}

// An update callable that replaces itself, runs its agent's update again from inside, and then
// deletes or disposes the agent: the outer run sees what the callable did, for node agents,
// agent lists and element agents alike.
TEST_F(NodeAgentTest, AnUpdateRunAgainFromItsOwnCallableThenEndingItsAgentIsSafe)
{
    // Sets the callable; returns the agent as a plain agent.
    struct Kind
    {
        const char* name;
        // Builds an agent whose update callable runs the body. The indirection is needed because
        // node and element agents take callables with different parameter types.
        std::function<rd::Agent*(std::function<void()> body)> make;
    };
    const Kind kinds[] = {
        {"node agent",
         [](std::function<void()> body) {
             auto* a = new NodeAgent();
             a->onUpdate = [body](r2::Node*, double) { body(); };
             return static_cast<rd::Agent*>(a);
         }},
        {"agent list",
         [](std::function<void()> body) {
             auto* a = new NodeAgentList();
             a->onUpdate = [body](r2::Node*, double) { body(); };
             return static_cast<rd::Agent*>(a);
         }},
        {"element agent",
         [](std::function<void()> body) {
             auto* a = new r2::BatchElemAgent();
             a->onUpdate = [body](r2::BatchElem*, double) { body(); };
             return static_cast<rd::Agent*>(a);
         }},
    };
    for (const Kind& kind : kinds)
    {
        for (bool deletes : {true, false})
        {
            SCOPED_TRACE(std::string(kind.name) + (deletes ? " deleted" : " disposed"));
            // Declared before the callable exists, because the callable captures it by reference
            // and must see the pointer that make returns. The callable also sets it to null after
            // a delete, which tells the code below to stop.
            rd::Agent* agent = nullptr;
            int outer = 0;
            int inner = 0;
            // Captured by value, so the copy lives inside the callable. Reading it at the end of
            // the body, after the callable was replaced and its agent ended, shows whether the
            // running callable was kept alive.
            const std::string big(256, 'x');
            agent = kind.make([&, big] {
                // Lets the body act once. If the first callable ran again, it would return here,
                // but outer would reach 2 and fail the checks.
                if (outer++ > 0)
                    return;
                // Replaced, and run again through the agent.
                if (auto* na = dynamic_cast<NodeAgent*>(agent))
                    na->onUpdate = [&inner](r2::Node*, double) { ++inner; };
                else
                    static_cast<r2::BatchElemAgent*>(agent)->onUpdate = [&inner](r2::BatchElem*, double) { ++inner; };
                // The nested update has to pick up the replacement just set: it raises inner to 1
                // and leaves outer alone.
                agent->update(0.016);
                if (deletes)
                {
                    delete agent;
                    agent = nullptr;
                }
                else
                {
                    agent->dispose();
                }
                EXPECT_EQ(big.size(), 256u);
            });
            agent->update(0.016);
            EXPECT_EQ(outer, 1);
            EXPECT_EQ(inner, 1);
            if (!agent)
                continue;
            // Reached only by the disposed agent. Restoring the first callable after the outer run
            // would raise outer to 2, and keeping the replacement would raise inner to 2.
            agent->update(0.016);
            EXPECT_EQ(outer, 1) << "a disposed agent's first callable never comes back";
            EXPECT_EQ(inner, 1) << "nor does the one disposed after it";
            delete agent;
        }
    }
}

TEST_F(NodeAgentTest, AListSavesItsChildrenWithTheirTypes)
{
    static Kinds kinds;
    r2::Node node;
    NodeAgentList list(&node, nullptr);
    list.deleteSelf = false;
    NodeAgent* made = NodeAgent::create("test::Blink");
    made->data.setFloat("speed", 2.5f);
    list.children.add(made);

    Vantu::JWriter writer;
    list.serialize(writer, "agents");
    std::string text;
    // The searches below match text without spaces after the colons, so they depend on this output
    // form.
    ASSERT_TRUE(writer.toString(text, false));
    EXPECT_NE(text.find("\"type\":\"test::Blink\""), std::string::npos) << text;

    // An unknown kind in the file is skipped; the known one is made, read and joins the list.
    std::string edited = text;
    // Replaces the 12 characters of "children":[ with the same text plus an unknown record and a
    // comma. The saved agent follows that comma, so the array then holds two records, the unknown
    // one first.
    edited.replace(edited.find("\"children\":["), 12, "\"children\":[{\"type\":\"test::Nothing\"},");
    Vantu::JsonDocument doc;
    std::string error;
    ASSERT_TRUE(Vantu::parseJson(doc, edited, &error)) << error;
    Vantu::JReader reader(doc);
    NodeAgentList read(&node, nullptr);
    read.deleteSelf = false;
    read.serialize(reader, "agents");
    const std::vector<NodeAgent*> agents = read.getNodeAgents();
    // One agent from two records: the unknown kind must not stop the reading of those after it.
    // Asserted, because the next lines index the first entry.
    ASSERT_EQ(agents.size(), 1u);
    EXPECT_EQ(agents[0]->node, &node);
    // The fallback of 0 differs from the saved 2.5, so data lost on the way would show.
    EXPECT_FLOAT_EQ(agents[0]->data.getFloat("speed", 0), 2.5f);
}

} // namespace

// An agent (or its list's own callable) that ends the node it runs on: the node's walk of its
// agents stops there, and no later agent runs with the ended node.
TEST_F(NodeAgentTest, AnAgentThatEndsItsNodeStopsTheWalkOfTheNodesAgents)
{
    struct Case
    {
        const char* name;
        bool fromListCallable;
        bool destroys; // destroy() rather than delete
        int laterRuns; // a destroyed node lives to the end of the frame: its agents may still run
    };
    const Case cases[] = {
        {"first agent deletes the node", false, false, 0},
        {"first agent destroys the node", false, true, 1},
        {"the list's own callable deletes the node", true, false, 0},
        {"the list's own callable destroys the node", true, true, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Outlives the node in each case, and the update starts from it, so the parent's own walk
        // must also survive losing a child midway.
        auto* parent = new r2::Node();
        auto* node = new r2::Node(parent);
        r2::Node* live = node;
        int laterRuns = 0;
        // Clears live before ending the node, so that the guards in the callables end it only
        // once. The lambda is a local of the loop body and does not go away with the agents that
        // call it.
        auto endNode = [&live, &c] {
            r2::Node* n = live;
            live = nullptr;
            if (c.destroys)
                n->destroy();
            else
                delete n;
        };
        auto* first = new NodeAgent();
        // The string lives in the callable, and is read after the callable may have deleted the
        // node that holds its agent.
        first->onUpdate = [&, big = std::string(256, 'x')](r2::Node*, double) {
            if (!c.fromListCallable && live)
                endNode();
            EXPECT_EQ(big.size(), 256u);
        };
        node->addAgent(first);
        auto* second = new NodeAgent();
        second->onUpdate = [&](r2::Node* n, double) {
            ++laterRuns;
            // Reads the node it is given, as any agent does.
            EXPECT_EQ(n->parent, parent);
        };
        node->addAgent(second);
        // The list's callable runs ahead of its children, so neither agent has run yet when the
        // node ends here.
        if (c.fromListCallable)
            node->agents->onUpdate = [&](r2::Node*, double) {
                if (live)
                    endNode();
            };
        parent->update(0.016);
        EXPECT_EQ(live, nullptr);
        EXPECT_EQ(laterRuns, c.laterRuns);
        // Runs the deferred work, so that a node ended by destroy is finished before its parent is
        // deleted.
        rs::Timer::update();
        rd::Garbage::collect();
        delete parent;
    }
}
