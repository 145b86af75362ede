// The render context without a draw interface: its initial state, the whole-state push and pop,
// the partial stacks, pass names for every kind (the extra pass and unknown kinds included) and
// pops without their push, which are reported and change nothing.

#include "r2/RenderContext.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using r2::RenderContext;

// Each test builds its own RenderContext, changes it through setters or fields and reads the
// fields back. The helper below tags a matrix with its x offset, which lands in element m[3], so
// one float tells which matrix is in place. Within a test the steps share one context, so later
// checks depend on the values earlier pops left behind.
Vantu::Matrix44 translation(float x)
{
    return Vantu::Matrix44::translation(Vantu::Vector3(x, 0, 0));
}

TEST(RenderContextTest, InitialState)
{
    RenderContext ctx;
    EXPECT_EQ(ctx.pass, r2::Pass_Basic);
    EXPECT_EQ(ctx.depthNear, -1.0f);
    EXPECT_EQ(ctx.depthFar, 1.0f);
    ASSERT_EQ(ctx.alphaStack.size(), 1u);
    EXPECT_EQ(ctx.getAlpha(), 1.0);
    EXPECT_FALSE(ctx.earlyDepth);
    const Vantu::Matrix44 identity;
    // The elements are copied into vectors so that all 16 floats are compared by value; comparing
    // the arrays directly would compare addresses.
    for (const Vantu::Matrix44* m : {&ctx.projection, &ctx.view, &ctx.model})
        EXPECT_EQ(std::vector<float>(m->m, m->m + 16), std::vector<float>(identity.m, identity.m + 16));
}

TEST(RenderContextTest, PushPopRestoresMatricesAndDepthRange)
{
    RenderContext ctx;
    ctx.setViewMatrix(translation(1));
    ctx.setModelMatrix(translation(2));
    ctx.setProjectionMatrix(translation(3));
    ctx.push();
    ctx.setViewMatrix(translation(10));
    ctx.setModelMatrix(translation(20));
    ctx.setProjectionMatrix(translation(30));
    ctx.depthNear = 0;
    ctx.depthFar = 5;
    // Changed after the push like the other fields, yet pop() leaves it alone: it still reads
    // Pass_Picking below.
    ctx.pass = r2::Pass_Picking;
    ctx.pop();
    EXPECT_EQ(ctx.view.m[3], 1.0f);
    EXPECT_EQ(ctx.model.m[3], 2.0f);
    EXPECT_EQ(ctx.projection.m[3], 3.0f);
    EXPECT_EQ(ctx.depthNear, -1.0f);
    EXPECT_EQ(ctx.depthFar, 1.0f);
    EXPECT_EQ(ctx.pass, r2::Pass_Picking) << "the pass is the caller's";
    EXPECT_TRUE(ctx.projectionStack.empty());

    // No scissor was set before this push, so the pop must bring back the initial zeros.
    ctx.pushScissor();
    ctx.setScissor(10, 20, 30, 40);
    EXPECT_EQ(ctx.scissor.width, 30);
    ctx.popScissor();
    EXPECT_EQ(ctx.scissor.x, 0);
    EXPECT_EQ(ctx.scissor.height, 0);

    // The model matrix still holds the 2 restored by pop() above; 7 must not survive.
    ctx.pushModelMatrix();
    ctx.setModelMatrix(translation(7));
    ctx.popModelMatrix();
    EXPECT_EQ(ctx.model.m[3], 2.0f);
}

TEST(RenderContextTest, PassNames)
{
    const char* expected[] = {"EarlyDepth", "DepthEqWrite", "Basic", "Picking", "Extra"};
    for (int32_t k = 0; k < 5; ++k)
        EXPECT_STREQ(r2::renderPassName(k), expected[k]);
    EXPECT_STREQ(r2::renderPassName(5), "Pass");
    EXPECT_STREQ(r2::renderPassName(-1), "Pass");
}

TEST(RenderContextTest, PopsWithoutTheirPushAreReported)
{
    // Must exist before the first pop so that every report is counted.
    vtest::AssertCapture capture;
    RenderContext ctx;
    ctx.setModelMatrix(translation(4));
    ctx.pop();
    ctx.popModelMatrix();
    ctx.popViewMatrix();
    ctx.popProjectionMatrix();
    ctx.popGraphicState();
    ctx.popViewport();
    ctx.popDepthRange();
    ctx.popScissor();
    ctx.popFramebuffer();
    ctx.popAlpha();
    // Ten calls, one report each: pop() counts once although it covers several pieces of state.
    EXPECT_EQ(capture.count(), 10u);
    EXPECT_EQ(ctx.model.m[3], 4.0f);
    // The stack starts with one entry, so popAlpha() must refuse at size 1, not at empty.
    EXPECT_EQ(ctx.alphaStack.size(), 1u) << "the base opacity stays";
}

} // namespace
