/*
 * Exercises the portable file manager with no platform class behind it: joining, stripping and
 * converting paths, the global singleton, and the results of disk operations that nobody
 * overrides. Each test makes its own manager on the stack, and constructing it is enough to
 * register it as the singleton. Where a call is expected to fail, an AssertCapture collects the
 * assertions, so the test can count them by the text of their expression and still check the
 * returned value.
 */
#include "engine_cpp/1-files/FileMgr.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

using Vantu::FileMgr;

// The portable base alone: path arithmetic and the asserting disk operations.
class BareFileMgr : public FileMgr
{
public:
    void init() override { m_initialized = true; }
    void close() override {}
};

TEST(FileMgr, BasePath)
{
    BareFileMgr mgr;
    struct Case
    {
        const char* given;
        const char* stored;
    } cases[] = {{"res", "res/"}, {"res/", "res/"}, {"", ""}, {"res\\", "res\\/"}};
    for (const Case& c : cases)
    {
        mgr.setBasePath(c.given);
        EXPECT_EQ(mgr.getBasePath(), c.stored);
    }
    mgr.setBasePath("res");
    EXPECT_EQ(mgr.getFullPath("a.png"), "res/a.png");
}

TEST(FileMgr, JoinIntoBuffer)
{
    BareFileMgr mgr;
    vtest::AssertCapture capture;
    // The joined text has 4 + 5 = 9 characters and needs a tenth byte for the terminator. With 9
    // bytes or fewer the result is 0 and an empty string, not a shortened path that could name
    // another file.
    struct Case
    {
        uint32_t capacity;
        int32_t result;
        const char* text;
        size_t asserts;
    } cases[] = {
        {12, 9, "res/a.png", 0},
        {10, 9, "res/a.png", 0}, // exact fit with the terminator
        {9, 0, "", 1},
        {6, 0, "", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.capacity);
        capture.clear();
        char out[16];
        // The filler leaves no zero in the buffer, so a missing terminator or an untouched buffer
        // fails the text comparison.
        memset(out, 'x', sizeof(out));
        EXPECT_EQ(mgr.joinPath("res/", "a.png", out, c.capacity), c.result);
        EXPECT_STREQ(out, c.text);
        EXPECT_EQ(capture.countExpression("writtenSize < dstPathMaxSize"), c.asserts);
    }
    // No byte may be written into a buffer of no bytes.
    capture.clear();
    char guard = 'g';
    EXPECT_EQ(mgr.joinPath("res/", "a.png", &guard, 0), 0);
    EXPECT_EQ(guard, 'g');
    EXPECT_EQ(capture.count(), 1u);

    mgr.setBasePath("res/");
    char out[256];
    EXPECT_EQ(mgr.getFullPathInto("x.txt", out, sizeof(out)), 9);
    EXPECT_STREQ(out, "res/x.txt");
}

TEST(FileMgr, StripFileNameEndsWith)
{
    BareFileMgr mgr;
    EXPECT_STREQ(mgr.stripBasePath("RES/x.txt"), "RES/x.txt"); // no base path yet
    mgr.setBasePath("res/");
    // The prefix is compared without regard to case.
    EXPECT_STREQ(mgr.stripBasePath("RES/x.txt"), "x.txt");
    EXPECT_STREQ(mgr.stripBasePath("re"), "re");
    mgr.setBasePath("data/");
    EXPECT_STREQ(mgr.stripBasePath("RES/x.txt"), "RES/x.txt");

    std::string name;
    EXPECT_EQ(mgr.getFileName(name, "a/b\\c.txt"), "c.txt");
    EXPECT_EQ(mgr.getFileName(name, "c.txt"), "c.txt");
    EXPECT_EQ(mgr.getFileName(name, "dir/"), "");

    EXPECT_TRUE(FileMgr::endsWith("a.PNG", ".png", true));
    EXPECT_FALSE(FileMgr::endsWith("a.PNG", ".png", false));
    // The text must be longer than the ending: a name that consists of the extension alone does
    // not match.
    EXPECT_FALSE(FileMgr::endsWith(".png", ".png", true));
    EXPECT_FALSE(FileMgr::endsWith("a.png", "x.png", true));
}

TEST(FileMgr, Conversions)
{
    BareFileMgr mgr;
    char* narrow = mgr.toNativePath("caf\xC3\xA9/x");
    EXPECT_STREQ(narrow, "caf\xC3\xA9/x");
    // The converted path is a new array that the caller owns and frees with delete[].
    delete[] narrow;
    char16_t* wide = mgr.toNativeWidePath("caf\xC3\xA9/x");
    EXPECT_EQ(std::u16string(wide), u"caf\u00e9/x");
    delete[] wide;
}

TEST(FileMgr, SingletonAndThreads)
{
    {
        BareFileMgr mgr;
        EXPECT_EQ(FileMgr::getSingleton(), &mgr);
        EXPECT_TRUE(mgr.isCurrentThreadAllowed());
        bool other = false;
        // The join comes before the flag is read, so the plain bool needs no lock.
        std::thread([&] { other = mgr.isCurrentThreadAllowed(); }).join();
        EXPECT_TRUE(other);
        EXPECT_FALSE(mgr.isInitialized());
        mgr.init();
        EXPECT_TRUE(mgr.isInitialized());
    }
    // Nothing may reach a deleted manager through the global.
    EXPECT_EQ(FileMgr::getSingleton(), nullptr);
}

TEST(FileMgr, BaseDiskOperationsAssert)
{
    BareFileMgr mgr;
    vtest::AssertCapture capture;
    EXPECT_EQ(mgr.openFile("a"), nullptr);
    EXPECT_EQ(mgr.openFile(std::string("a")), nullptr);
    EXPECT_EQ(mgr.openFileAt("a"), nullptr);
    EXPECT_FALSE(mgr.exists("a"));
    EXPECT_EQ(mgr.loadFile("a", nullptr), nullptr);
    EXPECT_EQ(mgr.getLastWriteTime("a"), Vantu::INVALID_TIMESTAMP);
    EXPECT_EQ(mgr.getCurrentFileTime(), Vantu::INVALID_TIMESTAMP);
    EXPECT_EQ(mgr.openDirectory("a"), nullptr);
    EXPECT_EQ(capture.countExpression("false"), 8u);
    mgr.createDirectories("a/b");
    EXPECT_FALSE(mgr.isDirectory("a"));
    EXPECT_EQ(capture.countExpression("0"), 2u);
    // With nothing mounted the shared whole-file step finds nothing.
    uint32_t size = 7;
    EXPECT_EQ(mgr.loadWholeFile("a", &size), nullptr);
    // The size output keeps its old value when loading fails.
    EXPECT_EQ(size, 7u);
}

} // namespace
