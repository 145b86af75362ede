// The window manager's monitors, full-screen switches and size events, with real windows over
// displays that the test makes up (two monitors, their modes, focus and minimised states).

#include "engine_win32/2-application/HWNDWindowMgr.h"

#include "engine_cpp/1-game_elements/GameState.h"
#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_win32/2-application/WinApplication.h"
#include "platform/Window.h"
#include "shared/opengl/1-graphics/OGLGraphicContext.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Vantu::HWNDWindowMgr;
using Vantu::WinApplication;

// Two monitors side by side: 0 is 1920 x 1080 with 1024 x 768 too, 1 is 2560 x 1440 with
// 1280 x 720 too. Windows are placed on the display the test says; mode changes are logged
// and the real window takes the mode's size, as a full-screen window does.
class FakeDisplays : public plat::DisplayStandIn
{
public:
    // width and height are the current size and follow the full-screen switches. info keeps the
    // placement, and the first entry of modes is the desktop mode, so modes must not be empty.
    struct Display
    {
        plat::DisplayInfo info;
        std::vector<plat::DisplayMode> modes;
        int32_t width;
        int32_t height;
    };

    FakeDisplays()
    {
        m_displays.push_back(makeDisplay("left", 0, 1920, 1080, {{1920, 1080}, {1024, 768}}));
        m_displays.push_back(makeDisplay("right", 1920, 2560, 1440, {{2560, 1440}, {1280, 720}}));
        plat::setDisplayStandIn(this);
    }
    // Withdraws the pointer so that the platform is not left with one to a destroyed object.
    ~FakeDisplays() override { plat::setDisplayStandIn(nullptr); }

    int32_t displayCount() override { return static_cast<int32_t>(m_displays.size()); }
    bool displayInfo(int32_t display, plat::DisplayInfo* out) override
    {
        if (!valid(display))
            return false;
        *out = m_displays[display].info;
        // The copied info holds the size the display was made with; the current one replaces it,
        // so display 0 reports 1024 x 768 while that mode is on.
        out->width = m_displays[display].width;
        out->height = m_displays[display].height;
        return true;
    }
    std::vector<plat::DisplayMode> displayModes(int32_t display) override
    {
        return valid(display) ? m_displays[display].modes : std::vector<plat::DisplayMode>();
    }
    // Gives the first mode whatever mode is on now, so it still names the desktop's size during
    // full screen.
    bool desktopMode(int32_t display, plat::DisplayMode* out) override
    {
        if (!valid(display))
            return false;
        *out = m_displays[display].modes.front();
        return true;
    }
    // A null window asks where a new window would open. Every existing window is on placedOn, so a
    // test can make the two answers differ.
    int32_t windowDisplay(plat::Window* window) override { return window ? placedOn : newWindowsOn; }
    // Accepts only an exact mode of the window's display: 1300 x 700 on display 1 is logged as
    // "refused 1 1300x700" and changes nothing. The tests compare these texts literally, display
    // first and then the size.
    bool enterFullscreen(plat::Window* window, int32_t width, int32_t height) override
    {
        const int32_t d = windowDisplay(window);
        const std::string mode = std::to_string(d) + " " + std::to_string(width) + "x" + std::to_string(height);
        for (const plat::DisplayMode& m : m_displays[d].modes)
        {
            if (m.width == width && m.height == height)
            {
                log.push_back("enter " + mode);
                m_displays[d].width = width;
                m_displays[d].height = height;
                plat::setWindowSize(window, width, height);
                return true;
            }
        }
        log.push_back("refused " + mode);
        return false;
    }
    // Puts the display back to its first mode but leaves the window's size alone, so a windowed
    // size seen afterwards was set by the code under test.
    bool leaveFullscreen(plat::Window* window) override
    {
        const int32_t d = windowDisplay(window);
        log.push_back("leave " + std::to_string(d));
        m_displays[d].width = m_displays[d].modes.front().width;
        m_displays[d].height = m_displays[d].modes.front().height;
        return true;
    }
    void minimize(plat::Window* window) override
    {
        log.push_back("minimize");
        m_minimized.insert(window);
    }
    void restore(plat::Window* window) override
    {
        log.push_back("restore");
        m_minimized.erase(window);
    }
    bool isMinimized(plat::Window* window) override { return m_minimized.count(window) != 0; }

    int32_t newWindowsOn = 0;
    // Must be an index into m_displays, because the full-screen calls use it directly.
    int32_t placedOn = 0;
    // Holds the calls in the order they came; tests that compare the whole list check that order
    // too.
    std::vector<std::string> log;

private:
    static Display makeDisplay(const char* name, int32_t left, int32_t width, int32_t height,
                               std::vector<std::pair<int32_t, int32_t>> sizes)
    {
        Display d;
        d.info.name = name;
        d.info.left = left;
        d.info.width = width;
        d.info.height = height;
        // The display whose left edge is at 0 is the primary one, which makes it the left monitor.
        d.info.primary = left == 0;
        for (const auto& [w, h] : sizes)
        {
            plat::DisplayMode m;
            m.width = w;
            m.height = h;
            m.bitsPerPixel = 24;
            m.bytesPerPixel = 4;
            d.modes.push_back(m);
        }
        // A display starts in its desktop mode, so width and height have to match the first of the
        // sizes.
        d.width = width;
        d.height = height;
        return d;
    }
    bool valid(int32_t display) const { return display >= 0 && display < static_cast<int32_t>(m_displays.size()); }

    std::vector<Display> m_displays;
    // A window counts as minimised while it is in this set; the real window is not touched.
    std::set<plat::Window*> m_minimized;
};

class WindowApp : public WinApplication
{
public:
    WindowApp() : WinApplication(true) {}
    Vantu::GameState* createGameState(int32_t) override { return new Vantu::GameState; }
    const char* getName() override { return "vantu window test"; }
};

// Goes through the singleton, so a manager must exist. The pair lets one EXPECT_EQ compare both
// dimensions.
std::pair<int32_t, int32_t> windowSize(int32_t numWindow)
{
    const Vantu::Vector2i size = HWNDWindowMgr::getSingleton()->getWindowSize(numWindow);
    return {size.x, size.y};
}

// Events name their window by the platform's id, so the index is translated through the manager's
// handle; the window must have been made by then.
plat::Event windowEvent(plat::EventType type, int32_t numWindow, int32_t width = 0, int32_t height = 0)
{
    plat::Event e;
    e.type = type;
    e.windowId = plat::getWindowId(HWNDWindowMgr::getSingleton()->getHWND(numWindow));
    e.width = width;
    e.height = height;
    return e;
}

class HWNDWindowMgrGLTest : public ::testing::Test
{
protected:
    void SetUp() override { Vantu::OGLGraphicContext::SetContextVersion(4, 1); }
    // The records are static and outlive the application; one left over would still be in the list
    // when the next test starts.
    void TearDown() override { HWNDWindowMgr::records().clear(); }

    // A window asked full screen before the windows are made, then the manager's start.
    void initWithFullscreenRecord(WindowApp& app, int32_t width, int32_t height)
    {
        Vantu::WindowRecord record;
        record.bIsFullscreen = true;
        record.m_width = width;
        record.m_height = height;
        HWNDWindowMgr::records().push_back(record);
        app.init();
        // A failed ASSERT returns from this helper only; the test that called it goes on.
        ASSERT_TRUE(HWNDWindowMgr::isInitComplete());
    }

    // As a member it is in place before a test makes its application, and it goes only after
    // TearDown.
    FakeDisplays displays;
};

TEST_F(HWNDWindowMgrGLTest, FullScreenAtStartTakesTheMonitorItIsOn)
{
    struct Case
    {
        int32_t width, height;    // asked for; -1: none
        int32_t wantedW, wantedH; // on the right-hand monitor
    };
    const Case cases[] = {
        {-1, -1, 2560, 1440},   // the monitor's own size
        {1300, 700, 1280, 720}, // the nearest of its modes, not the left one's 1024 x 768
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.width);
        // The displays serve both rounds, so entries of the first would otherwise still be in the
        // log during the second.
        displays.log.clear();
        // New windows open on the left monitor; the system puts this one on the right one.
        displays.newWindowsOn = 0;
        displays.placedOn = 1;
        WindowApp app;
        initWithFullscreenRecord(app, c.width, c.height);
        const std::string wanted = "enter 1 " + std::to_string(c.wantedW) + "x" + std::to_string(c.wantedH);
        ASSERT_FALSE(displays.log.empty());
        // Only the last entry counts: switches or refusals on the way to the right monitor's mode
        // do not fail the test.
        EXPECT_EQ(displays.log.back(), wanted);
        EXPECT_EQ(windowSize(0), std::make_pair(c.wantedW, c.wantedH));
        EXPECT_EQ(Vantu::DeviceMgr::getSingleton()->getResolutionWidth(0), c.wantedW);
        app.close();
    }
}

TEST_F(HWNDWindowMgrGLTest, FullScreenOnTheMonitorNewWindowsOpenOn)
{
    displays.newWindowsOn = 1;
    displays.placedOn = 1;
    WindowApp app;
    initWithFullscreenRecord(app, -1, -1);
    // Here the monitor for new windows and the actual one agree, so the whole log is compared and
    // a single switch is expected.
    EXPECT_EQ(displays.log, (std::vector<std::string>{"enter 1 2560x1440"}));
    EXPECT_EQ(windowSize(0), std::make_pair(2560, 1440));
    app.close();
}

TEST_F(HWNDWindowMgrGLTest, ResolutionFlagsEnterAndLeaveFullScreen)
{
    WindowApp app;
    app.init();
    HWNDWindowMgr* windows = HWNDWindowMgr::getSingleton();
    windows->showWindow(true);
    // Starts after the windows are made, so it counts the asserts of the two switches and not
    // those of the start.
    vtest::AssertCapture capture;

    // This size is one of the left monitor's modes, so it is entered as asked.
    app.setResolution(1024, 768, WinApplication::kFlagFullscreenTopmost);
    EXPECT_TRUE(app.isFullscreen());
    EXPECT_TRUE(windows->isTopmost());
    EXPECT_EQ(windowSize(0), std::make_pair(1024, 768));

    app.setResolution(800, 600, 0);
    EXPECT_FALSE(app.isFullscreen());
    // The display gets its desktop mode back before the window is restored. The 800 x 600 does not
    // show up here, as a windowed size needs no display mode.
    EXPECT_EQ(displays.log, (std::vector<std::string>{"enter 0 1024x768", "leave 0", "restore"}));
    EXPECT_EQ(windowSize(0), std::make_pair(800, 600));
    EXPECT_EQ(capture.count(), 0u);
    app.close();
}

TEST_F(HWNDWindowMgrGLTest, TopmostFullScreenGivesWayWhenItLosesTheFocus)
{
    WindowApp app;
    app.init();
    HWNDWindowMgr* windows = HWNDWindowMgr::getSingleton();
    windows->showWindow(true);
    app.setResolution(1024, 768, WinApplication::kFlagFullscreenTopmost);
    // Drops the entry of the switch above, so that the next comparison sees the focus event alone.
    displays.log.clear();

    // Alt-tab away: the desktop gets its mode back and the window is minimised.
    windows->handleEvent(windowEvent(plat::EventType::WindowFocusLost, 0));
    EXPECT_EQ(displays.log, (std::vector<std::string>{"leave 0", "minimize"}));

    // Still minimised: nothing to re-apply yet.
    displays.log.clear();
    windows->handleEvent(windowEvent(plat::EventType::WindowFocusGained, 0));
    EXPECT_TRUE(displays.log.empty());

    // Brought back: its own mode again.
    plat::restoreWindow(windows->getHWND(0));
    windows->handleEvent(windowEvent(plat::EventType::WindowFocusGained, 0));
    // The first entry comes from the test's own restoreWindow call, the second from the focus
    // event.
    EXPECT_EQ(displays.log, (std::vector<std::string>{"restore", "enter 0 1024x768"}));
    app.close();
}

TEST_F(HWNDWindowMgrGLTest, NotTopmostFullScreenStaysWhenItLosesTheFocus)
{
    WindowApp app;
    app.init();
    HWNDWindowMgr* windows = HWNDWindowMgr::getSingleton();
    windows->showWindow(true);
    // Without the topmost flag the window keeps its display mode when the focus goes, so neither
    // event may leave or enter a mode.
    app.setResolution(1024, 768, WinApplication::kFlagFullscreen);
    EXPECT_FALSE(windows->isTopmost());
    displays.log.clear();
    windows->handleEvent(windowEvent(plat::EventType::WindowFocusLost, 0));
    windows->handleEvent(windowEvent(plat::EventType::WindowFocusGained, 0));
    EXPECT_TRUE(displays.log.empty()) << "its mode never went away";
    app.close();
}

TEST_F(HWNDWindowMgrGLTest, SizeEventsLeaveOneEntryAndMinimisedSizesNone)
{
    WindowApp app;
    app.init();
    HWNDWindowMgr* windows = HWNDWindowMgr::getSingleton();
    windows->applyPendingResizes(); // the new window's own
    // A reference to the manager's own list, so the events below show up in it without another
    // call.
    auto& pending = HWNDWindowMgr::pendingResizes();
    ASSERT_TRUE(pending.empty());

    windows->handleEvent(windowEvent(plat::EventType::WindowSizeChanged, 0, 0, 0));
    EXPECT_TRUE(pending.empty()) << "a minimised window's 0 x 0";

    windows->handleEvent(windowEvent(plat::EventType::WindowSizeChanged, 0, 640, 480));
    windows->handleEvent(windowEvent(plat::EventType::WindowSizeChanged, 0, 700, 500));
    // The second event overwrites the entry of the same window, so 640 x 480 is dropped and only
    // 700 x 500 is left to apply.
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].numWindow, 0);
    EXPECT_EQ(pending[0].width, 700);
    EXPECT_EQ(pending[0].height, 500);
    app.close();
}

} // namespace
