#pragma once
// Draws a finished image (a tile) through one program of the Uber family with a chosen set of
// full-screen effects: lens distortion with a download transition, chromatic aberration, glitch,
// bloom from a mip pyramid, vignette and a colour matrix. The game's pixel scene draws its
// low-resolution frame through one stack, scaled up, to the back buffer every frame; make bakes
// the effects into the stack's own capture instead.
//
// Beyond the plain rules: the pyramid is 1 to 16 levels and its base at most the largest texture
// size (a non-finite Bloom Scale counts as 1); the threshold's knee never divides by zero; the
// bloom define is only set with a bloom texture to add; pyramid programs that failed to build are
// reported once and bloom is skipped. Main thread only.

#include "Color.h"
#include "r2/Capture.h"
#include "r2/EffectControls.h"
#include "rd/Vars.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Vantu {
class Matrix44;
class ShaderProgram;
class Texture;
} // namespace Vantu

namespace r2 {

class RenderContext;
class Bitmap;
class Scene;
class SingleFbPage;
class Sprite;

class PostFxStack : public Capture
{
public:
    enum PyramidProgram
    {
        kPyramidThreshold = 0,
        kPyramidDownsample = 1,
        kPyramidUpsample = 2,
        kPyramidProgramCount = 3,
    };
    static constexpr int32_t kMinPyramidSize = 1;
    static constexpr int32_t kMaxPyramidSize = 16;
    // Distortion amounts beyond this many degrees are taken as it.
    static constexpr float kMaxDistortionDegrees = 160.0f;

    // Loads the three pyramid programs; needs the graphic context.
    PostFxStack();
    ~PostFxStack();
    PostFxStack(const PostFxStack&) = delete;
    PostFxStack& operator=(const PostFxStack&) = delete;

    // Draws the tile with the effects into the current target; nothing without a tile or texture.
    void render(RenderContext* ctx, const Vantu::Matrix44& matrix, Tile* tile);
    // Bakes the effects into the stack's capture; null for a null texture.
    Tile* make(Vantu::Texture* texture);
    // The upsampled bloom of a texture at half its scaled size; the caller gives the page back to
    // the pool. Null with fewer than 2 levels, without programs or without surfaces.
    SingleFbPage* computePyramid(Vantu::Texture* texture);
    // The effect flags and values on a sprite (flags of effects that are off cleared).
    void applyUniforms(Sprite* sprite, Vantu::Texture* bloomTexture);
    void resetDefaults();
    void im();

    // The flag word of the enabled effects, their values written into out. forRender picks
    // render's distortion condition (amount or download transition) over applyUniforms' (amount).
    uint32_t effectFlags(bool forRender, Vantu::Texture* bloomTexture, rd::Vars& out);
    // Stores and returns the two distortion values of the current amount.
    const std::array<float, 2>& computeDistortion();
    // Whether bloom is asked for (on, with an intensity).
    bool bloomWanted() const { return bloomOn && bloomIntensity != 0.0f; }
    // Threshold, knee and their derived terms as the threshold program takes them.
    std::array<float, 4> thresholdParams() const;
    // The pyramid size clamped to its range.
    int32_t pyramidLevelCount() const;
    bool hasPyramidPrograms() const;

    std::array<Vantu::ShaderProgram*, kPyramidProgramCount> pyramidPrograms{};
    std::vector<SingleFbPage*> pyramidLevels;
    Scene* pyramidScene = nullptr;
    rd::Vars uniforms;

    bool distortionOn = false;
    std::array<float, 2> distortionValues{0.0f, 0.0f};
    float distortionScale = 1.0f;
    float distortionAmount = 0.0f;
    float downloadTransition = 1.0f;

    bool glitchOn = false;
    float glitchAmount = 0.0f;
    float bigGlitchAmount = 0.0f;
    float glitchVertical = 0.0f;
    float glitchResolutionDivider = 4.0f;

    bool chromaOn = false;
    float chromaIntensity = 0.05f;
    float chromaSamples = 5.0f;

    bool bloomOn = false;
    float bloomThreshold = 0.5f;
    float bloomKnee = 0.5f;
    float bloomIntensity = 1.0f;
    int32_t pyramidSize = 5;
    float bloomScale = 1.0f;
    r::Color bloomColor{1.0f, 1.0f, 1.0f, 1.0f};

    bool vignetteOn = false;
    float vignetteIntensity = 1.0f;
    float vignetteSmoothness = 1.0f;
    float vignetteRoundness = 1.0f;
    float vignettePad = 0.0f;
    r::Color vignetteColor{0.0f, 0.0f, 0.0f, 1.0f};

    bool colorMatrixOn = false;
    // Its matrix is sent as "uColorMatrix" as it stands: whoever changes the settings computes it.
    ColorMatrixControl colorMatrix;

    SpriteHooks hooks;

private:
    void releaseLevels();
    // The down passes into the levels, then the up passes; the result page.
    SingleFbPage* runPyramid(Bitmap* pass, Vantu::Texture* texture);
    void drawPass(Bitmap* pass, Vantu::ShaderProgram* program, Vantu::Texture* source, Vantu::Texture* second,
                  SingleFbPage* target);
    void effectPanel(const char* icon, const char* name, bool& on, void (PostFxStack::*fields)());
    void distortionFields();
    void chromaFields();
    void glitchFields();
    void bloomFields();
    void vignetteFields();
    void colorMatrixFields();

    bool m_missingProgramsReported = false;
};

} // namespace r2
