// The BMFont text reader over arbitrary file contents. Pages come from a stand-in source of
// fixed-size textures (no graphics device here), so the glyph checks against the page run as
// in the game. A parse either succeeds with every drawn glyph inside a page that is there, or
// is refused with nothing kept.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "highlevel_cpp/2-fonts/FontResource.h"

#include <cstddef>
#include <cstdint>

namespace {

bool quietAssert(int32_t*, const char*, int32_t, const char*, const char*, int32_t, const char*)
{
    return false;
}

constexpr uint16_t kPageSize = 128;

class FuzzPage : public Vantu::Texture
{
public:
    FuzzPage()
    {
        m_width = kPageSize;
        m_height = kPageSize;
    }
};

int g_livePages = 0;

Vantu::Texture* acquire(const char*)
{
    ++g_livePages;
    return new FuzzPage();
}

void release(Vantu::Texture* page)
{
    --g_livePages;
    delete page;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (Vantu::setAssertHandler(quietAssert), true);
    (void)quiet;
    if (size > (1u << 20))
        return 0;
    {
        Vantu::FontResource font("fonts/fuzz.fnt");
        font.setPageSource({acquire, release});
        const bool ok = font.loadFromMemory(data, static_cast<uint32_t>(size));
        if (!ok && (!font.getGlyphs().empty() || !font.getPages().empty() || font.getLoadError().empty()))
            __builtin_trap();
        if (ok)
        {
            // Every drawn glyph lies inside a page that is there.
            for (const auto& entry : font.getGlyphs())
            {
                const Vantu::FontResource::Glyph& g = entry.second;
                if (g.width <= 0 || g.height <= 0)
                    continue;
                if (g.page < 0 || size_t(g.page) >= font.getPages().size() || !font.getPages()[size_t(g.page)] ||
                    g.x < 0 || g.y < 0 || g.x + g.width > kPageSize || g.y + g.height > kPageSize)
                    __builtin_trap();
                font.getAdvance(g, entry.first);
            }
            font.getGlyph(0x20AC);
        }
        font.unload();
    }
    if (g_livePages != 0)
        __builtin_trap();
    return 0;
}
