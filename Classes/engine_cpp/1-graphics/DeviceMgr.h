#pragma once
// Display geometry of every output (one entry per window): the logical size the game draws in,
// the resolution of the window's drawable area in pixels, and the viewport into which the
// logical picture is mapped; fits of a logical size into a resolution; an orientation setting.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-math/geo_vectors.h"

#include "extern/EASTL/VantuConfig.h"

#include <cstdint>

namespace Vantu {

// -1 marks a size not set yet.
struct DisplayEntry
{
    int32_t m_width = -1; // logical
    int32_t m_height = -1;
    int32_t m_resolutionWidth = -1;
    int32_t m_resolutionHeight = -1;
    int32_t m_viewportX = 0;
    int32_t m_viewportY = 0;
    int32_t m_viewportWidth = 320;
    int32_t m_viewportHeight = 480;
};

class DeviceMgr
{
public:
    // Registers itself as the process-wide instance, with one new entry.
    DeviceMgr();
    virtual ~DeviceMgr();
    DeviceMgr(const DeviceMgr&) = delete;
    DeviceMgr& operator=(const DeviceMgr&) = delete;

    static DeviceMgr* getSingleton();

    // The application's configured size becomes the current logical size, letterboxed into the
    // current resolution.
    virtual void init();
    virtual void hook2(int32_t value);
    virtual float getScale();
    virtual void setResolution(int32_t width, int32_t height);
    virtual void setResolutionAt(int32_t index, int32_t width, int32_t height);
    // Landscape: the long side as the width; else the short one.
    virtual int32_t getOrientedWidth();
    virtual int32_t getOrientedHeight();
    virtual int32_t getOrientedResolutionWidth();
    virtual int32_t getOrientedResolutionHeight();
    virtual bool getFlagB();
    virtual void setFlagB(bool flag);
    virtual bool isLandscape();
    virtual void setLandscape(bool landscape);
    virtual int32_t getValueA();
    virtual bool getFlagA();

    // Indices are checked: a bad one is reported and changes nothing.
    void addDevice();
    // Later entries move down by one; the current index keeps pointing at the same entry (or the
    // last one when the current entry goes). The last remaining entry cannot be removed.
    void removeDevice(int32_t index);
    int32_t getNumDevices() const { return static_cast<int32_t>(m_entries.size()); }
    int32_t getCurrentDeviceIndex() const { return m_currentIndex; }
    void setCurrentDeviceIndex(int32_t index);

    int32_t getWidth() const { return current().m_width; }
    int32_t getHeight() const { return current().m_height; }
    void setCurrentSize(int32_t width, int32_t height);
    void setSize(int32_t index, int32_t width, int32_t height);
    int32_t getResolutionWidth() const { return current().m_resolutionWidth; }
    int32_t getResolutionHeight() const { return current().m_resolutionHeight; }
    int32_t getResolutionWidth(int32_t index) const;
    int32_t getResolutionHeight(int32_t index) const;
    int32_t getViewportX() const { return current().m_viewportX; }
    int32_t getViewportY() const { return current().m_viewportY; }
    int32_t getViewportWidth() const { return current().m_viewportWidth; }
    int32_t getViewportHeight() const { return current().m_viewportHeight; }
    void setViewport(int32_t x, int32_t y, int32_t width, int32_t height);
    void setViewportAt(int32_t index, int32_t x, int32_t y, int32_t width, int32_t height);
    void setViewportX(int32_t x) { current().m_viewportX = x; }
    void setViewportY(int32_t y) { current().m_viewportY = y; }
    void setViewportWidth(int32_t width) { current().m_viewportWidth = width; }
    void setViewportHeight(int32_t height) { current().m_viewportHeight = height; }
    Vector2 getSize() const;

    // The largest picture of the logical aspect centred in the resolution; the logical size
    // becomes (long side, short side) as oriented. A zero side leaves everything as it was.
    void fitLetterbox(int32_t width, int32_t height);
    // Grows the logical area in one direction so that it fills the resolution without bars.
    void fitExpand(int32_t& width, int32_t& height);
    // The largest rectangle of that width / height ratio inside the resolution.
    Vector2 fitAspect(float aspectRatio) const;

private:
    // Reports an index without an entry at the caller's line.
    bool validIndex(int32_t index, Vantu::SourceLocation where = Vantu::SourceLocation::current()) const;
    DisplayEntry& current() { return m_entries[static_cast<size_t>(m_currentIndex)]; }
    const DisplayEntry& current() const { return m_entries[static_cast<size_t>(m_currentIndex)]; }

    Vantu::vector<DisplayEntry> m_entries;
    bool m_landscape = true;
    bool m_flagB = true;
    int32_t m_currentIndex = 0;
};

} // namespace Vantu
