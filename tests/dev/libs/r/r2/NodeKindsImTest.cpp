// Every node kind's inspector drawn headless over the stand-in graphic context, with the base
// node sections open: each balances its id and style stacks (Dear ImGui stops the program
// otherwise), leaves the node's own data as it was, and the filter combo replaces the filter
// (the one it drops is deleted: the leak check sees it), the menu clones under the parent.

#include "r2/Bitmap.h"
#include "r2/EarlyDepthScene.h"
#include "r2/Filter.h"
#include "r2/Graphics.h"
#include "r2/Im.h"
#include "r2/Interact.h"
#include "r2/Scene.h"
#include "r2/Sprite.h"
#include "r2/Text.h"
#include "r2/Tile.h"
#include "r2/GpuObjects.h"
#include "r2/VertexArray.h"
#include "r3/Graphics3D.h"
#include "r3/Node3D.h"
#include "r3/Sprite3D.h"
#include "rd/ABitmap.h"
#include "rd/AudioEmitter2D.h"
#include "rd/Font.h"
#include "rd/Garbage.h"
#include "rd/Slice3.h"
#include "rd/Slice9.h"
#include "rui/Canvas.h"
#include "rui/Flow.h"
#include "rui/Scissor.h"

#include "dev/libs/r/r2/BatchSupport.h"
#include "support/ImGuiHeadless.h"
#include "support/ImGuiIds.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using vtest::ImGuiHeadless;

// ImGui hashes a header's label into its id, so both strings must equal the labels the inspector
// draws, byte for byte, leading bytes included. A label changed there and not here would leave its
// section closed.
constexpr const char* kKindsNodeHeader = "\xEE\xA5\xBA Node";
constexpr const char* kFilterHeader = "\xEE\x90\x9D Filter";

// A snapshot taken before and after drawing. Children count only by number, while parent and
// filter are compared by address, so a filter replaced by an equal one would still show as a
// change.
struct NodeData
{
    explicit NodeData(const r2::Node& n)
        : pos{n.x, n.y, n.z, n.scaleX, n.scaleY, n.rotation, n.alpha}, flags(n.nodeFlags), visible(n.visible),
          uid(n.uid), name(n.name.c_str()), parent(n.parent), children(n.children.size()), filter(n.filter)
    {
    }
    bool operator==(const NodeData&) const = default;
    double pos[7];
    uint32_t flags;
    bool visible;
    uint64_t uid;
    std::string name;
    const r2::Node* parent;
    size_t children;
    const r2::Filter* filter;
};

class NodeKindsIm : public btest::BatchFixture
{
protected:
    // The explorer hook is global and would outlive the test that set it. What the drawn frames
    // left behind is collected and released first, while the base fixture is still up.
    void TearDown() override
    {
        r2::im::openNodeExplorer = nullptr;
        rd::Garbage::collect();
        r2::im::releaseFrameDrawings();
        BatchFixture::TearDown();
    }

    // Marks the sections open before the draw, because ImGui submits a section's content only
    // while it is open: a closed one would leave its code untested.
    static void drawOpen(r2::Node& node)
    {
        vtest::setOpen({&node}, kKindsNodeHeader);
        vtest::setOpen({&node}, kFilterHeader);
        // These labels are looked up one id scope deeper, under the node and then "scale", while
        // the two headers above sit directly under the node.
        for (const char* label : {"Flags", "Calcs.", "Hidden values", "Children", "Components##embeded"})
            vtest::setOpen({&node, "scale"}, label);
        node.im();
    }
};

TEST_F(NodeKindsIm, EveryKindDrawsAndLeavesItsNodeAsItWas)
{
    struct Kind
    {
        const char* name;
        // Takes the parent to make the node under. The two scene makers at the end of the table
        // ignore it, so those nodes are made without one.
        std::function<r2::Node*(r2::Node*)> make;
    };
    const std::vector<Kind> kinds = {
        {"Node", [](r2::Node* p) { return new r2::Node(p); }},
        {"Sprite", [](r2::Node* p) { return new r2::Sprite(p); }},
        {"Batch", [](r2::Node* p) { return new r2::Batch(p); }},
        {"Graphics", [](r2::Node* p) { return new r2::Graphics(p); }},
        {"VertexArray", [](r2::Node* p) { return new r2::VertexArray(p); }},
        {"Bitmap",
         [](r2::Node* p) {
             auto* b = new r2::Bitmap(p);
             b->copyTile(static_cast<const r2::Tile*>(r2::GpuObjects::whiteTile));
             return b;
         }},
        {"ABitmap", [](r2::Node* p) { return new rd::ABitmap(p); }},
        {"Text without font", [](r2::Node* p) { return new r2::Text(nullptr, "text", p); }},
        {"Interact", [](r2::Node* p) { return new r2::Interact(p); }},
        {"Scissor", [](r2::Node* p) { return new r2::Scissor(0, 0, 10, 10, p); }},
        {"Slice3", [](r2::Node* p) { return new rd::Slice3(p, nullptr); }},
        {"Slice9", [](r2::Node* p) { return new rd::Slice9(p, nullptr); }},
        {"AudioEmitter2D", [](r2::Node* p) { return new rd::AudioEmitter2D(p); }},
        {"Canvas", [](r2::Node* p) { return new rui::Canvas(p); }},
        {"Flow", [](r2::Node* p) { return new r2::Flow(p); }},
        {"Node3D", [](r2::Node* p) { return new r3::Node3D(p); }},
        {"Sprite3D", [](r2::Node* p) { return new r3::Sprite3D(p); }},
        {"Graphics3D", [](r2::Node* p) { return new r3::Graphics3D(p); }},
        {"Scene", [](r2::Node*) { return new r2::Scene(); }},
        {"EarlyDepthScene", [](r2::Node*) { return new r2::EarlyDepthScene(); }},
    };
    for (const Kind& k : kinds)
    {
        SCOPED_TRACE(k.name);
        ImGuiHeadless ui;
        r2::Scene scene;
        // Declared after the scene and the ImGui context, so it is destroyed before both, while
        // its parent still exists.
        std::unique_ptr<r2::Node> node(k.make(&scene));
        node->setPos(5, 6);
        node->vars.setInt("n", 1);
        // Whatever asking for the bounds settles in the node happens before the snapshot, and so
        // is not counted as a change made by the inspector.
        for (int i = 0; i < 2; ++i)
            node->getBounds(node->getScene());
        const NodeData before(*node);
        // Several frames, so that what one draw leaves in ImGui's state also meets the next draw.
        for (int i = 0; i < 3; ++i)
            ui.windowFrame([&] { drawOpen(*node); });
        EXPECT_TRUE(NodeData(*node) == before);
        // Guards against an empty pass: had the sections stayed closed or the window not been
        // drawn, the comparison above would hold without proving anything.
        EXPECT_TRUE(ui.shows("Flags")) << ui.text().substr(0, 400);
    }
}

// The combo's popup (a window of its own, "##Combo_00") lists the eight types, each a
// selectable in the id scope of its index (an int).
ImGuiID comboItem(int index)
{
    // Built from the inside out, as ImGui does it: the popup window's name gives the seed, the
    // bytes of the int index are hashed onto it, then the label. Index 2 thus hashes the four
    // bytes of the int 2 between the two strings.
    return ImHashStr(r2::kFilterTypeNames[index], 0, ImHashData(&index, sizeof(index), ImHashStr("##Combo_00")));
}

TEST_F(NodeKindsIm, TheFilterComboReplacesTheFilter)
{
    ImGuiHeadless ui;
    r2::Node node;
    auto draw = [&] { drawOpen(node); };
    // None comes second so that it has a live blur to drop, and the glow after it starts from no
    // filter. From there on each choice replaces a filter of another type.
    for (int32_t type : {r2::FT_Blur, r2::FT_None, r2::FT_Glow, r2::FT_ColorMatrix, r2::FT_Layer, r2::FT_Copy,
                         r2::FT_Bloom, r2::FT_Base})
    {
        SCOPED_TRACE(r2::kFilterTypeNames[type]);
        // Opened in one frame, the type chosen in the next.
        ui.windowFrame([&] {
            vtest::activate({&node}, "Filter##combo");
            draw();
        });
        ui.windowFrame([&] {
            // ActivateItem only queues the id, and ImGui takes it up when the next frame begins.
            // The choice therefore acts in the first plain draw below, and the second one draws
            // the node with its new filter.
            ImGui::ActivateItem(comboItem(type));
            draw();
        });
        EXPECT_TRUE(ImGuiHeadless::wasDrawn("##Combo_00"));
        ui.windowFrame(draw);
        ui.windowFrame(draw);
        if (type == r2::FT_None)
            EXPECT_EQ(node.filter, nullptr);
        else
        {
            ASSERT_NE(node.filter, nullptr);
            EXPECT_EQ(node.filter->type, type);
        }
    }
}

TEST_F(NodeKindsIm, TheMenuClonesUnderTheParentAndOpensAnExplorerOnTheClone)
{
    // A static needs no capture in the hook's lambda. It keeps its value when the test is repeated
    // in one process, hence the reset on the next line.
    static r2::Node* s_opened = nullptr;
    s_opened = nullptr;
    r2::im::openNodeExplorer = [](r2::Node* n) { s_opened = n; };
    ImGuiHeadless ui;
    r2::Node parent;
    r2::Node* node = new r2::Node(&parent);
    node->setUniqueName("original");
    node->setPos(3, 4);
    auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 600));
        // The MenuBar flag is needed because ImGui draws no menu bar in a window without it.
        ImGui::Begin("Explorer", nullptr, ImGuiWindowFlags_MenuBar | ImGuiWindowFlags_NoSavedSettings);
        node->im();
        ImGui::End();
    };
    ui.frame(draw);
    ui.frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        // Opens the same window early, so that the menu's id is worked out in its scope. A second
        // Begin with the same name in one frame appends to that window, so draw() can follow.
        ImGui::Begin("Explorer", nullptr, ImGuiWindowFlags_MenuBar | ImGuiWindowFlags_NoSavedSettings);
        vtest::activate({node, "##menubar"}, "Node");
        ImGui::End();
        draw();
    });
    ui.frame(draw);
    // ImGui names the window of a first-level menu this way. It exists only once the menu has
    // opened, which the frame above gives it time to do.
    ImGuiWindow* menu = ImGui::FindWindowByName("##Menu_00");
    ASSERT_NE(menu, nullptr);
    const ImGuiID clone = ImHashStr("Clone", 0, menu->ID);
    ui.frame([&] {
        ImGui::ActivateItem(clone);
        draw();
    });
    ui.frame(draw);
    ui.frame(draw);
    ASSERT_EQ(parent.nbChildren(), 2u);
    // The original stays at index 0, so the clone is the child appended after it.
    r2::Node* copy = parent.children[1];
    EXPECT_EQ(s_opened, copy);
    EXPECT_STREQ(copy->name.c_str(), "original");
    EXPECT_EQ(copy->x, 3.0);
}

} // namespace
