#pragma once
// Input events made by the program itself (scripted runs, tools), posted on the event queue so
// that they take the same road as the devices' own: the event pump, the input layer, then the
// engine's input manager and the framework. Main thread only, like the pump.

#include <cstdint>

namespace plat::input {

// The scan code of a key named as the current layout names it ("A", "2", "Space", "Return");
// 0 for an unknown name.
int32_t scanCodeFromName(const char* name);

// Each is false when the event queue is not running or the event was refused.
bool postKey(uint32_t windowId, int32_t scanCode, bool down);
// Left 1, middle 2, right 3; at the window position (x, y).
bool postMouseButton(uint32_t windowId, int32_t button, bool down, int32_t x, int32_t y);
bool postMouseMove(uint32_t windowId, int32_t x, int32_t y);
// The window takes the keyboard focus, as when the user activates it.
bool postFocus(uint32_t windowId);

} // namespace plat::input
