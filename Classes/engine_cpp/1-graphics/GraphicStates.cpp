/*
 * Gives render states and vertex declarations an identity. Each inputOf overload writes the fields
 * that count into a HashInput byte buffer in a fixed order; hashState hashes that buffer and
 * isSameState compares two of them. Since both use the same bytes, equal states have equal hashes,
 * while a hash collision cannot make two different states compare equal.
 */
#include "engine_cpp/1-graphics/GraphicStates.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-texts/FNV1a.h"

#include <cstring>

namespace Vantu {

template <uint32_t kBits>
bool BitField<kBits>::get(uint32_t pos) const
{
    if (!(pos < kBitSize))
    {
        VANTU_REPORT(-1, "pos < kBitSize");
        return false;
    }
    return (m_bits >> pos) & 1u;
}

template <uint32_t kBits>
void BitField<kBits>::set(uint32_t pos, bool value)
{
    if (!(pos < kBitSize))
    {
        VANTU_REPORT(-1, "pos < kBitSize");
        return;
    }
    // The arithmetic is done in int, and the cast cuts it back to the byte: clearing bit 0 of 0x05
    // leaves 0x04.
    m_bits = static_cast<uint8_t>(value ? (m_bits | (1u << pos)) : (m_bits & ~(1u << pos)));
}

// The member bodies are defined in this source file, so other files can link only against the
// widths instantiated here.
template struct BitField<RasterStateDesc::kMaxClipPlanes>;

BlendStateDesc BlendStateDesc::withFactors(uint8_t srcColor, uint8_t dstColor, uint8_t srcAlpha, uint8_t dstAlpha)
{
    BlendStateDesc d;
    d.m_targets[0].m_srcColor = srcColor;
    d.m_targets[0].m_dstColor = dstColor;
    d.m_targets[0].m_srcAlpha = srcAlpha;
    d.m_targets[0].m_dstAlpha = dstAlpha;
    return d;
}

namespace {

// The hash input of a description, which is also what two descriptions must share to be one.
struct HashInput
{
    // The longest input is a blend state with 8 targets: 16 bytes of constant colour + 8 x 9 = 88.
    // put relies on the room being there, so count any new field against the 96.
    uint8_t bytes[96];
    uint32_t size = 0;

    void put(uint8_t b) { bytes[size++] = b; }
    void put(const void* p, uint32_t n)
    {
        std::memcpy(bytes + size, p, n);
        size += n;
    }
    uint32_t hash() const { return fnv1a32(bytes, size); }
    bool operator==(const HashInput& o) const { return size == o.size && std::memcmp(bytes, o.bytes, size) == 0; }
};

HashInput inputOf(const BlendStateDesc& d)
{
    HashInput in;
    in.put(&d.m_constant.r, 4);
    in.put(&d.m_constant.g, 4);
    in.put(&d.m_constant.b, 4);
    in.put(&d.m_constant.a, 4);
    // The count itself is not written, but it sets the input's length, so states with 1 and 2
    // targets differ. Counts above 8 are read as 8.
    const uint32_t count = d.m_count <= BlendStateDesc::kMaxTargets ? d.m_count : BlendStateDesc::kMaxTargets;
    for (uint32_t i = 0; i < count; ++i)
    {
        const BlendTargetDesc& t = d.m_targets[i];
        in.put(t.m_srcColor);
        in.put(t.m_dstColor);
        in.put(t.m_srcAlpha);
        in.put(t.m_dstAlpha);
        in.put(t.m_op);
        // One byte per channel bit; mask bits above the fourth do not affect identity.
        for (uint32_t bit = 0; bit < 4; ++bit)
            in.put((t.m_writeMask >> bit) & 1u);
    }
    return in;
}

HashInput inputOf(const DepthStateDesc& d)
{
    HashInput in;
    in.put(d.m_flags & DepthStateDesc::kDepthWrite);
    in.put(d.m_compare);
    return in;
}

HashInput inputOf(const StencilStateDesc& d)
{
    HashInput in;
    in.put(d.m_reference);
    in.put(d.m_readMask);
    in.put(d.m_writeMask);
    in.put(d.m_compare);
    in.put(d.m_failOp);
    in.put(d.m_depthFailOp);
    in.put(d.m_passOp);
    return in;
}

HashInput inputOf(const RasterStateDesc& d)
{
    HashInput in;
    in.put(d.m_faceMode);
    for (uint32_t bit = 0; bit < RasterStateDesc::kMaxClipPlanes; ++bit)
        in.put((d.m_clipPlanes.m_bits >> bit) & 1u);
    // Floats are taken as raw bytes, so 0.0 and -0.0 make different states.
    in.put(&d.m_depthBiasUnits, 4);
    in.put(&d.m_slopeScaledDepthBias, 4);
    return in;
}

// Every entry up to and including the end entry.
HashInput inputOf(const VertexDecl& d)
{
    HashInput in;
    uint32_t i = 0;
    while (i < kMaxVertexAttributes && !d.m_attributes[i].isEnd())
        in.put(&d.m_attributes[i++], 4);
    // The end entry is written even when all 12 attributes are in use, so each input closes the
    // same way.
    const VertexAttribute end{};
    in.put(&end, 4);
    return in;
}

} // namespace

uint32_t hashState(const BlendStateDesc& desc)
{
    return inputOf(desc).hash();
}
uint32_t hashState(const DepthStateDesc& desc)
{
    return inputOf(desc).hash();
}
uint32_t hashState(const StencilStateDesc& desc)
{
    return inputOf(desc).hash();
}
uint32_t hashState(const RasterStateDesc& desc)
{
    return inputOf(desc).hash();
}
uint32_t hashState(const VertexDecl& decl)
{
    return inputOf(decl).hash();
}

bool isSameState(const BlendStateDesc& a, const BlendStateDesc& b)
{
    return inputOf(a) == inputOf(b);
}
bool isSameState(const DepthStateDesc& a, const DepthStateDesc& b)
{
    return inputOf(a) == inputOf(b);
}
bool isSameState(const StencilStateDesc& a, const StencilStateDesc& b)
{
    return inputOf(a) == inputOf(b);
}
bool isSameState(const RasterStateDesc& a, const RasterStateDesc& b)
{
    return inputOf(a) == inputOf(b);
}
bool isSameState(const VertexDecl& a, const VertexDecl& b)
{
    return inputOf(a) == inputOf(b);
}

} // namespace Vantu
