/*
 * Wraps dlopen, dlsym and dlclose with null checks; RTLD_NOW makes unresolved functions fail at
 * loading, not at first call.
 */
#include "platform/Library.h"

#include <dlfcn.h>

namespace plat {

void* openLibrary(const char* name)
{
    return name ? dlopen(name, RTLD_NOW | RTLD_LOCAL) : nullptr;
}

void* findSymbol(void* library, const char* name)
{
    return library && name ? dlsym(library, name) : nullptr;
}

void closeLibrary(void* library)
{
    if (library)
        dlclose(library);
}

} // namespace plat
