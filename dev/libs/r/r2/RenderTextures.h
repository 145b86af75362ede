#pragma once
// Textures that scenes and effects render into, the frame buffers around them, and the registry
// of every render texture made here (for the textures panel and for destroyTexture). The
// registry does not own its textures; a texture leaves it before it is destroyed. Main thread
// only.

#include "engine_cpp/1-graphics/Texture.h"

#include <cstdint>
#include <vector>

namespace Vantu {
class FrameBuffer;
class Texture;
} // namespace Vantu

namespace r2 {

// Render target and premultiplied alpha, on top of the filter bits.
constexpr uint32_t kRenderTextureFlags = Vantu::kTextureRenderTarget | Vantu::kTexturePremultiplied;

// In creation order.
const std::vector<Vantu::Texture*>& getRenderTextures();
void registerRenderTexture(Vantu::Texture* texture);
// The first occurrence leaves; an unregistered texture is ignored.
void unregisterRenderTexture(Vantu::Texture* texture);

// Colour: filter bits | render target | premultiplied. Depth: "D24", render target only.
Vantu::Texture* createRenderTexture(int width, int height, int filter,
                                    Vantu::TextureFormat format = Vantu::TextureFormat::RGBA8);
Vantu::Texture* createDepthTexture(int width, int height, int filter);
// colour: the given texture, or a new render texture when null; then a depth texture with
// withDepth. frameBufferFlag hands the attachments to the texture manager (they die with the
// frame buffer).
Vantu::FrameBuffer* createFrameBuffer(int width, int height, int filter, Vantu::Texture* colour, bool frameBufferFlag,
                                      bool withDepth, Vantu::TextureFormat format = Vantu::TextureFormat::RGBA8);
Vantu::FrameBuffer* createFrameBufferWithDepth(int width, int height, int filter, bool frameBufferFlag);
// Unregisters its depth texture and first colour texture, then deferred destruction of the frame
// buffer; the textures themselves are not destroyed here.
void destroyFrameBuffer(Vantu::FrameBuffer* frameBuffer);

// Memory estimate of the textures panel: width x height x 4 bytes, in kB (64-bit, no overflow).
int64_t textureSizeKb(const Vantu::Texture* texture);

namespace im {
// The developer panel of the cached and the render textures, with thumbnails; a non-empty filter
// keeps the textures whose name contains it. Shows sorted copies: the cache's own order decides
// which duplicate a lookup finds, so the panel never reorders it.
void texturesPanel(const char* filter);
} // namespace im

} // namespace r2
