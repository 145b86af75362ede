#pragma once
// OpenGL contexts on windows of platform/Window.h (SDL2 over GLX): creation with a version and
// profile, sharing, making current on the calling thread, buffer swaps and the swap interval.

#include "platform/Window.h"

#include <cstdint>

namespace plat {

using GLContext = void*; // an SDL_GLContext

struct GLContextRequest
{
    // 0: the system's default (compatibility) context, no version asked for.
    int32_t major = 0;
    int32_t minor = 0;
    // Only for versions that have profiles (3.2 and later).
    bool core = true;
    // Shares objects with the context current on the calling thread.
    bool shareWithCurrent = false;
};

// Mesa unloads its DRI driver when the last display that used it closes. What the driver set up
// once per process then hangs from unmapped memory (the leak checker reports it), and the next
// window loads and sets the driver up again. Called once an OpenGL window or context exists: the
// drivers loaded then stay loaded for the life of the process.
void keepGLDriverLoaded();

// Made current on the calling thread with the window as drawable; null on failure (lastError).
GLContext createGLContext(Window* window, const GLContextRequest& request);
void deleteGLContext(GLContext context);
// Null, null releases the calling thread's context. False on failure (lastError).
bool makeGLCurrent(Window* window, GLContext context);
GLContext getCurrentGLContext();
Window* getCurrentGLWindow();
void swapWindow(Window* window);

// The pixel format of the calling thread's current drawable.
struct GLDrawableFormat
{
    int32_t red = 0;
    int32_t green = 0;
    int32_t blue = 0;
    int32_t alpha = 0;
    int32_t depth = 0;
    int32_t stencil = 0;
    bool doubleBuffer = false;
    int32_t samples = 0;
};
bool getCurrentDrawableFormat(GLDrawableFormat* out);

// -1 adaptive (tear when late), 0 immediate, 1 synchronised; false when refused.
bool setSwapInterval(int32_t interval);
// Whether the window system's OpenGL binding (GLX) lists the extension, as a whole name. Needs
// a current context (the extension loader fills the table).
bool isWindowSystemExtensionSupported(const char* name);

} // namespace plat
