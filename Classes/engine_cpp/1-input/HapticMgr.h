#pragma once
// Timed pad rumble effects: an effect runs on a pad slot with two motor speeds and a light colour
// for a duration (or until stopped), and the pad goes quiet or takes its other running effect
// when it ends.

#include "extern/EASTL/VantuConfig.h"

#include <cstdint>

namespace Vantu {

struct HapticColor
{
    float r = 0.0f; // 0 to 255
    float g = 0.0f;
    float b = 0.0f;
    uint32_t scaleByIntensity = 0; // low byte tested: the colour follows the stronger motor

    bool isScaledByIntensity() const { return (scaleByIntensity & 0xFF) != 0; }
};

struct HapticEffect
{
    int32_t id;
    float speeds[2]; // 0 to 1 each
    float duration;  // milliseconds; negative runs until stopped
    float elapsed;
    int32_t pad;
    HapticColor color;
};

class HapticMgr
{
public:
    // Registers itself as the process-wide instance; may be null where pads have no motors.
    HapticMgr();
    virtual ~HapticMgr();
    HapticMgr(const HapticMgr&) = delete;
    HapticMgr& operator=(const HapticMgr&) = delete;

    // Needs the input manager.
    virtual void init();
    virtual void close();
    virtual void update(float deltaMs);
    // Sends the speeds and colour to a pad; nothing here.
    virtual void setRumble(int32_t pad, const float speeds[2], const HapticColor& color);

    static HapticMgr* getSingleton();

    // The new effect's id, -1 for a pad outside 0 to 8 (nothing is sent then). Speeds are
    // clamped to 0 to 1 and sent at once.
    int32_t play(int32_t pad, const float speeds[2], float durationMs, const HapticColor& color);
    // Ends the effect; its pad takes its latest other running effect, or goes quiet.
    void stop(int32_t id);
    // Motors off and light black.
    void stopPad(int32_t pad);
    // Every effect ends and its pad goes quiet, in id order.
    void stopAll();
    // Forgets the effect without touching the pad; true when it existed.
    bool removeEffect(int32_t id);

    const vector_map<int32_t, HapticEffect>& getEffects() const { return m_effects; }

private:
    // The pad of an effect that ended: its latest remaining effect again, else quiet.
    void onEffectEnded(int32_t pad);

    vector_map<int32_t, HapticEffect> m_effects;
};

} // namespace Vantu
