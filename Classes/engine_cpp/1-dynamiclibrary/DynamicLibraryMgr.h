#pragma once
// Dynamic libraries: the process-wide manager that loads them, and a loaded library.

#include <string>

namespace Vantu {

class DynamicLibrary
{
public:
    DynamicLibrary() = default;
    virtual ~DynamicLibrary() = default;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    virtual void unload() = 0;
    // The symbol's address, null when the library has none or is not loaded.
    virtual void* getSymbol(const char* name) = 0;

    bool isLoaded() const { return m_isLoaded; }
    // The system's message when loading failed.
    const std::string& getLastError() const { return m_lastError; }

protected:
    bool m_isLoaded = false;
    std::string m_lastError;
};

class DynamicLibraryMgr
{
public:
    DynamicLibraryMgr();
    virtual ~DynamicLibraryMgr();
    DynamicLibraryMgr(const DynamicLibraryMgr&) = delete;
    DynamicLibraryMgr& operator=(const DynamicLibraryMgr&) = delete;

    // A new library object for the name, loaded when it could be; the caller deletes it.
    virtual DynamicLibrary* loadLibrary(const char* name) = 0;

    static DynamicLibraryMgr* getSingleton() { return singleton; }

private:
    static DynamicLibraryMgr* singleton;
};

} // namespace Vantu
