/*
 * Checks how the device manager turns a window resolution and a logical size into a viewport, and
 * how it keeps its list of device entries consistent. Most tests set a resolution, call one of the
 * fit functions and read back the logical size and viewport of the current entry. Others remove
 * entries and pass bad indices, where an assertion capture counts the reports. The manager
 * registers itself as a singleton while it lives, so tests create it as a local object.
 */
#include "engine_cpp/1-graphics/DeviceMgr.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

using namespace Vantu;

namespace {

// The defaulted comparison lets a whole viewport be checked in one expectation.
struct Rect
{
    int32_t x, y, width, height;
    friend bool operator==(const Rect&, const Rect&) = default;
};

Rect viewportOf(const DeviceMgr& m)
{
    return {m.getViewportX(), m.getViewportY(), m.getViewportWidth(), m.getViewportHeight()};
}

} // namespace

TEST(DeviceMgr, StartsWithOneUnsetEntryAndRegistersItself)
{
    // Holds only if no earlier test left a manager alive; the constructor sets the singleton and
    // the destructor clears it.
    EXPECT_EQ(DeviceMgr::getSingleton(), nullptr);
    {
        DeviceMgr m;
        EXPECT_EQ(DeviceMgr::getSingleton(), &m);
        EXPECT_EQ(m.getNumDevices(), 1);
        EXPECT_EQ(m.getWidth(), -1);
        EXPECT_EQ(m.getResolutionHeight(), -1);
        EXPECT_EQ(viewportOf(m), (Rect{0, 0, 320, 480}));
        EXPECT_TRUE(m.isLandscape());
        EXPECT_TRUE(m.getFlagB());
        EXPECT_EQ(m.getScale(), 1.0f);
    }
    EXPECT_EQ(DeviceMgr::getSingleton(), nullptr);
}

TEST(DeviceMgr, LetterboxAndAspectFitsForWindowSizes)
{
    struct Case
    {
        bool landscape;
        int32_t resW, resH, w, h;
        Rect viewport;
        int32_t logicalW, logicalH;
    };
    // The scale is the smaller of the two side ratios, and fractions are cut off. For 426x240 in
    // 1280x1024 it is 1280 / 426 = 3.0047, so the height is 721 and the bar (1024 - 721) / 2 =
    // 151. Sizes given the wrong way round for the landscape flag have their sides swapped first,
    // so 240x320 becomes 320x240.
    const Case cases[] = {
        {true, 1920, 1080, 320, 240, {240, 0, 1440, 1080}, 320, 240},  // scale 4.5
        {true, 1920, 1080, 240, 320, {240, 0, 1440, 1080}, 320, 240},  // given portrait
        {false, 1080, 1920, 320, 480, {0, 150, 1080, 1620}, 320, 480}, // scale 3.375
        {true, 1365, 768, 320, 240, {170, 0, 1024, 768}, 320, 240},    // half of 341 truncated
        {true, 1600, 900, 426, 240, {1, 0, 1597, 900}, 426, 240},      // the game's window
        {true, 1280, 1024, 426, 240, {0, 151, 1280, 721}, 426, 240},   // bars above and below
        {true, 800, 800, 320, 240, {0, 100, 800, 600}, 320, 240},
        {true, 1080, 1920, 320, 240, {240, 0, 1440, 1080}, 320, 240}, // a portrait window read as landscape
    };
    for (const Case& c : cases)
    {
        DeviceMgr m;
        m.setLandscape(c.landscape);
        m.setResolution(c.resW, c.resH);
        m.fitLetterbox(c.w, c.h);
        EXPECT_EQ(viewportOf(m), c.viewport) << c.resW << "x" << c.resH << " " << c.w << "x" << c.h;
        EXPECT_EQ(m.getWidth(), c.logicalW);
        EXPECT_EQ(m.getHeight(), c.logicalH);
    }

    DeviceMgr m;
    m.setResolution(1920, 1080);
    // The screen is 16:9. A narrower aspect keeps the height, 1080 * 4 / 3 = 1440; a wider one
    // keeps the width, 1920 / 3 = 640.
    const Vector2 aspect = m.fitAspect(4.0f / 3.0f);
    EXPECT_EQ(aspect.x, 1440.0f);
    EXPECT_EQ(aspect.y, 1080.0f);
    const Vector2 wide = m.fitAspect(3.0f);
    EXPECT_EQ(wide.x, 1920.0f);
    EXPECT_EQ(wide.y, 640.0f);

    // fitExpand() changes its arguments: it grows the side that is too short for the screen's
    // aspect instead of adding bars, so the viewport covers the full resolution.
    int32_t w = 320, h = 240;
    m.fitExpand(w, h);
    EXPECT_EQ(w, 426); // 426.67 truncated
    EXPECT_EQ(h, 240);
    EXPECT_EQ(m.getWidth(), 426);
    EXPECT_EQ(viewportOf(m), (Rect{0, 0, 1920, 1080}));
    // 320x100 is wider than 16:9, so this time the height grows: 320 * 9 / 16 = 180.
    w = 320, h = 100;
    m.fitExpand(w, h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 180);
    EXPECT_EQ(m.getSize().x, 320.0f);
    EXPECT_EQ(m.getSize().y, 180.0f);
}

// A zero on either side would mean dividing by zero or an empty viewport, so the previous viewport
// and logical size have to survive such calls.
TEST(DeviceMgr, DegenerateSizesChangeNothing)
{
    DeviceMgr m;
    m.setResolution(1920, 1080);
    m.fitLetterbox(320, 240);
    const Rect before = viewportOf(m);
    // A minimised window, and an empty logical size.
    m.setResolution(0, 0);
    m.fitLetterbox(320, 240);
    EXPECT_EQ(viewportOf(m), before);
    m.setResolution(1920, 1080);
    m.fitLetterbox(0, 240);
    EXPECT_EQ(viewportOf(m), before);
    EXPECT_EQ(m.getWidth(), 320);

    int32_t w = 0, h = 0;
    m.fitExpand(w, h);
    EXPECT_EQ(w, 0);
    m.setResolution(1920, 0);
    w = 320, h = 240;
    m.fitExpand(w, h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);

    // Unset resolutions compute as they are, with defined results.
    DeviceMgr unset;
    // The resolution is still -1 here, which is not treated like 0: the logical size is stored.
    unset.fitLetterbox(1280, 720);
    EXPECT_EQ(unset.getWidth(), 1280);
    EXPECT_EQ(unset.getHeight(), 720);
}

TEST(DeviceMgr, InitLetterboxesTheApplicationSize)
{
    DeviceMgr m;
    m.setResolution(1920, 1080);
    // 1280x720 has the same aspect as the window, scale 1.5 on both sides, so there are no bars.
    m.init();
    EXPECT_EQ(m.getWidth(), 1280);
    EXPECT_EQ(m.getHeight(), 720);
    EXPECT_EQ(viewportOf(m), (Rect{0, 0, 1920, 1080}));
}

TEST(DeviceMgr, RemovingEntriesKeepsTheCurrentOne)
{
    vtest::AssertCapture capture;
    DeviceMgr m;
    m.addDevice();
    m.addDevice();
    // Widths 100, 101 and 102 identify the entries after removal has shifted their indices.
    for (int32_t i = 0; i < 3; ++i)
        m.setSize(i, 100 + i, 10 + i);
    m.setCurrentDeviceIndex(2);

    // The entries behind the removed one move down, so the current index must drop from 2 to 1 to
    // keep naming the same entry.
    m.removeDevice(0);
    EXPECT_EQ(m.getNumDevices(), 2);
    EXPECT_EQ(m.getCurrentDeviceIndex(), 1);
    EXPECT_EQ(m.getWidth(), 102); // still the same entry
    m.setCurrentDeviceIndex(0);
    EXPECT_EQ(m.getWidth(), 101);

    // Removing the current last entry moves to the one before it.
    m.setCurrentDeviceIndex(1);
    m.removeDevice(1);
    EXPECT_EQ(m.getCurrentDeviceIndex(), 0);
    EXPECT_EQ(m.getWidth(), 101);
    EXPECT_EQ(capture.count(), 0u);

    // The last entry stays; indices that do not exist change nothing.
    m.removeDevice(0);
    m.removeDevice(5);
    m.setCurrentDeviceIndex(-1);
    m.setSize(3, 1, 1);
    m.setResolutionAt(1, 1, 1);
    m.setViewportAt(7, 1, 1, 1, 1);
    EXPECT_EQ(m.getResolutionWidth(9), -1);
    // One report for each of the seven calls above, including the removal of the sole remaining
    // entry and the getter, which answers -1.
    EXPECT_EQ(capture.count(), 7u);
    EXPECT_EQ(m.getNumDevices(), 1);
    EXPECT_EQ(m.getCurrentDeviceIndex(), 0);
    EXPECT_EQ(m.getWidth(), 101);
}

// A new manager is landscape, so the oriented getters give the longer side as the width although
// both sizes were set as portrait. After setLandscape(false) the shorter side is the width.
TEST(DeviceMgr, OrientationPicksTheSides)
{
    DeviceMgr m;
    m.setCurrentSize(240, 320);
    m.setResolution(1080, 1920);
    EXPECT_EQ(m.getOrientedWidth(), 320);
    EXPECT_EQ(m.getOrientedHeight(), 240);
    EXPECT_EQ(m.getOrientedResolutionWidth(), 1920);
    EXPECT_EQ(m.getOrientedResolutionHeight(), 1080);
    m.setLandscape(false);
    EXPECT_EQ(m.getOrientedWidth(), 240);
    EXPECT_EQ(m.getOrientedResolutionHeight(), 1920);
    EXPECT_EQ(m.getValueA(), 0);
    EXPECT_FALSE(m.getFlagA());
}
