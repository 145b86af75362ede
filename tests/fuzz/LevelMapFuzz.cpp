// The level map over arbitrary image files: whatever the decoder makes of them (any format, any
// size), the map is built or refused without reading outside the pixels.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "engine_win32/1-graphics/WinTextureLoader.h"
#include "game/Map.h"
#include "rs/Trace.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

bool quietAssert(int32_t*, const char*, int32_t, const char*, const char*, int32_t, const char*)
{
    return false;
}

// Every cell of an accepted image becomes up to two tiles: keep the runs short.
constexpr uint64_t kMaxCells = 1u << 16;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (
        Vantu::setAssertHandler(quietAssert), rs::traceHook = [](const char*) {}, true);
    static Vantu::WinTextureLoader loader;
    (void)quiet;
    if (size > (1u << 20))
        return 0;
    std::vector<uint8_t> file(data, data + size);
    // The map's own limits, as the game loads its level: a larger claim is never decoded.
    const Vantu::ImageLimits limits{uint32_t(Map::kMaxSide), uint32_t(Map::kMaxSide)};
    Vantu::TextureData* image = loader.loadFromMemory(file.data(), uint32_t(file.size()), "png", false, limits);
    if (image && uint64_t(image->m_width) * image->m_height > kMaxCells)
    {
        loader.release(image);
        return 0;
    }
    Map map(nullptr, image);
    return 0;
}
