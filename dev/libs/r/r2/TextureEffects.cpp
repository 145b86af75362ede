/*
 * Draws a source texture through shader effects, or as a plain copy, into a render target that the
 * caller supplies or that is created at the source's size. An effect puts a temporary bitmap over
 * the source, sets its flag and uniforms, and draws it through a short-lived scene. Blur does this
 * once per blurred axis, and bloom chains a bright pass, a blur and an additive composite. Guard
 * objects save the draw state and the source's wrap mode and restore them in their destructors,
 * early returns included, so one effect can call another in mid-pass.
 */
#include "r2/TextureEffects.h"

#include "r2/Bitmap.h"
#include "r2/EffectControls.h"
#include "r2/RenderContext.h"
#include "r2/RenderTextures.h"
#include "r2/Scene.h"
#include "r2/TextureCache.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/FrameBuffer.h"
#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/Texture.h"

#include <cmath>
#include <memory>
#include <vector>

namespace r2 {
namespace {

// Radius covered by one tap on either side of the centre. It gives about 1.54 x radius taps per
// side, close to the 1.5 x radius at which the kernel falls to zero.
constexpr float kTapRadiusStep = 0.65f;
constexpr float kTapRounding = 0.5f;
constexpr float kMaxTapsBeforeClamp = 256.0f;
// Radii below this are no blur at all.
constexpr float kNoBlurRadius = 1.1920929e-07f; // 2^-23
// The kernel's exponent scale and its value at 1.5 x radius (1 / e^(2.4^2)).
constexpr float kKernelScale = 1.6f;
constexpr float kKernelCutoffExponent = 5.76f;
constexpr float kHalf = 0.5f;
constexpr int kBloomFloats = 4;
constexpr int kLuminanceFloats = 3;
// An x, y pair for each of red, green and blue.
constexpr int kRgbOffsetFloats = 6;

// The draw interface and graphic context as the caller had them: a pass may run in the middle
// of someone else's frame (with a render target bound), so it gives back what it changes.
class PassGuard
{
public:
    // Either pointer may be null; that half of the state is then neither saved nor restored.
    PassGuard() : m_context(Vantu::GraphicContext::GetCurrent()), m_graphic(Vantu::Graphic::getCurrent())
    {
        if (m_context)
        {
            m_frameBuffer = m_context->GetFrameBuffer();
            m_context->GetViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
        }
        if (m_graphic)
        {
            m_modelView = m_graphic->getModelView();
            m_projection = m_graphic->getProjection();
            m_scissor = m_graphic->getScissor();
        }
    }
    ~PassGuard()
    {
        if (m_context)
        {
            m_context->SetFrameBuffer(m_frameBuffer);
            m_context->SetViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
        }
        if (m_graphic)
        {
            m_graphic->loadMatrix(m_modelView);
            m_graphic->setProjection(m_projection);
            m_graphic->setScissor(uint16_t(m_scissor.x), uint16_t(m_scissor.y), uint16_t(m_scissor.width),
                                  uint16_t(m_scissor.height));
        }
    }
    // A copy would restore the same state a second time, possibly over what a later pass had set.
    PassGuard(const PassGuard&) = delete;
    PassGuard& operator=(const PassGuard&) = delete;

private:
    Vantu::GraphicContext* m_context;
    Vantu::Graphic* m_graphic;
    Vantu::FrameBuffer* m_frameBuffer = nullptr;
    uint16_t m_viewport[4] = {};
    Vantu::Matrix44 m_modelView;
    Vantu::Matrix44 m_projection;
    Vantu::ScissorRect m_scissor;
};

// The texture's wrap mode for the length of a pass; the caller's comes back afterwards (the
// source may be an atlas page other sprites draw with).
class WrapGuard
{
public:
    WrapGuard(Vantu::Texture* texture, uint32_t wrap) : m_texture(texture)
    {
        if (!m_texture)
            return;
        // Only the wrap bits are kept, since setWrapFlags takes a wrap mode and not the texture's
        // full set of flags.
        m_saved = m_texture->getFlags() & Vantu::kTextureWrapMask;
        m_texture->setWrapFlags(wrap);
    }
    ~WrapGuard()
    {
        if (m_texture)
            m_texture->setWrapFlags(m_saved);
    }
    WrapGuard(const WrapGuard&) = delete;
    WrapGuard& operator=(const WrapGuard&) = delete;

private:
    Vantu::Texture* m_texture;
    uint32_t m_saved = 0;
};

// A frame buffer around one texture that never owns it.
struct FrameBufferDeleter
{
    void operator()(Vantu::FrameBuffer* fb) const { Vantu::GraphicContext::DestroyFrameBuffer(fb); }
};
using FrameBufferPtr = std::unique_ptr<Vantu::FrameBuffer, FrameBufferDeleter>;

FrameBufferPtr frameBufferFor(Vantu::Texture* texture)
{
    Vantu::Texture* attachments[1] = {texture};
    return FrameBufferPtr(Vantu::GraphicContext::CreateFrameBuffer(attachments, 1, false));
}

// Temporary nodes end through destroy, so pooled bitmaps go back to their pool.
struct NodeDestroyer
{
    void operator()(Node* node) const { node->destroy(); }
};
using BitmapPtr = std::unique_ptr<Bitmap, NodeDestroyer>;
using NodePtr = std::unique_ptr<Node, NodeDestroyer>;

bool usableSource(const Vantu::Texture* source, const char* pass)
{
    // The size test matters beyond drawing: blurPass and rgbOffsetTexture divide by the width and
    // height.
    return VANTU_VERIFY(source && source->getWidth() > 0 && source->getHeight() > 0,
                        "%s: no source or a source of size 0", pass);
}

bool usableTarget(const Vantu::Texture* target, const char* pass)
{
    // Null passes, because to the effects it means that a new target is wanted. copyInto cannot
    // make one and tests for null itself.
    return VANTU_VERIFY(!target || (target->getFlags() & Vantu::kTextureRenderTarget),
                        "%s: the target is not a render target", pass);
}

// The given target, or a new registered render texture of the source's size.
Vantu::Texture* targetFor(Vantu::Texture* source, TexFilter filter, Vantu::Texture* given)
{
    return given ? given : createRenderTexture(source->getWidth(), source->getHeight(), filter);
}

// A scene that clears to transparent: a pass keeps the source's alpha.
void drawInto(Node* node, Vantu::Texture* target, Vantu::FrameBuffer* fb)
{
    // The scene lasts for this one draw. The node stays with the caller, whose smart pointer
    // destroys it.
    Scene scene;
    scene.stopListening();
    scene.clearColor = r::Color(0.0f, 0.0f, 0.0f, 0.0f);
    node->drawTo(target, fb, &scene);
    scene.dispose();
}

// A bitmap over the texture in the Uber family with exactly this effect flag (a pooled bitmap
// keeps the flags of its last use).
BitmapPtr effectBitmap(Vantu::Texture* texture, uint32_t flag)
{
    BitmapPtr b(Bitmap::fromTexture(texture));
    b->useUber();
    b->shaderFlags = flag;
    return b;
}

void blurPass(Vantu::Texture* source, float radius, bool vertical, float spread, Vantu::Texture* into,
              Vantu::FrameBuffer* fb, float width, float height)
{
    // The radius must have been through blurRadius first, which keeps the tap count positive and
    // bounded.
    const int taps = blurTapCount(radius);
    std::vector<float> weights(size_t(taps), 0.0f);
    gaussianKernel(weights.data(), taps, radius);
    std::vector<float> offsets(size_t(taps) * 2, 0.0f);
    for (int i = 0; i < taps; ++i)
    {
        // Half a texel off centre, as the blur has always sampled.
        const float along = (float(i) - float(taps) * kHalf) * spread;
        // Offsets are x, y pairs in texture coordinates, and the axis that is not blurred stays 0.
        // With 13 taps, a spread of 1 and a width of 100, the first x is (0 - 6.5) / 100 = -0.065
        // and the last is (12 - 6.5) / 100 = 0.055.
        offsets[size_t(i) * 2 + (vertical ? 1 : 0)] = along / (vertical ? height : width);
    }
    BitmapPtr b = effectBitmap(source, kShaderGBlur);
    b->replaceShaderValue("uKernel", weights.data(), taps);
    b->replaceShaderValue("uSampleOffsetsXY", offsets.data(), taps * 2);
    drawInto(b.get(), into, fb);
}

// NaN and negative radii are no blur; radii beyond the tap limit are clamped to it.
float blurRadius(float radius)
{
    // The test is negated because comparisons with NaN are false: radius <= 0 would let NaN
    // through to the tap count.
    if (!(radius > 0.0f))
        return 0.0f;
    // This is the tap count before it is cut to a whole number, and it passes 256 at a radius of
    // about 82.55. Radius 82 gives 254.3 and is kept; radius 83 gives 257.4 and is clamped, as is
    // infinity.
    if ((radius / kTapRadiusStep + kTapRounding) * 2.0f + 1.0f > kMaxTapsBeforeClamp)
        return kMaxBlurRadius;
    return radius;
}

template <typename Configure>
Vantu::Texture* singlePass(const char* pass, Vantu::Texture* source, TexFilter filter, Vantu::Texture* target,
                           uint32_t flag, Configure configure)
{
    if (!usableSource(source, pass) || !usableTarget(target, pass))
        return nullptr;
    // Declared ahead of the bitmap and frame buffer, so its destructor runs after theirs and the
    // caller's state is put back last.
    PassGuard guard;
    Vantu::Texture* result = targetFor(source, filter, target);
    if (!result)
        return nullptr;
    FrameBufferPtr fb = frameBufferFor(result);
    BitmapPtr b = effectBitmap(source, flag);
    // The callback runs before this function returns, so callers can capture their local arrays by
    // reference.
    configure(*b);
    drawInto(b.get(), result, fb.get());
    return result;
}

} // namespace

// ---- Kernel -----------------------------------------------------------------------------------

int blurTapCount(float radius)
{
    // Rounds the taps per side to the nearest whole number, then mirrors them around a centre tap,
    // so the count is odd. Radius 4 gives int(6.15 + 0.5) = 6 per side and 13 in all; radius 0
    // gives 1.
    return int(radius / kTapRadiusStep + kTapRounding) * 2 + 1;
}

void gaussianKernel(float* weights, int count, float radius)
{
    if (!VANTU_VERIFY(weights && count > 0, "gaussianKernel: %d weights", count))
        return;
    VANTU_ASSERT(count % 2 == 1, "gaussianKernel: an even count (%d); the last tap is left out", count);
    // Index half is the centre, where i is 0. A count of 5 runs from -2 to 2, but a count of 4
    // runs from -2 to 1 and is lopsided.
    const int half = count / 2;
    // Subtracting the curve's value at 1.5 x radius lets the weights fade to zero there instead of
    // stopping at a step. For radius 4, i = 3 gives t = 1.2 and a weight of 0.237 - 0.003 = 0.234,
    // while i = 6 gives t = 2.4 and a weight of about 0.
    const float cutoff = 1.0f / std::exp(kKernelCutoffExponent);
    float sum = 0.0f;
    for (int k = 0; k < count; ++k)
    {
        const int i = k - half;
        float w = 0.0f;
        if (radius > 0.0f)
        {
            const float t = kKernelScale / radius * float(i);
            w = 1.0f / std::exp(t * t) - cutoff;
        }
        else
            w = i == 0 ? 1.0f : 0.0f; // the limit of an ever narrower curve
        // Taps beyond 1.5 x radius come out negative and would subtract colour. Radius 1 has 5
        // taps, and its outer ones (t = 3.2) end here as 0.
        if (w < 0.0f)
            w = 0.0f;
        weights[k] = w;
        sum += w;
    }
    // Scales the weights to a sum of 1, so that blurring an evenly coloured area keeps its
    // brightness.
    if (sum > 0.0f)
    {
        const float scale = 1.0f / sum;
        for (int k = 0; k < count; ++k)
            weights[k] *= scale;
    }
}

// ---- Blur and bloom ---------------------------------------------------------------------------

Vantu::Texture* blurTexture(Vantu::Texture* source, float radiusX, float radiusY, float spread, TexFilter filter,
                            Vantu::Texture* target)
{
    if (!usableSource(source, "blurTexture") || !usableTarget(target, "blurTexture"))
        return nullptr;
    // From here on a radius is either 0 or positive and within the limit, which the comparisons
    // below and blurPass rely on.
    radiusX = blurRadius(radiusX);
    radiusY = blurRadius(radiusY);
    PassGuard guard;
    WrapGuard sourceWrap(source, kWrapClampToEdge);
    const int w = source->getWidth();
    const int h = source->getHeight();
    // With both axes off the result is a plain copy. If only one radius is 0, the code below
    // leaves out that axis's pass.
    if (radiusX < kNoBlurRadius && radiusY < kNoBlurRadius)
    {
        if (!target)
            target = createRenderTexture(w, h, filter);
        if (!target)
            return nullptr;
        target->setWrapFlags(kWrapClampToEdge);
        copyInto(target, source);
        return target;
    }
    target = targetFor(source, filter, target);
    if (!target)
        return nullptr;
    // Two passes go through an intermediate texture; one pass writes the target directly.
    Vantu::Texture* intermediate = radiusX > 0.0f && radiusY > 0.0f ? createRenderTexture(w, h, filter) : nullptr;
    // The texture that the first pass to run writes, whichever axis that is.
    Vantu::Texture* first = intermediate ? intermediate : target;
    // After a single pass this is the target itself, which is returned with the mirrored wrap.
    // With two passes the target is set to clamp before the second. A caller that needs a
    // particular wrap sets it afterwards, as bloom does.
    first->setWrapFlags(kWrapMirroredRepeat);
    FrameBufferPtr fb = frameBufferFor(first);
    if (radiusX > 0.0f)
        blurPass(source, radiusX, false, spread, first, fb.get(), float(w), float(h));
    if (radiusY > 0.0f)
    {
        Vantu::Texture* second = source;
        // After a horizontal pass the vertical one must read that result, or the horizontal blur
        // would be lost. Without one it reads the source and keeps the frame buffer made above.
        if (radiusX > 0.0f)
        {
            target->setWrapFlags(kWrapClampToEdge);
            second = first;
            fb = frameBufferFor(target);
        }
        blurPass(second, radiusY, true, spread, target, fb.get(), float(w), float(h));
    }
    // Drops the frame buffer before the intermediate texture is destroyed and before the guard
    // rebinds the caller's.
    fb.reset();
    if (intermediate)
        destroyTexture(intermediate);
    return target;
}

Vantu::Texture* bloom(const BloomSettings& s)
{
    Vantu::Texture* source = s.source;
    if (!usableSource(source, "bloom") || !usableTarget(s.target, "bloom"))
        return nullptr;
    PassGuard guard;
    // Covers both draws of the source, the bright pass and the final composite.
    WrapGuard sourceWrap(source, kWrapClampToEdge);
    const int w = source->getWidth();
    const int h = source->getHeight();

    // Bright pass into a nearest-filtered premultiplied render texture.
    Vantu::Texture* bright = createRenderTexture(w, h, TF_NEAREST);
    if (!bright)
        return nullptr;
    FrameBufferPtr brightFb = frameBufferFor(bright);
    {
        BitmapPtr b = effectBitmap(source, kShaderBloom);
        b->addShaderFloat("uPass", s.passValue);
        b->setShaderValue("uMul", s.mul, kBloomFloats);
        b->setShaderValue("uLuminanceVector", s.luminanceVector, kLuminanceFloats);
        drawInto(b.get(), bright, brightFb.get());
    }

    // The source, and the blurred bright pass added over it.
    NodePtr container(new Node());
    // The container owns both bitmaps, so these raw pointers are valid only until it is reset.
    Bitmap* sourceBitmap = Bitmap::fromTexture(source, container.get());
    sourceBitmap->visible = !s.hideSource;
    // Passing no target makes the blur return a new texture even when both radii are 0, so it is
    // this function's to destroy and is never the bright texture itself.
    Vantu::Texture* blurred = blurTexture(bright, s.radiusX, s.radiusY, s.blurSpread, s.blurFilter, nullptr);
    if (blurred)
        blurred->setWrapFlags(kWrapClampToEdge);
    Bitmap* bloomBitmap = Bitmap::fromTexture(blurred, container.get());
    bloomBitmap->blendAdd();
    bloomBitmap->visible = !s.hideBloom;

    Vantu::Texture* target = targetFor(source, s.targetFilter, s.target);
    // A missing target skips only the composite; the temporaries below are still freed and null is
    // returned.
    if (target)
    {
        FrameBufferPtr fb = frameBufferFor(target);
        drawInto(container.get(), target, fb.get());
    }
    // The children end with their container.
    container.reset();
    // The bitmaps drawing with the two temporary textures are gone by now, and this frame buffer
    // has to go before the texture it wraps.
    brightFb.reset();
    if (blurred)
        destroyTexture(blurred);
    destroyTexture(bright);
    return target;
}

// ---- Single-pass effects ----------------------------------------------------------------------

Vantu::Texture* colorMatrixTexture(Vantu::Texture* source, const float matrix[16], TexFilter filter,
                                   Vantu::Texture* target)
{
    // Checked here because singlePass knows nothing of the matrix, and the callback would hand the
    // null pointer on as uniform data.
    if (!VANTU_VERIFY(matrix != nullptr, "colorMatrixTexture: no matrix"))
        return nullptr;
    return singlePass("colorMatrixTexture", source, filter, target, kShaderColorMatrix,
                      [matrix](Bitmap& b) { b.setShaderValue(kColorMatrixUniform, matrix, kColorMatrixFloats); });
}

Vantu::Texture* glitchTexture(Vantu::Texture* source, float amount, float vertical, float bigGlitchAmount,
                              float resolutionDivider, TexFilter filter, Vantu::Texture* target)
{
    // The uniform's order differs from the parameter order: bigGlitchAmount comes second and
    // vertical third.
    const float values[kGlitchFloats] = {amount, bigGlitchAmount, vertical, resolutionDivider};
    return singlePass("glitchTexture", source, filter, target, kShaderGlitch,
                      [&values](Bitmap& b) { b.setShaderValue(kGlitchUniform, values, kGlitchFloats); });
}

Vantu::Texture* rgbOffsetTexture(Vantu::Texture* source, Vantu::Vector2 red, Vantu::Vector2 green, Vantu::Vector2 blue,
                                 TexFilter filter, Vantu::Texture* target)
{
    // singlePass makes the same check, but the divisions below come before it and need a source
    // with a real size.
    if (!usableSource(source, "rgbOffsetTexture"))
        return nullptr;
    const float w = float(source->getWidth());
    const float h = float(source->getHeight());
    // Converts pixel offsets to fractions of the texture, with x negated and y kept. On a 200 x
    // 100 source, a red offset of (4, 5) becomes (-0.02, 0.05).
    const float values[kRgbOffsetFloats] = {-red.x / w, red.y / h, -green.x / w, green.y / h, -blue.x / w, blue.y / h};
    // Has to outlive the singlePass call, since the source is sampled inside it.
    WrapGuard sourceWrap(source, kWrapMirroredRepeat);
    return singlePass("rgbOffsetTexture", source, filter, target, kShaderRgbOffset,
                      [&values](Bitmap& b) { b.setShaderValue("uRGBOffset", values, kRgbOffsetFloats); });
}

// ---- Copies -----------------------------------------------------------------------------------

Vantu::Texture* copyTexture(Vantu::Texture* source)
{
    if (!usableSource(source, "copyTexture"))
        return nullptr;
    // The copy has the source's exact size, so nearest filtering has nothing to interpolate.
    Vantu::Texture* copy = createRenderTexture(source->getWidth(), source->getHeight(), TF_NEAREST);
    if (copy)
        copyInto(copy, source);
    return copy;
}

void copyInto(Vantu::Texture* target, Vantu::Texture* source)
{
    // The null test comes before usableTarget, which accepts null.
    if (!usableSource(source, "copyInto") || !VANTU_VERIFY(target, "copyInto: no target") ||
        !usableTarget(target, "copyInto"))
        return;
    // In place of starting a frame: whatever the caller had bound comes back afterwards.
    PassGuard guard;
    // The camera and scissor take the source's size; the target's own size is not consulted.
    const int w = source->getWidth();
    const int h = source->getHeight();
    RenderContext ctx(Vantu::Graphic::getCurrent());
    Scene scene;
    scene.stopListening();
    scene.clearColor = r::Color(0.0f, 0.0f, 0.0f, 0.0f);
    BitmapPtr b(Bitmap::fromTexture(source, &scene));
    scene.setupCamera(&ctx, w, h);
    ctx.pushScissor();
    ctx.setScissor(0, 0, w, h);
    {
        // The inner block ends the frame buffer's life as soon as the draw is done, before the
        // scissor is popped.
        FrameBufferPtr fb = frameBufferFor(target);
        scene.drawNodeTo(&ctx, &scene, target, fb.get(), Pass_Basic);
    }
    ctx.popScissor();
    // The bitmap is a child of the scene but is owned by this pointer, so it is destroyed before
    // the scene is disposed of and cannot end twice.
    b.reset();
    scene.dispose();
}

} // namespace r2
