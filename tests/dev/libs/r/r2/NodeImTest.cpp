// The base node inspector and the scene inspectors driven headless: drawn with every section
// open they leave the node as it was, flag checkboxes toggle only their bit, the links close the
// explorers before opening one, the parent picker keeps a node's place and refuses cycles, and
// the depth range stays finite on a camera without depth scale.

#include "r2/EarlyDepthScene.h"
#include "r2/Filter.h"
#include "r2/Im.h"
#include "r2/Node.h"
#include "r2/NodeAgent.h"
#include "r2/Scene.h"
#include "rd/Garbage.h"
#include "rui/Scissor.h"

#include "dev/libs/r/rs/FrameHarness.h"
#include "rs/Trace.h"
#include "support/ImGuiHeadless.h"
#include "support/ImGuiIds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using vtest::IdScope;
using vtest::ImGuiHeadless;

// ImGui derives an item's id from its label, so these must match the inspector's labels byte for
// byte, icon included; otherwise setOpen would address an item that is not drawn.
constexpr const char* kNodeHeader = "\xEE\xA5\xBA Node";
constexpr const char* kSceneHeader = "\xEE\x90\x87 Scene";

// What an inspector may not change by being looked at.
struct NodeState
{
    // Copies the name's text, so a later rename shows as a difference; parent and filter are kept
    // as addresses, for identity. A node without a filter gets type -1 and one without variables
    // gets 0, which avoids reading through a null pointer.
    explicit NodeState(const r2::Node& n)
        : x(n.x), y(n.y), z(n.z), scaleX(n.scaleX), scaleY(n.scaleY), rotation(n.rotation),
          alpha(n.alpha), cached{n.cachedX, n.cachedY, n.cachedZ, n.cachedScaleX, n.cachedScaleY, n.cachedRotation},
          flags(n.nodeFlags), visible(n.visible), uid(n.uid), name(n.name.c_str()), parent(n.parent),
          children(n.children.size()), filter(n.filter), filterType(n.filter ? n.filter->type : -1),
          vars(n.vars.head ? n.vars.head->countNodes() : 0)
    {
    }
    // Compares member by member, doubles exactly: even a rounding change from writing a value back
    // counts as an edit. A new field joins the comparison by itself, but must also be filled in
    // the constructor and printed below.
    bool operator==(const NodeState&) const = default;
    // GoogleTest prints both states with this when they differ.
    friend std::ostream& operator<<(std::ostream& o, const NodeState& s)
    {
        o << s.x << "," << s.y << "," << s.z << " s" << s.scaleX << "," << s.scaleY << " r" << s.rotation << " a"
          << s.alpha << " c";
        for (double c : s.cached)
            o << c << ",";
        return o << " f" << s.flags << " v" << s.visible << " uid" << s.uid << " '" << s.name << "' p" << s.parent
                 << " n" << s.children << " F" << s.filter << "/" << s.filterType << " vars" << s.vars;
    }
    double x, y, z, scaleX, scaleY, rotation, alpha;
    double cached[6];
    uint32_t flags;
    bool visible;
    uint64_t uid;
    std::string name;
    const r2::Node* parent;
    size_t children;
    const r2::Filter* filter;
    int32_t filterType;
    int32_t vars;
};

// Swaps the inspector's two explorer links for recorders, so a test can check which links fired
// and in what order without opening real explorers, and gathers trace messages in m_log.
class NodeIm : public rtest::FrameHarness
{
protected:
    void SetUp() override
    {
        FrameHarness::SetUp();
        rs::traceHook = [this](const char* m) { m_log.push_back(m); };
        // These lambdas capture nothing, so they write to the static s_events. It outlives each
        // fixture, hence the clear below.
        r2::im::openNodeExplorer = [](r2::Node* n) { s_events.push_back("open " + std::string(n->name.c_str())); };
        r2::im::closeNodeExplorers = [] { s_events.push_back("close"); };
        s_events.clear();
    }
    void TearDown() override
    {
        // The hooks are global, so they are taken down here. The trace hook matters most: it
        // points to this fixture.
        r2::im::openNodeExplorer = nullptr;
        r2::im::closeNodeExplorers = nullptr;
        rs::traceHook = nullptr;
        rd::Garbage::collect();
        r2::im::releaseFrameDrawings();
        FrameHarness::TearDown();
    }

    // Every tree node and header of the base inspector open (or all closed), then the inspector.
    static void drawOpen(r2::Node& node, bool open = true)
    {
        // Sets the open states first, since ImGui reads them while the inspector draws. The paths
        // repeat the inspector's id stack: the headers sit directly under the node, the inner
        // sections under "scale" as well. To be called within a window frame, as the ids start
        // from the current window.
        const void* self = &node;
        for (const char* label : {kNodeHeader, "\xEE\x90\x9D Filter"})
            vtest::setOpen({self}, label, open);
        for (const char* label : {"Flags", "Calcs.", "Hidden values", "Children", "Components##embeded"})
            vtest::setOpen({self, "scale"}, label, open);
        node.im();
    }

    static inline std::vector<std::string> s_events;
    std::vector<std::string> m_log;
};

TEST_F(NodeIm, OpeningAndClosingEveryInspectorLeavesTheNodeAsItWas)
{
    ImGuiHeadless ui;
    r2::Scene scene;
    scene.setName("scene");
    r2::Node parent(&scene);
    parent.setName("parent");
    parent.setPos(10, 20);
    r2::Node node(&parent);
    node.setName("node");
    node.setPos(3.5, -2.25, 1.0);
    node.setScale(2.0, 0.5);
    node.setRotation(0.3);
    // Gives the flags, variables, children and agents something to hold, so that an inspector
    // writing defaults back would be noticed.
    node.nodeFlags |= r2::NF_User1 | r2::NF_SkipDraw;
    node.vars.setInt("hp", 3);
    node.vars.setString("who", "me");
    r2::Node child(&node);
    child.setName("child");
    node.addAgent(new r2::NodeAgentList());
    r2::EarlyDepthScene early;
    r2::Scissor scissor(1, 2, 30, 40, &scene);
    // Brings the matrices up to date before the first state is taken.
    scene.syncAllMatrix(true);

    struct Case
    {
        const char* name;
        r2::Node* node;
    };
    const std::vector<Case> cases = {{"node", &node},
                                     {"scene", &scene},
                                     {"early depth scene", &early},
                                     {"scissor", &scissor}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Bounds queries bring the cached transform copies up to date (a new node's take two
        // synchronisations); that is no edit.
        for (int i = 0; i < 2; ++i)
            c.node->getBounds(c.node->getScene());
        // Taken only after the bounds queries above; otherwise their refresh of the cached values
        // would look like a change made by the inspector.
        const NodeState before(*c.node);
        // Four frames: opening, staying open, closing and opening again, so both transitions and a
        // steady frame are covered.
        for (bool open : {true, true, false, true})
            ui.windowFrame([&] {
                vtest::setOpen({c.node}, kSceneHeader, open);
                drawOpen(*c.node, open);
            });
        EXPECT_EQ(NodeState(*c.node), before);
        EXPECT_TRUE(s_events.empty());
        // Guards against a hollow pass: an inspector that drew nothing would leave the node
        // unchanged too.
        EXPECT_TRUE(ui.shows("uid: " + std::to_string(c.node->uid)));
    }
    // Checked once at the end, so a message traced for one of the four nodes fails the test.
    EXPECT_TRUE(m_log.empty());
}

TEST_F(NodeIm, TheNodeSectionShowsItsValues)
{
    ImGuiHeadless ui;
    r2::Scene scene;
    r2::Node node(&scene);
    node.setName("hero");
    r2::Node child(&node);
    child.setName("kid");
    ui.windowFrame([&] { drawOpen(node); });
    // The size is zero because neither the node nor its child has content to measure. "kid" is the
    // child's name, listed in the opened Children section.
    for (const char* text : {"DrawChildrenFirst", "SkipSerialization", "User3", "Local Bounds", "Screen Bounds",
                             "Size : 0.00 x 0.00", "_rotation", "Parent : ", "Select New Parent", "kid"})
        EXPECT_TRUE(ui.shows(text)) << text;
    // Bits without a checkbox.
    EXPECT_FALSE(ui.shows("IgnoreAlpha"));
    EXPECT_FALSE(ui.shows("Docked"));
}

TEST_F(NodeIm, FlagCheckboxesToggleOnlyTheirBit)
{
    struct Row
    {
        const char* label;
        uint32_t bit;
    };
    // Each label addresses its checkbox by id, so it has to repeat the inspector's spelling
    // exactly, odd ones included.
    const Row rows[] = {{"DrawChildrenFirst", r2::NF_DrawChildrenFirst},
                        {"ManualMatrix", r2::NF_ManualMatrix},
                        {"Utility", r2::NF_Utility},
                        {"OrigFromPool", r2::NF_OrigFromPool},
                        {"SkipChildSerial", r2::NF_SkipChildSerial},
                        {"CustomPooling", r2::NF_CustomPooling},
                        {"InPool", r2::NF_InPool},
                        {"SkipDraw", r2::NF_SkipDraw},
                        {"Culled", r2::NF_Culled},
                        {"SkipSerialization", r2::NF_SkipSerialization},
                        {"SkipDestruction", r2::NF_SkipDestruction},
                        {"SkipMeasuresForBounds", r2::NF_SkipMeasuresForBounds},
                        {"AphaUnder0SkipsDraw", r2::NF_AphaUnder0SkipsDraw},
                        {"EditorProtected", r2::NF_EditorProtected},
                        {"EditorFrozen", r2::NF_EditorFrozen},
                        {"EditorHideMetadata", r2::NF_EditorHideMetadata},
                        {"EditorRendering", r2::NF_EditorRendering},
                        {"User0", r2::NF_User0},
                        {"User1", r2::NF_User1},
                        {"User2", r2::NF_User2},
                        {"User3", r2::NF_User3}};
    ImGuiHeadless ui;
    r2::Node node;
    // Bits that have no checkbox stay as they are.
    const uint32_t kept = r2::NF_IgnoreAlpha | r2::NF_Docked;
    node.nodeFlags = kept;
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.label);
        // Two clicks for each bit: the first must give kept plus the bit, the second kept alone.
        // This also leaves bits such as InPool and SkipDestruction cleared before the node is
        // destroyed.
        for (uint32_t expected : {kept | r.bit, kept})
        {
            ui.windowFrame([&] {
                // An activation takes effect in the next frame, so the second window frame below
                // is the one in which the checkbox toggles.
                vtest::activate({&node, "scale", "Flags"}, r.label);
                drawOpen(node);
            });
            ui.windowFrame([&] { drawOpen(node); });
            EXPECT_EQ(node.nodeFlags, expected);
        }
    }
}

TEST_F(NodeIm, ParentAndChildLinksCloseTheExplorersBeforeOpeningOne)
{
    ImGuiHeadless ui;
    r2::Node parent;
    parent.setUniqueName("mum");
    r2::Node node(&parent);
    node.setUniqueName("me");
    r2::Node child(&node);
    child.setUniqueName("kid");
    // The parent and child links are labelled with the uid, not the name.
    const std::string parentUid = std::to_string(parent.uid);
    const std::string childUid = std::to_string(child.uid);
    ui.windowFrame([&] {
        vtest::activate({&node, "scale"}, parentUid.c_str());
        drawOpen(node);
    });
    ui.windowFrame([&] { drawOpen(node); });
    // The order matters: closing ends the open explorers, so one opened first would be closed
    // again at once.
    EXPECT_EQ(s_events, (std::vector<std::string>{"close", "open mum"}));
    s_events.clear();
    ui.windowFrame([&] {
        // The child's id scope is an int, so the 64-bit uid is cut to its low 32 bits: a uid of
        // 4294967301 would give 5. The button label still has the full number.
        vtest::activate({&node, "scale", "Children", int(uint32_t(child.uid))}, childUid.c_str());
        drawOpen(node);
    });
    ui.windowFrame([&] { drawOpen(node); });
    EXPECT_EQ(s_events, (std::vector<std::string>{"close", "open kid"}));
}

TEST_F(NodeIm, VisibleAndNameEditsReachTheNode)
{
    ImGuiHeadless ui;
    r2::Node node;
    node.setUniqueName("old");
    ui.windowFrame([&] {
        vtest::activate({&node}, "visible");
        drawOpen(node);
    });
    ui.windowFrame([&] { drawOpen(node); });
    EXPECT_FALSE(node.visible);

    ui.windowFrame([&] {
        // Text fields need their own kind of activation, one that puts the input into keyboard
        // editing.
        vtest::activateText({&node}, "name");
        drawOpen(node);
    });
    ui.windowFrame([&] { drawOpen(node); });
    // Activated from the keyboard, the input selects its whole text: typing replaces it.
    ui.type("a longer name than before", [&] { drawOpen(node); });
    // One more frame for the edit to reach the node. The name grows from 3 to 25 characters, so a
    // buffer sized to the old name would show.
    ui.windowFrame([&] { drawOpen(node); });
    EXPECT_STREQ(node.name.c_str(), "a longer name than before");
}

TEST_F(NodeIm, TheDeleteButtonDefersTheNodesEnd)
{
    ImGuiHeadless ui;
    r2::Node root;
    // On the heap, because the button ends in the node being deleted; a local would be destroyed
    // twice.
    r2::Node* doomed = new r2::Node(&root);
    ui.windowFrame([&] {
        vtest::activate({doomed}, r2::im::kIconDelete);
        drawOpen(*doomed);
    });
    ui.windowFrame([&] { drawOpen(*doomed); });
    // Still a child after the frame of the click, since its inspector is drawing at that moment.
    // Only the garbage service removes it, taking the count from 1 to 0.
    EXPECT_EQ(root.nbChildren(), 1u);
    rd::Garbage::collect();
    EXPECT_EQ(root.nbChildren(), 0u);
}

// ---- Parent picker ----

struct Frame
{
    // Position, scale and rotation of a parent; the rotation is in radians, so the 30 degrees used
    // below become about 0.5236.
    double x, y, sx, sy, rot;
};

TEST_F(NodeIm, ReparentingKeepsTheScreenPlace)
{
    constexpr double kPi = 3.14159265358979;
    struct Case
    {
        const char* name;
        Frame oldParent;
        Frame newParent;
        bool nested; // the new parent under the old one's sibling, itself moved
    };
    // In "translated", the node at (6, -4) under (10, 20) stands at (16, 16). Under the new parent
    // at (-5, 7) it must get the local position (21, 9) to stay there.
    const std::vector<Case> cases = {
        {"translated", {10, 20, 1, 1, 0}, {-5, 7, 1, 1, 0}, false},
        {"nested", {10, 20, 1, 1, 0}, {3, 4, 1, 1, 0}, true},
        {"scaled", {0, 0, 2, 0.5, 0}, {4, 4, 1, 1, 0}, false},
        {"scaled new parent", {1, 1, 1, 1, 0}, {0, 0, 4, 2, 0}, true},
        {"rotated", {5, 5, 1, 1, 30 * kPi / 180}, {0, 0, 1, 1, 0}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        r2::Scene scene;
        r2::Node oldParent(&scene);
        oldParent.setTransform(c.oldParent.x, c.oldParent.y, 0, c.oldParent.sx, c.oldParent.sy, c.oldParent.rot);
        r2::Node holder(&scene);
        // Only the nested cases move the holder. In "nested" the new parent then stands at (14,
        // 1), so a conversion that looked at its own position (3, 4) alone would misplace the
        // node.
        holder.setPos(c.nested ? 11 : 0, c.nested ? -3 : 0);
        r2::Node newParent(&holder);
        newParent.setTransform(c.newParent.x, c.newParent.y, 0, c.newParent.sx, c.newParent.sy, c.newParent.rot);
        r2::Node node(&oldParent);
        node.setPos(6, -4);
        // Global matrices are read next and must reflect the transforms just set. The same holds
        // after the move, hence the second synchronisation.
        scene.syncAllMatrix(true);
        const Vantu::Vector3 before = node.getGlobalMatrix().getTranslation();
        const double sx = node.scaleX, sy = node.scaleY;
        // The old parent's scale as seen from the new one, which the node's own scale must take
        // over. In "scaled new parent" that is 1/4 and 1/2, so a node scaled 1 by 1 ends at 0.25
        // by 0.5.
        const Vantu::Vector3 factor = oldParent.getMatrixRelativeTo(&newParent).getScale();

        ASSERT_TRUE(r2::im::reparentKeepingPlace(&node, &newParent));
        scene.syncAllMatrix(true);
        EXPECT_EQ(node.parent, &newParent);
        const Vantu::Vector3 after = node.getGlobalMatrix().getTranslation();
        EXPECT_NEAR(after.x, before.x, 1e-4);
        EXPECT_NEAR(after.y, before.y, 1e-4);
        EXPECT_NEAR(node.scaleX, sx * factor.x, 1e-6);
        EXPECT_NEAR(node.scaleY, sy * factor.y, 1e-6);
        node.removeFromParent();
    }
}

TEST_F(NodeIm, ThePickerRefusesTheNodeItselfAndItsDescendants)
{
    r2::Scene scene;
    r2::Node node(&scene);
    r2::Node child(&node);
    r2::Node grandChild(&child);
    // Each of these targets would make the node its own ancestor. Besides the refusal, the checks
    // confirm that no parent link was changed on the way.
    for (r2::Node* target : {&node, &child, &grandChild})
    {
        EXPECT_FALSE(r2::im::reparentKeepingPlace(&node, target));
        EXPECT_EQ(node.parent, &scene);
        EXPECT_EQ(child.parent, &node);
        EXPECT_EQ(grandChild.parent, &child);
    }
    r2::Node root;
    EXPECT_FALSE(r2::im::reparentKeepingPlace(&root, &scene)) << "a node without a parent";
}

TEST_F(NodeIm, ThePickerListsTheSceneAndMovesTheNodeOnSelection)
{
    ImGuiHeadless ui;
    r2::Scene scene;
    scene.setUniqueName("scene");
    r2::Node a(&scene);
    a.setUniqueName("a");
    // The node sits at the origin of a, so at x = 100 in the scene. b stays at the origin, so
    // keeping the place means a local x of 100 under b, as checked at the end.
    a.setPos(100, 0);
    r2::Node b(&scene);
    b.setUniqueName("b");
    r2::Node node(&a);
    node.setUniqueName("node");
    scene.syncAllMatrix(true);
    auto draw = [&] { drawOpen(node); };
    ui.windowFrame([&] {
        vtest::activate({&node, "scale"}, "\xEE\x8F\xB3 Select New Parent");
        draw();
    });
    // The click acts in the first of these frames; the picker must have been drawn as a window
    // before its id can be looked up below.
    ui.windowFrame(draw);
    ui.windowFrame(draw);
    EXPECT_TRUE(r2::im::isParentPickerOpen());
    ASSERT_TRUE(ImGuiHeadless::wasDrawn("Parent Picker"));
    // The popup is its own window: its selectables live in its id stack.
    ImGuiWindow* picker = ImGui::FindWindowByName("Parent Picker");
    ASSERT_NE(picker, nullptr);
    // The id is computed in full here, so the activation can be raised before a window is begun;
    // the window is then opened by hand.
    ui.frame([&] {
        const void* scope = &b;
        // Rebuilds the id as ImGui does: the bytes of the pointer hashed with the window's id as
        // seed, then the label hashed with that result. Hashing needs the address of a variable
        // that holds the pointer, hence scope.
        ImGui::ActivateItem(ImHashStr("b", 0, ImHashData(&scope, sizeof(scope), picker->ID)));
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("Headless", nullptr, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoTitleBar);
        draw();
        ImGui::End();
    });
    ui.windowFrame(draw);
    EXPECT_EQ(node.parent, &b);
    EXPECT_NEAR(node.x, 100.0, 1e-4);
}

// ---- Scene ----

TEST_F(NodeIm, DepthRangeStaysFiniteWithoutDepthScale)
{
    struct Case
    {
        float scale;
        int32_t shown;
    };
    // The range shown is -1 / scale: 0.5 gives -2. A tiny scale of -1e-30 would give 1e30 and
    // stops at the largest int32_t. Zero of either sign, NaN and infinity give 0.
    const Case cases[] = {{r2::kDefaultCameraScaleZ, 32768},
                          {0.0f, 0},
                          {-0.0f, 0},
                          {NAN, 0},
                          {INFINITY, 0},
                          {-1e-30f, 2147483647},
                          {0.5f, -2}};
    for (const Case& c : cases)
        EXPECT_EQ(r2::im::depthRangeOf(c.scale), c.shown) << c.scale;
    // The way back must be usable for whatever is typed: 0 would divide by zero and -5 would turn
    // the sign, yet the scale has to come out finite and negative.
    for (int32_t x : {0, -5, 1, 100})
    {
        const float s = r2::im::depthScaleFor(x);
        EXPECT_TRUE(std::isfinite(s)) << x;
        EXPECT_LT(s, 0.0f) << x;
    }

    ImGuiHeadless ui;
    r2::Scene scene;
    scene.resetCamera();
    // With no depth scale the inspector shows "n/a" in place of a number. The exact comparison
    // below makes sure that it does not write a replacement back.
    scene.cameraScale.z = 0.0f;
    ui.windowFrame([&] { scene.im(); });
    EXPECT_TRUE(ui.shows("n/a"));
    EXPECT_EQ(scene.cameraScale.z, 0.0f) << "looking changes nothing";
}

TEST_F(NodeIm, SceneSaveAndLoadReportFailures)
{
    ImGuiHeadless ui;
    r2::Scene scene;
    // A name no file can have: refused before it reaches the file system.
    scene.setUniqueName("../../escape");
    for (const char* button : {"Save", "Load"})
    {
        ui.windowFrame([&] {
            // As with the other buttons, the click is queued here and handled while the next frame
            // draws.
            vtest::activate({&scene}, button);
            scene.im();
        });
        ui.windowFrame([&] { scene.im(); });
    }
    // The failures are looked for among the trace messages gathered by the fixture; part of a line
    // is enough to match.
    auto logged = [&](const char* text) {
        for (const std::string& line : m_log)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(logged("scene save failed"));
    EXPECT_TRUE(logged("scene load failed"));
}

TEST_F(NodeIm, ReferenceFieldsShowTheirTargetAndOpenItsExplorer)
{
    ImGuiHeadless ui;
    r2::Node node;
    node.setUniqueName("target");
    // The field shows the uid with a leading #, unlike the bare number on the inspector's parent
    // and child links.
    const std::string uid = "#" + std::to_string(node.uid);
    auto draw = [&] {
        r2::im::NodeField("link", &node);
        r2::im::NodeField("nothing", nullptr);
    };
    ui.windowFrame(draw);
    EXPECT_TRUE(ui.shows("link")) << ui.text();
    EXPECT_TRUE(ui.shows(uid));
    EXPECT_TRUE(ui.shows("target"));
    EXPECT_FALSE(ui.shows("nothing")) << "a null node draws nothing";
    ui.windowFrame([&] {
        // The button's id lies under the node's address, so the path needs the node and not the
        // field's label.
        vtest::activate({&node}, "\xEE\xA3\xBF");
        draw();
    });
    ui.windowFrame(draw);
    EXPECT_EQ(s_events, (std::vector<std::string>{"open target"})) << "no explorer is closed by a field";
}

TEST_F(NodeIm, BlendComboAndToggleStyle)
{
    ImGuiHeadless ui;
    int32_t mode = 2;
    ui.windowFrame([&] {
        // Returns false because nothing was picked, and mode must keep its value of 2, which the
        // combo shows as "Alpha".
        EXPECT_FALSE(r2::im::BlendModeCombo(&mode));
        r2::im::pushToggleStyle(true);
        ImGui::Button("t");
        r2::im::popToggleStyle();
        // Push and pop must balance in the off state too, where nothing is drawn between them;
        // ImGui checks its style stacks when the window ends.
        r2::im::pushToggleStyle(false);
        r2::im::popToggleStyle();
    });
    EXPECT_TRUE(ui.shows("Alpha"));
    EXPECT_EQ(mode, 2);
}

} // namespace
