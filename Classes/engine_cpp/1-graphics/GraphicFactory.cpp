/*
 * Creates graphics by type number and keeps a global pointer to the factory constructed last,
 * which getSingleton returns, or null when there is none.
 */
#include "engine_cpp/1-graphics/GraphicFactory.h"

#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/VertexBufferSpritesGraphic.h"

#include <memory>

namespace Vantu {

namespace {

GraphicFactory* g_graphicFactory = nullptr;

} // namespace

GraphicFactory::GraphicFactory()
{
    g_graphicFactory = this;
}

GraphicFactory::~GraphicFactory()
{
    // Destroying a factory that a later one has replaced must not unregister the later one.
    if (g_graphicFactory == this)
        g_graphicFactory = nullptr;
}

Graphic* GraphicFactory::create(int32_t type)
{
    switch (type)
    {
    case kPlainGraphic: return new Graphic;
    case kSpriteBatcher: return new VertexBufferSpritesGraphic(std::make_unique<Graphic>(), kSpriteBatcherCapacity);
    default: return nullptr;
    }
}

GraphicFactory* GraphicFactory::createInstance()
{
    return new GraphicFactory;
}
GraphicFactory* GraphicFactory::getSingleton()
{
    return g_graphicFactory;
}

} // namespace Vantu
