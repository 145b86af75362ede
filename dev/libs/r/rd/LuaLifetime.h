#pragma once
// The one call objects make when they end (deleted, or given back to their pool), so that every
// script value pointing at them turns into "object was destroyed" instead of a dangling pointer.
// Costs one atomic load while no script holds a pointer; safe from any thread.
//
// Objects handed to scripts without ownership call it: nodes, tiles, tile libraries, fonts,
// tweens, promises and tile animation players.

#include <atomic>
#include <cstddef>

namespace rd::lua {

namespace detail {
// Boxes that point at objects owned elsewhere, across every Lua state.
extern std::atomic<size_t> trackedBoxes;
void forgetObject(const void* object);
} // namespace detail

inline void objectEnded(const void* object)
{
    if (detail::trackedBoxes.load(std::memory_order_relaxed) != 0 && object)
        detail::forgetObject(object);
}

} // namespace rd::lua
