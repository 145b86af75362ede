/*
 * Checks how rumble effects start, age and end, with the output call replaced by one that turns
 * each command into a text line. A test plays effects on numbered pads, moves time on through
 * update or ends them by id, then compares the lines sent with the effects the manager still
 * holds. Several tests clear the sent lines after their setup, so that the comparison covers just
 * the step under test.
 */
#include "engine_cpp/1-input/HapticMgr.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace Vantu;

class RecordingHaptics : public HapticMgr
{
public:
    void setRumble(int32_t pad, const float speeds[2], const HapticColor& color) override
    {
        // Of the colour only red is written, which is enough to tell a playing kRed effect (255)
        // from a quieted pad (0).
        char line[64];
        snprintf(line, sizeof(line), "%d %.2f %.2f %.0f", pad, speeds[0], speeds[1], color.r);
        sent.push_back(line);
    }
    std::vector<std::string> sent;
};

const HapticColor kRed = {255.0f, 0.0f, 0.0f, 0};

TEST(HapticMgr, PlayClampsAndSendsAtOnce)
{
    RecordingHaptics h;
    EXPECT_EQ(HapticMgr::getSingleton(), &h);
    // Both speeds lie outside 0 to 1, so 1.5 becomes 1.00 and -0.2 becomes 0.00.
    const float speeds[2] = {1.5f, -0.2f};
    const int32_t id = h.play(3, speeds, 100.0f, kRed);
    EXPECT_GE(id, 0);
    EXPECT_EQ(h.sent, (std::vector<std::string>{"3 1.00 0.00 255"}));
    ASSERT_EQ(h.getEffects().size(), 1u);
    EXPECT_EQ(h.getEffects().at(id).speeds[0], 1.0f);
    EXPECT_EQ(h.getEffects().at(id).elapsed, 0.0f);
    const int32_t next = h.play(3, speeds, 100.0f, kRed);
    EXPECT_EQ(next, id + 1);
}

TEST(HapticMgr, PadsOutsideTheSlotsAreRefused)
{
    RecordingHaptics h;
    const float speeds[2] = {1.0f, 1.0f};
    EXPECT_EQ(h.play(9, speeds, 10.0f, kRed), -1);
    EXPECT_EQ(h.play(-1, speeds, 10.0f, kRed), -1);
    EXPECT_TRUE(h.sent.empty());
    EXPECT_TRUE(h.getEffects().empty());
}

TEST(HapticMgr, EffectsRunOutOrRunUntilStopped)
{
    RecordingHaptics h;
    const float speeds[2] = {0.5f, 0.5f};
    h.play(0, speeds, 0.0f, kRed);
    const int32_t endless = h.play(1, speeds, -1.0f, kRed);
    h.play(2, speeds, 50.0f, kRed);
    h.sent.clear();
    h.update(16.0f);
    // Duration 0 ends on the first update.
    EXPECT_EQ(h.sent, (std::vector<std::string>{"0 0.00 0.00 0"}));
    // The pad 2 effect of length 50 ends early in this loop, adding the second line; the endless
    // one on pad 1 outlasts all 160000 units and sends nothing.
    for (int i = 0; i < 10000; ++i)
        h.update(16.0f);
    EXPECT_EQ(h.getEffects().size(), 1u);
    EXPECT_EQ(h.getEffects().count(endless), 1u);
    EXPECT_EQ(h.sent.size(), 2u);
    h.stop(endless + 100);
    EXPECT_EQ(h.getEffects().size(), 1u);
    h.stop(endless);
    EXPECT_TRUE(h.getEffects().empty());
    EXPECT_EQ(h.sent.back(), "1 0.00 0.00 0");
}

TEST(HapticMgr, EndingOneEffectResendsTheOtherOnItsPad)
{
    RecordingHaptics h;
    const float strong[2] = {1.0f, 1.0f};
    const float weak[2] = {0.25f, 0.25f};
    const int32_t longer = h.play(4, weak, 1000.0f, kRed);
    h.play(4, strong, 100.0f, kRed);
    h.sent.clear();
    // 150 passes the strong effect's 100 but not the weak one's 1000, so the pad drops to 0.25
    // instead of zero.
    h.update(150.0f);
    EXPECT_EQ(h.sent, (std::vector<std::string>{"4 0.25 0.25 255"}));
    EXPECT_EQ(h.getEffects().count(longer), 1u);
    h.stop(longer);
    EXPECT_EQ(h.sent.back(), "4 0.00 0.00 0");
}

TEST(HapticMgr, StopAllQuietsEveryPadInIdOrderAndRemoveLeavesThePad)
{
    RecordingHaptics h;
    const float speeds[2] = {1.0f, 0.0f};
    h.play(2, speeds, -1.0f, kRed);
    const int32_t kept = h.play(5, speeds, -1.0f, kRed);
    h.play(2, speeds, -1.0f, kRed);
    h.sent.clear();
    EXPECT_TRUE(h.removeEffect(kept));
    EXPECT_FALSE(h.removeEffect(kept));
    EXPECT_TRUE(h.sent.empty());
    h.stopAll();
    // Pad 2 appears twice because two effects were still playing on it; pad 5 is absent because
    // removeEffect took its effect out without a command.
    EXPECT_EQ(h.sent, (std::vector<std::string>{"2 0.00 0.00 0", "2 0.00 0.00 0"}));
    EXPECT_TRUE(h.getEffects().empty());
}

TEST(HapticMgr, InitNeedsAnInputManager)
{
    RecordingHaptics h;
    vtest::AssertCapture capture;
    h.init();
    EXPECT_EQ(capture.countExpression("InputMgr::getSingleton()"), 1u);
}

} // namespace
