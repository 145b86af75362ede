#pragma once
// Hooks of the headless runs, read once from the environment so that the command line keeps its
// meaning. Unset, nothing happens.
//
//   VANTU_QUIT_AFTER_FRAMES=n   ends the program after n frames.
//   VANTU_SCREENSHOT=path       writes the back buffer of the last frame (or of frame
//                               VANTU_SCREENSHOT_FRAME) as a PNG, before the buffers swap; a
//                               path holding "%d" is written at every frame of
//                               VANTU_SCREENSHOT_FRAMES=a,b,c with the frame number in it.
//   VANTU_FIXED_STEP=hz         the framework clock moves by exactly 1/hz s per frame.
//   VANTU_SEED=n                seeds the shared random generator.
//   VANTU_INPUT_SCRIPT=text     frame-indexed input, or @path for a file holding it: commands
//                               separated by ';' or new lines, each "<frame> <action> [args]":
//                                 down KEY, up KEY, press KEY (down, then up a frame later),
//                                 move X Y (window pixels), mousedown, mouseup, click.
//                               KEY is a key name ("A", "2", "Space"). The events go on the
//                               event queue before frame n runs and take the devices' own road.
//
// Frames count from 1. A malformed variable or command is reported on stderr and ignored.

#include <cstdint>
#include <string>
#include <vector>

class TestHooks
{
public:
    enum class Action
    {
        KeyDown,
        KeyUp,
        Move,
        MouseDown,
        MouseUp,
    };
    struct Command
    {
        uint64_t frame = 0;
        Action action = Action::Move;
        int32_t scanCode = 0;
        int32_t x = 0;
        int32_t y = 0;
    };

    // From the environment; applies the seed and the clock at once.
    TestHooks();
    ~TestHooks();
    TestHooks(const TestHooks&) = delete;
    TestHooks& operator=(const TestHooks&) = delete;

    // After the frame's drawing, before the swap; frame counts from 1. Whether to quit now.
    bool afterFrame(uint64_t frame, int32_t width, int32_t height);
    // The back buffer (width x height, top row first) as a PNG; whether it was written.
    static bool writeBackBuffer(const std::string& path, int32_t width, int32_t height);
    // The commands of a script, in frame order (stable); false with the reason when a command
    // is malformed (the others are kept).
    static bool parseScript(const std::string& text, std::vector<Command>& out, std::string& error);

    uint64_t quitAfterFrames = 0;
    uint64_t screenshotFrame = 0;
    std::vector<uint64_t> screenshotFrames;
    std::string screenshotPath;
    uint32_t fixedStepHz = 0;
    std::vector<Command> script;

private:
    void postCommands(uint64_t upToFrame);
    void takeScreenshot(uint64_t frame, int32_t width, int32_t height);

    size_t m_nextCommand = 0;
    bool m_focusPosted = false;
    int32_t m_pointerX = 0;
    int32_t m_pointerY = 0;
};
