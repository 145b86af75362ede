#pragma once
// Deferred destruction: objects that must die while something walks over them are queued here
// and destroyed by the "Garbage Service" process, at a fixed point of the next frame start.
// Nodes, elements and agents are destroyed by their own destroy operation (pooled ones go back
// to their pools), other objects are deleted.
//
// Entries queued while a collection runs wait for the next one. An object deleted by another
// path while queued leaves its queue (forget), so a collection never touches a dead object.

#include <cstddef>
#include <type_traits>
#include <vector>

namespace r2 {
class Node;
class BatchElem;
} // namespace r2

namespace rd {

class Agent;

class Garbage
{
public:
    // Empties the queues and registers the collecting process; once, from rs::init.
    static void init();
    // Null and pointers already queued are ignored.
    static void trash(r2::Node* node);
    static void trash(r2::BatchElem* element);
    static void trash(Agent* agent);
    // Any other object with a virtual destructor, deleted by the collection. Nodes, elements
    // and agents of every subclass take their own overloads above (their destroy pools them
    // and runs their handlers), never this one.
    template <typename T>
    requires(std::has_virtual_destructor_v<T> && !std::is_base_of_v<Agent, T> && !std::is_base_of_v<r2::Node, T> &&
             !std::is_base_of_v<r2::BatchElem, T>) static void trash(T* object)
    {
        if (object)
            trashObject(dynamic_cast<void*>(object), object, [](void* p) { delete static_cast<T*>(p); });
    }
    // Drops every queued entry of the object, also from a collection in progress.
    static void forget(const void* object);
    static void collect();
    // Entries waiting for the next collection (all four queues).
    static size_t pending();

    // How nodes and elements are destroyed; set by the scene library. While unset, their
    // entries are reported and dropped.
    using NodeDestroyer = void (*)(r2::Node*);
    using ElemDestroyer = void (*)(r2::BatchElem*);
    static void setDestroyers(NodeDestroyer node, ElemDestroyer element);
    static NodeDestroyer nodeDestroyer();
    static ElemDestroyer elemDestroyer();

private:
    using Deleter = void (*)(void*);
    static void trashObject(const void* identity, void* object, Deleter deleter);
};

} // namespace rd
