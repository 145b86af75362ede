// LuaScriptHost::injectR: the framework's usertypes, enumerations and functions, registered in
// one fixed order. Arguments are always checked (a bad list raises the no-matching error),
// values that would index a table or a range outside it raise a Lua error, and every object
// owned by C++ is held weakly (see LuaApi.h).

#include "rd/LuaApi.h"

#include "Color.h"
#include "engine_cpp/1-graphics/GraphicEnums.h"
#include "engine_cpp/1-math/geo_vectors.h"
#include "engine_cpp/1-texts/Str.h"
#include "r2/BatchElem.h"
#include "r2/Bitmap.h"
#include "r2/Bounds.h"
#include "r2/GpuObjects.h"
#include "r2/Graphics.h"
#include "r2/Node.h"
#include "r2/NodeExplorer.h"
#include "r2/Scene.h"
#include "r2/Sprite.h"
#include "r2/Text.h"
#include "r2/Tile.h"
#include "r3/Graphics3D.h"
#include "rd/ABitmap.h"
#include "rd/ColorLib.h"
#include "rd/Easing.h"
#include "rd/Font.h"
#include "rd/FontLib.h"
#include "rd/Garbage.h"
#include "rd/LuaImGui.h"
#include "rd/LuaScriptHost.h"
#include "rd/Promise.h"
#include "rd/Rand.h"
#include "rd/Sig.h"
#include "rd/TextForms.h"
#include "rd/TileAnimPlayer.h"
#include "rd/TileLib.h"
#include "rd/Tweener.h"
#include "rd/Vars.h"
#include "ri18n/DialogSheets.h"
#include "ri18n/Languages.h"
#include "ri18n/SheetLoading.h"
#include "ri18n/TextLookups.h"
#include "rs/ITweenable.h"
#include "rs/Timer.h"
#include "rs/Trace.h"

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace rd {

// ---- TestGC ----

TestGC::TestGC()
{
    // The flush after the line puts it out at once, so the constructor and destructor lines appear
    // in the order the calls ran, even if the process stops soon after.
    std::printf("Constructor default\n");
    std::fflush(stdout);
}

TestGC::TestGC(int n) : value(n)
{
    std::printf("Constructor %d\n", n);
    std::fflush(stdout);
}

// Copies print nothing, so a copied object shows up in the output as a "Destructor" line with no
// "Constructor" line before it. Keep that in mind when counting the two against each other.
TestGC::TestGC(const TestGC& other) : value(other.value) {}

TestGC::~TestGC()
{
    std::printf("Destructor %d\n", value);
    std::fflush(stdout);
}

// Prints the value of the other object, not of this one; a null pointer prints "Pointer nil"
// instead of being read.
void TestGC::testPointer(const TestGC* other) const
{
    if (other)
        std::printf("Pointer %d\n", other->value);
    else
        std::printf("Pointer nil\n");
    std::fflush(stdout);
}

namespace luaapi {

// Where failures of script callbacks end up: they are written to stdout and flushed, and nothing
// is thrown back to the C++ caller. The message is used for all kinds but Unknown, which prints a
// fixed text. A message "x" comes out as "Lua Error" with "x" on the next line.
void reportCallbackError(const lua::Result& failure)
{
    const std::string text = failure.kind == lua::Result::Unknown ? std::string("Unknown Error\n\n")
                                                                  : "Lua Error\n" + failure.message + "\n";
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// Plain decimal with no padding: 7 gives "7" and -3 gives "-3". cineText looks dialog lines up by
// this text, so the ids in the dialog data have to be written the same way.
std::string cineLineId(int64_t index)
{
    return std::to_string(index);
}

} // namespace luaapi

namespace lua {

// A number or nil (no value), as "setFontSize" of Text takes.
template <>
struct Arg<std::optional<float>>
{
    // Tests the exact type because lua_isnumber would also take a numeric string such as "12". An
    // absent argument has type none, which is neither nil nor a number, so it fails here: a script
    // has to write nil out.
    static bool check(lua_State* L, int i) { return lua_isnil(L, i) || lua_type(L, i) == LUA_TNUMBER; }
    static std::optional<float> get(lua_State* L, int i)
    {
        // Nil becomes "no value", which stays distinct from a size of 0. Without this test
        // lua_tonumber would turn nil into 0 and the two could not be told apart.
        if (lua_isnil(L, i))
            return std::nullopt;
        return static_cast<float>(lua_tonumber(L, i));
    }
};

} // namespace lua

namespace {

namespace lb = rd::lua;
using Vantu::Matrix44;
using Vantu::Str;
using Vantu::Vector2;
using Vantu::Vector3;
using Vantu::Vector4;

// Indexes and enumerations checked before they reach a table.
constexpr int kMatrixSide = 4;
// One past TT_ERASE, so TT_ERASE itself still passes checkBlendMode. The script table
// TransparencyType has no entry for that mode; a script can reach it by its number.
constexpr int kBlendModeCount = Vantu::TT_ERASE + 1;
// Registry key of the Tweener type table. registerTweener stores the table under it and the
// argument check of TweenerSelf compares against it, so both have to use this one constant.
constexpr const char* kTweenerTable = "rd.lua.Tweener";

// Accepts 0 to count - 1 and throws for the rest, before a value is used as an index or cast to an
// enumeration. With a count of 4, "column" 3 passes and 4 throws "column out of range: 4". The
// value is taken as 64 bits, so an int argument reaches the test unchanged.
void checkRange(int64_t value, int64_t count, const char* what)
{
    if (value < 0 || value >= count)
        throw std::out_of_range(std::string(what) + " out of range: " + std::to_string(value));
}

// ---- Lifetime helpers ----

// Pushes of any node type give a box of the node's finest registered kind.
void* refineNode(void* object, const lb::TypeInfo*& type)
{
    // The object arrives as a bare address of the type given, so castTo first turns it into an
    // r2::Node pointer; the dynamic_casts below need that real base pointer. When there is no node
    // to be had, both the address and the type are left as they came.
    auto* node = static_cast<r2::Node*>(lb::castTo(object, *type, lb::typeOf<r2::Node>()));
    if (!node)
        return object;
    // Finest kinds first.
    if (auto* text = dynamic_cast<r2::Text*>(node))
    {
        // The type and the returned address change together: the address is later read as an
        // object of that type. Handing back the node's address with the Text type would break as
        // soon as the two bases lie at different offsets.
        type = &lb::typeOf<r2::Text>();
        return text;
    }
    // Has to stand before the Bitmap test, because an ABitmap is a Bitmap too and would stop
    // there, losing "play" and its other own methods in scripts. A new node kind goes above the
    // case of its base class.
    if (auto* animated = dynamic_cast<rd::ABitmap*>(node))
    {
        type = &lb::typeOf<rd::ABitmap>();
        return animated;
    }
    if (auto* g3 = dynamic_cast<r3::Graphics3D*>(node))
    {
        type = &lb::typeOf<r3::Graphics3D>();
        return g3;
    }
    if (auto* bitmap = dynamic_cast<r2::Bitmap*>(node))
    {
        type = &lb::typeOf<r2::Bitmap>();
        return bitmap;
    }
    if (auto* graphics = dynamic_cast<r2::Graphics*>(node))
    {
        type = &lb::typeOf<r2::Graphics>();
        return graphics;
    }
    // Comes after Text, ABitmap, Bitmap and Graphics, which are all sprites. A sprite subclass
    // with no case of its own ends here and shows scripts the Sprite members.
    if (auto* sprite = dynamic_cast<r2::Sprite*>(node))
    {
        type = &lb::typeOf<r2::Sprite>();
        return sprite;
    }
    if (auto* scene = dynamic_cast<r2::Scene*>(node))
    {
        type = &lb::typeOf<r2::Scene>();
        return scene;
    }
    // Plain nodes, and subclasses no case above knows, are boxed as Node. The type is set even so,
    // since the push may have been declared with another type.
    type = &lb::typeOf<r2::Node>();
    return node;
}

// Hooks refineNode to the type, so a push declared as T is boxed by what the object is at run
// time. A child pushed as Node that is really a Text reaches the script as a Text. Each node type
// registered here calls this; one that did not would keep its declared type.
template <typename T>
void declareNodeType()
{
    lb::typeOf<T>().refine = &refineNode;
}

// A scene made by a script: the graph owns it once it has a parent.
void releaseScene(void* object)
{
    // The cast straight from void* is right because the Scene constructor hands pushHeap the
    // address of an r2::Scene. The parent is looked at when the box is released, not when the
    // scene is made: a scene attached since then is left to its parent, and one without a parent
    // at that moment is destroyed.
    auto* scene = static_cast<r2::Scene*>(object);
    if (!scene->parent)
        scene->destroy();
}

// A promise made by a script: deleted once settled; a pending one waits in the collector,
// so whoever settles it later writes to live memory.
void releasePromise(void* object)
{
    // A promise that is already tracked belongs to the collector. Deleting it here, or tracking it
    // again, would give it two owners, so this test comes before the question whether it is
    // settled.
    auto* promise = static_cast<rd::Promise*>(object);
    if (rd::Promise::isTracked(promise))
        return;
    if (promise->isSettled())
        delete promise;
    else
        rd::Promise::track(promise);
}

// Boxes a promise the script owns, with releasePromise to run when the box goes. The empty Pushed
// tells the binding that the result is already on the stack, so it adds none of its own. Use it
// for promises nobody else owns.
lb::Pushed pushPromise(lua_State* L, rd::Promise* promise)
{
    lb::pushHeap(L, promise, lb::typeOf<rd::Promise>(), &releasePromise);
    return {};
}

// A protected call of a script function from C++ (signals): errors are reported, never thrown.
std::function<void()> callbackOf(lb::Function fn)
{
    // The returned handler keeps the reference to the script function, so the function lives as
    // long as a copy of the handler does. When the reference has no Lua state to give, the handler
    // returns without doing anything.
    return [ref = std::move(fn.ref)]() {
        lua_State* L = ref->state();
        if (!L)
            return;
        // Declared ahead of the call, so its destructor runs after the script function has ended
        // and a failure has been reported, on both the good and the failing path.
        luaimgui::StackGuard imguiScopes;
        // The function is called with no arguments and no results are kept, so whatever a signal
        // handler returns is dropped.
        ref->push(L);
        lb::Result failure;
        if (!lb::protectedCallOk(L, 0, 0, failure))
            luaapi::reportCallbackError(failure);
    };
}

// ---- Enumerations ----

void registerTransparencyType(lua_State* L)
{
    lb::registerEnum(L, "TransparencyType",
                     {{"TT_OPAQUE", Vantu::TT_OPAQUE},
                      {"TT_CLIP_ALPHA", Vantu::TT_CLIP_ALPHA},
                      {"TT_ALPHA", Vantu::TT_ALPHA},
                      {"TT_ADD", Vantu::TT_ADD},
                      {"TT_SCREEN", Vantu::TT_SCREEN},
                      {"TT_MULTIPLY", Vantu::TT_MULTIPLY}});
}

// Bits of DIRECTION.
constexpr lua_Integer kUp = 1;
constexpr lua_Integer kDown = 2;
constexpr lua_Integer kLeft = 4;
constexpr lua_Integer kRight = 8;

// Each direction has its own bit, so a combination is their sum: UP_LEFT is 1 | 4 = 5, UP_DOWN is
// 1 | 2 = 3, TLDR is 15 and NONE is 0. The DIAG names stand for the same numbers as the two-way
// names, DIAG_TL being 5 as well, so a script cannot tell such a pair apart by value.
void registerDirection(lua_State* L)
{
    lb::registerEnum(L, "DIRECTION",
                     {{"UP", kUp},
                      {"DOWN", kDown},
                      {"LEFT", kLeft},
                      {"RIGHT", kRight},
                      {"UP_LEFT", kUp | kLeft},
                      {"UP_RIGHT", kUp | kRight},
                      {"DOWN_LEFT", kDown | kLeft},
                      {"DOWN_RIGHT", kDown | kRight},
                      {"DIAG_TL", kUp | kLeft},
                      {"DIAG_TR", kUp | kRight},
                      {"DIAG_BR", kDown | kRight},
                      {"DIAG_BL", kDown | kLeft},
                      {"UP_DOWN", kUp | kDown},
                      {"LEFT_RIGHT", kLeft | kRight},
                      {"UP_DOWN_LEFT", kUp | kDown | kLeft},
                      {"UP_DOWN_RIGHT", kUp | kDown | kRight},
                      {"UP_LEFT_RIGHT", kUp | kLeft | kRight},
                      {"DOWN_LEFT_RIGHT", kDown | kLeft | kRight},
                      {"TLDR", kUp | kDown | kLeft | kRight},
                      {"NONE", 0}});
}

// The numbers are taken from the rs constants rather than written out here, so the value a script
// passes as the var of a tween is the one the tweener works with.
void registerTVar(lua_State* L)
{
    lb::registerEnum(L, "TVar",
                     {{"VNone", rs::VNone},
                      {"VX", rs::VX},
                      {"VY", rs::VY},
                      {"VZ", rs::VZ},
                      {"VScaleX", rs::VScaleX},
                      {"VScaleY", rs::VScaleY},
                      {"VAlpha", rs::VAlpha},
                      {"VRotation", rs::VRotation},
                      {"VR", rs::VR},
                      {"VG", rs::VG},
                      {"VB", rs::VB},
                      {"VA", rs::VA},
                      {"VScale", rs::VScale},
                      {"VWidth", rs::VWidth},
                      {"VHeight", rs::VHeight},
                      {"VCustom0", rs::VCustom0},
                      {"VCustom1", rs::VCustom1},
                      {"VCustom2", rs::VCustom2},
                      {"VCustom3", rs::VCustom3},
                      {"VCustom4", rs::VCustom4},
                      {"VCustom5", rs::VCustom5},
                      {"VCustom6", rs::VCustom6},
                      {"VCustom7", rs::VCustom7}});
}

// Script names of rd::TType, in order.
constexpr const char* kTTypeNames[] = {"TLinear", "TLoop",       "TLoopEaseIn", "TLoopEaseOut", "TCos",
                                       "TSin",    "TEase",       "TEaseIn",     "TEaseOut",     "TBurn",
                                       "TBurnIn", "TBurnOut",    "TZigZag",     "TJump",        "TBounceOut",
                                       "TShake",  "TElasticEnd", "TQuad",       "TCubic"};
// Stops the build when a type is added without a name, but it compares the counts alone. The order
// has to be kept by hand, because registerTType gives the name at index i the number i: TLinear is
// 0, TLoop is 1 and TCubic, the last of the 19, is 18. Two swapped names would compile and start
// the wrong easing.
static_assert(sizeof(kTTypeNames) / sizeof(kTTypeNames[0]) == rd::TTypeCount, "one name per easing type");

void registerTType(lua_State* L)
{
    std::vector<std::pair<const char*, lua_Integer>> entries;
    for (int i = 0; i < rd::TTypeCount; ++i)
        entries.emplace_back(kTTypeNames[i], i);
    lb::registerEnum(L, "TType", entries.data(), entries.size());
}

// ---- Values ----

void registerStr(lua_State* L)
{
    // The three forms of "set" let a script pass a plain string or another Str; a number or nil is
    // not among the forms listed. Converting to text gives an ordinary Lua string, copied from the
    // Str.
    lb::UsertypeBuilder(L, lb::typeOf<Str>(), "Str")
        .constructors([]() { return Str(); }, [](const char* text) { return Str(text); })
        .method("cpp_str", &Str::cpp_str)
        .method(
            "set", [](Str& self, const char* text) { self.set(text); },
            [](Str& self, const Str& other) { self.set(other); },
            [](Str& self, const std::string& text) { self.set(text); })
        .meta("__tostring", [](const Str& self) { return std::string(self.c_str()); });
}

// An __eq for types with their own operator==. Lua calls __eq when both operands are userdata but
// not the same one, so they may be of different types; a null from either lookup then gives false
// instead of being read.
template <typename T>
int equalByValue(lua_State* L)
{
    const auto* a = static_cast<const T*>(lb::toObject(L, 1, lb::typeOf<T>()));
    const auto* b = static_cast<const T*>(lb::toObject(L, 2, lb::typeOf<T>()));
    lua_pushboolean(L, a && b && *a == *b);
    return 1;
}

// Exact comparison without a tolerance: 0 and -0 are equal, while two values that differ by a
// rounding step are not. A NaN makes the vectors unequal, although a script comparing a vector
// with itself gets true, because Lua does not ask __eq about one and the same object.
bool sameVector(const Vector2& a, const Vector2& b)
{
    return a.x == b.x && a.y == b.y;
}

int equalVector2(lua_State* L)
{
    const auto* a = static_cast<const Vector2*>(lb::toObject(L, 1, lb::typeOf<Vector2>()));
    const auto* b = static_cast<const Vector2*>(lb::toObject(L, 2, lb::typeOf<Vector2>()));
    lua_pushboolean(L, a && b && sameVector(*a, *b));
    return 1;
}

// Compares field by field like sameVector, z included, with the same exactness. A Vector3 against
// a Vector2 gives false, since one of the two lookups yields null.
int equalVector3(lua_State* L)
{
    const auto* a = static_cast<const Vector3*>(lb::toObject(L, 1, lb::typeOf<Vector3>()));
    const auto* b = static_cast<const Vector3*>(lb::toObject(L, 2, lb::typeOf<Vector3>()));
    lua_pushboolean(L, a && b && a->x == b->x && a->y == b->y && a->z == b->z);
    return 1;
}

// Sets a raw C function, which sees both operands unchecked. A function bound through the builder
// would raise the no-matching error on a foreign operand, where a comparison should just be false.
// The type has to be registered first: without its metatable luaL_getmetatable pushes nil, and the
// lua_setfield below would raise an error.
void setMetaFunction(lua_State* L, const lb::TypeInfo& type, const char* name, lua_CFunction fn)
{
    luaL_getmetatable(L, lb::metatableName(type));
    lua_pushcfunction(L, fn);
    lua_setfield(L, -2, name);
    // lua_setfield has already popped the function; this takes the metatable off, so the stack is
    // as deep as before the call.
    lua_pop(L, 1);
}

void registerVectors(lua_State* L)
{
    lb::UsertypeBuilder(L, lb::typeOf<Vector2>(), "Vector2")
        .constructors([]() { return Vector2(); }, [](float x, float y) { return Vector2(x, y); })
        .property(
            "x", [](const Vector2& v) { return v.x; }, [](Vector2& v, float x) { v.x = x; })
        .property(
            "y", [](const Vector2& v) { return v.y; }, [](Vector2& v, float y) { v.y = y; })
        .meta("__tostring", [](const Vector2& v) { return textForm(v); });
    // Has to follow the builder above, which creates the metatable this call looks up by name.
    setMetaFunction(L, lb::typeOf<Vector2>(), "__eq", &equalVector2);

    lb::UsertypeBuilder(L, lb::typeOf<Vector3>(), "Vector3")
        .constructors([]() { return Vector3(); }, [](float x, float y, float z) { return Vector3(x, y, z); })
        .property(
            "x", [](const Vector3& v) { return v.x; }, [](Vector3& v, float x) { v.x = x; })
        .property(
            "y", [](const Vector3& v) { return v.y; }, [](Vector3& v, float y) { v.y = y; })
        .property(
            "z", [](const Vector3& v) { return v.z; }, [](Vector3& v, float z) { v.z = z; })
        .meta("__tostring", [](const Vector3& v) { return textForm(v); });
    setMetaFunction(L, lb::typeOf<Vector3>(), "__eq", &equalVector3);
}

// Vector4 and Bounds only come back from calls: metatables without a global name.
void registerHiddenValues(lua_State* L)
{
    // A script has no constructor for a Vector4, so it takes one from getCol or getRow of a
    // matrix, changes its fields and hands it to setCol or setRow. That is why these properties
    // can be written, while those of Bounds, a mere result, have getters only.
    lb::UsertypeBuilder(L, lb::typeOf<Vector4>(), "Vector4", lb::UsertypeBuilder::kHidden)
        .property(
            "x", [](const Vector4& v) { return v.x; }, [](Vector4& v, float x) { v.x = x; })
        .property(
            "y", [](const Vector4& v) { return v.y; }, [](Vector4& v, float y) { v.y = y; })
        .property(
            "z", [](const Vector4& v) { return v.z; }, [](Vector4& v, float z) { v.z = z; })
        .property(
            "w", [](const Vector4& v) { return v.w; }, [](Vector4& v, float w) { v.w = w; })
        .meta("__tostring", [](const Vector4& v) { return textForm(v); });
    lb::UsertypeBuilder(L, lb::typeOf<r2::Bounds>(), "Bounds", lb::UsertypeBuilder::kHidden)
        .property("xMin", [](const r2::Bounds& b) { return b.xMin; })
        .property("yMin", [](const r2::Bounds& b) { return b.yMin; })
        .property("xMax", [](const r2::Bounds& b) { return b.xMax; })
        .property("yMax", [](const r2::Bounds& b) { return b.yMax; });
}

void registerMatrix(lua_State* L)
{
    // The getter of "identity" returns by value, so each read gives the script its own copy:
    // changing that copy leaves the shared identity matrix as it is. Rows and columns also come
    // back as copies, so an edited one takes effect after setRow or setCol.
    lb::UsertypeBuilder(L, lb::typeOf<Matrix44>(), "Matrix44")
        .constructors([]() { return Matrix44(); })
        .staticVariable("identity", []() { return Matrix44::identity; })
        .method("transpose", [](const Matrix44& m) { return m.transpose(); })
        .method("getCol",
                [](const Matrix44& m, int i) {
                    // Indexes count from 0 to 3 here, unlike Lua's own tables. The check has to
                    // come before the cast, since -1 as uint32_t would be 4294967295.
                    checkRange(i, kMatrixSide, "column");
                    return m.getCol(static_cast<uint32_t>(i));
                })
        .method("getRow",
                [](const Matrix44& m, int i) {
                    checkRange(i, kMatrixSide, "row");
                    return m.getRow(static_cast<uint32_t>(i));
                })
        .method("setCol",
                [](Matrix44& m, int i, const Vector4& v) {
                    checkRange(i, kMatrixSide, "column");
                    m.setCol(static_cast<uint32_t>(i), v);
                })
        .method("setRow",
                [](Matrix44& m, int i, const Vector4& v) {
                    checkRange(i, kMatrixSide, "row");
                    m.setRow(static_cast<uint32_t>(i), v);
                })
        .meta("__tostring", [](const Matrix44& m) { return textForm(m); });
}

void registerColor(lua_State* L)
{
    using r::Color;
    lb::UsertypeBuilder builder(L, lb::typeOf<Color>(), "Color");
    // The three-number form fills in an alpha of 1. "mk" keeps the low 24 bits, so 0xFF336699 and
    // 0x336699 give the same colour and the value fits an int. The operators want the colour on
    // the left: for 2 * c Lua passes the number first, which does not fit the form.
    builder
        .constructors([]() { return Color(); }, [](float r, float g, float b) { return Color(r, g, b, 1.0f); },
                      [](float r, float g, float b, float a) { return Color(r, g, b, a); })
        .property(
            "r", [](const Color& c) { return c.r; }, [](Color& c, float v) { c.r = v; })
        .property(
            "g", [](const Color& c) { return c.g; }, [](Color& c, float v) { c.g = v; })
        .property(
            "b", [](const Color& c) { return c.b; }, [](Color& c, float v) { c.b = v; })
        .property(
            "a", [](const Color& c) { return c.a; }, [](Color& c, float v) { c.a = v; })
        .staticFunction("mk", [](int64_t rgb) { return Color(static_cast<int>(rgb & 0xFFFFFF)); })
        .method("mulAlpha", [](const Color& c, float f) { return c.mulAlpha(f); })
        .method("lighten", [](const Color& c, float f) { return c.lighten(f); })
        .meta("__mul", [](const Color& c, float f) { return c * f; })
        .meta("__div", [](const Color& c, float f) { return c / f; })
        .meta("__tostring", [](const Color& c) { return c.toString(); });
    // The table holds addresses, not colours: the constant is read when a script asks for it. The
    // getters return copies, so a script that changes the fields of what it got from Color.Red
    // does not touch the C++ constant.
    const std::pair<const char*, const Color*> kNamed[] = {{"Black", &Color::Black},     {"White", &Color::White},
                                                           {"Grey", &Color::Grey},       {"Red", &Color::Red},
                                                           {"Green", &Color::Green},     {"Blue", &Color::Blue},
                                                           {"Yellow", &Color::Yellow},   {"Cyan", &Color::Cyan},
                                                           {"Magenta", &Color::Magenta}, {"Orange", &Color::Orange},
                                                           {"Pink", &Color::Pink},       {"Violet", &Color::Violet}};
    for (const auto& named : kNamed)
        builder.staticVariable(named.first, [colour = named.second]() { return *colour; });
    setMetaFunction(L, lb::typeOf<Color>(), "__eq", &equalByValue<Color>);
}

void registerTestGC(lua_State* L)
{
    // The object is built right in the box by pushOwned, with no copy on the way, so the printed
    // lines match what scripts create. The comma expression then returns the empty Pushed, which
    // says that the result is already on the stack.
    lb::UsertypeBuilder(L, lb::typeOf<TestGC>(), "TestGC")
        .constructors([](lb::Raw r) { return (lb::pushOwned<TestGC>(r.L), lb::Pushed{}); },
                      [](lb::Raw r, int n) { return (lb::pushOwned<TestGC>(r.L, n), lb::Pushed{}); })
        .method("testPointer", [](const TestGC& self, const TestGC* other) { self.testPointer(other); });
}

// ---- Global functions ----

void setGlobal(lua_State* L, const char* name)
{
    // Pops the value on top of the stack, so it has to follow directly on the push it names; each
    // pair of push and setGlobal leaves the stack as it was.
    lua_setglobal(L, name);
}

void registerTraces(lua_State* L)
{
    // AnyText lets these functions take their argument as text, whichever one is called. "warning"
    // and "traceWarning" do the same thing, as do "error" and "traceError".
    lb::pushOverloads(L, [](lb::AnyText t) { trace(t.text.c_str()); });
    setGlobal(L, "trace");
    lb::pushOverloads(L, [](lb::AnyText t) { traceWarning(t.text.c_str()); });
    setGlobal(L, "warning");
    lb::pushOverloads(L, [](lb::AnyText t) { traceWarning(t.text.c_str()); });
    setGlobal(L, "traceWarning");
    // Replaces the base library's error: a script's error(...) traces and returns.
    lb::pushOverloads(L, [](lb::AnyText t) { traceError(t.text.c_str()); });
    // Since this "error" returns, the statements after it run, and a pcall around it sees no
    // failure: a script that wants to stop has to return by itself. The base library has to be
    // opened before this point, because opening it later would put its own "error" back.
    setGlobal(L, "error");
    lb::pushOverloads(L, [](lb::AnyText t) { traceError(t.text.c_str()); });
    setGlobal(L, "traceError");
}

// Finds a dialog line by key and line number, the number turned into the text form the sheets use.
// A line that is not found gives an empty text, not null, so TTCine can build its std::string from
// the result; it copies the characters at once and keeps no pointer.
const char* cineText(const std::string& key, int64_t index)
{
    const std::string lineId = luaapi::cineLineId(index);
    ri18n::DialogLine* line = ri18n::findDialogLine(key.c_str(), lineId.c_str(), nullptr);
    return line ? line->getText().c_str() : "";
}

void registerTexts(lua_State* L)
{
    // A null text becomes an empty string, because a std::string cannot be built from null;
    // scripts can join the result to other text without testing it for nil.
    lb::pushOverloads(L, [](const char* key) { return std::string(TT(key) ? TT(key) : ""); });
    setGlobal(L, "TT");
    lb::pushOverloads(L, [](const char* key) { return std::string(TU(key) ? TU(key) : ""); });
    setGlobal(L, "TU");
    lb::pushOverloads(L, [](const char* key) { return TFst(key); });
    setGlobal(L, "TFst");
    lb::pushOverloads(L, [](const std::string& key, int64_t index) { return std::string(cineText(key, index)); });
    setGlobal(L, "TTCine");
    lb::pushOverloads(L, [](const char* key, lb::OptText lineId) {
        const char* text = TD(key, lineId.text);
        return std::string(text ? text : "");
    });
    setGlobal(L, "TD");
}

void registerNodeExplorer(lua_State* L)
{
    lb::pushOverloads(L, [](r2::Node* n) { r2::im::NodeExplorer::open(n); });
    setGlobal(L, "nodeExplorer");
}

// Rounds in the current floating-point mode, which by default sends halves to the even neighbour:
// 2.5 gives 2, 3.5 gives 4 and -1.5 gives -2. This differs from math.floor(x + 0.5), which gives 3
// for 2.5.
int roundToInt(double value)
{
    const double rounded = std::nearbyint(value);
    // Written as a negated "in range" so that NaN, for which both comparisons are false, is
    // refused as well. It has to come before the cast, because converting a double outside int is
    // undefined. The rounded value is what counts: 2147483647.4 rounds to 2147483647 and passes,
    // 2147483648 throws.
    if (!(rounded >= static_cast<double>(std::numeric_limits<int>::min()) &&
          rounded <= static_cast<double>(std::numeric_limits<int>::max())))
        throw std::out_of_range("rint: no integer for " + std::to_string(value));
    return static_cast<int>(rounded);
}

void registerConversions(lua_State* L)
{
    lb::pushOverloads(L, [](double value) { return roundToInt(value); });
    setGlobal(L, "rint");
    lb::pushOverloads(L, [](const std::string& text) { return text; });
    setGlobal(L, "cpp_str");
    lb::pushOverloads(L, [](const std::string& text) { traceString(text); });
    setGlobal(L, "traceString");
}

// ---- Framework services with no instance of their own ----

void registerTweenable(lua_State* L)
{
    // A type without members, there so that the tween functions can take it as their target. Nodes
    // fit it through the addBase call in registerNode.
    lb::UsertypeBuilder(L, lb::typeOf<rs::ITweenable>(), "ITweenable");
}

void registerGarbage(lua_State* L)
{
    // "trash" queues and returns at once: the object keeps its place in the tree and can still be
    // used until the collection runs. This is the form for a script that is being called by the
    // very node it wants gone, where Node's "destroy" would act immediately.
    lb::UsertypeBuilder(L, lb::typeOf<r2::BatchElem>(), "BatchElem", lb::UsertypeBuilder::kHidden);
    lb::UsertypeBuilder(L, lb::typeOf<rd::Garbage>(), "Garbage")
        .staticFunction(
            "trash", [](r2::Node* node) { rd::Garbage::trash(node); },
            [](r2::BatchElem* element) { rd::Garbage::trash(element); });
}

void registerSys(lua_State* L)
{
    // A plain table with a function in it, not a registered type, so there are no Sys objects. The
    // table stays on top while the function is added and is then popped by setGlobal.
    lua_newtable(L);
    lb::setFunction(L, -1, "getUID", []() { return getUID(); });
    setGlobal(L, "Sys");
}

void registerTimer(lua_State* L)
{
    // The setters write the framework's own clock, not a script copy, so a write is seen by
    // whatever reads rs::Timer. "dt" is the field kr. The frame counter is unsigned in C++, so a
    // negative number from a script wraps round: -1 becomes the largest 64-bit value.
    lb::UsertypeBuilder(L, lb::typeOf<rs::Timer>(), "Timer")
        .staticVariable(
            "dt", []() { return rs::Timer::kr; }, [](double v) { rs::Timer::kr = v; })
        .staticVariable(
            "now", []() { return rs::Timer::now; }, [](double v) { rs::Timer::now = v; })
        .staticVariable(
            "frameCount", []() { return rs::Timer::frameCount; },
            [](int64_t v) { rs::Timer::frameCount = static_cast<uint64_t>(v); });
}

void registerGpuObjects(lua_State* L)
{
    // Read-only: every white-tile user reads this pointer.
    lb::UsertypeBuilder(L, lb::typeOf<r2::GpuObjects>(), "GpuObjects").staticVariable("whiteTile", []() {
        return r2::GpuObjects::whiteTile;
    });
    lb::pushOverloads(L, []() { return r2::GpuObjects::getWhiteTile(); });
    setGlobal(L, "getWhiteTile");
}

void registerFonts(lua_State* L)
{
    // Registered without constructors or a global name: scripts get fonts from getFont and hand
    // them to Text.
    lb::UsertypeBuilder(L, lb::typeOf<rd::Font>(), "Font", lb::UsertypeBuilder::kHidden);
    // Looks a font up among those already registered and loads nothing; nil comes back for an
    // unknown name. The library keeps owning the font, and keeps one that was taken out until
    // unloadAll, so a font a script still holds stays valid up to then.
    lb::pushOverloads(L, [](const char* name) {
        rd::FontLib* fonts = rd::FontLib::get();
        return fonts ? fonts->getFont(name) : nullptr;
    });
    setGlobal(L, "getFont");
}

// ---- Scene graph ----

// A read-only snapshot of the child list.
lb::Pushed pushChildren(lua_State* L, const r2::Node& node)
{
    // The table is filled from 1, as Lua expects, so three children land at 1 to 3. Each read of
    // "children" builds a new table, so take it once before a loop. Because it is separate from
    // the C++ list, a script can add or destroy children while it walks the table.
    lua_createtable(L, static_cast<int>(node.children.size()), 0);
    lua_Integer i = 1;
    for (r2::Node* child : node.children)
    {
        // Pushed as Node but boxed by refineNode as the child's finest kind. The box is weak: a
        // listed child is not kept alive by the table.
        lb::pushWeak(L, child, lb::typeOf<r2::Node>());
        lua_rawseti(L, -2, i++);
    }
    return {};
}

void registerNode(lua_State* L)
{
    using r2::Node;
    // Declaring the base lets a node go where an ITweenable is expected, such as the target of a
    // tween.
    lb::addBase<Node, rs::ITweenable>();
    declareNodeType<Node>();
    // The constructor returns a pointer the C++ side owns, so dropping the script variable does
    // not end the node; "destroy" or Garbage.trash does. Writes to x, y, the scales and the like
    // go to the fields themselves, while setPos, setScale and the other methods run the node's own
    // code.
    lb::UsertypeBuilder(L, lb::typeOf<Node>(), "Node")
        .constructors([](Node* parent) { return new Node(parent); })
        .property(
            "x", [](const Node& n) { return n.x; }, [](Node& n, double v) { n.x = v; })
        .property(
            "y", [](const Node& n) { return n.y; }, [](Node& n, double v) { n.y = v; })
        .property(
            "z", [](const Node& n) { return n.z; }, [](Node& n, double v) { n.z = v; })
        .property(
            "scaleX", [](const Node& n) { return n.scaleX; }, [](Node& n, double v) { n.scaleX = v; })
        .property(
            "scaleY", [](const Node& n) { return n.scaleY; }, [](Node& n, double v) { n.scaleY = v; })
        .property(
            "rotation", [](const Node& n) { return n.rotation; }, [](Node& n, double v) { n.rotation = v; })
        .property(
            "alpha", [](const Node& n) { return n.alpha; }, [](Node& n, double v) { n.alpha = v; })
        .property(
            "visible", [](const Node& n) { return n.visible; }, [](Node& n, bool v) { n.visible = v; })
        .property(
            "trsDirty", [](const Node& n) { return n.trsDirty; }, [](Node& n, bool v) { n.trsDirty = v; })
        // The tree's own links and ids are read-only: a write would break it.
        .property("uid", [](const Node& n) { return n.uid; })
        .property(
            "name", [](const Node& n) { return n.name; }, [](Node& n, const Str& v) { n.name.set(v); },
            [](Node& n, const char* v) { n.name.set(v); })
        .property("parent", [](const Node& n) { return n.parent; })
        .property("vars",
                  [](lb::Raw r, Node& n) {
                      // The vars are a member of the node and have no life of their own, so the
                      // node is passed as the owner of the box: once the node is gone, a script
                      // that kept its vars no longer reaches them.
                      lb::pushWeak(r.L, &n.vars, lb::typeOf<rd::Vars>(), &n);
                      return lb::Pushed{};
                  })
        .property("children", [](lb::Raw r, const Node& n) { return pushChildren(r.L, n); })
        .method("destroy", [](Node& n) { n.destroy(); })
        .method("width", [](Node& n) { return n.width(); })
        .method("height", [](Node& n) { return n.height(); })
        .method("show", [](Node& n) { n.show(); })
        .method("hide", [](Node& n) { n.hide(); })
        .method("destroyAllChildren", [](Node& n) { n.destroyAllChildren(); })
        .method("getBounds", [](Node& n, Node* relativeTo) { return n.getBounds(relativeTo); })
        .method("setPos", [](Node& n, double x, double y, double z) { n.setPos(x, y, z); })
        .method("setScale", [](Node& n, double sx, double sy) { n.setScale(sx, sy); })
        .method("setScaleX", [](Node& n, double s) { n.setScaleX(s); })
        .method("setScaleY", [](Node& n, double s) { n.setScaleY(s); })
        .method("setUniformScale", [](Node& n, double s) { n.setUniformScale(s); })
        .method("setAlpha", [](Node& n, float a) { n.setAlpha(a); })
        .method("getSize", [](Node& n) { return n.getSize(); })
        .method("toFront", [](Node& n) { n.toFront(); })
        .method("toBack", [](Node& n) { n.toBack(); })
        .method(
            "setName", [](Node& n, const char* text) { n.setName(text); },
            [](Node& n, const std::string& text) { n.setName(text); },
            [](Node& n, const Str& text) { n.setName(text); })
        .method(
            "setUniqueName", [](Node& n, const char* text) { n.setUniqueName(text); },
            [](Node& n, const std::string& text) { n.setUniqueName(text); })
        .method("syncAllMatrix", [](Node& n, bool force) { n.syncAllMatrix(force); })
        .method("getGlobalMatrix", [](Node& n) { return n.getGlobalMatrix(); })
        .method("findByName", [](Node& n, const char* name) { return n.findByName(name); })
        .method("removeBhv", [](Node& n) { n.removeBhv(); });
}

void registerScene(lua_State* L)
{
    lb::addBase<r2::Scene, r2::Node>();
    declareNodeType<r2::Scene>();
    lb::UsertypeBuilder(L, lb::typeOf<r2::Scene>(), "Scene").constructors([](lb::Raw r, r2::Node* parent) {
        // Boxed with a release function, unlike the other nodes, because a scene may be made
        // without a parent, and then nothing in the graph would ever end it. releaseScene decides
        // when the box goes.
        lb::pushHeap(r.L, new r2::Scene(parent), lb::typeOf<r2::Scene>(), &releaseScene);
        return lb::Pushed{};
    });
}

void checkBlendMode(int mode)
{
    checkRange(mode, kBlendModeCount, "blendmode");
}

void registerSprite(lua_State* L)
{
    using r2::Sprite;
    lb::addBase<Sprite, r2::Node>();
    declareNodeType<Sprite>();
    // Reading "color" gives a copy, so s.color.r = 1 changes that copy and not the sprite. A
    // script has to take the colour, change it and assign it back, or call setColor.
    lb::UsertypeBuilder(L, lb::typeOf<Sprite>(), "Sprite")
        .constructors([](r2::Node* parent) { return new Sprite(parent); })
        .property(
            "color", [](const Sprite& s) { return s.color; }, [](Sprite& s, const r::Color& c) { s.color = c; })
        .property(
            "depthRead", [](const Sprite& s) { return s.depthRead; }, [](Sprite& s, bool v) { s.depthRead = v; })
        .property(
            "depthWrite", [](const Sprite& s) { return s.depthWrite; }, [](Sprite& s, bool v) { s.depthWrite = v; })
        .property(
            "killAlpha", [](const Sprite& s) { return s.killAlpha; }, [](Sprite& s, bool v) { s.killAlpha = v; })
        .property(
            "blendmode", [](const Sprite& s) { return s.blendmode; },
            [](Sprite& s, int mode) {
                // Checked before the write, so a refused mode raises the error and leaves the
                // sprite's old blend mode in place.
                checkBlendMode(mode);
                s.blendmode = mode;
            })
        .method(
            "setColor", [](Sprite& s, int rgb, float alpha) { s.setColor(rgb, alpha); },
            [](Sprite& s, const r::Color& c) { s.setColor(c); })
        .method("blendAdd", [](Sprite& s) { s.blendAdd(); })
        .method("blendAlpha", [](Sprite& s) { s.blendAlpha(); })
        .method("blendMultiply", [](Sprite& s) { s.blendMultiply(); })
        .method("texFilterLinear", [](Sprite& s) { s.texFilterLinear(); })
        .method("texFilterNearest", [](Sprite& s) { s.texFilterNearest(); });
}

// Players reach scripts from the bitmap that holds them ("play" of ABitmap).
void registerTileAnimPlayer(lua_State* L)
{
    // Has no constructor and a single method: the player belongs to its ABitmap, and a script gets
    // it as the result of "play".
    lb::UsertypeBuilder(L, lb::typeOf<rd::TileAnimPlayer>(), "TileAnimPlayer")
        .method("unsync", [](rd::TileAnimPlayer& p) { p.unsync(); });
}

void registerBitmap(lua_State* L)
{
    using r2::Bitmap;
    lb::addBase<Bitmap, r2::Sprite>();
    declareNodeType<Bitmap>();
    // setScale and setUniformScale are bound again although Node has them: through a Bitmap
    // reference the names are looked up in Bitmap first, so its own versions are the ones called
    // for bitmaps.
    lb::UsertypeBuilder(L, lb::typeOf<Bitmap>(), "Bitmap")
        .constructors([](r2::Node* parent) { return new Bitmap(parent); })
        // A write goes through setTile without ownership, so the bitmap never releases a
        // tile it was lent (the shared white tile above all).
        .property(
            "tile", [](const Bitmap& b) { return b.tile; }, [](Bitmap& b, r2::Tile* t) { b.setTile(t, false); })
        .staticFunction("fromImageFile",
                        [](const char* path, r2::Node* parent, int filter) {
                            // The filter comes as a plain number, so it is checked before the
                            // cast; a value outside the enumeration raises an error before the
                            // file is touched.
                            checkRange(filter, r2::kTexFilterCount, "texture filter");
                            return Bitmap::fromImageFile(path, parent, static_cast<r2::TexFilter>(filter));
                        })
        // Owning a tile a script passes would own it twice: the bitmap owns a pooled copy.
        .staticFunction("fromTile",
                        [](r2::Tile* tile, r2::Node* parent, bool owns) {
                            if (owns && tile)
                                return Bitmap::fromTile(tile->clone(), parent, true);
                            // Also reached when owns is true but the tile is nil: there is nothing
                            // to clone, so the bitmap is made with no tile and owns none.
                            return Bitmap::fromTile(tile, parent, false);
                        })
        .method("setUniformScale", [](Bitmap& b, double s) { b.setUniformScale(s); })
        .method("setScale", [](Bitmap& b, double sx, double sy) { b.setScale(sx, sy); })
        .method(
            "setCenterRatio", [](Bitmap& b, double rx, double ry) { b.setCenterRatio(rx, ry); },
            [](Bitmap& b, const Vector2& r) { b.setCenterRatio(r); });
}

void registerGraphics(lua_State* L)
{
    using r2::Graphics;
    lb::addBase<Graphics, r2::Sprite>();
    declareNodeType<Graphics>();
    lb::UsertypeBuilder(L, lb::typeOf<Graphics>(), "Graphics")
        .constructors([](r2::Node* parent) { return new Graphics(parent); })
        .method(
            "drawLine",
            [](Graphics& g, float x1, float y1, float x2, float y2, float thickness) {
                g.drawLine(x1, y1, x2, y2, thickness);
            },
            [](Graphics& g, const Vector3& a, const Vector3& b, float thickness) { g.drawLine(a, b, thickness); })
        .method(
            "setDefaultColor", [](Graphics& g, const r::Color& c) { g.setDefaultColor(c); },
            [](Graphics& g, int rgb, float alpha) { g.setDefaultColor(rgb, alpha); });
}

void registerGraphics3D(lua_State* L)
{
    using r3::Graphics3D;
    lb::addBase<Graphics3D, r2::Node>();
    declareNodeType<Graphics3D>();
    // The same two functions are registered under both names below, so "setGeomColor" and
    // "setDefaultColor" do one and the same thing. A change to one of these lambdas changes both
    // names.
    auto byColor = [](Graphics3D& g, const r::Color& c) { g.setDefaultColor(c); };
    auto byRgb = [](Graphics3D& g, int rgb, float alpha) { g.setDefaultColor(rgb, alpha); };
    lb::UsertypeBuilder(L, lb::typeOf<Graphics3D>(), "Graphics3D")
        .constructors([](r2::Node* parent) { return new Graphics3D(parent); })
        .method("setDefaultColor", byColor, byRgb)
        .method("setGeomColor", byColor, byRgb)
        .method("drawLine", [](Graphics3D& g, const Vector3& a, const Vector3& b, float thickness) {
            g.drawLine(a, b, thickness);
        });
}

void registerTile(lua_State* L)
{
    using r2::Tile;
    // There is no constructor: tiles come from a TileLib, a bitmap or getWhiteTile. The setters
    // write into the tile the script was given, not into a copy, so a change to a shared tile
    // reaches its other holders; the white tile is the one to leave alone.
    lb::UsertypeBuilder(L, lb::typeOf<Tile>(), "Tile")
        .property(
            "x", [](const Tile& t) { return t.x; }, [](Tile& t, double v) { t.x = v; })
        .property(
            "y", [](const Tile& t) { return t.y; }, [](Tile& t, double v) { t.y = v; })
        .property(
            "width", [](const Tile& t) { return t.width; }, [](Tile& t, double v) { t.width = v; })
        .property(
            "height", [](const Tile& t) { return t.height; }, [](Tile& t, double v) { t.height = v; })
        .property(
            "dx", [](const Tile& t) { return t.dx; }, [](Tile& t, double v) { t.dx = v; })
        .property(
            "dy", [](const Tile& t) { return t.dy; }, [](Tile& t, double v) { t.dy = v; })
        .property(
            "u1", [](const Tile& t) { return t.u1; }, [](Tile& t, double v) { t.u1 = v; })
        .property(
            "v1", [](const Tile& t) { return t.v1; }, [](Tile& t, double v) { t.v1 = v; })
        .property(
            "u2", [](const Tile& t) { return t.u2; }, [](Tile& t, double v) { t.u2 = v; })
        .property(
            "v2", [](const Tile& t) { return t.v2; }, [](Tile& t, double v) { t.v2 = v; });
}

void registerText(lua_State* L)
{
    using r2::Text;
    lb::addBase<Text, r2::Sprite>();
    declareNodeType<Text>();
    lb::UsertypeBuilder builder(L, lb::typeOf<Text>(), "Text");
    // The builder has a name here because the alignment constants are added to the same type in a
    // loop after this chain.
    builder
        .constructors([](rd::Font* font, const char* text, r2::Node* parent) { return new Text(font, text, parent); })
        .method("addDropShadow", [](Text& t, float dx, float dy, const r::Color& c) { t.addDropShadow(dx, dy, c); })
        .method("setText", [](Text& t, const char* text) { return t.setText(text); })
        .method("getText", [](const Text& t) { return t.getText(); })
        .method("setFontSize", [](Text& t, std::optional<float> size) { t.setFontSize(size); })
        .method("getFontSize", [](const Text& t) { return t.getFontSize(); })
        .method("setBlockAlign", [](Text& t, int flags) { t.setBlockAlign(flags); });
    // Read-only: a write would change the flags every script aligns with.
    const std::pair<const char*, r2::TextAlign> kAligns[] = {
        {"ALIGN_LEFT", r2::ALIGN_LEFT},     {"ALIGN_TOP", r2::ALIGN_TOP},         {"ALIGN_RIGHT", r2::ALIGN_RIGHT},
        {"ALIGN_BOTTOM", r2::ALIGN_BOTTOM}, {"ALIGN_HCENTER", r2::ALIGN_HCENTER}, {"ALIGN_VCENTER", r2::ALIGN_VCENTER},
        {"ALIGN_CENTER", r2::ALIGN_CENTER}};
    // The flags are copied into the getter, because the table is local and gone when a script
    // reads the value. The int turns the enumeration into a plain number, which is what
    // setBlockAlign takes.
    for (const auto& [name, flags] : kAligns)
        builder.staticVariable(name, [flags = flags]() { return int(flags); });
}

// ---- Tweens ----

// The self of Tweener's members: a Tweener, or the type table itself standing for the
// framework's tweener.
struct TweenerSelf
{
    // Not null once Arg has filled it: get either finds a tweener or throws, so the functions
    // below use it without a test.
    rd::Tweener* tweener;
};

} // namespace

namespace lua {

// Makes both call forms work: Tweener:create(...) passes the type table as self and reaches
// rs::tweener, while t:create(...) on a Tweener object uses that object. check decides whether the
// argument fits, and get then picks the tweener.
template <>
struct Arg<TweenerSelf>
{
    static bool check(lua_State* L, int i)
    {
        // A Tweener box that liveObject turns down is no table either, so it fails the next test
        // and does not fall back to the framework's tweener.
        if (liveObject(L, i, typeOf<rd::Tweener>()))
            return true;
        if (lua_type(L, i) != LUA_TTABLE)
            return false;
        // Compares by identity, without metamethods, so a table a script made itself is not
        // mistaken for the type. The pushed table shifts negative indexes, so i has to be counted
        // from the bottom of the stack; the pop then restores the depth before returning.
        lua_getfield(L, LUA_REGISTRYINDEX, kTweenerTable);
        const bool same = lua_rawequal(L, i, -1);
        lua_pop(L, 1);
        return same;
    }
    static TweenerSelf get(lua_State* L, int i)
    {
        // Null here means that check let the type table through, so the framework's tweener is
        // meant.
        if (auto* t = static_cast<rd::Tweener*>(toObject(L, i, typeOf<rd::Tweener>())))
            return {t};
        // The table exists from registration on, but the tweener behind it may not. Throwing turns
        // such a call into a script error instead of a call on a null pointer.
        if (!rs::tweener)
            throw std::runtime_error("the framework's tweener is not running");
        return {rs::tweener};
    }
};

} // namespace lua

namespace {

// Accepts 0 to 18, the numbers of the TType table. The functions below call it first, so a bad
// type raises an error before a tween exists.
void checkEasing(int type)
{
    checkRange(type, rd::TTypeCount, "TType");
}

void registerTweener(lua_State* L)
{
    using rs::ITweenable;
    lb::UsertypeBuilder builder(L, lb::typeOf<rd::Tweener>(), "Tweener");
    // Bound as static functions with self as an ordinary first argument, because self may be the
    // type table and not just a Tweener object. The delayed forms take the delay before the
    // target.
    builder
        .staticFunction("create",
                        [](TweenerSelf self, ITweenable* target, int var, double to, int type, double duration,
                           bool allowDuplicate) {
                            checkEasing(type);
                            return self.tweener->create(target, var, to, type, duration, allowDuplicate);
                        })
        .staticFunction("createFromTo",
                        [](TweenerSelf self, ITweenable* target, int var, double from, double to, int type,
                           double duration, bool allowDuplicate) {
                            checkEasing(type);
                            return self.tweener->createFromTo(target, var, from, to, type, duration, allowDuplicate);
                        })
        .staticFunction("delay",
                        [](TweenerSelf self, double delay, ITweenable* target, int var, double to, int type,
                           double duration, bool allowDuplicate) {
                            checkEasing(type);
                            return self.tweener->delay(delay, target, var, to, type, duration, allowDuplicate);
                        })
        .staticFunction("delayFromTo", [](TweenerSelf self, double delay, ITweenable* target, int var, double from,
                                          double to, int type, double duration, bool allowDuplicate) {
            checkEasing(type);
            return self.tweener->delayFromTo(delay, target, var, from, to, type, duration, allowDuplicate);
        });
    // From here on check recognises the table. The registry holds its own reference, so a script
    // that puts something else in the global Tweener does not change which table counts as the
    // type.
    lua_pushvalue(L, builder.typeTable());
    lua_setfield(L, LUA_REGISTRYINDEX, kTweenerTable);
}

void registerTween(lua_State* L)
{
    lb::UsertypeBuilder(L, lb::typeOf<rd::Tween>(), "Tween")
        .property(
            "to", [](const rd::Tween& t) { return t.to; }, [](rd::Tween& t, double v) { t.to = v; })
        .property(
            "nbPlays", [](const rd::Tween& t) { return t.nbPlays; }, [](rd::Tween& t, int v) { t.nbPlays = v; });
}

// ---- Services ----

lb::Pushed sameMatrix(lua_State* L)
{
    // The matrix was changed in place, and this returns the caller's own box rather than a copy,
    // so the result and the argument are one matrix. Index 1 is the matrix because Raw takes up no
    // argument of its own; a function that has the matrix elsewhere cannot use this.
    lua_pushvalue(L, 1);
    return {};
}

void registerColorLib(lua_State* L)
{
    lb::UsertypeBuilder(L, lb::typeOf<rd::ColorLib>(), "ColorLib")
        .constructors([]() { return rd::ColorLib(); })
        .staticFunction("colorHSV",
                        [](lb::Raw r, Matrix44& m, float hue, float saturation, float value) {
                            rd::ColorLib::colorHSV(m, hue, saturation, value);
                            return sameMatrix(r.L);
                        })
        .staticFunction("colorColorize",
                        [](lb::Raw r, Matrix44& m, int64_t rgb, float amount, float add, float alpha) {
                            // Keeps the low 32 bits. The value is taken as 64 bits so that a hex
                            // literal with its top bit set, such as 0xFF336699, arrives as a
                            // positive number and is not out of range for an int.
                            rd::ColorLib::colorColorize(m, static_cast<uint32_t>(rgb), amount, add, alpha);
                            return sameMatrix(r.L);
                        })
        // Unsigned, so 0xAARRGGBB compares with hex literals whatever the alpha.
        .staticFunction(
            "toInt", [](const char* text) { return static_cast<int64_t>(rd::ColorLib::toInt(text)); },
            [](const r::Color& c) { return static_cast<int64_t>(rd::ColorLib::toInt(c)); });
}

void registerTileLib(lua_State* L)
{
    // Libraries live in the global list like loaded ones, never in Lua memory.
    lb::UsertypeBuilder(L, lb::typeOf<rd::TileLib>(), "TileLib")
        .constructors([]() { return new rd::TileLib(); })
        .method("getTile", [](rd::TileLib& lib, const char* name, int frame, float px, float py, r2::Tile* out) {
            return lib.getTile(name, frame, px, py, out);
        });
}

void registerSig(lua_State* L)
{
    lb::UsertypeBuilder(L, lb::typeOf<rd::SignalHandler>(), "SignalHandler", lb::UsertypeBuilder::kHidden);
    // The signal is owned by the script's box. Handlers are wrapped by callbackOf, so a failing
    // script function is reported and throws nothing into "trigger". The form of "add" with a name
    // is the one to use when the handler is to be taken off again with "remove".
    lb::UsertypeBuilder(L, lb::typeOf<rd::Sig>(), "Sig")
        .constructors([](lb::Raw r) { return (lb::pushOwned<rd::Sig>(r.L), lb::Pushed{}); })
        .method(
            "add", [](rd::Sig& s, lb::Function fn) { return s.add(callbackOf(std::move(fn))); },
            [](rd::Sig& s, const char* name, lb::Function fn) { return s.add(name, callbackOf(std::move(fn))); })
        .method("remove", [](rd::Sig& s, const char* name) { s.remove(name); })
        .method("addOnce", [](rd::Sig& s, lb::Function fn) { return s.addOnce(callbackOf(std::move(fn))); })
        .method("trigger", [](rd::Sig& s) { s.trigger(); })
        .method("clear", [](rd::Sig& s) { s.clear(); });
}

void registerRand(lua_State* L)
{
    lb::UsertypeBuilder(L, lb::typeOf<rd::Rand>(), "Rand")
        .staticFunction("get", []() { return rd::Rand::get(); })
        .method("dice", [](rd::Rand& r, int min, int max) { return r.dice(min, max); })
        .method("diceF", [](rd::Rand& r, float min, float max) { return r.diceF(min, max); })
        // An integer goes to the integer form, any other number to the float form.
        .method("pc", [](lb::Raw raw, rd::Rand& r, double p) {
            // Looks at the stack because p has already become a double, where 50 and 50.0 are
            // alike. Lua keeps them apart: 50 goes to the integer form and 50.0 to the float one.
            // Index 2 is p, as self is at 1.
            if (lua_isinteger(raw.L, 2))
            {
                const lua_Integer percent = lua_tointeger(raw.L, 2);
                // Clamps before narrowing, since a cast alone would drop the high bits: 4294967296
                // would turn into 0, while here it becomes 2147483647. Negative values below the
                // int range stop at its minimum in the same way.
                const int clamped = percent > std::numeric_limits<int>::max()   ? std::numeric_limits<int>::max()
                                    : percent < std::numeric_limits<int>::min() ? std::numeric_limits<int>::min()
                                                                                : static_cast<int>(percent);
                return r.pc(clamped);
            }
            return r.pc(static_cast<float>(p));
        });
}

void registerABitmap(lua_State* L)
{
    using rd::ABitmap;
    lb::addBase<ABitmap, r2::Bitmap>();
    declareNodeType<ABitmap>();
    lb::UsertypeBuilder(L, lb::typeOf<ABitmap>(), "ABitmap")
        // The player is a member: its box dies with the bitmap, pooled or deleted.
        .method("play",
                [](lb::Raw r, ABitmap& b, const char* anim, bool loop) {
                    lb::pushWeak(r.L, &b.play(anim, loop), lb::typeOf<rd::TileAnimPlayer>(), &b);
                    return lb::Pushed{};
                })
        .method("stop", [](ABitmap& b) { b.stop(); })
        .method("set", [](ABitmap& b, rd::TileLib* lib, const std::string& anim, int position,
                          bool stopFirst) { b.set(lib, anim, position, stopFirst); })
        .method("setFlippedX", [](ABitmap& b, bool on) { b.setFlippedX(on); })
        .method("setFlippedY", [](ABitmap& b, bool on) { b.setFlippedY(on); })
        .method("andDestroy", [](ABitmap& b) { return b.andDestroy(); })
        .method("getLib", [](ABitmap& b) { return b.getLib(); });
}

void registerPromise(lua_State* L)
{
    using rd::Promise;
    // All three ways to make a promise go through pushPromise, so the script's box owns the result
    // and releasePromise ends it. The values given to getSuccess and getFailure are moved into the
    // promise.
    lb::UsertypeBuilder(L, lb::typeOf<Promise>(), "Promise")
        .constructors([](lb::Raw r) { return pushPromise(r.L, new Promise()); })
        .staticFunction("getSuccess",
                        [](lb::Raw r, lb::AnyValue v) {
                            return pushPromise(r.L, Promise::getSuccess(std::move(v.value)));
                        })
        .staticFunction("getFailure",
                        [](lb::Raw r, lb::AnyValue v) {
                            return pushPromise(r.L, Promise::getFailure(std::move(v.value)));
                        })
        .method("isSettled", [](const Promise& p) { return p.isSettled(); })
        // A promise a script owns stays with its box, which frees it once collected and
        // settled; one lent by C++ goes to the collector as it asks.
        .method("autoReleased", [](lb::Raw r, Promise& p) {
            lb::Box* box = lb::boxAt(r.L, 1);
            if (!box || box->kind != lb::Box::Heap)
                p.autoReleased();
            // Returns the promise it was called on, as the same box, so the call can stand at the
            // end of a chain or in a return.
            lua_pushvalue(r.L, 1);
            return lb::Pushed{};
        });
}

void registerVars(lua_State* L)
{
    using rd::Vars;
    // A Vars made here belongs to its box, unlike the one a node's "vars" lends. The integer form
    // of setBool treats 0 as false, where Lua itself counts 0 as true: setBool(key, 0) stores
    // false.
    lb::UsertypeBuilder(L, lb::typeOf<Vars>(), "Vars")
        .constructors([](lb::Raw r) { return (lb::pushOwned<Vars>(r.L), lb::Pushed{}); })
        .method("setString", [](Vars& v, const char* key, const char* text) { v.setString(key, text); })
        .method(
            "setInt", [](Vars& v, const char* key, int value) { v.setInt(key, value); },
            [](Vars& v, const std::string& key, int value) { v.setInt(key.c_str(), value); })
        .method("setFloat", [](Vars& v, const char* key, float value) { v.setFloat(key, value); })
        .method(
            "setBool", [](Vars& v, const char* key, bool value) { v.setBool(key, value); },
            [](Vars& v, const char* key, int value) { v.setBool(key, value != 0); })
        .method("getString",
                [](const Vars& v, const char* key, const char* def) {
                    // The text is copied into a std::string before it reaches the script; a null
                    // result, which has no string form, becomes the empty string.
                    const char* text = v.getString(key, def);
                    return std::string(text ? text : "");
                })
        .method("getInt", [](const Vars& v, const char* key, int def) { return v.getInt(key, def); })
        .method("getFloat", [](const Vars& v, const char* key, float def) { return v.getFloat(key, def); })
        .method("getBool", [](const Vars& v, const char* key, bool def) { return v.getBool(key, def); })
        .method("has", [](const Vars& v, const char* key) { return v.has(key); })
        .method("hasTag", [](const Vars& v, const char* tag) { return v.hasTag(tag); })
        .method("setTag", [](Vars& v, const char* tag, bool on) { v.setTag(tag, on); })
        .method("addTag", [](Vars& v, const char* tag) { v.addTag(tag); });
}

} // namespace

// Fills one Lua state with all the bindings above. Base types come before the types built on them:
// ITweenable, then Node, then Scene, Sprite and Graphics3D, then Bitmap, Graphics and Text, and
// ABitmap after Bitmap. Put a new type after its base.
void LuaScriptHost::injectR(lua_State* L)
{
    // The order scripts and the other bindings rely on; the hook marked in a comment is where
    // the node explorer joins.
    registerTransparencyType(L);
    registerStr(L);
    registerVectors(L);
    registerHiddenValues(L);
    registerMatrix(L);
    registerColor(L);
    registerDirection(L);
    registerTraces(L);
    registerTexts(L);
    registerNodeExplorer(L); // hook: "nodeExplorer", with the node explorer
    registerConversions(L);
    registerTVar(L);
    registerTweenable(L);
    // Takes nodes although Node is registered further down. That works because the bound function
    // runs when a script calls it, after the whole list is done.
    registerGarbage(L);
    registerSys(L);
    registerTimer(L);
    registerGpuObjects(L);
    registerFonts(L);
    registerNode(L);
    registerScene(L);
    registerSprite(L);
    registerTileAnimPlayer(L);
    registerBitmap(L);
    registerGraphics(L);
    registerGraphics3D(L);
    registerTile(L);
    registerText(L);
    registerTType(L);
    registerTweener(L);
    registerTween(L);
    registerColorLib(L);
    registerTileLib(L);
    registerSig(L);
    registerRand(L);
    registerABitmap(L);
    registerPromise(L);
    registerVars(L);
    registerTestGC(L);
}

} // namespace rd
