#pragma once
// A widget keeps raw links to the parts it builds (its label, click zone, text, background). A
// handler may end one of those parts alone: the link is then cleared when the part ends, so the
// widget never reaches a freed part. `owner` is the widget's life token; once it has gone, the
// part's end writes nothing.

#include <memory>

namespace rui {

template <class T>
void forgetOnEnd(const std::shared_ptr<bool>& owner, T*& part)
{
    if (!part)
        return;
    const std::weak_ptr<bool> alive = owner;
    T* const node = part;
    auto forget = [alive, &part, node]() {
        if (!alive.expired() && part == node)
            part = nullptr;
    };
    // Kept by a reset of the part, which still ends later.
    node->onDestroy.addWatcher(forget);
    node->onDelete.addWatcher(forget);
}

} // namespace rui
