/*
 * Editable parameter sets for three sprite shader effects: colour matrix, glitch and vignette.
 * Each can read its values from a sprite's shader values and write them back, with shader flags
 * switching the effect on. Reading skips null sprites and those on the basic shader, leaving the
 * parameters as they were. The panels change just the parameters and report it, so the caller has
 * to apply them to the sprite afterwards.
 */
#include "r2/EffectControls.h"

#include "r2/Lib.h"
#include "r2/Sprite.h"
#include "rd/Anon.h"
#include "rd/ColorLib.h"

#include "engine_cpp/1-math/geo_vectors.h"

#include <imgui.h>

#include <algorithm>

namespace r2 {
namespace {

// The sprite's float-array value of that name when it holds at least count floats, else null.
const float* shaderFloats(const Sprite* sprite, const char* name, int count)
{
    // Kind and length are checked so that callers can read count floats without a further test.
    // The pointer refers to the sprite's stored value, so callers copy from it at once.
    const rd::Anon* value = sprite->getShaderValue(name);
    if (!value || value->kind != rd::kAnonFloatArray || value->getCount() < count)
        return nullptr;
    return value->getFloats();
}

void setFlag(Sprite* sprite, uint32_t flag, bool on)
{
    if (on)
        sprite->shaderFlags |= flag;
    else
        sprite->shaderFlags &= ~flag;
}

// The stored big glitch amount is a fraction, shown as a percentage: 0.05 appears as 5.0%, and the
// slider's 25 stands for 0.25.
constexpr float kPercent = 100.0f;
constexpr float kGlitchDragSpeed = 0.1f;
constexpr float kBigGlitchMaxPercent = 25.0f;
constexpr float kVignetteDragSpeed = 0.01f;
constexpr float kIntensityMax = 3.0f;
constexpr float kSmoothnessMax = 5.0f;
constexpr float kRoundnessMin = 1.0f;
constexpr float kRoundnessMax = 6.0f;
constexpr float kCutIntensity = 2.0f;

} // namespace

// ---- Colour matrix ----------------------------------------------------------------------------

void ColorMatrixControl::computeMatrix()
{
    Vantu::Matrix44 m;
    switch (mode)
    {
    case ColorMatrixMode::HSV: rd::ColorLib::colorHSV(m, hue, sat, val); break;
    case ColorMatrixMode::Colorize: rd::ColorLib::brightnessMatrix(m, tint, ratioNew, ratioOld, 1.0f); break;
    // In Matrix mode the array already holds the wanted values and must not be overwritten.
    default: return;
    }
    // The uniform takes the transposed element order, so the result is transposed before it is
    // stored. An array read back from a sprite is already in that order.
    const Vantu::Matrix44 t = m.transpose();
    std::copy(t.m, t.m + kColorMatrixFloats, matrix.begin());
}

// The matrix is recomputed even without a sprite, so it can be used later. This sets the flag and
// the values, while switching the sprite to the uber shader is left to enable.
void ColorMatrixControl::sync(Sprite* sprite)
{
    computeMatrix();
    if (!sprite)
        return;
    sprite->shaderFlags |= kShaderColorMatrix;
    applyMatrix(sprite);
}

void ColorMatrixControl::applyMatrix(Sprite* sprite)
{
    if (sprite)
        sprite->setShaderValue(kColorMatrixUniform, matrix.data(), kColorMatrixFloats);
}

// Uploads no matrix; sync or applyMatrix does that.
void ColorMatrixControl::enable(Sprite* sprite)
{
    if (!sprite)
        return;
    sprite->useUber();
    sprite->shaderFlags |= kShaderColorMatrix;
}

void ColorMatrixControl::fromSprite(Sprite* sprite)
{
    if (!sprite || sprite->shader == SF_BASIC)
        return;
    if (const float* stored = shaderFloats(sprite, kColorMatrixUniform, kColorMatrixFloats))
        std::copy(stored, stored + kColorMatrixFloats, matrix.begin());
    else
        matrix = kIdentity;
    // The hue, tint and ratio fields cannot be recovered from a matrix. Matrix mode makes a later
    // sync send the values just read instead of recomputing them from those fields.
    mode = ColorMatrixMode::Matrix;
}

// ---- Glitch -----------------------------------------------------------------------------------

void GlitchParams::init()
{
    amount = 0.0f;
    bigGlitchAmount = 0.0f;
    vertical = 0.0f;
    resolutionDivider = 1.0f;
}

void GlitchParams::fromSprite(Sprite* sprite)
{
    if (!sprite || sprite->shader == SF_BASIC)
        return;
    if (const float* stored = shaderFloats(sprite, kGlitchUniform, kGlitchFloats))
    {
        // The order must match the array built in applyTo.
        amount = stored[0];
        bigGlitchAmount = stored[1];
        vertical = stored[2];
        resolutionDivider = stored[3];
        return;
    }
    // With nothing usable stored, the defaults are also written to the sprite, so the next read
    // finds them. The sprite's glitch flag then follows the enabled switch.
    init();
    applyTo(sprite);
}

void GlitchParams::applyTo(Sprite* sprite)
{
    if (!sprite)
        return;
    // The values are sent even when the effect is off, so switching it back on keeps the settings.
    setFlag(sprite, kShaderGlitch, enabled);
    const float values[kGlitchFloats] = {amount, bigGlitchAmount, vertical, resolutionDivider};
    sprite->setShaderValue(kGlitchUniform, values, kGlitchFloats);
}

bool GlitchParams::im()
{
    // Equal limits of 0 mean no range in ImGui, so the amount may go negative.
    bool changed = ImGui::DragFloat("Amount", &amount, kGlitchDragSpeed, 0.0f, 0.0f, "%.3f");
    float percent = bigGlitchAmount * kPercent;
    // The fraction is written back on an edit alone, which avoids rounding it through the
    // percentage each frame.
    if (ImGui::DragFloat("Big glitch amount", &percent, kGlitchDragSpeed, 0.0f, kBigGlitchMaxPercent, "%0.1f%%"))
    {
        bigGlitchAmount = percent / kPercent;
        changed = true;
    }
    // The direction is a float compared exactly with 1. Another value shows as unchecked and is
    // kept until the box is clicked.
    bool isVertical = vertical == 1.0f;
    if (ImGui::Checkbox("Vertical", &isVertical))
    {
        setVertical(isVertical);
        changed = true;
    }
    changed |= ImGui::DragFloat("Resolution divider", &resolutionDivider, kGlitchDragSpeed, 0.0f, 0.0f, "%.3f");
    return changed;
}

// ---- Vignette ---------------------------------------------------------------------------------

void VignetteParams::setNeutral()
{
    intensity = 1.0f;
    smoothness = 1.0f;
    roundness = 1.0f;
    color = r::Color(0.0f, 0.0f, 0.0f, 1.0f);
}

void VignetteParams::setCut()
{
    intensity = kCutIntensity;
    smoothness = 0.0f;
    roundness = 1.0f;
    color = r::Color(0.0f, 0.0f, 0.0f, 1.0f);
}

void VignetteParams::enable(Sprite* sprite)
{
    if (!sprite)
        return;
    sprite->useUber();
    // Sets the render-resolution flag together with the vignette flag. The amounts and colour are
    // not sent here, so applyTo is still needed.
    sprite->shaderFlags |= kShaderVignette | kShaderRenderRes;
}

void VignetteParams::fromSprite(Sprite* sprite)
{
    if (!sprite || sprite->shader == SF_BASIC)
        return;
    // Amounts and colour are read independently: if one is missing or too short, its current
    // values stay while the other is still loaded.
    if (const float* amounts = shaderFloats(sprite, kVignetteAmountUniform, kVignetteFloats))
    {
        intensity = amounts[0];
        smoothness = amounts[1];
        roundness = amounts[2];
    }
    if (const float* rgb = shaderFloats(sprite, kVignetteColorUniform, kVignetteFloats))
        color = r::Color(rgb[0], rgb[1], rgb[2], 1.0f);
}

void VignetteParams::applyTo(Sprite* sprite)
{
    if (!sprite)
        return;
    const float amounts[kVignetteFloats] = {intensity, smoothness, roundness};
    const float rgb[kVignetteFloats] = {color.r, color.g, color.b};
    sprite->setShaderValue(kVignetteAmountUniform, amounts, kVignetteFloats);
    sprite->setShaderValue(kVignetteColorUniform, rgb, kVignetteFloats);
}

bool VignetteParams::im()
{
    bool changed = false;
    if (ImGui::Button("neutral"))
    {
        setNeutral();
        changed = true;
    }
    ImGui::SameLine();
    if (ImGui::Button("cut"))
    {
        setCut();
        changed = true;
    }
    // The non-short-circuit |= matters: with || a widget after the first change would not be drawn
    // that frame.
    changed |= ImGui::DragFloat("Intensity", &intensity, kVignetteDragSpeed, 0.0f, kIntensityMax, "%.3f");
    changed |= ImGui::DragFloat("Smoothness", &smoothness, kVignetteDragSpeed, 0.0f, kSmoothnessMax, "%.3f");
    changed |= ImGui::DragFloat("Roundness", &roundness, kVignetteDragSpeed, kRoundnessMin, kRoundnessMax, "%.3f");
    changed |= ImGui::ColorEdit4("color", &color.r);
    return changed;
}

} // namespace r2
