#pragma once
// What the render-target tests share: the real back end under a counting wrapper (textures and
// frame buffers made), the framework started over a copy of the shaders, a draw interface,
// frames advanced by hand, and read-back of a page's or a render buffer's pixels.

#include "FrameworkGLTest.h"
#include "r2/Lib.h"
#include "r2/SurfacePool.h"

#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "rs/Timer.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace vtest {

// The OpenGL back end, counting what it makes.
class CountingGLBackend : public Vantu::OGLGraphicBackend
{
public:
    Vantu::Texture* CreateTexture(const Vantu::TextureData& data, uint32_t flags) override
    {
        ++textures;
        return OGLGraphicBackend::CreateTexture(data, flags);
    }
    Vantu::Texture* CreateEmptyTexture(const Vantu::TextureDesc& desc) override
    {
        ++textures;
        return OGLGraphicBackend::CreateEmptyTexture(desc);
    }
    Vantu::FrameBuffer* CreateFrameBuffer(const Vantu::FrameBuffer::Attachment* attachments, uint32_t count,
                                          bool own) override
    {
        ++frameBuffers;
        return OGLGraphicBackend::CreateFrameBuffer(attachments, count, own);
    }
    uint32_t GetMaxTextureSize() override
    {
        return maxTextureSize ? maxTextureSize : OGLGraphicBackend::GetMaxTextureSize();
    }

    int textures = 0;
    int frameBuffers = 0;
    // 0 asks the driver.
    uint32_t maxTextureSize = 0;
};

// 8-bit channels of one pixel.
struct Rgba
{
    int r = 0, g = 0, b = 0, a = 0;
};

class RenderTargetGLTest : public FrameworkGLTest
{
protected:
    RenderTargetGLTest() : FrameworkGLTest("rtargets") {}

    void SetUp() override
    {
        OGLTest::SetUp();
        if (HasFatalFailure())
            return;
        // The counting back end in place of the fixture's, with a context of its own.
        Vantu::GraphicContext::SetCurrent(nullptr);
        m_context.reset();
        m_backend.reset();
        auto counting = std::make_unique<CountingGLBackend>();
        m_counting = counting.get();
        m_backend = std::move(counting);
        Vantu::OGLGraphicContext::InitGLState();
        m_context = std::make_unique<Vantu::GraphicContext>();
        Vantu::GraphicContext::SetCurrent(m_context.get());
        m_context->BeginFrame();

        startFramework();
        r2::SurfacePool* pool = r2::SurfacePool::getSingleton();
        pool->purge();
        pool->pooling = true;
        pool->lifetime = 10;
        rs::Timer::frameCount = kFirstFrame;
    }

    void TearDown() override
    {
        if (m_backend)
            r2::SurfacePool::getSingleton()->purge();
        FrameworkGLTest::TearDown();
    }

    // The next frame: the counter moves on and what was queued for deletion goes.
    void nextFrame(int frames = 1)
    {
        for (int i = 0; i < frames; ++i)
        {
            ++rs::Timer::frameCount;
            static_cast<Vantu::OGLGraphicBackend*>(m_backend.get())->DeletePendingObjects();
        }
    }

    // The texels of a colour texture attached to a frame buffer, rows bottom-up.
    static std::vector<uint32_t> readFrameBuffer(Vantu::FrameBuffer* fb)
    {
        return readAttachment(static_cast<const Vantu::OGLFrameBuffer*>(fb));
    }
    // Pixel (x, y) of a render target in image space (y down, row 0 the image's top, which is the
    // texture's last row).
    static Rgba imagePixel(Vantu::FrameBuffer* fb, int x, int y)
    {
        const std::vector<uint32_t> texels = readFrameBuffer(fb);
        const int w = fb->getWidth(), h = fb->getHeight();
        const uint32_t p = texels[size_t(h - 1 - y) * size_t(w) + size_t(x)];
        return {int(p >> 24), int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
    }
    static Rgba unpack(uint32_t p)
    {
        return {int(p >> 24), int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
    }

    // An RGBA8 texture from 0xRRGGBBAA texels (top row first), nearest filtering, kept by the fixture.
    Vantu::Texture* texture(uint16_t w, uint16_t h, const std::vector<uint32_t>& texels)
    {
        return rgbaTexture(w, h, texels, r2::texFilterBits(r2::TF_NEAREST));
    }
    Vantu::Texture* solidTexture(uint16_t w, uint16_t h, uint32_t rgba)
    {
        return texture(w, h, std::vector<uint32_t>(size_t(w) * h, rgba));
    }

    static constexpr uint64_t kFirstFrame = 100;

    CountingGLBackend* m_counting = nullptr;
};

} // namespace vtest
