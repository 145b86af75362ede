#pragma once
// Pad rumble on the platform: motor speeds through XInput for XInput pads, and the DualShock 4
// output report (motors and light bar) for DualShock 4 pads. Effects longer than the
// platform's own rumble limit are sent again before it runs out.

#include "engine_cpp/1-input/HapticMgr.h"
#include "engine_cpp/1-input/InputMgr.h"

#include <cstdint>

namespace Vantu {

class WinHapticMgr : public HapticMgr
{
public:
    WinHapticMgr() = default;
    // Stops every running effect's pad.
    ~WinHapticMgr() override;

    void update(float deltaMs) override;
    void setRumble(int32_t pad, const float speeds[2], const HapticColor& color) override;

    static constexpr uint32_t kReportSize = 32;
    // The report of one command: id 0x05, flags 0xFF, the two motors, then red, green, blue.
    static void buildOutputReport(const float speeds[2], const HapticColor& color, uint8_t report[kReportSize]);

    // A command still turning is sent again after this long, within the platform's limit.
    static constexpr float kResendIntervalMs = 30000.0f;

private:
    struct SentCommand
    {
        float speeds[2] = {0.0f, 0.0f};
        HapticColor color;
        float sinceSentMs = 0.0f;
        bool turning = false;
    };
    void send(int32_t pad, const float speeds[2], const HapticColor& color);

    SentCommand m_sent[kPadSlotCount];
};

} // namespace Vantu
