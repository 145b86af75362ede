#pragma once
// Counting and decoding UTF-8 texts code point by code point, over the engine's one checked
// decoder: nothing here reads past a text's terminator, whatever bytes come before it.

#include <cstdint>

namespace rd {

// The code point at p and the position after its sequence. A null p or the terminator gives 0
// and p itself; a bad byte (one that cannot start a sequence, or a sequence cut short) gives 0
// and null.
const char* utf8DecodeNext(const char* p, int* codepoint);

// Bytes of the sequence that the byte at p starts, by its high bits alone (0xF0-0xFF claim 4);
// a continuation byte is reported and counts 1. A null p counts 0.
int utf8CharLength(const char* p);

// The n low bits of value.
unsigned utf8LowBits(unsigned value, unsigned n);

// The number of sequences up to the terminator; a bad byte counts as one (a stray continuation
// byte is also reported). A null text is reported and counts 0.
unsigned utf8Length(const char* text);

// Zero-fills capacity units, then stores each non-zero code point, cut to 16 bits, until the
// terminator, a bad byte, or capacity - 1 units; the last unit stays 0. Returns the buffer.
uint16_t* utf8ToUtf16(uint16_t* buffer, const char* text, unsigned capacity);

} // namespace rd
