#pragma once
// The settings of three Uber-family effects a sprite can carry, moved in and out of its shader
// values and flags: the colour matrix (computed from hue, saturation and value, from a colorize
// tint, or edited directly), the glitch and the vignette. Plain values: a record never holds the
// sprite. The inspector edits glitch and vignette records through the panels here.
//
// The colour matrix is uploaded as the colour-library matrix transposed, and the shader
// multiplies the colour as a row vector by it.
//
// Shader values may come from stored scenes: one that is not a float array of at least the
// floats a record reads (16, 4 or 3) is treated as absent, never read past its end.

#include "Color.h"

#include <array>
#include <cstdint>
#include <string>

namespace r2 {

class Sprite;

enum class ColorMatrixMode : int32_t
{
    HSV = 0,
    Colorize = 1,
    Matrix = 2,
};
constexpr int32_t kColorMatrixModeCount = 3;
inline constexpr const char* kColorMatrixModeNames[] = {"HSV", "Colorize", "Matrix"};
static_assert(sizeof(kColorMatrixModeNames) / sizeof(kColorMatrixModeNames[0]) == kColorMatrixModeCount);

constexpr int kColorMatrixFloats = 16;
constexpr int kGlitchFloats = 4;
constexpr int kVignetteFloats = 3;
inline constexpr const char* kColorMatrixUniform = "uColorMatrix";
inline constexpr const char* kGlitchUniform = "uGlitchParams";
inline constexpr const char* kVignetteAmountUniform = "uVignetteAmount";
inline constexpr const char* kVignetteColorUniform = "uVignetteColor";

class ColorMatrixControl
{
public:
    using Floats = std::array<float, kColorMatrixFloats>;
    static constexpr Floats kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    // The matrix from the mode's settings; the Matrix mode keeps it as edited.
    void computeMatrix();
    // computeMatrix, HAS_COLOR_MATRIX on the sprite, and the matrix as its "uColorMatrix".
    void sync(Sprite* sprite);
    // Only the current matrix as "uColorMatrix".
    void applyMatrix(Sprite* sprite);
    // Uber family with HAS_COLOR_MATRIX.
    void enable(Sprite* sprite);
    // The sprite's "uColorMatrix" (the identity when it has none usable), in the Matrix mode;
    // nothing for a Basic-family sprite.
    void fromSprite(Sprite* sprite);
    // The editor of the three modes; true when the mode or a value changed (Reset counts).
    bool im();
    // Source text that rebuilds this control, as the editor's copy button puts on the clipboard.
    std::string sourceText() const;

    // Pending change: a fresh control has not been reported yet.
    bool active = true;
    ColorMatrixMode mode = ColorMatrixMode::HSV;
    float hue = 0.0f;
    float sat = 1.0f;
    float val = 1.0f;
    r::Color tint{1.0f, 1.0f, 1.0f, 1.0f};
    float ratioNew = 0.8f;
    float ratioOld = 0.2f;
    Floats matrix = kIdentity;
};

// The name another part of the framework knows it by.
using ColorMatrixCtrl = ColorMatrixControl;

class GlitchParams
{
public:
    // The defaults; enabled keeps its value.
    void init();
    void setVertical(bool v) { vertical = v ? 1.0f : 0.0f; }
    // The sprite's "uGlitchParams"; without a usable one the defaults, written to the sprite with
    // HAS_GLITCH after enabled. Nothing for a Basic-family sprite.
    void fromSprite(Sprite* sprite);
    // HAS_GLITCH after enabled and "uGlitchParams".
    void applyTo(Sprite* sprite);
    // The panel; true when a field changed.
    bool im();

    // Off unless the owner says otherwise: fromSprite writes the flag from it.
    bool enabled = false;
    float amount = 0.0f;
    // A fraction, shown as a percentage.
    float bigGlitchAmount = 0.0f;
    // 1 vertical, 0 horizontal.
    float vertical = 0.0f;
    float resolutionDivider = 1.0f;
};

class VignetteParams
{
public:
    void setNeutral();
    void setCut();
    // Uber family with HAS_VIGNETTE and HAS_RENDER_RES.
    void enable(Sprite* sprite);
    void enableOn(Sprite* sprite) { enable(sprite); }
    // The sprite's values where it has usable ones; the others stay. Nothing for Basic.
    void fromSprite(Sprite* sprite);
    // "uVignetteAmount" and "uVignetteColor"; the flags are enable's.
    void applyTo(Sprite* sprite);
    // The panel; true when a field changed (a preset button counts).
    bool im();

    bool enabled = false;
    // The neutral preset.
    float intensity = 1.0f;
    float smoothness = 1.0f;
    float roundness = 1.0f;
    r::Color color{0.0f, 0.0f, 0.0f, 1.0f};
};

} // namespace r2
