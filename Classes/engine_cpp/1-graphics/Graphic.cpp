#include "engine_cpp/1-graphics/Graphic.h"

#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-math/geo_vectors.h"

namespace Vantu {

namespace {

Graphic* g_currentGraphic = nullptr;

} // namespace

Graphic::Graphic() : m_clearOnReset(true) {}

Graphic::~Graphic()
{
    if (g_currentGraphic == this)
        g_currentGraphic = nullptr;
}

void Graphic::begin()
{
    if (!m_clearOnReset)
        return;
    if (GraphicContext* context = GraphicContext::GetCurrent())
        context->Clear(kClearColor | kClearDepth | kClearStencil, Color(0.0f, 0.0f, 0.0f, 1.0f), 1.0f, 0);
}

Graphic* Graphic::getCurrent() { return g_currentGraphic; }
void Graphic::setCurrent(Graphic* graphic) { g_currentGraphic = graphic; }

} // namespace Vantu
