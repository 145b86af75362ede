#include "r2/NodeWatch.h"

#include "r2/Node.h"
#include "rd/Sig.h"

namespace r2 {

struct NodeWatch::State
{
    Node* node = nullptr;
    uint64_t uid = 0;
    rd::Sig::Handler* onDestroy = nullptr;
    rd::Sig::Handler* onDelete = nullptr;
    // Shared with the handlers, which may outlive the watch on a signal that never fires.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

NodeWatch::NodeWatch(Node* node) : m_state(std::make_unique<State>())
{
    // A node in its destructor has already told its watchers: one watched now is gone.
    if (!node || node->deleting)
    {
        *m_state->alive = false;
        return;
    }
    m_state->node = node;
    m_state->uid = node->uid;
    std::shared_ptr<bool> alive = m_state->alive;
    // Watchers: a reset of the node keeps them (it drops its user's handlers only).
    m_state->onDestroy = node->onDestroy.addWatcher([alive]() { *alive = false; });
    m_state->onDelete = node->onDelete.addWatcher([alive]() { *alive = false; });
}

NodeWatch::~NodeWatch()
{
    // Only the same life of the node still holds the handlers (a pool reset frees them).
    if (Node* node = get())
    {
        node->onDestroy.remove(m_state->onDestroy);
        node->onDelete.remove(m_state->onDelete);
    }
}

Node* NodeWatch::get() const
{
    if (!*m_state->alive || !m_state->node || m_state->node->uid != m_state->uid)
        return nullptr;
    return m_state->node;
}

uint64_t NodeWatch::uid() const
{
    return m_state->uid;
}

} // namespace r2
