#pragma once
// The version of the current OpenGL context, and whether the driver lists an extension.

#include <cstdint>

namespace Vantu {

class OGLVersion
{
public:
    // Read from GL_VERSION on first use; -1 while it could not be read.
    static int32_t getMajor();
    static int32_t getMinor();

    // "M.m..." into major and minor; a text of another shape is reported and leaves both as
    // they were.
    static bool parse(const char* versionText, int32_t* major, int32_t* minor);
};

// True when the driver lists exactly this name (not a longer name that contains it).
bool isGLExtensionSupported(const char* name);

} // namespace Vantu
