/*
 * Stands in for a graphics device: buffers are plain byte vectors, and contexts store the bound
 * state and note draws and clears instead of running them. Setters change the current state, and
 * each draw or clear copies what it needs of that state into a record a test can inspect later.
 * Objects given to the Destroy methods wait in queues until ReleasePendingObjects deletes them.
 * The backend registers itself on construction and must outlive the work done through it, since
 * its destructor empties the queues. One mutex guards the queues and the list of copied commands.
 */
#include "support/RecordingGraphicBackend.h"

#include <algorithm>
#include <cstring>

using namespace Vantu;

namespace vtest {

namespace {

// Returns a pointer straight into the vector, so writes through it change the buffer at once. For
// kWholeBuffer only the offset is checked. In a 64-byte buffer, offset 48 with length 16 succeeds
// and length 17 gives null.
void* mapBytes(std::vector<uint8_t>& bytes, uint32_t offset, uint32_t length)
{
    if (offset > bytes.size())
        return nullptr;
    // The sum is taken in 64 bits because it could wrap in 32: offset 16 plus length 0xFFFFFFF8
    // would become 8 and pass.
    if (length != kWholeBuffer && uint64_t(offset) + length > bytes.size())
        return nullptr;
    return bytes.data() + offset;
}

void updateBytes(std::vector<uint8_t>& bytes, uint32_t offset, uint32_t length, const void* source)
{
    // A write that does not fit is dropped whole; no part of it is copied.
    if (uint64_t(offset) + length <= bytes.size())
        std::memcpy(bytes.data() + offset, source, length);
}

} // namespace

void* FakeGpuBuffer::map(uint32_t offset, uint32_t length)
{
    // Counted before the outcome is known, so failed maps count too.
    ++m_maps;
    return m_failMap ? nullptr : mapBytes(m_bytes, offset, length);
}

void FakeGpuBuffer::update(uint32_t offset, uint32_t length, const void* source)
{
    updateBytes(m_bytes, offset, length, source);
}

FakeVertexBuffer::FakeVertexBuffer(uint32_t sizeInBytes, uint32_t flags)
{
    // The init call comes first because the storage below takes its length from getSize().
    initRaw(sizeInBytes, flags);
    m_bytes.resize(getSize());
}

FakeVertexBuffer::FakeVertexBuffer(VertexDeclIdx decl, uint32_t vertexCount, uint32_t flags)
{
    initDeclared(decl, vertexCount, flags);
    m_bytes.resize(getSize());
}

void* FakeVertexBuffer::map(uint32_t offset, uint32_t length)
{
    return mapBytes(m_bytes, offset, length);
}
void FakeVertexBuffer::update(uint32_t offset, uint32_t length, const void* source)
{
    updateBytes(m_bytes, offset, length, source);
}

FakeIndexBuffer::FakeIndexBuffer(uint32_t indexCount, uint32_t flags)
{
    init(indexCount, flags);
    m_bytes.resize(getSize());
}

void* FakeIndexBuffer::map(uint32_t offset, uint32_t length)
{
    return mapBytes(m_bytes, offset, length);
}
void FakeIndexBuffer::update(uint32_t offset, uint32_t length, const void* source)
{
    updateBytes(m_bytes, offset, length, source);
}

// ---- RecordingContext ----

RecordingContext::RecordingContext()
{
    // The tables get their sizes once, here. Settings changed later do not affect a context that
    // already exists.
    const GraphicContextSettings& s = g_GraphicContextSettings;
    for (uint32_t stage = 0; stage < kNumShaderStages; ++stage)
    {
        m_textures[stage].resize(s.m_numTextureSlots[stage]);
        m_constants[stage].resize(s.m_numCBufferSlots[stage]);
        m_rwBuffers[stage].resize(s.m_numRWBufferSlots[stage]);
        m_rwTextures[stage].resize(s.m_numRWTextureSlots[stage]);
    }
}

// Bounds check shared by the setters that bind to a slot. A stage or slot outside the tables is
// counted in m_outOfTable and yields null, which makes the setter leave the state as it was.
template <typename T>
T* RecordingContext::slot(std::vector<T>* tables, uint8_t stage, uint8_t slotIndex)
{
    if (stage >= kNumShaderStages || slotIndex >= tables[stage].size())
    {
        ++m_outOfTable;
        return nullptr;
    }
    return &tables[stage][slotIndex];
}

void RecordingContext::SetScissor(uint16_t x, uint16_t y, uint16_t width, uint16_t height)
{
    m_scissor = Viewport{x, y, width, height};
    log("SetScissor");
}

void RecordingContext::SetViewport(uint16_t x, uint16_t y, uint16_t width, uint16_t height)
{
    m_viewport = Viewport{x, y, width, height};
    log("SetViewport");
}

void RecordingContext::GetViewport(uint16_t& x, uint16_t& y, uint16_t& width, uint16_t& height) const
{
    x = m_viewport.x;
    y = m_viewport.y;
    width = m_viewport.width;
    height = m_viewport.height;
}

void RecordingContext::SetFrameBuffer(FrameBuffer* frameBuffer)
{
    m_frameBuffer = frameBuffer;
    log("SetFrameBuffer");
}

void RecordingContext::SetTexture(uint8_t stage, uint8_t slotIndex, Texture* texture, uint32_t samplerFlags)
{
    if (TextureSlot* s = slot(m_textures, stage, slotIndex))
        *s = TextureSlot{texture, samplerFlags};
}

Texture* RecordingContext::GetTexture(uint8_t stage, uint8_t slotIndex) const
{
    // Does its own check instead of calling slot: this method is const, and a read outside the
    // tables is not counted.
    if (stage >= kNumShaderStages || slotIndex >= m_textures[stage].size())
        return nullptr;
    return m_textures[stage][slotIndex].texture;
}

void RecordingContext::SetConstantBuffer(uint8_t stage, uint8_t slotIndex, const BufferRange& range)
{
    if (BufferRange* s = slot(m_constants, stage, slotIndex))
        *s = range;
}

// The first field of RWBufferSlot tells what is bound: 0 a vertex buffer, 1 an index buffer, 2 a
// constant buffer, 3 another GpuBuffer, 4 nothing. The three overloads must keep to these numbers,
// and ResetAll uses 4 as well.
void RecordingContext::SetRWBuffer(uint8_t stage, uint8_t slotIndex, const VertexRange& range, uint8_t access)
{
    if (RWBufferSlot* s = slot(m_rwBuffers, stage, slotIndex))
        *s = range.m_buffer ? RWBufferSlot{0, range.m_offset, range.m_size, access} : RWBufferSlot{4, 0, 0, access};
}

void RecordingContext::SetRWBuffer(uint8_t stage, uint8_t slotIndex, const IndexRange& range, uint8_t access)
{
    // The size is stored in bytes, as in the other overloads, so the index range has to convert
    // it.
    if (RWBufferSlot* s = slot(m_rwBuffers, stage, slotIndex))
        *s = range.m_buffer ? RWBufferSlot{1, range.m_offset, range.getSizeInBytes(), access}
                            : RWBufferSlot{4, 0, 0, access};
}

void RecordingContext::SetRWBuffer(uint8_t stage, uint8_t slotIndex, const BufferRange& range, uint8_t access)
{
    if (RWBufferSlot* s = slot(m_rwBuffers, stage, slotIndex))
    {
        // The null test must come before getKind(), which is called on the buffer itself.
        if (!range.m_buffer)
            *s = RWBufferSlot{4, 0, 0, access};
        else
            *s = RWBufferSlot{range.m_buffer->getKind() == GpuBuffer::Kind::Constant ? 2 : 3, range.m_offset,
                              range.m_size, access};
    }
}

void RecordingContext::SetRWTexture(uint8_t stage, uint8_t slotIndex, Texture* texture, uint16_t mipLevel,
                                    uint8_t access)
{
    if (RWTextureSlot* s = slot(m_rwTextures, stage, slotIndex))
        *s = RWTextureSlot{texture, mipLevel, access};
}

void RecordingContext::Clear(uint8_t flags, const Color& color, float depth, uint8_t stencil)
{
    ClearRecord c;
    c.flags = flags;
    c.color[0] = color.r;
    c.color[1] = color.g;
    c.color[2] = color.b;
    c.color[3] = color.a;
    c.depth = depth;
    c.stencil = stencil;
    // Copied by value, so a later SetScissor does not alter this record.
    c.scissor = m_scissor;
    m_clears.push_back(c);
    log("Clear");
}

// Copies the state bound at this moment, so that later binds leave earlier records unchanged. Only
// fragment slots 0 and 1 are kept; a slot the table does not have reads as null. The callers fill
// in the counts or the indirect range.
DrawRecord RecordingContext::record(ShaderProgram* program, PrimitiveType primitive) const
{
    DrawRecord d;
    d.program = program;
    d.primitive = primitive;
    // Whether a draw is indexed follows from the bound state alone: an index buffer left bound
    // turns the next draw into an indexed one.
    d.indexed = m_indexRange.m_buffer != nullptr;
    d.vertexRange = m_vertexRange;
    d.indexRange = m_indexRange;
    d.frameBuffer = m_frameBuffer;
    d.viewport = m_viewport;
    d.scissor = m_scissor;
    d.fragmentTextures[0] = GetTexture(static_cast<uint8_t>(Vantu::ShaderStage::Fragment), 0);
    d.fragmentTextures[1] = GetTexture(static_cast<uint8_t>(Vantu::ShaderStage::Fragment), 1);
    return d;
}

void RecordingContext::Draw(ShaderProgram* program, PrimitiveType primitive, uint32_t instanceCount)
{
    DrawRecord d = record(program, primitive);
    // Counts indices when an index buffer is bound, otherwise the vertices of the bound range.
    d.count = d.indexed ? m_indexRange.getIndexCount() : GraphicContext::GetVertexCount(m_vertexRange);
    // 0 and 1 both record as one instance; 2 and above are kept as given.
    d.instances = instanceCount < 2 ? 1 : instanceCount;
    m_draws.push_back(d);
    log("Draw");
}

void RecordingContext::DrawIndirect(ShaderProgram* program, PrimitiveType primitive, const BufferRange& indirectRange)
{
    DrawRecord d = record(program, primitive);
    // The counts are not filled in here, because for an indirect draw they come from the command
    // in the buffer.
    d.indirect = true;
    d.indirectRange = indirectRange;
    m_draws.push_back(d);
    log("DrawIndirect");
}

void RecordingContext::Dispatch(ShaderProgram*, uint16_t, uint16_t, uint16_t)
{
    // Only the call's name is logged; the program and the group counts are dropped.
    log("Dispatch");
}
void RecordingContext::DispatchIndirect(ShaderProgram*, const BufferRange&)
{
    log("DispatchIndirect");
}

// Returns the bindings and render states to their defaults. The viewport and the frame buffer stay
// as they are, and so do the draws and clears recorded so far.
void RecordingContext::ResetAll()
{
    ++m_resets;
    m_blend = BlendStateIdx();
    m_depth = DepthStateIdx();
    m_stencil = StencilStateIdx();
    m_raster = RasterStateIdx();
    m_wireframe = false;
    m_scissor = Viewport{};
    m_vertexRange = VertexRange{};
    m_indexRange = IndexRange{};
    for (uint32_t stage = 0; stage < kNumShaderStages; ++stage)
    {
        for (TextureSlot& s : m_textures[stage])
            s = TextureSlot{nullptr, kTextureOwnSamplerFlags};
        for (BufferRange& s : m_constants[stage])
            s = BufferRange{};
        // The same value a setter stores for a range without a buffer, so a reset slot and an
        // unbound one look alike apart from the access.
        for (RWBufferSlot& s : m_rwBuffers[stage])
            s = RWBufferSlot{4, 0, 0, kImageAccessNone};
        for (RWTextureSlot& s : m_rwTextures[stage])
            s = RWTextureSlot{nullptr, 0, kImageAccessNone};
    }
    log("ResetAll");
}

// ---- RecordingGraphicBackend ----

RecordingGraphicBackend::RecordingGraphicBackend()
{
    // Constructing the object is enough to make it the active backend.
    GraphicContext::SetBackend(this);
}

RecordingGraphicBackend::~RecordingGraphicBackend()
{
    // Done while this backend is still registered, so that anything handed back to its Destroy
    // methods is deleted by the release below.
    GraphicContext::DestroyTransientBuffers();
    GraphicContext* current = GraphicContext::GetCurrent();
    // With no current context, ReleasePendingObjects skips its BeginFrame call. The previous
    // context is put back right after.
    GraphicContext::SetCurrent(nullptr);
    ReleasePendingObjects();
    GraphicContext::SetCurrent(current);
    // If another backend has been set since, it stays in place.
    if (GraphicContext::GetBackend() == this)
        GraphicContext::SetBackend(nullptr);
}

GraphicContextImpl* RecordingGraphicBackend::CreateContextImpl(GraphicContext&)
{
    return new RecordingContext();
}

GpuBuffer* RecordingGraphicBackend::CreateConstantBuffer(uint32_t sizeInBytes, uint32_t flags)
{
    // Tested before the counter moves, so m_createdBuffers counts only buffers that were really
    // made. The other buffer creators follow the same order.
    if (m_failCreation)
        return nullptr;
    ++m_createdBuffers;
    return new FakeGpuBuffer(GpuBuffer::Kind::Constant, sizeInBytes, flags);
}

GpuBuffer* RecordingGraphicBackend::CreateIndirectBuffer(uint32_t sizeInBytes, uint32_t flags)
{
    if (m_failCreation)
        return nullptr;
    ++m_createdBuffers;
    return new FakeGpuBuffer(GpuBuffer::Kind::Indirect, sizeInBytes, flags);
}

VertexBuffer* RecordingGraphicBackend::CreateVertexBuffer(uint32_t sizeInBytes, uint32_t flags)
{
    if (m_failCreation)
        return nullptr;
    ++m_createdBuffers;
    return new FakeVertexBuffer(sizeInBytes, flags);
}

VertexBuffer* RecordingGraphicBackend::CreateVertexBuffer(VertexDeclIdx decl, uint32_t vertexCount, uint32_t flags)
{
    if (m_failCreation)
        return nullptr;
    ++m_createdBuffers;
    return new FakeVertexBuffer(decl, vertexCount, flags);
}

IndexBuffer* RecordingGraphicBackend::CreateIndexBuffer(uint32_t indexCount, uint32_t flags)
{
    if (m_failCreation)
        return nullptr;
    ++m_createdBuffers;
    return new FakeIndexBuffer(indexCount, flags);
}

FrameBuffer* RecordingGraphicBackend::CreateFrameBuffer(const FrameBuffer::Attachment* attachments, uint32_t count,
                                                        bool own)
{
    // Follows m_failCreation too, but frame buffers are not part of m_createdBuffers.
    return m_failCreation ? nullptr : new FakeFrameBuffer(attachments, count, own);
}

void RecordingGraphicBackend::DestroyFrameBuffer(FrameBuffer* frameBuffer)
{
    // Only queues the object: it stays alive, and a test can still look at it, until the next
    // ReleasePendingObjects. Handing over the same pointer twice before then would delete it
    // twice.
    std::lock_guard<std::mutex> g(m_lock);
    m_pendingFrameBuffers.push_back(frameBuffer);
}

void RecordingGraphicBackend::DestroyVertexBuffer(VertexBuffer* buffer)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_pendingVertexBuffers.push_back(buffer);
}

void RecordingGraphicBackend::DestroyIndexBuffer(IndexBuffer* buffer)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_pendingIndexBuffers.push_back(buffer);
}

void RecordingGraphicBackend::DestroyConstantBuffer(GpuBuffer* buffer)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_pendingGpuBuffers.push_back(buffer);
}

void RecordingGraphicBackend::DestroyIndirectBuffer(GpuBuffer* buffer)
{
    std::lock_guard<std::mutex> g(m_lock);
    // Shares the queue of the constant buffers, as both are GpuBuffer objects.
    m_pendingGpuBuffers.push_back(buffer);
}

uint32_t RecordingGraphicBackend::GetStorageAlignment()
{
    ++m_storageAlignmentQueries;
    // Never reports less than 4: a setting of 0 or 1 gives 4, while 256 stays 256.
    return std::max<uint32_t>(4, m_storageAlignment);
}

// Writes the command's bytes and notes the kind and the address, not the contents. The destination
// needs room for sizeof(Command) bytes but no particular alignment, thanks to memcpy. The lock
// covers only the list, not the write.
template <typename Command>
void RecordingGraphicBackend::copyCommand(CommandKind kind, void* destination, const Command& command)
{
    std::memcpy(destination, &command, sizeof(Command));
    std::lock_guard<std::mutex> g(m_lock);
    m_commandCopies.push_back(CommandCopy{kind, destination});
}

void RecordingGraphicBackend::CopyDispatchCommand(void* destination, const DispatchIndirectCommand& command)
{
    copyCommand(CommandKind::Dispatch, destination, command);
}

void RecordingGraphicBackend::CopyDrawIndexedCommand(void* destination, const DrawIndexedIndirectCommand& command)
{
    copyCommand(CommandKind::DrawIndexed, destination, command);
}

void RecordingGraphicBackend::CopyDrawCommand(void* destination, const DrawIndirectCommand& command)
{
    copyCommand(CommandKind::Draw, destination, command);
}

std::vector<RecordingGraphicBackend::CommandCopy> RecordingGraphicBackend::commandCopies()
{
    // The list is copied under the lock, so the caller can walk it while other threads add
    // commands.
    std::lock_guard<std::mutex> g(m_lock);
    return m_commandCopies;
}

size_t RecordingGraphicBackend::pendingCount()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_pendingFrameBuffers.size() + m_pendingVertexBuffers.size() + m_pendingIndexBuffers.size() +
           m_pendingGpuBuffers.size();
}

bool RecordingGraphicBackend::isPending(const VertexBuffer* buffer)
{
    // Compares addresses only, so the pointer may belong to a buffer that has already been
    // deleted.
    std::lock_guard<std::mutex> g(m_lock);
    return std::find(m_pendingVertexBuffers.begin(), m_pendingVertexBuffers.end(), buffer) !=
           m_pendingVertexBuffers.end();
}

bool RecordingGraphicBackend::isPending(const IndexBuffer* buffer)
{
    std::lock_guard<std::mutex> g(m_lock);
    return std::find(m_pendingIndexBuffers.begin(), m_pendingIndexBuffers.end(), buffer) != m_pendingIndexBuffers.end();
}

void RecordingGraphicBackend::ReleasePendingObjects()
{
    // Counts calls, including those that find the queues empty.
    ++m_releases;
    {
        // Held during the deletes. The mutex is not recursive, so the destructors run here must
        // not call back into a method that takes it.
        std::lock_guard<std::mutex> g(m_lock);
        for (FrameBuffer* p : m_pendingFrameBuffers)
            delete p;
        for (VertexBuffer* p : m_pendingVertexBuffers)
            delete p;
        for (IndexBuffer* p : m_pendingIndexBuffers)
            delete p;
        for (GpuBuffer* p : m_pendingGpuBuffers)
            delete p;
        // Without clearing, the next release would delete the same objects again.
        m_pendingFrameBuffers.clear();
        m_pendingVertexBuffers.clear();
        m_pendingIndexBuffers.clear();
        m_pendingGpuBuffers.clear();
    }
    // Runs after the lock is gone, so BeginFrame may call the Destroy methods without blocking on
    // it.
    if (GraphicContext* current = GraphicContext::GetCurrent())
        current->BeginFrame();
}

} // namespace vtest
