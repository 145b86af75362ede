#pragma once
// Counting and converting UTF-8 texts code point by code point.

#include <cstdint>

namespace rd {

// The number of sequences up to the terminator, each as long as its lead byte says; a stray
// continuation byte is reported and counts one. A null text is reported and counts 0.
unsigned utf8Length(const char* text);

// Zero-fills capacity units, then stores each code point, cut to 16 bits, until the terminator,
// an invalid lead byte, or capacity - 1 units; the last unit stays 0. Returns the buffer.
uint16_t* utf8ToUtf16(uint16_t* buffer, const char* text, unsigned capacity);

} // namespace rd
