// The generic image decoder over arbitrary file contents, with every channel count it may be
// asked for (from the input's length).

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "engine_cpp/1-graphics/TextureLoader.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

bool quietAssert(int32_t*, const char*, int32_t, const char*, const char*, int32_t, const char*)
{
    return false;
}

constexpr size_t kChannelChoices = 5;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (Vantu::setAssertHandler(quietAssert), true);
    (void)quiet;
    if (size > (1u << 22))
        return 0;
    const int32_t required = int32_t(size % kChannelChoices);
    std::unique_ptr<Vantu::TextureData> texture(Vantu::TextureLoader::loadWithStb(data, uint32_t(size), required));
    if (!texture)
        return 0;
    const uint8_t* p = texture->m_images[0].m_pixels[0];
    uint32_t sum = 0;
    for (uint32_t i = 0; i < texture->m_images[0].m_sizes[0]; ++i)
        sum += p[i];
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
