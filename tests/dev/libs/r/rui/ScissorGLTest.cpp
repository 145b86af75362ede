// A scissored flow of coloured boxes on the real back end: the clip follows the node's matrix,
// counts y from the top, leaves the siblings drawn after it unclipped, restores an outer clip
// after a nested one, and a clip with nothing left draws nothing.

#include "rui/Flow.h"
#include "rui/Scissor.h"

#include "engine_cpp/1-graphics/Graphic.h"
#include "r2/RenderContext.h"
#include "r2/Scene.h"
#include "dev/libs/r/r2/FrameworkGLTest.h"

#include <memory>
#include <string>
#include <vector>

using namespace Vantu;

namespace {

class ColorBox : public r2::Node
{
public:
    ColorBox(r2::Node* p, float w, float h, float r, float g, float b) : Node(p), m_w(w), m_h(h), m_r(r), m_g(g), m_b(b)
    {
    }
    void getLocalContentBounds(r2::Bounds& out) override
    {
        Matrix44 local;
        getLocalMatrix(local);
        out = r2::Bounds(0, 0, m_w, m_h).getTransformed(local);
    }
    void drawContent(r2::RenderContext* ctx) override
    {
        if (ctx->pass != r2::Pass_Basic)
            return;
        syncMatrix();
        ctx->setModelMatrix(matrix);
        Graphic* g = ctx->graphic;
        g->setBlendMode(TT_OPAQUE);
        g->setColor(m_r, m_g, m_b);
        g->setAlpha(1.0f);
        g->fillRect(0, 0, m_w, m_h, 0);
    }

private:
    float m_w, m_h, m_r, m_g, m_b;
};

using vtest::Rgb;

class ScissorGLTest : public vtest::BasicShaderGLTest
{
};

TEST_F(ScissorGLTest, ScissoredFlowOfBoxes)
{
    const Rgb bg{0, 0, 0};
    const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255}, yellow{255, 255, 0};

    r2::Scene s;
    s.stopListening();
    s.clearColor = r::Color(0, 0, 0, 1);
    // A group scaled by 2 holds the scissor: its rectangle (0, 15, 25, 5) clips to x 0..50,
    // y 30..40 on the target.
    auto* group = new r2::Node(&s);
    group->setScale(2, 2);
    auto* clip = new r2::Scissor(0, 15, 25, 5, group);
    auto* flow = new r2::Flow(clip);
    flow->setPos(0, 12);
    new ColorBox(flow, 10, 10, 1, 0, 0);
    new ColorBox(flow, 10, 10, 0, 1, 0);
    new ColorBox(flow, 10, 10, 0, 0, 1);
    new ColorBox(flow, 10, 10, 1, 1, 1);
    // Drawn after the scissor: not clipped.
    auto* after = new ColorBox(&s, 20, 20, 1, 1, 0);
    after->setPos(100, 100);
    // A scissor with nothing left: its box is not drawn at all.
    auto* none = new r2::Scissor(0, 0, 0, 0, &s);
    none->setPos(150, 150);
    new ColorBox(none, 20, 20, 1, 1, 1);
    // Nested: the inner clip, then the outer one again for the sibling after it.
    auto* outer = new r2::Scissor(0, 200, 100, 20, &s);
    auto* inner = new r2::Scissor(0, 200, 10, 20, outer);
    auto* innerBox = new ColorBox(inner, 100, 20, 0, 1, 0);
    innerBox->setPos(0, 200);
    auto* outerBox = new ColorBox(outer, 200, 20, 1, 0, 0);
    outerBox->setPos(20, 200);
    s.update(0.0);

    EXPECT_EQ(flow->calculatedWidth, 40);
    s.render(m_graphic.get());

    // The flow's boxes sit at x 0, 20, 40, 60 and y 24..44 on the target.
    expectPixel(5, 35, red, "first box, inside the clip");
    expectPixel(25, 35, green, "second box");
    expectPixel(45, 35, blue, "third box, left of the clip's edge");
    expectPixel(55, 35, bg, "third box past the edge");
    expectPixel(65, 35, bg, "fourth box, wholly clipped");
    expectPixel(5, 27, bg, "above the clip (y counts from the top)");
    expectPixel(5, 42, bg, "below the clip");
    expectPixel(110, 110, yellow, "a sibling after the scissor");
    expectPixel(160, 160, bg, "an empty clip draws nothing");
    expectPixel(5, 210, green, "inside the inner clip");
    expectPixel(50, 210, red, "the outer clip again after the inner one");
    expectPixel(150, 210, bg, "past the outer clip");
    (void)white;
}

} // namespace
