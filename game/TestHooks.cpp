#include "game/TestHooks.h"

#include <GL/glew.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

uint64_t readCount(const char* name)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (*end != '\0')
    {
        std::fprintf(stderr, "%s: not a frame count: %s\n", name, text);
        return 0;
    }
    return value;
}

} // namespace

TestHooks::TestHooks()
{
    quitAfterFrames = readCount("VANTU_QUIT_AFTER_FRAMES");
    if (const char* path = std::getenv("VANTU_SCREENSHOT"))
        screenshotPath = path;
    screenshotFrame = readCount("VANTU_SCREENSHOT_FRAME");
    if (screenshotFrame == 0)
        screenshotFrame = quitAfterFrames;
}

bool TestHooks::afterFrame(uint64_t frame, int32_t width, int32_t height)
{
    if (!screenshotPath.empty() && frame == screenshotFrame && !writeBackBuffer(screenshotPath, width, height))
        std::fprintf(stderr, "cannot write the screenshot %s\n", screenshotPath.c_str());
    return quitAfterFrames != 0 && frame >= quitAfterFrames;
}

bool TestHooks::writeBackBuffer(const std::string& path, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return false;
    constexpr int kChannels = 4;
    const size_t stride = size_t(width) * kChannels;
    std::vector<uint8_t> pixels(stride * size_t(height));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // OpenGL gives the bottom row first.
    std::vector<uint8_t> flipped(pixels.size());
    for (int32_t row = 0; row < height; ++row)
        std::copy_n(&pixels[size_t(height - 1 - row) * stride], stride, &flipped[size_t(row) * stride]);
    return stbi_write_png(path.c_str(), width, height, kChannels, flipped.data(), int(stride)) != 0;
}
