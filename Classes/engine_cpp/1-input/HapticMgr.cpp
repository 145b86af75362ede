/*
 * Keeps timed rumble effects in a map ordered by id and decides which one each pad feels. play
 * sends an effect at once and stores it, update ages the stored ones, and an effect that ends
 * hands its pad to the latest one left there, or to silence. Output goes through the virtual
 * setRumble, which does nothing here.
 */
#include "engine_cpp/1-input/HapticMgr.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-input/InputMgr.h"

#include <algorithm>

namespace Vantu {

namespace {

HapticMgr* g_hapticMgr = nullptr;
// Shared by all managers and starting at 0, so 0 is a valid id and only -1 means failure.
int32_t g_nextEffectId = 0;

const HapticColor kBlackScaled = {0.0f, 0.0f, 0.0f, 1};

} // namespace

HapticMgr::HapticMgr()
{
    g_hapticMgr = this;
}

HapticMgr::~HapticMgr()
{
    if (g_hapticMgr == this)
        g_hapticMgr = nullptr;
}

HapticMgr* HapticMgr::getSingleton()
{
    return g_hapticMgr;
}

void HapticMgr::init()
{
    VANTU_ASSERT(InputMgr::getSingleton());
}

void HapticMgr::close() {}

void HapticMgr::setRumble(int32_t, const float[2], const HapticColor&) {}

int32_t HapticMgr::play(int32_t pad, const float speeds[2], float durationMs, const HapticColor& color)
{
    if (pad < 0 || pad >= kPadSlotCount)
        return -1;
    HapticEffect effect;
    effect.speeds[0] = std::clamp(speeds[0], 0.0f, 1.0f);
    effect.speeds[1] = std::clamp(speeds[1], 0.0f, 1.0f);
    // Replaces what the pad was doing; earlier effects on it stay stored and keep ageing, ready to
    // come back.
    setRumble(pad, effect.speeds, color);
    effect.id = g_nextEffectId++;
    effect.duration = durationMs;
    effect.elapsed = 0.0f;
    effect.pad = pad;
    effect.color = color;
    m_effects[effect.id] = effect;
    return effect.id;
}

void HapticMgr::onEffectEnded(int32_t pad)
{
    // The map is in id order: the last match is the latest effect.
    for (auto it = m_effects.rbegin(); it != m_effects.rend(); ++it)
        if (it->second.pad == pad)
        {
            setRumble(pad, it->second.speeds, it->second.color);
            return;
        }
    stopPad(pad);
}

void HapticMgr::stop(int32_t id)
{
    auto it = m_effects.find(id);
    if (it == m_effects.end())
        return;
    // Copied before the erase, which invalidates the iterator; erasing first also keeps
    // onEffectEnded from picking the ended effect again.
    const int32_t pad = it->second.pad;
    m_effects.erase(it);
    onEffectEnded(pad);
}

void HapticMgr::stopPad(int32_t pad)
{
    const float off[2] = {0.0f, 0.0f};
    setRumble(pad, off, kBlackScaled);
}

void HapticMgr::stopAll()
{
    while (!m_effects.empty())
    {
        const int32_t pad = m_effects.begin()->second.pad;
        m_effects.erase(m_effects.begin());
        stopPad(pad);
    }
}

bool HapticMgr::removeEffect(int32_t id)
{
    return m_effects.erase(id) != 0;
}

void HapticMgr::update(float deltaMs)
{
    for (auto it = m_effects.begin(); it != m_effects.end();)
    {
        HapticEffect& effect = it->second;
        // With steps of 40 ms a duration of 100 ends on the third update, at 120; a duration of 0
        // ends on the first.
        if (effect.duration >= 0.0f)
        {
            effect.elapsed += deltaMs;
            if (effect.elapsed >= effect.duration)
            {
                const int32_t id = it->first;
                const int32_t pad = effect.pad;
                m_effects.erase(it);
                onEffectEnded(pad);
                // Erasing moved the later effects; carry on after the one that ended.
                it = m_effects.upper_bound(id);
                continue;
            }
        }
        ++it;
    }
}

} // namespace Vantu
