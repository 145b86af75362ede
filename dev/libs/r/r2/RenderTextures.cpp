/*
 * Creates textures to render into, wraps them in frame buffers, and keeps a list of them that the
 * developer panel shows. Creation goes through createRegistered, which checks the size and adds
 * the result to the list; destroyFrameBuffer takes the attachments off it again. The list holds
 * plain pointers that the panel dereferences, so a texture must leave it before it dies. The panel
 * also lists the texture cache, working on sorted copies in both cases.
 */
#include "r2/RenderTextures.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/FrameBuffer.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "extern/imgui/4-menus/ImGuiH.h"
#include "r2/Im.h"
#include "r2/Lib.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace r2 {
namespace {

// Not owned, never null, in creation order. A texture registered twice is listed twice.
std::vector<Vantu::Texture*> s_renderTextures;

Vantu::Texture* createRegistered(int width, int height, Vantu::TextureFormat format, uint32_t flags)
{
    // Checked while the sizes are still int: the casts to uint16_t below would wrap, turning 65537
    // into 1, and a negative width into a large one.
    const bool sizeOk = width > 0 && height > 0 && width <= int(Vantu::kMaxTextureDimension) &&
                        height <= int(Vantu::kMaxTextureDimension);
    if (!VANTU_VERIFY(sizeOk, "render texture of %dx%d", width, height))
        return nullptr;
    Vantu::Texture* texture = Vantu::GraphicContext::CreateTexture2D(uint16_t(width), uint16_t(height), format, flags);
    registerRenderTexture(texture);
    return texture;
}

// Formats after this one are depth formats (and Invalid); the panel skips them.
constexpr uint32_t kLastColorFormat = 45;
// Ties the number to the enum: a format inserted before D24 breaks the build here instead of
// making the panel sort colour formats as depth.
static_assert(uint32_t(Vantu::TextureFormat::D24) == kLastColorFormat + 1);

constexpr float kThumbnailSize = 150.0f;
constexpr float kTooltipImageSize = 512.0f;
constexpr int64_t kBytesPerPixelEstimate = 4;
constexpr int kKbShift = 10;

bool passesFilter(const std::string& name, const char* filter)
{
    // A null or empty filter keeps everything. Otherwise the match is a case-sensitive substring,
    // so "glow" does not find "Glow".
    if (!filter || !*filter)
        return true;
    return name.size() >= strlen(filter) && name.find(filter) != std::string::npos;
}

ImTextureID imageOf(Vantu::Texture* texture)
{
    return static_cast<ImTextureID>(im::frameShadedTexture(texture));
}

// The thumbnail, its tooltip at full size and the size estimate; render targets flipped.
void textureImage(Vantu::Texture* texture, bool flipped)
{
    // Flipping swaps only the vertical coordinates: v runs from 1 at the top to 0 at the bottom,
    // and u stays 0 to 1.
    const ImVec2 uv0(0.0f, flipped ? 1.0f : 0.0f);
    const ImVec2 uv1(1.0f, flipped ? 0.0f : 1.0f);
    ImTextureID id = imageOf(texture);
    ImGui::Image(id, ImVec2(kThumbnailSize, kThumbnailSize), uv0, uv1);
    // Refers to the last item submitted, so it must directly follow the thumbnail.
    if (ImGui::IsItemHovered())
    {
        ImGui::BeginTooltip();
        ImGui::Image(id, ImVec2(kTooltipImageSize, kTooltipImageSize), uv0, uv1);
        ImGui::EndTooltip();
    }
    ImGui::SameLine();
    ImGui::Text("Size ( kb ): %lld", static_cast<long long>(textureSizeKb(texture)));
}

void loadedTextures(const char* filter)
{
    const std::vector<TextureCacheEntry>& cache = getTextureCache();
    // Counts the whole cache, whatever the filter hides.
    ImGui::Text("Nb Tex: %lu", static_cast<unsigned long>(cache.size()));
    std::vector<const TextureCacheEntry*> sorted;
    sorted.reserve(cache.size());
    for (const TextureCacheEntry& e : cache)
        sorted.push_back(&e);
    // Pointers are sorted, not entries. Being stable, the sort keeps entries of equal name in
    // cache order, so the first one shown is the first one in the cache.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TextureCacheEntry* a, const TextureCacheEntry* b) { return a->name < b->name; });
    for (const TextureCacheEntry* e : sorted)
    {
        if (!passesFilter(e->name, filter))
            continue;
        ImGui::Separator();
        ImGui::TextUnformatted(e->name.c_str());
        im::TextureInfo(e->texture);
        textureImage(e->texture, false);
    }
}

void renderTextures(const char* filter)
{
    ImGui::Text("Nb Tex: %lu", static_cast<unsigned long>(s_renderTextures.size()));
    std::vector<Vantu::Texture*> sorted = s_renderTextures;
    // By address, not by name. std::less gives a total order on pointers, which the built-in <
    // does not promise for unrelated objects.
    std::sort(sorted.begin(), sorted.end(), std::less<Vantu::Texture*>());
    int depthSkipped = 0;
    // Counted in a pass of its own, before the filter, so the number covers all registered depth
    // textures and can be shown above the list.
    for (const Vantu::Texture* t : sorted)
        if (uint32_t(t->getFormat()) > kLastColorFormat)
            ++depthSkipped;
    ImGui::Text("%d depth textures skipped", depthSkipped);
    for (Vantu::Texture* t : sorted)
    {
        if (uint32_t(t->getFormat()) > kLastColorFormat)
            continue;
        const std::string& name = t->getDescription();
        // An unnamed texture shows only without a filter. The path is printed below but not
        // searched.
        if (filter && *filter && (name.empty() || !passesFilter(name, filter)))
            continue;
        ImGui::Separator();
        if (!name.empty())
            ImGui::TextUnformatted(name.c_str());
        if (t->getPath() && *t->getPath())
            ImGui::TextUnformatted(t->getPath());
        im::TextureInfo(t);
        textureImage(t, true);
    }
}

} // namespace

int64_t textureSizeKb(const Vantu::Texture* texture)
{
    if (!texture)
        return 0;
    // 1920 x 1080 x 4 is 8294400 bytes, and the shift by 10 divides by 1024: 8100. The result
    // rounds down, so 16 x 8 (512 bytes) gives 0. Four bytes are assumed whatever the format.
    return (int64_t(texture->getWidth()) * int64_t(texture->getHeight()) * kBytesPerPixelEstimate) >> kKbShift;
}

void im::texturesPanel(const char* filter)
{
    if (ImGui::CollapsingHeader("Loaded Textures", ImGuiTreeNodeFlags_DefaultOpen))
        loadedTextures(filter);
    if (ImGui::CollapsingHeader("Render Textures"))
        renderTextures(filter);
}

const std::vector<Vantu::Texture*>& getRenderTextures()
{
    // A reference to the live list: registering or unregistering while walking it invalidates the
    // iterators.
    return s_renderTextures;
}

void registerRenderTexture(Vantu::Texture* texture)
{
    if (texture)
        s_renderTextures.push_back(texture);
}

void unregisterRenderTexture(Vantu::Texture* texture)
{
    // Null finds nothing, since registration refuses it.
    auto it = std::find(s_renderTextures.begin(), s_renderTextures.end(), texture);
    if (it != s_renderTextures.end())
        s_renderTextures.erase(it);
}

Vantu::Texture* createRenderTexture(int width, int height, int filter, Vantu::TextureFormat format)
{
    return createRegistered(width, height, format, texFilterBits(filter) | kRenderTextureFlags);
}

Vantu::Texture* createDepthTexture(int width, int height, int filter)
{
    return createRegistered(width, height, Vantu::TextureFormat::D24,
                            texFilterBits(filter) | Vantu::kTextureRenderTarget);
}

Vantu::FrameBuffer* createFrameBuffer(int width, int height, int filter, Vantu::Texture* colour, bool frameBufferFlag,
                                      bool withDepth, Vantu::TextureFormat format)
{
    // A given colour texture is used as it is: width, height and format do not touch it, and it is
    // not registered here. The sizes still shape the depth texture, so they should match the given
    // one.
    Vantu::Texture* textures[2] = {colour ? colour : createRenderTexture(width, height, filter, format), nullptr};
    uint32_t count = 1;
    // The depth texture takes the second slot and raises count to 2; without it the null slot is
    // not passed on.
    if (withDepth)
        textures[count++] = createDepthTexture(width, height, filter);
    return Vantu::GraphicContext::CreateFrameBuffer(textures, count, frameBufferFlag);
}

Vantu::FrameBuffer* createFrameBufferWithDepth(int width, int height, int filter, bool frameBufferFlag)
{
    return createFrameBuffer(width, height, filter, nullptr, frameBufferFlag, true, Vantu::TextureFormat::RGBA8);
}

void destroyFrameBuffer(Vantu::FrameBuffer* frameBuffer)
{
    if (!frameBuffer)
        return;
    // Every frame buffer made here has one colour attachment; only that one was registered.
    VANTU_ASSERT(frameBuffer->getNumColorAttachments() <= 1);
    // Attachments are read while the frame buffer still exists, so this comes before its
    // destruction. A texture that was never registered, such as a colour texture given by the
    // caller, is simply not found.
    if (Vantu::Texture* depth = frameBuffer->getDepthAttachment().m_texture)
        unregisterRenderTexture(depth);
    if (frameBuffer->getNumColorAttachments() > 0)
        unregisterRenderTexture(frameBuffer->getColorAttachment(0).m_texture);
    Vantu::GraphicContext::DestroyFrameBuffer(frameBuffer);
}

} // namespace r2
