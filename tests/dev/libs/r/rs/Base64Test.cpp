#include "rs/Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Decodes into a heap block of exactly the decoded length, so a write past it is caught.
std::string decodeExact(const std::string& text, int* result = nullptr)
{
    const int n = rs::base64DecodedLength(text.data(), static_cast<int>(text.size()));
    std::unique_ptr<uint8_t[]> out(new uint8_t[n > 0 ? n : 1]);
    const int written = rs::base64Decode(text.data(), static_cast<int>(text.size()), n > 0 ? out.get() : nullptr);
    if (result)
        *result = written;
    return std::string(reinterpret_cast<const char*>(out.get()), written > 0 ? written : 0);
}

TEST(Base64Test, RfcVectorsBothWays)
{
    const struct
    {
        const char* plain;
        const char* encoded;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases)
    {
        const int n = static_cast<int>(strlen(c.plain));
        EXPECT_EQ(rs::base64EncodeToString(c.plain, n), c.encoded) << c.plain;
        EXPECT_EQ(rs::base64EncodedLength(n), static_cast<int>(strlen(c.encoded)));
        EXPECT_EQ(decodeExact(c.encoded), c.plain) << c.encoded;
    }
    EXPECT_EQ(rs::base64DecodedLength("AAAAAA==", 8), 4);
}

TEST(Base64Test, RandomBlocksRoundTrip)
{
    std::mt19937 rng(7);
    for (int n = 0; n <= 2000; n += (n < 40 ? 1 : 37))
    {
        std::vector<uint8_t> block(static_cast<size_t>(n));
        for (uint8_t& b : block)
            b = static_cast<uint8_t>(rng());
        const std::string text = rs::base64EncodeToString(block.data(), n);
        ASSERT_EQ(static_cast<int>(text.size()), (n + 2) / 3 * 4);
        const std::string back = decodeExact(text);
        ASSERT_EQ(back, std::string(block.begin(), block.end())) << n;

        std::vector<uint8_t> bytes;
        ASSERT_EQ(rs::base64DecodeToBytes(text, bytes), n);
        EXPECT_EQ(bytes.size(), text.size()); // sized to the text, not shrunk
        EXPECT_TRUE(std::equal(block.begin(), block.end(), bytes.begin()));
        EXPECT_EQ(rs::base64EncodeToBytes(block.data(), n), std::vector<uint8_t>(text.begin(), text.end()));
    }
}

TEST(Base64Test, InvalidTextsGiveZero)
{
    const char* cases[] = {
        "Zm9vY",           // length 5
        "-m9vYmFy",        // outside the alphabet in the first group
        "Zm9v-mFyZm9v",    // in a middle group
        "Zm9vYmF-",        // in the last group
        "Zm9vYm-=",        // beside a pad
        "Zm=vYmFy",        // '=' inside a group
        "Zm9=YmFy",        // '=' ending a group that is not the last
        "Zg=a",            // '=' before a character in the last group
        "A===",            // three pads
        "====",            // nothing but pads
        "Zm9v\xC3\xA9mFy", // bytes above 0x7F
        "Zm9v Zm9",        // a blank
    };
    for (const char* text : cases)
    {
        int written = -1;
        decodeExact(text, &written);
        EXPECT_EQ(written, 0) << text;
    }
    EXPECT_EQ(rs::base64DecodedLength("A===", 4), 0);
    // Up to three pads are taken off the length; the decode itself refuses such a text.
    EXPECT_EQ(rs::base64DecodedLength("AAAAA===", 8), 3);
    uint8_t room[6];
    EXPECT_EQ(rs::base64Decode("AAAAA===", 8, room), 0);
    EXPECT_EQ(rs::base64DecodedLength("Zm9vY", 5), 0);
    EXPECT_EQ(rs::base64Decode("", 0, nullptr), 0);
}

TEST(Base64Test, FormsWithRoomRefuseTooLittle)
{
    char text[8];
    EXPECT_EQ(rs::base64Encode("foob", 4, text, 7), 0);
    EXPECT_EQ(rs::base64Encode("foob", 4, text, 8), 8);
    EXPECT_EQ(std::string(text, 8), "Zm9vYg==");

    uint8_t out[4];
    EXPECT_EQ(rs::base64Decode("Zm9vYg==", 8, out, 3), 0);
    EXPECT_EQ(rs::base64Decode("Zm9vYg==", 8, out, 4), 4);
    EXPECT_EQ(memcmp(out, "foob", 4), 0);
}

TEST(Base64Test, LevelIsRecordedOnly)
{
    char text[4];
    rs::base64Encode("f", 1, text);
    EXPECT_EQ(rs::base64CpuLevel(), 1u);
    EXPECT_EQ(rs::base64SetCpuLevel(0), 1u);
    EXPECT_EQ(rs::base64SetCpuLevel(3), 3u);
    EXPECT_EQ(rs::base64CpuLevel(), 3u);
    EXPECT_EQ(rs::base64EncodeToString("foobar", 6), "Zm9vYmFy");
    EXPECT_STREQ(rs::base64CpuName(), "none");
    rs::base64SetCpuLevel(1);

    uint8_t copy[3];
    EXPECT_EQ(rs::base64Copy("abc", 3, copy), 3);
    EXPECT_EQ(memcmp(copy, "abc", 3), 0);
}

} // namespace
