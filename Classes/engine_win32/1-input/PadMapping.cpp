/*
 * Turns a pad's raw buttons and axes into key values by means of small tables. findPadDescriptor
 * picks the descriptor, and so the table, for a pad, while isPadExcluded tells which devices are
 * to be left alone. translatePad then walks the table, takes each value from padMapValue, and
 * finishes the sticks in three ordered passes. findMappedPadKey goes the other way, from a raw
 * button to a key. The tables and lists are constant, so the results depend on the arguments
 * alone.
 */
#include "engine_win32/1-input/PadMapping.h"

#include "engine_cpp/1-debug/VantuAssert.h"

#include <algorithm>

namespace Vantu {

// Key names: 0 left, 1 down, 2 right, 3 up, 4/7 left stick X/Y, 10/13 right stick X/Y, 16
// triangle, 17 circle, 18 cross, 19 square, 20/21 L1/R1, 22/23 L2/R2, 24/25 L3/R3, 26 start,
// 27 select, 28 touch.
const PadMapEntry g_padMapXInput[] = {
    {3, 1, 0},  {1, 1, 1},  {0, 1, 2},  {2, 1, 3},   {26, 1, 4},  {27, 1, 5},         {28, 0, -1}, {24, 1, 6},
    {25, 1, 7}, {20, 1, 8}, {21, 1, 9}, {18, 1, 10}, {17, 1, 11}, {19, 1, 12},        {16, 1, 13}, {4, 2, 0},
    {7, 2, 1},  {10, 2, 2}, {13, 2, 3}, {22, 6, 4},  {23, 6, 5},  {kKeyMapEnd, 0, 0},
};

// The d-pad and L2/R2 (keys 0 to 3, 22 and 23) are plain buttons here, so they read 0 or 1 with
// nothing between. Both stick Y axes are negated, as in the DS4 table.
const PadMapEntry g_padMapDS3[] = {
    {3, 1, 4},  {1, 1, 6},   {0, 1, 7},   {2, 1, 5},   {26, 1, 3},  {27, 1, 0},         {28, 1, 16}, {24, 1, 1},
    {25, 1, 2}, {20, 1, 10}, {21, 1, 11}, {18, 1, 14}, {17, 1, 13}, {19, 1, 15},        {16, 1, 12}, {4, 2, 3},
    {7, 3, 2},  {10, 2, 1},  {13, 3, 0},  {22, 1, 8},  {23, 1, 9},  {kKeyMapEnd, 0, 0},
};

// The d-pad is the hat's pair of axes 4 (x) and 5 (y).
const PadMapEntry g_padMapDS4[] = {
    {3, 5, 5},   {1, 4, 5},  {0, 5, 4},  {2, 4, 4},  {26, 1, 9}, {27, 1, 8},         {28, 1, 13}, {24, 1, 10},
    {25, 1, 11}, {20, 1, 4}, {21, 1, 5}, {18, 1, 1}, {17, 1, 2}, {19, 1, 0},         {16, 1, 3},  {4, 2, 3},
    {7, 3, 2},   {10, 2, 1}, {13, 3, 0}, {22, 6, 7}, {23, 6, 6}, {kKeyMapEnd, 0, 0},
};

// Chosen by the isXInput flag and not by its ids: an XInput pad reports 045E and 028E, which would
// not match these zeros.
const PadDescriptor g_padDescXInput = {0x0000, 0x0000, g_padMapXInput, "XInput"};
const PadDescriptor g_padDescDS3 = {0x054C, 0x0268, g_padMapDS3, "DS3"};
const PadDescriptor g_padDescDS4 = {0x054C, 0x05C4, g_padMapDS4, "DS4"};
// A second product id for the same table; the haptics code accepts both ids too.
const PadDescriptor g_padDescDS4v2 = {0x054C, 0x09CC, g_padMapDS4, "DS4"};

namespace {

// This descriptor and the four after it serve the exclusion list, where just the vendor and
// product are compared.
const PadDescriptor g_padDescXBoxOne2015 = {0x045E, 0x02DD, g_padMapXInput, "XBox One Controller (2015)"};
const PadDescriptor g_padDescXBoxOne = {0x045E, 0x02D1, g_padMapXInput, "XBox One Controller"};
const PadDescriptor g_padDescXBoxOneElite = {0x045E, 0x02E3, g_padMapXInput, "XBox One Elite Controller"};
const PadDescriptor g_padDescXBoxOneS = {0x045E, 0x02EA, g_padMapXInput, "XBox One S Controller"};
const PadDescriptor g_padDescXBoxOneSBluetooth = {0x045E, 0x02FD, g_padMapXInput, "XBox One S Controller (bluetooth)"};

float clamp01(float v)
{
    return std::min(1.0f, std::max(0.0f, v));
}

} // namespace

const PadDescriptor* const g_recognisedPadDescriptors[] = {&g_padDescXInput, &g_padDescDS4, &g_padDescDS4v2};
// Counted here because the header declares the array without a size, so sizeof works only where
// the initialiser is visible.
const size_t g_recognisedPadDescriptorCount = sizeof(g_recognisedPadDescriptors) /
                                              sizeof(g_recognisedPadDescriptors[0]);

const PadDescriptor* const g_excludedPadDescriptors[] = {&g_padDescXBoxOne2015, &g_padDescXBoxOne,
                                                         &g_padDescXBoxOneElite, &g_padDescXBoxOneS,
                                                         &g_padDescXBoxOneSBluetooth};
const size_t g_excludedPadDescriptorCount = sizeof(g_excludedPadDescriptors) / sizeof(g_excludedPadDescriptors[0]);

// Gives null for an unknown pad, so the caller must test the result before reading its mapping.
const PadDescriptor* findPadDescriptor(int32_t vendorID, int32_t productID, bool isXInput)
{
    if (isXInput)
        return &g_padDescXInput;
    for (size_t i = 0; i < g_recognisedPadDescriptorCount; ++i)
    {
        const PadDescriptor* d = g_recognisedPadDescriptors[i];
        if (d->m_vendorID == vendorID && d->m_productID == productID)
            return d;
    }
    return nullptr;
}

bool isPadExcluded(int32_t vendorID, int32_t productID)
{
    for (size_t i = 0; i < g_excludedPadDescriptorCount; ++i)
    {
        const PadDescriptor* d = g_excludedPadDescriptors[i];
        if (d->m_vendorID == vendorID && d->m_productID == productID)
            return true;
    }
    return false;
}

float padMapValue(const PadMapEntry& entry, const PadRawControl* buttons, uint32_t buttonCount,
                  const PadRawControl* axes, uint32_t axisCount)
{
    // Sources outside the device's controls do not exist.
    const bool hasButton = entry.m_source >= 0 && static_cast<uint32_t>(entry.m_source) < buttonCount;
    // One source number is tested against both counts, as the kind alone decides which array it
    // indexes. Source 13 on a pad with 6 axes is a valid button and simply has no axis.
    const bool hasAxis = entry.m_source >= 0 && static_cast<uint32_t>(entry.m_source) < axisCount;
    const float axis = hasAxis ? axes[entry.m_source].m_value : 0.0f;
    switch (entry.m_kind)
    {
    case kPadMapButton: return hasButton && buttons[entry.m_source].m_value != 0.0f ? 1.0f : 0.0f;
    case kPadMapAxis: return axis;
    case kPadMapAxisNegated: return -axis;
    case kPadMapAxisPositive: return clamp01(axis);
    // With hat axis 5 at -1 (up), key 3 reads 1 through this case, while key 1 takes the positive
    // part and reads 0.
    case kPadMapAxisNegative: return clamp01(-axis);
    // A missing trigger reads released, not half pressed.
    case kPadMapAxisUnit: return hasAxis ? (axis + 1.0f) * 0.5f : 0.0f;
    // A kPadMapZero entry, such as touch in the XInput table, ends here and writes 0 over whatever
    // the key held.
    default: return 0.0f;
    }
}

// Keys without an entry keep what the caller put in values, except the stick halves, which are
// always rewritten. The stick axes are read even when unmapped, so values must be initialised
// beforehand.
void translatePad(const PadMapEntry* mapping, const PadRawControl* buttons, uint32_t buttonCount,
                  const PadRawControl* axes, uint32_t axisCount, float values[PAD_END_ENUM])
{
    bool mapped[PAD_END_ENUM] = {};
    if (mapping)
    {
        for (size_t i = 0; i < kMaxPadMapEntries && mapping[i].m_key != kKeyMapEnd; ++i)
        {
            const PadMapEntry& map = mapping[i];
            // A key outside the range would write past values; it is skipped and the later entries
            // still apply.
            if (!VANTU_VERIFY(map.m_key >= PAD_BEGIN_ENUM && map.m_key < PAD_END_ENUM))
                continue;
            // When a key is listed twice, the later entry wins.
            values[map.m_key] = padMapValue(map, buttons, buttonCount, axes, axisCount);
            if (map.m_key >= 4 && map.m_key <= 15)
                mapped[map.m_key] = true;
        }
    }

    // Signed axis, positive half, negative half.
    static const int32_t kSticks[4][3] = {{4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {13, 14, 15}};
    for (const auto& s : kSticks)
    {
        // Rebuilds a signed axis only when the table gave both halves and not the axis itself; a
        // directly mapped axis is kept.
        if (!mapped[s[1]] || !mapped[s[2]] || mapped[s[0]])
            continue;
        if (values[s[1]] > 0.0f)
            values[s[0]] = values[s[1]];
        else if (values[s[2]] > 0.0f)
            values[s[0]] = -values[s[2]];
        else
            values[s[0]] = 0.0f;
    }

    // Each stick as a whole: a radius of 0.25.
    static const int32_t kDeadZones[2][2] = {{4, 7}, {10, 13}};
    // Must follow the rebuild, so rebuilt axes are covered, and precede the halves, so they get
    // the zeroed values.
    for (const auto& d : kDeadZones)
    {
        const float x = values[d[0]];
        const float y = values[d[1]];
        // Compares squares, 0.0625 being 0.25 squared. A stick at 0.2, 0.1 gives 0.05 and is
        // zeroed; one at 0.3, 0.05 gives 0.0925 and keeps both values unscaled.
        if (x * x + y * y < 0.0625f)
        {
            values[d[0]] = 0.0f;
            values[d[1]] = 0.0f;
        }
    }

    // Derives both halves again so they agree with the signed axis: -0.6 gives 0 and 0.6.
    for (const auto& s : kSticks)
    {
        values[s[1]] = std::max(values[s[0]], 0.0f);
        values[s[2]] = std::max(-values[s[0]], 0.0f);
    }
}

// Finds button entries only, so a DS4 d-pad direction, which comes from a hat axis, is never
// returned. Raw button 1 in the DS4 table gives key 18.
int32_t findMappedPadKey(const PadMapEntry* mapping, int32_t rawButton)
{
    if (!mapping)
        return kKeyNone;
    for (size_t i = 0; i < kMaxPadMapEntries && mapping[i].m_key != kKeyMapEnd; ++i)
        if (mapping[i].m_kind == kPadMapButton && mapping[i].m_source == rawButton)
            return mapping[i].m_key;
    return kKeyNone;
}

} // namespace Vantu
