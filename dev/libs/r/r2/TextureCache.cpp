/*
 * Creates textures from image files or decoded images and tracks the cached ones in one list that
 * the functions share. A cached load first searches the list by normalised path; on a miss it
 * decodes the file, creates the texture, and keeps or releases the decoded image before adding the
 * entry. Destruction unwinds this in order: retained image, list entry, render-texture
 * registration, then the texture.
 */
#include "r2/TextureCache.h"

#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "engine_cpp/1-graphics/TextureLoader.h"
#include "r2/Lib.h"
#include "r2/RenderTextures.h"
#include "rs/ResourceHelpers.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace r2 {
namespace {

// Order matters here, because both lookups stop at the first match.
std::vector<TextureCacheEntry> s_cache;

void releaseData(Vantu::TextureData* data)
{
    Vantu::TextureLoader* loader = Vantu::TextureLoader::getSingleton();
    if (data && loader)
        loader->release(data);
}

} // namespace

const std::vector<TextureCacheEntry>& getTextureCache()
{
    return s_cache;
}

std::string textureCacheKey(const std::string& path)
{
    std::string key = Vantu::Texture::NormalizePath(path.c_str());
    // Only ASCII A to Z change, whatever the locale, so the bytes of multi-byte UTF-8 characters
    // pass through as they are: "Hero.PNG" ends as "hero.png".
    std::transform(key.begin(), key.end(), key.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return key;
}

Vantu::Texture* loadTexture(const std::string& path, int filter, bool useCache, bool retainData)
{
    // Retaining the image forces caching, because the cache entry is what holds the image and
    // later releases it.
    const bool cached = useCache || retainData;
    if (cached)
    {
        // Only textures that have a path can match: a name alone is never a hit.
        const std::string key = textureCacheKey(path);
        for (const TextureCacheEntry& entry : s_cache)
        {
            const char* texturePath = entry.texture ? entry.texture->getPath() : nullptr;
            // A hit comes back as it was first created, so filter and retainData take effect only
            // on a miss.
            if (texturePath && *texturePath && key == texturePath)
                return entry.texture;
        }
    }

    Vantu::TextureLoader* loader = Vantu::TextureLoader::getSingleton();
    Vantu::TextureData* data = loader ? loader->load(path) : nullptr;
    if (!data)
    {
        const std::string refusal = Vantu::TextureLoader::loadRefusal(path.c_str());
        fprintf(stderr, "[ERR]Cannot find texture %s%s\n", path.c_str(),
                refusal.empty() ? "" : (": " + refusal).c_str());
        return nullptr;
    }
    Vantu::Texture* texture = Vantu::GraphicContext::CreateTexture(*data, texFilterBits(filter));
    if (!texture)
    {
        fprintf(stderr, "[ERR]Cannot create texture %s\n", path.c_str());
        // No entry holds the image yet, so it has to be released here.
        releaseData(data);
        return nullptr;
    }
    // Kept only while the registry is enabled.
    rs::buildAlphaMask(path.c_str(), data);
    // The alpha mask is built from the decoded image, so the release must come after it. Clearing
    // the pointer keeps a released image out of the entry added below.
    if (!retainData)
    {
        releaseData(data);
        data = nullptr;
    }
    if (cached)
    {
        texture->setDescription(path.c_str());
        s_cache.push_back(TextureCacheEntry{path, texture, data});
    }
    return texture;
}

Vantu::TextureData* getCachedTextureData(const std::string& name)
{
    for (const TextureCacheEntry& entry : s_cache)
        if (entry.name == name)
            return entry.data;
    return nullptr;
}

Vantu::Texture* createTexture(Vantu::TextureData* data, int filter, bool addToCache, const char* name)
{
    if (!data)
        return nullptr;
    Vantu::Texture* texture = Vantu::GraphicContext::CreateTexture(*data, texFilterBits(filter));
    if (!texture)
        return nullptr;
    texture->setDescription(name ? name : "");
    if (addToCache)
        s_cache.push_back(TextureCacheEntry{name ? name : "", texture, nullptr});
    return texture;
}

void destroyTexture(Vantu::Texture* texture)
{
    if (!texture)
        return;
    auto it = std::find_if(s_cache.begin(), s_cache.end(),
                           [texture](const TextureCacheEntry& e) { return e.texture == texture; });
    if (it != s_cache.end())
    {
        releaseData(it->data);
        s_cache.erase(it);
    }
    // The flags are read from the texture itself, so this has to happen before it is destroyed.
    if (texture->getFlags() & Vantu::kTextureRenderTarget)
        unregisterRenderTexture(texture);
    Vantu::GraphicContext::DestroyTexture(texture);
}

} // namespace r2
