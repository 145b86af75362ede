/*
 * Tests drawing objects that stand in front of others, and the factory that creates graphics by
 * number. A call made on a wrapper or a broadcaster is checked by reading the state of the plain
 * graphics behind it. These are stack objects passed by address, so they are declared before the
 * object that points at them.
 */
#include "engine_cpp/1-graphics/BroadcastGraphic.h"
#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-graphics/GraphicFactory.h"
#include "engine_cpp/1-graphics/GraphicWrapper.h"
#include "engine_cpp/1-graphics/VertexBufferSpritesGraphic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace Vantu;

namespace {

// Compares bytes, not values: 0.0f and -0.0f differ here, so both sides must come from the same
// arithmetic.
bool sameMatrixBits(const Matrix44& a, const Matrix44& b)
{
    return std::memcmp(a.m, b.m, sizeof(a.m)) == 0;
}

} // namespace

TEST(GraphicWrapperTest, ForwardsToItsTargetAndKeepsItsOwnTextureMatrixAndScissor)
{
    Graphic target;
    GraphicWrapper w(&target);
    w.translate(5.0f, 0.0f, 0.0f);
    w.setColor(0.5f, 0.25f, 1.0f);
    w.setColorAndAlpha(Color(0.5f, 0.25f, 1.0f, 0.5f));
    w.setAdditiveIf(true);
    w.setStateTag(9);
    w.pushState();
    EXPECT_EQ(target.getModelView().m[3], 5.0f);
    EXPECT_TRUE(sameMatrixBits(w.getModelView(), target.getModelView()));
    EXPECT_EQ(target.getAlpha(), 0.5f);
    EXPECT_EQ(target.getGreen(), 0.25f);
    EXPECT_TRUE(target.isAdditive());
    EXPECT_EQ(target.getStateCount(), 1u);
    EXPECT_EQ(w.getStateTag(), 9);
    w.popState();

    w.setTextureMatrix(Matrix44::scaling(2.0f, 2.0f, 1.0f));
    EXPECT_TRUE(sameMatrixBits(target.getTextureMatrix(), Matrix44::identity));
    EXPECT_EQ(w.getTextureMatrix().m[0], 2.0f);
    w.setScissor(1, 2, 3, 4);
    // The outer parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(w.getScissor(), (ScissorRect{1, 2, 3, 4}));
    EXPECT_EQ(target.getScissor(), ScissorRect{});
}

TEST(GraphicWrapperTest, WithoutATargetEverythingIsNeutral)
{
    GraphicWrapper w(nullptr);
    w.translate(1.0f, 2.0f, 3.0f);
    w.pushState();
    w.fillRect(0, 0, 1, 1, 0);
    w.begin();
    w.end();
    EXPECT_TRUE(sameMatrixBits(w.getModelView(), Matrix44::identity));
    EXPECT_EQ(w.getColor().r, 1.0f);
    EXPECT_EQ(w.getAlpha(), 1.0f);
    // (0, 0) lies inside the -1..1 square, so false comes from the missing target, not from the
    // geometry.
    EXPECT_FALSE(w.isPointInLocalRect(0, 0, -1, -1, 1, 1));
    EXPECT_FALSE(w.isAdditive());
}

TEST(GraphicFactoryTest, CreatesByTypeNumber)
{
    std::unique_ptr<GraphicFactory> factory(GraphicFactory::createInstance());
    EXPECT_EQ(GraphicFactory::getSingleton(), factory.get());
    std::unique_ptr<Graphic> plain(factory->create(0));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->getColor().g, 1.0f);
    std::unique_ptr<Graphic> batcher(factory->create(1));
    auto* sprites = dynamic_cast<VertexBufferSpritesGraphic*>(batcher.get());
    ASSERT_NE(sprites, nullptr);
    EXPECT_EQ(sprites->getCapacity(), 3000u);
    EXPECT_EQ(sprites->getRingSize(), 0u) << "through the transient buffers";
    ASSERT_NE(sprites->getTarget(), nullptr);
    EXPECT_NE(sprites->getTarget(), plain.get()) << "a graphic of its own, deleted with it";
    EXPECT_EQ(factory->create(2), nullptr);
    EXPECT_EQ(factory->create(-1), nullptr);
    // The singleton is cleared with the factory, while both created graphics outlive it until the
    // test ends.
    factory.reset();
    EXPECT_EQ(GraphicFactory::getSingleton(), nullptr);
}

TEST(BroadcastGraphicTest, RepeatsOnEveryChildAndSkipsNullOnes)
{
    Graphic a, b;
    // The null sits between the two children, so b matches only if the loop goes on past it.
    BroadcastGraphic all({&a, nullptr, &b}, false);
    all.rotateZ(30.0f);
    all.translate(10.0f, 0.0f, 0.0f);
    // Rotation and translation do not commute, so the reference repeats the calls in the same
    // order.
    Graphic expected;
    expected.rotateZ(30.0f);
    expected.translate(10.0f, 0.0f, 0.0f);
    EXPECT_TRUE(sameMatrixBits(a.getModelView(), expected.getModelView()));
    EXPECT_TRUE(sameMatrixBits(b.getModelView(), expected.getModelView()));

    // a keeps its offset of 10 units, which leaves its square far from (1, 1).
    b.loadMatrix(Matrix44::identity);
    // Only b holds (1, 1) in its 0..2 square.
    EXPECT_TRUE(all.isPointInLocalRect(1.0f, 1.0f, 0.0f, 0.0f, 2.0f, 2.0f));
    // b's square now spans 100..102 in x, so no child holds the point.
    b.translate(100.0f, 0.0f, 0.0f);
    EXPECT_FALSE(all.isPointInLocalRect(1.0f, 1.0f, 0.0f, 0.0f, 2.0f, 2.0f));
}
