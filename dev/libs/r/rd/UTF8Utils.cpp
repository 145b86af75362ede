#include "rd/UTF8Utils.h"

#include "engine_cpp/1-debug/VantuAssert.h"

#include <cstring>

namespace rd {

namespace {

constexpr uint8_t kOneByteMask = 0x80;
constexpr uint8_t kContinuationMask = 0xC0;
constexpr uint8_t kContinuationBits = 0x80;
constexpr uint8_t kTwoByteMask = 0xE0;
constexpr uint8_t kTwoByteBits = 0xC0;
constexpr uint8_t kThreeByteMask = 0xF0;
constexpr uint8_t kThreeByteBits = 0xE0;
constexpr uint8_t kSixBits = 0x3F;
constexpr uint8_t kBit6 = 0x40;
constexpr uint8_t kBit5 = 0x20;
constexpr uint8_t kBit4 = 0x10;
constexpr uint8_t kFourByteTest = 0x18;
constexpr uint8_t kFourByteLead = 0x10;

int charLength(uint8_t b)
{
    if (!(b & kOneByteMask))
        return 1;
    if ((b & kContinuationMask) == kContinuationBits)
    {
        VANTU_ASSERT(false, "Invalid UF8 Char starts with b10 and not b0X or b11 ");
        return 1;
    }
    if ((b & kTwoByteMask) == kTwoByteBits)
        return 2;
    if ((b & kThreeByteMask) == kThreeByteBits)
        return 3;
    return 4;
}

// One sequence; null for an invalid lead byte. The following bytes are taken as they come, but
// never past the terminator.
const uint8_t* decodeNext(const uint8_t* p, uint32_t& cp)
{
    const uint8_t b = p[0];
    int extra;
    if (!(b & kOneByteMask))
    {
        cp = b;
        return p + 1;
    }
    if ((b & kBit6) && !(b & kBit5))
    {
        cp = b & 0x1Fu;
        extra = 1;
    }
    else if ((b & kBit5) && !(b & kBit4))
    {
        cp = b & 0x0Fu;
        extra = 2;
    }
    else if ((b & kFourByteTest) == kFourByteLead)
    {
        cp = b & 0x07u;
        extra = 3;
    }
    else
        return nullptr;
    for (int i = 1; i <= extra; ++i)
    {
        if (!p[i])
            return nullptr;
        cp = (cp << 6) | (p[i] & kSixBits);
    }
    return p + 1 + extra;
}

} // namespace

unsigned utf8Length(const char* text)
{
    if (!text)
    {
        if (Vantu::assertFailed(-1, "_Src", __FILE__, __LINE__))
            Vantu::assertBreak();
        return 0;
    }
    unsigned count = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    while (*p)
    {
        const int n = charLength(*p);
        // A sequence cut by the terminator ends the count.
        int i = 1;
        while (i < n && p[i])
            ++i;
        p += i;
        ++count;
    }
    return count;
}

uint16_t* utf8ToUtf16(uint16_t* buffer, const char* text, unsigned capacity)
{
    if (capacity == 0)
        return buffer;
    memset(buffer, 0, capacity * sizeof(uint16_t));
    if (!text)
        return buffer;
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    unsigned stored = 0;
    while (*p && stored + 1 < capacity)
    {
        uint32_t cp = 0;
        p = decodeNext(p, cp);
        if (!p)
            break;
        if (cp)
            buffer[stored++] = static_cast<uint16_t>(cp);
    }
    return buffer;
}

} // namespace rd
