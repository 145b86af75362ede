/*
 * Exercises the life cycle of a game element and the way a state drives its clock, its child and
 * the painting. LoggingGraphic and Child write into one shared Log, so a single vector comparison
 * proves both which calls happened and their order across objects. The element tests run a table
 * of operations from a known starting state and then read the four flags. The state tests feed
 * update() with small time steps and check the sum, the returned index and the calls passed on to
 * the child.
 */
#include "engine_cpp/1-game_elements/GameState.h"

#include "engine_cpp/1-graphics/Graphic.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

// Keeps a reference to the log, so the Log has to be declared before this object and outlive it.
class LoggingGraphic : public Vantu::Graphic
{
public:
    explicit LoggingGraphic(Log& log) : m_log(log) {}
    void begin() override { m_log.push_back("begin"); }
    void end() override { m_log.push_back("end"); }

private:
    Log& m_log;
};

// Overrides the loading, updating and painting hooks but none of the flag operations, so
// isActive() still reports what the base class tracks while the log shows what the state called.
class Child : public Vantu::GameElement
{
public:
    explicit Child(Log& log) : m_log(log) {}
    void load() override { m_log.push_back("child:load"); }
    void unload() override { m_log.push_back("child:unload"); }
    int32_t update(int64_t) override
    {
        m_log.push_back("child:update");
        return 5; // ignored by the state
    }
    void paint(Vantu::Graphic*) override { m_log.push_back("child:paint"); }

private:
    Log& m_log;
};

// Supplies empty load() and unload() and nothing else, so the tests read the base class behaviour
// for the rest.
class Element : public Vantu::GameElement
{
public:
    void load() override {}
    void unload() override {}
};

TEST(GameElement, LifeCycleFlags)
{
    struct Case
    {
        const char* name;
        bool startActive;
        // The lambdas in the table capture nothing, which is what lets them convert to this plain
        // function pointer.
        void (*op)(Vantu::GameElement&);
        bool active, visible, finished, running;
    };
    // In each row finished is the opposite of active, and running equals active. Visibility is
    // separate: pause() clears active but leaves the element visible, and resume() on an inactive
    // element sets active without making it visible.
    const Case cases[] = {
        {"enter", false, [](Vantu::GameElement& e) { e.enter(); }, true, true, false, true},
        {"leave", true, [](Vantu::GameElement& e) { e.leave(); }, false, false, true, false},
        {"activate", false, [](Vantu::GameElement& e) { e.activate(); }, true, true, false, true},
        {"deactivate", true, [](Vantu::GameElement& e) { e.deactivate(); }, false, false, true, false},
        {"stop", true, [](Vantu::GameElement& e) { e.stop(); }, false, false, true, false},
        {"restart", false, [](Vantu::GameElement& e) { e.restart(); }, true, true, false, true},
        {"pause", true, [](Vantu::GameElement& e) { e.pause(); }, false, true, true, false},
        {"resume (from inactive)", false, [](Vantu::GameElement& e) { e.resume(); }, true, false, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Element e;
        EXPECT_FALSE(e.isActive());
        EXPECT_FALSE(e.isVisible());
        if (c.startActive)
            e.activate();
        c.op(e);
        EXPECT_EQ(e.isActive(), c.active);
        EXPECT_EQ(e.isVisible(), c.visible);
        EXPECT_EQ(e.isFinished(), c.finished);
        EXPECT_EQ(e.isRunning(), c.running);
    }
}

TEST(GameElement, DefaultsAndBounds)
{
    Element e;
    EXPECT_EQ(e.update(16), -1);
    EXPECT_EQ(e.getTime(), 0);
    EXPECT_EQ(e.customValue(), -1);
    EXPECT_EQ(e.customGetter(), 0xFFFFFFFFu);
    // Starts at 7 so that the 0 checked below can only come from customQuery() writing to it.
    int32_t out = 7;
    e.customQuery(out);
    EXPECT_EQ(out, 0);
    // Has to exist before getBounds(), which reports one failed assertion and then still returns
    // an empty rectangle.
    vtest::AssertCapture capture;
    const Vantu::AARectangle bounds = e.getBounds();
    EXPECT_EQ(capture.countExpression("false"), 1u);
    EXPECT_EQ(bounds.min.x, 0.0f);
    EXPECT_EQ(bounds.max.y, 0.0f);
}

TEST(GameState, ClockRunsOnlyWhileActive)
{
    Vantu::GameState state;
    EXPECT_EQ(state.update(10), -1); // inactive: nothing
    EXPECT_EQ(state.getTime(), 0);
    state.enter();
    // 10 + 15 gives 25. The 100 passed during the pause is not counted, and the 5 after resume()
    // continues from 25 to 30, so pausing keeps the clock.
    state.update(10);
    state.update(15);
    EXPECT_EQ(state.getTime(), 25);
    state.pause();
    EXPECT_EQ(state.update(100), -1);
    EXPECT_EQ(state.getTime(), 25);
    state.resume();
    state.update(5);
    EXPECT_EQ(state.getTime(), 30);
    // A large value makes the reset visible: activate() puts the clock back to 0, unlike resume()
    // above.
    state.setTime(5000);
    state.activate();
    EXPECT_EQ(state.getTime(), 0);
}

TEST(GameState, NextIndexIsAnsweredWhileActive)
{
    Vantu::GameState state;
    state.setNextStateIndex(2);
    EXPECT_EQ(state.update(1), -1);
    state.enter();
    EXPECT_EQ(state.update(1), 2);
    // The index is not used up by being answered; a second update() returns 2 again.
    EXPECT_EQ(state.update(1), 2);
}

TEST(GameState, ChildFollowsTheState)
{
    Log log;
    Child child(log);
    Vantu::GameState state;
    state.setChild(&child);
    state.enter();
    EXPECT_TRUE(child.isActive());
    EXPECT_EQ(state.update(16), -1); // the child's answer is ignored
    state.leave();
    EXPECT_FALSE(child.isActive());
    EXPECT_EQ(log, (Log{"child:load", "child:update", "child:unload"}));
}

TEST(GameState, PaintBracketsTheCurrentGraphic)
{
    Log log;
    LoggingGraphic graphic(log);
    // The current graphic is static state pointing at a local object, so it must be set back to
    // null before this test returns.
    Vantu::Graphic::setCurrent(&graphic);
    Child child(log);
    Vantu::GameState state;
    state.setChild(&child);

    // Invisible: the child is not painted, yet the frame is bracketed.
    state.paint();
    EXPECT_EQ(log, (Log{"begin", "end"}));
    log.clear();
    state.enter();
    // enter() has just logged the child's load, which would otherwise stand in front of the paint
    // sequence.
    log.clear();
    state.paint();
    EXPECT_EQ(log, (Log{"begin", "child:paint", "end"}));

    // Without a graphic there is nothing to draw with, and nothing breaks.
    Vantu::Graphic::setCurrent(nullptr);
    log.clear();
    state.paint();
    EXPECT_TRUE(log.empty());
}

TEST(GameState, ResourceNameHoldsTheAddressAndEndsTheLine)
{
    Vantu::GameState state;
    char expected[48];
    snprintf(expected, sizeof(expected), "GameState %p\n", static_cast<const void*>(&state));
    EXPECT_EQ(state.getResourceName(), expected);
    EXPECT_EQ(state.getResourceName().back(), '\n');
    EXPECT_TRUE(state.isReady());
}

} // namespace
