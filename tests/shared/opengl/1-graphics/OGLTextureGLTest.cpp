// OpenGL textures, buffers, frame buffers, and the driver queries.

#include "OGLTestSupport.h"

#include "shared/opengl/1-graphics/OGLVersion.h"

#include <cmath>
#include <random>

namespace {

using namespace Vantu;

// Fixture for the tests below. Most of them follow one path: texels() makes reproducible bytes,
// dataOf() wraps them in a TextureData, GraphicContext::CreateTexture() uploads them, and
// readBack() or textureParameter() asks OpenGL what it holds. Expected values are thus compared
// with the driver's state, not only with the engine's own fields.
class OGLTextureTest : public vtest::OGLTest
{
protected:
    void SetUp() override
    {
        OGLTest::SetUp();
        // The two numbers fold into one, so 4.5 gives 45 and runs while 4.4 gives 44 and skips.
        // Starting from 0 means a context too old to know these queries skips as well.
        GLint major = 0, minor = 0;
        glGetIntegerv(GL_MAJOR_VERSION, &major);
        glGetIntegerv(GL_MINOR_VERSION, &minor);
        // Read-backs go through the direct-state calls, which leave every binding alone.
        if (major * 10 + minor < 45)
            GTEST_SKIP() << "read-back needs OpenGL 4.5";
    }

    // Texel bytes OpenGL keeps exactly: finite floats, valid packed floats, depths in [0, 1].
    static std::vector<uint8_t> texels(TextureFormat f, uint64_t size, uint32_t seed)
    {
        // The fixed seed gives the same bytes on every run, so a failure can be repeated.
        std::mt19937 rng(seed);
        std::vector<uint8_t> b(size);
        // Every byte is filled first. Types that fall to the default case below keep these raw
        // bytes, because any bit pattern is a valid value for them.
        for (uint8_t& x : b)
            x = uint8_t(rng());
        const OGLPixelFormat& pf = GetOGLPixelFormat(f);
        // Compressed blocks are stored and returned as they are, so random bits need no repair.
        if (TextureFormat::IsCompressed(f))
            return b;
        // Both helpers write four bytes from offset i, so the loops must keep i + 3 below size.
        // memcpy avoids treating bytes as another type.
        auto put32 = [&](size_t i, uint32_t v) { std::memcpy(&b[i], &v, 4); };
        auto putf = [&](size_t i, float v) { std::memcpy(&b[i], &v, 4); };
        switch (pf.m_type)
        {
        // Exponent 31 would mean infinity or NaN and 0 a denormal, whose bits need not survive the
        // trip. For example, exponent 15 with no sign or mantissa gives 0x3C00, which is 1.0.
        case GL_HALF_FLOAT:
            for (size_t i = 0; i + 1 < size; i += 2)
            {
                // Sign, a normal exponent (1 to 30), any mantissa.
                const uint16_t h = uint16_t((rng() & 0x8000) | ((1 + rng() % 30) << 10) | (rng() & 0x3FF));
                std::memcpy(&b[i], &h, 2);
            }
            break;
        // Depths are 0/999 to 999/999, since a fixed range of 0 to 1 is expected. Other values run
        // from -125 to 124.875 in steps of 1/8, which a float holds exactly.
        case GL_FLOAT:
            for (size_t i = 0; i + 3 < size; i += 4)
                putf(i, TextureFormat::IsDepth(f) ? float(rng() % 1000) / 999.0f
                                                  : float(int(rng() % 2000) - 1000) * 0.125f);
            break;
        // Red and green have 5 exponent and 6 mantissa bits, blue has 5 and 5, and none has a
        // sign. The largest red is (30 << 6) | 63 = 1983, below 2048, so the fields at bits 0, 11
        // and 22 cannot overlap.
        case GL_UNSIGNED_INT_10F_11F_11F_REV:
            for (size_t i = 0; i + 3 < size; i += 4)
            {
                const uint32_t r = ((1 + rng() % 30) << 6) | (rng() & 0x3F);
                const uint32_t g = ((1 + rng() % 30) << 6) | (rng() & 0x3F);
                const uint32_t bl = ((1 + rng() % 30) << 5) | (rng() & 0x1F);
                put32(i, r | (g << 11) | (bl << 22));
            }
            break;
        // Each texel takes two words: a float depth, then a word with the stencil in its low 8
        // bits. The other 24 bits carry nothing and are written as zero.
        case GL_FLOAT_32_UNSIGNED_INT_24_8_REV:
            for (size_t i = 0; i + 7 < size; i += 8)
            {
                putf(i, float(rng() % 1000) / 999.0f);
                put32(i + 4, rng() & 0xFF);
            }
            break;
        default: break;
        }
        return b;
    }

    // Reads one whole level, with all its layers, in the format and type the engine uses for the
    // texture. The size must cover that level; it is also passed to OpenGL as the limit on what
    // may be written to the vector.
    static std::vector<uint8_t> readBack(const OGLTexture* t, uint32_t level, uint64_t size)
    {
        std::vector<uint8_t> out(size);
        const OGLPixelFormat& pf = GetOGLPixelFormat(t->getFormat());
        // With the default alignment of 4, a 6-byte row would be padded to 8 and the bytes would
        // no longer match the tightly packed source.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        if (TextureFormat::IsCompressed(t->getFormat()))
            glGetCompressedTextureImage(t->getGLName(), level, GLsizei(size), out.data());
        else
            glGetTextureImage(t->getGLName(), level, pf.m_format, pf.m_type, GLsizei(size), out.data());
        return out;
    }

    // Makes one image per layer and fills in level 0 only. The result points into the caller's
    // vectors, so they must outlive it and must not be resized while it is in use.
    static TextureData dataOf(TextureFormat f, uint16_t w, uint16_t h, std::vector<std::vector<uint8_t>>& images)
    {
        TextureData d;
        d.m_width = w;
        d.m_height = h;
        d.m_depth = 1;
        d.m_format = f;
        d.m_imageCount = static_cast<uint16_t>(images.size());
        d.m_images.resize(images.size());
        for (size_t i = 0; i < images.size(); ++i)
        {
            d.m_images[i].m_pixels[0] = images[i].data();
            d.m_images[i].m_sizes[0] = static_cast<uint32_t>(images[i].size());
        }
        return d;
    }

    // The value starts at 0, so a query that OpenGL rejects reads as 0 rather than as a stray
    // number.
    GLint textureParameter(const OGLTexture* t, GLenum name)
    {
        GLint v = 0;
        glGetTextureParameteriv(t->getGLName(), name, &v);
        return v;
    }
};

// Uploads an 8x8 image in each supported format and expects the same bytes back. The two depth
// formats with unused or converted bits get their own comparison.
TEST_F(OGLTextureTest, EverySupportedFormatRoundTripsItsTexels)
{
    int tested = 0;
    std::string skipped;
    // Formats are walked by number, which also serves as the seed, so each gets its own data.
    for (uint32_t i = TextureFormat::R8; i < TextureFormat::Invalid; ++i)
    {
        const TextureFormat f(i);
        SCOPED_TRACE(TextureFormat::GetName(f));
        // An unsupported format is noted, not failed. The minimum count at the end stops a driver
        // that reports too few formats from passing unnoticed.
        if (!m_backend->IsTextureFormatSupported(f, 0))
        {
            skipped += std::string(" ") + TextureFormat::GetName(f);
            continue;
        }
        const uint64_t size = GetOGLImageSize(f, 8, 8, 1);
        ASSERT_GT(size, 0u);
        std::vector<std::vector<uint8_t>> images{texels(f, size, i)};
        const TextureData data = dataOf(f, 8, 8, images);
        OGLTexture* t = keep(static_cast<OGLTexture*>(GraphicContext::CreateTexture(data, 0)));
        const std::vector<uint8_t> back = readBack(t, 0, size);
        if (f == TextureFormat::D24)
        {
            // 24 of the 32 bits are stored, converted through a normalised float.
            for (size_t k = 0; k + 3 < size; k += 4)
            {
                // Shifting by 8 drops the bits that are not stored: 0x12345678 becomes 0x123456.
                // The rounding in the conversion may then move the result by one step.
                uint32_t a = 0, b = 0;
                std::memcpy(&a, &images[0][k], 4);
                std::memcpy(&b, &back[k], 4);
                ASSERT_NEAR(double(a >> 8), double(b >> 8), 1.0) << "texel " << k / 4;
            }
        }
        else if (f == TextureFormat::D32FS8)
        {
            // Bytes 0 to 3 hold the depth and byte 4 the stencil on a little-endian machine. Bytes
            // 5 to 7 are unused, so comparing all eight could fail for no reason.
            for (size_t k = 0; k + 7 < size; k += 8)
            {
                ASSERT_EQ(std::memcmp(&images[0][k], &back[k], 4), 0) << "depth of texel " << k / 8;
                ASSERT_EQ(images[0][k + 4], back[k + 4]) << "stencil of texel " << k / 8;
            }
        }
        else
        {
            EXPECT_EQ(images[0], back);
        }
        ++tested;
    }
    // The driver of the test machine has all but the PVRTC families.
    EXPECT_GE(tested, 40) << "skipped:" << skipped;
    // Puts the skipped names in the test report even when the test passes.
    RecordProperty("unsupported_formats", skipped);
}

// Each layer has its own seed, so layers that were swapped or written twice would show up as a
// mismatch.
TEST_F(OGLTextureTest, ArrayLayersRoundTrip)
{
    std::vector<std::vector<uint8_t>> images;
    for (uint32_t layer = 0; layer < 4; ++layer)
        images.push_back(texels(TextureFormat::RGBA8, 4 * 4 * 4, 100 + layer));
    const TextureData data = dataOf(TextureFormat::RGBA8, 4, 4, images);
    OGLTexture* t = keep(static_cast<OGLTexture*>(GraphicContext::CreateTexture(data, 0)));
    ASSERT_EQ(t->getType(), TEXTURE_2D_ARRAY);
    EXPECT_EQ(t->getArraySize(), 4);
    // OpenGL returns the layers one after another. Each takes 4 * 4 * 4 = 64 bytes, so layer 2
    // starts at byte 128 of the 256.
    const std::vector<uint8_t> back = readBack(t, 0, 4 * 4 * 4 * 4);
    for (uint32_t layer = 0; layer < 4; ++layer)
        EXPECT_EQ(std::memcmp(back.data() + layer * 64, images[layer].data(), 64), 0) << "layer " << layer;
}

TEST_F(OGLTextureTest, GeneratedMipmapsFillTheWholeChain)
{
    struct Case
    {
        uint16_t w, h;
        GLint levels;
    };
    // A full chain halves the larger side, rounding down, until it reaches 1. So 5x3 goes 5, 2, 1
    // and has 3 levels, and 8192x1 has 13 halvings plus the base, 14.
    const Case cases[] = {{256, 256, 9}, {1, 1, 1}, {8192, 1, 14}, {5, 3, 3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        // With one value in every byte, any averaging filter gives that value again, within the
        // rounding step allowed below.
        std::vector<std::vector<uint8_t>> images{std::vector<uint8_t>(size_t(c.w) * c.h * 4, 0x80)};
        const TextureData data = dataOf(TextureFormat::RGBA8, c.w, c.h, images);
        // The recorder must exist before the texture is created, and a new one per case keeps the
        // counts separate.
        OGLCallRecorder rec;
        OGLTexture* t = keep(static_cast<OGLTexture*>(GraphicContext::CreateTexture(data, kTextureGenerateMipmaps)));
        EXPECT_EQ(t->getMipCount(), c.levels);
        EXPECT_EQ(textureParameter(t, GL_TEXTURE_IMMUTABLE_LEVELS), c.levels);
        // Only level 0 is sent; OpenGL makes the others.
        EXPECT_EQ(rec.count(OGLCall::TexSubImage2D), 1u);
        EXPECT_EQ(rec.count(OGLCall::GenerateMipmap), 1u);
        // The last level is a single RGBA8 texel, hence 4 bytes. Checking it shows that generation
        // reached the end of the chain.
        const std::vector<uint8_t> last = readBack(t, c.levels - 1, 4);
        EXPECT_NEAR(last[0], 0x80, 1);
        EXPECT_NEAR(last[3], 0x80, 1);
    }
}

// Creates textures from descriptions alone, without pixels, and checks both the engine's fields
// and OpenGL's storage. The two faulty descriptions in the table still give a usable texture, with
// one assertion each.
TEST_F(OGLTextureTest, DescriptionsPickTypeFlagsAndLevels)
{
    struct Case
    {
        const char* name;
        TextureDesc desc;
        TextureType type;
        uint32_t flagsSet;
        GLint levels;
        size_t asserts;
    };
    TextureDesc depthZero;
    depthZero.m_width = 16;
    depthZero.m_height = 16;
    depthZero.m_format = TextureFormat::RGBA8;
    TextureDesc cube = TextureDesc::Make2D(8, 8, TextureFormat::RGBA8, 1, 0);
    cube.m_cubeMap = true;
    TextureDesc tooManyMips = TextureDesc::Make2D(8, 8, TextureFormat::RGBA8, 1, 0);
    // An 8x8 texture has only 4 levels (8, 4, 2, 1), so asking for 9 is expected to be cut down to
    // 4.
    tooManyMips.m_mipCount = 9;
    const Case cases[] = {
        {"depth 0 is 2D", depthZero, TEXTURE_2D, 0, 1, 0},
        {"D24S8 is a render target", TextureDesc::Make2D(16, 16, TextureFormat::D24S8, 1, 0), TEXTURE_2D,
         kTextureRenderTarget, 1, 0},
        {"depth 4 is 3D", TextureDesc::Make3D(8, 8, 4, TextureFormat::R8, 1, 0), TEXTURE_3D, 0, 1, 0},
        {"4 layers", TextureDesc::Make2DArray(8, 8, 4, TextureFormat::RG8, 4, 0), TEXTURE_2D_ARRAY, 0, 4, 0},
        {"cube map", cube, TEXTURE_CUBEMAP, 0, 1, 0},
        {"depth-only flag on a colour format", TextureDesc::Make2D(8, 8, TextureFormat::RGBA8, 1, kTextureDepthOnly),
         TEXTURE_2D, 0, 1, 1},
        {"more levels than the size has", tooManyMips, TEXTURE_2D, 0, 4, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        vtest::AssertCapture capture;
        OGLTexture* t = keep(static_cast<OGLTexture*>(GraphicContext::CreateTexture(c.desc, 0)));
        EXPECT_EQ(t->getType(), c.type);
        // Only the listed flags are required; others may be set too. A case with flagsSet 0
        // therefore checks nothing here.
        EXPECT_EQ(t->getFlags() & c.flagsSet, c.flagsSet);
        EXPECT_EQ(t->getMipCount(), c.levels);
        EXPECT_EQ(textureParameter(t, GL_TEXTURE_IMMUTABLE_FORMAT), GL_TRUE) << "the texture has storage";
        EXPECT_EQ(textureParameter(t, GL_TEXTURE_IMMUTABLE_LEVELS), c.levels);
        EXPECT_EQ(capture.count(), c.asserts);
    }
    // Without a format no texture can be made, so here the result is null instead of a corrected
    // texture.
    vtest::AssertCapture capture;
    EXPECT_EQ(GraphicContext::CreateTexture(TextureDesc{}, 0), nullptr) << "a description without format";
    EXPECT_EQ(capture.countExpression("_texInfo.getFormat() != TextureFormat::Invalid"), 1u);
}

// OpenGL treats an integer texture with linear filters as incomplete, so sampling it would not
// return its texels. Both filters must be nearest from creation on.
TEST_F(OGLTextureTest, IntegerTexturesSampleWithNearestFilters)
{
    std::vector<std::vector<uint8_t>> images{std::vector<uint8_t>(16, 7)};
    const TextureData data = dataOf(TextureFormat::R8UI, 4, 4, images);
    OGLTexture* t = keep(static_cast<OGLTexture*>(GraphicContext::CreateTexture(data, 0)));
    EXPECT_EQ(textureParameter(t, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    EXPECT_EQ(textureParameter(t, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
}

TEST_F(OGLTextureTest, ShortLevelsAreRefusedNotRead)
{
    // The level needs 8 * 8 * 4 = 256 bytes and gets 255. Uploading it would read past the end of
    // the vector, so the call must not be made at all.
    std::vector<std::vector<uint8_t>> images{std::vector<uint8_t>(8 * 8 * 4 - 1, 0xFF)};
    const TextureData data = dataOf(TextureFormat::RGBA8, 8, 8, images);
    vtest::AssertCapture capture;
    OGLCallRecorder rec;
    keep(static_cast<OGLTexture*>(GraphicContext::CreateTexture(data, 0)));
    EXPECT_EQ(capture.count(), 1u);
    EXPECT_EQ(rec.count(OGLCall::TexSubImage2D), 0u);
}

TEST_F(OGLTextureTest, MipRangeIsCheckedAndSent)
{
    OGLTexture* t = keep(static_cast<OGLTexture*>(
        GraphicContext::CreateTexture(TextureDesc::Make2D(8, 8, TextureFormat::RGBA8, 4, 0), 0)));
    t->setMipRange(1, 3);
    EXPECT_EQ(textureParameter(t, GL_TEXTURE_BASE_LEVEL), 1);
    EXPECT_EQ(textureParameter(t, GL_TEXTURE_MAX_LEVEL), 3);
    vtest::AssertCapture capture;
    // The texture has levels 0 to 3, so 4 is one too high, and 3 to 2 is reversed. Each call
    // breaks one rule only, and the earlier range 1 to 3 must stay in OpenGL.
    t->setMipRange(0, 4);
    t->setMipRange(3, 2);
    EXPECT_EQ(capture.countExpression("_maxLevel < getMipCount()"), 1u);
    EXPECT_EQ(capture.countExpression("_baseLevel <= _maxLevel"), 1u);
    EXPECT_EQ(textureParameter(t, GL_TEXTURE_BASE_LEVEL), 1);
    EXPECT_EQ(textureParameter(t, GL_TEXTURE_MAX_LEVEL), 3);
}

TEST_F(OGLTextureTest, FrameBufferAttachesByFormatAndKeepsTheBinding)
{
    OGLFrameBuffer* first = renderTarget(32, 32, {TextureFormat::RGBA8});
    // Binding and clearing the first target gives the query below a known binding, which creating
    // a second frame buffer must leave in place.
    ctx().SetFrameBuffer(first);
    ctx().Clear(kClearColor, Color(0, 0, 0, 1), 1.0f, 0);

    OGLFrameBuffer* fb = renderTarget(32, 32, {TextureFormat::RGBA8, TextureFormat::D24S8});
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), first->getGLName()) << "the render-state cache still holds the earlier binding";
    EXPECT_TRUE(fb->isComplete());
    const auto* depth = static_cast<const OGLTexture*>(fb->getDepthAttachment().m_texture);
    ASSERT_NE(depth, nullptr);
    // D24S8 holds both parts, so one texture must serve as depth and as stencil attachment.
    EXPECT_EQ(fb->getStencilAttachment().m_texture, depth);
    GLint name = 0, type = 0;
    glGetNamedFramebufferAttachmentParameteriv(fb->getGLName(), GL_DEPTH_STENCIL_ATTACHMENT,
                                               GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
    EXPECT_EQ(GLuint(name), depth->getGLName());
    // The depth format came second in the list; an empty colour slot 1 shows that it was not
    // attached as a colour.
    glGetNamedFramebufferAttachmentParameteriv(fb->getGLName(), GL_COLOR_ATTACHMENT1,
                                               GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    EXPECT_EQ(type, GL_NONE);

    // A colour attachment OpenGL cannot render to: reported, kept, and known to be incomplete.
    vtest::AssertCapture capture;
    OGLFrameBuffer* bad = renderTarget(32, 32, {TextureFormat::BC1});
    EXPECT_FALSE(bad->isComplete());
    EXPECT_EQ(capture.countExpression("ret == GL_FRAMEBUFFER_COMPLETE"), 1u);
}

// Writes a 64-byte buffer through map() and update(), then tries ranges that cross its end.
// Contents are read from OpenGL itself, so a write that never reached the buffer would be noticed.
TEST_F(OGLTextureTest, BuffersMapUpdateAndRefuseRangesOutside)
{
    GpuBuffer* b = GraphicContext::CreateConstantBuffer(64, 0);
    m_gpuBuffers.push_back(b);
    auto bytes = [&] {
        std::vector<uint8_t> v(64);
        glGetNamedBufferSubData(static_cast<OGLGpuBuffer*>(b)->gl().getGLName(), 0, 64, v.data());
        return v;
    };
    // Mapping the whole buffer from offset 16 leaves 64 - 16 = 48 bytes, the amount filled below.
    // Bytes 4 to 15 are never written, so they are not checked.
    uint8_t* p = static_cast<uint8_t*>(b->map(16, kWholeBuffer));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xAB, 48);
    b->unmap();
    const uint8_t four[4] = {1, 2, 3, 4};
    b->update(0, 4, four);
    const std::vector<uint8_t> v = bytes();
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[3], 4);
    EXPECT_EQ(v[16], 0xAB);
    EXPECT_EQ(v[63], 0xAB);

    vtest::AssertCapture capture;
    // The ranges end at 60 + 8 = 68 and 62 + 4 = 66, both past 64, while offset 64 leaves nothing
    // to map. The last check shows that the refused update did not write even its part that fits.
    EXPECT_EQ(b->map(60, 8), nullptr);
    EXPECT_EQ(b->map(64, kWholeBuffer), nullptr);
    b->update(62, 4, four);
    EXPECT_EQ(capture.count(), 3u);
    EXPECT_EQ(bytes()[63], 0xAB);
}

// A plain substring search in the extension list would accept the partial names below. Empty and
// null names must also give false.
TEST_F(OGLTextureTest, ExtensionNamesMatchWhole)
{
    EXPECT_TRUE(isGLExtensionSupported("GL_ARB_texture_storage"));
    EXPECT_TRUE(isGLExtensionSupported("GL_KHR_debug"));
    // Each of these is part of a listed name, and none is an extension.
    const char* const parts[] = {
        "GL_ARB_texture_stor", "ARB_texture_storage", "GL_ARB_texture_storage_multi", "GL_", "", nullptr};
    for (const char* part : parts)
        EXPECT_FALSE(isGLExtensionSupported(part)) << (part ? part : "(null)");
}

TEST_F(OGLTextureTest, VersionIsReadFromItsText)
{
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    // The engine's numbers are compared with the integers the driver reports separately.
    EXPECT_EQ(OGLVersion::getMajor(), major);
    EXPECT_EQ(OGLVersion::getMinor(), minor);

    struct Case
    {
        const char* text;
        bool ok;
        int32_t major, minor;
        const char* expression;
    };
    // Text is accepted only as digit, dot, digit at its very start; what follows is ignored.
    // "OpenGL ES 3.2" and "4" fail at the second character, while "0.9" has the right shape but a
    // major number out of range.
    const Case cases[] = {
        {"4.6.0 NVIDIA 535.0", true, 4, 6, nullptr},
        {"4.5 (Core Profile) Mesa 22.3.6", true, 4, 5, nullptr},
        {"OpenGL ES 3.2", false, -1, -1, "v[1] == '.'"},
        {"4", false, -1, -1, "v[1] == '.'"},
        {"0.9", false, -1, -1, "g_major > 0 && g_major < 10"},
        {"4.x", false, -1, -1, "g_minor >= 0 && g_minor < 10"},
        {nullptr, false, -1, -1, "false"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        vtest::AssertCapture capture;
        // Starting at -1 shows that a refused text leaves no half-read version: "4.x" must not
        // give a major of 4.
        int32_t ma = -1, mi = -1;
        EXPECT_EQ(OGLVersion::parse(c.text, &ma, &mi), c.ok);
        EXPECT_EQ(ma, c.major);
        EXPECT_EQ(mi, c.minor);
        EXPECT_EQ(capture.count(), c.ok ? 0u : 1u);
        if (c.expression)
        {
            EXPECT_EQ(capture.countExpression(c.expression), 1u);
        }
    }
}

} // namespace
