#pragma once
// The framework's one liveness idiom for callbacks that outlive their target (timers, promise
// continuations, handlers left on other objects): hold a NodeWatch, not the raw pointer, and ask
// it for the node when the callback runs. get gives null once the node was destroyed, deleted,
// or handed out again by its pool (its uid changed).

#include <cstdint>
#include <memory>

namespace r2 {

class Node;

class NodeWatch
{
public:
    explicit NodeWatch(Node* node);
    ~NodeWatch();
    NodeWatch(const NodeWatch&) = delete;
    NodeWatch& operator=(const NodeWatch&) = delete;

    Node* get() const;
    // The node as the kind the caller watched it as; null like get.
    template <class T>
    T* as() const
    {
        return static_cast<T*>(get());
    }
    // The uid the node had when it was watched (0 for none).
    uint64_t uid() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace r2
