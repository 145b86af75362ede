#pragma once
// The hierarchy explorer of the developer tools. For now it holds its prefab save and load,
// which the scene inspector shares; the explorer window joins this class with its own issue.

#include <string>

namespace r2 {
class Node;
}

namespace r2::im {

class HierarchyExplorer
{
public:
    // Into "editor/prefabs": the given file name, else the node's prefab file name. Success
    // traces "saved " and the name; failure prints "scene save failed".
    static bool savePrefab(r2::Node* node, const char* fileName = nullptr);
    // From "editor/prefabs": the given file name as it is, else the node's prefab file name; a
    // new parentless node (the caller's) when none is given. Success traces "loaded " and the
    // name; failure prints "scene load failed ". The node is returned either way.
    static r2::Node* loadPrefab(r2::Node* node = nullptr, const char* fileName = nullptr);
};

} // namespace r2::im
