#pragma once
// A graphic that batches sprites in front of another graphic. It keeps its own drawing context
// (colour, alpha, blend mode, an affine transform); textured or filled quads and one-instance
// triangle strips are transformed on the CPU, coloured per vertex and appended to one triangle
// strip, which is drawn in one call when a quad cannot join it (other texture, program or blend
// mode), when it is full, before any request that must reach the wrapped graphic in order, and
// at end. Between begin and end the wrapped graphic's own matrix stays identity, since the
// vertices reach it already transformed. Everything else is forwarded. Render thread only.

#include "engine_cpp/1-graphics/GraphicWrapper.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vantu {

class VertexBufferSpritesGraphic : public GraphicWrapper
{
public:
    // Saved contexts between begin and end.
    static constexpr uint32_t kMaxContexts = 30;
    static constexpr uint32_t kVerticesPerQuad = 6;
    // Floats per vertex: position and colour; position, texture coordinate and colour.
    static constexpr uint32_t kFloatsUntextured = 7;
    static constexpr uint32_t kFloatsTextured = 9;

    // Draws through the wrapped graphic's drawPrimitives (the frame's transient buffers).
    VertexBufferSpritesGraphic(Graphic* target, uint32_t capacity);
    // As above, over a graphic of its own that it deletes with itself; it also frames that
    // graphic (begin and end), since nobody else can.
    VertexBufferSpritesGraphic(std::unique_ptr<Graphic> target, uint32_t capacity);
    // Wraps the current graphic and uploads each batch into the next of ringSize pairs of its
    // own vertex buffers, so a buffer is not rewritten while the GPU may still read it. A ring of
    // 0 is reported and draws through the transient buffers instead.
    VertexBufferSpritesGraphic(uint32_t capacity, uint32_t ringSize);
    ~VertexBufferSpritesGraphic() override;

    // The other forms, which come back to the ones overridden below.
    using Graphic::multiplyColor;
    using Graphic::scale;
    using Graphic::setColor;
    using Graphic::translate;

    // ---- Kept in the sprite context ----
    void multiplyAlpha(float f) override { m_context.m_alpha *= f; }
    void setAlpha(float alpha) override { m_context.m_alpha = alpha; }
    float getAlpha() override { return m_context.m_alpha; }
    void multiplyColor(float r, float g, float b) override;
    void setColor(float r, float g, float b) override;
    float getRed() override { return m_context.m_red; }
    float getGreen() override { return m_context.m_green; }
    float getBlue() override { return m_context.m_blue; }
    Color getColor() override { return Color(m_context.m_red, m_context.m_green, m_context.m_blue, 1.0f); }
    // The blend mode of every path (batched quads, the unbatched strip and applyBlendMode).
    bool isAdditive() override { return m_context.m_blendMode == TT_ADD; }
    void setAdditive(bool additive) override { m_context.m_blendMode = additive ? TT_ADD : TT_ALPHA; }
    void setBlendMode(TransparencyType mode) override { m_context.m_blendMode = mode; }
    void applyBlendMode() override;
    // Only between begin and end; at most 30 nested; a refused push or pop changes nothing.
    void pushState() override;
    void popState() override;
    void translate(float x, float y, float z) override;
    void scale(float x, float y, float z) override;
    void rotateX(float degrees) override { m_context.m_transform.rotateX(degrees); }
    void rotateY(float degrees) override { m_context.m_transform.rotateY(degrees); }
    void rotateZ(float degrees) override { m_context.m_transform.rotateZ(degrees); }
    void multMatrix(const Matrix44& m) override;
    void loadMatrix(const Matrix44& m) override;
    Matrix44 getModelView() override { return m_context.m_transform; }
    // Keeps the translation and per-axis scale of the context transform.
    void removeRotation() override { Graphic::removeRotation(); }
    void rotate(const Vector3& degrees) override { Graphic::rotate(degrees); }
    // The inverse of the context transform, stored on the wrapped graphic where the forwarded
    // getters read it.
    void captureViewInverse() override;
    // The transform applied to (x, y, 0); the result's z is 0.
    Vector3 transformPoint(float x, float y, float z) override;
    // False when the transform flattens an axis.
    bool isPointInLocalRect(float x, float y, float left, float top, float right, float bottom) override;

    // ---- Kept on the batcher itself ----
    void setUserData(uint64_t data) override { Graphic::setUserData(data); }
    uint64_t getUserData() override { return Graphic::getUserData(); }
    void setClearOnReset(bool clear) override { Graphic::setClearOnReset(clear); }
    void hook14() override {}

    // ---- Batched ----
    void drawTexturedRect(float x, float y, float w, float h, Texture* texture, float srcX0, float srcY0, float srcX1,
                          float srcY1, float z) override;
    void drawImage(float x, float y, float w, float h, Texture* texture, float srcX, float srcY, float z) override
    {
        Graphic::drawImage(x, y, w, h, texture, srcX, srcY, z);
    }
    void fillRect(float x, float y, float w, float h, float z) override { Graphic::fillRect(x, y, w, h, z); }
    // A triangle strip without a program of its own, whose vertices hold a 3-float position and
    // at most a texture coordinate, becomes quads; anything else is drawn at once through the
    // wrapped graphic with the context. Fewer than 3 vertices draw nothing.
    void drawVertices(uint8_t kind, const void* vertices, uint32_t count) override;
    // One instance takes the path above; more are drawn at once with the context.
    void drawVertices(uint8_t kind, const void* vertices, uint32_t count, uint32_t instances) override;

    // ---- Flushed, then drawn by the wrapped graphic with the context's transform and colour ----
    void drawArrays(uint8_t kind) override { drawArrays(kind, 1); }
    void drawArrays(uint8_t kind, uint32_t instances) override;
    void drawBound(uint8_t kind) override;
    void drawIndexed16(uint8_t kind, const void* vertices, uint32_t vertexCount, const uint16_t* indices,
                       uint32_t indexCount) override;
    void drawIndexed32(uint8_t kind, const void* vertices, uint32_t vertexCount, const uint32_t* indices,
                       uint32_t indexCount) override;

    // ---- Flushed, then forwarded ----
    void setScissor(uint16_t x, uint16_t y, uint16_t width, uint16_t height) override;
    ScissorRect getScissor() override { return m_target ? m_target->getScissor() : ScissorRect{}; }
    void clear(const Color& clearColor, bool color, bool depth, bool stencil) override;
    void setProjection(const Matrix44& m) override;

    // ---- Frame ----
    void begin() override;
    void end() override;

    // ---- Own ----
    // The wrapped graphic draws its bound vertices with the context's transform.
    virtual void drawArraysTransformed(uint8_t kind);
    virtual void unsupportedA();
    virtual void unsupportedB();
    virtual bool isReady() { return true; }
    // Gives the ring's buffers back; called by the destructor, harmless twice.
    virtual void shutdown();

    // Draws the open batch, if any.
    void flush();

    uint32_t getCapacity() const { return m_capacity; }
    uint32_t getQuadCount() const { return m_quadCount; }
    uint32_t getRingSize() const { return static_cast<uint32_t>(m_texturedRing.size()); }
    uint32_t getContextCount() const { return m_contextCount; }
    bool isFrameStarted() const { return m_frameStarted; }

private:
    enum class Mode
    {
        Ring,           // uploads into its own ring of vertex buffers
        DrawPrimitives, // through the wrapped graphic's drawPrimitives
    };

    struct SpriteContext
    {
        float m_alpha = 1.0f;
        float m_red = 1.0f;
        float m_green = 1.0f;
        float m_blue = 1.0f;
        TransparencyType m_blendMode = TT_ALPHA;
        Matrix44 m_transform; // affine: row 3 stays (0, 0, 0, 1)
    };

    // Corners 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right, already transformed.
    struct Quad
    {
        Texture* m_texture = nullptr;
        ShaderProgram* m_program = nullptr;
        float m_corners[4][5] = {}; // x, y, z, u, v
        float m_color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        TransparencyType m_blendMode = TT_ALPHA;
    };

    void init(uint32_t capacity);
    void resetBatch();
    void pushQuad(const Quad& quad);
    void appendQuad(const Quad& quad);
    void writeVertex(const float* corner, const float* color, bool full);
    void setCorner(Quad& quad, uint32_t corner, const float* position, const float* uv) const;
    // Push the wrapped graphic's state, give it the context's transform, colour and alpha (and
    // blend mode when asked), run the draw, pop.
    template <typename Draw>
    void drawWithContext(bool withBlendMode, Draw draw);
    void drawBatch(uint32_t floatsPerVertex);

    Mode m_mode = Mode::DrawPrimitives;
    uint32_t m_capacity = 0;
    std::unique_ptr<float[]> m_vertexData;
    uint32_t m_quadCount = 0;
    bool m_batchOpen = false;
    Texture* m_batchTexture = nullptr;
    ShaderProgram* m_batchProgram = nullptr;
    TransparencyType m_batchBlendMode = TT_ALPHA;
    uint32_t m_colorOffset = 3;
    uint32_t m_stride = kFloatsUntextured;
    float* m_cursor = nullptr; // start of the next vertex
    std::vector<VertexBuffer*> m_untexturedRing;
    std::vector<VertexBuffer*> m_texturedRing;
    uint32_t m_ringIndex = 0;
    bool m_frameStarted = false; // m_initFrameCalled
    SpriteContext m_context;
    SpriteContext m_contextStack[kMaxContexts];
    uint32_t m_contextCount = 0; // m_nbPushedContexts
    std::unique_ptr<Graphic> m_ownedTarget;
};

} // namespace Vantu
