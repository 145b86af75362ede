#include "engine_cpp/1-files/FileResMgr.h"

#include "engine_cpp/1-debug/FileStats.h"
#include "engine_cpp/1-files/FileMgr.h"
#include "engine_cpp/1-resources/LoadingThread.h"
#include "engine_cpp/1-resources/ResHBase.h"
#include "engine_win32/1-threads/WinThread.h"
#include "highlevel_cpp/1-texts/StringHash.h"

#include <cstring>
#include <string>

namespace Vantu {

FileResMgr::FileResMgr() = default;

FileResMgr::~FileResMgr()
{
    checkLeftovers();
}

FileResMgr* FileResMgr::getSingleton()
{
    // Never destroyed: files may be closed during static destruction.
    static FileResMgr* const s_instance = [] {
        FileResMgr* mgr = new FileResMgr();
        mgr->setAsyncFlags(ASYNC_LOAD_ON_LOADING_THREAD);
        return mgr;
    }();
    return s_instance;
}

File* FileResMgr::openFile(const char* path)
{
    return static_cast<File*>(ResHBase::acquireLoaded(getSingleton(), path));
}

void FileResMgr::closeFile(File* file)
{
    if (!file)
        return;
    ResHBase::release(file);
    ResHBase::unuse(file);
}

File* FileResMgr::useFile(const char* path)
{
    return static_cast<File*>(ResHBase::acquireUsed(getSingleton(), path));
}

File* FileResMgr::useFileUnder(const char* relative, const char* root)
{
    const char* resourceRootPath = root ? root : "";
    const char* relativePath = relative ? relative : "";
    const size_t length = strlen(resourceRootPath);
    if (length != 0 && resourceRootPath[length - 1] != '/')
        VANTU_ASSERT(resourceRootPath[length - 1] == '/', "FileH: resourceRootPath must end with a slash.");

    FileMgr* fileMgr = FileMgr::getSingleton();
    if (fileMgr && fileMgr->getBasePath() == resourceRootPath)
        return useFile(relativePath);

    // Joined without a length limit: a cut path would give every long path one id.
    const std::string joined = std::string(resourceRootPath) + relativePath;
    FileResMgr* mgr = getSingleton();
    struct Context
    {
        FileMgr* fileMgr;
        const char* relative;
        const char* root;
        const std::string* joined;
    } context{fileMgr, relativePath, resourceRootPath, &joined};
    Resource* res = mgr->useKeyed(
        joined.c_str(), mgr->computeResourceIdOfKey(joined.c_str()),
        [](void* c) -> Resource* {
            Context* ctx = static_cast<Context*>(c);
            if (ctx->fileMgr)
                return ctx->fileMgr->openFileAt(ctx->relative, ctx->root);
            return new File(*ctx->joined, false);
        },
        &context);
    return static_cast<File*>(res);
}

File* FileResMgr::openFileUnder(const char* relative, const char* root)
{
    File* file = useFileUnder(relative, root);
    if (file)
        ResHBase::load(file);
    return file;
}

File* FileResMgr::createResource(const char* path)
{
    return new File(path ? path : "", true);
}

void FileResMgr::destroyResource(Resource* res)
{
    delete res;
}

uint32_t FileResMgr::computeResourceId(const char* path)
{
    return StringHash::hashPath(path);
}

bool FileResMgr::keyMatches(const char* key, const File* file)
{
    // The stored path (File::getPath is the disk path), read without a copy.
    return samePath(key, static_cast<const PathBasedResource*>(file)->getPath());
}

void FileResMgr::onResourceEvent(uint32_t event, Resource* res)
{
    if ((event & EVENT_LOAD) && res)
        FileStats::breakOnRead(static_cast<File*>(res)->getPath());
}

void FileResMgr::onKeyEvent(uint32_t event, const char* key)
{
    if (!(event & EVENT_LOAD) || !key)
        return;
    FileMgr* fileMgr = FileMgr::getSingleton();
    const std::string path = fileMgr ? fileMgr->getFullPath(key) : std::string(key);
    FileStats::breakOnRead(path.c_str());
}

FileH::FileH(const char* relative, const char* root)
{
    File* file = FileResMgr::useFileUnder(relative, root);
    if (!file)
        return;
    const SyncCounterID request = ResHBase::asyncLoad(file);
    if (request != INVALID_SYNC_COUNTER_ID)
    {
        m_request = request;
        m_usedFile = file;
    }
    else
        m_id = file->getResourceId();
}

FileH::~FileH()
{
    if (m_request != INVALID_SYNC_COUNTER_ID && giveUpPendingLoad())
        return;
    File* file = get();
    ResHBase::releaseByMode(file, m_mode);
    ResHBase::unuseByMode(file, m_mode);
}

bool FileH::giveUpPendingLoad()
{
    LoadingThread* loadingThread = LoadingThread::getSingleton();
    const uint32_t loadingThreadId = LoadingThread::getThreadId();
    const bool onLoadingThread = loadingThreadId != 0 && getCurrentThreadId() == loadingThreadId;
    // Without a loading thread the load is a job's: it is waited for (jobs are never paused).
    if (!loadingThread)
        return false;
    // Its load is given back now when done, else when it ends (or it is skipped).
    FileResMgr::getSingleton()->cancelAsyncRequest(m_request);
    m_request = INVALID_SYNC_COUNTER_ID;
    if (onLoadingThread || !loadingThread->isRunning())
    {
        // The load's task is not running: when it runs it finds the request cancelled, or
        // other holders whose uses keep the file.
        ResHBase::unuseByMode(m_usedFile, m_mode);
        return true;
    }
    // The use goes once the loading thread is past the load's task, which runs before anything
    // queued after it: the file is never destroyed under its load.
    loadingThread->addCallbackTask([](void* file) { ResHBase::unuseIfManaged(static_cast<File*>(file)); }, m_usedFile);
    return true;
}

void FileH::resolve() const
{
    if (m_request == INVALID_SYNC_COUNTER_ID)
        return;
    const SyncCounterID request = m_request;
    m_request = INVALID_SYNC_COUNTER_ID;
    Resource* res = FileResMgr::getSingleton()->getAsyncResult(request);
    if (res)
    {
        m_id = res->getResourceId();
        return;
    }
    // No load was counted for this handle (reported by the manager): only its use goes.
    ResHBase::unuseByMode(m_usedFile, m_mode);
}

File* FileH::get() const
{
    resolve();
    if (m_id == INVALID_RESOURCE_ID)
        return nullptr;
    return FileResMgr::getSingleton()->getResource(m_id);
}

} // namespace Vantu
