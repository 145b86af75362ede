// The 3-slice and the 9-slice without a GPU: cut tiles and element placement against hand-worked
// tables, the margin setters' rules, margins from a description clamped to the tile, the clone
// owning its own pieces, elements taken away by the batch's bulk operations (run under ASan),
// the description round trip through JSON and the inspectors drawn in a bare Dear ImGui context.

#include "rd/Slice3.h"
#include "rd/Slice9.h"

#include "highlevel_cpp/4-ecs/JReflect.h"
#include "r2/GpuObjects.h"
#include "r2/Im.h"
#include "r2/Tile.h"
#include "rd/Promise.h"
#include "rd/TileRef.h"

#include "dev/libs/r/r2/BatchSupport.h"
#include "r2/RenderContext.h"
#include "rd/SliceMargins.h"
#include "support/ImGuiHeadless.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <any>
#include <functional>
#include <set>
#include <string>

namespace {

using rd::Slice3;
using rd::Slice9;

// Runs the 3-slice and 9-slice through construction, resizing, margin changes, cloning,
// serialization and inspector drawing, comparing them with numbers worked out by hand. Most tests
// take one path: source() cuts a region of a 64x64 texture, a description carries it with margins
// and a target size, a slice is built from that, and the result is read back through getDesc,
// getPiece and getPieceTile. Fixture tests share m_sources, which holds the cut tiles until
// TearDown, after the slices local to a test are gone. The last two tests use no fixture; they
// change the global white tile and restore it through NoWhiteTile.
struct Rect
{
    // One shape serves two tables: texture pixels for the cuts, and positions and sizes inside the
    // slice for the placements.
    double x, y, w, h;
};

// Owns the source tiles for each test, so a test that stops early at a failed ASSERT still has
// them released.
class SliceTest : public btest::BatchFixture
{
protected:
    // The tiles refer to m_texA, so they are destroyed before the base fixture's own teardown
    // runs.
    void TearDown() override
    {
        for (r2::Tile* t : m_sources)
            r2::Tile::destroy(t);
        BatchFixture::TearDown();
    }
    // A source region of the 64x64 texture (its pivot at the top-left corner).
    r2::Tile* source(int x, int y, int w, int h)
    {
        // The fixture keeps ownership, so callers must not destroy the result. Every ref.setTile
        // call in these tests is given a clone of it.
        r2::Tile* t = r2::Tile::fromTextureRect(&m_texA, x, y, w, h);
        m_sources.push_back(t);
        return t;
    }
    // Compares one element with a row of a placement table. A failed ASSERT leaves only this
    // helper, not the calling test, so a loop over the pieces goes on and reports each bad one
    // under its name.
    static void expectElem(const r2::BatchElem* e, Rect r, const std::string& what)
    {
        ASSERT_NE(e, nullptr) << what;
        EXPECT_FLOAT_EQ(e->x, float(r.x)) << what;
        EXPECT_FLOAT_EQ(e->y, float(r.y)) << what;
        // Scales are floats.
        EXPECT_NEAR(e->getWidth(), r.w, 1e-4) << what;
        EXPECT_NEAR(e->getHeight(), r.h, 1e-4) << what;
    }
    // Every piece's tile of a 9-slice has a size of at least 0 and lies inside the source.
    static void expectInside(const Slice9& s)
    {
        // The bounds come from the slice's own reference tile, so the check works for any source
        // size and after any setter.
        const r2::Tile& src = *s.getDesc().ref.tile;
        for (int p = 0; p < Slice9::PieceCount; ++p)
        {
            const r2::Tile* t = s.getPieceTile(Slice9::Piece(p));
            EXPECT_GE(t->width, 0.0) << p;
            EXPECT_GE(t->height, 0.0) << p;
            EXPECT_GE(t->x, src.x) << p;
            EXPECT_GE(t->y, src.y) << p;
            EXPECT_LE(t->x + t->width, src.x + src.width) << p;
            EXPECT_LE(t->y + t->height, src.y + src.height) << p;
            // A negative scale would mirror the piece, which can happen if the target size minus
            // the margins is not held at 0.
            EXPECT_GE(s.getPiece(Slice9::Piece(p))->scaleX, 0.0f) << p;
            EXPECT_GE(s.getPiece(Slice9::Piece(p))->scaleY, 0.0f) << p;
        }
    }

    std::vector<r2::Tile*> m_sources;
};

TEST_F(SliceTest, Slice3CutsAndStretchesOnlyTheMiddle)
{
    r2::Tile* src = source(10, 4, 32, 12);
    // The source is 32 wide, so margins of 8 and 8 leave a middle of 16 pixels, from x 18 to 34. A
    // target of 100 leaves 84 for it, hence a scale of 84 / 16 = 5.25 and a right piece at 100 - 8
    // = 92.
    const Slice3::Desc desc(src, 100, 8, 8);
    Slice3 s(nullptr, &desc);
    // rfind with position 0 is a prefix test; whatever follows the # is left open.
    EXPECT_EQ(std::string(s.name.c_str()).rfind("Slice3#", 0), 0u) << s.name.c_str();
    EXPECT_EQ(s.getType(), r2::NT_Slice3);
    ASSERT_EQ(s.getNbElems(), 3);
    EXPECT_LT(s.getPiece(Slice3::Left)->uid, s.getPiece(Slice3::Middle)->uid) << "left, middle, right in that order";
    EXPECT_LT(s.getPiece(Slice3::Middle)->uid, s.getPiece(Slice3::Right)->uid);
    // Kept to show at the end of the test that no setter replaced the first element.
    const r2::BatchElem* head = s.getFirstElem();
    // Each element points at the very tile the slice holds, so cutting that tile again in place
    // also changes what the element draws.
    for (int p = 0; p < Slice3::PieceCount; ++p)
        EXPECT_EQ(s.getPiece(Slice3::Piece(p))->tile, s.getPieceTile(Slice3::Piece(p)));
    // These pointers are used again after setMargins below, so the later checks hold only if the
    // tiles are changed in place and not replaced.
    const r2::Tile* left = s.getPieceTile(Slice3::Left);
    const r2::Tile* middle = s.getPieceTile(Slice3::Middle);
    const r2::Tile* right = s.getPieceTile(Slice3::Right);
    EXPECT_DOUBLE_EQ(left->x, 10);
    EXPECT_DOUBLE_EQ(left->width, 8);
    EXPECT_DOUBLE_EQ(middle->x, 18);
    EXPECT_DOUBLE_EQ(middle->width, 16);
    EXPECT_DOUBLE_EQ(right->x, 34);
    EXPECT_DOUBLE_EQ(right->width, 8);
    EXPECT_DOUBLE_EQ(middle->height, 12);
    EXPECT_FLOAT_EQ(s.getPiece(Slice3::Middle)->scaleX, 5.25f);
    EXPECT_FLOAT_EQ(s.getPiece(Slice3::Middle)->x, 8.0f);
    EXPECT_FLOAT_EQ(s.getPiece(Slice3::Right)->x, 92.0f);
    EXPECT_FLOAT_EQ(s.getPiece(Slice3::Left)->scaleX, 1.0f);
    EXPECT_FLOAT_EQ(s.getPiece(Slice3::Right)->scaleX, 1.0f);

    // 10 is less than the 16 the margins need. The middle gets 0 instead of -6, and the right
    // piece follows directly after the left one.
    s.setTargetWidth(10);
    EXPECT_DOUBLE_EQ(s.getPiece(Slice3::Middle)->getWidth(), 0.0) << "no room left for the middle";
    EXPECT_FLOAT_EQ(s.getPiece(Slice3::Right)->x, 8.0f) << "the slice is 16 wide";

    s.setTargetWidth(100);
    // -1 keeps a margin. 30 plus the old 8 is more than 32, so the one not named in the call drops
    // to 32 - 30 = 2.
    s.setMargins(30, -1);
    EXPECT_EQ(s.getDesc().ml, 30);
    EXPECT_EQ(s.getDesc().mr, 2) << "the right margin gives way to the new left one";
    EXPECT_DOUBLE_EQ(left->width, 30) << "tiles re-cut in place";
    EXPECT_DOUBLE_EQ(middle->width, 0);
    EXPECT_DOUBLE_EQ(right->x, 40);
    EXPECT_DOUBLE_EQ(right->width, 2);
    // The target still has 100 - 32 = 68 units of room, but no scale can stretch a tile of width
    // 0, so the right piece sits at 30 and not at 98.
    EXPECT_FLOAT_EQ(s.getPiece(Slice3::Middle)->x, 30.0f);
    EXPECT_FLOAT_EQ(s.getPiece(Slice3::Right)->x, 30.0f) << "a middle tile of no width stays so";
    // The left margin is still 30 here, and 30 + 20 exceeds 32, so it drops to 12.
    s.setMargins(-1, 20);
    EXPECT_EQ(s.getDesc().ml, 12) << "a new right margin lowers the left one";
    EXPECT_EQ(s.getDesc().mr, 20);
    EXPECT_EQ(s.getFirstElem(), head) << "setters create nothing";
}

TEST_F(SliceTest, Slice9PiecesFollowTheCutTable)
{
    Slice9::Desc desc;
    // The region is 32 by 30 at (16, 8). Margins 4, 6, 5 and 7 leave a centre of 22 by 18. All
    // four differ, so a swapped side or axis shows up in the tables.
    desc.ref.setTile(source(16, 8, 32, 30)->clone());
    desc.ml = 4;
    desc.mr = 6;
    desc.mt = 5;
    desc.mb = 7;
    desc.tw = 50;
    desc.th = 40;
    Slice9 s(nullptr, &desc);
    ASSERT_EQ(s.getNbElems(), 9);
    EXPECT_EQ(std::string(s.name.c_str()).rfind("Slice9#", 0), 0u) << s.name.c_str();
    for (int i = 0; i < Slice9::PieceCount; ++i)
    {
        const r2::BatchElem* e = s.getPiece(Slice9::Piece(i));
        EXPECT_EQ(e->batch, &s);
        EXPECT_STREQ(e->name.c_str(), Slice9::kPieceNames[i]);
        if (i > 0)
        {
            EXPECT_LT(s.getPiece(Slice9::Piece(i - 1))->uid, e->uid) << "made in the order of the pieces";
        }
    }
    // Texture regions: x bands 16+4, 20+22, 42+6; y bands 8+5, 13+18, 31+7.
    const Rect cuts[9] = {{16, 8, 4, 5},   {20, 8, 22, 5}, {42, 8, 6, 5},   {16, 13, 4, 18}, {20, 13, 22, 18},
                          {42, 13, 6, 18}, {16, 31, 4, 7}, {20, 31, 22, 7}, {42, 31, 6, 7}};
    // Placement: middle width 50-10 = 40, middle height 40-12 = 28.
    const Rect placed[9] = {{0, 0, 4, 5},   {4, 0, 40, 5}, {44, 0, 6, 5},  {0, 5, 4, 28}, {4, 5, 40, 28},
                            {44, 5, 6, 28}, {0, 33, 4, 7}, {4, 33, 40, 7}, {44, 33, 6, 7}};
    for (int p = 0; p < Slice9::PieceCount; ++p)
    {
        const r2::Tile* t = s.getPieceTile(Slice9::Piece(p));
        EXPECT_DOUBLE_EQ(t->x, cuts[p].x) << Slice9::kPieceNames[p];
        EXPECT_DOUBLE_EQ(t->y, cuts[p].y) << Slice9::kPieceNames[p];
        EXPECT_DOUBLE_EQ(t->width, cuts[p].w) << Slice9::kPieceNames[p];
        EXPECT_DOUBLE_EQ(t->height, cuts[p].h) << Slice9::kPieceNames[p];
        // Texture coordinates are pixels divided by the texture size of 64. For the bottom right
        // piece v2 is (31 + 7) / 64.
        EXPECT_DOUBLE_EQ(t->u1, cuts[p].x / 64.0) << Slice9::kPieceNames[p];
        EXPECT_DOUBLE_EQ(t->v2, (cuts[p].y + cuts[p].h) / 64.0) << Slice9::kPieceNames[p];
        expectElem(s.getPiece(Slice9::Piece(p)), placed[p], Slice9::kPieceNames[p]);
    }

    // Resizing touches only scales and positions.
    const r2::BatchElem* first = s.getFirstElem();
    // This is exactly the sum of the margins, 4 + 6 by 5 + 7, so the centre shrinks to nothing and
    // the last corner lands at (4, 5).
    s.setTargetSize(10, 12);
    EXPECT_EQ(s.getFirstElem(), first);
    EXPECT_NEAR(s.getPiece(Slice9::Centre)->getWidth(), 0.0, 1e-9);
    EXPECT_FLOAT_EQ(s.getPiece(Slice9::BottomRight)->x, 4.0f) << "covers ml + mr when the target is smaller";
    EXPECT_FLOAT_EQ(s.getPiece(Slice9::BottomRight)->y, 5.0f);
}

TEST_F(SliceTest, Slice9MarginSettersAndDefaults)
{
    Slice9::Desc tall;
    tall.ref.setTile(source(0, 0, 16, 32)->clone());
    Slice9 s(nullptr, &tall);
    // The order is left, right, top, bottom. When both margins of an axis are given and do not
    // fit, the second one wins: 20 + 20 exceeds 32, so the top becomes 12.
    s.setMargins(-1, -1, 20, 20);
    EXPECT_EQ(s.getDesc().mt, 12) << "the new bottom margin lowers the top one";
    EXPECT_EQ(s.getDesc().mb, 20);
    // Only the left margin changes. The top and bottom from the previous call must survive, which
    // the bottom right tile confirms: 32 - 20 = 12.
    s.setMargins(10, -1, -1, -1);
    EXPECT_EQ(s.getDesc().ml, 10);
    EXPECT_EQ(s.getDesc().mr, 0);
    EXPECT_DOUBLE_EQ(s.getPieceTile(Slice9::BottomRight)->y, 12.0);
    EXPECT_DOUBLE_EQ(s.getPieceTile(Slice9::BottomRight)->height, 20.0);

    // The default: 4x4 of white, corners and edges of no size, the centre the whole tile.
    const Slice9::Desc defaults;
    // Built from an untouched description, so the slice must find a tile for itself: the shared
    // white texture.
    Slice9 d(nullptr, &defaults);
    ASSERT_NE(d.getDesc().ref.tile, nullptr);
    EXPECT_EQ(d.getDesc().ref.tile->texture, r2::GpuObjects::whiteTexture);
    const r2::BatchElem* c = d.getPiece(Slice9::Centre);
    EXPECT_FLOAT_EQ(c->scaleX, 1.0f);
    EXPECT_FLOAT_EQ(c->scaleY, 1.0f);
    EXPECT_DOUBLE_EQ(c->tile->width, 4.0);
    EXPECT_DOUBLE_EQ(c->tile->height, 4.0);
    for (int p = 0; p < Slice9::PieceCount; ++p)
    {
        if (p == Slice9::Centre)
            continue;
        // The product is tested because an edge has only one side of zero: with margins of 0 the
        // top edge is 4 by 0, while a corner is 0 by 0.
        EXPECT_DOUBLE_EQ(d.getPiece(Slice9::Piece(p))->getWidth() * d.getPiece(Slice9::Piece(p))->getHeight(), 0.0)
            << p;
    }
    const Slice3::Desc white3;
    EXPECT_EQ(white3.tw, 4);
    EXPECT_EQ(white3.ref.tile->texture, r2::GpuObjects::whiteTexture);
    // A description made from a tile alone takes its target width from that tile, so the slice
    // starts unstretched.
    const Slice3::Desc fromTile(source(0, 0, 24, 8));
    EXPECT_EQ(fromTile.tw, 24);
    EXPECT_DOUBLE_EQ(fromTile.ref.tile->dx, 0.0);
}

TEST_F(SliceTest, MarginsThatDoNotFitAreClamped)
{
    // One row of input and expected result. In a description the first margin of an axis is held
    // between 0 and the source size, and the second gets at most what is left: 20 and 20 on a
    // width of 32 become 20 and 12. The setters differ, as there a newly given second margin
    // lowers the first.
    struct Case
    {
        // What the description asks for; negative values and sums beyond the source are intended.
        int ml, mr, mt, mb, tw, th;
        // What the slice must hold after building. Margins are clamped to the source, but target
        // sizes only have a lower bound of 0.
        int eml, emr, emt, emb, etw, eth;
    };
    // A 32 by 20 source.
    const Case cases[] = {
        {-5, 8, 0, -3, 40, 40, 0, 8, 0, 0, 40, 40},
        {40, 8, 50, 2, 40, 40, 32, 0, 20, 0, 40, 40},
        {20, 20, 12, 12, -5, -1, 20, 12, 12, 8, 0, 0},
        {8, 8, 4, 4, 40, 30, 8, 8, 4, 4, 40, 30},
    };
    for (const Case& c : cases)
    {
        Slice9::Desc desc;
        desc.ref.setTile(source(0, 0, 32, 20)->clone());
        desc.ml = c.ml;
        desc.mr = c.mr;
        desc.mt = c.mt;
        desc.mb = c.mb;
        desc.tw = c.tw;
        desc.th = c.th;
        Slice9 s(nullptr, &desc);
        const std::string what = std::to_string(c.ml) + "," + std::to_string(c.mr) + "," + std::to_string(c.mt) + "," +
                                 std::to_string(c.mb);
        EXPECT_EQ(s.getDesc().ml, c.eml) << what;
        EXPECT_EQ(s.getDesc().mr, c.emr) << what;
        EXPECT_EQ(s.getDesc().mt, c.emt) << what;
        EXPECT_EQ(s.getDesc().mb, c.emb) << what;
        EXPECT_EQ(s.getDesc().tw, c.etw) << what;
        EXPECT_EQ(s.getDesc().th, c.eth) << what;
        expectInside(s);
        // Setters keep them inside too, whatever they are asked.
        s.setMargins(-7, 99, 99, -7);
        expectInside(s);
        // A margin of 99 takes the whole axis and pushes the opposite one out, so the two always
        // add up to the source width.
        EXPECT_EQ(s.getDesc().ml + s.getDesc().mr, 32) << what;

        // The 3-slice must clamp the horizontal half of the same row to the same result.
        Slice3::Desc d3(source(0, 0, 32, 20), c.tw, c.ml, c.mr);
        Slice3 s3(nullptr, &d3);
        EXPECT_EQ(s3.getDesc().ml, c.eml) << what;
        EXPECT_EQ(s3.getDesc().mr, c.emr) << what;
        for (int p = 0; p < Slice3::PieceCount; ++p)
            EXPECT_GE(s3.getPieceTile(Slice3::Piece(p))->width, 0.0) << what;
        // 50 is cut to the full width of 32, which leaves nothing for the right margin.
        s3.setMargins(50, -1);
        EXPECT_EQ(s3.getDesc().ml, 32);
        EXPECT_EQ(s3.getDesc().mr, 0);
    }
}

TEST_F(SliceTest, CloneOwnsItsPieces)
{
    Slice9::Desc desc;
    desc.ref.setTile(source(0, 0, 32, 32)->clone());
    desc.ml = desc.mr = desc.mt = desc.mb = 8;
    desc.tw = 60;
    desc.th = 50;
    // On the heap, because it has to be deleted while the copy lives on.
    auto* original = new Slice9(nullptr, &desc);
    original->color = r::Color(0.5f, 0.25f, 1.0f, 1.0f);
    original->setPos(7, 9);
    // clone returns a more general type, so the cast also proves that the copy is a real 9-slice.
    // A null argument asks for a new object.
    auto* copy = dynamic_cast<Slice9*>(original->clone(nullptr));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getNbElems(), 9) << "each quad once, every one tracked";
    EXPECT_FLOAT_EQ(copy->color.b, 1.0f);
    EXPECT_FLOAT_EQ(copy->x, 7.0f);
    // Collects every address the original uses: its tiles, its elements and its reference tile.
    // The const void pointer lets one set hold both kinds. A single match in the copy would mean
    // shared ownership and a dangling pointer after the delete below.
    std::set<const void*> originals;
    for (int p = 0; p < Slice9::PieceCount; ++p)
    {
        originals.insert(original->getPieceTile(Slice9::Piece(p)));
        originals.insert(original->getPiece(Slice9::Piece(p)));
    }
    originals.insert(original->getDesc().ref.tile);
    EXPECT_EQ(originals.count(copy->getDesc().ref.tile), 0u);
    for (int p = 0; p < Slice9::PieceCount; ++p)
    {
        EXPECT_EQ(originals.count(copy->getPieceTile(Slice9::Piece(p))), 0u) << p;
        EXPECT_EQ(originals.count(copy->getPiece(Slice9::Piece(p))), 0u) << p;
        EXPECT_DOUBLE_EQ(copy->getPiece(Slice9::Piece(p))->getWidth(),
                         original->getPiece(Slice9::Piece(p))->getWidth());
    }
    // The copy outlives the original and still resizes all it draws.
    delete original;
    // If the copy still pointed at anything of the original, this resize would touch freed memory.
    // The right column then starts at 100 - 8 = 92.
    copy->setTargetSize(100, 20);
    EXPECT_FLOAT_EQ(copy->getPiece(Slice9::BottomRight)->x, 92.0f);
    EXPECT_EQ(copy->getNbElems(), 9);

    // Into an existing 9-slice: rebuilt from this description, no extra elements.
    const Slice9::Desc plain;
    // This slice already has nine elements, so cloning into it must replace them, not add nine
    // more.
    Slice9 target(nullptr, &plain);
    copy->clone(&target);
    EXPECT_EQ(target.getNbElems(), 9);
    // The width set on the copy after cloning, not the original's 60, so the current description
    // is what gets passed on.
    EXPECT_EQ(target.getDesc().tw, 100);
    // The copy constructor must give the same independence as clone, with a reference tile of its
    // own.
    Slice9 copied(*copy);
    EXPECT_EQ(copied.getNbElems(), 9);
    EXPECT_NE(copied.getDesc().ref.tile, copy->getDesc().ref.tile);
    // target and copied are locals and outlive this delete, so their destructors must not need
    // anything of copy.
    delete copy;
}

TEST_F(SliceTest, ElementsTakenByTheBatchAreBuiltAgain)
{
    using Bulk = void (r2::Batch::*)();
    // Four ways for a batch to lose all its elements at once. They are called through the base
    // class, so the slice has to notice the loss without its own setters being involved.
    const Bulk operations[] = {&r2::Batch::destroyAll, &r2::Batch::disposeAll, &r2::Batch::releaseAllToPool,
                               &r2::Batch::deleteAll};
    for (Bulk op : operations)
    {
        Slice9::Desc desc;
        desc.ref.setTile(source(0, 0, 32, 32)->clone());
        desc.ml = desc.mr = desc.mt = desc.mb = 8;
        Slice9 s(nullptr, &desc);
        (s.*op)();
        EXPECT_EQ(s.getNbElems(), 0);
        // A pooled element taken meanwhile by someone else must not be written by the slice.
        r2::BatchElem* other = r2::BatchElem::fromPool();
        // A marker value. If the slice kept a stale pointer to an element now in use here, placing
        // its pieces would overwrite it.
        other->x = 123.0f;
        // The setter finds its pieces gone and builds all nine before placing them. With margins
        // of 8 the last corner is at 40 - 8 = 32.
        s.setTargetSize(40, 40);
        EXPECT_EQ(s.getNbElems(), 9);
        EXPECT_FLOAT_EQ(other->x, 123.0f);
        EXPECT_FLOAT_EQ(s.getPiece(Slice9::BottomRight)->x, 32.0f);
        other->destroy();

        Slice3::Desc d3(source(0, 0, 32, 8), 50, 4, 4);
        Slice3 s3(nullptr, &d3);
        (s3.*op)();
        s3.setTargetWidth(60);
        EXPECT_EQ(s3.getNbElems(), 3);
        EXPECT_FLOAT_EQ(s3.getPiece(Slice3::Right)->x, 56.0f);
    }
    // A piece taken by another batch is forgotten too.
    const Slice3::Desc plain;
    Slice3 s3(nullptr, &plain);
    r2::Batch thief;
    // Adding an element to another batch takes it out of its slice, so the slice must clear its
    // pointer at once.
    thief.add(s3.getPiece(Slice3::Middle));
    EXPECT_EQ(s3.getPiece(Slice3::Middle), nullptr);
    s3.setTargetWidth(20);
    // The slice makes a new middle and does not take the old one back; the other batch keeps the
    // element it received.
    EXPECT_EQ(s3.getNbElems(), 3);
    EXPECT_EQ(thief.getNbElems(), 1);
    s3.forgetAll();
    // forgetAll leaves no tracked piece, and setMargins must restore them just as setTargetWidth
    // does.
    s3.setMargins(1, 1);
    EXPECT_EQ(s3.getNbElems(), 3);
}

// A priority change moves a piece within its slice: it stays tracked, so the next rebuild
// neither leaves a stray element behind nor hands its tile to another piece.
TEST_F(SliceTest, PriorityChangesKeepPiecesTrackedThroughRebuilds)
{
    // Two elements with the same tile would mean that a rebuild gave one piece's tile to another.
    // insert reports false in second when the tile was already seen.
    auto distinctTiles = [](r2::Batch& b) {
        std::set<r2::Tile*> seen;
        for (r2::BatchElem* e : b.getElems())
        {
            if (!seen.insert(e->tile).second)
                return false;
        }
        return true;
    };
    Slice9::Desc desc;
    desc.ref.setTile(source(0, 0, 32, 32)->clone());
    desc.ml = desc.mr = desc.mt = desc.mb = 8;
    Slice9 s9(nullptr, &desc);
    Slice3::Desc d3(source(0, 0, 32, 8), 50, 4, 4);
    Slice3 s3(nullptr, &d3);
    // Repeated because the priority shifts add up, moving the piece further from its starting
    // value each round.
    for (int click = 0; click < 3; ++click)
    {
        r2::BatchElem* piece = s9.getPiece(Slice9::Centre);
        ASSERT_NE(piece, nullptr);
        s9.setElemPriority(piece, piece->priority + 10.0);
        EXPECT_EQ(s9.getPiece(Slice9::Centre), piece) << "still tracked";
        // The width differs in each round, so the setter has a real change to apply.
        s9.setTargetSize(40 + click, 40);
        // Changed and then put back, so that both calls cut the tiles again and each round starts
        // from the same margins.
        s9.setMargins(7, 8, 8, 8);
        s9.setMargins(8, 8, 8, 8);
        EXPECT_EQ(s9.getNbElems(), 9);
        EXPECT_TRUE(distinctTiles(s9));

        r2::BatchElem* middle = s3.getPiece(Slice3::Middle);
        ASSERT_NE(middle, nullptr);
        // Moves the other way from the 9-slice, so raising and lowering are both covered.
        s3.setElemPriority(middle, middle->priority - 10.0);
        s3.setTargetWidth(60 + click);
        s3.setMargins(3, 4);
        s3.setMargins(4, 4);
        EXPECT_EQ(s3.getNbElems(), 3);
        EXPECT_TRUE(distinctTiles(s3));
    }
}

TEST_F(SliceTest, DescriptionRoundTrip)
{
    Slice9::Desc desc;
    desc.ref.setTile(source(0, 0, 32, 32)->clone());
    // All six numbers differ, so a value read back under the wrong key cannot go unnoticed.
    desc.ml = 3;
    desc.mr = 5;
    desc.mt = 7;
    desc.mb = 9;
    desc.tw = 70;
    desc.th = 60;
    Slice9 s(nullptr, &desc);
    Vantu::JWriter writer;
    s.serialize(writer, nullptr);
    std::string text;
    ASSERT_TRUE(writer.toString(text, false));
    // The positions in the text stand for the order of writing. A key missing before the last one
    // gives npos, the largest size_t, and fails the comparison with its successor.
    const size_t keys[] = {text.find("\"tile\""), text.find("\"mb\""), text.find("\"mt\""), text.find("\"ml\""),
                           text.find("\"mr\""),   text.find("\"tw\""), text.find("\"th\"")};
    for (size_t i = 1; i < std::size(keys); ++i)
        EXPECT_LT(keys[i - 1], keys[i]) << "written in order: " << text;

    Vantu::JsonDocument doc;
    ASSERT_TRUE(Vantu::parseJson(doc, text));
    // The reference names no library, so the reader keeps its own source of the same size.
    Slice9::Desc plain;
    // The same size as the written source, so the margins read below fit without being clamped.
    plain.ref.setTile(source(0, 0, 32, 32)->clone());
    Slice9 read(nullptr, &plain);
    Vantu::JReader reader(doc);
    // The same serialize call writes or reads depending on the object passed in.
    read.serialize(reader, nullptr);
    EXPECT_EQ(read.getDesc().mt, 7);
    EXPECT_EQ(read.getDesc().th, 60);
    // 60 - 9 = 51, from the height and bottom margin just read, so the pieces were placed again
    // and not just the description filled.
    EXPECT_FLOAT_EQ(read.getPiece(Slice9::BottomRight)->y, 51.0f) << "reading builds";

    // A hostile file: margins that do not fit are clamped when read.
    Vantu::JsonDocument bad;
    // There is no tile key here, so the reader keeps its 32 pixel wide source: -40 becomes 0, 900
    // becomes 32 and the target width -5 becomes 0.
    ASSERT_TRUE(Vantu::parseJson(bad, std::string(R"({"ml":-40,"mr":900,"mt":3,"mb":2,"tw":-5,"th":8})")));
    Vantu::JReader badReader(bad);
    read.serialize(badReader, nullptr);
    EXPECT_EQ(read.getDesc().ml, 0);
    EXPECT_EQ(read.getDesc().mr, int(read.getDesc().ref.tile->width));
    EXPECT_EQ(read.getDesc().tw, 0);
    expectInside(read);

    // The 3-slice writes its node and description and builds on reading.
    Slice3::Desc d3(source(0, 0, 32, 8), 50, 4, 6);
    Slice3 s3(nullptr, &d3);
    Vantu::JWriter w3;
    s3.serialize(w3, nullptr);
    ASSERT_TRUE(w3.toString(text, false));
    Vantu::JsonDocument doc3;
    ASSERT_TRUE(Vantu::parseJson(doc3, text));
    const Slice3::Desc plain3(source(0, 0, 32, 8));
    // Starts without the written margins and width, so the 6 and the position 50 - 6 = 44 checked
    // below can only come from the record.
    Slice3 r3(nullptr, &plain3);
    Vantu::JReader reader3(doc3);
    r3.serialize(reader3, nullptr);
    EXPECT_EQ(r3.getDesc().mr, 6);
    EXPECT_FLOAT_EQ(r3.getPiece(Slice3::Right)->x, 44.0f);
}

TEST_F(SliceTest, InspectorsDrawAndPickerContinuations)
{
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Keeps Dear ImGui from writing a settings file during the test.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Called for its side effect: it builds the font atlas, which a frame needs and which a
    // graphic back end would normally request. The pixels are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    // A source of no size: the previews divide by nothing.
    Slice9::Desc empty;
    empty.ref.setTile(source(0, 0, 0, 0)->clone());
    Slice9 s9(nullptr, &empty);
    Slice3::Desc empty3(source(0, 0, 0, 0), 10, 0, 0);
    Slice3 s3(nullptr, &empty3);
    std::string text;
    // text is overwritten in each frame, so the checks below look at the second one.
    for (int frame = 0; frame < 2; ++frame)
    {
        ImGui::NewFrame();
        ImGui::Begin("W");
        // Forces the sections open by setting their stored state. This must happen inside the
        // window, since both the ids and the storage belong to it, and the labels must match the
        // drawn ones byte for byte because an id is a hash of the label.
        for (const char* label : {"\xEE\x97\x83 9 Slice Batch", "\xEE\xA3\xAA 3 Slice Batch", "Debug"})
            ImGui::GetStateStorage()->SetInt(ImGui::GetID(label), 1);
        ImGui::LogToBuffer();
        s9.im();
        s3.im();
        // Copied before LogFinish, which clears the buffer, and into a std::string that outlives
        // the context destroyed below.
        text = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
    }
    ImGui::DestroyContext();
    EXPECT_NE(text.find("Middle height"), std::string::npos) << text;
    EXPECT_NE(text.find("Margin right:"), std::string::npos) << text;

    // The picker's continuation writes the pick into the reference; the slice's then rebuilds.
    rd::TileRef ref;
    // The promise is resolved by hand, standing in for a user's choice in the picker.
    rd::Promise* p = r2::im::pickTile(ref);
    r2::Tile* picked = source(8, 8, 24, 16);
    p->resolve(std::any(picked));
    EXPECT_DOUBLE_EQ(ref.tile->width, 24.0);
    EXPECT_EQ(ref.tile->texture, &m_texA);
    rd::TileRef untouched;
    // A value of another type must be ignored, so the reference still shows its white default.
    r2::im::pickTile(untouched)->resolve(std::any(std::string("not a tile")));
    EXPECT_EQ(untouched.tile->texture, r2::GpuObjects::whiteTexture);
    rd::Promise::collect();
}

// As before the GPU objects were ever made: no shared white tile (a fixture that made them keeps
// the tile, without its texture, once released).
struct NoWhiteTile
{
    // Initialised before the constructor body runs, so it holds the old pointer by the time the
    // global is cleared.
    r2::Tile* kept = r2::GpuObjects::whiteTile;
    NoWhiteTile() { r2::GpuObjects::whiteTile = nullptr; }
    // Runs even when a failed ASSERT leaves the test early, so later tests find the global as it
    // was.
    ~NoWhiteTile() { r2::GpuObjects::whiteTile = kept; }
    // A copy would write the saved pointer back a second time, at the end of its own life.
    NoWhiteTile(const NoWhiteTile&) = delete;
    NoWhiteTile& operator=(const NoWhiteTile&) = delete;
};

// Without a graphic back end no white texture can be made: a slice over no tile builds no pieces
// instead of reading a null tile (where an earlier test left a white texture, it is used).
TEST(SliceWithoutBackEnd, BuildsNothingFromNoTile)
{
    // Declared first and therefore destroyed last: the white tile comes back only after both
    // slices are gone.
    const NoWhiteTile noWhiteTile;
    ASSERT_EQ(r2::GpuObjects::whiteTile, nullptr);
    const Slice3::Desc desc3(nullptr, 10, 2, 2);
    Slice3 s3(nullptr, &desc3);
    if (!s3.getDesc().ref.tile)
    {
        EXPECT_EQ(s3.getNbElems(), 0);
    }
    const Slice9::Desc desc9;
    Slice9 s9(nullptr, &desc9);
    if (!s9.getDesc().ref.tile)
    {
        EXPECT_EQ(s9.getNbElems(), 0);
    }
}

// Every public operation of both slices over no tile (no graphic back end, no colour texture
// left by an earlier test): each changes nothing or does nothing, and none reads the missing
// tile or pieces (UBSan, ASan). The inspector is drawn with every section open.
TEST(SliceWithoutBackEnd, EveryOperationOverNoTile)
{
    const NoWhiteTile noWhiteTile;
    // Takes away the textures a slice could fall back on. That is why this test can assert that
    // there is no tile, where the previous one has to ask.
    r2::Tile::releaseColorTextures();
    ASSERT_EQ(r2::GpuObjects::whiteTexture, nullptr);
    const Slice3::Desc desc3(nullptr, 10, 2, 2);
    Slice3 s3(nullptr, &desc3);
    ASSERT_EQ(s3.getDesc().ref.tile, nullptr) << "no white tile can be made here";
    const Slice9::Desc desc9;
    Slice9 s9(nullptr, &desc9);
    ASSERT_EQ(s9.getDesc().ref.tile, nullptr);

    vtest::ImGuiHeadless gui;
    const auto drawInspectors = [&] {
        gui.windowFrame([&] {
            for (const char* label : {"\xEE\x97\x83 9 Slice Batch", "\xEE\xA3\xAA 3 Slice Batch", "Debug"})
                ImGui::GetStateStorage()->SetInt(ImGui::GetID(label), 1);
            s3.im();
            s9.im();
        });
    };
    // An operation and the name under which its failure is reported.
    struct Row
    {
        const char* name;
        std::function<void()> run;
    };
    // Ordinary values without a tile, so reading them changes the description but still gives the
    // slices nothing to cut.
    Vantu::JsonDocument record;
    ASSERT_TRUE(Vantu::parseJson(record, std::string(R"({"ml":1,"mr":1,"mt":1,"mb":1,"tw":20,"th":20})")));
    // All rows work on the same two slices in this order, so each one meets the state its
    // predecessors left. Rows that make a clone also destroy it, which covers the destructor of a
    // slice without pieces.
    const Row rows[] = {
        {"Slice3::build", [&] { s3.build(desc3); }},
        {"Slice3::setMargins", [&] { s3.setMargins(3, 3); }},
        {"Slice3::setMargins keep", [&] { s3.setMargins(rd::slice::kKeep, rd::slice::kKeep); }},
        {"Slice3::setTargetWidth", [&] { s3.setTargetWidth(50); }},
        {"Slice9::build", [&] { s9.build(desc9); }},
        {"Slice9::setMargins", [&] { s9.setMargins(1, 2, 3, 4); }},
        {"Slice9::setTargetSize", [&] { s9.setTargetSize(40, 30); }},
        {"Slice9::clone", [&] { delete s9.clone(); }},
        {"Slice9::clone into",
         [&] {
             Slice9 into(nullptr, &desc9);
             s9.clone(&into);
         }},
        {"Slice3::clone", [&] { delete s3.clone(); }},
        {"serialize out",
         [&] {
             Vantu::JWriter writer;
             s3.serialize(writer, nullptr);
             s9.serialize(writer, nullptr);
         }},
        {"serialize in",
         [&] {
             // Each slice gets its own reader over the same record; the 3-slice has no use for the
             // vertical keys.
             Vantu::JReader reader3(record);
             s3.serialize(reader3, nullptr);
             Vantu::JReader reader9(record);
             s9.serialize(reader9, nullptr);
         }},
        {"remove, forgetAll",
         [&] {
             s3.remove(nullptr);
             s9.remove(nullptr);
             s3.forgetAll();
             s9.forgetAll();
         }},
        {"draw",
         [&] {
             r2::RenderContext ctx;
             // One context is reused and only its pass changes, so each kind of drawing is tried
             // with no pieces present.
             for (r2::RenderPass pass : {r2::Pass_Basic, r2::Pass_Picking, r2::Pass_EarlyDepth})
             {
                 ctx.pass = pass;
                 s3.drawContent(&ctx);
                 s9.drawContent(&ctx);
             }
         }},
        {"inspectors", drawInspectors},
    };
    // The same condition is checked after every row, so a failure points to the operation that
    // broke it and not to a later one.
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        row.run();
        EXPECT_EQ(s3.getNbElems(), 0);
        EXPECT_EQ(s9.getNbElems(), 0);
        for (int p = 0; p < Slice3::PieceCount; ++p)
            EXPECT_EQ(s3.getPiece(Slice3::Piece(p)), nullptr);
        for (int p = 0; p < Slice9::PieceCount; ++p)
        {
            EXPECT_EQ(s9.getPiece(Slice9::Piece(p)), nullptr);
            EXPECT_EQ(s9.getPieceTile(Slice9::Piece(p)), nullptr);
        }
    }
    // Inspectors are the last row, so this shows that the 9-slice section was really drawn open
    // and not skipped for want of a tile.
    EXPECT_TRUE(gui.shows("Middle height")) << gui.text();
}

} // namespace
