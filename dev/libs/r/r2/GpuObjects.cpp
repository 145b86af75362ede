/*
 * Creates the shared white texture, the tile over it and the render states, and takes the texture
 * down again. The initialised flag makes repeated init calls harmless and lets an init after a
 * release build the texture anew, while the tile object is reused.
 */
#include "r2/GpuObjects.h"

#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/GraphicStates.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "r2/Lib.h"
#include "r2/Tile.h"
#include "rs/Trace.h"

#include <cstring>

namespace r2 {
namespace {

constexpr int kBytesPerTexel = 4;
// 4 x 4 texels of 4 bytes each: 64 bytes.
constexpr int kWhiteBytes = GpuObjects::kWhiteTextureSize * GpuObjects::kWhiteTextureSize * kBytesPerTexel;
constexpr uint8_t kOpaqueWhiteByte = 255;

Vantu::DepthStateIdx depthState(bool write, uint8_t compare)
{
    Vantu::DepthStateDesc desc;
    desc.m_flags = write ? Vantu::DepthStateDesc::kDepthWrite : 0;
    desc.m_compare = compare;
    return Vantu::GraphicContext::CreateDepthState(desc);
}

Vantu::Texture* makeWhiteTexture()
{
    uint8_t bytes[kWhiteBytes];
    std::memset(bytes, kOpaqueWhiteByte, sizeof(bytes));
    Vantu::TextureData data;
    data.m_width = GpuObjects::kWhiteTextureSize;
    data.m_height = GpuObjects::kWhiteTextureSize;
    data.m_depth = 1;
    data.m_format = Vantu::TextureFormat::RGBA8;
    data.m_images[0].m_pixels[0] = bytes;
    data.m_images[0].m_sizes[0] = sizeof(bytes);
    return Vantu::GraphicContext::CreateTexture(data, kLinearFilterBits);
}

} // namespace

void GpuObjects::init()
{
    if (initialised)
        return;
    // Set before the creation below, so a failed texture is traced once and not tried again until
    // a release; the tile then has a null texture.
    initialised = true;

    whiteTexture = makeWhiteTexture();
    if (!whiteTexture)
        traceError("GpuObjects: the white texture could not be created");
    if (!whiteTile)
        whiteTile = new Tile();
    // Not owned: the tile only points at the shared texture.
    whiteTile->setOwnsTexture(false);
    // Runs after each init that does work, since a reused tile has lost its texture in release.
    whiteTile->setTextureRect(whiteTexture, 0, 0, kWhiteTextureSize, kWhiteTextureSize, 0, 0);

    depthNone = Vantu::DepthStateIdx();
    depthTestLEqual = depthState(false, Vantu::kCompareLessEqual);
    depthWriteLEqual = depthState(true, Vantu::kCompareLessEqual);
    depthWriteAlways = depthState(true, Vantu::kCompareAlways);
    depthTestEqual = depthState(false, Vantu::kCompareEqual);
    depthTestGreater = depthState(false, Vantu::kCompareGreater);
    // A zero write mask on the first target keeps colour out of it.
    Vantu::BlendStateDesc noColor;
    noColor.m_targets[0].m_writeMask = 0;
    blendNoColorWrite = Vantu::GraphicContext::CreateBlendState(noColor);
}

void GpuObjects::release()
{
    // The registries keep their states; only the ids are forgotten until the next init.
    if (whiteTile)
        whiteTile->setTextureRect(nullptr, 0, 0, kWhiteTextureSize, kWhiteTextureSize, 0, 0);
    // The tile has let go of the texture just above, so it never points at a destroyed one.
    Vantu::GraphicContext::DestroyTexture(whiteTexture);
    whiteTexture = nullptr;
    initialised = false;
}

Tile* GpuObjects::getWhiteTile()
{
    return whiteTile;
}

} // namespace r2
