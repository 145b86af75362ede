/*
 * Checks how WinInputMgr turns SDL events into key, button, wheel and touch states that change
 * once per frame. Small helpers build an SDL_Event and pass it to plat::input, which holds the
 * live state; input.update() then samples it, and queries and listener calls follow from comparing
 * the new sample with the one before. Most tests therefore send events, run frame(), and look
 * afterwards. The state in plat::input outlives a test, so it is reset before and after. The
 * events buffer tested at the end has to be switched on before init().
 */
#include "engine_win32/1-input/WinInputMgr.h"

#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "platform/Input.h"
#include "support/AssertCapture.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace Vantu;

constexpr uint32_t kWindow = 7;

// What the application's event pump hands on.
void send(const SDL_Event& e)
{
    plat::input::onEvent(e);
}

// Sets the scancode and not keysym.sym, so a test finds its key by position and not by keyboard
// layout.
void key(SDL_Scancode sc, bool down)
{
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = kWindow;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = sc;
    send(e);
}

void windowEvent(SDL_WindowEventID id, int32_t a = 0, int32_t b = 0)
{
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = kWindow;
    e.window.event = static_cast<Uint8>(id);
    e.window.data1 = a;
    e.window.data2 = b;
    send(e);
}

void motion(int32_t x, int32_t y)
{
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = kWindow;
    e.motion.x = x;
    e.motion.y = y;
    send(e);
}

void button(uint8_t which, bool down, int32_t x, int32_t y)
{
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = kWindow;
    e.button.button = which;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x;
    e.button.y = y;
    send(e);
}

// Fills both wheel fields: preciseY keeps fractions, while y is cut toward 0, so 0.5 would give 0
// there.
void wheel(float notches)
{
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = kWindow;
    e.wheel.preciseY = notches;
    e.wheel.y = static_cast<Sint32>(notches);
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    send(e);
}

// Both listener interfaces write to one log, so the order of touches against keys can be checked
// too. "down 9 29" is key 29 on device 9. Moves drop their coordinates, and connection changes
// leave no entry.
class InputRecorder : public ControllerListener, public TouchListener
{
public:
    void onKeyDown(int32_t d, int32_t k) override
    {
        log.push_back("down " + std::to_string(d) + " " + std::to_string(k));
    }
    void onKeyUp(int32_t d, int32_t k) override { log.push_back("up " + std::to_string(d) + " " + std::to_string(k)); }
    void onConnectionChanged(int32_t, bool) override {}
    void onTouchBegan(uint16_t x, uint16_t y) override
    {
        log.push_back("began " + std::to_string(x) + " " + std::to_string(y));
    }
    void onTouchMoved(uint16_t, uint16_t, uint16_t, uint16_t) override { log.push_back("moved"); }
    void onTouchEnded(uint16_t x, uint16_t y) override
    {
        log.push_back("ended " + std::to_string(x) + " " + std::to_string(y));
    }
    std::vector<std::string> log;
};

// Gives a test an initialised manager in a window of 800 by 600. Focus is left out on purpose of
// the setup: tests that want input call focus() themselves.
class WinInput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        plat::input::reset();
        windowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 800, 600);
        input.init();
        input.addControllerListener(&rec);
        input.addTouchListener(&rec);
    }
    void TearDown() override
    {
        input.close();
        plat::input::reset();
    }
    void focus() { windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED); }
    // Events sent since the last call take effect here. Two calls with no event between them make
    // the current and previous states equal.
    void frame() { input.update(16); }

    WinInputMgr input;
    InputRecorder rec;
};

// Walks keys 29 to 132 to their scan codes and back, then from scan code to SDL and back. 0 means
// no scan code, so it must not turn up for a real key. 104 distinct codes for 104 keys prove that
// no two keys share one.
TEST(WinInputKeys, ScanCodeTablesAreOneToOne)
{
    std::set<int32_t> scanCodes;
    for (int32_t k = KB_BEGIN_ENUM; k < KB_END_ENUM; ++k)
    {
        const int32_t sc = WinInputMgr::toScanCode(k);
        EXPECT_NE(sc, 0) << k;
        EXPECT_EQ(WinInputMgr::translateScanCode(sc), k) << k;
        EXPECT_NE(plat::input::sdlFromScanCode(sc), 0) << k;
        EXPECT_EQ(plat::input::scanCodeFromSdl(plat::input::sdlFromScanCode(sc)), sc) << k;
        scanCodes.insert(sc);
    }
    EXPECT_EQ(scanCodes.size(), 104u);
    int32_t others = 0;
    for (int32_t sc = 0; sc < 256; ++sc)
        if (!scanCodes.count(sc))
        {
            EXPECT_EQ(WinInputMgr::translateScanCode(sc), kKeyNone) << sc;
            ++others;
        }
    EXPECT_EQ(others, 256 - 104);
    EXPECT_EQ(WinInputMgr::translateScanCode(-1), kKeyNone);
    EXPECT_EQ(WinInputMgr::toScanCode(28), 0);
    EXPECT_EQ(WinInputMgr::toScanCode(133), 0);
}

// Follows the path from SDL scancode through scan code to key number. The keys put digit 0 first
// (55, then 1 at 56 up to 9 at 64), so a plain offset from SDL's order would be wrong. BACKSLASH
// and NONUSHASH both end at 127, which the round trip above cannot show because it starts from the
// keys.
TEST(WinInputKeys, SdlScancodesReachTheRightKeys)
{
    struct Case
    {
        SDL_Scancode sdl;
        int32_t key;
    };
    // SDL lists digits 1 to 9 then 0, on the main row and on the keypad.
    const Case cases[] = {
        {SDL_SCANCODE_A, 29},
        {SDL_SCANCODE_Z, 54},
        {SDL_SCANCODE_0, 55},
        {SDL_SCANCODE_1, 56},
        {SDL_SCANCODE_9, 64},
        {SDL_SCANCODE_CAPSLOCK, 65},
        {SDL_SCANCODE_RALT, 67},
        {SDL_SCANCODE_RSHIFT, 71},
        {SDL_SCANCODE_UP, 75},
        {SDL_SCANCODE_KP_0, 76},
        {SDL_SCANCODE_KP_9, 85},
        {SDL_SCANCODE_KP_DIVIDE, 87},
        {SDL_SCANCODE_KP_ENTER, 91},
        {SDL_SCANCODE_NUMLOCKCLEAR, 92},
        {SDL_SCANCODE_F12, 104},
        {SDL_SCANCODE_BACKSPACE, 105},
        {SDL_SCANCODE_ESCAPE, 106},
        {SDL_SCANCODE_LGUI, 110},
        {SDL_SCANCODE_GRAVE, 112},
        {SDL_SCANCODE_NONUSBACKSLASH, 113},
        {SDL_SCANCODE_PRINTSCREEN, 116},
        {SDL_SCANCODE_PAGEDOWN, 122},
        {SDL_SCANCODE_BACKSLASH, 127},
        {SDL_SCANCODE_NONUSHASH, 127},
        {SDL_SCANCODE_SLASH, 132},
        {SDL_SCANCODE_F13, kKeyNone},
        {SDL_SCANCODE_UNKNOWN, kKeyNone},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WinInputMgr::translateScanCode(plat::input::scanCodeFromSdl(c.sdl)), c.key)
            << SDL_GetScancodeName(c.sdl);
}

// isKeyDown reads the newest sample and wasKeyDown the one before it. A press thus reads as down
// but not before, then down in both, then up but down before. The listener is called at the two
// changes.
TEST_F(WinInput, KeyboardStatesAreDoubleBufferedAndGiveOneEdgeEach)
{
    focus();
    key(SDL_SCANCODE_A, true);
    frame();
    EXPECT_TRUE(input.isKeyDown(kDeviceKeyboard, 29));
    EXPECT_FALSE(input.wasKeyDown(kDeviceKeyboard, 29));
    EXPECT_EQ(input.getKeyValue(kDeviceKeyboard, 29), 1.0f);
    EXPECT_TRUE(input.isKeyJustPressed(kDeviceKeyboard, 29));
    frame();
    EXPECT_TRUE(input.isKeyDown(kDeviceKeyboard, 29));
    EXPECT_TRUE(input.wasKeyDown(kDeviceKeyboard, 29));
    EXPECT_EQ(input.getPreviousKeyValue(kDeviceKeyboard, 29), 1.0f);
    key(SDL_SCANCODE_A, false);
    frame();
    EXPECT_FALSE(input.isKeyDown(kDeviceKeyboard, 29));
    EXPECT_TRUE(input.wasKeyDown(kDeviceKeyboard, 29));
    // Pressed and released between two frames: nothing.
    key(SDL_SCANCODE_B, true);
    key(SDL_SCANCODE_B, false);
    frame();
    EXPECT_EQ(rec.log, (std::vector<std::string>{"down 9 29", "up 9 29"}));
    EXPECT_TRUE(input.isDeviceConnected(kDeviceKeyboard));
    EXPECT_TRUE(input.isDeviceConnected(kDeviceMouse));
}

// Two frames run first so that both samples hold the key. The mask then shows at once, without an
// update, because it applies when the current state is read.
TEST_F(WinInput, DisabledKeyboardMasksOnlyTheCurrentFrame)
{
    focus();
    key(SDL_SCANCODE_SPACE, true);
    frame();
    frame();
    input.setKeyboardDisabled(true);
    EXPECT_FALSE(input.isKeyDown(kDeviceKeyboard, 108));
    EXPECT_TRUE(input.wasKeyDown(kDeviceKeyboard, 108));
    EXPECT_EQ(input.getKeyValue(kDeviceKeyboard, 108), 0.0f);
    EXPECT_EQ(input.getPreviousKeyValue(kDeviceKeyboard, 108), 1.0f);
    EXPECT_FALSE(input.isKeyJustPressed(kDeviceKeyboard, 108));
    frame();
    input.setKeyboardDisabled(false);
    frame();
    // Held throughout: the capture reads as a release; after it the key is down now and before.
    EXPECT_EQ(rec.log, (std::vector<std::string>{"down 9 108", "up 9 108"}));
    EXPECT_TRUE(input.isKeyDown(kDeviceKeyboard, 108));
}

// A key is checked against the range of the device it is asked on: device 0 expects a pad key, so
// keyboard key 29 fails there, and 28 and 133 lie one step outside the keyboard. The answer is up
// and 0 in each case; kDeviceNone and -1 are not even reported.
TEST_F(WinInput, KeysOutsideTheirDeviceReadUp)
{
    focus();
    vtest::AssertCapture capture;
    struct Case
    {
        int32_t device, key;
        const char* expression; // of getKeyValue, null when it reports nothing
    };
    const Case cases[] = {
        {0, 29, "key >= PAD_BEGIN_ENUM && key < PAD_END_ENUM"},
        {0, -1, "key >= PAD_BEGIN_ENUM && key < PAD_END_ENUM"},
        {kDeviceKeyboard, 28, "key >= KB_BEGIN_ENUM && key < KB_END_ENUM"},
        {kDeviceKeyboard, 133, "key >= KB_BEGIN_ENUM && key < KB_END_ENUM"},
        {kDeviceMouse, 137, "key >= MOUSE_BEGIN_ENUM && key < MOUSE_END_ENUM"},
        {kDeviceNone, 29, nullptr},
        {-1, 29, nullptr},
    };
    for (const Case& c : cases)
    {
        capture.clear();
        EXPECT_FALSE(input.isKeyDown(c.device, c.key));
        EXPECT_FALSE(input.wasKeyDown(c.device, c.key));
        EXPECT_EQ(input.getKeyValue(c.device, c.key), 0.0f);
        // Three queries ran, but the expression is expected once: getKeyValue reports it and the
        // two down queries do not repeat it.
        if (c.expression)
            EXPECT_EQ(capture.countExpression(c.expression), 1u) << c.device << " " << c.key;
        else
            EXPECT_EQ(capture.count(), 0u);
    }
    EXPECT_FALSE(input.isDeviceConnected(kDeviceNone));
    EXPECT_FALSE(input.isDeviceConnected(3));
}

// Headless: no window has the focus. Keys, buttons and the wheel are fed anyway.
TEST_F(WinInput, UnfocusedStatesReadReleasedWithNoFlicker)
{
    motion(100, 100);
    for (int i = 0; i < 6; ++i)
    {
        key(SDL_SCANCODE_W, true);
        // The button alternates between down and up, so a state leaking through on some frames
        // would leave edges in the log.
        button(SDL_BUTTON_LEFT, i % 2 == 0, 100, 100);
        wheel(1.0f);
        frame();
        EXPECT_FALSE(input.isKeyDown(kDeviceKeyboard, 51));
        EXPECT_FALSE(input.isTouchDown());
        EXPECT_EQ(input.getKeyValue(kDeviceMouse, kKeyMouseWheel), 0.0f);
    }
    EXPECT_FALSE(input.isFocused());
    EXPECT_TRUE(rec.log.empty());
}

// Losing the focus makes the held key and button read as released on the next frame. The three
// frames after it add nothing, although no release event was sent. The cursor counts as outside
// too, even though (100, 100) lies within the window.
TEST_F(WinInput, LosingTheFocusReleasesOnceAndStaysStill)
{
    focus();
    motion(100, 100);
    button(SDL_BUTTON_LEFT, true, 100, 100);
    key(SDL_SCANCODE_W, true);
    wheel(1.0f);
    frame();
    EXPECT_EQ(input.getKeyValue(kDeviceMouse, kKeyMouseWheel), 1.0f);
    windowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    for (int i = 0; i < 4; ++i)
    {
        wheel(1.0f);
        frame();
        EXPECT_EQ(input.getKeyValue(kDeviceMouse, kKeyMouseWheel), 0.0f);
    }
    // The touch comes before the keys within a frame.
    EXPECT_EQ(rec.log, (std::vector<std::string>{"began 100 100", "down 9 51", "ended 100 100", "up 9 51"}));
    EXPECT_FALSE(input.isCursorInWindow());
}

// One long sequence in which a block starts from the state the block before it left. The right
// button, for one, stays held from the start until shortly before the end.
TEST_F(WinInput, MouseButtonsWheelAndTheWindowEdge)
{
    focus();
    motion(10, 10);
    button(SDL_BUTTON_LEFT, true, 10, 10);
    button(SDL_BUTTON_RIGHT, true, 10, 10);
    button(SDL_BUTTON_MIDDLE, true, 10, 10);
    // Turns within a frame add up, 1 + 1 = 2, and the sum starts again from 0 for the next frame.
    wheel(1.0f);
    wheel(1.0f);
    frame();
    EXPECT_TRUE(input.isKeyDown(kDeviceMouse, kKeyMouseLeft));
    EXPECT_TRUE(input.isKeyDown(kDeviceMouse, kKeyMouseMiddle));
    EXPECT_TRUE(input.isKeyDown(kDeviceMouse, kKeyMouseRight));
    EXPECT_EQ(input.getKeyValue(kDeviceMouse, kKeyMouseWheel), 2.0f);
    EXPECT_TRUE(input.isCursorInWindow());
    EXPECT_TRUE(input.isAnyMouseButtonDown());
    EXPECT_EQ(input.getLastDevice(), static_cast<uint32_t>(kDeviceMouse));
    button(SDL_BUTTON_MIDDLE, false, 10, 10);
    frame();
    EXPECT_EQ(input.getKeyValue(kDeviceMouse, kKeyMouseWheel), 0.0f) << "no movement this frame";
    EXPECT_FALSE(input.isKeyDown(kDeviceMouse, kKeyMouseMiddle));

    // Held while leaving the window: stays down until released.
    motion(900, 10);
    frame();
    EXPECT_FALSE(input.isCursorInWindow());
    EXPECT_TRUE(input.isKeyDown(kDeviceMouse, kKeyMouseLeft));
    button(SDL_BUTTON_LEFT, false, 900, 10);
    frame();
    EXPECT_FALSE(input.isKeyDown(kDeviceMouse, kKeyMouseLeft));
    // Pressed outside: ignored there.
    button(SDL_BUTTON_LEFT, true, 900, 10);
    frame();
    // A second frame, so that a press accepted one frame late would show as well.
    frame();
    EXPECT_FALSE(input.isKeyDown(kDeviceMouse, kKeyMouseLeft));
    // The edge belongs to the window.
    button(SDL_BUTTON_LEFT, false, 800, 600);
    // The release above carries its own position, which moves the cursor from x = 900 to (800,
    // 600). That corner counts as inside, so the bounds include the far edge.
    frame();
    EXPECT_TRUE(input.isCursorInWindow());

    // Left through the edge without a motion outside: outside, where it was last seen.
    button(SDL_BUTTON_RIGHT, false, 10, 10);
    motion(400, 300);
    button(SDL_BUTTON_LEFT, true, 400, 300);
    frame();
    windowEvent(SDL_WINDOWEVENT_LEAVE);
    frame();
    EXPECT_FALSE(input.isCursorInWindow());
    EXPECT_TRUE(input.isKeyDown(kDeviceMouse, kKeyMouseLeft)) << "held while leaving";
    uint16_t x = 0, y = 0;
    input.getTouchPosition(x, y);
    EXPECT_EQ(x, 400);
    windowEvent(SDL_WINDOWEVENT_ENTER);
    frame();
    EXPECT_TRUE(input.isCursorInWindow());
}

// Window positions become game positions by taking off the viewport's origin and scaling: x = (400
// - 100) * 400 / 600 = 200 and y = 300 * 300 / 600 = 150. At x = 50 the sum gives about -33, hence
// the clamp. devices is not handed to input, which has to find the size and viewport by itself.
TEST_F(WinInput, PrimaryButtonIsATouchInGameCoordinates)
{
    DeviceMgr devices;
    // A 400 by 300 picture letterboxed into 800 by 600 from x = 100.
    devices.setCurrentSize(400, 300);
    devices.setViewport(100, 0, 600, 600);
    focus();
    motion(400, 300);
    button(SDL_BUTTON_LEFT, true, 400, 300);
    frame();
    uint16_t x = 0, y = 0;
    EXPECT_TRUE(input.getTouchPosition(x, y));
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 150);
    // Left of the picture: clamped at 0.
    motion(50, 300);
    frame();
    input.getTouchPosition(x, y);
    EXPECT_EQ(x, 0);
    EXPECT_TRUE(input.getPreviousTouchPosition(x, y));
    EXPECT_EQ(x, 200);
    button(SDL_BUTTON_LEFT, false, 50, 300);
    frame();
    EXPECT_EQ(rec.log, (std::vector<std::string>{"began 200 150", "moved", "ended 0 150"}));
    // No viewport (a minimised window): positions stay in window units, without a division by 0.
    devices.setViewport(0, 0, 0, 0);
    motion(30, 40);
    frame();
    input.getTouchWindowPosition(x, y);
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 40);
}

// As with the keyboard, the flag hides the current state as soon as it is set, while the previous
// frame still shows the touch.
TEST_F(WinInput, DisabledMouseHidesTheTouch)
{
    focus();
    motion(10, 10);
    button(SDL_BUTTON_LEFT, true, 10, 10);
    frame();
    frame();
    input.setMouseDisabled(true);
    EXPECT_FALSE(input.isTouchDown());
    EXPECT_TRUE(input.wasTouchDown());
    EXPECT_FALSE(input.isAnyMouseButtonDown());
    EXPECT_EQ(input.getKeyValue(kDeviceMouse, kKeyMouseLeft), 0.0f);
}

TEST_F(WinInput, KeyNamesAndCharacters)
{
    // Characters follow the keyboard layout, which SDL knows once its video has started.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        GTEST_SKIP() << "no display: " << SDL_GetError();
    char16_t name[32] = {u'?', 0};
    input.getKeyName(29, name, 32);
    EXPECT_EQ(std::u16string(name), u"A");
    char16_t small[3] = {u'?', u'?', u'?'};
    input.getKeyName(108, small, 3); // "Space" cut to two units
    // The size counts the terminator: 3 units hold two letters and the closing 0.
    EXPECT_EQ(small[2], 0);
    char16_t untouched[2] = {u'?', 0};
    input.getKeyName(5, untouched, 2);
    EXPECT_EQ(untouched[0], u'?');
    EXPECT_EQ(input.keyToAscii(29), 'a');
    EXPECT_EQ(input.keyToAscii(55), '0');
    EXPECT_EQ(input.keyToAscii(107), '\r');
    EXPECT_EQ(input.keyToAscii(72), 0) << "arrows type nothing";
    EXPECT_EQ(input.keyToUnicode(132), u'/');
    focus();
    key(SDL_SCANCODE_LSHIFT, true);
    // No frame() follows the press, so Shift is taken from the live state and not from the last
    // sample.
    EXPECT_EQ(input.keyToAscii(29), 'A');
    // Balances the init above, since SDL counts these calls. The skip path needs none, because its
    // init failed.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// The fixture has already run init(), so the switch comes too late: it is reported once and the
// flag stays off.
TEST_F(WinInput, EventsBufferIsSetBeforeInitOnly)
{
    vtest::AssertCapture capture;
    input.setEventsBufferEnabled(true);
    EXPECT_EQ(capture.countMessage("WinInputMgr::setEventsBufferEnabled should be called before initialization"), 1u);
    EXPECT_EQ(capture.countExpression("g_directInputDevice == 0"), 1u);
    EXPECT_FALSE(input.isEventsBufferEnabled());
}

// Stands outside the fixture, whose SetUp would run init() before the buffer could be enabled. The
// buffer keeps changes instead of samples, so Q (45), pressed and released within one frame, gives
// both edges here, whereas a listener hears nothing of such a key.
TEST(WinInputBuffered, KeyEdgesArriveInTheEventsBuffer)
{
    plat::input::reset();
    {
        WinInputMgr input;
        input.setEventsBufferEnabled(true);
        input.init();
        windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
        key(SDL_SCANCODE_Q, true);
        key(SDL_SCANCODE_Q, false);
        key(SDL_SCANCODE_E, true);
        input.update(16);
        EXPECT_TRUE(input.getEvents().containsPress(kDeviceKeyboard, 45));
        EXPECT_TRUE(input.getEvents().containsRelease(kDeviceKeyboard, 45));
        EXPECT_TRUE(input.getEvents().containsPress(kDeviceKeyboard, 33));
        // With no change since the last update the buffer comes up empty: events last for one
        // update.
        input.update(16);
        EXPECT_TRUE(input.getEvents().empty());
        // More changes than the buffer holds: the batch is dropped and reported.
        for (int i = 0; i < 60; ++i)
        {
            key(SDL_SCANCODE_R, true);
            key(SDL_SCANCODE_R, false);
        }
        input.update(16);
        EXPECT_TRUE(input.getEvents().empty());
        input.close(); // joins the pad thread
    }
    plat::input::reset();
}

} // namespace
