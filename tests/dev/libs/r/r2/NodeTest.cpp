// The scene-graph node without a GPU: hierarchy hooks and index moves, transforms against known
// matrices, the update order with behaviours and agents (and every way a node can end during
// it), the lifecycle of plain and pooled nodes, bounds, the draw traversal over a context
// without a draw interface, naming and clone.

#include "r2/Node.h"

#include "dev/libs/r/rs/FrameHarness.h"
#include "r2/Filter.h"
#include "r2/NodeAgent.h"
#include "r2/NodeWatch.h"
#include "r2/RenderContext.h"
#include "rd/Garbage.h"
#include "rd/Pools.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using r2::Node;

// Shared by the RecNode instances and the test lambdas. Node destructors write here too, so the
// tests clear it just before the step they measure, and an expected list then covers that step
// alone.
std::vector<std::string> g_log;

// A node that writes what happens to it into the log.
class RecNode : public Node
{
public:
    // Node(p) attaches to the parent before tag is set, so during construction the virtual calls
    // still go to Node: the new node logs no "enter" line, and a RecNode parent logs "added ?".
    explicit RecNode(const char* label, Node* p = nullptr) : Node(p), tag(label) {}
    // This body runs before ~Node(), so a parent's "~" line comes ahead of those of children freed
    // by the base destructor. Hooks called from ~Node() no longer reach RecNode, which is why a
    // node freed outright logs no "exit".
    ~RecNode() override { g_log.push_back("~" + tag); }

    void update(double dt) override
    {
        // Logged before the base call, because Node::update runs the behaviour, the agents and the
        // children; their lines must follow this one.
        g_log.push_back("update " + tag);
        Node::update(dt);
    }
    void drawContent(r2::RenderContext* ctx) override
    {
        g_log.push_back("draw " + tag);
        // Keeps the opacity in force at the moment of the draw, that is the node's alpha combined
        // with its ancestors'. DrawTraversal reads the last entry.
        alphas.push_back(ctx->getAlpha());
    }
    // A child being constructed is not a RecNode yet.
    static std::string tagOf(Node* c)
    {
        auto* r = dynamic_cast<RecNode*>(c);
        return r ? r->tag : "?";
    }
    void onChildAdded(Node* c) override { g_log.push_back(tag + " added " + tagOf(c)); }
    void onChildRemoved(Node* c) override { g_log.push_back(tag + " removed " + tagOf(c)); }
    void onEnterHierarchy() override
    {
        g_log.push_back("enter " + tag);
        Node::onEnterHierarchy();
    }
    void onExitHierarchy() override
    {
        g_log.push_back("exit " + tag);
        Node::onExitHierarchy();
    }
    void getLocalContentBounds(r2::Bounds& out) override
    {
        out = content;
        // An empty box is returned as it is, without going through the matrix. Otherwise the
        // result is in the parent's space: content (0, 0, 10, 10) on a node at (5, 5) gives (5, 5,
        // 15, 15).
        if (!out.isEmpty())
        {
            Vantu::Matrix44 local;
            getLocalMatrix(local);
            out.transform(local);
        }
    }

    std::string tag;
    std::vector<double> alphas;
    // In the node's own space, before its position, rotation and scale. The default is empty, so a
    // RecNode adds nothing to bounds until a test sets this.
    r2::Bounds content;
};

class NodeTest : public rtest::FrameHarness
{
protected:
    void SetUp() override
    {
        FrameHarness::SetUp();
        g_log.clear();
    }
    void TearDown() override
    {
        // Collect before clearing the log and before the harness shuts down: queued nodes may
        // still be freed here, and their destructors write to g_log.
        rd::Garbage::collect();
        g_log.clear();
        FrameHarness::TearDown();
    }
};

// Maps the point (px, py, 0) through m and compares x and y within 1e-4, which leaves room for the
// float error of a quarter turn. The failure message names the source point.
void expectPoint(const Vantu::Matrix44& m, float px, float py, float ex, float ey)
{
    const Vantu::Vector3 r = m.transformPoint(Vantu::Vector3(px, py, 0.0f));
    EXPECT_NEAR(r.x, ex, 1e-4f) << "(" << px << ", " << py << ")";
    EXPECT_NEAR(r.y, ey, 1e-4f) << "(" << px << ", " << py << ")";
}

// ---- Construction, naming ------------------------------------------------------------------

TEST_F(NodeTest, ConstructionAttachesAndNames)
{
    Node root;
    Node* a = new Node(&root);
    Node* b = new Node(&root);
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children.back(), b);
    EXPECT_EQ(b->parent, &root);
    EXPECT_NE(a->uid, 0u);
    EXPECT_NE(a->uid, b->uid);
    EXPECT_EQ(std::string(a->name.c_str()), "Node#" + std::to_string(a->uid));

    struct Case
    {
        const char* given;
        bool unique;
        std::string expected;
    };
    // setName adds "#" and the uid unless the name already holds a "#"; with uid 12, "Hero"
    // becomes "Hero#12" but "Hero#1" stays. setUniqueName takes the text unchanged. Null counts as
    // an empty name, leaving just "#12".
    const Case cases[] = {{"Hero", false, "Hero#" + std::to_string(a->uid)},
                          {"Hero#1", false, "Hero#1"},
                          {"Hero", true, "Hero"},
                          {nullptr, false, "#" + std::to_string(a->uid)}};
    for (const Case& c : cases)
    {
        if (c.unique)
            a->setUniqueName(c.given);
        else
            a->setName(c.given);
        EXPECT_EQ(std::string(a->name.c_str()), c.expected) << (c.given ? c.given : "null");
    }
}

// ---- Hierarchy -----------------------------------------------------------------------------

TEST_F(NodeTest, MovingAChildRunsTheHooksInOrder)
{
    RecNode left("L");
    RecNode right("R");
    RecNode* c = new RecNode("C", &left);
    g_log.clear();
    right.addChild(c);
    // The child leaves the old parent completely before it joins the new one: the old parent's
    // hook, the child's exit, the child's enter, then the new parent's hook. "C" appears by name
    // here because its construction is over.
    EXPECT_EQ(g_log, (std::vector<std::string>{"L removed C", "exit C", "enter C", "R added C"}));
    EXPECT_EQ(c->parent, &right);
    EXPECT_TRUE(left.children.empty());
    // The new parent can place the child elsewhere even though its own position has not changed,
    // so the move has to mark the transform dirty.
    EXPECT_TRUE(c->trsDirty);

    g_log.clear();
    // Adding null or the node itself is ignored, and no hook runs.
    right.addChild(nullptr);
    right.addChild(&right);
    EXPECT_TRUE(g_log.empty());

    // An ancestor never becomes a child of its descendant.
    vtest::AssertCapture capture;
    // right is the parent of c, so this would close a loop that walks up or down the tree could
    // not leave. The call raises one assertion, caught by capture, and changes neither link.
    c->addChild(&right);
    EXPECT_EQ(capture.count(), 1u);
    EXPECT_EQ(right.parent, nullptr);
    EXPECT_EQ(c->children.size(), 0u);
}

TEST_F(NodeTest, IndexMoves)
{
    Node root;
    Node* a = new Node(&root);
    Node* b = new Node(&root);
    Node* c = new Node(&root);
    auto order = [&] { return std::vector<Node*>(root.children.begin(), root.children.end()); };

    // Indices are clamped to the list: -1 becomes 0 and 99 becomes the last place.
    root.setChildIndex(c, -1);
    EXPECT_EQ(order(), (std::vector<Node*>{c, a, b}));
    root.setChildIndex(c, 99);
    EXPECT_EQ(order(), (std::vector<Node*>{a, b, c}));
    // Front is the end of the list and back is index 0. Children are drawn from first to last, so
    // the front node is drawn last, over its siblings.
    a->toFront();
    EXPECT_EQ(order(), (std::vector<Node*>{b, c, a}));
    a->toBack();
    EXPECT_EQ(order(), (std::vector<Node*>{a, b, c}));
    // A positive shift moves towards index 0: c goes from index 2 to index 1.
    c->shiftIndex(1);
    EXPECT_EQ(order(), (std::vector<Node*>{a, c, b}));
    a->moveAfter(b);
    EXPECT_EQ(order(), (std::vector<Node*>{c, b, a}));
    // a takes the index that c holds at the time of the call, 0, and c and b move up by one.
    root.moveToIndexOf(a, c);
    EXPECT_EQ(order(), (std::vector<Node*>{a, c, b}));
    Node orphan;
    orphan.toFront(); // no parent: nothing
    // orphan is not a child of root, so the call must not insert it.
    root.setChildIndex(&orphan, 0);
    EXPECT_EQ(order(), (std::vector<Node*>{a, c, b}));

    EXPECT_TRUE(root.contains(b));
    // A node counts as contained in itself.
    EXPECT_TRUE(root.contains(&root));
    EXPECT_FALSE(a->contains(b));
    Node* deep = new Node(b);
    // Depth counts the parents above a node: root is 0, b is 1 and deep is 2.
    EXPECT_EQ(deep->getDepth(), 2);
    // The index lookup covers direct children and answers -1 for a deeper descendant.
    EXPECT_EQ(root.getChildIndex(deep), -1);
    // This detaches the children without ending them, so the test now owns a, b and c and must
    // delete them. deep stays under b and goes with it.
    root.removeAllChildren();
    EXPECT_TRUE(root.children.empty());
    EXPECT_EQ(a->parent, nullptr);
    delete a;
    delete b;
    delete c;
}

TEST_F(NodeTest, SearchAndTraversal)
{
    Node root;
    // Unique names carry no uid suffix, so the lookups and the order lists below can compare plain
    // text. The tree is root with children a and b, and a1 under a.
    root.setUniqueName("root");
    Node* a = new Node(&root);
    a->setUniqueName("a");
    Node* a1 = new Node(a);
    a1->setUniqueName("a1");
    Node* b = new Node(&root);
    b->setUniqueName("b");
    a1->addTag("enemy");
    b->addTag("enemy");

    EXPECT_EQ(root.findByName("a1"), a1);
    EXPECT_EQ(root.findByName(nullptr), nullptr);
    EXPECT_EQ(root.getByUid(b->uid), b);
    // Uid 0 belongs to no node, so looking it up finds nothing, just like a null name.
    EXPECT_EQ(root.getByUid(0), nullptr);
    Node* found = nullptr;
    r2::BatchElem* elem = nullptr;
    root.findByUid(a1->uid, found, elem);
    EXPECT_EQ(found, a1);

    std::vector<std::string> pre, post;
    // traverse visits a parent before its children, first child first. traverseReverse gives the
    // exact opposite order, so there a parent comes after its whole subtree.
    root.traverse([&](Node* n) { pre.push_back(n->name.c_str()); });
    root.traverseReverse([&](Node* n) { post.push_back(n->name.c_str()); });
    EXPECT_EQ(pre, (std::vector<std::string>{"root", "a", "a1", "b"}));
    EXPECT_EQ(post, (std::vector<std::string>{"b", "a1", "a", "root"}));

    std::vector<Node*> tagged;
    // The matches arrive in traverse order, so a1, deep under the first child, comes before b.
    // findByTag returns the first of that same order.
    root.findAllByTag("enemy", tagged);
    EXPECT_EQ(tagged, (std::vector<Node*>{a1, b}));
    EXPECT_EQ(root.findByTag("enemy"), a1);
    EXPECT_EQ(root.findFirst([&](Node* n) { return n == a1; }), nullptr) << "only the node and its children";
    EXPECT_EQ(root.findFirst([&](Node* n) { return n == b; }), b);
    // The subtree includes the node it is asked on: root, a, a1 and b.
    EXPECT_EQ(root.getSubtree().size(), 4u);
}

// ---- Transforms ----------------------------------------------------------------------------

TEST_F(NodeTest, LocalMatrixRotatesThenScalesThenTranslates)
{
    Node n;
    n.setPos(10, 20, 3);
    Vantu::Matrix44 m;
    n.getLocalMatrix(m);
    // The translation sits at indices 3, 7 and 11, the last column of a matrix stored row by row.
    EXPECT_EQ(m.m[3], 10.0f);
    EXPECT_EQ(m.m[7], 20.0f);
    EXPECT_EQ(m.m[11], 3.0f);
    EXPECT_EQ(m.m[1], 0.0f);
    EXPECT_EQ(m.m[4], 0.0f);

    n.rotation = M_PI / 2;
    // The unequal scale makes the order visible. (1, 0) rotates to (0, 1), keeps y under scale (2,
    // 1) and lands on (10, 21); scaling first would give (10, 22). (0, 1) rotates to (-1, 0),
    // scales to (-2, 0) and lands on (8, 20).
    n.setScale(2, 1);
    n.getLocalMatrix(m);
    expectPoint(m, 1, 0, 10 + 0, 20 + 1);
    expectPoint(m, 0, 1, 10 - 2, 20 + 0);
}

TEST_F(NodeTest, SceneMatrixComposesDownTheTree)
{
    Node root;
    root.setPos(100, 50);
    root.setScale(2, 2);
    Node* child = new Node(&root);
    child->setPos(10, 0);
    child->rotation = M_PI / 2;
    // Syncing the root also brings the child's matrix up to date; the child is not synced on its
    // own here.
    root.syncMatrix();
    // child point (1, 0) -> rotate (0, 1) -> + (10, 0) -> parent scale 2 -> + (100, 50)
    expectPoint(child->matrix, 1, 0, 120, 52);
    const Vantu::Vector2 g = child->localToGlobal({1, 0});
    EXPECT_NEAR(g.x, 120, 1e-3);
    // The way back undoes the whole chain, the parent's scale and offset included, and returns the
    // starting point (1, 0).
    const Vantu::Vector2 back = child->globalToLocal(g);
    EXPECT_NEAR(back.x, 1, 1e-4);
    EXPECT_NEAR(back.y, 0, 1e-4);

    // A direct write, without the dirty flag, still moves the node at the next sync.
    root.syncMatrix();
    EXPECT_FALSE(child->trsDirty);
    // The flag is clear at this point, so the sync cannot rely on it alone to notice the write.
    // The origin of the child then maps to 20 * 2 + 100 = 140 and 0 * 2 + 50 = 50.
    child->x = 20;
    child->syncMatrix();
    expectPoint(child->matrix, 0, 0, 140, 50);

    // Relative matrices: identity for null; child relative to root is its local matrix.
    const Vantu::Matrix44 id = child->getMatrixRelativeTo(nullptr);
    EXPECT_EQ(id.m[0], 1.0f);
    EXPECT_EQ(id.m[3], 0.0f);
    const Vantu::Matrix44 rel = child->getMatrixRelativeTo(&root);
    // The root's scale and offset stay out of the result: (1, 0) turns to (0, 1), then adding (20,
    // 0) gives (20, 1).
    expectPoint(rel, 1, 0, 20, 1);
}

// ---- Update order and re-entrancy ----------------------------------------------------------

TEST_F(NodeTest, UpdateRunsBehaviourAgentsThenChildrenLastToFirst)
{
    RecNode root("root");
    new RecNode("A", &root);
    new RecNode("B", &root);
    new RecNode("C", &root);
    root.bhv = [](Node*) { g_log.push_back("bhv"); };
    auto* agent = new r2::NodeAgent();
    // An agent's callback receives the node it is attached to and the same dt that update was
    // given.
    agent->onUpdate = [&](Node* n, double dt) {
        EXPECT_EQ(n, &root);
        EXPECT_EQ(dt, 0.5);
        g_log.push_back("agent");
    };
    root.addAgent(agent);
    EXPECT_EQ(agent->node, &root);
    g_log.clear();
    root.update(0.5);
    // The node's own work comes first, then the children from the highest index down. That order
    // lets a child's update remove the child itself or later siblings without shifting those still
    // waiting.
    EXPECT_EQ(g_log, (std::vector<std::string>{"update root", "bhv", "agent", "update C", "update B", "update A"}));
    EXPECT_TRUE(root.bhv) << "the behaviour stays";
}

// Children whose updates end nodes in every way the tree allows: each survivor is updated once,
// and no ended node is touched again.
TEST_F(NodeTest, UpdateSurvivesNodesEndingDuringTheWalk)
{
    struct Case
    {
        const char* what;
        // Runs as the behaviour of child "D"; the children are A, B, C, D.
        std::function<void(Node& root, std::vector<RecNode*>& kids)> act;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"self destroy",
         [](Node&, std::vector<RecNode*>& k) { k[3]->destroy(); },
         {"update D", "~D", "update C", "update B", "update A"}},
        {"destroys two below",
         [](Node&, std::vector<RecNode*>& k) {
             // A and B are not being updated, so they are freed at once. The list shrinks from
             // four entries to C and D, and the walk must go on at C's new index 0 rather than at
             // the old index 2, now past the end.
             k[0]->destroy();
             k[1]->destroy();
         },
         {"update D", "~A", "~B", "update C"}},
        {"self and one below",
         [](Node&, std::vector<RecNode*>& k) {
             // C is freed at once, but D is inside its own update, so its end waits until that
             // returns. Hence "~C" comes before "~D" although D was updated first.
             k[2]->destroy();
             k[3]->destroy();
         },
         {"update D", "~C", "~D", "update B", "update A"}},
        {"parent destroys all children",
         [](Node& root, std::vector<RecNode*>&) { root.destroyAllChildren(); },
         {"update D", "exit D", "~C", "~B", "~A", "~D"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Node root;
        std::vector<RecNode*> kids;
        for (const char* t : {"A", "B", "C", "D"})
            kids.push_back(new RecNode(t, &root));
        // Set on D, the first child the walk reaches, so the other three are still waiting when
        // the case acts. The lambda refers to locals of this iteration, which outlive the update.
        kids[3]->bhv = [&](Node*) { c.act(root, kids); };
        g_log.clear();
        root.update(1.0);
        EXPECT_EQ(g_log, c.expected);
    }
}

// A child that moves itself or a sibling in the list during its update: every child is updated
// exactly once in that walk, the rest in the order they stood below the mover.
TEST_F(NodeTest, ReorderingDuringTheWalkUpdatesEveryChildOnce)
{
    struct Case
    {
        const char* what;
        int mover; // index in A, B, C, D of the child whose behaviour acts
        std::function<void(Node& root, std::vector<RecNode*>& kids)> act;
        std::vector<std::string> expected;
    };
    // Indices alone cannot drive this walk. In "last to back" the list becomes D, A, B, C: after
    // C, B and A the walk meets D again at index 0 and must skip it. In "index moved down" it is
    // A, D, B, C, with D between two waiting children.
    const Case cases[] = {
        {"last to back",
         3,
         [](Node&, std::vector<RecNode*>& k) { k[3]->toBack(); },
         {"update D", "update C", "update B", "update A"}},
        {"first to front",
         0,
         [](Node&, std::vector<RecNode*>& k) { k[0]->toFront(); },
         {"update D", "update C", "update B", "update A"}},
        {"middle to back",
         2,
         [](Node&, std::vector<RecNode*>& k) { k[2]->toBack(); },
         {"update D", "update C", "update B", "update A"}},
        {"middle to front",
         1,
         [](Node&, std::vector<RecNode*>& k) { k[1]->toFront(); },
         {"update D", "update C", "update B", "update A"}},
        {"index moved down",
         3,
         [](Node& root, std::vector<RecNode*>& k) { root.setChildIndex(k[3], 1); },
         {"update D", "update C", "update B", "update A"}},
        {"sibling below removed",
         2,
         [](Node& root, std::vector<RecNode*>& k) {
             // removeChild just unlinks B, so the case deletes it as well. B had not had its turn,
             // which is why no "update B" is expected.
             root.removeChild(k[1]);
             delete k[1];
         },
         {"update D", "update C", "update A"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Node root;
        std::vector<RecNode*> kids;
        for (const char* t : {"A", "B", "C", "D"})
            kids.push_back(new RecNode(t, &root));
        kids[size_t(c.mover)]->bhv = [&](Node*) { c.act(root, kids); };
        g_log.clear();
        root.update(1.0);
        std::vector<std::string> updates;
        // Moves and removals may log other lines, such as "exit" and "~". This test is about
        // updates, so the rest is filtered out.
        for (const std::string& line : g_log)
        {
            if (line.rfind("update ", 0) == 0)
                updates.push_back(line);
        }
        EXPECT_EQ(updates, c.expected);
        // The next walk, with nothing moving: each child once again.
        g_log.clear();
        // Walks the list of root and not kids, because kids may still hold the pointer to the
        // deleted B. Without the behaviours, the second walk logs one line for each child that is
        // left: four, or three after the removal.
        for (Node* n : root.children)
            n->bhv = nullptr;
        root.update(1.0);
        EXPECT_EQ(g_log.size(), c.expected.size());
    }
}

TEST_F(NodeTest, NodeEndingInsideItsOwnAgentOrBehaviour)
{
    // A plain node destroyed by its behaviour is freed once its update has returned.
    Node root;
    auto* self = new RecNode("self", &root);
    int after = 0;
    self->bhv = [&](Node* n) { n->destroy(); };
    auto* agent = new r2::NodeAgent();
    agent->onUpdate = [&](Node*, double) { ++after; };
    // Agents run after the behaviour, so this one would count if the update went on with a node
    // that has already been destroyed.
    self->addAgent(agent);
    g_log.clear();
    root.update(1.0);
    EXPECT_EQ(after, 0) << "nothing of the node runs after its end";
    EXPECT_EQ(g_log, (std::vector<std::string>{"update self", "~self"}));
    EXPECT_TRUE(root.children.empty());

    // One destroyed by its own agent.
    auto* byAgent = new RecNode("agent", &root);
    auto* killer = new r2::NodeAgent();
    killer->onUpdate = [](Node* n, double) { n->destroy(); };
    byAgent->addAgent(killer);
    // The agent ends its node before the children get their turn, so "child" is freed without an
    // "update" line.
    new RecNode("child", byAgent);
    g_log.clear();
    root.update(1.0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"update agent", "~agent", "~child"}));
    EXPECT_TRUE(root.children.empty());

    // A pooled node returns to its pool at the same point.
    Node* pooled = Node::fromPool(&root);
    bool destroyed = false;
    pooled->onDestroy.add([&] { destroyed = true; });
    pooled->bhv = [](Node* n) { n->destroy(); };
    root.update(1.0);
    EXPECT_TRUE(destroyed);
    // Reading the node after its end is valid here because the pool keeps the memory; a plain node
    // would be gone.
    EXPECT_TRUE(pooled->nodeFlags & r2::NF_InPool);
    EXPECT_FALSE(pooled->bhv);
    EXPECT_TRUE(root.children.empty());
}

TEST_F(NodeTest, BehaviourMayReplaceOrRemoveItself)
{
    Node n;
    int first = 0, second = 0;
    n.bhv = [&](Node* self) {
        ++first;
        // Replaces the function while it is still running. The new one waits for the next update,
        // so two updates leave both counters at 1.
        self->bhv = [&](Node*) { ++second; };
    };
    n.update(1);
    n.update(1);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    n.bhv = [&](Node* self) {
        ++first;
        // Removal from inside takes effect at once for later updates: the first call raises first
        // to 2, and the second update has no behaviour to run.
        self->removeBhv();
    };
    n.update(1);
    n.update(1);
    EXPECT_EQ(first, 2);
    EXPECT_FALSE(n.bhv);
}

// ---- Lifecycle -----------------------------------------------------------------------------

TEST_F(NodeTest, SignalOrderOfPlainAndPooledEnds)
{
    std::vector<std::string> order;
    auto watch = [&](Node* n) {
        n->onDestroy.add([&] { order.push_back("destroy"); });
        n->onDelete.add([&] { order.push_back("delete"); });
        n->onDispose.add([&] { order.push_back("dispose"); });
    };
    Node* plain = new Node();
    watch(plain);
    plain->destroy();
    EXPECT_EQ(order, (std::vector<std::string>{"destroy", "delete", "dispose"}));

    order.clear();
    Node* pooled = Node::fromPool();
    watch(pooled);
    pooled->destroy();
    // A pooled node keeps its memory, so no "delete" signal is sent between the other two.
    EXPECT_EQ(order, (std::vector<std::string>{"destroy", "dispose"}));
    // Waiting in the pool, the node is parked at a fixed position with scale 0.
    EXPECT_EQ(pooled->x, r2::kParkedPosition);
    EXPECT_EQ(pooled->scaleX, 0.0);

    order.clear();
    Node* kept = new Node();
    watch(kept);
    // With this flag destroy() does nothing at all, not even signal, and the node stays with its
    // owner, who deletes it below.
    kept->nodeFlags |= r2::NF_SkipDestruction;
    kept->destroy();
    EXPECT_TRUE(order.empty());
    kept->nodeFlags &= ~r2::NF_SkipDestruction;
    delete kept;
}

TEST_F(NodeTest, PooledReuseStartsClean)
{
    Node* first = Node::fromPool();
    // Saved now because the pool returns the same address later; the uid is what tells the two
    // lives of the node apart.
    const uint64_t firstUid = first->uid;
    EXPECT_TRUE(first->nodeFlags & r2::NF_OrigFromPool);
    int stale = 0;
    first->onDispose.add([&] { ++stale; });
    first->onDestroy.add([&] { ++stale; });
    // Of these three flags just NF_CustomPooling survives the trip through the pool, along with
    // NF_OrigFromPool.
    first->nodeFlags |= r2::NF_User0 | r2::NF_CustomPooling | r2::NF_SkipDraw;
    first->bhv = [&](Node*) { ++stale; };
    first->vars.setInt("hp", 3);
    first->alpha = 0.25;
    first->visible = false;
    new Node(first);
    first->destroy();
    // The first end may rightly run the handlers. The count is taken here so that the last check
    // notices calls made during the second life alone.
    const int afterFirstEnd = stale;

    Node* again = Node::fromPool();
    ASSERT_EQ(again, first) << "the pool hands the node back";
    EXPECT_NE(again->uid, firstUid);
    EXPECT_EQ(again->nodeFlags, uint32_t(r2::NF_OrigFromPool | r2::NF_CustomPooling));
    EXPECT_FALSE(again->bhv);
    EXPECT_FALSE(again->vars.has("hp"));
    EXPECT_EQ(again->alpha, 1.0);
    EXPECT_TRUE(again->visible);
    EXPECT_TRUE(again->children.empty());
    EXPECT_EQ(again->x, 0.0);
    EXPECT_EQ(again->scaleX, 1.0);
    // The next owner's dispose and destroy run none of the first owner's handlers.
    again->destroy();
    EXPECT_EQ(stale, afterFirstEnd);
}

// A reset drops its user's handlers but not the watches on the node, which still see it end;
// a node handed out again by its pool starts with none of either.
TEST_F(NodeTest, ResetKeepsTheWatchesOnTheNode)
{
    for (const char* end : {"destroy", "delete"})
    {
        SCOPED_TRACE(end);
        auto* n = new Node();
        int user = 0;
        n->onDestroy.add([&] { ++user; });
        n->onDelete.add([&] { ++user; });
        // The watch is taken before the reset, so it has to survive the same step that drops the
        // two handlers above.
        const r2::NodeWatch watch(n);
        n->reset();
        EXPECT_EQ(watch.get(), n) << "a reset node lives on";
        if (std::string(end) == "destroy")
            n->destroy();
        else
            delete n;
        EXPECT_EQ(watch.get(), nullptr);
        EXPECT_EQ(user, 0) << "the user's handlers went with the reset";
    }

    Node* pooled = Node::fromPool();
    {
        // The inner block ends this watch before the pool hands the node out again, so the signal
        // checks below look at the node without it.
        const r2::NodeWatch watch(pooled);
        pooled->reset();
        pooled->destroy();
        EXPECT_EQ(watch.get(), nullptr);
    }
    Node* again = Node::fromPool();
    ASSERT_EQ(again, pooled);
    EXPECT_TRUE(again->onDestroy.empty());
    EXPECT_TRUE(again->onDelete.empty());
    again->destroy();
}

TEST_F(NodeTest, TrashedNodeEndedByAnotherPathLeavesTheGarbageQueue)
{
    Node root;
    auto* doomed = new RecNode("doomed", &root);
    Node* pooled = Node::fromPool(&root);
    rd::Garbage::trash(doomed);
    rd::Garbage::trash(pooled);
    EXPECT_EQ(rd::Garbage::pending(), 2u);
    // Ending a node must also take it out of the queue. If either stayed there, collect() would
    // work on a freed node or on one already back in its pool.
    root.destroyAllChildren();
    EXPECT_EQ(rd::Garbage::pending(), 0u);
    // Drops the "~doomed" line, so that an empty log after collect() shows that nothing was ended
    // twice.
    g_log.clear();
    rd::Garbage::collect();
    EXPECT_TRUE(g_log.empty());

    // Trashed and left alone: the service destroys it.
    auto* later = new RecNode("later", &root);
    rd::Garbage::trash(later);
    rd::Garbage::collect();
    EXPECT_EQ(g_log, (std::vector<std::string>{"~later"}));
    EXPECT_TRUE(root.children.empty());
}

TEST_F(NodeTest, DestroyAllChildrenDetachesTheOnesThatStay)
{
    Node root;
    auto* kept = new RecNode("kept", &root);
    kept->nodeFlags |= r2::NF_SkipDestruction;
    new RecNode("other", &root);
    g_log.clear();
    root.destroyAllChildren();
    // The list is emptied even though kept refuses destruction: it is detached instead, as its
    // "exit" line shows, and the test has to delete it.
    EXPECT_TRUE(root.children.empty());
    EXPECT_EQ(kept->parent, nullptr) << "no link to a parent that may die";
    EXPECT_EQ(g_log, (std::vector<std::string>{"~other", "exit kept"}));
    kept->nodeFlags &= ~r2::NF_SkipDestruction;
    delete kept;
}

TEST_F(NodeTest, DisposeEmptiesButKeepsTheNode)
{
    Node root;
    auto* n = new RecNode("n", &root);
    new RecNode("child", n);
    n->vars.setInt("k", 1);
    n->nodeFlags |= r2::NF_Utility;
    n->filter = new r2::Filter();
    auto* agent = new r2::NodeAgent();
    n->addAgent(agent);
    g_log.clear();
    n->dispose();
    // dispose() takes the node out of its parent and drops its children, filter, agents, values
    // and flags, but the object itself remains valid and is deleted at the end of the test.
    EXPECT_EQ(n->parent, nullptr);
    EXPECT_TRUE(n->children.empty());
    EXPECT_EQ(n->filter, nullptr);
    EXPECT_EQ(n->agents, nullptr);
    EXPECT_FALSE(n->vars.has("k"));
    EXPECT_FALSE(n->nodeFlags & r2::NF_Utility);
    EXPECT_NE(std::string(n->name.c_str()).find("Node#"), std::string::npos);
    delete n;
}

// ---- Tween values --------------------------------------------------------------------------

TEST_F(NodeTest, TweenValues)
{
    Node n;
    // Values set through setValue are clamped, so -0.5 becomes 0. setAlpha below stores the
    // negative number unchanged.
    n.setValue(rs::VAlpha, -0.5);
    EXPECT_EQ(n.alpha, 0.0);
    n.setAlpha(-0.5f);
    EXPECT_EQ(n.alpha, -0.5);
    EXPECT_EQ(n.getValue(rs::VR), 0.0);
    n.setValue(rs::VScale, 3.0);
    EXPECT_EQ(n.getValue(rs::VScaleX), 3.0);
    EXPECT_EQ(n.getValue(rs::VScale), 3.0);
    // The sync clears the dirty flag left by the scale change; without it, the check below could
    // not show that setting VX raises the flag.
    n.syncMatrix();
    n.setValue(rs::VX, 4.0);
    EXPECT_TRUE(n.trsDirty);
    EXPECT_EQ(n.getValue(rs::VX), 4.0);
    n.setValue(rs::VCustom7, 9.0); // ignored
}

// ---- Bounds and size -----------------------------------------------------------------------

TEST_F(NodeTest, Bounds)
{
    Node empty;
    const r2::Bounds e = empty.getBounds();
    EXPECT_EQ(e, r2::Bounds());
    EXPECT_EQ(empty.width(), 0.0);
    EXPECT_EQ(empty.height(), 0.0);

    Node root;
    auto* a = new RecNode("a", &root);
    a->content = r2::Bounds(0, 0, 10, 10);
    a->setPos(5, 5);
    auto* hidden = new RecNode("hidden", &root);
    hidden->content = r2::Bounds(0, 0, 1000, 1000);
    // Hidden children and those flagged NF_SkipMeasuresForBounds are left out of the measure.
    // Their boxes are so large that counting either would stretch the expected (5, 5, 15, 15) at
    // once.
    hidden->visible = false;
    auto* skipped = new RecNode("skipped", &root);
    skipped->content = r2::Bounds(-1000, -1000, 0, 0);
    skipped->nodeFlags |= r2::NF_SkipMeasuresForBounds;
    EXPECT_EQ(root.getBounds(), r2::Bounds(5, 5, 15, 15));

    // A rotated child: a quarter turn about its origin.
    a->rotation = M_PI / 2;
    // A quarter turn takes (x, y) to (-y, x), so the box spans -10 to 0 in x and 0 to 10 in y.
    // Adding the position (5, 5) gives -5 to 5 and 5 to 15.
    const r2::Bounds r = root.getBounds();
    EXPECT_NEAR(r.xMin, -5, 1e-4);
    EXPECT_NEAR(r.xMax, 5, 1e-4);
    EXPECT_NEAR(r.yMin, 5, 1e-4);
    EXPECT_NEAR(r.yMax, 15, 1e-4);

    // Relative to a scaled node without parent: bounds and content bounds agree (the content
    // bounds use the true inverse too).
    Node scaled;
    scaled.setScale(2, 4);
    scaled.setPos(10, 0);
    RecNode lone("lone");
    lone.content = r2::Bounds(10, 0, 30, 40);
    // Subtract the offset, then divide by the scale: x goes from 10 to (10 - 10) / 2 = 0 and from
    // 30 to (30 - 10) / 2 = 10, and y from 40 to 40 / 4 = 10.
    const r2::Bounds viaBounds = lone.getBounds(&scaled);
    const r2::Bounds viaContent = lone.getContentBounds(&scaled);
    EXPECT_NEAR(viaBounds.xMin, 0, 1e-4);
    EXPECT_NEAR(viaBounds.xMax, 10, 1e-4);
    EXPECT_NEAR(viaBounds.yMax, 10, 1e-4);
    EXPECT_EQ(viaContent, viaBounds);
}

TEST_F(NodeTest, SetWidthScalesToTheMeasuredSize)
{
    Node root;
    auto* n = new RecNode("n", &root);
    n->content = r2::Bounds(0, 0, 20, 10);
    // The content is 20 wide, so a width of 50 needs scale 50 / 20 = 2.5.
    n->setWidth(50);
    EXPECT_FLOAT_EQ(float(n->scaleX), 2.5f);
    EXPECT_NEAR(n->width(), 50, 1e-3);
    // The target is a final size, not a factor on the current one: 10 / 20 = 0.5 and 40 / 10 = 4,
    // whatever scale was set before.
    n->setSize(10, 40);
    EXPECT_FLOAT_EQ(float(n->scaleX), 0.5f);
    EXPECT_FLOAT_EQ(float(n->scaleY), 4.0f);
    // The ratio kept is that of the content, not of the current scales 0.5 and 4. Height 20 needs
    // factor 20 / 10 = 2, and x takes the same factor.
    n->setHeightKeepRatio(20);
    EXPECT_FLOAT_EQ(float(n->scaleX), 2.0f);

    // Nothing to measure: the scale stays.
    Node* bare = new Node(&root);
    bare->setScaleX(3);
    // The measured width is 0, so no factor could reach 10.
    bare->setWidth(10);
    EXPECT_EQ(bare->scaleX, 3.0);
}

// ---- Drawing -------------------------------------------------------------------------------

TEST_F(NodeTest, DrawTraversal)
{
    r2::RenderContext ctx;
    RecNode root("root");
    auto* a = new RecNode("a", &root);
    auto* b = new RecNode("b", &root);
    new RecNode("b1", b);
    root.alpha = 0.5;
    a->alpha = 0.5;

    g_log.clear();
    root.draw(&ctx);
    EXPECT_EQ(g_log, (std::vector<std::string>{"draw root", "draw a", "draw b", "draw b1"}));
    // Opacity multiplies down the tree: 0.5 of the root times 0.5 of a.
    EXPECT_EQ(a->alphas.back(), 0.25);
    // The traversal removes what it pushes, so the stack is back to its single starting entry.
    EXPECT_EQ(ctx.alphaStack.size(), 1u);

    struct Case
    {
        const char* what;
        std::function<void()> set;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"children first",
         [&] { b->nodeFlags |= r2::NF_DrawChildrenFirst; },
         {"draw root", "draw a", "draw b1", "draw b"}},
        {"skip draw", [&] { b->nodeFlags |= r2::NF_SkipDraw; }, {"draw root", "draw a"}},
        {"hidden", [&] { a->visible = false; }, {"draw root", "draw b", "draw b1"}},
        {"alpha 0 skips content",
         [&] {
             // Just the node's own content is skipped; its child b1 is still visited and logs its
             // draw. NF_SkipDraw, in contrast, drops the whole subtree.
             b->nodeFlags |= r2::NF_AphaUnder0SkipsDraw;
             b->alpha = 0;
         },
         {"draw root", "draw a", "draw b1"}},
    };
    for (const Case& c : cases)
    {
        // Puts back what the cases change, so that they do not add up. The alphas of root and a
        // stay at 0.5 throughout.
        b->nodeFlags = 0;
        b->alpha = 1;
        a->visible = true;
        c.set();
        g_log.clear();
        root.draw(&ctx);
        EXPECT_EQ(g_log, c.expected) << c.what;
        // The stack must also balance on the paths that leave a node early.
        EXPECT_EQ(ctx.alphaStack.size(), 1u) << c.what;
    }

    // IgnoreAlpha: the subtree draws with the parent's opacity.
    b->nodeFlags = r2::NF_IgnoreAlpha;
    b->alpha = 0.1;
    b->alphas.clear();
    root.draw(&ctx);
    // This is the root's 0.5. With its own alpha counted, b would draw at 0.5 * 0.1 = 0.05.
    EXPECT_EQ(b->alphas.back(), 0.5);

    // An enabled filter replaces the subtree (no result yet: nothing drawn); a disabled one is
    // bypassed.
    b->nodeFlags = 0;
    b->filter = new r2::Filter();
    g_log.clear();
    root.draw(&ctx);
    EXPECT_EQ(g_log, (std::vector<std::string>{"draw root", "draw a"}));
    b->filter->enabled = false;
    // Set by hand so that the reset to 0 during the bypassed draw can be seen.
    b->filter->count = 3;
    g_log.clear();
    root.draw(&ctx);
    EXPECT_EQ(g_log, (std::vector<std::string>{"draw root", "draw a", "draw b", "draw b1"}));
    EXPECT_EQ(b->filter->count, 0) << "a bypassed filter drops its results";
}

// ---- Clone ---------------------------------------------------------------------------------

TEST_F(NodeTest, CloneCopiesTransformChildrenAndValues)
{
    Node src;
    src.setName("Hero");
    src.setPos(1, 2, 3);
    src.setScale(4, 5);
    src.rotation = 0.5;
    src.alpha = 0.3;
    // One flag that a clone keeps and one that it drops: NF_User1 is missing from the copy.
    src.nodeFlags = r2::NF_DrawChildrenFirst | r2::NF_User1;
    src.vars.setInt("hp", 7);
    src.onDestroy.add([] {});
    new Node(&src);
    new Node(&src);
    // The caller owns the clone, and deleting it takes the cloned children with it.
    std::unique_ptr<Node> copy(src.clone());
    // The name is copied whole, suffix included, so the copy shows the uid of src in its name
    // while its own uid differs.
    EXPECT_STREQ(copy->name.c_str(), src.name.c_str());
    EXPECT_EQ(copy->children.size(), 2u);
    // The children are copies linked to the new parent, not the children of src.
    EXPECT_EQ(copy->children[0]->parent, copy.get());
    EXPECT_EQ(copy->x, 1.0);
    EXPECT_EQ(copy->scaleY, 5.0);
    EXPECT_EQ(copy->rotation, 0.5);
    // Alpha is not carried over: src has 0.3, the copy starts at the default 1.
    EXPECT_EQ(copy->alpha, 1.0);
    EXPECT_EQ(copy->nodeFlags, uint32_t(r2::NF_DrawChildrenFirst));
    EXPECT_EQ(copy->vars.getInt("hp", 0), 7);
    EXPECT_TRUE(copy->onDestroy.handlers.empty());
    EXPECT_NE(copy->uid, src.uid);
}

} // namespace

// A parent whose child-added hook destroys the child still being constructed: the end waits
// until the construction is done, then the child ends once, from the deferred-end service.
TEST_F(NodeTest, AChildDestroyedByItsParentsHookWhileConstructedEndsAfterwards)
{
    class Ender : public Node
    {
    public:
        void onChildAdded(Node* c) override
        {
            Node::onChildAdded(c);
            // The hook runs from within the Node constructor. Freeing the child here would leave
            // the rest of that constructor, and a derived one such as RecNode's, working on freed
            // memory.
            c->destroy();
        }
    };
    struct Case
    {
        const char* name;
        std::function<Node*(Node* parent)> make;
        // Null for a plain Node, whose destructor logs nothing; its case relies on the parent's
        // empty child list.
        const char* deletedTag; // logged by the child's destructor
    };
    const Case cases[] = {
        {"plain node", [](Node* p) { return new Node(p); }, nullptr},
        {"derived node", [](Node* p) { return new RecNode("child", p); }, "~child"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        g_log.clear();
        auto* parent = new Ender();
        Node* child = c.make(parent);
        ASSERT_NE(child, nullptr);
        EXPECT_TRUE(child->isEnding()) << "its end waits for the construction";
        // An update does not finish the pending end, so the child must still be valid memory for
        // the check that follows.
        child->update(0.016);
        EXPECT_TRUE(child->isEnding()) << "and for the deferred-end service";
        // The child is freed here, so the checks below look at the parent and the log and no
        // longer at child.
        rd::Garbage::collect();
        EXPECT_TRUE(parent->children.empty());
        if (c.deletedTag)
            EXPECT_EQ(std::count(g_log.begin(), g_log.end(), std::string(c.deletedTag)), 1);
        delete parent;
    }
}
