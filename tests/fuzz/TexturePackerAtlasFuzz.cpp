// The TexturePacker atlas reader over arbitrary texts, then the group and frame derivation of
// what it read into a library with one 256x256 page, then lookups of every group's frames: no
// fault, no read outside a record, and no frame vector beyond the frame-number bound.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "r2/Tile.h"
#include "rd/TexturePackerLoader.h"
#include "rd/TileLib.h"
#include "rs/Trace.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

bool quietAssert(int32_t*, const char*, int32_t, const char*, const char*, int32_t, const char*)
{
    return false;
}

class Page : public Vantu::Texture
{
public:
    Page()
    {
        m_format = uint8_t(Vantu::TextureFormat::RGBA8);
        m_type = Vantu::TEXTURE_2D;
        m_width = 256;
        m_height = 256;
        m_depth = 1;
        m_arraySize = 1;
        m_mipCount = 1;
    }
};

Vantu::Texture* page(const std::string&, int, bool)
{
    static Page* const shared = new Page();
    return shared;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (
        Vantu::setAssertHandler(quietAssert), rs::traceHook = [](const char*) {}, true);
    (void)quiet;
    if (size < 1 || size > (1u << 20))
        return 0;
    // The first byte picks the options; the rest is the page's text.
    rd::TileLibOptions options;
    options.slashMode = data[0] % 3;
    options.skipFullNames = (data[0] & 4) != 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    rd::AtlasPageText read;
    std::string error;
    if (!rd::readAtlasPage(text.c_str(), read, error))
        return 0;

    rd::TileLib::pageSource = {&page, nullptr};
    rd::TileLib lib;
    lib.addPage("fuzz.png", 0, false);
    rd::AtlasLoadState state;
    rd::addAtlasSprites(lib, "fuzz.xml", read, 256, 256, options, state);
    rd::finishAtlasAnims(lib, state, options);

    r2::Tile out;
    size_t records = 0;
    for (const auto& [name, group] : lib.groups)
    {
        if (group.frames.size() > size_t(rd::kMaxAtlasFrame) + 1)
            __builtin_trap();
        records += group.frames.size();
        // The first frames, and the ends either side of the range.
        const int count = int(group.frames.size());
        for (int i = -1; i <= count; i = (i >= 16 && i < count - 1) ? count - 1 : i + 1)
        {
            const rd::TileFrame* f = lib.getFrame(name.c_str(), i);
            if (f && (f->texSlot != 0 || f->x < 0 || f->y < 0 || f->x + f->wid > 256 || f->y + f->hei > 256))
                __builtin_trap();
            lib.getTile(name.c_str(), i, 0.5f, 0.5f, &out);
        }
    }
    // Full-name groups hold one record each, aliases copy the numbered groups: at most three
    // times the bound, whatever the input.
    if (records > 3 * rd::kMaxAtlasFrameRecords + read.sprites.size())
        __builtin_trap();
    return 0;
}
