#pragma once
// The Dear ImGui table of the scripts (LuaScriptHost::injectImGui) and what keeps Dear ImGui's
// stacks whole around script code.
//
// Dear ImGui's checks abort the process, so a script must never reach one: every function
// refuses a call outside a frame, a size its pointer does not hold, a format that is no single
// conversion of the value's kind, and flags Dear ImGui rejects. Scopes a script opens (Begin,
// BeginChild, Push*, TreeNode, BeginGroup, popups, menus, tooltips, clip rectangles) are
// recorded; a close must match the innermost open scope, and whatever a script call leaves
// open (an error midway, a forgotten End) is closed by its StackGuard, innermost first.

#include <cstddef>

namespace rd::luaimgui {

namespace detail {
// How many scopes are recorded, and how many of them belong to outer script calls.
extern size_t openCount;
extern size_t base;
// Forgets records of an earlier frame or another context.
void dropStale();
} // namespace detail

// Brackets one call from C++ into script code. Scopes the script opens during its life can be
// closed only by it, and are closed at its end when the script left them open. Inline: the
// script host re-evaluates every frame, and nothing is open nearly always.
class StackGuard
{
public:
    StackGuard() : m_previousBase(detail::base)
    {
        if (detail::openCount != 0)
            detail::dropStale();
        m_depth = detail::openCount;
        detail::base = m_depth;
    }
    ~StackGuard()
    {
        if (detail::openCount > m_depth)
            recover();
        detail::base = m_previousBase < detail::openCount ? m_previousBase : detail::openCount;
    }
    StackGuard(const StackGuard&) = delete;
    StackGuard& operator=(const StackGuard&) = delete;

    // Closes what was opened since construction; returns how many scopes it closed.
    size_t recover();

private:
    size_t m_depth = 0;
    size_t m_previousBase;
};

// Scopes opened by scripts and not closed yet (all guards).
size_t openScopes();

} // namespace rd::luaimgui
