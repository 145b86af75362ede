#include "engine_cpp/1-graphics/Texture.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/FrameBuffer.h"
#include "engine_cpp/1-graphics/GraphicContext.h"

#include <bit>

namespace Vantu {

uint32_t GetMaxMipCount(uint32_t largestDimension)
{
    // An integer bit scan: a float logarithm loses the last level at 8192 and 32768.
    return largestDimension <= 1 ? 1u : uint32_t(std::bit_width(largestDimension));
}

namespace {

uint16_t clampMips(uint16_t mipCount, uint32_t largest)
{
    const uint32_t most = GetMaxMipCount(largest);
    const uint32_t m = mipCount < 1 ? 1u : mipCount > most ? most : mipCount;
    return static_cast<uint16_t>(m);
}

uint32_t largestOf(uint32_t a, uint32_t b, uint32_t c)
{
    const uint32_t ab = a > b ? a : b;
    return ab > c ? ab : c;
}

// Until the texture manager takes textures over, a frame buffer that owns its textures hands
// them to deferred destruction when it goes.
const bool s_frameBufferAccess = [] {
    FrameBufferTextureAccess a;
    a.getWidth = [](const Texture* t) -> uint32_t { return t->getWidth(); };
    a.getHeight = [](const Texture* t) -> uint32_t { return t->getHeight(); };
    a.getFormat = [](const Texture* t) -> uint8_t { return static_cast<uint8_t>(t->getFormat()); };
    a.getFlags = [](const Texture* t) -> uint32_t { return t->getFlags(); };
    a.addToManager = [](Texture*) {};
    a.unuse = [](Texture* t) { GraphicContext::DestroyTexture(t); };
    setFrameBufferTextureAccess(a);
    return true;
}();

} // namespace

TextureDesc TextureDesc::Make1D(uint16_t width, TextureFormat format, uint16_t mipCount, uint32_t flags)
{
    return Make2D(width, 1, format, mipCount, flags);
}

TextureDesc TextureDesc::Make2D(uint16_t width, uint16_t height, TextureFormat format, uint16_t mipCount, uint32_t flags)
{
    return Make2DArray(width, height, 1, format, mipCount, flags);
}

TextureDesc TextureDesc::Make2DArray(uint16_t width, uint16_t height, uint16_t arraySize, TextureFormat format,
                                     uint16_t mipCount, uint32_t flags)
{
    TextureDesc d;
    d.m_width = width;
    d.m_height = height;
    d.m_depth = 1;
    d.m_arraySize = arraySize;
    d.m_format = format;
    d.m_flags = flags;
    d.m_mipCount = clampMips(mipCount, largestOf(width, height, 1));
    return d;
}

TextureDesc TextureDesc::Make3D(uint16_t width, uint16_t height, uint16_t depth, TextureFormat format, uint16_t mipCount,
                                uint32_t flags)
{
    TextureDesc d = Make2D(width, height, format, 1, flags);
    d.m_depth = depth;
    d.m_mipCount = clampMips(mipCount, largestOf(width, height, depth));
    return d;
}

void Texture::setMipRange(uint32_t, uint32_t)
{
    if (assertFailed(-1, "false", __FILE__, __LINE__, "Not Implemented\n"))
        assertBreak();
}

} // namespace Vantu
