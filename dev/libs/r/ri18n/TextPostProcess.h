#pragma once
// Post-processing of translated texts: the fixed cleaning table that normalises typographic
// characters, stray Windows-1252 bytes and line-break notations.

#include <cstddef>
#include <string>

namespace ri18n {

struct CleaningPair
{
    const char* from;
    const char* to;
    // A single Windows-1252 byte: replaced only where it is not part of a valid UTF-8
    // sequence, so valid characters that contain the byte (Œ, В, ą, U+E000...) stay intact.
    bool strayByte;
};

constexpr size_t kCleaningPairCount = 27;
// Applied in this order.
extern const CleaningPair cleaningPairs[kCleaningPairCount];

// Every row of the table in order; a row whose text does not occur copies nothing.
void applyCleaningPairs(std::string& text);

} // namespace ri18n
