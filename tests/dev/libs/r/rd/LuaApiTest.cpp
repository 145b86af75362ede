// The framework's Lua API through the script host, against real objects: overloads chosen by
// count and type, members of declared bases, the lifetime policy (objects destroyed from C++ or
// from Lua, pooled objects handed out again, owned values collected), values and a table of
// calls that must give a Lua error and never reach the C++ side.

#include "rd/LuaApi.h"
#include "rd/LuaScriptHost.h"

#include "dev/libs/r/rs/FrameHarness.h"
#include "r2/Bitmap.h"
#include "r2/Graphics.h"
#include "r2/Node.h"
#include "r2/NodeExplorer.h"
#include "r2/Scene.h"
#include "r2/Sprite.h"
#include "r2/Text.h"
#include "r2/Tile.h"
#include "r3/Graphics3D.h"
#include "rd/ABitmap.h"
#include "rd/Garbage.h"
#include "rd/Promise.h"
#include "rd/Rand.h"
#include "rd/Tweener.h"
#include "rs/Timer.h"
#include "rs/Trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_records;

class ApiHost : public rd::LuaScriptHost
{
public:
    ApiHost() : rd::LuaScriptHost("api.lua", nullptr, "")
    {
        onError = [this](const std::string& text) { errors.push_back(text); };
    }
    void buildContext() override
    {
        LuaScriptHost::buildContext();
        // record(value): what a script reports, in its text form.
        rd::lua::pushOverloads(getGlobalState().get(), [](rd::lua::AnyText t) { g_records.push_back(t.text); });
        lua_setglobal(getGlobalState().get(), "record");
    }
    std::vector<std::string> errors;
};

class LuaApiTest : public rtest::FrameHarness
{
protected:
    void SetUp() override
    {
        FrameHarness::SetUp();
        rd::LuaScriptHost::closeGlobalState();
        g_records.clear();
        rs::clearWarned();
        rs::traceHook = [this](const char* text) { m_traces.push_back(text); };
        m_host = std::make_unique<ApiHost>();
        ASSERT_EQ(run(""), "");
        // What scripts make below it ends with the test.
        m_root = new r2::Node();
        setGlobal("root", m_root);
    }
    void TearDown() override
    {
        m_root->destroy();
        m_host.reset();
        rd::LuaScriptHost::closeGlobalState();
        rs::traceHook = nullptr;
        FrameHarness::TearDown();
    }

    // Runs the code as the host's script: "" on success, else the reported error text.
    std::string run(const std::string& code)
    {
        m_host->errors.clear();
        m_host->loadText(code.data(), code.size());
        std::string out;
        for (const std::string& e : m_host->errors)
            out += e;
        return out;
    }
    // The records of one successful run, joined with spaces.
    std::string records(const std::string& code)
    {
        g_records.clear();
        const std::string failure = run(code);
        EXPECT_EQ(failure, "") << code;
        std::string out;
        for (const std::string& r : g_records)
            out += (out.empty() ? "" : " ") + r;
        return out;
    }
    lua_State* L() { return rd::LuaScriptHost::getGlobalState().get(); }
    template <typename T>
    void setGlobal(const char* name, T* object)
    {
        rd::lua::pushWeak(L(), object, rd::lua::typeOf<T>());
        lua_setglobal(L(), name);
    }
    void collect() { lua_gc(L(), LUA_GCCOLLECT); }

    std::unique_ptr<ApiHost> m_host;
    std::vector<std::string> m_traces;
    r2::Node* m_root = nullptr;
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

struct Case
{
    const char* code;
    const char* expected;
};

TEST_F(LuaApiTest, OverloadsArePickedByCountAndType)
{
    const Case kCases[] = {
        {"local s = Sprite.new(nil) s:setColor(0xFF0000, 0.5) record(s.color.r) record(s.color.a) s:destroy()",
         "1.0 0.5"},
        {"local s = Sprite.new(nil) s:setColor(Color.new(0, 1, 0)) record(s.color.g) record(s.color.r) s:destroy()",
         "1.0 0.0"},
        {"local g = Graphics.new(nil) g:drawLine(0, 0, 10, 0, 2) g:drawLine(Vector3.new(0, 0, 0), Vector3.new(1, 1, 0), 2)"
         " g:setDefaultColor(Color.Red) g:setDefaultColor(0xFF, 1) record('ok') g:destroy()",
         "ok"},
        {"local n = Node.new(nil) n:setName('a') local t = tostring(n.name) n:setName(Str.new('b'))"
         " record(t:sub(1, 2)) record(tostring(n.name):sub(1, 2)) n:setUniqueName('u') record(n.name) n:destroy()",
         "a# b# u"},
        {"local r = Rand.get() record(type(r:pc(50))) record(type(r:pc(50.5)))", "boolean boolean"},
        {"record(ColorLib.toInt('#FF0000')) record(ColorLib.toInt(Color.new(1, 0, 0, 1)))", "16711680 4294901760"},
        {"local g = Graphics3D.new(nil) g:setGeomColor(0xFF, 0.5) g:setDefaultColor(Color.Blue)"
         " g:drawLine(Vector3.new(0, 0, 0), Vector3.new(1, 0, 0), 1) record('ok') g:destroy()",
         "ok"},
        {"local v = Vars.new() v:setInt('a', 3) v:setInt(cpp_str('b'), 4) v:setBool('c', true) v:setBool('d', 0)"
         " record(v:getInt('a', 0) + v:getInt('b', 0)) record(v:getBool('c', false)) record(v:getBool('d', true))",
         "7 true false"},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(records(c.code), c.expected) << c.code;

    // Every list that fits no overload gives the binding's one error text.
    const char* const kBad[] = {
        "Sprite.new(root):setColor('red')",
        "Graphics.new(root):drawLine(1, 2, 3)",
        "Node.new(root):setPos(1, 2)",
        "Node.new(root):setName(nil)",
        "TTCine(nil, 1)",
        "Node.new(5)",
        "Color.mk('x')",
        "Color.new(1, 2, 3, 4, 5)",
        "Rand.get():dice(1)",
        "Vars.new():getString(nil, 'd')",
        "Sig.new():add(3)",
        "Promise.getSuccess({})",
        "local n = Node.new(root) n.x = 'a'",
        "TD(nil)",
        "Matrix44.new():getCol(1.5)",
    };
    for (const char* code : kBad)
    {
        const std::string failure = run(code);
        EXPECT_TRUE(contains(failure, std::string("sol: runtime error: ") + rd::lua::kNoMatchingCall)) << code << "\n"
                                                                                                       << failure;
    }
    EXPECT_TRUE(contains(run("local n = Node.new(root) n.setPos(1, 2, 3)"), rd::lua::kSelfMissing));
}

TEST_F(LuaApiTest, DerivedKindsAnswerTheMembersOfTheirBases)
{
    EXPECT_EQ(records("local s = Sprite.new(nil) s:setPos(3, 4, 0) record(s.x) record(s.y) s:blendAdd() "
                      "record(s.blendmode) s:destroy()"),
              "3.0 4.0 3");
    EXPECT_EQ(records("local b = Bitmap.new(nil) b:setUniformScale(2) b:texFilterNearest() record(b.scaleX) "
                      "b:setCenterRatio(Vector2.new(0.5, 0.5)) b:setCenterRatio(0, 1) b:destroy()"),
              "2.0");

    // A node handed to Lua as a plain Node answers the members of what it is.
    auto* bitmap = new r2::Bitmap();
    r2::Node* asNode = bitmap;
    setGlobal("asNode", asNode);
    EXPECT_EQ(records("asNode.depthWrite = true asNode:setCenterRatio(0, 0) record(asNode.depthWrite)"), "true");
    EXPECT_TRUE(bitmap->depthWrite);

    // The tween target goes through the declared bases to the very node (Graphics3D included,
    // whose node part sits below two unregistered kinds).
    enter(16);
    ASSERT_NE(rs::tweener, nullptr);
    auto* sprite = new r2::Sprite();
    auto* g3 = new r3::Graphics3D();
    setGlobal("sprite", sprite);
    setGlobal("g3", g3);
    EXPECT_EQ(records("local t = Tweener:create(sprite, TVar.VX, 10, TType.TLinear, 100, false) record(t.to) "
                      "Tweener.create(Tweener, g3, TVar.VY, 5, TType.TEase, 100, false)"),
              "10.0");
    for (int i = 0; i < 10; ++i)
        enter(20);
    EXPECT_DOUBLE_EQ(sprite->x, 10.0);
    EXPECT_DOUBLE_EQ(g3->y, 5.0);
    // A tween that ended went back to the pool: a kept handle no longer reaches it.
    ASSERT_EQ(run("_G.kept = Tweener:create(sprite, TVar.VY, 1, TType.TLinear, 10, false)"), "");
    for (int i = 0; i < 3; ++i)
        enter(20);
    EXPECT_TRUE(contains(run("kept.to = 3"), rd::lua::kDestroyedObject));
    bitmap->destroy();
    sprite->destroy();
    g3->destroy();
}

TEST_F(LuaApiTest, TextAndAnimatedBitmapNodes)
{
    // A text made by a script, read back through its own members and those of its bases.
    EXPECT_EQ(records(
                  "local t = Text.new(nil, 'hi', root) record(t:getText()) record(t:setText('yo'))"
                  " record(t:getText()) t:setBlockAlign(Text.ALIGN_CENTER) t:addDropShadow(1, 2, Color.Red)"
                  " t:setFontSize(nil) record(t.scaleX) t:setFontSize(20) record(type(t:getFontSize()))"
                  " t:setPos(5, 6, 0) record(t.x) t:blendAdd() record(t.blendmode)"
                  " record(Text.ALIGN_CENTER == Text.ALIGN_HCENTER + Text.ALIGN_VCENTER)"
                  " record(Text.ALIGN_LEFT) record(Text.ALIGN_TOP) record(Text.ALIGN_RIGHT) record(Text.ALIGN_BOTTOM)"
                  " record(Text.ALIGN_CENTER)"),
              "hi yo yo 1.0 number 5.0 3 true 0 0 1 2 12");
    ASSERT_EQ(m_root->children.size(), 1u);
    auto* text = dynamic_cast<r2::Text*>(m_root->children[0]);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text->getText(), "yo");
    EXPECT_EQ(text->blockAlign, r2::ALIGN_CENTER);
    ASSERT_TRUE(text->dropShadow.has_value());
    EXPECT_EQ(text->dropShadow->dy, 2.0f);
    // Seen as a plain node (the child list), it still answers as a text.
    EXPECT_EQ(records("record(root.children[1]:getText())"), "yo");
    EXPECT_TRUE(contains(run("Text.ALIGN_CENTER = 3"), "read-only member 'ALIGN_CENTER'"));
    EXPECT_TRUE(contains(run("root.children[1]:setFontSize('big')"), rd::lua::kNoMatchingCall));
    text->destroy();
    EXPECT_TRUE(contains(run("local t = Text.new(nil, 'x', nil) t:destroy() t:getText()"), rd::lua::kDestroyedObject));

    // An animated bitmap handed to Lua, as a Node too, answers as itself and as a bitmap.
    auto* animated = new rd::ABitmap();
    r2::Node* asNode = animated;
    setGlobal("ab", asNode);
    EXPECT_EQ(records(
                  "ab:setFlippedX(true) ab:setFlippedY(false) record(ab:getLib() == nil) ab:set(nil, 'walk', 0, true)"
                  " _G.player = ab:play('walk', true) player:unsync() record(rawequal(ab:play('run', false), player))"
                  " ab:stop() ab:setUniformScale(2) record(ab.scaleX)"),
              "true true 2.0");
    EXPECT_TRUE(animated->flippedX);
    EXPECT_FALSE(animated->flippedY);
    // With nothing queued, andDestroy hands it to the garbage at once: its box and its
    // player's end with the next collection.
    EXPECT_EQ(records("record(rawequal(ab:andDestroy(), ab))"), "true");
    EXPECT_EQ(records("record(ab.x)"), "0.0") << "alive until the collection";
    rd::Garbage::collect();
    EXPECT_TRUE(contains(run("ab:stop()"), rd::lua::kDestroyedObject));
    EXPECT_TRUE(contains(run("player:unsync()"), rd::lua::kDestroyedObject));
}

TEST_F(LuaApiTest, ObjectsEndedOnEitherSideGiveALuaErrorNeverAFreedObject)
{
    // Destroyed by the script.
    EXPECT_TRUE(contains(run("local n = Node.new(nil) n:destroy() n:setPos(1, 2, 3)"), rd::lua::kDestroyedObject));
    EXPECT_TRUE(contains(run("local n = Node.new(nil) n:destroy() local x = n.x"), rd::lua::kDestroyedObject));

    // A parentless node made by a script survives collections (the graph owns it).
    ASSERT_EQ(run("_G.kept = Node.new(nil) kept.x = 5"), "");
    collect();
    EXPECT_EQ(records("record(kept.x) kept:destroy()"), "5.0");

    // Deleted by C++, with its values and its children.
    auto* parent = new r2::Node();
    auto* child = new r2::Sprite(parent);
    setGlobal("parentNode", parent);
    ASSERT_EQ(run("_G.vars = parentNode.vars vars:setInt('k', 1) _G.kids = parentNode.children"), "");
    EXPECT_EQ(parent->vars.getInt("k", 0), 1);
    delete parent;
    for (const char* code : {"parentNode:setPos(0, 0, 0)", "vars:getInt('k', 0)", "kids[1]:blendAdd()",
                             "Garbage.trash(parentNode)", "Tweener:create(kids[1], TVar.VX, 1, 0, 10, false)"})
        EXPECT_TRUE(contains(run(code), rd::lua::kDestroyedObject)) << code;
    (void)child;

    // A pooled node given back and handed out again: the old box stays dead, a new push lives.
    r2::Node* pooled = r2::Node::fromPool();
    setGlobal("old", pooled);
    pooled->destroy();
    r2::Node* again = r2::Node::fromPool();
    setGlobal("new", again);
    EXPECT_TRUE(contains(run("old.x = 1"), rd::lua::kDestroyedObject));
    EXPECT_EQ(records("new.x = 2 record(new.x) record(rawequal(old, new))"), "2.0 false");
    again->destroy();

    // A bitmap's tile ends when the bitmap lets it go.
    auto* bitmap = new r2::Bitmap();
    bitmap->setTile(r2::Tile::fromTextureRect(nullptr, 0, 0, 4, 4), true);
    setGlobal("b2", bitmap);
    ASSERT_EQ(records("_G.t2 = b2.tile record(t2.width)"), "4.0");
    bitmap->destroy();
    EXPECT_TRUE(contains(run("local w = t2.width"), rd::lua::kDestroyedObject));

    // A scene made by a script belongs to its Lua value while it has no parent: collected, it
    // takes its subtree with it.
    ASSERT_EQ(run("local s = Scene.new(nil) _G.inScene = Node.new(s) s = nil"), "");
    collect();
    collect();
    EXPECT_TRUE(contains(run("inScene.x = 1"), rd::lua::kDestroyedObject));
    // With a parent, the parent owns it: destroying the parent first, then collecting, is safe.
    auto* root = new r2::Node();
    setGlobal("root", root);
    ASSERT_EQ(run("_G.owned = Scene.new(root) owned.x = 3"), "");
    root->destroy();
    collect();
    EXPECT_TRUE(contains(run("owned.x = 1"), rd::lua::kDestroyedObject));
    ASSERT_EQ(run("_G.owned = nil _G.inScene = nil"), "");
    collect();
}

TEST_F(LuaApiTest, OwnedValuesAreDestroyedOnceByTheCollector)
{
    testing::internal::CaptureStdout();
    ASSERT_EQ(run("do local a = TestGC.new() local b = TestGC.new(3) a:testPointer(b) b:testPointer(nil) end"), "");
    collect();
    collect();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Constructor default\nConstructor 3\nPointer 3\nPointer nil\nDestructor 3\nDestructor 0\n");

    // Promises made by a script: a settled one is freed with its box, a pending one goes to the
    // collector so a later settlement writes to live memory.
    EXPECT_EQ(records("local p = Promise.getSuccess(5) record(p:isSettled()) record(rawequal(p:autoReleased(), p))"
                      " record(Promise.getFailure('no'):isSettled()) record(Promise.new():isSettled())"),
              "true true true false");
    const size_t before = rd::Promise::releaseList().size();
    collect();
    collect();
    EXPECT_EQ(rd::Promise::releaseList().size(), before + 1) << "the pending one waits for the collector";
    for (rd::Promise* p : std::vector<rd::Promise*>(rd::Promise::releaseList()))
        delete p;

    // A promise lent by C++ and deleted there.
    auto* lent = new rd::Promise();
    setGlobal("lent", lent);
    delete lent;
    EXPECT_TRUE(contains(run("lent:isSettled()"), rd::lua::kDestroyedObject));
}

TEST_F(LuaApiTest, SignalsCallScriptFunctionsAndSurviveTheirErrors)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(records("local s = Sig.new() s:add(function() record('a') end) s:add('n', function() record('b') end)"
                      " s:addOnce(function() record('once') end) s:trigger() s:trigger() s:remove('n') s:trigger()"
                      " s:add(function() local x = nil x() end) s:add(function() record('after') end) s:trigger()"
                      " s:clear() s:trigger()"),
              "a b once a b a a after");
    // A handler that clears its signal, drops the script's last reference to it and collects:
    // the trigger ends at once and the signal lives until the call returns.
    EXPECT_EQ(records("local s = Sig.new() s:add(function() s:clear() s = nil collectgarbage() record('in') end)"
                      " s:add(function() record('dropped') end) s:trigger() collectgarbage() record('out')"
                      " local t = Sig.new() t:add(function() record('t') end) t:trigger()"),
              "in out t");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(contains(out, "Lua Error\n")) << out;
    EXPECT_TRUE(contains(out, "attempt to call a nil value")) << out;
}

TEST_F(LuaApiTest, ValuesEnumerationsAndGlobals)
{
    const Case kCases[] = {
        {"local c = Color.mk(0xFF8000) record(c.r) record(math.abs(c.g - 128 / 255) < 1e-6) record(c.b) record(c.a)",
         "1.0 true 0.0 1.0"},
        {"local c = Color.new(0.2, 0.4, 0.5, 0.5) * 2 record(c.g) record(c.a) c = c / 2 record(c.b)",
         "0.80000001192093 1.0 0.5"},
        {"local c = Color.new(0.5, 0.9, 0, 0.3):lighten(0.5) record(c.r) record(c.g) record(c.a == Color.new(0, 0, 0, 0.3).a)",
         "1.0 1.0 true"},
        {"record(Color.new(1, 0, 0, 0.5):mulAlpha(0.5).a) record(Color.Red == Color.new(1, 0, 0)) record(Color.Orange.g)",
         "0.25 true 0.5"},
        {"local r = Rand.get() record(r:dice(5, 5)) record(r:dice(1, 0)) local d = r:dice(5, 3) record(d >= 3 and d <= 5)",
         "5 1 true"},
        {"record(tostring(Vector2.new(1, 2))) record(tostring(Vector3.new(1, 2, 3)))",
         "{1.000000,2.000000} {1.000000,2.000000,3.000000}"},
        {"record(Vector2.new(1, 2) == Vector2.new(1, 2)) record(Vector2.new(1, 2) == Vector2.new(2, 1))", "true false"},
        {"local m = Matrix44.identity local c = m:getCol(3) record(m:getCol(0).x) record(c.w) m:setRow(0, c)"
         " record(m:getRow(0).w) record(Matrix44.identity:getRow(0).w)",
         "1.0 1.0 1.0 0.0"},
        {"local m = ColorLib.colorHSV(Matrix44.new(), 0, 1, 1) record(getmetatable(m) == getmetatable(Matrix44.new()))",
         "true"},
        {"local c = ColorLib.new() record(getmetatable(c) == getmetatable(ColorLib.new()))"
         " record(ColorLib.toInt('#00FF00')) record(ColorLib.toInt(Color.new(0, 0, 1, 1)))",
         "true 65280 4278190335"},
        {"record(DIRECTION.TLDR) record(DIRECTION.DIAG_BL) record(TType.TCubic) record(TVar.VCustom7)"
         " record(TransparencyType.TT_MULTIPLY)",
         "15 6 18 263 5"},
        {"local n = 0 for k, v in pairs(TType) do n = n + 1 end record(n)", "19"},
        {"record(tostring(Str.new('abc'))) record(Str.new('x'):cpp_str()) local s = Str.new() s:set(cpp_str('y'))"
         " record(s)",
         "abc x y"},
        {"local a = Sys.getUID() record(Sys.getUID() > a)", "true"},
        {"record(rint(2.5)) record(rint(3.5)) record(rint(-1.4)) record(cpp_str('t'))", "2 4 -1 t"},
        {"record(#TTCine('no such key', 150)) record(type(TD('no such key', nil)))", "0 string"},
        {"record(getWhiteTile() == GpuObjects.whiteTile) record(getFont('none') == nil)", "true true"},
        {"trace(nil) trace(3) error('x') record('went on')", "went on"},
        {"local v = Vars.new() v:setString('s', 'txt') v:setFloat('f', 1.5) v:addTag('t') v:setTag('u', true)"
         " v:setTag('u', false) record(v:getString('s', 'd')) record(v:getString('none', 'd')) record(v:getFloat('f', 0))"
         " record(v:has('s')) record(v:hasTag('t')) record(v:hasTag('u'))",
         "txt d 1.5 true true false"},
        {"local t = Timer.frameCount record(t == Timer.frameCount) Timer.dt = 0.25 record(Timer.dt)", "true 0.25"},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(records(c.code), c.expected) << c.code;

    // error() traces in red and returns; trace prints the text form of any value.
    bool red = false;
    for (const std::string& t : m_traces)
        red = red || (contains(t, "x") && contains(t, "\x1b["));
    EXPECT_TRUE(red);
    EXPECT_TRUE(std::find(m_traces.begin(), m_traces.end(), "nil") != m_traces.end());

    // The frame count grows across frames.
    ASSERT_EQ(run("_G.firstFrame = Timer.frameCount"), "");
    enter(16);
    enter(16);
    EXPECT_EQ(records("record(Timer.frameCount > firstFrame)"), "true");
}

TEST_F(LuaApiTest, OutOfRangeValuesAndInvariantWritesAreLuaErrors)
{
    auto* node = new r2::Sprite();
    auto* other = new r2::Node();
    setGlobal("node", node);
    setGlobal("other", other);
    enter(16);
    const Case kCases[] = {
        {"Matrix44.new():getCol(4)", "column out of range: 4"},
        {"Matrix44.new():setRow(-1, Matrix44.new():getRow(0))", "row out of range: -1"},
        {"Tweener:create(node, TVar.VX, 1, 99, 100, false)", "TType out of range: 99"},
        {"node.blendmode = 99", "blendmode out of range: 99"},
        {"GpuObjects.whiteTile = nil", "read-only member 'whiteTile'"},
        {"node.parent = other", "no writable member 'parent'"},
        {"node.uid = 3", "no writable member 'uid'"},
        {"node.children = {}", "no writable member 'children'"},
        {"TType.TLinear = 3", "read-only member 'TLinear'"},
        {"rint(1e300)", "rint: no integer for"},
        {"rint(0/0)", "rint: no integer for"},
        {"Bitmap.fromImageFile('none.png', nil, 9)", "texture filter out of range: 9"},
        {"Node.nope()", "attempt to call a nil value"},
    };
    for (const Case& c : kCases)
        EXPECT_TRUE(contains(run(c.code), c.expected)) << c.code << "\n" << run(c.code);
    EXPECT_EQ(node->blendmode, Vantu::TT_ALPHA);
    EXPECT_EQ(node->parent, nullptr);
    // Unknown tween kinds stay allowed: objects ignore them.
    EXPECT_EQ(run("Tweener:create(node, 999, 1, TType.TLinear, 100, false)"), "");
    // A tile a script passes with ownership is copied: the bitmap never releases a lent tile.
    r2::Tile* lentTile = r2::Tile::fromTextureRect(nullptr, 0, 0, 2, 2);
    setGlobal("lentTile", lentTile);
    EXPECT_EQ(records("local b = Bitmap.fromTile(lentTile, nil, true) record(rawequal(b.tile, lentTile)) b:destroy()"
                      " b = Bitmap.fromTile(lentTile, nil, false) record(rawequal(b.tile, lentTile)) b:destroy()"
                      " b = Bitmap.new(nil) b.tile = lentTile b:destroy() record(lentTile.width)"),
              "false true 2.0");
    EXPECT_EQ(lentTile->width, 2.0);
    lentTile->release();
    // The children table is a snapshot; changing it leaves the tree alone.
    auto* kid = new r2::Node(node);
    EXPECT_EQ(records("local c = node.children c[1] = nil c[2] = other record(#node.children)"), "1");
    EXPECT_EQ(node->children.size(), 1u);
    (void)kid;
    node->destroy();
    other->destroy();
}

TEST_F(LuaApiTest, NodeExplorerOpensTheExplorerAndIgnoresNil)
{
    EXPECT_EQ(run("nodeExplorer(nil) nodeExplorer(root) nodeExplorer(root)"), "");
    const auto& open = r2::im::NodeExplorer::openExplorers();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]->target(), m_root);
    r2::im::NodeExplorer::closeAll();
    rd::Garbage::collect();
}

} // namespace
