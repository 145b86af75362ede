#pragma once
// The engine's portable input manager, in its least form so far: the process-wide instance and
// the calls of the application (init, the per-frame update, close, enable and disable). Key
// codes, key states and listeners come with the input manager itself.

#include <cstdint>

namespace Vantu {

class InputMgr
{
public:
    // Registers itself as the process-wide instance.
    InputMgr();
    virtual ~InputMgr();
    InputMgr(const InputMgr&) = delete;
    InputMgr& operator=(const InputMgr&) = delete;

    virtual void init() = 0;
    virtual void close() = 0;
    // Once a frame, after the state's update and paint: the input of the next frame.
    virtual void update(int64_t deltaMs);
    virtual void enable() { m_enabled = true; }
    virtual void disable() { m_enabled = false; }

    bool isEnabled() const { return m_enabled; }

    static InputMgr* getSingleton();

private:
    bool m_enabled;
};

} // namespace Vantu
