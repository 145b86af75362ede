// The real application under the test display: window, OpenGL context, frames, resizes, events
// and a clean close.

#include "engine_win32/2-application/WinApplication.h"

#include "engine_cpp/1-game_elements/GameState.h"
#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_win32/2-application/HWNDWindowMgr.h"
#include "extern/imgui/4-menus/ImGuiH.h"
#include "platform/GLContext.h"
#include "platform/Window.h"
#include "shared/opengl/1-graphics/OGLGraphicContext.h"
#include "support/AssertCapture.h"

#include <GL/glew.h>
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The application makes its states itself through createGameState, and the tests never hold one,
// so the counts are static. They carry over from test to test unless the fixture resets them.
class CountingState : public Vantu::GameState
{
public:
    int32_t updateState(int64_t frameTimeMs) override
    {
        ++s_updates;
        return GameState::updateState(frameTimeMs);
    }
    void paint(Vantu::Graphic*) override { ++s_paints; }

    static int s_updates;
    static int s_paints;
};
int CountingState::s_updates = 0;
int CountingState::s_paints = 0;

struct Resolution
{
    int32_t display;
    int32_t width;
    int32_t height;
};

// The real application with a recorder added: it notes each resolution change it is told of, in
// order, so that a test can clear the list and then wait for a particular size.
class RealApp : public Vantu::WinApplication
{
public:
    RealApp() : Vantu::WinApplication(true) {}

    Vantu::GameState* createGameState(int32_t) override { return new CountingState; }
    const char* getName() override { return "vantu application test"; }
    void onResolutionChange(int32_t displayIndex) override
    {
        // The base class handles the change first. The sizes noted afterwards are those the device
        // manager holds at that point.
        Vantu::WinApplication::onResolutionChange(displayIndex);
        Vantu::DeviceMgr* device = Vantu::DeviceMgr::getSingleton();
        changes.push_back(
            {displayIndex, device->getResolutionWidth(displayIndex), device->getResolutionHeight(displayIndex)});
    }

    // Pumps until the condition holds or the time is up.
    template <typename Condition>
    bool pumpUntil(Condition condition, int timeoutMs = 5000)
    {
        // The condition is tested before each pump, so one that already holds returns true without
        // pumping. The deadline is looked at only between pumps, which means a pump that blocks
        // can overrun it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!condition())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            pumpMessages();
        }
        return true;
    }

    std::vector<Resolution> changes;
};

// Asked anew each time instead of being stored, since the window changes with each start and is
// null after a start that failed.
plat::Window* mainWindow()
{
    return Vantu::HWNDWindowMgr::getSingleton()->getHWND(0);
}

// SDL copies the event into its queue, so the local one may go out of scope. Nothing happens until
// the application next pumps its messages. The window's id has to be filled in, as that is how an
// event names its window.
void pushWindowEvent(Uint8 kind)
{
    SDL_Event e;
    memset(&e, 0, sizeof(e));
    e.type = SDL_WINDOWEVENT;
    e.window.event = kind;
    e.window.windowID = plat::getWindowId(mainWindow());
    SDL_PushEvent(&e);
}

class WinApplicationGLTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CountingState::s_updates = 0;
        CountingState::s_paints = 0;
        // The version is static and some tests change it, so it is set again here. It must be in
        // place before init() makes the context.
        Vantu::OGLGraphicContext::SetContextVersion(4, 1);
    }
};

TEST_F(WinApplicationGLTest, RunsFramesFollowsAResizeAndClosesCleanly)
{
    vtest::AssertCapture capture;
    RealApp app;
    app.init();
    ASSERT_TRUE(app.isInitDone());
    ASSERT_NE(mainWindow(), nullptr);

    // A 4.1 core context is current, with the pixel format the engine asks for.
    GLint major = 0, minor = 0, profile = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    // A driver may answer with a later version than the one asked for, so 4.6 passes as well as
    // 4.1.
    EXPECT_TRUE(major > 4 || (major == 4 && minor >= 1)) << major << "." << minor;
    EXPECT_NE(profile & GL_CONTEXT_CORE_PROFILE_BIT, 0);
    plat::GLDrawableFormat format;
    ASSERT_TRUE(plat::getCurrentDrawableFormat(&format));
    EXPECT_EQ(format.depth, 24);
    EXPECT_EQ(format.stencil, 8);
    EXPECT_EQ(format.alpha, 8);
    EXPECT_EQ(format.samples, 0);

    // The window got the resolution the display manager had, and reported it.
    Vantu::DeviceMgr* device = Vantu::DeviceMgr::getSingleton();
    ASSERT_FALSE(app.changes.empty());
    EXPECT_EQ(device->getNumDevices(), 1);
    EXPECT_EQ(device->getResolutionWidth(0), 1280);
    EXPECT_EQ(device->getResolutionHeight(0), 720);

    // The device manager has the new size as soon as the call returns, before any frame has run.
    app.setResolution(800, 600, Vantu::WinApplication::kFlagResizable);
    EXPECT_EQ(device->getResolutionWidth(0), 800);
    EXPECT_EQ(device->getResolutionHeight(0), 600);
    app.showWindow(true);

    // The first frame already has the window's size: the queued size of the new window.
    app.changes.clear();
    ASSERT_TRUE(app.pumpUntil([&] { return app.getFrameCount() >= 1; }));
    ASSERT_FALSE(app.changes.empty());
    EXPECT_EQ(app.changes.back().width, 800);

    ASSERT_TRUE(app.pumpUntil([&] { return app.getFrameCount() >= 120; }));
    // One of the 120 frames may pass without an update. Updates and paints must still match, so no
    // state is painted without having been updated.
    EXPECT_GE(CountingState::s_updates, 119);
    EXPECT_EQ(CountingState::s_updates, CountingState::s_paints);
    // The fence counter goes up once per frame and is compared with the frame count while both
    // stand still between pumps.
    EXPECT_EQ(Vantu::HWNDWindowMgr::getSingleton()->getFenceCounter(), app.getFrameCount());

    // The user resizes the window: the next frame's start reports it.
    app.changes.clear();
    plat::setWindowSize(mainWindow(), 1000, 700);
    // All the changes are searched, not just the last, because the window system may report other
    // sizes on the way.
    ASSERT_TRUE(app.pumpUntil([&] {
        for (const Resolution& r : app.changes)
        {
            if (r.display == 0 && r.width == 1000 && r.height == 700)
                return true;
        }
        return false;
    })) << "no resolution change to 1000 x 700";
    EXPECT_EQ(device->getViewportWidth(), 1000);
    EXPECT_EQ(device->getViewportHeight(), 700);
    EXPECT_EQ(Vantu::HWNDWindowMgr::getSingleton()->getWindowSize(0).x, 1000);

    app.close();
    // The manager can still be asked after close(), as the application object lives until the end
    // of the test.
    EXPECT_EQ(Vantu::HWNDWindowMgr::getSingleton()->getWindowCount(), 0);
    EXPECT_EQ(plat::getCurrentGLContext(), nullptr);
    EXPECT_EQ(capture.count(), 0u);
}

TEST_F(WinApplicationGLTest, ClosingTheWindowEndsTheLoop)
{
    vtest::AssertCapture capture;
    RealApp app;
    app.init();
    app.showWindow(true);
    ASSERT_TRUE(app.pumpUntil([&] { return app.getFrameCount() >= 3; }));
    pushWindowEvent(SDL_WINDOWEVENT_CLOSE);
    // The close event is only queued at this point. run() has to take it from the queue and return
    // by itself; there is no timeout here, so a lost event would leave the test hanging.
    app.run();
    EXPECT_FALSE(app.isRunning());
    app.close();
    EXPECT_EQ(capture.count(), 0u);
}

TEST_F(WinApplicationGLTest, FixedSizeWindowAsTheGameAsksForIt)
{
    RealApp app;
    app.init();
    // These flags give a window that the user cannot resize, seen below both in the missing thick
    // frame and in isResizable().
    app.setResolution(1600, 900, 12u);
    app.showWindow(true);
    ASSERT_TRUE(app.pumpUntil([&] { return app.getFrameCount() >= 2; }));
    int32_t w = 0, h = 0;
    // The size is read from the window itself and, further down, from the device manager, so that
    // the two cannot drift apart unnoticed.
    plat::getDrawableSize(mainWindow(), &w, &h);
    EXPECT_EQ(w, 1600);
    EXPECT_EQ(h, 900);
    uint32_t style = 0, exStyle = 0;
    Vantu::HWNDWindowMgr::getSingleton()->getWindowStyles(0, style, exStyle);
    EXPECT_EQ(style & Vantu::WS_THICKFRAME, 0u);
    EXPECT_FALSE(Vantu::HWNDWindowMgr::getSingleton()->isResizable());
    EXPECT_EQ(Vantu::DeviceMgr::getSingleton()->getResolutionWidth(0), 1600);
    EXPECT_EQ(Vantu::DeviceMgr::getSingleton()->getResolutionHeight(0), 900);
    app.close();
}

TEST_F(WinApplicationGLTest, MinorVersionZeroStillGivesACoreContext)
{
    // Replaces the 4.1 set by the fixture, which works because init() has not run yet.
    Vantu::OGLGraphicContext::SetContextVersion(4, 0);
    RealApp app;
    app.init();
    GLint major = 0, profile = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_GE(major, 4);
    EXPECT_NE(profile & GL_CONTEXT_CORE_PROFILE_BIT, 0);
    app.close();
}

TEST_F(WinApplicationGLTest, ContextThatCannotBeMadeIsReportedAndFramesStillRun)
{
    // No driver offers this version, so the window can be made but its context cannot.
    Vantu::OGLGraphicContext::SetContextVersion(9, 9);
    RealApp app;
    // The error boxes are read back from stderr here. The capture is ended right after init(),
    // before the first check, so that later output goes to the real stream again.
    testing::internal::CaptureStderr();
    app.init();
    const std::string boxes = testing::internal::GetCapturedStderr();
    EXPECT_NE(boxes.find("Can't Create A GL Rendering Context."), std::string::npos) << boxes;
    EXPECT_NE(boxes.find("Can't Activate The GL Rendering Context."), std::string::npos) << boxes;
    EXPECT_EQ(Vantu::HWNDWindowMgr::getSharedContext(), nullptr);
    EXPECT_FALSE(Vantu::HWNDWindowMgr::isInitComplete());
    // The first failure is what the program reports when it ends for want of a window.
    EXPECT_EQ(Vantu::HWNDWindowMgr::getInitFailure().rfind("Can't Create A GL Rendering Context.", 0), 0u)
        << Vantu::HWNDWindowMgr::getInitFailure();
    EXPECT_EQ(Vantu::GraphicContext::GetCurrent(), nullptr);
    // Frames are counted even though there is no context to draw with, so the loop must not depend
    // on one.
    for (int i = 0; i < 5; ++i)
        app.runFrame();
    EXPECT_EQ(app.getFrameCount(), 5u);
    app.close();
}

TEST_F(WinApplicationGLTest, StartsAgainInTheSameProcess)
{
    // The second round would trip over anything the first left behind in static data. The
    // application is local to the loop body and is destroyed before the next round starts.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        vtest::AssertCapture capture;
        RealApp app;
        app.init();
        ASSERT_NE(mainWindow(), nullptr);
        ASSERT_NE(plat::getCurrentGLContext(), nullptr);
        ASSERT_TRUE(app.pumpUntil([&] { return app.getFrameCount() >= 5; }));
        app.close();
        EXPECT_EQ(Vantu::HWNDWindowMgr::getSharedContext(), nullptr);
        EXPECT_EQ(capture.count(), 0u);
    }
}

// DISPLAY names a display that no server answers, until the end of the scope.
class NoDisplay
{
public:
    NoDisplay()
    {
        // The value is copied into a string because setenv may invalidate the pointer from getenv.
        // Whether it was set at all is kept apart, since a variable that is empty and one that is
        // absent must be restored differently.
        const char* display = getenv("DISPLAY");
        m_had = display != nullptr;
        if (m_had)
            m_display = display;
        setenv("DISPLAY", ":65000", 1);
    }
    ~NoDisplay()
    {
        if (m_had)
            setenv("DISPLAY", m_display.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
    // A copy would put the variable back a second time, perhaps after someone else had changed it.
    NoDisplay(const NoDisplay&) = delete;
    NoDisplay& operator=(const NoDisplay&) = delete;

private:
    bool m_had = false;
    std::string m_display;
};

// A start that made no window, closed or only destroyed, leaves nothing that the next start trips
// on: Dear ImGui, the window records, the context.
TEST_F(WinApplicationGLTest, AFailedStartLeavesNothingForTheNextStart)
{
    // Both ways of ending a failed start are tried: an explicit close(), and the destructor on its
    // own.
    for (bool closed : {true, false})
    {
        SCOPED_TRACE(closed ? "closed" : "destroyed without close");
        {
            // Declared before the application and therefore destroyed after it, so the failed
            // application is also torn down without a display. DISPLAY is back by the time the
            // second one starts.
            const NoDisplay nowhere;
            RealApp failed;
            testing::internal::CaptureStderr();
            failed.init();
            const std::string boxes = testing::internal::GetCapturedStderr();
            EXPECT_NE(boxes.find("Window Creation Error."), std::string::npos) << boxes;
            EXPECT_FALSE(Vantu::HWNDWindowMgr::isInitComplete());
            EXPECT_EQ(mainWindow(), nullptr);
            EXPECT_EQ(plat::getCurrentGLContext(), nullptr);
            if (closed)
                failed.close();
        }
        // Checked outside the block, once the destructor has run, because in the second round
        // nothing else has cleaned up.
        EXPECT_FALSE(Vantu::ImGuiH::isInitialised());
        EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
        EXPECT_EQ(Vantu::GraphicContext::GetCurrent(), nullptr);

        // Capturing begins only now, so that assertions from the start meant to fail are not held
        // against the good one.
        vtest::AssertCapture capture;
        RealApp app;
        app.init();
        EXPECT_TRUE(Vantu::HWNDWindowMgr::isInitComplete()) << Vantu::HWNDWindowMgr::getInitFailure();
        ASSERT_NE(mainWindow(), nullptr);
        ASSERT_NE(plat::getCurrentGLContext(), nullptr);
        ASSERT_TRUE(app.pumpUntil([&] { return app.getFrameCount() >= 3; }));
        app.close();
        // Each assertion is listed with its place, which tells more than a wrong count would.
        for (const vtest::CapturedAssert& a : capture.asserts())
            ADD_FAILURE() << "assertion " << a.expression << " (" << a.message << ") at " << a.file << ":" << a.line;
    }
}

// ---- The window procedure ----

std::vector<std::string> g_dropped;
// Counts the calls of the handler, and its address doubles as the user data that the handler
// expects to get back.
int g_drops = 0;

void onDrop(void* userData, const std::vector<std::string>& paths)
{
    EXPECT_EQ(userData, &g_drops);
    ++g_drops;
    g_dropped = paths;
}

void pushDrop(Uint32 type, const char* file)
{
    SDL_Event e;
    memset(&e, 0, sizeof(e));
    e.type = type;
    e.drop.windowID = plat::getWindowId(mainWindow());
    // SDL leaves the receiver of a drop event to free the file name with SDL_free, so it has to
    // come from SDL's own allocator. The begin and complete events carry no name.
    e.drop.file = file ? SDL_strdup(file) : nullptr;
    SDL_PushEvent(&e);
}

TEST_F(WinApplicationGLTest, DroppedFilesReachTheHandlerWhole)
{
    RealApp app;
    app.init();
    // This path has 5 + 600 + 9 = 614 characters, well past the 260 of the Windows MAX_PATH, so a
    // fixed buffer of that size would cut it.
    const std::string longPath = "/tmp/" + std::string(600, 'd') + "/file.png";
    // On Linux a backslash is an ordinary character in a file name and must not be turned into a
    // separator.
    const std::string backslash = "/tmp/odd\\name.png";
    Vantu::HWNDWindowMgr::getSingleton()->setDragAndDropHandler(true, onDrop, &g_drops);
    pushDrop(SDL_DROPBEGIN, nullptr);
    pushDrop(SDL_DROPFILE, "/tmp/a.png");
    pushDrop(SDL_DROPFILE, longPath.c_str());
    pushDrop(SDL_DROPFILE, backslash.c_str());
    pushDrop(SDL_DROPCOMPLETE, nullptr);
    ASSERT_TRUE(app.pumpUntil([&] { return g_drops > 0; }));
    // Three files between one begin and one complete make a single call with the whole list, in
    // the order they were dropped.
    EXPECT_EQ(g_drops, 1);
    EXPECT_EQ(g_dropped, (std::vector<std::string>{"/tmp/a.png", longPath, backslash}));

    // Switched off: nothing arrives.
    Vantu::HWNDWindowMgr::getSingleton()->setDragAndDropHandler(false, nullptr, nullptr);
    pushDrop(SDL_DROPBEGIN, nullptr);
    pushDrop(SDL_DROPFILE, "/tmp/b.png");
    pushDrop(SDL_DROPCOMPLETE, nullptr);
    const uint64_t frames = app.getFrameCount();
    // A call that should not come cannot be waited for, so three more frames are run to give the
    // queued events time to be handled.
    ASSERT_TRUE(app.pumpUntil([&] { return app.getFrameCount() > frames + 2; }));
    EXPECT_EQ(g_drops, 1);
    app.close();
}

TEST_F(WinApplicationGLTest, TypedCharactersReachDearImGui)
{
    RealApp app;
    app.init();
    ASSERT_NE(ImGui::GetCurrentContext(), nullptr);
    // The frame hands them to its widgets and then drops them: they are read as it starts.
    static std::vector<unsigned> s_typed;
    // The vector is static because the callback below captures nothing and could not reach a local
    // one. It is therefore emptied by hand.
    s_typed.clear();
    Vantu::ImGuiH::addNewFrameCallback([] {
        const ImGuiIO& io = ImGui::GetIO();
        s_typed.insert(s_typed.end(), io.InputQueueCharacters.begin(), io.InputQueueCharacters.end());
    });
    SDL_Event e;
    memset(&e, 0, sizeof(e));
    e.type = SDL_TEXTINPUT;
    e.text.windowID = plat::getWindowId(mainWindow());
    // The text is UTF-8 and ends with a NUL, as SDL delivers it. The literal is split so that the
    // letter a is not read as part of the hex escape before it.
    strcpy(e.text.text, "\xC3\xA9\xE2\x82\xAC"
                        "a"); // é, € (above 255), a
    SDL_PushEvent(&e);
    const uint64_t frames = app.getFrameCount();
    ASSERT_TRUE(app.pumpUntil([&] { return app.getFrameCount() > frames + 1; }));
    // The euro sign is dropped on the way, and its neighbours arrive in order and only once,
    // although more than one frame may have read the queue.
    EXPECT_EQ(s_typed, (std::vector<unsigned>{233u, 'a'}));
    app.close();
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
}

TEST_F(WinApplicationGLTest, SecondWindowSharesTheContext)
{
    vtest::AssertCapture capture;
    RealApp app;
    app.init();
    Vantu::HWNDWindowMgr* windows = Vantu::HWNDWindowMgr::getSingleton();
    windows->setWindowCount(5); // the configured count does not make the index
    // The new window gets the next free record after the main one, hence index 1 in spite of the
    // configured 5.
    const int32_t index = windows->createWindow(Vantu::WindowRect{0, 0, 320, 200}, 0, 0, nullptr);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(windows->getWindowCount(), 2);
    plat::Window* drawable = nullptr;
    plat::GLContext context = nullptr;
    windows->getContexts(1, drawable, context);
    // There is one context for all windows, and only the drawable differs between them.
    EXPECT_EQ(context, Vantu::HWNDWindowMgr::getSharedContext());
    EXPECT_EQ(Vantu::DeviceMgr::getSingleton()->getResolutionWidth(1), 320);

    // Both windows are presented, and the first window's context stays current.
    app.runFrame();
    EXPECT_EQ(plat::getCurrentGLWindow(), mainWindow());

    windows->destroyWindow(1);
    // The window's record and its entry in the device manager go together. The frame that follows
    // shows that presenting copes with the shorter list.
    EXPECT_EQ(windows->getWindowCount(), 1);
    EXPECT_EQ(Vantu::DeviceMgr::getSingleton()->getNumDevices(), 1);
    app.runFrame();
    app.close();
    EXPECT_EQ(capture.count(), 0u);
}

TEST_F(WinApplicationGLTest, DestroyingTheLastWindowDeletesTheContextOnce)
{
    RealApp app;
    app.init();
    app.runFrame();
    Vantu::HWNDWindowMgr* windows = Vantu::HWNDWindowMgr::getSingleton();
    // The context is shared, so it goes only with the last window that uses it, and it must not
    // stay current either.
    windows->destroyWindow(0);
    EXPECT_EQ(windows->getWindowCount(), 0);
    EXPECT_EQ(Vantu::HWNDWindowMgr::getSharedContext(), nullptr);
    EXPECT_EQ(plat::getCurrentGLContext(), nullptr);
    // The shutdown finds no context left to delete.
    app.close();
    EXPECT_EQ(Vantu::HWNDWindowMgr::getSharedContext(), nullptr);
}

TEST_F(WinApplicationGLTest, FullScreenAskedWhileHiddenWaitsUntilShown)
{
    RealApp app;
    app.init();
    Vantu::HWNDWindowMgr* windows = Vantu::HWNDWindowMgr::getSingleton();
    ASSERT_FALSE(windows->isShown());
    // False means that full screen was not entered now. The request is remembered, and showing the
    // window carries it out without a second call.
    EXPECT_FALSE(windows->enterFullscreen(0, 1920, 1080, false));
    EXPECT_FALSE(windows->isFullscreen());
    windows->showWindow(false); // still hidden: the request waits on
    EXPECT_FALSE(windows->isFullscreen());
    windows->showWindow(true);
    EXPECT_TRUE(windows->isFullscreen());
    // Leaving takes effect at once, because the window is visible by now.
    EXPECT_TRUE(windows->leaveFullscreen(0, 800, 600));
    EXPECT_FALSE(windows->isFullscreen());
    app.close();
}

// The frame-slot count can only be set before the process makes its first graphic context, so
// each count runs in a process of its own (the suite is isolated).
class WinApplicationFenceRingGLTest : public WinApplicationGLTest, public ::testing::WithParamInterface<int32_t>
{
};

TEST_P(WinApplicationFenceRingGLTest, FenceRingFollowsTheFrameSlots)
{
    const int32_t slots = GetParam();
    vtest::AssertCapture capture;
    Vantu::GraphicContextSettings settings = Vantu::GraphicContext::GetSettings();
    settings.m_numContexts = slots;
    // The settings have to be in place before init() makes the context. A refusal would raise an
    // assertion, and reading the count back shows that it was stored, so the frames below really
    // run with this number of slots.
    Vantu::GraphicContext::SetSettings(settings);
    ASSERT_EQ(capture.count(), 0u) << "the settings are taken";
    ASSERT_EQ(Vantu::GraphicContext::GetSettings().m_numContexts, slots);
    RealApp app;
    app.init();
    // Twenty frames go round each ring more than once: ten times with 2 slots, six times and two
    // frames with 3, twice and six frames with 7. The counter must keep counting frames and not
    // wrap with the slots.
    for (int i = 0; i < 20; ++i)
        app.runFrame();
    EXPECT_EQ(Vantu::HWNDWindowMgr::getSingleton()->getFenceCounter(), 20u);
    app.close();
    EXPECT_EQ(capture.count(), 0u);
}

// Seven is not a divisor of twenty, and neither is three, so those runs also stop partway round
// the ring.
INSTANTIATE_TEST_SUITE_P(Slots, WinApplicationFenceRingGLTest, ::testing::Values(2, 3, 7));

} // namespace
