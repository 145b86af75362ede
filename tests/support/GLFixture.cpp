/*
 * Creates a window and debug context on the first SetUp and shares them, through file-level
 * globals, with the tests that follow. SetUp puts the framebuffer, viewport and read buffer back
 * to known values, the test body draws, and TearDown checks for a leftover error and saves a
 * picture if the test failed. Errors from the driver come in through onDebugMessage while the test
 * is still running.
 */
#include "support/GLFixture.h"

#include "support/TestEnvironment.h"

#include <stb_image_write.h>

#include <cstdio>
#include <filesystem>

namespace vtest {

namespace {

SDL_Window* g_window = nullptr;
SDL_GLContext g_context = nullptr;
std::string g_error;
uint32_t g_debugErrors = 0;

void GLAPIENTRY onDebugMessage(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei, const GLchar* message,
                               const void*)
{
    // Drivers also send performance hints and notices through this callback; those must not fail a
    // test.
    if (type != GL_DEBUG_TYPE_ERROR)
        return;
    ++g_debugErrors;
    ADD_FAILURE() << "OpenGL error (source 0x" << std::hex << source << ", id 0x" << id << ", severity 0x" << severity
                  << "): " << message;
}

bool createContext()
{
    if (g_context)
        return true;
    // An SDL step that failed earlier is not tried again: later tests fail at once with the same
    // text.
    if (!g_error.empty())
        return false;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    {
        g_error = std::string("SDL video: ") + SDL_GetError();
        return false;
    }
    // SDL reads these attributes when it creates the window and the context, so they must all be
    // set before either call.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_DEBUG_FLAG);
    g_window = SDL_CreateWindow("vantu-gl-test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, GLTest::kWidth,
                                GLTest::kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!g_window)
    {
        g_error = std::string("SDL window: ") + SDL_GetError();
        return false;
    }
    g_context = SDL_GL_CreateContext(g_window);
    if (!g_context)
    {
        g_error = std::string("GL 4.1 core context: ") + SDL_GetError();
        return false;
    }
    glewExperimental = GL_TRUE;
    // Needs a current context, which SDL_GL_CreateContext has just made. The result is kept and
    // checked only after the error queue is drained.
    const GLenum err = glewInit();
    // GLEW asks for the extension string the core profile no longer has: drop that error.
    while (glGetError() != GL_NO_ERROR)
    {
    }
    if (err != GLEW_OK)
    {
        g_error = std::string("glewInit: ") + reinterpret_cast<const char*>(glewGetErrorString(err));
        return false;
    }
    // Debug output is core only from OpenGL 4.3, so a 4.1 context may lack it and leave this
    // pointer null.
    if (!glDebugMessageCallback)
    {
        g_error = "no GL debug output (KHR_debug)";
        return false;
    }
    glEnable(GL_DEBUG_OUTPUT);
    // Reported on the calling thread, inside the GL call, so the failure names the test.
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageCallback(onDebugMessage, nullptr);
    return true;
}

} // namespace

SDL_Window* GLTest::window()
{
    return g_window;
}
SDL_GLContext GLTest::context()
{
    return g_context;
}

void GLTest::SetUp()
{
    // A failure here skips the test body, but TearDown still runs, which is why it checks for a
    // context first.
    ASSERT_TRUE(createContext()) << g_error;
    SDL_GL_MakeCurrent(g_window, g_context);
    // The context is shared, so an earlier test may have left another framebuffer, viewport or
    // read buffer selected.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, kWidth, kHeight);
    glReadBuffer(GL_BACK);
}

uint32_t GLTest::debugErrorCount()
{
    return g_debugErrors;
}

void GLTest::TearDown()
{
    if (!g_context)
        return;
    // Reading the error also clears it, so it is not blamed on the next test.
    const GLenum err = glGetError();
    EXPECT_EQ(err, static_cast<GLenum>(GL_NO_ERROR)) << "OpenGL error left at the end of the test";
    if (!HasFailure())
        return;
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string path = outputDir() + "/" + info->test_suite_name() + "." + info->name() + ".png";
    if (writeScreenshot(path))
        fprintf(stderr, "screenshot of the failed test: %s\n", path.c_str());
}

std::vector<uint8_t> GLTest::readPixels(int x, int y, int w, int h)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

uint32_t GLTest::readPixel(int x, int y)
{
    const std::vector<uint8_t> p = readPixels(x, y, 1, 1);
    // Red 255, green 128, blue 0 and alpha 255 give 0xFF8000FF.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

bool GLTest::writeScreenshot(const std::string& path)
{
    // The error code is ignored: if the folder could not be made, the PNG write fails and the
    // method returns false.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    const std::vector<uint8_t> pixels = readPixels(0, 0, kWidth, kHeight);
    // OpenGL's rows are bottom-up; PNG's are top-down.
    stbi_flip_vertically_on_write(1);
    return stbi_write_png(path.c_str(), kWidth, kHeight, 4, pixels.data(), kWidth * 4) != 0;
}

} // namespace vtest
