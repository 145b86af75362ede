#pragma once
// Runs the callable a member holds so that the call survives what it does to the member and its
// owner: the callable runs moved out of the member, which meanwhile holds a stand-in that forwards
// to it (so a nested call through the member still reaches it). Once the call returns and the
// owner still lives, the callable goes back into the member, unless the call replaced or cleared
// it. Unlike a copy, a callable that changes its own state (a mutable lambda) keeps that state.
//
//     const rs::EndMark::Scope life(m_end);
//     rs::HeldCall<void(double)> call(callback, life);
//     call(dt);
//     if (life.ended())
//         return; // the held call leaves the member alone as well
//
// The scope is declared first, so that it outlives the held call. Without a scope the member's
// owner must outlive the call by other means (a tween under its tweener's call-depth mark).

#include "rs/EndMark.h"

#include <functional>
#include <utility>

namespace rs {

template <class Signature>
class HeldCall;

template <class R, class... Args>
class HeldCall<R(Args...)>
{
public:
    using Function = std::function<R(Args...)>;

    HeldCall(Function& member, const EndMark::Scope& life) : m_member(&member), m_life(&life) { hold(); }
    explicit HeldCall(Function& member) : m_member(&member) { hold(); }
    ~HeldCall()
    {
        if ((m_life && m_life->ended()) || !m_running)
            return;
        const StandIn* standIn = m_member->template target<StandIn>();
        if (standIn && standIn->running == &m_running)
            *m_member = std::move(m_running);
    }
    HeldCall(const HeldCall&) = delete;
    HeldCall& operator=(const HeldCall&) = delete;

    explicit operator bool() const { return static_cast<bool>(m_running); }
    R operator()(Args... args) { return m_running(std::forward<Args>(args)...); }

private:
    void hold()
    {
        if (!*m_member)
            return;
        m_running = std::move(*m_member);
        *m_member = StandIn{&m_running};
    }

    struct StandIn
    {
        Function* running;
        R operator()(Args... args) const { return (*running)(std::forward<Args>(args)...); }
    };

    Function* m_member;
    const EndMark::Scope* m_life = nullptr;
    Function m_running;
};

} // namespace rs
