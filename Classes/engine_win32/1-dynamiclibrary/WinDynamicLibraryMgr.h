#pragma once
// The platform's dynamic libraries (shared objects).

#include "engine_cpp/1-dynamiclibrary/DynamicLibraryMgr.h"

#include <string>

namespace Vantu {

class WinDynamicLibrary : public DynamicLibrary
{
public:
    // Loads the library (a file name looked up by the loader, or a path).
    explicit WinDynamicLibrary(const char* name);
    ~WinDynamicLibrary() override;

    // Gives back this object's reference. A library still in the process afterwards (another
    // holder, or one the loader keeps) is reported: reloading it would not give new code.
    void unload() override;
    void* getSymbol(const char* name) override;

private:
    void* m_module = nullptr;
    std::string m_name;
};

class WinDynamicLibraryMgr : public DynamicLibraryMgr
{
public:
    DynamicLibrary* loadLibrary(const char* name) override;
};

} // namespace Vantu
