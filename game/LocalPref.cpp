/*
 * Keeps the record of finished levels as named values and moves it to and from JSON. Each level
 * has its own entry and one more names the level finished last; the queries and the serializing
 * methods work on the same vars.
 */
#include "game/LocalPref.h"

#include "highlevel_cpp/4-ecs/JReflect.h"

#include <imgui.h>

#include <cstring>
#include <string>

namespace {

constexpr const char* kLastLevelKey = "last_level_completed";
constexpr const char* kCompletePrefix = "complete_";

std::string completeKey(const char* level)
{
    return std::string(kCompletePrefix) + (level ? level : "");
}

} // namespace

void LocalPref::setLevelCompleted(const char* level)
{
    if (!level)
        return;
    vars.setString(kLastLevelKey, level);
    // For "cave" this stores 3 under "complete_cave", next to the last-level entry "cave"; earlier
    // levels keep their own entries.
    vars.setInt(completeKey(level).c_str(), kLevelCompleted);
}

bool LocalPref::isLevelCompleted(const char* level) const
{
    return level && vars.getInt(completeKey(level).c_str(), 0) == kLevelCompleted;
}

bool LocalPref::isLastLevelCompleted(const char* level) const
{
    return level && strcmp(vars.getString(kLastLevelKey, ""), level) == 0;
}

void LocalPref::reset()
{
    vars.clear();
    dirty = true;
}

void LocalPref::serialize(Vantu::JReflect& visitor, const char* key)
{
    vars.serialize(visitor, key);
}

void LocalPref::reflect(Vantu::JReflect& visitor, const char* objectName)
{
    if (!objectName)
    {
        vars.serialize(visitor, nullptr);
        return;
    }
    // When the data being read has no object of that name, the old values are cleared rather than
    // left to pass for loaded ones.
    if (visitor.isReading() && visitor.getMemberKind(objectName) != Vantu::JsonKind::Object)
    {
        vars.clear();
        return;
    }
    visitor.beginObject(objectName);
    vars.serialize(visitor, nullptr);
    visitor.endObject(objectName, true);
}

void LocalPref::im()
{
    vars.im();
}

void LocalPref::imTree()
{
    if (ImGui::TreeNode("Local Prefs"))
    {
        im();
        ImGui::TreePop();
    }
}
