#pragma once
// Shared libraries: dlopen, dlsym and dlclose.

#include <string>

namespace plat {

// The library's handle (symbols resolved now, kept local to it), or null with the loader's
// message in error.
void* openLibrary(const char* name, std::string* error);
// Gives back one reference; false with the loader's message when it fails.
bool closeLibrary(void* handle, std::string* error);
void* findSymbol(void* handle, const char* name);
// Whether a library of that name is in the process (loading nothing).
bool isLibraryLoaded(const char* name);

} // namespace plat
