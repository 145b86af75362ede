/*
 * Turns image files into cached textures, keyed by a hash of the path with keyMatches() settling
 * collisions. createResource() decodes through TextureLoader, hands the pixels to GraphicContext
 * and falls back to a small transparent texture when either step fails. reloadResource() decodes
 * first, then tears the texture down and rebuilds it at the same address, with KeptTextureFields
 * carrying its identity across. Decoded data is held by a smart pointer, so it is given back on
 * every return path.
 */
#include "engine_cpp/1-graphics/TexResourceMgr.h"

#include "engine_cpp/1-graphics/GraphicBackend.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/TextureLoader.h"
#include "highlevel_cpp/1-texts/StringHash.h"

#include <memory>
#include <string>

namespace Vantu {

namespace {

// Gives decoded data back through the loader, and deletes it directly only when no loader exists.
// unique_ptr skips this call for a null pointer, so a failed load needs no special case.
struct TextureDataDeleter
{
    void operator()(TextureData* data) const
    {
        if (TextureLoader* loader = TextureLoader::getSingleton())
            loader->release(data);
        else
            delete data;
    }
};
using TextureDataPtr = std::unique_ptr<TextureData, TextureDataDeleter>;

TextureDataPtr loadTextureData(const char* path)
{
    TextureLoader* loader = TextureLoader::getSingleton();
    VANTU_ASSERT(loader, "TextureLoader::getSingleton()");
    return TextureDataPtr(loader ? loader->load(path) : nullptr);
}

// What a rebuild in place must carry over: everything the back end does not set.
struct KeptTextureFields
{
    // Must be built before the texture is destructed; the strings are copies of its own and
    // outlive it.
    explicit KeptTextureFields(const Texture& t)
        : m_filePath(t.getFilePath()), m_description(t.getDescription()), m_scaleFactor(t.getScaleFactor()),
          m_status(t.getStatus()), m_memoryMgr(t.getMemoryMgr())
    {
    }
    void restore(Texture& t, ResourceMgr* mgr) const
    {
        t.setPath(m_filePath.c_str());
        t.setDescription(m_description.c_str());
        t.setScaleFactor(m_scaleFactor);
        // RELEASED marks a fallback. Once a reload has real pixels the mark is cleared to 0, while
        // another status is kept as it was.
        t.setStatus(m_status == Resource::RELEASED ? 0 : m_status);
        t.setMemoryMgr(m_memoryMgr);
        t.setResourceMgr(mgr);
    }

    std::string m_filePath;
    std::string m_description;
    float m_scaleFactor;
    uint32_t m_status;
    ResourceMemMgr* m_memoryMgr;
};

} // namespace

TexResourceMgr::TexResourceMgr() = default;

TexResourceMgr::~TexResourceMgr()
{
    checkLeftovers();
}

TexResourceMgr* TexResourceMgr::getSingleton()
{
    // The flags are set inside the initialiser, so no thread can obtain the manager before they
    // are in place.
    static TexResourceMgr* const s_instance = [] {
        TexResourceMgr* mgr = new TexResourceMgr();
        mgr->setAsyncFlags(ASYNC_LOAD_ON_LOADING_THREAD);
        return mgr;
    }();
    return s_instance;
}

Texture* TexResourceMgr::CreateFallbackTexture(const char* path)
{
    // Defined contents: new storage would hold whatever the driver gives.
    static const uint8_t s_transparent[kFallbackSize * kFallbackSize * 4] = {};
    TextureData data;
    data.m_width = kFallbackSize;
    data.m_height = kFallbackSize;
    data.m_depth = 1;
    data.m_format = TextureFormat::RGBA8;
    data.m_images[0].m_pixels[0] = const_cast<uint8_t*>(s_transparent);
    // 16 * 16 * 4 = 1024 bytes, one level of one image.
    data.m_images[0].m_sizes[0] = sizeof(s_transparent);
    Texture* texture = GraphicContext::CreateTexture(data, 0);
    if (!texture)
        return nullptr;
    texture->setStatus(Resource::RELEASED);
    // The path lets a later request match this texture in keyMatches(), and lets reloadResource()
    // try the file again; without one a reload returns false.
    if (path)
        texture->setPath(path);
    return texture;
}

Texture* TexResourceMgr::createResource(const char* path)
{
    const char* name = path ? path : "";
    TextureDataPtr data = loadTextureData(name);
    Texture* texture = data ? GraphicContext::CreateTexture(*data, 0) : nullptr;
    if (!texture)
    {
        // Only a failed decode has a refusal to quote; if the data was there but the texture could
        // not be made, the message ends after the path.
        const std::string why = data ? std::string() : TextureLoader::loadRefusal(name);
        VANTU_ASSERT_CAT(kAssertCategoryEngineData, false, "Problem loading texture %s%s\n", name,
                         why.empty() ? "" : (": " + why).c_str());
        return CreateFallbackTexture(name);
    }
    texture->setPath(name);
    return texture;
}

void TexResourceMgr::destroyResource(Resource* res)
{
    GraphicContext::DestroyTexture(static_cast<Texture*>(res));
}

uint32_t TexResourceMgr::computeResourceId(const char* path)
{
    return StringHash::hashPath(path ? path : "");
}

bool TexResourceMgr::keyMatches(const char* key, const Texture* texture)
{
    return samePath(key, texture->getPath());
}

bool TexResourceMgr::reloadResource(uint32_t id)
{
    Texture* texture = getResource(id);
    if (!texture || texture->getFilePath().empty())
        return false;
    GraphicBackend* backend = GraphicContext::GetBackend();
    if (!backend)
        return false;
    // Read while the old texture still exists; the rebuild needs them as an argument, which is why
    // they are not in KeptTextureFields.
    const uint32_t flags = texture->getFlags();
    // Decoding comes before the first change, so a missing or broken file leaves the current
    // texture in use.
    TextureDataPtr data = loadTextureData(texture->getFilePath().c_str());
    if (!data)
        return false;

    waitForBackgroundWork();
    // Read once the queued work has run: a load it carried out counts.
    const uint32_t loadCount = getLoadCount(id);
    // Undone by a single load() after the rebuild: a count of 3 still means one unload() and one
    // load().
    if (loadCount > 0)
        texture->unload();
    // The premultiplied bit follows the new file, not the old one.
    const uint32_t keptFlags = flags & ~uint32_t(kTexturePremultiplied);
    const KeptTextureFields kept(*texture);
    void* memory = texture;
    GraphicContext::DestructTexture(texture);
    texture = GraphicContext::ConstructTexture(memory, *data, keptFlags);
    // Other code holds pointers to the old address, so a texture anywhere else, or none, cannot be
    // accepted here.
    if (texture != memory)
        VANTU_FATAL("texture == memory", "The texture %s could not be rebuilt in place.", kept.m_filePath.c_str());
    // Comes before load(), so that it runs on a texture that has its path, status and managers
    // back.
    kept.restore(*texture, this);
    if (loadCount > 0)
        texture->load();
    return true;
}

} // namespace Vantu
