/*
 * Hands its own settings to an owned bloom effect on each filtering and returns the tile that
 * effect produces. The same settings are what saving writes and what a clone receives, while each
 * instance builds an effect of its own.
 */
#include "r2/filter/Bloom.h"

#include "r2/BloomEffect.h"
#include "rs/Serialization.h"

#include "highlevel_cpp/4-ecs/JReflect.h"

namespace r2::filter {
namespace {

void visitFilterKind(Vantu::JReflect& visitor, int32_t& field, const char* name)
{
    // Read into a copy, so a stored kind below 0 or from kTexFilterCount up leaves the field at
    // the value it had.
    int32_t value = field;
    visitor.visitI32(value, name);
    if (value >= 0 && value < kTexFilterCount)
        field = value;
}

} // namespace

void Bloom::Settings::serialize(Vantu::JReflect& visitor)
{
    visitor.visitFloat(dx, "dx");
    visitor.visitFloat(dy, "dy");
    rs::serializeVector3(visitor, lum, "lum");
    visitor.visitFloat(pass, "pass");
    visitor.visitBool(skipBloomPass, "skipBloomPass");
    visitor.visitBool(skipColorPass, "skipColorPass");
    visitor.visitBool(doPad, "doPad");
    visitFilterKind(visitor, blurFilter, "blurFilter");
    visitFilterKind(visitor, renderFilter, "renderFilter");
    visitor.visitFloat(offsetScale, "offsetScale");
    rs::serializeColor(visitor, mul, "mul");
    visitor.visitFloat(intensity, "intensity");
}

Bloom::Bloom() : effect(std::make_unique<BloomEffect>())
{
    type = FT_Bloom;
}

Bloom::Bloom(const Settings& s) : Bloom()
{
    settings = s;
}

Bloom::~Bloom() = default;

Tile* Bloom::filterTile(RenderContext*, Tile* tile)
{
    // Pushed before each apply, so a changed setting counts from the next processing without any
    // call to the effect.
    effect->settings.copySettings(settings);
    return effect->apply(tile);
}

void Bloom::serialize(Vantu::JReflect& visitor, const char* key)
{
    if (key)
        visitor.beginObject(key);
    Filter::serialize(visitor, nullptr);
    settings.serialize(visitor);
    if (key)
        visitor.endObject(key, true);
}

Filter* Bloom::clone(Filter* target)
{
    Filter* f = Filter::clone(target ? target : new Bloom());
    // A target of another class fails the cast and keeps just what Filter::clone gave it.
    if (Bloom* b = dynamic_cast<Bloom*>(f))
        b->settings = settings;
    return f;
}

} // namespace r2::filter
