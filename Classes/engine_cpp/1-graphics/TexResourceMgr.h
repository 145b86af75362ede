#pragma once
// The texture resource manager: textures made from their file on first use, cached by path
// (case and the kind of slash do not matter), rebuilt in place when their file changes, and a
// fallback texture for every file that cannot be decoded.

#include "engine_cpp/1-graphics/Texture.h"
#include "engine_cpp/1-resources/ThreadSafeResourceMgr.h"

namespace Vantu {

class TexResourceMgr : public ThreadSafeResourceMgrT_NoCreate<Texture, const char*>
{
public:
    static constexpr uint16_t kFallbackSize = 16;

    TexResourceMgr();
    ~TexResourceMgr() override;

    // Made on first use (once, whichever thread asks first) and never destroyed: loads may go
    // to the loading thread, uses stay synchronous.
    static TexResourceMgr* getSingleton();

    // The decoded file as a texture; a file that cannot be had gives the fallback texture with
    // status RELEASED (reported), never null while a graphic back end exists.
    Texture* createResource(const char* path) override;
    void destroyResource(Resource* res) override;
    uint32_t computeResourceId(const char* path) override;
    const char* getResourceTypeName() const override { return "Texture"; }
    const char* cloneConstructionData(const char* key) override { return cloneConstructionString(key); }
    void destroyConstructionData(const char* copy) override { destroyConstructionString(copy); }
    // Two paths of one id are two textures: only the same path (case and slashes aside) matches.
    bool keyMatches(const char* key, const Texture* texture) override;
    // Decodes the texture's file again and rebuilds the texture in the same memory, so every
    // pointer to it stays valid. False, with the texture untouched, when the file cannot be had.
    bool reloadResource(uint32_t id) override;

    // A 16 x 16 transparent black RGBA8 texture with status RELEASED, named by the path.
    static Texture* CreateFallbackTexture(const char* path);
};

} // namespace Vantu
