// Batches and their elements without a GPU: the priority list against a reference model, quad
// emission, tween kinds, the element lifecycle with the pool and the garbage service (run under
// ASan), draw groups, pass routing against the sprite's, group memory, the depth-equal replay,
// picking colours, clone order, bounds, and the static batch and static box.

#include "r2/Batch.h"
#include "r2/BatchElem.h"
#include "r2/Bitmap.h"
#include "r2/Filter.h"
#include "r2/RenderContext.h"
#include "r2/Sprite.h"
#include "r2/StaticBox.h"
#include "r2/Tile.h"
#include "rd/Garbage.h"
#include "rd/Pools.h"
#include "rd/StaticBatch.h"
#include "rs/ITweenable.h"
#include "rs/Timer.h"
#include "rs/Trace.h"

#include "dev/libs/r/r2/BatchSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using btest::BatchFixture;
using r2::Batch;
using r2::BatchElem;
using r2::RenderContext;

// Adds to the shared fixture what the batch tests need: tiles that outlive the elements borrowing
// them, and a recording graphic. gtest builds a new instance for each test, so neither carries
// over from one test to the next, unlike the element pool, which is global.
class BatchTest : public BatchFixture
{
protected:
    // The fixture keeps the tile and destroys it in TearDown, so an element built on it only
    // borrows it and the test must not destroy it. The test textures are 64 by 64, so the default
    // 16 by 16 tile covers texture coordinates 0 to 0.25.
    r2::Tile* tileOn(Vantu::Texture* t, int w = 16, int h = 16)
    {
        r2::Tile* tile = r2::Tile::fromTextureRect(t, 0, 0, w, h);
        m_tiles.push_back(tile);
        return tile;
    }
    void TearDown() override
    {
        // TearDown runs after the test body has returned, so elements declared in the body are
        // gone before the tiles they borrowed.
        for (r2::Tile* t : m_tiles)
            r2::Tile::destroy(t);
        BatchFixture::TearDown();
    }
    // A pooled element on its own tile of the texture.
    BatchElem* elemOn(Batch& b, Vantu::Texture* t, double priority = 0.0)
    {
        // The null tile makes the element own a tile, and the next line writes the region into
        // that one. Changing the size of one element's tile therefore leaves other elements on the
        // same texture alone.
        BatchElem* e = b.alloc(nullptr, priority);
        e->tile->setTextureRect(t, 0, 0, 16, 16);
        return e;
    }
    // Reads the list from head to tail, which is also the drawing order, so a correct list gives
    // numbers that do not increase.
    std::vector<double> priorities(const Batch& b)
    {
        std::vector<double> out;
        for (BatchElem* e : b.getElems())
            out.push_back(e->priority);
        return out;
    }

    std::vector<r2::Tile*> m_tiles;
    // Draws pile up here until a test clears the vector. Tests that index draws from 0 clear it
    // before the drawContent they look at, and some leave it on purpose to number draws across two
    // calls.
    btest::RecordingGraphic m_graphic;
};

// ---- The list -------------------------------------------------------------------------------

TEST_F(BatchTest, InsertionAndPriorityMovesFollowTheirRules)
{
    Batch b;
    // The three go in as 1, 3, 2 so that one insertion lands at the head, one in the middle, and
    // neither simply appends.
    BatchElem* p1 = b.alloc(nullptr, 1);
    BatchElem* p3 = b.alloc(nullptr, 3);
    BatchElem* p2 = b.alloc(nullptr, 2);
    EXPECT_EQ(priorities(b), (std::vector<double>{3, 2, 1}));
    BatchElem* p2b = b.alloc(nullptr, 2);
    EXPECT_EQ(b.getElemAt(1), p2b) << "a new element goes before its equals";
    EXPECT_EQ(b.getElemAt(2), p2);
    // An index equal to the count is one past the tail and gives null rather than an element.
    EXPECT_EQ(b.getElemAt(b.getNbElems()), nullptr);

    // From p3(3), p2b(2), p2(2), p1(1) the head drops to 1.5, so it has to pass both 2s and stop
    // before the 1.
    p3->setPriority(1.5);
    EXPECT_EQ(b.getElems(), (std::vector<BatchElem*>{p2b, p2, p3, p1})) << "the head moved down to its place";
    p1->setPriority(0);
    EXPECT_EQ(b.getLastElem(), p1) << "the tail moved lower stays";
    // p3 rises from 1.5 to 2 with p2b and p2 in front of it. It goes ahead of the whole run of
    // equals, not just past its direct predecessor, which is the same rule as for a new element.
    p3->setPriority(2);
    EXPECT_EQ(b.getElems(), (std::vector<BatchElem*>{p3, p2b, p2, p1})) << "equal to its predecessor: before it";
    EXPECT_TRUE(b.checkList());

    b.add(p2);
    EXPECT_EQ(b.getNbElems(), 4) << "adding an element of this batch again moves it, never links it twice";
    EXPECT_TRUE(b.checkList());
    b.add(nullptr);
    Batch other;
    other.remove(p1);
    EXPECT_EQ(p1->batch, &b) << "removing through another batch does nothing";
    // Adding to another batch takes the element out of its current one without a remove call
    // first: b drops from 4 to 3.
    other.add(p1);
    EXPECT_EQ(b.getNbElems(), 3);
    EXPECT_EQ(other.getFirstElem(), p1);
    EXPECT_TRUE(b.checkList() && other.checkList());
}

TEST_F(BatchTest, RandomOperationsKeepTheListEqualToTheModel)
{
    // The fixed seed makes a failure repeat, so the step number in the message is enough to stop
    // at the operation that broke the list.
    std::mt19937 rng(1234);
    Batch b;
    // The model: descending priority, a newly placed element before its equals.
    std::vector<BatchElem*> model;
    // Serves both insertion and moves, because it first erases any earlier place of the element.
    // The comparison is less-or-equal so that the search stops at the first equal: placing a 3
    // into 5, 3, 3, 1 puts it at index 1. A move to an unchanged priority also brings the element
    // to the front of its equals.
    auto place = [&model](BatchElem* e) {
        model.erase(std::remove(model.begin(), model.end(), e), model.end());
        auto at = std::find_if(model.begin(), model.end(), [e](BatchElem* o) { return o->priority <= e->priority; });
        model.insert(at, e);
    };
    for (int step = 0; step < 3000; ++step)
    {
        // Values 0 and 1 add, 2 moves, 3 destroys in place, 4 unlinks and then destroys. Adding
        // and ending are equally likely, so the list keeps growing and shrinking and pooled
        // elements get reused. An empty model forces an add, since the other branches pick a
        // member by modulo of its size.
        const int op = int(rng() % 5);
        // Only six priorities for many elements, so ties are frequent and the order among equals
        // is tested all the time.
        const double p = double(rng() % 6);
        if (op <= 1 || model.empty())
        {
            BatchElem* e = BatchElem::fromPool();
            // The priority has to be set before add, because add picks the place from it.
            e->priority = p;
            b.add(e);
            place(e);
        }
        else
        {
            BatchElem* e = model[rng() % model.size()];
            if (op == 2)
            {
                e->setPriority(p);
                place(e);
            }
            else if (op == 3)
            {
                model.erase(std::find(model.begin(), model.end(), e));
                // Destroyed while still linked, so destroy itself has to unlink it from the batch.
                // The other branch unlinks first and so covers destroying an element that has no
                // batch.
                e->destroy();
            }
            else
            {
                model.erase(std::find(model.begin(), model.end(), e));
                e->removeFromBatch();
                e->destroy();
            }
        }
        // Checks the links before comparing contents. Both are assertions, so the run ends at the
        // first bad step instead of going on with a damaged list.
        ASSERT_TRUE(b.checkList()) << "step " << step;
        ASSERT_EQ(b.getElems(), model) << "step " << step;
    }
}

// ---- Emission and tweens --------------------------------------------------------------------

TEST_F(BatchTest, QuadsAreEmittedPlacedColouredAndIndexed)
{
    BatchElem e(tileOn(&m_texA, 16, 16));
    e.tile->dx = -8;
    e.tile->dy = -8;
    r2::VertexFloats v;
    r2::VertexIndices idx;
    e.pushQuad(v, idx);
    // Four corners of nine floats each: x, y, z, u, v, r, g, b, a.
    ASSERT_EQ(v.size(), 36u);
    // Corners come in the order low x low y, high x low y, low x high y, high x high y. The offset
    // of -8 centres the 16 by 16 tile on the origin, and 16 of 64 texels gives 0.25 for the far
    // texture coordinates.
    const float pos[4][2] = {{-8, -8}, {8, -8}, {-8, 8}, {8, 8}};
    const float uv[4][2] = {{0, 0}, {0.25f, 0}, {0, 0.25f}, {0.25f, 0.25f}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ(v[i * 9 + 0], pos[i][0]) << i;
        EXPECT_FLOAT_EQ(v[i * 9 + 1], pos[i][1]) << i;
        EXPECT_FLOAT_EQ(v[i * 9 + 3], uv[i][0]) << i;
        EXPECT_FLOAT_EQ(v[i * 9 + 4], uv[i][1]) << i;
    }
    e.pushQuad(v, idx);
    // The second quad is appended to the same vectors, so its indices start at 4, after the four
    // vertices already there. Each quad is two triangles sharing the edge between corners 1 and 2.
    EXPECT_EQ(std::vector<int32_t>(idx.begin(), idx.end()), (std::vector<int32_t>{0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7}));

    // Rotation, z offsets and colour times alpha.
    BatchElem r(tileOn(&m_texA, 1, 1));
    r.rot = float(M_PI / 2);
    r.z = 10;
    // With simple z off, the offsets add to z by edge: the first two corners get 10 + 1 = 11 and
    // the last two 10 + 2 = 12.
    r.useSimpleZ = false;
    r.zTopOffset = 1;
    r.zBottomOffset = 2;
    r.color = r::Color(1, 0.5f, 0, 0.5f);
    r.alpha = 0.5f;
    v.clear();
    idx.clear();
    r.pushQuad(v, idx);
    // The float value of half pi has a cosine that is not exactly zero, so the rotated corner is
    // compared with a tolerance.
    EXPECT_NEAR(v[9 + 0], 0.0f, 1e-6f) << "corner (1, 0) turns to (0, 1)";
    EXPECT_NEAR(v[9 + 1], 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(v[2], 11.0f);
    EXPECT_FLOAT_EQ(v[9 + 2], 11.0f);
    EXPECT_FLOAT_EQ(v[18 + 2], 12.0f);
    EXPECT_FLOAT_EQ(v[27 + 2], 12.0f);
    EXPECT_FLOAT_EQ(v[5], 1.0f);
    // Only the fourth component takes the element's alpha: green stays 0.5, while the alpha
    // becomes 0.5 * 0.5 = 0.25.
    EXPECT_FLOAT_EQ(v[6], 0.5f);
    EXPECT_FLOAT_EQ(v[7], 0.0f);
    EXPECT_FLOAT_EQ(v[8], 0.25f);

    // With normals: 12 floats, the constant normal after uv, indices counted by 12.
    v.clear();
    idx.clear();
    r.pushQuadAlt(v, idx);
    r.pushQuadAlt(v, idx);
    // Two quads of four vertices with twelve floats: position 3, texture coordinates 2, normal 3,
    // colour 4. So index 5 is the first float of the normal and index 11 is the alpha.
    ASSERT_EQ(v.size(), 96u);
    EXPECT_FLOAT_EQ(v[5], -1.0f);
    EXPECT_FLOAT_EQ(v[11], 0.25f);
    // 48 floats precede the second quad, and 48 / 12 = 4. Counting by the nine floats of the plain
    // format would give 5 and point into the wrong vertex.
    EXPECT_EQ(idx[6], 4);
}

// Bounds enclose the quad as it is drawn: scaled first, then rotated, then moved.
TEST_F(BatchTest, BoundsOfARotatedStretchedElementAreItsEmittedCorners)
{
    struct Case
    {
        float scaleX, scaleY, rot;
    };
    // The first case tells the two orders apart: the 3 by 1 tile scaled by (2, 1) is 6 by 1, and a
    // quarter turn makes it span 1 in x and 6 in y. Rotating before scaling would give 2 by 3. The
    // negative scale mirrors the quad, so minimum and maximum must not be taken from fixed
    // corners.
    const Case cases[] = {{2, 1, float(M_PI / 2)}, {1, 3, 0.4f}, {-2, 0.5f, 2.5f}, {1, 1, 1.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.scaleX << " " << c.scaleY << " " << c.rot);
        Batch b;
        BatchElem* e = elemOn(b, &m_texA);
        e->tile->setSize(3, 1);
        e->x = 5;
        e->y = -2;
        e->scaleX = c.scaleX;
        e->scaleY = c.scaleY;
        e->rot = c.rot;
        r2::VertexFloats v;
        r2::VertexIndices idx;
        e->pushQuad(v, idx);
        // The reference box is built from the x and y of the four vertices just emitted, so the
        // bounds are checked against the drawing code itself and the two cannot drift apart
        // unnoticed.
        r2::Bounds drawn;
        for (int i = 0; i < 4; ++i)
            drawn.addPoint(v[size_t(i) * 9], v[size_t(i) * 9 + 1]);
        r2::Bounds box;
        e->getBounds(box);
        EXPECT_NEAR(box.xMin, drawn.xMin, 1e-4);
        EXPECT_NEAR(box.xMax, drawn.xMax, 1e-4);
        EXPECT_NEAR(box.yMin, drawn.yMin, 1e-4);
        EXPECT_NEAR(box.yMax, drawn.yMax, 1e-4);
        // The batch has not been moved, so the bounds of its contents have to match those of its
        // single element.
        r2::Bounds content;
        b.getLocalContentBounds(content);
        EXPECT_NEAR(content.xMax, drawn.xMax, 1e-4);
        EXPECT_NEAR(content.yMin, drawn.yMin, 1e-4);
    }
}

TEST_F(BatchTest, TweenKindsReadAndWriteTheElement)
{
    BatchElem e(tileOn(&m_texA, 16, 8));
    // A negative alpha is clamped to 0 on writing.
    e.setValue(rs::VAlpha, -1);
    EXPECT_EQ(e.alpha, 0.0f);
    e.setValue(rs::VScale, 2);
    EXPECT_EQ(e.getValue(rs::VScale), 2.0);
    // Width and height are written through the scale: 48 over a tile width of 16 gives a scaleX of
    // 3. scaleY keeps the 2 from VScale, so the height reads 8 * 2 = 16.
    e.setValue(rs::VWidth, 48);
    EXPECT_FLOAT_EQ(e.scaleX, 3.0f);
    EXPECT_DOUBLE_EQ(e.getValue(rs::VHeight), 16.0);
    for (int32_t kind : {int32_t(rs::VX), int32_t(rs::VY), int32_t(rs::VZ), int32_t(rs::VRotation), int32_t(rs::VR),
                         int32_t(rs::VG), int32_t(rs::VB), int32_t(rs::VA), int32_t(rs::VScaleX)})
    {
        e.setValue(kind, 0.75);
        EXPECT_FLOAT_EQ(float(e.getValue(kind)), 0.75f) << kind;
    }
    EXPECT_EQ(e.getValue(999), 0.0);
    // Setting a width divides by the tile's width, so a zero width needs its own answer instead of
    // an infinite scale.
    e.tile->width = 0;
    e.setValue(rs::VWidth, 10);
    EXPECT_EQ(e.scaleX, 0.0f) << "a zero-wide tile gives scale 0";
    // The default constructor leaves the tile null. Size tweens and centring on such an element
    // must do nothing harmful; the last call has no check after it and only has to return.
    BatchElem bare;
    bare.setValue(rs::VHeight, 5);
    EXPECT_EQ(bare.getHeight(), 0.0) << "no tile reads as 0";
    bare.setCenterRatio(0.5, 0.5);
}

// ---- Lifecycle with pools and the garbage service (ASan catches any misstep) -----------------

TEST_F(BatchTest, PooledElementsEndOnceWhoeverDestroysThem)
{
    rs::Pool<BatchElem>& pool = rd::Pools::batchElem;
    Batch b;
    BatchElem* e = elemOn(b, &m_texA);
    // Taken after elemOn, because allocating may itself have drawn an element out of the pool.
    const size_t waiting = pool.pooled.size();
    e->destroy();
    EXPECT_TRUE(e->isInPool());
    EXPECT_EQ(b.getNbElems(), 0);
    EXPECT_EQ(pool.pooled.size(), waiting + 1);
    // The pointer may still be used here because the pool keeps the object alive. The pool mark is
    // what lets the second destroy see that the work is done.
    e->destroy();
    EXPECT_EQ(pool.pooled.size(), waiting + 1) << "a second destroy neither frees nor pools it again";
    EXPECT_TRUE(e->beFlags & r2::NF_OrigFromPool) << "the pool's marks survive its reset";

    // Queued, then destroyed with its batch, then collected: nothing happens twice.
    BatchElem* q = elemOn(b, &m_texA);
    rd::Garbage::trash(q);
    b.destroyAll();
    rd::Garbage::collect();
    EXPECT_TRUE(q->isInPool());
    // The element must sit in the pool exactly once. Listed twice, it would later be handed to two
    // owners at the same time.
    EXPECT_EQ(std::count(pool.pooled.begin(), pool.pooled.end(), q), 1);

    // Queued, given back and handed to a new owner before the collection: the new owner keeps it.
    BatchElem* reused = elemOn(b, &m_texA);
    rd::Garbage::trash(reused);
    reused->destroy();
    BatchElem* again = elemOn(b, &m_texB);
    ASSERT_EQ(again, reused) << "the pool hands out the last element given back";
    // The queue entry dates from the previous use of this same address. Collecting must not act on
    // it, or it would pull the element out of the batch that has just received it.
    rd::Garbage::collect();
    EXPECT_FALSE(again->isInPool());
    EXPECT_EQ(again->batch, &b);
    EXPECT_EQ(again->tile->texture, &m_texB);

    // Kept by their flags: only disposed.
    BatchElem* kept = elemOn(b, &m_texA);
    kept->beFlags |= r2::NF_SkipDestruction;
    b.destroyAll();
    EXPECT_TRUE(kept->destroyed);
    EXPECT_FALSE(kept->isInPool());
    EXPECT_EQ(kept->batch, nullptr);
    // With the flag set an element is only disposed, so it is cleared before the final destroy.
    kept->beFlags &= ~uint32_t(r2::NF_SkipDestruction);
    kept->destroy();

    // deleteAll gives pooled elements back to their pool; plain ones are deleted.
    BatchElem* pooled = elemOn(b, &m_texA);
    // The pointer is not kept: the constructor links the element into the batch, and deleteAll
    // frees it. Its tile is borrowed from the fixture and survives.
    new BatchElem(tileOn(&m_texA), &b, 1.0);
    b.deleteAll();
    EXPECT_TRUE(pooled->isInPool());
    EXPECT_EQ(b.getNbElems(), 0);

    // A plain element destroyed while queued leaves the queue.
    auto* plain = new BatchElem(tileOn(&m_texA), &b);
    rd::Garbage::trash(plain);
    plain->destroy();
    // destroy frees a plain element, so its queue entry has to go with it. The collect that
    // follows would otherwise reach freed memory.
    EXPECT_EQ(rd::Garbage::pending(), 0u);
    rd::Garbage::collect();
}

TEST_F(BatchTest, ANodeSubclassTrashedGoesThroughItsDestroy)
{
    Batch* b = Batch::fromPool();
    bool fired = false;
    b->onDestroy.add([&fired]() { fired = true; });
    BatchElem* e = elemOn(*b, &m_texA);
    rd::Garbage::trash(b);
    // Trashing only queues. The handler, the return to the pool and the fate of the elements all
    // wait for collect.
    EXPECT_EQ(rd::Garbage::pending(), 1u);
    rd::Garbage::collect();
    EXPECT_TRUE(fired) << "the node's destroy ran its handlers";
    // Reading b after the collection is valid only because a pooled batch is kept rather than
    // deleted.
    EXPECT_TRUE(b->nodeFlags & r2::NF_InPool) << "and gave it back to its pool instead of deleting it";
    EXPECT_TRUE(e->isInPool()) << "with its elements";
}

TEST_F(BatchTest, CloneForgetAllAndBounds)
{
    Batch b;
    BatchElem* a = elemOn(b, &m_texA, 1);
    BatchElem* c = elemOn(b, &m_texA, 1);
    BatchElem* d = elemOn(b, &m_texB, 0);
    a->name.set("a");
    c->name.set("c");
    d->name.set("d");
    std::unique_ptr<Batch> copy(static_cast<Batch*>(b.clone()));
    ASSERT_EQ(copy->getNbElems(), 3);
    std::vector<std::string> names;
    for (BatchElem* e : copy->getElems())
        names.emplace_back(e->name.c_str());
    // c was added after a at the same priority, so the source order is c, a, d. A copy that simply
    // added clones from head to tail would turn it into a, c, d, since a newcomer goes before its
    // equals.
    EXPECT_EQ(names, (std::vector<std::string>{"c", "a", "d"})) << "equal priorities keep their order";
    EXPECT_TRUE(copy->checkList());

    // A clone into an element of a batch leaves that batch properly.
    a->clone(c);
    // Cloning into c takes it out of b and does not link it anywhere, so the count falls from 3 to
    // 2 and the test has to destroy c itself.
    EXPECT_EQ(c->batch, nullptr);
    EXPECT_TRUE(b.checkList());
    EXPECT_EQ(b.getNbElems(), 2);
    c->destroy();

    // Bounds: hidden elements count, SkipMeasuresForBounds ones do not.
    b.setPos(100, 0);
    a->x = 10;
    a->visible = false;
    d->x = -50;
    d->beFlags |= r2::NF_SkipMeasuresForBounds;
    r2::Bounds box;
    b.getLocalContentBounds(box);
    // The batch's own position is included: 100 + 10 = 110, plus the 16 wide tile gives 126. Had d
    // been measured, the minimum would be 100 - 50 = 50.
    EXPECT_DOUBLE_EQ(box.xMin, 110);
    EXPECT_DOUBLE_EQ(box.xMax, 126);
    EXPECT_EQ(b.findElemByName("a"), a);
    Batch* asBatch = &b;
    r2::Node* foundNode = nullptr;
    BatchElem* foundElem = nullptr;
    // One search covers nodes and elements and fills the reference that matches; here the uid
    // belongs to an element.
    asBatch->findByUid(a->uid, foundNode, foundElem);
    EXPECT_EQ(foundElem, a);

    // forgetAll: the elements outlive the batch and no longer point at it.
    std::vector<BatchElem*> elems = copy->getElems();
    copy->forgetAll();
    copy.reset();
    for (BatchElem* e : elems)
    {
        EXPECT_EQ(e->batch, nullptr);
        EXPECT_FALSE(e->isInPool());
        e->destroy();
    }
}

TEST_F(BatchTest, ElementsMadeWithoutATileOwnAnEmptyPooledOne)
{
    BatchElem made(nullptr, nullptr, 2.0);
    BatchElem bare;
    ASSERT_EQ(bare.tile, nullptr);
    // Copying an element without a tile does not copy the lack of one: the copy gets an empty
    // pooled tile of its own, as does the constructor given a null tile.
    BatchElem copied(bare);
    for (BatchElem* e : {&made, &copied})
    {
        ASSERT_NE(e->tile, nullptr);
        EXPECT_TRUE(e->ownsTile);
        EXPECT_NE(e->tile->flags & r2::Tile::FromPool, 0u);
        EXPECT_EQ(e->getWidth(), 0.0);
        EXPECT_EQ(e->getHeight(), 0.0);
    }
    // A pooled element's fresh tile is the -1 by -1 region of a texture still to come.
    BatchElem* pooled = BatchElem::fromPool();
    // Not the same as the constructors above, whose empty tile measures 0 by 0.
    EXPECT_EQ(pooled->tile->width, -1.0);
    pooled->destroy();
}

TEST_F(BatchTest, SetFromBitmapTakesTheNodesStateAndCopiesIntoAnOwnedTile)
{
    r2::Bitmap* bmp = r2::Bitmap::fromTile(tileOn(&m_texB, 8, 4), nullptr, false);
    bmp->tile->dx = -2;
    bmp->setPos(10, 20, 30);
    bmp->useSimpleZ = false;
    bmp->zTop = 1;
    bmp->zBottom = 2;
    bmp->blendmode = Vantu::TT_ADD;
    bmp->color = r::Color(1, 0.5f, 0.25f, 1);
    bmp->alpha = 0.5;
    bmp->visible = false;
    bmp->scaleX = 3;
    bmp->rotation = 1;
    bmp->nodeFlags |= r2::NF_Utility | r2::NF_EditorFrozen;
    // A precondition for the checks below: the bitmap must carry the pool mark, or finding it
    // absent from the plain element would prove nothing.
    ASSERT_TRUE(bmp->nodeFlags & r2::NF_OrigFromPool);

    // A pooled element owning its tile: the tile object stays, with the bitmap's values in it.
    Batch b;
    BatchElem* e = elemOn(b, &m_texA);
    // Remembered to show that the element keeps this very object and only its contents change.
    r2::Tile* own = e->tile;
    e->setFromBitmap(*bmp);
    EXPECT_STREQ(e->name.c_str(), bmp->name.c_str());
    EXPECT_EQ(e->x, 10.0f);
    EXPECT_EQ(e->y, 20.0f);
    EXPECT_EQ(e->z, 30.0f);
    EXPECT_FALSE(e->useSimpleZ);
    EXPECT_EQ(e->zTopOffset, 1.0f);
    EXPECT_EQ(e->zBottomOffset, 2.0f);
    EXPECT_EQ(e->blend, Vantu::TT_ADD);
    EXPECT_EQ(e->color, r::Color(1, 0.5f, 0.25f, 1));
    EXPECT_EQ(e->alpha, 0.5f);
    EXPECT_FALSE(e->visible);
    EXPECT_EQ(e->scaleX, 1.0f) << "scale is not taken over";
    EXPECT_EQ(e->rot, 0.0f) << "nor rotation";
    EXPECT_EQ(e->tile, own);
    EXPECT_TRUE(e->ownsTile);
    EXPECT_EQ(e->tile->texture, &m_texB);
    EXPECT_EQ(e->tile->width, 8.0);
    EXPECT_EQ(e->tile->dx, -2.0);
    EXPECT_EQ(e->beFlags & (r2::NF_Utility | r2::NF_EditorFrozen), uint32_t(r2::NF_Utility | r2::NF_EditorFrozen));
    EXPECT_EQ(e->batch, &b) << "the element stays in its batch";

    // The bitmap's pool marks never reach an element: a plain element that took OrigFromPool
    // would be given to the element pool, which never lent it.
    auto* plain = new BatchElem(tileOn(&m_texA), nullptr);
    // Drops the borrowed tile so that the element has none, which forces setFromBitmap to make an
    // owned clone instead of writing into an existing tile.
    plain->setTile(nullptr, false);
    plain->setFromBitmap(*bmp);
    EXPECT_FALSE(plain->beFlags & r2::NF_OrigFromPool);
    ASSERT_NE(plain->tile, nullptr) << "without a tile, an owned clone";
    EXPECT_NE(plain->tile, bmp->tile);
    EXPECT_TRUE(plain->ownsTile);
    EXPECT_EQ(plain->tile->width, 8.0);
    plain->destroy();
    // The mark is lifted from the bitmap for one call, to show that a pooled element's own mark is
    // not overwritten by its absence. It is put back afterwards, because the bitmap still has to
    // return to its pool when destroyed.
    bmp->nodeFlags &= ~uint32_t(r2::NF_OrigFromPool);
    e->setFromBitmap(*bmp);
    EXPECT_TRUE(e->beFlags & r2::NF_OrigFromPool) << "and a pooled element keeps its own";
    bmp->nodeFlags |= r2::NF_OrigFromPool;

    // A tile on loan stays untouched, and says so.
    r2::Tile* lent = tileOn(&m_texA, 16, 16);
    BatchElem borrower(lent);
    // Only this call is captured, so the comparison covers exactly what setFromBitmap prints when
    // it refuses to write into a tile it does not own.
    testing::internal::CaptureStdout();
    borrower.setFromBitmap(*bmp);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "dunno?\n");
    EXPECT_EQ(borrower.tile, lent);
    EXPECT_EQ(lent->texture, &m_texA);
    EXPECT_EQ(lent->width, 16.0);
    EXPECT_EQ(borrower.x, 10.0f) << "the rest is taken over all the same";
    bmp->destroy();
}

// ---- Drawing --------------------------------------------------------------------------------

TEST_F(BatchTest, RunsOfTextureAndBlendBecomeDrawCalls)
{
    Batch b;
    RenderContext ctx(&m_graphic);
    // Falling priorities keep the order of creation, so the textures alternate and no two
    // neighbours can share a draw: ten elements, ten submits.
    for (int i = 0; i < 10; ++i)
        elemOn(b, i % 2 ? &m_texA : &m_texB, -i);
    b.drawContent(&ctx);
    EXPECT_EQ(b.nbSubmits, 10);
    for (BatchElem* e : b.getElems())
        e->setPriority(e->tile->texture == &m_texA ? 1 : 0);
    m_graphic.draws.clear();
    b.drawContent(&ctx);
    // Sorted by texture, five elements fall into each run: 5 * 4 = 20 vertices and 5 * 6 = 30
    // indices.
    ASSERT_EQ(b.nbSubmits, 2);
    EXPECT_EQ(m_graphic.draws[0].texture, &m_texA);
    EXPECT_EQ(m_graphic.draws[0].vertexCount, 20u);
    EXPECT_EQ(m_graphic.draws[0].indices.size(), 30u);
    EXPECT_EQ(m_graphic.draws[1].texture, &m_texB);

    // Inherit next to the batch's own mode: two groups, one mode.
    Batch blends;
    blends.blendmode = Vantu::TT_ADD;
    // Groups split on the blend value stored in the element, not on the mode it resolves to. The
    // inheriting element therefore gets its own draw although both end up as TT_ADD.
    elemOn(blends, &m_texA)->blend = Vantu::TT_ADD;
    elemOn(blends, &m_texA);
    m_graphic.draws.clear();
    blends.drawContent(&ctx);
    ASSERT_EQ(m_graphic.draws.size(), 2u);
    EXPECT_EQ(m_graphic.draws[0].blendMode, Vantu::TT_ADD);
    EXPECT_EQ(m_graphic.draws[1].blendMode, Vantu::TT_ADD);

    // Nothing drawn: no draw, no state pushed.
    for (BatchElem* e : b.getElems())
        e->visible = false;
    m_graphic.draws.clear();
    // Compared after the draw, so a batch with nothing visible must return before it touches the
    // graphic's state at all.
    const uint32_t states = m_graphic.getStateCount();
    b.drawContent(&ctx);
    EXPECT_TRUE(m_graphic.draws.empty());
    EXPECT_EQ(b.nbSubmits, 0);
    EXPECT_EQ(m_graphic.getStateCount(), states);
    EXPECT_EQ(Vantu::Graphic::getTexture(1, 0), nullptr);
}

TEST_F(BatchTest, ElementsDrawInTheSpritesPassesForEveryBlendAndSwitch)
{
    // Each combination is set on a batch and on a plain sprite, and the sprite's answer serves as
    // the expected one. A change to the sprite's pass rules therefore has to be matched in the
    // batch.
    struct Switches
    {
        bool earlyDepth, depthWrite, forceBasic, filtered;
    };
    const Switches switches[] = {
        {true, true, false, false}, {true, false, false, false}, {true, true, true, false},
        {true, true, false, true},  {false, true, false, false},
    };
    const int32_t batchBlends[] = {Vantu::TT_ALPHA, Vantu::TT_OPAQUE};
    for (const Switches& sw : switches)
    {
        for (int32_t batchBlend : batchBlends)
        {
            for (int32_t elemBlend = 0; elemBlend <= r2::kBlendInherit; ++elemBlend)
            {
                if (elemBlend == 8)
                    continue;
                Batch b;
                b.blendmode = batchBlend;
                b.depthWrite = sw.depthWrite;
                b.forceBasicPass = sw.forceBasic;
                if (sw.filtered)
                    b.filter = new r2::Filter();
                BatchElem* e = elemOn(b, &m_texA);
                e->blend = elemBlend;
                r2::Sprite s;
                // For an inheriting element the sprite is given the batch's mode directly, which
                // is what the element should resolve to.
                s.blendmode = elemBlend == r2::kBlendInherit ? batchBlend : elemBlend;
                s.depthWrite = sw.depthWrite;
                s.forceBasicPass = sw.forceBasic;
                if (sw.filtered)
                    s.filter = new r2::Filter();
                RenderContext ctx;
                ctx.earlyDepth = sw.earlyDepth;
                for (int32_t pass = r2::Pass_EarlyDepth; pass <= r2::Pass_Basic; ++pass)
                {
                    ctx.pass = pass;
                    // An element shows up only if its batch takes part in the pass and the element
                    // itself does. Either answer alone may differ from the sprite's.
                    const bool elemDrawn = b.isDrawnInPass(&ctx) && e->isDrawn(&ctx);
                    EXPECT_EQ(elemDrawn, s.isDrawnInPass(&ctx))
                        << "blend " << elemBlend << " in batch " << batchBlend << " early " << sw.earlyDepth << " dw "
                        << sw.depthWrite << " force " << sw.forceBasic << " filter " << sw.filtered << " pass " << pass;
                }
            }
        }
    }
}

TEST_F(BatchTest, GroupsReserveWhatTheyHold)
{
    Batch b;
    RenderContext ctx(&m_graphic);
    for (int i = 0; i < 2000; ++i)
        elemOn(b, i % 2 ? &m_texA : &m_texB, -i);
    b.drawContent(&ctx);
    ASSERT_EQ(b.nbSubmits, 2000);
    size_t reserved = 0;
    // Capacities are added as numbers of entries, floats and indices together, not as bytes.
    for (const Batch::Submit& s : b.groups)
        reserved += s.vertices.capacity() + s.indices.capacity();
    // One quad per group needs 36 floats and 6 indices, 84000 entries in all, and growth may
    // double that. Reserving the whole batch's 84000 in each of the 2000 groups would come to 168
    // million.
    const size_t needed = 2000u * (36 + 6);
    EXPECT_LE(reserved, needed * 2) << "per group by its own size, not by the whole batch";
}

TEST_F(BatchTest, DepthEqualReplaysOnlyTheBuildItFollows)
{
    Batch b;
    b.blendOpaque();
    b.depthWrite = true;
    int hooks = 0;
    // Counts one call per group, so a build of two groups adds 2.
    b.preDrawHook = [&hooks](Batch::Submit&) { ++hooks; };
    BatchElem* keep = elemOn(b, &m_texA, 1);
    BatchElem* gone = elemOn(b, &m_texB, 0);
    RenderContext ctx(&m_graphic);
    ctx.earlyDepth = true;
    // The early pass builds the groups and draws them with colour writes off. The depth-equal pass
    // of the same frame can then reuse them.
    ctx.pass = r2::Pass_EarlyDepth;
    b.drawContent(&ctx);
    EXPECT_EQ(b.nbSubmits, 2);
    EXPECT_EQ(m_graphic.draws[0].blendState, r2::GpuObjects::blendNoColorWrite);
    ctx.pass = r2::Pass_DepthEqWrite;
    b.drawContent(&ctx);
    EXPECT_EQ(b.nbSubmits, 2);
    EXPECT_EQ(hooks, 2) << "the replay does not run the hook on vertices it already ran on";
    // The draws were not cleared in between, so 0 and 1 belong to the early pass and 2 is the
    // first draw of the replay.
    EXPECT_EQ(m_graphic.draws[2].depthState, r2::GpuObjects::depthTestEqual);

    // Next frame, after an element died, the depth-equal pass alone: a fresh build.
    gone->destroy();
    // Moving the frame counter is what makes the earlier build stale. Replaying it would draw two
    // groups, one of them from the element just destroyed.
    ++rs::Timer::frameCount;
    m_graphic.draws.clear();
    b.drawContent(&ctx);
    ASSERT_EQ(m_graphic.draws.size(), 1u);
    EXPECT_EQ(m_graphic.draws[0].texture, keep->tile->texture);
    // Only one group is left to build, so the count goes from 2 to 3.
    EXPECT_EQ(hooks, 3);
}

TEST_F(BatchTest, PickingWritesUidCodesWithAWhiteUniform)
{
    Batch b;
    BatchElem* e = elemOn(b, &m_texA);
    // The 64 bits split into 24, 24 and 16 from the bottom up, carried by red, green and blue. A
    // float holds integers of 24 bits exactly, so no part of the uid is rounded.
    e->uid = (uint64_t(0x1234) << 48) | (uint64_t(0xABCDEF) << 24) | 0x123456;
    e->color = r::Color(0.1f, 0.2f, 0.3f, 0.4f);
    e->alpha = 0.5f;
    RenderContext ctx(&m_graphic);
    ctx.pass = r2::Pass_Picking;
    b.drawContent(&ctx);
    ASSERT_EQ(m_graphic.draws.size(), 1u);
    const btest::Draw& d = m_graphic.draws[0];
    EXPECT_FLOAT_EQ(d.vertices[5], float(0x123456));
    EXPECT_FLOAT_EQ(d.vertices[6], float(0xABCDEF));
    EXPECT_FLOAT_EQ(d.vertices[7], float(0x1234));
    // The element's colour would have given 0.4 * 0.5 = 0.2 here. Picking replaces alpha too, and
    // the checks at the end show that the element's own values are restored.
    EXPECT_FLOAT_EQ(d.vertices[8], 1.0f);
    EXPECT_EQ(d.blendMode, Vantu::TT_OPAQUE);
    EXPECT_FLOAT_EQ(d.uColor[0], 1.0f);
    EXPECT_FLOAT_EQ(d.uColor[3], 1.0f);
    EXPECT_FLOAT_EQ(e->color.r, 0.1f) << "the colour comes back";
    EXPECT_FLOAT_EQ(e->alpha, 0.5f);
}

// ---- Static batch and static box ------------------------------------------------------------

TEST_F(BatchTest, StaticBatchRedrawsItsCacheUntilTheListChanges)
{
    rd::StaticBatch b;
    RenderContext ctx(&m_graphic);
    BatchElem* a = elemOn(b, &m_texA, 1);
    BatchElem* c = elemOn(b, &m_texB, 0);
    b.drawContent(&ctx);
    EXPECT_TRUE(b.built);
    // Two quads of two triangles each.
    EXPECT_EQ(b.nbTriangles, 4);
    ASSERT_EQ(m_graphic.draws.size(), 2u) << "each texture keeps its own";
    EXPECT_EQ(m_graphic.draws[1].texture, &m_texB);

    // Writing x directly tells the batch nothing, unlike setPriority or destroy, which go through
    // the list. After such a change the caller has to call invalidate to see it drawn.
    a->x = 50;
    // Adding null changes nothing in the list and so must leave the cache valid, which the draw
    // below confirms.
    b.add(nullptr);
    m_graphic.draws.clear();
    b.drawContent(&ctx);
    EXPECT_FLOAT_EQ(m_graphic.draws[0].vertices[0], 0.0f) << "moved in place: the cache holds";
    b.invalidate();
    m_graphic.draws.clear();
    b.drawContent(&ctx);
    EXPECT_FLOAT_EQ(m_graphic.draws[0].vertices[0], 50.0f);

    // Raising c from 0 to 5 moves it ahead of a. The order of the cached groups would then be
    // wrong, so the move drops the build.
    c->setPriority(5);
    EXPECT_FALSE(b.built) << "a move in the list invalidates";
    c->destroy();
    m_graphic.draws.clear();
    b.drawContent(&ctx);
    EXPECT_EQ(m_graphic.draws.size(), 1u);
    EXPECT_EQ(b.nbTriangles, 2);

    // A first element without a tile: skipped, no crash.
    BatchElem* bare = b.alloc(nullptr, 10);
    // The bare element has the highest priority, so the build meets it first, before any texture
    // has been chosen.
    bare->setTile(nullptr, false);
    m_graphic.draws.clear();
    b.drawContent(&ctx);
    EXPECT_EQ(m_graphic.draws.size(), 1u);
    EXPECT_EQ(m_graphic.draws[0].texture, &m_texA);
}

// A static batch draws its elements' own colours and its first texture alone in every pass,
// Picking included: no uid codes, no second texture.
TEST_F(BatchTest, StaticBatchDrawsPlainColoursAndNoSecondTextureInEveryPass)
{
    for (bool early : {false, true})
    {
        SCOPED_TRACE(early ? "early depth" : "no early depth");
        rd::StaticBatch b;
        b.secondTexture = &m_texB;
        BatchElem* e = elemOn(b, &m_texA);
        // A uid that differs from the colour's numbers, so picking codes in the vertices would
        // show up in the checks.
        e->uid = 0x123456;
        e->color = r::Color(0.25f, 0.5f, 0.75f, 1.0f);
        RenderContext ctx(&m_graphic);
        ctx.earlyDepth = early;
        // Picking comes first so that the cache is built in that pass and then replayed in Basic,
        // and the other way round after it. Codes written by a picking build would otherwise stay
        // in the cache and reach the visible pass.
        const r2::RenderPass order[] = {r2::Pass_Picking, r2::Pass_Basic, r2::Pass_Picking, r2::Pass_Basic};
        for (r2::RenderPass pass : order)
        {
            SCOPED_TRACE(pass == r2::Pass_Picking ? "picking" : "basic");
            ctx.pass = pass;
            m_graphic.draws.clear();
            b.drawContent(&ctx);
            ASSERT_EQ(m_graphic.draws.size(), 1u);
            const btest::Draw& d = m_graphic.draws[0];
            EXPECT_FLOAT_EQ(d.vertices[5], 0.25f);
            EXPECT_FLOAT_EQ(d.vertices[6], 0.5f);
            EXPECT_FLOAT_EQ(d.vertices[7], 0.75f);
            EXPECT_EQ(d.texture, &m_texA);
            EXPECT_EQ(d.secondTexture, nullptr);
        }
        EXPECT_EQ(Vantu::Graphic::getTexture(1, 1), nullptr);
    }
    // A plain batch still binds its second texture.
    Batch plain;
    // The counterpart of the checks above: it shows that the missing second texture is the static
    // batch's doing and not a gap in the recording.
    plain.secondTexture = &m_texB;
    elemOn(plain, &m_texA);
    RenderContext ctx(&m_graphic);
    m_graphic.draws.clear();
    plain.drawContent(&ctx);
    ASSERT_EQ(m_graphic.draws.size(), 1u);
    EXPECT_EQ(m_graphic.draws[0].secondTexture, &m_texB);
}

// The pre-draw hook edits a group once, when it is built; replays draw what it left.
TEST_F(BatchTest, StaticBatchRunsItsPreDrawHookOnlyOnABuild)
{
    rd::StaticBatch b;
    elemOn(b, &m_texA);
    int calls = 0;
    b.preDrawHook = [&calls](r2::Batch::Submit& group) {
        ++calls;
        // The edit adds up, so a hook run on each frame would give 1, 2, 3. A steady 1 proves that
        // replays use the edited vertices without running it again.
        group.vertices[0] += 1.0f;
    };
    RenderContext ctx(&m_graphic);
    for (int frame = 0; frame < 3; ++frame)
    {
        m_graphic.draws.clear();
        b.drawContent(&ctx);
        ASSERT_EQ(m_graphic.draws.size(), 1u);
        EXPECT_FLOAT_EQ(m_graphic.draws[0].vertices[0], 1.0f) << "frame " << frame;
    }
    EXPECT_EQ(calls, 1);
    b.invalidate();
    b.drawContent(&ctx);
    EXPECT_EQ(calls, 2) << "a rebuild runs it again";
}

// A built static batch draws its later frames from buffers uploaded once: the vertices the
// build drew, one draw a group, nothing handed over to be copied. A rebuild uploads again and
// the old buffers go.
TEST_F(BatchTest, StaticBatchDrawsLaterFramesFromBuffersUploadedOnce)
{
    rd::StaticBatch b;
    RenderContext ctx(&m_graphic);
    BatchElem* a = elemOn(b, &m_texA, 2);
    // The first two elements share a texture and follow each other, so three elements make two
    // groups. The second quad's offset tells its vertices from the first's.
    elemOn(b, &m_texA, 1)->x = 20;
    elemOn(b, &m_texB, 0)->y = 30;
    b.preDrawHook = [](Batch::Submit& group) { group.vertices[1] += 0.5f; };
    b.drawContent(&ctx);
    ASSERT_EQ(m_graphic.draws.size(), 2u);
    EXPECT_EQ(m_graphic.copiedDraws(), 2u) << "the build draws as a plain batch";
    EXPECT_TRUE(b.isUploaded());
    const std::vector<btest::Draw> builtDraws = m_graphic.draws;
    // The build has already uploaded by the end of its own draw, so the count is taken here and
    // must stay the same through the replays.
    const int made = m_backend.createdBuffers();
    for (int frame = 0; frame < 3; ++frame)
    {
        SCOPED_TRACE("replay " + std::to_string(frame));
        m_graphic.draws.clear();
        b.drawContent(&ctx);
        ASSERT_EQ(m_graphic.draws.size(), 2u);
        EXPECT_EQ(m_graphic.copiedDraws(), 0u) << "no vertex handed over";
        EXPECT_EQ(b.nbSubmits, 2);
        for (size_t g = 0; g < 2; ++g)
        {
            const btest::Draw& d = m_graphic.draws[g];
            EXPECT_EQ(d.vertexRange.m_cpu, nullptr) << "nothing left to upload at the draw";
            EXPECT_EQ(d.indexRange.m_cpu, nullptr);
            EXPECT_EQ(d.vertexRange.m_frameID, 0u) << "a lasting buffer, not the frame's";
            EXPECT_TRUE(d.indexRange.is32Bit());
            EXPECT_EQ(d.texture, builtDraws[g].texture);
            EXPECT_EQ(d.vertexFormat, builtDraws[g].vertexFormat) << "the program is chosen for the same format";
            EXPECT_EQ(d.vertices, builtDraws[g].vertices) << "what the build drew, the hook's edit included";
            EXPECT_EQ(d.indices, builtDraws[g].indices);
        }
        // Both groups lie in one vertex buffer and differ only in their ranges.
        EXPECT_EQ(m_graphic.draws[0].vertexRange.m_buffer, m_graphic.draws[1].vertexRange.m_buffer);
    }
    EXPECT_EQ(m_backend.createdBuffers(), made) << "uploaded once";
    EXPECT_FLOAT_EQ(m_graphic.draws[0].vertices[1], 0.5f);

    Vantu::VertexBuffer* const oldVertices = m_graphic.draws[0].vertexRange.m_buffer;
    Vantu::IndexBuffer* const oldIndices = m_graphic.draws[0].indexRange.m_buffer;
    a->x = 50;
    b.invalidate();
    m_graphic.draws.clear();
    b.drawContent(&ctx);
    EXPECT_EQ(m_graphic.copiedDraws(), 2u) << "a rebuild draws as a plain batch again";
    // Old buffers are not freed at once. The backend holds them as pending until it is told to
    // release them, so their addresses can still be looked up.
    EXPECT_TRUE(m_backend.isPending(oldVertices));
    EXPECT_TRUE(m_backend.isPending(oldIndices));
    m_graphic.draws.clear();
    b.drawContent(&ctx);
    ASSERT_EQ(m_graphic.draws.size(), 2u);
    EXPECT_TRUE(m_graphic.draws[0].fromBuffers);
    EXPECT_FLOAT_EQ(m_graphic.draws[0].vertices[0], 50.0f) << "the new build was uploaded";
    // One vertex buffer and one index buffer for the whole batch, whatever the number of groups.
    EXPECT_EQ(m_backend.createdBuffers(), made + 2);

    // A list change: the same.
    elemOn(b, &m_texB, -1);
    m_graphic.draws.clear();
    b.drawContent(&ctx);
    b.drawContent(&ctx);
    // Two drawContent calls without a clear between them: 0 and 1 are the rebuild with copied
    // vertices, 2 and 3 the replay from buffers. The last one holds two quads, hence 8 vertices.
    ASSERT_EQ(m_graphic.draws.size(), 4u);
    EXPECT_EQ(m_graphic.copiedDraws(), 2u);
    EXPECT_EQ(m_graphic.draws[3].vertexCount, 8u) << "both elements of the second texture";
}

// The buffers go with the batch, whichever way it goes, and with the graphic context; a batch
// whose context went builds afresh on the next, the pre-draw hook included.
// The static batch's dispose goes on after the base's, whose handlers may end the batch or its
// parent; once the batch is gone nothing of it is touched.
TEST_F(BatchTest, StaticBatchDisposedByAHandlerThatEndsItOrItsParent)
{
    const char* const victims[] = {"deletes the batch", "deletes the parent", "destroys the batch"};
    for (const char* victim : victims)
    {
        SCOPED_TRACE(victim);
        auto* parent = new r2::Node();
        auto* b = new rd::StaticBatch(parent);
        elemOn(*b, &m_texA);
        RenderContext ctx(&m_graphic);
        b->drawContent(&ctx);
        // The second draw comes from the uploaded buffers, so dispose has something to let go of
        // in each case.
        b->drawContent(&ctx);
        // The watch stops giving the parent once it has been deleted, which lets the end of the
        // loop tell whether it still has to delete it.
        const r2::NodeWatch parentWatch(parent);
        const std::string which = victim;
        // Registered for one call, so ending the batch from inside the handler cannot lead back
        // into it. The captured string is a local of this round and outlives the dispose below.
        b->onDispose.addOnce([&which, b, parent] {
            if (which == "deletes the batch")
                delete b;
            else if (which == "deletes the parent")
                delete parent;
            else
                b->destroy();
        });
        // After this call b may point to freed memory, so nothing below uses it.
        b->dispose();
        if (parentWatch.get())
            delete parent;
    }
}

TEST_F(BatchTest, StaticBatchBuffersGoWithTheBatchAndTheContext)
{
    enum class Ending
    {
        Destroyed,
        BackToItsPool,
        Disposed,
        ContextGone,
    };
    const std::pair<Ending, const char*> endings[] = {{Ending::Destroyed, "destroyed"},
                                                      {Ending::BackToItsPool, "back to its pool"},
                                                      {Ending::Disposed, "disposed"},
                                                      {Ending::ContextGone, "its graphic context goes"}};
    for (const auto& [ending, name] : endings)
    {
        SCOPED_TRACE(name);
        auto other = std::make_unique<Vantu::GraphicContext>();
        // The context has to be current before the first draw, so that the buffers belong to the
        // one that is about to go.
        if (ending == Ending::ContextGone)
            Vantu::GraphicContext::SetCurrent(other.get());
        rd::StaticBatch* b = ending == Ending::BackToItsPool ? rd::StaticBatch::fromPool() : new rd::StaticBatch();
        elemOn(*b, &m_texA);
        int hooks = 0;
        b->preDrawHook = [&hooks](Batch::Submit&) { ++hooks; };
        RenderContext ctx(&m_graphic);
        m_graphic.draws.clear();
        b->drawContent(&ctx);
        b->drawContent(&ctx);
        ASSERT_EQ(m_graphic.draws.size(), 2u);
        ASSERT_TRUE(m_graphic.draws[1].fromBuffers);
        // Kept as addresses to ask the backend about; they are not dereferenced once the batch has
        // ended.
        Vantu::VertexBuffer* const vertices = m_graphic.draws[1].vertexRange.m_buffer;
        Vantu::IndexBuffer* const indices = m_graphic.draws[1].indexRange.m_buffer;
        EXPECT_FALSE(m_backend.isPending(vertices));
        switch (ending)
        {
        case Ending::Destroyed: b->destroy(); break;
        case Ending::BackToItsPool: b->destroy(); break;
        case Ending::Disposed: b->dispose(); break;
        case Ending::ContextGone:
            // The context is destroyed while still current, and only then does the fixture's take
            // over. The batch has to learn of the loss from the context, since nothing calls the
            // batch here.
            other.reset();
            Vantu::GraphicContext::SetCurrent(&m_context);
            break;
        }
        EXPECT_TRUE(m_backend.isPending(vertices));
        EXPECT_TRUE(m_backend.isPending(indices));
        if (ending == Ending::ContextGone)
        {
            EXPECT_FALSE(b->built) << "nothing is left to draw from";
            m_graphic.draws.clear();
            b->drawContent(&ctx);
            b->drawContent(&ctx);
            ASSERT_EQ(m_graphic.draws.size(), 2u);
            EXPECT_FALSE(m_graphic.draws[0].fromBuffers) << "built afresh";
            EXPECT_TRUE(m_graphic.draws[1].fromBuffers) << "and uploaded to the context drawn with";
            // One run for each of the two builds; the two replays add none.
            EXPECT_EQ(hooks, 2);
        }
        // The other two endings went through destroy, which has already freed the batch or
        // returned it to its pool. After these two the test still owns it.
        if (ending == Ending::Disposed || ending == Ending::ContextGone)
            delete b;
        // Empties the pending list, so a buffer made at the same address in the next round is not
        // taken for an old one.
        m_backend.ReleasePendingObjects();
        Vantu::GraphicContext::SetCurrent(&m_context);
    }
}

// A batch whose upload fails draws every frame as a plain batch and says so once.
TEST_F(BatchTest, StaticBatchWhoseUploadFailsDrawsItsOwnVerticesAndSaysSoOnce)
{
    std::vector<std::string> lines;
    // Messages said once are remembered across tests. Without the reset, an earlier failure would
    // silence the line counted here.
    rs::clearWarned();
    rs::traceHook = [&lines](const char* line) { lines.emplace_back(line); };
    m_backend.m_failCreation = true;
    rd::StaticBatch b;
    elemOn(b, &m_texA);
    elemOn(b, &m_texB, 1);
    RenderContext ctx(&m_graphic);
    for (int frame = 0; frame < 3; ++frame)
    {
        m_graphic.draws.clear();
        b.drawContent(&ctx);
        ASSERT_EQ(m_graphic.draws.size(), 2u);
        EXPECT_EQ(m_graphic.copiedDraws(), 2u) << "frame " << frame;
    }
    // A new build meets the failure again, yet the message must still have been said only once.
    b.invalidate();
    b.drawContent(&ctx);
    // The hook refers to a vector local to this test, so it must be removed before the test
    // returns.
    rs::traceHook = nullptr;
    EXPECT_FALSE(b.isUploaded());
    const auto said = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("could not be uploaded") != std::string::npos;
    });
    EXPECT_EQ(said, 1);
    m_backend.m_failCreation = false;
}

// A batch with a manual matrix draws with it, however its position moves.
TEST_F(BatchTest, BatchesKeepTheirManualMatrix)
{
    for (bool isStatic : {false, true})
    {
        SCOPED_TRACE(isStatic ? "static" : "plain");
        std::unique_ptr<Batch> b = isStatic ? std::unique_ptr<Batch>(new rd::StaticBatch()) : std::make_unique<Batch>();
        elemOn(*b, &m_texA);
        Vantu::Matrix44 manual = Vantu::Matrix44::translation(Vantu::Vector3(7.0f, 9.0f, 0.0f));
        b->setManualMatrix(manual);
        b->setPos(100, 200);
        // The position and the dirty mark together ask for the matrix to be rebuilt. Were the
        // manual one not respected, the translation would read 100 and 200 instead of 7 and 9.
        b->trsDirty = true;
        RenderContext ctx(&m_graphic);
        m_graphic.draws.clear();
        b->drawContent(&ctx);
        ASSERT_EQ(m_graphic.draws.size(), 1u);
        EXPECT_FLOAT_EQ(b->matrix.m[3], 7.0f);
        EXPECT_FLOAT_EQ(b->matrix.m[7], 9.0f);
    }
}

TEST_F(BatchTest, StaticBoxKeepsItsBox)
{
    r2::StaticBox box(r2::Bounds(0, 0, 426, 240));
    box.setScale(2, 3);
    box.setPos(10, 20);
    auto* child = new r2::Node(&box);
    // Placed far outside the box, so measuring the children would stretch the bounds well beyond
    // the expected values.
    child->setPos(1000, 1000);
    EXPECT_EQ(box.width(), 426.0);
    EXPECT_EQ(box.height(), 240.0);
    r2::Bounds b;
    // Scale and position apply to the bounds but not to width and height: 426 * 2 = 852 from x =
    // 10, and 240 * 3 = 720 from y = 20.
    box.getLocalBounds(b, false);
    EXPECT_DOUBLE_EQ(b.xMin, 10);
    EXPECT_DOUBLE_EQ(b.yMin, 20);
    EXPECT_DOUBLE_EQ(b.xMax, 10 + 852);
    EXPECT_DOUBLE_EQ(b.yMax, 20 + 720);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves what follows it open.
    EXPECT_EQ(std::string(box.name.c_str()).rfind("StaticBox#", 0), 0u);
}

} // namespace
