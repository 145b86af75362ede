/*
 * Carries a profile to and from JSON through one visitor routine, and shows it in an ImGui panel.
 * Reading and writing share the same path; reading alone first checks that a record is there.
 */
#include "game/Profile.h"

#include "highlevel_cpp/4-ecs/JReflect.h"
#include "r2/Im.h"

#include <imgui.h>

#include <utility>

Profile::Profile(std::string profileName) : name(std::move(profileName)), progress(std::make_unique<LocalPref>()) {}

void Profile::reflect(Vantu::JReflect& visitor, const char* objectName)
{
    // With a null name the members sit at the visitor's current level, as the profile file has
    // them at its top.
    if (objectName)
        visitor.beginObject(objectName);
    visitor.visitString(name, "name");
    // A record missing from the file keeps its value (the reader would otherwise look for the
    // record's members one level up).
    const bool reading = visitor.isReading();
    if (!reading || visitor.hasMember("config", Vantu::JsonKind::Object))
        config.serialize(visitor, "config");
    if (!reading || visitor.hasMember("progress", Vantu::JsonKind::Object))
        progress->serialize(visitor, "progress");
    if (objectName)
        visitor.endObject(objectName, true);
}

void Profile::im()
{
    r2::im::Value("name", name);
    r2::im::Value("dirty", dirty ? "true" : "false");
    // TreePop must match an open node, so it stays inside the branch.
    if (ImGui::TreeNode("Config"))
    {
        config.im();
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Progress"))
    {
        progress->im();
        ImGui::TreePop();
    }
}
