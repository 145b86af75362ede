#pragma once
// What the window layer needs of the OpenGL back end: the context version to request, the back
// end to install before the first graphic context is made, the one-time OpenGL state set-up and
// the version of the context it got.
//
// The OpenGL back end is not part of the engine yet. Until it is, this unit keeps the requested
// version itself, installs no back end (the window layer then makes no graphic context) and sets
// no OpenGL state; the OpenGL back end takes these calls over when it arrives.

#include <cstdint>

namespace Vantu {

class GraphicBackend;

namespace WinGraphicsBackend {

// 0.0 until set: the window system's default context.
void setContextVersion(int32_t major, int32_t minor);
void getContextVersion(int32_t& major, int32_t& minor);

// The installed graphic back end, installing the OpenGL one when there is none; null when no
// back end is available.
GraphicBackend* installBackend();
// Removes the back end this unit installed (none so far).
void releaseBackend();

// Once, with the first window's context current.
void initGLState();

// The version of the current context (0 when it cannot be read).
int32_t getGLMajorVersion();
int32_t getGLMinorVersion();

} // namespace WinGraphicsBackend

} // namespace Vantu
