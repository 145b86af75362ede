/*
 * Checks a text field that takes its keys from WinInputMgr and shows its text through a
 * RawTextRenderer. A frame runs input.update(), field.update() and field.draw() in that order:
 * update() types new key presses and holds the keyboard back from the rest of the frame, while
 * draw() takes the focus after a touch and sends the text to the renderer. Typing therefore needs
 * a finished touch inside the field first. A settable clock and a recording renderer make the
 * caret and the order of calls exact.
 */
#include "engine_win32/1-input/WinRawTextField.h"

#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-time/TimeMgr.h"
#include "engine_win32/1-input/WinInputMgr.h"
#include "platform/Input.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Vantu;

// Stands still until a test writes nowMs, so the caret's blink can be checked to the millisecond.
class FixedTime : public TimeMgr
{
public:
    void init() override {}
    void close() override {}
    int64_t getTimeMs() override { return nowMs; }
    int64_t getSystemTimeUs() override { return 0; }
    int64_t nowMs = 0;
};

// The calls land in one list, so their order shows. The last test also logs its graphic calls
// there to see both interleaved.
class RecordingRenderer : public RawTextRenderer
{
public:
    void setText(const char* utf8) override { calls.push_back(std::string("text ") + utf8); }
    void reset(int32_t value) override { calls.push_back("reset " + std::to_string(value)); }
    void draw(Graphic*) override { calls.push_back("draw"); }
    std::vector<std::string> calls;
};

void sendEvent(SDL_Event e)
{
    plat::input::onEvent(e);
}

void sendKey(SDL_Scancode sc, bool down)
{
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = sc;
    sendEvent(e);
}

void click(int32_t x, int32_t y, bool down)
{
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = 1;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x;
    e.button.y = y;
    sendEvent(e);
}

// field is declared last and so destroyed first, while the manager, clock and renderer still
// exist. SetUp sends the focus event because keys and touches read as released without it.
class RawTextFieldTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        plat::input::reset();
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = 1;
        e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
        e.window.data1 = 800;
        e.window.data2 = 600;
        sendEvent(e);
        e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
        sendEvent(e);
        input.init();
        field.setRenderer(&renderer);
    }
    void TearDown() override
    {
        input.close();
        plat::input::reset();
    }
    // One frame of the application: input read, the field's keys, the field's drawing.
    void frame()
    {
        input.update(16);
        field.update();
        field.draw(nullptr);
    }
    // A touch that starts and ends at (x, y).
    void touch(int32_t x, int32_t y)
    {
        // Press and release must fall into different frames, or the input samples would miss the
        // touch.
        click(x, y, true);
        frame();
        click(x, y, false);
        frame();
    }
    // Presses the keys in one frame, so the order of the list does not matter. The second frame
    // sees them released, which lets the same key give a new press next time.
    void type(std::initializer_list<SDL_Scancode> keys)
    {
        for (SDL_Scancode k : keys)
            sendKey(k, true);
        frame();
        for (SDL_Scancode k : keys)
            sendKey(k, false);
        frame();
    }
    std::u16string text() { return field.getText(); }

    WinInputMgr input;
    FixedTime time;
    RecordingRenderer renderer;
    WinRawTextField field{nullptr, false};
};

TEST_F(RawTextFieldTest, TypesItsKeyTableOnlyWhileFocused)
{
    type({SDL_SCANCODE_A});
    EXPECT_EQ(text(), u"") << "not focused yet";
    touch(50, 30); // inside (10, 10) to (210, 60)
    ASSERT_TRUE(field.isFocused());
    type({SDL_SCANCODE_LSHIFT, SDL_SCANCODE_A});
    EXPECT_EQ(text(), u"a") << "no upper case";
    // These three calls press eight keys but add four characters, _09/, so some keys type nothing.
    type({SDL_SCANCODE_8});
    type({SDL_SCANCODE_1, SDL_SCANCODE_0, SDL_SCANCODE_9});
    type({SDL_SCANCODE_KP_0, SDL_SCANCODE_KP_9, SDL_SCANCODE_KP_DIVIDE, SDL_SCANCODE_KP_MULTIPLY});
    EXPECT_EQ(text(), u"a_09/");
    // Pressed together: in key-code order.
    type({SDL_SCANCODE_Z, SDL_SCANCODE_B});
    EXPECT_EQ(text(), u"a_09/bz");
    type({SDL_SCANCODE_BACKSPACE});
    EXPECT_EQ(text(), u"a_09/b");

    touch(500, 500);
    EXPECT_FALSE(field.isFocused());
    type({SDL_SCANCODE_C});
    EXPECT_EQ(text(), u"a_09/b");
}

TEST_F(RawTextFieldTest, BackspaceOnEmptyTextAndWholeCharacters)
{
    touch(50, 30);
    type({SDL_SCANCODE_BACKSPACE});
    EXPECT_EQ(text(), u"");
    // The emoji takes two UTF-16 units. One Backspace has to remove both, or half a pair would
    // stay behind.
    field.setText(u"x\U0001F600");
    type({SDL_SCANCODE_BACKSPACE});
    EXPECT_EQ(text(), u"x");
    field.setText(nullptr);
    EXPECT_EQ(text(), u"");
}

// The steps of frame() are written out here because the capture has to be seen right after
// field.update(), which types the D and then hides the keyboard from later queries in that frame.
TEST_F(RawTextFieldTest, KeepsTheKeyboardFromTheFrameAndGivesItBack)
{
    touch(50, 30);
    sendKey(SDL_SCANCODE_D, true);
    input.update(16);
    field.update();
    EXPECT_TRUE(input.isKeyboardDisabled());
    EXPECT_FALSE(input.isKeyDown(kDeviceKeyboard, 32)) << "the rest of the frame sees no keyboard";
    sendKey(SDL_SCANCODE_D, false);
    frame();
    // Still typing on later frames with nothing else clearing the flag.
    type({SDL_SCANCODE_E});
    // The e arrives although the field had disabled the keyboard on the frame before, so its own
    // capture does not block it.
    EXPECT_EQ(text(), u"de");
    // Focus lost: the keyboard is back at once.
    click(500, 500, true);
    frame();
    click(500, 500, false);
    input.update(16);
    field.update();
    field.draw(nullptr);
    EXPECT_FALSE(input.isKeyboardDisabled());

    // Disabling a focused field gives the keyboard back too.
    touch(50, 30);
    field.setActive(true);
    frame();
    EXPECT_TRUE(input.isKeyboardDisabled());
    // No update() or draw() follows: this call itself drops the focus and lifts the capture.
    field.setActive(false);
    EXPECT_FALSE(field.isFocused());
    EXPECT_FALSE(input.isKeyboardDisabled());
}

// The inner scope destroys a field that still holds the keyboard. Its destructor must lift the
// capture, as no later update() of that field can. The fixture's own field covers the same spot
// but is neither updated nor drawn here, so it plays no part.
TEST_F(RawTextFieldTest, DestroyingAFocusedFieldGivesTheKeyboardBack)
{
    {
        WinRawTextField other(nullptr, false);
        click(50, 30, true);
        input.update(16);
        click(50, 30, false);
        input.update(16);
        other.draw(nullptr);
        ASSERT_TRUE(other.isFocused());
        other.setActive(true);
        other.update();
        EXPECT_TRUE(input.isKeyboardDisabled());
    }
    EXPECT_FALSE(input.isKeyboardDisabled());
}

// Each character shows as one star, and the dot is the caret of a focused field. It is on for the
// first 500 ms of each 1000: 0 and 499 show it, 500 and 999 do not, and 1000 does again.
TEST_F(RawTextFieldTest, ShowsMaskedTextAndABlinkingCaret)
{
    field.setMasked(true);
    field.setText(u"abc");
    renderer.calls.clear();
    field.draw(nullptr);
    EXPECT_EQ(renderer.calls, (std::vector<std::string>{"text ***", "reset 0", "draw"}));
    touch(50, 30);
    for (int64_t t : {0, 499, 1000})
    {
        time.nowMs = t;
        renderer.calls.clear();
        field.draw(nullptr);
        EXPECT_EQ(renderer.calls.front(), "text ***.") << t;
    }
    for (int64_t t : {500, 999})
    {
        time.nowMs = t;
        renderer.calls.clear();
        field.draw(nullptr);
        EXPECT_EQ(renderer.calls.front(), "text ***") << t;
    }
    field.setMasked(false);
    field.setText(u"h\u00E9");
    time.nowMs = 0;
    renderer.calls.clear();
    field.draw(nullptr);
    EXPECT_EQ(renderer.calls.front(), "text h\xC3\xA9.");
}

// The buffer has 1024 bytes. With a caret, 511 characters of two bytes fill 1022, the dot sits at
// index 1022 and the closing 0 at 1023. Without one there is room for 1023 bytes, but half a
// character is not written, so 1022 are used. ASCII text fills all 1023.
TEST_F(RawTextFieldTest, LongTextIsCutOnAWholeCharacter)
{
    char out[WinRawTextField::kDisplayBufferSize];
    const std::u16string text(2000, u'\u00E9'); // two bytes each
    int32_t n = WinRawTextField::buildDisplayText(text, false, true, out, sizeof(out));
    EXPECT_EQ(n, 1023);
    EXPECT_EQ(out[1022], '.');
    EXPECT_EQ(out[1023], 0);
    EXPECT_EQ(static_cast<unsigned char>(out[1020]), 0xC3);
    n = WinRawTextField::buildDisplayText(text, false, false, out, sizeof(out));
    EXPECT_EQ(n, 1022) << "1023 would split a character";
    const std::u16string ascii(1500, u'x');
    n = WinRawTextField::buildDisplayText(ascii, false, false, out, sizeof(out));
    EXPECT_EQ(n, 1023);
    EXPECT_EQ(strlen(out), 1023u);
    // Two bytes hold the caret and the closing 0, so the caret takes precedence over the text.
    n = WinRawTextField::buildDisplayText(ascii, true, true, out, 2);
    EXPECT_STREQ(out, ".");
    EXPECT_EQ(WinRawTextField::buildDisplayText(ascii, true, true, out, 0), 0);

    // Through the field: the renderer gets the cut text.
    field.setText(text.c_str());
    renderer.calls.clear();
    field.draw(nullptr);
    EXPECT_EQ(renderer.calls.front().size(), std::string("text ").size() + 1022);
}

// The default renderer is shared and looked up when needed: bare was built before fallback was set
// and still finds it.
TEST_F(RawTextFieldTest, WorksWithoutARenderer)
{
    WinRawTextField bare(u"abc", false);
    WinRawTextField::setDefaultRenderer(nullptr);
    EXPECT_EQ(bare.getRenderer(), nullptr);
    bare.draw(nullptr);
    RecordingRenderer fallback;
    WinRawTextField::setDefaultRenderer(&fallback);
    EXPECT_EQ(bare.getRenderer(), &fallback);
    EXPECT_EQ(field.getRenderer(), &renderer) << "its own comes first";
    bare.draw(nullptr);
    EXPECT_EQ(fallback.calls.front(), "text abc");
    // fallback is a local, so the shared pointer must be cleared before it goes out of scope.
    WinRawTextField::setDefaultRenderer(nullptr);
}

TEST_F(RawTextFieldTest, GeometryAndTheCreatedField)
{
    RawTextField* created = input.createRawTextField();
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(std::u16string(created->getText()), u"");
    EXPECT_EQ(created->getX(), 10.0f);
    EXPECT_EQ(created->getSize().x, 200.0f);
    EXPECT_FALSE(created->reservedFlag());
    created->setPosition(100, 100);
    created->setSize(Vector2(10, 10));
    delete created;

    field.setPosition(300, 300);
    field.setSize(Vector2(20, 20));
    touch(50, 30);
    EXPECT_FALSE(field.isFocused());
    touch(320, 320);
    EXPECT_TRUE(field.isFocused()) << "the edge is inside";
}

} // namespace

// The faint alpha is pushed and popped around the background, so it does not fade the text, and
// the move to the field's corner has its own pair around draw. The overrides pass state changes on
// to Graphic, which keeps getAlpha() right inside fillRect. Alpha 1 and depth 1 at the end show
// that the pushes are matched.
TEST_F(RawTextFieldTest, DrawsAFaintBackgroundAndTheTextAtTheFieldsCorner)
{
    // Logs the graphic operations the field uses, and what the renderer sees in between.
    struct LoggingGraphic : Graphic
    {
        std::vector<std::string>* log = nullptr;
        void pushState() override
        {
            log->push_back("push");
            Graphic::pushState();
        }
        void popState() override
        {
            log->push_back("pop");
            Graphic::popState();
        }
        void multiplyAlpha(float f) override
        {
            log->push_back("alpha x " + std::to_string(f).substr(0, 3));
            Graphic::multiplyAlpha(f);
        }
        void fillRect(float x, float y, float w, float h, float) override
        {
            log->push_back("fill " + std::to_string(int(x)) + " " + std::to_string(int(y)) + " " +
                           std::to_string(int(w)) + " " + std::to_string(int(h)) + " at alpha " +
                           std::to_string(getAlpha()).substr(0, 3));
        }
        void translate(float x, float y, float z) override
        {
            log->push_back("translate " + std::to_string(int(x)) + " " + std::to_string(int(y)));
            Graphic::translate(x, y, z);
        }
    } graphic;
    graphic.log = &renderer.calls;
    field.setPosition(40.0f, 20.0f);
    field.setSize(Vector2(100.0f, 30.0f));
    field.setText(u"ab");
    renderer.calls.clear();
    field.draw(&graphic);
    EXPECT_EQ(renderer.calls,
              (std::vector<std::string>{"push", "alpha x 0.1", "fill 40 20 100 30 at alpha 0.1", "pop", "text ab",
                                        "reset 0", "push", "translate 40 20", "draw", "pop"}));
    EXPECT_EQ(graphic.getAlpha(), 1.0f);
    EXPECT_EQ(graphic.getMatrixDepth(), 1u);
}
