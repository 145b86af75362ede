#pragma once
// The engine's file service: the data folder relative paths are resolved against, path
// arithmetic, and the disk operations that the platform's file manager implements.

#include "engine_cpp/1-debug/VantuAssert.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Vantu {

class File;
struct DirectoryListing;

// Time stamps are 100 ns units since 1601; this one means there is no time.
constexpr int64_t INVALID_TIMESTAMP = -1;

// One entry of a folder listing, owned by its listing and valid until the next entry.
struct DirectoryEntry
{
    std::string m_name;
    uint64_t m_size = 0;
    uint64_t m_lastWriteTime = 0;
    bool m_isDirectory = false;
};

class FileMgr
{
public:
    // Flags of nextDirectoryEntry.
    static constexpr uint32_t kListFiles = 1;
    static constexpr uint32_t kListDirectories = 2;
    static constexpr uint32_t kNoSize = 4;
    static constexpr uint32_t kLastWriteTime = 8;

    FileMgr();
    virtual ~FileMgr();
    FileMgr(const FileMgr&) = delete;
    FileMgr& operator=(const FileMgr&) = delete;

    virtual void init() = 0;
    virtual void close() = 0;

    // A new file for a path relative to the data folder, not yet opened; the caller deletes it.
    virtual File* openFile(const std::string& path) { return openFile(path.c_str()); }
    // A new file whose full path is root followed by relative.
    virtual File* openFileAt(const char* /*relative*/, const char* /*root*/)
    {
        VANTU_ASSERT(false);
        return nullptr;
    }
    virtual File* openFile(const char* /*path*/)
    {
        VANTU_ASSERT(false);
        return nullptr;
    }
    // A new file for the path as it is.
    virtual File* openFileNoBase(const char* /*path*/)
    {
        VANTU_ASSERT(false);
        return nullptr;
    }
    virtual File* openFileAt(const char* path) { return openFileAt(path, ""); }

    virtual bool exists(const std::string& path) { return exists(path.c_str()); }
    virtual bool exists(const char* /*path*/)
    {
        VANTU_ASSERT(false);
        return false;
    }

    // The whole file and one more byte set to 0, or null; given back through freeFileData.
    virtual uint8_t* loadFile(const std::string& path, uint32_t* size) { return loadFile(path.c_str(), size); }
    virtual uint8_t* loadFile(const char* /*path*/, uint32_t* /*size*/)
    {
        VANTU_ASSERT(false);
        return nullptr;
    }
    virtual void freeFileData(void* /*data*/) { VANTU_ASSERT(false); }
    // Why loadFile(path) gives nothing when the manager refuses the file unread, in words for the
    // caller's report: "not a regular file" when a folder, device or pipe stands in its place, or
    // a size above the load bound. Empty otherwise (a missing file, or one the read itself
    // failed), which the caller's own words cover. Never opens the path: a pipe cannot hold it up.
    virtual std::string loadRefusal(const std::string& /*path*/) { return std::string(); }
    // The same as the end of a report: ": " and the reason, or empty.
    std::string loadRefusalSuffix(const std::string& path)
    {
        const std::string why = loadRefusal(path);
        return why.empty() ? why : ": " + why;
    }
    // Why loadFile(path) gave nothing, in words for the caller's report: loadRefusal's reason,
    // else the system's text for a missing file, else that the read failed. Never opens the path.
    std::string loadFailureReason(const std::string& path);
    // Whether a failed load of path is to be reported: the first failure since the file last
    // changed (its write time or what stands there) or was last read. A file that many loads
    // ask for is thus reported once, not once per load. Any thread.
    bool claimLoadFailureReport(const std::string& path);
    // path was read: its next failure is reported again.
    void forgetLoadFailure(const std::string& path);

    // "%s%s" of the two parts into out; a join that does not fit is reported and gives "", 0.
    virtual int32_t joinPath(const char* first, const char* second, char* out, uint32_t capacity);
    virtual std::string& joinPath(std::string& out, const std::string& first, const std::string& second);
    std::string joinPath(const std::string& first, const std::string& second)
    {
        std::string out;
        joinPath(out, first, second);
        return out;
    }

    // The path without the data folder in front (compared without regard to case).
    virtual const char* stripBasePath(const char* path);
    // Creates every missing folder named before a "/" or "\" of the path.
    virtual void createDirectories(const char* /*path*/) { VANTU_ASSERT(0); }
    virtual bool isDirectory(const char* /*path*/)
    {
        VANTU_ASSERT(0);
        return false;
    }
    // The text after the last "/" or "\".
    virtual std::string& getFileName(std::string& out, const std::string& path);
    // Copies, freed by the caller with delete[].
    virtual char* toNarrowPath(const char* path);
    virtual char16_t* toWidePath(const char* path);

    virtual int64_t getLastWriteTime(const char* /*path*/)
    {
        VANTU_ASSERT(false);
        return INVALID_TIMESTAMP;
    }
    virtual void setLastWriteTime(const char* /*path*/, int64_t /*stamp*/) { VANTU_ASSERT(false); }
    virtual int64_t getCurrentFileTime()
    {
        VANTU_ASSERT(false);
        return INVALID_TIMESTAMP;
    }

    virtual DirectoryListing* openDirectory(const char* /*folder*/)
    {
        VANTU_ASSERT(false);
        return nullptr;
    }
    virtual DirectoryEntry* nextDirectoryEntry(DirectoryListing* /*listing*/, uint32_t /*flags*/)
    {
        VANTU_ASSERT(false);
        return nullptr;
    }
    virtual void closeDirectory(DirectoryListing* /*listing*/) { VANTU_ASSERT(false); }

    // One file into a folder, under a new name when one is given.
    virtual bool moveFile(const char* /*source*/, const char* /*folder*/, const char* /*newName*/)
    {
        VANTU_ASSERT(false);
        return false;
    }
    virtual bool copyFile(const char* /*source*/, const char* /*folder*/, const char* /*newName*/)
    {
        VANTU_ASSERT(false);
        return false;
    }

    // The same operations under the names the application and rendering layers use.
    File* createDataFile(const std::string& path) { return openFile(path); }
    File* createDataFile(const char* path) { return openFile(path); }
    File* createFile(const char* name, const char* folder) { return openFileAt(name, folder); }
    File* createSystemFile(const char* path) { return openFileNoBase(path); }
    char16_t* toNativeWidePath(const char* path) { return toWidePath(path); }
    char* toNativePath(const char* path) { return toNarrowPath(path); }

    static FileMgr* getSingleton() { return s_instance; }

    void setBasePath(const std::string& path);
    const std::string& getBasePath() const { return m_basePath; }
    std::string getFullPath(const std::string& path) { return joinPath(m_basePath, path); }
    int32_t getFullPathInto(const char* path, char* out, uint32_t capacity)
    {
        return joinPath(m_basePath.c_str(), path, out, capacity);
    }

    bool isCurrentThreadAllowed() const;
    bool isInitialized() const { return m_initialized; }

    // The first step of every platform loadFile: the content from a mounted big file, or null.
    uint8_t* loadWholeFile(const char* path, uint32_t* size);

    // Whether text ends with suffix; a suffix as long as the text names no file and is false.
    static bool endsWith(const char* text, const char* suffix, bool caseFold);

protected:
    std::string m_basePath;
    uint32_t m_owningThread;
    bool m_initialized;

private:
    static FileMgr* s_instance;

    // The state each failed path was in when it was last reported.
    struct ReportedFailure
    {
        int64_t stamp;
        std::string reason;
    };
    std::mutex m_reportedLock;
    std::unordered_map<std::string, ReportedFailure> m_reportedFailures;
};

} // namespace Vantu
