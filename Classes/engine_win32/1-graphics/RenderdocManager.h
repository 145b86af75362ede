#pragma once
// Frame captures through RenderDoc's in-application interface (version 1.4.0), when its library
// is present in the process. Without it every call does nothing.

namespace Vantu {

class RenderdocManager
{
public:
    // Whether the interface was obtained.
    static bool load();
    static bool isLoaded();
    static void startCapture();
    static void endCapture();
};

} // namespace Vantu
