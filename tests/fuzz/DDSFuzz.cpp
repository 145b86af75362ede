// The DDS decoder over arbitrary file contents: every level it records must lie inside the
// buffer (read here byte by byte), and the in-place swizzle must stay inside it too.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/DDSTextureLoader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

bool quietAssert(int32_t*, const char*, int32_t, const char*, const char*, int32_t, const char*)
{
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (Vantu::setAssertHandler(quietAssert), true);
    (void)quiet;
    if (size > (1u << 22))
        return 0;
    // Exactly sized, so a read or write past the file is caught.
    std::vector<uint8_t> file(data, data + size);
    std::unique_ptr<Vantu::TextureData> texture(Vantu::DDSTextureLoader::load(file.data(), uint32_t(size), false));
    if (!texture)
        return 0;
    uint32_t sum = 0;
    for (uint32_t image = 0; image < texture->m_imageCount; ++image)
    {
        for (uint32_t mip = 0; mip < texture->m_mipmapCount; ++mip)
        {
            const uint8_t* p = texture->m_images[image].m_pixels[mip];
            for (uint32_t i = 0; i < texture->m_images[image].m_sizes[mip]; ++i)
                sum += p[i];
        }
    }
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
