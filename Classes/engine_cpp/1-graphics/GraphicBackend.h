#pragma once
// The back end behind the portable graphic context. GraphicBackend is process-wide (object
// factories, deferred destruction, alignments, queries); GraphicContextImpl is one per graphic
// context and records bindings and states, applies them when it draws, clears and resets.
// The portable layer validates what it forwards: slots are within the configured tables, stages
// below 3, programs not null.

#include "engine_cpp/1-graphics/BufferRanges.h"
#include "engine_cpp/1-graphics/FrameBuffer.h"
#include "engine_cpp/1-graphics/GraphicBuffers.h"
#include "engine_cpp/1-graphics/GraphicEnums.h"
#include "engine_cpp/1-graphics/GraphicStateIdx.h"

#include <cstddef>
#include <cstdint>

namespace Vantu {

struct Color;
class GraphicContext;
class Shader;
class ShaderProgram;
class Texture;
class TextureData;
class TextureDesc;
class ShaderDescription;
class ShaderProgramDescription;

constexpr uint32_t kTextureOwnSamplerFlags = 0xFFFFFFFFu; // sampler flags -1: the texture's own

enum ClearFlags : uint8_t
{
    kClearColor = 0x01,
    kClearDepth = 0x02,
    kClearStencil = 0x04,
};

enum ImageAccess : uint8_t
{
    kImageReadOnly = 0,
    kImageWriteOnly = 1,
    kImageReadWrite = 2,
    kImageAccessNone = 3, // passed when a slot is emptied
};
// The accesses a binding can ask for (kImageAccessNone is none of them).
constexpr uint32_t kNumImageAccessModes = kImageReadWrite + 1;

class GraphicContextImpl
{
public:
    virtual ~GraphicContextImpl() {}

    virtual void SetBlendState(BlendStateIdx id) = 0;
    virtual void SetDepthState(DepthStateIdx id) = 0;
    virtual void SetStencilState(StencilStateIdx id) = 0;
    virtual void SetRasterState(RasterStateIdx id) = 0;
    virtual BlendStateIdx GetBlendState() const = 0;
    virtual DepthStateIdx GetDepthState() const = 0;
    virtual StencilStateIdx GetStencilState() const = 0;
    virtual RasterStateIdx GetRasterState() const = 0;
    virtual void SetWireframe(bool wireframe) = 0;
    virtual bool GetWireframe() const = 0;

    // Top-left origin; a scissor of (0, 0, 0, 0) is off.
    virtual void SetScissor(uint16_t x, uint16_t y, uint16_t width, uint16_t height) = 0;
    virtual void SetViewport(uint16_t x, uint16_t y, uint16_t width, uint16_t height) = 0;
    virtual void GetViewport(uint16_t& x, uint16_t& y, uint16_t& width, uint16_t& height) const = 0;
    // Null is the window's back buffer.
    virtual void SetFrameBuffer(FrameBuffer* frameBuffer) = 0;
    virtual FrameBuffer* GetFrameBuffer() const = 0;

    // A range without a buffer unbinds.
    virtual void SetVertexRange(const VertexRange& range) = 0;
    virtual void SetIndexRange(const IndexRange& range) = 0;

    virtual void SetTexture(uint8_t stage, uint8_t slot, Texture* texture, uint32_t samplerFlags) = 0;
    virtual Texture* GetTexture(uint8_t stage, uint8_t slot) const = 0;
    virtual void SetConstantBuffer(uint8_t stage, uint8_t slot, const BufferRange& range) = 0;
    // The buffer kind of a BufferRange (constant or indirect) is its buffer's.
    virtual void SetRWBuffer(uint8_t stage, uint8_t slot, const VertexRange& range, uint8_t access) = 0;
    virtual void SetRWBuffer(uint8_t stage, uint8_t slot, const IndexRange& range, uint8_t access) = 0;
    virtual void SetRWBuffer(uint8_t stage, uint8_t slot, const BufferRange& range, uint8_t access) = 0;
    virtual void SetRWTexture(uint8_t stage, uint8_t slot, Texture* texture, uint16_t mipLevel, uint8_t access) = 0;

    // Flags are never 0 here; the portable layer has already turned the scissor off.
    virtual void Clear(uint8_t flags, const Color& color, float depth, uint8_t stencil) = 0;
    virtual void Draw(ShaderProgram* program, PrimitiveType primitive, uint32_t instanceCount) = 0;
    virtual void DrawIndirect(ShaderProgram* program, PrimitiveType primitive, const BufferRange& indirectRange) = 0;
    virtual void Dispatch(ShaderProgram* program, uint16_t x, uint16_t y, uint16_t z) = 0;
    virtual void DispatchIndirect(ShaderProgram* program, const BufferRange& indirectRange) = 0;

    // Marks every cached state stale and forgets the cached vertex attributes.
    virtual void ForceStateUpload() = 0;
    // States 255, wireframe off, scissor off, no vertex or index range, every slot of every stage
    // emptied.
    virtual void ResetAll() = 0;
};

class GraphicBackend
{
public:
    virtual ~GraphicBackend() {}

    // The back-end object of a new context; the context owns and deletes it.
    virtual GraphicContextImpl* CreateContextImpl(GraphicContext& context) = 0;

    // Factories; a null result is a failure the portable layer reports.
    virtual GpuBuffer* CreateConstantBuffer(uint32_t sizeInBytes, uint32_t flags) = 0;
    virtual GpuBuffer* CreateIndirectBuffer(uint32_t sizeInBytes, uint32_t flags) = 0;
    virtual VertexBuffer* CreateVertexBuffer(uint32_t sizeInBytes, uint32_t flags) = 0;
    virtual VertexBuffer* CreateVertexBuffer(VertexDeclIdx decl, uint32_t vertexCount, uint32_t flags) = 0;
    virtual IndexBuffer* CreateIndexBuffer(uint32_t indexCount, uint32_t flags) = 0;
    // At most FrameBuffer::kMaxAttachments entries.
    virtual FrameBuffer* CreateFrameBuffer(const FrameBuffer::Attachment* attachments, uint32_t count, bool own) = 0;
    virtual Texture* CreateTexture(const TextureData& data, uint32_t flags) = 0;
    virtual Texture* CreateEmptyTexture(const TextureDesc& desc) = 0;
    virtual Shader* CreateShader(ShaderStage stage, const ShaderDescription& desc) = 0;
    virtual ShaderProgram* CreateShaderProgram(const ShaderProgramDescription& desc) = 0;

    // In place, in memory of at least the object size and its alignment; the destructs run the
    // destructor only.
    virtual size_t GetTextureObjectSize() const = 0;
    virtual size_t GetShaderObjectSize() const = 0;
    virtual size_t GetShaderProgramObjectSize() const = 0;
    virtual size_t GetObjectAlignment() const = 0;
    virtual Texture* ConstructTexture(void* memory, const TextureData& data, uint32_t flags) = 0;
    virtual Shader* ConstructShader(void* memory, ShaderStage stage, const ShaderDescription& desc) = 0;
    virtual ShaderProgram* ConstructShaderProgram(void* memory, const ShaderProgramDescription& desc) = 0;
    virtual void DestructTexture(Texture* texture) = 0;
    virtual void DestructShader(Shader* shader) = 0;
    virtual void DestructShaderProgram(ShaderProgram* program) = 0;

    // Deferred: queued from any thread, deleted on the render thread at the next frame start.
    // Never called with null.
    virtual void DestroyShaderProgram(ShaderProgram* program) = 0;
    virtual void DestroyTexture(Texture* texture) = 0;
    virtual void DestroyFrameBuffer(FrameBuffer* frameBuffer) = 0;
    virtual void DestroyVertexBuffer(VertexBuffer* buffer) = 0;
    virtual void DestroyIndexBuffer(IndexBuffer* buffer) = 0;
    virtual void DestroyConstantBuffer(GpuBuffer* buffer) = 0;
    virtual void DestroyIndirectBuffer(GpuBuffer* buffer) = 0;
    // At once.
    virtual void DestroyShader(Shader* shader) = 0;

    // Deletes every queued object, then runs BeginFrame on the current graphic context.
    virtual void ReleasePendingObjects() = 0;

    virtual uint32_t GetShaderStorageOffsetAlignment() = 0;
    virtual uint32_t GetUniformBufferOffsetAlignment() = 0;
    // At least 4: what a buffer that is also bound as a storage buffer aligns its ranges to.
    virtual uint32_t GetStorageAlignment() = 0;

    // One indirect command, in the layout the GPU reads, to memory of an indirect buffer that the
    // caller has mapped (or to its CPU copy) and unmaps afterwards.
    virtual void CopyDispatchCommand(void* destination, const DispatchIndirectCommand& command) = 0;
    virtual void CopyDrawIndexedCommand(void* destination, const DrawIndexedIndirectCommand& command) = 0;
    virtual void CopyDrawCommand(void* destination, const DrawIndirectCommand& command) = 0;

    // Elapsed-time queries; results in nanoseconds, GetQueryResult waits for them.
    virtual uint32_t CreateQuery() = 0;
    virtual void BeginTimeQuery(uint32_t query) = 0;
    virtual void EndTimeQuery() = 0;
    virtual uint64_t GetQueryResult(uint32_t query) = 0;

    virtual void WaitIdle() = 0;
    virtual bool IsTextureFormatSupported(TextureFormat format, uint32_t usage) = 0;
    // The largest width or height of a 2D texture; back ends without a device answer the least
    // that every OpenGL 4.1 device takes.
    virtual uint32_t GetMaxTextureSize() { return kMinGuaranteedTextureSize; }

    static constexpr uint32_t kMinGuaranteedTextureSize = 16384;
};

} // namespace Vantu
