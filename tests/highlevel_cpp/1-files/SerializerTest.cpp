/*
 * Sends values through a serializer into a memory file and back, and checks the byte layout, the
 * version check and the failure results. A record uses one routine for both directions, and the
 * way the serializer was opened decides whether it writes or reads. The version goes ahead of the
 * record, so a mismatch is found before a field is touched. Failures show as a false result, in
 * some cases with a captured assert.
 */
#include "highlevel_cpp/1-files/Serializer.h"

#include "highlevel_cpp/1-files/MemFile.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using Vantu::FixedString;
using Vantu::MemFile;
using Vantu::Serializer;
using Vantu::SerializerVersion;

struct Record
{
    bool flag = false;
    int8_t i8 = 0;
    uint16_t u16 = 0;
    int32_t i32 = 0;
    float f = 0.0f;
    uint64_t u64 = 0;
    double d = 0.0;
    int16_t triple[3] = {};
    std::string text;
    FixedString fixed;
    Vantu::StringHash hash;

    // One routine for both directions.
    bool serialize(Serializer& s)
    {
        // The order of the calls is the byte layout, and && stops at the first field that fails,
        // leaving the later ones as they were.
        return s.serialize(flag) && s.serialize(i8) && s.serialize(u16) && s.serialize(i32) && s.serialize(f) &&
               s.serialize(u64) && s.serialize(d) && s.serialize(triple, 3) && s.serialize(text) &&
               s.serialize(fixed) && s.serialize(hash);
    }
};

// Returns a copy of the bytes, because the file's own block ends with this function. The size is
// passed along since the data contains zero bytes.
std::string writeRecord(Record& r, const SerializerVersion& version)
{
    MemFile file(16);
    file.openForWrite(Vantu::FA_WRITE);
    Serializer s;
    s.openForWrite(&file);
    EXPECT_TRUE(version.serialize(s));
    EXPECT_TRUE(r.serialize(s));
    s.close();
    return std::string(reinterpret_cast<const char*>(file.getContent()), file.getSize());
}

// Takes the bytes by value: the file works directly on this copy's memory, which has to outlive
// it.
bool readRecord(std::string bytes, Record& r, const SerializerVersion& version)
{
    // Taken before the extra zero is appended, so that byte lies outside the file.
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    bytes.push_back('\0');
    MemFile file(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<int32_t>(size));
    Serializer s;
    s.openForRead(&file, 0);
    return version.serialize(s) && r.serialize(s);
}

TEST(Serializer, RoundTripAndLayout)
{
    const SerializerVersion v1("Vantu::Test", 1);
    Record r;
    r.flag = true;
    r.i8 = -5;
    r.u16 = 513;
    r.i32 = -70000;
    r.f = 0.1f;
    r.u64 = UINT64_MAX;
    r.d = 1.0 / 3.0;
    r.triple[0] = 1;
    r.triple[2] = -1;
    r.text = "abc";
    r.fixed.assign("a fixed text that is longer than thirty-one characters");
    r.hash = Vantu::StringHash("serializer");
    const std::string bytes = writeRecord(r, v1);
    // version 4, bool 1, i8 1, u16 2, i32 4, f 4, u64 8, d 8, 3 x i16 6, text 4 + 3, fixed 32, hash 4
    EXPECT_EQ(bytes.size(), 4u + 1 + 1 + 2 + 4 + 4 + 8 + 8 + 6 + 7 + 32 + 4);
    // Assigning already cut the text to 31 characters, which with the terminator fill the 32 bytes
    // written.
    EXPECT_EQ(std::string(r.fixed.c_str()), std::string("a fixed text that is longer tha"));

    Record back;
    ASSERT_TRUE(readRecord(bytes, back, v1));
    EXPECT_EQ(back.u16, 513);
    EXPECT_EQ(back.u64, UINT64_MAX);
    EXPECT_EQ(back.d, r.d);
    EXPECT_EQ(back.triple[2], -1);
    EXPECT_EQ(back.text, "abc");
    EXPECT_STREQ(back.fixed.c_str(), r.fixed.c_str());
    EXPECT_EQ(back.hash, r.hash);

    vtest::AssertCapture capture;
    Record other;
    EXPECT_FALSE(readRecord(bytes, other, SerializerVersion("Vantu::Test", 2)));
    EXPECT_EQ(capture.countMessage("Vantu::Test Wrong version number: expected 2 but found 1"), 1u);
}

TEST(Serializer, ShortReadsAndBadLengthsFail)
{
    vtest::AssertCapture capture;
    std::string two("\x11\x22", 2);
    MemFile file(reinterpret_cast<uint8_t*>(two.data()), 2);
    Serializer s;
    EXPECT_EQ(s.openForRead(&file, 0), 0u);
    uint32_t value = 0xAABBCCDDu;
    EXPECT_FALSE(s.serialize(value));
    // The two bytes that were there replaced the low half, lowest byte first, and the high half
    // kept its old value. A failed read can therefore leave a value partly changed.
    EXPECT_EQ(value, 0xAABB2211u);

    // The length claims 0x7fffffff characters where three follow. The literal is split because a,
    // b and c are hex digits and would otherwise join the \x7f escape.
    std::string text("\xff\xff\xff\x7f"
                     "abc",
                     7);
    MemFile textFile(reinterpret_cast<uint8_t*>(text.data()), 7);
    Serializer t;
    t.openForRead(&textFile, 0);
    std::string read = "old";
    EXPECT_FALSE(t.serialize(read));

    // 32 bytes without a terminator read as a terminated text.
    std::string full(32, 'x');
    MemFile fixedFile(reinterpret_cast<uint8_t*>(full.data()), 32);
    Serializer f;
    // A start offset past the end is held to the file's size: 40 becomes 32.
    EXPECT_EQ(f.openForRead(&fixedFile, 40), 32u);
    f.close();
    f.openForRead(&fixedFile, 0);
    FixedString fixed;
    EXPECT_TRUE(f.serialize(fixed));
    // The last of the 32 characters gives way to the terminator.
    EXPECT_EQ(strlen(fixed.c_str()), 31u);
}

TEST(Serializer, MisuseAndFailedWrites)
{
    vtest::AssertCapture capture;
    Serializer s;
    EXPECT_EQ(s.openForRead(nullptr, 0), 0u);
    int32_t v = 1;
    // Opening on a null file left the serializer closed, so this fails too.
    EXPECT_FALSE(s.serialize(v));
    MemFile reading(8);
    s.openForWrite(&reading); // not open for writing: stays closed
    EXPECT_FALSE(s.isOpen());
    EXPECT_FALSE(s.serialize(v));
    EXPECT_GE(capture.count(), 2u);

    uint8_t block[3];
    // The file borrows these three bytes and cannot grow to take the four of the integer.
    MemFile small(block, sizeof(block));
    small.openForWrite(Vantu::FA_WRITE);
    Serializer w;
    w.openForWrite(&small);
    EXPECT_FALSE(w.serialize(v)); // 4 bytes into 3
    std::string text = "x";
    // A text starts with a four-byte length, which would not fit even into an empty block of
    // three.
    EXPECT_FALSE(w.write(text));

    std::string bytes("\x01\x00\x00\x00", 4);
    MemFile in(reinterpret_cast<uint8_t*>(bytes.data()), 4);
    Serializer r;
    r.openForRead(&in, 0);
    // Drops what the earlier misuse recorded, so the count below belongs to the next call alone.
    capture.clear();
    EXPECT_FALSE(r.write(text)); // write-only form while reading
    EXPECT_EQ(capture.countExpression("!m_reading"), 1u);
}

} // namespace
