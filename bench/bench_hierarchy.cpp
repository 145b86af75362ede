// One headless Dear ImGui frame of the hierarchy explorer over a scene of 10,000 nodes (rows,
// toolbars, ids, the filter test, the child-list copy), against the floor of the same window:
// 10,000 tree nodes and their toolbar buttons drawn from a flat list of names.

#include "r2/HierarchyExplorer.h"
#include "r2/Im.h"
#include "r2/Node.h"
#include "r2/Scene.h"
#include "rs/Framework.h"
#include "support/BenchImGui.h"
#include "support/BenchTargets.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <string>
#include <vector>

namespace {

// Times whole Dear ImGui frames, from NewFrame to Render, and keeps building the data outside the
// timed loops. hierarchyOurs fills a scene once and has the explorer draw it in each iteration;
// hierarchyPeer submits one row per string itself. Both count 10,000 items a frame, so their rates
// compare directly.
constexpr int kRows = 10000;
constexpr int kToolbarButtons = 6;

const int s_target = vantu_bench::addTarget("Hierarchy/frame10k", 3.0);

void buildTree(r2::Scene& scene)
{
    scene.name.set("world");
    for (int i = 0; i < kRows; ++i)
        (new r2::Node(&scene))->name.set(("leaf" + std::to_string(i)).c_str());
}

void hierarchyOurs(benchmark::State& state)
{
    vantu_bench::HeadlessImGui gui;
    r2::Scene scene;
    scene.stopListening();
    buildTree(scene);
    auto* explorer = r2::im::HierarchyExplorer::toggle(&scene);
    for (auto _ : state)
    {
        ImGui::NewFrame();
        explorer->update(0.0);
        ImGui::Render();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    // The explorer is deleted while scene and gui still exist; these locals end later, in reverse
    // order, when the function returns.
    delete explorer;
    r2::im::HierarchyExplorer::removeScene(&scene);
    r2::im::releaseFrameDrawings();
}

void hierarchyPeer(benchmark::State& state)
{
    vantu_bench::HeadlessImGui gui;
    std::vector<std::string> names;
    for (int i = 0; i < kRows; ++i)
        names.push_back("leaf" + std::to_string(i));
    for (auto _ : state)
    {
        ImGui::NewFrame();
        ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_FirstUseEver);
        ImGui::Begin("Flat list");
        ImGui::BeginChild("##ScrollingRegion", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
        ImGui::Columns(2, nullptr, true);
        for (const std::string& name : names)
        {
            // The buttons share the label "?", so the row name and the button index on the ID
            // stack keep the 60,000 of them apart.
            ImGui::PushID(name.c_str());
            // The result can be ignored: nodes start closed and nothing here opens them, so no
            // TreePop is due.
            ImGui::TreeNodeEx(name.c_str(), 0);
            ImGui::NextColumn();
            for (int b = 0; b < kToolbarButtons; ++b)
            {
                ImGui::PushID(b);
                ImGui::Button("?");
                ImGui::PopID();
                ImGui::SameLine();
            }
            // Ends the line that the last SameLine left open, before moving to the next column.
            ImGui::NewLine();
            ImGui::NextColumn();
            ImGui::PopID();
        }
        // Back to one column before the child window ends.
        ImGui::Columns(1);
        ImGui::EndChild();
        ImGui::End();
        ImGui::Render();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(names.size()));
}

BENCHMARK(hierarchyOurs)->Name("Hierarchy/frame10k:ours")->Unit(benchmark::kMillisecond);
BENCHMARK(hierarchyPeer)->Name("Hierarchy/frame10k:peer")->Unit(benchmark::kMillisecond);

} // namespace
