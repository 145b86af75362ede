/*
 * Asks the dynamic loader about errors and loaded libraries through dlerror and dlopen.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace plat {

std::string lastLibraryError()
{
    const char* message = dlerror();
    return message ? message : "";
}

bool isLibraryLoaded(const char* name)
{
    if (!name || !*name)
        return false;
    void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!handle)
    {
        // Drops the failed probe's message, so lastLibraryError won't report it later.
        dlerror();
        return false;
    }
    // Even RTLD_NOLOAD takes a reference on success.
    dlclose(handle);
    return true;
}

} // namespace plat
