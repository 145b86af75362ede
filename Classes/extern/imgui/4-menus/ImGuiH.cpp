#include "extern/imgui/4-menus/ImGuiH.h"

namespace Vantu {

namespace ImGuiH {

void init() {}
void newFrame() {}
void render(Graphic*) {}
void shutdown() {}
void onResolutionChange() {}

} // namespace ImGuiH

} // namespace Vantu
