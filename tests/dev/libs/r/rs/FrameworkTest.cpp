/*
 * Plays scripted frames through the rs framework and compares the outcome with exact expected
 * lists. Named processes and Listeners write to one global log, so a single comparison covers
 * which calls happened and in what order. Input enters through the fake input manager or
 * rs::pendingEvents and is delivered by the next enterFrame, while exitFrame runs the exit list,
 * due timers and cleanup hooks. Changes made in the middle of a pass or delivery are the recurring
 * theme, since callbacks may add, remove or delete their neighbours.
 */
#include "rs/Framework.h"

#include "platform/FileDialog.h"
#include "rd/Agent.h"
#include "rd/Garbage.h"
#include "dev/libs/r/rs/FrameHarness.h"
#include "rs/Timer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using rtest::FakeInput;
constexpr int kMouse = Vantu::kDeviceMouse;

std::vector<std::string> g_log;

class Named : public rd::Agent
{
public:
    // The name is logged before action runs, so the log shows the call even when the action
    // changes the registrations.
    explicit Named(const char* n) : Agent(n, nullptr) {}
    void update(double) override
    {
        g_log.push_back(name.c_str());
        if (action)
            action();
    }
    std::function<void()> action;
};

// Records the events it receives; an optional reaction runs inside onEvent.
class Listener : public rs::IEventListener
{
public:
    explicit Listener(std::string n) : name(std::move(n)) {}
    void onEvent(rs::InputEvent& e) override
    {
        // Builds one line per event: key downs add "/key@source", characters add "/code", and a
        // non-zero button mask adds "b" and its value. A left press by listener l at 10,20 thus
        // reads "l:EIK_Push[10.000000,20.000000]b1".
        g_log.push_back(
            name + ":" + e.toString() +
            (e.kind == rs::EIK_KeyDown ? "/" + std::to_string(e.key) + "@" + std::to_string(e.source) : "") +
            (e.kind == rs::EIK_Character ? "/" + std::to_string(e.character) : "") +
            (e.buttons ? "b" + std::to_string(e.buttons) : ""));
        if (reaction)
            reaction(e);
    }
    std::string name;
    std::function<void(rs::InputEvent&)> reaction;
};

class FrameworkTest : public rtest::FrameHarness
{
protected:
    void SetUp() override
    {
        // The base call comes first because it resets the framework and installs the fake clock.
        FrameHarness::SetUp();
        g_log.clear();
    }
};

TEST_F(FrameworkTest, ProcessOrderAndChangesDuringAPass)
{
    // Lower priority numbers run first and equal ones keep their order of registration, which
    // gives first (-1), a (0), b (0), late (1).
    Named a("a"), b("b"), first("first"), late("late"), added("added");
    rs::addProcess(&a, 0);
    rs::addProcess(&b, 0);
    rs::addProcess(&first, -1);
    rs::addProcess(&a, 5); // already registered: ignored
    rs::addProcess(nullptr, 0);
    rs::addProcess(&late, 1);
    // Runs in the middle of the first pass. late is removed before its turn and must not be
    // called, while added has to wait for the next pass. Clearing a.action comes last because it
    // destroys the closure that is running.
    a.action = [&] {
        rs::removeProcess(&late);
        rs::addProcess(&added, 0);
        a.action = nullptr;
    };
    rs::updateProcesses(0.016);
    EXPECT_EQ(g_log, (std::vector<std::string>{"first", "a", "b"}));
    g_log.clear();
    rs::updateProcesses(0.016);
    EXPECT_EQ(g_log, (std::vector<std::string>{"first", "a", "b", "added"}));
    // By now the snapshot has held all four processes, so another pass of the same size must reuse
    // its memory.
    const size_t capacity = rs::processSnapshot.capacity();
    rs::updateProcesses(0.016);
    EXPECT_EQ(rs::processSnapshot.capacity(), capacity);
    for (Named* n : {&a, &b, &first, &added})
        rs::removeProcess(n);
    rs::removeProcess(&late); // not registered: nothing
    EXPECT_TRUE(rs::processes.empty());
}

TEST_F(FrameworkTest, InitRunsOnce)
{
    int crashInstalls = 0;
    int fontAsks = 0;
    rs::frameHooks().installCrashHandlers = [&] { ++crashInstalls; };
    // Always finds nothing, which drives init through both of its font attempts and on to the
    // warning. The two asks and the single warning line belong to the first init; a second full
    // run would double them.
    rs::frameHooks().loadFont = [&](const char*, const char*) -> rd::Font* {
        ++fontAsks;
        return nullptr;
    };
    testing::internal::CaptureStdout();
    rs::init();
    rs::init();
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "WARNING Cannot find a default font\n");
    EXPECT_EQ(crashInstalls, 1);
    EXPECT_EQ(fontAsks, 2);
    EXPECT_EQ(rs::processes.size(), 1u);
    EXPECT_STREQ(rs::processes.begin()->second->name.c_str(), "Garbage Service");
    EXPECT_STREQ(rs::enterFrameProcesses.name.c_str(), "enterFrameProcesses");
    EXPECT_STREQ(rs::exitFrameProcesses.name.c_str(), "exitFrameProcesses");
    EXPECT_EQ(rs::workingDirectory, std::filesystem::current_path().string());
    // One key listener: a key reaches a listener once.
    Listener l("l");
    rs::addEventListener(&l);
    // If the second init had added another key listener, this one key would be queued twice and
    // the log would hold two lines.
    input.reportDown(Vantu::kDeviceKeyboard, 40);
    enter(16);
    EXPECT_EQ(g_log.size(), 1u);
    rs::removeEventListener(&l);
}

TEST_F(FrameworkTest, FontFallback)
{
    std::vector<std::string> asked;
    // Only an address to compare: the hook hands it out and the test expects the same pointer
    // back. It does not point to a font, so nothing may read through it.
    rd::Font* const font = reinterpret_cast<rd::Font*>(&asked);
    rs::frameHooks().loadFont = [&](const char* name, const char* path) -> rd::Font* {
        asked.push_back(std::string(name) + " " + path);
        return font;
    };
    rs::init();
    // The first font was found, so the second one is not asked for.
    EXPECT_EQ(asked, std::vector<std::string>{"nokia8 fonts/nokia8.fnt"});
    EXPECT_EQ(rs::defaultFont, font);
}

TEST_F(FrameworkTest, PointerScript)
{
    rs::init();
    Listener l("l");
    rs::addEventListener(&l);
    struct Frame
    {
        uint16_t x, y;
        std::set<FakeInput::Key> down;
        float wheel;
        std::vector<std::string> events;
    };
    // Each row is one frame with its expected events. The release in row two still carries b1
    // although the button is up, and has no Over because the pointer stayed put. In row three two
    // buttons go down together and give one Push with mask 6, which is 2 + 4. In the last row, at
    // 65535,65535, only the wheel is reported: neither the move nor the release of those two
    // buttons is.
    const Frame frames[] = {
        {10, 20, {{kMouse, 133}}, 0.0f, {"l:EIK_Push[10.000000,20.000000]b1", "l:EIK_Over[10.000000,20.000000]b1"}},
        {10, 20, {}, 0.0f, {"l:EIK_Release[10.000000,20.000000]b1"}},
        {12,
         20,
         {{kMouse, 135}, {kMouse, 134}},
         0.0f,
         {"l:EIK_Push[12.000000,20.000000]b6", "l:EIK_Over[12.000000,20.000000]b6"}},
        {65535, 65535, {}, 1.0f, {"l:EIK_Wheel[65535.000000,65535.000000]"}},
    };
    for (const Frame& f : frames)
    {
        g_log.clear();
        input.x = f.x;
        input.y = f.y;
        input.wheel = f.wheel;
        // Called once per row, so the keys of the row before become the previous state and the
        // edges come out right.
        input.frame(f.down);
        enter(16);
        EXPECT_EQ(g_log, f.events);
    }
    EXPECT_EQ(rs::mouseX, 65535);
    rs::removeEventListener(&l);
}

TEST_F(FrameworkTest, KeysAndCharactersArriveAfterTheNextPointerEvents)
{
    rs::init();
    // The zero in the middle must be dropped: only 104 and 105, the codes of h and i, arrive as
    // characters.
    std::vector<uint32_t> typed = {'h', 0, 'i'};
    rs::frameHooks().typedCharacters = [&](std::vector<uint32_t>& out) {
        out.insert(out.end(), typed.begin(), typed.end());
    };
    Listener l("l");
    rs::addEventListener(&l);
    input.frame({});
    enter(16);
    // The first frame may report the starting pointer state, which is not part of this check.
    g_log.clear();
    // Reported after paint of frame N.
    input.reportDown(Vantu::kDeviceKeyboard, 40);
    input.reportDown(2, 7);
    // A mouse button reported this way arrives as a KeyDown. There is no Push, because the polled
    // state in input.current stays empty.
    input.reportDown(kMouse, 133);
    EXPECT_TRUE(g_log.empty());
    input.x = 5;
    input.y = 6;
    enter(16);
    // The source number is not the device number: device 2 arrives as source 3 and the mouse as
    // source 1. Pointer events come first, then keys in the order reported, then characters.
    EXPECT_EQ(g_log, (std::vector<std::string>{
                         "l:EIK_Over[5.000000,6.000000]",
                         "l:EIK_KeyDown[-1.000000,-1.000000]/40@4",
                         "l:EIK_KeyDown[-1.000000,-1.000000]/7@3",
                         "l:EIK_KeyDown[-1.000000,-1.000000]/133@1",
                         "l:EIK_Character[-1.000000,-1.000000]/104",
                         "l:EIK_Character[-1.000000,-1.000000]/105",
                     }));
    EXPECT_EQ(typed.size(), 3u); // not consumed
    rs::removeEventListener(&l);
}

// Counts the calling thread's heap allocations through the sanitizer allocator's hooks, where
// the build has them.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*)) __attribute__((weak));

// Per thread, so allocations made by other threads during the counted frames do not spoil the
// result.
thread_local bool t_countAllocations = false;
thread_local size_t t_allocations = 0;

// Called from inside the allocator, so it must not allocate itself; it only raises a counter.
void countAllocation(const volatile void*, size_t)
{
    if (t_countAllocations)
        ++t_allocations;
}
void ignoreFree(const volatile void*) {}

// Counts and does nothing else, because the strings that Listener builds would show up as
// allocations.
class EventSink : public rs::IEventListener
{
public:
    void onEvent(rs::InputEvent&) override { ++events; }
    size_t events = 0;
};

// Frames with pointer movement, key presses and trashed objects allocate nothing once the
// listener snapshots, the event batches and the garbage queues have their room.
TEST_F(FrameworkTest, WarmFramesDeliverEventsAndCollectGarbageWithoutAllocating)
{
    // The function is declared weak, so its address is null in a build without the sanitizer
    // allocator.
    if (!__sanitizer_install_malloc_and_free_hooks)
        GTEST_SKIP() << "this build has no allocator hooks to count with";
    // Static, so that running the test repeatedly in one process installs the hooks only once.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&countAllocation, &ignoreFree) != 0;
    ASSERT_TRUE(installed);
    rs::init();
    EventSink sink;
    rs::addEventListener(&sink);
    input.frame({});
    // Made before the counting: only their trashing and collection happen in the frames.
    struct Junk
    {
        virtual ~Junk() = default;
    };
    constexpr int kFrames = 60;
    constexpr int kTrashedPerFrame = 4;
    std::vector<Junk*> junk;
    // Makes 60 * 4 = 240 objects up front, exactly what the frames will trash: 40 while warming up
    // and 200 while counting.
    for (int i = 0; i < kFrames * kTrashedPerFrame; ++i)
        junk.push_back(new Junk());
    size_t nextJunk = 0;
    // The remainder by 7 changes with every step, so the pointer moves in each frame. The key sets
    // are left alone, because filling a std::set allocates.
    auto oneFrame = [&](int i) {
        input.x = uint16_t(10 + i % 7);
        input.y = uint16_t(20 + i % 5);
        input.reportDown(Vantu::kDeviceKeyboard, 40);
        for (int k = 0; k < kTrashedPerFrame; ++k)
            rd::Garbage::trash(junk[nextJunk++]);
        enter(16);
        // Clearing keeps the vector's capacity, so the query log does not grow during the counted
        // frames.
        input.asked.clear();
    };
    for (int i = 0; i < 10; ++i)
        oneFrame(i);
    const size_t delivered = sink.events;
    t_allocations = 0;
    t_countAllocations = true;
    for (int i = 10; i < kFrames; ++i)
        oneFrame(i);
    // Counting stops before the checks, as the test library may allocate for its own work.
    t_countAllocations = false;
    EXPECT_EQ(t_allocations, 0u);
    // The 50 counted frames bring at least two events each, which makes the limit of 100.
    EXPECT_GE(sink.events - delivered, 100u) << "a move and a key each frame";
    EXPECT_EQ(rd::Garbage::pending(), 0u);
    rs::removeEventListener(&sink);
}

TEST_F(FrameworkTest, ListenersChangingDuringDelivery)
{
    rs::init();
    auto* victim = new Listener("victim");
    Listener self("self"), queuer("queuer"), adder("adder"), late("late");
    // Removes itself and deletes a later listener: the deleted one is not called.
    self.reaction = [&](rs::InputEvent&) {
        // victim is unregistered before it is deleted, so the list holds no dangling pointer. The
        // delivery under way must notice the removal and skip it.
        rs::removeEventListener(&self);
        rs::removeEventListener(victim);
        delete victim;
        victim = nullptr;
    };
    bool queued = false;
    queuer.reaction = [&](rs::InputEvent&) {
        // An event queued during delivery is not added to the running batch; it arrives in the
        // next frame. The flag keeps that KeyUp from queueing another one.
        if (!queued)
            rs::pendingEvents.push_back(rs::InputEvent(rs::EIK_KeyUp, -1, -1));
        queued = true;
    };
    adder.reaction = [&](rs::InputEvent&) {
        // The reaction runs for every event, so the search keeps late from being registered a
        // second time.
        if (std::find(rs::eventListeners.begin(), rs::eventListeners.end(), &late) == rs::eventListeners.end())
            rs::addEventListener(&late);
    };
    rs::addEventListener(&self);
    rs::addEventListener(victim);
    rs::addEventListener(&queuer);
    rs::addEventListener(&adder);
    rs::pendingEvents.push_back(rs::InputEvent(rs::EIK_KeyDown, -1, -1));
    enter(16);
    // late is missing here although adder has just registered it: a new listener starts with the
    // next event. The "/0@5" is the key and source of an event built without either.
    EXPECT_EQ(g_log, (std::vector<std::string>{"self:EIK_KeyDown[-1.000000,-1.000000]/0@5",
                                               "queuer:EIK_KeyDown[-1.000000,-1.000000]/0@5",
                                               "adder:EIK_KeyDown[-1.000000,-1.000000]/0@5"}));
    g_log.clear();
    enter(16);
    EXPECT_EQ(g_log,
              (std::vector<std::string>{"queuer:EIK_KeyUp[-1.000000,-1.000000]", "adder:EIK_KeyUp[-1.000000,-1.000000]",
                                        "late:EIK_KeyUp[-1.000000,-1.000000]"}));
}

TEST_F(FrameworkTest, FrameOrderAndDoubleExit)
{
    rs::init();
    std::vector<std::string> order;
    // The returned closure keeps what by value but order by reference, so order must outlive every
    // call of the hooks and lists.
    auto mark = [&](const char* what) { return [&order, what] { order.push_back(what); }; };
    rs::frameHooks().updateTweener = [&](double) { order.push_back("tweener"); };
    rs::frameHooks().collectSurfaces = mark("surfaces");
    rs::frameHooks().releaseFrameDrawings = mark("drawings");
    rs::frameHooks().poolsEndFrame = mark("pools");
    rs::enterFrameProcesses.addAnon(std::function<void()>(mark("enter list")));
    rs::exitFrameProcesses.addAnon(std::function<void()>(mark("exit list")));
    rs::addAnonProcess("p", std::function<void()>(mark("process")));
    rs::Timer::update(); // first step: almost nothing
    int fired = 0;
    rs::Timer::delay(100, [&] {
        ++fired;
        order.push_back("delayed");
    });
    // The clock moves only this once, by 60 ms, yet the delayed call fires in the second
    // exitFrame. Each exitFrame counts the frame's step again: 60 is short of 100, and 120 reaches
    // it.
    enter(60);
    EXPECT_DOUBLE_EQ(rs::Timer::kr, 0.06);
    rs::exitFrame();
    EXPECT_EQ(fired, 0);
    rs::exitFrame();
    EXPECT_EQ(fired, 1);
    rs::exitFrame();
    EXPECT_EQ(fired, 1);
    // The delayed call runs after the exit list and before the cleanup hooks. Enter list, process
    // and tweener appear once, since there was only one enterFrame.
    EXPECT_EQ(order, (std::vector<std::string>{"enter list", "process", "tweener", "exit list", "surfaces", "drawings",
                                               "pools", "exit list", "delayed", "surfaces", "drawings", "pools",
                                               "exit list", "surfaces", "drawings", "pools"}));
    rs::clearFrameProcesses();
    EXPECT_TRUE(rs::enterFrameProcesses.empty());
    EXPECT_TRUE(rs::exitFrameProcesses.empty());
}

TEST_F(FrameworkTest, FileDialogAndParseInt)
{
    rs::init();
    std::vector<plat::FileDialogRequest> requests;
    std::string answer = "/tmp/chosen.json";
    // Answers in place of a real dialog. The handler refers to local variables, so it has to be
    // taken out again before the test ends.
    plat::setFileDialogHandler([&](const plat::FileDialogRequest& r) {
        requests.push_back(r);
        return answer;
    });
    std::string path = "unchanged";
    EXPECT_TRUE(rs::openFileDialog({{"JSON files", "*.json"}}, path));
    EXPECT_EQ(path, answer);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].filters.size(), 1u);
    EXPECT_EQ(requests[0].filters[0].pattern, "*.json");
    EXPECT_TRUE(rs::openFileDialogInFolder({}, path));
    EXPECT_EQ(requests[1].folder, rs::workingDirectory);
    // The open dialog wants an existing file; the one in the working folder may name a new one.
    EXPECT_TRUE(requests[0].mustExist);
    EXPECT_FALSE(requests[1].mustExist);
    EXPECT_FALSE(requests[1].save);
    // An empty answer stands for a cancelled dialog: the call returns false and leaves path as it
    // was.
    answer.clear();
    path = "unchanged";
    EXPECT_FALSE(rs::openFileDialogAny(path));
    EXPECT_EQ(path, "unchanged");
    plat::setFileDialogHandler(nullptr);

    // Both "#" and "0x" introduce hexadecimal digits, so "#ff" is 15 * 16 + 15 = 255. A null
    // pointer counts as 0.
    EXPECT_EQ(rs::parseInt("#ff"), 255);
    EXPECT_EQ(rs::parseInt("0x10"), 16);
    EXPECT_EQ(rs::parseInt("-12"), -12);
    EXPECT_EQ(rs::parseInt(nullptr), 0);
}

} // namespace
