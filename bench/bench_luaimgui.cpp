// The scripts' Dear ImGui table: a frame of 1000 ImGui.Text calls and one of 1000
// ImGui.DragFloat calls made from Lua through the checked bindings (frame check, pointer-size
// check, format check, scope records), against the same loops calling hand-written
// lua_CFunctions that make the same Dear ImGui calls with no checks (the floor of any binding).
// Dear ImGui's own work is in both; the frame runs on a headless context.

#include "rd/LuaScriptHost.h"
#include "rd/PointerWrapper.h"
#include "support/BenchImGui.h"
#include "support/BenchTargets.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdio>
#include <string>

namespace {

class BenchHost : public rd::LuaScriptHost
{
public:
    explicit BenchHost(const std::string& text) : rd::LuaScriptHost("bench.lua", nullptr, "main")
    {
        onError = [](const std::string& e) { std::fprintf(stderr, "%s", e.c_str()); };
        loadText(text.data(), text.size());
    }
};

int bareText(lua_State* L)
{
    ImGui::TextUnformatted(lua_tostring(L, 1));
    return 0;
}

// bareDrag(label, pointer handle): the float behind the handle, no checks.
int bareDrag(lua_State* L)
{
    float* v = static_cast<float*>(static_cast<rd::PointerHandle*>(lua_touserdata(L, 2))->address);
    lua_pushboolean(L, ImGui::DragFloat(lua_tostring(L, 1), v));
    return 1;
}

void frames(benchmark::State& state, const char* script)
{
    vantu_bench::HeadlessImGui ui;
    BenchHost warmUp("function main() end");
    lua_State* L = rd::LuaScriptHost::getGlobalState().get();
    lua_pushcfunction(L, bareText);
    lua_setglobal(L, "bareText");
    lua_pushcfunction(L, bareDrag);
    lua_setglobal(L, "bareDrag");
    // The load runs the entry once: inside a frame too.
    ImGui::NewFrame();
    BenchHost host(script);
    ImGui::Render();
    for (auto _ : state)
    {
        ImGui::NewFrame();
        host.reeval();
        ImGui::Render();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

void textOurs(benchmark::State& state)
{
    frames(state, "function main() for i = 1, 1000 do ImGui.Text('x') end end");
}

void textPeer(benchmark::State& state)
{
    frames(state, "function main() for i = 1, 1000 do bareText('x') end end");
}

constexpr const char* kDragSetUp = "local f = ImGui.FloatPtr.new() local p = f:GetPtr() ";

void dragOurs(benchmark::State& state)
{
    frames(state, (std::string(kDragSetUp) +
                   "function main() for i = 1, 1000 do ImGui.DragFloat('d', p, 1, 0, 0, '%.3f') end end")
                      .c_str());
}

void dragPeer(benchmark::State& state)
{
    frames(state, (std::string(kDragSetUp) + "function main() for i = 1, 1000 do bareDrag('d', p) end end").c_str());
}

const int g_targets = (vantu_bench::addTarget("ImGuiLua/*", 2.0), 0);

} // namespace

BENCHMARK(textOurs)->Name("ImGuiLua/text1000:ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(textPeer)->Name("ImGuiLua/text1000:peer")->Unit(benchmark::kMicrosecond);
BENCHMARK(dragOurs)->Name("ImGuiLua/drag1000:ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(dragPeer)->Name("ImGuiLua/drag1000:peer")->Unit(benchmark::kMicrosecond);
