/*
 * Reads the context's version string once and keeps it in two atomics that any thread can query,
 * and searches the driver's extension list by name. A failed read leaves both numbers at -1, so
 * the next query tries again.
 */
#include "shared/opengl/1-graphics/OGLVersion.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "shared/opengl/1-graphics/OGLCalls.h"

#include <atomic>
#include <cstring>

namespace Vantu {

namespace {

std::atomic<int32_t> g_major{-1};
std::atomic<int32_t> g_minor{-1};

void readVersion()
{
    if (g_major.load(std::memory_order_acquire) >= 0)
        return;
    const char* v = reinterpret_cast<const char*>(ogl::GetString(GL_VERSION));
    int32_t major = -1, minor = -1;
    if (OGLVersion::parse(v, &major, &minor))
    {
        // Major is stored last, with release order: a thread that sees it set also sees the minor
        // number. Swapping the stores could expose a minor of -1.
        g_minor.store(minor, std::memory_order_relaxed);
        g_major.store(major, std::memory_order_release);
    }
}

} // namespace

bool OGLVersion::parse(const char* v, int32_t* major, int32_t* minor)
{
    if (!v)
        return VANTU_REPORT(-1, "false");
    // The third character is read only once the first two are known to be there.
    if (v[0] == '\0' || v[1] != '.')
        return VANTU_REPORT(-1, "v[1] == '.'");
    // One digit is read on each side of the dot: "4.6.0" gives 4 and 6. A text ending after the
    // dot gives '\0' - '0' = -48 and is refused below.
    const int32_t g_major = v[0] - '0';
    const int32_t g_minor = v[2] - '0';
    if (!(g_major > 0 && g_major < 10))
        return VANTU_REPORT(-1, "g_major > 0 && g_major < 10");
    if (!(g_minor >= 0 && g_minor < 10))
        return VANTU_REPORT(-1, "g_minor >= 0 && g_minor < 10");
    *major = g_major;
    *minor = g_minor;
    return true;
}

int32_t OGLVersion::getMajor()
{
    readVersion();
    return g_major.load(std::memory_order_acquire);
}

int32_t OGLVersion::getMinor()
{
    readVersion();
    return g_major.load(std::memory_order_acquire) >= 0 ? g_minor.load(std::memory_order_relaxed) : -1;
}

bool isGLExtensionSupported(const char* name)
{
    if (!name || !*name)
        return false;
    GLint count = 0;
    // The indexed list needs OpenGL 3.0 or later.
    ogl::GetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i)
    {
        const char* ext = reinterpret_cast<const char*>(ogl::GetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        // A whole name: "GL_ARB_texture_storage" must not match "GL_ARB_texture_storage_multisample".
        if (ext && std::strcmp(ext, name) == 0)
            return true;
    }
    return false;
}

} // namespace Vantu
