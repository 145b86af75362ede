#pragma once
// The portable front end of the renderer: process-wide settings, the render-state registries,
// the per-frame transient buffers, object factories with deferred destruction, and one context
// per window to which every selection, binding, clear and draw is forwarded. Operations that need
// no context are static.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/BufferRanges.h"
#include "engine_cpp/1-graphics/FrameBuffer.h"
#include "engine_cpp/1-graphics/GraphicBackend.h"
#include "engine_cpp/1-graphics/GraphicBuffers.h"
#include "engine_cpp/1-graphics/GraphicEnums.h"
#include "engine_cpp/1-graphics/GraphicStateIdx.h"
#include "engine_cpp/1-graphics/GraphicStates.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vantu {

// Fixed before the first context exists. Stage index: 0 vertex, 1 fragment, 2 compute.
struct GraphicContextSettings
{
    uint8_t m_numCBufferSlots[kNumShaderStages] = {4, 4, 4};
    uint8_t m_numTextureSlots[kNumShaderStages] = {1, 8, 0};
    uint8_t m_numRWBufferSlots[kNumShaderStages] = {0, 0, 0};
    uint8_t m_numRWTextureSlots[kNumShaderStages] = {0, 0, 0};
    int32_t m_numContexts = 2; // frame slots of the transient buffers, 2 to 7
};
extern GraphicContextSettings g_GraphicContextSettings;

constexpr uint32_t kTransientBufferCapacity = 0x400000; // constants, indices, vertices
constexpr uint32_t kTransientIndirectBufferCapacity = 0x4000;

enum QueryKind : uint8_t
{
    kQueryElapsedTime = 0,
};

class GraphicContext;

// An owner of lasting buffers made for drawing on one context (geometry uploaded once and drawn
// every frame). The context tells it before it goes, while the buffers' names still mean
// something, so it gives them to deferred destruction and forgets them.
class GraphicContextClient
{
public:
    virtual void onGraphicContextGone(GraphicContext& context) = 0;

protected:
    ~GraphicContextClient() = default;
};

class GraphicContext
{
public:
    // ---- Configuration and contexts ----

    // Before the first context only; a later call, or a frame-slot count outside 2 to 7, is
    // reported and not applied.
    static void SetSettings(const GraphicContextSettings& _settings);
    static const GraphicContextSettings& GetSettings() { return g_GraphicContextSettings; }

    // The back end every context and factory goes to; installed before the first context.
    static void SetBackend(GraphicBackend* backend);
    static GraphicBackend* GetBackend();

    GraphicContext();
    ~GraphicContext();
    GraphicContext(const GraphicContext&) = delete;
    GraphicContext& operator=(const GraphicContext&) = delete;

    // One process-wide pointer, not per thread.
    static void SetCurrent(GraphicContext* context);
    static GraphicContext* GetCurrent();
    static bool IsRenderThread();

    GraphicContextImpl* GetImpl() const { return m_impl; }

    // Render thread. A client added twice is told once; removing one not added does nothing.
    // The destructor tells every client still added, last added first, before the back end
    // deletes what was queued for destruction.
    void AddClient(GraphicContextClient* client);
    void RemoveClient(GraphicContextClient* client);

    // ---- Render states (any thread) ----

    // The id of the description, registered when new; 255 when its registry is full.
    static BlendStateIdx CreateBlendState(const BlendStateDesc& desc);
    static DepthStateIdx CreateDepthState(const DepthStateDesc& desc);
    static StencilStateIdx CreateStencilState(const StencilStateDesc& desc);
    static RasterStateIdx CreateRasterState(const RasterStateDesc& desc);
    // A zero-terminated attribute list; 255 when it holds more than 12 entries or its stride
    // does not fit 8 bits.
    static VertexDeclIdx CreateVertexDecl(const VertexAttribute* attributes);

    // Copies of the registered descriptions; the default one (reported) for 255 or an id not
    // registered.
    static BlendStateDesc GetBlendStateDesc(BlendStateIdx _id);
    static DepthStateDesc GetDepthStateDesc(DepthStateIdx _id);
    static StencilStateDesc GetStencilStateDesc(StencilStateIdx _id);
    static RasterStateDesc GetRasterStateDesc(RasterStateIdx _id);
    // The zero-terminated attribute list; an empty one (reported) for 255 or an id not registered.
    static const VertexAttribute* GetVertexDecl(VertexDeclIdx _id);
    // 0 for 255.
    static uint32_t GetVertexStride(VertexDeclIdx _id);
    // Vertices in a range: its size / its declaration's stride (0, reported, without a stride).
    static uint32_t GetVertexCount(const VertexRange& range);

    static BlendStateIdx GetAlphaBlendState();
    static BlendStateIdx GetAlphaBlendStatePremultiplied();
    static BlendStateIdx GetAddBlendState();
    static BlendStateIdx GetAddBlendStatePremultiplied();
    static BlendStateIdx GetDestAlphaBlendState();

    // ---- Object factories (owned by the caller until passed to the matching Destroy) ----

    static Texture* CreateTexture(const TextureData& data, uint32_t flags);
    // Storage only; the extra flags are added to the description's. An invalid format is
    // reported and makes nothing.
    static Texture* CreateTexture(const TextureDesc& _texInfo, uint32_t extraFlags);
    // Depth 1, one mip level.
    static Texture* CreateTexture2D(uint16_t width, uint16_t height, TextureFormat format, uint32_t flags);
    // A 2D render-target texture and a frame buffer that owns it.
    static FrameBuffer* CreateRenderTarget(uint16_t width, uint16_t height, TextureFormat format);
    // At most FrameBuffer::kMaxAttachments textures, each at mip level 0.
    static FrameBuffer* CreateFrameBuffer(Texture* const* _textures, uint32_t _numAttachments, bool own);
    // Null, reported, when the size in bytes does not fit 32 bits.
    static VertexBuffer* CreateVertexBuffer(VertexDeclIdx decl, uint32_t vertexCount, uint32_t flags);
    static VertexBuffer* CreateVertexBuffer(const VertexAttribute* attributes, uint32_t vertexCount, uint32_t flags);
    // Null, reported, when the size in bytes does not fit 31 bits (an index range's size word).
    static IndexBuffer* CreateIndexBuffer(uint32_t indexCount, uint32_t flags);
    static GpuBuffer* CreateConstantBuffer(uint32_t sizeInBytes, uint32_t flags);
    // Command is DispatchIndirectCommand, DrawIndexedIndirectCommand or DrawIndirectCommand.
    template <typename Command>
    static GpuBuffer* CreateIndirectBuffer(uint32_t commandCount, uint32_t flags);
    static Shader* CreateShader(ShaderStage stage, const ShaderDescription& desc);
    static ShaderProgram* CreateShaderProgram(const ShaderProgramDescription& desc);

    // In memory supplied by the caller (at least the back end's object size and alignment).
    static Texture* ConstructTexture(void* memory, const TextureData& data, uint32_t flags);
    static Shader* ConstructShader(void* memory, ShaderStage stage, const ShaderDescription& desc);
    static ShaderProgram* ConstructShaderProgram(void* memory, const ShaderProgramDescription& desc);
    static void DestructTexture(Texture* texture);
    static void DestructShader(Shader* shader);
    static void DestructShaderProgram(ShaderProgram* program);

    // Deferred to the next frame start, from any thread; null is ignored.
    static void DestroyTexture(Texture* texture);
    static void DestroyFrameBuffer(FrameBuffer* frameBuffer);
    static void DestroyVertexBuffer(VertexBuffer* buffer);
    static void DestroyIndexBuffer(IndexBuffer* buffer);
    static void DestroyConstantBuffer(GpuBuffer* buffer);
    static void DestroyIndirectBuffer(GpuBuffer* buffer);
    static void DestroyShaderProgram(ShaderProgram* program);
    // At once.
    static void DestroyShader(Shader* shader);

    // Map the command's bytes [index x size, + size), copy, unmap. A command beyond the buffer is
    // reported and not written.
    static void WriteDispatchIndirectCommand(GpuBuffer* buffer, uint32_t index, const DispatchIndirectCommand& command);
    static void WriteDrawIndexedIndirectCommand(GpuBuffer* buffer, uint32_t index,
                                                const DrawIndexedIndirectCommand& command);
    static void WriteDrawIndirectCommand(GpuBuffer* buffer, uint32_t index, const DrawIndirectCommand& command);

    // Offset alignments of transient allocations; flags & 0x03 ask for storage-buffer use.
    static uint32_t GetConstantBufferAlignment(uint32_t flags);
    static uint32_t GetIndexBufferAlignment(uint32_t flags);
    static uint32_t GetVertexBufferAlignment(uint32_t flags);
    static uint32_t GetIndirectBufferAlignment(uint32_t flags);
    static uint32_t GetStorageBufferAlignment();

    // ---- Transient buffers (any thread) ----
    // Request flags: 0x10 no CPU pointer, 0x03 storage alignment, 0x04 32-bit indices. A request
    // that is empty, overflows 32 bits or does not fit below a pool's capacity is reported and
    // answered with an empty range (no buffer, no pointer, size 0).

    static BufferRange AllocTransientConstants(uint32_t sizeInBytes, uint32_t _flags);
    static IndexRange AllocTransientIndices(uint32_t indexCount, uint32_t _flags);
    static VertexRange AllocTransientVertices(VertexDeclIdx decl, uint32_t vertexCount, uint32_t _flags);
    static VertexRange AllocTransientVertices(const VertexAttribute* attributes, uint32_t vertexCount, uint32_t _flags);
    template <typename Command>
    static BufferRange AllocTransientIndirect(uint32_t commandCount, uint32_t _flags);
    // One command written through the CPU pointer; flag 0x10 is refused.
    static BufferRange AllocTransientDispatchIndirect(const DispatchIndirectCommand& command, uint32_t _flags);
    // Draws the whole index range once: first index in indices, instance count 1.
    static BufferRange AllocTransientDrawIndexedIndirect(const IndexRange& range, uint32_t _flags);
    static BufferRange AllocTransientDrawIndexedIndirect(IndexBuffer* buffer, uint32_t _flags);
    // Draws every vertex of the range once.
    static BufferRange AllocTransientDrawIndirect(const VertexRange& range, uint32_t _flags);
    static BufferRange AllocTransientDrawIndirect(VertexBuffer* buffer, uint32_t _flags);

    // The largest texture width or height the device takes, at most kMaxTextureDimension (sizes
    // are 16-bit); without a back end, the least every device takes.
    static uint32_t GetMaxTextureSize();

    static uint32_t GetTransientConstantBufferCapacity();
    static uint32_t GetTransientIndexBufferCapacity();
    static uint32_t GetTransientIndirectBufferCapacity();
    static uint32_t GetTransientVertexBufferCapacity();

    // Every pool moves to its next frame slot and rewinds; then the back end deletes what was
    // queued and begins the frame of the current context.
    static void ResetTransientBuffers();
    // At a load, on the render thread: the vertex and index pools (which every draw of client
    // vertices takes from) make the first buffer of each frame slot now rather than in the first
    // frames of play. False without a back end or when a buffer could not be made.
    static bool ReserveTransientBuffers();
    // Every GPU buffer of every slot goes to deferred destruction, every shadow is freed.
    static void DestroyTransientBuffers();

    // Ranges of permanent buffers: frame id 0, no CPU pointer, offset 0 unless a command index
    // says otherwise. A null buffer gives an empty range.
    static BufferRange MakeConstantRange(GpuBuffer* buffer);
    static BufferRange MakeIndirectRange(GpuBuffer* buffer);
    static BufferRange MakeDispatchIndirectRange(GpuBuffer* buffer, uint32_t commandIndex);
    static BufferRange MakeDrawIndexedIndirectRange(GpuBuffer* buffer, uint32_t commandIndex);
    static BufferRange MakeDrawIndirectRange(GpuBuffer* buffer, uint32_t commandIndex);
    static IndexRange MakeIndexRange(IndexBuffer* buffer);
    static VertexRange MakeVertexRange(VertexBuffer* buffer);

    // True for permanent ranges (0) and for ranges of the frame this context began last.
    bool validateTransientBuffer(uint64_t frameID) const { return frameID == 0 || frameID >= m_frameStamp; }

    // ---- Frames (render thread) ----

    // Once per presented frame: every transient range of the ending frame becomes invalid.
    static void NextFrame();
    // Stamp, force a full re-application of state, reset states, bind the back buffer with the
    // display's viewport and no scissor.
    void BeginFrame();
    void ResetStates();
    // No vertex or index buffer; every slot of the vertex and fragment stages emptied (not compute).
    void ClearBindings();
    uint64_t GetFrameStamp() const { return m_frameStamp; }

    // ---- Selections and bindings (render thread) ----

    void SetBlendState(BlendStateIdx id);
    void SetDepthState(DepthStateIdx id);
    void SetStencilState(StencilStateIdx id);
    void SetRasterState(RasterStateIdx id);
    BlendStateIdx GetBlendState() const;
    DepthStateIdx GetDepthState() const;
    StencilStateIdx GetStencilState() const;
    RasterStateIdx GetRasterState() const;
    void SetWireframe(bool wireframe);
    bool GetWireframe() const;

    // Also resets the viewport to the target and turns the scissor off. Null: the back buffer.
    void SetFrameBuffer(FrameBuffer* frameBuffer);
    FrameBuffer* GetFrameBuffer() const;
    void SetViewport(uint16_t x, uint16_t y, uint16_t width, uint16_t height);
    void GetViewport(uint16_t& x, uint16_t& y, uint16_t& width, uint16_t& height) const;
    // The bound frame buffer's size, else the current display's viewport (clamped to 16 bits).
    void ResetViewport();
    // (0, 0, 0, 0) turns the scissor off.
    void SetScissor(uint16_t x, uint16_t y, uint16_t width, uint16_t height);

    // A slot at or beyond its stage's count is reported and not bound.
    void SetTexture(uint8_t _stage, uint8_t _slot, Texture* texture, uint32_t samplerFlags = kTextureOwnSamplerFlags);
    Texture* GetTexture(uint8_t _stage, uint8_t _slot) const;
    void SetConstantBuffer(uint8_t _stage, uint8_t _slot, const BufferRange& _range);
    void SetConstantBuffer(uint8_t _stage, uint8_t _slot, GpuBuffer* buffer);
    void SetRWBuffer(uint8_t _stage, uint8_t _slot, const VertexRange& _range, uint8_t access);
    void SetRWBuffer(uint8_t _stage, uint8_t _slot, const IndexRange& _range, uint8_t access);
    void SetRWBuffer(uint8_t _stage, uint8_t _slot, const BufferRange& _range, uint8_t access);
    void SetRWBuffer(uint8_t _stage, uint8_t _slot, VertexBuffer* buffer, uint8_t access);
    void SetRWBuffer(uint8_t _stage, uint8_t _slot, IndexBuffer* buffer, uint8_t access);
    // A constant or an indirect buffer, by its kind.
    void SetRWBuffer(uint8_t _stage, uint8_t _slot, GpuBuffer* buffer, uint8_t access);
    void SetRWTexture(uint8_t _stage, uint8_t _slot, Texture* texture, uint16_t mipLevel, uint8_t access);
    void SetVertexRange(const VertexRange& _range);
    void SetVertexBuffer(VertexBuffer* buffer);
    void SetIndexRange(const IndexRange& _range);
    void SetIndexBuffer(IndexBuffer* buffer);

    // ---- Clearing and drawing (render thread) ----

    // Clears the selected buffers of the bound target as a whole. Turns the scissor off first,
    // and it stays off after the clear. Flags 0 do nothing.
    void Clear(uint8_t flags, const Color& color, float depth, uint8_t stencil);
    // Indexed when an index range is bound, else GetVertexCount of the vertex range from vertex 0;
    // instance counts 0 and 1 draw once.
    void Draw(ShaderProgram* _program, PrimitiveType primitive, uint32_t instanceCount);
    void DrawIndirect(ShaderProgram* _program, PrimitiveType primitive, const BufferRange& _indirectRange);
    void DrawIndirect(ShaderProgram* _program, PrimitiveType primitive, GpuBuffer* indirectBuffer);
    void Dispatch(ShaderProgram* _program, uint16_t x, uint16_t y, uint16_t z);
    void DispatchIndirect(ShaderProgram* _program, const BufferRange& _indirectRange);
    void DispatchIndirect(ShaderProgram* _program, GpuBuffer* indirectBuffer);

    // ---- GPU timer queries (render thread) ----

    static void CreateQuery(uint32_t& query);
    static void BeginQuery(uint8_t _kind, uint32_t query);
    static void EndQuery(uint8_t _kind);
    // Waits for the result: nanoseconds for elapsed time.
    static uint64_t GetQueryResult(uint32_t query);

private:
    // Reports a slot outside its table at the caller's line, the binder that was asked for it.
    bool checkSlot(uint8_t stage, uint8_t slot, const uint8_t (&counts)[kNumShaderStages], const char* expression,
                   Vantu::SourceLocation where = Vantu::SourceLocation::current()) const;

    uint64_t m_frameStamp = 0;
    GraphicContextImpl* m_impl = nullptr;
    std::vector<GraphicContextClient*> m_clients;

    static std::atomic<bool> s_ContextCreated;
};

} // namespace Vantu
