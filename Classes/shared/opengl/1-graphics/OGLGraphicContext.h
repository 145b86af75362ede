#pragma once
// The OpenGL back end. OGLGraphicBackend is the process-wide part (factories, deferred deletion,
// alignments, queries); OGLGraphicContext is the object of one graphic context: it records every
// binding and state selection and, at the next draw, sends OpenGL only what differs from what it
// sent before. The binding caches every OpenGL object goes through are static members of
// OGLGraphicContext; they are consulted on the render thread only.

#include "engine_cpp/1-graphics/GraphicBackend.h"
#include "engine_cpp/1-graphics/GraphicStates.h"
#include "engine_cpp/1-threads/LightweightMutex.h"

#include "extern/EASTL/VantuConfig.h"

#include <GL/glew.h>

#include <atomic>
#include <cstdint>

namespace Vantu {

class OGLFrameBuffer;
class OGLShaderProgram;
class OGLTexture;

class OGLGraphicContext : public GraphicContextImpl
{
public:
    // Needs the OpenGL context current; its slot tables are sized from the settings.
    OGLGraphicContext();
    // The last context hands every transient buffer back and deletes everything queued, while
    // its OpenGL context is still current.
    ~OGLGraphicContext() override;
    OGLGraphicContext(const OGLGraphicContext&) = delete;
    OGLGraphicContext& operator=(const OGLGraphicContext&) = delete;

    // ---- Binders: recorded, applied at the next draw ----

    void SetBlendState(BlendStateIdx id) override { m_pending.m_blend = id; }
    void SetDepthState(DepthStateIdx id) override { m_pending.m_depth = id; }
    void SetStencilState(StencilStateIdx id) override { m_pending.m_stencil = id; }
    void SetRasterState(RasterStateIdx id) override { m_pending.m_raster = id; }
    BlendStateIdx GetBlendState() const override { return m_pending.m_blend; }
    DepthStateIdx GetDepthState() const override { return m_pending.m_depth; }
    StencilStateIdx GetStencilState() const override { return m_pending.m_stencil; }
    RasterStateIdx GetRasterState() const override { return m_pending.m_raster; }
    void SetWireframe(bool wireframe) override { m_pending.m_wireframe = wireframe; }
    bool GetWireframe() const override { return m_pending.m_wireframe; }

    void SetScissor(uint16_t x, uint16_t y, uint16_t width, uint16_t height) override;
    void SetViewport(uint16_t x, uint16_t y, uint16_t width, uint16_t height) override;
    void GetViewport(uint16_t& x, uint16_t& y, uint16_t& width, uint16_t& height) const override;
    void SetFrameBuffer(FrameBuffer* frameBuffer) override;
    FrameBuffer* GetFrameBuffer() const override;

    void SetVertexRange(const VertexRange& range) override;
    void SetIndexRange(const IndexRange& range) override;

    void SetTexture(uint8_t _stage, uint8_t _slot, Texture* texture, uint32_t samplerFlags) override;
    Texture* GetTexture(uint8_t _stage, uint8_t _slot) const override;
    void SetConstantBuffer(uint8_t _stage, uint8_t _slot, const BufferRange& range) override;
    void SetRWBuffer(uint8_t _stage, uint8_t _slot, const VertexRange& range, uint8_t access) override;
    void SetRWBuffer(uint8_t _stage, uint8_t _slot, const IndexRange& range, uint8_t access) override;
    void SetRWBuffer(uint8_t _stage, uint8_t _slot, const BufferRange& range, uint8_t access) override;
    void SetRWTexture(uint8_t _stage, uint8_t _slot, Texture* texture, uint16_t mipLevel, uint8_t access) override;

    // ---- Clears and draws ----

    // Covers the whole bound target; the write masks it opens are closed again afterwards.
    void Clear(uint8_t flags, const Color& color, float depth, uint8_t stencil) override;
    void Draw(ShaderProgram* _program, PrimitiveType primitive, uint32_t instanceCount) override;
    void DrawIndirect(ShaderProgram* _program, PrimitiveType primitive, const BufferRange& _indirectRange) override;
    void Dispatch(ShaderProgram* _program, uint16_t x, uint16_t y, uint16_t z) override;
    void DispatchIndirect(ShaderProgram* _program, const BufferRange& _indirectRange) override;

    void ForceStateUpload() override;
    void ResetAll() override;

    // ---- Binding caches (render thread), used by every OpenGL object ----

    // GL_ARRAY_BUFFER and GL_ELEMENT_ARRAY_BUFFER are cached; other targets always call.
    static void BindBuffer(GLenum target, GLuint id);
    static void BindTexture(GLenum target, uint32_t unit, GLuint id);
    // Makes the unit active (cached), for calls that act on a unit's bound texture.
    static void ActivateTextureUnit(uint32_t unit);
    // Deletes the name and forgets every cached binding of it.
    static void DeleteBuffer(GLuint id);
    static void DeleteTexture(GLuint id);
    // A frame buffer or program about to be deleted: contexts that applied it send it again.
    static void ForgetFrameBuffer(const OGLFrameBuffer* frameBuffer);
    static void ForgetProgram(const OGLShaderProgram* program);

    // ---- Process-wide set-up ----

    // One vertex array object bound for good, multisampling and line smoothing on, the buffer
    // alignments read. Once the window's OpenGL context exists.
    static void InitGLState();
    static void SetContextVersion(int32_t major, int32_t minor);
    static void GetContextVersion(int32_t& major, int32_t& minor);
    // Read once; a conservative 256 when asked off the render thread before they were read.
    static uint32_t GetShaderStorageOffsetAlignment();
    static uint32_t GetUniformBufferOffsetAlignment();
    // The larger of 4 and the storage alignment.
    static uint32_t GetStorageAlignment();
    // Attribute locations a program may use (GL_MAX_VERTEX_ATTRIBS, at most 32).
    static uint32_t GetMaxVertexAttributes();

    // ---- Indirect commands ----

    // Copy one command, in OpenGL's indirect layout, to a mapped range of an indirect buffer.
    static void CopyDispatchCommand(void* destination, const DispatchIndirectCommand& command);
    static void CopyDrawIndexedCommand(void* destination, const DrawIndexedIndirectCommand& command);
    static void CopyDrawCommand(void* destination, const DrawIndirectCommand& command);

private:
    struct Rect16
    {
        uint16_t x = 0, y = 0, width = 0, height = 0;
        friend bool operator==(const Rect16&, const Rect16&) = default;
    };
    struct GLRect
    {
        int32_t x = 0, y = 0, width = 0, height = 0;
        friend bool operator==(const GLRect&, const GLRect&) = default;
    };

    struct StateSelection
    {
        BlendStateIdx m_blend;
        DepthStateIdx m_depth;
        StencilStateIdx m_stencil;
        RasterStateIdx m_raster;
        bool m_wireframe = false;
        Rect16 m_scissor;
        Rect16 m_viewport;
        FrameBuffer* m_frameBuffer = nullptr;
        OGLShaderProgram* m_program = nullptr;
    };

    struct TargetBlend
    {
        GLenum m_srcColor = GL_ONE;
        GLenum m_dstColor = GL_ZERO;
        GLenum m_srcAlpha = GL_ONE;
        GLenum m_dstAlpha = GL_ZERO;
        GLenum m_equation = GL_FUNC_ADD;
    };

    // What OpenGL holds, as last sent.
    struct Mirror
    {
        static constexpr uint32_t kTargets = 8;
        // Every stencil bit: what a clear writes through, and a mask no byte-sized state matches.
        static constexpr uint32_t kStencilAllBits = 0xFFFFFFFFu;

        bool m_blendEnabled = false;
        uint8_t m_blendMask[kTargets]; // the blend state's write mask per target
        uint8_t m_glMask[kTargets];    // the mask OpenGL applies to each draw buffer
        TargetBlend m_targets[kTargets];
        float m_clearColor[4] = {0, 0, 0, 0};
        float m_clearDepth = 1.0f;
        uint8_t m_clearStencil = 0;
        bool m_depthTest = false;
        bool m_depthWrite = true;
        GLenum m_depthFunc = GL_LESS;
        bool m_stencilTest = false;
        uint32_t m_stencilWriteMask = kStencilAllBits;
        GLenum m_stencilFunc = GL_ALWAYS;
        int32_t m_stencilRef = 0;
        uint32_t m_stencilReadMask = kStencilAllBits;
        GLenum m_stencilFail = GL_KEEP;
        GLenum m_stencilDepthFail = GL_KEEP;
        GLenum m_stencilPass = GL_KEEP;
        bool m_cullFace = false;
        GLenum m_frontFace = GL_CCW;
        float m_polygonOffsetFactor = 0.0f;
        float m_polygonOffsetUnits = 0.0f;
        bool m_polygonOffsetFill = false;
        uint8_t m_clipPlanes = 0;
        bool m_scissorTest = false;
        GLRect m_viewport{-1, -1, -1, -1};
        GLRect m_scissor{-1, -1, -1, -1};
        GLuint m_frameBufferId = 0;
    };

    enum : uint8_t
    {
        kAttributeOff = 0,
        kAttributeOn = 1,
        kAttributeUnknown = 2,
    };

    struct AttributeRecord
    {
        uint8_t m_enabled = kAttributeOff;
        uint8_t m_normalized = 0;
        uint8_t m_integer = 0;
        uint32_t m_stride = 0;
        uint32_t m_count = 0;
        GLenum m_type = 0;
        GLuint m_buffer = 0;
        uint64_t m_offset = 0;
        uint8_t m_semantic = 0;
        friend bool operator==(const AttributeRecord&, const AttributeRecord&) = default;
    };

    struct VertexStream
    {
        VertexRange m_range;
        uint32_t m_stride = 0;
    };

    struct TextureSlot
    {
        OGLTexture* m_texture = nullptr;
        uint32_t m_flags = kTextureOwnSamplerFlags;
    };

    struct RWBufferSlot
    {
        enum Kind : uint8_t
        {
            kVertex = 0,
            kIndex = 1,
            kConstant = 2,
            kIndirect = 3,
            kNone = 4,
        };
        uint32_t m_offset = 0;
        uint32_t m_size = 0;
        uint8_t m_kind = kNone;
        void* m_buffer = nullptr;
        void* m_cpu = nullptr;
    };

    struct RWTextureSlot
    {
        OGLTexture* m_texture = nullptr;
        uint16_t m_level = 0;
        uint8_t m_access = kImageAccessNone;
    };

    static bool isValidStage(uint8_t stage) { return stage < kNumShaderStages; }

    // The apply steps, in order.
    void applyTarget();
    void applyBlend();
    void applyDepth();
    void applyStencil();
    void applyRaster();
    void applyProgram(bool draws);
    void applyColorMasks();
    // A transient range is drawn from its buffer's start plus a first vertex (draws that allow
    // one), so that the many small ranges of a frame share one attribute set-up per format.
    void applyVertexAttributes(bool firstVertexAllowed);
    void applyIndexBuffer();
    void applyConstantBuffers();
    void applyTextures();
    void applyRWBuffers();
    void applyRWTextures();
    void applyForDraw(OGLShaderProgram* program, bool firstVertexAllowed);
    void afterDraw();

    void setColorMask(uint32_t drawBuffer, uint8_t mask);
    void forgetBuffer(GLuint id);
    uint32_t targetHeight() const;

    StateSelection m_pending;
    StateSelection m_applied;
    bool m_force = true;
    bool m_masksDirty = true;
    bool m_appliedTargetKnown = false;
    bool m_appliedProgramKnown = false;
    GLbitfield m_barrierBits = 0;
    // The vertex the bound range starts at, counted from where its attributes point.
    uint32_t m_firstVertex = 0;
    Mirror m_mirror;
    Vantu::vector<AttributeRecord> m_attributes;
    VertexStream m_vertexStream;
    IndexRange m_indexRange;

    Vantu::vector<TextureSlot> m_textureSlots[kNumShaderStages];
    Vantu::vector<BufferRange> m_cbufferSlots[kNumShaderStages];
    Vantu::vector<RWBufferSlot> m_rwBufferSlots[kNumShaderStages];
    Vantu::vector<RWTextureSlot> m_rwTextureSlots[kNumShaderStages];
};

class OGLGraphicBackend : public GraphicBackend
{
public:
    // Installs itself as the graphic back end.
    OGLGraphicBackend();
    // Deletes what is still queued and uninstalls itself.
    ~OGLGraphicBackend() override;
    OGLGraphicBackend(const OGLGraphicBackend&) = delete;
    OGLGraphicBackend& operator=(const OGLGraphicBackend&) = delete;

    static OGLGraphicBackend* getSingleton();

    GraphicContextImpl* CreateContextImpl(GraphicContext& context) override;

    GpuBuffer* CreateConstantBuffer(uint32_t sizeInBytes, uint32_t flags) override;
    GpuBuffer* CreateIndirectBuffer(uint32_t sizeInBytes, uint32_t flags) override;
    VertexBuffer* CreateVertexBuffer(uint32_t sizeInBytes, uint32_t flags) override;
    VertexBuffer* CreateVertexBuffer(VertexDeclIdx decl, uint32_t vertexCount, uint32_t flags) override;
    IndexBuffer* CreateIndexBuffer(uint32_t indexCount, uint32_t flags) override;
    FrameBuffer* CreateFrameBuffer(const FrameBuffer::Attachment* attachments, uint32_t count, bool own) override;
    Texture* CreateTexture(const TextureData& data, uint32_t flags) override;
    Texture* CreateEmptyTexture(const TextureDesc& desc) override;
    Shader* CreateShader(ShaderStage stage, const ShaderDescription& desc) override;
    ShaderProgram* CreateShaderProgram(const ShaderProgramDescription& desc) override;

    size_t GetTextureObjectSize() const override;
    size_t GetShaderObjectSize() const override;
    size_t GetShaderProgramObjectSize() const override;
    size_t GetObjectAlignment() const override;
    Texture* ConstructTexture(void* memory, const TextureData& data, uint32_t flags) override;
    Shader* ConstructShader(void* memory, ShaderStage stage, const ShaderDescription& desc) override;
    ShaderProgram* ConstructShaderProgram(void* memory, const ShaderProgramDescription& desc) override;
    void DestructTexture(Texture* texture) override;
    void DestructShader(Shader* shader) override;
    void DestructShaderProgram(ShaderProgram* program) override;

    void DestroyShaderProgram(ShaderProgram* program) override;
    void DestroyTexture(Texture* texture) override;
    void DestroyFrameBuffer(FrameBuffer* frameBuffer) override;
    void DestroyVertexBuffer(VertexBuffer* buffer) override;
    void DestroyIndexBuffer(IndexBuffer* buffer) override;
    void DestroyConstantBuffer(GpuBuffer* buffer) override;
    void DestroyIndirectBuffer(GpuBuffer* buffer) override;
    void DestroyShader(Shader* shader) override;

    // Deletes every queued object (programs, textures, frame buffers, vertex buffers, index
    // buffers, GPU buffers; last queued first), then begins the frame of the current context.
    void ReleasePendingObjects() override;
    // The deletions alone.
    void DeletePendingObjects();
    size_t GetPendingCount();

    uint32_t GetShaderStorageOffsetAlignment() override { return OGLGraphicContext::GetShaderStorageOffsetAlignment(); }
    uint32_t GetUniformBufferOffsetAlignment() override { return OGLGraphicContext::GetUniformBufferOffsetAlignment(); }
    uint32_t GetStorageAlignment() override { return OGLGraphicContext::GetStorageAlignment(); }

    void CopyDispatchCommand(void* destination, const DispatchIndirectCommand& command) override
    {
        OGLGraphicContext::CopyDispatchCommand(destination, command);
    }
    void CopyDrawIndexedCommand(void* destination, const DrawIndexedIndirectCommand& command) override
    {
        OGLGraphicContext::CopyDrawIndexedCommand(destination, command);
    }
    void CopyDrawCommand(void* destination, const DrawIndirectCommand& command) override
    {
        OGLGraphicContext::CopyDrawCommand(destination, command);
    }

    uint32_t CreateQuery() override;
    void BeginTimeQuery(uint32_t query) override;
    void EndTimeQuery() override;
    // 0, reported, for a query that is running or never ran.
    uint64_t GetQueryResult(uint32_t query) override;

    void WaitIdle() override {}
    // Asked of the driver (GL_INTERNALFORMAT_SUPPORTED) once per format, with a context current;
    // the usage is not distinguished.
    bool IsTextureFormatSupported(TextureFormat format, uint32_t usage) override;
    // GL_MAX_TEXTURE_SIZE, read once with a context current.
    uint32_t GetMaxTextureSize() override;

private:
    template <typename T>
    struct PendingList
    {
        LightweightMutex m_lock{10000};
        Vantu::vector<T*> m_objects;
    };

    template <typename T>
    static void queue(PendingList<T>& list, T* object);
    template <typename T>
    static void drain(PendingList<T>& list);

    PendingList<ShaderProgram> m_programs;
    PendingList<Texture> m_textures;
    PendingList<FrameBuffer> m_frameBuffers;
    PendingList<VertexBuffer> m_vertexBuffers;
    PendingList<IndexBuffer> m_indexBuffers;
    PendingList<GpuBuffer> m_gpuBuffers;
    uint32_t m_runningQuery = 0;
    std::atomic<int8_t> m_formatSupport[TextureFormat::kCount] = {}; // 0 not asked, 1 yes, -1 no

    // Transient bytes are written in place in buffers that stay mapped: before a frame slot is
    // written again, the GPU must be done with the frame that last wrote it. One fence per frame
    // start, kept for slots - 1 frames (at most 6).
    void waitForReusedFrameSlot();
    static constexpr uint32_t kMaxFrameFences = 6;
    GLsync m_frameFences[kMaxFrameFences] = {};
    uint32_t m_nextFrameFence = 0;
};

} // namespace Vantu
