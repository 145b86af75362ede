#pragma once
// One Uber-family effect applied to a whole texture in one call, the result in a render texture:
// a separable Gaussian blur, a bloom (bright pass, blur, additive composite), a colour matrix, a
// glitch, per-channel offsets and a plain copy. Each wraps the source in a temporary bitmap and
// renders it through a temporary scene. Main thread only; every pass renders at once.
//
// Beyond the plain rules:
// - the temporary scene clears to transparent, so the passes keep the source's alpha (results
//   are premultiplied render textures);
// - each call gives back what it changes: the bound frame buffer, viewport, scissor and
//   matrices of the draw interface, and the wrap mode of the source texture;
// - frame buffers made here never own their textures, so a result lives until the caller
//   destroys it (r2::destroyTexture), never ending at the next frame;
// - a null source, a source of size 0 and a given target that is not a render target are
//   reported and give null.

#include "r2/Lib.h"

#include "engine_cpp/1-math/geo_vectors.h"

namespace Vantu {
class Texture;
}

namespace r2 {

// Mirrored repeat, and clamp to edge, on all three axes.
constexpr uint32_t kWrapMirroredRepeat = Vantu::MakeTextureWrapFlags(Vantu::kTextureWrapMirroredRepeat,
                                                                     Vantu::kTextureWrapMirroredRepeat,
                                                                     Vantu::kTextureWrapMirroredRepeat);
constexpr uint32_t kWrapClampToEdge = Vantu::MakeTextureWrapFlags(Vantu::kTextureWrapClampToEdge,
                                                                  Vantu::kTextureWrapClampToEdge,
                                                                  Vantu::kTextureWrapClampToEdge);
static_assert((kWrapMirroredRepeat & ~Vantu::kTextureWrapMask) == 0 &&
              (kWrapClampToEdge & ~Vantu::kTextureWrapMask) == 0);

// The most taps one blur pass takes, and the radius that gives them.
constexpr int kMaxBlurTaps = 255;
constexpr float kMaxBlurRadius = 82.225f;

// What one bloom is made of.
struct BloomSettings
{
    Vantu::Texture* source = nullptr;
    // Made when null.
    Vantu::Texture* target = nullptr;
    float radiusX = 0.0f;
    float radiusY = 0.0f;
    // Distance between blur taps, in texels.
    float blurSpread = 1.0f;
    TexFilter blurFilter = TF_LINEAR;
    TexFilter targetFilter = TF_LINEAR;
    float passValue = 0.0f;
    float mul[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float luminanceVector[3] = {0.299f, 0.587f, 0.114f};
    bool hideBloom = false;
    bool hideSource = false;
};

// count weights of a Gaussian reaching 0 at 1.5 x radius from the middle one, summing to 1. The
// count should be odd; an even count is reported and still fills exactly count weights.
void gaussianKernel(float* weights, int count, float radius);
// The blur's taps for a radius: (radius / 0.65 + 0.5) truncated, times 2, plus 1.
int blurTapCount(float radius);

Vantu::Texture* blurTexture(Vantu::Texture* source, float radiusX, float radiusY, float spread, TexFilter filter,
                            Vantu::Texture* target = nullptr);
Vantu::Texture* bloom(const BloomSettings& settings);
Vantu::Texture* colorMatrixTexture(Vantu::Texture* source, const float matrix[16], TexFilter filter,
                                   Vantu::Texture* target = nullptr);
Vantu::Texture* glitchTexture(Vantu::Texture* source, float amount, float vertical, float bigGlitchAmount,
                              float resolutionDivider, TexFilter filter, Vantu::Texture* target = nullptr);
// Offsets in pixels.
Vantu::Texture* rgbOffsetTexture(Vantu::Texture* source, Vantu::Vector2 red, Vantu::Vector2 green, Vantu::Vector2 blue,
                                 TexFilter filter, Vantu::Texture* target = nullptr);
// A new render texture holding the source.
Vantu::Texture* copyTexture(Vantu::Texture* source);
// The source drawn into the target at its own size (not scaled to the target's).
void copyInto(Vantu::Texture* target, Vantu::Texture* source);

} // namespace r2
