/*
 * Turns a PVR version 3 file already in memory into TextureData. PVRTextureLoader::load reads and
 * checks the header first, then walks the levels, largest first, and records for each image a
 * pointer into the file buffer together with its size. For most formats that file-backed object is
 * the result and keeps the buffer in use. PVRTC1 takes one more step: the recorded levels are
 * expanded to RGBA8 in a new heap block, and the file-backed object is dropped. A refusal gives
 * null, and the owning pointers on the way out return whatever had been taken over.
 */
#include "engine_cpp/1-graphics/PVRTextureLoader.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-graphics/GraphicBackend.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/PVRTC.h"
#include "engine_cpp/1-graphics/TextureLoader.h"
#include "engine_cpp/1-memory/MemoryMgr.h"

#include <cstring>
#include <memory>

namespace Vantu {

namespace {

constexpr uint32_t kVersion3 = 0x03525650;
constexpr uint32_t kLegacyTag = 0x21525650;
constexpr uint32_t kLegacyTagOffset = 44;
constexpr uint32_t kPvrHeaderSize = 52;

// Byte offsets from the start of the file. The pixel format is 64 bits wide and is read as two
// halves, at 8 and at 12, which formatOf takes as low and high.
constexpr uint32_t kPvrOffsetPixelFormat = 8;
constexpr uint32_t kPvrOffsetChannelWidths = 12;
constexpr uint32_t kPvrOffsetHeight = 24;
constexpr uint32_t kPvrOffsetWidth = 28;
constexpr uint32_t kPvrOffsetDepth = 32;
constexpr uint32_t kPvrOffsetFaces = 40;
constexpr uint32_t kPvrOffsetMipCount = 44;
constexpr uint32_t kPvrOffsetMetadataSize = 48;

constexpr uint32_t kCubeFaces = 6;

// Packs the first letter into the lowest byte, the order in which a little-endian read sees the
// letters: channels('l', 'a') is 0x616c. The cast to uint8_t keeps a negative char from spreading
// its sign over the higher bytes.
constexpr uint32_t channels(char a, char b = 0, char c = 0, char d = 0)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
// Same byte order as channels, so that letter and width of one channel sit in the same position:
// widths(8, 8) is 0x0808.
constexpr uint32_t widths(uint8_t a, uint8_t b = 0, uint8_t c = 0, uint8_t d = 0)
{
    return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(d) << 24;
}

struct CompressedId
{
    uint32_t id;
    TextureFormat::Enum format;
};

// Used only when the high half of the pixel format is zero. An id absent from this table, 6 for
// example, is refused by formatOf.
constexpr CompressedId kCompressedIds[] = {
    {0, TextureFormat::PVRTC1_RGB_2bpp},
    {1, TextureFormat::PVRTC1_RGBA_2bpp},
    {2, TextureFormat::PVRTC1_RGB_4bpp},
    {3, TextureFormat::PVRTC1_RGBA_4bpp},
    {4, TextureFormat::PVRTC2_2bpp},
    {5, TextureFormat::PVRTC2_4bpp},
    {7, TextureFormat::BC1},
    {9, TextureFormat::BC2},
    {11, TextureFormat::BC3},
};

struct ChannelLayout
{
    uint32_t names;
    uint32_t widths;
    TextureFormat::Enum format;
};

// 8 bits per channel only: 5-6-5 or 16-bit channels would be mislabelled by any of these.
constexpr ChannelLayout kChannelLayouts[] = {
    {channels('a'), widths(8), TextureFormat::R8},
    {channels('l'), widths(8), TextureFormat::R8},
    {channels('l', 'a'), widths(8, 8), TextureFormat::RG8},
    {channels('r', 'g', 'b'), widths(8, 8, 8), TextureFormat::RGB8},
    {channels('r', 'g', 'b', 'a'), widths(8, 8, 8, 8), TextureFormat::RGBA8},
};

// Copies instead of casting the pointer, since the buffer need not be aligned for a 32-bit read.
// The value comes out in the machine's byte order, and the caller must have checked that offset +
// 4 bytes exist.
uint32_t readPvrU32(const uint8_t* data, uint32_t offset)
{
    uint32_t v;
    memcpy(&v, data + offset, sizeof(v));
    return v;
}

// Relies on the order of the enumeration: the four PVRTC1 formats must stay next to each other,
// from RGB 2bpp to RGBA 4bpp.
bool isPVRTC1(TextureFormat f)
{
    return f >= TextureFormat::PVRTC1_RGB_2bpp && f <= TextureFormat::PVRTC1_RGBA_4bpp;
}
bool isPVRTC1_2bpp(TextureFormat f)
{
    return f == TextureFormat::PVRTC1_RGB_2bpp || f == TextureFormat::PVRTC1_RGBA_2bpp;
}
bool isPowerOfTwo(uint32_t v)
{
    return v != 0 && (v & (v - 1)) == 0;
}
// Halves the side once per level but never goes below 1: a side of 8 gives 8, 4, 2, 1, and a 8 x 2
// texture still has a height of 1 at level 3.
uint32_t levelSide(uint32_t size, uint32_t mip)
{
    return (size >> mip) > 1 ? size >> mip : 1;
}
// Next multiple of to, for example (9 + 7) / 8 * 8 = 16; a value that is already a multiple stays
// as it is.
uint32_t roundUp(uint32_t v, uint32_t to)
{
    return (v + to - 1) / to * to;
}
uint32_t atLeast(uint32_t v, uint32_t least)
{
    return v > least ? v : least;
}

// A zero high half means that low is the id of a compressed format; otherwise low holds the
// channel letters and high their widths, and both must match a row exactly. The same letters in
// another order therefore end as Invalid, reported.
TextureFormat formatOf(uint32_t low, uint32_t high)
{
    if (high == 0)
    {
        for (const CompressedId& c : kCompressedIds)
        {
            if (c.id == low)
                return c.format;
        }
    }
    else
    {
        for (const ChannelLayout& l : kChannelLayouts)
        {
            if (l.names == low && l.widths == high)
                return l.format;
        }
    }
    VANTU_ASSERT(false, "PVR pixel format 0x%08x 0x%08x is not supported", low, high);
    return TextureFormat::Invalid;
}

// Bytes of one image at one level, computed in 64 bits so that a large size cannot wrap. Block
// formats count whole 4 x 4 blocks: BC1 at 5 x 5 is 2 x 2 blocks of 8 bytes, 32 in all. An unknown
// format gives 0, which load treats as a refusal.
uint64_t levelSize(TextureFormat format, uint32_t w, uint32_t h)
{
    const uint64_t blocks = uint64_t((w + 3) / 4) * ((h + 3) / 4);
    switch (format)
    {
    case TextureFormat::RGB8: return uint64_t(w) * h * 3;
    case TextureFormat::RGBA8: return uint64_t(w) * h * 4;
    case TextureFormat::R8: return uint64_t(w) * h;
    case TextureFormat::RG8: return uint64_t(w) * h * 2;
    case TextureFormat::BC1: return blocks * 8;
    case TextureFormat::BC2:
    case TextureFormat::BC3: return blocks * 16;
    case TextureFormat::PVRTC1_RGB_2bpp:
    // PVRTC1 stores at least 2 x 2 blocks, hence the smallest sides of 16 x 8 here and 8 x 8 at 4
    // bits. A 1 x 1 level still takes 32 bytes either way.
    case TextureFormat::PVRTC1_RGBA_2bpp: return (uint64_t(atLeast(w, 16)) * atLeast(h, 8) * 2 + 7) / 8;
    case TextureFormat::PVRTC1_RGB_4bpp:
    case TextureFormat::PVRTC1_RGBA_4bpp: return (uint64_t(atLeast(w, 8)) * atLeast(h, 8) * 4 + 7) / 8;
    // Blocks are 8 x 4 pixels and 8 bytes, so the width rounded up to 8 is already the byte count
    // of one row of blocks.
    case TextureFormat::PVRTC2_2bpp: return uint64_t(roundUp(w, 8)) * ((h + 3) / 4);
    case TextureFormat::PVRTC2_4bpp: return blocks * 8;
    default: VANTU_ASSERT(false); return 0;
    }
}

// Reported at the caller's line: the check that refused the file.
bool refusePvr(const char* reason, uint32_t a, uint32_t b,
               Vantu::SourceLocation where = Vantu::SourceLocation::current())
{
    return reportFailure(kAssertCategoryEngineData, "false", where, "PVR file refused: %s (%u, %u)", reason, a, b);
}

struct PvrHeader
{
    uint32_t width, height, mipCount, imageCount;
    TextureFormat format;
    // 64 bits, because the header size plus a 32-bit metadata size from the file can exceed 32
    // bits.
    uint64_t dataOffset;
};

bool formatUsable(TextureFormat format)
{
    // Nothing expands PVRTC2: it goes to the GPU as it is, or not at all.
    if (format != TextureFormat::PVRTC2_2bpp && format != TextureFormat::PVRTC2_4bpp)
        return true;
    GraphicBackend* backend = GraphicContext::GetBackend();
    if (backend && backend->IsTextureFormatSupported(format, 0))
        return true;
    // Reached as well when no back end exists yet: without one, nothing can vouch for the format.
    VANTU_ASSERT_CAT(kAssertCategoryEngineData, false, "PVR file refused: %s is not supported by the GPU",
                     TextureFormat::GetName(format));
    return false;
}

// Fills h and gives true only when every check passes; after false, h may be partly filled and
// must not be used. The length check comes first because the reads after it do not check their
// offsets.
bool readPvrHeader(const uint8_t* data, uint32_t size, PvrHeader& h)
{
    if (size < kPvrHeaderSize)
        return refusePvr("shorter than its header", size, kPvrHeaderSize);
    if (readPvrU32(data, 0) != kVersion3)
    {
        VANTU_ASSERT(false, "PVR version 0x%08x is not supported", readPvrU32(data, 0));
        return false;
    }
    const uint32_t depth = readPvrU32(data, kPvrOffsetDepth);
    if (depth > 1)
    {
        VANTU_ASSERT(false, "PVR volume textures are not supported");
        return false;
    }
    h.format = formatOf(readPvrU32(data, kPvrOffsetPixelFormat), readPvrU32(data, kPvrOffsetChannelWidths));
    if (!(h.format < TextureFormat::Invalid) || !formatUsable(h.format))
        return false;
    h.width = readPvrU32(data, kPvrOffsetWidth);
    h.height = readPvrU32(data, kPvrOffsetHeight);
    h.mipCount = readPvrU32(data, kPvrOffsetMipCount);
    // A mip count of 0 is taken as the base level alone.
    h.mipCount = h.mipCount ? h.mipCount : 1;
    const uint32_t faces = readPvrU32(data, kPvrOffsetFaces);
    h.dataOffset = uint64_t(kPvrHeaderSize) + readPvrU32(data, kPvrOffsetMetadataSize);
    if (h.width == 0 || h.height == 0 || h.width > kMaxTextureDimension || h.height > kMaxTextureDimension)
        return refusePvr("size", h.width, h.height);
    if (!VANTU_VERIFY(faces == kCubeFaces || faces == 1, "header->u32NumFaces == 6 || header->u32NumFaces == 1"))
        return false;
    h.imageCount = faces;
    // The larger side decides how long the mip chain may be. The second limit is that of
    // TextureData, whose per-image arrays load indexes by mip.
    const uint32_t most = GetMaxMipCount(h.width > h.height ? h.width : h.height);
    if (h.mipCount > most || h.mipCount > TextureData::kMaxMips)
        return refusePvr("mip count", h.mipCount, most);
    // An offset equal to the file size passes here; load then refuses the first level, which has
    // no bytes left.
    if (h.dataOffset > size)
        return refusePvr("metadata past the end of the file", uint32_t(h.dataOffset - kPvrHeaderSize), size);
    // Checked before anything is allocated, since PVRTC::decompress refuses such sizes. Halving a
    // power of two down to 1 gives powers of two, so the smaller levels need no check of their
    // own.
    if (isPVRTC1(h.format) && !(isPowerOfTwo(h.width) && isPowerOfTwo(h.height)))
        return refusePvr("PVRTC1 size not a power of two", h.width, h.height);
    return true;
}

// Lets a unique_ptr hand the file buffer back to TextureLoader on every early return of load.
struct PvrFileDataReturn
{
    void operator()(uint8_t* data) const { TextureLoader::FreeFileData(data); }
};

struct PvrHeapFree
{
    void operator()(uint8_t* block) const { MemoryMgr::getGlobalHeap()->free(block, __FILE__, __LINE__); }
};

// The casts to 16 bits rely on the limits readPvrHeader has enforced. m_images must be sized here
// before any level is recorded in it.
void describe(TextureData& d, const PvrHeader& h, TextureFormat format)
{
    d.m_width = static_cast<uint16_t>(h.width);
    d.m_height = static_cast<uint16_t>(h.height);
    d.m_depth = 1;
    d.m_mipmapCount = static_cast<uint16_t>(h.mipCount);
    d.m_imageCount = static_cast<uint16_t>(h.imageCount);
    d.m_format = format;
    d.m_images.resize(h.imageCount);
}

// The PVRTC1 levels of the file data, each expanded to RGBA8 in one new block, in the same
// order. Null (reported) when the block would be too large.
TextureData* expandPVRTC1(const TextureData& file, const PvrHeader& h)
{
    // Sums all levels of all images before allocating: 8 x 8 with four levels is (64 + 16 + 4 + 1)
    // * 4 = 340 bytes for one image and 2040 for a cube.
    uint64_t total = 0;
    for (uint32_t mip = 0; mip < h.mipCount; ++mip)
        total += uint64_t(levelSide(h.width, mip)) * levelSide(h.height, mip) * 4 * h.imageCount;
    if (total > kMaxDecodedBytes)
    {
        refusePvr("expanded PVRTC1 too large", uint32_t(total >> 20), uint32_t(kMaxDecodedBytes >> 20));
        return nullptr;
    }
    std::unique_ptr<uint8_t, PvrHeapFree> block(
        static_cast<uint8_t*>(MemoryMgr::getGlobalHeap()->alloc(total, 16, __FILE__, __LINE__)));
    if (!block)
        return nullptr;

    const bool is2bpp = isPVRTC1_2bpp(h.format);
    // Taken before the block changes hands in the next line, because block.get() is null after the
    // release.
    uint8_t* position = block.get();
    std::unique_ptr<PVRTextureData_FromMem> expanded(new PVRTextureData_FromMem(block.release()));
    describe(*expanded, h, TextureFormat::RGBA8);
    // Level outside, image inside, as load recorded them, so the new block keeps the order of the
    // file.
    for (uint32_t mip = 0; mip < h.mipCount; ++mip)
    {
        const uint32_t w = levelSide(h.width, mip);
        const uint32_t ht = levelSide(h.height, mip);
        const uint32_t bytes = w * ht * 4;
        for (uint32_t image = 0; image < h.imageCount; ++image)
        {
            // Sizes were checked against the file when the levels were recorded.
            if (!PVRTC::decompress(file.m_images[image].m_pixels[mip], file.m_images[image].m_sizes[mip], is2bpp, w, ht,
                                   position))
            {
                // Returning here destroys expanded, which frees the whole block with the levels
                // already written.
                refusePvr("PVRTC1 level could not be expanded", w, ht);
                return nullptr;
            }
            expanded->m_images[image].m_pixels[mip] = position;
            expanded->m_images[image].m_sizes[mip] = bytes;
            position += bytes;
        }
    }
    return expanded.release();
}

} // namespace

PVRTextureData_FromFile::~PVRTextureData_FromFile()
{
    // Without the flag the buffer stays the caller's and must outlive this object, whose level
    // pointers lead into it.
    if (m_freeData)
        TextureLoader::FreeFileData(m_fileData);
}

PVRTextureData_FromMem::~PVRTextureData_FromMem()
{
    MemoryMgr::getGlobalHeap()->free(m_block, __FILE__, __LINE__);
}

bool isPVR3Header(const uint8_t* data, uint32_t size)
{
    // The order matters: null and length are ruled out before the four bytes are read.
    return data && size >= 4 && readPvrU32(data, 0) == kVersion3;
}

bool isLegacyPVRHeader(const uint8_t* data, uint32_t size)
{
    return data && size >= kLegacyTagOffset + 4 && readPvrU32(data, kLegacyTagOffset) == kLegacyTag;
}

// With freeData the buffer belongs to this call from the first line, and later to the object it
// returns or drops. Without it the caller keeps the buffer, which must stay alive as long as a
// file-backed result does.
TextureData* PVRTextureLoader::load(uint8_t* data, uint32_t size, bool freeData, const ImageLimits& limits)
{
    // Owned from here on when asked: every refusal gives it back.
    std::unique_ptr<uint8_t, PvrFileDataReturn> owned(freeData ? data : nullptr);
    PvrHeader h;
    // Evaluated left to right, so acceptSize sees h only after readPvrHeader has filled it.
    if (!data || !readPvrHeader(data, size, h) || !limits.acceptSize("PVR", h.width, h.height, 0))
        return nullptr;

    // The file-backed object takes over the duty to free; were owned to keep it too, the buffer
    // would be given back twice.
    owned.release();
    std::unique_ptr<PVRTextureData_FromFile> file(new PVRTextureData_FromFile(data, freeData));
    describe(*file, h, h.format);
    // Levels follow each other without gaps, all images of one level before the next level. A BC1
    // file of 8 x 8 with two levels and no metadata puts them at 52 and 84 and needs 92 bytes.
    uint64_t position = h.dataOffset;
    for (uint32_t mip = 0; mip < h.mipCount; ++mip)
    {
        const uint32_t w = levelSide(h.width, mip);
        const uint32_t ht = levelSide(h.height, mip);
        const uint64_t bytes = levelSize(h.format, w, ht);
        for (uint32_t image = 0; image < h.imageCount; ++image)
        {
            if (bytes == 0 || position + bytes > size)
            {
                // The report takes 32-bit values, so an end beyond that range is shown as
                // UINT32_MAX.
                refusePvr("levels past the end of the file",
                          uint32_t(position + bytes > UINT32_MAX ? UINT32_MAX : position + bytes), size);
                return nullptr;
            }
            file->m_images[image].m_pixels[mip] = data + position;
            file->m_images[image].m_sizes[mip] = static_cast<uint32_t>(bytes);
            position += bytes;
        }
    }
    if (!isPVRTC1(h.format))
        return file.release();
    // The file-backed data goes (with the file when asked) once the levels are expanded.
    return expandPVRTC1(*file, h);
}

} // namespace Vantu
