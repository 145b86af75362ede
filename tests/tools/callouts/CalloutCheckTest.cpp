// tools/callouts/check.py over a small tree of its own: a listed and tested call-out passes; a
// call-out missing from the inventory, a row whose call-out is gone, a row naming a test or
// label that does not exist, and a row still marked TODO each fail, naming the site or row. Each
// call shape it knows is found in a function of its own (and the look-alikes are not), and a
// folder switched off is not read until it is switched on.

#include "platform/Process.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

// Named, not anonymous: a unity batch may hold another test whose helpers share these names.
namespace callout_check_test {

namespace fs = std::filesystem;

// An absolute path, so that PATH cannot select another interpreter.
constexpr const char* kPython = "/usr/bin/python3";

const char* const kSource = "#include \"rd/Sig.h\"\n"
                            "void Widget::press()\n"
                            "{\n"
                            "    // onPressed.trigger(); in a comment is no call\n"
                            "    onPressed.trigger();\n"
                            "}\n";
// Inventory rows refer to this as WidgetSweep.Press, suite and test joined by a dot. A row may add
// a colon and a label, and that label has to occur as a string literal, as the one assigned to row
// does here.
const char* const kTest = "TEST(WidgetSweep, Press) { const char* row = \"the handler ends the widget\"; }\n";
// Six tab-separated columns. kRow and the rows written out by the tests below follow this order.
const char* const kHeader = "file\tfunction\tcall\tends\tguard\ttest\n";
// The first five columns with a closing tab. Each user appends the sixth column, the test, and the
// line end, so kRow alone is not a complete row.
const char* const kRow = "dev/libs/r/Widget.cpp\tWidget::press\tonPressed.trigger\tself\tLifeGuard(self)\t";

struct Case
{
    // Also the name of the case's folder under the temporary root, so two cases must not share a
    // label.
    const char* label;
    std::string source; // of dev/libs/r/Widget.cpp
    std::string rows;   // of the inventory, after its header
    int exitCode;
    // Checked along with the exit code, because Python also exits with 1 on an uncaught exception;
    // the code alone would not show that the script found the intended problem.
    const char* named; // a text the output must hold
};

// Holds no state between tests. Each test builds its own source tree below the temporary root and
// points the script at it with --root.
class CalloutCheckTest : public ::testing::Test
{
protected:
    static void write(const fs::path& path, const std::string& text)
    {
        fs::create_directories(path.parent_path());
        // The stream is a temporary that closes at the end of this statement, so the text is
        // written out before the script is started. An existing file is replaced, not appended to.
        std::ofstream(path) << text;
    }
};

// Source, test file and inventory are written for each case, and mostly one of them departs from
// the passing first case. A failed EXPECT lets the remaining cases run, while a failed ASSERT ends
// the whole test.
TEST_F(CalloutCheckTest, FailsNamingEachProblem)
{
    // The complete row: the five columns of kRow, then test and label. The stale case uses it too,
    // against a source whose press() is empty, so the row itself is valid but has no call to
    // match.
    const std::string tested = std::string(kRow) + "WidgetSweep.Press:the handler ends the widget\n";
    const Case cases[] = {
        {"listed and tested", kSource, tested, 0, "all listed and covered"},
        {"unlisted", kSource, "", 1,
         "dev/libs/r/Widget.cpp:5: call-out not in the inventory: Widget::press calls onPressed.trigger"},
        {"stale", "void Widget::press() {}\n", tested, 1, "stale row, no such call-out"},
        {"missing test", kSource, std::string(kRow) + "WidgetSweep.Release\n", 1,
         "test WidgetSweep.Release does not exist"},
        {"missing label", kSource, std::string(kRow) + "WidgetSweep.Press:no such row\n", 1,
         "label \"no such row\" is not a string literal"},
        {"todo", kSource, std::string(kRow) + "TODO\n", 1, "test TODO"},
    };
    ASSERT_TRUE(fs::exists(kPython));
    const fs::path script = fs::path(vtest::sourceDir()) / "tools" / "callouts" / "check.py";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        const fs::path root = fs::path(vtest::tempRoot()) / "callouts" / c.label;
        // Files left by an earlier run would be read as part of this tree.
        fs::remove_all(root);
        write(root / "dev/libs/r/Widget.cpp", c.source);
        write(root / "tests/WidgetSweepTest.cpp", kTest);
        // The line starting with # stands before the header, so the passing case also shows that
        // the script skips such lines in an inventory.
        write(root / "tools/callouts/inventory/fixture.tsv", "# a fixture\n" + std::string(kHeader) + c.rows);
        std::string output;
        int32_t exitCode = -1;
        // The root is an argument of its own, so the spaces in labels such as "listed and tested"
        // do not split the path.
        ASSERT_TRUE(plat::runAndCapture({kPython, script.string(), "--root", root.string()}, output, &exitCode));
        EXPECT_EQ(exitCode, c.exitCode) << output;
        EXPECT_NE(output.find(c.named), std::string::npos) << output;
    }
}

TEST_F(CalloutCheckTest, AllowTodoAndList)
{
    const fs::path script = fs::path(vtest::sourceDir()) / "tools" / "callouts" / "check.py";
    const fs::path root = fs::path(vtest::tempRoot()) / "callouts" / "allow-todo";
    fs::remove_all(root);
    write(root / "dev/libs/r/Widget.cpp", kSource);
    write(root / "tools/callouts/inventory/fixture.tsv", std::string(kHeader) + kRow + "TODO\n");
    std::string output;
    int32_t exitCode = -1;
    ASSERT_TRUE(
        plat::runAndCapture({kPython, script.string(), "--root", root.string(), "--allow-todo"}, output, &exitCode));
    EXPECT_EQ(exitCode, 0) << output;
    ASSERT_TRUE(plat::runAndCapture({kPython, script.string(), "--root", root.string(), "--list"}, output, &exitCode));
    EXPECT_EQ(exitCode, 0) << output;
    // A listed site begins with path, function and call, without a line number. The closing tab
    // makes the call match in full, not as the start of a longer one.
    EXPECT_NE(output.find("dev/libs/r/Widget.cpp\tWidget::press\tonPressed.trigger\t"), std::string::npos) << output;
}

// One declaration header for the shapes; each shape's function is in a .cpp of its own, so that
// a call found in the wrong function shows.
const char* const kShapesHeader = R"(#pragma once
#include <functional>
#include <list>
#include <map>
#include <vector>
namespace rd { template <typename... A> class SigOf; using Sig = SigOf<>; }
namespace rs { extern std::function<void(const char*)> traceHook; }
namespace rs { template <class Signature> class HeldCall; }
namespace rs
{
class ITweenable
{
public:
    virtual double getValue(int var) = 0;
    virtual void setValue(int var, double value) = 0;
};
}
using HeldHook = rs::HeldCall<void(int)>;
struct Tween
{
    rs::ITweenable* target;
    std::function<void(double)> callback;
};
class Gauge
{
public:
    void setValue(int value);
    void store(int value);
};
class InteractHandlerList;
class Node : public rs::ITweenable
{
public:
    double getValue(int var) override;
    void setValue(int var, double value) override;
    virtual void update(double dt);
    virtual void onChildRemoved(Node* child);
    virtual void destroy();
    void removeChild(Node* child);
    rd::Sig& getResizeSignal();
    InteractHandlerList& pushHandlers();
    std::function<void(Node*)> bhv;
};
class Sprite : public Node
{
public:
    void update(double dt) override;
    void onChildRemoved(Node* child) override;
};
class GpuBuffer
{
public:
    virtual void update(int offset, int length, const void* data) = 0;
};
class GlBuffer : public GpuBuffer
{
public:
    void update(int offset, int length, const void* data) override;
};
class IEventListener
{
public:
    virtual bool onEvent(int e) = 0;
};
class SceneListener : public IEventListener
{
public:
    bool onEvent(int e) override;
};
class Area
{
public:
    InteractHandlerList onPushs;
};
struct Hooks
{
    std::vector<std::function<void()>> hooks;
    std::map<int, std::function<void()>> byKey;
    std::list<std::function<void(int)>> later;
    GDelayedAgent delayed;
    TileAnimPlayer player;
    MsgChan<bool> muteChannel;
};
struct FrameHooks
{
    std::function<int(const char*)> loadFont;
};
FrameHooks& frameHooks();
class FontLib
{
public:
    int loadFont(const char* name);
};
class NodeExplorer
{
public:
    static std::function<void(Node*)> onOpen;
};
class Garbage
{
public:
    using NodeDestroyer = std::function<void(Node*)>;
    static NodeDestroyer nodeDestroyer();
};
class BatchElem
{
public:
    static void (*endHook)(BatchElem* elem);
    ~BatchElem();
};
namespace im { extern void (*openNodeExplorer)(Node* node); }
class Tile
{
public:
    static void destroy(Tile* t);
};
struct Box
{
    void (*destroy)(void* object);
};
)";

// One function to scan and the call-out expected in it. The rows with a null call are the
// look-alikes, which the script must leave out of its listing.
struct Shape
{
    const char* label;
    const char* source; // of dev/libs/r/shapes/<n>.cpp
    // As the script prints it, with its classes in front: a method defined inside a nested class
    // is expected as Outer::Inner::run.
    const char* function;
    const char* call; // nullptr: the function holds no call-out
};

// The expected calls are in the script's own spelling. An arrow becomes a dot, so it->second() is
// "it.second("; a callable called directly ends in an open parenthesis, while a named method such
// as onPushs.run has none; a call on the object itself gets "this." in front, as in
// this.onChildRemoved. Many shapes stand near a look-alike: a lua_settop counts after lua_toclose
// but not without it, and destroy() counts inside a loop but not when called once.
const Shape kShapes[] = {
    {"signal through a getter", "void resize(Node* n) { n->getResizeSignal().trigger(); }", "resize",
     "getResizeSignal().trigger"},
    {"handler list through a getter", "void push(Node* n, Event& e) { n->pushHandlers().run(e); }", "push",
     "pushHandlers().run"},
    {"handler list member", "void press(Area& a, Event& e) { a.onPushs.run(e); }", "press", "onPushs.run"},
    {"first of the hooks", "void first(Hooks& h) { h.hooks.front()(); }", "first", "hooks.front()("},
    {"range-for over the hooks", "void all(Hooks& h) { for (auto& f : h.hooks) f(); }", "all", "f("},
    {"map of functions", "void keyed(Hooks& h) { for (auto& [k, f] : h.byKey) f(); }", "keyed", "f("},
    {"map entry found", "void one(Hooks& h) { auto it = h.byKey.find(1); it->second(); }", "one", "it.second("},
    {"list of functions", "void later(Hooks& h) { for (auto& f : h.later) f(1); }", "later", "f("},
    {"member of a struct of the .cpp",
     "struct Local { std::function<void()> done; };\n"
     "void finish(Local& l) { l.done(); }",
     "finish", "done("},
    {"namespace-level hook", "void trace(const char* m) { rs::traceHook(m); }", "trace", "rs::traceHook("},
    {"static hook", "void open(Node* n) { NodeExplorer::onOpen(n); }", "open", "NodeExplorer::onOpen("},
    {"hook of a struct a getter returns", "int font() { return rs::frameHooks().loadFont(\"a\"); }", "font",
     "loadFont("},
    {"callable a getter returns", "void drop(Node* n) { Garbage::nodeDestroyer()(n); }", "drop",
     "Garbage::nodeDestroyer()("},
    {"operator() spelt out", "void step(Node* n) { n->bhv.operator()(n); }", "step", "bhv.operator()("},
    {"std::invoke", "void invoked(Node* n) { std::invoke(n->bhv, n); }", "invoked", "std::invoke(bhv)"},
    {"copy of a member", "void copied(Node* n) { auto f = n->bhv; f(n); }", "copied", "f("},
    {"template callable", "template <typename F> void each(F&& f) { f(1); }", "each", "f("},
    {"template callable forwarded", "template <typename F> void fwd(F&& f) { std::forward<F>(f)(2); }", "fwd", "f("},
    {"delayed agent update", "void tick(Hooks& h, double dt) { h.delayed.update(dt); }", "tick", "delayed.update"},
    {"animation player update", "void play(Hooks& h, double dt) { h.player.update(dt); }", "play", "player.update"},
    {"overridden update", "void walk(Node* child) { child->update(0.1); }", "walk", "child.update"},
    {"base update, not virtual", "void Sprite::update(double dt) { Node::update(dt); }", "Sprite::update", nullptr},
    {"a buffer's update of its data", "void upload(GpuBuffer* b) { b->update(0, 4, nullptr); }", "upload", nullptr},
    {"overridden hierarchy hook", "void Node::removeChild(Node* c) { onChildRemoved(c); }", "Node::removeChild",
     "this.onChildRemoved"},
    {"event listener", "void dispatch(IEventListener* l) { l->onEvent(1); }", "dispatch", "l.onEvent"},
    {"function pointer member", "BatchElem::~BatchElem() { if (endHook) endHook(this); }", "BatchElem::~BatchElem",
     "endHook("},
    {"function pointer of a namespace", "void button(Node* n) { im::openNodeExplorer(n); }", "button",
     "im::openNodeExplorer("},
    {"function pointer dereferenced", "void deref(void (*fp)(int)) { (*fp)(3); }", "deref", "fp("},
    {"ImGui text callback", "int edit(ImGuiInputTextCallback cb, ImGuiInputTextCallbackData* d) { return cb(d); }",
     "edit", "cb("},
    {"SDL event filter", "int filter(SDL_EventFilter f, void* u, SDL_Event* e) { return f(u, e); }", "filter", "f("},
    {"lua_call", "void call(lua_State* L) { lua_call(L, 0, 0); }", "call", "lua_call"},
    {"lua_callk", "void callk(lua_State* L) { lua_callk(L, 0, 0, 0, nullptr); }", "callk", "lua_callk"},
    {"luaL_dostring", "void dostring(lua_State* L) { luaL_dostring(L, \"x = 1\"); }", "dostring", "luaL_dostring"},
    {"luaL_dofile", "void dofile(lua_State* L) { luaL_dofile(L, \"a.lua\"); }", "dofile", "luaL_dofile"},
    {"__index of a field", "void field(lua_State* L) { lua_getfield(L, 1, \"x\"); }", "field", "lua_getfield"},
    {"__index of a key", "void keyOf(lua_State* L) { lua_gettable(L, -2); }", "keyOf", "lua_gettable"},
    {"registry has no __index", "void reg(lua_State* L) { lua_getfield(L, LUA_REGISTRYINDEX, \"x\"); }", "reg",
     nullptr},
    {"__tostring", "void text(lua_State* L) { luaL_tolstring(L, 1, nullptr); }", "text", "luaL_tolstring"},
    {"__close at a pop", "void scoped(lua_State* L) { lua_toclose(L, -1); lua_settop(L, 0); }", "scoped", "lua_settop"},
    {"no slot to close", "void popped(lua_State* L) { lua_settop(L, 0); }", "popped", nullptr},
    {"__close of a slot", "void closed(lua_State* L) { lua_closeslot(L, 1); }", "closed", "lua_closeslot"},
    {"channel send", "void mute(Hooks& h) { h.muteChannel.send(true); }", "mute", "muteChannel.send"},
    {"node ended in a loop", "void clear(std::vector<Node*>& kids) { for (Node* c : kids) c->destroy(); }", "clear",
     "c.destroy"},
    {"node ended once", "void endOne(Node* c) { c->destroy(); }", "endOne", nullptr},
    {"a functor calling itself", "struct Less { bool operator()(int a, int b) const { return (*this)(b, a); } };",
     "Less::operator()", nullptr},
    {"a function of a template's parameter", "template <void (*Plot)(int)> void plot() { Plot(1); }", "plot", nullptr},
    {"held member callable", "void run(Tween& t) { rs::HeldCall<void(double)> call(t.callback); call(0.5); }", "run",
     "call("},
    {"held through an alias", "void hooked(std::function<void(int)>& f) { HeldHook held(f); held(1); }", "hooked",
     "held("},
    {"held, only tested", "bool armed(Tween& t) { rs::HeldCall<void(double)> call(t.callback); return bool(call); }",
     "armed", nullptr},
    {"a nested class defined outside its class",
     "struct Outer { class Inner; };\n"
     "class Outer::Inner { std::function<void()> cb; void run() { cb(); } };",
     "Outer::Inner::run", "cb("},
    {"a target's setter", "void drive(rs::ITweenable* obj) { obj->setValue(1, 0.5); }", "drive", "obj.setValue"},
    {"a tween's target's getter", "double read(Tween* t) { return t->target->getValue(1); }", "read",
     "target.getValue"},
    {"a node's setter through a base pointer", "void place(Node* n) { n->setValue(1, 2.0); }", "place", "n.setValue"},
    {"a class's own setter", "void Gauge::store(int v) { setValue(v); }", "Gauge::store", nullptr},
    {"a setter that is not virtual", "void fill(Gauge* g) { g->setValue(3); }", "fill", nullptr},
    {"the base class's setter", "void Sprite::setValue(int var, double v) { Node::setValue(var, v); }",
     "Sprite::setValue", nullptr},
    {"a static method named like a hook", "void freeTile(Tile* t) { Tile::destroy(t); }", "freeTile", nullptr},
};

// Writes each shape into a numbered file, lists the whole tree once, then looks up every shape's
// line in that one output. The number ties a shape to its file, so both loops must walk kShapes in
// the same order.
TEST_F(CalloutCheckTest, FindsEachCallShape)
{
    const fs::path script = fs::path(vtest::sourceDir()) / "tools" / "callouts" / "check.py";
    const fs::path root = fs::path(vtest::tempRoot()) / "callouts" / "shapes";
    fs::remove_all(root);
    // None of the shape sources includes this header, so the script has to connect the calls with
    // declarations found elsewhere in the tree.
    write(root / "dev/libs/r/Hooks.h", kShapesHeader);
    int n = 0;
    for (const Shape& s : kShapes)
        write(root / "dev/libs/r/shapes" / (std::to_string(n++) + ".cpp"), s.source);
    std::string output;
    int32_t exitCode = -1;
    // No inventory is written for this tree; listing works without one.
    ASSERT_TRUE(plat::runAndCapture({kPython, script.string(), "--root", root.string(), "--list"}, output, &exitCode));
    // Has to stop the test here: with an empty or broken listing, every look-alike below would
    // pass for the wrong reason.
    ASSERT_EQ(exitCode, 0) << output;
    // Starts the numbering again, to match the file names given out above.
    n = 0;
    for (const Shape& s : kShapes)
    {
        SCOPED_TRACE(s.label);
        // For the fourth shape, index 3, this is dev/libs/r/shapes/3.cpp, a tab, first and a tab;
        // the call hooks.front()( and another tab must follow. The tab after the function keeps a
        // name from matching the start of a longer one. For a look-alike the prefix itself must be
        // absent, so any call-out reported in that function fails it.
        const std::string site = "dev/libs/r/shapes/" + std::to_string(n++) + ".cpp\t" + s.function + "\t";
        if (s.call)
            EXPECT_NE(output.find(site + s.call + "\t"), std::string::npos) << output;
        else
            EXPECT_EQ(output.find(site), std::string::npos) << output;
    }
}

// A raw callable that outlives the call (a std::function member or static, an element of a
// container of them, a function pointer member) called in place is rejected, naming the held
// types; held members and lists, parameters, locals and const tables are not.
TEST_F(CalloutCheckTest, RejectsRawCallablesCalledInPlace)
{
    const fs::path script = fs::path(vtest::sourceDir()) / "tools" / "callouts" / "check.py";
    const fs::path root = fs::path(vtest::tempRoot()) / "callouts" / "raw";
    fs::remove_all(root);
    // The first four members are raw callables that live as long as their owner or the program.
    // The two held members and the const table are the accepted counterparts. The folder is game/,
    // so this also covers code outside dev/libs.
    write(root / "game/Hooks.h", R"(#pragma once
#include <functional>
#include <vector>
namespace Vantu { template <class S> class HeldFn; template <class S> class HeldList; }
using Step = void (*)(int);
struct Hooks
{
    std::function<void()> done;
    static std::function<void(int)> onAny;
    std::vector<std::function<void()>> list;
    void (*endHook)(int) = nullptr;
    Vantu::HeldFn<void()> held;
    Vantu::HeldList<void(int)> heldList;
    static const Step table[2];
};
)");
    // A false value means that the raw-callable message must not appear for the function; it does
    // not mean that the script reports nothing about it.
    struct Row
    {
        const char* source;
        const char* function;
        bool rejected;
    };
    // The rejected rows reach a member from outside, from a method of its own class, as a static,
    // by index, through a range-for and as a function pointer. In the accepted copied row, f is a
    // separate std::function, so it stays alive even if the call replaces or destroys h.done.
    const Row rows[] = {
        {"void member(Hooks& h) { h.done(); }", "member", true},
        {"void Hooks::own() { done(); }", "Hooks::own", true},
        {"void statically() { Hooks::onAny(1); }", "statically", true},
        {"void element(Hooks& h) { h.list[0](); }", "element", true},
        {"void each(Hooks& h) { for (auto& f : h.list) f(); }", "each", true},
        {"void pointer(Hooks& h) { h.endHook(1); }", "pointer", true},
        {"void heldMember(Hooks& h) { h.held(); }", "heldMember", false},
        {"void heldWalk(Hooks& h) { h.heldList(1); h.heldList.walk([](auto& f) { f(2); }); }", "heldWalk", false},
        {"void param(const std::function<void()>& f) { f(); }", "param", false},
        {"void copied(Hooks& h) { auto f = h.done; f(); }", "copied", false},
        {"void tabled(int i) { Hooks::table[i](1); }", "tabled", false},
    };
    int n = 0;
    for (const Row& r : rows)
        write(root / "game/raw" / (std::to_string(n++) + ".cpp"), r.source);
    // With only the header present, every call-out is unlisted, which already gives exit code 1.
    // The checks on each row are therefore what tells rejected calls from accepted ones.
    write(root / "tools/callouts/inventory/fixture.tsv", kHeader);
    std::string output;
    int32_t exitCode = -1;
    ASSERT_TRUE(plat::runAndCapture({kPython, script.string(), "--root", root.string()}, output, &exitCode));
    EXPECT_EQ(exitCode, 1) << output;
    n = 0;
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.source);
        // Each source is a single line, hence the fixed ":1:". The message for an unlisted call
        // has other words between the line number and the function, so it does not match this
        // text.
        const std::string where = "game/raw/" + std::to_string(n++) + ".cpp:1: " + r.function + " calls ";
        const size_t at = output.find(where);
        // Both phrases must stand on the line that begins at this match. If that line starts at
        // 100 and ends at 180, a phrase found at 130 counts, while one found at 210 belongs to a
        // later line. A phrase that is not found gives npos, which is never below the line end, so
        // it counts as absent.
        const bool rejected = at != std::string::npos &&
                              output.find("in place, a raw callable", at) < output.find('\n', at) &&
                              output.find("Vantu::HeldFn", at) < output.find('\n', at);
        // Compared in both directions: a missed raw call and a wrongly rejected one each fail,
        // with the row's source in the trace.
        EXPECT_EQ(rejected, r.rejected) << output;
    }
}

// The engine and platform folders under Classes/ are read like the framework's.
TEST_F(CalloutCheckTest, EngineFoldersAreRead)
{
    const fs::path script = fs::path(vtest::sourceDir()) / "tools" / "callouts" / "check.py";
    const fs::path root = fs::path(vtest::tempRoot()) / "callouts" / "folders";
    fs::remove_all(root);
    // The widget, its test and its inventory row are complete, so the call in Dialog.cpp is what
    // makes the first run fail.
    write(root / "dev/libs/r/Widget.cpp", kSource);
    // The trigger stands on the third line, the number expected in the message below.
    write(root / "Classes/platform/Dialog.cpp", "void Dialog::close()\n{\n    onClosed.trigger();\n}\n");
    write(root / "tests/WidgetSweepTest.cpp", kTest);
    write(root / "tools/callouts/inventory/fixture.tsv",
          std::string(kHeader) + kRow + "WidgetSweep.Press:the handler ends the widget\n");
    std::string output;
    int32_t exitCode = -1;
    ASSERT_TRUE(plat::runAndCapture({kPython, script.string(), "--root", root.string()}, output, &exitCode));
    EXPECT_EQ(exitCode, 1) << output;
    EXPECT_NE(output.find("Classes/platform/Dialog.cpp:3: call-out not in the inventory"), std::string::npos) << output;
    // The sources stay as they were, so this row alone turns the exit code from 1 to 0. It is in a
    // second file with its own header, which shows that the inventory may be split. Its test
    // column is a dash, accepted here beside the guard "tail call".
    write(root / "tools/callouts/inventory/platform.tsv",
          std::string(kHeader) + "Classes/platform/Dialog.cpp\tDialog::close\tonClosed.trigger\tself\t"
                                 "tail call\t-\n");
    ASSERT_TRUE(plat::runAndCapture({kPython, script.string(), "--root", root.string()}, output, &exitCode));
    EXPECT_EQ(exitCode, 0) << output;
}

// Raw pointers to nodes and elements kept in members, in every folder read: each is named with
// the watched reference to use; the tree's own links, pointers held inside function bodies,
// watched references and pointers to classes that are no nodes pass.
TEST_F(CalloutCheckTest, RejectsRawPointerMembersToNodes)
{
    const fs::path script = fs::path(vtest::sourceDir()) / "tools" / "callouts" / "check.py";
    const fs::path root = fs::path(vtest::tempRoot()) / "callouts" / "members";
    fs::remove_all(root);
    // The classes that decide what counts: Text is a Node and Glyph a BatchElem by inheritance,
    // while Font is neither. The parent, next and prev members are the tree's own links and must
    // pass, with or without an initialiser.
    write(root / "dev/libs/r/r2/Tree.h", "namespace r2 {\n"
                                         "class Node { public: Node* parent = nullptr; };\n"
                                         "class Text : public Node {};\n"
                                         "class BatchElem { public: BatchElem* next = nullptr; BatchElem* prev; };\n"
                                         "class Glyph : public BatchElem {};\n"
                                         "class Font {};\n"
                                         "}\n");
    write(root / "game/Panel.h", "#include \"r2/Tree.h\"\n"
                                 "class Panel : public r2::Node\n"
                                 "{\n"
                                 "public:\n"
                                 "    void make() { r2::Text* local = nullptr; (void)local; }\n"
                                 "    r2::Text* label = nullptr;\n"
                                 "    Panel* self;\n"
                                 "    r2::Glyph* cursor = nullptr;\n"
                                 "    r2::NodeRef<r2::Text> watched;\n"
                                 "    r2::Font* font = nullptr;\n"
                                 "    Other::Text* foreign = nullptr;\n"
                                 "};\n");
    // Nothing in this tree is a call-out, so an inventory without rows is complete and the exit
    // code 1 comes from the pointer members.
    write(root / "tools/callouts/inventory/fixture.tsv", std::string(kHeader));
    std::string output;
    int32_t exitCode = -1;
    ASSERT_TRUE(plat::runAndCapture({kPython, script.string(), "--root", root.string()}, output, &exitCode));
    EXPECT_EQ(exitCode, 1) << output;
    // Node types are pointed to NodeRef and batch elements to ElemRef. The false rows are searched
    // for in the whole output; their leading colons match how the script writes a member, as in
    // Panel::label, so a plain word such as font elsewhere does not count.
    const struct
    {
        const char* text;
        bool named;
    } expected[] = {
        {"game/Panel.h:6: Panel::label is a raw Text* kept outside the tree's links: hold an r2::NodeRef<Text>", true},
        {"game/Panel.h:7: Panel::self is a raw Panel*", true},
        {"game/Panel.h:8: Panel::cursor is a raw Glyph* kept outside the tree's links: hold an r2::ElemRef<Glyph>",
         true},
        {"::parent", false},
        {"::next", false},
        {"::prev", false},
        {"::local", false},
        {"::watched", false},
        {"::font", false},
        {"::foreign", false},
    };
    for (const auto& e : expected)
        EXPECT_EQ(output.find(e.text) != std::string::npos, e.named) << e.text << "\n" << output;
}

} // namespace callout_check_test
