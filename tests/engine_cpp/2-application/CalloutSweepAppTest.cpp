// The application's state machine against states, elements, transitions, effects and managers
// whose own calls end them: each row names where the hostile call runs and what it ends; the
// machine must go on (the next state runs, the next frame updates) and touch nothing that went.

#include "support/SiteHooks.h"
#include "engine_cpp/2-application/Application.h"

#include "AppFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>
#include <memory>
#include <string>
#include <utility>

namespace app_sweep {
namespace {

using vtest::AppServices;

using Hooks = vtest::SiteHooks;

// What the hostile objects leave behind, read after they are gone.
struct Record
{
    // Keyed by state index, and the state is the one writing to them: it adds to updates at the
    // top of updateState and to deletes in its destructor. Reading an index that never ran gives
    // 0, because operator[] inserts a zero count.
    std::map<int32_t, int> updates;
    std::map<int32_t, int> deletes;
    std::map<std::string, int> calls;
    int32_t lastUpdated = -1;
};

// An element a state carries; its hook runs last in each of its calls.
class HostileChild : public Vantu::GameElement
{
public:
    // The test keeps this element in its own list, so the element outlives the state that carries
    // it, and an element's hook may end that state without destroying the element it runs in.
    explicit HostileChild(Record& record) : m_record(record) {}
    void load() override { m_hooks.fire("load"); }
    void unload() override { m_hooks.fire("unload"); }
    void activate() override
    {
        GameElement::activate();
        m_hooks.fire("activate");
    }
    void deactivate() override
    {
        GameElement::deactivate();
        m_hooks.fire("deactivate");
    }
    int32_t update(int64_t) override
    {
        // Counted before the hook runs, so the call is on record whatever the hook ends.
        ++m_record.calls["child update"];
        m_hooks.fire("update");
        return -1;
    }
    void paint(Vantu::Graphic*) override { m_hooks.fire("paint"); }

    Hooks m_hooks;

private:
    Record& m_record;
};

// A state whose hook runs last in each of its calls, after the engine's own part (which may end
// it already, through the element it carries).
class HostileState : public Vantu::GameState
{
public:
    HostileState(Record& record, int32_t index) : m_record(record), m_index(index) {}
    // The flag sits on the heap and is shared, so a method still on the stack can learn from its
    // own copy that the state has been destroyed under it.
    ~HostileState() override
    {
        *m_alive = false;
        ++m_record.deletes[m_index];
    }

    void load() override
    {
        // The pointer is copied to the stack before the engine's part runs. If that part deletes
        // this state, m_alive itself is gone, but the copy still holds the flag, now false, and
        // m_hooks is left untouched. The other overrides that call GameState first follow the same
        // pattern.
        const std::shared_ptr<bool> alive = m_alive;
        GameState::load();
        if (*alive)
            m_hooks.fire("load");
    }
    void unload() override
    {
        const std::shared_ptr<bool> alive = m_alive;
        GameState::unload();
        if (*alive)
            m_hooks.fire("unload");
    }
    void activate() override
    {
        const std::shared_ptr<bool> alive = m_alive;
        GameState::activate();
        if (*alive)
            m_hooks.fire("activate");
    }
    void deactivate() override
    {
        const std::shared_ptr<bool> alive = m_alive;
        GameState::deactivate();
        if (*alive)
            m_hooks.fire("deactivate");
    }
    int32_t updateState(int64_t frameTimeMs) override
    {
        // Everything that needs members is done before the engine's part, which may delete this
        // state through its child. The counts therefore include an update that ends its own state.
        ++m_record.updates[m_index];
        m_record.lastUpdated = m_index;
        // A request is used up by one update: with m_answer at 1 this call returns 1, and the next
        // one returns whatever GameState answers. It is copied and reset here because the member
        // may no longer exist further down.
        const int32_t asked = m_answer;
        m_answer = -1;
        const std::shared_ptr<bool> alive = m_alive;
        const int32_t answer = GameState::updateState(frameTimeMs);
        if (*alive)
            m_hooks.fire("update");
        // Only locals are read here, since the hook just above may have deleted the state. State
        // index 0 is a valid request, so only negative values fall back to the engine's answer.
        return asked >= 0 ? asked : answer;
    }
    using GameState::paint;
    void paint(Vantu::Graphic* graphic) override
    {
        const std::shared_ptr<bool> alive = m_alive;
        GameState::paint(graphic);
        if (*alive)
            m_hooks.fire("paint");
    }
    void onSuspend() override { m_hooks.fire("suspend"); }
    void onResume() override { m_hooks.fire("resume"); }

    // Set from outside by the tests to ask for a state switch at the next update; -1 asks for
    // nothing.
    int32_t m_answer = -1;
    Hooks m_hooks;

private:
    Record& m_record;
    int32_t m_index;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class SweepApp : public Vantu::Application
{
public:
    explicit SweepApp(Record& record) : m_record(record) {}
    // The state is handed over as a raw pointer and the application deletes it, which the delete
    // counts in the first test confirm. onCreate runs before the return, so hooks and the child
    // are in place before the application makes its first call on the state.
    Vantu::GameState* createGameState(int32_t index) override
    {
        auto* state = new HostileState(m_record, index);
        if (onCreate)
            onCreate(*state, index);
        return state;
    }
    // The downcast holds because createGameState makes nothing but HostileState objects. A null
    // current state stays null, so callers can test the result.
    static HostileState* current() { return static_cast<HostileState*>(Vantu::Application::getCurrentGameState()); }

    void onStateChanged(int32_t index) override
    {
        if (onChanged)
        {
            // The handler is moved to a local and the member cleared before it runs, so it runs
            // once. If it switches state and another notification arrives meanwhile, that one
            // finds onChanged empty instead of re-entering the handler. The explicit clear is
            // needed because a moved-from std::function has an unspecified value.
            std::function<void(int32_t)> run = std::move(onChanged);
            onChanged = nullptr;
            run(index);
        }
    }

    // Stays set and runs for each state created, unlike onChanged, which is consumed by its first
    // call.
    std::function<void(HostileState&, int32_t)> onCreate;
    std::function<void(int32_t)> onChanged;

private:
    Record& m_record;
};

class CalloutSweepApp : public ::testing::Test
{
protected:
    // One set of services lasts for a whole test, so the clock keeps advancing from row to row
    // while each row builds its own application.
    AppServices services;
};

// Differs from 0 and 1, the other states the rows use, so its update and delete counts cannot be
// mistaken for theirs. No row arms a hook on it, so the replacement is never itself replaced.
constexpr int32_t kReplacement = 9;

// ---- States and the elements they carry ----

TEST_F(CalloutSweepApp, StatesEndedInTheirOwnCalls)
{
    struct Row
    {
        const char* label;
        int32_t state; // the state index whose call is hostile (state 0 asks for state 1 in frame 2)
        bool child;    // the hook is the element's the state carries, not the state's own
        // Usually the name of the hook to arm. Two values are handled apart: "restart" arms the
        // deactivate hook and has the test restart the state, and "changed" arms no hook but uses
        // the application's onChanged.
        const char* site;
    };
    const Row rows[] = {
        {"state load", 1, false, "load"},
        {"state activate", 1, false, "activate"},
        {"state load at the start", 0, false, "load"},
        {"state update", 0, false, "update"},
        {"state paint", 0, false, "paint"},
        {"state unload", 0, false, "unload"},
        {"state deactivate", 0, false, "deactivate"},
        {"state deactivate at a restart", 0, false, "restart"},
        {"state changed hook", 1, false, "changed"},
        {"state suspend", 0, false, "suspend"},
        {"state resume", 0, false, "resume"},
        {"child load", 1, true, "load"},
        {"child activate", 1, true, "activate"},
        {"child update", 0, true, "update"},
        {"child paint", 0, true, "paint"},
        {"child deactivate", 0, true, "deactivate"},
        {"child unload", 0, true, "unload"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.label);
        // Declared before the application, so it is destroyed after it; the destructors of the
        // states still write to it.
        Record local;
        SweepApp sweep(local);
        std::vector<std::unique_ptr<HostileChild>> children;
        sweep.onCreate = [&](HostileState& state, int32_t index) {
            auto child = std::make_unique<HostileChild>(local);
            state.setChild(child.get());
            // Taken before the child is moved into the list. The move transfers only the pointer,
            // so the element stays where it is on the heap and the reference remains good.
            Hooks& hooks = row.child ? child->m_hooks : state.m_hooks;
            children.push_back(std::move(child));
            if (index == 0)
                state.m_answer = -1;
            const std::string site = row.site;
            // With "restart" the deactivate hook is reached through restart() between frames,
            // while the plain "deactivate" row reaches the same hook through the switch from state
            // 0 to state 1.
            if (index == row.state && site == "restart")
                hooks.set("deactivate", [&sweep] { sweep.changeState(kReplacement); });
            else if (index == row.state && site != "changed")
                hooks.set(row.site, [&sweep] { sweep.changeState(kReplacement); });
        };
        if (std::string(row.site) == "changed")
        {
            // Told of the switch to state 1, the application switches again.
            sweep.onChanged = [&sweep](int32_t index) {
                if (index == 1)
                    sweep.changeState(kReplacement);
            };
        }
        // One frame: the clock advances by 16 and the application executes once.
        auto step = [&] {
            services.time.now += 16;
            sweep.execute();
        };
        step();
        if (std::string(row.site) == "suspend")
            sweep.onSuspend();
        if (std::string(row.site) == "resume")
            sweep.onResume();
        if (std::string(row.site) == "restart")
            SweepApp::current()->restart();
        // In rows where the first frame or the calls above already ended state 0, the current
        // state may be the replacement, and sending that on to state 1 would spoil the checks on
        // index 9.
        if (local.deletes[0] == 0 && SweepApp::current())
            SweepApp::current()->m_answer = 1; // state 0 asks for state 1
        step();
        step();
        ASSERT_NE(SweepApp::current(), nullptr);
        // The state asked for from inside the hostile call replaced the one that asked.
        EXPECT_EQ(local.lastUpdated, kReplacement);
        // Comparing before and after a single frame shows that the replacement is updated exactly
        // once per frame, neither skipped nor run twice.
        const int before = local.updates[kReplacement];
        step();
        EXPECT_EQ(local.updates[kReplacement], before + 1);
        // Each state went once; the replacement is still running.
        EXPECT_EQ(local.deletes[0], 1);
        // At most one rather than exactly one, because state 1 is never requested when state 0 has
        // already gone.
        EXPECT_LE(local.deletes[1], 1);
        EXPECT_EQ(local.deletes[kReplacement], 0);
        // Closing must delete the replacement, so its count goes from 0 to 1. It happens while the
        // children and the record still exist.
        sweep.close();
        EXPECT_EQ(local.deletes[kReplacement], 1);
    }
}

// ---- Transitions and the effect ----

// A transition that finishes after a number of updates; its hook runs last in each call.
class HostileTransition : public Vantu::StateTransition
{
public:
    explicit HostileTransition(int updatesToFinish) : m_left(updatesToFinish) {}
    void load() override {}
    void unload() override {}
    // Keeps no pointer to the target; the call matters only as a place where the hook can run.
    void setTarget(Vantu::GameElement*) override { m_hooks.fire("target"); }
    void activate() override
    {
        GameElement::activate();
        m_hooks.fire("activate");
    }
    int32_t update(int64_t) override
    {
        // Created with 3, the count goes 2, 1, 0 and the third update deactivates the transition.
        // The first test on m_left keeps later updates from deactivating it again.
        if (m_left > 0 && --m_left == 0)
            deactivate();
        m_hooks.fire("update");
        // No member is read after the hook, which may have deleted this transition.
        return -1;
    }
    void paint(Vantu::Graphic*) override { m_hooks.fire("paint"); }

    Hooks m_hooks;

private:
    int m_left;
};

class HostileEffect : public Vantu::TransitionEffect
{
public:
    void onAttach() override {}
    void onDetach(Vantu::TransitionEffect*) override { m_hooks.fire("detach"); }
    void paint(Vantu::Painter* painter) override
    {
        // The painter draws first, so anything its drawing ends is already gone when the effect's
        // own hook fires. It may be null, in which case only the hook runs.
        if (painter)
            painter->paint(nullptr);
        m_hooks.fire("paint");
    }

    Hooks m_hooks;
};

TEST_F(CalloutSweepApp, TransitionsEndedInTheirOwnCalls)
{
    enum class Kind
    {
        Enter,
        Leave,
        Overlay,
        Effect,
    };
    struct Row
    {
        const char* label;
        Kind kind;
        const char* site;
        bool effect;   // a transition effect paints
        bool entering; // an enter transition runs (the effect's rows)
    };
    const Row rows[] = {
        {"enter activate", Kind::Enter, "activate", false, true},
        {"enter update", Kind::Enter, "update", false, true},
        {"enter update under an effect", Kind::Enter, "update", true, true},
        {"enter target under an effect", Kind::Enter, "target", true, true},
        {"enter paint under an effect", Kind::Enter, "paint", true, true},
        {"enter target at a switch", Kind::Enter, "target", false, true},
        {"leave target", Kind::Leave, "target", false, false},
        {"leave activate", Kind::Leave, "activate", false, false},
        {"leave target under an effect", Kind::Leave, "target", true, false},
        {"leave update under an effect", Kind::Leave, "update", true, false},
        {"leave paint under an effect", Kind::Leave, "paint", true, false},
        {"overlay target as it is set", Kind::Overlay, "target", false, false},
        {"overlay activate as it is set", Kind::Overlay, "activate", false, false},
        {"overlay update", Kind::Overlay, "update", false, false},
        {"overlay target at a switch", Kind::Overlay, "target", false, false},
        {"overlay paint under an effect", Kind::Overlay, "paint", true, false},
        {"effect paint", Kind::Effect, "paint", true, false},
        {"effect paint while entering", Kind::Effect, "paint", true, true},
        {"effect detach ends its replacement", Kind::Effect, "detach", true, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.label);
        const std::string label = row.label;
        Record local;
        SweepApp sweep(local);
        // The test owns the transition, the effect and the replacement through raw pointers. Each
        // is deleted either by its hostile call or in the cleanup at the end of the row, and the
        // three flags record which.
        auto* transition = new HostileTransition(3);
        auto* effect = row.effect ? new HostileEffect() : nullptr;
        auto* replacement = new HostileEffect();
        bool transitionGone = false, effectGone = false, replacementGone = false;
        // The hostile call takes its transition (or the effect) out of the application and
        // deletes it.
        auto endTransition = [&, transition] {
            switch (row.kind)
            {
            case Kind::Enter: sweep.clearEnterTransition(); break;
            case Kind::Leave: sweep.clearLeaveTransition(); break;
            default: sweep.clearOverlay(); break;
            }
            // The flag is set before the delete because the transition's hooks, which hold this
            // callback, are destroyed with it. The application has already let go of the pointer
            // by then.
            transitionGone = true;
            delete transition;
        };
        auto endEffect = [&, effect] {
            sweep.setTransition(nullptr);
            effectGone = true;
            delete effect;
        };
        // Runs from the old effect's detach hook and deletes a different object, the effect that
        // is taking its place.
        auto endReplacement = [&, replacement] {
            sweep.setTransition(nullptr);
            replacementGone = true;
            delete replacement;
        };
        auto arm = [&] {
            if (row.kind != Kind::Effect)
                transition->m_hooks.set(row.site, endTransition);
            else if (label == "effect detach ends its replacement")
                effect->m_hooks.set(row.site, endReplacement);
            else
                effect->m_hooks.set(row.site, endEffect);
        };
        // An overlay's hook is armed once it is set, unless the row is about the setting.
        const bool atSwitch = label.find("at a switch") != std::string::npos;
        // Early calls must not trigger the hook in these rows. For "enter target at a switch" the
        // hook is armed only after the first frame, so it meets the target call of the switch to
        // state 1; "overlay target as it is set" is armed at once, so that setOverlay itself can
        // trigger it.
        const bool armLate = atSwitch || (row.kind == Kind::Overlay && label.find("as it is set") == std::string::npos);
        if (!armLate)
            arm();
        if (effect)
            sweep.setTransition(effect);
        // The row "effect paint while entering" gets an enter transition too, but that transition
        // has no hook armed; there it is the effect that ends.
        if (row.kind == Kind::Enter || row.entering)
            sweep.setEnterTransition(transition);
        else if (row.kind == Kind::Leave)
            sweep.setLeaveTransition(transition);

        auto step = [&] {
            services.time.now += 16;
            sweep.execute();
        };
        step();
        // Set after the first frame, when a state is already there for the overlay to work with.
        if (row.kind == Kind::Overlay)
            sweep.setOverlay(transition);
        if (armLate)
            arm();
        // Replacing the effect is what leads to its detach hook, which takes the replacement out
        // again and deletes it.
        if (label == "effect detach ends its replacement")
            sweep.setTransition(replacement);
        // These rows need a switch to state 1: a leave transition has nothing to do without one,
        // and the "at a switch" rows are about that moment. The other rows stay in state 0.
        if (row.kind == Kind::Leave || row.kind == Kind::Overlay || atSwitch)
            SweepApp::current()->m_answer = 1;
        // Six frames leave room for a transition that needs three updates to finish, plus the
        // frames around it.
        for (int i = 0; i < 6; ++i)
            step();
        // The machine went on: a state runs and the next frame updates it.
        ASSERT_NE(SweepApp::current(), nullptr);
        EXPECT_EQ(sweep.getPhase(), Vantu::Application::kPhaseRunning);
        // The running state depends on the row, so it is read from the record instead of being
        // fixed; only the leave rows insist on state 1.
        const int32_t running = local.lastUpdated;
        const int before = local.updates[running];
        step();
        EXPECT_EQ(local.updates[running], before + 1);
        if (row.kind == Kind::Leave)
            EXPECT_EQ(running, 1); // the switch still happened
        // The flags prove that the hostile call took place. Without them a row whose hook never
        // ran would pass unnoticed.
        if (label == "effect detach ends its replacement")
            EXPECT_TRUE(replacementGone);
        else if (row.kind == Kind::Effect)
            EXPECT_TRUE(effectGone);
        else
            EXPECT_TRUE(transitionGone);
        // The order matters: the application first lets go of all three objects, then closes, and
        // only then are the survivors deleted, so closing cannot reach a deleted object. The flags
        // prevent a second delete.
        sweep.setTransition(nullptr);
        sweep.clearEnterTransition();
        sweep.clearLeaveTransition();
        sweep.clearOverlay();
        sweep.close();
        if (!transitionGone)
            delete transition;
        if (effect && !effectGone)
            delete effect;
        if (!replacementGone)
            delete replacement;
    }
}

// ---- Managers ----

class HostileManager : public Vantu::AppManager
{
public:
    // The counts live in the test's map, held by reference, so they can still be read after a
    // manager is deleted.
    HostileManager(std::map<std::string, int>& updates, std::string name) : m_updates(updates), m_name(std::move(name))
    {
    }
    void load() override {}
    void close() override {}
    void update(int64_t) override
    {
        // Counted before the hook, which may delete this manager and its name with it.
        ++m_updates[m_name];
        m_hooks.fire("update");
    }

    Hooks m_hooks;

private:
    std::map<std::string, int>& m_updates;
    std::string m_name;
};

TEST_F(CalloutSweepApp, ManagersEndedByAnUpdate)
{
    struct Row
    {
        const char* label;
        const char* hostile;
        std::vector<const char*> victims;
    };
    const Row rows[] = {
        {"manager ends itself", "b", {"b"}},         {"manager ends an earlier one", "b", {"a"}},
        {"manager ends a later one", "b", {"c"}},    {"manager ends every manager", "b", {"a", "b", "c", "d"}},
        {"first manager ends the last", "a", {"d"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.label);
        Record local;
        SweepApp sweep(local);
        std::map<std::string, int> updates;
        std::map<std::string, HostileManager*> managers;
        for (const char* name : {"a", "b", "c", "d"})
        {
            managers[name] = new HostileManager(updates, name);
            sweep.registerManager(managers[name]);
        }
        std::map<std::string, bool> ended;
        managers[row.hostile]->m_hooks.set("update", [&] {
            for (const char* victim : row.victims)
            {
                // Unregistered before it is deleted, so the application is never left holding a
                // dead pointer. The null stored afterwards marks the manager as ended for the
                // checks below.
                sweep.unregisterManager(managers[victim]);
                ended[victim] = true;
                delete managers[victim];
                managers[victim] = nullptr;
            }
        });
        services.time.now += 16;
        sweep.execute();
        // Every manager not ended before its turn had it once.
        const std::string order = "abcd";
        const size_t hostileAt = order.find(row.hostile);
        for (size_t i = 0; i < order.size(); ++i)
        {
            const std::string name(1, order[i]);
            // Managers are expected to run in the order they were registered. When "b" ends "a",
            // "a" has had its turn and counts 1; when "b" ends "c", "c" counts 0 and "d" still
            // counts 1. A manager that ends itself counts 1, since its position is not after its
            // own.
            const bool endedBeforeItsTurn = ended[name] && i > hostileAt;
            EXPECT_EQ(updates[name], endedBeforeItsTurn ? 0 : 1) << name;
        }
        // The next frame updates each survivor once.
        updates.clear();
        services.time.now += 16;
        sweep.execute();
        for (const auto& [name, manager] : managers)
        {
            EXPECT_EQ(updates[name], manager ? 1 : 0) << name;
            if (manager)
                sweep.unregisterManager(manager);
            // Does nothing for an ended manager, whose entry is null. Survivors were unregistered
            // just above, so close() finds none of the deleted ones.
            delete manager;
        }
        sweep.close();
    }
}

} // namespace
} // namespace app_sweep
