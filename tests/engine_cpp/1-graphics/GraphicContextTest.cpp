/*
 * Exercises the graphics context against a back end that records bindings, draws, clears and
 * buffer copies in memory, so each case can drive the context and then read what arrived. The
 * fixture installs accessors for fake textures, sets up a letterboxed display and makes its own
 * context current, which is what the viewport fallback and the frame reset work from. Engine
 * asserts are gathered by a capture object, so refused calls can be counted while the test goes
 * on. The slot tables are process-wide settings, so the one case that changes them does so in a
 * child process.
 */
#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_cpp/1-graphics/GraphicContext.h"
#include "engine_cpp/1-graphics/Texture.h"

#include "support/AssertCapture.h"
#include "support/RecordingGraphicBackend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using namespace Vantu;
using vtest::RecordingContext;
using vtest::RecordingGraphicBackend;
using vtest::Viewport;

namespace {

// Two attributes of three floats make a 24-byte vertex: colour starts at 12 and ends at 12 + 3 * 4
// = 24. The sizes expected below, such as 96 and 240, are multiples of this. The empty last entry
// closes the list.
const VertexAttribute kDecl24[] = {{0, VertexSemantic::Position, VertexComponentType::Float32, 3},
                                   {12, VertexSemantic::Color, VertexComponentType::Float32, 3},
                                   {}};

// A texture the frame buffers below can read: width, height, format, flags.
struct ContextFakeTexture
{
    uint32_t width;
    uint32_t height;
    uint8_t format;
    uint32_t flags;
};

// The result is a fake in disguise and must not be dereferenced as a Texture. The engine reads its
// fields through the accessors set in SetUp, which cast it back with fromTexture.
Texture* asTexture(ContextFakeTexture& t)
{
    return reinterpret_cast<Texture*>(&t);
}
const ContextFakeTexture* fromTexture(const Texture* t)
{
    return reinterpret_cast<const ContextFakeTexture*>(t);
}

// Gives each test a fresh back end, display and context. Tests act through m_context or the static
// calls and read the outcome from m_impl.
class GraphicContextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // These accessors are process-wide, so they hold no captures and work from the texture
        // pointer alone. The last two do nothing because the fakes are locals of the tests and
        // have no manager to join or leave.
        FrameBufferTextureAccess access;
        access.getWidth = [](const Texture* t) { return fromTexture(t)->width; };
        access.getHeight = [](const Texture* t) { return fromTexture(t)->height; };
        access.getFormat = [](const Texture* t) { return fromTexture(t)->format; };
        access.getFlags = [](const Texture* t) { return fromTexture(t)->flags; };
        access.addToManager = [](Texture*) {};
        access.unuse = [](Texture*) {};
        setFrameBufferTextureAccess(access);

        m_devices.setResolution(1920, 1080);
        m_devices.setCurrentSize(320, 240);
        // Height is the limit here: 1080 / 240 = 4.5, so the picture is 320 * 4.5 = 1440 wide and
        // leaves (1920 - 1440) / 2 = 240 on each side.
        m_devices.fitLetterbox(320, 240); // viewport (240, 0, 1440, 1080)
        GraphicContext::SetCurrent(&m_context);
        // The cast holds only while the context's implementation comes from the recording back
        // end.
        m_impl = static_cast<RecordingContext*>(m_context.GetImpl());
    }
    void TearDown() override
    {
        // The current context and the accessors outlive the fixture object, so both are put back
        // before its members are destroyed.
        GraphicContext::SetCurrent(nullptr);
        setFrameBufferTextureAccess(FrameBufferTextureAccess{});
    }

    // Declaration order matters: the back end is built before the context and, as members are
    // destroyed in reverse, is still there when the context goes.
    RecordingGraphicBackend m_backend;
    DeviceMgr m_devices;
    GraphicContext m_context;
    RecordingContext* m_impl = nullptr;
    // A made-up handle that the tests only pass along and compare.
    ShaderProgram* m_program = vtest::opaque<ShaderProgram>(7);
};

} // namespace

// Each piece of state is first given a value that differs from the reset one. Without that, the
// checks below would pass even if the reset did nothing.
TEST_F(GraphicContextTest, FrameBeginBindsTheBackBufferWithTheDisplayViewportAndNoScissor)
{
    // Leave every state selected and bound, and another target bound.
    ContextFakeTexture colour{256, 128, TextureFormat::RGBA8, kTextureRenderTarget};
    Texture* textures[] = {asTexture(colour)};
    FrameBuffer* target = GraphicContext::CreateFrameBuffer(textures, 1, false);
    m_context.SetFrameBuffer(target);
    m_context.SetScissor(10, 10, 100, 100);
    m_context.SetBlendState(GraphicContext::GetAlphaBlendState());
    m_context.SetDepthState(GraphicContext::CreateDepthState(DepthStateDesc{}));
    m_context.SetWireframe(true);
    m_context.SetTexture(1, 3, asTexture(colour));
    m_context.SetVertexRange(GraphicContext::AllocTransientVertices(kDecl24, 3, 0));

    GraphicContext::NextFrame();
    // Drops whatever was logged during setup and NextFrame, so that the order checked at the end
    // is that of ResetTransientBuffers alone.
    m_impl->m_log.clear();
    GraphicContext::ResetTransientBuffers();

    EXPECT_EQ(m_context.GetFrameBuffer(), nullptr);
    uint16_t x, y, w, h;
    m_context.GetViewport(x, y, w, h);
    EXPECT_EQ((Viewport{x, y, w, h}), (Viewport{240, 0, 1440, 1080}));
    // An all-zero rectangle is how the recorder shows that no scissor is set.
    EXPECT_EQ(m_impl->m_scissor, Viewport{});
    EXPECT_FALSE(m_context.GetBlendState().isValid());
    EXPECT_FALSE(m_context.GetDepthState().isValid());
    EXPECT_FALSE(m_context.GetStencilState().isValid());
    EXPECT_FALSE(m_context.GetRasterState().isValid());
    EXPECT_FALSE(m_context.GetWireframe());
    EXPECT_EQ(m_context.GetTexture(1, 3), nullptr);
    EXPECT_EQ(m_impl->m_vertexRange.m_buffer, nullptr);
    // Stale caches are dropped before the reset; the back buffer is bound last.
    const std::vector<std::string> expected = {"ForceStateUpload", "ResetAll", "SetFrameBuffer", "SetViewport",
                                               "SetScissor"};
    EXPECT_EQ(m_impl->m_log, expected);

    // The reset has already unbound the target, so nothing refers to it when it is destroyed.
    GraphicContext::DestroyFrameBuffer(target);
}

// Binding a target takes the viewport from the attached mip level, and binding null goes back to
// the display viewport. Both drop the scissor.
TEST_F(GraphicContextTest, FrameBufferChoosesTheViewport)
{
    struct Case
    {
        uint32_t width, height;
        uint16_t mip;
        Viewport viewport;
    };
    // Each mip level halves both sides, with 1 as the floor. For 256x64, mip 2 gives 256 >> 2 = 64
    // by 64 >> 2 = 16; at mip 7 the width is 256 >> 7 = 2, while the height would shift down to 0
    // and is held at 1.
    const Case cases[] = {
        {256, 128, 0, {0, 0, 256, 128}},
        {256, 64, 2, {0, 0, 64, 16}},
        {256, 64, 7, {0, 0, 2, 1}},
    };
    for (const Case& c : cases)
    {
        ContextFakeTexture colour{c.width, c.height, TextureFormat::RGBA8, kTextureRenderTarget};
        FrameBuffer::Attachment a{asTexture(colour), c.mip, 0};
        // Made through the back end from an attachment, because the attachment carries the mip
        // level. The test owns the result and deletes it at the end of the pass.
        FrameBuffer* target = m_backend.CreateFrameBuffer(&a, 1, false);
        // A scissor is set before each switch so that the empty one found afterwards must come
        // from SetFrameBuffer.
        m_context.SetScissor(1, 2, 3, 4);
        m_context.SetFrameBuffer(target);
        uint16_t x, y, w, h;
        m_context.GetViewport(x, y, w, h);
        EXPECT_EQ((Viewport{x, y, w, h}), c.viewport) << c.width << "x" << c.height << " mip " << c.mip;
        EXPECT_EQ(m_impl->m_scissor, Viewport{});

        m_context.SetScissor(1, 2, 3, 4);
        // Also unbinds the target before it is deleted below.
        m_context.SetFrameBuffer(nullptr);
        m_context.GetViewport(x, y, w, h);
        EXPECT_EQ((Viewport{x, y, w, h}), (Viewport{240, 0, 1440, 1080}));
        EXPECT_EQ(m_impl->m_scissor, Viewport{});
        delete target;
    }

    // A display entry that is not set yet, or too large, never wraps into the 16-bit viewport.
    m_devices.setViewport(-1, -5, 70000, -1);
    m_context.ResetViewport();
    uint16_t x, y, w, h;
    m_context.GetViewport(x, y, w, h);
    EXPECT_EQ((Viewport{x, y, w, h}), (Viewport{0, 0, 65535, 0}));
}

TEST_F(GraphicContextTest, ClearTurnsTheScissorOffForGood)
{
    m_context.SetScissor(10, 10, 100, 100);
    // With no flags set there is nothing to clear, so the call does not reach the back end and the
    // scissor survives.
    m_context.Clear(0, Color(1, 0, 0, 1), 1.0f, 0);
    EXPECT_TRUE(m_impl->m_clears.empty());
    EXPECT_EQ(m_impl->m_scissor, (Viewport{10, 10, 100, 100}));

    m_context.Clear(kClearColor | kClearDepth, Color(0.25f, 0.5f, 0.75f, 1.0f), 0.5f, 3);
    ASSERT_EQ(m_impl->m_clears.size(), 1u);
    const vtest::ClearRecord& c = m_impl->m_clears[0];
    EXPECT_EQ(c.flags, kClearColor | kClearDepth);
    EXPECT_EQ(c.color[2], 0.75f);
    EXPECT_EQ(c.depth, 0.5f);
    // The record holds the scissor in force at the moment of the clear, so it has to be switched
    // off before the clear is issued, not after.
    EXPECT_EQ(c.scissor, Viewport{});

    // The draw that follows sees no scissor.
    m_context.SetVertexRange(GraphicContext::AllocTransientVertices(kDecl24, 3, 0));
    m_context.Draw(m_program, PrimitiveType::TriangleList, 1);
    EXPECT_EQ(m_impl->m_draws.back().scissor, Viewport{});
}

// Counts are not passed to Draw; they follow from the byte size of the bound range divided by the
// stride or the index size.
TEST_F(GraphicContextTest, DrawCounts)
{
    vtest::AssertCapture capture;
    const VertexDeclIdx decl = GraphicContext::CreateVertexDecl(kDecl24);
    VertexRange v = GraphicContext::AllocTransientVertices(decl, 4, 0);
    // Four vertices of 24 bytes.
    ASSERT_EQ(v.m_size, 96u);
    m_context.SetVertexRange(v);
    // An instance count of 0 is drawn as one instance, which is why the first two records below
    // agree. Each has 96 / 24 = 4 vertices.
    m_context.Draw(m_program, PrimitiveType::TriangleStrip, 0);
    m_context.Draw(m_program, PrimitiveType::TriangleStrip, 1);
    m_context.Draw(m_program, PrimitiveType::TriangleStrip, 5);
    ASSERT_EQ(m_impl->m_draws.size(), 3u);
    for (const vtest::DrawRecord& d : m_impl->m_draws)
    {
        EXPECT_FALSE(d.indexed);
        EXPECT_EQ(d.count, 4u);
        EXPECT_EQ(d.program, m_program);
    }
    EXPECT_EQ(m_impl->m_draws[0].instances, 1u);
    EXPECT_EQ(m_impl->m_draws[1].instances, 1u);
    EXPECT_EQ(m_impl->m_draws[2].instances, 5u);

    // Bit 31 of the size word picks 32-bit indices.
    m_context.SetIndexRange(GraphicContext::AllocTransientIndices(3, kBufferIndex32));
    m_context.Draw(m_program, PrimitiveType::TriangleList, 1);
    EXPECT_TRUE(m_impl->m_draws.back().indexed);
    EXPECT_EQ(m_impl->m_draws.back().count, 3u);
    // Six 16-bit indices take 6 * 2 = 12 bytes, the same as three 32-bit ones. Only the flag bit
    // makes the first draw count 3 and this one 6.
    m_context.SetIndexRange(GraphicContext::AllocTransientIndices(6, 0));
    m_context.Draw(m_program, PrimitiveType::TriangleList, 1);
    EXPECT_EQ(m_impl->m_draws.back().count, 6u);
    EXPECT_EQ(capture.count(), 0u);

    // No program: reported, nothing drawn. No vertex range: reported, no division by zero.
    const size_t draws = m_impl->m_draws.size();
    m_context.Draw(nullptr, PrimitiveType::TriangleList, 1);
    EXPECT_EQ(m_impl->m_draws.size(), draws);
    EXPECT_EQ(capture.countExpression("_program"), 1u);
    // The index range has to go as well; while one is bound, the draw is indexed and takes its
    // count from the indices.
    m_context.SetIndexBuffer(nullptr);
    m_context.SetVertexBuffer(nullptr);
    m_context.Draw(m_program, PrimitiveType::TriangleList, 1);
    // Unlike the draw without a program, this one still reaches the back end, with a count of
    // zero.
    EXPECT_EQ(m_impl->m_draws.back().count, 0u);
    EXPECT_EQ(capture.count(), 2u);
}

TEST_F(GraphicContextTest, SlotsOutsideTheirTablesAreNeverBound)
{
    vtest::AssertCapture capture;
    ContextFakeTexture t{4, 4, TextureFormat::RGBA8, 0};
    // The default tables: textures 1, 8, 0; constants 4, 4, 4; no RW slots.
    m_context.SetTexture(0, 0, asTexture(t));
    m_context.SetTexture(1, 7, asTexture(t));
    EXPECT_EQ(m_context.GetTexture(1, 7), asTexture(t));
    EXPECT_EQ(capture.count(), 0u);

    // These two are the first slots past the end: stage 0 has one texture slot and stage 2 has
    // none. The read of slot 8 in stage 1 makes the third report and returns null.
    m_context.SetTexture(0, 1, asTexture(t));
    m_context.SetTexture(2, 0, asTexture(t));
    EXPECT_EQ(m_context.GetTexture(1, 8), nullptr);
    EXPECT_EQ(capture.countExpression("_slot < g_GraphicContextSettings.m_numTextureSlots[_stage]"), 3u);
    // Each report names the binder that was asked, not the check they share.
    const std::vector<vtest::CapturedAssert> reports = capture.asserts();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_NE(reports[0].file.find("GraphicContext.cpp"), std::string::npos) << reports[0].file;
    EXPECT_EQ(reports[1].line, reports[0].line); // SetTexture twice
    EXPECT_NE(reports[2].line, reports[0].line); // GetTexture
    // Stage 1 has constant slots 0 to 3, so 4 is the first one refused.
    m_context.SetConstantBuffer(1, 4, GraphicContext::AllocTransientConstants(16, 0));
    EXPECT_EQ(capture.countExpression("_slot < g_GraphicContextSettings.m_numCBufferSlots[_stage]"), 1u);
    m_context.SetRWBuffer(0, 0, GraphicContext::AllocTransientIndices(2, 0), kImageReadWrite);
    EXPECT_EQ(capture.countExpression("_slot < g_GraphicContextSettings.m_numRWBufferSlots[_stage]"), 1u);
    m_context.SetRWTexture(2, 0, asTexture(t), 0, kImageWriteOnly);
    EXPECT_EQ(capture.countExpression("_slot < g_GraphicContextSettings.m_numRWTextureSlots[_stage]"), 1u);
    // Stage 3 fails a separate check on the stage itself, as the slot tables have no entry to
    // compare against.
    m_context.SetTexture(3, 0, asTexture(t));
    EXPECT_EQ(capture.countExpression("_stage < kNumShaderStages"), 1u);
    // Refused calls must stop in the context; the recorder keeps its own tally of bindings outside
    // the tables, and it stays at zero.
    EXPECT_EQ(m_impl->m_outOfTable, 0);
}

TEST_F(GraphicContextTest, BindingsReachTheirSlots)
{
    GpuBuffer* constants = GraphicContext::CreateConstantBuffer(64, 0);
    // Passing a buffer instead of a range binds the whole of it, the same 64 bytes that
    // MakeConstantRange describes.
    m_context.SetConstantBuffer(2, 3, constants);
    EXPECT_EQ(m_impl->m_constants[2][3], GraphicContext::MakeConstantRange(constants));
    EXPECT_EQ(m_impl->m_constants[2][3].m_size, 64u);
    const BufferRange transient = GraphicContext::AllocTransientConstants(32, 0);
    m_context.SetConstantBuffer(0, 0, transient);
    EXPECT_EQ(m_impl->m_constants[0][0], transient);

    ContextFakeTexture t{4, 4, TextureFormat::RGBA8, 0};
    m_context.SetTexture(1, 2, asTexture(t), 0x1500);
    EXPECT_EQ(m_impl->m_textures[1][2].samplerFlags, 0x1500u);
    // Leaving out the sampler argument is not the same as passing zero: the slot then records
    // kTextureOwnSamplerFlags.
    m_context.SetTexture(1, 3, asTexture(t));
    EXPECT_EQ(m_impl->m_textures[1][3].samplerFlags, kTextureOwnSamplerFlags);

    IndexBuffer* indices = GraphicContext::CreateIndexBuffer(6, kBufferIndex32);
    m_context.SetIndexBuffer(indices);
    // The size word holds 6 * 4 = 24 bytes and, in its top bit, the index width. Code that wants
    // the byte count has to mask that bit off.
    EXPECT_EQ(m_impl->m_indexRange.m_size, 24u | IndexRange::kIndex32Bit);
    VertexBuffer* vertices = GraphicContext::CreateVertexBuffer(kDecl24, 10, 0);
    m_context.SetVertexBuffer(vertices);
    // Ten vertices of 24 bytes. The range also carries the buffer's declaration, so no separate
    // call is needed to bind it.
    EXPECT_EQ(m_impl->m_vertexRange.m_size, 240u);
    EXPECT_EQ(m_impl->m_vertexRange.m_vertexDecl, vertices->getVertexDecl());

    GraphicContext::DestroyConstantBuffer(constants);
    GraphicContext::DestroyIndexBuffer(indices);
    GraphicContext::DestroyVertexBuffer(vertices);
}

// The game's tables, with RW buffers and a compute stage.
class GraphicContextGameSettingsDeathTest : public ::testing::Test
{
protected:
    // In this style the child runs the test binary afresh up to the death test, instead of going
    // on from a forked copy of the parent's state.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

namespace {

// Runs inside the child process, where only the exit code gets back to the parent. The checks are
// therefore gathered into one bool instead of using EXPECT macros.
bool clearBindingsKeepsCompute()
{
    // Adds to the default tables one texture slot for stage 2 (compute) and one RW buffer slot
    // each for stages 0 and 2. Without them the bindings below would be refused as out of range.
    GraphicContextSettings s;
    s.m_numTextureSlots[2] = 1;
    s.m_numRWBufferSlots[0] = 1;
    s.m_numRWBufferSlots[2] = 1;
    GraphicContext::SetSettings(s);
    bool ok = true;
    {
        // These locals are destroyed before the function returns, which matters because the caller
        // then uses std::exit, and that does not destroy locals.
        RecordingGraphicBackend backend;
        DeviceMgr devices;
        GraphicContext context;
        auto* impl = static_cast<RecordingContext*>(context.GetImpl());
        ContextFakeTexture t{4, 4, TextureFormat::RGBA8, 0};
        GpuBuffer* constants = GraphicContext::CreateConstantBuffer(64, 0);
        GpuBuffer* indirect = GraphicContext::CreateIndirectBuffer<DrawIndirectCommand>(4, 0);
        for (uint8_t stage = 0; stage < 3; ++stage)
        {
            context.SetTexture(stage, 0, asTexture(t));
            context.SetConstantBuffer(stage, 0, constants);
        }
        context.SetRWBuffer(0, 0, constants, kImageReadWrite);
        context.SetRWBuffer(2, 0, indirect, kImageReadWrite);
        // The recorder tells RW bindings apart by kind: 2 for the constant buffer and 3 for the
        // indirect buffer. Checking both now shows that the bindings existed before ClearBindings
        // ran.
        ok = ok && impl->m_rwBuffers[0][0].kind == 2 && impl->m_rwBuffers[2][0].kind == 3;
        VertexBuffer* vertices = GraphicContext::CreateVertexBuffer(kDecl24, 3, 0);
        context.SetVertexBuffer(vertices);

        context.ClearBindings();
        ok = ok && impl->m_vertexRange.m_buffer == nullptr && impl->m_indexRange.m_buffer == nullptr;
        ok = ok && impl->m_textures[0][0].texture == nullptr && impl->m_textures[1][0].texture == nullptr;
        ok = ok && impl->m_constants[0][0].m_buffer == nullptr && impl->m_constants[1][0].m_buffer == nullptr;
        // A cleared RW slot is not simply forgotten: it gets a new binding of kind 4 with no
        // access.
        ok = ok && impl->m_rwBuffers[0][0].kind == 4 && impl->m_rwBuffers[0][0].access == kImageAccessNone;
        // Compute keeps its bindings.
        ok = ok && impl->m_textures[2][0].texture == asTexture(t) && impl->m_constants[2][0].m_buffer == constants &&
             impl->m_rwBuffers[2][0].kind == 3;
        ok = ok && impl->m_outOfTable == 0;
        GraphicContext::DestroyConstantBuffer(constants);
        GraphicContext::DestroyIndirectBuffer(indirect);
        GraphicContext::DestroyVertexBuffer(vertices);
    }
    return ok;
}

} // namespace

TEST_F(GraphicContextGameSettingsDeathTest, ClearBindingsLeavesTheComputeStage)
{
    // The changed settings end with the child, so the other tests keep the default tables.
    EXPECT_EXIT(std::exit(clearBindingsKeepsCompute() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(GraphicContextTest, PermanentBuffersAndTheirRanges)
{
    vtest::AssertCapture capture;
    // Three floats and two floats: 12 + 8 = 20 bytes a vertex, so 80 bytes for four.
    const VertexAttribute end20[] = {{0, VertexSemantic::Position, VertexComponentType::Float32, 3},
                                     {12, VertexSemantic::Texcoord0, VertexComponentType::Float32, 2},
                                     {}};
    VertexBuffer* v = GraphicContext::CreateVertexBuffer(end20, 4, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->getStride(), 20u);
    EXPECT_EQ(v->getSize(), 80u);
    IndexBuffer* i16 = GraphicContext::CreateIndexBuffer(6, 0);
    IndexBuffer* i32 = GraphicContext::CreateIndexBuffer(6, kBufferIndex32);
    EXPECT_EQ(i16->getSize(), 12u);
    EXPECT_EQ(i32->getSize(), 24u);
    EXPECT_EQ(GraphicContext::MakeIndexRange(i16).m_size, 12u);
    EXPECT_EQ(GraphicContext::MakeIndexRange(i32).m_size, 24u | IndexRange::kIndex32Bit);
    // A null buffer gives an empty range and is not reported; the three reports counted further
    // down all come from the refused sizes.
    EXPECT_EQ(GraphicContext::MakeIndexRange(nullptr), IndexRange{});
    const VertexRange none = GraphicContext::MakeVertexRange(nullptr);
    EXPECT_EQ(none.m_size, 0u);
    EXPECT_FALSE(none.m_vertexDecl.isValid());

    // setData copies the whole buffer through map and unmap.
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    // The call takes no length, so the source must hold the buffer's full 12 bytes.
    i16->setData(indices);
    EXPECT_EQ(std::memcmp(static_cast<vtest::FakeIndexBuffer*>(i16)->m_bytes.data(), indices, 12), 0);

    // Sizes that do not fit the ranges' fields are refused before anything is made.
    EXPECT_EQ(GraphicContext::CreateIndexBuffer(0x40000000u, kBufferIndex32), nullptr);
    EXPECT_EQ(GraphicContext::CreateVertexBuffer(end20, 0x10000000u, 0), nullptr);
    EXPECT_EQ(GraphicContext::CreateIndirectBuffer<DrawIndexedIndirectCommand>(0x10000000u, 0), nullptr);
    EXPECT_EQ(capture.count(), 3u);

    // Ranges equal in everything but the frame are equal; the size word's top bit counts.
    IndexRange a = GraphicContext::MakeIndexRange(i16);
    IndexRange b = a;
    b.m_frameID = 99;
    EXPECT_EQ(a, b);
    b.m_size |= IndexRange::kIndex32Bit;
    EXPECT_NE(a, b);
    VertexRange va = GraphicContext::MakeVertexRange(v);
    VertexRange vb = va;
    // The declaration is part of a vertex range's identity, even when the buffer and the bytes are
    // the same.
    vb.m_vertexDecl = VertexDeclIdx();
    EXPECT_NE(va, vb);

    GraphicContext::DestroyVertexBuffer(v);
    GraphicContext::DestroyIndexBuffer(i16);
    GraphicContext::DestroyIndexBuffer(i32);
}

TEST_F(GraphicContextTest, IndirectBuffersKeepCommandsInside)
{
    vtest::AssertCapture capture;
    GpuBuffer* buffer = GraphicContext::CreateIndirectBuffer<DrawIndexedIndirectCommand>(3, 0);
    ASSERT_EQ(buffer->getSize(), 60u);
    auto* fake = static_cast<vtest::FakeGpuBuffer*>(buffer);

    DrawIndexedIndirectCommand c{6, 1, 3, -2, 0};
    // Index 2 covers bytes 40 to 60, the last command that fits.
    GraphicContext::WriteDrawIndexedIndirectCommand(buffer, 2, c);
    DrawIndexedIndirectCommand back;
    std::memcpy(&back, fake->m_bytes.data() + 40, sizeof(back));
    EXPECT_EQ(back.m_count, 6u);
    EXPECT_EQ(back.m_baseVertex, -2);
    EXPECT_EQ(fake->m_unmaps, 1);

    GraphicContext::WriteDrawIndexedIndirectCommand(buffer, 3, c);
    // Done in 32 bits, 0xFFFFFFFF * 16 + 16 would wrap to 0 and pass the bounds check, so this
    // index shows that the check does not wrap.
    GraphicContext::WriteDrawIndirectCommand(buffer, 0xFFFFFFFFu, DrawIndirectCommand{});
    EXPECT_EQ(capture.count(), 2u);
    // Both refusals come before the buffer is mapped, so the map count has not moved.
    EXPECT_EQ(fake->m_maps, 1);
    fake->m_failMap = true;
    GraphicContext::WriteDispatchIndirectCommand(buffer, 0, DispatchIndirectCommand{});
    EXPECT_EQ(capture.count(), 3u);
    // A map that failed is reported and must not be followed by an unmap.
    EXPECT_EQ(fake->m_unmaps, 1);

    const BufferRange r = GraphicContext::MakeDrawIndexedIndirectRange(buffer, 2);
    EXPECT_EQ(r.m_offset, 40u);
    EXPECT_EQ(r.m_size, 20u);
    // Offsets go by the size of the command asked for, not the one the buffer was created with. A
    // dispatch at index 4 covers 48 to 60 and just fits; a draw at index 2 starts at 2 * 16 = 32.
    EXPECT_EQ(GraphicContext::MakeDispatchIndirectRange(buffer, 4).m_offset, 48u);
    EXPECT_EQ(GraphicContext::MakeDrawIndirectRange(buffer, 2).m_offset, 32u);
    EXPECT_EQ(GraphicContext::MakeDrawIndirectRange(buffer, 3).m_buffer, nullptr); // 48 + 16 > 60
    EXPECT_EQ(GraphicContext::MakeDrawIndirectRange(buffer, 4).m_buffer, nullptr);
    EXPECT_EQ(GraphicContext::MakeIndirectRange(buffer).m_size, 60u);
    EXPECT_EQ(capture.count(), 5u);

    // Given a bare buffer, the indirect draw covers all 60 bytes of it.
    m_context.DrawIndirect(m_program, PrimitiveType::TriangleList, buffer);
    EXPECT_TRUE(m_impl->m_draws.back().indirect);
    EXPECT_EQ(m_impl->m_draws.back().indirectRange.m_size, 60u);
    GraphicContext::DestroyIndirectBuffer(buffer);
}

namespace {

// Writes a command of each kind at index 1 of a 3-command buffer and says where it must land.
struct CommandWrite
{
    const char* name;
    RecordingGraphicBackend::CommandKind kind;
    uint32_t commandSize;
    // Plain function pointers, so each row can name its own command type while the test loop stays
    // the same for all of them.
    GpuBuffer* (*create)();
    void (*write)(GpuBuffer*);
    uint32_t firstWord; // the command's first field, as written
};

// The writes go to index 1, so the expected byte offset is exactly one command size: 12, 20 or 16.
// The first words differ between rows, and none is zero.
const CommandWrite kCommandWrites[] = {
    {"dispatch", RecordingGraphicBackend::CommandKind::Dispatch, 12,
     [] { return GraphicContext::CreateIndirectBuffer<DispatchIndirectCommand>(3, 0); },
     [](GpuBuffer* b) {
         GraphicContext::WriteDispatchIndirectCommand(b, 1, DispatchIndirectCommand{7, 8, 9});
     },
     7},
    {"indexed draw", RecordingGraphicBackend::CommandKind::DrawIndexed, 20,
     [] { return GraphicContext::CreateIndirectBuffer<DrawIndexedIndirectCommand>(3, 0); },
     [](GpuBuffer* b) {
         GraphicContext::WriteDrawIndexedIndirectCommand(b, 1, DrawIndexedIndirectCommand{6, 1, 3, -2, 0});
     },
     6},
    {"draw", RecordingGraphicBackend::CommandKind::Draw, 16,
     [] { return GraphicContext::CreateIndirectBuffer<DrawIndirectCommand>(3, 0); },
     [](GpuBuffer* b) {
         GraphicContext::WriteDrawIndirectCommand(b, 1, DrawIndirectCommand{4, 2, 0, 0});
     },
     4},
};

} // namespace

TEST_F(GraphicContextTest, TheBackEndCopiesEachIndirectCommandIntoTheMappedRange)
{
    for (const CommandWrite& w : kCommandWrites)
    {
        SCOPED_TRACE(w.name);
        GpuBuffer* buffer = w.create();
        auto* fake = static_cast<vtest::FakeGpuBuffer*>(buffer);
        // The list of copies keeps growing over the loop, so each pass measures from its own
        // starting count.
        const size_t before = m_backend.commandCopies().size();
        w.write(buffer);
        const std::vector<RecordingGraphicBackend::CommandCopy> copies = m_backend.commandCopies();
        // Stops the test here if nothing was copied, as back() on an empty list would be
        // undefined.
        ASSERT_EQ(copies.size(), before + 1);
        EXPECT_EQ(copies.back().kind, w.kind);
        EXPECT_EQ(copies.back().destination, fake->m_bytes.data() + w.commandSize);
        uint32_t first = 0;
        std::memcpy(&first, fake->m_bytes.data() + w.commandSize, sizeof(first));
        EXPECT_EQ(first, w.firstWord);
        EXPECT_EQ(fake->m_maps, 1);
        EXPECT_EQ(fake->m_unmaps, 1);

        // A refused write hands the back end nothing.
        vtest::AssertCapture capture;
        // From here on mapping fails, so the same write is reported once and no copy is made.
        fake->m_failMap = true;
        w.write(buffer);
        EXPECT_EQ(m_backend.commandCopies().size(), before + 1);
        EXPECT_EQ(capture.count(), 1u);
        GraphicContext::DestroyIndirectBuffer(buffer);
    }

    // Transient commands go through the back end too, into the range's CPU copy.
    const size_t before = m_backend.commandCopies().size();
    const BufferRange r = GraphicContext::AllocTransientDispatchIndirect(DispatchIndirectCommand{1, 2, 3}, 0);
    const std::vector<RecordingGraphicBackend::CommandCopy> copies = m_backend.commandCopies();
    ASSERT_EQ(copies.size(), before + 1);
    EXPECT_EQ(copies.back().kind, RecordingGraphicBackend::CommandKind::Dispatch);
    EXPECT_EQ(copies.back().destination, r.m_cpu);
}

// The context passes the back end's value through and asks again each time.
TEST_F(GraphicContextTest, StorageAlignmentIsTheBackEndsAnswer)
{
    m_backend.m_storageAlignment = 128;
    const int before = m_backend.m_storageAlignmentQueries.load();
    EXPECT_EQ(GraphicContext::GetStorageBufferAlignment(), 128u);
    EXPECT_EQ(GraphicContext::GetVertexBufferAlignment(0x01), 128u);
    EXPECT_EQ(GraphicContext::GetVertexBufferAlignment(0), 4u);
    // Three calls but two queries: with flag 0x01 the vertex buffer takes the storage alignment,
    // while without it the answer is 4 and the back end is not asked.
    EXPECT_EQ(m_backend.m_storageAlignmentQueries.load(), before + 2);
}

TEST_F(GraphicContextTest, QueriesAndDeferredDestruction)
{
    uint32_t query = 0;
    GraphicContext::CreateQuery(query);
    EXPECT_NE(query, 0u);
    GraphicContext::BeginQuery(kQueryElapsedTime, query);
    EXPECT_EQ(m_backend.m_runningQuery, query);
    // EndQuery is given only the kind, so the back end has to remember which query is running.
    GraphicContext::EndQuery(kQueryElapsedTime);
    EXPECT_EQ(m_backend.m_runningQuery, 0u);
    EXPECT_EQ(GraphicContext::GetQueryResult(query), query * 1000ull);

    GraphicContext::DestroyTexture(vtest::opaque<Texture>(3));
    GraphicContext::DestroyShaderProgram(vtest::opaque<ShaderProgram>(4));
    GraphicContext::DestroyTexture(nullptr);
    GraphicContext::DestroyShaderProgram(nullptr);
    // Four calls but two destructions: null handles are skipped.
    EXPECT_EQ(m_backend.m_destroyedOpaque, 2);
    EXPECT_TRUE(GraphicContext::IsRenderThread());
    bool other = true;
    // The flag starts out true, so the false below can only have been written by the new thread.
    // Joining first makes it safe to read.
    std::thread([&] { other = GraphicContext::IsRenderThread(); }).join();
    EXPECT_FALSE(other);
}
