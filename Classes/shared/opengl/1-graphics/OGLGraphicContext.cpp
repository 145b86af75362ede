/*
 * Turns the engine's draws, dispatches and clears into OpenGL calls, and creates and destroys the
 * OpenGL objects behind the engine's resources. The binders only record state in m_pending and the
 * slot tables; a draw then runs the apply steps, which compare that with what OpenGL last received
 * and send the differences. Bindings that belong to the OpenGL context rather than to one graphic
 * context are cached in one SharedState for the render thread. Deleting an object must clear its
 * traces from these caches, as OpenGL hands names out again. Destroyed resources other than
 * shaders wait in locked lists until DeletePendingObjects runs.
 */
#include "shared/opengl/1-graphics/OGLGraphicContext.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "shared/opengl/1-graphics/OGLBuffers.h"
#include "shared/opengl/1-graphics/OGLCalls.h"
#include "shared/opengl/1-graphics/OGLDriverWorkarounds.h"
#include "shared/opengl/1-graphics/OGLFrameBuffer.h"
#include "shared/opengl/1-graphics/OGLShader.h"
#include "shared/opengl/1-graphics/OGLShaderProgram.h"
#include "shared/opengl/1-graphics/OGLTexture.h"
#include "shared/opengl/1-graphics/OGLVersion.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <iterator>
#include <new>

namespace Vantu {

namespace {

// ---- Translation of the engine's enums ----

const GLenum kPrimitives[] = {GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_LINES, GL_LINE_STRIP, GL_POINTS};
// These tables are indexed by the engine enum's value, so their entries must keep the enum's
// order. The asserts catch a missing entry but not two swapped ones.
static_assert(std::size(kPrimitives) == kNumPrimitiveTypes);
const GLenum kComponentTypes[] = {GL_BYTE,         GL_UNSIGNED_BYTE,  GL_SHORT, GL_UNSIGNED_SHORT, GL_INT,
                                  GL_UNSIGNED_INT, GL_HALF_FLOAT,     GL_FLOAT, GL_BYTE,           GL_UNSIGNED_BYTE,
                                  GL_SHORT,        GL_UNSIGNED_SHORT, GL_INT,   GL_UNSIGNED_INT};
// The last six entries repeat the integer types for the normalised variants: OpenGL takes the type
// and the normalising as separate arguments, and applyVertexAttributes works out the second from
// the enum's range.
static_assert(std::size(kComponentTypes) == kNumVertexComponentTypes);
const GLenum kCompare[] = {GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
static_assert(std::size(kCompare) == kNumCompareFuncs);
const GLenum kStencilOps[] = {GL_KEEP, GL_ZERO, GL_REPLACE, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP, GL_INCR, GL_DECR};
static_assert(std::size(kStencilOps) == kNumStencilOps);
const GLenum kBlendFactors[] = {GL_ZERO,
                                GL_ONE,
                                GL_SRC_COLOR,
                                GL_ONE_MINUS_SRC_COLOR,
                                GL_DST_COLOR,
                                GL_ONE_MINUS_DST_COLOR,
                                GL_SRC_ALPHA,
                                GL_ONE_MINUS_SRC_ALPHA,
                                GL_DST_ALPHA,
                                GL_ONE_MINUS_DST_ALPHA,
                                GL_SRC_ALPHA_SATURATE,
                                GL_CONSTANT_COLOR,
                                GL_ONE_MINUS_CONSTANT_COLOR,
                                GL_CONSTANT_ALPHA,
                                GL_ONE_MINUS_CONSTANT_ALPHA};
static_assert(std::size(kBlendFactors) == kNumBlendFactors);
const GLenum kBlendEquations[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX};
static_assert(std::size(kBlendEquations) == kNumBlendOps);
const GLenum kWrapModes[] = {GL_REPEAT, GL_MIRRORED_REPEAT, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER};
static_assert(std::size(kWrapModes) == kNumTextureWrapModes);
const GLenum kMagFilters[] = {GL_LINEAR, GL_NEAREST, GL_LINEAR};
static_assert(std::size(kMagFilters) == kNumTextureFilterModes);
// How the levels of a texture are sampled.
enum MipSelection : uint32_t
{
    // The values are column numbers of kMinFilters, so the enum and that table must change
    // together.
    kMipNone = 0, // one level only
    kMipLinear = 1,
    kMipNearest = 2,
};
constexpr uint32_t kNumMipSelections = kMipNearest + 1;
// By filter kind, then mip selection.
const GLenum kMinFilters[][kNumMipSelections] = {
    {GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR_MIPMAP_NEAREST},
    {GL_NEAREST, GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST_MIPMAP_NEAREST},
    {GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR_MIPMAP_NEAREST},
};
static_assert(std::size(kMinFilters) == kNumTextureFilterModes);
const GLenum kImageAccess[] = {GL_READ_ONLY, GL_WRITE_ONLY, GL_READ_WRITE};
static_assert(std::size(kImageAccess) == kNumImageAccessModes);

// A value outside its table is reported at the caller's line and reads as the first entry.
template <size_t N>
GLenum translate(const GLenum (&table)[N], uint32_t value,
                 Vantu::SourceLocation where = Vantu::SourceLocation::current())
{
    if (value < N)
        return table[value];
    reportFailure(-1, "value < N", where, "engine enum value %u outside its table of %zu", value, N);
    return table[0];
}

// ---- Process-wide caches (render thread only) ----

struct TextureUnit
{
    // The texture the cache believes bound to a unit, with the target it is bound to; id 0 means
    // no texture.
    GLenum m_target = GL_TEXTURE_2D;
    GLuint m_id = 0;
};

// A buffer range bound to an indexed uniform or storage point. bindIndexed compares it whole, so
// the same buffer at another offset or size is bound again.
struct IndexedBinding
{
    GLuint m_id = 0;
    // Real binds have an offset of 0 or more, so a default entry equals none of them, not even an
    // unbind stored as {0, 0, 0}.
    GLintptr m_offset = -1; // no binding known yet
    GLsizeiptr m_size = 0;
    friend bool operator==(const IndexedBinding&, const IndexedBinding&) = default;
};

// Binding points from this index on have no cache entry: bindIndexed sends their binds on every
// call.
constexpr uint32_t kCachedIndexedBindings = 32;
// The anisotropy of a texture whose filter asks for it; 1 otherwise.
constexpr float kAnisotropy = 4.0f;
// One wait on a frame fence before it is asked again (and the driver flushed only once).
constexpr GLuint64 kFrameFenceWaitNs = 100'000'000;

// What is bound in the OpenGL context, whichever graphic context bound it. An entry that no longer
// matches OpenGL makes a needed bind be skipped, so code that binds or deletes behind these caches
// has to correct them.
struct SharedState
{
    Vantu::vector<TextureUnit> m_units{1};
    int32_t m_activeUnit = -1; // unknown
    GLuint m_arrayBuffer = 0;
    GLuint m_elementBuffer = 0;
    IndexedBinding m_uniformBindings[kCachedIndexedBindings];
    IndexedBinding m_storageBindings[kCachedIndexedBindings];
    // InitGLState makes and binds it. OpenGL keeps the element-buffer binding inside the vertex
    // array, so m_elementBuffer is right only as long as this one stays bound.
    GLuint m_vertexArray = 0;
    // Both limits are 0 until first asked for and are then kept, even when the last graphic
    // context goes.
    uint32_t m_maxVertexAttributes = 0;
    uint32_t m_maxDrawBuffers = 0;
    // Something was drawn or cleared since the last glFinish of the fence workaround.
    bool m_drawnSinceFinish = false;
    // The living contexts, so that a deleted buffer, program or frame buffer can be forgotten in
    // each of them.
    Vantu::vector<OGLGraphicContext*> m_contexts;
};

// Never destroyed: OpenGL objects may still be deleted during static destruction.
SharedState& shared()
{
    static SharedState* s_state = new SharedState;
    return *s_state;
}

// The driver's own fences are all waited for under their locks, so that none is freed while one
// of its threads still signals it (see OGLWorkaround::kFinishBeforeTargetChange).
void finishIfDrawn()
{
    // The flag saves a needless wait: two frame starts in a row with no draw or clear between them
    // finish only once.
    SharedState& s = shared();
    if (!s.m_drawnSinceFinish || !OGLDriverWorkarounds::has(OGLWorkaround::kFinishBeforeTargetChange))
        return;
    ogl::Finish();
    s.m_drawnSinceFinish = false;
}

// In both alignments 0 means not asked yet. They are atomic because threads other than the render
// thread read them too.
std::atomic<uint32_t> g_storageAlignment{0};
std::atomic<uint32_t> g_uniformAlignment{0};
std::atomic<int32_t> g_requestedMajor{0};
std::atomic<int32_t> g_requestedMinor{0};
std::atomic<OGLGraphicBackend*> g_backendInstance{nullptr};

// Gives one of OpenGL's offset alignments, asked once and then cached. The 256 handed to another
// thread before that is not stored, so it cannot take the place of the driver's real value later.
uint32_t queryAlignment(GLenum name, std::atomic<uint32_t>& cache)
{
    uint32_t v = cache.load(std::memory_order_acquire);
    if (v != 0)
        return v;
    // Off the render thread there may be no context to ask: the largest alignment OpenGL allows.
    if (!GraphicContext::IsRenderThread())
        return 256;
    GLint value = 0;
    ogl::GetIntegerv(name, &value);
    // A query that gives nothing usable also ends in 256, and this one is cached. The release
    // store pairs with the acquire load above.
    v = value > 0 ? static_cast<uint32_t>(value) : 256u;
    cache.store(v, std::memory_order_release);
    return v;
}

// How many draw buffers have their colour masks looked after: the driver's limit capped at 8, so
// 16 gives 8 and 4 gives 4. When the query gives nothing, 8 is taken.
uint32_t maxDrawBuffers()
{
    SharedState& s = shared();
    if (s.m_maxDrawBuffers == 0)
    {
        GLint n = 0;
        ogl::GetIntegerv(GL_MAX_DRAW_BUFFERS, &n);
        s.m_maxDrawBuffers = n > 0 ? std::min<uint32_t>(static_cast<uint32_t>(n), 8) : 8;
    }
    return s.m_maxDrawBuffers;
}

// Binds a buffer range to an indexed point unless the cache already holds the same id, offset and
// size. With force the bind is sent regardless and the entry is refreshed, which is how a forced
// draw repairs a cache that no longer matches OpenGL.
void bindIndexed(GLenum target, IndexedBinding* cache, uint32_t index, GLuint id, GLintptr offset, GLsizeiptr size,
                 bool force)
{
    const IndexedBinding want{id, offset, size};
    if (!force && index < kCachedIndexedBindings && cache[index] == want)
        return;
    ogl::BindBufferRange(target, index, id, offset, size);
    if (index < kCachedIndexedBindings)
        cache[index] = want;
}

// A slot outside its table is never stored; the report names the binder that was asked for it.
bool checkSlot(size_t tableSize, uint8_t stage, uint8_t slot, const char* expression,
               Vantu::SourceLocation where = Vantu::SourceLocation::current())
{
    if (stage < kNumShaderStages && slot < tableSize)
        return true;
    return reportFailure(-1, expression, where);
}

GLboolean on(uint8_t mask, uint8_t bit)
{
    return (mask & bit) ? GL_TRUE : GL_FALSE;
}

} // namespace

// An invalid stage gives a table size of 0, so the table array is not indexed with it and
// checkSlot reports the call. The macro only works in a binder whose parameters are named _stage
// and _slot.
#define VANTU_CHECK_SLOT(tables, name)                                                                                 \
    checkSlot(isValidStage(_stage) ? tables[_stage].size() : 0, _stage, _slot,                                         \
              "_slot < g_GraphicContextSettings." name "[_stage]")

// ---- Construction ----

OGLGraphicContext::OGLGraphicContext()
{
    // The slot tables take their sizes from the settings here. The binders later check against the
    // tables themselves, so a setting changed afterwards does not reach a living context.
    const GraphicContextSettings& s = g_GraphicContextSettings;
    uint32_t units = 0;
    for (uint32_t stage = 0; stage < kNumShaderStages; ++stage)
    {
        m_textureSlots[stage].resize(s.m_numTextureSlots[stage]);
        m_cbufferSlots[stage].resize(s.m_numCBufferSlots[stage]);
        m_rwBufferSlots[stage].resize(s.m_numRWBufferSlots[stage]);
        m_rwTextureSlots[stage].resize(s.m_numRWTextureSlots[stage]);
        units += s.m_numTextureSlots[stage];
    }
    // Both mask arrays start fully open, as the colour masks of a new OpenGL context do, so the
    // mirror is right before the first draw.
    for (uint8_t& m : m_mirror.m_blendMask)
        m = kWriteAll;
    for (uint8_t& m : m_mirror.m_glMask)
        m = kWriteAll;
    // The count may have to be asked of the driver, so an OpenGL context must be current by now;
    // the driver detection below needs it too.
    m_attributes.assign(GetMaxVertexAttributes(), AttributeRecord{kAttributeUnknown});

    SharedState& st = shared();
    // A fresh texture-unit table for the new context, every unit {GL_TEXTURE_2D, 0}.
    st.m_units.assign(units > 0 ? units : 1, TextureUnit{});
    // With the active unit unknown, the next ActivateTextureUnit on the render thread goes through
    // to OpenGL whatever unit it names.
    st.m_activeUnit = -1;
    st.m_contexts.push_back(this);
    OGLDriverWorkarounds::detect();
}

// Leaves the context list first, so that the tests for an empty list tell whether this was the
// last context. The transient buffers go before the pending lists are emptied, because dropping
// them puts them on those lists.
OGLGraphicContext::~OGLGraphicContext()
{
    SharedState& st = shared();
    st.m_contexts.erase(std::remove(st.m_contexts.begin(), st.m_contexts.end(), this), st.m_contexts.end());
    // The pools' buffers would otherwise reach the deletion lists at process exit, after the
    // OpenGL context is gone, in whatever order static objects happen to die.
    if (st.m_contexts.empty())
        GraphicContext::DestroyTransientBuffers();
    // The backend may have gone before its contexts; its own destructor then emptied the lists.
    if (OGLGraphicBackend* b = OGLGraphicBackend::getSingleton())
        b->DeletePendingObjects();
    // The OpenGL context may go with the last graphic context: the names cached for it would
    // mean nothing in the next one (a vertex array that was never made there draws nothing).
    if (st.m_contexts.empty())
    {
        // With m_vertexArray at 0 the next InitGLState makes a new one. The texture units need no
        // reset here, since the next constructor replaces their table.
        st.m_vertexArray = 0;
        st.m_arrayBuffer = 0;
        st.m_elementBuffer = 0;
        for (IndexedBinding& b : st.m_uniformBindings)
            b = IndexedBinding{};
        for (IndexedBinding& b : st.m_storageBindings)
            b = IndexedBinding{};
    }
}

// ---- Binders ----

void OGLGraphicContext::SetScissor(uint16_t x, uint16_t y, uint16_t width, uint16_t height)
{
    // Nothing is sent yet. Engine rectangles count rows from the top, and applyTarget flips them
    // once it knows the target's height. A rectangle of all zeros means no scissor.
    m_pending.m_scissor = Rect16{x, y, width, height};
}

void OGLGraphicContext::SetViewport(uint16_t x, uint16_t y, uint16_t width, uint16_t height)
{
    m_pending.m_viewport = Rect16{x, y, width, height};
}

void OGLGraphicContext::GetViewport(uint16_t& x, uint16_t& y, uint16_t& width, uint16_t& height) const
{
    // Reads the pending rectangle, which no draw may have used yet, in the engine's own top-down
    // rows.
    x = m_pending.m_viewport.x;
    y = m_pending.m_viewport.y;
    width = m_pending.m_viewport.width;
    height = m_pending.m_viewport.height;
}

void OGLGraphicContext::SetFrameBuffer(FrameBuffer* frameBuffer)
{
    // Null selects the window. When the frame buffer is destroyed while it is selected,
    // ForgetFrameBuffer puts null here.
    m_pending.m_frameBuffer = frameBuffer;
}
FrameBuffer* OGLGraphicContext::GetFrameBuffer() const
{
    return m_pending.m_frameBuffer;
}

void OGLGraphicContext::SetVertexRange(const VertexRange& range)
{
    // The range is copied together with its m_cpu pointer to data not uploaded yet, so that memory
    // must live until the draw, which uploads it and clears the pointer in this copy. Without a
    // buffer the stride is 0, and a draw without indices then draws nothing.
    m_vertexStream.m_range = range;
    m_vertexStream.m_stride = range.m_buffer ? GraphicContext::GetVertexStride(range.m_vertexDecl) : 0;
}

void OGLGraphicContext::SetIndexRange(const IndexRange& range)
{
    m_indexRange = range;
}

void OGLGraphicContext::SetTexture(uint8_t _stage, uint8_t _slot, Texture* texture, uint32_t samplerFlags)
{
    if (!VANTU_CHECK_SLOT(m_textureSlots, "m_numTextureSlots"))
        return;
    TextureSlot& s = m_textureSlots[_stage][_slot];
    s.m_texture = static_cast<OGLTexture*>(texture);
    // kTextureOwnSamplerFlags is a marker rather than a set of flags: applyTextures then takes the
    // texture's own.
    s.m_flags = texture ? samplerFlags : kTextureOwnSamplerFlags;
}

Texture* OGLGraphicContext::GetTexture(uint8_t _stage, uint8_t _slot) const
{
    if (!VANTU_CHECK_SLOT(m_textureSlots, "m_numTextureSlots"))
        return nullptr;
    return m_textureSlots[_stage][_slot].m_texture;
}

void OGLGraphicContext::SetConstantBuffer(uint8_t _stage, uint8_t _slot, const BufferRange& range)
{
    // CPU data that comes with the range is uploaded by the first draw or dispatch whose program
    // uses this slot, so it has to stay alive until then.
    if (VANTU_CHECK_SLOT(m_cbufferSlots, "m_numCBufferSlots"))
        m_cbufferSlots[_stage][_slot] = range;
}

void OGLGraphicContext::SetRWBuffer(uint8_t _stage, uint8_t _slot, const VertexRange& range, uint8_t)
{
    if (!VANTU_CHECK_SLOT(m_rwBufferSlots, "m_numRWBufferSlots"))
        return;
    // Vertex, index and other buffers share one slot table. The kind stored with the pointer later
    // lets applyRWBuffers cast it back and choose the right barrier.
    RWBufferSlot& s = m_rwBufferSlots[_stage][_slot];
    s = range.m_buffer ? RWBufferSlot{range.m_offset, range.m_size, RWBufferSlot::kVertex, range.m_buffer, range.m_cpu}
                       : RWBufferSlot{};
}

void OGLGraphicContext::SetRWBuffer(uint8_t _stage, uint8_t _slot, const IndexRange& range, uint8_t)
{
    if (!VANTU_CHECK_SLOT(m_rwBufferSlots, "m_numRWBufferSlots"))
        return;
    RWBufferSlot& s = m_rwBufferSlots[_stage][_slot];
    s = range.m_buffer
            ? RWBufferSlot{range.m_offset, range.getSizeInBytes(), RWBufferSlot::kIndex, range.m_buffer, range.m_cpu}
            : RWBufferSlot{};
}

void OGLGraphicContext::SetRWBuffer(uint8_t _stage, uint8_t _slot, const BufferRange& range, uint8_t)
{
    if (!VANTU_CHECK_SLOT(m_rwBufferSlots, "m_numRWBufferSlots"))
        return;
    RWBufferSlot& s = m_rwBufferSlots[_stage][_slot];
    if (!range.m_buffer)
    {
        s = RWBufferSlot{};
        return;
    }
    // Whatever is not a constant buffer counts as an indirect one, so its writes are followed by
    // the barrier for draw and dispatch commands.
    const uint8_t kind = range.m_buffer->getKind() == GpuBuffer::Kind::Constant ? RWBufferSlot::kConstant
                                                                                : RWBufferSlot::kIndirect;
    s = RWBufferSlot{range.m_offset, range.m_size, kind, range.m_buffer, range.m_cpu};
}

void OGLGraphicContext::SetRWTexture(uint8_t _stage, uint8_t _slot, Texture* texture, uint16_t mipLevel, uint8_t access)
{
    if (!VANTU_CHECK_SLOT(m_rwTextureSlots, "m_numRWTextureSlots"))
        return;
    // A null texture is stored as well: applyRWTextures skips the slot, and the image unit keeps
    // what it had.
    m_rwTextureSlots[_stage][_slot] = RWTextureSlot{static_cast<OGLTexture*>(texture), mipLevel, access};
}

#undef VANTU_CHECK_SLOT

// ---- Frame starts ----

void OGLGraphicContext::ForceStateUpload()
{
    // Makes the steps that check m_force send their state whatever the mirror says, for when
    // OpenGL may have been changed behind it. Clears and dispatches obey the flag but leave it
    // set; the next draw ends it.
    m_force = true;
    m_masksDirty = true;
    // Whether each array is on is unknown too: the first draw switches off every one it does
    // not use, so none is left reading a buffer deleted meanwhile.
    for (AttributeRecord& r : m_attributes)
        r = AttributeRecord{kAttributeUnknown};
}

// Puts the selected states and slots back to their defaults but keeps the frame buffer, the
// viewport and the program. No OpenGL call is made: the next draw finds the differences and sends
// them.
void OGLGraphicContext::ResetAll()
{
    m_pending.m_blend = BlendStateIdx();
    m_pending.m_depth = DepthStateIdx();
    m_pending.m_stencil = StencilStateIdx();
    m_pending.m_raster = RasterStateIdx();
    m_pending.m_wireframe = false;
    m_pending.m_scissor = Rect16{};
    m_vertexStream = VertexStream{};
    m_indexRange = IndexRange{};
    for (uint32_t stage = 0; stage < kNumShaderStages; ++stage)
    {
        for (TextureSlot& s : m_textureSlots[stage])
            s = TextureSlot{};
        for (BufferRange& s : m_cbufferSlots[stage])
            s = BufferRange{};
        for (RWBufferSlot& s : m_rwBufferSlots[stage])
            s = RWBufferSlot{};
        for (RWTextureSlot& s : m_rwTextureSlots[stage])
            s = RWTextureSlot{};
    }
}

// ---- Apply steps ----

uint32_t OGLGraphicContext::targetHeight() const
{
    // Reads the applied target, not the pending one, so applyTarget has to store the new target
    // before it asks. Without a frame buffer the device's resolution counts, and 0 stands for no
    // device manager or no positive height.
    if (const FrameBuffer* fb = m_applied.m_frameBuffer)
        return fb->getHeight();
    const DeviceMgr* devices = DeviceMgr::getSingleton();
    const int32_t h = devices ? devices->getResolutionHeight() : 0;
    return h > 0 ? static_cast<uint32_t>(h) : 0u;
}

void OGLGraphicContext::applyTarget()
{
    FrameBuffer* fb = m_pending.m_frameBuffer;
    // m_appliedTargetKnown is false before the first bind and after the applied frame buffer was
    // destroyed. A new object may then have the same address or OpenGL name as the old one, and
    // comparing alone would skip a bind that is needed.
    if (m_force || !m_appliedTargetKnown || fb != m_applied.m_frameBuffer)
    {
        const GLuint id = fb ? static_cast<OGLFrameBuffer*>(fb)->getGLName() : 0;
        if (m_force || !m_appliedTargetKnown || id != m_mirror.m_frameBufferId)
        {
            // The wait has to come before the bind, while the old target is still the current one.
            finishIfDrawn();
            ogl::BindFramebuffer(GL_FRAMEBUFFER, id);
        }
        m_mirror.m_frameBufferId = id;
        m_applied.m_frameBuffer = fb;
        m_appliedTargetKnown = true;
        // Which masks are wanted depends on the target's attachments, so applyColorMasks must work
        // them out again even when the blend state and program stay.
        m_masksDirty = true;
    }

    // OpenGL counts rows from the bottom: the cache holds the flipped rectangles, so the same
    // engine rectangle on a target of another height is sent again.
    const int32_t h = static_cast<int32_t>(targetHeight());
    const Rect16& v = m_pending.m_viewport;
    // On a target 720 rows high, an engine rectangle at y 20 with height 100 becomes y 720 - 20 -
    // 100 = 600.
    const GLRect viewport{v.x, h - v.y - v.height, v.width, v.height};
    if (m_force || viewport != m_mirror.m_viewport)
    {
        ogl::Viewport(viewport.x, viewport.y, viewport.width, viewport.height);
        m_mirror.m_viewport = viewport;
    }
    m_applied.m_viewport = v;

    const Rect16& s = m_pending.m_scissor;
    // All zeros is the sign for no scissor, which Clear and ResetAll store.
    const bool scissorOn = s.x != 0 || s.y != 0 || s.width != 0 || s.height != 0;
    if (scissorOn)
    {
        if (m_force || !m_mirror.m_scissorTest)
            ogl::Enable(GL_SCISSOR_TEST);
        m_mirror.m_scissorTest = true;
        const GLRect scissor{s.x, h - s.y - s.height, s.width, s.height};
        if (m_force || scissor != m_mirror.m_scissor)
        {
            ogl::Scissor(scissor.x, scissor.y, scissor.width, scissor.height);
            m_mirror.m_scissor = scissor;
        }
    }
    else if (m_force || m_mirror.m_scissorTest)
    {
        // OpenGL keeps the rectangle while the test is off, so m_mirror.m_scissor stays true and
        // need not be sent again when the test comes back with the same one.
        ogl::Disable(GL_SCISSOR_TEST);
        m_mirror.m_scissorTest = false;
    }
    m_applied.m_scissor = s;
    // A draw or a clear follows.
    shared().m_drawnSinceFinish = true;
}

void OGLGraphicContext::applyBlend()
{
    // An unchanged state index ends the step at once, without fetching the description. The depth,
    // stencil and raster steps work the same way.
    if (!m_force && m_pending.m_blend == m_applied.m_blend)
        return;
    m_applied.m_blend = m_pending.m_blend;
    Mirror& m = m_mirror;
    // No blend state means plain overwriting of all channels. The factors and equations stay in
    // the mirror, as OpenGL keeps them while blending is off.
    if (!m_pending.m_blend.isValid())
    {
        if (m_force || m.m_blendEnabled)
            ogl::Disable(GL_BLEND);
        m.m_blendEnabled = false;
        for (uint8_t& mask : m.m_blendMask)
        {
            // Only the wanted masks change here. The dirty flag has applyColorMasks send them
            // later, when the target and the program are settled.
            m_masksDirty |= mask != kWriteAll;
            mask = kWriteAll;
        }
        return;
    }

    if (m_force || !m.m_blendEnabled)
        ogl::Enable(GL_BLEND);
    m.m_blendEnabled = true;
    const BlendStateDesc desc = GraphicContext::GetBlendStateDesc(m_pending.m_blend);
    // A description with more targets than the mirror holds is cut to the mirror's size, which
    // keeps the indexing below in range.
    const uint32_t count = std::min<uint32_t>(desc.m_count, Mirror::kTargets);
    bool constant = false;
    for (uint32_t i = 0; i < count; ++i)
    {
        const BlendTargetDesc& t = desc.m_targets[i];
        TargetBlend want;
        want.m_srcColor = translate(kBlendFactors, t.m_srcColor);
        want.m_dstColor = translate(kBlendFactors, t.m_dstColor);
        want.m_srcAlpha = translate(kBlendFactors, t.m_srcAlpha);
        want.m_dstAlpha = translate(kBlendFactors, t.m_dstAlpha);
        want.m_equation = translate(kBlendEquations, t.m_op);
        TargetBlend& have = m.m_targets[i];
        // Factors and equation are compared apart for each draw buffer, so a state that differs
        // only in the factors of one target costs a single call.
        if (m_force || want.m_srcColor != have.m_srcColor || want.m_dstColor != have.m_dstColor ||
            want.m_srcAlpha != have.m_srcAlpha || want.m_dstAlpha != have.m_dstAlpha)
            ogl::BlendFuncSeparatei(i, want.m_srcColor, want.m_dstColor, want.m_srcAlpha, want.m_dstAlpha);
        if (m_force || want.m_equation != have.m_equation)
            ogl::BlendEquationi(i, want.m_equation);
        have = want;
        const uint8_t mask = t.m_writeMask & kWriteAll;
        m_masksDirty |= mask != m.m_blendMask[i];
        m.m_blendMask[i] = mask;
        // The four constant factors stand next to each other in the enum, so one range test finds
        // them. A factor added between them would count as constant too.
        for (uint8_t f : {t.m_srcColor, t.m_dstColor, t.m_srcAlpha, t.m_dstAlpha})
            constant |= f >= kBlendConstantColor && f <= kBlendInvConstantAlpha;
    }
    // The blend colour has no mirror: it is sent with each newly applied state that uses it and
    // left alone by the others.
    if (constant)
        ogl::BlendColor(desc.m_constant.r, desc.m_constant.g, desc.m_constant.b, desc.m_constant.a);
}

void OGLGraphicContext::applyDepth()
{
    if (!m_force && m_pending.m_depth == m_applied.m_depth)
        return;
    m_applied.m_depth = m_pending.m_depth;
    Mirror& m = m_mirror;
    // With the test off OpenGL writes no depth in draws. The write mask is opened all the same, so
    // that a depth clear, which obeys the mask, need not open it first.
    if (!m_pending.m_depth.isValid())
    {
        if (m_force || m.m_depthTest)
            ogl::Disable(GL_DEPTH_TEST);
        m.m_depthTest = false;
        if (m_force || !m.m_depthWrite)
            ogl::DepthMask(GL_TRUE);
        m.m_depthWrite = true;
        return;
    }
    const DepthStateDesc desc = GraphicContext::GetDepthStateDesc(m_pending.m_depth);
    if (m_force || !m.m_depthTest)
        ogl::Enable(GL_DEPTH_TEST);
    m.m_depthTest = true;
    const GLenum func = translate(kCompare, desc.m_compare);
    if (m_force || func != m.m_depthFunc)
        ogl::DepthFunc(func);
    m.m_depthFunc = func;
    const bool write = (desc.m_flags & DepthStateDesc::kDepthWrite) != 0;
    if (m_force || write != m.m_depthWrite)
        ogl::DepthMask(write ? GL_TRUE : GL_FALSE);
    m.m_depthWrite = write;
}

void OGLGraphicContext::applyStencil()
{
    if (!m_force && m_pending.m_stencil == m_applied.m_stencil)
        return;
    m_applied.m_stencil = m_pending.m_stencil;
    Mirror& m = m_mirror;
    // Only the test is switched off. Function, masks and operations stay in both OpenGL and the
    // mirror, so the next stencil state sends just what differs.
    if (!m_pending.m_stencil.isValid())
    {
        if (m_force || m.m_stencilTest)
            ogl::Disable(GL_STENCIL_TEST);
        m.m_stencilTest = false;
        return;
    }
    const StencilStateDesc desc = GraphicContext::GetStencilStateDesc(m_pending.m_stencil);
    if (m_force || !m.m_stencilTest)
        ogl::Enable(GL_STENCIL_TEST);
    m.m_stencilTest = true;
    const GLenum func = translate(kCompare, desc.m_compare);
    // OpenGL takes function, reference and read mask in one call, so a change in one of them sends
    // all three.
    if (m_force || func != m.m_stencilFunc || desc.m_reference != m.m_stencilRef ||
        desc.m_readMask != m.m_stencilReadMask)
        ogl::StencilFunc(func, desc.m_reference, desc.m_readMask);
    m.m_stencilFunc = func;
    m.m_stencilRef = desc.m_reference;
    m.m_stencilReadMask = desc.m_readMask;
    // This mask limits stencil clears as well as draws, which is why Clear opens it and puts it
    // back.
    if (m_force || desc.m_writeMask != m.m_stencilWriteMask)
        ogl::StencilMask(desc.m_writeMask);
    m.m_stencilWriteMask = desc.m_writeMask;
    const GLenum fail = translate(kStencilOps, desc.m_failOp);
    const GLenum zfail = translate(kStencilOps, desc.m_depthFailOp);
    const GLenum pass = translate(kStencilOps, desc.m_passOp);
    if (m_force || fail != m.m_stencilFail || zfail != m.m_stencilDepthFail || pass != m.m_stencilPass)
        ogl::StencilOp(fail, zfail, pass);
    m.m_stencilFail = fail;
    m.m_stencilDepthFail = zfail;
    m.m_stencilPass = pass;
}

void OGLGraphicContext::applyRaster()
{
    Mirror& m = m_mirror;
    if (m_force || m_pending.m_raster != m_applied.m_raster)
    {
        m_applied.m_raster = m_pending.m_raster;
        // Id 255: no culling, no clip planes, no polygon offset.
        const RasterStateDesc desc = m_pending.m_raster.isValid()
                                         ? GraphicContext::GetRasterStateDesc(m_pending.m_raster)
                                         : RasterStateDesc{};
        // Culling is steered by the winding: kCullFrontCW makes clockwise triangles the front
        // ones, the other culling modes counter-clockwise ones. With no culling the front face is
        // left as it was, in OpenGL and in the mirror alike.
        if (desc.m_faceMode == kCullNone)
        {
            if (m_force || m.m_cullFace)
                ogl::Disable(GL_CULL_FACE);
            m.m_cullFace = false;
        }
        else
        {
            if (m_force || !m.m_cullFace)
                ogl::Enable(GL_CULL_FACE);
            m.m_cullFace = true;
            const GLenum front = desc.m_faceMode == kCullFrontCW ? GL_CW : GL_CCW;
            if (m_force || front != m.m_frontFace)
                ogl::FrontFace(front);
            m.m_frontFace = front;
        }
        if (m_force || desc.m_slopeScaledDepthBias != m.m_polygonOffsetFactor ||
            desc.m_depthBiasUnits != m.m_polygonOffsetUnits)
            ogl::PolygonOffset(desc.m_slopeScaledDepthBias, desc.m_depthBiasUnits);
        m.m_polygonOffsetFactor = desc.m_slopeScaledDepthBias;
        m.m_polygonOffsetUnits = desc.m_depthBiasUnits;
        // On only while there is an offset: a zero offset changes no depth, and Mesa's software
        // rasteriser sends every triangle through its slow primitive pipeline while it is on
        // (with line smoothing also on, that pipeline rebinds the fragment state every draw).
        const bool offsetFill = desc.m_slopeScaledDepthBias != 0.0f || desc.m_depthBiasUnits != 0.0f;
        if (m_force || offsetFill != m.m_polygonOffsetFill)
        {
            if (offsetFill)
                ogl::Enable(GL_POLYGON_OFFSET_FILL);
            else
                ogl::Disable(GL_POLYGON_OFFSET_FILL);
        }
        m.m_polygonOffsetFill = offsetFill;
        const uint8_t planes = desc.m_clipPlanes.m_bits & decltype(desc.m_clipPlanes)::kMask;
        // Each clip plane has its own switch, and only those whose bit changed are touched: going
        // from 0b01 to 0b10 turns plane 0 off and plane 1 on.
        for (uint32_t i = 0; i < RasterStateDesc::kMaxClipPlanes; ++i)
        {
            const uint8_t bit = uint8_t(1u << i);
            if (!m_force && (planes & bit) == (m.m_clipPlanes & bit))
                continue;
            if (planes & bit)
                ogl::Enable(GL_CLIP_DISTANCE0 + i);
            else
                ogl::Disable(GL_CLIP_DISTANCE0 + i);
        }
        m.m_clipPlanes = planes;
    }
    // Wireframe is not part of the raster state, so it is compared on its own and can change while
    // the state index stays the same.
    if (m_force || m_pending.m_wireframe != m_applied.m_wireframe)
    {
        ogl::PolygonMode(GL_FRONT_AND_BACK, m_pending.m_wireframe ? GL_LINE : GL_FILL);
        m_applied.m_wireframe = m_pending.m_wireframe;
    }
}

// Binds the pending program unless it is the one last applied, then sends its parameters. Draws
// pass true to bring the colour masks up to date. A dispatch writes no attachments, so it leaves
// the masks marked dirty for the next draw.
void OGLGraphicContext::applyProgram(bool draws)
{
    OGLShaderProgram* p = m_pending.m_program;
    if (m_force || !m_appliedProgramKnown || p != m_applied.m_program)
    {
        // The wait comes before the first use, so that whatever the program's fence covers is
        // finished by then.
        p->waitFence();
        ogl::UseProgram(p->getGLId());
        m_applied.m_program = p;
        m_appliedProgramKnown = true;
        // The number of outputs the program writes decides which attachments are opened.
        m_masksDirty = true;
    }
    if (draws && m_masksDirty)
        applyColorMasks();
    // Runs on each draw and dispatch, also when the program is the same as last time, and after
    // the program has been bound.
    p->commitParams();
}

// Sends one draw buffer's mask and records it in the same place, so OpenGL and m_glMask stay in
// step. Clear depends on that record to put the masks back.
void OGLGraphicContext::setColorMask(uint32_t drawBuffer, uint8_t mask)
{
    ogl::ColorMaski(drawBuffer, on(mask, kWriteRed), on(mask, kWriteGreen), on(mask, kWriteBlue),
                    on(mask, kWriteAlpha));
    m_mirror.m_glMask[drawBuffer] = mask;
}

void OGLGraphicContext::applyColorMasks()
{
    // The blend state's masks on the attachments the program writes; every other attachment of a
    // frame buffer stays closed, so a shader that does not write it cannot leave garbage there.
    // Draw buffers the target does not have are left as they are.
    const FrameBuffer* fb = m_applied.m_frameBuffer;
    // With three attachments, a program of two outputs and open blend masks, buffers 0 and 1 are
    // opened and buffer 2 gets 0. The window has one draw buffer and takes the first blend mask,
    // whatever the number of outputs.
    const int32_t outputs = m_applied.m_program ? m_applied.m_program->getNumOutputs() : 0;
    const uint32_t n = fb ? std::min(fb->getNumColorAttachments(), maxDrawBuffers()) : 1;
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint8_t want = !fb ? m_mirror.m_blendMask[0] : int32_t(i) < outputs ? m_mirror.m_blendMask[i] : 0;
        if (m_force || want != m_mirror.m_glMask[i])
            setColorMask(i, want);
    }
    m_masksDirty = false;
}

// Points the vertex arrays at the selected range for the applied program. Each attribute that the
// program reads becomes a record, sent only when it differs from the last one at that location;
// the locations left over are switched off. m_firstVertex is left for Draw, which has to pass it
// on.
void OGLGraphicContext::applyVertexAttributes(bool firstVertexAllowed)
{
    OGLShaderProgram* program = m_applied.m_program;
    const uint32_t maxAttributes = static_cast<uint32_t>(m_attributes.size());
    // GetMaxVertexAttributes caps the number of locations at 32, so this array covers them all.
    bool used[32] = {};
    m_firstVertex = 0;
    VertexRange& range = m_vertexStream.m_range;
    OGLVertexBuffer* vb = static_cast<OGLVertexBuffer*>(range.m_buffer);
    if (vb && range.m_vertexDecl.isValid())
    {
        // Clearing the pointer after the upload keeps a second draw with the same range from
        // sending the data again.
        if (range.m_cpu)
        {
            vb->update(range.m_offset, range.m_size, range.m_cpu);
            range.m_cpu = nullptr;
        }
        vb->gl().waitFence();
        const GLuint id = vb->gl().getGLName();
        // Attributes at the buffer's start (less what does not make a whole vertex) and the
        // range's vertices counted from there: consecutive ranges of one format change nothing.
        const uint32_t stride = m_vertexStream.m_stride;
        // With stride 24, offset 100 gives first vertex 4 and base 100 - 96 = 4. The next range at
        // offset 148 gives first vertex 6 and again base 4, so the records match and no pointer is
        // sent. For buffers that are not transient, and for indirect draws, the first vertex is 0
        // and the base is the range's own offset.
        m_firstVertex = firstVertexAllowed && stride && (vb->getFlags() & kBufferTransient) ? range.m_offset / stride
                                                                                            : 0;
        const uint64_t base = uint64_t(range.m_offset) - uint64_t(m_firstVertex) * stride;
        const VertexAttribute* a = GraphicContext::GetVertexDecl(range.m_vertexDecl);
        for (uint32_t n = 0; n < kMaxVertexAttributes && !a[n].isEnd(); ++n)
        {
            const uint32_t semantic = static_cast<uint32_t>(a[n].m_semantic);
            if (a[n].m_semantic == VertexSemantic::Padding)
                continue;
            // A negative location means that the program does not read this semantic, so the
            // attribute needs no array.
            const int32_t location = program->getAttributeLocation(semantic);
            if (location < 0)
                continue;
            if (!VANTU_VERIFY(uint32_t(location) < maxAttributes,
                              "attribute location %d is beyond the %u of this context", location, maxAttributes))
                continue;
            used[location] = true;
            AttributeRecord& r = m_attributes[location];
            if (r.m_enabled != kAttributeOn)
                ogl::EnableVertexAttribArray(location);
            // Set before the comparison below, so an array that was merely switched off does not
            // have its pointer sent again: OpenGL keeps the pointer while the array is off.
            r.m_enabled = kAttributeOn;

            const VertexComponentType componentType = a[n].m_type;
            const uint32_t type = static_cast<uint32_t>(componentType);
            AttributeRecord want;
            want.m_enabled = kAttributeOn;
            // This test and the one for bone indices rely on the enum's order: the plain integers
            // come first, up to UInt32, and the normalised types form one unbroken run.
            want.m_normalized = componentType >= VertexComponentType::Int8Norm &&
                                componentType <= VertexComponentType::UInt32Norm;
            // Bone indices of an integer type reach the shader as integers; float ones as floats.
            const bool boneIndices = a[n].m_semantic == VertexSemantic::BoneIndices0 ||
                                     a[n].m_semantic == VertexSemantic::BoneIndices1;
            want.m_integer = boneIndices && componentType <= VertexComponentType::UInt32;
            want.m_stride = m_vertexStream.m_stride;
            want.m_count = a[n].m_count;
            want.m_type = translate(kComponentTypes, type);
            want.m_buffer = id;
            want.m_offset = base + a[n].m_offset;
            want.m_semantic = static_cast<uint8_t>(semantic);
            if (m_force || !(want == r))
            {
                // The pointer calls take the buffer from the GL_ARRAY_BUFFER binding, so it has to
                // be bound first. Their last argument is then a byte offset in the shape of a
                // pointer.
                BindBuffer(GL_ARRAY_BUFFER, id);
                const void* offset = reinterpret_cast<const void*>(static_cast<uintptr_t>(want.m_offset));
                if (want.m_integer)
                    ogl::VertexAttribIPointer(location, want.m_count, want.m_type, want.m_stride, offset);
                else
                    ogl::VertexAttribPointer(location, want.m_count, want.m_type,
                                             want.m_normalized ? GL_TRUE : GL_FALSE, want.m_stride, offset);
                r = want;
            }
        }
    }
    // An array left on from an earlier program would still be fetched by this draw, possibly past
    // the end of a buffer with fewer vertices.
    for (uint32_t location = 0; location < maxAttributes; ++location)
    {
        AttributeRecord& r = m_attributes[location];
        if (r.m_enabled != kAttributeOff && !used[location])
        {
            ogl::DisableVertexAttribArray(location);
            r.m_enabled = kAttributeOff;
        }
    }
}

void OGLGraphicContext::applyIndexBuffer()
{
    OGLIndexBuffer* ib = static_cast<OGLIndexBuffer*>(m_indexRange.m_buffer);
    if (!ib)
    {
        // Without an index range the binding is cleared, and Draw goes by the same pointer when it
        // chooses the path without indices.
        BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        return;
    }
    if (m_indexRange.m_cpu)
    {
        ib->update(m_indexRange.m_offset, m_indexRange.getSizeInBytes(), m_indexRange.m_cpu);
        m_indexRange.m_cpu = nullptr;
    }
    ib->gl().waitFence();
    BindBuffer(GL_ELEMENT_ARRAY_BUFFER, ib->gl().getGLName());
}

// Binds the uniform buffers the program asks for. The position in the program's table is the
// OpenGL binding point, and the entry there names the engine's stage and slot. Entries that are
// unbound or outside the slot tables are skipped, and their points keep what they had.
void OGLGraphicContext::applyConstantBuffers()
{
    const Vantu::vector<ShaderSlotBinding>& table = m_applied.m_program->getCBufferTable();
    for (uint32_t i = 0; i < table.size(); ++i)
    {
        const ShaderSlotBinding b = table[i];
        if (!b.isBound() || b.m_stage >= kNumShaderStages || b.m_slot >= m_cbufferSlots[b.m_stage].size())
            continue;
        BufferRange& r = m_cbufferSlots[b.m_stage][b.m_slot];
        // An empty slot keeps these zeros and so unbinds its point, instead of leaving the buffer
        // of an earlier draw there for the shader to read.
        GLuint id = 0;
        GLintptr offset = 0;
        GLsizeiptr size = 0;
        if (OGLGpuBuffer* buffer = static_cast<OGLGpuBuffer*>(r.m_buffer))
        {
            if (r.m_cpu)
            {
                buffer->update(r.m_offset, r.m_size, r.m_cpu);
                r.m_cpu = nullptr;
            }
            buffer->gl().waitFence();
            id = buffer->gl().getGLName();
            offset = r.m_offset;
            size = r.m_size;
        }
        bindIndexed(GL_UNIFORM_BUFFER, shared().m_uniformBindings, i, id, offset, size, m_force);
    }
}

// Binds the textures the program asks for, with the table position as the texture unit. The
// sampler settings are worked out from the flags for each use and compared with the record the
// texture carries; only the differences are sent.
void OGLGraphicContext::applyTextures()
{
    const Vantu::vector<ShaderSlotBinding>& table = m_applied.m_program->getTextureTable();
    for (uint32_t i = 0; i < table.size(); ++i)
    {
        const ShaderSlotBinding b = table[i];
        if (!b.isBound() || b.m_stage >= kNumShaderStages || b.m_slot >= m_textureSlots[b.m_stage].size())
            continue;
        const TextureSlot& slot = m_textureSlots[b.m_stage][b.m_slot];
        OGLTexture* t = slot.m_texture;
        // Unlike an empty constant-buffer slot, an empty texture slot changes nothing: the unit
        // keeps its earlier texture.
        if (!t)
            continue;
        t->waitFence();
        const uint32_t flags = slot.m_flags == kTextureOwnSamplerFlags ? t->getFlags() : slot.m_flags;
        OGLTexture::SamplerParams want;
        want.m_wrapS = kWrapModes[GetTextureWrapU(flags)];
        want.m_wrapT = kWrapModes[GetTextureWrapV(flags)];
        want.m_wrapR = kWrapModes[GetTextureWrapW(flags)];
        // A filter value past the last kind is cut to it, which keeps the lookups in the filter
        // tables in range.
        const uint32_t magKind = std::min<uint32_t>(GetTextureMagFilter(flags), kTextureFilterAnisotropic);
        const uint32_t minKind = std::min<uint32_t>(GetTextureMinFilter(flags), kTextureFilterAnisotropic);
        // A texture with one level must not get a mipmap filter. With more levels, blending
        // between two of them is the default, and the flag asks for the nearest one.
        const uint32_t mipSelection = t->getMipCount() <= 1          ? kMipNone
                                      : (flags & kTextureMipNearest) ? kMipNearest
                                                                     : kMipLinear;
        // Integer textures are incomplete with linear filters.
        const bool integer = IsIntegerTextureFormat(t->getFormat());
        want.m_magFilter = integer ? GL_NEAREST : kMagFilters[magKind];
        const uint32_t minRow = integer ? uint32_t(kTextureFilterNearest) : minKind;
        // An integer texture with several levels thus ends with nearest filtering within and
        // between the levels, even if its flags ask for linear.
        const uint32_t minColumn = integer && mipSelection != kMipNone ? uint32_t(kMipNearest) : mipSelection;
        want.m_minFilter = kMinFilters[minRow][minColumn];
        want.m_anisotropy = IsTextureAnisotropic(flags) ? kAnisotropy : 1.0f;
        if (flags & kTextureBorderBlack)
            want.m_border[3] = 1.0f;
        else if (flags & kTextureBorderWhite)
            want.m_border[0] = want.m_border[1] = want.m_border[2] = want.m_border[3] = 1.0f;

        const GLenum target = t->getGLTarget();
        BindTexture(target, i, t->getGLName());

        // OpenGL stores these settings in the texture object, so the record lives there too and
        // not in the unit. A texture used in turn with two sets of flags has the differing
        // settings sent each time.
        OGLTexture::SamplerParams& have = t->getSamplerParams();
        // BindTexture may have returned early with another unit active, and glTexParameter acts on
        // the active one. So each change selects unit i first; ActivateTextureUnit makes the
        // repeats free.
        auto unit = [&] { ActivateTextureUnit(i); };
        if (want.m_wrapS != have.m_wrapS)
        {
            unit();
            ogl::TexParameteri(target, GL_TEXTURE_WRAP_S, want.m_wrapS);
        }
        if (want.m_wrapT != have.m_wrapT)
        {
            unit();
            ogl::TexParameteri(target, GL_TEXTURE_WRAP_T, want.m_wrapT);
        }
        if (t->getType() == TEXTURE_3D && want.m_wrapR != have.m_wrapR)
        {
            unit();
            ogl::TexParameteri(target, GL_TEXTURE_WRAP_R, want.m_wrapR);
        }
        if (want.m_magFilter != have.m_magFilter)
        {
            unit();
            ogl::TexParameteri(target, GL_TEXTURE_MAG_FILTER, want.m_magFilter);
        }
        if (want.m_minFilter != have.m_minFilter)
        {
            unit();
            ogl::TexParameteri(target, GL_TEXTURE_MIN_FILTER, want.m_minFilter);
        }
        // Without driver support the call is left out, but the record below still takes the wanted
        // value.
        if (want.m_anisotropy != have.m_anisotropy && OGLTexture::IsAnisotropySupported())
        {
            unit();
            ogl::TexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY, want.m_anisotropy);
        }
        if (want.m_border[0] != have.m_border[0] || want.m_border[1] != have.m_border[1] ||
            want.m_border[2] != have.m_border[2] || want.m_border[3] != have.m_border[3])
        {
            unit();
            ogl::TexParameterfv(target, GL_TEXTURE_BORDER_COLOR, want.m_border);
        }
        // The R wrap mode is sent for 3D textures only, so for the other types the record keeps
        // its old value and does not claim one that OpenGL never got.
        const GLint wrapR = t->getType() == TEXTURE_3D ? want.m_wrapR : have.m_wrapR;
        have = want;
        have.m_wrapR = wrapR;
    }
}

// Binds the storage buffers the program asks for, by table position as for the constant buffers.
// It also gathers in m_barrierBits how each buffer may be read next, as vertices, indices,
// constants or commands, for the barrier that follows the draw or dispatch.
void OGLGraphicContext::applyRWBuffers()
{
    const Vantu::vector<ShaderSlotBinding>& table = m_applied.m_program->getRWBufferTable();
    for (uint32_t i = 0; i < table.size(); ++i)
    {
        const ShaderSlotBinding b = table[i];
        if (!b.isBound() || b.m_stage >= kNumShaderStages || b.m_slot >= m_rwBufferSlots[b.m_stage].size())
            continue;
        RWBufferSlot& s = m_rwBufferSlots[b.m_stage][b.m_slot];
        OGLBufferObject* gl = nullptr;
        // m_kind tells which type the pointer had when it was stored. The casts go back through
        // that very type before they go down to the OpenGL class.
        switch (s.m_kind)
        {
        case RWBufferSlot::kVertex:
            gl = &static_cast<OGLVertexBuffer*>(static_cast<VertexBuffer*>(s.m_buffer))->gl();
            m_barrierBits |= GL_SHADER_STORAGE_BARRIER_BIT | GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT;
            break;
        case RWBufferSlot::kIndex:
            gl = &static_cast<OGLIndexBuffer*>(static_cast<IndexBuffer*>(s.m_buffer))->gl();
            m_barrierBits |= GL_SHADER_STORAGE_BARRIER_BIT | GL_ELEMENT_ARRAY_BARRIER_BIT;
            break;
        case RWBufferSlot::kConstant:
            gl = &static_cast<OGLGpuBuffer*>(static_cast<GpuBuffer*>(s.m_buffer))->gl();
            m_barrierBits |= GL_SHADER_STORAGE_BARRIER_BIT | GL_UNIFORM_BARRIER_BIT;
            break;
        case RWBufferSlot::kIndirect:
            gl = &static_cast<OGLGpuBuffer*>(static_cast<GpuBuffer*>(s.m_buffer))->gl();
            m_barrierBits |= GL_SHADER_STORAGE_BARRIER_BIT | GL_COMMAND_BARRIER_BIT;
            break;
        case RWBufferSlot::kNone: break;
        default: VANTU_REPORT(-1, "false"); break;
        }
        GLuint id = 0;
        if (gl)
        {
            if (s.m_cpu)
            {
                gl->update(s.m_offset, s.m_size, s.m_cpu);
                s.m_cpu = nullptr;
            }
            gl->waitFence();
            id = gl->getGLName();
        }
        // An empty slot is sent as {0, 0, 0} whatever offset and size it holds, so that repeated
        // unbinds compare equal in the cache.
        bindIndexed(GL_SHADER_STORAGE_BUFFER, shared().m_storageBindings, i, id, id ? s.m_offset : 0, id ? s.m_size : 0,
                    m_force);
    }
}

void OGLGraphicContext::applyRWTextures()
{
    const Vantu::vector<ShaderSlotBinding>& table = m_applied.m_program->getRWTextureTable();
    for (uint32_t i = 0; i < table.size(); ++i)
    {
        const ShaderSlotBinding b = table[i];
        if (!b.isBound() || b.m_stage >= kNumShaderStages || b.m_slot >= m_rwTextureSlots[b.m_stage].size())
            continue;
        const RWTextureSlot& s = m_rwTextureSlots[b.m_stage][b.m_slot];
        OGLTexture* t = s.m_texture;
        if (!t)
            continue;
        t->waitFence();
        // An access value outside the enum counts as reading and writing, the widest choice, so it
        // also gets the barrier below.
        const uint32_t access = s.m_access < kNumImageAccessModes ? s.m_access : uint32_t(kImageReadWrite);
        // Only images the shader may write need a barrier. The two bits cover later reads both as
        // an image and as a texture.
        if (access != kImageReadOnly)
            m_barrierBits |= GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT;
        const GLboolean layered = (t->getArraySize() > 1 || t->getDepth() > 1) ? GL_TRUE : GL_FALSE;
        // Image units have no cache, so this bind is sent for each draw and dispatch. Array and 3D
        // textures are bound with all their layers, and the layer argument 0 then has no effect.
        ogl::BindImageTexture(i, t->getGLName(), s.m_level, layered, 0, kImageAccess[access],
                              GetOGLPixelFormat(t->getFormat()).m_internalFormat);
    }
}

// Brings OpenGL to the pending state for a draw. The order matters: target and blend state settle
// what applyProgram needs for the colour masks, and the steps after it read attribute locations
// and slot tables from the applied program.
void OGLGraphicContext::applyForDraw(OGLShaderProgram* program, bool firstVertexAllowed)
{
    m_pending.m_program = program;
    // Cleared before the steps, because the two last ones only add bits to it.
    m_barrierBits = 0;
    applyTarget();
    applyBlend();
    applyDepth();
    applyStencil();
    applyRaster();
    applyProgram(true);
    applyVertexAttributes(firstVertexAllowed);
    applyIndexBuffer();
    applyConstantBuffers();
    applyTextures();
    applyRWBuffers();
    applyRWTextures();
}

void OGLGraphicContext::afterDraw()
{
    // OpenGL does not order shader writes to buffers and images with later reads by itself; the
    // barrier has to name the kinds of read that may follow.
    if (m_barrierBits)
        ogl::MemoryBarrier(m_barrierBits);
    // Only a draw goes through all the apply steps, so only here has all the forced state been
    // sent.
    m_force = false;
}

// ---- Draws ----

namespace {

// A program whose build failed is not drawn with: it has no linked GL program behind it. The
// first such draw of a program is reported at its line.
bool usableProgram(ShaderProgram* program, Vantu::SourceLocation where = Vantu::SourceLocation::current())
{
    // Tested before any apply step, so a skipped draw or dispatch leaves the caches and m_force as
    // they were.
    if (program->getStatus() != Resource::RELEASED)
        return true;
    OGLShaderProgram* gl = static_cast<OGLShaderProgram*>(program);
    if (gl->reportUnusableOnce())
        reportFailure(-1, "!gl->reportUnusableOnce()", where,
                      "a draw with the program '%s', whose build failed, is skipped", gl->getName().c_str());
    return false;
}

} // namespace

void OGLGraphicContext::Draw(ShaderProgram* _program, PrimitiveType primitive, uint32_t instanceCount)
{
    if (!VANTU_VERIFY(_program) || !usableProgram(_program))
        return;
    applyForDraw(static_cast<OGLShaderProgram*>(_program), true);
    const GLenum mode = translate(kPrimitives, static_cast<uint32_t>(primitive));
    // applyVertexAttributes may have moved the attribute base back to near the buffer's start, so
    // this number must reach OpenGL on each path: as the base vertex with indices, as the first
    // vertex without. Otherwise the draw would read the vertices of another range.
    const GLint first = static_cast<GLint>(m_firstVertex);
    if (m_indexRange.m_buffer)
    {
        const GLsizei count = static_cast<GLsizei>(m_indexRange.getIndexCount());
        const GLenum type = m_indexRange.is32Bit() ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
        // With an element buffer bound, OpenGL reads this pointer as a byte offset into it.
        const void* offset = reinterpret_cast<const void*>(static_cast<uintptr_t>(m_indexRange.m_offset));
        // An instance count of 0 or 1 means one plain draw without instancing.
        if (instanceCount < 2)
        {
            if (first == 0)
                ogl::DrawElements(mode, count, type, offset);
            else
                ogl::DrawElementsBaseVertex(mode, count, type, offset, first);
        }
        else if (first == 0)
            ogl::DrawElementsInstanced(mode, count, type, offset, static_cast<GLsizei>(instanceCount));
        else
            ogl::DrawElementsInstancedBaseVertex(mode, count, type, offset, static_cast<GLsizei>(instanceCount), first);
    }
    // Without a stride there is no vertex count: nothing is drawn.
    else if (VANTU_VERIFY(m_vertexStream.m_stride != 0,
                          "a draw without index range needs a vertex range with a stride"))
    {
        // The division drops a tail smaller than one vertex: 100 bytes with stride 24 give 4
        // vertices.
        const GLsizei count = static_cast<GLsizei>(m_vertexStream.m_range.m_size / m_vertexStream.m_stride);
        if (instanceCount < 2)
            ogl::DrawArrays(mode, first, count);
        else
            ogl::DrawArraysInstanced(mode, first, count, static_cast<GLsizei>(instanceCount));
    }
    // Reached even when the stride check failed, since the apply steps have sent their state by
    // then.
    afterDraw();
}

void OGLGraphicContext::DrawIndirect(ShaderProgram* _program, PrimitiveType primitive,
                                     const BufferRange& _indirectRange)
{
    if (!VANTU_VERIFY(_program) || !usableProgram(_program))
        return;
    // The command's own first vertex counts from the range's start.
    applyForDraw(static_cast<OGLShaderProgram*>(_program), false);
    // The caller's range is const, so its m_cpu is not cleared: a second call with the same range
    // uploads the command again.
    OGLGpuBuffer* buffer = static_cast<OGLGpuBuffer*>(_indirectRange.m_buffer);
    if (VANTU_VERIFY(buffer != nullptr, "an indirect draw needs an indirect buffer"))
    {
        // Transient commands are written into the CPU shadow: they reach the GPU here.
        if (_indirectRange.m_cpu)
            buffer->update(_indirectRange.m_offset, _indirectRange.m_size, _indirectRange.m_cpu);
        buffer->gl().waitFence();
        // BindBuffer caches only the vertex and index targets, so this bind is sent every time.
        BindBuffer(GL_DRAW_INDIRECT_BUFFER, buffer->gl().getGLName());
        const GLenum mode = translate(kPrimitives, static_cast<uint32_t>(primitive));
        const void* offset = reinterpret_cast<const void*>(static_cast<uintptr_t>(_indirectRange.m_offset));
        // The selected index range decides which command layout is expected, and the range must
        // hold at least one whole command of that kind.
        if (m_indexRange.m_buffer)
        {
            if (VANTU_VERIFY(_indirectRange.m_size >= sizeof(DrawIndexedIndirectCommand)))
                ogl::DrawElementsIndirect(mode, m_indexRange.is32Bit() ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT, offset);
        }
        else if (VANTU_VERIFY(_indirectRange.m_size >= sizeof(DrawIndirectCommand)))
            ogl::DrawArraysIndirect(mode, offset);
    }
    afterDraw();
}

void OGLGraphicContext::Dispatch(ShaderProgram* _program, uint16_t x, uint16_t y, uint16_t z)
{
    if (!VANTU_VERIFY(_program) || !usableProgram(_program))
        return;
    m_pending.m_program = static_cast<OGLShaderProgram*>(_program);
    // Lets the texture reads of this shader see what earlier shaders wrote to those textures as
    // images.
    ogl::MemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
    m_barrierBits = 0;
    // A compute shader uses no target, blend, depth, stencil, raster or vertex state, so those
    // steps are left out. For the same reason m_force stays set: the next draw still has that
    // state to send.
    applyProgram(false);
    applyConstantBuffers();
    applyTextures();
    applyRWBuffers();
    applyRWTextures();
    ogl::DispatchCompute(x, y, z);
    if (m_barrierBits)
        ogl::MemoryBarrier(m_barrierBits);
}

void OGLGraphicContext::DispatchIndirect(ShaderProgram* _program, const BufferRange& _indirectRange)
{
    if (!VANTU_VERIFY(_program) || !usableProgram(_program))
        return;
    OGLGpuBuffer* buffer = static_cast<OGLGpuBuffer*>(_indirectRange.m_buffer);
    // The buffer is checked before any state is touched, so a dispatch without one changes
    // nothing.
    if (!VANTU_VERIFY(buffer != nullptr, "an indirect dispatch needs an indirect buffer"))
        return;
    if (_indirectRange.m_cpu)
        buffer->update(_indirectRange.m_offset, _indirectRange.m_size, _indirectRange.m_cpu);
    buffer->gl().waitFence();
    // The offset given to the dispatch at the end counts from the start of the buffer bound here.
    BindBuffer(GL_DISPATCH_INDIRECT_BUFFER, buffer->gl().getGLName());
    m_pending.m_program = static_cast<OGLShaderProgram*>(_program);
    ogl::MemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
    m_barrierBits = 0;
    applyProgram(false);
    applyConstantBuffers();
    applyTextures();
    applyRWBuffers();
    applyRWTextures();
    ogl::DispatchComputeIndirect(static_cast<GLintptr>(_indirectRange.m_offset));
    if (m_barrierBits)
        ogl::MemoryBarrier(m_barrierBits);
}

// ---- Clears ----

void OGLGraphicContext::Clear(uint8_t flags, const Color& color, float depth, uint8_t stencil)
{
    // glClear obeys the scissor and the write masks. So the masks are opened first, the target is
    // applied with the scissor off, and after the clear the masks go back to what the mirror says;
    // the mirror is not changed while they are open.
    if ((flags & (kClearColor | kClearDepth | kClearStencil)) == 0)
        return;
    Mirror& m = m_mirror;
    const uint32_t n = maxDrawBuffers();
    GLbitfield bits = 0;
    bool masksOpened = false;
    if (flags & kClearColor)
    {
        const float c[4] = {color.r, color.g, color.b, color.a};
        if (m_force || c[0] != m.m_clearColor[0] || c[1] != m.m_clearColor[1] || c[2] != m.m_clearColor[2] ||
            c[3] != m.m_clearColor[3])
        {
            ogl::ClearColor(c[0], c[1], c[2], c[3]);
            for (int i = 0; i < 4; ++i)
                m.m_clearColor[i] = c[i];
        }
        // All tracked draw buffers are looked at, not only those of the target, because
        // glColorMask opens every one at once.
        for (uint32_t i = 0; i < n; ++i)
            masksOpened |= m.m_glMask[i] != kWriteAll;
        if (m_force || masksOpened)
            ogl::ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        bits |= GL_COLOR_BUFFER_BIT;
    }
    if (flags & kClearDepth)
    {
        if (m_force || depth != m.m_clearDepth)
        {
            ogl::ClearDepth(depth);
            m.m_clearDepth = depth;
        }
        if (m_force || !m.m_depthWrite)
            ogl::DepthMask(GL_TRUE);
        bits |= GL_DEPTH_BUFFER_BIT;
    }
    if (flags & kClearStencil)
    {
        if (m_force || stencil != m.m_clearStencil)
        {
            ogl::ClearStencil(stencil);
            m.m_clearStencil = stencil;
        }
        if (m_force || m.m_stencilWriteMask != Mirror::kStencilAllBits)
            ogl::StencilMask(Mirror::kStencilAllBits);
        bits |= GL_STENCIL_BUFFER_BIT;
    }

    // The whole target, whatever scissor was selected; it stays off afterwards.
    m_pending.m_scissor = Rect16{};
    // Binds the pending target if it is new, so a clear needs no draw before it. A change marks
    // the colour masks dirty, and the next draw works them out for the new attachments.
    applyTarget();
    ogl::Clear(bits);

    // Every write mask as it was before: the colour masks per draw buffer, hidden attachments
    // included.
    if (flags & kClearColor)
    {
        // After the opening call each buffer is fully open, so only those with a narrower recorded
        // mask need a call, unless the upload is forced.
        if (masksOpened || m_force)
        {
            for (uint32_t i = 0; i < n; ++i)
                if (m_force || m.m_glMask[i] != kWriteAll)
                    setColorMask(i, m.m_glMask[i]);
        }
    }
    // The same test as before the clear, so the mask is put back exactly when it was opened. The
    // stencil mask follows the same rule.
    if ((flags & kClearDepth) && (m_force || !m.m_depthWrite))
        ogl::DepthMask(m.m_depthWrite ? GL_TRUE : GL_FALSE);
    if ((flags & kClearStencil) && (m_force || m.m_stencilWriteMask != Mirror::kStencilAllBits))
        ogl::StencilMask(m.m_stencilWriteMask);
}

// ---- Binding caches ----

void OGLGraphicContext::BindBuffer(GLenum target, GLuint id)
{
    // Bindings belong to an OpenGL context, and the cache describes the render thread's. Other
    // threads, and targets other than these two, go straight to OpenGL and leave the cache alone.
    if (GraphicContext::IsRenderThread() && (target == GL_ARRAY_BUFFER || target == GL_ELEMENT_ARRAY_BUFFER))
    {
        GLuint& cached = target == GL_ARRAY_BUFFER ? shared().m_arrayBuffer : shared().m_elementBuffer;
        if (cached == id)
            return;
        ogl::BindBuffer(target, id);
        cached = id;
        return;
    }
    ogl::BindBuffer(target, id);
}

void OGLGraphicContext::ActivateTextureUnit(uint32_t unit)
{
    // Other threads neither read nor change the cached unit, which stands for the render thread's
    // context.
    if (!GraphicContext::IsRenderThread())
    {
        ogl::ActiveTexture(GL_TEXTURE0 + unit);
        return;
    }
    SharedState& s = shared();
    if (s.m_activeUnit == int32_t(unit))
        return;
    ogl::ActiveTexture(GL_TEXTURE0 + unit);
    s.m_activeUnit = int32_t(unit);
}

void OGLGraphicContext::BindTexture(GLenum target, uint32_t unit, GLuint id)
{
    if (!GraphicContext::IsRenderThread())
    {
        ogl::ActiveTexture(GL_TEXTURE0 + unit);
        ogl::BindTexture(target, id);
        return;
    }
    SharedState& s = shared();
    // The table has as many units as the newest context has texture slots over all stages. A unit
    // beyond it works too, only without a cache.
    if (unit >= s.m_units.size())
    {
        ActivateTextureUnit(unit);
        ogl::BindTexture(target, id);
        return;
    }
    TextureUnit& e = s.m_units[unit];
    // A hit returns without making the unit active, so a caller that wants to set texture
    // parameters afterwards has to activate it itself.
    if (e.m_id == id && e.m_target == target)
        return;
    ActivateTextureUnit(unit);
    // A unit keeps one texture per target: the old target's texture goes.
    if (e.m_target != target && e.m_id != 0)
        ogl::BindTexture(e.m_target, 0);
    ogl::BindTexture(target, id);
    e.m_target = target;
    e.m_id = id;
}

// Deletes a buffer and clears its name from the shared caches and from the attribute records of
// the living contexts.
void OGLGraphicContext::DeleteBuffer(GLuint id)
{
    ogl::DeleteBuffers(1, &id);
    VANTU_ASSERT(GraphicContext::IsRenderThread());
    if (!GraphicContext::IsRenderThread())
        return;
    // OpenGL drops every binding of the name, so the next user of a reused name binds for real.
    SharedState& s = shared();
    if (s.m_arrayBuffer == id)
        s.m_arrayBuffer = 0;
    if (s.m_elementBuffer == id)
        s.m_elementBuffer = 0;
    for (IndexedBinding& b : s.m_uniformBindings)
        if (b.m_id == id)
            b = IndexedBinding{};
    for (IndexedBinding& b : s.m_storageBindings)
        if (b.m_id == id)
            b = IndexedBinding{};
    // Attribute records name buffers too. If they kept the old name, a new buffer given that name,
    // with the same layout, would match and its pointer would not be sent.
    for (OGLGraphicContext* c : s.m_contexts)
        c->forgetBuffer(id);
}

// Name 0 matches no real buffer, so the next use of the location sends its pointer. Whether the
// array is on is kept, as deleting a buffer does not switch it off.
void OGLGraphicContext::forgetBuffer(GLuint id)
{
    for (AttributeRecord& r : m_attributes)
        if (r.m_buffer == id)
            r.m_buffer = 0;
}

void OGLGraphicContext::DeleteTexture(GLuint id)
{
    ogl::DeleteTextures(1, &id);
    VANTU_ASSERT(GraphicContext::IsRenderThread());
    if (!GraphicContext::IsRenderThread())
        return;
    // The target stays in the entry: after the deletion OpenGL has texture 0 bound there, which is
    // just what the entry then says.
    for (TextureUnit& u : shared().m_units)
        if (u.m_id == id)
            u.m_id = 0;
}

// Takes a dying frame buffer out of the living contexts; its destructor calls this before the
// OpenGL name is deleted. A context that had it selected goes on with the window.
void OGLGraphicContext::ForgetFrameBuffer(const OGLFrameBuffer* frameBuffer)
{
    if (!GraphicContext::IsRenderThread())
        return;
    for (OGLGraphicContext* c : shared().m_contexts)
    {
        if (c->m_applied.m_frameBuffer == frameBuffer)
        {
            // Null alone would read as the window being bound, and the next draw to the window
            // could skip its bind. The cleared flag forces that bind.
            c->m_applied.m_frameBuffer = nullptr;
            c->m_appliedTargetKnown = false;
        }
        if (c->m_pending.m_frameBuffer == frameBuffer)
            c->m_pending.m_frameBuffer = nullptr;
    }
}

// Does for programs what ForgetFrameBuffer does for frame buffers. The apply steps read
// m_applied.m_program without a null check; that holds because each draw and dispatch runs
// applyProgram before them.
void OGLGraphicContext::ForgetProgram(const OGLShaderProgram* program)
{
    if (!GraphicContext::IsRenderThread())
        return;
    for (OGLGraphicContext* c : shared().m_contexts)
    {
        if (c->m_applied.m_program == program)
        {
            c->m_applied.m_program = nullptr;
            c->m_appliedProgramKnown = false;
        }
        if (c->m_pending.m_program == program)
            c->m_pending.m_program = nullptr;
    }
}

// ---- Process-wide set-up ----

void OGLGraphicContext::InitGLState()
{
    // Needs a current OpenGL context. A second call binds the same vertex array again; after the
    // last graphic context has gone the name is 0 and a new array is made.
    SharedState& s = shared();
    if (s.m_vertexArray == 0)
        ogl::GenVertexArrays(1, &s.m_vertexArray);
    ogl::BindVertexArray(s.m_vertexArray);
    ogl::Enable(GL_MULTISAMPLE);
    ogl::Enable(GL_LINE_SMOOTH);
    // The limits are asked for now, on the render thread, so that other threads find the real
    // alignments in the caches later.
    GetShaderStorageOffsetAlignment();
    GetUniformBufferOffsetAlignment();
    GetMaxVertexAttributes();
    maxDrawBuffers();
}

void OGLGraphicContext::SetContextVersion(int32_t major, int32_t minor)
{
    g_requestedMajor.store(major, std::memory_order_relaxed);
    g_requestedMinor.store(minor, std::memory_order_relaxed);
}

void OGLGraphicContext::GetContextVersion(int32_t& major, int32_t& minor)
{
    // Both numbers are 0 until SetContextVersion has been called.
    major = g_requestedMajor.load(std::memory_order_relaxed);
    minor = g_requestedMinor.load(std::memory_order_relaxed);
}

uint32_t OGLGraphicContext::GetShaderStorageOffsetAlignment()
{
    return queryAlignment(GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT, g_storageAlignment);
}

uint32_t OGLGraphicContext::GetUniformBufferOffsetAlignment()
{
    return queryAlignment(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, g_uniformAlignment);
}

// The number of attribute locations looked after: the driver's limit, at most 32, which is also
// the size of the array in applyVertexAttributes. If the query gives nothing, 16 is taken, the
// least OpenGL guarantees.
uint32_t OGLGraphicContext::GetMaxVertexAttributes()
{
    SharedState& s = shared();
    if (s.m_maxVertexAttributes == 0)
    {
        GLint n = 0;
        ogl::GetIntegerv(GL_MAX_VERTEX_ATTRIBS, &n);
        s.m_maxVertexAttributes = n > 0 ? std::min<uint32_t>(static_cast<uint32_t>(n), 32) : 16;
    }
    return s.m_maxVertexAttributes;
}

uint32_t OGLGraphicBackend::GetMaxTextureSize()
{
    static std::atomic<uint32_t> s_maxTextureSize{0};
    uint32_t size = s_maxTextureSize.load(std::memory_order_relaxed);
    // 0 means not asked yet. Two threads that come here together may both ask, and both store the
    // same number. Without a usable answer the guaranteed minimum is cached, so the driver is not
    // asked again.
    if (size == 0)
    {
        GLint n = 0;
        ogl::GetIntegerv(GL_MAX_TEXTURE_SIZE, &n);
        size = n > 0 ? static_cast<uint32_t>(n) : kMinGuaranteedTextureSize;
        s_maxTextureSize.store(size, std::memory_order_relaxed);
    }
    return size;
}

// ---- Alignment of storage ranges and indirect commands ----

uint32_t OGLGraphicContext::GetStorageAlignment()
{
    // Never less than 4 bytes: a driver limit of 1 gives 4, while 16 stays 16.
    return std::max<uint32_t>(4, GetShaderStorageOffsetAlignment());
}

namespace {

// The command structs already have OpenGL's layouts, so a copy is all it takes.
template <typename Command>
void copyCommand(void* destination, const Command& command,
                 Vantu::SourceLocation where = Vantu::SourceLocation::current())
{
    if (destination == nullptr)
    {
        reportFailure(-1, "destination != nullptr", where, "no mapped memory to copy an indirect command to");
        return;
    }
    // Copying as bytes asks no particular alignment of the destination, but it must have room for
    // the whole command.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&command);
    std::copy_n(bytes, sizeof(Command), static_cast<unsigned char*>(destination));
}

} // namespace

void OGLGraphicContext::CopyDispatchCommand(void* destination, const DispatchIndirectCommand& command)
{
    copyCommand(destination, command);
}

void OGLGraphicContext::CopyDrawIndexedCommand(void* destination, const DrawIndexedIndirectCommand& command)
{
    copyCommand(destination, command);
}

void OGLGraphicContext::CopyDrawCommand(void* destination, const DrawIndirectCommand& command)
{
    copyCommand(destination, command);
}

// ---- OGLGraphicBackend ----

OGLGraphicBackend::OGLGraphicBackend()
{
    // The backend makes itself known in two places, here for getSingleton and below for the
    // engine's GraphicContext. The release store pairs with the acquire load in getSingleton, so a
    // thread that sees the pointer also sees what was written before it.
    g_backendInstance.store(this, std::memory_order_release);
    GraphicContext::SetBackend(this);
}

// The pending objects and the frame fences are deleted through OpenGL, so the context has to be
// current still.
OGLGraphicBackend::~OGLGraphicBackend()
{
    DeletePendingObjects();
    for (GLsync& fence : m_frameFences)
    {
        if (fence)
            ogl::DeleteSync(fence);
        fence = nullptr;
    }
    OGLGraphicBackend* self = this;
    // Each registration is withdrawn only if it still names this object, so a newer backend that
    // took its place keeps it.
    g_backendInstance.compare_exchange_strong(self, nullptr);
    if (GraphicContext::GetBackend() == this)
        GraphicContext::SetBackend(nullptr);
}

OGLGraphicBackend* OGLGraphicBackend::getSingleton()
{
    return g_backendInstance.load(std::memory_order_acquire);
}

GraphicContextImpl* OGLGraphicBackend::CreateContextImpl(GraphicContext&)
{
    return new OGLGraphicContext();
}

GpuBuffer* OGLGraphicBackend::CreateConstantBuffer(uint32_t sizeInBytes, uint32_t flags)
{
    // Constant and indirect buffers are one class told apart by the kind, and they also share one
    // list for their deletion.
    return new OGLGpuBuffer(GpuBuffer::Kind::Constant, sizeInBytes, flags);
}

GpuBuffer* OGLGraphicBackend::CreateIndirectBuffer(uint32_t sizeInBytes, uint32_t flags)
{
    return new OGLGpuBuffer(GpuBuffer::Kind::Indirect, sizeInBytes, flags);
}

VertexBuffer* OGLGraphicBackend::CreateVertexBuffer(uint32_t sizeInBytes, uint32_t flags)
{
    return new OGLVertexBuffer(sizeInBytes, flags);
}

VertexBuffer* OGLGraphicBackend::CreateVertexBuffer(VertexDeclIdx decl, uint32_t vertexCount, uint32_t flags)
{
    return new OGLVertexBuffer(decl, vertexCount, flags);
}

IndexBuffer* OGLGraphicBackend::CreateIndexBuffer(uint32_t indexCount, uint32_t flags)
{
    return new OGLIndexBuffer(indexCount, flags);
}

FrameBuffer* OGLGraphicBackend::CreateFrameBuffer(const FrameBuffer::Attachment* attachments, uint32_t count, bool own)
{
    return new OGLFrameBuffer(attachments, count, own);
}

Texture* OGLGraphicBackend::CreateTexture(const TextureData& data, uint32_t flags)
{
    return new OGLTexture(data, flags);
}
Texture* OGLGraphicBackend::CreateEmptyTexture(const TextureDesc& desc)
{
    return new OGLTexture(desc);
}

Shader* OGLGraphicBackend::CreateShader(ShaderStage stage, const ShaderDescription& desc)
{
    return new OGLShader(static_cast<uint8_t>(stage), desc);
}

ShaderProgram* OGLGraphicBackend::CreateShaderProgram(const ShaderProgramDescription& desc)
{
    return new OGLShaderProgram(desc);
}

// The memory handed to a Construct function must have at least the size given by these three
// functions and the alignment below. They tell the engine this without showing it the OpenGL
// classes.
size_t OGLGraphicBackend::GetTextureObjectSize() const
{
    return sizeof(OGLTexture);
}
size_t OGLGraphicBackend::GetShaderObjectSize() const
{
    return sizeof(OGLShader);
}
size_t OGLGraphicBackend::GetShaderProgramObjectSize() const
{
    return sizeof(OGLShaderProgram);
}
size_t OGLGraphicBackend::GetObjectAlignment() const
{
    // Enough for any type without an extended alignment, so one answer serves the three kinds of
    // object.
    return alignof(std::max_align_t);
}

// Builds the object in the caller's memory. It must be ended with the matching Destruct function
// and not with DestroyTexture, whose queue ends in a delete, which is wrong for memory that new
// did not allocate. Shaders and programs follow the same rule.
Texture* OGLGraphicBackend::ConstructTexture(void* memory, const TextureData& data, uint32_t flags)
{
    return new (memory) OGLTexture(data, flags);
}

Shader* OGLGraphicBackend::ConstructShader(void* memory, ShaderStage stage, const ShaderDescription& desc)
{
    return new (memory) OGLShader(static_cast<uint8_t>(stage), desc);
}

ShaderProgram* OGLGraphicBackend::ConstructShaderProgram(void* memory, const ShaderProgramDescription& desc)
{
    return new (memory) OGLShaderProgram(desc);
}

// Runs the destructor alone, at once and without the queue; the memory stays with the caller. The
// destructor may call OpenGL, so the thread matters here.
void OGLGraphicBackend::DestructTexture(Texture* texture)
{
    texture->~Texture();
}
void OGLGraphicBackend::DestructShader(Shader* shader)
{
    shader->~Shader();
}
void OGLGraphicBackend::DestructShaderProgram(ShaderProgram* program)
{
    program->~ShaderProgram();
}

// Puts an object on its deletion list under that list's own lock, so several threads may queue at
// once. Nothing is deleted here: that happens in drain, where the OpenGL context is at hand.
template <typename T>
void OGLGraphicBackend::queue(PendingList<T>& list, T* object)
{
    LightweightMutex::ScopedLock lock(&list.m_lock);
    list.m_objects.push_back(object);
}

template <typename T>
void OGLGraphicBackend::drain(PendingList<T>& list)
{
    // Deleted outside the lock, last queued first: a destructor may queue into the same list.
    Vantu::vector<T*> batch;
    {
        LightweightMutex::ScopedLock lock(&list.m_lock);
        batch.swap(list.m_objects);
    }
    for (auto it = batch.rbegin(); it != batch.rend(); ++it)
        delete *it;
}

// From this call on the object belongs to the list. It must not be used or queued again, since
// drain deletes each entry once for each time it was queued. The other queueing functions work
// alike.
void OGLGraphicBackend::DestroyShaderProgram(ShaderProgram* program)
{
    queue(m_programs, program);
}
void OGLGraphicBackend::DestroyTexture(Texture* texture)
{
    queue(m_textures, texture);
}
void OGLGraphicBackend::DestroyFrameBuffer(FrameBuffer* frameBuffer)
{
    queue(m_frameBuffers, frameBuffer);
}
void OGLGraphicBackend::DestroyVertexBuffer(VertexBuffer* buffer)
{
    queue(m_vertexBuffers, buffer);
}
void OGLGraphicBackend::DestroyIndexBuffer(IndexBuffer* buffer)
{
    queue(m_indexBuffers, buffer);
}
void OGLGraphicBackend::DestroyConstantBuffer(GpuBuffer* buffer)
{
    queue(m_gpuBuffers, buffer);
}
void OGLGraphicBackend::DestroyIndirectBuffer(GpuBuffer* buffer)
{
    queue(m_gpuBuffers, buffer);
}
// Shaders go at once: their GL objects are deleted by their unload, not deferred.
void OGLGraphicBackend::DestroyShader(Shader* shader)
{
    delete shader;
}

// Each list is locked on its own, so while other threads are queueing the sum may mix counts from
// slightly different moments.
size_t OGLGraphicBackend::GetPendingCount()
{
    size_t n = 0;
    auto count = [&n](auto& list) {
        LightweightMutex::ScopedLock lock(&list.m_lock);
        n += list.m_objects.size();
    };
    count(m_programs);
    count(m_textures);
    count(m_frameBuffers);
    count(m_vertexBuffers);
    count(m_indexBuffers);
    count(m_gpuBuffers);
    return n;
}

void OGLGraphicBackend::DeletePendingObjects()
{
    // Until nothing is left: a frame buffer that owns its textures queues them as it goes.
    do
    {
        // Textures are drained before frame buffers, so a frame buffer that owns two textures
        // leaves them on the list after the first pass. The count is then 2, and a second pass
        // deletes them.
        drain(m_programs);
        drain(m_textures);
        drain(m_frameBuffers);
        drain(m_vertexBuffers);
        drain(m_indexBuffers);
        drain(m_gpuBuffers);
    } while (GetPendingCount() != 0);
}

// Keeps the CPU from getting too far ahead of the GPU when transient buffers stay mapped: it then
// writes straight into memory that an earlier frame may still be reading, and OpenGL does not hold
// it back.
void OGLGraphicBackend::waitForReusedFrameSlot()
{
    if (!OGLBufferObject::MapsTransientsPersistently() || !GraphicContext::GetCurrent())
        return;
    // With 3 contexts, 2 fences are kept. The start of frame 10 waits for the fence placed at the
    // start of frame 8, which covers all work up to frame 7, so only frames 8 and 9 can still be
    // running. The clamp leaves between 1 and 6 fences.
    const uint32_t slots = static_cast<uint32_t>(std::clamp(GraphicContext::GetSettings().m_numContexts, 2, 7));
    const uint32_t kept = slots - 1;
    // The number of contexts may have been lowered since the last call; this brings the index back
    // among the fences still in use.
    m_nextFrameFence %= kept;
    GLsync& fence = m_frameFences[m_nextFrameFence];
    if (fence)
    {
        // Usually long signalled: the window manager waits on its own present fences.
        GLenum status = GL_TIMEOUT_EXPIRED;
        // Flushing once is enough to make sure the GPU will reach the fence. The loop repeats only
        // after a timeout, so a failed wait ends it as well as a signalled fence does.
        GLbitfield flush = GL_SYNC_FLUSH_COMMANDS_BIT;
        while (status == GL_TIMEOUT_EXPIRED)
        {
            status = ogl::ClientWaitSync(fence, flush, kFrameFenceWaitNs);
            flush = 0;
        }
        ogl::DeleteSync(fence);
    }
    fence = ogl::FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    m_nextFrameFence = (m_nextFrameFence + 1) % kept;
}

// Ends one frame's leftovers and starts the next: waits as far as needed, deletes what was queued
// and lets the current context begin. A backend with no current context still does the deleting.
void OGLGraphicBackend::ReleasePendingObjects()
{
    // The buffer swap queued the last frame's work without waiting for it.
    finishIfDrawn();
    // Must come before BeginFrame, so that the new frame does not start writing while its slot is
    // still in use.
    waitForReusedFrameSlot();
    DeletePendingObjects();
    if (GraphicContext* current = GraphicContext::GetCurrent())
        current->BeginFrame();
}

uint32_t OGLGraphicBackend::CreateQuery()
{
    GLuint q = 0;
    ogl::GenQueries(1, &q);
    return q;
}

void OGLGraphicBackend::BeginTimeQuery(uint32_t query)
{
    // OpenGL runs one elapsed-time query at a time, so a single field is enough to know which one
    // GetQueryResult must refuse.
    ogl::BeginQuery(GL_TIME_ELAPSED, query);
    m_runningQuery = query;
}

void OGLGraphicBackend::EndTimeQuery()
{
    ogl::EndQuery(GL_TIME_ELAPSED);
    m_runningQuery = 0;
}

uint64_t OGLGraphicBackend::GetQueryResult(uint32_t query)
{
    // A query still running, or never begun, has no result to wait for.
    if (!VANTU_VERIFY(query != 0 && query != m_runningQuery && ogl::IsQuery(query), "query %u has no result", query))
        return 0;
    GLuint64 ns = 0;
    // Blocks until the GPU has passed the end of the query; the result is in nanoseconds. The
    // check above also turns away a name that was created but never begun, since OpenGL does not
    // count it as a query until then.
    ogl::GetQueryObjectui64v(query, GL_QUERY_RESULT, &ns);
    return ns;
}

bool OGLGraphicBackend::IsTextureFormatSupported(TextureFormat format, uint32_t)
{
    const OGLPixelFormat& pf = GetOGLPixelFormat(format);
    // An internal format of 0 marks an engine format without an OpenGL counterpart.
    if (pf.m_internalFormat == 0)
        return false;
    // 0 means not asked yet, 1 supported and -1 not supported. Relaxed order is enough, because
    // threads that ask at the same time store the same answer.
    std::atomic<int8_t>& known = m_formatSupport[static_cast<uint32_t>(format)];
    int8_t answer = known.load(std::memory_order_relaxed);
    if (answer == 0)
    {
        // Starts as supported. Where the driver has no glGetInternalformativ the function pointer
        // is null, and then only the PVRTC formats are tested, by their extension; the others
        // pass.
        GLint supported = GL_TRUE;
        if (glGetInternalformativ)
            ogl::GetInternalformativ(GL_TEXTURE_2D, pf.m_internalFormat, GL_INTERNALFORMAT_SUPPORTED, 1, &supported);
        else if (format >= TextureFormat::PVRTC1_RGB_2bpp && format <= TextureFormat::PVRTC2_4bpp)
            supported = isGLExtensionSupported("GL_IMG_texture_compression_pvrtc") ? GL_TRUE : GL_FALSE;
        answer = supported == GL_TRUE ? 1 : -1;
        known.store(answer, std::memory_order_relaxed);
    }
    return answer > 0;
}

} // namespace Vantu
