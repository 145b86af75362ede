#pragma once
// Shared fixture of the tests that need OpenGL: one hidden SDL window with a 4.1 core context
// for the whole test program, GLEW loaded, pixel read-back, and a PNG of the back buffer written
// when a test fails. The context is a debug context: every error OpenGL reports through its
// debug output, and any error left in glGetError at the end, fails the running test.

#include <GL/glew.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vtest {

class GLTest : public ::testing::Test
{
public:
    static constexpr int kWidth = 256;
    static constexpr int kHeight = 256;

    static SDL_Window* window();
    static SDL_GLContext context();

    // RGBA8 pixels of the current read buffer, rows bottom-up as OpenGL gives them.
    static std::vector<uint8_t> readPixels(int x, int y, int w, int h);
    // One pixel packed as 0xRRGGBBAA.
    static uint32_t readPixel(int x, int y);
    // Writes the whole back buffer as a PNG (top row first); returns whether it was written.
    static bool writeScreenshot(const std::string& path);
    // Errors the debug output reported since the program started.
    static uint32_t debugErrorCount();

protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace vtest
