/*
 * Checks the window manager's rules that need no open window: aspect-ratio correction of a dragged
 * frame, decoding of typed text, filtering and snapping of display modes, index checks and the
 * swap interval. Most rules are static functions, driven by tables of input and expected output.
 * The other tests build a manager on the stack and provoke refusals, which AssertCapture collects
 * so that they can be counted. The window records are static and outlive each manager, so a test
 * that adds one has to clear them before it ends.
 */
#include "engine_win32/2-application/HWNDWindowMgr.h"

#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Vantu::HWNDWindowMgr;
using Vantu::WindowRect;

TEST(HWNDWindowMgrAspect, DragsAreCorrectedByEdge)
{
    // Limits [1, 2]; a frame of 10 by 30 around the client area; every drag leaves a 3:1 client
    // area of 600 by 200 at (100, 100).
    struct Case
    {
        int32_t edge;
        WindowRect expected;
    };
    // The client area is what remains after the frame: 710 - 100 - 10 = 600 wide and 330 - 100 -
    // 30 = 200 high.
    const WindowRect dragged{100, 100, 710, 330};
    // Worked for the sides: 600 / 2 + 30 = 330 high, so 215 - 165 = 50 to 215 + 165 = 380. For top
    // and bottom: 200 x 2 + 10 = 410 wide, so 405 - 205 = 200 to 405 + 205 = 610. A corner uses
    // the same height of 330, but measures it from the edge that was not dragged: 330 - 330 = 0 or
    // 100 + 330 = 430.
    const Case cases[] = {
        // Sides: the height becomes width / 2 plus the frame, centred on the old centre (215).
        {Vantu::WMSZ_LEFT, {100, 50, 710, 380}},
        {Vantu::WMSZ_RIGHT, {100, 50, 710, 380}},
        // Top and bottom: the width becomes height x 2 plus the frame, centred on 405.
        {Vantu::WMSZ_TOP, {200, 100, 610, 330}},
        {Vantu::WMSZ_BOTTOM, {200, 100, 610, 330}},
        // Corners: too wide, so the height grows, the opposite corner staying.
        {Vantu::WMSZ_TOPLEFT, {100, 0, 710, 330}},
        {Vantu::WMSZ_TOPRIGHT, {100, 0, 710, 330}},
        {Vantu::WMSZ_BOTTOMLEFT, {100, 100, 710, 430}},
        {Vantu::WMSZ_BOTTOMRIGHT, {100, 100, 710, 430}},
    };
    for (const Case& c : cases)
    {
        WindowRect rect = dragged;
        EXPECT_TRUE(HWNDWindowMgr::applyAspectRatioLimits(c.edge, rect, 10, 30, 1.0f, 2.0f)) << c.edge;
        EXPECT_EQ(rect, c.expected) << "edge " << c.edge << ": " << rect.left << " " << rect.top << " " << rect.right
                                    << " " << rect.bottom;
    }

    // Too tall at a corner: the width changes instead (1:3 client area, ratio 1).
    WindowRect tall{0, 0, 110, 330};
    // The client area is 100 by 300. Raising the ratio to the lower limit of 1 needs a width of
    // 300, plus 10 of frame, and the left edge stays because the right one is dragged.
    EXPECT_TRUE(HWNDWindowMgr::applyAspectRatioLimits(Vantu::WMSZ_BOTTOMRIGHT, tall, 10, 30, 1.0f, 2.0f));
    EXPECT_EQ(tall, (WindowRect{0, 0, 310, 330}));
}

TEST(HWNDWindowMgrAspect, WithinLimitsOrDegenerateNothingChanges)
{
    struct Case
    {
        const char* name;
        WindowRect rect;
        float minRatio, maxRatio;
    };
    // With the frame of 10 by 30 taken off, the first client area is 150 by 100, a ratio of 1.5.
    // The next two have a height of 0 and a width of -5, for which no ratio makes sense. The last
    // two are 990 by 10, far beyond the upper limit, so only the unusable limits explain that
    // nothing changes.
    const Case cases[] = {
        {"within the limits", {0, 0, 160, 130}, 1.0f, 2.0f},   {"no client height", {0, 0, 160, 30}, 1.0f, 2.0f},
        {"negative client width", {0, 0, 5, 100}, 1.0f, 2.0f}, {"zero lower limit", {0, 0, 1000, 40}, 0.0f, 2.0f},
        {"limits out of order", {0, 0, 1000, 40}, 3.0f, 2.0f},
    };
    for (const Case& c : cases)
    {
        WindowRect rect = c.rect;
        EXPECT_FALSE(HWNDWindowMgr::applyAspectRatioLimits(Vantu::WMSZ_RIGHT, rect, 10, 30, c.minRatio, c.maxRatio))
            << c.name;
        EXPECT_EQ(rect, c.rect) << c.name;
    }
}

TEST(HWNDWindowMgrAspect, LimitsMustBePositiveAndInOrder)
{
    // A new manager starts with limits of 0.01 and 100. The three bad calls each raise one
    // assertion and leave those values as they were.
    HWNDWindowMgr mgr;
    vtest::AssertCapture capture;
    mgr.setMinAspectRatio(0.0f);
    mgr.setMaxAspectRatio(-1.0f);
    mgr.setMinAspectRatio(500.0f); // above the upper limit
    EXPECT_EQ(capture.count(), 3u);
    EXPECT_FLOAT_EQ(mgr.getMinAspectRatio(), 0.01f);
    EXPECT_FLOAT_EQ(mgr.getMaxAspectRatio(), 100.0f);
    // The order matters, since each new limit is compared with the other one in force: 1 lies
    // below the old upper limit of 100, and 2 then lies above the new lower limit of 1.
    mgr.setMinAspectRatio(1.0f);
    mgr.setMaxAspectRatio(2.0f);
    EXPECT_FLOAT_EQ(mgr.getMinAspectRatio(), 1.0f);
    EXPECT_FLOAT_EQ(mgr.getMaxAspectRatio(), 2.0f);
}

TEST(HWNDWindowMgrText, TypedCharactersAreCodePointsOneTo255)
{
    EXPECT_EQ(HWNDWindowMgr::typedCharacters("a"), (std::vector<uint32_t>{'a'}));
    // The two bytes decode to (3 << 6) + 41 = 233.
    EXPECT_EQ(HWNDWindowMgr::typedCharacters("\xC3\xA9"), (std::vector<uint32_t>{233}));  // é
    EXPECT_EQ(HWNDWindowMgr::typedCharacters("\xE2\x82\xAC"), (std::vector<uint32_t>{})); // € is above 255
    EXPECT_EQ(HWNDWindowMgr::typedCharacters("\xF0\x9F\x98\x80x"), (std::vector<uint32_t>{'x'}));
    // The length is given because a string built from the bare literal would end at the leading
    // NUL. The NUL itself is not typed.
    EXPECT_EQ(HWNDWindowMgr::typedCharacters(std::string("\0b", 2)), (std::vector<uint32_t>{'b'}));
    // Broken sequences are skipped, the rest kept.
    EXPECT_EQ(HWNDWindowMgr::typedCharacters("\xC3"
                                             "z\xFF"
                                             "y\xE2\x82"),
              (std::vector<uint32_t>{'z', 'y'}));
}

TEST(HWNDWindowMgrText, MalformedBytesAreDroppedAndTheRestKept)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        std::vector<uint32_t> expected;
    };
    // Literals are split where a letter such as a or b follows a hex escape, which would otherwise
    // swallow it as another digit. At the range ends C2 80 is 128 and C3 BF is 255, while C4 80 is
    // 256 and already out. When a sequence breaks off, decoding resumes at the byte that broke it:
    // in E2 28 A1 the 28 is still typed as a bracket, and the lone A1 is dropped. ED A0 80 would
    // be U+D800, and F4 90 80 80 would be U+110000.
    const Case cases[] = {
        {"range ends", std::string("\x01\x7F\xC2\x80\xC3\xBF", 6), {1, 127, 128, 255}},
        {"first above the range",
         "\xC4\x80"
         "a",
         {'a'}},
        {"lone continuation bytes",
         "\x80"
         "a\xBF"
         "b",
         {'a', 'b'}},
        {"bytes that lead nothing",
         "\xF8"
         "a\xFE"
         "b\xFF",
         {'a', 'b'}},
        {"two-byte lead without its continuation",
         "\xC3"
         "z",
         {'z'}},
        {"three-byte lead cut short", "\xE2\x28\xA1", {'('}},
        {"four-byte lead cut short", "\xF0\x9F\x41\x80", {'A'}},
        {"cut short at the end", "a\xE2\x82", {'a'}},
        {"encoded surrogate",
         "\xED\xA0\x80"
         "a",
         {'a'}},
        {"above the last code point",
         "\xF4\x90\x80\x80"
         "a\xF7\xBF\xBF\xBF"
         "b",
         {'a', 'b'}},
        // An overlong form is not the character it spells, and a lead cut short by the end of
        // the text takes only itself: the characters after it are still typed.
        {"overlong NUL",
         "\xC0\x80"
         "a",
         {'a'}},
        {"overlong two bytes", "\xC1\x81", {}},
        {"overlong three bytes", "\xE0\x83\xA9", {}},
        {"overlong four bytes", "\xF0\x80\x81\x81", {}},
        {"lead that runs past the end",
         "x\xE2"
         "a",
         {'x', 'a'}},
        {"four-byte lead that runs past the end",
         "\xF0"
         "ab",
         {'a', 'b'}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HWNDWindowMgr::typedCharacters(c.bytes), c.expected) << c.name;
}

TEST(HWNDWindowMgrModes, ModesAreMatchedByStorageAndListedOncePerRun)
{
    auto mode = [](int32_t w, int32_t h, int32_t rate, int32_t bits, int32_t bytes) {
        plat::DisplayMode m;
        m.width = w;
        m.height = h;
        m.refreshRate = rate;
        m.bitsPerPixel = bits;
        m.bytesPerPixel = bytes;
        return m;
    };
    // X11 reports 8-bit RGB in 32 bits as 24 bits per pixel; 16-bit modes are left out.
    const std::vector<plat::DisplayMode> modes = {
        mode(1920, 1080, 144, 24, 4), mode(1920, 1080, 60, 24, 4), mode(1600, 900, 60, 16, 2),
        mode(1600, 900, 60, 24, 4),   mode(1280, 720, 60, 32, 4),  mode(1920, 1080, 30, 24, 4),
    };
    std::vector<std::pair<int32_t, int32_t>> sizes;
    // Modes are kept by their four bytes per pixel. A test for 32 bits would leave only 1280 x 720
    // here. The input order is kept and only neighbours of equal size collapse, so the last 1920 x
    // 1080, cut off from its run by other sizes, is listed again.
    for (const Vantu::Vector2i& m : HWNDWindowMgr::filterDisplayModes(modes))
        sizes.emplace_back(m.x, m.y);
    EXPECT_EQ(sizes, (std::vector<std::pair<int32_t, int32_t>>{{1920, 1080}, {1600, 900}, {1280, 720}, {1920, 1080}}));
}

TEST(HWNDWindowMgrModes, FullScreenSizesSnapToTheNearestMode)
{
    const std::vector<Vantu::Vector2i> modes = {{1920, 1080}, {1600, 900}, {1280, 720}, {1280, 1024}};
    struct Case
    {
        Vantu::Vector2i wanted, expected;
    };
    // The tie is between 720 and 1024, both 152 lines away from 872. Sizes beyond the list end at
    // its nearest entry, however far off.
    const Case cases[] = {
        {{1600, 900}, {1600, 900}},   {{1610, 905}, {1600, 900}}, {{1280, 872}, {1280, 720}}, // a tie: the first wins
        {{4000, 3000}, {1920, 1080}}, {{1, 1}, {1280, 720}},
    };
    for (const Case& c : cases)
    {
        const Vantu::Vector2i got = HWNDWindowMgr::snapToDisplayMode(modes, c.wanted.x, c.wanted.y);
        EXPECT_EQ(got.x, c.expected.x) << c.wanted.x << "x" << c.wanted.y;
        EXPECT_EQ(got.y, c.expected.y) << c.wanted.x << "x" << c.wanted.y;
    }
    // With no modes to choose from, the wanted size comes back unchanged.
    const Vantu::Vector2i none = HWNDWindowMgr::snapToDisplayMode({}, 1600, 900);
    EXPECT_EQ(none.x, 1600);
    EXPECT_EQ(none.y, 900);
}

TEST(HWNDWindowMgrRecords, IndicesAreCheckedAgainstTheRecords)
{
    HWNDWindowMgr mgr;
    HWNDWindowMgr::records().emplace_back();
    // The configured count says two while only one record exists, so index 1 passes the first
    // check and must be stopped by the second.
    mgr.setWindowCount(2);
    vtest::AssertCapture capture;
    // Within the configured count but without a record: refused, not read past the records.
    EXPECT_EQ(mgr.getHWND(1), nullptr);
    EXPECT_EQ(capture.countExpression("numWindow < nbWindows"), 0u);
    EXPECT_EQ(capture.count(), 1u);
    capture.clear();
    EXPECT_EQ(mgr.getHWND(2), nullptr);
    EXPECT_EQ(capture.countExpression("numWindow < nbWindows"), 1u);
    // The value 7 marks the outputs, showing that a refused call does not write to them.
    uint32_t style = 7, exStyle = 7;
    mgr.getWindowStyles(5, style, exStyle);
    EXPECT_EQ(style, 7u);
    // Index 0 has a record, but no window was ever put into it, so the width is still -1.
    EXPECT_EQ(mgr.getWindowSize(0).x, -1);
    // The count comes from the records, not from the 2 configured above.
    EXPECT_EQ(mgr.getWindowCount(), 1);
    HWNDWindowMgr::records().clear();
}

TEST(HWNDWindowMgrRecords, AMissingWindowIsReportedWhereItWasAskedFor)
{
    HWNDWindowMgr mgr;
    vtest::AssertCapture capture;
    EXPECT_EQ(mgr.getGraphicContext(-1), nullptr);
    EXPECT_EQ(mgr.getWindowSize(-1).x, -1);
    plat::Window* drawable = nullptr;
    plat::GLContext context = nullptr;
    mgr.getContexts(-1, drawable, context);
    const std::vector<vtest::CapturedAssert> reports = capture.asserts();
    // This must stop the test, because the entries are indexed below.
    ASSERT_EQ(reports.size(), 3u);
    // The line of each method that asked, not that of the check they share.
    auto endsWith = [](const std::string& text, const std::string& end) {
        // Only the tail is compared, so the folder the sources were built in does not matter. The
        // length check comes first, as the subtraction would wrap round for a text shorter than
        // the ending.
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    };
    EXPECT_TRUE(endsWith(reports[0].file, "HWNDWindowMgr.cpp")) << reports[0].file;
    EXPECT_TRUE(endsWith(reports[1].file, "HWNDWindowMgr.cpp")) << reports[1].file;
    EXPECT_NE(reports[0].line, reports[1].line);
    EXPECT_TRUE(endsWith(reports[2].file, "HWNDWindowMgrGL.cpp")) << reports[2].file;
    EXPECT_EQ(capture.countMessage("window -1 does not exist"), 3u);
}

TEST(HWNDWindowMgrRecords, DegenerateSizesNeverDivideByZero)
{
    Vantu::DeviceMgr device;
    HWNDWindowMgr mgr;
    // The manager is not handed the device, so it has to find this one by itself. With an empty
    // viewport there is nothing to scale by, and the point comes back as it was.
    device.setCurrentSize(426, 240);
    device.setViewport(0, 0, 0, 0); // minimised
    int32_t x = 50, y = 60;
    mgr.clientToLogical(x, y);
    EXPECT_EQ(x, 50);
    EXPECT_EQ(y, 60);
    device.setViewport(100, 0, 852, 480);
    x = 526;
    y = 240;
    // The viewport's offset is taken off before scaling to the logical size: (526 - 100) x 426 /
    // 852 = 213 and 240 x 240 / 480 = 120.
    mgr.clientToLogical(x, y);
    EXPECT_EQ(x, 213);
    EXPECT_EQ(y, 120);

    char16_t name[4] = {u'x', u'x', u'x', 0};
    mgr.getMonitorDeviceName(0, name, 0); // nothing to write into
    EXPECT_EQ(name[0], u'x');
    // Room for one character holds just the terminator.
    mgr.getMonitorDeviceName(0, name, 1);
    EXPECT_EQ(name[0], 0);
}

TEST(HWNDWindowMgrRecords, SwapIntervalRule)
{
    HWNDWindowMgr mgr;
    // An interval of -1 is the default and stands for automatic. Values set explicitly, 0 and 2
    // below, pass through unchanged.
    EXPECT_EQ(mgr.getSwapInterval(), -1);
    // Automatic: adaptive only where tearing is supported, else synchronised.
    EXPECT_EQ(mgr.effectiveSwapInterval(), mgr.isSwapTearSupported() ? -1 : 1);
    mgr.setSwapInterval(0);
    EXPECT_EQ(mgr.effectiveSwapInterval(), 0);
    mgr.setSwapInterval(2);
    EXPECT_EQ(mgr.effectiveSwapInterval(), 2);
}

} // namespace
