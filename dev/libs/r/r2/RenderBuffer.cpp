/*
 * Holds the pooled surfaces behind a render target and decides which one is drawn into and which
 * one is the result. ensureSurface must run before each render: it swaps the pair when double
 * buffered, drops what no longer fits and takes what is missing. The getCurrent methods then
 * choose between work and front by the same rule. No surface is taken at construction, so until
 * the first ensureSurface the getters return null textures.
 */
#include "r2/RenderBuffer.h"

#include "engine_cpp/1-graphics/FrameBuffer.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "extern/imgui/4-menus/ImGuiH.h"
#include "r2/Bitmap.h"
#include "r2/Im.h"
#include "r2/Scene.h"
#include "r2/SurfacePool.h"

#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <utility>

namespace r2 {
namespace {

constexpr float kPreviewHeight = 100.0f;

} // namespace

RenderBuffer::RenderBuffer(int32_t k, bool singleBuffer) : kind(k), isSingleBuffer(singleBuffer)
{
    scene = new Scene();
    // A camera only: it never takes input events.
    scene->stopListening();
    scene->doClear = true;
    scene->clearColor = r::Color(0.0f, 0.0f, 0.0f, 0.0f);
    // Not pooled: it lives as long as the buffer and owns the pooled tile it draws.
    sprite = new Bitmap();
}

RenderBuffer::~RenderBuffer()
{
    dispose();
}

void RenderBuffer::dispose()
{
    if (scene)
        scene->destroy();
    scene = nullptr;
    if (sprite)
        sprite->destroy();
    sprite = nullptr;
    giveBack(work);
    giveBack(front);
    // Members: cleared, never destroyed.
    workTile.clear();
    frontTile.clear();
}

void RenderBuffer::giveBack(SingleFbPage*& page)
{
    if (!page)
        return;
    // Taking the pointer by reference lets it be nulled here, so the same page can't reach the
    // pool twice.
    SurfacePool::getSingleton()->releaseSingle(page);
    page = nullptr;
}

int32_t RenderBuffer::surfaceSize(double v)
{
    const double max = double(Vantu::GraphicContext::GetMaxTextureSize());
    // Negated on purpose: NaN fails every comparison, so it ends here instead of reaching the
    // cast. 0.4 gives 1, 99.9 gives 99.
    if (!(v >= 1.0))
        return 1;
    if (v >= max)
        return int32_t(max);
    return int32_t(v);
}

void RenderBuffer::ensureSurface(int32_t width, int32_t height)
{
    width = width < 1 ? 1 : width;
    height = height < 1 ? 1 : height;
    bool release = isSingleBuffer;
    if (dirty)
    {
        release = true;
        dirty = false;
    }
    if (!isSingleBuffer)
    {
        // Double buffered, call 1 takes A as work and front stays null. Call 2 moves A to front
        // and takes B. Call 3 makes B front and gets A back as work, to be drawn over if it still
        // fits.
        std::swap(work, front);
        if (front)
        {
            frontTile.copy(workTile);
            frontTile.setTexture(front->getTexture());
        }
    }
    if (release)
    {
        workTile.setTexture(nullptr);
        giveBack(work);
    }
    workTile.clear();
    // A larger surface is kept: 512x512 serves a request for 300x200, but not one for 600x200.
    // Single buffered, work is already null here.
    if (work && !(work->width >= width && work->height >= height && work->kind == kind && work->format == format))
        giveBack(work);
    if (!work)
        work = SurfacePool::getSingleton()->takeSingle(width, height, kind, true, format);
    if (!work)
    {
        std::printf("ERR : no surface\n");
        return;
    }
    workTile.setScaledTexture(work->getTexture());
}

Vantu::FrameBuffer* RenderBuffer::getFramebuffer() const
{
    return work ? work->framebuffer : nullptr;
}

Vantu::Texture* RenderBuffer::getTexture() const
{
    return work ? work->getTexture() : nullptr;
}

Tile* RenderBuffer::getCurrentTile()
{
    return (isSingleBuffer || !front) ? &workTile : &frontTile;
}

Vantu::FrameBuffer* RenderBuffer::getCurrentFramebuffer() const
{
    // Must choose as getCurrentTile does, or the tile and the framebuffer would belong to
    // different surfaces.
    if (!isSingleBuffer && front)
        return front->framebuffer;
    return getFramebuffer();
}

Vantu::Texture* RenderBuffer::getCurrentTexture() const
{
    if (!isSingleBuffer && front)
        return front->getTexture();
    return getTexture();
}

void RenderBuffer::setSingleBuffer(bool value)
{
    if (value == isSingleBuffer)
        return;
    isSingleBuffer = value;
    dirty = true;
    // The tiles let go of their textures before front returns to the pool. The work page itself
    // stays held until the next ensureSurface, which sees dirty.
    workTile.setTexture(nullptr);
    frontTile.setTexture(nullptr);
    giveBack(front);
}

// ---- Panel ------------------------------------------------------------------------------------

void RenderBuffer::surfacePanel(const char* label, Tile& tile, int index)
{
    Vantu::Texture* texture = tile.texture;
    if (!texture)
        return;
    ImGui::Text("%s %dx%d", label, int(texture->getWidth()), int(texture->getHeight()));
    if (!previews[index])
        previews[index] = std::make_unique<Vantu::ShadedTexture>();
    // Set on each draw because the surfaces swap. ImGui draws the image after this call returns,
    // so the object it points to has to be a member, one per panel.
    previews[index]->m_texture = texture;
    const float h = imDisplayfull ? float(texture->getHeight()) : kPreviewHeight;
    // Keeps the proportions: 200x50 shown 100 high is 400 wide. A zero height falls back to a
    // square instead of dividing by it.
    const float w = texture->getHeight() ? h * float(texture->getWidth()) / float(texture->getHeight()) : h;
    // Render targets are stored bottom-up.
    ImGui::Image(static_cast<ImTextureID>(previews[index].get()), ImVec2(w, h), ImVec2(0, 1), ImVec2(1, 0));
    // The surface is the buffer's own: nothing to pick into it.
    im::TileInfo(&tile, false, false);
}

void RenderBuffer::im()
{
    // The checkbox edits a copy; writing to the member directly would make setSingleBuffer see no
    // change and return early.
    bool single = isSingleBuffer;
    if (ImGui::Checkbox("isSingleBuffer", &single))
        setSingleBuffer(single);
    ImGui::Checkbox("imDisplayfull", &imDisplayfull);
    if (isSingleBuffer)
    {
        ImGui::Text("SingleBuffer");
        if (workTile.texture)
            surfacePanel("Buffer", workTile, 0);
        return;
    }
    ImGui::Text("DoubleBuffer");
    ImGui::Columns(2);
    surfacePanel("Work", workTile, 0);
    ImGui::NextColumn();
    surfacePanel("Front", frontTile, 1);
    ImGui::Columns(1);
}

} // namespace r2
