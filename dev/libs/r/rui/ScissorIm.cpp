// The scissor node's inspector: the clip rectangle and a one-off draw through it.

#include "rui/Scissor.h"

#include "engine_cpp/1-graphics/Graphic.h"
#include "r2/RenderContext.h"

#include <imgui.h>

namespace r2 {

namespace {

// U+F0C4, the scissors glyph.
constexpr const char* kScissorHeader = "\xEF\x83\x84 Scissors";
constexpr double kClipMin = 0.0;
constexpr double kClipMax = 2000.0;

bool clipDrag(const char* label, double* v)
{
    return ImGui::DragScalar(label, ImGuiDataType_Double, v, 1.0f, &kClipMin, &kClipMax, "%f");
}

} // namespace

void Scissor::im()
{
    ImGui::PushID(this);
    if (ImGui::CollapsingHeader(kScissorHeader))
    {
        ImGui::Indent();
        clipDrag("Width", &clipWidth);
        clipDrag("Height", &clipHeight);
        clipDrag("X", &clipX);
        clipDrag("Y", &clipY);
        // Without a graphic context (no window yet) there is nothing to draw with.
        if (ImGui::Button("make Rect"))
        {
            if (Vantu::Graphic* graphic = Vantu::Graphic::getCurrent())
            {
                RenderContext ctx(graphic);
                draw(&ctx);
            }
        }
        ImGui::Unindent();
    }
    ImGui::PopID();
    Node::im();
}

} // namespace r2
