// LuaScriptHost::injectFmod: "EventList" and the table "FMOD" (see LuaFmod.h).

#include "rd/LuaFmod.h"

#include "platform/fmod/fmod_studio.hpp"
#include "rd/LuaScriptHost.h"
#include "rd/PointerWrapper.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace rd {

namespace {

namespace lb = rd::lua;
using FMOD::Studio::Bank;
using FMOD::Studio::EventDescription;
using EventList = PointerWrapper<EventDescription*>;

// Any result but a stale handle is answered softly, as the runtime's callers do.
FMOD_RESULT checked(FMOD_RESULT result)
{
    // An invalid handle is the one result raised as an exception. Other failure codes go back to
    // the caller: pathOf, the counts and getEventList compare them with FMOD_OK and answer with an
    // empty text or 0, while releaseAllInstances gives the number itself to the script.
    if (result == FMOD_ERR_INVALID_HANDLE)
        throw std::runtime_error("FMOD: invalid handle (released or stale)");
    return result;
}

// Asks twice: a first call without a buffer yields the length, terminator included, and a second
// call fills a buffer of exactly that length. If either call fails, or the length is 0, the answer
// is an empty string.
std::string pathOf(const EventDescription& description)
{
    int size = 0;
    if (checked(description.getPath(nullptr, 0, &size)) != FMOD_OK || size <= 0)
        return std::string();
    std::vector<char> buffer(static_cast<size_t>(size), '\0');
    int retrieved = 0;
    if (checked(description.getPath(buffer.data(), size, &retrieved)) != FMOD_OK)
        return std::string();
    // Ends the text inside the buffer whatever was written, since the string below is built by
    // scanning for the terminator.
    buffer.back() = '\0';
    return std::string(buffer.data());
}

struct Block
{
    void* p;
    size_t bytes;
};

} // namespace

namespace lua {
template <>
struct Arg<Block>
{
    static bool check(lua_State* L, int i) { return toPointerHandle(L, i) != nullptr; }
    static Block get(lua_State* L, int i)
    {
        // There is no null test here, so get needs a slot that check has accepted.
        const PointerHandle* h = toPointerHandle(L, i);
        return {h->address, h->bytes};
    }
};
} // namespace lua

namespace luafmod {

void pushBank(lua_State* L, Bank* bank)
{
    lb::pushWeak(L, bank, lb::typeOf<Bank>());
}

void pushEventDescription(lua_State* L, EventDescription* description)
{
    lb::pushWeak(L, description, lb::typeOf<EventDescription>());
}

} // namespace luafmod

void LuaScriptHost::injectFmod(lua_State* L)
{
    const int top = lua_gettop(L);
    lb::UsertypeBuilder(L, lb::typeOf<EventList>(), "EventList")
        .constructors([](lb::Raw r) { return (lb::pushOwned<EventList>(r.L), lb::Pushed{}); },
                      [](lb::Raw r, int64_t n) {
                          // Tested before the list is made, so a refused count creates nothing. A
                          // count of 0 is accepted.
                          if (n < 0 || n > kMaxPointerWrapperCount)
                              throw std::out_of_range("count out of range: " + std::to_string(n));
                          return (lb::pushOwned<EventList>(r.L, n), lb::Pushed{});
                      })
        .method("GetVoidPtr",
                [](lb::Raw r, const EventList& self) {
                    // The handle carries the length in bytes, which getEventList turns back into
                    // slots: with 8-byte pointers a list of 10 gives 80 bytes, and 80 / 8 is 10
                    // again.
                    PointerHandle handle;
                    handle.kind = PointeeKind::Void;
                    handle.blockKind = PointeeKind::EventDescription;
                    handle.address = self.data;
                    handle.count = static_cast<size_t>(self.count);
                    handle.bytes = handle.count * sizeof(EventDescription*);
                    lb::pushPointerHandle(r.L, 1, handle);
                    return lb::Pushed{};
                })
        .method("GetSize", [](const EventList& self) { return self.count; })
        // Slots start null: an unfilled one reads as nil.
        .method("GetAt", [](lb::Raw r, EventList& self, int64_t i) {
            luafmod::pushEventDescription(r.L, self.at(i));
            return lb::Pushed{};
        });

    if (lua_getglobal(L, "FMOD") != LUA_TTABLE)
    {
        // Only a missing or non-table global is replaced. An existing FMOD table is kept and
        // extended.
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setglobal(L, "FMOD");
    }
    const int table = lua_gettop(L);
    // No constructors: a description or a bank comes from the runtime only.
    lb::UsertypeBuilder(L, lb::typeOf<EventDescription>(), "EventDescription", table)
        .method("getInstanceCount",
                [](const EventDescription& self) {
                    int count = 0;
                    return checked(self.getInstanceCount(&count)) == FMOD_OK ? count : 0;
                })
        .method("releaseAllInstances",
                [](EventDescription& self) { return static_cast<int>(checked(self.releaseAllInstances())); })
        .method("getPath", [](const EventDescription& self) { return pathOf(self); });
    lb::UsertypeBuilder(L, lb::typeOf<Bank>(), "Bank", table)
        .method("getEventCount",
                [](const Bank& self) {
                    int count = 0;
                    return checked(self.getEventCount(&count)) == FMOD_OK ? count : 0;
                })
        // The capacity is clamped to the block, so a list is never written past its end.
        .method("getEventList", [](const Bank& self, Block block, int64_t capacity) {
            // Clamped as 64-bit numbers and narrowed to int only afterwards, so a huge capacity
            // cannot wrap into a small or negative one. With a block of 16 slots, a capacity of
            // 100 becomes 16, -3 becomes 0 and 5 stays 5.
            const int64_t room = static_cast<int64_t>(block.bytes / sizeof(EventDescription*));
            const int clamped = static_cast<int>(capacity < 0 ? 0 : capacity > room ? room : capacity);
            int count = 0;
            if (checked(self.getEventList(static_cast<EventDescription**>(block.p), clamped, &count)) != FMOD_OK)
                return 0;
            return count;
        });
    // Drops the FMOD table and whatever the builders left, so the caller finds its stack as it
    // was.
    lua_settop(L, top);
}

} // namespace rd
