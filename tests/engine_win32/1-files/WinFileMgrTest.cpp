/*
 * Exercises the file manager on real files below the fixture's root folder: loading, listing,
 * times, moving, deleting and the wide-string helpers. Most tests build a small tree with
 * writeFile, call the manager with a full path from path(), and compare the result with
 * std::filesystem or the fixture's readFile. Many paths are given with backslashes or in another
 * letter case, because the manager has to find the file all the same. Expected failures are
 * checked through return values, untouched output arguments and the reports caught by
 * AssertCapture. Buffers from loadFile and readOpenFile belong to the caller and go back through
 * freeFileData.
 */
#include "engine_win32/1-files/WinFileMgr.h"

#include "engine_cpp/1-files/File.h"
#include "engine_cpp/1-files/FilesFixture.h"
#include "engine_cpp/2-application/Application.h"

#include "support/AssertCapture.h"
#include "support/SysLogFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Vantu::DirectoryEntry;
using Vantu::FileMgr;
using Vantu::WinFileMgr;

class WinFileMgrTest : public vtest::FilesFixture
{
protected:
    // What one load gave: a copy of the bytes, whether a buffer came back, and the size variable
    // as the manager left it.
    struct Loaded
    {
        std::string bytes;
        bool ok;
        uint32_t size;
    };
    // Copies the buffer into a string and frees it at once, so the cases can compare values
    // without owning memory.
    Loaded load(const std::string& fullPath)
    {
        // A start value that no small test file has: if it is still 12345 after the call, the
        // manager did not write the size.
        uint32_t size = 12345;
        uint8_t* data = m_mgr.loadFile(fullPath, &size);
        Loaded out{"", data != nullptr, size};
        if (data)
        {
            // Index size is one past the content, so the buffer must hold one byte more than the
            // file, and that byte must be zero.
            EXPECT_EQ(data[size], 0) << "terminated";
            out.bytes.assign(reinterpret_cast<char*>(data), size);
            m_mgr.freeFileData(data);
        }
        return out;
    }
};

TEST_F(WinFileMgrTest, LoadFile)
{
    writeFile("empty.bin", "");
    writeFile("three.bin", "abc");
    // The explicit length 3 keeps the zero byte in the middle; building the string from the
    // literal alone would stop after "a".
    writeFile("Sub/Mixed.TXT", std::string("a\0b", 3));
    fs::create_directories(path("folder"));
    // Nobody writes to this pipe, so a plain blocking open for reading would hang the test here.
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);

    struct Case
    {
        const char* relative;
        bool ok;
        std::string bytes;
    } cases[] = {
        {"empty.bin", true, ""},
        {"three.bin", true, "abc"},
        {"Sub/Mixed.TXT", true, std::string("a\0b", 3)},
        {"sub\\mixed.txt", true, std::string("a\0b", 3)}, // backslashes, another case
        {"missing.bin", false, ""},
        {"folder", false, ""},
        {"pipe", false, ""}, // refused without blocking
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.relative);
        const Loaded got = load(path(c.relative));
        EXPECT_EQ(got.ok, c.ok);
        EXPECT_EQ(got.bytes, c.bytes);
        EXPECT_EQ(got.size, c.ok ? c.bytes.size() : 12345u); // left alone on failure
    }
    // The size pointer is optional; a null one must not stop the load.
    uint8_t* noSize = m_mgr.loadFile(path("three.bin"), nullptr);
    EXPECT_NE(noSize, nullptr);
    m_mgr.freeFileData(noSize);
}

TEST_F(WinFileMgrTest, ExistsAndFolders)
{
    writeFile("Data/File.txt", "x");
    EXPECT_TRUE(m_mgr.exists(path("Data/File.txt")));
    EXPECT_TRUE(m_mgr.exists(path("data\\file.txt").c_str()));
    EXPECT_TRUE(m_mgr.exists(path("Data")));
    EXPECT_FALSE(m_mgr.exists(path("Data/none.txt")));
    EXPECT_TRUE(m_mgr.isDirectory(path("DATA").c_str()));
    EXPECT_FALSE(m_mgr.isDirectory(path("Data/File.txt").c_str()));

    // A path is split at its last separator: what follows it is taken as a file name and not made.
    // So "a/b/c" makes a and a/b, while "d/e/f/" makes all three folders.
    struct Case
    {
        std::string asked;
        std::vector<std::string> made;
        std::vector<std::string> notMade;
    } cases[] = {
        {"a/b/c", {"a", "a/b"}, {"a/b/c"}},
        {"d/e/f/", {"d/e/f"}, {}},
        {"g\\h/i\\", {"g/h/i"}, {}},
        {"data/new/x.txt", {"Data/new"}, {"data", "Data/new/x.txt"}}, // an existing folder in another case is used
    };
    for (const Case& c : cases)
    {
        // Only the first 20 characters go into the trace.
        SCOPED_TRACE(c.asked.substr(0, 20));
        m_mgr.createDirectories(path(c.asked).c_str());
        for (const std::string& m : c.made)
            EXPECT_TRUE(fs::is_directory(path(m))) << m;
        for (const std::string& m : c.notMade)
            EXPECT_FALSE(fs::exists(path(m))) << m;
    }
    // A long path of legal names is made whole, with no buffer cutting it.
    const std::string deep = std::string(200, 'p') + "/" + std::string(200, 'q') + "/" + std::string(200, 'r') + "/";
    // Three names of 200 characters with their separators add up to 603 below the root, far beyond
    // the 260 of the Windows MAX_PATH, while each name stays under the usual Linux limit of 255.
    m_mgr.createDirectories(path(deep).c_str());
    EXPECT_TRUE(fs::is_directory(path(deep)));
}

TEST_F(WinFileMgrTest, FileObjects)
{
    writeFile("rel.txt", "r");
    // createDataFile resolves the name below the data folder, which here is the fixture's root;
    // createFile takes the folder as an argument, and createSystemFile takes a complete path. All
    // three must end at the same file.
    std::unique_ptr<Vantu::File> data(m_mgr.createDataFile(std::string("rel.txt")));
    EXPECT_EQ(std::string(data->getPath()), path("rel.txt"));
    std::unique_ptr<Vantu::File> at(m_mgr.createFile("rel.txt", m_root.c_str()));
    EXPECT_EQ(std::string(at->getPath()), path("rel.txt"));
    std::unique_ptr<Vantu::File> system(m_mgr.createSystemFile(path("rel.txt").c_str()));
    EXPECT_EQ(std::string(system->getPath()), path("rel.txt"));
    for (Vantu::File* f : {data.get(), at.get(), system.get()})
    {
        f->load();
        EXPECT_TRUE(f->isLoaded());
    }
}

TEST_F(WinFileMgrTest, ListingFlags)
{
    // The files are written in the order b, A, but the expected lists start with A, so the listing
    // may not depend on creation order.
    writeFile("dir/b.txt", "bb");
    writeFile("dir/A.txt", "a");
    fs::create_directories(path("dir/sub"));
    const int64_t stamp = 133000000000000000;
    // Gives b.txt a time far from that of A.txt, so a time taken from the wrong entry would show.
    m_mgr.setLastWriteTime(path("dir/b.txt").c_str(), stamp);

    // Each case lists the same folder with other flags. Folders have size 0, and kNoSize leaves 0
    // for files too.
    struct Case
    {
        uint32_t flags;
        std::vector<std::string> names;
        std::vector<uint64_t> sizes;
    } cases[] = {
        {FileMgr::kListFiles, {"A.txt", "b.txt"}, {1, 2}},
        {FileMgr::kListDirectories, {"sub"}, {0}},
        {FileMgr::kListFiles | FileMgr::kListDirectories, {"A.txt", "b.txt", "sub"}, {1, 2, 0}},
        {FileMgr::kListFiles | FileMgr::kNoSize, {"A.txt", "b.txt"}, {0, 0}},
        {FileMgr::kListFiles | FileMgr::kLastWriteTime, {"A.txt", "b.txt"}, {1, 2}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.flags);
        // The folder is given with a trailing backslash, which must be accepted.
        Vantu::DirectoryListing* listing = m_mgr.openDirectory(path("dir\\").c_str());
        ASSERT_NE(listing, nullptr);
        std::vector<std::string> names;
        std::vector<uint64_t> sizes;
        // Name, size and time are copied or checked before the next call, so the loop does not
        // rely on an entry staying valid after it.
        while (DirectoryEntry* e = m_mgr.nextDirectoryEntry(listing, c.flags))
        {
            names.push_back(e->m_name);
            sizes.push_back(e->m_size);
            EXPECT_EQ(e->m_isDirectory, e->m_name == "sub");
            // The time is filled in only on request and must then equal what getLastWriteTime
            // gives for the same file; otherwise it stays 0.
            if (c.flags & FileMgr::kLastWriteTime)
                EXPECT_EQ(e->m_lastWriteTime,
                          static_cast<uint64_t>(m_mgr.getLastWriteTime((path("dir/") + e->m_name).c_str())));
            else
                EXPECT_EQ(e->m_lastWriteTime, 0u);
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(sizes, c.sizes);
        // Asking again after the end gives null again; the listing still has to be closed.
        EXPECT_EQ(m_mgr.nextDirectoryEntry(listing, c.flags), nullptr);
        m_mgr.closeDirectory(listing);
    }
    EXPECT_EQ(m_mgr.openDirectory(path("none").c_str()), nullptr);
    // A null listing counts as an empty one, and closing it does nothing, so a caller may pass on
    // a failed openDirectory.
    EXPECT_EQ(m_mgr.nextDirectoryEntry(nullptr, 3), nullptr);
    m_mgr.closeDirectory(nullptr);
}

TEST_F(WinFileMgrTest, ListsBelowTheDataFolder)
{
    // The extension is compared without regard to case and only at the end of the name: "PNG"
    // takes b.Png and d.PNG but not c.png.bak. The folder named folder.png must not appear among
    // the files either.
    for (const char* name : {"b.Png", "a.png", "c.png.bak", "README", "d.PNG"})
        writeFile(std::string("img/") + name, "x");
    fs::create_directories(path("img/folder.png"));
    std::vector<std::string> out;
    ASSERT_TRUE(m_mgr.listFiles("img", out, "PNG"));
    EXPECT_EQ(out, (std::vector<std::string>{"a.png", "b.Png", "d.PNG"}));
    out.clear();
    ASSERT_TRUE(m_mgr.listFiles("img/", out, ""));
    // An empty extension takes all five files, README included, and still leaves the folder out.
    EXPECT_EQ(out.size(), 5u);
    out.clear();
    ASSERT_TRUE(m_mgr.listDirectories("img", out));
    EXPECT_EQ(out, std::vector<std::string>{"folder.png"});
    EXPECT_FALSE(m_mgr.listFiles("none", out, ""));

    // A link back up the tree is not followed.
    fs::create_directories(path("tree/one/Shaders"));
    fs::create_directories(path("tree/two/deep/shaders"));
    // The link points at its own ancestor, so a search that followed it would keep finding the
    // same folders at greater depth.
    fs::create_directory_symlink(path("tree"), path("tree/two/loop"));
    out.clear();
    // The name is matched without regard to case, but results keep the spelling on disk, start
    // with the folder asked for and end in a slash.
    ASSERT_TRUE(m_mgr.findDirectoriesNamed("tree/", "SHADERS", out, ""));
    EXPECT_EQ(out, (std::vector<std::string>{"tree/one/Shaders/", "tree/two/deep/shaders/"}));
    out.clear();
    // The last argument is the base folder: an empty start with the base tree/ reaches the same
    // two folders.
    ASSERT_TRUE(m_mgr.findDirectoriesNamed("", "shaders", out, path("tree/")));
    EXPECT_EQ(out.size(), 2u);
    EXPECT_FALSE(m_mgr.findDirectoriesNamed("none/", "x", out, ""));

    EXPECT_TRUE(WinFileMgr::isAllDigits("0123"));
    // The empty string has no digit and must not count as a number.
    EXPECT_FALSE(WinFileMgr::isAllDigits(""));
    EXPECT_FALSE(WinFileMgr::isAllDigits("12a"));
}

TEST_F(WinFileMgrTest, FileTimes)
{
    vtest::AssertCapture capture;
    writeFile("t.txt", "t");
    const int64_t before = m_mgr.getCurrentFileTime();
    // File times count in units of 100 ns, so 20000000 is 2 seconds. The slack allows for a file
    // system clock that runs slightly behind the current time.
    EXPECT_GE(m_mgr.getLastWriteTime(path("t.txt").c_str()), before - 20000000); // within 2 s
    // The last seven digits, 1234567, are the part below one second (0.1234567 s), so the round
    // trip fails if the time is cut to whole seconds or milliseconds.
    const int64_t stamp = 132223104001234567;
    m_mgr.setLastWriteTime(path("T.TXT").c_str(), stamp);
    EXPECT_EQ(m_mgr.getLastWriteTime(path("t.txt").c_str()), stamp);
    // The invalid marker is reported and not written; the earlier stamp must survive.
    m_mgr.setLastWriteTime(path("t.txt").c_str(), Vantu::INVALID_TIMESTAMP);
    EXPECT_EQ(capture.countExpression("lastWriteTime != INVALID_TIMESTAMP"), 1u);
    EXPECT_EQ(m_mgr.getLastWriteTime(path("t.txt").c_str()), stamp);
    EXPECT_EQ(m_mgr.getLastWriteTime(path("none.txt").c_str()), Vantu::INVALID_TIMESTAMP);
    EXPECT_EQ(m_mgr.getLastWriteTime(m_root.c_str()), Vantu::INVALID_TIMESTAMP); // a folder
    // A missing file is created with the time.
    m_mgr.setLastWriteTime(path("made.txt").c_str(), stamp);
    EXPECT_EQ(m_mgr.getLastWriteTime(path("made.txt").c_str()), stamp);
    // The file can be created on demand, but its folder cannot: opening fails, which is reported
    // once.
    m_mgr.setLastWriteTime(path("none/x.txt").c_str(), stamp);
    EXPECT_EQ(capture.countExpression("hFile != ((HANDLE)(LONG_PTR)-1)"), 1u);
}

TEST_F(WinFileMgrTest, MovesAndCopies)
{
    writeFile("x.txt", "payload");
    // Without a new name the copy keeps the name of the source, and the missing target folder is
    // made.
    EXPECT_TRUE(m_mgr.copyFile(path("x.txt").c_str(), path("copies").c_str(), nullptr));
    EXPECT_EQ(readFile("copies/x.txt"), "payload");
    writeFile("out/y.txt", "old");
    EXPECT_TRUE(m_mgr.copyFile(path("x.txt").c_str(), path("out").c_str(), "y.txt")); // replaces
    EXPECT_EQ(readFile("out/y.txt"), "payload");
    // A move makes missing folders too, here two levels, and the source must be gone afterwards.
    EXPECT_TRUE(m_mgr.moveFile(path("x.txt").c_str(), path("moved/deeper").c_str(), "z.txt"));
    EXPECT_EQ(readFile("moved/deeper/z.txt"), "payload");
    EXPECT_FALSE(fs::exists(path("x.txt")));
    // A null source or a null folder is refused with false, as is a source that does not exist.
    EXPECT_FALSE(m_mgr.moveFile(nullptr, path("out").c_str(), nullptr));
    EXPECT_FALSE(m_mgr.copyFile(path("out/y.txt").c_str(), nullptr, nullptr));
    EXPECT_FALSE(m_mgr.moveFile(path("gone.txt").c_str(), path("out").c_str(), nullptr));
}

TEST_F(WinFileMgrTest, DeletePathRefusesRoots)
{
    writeFile("victim/a/b.txt", "x");
    // HOME must be set for this test, because a std::string cannot be built from a null pointer.
    std::string home = getenv("HOME");
    // Lies directly in the root, so it would vanish if one of the refused paths were deleted after
    // all.
    writeFile("sentinel", "s");
    // The same few places in several spellings: an extra slash, a dot, or "sub/.." which leads
    // back to the root. Comparing the text alone would miss some of them.
    for (const std::string& refused : {std::string(""), std::string("/"), std::string("//"), home, home + "/", m_root,
                                       m_root + "sub/..", std::string("."), std::string("./")})
    {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(m_mgr.deletePath(refused.c_str()));
    }
    EXPECT_EQ(readFile("sentinel"), "s");
    // An ordinary folder goes with its content; a second call finds nothing and returns false.
    EXPECT_TRUE(m_mgr.deletePath(path("victim").c_str()));
    EXPECT_FALSE(fs::exists(path("victim")));
    EXPECT_FALSE(m_mgr.deletePath(path("victim").c_str()));
}

TEST_F(WinFileMgrTest, ReadOpenFile)
{
    writeFile("s.txt", "stream text");
    uint32_t length = 0;
    // A limit of -1 reads to the end of the stream. The stream is handed over: the test keeps no
    // pointer to it and does not close it.
    uint8_t* all = m_mgr.readOpenFile(&length, -1, fopen(path("s.txt").c_str(), "rb"));
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(length, 11u);
    EXPECT_STREQ(reinterpret_cast<char*>(all), "stream text");
    m_mgr.freeFileData(all);
    // With a limit of 6 only "stream" is taken from "stream text", and a zero byte follows it,
    // which the string comparison needs.
    uint8_t* part = m_mgr.readOpenFile(&length, 6, fopen(path("s.txt").c_str(), "rb"));
    ASSERT_NE(part, nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(part), "stream");
    m_mgr.freeFileData(part);
    // Asking for 100 bytes of an 11-byte file is a failure, not a shorter result.
    EXPECT_EQ(m_mgr.readOpenFile(&length, 100, fopen(path("s.txt").c_str(), "rb")), nullptr);
    EXPECT_EQ(m_mgr.readOpenFile(&length, -1, nullptr), nullptr);
    // The rest of a stream that has moved on.
    FILE* moved = fopen(path("s.txt").c_str(), "rb");
    // Starting at offset 7 of 11 leaves 4 bytes, so the length must be measured from the current
    // position and not from the start of the file.
    ASSERT_EQ(fseek(moved, 7, SEEK_SET), 0);
    uint8_t* rest = m_mgr.readOpenFile(&length, -1, moved);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(length, 4u);
    EXPECT_STREQ(reinterpret_cast<char*>(rest), "text");
    m_mgr.freeFileData(rest);
}

// A file above the bound is refused by its size, before anything is allocated or read: sparse
// files of any size cost no disk, and one far above the bound would not fit in memory. Each
// refusal is reported once, with the file and the reason, where the player sees it.
TEST_F(WinFileMgrTest, FilesAboveTheBoundAreRefusedUnread)
{
    const std::string reason = "larger than " + std::to_string(WinFileMgr::kMaxLoadFileBytes >> 20) + " MiB";
    // The sizes are the first one above the bound, 3 GiB, which does not fit a signed 32-bit
    // number, and 1 TiB, whose low 32 bits are all zero and would look like an empty file if the
    // size were cut.
    for (uint64_t size : {WinFileMgr::kMaxLoadFileBytes + 1, uint64_t(3) << 30, uint64_t(1) << 40})
    {
        SCOPED_TRACE(size);
        writeFile("huge.bin", "");
        fs::resize_file(path("huge.bin"), size);
        // A new capture for each size, so that the counts below start from zero.
        vtest::AssertCapture capture;
        const Loaded got = load(path("huge.bin"));
        EXPECT_FALSE(got.ok);
        EXPECT_EQ(got.size, 12345u);
        EXPECT_EQ(capture.countMessage("'" + path("huge.bin") + "' is refused: " + reason), 1u);
        EXPECT_EQ(m_mgr.loadRefusal(path("huge.bin")), reason);
        uint32_t length = 7;
        EXPECT_EQ(m_mgr.readOpenFile(&length, -1, fopen(path("huge.bin").c_str(), "rb")), nullptr);
        // The length keeps its 7, so a refusal leaves the output alone here as well.
        EXPECT_EQ(length, 7u);
        EXPECT_EQ(capture.countMessage("'an open stream' is refused: " + reason), 1u);
        // One report from loadFile and one from readOpenFile; asking loadRefusal for the reason
        // adds none.
        EXPECT_EQ(capture.count(), 2u);
    }
}

// Why a load gave nothing, for the loaders' reports: what stands in place of the file, in the
// platform's words; nothing to add for a file that is missing or can be read. Asking never opens
// the path, so a pipe without a writer cannot hold it up.
TEST_F(WinFileMgrTest, LoadRefusalNamesWhatIsNoRegularFile)
{
    fs::create_directories(path("folder"));
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    writeFile("plain.txt", "abc");
    struct Case
    {
        const char* what;
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {"a pipe", path("pipe"), "not a regular file"},  {"a folder", path("folder"), "not a regular file"},
        {"a device", "/dev/null", "not a regular file"}, {"a regular file", path("plain.txt"), ""},
        {"nothing there", path("none.txt"), ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // An empty reason does not mean that the file can be loaded: the missing file gives ""
        // just like the readable one.
        EXPECT_EQ(m_mgr.loadRefusal(c.path), c.reason);
        if (!c.reason.empty())
            EXPECT_FALSE(load(c.path).ok);
    }
}

TEST_F(WinFileMgrTest, WideHelpers)
{
    // The two bytes C3 A9 are one accented letter in UTF-8, so the folder is made and found only
    // if the conversion to UTF-16 and back is right.
    const std::u16string folder = Vantu::toWideString(path("caf\xC3\xA9/x/"));
    WinFileMgr::createDirectoriesW(folder);
    EXPECT_TRUE(fs::is_directory(path("caf\xC3\xA9/x")));
    EXPECT_TRUE(WinFileMgr::isDirectoryW(folder));
    EXPECT_TRUE(WinFileMgr::existsW(folder));
    // The folder is already there, and that counts as success.
    EXPECT_TRUE(WinFileMgr::createDirectoryW(folder));
    EXPECT_EQ(Vantu::toNarrowString(folder), path("caf\xC3\xA9/x/"));

    // A file where a folder is wanted: the failure is logged and the walk goes on; the first
    // folder that cannot be made is reported once where the player sees it, not each one below.
    writeFile("blocked", "file");
    const std::string log = path("sys.log");
    // Sends the log to a file while it lives. The log must be open before the failing call, or
    // there is nothing to read back.
    const vtest::SysLogFile logFile(log);
    ASSERT_TRUE(logFile.isOpen());
    vtest::AssertCapture capture;
    // Both inner and inner/deeper must fail, because "blocked" is a file; the log names inner, and
    // just one report is raised.
    WinFileMgr::createDirectoriesW(Vantu::toWideString(path("blocked/inner/deeper/")));
    EXPECT_NE(readFile("sys.log").find("[winfilemgr] CreateDirectories failed with \"" + path("blocked/inner") +
                                       "\": Not a directory\n"),
              std::string::npos);
    ASSERT_EQ(capture.count(), 1u);
    EXPECT_NE(capture.asserts()[0].message.find("\"" + path("blocked/inner") + "\""), std::string::npos)
        << capture.asserts()[0].message;
    EXPECT_NE(capture.asserts()[0].message.find("Not a directory"), std::string::npos);

    // Five UTF-8 bytes become three UTF-16 units and then five bytes again. Both helpers allocate
    // with new[], so the caller has to use delete[].
    char16_t* wide = Vantu::newWideString("\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(std::u16string(wide), u"\u00e9t\u00e9");
    char* narrow = Vantu::newNarrowString(wide);
    EXPECT_STREQ(narrow, "\xC3\xA9t\xC3\xA9");
    delete[] wide;
    delete[] narrow;
}

TEST(WinFileMgrFormat, WideCounter)
{
    // The capacity counts the closing zero: with 8, "long 7 text" is cut to the seven characters
    // "long 7 ", and with 1 just the empty string fits. Formats other than a decimal counter and
    // "%%" come out as plain text.
    struct Case
    {
        const char16_t* format;
        uint32_t capacity;
        std::u16string expected;
    } cases[] = {
        {u"save%d", 32, u"save7"},  {u"%%%d%%", 32, u"%7%"},          {u"[%5d]", 32, u"[    7]"},
        {u"[%-03d]", 32, u"[7  ]"}, {u"%s and %n", 32, u"%s and %n"}, // never handed to the formatter
        {u"tail %", 32, u"tail %"}, {u"long %d text", 8, u"long 7 "}, {u"%d", 1, u""},
    };
    for (const Case& c : cases)
    {
        char16_t out[32];
        Vantu::formatWideCounter(out, c.capacity, c.format, 7);
        EXPECT_EQ(std::u16string(out), c.expected);
    }
    char16_t untouched = u'u';
    // With capacity 0 there is no room even for the closing zero, so the buffer may not be
    // touched.
    Vantu::formatWideCounter(&untouched, 0, u"%d", 7);
    EXPECT_EQ(untouched, u'u');
}

} // namespace
