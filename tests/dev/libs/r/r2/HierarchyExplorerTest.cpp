// The hierarchy explorer driven with the mouse, headless: its lifecycle through toggle and close,
// the filter, every structural edit made while the tree is being walked (delete, change of kind,
// drag-and-drop reorders and moves, insertion refused into the own subtree), the scene list
// when scenes end, and the prefab round trip of every kind the creation lists make.

#include "r2/HierarchyExplorer.h"

#include "engine_win32/1-files/WinFileMgr.h"
#include "r2/Batch.h"
#include "r2/Bitmap.h"
#include "r2/Graphics.h"
#include "r2/Im.h"
#include "r2/Node.h"
#include "r2/NodeExplorer.h"
#include "r2/NodeWatch.h"
#include "r2/Scene.h"
#include "r2/Sprite.h"
#include "r2/VertexArray.h"
#include "r3/Graphics3D.h"
#include "r3/Node3D.h"
#include "rd/ABitmap.h"
#include "rd/AudioEmitter2D.h"
#include "rd/Garbage.h"
#include "rd/Slice3.h"
#include "rd/Slice9.h"
#include "rs/Framework.h"
#include "rui/Scissor.h"

#include "dev/libs/r/r2/BatchSupport.h"
#include "dev/libs/r/rs/FrameHarness.h"
#include "support/AssertCapture.h"
#include "support/ImGuiHeadless.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using r2::im::HierarchyExplorer;
using r2::im::NodeExplorer;
using vtest::ImGuiHeadless;

// Toolbar icons after a row's name: visibility, inspect, actions, add, up, down.
constexpr size_t kActionsIcon = 2;

// Gives the names in child order, so comparing the result with a list checks both which nodes are
// there and where they stand.
std::vector<std::string> namesOf(const r2::Node& parent)
{
    std::vector<std::string> out;
    for (const r2::Node* c : parent.children)
        out.emplace_back(c->name.c_str());
    return out;
}

// A test acts by setting the ImGui mouse state and running frame(), then reads the outcome from
// two places: the node tree itself, and the text recovered from the vertices the explorer's window
// drew. Because the text is that of the last frame run, a change made directly to the nodes shows
// in treeText() after another frame().
class Hierarchy : public rtest::FrameHarness
{
protected:
    void SetUp() override
    {
        FrameHarness::SetUp();
        r2::im::installExplorerHooks();
        // Open node explorers and queued garbage are static state, so what an earlier test left is
        // cleared before the first check counts explorers or watches a node end.
        NodeExplorer::closeAll();
        rd::Garbage::collect();
        scene.name.set("world");
    }
    void TearDown() override
    {
        // Deleted directly, since closing through toggle() needs a further frame before the static
        // slot is empty.
        if (HierarchyExplorer* e = HierarchyExplorer::instance())
            delete e;
        for (r2::Scene* s : HierarchyExplorer::scenes())
            HierarchyExplorer::removeScene(s);
        NodeExplorer::closeAll();
        rd::Garbage::collect();
        r2::im::releaseFrameDrawings();
        FrameHarness::TearDown();
    }
    // The constructor given a parent appends the node, so successive calls build the children in
    // the order in which they are written.
    r2::Node* add(r2::Node& parent, const char* name)
    {
        auto* n = new r2::Node(&parent);
        n->name.set(name);
        return n;
    }
    // The enter-frame list and the process pass inside one ImGui frame.
    void frame(const std::function<void()>& extra = {})
    {
        // The extra drawing comes first, so a window it submits, such as a foreign drag source,
        // exists before the explorer's rows are walked in the same ImGui frame.
        gui.frame([&] {
            if (extra)
                extra();
            // The explorer is an entry of this list (the toggle test checks it), so this call is
            // what draws it and handles its input.
            rs::enterFrameProcesses.update(0.0);
            rs::updateProcesses(0.0);
        });
        // The exit hook's part: the frame's highlights leave the scene.
        r2::im::releaseFrameDrawings();
    }

    // The glyphs of a window with their centres (blanks draw none).
    static void glyphs(ImGuiWindow* window, std::string& text, std::vector<ImVec2>& centres)
    {
        // Both outputs are cleared before the window is checked, so a null or inactive window
        // gives empty text and not the previous result. Afterwards text and centres have equal
        // length: character k of the text was drawn at centres[k], which is what find() relies on.
        text.clear();
        centres.clear();
        if (!window || !window->Active)
            return;
        ImFont* font = ImGui::GetFont();
        const ImVector<ImDrawVert>& v = window->DrawList->VtxBuffer;
        // ImGui writes a glyph as four vertices running round the quad, so v[i] and v[i + 2] are
        // opposite corners. Other shapes share the buffer, hence the scan goes vertex by vertex
        // until a quad's texture corners equal those of a glyph in the font.
        for (int i = 0; i + 2 < v.Size; ++i)
        {
            for (const ImFontGlyph& g : font->Glyphs)
            {
                // Exact float comparison works because ImGui copies a glyph's texture corners into
                // its vertices unchanged unless it clips the glyph. Blanks are not Visible, so
                // "Change type" reads back as "Changetype".
                if (g.Visible && v[i].uv.x == g.U0 && v[i].uv.y == g.V0 && v[i + 2].uv.x == g.U1 &&
                    v[i + 2].uv.y == g.V1)
                {
                    text += g.Codepoint < 0x80 ? char(g.Codepoint) : '?';
                    centres.push_back(
                        ImVec2((v[i].pos.x + v[i + 2].pos.x) * 0.5f, (v[i].pos.y + v[i + 2].pos.y) * 0.5f));
                    // Three here plus the loop's own increment steps over the four vertices of the
                    // matched glyph.
                    i += 3;
                    break;
                }
            }
        }
    }
    static ImGuiWindow* treeWindow()
    {
        // The rows are drawn in a child window, not in the explorer's window itself. Before the
        // first draw there is neither, and the null returned is accepted by glyphs().
        ImGuiWindow* w = ImGui::FindWindowByName("Hierarchy Explorer");
        return w && !w->DC.ChildWindows.empty() ? w->DC.ChildWindows[0] : nullptr;
    }
    static ImGuiWindow* topPopup()
    {
        ImGuiContext& g = *GImGui;
        // The back of the stack is the innermost popup, so once a sub-menu is open this returns
        // the sub-menu and no longer the menu it hangs on. The Window may still be null for a
        // popup that was opened but not yet begun.
        return g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
    }
    static std::string treeText()
    {
        // Rows follow one another without a separator, in draw order. That lets a test check
        // adjacency, such as a row's last icon directly followed by the next row's name.
        std::string text;
        std::vector<ImVec2> centres;
        glyphs(treeWindow(), text, centres);
        return text;
    }
    // The centre of the glyph offset places after the start of the text in the window.
    static bool find(ImGuiWindow* window, const std::string& text, size_t offset, ImVec2& at)
    {
        std::string all;
        std::vector<ImVec2> centres;
        glyphs(window, all, centres);
        const size_t found = all.find(text);
        if (found == std::string::npos || found + offset >= centres.size())
            return false;
        at = centres[found + offset];
        return true;
    }
    void clickAt(ImVec2 at)
    {
        // ImGui derives a click from the change of the button between frames, so the three states
        // need a frame each: hover with the button up, press, release. The pointer stays at the
        // position afterwards, and the last frame is the one that saw the release.
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        io.MouseDown[0] = false;
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
    }
    // Actions popup of the row, then its item.
    void action(const std::string& row, const char* item)
    {
        // Six question marks require the full toolbar, so this does not match a utility row, which
        // has five icons. A failed ASSERT here leaves only this helper; the test that called it
        // goes on.
        ImVec2 at;
        ASSERT_TRUE(find(treeWindow(), row + "??????", row.size() + kActionsIcon, at)) << treeText();
        clickAt(at);
        // A new popup draws nothing in its first frame.
        frame();
        ASSERT_TRUE(find(topPopup(), item, 0, at)) << "no item " << item;
        clickAt(at);
    }
    // Press on one row's name, move onto another's over a few frames, holding the button.
    void dragOnto(ImVec2 from, ImVec2 to)
    {
        // Moves in quarters of the way: from y 100 to y 140 the pointer stops at 110, 120, 130 and
        // 140, so rows between the two are hovered as well. The button is still down on return,
        // which lets a test check the state in mid-drag; releaseMouse() has to follow.
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = from;
        io.MouseDown[0] = false;
        frame();
        io.MouseDown[0] = true;
        frame();
        for (int step = 1; step <= 4; ++step)
        {
            io.MousePos = ImVec2(from.x + (to.x - from.x) * step / 4.0f, from.y + (to.y - from.y) * step / 4.0f);
            frame();
        }
    }
    // Press on a row and nudge it sideways, holding the button: the drag is on, over its own row.
    void startDrag(ImVec2 from)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = from;
        frame();
        io.MouseDown[0] = true;
        frame();
        // Twelve pixels exceed ImGui's default drag threshold of six, while the unchanged height
        // keeps the pointer on the same row.
        io.MousePos = ImVec2(from.x + 12.0f, from.y);
        frame();
        // The first frame starts the drag when the walk reaches the source row; in the second the
        // drag is already on from the first row down.
        frame();
    }
    void releaseMouse()
    {
        // The drop is delivered in the frame that sees the button go up, so the pointer must still
        // be over the target then. Only afterwards does it move off the screen, which leaves no
        // row hovered for the next step.
        ImGui::GetIO().MouseDown[0] = false;
        frame();
        ImGui::GetIO().MousePos = ImVec2(-100, -100);
        frame();
    }
    ImVec2 rowOf(const std::string& name)
    {
        // Four question marks tie the match to a name followed by its toolbar and also fit the
        // five icons of a utility row. As a function that returns a value it cannot use ASSERT, so
        // a missing row is reported and the position stays at ImVec2's default of 0, 0.
        ImVec2 at;
        EXPECT_TRUE(find(treeWindow(), name + "????", 0, at)) << name << " in " << treeText();
        return at;
    }

    // Members end in reverse order, so the scene goes first, while gui is still alive.
    ImGuiHeadless gui;
    r2::Scene scene;
};

// Follows the two stages of closing: toggle() clears the opened flag but leaves the explorer in
// its slot, and the next frame takes it out of the slot.
TEST_F(Hierarchy, ToggleCreatesClosesAndCreatesAgain)
{
    EXPECT_EQ(HierarchyExplorer::instance(), nullptr);
    int toggled = 0;
    HierarchyExplorer* first = HierarchyExplorer::toggle(&scene);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(rs::enterFrameProcesses.contains(first));
    EXPECT_EQ(HierarchyExplorer::scenes(), (std::vector<r2::Scene*>{&scene}));
    first->onToggled.add([&] { ++toggled; });
    int closed = 0;
    first->onClosed.add([&] { ++closed; });
    frame();
    EXPECT_TRUE(ImGuiHeadless::wasDrawn("Hierarchy Explorer"));

    EXPECT_EQ(HierarchyExplorer::toggle(&scene), first);
    EXPECT_FALSE(first->opened);
    // Counts the closing toggle alone, since the handler was added after the toggle that created
    // the explorer.
    EXPECT_EQ(toggled, 1);
    frame();
    // Gone from the static slot at once, freed once the list is no longer walked.
    EXPECT_EQ(HierarchyExplorer::instance(), nullptr);
    HierarchyExplorer* second = HierarchyExplorer::toggle(&scene);
    EXPECT_NE(second, nullptr);
    EXPECT_TRUE(second->opened);
    rs::Timer::updateDelayedCalls();
    EXPECT_EQ(closed, 1);
    // The end of the first explorer must not clear the slot, which by now holds the second.
    EXPECT_EQ(HierarchyExplorer::instance(), second);

    // With an explorer open, toggle() needs no scene to close it. The close() that follows finds
    // it already closing and still returns it; once the slot is empty, close() returns null.
    HierarchyExplorer::toggle(nullptr);
    EXPECT_FALSE(second->opened);
    EXPECT_EQ(HierarchyExplorer::close(), second);
    frame();
    EXPECT_EQ(HierarchyExplorer::instance(), nullptr);
    rs::Timer::updateDelayedCalls();
    EXPECT_EQ(HierarchyExplorer::close(), nullptr);
}

TEST_F(Hierarchy, TheFilterReadsUidsElementUidsAndNameParts)
{
    r2::Node n;
    n.name.set("PlayerShip");
    n.uid = 123;
    struct Case
    {
        const char* text;
        bool showsNode;
        bool showsElem7;
        bool showsElem8;
    };
    // The uid is compared whole, so "uid:12" hides node 123, yet the key may stand after other
    // text, as in "xuid:123". "beuid:7" contains "uid:7" but filters elements alone: node 123
    // stays visible while element 8 is hidden. Any other text is sought in the name regardless of
    // case, so "ship" finds PlayerShip and "SHIPS" does not. A key without a number hides the
    // node.
    const Case cases[] = {
        {"", true, true, true},         {"uid:123", true, true, true},  {"UID:123", true, true, true},
        {"uid:12", false, true, true},  {"xuid:123", true, true, true}, {"beuid:7", true, true, false},
        {"BEUID:8", true, false, true}, {"ship", true, true, true},     {"SHIPS", false, true, true},
        {"uid:", false, true, true},
    };
    for (const Case& c : cases)
    {
        const HierarchyExplorer::Filter f(c.text);
        EXPECT_EQ(f.showsNode(n), c.showsNode) << c.text;
        EXPECT_EQ(f.showsElem(7), c.showsElem7) << c.text;
        EXPECT_EQ(f.showsElem(8), c.showsElem8) << c.text;
    }
}

TEST_F(Hierarchy, AUidFilterShowsTheMatchUnderHiddenAncestorsAndUnnamedNodesGetNames)
{
    r2::Node* outer = add(scene, "outer");
    r2::Node* inner = add(*outer, "inner");
    r2::Node* unnamed = new r2::Node(&scene);
    // An empty name would leave a row without text to find or click; the walk itself writes a name
    // made from the uid into the node.
    unnamed->name.set("");
    HierarchyExplorer* e = HierarchyExplorer::toggle(&scene);
    frame();
    EXPECT_EQ(std::string(unnamed->name.c_str()), "noname#" + std::to_string(unnamed->uid));
    EXPECT_NE(treeText().find("outer"), std::string::npos);

    // Nobody clicked outer open, so finding inner shows that a filtered walk goes on below rows it
    // hides and does not depend on their open state.
    e->filter = "uid:" + std::to_string(inner->uid);
    frame();
    const std::string shown = treeText();
    EXPECT_NE(shown.find("inner"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("outer"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("world"), std::string::npos) << shown;
}

TEST_F(Hierarchy, DeleteDuringTheWalkKeepsTheSiblingsAndEndsTheNodeLater)
{
    add(scene, "alpha");
    r2::Node* beta = add(scene, "beta");
    add(scene, "gamma");
    // The watch answers null once the node has ended, so the test can ask about beta without
    // touching a pointer that may be dead.
    r2::NodeWatch watch(beta);
    HierarchyExplorer::toggle(&scene);
    frame();
    action("beta", "Delete");
    EXPECT_EQ(namesOf(scene), (std::vector<std::string>{"alpha", "gamma"}));
    EXPECT_NE(watch.get(), nullptr) << "ended by the garbage service, not during the walk";
    // The text is still that of the frame in which the click on Delete was released, so gamma's
    // presence shows that the walk went on past the deleted row.
    EXPECT_NE(treeText().find("gamma"), std::string::npos);
    rd::Garbage::collect();
    EXPECT_EQ(watch.get(), nullptr);
    frame();
    EXPECT_EQ(treeText().find("beta"), std::string::npos);
}

// A node whose exit hook ends it when it leaves its parent (a kind of a game may).
class EndsOnExit : public r2::Node
{
public:
    using r2::Node::Node;
    // The node ends inside the very call that takes it out of its parent. Whoever removes such a
    // node must not use the pointer afterwards, and must have taken over beforehand whatever it
    // still needs from it.
    void onExitHierarchy() override
    {
        r2::Node::onExitHierarchy();
        destroy();
    }
};

TEST_F(Hierarchy, EditsOfANodeThatEndsWhenItLeavesItsParent)
{
    // Both edits take beta out of the scene, by removal and by replacement. Each round builds its
    // own children and ends with the explorer closed and the scene empty.
    for (const char* item : {"Delete", "Changetype"})
    {
        SCOPED_TRACE(item);
        add(scene, "alpha");
        auto* beta = new EndsOnExit(&scene);
        beta->name.set("beta");
        add(*beta, "kid");
        r2::NodeWatch watch(beta);
        HierarchyExplorer::toggle(&scene);
        frame();
        if (std::string(item) == "Delete")
        {
            action("beta", "Delete");
        }
        else
        {
            ImVec2 at;
            ASSERT_TRUE(find(treeWindow(), "beta??????", 4 + kActionsIcon, at));
            clickAt(at);
            frame();
            ASSERT_TRUE(find(topPopup(), "Changetype", 0, at));
            // A sub-menu opens by hovering, without a click. The extra frames give it time to open
            // and to draw its items, since a new popup draws nothing in its first frame.
            ImGui::GetIO().MousePos = at;
            frame();
            frame();
            frame();
            ASSERT_TRUE(find(topPopup(), "Sprite", 0, at));
            clickAt(at);
            // Two children remain, alpha at 0 and the Sprite at 1, the place beta had.
            ASSERT_EQ(scene.children.size(), 2u);
            EXPECT_NE(dynamic_cast<r2::Sprite*>(scene.children[1]), nullptr) << "the new kind took its place";
        }
        // Checked before the garbage is collected: an ordinary deleted node would still be alive
        // at this point.
        EXPECT_EQ(watch.get(), nullptr) << "ended by its own hook";
        rd::Garbage::collect();
        NodeExplorer::closeAll();
        // The explorer is open here, so this toggle closes it and the frame empties the static
        // slot; the next round's toggle then creates a new one.
        HierarchyExplorer::toggle(&scene);
        frame();
        scene.destroyAllChildren();
    }
}

// Changing the kind replaces the object: the new node must take over index 1 between alpha and
// gamma, adopt the child kid, and be the one the opened node explorer shows.
TEST_F(Hierarchy, ChangeTypePutsTheNewKindInPlaceAndExploresIt)
{
    add(scene, "alpha");
    r2::Node* beta = add(scene, "beta");
    add(*beta, "kid");
    add(scene, "gamma");
    HierarchyExplorer::toggle(&scene);
    frame();
    ImVec2 at;
    ASSERT_TRUE(find(treeWindow(), "beta??????", 4 + kActionsIcon, at));
    clickAt(at);
    frame();
    ASSERT_TRUE(find(topPopup(), "Changetype", 0, at));
    ImGui::GetIO().MousePos = at;
    frame();
    frame();
    frame();
    ASSERT_TRUE(find(topPopup(), "Sprite", 0, at)) << "the kinds sub-menu";
    clickAt(at);
    ASSERT_EQ(scene.children.size(), 3u);
    auto* made = dynamic_cast<r2::Sprite*>(scene.children[1]);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(namesOf(*made), (std::vector<std::string>{"kid"}));
    ASSERT_EQ(NodeExplorer::openExplorers().size(), 1u);
    EXPECT_EQ(NodeExplorer::openExplorers()[0]->target(), made);
    // Collects what the edit left behind and draws once more, so a pointer to the replaced node
    // kept by the explorer would be used here.
    rd::Garbage::collect();
    frame();
}

TEST_F(Hierarchy, DraggingReordersSiblingsAtOnceAndMovesElsewhereOnlyOnRelease)
{
    add(scene, "alpha");
    add(scene, "beta");
    add(scene, "gamma");
    r2::Scene other;
    other.name.set("second");
    add(other, "inside");
    HierarchyExplorer::toggle(&scene);
    HierarchyExplorer::addScene(&other);
    frame();

    // Among siblings the order changes while the pointer travels: alpha passes beta and then
    // gamma, giving beta, gamma, alpha with the button still down. The release must not move it a
    // second time.
    dragOnto(rowOf("alpha"), rowOf("gamma"));
    EXPECT_EQ(namesOf(scene), (std::vector<std::string>{"beta", "gamma", "alpha"})) << "before the release";
    releaseMouse();
    EXPECT_EQ(namesOf(scene), (std::vector<std::string>{"beta", "gamma", "alpha"}));

    // Both rows are looked up again because the first drag changed their places. Across parents
    // the node takes the slot of the row it is dropped on, so beta lands before inside.
    dragOnto(rowOf("beta"), rowOf("inside"));
    EXPECT_EQ(namesOf(other), (std::vector<std::string>{"inside"})) << "not while hovering";
    releaseMouse();
    EXPECT_EQ(namesOf(other), (std::vector<std::string>{"beta", "inside"}));
    EXPECT_EQ(namesOf(scene), (std::vector<std::string>{"gamma", "alpha"}));

    // A node into its own subtree: nothing moves.
    dragOnto(rowOf("second"), rowOf("inside"));
    releaseMouse();
    EXPECT_EQ(namesOf(other), (std::vector<std::string>{"beta", "inside"}));
    EXPECT_EQ(other.parent, nullptr);
}

TEST_F(Hierarchy, APayloadOfAnotherSizeRaisesTheAssertionAndMovesNothing)
{
    add(scene, "alpha");
    add(scene, "beta");
    HierarchyExplorer::toggle(&scene);
    vtest::AssertCapture asserts;
    ImVec2 source;
    // Passed to each frame of this test, since the source window and its button have to be
    // submitted again in every frame for the drag to stay alive.
    const auto foreignSource = [&] {
        ImGui::SetNextWindowPos(ImVec2(700, 50));
        ImGui::Begin("source", nullptr, ImGuiWindowFlags_NoSavedSettings);
        ImGui::Button("drag me");
        source = ImGui::GetItemRectMin();
        // Four bytes under the explorer's own payload type: the type name matches and the size of
        // a pointer does not (eight bytes in a 64-bit build), so only the size check can turn it
        // down.
        const int32_t small = 1;
        if (ImGui::BeginDragDropSource())
        {
            ImGui::SetDragDropPayload(HierarchyExplorer::kPayloadType, &small, sizeof(small));
            ImGui::EndDragDropSource();
        }
        ImGui::End();
    };
    frame(foreignSource);
    const ImVec2 target = rowOf("beta");
    ImGuiIO& io = ImGui::GetIO();
    // The recorded position is the button's upper left corner; four pixels inwards lies on the
    // button.
    io.MousePos = ImVec2(source.x + 4, source.y + 4);
    frame(foreignSource);
    io.MouseDown[0] = true;
    frame(foreignSource);
    for (int step = 1; step <= 4; ++step)
    {
        io.MousePos = ImVec2(source.x + (target.x - source.x) * step / 4.0f,
                             source.y + (target.y - source.y) * step / 4.0f);
        frame(foreignSource);
    }
    io.MouseDown[0] = false;
    frame(foreignSource);
    // The text must equal the asserted expression in the explorer word for word, so rewording that
    // assertion means changing it here too. The count has a lower bound only, because hovering may
    // raise it in several frames.
    EXPECT_GE(asserts.countExpression("payload->DataSize == sizeof(r2::Node*)"), 1u);
    EXPECT_EQ(namesOf(scene), (std::vector<std::string>{"alpha", "beta"}));
}

// ---- Queued structural edits, applied after the walk ---------------------------------------------

// Toolbar icons after a row's name, counted from the first.
constexpr size_t kAddIcon = 3;
// These places hold for the full toolbar. A utility row has no add button, so its up and down
// icons stand one place earlier.
constexpr size_t kUpIcon = 4;
constexpr size_t kDownIcon = 5;

TEST_F(Hierarchy, TheToolbarsUpAndDownMoveTheNodeAmongItsSiblings)
{
    add(scene, "alpha");
    add(scene, "beta");
    add(scene, "gamma");
    HierarchyExplorer::toggle(&scene);
    frame();
    struct Step
    {
        const char* row;
        size_t icon;
        std::vector<std::string> after;
    };
    // The steps build on one another: alpha, beta, gamma becomes alpha, gamma, beta, then gamma,
    // alpha, beta, then gamma, beta, alpha. The rows trade places too, so the loop looks the icon
    // up afresh before each click.
    const Step steps[] = {
        {"gamma", kUpIcon, {"alpha", "gamma", "beta"}},
        {"alpha", kDownIcon, {"gamma", "alpha", "beta"}},
        {"beta", kUpIcon, {"gamma", "beta", "alpha"}},
    };
    for (const Step& step : steps)
    {
        const std::string row = step.row;
        ImVec2 at;
        ASSERT_TRUE(find(treeWindow(), row + "??????", row.size() + step.icon, at)) << treeText();
        clickAt(at);
        EXPECT_EQ(namesOf(scene), step.after) << row << (step.icon == kUpIcon ? " up" : " down");
    }
}

TEST_F(Hierarchy, InsertHereMovesTheDraggedNodeIntoTheOpenNode)
{
    r2::Node* box = add(scene, "box");
    add(*box, "inner");
    r2::Node* loose = add(scene, "loose");
    HierarchyExplorer::toggle(&scene);
    frame();
    // A click on the name opens the node. Its children, and later the row to insert at, are drawn
    // only beneath an open node.
    clickAt(rowOf("box"));
    ASSERT_NE(treeText().find("inner"), std::string::npos) << "box open: " << treeText();
    EXPECT_EQ(treeText().find("Inserthere"), std::string::npos) << "only while a drag is on";

    // The drag starts; the target row appears under the open node.
    ImGuiIO& io = ImGui::GetIO();
    startDrag(rowOf("loose"));
    ImVec2 target;
    ASSERT_TRUE(find(treeWindow(), "Inserthere", 0, target)) << treeText();
    for (int step = 1; step <= 4; ++step)
    {
        // The start point is the current position, not a fixed one, so the steps are uneven: with
        // 100 pixels to go, 75 remain after the first, then 37.5, then about 9.4, and the last
        // step lands exactly on the target.
        io.MousePos = ImVec2(io.MousePos.x + (target.x - io.MousePos.x) * step / 4.0f,
                             io.MousePos.y + (target.y - io.MousePos.y) * step / 4.0f);
        frame();
    }
    releaseMouse();
    EXPECT_EQ(loose->parent, box);
    // Inserting this way appends, so loose follows inner, whereas the toolbar's add button puts a
    // new node first.
    EXPECT_EQ(namesOf(*box), (std::vector<std::string>{"inner", "loose"}));
    EXPECT_EQ(namesOf(scene), (std::vector<std::string>{"box"}));
}

TEST_F(Hierarchy, TheAddButtonsCreateChildrenThroughTheTypeList)
{
    r2::Node* box = add(scene, "box");
    add(*box, "inner");
    auto* custom = new r2::Node();
    custom->name.set("custom");
    int before = 0;
    int after = 0;
    bool useCustom = false;
    // The signals are static and the handlers capture this test's locals by reference, so they
    // have to be removed before the test ends.
    rd::Sig::Handler* onBefore = HierarchyExplorer::beforeTypeSelect.add([&] {
        ++before;
        EXPECT_EQ(HierarchyExplorer::typeSelectParent, box);
        if (useCustom)
            HierarchyExplorer::customNode = custom;
    });
    rd::Sig::Handler* onAfter = HierarchyExplorer::afterTypeSelect.add([&] { ++after; });
    HierarchyExplorer::toggle(&scene);
    frame();
    clickAt(rowOf("box"));
    // Opens the type list from a toolbar icon, waits the frame a new popup needs, then clicks the
    // kind. A failed ASSERT in here leaves the lambda, not the test.
    const auto pick = [&](size_t offsetAfter, const char* pattern, const char* item) {
        ImVec2 at;
        ASSERT_TRUE(find(treeWindow(), pattern, offsetAfter, at)) << treeText();
        clickAt(at);
        frame();
        ASSERT_TRUE(find(topPopup(), item, 0, at)) << "no kind " << item;
        clickAt(at);
    };

    // The toolbar's button puts the new node first and explores it.
    pick(3 + kAddIcon, "box??????", "Sprite");
    ASSERT_EQ(box->children.size(), 2u);
    EXPECT_NE(dynamic_cast<r2::Sprite*>(box->children[0]), nullptr);
    EXPECT_EQ(namesOf(*box)[1], "inner");
    ASSERT_EQ(NodeExplorer::openExplorers().size(), 1u);
    EXPECT_EQ(NodeExplorer::openExplorers()[0]->target(), box->children[0]);
    // The hooks run whenever the list is drawn, so their number depends on how many frames it
    // stayed open; only that they ran is checked.
    EXPECT_GT(before, 0);
    EXPECT_GT(after, 0);
    EXPECT_EQ(HierarchyExplorer::typeSelectParent, nullptr) << "set only while the list is drawn";

    // A node a "before" handler puts in customNode is the list's result as soon as it opens.
    // The explorer's window would take the next clicks.
    NodeExplorer::closeAll();
    useCustom = true;
    frame();
    ImVec2 add;
    ASSERT_TRUE(find(treeWindow(), "box??????", 3 + kAddIcon, add)) << treeText();
    // No kind is clicked this time. Opening the list is enough, because the hook supplies the
    // node, and the explorer sets customNode back to null when it takes it.
    clickAt(add);
    frame();
    ASSERT_EQ(box->children.size(), 3u);
    EXPECT_EQ(box->children[0], custom);
    EXPECT_EQ(HierarchyExplorer::customNode, nullptr);
    EXPECT_EQ(NodeExplorer::openExplorers().back()->target(), custom);

    HierarchyExplorer::beforeTypeSelect.remove(onBefore);
    HierarchyExplorer::afterTypeSelect.remove(onAfter);
}

TEST_F(Hierarchy, ANodeMadeForAParentThatEndsBeforeTheEditsRunIsFreedAndNotExplored)
{
    // Two scenes read from one prefab carry the same names and uids, so their rows share ImGui
    // ids and an open type list runs its hooks once for each in the same walk: after the first
    // row queued its new child, the second row's hook ends that first parent.
    r2::Node* box = add(scene, "box");
    auto twin = std::make_unique<r2::Scene>();
    twin->name.set("world");
    // The scenes and their boxes need equal uids; otherwise the rows would have different ImGui
    // ids and the popup opened on one would not be open for the other.
    twin->uid = scene.uid;
    r2::Node* twinBox = add(*twin, "box");
    twinBox->uid = box->uid;
    bool armed = false;
    std::unique_ptr<r2::NodeWatch> made;
    rd::Sig::Handler* onBefore = HierarchyExplorer::beforeTypeSelect.add([&] {
        if (!armed)
            return;
        // In the armed frame the first scene's row comes first: the hook hands over a node, and
        // its insertion into box is queued. Then the twin's row runs the same hook, which destroys
        // box and disarms itself, so the queued edit finds its parent gone.
        if (HierarchyExplorer::typeSelectParent == box)
        {
            HierarchyExplorer::customNode = new r2::Node();
            made = std::make_unique<r2::NodeWatch>(HierarchyExplorer::customNode);
        }
        else if (HierarchyExplorer::typeSelectParent == twinBox && made)
        {
            box->destroy();
            armed = false;
        }
    });
    HierarchyExplorer::toggle(&scene);
    HierarchyExplorer::addScene(twin.get());
    frame();
    ImVec2 at;
    ASSERT_TRUE(find(treeWindow(), "box??????", 3 + kAddIcon, at)) << treeText();
    clickAt(at);
    frame();
    ASSERT_NE(topPopup(), nullptr) << "the type list is open";

    // Armed only after the list is open, so the frames needed to open it neither make a node nor
    // end a parent.
    armed = true;
    frame();
    ASSERT_NE(made, nullptr) << "the first row asked for a child";
    EXPECT_FALSE(armed) << "the second row ended the first parent";
    EXPECT_TRUE(scene.children.empty());
    // Checked without collecting garbage, so the node must be freed as part of handling the edit
    // and not left in the queue.
    EXPECT_EQ(made->get(), nullptr) << "the new node is freed with no parent to take it";
    EXPECT_TRUE(NodeExplorer::openExplorers().empty());
    EXPECT_TRUE(twinBox->children.empty());

    HierarchyExplorer::beforeTypeSelect.remove(onBefore);
}

// A type list's hook that ends the row it opened on, or that row's scene: the walk stops there,
// nothing is made for it, and the explorer and the other scenes' rows go on.
TEST_F(Hierarchy, ATypeListHookThatEndsItsRowStopsTheWalkThere)
{
    struct Case
    {
        const char* name;
        std::function<void(r2::Node* row, r2::Scene* second)> end;
    };
    // Destroying and deleting, for the row itself and for its scene, run from the hook before and
    // the hook after the list: eight rounds in all.
    const Case cases[] = {
        {"type list hook destroys its row", [](r2::Node* row, r2::Scene*) { row->destroy(); }},
        {"type list hook deletes its row", [](r2::Node* row, r2::Scene*) { delete row; }},
        {"type list hook destroys the row's scene", [](r2::Node*, r2::Scene* second) { second->destroy(); }},
        {"type list hook deletes the row's scene", [](r2::Node*, r2::Scene* second) { delete second; }},
    };
    add(scene, "stay");
    struct Hook
    {
        const char* name;
        rd::Sig* signal;
    };
    const Hook hooks[] = {{"before the list", &HierarchyExplorer::beforeTypeSelect},
                          {"after the list", &HierarchyExplorer::afterTypeSelect}};
    for (const Hook& hook : hooks)
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(hook.name) + ", " + c.name);
            auto* second = new r2::Scene();
            second->name.set("second");
            r2::Node* box = add(*second, "box");
            add(*second, "after");
            const r2::NodeWatch secondW(second);
            const r2::NodeWatch boxW(box);
            int calls = 0;
            // Compares with the watch and not with the raw pointer, so the freed address is never
            // matched once the row has ended. The counter lets the end run once, and the later
            // check for exactly 1 also rules out a second call for the same row.
            rd::Sig::Handler* onHook = hook.signal->add([&] {
                if (HierarchyExplorer::typeSelectParent == boxW.get() && ++calls == 1)
                    c.end(box, second);
            });
            HierarchyExplorer::toggle(&scene);
            HierarchyExplorer::addScene(second);
            frame();
            ImVec2 at;
            ASSERT_TRUE(find(treeWindow(), "box??????", 3 + kAddIcon, at)) << treeText();
            clickAt(at);
            frame();
            frame();
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(boxW.get(), nullptr);
            rd::Garbage::collect();
            frame();
            EXPECT_NE(treeText().find("stay"), std::string::npos) << "the other scene's rows are drawn";
            // The watch yields a scene in the cases that end just the row. Of box and after, one
            // child must then be left, which shows that nothing was added.
            if (r2::Scene* s = secondW.as<r2::Scene>())
            {
                EXPECT_NE(treeText().find("after"), std::string::npos) << "the row's siblings are drawn";
                EXPECT_EQ(s->children.size(), 1u) << "nothing was made for the ended row";
            }
            EXPECT_TRUE(NodeExplorer::openExplorers().empty());
            hook.signal->remove(onHook);
            delete HierarchyExplorer::instance();
            rd::Garbage::collect();
            // The scene is still alive in the cases that ended just the row; in the others the
            // watch gives null, and deleting null does nothing.
            delete secondW.get();
        }
    }
}

TEST_F(Hierarchy, CloneAndLoadFromTheActionsRunAfterTheWalk)
{
    const std::string root = vtest::tempRoot() + "/hierarchy-actions";
    // The folder is emptied first, so a prefab left by an earlier run cannot make the loading
    // check pass.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    Vantu::WinFileMgr files;
    files.init();
    files.setBasePath(root);
    add(scene, "alpha");
    r2::Node* beta = add(scene, "beta");
    add(*beta, "kid");
    add(scene, "gamma");
    // Saved while kid is still beneath beta; this is the state Load has to bring back.
    ASSERT_TRUE(HierarchyExplorer::savePrefab(beta));
    HierarchyExplorer::toggle(&scene);
    frame();

    action("beta", "Clone");
    // The copy goes to the end, behind gamma at index 2, and brings its own kid.
    ASSERT_EQ(scene.children.size(), 4u);
    r2::Node* copy = scene.children[3];
    EXPECT_NE(copy, beta);
    EXPECT_EQ(namesOf(*copy), (std::vector<std::string>{"kid"}));
    EXPECT_EQ(namesOf(scene)[1], "beta");
    ASSERT_EQ(NodeExplorer::openExplorers().size(), 1u);
    EXPECT_EQ(NodeExplorer::openExplorers()[0]->target(), copy);
    // The explorer's window would take the next clicks.
    NodeExplorer::closeAll();
    frame();

    r2::Node* kid = beta->children[0];
    // Taken out of memory while the saved prefab still holds it, so a kid found after Load can
    // only have come from the file.
    kid->removeFromParent();
    delete kid;
    ASSERT_TRUE(beta->children.empty());
    frame();
    action("beta", "Load");
    EXPECT_EQ(namesOf(*beta), (std::vector<std::string>{"kid"})) << "read back from its prefab";
    // Load fills the existing node: the same object keeps its place in the scene, and pointers to
    // it stay valid.
    EXPECT_EQ(scene.children[1], beta);
    rd::Garbage::collect();
    frame();
}

TEST_F(Hierarchy, UtilityNodesShowOnlyOnRequestAndTakeNoChildren)
{
    add(scene, "alpha");
    r2::Node* helper = add(scene, "helper");
    helper->nodeFlags |= r2::NF_Utility;
    add(scene, "zeta");
    HierarchyExplorer* e = HierarchyExplorer::toggle(&scene);
    frame();
    EXPECT_EQ(treeText().find("helper"), std::string::npos) << treeText();
    EXPECT_NE(treeText().find("zeta"), std::string::npos);

    e->showUtilities = true;
    frame();
    const std::string shown = treeText();
    // Visibility, inspect, actions, up, down: no add button, and no trailing row of its own.
    EXPECT_NE(shown.find("helper?????zeta"), std::string::npos) << shown;

    // While a drag is on, no "Insert here" under it.
    const ImVec2 from = rowOf("alpha");
    startDrag(from);
    EXPECT_EQ(treeText().find("Inserthere"), std::string::npos) << treeText();
    // Back on alpha's own row before the release, so the drop changes nothing and the order can be
    // compared with the original.
    ImGui::GetIO().MousePos = from;
    releaseMouse();
    EXPECT_EQ(namesOf(scene), (std::vector<std::string>{"alpha", "helper", "zeta"}));
}

TEST_F(Hierarchy, ScenesThatEndLeaveTheList)
{
    auto* destroyed = new r2::Scene();
    auto* deleted = new r2::Scene();
    HierarchyExplorer::toggle(&scene);
    HierarchyExplorer::addScene(destroyed);
    HierarchyExplorer::addScene(deleted);
    HierarchyExplorer::addScene(deleted);
    HierarchyExplorer::addScene(nullptr);
    // Three entries, not five: adding a scene twice and adding null both leave the list unchanged.
    EXPECT_EQ(HierarchyExplorer::scenes().size(), 3u);
    frame();
    // One scene ends through destroy() and the other through its destructor. The next frame walks
    // the list, so neither may still be met there.
    destroyed->destroy();
    delete deleted;
    frame();
    EXPECT_EQ(HierarchyExplorer::scenes(), (std::vector<r2::Scene*>{&scene}));
}

// ---- Prefabs of the kinds the creation lists make ---------------------------------------------

class HierarchyPrefabs : public btest::BatchFixture
{
protected:
    void SetUp() override
    {
        BatchFixture::SetUp();
        m_root = vtest::tempRoot() + "/hierarchy-prefabs";
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root);
        m_files.init();
        m_files.setBasePath(m_root);
    }
    std::string m_root;
    Vantu::WinFileMgr m_files;
};

TEST_F(HierarchyPrefabs, EveryCreatableKindReadsBackAsItself)
{
    r2::Node root;
    root.name.set("kinds");
    // The descriptions are passed by address, so they are declared here to outlive the slices
    // built from them.
    const rd::Slice3::Desc slice3;
    const rd::Slice9::Desc slice9;
    std::vector<r2::Node*> made = {
        new r2::Node(),
        r2::Bitmap::fromWhite(),
        new rd::ABitmap(),
        new r2::Graphics(),
        new r2::VertexArray(),
        new r2::Batch(),
        new r2::Scissor(0, 0, 200, 200),
        new rd::AudioEmitter2D(),
        new rd::Slice3(nullptr, &slice3),
        new rd::Slice9(nullptr, &slice9),
        new r3::Node3D(),
        new r3::Graphics3D(),
    };
    // Of the twelve nodes this is index 10, the Node3D. The static cast trusts the order of the
    // list above, so a kind appended at the end would shift this index and the one read back
    // below.
    static_cast<r3::Node3D*>(made[made.size() - 2])->setRotX(0.75);
    for (size_t i = 0; i < made.size(); ++i)
    {
        made[i]->name.set(("k" + std::to_string(i)).c_str());
        root.addChild(made[i]);
    }
    ASSERT_TRUE(HierarchyExplorer::savePrefab(&root));
    r2::Node back;
    // loadPrefab is given nothing but the node, so this one gets the same name as the root that
    // was saved.
    back.name.set("kinds");
    HierarchyExplorer::loadPrefab(&back);
    // An ASSERT, because the loop below indexes both lists with the same counter.
    ASSERT_EQ(back.children.size(), made.size());
    for (size_t i = 0; i < made.size(); ++i)
    {
        EXPECT_EQ(back.children[i]->getType(), made[i]->getType()) << i;
        // typeid compares the exact class, so a node read back as one of its base classes fails
        // here.
        EXPECT_EQ(typeid(*back.children[i]), typeid(*made[i])) << i;
        EXPECT_STREQ(back.children[i]->name.c_str(), made[i]->name.c_str());
    }
    auto* node3d = dynamic_cast<r3::Node3D*>(back.children[made.size() - 2]);
    ASSERT_NE(node3d, nullptr);
    // A value set on one node shows that properties come back as well as kinds; 0.75 has an exact
    // binary form.
    EXPECT_DOUBLE_EQ(node3d->rotX, 0.75);
}

} // namespace
