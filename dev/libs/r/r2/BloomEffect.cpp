/*
 * Runs an image through three stages: a bright pass captured through a sprite hook, a Gaussian
 * blur of that capture, and a composite that adds the blurred tile over the original. Each stage
 * reads the shared settings at the time of the call, so they must be set before apply. The
 * composite is copied into a member tile, which the next call overwrites.
 */
#include "r2/BloomEffect.h"

#include "r2/Bitmap.h"
#include "r2/Sprite.h"
#include "r2/TextureEffects.h"
#include "rd/Pools.h"

#include "engine_cpp/1-graphics/Texture.h"

#include <imgui.h>

namespace r2 {
namespace {

constexpr const char* kPassUniform = "uPass";
constexpr const char* kMulUniform = "uMul";
constexpr const char* kLuminanceUniform = "uLuminanceVector";

bool isBlack(const r::Color& c)
{
    return c.r == 0.0f && c.g == 0.0f && c.b == 0.0f && c.a == 0.0f;
}

} // namespace

BloomEffect::BloomEffect()
{
    brightCapture.isSingleBuffer = true;
    compositeCapture.isSingleBuffer = true;
}

BloomEffect::~BloomEffect()
{
    passthroughTile.clear();
    textureTile.clear();
    result.clear();
}

void BloomEffect::brightPass(Sprite* sprite) const
{
    sprite->useUber();
    sprite->shaderFlags |= kShaderBloom;
    sprite->setShaderValue(kPassUniform, settings.pass);
    // Intensity scales all four channels, alpha included: a mul of 0.5 with intensity 2 reaches
    // the shader as 1.
    const float mul[4] = {settings.mul.r * settings.intensity, settings.mul.g * settings.intensity,
                          settings.mul.b * settings.intensity, settings.mul.a * settings.intensity};
    sprite->setShaderValue(kMulUniform, mul, 4);
    const float lum[3] = {settings.lum.x, settings.lum.y, settings.lum.z};
    sprite->setShaderValue(kLuminanceUniform, lum, 3);
}

Tile* BloomEffect::apply(const Tile* tile)
{
    if (!tile)
        return nullptr;
    settings.texture = tile->texture;
    // Nothing would be added or spread, or there is nothing to sample, so the capture and blur
    // work is skipped. One non-zero radius is enough to run the full path.
    if (isBlack(settings.mul) || (settings.dx == 0.0f && settings.dy == 0.0f) || !tile->texture)
    {
        passthroughTile.clear();
        passthroughTile.copy(*tile);
        brightCapture.dirty = true;
        result.clear();
        result.copy(passthroughTile);
        return &passthroughTile;
    }
    // Blur taps that fall past the border then read the edge texel instead of wrapping to the
    // opposite side.
    tile->texture->setWrapFlags(kWrapClampToEdge);
    hooks.clear();
    // The hook holds this and is needed only during captureTile, so the list is emptied again
    // right after. Hooks placed in the list beforehand are dropped.
    hooks.push_back([this](Sprite* sprite) { brightPass(sprite); });
    brightCapture.captureTile(tile, hooks, 0);
    hooks.clear();
    GaussianBlur::Ctrl ctrl;
    ctrl.texFilter = settings.blurFilter;
    ctrl.doPad = settings.doPad;
    ctrl.size = Vantu::Vector2(settings.dx, settings.dy);
    ctrl.offsetScale = Vantu::Vector2(settings.offsetScale, settings.offsetScale);
    blur.apply(brightCapture.getTile(), ctrl);

    Node* holder = rd::Pools::node.alloc();
    Bitmap* colour = Bitmap::fromPool(holder);
    colour->setTileCopy(const_cast<Tile*>(tile));
    // The skip switches only hide a layer of the composite; the bright pass and blur have run
    // regardless.
    colour->visible = !settings.skipColorPass;
    colour->texFiltering = settings.renderFilter;
    Bitmap* bloom = Bitmap::fromPool(holder);
    bloom->setTileCopy(&blur.lastResult);
    bloom->texFiltering = settings.renderFilter;
    bloom->blendAdd();
    bloom->visible = !settings.skipBloomPass;
    Tile* composite = compositeCapture.captureNode(holder, 0);
    // The pooled children go before their holder, and only once the capture has drawn them.
    holder->destroyAllChildren();
    holder->destroy();

    result.clear();
    // If the capture gives nothing, the caller still gets a non-null pointer, to a cleared tile.
    if (composite)
        result.copy(*composite);
    return &result;
}

Tile* BloomEffect::applyToTexture(Vantu::Texture* texture)
{
    textureTile.clear();
    textureTile.setScaledTexture(texture);
    return apply(&textureTile);
}

void BloomEffect::im()
{
    if (!ImGui::CollapsingHeader("Bloom"))
        return;
    settings.im();
    // Both captures draw the same widgets, and ImGui derives ids from labels, so each needs its
    // own scope.
    ImGui::PushID("bright");
    brightCapture.im();
    ImGui::PopID();
    ImGui::PushID("blur");
    blur.im();
    ImGui::PopID();
    ImGui::PushID("composite");
    compositeCapture.im();
    ImGui::PopID();
}

} // namespace r2
