#pragma once
// Ids of items drawn inside an inspector, for tests that open its tree nodes or activate its
// widgets from outside: an item's id is its label hashed under the id scopes around it (pointers
// and labels pushed by the inspector), in the window drawing it. Call inside that window.

#include <imgui.h>
#include <imgui_internal.h>

#include <initializer_list>
#include <variant>

namespace vtest {

using IdScope = std::variant<const void*, const char*, int>;

inline ImGuiID idIn(std::initializer_list<IdScope> scopes, const char* label)
{
    for (const IdScope& s : scopes)
    {
        if (const auto* p = std::get_if<const void*>(&s))
            ImGui::PushID(*p);
        else if (const auto* t = std::get_if<const char*>(&s))
            ImGui::PushID(*t);
        else
            ImGui::PushID(std::get<int>(s));
    }
    const ImGuiID id = ImGui::GetID(label);
    for (size_t i = 0; i < scopes.size(); ++i)
        ImGui::PopID();
    return id;
}

// Opens (or closes) a tree node or collapsing header before it is drawn.
inline void setOpen(std::initializer_list<IdScope> scopes, const char* label, bool open = true)
{
    ImGui::GetStateStorage()->SetInt(idIn(scopes, label), open ? 1 : 0);
}

// Presses the item (button, checkbox, selectable, text input) in the next frame, as keyboard
// navigation does.
inline void activate(std::initializer_list<IdScope> scopes, const char* label)
{
    ImGui::ActivateItem(idIn(scopes, label));
}

// Gives the text input the keyboard in the next frame, its whole text selected (typing
// replaces it), as keyboard navigation does.
inline void activateText(std::initializer_list<IdScope> scopes, const char* label)
{
    ImGui::ActivateItem(idIn(scopes, label));
    GImGui->NavInputSource = ImGuiInputSource_Keyboard;
}

} // namespace vtest
