#include "engine_cpp/1-graphics/GraphicFactory.h"

#include "engine_cpp/1-graphics/Graphic.h"

namespace Vantu {

namespace {

GraphicFactory* g_graphicFactory = nullptr;

} // namespace

GraphicFactory::GraphicFactory() { g_graphicFactory = this; }

GraphicFactory::~GraphicFactory()
{
    if (g_graphicFactory == this)
        g_graphicFactory = nullptr;
}

Graphic* GraphicFactory::create(int32_t type)
{
    if (type == 0)
        return new Graphic;
    return nullptr;
}

GraphicFactory* GraphicFactory::createInstance() { return new GraphicFactory; }
GraphicFactory* GraphicFactory::getSingleton() { return g_graphicFactory; }

} // namespace Vantu
