#pragma once
// The engine's immediate draw interface. Callers set a colour, alpha and blend mode, move a
// model-view matrix stack and hand over rectangles, vertex arrays or bound buffers; each request
// becomes render states, transient buffers, texture bindings and one draw on the current graphic
// context, with a program the caller set or a basic shader chosen from the vertex layout, the
// colour and the bound texture. Render thread only.

#include "engine_cpp/1-graphics/BufferRanges.h"
#include "engine_cpp/1-graphics/GraphicEnums.h"
#include "engine_cpp/1-graphics/GraphicStateIdx.h"
#include "engine_cpp/1-math/geo_vectors.h"

#include <cstdint>
#include <vector>

namespace Vantu {

class Painter;
class Texture;
class ShaderProgram;
class VertexBuffer;
class IndexBuffer;
class GpuBuffer;

// The last rectangle given to setScissor.
struct ScissorRect
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    friend bool operator==(const ScissorRect&, const ScissorRect&) = default;
};

// Bits of a basic shader's key; the framework compiles one program per combination with these
// bits as preprocessor defines, so the values are a contract with its GLSL files.
enum BasicShaderFlags : uint32_t
{
    kBasicShaderVertexColor = 0x01,
    kBasicShaderUniformColor = 0x02,
    kBasicShaderTexture = 0x04,
    kBasicShaderPremulAlpha = 0x08,
};
constexpr uint32_t kMaxBasicShaders = 64; // keys are below this

// Saved and restored whole by pushState and popState.
struct DrawingState
{
    int32_t m_stateTag = 0;
    uint64_t m_userData = 0;
    TransparencyType m_blendMode = TT_ALPHA;
    float m_alpha = 1.0f;
    Color m_color; // the fourth component stays 1
};

class Graphic
{
public:
    // Matrices of the model-view stack, the base one included; saved drawing states.
    static constexpr uint32_t kMaxStackDepth = 50;

    Graphic();
    virtual ~Graphic();
    Graphic(const Graphic&) = delete;
    Graphic& operator=(const Graphic&) = delete;

    // ---- Frame and flags ----
    virtual void setClearOnReset(bool clear) { m_clearOnReset = clear; }
    virtual void setFlagB(bool flag) { m_flagB = flag; }
    virtual void clear(const Color& clearColor, bool color, bool depth, bool stencil);
    virtual void unsupportedOperation();
    virtual void hook5() {}
    virtual void hook6() {}
    // Identity top matrix, the display's orthographic projection, and a clear when asked for.
    virtual void begin();
    virtual void end() {}

    // ---- Draws ----
    // Whatever vertex range or buffer is bound, non-indexed.
    virtual void drawArrays(uint8_t kind, uint32_t instances);
    // Vertices in the current vertex format, copied into the frame's transient buffer.
    virtual void drawVertices(uint8_t kind, const void* vertices, uint32_t count, uint32_t instances);
    // begin, the painter's paint, end.
    virtual void drawObject(Painter* painter);

    virtual bool getFlagC() { return m_flagC; }
    virtual void setFlagC(bool flag) { m_flagC = flag; }
    virtual void hook14() {}

    // ---- Colour and state ----
    virtual float getRed() { return m_state.m_color.r; }
    virtual float getBlue() { return m_state.m_color.b; }
    virtual float getGreen() { return m_state.m_color.g; }
    virtual float getAlpha() { return m_state.m_alpha; }
    virtual Color getColor() { return Color(m_state.m_color.r, m_state.m_color.g, m_state.m_color.b, 1.0f); }
    virtual void setUserData(uint64_t data) { m_state.m_userData = data; }
    virtual uint64_t getUserData() { return m_state.m_userData; }
    virtual int32_t getStateTag() { return m_state.m_stateTag; }
    virtual void setStateTag(int32_t tag) { m_state.m_stateTag = tag; }
    virtual void multiplyAlpha(float f) { m_state.m_alpha *= f; }
    virtual void setAlpha(float alpha) { m_state.m_alpha = alpha; }
    virtual void multiplyColor(Color c) { multiplyColor(c.r, c.g, c.b); }
    virtual void multiplyColor(float r, float g, float b);
    // setColor leaves the alpha alone; setColorAndAlpha sets it from the fourth component (a
    // by-value and a by-reference overload of one name could not be told apart by callers).
    virtual void setColor(Color c) { setColor(c.r, c.g, c.b); }
    virtual void setColor(float r, float g, float b);
    virtual void setColorAndAlpha(const Color& c)
    {
        setColor(c.r, c.g, c.b);
        setAlpha(c.a);
    }
    virtual bool isAdditive() { return m_state.m_blendMode == TT_ADD; }
    virtual void setAdditive(bool additive) { m_state.m_blendMode = additive ? TT_ADD : TT_ALPHA; }
    // True sets additive; false leaves the blend mode as it is.
    virtual void setAdditiveIf(bool additive)
    {
        if (additive)
            setAdditive(true);
    }
    // Takes effect at the next applyBlendMode.
    virtual void setBlendMode(TransparencyType mode) { m_state.m_blendMode = mode; }
    virtual void applyBlendMode();
    // Both stacks move together: a push or pop that either stack cannot take is reported and
    // changes nothing.
    virtual void pushState();
    virtual void popState();

    // ---- Transforms of the top matrix ----
    virtual void translate(const Vector3& v) { translate(v.x, v.y, v.z); }
    virtual void translate(float x, float y, float z);
    virtual void scale(const Vector3& v) { scale(v.x, v.y, v.z); }
    virtual void scale(float x, float y, float z);
    virtual void rotateX(float degrees) { top().rotateX(degrees); }
    virtual void rotateY(float degrees) { top().rotateY(degrees); }
    virtual void rotateZ(float degrees) { top().rotateZ(degrees); }
    virtual void multMatrix(const Matrix44& m) { top() = top() * m; }
    virtual void loadMatrix(const Matrix44& m) { top() = m; }
    virtual void setProjection(const Matrix44& m) { m_projection = m; }
    virtual void setTextureMatrix(const Matrix44& m) { m_textureMatrix = m; }
    virtual Matrix44 getModelView() { return m_matrixStack.back(); }
    virtual Matrix44 getProjection() { return m_projection; }
    virtual Matrix44 getTextureMatrix() { return m_textureMatrix; }
    virtual Matrix44 getViewInverse() { return m_viewInverse; }
    virtual Matrix44 getViewInverseRotation() { return m_viewInverseRotation; }
    virtual void captureViewInverse() { setViewInverse(getModelView().getInverse()); }
    // Keeps the translation and the per-axis scale of the top.
    virtual void removeRotation();
    // rotateY, then rotateX, then rotateZ.
    virtual void rotate(const Vector3& degrees);

    // ---- Rectangles and indexed draws ----
    // One texel per unit: source (srcX, srcY) to (srcX + w, srcY + h).
    virtual void drawImage(float x, float y, float w, float h, Texture* texture, float srcX, float srcY, float z);
    // Source coordinates in texels of the texture; a null texture fills the rectangle.
    virtual void drawTexturedRect(float x, float y, float w, float h, Texture* texture, float srcX0, float srcY0,
                                  float srcX1, float srcY1, float z);
    // With the vertex and index ranges the caller bound.
    virtual void drawBound(uint8_t kind);
    virtual void drawIndexed32(uint8_t kind, const void* vertices, uint32_t vertexCount, const uint32_t* indices,
                               uint32_t indexCount);
    virtual void drawIndexed16(uint8_t kind, const void* vertices, uint32_t vertexCount, const uint16_t* indices,
                               uint32_t indexCount);
    // The point, taken back into the local frame of the top, within the bounds (all inclusive).
    virtual bool isPointInLocalRect(float x, float y, float left, float top, float right, float bottom);
    virtual void fillRect(float x, float y, float w, float h, float z);
    virtual Vector3 transformPoint(float x, float y, float z);
    virtual void hook65() {}
    virtual void setScissor(uint16_t x, uint16_t y, uint16_t width, uint16_t height);
    virtual ScissorRect getScissor() { return m_scissor; }

    // ---- Non-virtual ----
    static Graphic* getCurrent();
    // No ownership is taken.
    static void setCurrent(Graphic* graphic);

    void setViewInverse(const Matrix44& m);
    // Any non-zero value sets that scissor (clamped to 16 bits); all zero turns it off. The kept
    // rectangle is not changed.
    void applyScissor(const ScissorRect& rect);
    uint32_t getStateCount() const { return m_stateCount; }
    uint32_t getMatrixDepth() const { return static_cast<uint32_t>(m_matrixStack.size()); }
    bool getClearOnReset() const { return m_clearOnReset; }
    bool getFlagB() const { return m_flagB; }
    TransparencyType getBlendMode() const { return m_state.m_blendMode; }

    void drawPrimitives(uint8_t kind, uint32_t primitiveCount, const void* vertices);
    void drawArraysOnce(uint8_t kind) { drawArrays(kind, 1); }
    void drawIndexedPrimitives(uint8_t kind, uint32_t vertexCount, const void* vertices, uint32_t primitiveCount,
                               const uint16_t* indices);
    // 3n, n + 2, 2n, n + 1, n by kind; another kind is reported and gives 0.
    static uint32_t getVertexCount(uint8_t kind, uint32_t primitiveCount);

    // Builds, registers and selects the declaration of vertex-format flags; flags 0 select none.
    static VertexDeclIdx setVertexFormat(uint32_t flags);
    static VertexDeclIdx getVertexFormat();
    static void setVertexFormatId(VertexDeclIdx id);
    static void setShaderProgram(ShaderProgram* program);
    static ShaderProgram* getShaderProgram();

    // The basic-shader table. setBasicShader takes one use and one load of its own of the
    // program (registering it with the program manager first when it has none) and gives both
    // back when the entry is replaced, removed or released, so that the caller's own reference
    // stays the caller's. A key from 64 up is reported and not stored.
    static ShaderProgram* getBasicShader(uint32_t flags);
    static void setBasicShader(uint32_t flags, ShaderProgram* program);
    static uint32_t basicShaderFlagsOfKind(uint32_t kind);
    static ShaderProgram* getBasicShaderOfKind(uint32_t kind) { return getBasicShader(basicShaderFlagsOfKind(kind)); }
    static void setBasicShaderOfKind(uint32_t kind, ShaderProgram* program)
    {
        setBasicShader(basicShaderFlagsOfKind(kind), program);
    }
    static void releaseBasicShaders();
    static uint32_t getBasicShaderCount();
    // Changes whenever the table does (an entry set, removed or all released).
    static uint64_t getBasicShaderRevision();

    ShaderProgram* chooseBasicShader();
    // Model-view, projection, their product, the model-view inverse transpose and the texture
    // matrix, to each built-in parameter the program has.
    void uploadMatrices(ShaderProgram* program);
    static bool hasVertexColor();
    static bool isBlendingEnabled();

    // ---- Pass-throughs to the current graphic context ----
    static BlendStateIdx getBlendState();
    static void setBlendState(BlendStateIdx id);
    static DepthStateIdx getDepthState();
    static void setDepthState(DepthStateIdx id);
    static StencilStateIdx getStencilState();
    static void setStencilState(StencilStateIdx id);
    static RasterStateIdx getRasterState();
    static void setRasterState(RasterStateIdx id);
    static bool getWireframe();
    static void setWireframe(bool wireframe);
    static Texture* getTexture(uint8_t stage, uint8_t slot);
    static void setTexture(uint8_t stage, uint8_t slot, Texture* texture);
    static void setConstantBuffer(uint8_t stage, uint8_t slot, GpuBuffer* buffer);
    static void setVertexRange(const VertexRange& range);
    static void setVertexBuffer(VertexBuffer* buffer);
    static void setIndexRange(const IndexRange& range);
    static void setIndexBuffer(IndexBuffer* buffer);
    static void setViewport(uint16_t x, uint16_t y, uint16_t width, uint16_t height);
    // Truncated, then clamped to 16 bits.
    static void setViewport(const float (&rect)[4]);
    static void resetStates();

protected:
    Matrix44& top() { return m_matrixStack.back(); }
    // A texture's width and height in the texels that source rectangles are given in.
    static void getLogicalSize(const Texture& texture, float& width, float& height);
    ShaderProgram* programForDraw();
    // A vertex range of the current format holding the vertices; false (reported) when there
    // is nothing to draw or it does not fit.
    bool copyVertices(const void* vertices, uint32_t count, VertexRange& range);
    template <typename Index>
    void drawIndexed(uint8_t kind, const void* vertices, uint32_t vertexCount, const Index* indices,
                     uint32_t indexCount);

    Matrix44 m_viewInverse;
    Matrix44 m_viewInverseRotation;
    std::vector<Matrix44> m_matrixStack;
    Matrix44 m_projection;
    Matrix44 m_textureMatrix;
    bool m_clearOnReset = true;
    bool m_flagB = false;
    bool m_flagC = true;
    ScissorRect m_scissor;
    DrawingState m_stateStack[kMaxStackDepth];
    uint32_t m_stateCount = 0;
    DrawingState m_state;
};

} // namespace Vantu
