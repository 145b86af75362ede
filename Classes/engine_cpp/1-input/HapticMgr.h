#pragma once
// Timed pad rumble effects, in their least form so far: the process-wide instance and the calls
// of the application (init, the per-frame update, close).

namespace Vantu {

class HapticMgr
{
public:
    // Registers itself as the process-wide instance.
    HapticMgr();
    virtual ~HapticMgr();
    HapticMgr(const HapticMgr&) = delete;
    HapticMgr& operator=(const HapticMgr&) = delete;

    // Needs the input manager.
    virtual void init();
    virtual void close() {}
    virtual void update(float deltaMs);

    static HapticMgr* getSingleton();
};

} // namespace Vantu
