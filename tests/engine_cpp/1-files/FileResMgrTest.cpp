/*
 * Checks the manager that keeps one shared File per path, and the FileH handle built on it. A path
 * is hashed to an id without regard to case or slash direction, and that id finds the File.
 * Opening adds one use and one load, closing takes both back, and the File goes with its last use.
 * The fixture's TearDown expects no File to remain, so every use taken in a test has to be
 * returned, also on paths where loading failed.
 */
#include "engine_cpp/1-files/FileResMgr.h"

#include "engine_cpp/1-files/FilesFixture.h"
#include "engine_cpp/1-resources/LoadingThread.h"
#include "engine_cpp/1-resources/ResHBase.h"
#include "highlevel_cpp/1-texts/StringHash.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using Vantu::File;
using Vantu::FileH;
using Vantu::FileResMgr;
using Vantu::ResHBase;
using Vantu::StringHash;

// Goes by the size and not by a terminator. A null file, an unloaded file and an empty file all
// give an empty string, so tests that care about the difference check the pointer or the status as
// well.
std::string content(File* file)
{
    uint32_t size = 0;
    const uint8_t* data = file ? file->getContent(&size) : nullptr;
    return data ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
}

class FileResMgrTest : public vtest::FilesFixture
{
protected:
    void TearDown() override
    {
        // Every test gives back what it opened.
        EXPECT_EQ(FileResMgr::getSingleton()->getResourceCount(), 0u);
        vtest::FilesFixture::TearDown();
    }

    vtest::AssertCapture m_asserts;
};

TEST_F(FileResMgrTest, OneSharedFilePerPath)
{
    FileResMgr* mgr = FileResMgr::getSingleton();
    EXPECT_EQ(mgr->getAsyncFlags(), 2u);
    EXPECT_STREQ(mgr->getResourceTypeName(), "File");

    writeFile("Sub/a.txt", "hello");
    // The file was written as "Sub/a.txt"; this spelling differs in case and slash and must still
    // find it on disk.
    File* first = FileResMgr::openFile("Sub\\A.TXT");
    File* second = FileResMgr::openFile("sub/a.txt");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(content(first), "hello");
    EXPECT_EQ(first->getResourceMgr(), mgr);
    // The File keeps the spelling of whoever opened it first, while the id comes from the
    // normalised path.
    EXPECT_EQ(std::string(first->getPath()), path("Sub\\A.TXT"));
    const uint32_t id = StringHash::hashPath("sub/a.txt");
    EXPECT_EQ(mgr->getUseCount(id), 2u);
    EXPECT_EQ(mgr->getLoadCount(id), 2u);

    // Loaded once: the content stays the same buffer for the second holder.
    EXPECT_EQ(first->getContent(), second->getContent());
    FileResMgr::closeFile(second);
    // The first close brings the load count from 2 to 1, so the content has to stay for the
    // remaining holder.
    EXPECT_TRUE(first->isLoaded());
    FileResMgr::closeFile(first);
    EXPECT_EQ(mgr->getResourceCount(), 0u);
    FileResMgr::closeFile(nullptr);
    EXPECT_EQ(m_asserts.count(), 0u);
}

TEST_F(FileResMgrTest, UsedFileIsLoadedOnlyWhenAsked)
{
    writeFile("a.txt", "abc");
    File* file = FileResMgr::useFile("a.txt");
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(file->isLoaded());
    // useFile takes a use without a load. The load is added here, and releaseAndUnuse gives back
    // both.
    ResHBase::load(file);
    EXPECT_EQ(content(file), "abc");
    ResHBase::releaseAndUnuse(file);
}

TEST_F(FileResMgrTest, MissingFileIsMarkedFailed)
{
    File* file = FileResMgr::openFile("none.txt");
    // A missing file still yields a File that holds a use and must be closed. The failure shows in
    // the null content and the RELEASED status.
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->getContent(), nullptr);
    EXPECT_EQ(file->getStatus(), uint32_t(Vantu::Resource::RELEASED));
    FileResMgr::closeFile(file);
    EXPECT_EQ(m_asserts.count(), 0u);
}

TEST_F(FileResMgrTest, PathsOfOneIdNeverServeEachOthersContent)
{
    // The test rests on these two names having the same hash; if the hash function changes, a new
    // colliding pair is needed.
    ASSERT_EQ(StringHash::hashPath("a~.png"), StringHash::hashPath("b].png"));
    writeFile("a~.png", "first");
    writeFile("b].png", "second");
    File* first = FileResMgr::openFile("a~.png");
    EXPECT_EQ(content(first), "first");
    // The id is taken by a File with another path, so the open is refused with null instead of
    // handing out "first" under the wrong name.
    EXPECT_EQ(FileResMgr::openFile("b].png"), nullptr);
    EXPECT_EQ(m_asserts.countMessage("Two keys share the ResourceId 0xf3269db7"), 1u);
    FileResMgr::closeFile(first);

    // Once the first is closed the second opens normally.
    File* second = FileResMgr::openFile("b].png");
    EXPECT_EQ(content(second), "second");
    FileResMgr::closeFile(second);
}

TEST_F(FileResMgrTest, FilesUnderARootFolder)
{
    writeFile("scripts/x.lua", "return 1");
    writeFile("other/x.lua", "return 2");

    // The data folder as root is the same as a path relative to it.
    File* relative = FileResMgr::useFileUnder("scripts/x.lua", m_root.c_str());
    EXPECT_EQ(relative, FileResMgr::useFile("scripts/x.lua"));
    // Both calls above returned the same File and each added a use, so it takes two calls to give
    // them back.
    ResHBase::unuse(relative);
    ResHBase::unuse(relative);

    const std::string root = m_root + "other/";
    {
        FileH handle("x.lua", root.c_str());
        // No loading thread runs here, so the load is finished inside the constructor and no
        // request is left to keep.
        EXPECT_EQ(handle.getRequest(), Vantu::INVALID_SYNC_COUNTER_ID);
        EXPECT_EQ(handle.getMode(), 2);
        ASSERT_NE(handle.get(), nullptr);
        EXPECT_EQ(content(handle.get()), "return 2");
        // This root is not the data folder itself, so it stays in the path and the id is the hash
        // of root and name together.
        EXPECT_EQ(handle.getId(), StringHash::hashPath((root + "x.lua").c_str()));
        EXPECT_EQ(std::string(handle.get()->getPath()), root + "x.lua");

        File* again = FileResMgr::openFileUnder("X.LUA", root.c_str());
        EXPECT_EQ(again, handle.get());
        FileResMgr::closeFile(again);
    }
    EXPECT_EQ(m_asserts.count(), 0u);

    // A root without its trailing slash is reported.
    File* bad = FileResMgr::useFileUnder("x.lua", "data");
    EXPECT_EQ(m_asserts.countExpression("resourceRootPath[length - 1] == '/'"), 1u);
    EXPECT_EQ(m_asserts.countMessage("FileH: resourceRootPath must end with a slash."), 1u);
    // TearDown expects an empty manager, so a use taken despite the report must be given back too.
    ResHBase::unuseIfManaged(bad);
}

TEST_F(FileResMgrTest, LongRootsAreNotCutToOneId)
{
    // Two roots longer than a Windows path buffer: two files, each with its own content.
    const std::string deep = std::string(150, 'd') + "/" + std::string(150, 'e') + "/";
    writeFile(deep + "a/x.txt", "A");
    writeFile(deep + "b/x.txt", "B");
    const std::string rootA = m_root + deep + "a/";
    const std::string rootB = m_root + deep + "b/";
    File* a = FileResMgr::openFileUnder("x.txt", rootA.c_str());
    File* b = FileResMgr::openFileUnder("x.txt", rootB.c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(content(a), "A");
    EXPECT_EQ(content(b), "B");
    FileResMgr::closeFile(a);
    FileResMgr::closeFile(b);
    EXPECT_EQ(m_asserts.count(), 0u);
}

TEST_F(FileResMgrTest, SingletonIsMadeOnceWhoeverAsksFirst)
{
    // Each thread writes its own element of a vector that no longer grows, so the slots need no
    // lock.
    std::vector<FileResMgr*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = FileResMgr::getSingleton(); });
    for (std::thread& t : threads)
        t.join();
    for (FileResMgr* mgr : seen)
        EXPECT_EQ(mgr, FileResMgr::getSingleton());
}

TEST_F(FileResMgrTest, KeyCopiesLiveOnTheEngineHeap)
{
    FileResMgr* mgr = FileResMgr::getSingleton();
    const char* copy = mgr->cloneConstructionData("fonts/nokia8.fnt");
    EXPECT_STREQ(copy, "fonts/nokia8.fnt");
    // The copy belongs to the caller and goes back through the matching destroy call, not through
    // delete[]. The same holds for the empty string made from null.
    mgr->destroyConstructionData(copy);
    const char* empty = Vantu::ThreadSafeResourceMgr::cloneConstructionString(nullptr);
    EXPECT_STREQ(empty, "");
    Vantu::ThreadSafeResourceMgr::destroyConstructionString(empty);
}

// With a loading thread, the handle's load is a request: the handle keeps it, the file comes
// once the load is done, and whatever the handle held is given back when it goes.
TEST_F(FileResMgrTest, AHandleWhoseLoadIsARequestKeepsItUntilTheFileIsAskedFor)
{
    writeFile("other/y.lua", "return 3");
    const std::string root = m_root + "other/";
    Vantu::LoadingThread thread(-1, 0, 3, true);
    {
        // Pausing first keeps the load from finishing before the checks on the pending request and
        // the unknown id.
        thread.setPaused(true);
        FileH handle("y.lua", root.c_str());
        EXPECT_NE(handle.getRequest(), Vantu::INVALID_SYNC_COUNTER_ID);
        EXPECT_EQ(handle.getId(), Vantu::INVALID_RESOURCE_ID);
        thread.setPaused(false);
        // The thread must be running again by now, or this wait would never end. Afterwards the
        // request is cleared and the handle holds the File directly, with one use and one load.
        File* file = handle.get(); // waits for the load
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(content(file), "return 3");
        EXPECT_EQ(handle.getRequest(), Vantu::INVALID_SYNC_COUNTER_ID);
        EXPECT_EQ(handle.getId(), file->getResourceId());
        EXPECT_EQ(ResHBase::getUseCount(file), 1u);
        EXPECT_EQ(ResHBase::getLoadCount(file), 1u);
    }
    EXPECT_EQ(FileResMgr::getSingleton()->getResourceCount(), 0u) << "released and unused when the handle went";

    {
        // Gone before its load ran (the thread paused): nothing waits for it.
        thread.setPaused(true);
        // The handle is destroyed at the end of this scope while the thread is still paused, so a
        // destructor that waited for the load would hang here.
        FileH handle("y.lua", root.c_str());
        EXPECT_NE(handle.getRequest(), Vantu::INVALID_SYNC_COUNTER_ID);
    }
    EXPECT_EQ(FileResMgr::getSingleton()->getResourceCount(), 1u) << "its use goes after the load's task";
    thread.setPaused(false);
    // Lets the queued load and the clean-up behind it run, after which the last use is gone.
    thread.waitUntilIdle();
    EXPECT_EQ(FileResMgr::getSingleton()->getResourceCount(), 0u);
    thread.stop();
    EXPECT_EQ(m_asserts.count(), 0u);
}

} // namespace
