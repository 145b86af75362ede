/*
 * Opens the hidden window and its OpenGL 4.1 core context through SDL, then lets GLEW load the
 * entry points. The window and context stay in two globals, which the getters hand out and which
 * are null until the opening has got that far. Each step that fails returns its reason at once,
 * and the wrapper turns that into a printed skip and an exit.
 */
#include "support/BenchWindow.h"

#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>

namespace vantu_bench {

namespace {
SDL_Window* g_window = nullptr;
SDL_GLContext g_glContext = nullptr;
} // namespace

const char* openGLWindow(const char* title, int width, int height, const GLWindowFormat& format)
{
    const char* display = getenv("DISPLAY");
    if (!display || !*display)
        return "DISPLAY is not set";
    // GLEW loads through GLX.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    // The last argument 0 keeps a value the environment already has. It must be set before the
    // context exists, as Mesa reads it when its rasteriser starts.
    if (!format.rasteriserThreads)
        setenv("LP_NUM_THREADS", "0", 0);
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return SDL_GetError();
    // SDL applies these attributes while it creates the window and the context, so they have to
    // come before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    if (format.depthBits >= 0)
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, format.depthBits);
    if (format.stencilBits >= 0)
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, format.stencilBits);
    g_window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                                SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!g_window)
        return SDL_GetError();
    g_glContext = SDL_GL_CreateContext(g_window);
    if (!g_glContext)
        return SDL_GetError();
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK)
        return "glewInit failed";
    // glewInit can leave an error behind on a core context; emptying the queue keeps it from
    // showing up at a benchmark's first glGetError.
    while (glGetError() != GL_NO_ERROR)
    {
    }
    return nullptr;
}

void requireGLWindow(const char* title, int width, int height, const GLWindowFormat& format)
{
    if (const char* why = openGLWindow(title, width, height, format))
    {
        printf("%s: skipped, no OpenGL window could be opened (%s)\n", title, why);
        fflush(stdout);
        std::exit(0);
    }
}

SDL_Window* glWindow()
{
    return g_window;
}
SDL_GLContext glContext()
{
    return g_glContext;
}

} // namespace vantu_bench
