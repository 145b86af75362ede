// Watched references: null once their node or element ended, however it ended (destroyed with
// its end deferred or not, deleted, back in its pool, handed out again), kept by copies and
// moves, and a scene's focus and over targets that are plain nodes, ended while they are the
// target: the next move sends nothing to freed memory (ASan).

#include "r2/NodeRef.h"

#include "dev/libs/r/rs/FrameHarness.h"
#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "r2/Batch.h"
#include "r2/BatchElem.h"
#include "r2/Interact.h"
#include "r2/Node.h"
#include "r2/Scene.h"
#include "rd/Pools.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace node_ref_test {

using r2::BatchElem;
using r2::ElemRef;
using r2::Node;
using r2::NodeRef;

class NodeRefTest : public rtest::FrameHarness
{
};

TEST_F(NodeRefTest, ANodeReferenceReadsNullOnceItsNodeEnded)
{
    struct Case
    {
        const char* name;
        bool pooled;
        // Ends the node; the reference must read null afterwards.
        std::function<void(Node*)> end;
    };
    const Case cases[] = {
        {"destroyed", false, [](Node* n) { n->destroy(); }},
        {"deleted", false, [](Node* n) { delete n; }},
        {"destroyed while its update runs", false,
         [](Node* n) {
             bool seen = true;
             NodeRef<Node>* probe = nullptr;
             NodeRef<Node> ref(n);
             probe = &ref;
             n->bhv = [probe, &seen](Node* self) {
                 self->destroy();
                 seen = probe->get() != nullptr;
             };
             n->update(0.0);
             EXPECT_FALSE(seen) << "null from the destroy on, before the deferred end";
         }},
        {"pooled, back in its pool", true, [](Node* n) { n->destroy(); }},
        {"pooled, handed out again", true,
         [](Node* n) {
             n->destroy();
             // The pool gives back what it took last: most likely the same object.
             Node* again = Node::fromPool();
             again->destroy();
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Node* n = c.pooled ? Node::fromPool() : new Node();
        NodeRef<Node> ref(n);
        NodeRef<Node> copy = ref;
        NodeRef<Node> moved;
        {
            NodeRef<Node> temp(n);
            moved = std::move(temp);
        }
        ASSERT_EQ(ref.get(), n);
        ASSERT_EQ(copy, n);
        ASSERT_EQ(moved, n);
        c.end(n);
        EXPECT_EQ(ref.get(), nullptr);
        EXPECT_EQ(copy.get(), nullptr);
        EXPECT_EQ(moved.get(), nullptr);
        // Taken on an ended pooled node (still in memory): null at once.
        if (c.pooled)
            EXPECT_EQ(NodeRef<Node>(n).get(), nullptr);
    }
}

TEST_F(NodeRefTest, AReferenceOutlivesItsNodeAndANodeItsReferences)
{
    // The references go first: the node frees the shared block at its end.
    auto* n = new Node();
    {
        NodeRef<Node> a(n), b(n);
        a = nullptr;
        EXPECT_EQ(b.get(), n);
    }
    delete n;
    // The node goes first: the last reference frees the block.
    auto* m = new Node();
    auto ref = std::make_unique<NodeRef<Node>>(m);
    m->destroy();
    EXPECT_EQ(ref->get(), nullptr);
    NodeRef<Node> other = *ref;
    ref.reset();
    EXPECT_EQ(other.get(), nullptr);
}

TEST_F(NodeRefTest, AnElementReferenceReadsNullOnceItsElementEnded)
{
    struct Case
    {
        const char* name;
        bool pooled;
    };
    const Case cases[] = {{"heap element", false}, {"pooled element", true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        r2::Batch batch;
        BatchElem* e = c.pooled ? BatchElem::fromPool() : new BatchElem();
        batch.add(e);
        ElemRef<BatchElem> ref(e);
        ASSERT_EQ(ref.get(), e);
        e->dispose();
        EXPECT_EQ(ref.get(), e) << "a disposed element lives on";
        e->destroy();
        EXPECT_EQ(ref.get(), nullptr);
        if (c.pooled)
        {
            BatchElem* again = BatchElem::fromPool();
            EXPECT_EQ(ref.get(), nullptr) << "its next life is not the watched one";
            again->destroy();
        }
    }
}

// ---- A scene's targets ----------------------------------------------------------------------

class TargetTest : public rtest::FrameHarness
{
protected:
    void SetUp() override
    {
        FrameHarness::SetUp();
        m_devices = std::make_unique<Vantu::DeviceMgr>();
        m_devices->setResolution(1600, 900);
        scene = std::make_unique<r2::Scene>();
        scene->setSceneSize(1600, 900);
    }
    void TearDown() override
    {
        scene.reset();
        m_devices.reset();
        FrameHarness::TearDown();
    }
    std::unique_ptr<Vantu::DeviceMgr> m_devices;
    std::unique_ptr<r2::Scene> scene;
};

// A plain node is never registered, so its end cannot clear the scene's targets itself.
TEST_F(TargetTest, APlainTargetThatEndsLeavesNothingBehind)
{
    struct Case
    {
        const char* name;
        bool over;
        bool erase;
    };
    const Case cases[] = {{"focus, destroyed", false, false},
                          {"focus, deleted", false, true},
                          {"over, destroyed", true, false},
                          {"over, deleted", true, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto target = [this, &c]() -> Node* { return c.over ? scene->over : scene->focus; };
        auto* plain = new Node(scene.get());
        auto* area = new r2::Interact(scene.get());
        c.over ? scene->setOver(plain) : scene->setFocus(plain);
        ASSERT_EQ(target(), plain);
        if (c.erase)
            delete plain;
        else
            plain->destroy();
        EXPECT_EQ(target(), nullptr);
        // The next move sends focus-lost or out to no one.
        c.over ? scene->setOver(area) : scene->setFocus(area);
        EXPECT_EQ(target(), area);
        area->destroy();
    }
}

} // namespace node_ref_test
