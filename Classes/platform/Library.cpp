#include "platform/Library.h"

#include <dlfcn.h>

namespace plat {

void* openLibrary(const char* name)
{
    return name ? dlopen(name, RTLD_NOW | RTLD_LOCAL) : nullptr;
}

// findSymbol is defined once, with the dynamic libraries (platform/DynamicLibrary.cpp).

void closeLibrary(void* library)
{
    if (library)
        dlclose(library);
}

} // namespace plat
