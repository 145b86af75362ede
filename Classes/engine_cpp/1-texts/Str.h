#pragma once
// The engine's text: a pointer to a terminated text and one packed word, optionally followed by
// an inline buffer (Str16, Str64, Str128, Str256) so that short texts need no heap block.
//
// Packed word: bits 0-20 the capacity in bytes (terminator included), bits 21-30 the size of
// the inline buffer (0 for a plain Str), bit 31 the owned flag. data points to the shared empty
// text (capacity 0, not owned), to the inline buffer, or to a malloc block of exactly capacity
// bytes.

#include "engine_cpp/1-debug/VantuAssert.h"

#include <cstdarg>
#include <cstdint>
#include <string>

namespace Vantu {

class Str
{
public:
    // Largest capacity the 21-bit field holds as a positive value: texts of up to
    // kMaxCapacity - 1 characters. A write that needs more is refused with an assertion and
    // leaves the text as it was.
    static constexpr uint32_t kMaxCapacity = 0xFFFFF;
    // The fields of the packed word.
    static constexpr uint32_t kCapacityBits = 21;
    static constexpr uint32_t kCapacityMask = (1u << kCapacityBits) - 1;
    static constexpr uint32_t kInlineSizeShift = kCapacityBits;
    static constexpr uint32_t kInlineSizeBits = 10;
    static constexpr uint32_t kInlineSizeMask = (1u << kInlineSizeBits) - 1;
    static constexpr uint32_t kOwnedFlag = 0x80000000u;
    static_assert(kOwnedFlag == 1u << (kInlineSizeShift + kInlineSizeBits), "the owned flag follows the inline size");
    static_assert(kMaxCapacity == kCapacityMask >> 1, "the largest capacity the field holds as a positive value");

    Str();
    Str(const char* text);
    Str(const std::string& text);
    Str(const Str& other);
    ~Str();
    // A view over a terminated text that stays valid while the view is used: not owned and of
    // capacity 0, so any write first moves the text to a block of its own.
    static Str view(const char* text) { return Str(ViewTag{}, text); }

    Str& operator=(const Str& other)
    {
        set(other);
        return *this;
    }
    Str& operator=(const char* text)
    {
        set(text);
        return *this;
    }

    void set(const char* text);
    void set(const Str& other);
    void set(const std::string& text);

    const char* c_str() const { return m_data; }
    uint32_t length() const;
    std::string cpp_str() const { return std::string(m_data); }

    // The capacity field read as a signed value.
    int32_t capacity() const { return static_cast<int32_t>(m_word << kCapacitySignShift) >> kCapacitySignShift; }
    uint32_t inlineSize() const { return (m_word >> kInlineSizeShift) & kInlineSizeMask; }
    bool isOwned() const { return (m_word & kOwnedFlag) != 0; }
    bool isUsingLocalBuf() const { return inlineSize() != 0 && m_data == localBuf(); }
    char* localBuf() { return reinterpret_cast<char*>(this) + sizeof(Str); }
    const char* localBuf() const { return reinterpret_cast<const char*>(this) + sizeof(Str); }

    // Growth. False when the size passes kMaxCapacity (reported, nothing changed). A move to a
    // new place marks the text owned: a block taken from the shared empty text would leak.
    bool reserve(uint32_t size);
    bool reserveDiscard(uint32_t size);
    void clear();
    void shrinkToFit();

    int32_t appendChar(char c);
    int32_t appendCharFrom(uint32_t pos, char c);
    // sEnd null: s is terminated. Returns the number of characters appended (0 when refused).
    // A position past the end is reported and taken as the end (no unset bytes in the text).
    int32_t append(const char* s, const char* sEnd = nullptr);
    int32_t appendFrom(uint32_t pos, const char* s, const char* sEnd = nullptr);

    // The formatted writes return the formatted length; on a format error or a refused size
    // they return -1 and leave the text as it was. Any argument may be this text itself.
    int32_t setf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    int32_t setfv(const char* fmt, va_list args);
    int32_t appendf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    int32_t appendfv(const char* fmt, va_list args);
    int32_t appendfFrom(uint32_t pos, const char* fmt, va_list args);
    // Formats into the present buffer only: at most capacity - 1 characters. Returns the
    // formatted length, or capacity - 1 when the output was cut. Without a buffer (capacity 0)
    // nothing is written and 0 is returned.
    int32_t setfNoGrow(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    int32_t setfvNoGrow(const char* fmt, va_list args);

protected:
    // Base of the inline classes: the buffer of inlineSize bytes sits directly behind this header.
    explicit Str(int inlineSize);

private:
    struct ViewTag
    {
    };
    Str(ViewTag, const char* text);

    static constexpr uint32_t kCapacitySignShift = 32 - kCapacityBits;
    // The word of an inline text at its own buffer: owned, with the buffer's size as capacity.
    static constexpr uint32_t inlineWord(uint32_t inlineSize)
    {
        return kOwnedFlag | (inlineSize << kInlineSizeShift) | inlineSize;
    }

    void setCapacity(uint32_t capacity) { m_word = (m_word & ~kCapacityMask) | (capacity & kCapacityMask); }
    void setOwned() { m_word |= kOwnedFlag; }
    bool isHeapBlock() const { return isOwned() && !isUsingLocalBuf(); }
    // Both report at their caller's line: the write that was refused or clamped.
    bool fits(uint64_t size, Vantu::SourceLocation where = Vantu::SourceLocation::current()) const;
    // Moves data to a place of size bytes (inline when size < inline size), keeping the text
    // when asked. Returns the old heap block, which the caller frees once it has finished
    // reading its sources (they may lie in that block), or null.
    char* relocate(uint32_t size, bool keepText);
    // Copies size bytes (terminator included) as the whole text.
    void setBytes(const char* text, uint64_t size);
    // Writes n characters at pos and terminates; -1 when refused.
    int32_t writeFrom(uint32_t pos, const char* s, uint64_t n);
    uint32_t clampPos(uint32_t pos, Vantu::SourceLocation where = Vantu::SourceLocation::current()) const;

    char* m_data;
    uint32_t m_word;
};

// A Str with an inline buffer of N bytes. Copies always go through set, so the text lands in
// this object's own buffer (or its own heap block), never in the other's.
template <uint32_t N>
class StrBuf : public Str
{
    static_assert(N > 0 && N <= kInlineSizeMask, "the inline size has 10 bits");

public:
    StrBuf() : Str(static_cast<int>(N)) {}
    StrBuf(const StrBuf& other) : Str(static_cast<int>(N)) { set(other); }
    StrBuf& operator=(const StrBuf& other)
    {
        set(other);
        return *this;
    }
    StrBuf& operator=(const Str& other)
    {
        set(other);
        return *this;
    }
    StrBuf& operator=(const char* text)
    {
        set(text);
        return *this;
    }

private:
    // Aligned as the header, so it starts exactly at sizeof(Str), where localBuf looks.
    alignas(alignof(char*)) char m_buffer[N];
};

using Str16 = StrBuf<16>;
using Str64 = StrBuf<64>;
using Str128 = StrBuf<128>;
using Str256 = StrBuf<256>;

static_assert(sizeof(Str) == 16 && sizeof(Str16) == sizeof(Str) + 16, "the inline buffer follows the header");

} // namespace Vantu
