/*
 * Tests the manager of saved games against a real Documents folder that is emptied before each
 * test. The usual path is to build a manager with an application name, open a container, write and
 * read named data in it, and close it; reading or writing without an open container is an error.
 * Data is stored raw or behind an 8-byte check value, and both forms are compared with the bytes
 * on disk. The remaining tests break something, such as names, disk space, environment variables
 * or existing files, and check that old saves survive and nothing appears outside the save root.
 */
#include "engine_win32/1-files/WinPersistentMgr.h"

#include "engine_cpp/1-texts/FNV1a.h"
#include "engine_cpp/2-application/Application.h"
#include "platform/Utf.h"

#include "support/AssertCapture.h"
#include "support/SysLogFile.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Vantu::PersistentMgr;
using Vantu::WinPersistentMgr;

// Handed to each openSave call here; no test checks what it changes.
constexpr uint32_t kFlags = 0x8000;

// The manager as the application builds it, with an application name.
class PersistentMgrUnderTest : public WinPersistentMgr
{
public:
    // The colon of the default name cannot stay in the folder name: the save root ends in
    // "Vantu_Test".
    explicit PersistentMgrUnderTest(const char* appName = "Vantu:Test") { initWithApplicationName(appName); }
};

// Reads past the manager, straight from disk. A missing file gives an empty string, the same as an
// empty file.
std::string readSavedFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Puts bytes on disk without the manager, to plant damaged or blocking files. Parent folders are
// made and an old file is replaced.
void writeRaw(const std::string& path, const std::string& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every file below the test's private folder, but for those below one folder.
std::set<std::string> filesOutside(const std::string& excluded)
{
    std::set<std::string> out;
    // The iterator does not enter linked folders, so the target of a link shows up just under its
    // own path.
    for (const auto& e : fs::recursive_directory_iterator(vtest::tempRoot()))
    {
        const std::string p = e.path().string();
        // A plain prefix test at position 0. Callers pass a root ending in a slash, so a neighbour
        // whose name merely starts the same is still listed.
        if (p.rfind(excluded, 0) != 0)
            out.insert(p);
    }
    return out;
}

// Gives each test an empty Documents folder, found through XDG_DOCUMENTS_DIR.
class WinPersistentMgrTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The variable must be set, and to a folder that may be lost, because everything in it is
        // removed on the next line.
        m_documents = getenv("XDG_DOCUMENTS_DIR");
        fs::remove_all(m_documents);
        fs::create_directories(m_documents);
    }

    std::string m_documents;
};

// One entry to save: its name, which may contain folders, and its content.
struct Payload
{
    std::string name;
    std::string bytes;
};

TEST_F(WinPersistentMgrTest, SaveRootBelowDocuments)
{
    vtest::AssertCapture capture;
    PersistentMgrUnderTest mgr;
    EXPECT_EQ(PersistentMgr::getSingleton(), &mgr);
    EXPECT_TRUE(mgr.isInitialized());
    EXPECT_EQ(mgr.getSaveRoot(), m_documents + "/Vorazozizo/Vantu_Test/");
    // The path is taken below Documents, and the backslashes become slashes.
    mgr.setSaveRoot(u"\\ovk\\"); // as the game does; the name is not appended again
    EXPECT_EQ(mgr.getSaveRoot(), m_documents + "/ovk/");
    EXPECT_EQ(capture.count(), 0u);

    mgr.openSave("kr", 2, kFlags);
    const std::string text = "{\"profiles\":[]}";
    // kRaw stores the bytes with no check value in front, so the file on disk equals the text.
    EXPECT_EQ(mgr.writeData("fat.data", reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size()),
                            PersistentMgr::kRaw),
              0);
    mgr.closeSave();
    EXPECT_EQ(readSavedFile(m_documents + "/ovk/kr/fat.data"), text);

    // Without an application the name is a placeholder.
    WinPersistentMgr bare;
    // init without a name reports once and uses a placeholder; the second init does nothing, so
    // the count stays 1.
    bare.init();
    EXPECT_EQ(capture.countExpression("false"), 1u);
    EXPECT_EQ(bare.getSaveRoot(), m_documents + "/Vorazozizo/NoApplicationName/");
    bare.init();
    EXPECT_EQ(capture.count(), 1u);
}

TEST_F(WinPersistentMgrTest, RoundTripsOfEveryKind)
{
    PersistentMgrUnderTest mgr;
    mgr.openSave("profile", 2, kFlags);
    std::string big(1 << 20, '\0');
    // The term i * 7 alone repeats every 256 bytes; i >> 9 shifts it by one every 512. Byte 0 is 0
    // and byte 512 is 3584 + 1, in the low byte 1, so exchanged blocks would be noticed.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + (i >> 9));
    const Payload payloads[] = {{"empty", ""}, {"one", "x"}, {"abc", "abc"}, {"big", big}, {"nested/dir/file", "n"}};
    for (uint32_t flags : {0u, PersistentMgr::kRaw})
    {
        for (const Payload& p : payloads)
        {
            SCOPED_TRACE(p.name + (flags ? " raw" : " checked"));
            // Each kind gets its own suffix, so a checked file cannot be mistaken for the raw one
            // with the same content.
            const std::string name = p.name + (flags ? ".raw" : ".chk");
            ASSERT_EQ(mgr.writeData(name.c_str(), reinterpret_cast<const uint8_t*>(p.bytes.data()),
                                    int32_t(p.bytes.size()), flags),
                      PersistentMgr::kSuccess);
            const std::string onDisk = readSavedFile(mgr.getSaveRoot() + "profile/" + name);
            if (flags)
                EXPECT_EQ(onDisk, p.bytes);
            else
            {
                // The 8 bytes in front are the FNV-1a hash of the payload; the payload follows
                // unchanged.
                ASSERT_EQ(onDisk.size(), p.bytes.size() + 8);
                uint64_t stored = 0;
                // Goes from byte 7 down to byte 0, so byte 0 ends up lowest and the result does
                // not depend on the byte order of the machine.
                for (int i = 7; i >= 0; --i)
                    stored = (stored << 8) | static_cast<uint8_t>(onDisk[i]); // little-endian
                EXPECT_EQ(stored, Vantu::hashFNV1a64(p.bytes.data(), p.bytes.size()));
                EXPECT_EQ(onDisk.substr(8), p.bytes);
            }
            uint8_t* data = nullptr;
            // Starts at 99 so that the empty payload passes only if the manager really writes 0.
            // The buffer must be non-null even then.
            uint32_t size = 99;
            EXPECT_EQ(mgr.readData(name.c_str(), &data, &size, flags), PersistentMgr::kSuccess);
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), p.bytes);
            mgr.freeBuffer(data);
        }
    }
    // Known check values: "abc", and the basis for the empty payload.
    const std::string abc = readSavedFile(mgr.getSaveRoot() + "profile/abc.chk");
    // The value 0xe71fa2190541574b with its lowest byte first. Fixed bytes also catch a change in
    // the hash function, which the comparison in the loop would not, as both sides would change
    // together.
    EXPECT_EQ(abc.substr(0, 8), std::string("\x4b\x57\x41\x05\x19\xa2\x1f\xe7", 8));
    EXPECT_EQ(readSavedFile(mgr.getSaveRoot() + "profile/empty.chk"),
              std::string("\x25\x23\x22\x84\xe4\x9c\xf2\xcb", 8));
    mgr.freeBuffer(nullptr);
}

TEST_F(WinPersistentMgrTest, CorruptShortAndMissingFiles)
{
    PersistentMgrUnderTest mgr;
    mgr.openSave("", 2, kFlags); // the empty name is the container "default"
    const std::string folder = mgr.getSaveRoot() + "default/";
    const std::string text = "player one";
    ASSERT_EQ(mgr.writeData("p.json", reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size()), 0), 0);
    std::string bytes = readSavedFile(folder + "p.json");
    // Offset 10 is payload byte 2, after the 8 check bytes: the "a" of "player", 0x61, becomes
    // 0x41, "A".
    bytes[10] ^= 0x20; // one payload byte
    writeRaw(folder + "p.json", bytes);

    uint8_t* data = nullptr;
    uint32_t size = 0;
    // A failed check is a result of its own: the data is still handed out, and the caller decides
    // about it and must free it.
    EXPECT_EQ(mgr.readData("p.json", &data, &size, 0), PersistentMgr::kCheckFailed);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), "plAyer one"); // handed out all the same
    mgr.freeBuffer(data);

    // A raw file read as checked fails its check, or is too short to hold one.
    ASSERT_EQ(mgr.writeData("raw", reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size()), 1), 0);
    data = nullptr;
    // Of the ten raw bytes the first eight, "player o", are taken as the check value and do not
    // match the hash of the remaining "ne".
    EXPECT_EQ(mgr.readData("raw", &data, &size, 0), PersistentMgr::kCheckFailed);
    mgr.freeBuffer(data);

    // A checked file needs at least 8 bytes. Lengths 0 to 7 give kFailed, not kCheckFailed, and no
    // buffer.
    for (size_t length = 0; length < 8; ++length)
    {
        SCOPED_TRACE(length);
        writeRaw(folder + "short", std::string(length, 'z'));
        // A marker address that is never read through; it shows whether the manager wrote to the
        // output on failure.
        uint8_t* untouched = reinterpret_cast<uint8_t*>(0x1);
        uint32_t sizeOut = 77;
        EXPECT_EQ(mgr.readData("short", &untouched, &sizeOut, 0), PersistentMgr::kFailed);
        EXPECT_EQ(untouched, reinterpret_cast<uint8_t*>(0x1));
        EXPECT_EQ(sizeOut, 77u);
    }

    uint8_t* untouched = reinterpret_cast<uint8_t*>(0x1);
    uint32_t sizeOut = 77;
    EXPECT_EQ(mgr.readData("missing", &untouched, &sizeOut, 0), PersistentMgr::kMissing);
    EXPECT_EQ(untouched, reinterpret_cast<uint8_t*>(0x1));
    EXPECT_EQ(sizeOut, 77u);
    fs::create_directories(folder + "adir");
    // A folder under the asked name counts as missing, not as a failed read.
    EXPECT_EQ(mgr.readData("adir", &untouched, &sizeOut, 1), PersistentMgr::kMissing);
}

TEST_F(WinPersistentMgrTest, NoOpenContainer)
{
    vtest::AssertCapture capture;
    PersistentMgrUnderTest mgr;
    uint8_t* data = nullptr;
    uint32_t size = 0;
    // Without an open container both calls return 5 and report it; no file is touched.
    EXPECT_EQ(mgr.readData("a", &data, &size, 0), 5);
    EXPECT_EQ(capture.countMessage("You try to call readData() whitout call openSave() before."), 1u);
    EXPECT_EQ(mgr.writeData("a", reinterpret_cast<const uint8_t*>("x"), 1, 0), 5);
    EXPECT_EQ(capture.countMessage("You try to call writeData() without call openSave()."), 1u);
    // A null name opens "default", just like the empty name.
    mgr.openSave(nullptr, 1, kFlags);
    EXPECT_EQ(mgr.writeData("a", reinterpret_cast<const uint8_t*>("x"), 1, 0), 0);
    EXPECT_TRUE(fs::exists(mgr.getSaveRoot() + "default/a"));
    mgr.closeSave();
    // closeSave brings back the state without a container, so this read adds the third report.
    EXPECT_EQ(mgr.readData("a", &data, &size, 0), 5);
    EXPECT_EQ(capture.count(), 3u);

    // Not initialised: reported, and the container still opens.
    capture.clear();
    // This manager was never initialised; openSave has to report that and may not crash.
    WinPersistentMgr early;
    early.openSave("x", 1, kFlags);
    EXPECT_EQ(capture.countExpression("m_initialized"), 1u);
}

TEST_F(WinPersistentMgrTest, HostileNamesWriteNothingOutside)
{
    PersistentMgrUnderTest mgr;
    const std::string root = mgr.getSaveRoot();
    fs::create_directories(root);
    fs::create_directories(vtest::tempRoot() + "/elsewhere");
    // The links lie inside the save root but lead out of it, so checking the text of a name is not
    // enough: "escape" has no ".." in it.
    fs::create_directory_symlink(vtest::tempRoot() + "/elsewhere", root + "escape");
    fs::create_directories(root + "ok");
    fs::create_directory_symlink(vtest::tempRoot() + "/elsewhere", root + "ok/escape");
    writeRaw(m_documents + "/sentinel", "keep");
    // Taken after the whole set-up, so that any later difference comes from the manager.
    const std::set<std::string> before = filesOutside(root);

    // "ok" is a proper container: paired with it, the name alone has to cause the refusal. The
    // lists mix parent steps, absolute paths, backslashes, control characters and links.
    const char* containers[] = {"..", "../x", "/abs/x", "a/../../b", "a\\..\\..\\b", "tab\tname", "escape", "ok"};
    const char* names[] = {"../../evil", "/tmp/evil", "sub/../../evil", "..\\evil", "bell\a", "..", "", "escape/x"};
    const uint8_t byte = 1;
    for (const char* container : containers)
    {
        for (const char* name : names)
        {
            SCOPED_TRACE(std::string(container) + " | " + name);
            // Opening anew replaces the container of the round before; there is no closeSave
            // between rounds.
            mgr.openSave(container, 2, kFlags);
            EXPECT_EQ(mgr.writeData(name, &byte, 1, 0), PersistentMgr::kFailed);
            uint8_t* data = nullptr;
            uint32_t size = 0;
            EXPECT_EQ(mgr.readData(name, &data, &size, 0), PersistentMgr::kFailed);
            // A refused read may not leave a buffer, or it would leak here.
            EXPECT_EQ(data, nullptr);
        }
    }
    mgr.openSave("ok", 2, kFlags);
    EXPECT_EQ(mgr.writeData(nullptr, &byte, 1, 0), PersistentMgr::kFailed);
    // Refused before a file is made, as the check below shows. Taken as unsigned, -1 would be a
    // huge length.
    EXPECT_EQ(mgr.writeData("neg", &byte, -1, 0), PersistentMgr::kFailed); // a negative size
    EXPECT_FALSE(fs::exists(root + "ok/neg"));

    vtest::AssertCapture capture;
    // Deleting is where a wrong path costs most. These names are ignored without a report, and the
    // files outside the root must be the same as before.
    for (const char* container : {"..", "../..", "/", "../../..", "escape", "a/../.."})
        mgr.deleteSave(container);
    EXPECT_EQ(capture.count(), 0u);
    EXPECT_EQ(filesOutside(root), before);
    EXPECT_EQ(readSavedFile(m_documents + "/sentinel"), "keep");
}

// Linux names are bytes: a container, a folder or a Documents folder that is not UTF-8 is
// saved under exactly those bytes and read back, and no other folder appears.
TEST_F(WinPersistentMgrTest, NamesThatAreNotUtf8)
{
    const std::string savedDocs = m_documents;
    // Puts the test's Documents folder back however the test ends.
    struct RestoreDocuments
    {
        std::string path;
        // SetUp of the next test reads this variable, so a changed value left behind would move
        // its folder.
        ~RestoreDocuments() { setenv("XDG_DOCUMENTS_DIR", path.c_str(), 1); }
    } restore{savedDocs};
    struct Case
    {
        const char* documents; // below the test's Documents folder, "" for itself
        const char* container;
        const char* name;
    };
    // The bytes are placed in the container, the folder, the file name and the Documents path,
    // alone and together, because each of them takes its own way through the conversion to UTF-16.
    const Case cases[] = {
        {"", "cont\xE9", "f"},          {"", "ok", "caf\xE9/save"},        {"", "\xFF\xFE/\xC3", "\x80name"},
        {"docs\xE9", "kr", "fat.data"}, {"docs\xE9", "cont\xE9", "f\xFF"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::string(c.container) + " " + c.name));
        // Starts each case from nothing; the count of exactly one file at the end depends on it.
        fs::remove_all(savedDocs);
        const std::string documents = *c.documents ? savedDocs + "/" + c.documents : savedDocs;
        fs::create_directories(documents);
        // Must be set before the manager is built, because its save root is worked out during
        // construction.
        setenv("XDG_DOCUMENTS_DIR", documents.c_str(), 1);
        {
            PersistentMgrUnderTest mgr;
            EXPECT_EQ(mgr.getSaveRoot(), documents + "/Vorazozizo/Vantu_Test/");
            mgr.openSave(c.container, 2, kFlags);
            const std::string text = "saved";
            EXPECT_EQ(mgr.writeData(c.name, reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size()), 0),
                      PersistentMgr::kSuccess);
            uint8_t* data = nullptr;
            uint32_t size = 0;
            ASSERT_EQ(mgr.readData(c.name, &data, &size, 0), PersistentMgr::kSuccess);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), text);
            mgr.freeBuffer(data);
            // Asks the file system with the original bytes, so a name changed the same way in
            // writing and reading would still be found out.
            EXPECT_TRUE(fs::is_regular_file(mgr.getSaveRoot() + c.container + "/" + c.name));
        }
        size_t files = 0;
        for (const auto& e : fs::recursive_directory_iterator(savedDocs))
        {
            // These three bytes are U+FFFD in UTF-8, the character that lossy conversions put in
            // place of a bad byte.
            EXPECT_EQ(e.path().string().find("\xEF\xBF\xBD"), std::string::npos) << "a replaced byte: " << e.path();
            files += e.is_regular_file() ? 1 : 0;
        }
        EXPECT_EQ(files, 1u);
    }
}

// Every file name the file system takes can be saved; one it cannot hold is refused, and
// nothing is left behind.
TEST_F(WinPersistentMgrTest, LongFileNames)
{
    PersistentMgrUnderTest mgr;
    mgr.openSave("long", 2, kFlags);
    const std::string text = "payload";
    // 255 bytes is the longest name the usual Linux file systems take, so any temporary name used
    // during the write may not simply be longer than the final one.
    for (size_t length : {244u, 245u, 255u})
    {
        SCOPED_TRACE(length);
        const std::string name(length, 'p');
        EXPECT_EQ(mgr.writeData(name.c_str(), reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size()), 0),
                  PersistentMgr::kSuccess);
        uint8_t* data = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(mgr.readData(name.c_str(), &data, &size, 0), PersistentMgr::kSuccess);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), text);
        mgr.freeBuffer(data);
    }
    const std::string tooLong(256, 'p');
    EXPECT_EQ(mgr.writeData(tooLong.c_str(), reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size()), 0),
              PersistentMgr::kFailed);
    uint8_t* data = nullptr;
    uint32_t size = 0;
    // Which error comes back is left open; it just may not be a success.
    EXPECT_NE(mgr.readData(tooLong.c_str(), &data, &size, 0), PersistentMgr::kSuccess);
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(mgr.getSaveRoot() + "long"))
    {
        EXPECT_LE(e.path().filename().string().size(), 255u);
        ++entries;
    }
    // One entry for each accepted length: neither the refused name nor a temporary file has left
    // anything.
    EXPECT_EQ(entries, 3u);
}

TEST_F(WinPersistentMgrTest, DeleteSaveRemovesOnlyItsContainer)
{
    vtest::AssertCapture capture;
    PersistentMgrUnderTest mgr;
    const uint8_t byte = 1;
    // "a" is a prefix of "ab", so a deletion that compared only the beginning of names would take
    // both. The nested file shows that whole trees go or stay.
    for (const char* container : {"a", "ab", "default"})
    {
        mgr.openSave(container, 2, kFlags);
        ASSERT_EQ(mgr.writeData("f", &byte, 1, 0), 0);
        ASSERT_EQ(mgr.writeData("deep/g", &byte, 1, 0), 0);
    }
    mgr.deleteSave("a");
    mgr.deleteSave(nullptr); // "default"
    // Deleting a container that does not exist is no error and is not reported.
    mgr.deleteSave("never-made");
    EXPECT_FALSE(fs::exists(mgr.getSaveRoot() + "a"));
    EXPECT_FALSE(fs::exists(mgr.getSaveRoot() + "default"));
    EXPECT_TRUE(fs::exists(mgr.getSaveRoot() + "ab/deep/g"));
    EXPECT_EQ(capture.count(), 0u);
}

TEST_F(WinPersistentMgrTest, FailedWriteKeepsTheOldSave)
{
    PersistentMgrUnderTest mgr;
    mgr.openSave("c", 2, kFlags);
    const std::string v1 = "version one";
    ASSERT_EQ(mgr.writeData("save", reinterpret_cast<const uint8_t*>(v1.data()), int32_t(v1.size()), 0), 0);

    // The write stops midway: the file-size limit cuts it (this holds for root too).
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    // Just the soft limit is lowered, to 16 KiB; the hard limit stays, so the old value can be put
    // back without special rights.
    small.rlim_cur = 16 * 1024;
    // Crossing the limit raises SIGXFSZ, which by default ends the process. When it is ignored,
    // the write returns an error instead, and that error is what the test needs.
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // 256 KiB against a limit of 16 KiB: the write begins and fails on the way.
    const std::string v2(256 * 1024, 'v');
    const int32_t result = mgr.writeData("save", reinterpret_cast<const uint8_t*>(v2.data()), int32_t(v2.size()), 0);
    // Limit and signal are restored before the first check of the result, so output written by
    // later steps is not cut as well.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(result, PersistentMgr::kFailed);

    uint8_t* data = nullptr;
    uint32_t size = 0;
    // The old content is complete and passes its check, so the new data cannot have been written
    // over the file in place.
    EXPECT_EQ(mgr.readData("save", &data, &size, 0), PersistentMgr::kSuccess);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), v1);
    mgr.freeBuffer(data);
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(mgr.getSaveRoot() + "c"))
    {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
}

TEST_F(WinPersistentMgrTest, UncreatableFileIsLogged)
{
    PersistentMgrUnderTest mgr;
    // A file where the container's folder should be.
    writeRaw(mgr.getSaveRoot() + "blocked", "file");
    const std::string log = vtest::tempRoot() + "/persistent.log";
    const vtest::SysLogFile logFile(log);
    ASSERT_TRUE(logFile.isOpen());
    // Opening the container does not fail here; the trouble shows first when a file is written.
    mgr.openSave("blocked", 2, kFlags);
    const uint8_t byte = 1;
    EXPECT_EQ(mgr.writeData("f", &byte, 1, 0), PersistentMgr::kFailed);
    const std::string text = readSavedFile(log);
    // 20 is ENOTDIR on Linux: a part of the path is a file and not a folder. The log must give the
    // number, the text and the full name.
    EXPECT_NE(text.find("[persistentmgr] _wfopen_s() failed with 20, errno = 20.\n"
                        "[persistentmgr] Not a directory\n"
                        "[persistentmgr] filename: '" +
                        mgr.getSaveRoot() + "blocked/f'\n"),
              std::string::npos)
        << text;
    // The blocking file may not be removed or replaced to make room for the folder.
    EXPECT_EQ(readSavedFile(mgr.getSaveRoot() + "blocked"), "file");
}

TEST_F(WinPersistentMgrTest, FullDiskIsReported)
{
    // A small file system of its own, mounted in a child process's private mount namespace.
    const std::string mountPoint = m_documents + "/small";
    fs::create_directories(mountPoint);
    // Mounting is done in a child, so the test process keeps its own view of the file system.
    // Checks made there would not reach the parent, so the child answers through its exit code.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // MS_PRIVATE on the whole tree keeps the new mount from spreading back to the parent's
        // namespace. If a step is not permitted, the child ends with 77, which the parent takes as
        // a skip.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
            _exit(77);
        // Collects one bit per failed step, at most 1 + 2 + 4 + 8 = 15, so it cannot be confused
        // with the 77 above.
        int failures = 0;
        {
            PersistentMgrUnderTest mgr;
            mgr.setSaveRootPath(plat::utf8ToUtf16(mountPoint).c_str());
            mgr.openSave("c", 2, kFlags);
            const std::string v1(1000, '1');
            failures |= mgr.writeData("save", reinterpret_cast<const uint8_t*>(v1.data()), 1000, 0) != 0 ? 1 : 0;
            // 200 KiB cannot fit in the 64 KiB file system, while the first save of 1000 bytes
            // does.
            const std::string v2(200 * 1024, '2');
            failures |= mgr.writeData("save", reinterpret_cast<const uint8_t*>(v2.data()), int32_t(v2.size()), 0) !=
                                PersistentMgr::kDiskFull
                            ? 2
                            : 0;
            uint8_t* data = nullptr;
            uint32_t size = 0;
            // The first version must still be readable after the failed write, with its old
            // content.
            failures |= mgr.readData("save", &data, &size, 0) != 0 ? 4 : 0;
            failures |= (data && std::string(reinterpret_cast<char*>(data), size) == v1) ? 0 : 8;
            mgr.freeBuffer(data);
        }
        // Done after the block above has ended, when the manager is destroyed and no longer uses
        // the folder.
        umount(mountPoint.c_str());
        // _exit skips exit handlers and stdio buffers copied from the parent, which exit would run
        // or write a second time.
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs CAP_SYS_ADMIN)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "bit 1: first write, 2: not reported as disk full, 4/8: old save lost";
}

TEST_F(WinPersistentMgrTest, NoHomeMeansNoSaving)
{
    const std::string savedHome = getenv("HOME");
    const std::string savedDocs = getenv("XDG_DOCUMENTS_DIR");
    // Without these two variables there is no Documents folder to be found.
    unsetenv("HOME");
    unsetenv("XDG_DOCUMENTS_DIR");
    const std::string workDir = vtest::tempRoot() + "/work";
    fs::create_directories(workDir);
    const fs::path previousDir = fs::current_path();
    // An empty save root joined with a name gives a relative path, which would land in the working
    // folder; an empty folder of its own makes that visible.
    fs::current_path(workDir);
    {
        vtest::AssertCapture capture;
        PersistentMgrUnderTest mgr;
        EXPECT_EQ(capture.countMessage("SHGetFolderPath failed: 00000002"), 1u);
        // The failure to find a folder is remembered: openSave can still be called, but reading
        // and writing fail and deleting does nothing.
        EXPECT_FALSE(mgr.hasSaveRoot());
        mgr.openSave("c", 2, kFlags);
        const uint8_t byte = 1;
        EXPECT_EQ(mgr.writeData("f", &byte, 1, 0), PersistentMgr::kFailed);
        uint8_t* data = nullptr;
        uint32_t size = 0;
        EXPECT_EQ(mgr.readData("f", &data, &size, 0), PersistentMgr::kFailed);
        mgr.deleteSave("c");
    }
    // The working folder and both variables belong to the whole process and are put back for the
    // tests that follow.
    fs::current_path(previousDir);
    setenv("HOME", savedHome.c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", savedDocs.c_str(), 1);
    EXPECT_TRUE(fs::is_empty(workDir)) << "nothing lands in the working folder";
}

TEST_F(WinPersistentMgrTest, InstanceFolders)
{
    // A manager that takes a numbered folder below the application's own, so that several running
    // copies do not share saves.
    class InstanceMgr : public WinPersistentMgr
    {
    public:
        InstanceMgr()
        {
            // Has to come before the initialisation, which chooses the save root.
            setUseInstanceFolders(true);
            initWithApplicationName("game");
        }
    };
    InstanceMgr first;
    EXPECT_EQ(first.getInstanceIndex(), 0);
    EXPECT_EQ(first.getSaveRoot(), m_documents + "/Vorazozizo/game/0/");
    // Both managers must be alive at the same time: folder 0 is taken as long as the first one
    // holds its lock, so the second moves on to 1.
    InstanceMgr second; // the first holds the lock of folder 0
    EXPECT_EQ(second.getInstanceIndex(), 1);
    EXPECT_EQ(second.getSaveRoot(), m_documents + "/Vorazozizo/game/1/");
    EXPECT_TRUE(fs::exists(m_documents + "/Vorazozizo/game/0/lock"));
}

} // namespace
