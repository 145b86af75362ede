// One frame of the tile picker's right pane in preview mode over a 5,000-group atlas (groups
// collected and sorted, filter and sub-frame tests, a selectable, an image and a wrapped name per
// cell), against the floor of the same Dear ImGui work: 5,000 cells of a selectable, an image and
// a wrapped text at the same positions, from a list made once. The frame budget is 3 ms.

#include "support/BenchImGui.h"
#include "support/BenchTargets.h"

#include "engine_cpp/1-graphics/Texture.h"
#include "r2/Im.h"
#include "r2/TilePicker.h"
#include "rd/TileLib.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <string>
#include <vector>

namespace {

constexpr int kGroups = 5000;

const int s_target = vantu_bench::addTarget("TilePicker/preview5000", 3.0);

class PageTexture : public Vantu::Texture
{
public:
    PageTexture()
    {
        m_width = 1024;
        m_height = 1024;
        m_depth = 1;
        m_arraySize = 1;
        m_mipCount = 1;
    }
};

std::string groupName(int i)
{
    // Letters only, so the sub-frame exclusion keeps every group.
    std::string name = "g";
    for (int v = i; v > 0 || name.size() == 1; v /= 26)
        name += char('a' + v % 26);
    return name;
}

void previewOurs(benchmark::State& state)
{
    vantu_bench::HeadlessImGui gui;
    PageTexture page;
    rd::TileLib lib;
    lib.name = "bench.xml";
    lib.pages.push_back(&page);
    for (int i = 0; i < kGroups; ++i)
        lib.addFrame(groupName(i).c_str(), 0, (i % 32) * 32, (i / 32 % 32) * 32, 32, 32, 0, 0, 32, 32);
    auto* picker = new r2::im::TilePicker(nullptr);
    picker->removeFromList();
    picker->preview = true;
    for (auto _ : state)
    {
        gui.frame([&] { picker->drawLibrary(&lib); });
        r2::im::releaseFrameShadedTextures();
    }
    state.SetItemsProcessed(state.iterations() * kGroups);
    delete picker;
    r2::im::releaseFrameShadedTextures();
}

void previewPeer(benchmark::State& state)
{
    vantu_bench::HeadlessImGui gui;
    PageTexture page;
    std::vector<std::string> names;
    for (int i = 0; i < kGroups; ++i)
        names.push_back(groupName(i));
    for (auto _ : state)
    {
        gui.frame([&] {
            ImGui::BeginChild("lib content", ImVec2(0, 0), false);
            const float height = 2.0f * ImGui::GetFontSize() + 105.0f;
            float x = 0.0f;
            float y = 0.0f;
            for (const std::string& name : names)
            {
                ImGui::PushID(name.c_str());
                ImGui::SetCursorPos(ImVec2(x, y));
                ImGui::Selectable("##selectable", false, ImGuiSelectableFlags_AllowItemOverlap, ImVec2(110, height));
                ImGui::SetCursorPos(ImVec2(x, y));
                ImGui::PushTextWrapPos(x + 115.0f);
                ImGui::BeginGroup();
                ImGui::Dummy(ImVec2(1, 100));
                ImGui::SameLine();
                ImGui::Image(static_cast<ImTextureID>(r2::im::frameShadedTexture(&page)), ImVec2(100, 100));
                ImGui::TextWrapped("%s", name.c_str());
                ImGui::EndGroup();
                ImGui::PopTextWrapPos();
                ImGui::PopID();
                const float old = x;
                x += 120.0f;
                if (ImGui::GetContentRegionAvail().x <= old + 230.0f)
                {
                    x = 0.0f;
                    y += height + 10.0f;
                }
            }
            ImGui::EndChild();
        });
        r2::im::releaseFrameShadedTextures();
    }
    state.SetItemsProcessed(state.iterations() * kGroups);
    r2::im::releaseFrameShadedTextures();
}

} // namespace

BENCHMARK(previewOurs)->Name("TilePicker/preview5000:ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(previewPeer)->Name("TilePicker/preview5000:peer")->Unit(benchmark::kMicrosecond);
