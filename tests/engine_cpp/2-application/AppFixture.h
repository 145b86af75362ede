#pragma once
// Fakes for driving the application without a window: a clock set by the test, a graphic, an
// input manager, a manager and states that write what happens to them into one event log, and
// transitions and an effect that do the same.

#include "engine_cpp/1-game_elements/GameState.h"
#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-input/InputMgr.h"
#include "engine_cpp/1-resources/ResourceMemMgr.h"
#include "engine_cpp/1-time/TimeMgr.h"
#include "engine_cpp/2-application/Application.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vtest {

using EventLog = std::vector<std::string>;

class FakeTimeMgr : public Vantu::TimeMgr
{
public:
    void init() override { ++inits; }
    void close() override { ++closes; }
    int64_t getTimeMs() override { return now; }
    int64_t getSystemTimeUs() override { return 1234567; }

    int64_t now = 10000;
    int inits = 0;
    int closes = 0;
};

class RecordingGraphic : public Vantu::Graphic
{
public:
    explicit RecordingGraphic(EventLog& log) : m_log(log) {}
    void begin() override { m_log.push_back("begin"); }
    void end() override { m_log.push_back("end"); }

private:
    EventLog& m_log;
};

class RecordingInput : public Vantu::InputMgr
{
public:
    explicit RecordingInput(EventLog& log) : m_log(log) {}
    void init() override { m_log.push_back("input:init"); }
    void close() override { m_log.push_back("input:close"); }
    void update(int64_t) override { m_log.push_back("input"); }
    // No device: nothing is ever down.
    void resetStates() override {}
    bool getTouchPosition(uint16_t&, uint16_t&) override { return false; }
    bool getTouchWindowPosition(uint16_t&, uint16_t&) override { return false; }
    void setCursorPosition(int32_t, int32_t) override {}
    bool getPreviousTouchPosition(uint16_t&, uint16_t&) override { return false; }
    bool isKeyDown(int32_t, int32_t) override { return false; }
    bool wasKeyDown(int32_t, int32_t) override { return false; }
    float getKeyValue(int32_t, int32_t) override { return 0.0f; }
    float getPreviousKeyValue(int32_t, int32_t) override { return 0.0f; }
    bool isDeviceConnected(int32_t) override { return false; }

private:
    EventLog& m_log;
};

class RecordingManager : public Vantu::AppManager
{
public:
    RecordingManager(EventLog& log, std::string name) : m_log(log), m_name(std::move(name)) {}
    void load() override { m_log.push_back(m_name + ":load"); }
    void close() override { m_log.push_back(m_name + ":close"); }
    void update(int64_t) override
    {
        m_log.push_back(m_name);
        if (onUpdate)
            onUpdate();
    }

    std::function<void()> onUpdate;

private:
    EventLog& m_log;
    std::string m_name;
};

// A memory manager that logs its frame step.
class RecordingMemMgr : public Vantu::ResourceMemMgr
{
public:
    explicit RecordingMemMgr(EventLog& log) : m_log(log) {}
    void alloc(Vantu::Resource*) override {}
    void release(Vantu::Resource*) override {}
    void releaseLater(Vantu::Resource*) override {}
    void load(Vantu::Resource*) override {}
    void unload(Vantu::Resource*) override {}
    void unloadAll() override {}
    void reloadAll() override {}
    int32_t processDeferredReleases(uint32_t) override
    {
        m_log.push_back("memMgr");
        return -1;
    }

private:
    EventLog& m_log;
};

// A state that logs its life and answers a scripted index from its update.
class FakeState : public Vantu::GameState
{
public:
    FakeState(EventLog& log, int32_t index) : m_log(log), m_index(index) {}
    ~FakeState() override { m_log.push_back("delete:" + std::to_string(m_index)); }

    void load() override { m_log.push_back("load:" + std::to_string(m_index)); }
    void unload() override { m_log.push_back("unload:" + std::to_string(m_index)); }
    int32_t updateState(int64_t) override
    {
        m_log.push_back("update:" + std::to_string(m_index));
        const int32_t answer = nextAnswer;
        nextAnswer = -1;
        return answer;
    }
    void paint(Vantu::Graphic*) override { m_log.push_back("paint:" + std::to_string(m_index)); }
    bool isReady() override { return ready; }

    int32_t index() const { return m_index; }

    int32_t nextAnswer = -1;
    bool ready = true;

private:
    EventLog& m_log;
    int32_t m_index;
};

// An enter or leave transition that finishes (deactivates itself) after a number of updates.
class FakeTransition : public Vantu::StateTransition
{
public:
    FakeTransition(EventLog& log, std::string name, int updatesToFinish)
        : m_log(log), m_name(std::move(name)), m_left(updatesToFinish)
    {
    }
    void load() override {}
    void unload() override {}
    void setTarget(Vantu::GameElement* element) override
    {
        target = element;
        m_log.push_back(m_name + ":target:" + (element ? "state" : "none"));
    }
    void activate() override
    {
        GameElement::activate();
        m_log.push_back(m_name + ":activate");
    }
    int32_t update(int64_t) override
    {
        m_log.push_back(m_name + ":update");
        if (m_left > 0 && --m_left == 0)
            deactivate();
        return answer;
    }
    void paint(Vantu::Graphic*) override { m_log.push_back(m_name + ":paint"); }

    Vantu::GameElement* target = nullptr;
    int32_t answer = -1;

private:
    EventLog& m_log;
    std::string m_name;
    int m_left;
};

// Paints whatever it is given, and logs which painter that was.
class FakeEffect : public Vantu::TransitionEffect
{
public:
    explicit FakeEffect(EventLog& log) : m_log(log) {}
    void onAttach() override { m_log.push_back("effect:attach"); }
    void onDetach(Vantu::TransitionEffect*) override { m_log.push_back("effect:detach"); }
    void paint(Vantu::Painter* painter) override
    {
        m_log.push_back(painter ? "effect:paint" : "effect:none");
        if (painter)
            painter->paint(nullptr);
    }

private:
    EventLog& m_log;
};

// An application whose state factory makes fake states (or nothing, like the engine's base).
class TestApp : public Vantu::Application
{
public:
    explicit TestApp(EventLog& log) : m_log(log) {}

    Vantu::GameState* createGameState(int32_t index) override
    {
        if (useBaseFactory)
            return Vantu::Application::createGameState(index);
        ++created[index];
        FakeState* state = new FakeState(m_log, index);
        if (onCreate)
            onCreate(*state);
        return state;
    }
    void appPaint() override
    {
        m_log.push_back("appPaint");
        Vantu::Application::appPaint();
    }
    void onStateRunning() override { m_log.push_back("running"); }
    void onLeaveTransitionDone() override { m_log.push_back("leaveDone"); }

    static FakeState* current() { return static_cast<FakeState*>(Vantu::Application::getCurrentGameState()); }

    bool useBaseFactory = false;
    std::map<int32_t, int> created;
    std::function<void(FakeState&)> onCreate;

private:
    EventLog& m_log;
};

// The services the state machine needs: a clock, a display manager and a graphic that logs.
struct AppServices
{
    AppServices() : graphic(log) { Vantu::Graphic::setCurrent(&graphic); }
    ~AppServices() { Vantu::Graphic::setCurrent(nullptr); }

    // The entries of the log from position from on.
    EventLog since(size_t from) const { return EventLog(log.begin() + static_cast<std::ptrdiff_t>(from), log.end()); }

    EventLog log;
    FakeTimeMgr time;
    Vantu::DeviceMgr device;
    RecordingGraphic graphic;
};

} // namespace vtest
