#include "engine_cpp/1-texts/Utf8Decoder.h"

namespace Vantu {

namespace {

constexpr uint8_t kAsciiMask = 0x80;
constexpr uint8_t kContinuationMask = 0xC0;
constexpr uint8_t kContinuationBits = 0x80;
constexpr uint8_t kSixBits = 0x3F;

// Lead bytes by their fixed high bits: the mask, the bits under it, the payload bits and the
// number of continuation bytes.
struct LeadClass
{
    uint8_t mask;
    uint8_t bits;
    uint8_t payload;
    uint32_t continuations;
};

constexpr LeadClass kLeadClasses[] = {
    {0xE0, 0xC0, 0x1F, 1},
    {0xF0, 0xE0, 0x0F, 2},
    {0xF8, 0xF0, 0x07, 3},
};

constexpr Utf8Sequence kBad = {0, 1, false};

} // namespace

Utf8Sequence decodeUtf8Sequence(const char* text)
{
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    const uint8_t lead = p[0];
    if (lead == 0)
        return {0, 0, true};
    if (!(lead & kAsciiMask))
        return {lead, 1, true};
    for (const LeadClass& c : kLeadClasses)
    {
        if ((lead & c.mask) != c.bits)
            continue;
        uint32_t codePoint = lead & c.payload;
        // The terminator is not a continuation byte, so the loop stops on it.
        for (uint32_t i = 1; i <= c.continuations; ++i)
        {
            if ((p[i] & kContinuationMask) != kContinuationBits)
                return kBad;
            codePoint = (codePoint << 6) | (p[i] & kSixBits);
        }
        return {codePoint, c.continuations + 1, true};
    }
    return kBad;
}

} // namespace Vantu
