// The inspectors of menus and their navigation, with their one-frame debug gizmos.

#include "rui/Menu.h"

#include "r2/Im.h"
#include "r2/Interact.h"
#include "r2/Scene.h"

#include <imgui.h>

#include <cinttypes>
#include <cstdio>

namespace rui {

namespace {

constexpr float kCrossHalfSize = 6.0f;

r2::Node* asNode(IInteractive* item)
{
    return dynamic_cast<r2::Node*>(item);
}

// The centre of the item's bounds in that scene when it is a node, else the centre of its own
// rectangle.
Vantu::Vector2 centreOf(IInteractive* item, r2::Node* scene)
{
    if (r2::Node* n = asNode(item))
    {
        const r2::Bounds b = n->getBounds(scene);
        return {static_cast<float>((b.xMin + b.xMax) * 0.5), static_cast<float>((b.yMin + b.yMax) * 0.5)};
    }
    const Vantu::Vector2 p = item->getScenePosition();
    const Vantu::Vector2 s = item->getSize();
    return {p.x + s.x * 0.5f, p.y + s.y * 0.5f};
}

void itemButton(IInteractive* item)
{
    if (r2::Node* n = asNode(item))
        r2::im::NodeButton(n);
    else
        ImGui::Text("Unable to inspect node");
}

void itemList(const char* label, const Menu::Items& list)
{
    if (!ImGui::TreeNode(label))
        return;
    for (IInteractive* item : list)
    {
        ImGui::PushID(item);
        itemButton(item);
        ImGui::PopID();
    }
    ImGui::TreePop();
}

// A link of a record: a node button, or the pointer of an item that is not a node, or nothing.
void linkField(const char* label, IInteractive* item)
{
    if (!item)
    {
        ImGui::Text("%s : no value", label);
        return;
    }
    if (r2::Node* n = asNode(item))
    {
        r2::im::NodeField(label, n);
        return;
    }
    ImGui::Text("%s : Unknown interactive 0x%" PRIxPTR, label, reinterpret_cast<uintptr_t>(item));
}

} // namespace

void Menu::im()
{
    if (ImGui::CollapsingHeader("Menu"))
    {
        ImGui::Indent();
        ImGui::Checkbox("debug", &debug);
        if (ImGui::TreeNode("Focused"))
        {
            ImGui::InputInt("current", &currentFocus);
            if (r2::Node* n = asNode(getFocused()))
                r2::im::NodeField("focused", n);
            ImGui::TreePop();
        }
        imNavigation();
        imValues();
        ImGui::Unindent();
    }
    r2::Node::im();
}

void Menu::imNavigation()
{
    if (!ImGui::TreeNode("Navigation"))
        return;
    ImGui::Checkbox("Use new navigation", &useNewNavigation);
    if (useNewNavigation)
    {
        ImGui::Text("New Navigation");
        ImGui::Checkbox("show nav", &showNav);
        navigation.im();
        ImGui::Separator();
    }
    else
    {
        ImGui::Checkbox("show nav", &showNav);
        if (showNav)
            drawSimpleNav();
        itemList("Left Right Order", leftRightOrder);
        itemList("Up Down Order", upDownOrder);
        if (ImGui::Button("Generate simple nav"))
        {
            navDirty = true;
            generateSimpleNavigation();
        }
        if (ImGui::Button("Restart nav"))
            focusIndex(0);
    }
    itemList("Button list", items);
    if (ImGui::TreeNode("Actions"))
    {
        if (ImGui::Button(" focus right"))
            moveRight();
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Debug"))
    {
        itemList("Focusables", getFocusables());
        ImGui::TreePop();
    }
    ImGui::TreePop();
}

void Menu::imValues()
{
    if (ImGui::TreeNode("Values"))
    {
        ImGui::Text("is front : %s", isFront() ? "true" : "false");
        ImGui::Checkbox("input enabled", &inputEnabled);
        ImGui::Text("accepts input : %s", canReceiveInput() ? "true" : "false");
        ImGui::Text("yieldControlsSec : %f", yieldControlsSec);
        ImGui::Text("yieldControls : %d", yieldControls);
        ImGui::Text("life : %d", life);
        ImGui::Text("currentFocus : %d", currentFocus);
        r2::im::NodeField("blocker", blocker);
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Tw"))
    {
        tweener.im();
        ImGui::TreePop();
    }
}

void Menu::drawSimpleNav()
{
    r2::Node* scene = getScene();
    for (size_t i = 0; i < leftRightOrder.size(); ++i)
    {
        IInteractive* item = leftRightOrder[i];
        if (!item)
            continue;
        if (i + 1 < leftRightOrder.size() && leftRightOrder[i + 1])
            r2::im::DrawArrow(centreOf(item, scene), centreOf(leftRightOrder[i + 1], scene), scene);
        r2::im::DrawCross(item->getScenePosition(), kCrossHalfSize, scene);
    }
}

void Navigation::im()
{
    ImGui::Checkbox("filter greyed", &filterGreyed);
    if (ImGui::Button("Generate Navigation"))
        generate();
    ImGui::Text("Navigation map");
    int32_t count = 0;
    for (auto& entry : nodes)
    {
        NavNode& node = entry.second;
        char label[256];
        if (r2::Node* n = asNode(entry.first))
            std::snprintf(label, sizeof(label), "%d %s", count, n->name.c_str());
        else
            std::snprintf(label, sizeof(label), "%d", count);
        ++count;
        ImGui::PushID(label);
        ImGui::BeginGroup();
        if (node.owner && ImGui::TreeNode(label))
        {
            linkField("owner", node.owner);
            linkField("left", node.left);
            linkField("up", node.up);
            linkField("right", node.right);
            linkField("down", node.down);
            if (ImGui::IsItemHovered())
                drawLinks(node);
            ImGui::TreePop();
        }
        ImGui::EndGroup();
        if (ImGui::IsItemHovered())
        {
            if (r2::Node* n = asNode(entry.first))
                r2::im::HighlightNode(n);
            if (owner && owner->showNav)
                drawLinks(node);
        }
        ImGui::PopID();
    }
    ImGui::Separator();
}

void Navigation::drawLinks(const NavNode& node)
{
    if (!owner || !node.owner)
        return;
    r2::Node* scene = owner->getScene();
    for (IInteractive* to : {node.left, node.up, node.right, node.down})
    {
        if (to)
            r2::im::DrawArrow(centreOf(node.owner, scene), centreOf(to, scene), scene);
    }
}

} // namespace rui
