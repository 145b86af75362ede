// Scissor nodes without a GPU: the clip rectangle over a table of matrices and targets (scale,
// translation, mirroring, corners off the target, empty clips), the default rectangle, the
// node's bounds, and the scissor a recording render context sees inside, after and between
// nested scissors.

#include "rui/Scissor.h"

#include "dev/libs/r/rs/FrameHarness.h"
#include "engine_cpp/1-graphics/DeviceMgr.h"
#include "r2/RenderContext.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace r2 {

// Found by argument lookup when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Scissor::Clip& c)
{
    return os << "(" << c.x << ", " << c.y << ", " << c.width << ", " << c.height << ")";
}

} // namespace r2

namespace {

using r2::Scissor;
using Clip = Scissor::Clip;

// Scale goes on the diagonal and translation in elements 3 and 7, so x becomes sx * x + tx. The
// other elements keep what the default constructor gave them. trs(5, 7, 1, 1) takes the corner
// (10, 10) to (15, 17).
Vantu::Matrix44 trs(float tx, float ty, float sx, float sy)
{
    Vantu::Matrix44 m;
    m.m[0] = sx;
    m.m[5] = sy;
    m.m[3] = tx;
    m.m[7] = ty;
    return m;
}

TEST(ScissorClip, MappedAndClampedRectangles)
{
    struct Case
    {
        const char* name;
        double x, y, w, h;
        // False passes a null matrix to mapClip, which selects the screen-pixel path; m is then
        // only a decoy that must have no effect.
        bool transformed;
        Vantu::Matrix44 m;
        // The result before the target size is considered, so it may have a negative corner or lie
        // past the target.
        Clip mapped;
        int targetW, targetH;
        Clip clamped;
    };
    // Mirrored row: x 10..60 under scale -1 and translation 100 becomes 90..40, reported as x 40,
    // width 50. Corner row: x -10..40 and y -5..15 lose their negative part, leaving 40 by 15 at
    // the origin. Screen-pixel row: 10.7 truncates to 10, while the sizes 20.5 and 9.5 round to 20
    // and 10.
    const Case cases[] = {
        {"identity", 10, 10, 50, 50, true, trs(0, 0, 1, 1), {10, 10, 50, 50}, 256, 256, {10, 10, 50, 50}},
        {"under a scale of 2", 10, 10, 50, 50, true, trs(0, 0, 2, 2), {20, 20, 100, 100}, 256, 256, {20, 20, 100, 100}},
        {"translated", 10, 10, 50, 50, true, trs(5, 7, 1, 1), {15, 17, 50, 50}, 256, 256, {15, 17, 50, 50}},
        {"mirrored: the extent stays positive",
         10,
         10,
         50,
         50,
         true,
         trs(100, 0, -1, 1),
         {40, 10, 50, 50},
         256,
         256,
         {40, 10, 50, 50}},
        {"mirrored on both axes",
         10,
         10,
         20,
         30,
         true,
         trs(100, 100, -1, -1),
         {70, 60, 20, 30},
         256,
         256,
         {70, 60, 20, 30}},
        {"a corner left of and above the target",
         -10,
         -5,
         50,
         20,
         true,
         trs(0, 0, 1, 1),
         {-10, -5, 50, 20},
         100,
         100,
         {0, 0, 40, 15}},
        {"past the right and bottom edges",
         90,
         80,
         50,
         50,
         true,
         trs(0, 0, 1, 1),
         {90, 80, 50, 50},
         100,
         100,
         {90, 80, 10, 20}},
        {"wholly off the target", 300, 10, 50, 50, true, trs(0, 0, 1, 1), {300, 10, 50, 50}, 100, 100, {0, 0, 0, 0}},
        {"zero size", 10, 10, 0, 50, true, trs(0, 0, 1, 1), {10, 10, 0, 50}, 100, 100, {0, 0, 0, 0}},
        {"screen pixels: truncated corner, sizes to nearest even",
         10.7,
         3.2,
         20.5,
         9.5,
         false,
         trs(0, 0, 9, 9),
         {10, 3, 20, 10},
         100,
         100,
         {10, 3, 20, 10}},
        {"screen pixels ignore the matrix",
         10,
         10,
         50,
         50,
         false,
         trs(30, 30, 2, 2),
         {10, 10, 50, 50},
         256,
         256,
         {10, 10, 50, 50}},
        {"screen pixels, negative size",
         60,
         60,
         -50,
         -50,
         false,
         trs(0, 0, 1, 1),
         {10, 10, 50, 50},
         256,
         256,
         {10, 10, 50, 50}},
    };
    for (const Case& c : cases)
    {
        const Clip mapped = Scissor::mapClip(c.x, c.y, c.w, c.h, c.transformed ? &c.m : nullptr);
        EXPECT_EQ(mapped, c.mapped) << c.name;
        // Clamping takes the mapped result as its input, so a row that fails the first check will
        // usually fail here too.
        const Clip clamped = Scissor::clampClip(mapped, c.targetW, c.targetH);
        // For an empty result only the emptiness counts: the corner and the other extent are left
        // open, so the zeros in the table are not compared.
        if (c.clamped.isEmpty())
            EXPECT_TRUE(clamped.isEmpty()) << c.name << ": " << clamped;
        else
            EXPECT_EQ(clamped, c.clamped) << c.name;
    }
}

// Records the scissor at its draw.
class Probe : public r2::Node
{
public:
    // The log is held by reference and must outlive the node; the tag is copied.
    Probe(r2::Node* p, std::vector<std::string>& log, const char* tag) : Node(p), m_log(log), m_tag(tag) {}
    void drawContent(r2::RenderContext* ctx) override
    {
        const auto& s = ctx->scissor;
        m_log.push_back(m_tag + " " + std::to_string(s.x) + "," + std::to_string(s.y) + "," + std::to_string(s.width) +
                        "," + std::to_string(s.height));
    }
    std::vector<std::string>& m_log;
    std::string m_tag;
};

// Provides a device manager with a known resolution, from which a default-constructed Scissor
// takes its size.
class ScissorNode : public rtest::FrameHarness
{
protected:
    void SetUp() override
    {
        FrameHarness::SetUp();
        m_devices = std::make_unique<Vantu::DeviceMgr>();
        m_devices->setResolution(640, 480);
    }
    void TearDown() override
    {
        // Torn down in the reverse order of SetUp, so the device manager goes before the base
        // harness.
        m_devices.reset();
        FrameHarness::TearDown();
    }
    std::unique_ptr<Vantu::DeviceMgr> m_devices;
};

TEST_F(ScissorNode, DefaultRectangleTypeAndBounds)
{
    Scissor whole;
    EXPECT_EQ(whole.clipWidth, 640);
    EXPECT_EQ(whole.clipHeight, 480);
    EXPECT_EQ(whole.getType(), 6);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and whatever follows the # is free.
    EXPECT_EQ(std::string(whole.name.c_str()).rfind("r2::Scissor#", 0), 0u) << whole.name.c_str();
    m_devices->setResolution(1920, 1080);
    EXPECT_EQ(whole.clipWidth, 640) << "read at construction only";

    // Transformed: its bounds are its children's; in screen pixels: the rectangle.
    r2::Node root;
    auto* s = new Scissor(10, 10, 500, 500, &root);
    // With no children the bounds are empty, although the rectangle itself is 500 by 500.
    EXPECT_TRUE(s->getBounds(&root).isEmpty());
    auto* inside = new r2::Scissor(5, 6, 7, 8, s);
    inside->transformed = false;
    // Bounds take edges, not sizes: 5 + 7 = 12 and 6 + 8 = 14.
    EXPECT_EQ(s->getBounds(&root), r2::Bounds(5, 6, 12, 14));
}

TEST_F(ScissorNode, NestedScissorsRestoreWhatTheyFound)
{
    std::vector<std::string> log;
    r2::Node root;
    root.setScale(2, 2);
    auto* outer = new Scissor(10, 10, 50, 50, &root);
    new Probe(outer, log, "in-outer");
    // Under the root's scale this clip covers 0..10 and the outer one 20..120. They do not
    // overlap, yet the probe inside is expected to draw with 0,0,10,10: the inner clip replaces
    // the outer one and is not intersected with it.
    auto* inner = new Scissor(0, 0, 5, 5, outer);
    new Probe(inner, log, "in-inner");
    new Probe(outer, log, "after-inner");
    new Probe(&root, log, "after-outer");
    auto* empty = new Scissor(0, 0, 0, 10, &root);
    new Probe(empty, log, "in-empty");
    auto* hidden = new Scissor(0, 0, 10, 10, &root);
    hidden->visible = false;
    new Probe(hidden, log, "in-hidden");

    r2::RenderContext ctx;
    // Probe does not sync its own matrix, so the tree's matrices are brought up to date before the
    // draw.
    root.syncAllMatrix(true);
    root.draw(&ctx);
    // The order is draw order. The probes under the empty and the hidden scissor leave no entry,
    // and all zeros is what the context holds outside every scissor.
    const std::vector<std::string> expected = {
        "in-outer 20,20,100,100",
        "in-inner 0,0,10,10",
        "after-inner 20,20,100,100",
        "after-outer 0,0,0,0",
    };
    EXPECT_EQ(log, expected);
    // Each push must have been matched by a pop, with the empty and hidden scissors leaving
    // nothing behind either.
    EXPECT_TRUE(ctx.scissorStack.empty());
}

} // namespace
