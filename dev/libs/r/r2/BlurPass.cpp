/*
 * Blurs a tile along one axis by drawing it with a weight kernel into the render buffer's surface.
 * The node and texture entry points first turn their input into a tile and then go through
 * blurScaled; blur is the variant without a resolution divider. Each drawing call refills the
 * shared kernel, offsets, sprite and work tile, so a result has to be used or copied before the
 * next call. A full two-dimensional blur takes two passes, one horizontal and one vertical.
 */
#include "r2/BlurPass.h"

#include "r2/Bitmap.h"
#include "r2/Capture.h"
#include "r2/Scene.h"
#include "r2/TextureEffects.h"

#include "engine_cpp/1-graphics/Texture.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace r2 {
namespace {

// 0.65 as a single-precision float, read back in double precision.
constexpr double kTapRadiusStep = 0.6499999761581421;
constexpr double kTapRounding = 0.5;
constexpr const char* kKernelUniform = "uKernel";
constexpr const char* kOffsetsUniform = "uSampleOffsetsXY";

void clampToEdge(Vantu::Texture* texture)
{
    if (texture)
        texture->setWrapFlags(kWrapClampToEdge);
}

// A divider that scales: at least 1, finite.
double usableDivider(double d)
{
    return (d >= 1.0 && std::isfinite(d)) ? d : 1.0;
}

} // namespace

double blurTaps(double radius)
{
    // Written as a negated comparison so that NaN also ends here.
    if (!(radius > 0.0))
        return 1.0;
    // The count is odd, which gives the kernel a centre tap. Radius 2 gives 2 / 0.65 + 0.5 = 3.58,
    // truncated to 3, hence 7 taps; the limit of 82 gives 126 and 253 taps.
    return 2.0 * std::trunc(radius / kTapRadiusStep + kTapRounding) + 1.0;
}

int32_t blurPassTaps(double radius)
{
    // Clamping before the conversion keeps a huge radius from overflowing the integer.
    return int32_t(blurTaps(std::min(radius, kMaxBlurPassRadius)));
}

BlurPass::BlurPass() : RenderBuffer(TF_NEAREST, true) {}

BlurPass::~BlurPass()
{
    ownCapture.reset();
    passthroughTile.clear();
    inputTile.clear();
}

BlurPass* BlurPass::instance()
{
    // Allocated once and never deleted, so its destructor does not run at program exit.
    static BlurPass* const pass = new BlurPass();
    return pass;
}

Tile* BlurPass::passThrough(const Tile* tile)
{
    // Callers have already ruled out a null tile.
    passthroughTile.clear();
    passthroughTile.copy(*tile);
    dirty = true;
    return &passthroughTile;
}

void BlurPass::fillKernel(double radius, double spacing, const Vantu::Texture* texture, bool horizontal)
{
    const int32_t n = blurPassTaps(radius);
    kernel.assign(size_t(n), 0.0f);
    // Two floats per tap, x then y. Only the blurred axis is filled in below, and the other stays
    // 0.
    offsets.assign(size_t(n) * 2, 0.0f);
    gaussianKernel(kernel.data(), n, float(std::min(radius, kMaxBlurPassRadius)));
    // Offsets are in uv units, which span the whole texture, so the divisor is the texture's side
    // and not the tile's. For a side of 0 the offsets stay 0 and the division is avoided.
    const double side = horizontal ? double(texture->getWidth()) : double(texture->getHeight());
    if (!(side > 0.0))
        return;
    const int32_t half = n / 2;
    // With 7 taps, spacing 1 and a side of 256, half is 3: the first offset is -3 / 256, the
    // fourth is 0 and the last is 3 / 256.
    for (int32_t i = 0; i < n; ++i)
        offsets[size_t(i) * 2 + (horizontal ? 0 : 1)] = float(double(i - half) * spacing / side);
}

void BlurPass::drawBlur()
{
    sprite->useUber();
    sprite->shaderFlags |= kShaderGBlur;
    // Both arrays change length with the radius, so the values are replaced on each draw.
    sprite->replaceShaderValue(kKernelUniform, kernel.data(), int(kernel.size()));
    sprite->replaceShaderValue(kOffsetsUniform, offsets.data(), int(offsets.size()));
    sprite->drawTo(getTexture(), getFramebuffer(), scene);
}

Tile* BlurPass::blur(const Tile* tile, double radius, double offsetScale, int32_t texFilter, bool horizontal)
{
    if (!tile)
        return nullptr;
    if (!(radius > 0.0) || !tile->texture)
        return passThrough(tile);
    const int32_t w = surfaceSize(std::trunc(tile->width));
    const int32_t h = surfaceSize(std::trunc(tile->height));
    Vantu::Texture* source = tile->texture;
    fillKernel(radius, offsetScale, source, horizontal);
    clampToEdge(source);
    kind = texFilter;
    ensureSurface(w, h);
    // Without a surface there is nothing to draw into, and the current tile is returned as it
    // stands.
    if (!getTexture() || !getFramebuffer())
        return getCurrentTile();
    clampToEdge(getTexture());

    sprite->resetTransform();
    sprite->copyTile(tile);
    if (sprite->tile)
        sprite->tile->setPivot(0, 0);
    // The flip mark is taken off while the rectangle is rewritten and put back after setSize, so
    // the flip applies to the new size.
    workTile.clearVFlipped();
    workTile.movePivot(tile->dx, tile->dy);
    workTile.setPos(0, 0);
    workTile.setSize(w, h);
    workTile.markVFlipped();
    drawBlur();
    return getCurrentTile();
}

Tile* BlurPass::blurScaled(const Tile* tile, double radius, double offsetScale, double resolutionDivider,
                           int32_t texFilter, bool horizontal)
{
    if (!tile)
        return nullptr;
    if (!(radius > 0.0) || !tile->texture)
        return passThrough(tile);
    const double d = usableDivider(resolutionDivider);
    const int32_t w = surfaceSize(std::trunc(tile->width));
    const int32_t h = surfaceSize(std::trunc(tile->height));
    Vantu::Texture* source = tile->texture;
    // One output pixel covers d source texels along the axis, so the taps spread by the same
    // factor. With a divider of 2 and offsetScale 1 they sit 2 source texels apart, which is one
    // pixel of the shrunken image.
    fillKernel(radius, offsetScale * d, source, horizontal);
    clampToEdge(source);
    kind = texFilter;
    ensureSurface(w, h);
    if (!getTexture() || !getFramebuffer())
        return getCurrentTile();
    clampToEdge(getTexture());

    // Drawn from the surface's origin whatever its pivot, so that no part falls outside.
    sprite->resetTransform();
    sprite->copyTile(tile);
    if (sprite->tile)
        sprite->tile->setPivot(0, 0);
    sprite->texFiltering = texFilter;
    // Only the blurred axis shrinks: a 400 wide tile with a divider of 2 fills the first 200
    // pixels of a surface that is still sized for 400.
    if (horizontal)
        sprite->setScaleX(1.0 / d);
    else
        sprite->setScaleY(1.0 / d);
    workTile.clearVFlipped();
    workTile.setPivot(tile->dx, tile->dy);
    workTile.setPos(0, 0);
    workTile.setSize(w, h);
    workTile.markVFlipped();
    drawBlur();
    return getCurrentTile();
}

Tile* BlurPass::blurNode(Node* node, double radius, double offsetScale, double resolutionDivider, int32_t texFilter,
                         bool horizontal)
{
    if (!node)
        return nullptr;
    // The padding is taken from the full tap count, for example 7 at radius 2, although taps
    // spaced by 1 reach only 3 texels each way. The radius is clamped as in the kernel, so a huge
    // one cannot ask for a huge surface.
    const int32_t pad = surfaceSize(std::ceil(blurTaps(std::min(radius, kMaxBlurPassRadius))));
    // Made on the first node blur and then kept for later calls.
    if (!ownCapture)
        ownCapture = std::make_unique<Capture>();
    // The capture's pivot already places its padded surface on the node.
    Tile* captured = ownCapture->captureNode(node, pad);
    // A null capture passes straight through, as blurScaled returns null for it.
    return blurScaled(captured, radius, offsetScale, resolutionDivider, texFilter, horizontal);
}

Tile* BlurPass::blurTexture(Vantu::Texture* texture, double radius, double offsetScale, double resolutionDivider,
                            int32_t texFilter, bool horizontal)
{
    inputTile.clear();
    inputTile.setScaledTexture(texture);
    return blurScaled(&inputTile, radius, offsetScale, resolutionDivider, texFilter, horizontal);
}

void BlurPass::im()
{
    // The capture exists only after blurNode has been used.
    if (ownCapture)
        ownCapture->im();
    RenderBuffer::im();
}

} // namespace r2
