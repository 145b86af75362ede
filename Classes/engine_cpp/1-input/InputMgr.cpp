/*
 * Turns current and previous key states, read through virtual queries, into notifications for
 * listeners. update runs once a frame and reports connection changes, then the touch, then
 * keyboard and pad key edges, and only afterwards stamps the touch times. Notifications go through
 * dispatch, which calls the primary listener, if given one, and then the list, copes with lists
 * that change meanwhile, and tells when a listener has deleted the manager, after which no member
 * may be touched.
 */
#include "engine_cpp/1-input/InputMgr.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-texts/Str.h"

#include <algorithm>

namespace Vantu {

namespace {

InputMgr* g_inputMgr = nullptr;

constexpr int64_t kQuickRetouchMs = 500;

} // namespace

bool InputEventsBuffer::containsPress(int32_t device, int32_t key) const
{
    for (const InputEventRecord& r : *this)
        if (r.device == device && r.key == key && r.pressed)
            return true;
    return false;
}

bool InputEventsBuffer::containsRelease(int32_t device, int32_t key) const
{
    for (const InputEventRecord& r : *this)
        if (r.device == device && r.key == key && !r.pressed)
            return true;
    return false;
}

InputMgr::InputMgr()
{
    g_inputMgr = this;
}

InputMgr::~InputMgr()
{
    m_events.clear();
    m_controllerListeners.clear();
    m_touchListeners.clear();
    if (g_inputMgr == this)
        g_inputMgr = nullptr;
}

InputMgr* InputMgr::getSingleton()
{
    return g_inputMgr;
}

void InputMgr::markActivity()
{
    m_idleTime = 0;
    m_activityThisFrame = true;
}

void InputMgr::markPress()
{
    m_pressThisFrame = true;
}

// By index, so that a listener may add or remove listeners (itself included) while it is called;
// one that deletes the manager ends the walk.
template <typename L, typename F>
bool InputMgr::dispatch(vector<L*>& list, L* primary, F&& call)
{
    // Lives on the stack, so it can still be asked after a listener has destroyed this object.
    const EndMark::Scope life(m_end);
    // While this is above zero, removeListener leaves null holes instead of shifting entries under
    // the index of a running loop. The count covers nested notifications and is shared by both
    // lists.
    ++m_dispatchDepth;
    if (primary)
    {
        call(primary);
        // The depth is not restored on this path, since the member is gone with the manager.
        if (life.ended())
            return false;
    }
    // The size is read again on each pass, so a listener added during the walk is called in the
    // same walk. A primary listener that is also in the list is called twice.
    for (size_t i = 0; i < list.size(); ++i)
    {
        if (L* listener = list[i])
        {
            call(listener);
            if (life.ended())
                return false;
        }
    }
    // Only the outermost notification closes the holes, and it does so in both lists, because a
    // touch listener may have removed a controller listener or the reverse.
    if (--m_dispatchDepth == 0)
    {
        compact(m_controllerListeners);
        compact(m_touchListeners);
    }
    return true;
}

template <typename L>
void InputMgr::removeListener(vector<L*>& list, L* listener)
{
    if (!listener)
        return;
    if (m_dispatchDepth > 0)
        std::replace(list.begin(), list.end(), listener, static_cast<L*>(nullptr));
    else
        list.erase(std::remove(list.begin(), list.end(), listener), list.end());
}

template <typename L>
void InputMgr::compact(vector<L*>& list)
{
    list.erase(std::remove(list.begin(), list.end(), static_cast<L*>(nullptr)), list.end());
}

void InputMgr::notifyTouchBegan(uint16_t x, uint16_t y)
{
    markActivity();
    markPress();
    dispatch(m_touchListeners, m_primaryTouchListener, [&](TouchListener* l) { l->onTouchBegan(x, y); });
}

void InputMgr::notifyTouchMoved(uint16_t previousX, uint16_t previousY, uint16_t x, uint16_t y)
{
    markActivity();
    dispatch(m_touchListeners, m_primaryTouchListener,
             [&](TouchListener* l) { l->onTouchMoved(previousX, previousY, x, y); });
}

void InputMgr::notifyTouchEnded(uint16_t x, uint16_t y)
{
    markActivity();
    dispatch(m_touchListeners, m_primaryTouchListener, [&](TouchListener* l) { l->onTouchEnded(x, y); });
}

void InputMgr::notifyKeyPressed(int32_t device, int32_t key)
{
    markActivity();
    markPress();
    dispatch(m_controllerListeners, m_primaryControllerListener,
             [&](ControllerListener* l) { l->onKeyDown(device, key); });
}

void InputMgr::notifyKeyReleased(int32_t device, int32_t key)
{
    markActivity();
    dispatch(m_controllerListeners, m_primaryControllerListener,
             [&](ControllerListener* l) { l->onKeyUp(device, key); });
}

bool InputMgr::mayHaveKeyEdges(int32_t)
{
    return true;
}

// The range is half open: keyboard keys run from 29 to 132, so 133, the left mouse button, is not
// reported as a key.
void InputMgr::notifyKeyEdges(int32_t device, int32_t begin, int32_t end)
{
    // Asked once, before any listener runs: without an edge nothing is called that could make one.
    if (!mayHaveKeyEdges(device))
        return;
    const EndMark::Scope life(m_end);
    for (int32_t key = begin; key < end; ++key)
    {
        const bool down = isKeyDown(device, key);
        const bool was = wasKeyDown(device, key);
        if (down && !was)
        {
            notifyKeyPressed(device, key);
            if (life.ended())
                return;
            // Set after the listeners ran, so inside onKeyDown getLastDevice still gives the
            // earlier device. Releases do not change it.
            m_lastDevice = static_cast<uint32_t>(device);
        }
        else if (!down && was)
        {
            notifyKeyReleased(device, key);
            if (life.ended())
                return;
        }
    }
}

void InputMgr::update(int64_t deltaMs)
{
    // Shifted before anything is notified, so the last-frame flag covers what happened since the
    // previous update began. The idle time grows first and goes back to 0 when a touch or key is
    // notified below.
    m_activityLastFrame = m_activityThisFrame;
    m_activityThisFrame = false;
    m_pressThisFrame = false;
    m_runningTime += deltaMs;
    m_idleTime += deltaMs;

    // A listener may delete the manager: the update stops there.
    const EndMark::Scope life(m_end);
    // Connection changes go to the listed listeners only, before any key of the device.
    for (int32_t device = 0; device < kDeviceCount; ++device)
    {
        const bool connected = isDeviceConnected(device);
        if (connected == m_connectionStates[device])
            continue;
        // Stored before the listeners are called, since the manager may be gone afterwards.
        m_connectionStates[device] = connected;
        if (!dispatch(m_controllerListeners, static_cast<ControllerListener*>(nullptr),
                      [&](ControllerListener* l) { l->onConnectionChanged(device, connected); }))
            return;
    }
    // Cleared before the touch and key listeners run, so a capture they mark stays readable until
    // the next update gets here.
    m_mouseCapturedThisFrame = false;

    uint16_t x = 0, y = 0, px = 0, py = 0;
    if (isTouchBegan())
    {
        getTouchPosition(x, y);
        notifyTouchBegan(x, y);
    }
    else if (isTouchEnded())
    {
        // The button is already up, so the release is reported where the touch was in the previous
        // frame.
        getPreviousTouchPosition(px, py);
        notifyTouchEnded(px, py);
    }
    else if (isTouchDown())
    {
        getPreviousTouchPosition(px, py);
        getTouchPosition(x, y);
        notifyTouchMoved(px, py, x, y);
    }
    if (life.ended())
        return;

    notifyKeyEdges(kDeviceKeyboard, KB_BEGIN_ENUM, KB_END_ENUM);
    for (int32_t slot = 0; slot < kPadSlotCount && !life.ended(); ++slot)
        notifyKeyEdges(slot, PAD_BEGIN_ENUM, PAD_END_ENUM);
    if (life.ended())
        return;

    // The times are stamped after the listeners ran, so in onTouchEnded getLastTouchEndTime still
    // gives the end of the touch before.
    if (isTouchBegan())
        m_touchBeginTime = m_runningTime;
    if (isTouchEnded())
    {
        m_previousTouchEndTime = m_lastTouchEndTime;
        m_lastTouchEndTime = m_runningTime;
    }
    if (isTouchDown())
    {
        // 0 in the frame the touch begins; a touch begun at 1000 and still down at 1048 gives 48.
        // The release frame does not come here, so the value of the last frame held is kept.
        m_touchDuration = m_runningTime - m_touchBeginTime;
        // A held touch claims this every frame, even over a key pressed in the same update.
        m_lastDevice = kDeviceMouse;
    }
}

int64_t InputMgr::getTouchDuration()
{
    return m_touchDuration;
}

int64_t InputMgr::getLastTouchEndTime()
{
    return m_lastTouchEndTime;
}

bool InputMgr::isTouchDown()
{
    return isKeyDown(kDeviceMouse, kKeyMouseLeft);
}

bool InputMgr::wasTouchDown()
{
    return wasKeyDown(kDeviceMouse, kKeyMouseLeft);
}

bool InputMgr::wasTouchUp()
{
    return !wasTouchDown();
}

bool InputMgr::isCursorInWindow()
{
    return true;
}

void InputMgr::showCursor(bool) {}

// Can be true only in the frame a touch begins. With the previous touch ended at 1000, a touch at
// 1499 qualifies and one at 1500 does not.
bool InputMgr::isQuickRetouch()
{
    if (m_mouseDisabled || !isTouchBegan())
        return false;
    // Measured from the end of the previous touch to this one; no earlier touch, no retouch.
    return m_lastTouchEndTime > 0 && m_runningTime - m_lastTouchEndTime < kQuickRetouchMs;
}

void InputMgr::getKeyName(int32_t, char16_t*, int32_t)
{
    VANTU_ASSERT(false);
}

void InputMgr::requestResync() {}

int32_t InputMgr::reservedQuery()
{
    return 0;
}

bool InputMgr::getDeviceName(int32_t, Str& text)
{
    text.clear();
    return false;
}

void InputMgr::setEventsBufferEnabled(bool enable)
{
    if (enable)
        VANTU_ASSERT(false, "InputMgr::setEventsBufferEnabled not implemented on this device");
}

bool InputMgr::isEventsBufferEnabled()
{
    return false;
}

RawTextField* InputMgr::createRawTextField()
{
    VANTU_ASSERT(false);
    return nullptr;
}

char InputMgr::keyToAscii(int32_t)
{
    return 0;
}

char16_t InputMgr::keyToUnicode(int32_t)
{
    return 0;
}

void InputMgr::enable()
{
    m_enabled = true;
}

void InputMgr::disable()
{
    m_enabled = false;
}

void InputMgr::showGamepadViewer() {}

void InputMgr::addControllerListener(ControllerListener* listener)
{
    m_controllerListeners.push_back(listener);
}

void InputMgr::removeControllerListener(ControllerListener* listener)
{
    removeListener(m_controllerListeners, listener);
}

bool InputMgr::hasControllerListener(ControllerListener* listener) const
{
    // Null is refused first, because a removal during a notification can leave null entries in the
    // list.
    return listener && std::find(m_controllerListeners.begin(), m_controllerListeners.end(), listener) !=
                           m_controllerListeners.end();
}

void InputMgr::addTouchListener(TouchListener* listener)
{
    m_touchListeners.push_back(listener);
}

void InputMgr::removeTouchListener(TouchListener* listener)
{
    removeListener(m_touchListeners, listener);
}

bool InputMgr::hasTouchListener(TouchListener* listener) const
{
    return listener && std::find(m_touchListeners.begin(), m_touchListeners.end(), listener) != m_touchListeners.end();
}

bool InputMgr::getTouchDelta(int16_t& dx, int16_t& dy)
{
    uint16_t x = 0, y = 0, px = 0, py = 0;
    getTouchPosition(x, y);
    getPreviousTouchPosition(px, py);
    // The uint16_t operands are promoted to int, so moving from 30 to 10 gives -20. A difference
    // outside -32768 to 32767 does not fit the result.
    dx = static_cast<int16_t>(x - px);
    dy = static_cast<int16_t>(y - py);
    return true;
}

bool InputMgr::getTouchDeltaIfValid(int16_t& dx, int16_t& dy)
{
    uint16_t x = 0, y = 0, px = 0, py = 0;
    if (!getTouchPosition(x, y) || !getPreviousTouchPosition(px, py))
        return false;
    dx = static_cast<int16_t>(x - px);
    dy = static_cast<int16_t>(y - py);
    return true;
}

} // namespace Vantu
