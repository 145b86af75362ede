#pragma once
// Prefab files: a node subtree saved as one indented JSON object (the root's record, no header)
// below the data folder's "editor/prefabs", and read back into a node the caller holds, whose
// own kind stays while every descendant is made from its stored type. The files go through the
// JSON object files (rs/JsonObjectFiles.h): names checked, the old file replaced only by a whole
// new one, the iterative parser, false for a file that is missing, does not parse or is not an
// object (the node is then left as it was).
//
// File names come from node names, which come from users and files: besides ":" (the file names
// the tools have always made), "/", "\" and control characters become "_", and a leading "."
// does too, so a prefab never lands outside its folder or hidden. Main thread only.

#include <string>

namespace r2 {

class Node;

inline constexpr const char* kPrefabFolder = "editor/prefabs";
inline constexpr const char* kPrefabSuffix = ".meta.json";

// The node's name (or any text) as a prefab file name: mapped as above, ".meta.json" appended.
std::string prefabFileName(const char* nodeName);
// name with the same characters mapped, nothing appended.
std::string safePrefabName(const char* name);

// One pair serves nodes and scenes (a scene is a node). With a key the record is the member of
// that name of the root object.
bool saveJsonFile(Node& node, const char* folder, const char* fileName, const char* key);
bool loadJsonFile(Node& node, const char* folder, const char* fileName, const char* key);

} // namespace r2
