/*
 * Builds texture descriptions, computes level sizes and pixel addresses in decoded images, and
 * gives texture resources their names, flag edits and shortcuts to the texture manager. The 2D,
 * array and 3D builders meet in Make2DArray, and every mip count they set passes through
 * clampMips. Pixel reads run from getPixelColor through getPixelAddress to checkLevel, so a
 * refused index ends as null or zeros. Each path shortcut fixes the slashes and calls its
 * Normalized twin, which asks the manager; the two acquire pairs put a fallback texture in place
 * of a null answer.
 */
#include "engine_cpp/1-graphics/Texture.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/FrameBuffer.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/TexResourceMgr.h"
#include "engine_cpp/1-memory/MemoryMgr.h"
#include "engine_cpp/1-resources/ResHBase.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

namespace Vantu {

// The bit width counts the halvings down to 1: 300 needs 9 bits and has the 9 levels 300, 150, 75,
// 37, 18, 9, 4, 2, 1.
uint32_t GetMaxMipCount(uint32_t largestDimension)
{
    // An integer bit scan: a float logarithm loses the last level at 8192 and 32768.
    return largestDimension <= 1 ? 1u : uint32_t(std::bit_width(largestDimension));
}

namespace {

// A request of 0 becomes 1, and 20 levels for a side of 256 become 9. Sides are 16-bit, so the
// limit is at most 16, which matches TextureData::kMaxMips.
uint16_t clampMips(uint16_t mipCount, uint32_t largest)
{
    const uint32_t most = GetMaxMipCount(largest);
    const uint32_t m = mipCount < 1 ? 1u : mipCount > most ? most : mipCount;
    return static_cast<uint16_t>(m);
}

uint32_t largestOf(uint32_t a, uint32_t b, uint32_t c)
{
    const uint32_t ab = a > b ? a : b;
    return ab > c ? ab : c;
}

// A frame buffer that owns its textures hands them to the texture manager, whose last unuse
// sends them to deferred destruction.
const bool s_frameBufferAccess = [] {
    // Initializing the constant is what installs this table, during static initialization. The
    // lambdas capture nothing, so they hold no state that could go stale.
    FrameBufferTextureAccess a;
    a.getWidth = [](const Texture* t) -> uint32_t { return t->getWidth(); };
    a.getHeight = [](const Texture* t) -> uint32_t { return t->getHeight(); };
    a.getFormat = [](const Texture* t) -> uint8_t { return static_cast<uint8_t>(t->getFormat()); };
    a.getFlags = [](const Texture* t) -> uint32_t { return t->getFlags(); };
    a.addToManager = [](Texture* t) { Texture::addToManager(t); };
    a.unuse = [](Texture* t) { Texture::unuse(t); };
    setFrameBufferTextureAccess(a);
    return true;
}();

constexpr uint32_t kBlockSide = 4;
constexpr uint32_t kBlockTexels = kBlockSide * kBlockSide;
constexpr float kByteScale = 255.0f;

// Rounds up to whole blocks: 5 gives (5 + 3) / 4 = 2, and 0 gives 0.
uint32_t blocksOf(uint32_t size)
{
    return (size + kBlockSide - 1) / kBlockSide;
}

uint32_t levelSide(uint32_t size, uint32_t mip)
{
    // Shifting a 32-bit value by 32 or more is undefined, hence the test. A side of 5 is 2 at
    // level 1, and at level 3 the shift gives 0, which is raised to 1.
    const uint32_t s = mip < 32 ? size >> mip : 0;
    return s > 1 ? s : 1;
}

// Bytes per pixel of the formats that have a pixel address; 0 for the others.
uint32_t addressableBytesPerPixel(TextureFormat format)
{
    switch (format)
    {
    case TextureFormat::R8: return 1;
    case TextureFormat::RGB8: return 3;
    case TextureFormat::RGBA8: return 4;
    case TextureFormat::R16: return 2;
    default: return 0;
    }
}

} // namespace

TextureDesc TextureDesc::Make1D(uint16_t width, TextureFormat format, uint16_t mipCount, uint32_t flags)
{
    return Make2D(width, 1, format, mipCount, flags);
}

TextureDesc TextureDesc::Make2D(uint16_t width, uint16_t height, TextureFormat format, uint16_t mipCount,
                                uint32_t flags)
{
    return Make2DArray(width, height, 1, format, mipCount, flags);
}

TextureDesc TextureDesc::Make2DArray(uint16_t width, uint16_t height, uint16_t arraySize, TextureFormat format,
                                     uint16_t mipCount, uint32_t flags)
{
    TextureDesc d;
    d.m_width = width;
    d.m_height = height;
    d.m_depth = 1;
    d.m_arraySize = arraySize;
    d.m_format = format;
    d.m_flags = flags;
    // Layers do not shrink from level to level, so the array size has no say in the mip limit.
    d.m_mipCount = clampMips(mipCount, largestOf(width, height, 1));
    return d;
}

TextureDesc TextureDesc::Make3D(uint16_t width, uint16_t height, uint16_t depth, TextureFormat format,
                                uint16_t mipCount, uint32_t flags)
{
    // One mip for now, because Make2D would clamp without knowing the depth: 16x16x64 may have 7
    // levels, but 16x16 alone only 5.
    TextureDesc d = Make2D(width, height, format, 1, flags);
    d.m_depth = depth;
    d.m_mipCount = clampMips(mipCount, largestOf(width, height, depth));
    return d;
}

// ---- TextureData ----

TextureData::TextureData(const TextureData& other)
    : m_width(other.m_width), m_height(other.m_height), m_depth(other.m_depth), m_mipmapCount(other.m_mipmapCount),
      m_imageCount(other.m_imageCount), m_format(other.m_format), m_channelEncoding(other.m_channelEncoding),
      m_premultiplied(other.m_premultiplied), m_cubeMap(other.m_cubeMap), m_images(other.m_images), m_ownsLevels(true)
{
    MemoryHeap* heap = MemoryMgr::getGlobalHeap();
    for (ImageRecord& image : m_images)
    {
        // Walks all 16 slots, not just m_mipmapCount, because the destructor frees every slot and
        // none may keep a pointer of the source.
        for (uint32_t mip = 0; mip < kMaxMips; ++mip)
        {
            const uint8_t* source = image.m_pixels[mip];
            // The member initializer copied the source's pointers. Clearing the slot first leaves
            // a level of recorded size 0 null in the copy, instead of sharing a block that both
            // would claim.
            image.m_pixels[mip] = nullptr;
            if (!source || image.m_sizes[mip] == 0)
                continue;
            image.m_pixels[mip] = static_cast<uint8_t*>(heap->alloc(image.m_sizes[mip], 16, __FILE__, __LINE__));
            memcpy(image.m_pixels[mip], source, image.m_sizes[mip]);
        }
    }
}

TextureData::~TextureData()
{
    // Only the copy constructor sets this flag; pixels placed in the records by anyone else are
    // left alone here.
    if (!m_ownsLevels)
        return;
    MemoryHeap* heap = MemoryMgr::getGlobalHeap();
    for (ImageRecord& image : m_images)
    {
        for (uint8_t* pixels : image.m_pixels)
            heap->free(pixels, __FILE__, __LINE__);
    }
}

uint64_t TextureData::ComputeLevelSize(TextureFormat format, uint32_t width, uint32_t height, uint32_t depth)
{
    // Kept as a double so that block formats can have fractions: at 0.5 bytes per texel, a 5x5
    // level takes 2x2 blocks, 64 texels, 32 bytes.
    const double bytesPerPixel = TextureFormat::GetBytesPerPixel(format);
    const uint64_t d = depth > 0 ? depth : 1;
    // The products need 64 bits: 65535x65535 is 16384x16384 blocks of 16 texels, exactly 2^32,
    // which would wrap to 0 in 32 bits.
    if (TextureFormat::IsCompressed(format))
        return uint64_t(double(uint64_t(blocksOf(width)) * blocksOf(height) * kBlockTexels) * bytesPerPixel) * d;
    return uint64_t(double(uint64_t(width) * height) * bytesPerPixel) * d;
}

bool TextureData::checkLevel(uint32_t image, uint32_t mipLevel, Vantu::SourceLocation where) const
{
    const char* failed = nullptr;
    // The order matters, since the last test indexes with both values. The counts are fields
    // separate from the storage, so each index is checked against both its count and the real
    // capacity.
    if (!(image < m_imageCount && image < m_images.size()))
        failed = "image < imageCount";
    else if (!(mipLevel < m_mipmapCount && mipLevel < kMaxMips))
        failed = "mipLevel < mipmapCount";
    else if (!m_images[image].m_pixels[mipLevel])
        failed = "images[image].pixels[mipLevel] != 0";
    if (!failed)
        return true;
    return reportFailure(-1, failed, where);
}

uint8_t* TextureData::getPixelAddress(uint32_t x, uint32_t y, uint32_t* bytesPerPixel, uint32_t image,
                                      uint32_t mipLevel) const
{
    // Cleared before any check, so that every refusal leaves 0 behind.
    if (bytesPerPixel)
        *bytesPerPixel = 0;
    if (!checkLevel(image, mipLevel))
        return nullptr;
    const uint32_t bpp = addressableBytesPerPixel(m_format);
    if (bpp == 0)
    {
        VANTU_ASSERT(false, "no pixel address in format %s", TextureFormat::GetName(m_format));
        return nullptr;
    }
    const uint32_t rowLength = levelSide(m_width, mipLevel);
    const uint32_t rows = levelSide(m_height, mipLevel);
    if (!VANTU_VERIFY(x < rowLength && y < rows, "pixel (%u, %u) outside a %ux%u level", x, y, rowLength, rows))
        return nullptr;
    if (bytesPerPixel)
        *bytesPerPixel = bpp;
    // Rows are tightly packed at the level's own width. In level 1 of an 8x8 RGB8 image a row has
    // 4 pixels, so pixel (2, 3) lies at (2 + 3 * 4) * 3 = 42 bytes. There is no depth term: only
    // the first slice is reached.
    return m_images[image].m_pixels[mipLevel] + (uint64_t(x) + uint64_t(y) * rowLength) * bpp;
}

uint8_t* TextureData::getPixels(uint32_t* bytesPerPixel, uint32_t* byteSize, uint32_t image, uint32_t mipLevel) const
{
    if (bytesPerPixel)
        *bytesPerPixel = 0;
    if (byteSize)
        *byteSize = 0;
    if (!checkLevel(image, mipLevel))
        return nullptr;
    // A format without pixel addresses is not refused here: the caller gets the pointer and size
    // with 0 bytes per pixel. Failure shows in the null pointer, not in that 0.
    if (bytesPerPixel)
        *bytesPerPixel = addressableBytesPerPixel(m_format);
    if (byteSize)
        *byteSize = m_images[image].m_sizes[mipLevel];
    return m_images[image].m_pixels[mipLevel];
}

Vector4 TextureData::getPixelColor(uint32_t x, uint32_t y, uint32_t image, uint32_t mipLevel) const
{
    uint32_t bpp = 0;
    const uint8_t* pixel = getPixelAddress(x, y, &bpp, image, mipLevel);
    float c[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // A null pixel skips the loop and gives all zeros. RGB8 leaves the fourth component 0, and R16
    // gives its two bytes as two separate components.
    for (uint32_t i = 0; pixel && i < bpp && i < 4; ++i)
        c[i] = float(pixel[i]) / kByteScale;
    return Vector4(c[0], c[1], c[2], c[3]);
}

// ---- Texture ----

std::string Texture::getResourceName() const
{
    const char* path = getPath();
    if (path && *path)
        return path;
    char buffer[64];
    // One arm is a temporary, so the conditional yields a temporary string, whose life the
    // reference extends to the end of the method.
    const std::string& what = m_description.empty() ? std::string("Texture") : m_description;
    std::string name = what;
    // Only the address goes through the fixed buffer; the description has no length limit and is
    // joined as a string, so it is never cut.
    snprintf(buffer, sizeof(buffer), " 0x%p", static_cast<const void*>(this));
    return name.append(buffer);
}

void Texture::setDescription(const char* text)
{
    m_description = text ? text : "";
}

uint64_t Texture::getMemorySize() const
{
    uint64_t texels = 0;
    // Uncompressed levels are rounded up to 4x4 blocks too: 8x8 RGBA8 with 4 levels counts 64 + 16
    // + 16 + 16 = 112 texels, 448 bytes.
    for (uint32_t mip = 0; mip < m_mipCount; ++mip)
        texels += uint64_t(blocksOf(levelSide(m_width, mip))) * blocksOf(levelSide(m_height, mip)) * kBlockTexels;
    // The full depth of a 3D texture is applied to every level, without halving.
    const double layers = double(getType() == TEXTURE_3D ? m_depth : 1) * double(m_arraySize);
    return uint64_t(layers * double(TextureFormat::GetBytesPerPixel(getFormat())) * double(texels));
}

void Texture::setMipRange(uint32_t, uint32_t)
{
    VANTU_REPORT(-1, "false", "Not Implemented\n");
}

void Texture::setPath(const char* path)
{
    // No length limit: paths come from data files.
    m_filePath = NormalizePath(path);
    std::string key = m_filePath;
    // Lowers only ASCII letters, independent of the locale, so the bytes of UTF-8 characters stay
    // intact. "Data\Foo.PNG" is opened as "Data/Foo.PNG" and named "data/foo.png".
    std::transform(key.begin(), key.end(), key.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    PathBasedResource::setPath(key.c_str());
    // Replaces an earlier description, so a caller with its own text must set it after the path.
    m_description = "Path Based Resource";
}

void Texture::setSubFlags(uint32_t _subFlags, uint32_t _mask)
{
    // Values are bits already in position, not field values: mirrored repeat on U is 0x04, and a
    // plain 1 falls outside mask 0x0C. With flags 0x8008, 0x04 under that mask gives 0x8004.
    VANTU_ASSERT((_subFlags & ~_mask) == 0);
    m_flags = (m_flags & ~_mask) | (_subFlags & _mask);
}

std::string Texture::NormalizePath(const char* path)
{
    std::string out = path ? path : "";
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// ---- Shortcuts to the texture manager ----

namespace {

// A path whose id belongs to another path's texture: that texture is never handed out, and the
// caller gets a fallback of its own, held by the manager like any other texture. The report names
// the caller's line.
Texture* fallbackForRefusedPath(const char* path, bool loaded,
                                Vantu::SourceLocation where = Vantu::SourceLocation::current())
{
    reportFailure(kAssertCategoryEngineData, "false", where, "Problem loading texture %s\n", path ? path : "");
    Texture* texture = TexResourceMgr::CreateFallbackTexture(nullptr);
    if (!texture)
        return nullptr;
    // Kept as a description and not passed to setPath, so the fallback does not take the refused
    // path as its key.
    texture->setDescription(path);
    TexResourceMgr* mgr = TexResourceMgr::getSingleton();
    // Follows the acquire form used: a fallback for acquireLoaded is loaded as well, one for
    // acquireUsed is only added.
    if (loaded)
        mgr->addAndLoadResource(texture);
    else
        mgr->addResource(texture);
    return texture;
}

} // namespace

Texture* Texture::acquireLoaded(const char* path)
{
    // The temporary string lives until the full expression ends, so the pointer stays valid
    // throughout the call, but not after it.
    return acquireLoadedNormalized(NormalizePath(path).c_str());
}

Texture* Texture::acquireLoadedNormalized(const char* path)
{
    Resource* res = ResHBase::acquireLoaded(TexResourceMgr::getSingleton(), path);
    // The cast is unchecked and relies on the texture manager holding nothing but Texture objects.
    return res ? static_cast<Texture*>(res) : fallbackForRefusedPath(path, true);
}

Texture* Texture::acquireUsed(const char* path)
{
    return acquireUsedNormalized(NormalizePath(path).c_str());
}

Texture* Texture::acquireUsedNormalized(const char* path)
{
    Resource* res = ResHBase::acquireUsed(TexResourceMgr::getSingleton(), path);
    return res ? static_cast<Texture*>(res) : fallbackForRefusedPath(path, false);
}

Texture* Texture::loadByPath(const char* path)
{
    return loadByPathNormalized(NormalizePath(path).c_str());
}

Texture* Texture::loadByPathNormalized(const char* path)
{
    // Passes on the manager's answer as it is; no fallback is substituted here, unlike in the
    // acquire forms.
    return TexResourceMgr::getSingleton()->loadByKey(path);
}

void Texture::releaseByPath(const char* path)
{
    releaseByPathNormalized(NormalizePath(path).c_str());
}

void Texture::releaseByPathNormalized(const char* path)
{
    TexResourceMgr::getSingleton()->releaseByKey(path);
}

void Texture::unuseByPath(const char* path)
{
    unuseByPathNormalized(NormalizePath(path).c_str());
}

void Texture::unuseByPathNormalized(const char* path)
{
    TexResourceMgr::getSingleton()->unuseByKey(path);
}

void Texture::releaseAndUnuseByPath(const char* path)
{
    releaseAndUnuseByPathNormalized(NormalizePath(path).c_str());
}

void Texture::releaseAndUnuseByPathNormalized(const char* path)
{
    TexResourceMgr::getSingleton()->releaseAndUnuseByKey(path);
}

void Texture::loadAndWait(Texture* texture)
{
    if (texture)
        ResHBase::load(texture);
}

void Texture::release(Texture* texture)
{
    if (texture)
        ResHBase::release(texture);
}

void Texture::unuse(Texture* texture)
{
    if (texture)
        ResHBase::unuse(texture);
}

void Texture::releaseAndUnuse(Texture* texture)
{
    if (texture)
        ResHBase::releaseAndUnuse(texture);
}

void Texture::addToManager(Texture* texture)
{
    if (texture)
        TexResourceMgr::getSingleton()->addResource(texture);
}

Texture* Texture::addAndLoad(Texture* texture)
{
    if (texture)
        TexResourceMgr::getSingleton()->addAndLoadResource(texture);
    // Hands the argument back, null included, so that creation and registration can be chained.
    return texture;
}

} // namespace Vantu
