#pragma once
// A bare Dear ImGui context for window tests: no renderer, no settings file; each frame runs the
// given drawing between NewFrame and Render. Dear ImGui's own checks abort the test program.

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>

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

    // Whether a window of that name was drawn in the last frame.
    static bool wasDrawn(const char* name)
    {
        ImGuiWindow* window = ImGui::FindWindowByName(name);
        return window && window->Active;
    }

private:
    ImGuiContext* m_previous = nullptr;
    ImGuiContext* m_context = nullptr;
};

} // namespace vtest
