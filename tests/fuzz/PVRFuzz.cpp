// The PVR decoder and the PVRTC1 expansion over arbitrary file contents. The first byte also
// picks a direct expansion of the rest: size exponents and the 2-bpp flag.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/PVRTC.h"
#include "engine_cpp/1-graphics/PVRTextureLoader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Ignores the assert's details and returns false.
bool quietAssert(int32_t*, const char*, int32_t, const char*, const char*, int32_t, const char*)
{
    return false;
}

// Layout of the first byte: bit 7 is the 2-bpp flag, bits 0 to 2 the width exponent and bits 3 to
// 5 the height exponent. Bit 6 is not used.
constexpr uint8_t kTwoBppBit = 0x80;
constexpr uint8_t kWidthShiftMask = 0x07;
constexpr uint8_t kHeightShift = 3;

// Reads each level over its full recorded size, so a sanitizer can catch a level that reaches
// outside the buffer.
uint32_t touchLevels(const Vantu::TextureData& texture)
{
    uint32_t sum = 0;
    for (uint32_t image = 0; image < texture.m_imageCount; ++image)
    {
        for (uint32_t mip = 0; mip < texture.m_mipmapCount; ++mip)
        {
            const uint8_t* p = texture.m_images[image].m_pixels[mip];
            for (uint32_t i = 0; i < texture.m_images[image].m_sizes[mip]; ++i)
                sum += p[i];
        }
    }
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (Vantu::setAssertHandler(quietAssert), true);
    (void)quiet;
    if (size > (1u << 22))
        return 0;
    std::vector<uint8_t> file(data, data + size);
    uint32_t sum = 0;
    {
        std::unique_ptr<Vantu::TextureData> texture(Vantu::PVRTextureLoader::load(file.data(), uint32_t(size), false));
        if (texture)
            sum += touchLevels(*texture);
    }
    if (size >= 1)
    {
        const bool is2bpp = (data[0] & kTwoBppBit) != 0;
        // For 0x8B the flag is set, the width is 1 << 3 = 8 and the height 1 << 1 = 2. Both sides
        // range from 1 to 128.
        const uint32_t width = 1u << (data[0] & kWidthShiftMask);
        const uint32_t height = 1u << ((data[0] >> kHeightShift) & kWidthShiftMask);
        std::vector<uint8_t> blocks(data + 1, data + size);
        // Four bytes per pixel, so at most 128 * 128 * 4 = 65536 bytes.
        std::vector<uint8_t> out(size_t(width) * height * 4);
        Vantu::PVRTC::decompress(blocks.data(), blocks.size(), is2bpp, width, height, out.data());
    }
    // Using the sum in the result keeps the reads from being optimised away.
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
