// The loading thread's own OpenGL context, shared with its creator's: a texture that the
// graphic context makes and fills there is read back on the main thread.

#include "engine_cpp/1-resources/LoadingThread.h"

#include "shared/opengl/1-graphics/OGLTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Vantu::LoadingThread;

class LoadingThreadGLTest : public vtest::OGLTest
{
};

struct TextureTask
{
    std::vector<uint8_t> bytes;
    Vantu::Texture* texture = nullptr;
    bool hadOwnContext = false;
    SDL_GLContext mainContext = nullptr;
};

void makeTexture(void* argument)
{
    TextureTask* task = static_cast<TextureTask*>(argument);
    SDL_GLContext current = SDL_GL_GetCurrentContext();
    task->hadOwnContext = current != nullptr && current != task->mainContext;
    Vantu::TextureData data;
    data.m_width = 8;
    data.m_height = 8;
    data.m_depth = 1;
    data.m_format = Vantu::TextureFormat::RGBA8;
    data.m_images[0].m_pixels[0] = task->bytes.data();
    data.m_images[0].m_sizes[0] = static_cast<uint32_t>(task->bytes.size());
    task->texture = Vantu::GraphicContext::CreateTexture(data, 0);
    // Complete before another context reads it.
    glFinish();
}

TEST_F(LoadingThreadGLTest, ATextureMadeOnTheLoadingThreadIsReadOnTheMainOne)
{
    TextureTask task;
    task.mainContext = vtest::GLTest::context();
    task.bytes.resize(8 * 8 * 4);
    for (size_t i = 0; i < task.bytes.size(); ++i)
        task.bytes[i] = static_cast<uint8_t>(i * 37 + 11);

    LoadingThread thread(-1, 0, 3, true);
    ASSERT_EQ(SDL_GL_GetCurrentContext(), vtest::GLTest::context()) << "the creator keeps its own context";
    thread.addCallbackTask(makeTexture, &task);
    thread.waitUntilIdle();
    thread.stop(); // its context goes with it; the texture stays, shared

    EXPECT_TRUE(task.hadOwnContext);
    ASSERT_NE(task.texture, nullptr);
    auto* texture = keep(static_cast<Vantu::OGLTexture*>(task.texture));
    ASSERT_TRUE(glIsTexture(texture->getGLName()));
    std::vector<uint8_t> back(task.bytes.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTextureImage(texture->getGLName(), 0, GL_RGBA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(back.size()),
                      back.data());
    EXPECT_EQ(back, task.bytes);
}

} // namespace
