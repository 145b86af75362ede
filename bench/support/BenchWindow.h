// The hidden OpenGL window the OpenGL benchmarks draw in: one per program, opened before the
// first benchmark runs.
#pragma once

#include <SDL.h>

namespace vantu_bench {

// Depth and stencil bits of the window's drawable (-1 leaves the library's default), and
// whether Mesa's rasteriser keeps its own threads (LP_NUM_THREADS left as the process has it).
struct GLWindowFormat
{
    int depthBits = -1;
    int stencilBits = -1;
    bool rasteriserThreads = false;
};

// The drawable of the game's window (24 depth bits, 8 stencil bits). A benchmark whose peer
// draws in a window of its own gives the peer this format too: the software rasteriser takes
// faster paths into a drawable without depth, so windows of different formats would compare
// the formats rather than the drawing.
constexpr GLWindowFormat kGameWindowFormat{24, 8, false};

// A hidden window of the given size with a 4.1 core context current on this thread, drawn by
// Mesa's software rasteriser on the calling thread unless the format keeps its threads (times
// then do not depend on how busy the other cores are). Returns null, or the reason there is no
// window.
const char* openGLWindow(const char* title, int width, int height, const GLWindowFormat& format = {});

// Opens the window or, on a machine without one, says so and ends the program with status 0.
void requireGLWindow(const char* title, int width, int height, const GLWindowFormat& format = {});

SDL_Window* glWindow();
SDL_GLContext glContext();

} // namespace vantu_bench
