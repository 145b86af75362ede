/*
 * Tests file objects opened through the file manager: writing, appending, reading, seeking and
 * what they report on failure. Results are checked on disk with readFile or by reading back
 * through a second object, so stale state in the writing object cannot hide a mistake. Stream
 * errors are provoked with missing files, a folder and the device /dev/full, and the matching
 * reports are counted. A loaded file must answer the same calls from memory.
 */
#include "engine_win32/1-files/WinFile.h"

#include "engine_cpp/1-files/FilesFixture.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using Vantu::File;

class WinFileTest : public vtest::FilesFixture
{
protected:
    // Takes over the object that openFile returns, so each file object is destroyed at the end of
    // its scope.
    std::unique_ptr<File> file(const std::string& relative) { return std::unique_ptr<File>(m_mgr.openFile(relative)); }
};

TEST_F(WinFileTest, WriteAppendRead)
{
    {
        auto out = file("a/b/c.bin");
        ASSERT_TRUE(out->openForWrite(Vantu::FA_WRITE)); // creates a/ and a/b/
        EXPECT_TRUE(out->isOpen());
        EXPECT_EQ(out->writeData("0123", 4), 0);
        EXPECT_EQ(out->getPosition(), 4u);
        EXPECT_TRUE(out->flush());
        EXPECT_TRUE(out->close());
        EXPECT_FALSE(out->isOpen());
    }
    {
        auto out = file("a/b/c.bin");
        // Opens the finished file with a new object; the four bytes written before must stay in
        // front of the new ones.
        ASSERT_TRUE(out->openForWrite(Vantu::FA_APPEND));
        EXPECT_EQ(out->getSize(), 0u); // appending reports 0 although the file has content
        // The lowest byte goes out first: 0x61 0x62 0x63 0x64, which is "abcd" on disk.
        out->writeU32(0x64636261);
        EXPECT_TRUE(out->close());
    }
    EXPECT_EQ(readFile("a/b/c.bin"), "0123abcd");

    auto in = file("A\\B\\C.BIN"); // backslashes and another case reach the same file
    ASSERT_TRUE(in->openForWrite(Vantu::FA_READ));
    EXPECT_EQ(in->getSize(), 8u);
    EXPECT_EQ(in->getPosition(), 0u);
    uint8_t bytes[8];
    EXPECT_EQ(in->read(bytes, 8), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 8), "0123abcd");
    // Skips "0123", so the next four bytes read as a number must give the value written above.
    in->seek(4);
    EXPECT_EQ(in->readU32(), 0x64636261u);
    EXPECT_TRUE(in->close());
}

TEST_F(WinFileTest, OpenWithLargeBufferAndSizeOfClosedFile)
{
    std::string big(3 * 1024 * 1024, 'x');
    // A different last byte shows that the read reached the very end and did not stop at a buffer
    // boundary.
    big[big.size() - 1] = 'y';
    writeFile("big.bin", big);
    auto closed = file("big.bin");
    EXPECT_EQ(closed->getSize(), big.size()); // measured without keeping the file open
    EXPECT_FALSE(closed->isOpen());

    auto in = file("big.bin");
    // open prints the path to standard output; the capture checks the exact text and keeps it out
    // of the test log.
    testing::internal::CaptureStdout();
    EXPECT_EQ(in->open(true), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "WinFile::open : ... " + path("big.bin") + "  \n");
    std::vector<uint8_t> data(big.size());
    EXPECT_EQ(in->read(data.data(), static_cast<uint32_t>(data.size())), big.size());
    EXPECT_EQ(data.back(), 'y');
    // At the end of the file a read gives 0 bytes.
    EXPECT_EQ(in->read(data.data(), 1), 0u);
    EXPECT_TRUE(in->close());
}

TEST_F(WinFileTest, MissingFilesAndFolders)
{
    std::filesystem::create_directories(path("folder"));
    vtest::AssertCapture capture;
    auto missing = file("none.bin");
    // open returns 0 for success, so a missing file must give another value, with one report.
    EXPECT_NE(missing->open(false), 0);
    EXPECT_EQ(capture.countExpression("ret == 0"), 1u);
    EXPECT_FALSE(missing->isOpen());
    uint8_t byte;
    EXPECT_EQ(missing->read(&byte, 1), 0u);
    EXPECT_EQ(capture.countExpression("fileDescriptor != 0"), 1u);
    EXPECT_EQ(missing->getSize(), 0u);
    EXPECT_EQ(capture.countExpression("fileDescriptor"), 1u);

    auto folder = file("folder");
    EXPECT_FALSE(folder->openForWrite(Vantu::FA_READ)); // a folder is not a file
    EXPECT_EQ(folder->write(&byte, 1), -1);
    EXPECT_EQ(capture.countExpression("fileDescriptor && ferror(fileDescriptor) == 0"), 1u);
}

TEST_F(WinFileTest, FullDeviceIsReported)
{
    // Writes to /dev/full fail with "no space left", which stands in for a full disk. The test is
    // skipped on systems without it.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    vtest::AssertCapture capture;
    {
        std::unique_ptr<File> out(m_mgr.openFileNoBase("/dev/full"));
        ASSERT_TRUE(out->openForWrite(Vantu::FA_WRITE));
        EXPECT_EQ(out->writeData("abc", 3), 0); // still in the stream's buffer
        EXPECT_FALSE(out->close());             // the failure shows when the buffer goes out
    }
    {
        std::unique_ptr<File> out(m_mgr.openFileNoBase("/dev/full"));
        ASSERT_TRUE(out->openForWrite(Vantu::FA_WRITE));
        // One MiB is too much to wait in the stream's buffer, so here the failure shows in write
        // itself and not first in close.
        std::vector<uint8_t> block(1 << 20, 1);
        EXPECT_EQ(out->write(block.data(), static_cast<uint32_t>(block.size())), -1);
        EXPECT_LT(out->getPosition(), block.size());
        EXPECT_EQ(capture.countExpression("fileDescriptor && ferror(fileDescriptor) == 0"), 1u);
        EXPECT_FALSE(out->close());
    }
}

TEST_F(WinFileTest, LoadedFileReadsFromMemory)
{
    writeFile("m.bin", "xyz");
    auto f = file("m.bin");
    f->load();
    // Four bytes are asked for and the file has three, so the read is cut to 3; after seeking to
    // 1, two are left.
    uint8_t out[4] = {};
    EXPECT_EQ(f->read(out, 4), 3u);
    f->seek(1);
    EXPECT_EQ(f->read(out, 4), 2u);
    EXPECT_EQ(f->getSize(), 3u);
}

} // namespace
