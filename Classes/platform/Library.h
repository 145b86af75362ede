#pragma once
// Shared libraries loaded at run time.

namespace plat {

// Null when the library cannot be loaded.
void* openLibrary(const char* name);
void* findSymbol(void* library, const char* name);
void closeLibrary(void* library);

} // namespace plat
