/*
 * Pins the binary form of reflected objects and the way ReadBin copes with data that is cut short,
 * oversized or out of step with the object. The bytes hold no names or type marks: WriteBin stores
 * the fields in the order reflect() visits them and ReadBin consumes them in that same order.
 * Reordering or retyping a field therefore breaks existing data. Expected bytes are mostly spelled
 * out by hand, and a golden file covers the larger Tree.
 */
#include "highlevel_cpp/1-reflect/ReadBin.h"
#include "highlevel_cpp/1-reflect/WriteBin.h"

#include "ReflectFixture.h"
#include "support/AssertCapture.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using vtest::Inner;
using vtest::Tree;

struct Example : public Vantu::Reflective
{
    class ClassDesc : public Vantu::Reflective::ClassDescTemplate<Example>
    {
    public:
        ClassDesc() : ClassDescTemplate("vtest::Example", nullptr) {}
    };
    static inline ClassDesc s_classDesc;
    uint16_t small = 0;
    std::string text;
    std::vector<int32_t> values;
    void reflect(Vantu::ReflectiveFunctor& f)
    {
        f.reflect(small, "small");
        f.reflect(text, "text");
        f.reflect(values, "values");
    }
};

// The field after the array shows whether the reader stands at the right place once the array has
// been read.
struct Capped : public Vantu::Reflective
{
    class ClassDesc : public Vantu::Reflective::ClassDescTemplate<Capped>
    {
    public:
        ClassDesc() : ClassDescTemplate("vtest::Capped", nullptr) {}
    };
    static inline ClassDesc s_classDesc;
    int32_t slots[4] = {};
    uint32_t sentinel = 0;
    void reflect(Vantu::ReflectiveFunctor& f)
    {
        f.reflect(slots, "slots");
        f.reflect(sentinel, "sentinel");
    }
};

struct Flags : public Vantu::Reflective
{
    class ClassDesc : public Vantu::Reflective::ClassDescTemplate<Flags>
    {
    public:
        ClassDesc() : ClassDescTemplate("vtest::Flags", nullptr) {}
    };
    static inline ClassDesc s_classDesc;
    bool b = false;
    float f = 0.0f;
    void reflect(Vantu::ReflectiveFunctor& r)
    {
        r.reflect(b, "b");
        r.reflect(f, "f");
    }
};
// Four different bytes as the default make it visible which of them a partial read has replaced.
struct One : public Vantu::Reflective
{
    class ClassDesc : public Vantu::Reflective::ClassDescTemplate<One>
    {
    public:
        ClassDesc() : ClassDescTemplate("vtest::One", nullptr) {}
    };
    static inline ClassDesc s_classDesc;
    uint32_t v = 0xAABBCCDDu;
    void reflect(Vantu::ReflectiveFunctor& r) { r.reflect(v, "v"); }
};
std::string bytesOf(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

std::string goldenPath()
{
    return vtest::sourceDir() + "/tests/highlevel_cpp/1-reflect/golden/tree.bin";
}

TEST(WriteBin, TheVisitOrderIsTheFormat)
{
    Example e;
    e.small = 5;
    e.text = "ab";
    e.values = {7, 8};
    // Numbers are little-endian: 5, 0 is the 16-bit field, then comes a 32-bit length of 2 and the
    // letters without a terminator, then a 32-bit count of 2 and four bytes for each element.
    EXPECT_EQ(vtest::writeBinary(e), bytesOf({5, 0, 2, 0, 0, 0, 'a', 'b', 2, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0}));

    Example empty;
    // Two bytes for the number, four for the text length and four for the element count make 10.
    EXPECT_EQ(vtest::writeBinary(empty), std::string(10, '\0'));
    Example back;
    // Filled beforehand, so the checks prove that a stored length of zero empties the fields.
    back.values = {1};
    back.text = "x";
    ASSERT_TRUE(vtest::readBinary(std::string(10, '\0'), back));
    EXPECT_TRUE(back.values.empty());
    EXPECT_TRUE(back.text.empty());
}

TEST(WriteBin, TreeMatchesItsGoldenFileAndReadsBack)
{
    Tree tree = vtest::makeTree();
    const std::string bytes = vtest::writeBinary(tree);
    if (getenv("VANTU_UPDATE_GOLDEN"))
        std::ofstream(goldenPath(), std::ios::binary) << bytes;
    std::ifstream in(goldenPath(), std::ios::binary);
    const std::string golden((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes, golden) << "golden file " << goldenPath();

    Tree back;
    ASSERT_TRUE(vtest::readBinary(bytes, back));
    EXPECT_TRUE(back.sameAs(tree));
    // Writing what was read gives the same bytes.
    EXPECT_EQ(vtest::writeBinary(back), bytes);
}

TEST(ReadBin, BoolBytesAndFloatBits)
{
    Flags flags;
    // A NaN with extra bits set. It is compared as an integer further down, because NaN never
    // equals itself and a float comparison could not show that the bits survived.
    const uint32_t nanBits = 0x7FC01234u;
    std::string bytes = bytesOf({2});
    bytes.append(reinterpret_cast<const char*>(&nanBits), 4);
    ASSERT_TRUE(vtest::readBinary(bytes, flags));
    EXPECT_TRUE(flags.b);
    uint32_t readBits = 0;
    memcpy(&readBits, &flags.f, 4);
    EXPECT_EQ(readBits, nanBits);
    // Any nonzero byte reads as true, but true is written as 1, so the 2 read above does not come
    // back.
    EXPECT_EQ(vtest::writeBinary(flags)[0], 1);
}

TEST(ReadBin, EveryTruncationFailsWithoutReadingPastTheEnd)
{
    Tree tree = vtest::makeTree();
    const std::string bytes = vtest::writeBinary(tree);
    vtest::AssertCapture capture;
    // Stops one short of the full size, since the complete data would be read successfully.
    for (size_t cut = 0; cut < bytes.size(); ++cut)
    {
        SCOPED_TRACE(cut);
        Tree back;
        EXPECT_FALSE(vtest::readBinary(bytes.substr(0, cut), back));
    }
    // A uint32 cut after two bytes keeps its upper bytes.
    One one;
    // Drops the reports gathered by the loop, so that the count below covers this one read.
    capture.clear();
    EXPECT_FALSE(vtest::readBinary(bytesOf({0x11, 0x22}), one));
    // In memory the default is DD CC BB AA. The two available bytes replace the first two, giving
    // 11 22 BB AA, which is 0xAABB2211.
    EXPECT_EQ(one.v, 0xAABB2211u);
    EXPECT_EQ(capture.countExpression("m_offset + sizeof(T) <= m_size"), 1u);
}

TEST(ReadBin, CountsAndLengthsAreBoundedByTheData)
{
    vtest::AssertCapture capture;
    // A count or length far beyond the 10 bytes that follow: refused before any allocation.
    for (uint32_t count : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 11u})
    {
        SCOPED_TRACE(count);
        Example e;
        e.values = {1, 2};
        std::string bytes = bytesOf({5, 0, 0, 0, 0, 0});
        bytes.append(reinterpret_cast<const char*>(&count), 4);
        bytes.append(10, '\x01');
        EXPECT_FALSE(vtest::readBinary(bytes, e));
        // The count is checked before the vector is resized, so the old elements are still there.
        EXPECT_EQ(e.values, (std::vector<int32_t>{1, 2}));

        Example s;
        std::string text = bytesOf({5, 0});
        // Eleven is replaced by another length near the 32-bit maximum. With such values offset
        // plus length can wrap: 6 + 0xFFFFFFFF is 5, which looks as if it were inside the data.
        const uint32_t length = count == 11u ? 0xFFFFFFF0u : count;
        text.append(reinterpret_cast<const char*>(&length), 4);
        text.append(10, 'x');
        EXPECT_FALSE(vtest::readBinary(text, s));
        EXPECT_TRUE(s.text.empty());
    }
}

TEST(ReadBin, ExtraArrayElementsDoNotShiftLaterFields)
{
    Capped capped;
    // Six elements are stored for four slots. The last two must be consumed and dropped, or the
    // sentinel would be read from element 5.
    std::string bytes = bytesOf({6, 0, 0, 0});
    for (int i = 1; i <= 6; ++i)
        bytes += bytesOf({i, 0, 0, 0});
    bytes += bytesOf({0x78, 0x56, 0x34, 0x12});
    ASSERT_TRUE(vtest::readBinary(bytes, capped));
    EXPECT_EQ(capped.slots[0], 1);
    EXPECT_EQ(capped.slots[3], 4);
    EXPECT_EQ(capped.sentinel, 0x12345678u);
    // Fewer stored elements leave the rest as they were.
    Capped fewer;
    fewer.slots[2] = 9;
    ASSERT_TRUE(vtest::readBinary(bytesOf({2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}), fewer));
    EXPECT_EQ(fewer.slots[1], 2);
    EXPECT_EQ(fewer.slots[2], 9);
    EXPECT_EQ(fewer.sentinel, 3u);
    // Always written with the capacity as count.
    EXPECT_EQ(vtest::writeBinary(fewer).substr(0, 4), bytesOf({4, 0, 0, 0}));
}

TEST(WriteBin, RefusesFilesNotOpenForWritingAndReportsWriteFailures)
{
    vtest::AssertCapture capture;
    Example e;
    e.text = "abcdefgh";
    Vantu::MemFile closed(16);
    EXPECT_FALSE(Vantu::WriteBin::Serialize(closed, e));
    Vantu::MemFile reading(16);
    // Opening alone is not enough: with read access only, the file is refused just like the one
    // that was never opened, which makes two reports.
    reading.openForWrite(Vantu::FA_READ);
    EXPECT_FALSE(Vantu::WriteBin::Serialize(reading, e));
    EXPECT_EQ(capture.countMessage("file is not opened for writing"), 2u);

    // The number and the text length fill exactly these 6 bytes, so the failure comes in the
    // middle of the object, when the letters are written.
    uint8_t block[6];
    Vantu::MemFile small(block, sizeof(block));
    small.openForWrite(Vantu::FA_WRITE);
    EXPECT_FALSE(Vantu::WriteBin::Serialize(small, e));

    Vantu::File missing("no/such/file", false);
    Vantu::FileReader reader(&missing);
    EXPECT_FALSE(Vantu::ReadBin::deserialize(reader, e));
    EXPECT_EQ(capture.countMessage("unable to open file"), 1u);
}

} // namespace
