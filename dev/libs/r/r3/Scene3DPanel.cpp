/*
 * Draws an ImGui section that edits the scene and the caller's camera values in place, and returns
 * whether a widget ahead of the final scene.im() call reported an edit. Only the name goes through
 * a scratch buffer, since it has to pass through setUniqueName.
 */
#include "r3/Scene3DPanel.h"

#include "r2/Scene.h"

#include <imgui.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace r3 {

namespace {

constexpr size_t kNameCapacity = 256;

} // namespace

bool imScene3D(r2::Scene& scene, Scene3DCamera& camera)
{
    bool changed = false;
    ImGui::PushID(&scene);
    ImGui::SetNextItemOpen(true, ImGuiCond_Once);
    if (ImGui::CollapsingHeader("\uE84D Scene3D"))
    {
        char name[kNameCapacity];
        std::snprintf(name, sizeof(name), "%s", scene.name.c_str());
        if (ImGui::InputText("name", name, sizeof(name)))
        {
            scene.setUniqueName(name);
            changed = true;
        }
        // The |= form runs the widget whatever came before; with || it would vanish in the frame
        // where an earlier one reported a change.
        changed |= ImGui::DragFloat("perspective target width", &camera.perspectiveTargetWidth, 1.0f, 0.0f, 0.0f,
                                    "%.3f");
        changed |= ImGui::DragFloat("perspective target height", &camera.perspectiveTargetHeight, 1.0f, 0.0f, 0.0f,
                                    "%.3f");
        changed |= ImGui::DragFloat3("Pos", &scene.cameraPos.x, 0.25f, 0.0f, 0.0f, "%0.2lf");
        changed |= ImGui::DragFloat3("LookAt", &camera.lookAt.x, 0.25f, 0.0f, 0.0f, "%0.2lf");
        changed |= ImGui::DragFloat3("Offset", &camera.offset.x, 0.25f, 0.0f, 0.0f, "%0.2lf");
        changed |= ImGui::DragFloat("Frustum angle", &camera.frustumAngle, 0.1f, 0.0f, 0.0f, "%.3f");
        changed |= ImGui::DragFloat2("Zoom", &scene.cameraScale.x, 0.25f, 0.5f, 16.0f, "%0.2lf");
        changed |= ImGui::DragFloat("DepthScale", &scene.cameraScale.z, 0.001f, -1.0f, 1.0f, "%0.4lf");
        // A depth scale of 0 has no range to show.
        const float scale = scene.cameraScale.z;
        const double range = scale != 0.0f ? 1.0 / double(scale) : 0.0;
        // lround gets only values that fit an int. A depth scale of 0.001 is held as a float
        // slightly above that, giving about 999.99995, which rounds to 1000 and shows [-1000,
        // 1000]; a scale of 1e-20 is out of range and shows 0.
        const int n = std::isfinite(range) && std::fabs(range) < double(INT32_MAX) ? int(std::lround(range)) : 0;
        ImGui::Text("Depth Range [%d, %d] ", -n, n);
        changed |= ImGui::Checkbox("Has BG", &scene.doClear);
        changed |= ImGui::ColorEdit4("BG Color", &scene.clearColor.r);
        changed |= scene.vars.im();
        scene.im();
    }
    ImGui::PopID();
    return changed;
}

} // namespace r3
