#pragma once
// Two 32-bit checksums of byte ranges and texts.
//
// crc32 is CRC-32/BZIP2: polynomial 0x04C11DB7, most significant bit first (no reflection),
// register starting at all ones, result inverted; its check value for "123456789" is
// 0xFC891918. The CRCs are in-memory keys of texts and data; none is stored.
// adler32 is the Adler-32 of RFC 1950; like crc32, it gives 0 for an empty or missing range.

#include <cstddef>
#include <cstdint>

namespace rs {

// 0 for a null or empty range.
uint32_t crc32(const void* bytes, size_t length);
// The CRC of a terminated text (0 for null or empty).
uint32_t crc32(const char* text);
// The tables are built at compile time; kept for callers that prepare them.
void crc32Init();

// 1 (the sum of nothing) for an empty range; 0 for a null pointer with a length.
uint32_t adler32(const void* bytes, size_t length);

} // namespace rs
