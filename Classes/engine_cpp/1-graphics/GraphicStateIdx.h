#pragma once
// 8-bit ids of the registered render states and vertex declarations. Each kind has its own type
// so that a blend id cannot be passed where a depth id is expected.

#include <cstdint>

namespace Vantu {

constexpr uint8_t kStateIdxInvalid = 255; // "none": state off, raster defaults, no declaration

template <typename Tag>
struct StateIdx
{
    uint8_t m_idx = kStateIdxInvalid;

    constexpr StateIdx() = default;
    constexpr StateIdx(uint8_t idx) : m_idx(idx) {}
    constexpr bool isValid() const { return m_idx != kStateIdxInvalid; }
    friend constexpr bool operator==(StateIdx, StateIdx) = default;
};

struct BlendStateTag;
struct DepthStateTag;
struct StencilStateTag;
struct RasterStateTag;
struct VertexDeclTag;

using BlendStateIdx = StateIdx<BlendStateTag>;
using DepthStateIdx = StateIdx<DepthStateTag>;
using StencilStateIdx = StateIdx<StencilStateTag>;
using RasterStateIdx = StateIdx<RasterStateTag>;
using VertexDeclIdx = StateIdx<VertexDeclTag>;

static_assert(sizeof(VertexDeclIdx) == 1);

} // namespace Vantu
