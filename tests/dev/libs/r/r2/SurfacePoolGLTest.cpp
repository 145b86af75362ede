// The surface pool over real frame buffers: the two-frame reuse rule, exact keys, ageing and
// collection, pooling off, double and null releases, size checks, and double pages.

#include "RenderTargetSupport.h"

#include "r2/SurfacePool.h"

#include "engine_cpp/1-graphics/FrameBuffer.h"

#include <limits>

using namespace Vantu;

namespace {

using SurfacePoolGLTest = vtest::RenderTargetGLTest;
// The pool takes formats as plain bytes, so the enum values are cast once here.
constexpr uint8_t kRgba8 = uint8_t(TextureFormat::RGBA8);
constexpr uint8_t kRgba16f = uint8_t(TextureFormat::RGBA16F);

TEST_F(SurfacePoolGLTest, APageComesBackOnlyFromTwoFramesAfterItsRelease)
{
    r2::SurfacePool* pool = r2::SurfacePool::getSingleton();
    // The arguments are width, height, filter kind, depth and format, and all five form the key.
    // The page belongs to the caller until it is released.
    r2::SingleFbPage* page = pool->takeSingle(64, 32, r2::TF_LINEAR, true, kRgba8);
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->getTexture(), nullptr);
    EXPECT_EQ(page->getTexture()->getWidth(), 64);
    EXPECT_EQ(page->getTexture()->getHeight(), 32);
    EXPECT_TRUE(page->hasDepth());
    pool->releaseSingle(page);

    // Frame N and N + 1: new pages, the released one stays free.
    r2::SingleFbPage* sameFrame = pool->takeSingle(64, 32, r2::TF_LINEAR, true, kRgba8);
    EXPECT_NE(sameFrame, page);
    nextFrame();
    r2::SingleFbPage* nextOne = pool->takeSingle(64, 32, r2::TF_LINEAR, true, kRgba8);
    EXPECT_NE(nextOne, page);
    nextFrame();
    // Two frames after the release the same page comes back, stamped with the frame of this take.
    EXPECT_EQ(pool->takeSingle(64, 32, r2::TF_LINEAR, true, kRgba8), page);
    EXPECT_EQ(page->stamp, int64_t(rs::Timer::frameCount));
    for (r2::SingleFbPage* p : {sameFrame, nextOne, page})
        pool->releaseSingle(p);
}

TEST_F(SurfacePoolGLTest, OnlyAnExactKeySharesAPage)
{
    r2::SurfacePool* pool = r2::SurfacePool::getSingleton();
    struct Key
    {
        const char* what;
        int32_t w, h, kind;
        bool depth;
        uint8_t format;
    };
    // Each entry below differs from this key in one field, except the first, which is smaller both
    // ways: a free page that is merely large enough is not used.
    const Key base{"base", 256, 128, r2::TF_LINEAR, false, kRgba8};
    const Key others[] = {
        {"smaller size", 200, 100, r2::TF_LINEAR, false, kRgba8},
        {"width", 255, 128, r2::TF_LINEAR, false, kRgba8},
        {"height", 256, 127, r2::TF_LINEAR, false, kRgba8},
        {"kind", 256, 128, r2::TF_NEAREST, false, kRgba8},
        {"inherit is not nearest", 256, 128, r2::TF_INHERIT, false, kRgba8},
        {"depth", 256, 128, r2::TF_LINEAR, true, kRgba8},
        {"format", 256, 128, r2::TF_LINEAR, false, kRgba16f},
    };
    r2::SingleFbPage* page = pool->takeSingle(base.w, base.h, base.kind, base.depth, base.format);
    ASSERT_NE(page, nullptr);
    pool->releaseSingle(page);
    // The free page must be old enough to be handed out. Otherwise its age, and not its key, could
    // explain the new pages below.
    nextFrame(2);
    for (const Key& k : others)
    {
        r2::SingleFbPage* other = pool->takeSingle(k.w, k.h, k.kind, k.depth, k.format);
        ASSERT_NE(other, nullptr) << k.what;
        EXPECT_NE(other, page) << k.what;
        EXPECT_EQ(other->width, k.w) << k.what;
        EXPECT_EQ(other->height, k.h) << k.what;
        // Deleted and not released, so that the base page stays the only free one in the pool.
        delete other;
    }
    // None of the misses took or dropped the base page.
    EXPECT_EQ(pool->takeSingle(base.w, base.h, base.kind, base.depth, base.format), page);
    pool->releaseSingle(page);
}

TEST_F(SurfacePoolGLTest, AnUntakenPageLivesUntilTheFirstCollectTenFramesOn)
{
    r2::SurfacePool* pool = r2::SurfacePool::getSingleton();
    r2::SingleFbPage* page = pool->takeSingle(8, 8, r2::TF_NEAREST, false, kRgba8);
    pool->releaseSingle(page);
    r2::DoubleFbPage* twin = pool->takeDouble(8, 8, r2::TF_NEAREST);
    pool->releaseDouble(twin);
    // At an age of nine frames both kinds of page are kept. The second collect in the same frame
    // shows that pages age by the frame counter and not by the number of collects.
    nextFrame(9);
    r2::SurfacePool::collect();
    r2::SurfacePool::collect();
    EXPECT_EQ(pool->singlePages.size(), 1u);
    EXPECT_EQ(pool->doublePages.size(), 1u);
    // The tenth frame is the limit, and reaching it is enough for the next collect to delete both
    // pages.
    nextFrame();
    r2::SurfacePool::collect();
    EXPECT_TRUE(pool->singlePages.empty());
    EXPECT_TRUE(pool->doublePages.empty());
    EXPECT_EQ(pool->lastTick, int64_t(rs::Timer::frameCount));
}

TEST_F(SurfacePoolGLTest, WithoutPoolingEveryTakeCreatesAndEveryReleaseDeletes)
{
    r2::SurfacePool* pool = r2::SurfacePool::getSingleton();
    pool->pooling = false;
    // The fixture may have created frame buffers already, so only the difference counts.
    const int before = m_counting->frameBuffers;
    r2::SingleFbPage* a = pool->takeSingle(16, 16, r2::TF_LINEAR, false, kRgba8);
    pool->releaseSingle(a);
    // Long enough for a pooled page to be reused, so a second creation can only come from pooling
    // being off. Creations are counted because the first page is already deleted, and a new one
    // could land at its old address.
    nextFrame(3);
    r2::SingleFbPage* b = pool->takeSingle(16, 16, r2::TF_LINEAR, false, kRgba8);
    EXPECT_EQ(m_counting->frameBuffers - before, 2);
    EXPECT_TRUE(pool->singlePages.empty());
    pool->releaseSingle(b);
    EXPECT_TRUE(pool->singlePages.empty());
}

TEST_F(SurfacePoolGLTest, ASecondReleaseIsReportedAndKeptOnceANullOneOnlyTicks)
{
    r2::SurfacePool* pool = r2::SurfacePool::getSingleton();
    r2::SingleFbPage* page = pool->takeSingle(16, 16, r2::TF_LINEAR, false, kRgba8);
    r2::DoubleFbPage* twin = pool->takeDouble(16, 16, r2::TF_LINEAR);
    pool->releaseSingle(page);
    pool->releaseDouble(twin);
    {
        // Scoped to the two repeated releases, so the count of 2 means one report for each kind of
        // page.
        vtest::AssertCapture capture;
        pool->releaseSingle(page);
        pool->releaseDouble(twin);
        EXPECT_EQ(capture.count(), 2u);
    }
    // A page listed twice could be handed to two takers at once, so the second release must not
    // add it again.
    EXPECT_EQ(pool->singlePages.size(), 1u);
    EXPECT_EQ(pool->doublePages.size(), 1u);

    // Moving the frame on makes the lastTick check below meaningful. Four frames are also too few
    // for the free pages to be collected.
    nextFrame(4);
    pool->releaseSingle(nullptr);
    pool->releaseDouble(nullptr);
    EXPECT_EQ(pool->lastTick, int64_t(rs::Timer::frameCount));
    EXPECT_EQ(pool->singlePages.size(), 1u);
}

TEST_F(SurfacePoolGLTest, SizesBelowOneAreOneAndSizesAboveTheDeviceAreRefused)
{
    r2::SurfacePool* pool = r2::SurfacePool::getSingleton();
    // Zero and negative sizes are raised to 1, each side by itself.
    r2::SingleFbPage* tiny = pool->takeSingle(0, -3, r2::TF_LINEAR, false, kRgba8);
    ASSERT_NE(tiny, nullptr);
    EXPECT_EQ(tiny->getTexture()->getWidth(), 1);
    EXPECT_EQ(tiny->getTexture()->getHeight(), 1);
    delete tiny;

    // The device limit is lowered to 512 so that refusals can be tested with small numbers.
    m_counting->maxTextureSize = 512;
    const int before = m_counting->textures;
    EXPECT_EQ(pool->takeSingle(513, 16, r2::TF_LINEAR, false, kRgba8), nullptr);
    // One side over the limit is enough, and the largest int32 must be refused before any size
    // arithmetic could overflow.
    EXPECT_EQ(pool->takeSingle(16, std::numeric_limits<int32_t>::max(), r2::TF_LINEAR, true, kRgba8), nullptr);
    EXPECT_EQ(pool->takeDouble(4096, 4096, r2::TF_LINEAR), nullptr);
    // The size check comes first: a refused request creates no texture.
    EXPECT_EQ(m_counting->textures, before);
    // The limit itself is allowed.
    r2::SingleFbPage* edge = pool->takeSingle(512, 512, r2::TF_LINEAR, false, kRgba8);
    EXPECT_NE(edge, nullptr);
    delete edge;
}

TEST_F(SurfacePoolGLTest, FrameAgesNeverWrap)
{
    // The first argument is the page's stamp and the second is the current frame.
    EXPECT_EQ(r2::SurfacePool::ageOf(10, 12), 2u);
    EXPECT_EQ(r2::SurfacePool::ageOf(12, 12), 0u);
    // A stamp ahead of the frame (a counter set back) is young, not 2^64 frames old.
    EXPECT_EQ(r2::SurfacePool::ageOf(20, 12), 0u);
    // A negative stamp counts as frame 0, so the age is 12 and not 17.
    EXPECT_EQ(r2::SurfacePool::ageOf(-5, 12), 12u);

    r2::SurfacePool* pool = r2::SurfacePool::getSingleton();
    r2::SingleFbPage* page = pool->takeSingle(8, 8, r2::TF_LINEAR, false, kRgba8);
    pool->releaseSingle(page);
    // The free page's stamp is now 50 frames ahead, so its age is 0: too young to be collected and
    // too young to be taken. A wrapped unsigned difference would make it old enough for both.
    rs::Timer::frameCount = kFirstFrame - 50;
    r2::SurfacePool::collect();
    EXPECT_EQ(pool->singlePages.size(), 1u);
    r2::SingleFbPage* fresh = pool->takeSingle(8, 8, r2::TF_LINEAR, false, kRgba8);
    EXPECT_NE(fresh, page) << "not handed out as if ancient";
    delete fresh;
}

TEST_F(SurfacePoolGLTest, ADoublePageSwapsFrontAndBackAndStampsThePool)
{
    r2::SurfacePool* pool = r2::SurfacePool::getSingleton();
    r2::DoubleFbPage* twin = pool->takeDouble(32, 16, r2::TF_NEAREST);
    ASSERT_NE(twin, nullptr);
    FrameBuffer* front = twin->front;
    FrameBuffer* back = twin->back;
    ASSERT_NE(front, back);
    // Double pages carry colour only.
    EXPECT_FALSE(front->getDepthAttachment().m_texture);
    // The page's texture is the one of its front buffer, so a swap changes which texture readers
    // get.
    EXPECT_EQ(r2::getPageTexture(twin), front->getColorAttachment(0).m_texture);
    // Moving on from the frame of the take means that the stamps checked below must come from the
    // swap.
    nextFrame(3);
    twin->swap();
    EXPECT_EQ(twin->front, back);
    EXPECT_EQ(twin->back, front);
    EXPECT_EQ(twin->stamp, int64_t(rs::Timer::frameCount));
    EXPECT_EQ(pool->lastTick, int64_t(rs::Timer::frameCount));
    pool->releaseDouble(twin);
    nextFrame(2);
    // Having front and back exchanged does not matter for reuse: the key is still the size and the
    // filter kind, as the linear request below shows.
    EXPECT_EQ(pool->takeDouble(32, 16, r2::TF_NEAREST), twin);
    r2::DoubleFbPage* linear = pool->takeDouble(32, 16, r2::TF_LINEAR);
    EXPECT_NE(linear, twin);
    // Both pages are taken at this point, so the test owns them and deletes them itself.
    delete linear;
    delete twin;
}

} // namespace
