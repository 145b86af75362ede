#pragma once
// The resource manager of files, keyed by path: files are shared, loaded whole once however many
// holders need them, and found by the path hash (case and the kind of slash do not matter).
// FileH holds a file below a root folder with one use and one load.

#include "engine_cpp/1-files/File.h"
#include "engine_cpp/1-resources/ThreadSafeResourceMgr.h"

namespace Vantu {

class FileResMgr : public ThreadSafeResourceMgrT_NoCreate<File, const char*>
{
public:
    FileResMgr();
    ~FileResMgr() override;

    // Made on first use (once, whichever thread asks first); loads may go to the loading thread.
    static FileResMgr* getSingleton();

    // A used and loaded file of a path relative to the data folder; null only when another path
    // with the same id holds the resource (reported).
    static File* openFile(const char* path);
    // Release, then unuse; null is ignored.
    static void closeFile(File* file);
    // A used file, not loaded.
    static File* useFile(const char* path);
    // A used file of a path below a root folder (ending with a slash); the data folder as root
    // is the same as useFile.
    static File* useFileUnder(const char* relative, const char* root);
    static File* openFileUnder(const char* relative, const char* root);

    // Files are made with the full-path flag: their disk path is the data folder's.
    File* createResource(const char* path) override;
    void destroyResource(Resource* res) override;
    uint32_t computeResourceId(const char* path) override;
    const char* getResourceTypeName() const override { return "File"; }
    const char* cloneConstructionData(const char* key) override { return cloneConstructionString(key); }
    void destroyConstructionData(const char* copy) override { destroyConstructionString(copy); }
    // Two paths of one id are two files: only the same path (case and slashes aside) matches.
    bool keyMatches(const char* key, const File* file) override;
    // Before a load: the file statistics' break-on-read check.
    void onResourceEvent(uint32_t event, Resource* res) override;
    void onKeyEvent(uint32_t event, const char* key) override;
};

// A file below a root folder, held with one use and one load (management mode 2) until the
// handle is destroyed. The load may run on the loading thread: the handle then keeps its
// request until the file is first asked for. A handle that goes first gives the request back
// and its use after the load's task, so that the file is never destroyed under its load.
class FileH
{
public:
    FileH(const char* relative, const char* root);
    ~FileH();
    FileH(const FileH&) = delete;
    FileH& operator=(const FileH&) = delete;

    // The loaded file (waiting for a load still running), or null when none could be had.
    File* get() const;
    SyncCounterID getRequest() const { return m_request; }
    uint32_t getId() const { return m_id; }
    int32_t getMode() const { return m_mode; }

private:
    // Takes the result of the pending load: the file's id from then on.
    void resolve() const;
    // Gives back a pending load and the use without waiting for it; false when it must be
    // waited for.
    bool giveUpPendingLoad();

    // A pending load request, or -1; then the file's id (or -1 when there is no file).
    mutable SyncCounterID m_request = INVALID_SYNC_COUNTER_ID;
    mutable uint32_t m_id = INVALID_RESOURCE_ID;
    File* m_usedFile = nullptr; // held by its use while the request runs
    int32_t m_mode = RMM_MANAGED_IF_ANY;
};

} // namespace Vantu
