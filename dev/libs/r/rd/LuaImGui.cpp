// LuaScriptHost::injectImGui: the "ImGui" table of the scripts (pointer holders, the two vector
// types, the enumerator constants of the linked Dear ImGui, two icon texts and the functions),
// with the guards that keep a script away from Dear ImGui's aborting checks (see LuaImGui.h).

#include "rd/LuaImGui.h"

#include "Color.h"
#include "engine_cpp/1-math/geo_vectors.h"
#include "r2/Im.h"
#include "rd/LuaScriptHost.h"
#include "rd/PointerWrapper.h"
#include "rd/Vars.h"
#include "rs/Trace.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace rd {

// ---- Pointer handles ----

namespace lua {

namespace {

// One holder can have two live handles, one from GetPtr and one from GetVoidPtr. The caches are
// keyed by the holder alone, so each sort needs a table of its own, or the second call would be
// answered with the handle of the first.
constexpr const char* kTypedHandles = "rd.lua.pointers.typed";
constexpr const char* kUntypedHandles = "rd.lua.pointers.untyped";

// A table with weak keys (holder -> handle): the handle refers to its holder only through its
// user value, so the pair goes together once nothing else holds either.
void pushHandleCache(lua_State* L, const char* name)
{
    // Both ways out leave exactly one more value on the stack, the cache table, which
    // pushPointerHandle later removes. The table is made on first use and kept in the registry,
    // where scripts do not reach it by ordinary means.
    if (lua_getfield(L, LUA_REGISTRYINDEX, name) == LUA_TTABLE)
        return;
    lua_pop(L, 1);
    lua_newtable(L);
    // The mode "k" makes only the keys weak. Lua marks a value in such a table only if its key is
    // reachable from elsewhere, so a handle that refers back to its holder does not keep the entry
    // alive. With strong keys no holder used here would ever be collected.
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    // lua_setfield pops the value it stores, so a second reference is pushed first and one stays
    // behind for the caller.
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, name);
}

// The __tostring of handles. A script can fetch nothing but a handle through it in normal use, yet
// argument 1 is still tested: a value of another type prints a null address and 0 bytes. The
// length is narrowed to int because the %d of lua_pushfstring takes an int.
int handleToString(lua_State* L)
{
    const PointerHandle* handle = toPointerHandle(L, 1);
    lua_pushfstring(L, "pointer: %p (%d bytes)", handle ? handle->address : nullptr,
                    handle ? static_cast<int>(handle->bytes) : 0);
    return 1;
}

} // namespace

// Answers null for a value that is not a handle instead of raising a Lua error, which lets the Arg
// checks below use it to turn down an overload quietly. The result points into the Lua userdata,
// so it is good only while that value is kept alive, for example by its stack slot.
PointerHandle* toPointerHandle(lua_State* L, int index)
{
    return static_cast<PointerHandle*>(luaL_testudata(L, index, kPointerHandleMeta));
}

// Leaves one value on the stack, the handle of the holder at holderIndex. The first call for a
// holder builds it and later calls return the same userdata, so a script that asks for the pointer
// each frame creates no new garbage and equal pointers compare equal in Lua.
void pushPointerHandle(lua_State* L, int holderIndex, const PointerHandle& handle)
{
    // Made absolute before anything is pushed, as a relative index would point elsewhere once the
    // cache table is on the stack.
    holderIndex = lua_absindex(L, holderIndex);
    pushHandleCache(L, handle.kind == PointeeKind::Void ? kUntypedHandles : kTypedHandles);
    lua_pushvalue(L, holderIndex);
    // On a hit the cached handle is returned as it stands and the handle argument is ignored. This
    // relies on the address and the size of a holder's block staying the same after its first
    // handle was made.
    if (lua_rawget(L, -2) == LUA_TUSERDATA)
    {
        lua_remove(L, -2);
        return;
    }
    // Drops the nil of the failed lookup, so the cache table is on top again.
    lua_pop(L, 1);
    // The one user value slot asked for here is filled below with the holder.
    new (lua_newuserdatauv(L, sizeof(PointerHandle), 1)) PointerHandle(handle);
    // True only the first time the name is seen in this Lua state, so the fields are set once. In
    // both cases the metatable is left on the stack for lua_setmetatable.
    if (luaL_newmetatable(L, kPointerHandleMeta))
    {
        lua_pushliteral(L, "pointer");
        lua_setfield(L, -2, "__name");
        lua_pushcfunction(L, handleToString);
        lua_setfield(L, -2, "__tostring");
        Vantu::luabudget::protectMetatable(L, "pointer");
    }
    lua_setmetatable(L, -2);
    // The handle holds a raw address into memory that belongs to the holder. Storing the holder as
    // its user value keeps that memory alive for as long as a script keeps the handle, even if it
    // has dropped the holder itself.
    lua_pushvalue(L, holderIndex);
    lua_setiuservalue(L, -2, 1);
    // The stack here is cache, handle. Pushing the holder and a copy of the handle makes it cache,
    // handle, holder, handle, which puts the cache at -4 for lua_rawset. That call pops the pair,
    // and removing the cache at -2 leaves the handle alone.
    lua_pushvalue(L, holderIndex);
    lua_pushvalue(L, -2);
    lua_rawset(L, -4);
    lua_remove(L, -2);
}

} // namespace lua

namespace {

namespace lb = rd::lua;

// ---- Scopes opened by scripts ----

enum class Scope : uint8_t
{
    // These values index kOpeners and kClosers, so a new scope needs an entry at the same position
    // in both arrays, and a case in endScope. If it is a window of its own it belongs in
    // isWindowScope too.
    Window,
    Child,
    Group,
    Combo,
    Popup,
    Menu,
    MenuBar,
    MainMenuBar,
    Tooltip,
    Tree,
    Id,
    ItemWidth,
    TextWrapPos,
    AllowKeyboardFocus,
    ButtonRepeat,
    ClipRect,
    Count,
};

// The call that opens each scope, and the one that closes it.
constexpr const char* kOpeners[] = {
    "Begin",
    "BeginChild",
    "BeginGroup",
    "BeginCombo",
    "BeginPopup",
    "BeginMenu",
    "BeginMenuBar",
    "BeginMainMenuBar",
    "BeginTooltip",
    "TreeNode",
    "PushID",
    "PushItemWidth",
    "PushTextWrapPos",
    "PushAllowKeyboardFocus",
    "PushButtonRepeat",
    "PushClipRect",
};
constexpr const char* kClosers[] = {
    "End",
    "EndChild",
    "EndGroup",
    "EndCombo",
    "EndPopup",
    "EndMenu",
    "EndMenuBar",
    "EndMainMenuBar",
    "EndTooltip",
    "TreePop",
    "PopID",
    "PopItemWidth",
    "PopTextWrapPos",
    "PopAllowKeyboardFocus",
    "PopButtonRepeat",
    "PopClipRect",
};
// These compare lengths only. Two entries that have changed places would still compile and would
// put the wrong names into the messages.
static_assert(std::size(kOpeners) == static_cast<size_t>(Scope::Count));
static_assert(std::size(kClosers) == static_cast<size_t>(Scope::Count));

// A scope a script has opened and not yet closed. The context and the frame number are kept with
// it because Dear ImGui's stacks belong to one context and a record means nothing once that frame
// is over.
struct OpenScope
{
    Scope scope;
    ImGuiContext* context;
    int frame;
};

// Shared by the functions below, oldest scope first and innermost last. It mirrors what scripts
// have opened in Dear ImGui, so it must change together with the matching ImGui call: openScope
// follows a successful opener, and closeScope precedes the closer.
std::vector<OpenScope> s_scopes;

// True only for a record of the present context, inside a running frame, with the same frame
// count. A record from frame 41 is stale in frame 42, and between frames no record is current.
bool isCurrent(const OpenScope& open)
{
    ImGuiContext* context = ImGui::GetCurrentContext();
    return open.context == context && context && context->WithinFrameScope && open.frame == context->FrameCount;
}

// The header's counters follow the records.
void synced()
{
    // Has to run after each change of s_scopes, since the header's code sees only these two
    // numbers. The base is lowered when records below it have vanished, otherwise closeScope would
    // compare against a depth that no longer exists and refuse a proper close.
    luaimgui::detail::openCount = s_scopes.size();
    if (luaimgui::detail::base > s_scopes.size())
        luaimgui::detail::base = s_scopes.size();
}

// Removes old records from the front, stopping at the first current one. Records are appended in
// time order, so those of an earlier frame lie before those of this one. Nothing is closed in Dear
// ImGui here, because the stacks these records described belong to a frame that has passed.
void dropStale()
{
    while (!s_scopes.empty() && !isCurrent(s_scopes.front()))
        s_scopes.erase(s_scopes.begin());
    synced();
}

// Records a scope that Dear ImGui has just opened. It reads the context without a test and so may
// be called only inside a frame, which def ensures by calling requireFrame before the bound
// function. Stale records go first, so the new one never lands on top of leftovers.
void openScope(Scope scope)
{
    dropStale();
    ImGuiContext* context = ImGui::GetCurrentContext();
    s_scopes.push_back({scope, context, context->FrameCount});
    synced();
}

// Refuses a close that does not match the innermost scope the running script opened.
void closeScope(Scope scope)
{
    dropStale();
    const char* closer = kClosers[static_cast<size_t>(scope)];
    // Records below the base belong to whoever was running before this script, so they are out of
    // its reach. With two records and a base of 2, an End is refused although a window is open,
    // because this script did not open it.
    if (s_scopes.size() <= luaimgui::detail::base)
        throw std::runtime_error(std::string("ImGui: ") + closer + " without " + kOpeners[static_cast<size_t>(scope)]);
    const Scope innermost = s_scopes.back().scope;
    // Scopes must close in reverse order. After Begin and BeginGroup, an End is refused with the
    // advice to call EndGroup first. The throw comes before the pop, and the bound closers call
    // closeScope before ImGui, so a refused close changes neither the records nor Dear ImGui.
    if (innermost != scope)
        throw std::runtime_error(std::string("ImGui: ") + closer + " while " +
                                 kOpeners[static_cast<size_t>(innermost)] + " is open (call " +
                                 kClosers[static_cast<size_t>(innermost)] + " first)");
    s_scopes.pop_back();
    synced();
}

// Tells which scopes are windows with stacks of their own in Dear ImGui. MainMenuBar counts
// because it makes a window, while MenuBar only draws inside the window that is already current.
// Groups, trees and the pushed settings also live within an existing window.
bool isWindowScope(Scope scope)
{
    return scope == Scope::Window || scope == Scope::Child || scope == Scope::Combo || scope == Scope::Popup ||
           scope == Scope::Menu || scope == Scope::Tooltip || scope == Scope::MainMenuBar;
}

// Closes one scope in Dear ImGui on a script's behalf. It leaves the records alone, so the caller
// has to pop the matching one. The closers bound for scripts do not come through here, they call
// ImGui directly after closeScope.
void endScope(Scope scope)
{
    // Dear ImGui's own clean-up of a window's stacks first (nothing is left in them when the
    // records are exact; it keeps End from asserting if they are not).
    if (isWindowScope(scope))
        ImGui::ErrorCheckEndWindowRecover(nullptr, nullptr);
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a scope that was added without its closer. Count is listed only to complete the set.
    switch (scope)
    {
    case Scope::Window: ImGui::End(); break;
    case Scope::Child: ImGui::EndChild(); break;
    case Scope::Group: ImGui::EndGroup(); break;
    case Scope::Combo: ImGui::EndCombo(); break;
    case Scope::Popup: ImGui::EndPopup(); break;
    case Scope::Menu: ImGui::EndMenu(); break;
    case Scope::MenuBar: ImGui::EndMenuBar(); break;
    case Scope::MainMenuBar: ImGui::EndMainMenuBar(); break;
    case Scope::Tooltip: ImGui::EndTooltip(); break;
    case Scope::Tree: ImGui::TreePop(); break;
    case Scope::Id: ImGui::PopID(); break;
    case Scope::ItemWidth: ImGui::PopItemWidth(); break;
    case Scope::TextWrapPos: ImGui::PopTextWrapPos(); break;
    case Scope::AllowKeyboardFocus: ImGui::PopAllowKeyboardFocus(); break;
    case Scope::ButtonRepeat: ImGui::PopButtonRepeat(); break;
    case Scope::ClipRect: ImGui::PopClipRect(); break;
    case Scope::Count: break;
    }
}

} // namespace

namespace luaimgui {

namespace detail {

// openCount repeats the size of s_scopes, and base is the depth below which the running script may
// close nothing. Both are kept in step by synced.
size_t openCount = 0;
size_t base = 0;

void dropStale()
{
    // The rd:: prefix picks the function of the outer namespace. Without it the name would mean
    // this very function and the call would recurse without end.
    rd::dropStale();
}

} // namespace detail

// Closes what a script left open beyond the depth this guard holds, innermost first, and returns
// how many scopes that were. If nothing is left above the depth, it returns 0 and writes no
// warning.
size_t StackGuard::recover()
{
    // Must come first: a record of a finished frame would otherwise lead to an End call for a
    // window that is no longer open.
    dropStale();
    size_t closed = 0;
    std::string names;
    while (s_scopes.size() > m_depth)
    {
        // The scope is copied and its record removed before Dear ImGui is called, so the loop gets
        // shorter on each turn even if the closing call does not return normally, and the same
        // scope is not closed twice.
        const Scope scope = s_scopes.back().scope;
        s_scopes.pop_back();
        synced();
        endScope(scope);
        names += names.empty() ? "" : ", ";
        // Names appear in closing order. A script that called Begin and then BeginGroup and
        // stopped there is reported as "BeginGroup, Begin" with a count of 2.
        names += kOpeners[static_cast<size_t>(scope)];
        ++closed;
    }
    if (closed != 0)
        traceWarning(
            ("ImGui: a script left " + std::to_string(closed) + " scope(s) open, closed for it: " + names).c_str());
    return closed;
}

// Counts only the scopes of the present frame, as stale records are dropped before the size is
// read.
size_t openScopes()
{
    dropStale();
    return s_scopes.size();
}

} // namespace luaimgui

namespace {

// ---- Checks ----

[[noreturn]] void refuse(const std::string& what)
{
    // The common way to turn down a call: the message gets the "ImGui: " prefix and is thrown as
    // an exception, so no code after a refuse runs.
    throw std::runtime_error("ImGui: " + what);
}

// Called for each bound function once its arguments match. Besides a context and a running frame
// it asks for a current window, because many ImGui functions, and helpers here such as
// currentColumns, read the current window without a test.
void requireFrame()
{
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (!context || !context->WithinFrameScope || !context->CurrentWindow)
        refuse("called outside a Dear ImGui frame");
}

// Formats Dear ImGui hands to printf with one value of a kind.
enum class ValueKind
{
    // Kinds follow what printf receives, not how the value is stored: 8-bit and 16-bit integers
    // are promoted to int in a variadic call and so belong to Int32, and a float arrives as a
    // double just as a double does.
    Float,
    Int32,
    Int64,
};

// At most one conversion, of the value's kind, with no '*' (it would read a missing argument)
// and no '%n'; "%%" is text.
void checkFormat(const char* format, ValueKind kind)
{
    // A null format stands for the default and has nothing to check.
    if (!format)
        return;
    int conversions = 0;
    for (const char* p = format; *p; ++p)
    {
        // Ordinary characters are skipped. From here a conversion is read in printf's order:
        // flags, width, precision, length, letter. For "%.3f" there are no flags and no width, the
        // precision is 3, the length is empty and the letter is f.
        if (*p != '%')
            continue;
        ++p;
        if (*p == '%')
            continue;
        // strchr also finds the terminator of its search string, so without the test of *p the
        // loop would run past the end of a format such as "%-".
        while (*p && std::strchr("-+ #0'", *p))
            ++p;
        // Only digits are taken as width. A '*' stays where it is, is then read as the conversion
        // letter, fits no kind and is refused.
        while (*p >= '0' && *p <= '9')
            ++p;
        if (*p == '.')
        {
            ++p;
            while (*p >= '0' && *p <= '9')
                ++p;
        }
        // The length letters are collected as text so that they can be compared as a whole: "ll"
        // is accepted for a 64-bit integer and "l" alone for a double, where it has no effect.
        std::string length;
        while (*p && std::strchr("hlLqjzt", *p))
            length += *p++;
        const char conversion = *p;
        bool fits = false;
        // For a float or double value, an integer letter ends up in the second branch and compares
        // its length with "l" and "ll", so the result also depends on the kind tested there.
        if (conversion && kind == ValueKind::Float)
            fits = std::strchr("fFeEgGaA", conversion) && (length.empty() || length == "l");
        else if (conversion && std::strchr("diouxX", conversion))
            fits = kind == ValueKind::Int32 ? (length.empty() || length == "h" || length == "hh")
                                            : (length == "l" || length == "ll");
        // The counter goes up only when the conversion fits. "Speed %.1f" passes for a float and
        // "%d of %d" is refused at its second conversion, since only one value is handed to
        // printf. A format with no conversion at all passes and shows just its text.
        if (!fits || ++conversions > 1)
            refuse(std::string("format \"") + format + "\" is not one conversion of a " +
                   (kind == ValueKind::Float ? "float" : "integer"));
        if (!*p)
            break;
    }
}

// What must be known about a Dear ImGui data type before a raw pointer is used with it: the bytes
// one value takes, and the sort of printf conversion that suits it.
struct DataTypeInfo
{
    ImGuiDataType type;
    size_t size;
    ValueKind kind;
};

// Indexed directly by the data type, so the rows must stand in the order of Dear ImGui's
// enumerators. The assertion below notices a missing or an extra row but not two rows in the wrong
// order.
constexpr DataTypeInfo kDataTypes[] = {
    {ImGuiDataType_S8, 1, ValueKind::Int32},    {ImGuiDataType_U8, 1, ValueKind::Int32},
    {ImGuiDataType_S16, 2, ValueKind::Int32},   {ImGuiDataType_U16, 2, ValueKind::Int32},
    {ImGuiDataType_S32, 4, ValueKind::Int32},   {ImGuiDataType_U32, 4, ValueKind::Int32},
    {ImGuiDataType_S64, 8, ValueKind::Int64},   {ImGuiDataType_U64, 8, ValueKind::Int64},
    {ImGuiDataType_Float, 4, ValueKind::Float}, {ImGuiDataType_Double, 8, ValueKind::Float},
};
static_assert(std::size(kDataTypes) == ImGuiDataType_COUNT);

// Turns the number given by a script into its row. The range test is what keeps the array access
// in bounds, so the scalar functions call this before they use the type for anything else.
const DataTypeInfo& dataType(int type)
{
    if (type < 0 || type >= ImGuiDataType_COUNT)
        refuse("unknown data type " + std::to_string(type));
    return kDataTypes[type];
}

// Flags Dear ImGui takes from a caller; the rest are its own.
constexpr int kPublicWindowFlags = (1 << 21) - 1;
// A mask written (1 << n) - 1 keeps bits 0 to n - 1: here bits 0 to 13, or 0x3FFF. If the linked
// Dear ImGui gains public flags above such a limit, the mask has to grow, or scripts will set them
// without effect.
constexpr int kPublicTreeNodeFlags = (1 << 14) - 1;
constexpr int kPublicSelectableFlags = (1 << 5) - 1;
constexpr int kPublicComboFlags = (1 << 7) - 1;
constexpr int kPublicButtonFlags = ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                                   ImGuiButtonFlags_MouseButtonMiddle;
constexpr int kPublicInputTextFlags = (1 << 20) - 1;
// No callback is ever passed: Dear ImGui asserts on these without one.
constexpr int kCallbackInputTextFlags = ImGuiInputTextFlags_CallbackCompletion | ImGuiInputTextFlags_CallbackHistory |
                                        ImGuiInputTextFlags_CallbackAlways | ImGuiInputTextFlags_CallbackCharFilter |
                                        ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackEdit;
// Item-only hover flags, which the window query rejects.
constexpr int kItemOnlyHoveredFlags = ImGuiHoveredFlags_AllowWhenOverlapped | ImGuiHoveredFlags_AllowWhenDisabled;
// The highest number of columns a script may ask for through Columns.
constexpr int kMaxColumns = 64;

// Unknown or internal bits are dropped without a message, unlike in sliderFlags, where a bad bit
// is an error. The window, child and popup openers pass their flags through here.
int windowFlags(int flags)
{
    return flags & kPublicWindowFlags;
}

// Drops the internal bits and then the callback bits. The callback constants are still listed in
// the scripts' table, so a script may name them, but they have no effect on an input field.
int inputTextFlags(int flags)
{
    return flags & kPublicInputTextFlags & ~kCallbackInputTextFlags;
}

// Refuses instead of masking, so the script learns about the wrong value. Accepted flags are
// returned unchanged.
int sliderFlags(int flags)
{
    if (flags & ImGuiSliderFlags_InvalidMask_)
        refuse("slider flags " + std::to_string(flags) + " hold bits Dear ImGui rejects");
    return flags;
}

// Subtracting 1 clears the lowest set bit and sets the bits below it, so the two share a bit only
// if a second one was set. For 8, 8 & 7 is 0 and it passes. For 12, 12 & 11 is 8 and it fails.
// Zero passes as well.
bool atMostOneBit(int bits)
{
    return (bits & (bits - 1)) == 0;
}

// Each of the four groups holds options that exclude one another, so each is tested on its own.
// Choosing none in a group is fine, and so is one from several groups: DisplayRGB with
// PickerHueBar passes, while DisplayRGB with DisplayHSV is refused.
int colorEditFlags(int flags)
{
    for (int mask : {int(ImGuiColorEditFlags_DisplayMask_), int(ImGuiColorEditFlags_DataTypeMask_),
                     int(ImGuiColorEditFlags_PickerMask_), int(ImGuiColorEditFlags_InputMask_)})
    {
        if (!atMostOneBit(flags & mask))
            refuse("colour-edit flags choose two options of one group");
    }
    return flags;
}

// The mouse button is stored as a number in the low bits, not as one bit per button, so it is
// masked out and compared as a value. The other flag bits are passed on untouched.
int popupFlags(int flags)
{
    if ((flags & ImGuiPopupFlags_MouseButtonMask_) >= ImGuiMouseButton_COUNT)
        refuse("popup flags name no mouse button");
    return flags;
}

// Dear ImGui takes a single condition here, not a combination. Zero passes and stands for the
// default.
int condition(int cond)
{
    if (!atMostOneBit(cond))
        refuse("condition " + std::to_string(cond) + " is not one condition");
    return cond;
}

float ratio(float value)
{
    // Written as a negated "inside" test so that NaN is refused too: any comparison with NaN is
    // false, whereas a test for value < 0 or value > 1 would let it through.
    if (!(value >= 0.0f && value <= 1.0f))
        refuse("ratio outside 0 to 1");
    return value;
}

const char* nonEmpty(const char* name)
{
    // Covers both a null pointer and an empty text, as Dear ImGui asserts on a window without a
    // name.
    if (!name || !*name)
        refuse("a window needs a name");
    return name;
}

// A popup opened on the last item needs an item with an id.
void requireItemId(const char* strId)
{
    // Without a text id Dear ImGui falls back to the id of the item drawn just before. Plain items
    // such as Text have the id 0, and on those it would assert.
    if (!strId && GImGui->LastItemData.ID == 0)
        refuse("the last item has no id: give the popup an id");
}

// Slider ranges Dear ImGui accepts (half the type's range).
void checkSliderRange(ImGuiDataType type, const void* min, const void* max)
{
    // The pointers must refer to values of the given type and must not be null, because they are
    // read here directly. The check looks at the lower bound of min and the upper bound of max.
    // The reason for the limit is that max - min must still be representable in the type.
    bool fits = true;
    switch (type)
    {
    case ImGuiDataType_S32:
        fits = *static_cast<const ImS32*>(min) >= INT_MIN / 2 && *static_cast<const ImS32*>(max) <= INT_MAX / 2;
        break;
    // Unsigned types need only the upper test, as nothing lies below 0.
    case ImGuiDataType_U32: fits = *static_cast<const ImU32*>(max) <= UINT_MAX / 2; break;
    case ImGuiDataType_S64:
        fits = *static_cast<const ImS64*>(min) >= LLONG_MIN / 2 && *static_cast<const ImS64*>(max) <= LLONG_MAX / 2;
        break;
    case ImGuiDataType_U64: fits = *static_cast<const ImU64*>(max) <= ULLONG_MAX / 2; break;
    // For an int slider the largest accepted max is INT_MAX / 2, which is 1073741823. For floats,
    // NaN fails these comparisons and is refused, and so is FLT_MAX itself.
    case ImGuiDataType_Float:
        fits = *static_cast<const float*>(min) >= -FLT_MAX / 2 && *static_cast<const float*>(max) <= FLT_MAX / 2;
        break;
    case ImGuiDataType_Double:
        fits = *static_cast<const double*>(min) >= -DBL_MAX / 2 && *static_cast<const double*>(max) <= DBL_MAX / 2;
        break;
    // The 8-bit and 16-bit types have no limit, since their ranges are computed in wider integers
    // without overflow.
    default: break;
    }
    if (!fits)
        refuse("slider range outside half the type's range");
}

// The bounds arrive by value, so their addresses are good for the length of the check, which is
// all checkSliderRange needs.
void checkFloatSliderRange(float min, float max)
{
    checkSliderRange(ImGuiDataType_Float, &min, &max);
}

void checkIntSliderRange(int min, int max)
{
    checkSliderRange(ImGuiDataType_S32, &min, &max);
}

// ---- Argument kinds ----

// A typed float block (FloatPtr, Vector2/3/4Ptr, ColorPtr) and how many floats it holds.
struct Floats
{
    // The count is in floats and not in elements: a Vector3Ptr gives 3 and a FloatPtr made with 8
    // gives 8. This is what allows a vector or a colour wherever an ImGui function wants an array
    // of floats.
    float* p = nullptr;
    size_t count = 0;
};
// Adds no data. It is a separate type only so that Arg can have a second specialisation which
// takes nil as well and then leaves the pointer null.
struct OptFloats : Floats
{
};
struct Ints
{
    // Filled from a typed int handle only, so a float block is not taken for ints.
    int* p = nullptr;
    size_t count = 0;
};
struct Bools
{
    // No count is kept, as the functions that take a Bools use just the first value.
    bool* p = nullptr;
};
// A bool pointer Dear ImGui accepts as null.
struct OptBools
{
    bool* p = nullptr;
};
struct Chars
{
    // A character buffer with its full size in bytes, which textBuffer compares with the size the
    // script names.
    char* p = nullptr;
    size_t bytes = 0;
};
// Any handle, typed or not: the void* parameters.
struct Data
{
    // Carries only the byte length, since the element type is known later, from the data type
    // argument or not at all when the address serves as an id.
    void* p = nullptr;
    size_t bytes = 0;
};
struct OptData
{
    // Null when the script passed nil or left the argument out, and const because limits and steps
    // are only read.
    const void* p = nullptr;
    size_t bytes = 0;
};
// An untyped handle read as doubles (no holder holds doubles).
struct Doubles
{
    // The count is the number of whole doubles that fit in the block.
    double* p = nullptr;
    size_t count = 0;
};
// Formats, checked when read.
struct FloatFormat
{
    // Having a Format type in a signature means the text was examined by checkFormat when the
    // argument was read. Defaults are built directly in C++ and skip that check, so a literal
    // default has to be right by itself.
    const char* text;
};
struct IntFormat
{
    const char* text;
};
struct OptFloatFormat
{
    const char* text;
};
// Checked against its data type by the caller.
struct ScalarFormat
{
    // The right conversion depends on another argument, which Arg cannot see, so the text is taken
    // unchecked. It must go through scalarFormat before it reaches Dear ImGui.
    const char* text;
};
// An integer, never a float with an integer value (picks the "Value" overload).
struct Integer
{
    lua_Integer v;
};

// Refuses a block with fewer than the needed floats, otherwise Dear ImGui would read and write
// past its end. A FloatPtr of 2 given to DragFloat3 is refused, while a larger block is fine and
// only its first values are used.
Floats floats(Floats v, size_t needed)
{
    if (v.count < needed)
        refuse("the pointer holds " + std::to_string(v.count) + " float(s), " + std::to_string(needed) + " needed");
    return v;
}

// The same bound for ints, with the bare pointer as the result.
int* ints(Ints v, size_t needed)
{
    if (v.count < needed)
        refuse("the pointer holds " + std::to_string(v.count) + " int(s), " + std::to_string(needed) + " needed");
    return v.p;
}

// Returns the address once the block is known to hold all components. Three U16 values need 3 * 2
// = 6 bytes. Components below 1 are refused first, because a negative number would become a huge
// size when it is converted to size_t.
void* scalars(Data data, const DataTypeInfo& type, int components)
{
    if (components < 1)
        refuse("components must be at least 1");
    if (data.bytes < type.size * static_cast<size_t>(components))
        refuse("the pointer holds " + std::to_string(data.bytes) + " bytes, " +
               std::to_string(type.size * static_cast<size_t>(components)) + " needed");
    return data.p;
}

// For a limit or step that may be missing: null is passed on and means that there is none, while a
// given pointer must hold at least one value of the type.
const void* optScalar(OptData data, const DataTypeInfo& type)
{
    if (data.p && data.bytes < type.size)
        refuse("a limit pointer holds " + std::to_string(data.bytes) + " bytes, " + std::to_string(type.size) +
               " needed");
    return data.p;
}

// For the sliders, which cannot do without limits: null is an error here. Its result can therefore
// be read by checkSliderRange.
const void* scalar(OptData data, const DataTypeInfo& type)
{
    if (!data.p)
        refuse("a limit pointer is needed");
    return optScalar(data, type);
}

// Completes what Arg<ScalarFormat> had to leave open, now that the data type is known. A null text
// stays null, and Dear ImGui then uses the default format of the type.
const char* scalarFormat(ScalarFormat format, const DataTypeInfo& type)
{
    checkFormat(format.text, type.kind);
    return format.text;
}

// The text buffer and the size given with it: the size must lie within the buffer and the
// text must end inside it (Dear ImGui reads it up to its terminator).
char* textBuffer(Chars buffer, int64_t size)
{
    // The test against 1 comes first and also settles the cast: a negative size would turn into a
    // very large unsigned number. With a CharBuffer of 64, the sizes 1 to 64 are accepted.
    if (size < 1 || static_cast<uint64_t>(size) > buffer.bytes)
        refuse("buffer size " + std::to_string(size) + " outside the buffer's " + std::to_string(buffer.bytes) +
               " bytes");
    // Searches only the size the script gave. With "hello" in a buffer of 64, a size of 5 is
    // refused because the terminator is the sixth byte, and 6 passes.
    if (!std::memchr(buffer.p, 0, static_cast<size_t>(size)))
        refuse("the text in the buffer does not end within its size");
    return buffer.p;
}

} // namespace

namespace lua {

template <>
struct Arg<ImVec2>
{
    // The specialisations here share a contract: check answers whether the value fits and raises
    // nothing, and get may rely on a check that passed. The vector is copied out, so a later
    // change of the script's object does not reach the running call.
    static bool check(lua_State* L, int i) { return liveObject(L, i, typeOf<ImVec2>()) != nullptr; }
    static ImVec2 get(lua_State* L, int i) { return *static_cast<ImVec2*>(checkedObject(L, i, typeOf<ImVec2>())); }
};
template <>
struct Arg<ImVec4>
{
    static bool check(lua_State* L, int i) { return liveObject(L, i, typeOf<ImVec4>()) != nullptr; }
    static ImVec4 get(lua_State* L, int i) { return *static_cast<ImVec4*>(checkedObject(L, i, typeOf<ImVec4>())); }
};
template <>
struct Arg<Floats>
{
    static bool check(lua_State* L, int i)
    {
        const PointerHandle* h = toPointerHandle(L, i);
        // isFloats takes in the vector and colour holders as well as FloatPtr, but it needs the
        // handle of GetPtr, as one from GetVoidPtr has lost its type.
        return h && h->isFloats();
    }
    static Floats get(lua_State* L, int i)
    {
        const PointerHandle* h = toPointerHandle(L, i);
        // Divides the bytes because the handle's own count is in elements. A Vector3Ptr has one
        // element of 12 bytes, and 12 / 4 gives the 3 floats.
        return {static_cast<float*>(h->address), h->bytes / sizeof(float)};
    }
};
template <>
struct Arg<OptFloats>
{
    static bool check(lua_State* L, int i) { return lua_isnil(L, i) || Arg<Floats>::check(L, i); }
    static OptFloats get(lua_State* L, int i)
    {
        // Starts as null with a count of 0 and stays so for nil. Otherwise the base part is filled
        // by the reader for Floats, so the two types cannot drift apart.
        OptFloats out;
        if (!lua_isnil(L, i))
            static_cast<Floats&>(out) = Arg<Floats>::get(L, i);
        return out;
    }
};
template <>
struct Arg<Ints>
{
    static bool check(lua_State* L, int i)
    {
        const PointerHandle* h = toPointerHandle(L, i);
        return h && h->kind == PointeeKind::Int;
    }
    static Ints get(lua_State* L, int i)
    {
        const PointerHandle* h = toPointerHandle(L, i);
        // An int element is exactly one int, so the handle's count can be used as it is.
        return {static_cast<int*>(h->address), h->count};
    }
};
template <>
struct Arg<Bools>
{
    static bool check(lua_State* L, int i)
    {
        const PointerHandle* h = toPointerHandle(L, i);
        return h && h->kind == PointeeKind::Bool;
    }
    static Bools get(lua_State* L, int i) { return {static_cast<bool*>(toPointerHandle(L, i)->address)}; }
};
template <>
struct Arg<OptBools>
{
    static bool check(lua_State* L, int i) { return lua_isnil(L, i) || Arg<Bools>::check(L, i); }
    // Nil becomes a null pointer, which tells Dear ImGui that there is no flag to update, for
    // example no close button on a window.
    static OptBools get(lua_State* L, int i) { return {lua_isnil(L, i) ? nullptr : Arg<Bools>::get(L, i).p}; }
};
template <>
struct Arg<Chars>
{
    static bool check(lua_State* L, int i)
    {
        const PointerHandle* h = toPointerHandle(L, i);
        // Only the handle of a CharBuffer passes, so text is not read from a block of numbers.
        return h && h->kind == PointeeKind::Char;
    }
    static Chars get(lua_State* L, int i)
    {
        const PointerHandle* h = toPointerHandle(L, i);
        return {static_cast<char*>(h->address), h->bytes};
    }
};
template <>
struct Arg<Data>
{
    // Typed and untyped handles both pass. The kind is not looked at, so what is read from the
    // block is bounded by bytes alone.
    static bool check(lua_State* L, int i) { return toPointerHandle(L, i) != nullptr; }
    static Data get(lua_State* L, int i)
    {
        const PointerHandle* h = toPointerHandle(L, i);
        return {h->address, h->bytes};
    }
};
template <>
struct Arg<OptData>
{
    static bool check(lua_State* L, int i) { return lua_isnil(L, i) || toPointerHandle(L, i) != nullptr; }
    static OptData get(lua_State* L, int i)
    {
        // An empty value stands for nil, with a null pointer and 0 bytes.
        if (lua_isnil(L, i))
            return {};
        const PointerHandle* h = toPointerHandle(L, i);
        return {h->address, h->bytes};
    }
};
template <>
struct Arg<Doubles>
{
    static bool check(lua_State* L, int i)
    {
        const PointerHandle* h = toPointerHandle(L, i);
        // Typed handles are turned down, so a script must ask for GetVoidPtr to use a block this
        // way.
        return h && h->kind == PointeeKind::Void;
    }
    static Doubles get(lua_State* L, int i)
    {
        const PointerHandle* h = toPointerHandle(L, i);
        // The division rounds down: an untyped handle of a FloatPtr with 3 floats has 12 bytes and
        // gives 1 double, and one with a single float gives 0, which InputDouble refuses.
        return {static_cast<double*>(h->address), h->bytes / sizeof(double)};
    }
};
template <>
struct Arg<FloatFormat>
{
    // Compares the type itself, since lua_isstring would also accept a number and turn it into
    // text.
    static bool check(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
    static FloatFormat get(lua_State* L, int i)
    {
        // The characters belong to Lua and stay valid while the argument is on the stack, so they
        // may be used during the call but must not be kept after it.
        const char* text = lua_tostring(L, i);
        // A bad format throws here instead of failing in check. The script then gets the reason,
        // where a failed check would only say that the arguments do not match.
        checkFormat(text, ValueKind::Float);
        return {text};
    }
};
template <>
struct Arg<IntFormat>
{
    static bool check(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
    static IntFormat get(lua_State* L, int i)
    {
        const char* text = lua_tostring(L, i);
        // Accepts no 64-bit length such as "%lld", because the value handed to printf is a plain
        // int.
        checkFormat(text, ValueKind::Int32);
        return {text};
    }
};
template <>
struct Arg<OptFloatFormat>
{
    static bool check(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING || lua_isnil(L, i); }
    static OptFloatFormat get(lua_State* L, int i)
    {
        // Nil skips the check and gives a null text.
        if (lua_isnil(L, i))
            return {nullptr};
        return {Arg<FloatFormat>::get(L, i).text};
    }
};
template <>
struct Arg<ScalarFormat>
{
    static bool check(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING || lua_isnil(L, i); }
    // Only fetched here. The caller checks it with scalarFormat once it has looked up the data
    // type.
    static ScalarFormat get(lua_State* L, int i) { return {lua_isnil(L, i) ? nullptr : lua_tostring(L, i)}; }
};
template <>
struct Arg<Integer>
{
    // Tests the subtype of the Lua number: 3 passes and 3.0 does not. A value that merely converts
    // to an integer is left to the float overload.
    static bool check(lua_State* L, int i) { return lua_isinteger(L, i); }
    static Integer get(lua_State* L, int i) { return {lua_tointeger(L, i)}; }
};

} // namespace lua

namespace {

// ---- Functions with trailing defaults ----

// Argument I: from Lua when given, else its default (the defaults cover the last parameters).
template <size_t I, size_t First, typename A, typename Defaults>
std::decay_t<A> argAt(lua_State* L, int top, const Defaults& defaults)
{
    using V = std::decay_t<A>;
    // Parameters before First have no default. The choice is made at compile time because
    // std::get<I - First> would not compile for them. The + 1 turns the zero-based index into a
    // Lua stack slot.
    if constexpr (I < First)
        return lb::Arg<V>::get(L, static_cast<int>(I) + 1);
    else
    {
        if (static_cast<int>(I) < top)
            return lb::Arg<V>::get(L, static_cast<int>(I) + 1);
        return V(std::get<I - First>(defaults));
    }
}

// Wraps a C++ function as an invoker. In order it counts the arguments, checks their types,
// requires a frame, reads the values and makes the call. The first two steps answer -1 without
// side effects when this overload does not fit, and the later steps throw.
template <typename F, typename R, typename... A, typename... D, size_t... I>
lb::Invoker makeDefaulted(F fn, std::tuple<D...> defaults, std::tuple<A...>*, std::index_sequence<I...>)
{
    constexpr int kAll = static_cast<int>(sizeof...(A));
    // Defaults cover the end of the parameter list. Begin has 3 parameters and 2 defaults, so 1 is
    // required and it takes 1 to 3 arguments.
    constexpr int kRequired = kAll - static_cast<int>(sizeof...(D));
    static_assert(kRequired >= 0, "more defaults than parameters");
    return [fn = std::move(fn), defaults = std::move(defaults)](lua_State* L) -> int {
        const int top = lua_gettop(L);
        // Surplus arguments are a mismatch too, which helps to tell overloads with different
        // lengths apart.
        if (top < kRequired || top > kAll)
            return -1;
        // Arguments that were left out pass without a check, as the first part of the "or" is
        // already true for them. The fold stops at the first argument that does not fit.
        if (!(true && ... &&
              (static_cast<int>(I) >= top || lb::Arg<std::decay_t<A>>::check(L, static_cast<int>(I) + 1))))
            return -1;
        // Comes after the matching, so a call that does not fit is reported as such even outside a
        // frame, and before the reading, so no ImGui code runs without one.
        requireFrame();
        // The braces make the arguments be read from left to right, so with several bad values the
        // leftmost one gives the error.
        std::tuple<std::decay_t<A>...> args{argAt<I, static_cast<size_t>(kRequired), A>(L, top, defaults)...};
        if constexpr (std::is_void_v<R>)
        {
            std::apply(fn, std::move(args));
            return 0;
        }
        else
        {
            // A non-void function returns one value to the script, and push chooses its Lua form
            // from the C++ type. The number returned is the count of results on the stack.
            lb::push(L, std::apply(fn, std::move(args)));
            return 1;
        }
    };
}

// One overload of an ImGui function: checked arguments, the last ones optional with the given
// defaults, run only inside a frame.
template <typename F, typename... D>
lb::Invoker def(F fn, D... defaults)
{
    using Sig = lb::detail::Signature<F>;
    using Args = typename Sig::Args;
    // The null pointer is never used as an address. It only carries the tuple type of the
    // parameters, from which makeDefaulted deduces them, next to one index per parameter.
    return makeDefaulted<F, typename Sig::Return>(std::move(fn), std::tuple<D...>(std::move(defaults)...),
                                                  static_cast<Args*>(nullptr),
                                                  std::make_index_sequence<std::tuple_size_v<Args>>());
}

// A thin helper that makes the registration below a chain of calls. It holds a Lua state and the
// index of the target table, owns neither, and is usable only while that table stays in its stack
// slot.
class Table
{
public:
    // The absolute index keeps pointing at the table while functions are pushed above it.
    Table(lua_State* L, int index) : m_L(L), m_index(lua_absindex(L, index)) {}
    template <typename... Overloads>
    Table& fn(const char* name, Overloads... overloads)
    {
        // The overloads keep the order in which they are written in the call. lua_setfield then
        // pops the function, so the stack is level after each registration.
        lb::pushFunction(m_L, std::vector<lb::Invoker>{std::move(overloads)...});
        lua_setfield(m_L, m_index, name);
        return *this;
    }

private:
    lua_State* m_L;
    int m_index;
};

// ---- Holders ----

template <typename T>
constexpr PointeeKind kPointee = PointeeKind::Void;
// Maps the element type of a holder to the kind its handles carry. A type without a line here
// falls back to Void, and its handles would then not pass the typed checks.
template <>
constexpr PointeeKind kPointee<char> = PointeeKind::Char;
template <>
constexpr PointeeKind kPointee<float> = PointeeKind::Float;
template <>
constexpr PointeeKind kPointee<int> = PointeeKind::Int;
template <>
constexpr PointeeKind kPointee<bool> = PointeeKind::Bool;
template <>
constexpr PointeeKind kPointee<Vantu::Vector2> = PointeeKind::Vector2;
template <>
constexpr PointeeKind kPointee<Vantu::Vector3> = PointeeKind::Vector3;
template <>
constexpr PointeeKind kPointee<Vantu::Vector4> = PointeeKind::Vector4;
template <>
constexpr PointeeKind kPointee<r::Color> = PointeeKind::Color;
template <>
constexpr PointeeKind kPointee<rd::Vars> = PointeeKind::Vars;

// Float-element holders are read as float arrays by Dear ImGui.
static_assert(sizeof(Vantu::Vector2) == 2 * sizeof(float));
// A vector or colour with padding or extra members would stop the build here, before its bytes
// could be taken for consecutive floats.
static_assert(sizeof(Vantu::Vector3) == 3 * sizeof(float));
static_assert(sizeof(Vantu::Vector4) == 4 * sizeof(float));
static_assert(sizeof(r::Color) == 4 * sizeof(float));

// Describes the block of a holder and pushes its handle. The holder must be argument 1 of the
// running call, as the 1 passed below ties the handle to that slot. A Vector3Ptr with one element
// gives a count of 1 and 12 bytes.
template <typename T>
lb::Pushed pushHandle(lua_State* L, const PointerWrapper<T>& self, bool typed)
{
    PointerHandle handle;
    handle.kind = typed ? kPointee<T> : PointeeKind::Void;
    // The element type is noted here even for an untyped handle, whose kind says only Void.
    handle.blockKind = kPointee<T>;
    handle.address = self.data;
    handle.count = static_cast<size_t>(self.count);
    handle.bytes = static_cast<size_t>(self.count) * sizeof(T);
    lb::pushPointerHandle(L, 1, handle);
    return {};
}

// A fill as its low byte; a float is truncated first.
unsigned char fillByte(double fill)
{
    // The bound lies just under 2 to the power 63, about 9.22e18, so the cast to int64_t below is
    // always defined. NaN and the infinities are refused by the first test.
    if (!std::isfinite(fill) || std::fabs(fill) >= 9.0e18)
        throw std::out_of_range("fill out of range");
    // Truncated first, then cut to its low 8 bits: 300.7 becomes 300, which is 0x12C, and gives
    // 0x2C or 44. A fill of -1 gives 255.
    return static_cast<unsigned char>(static_cast<int64_t>(fill) & 0xFF);
}

template <typename T>
lb::UsertypeBuilder& addCommon(lb::UsertypeBuilder& builder)
{
    using H = PointerWrapper<T>;
    // Both methods describe the same block. GetPtr keeps the element type for the functions that
    // ask for floats, ints, bools or text, and GetVoidPtr drops it for those that take raw data.
    return builder.method("GetPtr", [](lb::Raw r, const H& self) { return pushHandle(r.L, self, true); })
        .method("GetVoidPtr", [](lb::Raw r, const H& self) { return pushHandle(r.L, self, false); });
}

// Members for blocks of plain numbers or characters, where writing raw bytes is meaningful. They
// are not given to the holders of vectors, colours or Vars, nor to BoolPtr.
template <typename T>
void addBlockMembers(lb::UsertypeBuilder& builder)
{
    using H = PointerWrapper<T>;
    builder.method("GetSize", [](const H& self) { return self.count; })
        .method(
            "MemSet",
            [](H& self, double fill) {
                // Works on bytes like the C function, so a fill is repeated in each byte of an
                // element: an IntPtr filled with 1 holds 0x01010101, or 16843009, in each slot. A
                // fill of 0 clears any of these blocks.
                std::memset(static_cast<void*>(self.data), fillByte(fill), static_cast<size_t>(self.count) * sizeof(T));
            },
            [](H& self, double fill, int64_t n) {
                // Here n counts elements and not bytes, so it is multiplied by the element size
                // after checkedCount has seen it.
                std::memset(static_cast<void*>(self.data), fillByte(fill), self.checkedCount(n) * sizeof(T));
            })
        .method("MemCpy", [](H& self, Data source, int64_t n) {
            // n counts elements of the destination, whatever the source holds: 4 into a FloatPtr
            // asks for 16 bytes. The source length is compared before anything is written, so a
            // refused copy leaves the block as it was.
            const size_t bytes = self.checkedCount(n) * sizeof(T);
            if (bytes > source.bytes)
                throw std::out_of_range("the source holds " + std::to_string(source.bytes) + " bytes, " +
                                        std::to_string(bytes) + " needed");
            // memmove and not memcpy, because a script may pass a handle of the very holder it
            // copies into, and then the two ranges overlap.
            std::memmove(static_cast<void*>(self.data), source.p, bytes);
        });
}

template <typename T>
void addValueMembers(lb::UsertypeBuilder& builder)
{
    using H = PointerWrapper<T>;
    builder.method("Get", [](const H& self) { return self.data[0]; }).method("Set", [](H& self, T value) {
        self.data[0] = value;
    });
}

// Registers one holder type in the table. The flag sized adds a constructor that takes a count,
// and the element type decides at compile time which members follow, so a new element type lands
// in the last branch unless it is named or is a class.
template <typename T>
void registerHolder(lua_State* L, int table, const char* name, bool sized)
{
    using H = PointerWrapper<T>;
    lb::UsertypeBuilder builder(L, lb::typeOf<H>(), name, table);
    if (sized)
        builder.constructors([](lb::Raw r) { return (lb::pushOwned<H>(r.L), lb::Pushed{}); },
                             [](lb::Raw r, int64_t n) {
                                 // Checked before anything is made.
                                 if (n < 0 || n > kMaxPointerWrapperCount)
                                     throw std::out_of_range("count out of range: " + std::to_string(n));
                                 return (lb::pushOwned<H>(r.L, n), lb::Pushed{});
                             });
    else
        builder.constructors([](lb::Raw r) { return (lb::pushOwned<H>(r.L), lb::Pushed{}); });
    addCommon<T>(builder);
    if constexpr (std::is_same_v<T, char>)
    {
        addBlockMembers<T>(builder);
        // Gives a string of one byte in all cases. A zero byte comes back as a string of length 1
        // and not as an empty one.
        builder.method("GetAt", [](H& self, int64_t i) { return std::string(1, self.at(i)); })
            .method(
                "SetAt",
                [](H& self, int64_t i, Integer v) {
                    // Allows both ways of writing a byte, signed and unsigned. Where char has 8
                    // bits and a sign, -128 to 255 are accepted, and -1 and 255 store the same
                    // byte.
                    if (v.v < CHAR_MIN || v.v > UCHAR_MAX)
                        throw std::out_of_range("byte out of range: " + std::to_string(v.v));
                    self.at(i) = static_cast<char>(v.v);
                },
                [](H& self, int64_t i, const std::string& v) {
                    // The length is in bytes, so a character that takes several bytes in UTF-8 is
                    // refused and has to be written with StrCpy.
                    if (v.size() != 1)
                        throw std::out_of_range("one character expected");
                    self.at(i) = v[0];
                })
            .method("StrCpy", [](H& self, const std::string& text) {
                // The + 1 is the terminator: a text of 7 bytes needs a buffer of 8. A text that is
                // too long is refused whole, never cut.
                if (text.size() + 1 > static_cast<size_t>(self.count))
                    throw std::out_of_range("text of " + std::to_string(text.size()) + " bytes does not fit " +
                                            std::to_string(self.count));
                std::memcpy(self.data, text.data(), text.size());
                // The copy above brings no terminator along, and the functions that read the
                // buffer as text rely on one.
                self.data[text.size()] = '\0';
            });
    }
    else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, int>)
    {
        // A FloatPtr or IntPtr works as a block and as a single value: Get and Set use the first
        // element, GetAt and SetAt any element by index.
        addBlockMembers<T>(builder);
        addValueMembers<T>(builder);
        builder.method("GetAt", [](H& self, int64_t i) { return self.at(i); })
            .method("SetAt", [](H& self, int64_t i, T v) { self.at(i) = v; });
    }
    else if constexpr (std::is_class_v<T>)
    {
        // Vectors, colours and Vars are assigned as a whole object, through the type's own
        // assignment, with the value taken by reference.
        builder.method("Get", [](const H& self) { return self.data[0]; }).method("Set", [](H& self, const T& value) {
            self.data[0] = value;
        });
    }
    else
        addValueMembers<T>(builder);
}

// Makes the two vector types known to Lua. Arg<ImVec2> and Arg<ImVec4> look objects up by the same
// typeOf, so a script can pass what it builds here to the functions below, and can read the fields
// of a vector that one of them returns.
void registerVectors(lua_State* L, int table)
{
    lb::UsertypeBuilder(L, lb::typeOf<ImVec2>(), "ImVec2", table)
        .constructors([]() { return ImVec2(); }, [](float x, float y) { return ImVec2(x, y); })
        .property(
            "x", [](const ImVec2& v) { return v.x; }, [](ImVec2& v, float x) { v.x = x; })
        .property(
            "y", [](const ImVec2& v) { return v.y; }, [](ImVec2& v, float y) { v.y = y; });
    lb::UsertypeBuilder(L, lb::typeOf<ImVec4>(), "ImVec4", table)
        .constructors([]() { return ImVec4(); }, [](float x, float y, float z, float w) { return ImVec4(x, y, z, w); })
        .property(
            "x", [](const ImVec4& v) { return v.x; }, [](ImVec4& v, float x) { v.x = x; })
        .property(
            "y", [](const ImVec4& v) { return v.y; }, [](ImVec4& v, float y) { v.y = y; })
        .property(
            "z", [](const ImVec4& v) { return v.z; }, [](ImVec4& v, float z) { v.z = z; })
        .property(
            "w", [](const ImVec4& v) { return v.w; }, [](ImVec4& v, float w) { v.w = w; });
}

// ---- Constants: the linked Dear ImGui's values ----

#define RD_IMGUI_CONSTANT(name)                                                                                        \
    {                                                                                                                  \
#name, name                                                                                                    \
    }
// Docking exists only in Dear ImGui's docking branch: no docking here.
constexpr int kNoDocking = 0;

// The macro turns the enumerator into both the key and the value, so a script sees Dear ImGui's
// own name with the number of the linked build. Scripts should use the names, as the numbers can
// change with the library. The docking flag is 0, so adding it to other flags changes nothing.
const std::pair<const char*, lua_Integer> kConstants[] = {
    RD_IMGUI_CONSTANT(ImGuiWindowFlags_None),
    RD_IMGUI_CONSTANT(ImGuiWindowFlags_NoTitleBar),
    RD_IMGUI_CONSTANT(ImGuiWindowFlags_NoResize),
    RD_IMGUI_CONSTANT(ImGuiWindowFlags_NoMove),
    RD_IMGUI_CONSTANT(ImGuiWindowFlags_NoScrollbar),
    RD_IMGUI_CONSTANT(ImGuiWindowFlags_NoScrollWithMouse),
    RD_IMGUI_CONSTANT(ImGuiWindowFlags_NoCollapse),
    RD_IMGUI_CONSTANT(ImGuiWindowFlags_AlwaysAutoResize),
    RD_IMGUI_CONSTANT(ImGuiWindowFlags_NoBackground),
    RD_IMGUI_CONSTANT(ImGuiWindowFlags_NoSavedSettings),
    RD_IMGUI_CONSTANT(ImGuiWindowFlags_NoMouseInputs),
    RD_IMGUI_CONSTANT(ImGuiWindowFlags_MenuBar),
    RD_IMGUI_CONSTANT(ImGuiWindowFlags_HorizontalScrollbar),
    RD_IMGUI_CONSTANT(ImGuiWindowFlags_NoFocusOnAppearing),
    RD_IMGUI_CONSTANT(ImGuiWindowFlags_NoBringToFrontOnFocus),
    RD_IMGUI_CONSTANT(ImGuiWindowFlags_AlwaysVerticalScrollbar),
    RD_IMGUI_CONSTANT(ImGuiWindowFlags_AlwaysHorizontalScrollbar),
    RD_IMGUI_CONSTANT(ImGuiWindowFlags_AlwaysUseWindowPadding),
    RD_IMGUI_CONSTANT(ImGuiWindowFlags_NoNavInputs),
    RD_IMGUI_CONSTANT(ImGuiWindowFlags_NoNavFocus),
    RD_IMGUI_CONSTANT(ImGuiWindowFlags_UnsavedDocument),
    {"ImGuiWindowFlags_NoDocking", kNoDocking},
    RD_IMGUI_CONSTANT(ImGuiWindowFlags_NoNav),
    RD_IMGUI_CONSTANT(ImGuiWindowFlags_NoDecoration),
    RD_IMGUI_CONSTANT(ImGuiWindowFlags_NoInputs),
    RD_IMGUI_CONSTANT(ImGuiInputTextFlags_None),
    RD_IMGUI_CONSTANT(ImGuiInputTextFlags_CharsDecimal),
    RD_IMGUI_CONSTANT(ImGuiInputTextFlags_CharsHexadecimal),
    RD_IMGUI_CONSTANT(ImGuiInputTextFlags_CharsUppercase),
    RD_IMGUI_CONSTANT(ImGuiInputTextFlags_CharsNoBlank),
    RD_IMGUI_CONSTANT(ImGuiInputTextFlags_AutoSelectAll),
    RD_IMGUI_CONSTANT(ImGuiInputTextFlags_EnterReturnsTrue),
    RD_IMGUI_CONSTANT(ImGuiInputTextFlags_CallbackCompletion),
    RD_IMGUI_CONSTANT(ImGuiInputTextFlags_CallbackHistory),
    RD_IMGUI_CONSTANT(ImGuiInputTextFlags_CallbackAlways),
    RD_IMGUI_CONSTANT(ImGuiInputTextFlags_CallbackCharFilter),
    RD_IMGUI_CONSTANT(ImGuiInputTextFlags_AllowTabInput),
    RD_IMGUI_CONSTANT(ImGuiInputTextFlags_CtrlEnterForNewLine),
    RD_IMGUI_CONSTANT(ImGuiInputTextFlags_NoHorizontalScroll),
    RD_IMGUI_CONSTANT(ImGuiInputTextFlags_AlwaysOverwrite),
    RD_IMGUI_CONSTANT(ImGuiInputTextFlags_ReadOnly),
    RD_IMGUI_CONSTANT(ImGuiInputTextFlags_Password),
    RD_IMGUI_CONSTANT(ImGuiInputTextFlags_NoUndoRedo),
    RD_IMGUI_CONSTANT(ImGuiInputTextFlags_CharsScientific),
    RD_IMGUI_CONSTANT(ImGuiInputTextFlags_CallbackResize),
    RD_IMGUI_CONSTANT(ImGuiTreeNodeFlags_None),
    RD_IMGUI_CONSTANT(ImGuiTreeNodeFlags_Selected),
    RD_IMGUI_CONSTANT(ImGuiTreeNodeFlags_Framed),
    RD_IMGUI_CONSTANT(ImGuiTreeNodeFlags_AllowItemOverlap),
    RD_IMGUI_CONSTANT(ImGuiTreeNodeFlags_NoTreePushOnOpen),
    RD_IMGUI_CONSTANT(ImGuiTreeNodeFlags_NoAutoOpenOnLog),
    RD_IMGUI_CONSTANT(ImGuiTreeNodeFlags_DefaultOpen),
    RD_IMGUI_CONSTANT(ImGuiTreeNodeFlags_OpenOnDoubleClick),
    RD_IMGUI_CONSTANT(ImGuiTreeNodeFlags_OpenOnArrow),
    RD_IMGUI_CONSTANT(ImGuiTreeNodeFlags_Leaf),
    RD_IMGUI_CONSTANT(ImGuiTreeNodeFlags_Bullet),
    RD_IMGUI_CONSTANT(ImGuiTreeNodeFlags_FramePadding),
    RD_IMGUI_CONSTANT(ImGuiTreeNodeFlags_SpanAvailWidth),
    RD_IMGUI_CONSTANT(ImGuiTreeNodeFlags_SpanFullWidth),
    RD_IMGUI_CONSTANT(ImGuiTreeNodeFlags_NavLeftJumpsBackHere),
    RD_IMGUI_CONSTANT(ImGuiTreeNodeFlags_CollapsingHeader),
    RD_IMGUI_CONSTANT(ImGuiSelectableFlags_None),
    RD_IMGUI_CONSTANT(ImGuiSelectableFlags_DontClosePopups),
    RD_IMGUI_CONSTANT(ImGuiSelectableFlags_SpanAllColumns),
    RD_IMGUI_CONSTANT(ImGuiSelectableFlags_AllowDoubleClick),
    RD_IMGUI_CONSTANT(ImGuiSelectableFlags_Disabled),
    RD_IMGUI_CONSTANT(ImGuiSelectableFlags_AllowItemOverlap),
    RD_IMGUI_CONSTANT(ImGuiFocusedFlags_None),
    RD_IMGUI_CONSTANT(ImGuiFocusedFlags_ChildWindows),
    RD_IMGUI_CONSTANT(ImGuiFocusedFlags_RootWindow),
    RD_IMGUI_CONSTANT(ImGuiFocusedFlags_AnyWindow),
    RD_IMGUI_CONSTANT(ImGuiFocusedFlags_RootAndChildWindows),
    RD_IMGUI_CONSTANT(ImGuiHoveredFlags_None),
    RD_IMGUI_CONSTANT(ImGuiHoveredFlags_ChildWindows),
    RD_IMGUI_CONSTANT(ImGuiHoveredFlags_RootWindow),
    RD_IMGUI_CONSTANT(ImGuiHoveredFlags_AnyWindow),
    RD_IMGUI_CONSTANT(ImGuiHoveredFlags_AllowWhenBlockedByPopup),
    RD_IMGUI_CONSTANT(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem),
    RD_IMGUI_CONSTANT(ImGuiHoveredFlags_AllowWhenOverlapped),
    RD_IMGUI_CONSTANT(ImGuiHoveredFlags_AllowWhenDisabled),
    RD_IMGUI_CONSTANT(ImGuiHoveredFlags_RectOnly),
    RD_IMGUI_CONSTANT(ImGuiHoveredFlags_RootAndChildWindows),
    RD_IMGUI_CONSTANT(ImGuiDataType_S8),
    RD_IMGUI_CONSTANT(ImGuiDataType_U8),
    RD_IMGUI_CONSTANT(ImGuiDataType_S16),
    RD_IMGUI_CONSTANT(ImGuiDataType_U16),
    RD_IMGUI_CONSTANT(ImGuiDataType_S32),
    RD_IMGUI_CONSTANT(ImGuiDataType_U32),
    RD_IMGUI_CONSTANT(ImGuiDataType_S64),
    RD_IMGUI_CONSTANT(ImGuiDataType_U64),
    RD_IMGUI_CONSTANT(ImGuiDataType_Float),
    RD_IMGUI_CONSTANT(ImGuiDataType_Double),
    RD_IMGUI_CONSTANT(ImGuiDir_None),
    RD_IMGUI_CONSTANT(ImGuiDir_Left),
    RD_IMGUI_CONSTANT(ImGuiDir_Right),
    RD_IMGUI_CONSTANT(ImGuiDir_Up),
    RD_IMGUI_CONSTANT(ImGuiDir_Down),
    RD_IMGUI_CONSTANT(ImGuiColorEditFlags_None),
    RD_IMGUI_CONSTANT(ImGuiColorEditFlags_NoAlpha),
    RD_IMGUI_CONSTANT(ImGuiColorEditFlags_NoPicker),
    RD_IMGUI_CONSTANT(ImGuiColorEditFlags_NoOptions),
    RD_IMGUI_CONSTANT(ImGuiColorEditFlags_NoSmallPreview),
    RD_IMGUI_CONSTANT(ImGuiColorEditFlags_NoInputs),
    RD_IMGUI_CONSTANT(ImGuiColorEditFlags_NoTooltip),
    RD_IMGUI_CONSTANT(ImGuiColorEditFlags_NoLabel),
    RD_IMGUI_CONSTANT(ImGuiColorEditFlags_NoSidePreview),
    RD_IMGUI_CONSTANT(ImGuiColorEditFlags_NoDragDrop),
    RD_IMGUI_CONSTANT(ImGuiColorEditFlags_NoBorder),
    RD_IMGUI_CONSTANT(ImGuiColorEditFlags_AlphaBar),
    RD_IMGUI_CONSTANT(ImGuiColorEditFlags_AlphaPreview),
    RD_IMGUI_CONSTANT(ImGuiColorEditFlags_AlphaPreviewHalf),
    RD_IMGUI_CONSTANT(ImGuiColorEditFlags_HDR),
    RD_IMGUI_CONSTANT(ImGuiColorEditFlags_DisplayRGB),
    RD_IMGUI_CONSTANT(ImGuiColorEditFlags_DisplayHSV),
    RD_IMGUI_CONSTANT(ImGuiColorEditFlags_DisplayHex),
    RD_IMGUI_CONSTANT(ImGuiColorEditFlags_Uint8),
    RD_IMGUI_CONSTANT(ImGuiColorEditFlags_Float),
    RD_IMGUI_CONSTANT(ImGuiColorEditFlags_PickerHueBar),
    RD_IMGUI_CONSTANT(ImGuiColorEditFlags_PickerHueWheel),
    RD_IMGUI_CONSTANT(ImGuiColorEditFlags_InputRGB),
    RD_IMGUI_CONSTANT(ImGuiColorEditFlags_InputHSV),
    RD_IMGUI_CONSTANT(ImGuiColorEditFlags_DefaultOptions_),
    RD_IMGUI_CONSTANT(ImGuiMouseButton_Left),
    RD_IMGUI_CONSTANT(ImGuiMouseButton_Right),
    RD_IMGUI_CONSTANT(ImGuiMouseButton_Middle),
    RD_IMGUI_CONSTANT(ImGuiCond_Always),
    RD_IMGUI_CONSTANT(ImGuiCond_Once),
    RD_IMGUI_CONSTANT(ImGuiCond_FirstUseEver),
    RD_IMGUI_CONSTANT(ImGuiCond_Appearing),
};
#undef RD_IMGUI_CONSTANT
// Has to be changed together with the list: adding or removing an entry stops the build until the
// number is adjusted.
static_assert(std::size(kConstants) == 129, "the scripts' table holds 129 constants");

// Given as UTF-8 bytes, so a script can join them to any label. They show as icons only if the
// font in use has glyphs at these code points.
constexpr const char* kIconPlay = "\xEF\x81\x8B";  // U+F04B
constexpr const char* kIconPause = "\xEF\x81\x8C"; // U+F04C

// ---- Functions ----

const ImVec2 kZero2(0.0f, 0.0f);

// Windows, child windows, and the position and scroll queries. The openers here record their scope
// whatever Dear ImGui returns, because End and EndChild are due even when the window is collapsed
// or clipped and the result is false.
void registerWindows(Table& t)
{
    t.fn("Begin", def(
                      [](const char* name, OptBools open, int flags) {
                          const bool shown = ImGui::Begin(nonEmpty(name), open.p, windowFlags(flags));
                          // Recorded only after Begin has returned. An empty name throws in
                          // nonEmpty before that, so a refused call leaves no record without a
                          // window.
                          openScope(Scope::Window);
                          return shown;
                      },
                      OptBools{}, 0))
        .fn("End", def([]() {
                // The record is checked and popped first. If the innermost scope is not a window
                // this throws, and ImGui::End is not reached. The other closers keep the same
                // order.
                closeScope(Scope::Window);
                ImGui::End();
            }))
        .fn("BeginChild",
            def(
                [](const char* id, ImVec2 size, bool border, int flags) {
                    const bool shown = ImGui::BeginChild(id, size, border, windowFlags(flags));
                    // Unconditional, as for Begin: a script calls EndChild even if this returned
                    // false.
                    openScope(Scope::Child);
                    return shown;
                },
                kZero2, false, 0),
            def(
                [](unsigned int id, ImVec2 size, bool border, int flags) {
                    // Dear ImGui reserves 0 for "no id" and asserts on a child window with it. The
                    // text form computes its id from the text and needs no such test.
                    if (id == 0)
                        refuse("a child window needs a non-zero id");
                    const bool shown = ImGui::BeginChild(static_cast<ImGuiID>(id), size, border, windowFlags(flags));
                    openScope(Scope::Child);
                    return shown;
                },
                kZero2, false, 0))
        .fn("EndChild", def([]() {
                closeScope(Scope::Child);
                ImGui::EndChild();
            }))
        .fn("IsWindowAppearing", def([]() { return ImGui::IsWindowAppearing(); }))
        .fn("IsWindowCollapsed", def([]() { return ImGui::IsWindowCollapsed(); }))
        .fn("IsWindowFocused", def([](int flags) { return ImGui::IsWindowFocused(flags); }, 0))
        .fn("IsWindowHovered", def([](int flags) { return ImGui::IsWindowHovered(flags & ~kItemOnlyHoveredFlags); }, 0))
        .fn("GetWindowPos", def([]() { return ImGui::GetWindowPos(); }))
        .fn("GetWindowSize", def([]() { return ImGui::GetWindowSize(); }))
        .fn("GetWindowWidth", def([]() { return ImGui::GetWindowWidth(); }))
        .fn("GetWindowHeight", def([]() { return ImGui::GetWindowHeight(); }))
        .fn("GetContentRegionMax", def([]() { return ImGui::GetContentRegionMax(); }))
        .fn("GetContentRegionAvail", def([]() { return ImGui::GetContentRegionAvail(); }))
        .fn("GetWindowContentRegionMin", def([]() { return ImGui::GetWindowContentRegionMin(); }))
        .fn("GetWindowContentRegionMax", def([]() { return ImGui::GetWindowContentRegionMax(); }))
        .fn("GetWindowContentRegionWidth",
            def([]() { return ImGui::GetWindowContentRegionMax().x - ImGui::GetWindowContentRegionMin().x; }))
        .fn("GetScrollX", def([]() { return ImGui::GetScrollX(); }))
        .fn("GetScrollY", def([]() { return ImGui::GetScrollY(); }))
        .fn("GetScrollMaxX", def([]() { return ImGui::GetScrollMaxX(); }))
        .fn("GetScrollMaxY", def([]() { return ImGui::GetScrollMaxY(); }))
        .fn("SetScrollX", def([](float x) { ImGui::SetScrollX(x); }))
        .fn("SetScrollY", def([](float y) { ImGui::SetScrollY(y); }))
        .fn("SetScrollHereX", def([](float r) { ImGui::SetScrollHereX(ratio(r)); }, 0.5f))
        .fn("SetScrollHereY", def([](float r) { ImGui::SetScrollHereY(ratio(r)); }, 0.5f))
        .fn("SetScrollFromPosX", def([](float x, float r) { ImGui::SetScrollFromPosX(x, ratio(r)); }, 0.5f))
        .fn("SetScrollFromPosY", def([](float y, float r) { ImGui::SetScrollFromPosY(y, ratio(r)); }, 0.5f));
}

// Settings that are pushed and popped, the cursor, and spacing. Every push here has its own kind
// of record, so a PopItemWidth cannot take away a text wrap position, and pushes must be undone in
// reverse order across all kinds.
void registerLayout(Table& t)
{
    t.fn("PushItemWidth", def([](float w) {
             ImGui::PushItemWidth(w);
             // Follows the push, so that the record exists only for something that is really on
             // Dear ImGui's stack.
             openScope(Scope::ItemWidth);
         }))
        .fn("PopItemWidth", def([]() {
                closeScope(Scope::ItemWidth);
                ImGui::PopItemWidth();
            }))
        .fn("SetNextItemWidth", def([](float w) { ImGui::SetNextItemWidth(w); }))
        .fn("CalcItemWidth", def([]() { return ImGui::CalcItemWidth(); }))
        .fn("PushTextWrapPos", def(
                                   [](float x) {
                                       ImGui::PushTextWrapPos(x);
                                       openScope(Scope::TextWrapPos);
                                   },
                                   0.0f))
        .fn("PopTextWrapPos", def([]() {
                // Checked before the pop, since popping an empty stack would trip an assertion in
                // Dear ImGui.
                closeScope(Scope::TextWrapPos);
                ImGui::PopTextWrapPos();
            }))
        .fn("PushAllowKeyboardFocus", def([](bool allow) {
                ImGui::PushAllowKeyboardFocus(allow);
                openScope(Scope::AllowKeyboardFocus);
            }))
        .fn("PopAllowKeyboardFocus", def([]() {
                closeScope(Scope::AllowKeyboardFocus);
                ImGui::PopAllowKeyboardFocus();
            }))
        .fn("PushButtonRepeat", def([](bool repeat) {
                ImGui::PushButtonRepeat(repeat);
                openScope(Scope::ButtonRepeat);
            }))
        .fn("PopButtonRepeat", def([]() {
                closeScope(Scope::ButtonRepeat);
                ImGui::PopButtonRepeat();
            }))
        .fn("Separator", def([]() { ImGui::Separator(); }))
        .fn("SameLine", def([](float offset, float spacing) { ImGui::SameLine(offset, spacing); }, 0.0f, -1.0f))
        .fn("NewLine", def([]() { ImGui::NewLine(); }))
        .fn("Spacing", def([]() { ImGui::Spacing(); }))
        .fn("Dummy", def([](ImVec2 size) { ImGui::Dummy(size); }))
        .fn("Indent", def([](float w) { ImGui::Indent(w); }, 0.0f))
        .fn("Unindent", def([](float w) { ImGui::Unindent(w); }, 0.0f))
        .fn("BeginGroup", def([]() {
                ImGui::BeginGroup();
                // BeginGroup has no result, so the scope is always open after it.
                openScope(Scope::Group);
            }))
        .fn("EndGroup", def([]() {
                closeScope(Scope::Group);
                ImGui::EndGroup();
            }))
        .fn("GetCursorPos", def([]() { return ImGui::GetCursorPos(); }))
        .fn("GetCursorPosX", def([]() { return ImGui::GetCursorPosX(); }))
        .fn("GetCursorPosY", def([]() { return ImGui::GetCursorPosY(); }))
        .fn("SetCursorPos", def([](ImVec2 pos) { ImGui::SetCursorPos(pos); }))
        .fn("SetCursorPosX", def([](float x) { ImGui::SetCursorPosX(x); }))
        .fn("SetCursorPosY", def([](float y) { ImGui::SetCursorPosY(y); }))
        .fn("GetCursorStartPos", def([]() { return ImGui::GetCursorStartPos(); }))
        .fn("GetCursorScreenPos", def([]() { return ImGui::GetCursorScreenPos(); }))
        .fn("SetCursorScreenPos", def([](ImVec2 pos) { ImGui::SetCursorScreenPos(pos); }))
        .fn("AlignTextToFramePadding", def([]() { ImGui::AlignTextToFramePadding(); }))
        .fn("GetTextLineHeight", def([]() { return ImGui::GetTextLineHeight(); }))
        .fn("GetTextLineHeightWithSpacing", def([]() { return ImGui::GetTextLineHeightWithSpacing(); }))
        .fn("GetFrameHeight", def([]() { return ImGui::GetFrameHeight(); }))
        .fn("GetFrameHeightWithSpacing", def([]() { return ImGui::GetFrameHeightWithSpacing(); }));
}

// Two separate Lua texts make no range.
[[noreturn]] void refuseTextRange()
{
    // The two-text overloads exist only to give this message. Dear ImGui's range form takes the
    // begin and the end of one piece of text, while two Lua strings are separate blocks, and
    // reading from one to the other would run through foreign memory.
    refuse("an id is one text: a range of two texts is refused");
}

// Ids and plain texts. Where Dear ImGui expects a format, the text is passed as the value of a
// fixed "%s", so a script can show "100% done" without the percent sign being read as a
// conversion.
void registerIdsAndTexts(Table& t)
{
    t.fn("PushID", def([](const char* id) {
             ImGui::PushID(id);
             openScope(Scope::Id);
         }),
         def([](const char*, const char*) { refuseTextRange(); }), def([](Data id) {
             // The address itself is the id here, and the contents of the block are not looked at.
             // The id is the same in each frame as long as the script keeps the same holder, even
             // while the values in it change.
             ImGui::PushID(id.p);
             openScope(Scope::Id);
         }))
        .fn("PopID", def([]() {
                closeScope(Scope::Id);
                ImGui::PopID();
            }))
        .fn("GetID", def([](const char* id) { return ImGui::GetID(id); }),
            def([](const char*, const char*) -> unsigned int { refuseTextRange(); }),
            def([](Data id) { return ImGui::GetID(id.p); }))
        // Texts are shown as written, never read as formats.
        .fn("Text",
            def([](const std::string& text) { ImGui::TextUnformatted(text.data(), text.data() + text.size()); }))
        .fn("TextColored", def([](ImVec4 color, const char* text) { ImGui::TextColored(color, "%s", text); }))
        .fn("TextDisabled", def([](const char* text) { ImGui::TextDisabled("%s", text); }))
        .fn("TextWrapped", def([](const char* text) { ImGui::TextWrapped("%s", text); }))
        .fn("LabelText", def([](const char* label, const char* text) { ImGui::LabelText(label, "%s", text); }))
        .fn("BulletText", def([](const char* text) { ImGui::BulletText("%s", text); }));
}

// Buttons, check boxes, the progress bar and combos.
void registerButtons(Table& t)
{
    t.fn("Button", def([](const char* label, ImVec2 size) { return ImGui::Button(label, size); }, kZero2))
        .fn("SmallButton", def([](const char* label) { return ImGui::SmallButton(label); }))
        .fn("InvisibleButton", def([](const char* id, ImVec2 size, int flags) {
                // Dear ImGui asserts on a zero width or height here, because this button has no
                // label to take a size from. Negative sizes are let through, as they are measured
                // from the far edge of the region.
                if (size.x == 0.0f || size.y == 0.0f)
                    refuse("an invisible button needs a size");
                return ImGui::InvisibleButton(id, size, flags & kPublicButtonFlags);
            }))
        .fn("ArrowButton", def([](const char* id, int dir) {
                // Allows the four directions only. This shuts out ImGuiDir_None, which is -1, and
                // anything above Down.
                if (dir < ImGuiDir_Left || dir > ImGuiDir_Down)
                    refuse("an arrow needs a direction");
                return ImGui::ArrowButton(id, dir);
            }))
        .fn("Checkbox", def([](const char* label, Bools v) { return ImGui::Checkbox(label, v.p); }))
        .fn("RadioButton", def([](const char* label, bool active) { return ImGui::RadioButton(label, active); }),
            def([](const char* label, Ints v, int button) { return ImGui::RadioButton(label, ints(v, 1), button); }))
        .fn("ProgressBar", def([](float fraction, ImVec2 size,
                                  lb::OptText overlay) { ImGui::ProgressBar(fraction, size, overlay.text); },
                               ImVec2(-FLT_MIN, 0.0f), lb::OptText{nullptr}))
        .fn("Bullet", def([]() { ImGui::Bullet(); }))
        .fn("BeginCombo", def(
                              [](const char* label, const char* preview, int flags) {
                                  // Internal bits are removed first, so that the two tests below
                                  // and BeginCombo judge the same value.
                                  flags &= kPublicComboFlags;
                                  if ((flags & ImGuiComboFlags_NoArrowButton) && (flags & ImGuiComboFlags_NoPreview))
                                      refuse("a combo needs its arrow or its preview");
                                  // The height options exclude one another. Leaving them all out
                                  // is accepted.
                                  if (!atMostOneBit(flags & ImGuiComboFlags_HeightMask_))
                                      refuse("a combo takes one height");
                                  const bool open = ImGui::BeginCombo(label, preview, flags);
                                  // EndCombo may be called only after BeginCombo returned true, so
                                  // a closed combo leaves no record, and a script that calls
                                  // EndCombo anyway gets an error from closeScope.
                                  if (open)
                                      openScope(Scope::Combo);
                                  return open;
                              },
                              0))
        .fn("EndCombo", def([]() {
                closeScope(Scope::Combo);
                ImGui::EndCombo();
            }));
}

template <size_t N>
lb::Invoker dragFloat()
{
    // Builds DragFloat to DragFloat4 from one body, with N as the number of floats the block must
    // hold. Speed, limits and format have defaults, and equal limits of 0 mean that there is no
    // limit.
    return def(
        [](const char* label, Floats v, float speed, float min, float max, FloatFormat format) {
            if constexpr (N == 1)
                return ImGui::DragFloat(label, floats(v, N).p, speed, min, max, format.text);
            // One pair of limits serves all N components. Dear ImGui takes them by address and
            // reads them during the call, so the addresses of the parameters are enough.
            return ImGui::DragScalarN(label, ImGuiDataType_Float, floats(v, N).p, static_cast<int>(N), speed, &min,
                                      &max, format.text);
        },
        1.0f, 0.0f, 0.0f, FloatFormat{"%.3f"});
}

template <size_t N>
lb::Invoker dragInt()
{
    // The int version of dragFloat. The format is checked as an int format, so "%.3f" is refused
    // here.
    return def(
        [](const char* label, Ints v, float speed, int min, int max, IntFormat format) {
            if constexpr (N == 1)
                return ImGui::DragInt(label, ints(v, N), speed, min, max, format.text);
            return ImGui::DragScalarN(label, ImGuiDataType_S32, ints(v, N), static_cast<int>(N), speed, &min, &max,
                                      format.text);
        },
        1.0f, 0, 0, IntFormat{"%d"});
}

template <size_t N>
lb::Invoker sliderFloat()
{
    return def(
        [](const char* label, Floats v, float min, float max, FloatFormat format, int flags) {
            // Comes before the widget call, as Dear ImGui asserts on ranges beyond half of the
            // type's.
            checkFloatSliderRange(min, max);
            // A single value goes through SliderFloat, and two or more through SliderScalarN,
            // which lays the components out side by side under one label.
            if constexpr (N == 1)
                return ImGui::SliderFloat(label, floats(v, N).p, min, max, format.text, sliderFlags(flags));
            return ImGui::SliderScalarN(label, ImGuiDataType_Float, floats(v, N).p, static_cast<int>(N), &min, &max,
                                        format.text, sliderFlags(flags));
        },
        FloatFormat{"%.3f"}, 0);
}

template <size_t N>
lb::Invoker sliderInt()
{
    return def(
        [](const char* label, Ints v, int min, int max, IntFormat format) {
            // The limits are required arguments for sliders, without defaults, since the position
            // of the grab is computed from them.
            checkIntSliderRange(min, max);
            if constexpr (N == 1)
                return ImGui::SliderInt(label, ints(v, N), min, max, format.text);
            return ImGui::SliderScalarN(label, ImGuiDataType_S32, ints(v, N), static_cast<int>(N), &min, &max,
                                        format.text);
        },
        IntFormat{"%d"});
}

// The drag widgets. They do not use checkSliderRange, because the half-range limit applies to
// sliders only and a drag may have no limits at all.
void registerDrags(Table& t)
{
    t.fn("DragFloat", dragFloat<1>())
        .fn("DragFloat2", dragFloat<2>())
        .fn("DragFloat3", dragFloat<3>())
        .fn("DragFloat4", dragFloat<4>())
        .fn("DragFloatRange2", def(
                                   [](const char* label, Floats lo, Floats hi, float speed, float min, float max,
                                      FloatFormat format, OptFloatFormat formatMax, int flags) {
                                       // The two ends may come from two holders, so each must hold
                                       // one float. Without a format for the upper end, the lower
                                       // end's format is used for both.
                                       return ImGui::DragFloatRange2(label, floats(lo, 1).p, floats(hi, 1).p, speed,
                                                                     min, max, format.text, formatMax.text,
                                                                     sliderFlags(flags));
                                   },
                                   1.0f, 0.0f, 0.0f, FloatFormat{"%.3f"}, OptFloatFormat{nullptr}, 0))
        .fn("DragInt", dragInt<1>())
        .fn("DragInt2", dragInt<2>())
        .fn("DragInt3", dragInt<3>())
        .fn("DragInt4", dragInt<4>())
        .fn("DragIntRange2", def(
                                 [](const char* label, Ints lo, Ints hi, float speed, int min, int max,
                                    IntFormat format, IntFormat formatMax) {
                                     // The null default of the second format is set in C++ only. A
                                     // script can leave the argument out, but an explicit nil does
                                     // not match, as IntFormat takes strings alone.
                                     return ImGui::DragIntRange2(label, ints(lo, 1), ints(hi, 1), speed, min, max,
                                                                 format.text, formatMax.text);
                                 },
                                 1.0f, 0, 0, IntFormat{"%d"}, IntFormat{nullptr}))
        .fn("DragScalar", def(
                              [](const char* label, int type, Data data, float speed, OptData min, OptData max,
                                 ScalarFormat format, int flags) {
                                  // Looked up first, since the block size, the limits and the
                                  // format are all judged by this row. An unknown type ends the
                                  // call before a pointer is used.
                                  const DataTypeInfo& info = dataType(type);
                                  return ImGui::DragScalar(label, type, scalars(data, info, 1), speed,
                                                           optScalar(min, info), optScalar(max, info),
                                                           scalarFormat(format, info), sliderFlags(flags));
                              },
                              OptData{}, OptData{}, ScalarFormat{nullptr}, 0))
        .fn("DragScalarN", def(
                               [](const char* label, int type, Data data, int components, float speed, OptData min,
                                  OptData max, ScalarFormat format, int flags) {
                                   // The number of components comes from the script, and scalars
                                   // compares it with the block before Dear ImGui gets it.
                                   const DataTypeInfo& info = dataType(type);
                                   return ImGui::DragScalarN(label, type, scalars(data, info, components), components,
                                                             speed, optScalar(min, info), optScalar(max, info),
                                                             scalarFormat(format, info), sliderFlags(flags));
                               },
                               OptData{}, OptData{}, ScalarFormat{nullptr}, 0));
}

// Passes the type of an already validated row on to checkSliderRange. Both pointers must come from
// scalar, which rules out null and blocks that are too short.
void checkScalarRange(const DataTypeInfo& info, const void* min, const void* max)
{
    checkSliderRange(info.type, min, max);
}

void registerSliders(Table& t)
{
    t.fn("SliderFloat", sliderFloat<1>())
        .fn("SliderFloat2", sliderFloat<2>())
        .fn("SliderFloat3", sliderFloat<3>())
        .fn("SliderFloat4", sliderFloat<4>())
        .fn("SliderAngle", def(
                               [](const char* label, Floats v, float minDeg, float maxDeg, FloatFormat format) {
                                   // The limits are in degrees and are checked as given, while the
                                   // value in the holder is an angle in radians.
                                   checkFloatSliderRange(minDeg, maxDeg);
                                   return ImGui::SliderAngle(label, floats(v, 1).p, minDeg, maxDeg, format.text);
                               },
                               -360.0f, 360.0f, FloatFormat{"%.0f deg"}))
        .fn("SliderInt", sliderInt<1>())
        .fn("SliderInt2", sliderInt<2>())
        .fn("SliderInt3", sliderInt<3>())
        .fn("SliderInt4", sliderInt<4>())
        .fn("SliderScalar",
            def(
                [](const char* label, int type, Data data, OptData min, OptData max, ScalarFormat format, int flags) {
                    const DataTypeInfo& info = dataType(type);
                    // The order matters: the value and both limits are shown to be present and
                    // long enough for the type before checkScalarRange reads the limits through
                    // their pointers.
                    void* p = scalars(data, info, 1);
                    const void* lo = scalar(min, info);
                    const void* hi = scalar(max, info);
                    checkScalarRange(info, lo, hi);
                    return ImGui::SliderScalar(label, type, p, lo, hi, scalarFormat(format, info), sliderFlags(flags));
                },
                ScalarFormat{nullptr}, 0))
        .fn("SliderScalarN", def(
                                 [](const char* label, int type, Data data, int components, OptData min, OptData max,
                                    ScalarFormat format, int flags) {
                                     const DataTypeInfo& info = dataType(type);
                                     // As for SliderScalar, but the block must hold all
                                     // components. The limits are still one value each and serve
                                     // all of them.
                                     void* p = scalars(data, info, components);
                                     const void* lo = scalar(min, info);
                                     const void* hi = scalar(max, info);
                                     checkScalarRange(info, lo, hi);
                                     return ImGui::SliderScalarN(label, type, p, components, lo, hi,
                                                                 scalarFormat(format, info), sliderFlags(flags));
                                 },
                                 ScalarFormat{nullptr}, 0))
        .fn("VSliderFloat",
            def(
                [](const char* label, ImVec2 size, Floats v, float min, float max, FloatFormat format, int flags) {
                    // Checks the range as the horizontal slider does. The size has no default
                    // here, because a vertical slider cannot derive one from the layout.
                    checkFloatSliderRange(min, max);
                    return ImGui::VSliderFloat(label, size, floats(v, 1).p, min, max, format.text, sliderFlags(flags));
                },
                FloatFormat{"%.3f"}, 0))
        .fn("VSliderInt", def(
                              [](const char* label, ImVec2 size, Ints v, int min, int max, IntFormat format) {
                                  checkIntSliderRange(min, max);
                                  return ImGui::VSliderInt(label, size, ints(v, 1), min, max, format.text);
                              },
                              IntFormat{"%d"}))
        .fn("VSliderScalar", def(
                                 [](const char* label, ImVec2 size, int type, Data data, OptData min, OptData max,
                                    ScalarFormat format, int flags) {
                                     const DataTypeInfo& info = dataType(type);
                                     void* p = scalars(data, info, 1);
                                     const void* lo = scalar(min, info);
                                     const void* hi = scalar(max, info);
                                     checkScalarRange(info, lo, hi);
                                     return ImGui::VSliderScalar(label, size, type, p, lo, hi,
                                                                 scalarFormat(format, info), sliderFlags(flags));
                                 },
                                 ScalarFormat{nullptr}, 0));
}

template <size_t N>
lb::Invoker inputFloatN()
{
    // Builds InputFloat2 to InputFloat4. The two null pointers are the step values, so these
    // fields have no plus and minus buttons.
    return def(
        [](const char* label, Floats v, FloatFormat format, int flags) {
            return ImGui::InputScalarN(label, ImGuiDataType_Float, floats(v, N).p, static_cast<int>(N), nullptr,
                                       nullptr, format.text, inputTextFlags(flags));
        },
        FloatFormat{"%.3f"}, 0);
}

template <size_t N>
lb::Invoker inputIntN()
{
    // The script cannot give a format here, so the fixed "%d" needs no check.
    return def(
        [](const char* label, Ints v, int flags) {
            return ImGui::InputScalarN(label, ImGuiDataType_S32, ints(v, N), static_cast<int>(N), nullptr, nullptr,
                                       "%d", inputTextFlags(flags));
        },
        0);
}

void registerInputs(Table& t)
{
    t.fn("InputText", def(
                          [](const char* label, Chars buffer, int64_t size, int flags) {
                              // Proves that the size lies within the buffer and that the text ends
                              // within that size. Dear ImGui writes at most size bytes, terminator
                              // included, so typing cannot run past the holder's block.
                              char* text = textBuffer(buffer, size);
                              return ImGui::InputText(label, text, static_cast<size_t>(size), inputTextFlags(flags));
                          },
                          0))
        .fn("InputTextMultiline",
            def(
                [](const char* label, Chars buffer, int64_t size, ImVec2 box, int flags) {
                    // The buffer is checked exactly as for the single-line field. A box of zero
                    // size leaves the size to Dear ImGui.
                    char* text = textBuffer(buffer, size);
                    // Hidden characters are a single-line feature.
                    return ImGui::InputTextMultiline(label, text, static_cast<size_t>(size), box,
                                                     inputTextFlags(flags) & ~ImGuiInputTextFlags_Password);
                },
                kZero2, 0))
        .fn("InputTextWithHint", def(
                                     [](const char* label, const char* hint, Chars buffer, int64_t size, int flags) {
                                         char* text = textBuffer(buffer, size);
                                         return ImGui::InputTextWithHint(label, hint, text, static_cast<size_t>(size),
                                                                         inputTextFlags(flags));
                                     },
                                     0))
        .fn("InputFloat",
            def(
                [](const char* label, Floats v, float step, float stepFast, FloatFormat format, int flags) {
                    return ImGui::InputFloat(label, floats(v, 1).p, step, stepFast, format.text, inputTextFlags(flags));
                },
                0.0f, 0.0f, FloatFormat{"%.3f"}, 0))
        .fn("InputFloat2", inputFloatN<2>())
        .fn("InputFloat3", inputFloatN<3>())
        .fn("InputFloat4", inputFloatN<4>())
        .fn("InputInt",
            def([](const char* label, Ints v, int step, int stepFast,
                   int flags) { return ImGui::InputInt(label, ints(v, 1), step, stepFast, inputTextFlags(flags)); },
                1, 100, 0))
        .fn("InputInt2", inputIntN<2>())
        .fn("InputInt3", inputIntN<3>())
        .fn("InputInt4", inputIntN<4>())
        .fn("InputDouble",
            def(
                [](const char* label, Doubles v, double step, double stepFast, FloatFormat format, int flags) {
                    // An untyped block shorter than 8 bytes arrives with a count of 0. This is
                    // tested here because Arg<Doubles> accepts it.
                    if (v.count < 1)
                        refuse("the pointer holds no double");
                    return ImGui::InputDouble(label, v.p, step, stepFast, format.text, inputTextFlags(flags));
                },
                0.0, 0.0, FloatFormat{"%.6f"}, 0))
        .fn("InputScalar", def(
                               [](const char* label, int type, Data data, OptData step, OptData stepFast,
                                  ScalarFormat format, int flags) {
                                   // The step pointers may be nil, and then there are no step
                                   // buttons. If given, they need to hold one value of the same
                                   // data type as the field.
                                   const DataTypeInfo& info = dataType(type);
                                   return ImGui::InputScalar(label, type, scalars(data, info, 1), optScalar(step, info),
                                                             optScalar(stepFast, info), scalarFormat(format, info),
                                                             inputTextFlags(flags));
                               },
                               OptData{}, OptData{}, ScalarFormat{nullptr}, 0))
        .fn("InputScalarN", def(
                                [](const char* label, int type, Data data, int components, OptData step,
                                   OptData stepFast, ScalarFormat format, int flags) {
                                    const DataTypeInfo& info = dataType(type);
                                    return ImGui::InputScalarN(label, type, scalars(data, info, components), components,
                                                               optScalar(step, info), optScalar(stepFast, info),
                                                               scalarFormat(format, info), inputTextFlags(flags));
                                },
                                OptData{}, OptData{}, ScalarFormat{nullptr}, 0));
}

// Colour widgets, which work on floats. The 3 and 4 are the floats the block must hold: a ColorPtr
// fits both forms, while a Vector3Ptr fits only the forms without alpha.
void registerColors(Table& t)
{
    t.fn("ColorEdit3", def([](const char* label, Floats c,
                              int flags) { return ImGui::ColorEdit3(label, floats(c, 3).p, colorEditFlags(flags)); },
                           0))
        .fn("ColorEdit4", def([](const char* label, Floats c,
                                 int flags) { return ImGui::ColorEdit4(label, floats(c, 4).p, colorEditFlags(flags)); },
                              0))
        .fn("ColorPicker3",
            def([](const char* label, Floats c,
                   int flags) { return ImGui::ColorPicker3(label, floats(c, 3).p, colorEditFlags(flags)); },
                0))
        .fn("ColorPicker4", def(
                                [](const char* label, Floats c, int flags, OptFloats reference) {
                                    // The reference colour may be missing, and null is then passed
                                    // on. If it is given, it must hold 4 floats like the edited
                                    // colour.
                                    const float* ref = reference.p ? floats(reference, 4).p : nullptr;
                                    return ImGui::ColorPicker4(label, floats(c, 4).p, colorEditFlags(flags), ref);
                                },
                                0, OptFloats{}))
        .fn("ColorButton", def([](const char* id, ImVec4 color, int flags,
                                  ImVec2 size) { return ImGui::ColorButton(id, color, colorEditFlags(flags), size); },
                               0, kZero2))
        .fn("SetColorEditOptions", def([](int flags) { ImGui::SetColorEditOptions(colorEditFlags(flags)); }));
}

// Tells whether a tree call has pushed onto Dear ImGui's tree stack and thus needs a TreePop. It
// must see the same masked flags that were passed to ImGui. An open node with NoTreePushOnOpen
// returns true to the script but leaves nothing to pop.
bool pushesTree(bool open, int flags)
{
    return open && !(flags & ImGuiTreeNodeFlags_NoTreePushOnOpen);
}

// Tree nodes, collapsing headers and selectable rows.
void registerTrees(Table& t)
{
    t.fn("TreeNode", def([](const char* label) {
             // There are no flags in this form, so an open node has always pushed, and a closed
             // one never has.
             const bool open = ImGui::TreeNode(label);
             if (open)
                 openScope(Scope::Tree);
             return open;
         }),
         def([](const char* id, const char* text) {
             // The text goes in as a value for "%s", so percent signs in it are shown. The id is
             // separate, which lets the text change without the node losing its open state.
             const bool open = ImGui::TreeNode(id, "%s", text);
             if (open)
                 openScope(Scope::Tree);
             return open;
         }),
         def([](Data id, const char* text) {
             // The address of the holder's block serves as the id, not what is stored there.
             const bool open = ImGui::TreeNode(id.p, "%s", text);
             if (open)
                 openScope(Scope::Tree);
             return open;
         }))
        .fn("TreeNodeEx",
            def(
                [](const char* label, int flags) {
                    // Masked in place, so TreeNodeEx and pushesTree agree on the flags.
                    flags &= kPublicTreeNodeFlags;
                    const bool open = ImGui::TreeNodeEx(label, flags);
                    if (pushesTree(open, flags))
                        openScope(Scope::Tree);
                    return open;
                },
                0),
            def([](const char* id, int flags, const char* text) {
                flags &= kPublicTreeNodeFlags;
                const bool open = ImGui::TreeNodeEx(id, flags, "%s", text);
                if (pushesTree(open, flags))
                    openScope(Scope::Tree);
                return open;
            }),
            def([](Data id, int flags, const char* text) {
                flags &= kPublicTreeNodeFlags;
                const bool open = ImGui::TreeNodeEx(id.p, flags, "%s", text);
                if (pushesTree(open, flags))
                    openScope(Scope::Tree);
                return open;
            }))
        .fn("TreePush", def([](const char* id) {
                ImGui::TreePush(id);
                // Uses the same kind of record as an open TreeNode, because one TreePop closes
                // either of them.
                openScope(Scope::Tree);
            }),
            def([](Data id) {
                ImGui::TreePush(id.p);
                openScope(Scope::Tree);
            }))
        .fn("TreePop", def([]() {
                closeScope(Scope::Tree);
                ImGui::TreePop();
            }))
        .fn("GetTreeNodeToLabelSpacing", def([]() { return ImGui::GetTreeNodeToLabelSpacing(); }))
        .fn("CollapsingHeader",
            def(
                [](const char* label, int flags) {
                    // No scope is recorded for a header, so nothing may be pushed. The flag is
                    // added after the mask to make sure of that whatever the script passed.
                    return ImGui::CollapsingHeader(label, (flags & kPublicTreeNodeFlags) |
                                                              ImGuiTreeNodeFlags_NoTreePushOnOpen);
                },
                0),
            def([](const char* label, OptBools visible, int flags) {
                // If visible is given, Dear ImGui shows a close button that clears it. Nil gives a
                // plain header, but all three arguments must be written out, as this form has no
                // defaults.
                return ImGui::CollapsingHeader(label, visible.p,
                                               (flags & kPublicTreeNodeFlags) | ImGuiTreeNodeFlags_NoTreePushOnOpen);
            }))
        .fn("SetNextItemOpen", def([](bool open, int cond) { ImGui::SetNextItemOpen(open, condition(cond)); }, 0))
        .fn("Selectable",
            def([](const char* label, bool selected, int flags,
                   ImVec2 size) { return ImGui::Selectable(label, selected, flags & kPublicSelectableFlags, size); },
                false, 0, kZero2),
            def([](const char* label, Bools selected, int flags,
                   ImVec2 size) { return ImGui::Selectable(label, selected.p, flags & kPublicSelectableFlags, size); },
                0, kZero2));
}

// The values a plot reads: count floats, stride bytes apart, from offset on (wrapping).
const float* plotValues(Data values, int count, int offset, int stride)
{
    // Negative numbers are refused before they are converted to unsigned below, where they would
    // turn into huge values.
    if (count < 0 || offset < 0)
        refuse("plot count or offset out of range");
    if (stride < 1)
        refuse("plot stride must be positive");
    // The last value starts at (count - 1) * stride and takes one float more. For 5 values at a
    // stride of 12 that is 4 * 12 + 4 = 52 bytes. The product is computed in 64 bits, where two
    // ints cannot overflow it. The offset adds nothing, because it wraps around within count.
    const uint64_t needed = count == 0 ? 0 : uint64_t(count - 1) * uint64_t(stride) + sizeof(float);
    if (needed > values.bytes)
        refuse("the pointer holds " + std::to_string(values.bytes) + " bytes, " + std::to_string(needed) + " needed");
    return static_cast<const float*>(values.p);
}

// Keeps the length in bytes, as a stride need not be a multiple of a float. It is a type of its
// own because Data would also accept untyped and non-float handles.
struct PlotFloats
{
    void* p;
    size_t bytes;
};

} // namespace

namespace lua {
// Plots read floats from a typed float holder.
template <>
struct Arg<PlotFloats>
{
    static bool check(lua_State* L, int i) { return Arg<Floats>::check(L, i); }
    static PlotFloats get(lua_State* L, int i)
    {
        const PointerHandle* h = toPointerHandle(L, i);
        return {h->address, h->bytes};
    }
};
} // namespace lua

namespace {

template <void (*Plot)(const char*, const float*, int, int, const char*, float, float, ImVec2, int)>
lb::Invoker plot()
{
    // Shared body of both plots, with the drawing function as a template argument. FLT_MAX as a
    // scale limit asks Dear ImGui to find that limit from the values, and the default stride is
    // that of packed floats.
    return def(
        [](const char* label, PlotFloats values, int count, int offset, lb::OptText overlay, float scaleMin,
           float scaleMax, ImVec2 size, int stride) {
            // Throws before anything is drawn if the block is too short for count and stride.
            const float* p = plotValues(Data{values.p, values.bytes}, count, offset, stride);
            // Dear ImGui reads value (i + offset) modulo count; wrapped here first so its sum
            // cannot overflow.
            const int wrapped = count > 0 ? offset % count : 0;
            // An offset of 12 with 5 values arrives here as 2, which starts at the same value.
            // With a count of 0 the offset is 0, since a modulo by zero is undefined.
            Plot(label, p, count, wrapped, overlay.text, scaleMin, scaleMax, size, stride);
        },
        0, lb::OptText{nullptr}, FLT_MAX, FLT_MAX, kZero2, static_cast<int>(sizeof(float)));
}

// Gives the template parameter of plot a function with exactly the type it names.
void plotLines(const char* label, const float* values, int count, int offset, const char* overlay, float smin,
               float smax, ImVec2 size, int stride)
{
    ImGui::PlotLines(label, values, count, offset, overlay, smin, smax, size, stride);
}

void plotHistogram(const char* label, const float* values, int count, int offset, const char* overlay, float smin,
                   float smax, ImVec2 size, int stride)
{
    ImGui::PlotHistogram(label, values, count, offset, overlay, smin, smax, size, stride);
}

void registerPlotsAndMenus(Table& t)
{
    // The overloads of Value are told apart by the Lua type: true goes to the first, 3 to the
    // Integer form, and 3.0 to the float form, which alone takes a format.
    t.fn("PlotLines", plot<&plotLines>())
        .fn("PlotHistogram", plot<&plotHistogram>())
        // The unsigned form cannot be told apart from the int form in Lua.
        .fn("Value", def([](const char* prefix, bool b) { ImGui::Value(prefix, b); }),
            def([](const char* prefix, Integer v) { ImGui::Value(prefix, static_cast<int>(v.v)); }),
            def([](const char* prefix, float v, OptFloatFormat format) { ImGui::Value(prefix, v, format.text); },
                OptFloatFormat{nullptr}))
        .fn("BeginMenuBar", def([]() {
                const bool open = ImGui::BeginMenuBar();
                // The menu bar, main menu bar and menu calls record a scope only on true, because
                // their End may be called only then. For a window without the MenuBar flag,
                // BeginMenuBar gives false and no EndMenuBar is due.
                if (open)
                    openScope(Scope::MenuBar);
                return open;
            }))
        .fn("EndMenuBar", def([]() {
                closeScope(Scope::MenuBar);
                ImGui::EndMenuBar();
            }))
        .fn("BeginMainMenuBar", def([]() {
                const bool open = ImGui::BeginMainMenuBar();
                if (open)
                    openScope(Scope::MainMenuBar);
                return open;
            }))
        .fn("EndMainMenuBar", def([]() {
                closeScope(Scope::MainMenuBar);
                ImGui::EndMainMenuBar();
            }))
        .fn("BeginMenu", def(
                             [](const char* label, bool enabled) {
                                 const bool open = ImGui::BeginMenu(label, enabled);
                                 if (open)
                                     openScope(Scope::Menu);
                                 return open;
                             },
                             true))
        .fn("EndMenu", def([]() {
                closeScope(Scope::Menu);
                ImGui::EndMenu();
            }))
        .fn("MenuItem",
            def([](const char* label, lb::OptText shortcut, bool selected,
                   bool enabled) { return ImGui::MenuItem(label, shortcut.text, selected, enabled); },
                lb::OptText{nullptr}, false, true),
            def([](const char* label, lb::OptText shortcut, Bools selected,
                   bool enabled) { return ImGui::MenuItem(label, shortcut.text, selected.p, enabled); },
                true))
        .fn("BeginTooltip", def([]() {
                ImGui::BeginTooltip();
                // BeginTooltip returns nothing, so EndTooltip is due after each call.
                openScope(Scope::Tooltip);
            }))
        .fn("EndTooltip", def([]() {
                closeScope(Scope::Tooltip);
                ImGui::EndTooltip();
            }));
}

// Shared by the popup openers, modal and context forms included: an open popup is recorded, a
// closed one is not, and the answer is passed through to the script. All of them are closed by the
// same EndPopup.
bool openedPopup(bool open)
{
    if (open)
        openScope(Scope::Popup);
    return open;
}

void registerPopups(Table& t)
{
    // Opening only marks the popup as open, so no scope is recorded here. The scope begins with a
    // BeginPopup call that returns true.
    t.fn("OpenPopup", def([](const char* id, int flags) { ImGui::OpenPopup(id, popupFlags(flags)); }, 0),
         def([](unsigned int id, int flags) { ImGui::OpenPopup(static_cast<ImGuiID>(id), popupFlags(flags)); }, 0))
        .fn("BeginPopup",
            def([](const char* id, int flags) { return openedPopup(ImGui::BeginPopup(id, windowFlags(flags))); }, 0))
        .fn("BeginPopupContextItem",
            def(
                [](lb::OptText id, int flags) {
                    // Tested before the call, since without a text the popup would take the id of
                    // the last item. The default flags of 1 name the right mouse button.
                    requireItemId(id.text);
                    return openedPopup(ImGui::BeginPopupContextItem(id.text, popupFlags(flags)));
                },
                lb::OptText{nullptr}, 1))
        .fn("BeginPopupContextWindow",
            def([](lb::OptText id,
                   int flags) { return openedPopup(ImGui::BeginPopupContextWindow(id.text, popupFlags(flags))); },
                lb::OptText{nullptr}, 1))
        .fn("BeginPopupContextVoid",
            def([](lb::OptText id,
                   int flags) { return openedPopup(ImGui::BeginPopupContextVoid(id.text, popupFlags(flags))); },
                lb::OptText{nullptr}, 1))
        .fn("BeginPopupModal", def([](const char* name, OptBools open, int flags) {
                return openedPopup(ImGui::BeginPopupModal(nonEmpty(name), open.p, windowFlags(flags)));
            }))
        .fn("EndPopup", def([]() {
                closeScope(Scope::Popup);
                ImGui::EndPopup();
            }))
        .fn("OpenPopupOnItemClick", def(
                                        [](lb::OptText id, int flags) {
                                            // Needs the same test, as a missing id falls back to
                                            // the last item here too.
                                            requireItemId(id.text);
                                            ImGui::OpenPopupOnItemClick(id.text, popupFlags(flags));
                                        },
                                        lb::OptText{nullptr}, 1))
        .fn("IsPopupOpen", def([](const char* id, int flags) {
                // Dear ImGui can search all popup levels only for any popup, not for a particular
                // id, and asserts on the mixed request. The flag for any level is therefore
                // accepted only with the flag for any id.
                if ((flags & ImGuiPopupFlags_AnyPopupLevel) && !(flags & ImGuiPopupFlags_AnyPopupId))
                    refuse("any popup level takes no id");
                return ImGui::IsPopupOpen(id, flags);
            }))
        .fn("CloseCurrentPopup", def([]() { ImGui::CloseCurrentPopup(); }));
}

// Columns of the current window, or null.
ImGuiOldColumns* currentColumns()
{
    // Reads the current window without a test, relying on requireFrame having run before the bound
    // function.
    return GImGui->CurrentWindow->DC.CurrentColumns;
}

// Checks a column index and returns it. Without columns the getters may go on, as they have an
// answer for that case, but the setters pass needColumns and are refused.
int columnIndex(int index, bool needColumns)
{
    ImGuiOldColumns* columns = currentColumns();
    if (!columns)
    {
        if (needColumns)
            refuse("no columns in this window");
        return index;
    }
    // -1 stands for the current column. With 3 columns, -1 to 2 are accepted and 3 is out of
    // range.
    if (index < -1 || index >= columns->Count)
        refuse("column " + std::to_string(index) + " out of range");
    return index;
}

void registerColumnsAndFocus(Table& t)
{
    t.fn("Columns",
         def(
             [](int count, lb::OptText id, bool border) {
                 // Tested before Dear ImGui sees the number, as it asserts on a count below 1. A
                 // count of 1, the default, ends the columns.
                 if (count < 1 || count > kMaxColumns)
                     refuse("column count " + std::to_string(count) + " outside 1 to " + std::to_string(kMaxColumns));
                 ImGui::Columns(count, id.text, border);
             },
             1, lb::OptText{nullptr}, true))
        .fn("NextColumn", def([]() { ImGui::NextColumn(); }))
        .fn("GetColumnIndex", def([]() { return ImGui::GetColumnIndex(); }))
        .fn("GetColumnWidth", def([](int index) { return ImGui::GetColumnWidth(columnIndex(index, false)); }, -1))
        .fn("SetColumnWidth",
            def([](int index, float width) { ImGui::SetColumnWidth(columnIndex(index, true), width); }))
        .fn("GetColumnOffset", def([](int index) { return ImGui::GetColumnOffset(columnIndex(index, false)); }, -1))
        .fn("SetColumnOffset",
            def([](int index, float offset) { ImGui::SetColumnOffset(columnIndex(index, true), offset); }))
        .fn("GetColumnsCount", def([]() { return ImGui::GetColumnsCount(); }))
        .fn("PushClipRect", def([](ImVec2 min, ImVec2 max, bool intersect) {
                ImGui::PushClipRect(min, max, intersect);
                // The rectangle stays on the window's stack until it is popped, so it is recorded
                // like the other pushes and closed by StackGuard if the script forgets it.
                openScope(Scope::ClipRect);
            }))
        .fn("PopClipRect", def([]() {
                closeScope(Scope::ClipRect);
                ImGui::PopClipRect();
            }))
        .fn("SetItemDefaultFocus", def([]() { ImGui::SetItemDefaultFocus(); }))
        .fn("SetKeyboardFocusHere", def(
                                        [](int offset) {
                                            // -1 means the item before, 0 the next one, and larger
                                            // numbers skip ahead. Anything lower trips an
                                            // assertion.
                                            if (offset < -1)
                                                refuse("focus offset below -1");
                                            ImGui::SetKeyboardFocusHere(offset);
                                        },
                                        0))
        .fn("Warning", def([](const char* text) { r2::im::Warning(text); }))
        .fn("Error", def([](const char* text) { r2::im::Error(text); }));
}

} // namespace

// Fills the global table ImGui for one Lua state and leaves the stack as it found it. The
// registration only stores functions and constants, so it can run outside a frame. The frame is
// required later, when a script calls one of the functions.
void LuaScriptHost::injectImGui(lua_State* L)
{
    const int top = lua_gettop(L);
    if (lua_getglobal(L, "ImGui") != LUA_TTABLE)
    {
        // The value that is not a table is dropped and a new table takes its place, with one copy
        // for the global and one left on the stack. An existing table is extended, so entries
        // under other names survive.
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setglobal(L, "ImGui");
    }
    // All registrations address the table through this fixed slot, so it must stay on the stack
    // until the end.
    const int table = lua_gettop(L);

    // true gives a holder the constructor with a count. The others are made without one and serve
    // as a single value.
    registerHolder<char>(L, table, "CharBuffer", true);
    registerHolder<float>(L, table, "FloatPtr", true);
    registerHolder<int>(L, table, "IntPtr", true);
    registerHolder<bool>(L, table, "BoolPtr", false);
    registerHolder<Vantu::Vector2>(L, table, "Vector2Ptr", false);
    registerHolder<Vantu::Vector3>(L, table, "Vector3Ptr", false);
    registerHolder<Vantu::Vector4>(L, table, "Vector4Ptr", false);
    registerHolder<r::Color>(L, table, "ColorPtr", false);
    registerHolder<rd::Vars>(L, table, "VarsPtr", false);
    registerVectors(L, table);

    for (const auto& [name, value] : kConstants)
    {
        // Sets each constant as a plain field. Nothing protects it from being overwritten by a
        // script, but the C++ checks use Dear ImGui's own enumerators and not these fields.
        lua_pushinteger(L, value);
        lua_setfield(L, table, name);
    }
    lua_pushstring(L, kIconPlay);
    lua_setfield(L, table, "ICON_FA_PLAY");
    lua_pushstring(L, kIconPause);
    lua_setfield(L, table, "ICON_FA_PAUSE");

    Table t(L, table);
    registerWindows(t);
    registerLayout(t);
    registerIdsAndTexts(t);
    registerButtons(t);
    registerDrags(t);
    registerSliders(t);
    registerInputs(t);
    registerColors(t);
    registerTrees(t);
    registerPlotsAndMenus(t);
    registerPopups(t);
    registerColumnsAndFocus(t);
    // Removes the table and anything the registrations left above it. The global keeps the table
    // alive.
    lua_settop(L, top);
}

} // namespace rd
