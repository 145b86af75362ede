/*
 * Stands between the engine and the installed GraphicBackend: it checks arguments, keeps state
 * descriptions and vertex layouts in process-wide registries, and forwards the rest. Descriptions
 * become small indices that can be looked up again; objects come from the back end, bindings and
 * draws go to the context's m_impl. Short-lived data comes from five pools, and its ranges carry
 * the frame counter so that a stale one is noticed when bound. NextFrame advances that counter,
 * ResetTransientBuffers turns the pools over, and BeginFrame resets a context. SetSettings has to
 * run before the first context, and a back end has to be installed by then.
 */
#include "engine_cpp/1-graphics/GraphicContext.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/ConcurrentSet.h"
#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "engine_cpp/1-graphics/TransientBufferPool.h"
#include "engine_cpp/1-threads/Thread.h"

#include <algorithm>
#include <limits>

namespace Vantu {

// Read by checkSlot and ClearBindings on each call, so it has to keep agreeing with the tables
// that contexts have already sized from it.
GraphicContextSettings g_GraphicContextSettings;
// Set by the constructor and left set by the destructor, so SetSettings stays refused even after
// the last context is gone.
std::atomic<bool> GraphicContext::s_ContextCreated{false};

namespace {

// Stored with release and loaded with acquire: a thread that sees the pointer also sees the
// finished back end behind it.
std::atomic<GraphicBackend*> g_backend{nullptr};
std::atomic<GraphicContext*> g_current{nullptr};

// Frames presented so far; transient ranges carry the value of their allocation.
std::atomic<uint64_t> g_frameCounter{0};

// One registry per description type. insert returns the index that stands for a description and
// get leads back to it. Indices of different registries are unrelated: blend state 3 has nothing
// to do with depth state 3.
ConcurrentSet<VertexDecl, 64> g_vertexDecls;
ConcurrentSet<BlendStateDesc, 32> g_blendStates;
ConcurrentSet<DepthStateDesc, 16> g_depthStates;
ConcurrentSet<StencilStateDesc, 32> g_stencilStates;
ConcurrentSet<RasterStateDesc, 32> g_rasterStates;

// Returned for a layout that cannot be found, so that GetVertexDecl never returns null.
const VertexAttribute kEmptyDecl[1] = {};

// The pools take their create and destroy steps as functions of one shape, with the capacity in
// bytes. These adapters fit that shape to the back end's factories.
GpuBuffer* createConstants(GraphicBackend& b, uint32_t capacity, uint32_t flags)
{
    return b.CreateConstantBuffer(capacity, flags);
}
GpuBuffer* createIndirect(GraphicBackend& b, uint32_t capacity, uint32_t flags)
{
    return b.CreateIndirectBuffer(capacity, flags);
}
IndexBuffer* createIndices(GraphicBackend& b, uint32_t capacity, uint32_t flags)
{
    // Converts bytes to 16-bit indices, the width of a buffer made without kBufferIndex32: 1024
    // bytes ask for 512 indices, and getSize() gives 1024 again.
    return b.CreateIndexBuffer(capacity / 2, flags);
}
VertexBuffer* createVertices(GraphicBackend& b, uint32_t capacity, uint32_t flags)
{
    // The size overload makes a raw buffer without a declaration, since one pool buffer holds
    // vertices of different layouts and each range brings its own.
    return b.CreateVertexBuffer(capacity, flags);
}
// These end in the back end's deferred destruction, so the buffer is queued here and deleted at a
// later frame start.
void destroyConstants(GraphicBackend& b, GpuBuffer* buffer)
{
    b.DestroyConstantBuffer(buffer);
}
void destroyIndirect(GraphicBackend& b, GpuBuffer* buffer)
{
    b.DestroyIndirectBuffer(buffer);
}
void destroyIndices(GraphicBackend& b, IndexBuffer* buffer)
{
    b.DestroyIndexBuffer(buffer);
}
void destroyVertices(GraphicBackend& b, VertexBuffer* buffer)
{
    b.DestroyVertexBuffer(buffer);
}

// The pools' buffers may be bound as storage and are rewritten every frame; the GPU constants
// are never written through a CPU pointer.
constexpr uint32_t kTransientPoolFlags = kBufferStorageMask | kBufferDynamic;
// 0x0B with 0x10 added gives 0x1B. The flag belongs to a whole buffer, not to a range, which is
// why such constants need a pool of their own.
constexpr uint32_t kGpuTransientPoolFlags = kTransientPoolFlags | kBufferGpuOnly;

TransientBufferPool<GpuBuffer> g_constantPool(kTransientBufferCapacity, kTransientPoolFlags,
                                              "Transient Constant Buffer", createConstants, destroyConstants);
// Only constants have a GPU-only pool. For the other kinds, fill withholds the CPU pointer when
// the caller passes kBufferGpuOnly.
TransientBufferPool<GpuBuffer> g_gpuConstantPool(kTransientBufferCapacity, kGpuTransientPoolFlags,
                                                 "Transient Constant Buffer", createConstants, destroyConstants);
// Holds 16-bit and 32-bit indices side by side. The buffer itself is made as 16-bit, so the width
// has to be read from the range, not from the buffer.
TransientBufferPool<IndexBuffer> g_indexPool(kTransientBufferCapacity, kTransientPoolFlags, "Transient Index Buffer",
                                             createIndices, destroyIndices);
// Has a capacity constant of its own; one command takes 12, 16 or 20 bytes.
TransientBufferPool<GpuBuffer> g_indirectPool(kTransientIndirectBufferCapacity, kTransientPoolFlags,
                                              "Transient Indirect Buffer", createIndirect, destroyIndirect);
TransientBufferPool<VertexBuffer> g_vertexPool(kTransientBufferCapacity, kTransientPoolFlags, "Transient Vertex Buffer",
                                               createVertices, destroyVertices);

// The pointer is returned even when it is null, and callers test it before use. Code that may run
// without graphics asks GetBackend instead, which does not assert.
GraphicBackend* backend()
{
    GraphicBackend* b = g_backend.load(std::memory_order_acquire);
    VANTU_ASSERT(b != nullptr, "no graphic back end is installed");
    return b;
}

uint32_t maxOf(uint32_t a, uint32_t b)
{
    return a > b ? a : b;
}

// The back end writes the commands: it knows the layout its GPU reads.
void copyCommand(GraphicBackend& b, void* destination, const DispatchIndirectCommand& command)
{
    b.CopyDispatchCommand(destination, command);
}
void copyCommand(GraphicBackend& b, void* destination, const DrawIndexedIndirectCommand& command)
{
    b.CopyDrawIndexedCommand(destination, command);
}
void copyCommand(GraphicBackend& b, void* destination, const DrawIndirectCommand& command)
{
    b.CopyDrawCommand(destination, command);
}

// Copies the description out instead of handing on a pointer. An index without an entry gives a
// default description, so the caller gets usable values either way.
template <typename Registry, typename Desc>
Desc lookup(const Registry& registry, uint8_t idx)
{
    const Desc* d = registry.get(idx);
    return d ? *d : Desc{};
}

// What a 32-bit size field holds.
constexpr uint64_t kMaxBufferBytes = std::numeric_limits<uint32_t>::max();

// A 64-bit product that the 32-bit size fields cannot hold is reported at the caller's line.
bool fitsSize(uint64_t size, uint64_t limit, Vantu::SourceLocation where = Vantu::SourceLocation::current())
{
    // The limit itself still fits: 4294967295 bytes pass against kMaxBufferBytes, one byte more is
    // reported.
    if (size <= limit)
        return true;
    return reportFailure(-1, "size <= limit", where, "buffer size %llu does not fit its size field",
                         static_cast<unsigned long long>(size));
}

// Writes one command through a mapping of just its own bytes. The public write functions differ
// only in Command, which fixes the record size and selects the copyCommand overload.
template <typename Command>
void writeIndirect(GpuBuffer* buffer, uint32_t index, const Command& command)
{
    // Null is tested first, so a call without a buffer does nothing and does not trip the
    // assertion in backend().
    GraphicBackend* b = buffer ? backend() : nullptr;
    if (!b)
        return;
    // Computed in 64 bits, so a huge index cannot wrap around and pass the check. For a 20-byte
    // command at index 3 the end is 80 and the mapping starts at 60.
    const uint64_t end = (uint64_t(index) + 1) * sizeof(Command);
    if (!VANTU_VERIFY(end <= buffer->getSize(), "indirect command %u is beyond the buffer", index))
        return;
    void* p = buffer->map(static_cast<uint32_t>(end - sizeof(Command)), sizeof(Command));
    if (!VANTU_VERIFY(p != nullptr))
        return;
    copyCommand(*b, p, command);
    buffer->unmap();
}

// Cuts the range of one command out of a buffer. A null buffer or an index past the end gives a
// range without a buffer.
BufferRange commandRange(GpuBuffer* buffer, uint32_t index, uint32_t commandSize)
{
    BufferRange r;
    if (!buffer)
        return r;
    // With 16-byte commands in a 48-byte buffer, index 2 ends at 48 and passes, giving offset 32
    // and size 16; index 3 would end at 64 and is refused.
    const uint64_t end = (uint64_t(index) + 1) * commandSize;
    if (!VANTU_VERIFY(end <= buffer->getSize(), "indirect command %u is beyond the buffer", index))
        return r;
    r.m_offset = static_cast<uint32_t>(end - commandSize);
    r.m_size = commandSize;
    r.m_buffer = buffer;
    return r;
}

// Turns -1 into 0 and 70000 into 65535. A plain cast would give 65535 and 4464.
uint16_t clampTo16(int32_t v)
{
    constexpr int32_t kMax = std::numeric_limits<uint16_t>::max();
    return static_cast<uint16_t>(v < 0 ? 0 : v > kMax ? kMax : v);
}

} // namespace

// ---- Configuration and contexts ----

void GraphicContext::SetSettings(const GraphicContextSettings& _settings)
{
    // Live contexts sized their tables from the settings they were built with.
    if (!VANTU_VERIFY(s_ContextCreated == false,
                      "GraphicContext::SetSettings must be called BEFORE creating any GraphicContext"))
        return;
    // Both bounds are evaluated before either result is used. Accepted counts are 2 to 7.
    const bool enough = VANTU_VERIFY(_settings.m_numContexts >= 2);
    const bool notTooMany = VANTU_VERIFY(_settings.m_numContexts < 8);
    if (!enough || !notTooMany)
        return;
    // Stored only after the checks, so a refused call leaves the settings and the pools as they
    // were.
    g_GraphicContextSettings = _settings;
    // The five pools must agree on this count; a pool added later has to be set here too.
    const uint32_t slots = static_cast<uint32_t>(_settings.m_numContexts);
    g_constantPool.setNumSlots(slots);
    g_gpuConstantPool.setNumSlots(slots);
    g_indexPool.setNumSlots(slots);
    g_indirectPool.setNumSlots(slots);
    g_vertexPool.setNumSlots(slots);
}

// Only swaps the pointer; the previous back end is not deleted. Objects are destroyed through
// whichever back end is installed at that moment, so those of the old one should be gone before a
// swap.
void GraphicContext::SetBackend(GraphicBackend* b)
{
    g_backend.store(b, std::memory_order_release);
}
// Null is a valid answer here: it means no back end is installed.
GraphicBackend* GraphicContext::GetBackend()
{
    return g_backend.load(std::memory_order_acquire);
}

GraphicContext::GraphicContext()
{
    // Set before the implementation is made, because its tables are sized from settings that must
    // not change any more.
    s_ContextCreated = true;
    // A missing back end or implementation is fatal, since the member functions below use m_impl
    // without testing it.
    GraphicBackend* b = GetBackend();
    if (!b)
        VANTU_FATAL("GraphicContext::GetBackend() != nullptr", "a graphic context needs a graphic back end");
    // The context handed over is still under construction and m_impl is not assigned yet. The back
    // end may keep the reference but must not bind or draw through it here.
    m_impl = b->CreateContextImpl(*this);
    if (!m_impl)
        VANTU_FATAL("m_impl != nullptr", "the graphic back end made no context");
}

GraphicContext::~GraphicContext()
{
    // A copy, because a failed exchange overwrites its first argument with the value it found.
    // When another context is current, that one stays current.
    GraphicContext* self = this;
    g_current.compare_exchange_strong(self, nullptr);
    // Each client is taken off before it is told, so it may remove itself or others meanwhile.
    while (!m_clients.empty())
    {
        GraphicContextClient* client = m_clients.back();
        m_clients.pop_back();
        client->onGraphicContextGone(*this);
    }
    // Comes last, so clients can still reach the bindings while they are told.
    delete m_impl;
}

// Null and repeated clients are ignored, so a client is listed once. The list does not own its
// clients: one that dies before the context has to remove itself first.
void GraphicContext::AddClient(GraphicContextClient* client)
{
    if (client && std::find(m_clients.begin(), m_clients.end(), client) == m_clients.end())
        m_clients.push_back(client);
}

// Harmless for a client that is not listed, which is the case when it calls this from
// onGraphicContextGone.
void GraphicContext::RemoveClient(GraphicContextClient* client)
{
    m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), client), m_clients.end());
}

// The current context is one for the whole process, not one per thread. Null means none, and
// ownership stays with the caller.
void GraphicContext::SetCurrent(GraphicContext* context)
{
    g_current.store(context, std::memory_order_release);
}
GraphicContext* GraphicContext::GetCurrent()
{
    return g_current.load(std::memory_order_acquire);
}
bool GraphicContext::IsRenderThread()
{
    // The render thread is the main thread.
    return Thread::isMainThread();
}

// ---- Render states ----

BlendStateIdx GraphicContext::CreateBlendState(const BlendStateDesc& desc)
{
    // The four Create functions for states only register the description. They need no back end,
    // so states can be made before any context exists.
    return g_blendStates.insert(desc);
}
DepthStateIdx GraphicContext::CreateDepthState(const DepthStateDesc& desc)
{
    return g_depthStates.insert(desc);
}
StencilStateIdx GraphicContext::CreateStencilState(const StencilStateDesc& desc)
{
    return g_stencilStates.insert(desc);
}
RasterStateIdx GraphicContext::CreateRasterState(const RasterStateDesc& desc)
{
    return g_rasterStates.insert(desc);
}

// Copies a list that is closed by an end entry into a fixed record, derives the stride and
// registers both. The caller's array is not needed afterwards. Null, too many attributes or too
// large a stride gives the invalid index.
VertexDeclIdx GraphicContext::CreateVertexDecl(const VertexAttribute* attributes)
{
    if (!VANTU_VERIFY(attributes != nullptr))
        return VertexDeclIdx();
    VertexDecl decl;
    uint32_t n = 0;
    // With 12 attributes read, entry 12 is still looked at, to tell a full list from one that is
    // too long.
    while (!attributes[n].isEnd())
    {
        // The record holds 12 entries and the end entry: a longer list is refused, not cut.
        if (!VANTU_VERIFY(n < kMaxVertexAttributes, "a vertex declaration holds at most 12 attributes"))
            return VertexDeclIdx();
        decl.m_attributes[n] = attributes[n];
        ++n;
    }
    // An empty list has no last entry, and n - 1 would wrap around.
    if (n > 0)
    {
        // The stride reaches to the end of the last attribute, so the list has to be in offset
        // order. A last attribute at offset 12 with four 1-byte components gives 12 + 4 * 1 = 16.
        const VertexAttribute& last = decl.m_attributes[n - 1];
        decl.m_stride = uint32_t(last.m_offset) + uint32_t(last.m_count) * GetComponentTypeSize(last.m_type);
        VANTU_ASSERT(decl.m_stride % 4 == 0);
    }
    // Refused rather than stored cut: a shortened stride would make later size and count
    // computations wrong.
    if (!VANTU_VERIFY(decl.m_stride <= kMaxVertexStride, "vertex stride %u does not fit 8 bits", decl.m_stride))
        return VertexDeclIdx();
    return g_vertexDecls.insert(decl);
}

// Works like the three getters after it: the invalid index fails the check, an index that was
// never registered passes it, and both end in a default description.
BlendStateDesc GraphicContext::GetBlendStateDesc(BlendStateIdx _id)
{
    if (!VANTU_VERIFY(_id.m_idx != kStateIdxInvalid))
        return BlendStateDesc{};
    return lookup<decltype(g_blendStates), BlendStateDesc>(g_blendStates, _id.m_idx);
}

DepthStateDesc GraphicContext::GetDepthStateDesc(DepthStateIdx _id)
{
    if (!VANTU_VERIFY(_id.m_idx != kStateIdxInvalid))
        return DepthStateDesc{};
    return lookup<decltype(g_depthStates), DepthStateDesc>(g_depthStates, _id.m_idx);
}

StencilStateDesc GraphicContext::GetStencilStateDesc(StencilStateIdx _id)
{
    if (!VANTU_VERIFY(_id.m_idx != kStateIdxInvalid))
        return StencilStateDesc{};
    return lookup<decltype(g_stencilStates), StencilStateDesc>(g_stencilStates, _id.m_idx);
}

RasterStateDesc GraphicContext::GetRasterStateDesc(RasterStateIdx _id)
{
    if (!VANTU_VERIFY(_id.m_idx != kStateIdxInvalid))
        return RasterStateDesc{};
    return lookup<decltype(g_rasterStates), RasterStateDesc>(g_rasterStates, _id.m_idx);
}

// Hands out a pointer to the registered entry, not a copy, and callers walk it up to the end
// entry. They must not expect room to write or a private list.
const VertexAttribute* GraphicContext::GetVertexDecl(VertexDeclIdx _id)
{
    if (!VANTU_VERIFY(_id.m_idx != kStateIdxInvalid))
        return kEmptyDecl;
    const VertexDecl* d = g_vertexDecls.get(_id.m_idx);
    return d ? d->m_attributes : kEmptyDecl;
}

// Takes the invalid index without complaint, unlike GetVertexDecl. Raw buffers have no
// declaration, and the answer 0 leaves it to the caller whether that is an error.
uint32_t GraphicContext::GetVertexStride(VertexDeclIdx _id)
{
    if (_id.m_idx == kStateIdxInvalid)
        return 0;
    const VertexDecl* d = g_vertexDecls.get(_id.m_idx);
    return d ? d->m_stride : 0;
}

uint32_t GraphicContext::GetVertexCount(const VertexRange& range)
{
    // A range of a raw buffer carries no declaration, so it fails the check below and counts 0
    // vertices.
    const uint32_t stride = GetVertexStride(range.m_vertexDecl);
    if (!VANTU_VERIFY(stride != 0, "vertex range without a vertex stride"))
        return 0;
    // Counts whole vertices only: 100 bytes at stride 12 give 8, and the last 4 bytes are left
    // out.
    return range.m_size / stride;
}

// Registered on first use. The local static is initialised once even when several threads arrive
// together, and later calls only return the index.
BlendStateIdx GraphicContext::GetAlphaBlendState()
{
    static const BlendStateIdx id = CreateBlendState(
        BlendStateDesc::withFactors(kBlendSrcAlpha, kBlendInvSrcAlpha, kBlendOne, kBlendInvSrcAlpha));
    return id;
}

// Differs from GetAlphaBlendState in the first factor only. Premultiplied colour already contains
// its alpha, and multiplying by it again would darken soft edges.
BlendStateIdx GraphicContext::GetAlphaBlendStatePremultiplied()
{
    static const BlendStateIdx id = CreateBlendState(
        BlendStateDesc::withFactors(kBlendOne, kBlendInvSrcAlpha, kBlendOne, kBlendInvSrcAlpha));
    return id;
}

// The destination factor kBlendOne keeps what is already in the target in full, so overlapping
// draws add up instead of covering each other.
BlendStateIdx GraphicContext::GetAddBlendState()
{
    static const BlendStateIdx id = CreateBlendState(
        BlendStateDesc::withFactors(kBlendSrcAlpha, kBlendOne, kBlendOne, kBlendOne));
    return id;
}

// Here the source is added unscaled as well, since its colour has been multiplied by alpha
// beforehand.
BlendStateIdx GraphicContext::GetAddBlendStatePremultiplied()
{
    static const BlendStateIdx id = CreateBlendState(
        BlendStateDesc::withFactors(kBlendOne, kBlendOne, kBlendOne, kBlendOne));
    return id;
}

// Weights the destination by the alpha stored in the target, so earlier passes must have left
// meaningful alpha there.
BlendStateIdx GraphicContext::GetDestAlphaBlendState()
{
    static const BlendStateIdx id = CreateBlendState(
        BlendStateDesc::withFactors(kBlendOne, kBlendDstAlpha, kBlendOne, kBlendDstAlpha));
    return id;
}

// ---- Object factories ----

Texture* GraphicContext::CreateTexture(const TextureData& data, uint32_t flags)
{
    // Null comes back both without a back end and when the back end fails, so callers have one
    // result to test. The factories below follow the same pattern.
    GraphicBackend* b = backend();
    return b ? b->CreateTexture(data, flags) : nullptr;
}

Texture* GraphicContext::CreateTexture(const TextureDesc& _texInfo, uint32_t extraFlags)
{
    // Formats past the table (the unset 52) are as invalid as Invalid itself.
    if (!(_texInfo.getFormat() < TextureFormat::Invalid))
    {
        VANTU_REPORT(-1, "_texInfo.getFormat() != TextureFormat::Invalid");
        return nullptr;
    }
    // Works on a copy, so the extra flags do not end up in the caller's description.
    TextureDesc desc = _texInfo;
    desc.m_flags |= extraFlags;
    GraphicBackend* b = backend();
    return b ? b->CreateEmptyTexture(desc) : nullptr;
}

Texture* GraphicContext::CreateTexture2D(uint16_t width, uint16_t height, TextureFormat format, uint32_t flags)
{
    return CreateTexture(TextureDesc::Make2D(width, height, format, 1, flags), 0);
}

FrameBuffer* GraphicContext::CreateRenderTarget(uint16_t width, uint16_t height, TextureFormat format)
{
    Texture* texture = CreateTexture2D(width, height, format, kTextureRenderTarget);
    if (!texture)
        return nullptr;
    // The last argument passes the texture to the frame buffer; the caller receives, and later
    // destroys, only the frame buffer.
    FrameBuffer* fb = CreateFrameBuffer(&texture, 1, true);
    // No frame buffer has taken the texture over, so without this it would leak.
    if (!fb)
        DestroyTexture(texture);
    return fb;
}

// A null array asks the back end for a frame buffer with no attachments, whatever count was
// passed.
FrameBuffer* GraphicContext::CreateFrameBuffer(Texture* const* _textures, uint32_t _numAttachments, bool own)
{
    VANTU_ASSERT(_numAttachments <= FrameBuffer::kMaxAttachments);
    FrameBuffer::Attachment attachments[FrameBuffer::kMaxAttachments];
    // The count is limited again after the assertion, because the loop below writes into a local
    // array of exactly kMaxAttachments entries.
    const uint32_t n = _numAttachments < FrameBuffer::kMaxAttachments ? _numAttachments : FrameBuffer::kMaxAttachments;
    for (uint32_t i = 0; i < n && _textures; ++i)
        attachments[i].m_texture = _textures[i];
    GraphicBackend* b = backend();
    return b ? b->CreateFrameBuffer(attachments, _textures ? n : 0, own) : nullptr;
}

VertexBuffer* GraphicContext::CreateVertexBuffer(VertexDeclIdx decl, uint32_t vertexCount, uint32_t flags)
{
    // At stride 32, 134217728 vertices make 4294967296 bytes, one more than fits, and are refused.
    // An invalid declaration counts as stride 0 and passes, which leaves the answer to the back
    // end.
    if (!fitsSize(uint64_t(vertexCount) * GetVertexStride(decl), kMaxBufferBytes))
        return nullptr;
    GraphicBackend* b = backend();
    return b ? b->CreateVertexBuffer(decl, vertexCount, flags) : nullptr;
}

VertexBuffer* GraphicContext::CreateVertexBuffer(const VertexAttribute* attributes, uint32_t vertexCount,
                                                 uint32_t flags)
{
    // A refused list has to stop here: its invalid index would pass the size check of the other
    // overload as stride 0.
    const VertexDeclIdx decl = CreateVertexDecl(attributes);
    if (!decl.isValid())
        return nullptr;
    return CreateVertexBuffer(decl, vertexCount, flags);
}

IndexBuffer* GraphicContext::CreateIndexBuffer(uint32_t indexCount, uint32_t flags)
{
    // Tighter than the limit for vertices. An IndexRange keeps its 32-bit marker in the same field
    // as the size, so the size may use only the bits of kSizeMask.
    if (!fitsSize(uint64_t(indexCount) * ((flags & kBufferIndex32) ? 4u : 2u), IndexRange::kSizeMask))
        return nullptr;
    GraphicBackend* b = backend();
    return b ? b->CreateIndexBuffer(indexCount, flags) : nullptr;
}

GpuBuffer* GraphicContext::CreateConstantBuffer(uint32_t sizeInBytes, uint32_t flags)
{
    // The size is already in bytes, so there is no product that could overflow.
    GraphicBackend* b = backend();
    return b ? b->CreateConstantBuffer(sizeInBytes, flags) : nullptr;
}

template <typename Command>
GpuBuffer* GraphicContext::CreateIndirectBuffer(uint32_t commandCount, uint32_t flags)
{
    // 100 indexed draws take 100 * 20 = 2000 bytes. The product is formed in 64 bits so that the
    // check sees its true value.
    const uint64_t size = uint64_t(commandCount) * sizeof(Command);
    if (!fitsSize(size, kMaxBufferBytes))
        return nullptr;
    GraphicBackend* b = backend();
    return b ? b->CreateIndirectBuffer(static_cast<uint32_t>(size), flags) : nullptr;
}
// The template body is visible only in this file. A further command type needs its own line here,
// or callers elsewhere will not link.
template GpuBuffer* GraphicContext::CreateIndirectBuffer<DispatchIndirectCommand>(uint32_t, uint32_t);
template GpuBuffer* GraphicContext::CreateIndirectBuffer<DrawIndexedIndirectCommand>(uint32_t, uint32_t);
template GpuBuffer* GraphicContext::CreateIndirectBuffer<DrawIndirectCommand>(uint32_t, uint32_t);

Shader* GraphicContext::CreateShader(ShaderStage stage, const ShaderDescription& desc)
{
    GraphicBackend* b = backend();
    return b ? b->CreateShader(stage, desc) : nullptr;
}

ShaderProgram* GraphicContext::CreateShaderProgram(const ShaderProgramDescription& desc)
{
    GraphicBackend* b = backend();
    return b ? b->CreateShaderProgram(desc) : nullptr;
}

namespace {

// Reported at the caller's line: the constructor that was handed the memory.
bool placementOk(GraphicBackend* b, const void* memory, Vantu::SourceLocation where = Vantu::SourceLocation::current())
{
    // Not reported again, because backend() has already asserted.
    if (!b)
        return false;
    if (memory == nullptr)
        return reportFailure(-1, "memory != nullptr", where);
    const size_t alignment = b->GetObjectAlignment();
    // Zero means no demand. It is tested first because it would otherwise be the divisor of the
    // remainder.
    if (alignment == 0 || reinterpret_cast<uintptr_t>(memory) % alignment == 0)
        return true;
    return reportFailure(-1, "alignment == 0 || reinterpret_cast<uintptr_t>(memory) % alignment == 0", where,
                         "memory for an object in place must be aligned to %zu", alignment);
}

} // namespace

// Builds the object in the caller's memory, which must hold at least GetTextureObjectSize() bytes;
// only null and alignment are checked here. The counterpart is DestructTexture. DestroyTexture
// would queue the object for deletion, although its memory belongs to the caller.
Texture* GraphicContext::ConstructTexture(void* memory, const TextureData& data, uint32_t flags)
{
    GraphicBackend* b = backend();
    return placementOk(b, memory) ? b->ConstructTexture(memory, data, flags) : nullptr;
}

Shader* GraphicContext::ConstructShader(void* memory, ShaderStage stage, const ShaderDescription& desc)
{
    GraphicBackend* b = backend();
    return placementOk(b, memory) ? b->ConstructShader(memory, stage, desc) : nullptr;
}

ShaderProgram* GraphicContext::ConstructShaderProgram(void* memory, const ShaderProgramDescription& desc)
{
    GraphicBackend* b = backend();
    return placementOk(b, memory) ? b->ConstructShaderProgram(memory, desc) : nullptr;
}

// Runs the destructor at once and leaves the memory to the caller. Since nothing is queued, the
// texture must be out of use by now. Null is dropped before a back end is asked for.
void GraphicContext::DestructTexture(Texture* texture)
{
    GraphicBackend* b = texture ? backend() : nullptr;
    if (b)
        b->DestructTexture(texture);
}

void GraphicContext::DestructShader(Shader* shader)
{
    GraphicBackend* b = shader ? backend() : nullptr;
    if (b)
        b->DestructShader(shader);
}

void GraphicContext::DestructShaderProgram(ShaderProgram* program)
{
    GraphicBackend* b = program ? backend() : nullptr;
    if (b)
        b->DestructShaderProgram(program);
}

// Defines a function that forwards to the back end's function of the same name. Null is dropped
// here because the back end must never receive it. DestroyShader uses the macro too, although the
// back end deletes shaders at once.
#define VANTU_DEFERRED_DESTROY(Name, Type)                                                                             \
    void GraphicContext::Name(Type* object)                                                                            \
    {                                                                                                                  \
        GraphicBackend* b = object ? backend() : nullptr;                                                              \
        if (b)                                                                                                         \
            b->Name(object);                                                                                           \
    }
VANTU_DEFERRED_DESTROY(DestroyTexture, Texture)
VANTU_DEFERRED_DESTROY(DestroyFrameBuffer, FrameBuffer)
VANTU_DEFERRED_DESTROY(DestroyVertexBuffer, VertexBuffer)
VANTU_DEFERRED_DESTROY(DestroyIndexBuffer, IndexBuffer)
VANTU_DEFERRED_DESTROY(DestroyConstantBuffer, GpuBuffer)
VANTU_DEFERRED_DESTROY(DestroyIndirectBuffer, GpuBuffer)
VANTU_DEFERRED_DESTROY(DestroyShaderProgram, ShaderProgram)
VANTU_DEFERRED_DESTROY(DestroyShader, Shader)
#undef VANTU_DEFERRED_DESTROY

void GraphicContext::WriteDispatchIndirectCommand(GpuBuffer* buffer, uint32_t index,
                                                  const DispatchIndirectCommand& command)
{
    // The argument's type sets the record size: 12 bytes here, 20 and 16 in the next two
    // functions.
    writeIndirect(buffer, index, command);
}

void GraphicContext::WriteDrawIndexedIndirectCommand(GpuBuffer* buffer, uint32_t index,
                                                     const DrawIndexedIndirectCommand& command)
{
    writeIndirect(buffer, index, command);
}

void GraphicContext::WriteDrawIndirectCommand(GpuBuffer* buffer, uint32_t index, const DrawIndirectCommand& command)
{
    writeIndirect(buffer, index, command);
}

uint32_t GraphicContext::GetConstantBufferAlignment(uint32_t flags)
{
    GraphicBackend* b = backend();
    if (!b)
        return 0;
    const uint32_t uniform = b->GetUniformBufferOffsetAlignment();
    // A buffer that is bound both ways has to satisfy both alignments. The larger one does so as
    // long as the smaller divides it, as with powers of two: uniform 256 and storage 16 give 256.
    return (flags & kBufferStorageMask) ? maxOf(uniform, b->GetShaderStorageOffsetAlignment()) : uniform;
}

uint32_t GraphicContext::GetIndexBufferAlignment(uint32_t flags)
{
    // 4 suits both index widths. After three 16-bit indices, which end at byte 6, the next range
    // starts at 8, where 32-bit indices are aligned as well.
    return (flags & kBufferStorageMask) ? GetStorageBufferAlignment() : 4;
}
uint32_t GraphicContext::GetVertexBufferAlignment(uint32_t flags)
{
    return (flags & kBufferStorageMask) ? GetStorageBufferAlignment() : 4;
}
uint32_t GraphicContext::GetIndirectBufferAlignment(uint32_t flags)
{
    // The commands consist of 32-bit fields, so their offsets need at least 4.
    return (flags & kBufferStorageMask) ? GetStorageBufferAlignment() : 4;
}
uint32_t GraphicContext::GetMaxTextureSize()
{
    GraphicBackend* b = backend();
    const uint32_t size = b ? b->GetMaxTextureSize() : GraphicBackend::kMinGuaranteedTextureSize;
    // The engine's own texture limit applies on top of the device's, so a larger device answer is
    // cut to kMaxTextureDimension.
    return size < kMaxTextureDimension ? size : kMaxTextureDimension;
}

uint32_t GraphicContext::GetStorageBufferAlignment()
{
    GraphicBackend* b = backend();
    // Without a back end the answer is the least a back end may give, never 0, so it remains
    // usable as an alignment.
    return b ? b->GetStorageAlignment() : 4;
}

// ---- Transient buffers ----

namespace {

// Copies a pool allocation into the fields of a range. Taking the fields by reference lets buffer,
// index and vertex ranges share one body.
template <typename Buffer>
void fill(const typename TransientBufferPool<Buffer>::Allocation& a, uint32_t flags, void*& cpu, uint32_t& offset,
          uint32_t& size, Buffer*& buffer, uint64_t& frameID)
{
    // Holds for the pools without a GPU-only variant too: the memory may be mapped, but the caller
    // gets no pointer to it.
    cpu = (flags & kBufferGpuOnly) ? nullptr : a.m_cpu;
    offset = a.m_offset;
    size = a.m_size;
    buffer = a.m_buffer;
    // Lets the binding calls recognise a range that was kept beyond its frame.
    frameID = g_frameCounter.load(std::memory_order_relaxed);
}

} // namespace

BufferRange GraphicContext::AllocTransientConstants(uint32_t sizeInBytes, uint32_t _flags)
{
    // The flag has to select the pool, because it was fixed when the pool's buffers were created.
    TransientBufferPool<GpuBuffer>& pool = (_flags & kBufferGpuOnly) ? g_gpuConstantPool : g_constantPool;
    BufferRange r;
    fill<GpuBuffer>(pool.allocate(sizeInBytes, GetConstantBufferAlignment(_flags)), _flags, r.m_cpu, r.m_offset,
                    r.m_size, r.m_buffer, r.m_frameID);
    return r;
}

IndexRange GraphicContext::AllocTransientIndices(uint32_t indexCount, uint32_t _flags)
{
    const bool is32 = (_flags & kBufferIndex32) != 0;
    IndexRange r;
    // The byte count stays in 64 bits up to the pool, so an oversized request arrives as such and
    // not as a small wrapped one.
    fill<IndexBuffer>(g_indexPool.allocate(uint64_t(indexCount) * (is32 ? 4u : 2u), GetIndexBufferAlignment(_flags)),
                      _flags, r.m_cpu, r.m_offset, r.m_size, r.m_buffer, r.m_frameID);
    // Added after fill, which would overwrite it. A failed allocation stays unmarked, so its size
    // field does not look like a 32-bit range.
    if (r.m_buffer && is32)
        r.m_size |= IndexRange::kIndex32Bit;
    return r;
}

VertexRange GraphicContext::AllocTransientVertices(VertexDeclIdx decl, uint32_t vertexCount, uint32_t _flags)
{
    VertexRange r;
    // Declaration and frame are filled in before the stride check, so a refused range still
    // carries them; what it lacks is a buffer.
    r.m_vertexDecl = decl;
    r.m_frameID = g_frameCounter.load(std::memory_order_relaxed);
    // The declaration's own stride, the one the back end reads the vertices with.
    const uint32_t stride = GetVertexStride(decl);
    if (!VANTU_VERIFY(stride != 0, "transient vertices need a vertex declaration with a stride"))
        return r;
    // 10 vertices at stride 12 ask for 120 bytes.
    fill<VertexBuffer>(g_vertexPool.allocate(uint64_t(vertexCount) * stride, GetVertexBufferAlignment(_flags)), _flags,
                       r.m_cpu, r.m_offset, r.m_size, r.m_buffer, r.m_frameID);
    return r;
}

VertexRange GraphicContext::AllocTransientVertices(const VertexAttribute* attributes, uint32_t vertexCount,
                                                   uint32_t _flags)
{
    // A refused attribute list arrives as the invalid declaration, whose stride 0 fails the check
    // in the other overload.
    return AllocTransientVertices(CreateVertexDecl(attributes), vertexCount, _flags);
}

template <typename Command>
BufferRange GraphicContext::AllocTransientIndirect(uint32_t commandCount, uint32_t _flags)
{
    BufferRange r;
    fill<GpuBuffer>(g_indirectPool.allocate(uint64_t(commandCount) * sizeof(Command),
                                            GetIndirectBufferAlignment(_flags)),
                    _flags, r.m_cpu, r.m_offset, r.m_size, r.m_buffer, r.m_frameID);
    return r;
}
// As with CreateIndirectBuffer, only the command types listed here can be used from other files.
template BufferRange GraphicContext::AllocTransientIndirect<DispatchIndirectCommand>(uint32_t, uint32_t);
template BufferRange GraphicContext::AllocTransientIndirect<DrawIndexedIndirectCommand>(uint32_t, uint32_t);
template BufferRange GraphicContext::AllocTransientIndirect<DrawIndirectCommand>(uint32_t, uint32_t);

namespace {

// Allocates room for a single command and fills it at once. The result can go straight to
// DrawIndirect or DispatchIndirect within the same frame.
template <typename Command>
BufferRange allocCommand(const Command& command, uint32_t _flags)
{
    // The command is written through the CPU pointer, so there must be one.
    if (!VANTU_VERIFY((_flags & kBufferGpuOnly) == 0))
        return BufferRange{};
    BufferRange r = GraphicContext::AllocTransientIndirect<Command>(1, _flags);
    // Without a CPU pointer the allocation gave nothing to write to, and the range is returned
    // unfilled.
    GraphicBackend* b = r.m_cpu ? backend() : nullptr;
    if (b)
        copyCommand(*b, r.m_cpu, command);
    return r;
}

} // namespace

BufferRange GraphicContext::AllocTransientDispatchIndirect(const DispatchIndirectCommand& command, uint32_t _flags)
{
    return allocCommand(command, _flags);
}

BufferRange GraphicContext::AllocTransientDrawIndexedIndirect(const IndexRange& range, uint32_t _flags)
{
    DrawIndexedIndirectCommand c;
    c.m_count = range.getIndexCount();
    // Zero instances would draw nothing, and the first index counts indices, not bytes.
    c.m_instanceCount = 1;
    // At byte offset 400 the first index is 100 for 32-bit indices and 200 for 16-bit ones. Base
    // vertex and base instance keep their 0.
    c.m_firstIndex = range.m_offset / range.getIndexSize();
    return allocCommand(c, _flags);
}

BufferRange GraphicContext::AllocTransientDrawIndexedIndirect(IndexBuffer* buffer, uint32_t _flags)
{
    // The command covers the whole buffer.
    return AllocTransientDrawIndexedIndirect(MakeIndexRange(buffer), _flags);
}

BufferRange GraphicContext::AllocTransientDrawIndirect(const VertexRange& range, uint32_t _flags)
{
    DrawIndirectCommand c;
    // A range without a stride fails the check in GetVertexCount and gives count 0, a command that
    // draws nothing.
    c.m_count = GetVertexCount(range);
    c.m_instanceCount = 1;
    // The range's offset reaches the GPU through the attribute pointers, so the first vertex is 0.
    return allocCommand(c, _flags);
}

BufferRange GraphicContext::AllocTransientDrawIndirect(VertexBuffer* buffer, uint32_t _flags)
{
    // A null buffer becomes a range without a declaration and so also ends in count 0.
    return AllocTransientDrawIndirect(MakeVertexRange(buffer), _flags);
}

uint32_t GraphicContext::GetTransientConstantBufferCapacity()
{
    // The GPU-only pool is built with the same capacity, so this answer holds for both kinds of
    // constants.
    return g_constantPool.getCapacity();
}
uint32_t GraphicContext::GetTransientIndexBufferCapacity()
{
    return g_indexPool.getCapacity();
}
uint32_t GraphicContext::GetTransientIndirectBufferCapacity()
{
    return g_indirectPool.getCapacity();
}
uint32_t GraphicContext::GetTransientVertexBufferCapacity()
{
    return g_vertexPool.getCapacity();
}

bool GraphicContext::ReserveTransientBuffers()
{
    // Nothing to make them with (a run without graphics): the pools stay empty, as they would.
    if (!GetBackend())
        return false;
    // Both results are taken before they are combined. A single expression with && would skip the
    // index pool whenever the vertex pool failed.
    const bool vertices = g_vertexPool.reserveFirstBuffers();
    const bool indices = g_indexPool.reserveFirstBuffers();
    return vertices && indices;
}

// Belongs at the start of a frame on the render thread, where queued objects are deleted. The
// pools go first: ReleasePendingObjects ends in BeginFrame on the current context, which then
// finds them already in the new frame.
void GraphicContext::ResetTransientBuffers()
{
    g_vertexPool.beginFrame();
    g_indexPool.beginFrame();
    g_constantPool.beginFrame();
    g_gpuConstantPool.beginFrame();
    g_indirectPool.beginFrame();
    if (GraphicBackend* b = backend())
        b->ReleasePendingObjects();
}

// The buffers go through the back end's Destroy functions, so the back end must still be
// installed. They are only queued there and disappear with the next ReleasePendingObjects.
void GraphicContext::DestroyTransientBuffers()
{
    g_vertexPool.destroyBuffers();
    g_indexPool.destroyBuffers();
    g_constantPool.destroyBuffers();
    g_gpuConstantPool.destroyBuffers();
    g_indirectPool.destroyBuffers();
}

// Covers a whole buffer. Null gives a range without a buffer, which empties the slot it is bound
// to. The buffer knows its own kind, so indirect buffers can use this function as well.
BufferRange GraphicContext::MakeConstantRange(GpuBuffer* buffer)
{
    BufferRange r;
    if (buffer)
    {
        r.m_size = buffer->getSize();
        r.m_buffer = buffer;
    }
    return r;
}

BufferRange GraphicContext::MakeIndirectRange(GpuBuffer* buffer)
{
    return MakeConstantRange(buffer);
}

BufferRange GraphicContext::MakeDispatchIndirectRange(GpuBuffer* buffer, uint32_t commandIndex)
{
    // Command 5 of a dispatch buffer covers bytes 60 to 71.
    return commandRange(buffer, commandIndex, sizeof(DispatchIndirectCommand));
}

BufferRange GraphicContext::MakeDrawIndexedIndirectRange(GpuBuffer* buffer, uint32_t commandIndex)
{
    return commandRange(buffer, commandIndex, sizeof(DrawIndexedIndirectCommand));
}

BufferRange GraphicContext::MakeDrawIndirectRange(GpuBuffer* buffer, uint32_t commandIndex)
{
    return commandRange(buffer, commandIndex, sizeof(DrawIndirectCommand));
}

IndexRange GraphicContext::MakeIndexRange(IndexBuffer* buffer)
{
    IndexRange r;
    if (buffer)
    {
        // Size and index width share one field, so a reader must mask it. 1000 16-bit indices are
        // stored as 2000 without the marker, 1000 32-bit ones as 4000 with it.
        r.m_size = (buffer->getSize() & IndexRange::kSizeMask) | (buffer->is32Bit() ? IndexRange::kIndex32Bit : 0u);
        r.m_buffer = buffer;
    }
    return r;
}

VertexRange GraphicContext::MakeVertexRange(VertexBuffer* buffer)
{
    VertexRange r;
    if (buffer)
    {
        r.m_size = buffer->getSize();
        r.m_buffer = buffer;
        // GetVertexCount needs the declaration to divide the size into vertices. A raw buffer
        // passes on its invalid one.
        r.m_vertexDecl = buffer->getVertexDecl();
    }
    return r;
}

// ---- Frames ----

void GraphicContext::NextFrame()
{
    // Relaxed order is enough, because the counter guards no other data.
    g_frameCounter.fetch_add(1, std::memory_order_relaxed);
}

void GraphicContext::BeginFrame()
{
    // The context keeps its own copy, which stays the same until its next BeginFrame even if the
    // counter moves on.
    m_frameStamp = g_frameCounter.load(std::memory_order_relaxed);
    // Has to come before the resets: with the cached states marked stale, they are uploaded again
    // even where the value has not changed.
    m_impl->ForceStateUpload();
    ResetStates();
    // Selects the back buffer and, through SetFrameBuffer, its viewport too.
    SetFrameBuffer(nullptr);
}

void GraphicContext::ResetStates()
{
    m_impl->ResetAll();
}

void GraphicContext::ClearBindings()
{
    // Only buffers and textures are unbound here. Render states, frame buffer, viewport and
    // scissor stay as they are, unlike with ResetStates.
    SetVertexBuffer(nullptr);
    SetIndexBuffer(nullptr);
    // The loops run to the configured counts, so no slot outside the tables is touched.
    const GraphicContextSettings& s = g_GraphicContextSettings;
    for (uint8_t stage = 0; stage < 2; ++stage)
    {
        for (uint8_t slot = 0; slot < s.m_numCBufferSlots[stage]; ++slot)
            m_impl->SetConstantBuffer(stage, slot, BufferRange{});
        for (uint8_t slot = 0; slot < s.m_numTextureSlots[stage]; ++slot)
            m_impl->SetTexture(stage, slot, nullptr, kTextureOwnSamplerFlags);
        // An empty vertex range does for any kind of buffer, since the SetRWBuffer overloads
        // number the same slots.
        for (uint8_t slot = 0; slot < s.m_numRWBufferSlots[stage]; ++slot)
            m_impl->SetRWBuffer(stage, slot, VertexRange{}, kImageAccessNone);
        for (uint8_t slot = 0; slot < s.m_numRWTextureSlots[stage]; ++slot)
            m_impl->SetRWTexture(stage, slot, nullptr, 0, kImageAccessNone);
    }
}

// ---- Selections and bindings ----

void GraphicContext::SetBlendState(BlendStateIdx id)
{
    // The implementation records the selection and applies it at the next draw or clear. The same
    // goes for the other states below.
    m_impl->SetBlendState(id);
}
void GraphicContext::SetDepthState(DepthStateIdx id)
{
    m_impl->SetDepthState(id);
}
void GraphicContext::SetStencilState(StencilStateIdx id)
{
    m_impl->SetStencilState(id);
}
void GraphicContext::SetRasterState(RasterStateIdx id)
{
    m_impl->SetRasterState(id);
}
BlendStateIdx GraphicContext::GetBlendState() const
{
    return m_impl->GetBlendState();
}
DepthStateIdx GraphicContext::GetDepthState() const
{
    return m_impl->GetDepthState();
}
StencilStateIdx GraphicContext::GetStencilState() const
{
    return m_impl->GetStencilState();
}
RasterStateIdx GraphicContext::GetRasterState() const
{
    return m_impl->GetRasterState();
}
void GraphicContext::SetWireframe(bool wireframe)
{
    m_impl->SetWireframe(wireframe);
}
bool GraphicContext::GetWireframe() const
{
    return m_impl->GetWireframe();
}

void GraphicContext::SetFrameBuffer(FrameBuffer* frameBuffer)
{
    // Must precede ResetViewport, which asks m_impl for the frame buffer to get its size. A
    // caller's own viewport or scissor has to be set after this call, which replaces both.
    m_impl->SetFrameBuffer(frameBuffer);
    ResetViewport();
    SetScissor(0, 0, 0, 0);
}

FrameBuffer* GraphicContext::GetFrameBuffer() const
{
    return m_impl->GetFrameBuffer();
}

void GraphicContext::SetViewport(uint16_t x, uint16_t y, uint16_t width, uint16_t height)
{
    m_impl->SetViewport(x, y, width, height);
}

void GraphicContext::GetViewport(uint16_t& x, uint16_t& y, uint16_t& width, uint16_t& height) const
{
    m_impl->GetViewport(x, y, width, height);
}

void GraphicContext::ResetViewport()
{
    if (FrameBuffer* fb = m_impl->GetFrameBuffer())
    {
        SetViewport(0, 0, fb->getWidth(), fb->getHeight());
        return;
    }
    // The back buffer is represented by null and has no size to ask for, so its rectangle, offset
    // included, comes from the device manager.
    DeviceMgr* devices = DeviceMgr::getSingleton();
    if (!VANTU_VERIFY(devices != nullptr, "the viewport of the back buffer comes from the display device manager"))
    {
        // Without a known size the viewport is emptied, so that the one of the previous frame
        // buffer does not stay in force.
        SetViewport(0, 0, 0, 0);
        return;
    }
    // An unset (-1) or oversized entry must not wrap into the 16-bit viewport.
    SetViewport(clampTo16(devices->getViewportX()), clampTo16(devices->getViewportY()),
                clampTo16(devices->getViewportWidth()), clampTo16(devices->getViewportHeight()));
}

void GraphicContext::SetScissor(uint16_t x, uint16_t y, uint16_t width, uint16_t height)
{
    m_impl->SetScissor(x, y, width, height);
}

// The common guard of the functions that take a slot; counts is one of the per-stage tables in the
// settings. With 16 slots configured, 0 to 15 pass and 16 is reported at the caller's line.
bool GraphicContext::checkSlot(uint8_t _stage, uint8_t _slot, const uint8_t (&counts)[kNumShaderStages],
                               const char* expression, Vantu::SourceLocation where) const
{
    // Tested first, because the stage is the index into counts.
    if (_stage >= kNumShaderStages)
        return reportFailure(-1, "_stage < kNumShaderStages", where);
    if (_slot < counts[_stage])
        return true;
    // A slot outside the table is never stored.
    return reportFailure(-1, expression, where);
}

// Puts the table's name into the reported expression. It works only in functions whose parameters
// are called _stage and _slot.
#define VANTU_CHECK_SLOT(table)                                                                                        \
    checkSlot(_stage, _slot, g_GraphicContextSettings.table, "_slot < g_GraphicContextSettings." #table "[_stage]")
// The pools reuse their memory, so a range is valid only in the frame that allocated it. This
// check is separate from the slot check and does not decide whether the binding is made.
#define VANTU_CHECK_FRAME(range)                                                                                       \
    VANTU_ASSERT(validateTransientBuffer(range.m_frameID), "Transient buffers can only be used for 1 frame!")

void GraphicContext::SetTexture(uint8_t _stage, uint8_t _slot, Texture* texture, uint32_t samplerFlags)
{
    // A null texture is passed on and empties the slot.
    if (VANTU_CHECK_SLOT(m_numTextureSlots))
        m_impl->SetTexture(_stage, _slot, texture, samplerFlags);
}

Texture* GraphicContext::GetTexture(uint8_t _stage, uint8_t _slot) const
{
    // A slot outside the table reads as empty.
    return VANTU_CHECK_SLOT(m_numTextureSlots) ? m_impl->GetTexture(_stage, _slot) : nullptr;
}

void GraphicContext::SetConstantBuffer(uint8_t _stage, uint8_t _slot, const BufferRange& _range)
{
    VANTU_CHECK_FRAME(_range);
    if (VANTU_CHECK_SLOT(m_numCBufferSlots))
        m_impl->SetConstantBuffer(_stage, _slot, _range);
}

void GraphicContext::SetConstantBuffer(uint8_t _stage, uint8_t _slot, GpuBuffer* buffer)
{
    // A null buffer becomes a range without a buffer and unbinds the slot.
    SetConstantBuffer(_stage, _slot, MakeConstantRange(buffer));
}

// The overloads for vertex, index and other ranges are checked against the same table,
// m_numRWBufferSlots.
void GraphicContext::SetRWBuffer(uint8_t _stage, uint8_t _slot, const VertexRange& _range, uint8_t access)
{
    VANTU_CHECK_FRAME(_range);
    if (VANTU_CHECK_SLOT(m_numRWBufferSlots))
        m_impl->SetRWBuffer(_stage, _slot, _range, access);
}

void GraphicContext::SetRWBuffer(uint8_t _stage, uint8_t _slot, const IndexRange& _range, uint8_t access)
{
    VANTU_CHECK_FRAME(_range);
    if (VANTU_CHECK_SLOT(m_numRWBufferSlots))
        m_impl->SetRWBuffer(_stage, _slot, _range, access);
}

void GraphicContext::SetRWBuffer(uint8_t _stage, uint8_t _slot, const BufferRange& _range, uint8_t access)
{
    VANTU_CHECK_FRAME(_range);
    if (VANTU_CHECK_SLOT(m_numRWBufferSlots))
        m_impl->SetRWBuffer(_stage, _slot, _range, access);
}

// This and the next two bind a whole buffer by wrapping it in a range, so null empties the slot
// here too.
void GraphicContext::SetRWBuffer(uint8_t _stage, uint8_t _slot, VertexBuffer* buffer, uint8_t access)
{
    SetRWBuffer(_stage, _slot, MakeVertexRange(buffer), access);
}

void GraphicContext::SetRWBuffer(uint8_t _stage, uint8_t _slot, IndexBuffer* buffer, uint8_t access)
{
    SetRWBuffer(_stage, _slot, MakeIndexRange(buffer), access);
}

void GraphicContext::SetRWBuffer(uint8_t _stage, uint8_t _slot, GpuBuffer* buffer, uint8_t access)
{
    SetRWBuffer(_stage, _slot, MakeConstantRange(buffer), access);
}

void GraphicContext::SetRWTexture(uint8_t _stage, uint8_t _slot, Texture* texture, uint16_t mipLevel, uint8_t access)
{
    // Only stage and slot are checked here; mip level and access reach the back end as given.
    if (VANTU_CHECK_SLOT(m_numRWTextureSlots))
        m_impl->SetRWTexture(_stage, _slot, texture, mipLevel, access);
}

void GraphicContext::SetVertexRange(const VertexRange& _range)
{
    VANTU_CHECK_FRAME(_range);
    m_impl->SetVertexRange(_range);
}

void GraphicContext::SetVertexBuffer(VertexBuffer* buffer)
{
    // Null unbinds the vertices, which ClearBindings relies on.
    SetVertexRange(MakeVertexRange(buffer));
}

void GraphicContext::SetIndexRange(const IndexRange& _range)
{
    VANTU_CHECK_FRAME(_range);
    m_impl->SetIndexRange(_range);
}

void GraphicContext::SetIndexBuffer(IndexBuffer* buffer)
{
    SetIndexRange(MakeIndexRange(buffer));
}

// ---- Clearing and drawing ----

void GraphicContext::Clear(uint8_t flags, const Color& color, float depth, uint8_t stencil)
{
    // Unknown bits alone count as nothing to clear: 0x08 & 0x07 is 0, and the scissor is left
    // untouched.
    if ((flags & (kClearColor | kClearDepth | kClearStencil)) == 0)
        return;
    // A scissor would restrict the clear to its rectangle. It is not restored afterwards, so a
    // caller who needs one sets it again.
    SetScissor(0, 0, 0, 0);
    m_impl->Clear(flags, color, depth, stencil);
}

void GraphicContext::Draw(ShaderProgram* _program, PrimitiveType primitive, uint32_t instanceCount)
{
    // States, ranges and bindings come from the earlier Set calls; only the program and the
    // primitive type travel with the draw. A null program draws nothing.
    if (VANTU_VERIFY(_program))
        m_impl->Draw(_program, primitive, instanceCount);
}

void GraphicContext::DrawIndirect(ShaderProgram* _program, PrimitiveType primitive, const BufferRange& _indirectRange)
{
    VANTU_CHECK_FRAME(_indirectRange);
    if (VANTU_VERIFY(_program))
        m_impl->DrawIndirect(_program, primitive, _indirectRange);
}

void GraphicContext::DrawIndirect(ShaderProgram* _program, PrimitiveType primitive, GpuBuffer* indirectBuffer)
{
    // Passes the whole buffer. To draw a particular command of it, pass the result of
    // MakeDrawIndirectRange or MakeDrawIndexedIndirectRange to the other overload.
    DrawIndirect(_program, primitive, MakeIndirectRange(indirectBuffer));
}

void GraphicContext::Dispatch(ShaderProgram* _program, uint16_t x, uint16_t y, uint16_t z)
{
    if (VANTU_VERIFY(_program))
        m_impl->Dispatch(_program, x, y, z);
}

void GraphicContext::DispatchIndirect(ShaderProgram* _program, const BufferRange& _indirectRange)
{
    VANTU_CHECK_FRAME(_indirectRange);
    if (VANTU_VERIFY(_program))
        m_impl->DispatchIndirect(_program, _indirectRange);
}

void GraphicContext::DispatchIndirect(ShaderProgram* _program, GpuBuffer* indirectBuffer)
{
    // For a command other than the first, build the range with MakeDispatchIndirectRange.
    DispatchIndirect(_program, MakeIndirectRange(indirectBuffer));
}

#undef VANTU_CHECK_SLOT
#undef VANTU_CHECK_FRAME

// ---- GPU timer queries ----

void GraphicContext::CreateQuery(uint32_t& query)
{
    GraphicBackend* b = backend();
    // Without a back end the output is still written, as 0, so the caller does not go on with an
    // uninitialised number.
    query = b ? b->CreateQuery() : 0;
}

// EndQuery takes no query number, so a begun query has to be ended before the next one begins.
void GraphicContext::BeginQuery(uint8_t _kind, uint32_t query)
{
    GraphicBackend* b = backend();
    if (b && VANTU_VERIFY(_kind == kQueryElapsedTime))
        b->BeginTimeQuery(query);
}

void GraphicContext::EndQuery(uint8_t _kind)
{
    GraphicBackend* b = backend();
    if (b && VANTU_VERIFY(_kind == kQueryElapsedTime))
        b->EndTimeQuery();
}

// Waits until the GPU has finished the query, so asking right after EndQuery can stall the caller.
// The result is in nanoseconds, and 0 without a back end.
uint64_t GraphicContext::GetQueryResult(uint32_t query)
{
    GraphicBackend* b = backend();
    return b ? b->GetQueryResult(query) : 0;
}

} // namespace Vantu
