/*
 * Wraps one loaded library per object: the constructor opens it, getSymbol looks names up while it
 * is open, and unload, which the destructor also calls, closes it.
 */
#include "engine_win32/1-dynamiclibrary/WinDynamicLibraryMgr.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "platform/DynamicLibrary.h"
#include "platform/Library.h"

namespace Vantu {

WinDynamicLibrary::WinDynamicLibrary(const char* name) : m_name(name ? name : "")
{
    m_module = m_name.empty() ? nullptr : plat::openLibrary(m_name.c_str());
    m_isLoaded = m_module != nullptr;
    // A null or empty name never reaches the loader and gets an error text of its own.
    if (!m_isLoaded)
        m_lastError = m_name.empty() ? "no library name" : plat::lastLibraryError();
}

WinDynamicLibrary::~WinDynamicLibrary()
{
    unload();
}

void WinDynamicLibrary::unload()
{
    // Makes a second call harmless, such as the destructor's after an explicit unload.
    if (!m_isLoaded)
        return;
    // One reference is ours: closing more would pull the code from under its other holders.
    plat::closeLibrary(m_module);
    m_module = nullptr;
    m_isLoaded = false;
    // Asked by name, because the handle has already been given back.
    const bool stillLoaded = plat::isLibraryLoaded(m_name.c_str());
    if (stillLoaded)
    {
        VANTU_REPORT(-1, "lastError == 126L", "DLL was not unloaded correctly, further hot-reloadmay be compromised");
    }
}

void* WinDynamicLibrary::getSymbol(const char* name)
{
    if (!m_isLoaded)
        return nullptr;
    return plat::findSymbol(m_module, name);
}

DynamicLibrary* WinDynamicLibraryMgr::loadLibrary(const char* name)
{
    return new WinDynamicLibrary(name);
}

} // namespace Vantu
