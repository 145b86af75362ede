#pragma once
// What the inspector tests share: widgets found by the text they draw, as a user finds them, and
// clicked there. Blanks draw no glyph, so a text is searched without them.

#include "support/ImGuiHeadless.h"

#include <functional>
#include <string>
#include <vector>

namespace itest {

// The centre of the first glyph of the first place the window drew the text (blanks ignored);
// false when it drew no such text.
inline bool findText(const char* windowName, const std::string& text, ImVec2& at, int occurrence = 0)
{
    ImGuiWindow* window = ImGui::FindWindowByName(windowName);
    if (!window || !window->Active)
        return false;
    ImFont* font = ImGui::GetFont();
    std::string glyphs;
    std::vector<ImVec2> centres;
    const ImVector<ImDrawVert>& v = window->DrawList->VtxBuffer;
    for (int i = 0; i + 2 < v.Size; ++i)
    {
        for (const ImFontGlyph& g : font->Glyphs)
        {
            if (g.Visible && v[i].uv.x == g.U0 && v[i].uv.y == g.V0 && v[i + 2].uv.x == g.U1 && v[i + 2].uv.y == g.V1)
            {
                glyphs += g.Codepoint < 0x80 ? char(g.Codepoint) : '?';
                centres.push_back(ImVec2((v[i].pos.x + v[i + 2].pos.x) * 0.5f, (v[i].pos.y + v[i + 2].pos.y) * 0.5f));
                i += 3;
                break;
            }
        }
    }
    std::string wanted;
    for (char c : text)
    {
        if (c != ' ')
            wanted += c;
    }
    size_t from = 0;
    for (int n = 0;; ++n)
    {
        const size_t found = glyphs.find(wanted, from);
        if (found == std::string::npos)
            return false;
        if (n == occurrence)
        {
            at = centres[found];
            return true;
        }
        from = found + 1;
    }
}

// Presses and releases the left button on the text over three frames; false when the last frame
// drew no such text.
inline bool clickText(vtest::ImGuiHeadless& gui, const std::string& text, const std::function<void()>& draw,
                      int occurrence = 0)
{
    ImVec2 at;
    if (!findText("Headless", text, at, occurrence))
        return false;
    gui.moveMouse(at);
    ImGuiIO& io = ImGui::GetIO();
    io.MouseDown[0] = false;
    gui.windowFrame(draw);
    io.MouseDown[0] = true;
    gui.windowFrame(draw);
    io.MouseDown[0] = false;
    gui.windowFrame(draw);
    gui.release(draw);
    return true;
}

} // namespace itest
