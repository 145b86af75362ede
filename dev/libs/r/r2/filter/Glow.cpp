/*
 * Blurs the node through the base class, then draws that blur and the sharp flattened image into a
 * buffer of its own, whose tile is the result. Two long-lived bitmaps do the drawing: each
 * composite fills them, hangs them under a pooled node, draws and empties them again. The mode
 * flags decide how the sharp image blends with the glow beneath it.
 */
#include "r2/filter/Glow.h"

#include "r2/Bitmap.h"
#include "r2/EffectControls.h"
#include "r2/RenderBuffer.h"
#include "r2/RenderContext.h"
#include "r2/Scene.h"
#include "rd/Pools.h"
#include "rs/Serialization.h"

#include "highlevel_cpp/4-ecs/JReflect.h"

#include <cmath>

namespace r2::filter {
namespace {

// The knockout's erase colour: strong enough to clear the glow under any part of the node.
constexpr float kKnockoutStrength = 5.0f;
// Upload-order slots of the colour mode's matrix: the alpha row feeds each output.
constexpr int kRedFromAlpha = 3;
constexpr int kGreenFromAlpha = 7;
constexpr int kBlueFromAlpha = 11;
constexpr int kAlphaFromAlpha = 15;
constexpr int kMatrixSide = 4;

// A bitmap that draws tiles it does not own.
Bitmap* makeViewer()
{
    Bitmap* b = new Bitmap();
    b->setTile(nullptr, false);
    return b;
}

} // namespace

Glow::Glow() : sourceSprite(makeViewer()), glowSprite(makeViewer())
{
    type = FT_Glow;
}

Glow::Glow(const Vantu::Vector2& s, const r::Color& color, float os, int32_t filterKind, bool ko, bool inner) : Glow()
{
    set(s, color, os, filterKind, ko, inner);
}

Glow::~Glow()
{
    // Detached first: neither is in a tree once a composite is done, but a node that still held
    // one would end it.
    for (Bitmap** b : {&sourceSprite, &glowSprite})
    {
        (*b)->removeFromParent();
        (*b)->destroy();
        *b = nullptr;
    }
}

void Glow::set(const Vantu::Vector2& s, const r::Color& color, float os, int32_t filterKind, bool ko, bool inner)
{
    glowColor = color;
    knockout = ko;
    internal = inner;
    // Goes through the base so that the padding follows the new size.
    setParams(s, os, filterKind);
}

std::array<float, 16> Glow::glowMatrix() const
{
    std::array<float, 16> m{};
    if (matrixMode)
    {
        for (int r = 0; r < kMatrixSide; ++r)
        {
            // Swaps rows and columns: output slot 1 (row 0, column 1) comes from colorMatrix.m[4].
            for (int c = 0; c < kMatrixSide; ++c)
                m[size_t(kMatrixSide * r + c)] = colorMatrix.m[kMatrixSide * c + r];
        }
        return m;
    }
    // Each output depends on the blurred alpha alone, so the node's own colours do not tint the
    // halo. The default red at intensity 8 puts 8 in slot 3, 0 in slots 7 and 11, and 1 in slot
    // 15; with a glow alpha of 0.5 slot 3 is 4 and slot 15 is 0.5.
    const float a = glowColor.a;
    m[kRedFromAlpha] = intensity * glowColor.r * a;
    m[kGreenFromAlpha] = intensity * glowColor.g * a;
    m[kBlueFromAlpha] = intensity * glowColor.b * a;
    m[kAlphaFromAlpha] = a;
    return m;
}

Tile* Glow::filterTile(RenderContext* ctx, Tile* tile)
{
    // The sharp image is drawn from the flatten buffer, so without one there is nothing to
    // composite.
    if (!tile || !flattenBuffer)
        return nullptr;
    // Each return below this point must pop the context once.
    ctx->push();
    Tile* blurred = Blur::filterTile(ctx, tile);
    if (!blurred)
    {
        ctx->pop();
        return nullptr;
    }
    if (!filterBuffer)
        filterBuffer = std::make_unique<RenderBuffer>(compositingFilter, true);
    // Set at each call, because compositingFilter may have changed since the buffer was made.
    filterBuffer->kind = compositingFilter;
    // Rounded up before the size is limited, so a blurred width of 100.2 asks for 101 and its last
    // partial column is kept.
    const int32_t w = RenderBuffer::surfaceSize(std::ceil(blurred->width));
    const int32_t h = RenderBuffer::surfaceSize(std::ceil(blurred->height));
    filterBuffer->ensureSurface(w, h);
    // A surface that could not be made ends the filter with no tile, before the bitmaps and the
    // pooled node are touched.
    if (!filterBuffer->getTexture() || !filterBuffer->getFramebuffer())
    {
        ctx->pop();
        return nullptr;
    }

    Node* holder = rd::Pools::node.alloc();
    holder->resetTransform();
    sourceSprite->setTile(flattenBuffer->getCurrentTile(), false);
    // Cancels the pivot: a blurred dx of -20 moves both bitmaps to x = 20. One offset serves both
    // because the blur keeps the flattened image's pivot, which is what keeps node and halo
    // aligned.
    sourceSprite->setPos(-blurred->dx, -blurred->dy);
    sourceSprite->blendmode = Vantu::TT_ALPHA;
    glowSprite->setTile(blurred, false);
    glowSprite->setPos(-blurred->dx, -blurred->dy);
    Scene* camera = filterBuffer->scene;
    // The scene draws just this composite, so leftover children are dropped first.
    camera->removeAllChildren();
    camera->addChild(holder);

    const std::array<float, 16> m = glowMatrix();
    // Shader, flags, matrix and colour are set for each composite, since both bitmaps are disposed
    // at the end of the one before.
    glowSprite->useUber();
    glowSprite->shaderFlags = kShaderColorMatrix;
    glowSprite->setShaderValue(kColorMatrixUniform, m.data(), int(m.size()));
    glowSprite->color = glowColorBlit;
    if (internal)
    {
        sourceSprite->blendmode = Vantu::TT_MULTIPLY;
        sourceSprite->color = r::Color(1.0f, 1.0f, 1.0f, 1.0f);
    }
    else if (knockout)
    {
        sourceSprite->blendmode = Vantu::TT_ERASE;
        sourceSprite->color = r::Color(kKnockoutStrength, kKnockoutStrength, kKnockoutStrength, kKnockoutStrength);
    }
    else
        sourceSprite->color = r::Color(1.0f, 1.0f, 1.0f, 1.0f);
    // The glow goes in first and is drawn first; multiply and erase act on what is already in the
    // buffer, so the reverse order would leave them nothing to work on.
    holder->addChild(glowSprite);
    holder->addChild(sourceSprite);
    holder->drawTo(filterBuffer->getTexture(), filterBuffer->getFramebuffer(), camera);

    Tile& work = *filterBuffer->getTile();
    // The buffer's tile is used again at each call, so the flip marked last time is cleared before
    // the tile is placed and sized, and marked anew afterwards.
    work.clearVFlipped();
    // The result takes over the blur's pivot, undoing the shift used while compositing.
    work.setPivot(blurred->dx, blurred->dy);
    work.setPos(0, 0);
    work.setSize(w, h);
    work.markVFlipped();

    // The bitmaps leave the node before it goes back to its pool, whose release would end them.
    sourceSprite->dispose();
    glowSprite->dispose();
    // The scene lets go of the holder before it is destroyed, so it keeps no pointer to a pooled
    // node.
    camera->removeAllChildren();
    holder->destroy();
    ctx->pop();
    return filterBuffer->getCurrentTile();
}

void Glow::serialize(Vantu::JReflect& visitor, const char* key)
{
    // The base closes its object before the fields below are visited.
    Blur::serialize(visitor, key);
    visitor.visitBool(knockout, "knockout");
    visitor.visitBool(internal, "internal");
    visitor.visitBool(matrixMode, "matrixMode");
    rs::serializeColor(visitor, glowColor, "glowColor");
    rs::serializeColor(visitor, glowColorBlit, "glowColorBlit");
    rs::serializeMatrix(visitor, colorMatrix.m, "colorMatrix");
    int32_t filterKind = compositingFilter;
    visitor.visitI32(filterKind, "compositingFilter");
    // Out-of-range values leave the current compositing filter in place.
    if (filterKind >= 0 && filterKind < kTexFilterCount)
        compositingFilter = filterKind;
}

Filter* Glow::clone(Filter* target)
{
    // Size and padding are copied by the base; the glow's own fields follow if the target is a
    // Glow.
    Filter* f = Blur::clone(target ? target : new Glow());
    if (Glow* g = dynamic_cast<Glow*>(f))
    {
        g->knockout = knockout;
        g->internal = internal;
        g->matrixMode = matrixMode;
        g->glowColor = glowColor;
        g->colorMatrix = colorMatrix;
        g->glowColorBlit = glowColorBlit;
        g->compositingFilter = compositingFilter;
    }
    return f;
}

} // namespace r2::filter
