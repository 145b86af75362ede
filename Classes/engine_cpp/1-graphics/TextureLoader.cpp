#include "engine_cpp/1-graphics/TextureLoader.h"

namespace Vantu {

namespace {

TextureLoader* g_textureLoader = nullptr;

} // namespace

TextureLoader::TextureLoader() { g_textureLoader = this; }

TextureLoader::~TextureLoader()
{
    if (g_textureLoader == this)
        g_textureLoader = nullptr;
}

TextureLoader* TextureLoader::getSingleton() { return g_textureLoader; }

} // namespace Vantu
