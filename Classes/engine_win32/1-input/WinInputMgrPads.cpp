// The nine pad slots of the platform input manager: attachment and removal of back-end devices,
// warm-up, the per-frame translation of each pad, and the slot queries.

#include "engine_win32/1-input/WinInputMgr.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-texts/Str.h"
#include "engine_cpp/2-application/Application.h"
#include "engine_win32/1-input/Gamepad.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace Vantu {

namespace {

// One pad position. An empty slot has a null m_device, which padAttached uses to find a free place
// and the queries use to reject it. The device is only pointed to and is not deleted here.
struct PadSlot
{
    GamepadDevice* m_device = nullptr;
    // Holds the application's frame count at attachment, as returned by frameCount(), not a clock
    // time.
    int64_t m_connectionTime = 0;
    // Counts updates after warm-up, because updateGameControllerState skips a warming slot before
    // it increments this. The value 2 triggers the capture of the rest positions.
    int32_t m_framesSinceConnection = 0;
    // Points either to what findPadDescriptor returned or to m_ownDescriptor of the same slot.
    // isUsingCustomMapping tells the two apart by address.
    const PadDescriptor* m_descriptor = nullptr;
    // For devices without a known descriptor; its table is a copy kept with the slot.
    PadDescriptor m_ownDescriptor = {0, 0, nullptr, ""};
    // Backs m_ownDescriptor.m_mapping, so any change that can move or empty this vector must set
    // that pointer again.
    Vantu::vector<PadMapEntry> m_ownMapping;
};

PadSlot g_padSlots[kPadSlotCount];

bool validSlot(int32_t slot)
{
    // The unsigned cast folds both bounds into one test: -1 becomes 4294967295 and fails, as does
    // kPadSlotCount itself, which getPadSlotOfDevice returns for "not found".
    return static_cast<uint32_t>(slot) < static_cast<uint32_t>(kPadSlotCount);
}

int64_t frameCount()
{
    Application* app = Application::getSingleton();
    return app ? static_cast<int64_t>(app->getFrameCount()) : 0;
}

} // namespace

// Forgets every device and custom mapping at once. Warm-up counters and raw control history are
// not touched here; padAttached restarts those for the slot it fills.
void WinInputMgr::resetPadSlots()
{
    for (PadSlot& slot : g_padSlots)
    {
        slot.m_device = nullptr;
        slot.m_connectionTime = 0;
        slot.m_framesSinceConnection = 0;
        slot.m_descriptor = nullptr;
        slot.m_ownDescriptor = PadDescriptor{0, 0, nullptr, ""};
        slot.m_ownMapping.clear();
    }
}

// Static entry point for the back end, which passes the manager as an untyped context. The context
// must be a WinInputMgr pointer, since the cast is unchecked.
void WinInputMgr::onPadAttached(GamepadDevice* device, void* context)
{
    static_cast<WinInputMgr*>(context)->padAttached(device);
}

void WinInputMgr::onPadRemoved(GamepadDevice* device, void* context)
{
    static_cast<WinInputMgr*>(context)->padRemoved(device);
}

void WinInputMgr::padAttached(GamepadDevice* device)
{
    // Requested before the exclusion and capacity checks, so even a device that gets no slot
    // causes the other pads to be resynchronised at the next update.
    requestResync();
    if (isPadExcluded(device->vendorID, device->productID))
    {
        sysLog("[gamepad] Excluded controller '%s'.\n", device->description);
        return;
    }
    const PadDescriptor* descriptor = findPadDescriptor(device->vendorID, device->productID, device->isXInput);
    if (!descriptor)
        sysLog("[gamepad] Unknown driver for dinput device. User will need to remap.\n");

    // The lowest free slot wins: with slots 0 and 2 taken, the new pad becomes 1. A pad that is
    // plugged in again can therefore get a different number.
    int32_t slotIndex = 0;
    while (slotIndex < kPadSlotCount && g_padSlots[slotIndex].m_device)
        ++slotIndex;
    if (slotIndex == kPadSlotCount)
    {
        VANTU_ASSERT(false, "Too many controller are connected, only supporting %i", kPadSlotCount);
        return;
    }

    PadSlot& slot = g_padSlots[slotIndex];
    if (!descriptor)
    {
        // An unknown device still gets a descriptor, so its name and IDs can be shown. m_mapping
        // is left as setPadCustomMapping last set it for this slot.
        slot.m_ownDescriptor.m_name = "DirectInput";
        slot.m_ownDescriptor.m_vendorID = device->vendorID;
        slot.m_ownDescriptor.m_productID = device->productID;
        descriptor = &slot.m_ownDescriptor;
    }
    // Both halves of the double buffer are emptied, so the minimum, maximum and rest values of the
    // slot's former device do not carry over. The next update sizes them again.
    for (int32_t b = 0; b < 2; ++b)
    {
        m_rawButtons[b][slotIndex].clear();
        m_rawAxes[b][slotIndex].clear();
    }
    // While this counter is above zero the slot is not translated and isSlotLive is false.
    m_warmUpCounters[slotIndex] = m_warmUpDuration;
    slot.m_framesSinceConnection = 0;
    slot.m_connectionTime = frameCount();
    slot.m_device = device;
    slot.m_descriptor = descriptor;
    sysLog("[gamepad] Connected #%d '%s' (vendor:%08X product:%08X, xinput:%x, drv:%d) time = %lld\n", slotIndex,
           device->description, device->vendorID, device->productID, device->isXInput ? 1 : 0, 1,
           static_cast<long long>(slot.m_connectionTime));
}

void WinInputMgr::padRemoved(GamepadDevice* device)
{
    requestResync();
    // Must run before the slot is cleared, as the slot is found by comparing the stored pointer.
    const int32_t slotIndex = getPadSlotOfDevice(device);
    if (!validSlot(slotIndex))
    {
        sysLog("[gamepad] Disconnected Unknown\n");
        return;
    }
    sysLog("[gamepad] Disconnected #%d '%s' (vendor:%08X product:%08X)\n", slotIndex, device->description,
           device->vendorID, device->productID);
    // From here the slot counts as free. Its own descriptor and mapping stay in place for a later
    // unknown device in the same slot.
    g_padSlots[slotIndex].m_device = nullptr;
    g_padSlots[slotIndex].m_descriptor = nullptr;
}

// Per-frame step for all slots: copies each device's state into the current raw buffers, then
// translates it through the slot's mapping into m_padStates. The other half of each buffer holds
// the previous frame for callers that compare the two.
void WinInputMgr::updateGameControllerState()
{
    const uint16_t cur = m_currentBuffer;
    // The buffer index is 0 or 1, so the exclusive or gives the opposite half.
    const uint16_t other = cur ^ 1;
    // Without focus the pads read as released, unless background use is enabled.
    const bool active = m_focused || m_padsActiveInBackground;
    for (int32_t s = 0; s < kPadSlotCount; ++s)
    {
        // Skipped before anything is written, so neither the frame count nor the raw buffers
        // advance during warm-up.
        if (isPadWarmingUp(s))
            continue;
        PadSlot& slot = g_padSlots[s];
        float* values = m_padStates[cur][s];
        // Cleared before the device test, so an empty slot reads as all zeros. The size is taken
        // from the array, because values is a pointer and its sizeof would be only the pointer's
        // size.
        memset(values, 0, sizeof(m_padStates[cur][s]));
        GamepadDevice* device = slot.m_device;
        if (!device)
            continue;
        ++slot.m_framesSinceConnection;
        // True on exactly one update per connection, the second after warm-up: the count goes 0,
        // 1, 2 and then moves past it.
        const bool takeRest = slot.m_framesSinceConnection == 2;

        Vector<PadRawControl>& buttons = m_rawButtons[cur][s];
        Vector<PadRawControl>& axes = m_rawAxes[cur][s];
        // Both halves get the device's size, because the rest capture below writes index i into
        // the other half as well.
        buttons.resize(device->numButtons);
        m_rawButtons[other][s].resize(device->numButtons);
        axes.resize(device->numAxes);
        m_rawAxes[other][s].resize(device->numAxes);
        // Stores one control and widens its seen range. The value is forced to 0 when inactive,
        // but the rest position takes the raw reading, so a pad connected while the window is
        // unfocused still gets its true rest. It goes to both halves so that it survives the
        // buffer swap.
        auto record = [&](Vector<PadRawControl>& here, Vector<PadRawControl>& there, uint32_t i, float raw) {
            PadRawControl& r = here[i];
            r.m_value = active ? raw : 0.0f;
            r.m_min = std::min(r.m_min, r.m_value);
            r.m_max = std::max(r.m_max, r.m_value);
            if (takeRest)
            {
                r.m_rest = raw;
                there[i].m_rest = raw;
            }
        };
        for (uint32_t i = 0; i < device->numButtons; ++i)
            record(buttons, m_rawButtons[other][s], i, device->buttonStates[i] ? 1.0f : 0.0f);
        for (uint32_t i = 0; i < device->numAxes; ++i)
            record(axes, m_rawAxes[other][s], i, device->axisStates[i]);

        if (m_resyncRequested)
            Gamepad_resyncDevice(device);

        // Stays null when the pads are inactive, when there is no table, or when the table's first
        // entry is already the end marker.
        const PadMapEntry* mapping = nullptr;
        if (active && slot.m_descriptor && slot.m_descriptor->m_mapping &&
            slot.m_descriptor->m_mapping[0].m_key != kKeyMapEnd)
            mapping = slot.m_descriptor->m_mapping;
        translatePad(mapping, buttons.data(), static_cast<uint32_t>(buttons.size()), axes.data(),
                     static_cast<uint32_t>(axes.size()), values);
    }
    // Cleared only after the loop, so one request reaches each attached pad that was not warming
    // up.
    m_resyncRequested = false;
}

bool WinInputMgr::isPadWarmingUp(int32_t slot) const
{
    return validSlot(slot) && m_warmUpCounters[slot] > 0;
}

bool WinInputMgr::isSlotLive(int32_t slot) const
{
    return validSlot(slot) && g_padSlots[slot].m_device && !isPadWarmingUp(slot);
}

// Returns kPadSlotCount when nothing matches, a value validSlot rejects.
int32_t WinInputMgr::getPadSlotOfDevice(const GamepadDevice* device) const
{
    // Needed because empty slots hold a null device: without this test, a null argument would
    // match the first empty slot.
    if (!device)
        return kPadSlotCount;
    for (int32_t s = 0; s < kPadSlotCount; ++s)
        if (g_padSlots[s].m_device == device)
            return s;
    return kPadSlotCount;
}

int32_t WinInputMgr::getMappedPadKey(int32_t slot, int32_t rawButton) const
{
    if (!validSlot(slot) || !g_padSlots[slot].m_descriptor)
        return kKeyNone;
    return findMappedPadKey(g_padSlots[slot].m_descriptor->m_mapping, rawButton);
}

// Only an XInput device is asked for its user index. For other pads, empty slots and invalid
// numbers the slot number itself comes back, so -1 yields 4294967295.
uint32_t WinInputMgr::getXInputUserIndex(int32_t slot) const
{
    if (validSlot(slot) && g_padSlots[slot].m_device && g_padSlots[slot].m_device->isXInput)
        return Gamepad_getXInputUserIndex(g_padSlots[slot].m_device);
    return static_cast<uint32_t>(slot);
}

bool WinInputMgr::isXInputPad(int32_t slot) const
{
    return validSlot(slot) && g_padSlots[slot].m_device && g_padSlots[slot].m_device->isXInput;
}

// Returns an empty string rather than null when there is no path, so callers can use the result
// directly.
const char* WinInputMgr::getPadDevicePath(int32_t slot) const
{
    if (!validSlot(slot) || !g_padSlots[slot].m_device || !g_padSlots[slot].m_device->devicePath)
        return "";
    return g_padSlots[slot].m_device->devicePath;
}

GamepadDevice* WinInputMgr::getPadDevice(int32_t slot) const
{
    return validSlot(slot) ? g_padSlots[slot].m_device : nullptr;
}

const PadDescriptor* WinInputMgr::getPadDescriptor(int32_t slot) const
{
    return validSlot(slot) ? g_padSlots[slot].m_descriptor : nullptr;
}

// On failure the text is left as it was, unlike getDeviceName, which clears it first.
bool WinInputMgr::getDeviceDescription(int32_t slot, Str& text)
{
    if (!isSlotLive(slot))
        return false;
    const PadSlot& s = g_padSlots[slot];
    text.setf("Vendor:%08X Product:%08X, XInput:%x, Known:%d '%s'", s.m_device->vendorID, s.m_device->productID,
              s.m_device->isXInput ? 1 : 0, s.m_descriptor ? 1 : 0, s.m_device->description);
    return true;
}

// An empty slot also answers true, since it has no descriptor. Only an invalid slot number gives
// false.
bool WinInputMgr::isUsingCustomMapping(int32_t slot) const
{
    if (!validSlot(slot))
        return false;
    const PadSlot& s = g_padSlots[slot];
    return !s.m_descriptor || s.m_descriptor == &s.m_ownDescriptor;
}

// Copies the caller's table, which may be freed afterwards. This changes only the slot's own
// descriptor: a pad whose descriptor came from findPadDescriptor keeps using that one. Null
// removes the custom table.
void WinInputMgr::setPadCustomMapping(int32_t slot, const PadMapEntry* mapping)
{
    if (!validSlot(slot))
        return;
    PadSlot& s = g_padSlots[slot];
    s.m_ownMapping.clear();
    if (!mapping)
    {
        s.m_ownDescriptor.m_mapping = nullptr;
        return;
    }
    // Stops at the end marker or one short of kMaxPadMapEntries, which leaves room for the marker
    // added below. A longer table is cut.
    for (size_t i = 0; i < kMaxPadMapEntries - 1 && mapping[i].m_key != kKeyMapEnd; ++i)
        s.m_ownMapping.push_back(mapping[i]);
    s.m_ownMapping.push_back(PadMapEntry{kKeyMapEnd, 0, 0});
    // Taken after the last push_back, since growth of the vector can move its storage.
    s.m_ownDescriptor.m_mapping = s.m_ownMapping.data();
}

// Zero during warm-up, so a loop over the axes does nothing until the pad is live.
uint32_t WinInputMgr::getRawAxisCount(int32_t slot) const
{
    if (!validSlot(slot) || isPadWarmingUp(slot))
        return 0;
    return static_cast<uint32_t>(m_rawAxes[m_currentBuffer][slot].size());
}

uint32_t WinInputMgr::getRawButtonCount(int32_t slot) const
{
    if (!validSlot(slot) || isPadWarmingUp(slot))
        return 0;
    return static_cast<uint32_t>(m_rawButtons[m_currentBuffer][slot].size());
}

// An invalid slot, a warming pad or an index past the end gives a default PadRawControl instead of
// an error. With previous set, the half of the last frame is read.
PadRawControl WinInputMgr::getRawAxis(int32_t slot, uint32_t index, bool previous) const
{
    if (!validSlot(slot) || isPadWarmingUp(slot))
        return PadRawControl{};
    const Vector<PadRawControl>& v = m_rawAxes[previous ? m_currentBuffer ^ 1 : m_currentBuffer][slot];
    return index < v.size() ? v[index] : PadRawControl{};
}

PadRawControl WinInputMgr::getRawButton(int32_t slot, uint32_t index, bool previous) const
{
    if (!validSlot(slot) || isPadWarmingUp(slot))
        return PadRawControl{};
    const Vector<PadRawControl>& v = m_rawButtons[previous ? m_currentBuffer ^ 1 : m_currentBuffer][slot];
    return index < v.size() ? v[index] : PadRawControl{};
}

bool WinInputMgr::getDeviceName(int32_t pad, Str& text)
{
    text.clear();
    if (!isSlotLive(pad))
        return false;
    const PadSlot& s = g_padSlots[pad];
    text.set(s.m_device->description);
    if (s.m_descriptor)
        text.appendf(" [%s]", s.m_descriptor->m_name);
    return true;
}

// ---- Gamepad viewer ----

namespace {

struct ViewerKey
{
    const char* label;
    int32_t key;
};
// The pad keys in the order the viewer lists them.
constexpr ViewerKey kViewerKeys[] = {
    {"Up", 3},     {"Down", 1},   {"Left", 0},    {"Right", 2},   {"Start", 26},    {"Select", 27},
    {"Touch", 28}, {"L1", 20},    {"R1", 21},     {"L2", 22},     {"R2", 23},       {"L3", 24},
    {"R3", 25},    {"Cross", 18}, {"Circle", 17}, {"Square", 19}, {"Triangle", 16},
};
static_assert(std::size(kViewerKeys) == 17, "the viewer shows every button key of a pad");
// First key codes of the stick axes, passed to getKeyValue for the translated positions.
constexpr int32_t kKeyLeftStickX = 4, kKeyLeftStickY = 7, kKeyRightStickX = 10, kKeyRightStickY = 13;
constexpr float kWarmUpBarWidth = 200.0f;
// Bar scale for a closed header: a counter of 500 fills half the bar, and 1000 or more fills it
// completely. An open header uses the full warm-up duration instead.
constexpr float kClosedWarmUpScaleMs = 1000.0f;
const ImVec4 kPressedColor(1.0f, 0.0f, 0.0f, 1.0f);
const ImVec4 kReleasedColor(1.0f, 1.0f, 1.0f, 1.0f);

} // namespace

void WinInputMgr::showGamepadViewer()
{
    // ImGui calls need a current context, so without one the viewer does nothing.
    if (!ImGui::GetCurrentContext())
        return;
    if (ImGui::Begin("Gamepad viewer"))
    {
        if (ImGui::Button("Request resync"))
            requestResync();
        for (int32_t s = 0; s < kPadSlotCount; ++s)
        {
            const PadSlot& slot = g_padSlots[s];
            if (!slot.m_device)
                continue;
            // The headers all share the label "Gamepad", so the slot number is pushed to give each
            // its own ImGui identity and open state.
            ImGui::PushID(s);
            const bool open = ImGui::CollapsingHeader("Gamepad");
            if (isPadWarmingUp(s))
            {
                const float counter = static_cast<float>(m_warmUpCounters[s]);
                const float scale = open && m_warmUpDuration > 0 ? static_cast<float>(m_warmUpDuration)
                                                                 : kClosedWarmUpScaleMs;
                ImGui::ProgressBar(std::min(counter / scale, 1.0f), ImVec2(kWarmUpBarWidth, 0.0f));
                ImGui::SameLine();
                ImGui::TextUnformatted("Warming up");
            }
            if (open)
                showPadDetails(s);
            ImGui::PopID();
        }
    }
    // ImGui requires End after each Begin, even when Begin returned false for a collapsed window.
    ImGui::End();
}

// The slot must hold a device, which showGamepadViewer has checked; the pointer is used here
// without a test. During warm-up the name is empty and no raw lines appear.
void WinInputMgr::showPadDetails(int32_t s)
{
    const GamepadDevice* device = g_padSlots[s].m_device;
    Str name;
    getDeviceName(s, name);
    ImGui::Text("Pad number: %i", s);
    ImGui::Text("Name: '%s'", name.c_str());
    ImGui::Text("IsXInput: %s", device->isXInput ? "true" : "false");
    ImGui::Text("DeviceID: %08X, ProductID: %08X, VendorID: %08X", device->deviceID,
                static_cast<uint32_t>(device->productID), static_cast<uint32_t>(device->vendorID));
    ImGui::TextUnformatted("#### Raw Data");
    for (uint32_t i = 0; i < getRawAxisCount(s); ++i)
        ImGui::Text("Axis[%d] = %f", static_cast<int>(i), static_cast<double>(getRawAxis(s, i, false).m_value));
    for (uint32_t i = 0; i < getRawButtonCount(s); ++i)
        ImGui::Text("Buttons[%d] = %.0f", static_cast<int>(i), static_cast<double>(getRawButton(s, i, false).m_value));
    ImGui::TextUnformatted("#### Translated Data");
    ImGui::Text("Left stick:  (%1.4f, %1.4f)", static_cast<double>(getKeyValue(s, kKeyLeftStickX)),
                static_cast<double>(getKeyValue(s, kKeyLeftStickY)));
    ImGui::Text("Right stick: (%1.4f, %1.4f)", static_cast<double>(getKeyValue(s, kKeyRightStickX)),
                static_cast<double>(getKeyValue(s, kKeyRightStickY)));
    bool first = true;
    for (const ViewerKey& k : kViewerKeys)
    {
        const float value = getKeyValue(s, k.key);
        // Keys share lines, wrapping where the window ends.
        if (!first)
        {
            // SameLine comes before the measurement because the available width is counted from
            // the cursor. If the key does not fit there, NewLine moves it to the next row.
            ImGui::SameLine(0.0f, 0.0f);
            const float width = ImGui::CalcTextSize(k.label).x + ImGui::CalcTextSize(": 0.0000 | ").x;
            if (ImGui::GetContentRegionAvail().x < width)
                ImGui::NewLine();
        }
        ImGui::TextColored(value > 0.0f ? kPressedColor : kReleasedColor, "%s: %.4f | ", k.label,
                           static_cast<double>(value));
        first = false;
    }
}

} // namespace Vantu
