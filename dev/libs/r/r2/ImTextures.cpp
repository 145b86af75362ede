// Texture rows and image previews in Dear ImGui windows. Images go through frame records
// (Vantu::ShadedTexture) handed back after the frame's Dear ImGui render. Pixels and texture
// data that are not textures yet go through the transient texture cache, which turns them into
// textures once: entries are keyed by the CRC-32 of the pixels together with the size, so equal
// bytes of another shape get a texture of their own.
//
// The CRC of a preview is computed at every call, so pixels changed in place show at the next
// preview. Raw-pixel entries are capped: the oldest one's texture is
// destroyed when a new one would pass kMaxPixelEntries, so a preview of ever-changing pixels
// keeps a bounded number of textures alive.

#include "r2/Im.h"

#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/GraphicEnums.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "extern/imgui/4-menus/ImGuiH.h"
#include "r2/Tile.h"
#include "rs/Checksums.h"
#include "rs/Trace.h"

#include <imgui.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace r2::im {

namespace {

// Nearest filtering, as previews show texels.
constexpr uint32_t kTransientTextureFlags = 0x1500;
constexpr size_t kMaxPixelEntries = 64;
constexpr uint32_t kRgba8Bytes = 4;

// Dear ImGui's records of this frame; kept allocated, handed out again after the render.
struct ShadedPool
{
    std::vector<std::unique_ptr<Vantu::ShadedTexture>> records;
    size_t used = 0;
};

ShadedPool& shadedPool()
{
    static ShadedPool* const pool = new ShadedPool();
    return *pool;
}

struct CacheEntry
{
    uint32_t key = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    // Set for entries of a caller's texture data; null for raw pixels (the entry owns its data).
    const Vantu::TextureData* source = nullptr;
    std::unique_ptr<Vantu::TextureData> ownData;
    Vantu::Texture* texture = nullptr;
    // Where the key was computed from.
    const void* pixels = nullptr;
    size_t byteSize = 0;
};

std::vector<std::unique_ptr<CacheEntry>>& cache()
{
    static auto* const entries = new std::vector<std::unique_ptr<CacheEntry>>();
    return *entries;
}

void drawWholeTexture(Vantu::Texture* texture, float width, float height)
{
    if (!texture)
    {
        Error("No tile to display");
        return;
    }
    ImGui::Image(static_cast<ImTextureID>(frameShadedTexture(texture)), ImVec2(width, height), ImVec2(0, 0),
                 ImVec2(1, 1), ImVec4(1, 1, 1, 1), ImVec4(0, 0, 0, 0));
}

void destroyEntryTexture(CacheEntry& entry)
{
    if (entry.texture)
        Vantu::GraphicContext::DestroyTexture(entry.texture);
    entry.texture = nullptr;
}

// The oldest raw-pixel entry goes when the cap is reached.
void evictPixelEntries()
{
    auto& entries = cache();
    size_t count = 0;
    for (const auto& e : entries)
        count += e->source == nullptr ? 1 : 0;
    for (auto it = entries.begin(); count >= kMaxPixelEntries && it != entries.end();)
    {
        if ((*it)->source != nullptr)
        {
            ++it;
            continue;
        }
        destroyEntryTexture(**it);
        it = entries.erase(it);
        --count;
    }
}

CacheEntry* findPixelEntry(uint32_t key, int32_t width, int32_t height)
{
    for (const auto& e : cache())
    {
        if (!e->source && e->key == key && e->width == width && e->height == height)
            return e.get();
    }
    return nullptr;
}

CacheEntry* makePixelEntry(uint32_t key, int32_t width, int32_t height, const void* pixels, size_t byteSize)
{
    evictPixelEntries();
    auto entry = std::make_unique<CacheEntry>();
    entry->key = key;
    entry->width = uint16_t(width);
    entry->height = uint16_t(height);
    // A view over the caller's bytes, deep-copied into data the entry owns.
    Vantu::TextureData view;
    view.m_width = uint16_t(width);
    view.m_height = uint16_t(height);
    view.m_depth = 1;
    view.m_format = Vantu::TextureFormat::RGBA8;
    view.m_images[0].m_pixels[0] = static_cast<uint8_t*>(const_cast<void*>(pixels));
    view.m_images[0].m_sizes[0] = uint32_t(size_t(width) * size_t(height) * kRgba8Bytes);
    (void)byteSize;
    entry->ownData = std::make_unique<Vantu::TextureData>(view);
    const Vantu::TextureData& data = *entry->ownData;
    entry->texture = Vantu::GraphicContext::CreateTexture(data, kTransientTextureFlags);
    ::traceString("creating transient texture from data CRC32 : " + std::to_string(key));
    cache().push_back(std::move(entry));
    return cache().back().get();
}

// The first level of the first image: pixels and recorded size, or false when there is none.
bool firstImage(const Vantu::TextureData& data, const uint8_t*& pixels, size_t& byteSize)
{
    if (data.m_images.empty())
        return false;
    pixels = data.m_images[0].m_pixels[0];
    byteSize = data.m_images[0].m_sizes[0];
    return pixels != nullptr && byteSize > 0;
}

} // namespace

// ---- Frame records ----

Vantu::ShadedTexture* frameShadedTexture(Vantu::Texture* texture)
{
    ShadedPool& pool = shadedPool();
    if (pool.used == pool.records.size())
        pool.records.push_back(std::make_unique<Vantu::ShadedTexture>());
    Vantu::ShadedTexture* record = pool.records[pool.used++].get();
    *record = Vantu::ShadedTexture();
    record->m_texture = texture;
    return record;
}

void releaseFrameShadedTextures()
{
    shadedPool().used = 0;
}

size_t frameShadedTextureCount()
{
    return shadedPool().used;
}

// ---- Rows ----

std::string textureFlagsTooltip(uint32_t flags)
{
    constexpr uint32_t kNearestBits = 0x1500;
    constexpr uint32_t kAnisotropicBits = 0xA00;
    constexpr uint32_t kClampBits = 0xA8;
    constexpr uint32_t kMirrorBits = 0x54;
    const bool linear = (flags & kNearestBits) != 0 || (flags & kAnisotropicBits) == 0;
    const char* wrap = (flags & kClampBits) ? "clamp " : (flags & kMirrorBits) ? "mirror " : "repeat ";
    return std::string(linear ? "filter:linear " : "filter:aniso ") + wrap;
}

bool TextureDataInfo(const Vantu::TextureData* data)
{
    if (!data)
        return false;
    ImGui::Text("%s: %d", "Type", int(data->m_cubeMap));
    ImGui::Text("%s: %d", "Width", int(data->m_width));
    ImGui::Text("%s: %d", "Height", int(data->m_height));
    ImGui::Text("%s: %d", "Depth", int(data->m_depth));
    TextureDataImage(data, 256.0f);
    return false;
}

// ---- Images ----

void TileImage(const Tile* tile, const ImVec2& size, const ImVec4& tint)
{
    if (!tile || !tile->texture)
    {
        Error("No tile to display");
        return;
    }
    ImGui::Image(static_cast<ImTextureID>(frameShadedTexture(tile->texture)), size,
                 ImVec2(float(tile->u1), float(tile->v1)), ImVec2(float(tile->u2), float(tile->v2)), tint,
                 ImVec4(0, 0, 0, 0));
}

void PixelsImage(int32_t width, int32_t height, const void* pixels, size_t byteSize)
{
    if (width <= 0 || height <= 0)
        return;
    const size_t needed = size_t(width) * size_t(height) * kRgba8Bytes;
    // Short buffers would have the upload read past them; sizes past 16 bits fit no texture.
    if (!pixels || byteSize < needed || width > UINT16_MAX || height > UINT16_MAX)
    {
        Error("No tile to display");
        return;
    }
    const uint32_t key = rs::crc32(pixels, byteSize);
    CacheEntry* entry = findPixelEntry(key, width, height);
    if (!entry)
        entry = makePixelEntry(key, width, height, pixels, byteSize);
    drawWholeTexture(entry->texture, float(width), float(height));
}

void TextureDataImage(const Vantu::TextureData* data, float displayWidth)
{
    if (!data)
        return;
    auto& entries = cache();
    CacheEntry* entry = nullptr;
    for (const auto& e : entries)
    {
        if (e->source == data)
        {
            entry = e.get();
            break;
        }
    }
    const uint8_t* pixels = nullptr;
    size_t byteSize = 0;
    const bool hasPixels = firstImage(*data, pixels, byteSize);
    const bool samePlace = entry && entry->pixels == pixels && entry->byteSize == byteSize &&
                           entry->width == data->m_width && entry->height == data->m_height;
    const uint32_t key = hasPixels ? rs::crc32(pixels, byteSize) : 0;
    if (entry && !(samePlace && key == entry->key))
    {
        {
            for (auto it = entries.begin(); it != entries.end();)
            {
                if ((*it)->source == data)
                {
                    destroyEntryTexture(**it);
                    it = entries.erase(it);
                }
                else
                    ++it;
            }
            entry = nullptr;
        }
    }
    if (!entry)
    {
        auto made = std::make_unique<CacheEntry>();
        made->key = key;
        made->width = data->m_width;
        made->height = data->m_height;
        made->source = data;
        made->pixels = pixels;
        made->byteSize = byteSize;
        if (hasPixels && data->m_width > 0 && data->m_height > 0)
            made->texture = Vantu::GraphicContext::CreateTexture(*data, kTransientTextureFlags);
        ::traceString("creating transient texture from tex data CRC32 : " + std::to_string(made->key));
        entries.push_back(std::move(made));
        entry = entries.back().get();
    }
    if (data->m_width == 0 || data->m_height == 0)
        return;
    drawWholeTexture(entry->texture, displayWidth, displayWidth * float(data->m_height) / float(data->m_width));
}

size_t transientTextureCount()
{
    size_t n = 0;
    for (const auto& e : cache())
        n += e->texture ? 1 : 0;
    return n;
}

void clearTransientTextures()
{
    for (const auto& e : cache())
        destroyEntryTexture(*e);
    cache().clear();
}

} // namespace r2::im
