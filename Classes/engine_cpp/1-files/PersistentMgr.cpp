/*
 * Runs batches of save-file reads and writes, and container deletions, on the saving thread when
 * one is running and otherwise directly on the caller. A list is filled between init and submit;
 * its job then opens the container through the current manager, performs the tasks in order and
 * closes it. A sync counter tells the submitter when a queued job is done, and results are read
 * only after waiting for it. The job objects are handed to the thread by pointer, so they must
 * stay alive and unchanged until then.
 */
#include "engine_cpp/1-files/PersistentMgr.h"

#include "engine_cpp/1-files/SaveThread.h"
#include "engine_cpp/1-jobs/JobMgr.h"
#include "engine_cpp/1-memory/Memory.h"

namespace Vantu {

PersistentMgr* PersistentMgr::s_instance = nullptr;

// Checks the bytes first, then each part between separators. "a/../b" fails on its second part,
// while "a..b" passes because only a whole part equal to ".." is refused.
bool PersistentMgr::isSafeName(std::string_view name)
{
    if (name.empty())
        return false;
    for (char c : name)
    {
        // Where char is signed, bytes from 0x80 up would be negative and fail the test below, so
        // UTF-8 names need the unsigned value.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            return false;
    }
    if (name.front() == '/' || name.front() == '\\')
        return false;
    size_t start = 0;
    // After a trailing separator start equals name.size(), which substr still accepts as an empty
    // part. For "a/" start goes 0, 2, 3 and the loop ends.
    while (start <= name.size())
    {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = name.size();
        if (name.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

PersistentMgr::PersistentMgr() : m_initialized(false)
{
    // The manager built last becomes the singleton; the destructor therefore clears the pointer
    // only if it is still its own.
    s_instance = this;
}

PersistentMgr::~PersistentMgr()
{
    if (s_instance == this)
        s_instance = nullptr;
}

namespace {

// Hands a job to the running saving thread with a counter of 1; false when the job must run on
// the caller (no thread, or it stopped meanwhile).
template <typename Job>
bool queueOnSaveThread(SyncCounterID& counter, Job* job)
{
    SaveThread* thread = SaveThread::getSingleton();
    if (!thread || !thread->isRunning())
        return false;
    // The counter has to exist before the job is queued, as the thread may take the job at once.
    SyncCounter::Create(counter, 1);
    if (thread->enqueue(counter, job))
        return true;
    // The job was not taken: the count is brought back to 0 and the id dropped, so nobody waits
    // for a job the thread will not run.
    SyncCounter::Decrement(counter, 1);
    counter = INVALID_SYNC_COUNTER_ID;
    return false;
}

// A read buffer goes back to the manager, or straight to the allocator it came from once the
// manager is gone.
void giveBack(uint8_t* buffer)
{
    if (PersistentMgr* mgr = PersistentMgr::getSingleton())
        mgr->freeBuffer(buffer);
    else
        sysFree(buffer, __FILE__, __LINE__);
}

} // namespace

PersistentMgr::TaskList::TaskList()
    : m_tasks(), m_containerName(), m_saveOpenMode(0), m_counter(INVALID_SYNC_COUNTER_ID), m_submit(false),
      m_openFlags(0)
{
}

PersistentMgr::TaskList::~TaskList()
{
    clear();
}

void PersistentMgr::TaskList::init(const char* containerName, int32_t mode, uint32_t openFlags)
{
    VANTU_ASSERT(m_submit == false || isFinished(), "Cannot reinit a task before it's finished");
    // Waits for a submitted run and resets mode and flags, so the new values must be set after it.
    clear();
    m_containerName = containerName ? containerName : "";
    m_saveOpenMode = mode;
    m_openFlags = openFlags;
    m_submit = false;
}

void PersistentMgr::TaskList::addReadTask(const char* fileName, uint32_t dataFlags)
{
    if (m_submit)
    {
        VANTU_ASSERT(m_submit == false, "You try to add read task while this task is already submitted");
        return;
    }
    // Reads are accepted in any mode but 0, also while writing. A refused task is not added and
    // takes up no index.
    if (m_saveOpenMode == 0)
    {
        VANTU_ASSERT(m_saveOpenMode != 0, "Call init first");
        return;
    }
    Task task;
    task.m_kind = 1;
    task.m_name = fileName ? fileName : "";
    task.m_dataFlags = dataFlags;
    m_tasks.push_back(std::move(task));
}

void PersistentMgr::TaskList::addWriteTask(const char* fileName, const uint8_t* data, int32_t size, uint32_t dataFlags)
{
    if (m_saveOpenMode != SaveOpenMode::Write)
    {
        VANTU_ASSERT(m_saveOpenMode == SaveOpenMode::Write, "You try to add write task in wrong save mode");
        return;
    }
    if (m_submit)
    {
        VANTU_ASSERT(m_submit == false, "You try to add write task while this task is already submitted");
        return;
    }
    Task task;
    task.m_kind = 0;
    task.m_name = fileName ? fileName : "";
    task.m_dataFlags = dataFlags;
    // Only the pointer is kept: the caller's data must stay valid and unchanged until the task has
    // run.
    task.m_data = data;
    task.m_size = size;
    m_tasks.push_back(std::move(task));
}

void PersistentMgr::TaskList::submit()
{
    if (m_submit == true)
    {
        VANTU_ASSERT(m_submit != true, "You try to submit a task already submitted");
        return;
    }
    // An empty list with a mode set stays unsubmitted: the container is not opened, isFinished
    // stays false and getResult gives kFailed.
    if (m_tasks.empty() && m_saveOpenMode != 0)
        return;
    m_submit = true;
    if (!queueOnSaveThread(m_counter, this))
        run();
}

bool PersistentMgr::TaskList::isFinished() const
{
    // After wait, or after a run on the caller, the id is invalid, so this relies on an invalid
    // counter reading as 0.
    return m_submit && SyncCounter::GetValue(m_counter) == 0;
}

void PersistentMgr::TaskList::wait()
{
    JobMgr::waitForCounter(m_counter, 0);
    m_counter = INVALID_SYNC_COUNTER_ID;
}

int32_t PersistentMgr::TaskList::getResult(uint32_t index, uint8_t** data, int32_t* size)
{
    VANTU_ASSERT(m_submit);
    if (!m_submit)
        return kFailed; // nothing has run
    // Results and buffers are filled in by the job, so they are read only once it has finished.
    // Indexes follow the order in which tasks were added.
    wait();
    if (index >= m_tasks.size())
    {
        VANTU_ASSERT(index < m_tasks.size());
        return kFailed;
    }
    const Task& task = m_tasks[index];
    // For a write task both outputs are left untouched.
    if (task.m_kind == 1)
    {
        if (data)
            *data = task.m_readBuffer;
        if (size)
            *size = static_cast<int32_t>(task.m_readSize);
    }
    return task.m_result;
}

void PersistentMgr::TaskList::clear()
{
    // The saving thread may still be filling the buffers.
    if (m_submit)
        wait();
    // Pointers handed out by getResult end here, and so also with init and the destructor. The
    // buffer is null for a read that never ran.
    for (Task& task : m_tasks)
    {
        if (task.m_kind == 1)
            giveBack(task.m_readBuffer);
    }
    m_tasks.clear();
    m_submit = false;
    m_counter = INVALID_SYNC_COUNTER_ID;
    m_openFlags = 0;
    m_saveOpenMode = 0;
}

void PersistentMgr::TaskList::perform(PersistentMgr* mgr, Task& task)
{
    if (task.m_kind == 0)
        task.m_result = mgr->writeData(task.m_name.c_str(), task.m_data, task.m_size, task.m_dataFlags);
    else
        task.m_result = mgr->readData(task.m_name.c_str(), &task.m_readBuffer, &task.m_readSize, task.m_dataFlags);
}

void PersistentMgr::TaskList::run()
{
    PersistentMgr* persistent_mgr = PersistentMgr::getSingleton();
    VANTU_ASSERT(persistent_mgr);
    if (!persistent_mgr)
    {
        // A task's result starts as 0, which is kSuccess, so without this step tasks that never
        // ran would look successful.
        for (Task& task : m_tasks)
            task.m_result = kFailed;
        return;
    }
    persistent_mgr->openSave(m_containerName.c_str(), m_saveOpenMode, m_openFlags);
    // A failed task does not stop the later ones; each keeps its own result.
    for (Task& task : m_tasks)
        perform(persistent_mgr, task);
    persistent_mgr->closeSave();
}

PersistentMgr::DeleteTask::DeleteTask() : m_containerName(), m_counter(INVALID_SYNC_COUNTER_ID), m_submit(false) {}

PersistentMgr::DeleteTask::~DeleteTask()
{
    // The saving thread holds a plain pointer to this object, so it must not go while the job is
    // pending.
    if (m_submit)
        wait();
}

void PersistentMgr::DeleteTask::init(const char* containerName)
{
    VANTU_ASSERT(m_submit == false || isFinished(), "Cannot reinit a task before it's finished");
    // The job reads m_containerName, so the name may change only after it has ended.
    if (m_submit)
        wait();
    m_submit = false;
    m_counter = INVALID_SYNC_COUNTER_ID;
    m_containerName = containerName ? containerName : "";
}

void PersistentMgr::DeleteTask::submit()
{
    m_submit = true;
    if (!queueOnSaveThread(m_counter, this))
        run();
}

bool PersistentMgr::DeleteTask::isFinished() const
{
    return m_submit && SyncCounter::GetValue(m_counter) == 0;
}

void PersistentMgr::DeleteTask::wait()
{
    JobMgr::waitForCounter(m_counter, 0);
    m_counter = INVALID_SYNC_COUNTER_ID;
}

// No result is kept: a finished task means that the job has ended, not that the container is gone.
void PersistentMgr::DeleteTask::run()
{
    PersistentMgr* persistent_mgr = PersistentMgr::getSingleton();
    VANTU_ASSERT(persistent_mgr);
    if (persistent_mgr)
        persistent_mgr->deleteSave(m_containerName.c_str());
}

} // namespace Vantu
