// The canvas without a window: fit-to-height scaling over a scripted screen size, the placement
// table of the docking flags (margin and offset forms), re-placement on resize, the resize
// signal, and docked nodes and canvases ending in every order (run under ASan).

#include "rui/Canvas.h"
#include "rui/Flow.h"

#include "dev/libs/r/rs/FrameHarness.h"
#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "highlevel_cpp/4-ecs/JReflect.h"
#include "rs/Trace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using rui::Canvas;

// A node of fixed size with no content of its own, so expected positions follow from plain
// arithmetic on its width and height.
class Box : public r2::Node
{
public:
    Box(r2::Node* p, double w, double h) : Node(p), m_w(w), m_h(h) {}
    // The rectangle starts at (0, 0) in the box's own space and goes through the local matrix, so
    // the bounds take in the box's own transform instead of always sitting at the origin.
    void getLocalContentBounds(r2::Bounds& out) override
    {
        Vantu::Matrix44 local;
        getLocalMatrix(local);
        out = r2::Bounds(0, 0, m_w, m_h).getTransformed(local);
    }
    double m_w, m_h;
};

class CanvasTest : public rtest::FrameHarness
{
protected:
    void SetUp() override
    {
        FrameHarness::SetUp();
        m_devices = std::make_unique<Vantu::DeviceMgr>();
        // This must come before any canvas is built, because a new canvas already fits itself to
        // the current screen. At 1600 by 900 the scale is 900 / 1080 and the width in canvas units
        // is 1600 * 1080 / 900 = 1920.
        screen(1600, 900);
    }
    void TearDown() override
    {
        // Tests put lambdas in this global hook that capture their local vectors by reference, so
        // it must not live on into the next test.
        rs::traceHook = nullptr;
        m_devices.reset();
        FrameHarness::TearDown();
    }
    // Changes only what the device reports; a canvas that already exists is not told.
    void screen(int w, int h) { m_devices->setResolution(w, h); }
    // The window changed size and the frame told the tree.
    void resize(Canvas& c, int w, int h)
    {
        screen(w, h);
        c.onResize(Vantu::Vector2(float(w), float(h)));
    }

    std::unique_ptr<Vantu::DeviceMgr> m_devices;
};

TEST_F(CanvasTest, FitsTheReferenceHeight)
{
    Canvas c;
    // A search with rfind from position 0 can match only at the start, so the name may carry a
    // suffix after "Canvas".
    EXPECT_EQ(std::string(c.name.c_str()).rfind("Canvas", 0), 0u) << c.name.c_str();
    EXPECT_EQ(c.getType(), 67);
    EXPECT_NEAR(c.scaleX, 900.0 / 1080.0, 1e-6);
    EXPECT_NEAR(c.scaleY, 900.0 / 1080.0, 1e-6);
    EXPECT_NEAR(c.getActualSize().x, 1920, 1e-3);
    EXPECT_NEAR(c.getActualSize().y, 1080, 1e-3);
    EXPECT_NEAR(c.getCanvasSize().x, 1920, 1e-3);
    EXPECT_NEAR(c.getCanvasSize().y, 1080, 1e-3);
    EXPECT_NEAR(c.getCenter().x, 960, 1e-3);

    // Here the height equals the reference height, so the scale is exactly 1 and the extra screen
    // width shows up as canvas width.
    resize(c, 2560, 1080);
    EXPECT_EQ(c.scaleX, 1.0);
    EXPECT_NEAR(c.getActualSize().x, 2560, 1e-3);
    EXPECT_NEAR(c.getCanvasSize().y, 1080, 1e-3);

    // A minimised window: the last transform stays, nothing divides by zero.
    resize(c, 2560, 0);
    EXPECT_EQ(c.scaleY, 1.0);
    resize(c, 1600, 900);
    // With a reference height of 0 a plain division would give 900 / 0, which is infinite. The
    // scale has to stay finite and equal to the 900 / 1080 of the resize before.
    c.fallbackRefSize[1] = 0;
    c.onResize(Vantu::Vector2(1600, 900));
    EXPECT_TRUE(std::isfinite(c.scaleY));
    EXPECT_NEAR(c.scaleY, 900.0 / 1080.0, 1e-6);
}

TEST_F(CanvasTest, PlacementTable)
{
    // A 100 by 50 node starting at (5, 6) on a 1600 by 900 screen: actual size 1920 by 1080.
    struct Row
    {
        int flags;
        double mx, my; // margin 10
        double ox, oy; // offset (7.6, -3.4)
    };
    const float kOffX = 7.6f;
    const float kOffY = -3.4f;
    // Flags 1, 2, 4 and 8 pull to the top, bottom, left and right, and two opposite sides together
    // centre the node. Margins: right is 1920 - 100 - 10 = 1810, and centred is (1920 - 100) / 2 =
    // 910, where the margin plays no part. Offsets are subtracted on the far sides and added when
    // centred, then the fraction is dropped: 1920 - 100 - 7.6 gives 1812, 910 + 7.6 gives 917 and
    // 515 - 3.4 gives 511. The near sides keep the fraction.
    const Row rows[] = {
        {0, 5, 6, 5, 6},           {1, 5, 10, 5, kOffY},     {2, 5, 1020, 5, 1033}, {3, 5, 515, 5, 511},
        {4, 10, 6, kOffX, 6},      {8, 1810, 6, 1812, 6},    {12, 910, 6, 917, 6},  {7, 10, 515, kOffX, 511},
        {13, 910, 10, 917, kOffY}, {15, 910, 515, 917, 511},
    };
    Canvas c;
    for (const Row& r : rows)
    {
        Box margin(&c, 100, 50);
        // An axis without a flag must keep this start value, which is why 5 or 6 turns up in
        // several rows.
        margin.setPos(5, 6);
        rui::placeNode(&margin, &c, r.flags, 10.0f);
        EXPECT_NEAR(margin.x, r.mx, 1e-3) << "margin, flags " << r.flags;
        EXPECT_NEAR(margin.y, r.my, 1e-3) << "margin, flags " << r.flags;
        Box offset(&c, 100, 50);
        offset.setPos(5, 6);
        c.place(&offset, r.flags, Vantu::Vector2(kOffX, kOffY));
        EXPECT_NEAR(offset.x, r.ox, 1e-3) << "offset, flags " << r.flags;
        EXPECT_NEAR(offset.y, r.oy, 1e-3) << "offset, flags " << r.flags;
        EXPECT_FALSE(c.isDocked(&offset)) << "place does not dock";
    }
    // The far and centred sides follow the actual width of other screens.
    struct Wide
    {
        int w, h;
        double right, centre;
    };
    // At 1280 by 1024 the scale is 1024 / 1080, so the width is 1280 * 1080 / 1024 = 1350 units.
    // That puts the right side at 1350 - 100 - 10 = 1240 and the centre at (1350 - 100) / 2 = 625.
    for (const Wide& s : {Wide{2560, 1080, 2450, 1230}, Wide{1280, 1024, 1240, 625}})
    {
        resize(c, s.w, s.h);
        Box b(&c, 100, 50);
        rui::placeNode(&b, &c, rui::DF_Right, 10.0f);
        EXPECT_NEAR(b.x, s.right, 1e-2) << s.w << "x" << s.h;
        rui::placeNode(&b, &c, rui::kDockHorizontal, 10.0f);
        EXPECT_NEAR(b.x, s.centre, 1e-2) << s.w << "x" << s.h;
    }

    // No container: one warning, the node stays; no node: null.
    std::vector<std::string> lines;
    rs::traceHook = [&](const char* t) { lines.push_back(t); };
    // The warning is given once and then remembered, so an earlier one has to be forgotten here
    // for the count below to be exactly one after two failing calls.
    rs::clearWarned();
    Box lone(nullptr, 10, 10);
    lone.setPos(3, 4);
    EXPECT_EQ(rui::placeNode(&lone, nullptr, 15, 10.0f), &lone);
    EXPECT_EQ(rui::placeNode(&lone, nullptr, 15, Vantu::Vector2(1, 1)), &lone);
    EXPECT_EQ(lone.x, 3);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("no canvas to hook"), std::string::npos);
    EXPECT_EQ(rui::placeNode(nullptr, &c, 15, 10.0f), nullptr);
}

TEST_F(CanvasTest, DockedNodesMoveOnResize)
{
    Canvas c;
    auto* right = new Box(&c, 100, 50);
    EXPECT_EQ(c.dock(right, rui::DF_Right, 10.0f), right);
    EXPECT_NEAR(right->x, 1810, 1e-3);
    EXPECT_TRUE(right->nodeFlags & r2::NF_Docked);
    auto* top = new Box(&c, 100, 50);
    // Docking to the top also centres the box across the width: (1920 - 100) / 2 = 910.
    c.dockTop(top, 20.0f);
    EXPECT_NEAR(top->y, 20, 1e-3);
    EXPECT_NEAR(top->x, 910, 1e-3);
    auto* keep = new Box(&c, 100, 50);
    keep->setPos(3, 4);
    c.dock(keep, 0, 10.0f);
    EXPECT_TRUE(c.isDocked(keep)) << "flags 0 still dock";

    resize(c, 2560, 1080);
    EXPECT_NEAR(right->x, 2450, 1e-3) << "moved without a call from its owner";
    EXPECT_NEAR(top->x, 1230, 1e-3);
    EXPECT_EQ(keep->x, 3);

    // Docking again replaces the parameters; one entry, one resize handler.
    const size_t handlers = c.resizeSig.handlers.size();
    // The offset form comes first and the margin form second; the last call wins, so x ends at 40
    // and not 30.
    c.dock(right, rui::DF_Left, Vantu::Vector2(30, 0));
    c.dock(right, rui::DF_Left, 40.0f);
    EXPECT_EQ(c.resizeSig.handlers.size(), handlers);
    EXPECT_EQ(right->onDestroy.onceHandlers.size(), 1u) << "undocking takes its destroy handler back";
    EXPECT_EQ(right->onDelete.onceHandlers.size(), 1u);
    EXPECT_EQ(right->x, 40);

    // Moving a docked node: placed again only on updateDocked or a scale update.
    right->x = 500;
    // Adding a child to the canvas does not place the docked nodes again, so the x set by hand
    // stays.
    c.addChild(new Box(nullptr, 1, 1));
    EXPECT_EQ(right->x, 500);
    c.updateDocked(right);
    EXPECT_EQ(right->x, 40);

    c.undock(right);
    EXPECT_FALSE(c.isDocked(right));
    EXPECT_FALSE(right->nodeFlags & r2::NF_Docked);
    EXPECT_TRUE(right->onDestroy.onceHandlers.empty());
    right->x = 500;
    // Still docked, the box would go back to 40 here.
    resize(c, 1600, 900);
    EXPECT_EQ(right->x, 500);
    c.undock(nullptr);
}

TEST_F(CanvasTest, DisabledCanvasAndResizeHandlers)
{
    Canvas c;
    int calls = 0;
    // The handler runs once during registration, so its owner needs no separate first call for the
    // current size.
    rd::SignalHandler* h = c.addResizeHandler([&] { ++calls; });
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(calls, 1) << "once at once";
    resize(c, 2560, 1080);
    EXPECT_EQ(calls, 2);
    c.refresh();
    EXPECT_EQ(calls, 3);
    // Since a handler is called at once, an empty std::function would throw std::bad_function_call
    // if it were accepted.
    EXPECT_EQ(c.addResizeHandler(std::function<void()>()), nullptr) << "an empty handler is refused";

    auto* b = new Box(&c, 100, 50);
    c.dock(b, rui::DF_Right, 10.0f);
    // Taken at 2560 by 1080, so x is 2560 - 100 - 10 = 2450. While the canvas is disabled, a
    // resize must change neither this nor the scale, nor call the handlers.
    const double x = b->x;
    c.enabled = false;
    resize(c, 1600, 900);
    EXPECT_EQ(c.scaleX, 1.0) << "frozen";
    EXPECT_EQ(b->x, x);
    EXPECT_EQ(calls, 3);
    // Values that are clearly off, so the checks below can tell a reset to position 0 and scale 1
    // from a transform left alone.
    c.x = 12;
    c.scaleX = 3;
    c.refresh();
    EXPECT_EQ(c.x, 0) << "refresh only resets the transform";
    EXPECT_EQ(c.scaleX, 1.0);
    EXPECT_EQ(calls, 3);
    c.enabled = true;
    // Once enabled again, a refresh makes up for the resize that was skipped: it fits to 1600 by
    // 900, calls the handler and places the box at 1920 - 100 - 10.
    c.refresh();
    EXPECT_NEAR(c.scaleX, 900.0 / 1080.0, 1e-6);
    EXPECT_EQ(calls, 4);
    EXPECT_NEAR(b->x, 1810, 1e-3);
}

TEST_F(CanvasTest, NodesAndCanvasesEndInAnyOrder)
{
    // A docked node destroyed: its entry goes, later updates leave it alone.
    {
        Canvas c;
        auto* b = new Box(&c, 10, 10);
        c.dock(b, rui::DF_Right, 10.0f);
        b->destroy();
        EXPECT_EQ(c.dockedCount(), 0u);
        // If the entry had stayed, this resize would try to place a node that has already ended.
        resize(c, 2560, 1080);
    }
    // Deleted outright: the warning, and still no entry left behind.
    {
        std::vector<std::string> lines;
        rs::traceHook = [&](const char* t) { lines.push_back(t); };
        Canvas c;
        auto* b = new Box(&c, 10, 10);
        c.dock(b, rui::DF_Right, 10.0f);
        // A plain delete does not go through destroy(), so the canvas must learn of the node's end
        // in this case too.
        delete b;
        EXPECT_EQ(c.dockedCount(), 0u);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines[0].find("suspicious docking flags"), std::string::npos);
        // The lambda refers to the vector of this block, so the hook is cleared before the block
        // ends.
        rs::traceHook = nullptr;
        resize(c, 1600, 900);
    }
    // A docked node reset (its user's handlers dropped) still leaves the canvas when it ends.
    for (const bool erase : {false, true})
    {
        Canvas c;
        auto* b = new Box(&c, 10, 10);
        c.dock(b, rui::DF_Right, 10.0f);
        // The canvas must still hear of the node's end after this, whether it comes by destroy()
        // or by delete; the loop tries both.
        b->reset();
        if (erase)
            delete b;
        else
            b->destroy();
        EXPECT_EQ(c.dockedCount(), 0u);
        resize(c, 1280, 720);
    }
    // A node outside the canvas outlives it, then dies.
    {
        r2::Node root;
        // The box is a sibling of the canvas under the root, so ending the canvas does not end it.
        // The canvas has to clear the flag and take its handler back, or the later destroy() would
        // call into a canvas that is gone.
        auto* outside = new Box(&root, 10, 10);
        auto* c = new Canvas(&root);
        c->dock(outside, rui::DF_Bottom, 5.0f);
        auto* inside = new Box(c, 10, 10);
        c->dock(inside, rui::DF_Left, 5.0f);
        c->destroy();
        EXPECT_FALSE(outside->nodeFlags & r2::NF_Docked);
        EXPECT_TRUE(outside->onDestroy.onceHandlers.empty());
        outside->destroy();
    }
    // Disposing the canvas lets every docked node go whole.
    {
        r2::Node root;
        auto* outside = new Box(&root, 10, 10);
        Canvas c(&root);
        c.dock(outside, rui::DF_Bottom, 5.0f);
        // Unlike destroy() on a heap canvas, this leaves the object in scope, so its docked count
        // can still be read.
        c.dispose();
        EXPECT_EQ(c.dockedCount(), 0u);
        EXPECT_FALSE(outside->nodeFlags & r2::NF_Docked);
        EXPECT_TRUE(outside->onDestroy.onceHandlers.empty());
    }
    // Docked to two canvases in turn, the first one gone first.
    {
        auto* b = new Box(nullptr, 10, 10);
        auto* a = new Canvas();
        Canvas other;
        a->dock(b, rui::DF_Right, 1.0f);
        other.dock(b, rui::DF_Left, 1.0f);
        // The first canvas must not strip the docking that now belongs to the second one as it
        // goes.
        a->destroy();
        EXPECT_TRUE(other.isDocked(b));
        b->destroy();
        EXPECT_EQ(other.dockedCount(), 0u);
    }
    // A resize handler that destroys its canvas.
    {
        auto* c = new Canvas();
        auto* b = new Box(c, 10, 10);
        c->dock(b, rui::DF_Right, 1.0f);
        // The canvas ends in the middle of its own resize signal. Nothing is checked afterwards
        // because the pointer must not be used again; the test passes if onResize returns without
        // touching freed memory.
        c->resizeSig.add([c] { c->destroy(); });
        resize(*c, 2560, 1080);
    }
}

TEST_F(CanvasTest, HudColumnDockedInACorner)
{
    // The game's road: a column of lines in a flow, docked to the top-right corner.
    Canvas hud;
    auto* column = new r2::Flow(&hud);
    column->layout = r2::Flow::Layout::Vertical;
    column->halign = r2::Flow::Align::Right;
    new Box(column, 120, 14);
    new Box(column, 80, 14);
    // Docking to the right needs the column's width, so the two lines are laid out first. The
    // widest is 120, which gives x = 1920 - 120 - 16 = 1784.
    column->reflow();
    hud.dock(column, rui::DF_Top | rui::DF_Right, 16.0f);
    EXPECT_NEAR(column->x, 1920 - 120 - 16, 1e-3);
    EXPECT_NEAR(column->y, 16, 1e-3);

    // A longer line: laid out at the next update, placed again when its owner asks.
    auto* wide = new Box(column, 200, 14);
    // The update lays the column out again: the new line lands below two lines of 14, at y = 28,
    // and the width grows to 200. Only updateDocked then moves the column, to 1920 - 200 - 16 =
    // 1704.
    hud.update(0.016);
    EXPECT_EQ(wide->y, 28);
    EXPECT_EQ(column->calculatedWidth, 200);
    hud.updateDocked(column);
    EXPECT_NEAR(column->x, 1920 - 200 - 16, 1e-3);
    resize(hud, 2560, 1080);
    EXPECT_NEAR(column->x, 2560 - 200 - 16, 1e-3);
    // The 80 wide line in a column of 200 starts at 200 - 80 = 120.
    EXPECT_EQ(column->children[1]->x, 120) << "right-aligned in the column";
}

TEST_F(CanvasTest, RecordAndItsBadValues)
{
    Canvas c;
    // These values differ from those of a new canvas, so finding them in the second canvas proves
    // they came through the record.
    c.enabled = false;
    c.fallbackRefSize[0] = 1280;
    c.fallbackRefSize[1] = 720;
    Vantu::JWriter w;
    c.serialize(w, "canvas");
    std::string text;
    ASSERT_TRUE(w.toString(text, false));
    EXPECT_NE(text.find("\"enabled\":false"), std::string::npos) << text;
    EXPECT_NE(text.find("\"fallbackRefSize\":{\"x\":1280,\"y\":720}"), std::string::npos) << text;

    Canvas back;
    Vantu::JsonDocument doc;
    ASSERT_TRUE(Vantu::parseJson(doc, text));
    Vantu::JReader r(doc);
    back.serialize(r, "canvas");
    EXPECT_FALSE(back.enabled);
    EXPECT_EQ(back.fallbackRefSize[0], 1280);
    EXPECT_EQ(back.fallbackRefSize[1], 720);

    Vantu::JsonDocument bad;
    // A zero reference size is refused on reading. The canvas falls back to 1920 by 1080 and does
    // not keep the 1280 by 720 it read before.
    ASSERT_TRUE(Vantu::parseJson(bad, std::string("{\"canvas\":{\"fallbackRefSize\":{\"x\":0,\"y\":0}}}")));
    Vantu::JReader rb(bad);
    back.serialize(rb, "canvas");
    EXPECT_EQ(back.fallbackRefSize[0], 1920);
    EXPECT_EQ(back.fallbackRefSize[1], 1080);
}

TEST_F(CanvasTest, PrintsAddressesOnce)
{
    Canvas c;
    auto* b = new Box(&c, 10, 10);
    b->setName("hud#1");
    c.dock(b, rui::DF_Top, 0.0f);
    // Only the print runs while stdout is captured, and the capture ends before the checks, so
    // their own messages still reach the console.
    testing::internal::CaptureStdout();
    c.printDocked();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("*** Docked list ***0x", 0), 0u) << out;
    // Some C libraries already write 0x when printing a pointer with %p, so a prefix added by hand
    // would appear twice.
    EXPECT_EQ(out.find("0x0x"), std::string::npos) << out;
    EXPECT_NE(out.find(" hud#1\n"), std::string::npos) << out;
}

} // namespace
