// The input script of the headless runs: commands in frame order, the press and click forms as
// two events, and malformed commands refused with the reason while the others are kept.

#include "game/TestHooks.h"
#include "platform/Input.h"
#include "platform/InputPost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Action = TestHooks::Action;
using Command = TestHooks::Command;

// The script is out of order on purpose: frame 30 is written before 10, yet comes out after it.
// Semicolons and newlines both separate commands, and the empty ones between them are skipped. A
// press or click at frame N becomes a down at N and an up at N + 1, so "12 click" gives 12 and 13.
TEST(TestHooksScript, CommandsInFrameOrder)
{
    std::vector<Command> out;
    std::string error;
    ASSERT_TRUE(TestHooks::parseScript("30 press 2; 10 move 800 450\n12 click;;  \n 40 down Space;41 up A", out, error))
        << error;
    struct Expected
    {
        uint64_t frame;
        Action action;
        int32_t scanCode;
        int32_t x, y;
    };
    // In "30 press 2" the 2 names a key and is no count. Fields a command does not use stay 0.
    const Expected expected[] = {
        {10, Action::Move, 0, 800, 450},
        {12, Action::MouseDown, 0, 0, 0},
        {13, Action::MouseUp, 0, 0, 0},
        {30, Action::KeyDown, plat::input::DIK_2, 0, 0},
        {31, Action::KeyUp, plat::input::DIK_2, 0, 0},
        {40, Action::KeyDown, plat::input::DIK_SPACE, 0, 0},
        {41, Action::KeyUp, plat::input::DIK_A, 0, 0},
    };
    // Stops the test on a mismatch, since the loop indexes expected by the size of out.
    ASSERT_EQ(out.size(), std::size(expected));
    for (size_t i = 0; i < out.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[i].frame, expected[i].frame);
        EXPECT_EQ(out[i].action, expected[i].action);
        EXPECT_EQ(out[i].scanCode, expected[i].scanCode);
        EXPECT_EQ(out[i].x, expected[i].x);
        EXPECT_EQ(out[i].y, expected[i].y);
    }
}

TEST(TestHooksScript, MalformedCommandsAreRefusedAndTheRestKept)
{
    struct Row
    {
        const char* command;
        const char* reason;
    };
    // Frame numbers start at 1, so 0 and -3 are refused just like a missing one.
    const Row rows[] = {
        {"press 2", "expected"},
        {"0 click", "expected"},
        {"-3 click", "expected"},
        {"5 jump", "unknown action"},
        {"5 press NoSuchKey", "unknown key"},
        {"5 down", "missing key name"},
        {"5 move 10", "expected \"move X Y\""},
        {"5 click now", "unexpected"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.command);
        std::vector<Command> out;
        std::string error;
        // One bad command makes the whole call return false, even though the good one after it is
        // parsed.
        EXPECT_FALSE(TestHooks::parseScript(std::string(row.command) + "; 7 mouseup", out, error));
        EXPECT_NE(error.find(row.reason), std::string::npos) << error;
        // A size of 1 also shows that "5 click now" left neither of its two events behind.
        ASSERT_EQ(out.size(), 1u) << "the good command stays";
        EXPECT_EQ(out[0].action, Action::MouseUp);
    }
}

} // namespace
