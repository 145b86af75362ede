#include "ri18n/TextTransforms.h"

#include <cstdint>

namespace ri18n {

namespace {

constexpr uint8_t kFourByteMask = 0xF8;
constexpr uint8_t kFourByteLead = 0xF0;
constexpr uint8_t kThreeByteMask = 0xF0;
constexpr uint8_t kThreeByteLead = 0xE0;
constexpr uint8_t kTwoByteMask = 0xE0;
constexpr uint8_t kTwoByteLead = 0xC0;
constexpr unsigned kSixBits = 0x3F;

} // namespace

const char* decodeUtf8(const char* p, unsigned* out)
{
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    int extra = 0;
    unsigned cp = b[0];
    if ((b[0] & kFourByteMask) == kFourByteLead)
    {
        cp = b[0] & 0x07u;
        extra = 3;
    }
    else if ((b[0] & kThreeByteMask) == kThreeByteLead)
    {
        cp = b[0] & 0x0Fu;
        extra = 2;
    }
    else if ((b[0] & kTwoByteMask) == kTwoByteLead)
    {
        cp = b[0] & 0x1Fu;
        extra = 1;
    }
    int i = 1;
    for (; i <= extra && b[i]; ++i)
        cp = (cp << 6) | (b[i] & kSixBits);
    if (out)
        *out = cp;
    return p + (b[0] ? i : 0);
}

} // namespace ri18n
