// The effect controls without a GPU: the colour matrix each mode computes and its upload layout,
// round trips through a sprite's shader values, the glitch and vignette records' reads and
// writes, and values from stored data that are too short or of another kind.

#include "r2/EffectControls.h"
#include "r2/Lib.h"
#include "r2/Sprite.h"

#include "engine_cpp/1-math/geo_vectors.h"
#include "rd/Anon.h"
#include "rd/ColorLib.h"
#include "support/ImGuiHeadless.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using r2::ColorMatrixControl;
using r2::GlitchParams;
using r2::Sprite;
using r2::VignetteParams;

// Gives a copy of the named float value. An absent value and one that is not floats both come back
// empty, so a comparison with a non-empty vector fails instead of reading through null. A caller
// that indexes the result relies on the value being there.
std::vector<float> valueOf(const Sprite& s, const char* name)
{
    const rd::Anon* v = s.getShaderValue(name);
    if (!v || !v->getFloats())
        return {};
    return std::vector<float>(v->getFloats(), v->getFloats() + v->getCount());
}

TEST(EffectControlsTest, ColorMatrixModesComputeTheTransposedLibraryMatrix)
{
    ColorMatrixControl fresh;
    EXPECT_EQ(fresh.matrix, ColorMatrixControl::kIdentity);
    EXPECT_EQ(fresh.mode, r2::ColorMatrixMode::HSV);
    fresh.computeMatrix();
    // The defaults must match the identity exactly, but the matrix computed from neutral HSV
    // settings only comes close to it, hence the tolerance.
    for (int i = 0; i < r2::kColorMatrixFloats; ++i)
        EXPECT_NEAR(fresh.matrix[i], ColorMatrixControl::kIdentity[i], 1.5e-3) << "hue 0, sat 1, val 1 at " << i;

    ColorMatrixControl colorize;
    colorize.mode = r2::ColorMatrixMode::Colorize;
    colorize.tint = r::Color(1, 0, 0, 1);
    colorize.computeMatrix();
    // Indices 1 and 2 hold 0.8 while their mirror places 4 and 8 hold 0, so a missing or doubled
    // transposition fails here.
    const ColorMatrixControl::Floats expected = {1.0f, 0.8f, 0.8f, 0, 0, 0.2f, 0, 0, 0, 0, 0.2f, 0, 0, 0, 0, 1};
    for (int i = 0; i < r2::kColorMatrixFloats; ++i)
        EXPECT_FLOAT_EQ(colorize.matrix[i], expected[i]) << "colorize at " << i;

    ColorMatrixControl hsv;
    hsv.hue = 120;
    hsv.sat = 0.5f;
    hsv.val = 0.9f;
    hsv.computeMatrix();
    Vantu::Matrix44 m;
    rd::ColorLib::colorHSV(m, 120, 0.5f, 0.9f);
    // The library entry at row 1, column 2 is m[6] and must land in matrix[9]. The comparison is
    // exact because the same library call gets the same inputs.
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            EXPECT_EQ(hsv.matrix[4 * col + row], m.m[4 * row + col]) << row << "," << col;
}

TEST(EffectControlsTest, MatrixModeKeepsTheEditedMatrixAndRoundTripsThroughASprite)
{
    // Not symmetric, so a transposition anywhere shows.
    const float stored[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Sprite s;
    s.setShaderValue(r2::kColorMatrixUniform, stored, 16);
    ColorMatrixControl c;
    // Sixteen floats don't tell which hue or tint made them, so reading switches to Matrix mode
    // and keeps the stored layout, with no transposition.
    c.fromSprite(&s);
    EXPECT_EQ(c.mode, r2::ColorMatrixMode::Matrix);
    EXPECT_EQ(0, std::memcmp(c.matrix.data(), stored, sizeof(stored)));
    // In Matrix mode this must leave the sixteen values alone. In the other modes it would
    // overwrite them from the settings before sync uploads them.
    c.computeMatrix();
    c.sync(&s);
    EXPECT_EQ(valueOf(s, r2::kColorMatrixUniform), std::vector<float>(stored, stored + 16));
    EXPECT_EQ(s.shaderFlags & r2::kShaderColorMatrix, uint32_t(r2::kShaderColorMatrix));
    EXPECT_EQ(s.shader, r2::SF_UBER);

    // applyMatrix only uploads; enable only switches.
    Sprite plain;
    c.applyMatrix(&plain);
    EXPECT_EQ(plain.shaderFlags, 0u);
    EXPECT_EQ(plain.shader, r2::SF_UBER);
    Sprite basic;
    c.enable(&basic);
    EXPECT_EQ(basic.shader, r2::SF_UBER);
    EXPECT_EQ(basic.shaderFlags, uint32_t(r2::kShaderColorMatrix));
}

TEST(EffectControlsTest, ReadsFromSpritesIgnoreBasicSpritesAndUnusableValues)
{
    // A Basic sprite's values are never uploaded: nothing is read from it.
    Sprite basic;
    const float sixteen[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    // Stored directly, not through setShaderValue, so that the sprite stays Basic while holding a
    // value that would otherwise be readable.
    basic.shaderValues.setFloatArray(r2::kColorMatrixUniform, sixteen, 16);
    ColorMatrixControl untouched;
    untouched.fromSprite(&basic);
    EXPECT_EQ(untouched.mode, r2::ColorMatrixMode::HSV);
    EXPECT_EQ(untouched.matrix, ColorMatrixControl::kIdentity);

    // One way of storing an unusable value. The name is a parameter so that each case serves the
    // matrix, glitch and vignette uniforms alike; store is a plain function pointer, so its
    // lambdas can't capture.
    struct Case
    {
        const char* what;
        void (*store)(Sprite&, const char* name);
    };
    const Case unusable[] = {
        {"two floats",
         [](Sprite& s, const char* name) {
             // The right kind but too short for every uniform tried: the matrix needs 16 floats,
             // the glitch 4 and each vignette value 3.
             const float two[2] = {7, 7};
             s.setShaderValue(name, two, 2);
         }},
        {"one float", [](Sprite& s, const char* name) { s.setShaderValue(name, 7.0f); }},
        {"a text",
         [](Sprite& s, const char* name) {
             s.useUber();
             // The text is 64 characters, as many bytes as 16 floats, so a check of the size alone
             // would accept it.
             s.shaderValues.setString(name, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
         }},
        {"integers",
         [](Sprite& s, const char* name) {
             // The count is right for a matrix; only the element type differs.
             const int32_t ints[16] = {};
             s.useUber();
             s.shaderValues.setIntArray(name, ints, 16);
         }},
    };
    for (const Case& c : unusable)
    {
        Sprite m;
        c.store(m, r2::kColorMatrixUniform);
        ColorMatrixControl control;
        // Made dirty first, so the identity found afterwards must have been written by the read
        // and not left over from construction.
        control.matrix[0] = 5;
        control.fromSprite(&m);
        EXPECT_EQ(control.matrix, ColorMatrixControl::kIdentity) << c.what;
        EXPECT_EQ(control.mode, r2::ColorMatrixMode::Matrix) << c.what;

        Sprite g;
        c.store(g, r2::kGlitchUniform);
        GlitchParams glitch;
        glitch.amount = 9;
        glitch.fromSprite(&g);
        EXPECT_EQ(glitch.amount, 0.0f) << c.what << ": read as absent, defaults written";
        // The unusable value is replaced on the sprite itself, with a resolution divider of 1 and
        // the other three at 0.
        EXPECT_EQ(valueOf(g, r2::kGlitchUniform), (std::vector<float>{0, 0, 0, 1})) << c.what;

        Sprite v;
        c.store(v, r2::kVignetteAmountUniform);
        c.store(v, r2::kVignetteColorUniform);
        VignetteParams vignette;
        vignette.intensity = 2.5f;
        vignette.fromSprite(&v);
        // Unlike the glitch record, the vignette keeps its own members when the stored value can't
        // be used.
        EXPECT_EQ(vignette.intensity, 2.5f) << c.what;
        EXPECT_EQ(vignette.color, r::Color(0, 0, 0, 1)) << c.what;
    }
}

TEST(EffectControlsTest, GlitchReadsWritesAndFlags)
{
    // Without a value: defaults written, the flag after enabled.
    for (bool enabled : {false, true})
    {
        Sprite s;
        s.useUber();
        // The flag starts opposite to enabled, so the read has to set it in one pass and clear it
        // in the other.
        s.shaderFlags = enabled ? 0u : uint32_t(r2::kShaderGlitch);
        GlitchParams g;
        g.enabled = enabled;
        g.amount = 3;
        g.fromSprite(&s);
        EXPECT_EQ(valueOf(s, r2::kGlitchUniform), (std::vector<float>{0, 0, 0, 1})) << enabled;
        EXPECT_EQ((s.shaderFlags & r2::kShaderGlitch) != 0, enabled) << enabled;
        EXPECT_EQ(g.enabled, enabled) << "init keeps enabled";
    }

    Sprite s;
    GlitchParams g;
    g.enabled = true;
    g.amount = 0.5f;
    g.bigGlitchAmount = 0.25f;
    g.setVertical(true);
    g.resolutionDivider = 4;
    g.applyTo(&s);
    EXPECT_EQ(s.shader, r2::SF_UBER);
    EXPECT_EQ(s.shaderFlags, uint32_t(r2::kShaderGlitch));
    EXPECT_EQ(valueOf(s, r2::kGlitchUniform), (std::vector<float>{0.5f, 0.25f, 1, 4}));
    GlitchParams read;
    read.fromSprite(&s);
    EXPECT_EQ(read.amount, 0.5f);
    EXPECT_EQ(read.bigGlitchAmount, 0.25f);
    EXPECT_EQ(read.vertical, 1.0f);
    EXPECT_EQ(read.resolutionDivider, 4.0f);
    EXPECT_EQ(s.shaderFlags, uint32_t(r2::kShaderGlitch)) << "reading changes nothing";
    g.enabled = false;
    g.setVertical(false);
    // Turning the effect off clears the flag but still uploads the record, so the third float,
    // vertical, drops from 1 to 0.
    g.applyTo(&s);
    EXPECT_EQ(s.shaderFlags, 0u);
    EXPECT_EQ(valueOf(s, r2::kGlitchUniform)[2], 0.0f);

    Sprite basic;
    GlitchParams none;
    none.fromSprite(&basic);
    EXPECT_FALSE(basic.hasShaderValue(r2::kGlitchUniform)) << "a Basic sprite is left alone";
}

TEST(EffectControlsTest, VignetteUploadsWithoutFlagsUntilEnabled)
{
    VignetteParams v;
    v.setCut();
    EXPECT_EQ(v.intensity, 2.0f);
    EXPECT_EQ(v.smoothness, 0.0f);
    v.color = r::Color(0.5f, 0.25f, 1.0f, 0.3f);
    Sprite s;
    v.applyTo(&s);
    EXPECT_EQ(s.shader, r2::SF_UBER);
    EXPECT_EQ(s.shaderFlags, 0u);
    // The order is intensity, smoothness, roundness; the cut leaves roundness at its default of 1.
    EXPECT_EQ(valueOf(s, r2::kVignetteAmountUniform), (std::vector<float>{2, 0, 1}));
    EXPECT_EQ(valueOf(s, r2::kVignetteColorUniform), (std::vector<float>{0.5f, 0.25f, 1.0f})) << "no alpha";
    v.enable(&s);
    // Enabling adds two bits, 0x400000 and 0x010000, to flags that were zero.
    EXPECT_EQ(s.shaderFlags, 0x410000u);

    VignetteParams read;
    read.fromSprite(&s);
    EXPECT_EQ(read.intensity, 2.0f);
    EXPECT_EQ(read.roundness, 1.0f);
    // The alpha of 0.3 was never uploaded, so the colour reads back opaque.
    EXPECT_EQ(read.color, r::Color(0.5f, 0.25f, 1.0f, 1.0f));
    read.setNeutral();
    EXPECT_EQ(read.intensity, 1.0f);
    EXPECT_EQ(read.smoothness, 1.0f);

    // One value present: only its members change.
    Sprite partial;
    const float amounts[3] = {0.1f, 0.2f, 3.0f};
    partial.setShaderValue(r2::kVignetteAmountUniform, amounts, 3);
    VignetteParams p;
    p.color = r::Color(1, 0, 0, 1);
    p.fromSprite(&partial);
    EXPECT_EQ(p.roundness, 3.0f);
    // No colour was stored, so the red set beforehand survives the read.
    EXPECT_EQ(p.color, r::Color(1, 0, 0, 1));
}

TEST(EffectControlsTest, PanelsReportNoChangeWithoutInput)
{
    vtest::ImGuiHeadless imgui;
    GlitchParams g;
    g.bigGlitchAmount = 0.123456f;
    g.vertical = 0.5f; // neither 0 nor 1: shown unticked, not rewritten
    VignetteParams v;
    // Starts true so that the first frame fails if the panels never run.
    bool changed = true;
    for (int frame = 0; frame < 2; ++frame)
    {
        imgui.frame([&] {
            ImGui::Begin("effects");
            changed = g.im();
            // The vignette call stands left of the || so that it runs even when the glitch panel
            // reports a change; swapped, short-circuiting would skip drawing it.
            changed = v.im() || changed;
            ImGui::End();
        });
        EXPECT_FALSE(changed);
    }
    // Exact equality, since converting to a percentage and back on each frame could shift the last
    // digits without any input.
    EXPECT_EQ(g.bigGlitchAmount, 0.123456f) << "no drift through the percentage";
    EXPECT_EQ(g.vertical, 0.5f);
}

} // namespace
