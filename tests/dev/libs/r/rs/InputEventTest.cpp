/*
 * Checks the rs input queries against a fake input manager that records each (device, code) pair
 * it is asked for, and checks how InputEvent is built, printed and classified. A test sets the
 * language or the keys held in a frame, makes a query, then looks at the answer or at the recorded
 * pairs. The language text and the record are shared state: the fixture puts its own language
 * source in place for each test, and a test clears the record before the query whose pairs it
 * examines.
 */
#include "rs/InputEvent.h"

#include "ri18n/Languages.h"

#include "dev/libs/r/rs/FrameHarness.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using rtest::FakeInput;
constexpr int kKeyboard = Vantu::kDeviceKeyboard;
constexpr int kEventMouse = Vantu::kDeviceMouse;

// Read through the callback, so assigning it changes the layout for the following queries without
// installing the source again.
const char* g_language = "";
const char* language()
{
    return g_language;
}

class InputEventTest : public rtest::FrameHarness
{
protected:
    void SetUp() override
    {
        FrameHarness::SetUp();
        g_language = "";
        rs::setMainLanguageSource(&language);
    }
    void TearDown() override
    {
        // Takes the callback out again so that it does not stay installed after this fixture's
        // tests.
        rs::setMainLanguageSource(nullptr);
        FrameHarness::TearDown();
    }
    // The keyboard codes the input manager was asked for.
    std::vector<int> askedKeyboard()
    {
        std::vector<int> codes;
        for (auto [device, code] : input.asked)
        {
            if (device == kKeyboard)
                codes.push_back(code);
        }
        // Empties the whole record, pairs of other devices included, so the next call reports only
        // queries made after this one.
        input.asked.clear();
        return codes;
    }
};

TEST_F(InputEventTest, FrenchLayoutRemap)
{
    struct Case
    {
        const char* language;
        int code;
        int asked;
    };
    // Each row gives the language, the code queried and the code that must reach the keyboard.
    // French swaps 29 with 45 and 51 with 54 in both directions and leaves 30 alone; "fra" gets no
    // remap, so a mere "fr" prefix is not enough.
    const Case cases[] = {
        {"fr", 29, 45}, {"fr", 45, 29}, {"fr", 51, 54},  {"fr", 54, 51},
        {"fr", 30, 30}, {"en", 29, 29}, {"fra", 29, 29}, {"", 45, 45},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(std::string(k.language) + " " + std::to_string(k.code));
        g_language = k.language;
        input.asked.clear();
        rs::isKeyDown(k.code);
        EXPECT_EQ(askedKeyboard(), std::vector<int>{k.asked});
    }
    // Pads and the mouse keep the code; arrows and raw queries are never remapped.
    g_language = "fr";
    input.asked.clear();
    rs::isAnyDown(29);
    // Without a recorded pair the loop below would pass without checking anything.
    ASSERT_FALSE(input.asked.empty());
    for (auto [device, code] : input.asked)
        EXPECT_EQ(code, device == kKeyboard ? 45 : 29);
    input.asked.clear();
    rs::isRawJustPressed(kKeyboard, 29);
    // This call also empties the record, so the front pair checked next comes from isDown.
    EXPECT_EQ(askedKeyboard().front(), 29);
    rs::isDown(3, 29);
    EXPECT_EQ(input.asked.front(), (FakeInput::Key{3, 29}));
}

// Started as the program starts it, the localisation feeds the remap: no test source needed.
TEST_F(InputEventTest, TheLanguageModuleFeedsTheRemap)
{
    // Drops the fixture's source, so the remap can no longer follow g_language.
    rs::setMainLanguageSource(nullptr);
    ri18n::reset();
    ri18n::initLanguage();
    ASSERT_TRUE(ri18n::setMainLanguage("fr"));
    input.asked.clear();
    rs::isKeyDown(29);
    EXPECT_EQ(askedKeyboard(), std::vector<int>{45}) << "A reads the Q key";
    ASSERT_TRUE(ri18n::setMainLanguage("en"));
    rs::isKeyDown(29);
    EXPECT_EQ(askedKeyboard(), std::vector<int>{29}) << "a language change takes effect at once";
    ri18n::reset();
}

TEST_F(InputEventTest, EdgesOverFrames)
{
    const FakeInput::Key a{kKeyboard, 29};
    const FakeInput::Key pad4Left{4, 0};
    // Each frame() call states what is held in that frame, and edges come from comparing
    // neighbouring frames. Key 29 is held in frames one and two and gone in three and four: just
    // pressed in the first, only down in the second, just released in the third, and no edge in
    // the fourth.
    input.frame({a, pad4Left});
    EXPECT_TRUE(rs::isKeyJustPressed(29));
    EXPECT_TRUE(rs::isLeftJustPressed());
    EXPECT_TRUE(rs::isAnyJustPressed(29));
    input.frame({a, pad4Left});
    EXPECT_FALSE(rs::isKeyJustPressed(29));
    EXPECT_TRUE(rs::isKeyDown(29));
    EXPECT_TRUE(rs::isLeftHeld());
    EXPECT_FALSE(rs::isLeftJustPressed());
    input.frame({});
    EXPECT_TRUE(rs::isKeyJustReleased(29));
    EXPECT_TRUE(rs::isAnyJustReleased(29));
    EXPECT_TRUE(rs::isKeyUp(29));
    input.frame({});
    EXPECT_FALSE(rs::isKeyJustReleased(29));

    // The pad search stops at the first match.
    input.frame({{2, 5}, {6, 5}});
    input.asked.clear();
    EXPECT_TRUE(rs::isAnyPadDown(5));
    // Pads 2 and 6 both hold code 5; the last pair asked being pad 2 shows that the search did not
    // go on to pad 6.
    EXPECT_EQ(input.asked.back(), (FakeInput::Key{2, 5}));

    // A buffered mouse press counts only while buffering is on.
    input.frame({});
    input.bufferPress(kEventMouse, 133);
    EXPECT_FALSE(rs::isAnyJustPressed(133));
    // The press buffered above is still there, so switching buffering on makes it count without a
    // new frame.
    input.buffering = true;
    EXPECT_TRUE(rs::isAnyJustPressed(133));

    input.frame({{kEventMouse, 135}});
    EXPECT_TRUE(rs::isMouseJustPressed(135));
    input.frame({});
    // The button was held in the previous frame and is up in this one, so the query looks one
    // frame back.
    EXPECT_TRUE(rs::wasAnyMouseButtonDown());
    input.wheel = 2.0f;
    EXPECT_FLOAT_EQ(rs::getMouseWheel(), 2.0f);
}

TEST_F(InputEventTest, KindsNamesAndSources)
{
    rs::InputEvent wheel(rs::EIK_Wheel, 10.6f, 20.2f);
    EXPECT_EQ(wheel.toString(), "EIK_Wheel[11.000000,20.000000]");
    // Halves go to the even neighbour: 2.5 prints as 2 and 3.5 as 4.
    EXPECT_EQ(rs::InputEvent(rs::EIK_Wheel, 2.5f, 3.5f).toString(), "EIK_Wheel[2.000000,4.000000]");
    // A kind without a name prints only the brackets and the coordinates.
    EXPECT_EQ(rs::InputEvent(42, 1.0f, 2.0f).toString(), "[1.000000,2.000000]");
    EXPECT_EQ(wheel.source, rs::kSourceNone);
    EXPECT_EQ(wheel.buttons, 0);
    EXPECT_EQ(wheel.propagationStop, 0);
    EXPECT_FALSE(wheel.propagationSet);
    // The fields in their order: a byte for the stop, then the flag that a receiver decided.
    static_assert(std::is_same_v<decltype(wheel.propagationStop), uint8_t>);
    static_assert(offsetof(rs::InputEvent, source) < offsetof(rs::InputEvent, propagationStop) &&
                  offsetof(rs::InputEvent, propagationStop) < offsetof(rs::InputEvent, propagationSet) &&
                  offsetof(rs::InputEvent, propagationSet) < offsetof(rs::InputEvent, x));
    rs::InputEvent simulated;
    EXPECT_EQ(simulated.kind, rs::EIK_Simulated);
    EXPECT_EQ(simulated.source, rs::kSourceNone);

    // Indexed by kind, with 13 entries for kinds 0 to 12. A new kind needs its entry here, because
    // the loop runs up to EIK_Count. The values -1 and 13 try the first kinds outside the table.
    const bool interact[] = {true, true, true, false, true, true, true, true, true, false, false, false, false};
    EXPECT_FALSE(rs::InputEvent(-1, 0, 0).isInteractKind());
    EXPECT_FALSE(rs::InputEvent(13, 0, 0).isInteractKind());
    for (int kind = 0; kind < rs::EIK_Count; ++kind)
        EXPECT_EQ(rs::InputEvent(kind, 0, 0).isInteractKind(), interact[kind]) << kind;

    // Devices 9 and 10 have sources of their own; their neighbours 3 and 11, below and above, both
    // count as pads.
    EXPECT_EQ(rs::inputSourceOfDevice(3), rs::kSourcePad);
    EXPECT_EQ(rs::inputSourceOfDevice(9), rs::kSourceKeyboard);
    EXPECT_EQ(rs::inputSourceOfDevice(10), rs::kSourceMouse);
    EXPECT_EQ(rs::inputSourceOfDevice(11), rs::kSourcePad);
}

} // namespace
