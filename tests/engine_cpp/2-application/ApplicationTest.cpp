/*
 * Drives the application one frame at a time on a fake clock and compares what happened with exact
 * lists of events. States, transitions, graphic, input and managers all write into one log, so a
 * list checks the order between them as well as the calls themselves. A test steers the state
 * machine through a state's next answer, a request or a transition, then follows it through
 * entering, running, leaving and waiting. The application, its current state and the current
 * graphic are reached through statics, so a test that makes a second application changes what the
 * first one's callers see.
 */
#include "engine_cpp/2-application/Application.h"

#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_win32/1-files/WinPersistentMgr.h"
#include "extern/imgui/4-menus/ImGuiH.h"
#include "support/AssertCapture.h"
#include "support/TestEnvironment.h"
#include "AppFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using vtest::AppServices;
using vtest::EventLog;
using vtest::FakeEffect;
using vtest::FakeTransition;
using vtest::TestApp;

class ApplicationTest : public ::testing::Test
{
protected:
    // One frame; returns what was logged during it.
    EventLog frame(int64_t advanceMs = 16)
    {
        // Remembered before the frame, so that the result leaves out whatever was logged earlier.
        const size_t from = services.log.size();
        services.time.now += advanceMs;
        app.execute();
        return services.since(from);
    }

    // Declared before app, so it is built first and destroyed last: the application and its states
    // hold a reference to this log and still write to it while they are taken down.
    AppServices services;
    TestApp app{services.log};
};

// ---- Time step ----

TEST_F(ApplicationTest, TimeStepIsClampedForTheStatesButKeptRaw)
{
    // How far the clock moves, the step as measured, and the step the states are given.
    struct Step
    {
        int64_t advance;
        int64_t raw;
        int64_t handed;
    };
    app.execute(); // first frame: exactly 1 ms
    EXPECT_EQ(app.getRawFrameTime(), 1);
    EXPECT_EQ(app.getFrameTime(), 1);
    EXPECT_EQ(app.getGameTime(), 1u);

    // The cases sit around the upper limit of 80 ms: 80 passes unchanged, 81 and 500 are cut to
    // 80, and 0 stays 0.
    const Step steps[] = {{16, 16, 16}, {500, 500, 80}, {80, 80, 80}, {81, 81, 80}, {0, 0, 0}};
    uint64_t gameTime = 1;
    for (const Step& s : steps)
    {
        services.time.now += s.advance;
        app.execute();
        EXPECT_EQ(app.getRawFrameTime(), s.raw) << "advance " << s.advance;
        EXPECT_EQ(app.getFrameTime(), s.handed) << "advance " << s.advance;
        // Game time adds up the clamped steps, not the measured ones: 1 + 16 + 80 + 80 + 80 + 0 =
        // 257.
        gameTime += static_cast<uint64_t>(s.handed);
        EXPECT_EQ(app.getGameTime(), gameTime);
    }

    // The second value is the new upper limit, so the same 500 ms now gives 100.
    app.setFrameTimes(16, 100);
    services.time.now += 500;
    app.execute();
    EXPECT_EQ(app.getFrameTime(), 100);
    EXPECT_EQ(app.getRawFrameTime(), 500);
    // One first frame, five from the table and one after the change of limits.
    EXPECT_EQ(app.getFrameCount(), 7u);
}

// ---- Frame order and the state machine ----

TEST_F(ApplicationTest, FirstFrameCreatesEntersAndRunsStateZero)
{
    // Making the input manager is enough for the application to use it, while the other two have
    // to be registered.
    vtest::RecordingInput input(services.log);
    vtest::RecordingManager manager(services.log, "manager");
    vtest::RecordingMemMgr memory(services.log);
    app.registerManager(&manager);
    app.addMemMgr(&memory);

    // Entering turns into running within the first frame: update, then paint, then input.
    EXPECT_EQ(frame(), (EventLog{"load:0", "running", "update:0", "begin", "paint:0", "end", "input", "memMgr",
                                 "manager", "appPaint"}));
    EXPECT_EQ(app.getPhase(), Vantu::Application::kPhaseRunning);
    ASSERT_NE(TestApp::current(), nullptr);
    EXPECT_EQ(TestApp::current()->index(), 0);

    // Every later frame: the state's update before its paint, the input of the next frame read
    // after the paint, then the managers and the debug interface's paint.
    EXPECT_EQ(frame(), (EventLog{"update:0", "begin", "paint:0", "end", "input", "memMgr", "manager", "appPaint"}));
    EXPECT_EQ(frame(), (EventLog{"update:0", "begin", "paint:0", "end", "input", "memMgr", "manager", "appPaint"}));

    // Moves only the input step, from after the paint to before the state's update, so a state
    // sees the input of its own frame.
    app.setInputBeforeState(true);
    EXPECT_EQ(frame(), (EventLog{"input", "update:0", "begin", "paint:0", "end", "memMgr", "manager", "appPaint"}));
    // Both objects are locals and die before the fixture's application, so it must not keep
    // pointers to them.
    app.unregisterManager(&manager);
    app.removeMemMgr(&memory);
}

TEST(ApplicationSwitch, UpdateAnswerAndRequestDecideTheNextState)
{
    struct Case
    {
        int32_t answer;
        int32_t requested;
        int32_t expected;
    };
    // A request beats the update's answer (3 against 5 gives 5), either one alone is enough, and
    // with both at -1 state 0 stays.
    const Case cases[] = {{3, 5, 5}, {3, -1, 3}, {-1, 5, 5}, {-1, -1, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE("answer " + std::to_string(c.answer) + ", requested " + std::to_string(c.requested));
        // New services and a new application for each case, so no request or phase carries over.
        AppServices services;
        TestApp app(services.log);
        app.execute();
        ASSERT_NE(TestApp::current(), nullptr);
        TestApp::current()->nextAnswer = c.answer;
        // -1 stands for no request in the table and is not passed on.
        if (c.requested >= 0)
            app.requestState(c.requested);
        services.log.clear();
        services.time.now += 16;
        app.execute();
        ASSERT_NE(TestApp::current(), nullptr);
        EXPECT_EQ(TestApp::current()->index(), c.expected);
        const std::string n = std::to_string(c.expected);
        if (c.expected != 0)
        {
            // Left and deleted, the new state created and entered, but neither updated nor
            // painted in the frame of the switch.
            EXPECT_EQ(services.log, (EventLog{"update:0", "begin", "paint:0", "end", "unload:0", "delete:0",
                                              "load:" + n, "appPaint"}));
            EXPECT_EQ(app.getPreviousStateIndex(), 0);
            // The switch uses up the request; were it kept, the new state would be left again at
            // once.
            EXPECT_EQ(app.getRequestedStateIndex(), -1);
            services.log.clear();
            services.time.now += 16;
            app.execute();
            EXPECT_EQ(services.log, (EventLog{"running", "update:" + n, "begin", "paint:" + n, "end", "appPaint"}));
        }
        else
        {
            // Without a switch this is an ordinary frame, with no unload or load.
            EXPECT_EQ(services.log, (EventLog{"update:0", "begin", "paint:0", "end", "appPaint"}));
        }
        // Deletes the state the case ended in while its log still exists.
        app.close();
    }
}

TEST_F(ApplicationTest, DelayedCreationHappensOnceInTheThirdFrameAfterTheSwitch)
{
    // The frame of the switch does not count towards the delay: two frames pass empty and the
    // third creates the state.
    app.setStateCreationDelay(2);
    frame();
    TestApp::current()->nextAnswer = 1;
    EXPECT_EQ(frame(), (EventLog{"update:0", "begin", "paint:0", "end", "unload:0", "delete:0", "appPaint"}));
    EXPECT_EQ(app.getPhase(), Vantu::Application::kPhaseWaiting);
    // The old state is gone and the new one not yet made, so anything that asks for the current
    // state during the wait gets null.
    EXPECT_EQ(TestApp::current(), nullptr);

    // While waiting nothing is updated or painted; the debug interface still paints.
    EXPECT_EQ(frame(), (EventLog{"appPaint"}));
    EXPECT_EQ(frame(), (EventLog{"appPaint"}));
    EXPECT_EQ(frame(), (EventLog{"load:1", "appPaint"}));
    EXPECT_EQ(frame(), (EventLog{"running", "update:1", "begin", "paint:1", "end", "appPaint"}));

    // The request that caused the switch is spent: the new state lives on.
    for (int i = 0; i < 12; ++i)
        frame();
    // The factory ran once for each state, so neither the wait nor the 12 later frames made a
    // second one.
    EXPECT_EQ(app.created[1], 1);
    EXPECT_EQ(app.created[0], 1);
    ASSERT_NE(TestApp::current(), nullptr);
    EXPECT_EQ(TestApp::current()->index(), 1);
    EXPECT_EQ(app.getRequestedStateIndex(), -1);
    EXPECT_EQ(app.getPhase(), Vantu::Application::kPhaseRunning);
}

TEST_F(ApplicationTest, LeaveTransitionWithoutEffectSwitchesAtOnceAndPaintsTheNewState)
{
    // Its 3 updates are never used up: without an effect the transition is activated but not
    // updated, and the next frame switches straight away.
    FakeTransition leave(services.log, "leave", 3);
    app.setLeaveTransition(&leave);
    frame();
    TestApp::current()->nextAnswer = 2;
    EXPECT_EQ(frame(),
              (EventLog{"update:0", "begin", "paint:0", "end", "leave:target:state", "leave:activate", "appPaint"}));
    EXPECT_EQ(app.getPhase(), Vantu::Application::kPhaseLeaving);
    // The new state is loaded and painted in this frame, but gets its first update in a later one.
    EXPECT_EQ(frame(),
              (EventLog{"leaveDone", "unload:0", "delete:0", "load:2", "begin", "paint:2", "end", "appPaint"}));
    EXPECT_EQ(TestApp::current()->index(), 2);
}

TEST_F(ApplicationTest, LeaveTransitionWithEffectRunsUntilFinished)
{
    FakeTransition leave(services.log, "leave", 2);
    FakeEffect effect(services.log);
    app.setLeaveTransition(&leave);
    app.setTransition(&effect);
    frame();
    TestApp::current()->nextAnswer = 4;
    // This frame only starts the transition; its two updates come in the next two frames.
    frame();
    ASSERT_EQ(app.getPhase(), Vantu::Application::kPhaseLeaving);

    // The target is taken away during the transition's update and given back before the paint. The
    // effect then paints through the transition, so the graphic's begin and end are absent.
    EXPECT_EQ(frame(), (EventLog{"leave:target:none", "leave:update", "leave:target:state", "effect:paint",
                                 "leave:paint", "appPaint"}));
    // Finished: the switch, then the new state runs in the same frame, painted through the effect.
    EXPECT_EQ(frame(), (EventLog{"leave:target:none", "leave:update", "leave:target:state", "leaveDone", "unload:0",
                                 "delete:0", "load:4", "running", "update:4", "effect:paint", "paint:4", "appPaint"}));
    EXPECT_EQ(app.getPhase(), Vantu::Application::kPhaseRunning);
    // The effect is a local and dies before the application does, so it is detached first.
    app.setTransition(nullptr);
}

TEST_F(ApplicationTest, ClearedLeaveTransitionDoesNotStallTheMachine)
{
    // 100 updates are far more than the test runs, so the switch can only come from clearing the
    // transition.
    FakeTransition leave(services.log, "leave", 100);
    FakeEffect effect(services.log);
    app.setLeaveTransition(&leave);
    app.setTransition(&effect);
    frame();
    TestApp::current()->nextAnswer = 1;
    frame();
    ASSERT_EQ(app.getPhase(), Vantu::Application::kPhaseLeaving);
    app.clearLeaveTransition();
    // With the transition gone, this frame has to make the switch by itself; the next one brings
    // the new state to running.
    frame();
    ASSERT_NE(TestApp::current(), nullptr);
    EXPECT_EQ(TestApp::current()->index(), 1);
    frame();
    EXPECT_EQ(app.getPhase(), Vantu::Application::kPhaseRunning);
    app.setTransition(nullptr);
}

TEST_F(ApplicationTest, EnterTransitionHoldsTheStateUntilFinished)
{
    FakeTransition enter(services.log, "enter", 2);
    app.setEnterTransition(&enter);
    enter.answer = 7;
    // While the transition runs, the state is painted but not updated.
    EXPECT_EQ(frame(), (EventLog{"load:0", "enter:activate", "enter:update", "begin", "paint:0", "end", "appPaint"}));
    EXPECT_EQ(app.getPhase(), Vantu::Application::kPhaseEntering);
    // The transition's answer became a request.
    EXPECT_EQ(app.getRequestedStateIndex(), 7);
    // The second update finishes the transition and the state counts as running, but its own first
    // update waits for the next frame.
    EXPECT_EQ(frame(), (EventLog{"enter:update", "running", "begin", "paint:0", "end", "appPaint"}));
    EXPECT_EQ(app.getPhase(), Vantu::Application::kPhaseRunning);
    // Running: the request is served.
    frame();
    EXPECT_EQ(TestApp::current()->index(), 7);
}

TEST_F(ApplicationTest, NotReadyStateIsEnteredAgainUntilReady)
{
    app.onCreate = [](vtest::FakeState& state) { state.ready = false; };
    // The state is loaded, found not ready and loaded again within one frame. It is painted
    // meanwhile, but not updated.
    EXPECT_EQ(frame(), (EventLog{"load:0", "load:0", "begin", "paint:0", "end", "appPaint"}));
    TestApp::current()->ready = true;
    // Once ready it goes on to running without another load.
    EXPECT_EQ(frame(), (EventLog{"running", "update:0", "begin", "paint:0", "end", "appPaint"}));
}

TEST_F(ApplicationTest, NullFactoryLeavesTheMachineRunningWithoutState)
{
    vtest::AssertCapture capture;
    app.useBaseFactory = true;
    // A factory that returns nothing must not be asked again each frame, so ten frames log only
    // the debug interface's paint and raise a single assert.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(frame(), (EventLog{"appPaint"}));
    EXPECT_EQ(capture.countExpression("false"), 1u); // asked once, at the first frame
    EXPECT_EQ(TestApp::current(), nullptr);
    // Without a state the machine stays in the entering phase.
    EXPECT_EQ(app.getPhase(), Vantu::Application::kPhaseEntering);

    // A switch asked for meanwhile goes through the factory again, without a crash.
    app.requestState(3);
    frame();
    // Closing must also work with no state to unload or delete.
    app.close();
}

TEST_F(ApplicationTest, OverlayIsUpdatedInPlaceOfTheStateUntilFinished)
{
    FakeTransition overlay(services.log, "overlay", 2);
    frame();
    app.setOverlay(&overlay);
    // The overlay gets the current state as its target right away, not at the next frame.
    EXPECT_EQ(overlay.target, TestApp::current());
    TestApp::current()->nextAnswer = 9; // never asked while the overlay runs
    // The overlay's update stands in for the state's, while the state is still painted. Two
    // updates finish it, so the answer 9 is first read in the third frame.
    EXPECT_EQ(frame(), (EventLog{"overlay:update", "begin", "paint:0", "end", "appPaint"}));
    EXPECT_EQ(frame(), (EventLog{"overlay:update", "begin", "paint:0", "end", "appPaint"}));
    // Finished: the state runs again, and the overlay covers the state that replaces it.
    EXPECT_EQ(frame(), (EventLog{"update:0", "begin", "paint:0", "end", "unload:0", "delete:0", "overlay:target:state",
                                 "load:9", "appPaint"}));
    EXPECT_EQ(TestApp::current()->index(), 9);
}

// ---- Managers ----

TEST_F(ApplicationTest, ManagerThatUnregistersItselfLeavesNoOtherOneOut)
{
    vtest::RecordingManager a(services.log, "a"), b(services.log, "b"), c(services.log, "c");
    app.registerManager(&a);
    app.registerManager(&b);
    app.registerManager(&c);
    // Removing a manager moves the last one into its place: a, b, c becomes c, b while the loop is
    // still at the first entry. A loop that simply stepped on would miss c in this frame.
    a.onUpdate = [&] { app.unregisterManager(&a); };
    const EventLog log = frame();
    EXPECT_EQ(std::count(log.begin(), log.end(), "a"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "b"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "c"), 1);
    // The last entry took the place of the removed one.
    const EventLog next = frame();
    // From the next frame on, a is gone and c runs before b.
    EXPECT_EQ(std::count(next.begin(), next.end(), "a"), 0);
    EXPECT_LT(std::find(next.begin(), next.end(), "c"), std::find(next.begin(), next.end(), "b"));
    app.unregisterManager(&b);
    app.unregisterManager(&c);
}

// ---- Life cycle ----

TEST_F(ApplicationTest, InitLogsEachStepInOrderAndCloseRightAfterTouchesNoState)
{
    // A temporary file takes the system log, so the text can be read back; it vanishes when
    // closed.
    FILE* sink = tmpfile();
    ASSERT_NE(sink, nullptr);
    Vantu::g_SysLogFile = sink;
    vtest::RecordingInput input(services.log);
    vtest::RecordingManager manager(services.log, "manager");
    app.registerManager(&manager);

    app.init();
    // Closed before any frame has run, so there is no state yet and none may be loaded or deleted.
    app.close();
    // Taken back before the file is closed, so that nothing can write to a closed file.
    Vantu::g_SysLogFile = nullptr;

    // Going back to the start is also what allows reading from a stream that was just written to.
    rewind(sink);
    std::string text;
    char buffer[256];
    while (fgets(buffer, sizeof(buffer), sink))
        text += buffer;
    fclose(sink);
    EXPECT_EQ(text, "[app] Application::init\n"
                    "[app] TimeMgr init\n"
                    "[app] InputMgr init\n"
                    "[app] FileMgr init\n"
                    "[app] TextMgr init\n"
                    "[app] Managers load\n"
                    "[app] LeaderBoardMgr init\n"
                    "[app] PlayersDataMgr init\n"
                    "[app] AchievementsMgr init\n"
                    "[app] Rand init\n"
                    "[app] ImGui init\n"
                    "[app] Application::close()\n");
    // Closing runs in reverse: the input is opened before the managers load and closed after them.
    EXPECT_EQ(services.log, (EventLog{"input:init", "manager:load", "manager:close", "input:close"}));
    EXPECT_EQ(services.time.inits, 1);
    EXPECT_EQ(services.time.closes, 1);
    EXPECT_FALSE(app.isStarted());
    app.unregisterManager(&manager);
}

// Given up on after its start (an early return, a start that failed): destroying it closes it,
// so the next application's Dear ImGui starts afresh. An application closed is not closed again.
TEST_F(ApplicationTest, AnApplicationNeverClosedClosesWhenDestroyed)
{
    vtest::RecordingInput input(services.log);
    {
        // The inner block ends the application's life without a close, so its destructor has to do
        // it.
        TestApp started(services.log);
        started.init();
        EXPECT_TRUE(Vantu::ImGuiH::isInitialised());
    }
    EXPECT_FALSE(Vantu::ImGuiH::isInitialised());
    EXPECT_EQ(services.time.closes, 1);
    {
        TestApp closed(services.log);
        closed.init();
        closed.close();
    }
    // Two in total, one for each application: had the destructor closed the second one again, this
    // would be 3.
    EXPECT_EQ(services.time.closes, 2);
    EXPECT_EQ(services.log, (EventLog{"input:init", "input:close", "input:init", "input:close"}));
}

TEST_F(ApplicationTest, CloseLeavesAndDeletesTheCurrentState)
{
    frame();
    // Drops the entries of the first frame, so that only those of close remain.
    services.log.clear();
    app.close();
    EXPECT_EQ(services.log, (EventLog{"unload:0", "delete:0"}));
    EXPECT_EQ(TestApp::current(), nullptr);
}

TEST_F(ApplicationTest, ResolutionChangeGivesTheEntryItsWholeResolution)
{
    services.device.addDevice();
    services.device.setResolutionAt(1, 800, 600);
    // Set to a part of the screen on purpose, so the change to 0, 0, 800, 600 can be seen.
    services.device.setViewportAt(1, 10, 20, 30, 40);
    app.onResolutionChange(1);
    EXPECT_EQ(services.device.getCurrentDeviceIndex(), 0); // the current entry is kept
    // The viewport getters read the current entry, so entry 1 has to be made current before it can
    // be checked.
    services.device.setCurrentDeviceIndex(1);
    EXPECT_EQ(services.device.getViewportX(), 0);
    EXPECT_EQ(services.device.getViewportY(), 0);
    EXPECT_EQ(services.device.getViewportWidth(), 800);
    EXPECT_EQ(services.device.getViewportHeight(), 600);
}

TEST_F(ApplicationTest, ServicesReadTheApplication)
{
    // The display manager starts from the application's resolution.
    app.setResolution(1600, 900, 12u);
    services.device.init();
    EXPECT_EQ(services.device.getWidth(), 1600);
    EXPECT_EQ(services.device.getHeight(), 900);
    EXPECT_EQ(app.getWindowFlags(), 12u);

    // The save folder is named after the application.
    vtest::AssertCapture capture;
    Vantu::WinPersistentMgr persistent;
    persistent.init();
    const std::string& root = persistent.getSaveRoot();
    const std::string expected = "Vantu Base Application/";
    // Stops the test if the path is too short; the subtraction below is unsigned and would wrap to
    // a huge position.
    ASSERT_GE(root.size(), expected.size());
    // Only the end is compared, since the start of the path depends on the machine.
    EXPECT_EQ(root.substr(root.size() - expected.size()), expected);
    EXPECT_EQ(capture.count(), 0u);
}

TEST_F(ApplicationTest, SingletonAndOwnGraphicGoWithTheApplication)
{
    EXPECT_EQ(Vantu::Application::getSingleton(), &app);
    // With no graphic set, the second application has to make its own.
    Vantu::Graphic::setCurrent(nullptr);
    {
        EventLog log;
        TestApp second(log);
        EXPECT_EQ(Vantu::Application::getSingleton(), &second);
        // It made a graphic of its own, current until it goes.
        EXPECT_NE(Vantu::Graphic::getCurrent(), nullptr);
    }
    // The singleton becomes null when the second application goes; it does not fall back to the
    // first, which still exists.
    EXPECT_EQ(Vantu::Application::getSingleton(), nullptr);
    EXPECT_EQ(Vantu::Graphic::getCurrent(), nullptr);
    // Puts back the graphic the fixture had set, for the rest of its life.
    Vantu::Graphic::setCurrent(&services.graphic);
}

TEST(ApplicationStatic, DeprecatedScreenSizeIsReported)
{
    vtest::AssertCapture capture;
    EXPECT_EQ(Vantu::Application::getScreenWidth(), 320);
    EXPECT_EQ(Vantu::Application::getScreenHeight(), 480);
    Vantu::Application::setScreenSize(640, 360);
    EXPECT_EQ(Vantu::Application::getScreenWidth(), 640);
    // Every call reports itself, the setter as well as the three reads, yet all of them still
    // work. None needs an application object.
    EXPECT_EQ(capture.countExpression("false"), 4u);
}

} // namespace
