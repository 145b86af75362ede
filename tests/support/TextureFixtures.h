#pragma once
// Texture files made in memory by the tests: DDS and PVR headers written field by field, PNGs
// through LodePNG's encoder, TGA and PGM by hand.

#include "engine_cpp/1-memory/MemoryMgr.h"
#include "engine_win32/1-files/WinFileMgr.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vtest {

using Bytes = std::vector<uint8_t>;

inline void putU32(Bytes& b, size_t offset, uint32_t v)
{
    if (b.size() < offset + 4)
        b.resize(offset + 4, 0);
    memcpy(&b[offset], &v, 4);
}

inline uint32_t fourCC(const char* s)
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

struct DDSFile
{
    uint32_t width = 4, height = 4, depth = 0, mips = 0;
    uint32_t flags = 0x41, code = 0, bits = 32;
    uint32_t masks[4] = {0xFF, 0xFF00, 0xFF0000, 0xFF000000}; // R, G, B, A
    bool dx10 = false;
    uint32_t dxgi = 28, arraySize = 1;
    uint32_t headerSize = 124;
    Bytes payload;

    Bytes bytes() const
    {
        Bytes b(dx10 ? 148 : 128, 0);
        memcpy(b.data(), "DDS ", 4);
        putU32(b, 4, headerSize);
        putU32(b, 12, height);
        putU32(b, 16, width);
        putU32(b, 24, depth);
        putU32(b, 28, mips);
        putU32(b, 76, 32);
        putU32(b, 80, dx10 ? 4u : flags);
        putU32(b, 84, dx10 ? fourCC("DX10") : code);
        putU32(b, 88, bits);
        for (int i = 0; i < 4; ++i)
            putU32(b, 92 + 4 * i, masks[i]);
        if (dx10)
        {
            putU32(b, 128, dxgi);
            putU32(b, 132, 3);
            putU32(b, 140, arraySize);
        }
        b.insert(b.end(), payload.begin(), payload.end());
        return b;
    }
};

struct PVRFile
{
    uint32_t formatLow = 0, formatHigh = 0;
    uint32_t width = 4, height = 4, depth = 1, faces = 1, mips = 1, metadata = 0;
    uint32_t version = 0x03525650;
    uint32_t claimedMetadata = UINT32_MAX; // written in place of the real metadata size when set
    Bytes payload;

    static uint32_t names(const char* c)
    {
        uint32_t v = 0;
        for (int i = 0; c[i] && i < 4; ++i)
            v |= uint32_t(uint8_t(c[i])) << (8 * i);
        return v;
    }
    static uint32_t widths(uint8_t a, uint8_t b = 0, uint8_t c = 0, uint8_t d = 0)
    {
        return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(d) << 24;
    }

    Bytes bytes() const
    {
        Bytes b(52, 0);
        putU32(b, 0, version);
        putU32(b, 8, formatLow);
        putU32(b, 12, formatHigh);
        putU32(b, 24, height);
        putU32(b, 28, width);
        putU32(b, 32, depth);
        putU32(b, 36, 1);
        putU32(b, 40, faces);
        putU32(b, 44, mips);
        putU32(b, 48, claimedMetadata != UINT32_MAX ? claimedMetadata : metadata);
        b.resize(b.size() + metadata, 0xAB);
        b.insert(b.end(), payload.begin(), payload.end());
        return b;
    }
};

// LodePNG colour types.
enum PngColour : unsigned
{
    kPngGrey = 0,
    kPngRGB = 2,
    kPngPalette = 3,
    kPngGreyAlpha = 4,
    kPngRGBA = 6,
};

// A PNG stored in exactly that colour type and bit depth; raw holds its samples as PNG orders
// them (16-bit ones big-endian, palette images as indices); palette as RGBA quadruplets.
Bytes encodePng(const Bytes& raw, unsigned width, unsigned height, PngColour colour, unsigned bitDepth,
                const Bytes& palette = {});

// An uncompressed TGA, top row first: 1 (grey), 2 (grey + alpha), 3 (BGR) or 4 (BGRA) bytes
// per pixel.
inline Bytes makeTga(const Bytes& pixels, uint16_t width, uint16_t height, uint8_t bytesPerPixel)
{
    Bytes b(18, 0);
    b[2] = bytesPerPixel <= 2 ? 3 : 2;
    b[12] = uint8_t(width);
    b[13] = uint8_t(width >> 8);
    b[14] = uint8_t(height);
    b[15] = uint8_t(height >> 8);
    b[16] = uint8_t(bytesPerPixel * 8);
    b[17] = uint8_t(0x20 | (bytesPerPixel == 2 || bytesPerPixel == 4 ? 8 : 0));
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

inline Bytes makePgm(const Bytes& pixels, unsigned width, unsigned height)
{
    const std::string head = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    Bytes b(head.begin(), head.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// The process file manager while it lives; counts the file data given back to it.
class CountingFileMgr : public Vantu::WinFileMgr
{
public:
    CountingFileMgr() { init(); }
    void freeFileData(void* data) override
    {
        ++m_frees;
        WinFileMgr::freeFileData(data);
    }
    int m_frees = 0;
};

// The bytes in an engine-heap block of exactly their size (so a read past them is caught), as
// the file manager hands a file over.
inline uint8_t* heapCopy(const Bytes& b)
{
    uint8_t* p = static_cast<uint8_t*>(
        Vantu::MemoryMgr::getGlobalHeap()->alloc(b.empty() ? 1 : b.size(), 16, __FILE__, __LINE__));
    if (!b.empty())
        memcpy(p, b.data(), b.size());
    return p;
}

} // namespace vtest
