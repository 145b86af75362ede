#pragma once
// Pad mapping tables (which raw button or axis feeds which pad key, and how), the device
// descriptors that tie a vendor and product to a table, the lists that pick a descriptor when a
// pad is attached, and the translation of one pad's raw controls into its 29 key values.

#include "engine_cpp/1-input/InputMgr.h"

#include <cstddef>
#include <cstdint>

namespace Vantu {

// A table ends with an entry whose key is kKeyMapEnd (138).
struct PadMapEntry
{
    int32_t m_key;    // pad key 0 to 28
    int32_t m_kind;   // how the value is made, below
    int32_t m_source; // raw button or axis number
};

enum PadMapKind : int32_t
{
    kPadMapZero = 0,
    kPadMapButton = 1,       // 1 when the button exists and is down
    kPadMapAxis = 2,         // the axis, 0 when missing
    kPadMapAxisNegated = 3,  // the axis negated, 0 when missing
    kPadMapAxisPositive = 4, // positive part, 0 to 1
    kPadMapAxisNegative = 5, // negative part as a magnitude, 0 to 1
    kPadMapAxisUnit = 6,     // -1 to 1 onto 0 to 1; 0 when missing
};

struct PadDescriptor
{
    int32_t m_vendorID;
    int32_t m_productID;
    const PadMapEntry* m_mapping; // may be null
    const char* m_name;
};

// One raw button (1 or 0) or axis of a connected pad.
struct PadRawControl
{
    float m_value; // 0 while input is inactive
    float m_min;
    float m_max;
    float m_rest; // the unmasked value on the second frame after connection
};

// Longest table walked: a table without its end stops here.
constexpr size_t kMaxPadMapEntries = 256;

extern const PadMapEntry g_padMapXInput[];
extern const PadMapEntry g_padMapDS3[];
extern const PadMapEntry g_padMapDS4[];

extern const PadDescriptor g_padDescXInput;
extern const PadDescriptor g_padDescDS3;
extern const PadDescriptor g_padDescDS4;
extern const PadDescriptor g_padDescDS4v2;

// Descriptors a pad may take ("XInput" for every XInput pad), and those of pads that are
// served through XInput and so get no slot of their own as DirectInput devices.
extern const PadDescriptor* const g_recognisedPadDescriptors[];
extern const size_t g_recognisedPadDescriptorCount;
extern const PadDescriptor* const g_excludedPadDescriptors[];
extern const size_t g_excludedPadDescriptorCount;

// The first recognised descriptor of that vendor and product (the XInput one for an XInput
// pad); null when none.
const PadDescriptor* findPadDescriptor(int32_t vendorID, int32_t productID, bool isXInput);
bool isPadExcluded(int32_t vendorID, int32_t productID);

// The value one entry writes, from the pad's raw records.
float padMapValue(const PadMapEntry& entry, const PadRawControl* buttons, uint32_t buttonCount,
                  const PadRawControl* axes, uint32_t axisCount);

// Keys 0 to 28 of one pad: the table's entries in order (when given), stick axes rebuilt from
// their halves, the radial dead zone of each stick, then the halves from the signed axes.
void translatePad(const PadMapEntry* mapping, const PadRawControl* buttons, uint32_t buttonCount,
                  const PadRawControl* axes, uint32_t axisCount, float values[PAD_END_ENUM]);

// The pad key of the first button entry that reads that raw button; kKeyNone when none.
int32_t findMappedPadKey(const PadMapEntry* mapping, int32_t rawButton);

} // namespace Vantu
