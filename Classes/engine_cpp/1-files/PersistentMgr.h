#pragma once
// The user's saved data: named files in containers (one folder each) below the save root.
// Unless written raw, a file starts with the FNV-1a 64 of its payload, checked when read.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-threads/SyncCounter.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Vantu {

struct SaveOpenMode
{
    enum : int32_t
    {
        None = 0,
        Read = 1,
        Write = 2,
    };
};

class PersistentMgr
{
public:
    // Data flags: the file holds the payload only, without the check value.
    static constexpr uint32_t kRaw = 1;

    // Results of readData and writeData.
    static constexpr int32_t kSuccess = 0;
    static constexpr int32_t kMissing = 1;
    static constexpr int32_t kCheckFailed = 2; // the data is handed out all the same
    static constexpr int32_t kDiskFull = 4;
    static constexpr int32_t kFailed = 5;

    PersistentMgr();
    virtual ~PersistentMgr();
    PersistentMgr(const PersistentMgr&) = delete;
    PersistentMgr& operator=(const PersistentMgr&) = delete;

    virtual void init() {}
    virtual void deleteSave(const char* /*container*/) { VANTU_ASSERT(false); }
    virtual void openSave(const char* /*container*/, int32_t /*mode*/, uint32_t /*flags*/) { VANTU_ASSERT(false); }
    virtual void closeSave() { VANTU_ASSERT(false); }
    virtual int32_t readData(const char* /*name*/, uint8_t** /*data*/, uint32_t* /*size*/, uint32_t /*flags*/)
    {
        VANTU_ASSERT(false);
        return kFailed;
    }
    virtual int32_t writeData(const char* /*name*/, const uint8_t* /*data*/, int32_t /*size*/, uint32_t /*flags*/)
    {
        VANTU_ASSERT(false);
        return kFailed;
    }
    virtual void freeBuffer(void* /*data*/) { VANTU_ASSERT(false); }
    // The save root becomes the user's Documents folder followed by the text.
    virtual void setSaveRoot(const char16_t* /*subFolder*/) { VANTU_ASSERT(false); }

    bool isInitialized() const { return m_initialized; }

    // A container or file name that stays inside the save root: not empty, relative, no ".."
    // part, no control characters. Nested names ("a/b") are allowed and make sub-folders.
    static bool isSafeName(std::string_view name);

    static PersistentMgr* getSingleton() { return s_instance; }

    class TaskList;
    class DeleteTask;

protected:
    bool m_initialized;

private:
    static PersistentMgr* s_instance;
};

// The reads and writes of one container as one job: run at once by submit, or on the saving
// thread when one runs. Results are collected after it has finished.
class PersistentMgr::TaskList
{
public:
    struct Task
    {
        int32_t m_kind = 0; // 1 read, 0 write
        std::string m_name;
        uint32_t m_dataFlags = 0;
        const uint8_t* m_data = nullptr; // borrowed until the task has run
        int32_t m_size = 0;
        uint8_t* m_readBuffer = nullptr; // owned by the list
        uint32_t m_readSize = 0;
        int32_t m_result = 0;
    };

    TaskList();
    // Waits for a submitted list first, so the saving thread never works on a freed one.
    ~TaskList();
    TaskList(const TaskList&) = delete;
    TaskList& operator=(const TaskList&) = delete;

    void init(const char* containerName, int32_t mode, uint32_t openFlags);
    void init(int32_t mode, uint32_t openFlags) { init("", mode, openFlags); }
    void addReadTask(const char* fileName, uint32_t dataFlags);
    void addWriteTask(const char* fileName, const uint8_t* data, int32_t size, uint32_t dataFlags);
    void submit();
    bool isFinished() const;
    void wait();
    // A read task's buffer (still owned by the list) and size, and the task's result. A list
    // not submitted or an index out of range is reported and gives 5 with the outputs untouched.
    int32_t getResult(uint32_t index, uint8_t** data, int32_t* size);
    void clear();
    // The job itself: open the container, every task in order, close it.
    void run();

    uint32_t getTaskCount() const { return static_cast<uint32_t>(m_tasks.size()); }
    bool isSubmitted() const { return m_submit; }

private:
    void perform(PersistentMgr* mgr, Task& task);

    std::vector<Task> m_tasks;
    std::string m_containerName;
    int32_t m_saveOpenMode;
    SyncCounterID m_counter;
    bool m_submit;
    uint32_t m_openFlags;
};

// Deleting a container as one job.
class PersistentMgr::DeleteTask
{
public:
    DeleteTask();
    ~DeleteTask();
    DeleteTask(const DeleteTask&) = delete;
    DeleteTask& operator=(const DeleteTask&) = delete;

    void init(const char* containerName);
    void submit();
    bool isFinished() const;
    void wait();
    void run();

private:
    std::string m_containerName;
    SyncCounterID m_counter;
    bool m_submit;
};

} // namespace Vantu
