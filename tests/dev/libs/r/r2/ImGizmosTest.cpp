// Debug gizmos without a GPU: their geometry (arrow heads, zoom-compensated thickness, highlight
// hues), which ones need a parent, the gizmo list with keepGizmo, and when the frame hooks give
// them back (after a scene render, else at the next enter-frame), detached and emptied.

#include "r2/Im.h"

#include "Color.h"
#include "r2/BatchElem.h"
#include "r2/Graphics.h"
#include "r2/Node.h"
#include "r2/Scene.h"
#include "r2/Text.h"
#include "rd/Pools.h"
#include "rd/Tweener.h"
#include "rs/Framework.h"
#include "rs/Timer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using r2::Graphics;

class ImGizmosTest : public testing::Test
{
protected:
    void TearDown() override { r2::im::releaseFrameDrawings(); }

    static bool hasPointNear(Graphics* g, float x, float y, float tolerance)
    {
        for (const r2::GeomTri& t : g->triangles)
        {
            for (int i = 0; i < 3; ++i)
            {
                if (std::fabs(t.corner(i).x - x) <= tolerance && std::fabs(t.corner(i).y - y) <= tolerance)
                    return true;
            }
        }
        return false;
    }
    static bool allFinite(Graphics* g)
    {
        for (const r2::GeomTri& t : g->triangles)
        {
            for (int i = 0; i < 3; ++i)
            {
                if (!std::isfinite(t.corner(i).x) || !std::isfinite(t.corner(i).y))
                    return false;
            }
        }
        return true;
    }
    // Spread of a horizontal line's corners across it: its thickness.
    static float verticalSpread(Graphics* g)
    {
        float lo = 1e9f, hi = -1e9f;
        for (const r2::GeomTri& t : g->triangles)
        {
            for (int i = 0; i < 3; ++i)
            {
                lo = std::min(lo, t.corner(i).y);
                hi = std::max(hi, t.corner(i).y);
            }
        }
        return hi - lo;
    }
};

TEST_F(ImGizmosTest, ArrowHasItsShaftAndTwoHeadStrokes)
{
    Graphics* arrow = r2::im::DrawArrow({0, 0}, {100, 0});
    ASSERT_NE(arrow, nullptr);
    EXPECT_EQ(arrow->parent, nullptr);
    EXPECT_EQ(arrow->nodeFlags & 0x804u, 0x804u);
    EXPECT_NE(std::string(arrow->name.c_str()).find("arrow"), std::string::npos);
    // Four strokes of thickness 1; the head ends at (90, 10) and (90, -10).
    EXPECT_TRUE(hasPointNear(arrow, 90.0f, 10.0f, 0.8f));
    EXPECT_TRUE(hasPointNear(arrow, 90.0f, -10.0f, 0.8f));
    EXPECT_TRUE(hasPointNear(arrow, 0.0f, 0.5f, 0.01f));
    EXPECT_TRUE(r2::im::isGizmo(arrow));

    Graphics* dot = r2::im::DrawArrow({5, 5}, {5, 5});
    EXPECT_TRUE(allFinite(dot)) << "a zero-length arrow draws no NaN head";
}

TEST_F(ImGizmosTest, ThicknessIsCompensatedByTheSceneCameraScale)
{
    r2::Scene scene;
    r2::Node* child = r2::Node::fromPool(&scene);
    scene.setCameraScale(2.0f);
    Graphics* line = r2::im::DrawLine({0, 0}, {50, 0}, 4.0f, child);
    EXPECT_NEAR(verticalSpread(line), 2.0f, 1e-4f);
    EXPECT_EQ(line->parent, child);
    EXPECT_EQ(r2::im::compensatedThickness(4.0f, nullptr), 4.0f);
    r2::Node loose;
    EXPECT_EQ(r2::im::compensatedThickness(4.0f, &loose), 4.0f) << "no scene, no compensation";
    scene.setCameraScale(0.0f);
    EXPECT_EQ(r2::im::compensatedThickness(4.0f, child), 4.0f) << "a zero camera scale is not divided by";
    r2::im::gizmoZoomCompensation = false;
    scene.setCameraScale(2.0f);
    EXPECT_EQ(r2::im::compensatedThickness(4.0f, child), 4.0f);
    r2::im::gizmoZoomCompensation = true;
    r2::im::releaseFrameDrawings();
    child->destroy();
}

TEST_F(ImGizmosTest, GizmosThatNeedAParentMakeNothingWithoutOne)
{
    const size_t before = r2::im::gizmoCount();
    r2::Node loose;
    EXPECT_EQ(r2::im::DrawCircle({0, 0}, 10, nullptr), nullptr);
    EXPECT_EQ(r2::im::DrawCross({0, 0}, 5.0f, 2.0f, nullptr), nullptr);
    EXPECT_EQ(r2::im::DrawCross({0, 0}, 5.0f, &loose), nullptr) << "the short form needs a scene";
    EXPECT_EQ(r2::im::DrawLineRect({0, 0}, {5, 5}, r::Color(), &loose), nullptr);
    EXPECT_EQ(r2::im::HighlightNode(&loose), nullptr);
    EXPECT_EQ(r2::im::HighlightNode(nullptr), nullptr);
    EXPECT_EQ(r2::im::HighlightBatchElem(nullptr), nullptr);
    EXPECT_EQ(r2::im::gizmoCount(), before);

    Graphics* circle = r2::im::DrawCircle({30, 40}, 10, &loose, 2.0f, 12);
    ASSERT_NE(circle, nullptr);
    EXPECT_EQ(circle->x, 30.0);
    EXPECT_EQ(circle->y, 40.0);
    EXPECT_EQ(circle->nodeFlags & 0x804u, uint32_t(r2::NF_Utility)) << "a ring carries Utility alone";
    r2::im::releaseFrameDrawings();
}

TEST_F(ImGizmosTest, HighlightHueTurnsWithTheClock)
{
    EXPECT_FLOAT_EQ(r2::im::highlightHue(50.0, 8.0), 40.0f);
    EXPECT_FLOAT_EQ(r2::im::highlightHue(50.0, 32.0), 160.0f);

    r2::Scene scene;
    r2::Node* node = r2::Node::fromPool(&scene);
    node->setSize(10, 10);
    const double saved = rs::Timer::now;
    rs::Timer::now = 50.0;
    Graphics* g = r2::im::HighlightNode(node);
    rs::Timer::now = saved;
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->parent, &scene);
    EXPECT_EQ(g->defaultColor, r::Color::fromHSV(40.0f, 1.0f, 1.0f));
    const r::Color red(1, 0, 0, 1);
    Graphics* given = r2::im::HighlightNode(node, &red, 3.0f);
    ASSERT_NE(given, nullptr);
    EXPECT_EQ(given->defaultColor, red);
    r2::im::releaseFrameDrawings();
    node->destroy();
}

TEST_F(ImGizmosTest, GizmosGoBackAfterTheSceneRenderOrAtTheNextFrame)
{
    r2::Scene scene;
    r2::im::noteSceneRendered(); // a render of an earlier frame does not count for new gizmos
    Graphics* shown = r2::im::DrawQuad({0, 0}, {8, 8}, r::Color(0, 1, 0, 1), &scene);
    Graphics* kept = r2::im::DrawLine({0, 0}, {8, 0}, 2.0f, &scene);
    r2::im::keepGizmo(kept);
    ASSERT_EQ(shown->parent, &scene);

    // The exit hook after the update: nothing rendered yet, the marker stays for the paint.
    r2::im::exitFrame();
    EXPECT_EQ(shown->parent, &scene);
    EXPECT_TRUE(r2::im::isGizmo(shown));
    // The scene renders, then the exit hook after the paint gives it back.
    r2::im::noteSceneRendered();
    r2::im::exitFrame();
    EXPECT_FALSE(r2::im::isGizmo(shown));
    EXPECT_EQ(shown->parent, nullptr) << "detached";
    EXPECT_TRUE(shown->triangles.empty()) << "and emptied";
    EXPECT_NE(shown->nodeFlags & r2::NF_InPool, 0u);
    EXPECT_EQ(kept->parent, &scene) << "a kept gizmo is the caller's";

    // A frame without a render: the next enter-frame gives it back.
    Graphics* orphan = r2::im::NewGizmo(&scene);
    r2::im::exitFrame();
    EXPECT_EQ(orphan->parent, &scene);
    r2::im::enterFrame();
    EXPECT_EQ(orphan->parent, nullptr);
    EXPECT_EQ(r2::im::gizmoCount(), 0u);
    kept->destroy();
}

TEST_F(ImGizmosTest, AGizmoTheParentAlreadyGaveBackIsNotTakenFromItsNextOwner)
{
    r2::Node* parent = r2::Node::fromPool();
    Graphics* gizmo = r2::im::DrawLine({0, 0}, {4, 0}, parent);
    parent->destroy(); // its children go back to their pools with it
    ASSERT_NE(gizmo->nodeFlags & r2::NF_InPool, 0u);
    // The pool hands the same node to someone else before the frame ends.
    Graphics* reused = Graphics::fromPool();
    ASSERT_EQ(reused, gizmo) << "the pool hands out its last returned node first";
    r2::Node owner;
    owner.addChild(reused);
    r2::im::noteSceneRendered();
    r2::im::exitFrame();
    EXPECT_EQ(reused->parent, &owner) << "the new owner's node is left alone";
    EXPECT_EQ(reused->nodeFlags & r2::NF_InPool, 0u);
    reused->destroy();
}

TEST_F(ImGizmosTest, TextGizmosAndTheFadeThatHoldsThemBack)
{
    r2::Node parent;
    r2::Text* text = r2::im::DrawText("hello", &parent);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->parent, &parent);
    EXPECT_STREQ(text->getText(), "hello");
    EXPECT_EQ(text->font, rs::defaultFont);
    ASSERT_EQ(text->colors.size(), 1u);
    EXPECT_EQ(text->colors[0].color, r::Color(1, 1, 1, 1));
    EXPECT_EQ(text->nodeFlags & 0x804u, 0x804u);
    EXPECT_TRUE(r2::im::isGizmo(text));
    // Given back with an earlier owner's shadow, the next text gizmo comes without it.
    text->addDropShadow(1, 1, r::Color(1, 0, 0, 1));
    r2::im::releaseFrameDrawings();
    EXPECT_EQ(text->parent, nullptr);
    r2::Text* again = r2::im::DrawText("b");
    ASSERT_EQ(again, text) << "the pool hands out its last returned text first";
    EXPECT_FALSE(again->dropShadow.has_value());
    r2::im::releaseFrameDrawings();

    rd::Tweener tweener;
    rd::Tweener* const saved = rs::tweener;
    rs::tweener = &tweener;
    // Off the list while it fades, so it outlives the frame end; on it once the fade is over.
    r2::Text* fading = r2::im::DrawFadingText("bye", &parent, 100);
    EXPECT_FALSE(r2::im::isGizmo(fading));
    r2::im::releaseFrameDrawings();
    EXPECT_EQ(fading->parent, &parent);
    tweener.update(0.05);
    EXPECT_NEAR(fading->alpha, 0.5, 1e-6);
    tweener.update(0.06);
    EXPECT_EQ(fading->alpha, 0.0);
    EXPECT_TRUE(r2::im::isGizmo(fading));
    r2::im::releaseFrameDrawings();
    EXPECT_EQ(fading->parent, nullptr);

    // Given back while fading and handed to someone else: their text is neither faded nor
    // taken at the frame end.
    r2::Text* early = r2::im::DrawFadingText("gone", &parent, 100);
    early->destroy();
    r2::Node owner;
    r2::Text* reused = r2::Text::fromPool(nullptr, "mine", &owner);
    ASSERT_EQ(reused, early);
    tweener.update(0.2);
    EXPECT_EQ(reused->alpha, 1.0);
    EXPECT_FALSE(r2::im::isGizmo(reused));
    r2::im::releaseFrameDrawings();
    EXPECT_EQ(reused->parent, &owner);
    reused->destroy();

    // Without a tweener there is nothing to fade it: it goes with the frame's gizmos.
    rs::tweener = nullptr;
    EXPECT_TRUE(r2::im::isGizmo(r2::im::DrawFadingText("plain", &parent, 100)));
    rs::tweener = saved;
}

// Gizmos ended by someone else before the frame gives them back (deleted, or destroyed back to
// their pool): the list lets them go without reading them (ASan).
TEST_F(ImGizmosTest, GizmosEndedByOthersAreLetGo)
{
    auto* node = new r2::Node();
    r2::im::addGizmo(node);
    auto* elem = new r2::BatchElem();
    r2::im::addBatchElemGizmo(elem);
    EXPECT_TRUE(r2::im::isGizmo(node));
    delete node;
    delete elem;
    EXPECT_FALSE(r2::im::isGizmo(node)) << "an ended gizmo is none";
    r2::im::releaseFrameDrawings();
}

} // namespace
