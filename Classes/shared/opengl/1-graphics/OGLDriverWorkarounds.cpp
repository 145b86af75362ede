#include "shared/opengl/1-graphics/OGLDriverWorkarounds.h"

#include "engine_cpp/1-texts/StringUtils.h"
#include "shared/opengl/1-graphics/OGLCalls.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

namespace Vantu {

namespace {

struct DriverBug
{
    const char* m_renderer; // found anywhere in GL_RENDERER
    MesaVersion m_from;     // first affected version
    MesaVersion m_before;   // first version past the range
    OGLWorkaround m_workaround;
};

// The fence race was seen and measured on 22.3.6, the Mesa Debian 12 ships; the whole 22.3 series
// shares its rasteriser. Widen a range only after tools/fence-check (with VANTU_GL_WORKAROUNDS=0)
// has seen the race on that version.
const DriverBug kDriverBugs[] = {
    {"llvmpipe", {22, 3, 0}, {23, 0, 0}, OGLWorkaround::kFinishBeforeTargetChange},
};

const char* const kWorkaroundNames[] = {"glFinish before a render-target change"};
static_assert(std::size(kWorkaroundNames) == static_cast<size_t>(OGLWorkaround::kCount));

// Reads a decimal number at *p and moves past it; false when there is no digit.
bool readNumber(const char*& p, int32_t* out)
{
    constexpr int32_t kMaxPart = 100000;
    if (*p < '0' || *p > '9')
        return false;
    int32_t n = 0;
    while (*p >= '0' && *p <= '9')
    {
        n = n * 10 + (*p - '0');
        if (n > kMaxPart)
            return false;
        ++p;
    }
    *out = n;
    return true;
}

} // namespace

bool OGLDriverWorkarounds::parseMesaVersion(const char* version, MesaVersion* out)
{
    if (!version)
        return false;
    const char* p = std::strstr(version, "Mesa ");
    if (!p)
        return false;
    p += std::strlen("Mesa ");
    MesaVersion v;
    if (!readNumber(p, &v.major) || *p++ != '.' || !readNumber(p, &v.minor))
        return false;
    // "23.1.0-devel": the patch is optional and anything after it is ignored.
    if (*p == '.' && !readNumber(++p, &v.patch))
        return false;
    *out = v;
    return true;
}

uint32_t OGLDriverWorkarounds::match(const char* renderer, const char* version)
{
    MesaVersion v;
    if (!renderer || !parseMesaVersion(version, &v))
        return 0;
    uint32_t found = 0;
    for (const DriverBug& bug : kDriverBugs)
    {
        if (std::strstr(renderer, bug.m_renderer) && bug.m_from <= v && v < bug.m_before)
            found |= bit(bug.m_workaround);
    }
    return found;
}

void OGLDriverWorkarounds::detect()
{
    if (s_detected)
        return;
    s_detected = true;
    const char* renderer = reinterpret_cast<const char*>(ogl::GetString(GL_RENDERER));
    const char* version = reinterpret_cast<const char*>(ogl::GetString(GL_VERSION));
    s_active = match(renderer, version);
    constexpr uint32_t kAll = (1u << static_cast<uint32_t>(OGLWorkaround::kCount)) - 1;
    if (const char* e = std::getenv("VANTU_GL_WORKAROUNDS"); e && (*e == '0' || *e == '1'))
        s_active = *e == '1' ? kAll : 0;
    for (uint32_t i = 0; i < std::size(kWorkaroundNames); ++i)
    {
        if (s_active & (1u << i))
            debugPrintTimed("OpenGL: %s (%s, %s)", kWorkaroundNames[i], renderer ? renderer : "?",
                            version ? version : "?");
    }
}

void OGLDriverWorkarounds::force(uint32_t workarounds)
{
    s_active = workarounds;
    s_detected = true;
}

} // namespace Vantu
