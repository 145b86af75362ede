// The hidden OpenGL window the OpenGL benchmarks draw in: one per program, opened before the
// first benchmark runs.
#pragma once

#include <SDL.h>

namespace vantu_bench {

// A hidden window of the given size with a 4.1 core context current on this thread, drawn by
// Mesa's software rasteriser on the calling thread (times then do not depend on how busy the
// other cores are). Returns null, or the reason there is no window.
const char* openGLWindow(const char* title, int width, int height);

// Opens the window or, on a machine without one, says so and ends the program with status 0.
void requireGLWindow(const char* title, int width, int height);

SDL_Window* glWindow();
SDL_GLContext glContext();

} // namespace vantu_bench
