// Animated elements drawn by their batch through a recording graphic: elements of one page and
// blend mode share a draw call whatever frame each shows, and a frame change reaches the quads'
// texture coordinates at the next draw.

#include "dev/libs/r/r2/BatchSupport.h"

#include "r2/Batch.h"
#include "r2/RenderContext.h"
#include "r2/Tile.h"
#include "rd/ABatchElem.h"
#include "rd/TileLib.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class ABatchElemDrawTest : public btest::BatchFixture
{
protected:
    void SetUp() override
    {
        BatchFixture::SetUp();
        // Two pages: "a" cut from the first, "b" from the second, four 16-pixel frames each.
        m_lib.pages.push_back(&m_texA);
        addGroup("a");
        m_lib.pages.push_back(&m_texB);
        addGroup("b");
        m_lib.texture = &m_texB;
    }
    void addGroup(const char* name)
    {
        Vantu::vector<int> order;
        for (int i = 0; i < 4; ++i)
        {
            m_lib.addFrame(name, i, i * 16, 0, 16, 16, 0, 0, 16, 16);
            order.push_back(i);
        }
        m_lib.setAnim(name, order);
    }

    rd::TileLib m_lib;
    btest::RecordingGraphic m_graphic;
};

TEST_F(ABatchElemDrawTest, OnePageOneDrawAndFrameChangesReachTheQuads)
{
    r2::Batch batch;
    std::vector<rd::ABatchElem*> elems;
    for (int i = 0; i < 100; ++i)
    {
        rd::ABatchElem* e = rd::ABatchElem::fromPool(i < 50 ? "a" : "b", &m_lib, &batch);
        ASSERT_NE(e, nullptr);
        e->setPriority(i < 50 ? 1.0 : 0.0);
        e->player.frameRate = 8.0;
        // Out of step: each shows another frame of its page.
        e->player.setFrame(i % 4);
        elems.push_back(e);
    }
    r2::RenderContext ctx(&m_graphic);
    batch.drawContent(&ctx);
    ASSERT_EQ(batch.nbSubmits, 2);
    EXPECT_EQ(m_graphic.draws[0].texture, &m_texA);
    EXPECT_EQ(m_graphic.draws[1].texture, &m_texB);
    EXPECT_EQ(m_graphic.draws[0].vertexCount, 200u);

    // The first element drawn shows frame 0 of "a": u from 0 to 16 / 64.
    rd::ABatchElem* first = static_cast<rd::ABatchElem*>(batch.getFirstElem());
    const size_t stride = m_graphic.m_stride;
    const std::vector<float>& before = m_graphic.draws[0].vertices;
    const float u0 = float(first->player.getPosition() * 16) / 64.0f;
    EXPECT_FLOAT_EQ(before[3], u0);
    EXPECT_FLOAT_EQ(before[stride + 3], u0 + 0.25f);

    first->update(0.25);
    m_graphic.draws.clear();
    batch.drawContent(&ctx);
    ASSERT_EQ(batch.nbSubmits, 2);
    const float u1 = float(first->player.getPosition() * 16) / 64.0f;
    EXPECT_NE(u1, u0);
    EXPECT_FLOAT_EQ(m_graphic.draws[0].vertices[3], u1) << "the new frame is drawn";
    for (rd::ABatchElem* e : elems)
        e->release();
    EXPECT_EQ(batch.getNbElems(), 0);
}

} // namespace
