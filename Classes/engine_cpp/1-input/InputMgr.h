#pragma once
// The engine's portable input manager: one key-code space for pads, keyboard and mouse, double-
// buffered key states behind virtual queries, press and release notifications for listeners once
// a frame, the primary mouse button as a touch, and the raw input events of the frame.

#include "engine_cpp/1-memory/EndMark.h"
#include "extern/EASTL/VantuConfig.h"

#include <cstdint>

namespace Vantu {

class Str;
class RawTextField;

// Key-code ranges of the three device kinds.
enum : int32_t
{
    PAD_BEGIN_ENUM = 0,
    PAD_END_ENUM = 29,
    KB_BEGIN_ENUM = 29,
    KB_END_ENUM = 133,
    MOUSE_BEGIN_ENUM = 133,
    MOUSE_END_ENUM = 137,
};

// Devices: 0 to 8 are the pad slots.
constexpr int32_t kPadSlotCount = 9;
constexpr int32_t kDeviceKeyboard = 9;
constexpr int32_t kDeviceMouse = 10;
constexpr int32_t kDeviceNone = 11;
constexpr int32_t kDeviceCount = 11;

// Mouse keys; 133 is also the no-key result of every translation.
constexpr int32_t kKeyMouseLeft = 133;
constexpr int32_t kKeyMouseMiddle = 134;
constexpr int32_t kKeyMouseRight = 135;
constexpr int32_t kKeyMouseWheel = 136;
constexpr int32_t kKeyNone = 133;
// Ends a pad mapping table.
constexpr int32_t kKeyMapEnd = 138;

class ControllerListener
{
public:
    virtual ~ControllerListener() = default;
    virtual void onKeyDown(int32_t device, int32_t key) = 0;
    virtual void onKeyUp(int32_t device, int32_t key) = 0;
    virtual void onConnectionChanged(int32_t device, bool connected) = 0;
};

class TouchListener
{
public:
    virtual ~TouchListener() = default;
    virtual void onTouchBegan(uint16_t x, uint16_t y) = 0;
    virtual void onTouchMoved(uint16_t previousX, uint16_t previousY, uint16_t x, uint16_t y) = 0;
    virtual void onTouchEnded(uint16_t x, uint16_t y) = 0;
};

struct InputEventRecord
{
    int32_t device;
    int32_t key;
    bool pressed;
};

// The key edges of one frame; ten entries in place, more on the engine heap.
class InputEventsBuffer : public fixed_vector<InputEventRecord, 10>
{
public:
    bool containsPress(int32_t device, int32_t key) const;
    bool containsRelease(int32_t device, int32_t key) const;
};

class InputMgr
{
public:
    // Registers itself as the process-wide instance.
    InputMgr();
    virtual ~InputMgr();
    InputMgr(const InputMgr&) = delete;
    InputMgr& operator=(const InputMgr&) = delete;

    virtual void notifyTouchBegan(uint16_t x, uint16_t y);
    virtual void notifyTouchMoved(uint16_t previousX, uint16_t previousY, uint16_t x, uint16_t y);
    virtual void notifyTouchEnded(uint16_t x, uint16_t y);
    virtual void notifyKeyPressed(int32_t device, int32_t key);
    virtual void notifyKeyReleased(int32_t device, int32_t key);
    virtual void init() = 0;
    virtual void close() = 0;
    // Once a frame, after the platform class has refreshed both buffers: connection changes,
    // the touch, then key edges to the listeners.
    virtual void update(int64_t deltaMs);
    virtual void resetStates() = 0;
    virtual int64_t getTouchDuration();
    virtual int64_t getLastTouchEndTime();
    virtual bool isTouchDown();
    virtual bool wasTouchDown();
    virtual bool wasTouchUp();
    virtual bool getTouchPosition(uint16_t& x, uint16_t& y) = 0;
    virtual bool getTouchWindowPosition(uint16_t& x, uint16_t& y) = 0;
    virtual bool isCursorInWindow();
    virtual void setCursorPosition(int32_t x, int32_t y) = 0;
    virtual void showCursor(bool show);
    virtual bool getPreviousTouchPosition(uint16_t& x, uint16_t& y) = 0;
    // A touch that begins within 500 ms of the end of the previous one.
    virtual bool isQuickRetouch();
    virtual void getKeyName(int32_t key, char16_t* buffer, int32_t length);
    virtual bool isKeyDown(int32_t device, int32_t key) = 0;
    virtual bool wasKeyDown(int32_t device, int32_t key) = 0;
    virtual void requestResync();
    virtual float getKeyValue(int32_t device, int32_t key) = 0;
    virtual float getPreviousKeyValue(int32_t device, int32_t key) = 0;
    virtual bool isDeviceConnected(int32_t device) = 0;
    virtual int32_t reservedQuery();
    virtual bool getDeviceName(int32_t pad, Str& text);
    virtual void setEventsBufferEnabled(bool enable);
    virtual bool isEventsBufferEnabled();
    // Owned by the caller.
    virtual RawTextField* createRawTextField();
    virtual char keyToAscii(int32_t key);
    virtual char16_t keyToUnicode(int32_t key);
    virtual void enable();
    virtual void disable();
    virtual void showGamepadViewer();

    static InputMgr* getSingleton();

    // Listeners are not owned; removing one takes out every occurrence, even during a
    // notification (the rest of that notification skips it). A listener may delete the manager:
    // the notification and the update it runs in stop there.
    void addControllerListener(ControllerListener* listener);
    void removeControllerListener(ControllerListener* listener);
    bool hasControllerListener(ControllerListener* listener) const;
    void addTouchListener(TouchListener* listener);
    void removeTouchListener(TouchListener* listener);
    bool hasTouchListener(TouchListener* listener) const;
    void setPrimaryControllerListener(ControllerListener* listener) { m_primaryControllerListener = listener; }
    ControllerListener* getPrimaryControllerListener() const { return m_primaryControllerListener; }
    void setPrimaryTouchListener(TouchListener* listener) { m_primaryTouchListener = listener; }
    TouchListener* getPrimaryTouchListener() const { return m_primaryTouchListener; }

    bool isTouchBegan() { return isTouchDown() && wasTouchUp(); }
    bool isTouchEnded() { return !isTouchDown() && wasTouchDown(); }
    bool isTouchUp() { return !isTouchDown(); }
    bool isKeyJustPressed(int32_t device, int32_t key) { return isKeyDown(device, key) && !wasKeyDown(device, key); }
    // Current minus previous touch position; always true.
    bool getTouchDelta(int16_t& dx, int16_t& dy);
    // The same, but false (outputs untouched) when either position is not valid.
    bool getTouchDeltaIfValid(int16_t& dx, int16_t& dy);

    void setMouseDisabled(bool disabled) { m_mouseDisabled = disabled; }
    void setKeyboardDisabled(bool disabled) { m_keyboardDisabled = disabled; }
    bool isMouseDisabled() const { return m_mouseDisabled; }
    bool isKeyboardDisabled() const { return m_keyboardDisabled; }
    void markMouseCaptured() { m_mouseCapturedThisFrame = true; }
    bool isMouseCapturedThisFrame() const { return m_mouseCapturedThisFrame; }
    bool isKeyboardAndMouseActiveInBackground() const { return m_keyboardAndMouseActiveInBackground; }
    bool isPadsActiveInBackground() const { return m_padsActiveInBackground; }
    bool isEnabled() const { return m_enabled; }
    bool isActive() const { return m_enabled || m_keyboardAndMouseActiveInBackground || m_padsActiveInBackground; }
    const InputEventsBuffer& getEvents() const { return m_events; }

    bool hadActivityLastFrame() const { return m_activityLastFrame; }
    bool hasActivityThisFrame() const { return m_activityThisFrame; }
    bool hasPressThisFrame() const { return m_pressThisFrame; }
    int64_t getIdleTime() const { return m_idleTime; }
    int64_t getRunningTime() const { return m_runningTime; }
    uint32_t getLastDevice() const { return m_lastDevice; }

protected:
    void markActivity();
    void markPress();
    // False only when no key of the device can read down now and not before, or the other way:
    // update then asks none of its keys. Answered from the same states isKeyDown and wasKeyDown
    // read; the base cannot tell, so it asks every key.
    virtual bool mayHaveKeyEdges(int32_t device);

    vector<TouchListener*> m_touchListeners;
    TouchListener* m_primaryTouchListener = nullptr;
    vector<ControllerListener*> m_controllerListeners;
    ControllerListener* m_primaryControllerListener = nullptr;
    InputEventsBuffer m_events;
    int64_t m_touchDuration = 0;
    int64_t m_touchBeginTime = 0;
    int64_t m_previousTouchEndTime = 0;
    int64_t m_lastTouchEndTime = 0;
    int64_t m_runningTime = 0;
    int64_t m_idleTime = 0;
    bool m_activityLastFrame = false;
    bool m_activityThisFrame = false;
    bool m_pressThisFrame = false;
    bool m_mouseCapturedThisFrame = false;
    bool m_mouseButtonsEnabled = true;
    bool m_mouseDisabled = false;
    bool m_keyboardDisabled = false;
    bool m_keyboardAndMouseActiveInBackground = false;
    bool m_padsActiveInBackground = false;
    bool m_connectionStates[kDeviceCount] = {};
    bool m_enabled = true;
    uint32_t m_lastDevice = kDeviceNone;

private:
    // False when a listener deleted the manager.
    template <typename L, typename F>
    bool dispatch(vector<L*>& list, L* primary, F&& call);
    template <typename L>
    void removeListener(vector<L*>& list, L* listener);
    template <typename L>
    void compact(vector<L*>& list);
    // One device's presses and releases, keys in increasing order.
    void notifyKeyEdges(int32_t device, int32_t begin, int32_t end);

    // Notifications in progress; removals meanwhile leave holes that are closed afterwards.
    int32_t m_dispatchDepth = 0;
    EndMark m_end;
};

} // namespace Vantu
