/*
 * Keeps the requested OpenGL version, hands out the back end that GraphicContext holds and asks
 * the current context for its actual version.
 */
#include "engine_win32/1-graphics/WinGraphicsBackend.h"

#include "engine_cpp/1-graphics/GraphicContext.h"

#include <GL/glew.h>

namespace Vantu {

namespace WinGraphicsBackend {

namespace {

int32_t g_major = 0;
int32_t g_minor = 0;

// A failed query leaves value at 0. Its error is read away here so that it does not turn up in a
// later, unrelated check.
int32_t glInteger(GLenum name)
{
    GLint value = 0;
    glGetIntegerv(name, &value);
    // Contexts older than 3.0 do not know the query.
    while (glGetError() != GL_NO_ERROR)
    {
    }
    return value;
}

} // namespace

void setContextVersion(int32_t major, int32_t minor)
{
    g_major = major;
    g_minor = minor;
}

void getContextVersion(int32_t& major, int32_t& minor)
{
    major = g_major;
    minor = g_minor;
}

GraphicBackend* installBackend()
{
    return GraphicContext::GetBackend();
}

void releaseBackend() {}

void initGLState() {}

int32_t getGLMajorVersion()
{
    return glInteger(GL_MAJOR_VERSION);
}

int32_t getGLMinorVersion()
{
    return glInteger(GL_MINOR_VERSION);
}

} // namespace WinGraphicsBackend

} // namespace Vantu
