#pragma once
// The portable vocabulary of the renderer: vertex attributes, shader stages, texture formats and
// blend-mode names. Every value is a small integer stored in 8-bit fields; the back end's
// translation tables follow exactly these orders.

#include <cstdint>

namespace Vantu {

enum class VertexSemantic : uint8_t
{
    Position = 0,
    Normal = 1,
    Tangent = 2,
    Color = 3,
    Texcoord0 = 4,
    Texcoord1 = 5,
    Texcoord2 = 6,
    Texcoord3 = 7,
    BoneWeights0 = 8,
    BoneWeights1 = 9,
    BoneIndices0 = 10,
    BoneIndices1 = 11,
    Padding = 12, // reserves bytes only; never bound as an attribute
};
constexpr uint32_t kNumVertexSemantics = 13;

enum class VertexComponentType : uint8_t
{
    Int8 = 0,
    UInt8 = 1,
    Int16 = 2,
    UInt16 = 3,
    Int32 = 4,
    UInt32 = 5,
    Float16 = 6,
    Float32 = 7,
    Int8Norm = 8,
    UInt8Norm = 9,
    Int16Norm = 10,
    UInt16Norm = 11,
    Int32Norm = 12,
    UInt32Norm = 13,
};
constexpr uint32_t kNumVertexComponentTypes = static_cast<uint32_t>(VertexComponentType::UInt32Norm) + 1;

enum class PrimitiveType : uint8_t
{
    TriangleList = 0,
    TriangleStrip = 1,
    LineList = 2,
    LineStrip = 3,
    PointList = 4,
};
constexpr uint32_t kNumPrimitiveTypes = static_cast<uint32_t>(PrimitiveType::PointList) + 1;

enum class ShaderStage : uint8_t
{
    Vertex = 0,
    Fragment = 1,
    Compute = 2,
};
constexpr uint32_t kNumShaderStages = 3;

// One entry of a vertex declaration: 4 bytes; an all-zero entry ends a list.
struct VertexAttribute
{
    uint8_t m_offset = 0; // byte offset within the vertex
    VertexSemantic m_semantic = VertexSemantic::Position;
    VertexComponentType m_type = VertexComponentType::Int8;
    uint8_t m_count = 0; // components, 1 to 4

    bool isEnd() const
    {
        return m_offset == 0 && m_semantic == VertexSemantic::Position && m_type == VertexComponentType::Int8 &&
               m_count == 0;
    }
    friend bool operator==(const VertexAttribute&, const VertexAttribute&) = default;
};
static_assert(sizeof(VertexAttribute) == 4);

// Attributes a vertex declaration holds at most, padding included; one more entry ends the list.
constexpr uint32_t kMaxVertexAttributes = 12;

class TextureFormat
{
public:
    enum Enum : uint8_t
    {
        R8 = 3,
        RG8,
        RGB8,
        RGBA8,
        R8UI,
        RG8UI,
        RGB8UI,
        RGBA8UI,
        R8I,
        RG8I,
        RGB8I,
        RGBA8I,
        R16,
        RG16,
        RGBA16,
        R16UI,
        RG16UI,
        RGBA16UI,
        R16I,
        RG16I,
        RGBA16I,
        R16F,
        RG16F,
        RGB16F,
        RGBA16F,
        R32F,
        RG32F,
        RGBA32F,
        R11F_G11F_B10F,
        BC1,
        BC2,
        BC3,
        BC4,
        BC5,
        BC6H,
        BC7,
        ASTC_4x4,
        PVRTC1_RGB_2bpp,
        PVRTC1_RGB_4bpp,
        PVRTC1_RGBA_2bpp,
        PVRTC1_RGBA_4bpp,
        PVRTC2_2bpp,
        PVRTC2_4bpp,
        D24,
        D32F,
        D0S8,
        D24S8,
        D32FS8,
        Invalid,
    };
    static constexpr uint32_t kCount = 52;

    constexpr TextureFormat(Enum value = Invalid) : m_value(value) {}
    constexpr explicit TextureFormat(uint32_t value)
        : m_value(static_cast<Enum>(value > UINT8_MAX ? uint32_t(Invalid) : value))
    {
    }
    constexpr operator Enum() const { return m_value; }

    // Values from 51 up answer as Invalid: "Invalid", 0 bytes, 0 channels.
    static const char* GetName(TextureFormat format);
    static float GetBytesPerPixel(TextureFormat format);
    static uint32_t GetNumChannels(TextureFormat format);

    static constexpr bool IsCompressed(TextureFormat f) { return f.m_value >= BC1 && f.m_value <= PVRTC2_4bpp; }
    static constexpr bool IsDepth(TextureFormat f) { return f.m_value >= D24 && f.m_value <= D32FS8; }
    static constexpr bool HasDepth(TextureFormat f)
    {
        return f.m_value == D24 || f.m_value == D32F || f.m_value == D24S8 || f.m_value == D32FS8;
    }
    static constexpr bool HasStencil(TextureFormat f) { return f.m_value >= D0S8 && f.m_value <= D32FS8; }

private:
    Enum m_value;
};
static_assert(TextureFormat::Invalid == 51);

enum TransparencyType : uint8_t
{
    TT_OPAQUE = 0,
    TT_CLIP_ALPHA = 1,
    TT_ALPHA = 2,
    TT_ADD = 3,
    TT_SCREEN = 4,
    TT_MULTIPLY = 5,
    TT_ALPHA_MULTIPLY = 6,
    TT_ERASE = 7,
};
constexpr uint32_t kNumTransparencyTypes = 8;
// Display name of a blend mode for the inspectors; "" for other values.
const char* GetTransparencyTypeName(uint32_t type);

// Vertex-format flags of makeVertexDecl.
enum VertexFormatFlags : uint32_t
{
    kVertexFormatPosition = 0x01,
    kVertexFormatTexcoord0 = 0x02,
    kVertexFormatNormal = 0x04,
    kVertexFormatColorFloat = 0x08,
    kVertexFormatColorBytes = 0x10,
    kVertexFormatBones1 = 0x20,
    kVertexFormatBones2 = 0x40,
    kVertexFormatBones3 = 0x80,
};

// Reports "false" and answers "" for a value outside the table.
const char* GetVertexSemanticName(VertexSemantic semantic);
uint8_t GetComponentTypeSize(VertexComponentType type);
// "" for stages from 3 up.
const char* GetShaderStageName(uint32_t stage);

// Fills at most 8 entries (7 attributes and the end entry) and the stride in bytes.
void makeVertexDecl(uint32_t flags, VertexAttribute* outAttributes, uint32_t* outStride);
// Vertex strides are kept in 8 bits.
constexpr uint32_t kMaxVertexStride = 0xFF;
// End of the last attribute (offset + count x size); 0 for an empty list.
uint32_t GetVertexDeclStride(const VertexAttribute* attributes);
// The stride raised to the next multiple of 4. A stride that does not fit the 8-bit result is
// refused: reported, and 0 returned.
uint8_t GetVertexDeclStrideAligned(const VertexAttribute* attributes);
// Attributes in increasing, non-overlapping order, at most 12 entries (padding included), and a
// stride that fits 8 bits. Reads at most 13 entries.
bool IsVertexDeclValid(const VertexAttribute* attributes);

} // namespace Vantu
