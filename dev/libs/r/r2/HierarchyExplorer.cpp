#include "r2/HierarchyExplorer.h"

#include "r2/Node.h"
#include "r2/PrefabFiles.h"
#include "rs/Trace.h"

#include <cstdio>

namespace r2::im {

bool HierarchyExplorer::savePrefab(r2::Node* node, const char* fileName)
{
    if (!node)
        return false;
    const std::string name = fileName ? safePrefabName(fileName) : prefabFileName(node->name.c_str());
    const bool saved = saveJsonFile(*node, kPrefabFolder, name.c_str(), nullptr);
    if (saved)
        traceString("saved " + name);
    else
        fputs("scene save failed\n", stdout);
    return saved;
}

r2::Node* HierarchyExplorer::loadPrefab(r2::Node* node, const char* fileName)
{
    std::string name;
    if (fileName)
        name = fileName;
    else if (node)
        name = prefabFileName(node->name.c_str());
    if (!node)
        node = new r2::Node();
    if (loadJsonFile(*node, kPrefabFolder, name.c_str(), nullptr))
        traceString("loaded " + name);
    else
        fputs("scene load failed \n", stdout);
    return node;
}

} // namespace r2::im
