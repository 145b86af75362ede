// The generic image decoder: stb_image compiled here, once for the whole program, allocating
// from the engine heap and reading from memory only.

#include "engine_cpp/1-graphics/StbLoaderTextureData.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/TextureLoader.h"
#include "engine_cpp/1-memory/MemoryMgr.h"

#include <cstddef>

namespace {

void* stbMalloc(size_t size)
{
    return Vantu::MemoryMgr::getGlobalHeap()->alloc(size, 16, __FILE__, __LINE__);
}

void* stbRealloc(void* block, size_t size)
{
    return Vantu::MemoryMgr::getGlobalHeap()->realloc(block, size, 16, __FILE__, __LINE__);
}

void stbFree(void* block)
{
    Vantu::MemoryMgr::getGlobalHeap()->free(block, __FILE__, __LINE__);
}

} // namespace

#define STBI_MALLOC(size) stbMalloc(size)
#define STBI_REALLOC(block, size) stbRealloc(block, size)
#define STBI_FREE(block) stbFree(block)
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS 65535
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace Vantu {

namespace {

constexpr int32_t kMaxComponents = 4;
constexpr int32_t kGreyAlpha = 2;

// The format of a pixel of that many 8-bit channels.
TextureFormat formatOfComponents(int32_t components)
{
    switch (components)
    {
    case 1: return TextureFormat::R8;
    case 2: return TextureFormat::RG8;
    case 3: return TextureFormat::RGB8;
    case 4: return TextureFormat::RGBA8;
    default: return TextureFormat::Invalid;
    }
}

} // namespace

StbLoaderTextureData::~StbLoaderTextureData()
{
    stbi_image_free(m_images[0].m_pixels[0]);
}

TextureData* TextureLoader::loadWithStb(const uint8_t* fileData, uint32_t size, int32_t requiredComponents)
{
    if (!VANTU_VERIFY(requiredComponents == 0 || requiredComponents <= 4) || requiredComponents < 0 || !fileData ||
        size == 0 || size > uint32_t(INT32_MAX))
        return nullptr;

    int width = 0;
    int height = 0;
    int channels = 0;
    if (!stbi_info_from_memory(fileData, int(size), &width, &height, &channels))
        return nullptr;
    // Grey and alpha has no 8-bit format of its own that the draw code reads: it becomes RGBA8.
    const int32_t wanted = requiredComponents != 0 ? requiredComponents : channels == kGreyAlpha ? kMaxComponents : 0;
    const int32_t components = wanted != 0 ? wanted : channels;
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * uint64_t(components);
    if (formatOfComponents(components) == TextureFormat::Invalid || width <= 0 || height <= 0 ||
        uint32_t(width) > kMaxTextureDimension || uint32_t(height) > kMaxTextureDimension || bytes > kMaxDecodedBytes)
    {
        VANTU_ASSERT_CAT(kAssertCategoryEngineData, false, "Image of %dx%d pixels and %d channels refused", width,
                         height, channels);
        return nullptr;
    }

    uint8_t* pixels = stbi_load_from_memory(fileData, int(size), &width, &height, &channels, wanted);
    if (!pixels)
        return nullptr;
    StbLoaderTextureData* data = new StbLoaderTextureData();
    data->m_width = static_cast<uint16_t>(width);
    data->m_height = static_cast<uint16_t>(height);
    data->m_depth = 1;
    data->m_format = formatOfComponents(components);
    data->m_images[0].m_pixels[0] = pixels;
    data->m_images[0].m_sizes[0] = static_cast<uint32_t>(bytes);
    return data;
}

} // namespace Vantu
