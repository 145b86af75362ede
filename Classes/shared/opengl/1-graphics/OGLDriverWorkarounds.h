#pragma once
// Driver bugs the OpenGL back end works around, kept as a small list of {renderer, driver version
// range, workaround} as browsers keep theirs, and matched once against GL_RENDERER and GL_VERSION
// when the first graphic context is made. Other drivers keep the plain path.

#include <cstdint>

namespace Vantu {

enum class OGLWorkaround : uint8_t
{
    // llvmpipe can free a scene's fence while one of its rasteriser threads is still signalling
    // it (the main thread reads the fence's count without its lock, then frees it), and a later
    // allocation faults. glFinish waits under the fence's lock: done before the bound frame
    // buffer changes and before a frame starts, whenever something was drawn since the last one.
    kFinishBeforeTargetChange = 0,
    kCount
};

// A Mesa version, "M.m.p" as GL_VERSION ends ("4.5 (Core Profile) Mesa 22.3.6").
struct MesaVersion
{
    int32_t major = 0, minor = 0, patch = 0;
    friend auto operator<=>(const MesaVersion&, const MesaVersion&) = default;
};

class OGLDriverWorkarounds
{
public:
    static constexpr uint32_t bit(OGLWorkaround w) { return 1u << static_cast<uint32_t>(w); }

    // The Mesa version a GL_VERSION text names; false for another driver or a text of another shape.
    static bool parseMesaVersion(const char* version, MesaVersion* out);
    // The workarounds the list gives a driver (bits of OGLWorkaround); null texts give none.
    static uint32_t match(const char* renderer, const char* version);

    // Matches the current context's driver once per process and logs what applies.
    // VANTU_GL_WORKAROUNDS=0 turns every workaround off, =1 every one on (measuring a driver).
    static void detect();
    // Replaces what detect found (tests); detect then keeps it.
    static void force(uint32_t workarounds);
    static bool has(OGLWorkaround w) { return (s_active & bit(w)) != 0; }
    static uint32_t active() { return s_active; }

private:
    static inline uint32_t s_active = 0;
    static inline bool s_detected = false;
};

} // namespace Vantu
