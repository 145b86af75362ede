/*
 * Sends motor speeds and a light colour to a pad and repeats the command while a motor is on.
 * setRumble passes the command to send and records it in m_sent; update ages these records and
 * calls setRumble again when the interval has passed. send chooses the route: XInput motors by
 * user index, or an output report for a DualShock 4, with the driver's own motors and light as
 * fallback.
 */
#include "engine_win32/1-input/WinHapticMgr.h"

#include "engine_win32/1-input/Gamepad.h"
#include "engine_win32/1-input/PadMapping.h"
#include "engine_win32/1-input/WinInputMgr.h"

#include <algorithm>
#include <cstring>

namespace Vantu {

namespace {

uint8_t colorByte(float component, float scale)
{
    // Out-of-range colours saturate rather than wrap.
    return static_cast<uint8_t>(std::clamp(static_cast<int32_t>(component * scale), 0, 255));
}

bool isDualShock4(const GamepadDevice* device)
{
    return device && !device->isXInput && device->vendorID == g_padDescDS4.m_vendorID &&
           (device->productID == g_padDescDS4.m_productID || device->productID == g_padDescDS4v2.m_productID);
}

// Truncates after scaling, so 0.5 becomes 32767.
uint16_t motorSpeed(float speed)
{
    return static_cast<uint16_t>(std::clamp(speed, 0.0f, 1.0f) * 65535.0f);
}

} // namespace

// Stops here while m_sent still exists and virtual calls still reach this class, which they no
// longer would from the base destructor.
WinHapticMgr::~WinHapticMgr()
{
    stopAll();
}

void WinHapticMgr::buildOutputReport(const float speeds[2], const HapticColor& color, uint8_t report[kReportSize])
{
    memset(report, 0, kReportSize);
    report[0] = 0x05;
    report[1] = 0xFF;
    report[4] = static_cast<uint8_t>(std::clamp(speeds[0], 0.0f, 1.0f) * 255.0f);
    report[5] = static_cast<uint8_t>(std::clamp(speeds[1], 0.0f, 1.0f) * 255.0f);
    // The stronger motor sets the brightness: speeds 0.2 and 0.5 turn a red of 200 into 100, and
    // two stopped motors turn the light off.
    const float scale = color.isScaledByIntensity() ? std::max(speeds[0], speeds[1]) : 1.0f;
    report[6] = colorByte(color.r, scale);
    report[7] = colorByte(color.g, scale);
    report[8] = colorByte(color.b, scale);
}

void WinHapticMgr::setRumble(int32_t pad, const float speeds[2], const HapticColor& color)
{
    if (pad < 0 || pad >= kPadSlotCount)
        return;
    send(pad, speeds, color);
    // Recorded even when send found no usable pad, so a running command is tried again at the next
    // resend.
    SentCommand& sent = m_sent[pad];
    sent.speeds[0] = speeds[0];
    sent.speeds[1] = speeds[1];
    sent.color = color;
    sent.sinceSentMs = 0.0f;
    // A stop command is sent once and not repeated.
    sent.turning = speeds[0] > 0.0f || speeds[1] > 0.0f;
}

void WinHapticMgr::send(int32_t pad, const float speeds[2], const HapticColor& color)
{
    WinInputMgr* input = dynamic_cast<WinInputMgr*>(InputMgr::getSingleton());
    if (!input)
        return;
    if (input->isXInputPad(pad))
    {
        const uint32_t user = input->getXInputUserIndex(pad);
        if (user > 3)
            return;
        // The left motor is the low-frequency one.
        Gamepad_setXInputState(user, motorSpeed(speeds[1]), motorSpeed(speeds[0]));
        // The colour is dropped on this route, which drives motors only.
        return;
    }
    // The report is the DualShock 4's: other pads would read it as something else.
    GamepadDevice* device = input->getPadDevice(pad);
    if (!isDualShock4(device))
        return;
    uint8_t report[kReportSize];
    buildOutputReport(speeds, color, report);
    if (Gamepad_writeOutputReport(device, report, kReportSize))
        return;
    // A driver that takes no raw reports still has motors and maybe a light.
    Gamepad_setRumble(device, motorSpeed(speeds[1]), motorSpeed(speeds[0]));
    // Takes the colour from the report because those bytes are already scaled and clamped.
    Gamepad_setLight(device, report[6], report[7], report[8]);
}

void WinHapticMgr::update(float deltaMs)
{
    HapticMgr::update(deltaMs);
    for (int32_t pad = 0; pad < kPadSlotCount; ++pad)
    {
        SentCommand& sent = m_sent[pad];
        if (!sent.turning)
            continue;
        sent.sinceSentMs += deltaMs;
        if (sent.sinceSentMs >= kResendIntervalMs)
        {
            // Copied first, since setRumble takes these by pointer and reference and writes to the
            // same record.
            const float speeds[2] = {sent.speeds[0], sent.speeds[1]};
            const HapticColor color = sent.color;
            setRumble(pad, speeds, color);
        }
    }
}

} // namespace Vantu
