/*
 * Makes a run repeatable from environment variables. The constructor reads them once, seeds the
 * generator, installs the fixed clock and turns the script into commands sorted by frame. From
 * then on afterFrame does the work for a drawn frame: it captures the back buffer, moves the clock
 * on, posts the input due next and answers whether to quit. The clock's state sits in file-level
 * variables because its counter is a plain function without an object, so all instances share it.
 */
#include "game/TestHooks.h"

#include "engine_win32/2-application/HWNDWindowMgr.h"
#include "platform/InputPost.h"
#include "platform/Window.h"
#include "rd/Rand.h"
#include "rs/Timer.h"

#include <GL/glew.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int64_t kTicksPerSecond = 10000000; // the clock's 100 ns ticks
constexpr int32_t kButtonLeft = 1;

// The fixed clock: frames ended so far, at hz steps per second.
uint64_t g_framesEnded = 0;
uint32_t g_stepHz = 0;

// Needs g_stepHz above zero. At 60 steps per second frame 1 gives 166666 ticks and frame 60
// exactly 10000000, where adding 166666 sixty times would reach only 9999960.
int64_t fixedCounter()
{
    // Whole ticks from the frame count, so that rounding never accumulates.
    return static_cast<int64_t>(g_framesEnded * uint64_t(kTicksPerSecond) / g_stepHz);
}

// Accepts the text only if strtoull consumed all of it: "12x" leaves end on the x and fails. A
// leading minus is tested apart because strtoull would wrap "-1" to a huge count. On failure out
// keeps its value.
bool parseCount(const char* name, const char* text, uint64_t& out)
{
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0' || text[0] == '-')
    {
        std::fprintf(stderr, "%s: not a count: %s\n", name, text);
        return false;
    }
    out = value;
    return true;
}

// Unset, empty and malformed variables all give 0, which the callers take as not set.
uint64_t readCount(const char* name)
{
    const char* text = std::getenv(name);
    uint64_t value = 0;
    if (text && *text && !parseCount(name, text, value))
        return 0;
    return value;
}

uint32_t windowId()
{
    Vantu::HWNDWindowMgr* windows = Vantu::HWNDWindowMgr::getSingleton();
    plat::Window* w = windows ? windows->getHWND(0) : nullptr;
    return w ? plat::getWindowId(w) : 0;
}

// One command, "<frame> <action> [args]"; the press and click forms give two.
bool parseCommand(const std::string& line, std::vector<TestHooks::Command>& out, std::string& error)
{
    std::istringstream in(line);
    // Signed, so that a negative frame is seen as one and refused below instead of wrapping to a
    // large number.
    long long frame = -1;
    std::string action;
    if (!(in >> frame) || frame < 1 || !(in >> action))
    {
        error = "expected \"<frame> <action>\": " + line;
        return false;
    }
    TestHooks::Command c;
    c.frame = uint64_t(frame);
    std::string extra;
    auto key = [&](TestHooks::Action kind) {
        std::string name;
        if (!(in >> name))
        {
            error = "missing key name: " + line;
            return false;
        }
        c.scanCode = plat::input::scanCodeFromName(name.c_str());
        if (c.scanCode == 0)
        {
            error = "unknown key \"" + name + "\": " + line;
            return false;
        }
        c.action = kind;
        return true;
    };
    if (action == "down" || action == "up" || action == "press")
    {
        if (!key(action == "up" ? TestHooks::Action::KeyUp : TestHooks::Action::KeyDown))
            return false;
    }
    else if (action == "move")
    {
        if (!(in >> c.x >> c.y))
        {
            error = "expected \"move X Y\": " + line;
            return false;
        }
        c.action = TestHooks::Action::Move;
    }
    else if (action == "mousedown" || action == "click")
        c.action = TestHooks::Action::MouseDown;
    else if (action == "mouseup")
        c.action = TestHooks::Action::MouseUp;
    else
    {
        error = "unknown action \"" + action + "\": " + line;
        return false;
    }
    // Left-over words refuse the whole line, so "5 up A B" adds nothing: out is touched only after
    // this test.
    if (in >> extra)
    {
        error = "unexpected \"" + extra + "\": " + line;
        return false;
    }
    out.push_back(c);
    if (action == "press" || action == "click")
    {
        // "5 press A" becomes a KeyDown at frame 5 and a KeyUp at frame 6 with the same scan code.
        TestHooks::Command release = c;
        release.frame += 1;
        release.action = action == "press" ? TestHooks::Action::KeyUp : TestHooks::Action::MouseUp;
        out.push_back(release);
    }
    return true;
}

std::string readScript(const char* value)
{
    // Without a leading "@" the value is the script itself. A file that cannot be opened gives an
    // empty text, which parses to no commands.
    if (value[0] != '@')
        return value;
    std::ifstream file(value + 1, std::ios::binary);
    if (!file)
    {
        std::fprintf(stderr, "VANTU_INPUT_SCRIPT: cannot read %s\n", value + 1);
        return std::string();
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

TestHooks::TestHooks()
{
    quitAfterFrames = readCount("VANTU_QUIT_AFTER_FRAMES");
    if (const char* path = std::getenv("VANTU_SCREENSHOT"))
        screenshotPath = path;
    screenshotFrame = readCount("VANTU_SCREENSHOT_FRAME");
    // Without a frame of its own the capture falls on the last one: quitting after 120 frames
    // captures frame 120. If both are 0 nothing matches, since frames count from 1.
    if (screenshotFrame == 0)
        screenshotFrame = quitAfterFrames;
    if (const char* frames = std::getenv("VANTU_SCREENSHOT_FRAMES"))
    {
        std::string item;
        std::istringstream list(frames);
        while (std::getline(list, item, ','))
        {
            uint64_t n = 0;
            if (parseCount("VANTU_SCREENSHOT_FRAMES", item.c_str(), n) && n > 0)
                screenshotFrames.push_back(n);
        }
    }
    if (const char* seedText = std::getenv("VANTU_SEED"); seedText && *seedText)
    {
        // parseCount is used directly because 0 is a valid seed, which readCount could not tell
        // from a malformed one. The generator gets the low 32 bits.
        uint64_t seed = 0;
        if (parseCount("VANTU_SEED", seedText, seed))
            rd::Rand::get()->seed(static_cast<uint32_t>(seed));
    }
    const uint64_t hz = readCount("VANTU_FIXED_STEP");
    // At the upper limit a frame still lasts 100 whole ticks. A rate outside the range leaves the
    // clock alone.
    if (hz > 0 && hz <= 100000)
    {
        fixedStepHz = static_cast<uint32_t>(hz);
        // Set before the counter is installed, because fixedCounter divides by it.
        g_stepHz = fixedStepHz;
        g_framesEnded = 0;
        rs::Timer::setCounter(&fixedCounter);
    }
    if (const char* value = std::getenv("VANTU_INPUT_SCRIPT"); value && *value)
    {
        std::string error;
        if (!parseScript(readScript(value), script, error))
            std::fprintf(stderr, "VANTU_INPUT_SCRIPT: %s\n", error.c_str());
    }
}

TestHooks::~TestHooks()
{
    if (fixedStepHz != 0)
        rs::Timer::setCounter(nullptr);
}

bool TestHooks::parseScript(const std::string& text, std::vector<Command>& out, std::string& error)
{
    bool ok = true;
    std::string line;
    std::string normalised = text;
    // One separator lets the same loop read a one-line variable and a file of lines.
    std::replace(normalised.begin(), normalised.end(), ';', '\n');
    std::istringstream lines(normalised);
    while (std::getline(lines, line))
    {
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        std::string reason;
        if (!parseCommand(line, out, reason))
        {
            // Only the first malformed line is reported; reading goes on so that the good ones are
            // kept.
            if (ok)
                error = reason;
            ok = false;
        }
    }
    // A release can land ahead of earlier frames: "5 press A; 5 down B" gives frames 5, 6, 5.
    // postCommands stops at the first command beyond its frame, so it relies on this order. A
    // stable sort keeps the script's order within a frame, so a move written before a click stays
    // before it.
    std::stable_sort(out.begin(), out.end(), [](const Command& a, const Command& b) { return a.frame < b.frame; });
    return ok;
}

// The capture precedes the quit answer, so the last frame is still written. The fixed clock moves
// only here and therefore stands still while a frame runs.
bool TestHooks::afterFrame(uint64_t frame, int32_t width, int32_t height)
{
    takeScreenshot(frame, width, height);
    if (fixedStepHz != 0)
        g_framesEnded = frame;
    // What the next frame is to see goes on the queue now; the pump hands it on before it.
    postCommands(frame + 1);
    return quitAfterFrames != 0 && frame >= quitAfterFrames;
}

void TestHooks::takeScreenshot(uint64_t frame, int32_t width, int32_t height)
{
    if (screenshotPath.empty())
        return;
    // A list of frames takes the place of the single frame, which is considered below only when
    // the list is empty.
    if (std::find(screenshotFrames.begin(), screenshotFrames.end(), frame) != screenshotFrames.end())
    {
        // Only "%d" is replaced: the path is never a format.
        std::string path = screenshotPath;
        // At frame 12 "shot%d.png" becomes "shot12.png"; only the first "%d" is replaced.
        const size_t at = path.find("%d");
        if (at != std::string::npos)
            path.replace(at, 2, std::to_string(frame));
        if (!writeBackBuffer(path, width, height))
            std::fprintf(stderr, "cannot write the screenshot %s\n", path.c_str());
    }
    if (screenshotFrames.empty() && frame == screenshotFrame && !writeBackBuffer(screenshotPath, width, height))
        std::fprintf(stderr, "cannot write the screenshot %s\n", screenshotPath.c_str());
}

void TestHooks::postCommands(uint64_t upToFrame)
{
    // With no script, or a finished one, nothing is posted, not even the focus.
    if (m_nextCommand >= script.size())
        return;
    const uint32_t window = windowId();
    // Under a bare X server nobody gives the window the keyboard: the script does.
    if (!m_focusPosted)
        m_focusPosted = plat::input::postFocus(window);
    // m_nextCommand only moves forward, so a command is posted once. The comparison also takes
    // commands whose frame has already passed.
    for (; m_nextCommand < script.size() && script[m_nextCommand].frame <= upToFrame; ++m_nextCommand)
    {
        const Command& c = script[m_nextCommand];
        switch (c.action)
        {
        case Action::KeyDown: plat::input::postKey(window, c.scanCode, true); break;
        case Action::KeyUp: plat::input::postKey(window, c.scanCode, false); break;
        case Action::Move:
            // Button commands carry no position of their own, so the last move is remembered for
            // them: after "3 move 10 20" a click lands at 10, 20. Before the first move it lands
            // at 0, 0.
            m_pointerX = c.x;
            m_pointerY = c.y;
            plat::input::postMouseMove(window, c.x, c.y);
            break;
        case Action::MouseDown: plat::input::postMouseButton(window, kButtonLeft, true, m_pointerX, m_pointerY); break;
        case Action::MouseUp: plat::input::postMouseButton(window, kButtonLeft, false, m_pointerX, m_pointerY); break;
        }
    }
}

bool TestHooks::writeBackBuffer(const std::string& path, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return false;
    constexpr int kChannels = 4;
    const size_t stride = size_t(width) * kChannels;
    std::vector<uint8_t> pixels(stride * size_t(height));
    // Needs the current OpenGL context and must come before the swap, after which the back
    // buffer's content is undefined. Framebuffer 0 stays bound for reading afterwards.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // OpenGL gives the bottom row first.
    std::vector<uint8_t> flipped(pixels.size());
    // With a height of 3, row 0 of the picture comes from row 2 of the pixels read, and row 2 from
    // row 0.
    for (int32_t row = 0; row < height; ++row)
        std::copy_n(&pixels[size_t(height - 1 - row) * stride], stride, &flipped[size_t(row) * stride]);
    return stbi_write_png(path.c_str(), width, height, kChannels, flipped.data(), int(stride)) != 0;
}
