// Proves that a window, a 4.1 core context and read-back work on this machine.

#include "support/GLFixture.h"

#include <cstring>

namespace {

using vtest::GLTest;

TEST_F(GLTest, ContextIsCoreProfileOfAtLeast41)
{
    GLint major = 0, minor = 0, mask = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    // The two numbers fold into one: 4.1 gives 41 and passes, 3.3 gives 33 and fails.
    EXPECT_GE(major * 10 + minor, 41);
    EXPECT_TRUE(mask & GL_CONTEXT_CORE_PROFILE_BIT);
    EXPECT_NE(glGenVertexArrays, nullptr) << "GLEW loaded no core entry points";
}

TEST_F(GLTest, ClearReadsBackEverywhere)
{
    // The scissor test limits glClear as well, so one left on would keep part of the window
    // uncleared.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(1.0f, 0.5f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    const std::vector<uint8_t> pixels = readPixels(0, 0, kWidth, kHeight);
    for (size_t i = 0; i < pixels.size(); i += 4)
    {
        ASSERT_EQ(pixels[i + 0], 255) << "pixel " << i / 4;
        // Half of 255 is 127.5, which may be stored as 127 or 128, hence the tolerance of one.
        ASSERT_NEAR(pixels[i + 1], 128, 1) << "pixel " << i / 4;
        ASSERT_EQ(pixels[i + 2], 0) << "pixel " << i / 4;
        ASSERT_EQ(pixels[i + 3], 255) << "pixel " << i / 4;
    }
}

TEST_F(GLTest, ScissoredClearTouchesOnlyItsRectangle)
{
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(10, 20, 30, 40);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    // readPixel packs red into the highest byte and alpha into the lowest. The rectangle spans x
    // 10 to 39 and y 20 to 59, so (40, 20) and (10, 60) are the first pixels past its edges.
    EXPECT_EQ(readPixel(10, 20), 0x0000FFFFu);
    EXPECT_EQ(readPixel(39, 59), 0x0000FFFFu);
    EXPECT_EQ(readPixel(40, 20), 0x000000FFu);
    EXPECT_EQ(readPixel(10, 60), 0x000000FFu);
    EXPECT_EQ(readPixel(9, 19), 0x000000FFu);
}

} // namespace
