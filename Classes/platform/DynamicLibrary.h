#pragma once
// What the loader says about shared libraries beyond loading them (platform/Library.h).

#include <string>

namespace plat {

// The loader's message for the last call of this thread that failed; "" when there is none.
std::string lastLibraryError();
// Whether a library of that name is in the process (loading nothing).
bool isLibraryLoaded(const char* name);

} // namespace plat
