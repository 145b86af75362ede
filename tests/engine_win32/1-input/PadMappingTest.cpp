/*
 * Checks how raw pad buttons and axes become key values, and how pad tables and descriptors are
 * looked up. Most tests fill a RawPad, run it through translatePad with a mapping table and
 * compare the result at the index of a key. A table is a run of {key, kind, source} entries closed
 * by kKeyMapEnd. The rest call padMapValue for a single entry or the lookup functions directly, so
 * no device is needed.
 */
#include "engine_win32/1-input/PadMapping.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace Vantu;

// Holds raw control arrays and hands them to the translation by pointer and count. The setters
// write m_value directly and do not check the index, so it must be below the sizes given to the
// constructor.
struct RawPad
{
    std::vector<PadRawControl> buttons;
    std::vector<PadRawControl> axes;
    RawPad(uint32_t b, uint32_t a) : buttons(b, PadRawControl{}), axes(a, PadRawControl{}) {}
    void button(uint32_t i, bool down) { buttons[i].m_value = down ? 1.0f : 0.0f; }
    void axis(uint32_t i, float v) { axes[i].m_value = v; }
    std::vector<float> translate(const PadMapEntry* mapping) const
    {
        // One value per key, so results are read as v[key]. A null mapping is passed on as it is,
        // which the test without a table relies on.
        std::vector<float> values(PAD_END_ENUM, 0.0f);
        translatePad(mapping, buttons.data(), static_cast<uint32_t>(buttons.size()), axes.data(),
                     static_cast<uint32_t>(axes.size()), values.data());
        return values;
    }
};

TEST(PadMapping, EachKindFromPresentAndMissingSources)
{
    RawPad pad(2, 2);
    pad.button(0, true);
    pad.axis(0, -0.5f);
    pad.axis(1, 0.75f);
    struct Case
    {
        // With axis 0 at -0.5 and axis 1 at 0.75, the cases pin the kinds: 1 reads a button, 2 the
        // axis as it is, 3 the axis negated, 4 its positive half, 5 its negative half as a
        // positive number. Kind 6 maps -1..1 to 0..1: (-0.5 + 1) / 2 = 0.25. Kinds 0, 7 and -3
        // give 0.
        int32_t kind;
        int32_t source;
        float expected;
    };
    const Case cases[] = {
        {0, 0, 0.0f},
        {1, 0, 1.0f},
        {1, 1, 0.0f},
        {1, 20, 0.0f},
        {1, -1, 0.0f},
        {2, 0, -0.5f},
        {2, 1, 0.75f},
        {2, 5, 0.0f},
        {2, -1, 0.0f},
        {3, 0, 0.5f},
        {3, 9, 0.0f},
        {4, 0, 0.0f},
        {4, 1, 0.75f},
        {5, 0, 0.5f},
        {5, 1, 0.0f},
        {6, 0, 0.25f},
        {6, 1, 0.875f},
        {7, 0, 0.0f},
        {-3, 1, 0.0f},
        // A missing trigger reads released, not half pressed.
        {6, 2, 0.0f},
        {6, -1, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " source " << c.source);
        // Key 22 is the same in all cases, so the result can differ only by kind and source. The
        // counts of 2 make sources 2, 5, 9 and 20 missing ones.
        const PadMapEntry e{22, c.kind, c.source};
        EXPECT_FLOAT_EQ(padMapValue(e, pad.buttons.data(), 2, pad.axes.data(), 2), c.expected);
    }
}

TEST(PadMapping, EachStickHasARadialDeadZone)
{
    // Maps the signed keys alone: 4 and 7 for the left stick, 10 and 13 for the right. The half
    // keys checked below have no entry and must be derived.
    const PadMapEntry sticks[] = {{4, 2, 0}, {7, 2, 1}, {10, 2, 2}, {13, 2, 3}, {kKeyMapEnd, 0, 0}};
    struct Case
    {
        float x, y;
        float ex, ey;
    };
    // The length of the stick vector decides, not one axis. (0.2, 0.1) is about 0.22 long and
    // becomes zero, while (0.2, 0.2) is about 0.28 long and passes. What passes is not rescaled.
    const Case cases[] = {
        {0.2f, 0.1f, 0.0f, 0.0f},   {0.2f, 0.2f, 0.2f, 0.2f},
        {0.05f, 0.3f, 0.05f, 0.3f}, // the stick as a whole: a small X with a large Y stays
        {-0.24f, 0.0f, 0.0f, 0.0f}, {-0.3f, -0.1f, -0.3f, -0.1f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        RawPad pad(0, 4);
        pad.axis(0, c.x);
        pad.axis(1, c.y);
        pad.axis(2, 0.9f); // the right stick is tested on its own
        const std::vector<float> v = pad.translate(sticks);
        EXPECT_FLOAT_EQ(v[4], c.ex);
        EXPECT_FLOAT_EQ(v[7], c.ey);
        // The halves follow the value after the dead zone: x = -0.3 gives key 5 = 0 and key 6 =
        // 0.3.
        EXPECT_FLOAT_EQ(v[5], std::max(c.ex, 0.0f));
        EXPECT_FLOAT_EQ(v[6], std::max(-c.ex, 0.0f));
        EXPECT_FLOAT_EQ(v[8], std::max(c.ey, 0.0f));
        EXPECT_FLOAT_EQ(v[9], std::max(-c.ey, 0.0f));
        EXPECT_FLOAT_EQ(v[10], 0.9f);
    }
}

TEST(PadMapping, SignedAxesRebuiltFromTheirHalvesOnly)
{
    // Both entries read axis 0 at -0.8: key 5 gets 0, key 6 gets 0.8, and the missing key 4 is
    // rebuilt as 0 - 0.8 = -0.8.
    const PadMapEntry halves[] = {{5, 4, 0}, {6, 5, 0}, {kKeyMapEnd, 0, 0}};
    RawPad pad(0, 1);
    pad.axis(0, -0.8f);
    std::vector<float> v = pad.translate(halves);
    EXPECT_FLOAT_EQ(v[4], -0.8f);
    EXPECT_FLOAT_EQ(v[6], 0.8f);
    // With the signed key mapped too, the signed key wins.
    const PadMapEntry both[] = {{5, 4, 0}, {6, 5, 0}, {4, 0, 0}, {kKeyMapEnd, 0, 0}};
    // Kind 0 yields 0, yet its entry still counts as mapping key 4. The halves are then taken from
    // that 0, so key 6 falls from 0.8 to 0.
    v = pad.translate(both);
    EXPECT_FLOAT_EQ(v[4], 0.0f);
    EXPECT_FLOAT_EQ(v[6], 0.0f);
}

TEST(PadMapping, XInputLayoutOnAnXInputDevice)
{
    // 15 buttons, 6 axes, in the order of the XInput state.
    RawPad pad(15, 6);
    // Raw triggers run from -1 at rest to 1 fully pressed, while their keys run from 0 to 1.
    pad.axis(4, -1.0f);
    pad.axis(5, 1.0f);
    pad.axis(1, 1.0f);    // thumb pushed up
    pad.button(10, true); // A
    pad.button(13, true); // Y
    pad.button(0, true);  // d-pad up
    pad.button(14, true); // guide: no key
    const std::vector<float> v = pad.translate(g_padMapXInput);
    EXPECT_FLOAT_EQ(v[22], 0.0f) << "trigger at rest";
    EXPECT_FLOAT_EQ(v[23], 1.0f) << "trigger fully pressed";
    EXPECT_FLOAT_EQ(v[7], 1.0f) << "up is positive";
    EXPECT_FLOAT_EQ(v[8], 1.0f);
    EXPECT_FLOAT_EQ(v[18], 1.0f) << "A is cross";
    EXPECT_FLOAT_EQ(v[16], 1.0f) << "Y is triangle";
    EXPECT_FLOAT_EQ(v[3], 1.0f);
    // Keys 17 and 19 had no button pressed. Key 28 must stay 0 although the guide button is down.
    EXPECT_FLOAT_EQ(v[17], 0.0f);
    EXPECT_FLOAT_EQ(v[19], 0.0f);
    EXPECT_FLOAT_EQ(v[28], 0.0f);
}

TEST(PadMapping, DualShock4LayoutReadsItsHatAsTwoAxes)
{
    // 14 buttons; axes: right Y, right X, left Y, left X, hat x, hat y, R2, L2.
    RawPad pad(14, 8);
    pad.axis(4, 1.0f);
    pad.axis(5, -1.0f);   // up and right
    pad.axis(2, -1.0f);   // left stick pushed up (y down positive)
    pad.axis(7, 1.0f);    // L2 pressed
    pad.axis(6, -1.0f);   // R2 at rest
    pad.button(1, true);  // cross
    pad.button(13, true); // touch pad
    const std::vector<float> v = pad.translate(g_padMapDS4);
    // Hat y at -1 is up and sets key 3, hat x at 1 is right and sets key 2. The opposite
    // directions, keys 0 and 1, must stay released.
    EXPECT_FLOAT_EQ(v[3], 1.0f);
    EXPECT_FLOAT_EQ(v[2], 1.0f);
    EXPECT_FLOAT_EQ(v[0], 0.0f);
    EXPECT_FLOAT_EQ(v[1], 0.0f);
    EXPECT_FLOAT_EQ(v[7], 1.0f);
    EXPECT_FLOAT_EQ(v[22], 1.0f);
    EXPECT_FLOAT_EQ(v[23], 0.0f);
    EXPECT_FLOAT_EQ(v[18], 1.0f);
    EXPECT_FLOAT_EQ(v[28], 1.0f);
}

TEST(PadMapping, NoTableOrAnEmptyOneGivesZeros)
{
    RawPad pad(15, 6);
    pad.button(0, true);
    pad.axis(0, 1.0f);
    const PadMapEntry empty[] = {{kKeyMapEnd, 0, 0}};
    for (const PadMapEntry* table : {static_cast<const PadMapEntry*>(nullptr), &empty[0]})
    {
        const std::vector<float> v = pad.translate(table);
        for (int32_t k = 0; k < PAD_END_ENUM; ++k)
            EXPECT_EQ(v[k], 0.0f) << k;
    }
}

TEST(PadMapping, BadEntriesAreReportedAndAnUnendedTableIsBounded)
{
    vtest::AssertCapture capture;
    RawPad pad(2, 0);
    pad.button(0, true);
    // Keys 29 and -1 lie outside the enum and are reported once apiece. The walk goes on after
    // them, so the good entry for key 18 still takes effect.
    const PadMapEntry bad[] = {{29, 1, 0}, {-1, 1, 0}, {18, 1, 0}, {kKeyMapEnd, 0, 0}};
    std::vector<float> v = pad.translate(bad);
    EXPECT_EQ(capture.countExpression("map.m_key >= PAD_BEGIN_ENUM && map.m_key < PAD_END_ENUM"), 2u);
    EXPECT_FLOAT_EQ(v[18], 1.0f);

    // No end entry: the walk stops at its bound (ASan checks the reads).
    std::vector<PadMapEntry> unended(kMaxPadMapEntries, PadMapEntry{20, 1, 0});
    v = pad.translate(unended.data());
    EXPECT_FLOAT_EQ(v[20], 1.0f);
    // The reverse lookup has to stop at the same bound: no entry reads button 7, so it runs
    // through the whole table before giving up.
    EXPECT_EQ(findMappedPadKey(unended.data(), 7), kKeyNone);
}

TEST(PadMapping, DescriptorsAndLists)
{
    EXPECT_EQ(findPadDescriptor(0x045E, 0x028E, true), &g_padDescXInput);
    EXPECT_EQ(findPadDescriptor(0x054C, 0x05C4, false), &g_padDescDS4);
    EXPECT_EQ(findPadDescriptor(0x054C, 0x09CC, false), &g_padDescDS4v2);
    EXPECT_EQ(findPadDescriptor(0x054C, 0x0268, false), nullptr) << "DS3 is in neither list";
    // This product has no descriptor of its own and is also on the exclusion list checked next.
    EXPECT_EQ(findPadDescriptor(0x045E, 0x02EA, false), nullptr);
    for (int32_t product : {0x02DD, 0x02D1, 0x02E3, 0x02EA, 0x02FD})
        EXPECT_TRUE(isPadExcluded(0x045E, product)) << product;
    EXPECT_FALSE(isPadExcluded(0x045E, 0x028E)) << "what XInput pads report";
    EXPECT_STREQ(g_padDescDS4.m_name, "DS4");
    // Looks up the key for a raw button index: button 10 is A, which is key 18, and button 14 is
    // the guide, which has no key.
    EXPECT_EQ(findMappedPadKey(g_padMapXInput, 10), 18);
    EXPECT_EQ(findMappedPadKey(g_padMapXInput, 14), kKeyNone);
    EXPECT_EQ(findMappedPadKey(g_padMapDS4, 4), 20);
    EXPECT_EQ(findMappedPadKey(g_padMapDS4, 5), 21) << "button 5, not the hat axis 5";
}

} // namespace
