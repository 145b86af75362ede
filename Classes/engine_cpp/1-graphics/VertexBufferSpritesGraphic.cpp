/*
 * Collects quads on the CPU and draws them through a wrapped graphic as one triangle strip per run
 * of quads that share blend mode and texture and have no shader program of the caller's own. A
 * sprite call turns its corners into target space with the current context and passes a quad to
 * pushQuad, which appends it to the batch or draws the pending batch first. Calls that cannot be
 * batched, or that change state the queued quads depend on, flush before they reach the wrapped
 * graphic, so the submission order holds. begin() takes the starting transform and colour from the
 * wrapped graphic and loads identity there; end() draws what is left and undoes that.
 */
#include "engine_cpp/1-graphics/VertexBufferSpritesGraphic.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/Texture.h"

#include <algorithm>
#include <cstring>

namespace Vantu {

namespace {

constexpr uint8_t kTextureStage = static_cast<uint8_t>(ShaderStage::Fragment);
constexpr uint8_t kStrip = static_cast<uint8_t>(PrimitiveType::TriangleStrip);
// writeVertex lays its floats out in the order these two formats describe: position, then texture
// coordinates if there are any, then a four-float colour. A change to either format has to be
// matched there and in the colour offset that pushQuad picks.
constexpr uint32_t kUntexturedFormat = kVertexFormatPosition | kVertexFormatColorFloat;
constexpr uint32_t kTexturedFormat = kVertexFormatPosition | kVertexFormatTexcoord0 | kVertexFormatColorFloat;
constexpr uint32_t kTexcoordOffset = 3; // floats from a vertex's start
// Counted with the textured layout, so one capacity limit serves both kinds of batch.
constexpr uint32_t kBytesPerQuad = VertexBufferSpritesGraphic::kVerticesPerQuad *
                                   VertexBufferSpritesGraphic::kFloatsTextured * sizeof(float);
// A full batch must fit one transient vertex buffer.
constexpr uint32_t kMaxCapacity = kTransientBufferCapacity / kBytesPerQuad;
// Quad corners in the order they are appended: the doubled first and last join consecutive
// quads in one strip through degenerate triangles.
constexpr uint32_t kCornerOrder[VertexBufferSpritesGraphic::kVerticesPerQuad] = {0, 0, 2, 1, 3, 3};

// Matrices are row-major with the translation in elements 3, 7 and 11. The bottom row is forced to
// 0 0 0 1 because setCorner never computes a w, so a projective row would be silently ignored
// there.
Matrix44 affine(const Matrix44& m)
{
    Matrix44 a = m;
    a.m[12] = 0.0f, a.m[13] = 0.0f, a.m[14] = 0.0f, a.m[15] = 1.0f;
    return a;
}

// Where a caller's strip keeps the parts the batch reads; not batchable when it holds anything
// a single quad colour could not stand for.
struct StripLayout
{
    // Stays false until layoutOf has accepted the whole declaration, so each early return there is
    // a refusal.
    bool m_batchable = false;
    uint32_t m_stride = 0;
    uint32_t m_positionOffset = 0;
    uint32_t m_positionCount = 0;
    bool m_hasTexcoord = false;
    uint32_t m_texcoordOffset = 0;
};

// Walks the declaration up to its end marker. Padding is skipped; the only attributes accepted are
// a float position of 2 or 3 components and a float pair of texture coordinates. A per-vertex
// colour, for example, makes the strip unbatchable, since a quad carries a single colour.
StripLayout layoutOf(VertexDeclIdx format)
{
    StripLayout layout;
    if (!format.isValid())
        return layout;
    layout.m_stride = GraphicContext::GetVertexStride(format);
    bool hasPosition = false;
    for (const VertexAttribute* a = GraphicContext::GetVertexDecl(format); !a->isEnd(); ++a)
    {
        if (a->m_semantic == VertexSemantic::Padding)
            continue;
        if (a->m_type != VertexComponentType::Float32)
            return layout;
        if (a->m_semantic == VertexSemantic::Position && (a->m_count == 2 || a->m_count == 3))
        {
            hasPosition = true;
            layout.m_positionOffset = a->m_offset;
            layout.m_positionCount = a->m_count;
        }
        else if (a->m_semantic == VertexSemantic::Texcoord0 && a->m_count == 2)
        {
            layout.m_hasTexcoord = true;
            layout.m_texcoordOffset = a->m_offset;
        }
        else
        {
            return layout;
        }
    }
    // With a stride of zero each vertex would be read from the same bytes, so such a format is
    // refused too.
    layout.m_batchable = hasPosition && layout.m_stride != 0;
    return layout;
}

void attributeList(uint32_t flags, VertexAttribute (&out)[kMaxVertexAttributes + 1])
{
    uint32_t stride = 0;
    makeVertexDecl(flags, out, &stride);
}

} // namespace

VertexBufferSpritesGraphic::VertexBufferSpritesGraphic(Graphic* target, uint32_t capacity) : GraphicWrapper(target)
{
    init(capacity);
}

// The base is initialised before the members, so target.get() still yields the pointer here; the
// move into m_ownedTarget comes afterwards.
VertexBufferSpritesGraphic::VertexBufferSpritesGraphic(std::unique_ptr<Graphic> target, uint32_t capacity)
    : GraphicWrapper(target.get()), m_ownedTarget(std::move(target))
{
    init(capacity);
}

// Wraps whichever graphic is current at construction and does not own it. Ring mode is entered
// only once all the buffer pairs exist.
VertexBufferSpritesGraphic::VertexBufferSpritesGraphic(uint32_t capacity, uint32_t ringSize)
    : GraphicWrapper(Graphic::getCurrent())
{
    init(capacity);
    // Without a ring there is nothing to rotate through: the transient buffers serve instead.
    if (!VANTU_VERIFY(ringSize > 0, "a sprite batcher needs at least one pair of vertex buffers"))
        return;
    VertexAttribute untextured[kMaxVertexAttributes + 1];
    VertexAttribute textured[kMaxVertexAttributes + 1];
    attributeList(kUntexturedFormat, untextured);
    attributeList(kTexturedFormat, textured);
    // Each ring buffer has room for a full batch, so the update in drawBatch cannot run past its
    // end.
    const uint32_t vertexCount = m_capacity * kVerticesPerQuad;
    for (uint32_t i = 0; i < ringSize; ++i)
    {
        VertexBuffer* plain = GraphicContext::CreateVertexBuffer(untextured, vertexCount, 0);
        VertexBuffer* withUV = GraphicContext::CreateVertexBuffer(textured, vertexCount, 0);
        // Each buffer goes into its ring before the pair is checked, so that shutdown() also
        // destroys the one that was made when its partner failed.
        if (plain)
            m_untexturedRing.push_back(plain);
        if (withUV)
            m_texturedRing.push_back(withUV);
        if (!VANTU_VERIFY(plain && withUV, "the sprite batcher's vertex buffers could not be made"))
        {
            // Also drops the complete pairs of earlier rounds and leaves the batcher in
            // DrawPrimitives mode.
            shutdown();
            return;
        }
    }
    // Set last: drawBatch uses one index for both rings and wraps it by the size of the textured
    // one, so both must be filled and equally long.
    m_mode = Mode::Ring;
}

VertexBufferSpritesGraphic::~VertexBufferSpritesGraphic()
{
    shutdown();
}

void VertexBufferSpritesGraphic::init(uint32_t capacity)
{
    // An out-of-range capacity is reported and then clamped: 0 becomes 1, anything too large
    // becomes kMaxCapacity.
    if (!VANTU_VERIFY(capacity > 0 && capacity <= kMaxCapacity, "sprite capacity %u (1 to %u)", capacity, kMaxCapacity))
        capacity = std::clamp<uint32_t>(capacity, 1, kMaxCapacity);
    m_capacity = capacity;
    // Zeroed once: the attributes a degenerate vertex leaves unwritten are never garbage.
    m_vertexData = std::make_unique<float[]>(size_t(capacity) * kVerticesPerQuad * kFloatsTextured);
    // Must follow the allocation, because it takes the write cursor from m_vertexData.
    resetBatch();
}

// Runs on a failed ring construction and again from the destructor; the cleared rings leave the
// second call nothing to destroy.
void VertexBufferSpritesGraphic::shutdown()
{
    for (VertexBuffer* b : m_untexturedRing)
        GraphicContext::DestroyVertexBuffer(b);
    for (VertexBuffer* b : m_texturedRing)
        GraphicContext::DestroyVertexBuffer(b);
    m_untexturedRing.clear();
    m_texturedRing.clear();
    m_ringIndex = 0;
    // Without this a later drawBatch would index an empty ring and take a remainder by zero.
    m_mode = Mode::DrawPrimitives;
}

void VertexBufferSpritesGraphic::unsupportedA()
{
    VANTU_ASSERT(false);
}
void VertexBufferSpritesGraphic::unsupportedB()
{
    VANTU_ASSERT(false);
}

// ---- Sprite context -------------------------------------------------------------------------

void VertexBufferSpritesGraphic::multiplyColor(float r, float g, float b)
{
    m_context.m_red *= r;
    m_context.m_green *= g;
    m_context.m_blue *= b;
}

// Alpha is left alone. No flush is needed: each quad copies the colour when it is submitted, so
// quads already queued keep theirs.
void VertexBufferSpritesGraphic::setColor(float r, float g, float b)
{
    m_context.m_red = r;
    m_context.m_green = g;
    m_context.m_blue = b;
}

void VertexBufferSpritesGraphic::applyBlendMode()
{
    m_state.m_blendMode = m_context.m_blendMode;
    Graphic::applyBlendMode();
}

void VertexBufferSpritesGraphic::pushState()
{
    // Only a report: outside a frame the push still takes place. A push on a full stack, in
    // contrast, is reported and dropped.
    if (!m_frameStarted)
        VANTU_REPORT(-1, "m_initFrameCalled");
    if (m_contextCount >= kMaxContexts)
    {
        VANTU_REPORT(-1, "m_nbPushedContexts < NB_MAX_CONTEXTS");
        return;
    }
    // The current context is copied, not reset, so the new level starts with the same transform,
    // colour and blend mode.
    m_contextStack[m_contextCount++] = m_context;
}

void VertexBufferSpritesGraphic::popState()
{
    if (!m_frameStarted)
        VANTU_REPORT(-1, "m_initFrameCalled");
    if (m_contextCount == 0)
    {
        VANTU_REPORT(-1, "m_nbPushedContexts > 0");
        return;
    }
    m_context = m_contextStack[--m_contextCount];
}

// Multiplies a translation in on the right, so the offset is measured in local units: the
// translation column grows by v[axis] times that axis's column. With an x scale of 2, translate(5,
// 0, 0) adds 10 to element 3.
void VertexBufferSpritesGraphic::translate(float x, float y, float z)
{
    Matrix44& t = m_context.m_transform;
    const float v[3] = {x, y, z};
    for (int axis = 0; axis < 3; ++axis)
    {
        if (v[axis] == 0.0f)
            continue;
        for (int row = 0; row < 3; ++row)
            t.m[4 * row + 3] += v[axis] * t.m[4 * row + axis];
    }
}

void VertexBufferSpritesGraphic::scale(float x, float y, float z)
{
    m_context.m_transform.scale(Vector3(x, y, z));
}

void VertexBufferSpritesGraphic::multMatrix(const Matrix44& m)
{
    // The new matrix goes on the right, so it acts on a point before the transform already in
    // place.
    m_context.m_transform = m_context.m_transform * affine(m);
}

void VertexBufferSpritesGraphic::loadMatrix(const Matrix44& m)
{
    m_context.m_transform = affine(m);
}

void VertexBufferSpritesGraphic::captureViewInverse()
{
    // The transform comes from the context because the wrapped graphic itself holds identity
    // during a frame.
    if (m_target)
        m_target->setViewInverse(m_context.m_transform.getInverse());
}

// Treats the point as lying at z = 0 and returns z = 0, whatever z is passed.
Vector3 VertexBufferSpritesGraphic::transformPoint(float x, float y, float /*z*/)
{
    const float* t = m_context.m_transform.m;
    return Vector3(t[0] * x + t[1] * y + t[3], t[4] * x + t[5] * y + t[7], 0.0f);
}

// Takes the point back into local space rather than transforming the rectangle, so a rotated
// rectangle is tested exactly. Edges count as inside. With a scale of 2 and a translation of 10, x
// = 14 is compared as local 2.
bool VertexBufferSpritesGraphic::isPointInLocalRect(float x, float y, float left, float top, float right, float bottom)
{
    const Vector3 s = m_context.m_transform.getScale();
    // A transform with a zero scale has no inverse, and its rectangle has collapsed, so nothing is
    // inside.
    if (s.x == 0.0f || s.y == 0.0f || s.z == 0.0f)
        return false;
    const Vector3 q = m_context.m_transform.getInverse().transformPoint(Vector3(x, y, 0.0f));
    return left <= q.x && q.x <= right && top <= q.y && q.y <= bottom;
}

// ---- Frame ----------------------------------------------------------------------------------

void VertexBufferSpritesGraphic::begin()
{
    // The owned graphic begins first, as its transform, colour and alpha are read further down.
    if (m_ownedTarget)
    {
        m_ownedTarget->setClearOnReset(getClearOnReset());
        m_ownedTarget->begin();
    }
    resetBatch();
    m_batchBlendMode = TT_ALPHA;
    m_contextCount = 0;
    if (m_target)
    {
        // These reads must come before the identity matrix is loaded below, or the caller's
        // transform would be lost.
        const Color c = m_target->getColor();
        m_context.m_transform = affine(m_target->getModelView());
        m_context.m_red = c.r;
        m_context.m_green = c.g;
        m_context.m_blue = c.b;
        m_context.m_alpha = m_target->getAlpha();
        // The vertices reach the wrapped graphic already transformed.
        m_target->pushState();
        m_target->loadMatrix(Matrix44::identity);
    }
    m_frameStarted = true;
}

void VertexBufferSpritesGraphic::end()
{
    // Drawn before the wrapped graphic's state is popped and before an owned graphic ends its
    // frame.
    flush();
    // Pops only what begin() pushed, so an end() without a begin() leaves the wrapped graphic's
    // stack alone.
    if (m_frameStarted && m_target)
        m_target->popState();
    m_frameStarted = false;
    if (m_ownedTarget)
        m_ownedTarget->end();
}

// ---- Batching -------------------------------------------------------------------------------

void VertexBufferSpritesGraphic::resetBatch()
{
    m_quadCount = 0;
    m_batchOpen = false;
    m_batchTexture = nullptr;
    m_batchProgram = nullptr;
    // Only the cursor goes back; the old floats stay in the array and are overwritten by the next
    // batch.
    m_cursor = m_vertexData.get();
}

// Applies the context transform now, so later changes to it do not move queued quads. A corner is
// five floats: transformed x, y, z, then u and v, which are zero without texture coordinates.
void VertexBufferSpritesGraphic::setCorner(Quad& quad, uint32_t corner, const float* position, const float* uv) const
{
    const float* t = m_context.m_transform.m;
    const float x = position[0], y = position[1], z = position[2];
    float* out = quad.m_corners[corner];
    out[0] = t[0] * x + t[1] * y + t[2] * z + t[3];
    out[1] = t[4] * x + t[5] * y + t[6] * z + t[7];
    out[2] = t[8] * x + t[9] * y + t[10] * z + t[11];
    out[3] = uv ? uv[0] : 0.0f;
    out[4] = uv ? uv[1] : 0.0f;
}

void VertexBufferSpritesGraphic::pushQuad(const Quad& quad)
{
    // Only quads drawn with the basic shaders share a batch: a program of the caller's own may
    // read more than the batch's layout gives it.
    const bool joins = m_batchOpen && quad.m_blendMode == m_batchBlendMode && quad.m_texture == m_batchTexture &&
                       quad.m_program == m_batchProgram && quad.m_program == nullptr;
    // A quad with a program of its own never joins, not even one with the same program, so it
    // forms a batch of one.
    if (!joins)
    {
        // The pending batch has to be drawn before the fields below are overwritten, since
        // drawBatch reads its texture, program, blend mode and stride from them.
        if (m_batchOpen)
            flush();
        m_batchOpen = true;
        m_batchBlendMode = quad.m_blendMode;
        m_batchTexture = quad.m_texture;
        m_batchProgram = quad.m_program;
        // In floats: the colour starts at 5 after position and texture coordinates, or at 3
        // directly after the position.
        m_colorOffset = quad.m_texture ? kTexcoordOffset + 2 : kTexcoordOffset;
        m_stride = quad.m_texture ? kFloatsTextured : kFloatsUntextured;
        m_cursor = m_vertexData.get();
    }
    appendQuad(quad);
    // Drawing as soon as the batch is full keeps the cursor inside m_vertexData for the next quad.
    if (++m_quadCount >= m_capacity)
        flush();
}

// Emits corners 0 0 2 1 3 3. The triangles with area are (0, 2, 1) and (2, 1, 3); those formed
// across the seam to the next quad repeat a vertex and cover nothing. Six vertices per quad is an
// even number, so each quad starts at the same strip parity and all wind alike.
void VertexBufferSpritesGraphic::appendQuad(const Quad& quad)
{
    for (uint32_t i = 0; i < kVerticesPerQuad; ++i)
    {
        // The doubled corners only need their position: their triangles have no area.
        const bool full = i != 0 && i != kVerticesPerQuad - 1;
        writeVertex(quad.m_corners[kCornerOrder[i]], quad.m_color, full);
    }
}

void VertexBufferSpritesGraphic::writeVertex(const float* corner, const float* color, bool full)
{
    float* v = m_cursor;
    v[0] = corner[0];
    v[1] = corner[1];
    v[2] = corner[2];
    if (full)
    {
        if (m_stride == kFloatsTextured)
        {
            v[kTexcoordOffset] = corner[3];
            v[kTexcoordOffset + 1] = corner[4];
        }
        std::memcpy(v + m_colorOffset, color, 4 * sizeof(float));
    }
    // Advances by a whole vertex even when only the position was written, so the next one stays
    // aligned with the format.
    m_cursor += m_stride;
}

void VertexBufferSpritesGraphic::flush()
{
    // Without a wrapped graphic the queued quads are discarded by the reset below; an empty batch
    // draws nothing.
    if (m_quadCount > 0 && m_target)
        drawBatch(m_stride);
    resetBatch();
}

void VertexBufferSpritesGraphic::drawBatch(uint32_t floatsPerVertex)
{
    const bool textured = floatsPerVertex == kFloatsTextured;
    const uint32_t vertexCount = m_quadCount * kVerticesPerQuad;
    const uint32_t bytes = vertexCount * floatsPerVertex * uint32_t(sizeof(float));

    // Step 1: what the batch changes, given back afterwards.
    ShaderProgram* savedProgram = getShaderProgram();
    const VertexDeclIdx savedFormat = getVertexFormat();
    Texture* savedTexture = getTexture(kTextureStage, 0);
    const BlendStateIdx savedBlend = getBlendState();

    // Step 2: the wrapped graphic draws the vertices as they are, whatever its own top.
    m_target->pushState();
    m_target->loadMatrix(Matrix44::identity);
    setTexture(kTextureStage, 0, m_batchTexture);
    setShaderProgram(m_batchProgram);
    // Taken from the batch, not the context, whose blend mode may have changed since these quads
    // were queued.
    m_target->setBlendMode(m_batchBlendMode);
    m_target->applyBlendMode();

    // Step 3: one draw of the whole strip.
    if (m_mode == Mode::Ring)
    {
        VertexBuffer* buffer = textured ? m_texturedRing[m_ringIndex] : m_untexturedRing[m_ringIndex];
        // The next batch writes into a different buffer, as the GPU may still be reading this one.
        // The index moves both rings on together, even though only one of them was used.
        m_ringIndex = (m_ringIndex + 1) % static_cast<uint32_t>(m_texturedRing.size());
        VertexRange range = GraphicContext::MakeVertexRange(buffer);
        // The buffer is sized for a full batch; the range is cut to the bytes filled here so that
        // stale vertices behind them are not drawn.
        range.m_size = bytes;
        buffer->update(0, bytes, m_vertexData.get());
        setVertexRange(range);
        m_target->drawArrays(kStrip, 1);
        if (GraphicContext* c = GraphicContext::GetCurrent())
            c->SetVertexBuffer(nullptr);
    }
    else
    {
        setVertexFormat(textured ? kTexturedFormat : kUntexturedFormat);
        // A strip of n vertices has n - 2 triangles: 10 quads give 60 vertices and 58 triangles,
        // degenerate ones included. At least one quad is present, so the subtraction cannot wrap.
        m_target->drawPrimitives(kStrip, vertexCount - 2, m_vertexData.get());
    }
    m_target->popState();

    // Step 4: give back what step 1 saved.
    setBlendState(savedBlend);
    // The sprite calls read the current texture, format and program to decide how to batch, so the
    // batch's own values must not remain set for the next call.
    setTexture(kTextureStage, 0, savedTexture);
    setVertexFormatId(savedFormat);
    setShaderProgram(savedProgram);
}

void VertexBufferSpritesGraphic::drawTexturedRect(float x, float y, float w, float h, Texture* texture, float srcX0,
                                                  float srcY0, float srcX1, float srcY1, float z)
{
    Quad quad;
    quad.m_texture = texture;
    // Captured at submission, because the batch may be drawn after the caller has set another
    // program.
    quad.m_program = getShaderProgram();
    quad.m_blendMode = m_context.m_blendMode;
    quad.m_color[0] = m_context.m_red;
    quad.m_color[1] = m_context.m_green;
    quad.m_color[2] = m_context.m_blue;
    quad.m_color[3] = m_context.m_alpha;

    // Corner order is (x, y), (x + w, y), (x, y + h), (x + w, y + h); the texture coordinates
    // below must follow the same order.
    const float positions[4][3] = {{x, y, z}, {x + w, y, z}, {x, y + h, z}, {x + w, y + h, z}};
    float uv[4][2] = {};
    if (texture)
    {
        float tw = 1.0f, th = 1.0f;
        getLogicalSize(*texture, tw, th);
        // The source rectangle is given in the texture's logical units: 32 on a width of 128
        // becomes 0.25.
        const float u0 = srcX0 / tw, u1 = srcX1 / tw, v0 = srcY0 / th, v1 = srcY1 / th;
        const float corners[4][2] = {{u0, v0}, {u1, v0}, {u0, v1}, {u1, v1}};
        std::memcpy(uv, corners, sizeof(uv));
    }
    for (uint32_t c = 0; c < 4; ++c)
        setCorner(quad, c, positions[c], texture ? uv[c] : nullptr);
    pushQuad(quad);
}

// Splits a caller's triangle strip into quads that can join the batch. Anything else, such as
// another primitive type, a custom program or an unsuitable format, is drawn directly with the
// context's state.
void VertexBufferSpritesGraphic::drawVertices(uint8_t kind, const void* vertices, uint32_t count)
{
    const StripLayout layout = layoutOf(getVertexFormat());
    Texture* texture = getTexture(kTextureStage, 0);
    // A bound texture without coordinates to sample it by is left to the wrapped graphic, so
    // both draw it alike.
    const bool batchable = kind == kStrip && !getShaderProgram() && layout.m_batchable &&
                           (layout.m_hasTexcoord || !texture);
    if (!batchable)
    {
        drawWithContext(true, [&](Graphic& g) { g.drawVertices(kind, vertices, count, 1); });
        return;
    }
    // Fewer than 3 vertices make no triangle.
    if (count < 3 || !vertices)
        return;

    Quad quad;
    quad.m_texture = texture;
    quad.m_blendMode = m_context.m_blendMode;
    quad.m_color[0] = m_context.m_red;
    quad.m_color[1] = m_context.m_green;
    quad.m_color[2] = m_context.m_blue;
    quad.m_color[3] = m_context.m_alpha;
    const uint8_t* bytes = static_cast<const uint8_t*>(vertices);
    // Strip vertex i into a quad corner, read by the format's own stride and offsets.
    auto corner = [&](uint32_t c, uint32_t i) {
        const uint8_t* v = bytes + size_t(i) * layout.m_stride;
        // A two-component position fills only x and y, and z stays 0.
        float position[3] = {0.0f, 0.0f, 0.0f};
        std::memcpy(position, v + layout.m_positionOffset, layout.m_positionCount * sizeof(float));
        float uv[2] = {0.0f, 0.0f};
        if (texture)
            std::memcpy(uv, v + layout.m_texcoordOffset, sizeof(uv));
        setCorner(quad, c, position, texture ? uv : nullptr);
    };

    // Each pair of the strip's triangles is one quad: s, s + 1, s + 2, s + 3 in strip order.
    const uint32_t triangles = count - 2;
    // Neighbouring quads share two vertices: 6 vertices make 4 triangles and 2 quads, from
    // vertices 0 to 3 and 2 to 5.
    for (uint32_t i = 0; i < triangles / 2; ++i)
    {
        const uint32_t s = 2 * i;
        // Corners 1 and 2 take s + 2 and s + 1 because appendQuad emits corner 2 before corner 1,
        // which restores the strip order.
        corner(0, s);
        corner(1, s + 2);
        corner(2, s + 1);
        corner(3, s + 3);
        pushQuad(quad);
    }
    // An odd last triangle: a quad whose second triangle has no area.
    if (triangles % 2 != 0)
    {
        // With 5 vertices the last triangle is 2, 3, 4: the corners are 2, 4, 3, 3, emitted as 2 2
        // 3 4 3 3, where only (2, 3, 4) has area.
        corner(0, count - 3);
        corner(1, count - 1);
        corner(2, count - 2);
        corner(3, count - 2);
        pushQuad(quad);
    }
}

void VertexBufferSpritesGraphic::drawVertices(uint8_t kind, const void* vertices, uint32_t count, uint32_t instances)
{
    // A batch has no notion of instances, so only a single instance can go through it.
    if (instances == 1)
    {
        drawVertices(kind, vertices, count);
        return;
    }
    drawWithContext(true, [&](Graphic& g) { g.drawVertices(kind, vertices, count, instances); });
}

// ---- Ordered draws --------------------------------------------------------------------------

template <typename Draw>
void VertexBufferSpritesGraphic::drawWithContext(bool withBlendMode, Draw draw)
{
    // Sprites queued earlier are drawn first. The push and pop then confine the context's
    // transform, colour and alpha to this one draw.
    flush();
    if (!m_target)
        return;
    m_target->pushState();
    m_target->loadMatrix(m_context.m_transform);
    m_target->setColor(m_context.m_red, m_context.m_green, m_context.m_blue);
    m_target->setAlpha(m_context.m_alpha);
    // When false, the blend mode already in force on the wrapped graphic is used; the array, bound
    // and indexed draws below rely on that.
    if (withBlendMode)
    {
        m_target->setBlendMode(m_context.m_blendMode);
        m_target->applyBlendMode();
    }
    draw(*m_target);
    m_target->popState();
}

void VertexBufferSpritesGraphic::drawArrays(uint8_t kind, uint32_t instances)
{
    drawWithContext(false, [&](Graphic& g) { g.drawArrays(kind, instances); });
}

void VertexBufferSpritesGraphic::drawBound(uint8_t kind)
{
    drawWithContext(false, [&](Graphic& g) { g.drawBound(kind); });
}

void VertexBufferSpritesGraphic::drawIndexed16(uint8_t kind, const void* vertices, uint32_t vertexCount,
                                               const uint16_t* indices, uint32_t indexCount)
{
    drawWithContext(false, [&](Graphic& g) { g.drawIndexed16(kind, vertices, vertexCount, indices, indexCount); });
}

void VertexBufferSpritesGraphic::drawIndexed32(uint8_t kind, const void* vertices, uint32_t vertexCount,
                                               const uint32_t* indices, uint32_t indexCount)
{
    drawWithContext(false, [&](Graphic& g) { g.drawIndexed32(kind, vertices, vertexCount, indices, indexCount); });
}

void VertexBufferSpritesGraphic::drawArraysTransformed(uint8_t kind)
{
    // Pending sprites were submitted first, so they are drawn first.
    flush();
    if (!m_target)
        return;
    // Unlike drawArrays, this hands over only the transform: colour and alpha stay those of the
    // wrapped graphic.
    m_target->pushState();
    m_target->loadMatrix(m_context.m_transform);
    m_target->drawArrays(kind, 1);
    m_target->popState();
}

void VertexBufferSpritesGraphic::setScissor(uint16_t x, uint16_t y, uint16_t width, uint16_t height)
{
    // Queued quads were submitted under the old scissor rectangle and must be drawn before it
    // changes.
    flush();
    if (m_target)
        m_target->setScissor(x, y, width, height);
}

void VertexBufferSpritesGraphic::clear(const Color& clearColor, bool color, bool depth, bool stencil)
{
    // Quads submitted before the clear must be drawn before it, or they would appear on top of the
    // cleared surface.
    flush();
    if (m_target)
        m_target->clear(clearColor, color, depth, stencil);
}

void VertexBufferSpritesGraphic::setProjection(const Matrix44& m)
{
    // Queued vertices carry the model transform but not the projection, which applies when they
    // are drawn, so they go out under the old one.
    flush();
    if (m_target)
        m_target->setProjection(m);
}

} // namespace Vantu
