#pragma once
// What one traversal of a scene carries down its tree: the render pass, the projection, view and
// model matrices (the draw interface always holds projection and view x model), the viewport,
// scissor, frame buffer, depth range, accumulated opacity and the early-depth switch, each with
// its own stack so that filters and render targets can draw elsewhere and restore the frame.
// Lives for one render call, on the stack of the function that renders.
//
// Without a draw interface (or without a graphic context) the context keeps its own state and
// forwards nothing, which is how tree walks are checked without a GPU. A pop without its push
// is reported and changes nothing.

#include "engine_cpp/1-math/geo_vectors.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace Vantu {
class Graphic;
class GraphicContext;
class FrameBuffer;
class ShaderProgram;
} // namespace Vantu

namespace rd {
class Vars;
}

namespace r2 {

class Node;
class Tile;

enum RenderPass : int32_t
{
    Pass_EarlyDepth = 0,
    Pass_DepthEqWrite = 1,
    Pass_Basic = 2,
    Pass_Picking = 3,
    // The game's extra pass after the Basic one; it has no name of its own.
    Pass_Extra = 4,
};

// "EarlyDepth", "DepthEqWrite", "Basic", "Picking", "Extra" for 4, "Pass" for any other kind.
const char* renderPassName(int32_t pass);

class RenderContext
{
public:
    struct Rect
    {
        float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
    };
    struct Viewport
    {
        int16_t x = 0, y = 0, width = 0, height = 0;
    };
    struct Scissor
    {
        int32_t x = 0, y = 0, width = 0, height = 0;
    };

    explicit RenderContext(Vantu::Graphic* graphic);
    RenderContext();
    ~RenderContext();
    RenderContext(const RenderContext&) = delete;
    RenderContext& operator=(const RenderContext&) = delete;

    void setProjectionMatrix(const Vantu::Matrix44& m);
    void setViewMatrix(const Vantu::Matrix44& m);
    void setModelMatrix(const Vantu::Matrix44& m);

    // The whole state but the pass, the early-depth switch, the scissor, the frame-buffer stack
    // and the alpha stack.
    void push();
    void pop();

    void pushModelMatrix();
    void popModelMatrix();
    void pushViewMatrix();
    void popViewMatrix();
    void pushProjectionMatrix();
    void popProjectionMatrix();
    void pushGraphicState();
    void popGraphicState();
    void pushViewport();
    void popViewport();
    void pushDepthRange();
    void popDepthRange();
    void pushScissor();
    void popScissor();
    void setScissor(int32_t x, int32_t y, int32_t width, int32_t height);
    // Null binds the back buffer; the viewport becomes the target's.
    void pushFramebuffer(Vantu::FrameBuffer* fb);
    void popFramebuffer();

    void setViewport(int32_t x, int32_t y, int32_t width, int32_t height);
    void resetViewport();
    void rebindFramebuffer();
    // Flags: 1 colour, 2 depth, 4 stencil.
    void clear(uint8_t flags, const Vantu::Color& color, float depth, uint8_t stencil);
    static Vantu::GraphicContext* getGraphicContext();

    // Opacity of the nodes being drawn (top of the alpha stack).
    double getAlpha() const { return alphaStack.empty() ? 1.0 : alphaStack.back(); }
    void pushAlpha(double a) { alphaStack.push_back(a); }
    void popAlpha();

    // Per-draw uniforms of a drawable's program from this context and the node's values; the
    // shader library installs the operation (unset, it does nothing).
    using UniformApplier = void (*)(RenderContext& ctx, Vantu::ShaderProgram* program, const rd::Vars* values);
    static void setUniformApplier(UniformApplier applier);
    void applyUniforms(Vantu::ShaderProgram* program, const rd::Vars* values);

    // One textured quad of a tile placed by the model matrix with this context's view and
    // projection (filter results); the tile-drawing helper installs it. False without a tile,
    // a texture or an installed helper.
    using TileDrawer = bool (*)(RenderContext& ctx, const Vantu::Matrix44& model, Tile* tile);
    static void setTileDrawer(TileDrawer drawer);
    bool drawTile(const Vantu::Matrix44& model, Tile* tile);
    // The tile drawn with a sprite's copied drawing state, and at a position, scale and rotation
    // (radians) (r2/DrawState.cpp).
    bool drawStateTile(const struct DrawState& state);
    bool drawTileAt(float x, float y, float z, float scaleX, float scaleY, float rotation, Tile* tile);

    void resetBatchElemCount() { batchElemsDrawn = 0; }
    void im();

    int32_t pass = Pass_Basic;
    Vantu::Graphic* graphic = nullptr;
    Scissor scissor;
    Vantu::FrameBuffer* frameBuffer = nullptr;
    std::vector<Rect> scissorStack;
    std::vector<Vantu::FrameBuffer*> frameBufferStack;
    float depthNear = -1.0f;
    float depthFar = 1.0f;
    bool earlyDepth = false;
    Viewport viewport;
    std::vector<Rect> viewportStack;
    std::vector<Vantu::Matrix44> modelStack;
    std::vector<Vantu::Matrix44> viewStack;
    std::vector<Vantu::Matrix44> projectionStack;
    std::vector<std::pair<float, float>> depthRangeStack;
    std::vector<double> alphaStack;
    Vantu::Matrix44 projection;
    Vantu::Matrix44 view;
    Vantu::Matrix44 model;
    int32_t batchElemsDrawn = 0;
    int32_t drawCalls = 0;
    // The child loop drawing now: its node and the index of the child it draws (no parent when
    // a node is drawn on its own). A child that drew siblings after it with its own draw sets
    // skipSiblings to how many of the following ones the loop passes over.
    const Node* loopParent = nullptr;
    size_t loopIndex = 0;
    size_t skipSiblings = 0;

private:
    void loadModelView();
    void readViewport();
    void bindFrameBuffer(Vantu::FrameBuffer* fb);
    // Reports a pop of an empty stack; whether the stack holds enough.
    static bool canPop(size_t size, size_t needed, const char* what);
};

} // namespace r2
