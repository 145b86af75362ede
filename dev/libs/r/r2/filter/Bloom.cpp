#include "r2/filter/Bloom.h"

#include "r2/BloomEffect.h"
#include "rs/Serialization.h"

#include "highlevel_cpp/4-ecs/JReflect.h"

#include <imgui.h>

namespace r2::filter {
namespace {

// The panel's presets: blur radius, spacing, intensity, threshold (each also sets mul to white).
struct BloomPreset
{
    const char* name;
    float d, offsetScale, intensity, pass;
};
constexpr BloomPreset kPresets[] = {
    {"neutral", 0.0f, 1.0f, 1.0f, 0.75f},
    {"fast", 16.0f, 1.5f, 1.5f, 0.75f},
    {"abused", 64.0f, 1.33f, 16.0f, 0.33f},
};

void visitFilterKind(Vantu::JReflect& visitor, int32_t& field, const char* name)
{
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

void Bloom::Settings::im()
{
    ImGui::Checkbox("doPad", &doPad);
    ImGui::Combo("Blur Tex Filtering##bloom_blur", &blurFilter, kTexFilterNames, kTexFilterCount);
    ImGui::Combo("Render Tex Filtering##bloom_render", &renderFilter, kTexFilterNames, kTexFilterCount);
    ImGui::Checkbox("skipBloomPass", &skipBloomPass);
    ImGui::Checkbox("skipColorPass", &skipColorPass);
    float size[2] = {dx, dy};
    if (ImGui::DragFloat2("size", size, 0.1f, 0.0f, 80.0f))
    {
        dx = size[0];
        dy = size[1];
    }
    ImGui::DragFloat("offsetScale", &offsetScale, 0.1f, 0.0f, 100.0f);
    ImGui::DragFloat("pass", &pass, 0.01f, 0.0f, 2.0f);
    ImGui::ColorEdit4("mul", &mul.r);
    ImGui::DragFloat("intensity", &intensity, 0.01f, 0.0f, 256.0f);
    ImGui::DragFloat3("luminanceVector ", &lum.x, 0.05f, -2.2f, 2.2f);
    for (const BloomPreset& p : kPresets)
    {
        if (ImGui::Button(p.name))
        {
            dx = dy = p.d;
            offsetScale = p.offsetScale;
            pass = p.pass;
            intensity = p.intensity;
            mul = r::Color(1.0f, 1.0f, 1.0f, 1.0f);
        }
        ImGui::SameLine();
    }
    ImGui::NewLine();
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
    if (Bloom* b = dynamic_cast<Bloom*>(f))
        b->settings = settings;
    return f;
}

void Bloom::im()
{
    Filter::im();
    if (ImGui::TreeNode("Bloom settings"))
    {
        settings.im();
        ImGui::TreePop();
    }
    effect->im();
}

} // namespace r2::filter
