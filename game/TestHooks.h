#pragma once
// Hooks of the headless runs, read once from the environment so that the command line keeps its
// meaning: VANTU_QUIT_AFTER_FRAMES=n ends the program after n frames, VANTU_SCREENSHOT=path
// writes the back buffer of the last of them (or of frame VANTU_SCREENSHOT_FRAME) as a PNG,
// before the buffers swap. Unset, nothing happens.

#include <cstdint>
#include <string>

class TestHooks
{
public:
    // From the environment.
    TestHooks();

    // After the frame's drawing, before the swap; frame counts from 1. Whether to quit now.
    bool afterFrame(uint64_t frame, int32_t width, int32_t height);
    // The back buffer (width x height, top row first) as a PNG; whether it was written.
    static bool writeBackBuffer(const std::string& path, int32_t width, int32_t height);

    uint64_t quitAfterFrames = 0;
    uint64_t screenshotFrame = 0;
    std::string screenshotPath;
};
