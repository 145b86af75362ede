/*
 * Saves, changes and restores the drawing state of a scene render: the fields hold a copy, and
 * changes go on to the draw interface or the current graphic context when there is one. Matrices
 * and scissor go through graphic; viewport, frame buffer and clear go through getGraphicContext.
 * Pops check their stacks with canPop before taking anything. push, pushGraphicState and
 * pushProjectionMatrix all fill projectionStack, so pops must mirror the pushes in reverse order.
 * Uniforms and tiles are handled by two function pointers installed from outside.
 */
#include "r2/RenderContext.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/GraphicContext.h"

#include <imgui.h>

#include <cmath>

namespace r2 {

namespace {

constexpr const char* kPassNames[] = {"EarlyDepth", "DepthEqWrite", "Basic", "Picking", "Extra"};
// Moving Pass_Extra to 5 without adding a name stops the build here; otherwise renderPassName
// would index past the table.
static_assert(sizeof(kPassNames) / sizeof(kPassNames[0]) == Pass_Extra + 1, "one name per render pass kind");

// Both pointers are shared by every context and are null until installed, so their callers test
// them first.
RenderContext::UniformApplier g_uniformApplier = nullptr;
RenderContext::TileDrawer g_tileDrawer = nullptr;

// The raster state of every scene draw: face mode 1, nothing else.
constexpr uint8_t kSceneFaceMode = 1;

// The stack must not be empty, as back() on an empty vector is undefined; the pops call canPop
// first.
template <typename T>
T takeTop(std::vector<T>& stack)
{
    T value = stack.back();
    stack.pop_back();
    return value;
}

} // namespace

const char* renderPassName(int32_t pass)
{
    // Kinds outside 0 to 4 never reach the table: 4 gives "Extra", while -1 and 5 give "Pass".
    if (pass < 0 || pass > Pass_Extra)
        return "Pass";
    return kPassNames[pass];
}

RenderContext::RenderContext(Vantu::Graphic* g) : graphic(g)
{
    if (graphic)
    {
        Vantu::RasterStateDesc desc;
        desc.m_faceMode = kSceneFaceMode;
        Vantu::Graphic::setRasterState(Vantu::GraphicContext::CreateRasterState(desc));
    }
    // Base opacity, fully opaque. popAlpha refuses to remove it.
    alphaStack.push_back(1.0);
    // Fills the viewport field from the graphic context, so that a push made before any
    // setViewport saves real values. Without a context the field stays all zero.
    resetViewport();
}

RenderContext::RenderContext() : RenderContext(nullptr) {}

RenderContext::~RenderContext()
{
    graphic = nullptr;
}

Vantu::GraphicContext* RenderContext::getGraphicContext()
{
    return Vantu::GraphicContext::GetCurrent();
}

bool RenderContext::canPop(size_t size, size_t needed, const char* what)
{
    return VANTU_VERIFY(size >= needed, "RenderContext: %s without its push", what);
}

// Must run after each change of view or model, since the draw interface holds their product and
// not the two parts. A point goes through model first, then view.
void RenderContext::loadModelView()
{
    if (graphic)
        graphic->loadMatrix(view * model);
}

void RenderContext::setProjectionMatrix(const Vantu::Matrix44& m)
{
    projection = m;
    if (graphic)
        graphic->setProjection(m);
}

void RenderContext::setViewMatrix(const Vantu::Matrix44& m)
{
    view = m;
    loadModelView();
}

void RenderContext::setModelMatrix(const Vantu::Matrix44& m)
{
    model = m;
    loadModelView();
}

void RenderContext::readViewport()
{
    Vantu::GraphicContext* gc = getGraphicContext();
    // Without a context the last known viewport is kept.
    if (!gc)
        return;
    uint16_t x = 0, y = 0, w = 0, h = 0;
    gc->GetViewport(x, y, w, h);
    viewport = {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(w), static_cast<int16_t>(h)};
}

void RenderContext::bindFrameBuffer(Vantu::FrameBuffer* fb)
{
    if (Vantu::GraphicContext* gc = getGraphicContext())
        gc->SetFrameBuffer(fb);
}

void RenderContext::push()
{
    // The order of pushes onto different stacks is free, but projectionStack gets two entries: the
    // context's projection below, then the one the draw interface reports (or the same one again
    // without it). pop relies on that order.
    viewStack.push_back(view);
    projectionStack.push_back(projection);
    modelStack.push_back(model);
    depthRangeStack.emplace_back(depthNear, depthFar);
    if (graphic)
    {
        graphic->pushState();
        projectionStack.push_back(graphic->getProjection());
    }
    else
        projectionStack.push_back(projection);
    // Bound again after the state push, so that the target in use is the one in frameBuffer.
    rebindFramebuffer();
    viewportStack.push_back({float(viewport.x), float(viewport.y), float(viewport.width), float(viewport.height)});
}

void RenderContext::pop()
{
    // All the stacks are tested before anything is taken, so a refused pop leaves no half-restored
    // state. projectionStack needs two entries because push added two.
    if (!canPop(projectionStack.size(), 2, "pop") || !canPop(viewStack.size(), 1, "pop") ||
        !canPop(modelStack.size(), 1, "pop") || !canPop(depthRangeStack.size(), 1, "pop") ||
        !canPop(viewportStack.size(), 1, "pop"))
        return;
    if (graphic)
        graphic->popState();
    // With P the context's projection and G the draw interface's, push left [P, G]: G is set here,
    // and P by the second call below, which is the value that stays.
    setProjectionMatrix(takeTop(projectionStack));
    rebindFramebuffer();
    model = takeTop(modelStack);
    loadModelView();
    setProjectionMatrix(takeTop(projectionStack));
    // The load above still used the inner view. This second one, with both matrices restored,
    // leaves the saved view x model in the draw interface.
    view = takeTop(viewStack);
    loadModelView();
    const std::pair<float, float> range = takeTop(depthRangeStack);
    depthNear = range.first;
    depthFar = range.second;
    const Rect v = takeTop(viewportStack);
    setViewport(int32_t(v.x), int32_t(v.y), int32_t(v.width), int32_t(v.height));
}

void RenderContext::pushModelMatrix()
{
    modelStack.push_back(model);
}

void RenderContext::popModelMatrix()
{
    if (!canPop(modelStack.size(), 1, "popModelMatrix"))
        return;
    model = takeTop(modelStack);
    loadModelView();
}

void RenderContext::pushViewMatrix()
{
    viewStack.push_back(view);
}

void RenderContext::popViewMatrix()
{
    if (!canPop(viewStack.size(), 1, "popViewMatrix"))
        return;
    view = takeTop(viewStack);
    loadModelView();
}

void RenderContext::pushProjectionMatrix()
{
    projectionStack.push_back(projection);
}

void RenderContext::popProjectionMatrix()
{
    if (!canPop(projectionStack.size(), 1, "popProjectionMatrix"))
        return;
    setProjectionMatrix(takeTop(projectionStack));
}

// Adds one entry to projectionStack, the same stack pushProjectionMatrix uses. The two kinds of
// push may nest but not cross, or a pop takes the other's matrix.
void RenderContext::pushGraphicState()
{
    if (graphic)
    {
        graphic->pushState();
        projectionStack.push_back(graphic->getProjection());
    }
    else
        projectionStack.push_back(projection);
    rebindFramebuffer();
}

void RenderContext::popGraphicState()
{
    if (!canPop(projectionStack.size(), 1, "popGraphicState"))
        return;
    if (graphic)
        graphic->popState();
    // Goes through the setter so that the field and the draw interface agree again after popState.
    setProjectionMatrix(takeTop(projectionStack));
    rebindFramebuffer();
}

void RenderContext::pushViewport()
{
    viewportStack.push_back({float(viewport.x), float(viewport.y), float(viewport.width), float(viewport.height)});
}

void RenderContext::popViewport()
{
    if (!canPop(viewportStack.size(), 1, "popViewport"))
        return;
    const Rect v = takeTop(viewportStack);
    // Toward zero, as the saved floats came from integers.
    setViewport(int32_t(v.x), int32_t(v.y), int32_t(v.width), int32_t(v.height));
}

void RenderContext::pushDepthRange()
{
    depthRangeStack.emplace_back(depthNear, depthFar);
}

// Changes the two fields and sends nothing to the GPU. The range counts when it is next read, as
// Scene::setupCamera does to build its projection and beginContext does for the clear depth.
void RenderContext::popDepthRange()
{
    if (!canPop(depthRangeStack.size(), 1, "popDepthRange"))
        return;
    const std::pair<float, float> range = takeTop(depthRangeStack);
    depthNear = range.first;
    depthFar = range.second;
}

void RenderContext::pushScissor()
{
    scissorStack.push_back({float(scissor.x), float(scissor.y), float(scissor.width), float(scissor.height)});
}

void RenderContext::popScissor()
{
    if (!canPop(scissorStack.size(), 1, "popScissor"))
        return;
    const Rect r = takeTop(scissorStack);
    setScissor(int32_t(std::lround(r.x)), int32_t(std::lround(r.y)), int32_t(std::lround(r.width)),
               int32_t(std::lround(r.height)));
}

void RenderContext::setScissor(int32_t x, int32_t y, int32_t width, int32_t height)
{
    // The field keeps the full 32-bit values, while the draw interface gets 16-bit unsigned ones.
    scissor = {x, y, width, height};
    if (graphic)
        graphic->setScissor(static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(width),
                            static_cast<uint16_t>(height));
}

void RenderContext::pushFramebuffer(Vantu::FrameBuffer* fb)
{
    // Saves the target being left. The field starts null, so popping the outermost push binds null
    // again.
    frameBufferStack.push_back(frameBuffer);
    frameBuffer = fb;
    bindFrameBuffer(fb);
    readViewport();
}

void RenderContext::popFramebuffer()
{
    if (!canPop(frameBufferStack.size(), 1, "popFramebuffer"))
        return;
    frameBuffer = takeTop(frameBufferStack);
    bindFrameBuffer(frameBuffer);
    // The viewport is read back from the graphic context, not taken from viewportStack. A caller
    // that wants its own viewport back wraps the pair in push and pop, as Scene::drawNodeTo does.
    readViewport();
}

void RenderContext::setViewport(int32_t x, int32_t y, int32_t width, int32_t height)
{
    // Stored even without a graphic context, so that pushViewport and popViewport still work
    // there.
    viewport = {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(width),
                static_cast<int16_t>(height)};
    if (Vantu::GraphicContext* gc = getGraphicContext())
        gc->SetViewport(static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(width),
                        static_cast<uint16_t>(height));
}

void RenderContext::resetViewport()
{
    if (Vantu::GraphicContext* gc = getGraphicContext())
        gc->ResetViewport();
    readViewport();
}

void RenderContext::rebindFramebuffer()
{
    bindFrameBuffer(frameBuffer);
}

void RenderContext::clear(uint8_t flags, const Vantu::Color& color, float depth, uint8_t stencil)
{
    if (Vantu::GraphicContext* gc = getGraphicContext())
        gc->Clear(flags, color, depth, stencil);
}

// With 1.0 at the base and 0.5 pushed, one pop succeeds and a second is reported and ignored.
// pushAlpha stores its value as given, so a caller multiplies by getAlpha itself to accumulate.
void RenderContext::popAlpha()
{
    // The base entry stays: drawables always read an opacity.
    if (!canPop(alphaStack.size(), 2, "popAlpha"))
        return;
    alphaStack.pop_back();
}

void RenderContext::setUniformApplier(UniformApplier applier)
{
    g_uniformApplier = applier;
}

void RenderContext::applyUniforms(Vantu::ShaderProgram* program, const rd::Vars* values)
{
    if (g_uniformApplier)
        g_uniformApplier(*this, program, values);
}

void RenderContext::setTileDrawer(TileDrawer drawer)
{
    g_tileDrawer = drawer;
}

bool RenderContext::drawTile(const Vantu::Matrix44& m, Tile* tile)
{
    // Tested before the call, so an installed drawer never gets a null tile.
    if (!tile || !g_tileDrawer)
        return false;
    return g_tileDrawer(*this, m, tile);
}

void RenderContext::im()
{
    ImGui::Text("Pass: %s", renderPassName(pass));
    ImGui::Text("Draw call: %d", drawCalls);
    ImGui::Text("Nb BatchElem drawn: %d", batchElemsDrawn);
}

} // namespace r2
