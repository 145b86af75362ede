// The engine's listener lists against listeners that end what the notification still walks: the
// listener itself, another listener, the primary listener, or the manager. Each row runs the same
// script as a peaceful run; every listener that survives gets exactly what it got there, an ended
// one gets nothing after its end, and nothing freed is read.

#include "support/SiteHooks.h"
#include "engine_cpp/1-input/InputMgr.h"
#include "engine_cpp/2-leaderboards/PlayersDataMgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace engine_sweep {
namespace {

using namespace Vantu;

using Hooks = vtest::SiteHooks;

using Logs = std::map<std::string, std::vector<std::string>>;

// ---- Input ----

class ScriptedInput : public InputMgr
{
public:
    // These overrides do nothing; the script sets the device state in frame() and leaves the
    // notifications to the base class's update().
    void init() override {}
    void close() override {}
    void resetStates() override {}
    bool getTouchPosition(uint16_t& x, uint16_t& y) override
    {
        // The position is written even when there is no touch; the return value tells whether it
        // counts.
        x = y = 5;
        return isTouchDown();
    }
    bool getTouchWindowPosition(uint16_t& x, uint16_t& y) override { return getTouchPosition(x, y); }
    void setCursorPosition(int32_t, int32_t) override {}
    bool getPreviousTouchPosition(uint16_t& x, uint16_t& y) override
    {
        x = y = 5;
        return wasTouchDown();
    }
    bool isKeyDown(int32_t device, int32_t key) override { return down(cur, device, key); }
    bool wasKeyDown(int32_t device, int32_t key) override { return down(prev, device, key); }
    float getKeyValue(int32_t device, int32_t key) override { return isKeyDown(device, key) ? 1.0f : 0.0f; }
    float getPreviousKeyValue(int32_t device, int32_t key) override { return wasKeyDown(device, key) ? 1.0f : 0.0f; }
    bool isDeviceConnected(int32_t device) override { return device == 0 && connected; }

    // Frame n of the script: keys 40 and 41 and the touch go down together, stay, then go up;
    // pad 0 connects in the first frame.
    void frame(int n)
    {
        // The old state must be kept before the new one is set, since a key edge is the difference
        // between the two. Frame 1 has cur without prev (down), frame 2 both (held), frame 3 prev
        // without cur (up), frame 4 neither.
        prev = cur;
        cur = n == 1 || n == 2;
        // False until the first frame, so the first update sees pad 0 change to connected and
        // later ones see no change.
        connected = true;
        // Must stay the last statement: a listener called from update() may delete this object,
        // and touching a member afterwards would read freed memory.
        update(16);
    }

private:
    // Keyboard keys 40 and 41 and the left mouse button share one state, so a single frame
    // produces two key edges and a touch edge together.
    static bool down(bool state, int32_t device, int32_t key)
    {
        return state && ((device == kDeviceKeyboard && (key == 40 || key == 41)) ||
                         (device == kDeviceMouse && key == kKeyMouseLeft));
    }
    bool prev = false, cur = false, connected = false;
};

// One object serves as both controller and touch listener, so it has to be taken out of both sets
// of lists before it is deleted.
class HostileListener : public ControllerListener, public TouchListener
{
public:
    HostileListener(Logs& logs, std::string name) : m_logs(logs), m_name(std::move(name)) {}
    void onKeyDown(int32_t device, int32_t key) override { note("down", device, key); }
    void onKeyUp(int32_t device, int32_t key) override { note("up", device, key); }
    void onConnectionChanged(int32_t device, bool connected) override { note("connection", device, connected); }
    void onTouchBegan(uint16_t x, uint16_t y) override { note("touch began", x, y); }
    // Only the current position is recorded; the script keeps it at 5, 5.
    void onTouchMoved(uint16_t, uint16_t, uint16_t x, uint16_t y) override { note("touch moved", x, y); }
    void onTouchEnded(uint16_t x, uint16_t y) override { note("touch ended", x, y); }

    Hooks m_hooks;

private:
    // The hook runs last: it may delete this listener.
    void note(const char* site, int32_t a, int32_t b)
    {
        // Recorded before the hook fires, so the call in which a listener is ended still counts as
        // received.
        m_logs[m_name].push_back(std::string(site) + " " + std::to_string(a) + " " + std::to_string(b));
        m_hooks.fire(site);
    }
    // A reference to a log owned by the test, so the record outlives the listener.
    Logs& m_logs;
    std::string m_name;
};

TEST(CalloutSweepEngine, InputListenersEndedByANotification)
{
    // Next and Earlier are relative to the hostile listener in the order a, b, c. They separate
    // removing an entry the walk has yet to reach from removing one it has already passed.
    enum class Victim
    {
        Self,
        Next,
        Earlier,
        Primary,
        Manager,
    };
    struct Row
    {
        const char* label;
        const char* hostile; // p: the primary; a, b, c: listed in that order
        // Has to be spelled exactly as the text handed to note(), because the hook is set and
        // fired under that string.
        const char* site;
        Victim victim;
    };
    const Row rows[] = {
        {"key down ends its listener", "a", "down", Victim::Self},
        {"key down ends the next listener", "a", "down", Victim::Next},
        {"key down ends an earlier listener", "b", "down", Victim::Earlier},
        {"key down ends the primary", "a", "down", Victim::Primary},
        {"key down ends the manager", "a", "down", Victim::Manager},
        {"primary key down ends itself", "p", "down", Victim::Self},
        {"primary key down ends the manager", "p", "down", Victim::Manager},
        {"key up ends its listener", "b", "up", Victim::Self},
        {"key up ends the manager", "b", "up", Victim::Manager},
        {"connection ends the next listener", "a", "connection", Victim::Next},
        {"connection ends the manager", "a", "connection", Victim::Manager},
        {"touch began ends its listener", "a", "touch began", Victim::Self},
        {"touch began ends the manager", "c", "touch began", Victim::Manager},
        {"touch moved ends the next listener", "a", "touch moved", Victim::Next},
        {"touch moved ends the manager", "p", "touch moved", Victim::Manager},
        {"touch ended ends the primary", "b", "touch ended", Victim::Primary},
        {"touch ended ends the manager", "a", "touch ended", Victim::Manager},
    };
    const std::vector<std::string> names = {"p", "a", "b", "c"};

    // Runs the script; the hostile hook (if any) ends its victim.
    auto run = [&](const Row* row, Logs& logs, std::map<std::string, size_t>& endedAt) {
        // A plain pointer, because a hook may delete the manager in the middle of a frame.
        auto* input = new ScriptedInput();
        std::map<std::string, HostileListener*> listeners;
        for (const std::string& name : names)
            listeners[name] = new HostileListener(logs, name);
        // p is only ever the primary and is not added to the lists, while a, b and c are only in
        // the lists.
        input->setPrimaryControllerListener(listeners["p"]);
        input->setPrimaryTouchListener(listeners["p"]);
        for (const char* name : {"a", "b", "c"})
        {
            input->addControllerListener(listeners[name]);
            input->addTouchListener(listeners[name]);
        }
        bool managerGone = false;
        // Detaches the listener from every place the manager could call it from, then deletes it.
        // Doing it in the other order would leave the manager with a pointer to freed memory.
        auto endListener = [&](const std::string& name) {
            HostileListener* l = listeners[name];
            if (input->getPrimaryControllerListener() == l)
                input->setPrimaryControllerListener(nullptr);
            if (input->getPrimaryTouchListener() == l)
                input->setPrimaryTouchListener(nullptr);
            input->removeControllerListener(l);
            input->removeTouchListener(l);
            // Noted at the moment of the end, with the current call already counted if the
            // listener ends itself. Any later growth of its log means it was called after its end.
            endedAt[name] = logs[name].size();
            delete l;
            // Cleared so that the cleanup at the end of the run does not delete it a second time.
            listeners[name] = nullptr;
        };
        if (row)
        {
            const std::string hostile = row->hostile;
            const Victim victim = row->victim;
            // The name and the victim are captured by value because they are locals of this block,
            // while the hook fires later, in the frame loop. The rest lives until the run returns.
            listeners[hostile]->m_hooks.set(row->site, [&, hostile, victim] {
                switch (victim)
                {
                case Victim::Self: endListener(hostile); break;
                case Victim::Next: endListener(hostile == "a" ? "b" : "c"); break;
                case Victim::Earlier: endListener("a"); break;
                case Victim::Primary: endListener("p"); break;
                case Victim::Manager:
                    delete input;
                    managerGone = true;
                    break;
                }
            });
        }
        // Four frames cover down, held, up and idle. The flag is tested before each frame, since
        // input is no longer valid once a hook has deleted it.
        for (int n = 1; n <= 4 && !managerGone; ++n)
            input->frame(n);
        if (!managerGone)
            delete input;
        // Whoever is left is freed after the manager, so the manager never holds a dead listener
        // that the test did not end on purpose. Ended ones are null here, and deleting null does
        // nothing.
        for (auto& [name, l] : listeners)
            delete l;
        return managerGone;
    };

    Logs peaceful;
    std::map<std::string, size_t> none;
    run(nullptr, peaceful, none);
    // An empty reference log would make the comparisons below hold for a script that notifies
    // nobody.
    ASSERT_FALSE(peaceful["a"].empty());

    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.label);
        Logs logs;
        std::map<std::string, size_t> endedAt;
        const bool managerGone = run(&row, logs, endedAt);
        for (const std::string& name : names)
        {
            const std::vector<std::string>& got = logs[name];
            const std::vector<std::string>& all = peaceful[name];
            // Has to come first and stop the test: std::equal reads as many entries from the
            // reference as the row's log has, and would run past its end if that log were longer.
            ASSERT_LE(got.size(), all.size()) << name;
            // What it got is what it would have got, as far as it got.
            EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin())) << name;
            // Three outcomes: an ended listener has exactly the entries it had at its end, a
            // survivor under a living manager has the full log, and with the manager gone a
            // survivor only needs a matching beginning.
            if (endedAt.count(name))
                EXPECT_EQ(got.size(), endedAt[name]) << name << " was called after its end";
            else if (!managerGone)
                EXPECT_EQ(got.size(), all.size()) << name << " missed a notification";
        }
    }
}

// ---- Players data ----

class PlayersData : public PlayersDataMgr
{
public:
    // Fixed answers; the test works with the listener lists the base class keeps.
    int32_t getPlayerCount() override { return 1; }
    const char* getPlayerName(int32_t) override { return "one"; }
    uint64_t getPlayerId(int32_t) override { return 1; }
    bool isPlayerSignedIn(int32_t) override { return true; }
};

class HostilePlayersListener : public PlayersDataListener
{
public:
    HostilePlayersListener(Logs& logs, std::string name) : m_logs(logs), m_name(std::move(name)) {}
    void onPlayersChanged() override { note("changed"); }
    void onPlayersValue(int32_t value) override { note("value " + std::to_string(value)); }

    Hooks m_hooks;

private:
    void note(const std::string& what)
    {
        m_logs[m_name].push_back(what);
        // The site is the text before the first blank, so "value 7" fires "value". "changed" has
        // no blank; find then returns npos and substr keeps the whole word.
        m_hooks.fire(what.substr(0, what.find(' ')));
    }
    Logs& m_logs;
    std::string m_name;
};

TEST(CalloutSweepEngine, PlayersDataListenersThatGrowTheListOrEndTheManager)
{
    struct Row
    {
        const char* label;
        const char* hostile; // a, b: the first list; s: the second list
        const char* site;
        // Growing a list during its walk tests whether the walk copes with moved storage, and
        // ending the manager tests whether it stops without touching the freed lists.
        bool endsManager; // else it adds listeners to both lists
    };
    const Row rows[] = {
        {"players changed adds listeners", "a", "changed", false},
        {"players value adds listeners", "a", "value", false},
        {"second list's value adds listeners", "s", "value", false},
        {"players changed ends the manager", "a", "changed", true},
        {"players value ends the manager", "a", "value", true},
        {"second list's value ends the manager", "s", "value", true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.label);
        Logs logs;
        auto* mgr = new PlayersData();
        // Owns the listeners apart from the manager, so they survive its deletion. When the vector
        // grows, only the owning pointers move, and the addresses given to the manager stay valid.
        std::vector<std::unique_ptr<HostilePlayersListener>> listeners;
        auto make = [&](const std::string& name) {
            listeners.push_back(std::make_unique<HostilePlayersListener>(logs, name));
            return listeners.back().get();
        };
        // a and b share the first list with a in front, so b is the one still waiting when a's
        // hook runs; s is alone in the second list.
        std::map<std::string, HostilePlayersListener*> named = {{"a", make("a")}, {"b", make("b")}, {"s", make("s")}};
        mgr->addListener(named["a"]);
        mgr->addListener(named["b"]);
        mgr->addSecondListener(named["s"]);
        bool managerGone = false;
        named[row.hostile]->m_hooks.set(row.site, [&] {
            if (row.endsManager)
            {
                // Returns right after the deletion, because the code below would add listeners to
                // a manager that no longer exists.
                delete mgr;
                managerGone = true;
                return;
            }
            // Enough new listeners to move the lists' storage.
            for (int i = 0; i < 16; ++i)
            {
                // Each round adds one listener to each list, 16 per list in all. They share the
                // name "late", so their calls end up in one log.
                mgr->addListener(make("late"));
                mgr->addSecondListener(make("late"));
            }
        });
        const std::string site = row.site;
        // Picks the call that reaches the hostile listener: the site decides between the plain and
        // the value notification, and the name decides which list gets the value.
        auto notify = [&] {
            if (site == "changed")
                mgr->notifyListeners();
            else if (std::string(row.hostile) == "s")
                mgr->notifySecondListeners(7);
            else
                mgr->notifyListenersWithValue(7);
        };
        notify();
        if (managerGone)
        {
            // The rest of that notification is not called.
            EXPECT_TRUE(logs["b"].empty());
            // The manager is already deleted, so the second notification and the delete at the end
            // must be skipped.
            continue;
        }
        // Listeners added during the notification wait for the next one; the rest got it once.
        EXPECT_EQ(logs["late"].size(), 0u);
        EXPECT_EQ(logs[row.hostile].size(), 1u);
        // b is in the first list, so it can expect a call only when a is the hostile one; for s
        // the second list is notified.
        if (std::string(row.hostile) == "a")
            EXPECT_EQ(logs["b"].size(), 1u);
        // The second round reaches the listeners added during the first. Only the 16 in the
        // notified list are called, once each, and the 16 in the other list stay silent, hence 16
        // and not 32.
        notify();
        EXPECT_EQ(logs[row.hostile].size(), 2u);
        EXPECT_EQ(logs["late"].size(), 16u);
        // Deleted before the listeners, which the vector frees when the row's scope ends.
        delete mgr;
    }
}

} // namespace
} // namespace engine_sweep
