#pragma once
// Immutable render-state descriptions and vertex declarations. A description's identity is the
// FNV-1a hash of its fields in a fixed order; fields outside that order (blend entries beyond
// the count, the declaration's stride) take no part in it.

#include "engine_cpp/1-graphics/GraphicEnums.h"
#include "engine_cpp/1-graphics/GraphicStateIdx.h"
#include "engine_cpp/1-math/geo_vectors.h"

#include <cstdint>

namespace Vantu {

enum BlendFactor : uint8_t
{
    kBlendZero = 0,
    kBlendOne = 1,
    kBlendSrcColor = 2,
    kBlendInvSrcColor = 3,
    kBlendDstColor = 4,
    kBlendInvDstColor = 5,
    kBlendSrcAlpha = 6,
    kBlendInvSrcAlpha = 7,
    kBlendDstAlpha = 8,
    kBlendInvDstAlpha = 9,
    kBlendSrcAlphaSaturate = 10,
    kBlendConstantColor = 11,
    kBlendInvConstantColor = 12,
    kBlendConstantAlpha = 13,
    kBlendInvConstantAlpha = 14,
};
constexpr uint32_t kNumBlendFactors = kBlendInvConstantAlpha + 1;

enum BlendOp : uint8_t
{
    kBlendOpAdd = 0,
    kBlendOpSubtract = 1, // source minus destination
    kBlendOpReverseSubtract = 2,
    kBlendOpMin = 3,
    kBlendOpMax = 4,
};
constexpr uint32_t kNumBlendOps = kBlendOpMax + 1;

enum CompareFunc : uint8_t
{
    kCompareNever = 0,
    kCompareLess = 1,
    kCompareEqual = 2,
    kCompareLessEqual = 3,
    kCompareGreater = 4,
    kCompareNotEqual = 5,
    kCompareGreaterEqual = 6,
    kCompareAlways = 7,
};
constexpr uint32_t kNumCompareFuncs = kCompareAlways + 1;

enum StencilOp : uint8_t
{
    kStencilKeep = 0,
    kStencilZero = 1,
    kStencilReplace = 2,
    kStencilInvert = 3,
    kStencilIncrWrap = 4,
    kStencilDecrWrap = 5,
    kStencilIncrClamp = 6,
    kStencilDecrClamp = 7,
};
constexpr uint32_t kNumStencilOps = kStencilDecrClamp + 1;

enum FaceMode : uint8_t
{
    kCullFrontCCW = 0, // cull, front faces counter-clockwise
    kCullFrontCW = 1,
    kCullNone = 2,
};

enum ColorWriteMask : uint8_t
{
    kWriteRed = 0x1,
    kWriteGreen = 0x2,
    kWriteBlue = 0x4,
    kWriteAlpha = 0x8,
    kWriteAll = 0xF,
};

// A few bits in one byte.
template <uint32_t kBits>
struct BitField
{
    static_assert(kBits <= 8);
    static constexpr uint32_t kBitSize = kBits;
    static constexpr uint8_t kMask = static_cast<uint8_t>((1u << kBits) - 1); // every bit of the field

    uint8_t m_bits = 0;

    bool get(uint32_t pos) const;
    void set(uint32_t pos, bool value);
};

struct BlendTargetDesc
{
    uint8_t m_srcColor = kBlendOne;
    uint8_t m_dstColor = kBlendOne;
    uint8_t m_srcAlpha = kBlendZero;
    uint8_t m_dstAlpha = kBlendZero;
    uint8_t m_op = kBlendOpAdd; // for colour and alpha
    uint8_t m_writeMask = kWriteAll;
};

struct BlendStateDesc
{
    static constexpr uint32_t kMaxTargets = 8;

    uint8_t m_count = 1; // entries in use, 1 to 8
    BlendTargetDesc m_targets[kMaxTargets];
    Color m_constant; // opaque white

    // Target 0 with these factors; everything else the default.
    static BlendStateDesc withFactors(uint8_t srcColor, uint8_t dstColor, uint8_t srcAlpha, uint8_t dstAlpha);
};

struct DepthStateDesc
{
    static constexpr uint8_t kDepthWrite = 0x01;

    uint8_t m_flags = kDepthWrite;
    uint8_t m_compare = kCompareLess;
};

struct StencilStateDesc
{
    uint8_t m_reference = 0;
    uint8_t m_readMask = 0;
    uint8_t m_writeMask = 0;
    uint8_t m_compare = kCompareAlways;
    uint8_t m_failOp = kStencilKeep;
    uint8_t m_depthFailOp = kStencilKeep;
    uint8_t m_passOp = kStencilKeep;
};

struct RasterStateDesc
{
    static constexpr uint32_t kMaxClipPlanes = 6;

    uint8_t m_faceMode = kCullNone;
    BitField<kMaxClipPlanes> m_clipPlanes; // bit i enables user clip distance i
    float m_depthBiasUnits = 0.0f;
    float m_slopeScaledDepthBias = 0.0f;
};

struct VertexDecl
{
    uint32_t m_stride = 0;                                  // end of the last attribute
    VertexAttribute m_attributes[kMaxVertexAttributes + 1]; // ended by an all-zero entry
};

// Identity hashes, field by field.
uint32_t hashState(const BlendStateDesc& desc);
uint32_t hashState(const DepthStateDesc& desc);
uint32_t hashState(const StencilStateDesc& desc);
uint32_t hashState(const RasterStateDesc& desc);
uint32_t hashState(const VertexDecl& decl);
// Equal in every hashed field, byte for byte: the same state, whatever the hash says.
bool isSameState(const BlendStateDesc& a, const BlendStateDesc& b);
bool isSameState(const DepthStateDesc& a, const DepthStateDesc& b);
bool isSameState(const StencilStateDesc& a, const StencilStateDesc& b);
bool isSameState(const RasterStateDesc& a, const RasterStateDesc& b);
bool isSameState(const VertexDecl& a, const VertexDecl& b);

} // namespace Vantu
