#pragma once
// A bare Dear ImGui context for window tests: no renderer, no settings file; each frame runs the
// given drawing between NewFrame and Render. Dear ImGui's own checks abort the test program.
//
// The tool tests drive it as a user would: windowFrame draws inside one window that covers the
// display and keeps every text rendered in that frame (tooltips included); mark records the
// last item's rectangle under a name; click moves the mouse onto a marked item and presses and
// releases the left button over three frames; type queues characters for the next frame.

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vtest {

class ImGuiHeadless
{
public:
    explicit ImGuiHeadless(float width = 1280.0f, float height = 720.0f)
    {
        m_previous = ImGui::GetCurrentContext();
        m_context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(width, height);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~ImGuiHeadless()
    {
        ImGui::DestroyContext(m_context);
        ImGui::SetCurrentContext(m_previous);
    }
    ImGuiHeadless(const ImGuiHeadless&) = delete;
    ImGuiHeadless& operator=(const ImGuiHeadless&) = delete;

    void frame(const std::function<void()>& draw)
    {
        ImGui::NewFrame();
        draw();
        ImGui::Render();
    }

    // One frame inside a window "Headless" at (0, 0) covering the display.
    void windowFrame(const std::function<void()>& draw)
    {
        frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            ImGui::Begin("Headless", nullptr, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoTitleBar);
            ImGui::LogToBuffer();
            draw();
            ImGuiContext& g = *ImGui::GetCurrentContext();
            m_text = g.LogBuffer.c_str();
            ImGui::LogFinish();
            ImGui::End();
        });
    }
    // Every text rendered in the last windowFrame.
    const std::string& text() const { return m_text; }
    bool shows(const std::string& fragment) const { return m_text.find(fragment) != std::string::npos; }

    // The glyphs a window drew in the last frame, in drawing order, read back from its vertices
    // (blanks draw nothing, so they are missing). A tooltip is "##Tooltip_00"; ending it stops
    // Dear ImGui's text log, so its text is only found this way.
    static std::string glyphsOf(const char* windowName)
    {
        ImGuiWindow* window = ImGui::FindWindowByName(windowName);
        if (!window || !window->Active)
            return {};
        ImFont* font = ImGui::GetFont();
        std::string out;
        const ImVector<ImDrawVert>& v = window->DrawList->VtxBuffer;
        for (int i = 0; i + 2 < v.Size; ++i)
        {
            for (const ImFontGlyph& g : font->Glyphs)
            {
                if (g.Visible && v[i].uv.x == g.U0 && v[i].uv.y == g.V0 && v[i + 2].uv.x == g.U1 &&
                    v[i + 2].uv.y == g.V1)
                {
                    out += g.Codepoint < 0x80 ? char(g.Codepoint) : '?';
                    i += 3;
                    break;
                }
            }
        }
        return out;
    }
    static std::string tooltipGlyphs() { return glyphsOf("##Tooltip_00"); }

    // Where a window drew the first glyph of a text in the last frame (blanks left out of the
    // text too), or (-1, -1): lets a test click an item it cannot mark, inside a tool's window.
    static ImVec2 textPosition(const char* windowName, const std::string& text)
    {
        ImGuiWindow* window = ImGui::FindWindowByName(windowName);
        if (!window || !window->Active || text.empty())
            return ImVec2(-1.0f, -1.0f);
        ImFont* font = ImGui::GetFont();
        std::string glyphs;
        std::vector<ImVec2> positions;
        const ImVector<ImDrawVert>& v = window->DrawList->VtxBuffer;
        for (int i = 0; i + 2 < v.Size; ++i)
        {
            for (const ImFontGlyph& g : font->Glyphs)
            {
                if (g.Visible && v[i].uv.x == g.U0 && v[i].uv.y == g.V0 && v[i + 2].uv.x == g.U1 &&
                    v[i + 2].uv.y == g.V1)
                {
                    glyphs += g.Codepoint < 0x80 ? char(g.Codepoint) : '?';
                    positions.push_back(v[i].pos);
                    i += 3;
                    break;
                }
            }
        }
        const size_t at = glyphs.find(text);
        return at == std::string::npos ? ImVec2(-1.0f, -1.0f) : positions[at];
    }
    // Hover, press, release at a position (inside the first glyph of a text, say).
    void clickAt(ImVec2 pos, const std::function<void()>& draw)
    {
        moveMouse(ImVec2(pos.x + 2.0f, pos.y + 4.0f));
        ImGuiIO& io = ImGui::GetIO();
        io.MouseDown[0] = false;
        windowFrame(draw);
        io.MouseDown[0] = true;
        windowFrame(draw);
        io.MouseDown[0] = false;
        windowFrame(draw);
    }

    void mark(const std::string& name) { m_items[name] = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()}; }
    bool hasMark(const std::string& name) const { return m_items.count(name) != 0; }
    ImVec2 centre(const std::string& name) const
    {
        const auto& r = m_items.at(name);
        return ImVec2((r.first.x + r.second.x) * 0.5f, (r.first.y + r.second.y) * 0.5f);
    }
    void moveMouse(ImVec2 pos) { ImGui::GetIO().MousePos = pos; }
    // Hover, press, release on the marked item (the press takes effect on the release frame).
    void click(const std::string& name, const std::function<void()>& draw)
    {
        moveMouse(centre(name));
        ImGuiIO& io = ImGui::GetIO();
        io.MouseDown[0] = false;
        windowFrame(draw);
        io.MouseDown[0] = true;
        windowFrame(draw);
        io.MouseDown[0] = false;
        windowFrame(draw);
    }
    // The characters arrive in the next frame, to the item that has the keyboard.
    void type(const std::string& characters, const std::function<void()>& draw)
    {
        for (unsigned char c : characters)
            ImGui::GetIO().AddInputCharacter(c);
        windowFrame(draw);
    }
    // Moves the mouse off every item and runs a frame.
    void release(const std::function<void()>& draw)
    {
        moveMouse(ImVec2(-100.0f, -100.0f));
        windowFrame(draw);
    }

    // Whether a window of that name was drawn in the last frame.
    static bool wasDrawn(const char* name)
    {
        ImGuiWindow* window = ImGui::FindWindowByName(name);
        return window && window->Active;
    }

private:
    ImGuiContext* m_previous = nullptr;
    ImGuiContext* m_context = nullptr;
    std::string m_text;
    std::map<std::string, std::pair<ImVec2, ImVec2>> m_items;
};

} // namespace vtest
