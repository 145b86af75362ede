#pragma once
// The framework's scripting interface on a Lua state (LuaScriptHost::injectR): what the
// registrations share with tests and with the script host.
//
// Lifetime policy, one rule for every object that crosses:
// - values (Str, Vector2/3/4, Matrix44, Color, Bounds, TestGC, Sig, Vars made by "new") live in
//   their Lua value and are destroyed by the collector;
// - scene nodes, tiles, tile libraries, fonts, tweens, the generator and the tweener are owned
//   by C++ and reach Lua as weak boxes: once the object ends, every use is the Lua error
//   "object was destroyed" (a node's "vars" ends with its node);
// - a Scene made by "new" and a Promise made from Lua are heap objects owned by their box: a
//   scene is destroyed at collection while it still has no parent (a parent owns it), a
//   promise is deleted once settled (a pending one goes to the promise collector).

#include "rd/LuaBind.h"

#include <cstdint>
#include <string>

namespace rd {

// The small class scripts use to watch the collector: each step prints one line.
class TestGC
{
public:
    TestGC();
    explicit TestGC(int n);
    TestGC(const TestGC& other);
    ~TestGC();
    void testPointer(const TestGC* other) const;

    int value = 0;
};

namespace luaapi {

// Where the script-level text functions print: standard output by default.
void reportCallbackError(const lua::Result& failure);

// The line id "TTCine" looks up: the index in decimal.
std::string cineLineId(int64_t index);

} // namespace luaapi

} // namespace rd
