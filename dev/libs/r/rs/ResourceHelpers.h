#pragma once
// Services between the framework's users and the engine's file manager: whole-file access and
// existence tests on paths relative to the data folder.

#include <string>

namespace rs {

// The full path composed in one static buffer of kFullPathCapacity bytes (main thread only); a
// path that does not fit is reported by the file manager and tests false. False without a file
// manager.
bool fileExists(const char* path);
bool fileExists(const std::string& path);

constexpr unsigned kFullPathCapacity = 2044;

} // namespace rs
