/*
 * Checks File and FileReader: loading, bounds of reads, and serialising in both directions. Most
 * tests put chosen bytes on disk, load them whole through the file manager and then read from
 * memory with the File's cursor. A FileReader walks the same content with an offset of its own, so
 * the two do not disturb each other. The shared rule is that a read that does not fit ends at the
 * end of the content and never goes beyond it.
 */
#include "engine_cpp/1-files/File.h"

#include "engine_cpp/1-files/FilesFixture.h"
#include "engine_win32/1-files/WinFile.h"
#include "highlevel_cpp/1-files/MemFile.h"
#include "highlevel_cpp/1-texts/StringHash.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using Vantu::File;
using Vantu::FileReader;
using Vantu::MemFile;

class FileTest : public vtest::FilesFixture
{
protected:
    // A file loaded whole from disk with the given bytes.
    std::unique_ptr<File> loaded(const std::string& bytes)
    {
        writeFile("data.bin", bytes);
        std::unique_ptr<File> file(m_mgr.openFile("data.bin"));
        file->load();
        EXPECT_TRUE(file->isLoaded());
        return file;
    }
};

TEST_F(FileTest, LoadsThroughTheFileManager)
{
    writeFile("Sub/a.txt", "hello");
    std::unique_ptr<File> file(m_mgr.openFile("Sub\\A.TXT"));
    EXPECT_EQ(std::string(file->getPath()), path("Sub\\A.TXT"));
    EXPECT_EQ(file->getResourceName(), "Sub\\A.TXT");
    EXPECT_EQ(file->getResourceId(), Vantu::StringHash::hashPath("sub/a.txt"));
    EXPECT_FALSE(file->isLoaded());
    EXPECT_TRUE(file->exists());
    file->load();
    uint32_t size = 0;
    const uint8_t* content = file->getContent(&size);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(size, 5u);
    // A zero follows the content, so it can be used as a C string, though the size of 5 does not
    // count it.
    EXPECT_STREQ(reinterpret_cast<const char*>(content), "hello");
    EXPECT_EQ(file->getStatus(), 0u);
    file->unload();
    EXPECT_FALSE(file->isLoaded());

    // Opening a missing file still gives an object; the failure shows when it is asked whether it
    // exists or is loaded.
    std::unique_ptr<File> missing(m_mgr.openFile("none.txt"));
    EXPECT_FALSE(missing->exists());
    missing->load();
    EXPECT_EQ(missing->getContent(), nullptr);
    EXPECT_EQ(missing->getStatus(), uint32_t(Vantu::Resource::RELEASED));

    // Two path-less resources never share an id.
    MemFile a(4), b(4);
    EXPECT_NE(a.getResourceId(), b.getResourceId());
}

TEST_F(FileTest, ReadsPastTheEndStopAtTheEnd)
{
    vtest::AssertCapture capture;
    auto file = loaded("abc");
    uint32_t value = 0x11223344;
    // Four bytes are wanted and three are there. The read is reported, the variable is left alone
    // and the cursor moves to the end.
    file->readValue(value);
    EXPECT_EQ(capture.countExpression("readOffset + sizeof(T) <= fileSize"), 1u);
    EXPECT_EQ(value, 0x11223344u); // left as it was
    EXPECT_EQ(file->getPosition(), 3u);

    file->seek(0);
    uint8_t out[16];
    // A block read takes what remains and returns its length, without an assertion.
    EXPECT_EQ(file->read(out, 10), 3u);
    EXPECT_EQ(file->getPosition(), 3u);
    file->seek(3);
    EXPECT_EQ(capture.count(), 1u);
    // Offset 3 is the end and is allowed; 4 is one too far, so it is reported and brought back to
    // 3.
    file->seek(4);
    EXPECT_EQ(capture.countExpression("fileOffset >= 0 && fileOffset <= fileSize"), 1u);
    EXPECT_EQ(file->getPosition(), 3u);
    EXPECT_EQ(file->read(out, 10), 0u);
    // In 32 bits 0xFFFFFFF0 + 16 wraps to 0, so a bounds check on that sum would pass. The seek
    // must limit the offset first.
    file->seek(0xFFFFFFF0u);
    EXPECT_EQ(file->read(out, 16), 0u); // no read beyond the content

    EXPECT_EQ(file->readByteUnchecked(), 0u);
    file->seek(1);
    EXPECT_EQ(file->readU32BigEndian(), 0u);
    EXPECT_EQ(file->getPosition(), 3u);
    file->seek(0);
    EXPECT_EQ(file->readByteUnchecked(), uint8_t('a'));
}

TEST_F(FileTest, TextLengthsAreCheckedAgainstWhatRemains)
{
    vtest::AssertCapture capture;
    // A text is a four-byte little-endian length followed by that many bytes. In the second row
    // the length 2 takes "hi" and stops at 4 + 2 = 6, before the "!". The last three rows hold too
    // large a length or too few bytes for the length itself: the text becomes empty, one assertion
    // fires and the cursor goes to the end.
    struct Case
    {
        std::string bytes;
        std::string text;
        uint32_t position;
        size_t asserts;
    } cases[] = {
        {std::string("\0\0\0\0zz", 6), "", 4, 0},
        {std::string("\2\0\0\0hi!", 7), "hi", 6, 0},
        {std::string("\xFF\xFF\xFF\xFF"
                     "ab",
                     6),
         "", 6, 1},
        {std::string("\3\0\0\0ab", 6), "", 6, 1},
        {std::string("\1\0", 2), "", 2, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text + "/" + std::to_string(c.position));
        capture.clear();
        auto file = loaded(c.bytes);
        // Starting from "old" shows that a failed read clears the text instead of leaving it.
        std::string text = "old";
        file->readStdString(text);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(file->getPosition(), c.position);
        EXPECT_EQ(capture.count(), c.asserts);

        FileReader reader(file.get());
        std::string again = "old";
        reader.readStdString(again);
        EXPECT_EQ(again, c.text);
        EXPECT_EQ(reader.getOffset(), c.position);
    }
}

TEST_F(FileTest, OrderedAndTextReads)
{
    vtest::AssertCapture capture;
    // The literal is split after \x04 because the letters that follow are hex digits and would
    // join the escape. The explicit length of 11 keeps the embedded zero and what comes after it.
    auto file = loaded(std::string("\x01\x02\x03\x04"
                                   "abcd\0ef",
                                   11));
    EXPECT_EQ(file->readOrdered<uint32_t>(true), 0x04030201u);
    file->seek(0);
    EXPECT_EQ(file->readOrdered<uint32_t>(false), 0x01020304u);
    // A limit of 3 stops before the "d" and consumes no terminator, so the cursor is at 4 + 3 = 7.
    // A limit of 0 means reading up to a zero or the end of the file.
    EXPECT_EQ(file->readCString(3), "abc");
    EXPECT_EQ(file->getPosition(), 7u);
    EXPECT_EQ(file->readCString(0), "d"); // the 0 ends it and is consumed
    EXPECT_EQ(file->getPosition(), 9u);
    EXPECT_EQ(file->readCString(0), "ef");
    EXPECT_EQ(capture.count(), 0u);

    file->seek(9);
    EXPECT_EQ(file->readOrdered<uint32_t>(true), 0u);
    EXPECT_EQ(capture.countExpression("readOffset <= fileSize - sizeof(T)"), 1u);
    EXPECT_EQ(file->getPosition(), 11u);

    // In unsigned arithmetic 2 - 8 wraps to a huge number, and the comparison alone would let the
    // read through. A file shorter than the value must still be reported.
    auto tiny = loaded("ab"); // shorter than the value
    capture.clear();
    tiny->readOrdered<uint64_t>(true);
    EXPECT_EQ(capture.countExpression("readOffset <= fileSize - sizeof(T)"), 1u);

    auto flags = loaded(std::string("\x00\x01\x02", 3));
    capture.clear();
    bool b = true;
    flags->serializeBool(b);
    EXPECT_FALSE(b);
    flags->serializeBool(b);
    EXPECT_TRUE(b);
    // A byte other than 0 or 1 is reported but still counts as true.
    flags->serializeBool(b);
    EXPECT_TRUE(b);
    EXPECT_EQ(capture.countExpression("condVal == 0 || condVal == 1"), 1u);
}

TEST_F(FileTest, SerializeWritesAndReadsTheSameBytes)
{
    {
        // The scope closes and destroys the writer before the same file is opened for reading.
        std::unique_ptr<File> out(m_mgr.openFile("ser.bin"));
        ASSERT_TRUE(out->openForWrite(Vantu::FA_WRITE));
        int16_t s = -2;
        double d = 1.5;
        std::string text = "name";
        bool flag = true;
        float pair[2] = {0.25f, -4.0f};
        out->serialize(s);
        out->serialize(d);
        out->serialize(text);
        out->serializeBool(flag);
        out->serialize(pair, 2);
        out->writeCString("end");
        EXPECT_TRUE(out->close());
    }
    std::unique_ptr<File> in(m_mgr.openFile("ser.bin"));
    in->load();
    ASSERT_TRUE(in->isReadMode());
    int16_t s = 0;
    double d = 0;
    std::string text;
    bool flag = false;
    float pair[2] = {};
    // The same serialize calls now read, because the file was loaded and not opened for writing.
    // They must come in the order of the writes: the file has no names to match by.
    in->serialize(s);
    in->serialize(d);
    in->serialize(text);
    in->serializeBool(flag);
    in->serialize(pair, 2);
    EXPECT_EQ(s, -2);
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(text, "name");
    EXPECT_TRUE(flag);
    EXPECT_EQ(pair[0], 0.25f);
    EXPECT_EQ(pair[1], -4.0f);
    EXPECT_EQ(in->readCString(0), "end");
}

TEST_F(FileTest, ReaderCursor)
{
    vtest::AssertCapture capture;
    auto file = loaded("abcdef");
    FileReader reader(file.get());
    EXPECT_EQ(reader.getSize(), 6u);
    char two[2];
    EXPECT_EQ(reader.readBytes(two, 2), 2u);
    EXPECT_EQ(reader.skip(3), 3u);
    uint32_t value = 7;
    // After 2 + 3 bytes one is left. The failed read uses it up and returns 1, and the value keeps
    // its 7.
    EXPECT_EQ(reader.read(value), 1u);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(capture.countExpression("m_offset + sizeof(T) <= m_size"), 1u);
    EXPECT_EQ(reader.skip(1), 0u);
    EXPECT_EQ(capture.countExpression("m_offset + sizeToSkip <= m_size"), 1u);

    // A reader without a file is reported and then acts as an empty one.
    FileReader none(nullptr);
    EXPECT_EQ(capture.countExpression("file != 0"), 1u);
    EXPECT_EQ(none.getSize(), 0u);
}

} // namespace
