/*
 * Checks the lookup tables for graphics enums and the functions that build, measure and validate
 * vertex declarations. Values outside a table must give an empty, zero or Invalid answer instead
 * of reading past its end. A declaration is an array of attributes closed by an end marker; the
 * cases spell out the offsets and strides expected for given flag bits, then probe the limits on
 * stride and entry count.
 */
#include "engine_cpp/1-graphics/GraphicEnums.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace Vantu;

namespace {

using VS = VertexSemantic;
using CT = VertexComponentType;

VertexAttribute attr(uint8_t offset, VS semantic, CT type, uint8_t count)
{
    return VertexAttribute{offset, semantic, type, count};
}

// Builds a declaration from flag bits and returns its attributes without the end marker, so that
// size() is the number of real attributes.
std::vector<VertexAttribute> decl(uint32_t flags, uint32_t* stride)
{
    // Eight entries are just enough: all the flags together give seven attributes, and the end
    // marker takes the eighth.
    std::vector<VertexAttribute> out(8);
    makeVertexDecl(flags, out.data(), stride);
    size_t n = 0;
    while (!out[n].isEnd())
        ++n;
    out.resize(n);
    return out;
}

} // namespace

TEST(GraphicEnums, NamesAndSizesOutsideTheirTablesAreSafe)
{
    vtest::AssertCapture capture;
    EXPECT_STREQ(GetVertexSemanticName(VS::BoneIndices1), "BoneIndices1");
    EXPECT_STREQ(GetVertexSemanticName(VS::Padding), "Padding");
    // An unknown semantic is reported, yet the result is still an empty string and not null, so
    // callers can print it.
    EXPECT_STREQ(GetVertexSemanticName(static_cast<VS>(13)), "");
    EXPECT_EQ(capture.countExpression("false"), 1u);

    EXPECT_STREQ(GetShaderStageName(2), "Compute");
    EXPECT_STREQ(GetShaderStageName(3), "");
    EXPECT_STREQ(GetShaderStageName(255), "");

    EXPECT_EQ(GetComponentTypeSize(CT::Float16), 2);
    EXPECT_EQ(GetComponentTypeSize(CT::UInt32Norm), 4);
    EXPECT_EQ(GetComponentTypeSize(static_cast<CT>(14)), 0);
    EXPECT_EQ(GetComponentTypeSize(static_cast<CT>(200)), 0);

    EXPECT_STREQ(GetTransparencyTypeName(TT_ALPHA_MULTIPLY), "Alpha Multiply");
    EXPECT_STREQ(GetTransparencyTypeName(8), "");
}

TEST(GraphicEnums, TextureFormatTable)
{
    // Sizes are fractions because block formats spend less than a byte on a pixel: 0.5 * 16 pixels
    // is an 8-byte block. These fractions are exact in binary, so comparing with equality works.
    EXPECT_EQ(TextureFormat::GetBytesPerPixel(TextureFormat::BC1), 0.5f);
    EXPECT_EQ(TextureFormat::GetBytesPerPixel(TextureFormat::PVRTC1_RGB_2bpp), 0.25f);
    EXPECT_EQ(TextureFormat::GetBytesPerPixel(TextureFormat::D32FS8), 5.0f);
    EXPECT_EQ(TextureFormat::GetBytesPerPixel(TextureFormat::Invalid), 0.0f);
    EXPECT_STREQ(TextureFormat::GetName(TextureFormat::R11F_G11F_B10F), "R11F_G11F_B10F");
    EXPECT_EQ(TextureFormat::GetNumChannels(TextureFormat::RGB16F), 3u);

    std::set<std::string> names;
    for (uint32_t v = 0; v < TextureFormat::kCount; ++v)
    {
        const TextureFormat f(v);
        const std::string name = TextureFormat::GetName(f);
        // The first three values are nameless and have no size. They skip the rest, since three
        // equal empty names would fail the duplicate check.
        if (v < 3)
        {
            EXPECT_EQ(name, "") << v;
            EXPECT_EQ(TextureFormat::GetBytesPerPixel(f), 0.0f) << v;
            continue;
        }
        EXPECT_TRUE(names.insert(name).second) << "duplicate name " << name;
        // A 4x4 block of every compressed format is 4, 8 or 16 bytes.
        if (TextureFormat::IsCompressed(f))
        {
            const float block = TextureFormat::GetBytesPerPixel(f) * 16.0f;
            EXPECT_TRUE(block == 4.0f || block == 8.0f || block == 16.0f) << name;
            EXPECT_TRUE(v >= 32 && v <= 45) << name;
        }
        // Value 48 is the odd one out: it has stencil but no depth, and still counts as a depth
        // format. IsDepth therefore covers the whole range 46 to 50 while HasDepth leaves 48 out.
        EXPECT_EQ(TextureFormat::IsDepth(f), v >= 46 && v <= 50) << name;
        EXPECT_EQ(TextureFormat::HasStencil(f), v == 48 || v == 49 || v == 50) << name;
        EXPECT_EQ(TextureFormat::HasDepth(f), v == 46 || v == 47 || v == 49 || v == 50) << name;
    }
    // The 52 values of the table less the three nameless ones.
    EXPECT_EQ(names.size(), 49u);

    // The "unset" value 52 and anything above read as Invalid, never past the table.
    for (uint32_t v : {52u, 200u, 255u, 1000u})
    {
        const TextureFormat f(v);
        EXPECT_STREQ(TextureFormat::GetName(f), "Invalid") << v;
        EXPECT_EQ(TextureFormat::GetBytesPerPixel(f), 0.0f) << v;
        EXPECT_EQ(TextureFormat::GetNumChannels(f), 0u) << v;
        EXPECT_FALSE(TextureFormat::IsDepth(f)) << v;
    }
}

TEST(GraphicEnums, MakeVertexDeclLayouts)
{
    // Starts at a value no case expects, so the zero below must have been written by the call.
    uint32_t stride = 99;
    EXPECT_TRUE(decl(0, &stride).empty());
    EXPECT_EQ(stride, 0u);

    // The flags are 0x01 position, 0x02 texture coordinates and 0x10 byte colour. Attributes do
    // not follow bit order: the byte colour comes before the coordinates, giving offsets 0, 12 and
    // 16 and a stride of 16 + 8 = 24.
    auto d = decl(0x13, &stride);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0], attr(0, VS::Position, CT::Float32, 3));
    EXPECT_EQ(d[1], attr(12, VS::Color, CT::UInt8, 4));
    EXPECT_EQ(d[2], attr(16, VS::Texcoord0, CT::Float32, 2));
    EXPECT_EQ(stride, 24u);

    // The draw interface's formats: position+colour 28, position+uv+colour 36.
    d = decl(0x09, &stride);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[1], attr(12, VS::Color, CT::Float32, 4));
    EXPECT_EQ(stride, 28u);
    // With the float colour, flag 0x08, the coordinates come first instead: 12 + 8 = 20 for the
    // colour, and 20 + 16 = 36 in all.
    d = decl(0x0B, &stride);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[1], attr(12, VS::Texcoord0, CT::Float32, 2));
    EXPECT_EQ(d[2], attr(20, VS::Color, CT::Float32, 4));
    EXPECT_EQ(stride, 36u);

    // Only the widest bone pair is taken.
    d = decl(0xE0, &stride);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0], attr(0, VS::BoneIndices0, CT::Float32, 3));
    EXPECT_EQ(d[1], attr(12, VS::BoneWeights0, CT::Float32, 3));
    EXPECT_EQ(stride, 24u);
    // Bit 0x20 alone gives a pair of single floats after the position: 12 + 4 + 4 = 20.
    d = decl(0x21, &stride);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[1], attr(12, VS::BoneIndices0, CT::Float32, 1));
    EXPECT_EQ(d[2], attr(16, VS::BoneWeights0, CT::Float32, 1));
    EXPECT_EQ(stride, 20u);

    // Every flag: 12 + 4 + 8 + 12 + 16 + 24.
    d = decl(0xFF, &stride);
    // Eight flags give seven attributes: the three bone bits share one pair, and the other five
    // add one each.
    EXPECT_EQ(d.size(), 7u);
    EXPECT_EQ(stride, 76u);
    EXPECT_EQ(GetVertexDeclStride(d.data()), 76u);
}

TEST(GraphicEnums, StridesNeverWrap)
{
    vtest::AssertCapture capture;
    // Ends at 12 + 2 * 1 = 14, which the aligned stride rounds up to 16.
    VertexAttribute end14[] = {attr(0, VS::Position, CT::Float32, 3), attr(12, VS::Texcoord0, CT::Int8, 2), {}};
    EXPECT_EQ(GetVertexDeclStride(end14), 14u);
    EXPECT_EQ(GetVertexDeclStrideAligned(end14), 16);

    VertexAttribute empty[] = {{}};
    EXPECT_EQ(GetVertexDeclStride(empty), 0u);
    EXPECT_EQ(GetVertexDeclStrideAligned(empty), 0);
    EXPECT_EQ(capture.count(), 0u);

    // An attribute at offset 252 of 16 bytes ends at 268: refused rather than wrapped to 12.
    VertexAttribute end268[] = {attr(252, VS::Color, CT::Float32, 4), {}};
    // The plain stride is wide enough to return 268 as it is; only the aligned one refuses and
    // reports it.
    EXPECT_EQ(GetVertexDeclStride(end268), 268u);
    EXPECT_EQ(GetVertexDeclStrideAligned(end268), 0);
    EXPECT_EQ(capture.count(), 1u);
    EXPECT_FALSE(IsVertexDeclValid(end268));

    // Ends at 254 + 1 = 255, the largest value a byte can hold, and adds no report.
    VertexAttribute end255[] = {attr(254, VS::Padding, CT::UInt8, 1), {}};
    EXPECT_EQ(GetVertexDeclStride(end255), 255u);
    EXPECT_EQ(capture.count(), 1u);
}

TEST(GraphicEnums, VertexDeclValidity)
{
    struct Case
    {
        const char* name;
        std::vector<VertexAttribute> list;
        bool valid;
    };
    // Lays out n attributes of four bytes back to back. Offsets stay far below 255 and never
    // overlap, so only the count can make such a list invalid.
    auto run = [](uint32_t n, VS semantic) {
        std::vector<VertexAttribute> v;
        for (uint32_t i = 0; i < n; ++i)
            v.push_back(attr(uint8_t(i * 4), semantic, CT::Float32, 1));
        return v;
    };
    // Puts the padding entries straight after the attributes, again leaving the count as the only
    // thing under test.
    auto mixed = [&](uint32_t attributes, uint32_t padding) {
        auto v = run(attributes, VS::Texcoord0);
        for (uint32_t i = 0; i < padding; ++i)
            v.push_back(attr(uint8_t((attributes + i) * 4), VS::Padding, CT::UInt8, 4));
        return v;
    };
    // Gaps are allowed, but an attribute must not start before the previous one ends: in the
    // overlap case the position ends at 12 and the colour starts at 8. The limit of 12 takes in
    // padding, so 11 + 1 passes while 12 + 1 and 2 + 11 fail.
    const Case cases[] = {
        {"empty", {}, true},
        {"touching", {attr(0, VS::Position, CT::Float32, 3), attr(12, VS::Color, CT::UInt8, 4)}, true},
        {"gap", {attr(0, VS::Position, CT::Float32, 2), attr(12, VS::Color, CT::UInt8, 4)}, true},
        {"overlap", {attr(0, VS::Position, CT::Float32, 3), attr(8, VS::Color, CT::UInt8, 4)}, false},
        {"decreasing", {attr(8, VS::Position, CT::Float32, 1), attr(0, VS::Color, CT::UInt8, 4)}, false},
        {"12 attributes", run(12, VS::Texcoord0), true},
        {"13 attributes", run(13, VS::Texcoord0), false},
        {"11 attributes and 1 padding", mixed(11, 1), true},
        // The declaration record has room for 12 entries: padding counts.
        {"12 attributes and 1 padding", mixed(12, 1), false},
        {"2 attributes and 11 padding", mixed(2, 11), false},
    };
    for (const Case& c : cases)
    {
        std::vector<VertexAttribute> list = c.list;
        // The case lists are written without an end marker, which the check needs to know where to
        // stop.
        list.push_back(VertexAttribute{});
        EXPECT_EQ(IsVertexDeclValid(list.data()), c.valid) << c.name;
    }
}
