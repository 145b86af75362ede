#include "rs/ResourceHelpers.h"

#include "engine_cpp/1-files/FileMgr.h"

namespace rs {

bool fileExists(const char* path)
{
    static char s_fullPath[kFullPathCapacity];
    Vantu::FileMgr* files = Vantu::FileMgr::getSingleton();
    if (!files || !path)
        return false;
    if (files->getFullPathInto(path, s_fullPath, kFullPathCapacity) <= 0)
        return false;
    return files->exists(s_fullPath);
}

bool fileExists(const std::string& path)
{
    Vantu::FileMgr* files = Vantu::FileMgr::getSingleton();
    if (!files)
        return false;
    return files->exists(files->getFullPath(path));
}

} // namespace rs
