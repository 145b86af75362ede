#include "rs/LZ.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes randomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes v(n);
    for (uint8_t& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

Bytes textLike(size_t n, uint32_t seed)
{
    static const char* const words[] = {"the ", "player ", "walks ", "through ", "a ",   "level ",  "whose ", "walls ",
                                        "are ", "read ",   "from ",  "pixels, ", "and ", "shoots ", "imps.\n"};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n)
        s += words[rng() % std::size(words)];
    s.resize(n);
    return Bytes(s.begin(), s.end());
}

Bytes jsonLike(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string s = "[";
    while (s.size() < n)
        s += "{\"name\":\"imp" + std::to_string(rng() % 1000) + "\",\"x\":" + std::to_string(rng() % 426) +
             ",\"y\":" + std::to_string(rng() % 240) + ",\"hp\":" + std::to_string(rng() % 100) + "},\n";
    s.resize(n);
    return Bytes(s.begin(), s.end());
}

// 256 random bytes, zeros up to the distance, then the 256 bytes again (or, as a control, 256
// other random bytes), then a random tail. The zeros leave the random bytes' hash slots alone.
Bytes repeatAtDistance(size_t distance, uint32_t seed, bool repeat = true)
{
    const Bytes noise = randomBytes(256 * 2 + 64, seed);
    Bytes v(distance + 256 + 64, 0);
    memcpy(v.data(), noise.data(), 256);
    memcpy(v.data() + distance, noise.data() + (repeat ? 0 : 256), 256);
    memcpy(v.data() + distance + 256, noise.data() + 512, 64);
    return v;
}

Bytes compress(int level, const Bytes& in)
{
    Bytes out(static_cast<size_t>(rs::lzCompressBound(static_cast<int>(in.size()))) + 1);
    const int n = rs::lzCompressLevel(level, in.data(), static_cast<int>(in.size()), out.data());
    out.resize(static_cast<size_t>(n));
    return out;
}

// Decodes from a heap copy of exactly the block into exactly capacity bytes, so any read or
// write outside them is caught.
int decompressExact(const uint8_t* block, size_t length, size_t capacity, Bytes* result = nullptr)
{
    std::unique_ptr<uint8_t[]> in(new uint8_t[length ? length : 1]);
    if (length)
        memcpy(in.get(), block, length);
    std::unique_ptr<uint8_t[]> out(new uint8_t[capacity ? capacity : 1]);
    const int n = rs::lzDecompress(in.get(), static_cast<int>(length), out.get(), static_cast<int>(capacity));
    if (result)
        result->assign(out.get(), out.get() + (n > 0 ? n : 0));
    return n;
}

struct Corpus
{
    std::string name;
    Bytes data;
};

std::vector<Corpus> corpus()
{
    std::vector<Corpus> c;
    for (size_t n = 0; n <= 20; ++n)
    {
        c.push_back({"random" + std::to_string(n), randomBytes(n, static_cast<uint32_t>(n))});
        c.push_back({"run" + std::to_string(n), Bytes(n, 'x')});
    }
    c.push_back({"random65535", randomBytes(65535, 1)});
    c.push_back({"text65535", textLike(65535, 2)});
    c.push_back({"text65536", textLike(65536, 3)});
    c.push_back({"zeros", Bytes(100000, 0)});
    Bytes pattern(80000);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = i % 2 ? 'b' : 'a';
    c.push_back({"pattern80000", pattern});
    c.push_back({"text", textLike(300000, 4)});
    c.push_back({"json", jsonLike(200000, 5)});
    c.push_back({"random70000", randomBytes(70000, 6)});
    for (size_t d : {8191u, 8192u, 73724u})
        c.push_back({"distance" + std::to_string(d), repeatAtDistance(d, static_cast<uint32_t>(d))});
    return c;
}

TEST(LZTest, SmallVectors)
{
    const uint8_t abc[] = {0x61, 0x62, 0x63};
    EXPECT_EQ(compress(1, Bytes(abc, abc + 3)), (Bytes{0x02, 0x61, 0x62, 0x63}));
    EXPECT_EQ(compress(2, Bytes(abc, abc + 3)), (Bytes{0x22, 0x61, 0x62, 0x63}));
    for (const Bytes& block : {Bytes{0x02, 0x61, 0x62, 0x63}, Bytes{0x22, 0x61, 0x62, 0x63}})
    {
        Bytes out;
        EXPECT_EQ(decompressExact(block.data(), block.size(), 3, &out), 3);
        EXPECT_EQ(out, Bytes(abc, abc + 3));
    }
    uint8_t out[4];
    EXPECT_EQ(rs::lzCompress(abc, 0, out), 0);
    EXPECT_EQ(rs::lzDecompress(abc, 0, out, 4), 0);
    EXPECT_EQ(rs::lzCompressLevel(3, abc, 3, out), 0);
    EXPECT_EQ(rs::lzCompressLevel(0, abc, 3, out), 0);
}

TEST(LZTest, RoundTripsAtBothLevelsWithinTheBound)
{
    for (const Corpus& c : corpus())
        for (int level : {1, 2})
        {
            const int n = static_cast<int>(c.data.size());
            const Bytes block = compress(level, c.data);
            ASSERT_LE(static_cast<int>(block.size()), rs::lzCompressBound(n)) << c.name << " level " << level;
            if (n == 0)
            {
                EXPECT_TRUE(block.empty());
                continue;
            }
            EXPECT_EQ(block[0] >> 5, level - 1) << c.name;
            Bytes out;
            ASSERT_EQ(decompressExact(block.data(), block.size(), c.data.size(), &out), n)
                << c.name << " level " << level;
            ASSERT_EQ(out, c.data) << c.name << " level " << level;
            // One byte less room is refused.
            EXPECT_EQ(decompressExact(block.data(), block.size(), c.data.size() - 1), 0) << c.name;
        }
}

TEST(LZTest, SizesFollowTheFormat)
{
    // Incompressible data costs one control byte per 32 literals at most.
    EXPECT_LE(compress(2, randomBytes(70000, 6)).size(), 72188u);
    EXPECT_LT(compress(2, Bytes(80000, 'a')).size(), 1000u);

    // Level 1 reaches back 8191 bytes, level 2 up to 73724: a repeat of 256 bytes within reach
    // saves most of them against a control without the repeat; one out of reach saves nothing.
    const struct
    {
        int level;
        size_t distance;
        bool found;
    } cases[] = {{1, 8191, true}, {1, 8192, false}, {2, 8191, true},
                 {2, 8192, true}, {2, 73724, true}, {2, 73725, false}};
    for (const auto& c : cases)
    {
        const size_t repeated = compress(c.level, repeatAtDistance(c.distance, 1)).size();
        const size_t control = compress(c.level, repeatAtDistance(c.distance, 1, false)).size();
        if (c.found)
            EXPECT_LT(repeated + 200, control) << c.level << " " << c.distance;
        else
            EXPECT_LT(control - repeated, 20u) << c.level << " " << c.distance;
    }
    // lzCompress chooses the level by the length.
    const Bytes near = repeatAtDistance(8191, 1);
    Bytes out(80000);
    ASSERT_GT(rs::lzCompress(near.data(), static_cast<int>(near.size()), out.data()), 0);
    EXPECT_EQ(out[0] >> 5, 0);
    const Bytes big = textLike(65536, 9);
    Bytes bigOut(static_cast<size_t>(rs::lzCompressBound(65536)));
    ASSERT_GT(rs::lzCompress(big.data(), 65536, bigOut.data()), 0);
    EXPECT_EQ(bigOut[0] >> 5, 1);
}

TEST(LZTest, CompressorFormWithRoomRefusesTooLittle)
{
    for (const Bytes& data : {randomBytes(5000, 1), textLike(5000, 2), Bytes(10, 'q')})
        for (int level : {1, 2})
        {
            const Bytes block = compress(level, data);
            const int n = static_cast<int>(data.size());
            Bytes out(block.size());
            EXPECT_EQ(rs::lzCompressLevel(level, data.data(), n, out.data(), static_cast<int>(block.size())),
                      static_cast<int>(block.size()));
            EXPECT_EQ(out, block);
            Bytes small(block.size() - 1);
            EXPECT_EQ(rs::lzCompressLevel(level, data.data(), n, small.data(), static_cast<int>(small.size())), 0);
        }
}

// Every prefix of valid blocks: never a read outside the block, never the whole output claimed.
TEST(LZTest, EveryTruncationIsRefused)
{
    std::vector<Bytes> sources = {textLike(3000, 1), jsonLike(3000, 2), randomBytes(700, 3), Bytes(2000, 'z'),
                                  repeatAtDistance(9000, 4)};
    for (const Bytes& data : sources)
        for (int level : {1, 2})
        {
            const Bytes block = compress(level, data);
            for (size_t k = 0; k < block.size(); ++k)
            {
                const int n = decompressExact(block.data(), k, data.size());
                ASSERT_LT(n, static_cast<int>(data.size())) << "level " << level << " prefix " << k;
                ASSERT_GE(n, 0);
            }
        }
}

TEST(LZTest, MalformedBlocks)
{
    const struct
    {
        const char* name;
        Bytes block;
        size_t capacity;
    } cases[] = {
        {"level 3", {0x40, 0x61}, 16},
        {"level 8", {0xE0, 0x61}, 16},
        {"reference before the start", {0x00, 0x61, 0x20, 0x05, 0x00}, 16},
        {"far reference before the start", {0x20, 0x61, 0x3F, 0xFF, 0x00, 0x00, 0x00}, 1 << 16},
        {"literal run past the input", {0x05, 0x61, 0x62}, 16},
        {"literal run past the room", {0x05, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66}, 5},
        {"level 2 match without its distance byte", {0x21, 0x61, 0x62, 0x20}, 16},
        {"level 2 far match cut", {0x20, 0x61, 0x3F, 0xFF, 0x00}, 1 << 16},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decompressExact(c.block.data(), c.block.size(), c.capacity), 0) << c.name;
}

TEST(LZTest, LongLevel2LengthRunsCannotOverflow)
{
    // A match whose 255-run sums past the int range: refused once it passes the room.
    Bytes block = {0x20, 0x61, 0xE0};
    block.insert(block.end(), 9u << 20, 0xFF);
    block.push_back(0x00);
    block.push_back(0x00);
    EXPECT_EQ(decompressExact(block.data(), block.size(), 1 << 16), 0);
}

TEST(LZTest, MatchesCopyForwardByteByByte)
{
    // "ab" then 8 bytes from 2 back; "01234567" then 49 bytes from 8 back.
    const Bytes overlap = {0x01, 'a', 'b', 0xC0, 0x01};
    Bytes out;
    ASSERT_EQ(decompressExact(overlap.data(), overlap.size(), 10, &out), 10);
    EXPECT_EQ(std::string(out.begin(), out.end()), "ababababab");

    const Bytes wide = {0x07, '0', '1', '2', '3', '4', '5', '6', '7', 0xE0, 40, 0x07};
    // With exactly the room (byte steps) and with room to spare (8-byte steps).
    for (const size_t room : {57u, 100u})
    {
        ASSERT_EQ(decompressExact(wide.data(), wide.size(), room, &out), 57);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], '0' + i % 8) << i;
    }

    // A level-2 far match needs three bytes after its distance byte: a block that ends on the
    // two far distance bytes is refused, one instruction more is whole.
    Bytes far = {0x3F};
    Bytes expected;
    for (int run = 0; run < 260; ++run)
    {
        if (run)
            far.push_back(0x1F);
        for (int i = 0; i < 32; ++i)
        {
            const auto b = static_cast<uint8_t>(run * 7 + i);
            far.push_back(b);
            expected.push_back(b);
        }
    }
    // 8320 bytes out; the far match copies 3 from 8300 back: e = 8300 - 8192.
    far.insert(far.end(), {0x3F, 0xFF, 0x00, 108});
    for (int i = 0; i < 3; ++i)
        expected.push_back(expected[expected.size() - 8300]);
    EXPECT_EQ(decompressExact(far.data(), far.size(), expected.size() + 1), 0) << "ends on the far distance";
    far.insert(far.end(), {0x00, 'z'});
    expected.push_back('z');
    ASSERT_EQ(decompressExact(far.data(), far.size(), expected.size(), &out), static_cast<int>(expected.size()));
    EXPECT_EQ(out, expected);
}

// Every distance from 1 to 20 with short, step-sized and long lengths, then a literal run: the
// output is the byte-by-byte forward copy, with exactly the room and with room to spare.
TEST(LZTest, MatchesOfEveryShortDistance)
{
    // Level 1 control bytes: the length code in the top three bits over the distance's high bits.
    constexpr int kLengthShift = 5;
    constexpr size_t kExtendedCode = 7;
    constexpr size_t kShortMax = 8;     // the longest match without an extra length byte
    constexpr size_t kShortBase = 2;    // a short match's length minus its code
    constexpr size_t kExtendedBase = 9; // an extended match's length minus its extra byte
    constexpr size_t kHighShift = 8;
    constexpr size_t kLowByte = 0xFF;
    const std::vector<uint8_t> tail = {'V', 'W', 'X', 'Y', 'Z'};
    for (size_t back = 1; back <= 20; ++back)
        for (size_t len : {3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 24u, 31u, 32u, 33u, 64u, 100u, 264u})
        {
            Bytes block = {static_cast<uint8_t>(back - 1)};
            Bytes expected;
            for (size_t i = 0; i < back; ++i)
            {
                block.push_back(static_cast<uint8_t>('a' + i));
                expected.push_back(static_cast<uint8_t>('a' + i));
            }
            const size_t d = back - 1;
            if (len <= kShortMax)
                block.push_back(static_cast<uint8_t>(((len - kShortBase) << kLengthShift) | (d >> kHighShift)));
            else
            {
                block.push_back(static_cast<uint8_t>((kExtendedCode << kLengthShift) | (d >> kHighShift)));
                block.push_back(static_cast<uint8_t>(len - kExtendedBase));
            }
            block.push_back(static_cast<uint8_t>(d & kLowByte));
            for (size_t i = 0; i < len; ++i)
                expected.push_back(expected[expected.size() - back]);
            block.push_back(static_cast<uint8_t>(tail.size() - 1));
            block.insert(block.end(), tail.begin(), tail.end());
            expected.insert(expected.end(), tail.begin(), tail.end());
            for (size_t spare : {0u, 1u, 40u})
            {
                Bytes out;
                ASSERT_EQ(decompressExact(block.data(), block.size(), expected.size() + spare, &out),
                          static_cast<int>(expected.size()))
                    << "distance " << back << " length " << len << " spare " << spare;
                ASSERT_EQ(out, expected) << "distance " << back << " length " << len << " spare " << spare;
            }
        }
}

// The format decoded one byte at a time with every check in its plain form: the reference the
// block decoder's wide copies and unchecked stretches must agree with.
int plainDecode(const Bytes& block, size_t capacity, Bytes& out)
{
    constexpr uint32_t kLiteralLimit = 32;
    constexpr uint32_t kLowBits = 0x1F;
    constexpr int kShift = 5;
    constexpr size_t kExtended = 6;
    constexpr uint8_t kRunByte = 255;
    constexpr uint32_t kFarBits = 31u << 8;
    constexpr size_t kNear = 8191;
    out.clear();
    if (block.empty())
        return 0;
    const int level = (block[0] >> kShift) + 1;
    if (level != 1 && level != 2)
        return 0;
    size_t ip = 0;
    uint32_t ctrl = block[ip++] & kLowBits;
    for (;;)
    {
        if (ctrl < kLiteralLimit)
        {
            const size_t n = ctrl + 1;
            if (out.size() + n > capacity || ip + n > block.size())
                return 0;
            out.insert(out.end(), block.begin() + static_cast<ptrdiff_t>(ip),
                       block.begin() + static_cast<ptrdiff_t>(ip + n));
            ip += n;
        }
        else
        {
            size_t len = (ctrl >> kShift) - 1;
            const uint32_t ofs = (ctrl & kLowBits) << 8;
            if (len == kExtended)
            {
                uint8_t code;
                do
                {
                    if (block.size() - ip < 2 || (level == 2 && len > capacity - out.size()))
                        return 0;
                    code = block[ip++];
                    len += code;
                } while (level == 2 && code == kRunByte);
            }
            if (ip >= block.size())
                return 0;
            const uint8_t code = block[ip++];
            size_t back = ofs + code + 1;
            if (level == 2 && code == kRunByte && ofs == kFarBits)
            {
                if (block.size() - ip < 3)
                    return 0;
                back = ((size_t(block[ip]) << 8) | block[ip + 1]) + kNear + 1;
                ip += 2;
            }
            len += 3;
            if (out.size() + len > capacity || back > out.size())
                return 0;
            for (size_t i = 0; i < len; ++i)
                out.push_back(out[out.size() - back]);
        }
        if (level == 1 ? block.size() - ip <= 1 : ip >= block.size())
            break;
        ctrl = block[ip++];
    }
    return static_cast<int>(out.size());
}

// Runs of every period from 1 to 20 between random stretches: matches at every short distance.
Bytes shortPeriods(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes v;
    while (v.size() < n)
    {
        const size_t period = 1 + rng() % 20;
        const size_t start = v.size();
        for (size_t i = 0; i < period; ++i)
            v.push_back(static_cast<uint8_t>(rng()));
        for (size_t i = 0, run = 3 + rng() % 300; i < run; ++i)
            v.push_back(v[start + i % period]);
    }
    v.resize(n);
    return v;
}

// Valid blocks long enough for the decoder's unchecked stretch, and damaged copies of them
// (bytes flipped, set to 255, cut): the same result and the same bytes as the plain decoder,
// with exactly the room and with less.
TEST(LZTest, LongBlocksAgreeWithThePlainDecoder)
{
    const std::vector<Bytes> sources = {textLike(20000, 11), jsonLike(20000, 12), shortPeriods(20000, 13),
                                        randomBytes(3000, 14), Bytes(5000, 'r')};
    std::mt19937 rng(15);
    for (const Bytes& data : sources)
        for (int level : {1, 2})
        {
            const Bytes valid = compress(level, data);
            for (int trial = 0; trial < 120; ++trial)
            {
                Bytes block = valid;
                const int damage = trial % 4;
                for (int k = 0; trial && damage < 3 && k <= damage; ++k)
                {
                    uint8_t& b = block[1 + rng() % (block.size() - 1)];
                    b = damage == 2 ? 0xFF : static_cast<uint8_t>(b ^ (1u << (rng() % 8)));
                }
                if (damage == 3)
                    block.resize(rng() % block.size());
                const size_t capacity = trial % 5 == 4 ? data.size() - rng() % 64 : data.size();
                Bytes expected;
                Bytes out;
                const int want = plainDecode(block, capacity, expected);
                // A refused block delivers nothing.
                if (want == 0)
                    expected.clear();
                ASSERT_EQ(decompressExact(block.data(), block.size(), capacity, &out), want)
                    << "level " << level << " trial " << trial;
                ASSERT_EQ(out, expected) << "level " << level << " trial " << trial;
                if (trial == 0)
                {
                    ASSERT_EQ(out, data);
                }
            }
        }
}

// A block may end on a match whose length runs over many bytes (another compressor ends blocks
// so): the long match taken inside a stretch with room to spare still ends the block.
TEST(LZTest, ABlockEndingOnALongLengthRunIsWhole)
{
    Bytes block = {0x20, 'x', 0xE0};
    block.insert(block.end(), 40, 0xFF);
    block.insert(block.end(), {0x0A, 0x00});
    Bytes expected;
    const int want = plainDecode(block, 20000, expected);
    ASSERT_EQ(want, 10220);
    Bytes out;
    EXPECT_EQ(decompressExact(block.data(), block.size(), 20000, &out), want);
    EXPECT_EQ(out, expected);
}

} // namespace
