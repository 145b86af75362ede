#pragma once
// SDL virtual joysticks for the pad tests: an Xbox One S-style pad and a DualShock 4-style pad
// by vendor and product, or any other joystick, with their rumble, light and report calls
// recorded. Needs no display.

#include "platform/Input.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vtest {

struct PadOutput
{
    struct Rumble
    {
        uint16_t low;
        uint16_t high;
    };
    std::vector<Rumble> rumbles;
    std::vector<std::vector<uint8_t>> leds;
    std::vector<std::vector<uint8_t>> effects;
};

class VirtualPad
{
public:
    // Buttons and axes in the order of SDL's game-controller buttons and axes.
    VirtualPad(uint16_t vendor, uint16_t product, int axes, int buttons, int hats, const char* name, bool controller)
        : m_name(name)
    {
        SDL_VirtualJoystickDesc d;
        SDL_zero(d);
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = controller ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_UNKNOWN;
        d.naxes = static_cast<Uint16>(axes);
        d.nbuttons = static_cast<Uint16>(buttons);
        d.nhats = static_cast<Uint16>(hats);
        d.vendor_id = vendor;
        d.product_id = product;
        d.name = m_name.c_str();
        d.userdata = &output;
        d.Rumble = [](void* u, Uint16 lo, Uint16 hi) {
            static_cast<PadOutput*>(u)->rumbles.push_back({lo, hi});
            return 0;
        };
        d.SetLED = [](void* u, Uint8 r, Uint8 g, Uint8 b) {
            static_cast<PadOutput*>(u)->leds.push_back({r, g, b});
            return 0;
        };
        d.SendEffect = [](void* u, const void* data, int size) {
            const uint8_t* p = static_cast<const uint8_t*>(data);
            static_cast<PadOutput*>(u)->effects.emplace_back(p, p + size);
            return 0;
        };
        const int index = SDL_JoystickAttachVirtualEx(&d);
        EXPECT_GE(index, 0) << SDL_GetError();
        m_joystick = SDL_JoystickOpen(index);
        EXPECT_NE(m_joystick, nullptr) << SDL_GetError();
        m_instance = SDL_JoystickInstanceID(m_joystick);
        m_guid = SDL_JoystickGetGUID(m_joystick);
        // Axes of a game controller rest at 0, triggers at their lowest.
        if (controller && axes >= 6)
        {
            axis(4, -32768);
            axis(5, -32768);
        }
    }
    ~VirtualPad() { detach(); }
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    void button(int i, bool down) { SDL_JoystickSetVirtualButton(m_joystick, i, down ? 1 : 0); }
    void axis(int i, int16_t v) { SDL_JoystickSetVirtualAxis(m_joystick, i, v); }
    void hat(int i, uint8_t v) { SDL_JoystickSetVirtualHat(m_joystick, i, v); }
    void detach()
    {
        if (!m_joystick)
            return;
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == m_instance)
            {
                SDL_JoystickDetachVirtual(i);
                break;
            }
        SDL_JoystickClose(m_joystick);
        m_joystick = nullptr;
    }

    // A game-controller mapping of this pad: "a:b0,b:b1,...".
    void map(const std::string& bindings)
    {
        char guid[64];
        SDL_JoystickGetGUIDString(m_guid, guid, sizeof(guid));
        EXPECT_GE(SDL_GameControllerAddMapping((std::string(guid) + "," + m_name + "," + bindings).c_str()), 0)
            << SDL_GetError();
    }

    PadOutput output;

private:
    SDL_JoystickGUID m_guid{};
    std::string m_name;
    SDL_Joystick* m_joystick = nullptr;
    SDL_JoystickID m_instance = -1;
};

// SDL game-controller button numbers of the virtual pads.
enum VirtualButton
{
    kVA = 0,
    kVB = 1,
    kVX = 2,
    kVY = 3,
    kVBack = 4,
    kVGuide = 5,
    kVStart = 6,
    kVLeftStick = 7,
    kVRightStick = 8,
    kVLeftShoulder = 9,
    kVRightShoulder = 10,
    kVUp = 11,
    kVDown = 12,
    kVLeft = 13,
    kVRight = 14,
    kVTouchpad = 15,
};

// Names without a maker's word: SDL would take a mapping of its own database for them.
inline std::unique_ptr<VirtualPad> attachXboxPad()
{
    return std::make_unique<VirtualPad>(0x045E, 0x02EA, 6, 15, 0, "Test pad X", true);
}

// SDL's own mapping of a virtual pad has no touch pad: this one maps it as button 15.
inline std::unique_ptr<VirtualPad> attachDualShock4()
{
    auto pad = std::make_unique<VirtualPad>(0x054C, 0x05C4, 6, 16, 0, "Test pad P", true);
    pad->map("a:b0,b:b1,x:b2,y:b3,back:b4,guide:b5,start:b6,leftstick:b7,rightstick:b8,leftshoulder:b9,"
             "rightshoulder:b10,dpup:b11,dpdown:b12,dpleft:b13,dpright:b14,touchpad:b15,leftx:a0,lefty:a1,"
             "rightx:a2,righty:a3,lefttrigger:a4,righttrigger:a5");
    return pad;
}

// What the application's event pump does with SDL's queue.
inline void pumpEvents()
{
    SDL_Event e;
    while (SDL_PollEvent(&e))
        plat::input::onEvent(e);
}

// Joysticks and game controllers for the test's own virtual pads.
class VirtualPadsFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    }
    void TearDown() override
    {
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK);
        plat::input::reset();
    }
};

} // namespace vtest
