#pragma once
// Off-screen render targets ("pages") kept alive between uses, so that render buffers, captures,
// filters and the bloom pyramid do not create and destroy GPU frame buffers every frame. A page
// is handed out again only to a request with exactly the same key, never in the frame it was
// given back nor the frame after (its content stays intact for the rest of that frame and the
// next), and a page nobody took for `lifetime` frames is deleted. One pool for the process,
// created on first use and never deleted. Main thread only.
//
// Beyond the plain rules: sizes below 1 become 1 and a size above the device's maximum texture
// size is refused (null, reported); a page given back twice is reported and kept once; frame ages
// never wrap when a stamp is ahead of the frame counter.

#include "engine_cpp/1-graphics/Texture.h"
#include "extern/EASTL/VantuConfig.h"

#include <cstdint>

namespace Vantu {
class FrameBuffer;
}

namespace r2 {

class Page
{
public:
    virtual void swap() {}
    virtual ~Page() = default;

    // Frame number of the last take or release (creation for a new page).
    int64_t stamp = 0;
    int32_t width = 0;
    int32_t height = 0;
    // The r2::TexFilter the colour textures were made with.
    int32_t kind = 0;
    uint8_t format = uint8_t(Vantu::TextureFormat::RGBA8);
};

class SingleFbPage : public Page
{
public:
    // Takes the frame buffer (and the textures it owns).
    explicit SingleFbPage(Vantu::FrameBuffer* fb) : framebuffer(fb) {}
    ~SingleFbPage() override;
    SingleFbPage(const SingleFbPage&) = delete;
    SingleFbPage& operator=(const SingleFbPage&) = delete;

    Vantu::Texture* getTexture() const;
    bool hasDepth() const;

    Vantu::FrameBuffer* framebuffer = nullptr;
};

class DoubleFbPage : public Page
{
public:
    DoubleFbPage(Vantu::FrameBuffer* frontFb, Vantu::FrameBuffer* backFb) : front(frontFb), back(backFb) {}
    ~DoubleFbPage() override;
    DoubleFbPage(const DoubleFbPage&) = delete;
    DoubleFbPage& operator=(const DoubleFbPage&) = delete;

    // Exchanges front and back, then stamps the page and the pool with the current frame.
    void swap() override;
    Vantu::Texture* getTexture() const;

    Vantu::FrameBuffer* front = nullptr;
    Vantu::FrameBuffer* back = nullptr;
};

// The colour texture of a page (a double page's front); null for a null page.
Vantu::Texture* getPageTexture(const Page* page);

class SurfacePool
{
public:
    // Created with the initial values on the first call; never deleted.
    static SurfacePool* getSingleton();

    // Null (reported) when the size is above the device's maximum or the GPU objects could not
    // be made.
    virtual DoubleFbPage* takeDouble(int32_t width, int32_t height, int32_t kind);
    virtual SingleFbPage* takeSingle(int32_t width, int32_t height, int32_t kind, bool withDepth, uint8_t format);
    // Null is ignored; a page already in the pool is reported and kept once.
    virtual void releaseDouble(DoubleFbPage* page);
    virtual void releaseSingle(SingleFbPage* page);

    // Deletes the free pages that nobody took for `lifetime` frames. From the frame-end hook.
    static void collect();
    // Deletes every free page now, whatever its age; while the GPU context is still alive (tests,
    // shutdown).
    void purge();
    void im();

    // Frames since the stamp; 0 for a stamp ahead of the frame.
    static uint64_t ageOf(int64_t stamp, uint64_t frame);
    static uint64_t currentFrame();

    bool pooling = true;
    int64_t lastTick = 0;
    int32_t lifetime = 10;
    Vantu::vector<DoubleFbPage*> doublePages;
    Vantu::vector<SingleFbPage*> singlePages;

    // A page released in frame N is handed out again from frame N + kReuseAge on.
    static constexpr uint64_t kReuseAge = 2;

protected:
    SurfacePool() = default;
    ~SurfacePool();

private:
    void collectPages();
    // Clamped to at least 1; false (reported) above the device's maximum.
    static bool checkSize(int32_t& width, int32_t& height);
};

} // namespace r2
