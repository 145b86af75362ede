/*
 * Turns pixel rectangles into texture coordinates (setUV goes the other way) and decides when the
 * texture behind a tile is destroyed. The constructor, the pooled factories and setTextureRect
 * meet in fillRect, which stores the rectangle, swaps the texture through replaceTexture and
 * computes uv last, because that step reads both. Ownership is one flag: replacing, clearing or
 * ending a tile destroys its texture only while the flag is set. Single-colour tiles borrow from a
 * map shared by the whole process, which stays filled until releaseColorTextures runs.
 */
#include "r2/Tile.h"
#include "rd/LuaLifetime.h"

#include "Color.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "r2/GpuObjects.h"
#include "r2/TileWatch.h"
#include "rd/Pools.h"
#include "rs/Checksums.h"
#include "rs/Trace.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

namespace r2 {

namespace {

// Unsigned, so that it wraps after 2^32 tiles; the uid takes its bits.
std::atomic<uint32_t> s_tileCounter{0};

int32_t nextUid()
{
    // fetch_add returns the old count, so the first tile gets uid 1 and 0 turns up only after a
    // wrap. Relaxed order is enough: the number must be unique, but it publishes no other data.
    return static_cast<int32_t>(s_tileCounter.fetch_add(1, std::memory_order_relaxed) + 1);
}

// The 4x4 texture of fromColor and the texel its tile covers.
constexpr uint16_t kColorTextureSize = 4;
// Texel (2, 2) has neighbours of the same colour on every side, so linear filtering at its edges
// still gives the pure colour. Its tile gets uv 2/4 = 0.5 to 3/4 = 0.75 on both axes.
constexpr int kColorTexel = 2;
constexpr int kColorTexelCount = kColorTextureSize * kColorTextureSize;
constexpr int kBytesPerTexel = 4;

// Channels of r::Color::toARGB.
constexpr uint32_t kChannelMask = 0xFF;
constexpr uint32_t kShiftA = 24;
constexpr uint32_t kShiftR = 16;
constexpr uint32_t kShiftG = 8;
constexpr uint32_t kShiftB = 0;

// One texture per packed colour, shared by every fromColor tile of that colour.
std::unordered_map<uint32_t, Vantu::Texture*>& colorTextures()
{
    // Allocated once and never deleted, so the map is still there for code that runs during static
    // destruction.
    static auto* const textures = new std::unordered_map<uint32_t, Vantu::Texture*>();
    return *textures;
}

Vantu::Texture* makeColorTexture(uint32_t argb);

// The shared texture of a colour, made on first use; null without a graphic back end.
Vantu::Texture* colorTexture(uint32_t argb)
{
    auto& textures = colorTextures();
    auto found = textures.find(argb);
    if (found != textures.end())
        return found->second;
    // A failed creation is not stored, so a call made before the graphic back end exists does not
    // block a later one from succeeding.
    Vantu::Texture* made = makeColorTexture(argb);
    if (made)
        textures[argb] = made;
    return made;
}

Vantu::Texture* makeColorTexture(uint32_t argb)
{
    uint8_t bytes[kColorTexelCount * kBytesPerTexel];
    for (int i = 0; i < kColorTexelCount; ++i)
    {
        // RGBA8 is the byte order r, g, b, a whatever the machine's word order.
        uint8_t* texel = bytes + i * kBytesPerTexel;
        // For argb 0x80FF4020 the four bytes become FF, 40, 20, 80.
        texel[0] = uint8_t((argb >> kShiftR) & kChannelMask);
        texel[1] = uint8_t((argb >> kShiftG) & kChannelMask);
        texel[2] = uint8_t((argb >> kShiftB) & kChannelMask);
        texel[3] = uint8_t((argb >> kShiftA) & kChannelMask);
    }
    Vantu::TextureData data;
    data.m_width = kColorTextureSize;
    data.m_height = kColorTextureSize;
    data.m_depth = 1;
    data.m_format = Vantu::TextureFormat::RGBA8;
    data.m_images[0].m_pixels[0] = bytes;
    data.m_images[0].m_sizes[0] = sizeof(bytes);
    return Vantu::GraphicContext::CreateTexture(data, kLinearFilterBits);
}

// Truncation toward zero into 64 bits, as unsigned from 2^63 up; NaN gives 0 and out-of-range
// values saturate (their conversion would be undefined).
uint64_t truncToU64(double v)
{
    // Both limits are powers of two and therefore exact as doubles, so the comparisons below have
    // no rounding gap.
    constexpr double kTwo63 = 9223372036854775808.0;
    constexpr double kTwo64 = 18446744073709551616.0;
    if (std::isnan(v))
        return 0;
    if (v >= kTwo64)
        return std::numeric_limits<uint64_t>::max();
    if (v >= kTwo63)
        return static_cast<uint64_t>(v);
    if (v <= -kTwo63)
        return static_cast<uint64_t>(std::numeric_limits<int64_t>::min());
    // The step through int64_t gives negative values a defined result: -1.5 becomes -1 and then
    // 2^64 - 1. Converting a negative double straight to unsigned would be undefined.
    return static_cast<uint64_t>(static_cast<int64_t>(v));
}

constexpr double kHashV2 = 1073741824.0; // 2^30
constexpr double kHashV1 = 1048576.0;    // 2^20
constexpr double kHashDy = 1048576.0;    // 2^20
constexpr double kHashU2 = 1024.0;
constexpr double kHashDx = 256.0;

} // namespace

Tile::Tile() : uid(nextUid()) {}

// The texture is shared, not taken over, so the copy must not be drawn once the owner has
// destroyed it. debugName stays null.
Tile::Tile(const Tile& other)
    : texture(other.texture), x(other.x), y(other.y), width(other.width), height(other.height), dx(other.dx),
      dy(other.dy), uid(nextUid()), u1(other.u1), v1(other.v1), u2(other.u2), v2(other.v2)
{
}

Tile::Tile(Vantu::Texture* tex, int px, int py, int w, int h, int pdx, int pdy) : uid(nextUid())
{
    fillRect(tex, px, py, w, h, pdx, pdy);
}

Tile::~Tile()
{
    // Lua and the watchers are told first, while the fields still hold their values; the owned
    // texture goes after that.
    rd::lua::objectEnded(this);
    TileWatch::ended(this);
    if (ownsTexture())
        destroyTexture();
    flags = 0;
    debugName = nullptr;
}

void Tile::fillRect(Vantu::Texture* next, int px, int py, int w, int h, int pdx, int pdy)
{
    x = px;
    y = py;
    width = (w == -1 && next) ? double(next->getWidth()) : double(w);
    height = (h == -1 && next) ? double(next->getHeight()) : double(h);
    dx = pdx;
    dy = pdy;
    if (!next)
    {
        // Without a texture there is nothing to divide by, so uv keep their former values.
        replaceTexture(nullptr);
        return;
    }
    replaceTexture(next);
    uvFromPixels();
}

void Tile::replaceTexture(Vantu::Texture* next)
{
    // Being given the same texture again must do nothing, or an owner would destroy the very
    // texture it is about to keep. Past this check destroyTexture also clears OwnsTexture, so the
    // new texture starts as not owned.
    if (next == texture)
        return;
    if (ownsTexture())
        destroyTexture();
    texture = next;
}

void Tile::uvFromPixelsUnflipped()
{
    // Needs a texture. A rectangle at (64, 32) of size 64 x 32 on a 256 x 128 texture gives u 0.25
    // to 0.5 and v 0.25 to 0.5.
    clearVFlipped();
    const double w = texture->getWidth();
    const double h = texture->getHeight();
    u1 = x / w;
    v1 = y / h;
    u2 = (x + width) / w;
    v2 = (y + height) / h;
}

void Tile::uvFromPixels()
{
    if (!texture)
        return;
    uvFromPixelsUnflipped();
    if (texture->getFlags() & Vantu::kTextureRenderTarget)
    {
        // v 0.25 to 0.5 becomes 0.75 to 0.5: on a render target v1 is the larger one, and the
        // pixel rectangle stays counted from the top.
        flags |= VFlipped;
        v1 = 1.0 - v1;
        v2 = 1.0 - v2;
    }
}

Tile* Tile::fromTextureRect(Vantu::Texture* tex, int px, int py, int w, int h, int pdx, int pdy)
{
    Tile* tile = rd::Pools::tile.alloc();
    tile->fillRect(tex, px, py, w, h, pdx, pdy);
    return tile;
}

Tile* Tile::fromTexture(Vantu::Texture* tex)
{
    if (!tex)
        return nullptr;
    return fromTextureRect(tex, 0, 0, tex->getWidth(), tex->getHeight(), 0, 0);
}

Tile* Tile::createTexture(const Vantu::TextureData& data, TexFilter filter)
{
    Vantu::Texture* made = Vantu::GraphicContext::CreateTexture(data, texFilterBits(filter));
    if (!made)
        return nullptr;
    Tile* tile = fromTexture(made);
    // Must follow the fill. replaceTexture clears the flag on a tile that already carries it, so
    // ownership set earlier would be lost and the texture would never be destroyed.
    tile->flags |= OwnsTexture;
    return tile;
}

Tile* Tile::fromColor(const r::Color& color)
{
    Vantu::Texture* tex = colorTexture(color.toARGB());
    return tex ? fromTextureRect(tex, kColorTexel, kColorTexel, 1, 1, 0, 0) : nullptr;
}

Tile* Tile::fromWhiteTexture()
{
    // The library's shared white texture; before start-up, the white colour's own 4x4 texture.
    if (GpuObjects::whiteTexture)
        return fromTexture(GpuObjects::whiteTexture);
    return fromTexture(colorTexture(r::Color(1, 1, 1, 1).toARGB()));
}

Tile* Tile::fromFile(const char* path, TexFilter filter)
{
    if (!path)
        return nullptr;
    // Loaded anew and kept out of the cache: the tile owns it.
    Vantu::Texture* loaded = loadTexture(path, filter, false, false);
    if (!loaded)
        return nullptr;
    // hashTileRect mixes this path into its key.
    loaded->setPath(path);
    Tile* tile = fromTexture(loaded);
    tile->flags |= OwnsTexture;
    return tile;
}

void Tile::releaseColorTextures()
{
    // Tiles from fromColor keep their pointers, so they must be gone or given another texture
    // before they are drawn again. The next fromColor call makes its texture anew.
    auto& textures = colorTextures();
    for (auto& entry : textures)
        Vantu::GraphicContext::DestroyTexture(entry.second);
    textures.clear();
}

void Tile::setTextureRect(Vantu::Texture* tex, int px, int py, int w, int h, int pdx, int pdy)
{
    fillRect(tex, px, py, w, h, pdx, pdy);
}

Tile* Tile::clone() const
{
    Tile* tile = rd::Pools::tile.alloc();
    tile->copy(*this);
    return tile;
}

void Tile::copy(const Tile& other)
{
    if (&other == this)
        return;
    // Runs first because it may destroy a texture this tile owns. If both tiles already share the
    // texture, nothing is destroyed and this tile's ownership stays as it was.
    replaceTexture(other.texture);
    x = other.x;
    y = other.y;
    width = other.width;
    height = other.height;
    dx = other.dx;
    dy = other.dy;
    u1 = other.u1;
    v1 = other.v1;
    u2 = other.u2;
    v2 = other.v2;
    flags |= other.flags & VFlipped;
}

Tile* Tile::subTile(const int offset[2], const int size[2]) const
{
    Tile* tile = clone();
    // The offset counts from this tile's corner, not the texture's: (4, 6) on a tile at (10, 20)
    // starts at (14, 26). The pivot is carried over unchanged.
    tile->x += offset[0];
    tile->y += offset[1];
    tile->width = size[0];
    tile->height = size[1];
    if (tile->texture)
    {
        // The mark of a tile flipped by hand survives the recomputation.
        const bool flipped = tile->isVFlipped();
        // Clears the mark and sets it again only on a render target. There markVFlipped then finds
        // it set and does nothing, so v is not flipped twice.
        tile->uvFromPixels();
        if (flipped)
            tile->markVFlipped();
    }
    return tile;
}

Tile* Tile::subTileBetween(const int from[2], const int to[2]) const
{
    // Both corners are offsets inside the tile and the second is exclusive: (4, 6) to (12, 10)
    // gives 8 x 4.
    const int size[2] = {to[0] - from[0], to[1] - from[1]};
    return subTile(from, size);
}

void Tile::release()
{
    rd::Pools::tile.release(this);
}

void Tile::destroy(Tile* tile)
{
    if (!tile)
        return;
    if (tile->flags & FromPool)
    {
        tile->release();
        return;
    }
    delete tile;
}

void Tile::clear()
{
    if (ownsTexture())
        destroyTexture();
    texture = nullptr;
    x = y = width = height = dx = dy = 0;
    // FromPool goes too, so destroy takes the delete path afterwards unless the mark is set again.
    flags = 0;
    debugName = nullptr;
    u1 = v1 = 0;
    u2 = v2 = 1;
}

void Tile::destroyTexture()
{
    if (texture)
    {
        if (ownsTexture())
            Vantu::GraphicContext::DestroyTexture(texture);
        else
            traceString("Are you sure you want to destroy " + texture->getResourceName() + " from its tile?");
    }
    texture = nullptr;
    // With the flag gone, a later replaceTexture or the destructor cannot destroy the same texture
    // twice. The rectangle and uv stay.
    flags &= ~uint32_t(OwnsTexture);
}

void Tile::setOwnsTexture(bool owns)
{
    if (owns)
        flags |= OwnsTexture;
    else
        flags &= ~uint32_t(OwnsTexture);
}

void Tile::setTexture(Vantu::Texture* tex)
{
    // The pixel rectangle stays and uv follow the new size: x 64 is u 0.25 on a 256 wide texture
    // and 0.125 on a 512 wide one.
    replaceTexture(tex);
    uvFromPixels();
}

void Tile::setScaledTexture(Vantu::Texture* tex)
{
    dx = dy = 0;
    setPos(0, 0);
    if (!tex)
    {
        width = height = 0;
        // Read before the texture is dropped: a tile that had none keeps its uv, while one that
        // loses its texture gets an empty region.
        const bool had = texture != nullptr;
        replaceTexture(nullptr);
        if (had)
        {
            u1 = v1 = u2 = v2 = 0;
            clearVFlipped();
        }
        return;
    }
    // Fractions are cut, not rounded: 101 pixels at factor 0.5 give 50.
    width = std::trunc(double(tex->getWidth()) * double(tex->getScaleFactor()));
    height = std::trunc(double(tex->getHeight()) * double(tex->getScaleFactor()));
    replaceTexture(tex);
    uvFromPixels();
}

void Tile::setPos(double px, double py)
{
    x = px;
    y = py;
    if (texture)
        uvFromPixelsUnflipped();
}

void Tile::setSize(double w, double h)
{
    width = w;
    height = h;
    if (!texture)
        return;
    clearVFlipped();
    u2 = (x + width) / double(texture->getWidth());
    v2 = (y + height) / double(texture->getHeight());
}

void Tile::translate(double ddx, double ddy)
{
    x += ddx;
    y += ddy;
    if (!texture)
        return;
    // Read before the recomputation, which clears the mark.
    const bool flipped = isVFlipped();
    uvFromPixelsUnflipped();
    if (flipped)
    {
        flags |= VFlipped;
        v1 = 1.0 - v1;
        v2 = 1.0 - v2;
    }
}

void Tile::setUV(Vantu::Texture* tex, double nu1, double nv1, double nu2, double nv2)
{
    replaceTexture(tex);
    if (!texture)
        return;
    u1 = nu1;
    v1 = nv1;
    u2 = nu2;
    v2 = nv2;
    const double w = texture->getWidth();
    const double h = texture->getHeight();
    // Flipped uv name the rows counted from the bottom: the pixel rectangle is read unflipped.
    const double top = isVFlipped() ? 1.0 - v1 : v1;
    const double bottom = isVFlipped() ? 1.0 - v2 : v2;
    x = u1 * w;
    y = top * h;
    width = (u2 - u1) * w;
    height = (bottom - top) * h;
    // On a 256 x 128 render target, v 0.25 to 0.5 gives y 32 and height 32, then is stored as 0.75
    // to 0.5 with the mark. If the mark was set beforehand, 0.75 to 0.5 gives the same rectangle
    // and is not flipped again.
    if ((texture->getFlags() & Vantu::kTextureRenderTarget) && !isVFlipped())
    {
        flags |= VFlipped;
        v1 = 1.0 - v1;
        v2 = 1.0 - v2;
    }
}

void Tile::setUVOnly(double nu1, double nv1, double nu2, double nv2)
{
    // The pixel rectangle does not follow, so the next call that recomputes uv from it, such as
    // setTexture, discards these values.
    u1 = nu1;
    v1 = nv1;
    u2 = nu2;
    v2 = nv2;
}

void Tile::cropX(float ratio, bool keepEnd)
{
    // Ratios outside 0 to 1 act as the nearest limit. With u 0 to 1, width 100 and ratio 0.25, the
    // start part gets u2 0.25 and width 25, the end part u1 0.25 and width 75.
    const double e = std::clamp(double(ratio), 0.0, 1.0);
    const double f = u1 + (u2 - u1) * e;
    if (keepEnd)
    {
        u1 = f;
        width = (1.0 - e) * width;
    }
    else
    {
        u2 = f;
        width = e * width;
    }
}

void Tile::cropY(float ratio, bool keepEnd)
{
    const double e = std::clamp(double(ratio), 0.0, 1.0);
    // Interpolating from v1 towards v2 works in either direction, so this needs no special case
    // when v1 is the larger.
    const double f = v1 + (v2 - v1) * e;
    if (keepEnd)
    {
        v1 = f;
        height = (1.0 - e) * height;
    }
    else
    {
        v2 = f;
        height = e * height;
    }
}

void Tile::flipX()
{
    std::swap(u1, u2);
    // With width 10, dx 0 becomes -10 and a second flip brings back 0; a centred dx of -5 stays
    // -5.
    dx = -dx - width;
}

void Tile::flipY()
{
    std::swap(v1, v2);
    dy = -dy - height;
}

void Tile::markVFlipped()
{
    if (isVFlipped())
        return;
    flags |= VFlipped;
    // Mirrors about the middle of the whole texture: v 0.25, 0.5 becomes 0.75, 0.5. swapVOnce
    // would give 0.5, 0.25, which stays on the same rows. Both test the mark, so a repeated call
    // changes nothing.
    v1 = 1.0 - v1;
    v2 = 1.0 - v2;
}

void Tile::swapVOnce()
{
    if (isVFlipped())
        return;
    std::swap(v1, v2);
    flags |= VFlipped;
}

void Tile::setPivot(double pdx, double pdy)
{
    dx = pdx;
    dy = pdy;
}

void Tile::movePivot(double ddx, double ddy)
{
    dx += ddx;
    dy += ddy;
}

void Tile::setCenterRatio(double rx, double ry)
{
    // Uses the size at the time of the call, so set the size first; a later resize does not move
    // the pivot.
    dx = -rx * width;
    dy = -ry * height;
}

void Tile::snapPivot()
{
    dx = std::nearbyint(dx);
    dy = std::nearbyint(dy);
}

void Tile::getOffsetRect(double out[4]) const
{
    out[0] = -dx;
    out[1] = -dy;
    out[2] = -dx + width;
    out[3] = -dy + height;
}

uint64_t Tile::hash() const
{
    // The scales lift fractions above 1 before truncation: v2 0.5 adds 2^29. u1 is not scaled, so
    // values below 1 add 0. The unsigned sum may wrap, which is well defined.
    uint64_t h = truncToU64(v2 * kHashV2) + truncToU64(v1 * kHashV1) + truncToU64(dy * kHashDy) +
                 truncToU64(u2 * kHashU2) + truncToU64(dx * kHashDx) + truncToU64(u1);
    // Because the uid takes part, two tiles over the same region normally hash differently;
    // hashTileRect is the one that depends on the region alone.
    h += static_cast<uint64_t>(static_cast<int64_t>(uid));
    return h ^ static_cast<uint64_t>(reinterpret_cast<uintptr_t>(texture));
}

} // namespace r2

namespace r2 {

uint64_t hashTileRect(const Tile* tile)
{
    if (!tile)
        return 0;
    constexpr uint32_t kFieldShift = 8;
    // Width 1, y 2, height 3 and x 4 pack to 0x01020304. Values above 255 run into the
    // neighbouring field, so different rectangles can share a key: it is a hash, not an identity.
    uint64_t key = truncToU64(tile->width);
    key = (key << kFieldShift) | truncToU64(tile->y);
    key = (key << kFieldShift) | truncToU64(tile->height);
    key = (key << kFieldShift) | truncToU64(tile->x);
    // The path's checksum is used instead of the pointer, so a texture loaded again from the same
    // path keeps its key.
    if (tile->texture)
        key ^= rs::crc32(tile->texture->getPath());
    return key;
}

} // namespace r2
