#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace plat {

namespace {

void takeError(std::string* error)
{
    const char* message = dlerror();
    if (error)
        *error = message ? message : "";
}

} // namespace

void* openLibrary(const char* name, std::string* error)
{
    if (!name || !*name)
    {
        if (error)
            *error = "no library name";
        return nullptr;
    }
    void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        takeError(error);
    return handle;
}

bool closeLibrary(void* handle, std::string* error)
{
    if (!handle)
        return false;
    if (dlclose(handle) != 0)
    {
        takeError(error);
        return false;
    }
    return true;
}

void* findSymbol(void* handle, const char* name)
{
    if (!handle || !name)
        return nullptr;
    return dlsym(handle, name);
}

bool isLibraryLoaded(const char* name)
{
    if (!name || !*name)
        return false;
    void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!handle)
    {
        dlerror();
        return false;
    }
    dlclose(handle);
    return true;
}

} // namespace plat
