/*
 * Computes CRC-32 and Adler-32 over a byte range held in memory. The CRC tables are filled at
 * compile time, so no call has to come first and the functions share only constant data. crc32
 * checks the range, then hands it to a bitwise or a table-driven loop; both give the same value
 * for the same bytes. adler32 keeps two running sums and reduces them block by block.
 */
#include "rs/Checksums.h"

#include <array>
#include <cstring>

namespace rs {

namespace {

constexpr uint32_t kPolynomial = 0x04C11DB7u;
constexpr uint32_t kInitial = 0xFFFFFFFFu;
constexpr uint32_t kTopBit = 0x80000000u;
constexpr uint32_t kCrcByteMask = 0xFFu;
constexpr int kSlices = 8;
// Below this length the register is advanced bit by bit.
constexpr size_t kTableFrom = 4;

constexpr uint32_t kAdlerModulus = 65521u;
// The most bytes whose sums cannot pass 2^32 before a reduction.
constexpr size_t kAdlerBlock = 5552;

// tables[0] is the most-significant-bit-first table of the polynomial; tables[k][i] advances
// the byte i through k more zero bytes, so eight bytes take one step (slicing by eight).
using CrcTables = std::array<std::array<uint32_t, 256>, kSlices>;

// Each further table feeds one zero byte to the entry before it: shift out the top byte and fold
// it back through t[0].
constexpr CrcTables makeCrcTables()
{
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i)
    {
        uint32_t r = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & kTopBit) ? (r << 1) ^ kPolynomial : r << 1;
        t[0][i] = r;
    }
    for (int k = 1; k < kSlices; ++k)
        for (uint32_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    return t;
}

constexpr CrcTables kCrc = makeCrcTables();
// For i = 1 the bit reaches the top after seven shifts and the eighth replaces it with the
// polynomial.
static_assert(kCrc[0][1] == kPolynomial, "entry 1 of the table is the polynomial");

uint32_t crcBits(const uint8_t* p, size_t n)
{
    uint32_t r = kInitial;
    for (size_t i = 0; i < n; ++i)
        for (int bit = 7; bit >= 0; --bit)
        {
            const bool in = (p[i] >> bit) & 1u;
            const bool top = (r & kTopBit) != 0;
            // The input bit is compared with the top bit instead of being shifted in, so no
            // trailing zero bits are needed to flush the register.
            r = in != top ? (r << 1) ^ kPolynomial : r << 1;
        }
    return ~r;
}

uint32_t loadBigEndian32(const uint8_t* p)
{
    // The casts come before the shifts because a byte of 0x80 or more shifted by 24 would overflow
    // int.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint32_t crcTable(const uint8_t* p, size_t n)
{
    uint32_t r = kInitial;
    for (; n >= kSlices; n -= kSlices, p += kSlices)
    {
        // The register covers only the first four bytes. The first byte has seven more behind it
        // in the step, hence table 7, and the last has none, hence table 0.
        const uint32_t a = r ^ loadBigEndian32(p);
        r = kCrc[7][a >> 24] ^ kCrc[6][(a >> 16) & kCrcByteMask] ^ kCrc[5][(a >> 8) & kCrcByteMask] ^
            kCrc[4][a & kCrcByteMask] ^ kCrc[3][p[4]] ^ kCrc[2][p[5]] ^ kCrc[1][p[6]] ^ kCrc[0][p[7]];
    }
    for (; n > 0; --n, ++p)
        r = (r << 8) ^ kCrc[0][(r >> 24) ^ *p];
    return ~r;
}

} // namespace

uint32_t crc32(const void* bytes, size_t length)
{
    if (!bytes || length == 0)
        return 0;
    const auto* p = static_cast<const uint8_t*>(bytes);
    return length < kTableFrom ? crcBits(p, length) : crcTable(p, length);
}

uint32_t crc32(const char* text)
{
    return text ? crc32(text, strlen(text)) : 0;
}

void crc32Init() {}

uint32_t adler32(const void* bytes, size_t length)
{
    if (!bytes || length == 0)
        return 0;
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint32_t a = 1;
    uint32_t b = 0;
    while (length > 0)
    {
        // 6000 bytes go as 5552 and then 448, with both sums reduced after each block.
        const size_t block = length < kAdlerBlock ? length : kAdlerBlock;
        for (size_t i = 0; i < block; ++i)
        {
            a += p[i];
            b += a;
        }
        a %= kAdlerModulus;
        b %= kAdlerModulus;
        p += block;
        length -= block;
    }
    // Both sums are below 65521 here, so each fits 16 bits. The single byte 97 gives a = 98 and b
    // = 98, hence 0x00620062.
    return (b << 16) | a;
}

} // namespace rs
