/*
 * Draws a signal's permanent and one-time handlers for debugging, each list as a count with the
 * handler names in a collapsible node.
 */
#include "rd/Sig.h"

#include <imgui.h>

namespace rd {

namespace {

template <typename List>
void imHandlerList(const char* label, const char* treeId, const List& list)
{
    ImGui::Text("%s: %d", label, static_cast<int>(list.size()));
    if (ImGui::TreeNode(treeId))
    {
        for (const auto* h : list)
            ImGui::TextUnformatted(h->name.c_str());
        ImGui::TreePop();
    }
}

} // namespace

template <typename... Args>
void SigOf<Args...>::im()
{
    imHandlerList("signals", ">##sig", handlers);
    imHandlerList("signalOnces", ">##sig_once", onceHandlers);
}

// The body of im is visible only here, so each further signature needs its own line.
template class SigOf<>;
template class SigOf<const Vantu::Vector2&>;

} // namespace rd
