/*
 * Drives the platform application step by step and checks frame pacing, event draining, quitting,
 * draw order, teardown and frame capture. Fake states, fields and managers write into one shared
 * log or counter, so a test can compare the exact order of calls with an expected list.
 * AppServices is declared before the application because its log is passed by reference and must
 * outlive it. Each test that builds an application ends with close while the objects it registered
 * still exist.
 */
#include "engine_win32/2-application/WinApplication.h"

#include "../../engine_cpp/2-application/AppFixture.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_win32/1-graphics/RenderdocManager.h"
#include "engine_win32/1-input/WinRawTextField.h"
#include "support/AssertCapture.h"
#include "support/RecordingGraphicBackend.h"
#include "support/BuildPaths.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include <dlfcn.h>

namespace {

using vtest::AppServices;
using vtest::EventLog;

// The platform application without its services or window, with fake states.
class TestWinApp : public Vantu::WinApplication
{
public:
    explicit TestWinApp(EventLog& log) : Vantu::WinApplication(false), m_log(log) {}

    Vantu::GameState* createGameState(int32_t index) override
    {
        // A fresh state is built on each call, and the hook sees it before the application does.
        vtest::FakeState* state = new vtest::FakeState(m_log, index);
        if (onCreate)
            onCreate(*state);
        return state;
    }
    void appPaint() override { m_log.push_back("appPaint"); }
    bool canExit() override
    {
        // The ask is counted before the comparison, so with exitAfterAsks at 3 the first two asks
        // are refused and the third agrees.
        ++canExitAsked;
        return canExitAsked >= exitAfterAsks;
    }

    std::function<void(vtest::FakeState&)> onCreate;
    int canExitAsked = 0;
    int exitAfterAsks = 1;

private:
    EventLog& m_log;
};

class LoggingField : public Vantu::WinRawTextField
{
public:
    LoggingField(EventLog& log, std::string name) : m_log(log), m_name(std::move(name)) {}
    void draw(Vantu::Graphic*) override
    {
        // Logged before the hook runs, so a field that removes itself while drawing still leaves
        // its entry.
        m_log.push_back(m_name + ":draw");
        if (onDraw)
            onDraw();
    }
    std::function<void()> onDraw;

private:
    EventLog& m_log;
    std::string m_name;
};

void pushUserEvent()
{
    // SDL_PushEvent copies the event into the queue, so a local variable is enough.
    SDL_Event e;
    memset(&e, 0, sizeof(e));
    e.type = SDL_USEREVENT;
    SDL_PushEvent(&e);
}

TEST(WinApplicationPacing, SleepsTheRestOfTheTargetLessOneMillisecond)
{
    struct Case
    {
        uint64_t frameTook;
        int32_t sleep;
    };
    // The expected value is 16 - 1 - frameTook, held at zero: a 6 ms frame leaves 9, a 15 ms frame
    // leaves nothing, and a 1000 ms frame must not wrap to a huge sleep.
    const Case cases[] = {{0, 15}, {6, 9}, {10, 5}, {14, 1}, {15, 0}, {16, 0}, {20, 0}, {1000, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(Vantu::WinApplication::pacingSleepMs(16, 5000, 5000 + c.frameTook, true), c.sleep) << c.frameTook;
    // The first frame never sleeps.
    EXPECT_EQ(Vantu::WinApplication::pacingSleepMs(16, 0, 5, false), 0);
    // A clock that did not move since the last frame end still sleeps at most the target.
    EXPECT_EQ(Vantu::WinApplication::pacingSleepMs(16, 5000, 5000, true), 15);
}

TEST(WinApplicationLoop, QueuedEventsAreDrainedOneStepEachBeforeAFrameRuns)
{
    AppServices services;
    TestWinApp app(services.log);
    for (int i = 0; i < 100; ++i)
        pushUserEvent();
    // One call takes one event, so exactly 100 calls empty the queue and the frame count is still
    // zero; only call 101 finds it empty and runs a frame.
    for (int i = 0; i < 100; ++i)
        app.pumpMessages();
    EXPECT_EQ(app.getFrameCount(), 0u);
    app.pumpMessages();
    EXPECT_EQ(app.getFrameCount(), 1u);
    app.pumpMessages();
    EXPECT_EQ(app.getFrameCount(), 2u);
    app.close();
}

TEST(WinApplicationLoop, QuitEndsTheLoopOnlyOnceCanExitAgrees)
{
    AppServices services;
    TestWinApp app(services.log);
    // Quit from inside the fifth frame: canExit is not asked while the loop runs.
    int frames = 0;
    app.exitAfterAsks = 3;
    struct Quitter : Vantu::AppManager
    {
        void load() override {}
        void close() override {}
        void update(int64_t) override
        {
            if (++*frames == 5)
                app->quit();
        }
        // Has no initial value, like the pointer below, so both must be set before the manager is
        // registered: update dereferences them without a check.
        int* frames;
        Vantu::WinApplication* app;
    } quitter;
    quitter.frames = &frames;
    quitter.app = &app;
    app.registerManager(&quitter);
    app.run();
    // quit arrives in frame 5, the asks after frames 5 and 6 are refused, and the one after frame
    // 7 agrees, giving 7 frames and 3 asks.
    EXPECT_EQ(frames, 7); // two more steps while canExit said no
    EXPECT_EQ(app.canExitAsked, 3);
    EXPECT_FALSE(app.isRunning());
    app.cancelQuit();
    EXPECT_TRUE(app.isRunning());
    // quitter is destroyed before app, so it has to leave the manager list first.
    app.unregisterManager(&quitter);
    app.close();
}

TEST(WinApplicationLoop, SignalsAndQuitEventsAreCloseRequests)
{
    for (int signal : {SIGTERM, SIGINT})
    {
        SCOPED_TRACE(signal);
        AppServices services;
        TestWinApp app(services.log);
        // Raised only after the application exists: the default action of either signal would end
        // the test process, so a handler must be in place by now.
        raise(signal);
        app.run();
        EXPECT_FALSE(app.isRunning());
        app.close();
    }
    AppServices services;
    TestWinApp app(services.log);
    SDL_Event e;
    memset(&e, 0, sizeof(e));
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    app.run();
    EXPECT_FALSE(app.isRunning());
    // The quit event is handled before any frame gets a turn, and canExit agrees at its first ask.
    EXPECT_EQ(app.getFrameCount(), 0u);
    app.close();
}

TEST(WinApplicationFrame, RawTextFieldsDrawAfterTheStateAndBeforeTheDebugInterface)
{
    AppServices services;
    TestWinApp app(services.log);
    LoggingField first(services.log, "first"), second(services.log, "second");
    app.addRawTextField(&first);
    app.addRawTextField(&second);
    // A field that leaves the list while it draws does not keep the next one from drawing.
    first.onDraw = [&] { app.removeRawTextField(&first); };
    services.time.now += 16;
    app.runFrame();
    // The load entry belongs to the first frame only. The second field still draws although the
    // first left the list in the middle of the pass.
    EXPECT_EQ(services.log,
              (EventLog{"load:0", "update:0", "begin", "paint:0", "end", "first:draw", "second:draw", "appPaint"}));
    services.log.clear();
    app.runFrame();
    EXPECT_EQ(services.log, (EventLog{"update:0", "begin", "paint:0", "end", "second:draw", "appPaint"}));
    app.removeRawTextField(&second);
    app.close();
}

TEST(WinApplicationClose, StatesLetGoWhileTheGraphicContextStillExists)
{
    AppServices services;
    vtest::RecordingGraphicBackend backend;
    Vantu::GraphicContext* context = new Vantu::GraphicContext;
    Vantu::GraphicContext::SetCurrent(context);
    // Lives outside the inner scope because the state writes to it during close and it is read
    // after the application is gone.
    bool contextAtUnload = false;
    {
        EventLog log;
        struct DroppingState : vtest::FakeState
        {
            using FakeState::FakeState;
            // The buffer is released through the current context, so the context has to outlast
            // this call; the flag records whether it did.
            void unload() override
            {
                FakeState::unload();
                *seen = Vantu::GraphicContext::GetCurrent() != nullptr;
                Vantu::GraphicContext::DestroyConstantBuffer(buffer);
            }
            bool* seen = nullptr;
            Vantu::GpuBuffer* buffer = nullptr;
        };
        struct App : TestWinApp
        {
            using TestWinApp::TestWinApp;
            Vantu::GameState* createGameState(int32_t index) override
            {
                DroppingState* state = new DroppingState(m_stateLog, index);
                // Both pointers are filled in before the state is handed over, since unload writes
                // through seen unconditionally.
                state->seen = seen;
                state->buffer = Vantu::GraphicContext::CreateConstantBuffer(64, 0);
                return state;
            }
            // The log in TestWinApp is private, so the states here get one of their own.
            EventLog m_stateLog;
            bool* seen = nullptr;
        } app(log);
        app.seen = &contextAtUnload;
        app.runFrame();
        app.close();
        EXPECT_EQ(Vantu::GraphicContext::GetCurrent(), nullptr);
    }
    EXPECT_TRUE(contextAtUnload);
}

TEST(WinApplicationCapture, WithoutRenderDocNothingIsCaptured)
{
    // The next test leaves its library open, so within one process this test counts on running
    // before it.
    EXPECT_FALSE(Vantu::RenderdocManager::load());
    EXPECT_FALSE(Vantu::RenderdocManager::isLoaded());
    AppServices services;
    TestWinApp app(services.log);
    app.setCaptureFrames(3);
    vtest::AssertCapture capture;
    for (int i = 0; i < 4; ++i)
        app.runFrame();
    EXPECT_EQ(capture.count(), 0u);
    app.close();
}

TEST(WinApplicationCapture, EachRequestedFrameIsItsOwnCapture)
{
    // Loaded from its path, the stand-in is what the manager's own look-up by name finds.
    void* library = dlopen(vtest::build::kFakeRenderdoc, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // The log is fetched through a function pointer and asked again at each check, so it shows the
    // captures made up to that moment.
    auto log = reinterpret_cast<const char* (*)()>(dlsym(library, "fakeRenderdocLog"));
    ASSERT_NE(log, nullptr);
    ASSERT_TRUE(Vantu::RenderdocManager::load());
    AppServices services;
    TestWinApp app(services.log);
    app.runFrame();
    EXPECT_STREQ(log(), "") << "nothing asked, nothing captured";
    app.setCaptureFrames(3);
    vtest::AssertCapture capture;
    for (int i = 0; i < 5; ++i)
        app.runFrame();
    // Three frames were requested and five ran: three separate start and end pairs, then two
    // frames without capture.
    EXPECT_STREQ(log(), "start end start end start end ");
    EXPECT_EQ(capture.count(), 0u);
    app.close();
}

} // namespace
