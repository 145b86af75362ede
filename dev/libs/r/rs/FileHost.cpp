#include "rs/FileHost.h"

#include "engine_cpp/1-files/FileMgr.h"
#include "rs/Framework.h"
#include "rs/HeldCall.h"

#include <utility>

namespace rs {

namespace {

std::string fullPathOf(const std::string& path)
{
    Vantu::FileMgr* files = Vantu::FileMgr::getSingleton();
    return files ? files->getFullPath(path) : path;
}

} // namespace

FileHost::FileHost(const char* p, Callback cb, bool loadNow)
    : rd::Agent(nullptr), path(p ? p : ""), fullPath(fullPathOf(path)), callback(std::move(cb))
{
    name.setf("File Host of %s", path.c_str());
    if (loadNow)
    {
        if (callback)
            callback(path.c_str());
        lastWriteTime = queryStamp();
        reloadCount = 1;
    }
}

FileHost::~FileHost()
{
    m_end.end();
    removeProcess(this);
}

FileHost* FileHost::create(const char* p, Callback cb)
{
    FileHost* host = new FileHost(p, std::move(cb), true);
    addProcess(host, 0);
    return host;
}

int64_t FileHost::queryStamp() const
{
    Vantu::FileMgr* files = Vantu::FileMgr::getSingleton();
    return files ? files->getLastWriteTime(fullPath.c_str()) : Vantu::INVALID_TIMESTAMP;
}

void FileHost::update(double dt)
{
    countdown -= dt;
    if (countdown >= 0.0)
        return;
    const int64_t stamp = queryStamp();
    if (stamp != lastWriteTime)
    {
        if (callback && !runCallback())
            return;
        // Taken after the callback, so a file the callback rewrites does not trigger again.
        lastWriteTime = queryStamp();
        ++reloadCount;
    }
    countdown = kPollInterval;
}

int64_t FileHost::reload()
{
    // A callback that deletes its host ends the reload there (and any update running it).
    if (callback && !runCallback())
        return Vantu::INVALID_TIMESTAMP;
    lastWriteTime = queryStamp();
    ++reloadCount;
    return lastWriteTime;
}

bool FileHost::runCallback()
{
    // The callback may delete its host or replace itself: it runs held out of the member, and is
    // given a copy of the path, so that what it was given lives until it returns.
    const EndMark::Scope life(m_end);
    const std::string given = path;
    callback(given.c_str());
    return !life.ended();
}

} // namespace rs
