/*
 * Issues draws through the current GraphicContext, with a matrix stack and a colour and blend
 * state that can be pushed and popped. A typical draw copies the caller's vertices into a
 * transient range laid out by the current vertex format, finds a program, uploads the matrices and
 * draws. The current program, the vertex format and the table of basic shaders are shared by all
 * Graphic objects, while matrices and drawing state belong to one object. Texture, vertex format,
 * blend state and colour must be set before the draw, because the choice of a basic shader reads
 * them at that moment.
 */
#include "engine_cpp/1-graphics/Graphic.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-game_elements/Painter.h"
#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/GraphicStates.h"
#include "engine_cpp/1-graphics/ShaderParam.h"
#include "engine_cpp/1-graphics/ShaderProgram.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "engine_cpp/1-resources/ResHBase.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <cstring>

namespace Vantu {

namespace {

// None of these is owned here. The program and format outlive a single draw and apply to whichever
// Graphic draws next, so code that changes them for its own use has to put them back.
Graphic* g_currentGraphic = nullptr;
ShaderProgram* g_currentProgram = nullptr;
VertexDeclIdx g_currentVertexFormat;

// The basic shaders: keys and programs side by side, unordered.
struct BasicShaderTable
{
    std::array<uint32_t, kMaxBasicShaders> m_keys{};
    std::array<ShaderProgram*, kMaxBasicShaders> m_programs{};
    uint32_t m_count = 0;

    // A linear search over the used part of the table. The result stays valid only until an entry
    // is removed, since removal moves the last entry into the gap.
    int32_t find(uint32_t key) const
    {
        for (uint32_t i = 0; i < m_count; ++i)
            if (m_keys[i] == key)
                return static_cast<int32_t>(i);
        return -1;
    }
};
BasicShaderTable g_basicShaders;
// The flag words whose missing program has been reported: a failed program is named once, not
// at every draw that needs it, until a program is set for that word again.
std::bitset<kMaxBasicShaders> g_missingReported;
// The same for a program that lacks the colour uniform its word asks for.
std::bitset<kMaxBasicShaders> g_noColorReported;
// Goes up with each accepted setBasicShader() and with each releaseBasicShaders(), so an unchanged
// value means that the table has not been touched in between.
uint64_t g_basicShaderRevision = 0;

// Built-in parameter indices of every program.
enum BuiltinParam : int32_t
{
    kParamModelView = 0,
    kParamProjection = 1,
    kParamModelViewProjection = 2,
    kParamModelViewIT = 3,
    kParamTextureMatrix = 4,
};

constexpr uint8_t kPrimitiveTriangleStrip = static_cast<uint8_t>(PrimitiveType::TriangleStrip);
constexpr uint32_t kPrimitiveKinds = 5;
constexpr uint32_t kBasicShaderKinds = 8;
// Older naming of the basic shaders by kind.
constexpr uint32_t kFlagsOfKind[kBasicShaderKinds] = {
    kBasicShaderVertexColor | kBasicShaderTexture,
    kBasicShaderVertexColor,
    kBasicShaderTexture,
    kBasicShaderVertexColor | kBasicShaderTexture | kBasicShaderPremulAlpha,
    kBasicShaderUniformColor | kBasicShaderTexture,
    0,
    kBasicShaderUniformColor,
    kBasicShaderUniformColor | kBasicShaderTexture,
};
static_assert(std::size(kFlagsOfKind) == kBasicShaderKinds);

constexpr uint8_t kTextureStage = static_cast<uint8_t>(ShaderStage::Fragment);
constexpr float kOrthoDepth = 10000.0f;
constexpr uint32_t kMaxViewportValue = 0xFFFF;

GraphicContext* context()
{
    return GraphicContext::GetCurrent();
}

// Both applyBlendMode() and chooseBasicShader() look at this one slot, so a texture bound to
// another slot affects neither the blend state nor the choice of shader.
Texture* boundTexture()
{
    GraphicContext* c = context();
    return c ? c->GetTexture(kTextureStage, 0) : nullptr;
}

bool isPremultiplied(const Texture* texture)
{
    return texture && (texture->getFlags() & kTexturePremultiplied) != 0;
}

// Every own blend state starts from the default description; registered on first use only.
BlendStateIdx ownBlendState(uint8_t srcColor, uint8_t dstColor, uint8_t srcAlpha, uint8_t dstAlpha)
{
    return GraphicContext::CreateBlendState(BlendStateDesc::withFactors(srcColor, dstColor, srcAlpha, dstAlpha));
}

uint16_t clampTo16(int64_t v)
{
    // Limits instead of wrapping: -5 becomes 0 and 70000 becomes 65535, where a plain cast would
    // give 65531 and 4464.
    return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, kMaxViewportValue));
}

Matrix44 displayOrtho(float nearZ, float farZ)
{
    // Reads the logical size at the time of the call, so a resize reaches the projection at the
    // next begin(). Without a DeviceMgr there is no size to use and the projection is the
    // identity.
    DeviceMgr* devices = DeviceMgr::getSingleton();
    if (!devices)
        return Matrix44::identity;
    return Matrix44::ortho(0.0f, static_cast<float>(devices->getWidth()), static_cast<float>(devices->getHeight()),
                           0.0f, nearZ, farZ);
}

// A texture's logical size; 1 for a zero side so texture coordinates stay finite.
float logicalSize(uint16_t pixels, float scaleFactor)
{
    // Truncated to whole units: 255 pixels at a factor of 0.5 give 127, not 127.5.
    const float size = std::trunc(static_cast<float>(pixels) * scaleFactor);
    return size > 0.0f ? size : 1.0f;
}

} // namespace

Graphic::Graphic()
{
    // pushState() refuses to go past this depth, so its pushes do not reallocate the matrices.
    m_matrixStack.reserve(kMaxStackDepth);
    // The base level. popState() does not remove it, so back() has a matrix to return.
    m_matrixStack.push_back(Matrix44::identity);
    m_projection = displayOrtho(-kOrthoDepth, kOrthoDepth);
}

Graphic::~Graphic()
{
    if (g_currentGraphic == this)
        g_currentGraphic = nullptr;
}

// ---- Frame and flags ------------------------------------------------------------------------

void Graphic::clear(const Color& clearColor, bool color, bool depth, bool stencil)
{
    const uint8_t flags = (color ? kClearColor : 0) | (depth ? kClearDepth : 0) | (stencil ? kClearStencil : 0);
    if (GraphicContext* c = context())
        c->Clear(flags, clearColor, 1.0f, 0);
}

void Graphic::unsupportedOperation()
{
    VANTU_ASSERT(false);
}

// Resets the view, the matrix on top and the projection. Colour, alpha and blend mode in m_state
// carry over from the previous frame.
void Graphic::begin()
{
    // An unbalanced push carries over into this frame; say so, the stacks stay as they are.
    VANTU_ASSERT(m_stateCount == 0, "%u drawing states still pushed at the start of a frame", m_stateCount);
    m_viewInverse = Matrix44::identity;
    m_viewInverseRotation = Matrix44::identity;
    loadMatrix(Matrix44::identity);
    setProjection(displayOrtho(-kOrthoDepth, kOrthoDepth));
    if (m_clearOnReset)
        clear(Color(0.0f, 0.0f, 0.0f, 1.0f), true, true, true);
}

void Graphic::drawObject(Painter* painter)
{
    // begin() and end() run for a null painter too, so such a frame is still cleared when
    // m_clearOnReset is set.
    begin();
    if (painter)
        painter->paint(this);
    end();
}

// ---- Colour and state -----------------------------------------------------------------------

void Graphic::multiplyColor(float r, float g, float b)
{
    // Only the three colour components are scaled; alpha stays as it is. Repeated calls accumulate
    // until the state is set again or popped.
    m_state.m_color.r *= r;
    m_state.m_color.g *= g;
    m_state.m_color.b *= b;
}

void Graphic::setColor(float r, float g, float b)
{
    m_state.m_color.r = r;
    m_state.m_color.g = g;
    m_state.m_color.b = b;
}

// Turns the blend mode of the drawing state into a blend state of the context. The bound texture
// decides between the straight and the premultiplied variant, so it has to be bound first.
void Graphic::applyBlendMode()
{
    GraphicContext* c = context();
    if (!c)
        return;
    const bool premultiplied = isPremultiplied(boundTexture());
    // Stays a default id for TT_OPAQUE and for an unknown mode. isBlendingEnabled() reports
    // blending only for a valid id.
    BlendStateIdx id;
    switch (m_state.m_blendMode)
    {
    case TT_OPAQUE: break;
    case TT_CLIP_ALPHA:
    case TT_ALPHA:
        id = premultiplied ? GraphicContext::GetAlphaBlendStatePremultiplied() : GraphicContext::GetAlphaBlendState();
        break;
    case TT_ADD:
        id = premultiplied ? GraphicContext::GetAddBlendStatePremultiplied() : GraphicContext::GetAddBlendState();
        break;
    case TT_SCREEN:
    {
        // Adding both terms gives src * (1 - dst) + dst, so 0.5 over 0.5 gives 0.75. The
        // function-local static registers the state the first time this mode is used, not at
        // program start.
        static const BlendStateIdx s_screen = ownBlendState(kBlendInvDstColor, kBlendOne, kBlendDstAlpha, kBlendZero);
        id = s_screen;
        break;
    }
    case TT_MULTIPLY:
    {
        // The colour becomes src * dst and the alpha the product of both alphas, so white leaves
        // the colour underneath unchanged.
        static const BlendStateIdx s_multiply = ownBlendState(kBlendDstColor, kBlendZero, kBlendDstAlpha, kBlendZero);
        id = s_multiply;
        break;
    }
    case TT_ALPHA_MULTIPLY:
    {
        // The colour is src * dst + dst * (1 - srcAlpha). For alpha the two terms add up to the
        // destination's own value, so the target keeps its alpha.
        static const BlendStateIdx s_alphaMultiply = ownBlendState(kBlendDstColor, kBlendInvSrcAlpha, kBlendDstAlpha,
                                                                   kBlendInvSrcAlpha);
        id = s_alphaMultiply;
        break;
    }
    case TT_ERASE:
    {
        // Nothing of the source is added; the target is only scaled by 1 - src. A white source
        // with alpha 1 clears it and a black one with alpha 0 leaves it alone.
        static const BlendStateIdx s_erase = ownBlendState(kBlendZero, kBlendInvSrcColor, kBlendZero,
                                                           kBlendInvSrcColor);
        id = s_erase;
        break;
    }
    default: VANTU_ASSERT(false, "blend mode %d", static_cast<int>(m_state.m_blendMode)); break;
    }
    c->SetBlendState(id);
}

void Graphic::pushState()
{
    // Both stacks take the push or neither does, so later pops restore matching levels.
    if (m_matrixStack.size() >= kMaxStackDepth || m_stateCount >= kMaxStackDepth)
    {
        VANTU_REPORT(-1, "matrixStack.size() < NB_MAX_CONTEXTS");
        return;
    }
    m_stateStack[m_stateCount++] = m_state;
    // Copied first so that the push does not take a reference into the vector it is growing. The
    // new level starts equal to the old one, and later transforms change only the copy.
    const Matrix44 copy = m_matrixStack.back();
    m_matrixStack.push_back(copy);
}

void Graphic::popState()
{
    // With balanced calls the matrix stack is one level higher than the state stack, because of
    // the base matrix. A pop too many is reported and changes neither.
    if (m_matrixStack.size() <= 1 || m_stateCount == 0)
    {
        VANTU_REPORT(-1, "matrixStack.size() > 1");
        return;
    }
    m_matrixStack.pop_back();
    m_state = m_stateStack[--m_stateCount];
}

// ---- Transforms -----------------------------------------------------------------------------

void Graphic::translate(float x, float y, float z)
{
    Matrix44& t = top();
    const float v[3] = {x, y, z};
    for (int axis = 0; axis < 3; ++axis)
    {
        if (v[axis] == 0.0f)
            continue;
        // Adds v times the matching column to the translation column (elements 3, 7 and 11), which
        // equals multiplying by a translation on the right. The offset is therefore in local
        // units: under an x scale of 2, translate(10, 0, 0) moves by 20. The bottom row is not
        // touched, which fits matrices without a perspective part.
        for (int row = 0; row < 3; ++row)
            t.m[4 * row + 3] += v[axis] * t.m[4 * row + axis];
    }
}

void Graphic::scale(float x, float y, float z)
{
    top().scale(Vector3(x, y, z));
}

void Graphic::removeRotation()
{
    // Rebuilds the matrix from the identity with only the translation and scale read from the
    // current one, so whatever else it held is dropped.
    const Matrix44 m = getModelView();
    Matrix44 kept = Matrix44::identity;
    kept.setTranslation(m.getTranslation());
    kept.scale(m.getScale());
    loadMatrix(kept);
}

void Graphic::rotate(const Vector3& degrees)
{
    // Rotations do not commute: another order of these three calls gives a different orientation
    // for the same angles.
    rotateY(degrees.y);
    rotateX(degrees.x);
    rotateZ(degrees.z);
}

void Graphic::setViewInverse(const Matrix44& m)
{
    m_viewInverse = m;
    // The second matrix keeps the view's axes without its position, for turning things towards the
    // viewer without moving them. Both are reset in begin().
    m_viewInverseRotation = m;
    m_viewInverseRotation.setTranslation(0.0f, 0.0f, 0.0f);
}

Vector3 Graphic::transformPoint(float x, float y, float z)
{
    return getModelView().transformPoint(Vector3(x, y, z));
}

bool Graphic::isPointInLocalRect(float x, float y, float left, float top, float right, float bottom)
{
    // Brings the point into local space instead of transforming the rectangle, so rotated and
    // scaled rectangles work too. Under a matrix that maps x to 100 + 2x, a point at 120 is tested
    // as 10. The edges count as inside, and a rectangle with left greater than right contains
    // nothing.
    const Vector3 q = getModelView().getInverse().transformPoint(Vector3(x, y, 0.0f));
    return left <= q.x && q.x <= right && top <= q.y && q.y <= bottom;
}

void Graphic::setScissor(uint16_t x, uint16_t y, uint16_t width, uint16_t height)
{
    if (GraphicContext* c = context())
        c->SetScissor(x, y, width, height);
    // Remembered even when there is no context to send it to.
    m_scissor = ScissorRect{x, y, width, height};
}

// Sends a rectangle to the context but does not store it in m_scissor, unlike setScissor().
void Graphic::applyScissor(const ScissorRect& rect)
{
    GraphicContext* c = context();
    if (!c)
        return;
    if (rect.x != 0 || rect.y != 0 || rect.width != 0 || rect.height != 0)
        c->SetScissor(clampTo16(rect.x), clampTo16(rect.y), clampTo16(rect.width), clampTo16(rect.height));
    else
        c->SetScissor(0, 0, 0, 0);
}

Graphic* Graphic::getCurrent()
{
    return g_currentGraphic;
}
void Graphic::setCurrent(Graphic* graphic)
{
    g_currentGraphic = graphic;
}

// ---- Draws ----------------------------------------------------------------------------------

void Graphic::getLogicalSize(const Texture& texture, float& width, float& height)
{
    // The size in which the source rectangles of drawTexturedRect() are given; it can differ from
    // the pixel size through the scale factor.
    width = logicalSize(texture.getWidth(), texture.getScaleFactor());
    height = logicalSize(texture.getHeight(), texture.getScaleFactor());
}

// A program set by the caller wins. Otherwise the choice is made anew for this draw, and
// chooseBasicShader() may also upload the colour uniform, so this is more than a lookup.
ShaderProgram* Graphic::programForDraw()
{
    return g_currentProgram ? g_currentProgram : chooseBasicShader();
}

// Moves caller memory into the frame's transient buffer. The byte count comes from the current
// vertex format, so the vertices must be laid out exactly in that format.
bool Graphic::copyVertices(const void* vertices, uint32_t count, VertexRange& range)
{
    const uint32_t stride = GraphicContext::GetVertexStride(g_currentVertexFormat);
    // Nothing to draw, or nothing to draw it with: reported, and no range is touched.
    if (!VANTU_VERIFY(count != 0 && vertices != nullptr && stride != 0, "vertex count %u, stride %u", count, stride))
        return false;
    range = GraphicContext::AllocTransientVertices(g_currentVertexFormat, count, 0);
    // Computed in 64 bits: 200000000 vertices of 24 bytes are 4800000000 bytes, which would wrap
    // in 32 bits and slip past the size check.
    const uint64_t bytes = static_cast<uint64_t>(count) * stride;
    // A refused request answers an empty range: never write more than it holds.
    if (!VANTU_VERIFY(range.m_cpu != nullptr && bytes <= range.m_size, "%u vertices do not fit the frame's buffer",
                      count))
        return false;
    std::memcpy(range.m_cpu, vertices, static_cast<size_t>(bytes));
    return true;
}

void Graphic::drawArrays(uint8_t kind, uint32_t instances)
{
    GraphicContext* c = context();
    if (!c)
        return;
    // An index buffer left bound from an earlier draw would otherwise apply to this one too.
    c->SetIndexBuffer(nullptr);
    ShaderProgram* program = programForDraw();
    // Without a program there is nothing to draw with; chooseBasicShader has said so.
    if (!program)
        return;
    uploadMatrices(program);
    c->Draw(program, static_cast<PrimitiveType>(kind), instances);
}

void Graphic::drawVertices(uint8_t kind, const void* vertices, uint32_t count, uint32_t instances)
{
    GraphicContext* c = context();
    VertexRange range;
    if (!c || !copyVertices(vertices, count, range))
        return;
    c->SetVertexRange(range);
    drawArrays(kind, instances);
    // Calls the context directly. Graphic's own setVertexBuffer(nullptr) would also clear the
    // current vertex format, which the caller's next drawVertices() still needs. This line is
    // reached even when drawArrays() found no program.
    c->SetVertexBuffer(nullptr);
}

// Draws whatever vertex and index buffers the caller has bound and leaves them bound, whereas
// drawArrays() drops the index buffer first.
void Graphic::drawBound(uint8_t kind)
{
    GraphicContext* c = context();
    if (!c)
        return;
    ShaderProgram* program = programForDraw();
    // Without a program there is nothing to draw with; chooseBasicShader has said so.
    if (!program)
        return;
    uploadMatrices(program);
    c->Draw(program, static_cast<PrimitiveType>(kind), 1);
}

// Copies vertices and indices and finds the program before binding anything, so an early return
// leaves the context's buffers as they were. After the draw both are unbound, because the ranges
// are transient.
template <typename Index>
void Graphic::drawIndexed(uint8_t kind, const void* vertices, uint32_t vertexCount, const Index* indices,
                          uint32_t indexCount)
{
    GraphicContext* c = context();
    VertexRange vertexRange;
    if (!c || !copyVertices(vertices, vertexCount, vertexRange))
        return;
    if (!VANTU_VERIFY(indexCount != 0 && indices != nullptr))
        return;
    // Settled at compile time from the index type: 0x04 for 4-byte indices, none for 2-byte ones.
    constexpr uint32_t kIndexFlags = sizeof(Index) == 4 ? 0x04u : 0u;
    const IndexRange indexRange = GraphicContext::AllocTransientIndices(indexCount, kIndexFlags);
    const uint64_t bytes = static_cast<uint64_t>(indexCount) * sizeof(Index);
    if (!VANTU_VERIFY(indexRange.m_cpu != nullptr && bytes <= indexRange.getSizeInBytes(),
                      "%u indices do not fit the frame's buffer", indexCount))
        return;
    std::memcpy(indexRange.m_cpu, indices, static_cast<size_t>(bytes));
    ShaderProgram* program = programForDraw();
    // Without a program there is nothing to draw with; chooseBasicShader has said so.
    if (!program)
        return;
    c->SetVertexRange(vertexRange);
    c->SetIndexRange(indexRange);
    uploadMatrices(program);
    c->Draw(program, static_cast<PrimitiveType>(kind), 1);
    c->SetVertexBuffer(nullptr);
    c->SetIndexBuffer(nullptr);
}

void Graphic::drawIndexed32(uint8_t kind, const void* vertices, uint32_t vertexCount, const uint32_t* indices,
                            uint32_t indexCount)
{
    drawIndexed(kind, vertices, vertexCount, indices, indexCount);
}

void Graphic::drawIndexed16(uint8_t kind, const void* vertices, uint32_t vertexCount, const uint16_t* indices,
                            uint32_t indexCount)
{
    drawIndexed(kind, vertices, vertexCount, indices, indexCount);
}

void Graphic::drawImage(float x, float y, float w, float h, Texture* texture, float srcX, float srcY, float z)
{
    // The source rectangle has the size of the target, so the image is not scaled in logical
    // units: srcX 64 with w 32 covers 64 to 96 of the texture.
    drawTexturedRect(x, y, w, h, texture, srcX, srcY, srcX + w, srcY + h, z);
}

void Graphic::fillRect(float x, float y, float w, float h, float z)
{
    // Without a texture the four source coordinates are not read.
    drawTexturedRect(x, y, w, h, nullptr, 0.0f, 0.0f, 0.0f, 0.0f, z);
}

void Graphic::drawTexturedRect(float x, float y, float w, float h, Texture* texture, float srcX0, float srcY0,
                               float srcX1, float srcY1, float z)
{
    constexpr uint32_t kCorners = 4;
    // Three floats of position, two of texture coordinate and four of colour: the largest vertex
    // this method writes.
    constexpr uint32_t kMaxFloats = 9;
    const Color color(m_state.m_color.r, m_state.m_color.g, m_state.m_color.b, m_state.m_alpha);
    // Each component on its own: a component above 1 must not hide another below it.
    const bool tinted = !(color.r == 1.0f && color.g == 1.0f && color.b == 1.0f && color.a == 1.0f);

    // These flags describe the vertices written below. The conditions on texture and tinted must
    // stay the same in both places, or the stride would no longer match the data.
    uint32_t flags = kVertexFormatPosition | (texture ? uint32_t(kVertexFormatTexcoord0) : 0u);
    if (tinted)
        flags |= kVertexFormatColorFloat;

    // Corners in strip order: top left, top right, bottom left, bottom right. The two triangles
    // share the middle two corners.
    const float px[kCorners] = {x, x + w, x, x + w};
    const float py[kCorners] = {y, y, y + h, y + h};
    float u[kCorners] = {};
    float v[kCorners] = {};
    if (texture)
    {
        float tw = 1.0f, th = 1.0f;
        getLogicalSize(*texture, tw, th);
        // From logical units to texture coordinates: with a logical width of 256, a source of 64
        // to 96 becomes 0.25 to 0.375.
        const float u0 = srcX0 / tw, u1 = srcX1 / tw, v0 = srcY0 / th, v1 = srcY1 / th;
        u[0] = u0, u[1] = u1, u[2] = u0, u[3] = u1;
        v[0] = v0, v[1] = v0, v[2] = v1, v[3] = v1;
    }
    float vertices[kCorners * kMaxFloats];
    // Packed without gaps for absent parts: a plain rectangle uses 3 floats per corner, a textured
    // and tinted one all 9.
    float* out = vertices;
    for (uint32_t i = 0; i < kCorners; ++i)
    {
        *out++ = px[i];
        *out++ = py[i];
        *out++ = z;
        if (texture)
        {
            *out++ = u[i];
            *out++ = v[i];
        }
        if (tinted)
        {
            *out++ = color.r;
            *out++ = color.g;
            *out++ = color.b;
            *out++ = color.a;
        }
    }

    // Bound before applyBlendMode(), which checks this very texture for premultiplied alpha. For
    // an untextured rectangle the null also drops a texture left from before.
    setTexture(kTextureStage, 0, texture);
    applyBlendMode();
    // The caller's format is given back afterwards: a later drawVertices still reads its layout.
    const VertexDeclIdx previousFormat = g_currentVertexFormat;
    setVertexFormat(flags);
    // The colour now travels in the vertices, if at all; no uniform colour is wanted.
    const DrawingState saved = m_state;
    // Back to white with alpha 1, chooseBasicShader() sees no tint in the state and does not ask
    // for the uniform colour variant, so the tint is not applied twice.
    m_state.m_color = Color();
    m_state.m_alpha = 1.0f;
    drawPrimitives(kPrimitiveTriangleStrip, 2, vertices);
    g_currentVertexFormat = previousFormat;
    // The slot ends up empty and does not get back a texture bound before this call. The blend
    // state set above also stays in the context.
    setTexture(kTextureStage, 0, nullptr);
    m_state.m_color = saved.m_color;
    m_state.m_alpha = saved.m_alpha;
}

void Graphic::drawPrimitives(uint8_t kind, uint32_t primitiveCount, const void* vertices)
{
    // No primitives, nothing read.
    if (primitiveCount == 0)
        return;
    // Converts primitives to vertices first: 2 triangles of a strip read 4 vertices, as a list 6.
    drawVertices(kind, vertices, getVertexCount(kind, primitiveCount), 1);
}

void Graphic::drawIndexedPrimitives(uint8_t kind, uint32_t vertexCount, const void* vertices, uint32_t primitiveCount,
                                    const uint16_t* indices)
{
    if (primitiveCount == 0)
        return;
    // Here the primitive count determines the number of indices, while vertexCount says how many
    // vertices are copied.
    drawIndexed16(kind, vertices, vertexCount, indices, getVertexCount(kind, primitiveCount));
}

uint32_t Graphic::getVertexCount(uint8_t kind, uint32_t n)
{
    switch (static_cast<PrimitiveType>(kind))
    {
    case PrimitiveType::TriangleList: return 3 * n;
    // Strips share vertices: 5 triangles need 7. For n = 0 this still answers 2, and a line strip
    // 1, which is why both callers here return on zero primitives before asking.
    case PrimitiveType::TriangleStrip: return n + 2;
    case PrimitiveType::LineList: return 2 * n;
    case PrimitiveType::LineStrip: return n + 1;
    case PrimitiveType::PointList: return n;
    }
    VANTU_ASSERT(false, "primitive kind %u", static_cast<unsigned>(kind));
    // An unknown kind ends as a count of 0, which the copying step then refuses, so nothing is
    // drawn.
    return 0;
}
static_assert(kPrimitiveKinds == static_cast<uint32_t>(PrimitiveType::PointList) + 1);

// ---- Vertex format, program and basic shaders ------------------------------------------------

VertexDeclIdx Graphic::setVertexFormat(uint32_t flags)
{
    // Flags 0 select no format: an empty declaration has no stride to draw with.
    if (flags == 0)
    {
        g_currentVertexFormat = VertexDeclIdx();
        return g_currentVertexFormat;
    }
    // One element more than the attribute limit leaves room for the closing entry with m_count 0,
    // at which hasVertexColor() stops walking.
    VertexAttribute attributes[kMaxVertexAttributes + 1];
    uint32_t stride = 0;
    makeVertexDecl(flags, attributes, &stride);
    g_currentVertexFormat = GraphicContext::CreateVertexDecl(attributes);
    return g_currentVertexFormat;
}

VertexDeclIdx Graphic::getVertexFormat()
{
    return g_currentVertexFormat;
}
void Graphic::setVertexFormatId(VertexDeclIdx id)
{
    g_currentVertexFormat = id;
}
void Graphic::setShaderProgram(ShaderProgram* program)
{
    // Null hands the choice back to chooseBasicShader(). The pointer is stored without taking a
    // use or a load on the program.
    g_currentProgram = program;
}
ShaderProgram* Graphic::getShaderProgram()
{
    return g_currentProgram;
}

ShaderProgram* Graphic::getBasicShader(uint32_t flags)
{
    const int32_t i = g_basicShaders.find(flags);
    return i < 0 ? nullptr : g_basicShaders.m_programs[i];
}

void Graphic::setBasicShader(uint32_t flags, ShaderProgram* program)
{
    // The flag word also indexes the two bitsets. As keys are distinct and below this limit, the
    // table's arrays cannot run full either.
    if (flags >= kMaxBasicShaders)
    {
        VANTU_REPORT(-1, "g_basicShaders.capacity() > basicShaderFlags");
        return;
    }
    // The table's own use and load, taken before the old entry's are given back so that the
    // same program set twice never drops to zero in between.
    g_missingReported.reset(flags);
    g_noColorReported.reset(flags);
    ++g_basicShaderRevision;
    if (program)
    {
        if (program->getResourceMgr())
            ShaderProgResMgr::getSingleton()->addResource(program);
        ResHBase::loadIfManaged(program);
    }
    const int32_t i = g_basicShaders.find(flags);
    if (i >= 0)
    {
        ShaderProgram* old = g_basicShaders.m_programs[i];
        ResHBase::releaseIfManaged(old);
        ResHBase::unuseIfManaged(old);
        if (program)
        {
            g_basicShaders.m_programs[i] = program;
            return;
        }
        // Fills the gap with the last entry to keep the used part contiguous: with 5 entries,
        // removing slot 1 moves slot 4 there. If the removed entry is the last one, it is copied
        // onto itself and then cleared.
        const uint32_t last = --g_basicShaders.m_count;
        g_basicShaders.m_keys[i] = g_basicShaders.m_keys[last];
        g_basicShaders.m_programs[i] = g_basicShaders.m_programs[last];
        g_basicShaders.m_programs[last] = nullptr;
        return;
    }
    // Clearing a word that has no program changes no entry, though the revision has gone up and
    // both reports for the word are armed again.
    if (!program)
        return;
    const uint32_t at = g_basicShaders.m_count++;
    g_basicShaders.m_keys[at] = flags;
    g_basicShaders.m_programs[at] = program;
}

uint32_t Graphic::basicShaderFlagsOfKind(uint32_t kind)
{
    if (!VANTU_VERIFY(kind < kBasicShaderKinds, "basic shader kind %u", kind))
        return 0;
    return kFlagsOfKind[kind];
}

// Gives back the load and then the use that setBasicShader() took for each entry. Afterwards a
// draw without a program of its own is skipped, and reported again, until new basic shaders are
// set.
void Graphic::releaseBasicShaders()
{
    for (uint32_t i = 0; i < g_basicShaders.m_count; ++i)
    {
        ResHBase::releaseIfManaged(g_basicShaders.m_programs[i]);
        ResHBase::unuseIfManaged(g_basicShaders.m_programs[i]);
        g_basicShaders.m_programs[i] = nullptr;
    }
    g_basicShaders.m_count = 0;
    g_missingReported.reset();
    g_noColorReported.reset();
    ++g_basicShaderRevision;
}

uint64_t Graphic::getBasicShaderRevision()
{
    return g_basicShaderRevision;
}

uint32_t Graphic::getBasicShaderCount()
{
    return g_basicShaders.m_count;
}

bool Graphic::hasVertexColor()
{
    // No format means no attributes, so no vertex colour.
    if (!g_currentVertexFormat.isValid())
        return false;
    for (const VertexAttribute* a = GraphicContext::GetVertexDecl(g_currentVertexFormat); a->m_count != 0; ++a)
        if (a->m_semantic == VertexSemantic::Color)
            return true;
    return false;
}

bool Graphic::isBlendingEnabled()
{
    GraphicContext* c = context();
    return c && c->GetBlendState().isValid();
}

// Builds a flag word from the bound texture, the current vertex format and the drawing colour,
// then looks up its program. A textured, untinted draw without vertex colours asks for
// kBasicShaderTexture alone. Null means the draw has to be skipped.
ShaderProgram* Graphic::chooseBasicShader()
{
    Texture* texture = boundTexture();
    const bool premultipliedBlend = isPremultiplied(texture) && isBlendingEnabled();
    uint32_t flags = texture ? uint32_t(kBasicShaderTexture) : 0u;
    const float r = getRed(), g = getGreen(), b = getBlue(), a = getAlpha();
    // Vertex colours take precedence: with them in the format, the colour of the drawing state is
    // not used at all.
    if (hasVertexColor())
    {
        flags |= kBasicShaderVertexColor;
        // Only needed for vertex colours, which the shader has to multiply itself. A uniform
        // colour is multiplied by its alpha further down, before the upload.
        if (premultipliedBlend)
            flags |= kBasicShaderPremulAlpha;
    }
    else if (!(a == 1.0f && r == 1.0f && g == 1.0f && b == 1.0f)) // NaN counts as different
    {
        flags |= kBasicShaderUniformColor;
    }
    ShaderProgram* program = getBasicShader(flags);
    if (!program)
    {
        // The range test comes first because std::bitset::test throws for a position outside the
        // set.
        if (flags < kMaxBasicShaders && !g_missingReported.test(flags))
        {
            g_missingReported.set(flags);
            VANTU_REPORT(-1, "shader", "no basic shader for flags %u; draws that need it are skipped", flags);
        }
        return nullptr;
    }
    if ((flags & kBasicShaderUniformColor) != 0)
    {
        ShaderParam* param = program->getParam("uColor");
        if (!param)
        {
            if (flags < kMaxBasicShaders && !g_noColorReported.test(flags))
            {
                g_noColorReported.set(flags);
                VANTU_REPORT(-1, "param", "the basic shader for flags %u has no uColor; it draws untinted", flags);
            }
            return program;
        }
        // For premultiplied blending the colour is scaled by its alpha, so a red of 0.8 at alpha
        // 0.5 is sent as 0.4. The alpha itself is sent unchanged.
        const float m = premultipliedBlend ? a : 1.0f;
        const float value[4] = {r * m, g * m, b * m, a};
        param->setFloats(value, 1);
    }
    return program;
}

void Graphic::uploadMatrices(ShaderProgram* program)
{
    if (!program)
        return;
    const Matrix44& mv = m_matrixStack.back();
    // Parameters that a program does not have are passed over, so a shader need only declare the
    // matrices it uses. The matrices here are stored by rows, hence the transposed copies for a
    // column-major upload.
    auto set = [program](int32_t index, const Matrix44& columnMajor) {
        if (ShaderParam* p = program->getParam(index))
            p->setMatrix(columnMajor.m, AL_COLUMN_MAJOR);
    };
    set(kParamModelViewProjection, (m_projection * mv).transpose());
    set(kParamProjection, m_projection.transpose());
    set(kParamModelView, mv.transpose());
    // Tested beforehand so that programs without this parameter do not pay for the inverse.
    if (program->getParam(kParamModelViewIT))
    {
        Matrix44 affine = mv;
        // Forces the bottom row to that of an affine matrix, so a perspective part cannot get into
        // the inverse.
        affine.m[12] = 0.0f, affine.m[13] = 0.0f, affine.m[14] = 0.0f, affine.m[15] = 1.0f;
        // Read column-major, the inverse's rows are the inverse transpose.
        set(kParamModelViewIT, affine.getInverse());
    }
    set(kParamTextureMatrix, m_textureMatrix.transpose());
}

// ---- Pass-throughs --------------------------------------------------------------------------

BlendStateIdx Graphic::getBlendState()
{
    // Without a context the getters from here on answer a default id, null or false, and the
    // setters pass nothing on.
    return context() ? context()->GetBlendState() : BlendStateIdx();
}
void Graphic::setBlendState(BlendStateIdx id)
{
    if (context())
        context()->SetBlendState(id);
}
DepthStateIdx Graphic::getDepthState()
{
    return context() ? context()->GetDepthState() : DepthStateIdx();
}
void Graphic::setDepthState(DepthStateIdx id)
{
    if (context())
        context()->SetDepthState(id);
}
StencilStateIdx Graphic::getStencilState()
{
    return context() ? context()->GetStencilState() : StencilStateIdx();
}
void Graphic::setStencilState(StencilStateIdx id)
{
    if (context())
        context()->SetStencilState(id);
}
RasterStateIdx Graphic::getRasterState()
{
    return context() ? context()->GetRasterState() : RasterStateIdx();
}
void Graphic::setRasterState(RasterStateIdx id)
{
    if (context())
        context()->SetRasterState(id);
}
bool Graphic::getWireframe()
{
    return context() && context()->GetWireframe();
}
void Graphic::setWireframe(bool wireframe)
{
    if (context())
        context()->SetWireframe(wireframe);
}
Texture* Graphic::getTexture(uint8_t stage, uint8_t slot)
{
    return context() ? context()->GetTexture(stage, slot) : nullptr;
}
void Graphic::setTexture(uint8_t stage, uint8_t slot, Texture* texture)
{
    if (context())
        context()->SetTexture(stage, slot, texture, kTextureOwnSamplerFlags);
}
void Graphic::setConstantBuffer(uint8_t stage, uint8_t slot, GpuBuffer* buffer)
{
    if (context())
        context()->SetConstantBuffer(stage, slot, buffer);
}
void Graphic::setVertexRange(const VertexRange& range)
{
    // The format follows the bound range, so that hasVertexColor() and the choice of shader
    // describe the data drawn by drawBound(). It is updated even without a context.
    g_currentVertexFormat = range.m_vertexDecl;
    if (context())
        context()->SetVertexRange(range);
}
void Graphic::setVertexBuffer(VertexBuffer* buffer)
{
    // Unbinding also clears the format, after which copyVertices() has no stride and refuses to
    // draw until a format is set.
    g_currentVertexFormat = buffer ? buffer->getVertexDecl() : VertexDeclIdx();
    if (context())
        context()->SetVertexBuffer(buffer);
}
void Graphic::setIndexRange(const IndexRange& range)
{
    if (context())
        context()->SetIndexRange(range);
}
void Graphic::setIndexBuffer(IndexBuffer* buffer)
{
    if (context())
        context()->SetIndexBuffer(buffer);
}
void Graphic::setViewport(uint16_t x, uint16_t y, uint16_t width, uint16_t height)
{
    if (context())
        context()->SetViewport(x, y, width, height);
}
void Graphic::setViewport(const float (&rect)[4])
{
    auto toInt = [](float f) {
        // Limits the float before the cast, which would be undefined for huge values. The bounds
        // lie just outside the 16-bit range, so clampTo16() settles the rest: 70000 becomes 65536
        // and then 65535. NaN and infinities become 0.
        return std::isfinite(f) ? static_cast<int64_t>(std::trunc(std::clamp(f, -1.0f, 65536.0f))) : 0;
    };
    setViewport(clampTo16(toInt(rect[0])), clampTo16(toInt(rect[1])), clampTo16(toInt(rect[2])),
                clampTo16(toInt(rect[3])));
}
void Graphic::resetStates()
{
    // Clears the shared program and format even without a context. The basic shaders, the matrix
    // stack and the drawing state are kept.
    g_currentProgram = nullptr;
    g_currentVertexFormat = VertexDeclIdx();
    if (context())
        context()->ResetStates();
}

} // namespace Vantu
