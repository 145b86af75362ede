/*
 * Steps through UTF-8 text by asking the engine's decoder for the sequence at each position and
 * moving on by the length it reports. The callers differ on bad bytes: utf8DecodeNext answers
 * null, utf8Length counts them and goes on, utf8ToUtf16 stops there. utf8CharLength does without
 * the decoder and judges by the lead byte alone.
 */
#include "rd/UTF8Utils.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-texts/Utf8Decoder.h"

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
constexpr unsigned kUnitBits = 32;

bool isContinuation(uint8_t b)
{
    return (b & kContinuationMask) == kContinuationBits;
}

void reportContinuation()
{
    VANTU_ASSERT(false, "Invalid UF8 Char starts with b10 and not b0X or b11 ");
}

} // namespace

const char* utf8DecodeNext(const char* p, int* codepoint)
{
    // Lets the code below write through one reference when the caller passes no codepoint.
    int dummy = 0;
    int& out = codepoint ? *codepoint : dummy;
    out = 0;
    if (!p || !*p)
        return p;
    const Vantu::Utf8Sequence s = Vantu::decodeUtf8Sequence(p);
    if (!s.valid)
        return nullptr;
    out = static_cast<int>(s.codePoint);
    return p + s.length;
}

int utf8CharLength(const char* p)
{
    if (!p)
        return 0;
    const uint8_t b = static_cast<uint8_t>(*p);
    if (!(b & kOneByteMask))
        return 1;
    if (isContinuation(b))
    {
        reportContinuation();
        return 1;
    }
    if ((b & kTwoByteMask) == kTwoByteBits)
        return 2;
    if ((b & kThreeByteMask) == kThreeByteBits)
        return 3;
    return 4;
}

unsigned utf8LowBits(unsigned value, unsigned n)
{
    // Shifting a 32-bit value by 32 or more is undefined, so such an n returns value whole. With n
    // = 3 the mask is 8 - 1 = 7.
    return n >= kUnitBits ? value : value & ((1u << n) - 1u);
}

unsigned utf8Length(const char* text)
{
    if (!text)
    {
        VANTU_REPORT(-1, "_Src");
        return 0;
    }
    unsigned count = 0;
    const char* p = text;
    while (*p)
    {
        const Vantu::Utf8Sequence s = Vantu::decodeUtf8Sequence(p);
        if (!s.valid && isContinuation(static_cast<uint8_t>(*p)))
            reportContinuation();
        // A bad byte must also give a non-zero length here, or the loop would not advance.
        p += s.length;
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
    const char* p = text;
    unsigned stored = 0;
    // Holds back one unit for the terminating zero: a capacity of 4 stores at most 3.
    while (*p && stored + 1 < capacity)
    {
        const Vantu::Utf8Sequence s = Vantu::decodeUtf8Sequence(p);
        if (!s.valid)
            break;
        // A stored zero would look like the end of the text, so it is skipped.
        if (s.codePoint)
            buffer[stored++] = static_cast<uint16_t>(s.codePoint);
        p += s.length;
    }
    return buffer;
}

} // namespace rd
