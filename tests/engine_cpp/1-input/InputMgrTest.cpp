/*
 * Drives the input manager with a scripted device instead of real hardware. A test writes the next
 * state, and frame shifts it into the current buffer and calls update, which finds key, touch and
 * connection changes through the overridden queries. Listeners turn their notices into text lines
 * in one shared log, so the tests compare content and order together. Other tests read timing and
 * activity values directly, or check what the base class answers when a device overrides nothing.
 */
#include "engine_cpp/1-input/InputMgr.h"

#include "engine_cpp/1-texts/Str.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Vantu;

// Both buffers and the connection states are scripted by the test.
class ScriptedInput : public InputMgr
{
public:
    void init() override {}
    void close() override {}
    void resetStates() override {}
    bool getTouchPosition(uint16_t& x, uint16_t& y) override
    {
        // The position is written whether or not a touch is down; the return value tells the
        // caller if it counts.
        x = cur.x;
        y = cur.y;
        return isTouchDown();
    }
    bool getTouchWindowPosition(uint16_t& x, uint16_t& y) override { return getTouchPosition(x, y); }
    void setCursorPosition(int32_t, int32_t) override {}
    bool getPreviousTouchPosition(uint16_t& x, uint16_t& y) override
    {
        x = prev.x;
        y = prev.y;
        return wasTouchDown();
    }
    // The range test comes first, so a device or key outside the table answers false and the array
    // is not indexed.
    bool isKeyDown(int32_t device, int32_t key) override { return inRange(device, key) && cur.keys[device][key]; }
    bool wasKeyDown(int32_t device, int32_t key) override { return inRange(device, key) && prev.keys[device][key]; }
    float getKeyValue(int32_t device, int32_t key) override { return isKeyDown(device, key) ? 1.0f : 0.0f; }
    float getPreviousKeyValue(int32_t device, int32_t key) override { return wasKeyDown(device, key) ? 1.0f : 0.0f; }
    bool isDeviceConnected(int32_t device) override
    {
        return device >= 0 && device < kDeviceCount && connected[device];
    }

    // One frame: the script's next state becomes current.
    void frame(int64_t delta = 16)
    {
        // The order matters: prev has to take the old state before cur is overwritten, and update
        // must run last because it compares the two. next is not reset, so a key set down stays
        // held in later frames until the test sets it up again.
        prev = cur;
        cur = next;
        update(delta);
    }
    void setKey(int32_t device, int32_t key, bool down) { next.keys[device][key] = down; }
    void setTouch(bool down, uint16_t x, uint16_t y)
    {
        // A touch is scripted as the left mouse button, so it passes through the same key table as
        // other keys and makes the mouse the last used device.
        next.keys[kDeviceMouse][kKeyMouseLeft] = down;
        next.x = x;
        next.y = y;
    }

    struct Buffer
    {
        // The 140 here is the same bound that inRange checks; the two have to change together.
        bool keys[kDeviceCount][140] = {};
        uint16_t x = 0;
        uint16_t y = 0;
    };
    // All three start with nothing pressed, so a key that is down in the first frame already
    // counts as a press.
    Buffer prev, cur, next;
    bool connected[kDeviceCount] = {};

private:
    static bool inRange(int32_t device, int32_t key)
    {
        return device >= 0 && device < kDeviceCount && key >= 0 && key < 140;
    }
};

// Shared by reference between listeners, so the order of calls across them can be checked. A line
// reads like "A down 9 29": name, event, then two numbers.
struct Log
{
    std::vector<std::string> lines;
    void add(const std::string& who, const char* what, int32_t a, int32_t b)
    {
        lines.push_back(who + " " + what + " " + std::to_string(a) + " " + std::to_string(b));
    }
};

// Serves as key listener and touch listener alike, and is told apart in the log by its name. It
// keeps a reference to the log, so the log must be declared before it.
class LoggingListener : public ControllerListener, public TouchListener
{
public:
    LoggingListener(Log& log, std::string name) : m_log(log), m_name(std::move(name)) {}
    void onKeyDown(int32_t d, int32_t k) override { m_log.add(m_name, "down", d, k); }
    void onKeyUp(int32_t d, int32_t k) override { m_log.add(m_name, "up", d, k); }
    void onConnectionChanged(int32_t d, bool c) override { m_log.add(m_name, "conn", d, c ? 1 : 0); }
    void onTouchBegan(uint16_t x, uint16_t y) override { m_log.add(m_name, "began", x, y); }
    // Of the two positions passed, the second is the new one and the one logged.
    void onTouchMoved(uint16_t, uint16_t, uint16_t x, uint16_t y) override { m_log.add(m_name, "moved", x, y); }
    void onTouchEnded(uint16_t x, uint16_t y) override { m_log.add(m_name, "ended", x, y); }

private:
    Log& m_log;
    std::string m_name;
};

TEST(InputMgr, SingletonIsTheLatestInstanceUntilDestroyed)
{
    // Holds only if no earlier test left a manager alive.
    EXPECT_EQ(InputMgr::getSingleton(), nullptr);
    {
        ScriptedInput input;
        EXPECT_EQ(InputMgr::getSingleton(), &input);
    }
    EXPECT_EQ(InputMgr::getSingleton(), nullptr);
}

TEST(InputMgr, KeyEdgesFollowTheBuffers)
{
    struct Case
    {
        const char* name;
        // Each inner vector holds a single value, read as f[0].
        std::vector<std::vector<bool>> frames; // key state per frame, keyboard A and pad 3 key 18
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"held key: one press, one release", {{true}, {true}, {true}, {false}, {false}}, {"A down 9 29", "A up 9 29"}},
        {"never down", {{false}, {false}}, {}},
        {"down at once and again after a release",
         {{true}, {false}, {true}},
         {"A down 9 29", "A up 9 29", "A down 9 29"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (int32_t device : {kDeviceKeyboard, 3})
        {
            const int32_t key = device == kDeviceKeyboard ? 29 : 18;
            // A fresh manager and log for each device keep the running state of one pass out of
            // the next.
            ScriptedInput input;
            Log log;
            LoggingListener a(log, "A");
            input.addControllerListener(&a);
            for (const std::vector<bool>& f : c.frames)
            {
                input.setKey(device, key, f[0]);
                input.frame();
            }
            // The cases are written for device 9, key 29. The five characters " 9 29" are swapped
            // for the pair under test, so for pad 3 "A down 9 29" becomes "A down 3 18". The loop
            // takes each string by value, which leaves the case table unchanged for the next
            // device.
            std::vector<std::string> expected;
            for (std::string e : c.expected)
                expected.push_back(
                    e.replace(e.find(" 9 29"), 5, " " + std::to_string(device) + " " + std::to_string(key)));
            EXPECT_EQ(log.lines, expected);
        }
    }
}

TEST(InputMgr, ListenersAreCalledPrimaryFirstThenInOrder)
{
    ScriptedInput input;
    Log log;
    LoggingListener primary(log, "P"), a(log, "A"), b(log, "B");
    input.setPrimaryControllerListener(&primary);
    input.addControllerListener(&a);
    input.addControllerListener(&b);
    input.setKey(kDeviceKeyboard, 40, true);
    input.frame();
    EXPECT_EQ(log.lines, (std::vector<std::string>{"P down 9 40", "A down 9 40", "B down 9 40"}));
    EXPECT_EQ(input.getLastDevice(), static_cast<uint32_t>(kDeviceKeyboard));
    EXPECT_TRUE(input.hasPressThisFrame());
    EXPECT_TRUE(input.hasActivityThisFrame());
}

TEST(InputMgr, RemovingAListenerAddedTwiceRemovesBoth)
{
    ScriptedInput input;
    Log log;
    LoggingListener a(log, "A");
    input.addControllerListener(&a);
    input.addControllerListener(&a);
    // One removal has to drop both entries; if one stayed, the key press below would still be
    // logged.
    input.removeControllerListener(&a);
    EXPECT_FALSE(input.hasControllerListener(&a));
    input.setKey(kDeviceKeyboard, 29, true);
    input.frame();
    EXPECT_TRUE(log.lines.empty());
}

// A listener that takes itself and another listener out while it is being called.
class RemovingListener : public ControllerListener
{
public:
    RemovingListener(InputMgr& input, Log& log) : m_input(input), m_log(log) {}
    void onKeyDown(int32_t d, int32_t k) override
    {
        m_log.add("R", "down", d, k);
        // This runs while the manager is in the middle of calling its listeners, so its list has
        // to cope with entries vanishing during the walk, the one being called included.
        m_input.removeControllerListener(this);
        m_input.removeControllerListener(victim);
    }
    void onKeyUp(int32_t, int32_t) override {}
    void onConnectionChanged(int32_t, bool) override {}
    ControllerListener* victim = nullptr;

private:
    InputMgr& m_input;
    Log& m_log;
};

TEST(InputMgr, ListenersMayRemoveThemselvesAndOthersWhileCalled)
{
    ScriptedInput input;
    Log log;
    LoggingListener a(log, "A"), c(log, "C");
    RemovingListener r(input, log);
    r.victim = &c;
    input.addControllerListener(&a);
    input.addControllerListener(&r);
    input.addControllerListener(&c);
    // Two keys go down in the same frame so that removals made during key 29 show up when key 30
    // is delivered, with only A left.
    input.setKey(kDeviceKeyboard, 29, true);
    input.setKey(kDeviceKeyboard, 30, true);
    input.frame();
    // C was removed before its turn: never called; R is called for the first key only.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"A down 9 29", "R down 9 29", "A down 9 30"}));
    EXPECT_TRUE(input.hasControllerListener(&a));
    EXPECT_FALSE(input.hasControllerListener(&r));
    EXPECT_FALSE(input.hasControllerListener(&c));
}

TEST(InputMgr, ConnectionChangesComeFirstAndOnlyToListedListeners)
{
    ScriptedInput input;
    Log log;
    LoggingListener primary(log, "P"), a(log, "A");
    input.setPrimaryControllerListener(&primary);
    input.addControllerListener(&a);
    // The pad connects and presses a key in one frame, which shows that the connection notice goes
    // out before the key. The primary listener gets the key but not the connection.
    input.connected[2] = true;
    input.setKey(2, 18, true);
    input.frame();
    EXPECT_EQ(log.lines, (std::vector<std::string>{"A conn 2 1", "P down 2 18", "A down 2 18"}));
    EXPECT_EQ(input.getLastDevice(), 2u);
    log.lines.clear();
    // Key 18 is still held and the pad still connected, so there is no edge to report.
    input.frame();
    EXPECT_TRUE(log.lines.empty()) << "no change, no notice";
    // The script keeps key 18 down, so the disconnect alone is expected, without an "up" line.
    input.connected[2] = false;
    input.frame();
    EXPECT_EQ(log.lines, (std::vector<std::string>{"A conn 2 0"}));
}

TEST(InputMgr, PrimaryButtonIsATouch)
{
    ScriptedInput input;
    Log log;
    LoggingListener t(log, "T");
    input.addTouchListener(&t);
    input.setTouch(true, 10, 20);
    input.frame(100); // running 100
    input.setTouch(true, 11, 21);
    input.frame(100); // 200
    // The same position again still yields a "moved" line, since a held touch is reported in each
    // frame.
    input.setTouch(true, 11, 21);
    input.frame(100); // 300
    // The release frame carries 50, 60, yet the end is reported at 11, 21, the last position while
    // the touch was down.
    input.setTouch(false, 50, 60);
    input.frame(100); // 400
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"T began 10 20", "T moved 11 21", "T moved 11 21", "T ended 11 21"}));
    // The touch began at 100 and was last held at 300, which gives 200; the end time is that of
    // the release frame, 400.
    EXPECT_EQ(input.getTouchDuration(), 200);
    EXPECT_EQ(input.getLastTouchEndTime(), 400);
    EXPECT_EQ(input.getLastDevice(), static_cast<uint32_t>(kDeviceMouse));
}

TEST(InputMgr, QuickRetouchIsATouchSoonAfterTheLastOne)
{
    ScriptedInput input;
    input.setTouch(true, 0, 0);
    input.frame(100);
    EXPECT_FALSE(input.isQuickRetouch()) << "no touch ended before";
    input.setTouch(false, 0, 0);
    input.frame(100); // ended at 200
    input.setTouch(true, 0, 0);
    // A gap of 400 counts as quick and the later gap of 500 does not, so the limit lies between
    // them.
    input.frame(400); // began at 600: 400 ms after
    EXPECT_TRUE(input.isQuickRetouch());
    input.setMouseDisabled(true);
    EXPECT_FALSE(input.isQuickRetouch());
    // Switched back before the 500 case, so that the false there comes from the gap and not from
    // the disabled mouse.
    input.setMouseDisabled(false);
    input.setTouch(false, 0, 0);
    input.frame(100); // ended at 700
    input.setTouch(true, 0, 0);
    input.frame(500); // 500 ms later
    EXPECT_FALSE(input.isQuickRetouch());
}

TEST(InputMgr, TouchDeltaIsSignedAndTheValidFormNeedsBothPositions)
{
    ScriptedInput input;
    input.setTouch(true, 10, 10);
    input.frame();
    input.setTouch(true, 4, 15);
    input.frame();
    // The positions are unsigned but the difference is not: 4 - 10 must give -6 rather than wrap
    // round to 65530.
    int16_t dx = 0, dy = 0;
    EXPECT_TRUE(input.getTouchDelta(dx, dy));
    EXPECT_EQ(dx, -6);
    EXPECT_EQ(dy, 5);
    input.setTouch(false, 4, 15);
    input.frame();
    // 99 is a marker: the current touch is up, so the call must fail and leave both outputs
    // untouched.
    dx = dy = 99;
    EXPECT_FALSE(input.getTouchDeltaIfValid(dx, dy));
    EXPECT_EQ(dx, 99);
    EXPECT_EQ(dy, 99);
}

TEST(InputMgr, BaseDefaultsAndTheirReports)
{
    ScriptedInput input;
    vtest::AssertCapture capture;
    // Starts non-empty so that the check below proves the name was cleared even though the call
    // returned false.
    Str name("x");
    EXPECT_FALSE(input.getDeviceName(0, name));
    EXPECT_STREQ(name.c_str(), "");
    char16_t buffer[4] = {u'a', 0, 0, 0};
    // The capture counts add up over the test: this call makes the first report with the
    // expression "false", and createRawTextField the second.
    input.getKeyName(29, buffer, 4);
    EXPECT_EQ(capture.countExpression("false"), 1u);
    EXPECT_EQ(input.createRawTextField(), nullptr);
    EXPECT_EQ(capture.countExpression("false"), 2u);
    // Switching the buffer off is accepted silently and the total stays at 2; switching it on is
    // reported and leaves it disabled.
    input.setEventsBufferEnabled(false);
    EXPECT_EQ(capture.count(), 2u);
    input.setEventsBufferEnabled(true);
    EXPECT_EQ(capture.countMessage("InputMgr::setEventsBufferEnabled not implemented on this device"), 1u);
    EXPECT_FALSE(input.isEventsBufferEnabled());
    EXPECT_EQ(input.keyToAscii(29), 0);
    EXPECT_EQ(input.keyToUnicode(29), 0);
    EXPECT_EQ(input.reservedQuery(), 0);
    EXPECT_TRUE(input.isCursorInWindow());
    input.disable();
    EXPECT_FALSE(input.isEnabled());
    EXPECT_FALSE(input.isActive());
    input.enable();
    EXPECT_TRUE(input.isActive());
}

TEST(InputMgr, EventsBufferSearchesByDeviceKeyAndDirection)
{
    InputEventsBuffer events;
    for (int32_t i = 0; i < 12; ++i)
        events.push_back(InputEventRecord{9, 29 + i, i % 2 == 0});
    EXPECT_TRUE(events.containsPress(9, 29));
    EXPECT_FALSE(events.containsRelease(9, 29));
    EXPECT_TRUE(events.containsRelease(9, 40));
    // Key 29 was pressed on device 9, so the same key on device 3 must not match.
    EXPECT_FALSE(events.containsPress(3, 29));
}

TEST(InputMgr, IdleTimeGrowsUntilActivity)
{
    ScriptedInput input;
    input.frame(100);
    input.frame(100);
    EXPECT_EQ(input.getIdleTime(), 200);
    EXPECT_EQ(input.getRunningTime(), 200);
    input.setKey(kDeviceKeyboard, 29, true);
    input.frame(100);
    EXPECT_EQ(input.getIdleTime(), 0);
    // The key is still held, but holding is not activity: idle time counts up again from 0 to 50,
    // while the press belongs to the frame before.
    input.frame(50);
    EXPECT_TRUE(input.hadActivityLastFrame());
    EXPECT_FALSE(input.hasActivityThisFrame());
    EXPECT_EQ(input.getIdleTime(), 50);
}

} // namespace
