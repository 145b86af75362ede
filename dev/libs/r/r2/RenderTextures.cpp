#include "r2/RenderTextures.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/FrameBuffer.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "r2/Lib.h"

#include <algorithm>

namespace r2 {
namespace {

std::vector<Vantu::Texture*> s_renderTextures;

Vantu::Texture* createRegistered(int width, int height, Vantu::TextureFormat format, uint32_t flags)
{
    const bool sizeOk = width > 0 && height > 0 && width <= int(Vantu::kMaxTextureDimension) &&
                        height <= int(Vantu::kMaxTextureDimension);
    if (!VANTU_VERIFY(sizeOk, "render texture of %dx%d", width, height))
        return nullptr;
    Vantu::Texture* texture = Vantu::GraphicContext::CreateTexture2D(uint16_t(width), uint16_t(height), format, flags);
    registerRenderTexture(texture);
    return texture;
}

} // namespace

const std::vector<Vantu::Texture*>& getRenderTextures()
{
    return s_renderTextures;
}

void registerRenderTexture(Vantu::Texture* texture)
{
    if (texture)
        s_renderTextures.push_back(texture);
}

void unregisterRenderTexture(Vantu::Texture* texture)
{
    auto it = std::find(s_renderTextures.begin(), s_renderTextures.end(), texture);
    if (it != s_renderTextures.end())
        s_renderTextures.erase(it);
}

Vantu::Texture* createRenderTexture(int width, int height, int filter, Vantu::TextureFormat format)
{
    return createRegistered(width, height, format, texFilterBits(filter) | kRenderTextureFlags);
}

Vantu::Texture* createDepthTexture(int width, int height, int filter)
{
    return createRegistered(width, height, Vantu::TextureFormat::D24, texFilterBits(filter) | Vantu::kTextureRenderTarget);
}

Vantu::FrameBuffer* createFrameBuffer(int width, int height, int filter, Vantu::Texture* colour, bool frameBufferFlag,
                                      bool withDepth, Vantu::TextureFormat format)
{
    Vantu::Texture* textures[2] = {colour ? colour : createRenderTexture(width, height, filter, format), nullptr};
    uint32_t count = 1;
    if (withDepth)
        textures[count++] = createDepthTexture(width, height, filter);
    return Vantu::GraphicContext::CreateFrameBuffer(textures, count, frameBufferFlag);
}

Vantu::FrameBuffer* createFrameBufferWithDepth(int width, int height, int filter, bool frameBufferFlag)
{
    return createFrameBuffer(width, height, filter, nullptr, frameBufferFlag, true, Vantu::TextureFormat::RGBA8);
}

void destroyFrameBuffer(Vantu::FrameBuffer* frameBuffer)
{
    if (!frameBuffer)
        return;
    // Every frame buffer made here has one colour attachment; only that one was registered.
    VANTU_ASSERT(frameBuffer->getNumColorAttachments() <= 1);
    if (Vantu::Texture* depth = frameBuffer->getDepthAttachment().m_texture)
        unregisterRenderTexture(depth);
    if (frameBuffer->getNumColorAttachments() > 0)
        unregisterRenderTexture(frameBuffer->getColorAttachment(0).m_texture);
    Vantu::GraphicContext::DestroyFrameBuffer(frameBuffer);
}

} // namespace r2
