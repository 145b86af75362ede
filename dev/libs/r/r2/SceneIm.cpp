// The scene and early-depth scene inspectors: camera, depth range, dimensions, matrices, input
// focus and dependencies, background, and the scene's prefab file.

#include "r2/EarlyDepthScene.h"
#include "r2/Im.h"
#include "r2/PrefabFiles.h"
#include "r2/Scene.h"

#include "extern/imgui/4-menus/imgui_user.h"
#include "rs/Trace.h"

#include <imgui.h>

#include <cinttypes>
#include <cmath>
#include <limits>
#include <string>

namespace r2 {

namespace {

// U+E407, U+E406 the section headers; U+E8FF explore; U+E8B6 inspect.
constexpr const char* kSceneHeader = "\xEE\x90\x87 Scene";
constexpr const char* kEarlyDepthHeader = "\xEE\x90\x86 EarlyDepthScene";
constexpr const char* kIconExplore = "\xEE\xA3\xBF";
constexpr const char* kInspect = "\xEE\xA2\xB6inspect";

constexpr float kSceneItemWidth = 124.0f;
constexpr float kNarrowWidth = 60.0f;
constexpr float kNameWidth = 150.0f;
constexpr float kMinZoom = 0.5f;
constexpr float kMaxZoom = 16.0f;

// The scene's own name: no mapping, so a name no file can have is refused and reported.
std::string sceneFileName(const Scene& scene)
{
    return std::string(scene.name.c_str()) + kPrefabSuffix;
}

void prefabRow(Scene& scene)
{
    ImGui::SetNextItemWidth(kNameWidth);
    im::InputText("name", &scene.name);
    ImGui::SameLine();
    if (ImGui::Button("Save") && !saveJsonFile(scene, kPrefabFolder, sceneFileName(scene).c_str(), nullptr))
        trace("scene save failed");
    ImGui::SameLine();
    if (ImGui::Button("Load") && !loadJsonFile(scene, kPrefabFolder, sceneFileName(scene).c_str(), nullptr))
        trace("scene load failed");
}

void cameraRows(Scene& scene)
{
    ImGui::DragFloat2("Pan", &scene.cameraPos.x, 0.25f, 0.0f, 0.0f, "%0.2f");
    ImGui::SetNextItemWidth(kNarrowWidth);
    ImGui::DragFloat("Z", &scene.cameraPos.z, 0.25f);
    ImGui::DragFloat2("Zoom", &scene.cameraScale.x, 0.25f, kMinZoom, kMaxZoom, "%0.2f");
    const bool known = im::depthRangeOf(scene.cameraScale.z) != 0;
    int32_t range = im::depthRangeOf(scene.cameraScale.z);
    ImGui::SetNextItemWidth(kNarrowWidth);
    if (ImGui::DragInt("Depth Range [-x, x]", &range, 1.0f, 0, 0, known ? "%d" : "n/a"))
        scene.cameraScale.z = im::depthScaleFor(range);
}

void dimensionRows(Scene& scene)
{
    ImGui::Value("fixedSize", scene.fixedSize);
    ImGui::Value("areDimensionsOverriden", scene.areDimensionsOverriden);
    ImGui::DragFloat("Scene width", &scene.sceneWidth, 1.0f, 0.0f, 0.0f, "%.3f");
    ImGui::DragFloat("Scene height", &scene.sceneHeight, 1.0f, 0.0f, 0.0f, "%.3f");
}

// False once the explorer's open hook ended the scene (nothing of it may be touched then).
bool inputRows(Scene& scene)
{
    Node* focus = scene.focus;
    if (!focus)
    {
        ImGui::TextUnformatted("No focuses interact");
        return true;
    }
    ImGui::PushID(focus);
    ImGui::BeginGroup();
    if (ImGui::Button(kIconExplore) && im::openNodeExplorer)
    {
        // The explorer's open hook may end the focused node or the scene.
        const Node::LifeGuard self(scene);
        const Node::LifeGuard focused(*focus);
        im::openNodeExplorer(focus);
        if (self.ended() || focused.ended())
        {
            ImGui::EndGroup();
            ImGui::PopID();
            return !self.ended();
        }
    }
    ImGui::SameLine();
    ImGui::TextUnformatted("Focused");
    ImGui::SameLine();
    ImGui::Text("#%" PRIu64, focus->uid);
    if (focus->name.length() != 0)
    {
        ImGui::SameLine();
        ImGui::TextUnformatted(focus->name.c_str());
    }
    ImGui::EndGroup();
    ImGui::PopID();
    return true;
}

// False once the explorer's open hook ended the scene.
bool dependencyRows(Scene& scene)
{
    for (Scene::Dep& dep : scene.deps)
    {
        Scene* other = dep.first;
        ImGui::PushID(&dep);
        ImGui::Text("uid: %" PRIu64, other ? other->uid : 0);
        ImGui::SameLine();
        ImGui::TextUnformatted(other ? other->name.c_str() : "");
        ImGui::SameLine();
        if (ImGui::Button(kInspect) && other && im::openNodeExplorer)
        {
            // The hook may end either scene, and an ended scene leaves the list: the rows stop.
            const Node::LifeGuard self(scene);
            const Node::LifeGuard target(*other);
            im::openNodeExplorer(other);
            if (self.ended() || target.ended())
            {
                ImGui::PopID();
                return !self.ended();
            }
        }
        ImGui::PopID();
    }
    return true;
}

// Closes what the scene's inspector opened around its rows once the scene ended in one of them.
void endEndedInspector()
{
    ImGui::Unindent();
    ImGui::PopItemWidth();
    ImGui::PopID();
}

} // namespace

void Scene::im()
{
    ImGui::PushID(this);
    if (ImGui::CollapsingHeader(kSceneHeader, ImGuiTreeNodeFlags_DefaultOpen))
    {
        ImGui::PushItemWidth(kSceneItemWidth);
        ImGui::Indent();
        prefabRow(*this);
        cameraRows(*this);
        if (ImGui::TreeNode("Internal Dimensions"))
        {
            dimensionRows(*this);
            ImGui::TreePop();
        }
        if (ImGui::TreeNode("Matrices"))
        {
            ImGuiUser::ValueMatrix44("view", view, false, "%5.2f");
            ImGuiUser::ValueMatrix44("proj", projection, false, "%5.2f");
            ImGuiUser::ValueMatrix44("trs", matrix, false, "%5.2f");
            ImGui::TreePop();
        }
        if (ImGui::TreeNode("Inputs"))
        {
            const bool alive = inputRows(*this);
            ImGui::TreePop();
            if (!alive)
            {
                endEndedInspector();
                return;
            }
        }
        ImGui::Checkbox("[DEBUG] Print events", &debugEvents);
        ImGui::Checkbox("Has BG", &doClear);
        ImGui::ColorPicker4("BG Color", &clearColor.r, 0);
        if (ImGui::TreeNode("input dependencies"))
        {
            const bool alive = dependencyRows(*this);
            ImGui::TreePop();
            if (!alive)
            {
                endEndedInspector();
                return;
            }
        }
        ImGui::Unindent();
        ImGui::PopItemWidth();
    }
    // Its own ID scope: the base inspector shows the same record again.
    ImGui::PushID("sceneVars");
    if (!(nodeFlags & NF_EditorHideMetadata))
        vars.im(true);
    ImGui::PopID();
    ImGui::PopID();
    Node::im();
}

void EarlyDepthScene::im()
{
    {
        // A link of the scene's rows may end it.
        const LifeGuard guard(*this);
        Scene::im();
        if (guard.ended())
            return;
    }
    ImGui::PushID(this);
    if (ImGui::CollapsingHeader(kEarlyDepthHeader))
    {
        ImGui::PushItemWidth(kNarrowWidth);
        ImGui::Indent();
        ImGui::Checkbox("Skip Clip Pass (ed+opaq+cutout)", &skipClip);
        ImGui::Checkbox("Skip Translucent Pass (others)", &skipBasic);
        ImGui::Unindent();
        ImGui::PopItemWidth();
    }
    ImGui::PopID();
}

} // namespace r2

namespace r2::im {

int32_t depthRangeOf(float depthScale)
{
    if (depthScale == 0.0f || !std::isfinite(depthScale))
        return 0;
    const double x = std::round(-1.0 / double(depthScale));
    constexpr double kMax = double(std::numeric_limits<int32_t>::max());
    constexpr double kMin = double(std::numeric_limits<int32_t>::min());
    return int32_t(x > kMax ? kMax : (x < kMin ? kMin : x));
}

float depthScaleFor(int32_t x)
{
    return -1.0f / float(x < 1 ? 1 : x);
}

} // namespace r2::im
