#pragma once
// The framework's cache of textures loaded from image files: an ordered list, searched linearly,
// never evicted; an entry leaves only through destroyTexture. Paths are compared as texture
// resource names are stored (lower case, forward slashes), and files are opened by the path as
// given, since Linux file names are case-sensitive. Main thread only.

#include <string>
#include <vector>

namespace Vantu {
class Texture;
class TextureData;
} // namespace Vantu

namespace r2 {

struct TextureCacheEntry
{
    std::string name;                   // the path loaded from, or the name given to createTexture
    Vantu::Texture* texture = nullptr;  // owned until destroyTexture
    Vantu::TextureData* data = nullptr; // the decoded image when retained; freed with the entry
};

// The entries in insertion order.
const std::vector<TextureCacheEntry>& getTextureCache();

// The cache is used when useCache or retainData is set. A hit is the first entry whose texture's
// path is this one; a miss decodes the file and creates the texture with the filter's bits
// (TexFilter). Null when the file cannot be had ("[ERR]Cannot find texture " and the path on
// standard error). Without the cache the caller owns the texture.
Vantu::Texture* loadTexture(const std::string& path, int filter, bool useCache, bool retainData);
// The retained image of the first entry of that name, or null.
Vantu::TextureData* getCachedTextureData(const std::string& name);
// A texture from an image already decoded (the caller keeps the image), named name (null is
// ""), entered in the cache without its image when addToCache is set.
Vantu::Texture* createTexture(Vantu::TextureData* data, int filter, bool addToCache, const char* name);
// Removes the texture's cache entry (freeing its retained image) and its render-texture
// registration, then hands it to the graphic context for deferred destruction. Null is ignored.
void destroyTexture(Vantu::Texture* texture);

// How the cache compares paths: backslashes to slashes, A-Z to lower case.
std::string textureCacheKey(const std::string& path);

} // namespace r2
