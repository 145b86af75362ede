#pragma once
// The engine's glue to Dear ImGui, in its least form so far: the calls the application makes
// while its debug interface is on. They do nothing until the integration itself exists.

namespace Vantu {

class Graphic;

namespace ImGuiH {

void init();
void newFrame();
void render(Graphic* graphic);
void shutdown();
// The display of entry 0 changed size.
void onResolutionChange();

} // namespace ImGuiH

} // namespace Vantu
