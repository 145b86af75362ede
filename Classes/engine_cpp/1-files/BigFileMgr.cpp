#include "engine_cpp/1-files/BigFileMgr.h"

namespace Vantu {

BigFileMgr* BigFileMgr::getSingleton()
{
    static BigFileMgr s_instance;
    return &s_instance;
}

bool BigFileMgr::hasFile(const char* /*path*/) const
{
    return false; // nothing can be mounted yet
}

uint8_t* BigFileMgr::loadFile(const char* /*path*/, uint32_t* /*size*/)
{
    return nullptr;
}

} // namespace Vantu
