/*
 * Lets tests drive the portable graphic layer and then inspect, through public fields, what
 * reached the back end. RecordingGraphicBackend makes the context and the buffers;
 * RecordingContext keeps the latest state, and a draw is kept as a DrawRecord holding its own copy
 * of ranges, viewport and scissor, so state set later does not alter it. Buffers given to the back
 * end for destruction wait in pending lists, and its destructor deletes those still there.
 * Textures, shaders and programs are not made at all: tests pass made-up addresses from opaque(),
 * which must not be dereferenced.
 */
#pragma once
// A graphic back end without a GPU: buffers are plain memory, and the context object records
// what the portable graphic context asks of it (states, bindings, viewport, scissor, clears,
// draws), so that the rules of the portable layer can be checked without a window.

#include "engine_cpp/1-graphics/GraphicContext.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vtest {

class FakeGpuBuffer : public Vantu::GpuBuffer
{
public:
    // The parentheses matter: m_bytes(size) makes size zero bytes, while braces would ask for a
    // list of byte values. A size of 0 gives an empty vector.
    FakeGpuBuffer(Kind kind, uint32_t size, uint32_t flags) : GpuBuffer(kind, size, flags), m_bytes(size) {}
    void* map(uint32_t offset, uint32_t length) override;
    void unmap() override { ++m_unmaps; }
    void update(uint32_t offset, uint32_t length, const void* source) override;

    // The buffer's whole contents, open to tests. Do not resize it while a pointer into it is in
    // use, since the vector may move its memory.
    std::vector<uint8_t> m_bytes;
    int m_maps = 0;
    int m_unmaps = 0;
    bool m_failMap = false;
};

// Unlike FakeGpuBuffer, this keeps no map or unmap counts and has no switch for a failing map, so
// a test of those paths needs a constant or indirect buffer.
class FakeVertexBuffer : public Vantu::VertexBuffer
{
public:
    FakeVertexBuffer(uint32_t sizeInBytes, uint32_t flags);
    // The size comes as a vertex count, while m_bytes is measured in bytes, so the byte size
    // depends on the declaration as well.
    FakeVertexBuffer(Vantu::VertexDeclIdx decl, uint32_t vertexCount, uint32_t flags);
    void* map(uint32_t offset, uint32_t length) override;
    void unmap() override {}
    void update(uint32_t offset, uint32_t length, const void* source) override;

    std::vector<uint8_t> m_bytes;
};

class FakeIndexBuffer : public Vantu::IndexBuffer
{
public:
    // The argument counts indices, not bytes; CreateIndexBuffer takes the same unit.
    FakeIndexBuffer(uint32_t indexCount, uint32_t flags);
    void* map(uint32_t offset, uint32_t length) override;
    void unmap() override {}
    void update(uint32_t offset, uint32_t length, const void* source) override;

    std::vector<uint8_t> m_bytes;
};

class FakeFrameBuffer : public Vantu::FrameBuffer
{
public:
    FakeFrameBuffer(const Attachment* attachments, uint32_t count, bool own) { init(attachments, count, own); }
};

struct Viewport
{
    uint16_t x = 0, y = 0, width = 0, height = 0;
    // The defaulted comparison covers all four fields, so a field added later takes part without a
    // change here.
    friend bool operator==(const Viewport&, const Viewport&) = default;
};

// A snapshot for one draw. The program, frame buffer and textures are plain pointers that keep
// nothing alive, so once such an object is gone its address may be compared but not followed.
struct DrawRecord
{
    Vantu::ShaderProgram* program = nullptr;
    Vantu::PrimitiveType primitive = Vantu::PrimitiveType::TriangleList;
    bool indexed = false;
    bool indirect = false;
    uint32_t count = 0; // indices or vertices
    uint32_t instances = 1;
    Vantu::VertexRange vertexRange;
    Vantu::IndexRange indexRange;
    Vantu::BufferRange indirectRange;
    Vantu::FrameBuffer* frameBuffer = nullptr;
    Viewport viewport;
    Viewport scissor;
    // Both entries start null. A texture bound to slot 2 or higher does not appear in the record;
    // look for it in the context's m_textures instead.
    Vantu::Texture* fragmentTextures[2] = {}; // slots 0 and 1 of the fragment stage
};

// Holds the scissor beside the arguments of the clear, but neither viewport nor frame buffer; a
// test that needs those has to read them from the context before they change.
struct ClearRecord
{
    uint8_t flags = 0;
    float color[4] = {};
    float depth = 0.0f;
    uint8_t stencil = 0;
    Viewport scissor;
};

class RecordingContext : public Vantu::GraphicContextImpl
{
public:
    RecordingContext();

    // Like the other state setters here, it stores and logs without comparing against the current
    // value. Setting blend state 3 twice leaves m_blend at 3 but adds two log entries, which is
    // how a test can tell whether the portable layer filters repeated calls.
    void SetBlendState(Vantu::BlendStateIdx id) override
    {
        m_blend = id;
        log("SetBlendState");
    }
    void SetDepthState(Vantu::DepthStateIdx id) override
    {
        m_depth = id;
        log("SetDepthState");
    }
    void SetStencilState(Vantu::StencilStateIdx id) override
    {
        m_stencil = id;
        log("SetStencilState");
    }
    void SetRasterState(Vantu::RasterStateIdx id) override
    {
        m_raster = id;
        log("SetRasterState");
    }
    // The inline getters add nothing to m_log, so a test may query state between calls without
    // disturbing the sequence it compares.
    Vantu::BlendStateIdx GetBlendState() const override { return m_blend; }
    Vantu::DepthStateIdx GetDepthState() const override { return m_depth; }
    Vantu::StencilStateIdx GetStencilState() const override { return m_stencil; }
    Vantu::RasterStateIdx GetRasterState() const override { return m_raster; }
    void SetWireframe(bool wireframe) override
    {
        m_wireframe = wireframe;
        log("SetWireframe");
    }
    bool GetWireframe() const override { return m_wireframe; }

    void SetScissor(uint16_t x, uint16_t y, uint16_t width, uint16_t height) override;
    void SetViewport(uint16_t x, uint16_t y, uint16_t width, uint16_t height) override;
    void GetViewport(uint16_t& x, uint16_t& y, uint16_t& width, uint16_t& height) const override;
    void SetFrameBuffer(Vantu::FrameBuffer* frameBuffer) override;
    Vantu::FrameBuffer* GetFrameBuffer() const override { return m_frameBuffer; }

    // The range is copied into the member, so changing the caller's range object afterwards has no
    // effect until it is set again.
    void SetVertexRange(const Vantu::VertexRange& range) override
    {
        m_vertexRange = range;
        log("SetVertexRange");
    }
    void SetIndexRange(const Vantu::IndexRange& range) override
    {
        m_indexRange = range;
        log("SetIndexRange");
    }

    void SetTexture(uint8_t stage, uint8_t slot, Vantu::Texture* texture, uint32_t samplerFlags) override;
    Vantu::Texture* GetTexture(uint8_t stage, uint8_t slot) const override;
    void SetConstantBuffer(uint8_t stage, uint8_t slot, const Vantu::BufferRange& range) override;
    void SetRWBuffer(uint8_t stage, uint8_t slot, const Vantu::VertexRange& range, uint8_t access) override;
    void SetRWBuffer(uint8_t stage, uint8_t slot, const Vantu::IndexRange& range, uint8_t access) override;
    void SetRWBuffer(uint8_t stage, uint8_t slot, const Vantu::BufferRange& range, uint8_t access) override;
    void SetRWTexture(uint8_t stage, uint8_t slot, Vantu::Texture* texture, uint16_t mipLevel, uint8_t access) override;

    void Clear(uint8_t flags, const Vantu::Color& color, float depth, uint8_t stencil) override;
    void Draw(Vantu::ShaderProgram* program, Vantu::PrimitiveType primitive, uint32_t instanceCount) override;
    void DrawIndirect(Vantu::ShaderProgram* program, Vantu::PrimitiveType primitive,
                      const Vantu::BufferRange& indirectRange) override;
    void Dispatch(Vantu::ShaderProgram* program, uint16_t x, uint16_t y, uint16_t z) override;
    void DispatchIndirect(Vantu::ShaderProgram* program, const Vantu::BufferRange& indirectRange) override;

    // Only counts and logs; the stored states, ranges and bindings stay as they are.
    void ForceStateUpload() override
    {
        ++m_forceUploads;
        log("ForceStateUpload");
    }
    void ResetAll() override;

    // Per stage and slot, sized from the settings when the context was made.
    struct TextureSlot
    {
        Vantu::Texture* texture = nullptr;
        uint32_t samplerFlags = 0;
    };
    // One slot type serves every kind of buffer, so kind has to be read before offset and size
    // mean anything. An untouched slot holds 4 because 0 already stands for a vertex buffer.
    struct RWBufferSlot
    {
        int kind = 4; // 0 vertex, 1 index, 2 constant, 3 indirect, 4 none
        uint32_t offset = 0;
        uint32_t size = 0;
        uint8_t access = 0;
    };
    struct RWTextureSlot
    {
        Vantu::Texture* texture = nullptr;
        uint16_t mip = 0;
        uint8_t access = 0;
    };
    // The array index is the shader stage and the vector index is the slot. The four tables are
    // separate, so slot 0 can hold a texture and a constant buffer at once.
    std::vector<TextureSlot> m_textures[Vantu::kNumShaderStages];
    std::vector<Vantu::BufferRange> m_constants[Vantu::kNumShaderStages];
    std::vector<RWBufferSlot> m_rwBuffers[Vantu::kNumShaderStages];
    std::vector<RWTextureSlot> m_rwTextures[Vantu::kNumShaderStages];

    // The states start at 7 rather than 0, so a test can tell a state that was set to 0 from one
    // that was not touched.
    Vantu::BlendStateIdx m_blend = 7;
    Vantu::DepthStateIdx m_depth = 7;
    Vantu::StencilStateIdx m_stencil = 7;
    Vantu::RasterStateIdx m_raster = 7;
    bool m_wireframe = true;
    // Four different numbers, none shared with the scissor below, so swapped fields or a mix-up of
    // the two rectangles shows in a comparison.
    Viewport m_viewport{1, 2, 3, 4};
    Viewport m_scissor{5, 6, 7, 8};
    Vantu::FrameBuffer* m_frameBuffer = nullptr;
    Vantu::VertexRange m_vertexRange;
    Vantu::IndexRange m_indexRange;

    std::vector<DrawRecord> m_draws;
    std::vector<ClearRecord> m_clears;
    std::vector<std::string> m_log; // operation names in call order
    int m_forceUploads = 0;
    int m_resets = 0;
    int m_outOfTable = 0; // bindings that arrived for a slot outside its table

private:
    // Each entry is a string of its own, so the text passed in need not outlive the call.
    void log(const char* what) { m_log.emplace_back(what); }
    // Takes the whole per-stage array, so one template fits all four tables. It needs a non-const
    // array, so const methods such as GetTexture cannot pass their tables to it.
    template <typename T>
    T* slot(std::vector<T>* tables, uint8_t stage, uint8_t slotIndex);
    // Returns the record by value and, being const, cannot append to m_draws; that is left to the
    // caller.
    DrawRecord record(Vantu::ShaderProgram* program, Vantu::PrimitiveType primitive) const;
};

// Installs itself as the graphic back end for its lifetime. On destruction it gives back every
// transient buffer and deletes what is still queued.
class RecordingGraphicBackend : public Vantu::GraphicBackend
{
public:
    RecordingGraphicBackend();
    ~RecordingGraphicBackend() override;

    Vantu::GraphicContextImpl* CreateContextImpl(Vantu::GraphicContext& context) override;

    Vantu::GpuBuffer* CreateConstantBuffer(uint32_t sizeInBytes, uint32_t flags) override;
    Vantu::GpuBuffer* CreateIndirectBuffer(uint32_t sizeInBytes, uint32_t flags) override;
    Vantu::VertexBuffer* CreateVertexBuffer(uint32_t sizeInBytes, uint32_t flags) override;
    Vantu::VertexBuffer* CreateVertexBuffer(Vantu::VertexDeclIdx decl, uint32_t vertexCount, uint32_t flags) override;
    Vantu::IndexBuffer* CreateIndexBuffer(uint32_t indexCount, uint32_t flags) override;
    Vantu::FrameBuffer* CreateFrameBuffer(const Vantu::FrameBuffer::Attachment* attachments, uint32_t count,
                                          bool own) override;
    // Null whatever m_failCreation says, and the same holds for the other texture, shader and
    // program factories below.
    Vantu::Texture* CreateTexture(const Vantu::TextureData&, uint32_t) override { return nullptr; }
    Vantu::Texture* CreateEmptyTexture(const Vantu::TextureDesc&) override { return nullptr; }
    Vantu::Shader* CreateShader(Vantu::ShaderStage, const Vantu::ShaderDescription&) override { return nullptr; }
    Vantu::ShaderProgram* CreateShaderProgram(const Vantu::ShaderProgramDescription&) override { return nullptr; }

    // The sizes are 0 because the Construct methods build nothing in the memory they are given.
    // The alignment stays a nonzero power of two, so rounding arithmetic with it still works.
    size_t GetTextureObjectSize() const override { return 0; }
    size_t GetShaderObjectSize() const override { return 0; }
    size_t GetShaderProgramObjectSize() const override { return 0; }
    size_t GetObjectAlignment() const override { return 16; }
    Vantu::Texture* ConstructTexture(void*, const Vantu::TextureData&, uint32_t) override { return nullptr; }
    Vantu::Shader* ConstructShader(void*, Vantu::ShaderStage, const Vantu::ShaderDescription&) override
    {
        return nullptr;
    }
    Vantu::ShaderProgram* ConstructShaderProgram(void*, const Vantu::ShaderProgramDescription&) override
    {
        return nullptr;
    }
    // Destructing in place leaves m_destroyedOpaque alone; only the Destroy methods count.
    void DestructTexture(Vantu::Texture*) override {}
    void DestructShader(Vantu::Shader*) override {}
    void DestructShaderProgram(Vantu::ShaderProgram*) override {}

    // Opaque objects (textures, programs, shaders) are only counted.
    void DestroyShaderProgram(Vantu::ShaderProgram*) override { ++m_destroyedOpaque; }
    // The pointer is not read, so an address from opaque() is fine here, and a null counts as one
    // too.
    void DestroyTexture(Vantu::Texture*) override { ++m_destroyedOpaque; }
    void DestroyShader(Vantu::Shader*) override { ++m_destroyedOpaque; }
    void DestroyFrameBuffer(Vantu::FrameBuffer* frameBuffer) override;
    void DestroyVertexBuffer(Vantu::VertexBuffer* buffer) override;
    void DestroyIndexBuffer(Vantu::IndexBuffer* buffer) override;
    void DestroyConstantBuffer(Vantu::GpuBuffer* buffer) override;
    void DestroyIndirectBuffer(Vantu::GpuBuffer* buffer) override;

    void ReleasePendingObjects() override;

    uint32_t GetShaderStorageOffsetAlignment() override { return m_storageAlignment; }
    uint32_t GetUniformBufferOffsetAlignment() override { return m_uniformAlignment; }
    uint32_t GetStorageAlignment() override;

    // Commands are copied as they are; each copy is recorded with its destination.
    enum class CommandKind
    {
        Dispatch,
        DrawIndexed,
        Draw,
    };
    // Keeps the address written to, not the command's contents; to check the values, read the
    // destination memory while it is still valid.
    struct CommandCopy
    {
        CommandKind kind;
        void* destination;
    };
    void CopyDispatchCommand(void* destination, const Vantu::DispatchIndirectCommand& command) override;
    void CopyDrawIndexedCommand(void* destination, const Vantu::DrawIndexedIndirectCommand& command) override;
    void CopyDrawCommand(void* destination, const Vantu::DrawIndirectCommand& command) override;
    // Returns a copy of the list, so commands recorded later do not show up in a result already
    // taken.
    std::vector<CommandCopy> commandCopies();

    // Increments first, so the first query is 1 and 0 remains free to mean that no query is
    // running.
    uint32_t CreateQuery() override { return ++m_queries; }
    // There is a single running query: beginning another replaces it, and EndTimeQuery takes no
    // id.
    void BeginTimeQuery(uint32_t query) override { m_runningQuery = query; }
    void EndTimeQuery() override { m_runningQuery = 0; }
    // The result depends on the id alone, whether or not the query ran: query 3 gives 3000.
    // Widening before the multiplication keeps large ids from wrapping at 32 bits, as 5000000
    // would.
    uint64_t GetQueryResult(uint32_t query) override { return uint64_t(query) * 1000; }

    void WaitIdle() override {}
    bool IsTextureFormatSupported(Vantu::TextureFormat, uint32_t) override { return true; }

    size_t pendingCount();
    // Whether the buffer waits for deletion.
    bool isPending(const Vantu::VertexBuffer* buffer);
    bool isPending(const Vantu::IndexBuffer* buffer);
    int createdBuffers() const { return m_createdBuffers; }

    // A discrete GPU's alignments, larger than the 16 of a software driver, to show offset bugs.
    uint32_t m_uniformAlignment = 256;
    // Differs from the uniform alignment so that using the wrong one shows: offset 300 rounds up
    // to 320 here but to 512 for a uniform buffer, and to 304 with an alignment of 16.
    uint32_t m_storageAlignment = 64;
    // Atomic, so it can be counted and read from several threads without holding m_lock.
    std::atomic<int> m_storageAlignmentQueries{0};
    bool m_failCreation = false;
    int m_releases = 0;
    int m_destroyedOpaque = 0;
    uint32_t m_queries = 0;
    uint32_t m_runningQuery = 0;

private:
    // One template serves the three command types. The kind is passed separately because
    // CommandCopy does not keep the type.
    template <typename Command>
    void copyCommand(CommandKind kind, void* destination, const Command& command);

    // Not mutable, so a method that locks it cannot be const.
    std::mutex m_lock;
    std::vector<Vantu::FrameBuffer*> m_pendingFrameBuffers;
    std::vector<Vantu::VertexBuffer*> m_pendingVertexBuffers;
    std::vector<Vantu::IndexBuffer*> m_pendingIndexBuffers;
    // Constant and indirect buffers are both GpuBuffer objects and share this list.
    std::vector<Vantu::GpuBuffer*> m_pendingGpuBuffers;
    std::vector<CommandCopy> m_commandCopies;
    int m_createdBuffers = 0;
};

// A pointer that stands for an object the back end never reads (programs, textures).
template <typename T>
T* opaque(uintptr_t value)
{
    // Neighbouring values land 64 bytes apart and are aligned to 64, so each looks like a separate
    // object: 1 gives address 64 and 3 gives 192. Zero gives a null pointer, so start from 1 when
    // the object should count as present.
    return reinterpret_cast<T*>(value * 64);
}

} // namespace vtest
