// The node and batch-element explorers driven headless under the process pass and agent lists:
// explorers opened and closed from inside the explorer being drawn, targets destroyed, deleted
// and handed out again by their pools while their window is open, the element explorer's once
// per frame drawing on the exit hook and its recovery from an inspector that throws.

#include "r2/NodeExplorer.h"

#include "r2/Batch.h"
#include "r2/BatchElem.h"
#include "r2/Im.h"
#include "r2/Node.h"
#include "r2/Scene.h"
#include "rd/Garbage.h"

#include "dev/libs/r/rs/FrameHarness.h"
#include "support/ImGuiHeadless.h"
#include "support/ImGuiIds.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

using r2::im::BatchElemExplorer;
using r2::im::NodeExplorer;
using vtest::ImGuiHeadless;

constexpr const char* kNodeWindow = "###NodeInspector";
constexpr const char* kElemWindow = "###BatchElemInspector";

// A node whose inspector does what a link of the real one does, as often as asked.
struct LinkingNode : r2::Node
{
    std::function<void()> onIm;
    int drawn = 0;
    void im() override
    {
        ++drawn;
        if (onIm)
            onIm();
    }
};

// An element whose inspector counts its drawings and may throw with ImGui stacks open.
struct CountingElem : r2::BatchElem
{
    int drawn = 0;
    bool throwing = false;
    void im() override
    {
        ++drawn;
        if (!throwing)
            return;
        ImGui::PushID("deep");
        ImGui::TreeNodeEx("open tree", ImGuiTreeNodeFlags_DefaultOpen);
        ImGui::BeginGroup();
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 0, 0, 1));
        ImGui::BeginChild("inner", ImVec2(50, 50));
        throw std::runtime_error("inspector failed");
    }
};

class Explorers : public rtest::FrameHarness
{
protected:
    void SetUp() override
    {
        FrameHarness::SetUp();
        r2::im::installExplorerHooks();
        NodeExplorer::onOpen = nullptr;
        // Explorers other tests opened through an inspector link.
        NodeExplorer::closeAll();
        BatchElemExplorer::closeAll();
        rd::Garbage::collect();
    }
    void TearDown() override
    {
        NodeExplorer::closeAll();
        BatchElemExplorer::closeAll();
        NodeExplorer::onOpen = nullptr;
        rd::Garbage::collect();
        r2::im::releaseFrameDrawings();
        FrameHarness::TearDown();
    }
    // One ImGui frame running the process pass, then the garbage service (the next frame start).
    void frame(const std::function<void()>& before = {})
    {
        gui.frame([&] {
            if (before)
                before();
            rs::updateProcesses(0.0);
        });
        rd::Garbage::collect();
    }
    static NodeExplorer* only()
    {
        const auto& open = NodeExplorer::openExplorers();
        return open.size() == 1 ? open[0] : nullptr;
    }

    ImGuiHeadless gui;
};

TEST_F(Explorers, OpeningAgainReusesTheExplorerAndAnotherNodeReplacesIt)
{
    r2::Node a;
    a.setUniqueName("alpha");
    r2::Node b;
    b.setUniqueName("beta");
    std::vector<r2::Node*> opened;
    NodeExplorer::onOpen = [&](r2::Node* n) { opened.push_back(n); };

    NodeExplorer* first = NodeExplorer::open(&a);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(NodeExplorer::open(&a), first);
    EXPECT_EQ(NodeExplorer::open(nullptr), nullptr);
    EXPECT_EQ(first->title.rfind("Properties: alpha uid:" + std::to_string(a.uid) + " 0x", 0), 0u) << first->title;
    EXPECT_EQ(first->title.find("0x0x"), std::string::npos);
    EXPECT_EQ(first->title.substr(first->title.size() - strlen(kNodeWindow)), kNodeWindow);
    frame();
    EXPECT_TRUE(ImGuiHeadless::wasDrawn(kNodeWindow));

    NodeExplorer::open(&b);
    ASSERT_NE(only(), nullptr);
    EXPECT_EQ(only()->target(), &b);
    EXPECT_EQ(opened, (std::vector<r2::Node*>{&a, &b}));
    frame();
    EXPECT_TRUE(ImGuiHeadless::wasDrawn(kNodeWindow)) << "the same window shows the other node";
}

// The links of an inspector close every explorer, the drawing one included, and open another:
// the drawing one finishes its frame and is freed only by the garbage service.
TEST_F(Explorers, AnExplorerClosedFromItsOwnInspectorFinishesItsFrame)
{
    LinkingNode a;
    a.setUniqueName("a");
    LinkingNode b;
    b.setUniqueName("b");
    a.onIm = [&] {
        r2::im::closeNodeExplorers();
        r2::im::openNodeExplorer(&b);
    };
    b.onIm = [&] {
        r2::im::closeNodeExplorers();
        r2::im::openNodeExplorer(&a);
    };
    NodeExplorer::open(&a);
    for (int i = 0; i < 6; ++i)
    {
        frame();
        ASSERT_NE(only(), nullptr) << "frame " << i;
        EXPECT_FALSE(only()->isClosing());
        EXPECT_EQ(rs::processes.size(), 1u) << "closed explorers leave the process pass";
    }
    // Each frame the explorer shown drew once and handed over to the other node.
    EXPECT_EQ(a.drawn, 3);
    EXPECT_EQ(b.drawn, 3);
    EXPECT_EQ(only()->target(), &a);
    EXPECT_EQ(rd::Garbage::pending(), 0u);
}

// The real inspector's parent link, clicked inside the real explorer.
TEST_F(Explorers, TheParentLinkOfTheInspectorMovesTheExplorerToTheParent)
{
    r2::Node parent;
    parent.setUniqueName("mum");
    r2::Node node(&parent);
    node.setUniqueName("me");
    NodeExplorer* explorer = NodeExplorer::open(&node);
    const std::string title = explorer->title;
    const std::string parentUid = std::to_string(parent.uid);
    const auto inWindow = [&](const std::function<void()>& step) {
        ImGui::Begin(title.c_str());
        step();
        ImGui::End();
    };
    frame([&] { inWindow([&] { vtest::setOpen({title.c_str(), &node}, "\xEE\xA5\xBA Node"); }); });
    frame([&] { inWindow([&] { vtest::activate({title.c_str(), &node, "scale"}, parentUid.c_str()); }); });
    frame();
    ASSERT_NE(only(), nullptr);
    EXPECT_EQ(only()->target(), &parent);
    EXPECT_FALSE(rs::isProcess(explorer) && explorer == only()) << "the first explorer is gone";
}

TEST_F(Explorers, DestroyingANodeClosesItsExplorersAndThoseOfItsDescendants)
{
    auto* root = new r2::Node();
    auto* child = new r2::Node(root);
    auto* grandchild = new r2::Node(child);
    r2::Node other;
    new NodeExplorer(root, false);
    new NodeExplorer(grandchild, false);
    new NodeExplorer(&other, false);
    frame();
    ASSERT_EQ(NodeExplorer::openExplorers().size(), 3u);

    root->destroy();
    ASSERT_EQ(NodeExplorer::openExplorers().size(), 1u) << "closed in the same frame";
    EXPECT_EQ(NodeExplorer::openExplorers()[0]->target(), &other);
    frame();
    frame();
    EXPECT_EQ(NodeExplorer::openExplorers().size(), 1u);
}

// Ends that fire no destroy signal: a delete, and a pool taking its node back directly (its
// reset drops the handlers and the node's next user gets a new uid).
TEST_F(Explorers, AnExplorerNeverFollowsItsNodeIntoDeathOrItsNextLife)
{
    auto* deleted = new r2::Node();
    NodeExplorer::open(deleted);
    frame();
    delete deleted;
    frame();
    EXPECT_TRUE(NodeExplorer::openExplorers().empty());
    EXPECT_FALSE(ImGuiHeadless::wasDrawn(kNodeWindow));

    r2::Node* pooled = r2::Node::fromPool();
    pooled->setUniqueName("first life");
    NodeExplorer::open(pooled);
    frame();
    pooled->returnToPool();
    r2::Node* again = r2::Node::fromPool();
    ASSERT_EQ(again, pooled);
    frame();
    EXPECT_TRUE(NodeExplorer::openExplorers().empty()) << "not shown as its next user";
    EXPECT_EQ(NodeExplorer::find(again), nullptr);
    again->destroy();
}

TEST_F(Explorers, CloseAndTheCloseBoxEndTheExplorerAtItsNextUpdate)
{
    r2::Node a;
    r2::Node b;
    NodeExplorer::open(&a);
    new NodeExplorer(&b, false);
    NodeExplorer::close(&a);
    EXPECT_EQ(NodeExplorer::openExplorers().size(), 2u);
    frame();
    ASSERT_EQ(NodeExplorer::openExplorers().size(), 1u);
    EXPECT_EQ(NodeExplorer::openExplorers()[0]->target(), &b);
    NodeExplorer::openExplorers()[0]->opened = false;
    frame();
    EXPECT_TRUE(NodeExplorer::openExplorers().empty());
    EXPECT_TRUE(rs::processes.empty());
}

// ---- Batch elements ---------------------------------------------------------------------------

class ElemExplorers : public Explorers
{
protected:
    // The scene's agent list, and the exit hook twice as the game state runs it.
    void elemFrame()
    {
        gui.frame([&] {
            scene.agents.update(0.0);
            rs::exitFrame();
            rs::exitFrame();
        });
        rd::Garbage::collect();
    }
    std::string elemGlyphs() const { return ImGuiHeadless::glyphsOf(kElemWindow); }

    r2::Scene scene;
};

TEST_F(ElemExplorers, AnElementDeletedOrReusedShowsAsDeleted)
{
    auto* batch = new r2::Batch(&scene);
    auto* plain = new r2::BatchElem(nullptr, batch);
    plain->name.set("plain");
    BatchElemExplorer* explorer = BatchElemExplorer::open(plain);
    EXPECT_TRUE(scene.agents.contains(explorer));
    EXPECT_EQ(explorer->name.c_str(),
              "Batch Element Properties: plain uid:" + std::to_string(plain->uid) + kElemWindow);
    EXPECT_EQ(BatchElemExplorer::open(plain), explorer);
    elemFrame();
    EXPECT_NE(elemGlyphs().find("plain"), std::string::npos);

    delete plain;
    elemFrame();
    EXPECT_NE(elemGlyphs().find("elementwasdeleted?"), std::string::npos);
    EXPECT_EQ(BatchElemExplorer::openExplorers().size(), 1u) << "the window stays until closed";

    r2::BatchElem* pooled = r2::BatchElem::fromPool();
    batch->add(pooled);
    BatchElemExplorer::open(pooled);
    EXPECT_EQ(BatchElemExplorer::openExplorers().size(), 1u) << "the others closed";
    elemFrame();
    pooled->destroy();
    r2::BatchElem* next = r2::BatchElem::fromPool();
    ASSERT_EQ(next, pooled);
    batch->add(next);
    elemFrame();
    EXPECT_NE(elemGlyphs().find("elementwasdeleted?"), std::string::npos);
    EXPECT_EQ(BatchElemExplorer::openExplorers()[0]->target(), nullptr);
}

TEST_F(ElemExplorers, AnElementWithoutABatchDrawsOncePerFrameOnTheExitHook)
{
    CountingElem elem;
    BatchElemExplorer* explorer = BatchElemExplorer::open(&elem);
    EXPECT_TRUE(rs::exitFrameProcesses.contains(explorer));
    for (int i = 0; i < 3; ++i)
        elemFrame();
    EXPECT_EQ(elem.drawn, 3);
    // Outside an ImGui frame the exit hook draws nothing.
    rs::exitFrame();
    EXPECT_EQ(elem.drawn, 3);
}

TEST_F(ElemExplorers, AnInspectorThatThrowsClosesTheExplorerAndLeavesImGuiWhole)
{
    auto* batch = new r2::Batch(&scene);
    auto* elem = new CountingElem();
    batch->add(elem);
    elem->throwing = true;
    BatchElemExplorer::open(elem);
    elemFrame();
    EXPECT_EQ(elem->drawn, 1);
    EXPECT_TRUE(BatchElemExplorer::openExplorers().empty());
    // Dear ImGui aborts at an unbalanced stack: three more frames prove it whole.
    for (int i = 0; i < 3; ++i)
        elemFrame();
    EXPECT_EQ(elem->drawn, 1);
}

TEST_F(ElemExplorers, DeleteInTheMenuBarEndsTheElementAndTheExplorer)
{
    auto* batch = new r2::Batch(&scene);
    auto* elem = new r2::BatchElem(nullptr, batch);
    BatchElemExplorer* explorer = BatchElemExplorer::open(elem);
    const std::string title = explorer->name.c_str();
    elemFrame();
    const void* scope = elem;
    gui.frame([&] {
        ImGui::Begin(title.c_str());
        vtest::activate({scope, "##menubar"}, "\xEE\xA1\xB2 Delete");
        ImGui::End();
        scene.agents.update(0.0);
    });
    elemFrame();
    EXPECT_EQ(batch->getNbElems(), 0);
    EXPECT_TRUE(BatchElemExplorer::openExplorers().empty());
    EXPECT_FALSE(scene.agents.contains(explorer));
    elemFrame();
    EXPECT_FALSE(ImGuiHeadless::wasDrawn(kElemWindow));
}

} // namespace
