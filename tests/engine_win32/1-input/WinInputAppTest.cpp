// The input manager inside the platform application: events reach it through the application's
// own event pump, and raw text fields join and leave the application's list.

#include "engine_win32/1-input/WinInputMgr.h"

#include "../../engine_cpp/2-application/AppFixture.h"
#include "engine_win32/1-input/WinRawTextField.h"
#include "engine_win32/2-application/WinApplication.h"
#include "platform/Input.h"
#include "platform/Window.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

// Named, not anonymous: a unity batch may hold another test whose helpers share these names.
namespace win_input_app_test {

using namespace Vantu;

class TestApp : public WinApplication
{
public:
    explicit TestApp(vtest::EventLog& log) : WinApplication(false), m_log(log) {}
    GameState* createGameState(int32_t index) override { return new vtest::FakeState(m_log, index); }
    void appPaint() override {}
    // Compares addresses without following them, so a test can still ask about a field it has
    // deleted. A count above 1 would show a double entry.
    size_t fieldCount(WinRawTextField* field) const
    {
        size_t n = 0;
        for (WinRawTextField* f : m_rawTextFields)
            n += f == field;
        return n;
    }

private:
    vtest::EventLog& m_log;
};

// Keeps key edges as text in the order they arrive. Connection changes are dropped so that they do
// not show up in the expected logs.
class Recorder : public ControllerListener
{
public:
    void onKeyDown(int32_t d, int32_t k) override
    {
        log.push_back("down " + std::to_string(d) + " " + std::to_string(k));
    }
    void onKeyUp(int32_t d, int32_t k) override { log.push_back("up " + std::to_string(d) + " " + std::to_string(k)); }
    void onConnectionChanged(int32_t, bool) override {}
    std::vector<std::string> log;
};

void push(SDL_Event e)
{
    // SDL_PushEvent returns 1 when the event is queued, 0 when a filter drops it and a negative
    // number on error. A failed assertion leaves this helper, not the calling test.
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

void pushKey(SDL_Scancode sc, bool down)
{
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = sc;
    push(e);
}

void pushButton(bool down)
{
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = 1;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = 5;
    e.button.y = 5;
    push(e);
}

void pushWheel()
{
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = 1;
    e.wheel.y = 1;
    e.wheel.preciseY = 1.0f;
    push(e);
}

class WinInputApp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clears input state that an earlier test may have left, since it is shared by the whole
        // process.
        plat::input::reset();
        ASSERT_TRUE(plat::initEvents());
        input.init();
        input.addControllerListener(&rec);
    }
    void TearDown() override
    {
        // Undoes SetUp in order: the listener leaves first, and the application closes before the
        // event system it pumps is shut down.
        input.removeControllerListener(&rec);
        app.close();
        plat::quitEvents();
        plat::input::reset();
    }
    // Drains the queue through the application's pump, then runs one frame.
    void frame()
    {
        // A single pump need not run a frame, so the loop goes on until the frame counter moves.
        // The clock is advanced first to make that frame due.
        const uint64_t frames = app.getFrameCount();
        services.time.now += 16;
        while (app.getFrameCount() == frames)
            app.pumpMessages();
    }

    // Declared before app, which is built with a reference to services.log and must be destroyed
    // first.
    vtest::AppServices services;
    TestApp app{services.log};
    WinInputMgr input;
    Recorder rec;
};

// With no window focused (a headless run), nothing the queue carries makes an edge.
TEST_F(WinInputApp, HeadlessRunHasNoPressOrReleaseFlicker)
{
    // Mixes the patterns: the key goes down on even rounds, the button on rounds 0, 3 and 6, and
    // the wheel turns in each round.
    for (int i = 0; i < 8; ++i)
    {
        pushKey(SDL_SCANCODE_SPACE, i % 2 == 0);
        pushButton(i % 3 == 0);
        pushWheel();
        frame();
        EXPECT_FALSE(input.isKeyDown(kDeviceKeyboard, 108));
        EXPECT_FALSE(input.isTouchDown());
        EXPECT_EQ(input.getKeyValue(kDeviceMouse, kKeyMouseWheel), 0.0f);
    }
    EXPECT_TRUE(rec.log.empty());
    // Events ignored for lack of focus must not count as activity either.
    EXPECT_GT(input.getIdleTime(), 0);
}

TEST_F(WinInputApp, FocusedKeysArriveThroughThePump)
{
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = 1;
    e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    push(e);
    pushKey(SDL_SCANCODE_RETURN, true);
    frame();
    // A second frame with the key still held: it must not add another "down" line.
    frame();
    pushKey(SDL_SCANCODE_RETURN, false);
    frame();
    EXPECT_EQ(rec.log, (std::vector<std::string>{"down 9 107", "up 9 107"}));
}

TEST_F(WinInputApp, FieldsAreListedOnceAndLeaveWhenDestroyed)
{
    // Made with new so that the test picks the moment of destruction, while the field is still
    // active and listed.
    WinRawTextField* field = new WinRawTextField();
    field->setActive(true);
    field->setActive(true);
    EXPECT_EQ(app.fieldCount(field), 1u);
    field->setActive(false);
    EXPECT_EQ(app.fieldCount(field), 0u);
    field->setActive(true);
    delete field;
    EXPECT_EQ(app.fieldCount(field), 0u);
    frame(); // a frame walks the list: nothing dangles
}

} // namespace win_input_app_test
