/*
 * Keeps the static pointer at the latest constructed manager; destroying a manager clears it only
 * if it still points there.
 */
#include "engine_cpp/1-dynamiclibrary/DynamicLibraryMgr.h"

#include "engine_cpp/1-debug/VantuAssert.h"

namespace Vantu {

DynamicLibraryMgr* DynamicLibraryMgr::singleton = nullptr;

DynamicLibraryMgr::DynamicLibraryMgr()
{
    VANTU_ASSERT(singleton == nullptr, "Manager already initialized.");
    singleton = this;
}

DynamicLibraryMgr::~DynamicLibraryMgr()
{
    if (singleton == this)
        singleton = nullptr;
}

} // namespace Vantu
