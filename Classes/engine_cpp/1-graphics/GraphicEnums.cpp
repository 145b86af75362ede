/*
 * Holds the tables that turn enum values into names, sizes and channel counts, and builds and
 * measures vertex declarations. Each table is indexed by the enum's own number, and its lookup
 * checks the range first and answers out-of-range values with a fallback. makeVertexDecl packs
 * attributes into a list closed by an all-zero entry; the stride and validity functions walk such
 * a list up to that entry.
 */
#include "engine_cpp/1-graphics/GraphicEnums.h"

#include "engine_cpp/1-debug/VantuAssert.h"

#include <iterator>

namespace Vantu {

namespace {

const char* const kSemanticNames[] = {
    "Position",  "Normal",       "Tangent",      "Color",        "Texcoord0",    "Texcoord1", "Texcoord2",
    "Texcoord3", "BoneWeights0", "BoneWeights1", "BoneIndices0", "BoneIndices1", "Padding",
};
static_assert(std::size(kSemanticNames) == kNumVertexSemantics);

// Bytes per component, in VertexComponentType order; the normalised types from 8 on repeat the
// sizes of the integer types 0 to 5.
const uint8_t kComponentTypeSizes[] = {1, 1, 2, 2, 4, 4, 2, 4, 1, 1, 2, 2, 4, 4};
static_assert(std::size(kComponentTypeSizes) == kNumVertexComponentTypes);

const char* const kShaderStageNames[] = {"Vertex", "Fragment", "Compute"};
static_assert(std::size(kShaderStageNames) == kNumShaderStages);

struct FormatInfo
{
    const char* name;
    // Fractional because compressed formats need less than a byte per pixel: BC1 stores 4x4 pixels
    // in 8 bytes, hence 0.5.
    float bytesPerPixel;
    uint32_t channels;
};

// The row number is the TextureFormat value. R8 is 3, so the three blank rows hold the others in
// place, and values 0 to 2 answer with an empty name and zeros, not with "Invalid". The assertion
// below checks the row count, not the order.
const FormatInfo kFormats[] = {
    {"", 0.0f, 0},
    {"", 0.0f, 0},
    {"", 0.0f, 0},
    {"R8", 1.0f, 1},
    {"RG8", 2.0f, 2},
    {"RGB8", 3.0f, 3},
    {"RGBA8", 4.0f, 4},
    {"R8UI", 1.0f, 1},
    {"RG8UI", 2.0f, 2},
    {"RGB8UI", 3.0f, 3},
    {"RGBA8UI", 4.0f, 4},
    {"R8I", 1.0f, 1},
    {"RG8I", 2.0f, 2},
    {"RGB8I", 3.0f, 3},
    {"RGBA8I", 4.0f, 4},
    {"R16", 2.0f, 1},
    {"RG16", 4.0f, 2},
    {"RGBA16", 8.0f, 4},
    {"R16UI", 2.0f, 1},
    {"RG16UI", 4.0f, 2},
    {"RGBA16UI", 8.0f, 4},
    {"R16I", 2.0f, 1},
    {"RG16I", 4.0f, 2},
    {"RGBA16I", 8.0f, 4},
    {"R16F", 2.0f, 1},
    {"RG16F", 4.0f, 2},
    {"RGB16F", 6.0f, 3},
    {"RGBA16F", 8.0f, 4},
    {"R32F", 4.0f, 1},
    {"RG32F", 8.0f, 2},
    {"RGBA32F", 16.0f, 4},
    {"R11F_G11F_B10F", 4.0f, 3},
    {"BC1", 0.5f, 4},
    {"BC2", 1.0f, 4},
    {"BC3", 1.0f, 4},
    {"BC4", 0.5f, 1},
    {"BC5", 1.0f, 2},
    {"BC6H", 1.0f, 3},
    {"BC7", 1.0f, 4},
    {"ASTC_4x4", 1.0f, 4},
    {"PVRTC1_RGB_2bpp", 0.25f, 3},
    {"PVRTC1_RGB_4bpp", 0.5f, 3},
    {"PVRTC1_RGBA_2bpp", 0.25f, 4},
    {"PVRTC1_RGBA_4bpp", 0.5f, 4},
    {"PVRTC2_2bpp", 0.25f, 4},
    {"PVRTC2_4bpp", 0.5f, 4},
    {"D24", 4.0f, 1},
    {"D32F", 4.0f, 1},
    {"D0S8", 1.0f, 1},
    {"D24S8", 4.0f, 2},
    {"D32FS8", 5.0f, 2},
    {"Invalid", 0.0f, 0},
};
static_assert(std::size(kFormats) == TextureFormat::kCount);

// Formats past the table (the "unset" 52 among them) read as Invalid.
const FormatInfo& formatInfo(TextureFormat format)
{
    const uint32_t v = static_cast<TextureFormat::Enum>(format);
    return kFormats[v < TextureFormat::kCount ? v : uint32_t(TextureFormat::Invalid)];
}

const char* const kTransparencyNames[] = {
    "Opaque", "Clip Alpha", "Alpha", "Add", "Screen", "Multiply", "Alpha Multiply", "Erase",
};
static_assert(std::size(kTransparencyNames) == kNumTransparencyTypes);

uint32_t attributeEnd(const VertexAttribute& a)
{
    // Three Float32 at offset 12 end at 12 + 3 x 4 = 24. The sum is 32-bit, so an end past 255
    // stays visible to the callers' range checks instead of wrapping.
    return uint32_t(a.m_offset) + uint32_t(a.m_count) * GetComponentTypeSize(a.m_type);
}

} // namespace

const char* TextureFormat::GetName(TextureFormat format)
{
    return formatInfo(format).name;
}
float TextureFormat::GetBytesPerPixel(TextureFormat format)
{
    return formatInfo(format).bytesPerPixel;
}
uint32_t TextureFormat::GetNumChannels(TextureFormat format)
{
    return formatInfo(format).channels;
}

const char* GetTransparencyTypeName(uint32_t type)
{
    return type < kNumTransparencyTypes ? kTransparencyNames[type] : "";
}

const char* GetVertexSemanticName(VertexSemantic semantic)
{
    const uint32_t v = static_cast<uint32_t>(semantic);
    if (v < kNumVertexSemantics)
        return kSemanticNames[v];
    VANTU_ASSERT(false);
    return "";
}

uint8_t GetComponentTypeSize(VertexComponentType type)
{
    const uint32_t v = static_cast<uint32_t>(type);
    return v < kNumVertexComponentTypes ? kComponentTypeSizes[v] : 0;
}

const char* GetShaderStageName(uint32_t stage)
{
    return stage < kNumShaderStages ? kShaderStageNames[stage] : "";
}

void makeVertexDecl(uint32_t flags, VertexAttribute* out, uint32_t* outStride)
{
    uint32_t stride = 0;
    uint32_t index = 0;
    // The running stride is also the next offset, so attributes are packed without gaps: position,
    // byte colour and texcoord 0 land at 0, 12 and 16, with a stride of 24. All flags together
    // reach 76 bytes, so the 8-bit offset holds.
    auto append = [&](VertexSemantic semantic, VertexComponentType type, uint8_t count) {
        out[index++] = VertexAttribute{static_cast<uint8_t>(stride), semantic, type, count};
        stride += uint32_t(count) * GetComponentTypeSize(type);
    };

    // The order of these tests is the memory layout, and it differs from the order of the flag
    // bits. Vertex data written for these flags must follow it.
    if (flags & kVertexFormatPosition)
        append(VertexSemantic::Position, VertexComponentType::Float32, 3);
    if (flags & kVertexFormatColorBytes)
        append(VertexSemantic::Color, VertexComponentType::UInt8, 4);
    if (flags & kVertexFormatTexcoord0)
        append(VertexSemantic::Texcoord0, VertexComponentType::Float32, 2);
    if (flags & kVertexFormatNormal)
        append(VertexSemantic::Normal, VertexComponentType::Float32, 3);
    if (flags & kVertexFormatColorFloat)
        append(VertexSemantic::Color, VertexComponentType::Float32, 4);

    // The highest bone flag wins: Bones1 with Bones3 gives 3 indices and 3 weights, 24 bytes in
    // all.
    const uint8_t bones = (flags & kVertexFormatBones3)   ? 3
                          : (flags & kVertexFormatBones2) ? 2
                          : (flags & kVertexFormatBones1) ? 1
                                                          : 0;
    if (bones)
    {
        append(VertexSemantic::BoneIndices0, VertexComponentType::Float32, bones);
        append(VertexSemantic::BoneWeights0, VertexComponentType::Float32, bones);
    }

    out[index] = VertexAttribute{};
    if (outStride)
        *outStride = stride;
}

uint32_t GetVertexDeclStride(const VertexAttribute* attributes)
{
    uint32_t end = 0;
    // Each end replaces the one before, so the result covers the whole vertex only when the
    // attributes are in increasing order.
    for (const VertexAttribute* a = attributes; !a->isEnd(); ++a)
        end = attributeEnd(*a);
    return end;
}

uint8_t GetVertexDeclStrideAligned(const VertexAttribute* attributes)
{
    // Adding 3 and clearing the low two bits rounds up: 22 becomes 24, and 24 stays. 253 becomes
    // 256 and is refused, so 252 is the largest result.
    const uint32_t aligned = (GetVertexDeclStride(attributes) + 3u) & ~3u;
    // An 8-bit wrap would size ranges too small for the vertices written into them.
    if (!VANTU_VERIFY(aligned <= kMaxVertexStride, "vertex stride %u does not fit 8 bits", aligned))
        return 0;
    return static_cast<uint8_t>(aligned);
}

bool IsVertexDeclValid(const VertexAttribute* attributes)
{
    uint32_t previousEnd = 0;
    // The end test runs before the count test, so a list of exactly 12 attributes passes when
    // entry 12 ends it. An empty list is valid too.
    for (uint32_t i = 0; !attributes[i].isEnd(); ++i)
    {
        // A declaration record holds 12 entries, padding included.
        if (i >= kMaxVertexAttributes)
            return false;
        const VertexAttribute& a = attributes[i];
        if (a.m_offset < previousEnd)
            return false;
        previousEnd = attributeEnd(a);
        if (previousEnd > kMaxVertexStride)
            return false;
    }
    return true;
}

} // namespace Vantu
