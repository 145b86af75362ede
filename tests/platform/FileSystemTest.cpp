/*
 * Runs the file calls of plat against real files and checks results, errno values and what is left
 * on disk. The fixture gives each test its own scratch folder, and its helpers prepare and read
 * files through the standard library, so the calls under test are not used to check themselves.
 * Failing calls report through errno or a returned code, so errno is compared before another call
 * can change it. One test also changes the process environment and puts it back, and the last one
 * converts text between UTF-8 and UTF-16 without touching the disk.
 */
#include "platform/FileSystem.h"
#include "platform/Utf.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

class FileSystemTest : public testing::Test
{
protected:
    // The test's own name makes the folder unique, for example ".../fs-ShortReadFails". Anything
    // left there by a run that ended before TearDown is deleted first, because several tests count
    // the entries of the folder.
    void SetUp() override
    {
        m_root = vtest::tempRoot() + "/fs-" + testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(m_root);
        fs::create_directories(m_root);
    }
    void TearDown() override { fs::remove_all(m_root); }

    std::string path(const std::string& relative) const { return m_root + "/" + relative; }
    // Creates the parent folders as needed and replaces existing contents. The stream is a
    // temporary, so the data is written out and the file closed when the statement ends.
    void writeFile(const std::string& relative, const std::string& content) const
    {
        fs::create_directories(fs::path(path(relative)).parent_path());
        std::ofstream(path(relative), std::ios::binary) << content;
    }
    // A file that cannot be opened reads as an empty string, so comparing with non-empty text also
    // proves that the file exists.
    std::string readFile(const std::string& relative) const
    {
        std::ifstream in(path(relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string m_root;
};

TEST_F(FileSystemTest, ResolvesCaseOnlyWhenTheExactPathMisses)
{
    // These two paths differ only in case, so the test needs a case-sensitive file system;
    // elsewhere the second write would land in the first file.
    writeFile("Textures/Hero.PNG", "exact");
    writeFile("textures/hero.png", "lower");
    writeFile("Fonts/Nokia8.fnt", "font");

    // Matching goes one path component at a time. For "fonts/missing/x.fnt" the first part becomes
    // "Fonts", and the rest stays as asked because nothing there matches. For "TEXTURES/HERO.png"
    // both folders match, and "Textures" wins because 'T' (0x54) sorts before 't' (0x74).
    struct Case
    {
        const char* asked;
        const char* expected; // relative to the root
    } cases[] = {
        {"Textures/Hero.PNG", "Textures/Hero.PNG"}, // exact spelling always wins
        {"textures/hero.png", "textures/hero.png"},
        {"fonts/nokia8.fnt", "Fonts/Nokia8.fnt"},       // only a case-insensitive match exists
        {"FONTS\\NOKIA8.FNT", "Fonts/Nokia8.fnt"},      // backslashes are separators
        {"fonts/missing/x.fnt", "Fonts/missing/x.fnt"}, // resolved as far as the disk goes
        {"TEXTURES/HERO.png", "Textures/Hero.PNG"},     // several matches: the first in byte order
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(plat::resolvePath(m_root + "/" + c.asked), path(c.expected));
    }

    uint64_t size = 0;
    const int fd = plat::openRegularFile(m_root + "\\fonts\\NOKIA8.fnt", &size);
    ASSERT_GE(fd, 0);
    // Zero-filled and longer than the four bytes of "font", so the contents are still
    // null-terminated for the string comparison below.
    char buffer[8] = {};
    EXPECT_TRUE(plat::readFully(fd, buffer, size));
    plat::closeFile(fd);
    EXPECT_STREQ(buffer, "font");

    FILE* f = plat::openStream(path("TEXTURES/hero.png"), "rb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(plat::openRegularFile(path("fonts/none.fnt"), nullptr), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileSystemTest, RegularFilesOnly)
{
    fs::create_directories(path("folder"));
    // Nobody opens the other end of this pipe, so an ordinary blocking open for reading would hang
    // the test instead of failing it.
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    EXPECT_EQ(plat::openRegularFile(path("folder"), nullptr), -1);
    EXPECT_EQ(errno, EISDIR);
    // A pipe must be refused without blocking on it.
    EXPECT_EQ(plat::openRegularFile(path("pipe"), nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

// What the whole-file read says of a path that is not a data file: the reason in words for
// what stands in its place, the system's own text for everything else.
TEST_F(FileSystemTest, ReadErrorsNameTheReason)
{
    fs::create_directories(path("folder"));
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    struct Case
    {
        const char* what;
        std::string path;
        std::string text;
    };
    // The last row uses the pipe as if it were a folder, which the system reports as ENOTDIR
    // rather than ENOENT.
    const Case cases[] = {
        {"a pipe", path("pipe"), "not a regular file"},
        {"a folder", path("folder"), "not a regular file"},
        {"/dev/null", "/dev/null", "not a regular file"},
        {"/dev/zero", "/dev/zero", "not a regular file"},
        {"nothing", path("none.bin"), std::strerror(ENOENT)},
        {"below a file", path("pipe/inside"), std::strerror(ENOTDIR)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes;
        // The limit is 1 MiB. /dev/zero never reaches an end, so it has to be refused for what it
        // is, not read until the data runs out.
        const int err = plat::readRegularFile(c.path, 1u << 20, bytes);
        EXPECT_NE(err, 0);
        EXPECT_EQ(plat::readErrorText(err), c.text);
        EXPECT_TRUE(bytes.empty());
    }
    EXPECT_EQ(plat::readErrorText(EACCES), std::strerror(EACCES));
}

// The calls that open something and then fail close it again, and still report why they failed.
TEST_F(FileSystemTest, FailuresCloseWhatTheyOpened)
{
    fs::create_directories(path("folder"));
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    // Taken before the baseline count, so its descriptor is part of that count. The last row asks
    // for the same lock from this same process and must be refused, so the lock has to conflict
    // between two opens even within one process.
    const int held = plat::openLockFile(path("lock"));
    ASSERT_GE(held, 0);
    // Counts the entries of /proc/self/fd, one per open descriptor. The descriptor used for the
    // listing itself is included every time, so it cancels out when two counts are compared.
    const auto openCount = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    const auto before = openCount();

    struct Case
    {
        const char* what;
        // A plain function pointer, so the lambdas cannot capture; the root folder is passed in
        // instead.
        bool (*fails)(const std::string& root);
        int error; // 0: not checked
    } cases[] = {
        {"a folder read whole", [](const std::string& r) { return plat::openRegularFile(r + "/folder", nullptr) < 0; },
         EISDIR},
        {"a pipe read whole", [](const std::string& r) { return plat::openRegularFile(r + "/pipe", nullptr) < 0; },
         EINVAL},
        {"a folder as a stream", [](const std::string& r) { return plat::openStream(r + "/folder", "rb") == nullptr; },
         EISDIR},
        {"a lock held elsewhere", [](const std::string& r) { return plat::openLockFile(r + "/lock") < 0; }, 0},
    };
    for (const Case& c : cases)
    {
        // Cleared so that an error left by the previous row cannot satisfy this one.
        errno = 0;
        EXPECT_TRUE(c.fails(m_root)) << c.what;
        if (c.error != 0)
        {
            EXPECT_EQ(errno, c.error) << c.what;
        }
        // A descriptor left open by the failed call would make this one higher than before. It
        // comes after the errno check because listing the folder may change errno.
        EXPECT_EQ(openCount(), before) << c.what;
    }
    plat::closeFile(held);
}

TEST_F(FileSystemTest, ShortReadFails)
{
    writeFile("a.bin", "abc");
    uint64_t size = 0;
    const int fd = plat::openRegularFile(path("a.bin"), &size);
    ASSERT_GE(fd, 0);
    char buffer[8];
    // Asks for four bytes of a three-byte file: reaching the end early is a failure, not a shorter
    // success. The buffer has room for all four.
    EXPECT_FALSE(plat::readFully(fd, buffer, size + 1));
    plat::closeFile(fd);
}

TEST_F(FileSystemTest, ListingIsSortedWithoutCase)
{
    for (const char* name : {"b.txt", "A.txt", "c.txt", "a.txt", "B2.txt"})
        writeFile(name, "x");
    fs::create_directories(path("Dir"));
    fs::create_symlink(path("Dir"), path("link"));
    std::vector<plat::DirEntry> entries;
    ASSERT_TRUE(plat::listDirectory(m_root, entries));
    std::vector<std::string> names;
    for (const auto& e : entries)
        names.push_back(e.name);
    // Case is ignored first, so "b.txt" precedes "B2.txt" because '.' (0x2E) is below '2' (0x32).
    // Names equal without case, "A.txt" and "a.txt", still have a fixed order. Folders are sorted
    // among the files, which puts Dir and link at indexes 5 and 6 for the checks below.
    EXPECT_EQ(names, (std::vector<std::string>{"A.txt", "a.txt", "b.txt", "B2.txt", "c.txt", "Dir", "link"}));
    EXPECT_TRUE(entries[5].isDirectory);
    EXPECT_FALSE(entries[5].isSymlink);
    // A link to a folder sets both flags, so code that walks a tree must look at isSymlink before
    // descending.
    EXPECT_TRUE(entries[6].isDirectory);
    EXPECT_TRUE(entries[6].isSymlink);
    EXPECT_FALSE(plat::listDirectory(path("missing"), entries));
}

TEST_F(FileSystemTest, FileTimes)
{
    // The Unix epoch in 100 ns units since 1601.
    struct timespec epoch = {0, 0};
    EXPECT_EQ(plat::toFileTime(epoch), 116444736000000000);
    struct timespec back;
    // 12345678901 units of 100 ns are 1234.5678901 seconds: 1234 whole seconds and 567890100 ns.
    plat::fromFileTime(116444736000000000 + 12345678901, back);
    EXPECT_EQ(back.tv_sec, 1234);
    EXPECT_EQ(back.tv_nsec, 567890100);

    // The part below a second is 1234567 units, or 123456700 ns. Storing the time in whole
    // microseconds would lose the last 700 ns and fail the exact comparison below.
    const int64_t stamp = 133000000001234567;                     // has a 100 ns remainder
    ASSERT_EQ(plat::setLastWriteTime(path("new.txt"), stamp), 0); // creates the file
    plat::FileInfo info;
    ASSERT_TRUE(plat::getFileInfo(path("NEW.TXT"), info));
    EXPECT_TRUE(info.isRegular);
    EXPECT_EQ(info.lastWriteTime, stamp);
    EXPECT_GE(plat::currentFileTime(), stamp);
}

TEST_F(FileSystemTest, ReplacingWriteLeavesNoTemporaryFile)
{
    writeFile("save.dat", "old contents");
    const std::string a = "new ", b = "contents";
    // The blocks are written one after another as a single file. They only point into a and b, so
    // both strings must outlive the call.
    const std::span<const uint8_t> blocks[] = {
        {reinterpret_cast<const uint8_t*>(a.data()), a.size()},
        {reinterpret_cast<const uint8_t*>(b.data()), b.size()},
    };
    const plat::WriteResult result = plat::writeFileReplacing(path("save.dat"), blocks);
    EXPECT_EQ(result.error, 0);
    EXPECT_EQ(readFile("save.dat"), "new contents");
    std::vector<plat::DirEntry> entries;
    ASSERT_TRUE(plat::listDirectory(m_root, entries));
    ASSERT_EQ(entries.size(), 1u);

    // A folder that does not exist: nothing can be created.
    const plat::WriteResult missing = plat::writeFileReplacing(path("none/save.dat"), blocks);
    // The error says why, and opened being false tells the caller that the failure came before any
    // file was opened for writing.
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_FALSE(missing.opened);
}

// Every name the folder accepts can be replaced in place; one byte more is refused up front.
TEST_F(FileSystemTest, ReplacingWriteTakesNamesUpToTheFolderLimit)
{
    const std::string content = "payload";
    const std::span<const uint8_t> blocks[] = {{reinterpret_cast<const uint8_t*>(content.data()), content.size()}};
    // At 255 bytes, a temporary name made by adding a suffix to the target's name would itself be
    // too long, so this length passes only if the temporary name is formed another way.
    for (size_t length : {244u, 245u, 255u})
    {
        SCOPED_TRACE(length);
        const std::string name(length, 'n');
        const plat::WriteResult result = plat::writeFileReplacing(path(name), blocks);
        EXPECT_EQ(result.error, 0);
        EXPECT_EQ(readFile(name), content);
        std::vector<plat::DirEntry> entries;
        ASSERT_TRUE(plat::listDirectory(m_root, entries));
        EXPECT_EQ(entries.size(), 1u);
        // Removed so that the next round again expects exactly one entry, and the folder is empty
        // for the final check.
        fs::remove(path(name));
    }
    const plat::WriteResult tooLong = plat::writeFileReplacing(path(std::string(256, 'n')), blocks);
    EXPECT_EQ(tooLong.error, ENAMETOOLONG);
    EXPECT_FALSE(tooLong.opened);
    EXPECT_TRUE(fs::is_empty(m_root));
}

TEST_F(FileSystemTest, MovesCopiesAndRemoves)
{
    writeFile("x.txt", "payload");
    fs::create_directories(path("out"));
    // The copy has to come first, since the move below takes x.txt away. The second move then
    // fails because its source is gone.
    EXPECT_TRUE(plat::copyFile(path("x.txt"), path("out/copy.txt")));
    writeFile("out/y.txt", "older");
    EXPECT_TRUE(plat::moveFile(path("x.txt"), path("out/y.txt"))); // replaces
    EXPECT_EQ(readFile("out/y.txt"), "payload");
    EXPECT_EQ(readFile("out/copy.txt"), "payload");
    EXPECT_FALSE(fs::exists(path("x.txt")));
    EXPECT_FALSE(plat::moveFile(path("x.txt"), path("out/z.txt")));

    // A link inside a removed folder is removed, not followed.
    writeFile("keep/sentinel", "s");
    fs::create_directory_symlink(path("keep"), path("out/link"));
    EXPECT_EQ(plat::removeAll(path("out")), 0);
    EXPECT_FALSE(fs::exists(path("out")));
    EXPECT_EQ(readFile("keep/sentinel"), "s");
    // A path that is already gone is reported as ENOENT, unlike std::filesystem::remove_all, which
    // treats it as success.
    EXPECT_EQ(plat::removeAll(path("out")), ENOENT);
}

TEST_F(FileSystemTest, DocumentsFolder)
{
    // All three variables must be set before this test starts, because a std::string cannot be
    // built from the null that getenv returns for an unset one.
    const std::string savedDocs = getenv("XDG_DOCUMENTS_DIR");
    const std::string savedHome = getenv("HOME");
    const std::string savedConfig = getenv("XDG_CONFIG_HOME");
    std::string out;

    ASSERT_TRUE(plat::getDocumentsFolder(out));
    EXPECT_EQ(out, savedDocs);

    unsetenv("XDG_DOCUMENTS_DIR");
    setenv("HOME", m_root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", path("config").c_str(), 1);
    // With neither the variable nor a user-dirs.dirs file, the answer is "Documents" under HOME.
    // It is returned even though that folder was never created.
    ASSERT_TRUE(plat::getDocumentsFolder(out));
    EXPECT_EQ(out, path("Documents"));

    writeFile("config/user-dirs.dirs",
              "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
    // The file now takes precedence over the default: the comment and the desktop entry are passed
    // over, and $HOME in the value is expanded.
    ASSERT_TRUE(plat::getDocumentsFolder(out));
    EXPECT_EQ(out, path("Docs"));

    // The configuration file is still in place, but without HOME there is no answer. A relative
    // HOME is refused in the same way.
    unsetenv("HOME");
    EXPECT_FALSE(plat::getDocumentsFolder(out));
    setenv("HOME", "relative/home", 1);
    EXPECT_FALSE(plat::getDocumentsFolder(out));

    // The environment belongs to the whole process, so later tests would otherwise see these
    // values.
    setenv("XDG_DOCUMENTS_DIR", savedDocs.c_str(), 1);
    setenv("HOME", savedHome.c_str(), 1);
    setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
}

TEST(Utf, RoundTripAndMalformedInput)
{
    // Covers UTF-8 sequences of one to four bytes. The last character lies above U+FFFF and
    // becomes a surrogate pair, so 17 bytes turn into 11 UTF-16 units and back.
    const std::string text = "J\xC3\xA9r\xC3\xB4me \xE2\x82\xAC \xF0\x9F\x98\x80";
    const std::u16string wide = plat::utf8ToUtf16(text);
    EXPECT_EQ(wide, u"J\u00e9r\u00f4me \u20ac \U0001F600");
    EXPECT_EQ(plat::utf16ToUtf8(wide), text);
    // A cut sequence, an overlong form and a lone surrogate become U+FFFD.
    EXPECT_EQ(plat::utf8ToUtf16("a\xC3"), u"a\uFFFD");
    // Both bytes of the overlong form together give one replacement character, not one each.
    EXPECT_EQ(plat::utf8ToUtf16("\xC0\xAF"), u"\uFFFD");
    EXPECT_EQ(plat::utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

} // namespace
