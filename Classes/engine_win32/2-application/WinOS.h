#pragma once
// Operating-system services of the engine.

namespace Vantu {

// Debug text: written unchanged to the standard output (and to the debugger's view when one
// is attached, which on Linux is the same stream).
void outputDebugText(const char* text);

} // namespace Vantu
