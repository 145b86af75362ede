#pragma once
// An object kept as a JSON file below the data folder, read and written by the object's own
// reflection visit (one routine that works with both Vantu::JReader and Vantu::JWriter). With a
// key the object is the member of that name of the root object, else the root itself.
//
// Names come from users and nodes, so they are checked before they reach the file system: the
// directory is relative, with no "." or ".." part, no "\" and no control character; the file
// name is one plain part (no "/" either). A refused name, a missing file, a file that is not a
// JSON object (or lacks the keyed object) or a file above kMaxJsonObjectFileBytes gives false
// and visits nothing. A save renders the whole text first and replaces the file atomically, so a
// failed save leaves the old file as it was. Main thread only.

#include <cstdint>
#include <functional>
#include <string>

namespace Vantu {
class JReflect;
}

namespace rs {

using JsonVisit = std::function<void(Vantu::JReflect& visitor)>;

// Indented prefabs take about 3 KB a node: room for trees of some 40,000 nodes.
constexpr uint64_t kMaxJsonObjectFileBytes = uint64_t(128) << 20;

bool isSafeRelativeDirectory(const char* directory);
bool isSafeFileName(const char* fileName);

// The text through the file cache (rs::fileCache, which loads through the file manager when
// it is off), parsed without recursion.
bool loadJsonObject(const JsonVisit& visit, const char* directory, const char* fileName, const char* key = nullptr);
// Indented JSON into the data folder's directory (created when missing).
bool saveJsonObject(const JsonVisit& visit, const char* directory, const char* fileName, const char* key = nullptr);

// The names the tools call them by.
inline bool loadJsonFile(const JsonVisit& visit, const char* directory, const char* fileName, const char* key)
{
    return loadJsonObject(visit, directory, fileName, key);
}
inline bool saveJsonFile(const JsonVisit& visit, const char* directory, const char* fileName, const char* key)
{
    return saveJsonObject(visit, directory, fileName, key);
}

} // namespace rs
