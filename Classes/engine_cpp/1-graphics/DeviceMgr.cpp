/*
 * Keeps the logical size, resolution and viewport of each display entry and computes fits between
 * them. One entry is current, and the calls without an index work on it. The window side is
 * expected to store a resolution first; init() or fitLetterbox() then derives the viewport from
 * that resolution and the logical size, and fitExpand() does the same without bars. The
 * orientation setting decides which side counts as the width in the oriented getters and in
 * fitLetterbox(), but not in fitExpand() or fitAspect().
 */
#include "engine_cpp/1-graphics/DeviceMgr.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/2-application/Application.h"

#include <algorithm>

namespace Vantu {

namespace {

// Not owned: the constructor stores its own address here and the destructor takes it away again.
DeviceMgr* g_deviceMgr = nullptr;

// Truncation toward zero that stays defined for any float.
int32_t toInt(float v)
{
    // Only NaN differs from itself. It needs its own test because both range checks below are
    // false for it and the cast would be undefined.
    if (v != v)
        return 0;
    // 2147483648 is 2^31, which a float holds exactly, while INT32_MAX has no exact float.
    // Comparing with >= therefore catches the first value that the cast could not represent.
    if (v >= 2147483648.0f)
        return INT32_MAX;
    if (v <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// The application's configured resolution; its defaults while there is no application.
void getApplicationResolution(int32_t& width, int32_t& height)
{
    const Application* app = Application::getSingleton();
    width = app ? app->getWidth() : 1280;
    height = app ? app->getHeight() : 720;
}

} // namespace

DeviceMgr::DeviceMgr() : m_entries(1)
{
    g_deviceMgr = this;
}

DeviceMgr::~DeviceMgr()
{
    // A manager constructed later has replaced the pointer, and destroying the older one must not
    // unregister it.
    if (g_deviceMgr == this)
        g_deviceMgr = nullptr;
}

DeviceMgr* DeviceMgr::getSingleton()
{
    return g_deviceMgr;
}

void DeviceMgr::init()
{
    int32_t width = 0;
    int32_t height = 0;
    getApplicationResolution(width, height);
    // Stored before the fit because fitLetterbox() returns early on a zero side; the configured
    // size is then still in place.
    setCurrentSize(width, height);
    fitLetterbox(getWidth(), getHeight());
}

void DeviceMgr::hook2(int32_t) {}
float DeviceMgr::getScale()
{
    return 1.0f;
}

void DeviceMgr::setResolution(int32_t width, int32_t height)
{
    // Goes through the virtual setResolutionAt(), so an override of that method also sees changes
    // to the current entry.
    setResolutionAt(m_currentIndex, width, height);
}

void DeviceMgr::setResolutionAt(int32_t index, int32_t width, int32_t height)
{
    if (!validIndex(index))
        return;
    m_entries[static_cast<size_t>(index)].m_resolutionWidth = width;
    m_entries[static_cast<size_t>(index)].m_resolutionHeight = height;
}

int32_t DeviceMgr::getOrientedWidth()
{
    const DisplayEntry& e = current();
    // The stored order of the sides does not matter: an entry of 720 x 1280 answers 1280 in
    // landscape and 720 otherwise. The stored entry is left alone.
    return m_landscape ? std::max(e.m_width, e.m_height) : std::min(e.m_width, e.m_height);
}

int32_t DeviceMgr::getOrientedHeight()
{
    const DisplayEntry& e = current();
    return m_landscape ? std::min(e.m_width, e.m_height) : std::max(e.m_width, e.m_height);
}

int32_t DeviceMgr::getOrientedResolutionWidth()
{
    const DisplayEntry& e = current();
    return m_landscape ? std::max(e.m_resolutionWidth, e.m_resolutionHeight)
                       : std::min(e.m_resolutionWidth, e.m_resolutionHeight);
}

int32_t DeviceMgr::getOrientedResolutionHeight()
{
    const DisplayEntry& e = current();
    return m_landscape ? std::min(e.m_resolutionWidth, e.m_resolutionHeight)
                       : std::max(e.m_resolutionWidth, e.m_resolutionHeight);
}

bool DeviceMgr::getFlagB()
{
    return m_flagB;
}
void DeviceMgr::setFlagB(bool flag)
{
    m_flagB = flag;
}
bool DeviceMgr::isLandscape()
{
    return m_landscape;
}
void DeviceMgr::setLandscape(bool landscape)
{
    m_landscape = landscape;
}
int32_t DeviceMgr::getValueA()
{
    return 0;
}
bool DeviceMgr::getFlagA()
{
    return false;
}

bool DeviceMgr::validIndex(int32_t index, Vantu::SourceLocation where) const
{
    if (index >= 0 && index < getNumDevices())
        return true;
    return reportFailure(-1, "index >= 0 && index < getNumDevices()", where, "display entry %d does not exist", index);
}

void DeviceMgr::addDevice()
{
    // The new entry starts with sizes of -1 and does not become current. Growing the vector may
    // move the entries, so a DisplayEntry reference must not be held across this call.
    m_entries.emplace_back();
}

void DeviceMgr::removeDevice(int32_t index)
{
    if (!validIndex(index))
        return;
    // The "current" accessors always need an entry to read.
    if (!VANTU_VERIFY(m_entries.size() > 1, "the last display entry cannot be removed"))
        return;
    m_entries.erase(m_entries.begin() + index);
    // With current index 2, removing entry 0 makes it 1, still the same entry. Removing the
    // current entry itself leaves the index, which then names the entry that followed.
    if (index < m_currentIndex)
        --m_currentIndex;
    // Reached when the current entry was the last one. Without the step back, current() would read
    // past the end of the vector.
    if (m_currentIndex >= getNumDevices())
        m_currentIndex = getNumDevices() - 1;
}

void DeviceMgr::setCurrentDeviceIndex(int32_t index)
{
    if (validIndex(index))
        m_currentIndex = index;
}

void DeviceMgr::setCurrentSize(int32_t width, int32_t height)
{
    current().m_width = width;
    current().m_height = height;
}

void DeviceMgr::setSize(int32_t index, int32_t width, int32_t height)
{
    if (!validIndex(index))
        return;
    m_entries[static_cast<size_t>(index)].m_width = width;
    m_entries[static_cast<size_t>(index)].m_height = height;
}

int32_t DeviceMgr::getResolutionWidth(int32_t index) const
{
    return validIndex(index) ? m_entries[static_cast<size_t>(index)].m_resolutionWidth : -1;
}

int32_t DeviceMgr::getResolutionHeight(int32_t index) const
{
    return validIndex(index) ? m_entries[static_cast<size_t>(index)].m_resolutionHeight : -1;
}

void DeviceMgr::setViewport(int32_t x, int32_t y, int32_t width, int32_t height)
{
    setViewportAt(m_currentIndex, x, y, width, height);
}

void DeviceMgr::setViewportAt(int32_t index, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!validIndex(index))
        return;
    DisplayEntry& e = m_entries[static_cast<size_t>(index)];
    e.m_viewportX = x;
    e.m_viewportY = y;
    e.m_viewportWidth = width;
    e.m_viewportHeight = height;
}

Vector2 DeviceMgr::getSize() const
{
    return Vector2(static_cast<float>(getWidth()), static_cast<float>(getHeight()));
}

void DeviceMgr::fitLetterbox(int32_t width, int32_t height)
{
    const float rw = static_cast<float>(getOrientedResolutionWidth());
    const float rh = static_cast<float>(getOrientedResolutionHeight());
    const int32_t longSide = m_landscape ? std::max(width, height) : std::min(width, height);
    const int32_t shortSide = m_landscape ? std::min(width, height) : std::max(width, height);
    // A minimised window or an empty logical size has no picture to fit.
    if (longSide == 0 || shortSide == 0 || rw == 0.0f || rh == 0.0f)
        return;
    const float L = static_cast<float>(longSide);
    const float S = static_cast<float>(shortSide);
    const float sx = rw / L;
    const float sy = rh / S;
    // The smaller factor makes both sides fit. For 1024 x 768 in 1920 x 1080, sx is 1.875 and sy
    // is 1.40625, so the viewport becomes 1440 x 1080 at x 240, y 0.
    const float scale = sy > sx ? sx : sy;
    const int32_t vw = toInt(L * scale);
    const int32_t vh = toInt(S * scale);
    const int32_t vx = toInt((rw - static_cast<float>(vw)) * 0.5f);
    const int32_t vy = toInt((rh - static_cast<float>(vh)) * 0.5f);
    setViewport(vx, vy, vw, vh);
    // Stores the sides in oriented order, so a landscape call with 720 x 1280 leaves 1280 x 720 as
    // the logical size.
    setCurrentSize(longSide, shortSide);
}

void DeviceMgr::fitExpand(int32_t& width, int32_t& height)
{
    const int32_t rw = getResolutionWidth();
    const int32_t rh = getResolutionHeight();
    if (rw == 0 || rh == 0 || width == 0 || height == 0)
        return;
    // Only one side changes, and it grows. For 1280 x 720 in a resolution of 2000 x 1000 the
    // aspect 2 is wider than 1.78, so the width becomes 720 * 2 = 1440. The caller's variables
    // receive the result.
    const float aspect = static_cast<float>(rw) / static_cast<float>(rh);
    if (aspect > static_cast<float>(width) / static_cast<float>(height))
        width = toInt(static_cast<float>(height) * aspect);
    else
        height = toInt(static_cast<float>(width) / aspect);
    setResolution(rw, rh);
    setCurrentSize(width, height);
    setViewport(0, 0, rw, rh);
}

Vector2 DeviceMgr::fitAspect(float aspectRatio) const
{
    const float rw = static_cast<float>(getResolutionWidth());
    const float rh = static_cast<float>(getResolutionHeight());
    // Height limits the rectangle here: 1920 x 1080 with a ratio of 1.5 gives 1620 x 1080. A ratio
    // of 0 also lands here for a resolution width that is not negative, so the division below is
    // not reached with it.
    if (rw >= rh * aspectRatio)
        return Vector2(rh * aspectRatio, rh);
    return Vector2(rw, rw / aspectRatio);
}

} // namespace Vantu
