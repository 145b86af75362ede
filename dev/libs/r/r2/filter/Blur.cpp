/*
 * Runs up to two one-dimensional blur passes over the flattened image, the vertical one reading
 * what the horizontal one drew. The size decides both which passes run and how much padding the
 * flattening needs, so whatever changes size, offsetScale or resolutionDivider must be followed by
 * updatePadding. The last pass supplies the returned tile, while resultTile keeps a copy scaled
 * back up by the divider.
 */
#include "r2/filter/Blur.h"

#include "r2/BlurPass.h"
#include "r2/RenderBuffer.h"
#include "r2/RenderContext.h"

#include "highlevel_cpp/4-ecs/JReflect.h"

#include <algorithm>
#include <cmath>

namespace r2::filter {
namespace {

// How far the blur reaches past the taps, in taps.
constexpr double kPadPerTap = 1.5;

double tapsOfAxis(float radius)
{
    // An axis without a pass must count 0 taps, or it would add padding for a blur that is not
    // drawn.
    return radius > 0.0f ? blurTaps(radius) : 0.0;
}

} // namespace

Blur::Blur() : passH(std::make_unique<BlurPass>()), passV(std::make_unique<BlurPass>())
{
    type = FT_Blur;
    setParams(size, offsetScale, texFilter);
}

Blur::Blur(const Vantu::Vector2& s, float os, int32_t filterKind) : Blur()
{
    setParams(s, os, filterKind);
}

Blur::~Blur()
{
    resultTile.clear();
}

void Blur::setParams(const Vantu::Vector2& s, float os, int32_t filterKind)
{
    size = s;
    offsetScale = os;
    texFilter = filterKind;
    updatePadding();
}

void Blur::updatePadding()
{
    const double c = std::max(tapsOfAxis(size.x), tapsOfAxis(size.y));
    const double divider = (resolutionDivider >= 1.0f && std::isfinite(resolutionDivider)) ? resolutionDivider : 1.0;
    // With 5 taps on the wider axis, an offsetScale of 1 and a divider of 2, the reach is 5 * 1.5
    // * 1 * 2 = 15. The test below also turns a NaN reach into 0, since NaN is not greater than 0.
    const double reach = std::trunc(c * kPadPerTap * double(offsetScale) * divider);
    // Stored sizes are outside data: a padding never exceeds the largest texture.
    pad = reach > 0.0 ? RenderBuffer::surfaceSize(reach) : 0;
}

void Blur::invalidate()
{
    Copy::invalidate();
    passH->dirty = true;
    passV->dirty = true;
}

Tile* Blur::filterTile(RenderContext* ctx, Tile* tile)
{
    if (!tile)
        return nullptr;
    passH->setSingleBuffer(isSingleBuffer);
    passV->setSingleBuffer(isSingleBuffer);
    // With no axis to blur the input goes through untouched, and resultTile still follows it.
    if (size.x <= 0.0f && size.y <= 0.0f)
    {
        resultTile.clear();
        resultTile.copy(*tile);
        return tile;
    }
    // The tile passed in is the source just when there is no flatten buffer.
    Tile* source = flattenBuffer ? flattenBuffer->getTile() : tile;
    // Every result sits where the flattened image does.
    const double pivotX = source->dx, pivotY = source->dy;
    ctx->push();
    BlurPass* last = nullptr;
    if (size.y <= 0.0f)
    {
        passH->blurTexture(source->texture, size.x, offsetScale, resolutionDivider, texFilter, true);
        last = passH.get();
    }
    else if (size.x <= 0.0f)
    {
        passV->blurTexture(source->texture, size.y, offsetScale, resolutionDivider, texFilter, false);
        last = passV.get();
    }
    else
    {
        passH->blurTexture(source->texture, size.x, offsetScale, resolutionDivider, texFilter, true);
        // Needs the horizontal pass finished first, because its texture is the input here.
        passV->blurTexture(passH->getTexture(), size.y, offsetScale, resolutionDivider, texFilter, false);
        last = passV.get();
    }
    Tile& work = *last->getTile();
    work.clearVFlipped();
    // The pivot read from the source goes onto the pass's tile before the copy, so resultTile
    // inherits it.
    work.setPivot(pivotX, pivotY);
    const double divider = (resolutionDivider >= 1.0f && std::isfinite(resolutionDivider)) ? resolutionDivider : 1.0;
    resultTile.clear();
    resultTile.copy(work);
    // A pass tile 100 wide at divider 2 gives a resultTile 200 wide; the pass's own tile keeps its
    // 100.
    resultTile.width *= divider;
    resultTile.height *= divider;
    ctx->pop();
    return last->getCurrentTile();
}

void Blur::serialize(Vantu::JReflect& visitor, const char* key)
{
    if (key)
        visitor.beginObject(key);
    Filter::serialize(visitor, nullptr);
    visitor.visitVector2(size, "size");
    visitor.visitFloat(offsetScale, "offsetScale");
    if (key)
        visitor.endObject(key, true);
    // The padding is not stored, so it is worked out again from the values just read.
    if (visitor.isReading())
        updatePadding();
}

Filter* Blur::clone(Filter* target)
{
    Filter* f = Filter::clone(target ? target : new Blur());
    if (Blur* b = dynamic_cast<Blur*>(f))
    {
        b->size = size;
        b->offsetScale = offsetScale;
        b->updatePadding();
    }
    return f;
}

} // namespace r2::filter
