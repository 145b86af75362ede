/*
 * Tests how a frame buffer sorts its attachments into colour, depth and stencil slots, and which
 * textures it hands over and gives up. No real textures are needed: the fixture installs access
 * callbacks that read a small struct and count hand-overs and give-ups in two global maps. A test
 * builds textures with make(), wraps them with build(), and destroys the frame buffer before
 * reading the give-up counts. The fixture owns the textures, so they outlive the frame buffers in
 * a test body.
 */
#include "engine_cpp/1-graphics/FrameBuffer.h"
#include "engine_cpp/1-graphics/GraphicEnums.h"
#include "engine_cpp/1-graphics/Texture.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

using namespace Vantu;

namespace frame_buffer_test {

// Tests pass its address cast to Texture*, so such a pointer may only be read through the
// installed callbacks; calling a Texture member on it directly would be undefined.
struct FakeTexture
{
    uint32_t width;
    uint32_t height;
    uint8_t format;
    uint32_t flags = kTextureRenderTarget;
};

// What the texture manager saw: hand-overs and give-ups per texture.
std::map<const void*, int> g_added;
// Global because the callbacks capture nothing; SetUp() empties both maps so that counts do not
// carry over between tests.
std::map<const void*, int> g_unused;

// Runs init() from the constructor so that a test can pass any list, even a null one with length
// 0.
class TestFrameBuffer : public FrameBuffer
{
public:
    TestFrameBuffer(const Attachment* a, uint32_t n, bool own) { init(a, n, own); }
};

class FrameBufferTest : public ::testing::Test
{
protected:
    // Has to run before a frame buffer is built, since init() already asks for size, format and
    // flags.
    void SetUp() override
    {
        g_added.clear();
        g_unused.clear();
        FrameBufferTextureAccess access;
        access.getWidth = [](const Texture* t) { return reinterpret_cast<const FakeTexture*>(t)->width; };
        access.getHeight = [](const Texture* t) { return reinterpret_cast<const FakeTexture*>(t)->height; };
        access.getFormat = [](const Texture* t) { return reinterpret_cast<const FakeTexture*>(t)->format; };
        access.getFlags = [](const Texture* t) { return reinterpret_cast<const FakeTexture*>(t)->flags; };
        access.addToManager = [](Texture* t) { ++g_added[t]; };
        access.unuse = [](Texture* t) { ++g_unused[t]; };
        setFrameBufferTextureAccess(access);
    }
    // Frame buffers local to a test body are gone by now, so their give-ups have still reached the
    // counting callbacks.
    void TearDown() override { setFrameBufferTextureAccess(FrameBufferTextureAccess{}); }

    Texture* make(uint8_t format, uint32_t width = 64, uint32_t height = 32)
    {
        // Each texture has its own allocation, so the returned pointer stays valid when the vector
        // grows.
        m_textures.push_back(std::make_unique<FakeTexture>(FakeTexture{width, height, format}));
        return reinterpret_cast<Texture*>(m_textures.back().get());
    }
    // The attachment list is destroyed on return while tests read the attachments afterwards, so
    // this relies on init() copying the entries.
    std::unique_ptr<TestFrameBuffer> build(const std::vector<Texture*>& textures, bool own)
    {
        std::vector<FrameBuffer::Attachment> a;
        for (Texture* t : textures)
            a.push_back({t, 0, 0});
        return std::make_unique<TestFrameBuffer>(a.data(), uint32_t(a.size()), own);
    }

    std::vector<std::unique_ptr<FakeTexture>> m_textures;
};

TEST_F(FrameBufferTest, AttachmentsAreSortedByFormat)
{
    vtest::AssertCapture capture;
    Texture* rgba = make(TextureFormat::RGBA8);
    Texture* rg16 = make(TextureFormat::RG16F);
    Texture* d24s8 = make(TextureFormat::D24S8);
    Texture* s8 = make(TextureFormat::D0S8);
    Texture* d32 = make(TextureFormat::D32F);
    Texture* d24 = make(TextureFormat::D24);

    auto fb = build({rgba, d24s8}, false);
    EXPECT_EQ(fb->getNumColorAttachments(), 1u);
    EXPECT_EQ(fb->getColorAttachment(0).m_texture, rgba);
    // A combined format fills both the depth and the stencil slot with the same texture.
    EXPECT_EQ(fb->getDepthAttachment().m_texture, d24s8);
    EXPECT_EQ(fb->getStencilAttachment().m_texture, d24s8);
    EXPECT_EQ(fb->getWidth(), 64);
    EXPECT_EQ(fb->getHeight(), 32);

    fb = build({s8}, false);
    EXPECT_EQ(fb->getNumColorAttachments(), 0u);
    EXPECT_EQ(fb->getStencilAttachment().m_texture, s8);
    EXPECT_EQ(fb->getDepthAttachment().m_texture, nullptr);

    // Colour attachments keep their order in the list with the others taken out: rg16 gets slot 0
    // and rgba slot 1.
    fb = build({d32, rg16, s8, rgba}, false);
    EXPECT_EQ(fb->getNumColorAttachments(), 2u);
    EXPECT_EQ(fb->getColorAttachment(1).m_texture, rgba);
    EXPECT_EQ(fb->getDepthAttachment().m_texture, d32);
    EXPECT_EQ(fb->getStencilAttachment().m_texture, s8);

    // A later depth texture replaces the earlier one.
    fb = build({d24, d32}, false);
    EXPECT_EQ(fb->getDepthAttachment().m_texture, d32);
    EXPECT_EQ(capture.count(), 0u);
    // Without own mode, neither building nor destroying the frame buffer touches the texture
    // manager.
    fb.reset();
    EXPECT_TRUE(g_added.empty());
    EXPECT_TRUE(g_unused.empty());
}

// In own mode a texture is handed over once when the frame buffer is built and given up once when
// it is destroyed, however many slots it fills or however often it is listed.
TEST_F(FrameBufferTest, OwnModeGivesEveryTextureUpOnce)
{
    Texture* rgba = make(TextureFormat::RGBA8);
    Texture* d24s8 = make(TextureFormat::D24S8);
    Texture* d24 = make(TextureFormat::D24);
    Texture* d32 = make(TextureFormat::D32F);
    Texture* s8 = make(TextureFormat::D0S8);

    // Depth and stencil are one texture: given up once.
    auto fb = build({rgba, d24s8}, true);
    EXPECT_EQ(g_added[rgba], 1);
    EXPECT_EQ(g_added[d24s8], 1);
    fb.reset();
    EXPECT_EQ(g_unused[rgba], 1);
    EXPECT_EQ(g_unused[d24s8], 1);

    // Separate depth and stencil; and a depth texture that a later one replaced, which the frame
    // buffer was handed and must not leak.
    g_unused.clear();
    fb = build({d24, s8, d32}, true);
    EXPECT_EQ(fb->getDepthAttachment().m_texture, d32);
    // d24 is no longer in a slot by now, so giving up only what the slots hold would miss it.
    fb.reset();
    EXPECT_EQ(g_unused[d24], 1);
    EXPECT_EQ(g_unused[d32], 1);
    EXPECT_EQ(g_unused[s8], 1);

    // The same texture listed twice is handed over and given up once.
    g_added.clear();
    g_unused.clear();
    fb = build({rgba, rgba}, true);
    // Only ownership is counted once; the texture still takes two colour slots.
    EXPECT_EQ(fb->getNumColorAttachments(), 2u);
    fb.reset();
    EXPECT_EQ(g_added[rgba], 1);
    EXPECT_EQ(g_unused[rgba], 1);
}

TEST_F(FrameBufferTest, BadListsStayInsideTheirArrays)
{
    vtest::AssertCapture capture;
    // Nothing to attach: reported, 0 x 0, nothing read.
    auto fb = std::make_unique<TestFrameBuffer>(nullptr, 0, true);
    EXPECT_EQ(capture.countExpression("_numAttachments > 0"), 1u);
    EXPECT_EQ(fb->getWidth(), 0);
    EXPECT_EQ(fb->getNumColorAttachments(), 0u);
    fb.reset();
    EXPECT_TRUE(g_unused.empty());

    // Nine colour textures: eight stored; the ninth stays its caller's.
    std::vector<Texture*> nine;
    for (int i = 0; i < 9; ++i)
        nine.push_back(make(TextureFormat::RGBA8));
    capture.clear();
    fb = build(nine, true);
    EXPECT_EQ(fb->getNumColorAttachments(), 8u);
    EXPECT_EQ(capture.countExpression("m_numColorAttachments < kMaxColorAttachments"), 1u);
    // count() is used because operator[] would insert the missing key and spoil the size check
    // further down.
    EXPECT_EQ(g_added.count(nine[8]), 0u);
    fb.reset();
    EXPECT_EQ(g_unused.size(), 8u);
    EXPECT_EQ(g_unused.count(nine[8]), 0u);

    // Eleven entries: only ten are read (the list array below has exactly eleven, ASan watches).
    std::vector<FrameBuffer::Attachment> eleven;
    // Only two are colour, so the limit of eight colours is not reached and the list limit is
    // tested alone. Entries 2 to 9 each replace the depth texture, which leaves entry 9 in the
    // slot as proof of where reading stopped.
    for (int i = 0; i < 11; ++i)
        eleven.push_back({make(i < 2 ? TextureFormat::RGBA8 : TextureFormat::D24), 0, 0});
    capture.clear();
    g_added.clear();
    fb = std::make_unique<TestFrameBuffer>(eleven.data(), 11, true);
    EXPECT_EQ(capture.countExpression("_numAttachments <= kMaxAttachments"), 1u);
    EXPECT_EQ(fb->getDepthAttachment().m_texture, eleven[9].m_texture);
    // Ten textures are handed over although just three remain attached, because replaced depth
    // textures count too.
    EXPECT_EQ(g_added.size(), 10u);
    EXPECT_EQ(g_added.count(eleven[10].m_texture), 0u);
}

TEST_F(FrameBufferTest, SizesAndFlagsAreChecked)
{
    vtest::AssertCapture capture;
    Texture* big = make(TextureFormat::RGBA8, 256, 64);
    // Mip 2 divides each side by four: 256x64 becomes 64x16.
    FrameBuffer::Attachment mip2{big, 2, 0};
    TestFrameBuffer fb(&mip2, 1, false);
    EXPECT_EQ(fb.getWidth(), 64);
    EXPECT_EQ(fb.getHeight(), 16);
    // 256 >> 7 is 2, but 64 >> 7 is 0, so the height is held at 1.
    FrameBuffer::Attachment mip7{big, 7, 0};
    EXPECT_EQ(FrameBuffer::GetMipWidth(mip7), 2u);
    EXPECT_EQ(FrameBuffer::GetMipHeight(mip7), 1u);
    // Shifting a 32-bit value by 40 is undefined in C++, so such a level has to be handled apart;
    // it gives 1.
    FrameBuffer::Attachment mip40{big, 40, 0};
    EXPECT_EQ(FrameBuffer::GetMipWidth(mip40), 1u);
    EXPECT_EQ(capture.count(), 0u);

    Texture* other = make(TextureFormat::RGBA8, 128, 64);
    FakeTexture plain{256, 64, TextureFormat::RGBA8, 0};
    // The first entry sets the size to 256x64. The second breaks only the size rule and the third
    // only the flag rule, so each assertion is expected exactly once.
    FrameBuffer::Attachment list[] = {{big, 0, 0}, {other, 0, 0}, {reinterpret_cast<Texture*>(&plain), 0, 0}};
    TestFrameBuffer mismatched(list, 3, false);
    EXPECT_EQ(capture.countExpression(
                  "GetMipWidth(_attachments[i]) == m_width && GetMipHeight(_attachments[i]) == m_height"),
              1u);
    EXPECT_EQ(capture.countExpression("(_attachments[i].m_texture->getFlags() & kTextureRenderTarget) != 0"), 1u);
    // Reported, then attached all the same.
    EXPECT_EQ(mismatched.getNumColorAttachments(), 3u);
}

} // namespace frame_buffer_test
