#include "platform/GLContext.h"

#include <GL/glew.h>
#include <GL/glxew.h>
#include <SDL.h>

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>
#include <vector>

namespace plat {

namespace {

// SDL keeps what a thread stores (its current window and context, its last error) until that
// thread calls SDL_TLSCleanup, which only threads SDL started do by themselves. Every thread
// that touches a context does it when it ends.
struct ThreadStorageRelease
{
    ~ThreadStorageRelease() { SDL_TLSCleanup(); }
};

void releaseThreadStorageAtExit()
{
    thread_local ThreadStorageRelease s_release;
    (void)s_release;
}

} // namespace

void keepGLDriverLoaded()
{
    // Each time: a driver may be loaded only once a context is made. Pinning again does nothing.
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) -> int {
            const char* name = info->dlpi_name;
            if (name && std::strstr(name, "/dri/") && std::strstr(name, "_dri.so"))
                static_cast<std::vector<std::string>*>(out)->emplace_back(name);
            return 0;
        },
        &drivers);
    // Opened again outside the iteration, which holds the loader's lock.
    for (const std::string& driver : drivers)
    {
        if (void* handle = dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
            dlclose(handle);
    }
}

GLContext createGLContext(Window* window, const GLContextRequest& request)
{
    releaseThreadStorageAtExit();
    if (request.major > 0)
    {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, request.major);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, request.minor);
        const bool hasProfiles = request.major > 3 || (request.major == 3 && request.minor >= 2);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, request.core && hasProfiles ? SDL_GL_CONTEXT_PROFILE_CORE : 0);
    }
    else
    {
        // SDL's defaults: the plain context creation of the window system.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);
    }
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, request.shareWithCurrent ? 1 : 0);
    SDL_GLContext context = SDL_GL_CreateContext(reinterpret_cast<SDL_Window*>(window));
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    if (!context)
        setLastError(SDL_GetError());
    else
        keepGLDriverLoaded();
    return context;
}

void deleteGLContext(GLContext context)
{
    if (context)
        SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context));
}

bool makeGLCurrent(Window* window, GLContext context)
{
    releaseThreadStorageAtExit();
    if (SDL_GL_MakeCurrent(reinterpret_cast<SDL_Window*>(window), static_cast<SDL_GLContext>(context)) != 0)
    {
        setLastError(SDL_GetError());
        return false;
    }
    return true;
}

GLContext getCurrentGLContext()
{
    return SDL_GL_GetCurrentContext();
}

Window* getCurrentGLWindow()
{
    return reinterpret_cast<Window*>(SDL_GL_GetCurrentWindow());
}

void swapWindow(Window* window)
{
    SDL_GL_SwapWindow(reinterpret_cast<SDL_Window*>(window));
}

bool getCurrentDrawableFormat(GLDrawableFormat* out)
{
    if (!SDL_GL_GetCurrentContext())
        return false;
    int value = 0;
    auto read = [&value](SDL_GLattr attr) {
        value = 0;
        SDL_GL_GetAttribute(attr, &value);
        return static_cast<int32_t>(value);
    };
    out->red = read(SDL_GL_RED_SIZE);
    out->green = read(SDL_GL_GREEN_SIZE);
    out->blue = read(SDL_GL_BLUE_SIZE);
    out->alpha = read(SDL_GL_ALPHA_SIZE);
    out->depth = read(SDL_GL_DEPTH_SIZE);
    out->stencil = read(SDL_GL_STENCIL_SIZE);
    out->doubleBuffer = read(SDL_GL_DOUBLEBUFFER) != 0;
    out->samples = read(SDL_GL_MULTISAMPLESAMPLES);
    return true;
}

bool setSwapInterval(int32_t interval)
{
    if (SDL_GL_SetSwapInterval(interval) != 0)
    {
        setLastError(SDL_GetError());
        return false;
    }
    return true;
}

bool isWindowSystemExtensionSupported(const char* name)
{
    // GLEW's table matches whole names, so one name never matches inside a longer one.
    return name && glxewIsSupported(name);
}

} // namespace plat
