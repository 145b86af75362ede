/*
 * Tests how batches of save work are run. A list is given a container and a mode, collects tasks
 * and is submitted; it then runs on the SaveThread if there is one, or else before submit returns.
 * Results are read by the index of the task. Most tests use RecordingMgr, which notes each call
 * and can stop a write halfway, so the test can act while the thread is busy. The manager is
 * declared before the thread in each test, so that the thread is destroyed first.
 */
#include "engine_cpp/1-files/SaveThread.h"

#include "engine_cpp/1-memory/Memory.h"
#include "engine_win32/1-files/WinPersistentMgr.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Vantu::PersistentMgr;
using Vantu::SaveOpenMode;
using Vantu::SaveThread;
using TaskList = Vantu::PersistentMgr::TaskList;
using DeleteTask = Vantu::PersistentMgr::DeleteTask;

// Appears as 32768 in the recorded open calls, which shows that the flags pass through unchanged.
constexpr uint32_t kFlags = 0x8000;

// A manager that records what it is asked and can hold writes back until released.
class RecordingMgr : public PersistentMgr
{
public:
    void openSave(const char* container, int32_t mode, uint32_t flags) override
    {
        record("open " + std::string(container) + " " + std::to_string(mode) + " " + std::to_string(flags));
    }
    void closeSave() override { record("close"); }
    int32_t writeData(const char* name, const uint8_t* data, int32_t size, uint32_t) override
    {
        {
            // This lock must be released before record is called, because record takes the same
            // mutex and it is not recursive. It also means that a held write is not yet in the
            // list of calls.
            std::unique_lock<std::mutex> lock(m_lock);
            // Set and announced before the wait, so that waitUntilHeld returns once a write has
            // really arrived here.
            m_entered = true;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return !m_hold; });
        }
        record("write " + std::string(name) + " " + std::string(reinterpret_cast<const char*>(data), size));
        // The name "bad" stands for a write that fails, to show what happens to the tasks after
        // it.
        return std::string(name) == "bad" ? kFailed : kSuccess;
    }
    int32_t readData(const char* name, uint8_t** data, uint32_t* size, uint32_t) override
    {
        record("read " + std::string(name));
        if (std::string(name) == "missing")
            return kMissing;
        *data = static_cast<uint8_t*>(Vantu::sysMalloc(4, __FILE__, __LINE__));
        // Four bytes without a terminator: whoever reads them must use the size.
        memcpy(*data, "data", 4);
        *size = 4;
        return kSuccess;
    }
    void freeBuffer(void* data) override
    {
        // Counts calls with null too, so a test can tell how many read results were given back and
        // not just how many buffers.
        ++m_frees;
        Vantu::sysFree(data, __FILE__, __LINE__);
    }
    void deleteSave(const char* container) override { record("delete " + std::string(container)); }

    void hold()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_hold = true;
        // Without this reset a second hold would still see the previous write as arrived, and
        // waitUntilHeld would return too early.
        m_entered = false;
    }
    void waitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [&] { return m_entered; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_hold = false;
        m_changed.notify_all();
    }
    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Returns a copy made under the lock, since the saving thread may add to the list while
        // the test looks at it.
        return m_calls;
    }
    std::atomic<int> m_frees{0};

private:
    // Must be called without m_lock held.
    void record(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls.push_back(call);
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_hold = false;
    bool m_entered = false;
    std::vector<std::string> m_calls;
};

const uint8_t* bytes(const char* text)
{
    return reinterpret_cast<const uint8_t*>(text);
}

// Fails the test instead of hanging it.
template <typename F>
bool finishesWithin(F&& f, std::chrono::seconds limit = std::chrono::seconds(10))
{
    auto done = std::async(std::launch::async, std::forward<F>(f));
    if (done.wait_for(limit) == std::future_status::ready)
        return true;
    ADD_FAILURE() << "did not finish within the limit";
    // Returning is not possible here: the future from std::async waits for its task in its
    // destructor, so the test would hang after all. _Exit ends the process without running
    // destructors.
    std::_Exit(1);
}

TEST(SaveTaskList, RunsAtOnceWithoutASavingThread)
{
    RecordingMgr mgr;
    {
        TaskList list;
        list.init("profile", SaveOpenMode::Write, kFlags);
        list.addWriteTask("a", bytes("one"), 3, 0);
        list.addWriteTask("bad", bytes("two"), 3, 0);
        list.addReadTask("a", 1);
        list.addReadTask("missing", 0);
        list.submit();
        // One open and one close enclose the whole list, and the tasks run in the order they were
        // added, writes and reads mixed. Write mode shows up as 2.
        EXPECT_EQ(mgr.calls(), (std::vector<std::string>{"open profile 2 32768", "write a one", "write bad two",
                                                         "read a", "read missing", "close"}));
        EXPECT_TRUE(list.isFinished());
        list.wait();
        EXPECT_TRUE(list.isFinished());
        // Values that no call would produce, so that a changed output is noticed.
        uint8_t* data = reinterpret_cast<uint8_t*>(0x1);
        int32_t size = -7;
        EXPECT_EQ(list.getResult(0, &data, &size), 0);
        EXPECT_EQ(data, reinterpret_cast<uint8_t*>(0x1)); // write results leave the outputs alone
        EXPECT_EQ(list.getResult(1, &data, &size), 5);    // a failing task does not stop the others
        EXPECT_EQ(list.getResult(2, &data, &size), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), "data");
        // A missing item has its own code, 1 and not 5, and sets the data pointer to null.
        EXPECT_EQ(list.getResult(3, &data, &size), 1);
        EXPECT_EQ(data, nullptr);
    }
    EXPECT_EQ(mgr.m_frees.load(), 2); // both read buffers, the null one too
}

TEST(SaveTaskList, Misuse)
{
    RecordingMgr mgr;
    vtest::AssertCapture capture;
    TaskList list;
    // Before init the list has no open mode, so the task is reported and not added.
    list.addReadTask("x", 0);
    EXPECT_EQ(capture.countExpression("m_saveOpenMode != 0"), 1u);
    list.init("c", SaveOpenMode::Read, kFlags);
    // A list opened for reading refuses writes. The task count of 0 below confirms that neither
    // attempt was kept.
    list.addWriteTask("x", bytes("x"), 1, 0);
    EXPECT_EQ(capture.countExpression("m_saveOpenMode == SaveOpenMode::Write"), 1u);
    EXPECT_EQ(list.getTaskCount(), 0u);

    list.submit(); // nothing to do: stays unsubmitted
    EXPECT_FALSE(list.isSubmitted());
    EXPECT_TRUE(mgr.calls().empty());
    uint8_t* data = nullptr;
    int32_t size = 0;
    // Asking an unsubmitted list for a result is reported and fails at once; there is no run to
    // wait for.
    EXPECT_EQ(list.getResult(0, &data, &size), 5);
    EXPECT_EQ(capture.countExpression("m_submit"), 1u);

    list.addReadTask("x", 0);
    list.submit();
    list.submit();
    EXPECT_EQ(capture.countExpression("m_submit != true"), 1u);
    // One open, one read and one close. The second submit was reported and ran nothing.
    EXPECT_EQ(mgr.calls().size(), 3u); // run once
    list.addReadTask("y", 0);
    EXPECT_EQ(capture.countExpression("m_submit == false"), 1u);
    data = reinterpret_cast<uint8_t*>(0x1);
    EXPECT_EQ(list.getResult(99, &data, &size), 5);
    EXPECT_EQ(capture.countExpression("index < m_tasks.size()"), 1u);
    EXPECT_EQ(data, reinterpret_cast<uint8_t*>(0x1));
    EXPECT_EQ(capture.count(), 6u);

    // Reinitialising a finished list frees its buffers; the container name goes with init.
    list.init(SaveOpenMode::Write, kFlags);
    EXPECT_EQ(mgr.m_frees.load(), 1);
    list.addWriteTask("w", bytes("w"), 1, 0);
    list.submit();
    // Calls 0 to 2 belong to the first run, so index 3 is the open of the second.
    EXPECT_EQ(mgr.calls()[3], "open  2 32768");
}

TEST(SaveTaskList, OutlivesItsManager)
{
    // Declared outside the manager's scope, so the list still holds its read buffer when the
    // manager is gone.
    TaskList list;
    {
        RecordingMgr mgr;
        list.init("c", SaveOpenMode::Read, 0);
        list.addReadTask("a", 0);
        list.submit();
    }
    // The buffer still goes back to where it came from (ASan checks it).
    list.clear();
    vtest::AssertCapture capture;
    list.init("c", SaveOpenMode::Read, 0);
    list.addReadTask("a", 0);
    // With no manager to run it, the submit is reported and the task's result is a failure. The
    // output pointers may be null.
    list.submit();
    EXPECT_EQ(capture.countExpression("persistent_mgr"), 1u);
    EXPECT_EQ(list.getResult(0, nullptr, nullptr), 5);
}

TEST(SaveThread, ManyProducers)
{
    // The real manager: while a saving thread runs, every list goes through it.
    class Mgr : public Vantu::WinPersistentMgr
    {
    public:
        // The real manager needs its application name before the first save, so the constructor
        // sets it.
        Mgr() { initWithApplicationName("threads"); }
    } mgr;
    SaveThread thread(-1, 3);
    EXPECT_EQ(SaveThread::getSingleton(), &thread);
    EXPECT_TRUE(thread.isRunning());
    constexpr int kProducers = 4;
    constexpr int kLists = 50;
    std::atomic<int> wrong{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
    {
        producers.emplace_back([&, p] {
            for (int l = 0; l < kLists; ++l)
            {
                // Names are unique across the 4 * 50 = 200 lists, so a payload that turns up in
                // the wrong list is detected.
                const std::string name = "p" + std::to_string(p) + "_" + std::to_string(l);
                const std::string payload = name + " payload";
                TaskList list;
                list.init(("producer" + std::to_string(p)).c_str(), SaveOpenMode::Write, kFlags);
                list.addWriteTask(name.c_str(), bytes(payload.c_str()), int32_t(payload.size()), 0);
                // Reads back what the task before it wrote, which works only if the tasks of a
                // list keep their order.
                list.addReadTask(name.c_str(), 0);
                list.addReadTask("missing", 0);
                list.submit();
                uint8_t* data = nullptr;
                int32_t size = 0;
                // There is no wait call after submit: getResult itself has to wait until the
                // saving thread is done with the list.
                if (list.getResult(0, nullptr, nullptr) != 0 || list.getResult(1, &data, &size) != 0 ||
                    std::string(reinterpret_cast<char*>(data), size) != payload || list.getResult(2, &data, &size) != 1)
                    ++wrong;
            }
        });
    }
    for (auto& t : producers)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    thread.stop();
    EXPECT_FALSE(thread.isRunning());
}

TEST(SaveThread, StopRunsEverythingQueuedAndWakesEveryWaiter)
{
    RecordingMgr mgr;
    SaveThread thread(-1, 3);
    // Has to come before the first submit, or the thread could work through lists before the test
    // is ready.
    mgr.hold();
    // The pointers keep each list at a fixed address while the vector grows, as the saving thread
    // is already working with the earlier ones.
    std::vector<std::unique_ptr<TaskList>> lists;
    for (int i = 0; i < 20; ++i)
    {
        lists.push_back(std::make_unique<TaskList>());
        lists.back()->init(("c" + std::to_string(i)).c_str(), SaveOpenMode::Write, kFlags);
        lists.back()->addWriteTask("f", bytes("x"), 1, 0);
        lists.back()->submit();
    }
    mgr.waitUntilHeld(); // the first list is running, 19 are queued
    EXPECT_FALSE(lists[0]->isFinished());
    std::vector<std::thread> waiters;
    std::atomic<int> woken{0};
    // One waiter for each list, so both the running one and the 19 queued ones have a thread
    // blocked on them.
    for (int i = 0; i < 20; ++i)
        waiters.emplace_back([&, i] {
            lists[i]->wait();
            ++woken;
        });
    // Stopping runs on its own thread because it cannot finish while the first write is held, and
    // this thread has to release it.
    std::thread stopper([&] { thread.stop(); });
    // Gives the stopper and the waiters time to block, so that the release finds them waiting. The
    // checks below hold for any timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    mgr.release();
    EXPECT_TRUE(finishesWithin([&] {
        stopper.join();
        for (auto& w : waiters)
            w.join();
    }));
    EXPECT_EQ(woken.load(), 20);
    // Exactly one write per list shows that stopping neither dropped a queued list nor ran one
    // twice.
    int writes = 0;
    for (const std::string& call : mgr.calls())
        writes += call == "write f x";
    EXPECT_EQ(writes, 20);

    // Once stopped, a list runs on the caller's thread.
    TaskList late;
    late.init("late", SaveOpenMode::Write, kFlags);
    late.addWriteTask("f", bytes("y"), 1, 0);
    late.submit();
    EXPECT_TRUE(late.isFinished());
    EXPECT_EQ(mgr.calls().back(), "close");
}

TEST(SaveThread, SubmittedListCanBeDestroyedAtOnce)
{
    RecordingMgr mgr;
    SaveThread thread(-1, 3);
    mgr.hold();
    auto list = std::make_unique<TaskList>();
    list->init("c", SaveOpenMode::Write, kFlags);
    list->addWriteTask("f", bytes("x"), 1, 0);
    list->addReadTask("f", 0);
    list->submit();
    // From here the thread is inside the write, with the read and the close still ahead.
    mgr.waitUntilHeld();
    // The release has to come from another thread, because destroying the list blocks this one
    // until its run is over.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        mgr.release();
    });
    list.reset(); // waits for the saving thread, then frees the read buffer
    // The close is the last step of a run, so finding it here proves that the destructor waited
    // for the whole list and not just for the held write.
    EXPECT_EQ(mgr.calls().back(), "close");
    EXPECT_EQ(mgr.m_frees.load(), 1);
    releaser.join();

    // Reinitialising a list that is still queued is reported, and waits for it.
    vtest::AssertCapture capture;
    mgr.hold();
    TaskList busy;
    busy.init("c", SaveOpenMode::Write, kFlags);
    busy.addWriteTask("f", bytes("x"), 1, 0);
    busy.submit();
    mgr.waitUntilHeld();
    // As above, init blocks this thread until the earlier run is over, so another one must let the
    // write go.
    std::thread releaser2([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        mgr.release();
    });
    busy.init("d", SaveOpenMode::Read, kFlags);
    EXPECT_EQ(capture.countExpression("m_submit == false || isFinished()"), 1u);
    EXPECT_EQ(mgr.calls().back(), "close");
    releaser2.join();
}

TEST(SaveThread, DeleteTasks)
{
    RecordingMgr mgr;
    // With no saving thread, the deletion is done before submit returns, so there is no wait here.
    DeleteTask direct;
    direct.init("one");
    direct.submit();
    EXPECT_TRUE(direct.isFinished());
    {
        SaveThread thread(-1, 3);
        // Declared after the thread, so the task is destroyed first, while the thread still
        // exists.
        DeleteTask queued;
        queued.init("two");
        queued.submit();
        queued.wait();
        EXPECT_TRUE(queued.isFinished());
    }
    // The thread's destructor clears its singleton, so later work runs on the caller's thread
    // again.
    EXPECT_EQ(SaveThread::getSingleton(), nullptr);
    EXPECT_EQ(mgr.calls(), (std::vector<std::string>{"delete one", "delete two"}));
}

} // namespace
