#pragma once
// The thin binding layer between the framework and Lua 5.4 (Debian's C++ build, whose errors
// unwind C++ frames, so destructors of C++ locals run when a bound function raises).
//
// Rules it keeps for every caller:
// - every call from C++ into Lua is protected (runChunk, protectedCall); a failure comes back
//   as a Result with its text, never as an exception or a jump;
// - every bound C++ function runs behind a trampoline that turns a standard exception into a
//   Lua error, so nothing C++ crosses Lua's own frames;
// - arguments are always type-checked: a call matching no overload raises kNoMatchingCall;
// - objects handed to Lua without ownership are weak boxes: objectEnded() (LuaLifetime.h),
//   called by the object as it ends, makes every later use a Lua error ("object was
//   destroyed") instead of a use after free. Heap boxes own a heap object and apply a release
//   policy when collected, unless the object ended first.

// The C++ build gives its API C++ linkage: include the headers directly, not lua.hpp (which
// wraps them in extern "C").
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include "highlevel_cpp/1-lua/LuaBudget.h"
#include "rd/LuaLifetime.h"

#include <any>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace rd::lua {

constexpr const char* kNoMatchingCall =
    "sol: no matching function call takes this number of arguments and the specified types";
constexpr const char* kPanicText = "An unexpected error occurred and panic has been invoked";
constexpr const char* kDestroyedObject = "object was destroyed";
constexpr const char* kSelfMissing = "sol: received nil for 'self' argument (use ':' for accessing member functions)";
constexpr const char* kReadOnly = "read-only member";
// sol2 names a chunk given by its text after at most this many bytes of it, then "...".
constexpr size_t kChunkNameLength = 508;
// The error a script gets when it runs past its instruction budget (a loop without end).
constexpr const char* kInstructionLimitText = Vantu::luabudget::kLimitText;
// Instructions one call from C++ into Lua may run, the calls it makes back into C++ and Lua
// included: far beyond any frame's work, well below a frozen program.
constexpr uint64_t kInstructionBudget = 200000000;
// The largest file a script may open for reading or load: a read of it ends.
constexpr uint64_t kMaxScriptFileBytes = uint64_t(128) << 20;

// ---- States ----

// The owner of one lua_State. Its panic handler is never meant to run (every call into Lua is
// protected): it reports and stops the program. References made on a state know when it has
// closed, through its token.
class State
{
public:
    State();
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    lua_State* get() const { return m_state; }
    operator lua_State*() const { return m_state; }
    // Closes the state now (finalizers run); references become inert.
    void close();
    std::weak_ptr<void> token() const { return m_token; }

    // The owner of a state made by this class (threads included), null for any other.
    static State* of(lua_State* L);
    static int panic(lua_State* L);
    // The state's instruction count (its finalizers count here too).
    Vantu::luabudget::Counter& budget() { return m_budget; }

private:
    lua_State* m_state = nullptr;
    std::shared_ptr<void> m_token;
    Vantu::luabudget::Counter m_budget;
};

// Held around every protected call from C++ into Lua: a count hook stops the script with
// kInstructionLimitText once it has run kInstructionBudget instructions, and a spent budget
// raises again at every instruction until this call is back in C++ (LuaBudget.h), so no
// pcall swallows it. Nested calls count against the outermost one. The hook is set once, on
// the state, and every thread inherits it: a call pays for no setting, and the hook counts
// only while a budget runs (Lua's count goes on between budgets, so the first count of a
// budget may come before a full interval).
class InstructionBudget
{
public:
    explicit InstructionBudget(lua_State* L);
    ~InstructionBudget();
    InstructionBudget(const InstructionBudget&) = delete;
    InstructionBudget& operator=(const InstructionBudget&) = delete;

    // Sets the counting hook on a thread.
    static void install(lua_State* L);

private:
    friend class State;
    static void hook(lua_State* L, lua_Debug* ar);

    std::optional<Vantu::luabudget::Scope> m_scope;
};

// Once the libraries are open: Lua's loaders restricted to text chunks (load, loadfile,
// dofile: Lua does not verify precompiled chunks; load's and loadfile's modes hold for text
// chunks); io without popen; every file a script opens
// (io.open, io.lines, io.input, io.output, loadfile, dofile) a regular file ("not a regular
// file" for a pipe, device or folder, which could block or never end), and one opened for
// reading at most kMaxScriptFileBytes; and the state's finalizers under its budget.
void restrictLoaders(lua_State* L);

// Opens one standard library and sets it as a global of its name (luaL_requiref).
void openLibrary(lua_State* L, const char* name, lua_CFunction open);

// A registry reference, released on reassignment and destruction, and inert once its state
// has closed.
class Ref
{
public:
    Ref() = default;
    ~Ref() { reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept { *this = std::move(other); }
    Ref& operator=(Ref&& other) noexcept;

    // Takes the value on top of the stack (popped); stays empty when the heap is full.
    void set(const State& state);
    // The same on a state made by State (else the value is dropped and the ref stays empty).
    void set(lua_State* L);
    void reset();
    // Pushes the value (nil when none); false when there is none.
    bool push(lua_State* L) const
    {
        if (!valid())
        {
            lua_pushnil(L);
            return false;
        }
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_ref);
        return true;
    }
    bool valid() const { return m_ref != LUA_NOREF && !m_token.expired(); }
    lua_State* state() const { return valid() ? m_state : nullptr; }

private:
    // The value on top of L's stack (popped), for the state owner that L belongs to.
    void take(lua_State* L, const State& owner);

    int m_ref = LUA_NOREF;
    lua_State* m_state = nullptr;
    std::weak_ptr<void> m_token;
};

// A value kept at the bottom of a Lua thread of its own, the thread held by a Ref: a push is a
// copy across two stacks with no table lookup (a registry reference past the registry's array
// part costs an integer division per push). For values pushed every frame.
class PinnedRef
{
public:
    // Takes the value on top of the state's stack (popped); stays empty when the heap is full.
    void set(const State& state);
    void reset()
    {
        m_thread.reset();
        m_holder = nullptr;
    }
    // Pushes the value (nil when none); false when there is none.
    bool push(lua_State* L) const
    {
        if (!m_thread.valid())
        {
            lua_pushnil(L);
            return false;
        }
        lua_pushvalue(m_holder, 1);
        lua_xmove(m_holder, L, 1);
        return true;
    }
    bool valid() const { return m_thread.valid(); }

private:
    Ref m_thread;
    lua_State* m_holder = nullptr;
};

// ---- Protected calls ----

struct Result
{
    enum Kind
    {
        Ok,
        LuaError,
        // A C++ exception that was no Lua error crossed Lua: its value is unknown.
        Unknown,
    };
    Kind kind = Ok;
    std::string message;
    bool ok() const { return kind == Ok; }
};

// "runtime", "syntax", "memory", "handler", "file"; null for a status Lua does not define.
const char* statusWord(int status);

// Loads a chunk (mode "t" or "bt") and runs it protected, with its _ENV set to the table at
// envIndex when that is not 0; the chunk's results are dropped. A failure's message is
// "sol: <status> error" followed by ": <Lua message>" when the error value is a text.
Result runChunk(lua_State* L, const char* text, size_t size, const char* chunkName, const char* mode, int envIndex);
// sol2's name of a chunk known by its text: its first kChunkNameLength bytes, then "...".
std::string chunkNameOf(const std::string& text);

// Calls the function below its nargs arguments on the stack, protected; on success nresults
// values are left. A failure leaves nothing; its message is the plain Lua message (kPanicText
// for a value that is no text).
Result protectedCall(lua_State* L, int nargs, int nresults = 0);
// The result of a failed lua_pcall whose error value is on top (popped): the plain message.
Result callFailure(lua_State* L, int status);
// protectedCall's fast path for code run every frame: true on success.
inline bool protectedCallOk(lua_State* L, int nargs, int nresults, Result& failure)
{
    const InstructionBudget budget(L);
    const int status = lua_pcall(L, nargs, nresults, 0);
    if (status == LUA_OK)
        return true;
    failure = callFailure(L, status);
    return false;
}

// ---- Types and boxes ----

struct TypeInfo;
using CastFn = void* (*)(void*);

struct BaseLink
{
    const TypeInfo* base;
    CastFn toBase;
};

struct TypeInfo
{
    std::string name;
    // Registry key of the metatable; empty until the type is registered.
    std::string metaName;
    std::vector<BaseLink> bases;
    // For polymorphic families: the object as its most derived registered type (type is
    // updated), so a pointer pushed as a base still answers the members of what it is.
    void* (*refine)(void* object, const TypeInfo*& type) = nullptr;
    bool derivesFrom(const TypeInfo& other) const;
};

template <typename T>
TypeInfo& typeOf()
{
    static TypeInfo info;
    return info;
}

// Declares that Derived objects can be used where Base is expected (once, however often the
// registrations run).
template <typename Derived, typename Base>
void addBase()
{
    std::vector<BaseLink>& bases = typeOf<Derived>().bases;
    for (const BaseLink& link : bases)
    {
        if (link.base == &typeOf<Base>())
            return;
    }
    bases.push_back({&typeOf<Base>(), [](void* p) -> void* { return static_cast<Base*>(static_cast<Derived*>(p)); }});
}

// The userdata behind every object seen by Lua:
// - Owned: the value lives in the storage right behind the box; __gc runs its destructor;
// - Weak: points at an object owned elsewhere, cleared when that object ends;
// - Heap: owns a heap object, cleared when it ends; __gc applies destroy (a release policy).
struct Box
{
    // Marks our boxes among userdata of at least this size: no metatable lookup per check.
    static constexpr uint64_t kMagic = 0x52444C5541424F58ull;
    uint64_t magic = kMagic;
    enum Kind : uint8_t
    {
        Owned,
        Weak,
        Heap,
    };
    void* object = nullptr;
    const TypeInfo* type = nullptr;
    void (*destroy)(void*) = nullptr;
    // The object whose end clears this box (the object itself, or the owner of a member).
    const void* owner = nullptr;
    Kind kind = Owned;
};

inline const char* metatableName(const TypeInfo& type)
{
    return type.metaName.c_str();
}
namespace detail {
// castTo along the declared bases, for a type other than the wanted one.
void* castToBase(void* object, const TypeInfo& from, const TypeInfo& wanted);
} // namespace detail

// The object converted along the declared bases; null when from is no kind of wanted. Inline,
// as the checks below: every bound call runs them for its self.
inline void* castTo(void* object, const TypeInfo& from, const TypeInfo& wanted)
{
    return &from == &wanted ? object : detail::castToBase(object, from, wanted);
}
// The box at index when it is one of ours, else null. Every userdata made here is a box or
// smaller than one, or starts with a word that is not the mark; Lua's own (files) are smaller.
// A light userdata has a length of 0, so two calls into Lua tell a box.
inline Box* boxAt(lua_State* L, int index)
{
    Box* box = static_cast<Box*>(lua_touserdata(L, index));
    if (!box || lua_rawlen(L, index) < sizeof(Box))
        return nullptr;
    return box->magic == Box::kMagic ? box : nullptr;
}
// The object of the box at index converted to the wanted type, or null when the value is no
// box of that type or of a derived one. dead is set for a box whose object was invalidated.
inline void* toObject(lua_State* L, int index, const TypeInfo& wanted, bool* dead = nullptr)
{
    Box* box = boxAt(L, index);
    if (dead)
        *dead = false;
    if (!box || !box->type)
        return nullptr;
    if (!box->object)
    {
        if (dead)
            *dead = box->type->derivesFrom(wanted);
        return nullptr;
    }
    return castTo(box->object, *box->type, wanted);
}
namespace detail {
// Raises kDestroyedObject.
void raiseDestroyed(lua_State* L);
} // namespace detail
// As toObject, but a destroyed object raises kDestroyedObject.
inline void* liveObject(lua_State* L, int index, const TypeInfo& wanted)
{
    bool dead = false;
    void* object = toObject(L, index, wanted, &dead);
    if (dead)
        detail::raiseDestroyed(L);
    return object;
}
// The object of a value that liveObject has accepted (or nil: null), without checking again.
inline void* checkedObject(lua_State* L, int index, const TypeInfo& wanted)
{
    const Box* box = static_cast<const Box*>(lua_touserdata(L, index));
    return box && box->object ? castTo(box->object, *box->type, wanted) : nullptr;
}
// Pushes a weak box for the object (nil for null); the same object gets the same box while
// that box lives. The box dies with owner (the object itself when null): a member's box dies
// with the object that holds it.
void pushWeak(lua_State* L, void* object, const TypeInfo& type, const void* owner = nullptr);
// Pushes a box owning a heap object: release(object) runs at collection unless the object
// ended first (objectEnded). Pushes of the same object meanwhile give this box.
void pushHeap(lua_State* L, void* object, const TypeInfo& type, void (*release)(void*));
// Every box of this object, in every state, now reports kDestroyedObject.
void invalidate(lua_State* L, void* object);

template <typename T, typename... Args>
T* pushOwned(lua_State* L, Args&&... args)
{
    static_assert(alignof(T) <= alignof(std::max_align_t), "over-aligned values are not boxed");
    constexpr size_t kOffset = (sizeof(Box) + alignof(T) - 1) / alignof(T) * alignof(T);
    void* block = lua_newuserdatauv(L, kOffset + sizeof(T), 0);
    Box* box = new (block) Box();
    T* object = new (static_cast<char*>(block) + kOffset) T(std::forward<Args>(args)...);
    box->object = object;
    box->type = &typeOf<T>();
    box->destroy = [](void* p) { static_cast<T*>(p)->~T(); };
    luaL_setmetatable(L, metatableName(typeOf<T>()));
    return object;
}

// ---- Argument conversion ----

template <typename T, typename = void>
struct Arg;

template <>
struct Arg<bool>
{
    static bool check(lua_State* L, int i) { return lua_isboolean(L, i); }
    static bool get(lua_State* L, int i) { return lua_toboolean(L, i) != 0; }
};

template <typename T>
struct Arg<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
{
    static bool check(lua_State* L, int i)
    {
        if (lua_isinteger(L, i))
            return true;
        int isNumber = 0;
        lua_tointegerx(L, i, &isNumber); // a float with an exact integer value
        return isNumber && lua_type(L, i) == LUA_TNUMBER;
    }
    static T get(lua_State* L, int i) { return static_cast<T>(lua_tointeger(L, i)); }
};

template <typename T>
struct Arg<T, std::enable_if_t<std::is_floating_point_v<T>>>
{
    static bool check(lua_State* L, int i) { return lua_type(L, i) == LUA_TNUMBER; }
    static T get(lua_State* L, int i) { return static_cast<T>(lua_tonumber(L, i)); }
};

template <>
struct Arg<const char*>
{
    static bool check(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
    static const char* get(lua_State* L, int i) { return lua_tostring(L, i); }
};

template <>
struct Arg<std::string>
{
    static bool check(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
    static std::string get(lua_State* L, int i)
    {
        size_t size = 0;
        const char* text = lua_tolstring(L, i, &size);
        return std::string(text, size);
    }
};

// Objects: a pointer parameter accepts nil (null); a reference needs a live object.
template <typename T>
struct Arg<T*, std::enable_if_t<std::is_class_v<T>>>
{
    using U = std::remove_cv_t<T>;
    static bool check(lua_State* L, int i) { return lua_isnil(L, i) || liveObject(L, i, typeOf<U>()); }
    static T* get(lua_State* L, int i) { return static_cast<T*>(checkedObject(L, i, typeOf<U>())); }
};

template <typename T>
struct Arg<T&, std::enable_if_t<std::is_class_v<T>>>
{
    using U = std::remove_cv_t<T>;
    static bool check(lua_State* L, int i) { return liveObject(L, i, typeOf<U>()) != nullptr; }
    static T& get(lua_State* L, int i)
    {
        // Collected between the check and now (a finalizer run by an allocation).
        void* object = checkedObject(L, i, typeOf<U>());
        if (!object)
            throw std::runtime_error(kDestroyedObject);
        return *static_cast<T*>(object);
    }
};

template <>
struct Arg<const std::string&> : Arg<std::string>
{
};

// A text or nil (null).
struct OptText
{
    const char* text;
};
template <>
struct Arg<OptText>
{
    static bool check(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING || lua_isnil(L, i); }
    static OptText get(lua_State* L, int i) { return {lua_isnil(L, i) ? nullptr : lua_tostring(L, i)}; }
};

// The raw state, for functions that read their arguments themselves (takes no slot).
struct Raw
{
    lua_State* L;
};

// Any one value, converted by the text form of tostring (nil included).
struct AnyText
{
    std::string text;
};
template <>
struct Arg<AnyText>
{
    static bool check(lua_State* L, int i) { return lua_type(L, i) != LUA_TNONE; }
    static AnyText get(lua_State* L, int i)
    {
        size_t size = 0;
        const char* text = luaL_tolstring(L, i, &size);
        AnyText out{std::string(text, size)};
        lua_pop(L, 1);
        return out;
    }
};

// A Lua function, held by a registry reference of the state that made the call.
struct Function
{
    std::shared_ptr<Ref> ref;
};
template <>
struct Arg<Function>
{
    static bool check(lua_State* L, int i) { return lua_type(L, i) == LUA_TFUNCTION; }
    static Function get(lua_State* L, int i)
    {
        Function out{std::make_shared<Ref>()};
        lua_pushvalue(L, i);
        out.ref->set(L);
        return out;
    }
};

// A plain value as std::any: nil empty, boolean bool, integer int64_t, float double, string
// std::string; other kinds do not fit.
struct AnyValue
{
    std::any value;
};
template <>
struct Arg<AnyValue>
{
    static bool check(lua_State* L, int i)
    {
        const int type = lua_type(L, i);
        return type == LUA_TNIL || type == LUA_TBOOLEAN || type == LUA_TNUMBER || type == LUA_TSTRING;
    }
    static AnyValue get(lua_State* L, int i);
};

// ---- Results ----

inline void push(lua_State* L, bool v)
{
    lua_pushboolean(L, v);
}
inline void push(lua_State* L, const char* v)
{
    if (v)
        lua_pushstring(L, v);
    else
        lua_pushnil(L);
}
inline void push(lua_State* L, const std::string& v)
{
    lua_pushlstring(L, v.data(), v.size());
}
template <typename T>
std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>> push(lua_State* L, T v)
{
    lua_pushinteger(L, static_cast<lua_Integer>(v));
}
template <typename T>
std::enable_if_t<std::is_floating_point_v<T>> push(lua_State* L, T v)
{
    lua_pushnumber(L, static_cast<lua_Number>(v));
}
template <typename T>
std::enable_if_t<std::is_class_v<T>> push(lua_State* L, T* v)
{
    pushWeak(L, const_cast<std::remove_cv_t<T>*>(v), typeOf<std::remove_cv_t<T>>());
}
// Returned by a function that pushed its one result itself.
struct Pushed
{
};
inline void push(lua_State*, Pushed) {}
// A class value returned by value becomes a Lua-owned copy.
template <typename T>
std::enable_if_t<std::is_class_v<T> && !std::is_same_v<T, std::string>> push(lua_State* L, const T& v)
{
    pushOwned<T>(L, v);
}

// ---- Functions ----

// What a trampoline runs: returns its count of results, or -1 when the arguments do not fit
// (the next overload is tried).
using Invoker = std::function<int(lua_State*)>;

namespace detail {

template <typename T>
struct Signature : Signature<decltype(&T::operator())>
{
};
template <typename R, typename... A>
struct Signature<R (*)(A...)>
{
    using Return = R;
    using Args = std::tuple<A...>;
};
template <typename R, typename C, typename... A>
struct Signature<R (C::*)(A...) const>
{
    using Return = R;
    using Args = std::tuple<A...>;
};
template <typename R, typename C, typename... A>
struct Signature<R (C::*)(A...)>
{
    using Return = R;
    using Args = std::tuple<A...>;
};

template <typename A>
constexpr int slotsOf()
{
    return std::is_same_v<std::decay_t<A>, Raw> ? 0 : 1;
}

template <typename A>
bool checkOne(lua_State* L, int& index)
{
    if constexpr (std::is_same_v<std::decay_t<A>, Raw>)
        return true;
    else
        return Arg<A>::check(L, index++);
}

template <typename A>
decltype(auto) getOne(lua_State* L, int& index)
{
    if constexpr (std::is_same_v<std::decay_t<A>, Raw>)
        return Raw{L};
    else
        return Arg<A>::get(L, index++);
}

// An object parameter: a pointer or a reference to a registered class.
template <typename A>
constexpr bool kObjectArg = (std::is_pointer_v<A> && std::is_class_v<std::remove_pointer_t<A>>) ||
                            (std::is_lvalue_reference_v<A> && std::is_class_v<std::remove_reference_t<A>> &&
                             !std::is_same_v<std::remove_cv_t<std::remove_reference_t<A>>, std::string>);
// Parameters whose reading allocates nothing, so no finalizer can end an object between the
// check and the call: the objects found by the check are then used as they are.
template <typename A>
constexpr bool kPlainArg = std::is_arithmetic_v<std::remove_cv_t<std::remove_reference_t<A>>> || kObjectArg<A>;

template <typename A>
using ObjectOf = std::remove_cv_t<std::remove_pointer_t<std::remove_reference_t<A>>>;

// The check of a plain parameter, keeping the object it found.
template <typename A>
bool checkPlain(lua_State* L, int& index, void*& object)
{
    const int i = index++;
    if constexpr (kObjectArg<A>)
    {
        if constexpr (std::is_pointer_v<A>)
        {
            if (lua_isnil(L, i))
            {
                object = nullptr;
                return true;
            }
        }
        object = liveObject(L, i, typeOf<ObjectOf<A>>());
        return object != nullptr;
    }
    else
        return Arg<A>::check(L, i);
}

template <typename A>
decltype(auto) getPlain(lua_State* L, int& index, void* object)
{
    const int i = index++;
    (void)i;
    if constexpr (std::is_pointer_v<A> && kObjectArg<A>)
        return static_cast<A>(object);
    else if constexpr (kObjectArg<A>)
        return *static_cast<std::remove_reference_t<A>*>(object);
    else
        return Arg<A>::get(L, i);
}

template <typename R, typename F, typename Args>
int finishCall(lua_State* L, const F& fn, Args&& args)
{
    if constexpr (std::is_void_v<R>)
    {
        std::apply(fn, std::forward<Args>(args));
        return 0;
    }
    else
    {
        push(L, std::apply(fn, std::forward<Args>(args)));
        return 1;
    }
}

// invokeChecked for plain parameters: one look at each argument's box.
template <typename R, typename... A, size_t... I, typename F>
int invokePlain(lua_State* L, const F& fn, std::index_sequence<I...>)
{
    void* objects[sizeof...(A) + 1] = {};
    int checkIndex = 1;
    if (!(true && ... && checkPlain<A>(L, checkIndex, objects[I])))
        return -1;
    (void)checkIndex;
    int index = 1;
    std::tuple<decltype(getPlain<A>(L, index, objects[I]))...> args{getPlain<A>(L, index, objects[I])...};
    (void)index;
    return finishCall<R>(L, fn, std::move(args));
}

// Runs fn with the arguments on the stack: its count of results, or -1 when they do not fit.
template <typename R, typename... A, typename F>
int invokeChecked(lua_State* L, const F& fn)
{
    constexpr int kSlots = (0 + ... + slotsOf<A>());
    if (lua_gettop(L) != kSlots)
        return -1;
    if constexpr (sizeof...(A) > 0 && (true && ... && kPlainArg<A>))
        return invokePlain<R, A...>(L, fn, std::index_sequence_for<A...>{});
    else
    {
        int checkIndex = 1;
        if (!(true && ... && checkOne<A>(L, checkIndex)))
            return -1;
        (void)checkIndex;
        int index = 1;
        // Braced initialisation keeps the arguments in order.
        std::tuple<decltype(getOne<A>(L, index))...> args{getOne<A>(L, index)...};
        (void)index;
        return finishCall<R>(L, fn, std::move(args));
    }
}

template <typename F, typename R, typename... A>
Invoker makeInvoker(F fn, std::tuple<A...>*)
{
    return [fn = std::move(fn)](lua_State* L) -> int { return invokeChecked<R, A...>(L, fn); };
}

// What the closure of a function without overloads holds: the callable behind this header, so
// a call is one C function with no list to walk. The first word is never Box::kMagic, so boxAt
// does not take it for a box.
struct DirectHeader
{
    uint64_t notABox = 0;
    const TypeInfo* self = nullptr;
    // Set for callables that need their destructor run (the closure's value then has a
    // metatable whose __gc calls it).
    void (*destroy)(DirectHeader*) = nullptr;
};

template <typename F>
struct DirectCall : DirectHeader
{
    explicit DirectCall(F f) : fn(std::move(f)) {}
    F fn;
};

// The text of a call whose arguments fit no overload (kSelfMissing or kNoMatchingCall); it may
// raise kDestroyedObject for a self that has ended.
const char* mismatchText(lua_State* L, const TypeInfo* self);
// Raises the failure as a Lua error, its buffer freed first.
int raiseFailure(lua_State* L, std::string& failure);
// Pops the DirectCall on top and pushes the closure of call over it.
void closeDirect(lua_State* L, lua_CFunction call);

// A lambda without captures is rebuilt in place: a good call never reads its closure's value.
template <typename F>
constexpr bool kStatelessCall = std::is_empty_v<F>&& std::is_default_constructible_v<F>;

template <typename F>
const DirectCall<F>* directCallOf(lua_State* L)
{
    return static_cast<const DirectCall<F>*>(lua_touserdata(L, lua_upvalueindex(1)));
}

template <typename F, typename R, typename... A>
int callDirect(lua_State* L)
{
    std::string failure;
    try
    {
        int results = -1;
        if constexpr (kStatelessCall<F>)
            results = invokeChecked<R, A...>(L, F{});
        else
            results = invokeChecked<R, A...>(L, directCallOf<F>(L)->fn);
        if (results >= 0)
            return results;
        failure = mismatchText(L, directCallOf<F>(L)->self);
    }
    catch (const std::exception& e)
    {
        failure = e.what();
    }
    // Raised here, once the C++ frames of the call have gone.
    return raiseFailure(L, failure);
}

template <typename F, typename R, typename... A>
void pushDirectOf(lua_State* L, F fn, const TypeInfo* self, std::tuple<A...>*)
{
    auto* call = new (lua_newuserdatauv(L, sizeof(DirectCall<F>), 0)) DirectCall<F>(std::move(fn));
    call->self = self;
    if constexpr (!std::is_trivially_destructible_v<F>)
        call->destroy = [](DirectHeader* header) { static_cast<DirectCall<F>*>(header)->~DirectCall(); };
    closeDirect(L, &callDirect<F, R, A...>);
}

// A lambda without captures as a plain C function, for the metamethods of boxes to run in
// their own frame (no call through Lua): they leave exactly its arguments on the stack.
template <typename F, typename R, typename... A>
int callPlain(lua_State* L)
{
    std::string failure;
    try
    {
        const int results = invokeChecked<R, A...>(L, F{});
        if (results >= 0)
            return results;
        failure = kNoMatchingCall;
    }
    catch (const std::exception& e)
    {
        failure = e.what();
    }
    return raiseFailure(L, failure);
}

template <typename F, typename R, typename... A>
lua_CFunction plainOf(std::tuple<A...>*)
{
    return &callPlain<F, R, A...>;
}

// A member function becomes a function of (self, args...).
template <typename C, typename R, typename... A>
auto asFree(R (C::*method)(A...))
{
    return [method](C& self, A... a) -> R { return (self.*method)(std::forward<A>(a)...); };
}
template <typename C, typename R, typename... A>
auto asFree(R (C::*method)(A...) const)
{
    return [method](const C& self, A... a) -> R { return (self.*method)(std::forward<A>(a)...); };
}

} // namespace detail

// A checked invoker of any function, lambda or member function (self first).
template <typename F>
Invoker invoker(F fn)
{
    if constexpr (std::is_member_function_pointer_v<F>)
        return invoker(detail::asFree(fn));
    else
    {
        using Sig = detail::Signature<F>;
        return detail::makeInvoker<F, typename Sig::Return>(std::move(fn), static_cast<typename Sig::Args*>(nullptr));
    }
}

// Pushes a C closure running the first invoker whose arguments fit, in order; none fitting
// raises kNoMatchingCall. Standard exceptions become Lua errors carrying their text.
// With a self type, a first argument that is not such an object raises kSelfMissing.
void pushFunction(lua_State* L, std::vector<Invoker> overloads, const TypeInfo* self = nullptr);

// The same for one function, lambda or member function, called without a list between.
template <typename F>
void pushDirect(lua_State* L, F fn, const TypeInfo* self = nullptr)
{
    if constexpr (std::is_member_function_pointer_v<F>)
        pushDirect(L, detail::asFree(fn), self);
    else
    {
        using Sig = detail::Signature<F>;
        detail::pushDirectOf<F, typename Sig::Return>(L, std::move(fn), self,
                                                      static_cast<typename Sig::Args*>(nullptr));
    }
}

// One function is called directly, several through the list of overloads.
template <typename... F>
void pushOverloadsFor(lua_State* L, const TypeInfo* self, F... fns)
{
    if constexpr (sizeof...(F) == 1)
        pushDirect(L, std::move(fns)..., self);
    else
        pushFunction(L, std::vector<Invoker>{invoker(std::move(fns))...}, self);
}

template <typename... F>
void pushOverloads(lua_State* L, F... fns)
{
    pushOverloadsFor(L, nullptr, std::move(fns)...);
}

// A read-only table of name-to-integer entries set as a global: writes raise an error, pairs
// and # still work.
void registerEnum(lua_State* L, const char* name, const std::pair<const char*, lua_Integer>* entries, size_t count);
inline void registerEnum(lua_State* L, const char* name,
                         std::initializer_list<std::pair<const char*, lua_Integer>> entries)
{
    registerEnum(L, name, entries.begin(), entries.size());
}

// Sets table[name] (table at index) to the overload set.
template <typename... F>
void setFunction(lua_State* L, int table, const char* name, F... fns)
{
    table = lua_absindex(L, table);
    pushOverloads(L, std::move(fns)...);
    lua_setfield(L, table, name);
}

// Sets table[name] to a property accessor. One lambda without captures is kept as a light
// userdata holding its plain C function, which the metamethods of boxes run in their own frame
// (scripts cannot make such a value); anything else as the function setFunction makes.
template <typename... F>
void setAccessor(lua_State* L, int table, const char* name, F... fns)
{
    if constexpr (sizeof...(F) == 1 && (true && ... && detail::kStatelessCall<F>))
    {
        table = lua_absindex(L, table);
        using Sig = detail::Signature<F...>;
        const lua_CFunction plain = detail::plainOf<F..., typename Sig::Return>(
            static_cast<typename Sig::Args*>(nullptr));
        lua_pushlightuserdata(L, reinterpret_cast<void*>(plain));
        lua_setfield(L, table, name);
    }
    else
        setFunction(L, table, name, std::move(fns)...);
}

// ---- Usertypes ----

// Registers a type under a global name (or a field of a given table): a type table of static
// functions and constructors ("new"), and a metatable whose __index looks up methods, then
// property getters; __newindex runs property setters. Members are called with ':' and their
// self is checked. Bases must be declared (addBase) and registered before the derived type;
// their members are copied in, so a lookup costs one table access.
class UsertypeBuilder
{
public:
    // parentTable kHidden registers the metatable only (a type with no global name).
    static constexpr int kHidden = LUA_REGISTRYINDEX;
    UsertypeBuilder(lua_State* L, TypeInfo& type, const char* name, int parentTable = 0);
    ~UsertypeBuilder();
    UsertypeBuilder(const UsertypeBuilder&) = delete;
    UsertypeBuilder& operator=(const UsertypeBuilder&) = delete;

    template <typename... F>
    UsertypeBuilder& method(const char* name, F... fns)
    {
        pushOverloadsFor(m_L, &m_type, std::move(fns)...);
        lua_setfield(m_L, m_methods, name);
        return *this;
    }
    // Functions of the type table, called with '.'.
    template <typename... F>
    UsertypeBuilder& staticFunction(const char* name, F... fns)
    {
        setFunction(m_L, m_typeTable, name, std::move(fns)...);
        return *this;
    }
    template <typename... F>
    UsertypeBuilder& constructors(F... fns)
    {
        return staticFunction("new", std::move(fns)...);
    }
    // A getter of (self) and an optional setter of (self, value).
    template <typename G>
    UsertypeBuilder& property(const char* name, G getter)
    {
        setAccessor(m_L, m_getters, name, std::move(getter));
        return *this;
    }
    // Several setters are overloads, tried in order.
    template <typename G, typename... S>
    UsertypeBuilder& property(const char* name, G getter, S... setters)
    {
        setAccessor(m_L, m_getters, name, std::move(getter));
        setAccessor(m_L, m_setters, name, std::move(setters)...);
        return *this;
    }
    // A variable of the type table: a getter of () and an optional setter of (value); without
    // a setter, writes raise kReadOnly.
    template <typename G>
    UsertypeBuilder& staticVariable(const char* name, G getter)
    {
        setFunction(m_L, m_staticGetters, name, std::move(getter));
        return *this;
    }
    template <typename G, typename S>
    UsertypeBuilder& staticVariable(const char* name, G getter, S setter)
    {
        setFunction(m_L, m_staticGetters, name, std::move(getter));
        setFunction(m_L, m_staticSetters, name, std::move(setter));
        return *this;
    }
    // A plain field of the type table (a constant).
    UsertypeBuilder& constant(const char* name, lua_Integer value)
    {
        lua_pushinteger(m_L, value);
        lua_setfield(m_L, m_typeTable, name);
        return *this;
    }
    // The type table, for registrations the builder does not cover.
    int typeTable() const { return m_typeTable; }
    // A metamethod such as "__tostring" or "__eq".
    template <typename F>
    UsertypeBuilder& meta(const char* name, F fn)
    {
        setFunction(m_L, m_metatable, name, std::move(fn));
        return *this;
    }

private:
    lua_State* m_L;
    TypeInfo& m_type;
    int m_top;
    int m_parent;
    int m_typeTable;
    int m_metatable;
    int m_methods;
    int m_getters;
    int m_setters;
    int m_staticGetters;
    int m_staticSetters;
};

} // namespace rd::lua
