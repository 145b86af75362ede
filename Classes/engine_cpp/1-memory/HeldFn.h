#pragma once
// A callable member whose every call is held: the callable runs moved out of the member, on the
// caller's stack, so that whatever the callee does to the member (or to its owner) cannot free
// the closure that is running. Assigning, clearing, testing and calling keep std::function's
// spelling (`hook = [..](..) {..}`, `hook = nullptr`, `if (hook)`, `hook(args)`).
//
// While the callable runs, the member still reads as holding it, and a nested call through the
// member reaches it. A replacement (or a clear) made during the call wins: once the call returns
// the member keeps the replacement, or stays empty; the callable that ran is destroyed then, after
// it returned. A member destroyed during its own call is left alone when the call returns; a
// member moved during its call (its owner's vector grew) gets its callable back where it lives
// now. A call moves the closure, never copies it: no allocation per call.

#include <cassert>
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

namespace Vantu {

template <class Signature>
class HeldFn;

template <class R, class... Args>
class HeldFn<R(Args...)>
{
public:
    using Function = std::function<R(Args...)>;
    using result_type = R;

    HeldFn() noexcept = default;
    HeldFn(std::nullptr_t) noexcept {}
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, HeldFn> &&
                                                std::is_constructible_v<Function, F&&>>>
    HeldFn(F&& f) : m_fn(std::forward<F>(f))
    {
    }
    // A copy holds what the member reads as holding; it runs nothing yet.
    HeldFn(const HeldFn& other) : m_fn(other.visible()) {}
    HeldFn(HeldFn&& other) noexcept { take(other); }
    ~HeldFn()
    {
        // The running calls keep their callable and touch nothing of the member on return.
        for (Frame* f = m_frame; f; f = f->outer)
            f->owner = nullptr;
    }

    HeldFn& operator=(const HeldFn& other)
    {
        if (this != &other)
            replace(other.visible());
        return *this;
    }
    HeldFn& operator=(HeldFn&& other) noexcept
    {
        if (this == &other)
            return *this;
        // The calls running from this member ran what it held: they restore nothing and leave it
        // to the frames that come with other.
        for (Frame* f = m_frame; f; f = f->outer)
            f->owner = nullptr;
        m_frame = nullptr;
        take(other);
        return *this;
    }
    HeldFn& operator=(std::nullptr_t)
    {
        replace(nullptr);
        return *this;
    }
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, HeldFn> &&
                                                std::is_constructible_v<Function, F&&>>>
    HeldFn& operator=(F&& f)
    {
        replace(Function(std::forward<F>(f)));
        return *this;
    }

    explicit operator bool() const noexcept { return static_cast<bool>(m_fn) || (m_frame && !m_frame->replaced); }
    friend bool operator==(const HeldFn& f, std::nullptr_t) noexcept { return !f; }
    friend bool operator!=(const HeldFn& f, std::nullptr_t) noexcept { return static_cast<bool>(f); }

    // Whether a call through this member is running now.
    bool running() const noexcept { return m_frame != nullptr; }
    // A copy of the callable the member reads as holding (for a caller that stores it elsewhere).
    Function function() const { return visible(); }

    R operator()(Args... args) const
    {
        HeldFn& self = const_cast<HeldFn&>(*this);
        if (!m_fn && self.m_frame && !self.m_frame->replaced)
            return self.m_frame->fn(std::forward<Args>(args)...); // re-entered: the running one
        if (!m_fn)
            throw std::bad_function_call();
        Frame frame{std::move(self.m_fn), self.m_frame, &self, false};
        self.m_fn = nullptr;
        self.m_frame = &frame;
        const Pop pop{frame};
        return frame.fn(std::forward<Args>(args)...);
    }

private:
    // One running call, on the caller's stack; innermost first.
    struct Frame
    {
        Function fn;
        Frame* outer;
        HeldFn* owner;
        // The member was assigned or cleared during the call: it keeps what it holds now.
        bool replaced;
    };
    struct Pop
    {
        Frame& frame;
        ~Pop()
        {
            if (HeldFn* owner = frame.owner)
                owner->pop(frame);
        }
    };

    const Function& visible() const { return !m_fn && m_frame && !m_frame->replaced ? m_frame->fn : m_fn; }
    void replace(Function fn)
    {
        m_fn = std::move(fn);
        for (Frame* f = m_frame; f; f = f->outer)
            f->replaced = true;
    }
    void take(HeldFn& other) noexcept
    {
        m_fn = std::move(other.m_fn);
        other.m_fn = nullptr;
        m_frame = other.m_frame;
        other.m_frame = nullptr;
        for (Frame* f = m_frame; f; f = f->outer)
            f->owner = this;
    }
    void pop(Frame& frame)
    {
        assert(m_frame == &frame);
        m_frame = frame.outer;
        if (!frame.replaced)
            m_fn = std::move(frame.fn);
    }

    Function m_fn;
    Frame* m_frame = nullptr;
};

} // namespace Vantu
