// The render-state cache: what a draw sends to OpenGL, where it draws, and what clears leave.

#include "OGLTestSupport.h"
#include "shared/opengl/1-graphics/OGLDriverWorkarounds.h"

#include <functional>

namespace {

using namespace Vantu;
using vtest::ColorVertex;
using vtest::TestProgram;
using vtest::TexturedVertex;

// Draws small scenes through the graphics context and compares what reaches OpenGL with what the
// selected state calls for. The evidence is either an OGLCallRecorder, which lists the calls made
// while it is in scope, or values read back from OpenGL: pixels, write masks, texture parameters,
// query results. Choosing state through ctx() is kept apart from sending it: the draw sends it, so
// a recorder is opened after the set-up and before the draw of interest. Driver workarounds are
// forced through static functions and outlive a test, so the tests that force them put the former
// value back.
class OGLStateCacheTest : public vtest::OGLTest
{
protected:
    // Calls of one draw, sorted, without the draw call itself.
    static std::vector<std::string> stateCalls(const OGLCallRecorder& rec)
    {
        // Duplicates are kept, so comparing two such lists ignores the order of the calls but not
        // their number. Only the two plain draw calls are dropped; an instanced or indirect draw
        // would stay in the list.
        std::vector<std::string> names;
        for (OGLCall c : rec.calls())
            if (c != OGLCall::DrawElements && c != OGLCall::DrawArrays)
                names.emplace_back(OGLCallRecorder::name(c));
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::vector<std::string> sorted(std::vector<std::string> v)
    {
        std::sort(v.begin(), v.end());
        return v;
    }

    // The same four-vertex quad twice. A range that starts at vertex 4 therefore has valid
    // vertices and the same shape as one that starts at 0, and only the offset differs.
    const std::vector<TexturedVertex> kQuad = {{-1, -1, 0, 0}, {1, -1, 1, 0}, {-1, 1, 0, 1}, {1, 1, 1, 1},
                                               {-1, -1, 0, 0}, {1, -1, 1, 0}, {-1, 1, 0, 1}, {1, 1, 1, 1}};
};

// The plain path of the back end, whatever driver bugs the test machine's renderer has.
struct NoDriverWorkarounds
{
    // The member initialiser runs before the body, so the old mask is read before it is replaced
    // by 0.
    NoDriverWorkarounds() : was(OGLDriverWorkarounds::active()) { OGLDriverWorkarounds::force(0); }
    // Runs on every way out of the scope, including the early return of a failed ASSERT, so later
    // tests see the mask that was active before.
    ~NoDriverWorkarounds() { OGLDriverWorkarounds::force(was); }
    // A copy would restore the mask a second time, at a moment nobody chose, so copying is ruled
    // out.
    NoDriverWorkarounds(const NoDriverWorkarounds&) = delete;
    NoDriverWorkarounds& operator=(const NoDriverWorkarounds&) = delete;
    uint32_t was;
};

TEST_F(OGLStateCacheTest, RepeatedDrawSendsNoStateAndEachChangeSendsOnlyItsOwn)
{
    // Has to be a named object that lives to the end of the test: the call lists below are exact,
    // and an extra call made by a workaround during any draw would fail them.
    const NoDriverWorkarounds plainPath;
    TestProgram* p1 = texturedProgram();
    TestProgram* p2 = texturedProgram();
    OGLTexture* texA = rgbaTexture(2, 2, {0xFF0000FF, 0x00FF00FF, 0x0000FFFF, 0xFFFFFFFF});
    OGLTexture* texB = rgbaTexture(2, 2, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF});
    // 128 floats are 512 bytes, enough for cbB to hold a second 16-byte range at offset 256. The
    // elements after the fourth are zero, which does not matter because this test looks at calls
    // and not at pixels.
    const float tint[128] = {1, 1, 1, 1};
    GpuBuffer* cbA = constantBuffer(tint, 16);
    GpuBuffer* cbB = constantBuffer(tint, sizeof(tint));
    VertexBuffer* vb = vertexBuffer(vtest::texturedDecl(), kQuad);
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    IndexBuffer* ib = indexBuffer(indices, 6, 0);
    FrameBuffer* fb = renderTarget(64, 64, {TextureFormat::RGBA8});

    // The expected list for this state has no glBlendFuncSeparatei, so OpenGL must already hold
    // these factors when the case runs. The alpha blend case just before it sends a blend
    // function, so the order of these two cases matters.
    BlendStateDesc maskRed = BlendStateDesc::withFactors(kBlendSrcAlpha, kBlendInvSrcAlpha, kBlendOne,
                                                         kBlendInvSrcAlpha);
    maskRed.m_targets[0].m_writeMask = kWriteRed;
    // Differs from the default description in both the write flag and the comparison. That is why
    // its case expects glDepthFunc and glDepthMask on top of the glEnable that the default
    // description needs.
    DepthStateDesc lequalNoWrite;
    lequalNoWrite.m_flags = 0;
    lequalNoWrite.m_compare = kCompareLessEqual;
    StencilStateDesc stencil;
    stencil.m_reference = 1;
    stencil.m_readMask = 0xFF;
    stencil.m_writeMask = 0xFF;
    stencil.m_compare = kCompareEqual;
    stencil.m_passOp = kStencilReplace;
    RasterStateDesc cullCW;
    cullCW.m_faceMode = kCullFrontCW;
    RasterStateDesc bias;
    bias.m_depthBiasUnits = 1.0f;
    bias.m_slopeScaledDepthBias = 2.0f;
    RasterStateDesc clip0;
    clip0.m_clipPlanes.set(0, true);

    TestProgram* current = p1;
    // Brings the context back to one fixed selection. ResetStates comes first so that it cannot
    // undo the bindings made after it, and current is reset too because the program case changes
    // that variable and not the context.
    auto baseline = [&] {
        ctx().ResetStates();
        ctx().SetFrameBuffer(nullptr);
        ctx().SetTexture(1, 0, texA);
        ctx().SetConstantBuffer(1, 0, cbA);
        ctx().SetVertexBuffer(vb);
        ctx().SetIndexBuffer(ib);
        current = p1;
    };
    // Reads current by reference at each call, so the program case only has to assign the variable
    // for the next draw to use p2.
    auto draw = [&] { ctx().Draw(current, PrimitiveType::TriangleList, 1); };

    VertexRange shifted = GraphicContext::MakeVertexRange(vb);
    // Starts at the second copy of the quad. The format has two attributes and both pointers
    // include the offset, hence two glVertexAttribPointer calls in the expected list.
    shifted.m_offset = 4 * sizeof(TexturedVertex);
    shifted.m_size = 4 * sizeof(TexturedVertex);
    BufferRange otherConstants = GraphicContext::MakeConstantRange(cbB);
    // 256 is the largest offset alignment OpenGL lets an implementation demand for uniform
    // buffers, so this range is valid everywhere. It ends at byte 272 of the 512 in cbB.
    otherConstants.m_offset = 256;
    otherConstants.m_size = 16;

    // One change made on top of the drawn baseline, and the calls the next draw may send for it.
    // The order of the names is free, but a name must appear as often as the call is made.
    struct Case
    {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"alpha blend",
         [&] { ctx().SetBlendState(GraphicContext::GetAlphaBlendState()); },
         {"glEnable", "glBlendFuncSeparatei"}},
        {"write mask red",
         [&] { ctx().SetBlendState(GraphicContext::CreateBlendState(maskRed)); },
         {"glEnable", "glColorMaski"}},
        {"depth test", [&] { ctx().SetDepthState(GraphicContext::CreateDepthState(DepthStateDesc{})); }, {"glEnable"}},
        {"depth lequal without writes",
         [&] { ctx().SetDepthState(GraphicContext::CreateDepthState(lequalNoWrite)); },
         {"glEnable", "glDepthFunc", "glDepthMask"}},
        {"stencil",
         [&] { ctx().SetStencilState(GraphicContext::CreateStencilState(stencil)); },
         {"glEnable", "glStencilFunc", "glStencilMask", "glStencilOp"}},
        {"cull clockwise",
         [&] { ctx().SetRasterState(GraphicContext::CreateRasterState(cullCW)); },
         {"glEnable", "glFrontFace"}},
        {"depth bias",
         [&] { ctx().SetRasterState(GraphicContext::CreateRasterState(bias)); },
         {"glEnable", "glPolygonOffset"}},
        {"clip plane 0", [&] { ctx().SetRasterState(GraphicContext::CreateRasterState(clip0)); }, {"glEnable"}},
        {"wireframe", [&] { ctx().SetWireframe(true); }, {"glPolygonMode"}},
        {"viewport", [&] { ctx().SetViewport(0, 0, 128, 128); }, {"glViewport"}},
        {"scissor", [&] { ctx().SetScissor(4, 4, 32, 32); }, {"glEnable", "glScissor"}},
        {"other texture", [&] { ctx().SetTexture(1, 0, texB); }, {"glBindTexture"}},
        {"nearest magnification", [&] { ctx().SetTexture(1, 0, texA, 0x400); }, {"glTexParameteri"}},
        {"frame buffer", [&] { ctx().SetFrameBuffer(fb); }, {"glBindFramebuffer", "glViewport"}},
        {"vertex range offset",
         [&] { ctx().SetVertexRange(shifted); },
         {"glVertexAttribPointer", "glVertexAttribPointer"}},
        {"constant range", [&] { ctx().SetConstantBuffer(1, 0, otherConstants); }, {"glBindBufferRange"}},
        {"program", [&] { current = p2; }, {"glUseProgram"}},
    };

    baseline();
    draw(); // the first draw of the frame sends everything
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Undoes the previous case, and the draw after it sends that undoing before any recorder
        // is open. What is recorded later is then the difference between the baseline and this one
        // change.
        baseline();
        draw();
        {
            // Lives only in this block, so it has closed before the second recorder opens. The
            // comparison is with the whole description, so a single redundant state call fails it.
            OGLCallRecorder rec;
            draw();
            EXPECT_EQ(rec.describe(), "glDrawElements") << "a repeated draw with unchanged state";
        }
        c.change();
        // Opened after the change, so calls made while creating or selecting the state are not
        // counted, only those of the draw.
        OGLCallRecorder rec;
        draw();
        EXPECT_EQ(stateCalls(rec), sorted(c.expected)) << rec.describe();
        // stateCalls has removed the draw call from the list, so its presence is checked here.
        EXPECT_EQ(rec.count(OGLCall::DrawElements), 1u);
    }
    // A sequence with the right call names can still carry arguments OpenGL rejects; such errors
    // would show up here.
    EXPECT_EQ(vtest::GLTest::debugErrorCount(), 0u);
}

TEST_F(OGLStateCacheTest, FirstDrawOfAFrameSendsEveryState)
{
    TestProgram* p = colorProgram();
    VertexBuffer* vb = vertexBuffer(vtest::colorDecl(), vtest::fullScreenQuad(1, 0, 0));
    ctx().SetVertexBuffer(vb);
    // Fills the cache. Without this draw, the full list of calls below could be put down to a
    // context that had never drawn, and would say nothing about BeginFrame.
    ctx().Draw(p, PrimitiveType::TriangleStrip, 1);
    // The program, buffer and primitive type stay the same across this call. Any state sent by the
    // next draw is therefore caused by the new frame and not by a change of selection.
    ctx().BeginFrame();
    ctx().SetVertexBuffer(vb);
    {
        OGLCallRecorder rec;
        ctx().Draw(p, PrimitiveType::TriangleStrip, 1);
        // Something else may have changed OpenGL between frames: everything goes again.
        for (OGLCall c :
             {OGLCall::BindFramebuffer, OGLCall::Viewport, OGLCall::Disable, OGLCall::DepthMask, OGLCall::PolygonOffset,
              OGLCall::PolygonMode, OGLCall::UseProgram, OGLCall::ColorMaski, OGLCall::EnableVertexAttribArray,
              OGLCall::VertexAttribPointer, OGLCall::DisableVertexAttribArray})
            EXPECT_GE(rec.count(c), 1u) << OGLCallRecorder::name(c);
    }
    // The draw that resends the state must also record it as sent. If it only bypassed the cache,
    // this second draw would repeat the calls instead of sending glDrawArrays alone.
    OGLCallRecorder again;
    ctx().Draw(p, PrimitiveType::TriangleStrip, 1);
    EXPECT_EQ(again.describe(), "glDrawArrays");
}

// Engine rectangles have their origin at the top-left; OpenGL's at the bottom-left, so the same
// rectangle lands on other rows in targets of other heights.
TEST_F(OGLStateCacheTest, ViewportAndScissorLandInTheTopRowsOfTargetsOfEveryHeight)
{
    TestProgram* p = colorProgram();
    VertexBuffer* red = vertexBuffer(vtest::colorDecl(), vtest::fullScreenQuad(1, 0, 0));
    VertexBuffer* green = vertexBuffer(vtest::colorDecl(), vtest::fullScreenQuad(0, 1, 0));
    // The heights differ so that one rectangle needs two OpenGL positions. Its lower edge is
    // height - y - h: the 16-row viewport at y 0 starts at row 16 in the target of height 32 and
    // at row 48 in the one of height 64.
    OGLFrameBuffer* shortTarget = renderTarget(64, 32, {TextureFormat::RGBA8});
    OGLFrameBuffer* tallTarget = renderTarget(64, 64, {TextureFormat::RGBA8});

    for (FrameBuffer* target : {shortTarget, tallTarget})
    {
        ctx().SetFrameBuffer(target);
        ctx().Clear(kClearColor, Color(0, 0, 0, 1), 1.0f, 0);
    }
    // The same engine rectangles, one target after the other with nothing applied in between:
    // the top 16 rows red through the viewport...
    for (FrameBuffer* target : {shortTarget, tallTarget, shortTarget})
    {
        // The short target comes first and last, so the height goes 32, 64, 32 while the engine
        // rectangle never changes. A cache that compared only engine rectangles would keep the
        // previous target's position and paint the wrong rows.
        ctx().SetFrameBuffer(target);
        ctx().SetViewport(0, 0, 64, 16);
        ctx().SetVertexBuffer(red);
        ctx().Draw(p, PrimitiveType::TriangleStrip, 1);
    }
    // ...and a green rectangle from (8, 20) to (24, 28) through the scissor.
    for (FrameBuffer* target : {shortTarget, tallTarget})
    {
        ctx().SetFrameBuffer(target);
        // 32 rows hold the scissor rectangle, whose last row is 27. In OpenGL rows the scissor
        // begins at 32 - 28 = 4 in the short target and at 64 - 28 = 36 in the tall one.
        ctx().SetViewport(0, 0, 64, 32);
        ctx().SetScissor(8, 20, 16, 8);
        ctx().SetVertexBuffer(green);
        ctx().Draw(p, PrimitiveType::TriangleStrip, 1);
    }
    // An empty rectangle switches the scissor off rather than hiding everything; the back buffer
    // draw further down depends on this.
    ctx().SetScissor(0, 0, 0, 0);
    auto check = [&](OGLFrameBuffer* target) {
        const int h = target->getHeight();
        const std::vector<uint32_t> px = readAttachment(target);
        int wrong = 0;
        for (int y = 0; y < h; ++y) // engine row: top first
        {
            for (int x = 0; x < 64; ++x)
            {
                // Pixels are packed with red in the highest byte and alpha in the lowest, so this
                // is opaque black. It remains the expected value between the two shapes, in rows
                // 16 to 19, and in the rest of the target outside them.
                uint32_t want = 0x000000FF;
                if (y < 16)
                    want = 0xFF0000FF;
                if (y >= 20 && y < 28 && x >= 8 && x < 24)
                    want = 0x00FF00FF;
                // The pixels come back bottom row first, so the row is flipped. With height 32,
                // engine row 0 is stored row 31, which starts at index 1984.
                const uint32_t got = px[size_t(h - 1 - y) * 64 + x];
                // The counter moves only for a pixel that differs, because the comparison is
                // evaluated first. The first five are reported one by one and the rest are still
                // counted for the total below.
                if (got != want && wrong++ < 5)
                    ADD_FAILURE() << "height " << h << " pixel (" << x << ", " << y << "): " << std::hex << got
                                  << " not " << want;
            }
        }
        EXPECT_EQ(wrong, 0) << "wrong pixels in the target of height " << h;
    };

    check(shortTarget);
    check(tallTarget);

    // The window's back buffer takes its height from the display.
    ctx().SetFrameBuffer(nullptr);
    ctx().Clear(kClearColor, Color(0, 0, 0, 1), 1.0f, 0);
    ctx().SetViewport(0, 0, kWidth, 16);
    ctx().SetVertexBuffer(red);
    ctx().Draw(p, PrimitiveType::TriangleStrip, 1);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // Rows count from the bottom here. The 16 top rows are kHeight - 16 to kHeight - 1, so the
    // three reads take both edges of the red band and the first black row below it.
    EXPECT_EQ(readPixel(5, kHeight - 1), 0xFF0000FFu);
    EXPECT_EQ(readPixel(5, kHeight - 16), 0xFF0000FFu);
    EXPECT_EQ(readPixel(5, kHeight - 17), 0x000000FFu);
}

// Writes two outputs while the target below has three colour attachments, which leaves attachment
// 2 without a matching output.
inline const char* kTwoOutputsFS = R"(#version 410 core
in vec4 vColor;
layout(location = 0) out vec4 o0;
layout(location = 1) out vec4 o1;
void main() { o0 = vColor; o1 = vColor; })";

TEST_F(OGLStateCacheTest, ClearsRestoreEveryWriteMaskTheyOpen)
{
    TestProgram* p = program(vtest::kColorVS, kTwoOutputsFS);
    // The mask checks depend on this count: attachment 2 is expected to be closed only because the
    // program stops at output 1.
    ASSERT_EQ(p->getNumOutputs(), 2);
    VertexBuffer* red = vertexBuffer(vtest::colorDecl(), vtest::fullScreenQuad(1, 0, 0));
    OGLFrameBuffer* fb = renderTarget(16, 16,
                                      {TextureFormat::RGBA8, TextureFormat::RGBA8, TextureFormat::RGBA8,
                                       TextureFormat::D24S8});
    ASSERT_TRUE(fb->isComplete());

    // Writes are off, and the comparison passes for any stored depth, so the second draw is not
    // rejected after the depth has been cleared to 0.25.
    DepthStateDesc noWrite;
    noWrite.m_flags = 0;
    noWrite.m_compare = kCompareAlways;
    // The clear value used later, 0x37, has bits outside this mask. A clear that went through 0x0F
    // could change only the low four bits and could not be relied on to leave 0x37.
    StencilStateDesc lowBits;
    lowBits.m_writeMask = 0x0F;
    lowBits.m_readMask = 0xFF;
    ctx().SetFrameBuffer(fb);
    ctx().SetDepthState(GraphicContext::CreateDepthState(noWrite));
    ctx().SetStencilState(GraphicContext::CreateStencilState(lowBits));
    ctx().Clear(kClearColor, Color(0, 0, 1, 1), 1.0f, 0);
    ctx().SetVertexBuffer(red);
    // Makes the restricted masks current in OpenGL before the clear under test, which then has
    // something to open and to put back.
    ctx().Draw(p, PrimitiveType::TriangleStrip, 1);

    // Packs the four channel flags of one draw buffer into bits, red as 1 up to alpha as 8, so 0xF
    // is fully open and 0x0 fully closed.
    auto colorMask = [](GLuint i) {
        GLboolean m[4] = {};
        glGetBooleani_v(GL_COLOR_WRITEMASK, i, m);
        return (m[0] ? 1 : 0) | (m[1] ? 2 : 0) | (m[2] ? 4 : 0) | (m[3] ? 8 : 0);
    };
    // The attachment the program does not write is closed.
    EXPECT_EQ(colorMask(0), 0xF);
    EXPECT_EQ(colorMask(1), 0xF);
    EXPECT_EQ(colorMask(2), 0x0);

    // Covers 16 of the 256 pixels. If the clear obeyed it, the pixel counts below would show the
    // rest of each attachment unchanged.
    ctx().SetScissor(2, 2, 4, 4);
    ctx().Clear(kClearColor | kClearDepth | kClearStencil, Color(0, 1, 0, 1), 0.25f, 0x37);
    EXPECT_EQ(colorMask(2), 0x0) << "the clear left the hidden attachment writable";
    GLboolean depthWrite = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrite);
    EXPECT_FALSE(depthWrite);
    GLint stencilWrite = 0;
    glGetIntegerv(GL_STENCIL_WRITEMASK, &stencilWrite);
    EXPECT_EQ(stencilWrite, 0x0F);
    // The clear drops the selected scissor as well. The draw that follows has to turn all 256
    // pixels of attachments 0 and 1 red, which a rectangle still in force would prevent.
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));

    ctx().Draw(p, PrimitiveType::TriangleStrip, 1);
    // The clear covered every attachment whole, whatever scissor was selected before it.
    for (uint32_t a = 0; a < 3; ++a)
    {
        const std::vector<uint32_t> px = readAttachment(fb, a);
        // Attachments 0 and 1 were cleared to green and then drawn red. Attachment 2 is closed to
        // the draw, so it keeps the green, which shows that the clear reached it.
        const uint32_t want = a < 2 ? 0xFF0000FFu : 0x00FF00FFu;
        EXPECT_EQ(std::count(px.begin(), px.end(), want), 256) << "attachment " << a;
    }
    // Depth and stencil were cleared though their writes are off for draws.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fb->getGLName());
    float depth = 0;
    // Row 3 from the bottom is engine row 12 of 16, outside the scissor rows 2 to 5. A clear
    // limited to that rectangle would have missed this pixel, for depth and for stencil.
    glReadPixels(3, 3, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    EXPECT_NEAR(depth, 0.25f, 1e-5);
    uint8_t s = 0;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(3, 3, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &s);
    EXPECT_EQ(s, 0x37);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

TEST_F(OGLStateCacheTest, BlendStateNoneOpensEveryMaskAgain)
{
    TestProgram* p = colorProgram();
    VertexBuffer* vb = vertexBuffer(vtest::colorDecl(), vtest::fullScreenQuad(1, 1, 1));
    // These factors replace the target's colour outright, so the zero write mask is the only thing
    // that can keep the white quad from showing.
    BlendStateDesc none = BlendStateDesc::withFactors(kBlendOne, kBlendZero, kBlendOne, kBlendZero);
    none.m_targets[0].m_writeMask = 0;
    ctx().SetVertexBuffer(vb);
    ctx().Clear(kClearColor, Color(0, 0, 0, 1), 1.0f, 0);
    ctx().SetBlendState(GraphicContext::CreateBlendState(none));
    ctx().Draw(p, PrimitiveType::TriangleStrip, 1);
    EXPECT_EQ(readPixel(10, 10), 0x000000FFu);
    // A default index means no blend state. It has to open the colour masks by itself, or the mask
    // of the previous state would stay closed and the pixel would remain black.
    ctx().SetBlendState(BlendStateIdx());
    ctx().Draw(p, PrimitiveType::TriangleStrip, 1);
    EXPECT_EQ(readPixel(10, 10), 0xFFFFFFFFu);
}

TEST_F(OGLStateCacheTest, IndexSizesAndInstanceCounts)
{
    TestProgram* p = colorProgram();
    std::vector<ColorVertex> v = vtest::fullScreenQuad(1, 0, 0);
    ctx().SetVertexBuffer(vertexBuffer(vtest::colorDecl(), v));
    // 3 indices of 4 bytes and 6 of 2 bytes both fill 12 bytes. The size alone cannot tell them
    // apart, so a lost format flag would show as a wrong primitive count.
    const uint32_t idx32[3] = {0, 1, 2};
    const uint16_t idx16[6] = {0, 1, 2, 2, 1, 3};
    IndexBuffer* ib32 = indexBuffer(idx32, 3, kBufferIndex32);
    IndexBuffer* ib16 = indexBuffer(idx16, 6, 0);

    struct Case
    {
        IndexBuffer* buffer;
        uint32_t instances;
        GLuint primitives;
        OGLCall call;
    };
    // Primitives are triangles per instance times instances: 6 indices make 2 triangles, and 3
    // instances make 6. A count of 0 draws one instance, and both 0 and 1 use the plain call
    // instead of the instanced one.
    const Case cases[] = {
        {ib32, 1, 1, OGLCall::DrawElements}, // size 12 with bit 31: 3 32-bit indices
        {ib16, 0, 2, OGLCall::DrawElements}, // size 12 without: 6 16-bit indices
        {ib16, 1, 2, OGLCall::DrawElements},           {ib16, 3, 6, OGLCall::DrawElementsInstanced},
        {nullptr, 1, 2, OGLCall::DrawArrays}, // a strip of 4 vertices
        {nullptr, 2, 4, OGLCall::DrawArraysInstanced},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.buffer ? c.buffer->getSize() : 0) << " bytes of indices, " << c.instances
                                        << " instances");
        ctx().SetIndexBuffer(c.buffer);
        GLuint q = 0;
        glGenQueries(1, &q);
        OGLCallRecorder rec;
        glBeginQuery(GL_PRIMITIVES_GENERATED, q);
        // The six indices spell out separate triangles, while the four vertices alone are ordered
        // as a strip, so the primitive type follows the presence of an index buffer.
        ctx().Draw(p, c.buffer ? PrimitiveType::TriangleList : PrimitiveType::TriangleStrip, c.instances);
        glEndQuery(GL_PRIMITIVES_GENERATED);
        GLuint n = 0;
        // Asking for the result waits until the GPU has it, so no polling is needed before the
        // comparison.
        glGetQueryObjectuiv(q, GL_QUERY_RESULT, &n);
        glDeleteQueries(1, &q);
        EXPECT_EQ(n, c.primitives);
        EXPECT_EQ(rec.count(c.call), 1u);
    }
}

TEST_F(OGLStateCacheTest, SamplerFlagsBecomeTextureParameters)
{
    TestProgram* p = texturedProgram();
    const std::vector<TexturedVertex> quad = {{-1, -1, 0, 0}, {1, -1, 1, 0}, {-1, 1, 0, 1}, {1, 1, 1, 1}};
    ctx().SetVertexBuffer(vertexBuffer(vtest::texturedDecl(), quad));
    const float tint[4] = {1, 1, 1, 1};
    ctx().SetConstantBuffer(1, 0, constantBuffer(tint, 16));
    OGLTexture* one = rgbaTexture(4, 4, std::vector<uint32_t>(16, 0xFFFFFFFF));
    OGLTexture* mipped = rgbaTexture(4, 4, std::vector<uint32_t>(16, 0xFFFFFFFF), kTextureGenerateMipmaps);
    // The levels are 4x4, 2x2 and 1x1. The mipmap rows of the table need a texture that really has
    // more than one level.
    ASSERT_EQ(mipped->getMipCount(), 3);

    // The flags passed with a texture and the parameters OpenGL must report for that texture after
    // a draw.
    struct Case
    {
        OGLTexture* texture;
        uint32_t flags;
        GLint wrapS, wrapT, mag, min;
        float anisotropy;
        float border[4];
    };
    // The rows reuse the same texture, so each also checks that the previous row was undone: after
    // 0x500 the next row expects GL_LINEAR again. With the same flags 0, the one-level texture
    // gets a plain minifying filter and the mipped one a mipmap filter.
    const Case cases[] = {
        {one, 0, GL_REPEAT, GL_REPEAT, GL_LINEAR, GL_LINEAR, 1, {0, 0, 0, 0}},
        {one, 0x08 | 0x10, GL_CLAMP_TO_EDGE, GL_MIRRORED_REPEAT, GL_LINEAR, GL_LINEAR, 1, {0, 0, 0, 0}},
        {one, 0x500, GL_REPEAT, GL_REPEAT, GL_NEAREST, GL_NEAREST, 1, {0, 0, 0, 0}},
        {one, 0x800, GL_REPEAT, GL_REPEAT, GL_LINEAR, GL_LINEAR, 4, {0, 0, 0, 0}},
        {one, 0x0C | kTextureBorderBlack, GL_CLAMP_TO_BORDER, GL_REPEAT, GL_LINEAR, GL_LINEAR, 1, {0, 0, 0, 1}},
        {one, kTextureBorderWhite, GL_REPEAT, GL_REPEAT, GL_LINEAR, GL_LINEAR, 1, {1, 1, 1, 1}},
        {mipped, 0, GL_REPEAT, GL_REPEAT, GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR, 1, {0, 0, 0, 0}},
        {mipped,
         kTextureMipNearest | 0x100,
         GL_REPEAT,
         GL_REPEAT,
         GL_LINEAR,
         GL_NEAREST_MIPMAP_NEAREST,
         1,
         {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags
                                        << (c.texture == mipped ? " with mips" : ""));
        ctx().SetTexture(1, 0, c.texture, c.flags);
        // The parameters are queried only after a draw, because selecting the texture is not
        // enough to send them.
        ctx().Draw(p, PrimitiveType::TriangleStrip, 1);
        // The queries below read the texture bound to the active unit, so the unit is selected
        // explicitly instead of relying on what the draw left active.
        glActiveTexture(GL_TEXTURE0);
        GLint v = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &v);
        EXPECT_EQ(v, c.wrapS);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &v);
        EXPECT_EQ(v, c.wrapT);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &v);
        EXPECT_EQ(v, c.mag);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &v);
        EXPECT_EQ(v, c.min);
        float f = 0, border[4] = {};
        glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY, &f);
        EXPECT_EQ(f, c.anisotropy);
        glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(border[i], c.border[i]);
    }
}

// Texture parameters act on the active unit's texture: a texture whose binding was cached must
// still get its own parameters, not those of the unit bound last.
TEST_F(OGLStateCacheTest, SamplerParametersReachTheirOwnTextureOnEveryUnit)
{
    const char* fs = R"(#version 410 core
uniform sampler2D uTexture0;
uniform sampler2D uTexture1;
layout(std140) uniform uCBuffer0 { vec4 uTint; };
in vec2 vUV;
out vec4 oColor;
void main() { oColor = (texture(uTexture0, vUV) + texture(uTexture1, vUV)) * uTint; })";
    // Maps the two samplers to slots 0 and 1 of the same stage, matching the SetTexture calls
    // below.
    TestProgram* p = program(vtest::kTexturedVS, fs, {{"uTexture0", 1, 0}, {"uTexture1", 1, 1}}, {{"uCBuffer0", 1, 0}});
    const std::vector<TexturedVertex> quad = {{-1, -1, 0, 0}, {1, -1, 1, 0}, {-1, 1, 0, 1}, {1, 1, 1, 1}};
    ctx().SetVertexBuffer(vertexBuffer(vtest::texturedDecl(), quad));
    const float tint[4] = {1, 1, 1, 1};
    ctx().SetConstantBuffer(1, 0, constantBuffer(tint, 16));
    OGLTexture* a = rgbaTexture(2, 2, std::vector<uint32_t>(4, 0x404040FF));
    OGLTexture* b = rgbaTexture(2, 2, std::vector<uint32_t>(4, 0x404040FF));
    ctx().SetTexture(1, 0, a);
    ctx().SetTexture(1, 1, b);
    ctx().Draw(p, PrimitiveType::TriangleStrip, 1); // unit 1 is active now
    // Texture a is still bound to unit 0 and only its flags change, so no new binding is needed.
    // The active unit must nevertheless go back to 0, or GL_NEAREST would land on b through unit
    // 1.
    ctx().SetTexture(1, 0, a, 0x500);
    ctx().Draw(p, PrimitiveType::TriangleStrip, 1);
    GLint filter = 0;
    // Queried by texture name, which needs neither a binding nor an active unit, so the check does
    // not depend on the state it is testing.
    glGetTextureParameteriv(a->getGLName(), GL_TEXTURE_MAG_FILTER, &filter);
    EXPECT_EQ(filter, GL_NEAREST);
    glGetTextureParameteriv(b->getGLName(), GL_TEXTURE_MAG_FILTER, &filter);
    // Checking a alone is not enough: b must also have kept its own filter, which shows that the
    // parameter did not go to the unit used last.
    EXPECT_EQ(filter, GL_LINEAR);
}

// 14 and 15 are the last two of the 16 attribute locations that OpenGL guarantees, so the shader
// links on any conforming context.
inline const char* kHighLocationVS = R"(#version 410 core
layout(location = 14) in vec2 aPosition;
layout(location = 15) in vec4 aColor;
out vec4 vColor;
void main() { vColor = aColor; gl_Position = vec4(aPosition, 0.0, 1.0); })";

TEST_F(OGLStateCacheTest, AttributeLocationsUpToTheContextsMaximumDraw)
{
    GLint maxAttributes = 0;
    glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &maxAttributes);
    ASSERT_GE(maxAttributes, 16);
    TestProgram* p = program(kHighLocationVS, vtest::kColorFS);
    EXPECT_EQ(p->getAttributeLocation(uint32_t(VertexSemantic::Color)), 15);
    ctx().SetVertexBuffer(vertexBuffer(vtest::colorDecl(), vtest::fullScreenQuad(0, 0, 1)));
    ctx().Clear(kClearColor, Color(0, 0, 0, 1), 1.0f, 0);
    ctx().Draw(p, PrimitiveType::TriangleStrip, 1);
    EXPECT_EQ(readPixel(100, 100), 0x0000FFFFu);

    // A location past what the context has is refused, not written past the records.
    TestProgram* bad = colorProgram();
    // Lies past the context's limit; with 16 attributes it becomes location 19.
    bad->setAttributeLocation(VertexSemantic::Color, int8_t(maxAttributes + 3));
    // Has to be in scope during the draw, so that the assertion raised there is counted.
    vtest::AssertCapture capture;
    OGLCallRecorder rec;
    ctx().Draw(bad, PrimitiveType::TriangleStrip, 1);
    EXPECT_EQ(capture.count(), 1u);
    // The one pointer call left is for the position. The colour is skipped, and the refusal does
    // not stop the other attribute from being specified.
    EXPECT_EQ(rec.count(OGLCall::VertexAttribPointer), 1u) << rec.describe();
}

TEST_F(OGLStateCacheTest, FloatBoneIndicesGoThroughTheFloatPath)
{
    const char* vs = R"(#version 410 core
in vec2 aPosition;
in vec4 aBoneIndices0;
out vec4 vColor;
void main() { vColor = aBoneIndices0 / 4.0; gl_Position = vec4(aPosition, 0.0, 1.0); })";
    TestProgram* p = program(vs, vtest::kColorFS);
    // Reads the four colour floats of a ColorVertex, which follow the two position floats at byte
    // 8, as bone indices. The empty entry ends the list.
    const VertexAttribute a[] = {{0, VertexSemantic::Position, VertexComponentType::Float32, 2},
                                 {8, VertexSemantic::BoneIndices0, VertexComponentType::Float32, 4},
                                 {}};
    const VertexDeclIdx decl = GraphicContext::CreateVertexDecl(a);
    // The shader divides by 4, so (4, 0, 4, 4) becomes (1, 0, 1, 1), the magenta expected below.
    std::vector<ColorVertex> quad = vtest::fullScreenQuad(4, 0, 4, 4);
    ctx().SetVertexBuffer(vertexBuffer(decl, quad));
    OGLCallRecorder rec;
    ctx().Draw(p, PrimitiveType::TriangleStrip, 1);
    // The shader input is a float vector. The integer pointer call would not deliver usable values
    // to it, so the component type must choose the path and not the semantic.
    EXPECT_EQ(rec.count(OGLCall::VertexAttribIPointer), 0u);
    EXPECT_EQ(readPixel(10, 10), 0xFF00FFFFu);
}

TEST_F(OGLStateCacheTest, TransientVerticesAndIndirectCommandsReachTheGPU)
{
    TestProgram* p = colorProgram();
    const std::vector<ColorVertex> quad = vtest::fullScreenQuad(0, 1, 1);
    const VertexDeclIdx decl = vtest::colorDecl();
    VertexRange v = GraphicContext::AllocTransientVertices(decl, 4, 0);
    ASSERT_NE(v.m_cpu, nullptr);
    // The range describes its own extent: m_size is the byte size of the four vertices requested.
    std::memcpy(v.m_cpu, quad.data(), v.m_size);
    IndexRange i = GraphicContext::AllocTransientIndices(6, 0);
    ASSERT_NE(i.m_cpu, nullptr);
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    std::memcpy(i.m_cpu, indices, sizeof(indices));
    ctx().SetVertexRange(v);
    ctx().SetIndexRange(i);
    ctx().Clear(kClearColor, Color(0, 0, 0, 1), 1.0f, 0);
    // The command sits in the CPU shadow until the draw sends it.
    const BufferRange command = GraphicContext::AllocTransientDrawIndexedIndirect(i, 0);
    ASSERT_NE(command.m_cpu, nullptr);
    ctx().DrawIndirect(p, PrimitiveType::TriangleList, command);
    EXPECT_EQ(readPixel(10, 10), 0x00FFFFFFu);
    EXPECT_EQ(readPixel(kWidth - 10, kHeight - 10), 0x00FFFFFFu);
}

} // namespace

namespace {

using namespace Vantu;
using vtest::ColorVertex;

// Draws consecutive ranges of the transient buffers, each as one coloured quarter of the target. A
// range that reads another range's vertices then shows up as a missing or wrongly coloured
// quarter.
class OGLTransientDrawTest : public vtest::OGLTest
{
protected:
    // A quad of one colour over the quarter of the target whose lower-left corner is (x, y).
    static std::vector<ColorVertex> quarter(float x, float y, float r, float g, float b)
    {
        // Clip space is 2 units wide, so a side of 1 is half the target. The corners go lower
        // left, lower right, upper left, upper right, which is strip order.
        return {{x, y, r, g, b, 1}, {x + 1, y, r, g, b, 1}, {x, y + 1, r, g, b, 1}, {x + 1, y + 1, r, g, b, 1}};
    }

    static VertexRange transient(const std::vector<ColorVertex>& vertices)
    {
        VertexRange r = GraphicContext::AllocTransientVertices(vtest::colorDecl(), uint32_t(vertices.size()), 0);
        // A fatal ASSERT cannot be used in a function that returns a value, so the failure is
        // recorded here and the copy below is guarded separately.
        EXPECT_NE(r.m_cpu, nullptr);
        if (r.m_cpu)
            std::memcpy(r.m_cpu, vertices.data(), r.m_size);
        return r;
    }
};

// Transient ranges are drawn from their buffer's start plus a first vertex. Ranges that follow
// one another, starting a few bytes past a whole vertex, land where they should for plain,
// indexed, instanced and indirect draws, and for bytes the caller keeps itself.
TEST_F(OGLTransientDrawTest, EachRangeDrawsItsOwnVerticesInEveryKindOfDraw)
{
    TestProgram* p = colorProgram();
    GraphicContext::ResetTransientBuffers(); // a frame of its own: the ranges start at offset 0
    // A vertex of a single float takes 4 bytes, which pushes the ranges after it off a whole
    // multiple of the colour vertex size.
    const VertexAttribute oneFloat[] = {{0, VertexSemantic::Position, VertexComponentType::Float32, 1}, {}};
    const VertexRange padding = GraphicContext::AllocTransientVertices(GraphicContext::CreateVertexDecl(oneFloat), 1,
                                                                       0);
    ASSERT_EQ(padding.m_size, 4u);
    ctx().Clear(kClearColor, Color(0, 0, 0, 1), 1.0f, 0);

    const VertexRange red = transient(quarter(-1, -1, 1, 0, 0));
    // A precondition of the test. If the offset were a multiple of the vertex size, there would be
    // no leftover bytes and the harder case would not be covered.
    ASSERT_NE(red.m_offset % sizeof(ColorVertex), 0u);
    ctx().SetVertexRange(red);
    ctx().Draw(p, PrimitiveType::TriangleStrip, 1);
    {
        // The next range of the same format: nothing to specify again, nothing to upload.
        const VertexRange green = transient(quarter(0, -1, 0, 1, 0));
        // If red starts at byte 4 and green at byte 100, both leave 4 bytes after whole 24-byte
        // vertices. The attribute pointers can then stay as they are while the first vertex moves
        // from 0 to 4.
        ctx().SetVertexRange(green);
        OGLCallRecorder rec;
        ctx().Draw(p, PrimitiveType::TriangleStrip, 1);
        EXPECT_EQ(rec.count(OGLCall::VertexAttribPointer), 0u) << rec.describe();
        // Without a persistent mapping the vertices may have to be uploaded at the draw, so the
        // absence of glBufferSubData is demanded only with one.
        if (OGLBufferObject::MapsTransientsPersistently())
        {
            EXPECT_EQ(rec.count(OGLCall::BufferSubData), 0u) << rec.describe();
        }
    }

    const VertexRange blue = transient(quarter(-1, 0, 0, 0, 1));
    IndexRange indices = GraphicContext::AllocTransientIndices(6, 0);
    // Indices count from 0 within their own vertex range. The draw has to add the first vertex of
    // the blue range, or it would pick up vertices stored earlier in the buffer.
    const uint16_t strip[6] = {0, 1, 2, 2, 1, 3};
    std::memcpy(indices.m_cpu, strip, sizeof(strip));
    ctx().SetVertexRange(blue);
    ctx().SetIndexRange(indices);
    // Two instances put the same quad in the same place, so the picture is unchanged but the draw
    // takes the instanced indexed path.
    ctx().Draw(p, PrimitiveType::TriangleList, 2);
    // The draws that follow use no indices, so the index range must not stay selected.
    ctx().SetIndexBuffer(nullptr);

    // An indirect command's first vertex counts from the range's own start.
    const VertexRange white = transient(quarter(0, 0, 1, 1, 1));
    ctx().SetVertexRange(white);
    ctx().DrawIndirect(p, PrimitiveType::TriangleStrip, GraphicContext::AllocTransientDrawIndirect(white, 0));

    // One point inside each quarter, so each of the four kinds of draw is checked on its own.
    EXPECT_EQ(readPixel(64, 64), 0xFF0000FFu);
    EXPECT_EQ(readPixel(192, 64), 0x00FF00FFu);
    EXPECT_EQ(readPixel(64, 192), 0x0000FFFFu);
    EXPECT_EQ(readPixel(192, 192), 0xFFFFFFFFu);

    // Bytes the caller keeps (as the debug interface's renderer hands over) are copied in.
    const std::vector<ColorVertex> own = quarter(-1, -1, 1, 1, 0);
    VertexRange yellow = GraphicContext::AllocTransientVertices(vtest::colorDecl(), 4, 0);
    // The vertices are never written to the memory the range was given; it only points at the
    // caller's copy. The vector must stay alive until the draw has taken the bytes.
    yellow.m_cpu = const_cast<ColorVertex*>(own.data());
    ctx().SetVertexRange(yellow);
    ctx().Draw(p, PrimitiveType::TriangleStrip, 1);
    // This quarter was red before, so yellow can only come from the caller's vertices.
    EXPECT_EQ(readPixel(64, 64), 0xFFFF00FFu);
    EXPECT_EQ(vtest::GLTest::debugErrorCount(), 0u);
}

} // namespace

// The fence workaround: with it, each change of target after a draw waits once (glFinish), and a
// change with nothing drawn since the last wait does not; without it nothing waits.
TEST_F(OGLStateCacheTest, FenceWorkaroundFinishesOnceBeforeEachTargetChangeThatFollowsADraw)
{
    TestProgram* p = colorProgram();
    VertexBuffer* red = vertexBuffer(vtest::colorDecl(), vtest::fullScreenQuad(1, 0, 0));
    OGLFrameBuffer* a = renderTarget(32, 32, {TextureFormat::RGBA8});
    OGLFrameBuffer* b = renderTarget(32, 32, {TextureFormat::RGBA8});
    OGLFrameBuffer* c = renderTarget(32, 32, {TextureFormat::RGBA8});
    // Restored by hand at the end. The checks in between are non-fatal, so a failed one does not
    // skip that line.
    const uint32_t detected = OGLDriverWorkarounds::active();
    for (const bool on : {true, false})
    {
        // Forces just this one bit, or none, so workarounds detected for the machine's driver add
        // nothing to the counts.
        OGLDriverWorkarounds::force(on ? OGLDriverWorkarounds::bit(OGLWorkaround::kFinishBeforeTargetChange) : 0);
        ctx().SetFrameBuffer(a);
        ctx().SetVertexBuffer(red);
        // Drawn before the recorder opens, which keeps any wait caused by switching to a out of
        // the count. In the second pass that switch comes from c.
        ctx().Draw(p, PrimitiveType::TriangleStrip, 1);
        OGLCallRecorder rec;
        ctx().Draw(p, PrimitiveType::TriangleStrip, 1);
        EXPECT_EQ(rec.count(OGLCall::Finish), 0u) << "the same target";
        // a -> b -> c, each drawn: two waits; b's clear and draw follow the wait, not precede it.
        for (OGLFrameBuffer* target : {b, c})
        {
            // The draw into a causes the wait on the way to b, and the draw into b the one on the
            // way to c, which makes two. Clearing the new target before drawing adds no third.
            ctx().SetFrameBuffer(target);
            ctx().Clear(kClearColor, Color(0, 0, 0, 1), 1.0f, 0);
            ctx().Draw(p, PrimitiveType::TriangleStrip, 1);
        }
        EXPECT_EQ(rec.count(OGLCall::Finish), on ? 2u : 0u) << (on ? "on" : "off");
        // Red shows that the draw into the last target took effect after its black clear, with the
        // workaround on and with it off.
        EXPECT_EQ(readAttachment(c)[0], 0xFF0000FFu);
    }
    OGLDriverWorkarounds::force(detected);
}
