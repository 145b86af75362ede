/*
 * Runs the rs file helpers against real files in a test folder that is emptied before each test.
 * Expected contents are mostly written and read back with plain streams, so the helpers are not
 * checked by means of themselves. Failures are judged by the bool result and by the messages that
 * the trace hook collects in m_log. The saved-data functions take no manager argument: they fail
 * until a TestPersistentMgr has been constructed, and then work on its save root.
 */
#include "rs/FileUtils.h"

#include "engine_win32/1-files/WinPersistentMgr.h"
#include "platform/Utf.h"
#include "rs/ResourceHelpers.h"
#include "rs/Trace.h"
#include "support/SmallFileSystem.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened also gives an empty string, so a test that expects an empty file
// has to check separately that it exists.
std::string readUtilFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the bytes are in the file on return.
// It creates no folders, and a failed open goes unnoticed here.
void writeRaw(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The saved-data manager as the application builds it, its save root in the test folder.
class TestPersistentMgr : public Vantu::WinPersistentMgr
{
public:
    explicit TestPersistentMgr(const std::string& root)
    {
        initWithApplicationName("Vantu:Test");
        setSaveRootPath(plat::utf8ToUtf16(root).c_str());
    }
};

class FileUtilsTest : public testing::Test
{
protected:
    // Warnings that print once are remembered across tests. Without clearWarned, a warning already
    // given by an earlier test would be missing from this test's m_log.
    void SetUp() override
    {
        m_root = vtest::tempRoot() + "/file-utils";
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        rs::clearWarned();
        rs::traceHook = [this](const char* m) { m_log.push_back(m); };
    }
    // The hook captured this fixture, which is destroyed after the test. A trace call made later
    // would otherwise append to a dead vector.
    void TearDown() override { rs::traceHook = nullptr; }

    bool logged(const std::string& part) const
    {
        for (const std::string& line : m_log)
        {
            if (line.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

    std::string m_root;
    std::vector<std::string> m_log;
};

TEST_F(FileUtilsTest, ReadsNeedAnExistingFolder)
{
    writeRaw(m_root + "/three.txt", "abc");
    writeRaw(m_root + "/empty.txt", "");
    // The current folder belongs to the whole process, so it is put back after the loop for the
    // tests that follow.
    const std::string previous = fs::current_path().string();
    fs::current_path(m_root);
    writeRaw("bare.txt", "xyz");

    struct Case
    {
        std::string path;
        bool found;
        std::string text;
    };
    // The bare name three.txt does exist in the current folder, so its false result comes from the
    // empty folder part and not from a missing file. The last row uses a 300-character component,
    // longer than common file systems accept, which has to end as a plain false too.
    const Case cases[] = {
        {m_root + "/three.txt", true, "abc"},
        {"./three.txt", true, "abc"}, // relative, in an existing folder
        {"three.txt", false, ""},     // a bare name: its folder is empty
        {m_root + "/missing/three.txt", false, ""},
        {m_root + "/three.txt/x", false, ""}, // a parent that is a file
        {m_root + "/empty.txt", false, ""},   // an empty file reads as nothing
        {m_root + "/nothing.txt", false, ""},
        {m_root, false, ""}, // a folder
        {m_root + "/" + std::string(300, 'n') + "/x", false, ""},
    };
    for (const Case& c : cases)
    {
        // Starting from "old" shows that a failed read empties the output. readPersistentFile
        // behaves differently and leaves its output alone on failure.
        std::string out = "old";
        EXPECT_NO_THROW(EXPECT_EQ(rs::readFileToString(c.path, out), c.found) << c.path);
        EXPECT_EQ(out, c.text) << c.path;
        Vantu::Str str;
        EXPECT_EQ(rs::readFileToStr(c.path.c_str(), str), c.found) << c.path;
        EXPECT_STREQ(str.c_str(), c.text.c_str());
    }
    fs::current_path(previous);
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty log.
    EXPECT_TRUE(m_log.empty()) << "missing things are no errors: " << m_log.front();
}

TEST_F(FileUtilsTest, WritesReplaceWholeOrLeaveTheOldFile)
{
    // Missing folders are created, at any depth; the file holds exactly the data.
    EXPECT_TRUE(rs::writeFile(m_root + "/new/prefs.json", std::string("{}")));
    EXPECT_EQ(readUtilFile(m_root + "/new/prefs.json"), "{}");
    EXPECT_TRUE(rs::writeFile(m_root + "/two/missing/levels.txt", std::string("deep")));
    EXPECT_EQ(readUtilFile(m_root + "/two/missing/levels.txt"), "deep");
    rs::DataBuffer buffer;
    // The explicit length 3 keeps the zero byte inside the string. A write that measured its data
    // as a C string would store only "a".
    const std::string bytes("a\0b", 3);
    // The buffer borrows the string's memory, so bytes must outlive the write. The cast is needed
    // because data is a pointer to non-const.
    buffer.data = reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data()));
    buffer.size = 3;
    EXPECT_TRUE(rs::writeFile((m_root + "/new/bytes").c_str(), buffer));
    EXPECT_EQ(readUtilFile(m_root + "/new/bytes"), bytes);
    // Empty data makes an empty file, which is a successful write.
    EXPECT_TRUE(rs::writeFile(m_root + "/new/prefs.json", std::string()));
    // Existence is checked as well as size, since the earlier content "{}" must be replaced by an
    // empty file and not just removed.
    EXPECT_TRUE(fs::exists(m_root + "/new/prefs.json"));
    EXPECT_EQ(fs::file_size(m_root + "/new/prefs.json"), 0u);

    // Failures: false, no exception, what was there before stays, no temporary file left.
    writeRaw(m_root + "/blocker", "keep");
    fs::create_directories(m_root + "/folder");
    writeRaw(m_root + "/folder/inside", "in");
    const char* failing[] = {
        "/blocker/x.txt", // a parent that is a file (ENOTDIR)
        "/blocker/deeper/x.txt",
        "/folder", // a folder by that name is never replaced
    };
    for (const char* tail : failing)
    {
        m_log.clear();
        // Starts as true, so a call that throws before the assignment also fails the check for
        // false.
        bool result = true;
        EXPECT_NO_THROW(result = rs::writeFile(m_root + tail, std::string("new")));
        EXPECT_FALSE(result) << tail;
        EXPECT_FALSE(m_log.empty()) << tail << ": a failure is reported";
    }
    EXPECT_EQ(readUtilFile(m_root + "/blocker"), "keep");
    EXPECT_EQ(readUtilFile(m_root + "/folder/inside"), "in");
    // Looks through the whole tree for leftovers with ".replace" in their name, after both the
    // successful and the failed writes.
    for (const auto& e : fs::recursive_directory_iterator(m_root))
        EXPECT_EQ(e.path().filename().string().find(".replace"), std::string::npos) << e.path();

    // A device is not a file to replace: /dev/full stays the device it was.
    if (fs::exists("/dev/full"))
    {
        // Writing to /dev/full fails with a full-disk error. The type check afterwards shows that
        // no regular file was renamed over the device, which a process with enough rights could
        // do.
        EXPECT_FALSE(rs::writeFile("/dev/full", std::string("x")));
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
    }
}

TEST_F(FileUtilsTest, AFullDiskFailsWithTheOldFileIntact)
{
    const std::string small = m_root + "/small";
    // Each check owns one bit, so a single number tells which of them failed: 10 is 2 + 8, a full
    // write reported as success and the old file lost. All bits together make 127, so a negative
    // result stays free to mean that the mount failed.
    const int result = vtest::inSmallFileSystem(small, [&] {
        int failures = 0;
        const std::string path = small + "/prefs.json";
        failures |= rs::writeFile(path, std::string(1000, '1')) ? 0 : 1;
        // From here the sense is reversed: these 204800 bytes must not fit, so a true result sets
        // the bit. The mount has to stay smaller than this for the test to mean anything.
        failures |= rs::writeFile(path, std::string(200 * 1024, '2')) ? 2 : 0;
        rs::DataBuffer big;
        std::string bigText(200 * 1024, '3');
        big.data = reinterpret_cast<uint8_t*>(bigText.data());
        big.size = static_cast<int64_t>(bigText.size());
        failures |= rs::writeFile(path.c_str(), big) ? 4 : 0;
        // Both oversized writes aimed at the same path, so the 1000 ones written first must still
        // be there.
        failures |= readUtilFile(path) == std::string(1000, '1') ? 0 : 8;

        // The saved-data pair on the same full disk.
        TestPersistentMgr mgr(small + "/saves");
        failures |= rs::writePersistentFile("profile", "old") ? 0 : 16;
        failures |= rs::writePersistentFile("profile", std::string(200 * 1024, 'p')) ? 32 : 0;
        std::string back;
        // The && binds tighter than the conditional, so the bit stays clear only if the read
        // succeeds and also returns the old text.
        failures |= rs::readPersistentFile("profile", back) && back == "old" ? 0 : 64;
        return failures;
    });
    if (result < 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs CAP_SYS_ADMIN)";
    EXPECT_EQ(result, 0) << "bits: 1 first write, 2/4 full write reported as success, 8 old file lost, "
                            "16 first save, 32 full save reported as success, 64 old save lost";
}

TEST_F(FileUtilsTest, SavedDataPair)
{
    std::string out = "untouched";
    // Must come before mgr is constructed, as this is the only stretch of the test without a
    // manager.
    EXPECT_FALSE(rs::readPersistentFile("profile", out)) << "no saved-data manager";
    EXPECT_FALSE(rs::writePersistentFile("profile", "x"));
    EXPECT_EQ(out, "untouched");

    TestPersistentMgr mgr(m_root + "/saves");
    EXPECT_TRUE(rs::writePersistentFile("profile", std::string("raw\0bytes", 9)));
    // Reads the file directly to show that the nine bytes, zero included, are stored with nothing
    // added, and that saves land in the ovk folder below the save root.
    EXPECT_EQ(readUtilFile(m_root + "/saves/ovk/profile"), std::string("raw\0bytes", 9)) << "raw: no check value";
    EXPECT_TRUE(rs::readPersistentFile("profile", out));
    EXPECT_EQ(out, std::string("raw\0bytes", 9));

    out = "untouched";
    EXPECT_FALSE(rs::readPersistentFile("never-written", out));
    EXPECT_EQ(out, "untouched");

    // Names that would leave the save folder are refused before anything is opened.
    for (const std::string& name : {std::string("../escape"), std::string("a/../../x"), std::string("/abs"),
                                    std::string(""), std::string("nul\0x", 5)})
    {
        // The last name holds a zero byte: cut off there it would be the harmless "nul", so the
        // check has to look at the full length.
        EXPECT_FALSE(rs::writePersistentFile(name, "x")) << name;
        EXPECT_FALSE(rs::readPersistentFile(name, out)) << name;
    }
    EXPECT_FALSE(fs::exists(m_root + "/saves/escape"));
    EXPECT_FALSE(fs::exists(m_root + "/x"));
    EXPECT_EQ(out, "untouched");

    // A save that cannot be written is reported as such.
    writeRaw(m_root + "/saves/ovk/blocker", "file");
    // The blocker is a regular file, so no folder can be made in its place, and its content must
    // survive the attempt.
    EXPECT_FALSE(rs::writePersistentFile("blocker/inside", "x"));
    EXPECT_EQ(readUtilFile(m_root + "/saves/ovk/blocker"), "file");
}

TEST_F(FileUtilsTest, WalksCopiesAndFolders)
{
    fs::create_directories(m_root + "/tree/a/b");
    writeRaw(m_root + "/tree/c.TXT", "c");
    writeRaw(m_root + "/tree/a/d.txt", "d");
    writeRaw(m_root + "/tree/a/b/e.png", "e");
    // The link points back to an ancestor, so a walk that followed it would go round through
    // a/loop/a/loop.
    fs::create_directory_symlink(m_root + "/tree", m_root + "/tree/a/loop");

    std::vector<std::string> files;
    EXPECT_TRUE(rs::listFilesFiltered(m_root + "/tree", ".txt", files));
    // The filter ignores case, so ".txt" also finds c.TXT. d.txt appears once because the link is
    // not entered.
    EXPECT_EQ(files, (std::vector<std::string>{m_root + "/tree/a/d.txt", m_root + "/tree/c.TXT"}));
    // The existing entry must survive, since the walk appends to the list and does not clear it.
    std::vector<std::string> folders{"kept"};
    EXPECT_TRUE(rs::listDirectoriesRecursive(m_root + "/tree", folders));
    EXPECT_EQ(folders,
              (std::vector<std::string>{"kept", m_root + "/tree/a", m_root + "/tree/a/b", m_root + "/tree/a/loop"}))
        << "the link to a folder is listed, not followed";
    std::vector<std::string> none;
    EXPECT_NO_THROW(EXPECT_FALSE(rs::listFilesFiltered(m_root + "/missing", "", none)));
    EXPECT_NO_THROW(EXPECT_FALSE(rs::listDirectoriesRecursive(m_root + "/tree/c.TXT", none)));
    EXPECT_TRUE(none.empty());

    EXPECT_TRUE(rs::isRegularFile(m_root + "/tree/c.TXT"));
    EXPECT_FALSE(rs::isRegularFile(m_root + "/tree/a"));
    EXPECT_FALSE(rs::isRegularFile(m_root + "/tree/a/loop"));
    EXPECT_FALSE(rs::isRegularFile(m_root + "/tree/c.TXT/x"));
    EXPECT_FALSE(rs::isRegularFile(m_root + "/nothing"));

    // Copies never overwrite; the warning is printed once.
    EXPECT_TRUE(rs::copyFile(m_root + "/tree/c.TXT", m_root + "/copy.txt"));
    EXPECT_EQ(readUtilFile(m_root + "/copy.txt"), "c");
    m_log.clear();
    EXPECT_FALSE(rs::copyFile(m_root + "/tree/a/d.txt", m_root + "/copy.txt"));
    // The same failing copy again: the log must still hold one line, because the repeated warning
    // is suppressed.
    EXPECT_FALSE(rs::copyFile(m_root + "/tree/a/d.txt", m_root + "/copy.txt"));
    EXPECT_EQ(readUtilFile(m_root + "/copy.txt"), "c");
    ASSERT_EQ(m_log.size(), 1u);
    EXPECT_NE(m_log[0].find("fs err on copy"), std::string::npos);

    EXPECT_TRUE(rs::createDirectory(m_root + "/made"));
    EXPECT_FALSE(rs::createDirectory(m_root + "/made")) << "existed already";
    // Only the last folder of a path is created, unlike writeFile, which makes all missing
    // parents.
    EXPECT_FALSE(rs::createDirectory(m_root + "/no/parent"));
    EXPECT_NO_THROW(EXPECT_FALSE(rs::createDirectory(m_root + "/tree/c.TXT/x")));

    EXPECT_EQ(rs::preferredSeparator(), "/");
}

} // namespace
