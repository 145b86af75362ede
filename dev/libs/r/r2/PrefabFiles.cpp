/*
 * Maps node names to file names the prefab folder can take, and passes a node's own serialize to
 * the JSON object files in both directions, so one function defines the record for saving and
 * loading.
 */
#include "r2/PrefabFiles.h"

#include "highlevel_cpp/4-ecs/JReflect.h"
#include "r2/Node.h"
#include "rs/JsonObjectFiles.h"

namespace r2 {

namespace {

constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDeleteChar = 0x7F;

bool needsMapping(char c)
{
    // Where char is signed, bytes of 0x80 and up would be negative, fall below 0x20 and turn UTF-8
    // names into underscores.
    const auto u = static_cast<unsigned char>(c);
    return c == ':' || c == '/' || c == '\\' || u < kFirstPrintable || u == kDeleteChar;
}

} // namespace

std::string safePrefabName(const char* name)
{
    std::string out = name ? name : "";
    for (char& c : out)
    {
        if (needsMapping(c))
            c = '_';
    }
    if (!out.empty() && out[0] == '.')
        out[0] = '_';
    return out;
}

std::string prefabFileName(const char* nodeName)
{
    // The suffix goes on before the mapping, so an empty or null name gives "_meta.json", not a
    // hidden file.
    return safePrefabName((std::string(nodeName ? nodeName : "") + kPrefabSuffix).c_str());
}

bool saveJsonFile(Node& node, const char* folder, const char* fileName, const char* key)
{
    return rs::saveJsonObject([&node](Vantu::JReflect& visitor) { node.serialize(visitor, nullptr); }, folder, fileName,
                              key);
}

bool loadJsonFile(Node& node, const char* folder, const char* fileName, const char* key)
{
    return rs::loadJsonObject([&node](Vantu::JReflect& visitor) { node.serialize(visitor, nullptr); }, folder, fileName,
                              key);
}

} // namespace r2
