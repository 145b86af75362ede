/*
 * A test sets keys and pointer position on FakeInput, then calls enter, which moves the fake
 * counter and runs one rs::enterFrame. Key presses can also be pushed straight to the registered
 * controller listeners with reportDown. FakeInput::frame shifts the key state and has to be called
 * before enter when a test wants press and release edges.
 */
#pragma once
// Drives the framework's frame hooks without a window: a scripted input manager, an injected
// clock, and the framework state reset around every test.

#include "engine_cpp/1-input/InputMgr.h"
#include "rs/Framework.h"
#include "rs/Timer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace rtest {

class FakeInput : public Vantu::InputMgr
{
public:
    using Key = std::pair<int32_t, int32_t>;

    void init() override {}
    void close() override {}
    void resetStates() override {}
    // The result is the state of the left mouse button. It is fetched through isKeyDown, so every
    // position query also adds an entry to asked.
    bool getTouchPosition(uint16_t& px, uint16_t& py) override
    {
        px = x;
        py = y;
        return isKeyDown(Vantu::kDeviceMouse, Vantu::kKeyMouseLeft);
    }
    bool getTouchWindowPosition(uint16_t& px, uint16_t& py) override { return getTouchPosition(px, py); }
    void setCursorPosition(int32_t, int32_t) override {}
    bool getPreviousTouchPosition(uint16_t& px, uint16_t& py) override { return getTouchPosition(px, py); }
    bool isKeyDown(int32_t device, int32_t key) override
    {
        asked.push_back({device, key});
        return current.count({device, key}) != 0;
    }
    bool wasKeyDown(int32_t device, int32_t key) override
    {
        asked.push_back({device, key});
        return previous.count({device, key}) != 0;
    }
    float getKeyValue(int32_t device, int32_t key) override
    {
        if (device == Vantu::kDeviceMouse && key == Vantu::kKeyMouseWheel)
            return wheel;
        return current.count({device, key}) ? 1.0f : 0.0f;
    }
    float getPreviousKeyValue(int32_t device, int32_t key) override
    {
        return previous.count({device, key}) ? 1.0f : 0.0f;
    }
    bool isDeviceConnected(int32_t) override { return true; }
    bool isEventsBufferEnabled() override { return buffering; }
    void bufferPress(int32_t device, int32_t key) { m_events.push_back({device, key, true}); }

    // Next frame: the current state becomes the previous one.
    void frame(std::set<Key> down)
    {
        // The old state must be saved before current is overwritten, or no key would ever show an
        // edge.
        previous = current;
        current = std::move(down);
        m_events.clear();
    }
    // Key edges as the platform reports them after paint.
    void reportDown(int32_t device, int32_t key)
    {
        for (Vantu::ControllerListener* l : m_controllerListeners)
            l->onKeyDown(device, key);
    }

    std::set<Key> current;
    std::set<Key> previous;
    // Every isKeyDown and wasKeyDown query is appended and nothing here clears the list, so a test
    // that counts allocations must empty it itself.
    std::vector<Key> asked;
    uint16_t x = 65535;
    uint16_t y = 65535;
    float wheel = 0.0f;
    bool buffering = false;
};

// The injected counter, in 100 ns ticks.
inline int64_t g_fakeTicks = 0;
inline int64_t fakeCounter()
{
    return g_fakeTicks;
}
inline void advanceMs(double ms)
{
    // One millisecond is 10000 ticks, so a 16 ms frame adds 160000. Fractions of a tick are cut
    // off.
    g_fakeTicks += static_cast<int64_t>(ms * 10000.0);
}

class FrameHarness : public ::testing::Test
{
protected:
    void SetUp() override
    {
        rs::resetFramework();
        g_fakeTicks = 1000;
        // Installed after the reset, with the counter already at its start value, so each test
        // begins at the same time.
        rs::Timer::setCounter(&fakeCounter);
    }
    void TearDown() override
    {
        rs::resetFramework();
        rs::Timer::setCounter(nullptr);
    }
    // One enterFrame after the clock moved by ms.
    void enter(double ms)
    {
        // The clock moves first, so the frame that follows measures ms as its time step.
        advanceMs(ms);
        rs::enterFrame();
    }

    FakeInput input;
};

} // namespace rtest
