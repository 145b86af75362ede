// The input field in a real scene fed with synthetic key and character events, over a fixture
// font with a few multi-byte glyphs (8-pixel advances, glyphs 6 wide at x offset 1): editing
// tables of typing, caret keys and removals (ASCII and multi-byte, value always valid UTF-8),
// change notification and validation, the placeholder, refused characters and the byte limit,
// paste from a Dear ImGui clipboard (a null one included), gating by focus and visibility, the
// caret's place per glyph, blinking, and a field destroyed by its own handlers or update (ASan).

#include "rui/InputField.h"

#include "dev/libs/r/r2/BatchSupport.h"
#include "dev/libs/r/rs/FrameHarness.h"
#include "support/FixtureFont.h"
#include "engine_cpp/1-texts/Utf8Decoder.h"
#include "r2/Graphics.h"
#include "r2/NodeWatch.h"
#include "r2/Scene.h"
#include "r2/Text.h"
#include "rd/Font.h"
#include "rs/Framework.h"
#include "rui/Scissor.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using r2::InputField;
using r2::InputFieldDesc;
using rs::InputEvent;

// The caret test computes its positions from this advance, so changing it means changing that
// table as well.
constexpr int kFieldAdvance = 8;
// Enters the expected clip height in ConstructionAndPlacement, where the one-line field is sized
// from its font.
constexpr int kFontSize = 10;

// ASCII letters, digits, space and a few code points of two, three and four bytes.
std::unique_ptr<rd::Font> makeFont()
{
    vtest::FixtureFontDesc desc;
    desc.size = kFontSize;
    desc.lineHeight = 12;
    desc.pageSize = 256;
    // Covers the characters that the tests type or paste, with U+FFFD among them because the paste
    // clean-up puts it in place of broken bytes.
    desc.ids = vtest::glyphIds({' ', 0xE9, 0x100, 0x20AC, 0x2000, 0x4E00, 0xFFFD, 0x1D11E},
                               {{'a', 'z'}, {'A', 'Z'}, {'0', '9'}});
    desc.advance = kFieldAdvance;
    const std::string s = vtest::fixtureFontText(desc);
    auto font = std::make_unique<rd::Font>("fonts/fixture.fnt", r2::SF_BASIC);
    font->setPageSource(vtest::kBarePages<256>);
    // Not fatal: the font is returned even if loading failed, and the message carries the loader's
    // reason.
    EXPECT_TRUE(font->loadFromMemory(reinterpret_cast<const uint8_t*>(s.data()), uint32_t(s.size())))
        << font->getLoadError();
    return font;
}

// The colour of the text's one colour run.
r::Color textColorOf(InputField* f)
{
    // Falls back to a default colour when the text has no run, so a test can compare without
    // checking for an empty list.
    return f->text->colors.empty() ? r::Color() : f->text->colors.front().color;
}

// Decodes one sequence after another and stops at the first bad one. It reads a C string, so bytes
// after an embedded zero are not looked at, and an empty string counts as valid.
bool isValidUtf8(const std::string& s)
{
    const char* p = s.c_str();
    while (*p)
    {
        const Vantu::Utf8Sequence seq = Vantu::decodeUtf8Sequence(p);
        if (!seq.valid)
            return false;
        p += seq.length;
    }
    return true;
}

// One step of an editing script: characters to type (UTF-8), or a key pressed and released.
struct Step
{
    std::string typed;
    // Zero means that the step types its text; any other value is pressed and the text is ignored.
    int key = 0;
};
Step type(const char* s)
{
    return Step{s, 0};
}
Step key(int k)
{
    return Step{"", k};
}

// Gives each test a fresh framework, font and scene. Events go through the scene just as real ones
// would, so focus and visibility decide whether a field sees them.
class InputFieldTest : public btest::BatchFixture
{
protected:
    void SetUp() override
    {
        BatchFixture::SetUp();
        rs::resetFramework();
        font = makeFont();
        scene = std::make_unique<r2::Scene>();
        scene->stopListening();
    }
    void TearDown() override
    {
        // The fields in the scene hold a plain pointer to the font, so the scene has to go first,
        // and the font is unloaded before it is freed.
        scene.reset();
        font->unload();
        font.reset();
        rs::resetFramework();
        BatchFixture::TearDown();
    }

    // Returns a raw pointer: the field hangs under the given parent or the scene, and tests end it
    // with destroy rather than delete.
    InputField* makeField(const std::string& initial = "", r2::Node* parent = nullptr)
    {
        InputFieldDesc d;
        d.font = font.get();
        d.text = initial;
        d.width = 200.0f;
        d.padding = 2.0f;
        return new InputField(d, parent ? parent : scene.get());
    }
    // An event through the scene; whether something consumed it.
    bool send(int kind, int code)
    {
        // The event carries no useful pointer position and is marked as coming from the keyboard.
        // The code goes into character or key depending on the kind, as the two are separate
        // fields.
        InputEvent e(kind, -1.0f, -1.0f);
        e.source = rs::kSourceKeyboard;
        if (kind == rs::EIK_Character)
            e.character = static_cast<uint32_t>(code);
        else
            e.key = code;
        scene->handleEvent(e);
        // Both flags are needed: one says that a handler decided about propagation, the other that
        // it decided to stop it.
        return e.propagationSet && e.propagationStop;
    }
    bool typeChar(uint32_t c) { return send(rs::EIK_Character, static_cast<int>(c)); }
    // Sends one event per code point, not per byte. It stops at a zero, so character 0 can be sent
    // only through typeChar.
    void typeText(const std::string& s)
    {
        const char* p = s.c_str();
        while (*p)
        {
            const Vantu::Utf8Sequence seq = Vantu::decodeUtf8Sequence(p);
            typeChar(seq.codePoint);
            p += seq.length;
        }
    }
    bool press(int k)
    {
        // Both results are stored before they are combined; writing the calls straight into the or
        // would skip the release whenever the press was consumed.
        const bool down = send(rs::EIK_KeyDown, k);
        const bool up = send(rs::EIK_KeyUp, k);
        return down || up;
    }
    void run(const std::vector<Step>& steps)
    {
        for (const Step& s : steps)
        {
            if (s.key)
                press(s.key);
            else
                typeText(s.typed);
        }
    }
    // Control is held key state and not an event, so it stays down over several sends until it is
    // released here. Clearing first also releases any other key in the set.
    void holdControl(bool held)
    {
        input.current.clear();
        if (held)
            input.current.insert({Vantu::kDeviceKeyboard, InputField::kKeyLeftControl});
    }

    rtest::FakeInput input;
    std::unique_ptr<rd::Font> font;
    std::unique_ptr<r2::Scene> scene;
};

constexpr int L = InputField::kKeyLeft;
constexpr int R = InputField::kKeyRight;
constexpr int H = InputField::kKeyHome;
constexpr int E = InputField::kKeyEnd;
constexpr int BS = InputField::kKeyBackspace;
constexpr int DEL = InputField::kKeyDelete;

TEST_F(InputFieldTest, EditingTable)
{
    struct Case
    {
        const char* name;
        const char* initial;
        std::vector<Step> steps;
        const char* value;
        // A byte offset into the value, not a count of characters: a two-byte and a three-byte
        // character typed give 5, and one step left gives 2.
        int caret;
    };
    // Where a b follows a hex escape the literal is split in two, because b is itself a hex digit
    // and would be read as part of the escape.
    const Case cases[] = {
        {"typing appends at the caret", "", {type("abc")}, "abc", 3},
        {"left, left, backspace removes the a", "", {type("abc"), key(L), key(L), key(BS)}, "bc", 0},
        {"right at the end stays, backspace removes the last", "", {type("abc"), key(R), key(BS)}, "ab", 2},
        {"home then delete removes the first", "abc", {key(H), key(DEL)}, "bc", 0},
        {"home, end", "abc", {key(H), key(E)}, "abc", 3},
        {"typing at home inserts in front", "bc", {key(H), type("a")}, "abc", 1},
        {"delete at the end does nothing", "abc", {key(DEL)}, "abc", 3},
        {"backspace at the start does nothing", "abc", {key(H), key(BS)}, "abc", 0},
        {"left at the start stays", "ab", {key(H), key(L)}, "ab", 0},
        {"two-byte and three-byte characters typed", "", {type("\xC3\xA9\xE2\x82\xAC")}, "\xC3\xA9\xE2\x82\xAC", 5},
        {"left steps over a whole character", "\xC3\xA9\xE2\x82\xAC", {key(L)}, "\xC3\xA9\xE2\x82\xAC", 2},
        {"backspace removes a whole character", "\xC3\xA9\xE2\x82\xAC", {key(BS)}, "\xC3\xA9", 2},
        {"backspace after left removes the first", "\xC3\xA9\xE2\x82\xAC", {key(L), key(BS)}, "\xE2\x82\xAC", 0},
        {"delete removes a four-byte character",
         "a\xF0\x9D\x84\x9E"
         "b",
         {key(H), key(R), key(DEL)},
         "ab",
         1},
        {"right steps over a four-byte character",
         "a\xF0\x9D\x84\x9E"
         "b",
         {key(H), key(R), key(R)},
         "a\xF0\x9D\x84\x9E"
         "b",
         5},
        {"end goes past multi-byte characters",
         "\xC3\xA9\xE2\x82\xAC",
         {key(H), key(E), type("x")},
         "\xC3\xA9\xE2\x82\xAC"
         "x",
         6},
        {"insertion between multi-byte characters",
         "\xC3\xA9\xE2\x82\xAC",
         {key(L), type("\xE4\xB8\x80")},
         "\xC3\xA9\xE4\xB8\x80\xE2\x82\xAC",
         5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The rows count on the caret standing at the end of the initial text once the field has
        // focus; "delete at the end does nothing" starts there without any caret key.
        InputField* f = makeField(c.initial);
        f->focus();
        run(c.steps);
        EXPECT_EQ(f->value, c.value);
        EXPECT_EQ(f->caretIndex, c.caret);
        EXPECT_TRUE(isValidUtf8(f->value));
        // The displayed text has to follow the value after each script, not just the value itself.
        EXPECT_STREQ(f->text->getText(), c.value);
        f->destroy();
    }
}

TEST_F(InputFieldTest, SetCaretClampsAndNeverSplitsACharacter)
{
    // By bytes, a is at 0, the three-byte character at 1 to 3 and b at 4, with the end at 5.
    InputField* f = makeField("a\xE2\x82\xAC"
                              "b");
    // Pairs of requested and resulting index. 2 and 3 fall inside the three-byte character and go
    // back to its start at 1; -5 and 99 are clamped to 0 and 5.
    const int cases[][2] = {{-5, 0}, {0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 4}, {5, 5}, {99, 5}};
    for (const auto& c : cases)
    {
        f->setCaret(c[0]);
        EXPECT_EQ(f->caretIndex, c[1]) << "index " << c[0];
    }
    // Asking for 3 puts the caret at 1, so the x lands before the three-byte character instead of
    // between its bytes.
    f->setCaret(3);
    f->insertText("x");
    EXPECT_EQ(f->value, "ax\xE2\x82\xAC"
                        "b");
    f->destroy();
}

TEST_F(InputFieldTest, KeysMarkTheEventOnlyWhenTheyActed)
{
    InputField* f = makeField("ab");
    f->focus();
    EXPECT_FALSE(send(rs::EIK_KeyDown, DEL)) << "delete at the end";
    EXPECT_TRUE(send(rs::EIK_KeyDown, BS));
    EXPECT_TRUE(send(rs::EIK_KeyDown, L));
    // The caret is already at 0 after the Backspace and the Left, yet Home is still consumed. The
    // removal keys differ: with nothing to remove they let the event pass.
    EXPECT_TRUE(send(rs::EIK_KeyDown, H));
    EXPECT_FALSE(send(rs::EIK_KeyDown, BS)) << "backspace at the start";
    EXPECT_FALSE(send(rs::EIK_KeyDown, 40)) << "another key";
    EXPECT_FALSE(send(rs::EIK_KeyDown, InputField::kKeyV)) << "V without Control";
    EXPECT_TRUE(typeChar('z'));
    f->destroy();
}

TEST_F(InputFieldTest, KeysReachOnlyAFocusedVisibleField)
{
    // An extra node between scene and field, so that the field can be hidden through its parent
    // while its own visible flag stays on.
    auto* holder = new r2::Node(scene.get());
    InputField* f = makeField("ab", holder);
    InputField* other = makeField("cd");
    // Unfocused: nothing changes and nothing is consumed.
    EXPECT_FALSE(typeChar('x'));
    EXPECT_FALSE(send(rs::EIK_KeyDown, BS));
    EXPECT_EQ(f->value, "ab");
    // Focused but under a hidden node.
    f->focus();
    holder->visible = false;
    EXPECT_FALSE(typeChar('x'));
    EXPECT_FALSE(send(rs::EIK_KeyDown, BS));
    EXPECT_FALSE(send(rs::EIK_KeyUp, InputField::kKeyEscape));
    EXPECT_EQ(f->value, "ab");
    // Hiding the parent blocks the keys but does not take the focus away, so typing works again as
    // soon as the parent is shown, with no new focus call.
    EXPECT_TRUE(f->isFocused());
    holder->visible = true;
    EXPECT_TRUE(typeChar('x'));
    EXPECT_EQ(f->value, "abx");
    EXPECT_EQ(other->value, "cd") << "only the focus target types";
    // Ends the field below it too, so f needs no destroy of its own.
    holder->destroy();
    other->destroy();
}

TEST_F(InputFieldTest, NotificationAndValidation)
{
    struct Case
    {
        bool onValidateOnly;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        // Typing never notifies; each removal does, with the new text.
        {false, {"ab", "b"}},
        // Only the validation does, with the whole text.
        {true, {"b"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.onValidateOnly ? "on validation only" : "on each removal");
        InputField* f = makeField();
        f->notifyOnValidateOnly = c.onValidateOnly;
        std::vector<std::string> calls;
        int validated = 0, blurred = 0;
        // Stores a copy of the text at the time of each call, since the reference follows later
        // edits.
        f->onChangeHandler = [&](std::string& s) { calls.push_back(s); };
        f->onValidated.add([&] { ++validated; });
        f->onBlurred.add([&] { ++blurred; });
        f->focus();
        // The value goes from "abc" to "ab" with Backspace, then to "b" with Delete at the start:
        // two removals, and so two calls when notification is not limited to validation.
        run({type("abc"), key(BS), key(H), key(DEL)});
        // Validation acts on the release of the key, not on the press. In the first row it adds no
        // change call, but in both rows it fires onValidated once and takes the focus away.
        EXPECT_TRUE(send(rs::EIK_KeyUp, InputField::kKeyReturn));
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(validated, 1);
        EXPECT_EQ(blurred, 1);
        EXPECT_FALSE(f->isFocused());
        f->destroy();
    }
}

TEST_F(InputFieldTest, KeypadEnterValidatesAndEscapeLeavesWithoutNotifying)
{
    InputField* f = makeField();
    f->notifyOnValidateOnly = true;
    int changes = 0, validated = 0, blurred = 0;
    f->onChangeHandler = [&](std::string&) { ++changes; };
    f->onValidated.add([&] { ++validated; });
    f->onBlurred.add([&] { ++blurred; });
    f->focus();
    typeText("hi");
    // Escape gives up the focus but does not restore the old text: the typed "hi" stays, and
    // neither the change handler nor onValidated hears of it.
    EXPECT_TRUE(send(rs::EIK_KeyUp, InputField::kKeyEscape));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(validated, 0);
    EXPECT_EQ(blurred, 1);
    EXPECT_EQ(f->value, "hi");
    EXPECT_FALSE(f->caret->visible);
    f->focus();
    EXPECT_TRUE(f->caret->visible);
    EXPECT_TRUE(send(rs::EIK_KeyUp, InputField::kKeyKeypadEnter));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(validated, 1);
    f->destroy();
}

// Each row lets a handler destroy the field in the middle of a key event. The event must still
// come back as consumed, the watch must read null, and the scene must not keep the dead field as
// its focus.
TEST_F(InputFieldTest, AFieldDestroyedByItsOwnHandlersIsNotTouchedAgain)
{
    struct Row
    {
        const char* name;
        int kind;
        int key;
        std::function<void(InputField*)> arm;
    };
    const Row rows[] = {
        {"Return, change handler", rs::EIK_KeyUp, InputField::kKeyReturn,
         [](InputField* f) {
             f->notifyOnValidateOnly = true;
             f->onChangeHandler = [f](std::string&) { f->destroy(); };
         }},
        {"Return, validation handler", rs::EIK_KeyUp, InputField::kKeyReturn,
         [](InputField* f) { f->onValidated.add([f] { f->destroy(); }); }},
        {"Backspace", rs::EIK_KeyDown, InputField::kKeyBackspace,
         [](InputField* f) { f->onChangeHandler = [f](std::string&) { f->destroy(); }; }},
        {"Delete", rs::EIK_KeyDown, InputField::kKeyDelete,
         [](InputField* f) {
             // Delete removes nothing at the end of the text, where the caret stands, and the
             // handler would not run; from 0 it has the b to remove.
             f->setCaret(0);
             f->onChangeHandler = [f](std::string&) { f->destroy(); };
         }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        InputField* f = makeField("bye");
        f->focus();
        // Armed after the focus call, so the caret that the Delete row sets is the one the key
        // finds.
        row.arm(f);
        const r2::NodeWatch watch(f);
        EXPECT_TRUE(send(row.kind, row.key));
        EXPECT_EQ(watch.get(), nullptr);
        EXPECT_EQ(scene->focus, nullptr);
    }
    // Ended during its own update, by its behaviour.
    InputField* f = makeField("bye");
    // The behaviour runs inside update and ends the node, so update must not use the field after
    // calling it.
    f->bhv = [](r2::Node* n) { n->destroy(); };
    const r2::NodeWatch watch(f);
    f->update(1.0);
    EXPECT_EQ(watch.get(), nullptr);
}

TEST_F(InputFieldTest, Placeholder)
{
    InputField* f = makeField();
    // The placeholder is put into value itself, and placeholderShown tells it apart from real
    // text. Code that reads value has to look at that flag, or it would take "Name" for an entry.
    f->setPlaceholder("Name");
    EXPECT_TRUE(f->placeholderShown);
    EXPECT_EQ(f->value, "Name");
    EXPECT_EQ(textColorOf(f), f->placeholderColor);
    // Focus empties it; the caret goes to 0.
    f->focus();
    EXPECT_FALSE(f->placeholderShown);
    EXPECT_EQ(f->value, "");
    EXPECT_EQ(f->caretIndex, 0);
    EXPECT_EQ(textColorOf(f), f->desc.textColor);
    // Left empty, it comes back on blur.
    f->blur();
    EXPECT_TRUE(f->placeholderShown);
    EXPECT_EQ(f->value, "Name");
    // A typed text equal to the placeholder is the user's and stays through blur and focus.
    f->focus();
    // Typed by the user, this equals the placeholder letter for letter. Comparing the strings on
    // blur or focus would wipe it, so the flag has to decide.
    typeText("Name");
    f->blur();
    EXPECT_FALSE(f->placeholderShown);
    f->focus();
    EXPECT_EQ(f->value, "Name");
    EXPECT_EQ(f->caretIndex, 4);
    f->destroy();
}

TEST_F(InputFieldTest, InsertingOverThePlaceholderReplacesIt)
{
    InputField* f = makeField();
    f->setPlaceholder("Search");
    // No focus call comes first: insertText has to drop the shown placeholder by itself, or the
    // value would come out as a mix of both texts.
    f->insertText("ok");
    EXPECT_EQ(f->value, "ok");
    EXPECT_FALSE(f->placeholderShown);
    f->setText("hello");
    // Turns the current text, "hello", into the placeholder and shows it as such at once.
    f->setPlaceholderFromText(r::Color(0.5f, 0.5f, 0.5f, 1.0f));
    EXPECT_EQ(f->placeholder, "hello");
    EXPECT_TRUE(f->placeholderShown);
    f->destroy();
}

TEST_F(InputFieldTest, TypedCharacters)
{
    struct Case
    {
        uint32_t code;
        const char* inserted; // null: refused
        // A refused character must leave the event unconsumed too, so that something else may
        // still handle it.
        bool marked;
    };
    const Case cases[] = {
        {'a', "a", true},
        {0, nullptr, false},
        {8, nullptr, false},
        {24, nullptr, false},
        {27, nullptr, false}, // escape
        {31, nullptr, false},
        {127, nullptr, false},
        {0x85, nullptr, false}, // C1 next line
        {0xD800, nullptr, false},
        {0xDFFF, nullptr, false},
        {0x110000, nullptr, false},
        {' ', " ", true},
        {0x100, "\xC4\x80", true},      // low byte below 25: a letter all the same
        {0x2000, "\xE2\x80\x80", true}, // low byte 0
        {0x4E00, "\xE4\xB8\x80", true},
        {0x1D11E, "\xF0\x9D\x84\x9E", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "code " << c.code);
        InputField* f = makeField();
        f->focus();
        EXPECT_EQ(typeChar(c.code), c.marked);
        EXPECT_EQ(f->value, c.inserted ? c.inserted : "");
        f->destroy();
    }
}

TEST_F(InputFieldTest, ByteLimitOfTypedCharacters)
{
    struct Case
    {
        size_t filled;
        const char* typed;
        bool accepted;
    };
    // The limit is 600 bytes and a character goes in whole or not at all: 598 + 2 and 596 + 4
    // reach 600 and are taken, 599 + 2 and 597 + 4 would make 601 and are refused.
    const Case cases[] = {
        {599, "a", true},
        {600, "a", false},
        {598, "\xC3\xA9", true},
        {599, "\xC3\xA9", false},
        {597, "\xF0\x9D\x84\x9E", false},
        {596, "\xF0\x9D\x84\x9E", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.filled << " bytes and " << c.typed);
        InputField* f = makeField(std::string(c.filled, 'x'));
        f->focus();
        typeText(c.typed);
        // Both sides count bytes, strlen included, so a four-byte character adds 4.
        EXPECT_EQ(f->value.size(), c.accepted ? c.filled + std::strlen(c.typed) : c.filled);
        EXPECT_LE(f->value.size(), size_t(InputField::kDefaultMaxLength));
        f->destroy();
    }
}

// Needs neither font nor scene, since sanitizePaste is called on the class, without a field.
TEST(InputFieldPaste, SanitizedForOneLine)
{
    struct Case
    {
        const char* name;
        const char* clipboard;
        const char* pasted;
    };
    // A carriage return with its line feed gives one space, not two. An escape character goes, but
    // the printable "[0m" after it stays. Broken bytes are replaced one for one, so the cut
    // sequence of two bytes gives two U+FFFD, while encoded surrogates vanish.
    const Case cases[] = {
        {"null", nullptr, ""},
        {"empty", "", ""},
        {"plain", "print(1)", "print(1)"},
        {"line breaks and tabs become spaces", "a\r\nb\nc\rd\te", "a b c d e"},
        {"control characters are dropped",
         "a\x01\x1b[0m\x7f"
         "b",
         "a[0mb"},
        {"C1 controls are dropped",
         "a\xC2\x85"
         "b",
         "ab"},
        {"encoded surrogates are dropped",
         "a\xED\xA0\x80\xED\xB0\x80"
         "b",
         "ab"},
        {"a stray byte becomes U+FFFD",
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"a cut sequence becomes U+FFFD", "a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"multi-byte text is kept", "\xC3\xA9\xF0\x9D\x84\x9E", "\xC3\xA9\xF0\x9D\x84\x9E"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string out = InputField::sanitizePaste(c.clipboard);
        EXPECT_EQ(out, c.pasted);
        EXPECT_TRUE(isValidUtf8(out));
    }
}

TEST_F(InputFieldTest, ControlVPastesTheDearImGuiClipboard)
{
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGuiContext* context = ImGui::CreateContext();
    InputField* f = makeField("[]");
    f->focus();
    // Moves the caret between the brackets, so the later values show that a paste goes in at the
    // caret and not at the end.
    press(L);

    // Dear ImGui answers null while its clipboard is empty: nothing is pasted, nothing breaks.
    ASSERT_EQ(ImGui::GetClipboardText(), nullptr);
    holdControl(true);
    // The shortcut is consumed even though there is nothing to paste.
    EXPECT_TRUE(send(rs::EIK_KeyDown, InputField::kKeyV));
    EXPECT_EQ(f->value, "[]");

    // The line break becomes a space and the control character is dropped, which leaves "a b" and
    // a two-byte character: 5 bytes, taking the caret from 1 to 6.
    ImGui::SetClipboardText("a\nb\x01\xC3\xA9");
    EXPECT_TRUE(send(rs::EIK_KeyDown, InputField::kKeyV));
    EXPECT_EQ(f->value, "[a b\xC3\xA9]");
    EXPECT_EQ(f->caretIndex, 6);

    // Without Control, V is only a key.
    holdControl(false);
    EXPECT_FALSE(send(rs::EIK_KeyDown, InputField::kKeyV));
    EXPECT_EQ(f->value, "[a b\xC3\xA9]");

    // The byte limit holds for typing, not for a paste.
    holdControl(true);
    // 700 bytes join the 7 already there, which makes 707 and passes the typing limit of 600. The
    // character typed next is refused for that reason, but unlike a control character it is still
    // consumed.
    const std::string big(700, 'p');
    ImGui::SetClipboardText(big.c_str());
    EXPECT_TRUE(send(rs::EIK_KeyDown, InputField::kKeyV));
    EXPECT_EQ(f->value.size(), 707u);
    EXPECT_TRUE(typeChar('q')) << "refused, but still consumed";
    EXPECT_EQ(f->value.size(), 707u);

    f->destroy();
    ImGui::DestroyContext(context);
    ImGui::SetCurrentContext(previous);
}

TEST_F(InputFieldTest, CaretStandsBeforeTheGlyphOfItsCharacter)
{
    InputField* f = makeField();
    // No glyph: x 1.
    f->setCaret(0);
    EXPECT_FLOAT_EQ(f->caret->x, 1.0f);
    // Glyph n is at 1 + 8n: the caret goes one to its left; past the last glyph, one to the right
    // of its right edge (x + 6).
    f->setText("\xC3\xA9\xE2\x82\xAC"
               "a");
    struct Case
    {
        int index;
        float x;
    };
    // The characters start at bytes 0, 2 and 5, with the end at 6. Their glyphs stand at 1, 9 and
    // 17, so the caret goes to 0, 8 and 16, and at the end to 17 + 6 + 1 = 24.
    const Case cases[] = {{0, 0.0f}, {2, 8.0f}, {5, 16.0f}, {6, 24.0f}};
    for (const Case& c : cases)
    {
        f->setCaret(c.index);
        EXPECT_FLOAT_EQ(f->caret->x, c.x) << "index " << c.index;
    }
    // As a child of the text, the caret has its x measured from the text's origin, so the field's
    // padding does not enter the numbers above.
    EXPECT_EQ(f->caret->parent, static_cast<r2::Node*>(f->text));
    f->destroy();
}

TEST_F(InputFieldTest, ConstructionAndPlacement)
{
    InputFieldDesc d;
    d.font = font.get();
    d.text = "abc";
    d.width = 100.0f;
    d.padding = 3.0f;
    // Places the text from the right edge of the field; its x then depends on the measured width
    // of the text, as checked below.
    d.useTextX = false;
    auto* f = new InputField(d, scene.get());
    EXPECT_EQ(f->value, "abc");
    EXPECT_EQ(f->scissor->parent, static_cast<r2::Node*>(f));
    EXPECT_EQ(f->text->parent, static_cast<r2::Node*>(f->scissor));
    // For a width of 100 the clip is 4 wider; its height is 2 * 3 + 10 + 1 = 17, from the paddings
    // and the font size.
    EXPECT_DOUBLE_EQ(f->scissor->clipWidth, 104.0);
    EXPECT_DOUBLE_EQ(f->scissor->clipHeight, 2 * 3.0 + kFontSize + 1);
    // Right-aligned: the text ends at the width.
    EXPECT_FLOAT_EQ(static_cast<float>(f->text->x), 100.0f - f->text->measure("abc").x);
    EXPECT_FLOAT_EQ(static_cast<float>(f->text->y), 3.0f);
    // The caret is hidden from the start and appears with the focus.
    EXPECT_FALSE(f->caret->visible);
    EXPECT_EQ(f->getRegisteredScene(), scene.get()) << "built under a node already in a scene";
    f->destroy();
}

TEST_F(InputFieldTest, CaretBlinks)
{
    InputField* f = makeField();
    f->focus();
    f->update(0.15);
    EXPECT_DOUBLE_EQ(f->caret->alpha, 1.0);
    // The time adds up to 0.25, which passes the blink step of 0.2, so the caret turns off. The
    // 0.05 left over is carried on instead of being reset, and the next 0.2 makes 0.25 again and
    // turns it back on.
    f->update(0.1);
    EXPECT_DOUBLE_EQ(f->caret->alpha, 0.0);
    EXPECT_NEAR(f->blinkTime, 0.05, 1e-6);
    f->update(0.2);
    EXPECT_DOUBLE_EQ(f->caret->alpha, 1.0);
    f->destroy();
}

} // namespace
