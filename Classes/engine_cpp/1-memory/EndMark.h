#pragma once
// The liveness idiom of the objects that call code they do not own and are not nodes (the
// engine's states and their elements, the input and players-data managers; the framework's
// agents, hosts, channels, particles and managers, as rs::EndMark): an operation that makes such a call
// holds an EndMark::Scope of the object; the object's destructor calls end(), which tells every
// scope on the stack, nested ones included. After each call-out the operation asks its scope and
// stops once the object ended. A scope that ended touches nothing of the object, not even on its
// way out.

namespace Vantu {

class EndMark
{
public:
    class Scope
    {
    public:
        explicit Scope(EndMark& mark) : m_mark(&mark), m_outer(mark.m_top) { mark.m_top = this; }
        ~Scope()
        {
            if (!m_ended)
                m_mark->m_top = m_outer;
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        bool ended() const { return m_ended; }

    private:
        friend class EndMark;
        EndMark* m_mark;
        Scope* m_outer;
        bool m_ended = false;
    };

    EndMark() = default;
    // A copied object has no operation running yet.
    EndMark(const EndMark&) {}
    EndMark& operator=(const EndMark&) { return *this; }
    ~EndMark() { end(); }

    // Every operation running over the object stops at its next check.
    void end()
    {
        for (Scope* s = m_top; s; s = s->m_outer)
            s->m_ended = true;
        m_top = nullptr;
    }

private:
    Scope* m_top = nullptr;
};

} // namespace Vantu
