#include "rd/SpeedBus.h"

#include <imgui.h>

#include <algorithm>

namespace rd {

namespace {

// Deeper chains than this are treated as loops.
constexpr int kMaxChain = 64;

} // namespace

void SpeedBus::update()
{
    SpeedBus* chain[kMaxChain];
    int n = 0;
    for (SpeedBus* b = this; b && n < kMaxChain; b = b->parent)
    {
        if (std::find(chain, chain + n, b) != chain + n)
            break;
        chain[n++] = b;
    }
    // From the root down: each bus's parent is final before the bus itself.
    double above = 1.0;
    for (int i = n; i-- > 0;)
    {
        SpeedBus* b = chain[i];
        double s = b->speed * above;
        if (s > b->maxSpeed)
            s = b->maxSpeed;
        if (s < b->minSpeed)
            s = b->minSpeed;
        b->finalSpeed = s;
        above = s;
    }
}

void SpeedBus::im()
{
    if (name.c_str()[0])
        ImGui::TextUnformatted(name.c_str());
    const double lo = 0.0, hi = 8.0;
    ImGui::DragScalar("Speed", ImGuiDataType_Double, &speed, 0.1f, &lo, &hi);
    ImGui::DragScalar("min speed", ImGuiDataType_Double, &minSpeed, 0.1f, &lo, &hi);
    ImGui::DragScalar("max speed", ImGuiDataType_Double, &maxSpeed, 0.1f, &lo, &hi);
    ImGui::Text("final speed: %f", finalSpeed);
}

} // namespace rd
