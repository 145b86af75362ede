#pragma once
// The user's saved data: named files in containers (one folder each) below the save root.
// Unless written raw, a file starts with the FNV-1a 64 of its payload, checked when read.

#include "engine_cpp/1-debug/VantuAssert.h"

#include <cstdint>

namespace Vantu {

enum class SaveOpenMode : int32_t
{
    None = 0,
    Read = 1,
    Write = 2,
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

    static PersistentMgr* getSingleton() { return s_instance; }

    class TaskList;
    class DeleteTask;

protected:
    bool m_initialized;

private:
    static PersistentMgr* s_instance;
};

} // namespace Vantu
