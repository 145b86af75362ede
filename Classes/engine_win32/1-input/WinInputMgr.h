#pragma once
// The platform input manager: keyboard and mouse from the platform's input layer, pads through
// the gamepad back end, every device's state in two buffers that swap each frame, the nine pad
// slots, the translation of raw pad controls into pad keys, and an optional events buffer fed
// by a pad-polling thread.

#include "engine_cpp/1-containers/Vector.h"
#include "engine_cpp/1-input/InputMgr.h"
#include "engine_cpp/1-math/geo_vectors.h"
#include "engine_win32/1-input/PadMapping.h"

#include <cstdint>

struct GamepadDevice;

namespace Vantu {

class WinInputMgr : public InputMgr
{
public:
    WinInputMgr();
    ~WinInputMgr() override;

    void init() override;
    // Stops the pads' effects, releases the pads, the keyboard and the mouse.
    void close() override;
    void update(int64_t deltaMs) override;
    void resetStates() override;
    bool isTouchDown() override;
    bool wasTouchDown() override;
    bool getTouchPosition(uint16_t& x, uint16_t& y) override;
    bool getTouchWindowPosition(uint16_t& x, uint16_t& y) override;
    bool isCursorInWindow() override;
    void setCursorPosition(int32_t x, int32_t y) override;
    void showCursor(bool show) override;
    bool getPreviousTouchPosition(uint16_t& x, uint16_t& y) override;
    // At most length units, the last one 0; the buffer is untouched for a key without a name.
    void getKeyName(int32_t key, char16_t* buffer, int32_t length) override;
    bool isKeyDown(int32_t device, int32_t key) override;
    bool wasKeyDown(int32_t device, int32_t key) override;
    void requestResync() override;
    float getKeyValue(int32_t device, int32_t key) override;
    float getPreviousKeyValue(int32_t device, int32_t key) override;
    bool isDeviceConnected(int32_t device) override;
    bool getDeviceName(int32_t pad, Str& text) override;
    // Only before init.
    void setEventsBufferEnabled(bool enable) override;
    bool isEventsBufferEnabled() override;
    RawTextField* createRawTextField() override;
    char keyToAscii(int32_t key) override;
    char16_t keyToUnicode(int32_t key) override;
    void showGamepadViewer() override;
    virtual void setClipCursorWhenFullscreen(bool clip);
    // Flips the buffers and reads every device into the current one.
    virtual void updateStates();

    void updateKeyboardState();
    void updateGameControllerState();
    void updateMouseState();
    // Scan codes and keyboard key codes, one to one; kKeyNone / 0 outside.
    static int32_t translateScanCode(int32_t scanCode);
    static int32_t toScanCode(int32_t key);
    // The cursor in the game window's client coordinates (there is no wider screen to place it in).
    Vector2i getCursorScreenPos();
    bool isAnyMouseButtonDown();
    static void onPadButtonDown(GamepadDevice* device, uint32_t buttonID, double timestamp, void* context);
    static void onPadButtonUp(GamepadDevice* device, uint32_t buttonID, double timestamp, void* context);

    // ---- Pad slots ----

    // The slot holding a device, kPadSlotCount (9) when none. Every slot query refuses a slot
    // outside 0 to 8 with its neutral answer.
    int32_t getPadSlotOfDevice(const GamepadDevice* device) const;
    int32_t getMappedPadKey(int32_t slot, int32_t rawButton) const;
    uint32_t getXInputUserIndex(int32_t slot) const;
    bool isXInputPad(int32_t slot) const;
    const char* getPadDevicePath(int32_t slot) const;
    // The back end's device of a slot, null when free.
    GamepadDevice* getPadDevice(int32_t slot) const;
    const PadDescriptor* getPadDescriptor(int32_t slot) const;
    bool getDeviceDescription(int32_t slot, Str& text);
    bool isUsingCustomMapping(int32_t slot) const;
    // The entries are copied (up to the end entry, at most kMaxPadMapEntries); null clears.
    void setPadCustomMapping(int32_t slot, const PadMapEntry* mapping);
    int64_t getWarmUpDuration() const { return m_warmUpDuration; }
    void setWarmUpDuration(int64_t durationMs) { m_warmUpDuration = durationMs; }
    bool isPadWarmingUp(int32_t slot) const;
    uint32_t getRawAxisCount(int32_t slot) const;
    uint32_t getRawButtonCount(int32_t slot) const;
    PadRawControl getRawAxis(int32_t slot, uint32_t index, bool previous) const;
    PadRawControl getRawButton(int32_t slot, uint32_t index, bool previous) const;
    static void onPadAttached(GamepadDevice* device, void* context);
    static void onPadRemoved(GamepadDevice* device, void* context);

    bool isFocused() const { return m_focused; }
    bool isResyncRequested() const { return m_resyncRequested; }

    static constexpr int32_t kKeyboardKeyCount = KB_END_ENUM - KB_BEGIN_ENUM;
    static constexpr int32_t kMouseKeyCount = MOUSE_END_ENUM - MOUSE_BEGIN_ENUM;

protected:
    // From the two buffers, as isKeyDown and wasKeyDown read them.
    bool mayHaveKeyEdges(int32_t device) override;

private:
    static void resetPadSlots();
    void padAttached(GamepadDevice* device);
    void padRemoved(GamepadDevice* device);
    void readBufferedKeyboard();
    void translatePadSlot(int32_t slot, bool inputActive);
    // The open "Gamepad" section of one slot in the viewer.
    void showPadDetails(int32_t slot);
    bool isSlotLive(int32_t slot) const;
    uint32_t gameWindowId() const;
    bool queryFocus() const;
    bool isGameFullscreen() const;
    void clientToLogical(int32_t& x, int32_t& y) const;
    void stopPadThread();
    static uint32_t padThreadEntry(void* userData);

    uint32_t m_mouseWindow = 0;
    uint16_t m_currentBuffer = 0;
    Vector2i m_gameCursor[2];
    Vector2i m_foregroundCursor[2];
    bool m_focused = true;
    bool m_resyncRequested = false;
    bool m_cursorInWindow = false;
    bool m_clipCursorWhenFullscreen = true;
    int64_t m_detectionTimer = 0;
    float m_mouseStates[2][kMouseKeyCount] = {};
    uint8_t m_keyboardStates[2][kKeyboardKeyCount] = {};
    float m_padStates[2][kPadSlotCount][PAD_END_ENUM] = {};
    Vector<PadRawControl> m_rawButtons[2][kPadSlotCount];
    Vector<PadRawControl> m_rawAxes[2][kPadSlotCount];
    bool m_eventsBufferEnabled = false;
    InputEventsBuffer m_pendingEvents;
    int64_t m_warmUpDuration = 0;
    int64_t m_warmUpCounters[kPadSlotCount] = {};
};

} // namespace Vantu
