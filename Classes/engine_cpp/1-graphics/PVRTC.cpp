/*
 * Expands PVRTC data, at 2 or 4 bits per pixel, to RGBA8. Each block carries two colours, A and B,
 * and a modulation value for its pixels. For each pixel, expandLevel interpolates both colours
 * between the four surrounding blocks and mixes the two results by the pixel's weight. Those four
 * blocks are kept unpacked in a window that slides along the row, so a block is read again only
 * when the window moves. decompress checks the sizes first, because the wrapping and block
 * addressing below hold only for powers of two.
 */
#include "engine_cpp/1-graphics/PVRTC.h"

#include <bit>
#include <cstring>

namespace Vantu {
namespace PVRTC {

namespace {

constexpr uint32_t kBlockHeight = 4;
constexpr uint32_t kWindowRows = 8;
constexpr uint32_t kWindowColumns = 16;

// Weights are eighths of colour B: 0 gives A alone, 3 gives five parts A to three parts B, and 8
// gives B alone.
constexpr int32_t kStandardWeights[4] = {0, 3, 5, 8};
constexpr int32_t kPunchThroughWeights[4] = {0, 4, 4, 8};

// Shares the lowest bit of colour A, so it has to be masked off before that colour is unpacked.
constexpr uint32_t kModeBit = 1u;
constexpr uint32_t kOpaqueBit = 0x8000u;
// A block's colour word: colour A in the low half, colour B in the high one.
constexpr uint32_t kColourAMask = 0xFFFFu;
constexpr uint32_t kColourBShift = 16;
constexpr uint32_t kFiveBits = 31;
constexpr uint32_t kTranslucentMask = 0x1E;
constexpr uint32_t kLowNibble = 0xF;
constexpr uint32_t kAlphaMask = 0xE;
constexpr uint32_t kTwoBits = 3;
constexpr int32_t kOpaqueAlpha = 15;
constexpr int32_t kPunchThroughValue = 2;

// Unpacked channels run 0 to 31 and alpha 0 to 15; interpolate widens them to 0 to 255.
struct Colour
{
    int32_t r, g, b, a;
};

struct Block
{
    uint32_t modulation;
    uint32_t colours;
};

// Holds two by two blocks. At 4 bits per pixel blocks are 4 wide, so only the first 8 columns are
// used.
struct Window
{
    int32_t value[kWindowRows][kWindowColumns];
    int32_t mode[kWindowRows][kWindowColumns];
};

bool isPowerOfTwo(uint32_t v)
{
    // Zero needs its own test, since 0 & (0 - 1) is 0 as well.
    return v != 0 && (v & (v - 1)) == 0;
}

uint32_t blocksAcross(bool is2bpp, uint32_t width)
{
    const uint32_t n = width / (is2bpp ? 8u : 4u);
    // A grid is at least two blocks on a side, so a 4-pixel-wide level at 4 bits per pixel still
    // stores two columns.
    return n < 2 ? 2 : n;
}

uint32_t blocksDown(uint32_t height)
{
    const uint32_t n = height / kBlockHeight;
    return n < 2 ? 2 : n;
}

// Morton order over the square part of the grid, the rest of the longer side above it. A block's
// index is the sum of a part from its column and a part from its row.
struct Twiddle
{
    // Both sides are powers of two, so the trailing zeros of the shorter one give its bit count.
    // On a square grid the row counts as the longer side, but it has no bits above m_k to add.
    Twiddle(uint32_t xb, uint32_t yb)
        : m_k(static_cast<uint32_t>(std::countr_zero(xb < yb ? xb : yb))), m_longerIsX(yb < xb)
    {
    }
    uint32_t column(uint32_t bx) const { return part(bx, 1, m_longerIsX); }
    uint32_t row(uint32_t by) const { return part(by, 0, !m_longerIsX); }

private:
    uint32_t part(uint32_t v, uint32_t bitOffset, bool longer) const
    {
        // Column bits go to odd positions and row bits to even ones, so the two parts never
        // overlap. In a grid of 8x4 blocks m_k is 2: column 5 gives 2 for its low bits plus 16 for
        // its high bit, row 1 gives 1, and the block's index is 19.
        uint32_t t = 0;
        for (uint32_t i = 0; i < m_k; ++i)
            t |= ((v >> i) & 1u) << (2 * i + bitOffset);
        return longer ? t | ((v >> m_k) << (2 * m_k)) : t;
    }

    uint32_t m_k;
    bool m_longerIsX;
};

inline Block readBlock(const uint8_t* data, uint32_t index)
{
    const uint8_t* p = data + 8u * index;
    Block b;
    // Assembled byte by byte, so neither the data's alignment nor the host's byte order matters.
    b.modulation = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    b.colours = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
    return b;
}

inline Colour unpackColour(uint32_t c, bool isA)
{
    Colour out;
    if (c & kOpaqueBit)
    {
        out.r = int32_t((c >> 10) & kFiveBits);
        out.g = int32_t((c >> 5) & kFiveBits);
        out.b = int32_t(c & kFiveBits);
        // The top bit fills the cleared lowest one: 30 becomes 31, while 14 stays 14.
        if (isA)
            out.b |= out.b >> 4; // its lowest bit is the mode bit
        out.a = kOpaqueAlpha;
    }
    else
    {
        // Four stored bits are widened to five by repeating the top bit: 15 becomes 30, then 31.
        const int32_t r = int32_t((c >> 7) & kTranslucentMask);
        const int32_t g = int32_t((c >> 3) & kTranslucentMask);
        out.r = r | (r >> 4);
        out.g = g | (g >> 4);
        out.b = int32_t(c & kLowNibble) * 2;
        // Colour A has only three blue bits left once the mode bit is masked off, hence the
        // shorter shift: its largest nibble, 14, becomes 28, then 31.
        out.b |= out.b >> (isA ? 3 : 4);
        // Three stored bits, doubled: 0 to 14, so a colour in this form never reaches
        // kOpaqueAlpha.
        out.a = int32_t((c >> 11) & kAlphaMask);
    }
    return out;
}

inline void unpackModulation(const Block& block, bool is2bpp, uint32_t rowOffset, uint32_t columnOffset, Window& w)
{
    const uint32_t m = block.colours & kModeBit;
    uint32_t bits = block.modulation;
    if (!is2bpp)
    {
        for (uint32_t i = 0; i < 4; ++i)
        {
            for (uint32_t k = 0; k < 4; ++k)
            {
                w.mode[rowOffset + i][columnOffset + k] = int32_t(m);
                w.value[rowOffset + i][columnOffset + k] = int32_t(bits & kTwoBits);
                bits >>= 2;
            }
        }
        return;
    }
    for (uint32_t i = 0; i < 4; ++i)
    {
        for (uint32_t k = 0; k < 8; ++k)
        {
            int32_t& value = w.value[rowOffset + i][columnOffset + k];
            w.mode[rowOffset + i][columnOffset + k] = int32_t(m);
            if (m == 0)
            {
                // One bit per pixel, stretched to the end values 0 and 3, whose weights are 0 and
                // 8.
                value = (bits >> (8 * i + k)) & 1u ? 3 : 0;
            }
            else if (((i + k) & 1u) == 0)
            {
                // Sixteen of the 32 cells take two bits each, using up the 32-bit word. Window
                // offsets are even, so a cell's parity in the block is also its parity in the
                // window, which modulationWeight relies on.
                value = int32_t(bits & kTwoBits);
                bits >>= 2;
            }
        }
    }
}

inline int32_t interpolateChannel(int32_t p, int32_t q, int32_t r, int32_t s, int32_t u, int32_t v, int32_t bw)
{
    // Avoids division by leaving the result scaled by 4 * bw: a flat 31 gives 496 at 4 bits per
    // pixel and 992 at 2.
    const int32_t top = p * bw + (q - p) * u;
    const int32_t bottom = r * bw + (s - r) * u;
    return top * 4 + v * (bottom - top);
}

inline Colour interpolate(const Colour (&c)[4], int32_t u, int32_t v, bool is2bpp)
{
    const int32_t bw = is2bpp ? 8 : 4;
    Colour out;
    out.r = interpolateChannel(c[0].r, c[1].r, c[2].r, c[3].r, u, v, bw);
    out.g = interpolateChannel(c[0].g, c[1].g, c[2].g, c[3].g, u, v, bw);
    out.b = interpolateChannel(c[0].b, c[1].b, c[2].b, c[3].b, u, v, bw);
    out.a = interpolateChannel(c[0].a, c[1].a, c[2].a, c[3].a, u, v, bw);
    if (is2bpp)
    {
        // Brings alpha to the 4-bit mode's scale, so that the last step can serve both.
        out.a >>= 1;
        out.r = (out.r >> 2) + (out.r >> 7);
        out.g = (out.g >> 2) + (out.g >> 7);
        out.b = (out.b >> 2) + (out.b >> 7);
    }
    else
    {
        // Removes the scale and widens to 8 bits at once: 496 gives 248 + 7 = 255.
        out.r = (out.r >> 1) + (out.r >> 6);
        out.g = (out.g >> 1) + (out.g >> 6);
        out.b = (out.b >> 1) + (out.b >> 6);
    }
    // A full alpha of 15 arrives as 240 and becomes 255.
    out.a += out.a >> 4;
    return out;
}

// The weight of the pixel's window cell, and whether the pixel is punched through.
inline int32_t modulationWeight(const Window& w, uint32_t x, uint32_t y, bool is2bpp, bool& punchThrough)
{
    const uint32_t bw = is2bpp ? 8 : 4;
    // The window starts half a block before the pixel, so a pixel in the first half of its block
    // lies in the window's right block. With 4-wide blocks, x = 5 maps to column 5 and x = 2 to
    // column 2. Rows work the same way.
    uint32_t column = x % bw;
    column += column < bw / 2 ? bw : 0;
    uint32_t row = y % kBlockHeight;
    row += row < 2 ? kBlockHeight : 0;
    const int32_t mode = w.mode[row][column];
    const int32_t value = w.value[row][column];
    punchThrough = false;
    if (!is2bpp)
    {
        if (mode == 0)
            return kStandardWeights[value];
        punchThrough = value == kPunchThroughValue;
        return kPunchThroughWeights[value];
    }
    if (mode == 1 && ((row + column) & 1u) != 0)
    {
        // Cells around an odd cell always lie inside the window: rows 2-5, columns 4-11 hold
        // every pixel's cell, so the neighbours stay within rows 1-6 and columns 3-12. They are
        // even cells, which every block writes: the odd cells a mode-1 block keeps are read by
        // nothing.
        const int32_t sum = kStandardWeights[w.value[row - 1][column]] + kStandardWeights[w.value[row + 1][column]] +
                            kStandardWeights[w.value[row][column - 1]] + kStandardWeights[w.value[row][column + 1]];
        // Rounded mean of the four neighbours: weights 8, 8, 5 and 0 sum to 21 and give 5.
        return (sum + 2) / 4;
    }
    return kStandardWeights[value];
}

} // namespace

size_t GetCompressedSize(bool is2bpp, uint32_t width, uint32_t height)
{
    // Blocks take 8 bytes. A 4x4 level at 4 bits per pixel needs 32, because of the two-block
    // minimum.
    return size_t(blocksAcross(is2bpp, width)) * blocksDown(height) * 8u;
}

namespace {

// One level; the block width is a constant here, so every division by it is a shift.
template <bool kIs2bpp>
void expandLevel(const uint8_t* data, uint32_t width, uint32_t height, uint8_t* output)
{
    constexpr uint32_t bw = kIs2bpp ? 8 : 4;
    const uint32_t xb = blocksAcross(kIs2bpp, width);
    const uint32_t yb = blocksDown(height);

    Window window;
    // Mode-1 blocks leave their odd cells unwritten, and the slide below copies them along, so
    // they must start with a defined value.
    memset(&window, 0, sizeof(window));
    Colour colourA[4] = {};
    Colour colourB[4] = {};
    // No block has this index, so the first pixel unpacks all four.
    uint32_t previous[4] = {UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX};

    const Twiddle twiddle(xb, yb);
    // P, Q, R, S: top left, top right, bottom left, bottom right of the window.
    auto unpack = [&](uint32_t i, uint32_t blockIndex) {
        const Block block = readBlock(data, blockIndex);
        colourA[i] = unpackColour(block.colours & kColourAMask & ~kModeBit, true);
        colourB[i] = unpackColour(block.colours >> kColourBShift, false);
        // Bit 0 of i selects the right half of the window, bit 1 the lower half.
        unpackModulation(block, kIs2bpp, (i & 2u) ? kBlockHeight : 0, (i & 1u) ? bw : 0, window);
        previous[i] = blockIndex;
    };
    for (uint32_t y = 0; y < height; ++y)
    {
        // Masking wraps around the edge: at height 16, y = 0 gives 14 / 4 = 3, the last block row,
        // and by1 wraps to 0.
        const uint32_t by0 = ((int32_t(y) - 2) & int32_t(height - 1)) / kBlockHeight;
        const uint32_t by1 = (by0 + 1) & (yb - 1);
        const uint32_t row0 = twiddle.row(by0);
        const uint32_t row1 = twiddle.row(by1);
        // Zero at a block's centre row, where the upper blocks count alone: y = 2 gives 0 and y =
        // 0 gives 2.
        const int32_t v = int32_t((y + 2) % kBlockHeight);
        uint32_t index[4] = {};
        // Reset on each row, since the row parts of the addresses may have changed.
        uint32_t indexedColumn = UINT32_MAX;
        for (uint32_t x = 0; x < width; ++x)
        {
            const uint32_t bx0 = ((int32_t(x) - int32_t(bw / 2)) & int32_t(width - 1)) / bw;
            // The four addresses change only with the block column.
            if (bx0 != indexedColumn)
            {
                const uint32_t column0 = twiddle.column(bx0);
                const uint32_t column1 = twiddle.column((bx0 + 1) & (xb - 1));
                index[0] = column0 + row0;
                index[1] = column1 + row0;
                index[2] = column0 + row1;
                index[3] = column1 + row1;
                indexedColumn = bx0;
            }
            if (memcmp(index, previous, sizeof(index)) != 0)
            {
                if (index[0] == previous[1] && index[2] == previous[3])
                {
                    // One block to the right: the right half moves left as it is. Cells a
                    // re-unpack would keep are never read (see modulationWeight), so this
                    // equals unpacking all four again.
                    colourA[0] = colourA[1];
                    colourA[2] = colourA[3];
                    colourB[0] = colourB[1];
                    colourB[2] = colourB[3];
                    for (uint32_t r = 0; r < kWindowRows; ++r)
                    {
                        // The right half must move before unpack(1) and unpack(3) overwrite it.
                        // Source and destination are adjacent, so memcpy sees no overlap.
                        memcpy(&window.value[r][0], &window.value[r][bw], bw * sizeof(int32_t));
                        memcpy(&window.mode[r][0], &window.mode[r][bw], bw * sizeof(int32_t));
                    }
                    previous[0] = index[0];
                    previous[2] = index[2];
                    unpack(1, index[1]);
                    unpack(3, index[3]);
                }
                else
                {
                    for (uint32_t i = 0; i < 4; ++i)
                        unpack(i, index[i]);
                }
            }
            const int32_t u = int32_t((x + bw / 2) % bw);
            const Colour a = interpolate(colourA, u, v, kIs2bpp);
            const Colour b = interpolate(colourB, u, v, kIs2bpp);
            bool punchThrough = false;
            const int32_t weight = modulationWeight(window, x, y, kIs2bpp, punchThrough);

            uint8_t* out = output + 4u * (size_t(y) * width + x);
            // With a = 100, b = 200 and weight 3, this is (300 + 800) >> 3 = 137.
            out[0] = uint8_t(((b.r - a.r) * weight + a.r * 8) >> 3);
            out[1] = uint8_t(((b.g - a.g) * weight + a.g * 8) >> 3);
            out[2] = uint8_t(((b.b - a.b) * weight + a.b * 8) >> 3);
            out[3] = punchThrough ? 0 : uint8_t(((b.a - a.a) * weight + a.a * 8) >> 3);
        }
    }
}

} // namespace

bool decompress(const void* compressed, size_t compressedSize, bool is2bpp, uint32_t width, uint32_t height,
                uint8_t* output)
{
    // Zero sizes fail here too. The output must have room for width * height * 4 bytes, which the
    // caller has to ensure.
    if (!compressed || !output || !isPowerOfTwo(width) || !isPowerOfTwo(height))
        return false;
    // Block indices stay below the grid's block count, so this one test covers the reads in
    // expandLevel. Extra bytes are ignored.
    if (compressedSize < GetCompressedSize(is2bpp, width, height))
        return false;
    const uint8_t* data = static_cast<const uint8_t*>(compressed);
    if (is2bpp)
        expandLevel<true>(data, width, height, output);
    else
        expandLevel<false>(data, width, height, output);
    return true;
}

} // namespace PVRTC
} // namespace Vantu
