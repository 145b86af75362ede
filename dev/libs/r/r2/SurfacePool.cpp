/*
 * Lends out off-screen frame buffers as pages and takes them back for reuse. A take clamps and
 * checks the size, searches the free list for a page with the same key and an old enough stamp,
 * and builds new frame buffers only when that search fails. A page in use sits in neither list, so
 * its holder owns it until release, and collecting or purging reaches free pages only. The frame
 * stamps written on take, release and swap decide both when a page may be reused and when it
 * expires.
 */
#include "r2/SurfacePool.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/FrameBuffer.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "r2/Lib.h"
#include "r2/RenderTextures.h"
#include "rs/Timer.h"
#include "rs/Trace.h"

#include <imgui.h>

#include <algorithm>

namespace r2 {
namespace {

SurfacePool* s_pool = nullptr;

// A new frame buffer of the pool: one colour texture (owned by the frame buffer) and, when asked,
// a depth texture. Null when either could not be made.
Vantu::FrameBuffer* makeFrameBuffer(int32_t width, int32_t height, int32_t kind, bool withDepth, uint8_t format)
{
    Vantu::FrameBuffer* fb = createFrameBuffer(width, height, kind, nullptr, true, withDepth,
                                               static_cast<Vantu::TextureFormat>(format));
    if (!fb)
        return nullptr;
    // A frame buffer can come back without its textures, so the attachments are checked too;
    // callers then get either a complete buffer or null with nothing left to free.
    const bool complete = fb->getNumColorAttachments() > 0 && fb->getColorAttachment(0).m_texture &&
                          (!withDepth || fb->getDepthAttachment().m_texture);
    if (!complete)
    {
        destroyFrameBuffer(fb);
        return nullptr;
    }
    return fb;
}

template <typename PageT>
bool holds(const Vantu::vector<PageT*>& pages, const PageT* page)
{
    return std::find(pages.begin(), pages.end(), page) != pages.end();
}

// Deletes and removes the pages the predicate accepts; the others keep their order.
template <typename PageT, typename Pred>
void deleteWhere(Vantu::vector<PageT*>& pages, Pred pred)
{
    // Kept pages are compacted in place, and the write position never passes the read position:
    // with B rejected from [A, B, C], C moves to index 1 and the erase drops index 2.
    auto kept = pages.begin();
    for (PageT* page : pages)
    {
        if (pred(page))
            delete page;
        else
            *kept++ = page;
    }
    pages.erase(kept, pages.end());
}

// Takes out the first free page old enough to reuse that the predicate accepts; null when none.
template <typename PageT, typename Pred>
PageT* takeReusable(Vantu::vector<PageT*>& pages, uint64_t frame, int64_t tick, Pred matches)
{
    for (auto it = pages.begin(); it != pages.end(); ++it)
    {
        PageT* page = *it;
        // A page stamped in frame 10 has age 1 in frame 11 and is passed over; in frame 12 its age
        // is 2 and it can go out again.
        if (SurfacePool::ageOf(page->stamp, frame) >= SurfacePool::kReuseAge && matches(*page))
        {
            // Leaving the list is what makes the page the caller's: it can be neither handed out
            // again nor collected while in use. The pointer was copied first because the erase
            // invalidates the iterator.
            pages.erase(it);
            page->stamp = tick;
            return page;
        }
    }
    return nullptr;
}

// Parks a released page, or deletes it when the pool is off. A second release would let two
// clients take the same page and delete it twice.
template <typename PageT>
void parkPage(Vantu::vector<PageT*>& pages, PageT* page, int64_t tick, bool pooling, const char* twice)
{
    if (!page)
        return;
    if (!pooling)
    {
        delete page;
        return;
    }
    // Checked before the stamp is written, so a refused second release does not make the parked
    // page look younger.
    if (!VANTU_VERIFY(!holds(pages, page), "%s", twice))
        return;
    page->stamp = tick;
    pages.push_back(page);
}

} // namespace

// ---- Pages ----------------------------------------------------------------------------------

SingleFbPage::~SingleFbPage()
{
    destroyFrameBuffer(framebuffer);
}

Vantu::Texture* SingleFbPage::getTexture() const
{
    if (!framebuffer || framebuffer->getNumColorAttachments() == 0)
        return nullptr;
    return framebuffer->getColorAttachment(0).m_texture;
}

bool SingleFbPage::hasDepth() const
{
    return framebuffer && framebuffer->getDepthAttachment().m_texture;
}

DoubleFbPage::~DoubleFbPage()
{
    destroyFrameBuffer(front);
    destroyFrameBuffer(back);
}

void DoubleFbPage::swap()
{
    // Only the pointers change places and no pixels are copied: getTexture now returns what was
    // the back buffer's texture.
    std::swap(front, back);
    SurfacePool* pool = SurfacePool::getSingleton();
    stamp = int64_t(SurfacePool::currentFrame());
    pool->lastTick = stamp;
}

Vantu::Texture* DoubleFbPage::getTexture() const
{
    if (!front || front->getNumColorAttachments() == 0)
        return nullptr;
    return front->getColorAttachment(0).m_texture;
}

Vantu::Texture* getPageTexture(const Page* page)
{
    // A null page needs no test of its own, since dynamic_cast of null gives null and control
    // falls through to the last return.
    if (const auto* single = dynamic_cast<const SingleFbPage*>(page))
        return single->getTexture();
    if (const auto* twin = dynamic_cast<const DoubleFbPage*>(page))
        return twin->getTexture();
    return nullptr;
}

// ---- Pool -----------------------------------------------------------------------------------

SurfacePool* SurfacePool::getSingleton()
{
    if (!s_pool)
        s_pool = new SurfacePool();
    return s_pool;
}

SurfacePool::~SurfacePool()
{
    purge();
}

uint64_t SurfacePool::currentFrame()
{
    return rs::Timer::frameCount;
}

uint64_t SurfacePool::ageOf(int64_t stamp, uint64_t frame)
{
    // A stamp ahead of the frame is not old at all; a negative one counts from frame 0.
    const uint64_t s = stamp < 0 ? 0 : uint64_t(stamp);
    // Plain unsigned subtraction would wrap: stamp 12 in frame 10 gives 0 here, not a huge age
    // that would pass both the reuse and the expiry tests.
    return frame >= s ? frame - s : 0;
}

bool SurfacePool::checkSize(int32_t& width, int32_t& height)
{
    // The clamp writes through the references, so the search and the new page both use the
    // corrected size: a request for 0x64 looks for, and creates, a 1x64 page.
    width = std::max(width, 1);
    height = std::max(height, 1);
    const uint32_t max = Vantu::GraphicContext::GetMaxTextureSize();
    if (uint32_t(width) > max || uint32_t(height) > max)
    {
        traceError(formatStr256("SurfacePool: %dx%d is above the largest texture size %u", int(width), int(height),
                                unsigned(max))
                       .c_str());
        return false;
    }
    return true;
}

SingleFbPage* SurfacePool::takeSingle(int32_t width, int32_t height, int32_t kind, bool withDepth, uint8_t format)
{
    const uint64_t frame = currentFrame();
    lastTick = int64_t(frame);
    if (!checkSize(width, height))
        return nullptr;
    if (pooling)
    {
        if (SingleFbPage* page = takeReusable(singlePages, frame, lastTick, [&](const SingleFbPage& p) {
                return p.width == width && p.height == height && p.kind == kind && p.hasDepth() == withDepth &&
                       p.format == format;
            }))
            return page;
    }
    Vantu::FrameBuffer* fb = makeFrameBuffer(width, height, kind, withDepth, format);
    if (!fb)
        return nullptr;
    auto* page = new SingleFbPage(fb);
    page->width = width;
    page->height = height;
    page->kind = kind;
    page->format = format;
    page->stamp = int64_t(frame);
    return page;
}

DoubleFbPage* SurfacePool::takeDouble(int32_t width, int32_t height, int32_t kind)
{
    const uint64_t frame = currentFrame();
    lastTick = int64_t(frame);
    if (!checkSize(width, height))
        return nullptr;
    if (pooling)
    {
        // Format and depth are not compared because double pages are made below as RGBA8 without
        // depth.
        if (DoubleFbPage* page = takeReusable(doublePages, frame, lastTick, [&](const DoubleFbPage& p) {
                return p.width == width && p.height == height && p.kind == kind;
            }))
            return page;
    }
    constexpr uint8_t kRgba8 = uint8_t(Vantu::TextureFormat::RGBA8);
    Vantu::FrameBuffer* front = makeFrameBuffer(width, height, kind, false, kRgba8);
    // The back buffer is tried only once the front exists, so a null back stands for either
    // failure, and a front already made is destroyed before returning.
    Vantu::FrameBuffer* back = front ? makeFrameBuffer(width, height, kind, false, kRgba8) : nullptr;
    if (!back)
    {
        destroyFrameBuffer(front);
        return nullptr;
    }
    auto* page = new DoubleFbPage(front, back);
    page->width = width;
    page->height = height;
    page->kind = kind;
    page->stamp = int64_t(frame);
    return page;
}

void SurfacePool::releaseSingle(SingleFbPage* page)
{
    lastTick = int64_t(currentFrame());
    parkPage(singlePages, page, lastTick, pooling, "single page released twice");
}

void SurfacePool::releaseDouble(DoubleFbPage* page)
{
    lastTick = int64_t(currentFrame());
    parkPage(doublePages, page, lastTick, pooling, "double page released twice");
}

void SurfacePool::collect()
{
    getSingleton()->collectPages();
}

void SurfacePool::collectPages()
{
    const uint64_t frame = currentFrame();
    lastTick = int64_t(frame);
    // A negative lifetime counts as 0, which expires every free page at the next collection, even
    // one released this frame. With 10, a page released in frame 100 goes when collected in frame
    // 110 or later.
    const uint64_t life = uint64_t(std::max(lifetime, 0));
    deleteWhere(singlePages, [&](const Page* p) { return ageOf(p->stamp, frame) >= life; });
    deleteWhere(doublePages, [&](const Page* p) { return ageOf(p->stamp, frame) >= life; });
}

void SurfacePool::purge()
{
    // Pages still held by clients are not in these lists, so they survive and can be released
    // afterwards.
    deleteWhere(singlePages, [](const Page*) { return true; });
    deleteWhere(doublePages, [](const Page*) { return true; });
}

void SurfacePool::im()
{
    if (!ImGui::TreeNode("r2::SurfacePool"))
        return;
    // These counts cover free pages only, so they drop when a page is taken from the pool.
    ImGui::Text("Repo Single Framebuffer: %lu", static_cast<unsigned long>(singlePages.size()));
    ImGui::Text("Repo Double Framebuffer: %lu", static_cast<unsigned long>(doublePages.size()));
    ImGui::TreePop();
}

} // namespace r2
