#pragma once
// A bare Dear ImGui context for the benchmarks of developer windows: no renderer, no settings
// file, the default font atlas built, 1280 by 720. frame() runs one frame with the drawing inside
// one window that covers the display.

#include <imgui.h>

namespace vantu_bench {

class HeadlessImGui
{
public:
    static constexpr float kWidth = 1280.0f;
    static constexpr float kHeight = 720.0f;

    HeadlessImGui()
    {
        m_context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(kWidth, kHeight);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~HeadlessImGui() { ImGui::DestroyContext(m_context); }
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    template <class F>
    void frame(F draw)
    {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
        ImGui::Begin("bench");
        draw();
        ImGui::End();
        ImGui::Render();
    }

private:
    ImGuiContext* m_context = nullptr;
};

} // namespace vantu_bench
