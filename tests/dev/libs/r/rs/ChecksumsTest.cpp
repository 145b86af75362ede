#include "rs/Checksums.h"

#include <boost/crc.hpp>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// CRC-32/BZIP2 as Boost computes it: not reflected, all ones in and out.
using BoostBzip2 = boost::crc_optimal<32, 0x04C11DB7, 0xFFFFFFFF, 0xFFFFFFFF, false, false>;

uint32_t boostCrc(const uint8_t* p, size_t n)
{
    BoostBzip2 crc;
    crc.process_bytes(p, n);
    return crc.checksum();
}

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

TEST(ChecksumsTest, CheckValues)
{
    const struct
    {
        const char* text;
        uint32_t crc;
    } cases[] = {{"abc", 0x648CBB73u}, {"abcd", 0x3D4C334Bu}, {"123456789", 0xFC891918u}, {"", 0u}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(rs::crc32(c.text), c.crc) << c.text;
        EXPECT_EQ(rs::crc32(c.text, strlen(c.text)), c.crc) << c.text;
    }
    EXPECT_EQ(rs::crc32(static_cast<const char*>(nullptr)), 0u);
    EXPECT_EQ(rs::crc32(nullptr, 5), 0u);
    rs::crc32Init();
    EXPECT_EQ(rs::crc32("123456789"), 0xFC891918u);

    EXPECT_EQ(rs::adler32("abc", 3), 0x024D0127u);
    // An empty range answers 0, as crc32 does, not RFC 1950's 1.
    EXPECT_EQ(rs::adler32("abc", 0), 0u);
    EXPECT_EQ(rs::adler32(nullptr, 0), 0u);
    EXPECT_EQ(rs::adler32(nullptr, 4), 0u);
}

// Every length up to 64 (the bit-by-bit path below 4, the sliced path and its tail beyond), at
// every alignment, then long random lengths.
TEST(ChecksumsTest, Crc32MatchesBoostOnRandomData)
{
    const std::vector<uint8_t> data = randomBytes((1u << 20) + 64, 11);
    for (size_t offset = 0; offset < 8; ++offset)
        for (size_t n = 1; n <= 64; ++n)
            ASSERT_EQ(rs::crc32(data.data() + offset, n), boostCrc(data.data() + offset, n)) << offset << " " << n;
    std::mt19937 rng(3);
    for (int i = 0; i < 20; ++i)
    {
        const size_t n = rng() % (1u << 20) + 1;
        const size_t offset = rng() % 64;
        ASSERT_EQ(rs::crc32(data.data() + offset, n), boostCrc(data.data() + offset, n)) << n;
    }
    EXPECT_EQ(rs::crc32(data.data(), 1u << 20), boostCrc(data.data(), 1u << 20));
}

TEST(ChecksumsTest, Adler32MatchesZlibOnRandomData)
{
    const std::vector<uint8_t> data = randomBytes(1u << 20, 5);
    // Long runs of 0xFF reach the largest sums between reductions.
    const std::vector<uint8_t> ones(100000, 0xFF);
    std::mt19937 rng(9);
    for (int i = 0; i < 40; ++i)
    {
        const size_t n = i < 10 ? static_cast<size_t>(i) + 1 : rng() % data.size() + 1;
        ASSERT_EQ(rs::adler32(data.data(), n), adler32(1, data.data(), static_cast<uInt>(n))) << n;
    }
    for (const size_t n : {5551u, 5552u, 5553u, 100000u})
        EXPECT_EQ(rs::adler32(ones.data(), n), adler32(1, ones.data(), static_cast<uInt>(n))) << n;
}

} // namespace
