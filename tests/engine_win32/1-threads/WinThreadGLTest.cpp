// Threads started with an OpenGL context of their own that shares objects with the creator's.

#include "engine_cpp/1-threads/Thread.h"

#include "engine_win32/1-threads/WinThread.h"
#include "engine_win32/2-application/WinApplication.h"
#include "platform/GLContext.h"
#include "shared/opengl/1-graphics/OGLGraphicContext.h"
#include "support/AssertCapture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <atomic>

namespace {

// Shared by the test and the worker. The test fills in texture and creatorContext before the
// start, the worker writes the flags, and the test reads them only after the join.
struct Seen
{
    GLuint texture = 0;
    plat::GLContext creatorContext = nullptr;
    std::atomic<bool> hadContext{false};
    std::atomic<bool> ownContext{false};
    std::atomic<bool> sharesTexture{false};
};

uint32_t glEntry(void* userData)
{
    Seen* seen = static_cast<Seen*>(userData);
    plat::GLContext current = plat::getCurrentGLContext();
    seen->hadContext = current != nullptr;
    seen->ownContext = current != nullptr && current != seen->creatorContext;
    // glIsTexture answers for the worker's current context, so it knows the creator's texture name
    // only if the two contexts share objects. The null check comes first because GL calls need a
    // current context.
    seen->sharesTexture = current != nullptr && glIsTexture(seen->texture) == GL_TRUE;
    return 0;
}

TEST(WinThreadGL, ThreadGetsASharedContextCurrentBeforeItsEntry)
{
    vtest::AssertCapture capture;
    Vantu::OGLGraphicContext::SetContextVersion(4, 1);
    Vantu::WinApplication app(true);
    app.init();
    plat::GLContext mainContext = plat::getCurrentGLContext();
    ASSERT_NE(mainContext, nullptr);

    Seen seen;
    seen.creatorContext = mainContext;
    glGenTextures(1, &seen.texture);
    // A name from glGenTextures becomes a texture only when it is first bound; without this,
    // glIsTexture would say no even in a sharing context.
    glBindTexture(GL_TEXTURE_2D, seen.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // Completes the creator's commands before another context looks at the texture.
    glFinish();

    Vantu::Thread thread;
    Vantu::ThreadDesc desc;
    desc.m_createGLContext = true;
    desc.m_name = "gl worker";
    ASSERT_TRUE(thread.start(glEntry, &seen, desc));
    // The creator's own context is current again once the thread is started.
    EXPECT_EQ(plat::getCurrentGLContext(), mainContext);
    // The worker writes into this stack frame, so it must have ended before the flags are read.
    thread.join();

    EXPECT_TRUE(seen.hadContext);
    EXPECT_TRUE(seen.ownContext);
    EXPECT_TRUE(seen.sharesTexture);

    glDeleteTextures(1, &seen.texture);
    app.close();
    EXPECT_EQ(capture.count(), 0u);
}

} // namespace
