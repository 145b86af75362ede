// The big file: path hashes, a build from a folder, mounting, reads through the file manager,
// the file resources and big-file elements, and refused indexes. A mounted database stays
// mounted for the rest of the process, so every test packs paths of its own.

#include "engine_cpp/1-files/BigFileMgr.h"

#include "engine_cpp/1-files/FileResMgr.h"
#include "engine_cpp/1-files/FilesFixture.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Vantu::BigFileElement;
using Vantu::BigFileMgr;
using Vantu::File;
using Vantu::FileResMgr;

// Makes repeatable test bytes. Adding i >> 8 keeps the pattern from repeating every 256 bytes:
// with seed 1, byte 0 is 7 and byte 256 is 8. A read that is off by a whole block therefore shows
// up in the comparison.
std::string binary(size_t size, uint32_t seed)
{
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    return out;
}

// Writes an index by hand: a 4-byte count, then three 8-byte words per entry in the order size,
// offset, hash, all with the lowest byte first. The count is passed separately so that a test can
// make it disagree with the entries. One entry gives 4 + 24 = 28 bytes.
std::vector<uint8_t> indexOf(std::initializer_list<std::array<uint64_t, 3>> entries, uint32_t count)
{
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(count >> (8 * i)));
    for (const auto& e : entries)
        for (uint64_t v : e)
            for (uint32_t i = 0; i < 8; ++i)
                out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

std::vector<uint8_t> cut(std::vector<uint8_t> bytes)
{
    // Works on its own copy and drops the last byte, which leaves the final entry one byte short.
    // The input must not be empty.
    bytes.pop_back();
    return bytes;
}

class BigFileMgrTest : public vtest::FilesFixture
{
protected:
    // Packs the folder src/<name>/ of the data folder into packs/<name>; the database's list.
    bool pack(const std::string& name, BigFileMgr::BigFileDatabase& db)
    {
        // The folder is listed with an empty prefix, so the names in the database are relative to
        // it, and build is given the same folder to find them again.
        const std::string source = path("src/" + name + "/");
        db.addDirectory("", source.c_str());
        return BigFileMgr::getSingleton()->build(db, path("packs/" + name).c_str(), path("src/" + name).c_str());
    }
    std::string loaded(const std::string& relative)
    {
        uint32_t size = 0;
        // The returned buffer belongs to the caller until freeFileData. A failed load gives a
        // marker text, so it can't be mistaken for an empty file.
        uint8_t* data = m_mgr.loadFile(path(relative).c_str(), &size);
        if (!data)
            return "<none>";
        std::string out(reinterpret_cast<const char*>(data), size);
        EXPECT_EQ(data[size], 0) << "terminated";
        m_mgr.freeFileData(data);
        return out;
    }

    vtest::AssertCapture m_asserts;
};

TEST(BigFileHashTest, PathsHashWithoutCaseOrSlashKindAndSignedBytes)
{
    // An empty path, a null path and a length of zero all hash to 0.
    EXPECT_EQ(BigFileMgr::hashPath(""), 0u);
    EXPECT_EQ(BigFileMgr::hashPath(nullptr), 0u);
    EXPECT_EQ(BigFileMgr::hashPath("abc", 0), 0u);
    EXPECT_EQ(BigFileMgr::hashPath("res/a.png"), 0x46969e4808f3bc4cull);
    EXPECT_EQ(BigFileMgr::hashPath("Res/A.PNG"), 0x46969e4808f3bc4cull);
    EXPECT_EQ(BigFileMgr::hashPath("res\\a.png"), 0x46969e4808f3bc4cull);
    EXPECT_EQ(BigFileMgr::hashPath("\xC3\xA9.png"), 0x4c0d091032350414ull) << "bytes from 0x80 sign-extended";
    // The length limits the hash to the first 9 characters, which are exactly "res/a.png".
    EXPECT_EQ(BigFileMgr::hashPath("res/a.pngXYZ", 9), 0x46969e4808f3bc4cull);
}

TEST_F(BigFileMgrTest, WithNothingMountedNothingIsHeld)
{
    if (BigFileMgr::getSingleton()->getMountedCount() != 0)
        GTEST_SKIP() << "another test of this process mounted a database";
    EXPECT_FALSE(BigFileMgr::getSingleton()->hasFile("a.txt"));
    EXPECT_EQ(BigFileMgr::getSingleton()->loadFile("a.txt", nullptr), nullptr);
    EXPECT_FALSE(BigFileMgr::getSingleton()->mount("packs/none")) << "no index";
    EXPECT_EQ(m_asserts.count(), 0u);
}

TEST_F(BigFileMgrTest, BuiltFromAFolderMountedAndReadBackByteForByte)
{
    const std::string a = "alpha text";
    const std::string b = binary(300000, 1); // more than one read chunk
    const std::string c = binary(4097, 2);
    writeFile("src/rb/a.txt", a);
    writeFile("src/rb/dir/b.bin", b);
    writeFile("src/rb/dir/sub/c.dat", c);
    // Anything named cookedData is left out of the list, whether it is a folder or a plain file
    // and whatever its case.
    writeFile("src/rb/cookedData/skipped.bin", "no");
    writeFile("src/rb/dir/CookedData", "no");

    BigFileMgr::BigFileDatabase db;
    ASSERT_TRUE(pack("rb", db));
    EXPECT_EQ(db.m_files, (std::vector<std::string>{"a.txt", "dir/b.bin", "dir/sub/c.dat"}));
    // The data file has no header or padding: 10 + 300000 + 4097 = 304107 bytes.
    EXPECT_EQ(std::filesystem::file_size(path("packs/rb.bfdata")), a.size() + b.size() + c.size());
    // A 4-byte count and 24 bytes for each of the three entries: 76 bytes.
    EXPECT_EQ(std::filesystem::file_size(path("packs/rb.bfdb")), 4u + 3u * 24u);
    EXPECT_EQ(readFile("packs/rb.bfdata"), a + b + c) << "the files one after another, in list order";

    // Reads come from the pack from now on: the loose files go.
    std::filesystem::remove_all(path("src/rb"));
    BigFileMgr* big = BigFileMgr::getSingleton();
    ASSERT_TRUE(big->mount("packs/rb"));
    EXPECT_TRUE(big->hasFile("a.txt"));
    EXPECT_TRUE(big->hasFile(path("DIR\\B.bin").c_str())) << "the data folder stripped, case and slashes aside";
    EXPECT_FALSE(big->hasFile("dir/missing"));
    EXPECT_TRUE(m_mgr.exists(path("dir/sub/c.dat")));

    EXPECT_EQ(loaded("a.txt"), a);
    EXPECT_EQ(loaded("dir/b.bin"), b);
    EXPECT_EQ(loaded("dir/sub/c.dat"), c);

    // Through the file resources.
    File* file = FileResMgr::openFile("dir/b.bin");
    ASSERT_NE(file, nullptr);
    uint32_t size = 0;
    const uint8_t* content = file->getContent(&size);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(content), size), b);
    FileResMgr::closeFile(file);

    // As an element: a window on the data file, opened through its full path once.
    std::unique_ptr<File> element(m_mgr.openFile("dir/sub/c.dat"));
    ASSERT_NE(dynamic_cast<BigFileElement*>(element.get()), nullptr);
    ASSERT_TRUE(element->openForWrite(Vantu::FA_READ));
    EXPECT_EQ(element->getSize(), c.size());
    std::string read(c.size(), '\0');
    EXPECT_EQ(element->read(reinterpret_cast<uint8_t*>(read.data()), static_cast<uint32_t>(read.size())), c.size());
    EXPECT_EQ(read, c);
    uint8_t extra = 0;
    // The read above left the position at the end of the entry, 4097. One more byte would pass it,
    // so the read gives nothing and reports once.
    EXPECT_EQ(element->read(&extra, 1), 0u) << "never into the next packed file";
    EXPECT_EQ(m_asserts.countExpression("m_currentOffset + sizeToRead <= m_entry->m_size"), 1u);
    element->seek(10);
    EXPECT_EQ(element->getPosition(), 10u);
    EXPECT_EQ(element->read(&extra, 1), 1u);
    EXPECT_EQ(extra, static_cast<uint8_t>(c[10]));
    element->seek(100000);
    EXPECT_EQ(element->getPosition(), c.size()) << "a seek past the end stops there";
    EXPECT_EQ(element->write(&extra, 1), -1);
    EXPECT_TRUE(element->close());

    // Cleared so that the count below covers only the refused write.
    m_asserts.clear();
    std::unique_ptr<File> writer(m_mgr.openFile("a.txt"));
    EXPECT_FALSE(writer->openForWrite(Vantu::FA_WRITE)) << "writes would go nowhere";
    EXPECT_EQ(m_asserts.countExpression("attr == FA_READ"), 1u);
    // The open and close through the file resources must balance, leaving no resource behind.
    EXPECT_EQ(FileResMgr::getSingleton()->getResourceCount(), 0u);
}

TEST_F(BigFileMgrTest, AFileHeldByTwoDatabasesComesFromTheFirstMounted)
{
    writeFile("src/first/x2.txt", "one");
    writeFile("src/second/x2.txt", "two");
    writeFile("src/second/y2.txt", "only in the second");
    BigFileMgr::BigFileDatabase first;
    BigFileMgr::BigFileDatabase second;
    ASSERT_TRUE(pack("first", first));
    ASSERT_TRUE(pack("second", second));
    // With the loose files gone, the contents can come only from the packs.
    std::filesystem::remove_all(path("src"));
    // The order of the two mounts decides the result: x2.txt is found in the first database, while
    // y2.txt is missing there and is taken from the second.
    ASSERT_TRUE(BigFileMgr::getSingleton()->mount("packs/first"));
    ASSERT_TRUE(BigFileMgr::getSingleton()->mount("packs/second"));
    EXPECT_EQ(loaded("x2.txt"), "one");
    EXPECT_EQ(loaded("y2.txt"), "only in the second");
}

TEST_F(BigFileMgrTest, APathAddedTwiceIsListedOnce)
{
    BigFileMgr::BigFileDatabase db;
    EXPECT_TRUE(db.addFile("d/x.png"));
    // Differs only in case and slash kind, so it has the same hash as the path above and is
    // refused with one report.
    EXPECT_FALSE(db.addFile("D\\X.PNG"));
    EXPECT_EQ(db.m_files.size(), 1u);
    EXPECT_EQ(m_asserts.count(), 1u);
}

TEST_F(BigFileMgrTest, AFolderLinkedBackUpTheTreeIsListedOnce)
{
    writeFile("src/loop/a.txt", "a");
    writeFile("src/loop/dir/b.txt", "b");
    // The link target is relative to dir, so it leads back to src/loop. Following it would list
    // dir/up/a.txt, dir/up/dir/b.txt and so on without end.
    std::filesystem::create_directory_symlink("..", path("src/loop/dir/up"));

    BigFileMgr::BigFileDatabase db;
    db.addDirectory("", path("src/loop/").c_str());
    EXPECT_EQ(db.m_files, (std::vector<std::string>{"a.txt", "dir/b.txt"}));
    EXPECT_EQ(m_asserts.count(), 1u) << "the link back is reported";
}

TEST(BigFileIndexTest, IndexesThatDoNotFitTheirDataFileAreRefused)
{
    const uint64_t h = 0x1234;
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        bool accepted;
    };
    // Each index is checked against a data file of 100 bytes. Offset 95 with size 10 would end at
    // 105, and offset 101 is refused even for an empty entry. The largest 64-bit size plus offset
    // 1 wraps to 0, so a plain sum would look as if it fits.
    const Case cases[] = {
        {"empty", {}, false},
        {"a cut count", {1, 0, 0}, false},
        {"no entries", indexOf({}, 0), true},
        {"one entry", indexOf({{10, 0, h}}, 1), true},
        {"an entry ending at the end", indexOf({{100, 0, h}}, 1), true},
        {"a count beyond its bytes", indexOf({{10, 0, h}}, 0xFFFFFFFFu), false},
        {"a cut entry", cut(indexOf({{10, 0, h}}, 1)), false},
        {"an entry past the end", indexOf({{10, 95, h}}, 1), false},
        {"an offset past the end", indexOf({{0, 101, h}}, 1), false},
        {"a size that wraps", indexOf({{0xFFFFFFFFFFFFFFFFull, 1, h}}, 1), false},
        {"a repeated hash", indexOf({{1, 0, h}, {1, 1, h}}, 2), false},
    };
    for (const Case& c : cases)
    {
        BigFileMgr::BigFileDatabase db;
        std::string error;
        EXPECT_EQ(db.readIndex(c.bytes.data(), c.bytes.size(), 100, &error), c.accepted) << c.what << ": " << error;
        if (!c.accepted)
        {
            EXPECT_FALSE(error.empty()) << c.what;
        }
    }

    // Beyond 4 GiB nothing can be read back, whatever the data file's size.
    BigFileMgr::BigFileDatabase db;
    // Offset 0xFFFFFFF8 plus 16 ends 8 bytes beyond 4 GiB. The data size given below is 8 GiB, so
    // the entry lies inside the file and only the 4 GiB limit can refuse it. The error text is
    // optional, hence the null.
    const auto far = indexOf({{16, 0xFFFFFFF8ull, h}}, 1);
    EXPECT_FALSE(db.readIndex(far.data(), far.size(), 1ull << 33, nullptr));
}

TEST_F(BigFileMgrTest, ACorruptIndexIsNotMounted)
{
    writeFile("src/bad/z3.txt", "zzz");
    BigFileMgr::BigFileDatabase db;
    ASSERT_TRUE(pack("bad", db));
    // The count and 23 of the 24 bytes of the only entry, so the entry is incomplete.
    std::filesystem::resize_file(path("packs/bad.bfdb"), 4 + 23);
    const uint32_t before = BigFileMgr::getSingleton()->getMountedCount();
    EXPECT_FALSE(BigFileMgr::getSingleton()->mount("packs/bad"));
    EXPECT_EQ(BigFileMgr::getSingleton()->getMountedCount(), before);
    EXPECT_EQ(m_asserts.countMessage("is refused"), 1u);
    EXPECT_FALSE(BigFileMgr::getSingleton()->hasFile("z3.txt"));

    // The data file shorter than the index says.
    ASSERT_TRUE(pack("bad", db));
    // The packed file holds three bytes, so its entry now ends one byte past the data.
    std::filesystem::resize_file(path("packs/bad.bfdata"), 2);
    EXPECT_FALSE(BigFileMgr::getSingleton()->mount("packs/bad"));

    // No data file at all.
    std::filesystem::remove(path("packs/bad.bfdata"));
    EXPECT_FALSE(BigFileMgr::getSingleton()->mount("packs/bad"));
    EXPECT_EQ(BigFileMgr::getSingleton()->getMountedCount(), before);
}

TEST_F(BigFileMgrTest, ABuildThatCannotReadASourceOrWriteItsDataFails)
{
    writeFile("src/fail/ok4.txt", "fine");
    // A link to a missing target is picked up when the folder is listed but can't be opened when
    // it is packed.
    std::filesystem::create_symlink(path("src/fail/nowhere"), path("src/fail/gone4.txt"));
    BigFileMgr::BigFileDatabase db;
    EXPECT_FALSE(pack("fail", db)) << "a source that does not open";
    // The file that did open keeps its entry even though the build as a whole returns false.
    EXPECT_EQ(db.m_entries.size(), 1u) << "left out of the index";
    EXPECT_EQ(db.m_entries.count(BigFileMgr::hashPath("gone4.txt")), 0u);
    EXPECT_EQ(m_asserts.countExpression("file"), 1u);

    // Its data file cannot be made.
    std::filesystem::create_directories(path("packs/dir4.bfdata"));
    BigFileMgr::BigFileDatabase other;
    other.addFile("ok4.txt");
    EXPECT_FALSE(BigFileMgr::getSingleton()->build(other, path("packs/dir4").c_str(), path("src/fail").c_str()));
    EXPECT_FALSE(std::filesystem::exists(path("packs/dir4.bfdb")));
}

} // namespace
