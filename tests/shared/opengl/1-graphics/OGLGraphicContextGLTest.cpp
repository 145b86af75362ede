// The OpenGL back end's process-wide part: deferred deletion, binding caches, alignments, queries,
// objects made on another thread, and shutdown.

#include "OGLTestSupport.h"

#include <SDL.h>

#include <mutex>
#include <thread>

namespace {

using namespace Vantu;
using vtest::TestProgram;

// Each object writes its name into the log as it is deleted.
std::vector<std::string> g_deletions;

// The back end deletes through base pointers. The base destructors are virtual, so each subclass
// can append its label at the moment its object really dies, which turns the deletion order into a
// list that can be compared.
struct LoggedProgram : vtest::TestProgram
{
    LoggedProgram() : TestProgram(vtest::kColorVS, vtest::kColorFS) {}
    ~LoggedProgram() override { g_deletions.push_back("program"); }
};
struct LoggedTexture : OGLTexture
{
    // Read in the destructor body, which runs before the members are destroyed, so the label is
    // still valid there.
    std::string m_name;
    LoggedTexture(const char* name) : OGLTexture(TextureDesc::Make2D(4, 4, TextureFormat::RGBA8, 1, 0)), m_name(name) {}
    ~LoggedTexture() override { g_deletions.push_back(m_name); }
};
struct LoggedFrameBuffer : OGLFrameBuffer
{
    LoggedFrameBuffer(const Attachment* a, uint32_t n) : OGLFrameBuffer(a, n, false) {}
    ~LoggedFrameBuffer() override { g_deletions.push_back("frame buffer"); }
};
struct LoggedVertexBuffer : OGLVertexBuffer
{
    std::string m_name;
    LoggedVertexBuffer(const char* name) : OGLVertexBuffer(64, 0), m_name(name) {}
    ~LoggedVertexBuffer() override { g_deletions.push_back(m_name); }
};
struct LoggedIndexBuffer : OGLIndexBuffer
{
    LoggedIndexBuffer() : OGLIndexBuffer(6, 0) {}
    ~LoggedIndexBuffer() override { g_deletions.push_back("index buffer"); }
};
struct LoggedGpuBuffer : OGLGpuBuffer
{
    std::string m_name;
    LoggedGpuBuffer(Kind kind, const char* name) : OGLGpuBuffer(kind, 64, 0), m_name(name) {}
    ~LoggedGpuBuffer() override { g_deletions.push_back(m_name); }
};

using OGLBackendTest = vtest::OGLTest;

// Queues nine objects from a thread that has no OpenGL context, checks that nothing dies early,
// then lets the frame start empty the queue and compares the order of the destructors.
TEST_F(OGLBackendTest, ObjectsQueuedFromAnyThreadGoAtTheNextFrameStartInListOrder)
{
    // The log is a global, so a repeated run of this test in one process would otherwise start
    // with the labels of the previous run.
    g_deletions.clear();
    auto* textureA = new LoggedTexture("texture A");
    auto* textureB = new LoggedTexture("texture B");
    Texture* colour = GraphicContext::CreateTexture2D(8, 8, TextureFormat::RGBA8, kTextureRenderTarget);
    // This texture is a plain one, kept in the fixture's list and not queued here. It therefore
    // counts neither among the nine pending objects nor in the expected order.
    m_textures.push_back(colour);
    FrameBuffer::Attachment a;
    a.m_texture = colour;
    auto* fb = new LoggedFrameBuffer(&a, 1);
    auto* vertexA = new LoggedVertexBuffer("vertex buffer A");
    auto* vertexB = new LoggedVertexBuffer("vertex buffer B");
    auto* index = new LoggedIndexBuffer();
    auto* constants = new LoggedGpuBuffer(GpuBuffer::Kind::Constant, "constant buffer");
    auto* indirect = new LoggedGpuBuffer(GpuBuffer::Kind::Indirect, "indirect buffer");
    auto* program = new LoggedProgram();
    // The OpenGL names are read now because the objects holding them are gone after the frame
    // start.
    const GLuint textureName = textureA->getGLName();
    const GLuint bufferName = vertexA->gl().getGLName();

    // Queued in a mixed order from another thread.
    std::thread worker([&] {
        // No context is current on this thread, so the Destroy calls may only queue. An OpenGL
        // delete issued from here would have no context to work on.
        GraphicContext::DestroyVertexBuffer(vertexA);
        GraphicContext::DestroyTexture(textureA);
        GraphicContext::DestroyConstantBuffer(constants);
        GraphicContext::DestroyIndexBuffer(index);
        GraphicContext::DestroyFrameBuffer(fb);
        GraphicContext::DestroyIndirectBuffer(indirect);
        GraphicContext::DestroyVertexBuffer(vertexB);
        GraphicContext::DestroyShaderProgram(program);
        GraphicContext::DestroyTexture(textureB);
    });
    // Joining first means the log and the pending count are read without a race with the worker.
    worker.join();
    EXPECT_TRUE(g_deletions.empty());
    EXPECT_TRUE(glIsTexture(textureName));
    EXPECT_TRUE(glIsBuffer(bufferName));
    EXPECT_EQ(m_backend->GetPendingCount(), 9u);

    // This is the frame start that empties the queue, on the thread that owns the context.
    GraphicContext::ResetTransientBuffers();
    // Objects go kind by kind, whatever order they were queued in: the program was queued eighth
    // and goes first. Within a kind the last one queued goes first, so texture B precedes texture
    // A.
    const std::vector<std::string> order = {"program",      "texture B",       "texture A",
                                            "frame buffer", "vertex buffer B", "vertex buffer A",
                                            "index buffer", "indirect buffer", "constant buffer"};
    EXPECT_EQ(g_deletions, order);
    EXPECT_FALSE(glIsTexture(textureName));
    EXPECT_FALSE(glIsBuffer(bufferName));
    EXPECT_EQ(m_backend->GetPendingCount(), 0u);
}

// OpenGL unbinds a deleted name everywhere; the caches forget it too, so a later texture or
// buffer that receives the same name is bound for real.
TEST_F(OGLBackendTest, DeletedTexturesLeaveTheirUnitsEmpty)
{
    GLuint a = 0;
    glGenTextures(1, &a);
    OGLGraphicContext::BindTexture(GL_TEXTURE_2D, 3, a);
    {
        // The same texture on the same unit is already in the cache, so the second bind must not
        // reach OpenGL.
        OGLCallRecorder rec;
        OGLGraphicContext::BindTexture(GL_TEXTURE_2D, 3, a);
        EXPECT_EQ(rec.total(), 0u) << rec.describe();
    }
    OGLGraphicContext::DeleteTexture(a);
    // The binding query answers for the active unit, so unit 3 is selected directly. The start
    // value of -1 keeps a query that writes nothing from passing as an empty unit.
    glActiveTexture(GL_TEXTURE3);
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    {
        // The unit's entry is empty: emptying it again costs nothing.
        OGLCallRecorder rec;
        OGLGraphicContext::BindTexture(GL_TEXTURE_2D, 3, 0);
        EXPECT_EQ(rec.total(), 0u) << rec.describe();
    }
    // Another texture of another target on the same unit: the old target is emptied.
    GLuint flat = 0, volume = 0;
    glGenTextures(1, &flat);
    glGenTextures(1, &volume);
    OGLGraphicContext::BindTexture(GL_TEXTURE_2D, 3, flat);
    {
        OGLCallRecorder rec;
        // One call empties the 2D target and one binds the 3D texture. No glActiveTexture appears
        // in the list, because unit 3 is still the active one.
        OGLGraphicContext::BindTexture(GL_TEXTURE_3D, 3, volume);
        EXPECT_EQ(rec.describe(), "glBindTexture, glBindTexture");
    }
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    glGetIntegerv(GL_TEXTURE_BINDING_3D, &bound);
    EXPECT_EQ(GLuint(bound), volume);
    OGLGraphicContext::DeleteTexture(flat);
    OGLGraphicContext::DeleteTexture(volume);
    // The direct glActiveTexture above went past the cached unit. Going through unit 3 and then to
    // unit 0 makes the last step a real change whatever the cache held; asking for unit 0 alone
    // could be skipped while OpenGL stays on unit 3.
    OGLGraphicContext::ActivateTextureUnit(3);
    OGLGraphicContext::ActivateTextureUnit(0);
}

TEST_F(OGLBackendTest, BufferBindingsAreCachedForVerticesAndIndicesOnly)
{
    GLuint b = 0;
    glGenBuffers(1, &b);
    {
        OGLCallRecorder rec;
        OGLGraphicContext::BindBuffer(GL_ELEMENT_ARRAY_BUFFER, b);
        OGLGraphicContext::BindBuffer(GL_ELEMENT_ARRAY_BUFFER, b);
        OGLGraphicContext::BindBuffer(GL_ARRAY_BUFFER, b);
        OGLGraphicContext::BindBuffer(GL_ARRAY_BUFFER, b);
        OGLGraphicContext::BindBuffer(GL_UNIFORM_BUFFER, b);
        OGLGraphicContext::BindBuffer(GL_UNIFORM_BUFFER, b);
        // Six binds give four calls: one for the index target, one for the vertex target, and two
        // for the uniform target, whose repeat is not filtered.
        EXPECT_EQ(rec.count(OGLCall::BindBuffer), 4u);
    }
    OGLGraphicContext::DeleteBuffer(b);
    GLint bound = -1;
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    // Started after the delete, so it sees just the two binds below. Binding 0 is free only if the
    // delete reset both cache entries; a stale name would make each of them a call.
    OGLCallRecorder rec;
    OGLGraphicContext::BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    OGLGraphicContext::BindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(rec.total(), 0u) << "the deleted name is still cached: " << rec.describe();
}

TEST_F(OGLBackendTest, AlignmentsAreTheDriversAndTheSameOnEveryThread)
{
    GLint ubo = 0, ssbo = 0;
    glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &ubo);
    glGetIntegerv(GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT, &ssbo);
    EXPECT_EQ(OGLGraphicContext::GetUniformBufferOffsetAlignment(), uint32_t(ubo));
    EXPECT_EQ(OGLGraphicContext::GetShaderStorageOffsetAlignment(), uint32_t(ssbo));
    // Storage offsets are aligned to at least 4 bytes: a driver value of 1 becomes 4, a driver
    // value of 16 stays 16.
    EXPECT_EQ(OGLGraphicContext::GetStorageAlignment(), std::max<uint32_t>(4, ssbo));
    uint32_t fromWorker[2] = {};
    // This thread has no current context and could not ask the driver, so the values must have
    // been read earlier. The join makes the array complete before it is checked.
    std::thread([&] {
        fromWorker[0] = GraphicContext::GetConstantBufferAlignment(0);
        fromWorker[1] = GraphicContext::GetStorageBufferAlignment();
    }).join();
    EXPECT_EQ(fromWorker[0], uint32_t(ubo));
    EXPECT_EQ(fromWorker[1], std::max<uint32_t>(4, ssbo));
}

TEST_F(OGLBackendTest, IndirectCommandsReachTheBufferInOpenGLsLayout)
{
    // Each buffer holds two commands and the tests write the one at index 1, so a wrong stride or
    // a forgotten offset shows up in the read-back.
    GpuBuffer* dispatch = GraphicContext::CreateIndirectBuffer<DispatchIndirectCommand>(2, 0);
    GpuBuffer* indexed = GraphicContext::CreateIndirectBuffer<DrawIndexedIndirectCommand>(2, 0);
    GpuBuffer* draw = GraphicContext::CreateIndirectBuffer<DrawIndirectCommand>(2, 0);
    GraphicContext::WriteDispatchIndirectCommand(dispatch, 1, DispatchIndirectCommand{7, 8, 9});
    // OpenGL expects index count, instance count, first index, base vertex and base instance, in
    // that order. The base vertex is signed, hence the -2.
    GraphicContext::WriteDrawIndexedIndirectCommand(indexed, 1, DrawIndexedIndirectCommand{6, 1, 3, -2, 5});
    GraphicContext::WriteDrawIndirectCommand(draw, 1, DrawIndirectCommand{4, 2, 1, 3});

    // Returns the second half of the buffer, which is the command at index 1. The dispatch buffer
    // has 24 bytes or 6 words, and words 3 to 5 come back. The words are signed so that the base
    // vertex compares as it was written.
    const auto readBack = [](GpuBuffer* buffer) {
        std::vector<int32_t> words(buffer->getSize() / 4);
        // The direct bind uses a target of its own, so the cached vertex and index bindings stay
        // true.
        glBindBuffer(GL_COPY_READ_BUFFER, static_cast<OGLGpuBuffer*>(buffer)->gl().getGLName());
        glGetBufferSubData(GL_COPY_READ_BUFFER, 0, buffer->getSize(), words.data());
        glBindBuffer(GL_COPY_READ_BUFFER, 0);
        return std::vector<int32_t>(words.begin() + words.size() / 2, words.end());
    };
    EXPECT_EQ(readBack(dispatch), (std::vector<int32_t>{7, 8, 9}));
    EXPECT_EQ(readBack(indexed), (std::vector<int32_t>{6, 1, 3, -2, 5}));
    EXPECT_EQ(readBack(draw), (std::vector<int32_t>{4, 2, 1, 3}));
    GraphicContext::DestroyIndirectBuffer(dispatch);
    GraphicContext::DestroyIndirectBuffer(indexed);
    GraphicContext::DestroyIndirectBuffer(draw);

    // Nowhere to copy to is reported, and nothing is written.
    vtest::AssertCapture capture;
    OGLGraphicContext::CopyDrawCommand(nullptr, DrawIndirectCommand{});
    EXPECT_EQ(capture.count(), 1u);
}

TEST_F(OGLBackendTest, FormatSupportComesFromTheDriver)
{
    EXPECT_TRUE(m_backend->IsTextureFormatSupported(TextureFormat::RGBA8, 0));
    EXPECT_TRUE(m_backend->IsTextureFormatSupported(TextureFormat::BC1, 0));
    EXPECT_TRUE(m_backend->IsTextureFormatSupported(TextureFormat::BC7, 0));
    EXPECT_FALSE(m_backend->IsTextureFormatSupported(TextureFormat::PVRTC2_4bpp, 0)) << "no PVRTC in Mesa";
    // Numbers cast to the enum must be answered with false, just like Invalid, and must not lead
    // to a lookup outside the known formats.
    EXPECT_FALSE(m_backend->IsTextureFormatSupported(TextureFormat(0u), 0));
    EXPECT_FALSE(m_backend->IsTextureFormatSupported(TextureFormat::Invalid, 0));
    EXPECT_FALSE(m_backend->IsTextureFormatSupported(TextureFormat(52u), 0));
}

TEST_F(OGLBackendTest, TimerQueriesMeasureAndRefuseQueriesWithoutResult)
{
    TestProgram* p = colorProgram();
    ctx().SetVertexBuffer(vertexBuffer(vtest::colorDecl(), vtest::fullScreenQuad(1, 1, 1)));
    uint32_t q = 0;
    GraphicContext::CreateQuery(q);
    ASSERT_NE(q, 0u);
    vtest::AssertCapture capture;
    // OpenGL gives no result for a query that has not begun or is still running. Both reads must
    // come back as 0 with a report.
    EXPECT_EQ(GraphicContext::GetQueryResult(q), 0u) << "never begun";
    GraphicContext::BeginQuery(kQueryElapsedTime, q);
    ctx().Draw(p, PrimitiveType::TriangleStrip, 1);
    EXPECT_EQ(GraphicContext::GetQueryResult(q), 0u) << "still running";
    GraphicContext::EndQuery(kQueryElapsedTime);
    // One report for each of the two refused reads. It is checked before the valid read, so that
    // read cannot hide in the count.
    EXPECT_EQ(capture.count(), 2u);
    EXPECT_GT(GraphicContext::GetQueryResult(q), 0u);
    // The value from CreateQuery is the OpenGL name itself, so it can be deleted directly.
    glDeleteQueries(1, &q);
}

TEST_F(OGLBackendTest, RequestedVersionIsKept)
{
    // The setter is static and nothing here puts the former pair back.
    OGLGraphicContext::SetContextVersion(4, 1);
    int32_t major = 0, minor = 0;
    OGLGraphicContext::GetContextVersion(major, minor);
    EXPECT_EQ(major, 4);
    EXPECT_EQ(minor, 1);
}

TEST_F(OGLBackendTest, TheLastContextDeletesEverythingWhileOpenGLStillLives)
{
    // Three transient allocations bring the vertex, index and constant pools to life, and a queued
    // texture joins them. Destroying the last context has to free all of these while OpenGL can
    // still be asked about their names.
    const VertexRange v = GraphicContext::AllocTransientVertices(vtest::colorDecl(), 4, 0);
    const IndexRange i = GraphicContext::AllocTransientIndices(6, 0);
    const BufferRange c = GraphicContext::AllocTransientConstants(64, 0);
    ASSERT_NE(v.m_buffer, nullptr);
    const GLuint names[3] = {static_cast<OGLVertexBuffer*>(v.m_buffer)->gl().getGLName(),
                             static_cast<OGLIndexBuffer*>(i.m_buffer)->gl().getGLName(),
                             static_cast<OGLGpuBuffer*>(c.m_buffer)->gl().getGLName()};
    Texture* queued = GraphicContext::CreateTexture2D(4, 4, TextureFormat::RGBA8, 0);
    const GLuint textureName = static_cast<OGLTexture*>(queued)->getGLName();
    GraphicContext::DestroyTexture(queued);
    for (GLuint n : names)
        EXPECT_TRUE(glIsBuffer(n));

    // The current pointer is cleared before the context dies, so it does not dangle in between.
    GraphicContext::SetCurrent(nullptr);
    m_context.reset();
    for (GLuint n : names)
        EXPECT_FALSE(glIsBuffer(n)) << "transient buffer " << n;
    EXPECT_FALSE(glIsTexture(textureName));
    EXPECT_EQ(m_backend->GetPendingCount(), 0u);

    // A fresh context goes back into the fixture, so whatever runs next finds a current one again.
    m_context = std::make_unique<GraphicContext>();
    GraphicContext::SetCurrent(m_context.get());
}

// Exit with transient buffers and queued objects alive: static objects die in whatever order,
// and none of them may touch what another already freed.
TEST_F(OGLBackendTest, ExitWithObjectsStillQueuedIsClean)
{
    // This style starts the test program anew for the child instead of continuing after a plain
    // fork, which matters because drivers may run threads of their own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::exit runs the destructors of static objects, which is the part under test. A crash in
    // one of them ends the child by a signal and not with code 0. The empty pattern accepts
    // whatever is printed.
    EXPECT_EXIT(
        {
            GraphicContext::AllocTransientVertices(vtest::colorDecl(), 4, 0);
            GraphicContext::DestroyTexture(GraphicContext::CreateTexture2D(4, 4, TextureFormat::RGBA8, 0));
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(OGLBackendTest, ObjectsFilledOnAnotherThreadAreFencedUntilUsed)
{
    // The attribute makes the new context share objects with the one current now. It is switched
    // back at once so that later contexts are created without sharing.
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    SDL_GLContext shared = SDL_GL_CreateContext(window());
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    ASSERT_NE(shared, nullptr) << SDL_GetError();
    // Creating a context also makes it current. The main context is put back here, which also
    // frees the shared one for the worker, since a context can be current on one thread at a time.
    SDL_GL_MakeCurrent(window(), context());

    OGLTexture* texture = nullptr;
    VertexBuffer* vertices = nullptr;
    const std::vector<vtest::TexturedVertex> quad = {{-1, -1, 0, 0}, {1, -1, 1, 0}, {-1, 1, 0, 1}, {1, 1, 1, 1}};
    const VertexDeclIdx decl = vtest::texturedDecl();
    std::thread worker([&] {
        SDL_GL_MakeCurrent(window(), shared);
        // Only the green and alpha bytes of each texel are set, giving opaque green, which the
        // pixel read at the end expects as 0x00FF00FF.
        std::vector<uint8_t> texels(4 * 4 * 4, 0);
        for (size_t k = 0; k < texels.size(); k += 4)
            texels[k + 1] = texels[k + 3] = 0xFF;
        TextureData data;
        data.m_width = data.m_height = 4;
        data.m_depth = 1;
        data.m_images[0].m_pixels[0] = texels.data();
        data.m_images[0].m_sizes[0] = uint32_t(texels.size());
        texture = static_cast<OGLTexture*>(GraphicContext::CreateTexture(data, 0));
        vertices = GraphicContext::CreateVertexBuffer(decl, 4, 0);
        vertices->setData(quad.data());
        SDL_GL_MakeCurrent(window(), nullptr);
        SDL_TLSCleanup(); // SDL keeps a thread's current context until the thread lets it go
    });
    worker.join();
    m_textures.push_back(texture);
    m_vertexBuffers.push_back(vertices);
    // Both objects were filled by another context's commands. The fence marks that those may still
    // be running when this thread first uses the objects.
    EXPECT_TRUE(texture->hasFence());
    EXPECT_TRUE(static_cast<OGLVertexBuffer*>(vertices)->gl().hasFence());

    TestProgram* p = texturedProgram();
    const float tint[4] = {1, 1, 1, 1};
    ctx().SetConstantBuffer(1, 0, constantBuffer(tint, 16));
    ctx().SetTexture(1, 0, texture);
    ctx().SetVertexBuffer(vertices);
    ctx().Clear(kClearColor, Color(0, 0, 0, 1), 1.0f, 0);
    // Created after the clear, so it records the calls of the draw alone.
    OGLCallRecorder rec;
    ctx().Draw(p, PrimitiveType::TriangleStrip, 1);
    // One wait for the texture and one for the vertex buffer. The first use drops the fence, so
    // later draws have nothing left to wait for.
    EXPECT_EQ(rec.count(OGLCall::WaitSync), 2u);
    EXPECT_FALSE(texture->hasFence());
    EXPECT_FALSE(static_cast<OGLVertexBuffer*>(vertices)->gl().hasFence());
    EXPECT_EQ(readPixel(20, 20), 0x00FF00FFu);
    SDL_GL_DeleteContext(shared);
    SDL_GL_MakeCurrent(window(), context());
}

} // namespace
