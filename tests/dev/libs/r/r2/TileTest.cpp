// Tiles on bare textures: regions and uv with and without the render-target flip, the pixel
// rectangle behind setUV, flips, crops and pivots, pooled reuse and the ownership rules (a tile
// never destroys a texture it does not own; an owning tile given another texture lets the old
// one go), sub-tiles, shared colour textures in RGBA byte order, and the hash.

#include "r2/Tile.h"

#include "Color.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "rd/Pools.h"
#include "rs/Trace.h"
#include "dev/libs/r/r2/TileSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using r2::Tile;
using vtest::BareTexture;

// Tiles on a texture with this flag come out flipped: each v is stored as 1 - v and the tile
// carries VFlipped.
constexpr uint32_t kRenderTarget = Vantu::kTextureRenderTarget;

struct Uv
{
    double u1, v1, u2, v2;
};

// Compares with EXPECT_DOUBLE_EQ, so a few units in the last place are allowed. The checks are not
// fatal: all four coordinates are reported together, each with the case name.
void expectUv(const Tile& t, const Uv& uv, const std::string& what)
{
    EXPECT_DOUBLE_EQ(t.u1, uv.u1) << what;
    EXPECT_DOUBLE_EQ(t.v1, uv.v1) << what;
    EXPECT_DOUBLE_EQ(t.u2, uv.u2) << what;
    EXPECT_DOUBLE_EQ(t.v2, uv.v2) << what;
}

// Each test gets a fresh fixture, so the lists of made and destroyed textures and the traces start
// empty. The backend only records a destroyed texture's pointer, which is why the bare textures
// can be members or locals of a test.
class TileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The hook captures this and copies each text, so a trace stays readable after the call
        // that sent it has returned.
        rs::traceHook = [this](const char* text) { m_traces.emplace_back(text); };
    }
    // The hook holds a pointer to this fixture and must be gone before the fixture is.
    void TearDown() override { rs::traceHook = nullptr; }

    // True when at least one trace contains the part, so a test need not know the rest of a
    // message or how many others came before.
    bool traced(const std::string& part) const
    {
        for (const std::string& t : m_traces)
            if (t.find(part) != std::string::npos)
                return true;
        return false;
    }

    vtest::TextureRecordingBackend m_backend;
    // Both sizes are powers of two, so pixel positions divide to exact fractions, such as 16 / 64
    // = 0.25.
    BareTexture m_tex{64, 32};
    BareTexture m_target{64, 32, kRenderTarget};
    std::vector<std::string> m_traces;
};

TEST_F(TileTest, RegionsFromPixelsWithAndWithoutTheRenderTargetFlip)
{
    struct Case
    {
        const char* name;
        BareTexture* texture;
        int x, y, w, h;
        double width, height;
        Uv uv;
        bool flipped;
    };
    // A size of -1 takes the texture's whole size, not what is left after x and y: u2 is (16 + 64)
    // / 64 = 1.25, past the edge. On the render target v1 is 1 - 8 / 32 = 0.75 and v2 is 1 - 40 /
    // 32 = -0.25. Without a texture there is no size to take, so -1 stays and the uv keep their 0
    // to 1 default.
    const Case cases[] = {
        {"whole size from -1", &m_tex, 16, 8, -1, -1, 64, 32, {0.25, 0.25, 1.25, 1.25}, false},
        {"render target", &m_target, 16, 8, -1, -1, 64, 32, {0.25, 0.75, 1.25, -0.25}, true},
        {"given size", &m_tex, 0, 16, 32, 16, 32, 16, {0.0, 0.5, 0.5, 1.0}, false},
        {"null texture keeps -1", nullptr, 3, 4, -1, -1, -1, -1, {0, 0, 1, 1}, false},
    };
    for (const Case& c : cases)
    {
        Tile* t = Tile::fromTextureRect(c.texture, c.x, c.y, c.w, c.h, 2, 3);
        EXPECT_EQ(t->texture, c.texture) << c.name;
        EXPECT_EQ(t->width, c.width) << c.name;
        EXPECT_EQ(t->height, c.height) << c.name;
        EXPECT_EQ(t->dx, 2) << c.name;
        EXPECT_EQ(t->dy, 3) << c.name;
        expectUv(*t, c.uv, c.name);
        EXPECT_EQ(t->isVFlipped(), c.flipped) << c.name;
        // The whole flag word is compared, so a stray bit such as OwnsTexture would fail here as
        // well.
        EXPECT_EQ(t->flags, Tile::FromPool | (c.flipped ? Tile::VFlipped : 0u)) << c.name;

        // The constructor fills a plain tile the same way.
        Tile plain(c.texture, c.x, c.y, c.w, c.h, 2, 3);
        expectUv(plain, c.uv, std::string(c.name) + " (constructor)");
        EXPECT_EQ(plain.flags, c.flipped ? uint32_t(Tile::VFlipped) : 0u) << c.name;
        t->release();
    }
    // Unlike fromTextureRect, which returns a tile without a texture for null, fromTexture returns
    // no tile.
    EXPECT_EQ(Tile::fromTexture(nullptr), nullptr);
}

TEST_F(TileTest, SettersKeepOrClearTheFlipAsTheyShould)
{
    Tile t;
    t.setTexture(&m_target);
    // setTexture recomputes the uv from the tile's rectangle, still all zero here: u becomes 0 and
    // 0, and v becomes 0 and 0, then 1 and 1 by the flip.
    expectUv(t, {0, 1, 0, 1}, "setTexture on a zero rectangle");
    EXPECT_TRUE(t.isVFlipped());

    // The filters' sequence: everything unflipped, then one flip, equals the constructor's uv.
    Tile ref(&m_target, 16, 8, 32, 16);
    // With the mark cleared first, setPos and setSize leave plain uv: u from 16 / 64 to 48 / 64, v
    // from 8 / 32 to 24 / 32. The single markVFlipped afterwards then turns v into 0.75 and 0.25,
    // as in ref.
    t.clearVFlipped();
    t.setPivot(0, 0);
    t.setPos(16, 8);
    t.setSize(32, 16);
    EXPECT_FALSE(t.isVFlipped());
    expectUv(t, {0.25, 0.25, 0.75, 0.75}, "unflipped");
    t.markVFlipped();
    expectUv(t, {ref.u1, ref.v1, ref.u2, ref.v2}, "filter sequence");
    t.markVFlipped();
    expectUv(t, {ref.u1, ref.v1, ref.u2, ref.v2}, "a second mark flips nothing");

    // translate keeps a flip in place.
    t.translate(16, 8);
    EXPECT_TRUE(t.isVFlipped());
    // The rectangle now starts at 32, 16, so the plain v of 0.5 and 1 are stored as 0.5 and 0.
    expectUv(t, {0.5, 0.5, 1.0, 0.0}, "translated");

    // Scaled render target: logical size truncated.
    BareTexture scaled(65, 33, kRenderTarget, 0.5f);
    // The pivot is set away from zero so that its reset by setScaledTexture can be seen.
    t.setPivot(4, 5);
    t.setScaledTexture(&scaled);
    EXPECT_EQ(t.width, 32);
    EXPECT_EQ(t.height, 16);
    EXPECT_EQ(t.dx, 0);
    EXPECT_EQ(t.x, 0);
    EXPECT_TRUE(t.isVFlipped());
    // The logical size is 65 * 0.5 = 32.5 and 33 * 0.5 = 16.5, cut to 32 and 16, but the uv divide
    // by the real 65 and 33.
    expectUv(t, {0, 1, 32.0 / 65, 1 - 16.0 / 33}, "scaled");
    t.setScaledTexture(nullptr);
    EXPECT_EQ(t.texture, nullptr);
    EXPECT_FALSE(t.isVFlipped());
    // A null here empties the tile: uv at zero and no flip mark. setTexture with null, below,
    // keeps both.
    expectUv(t, {0, 0, 0, 0}, "scaled null");

    // A null texture leaves uv and flags alone.
    Tile n(&m_target, 0, 0);
    n.setTexture(nullptr);
    EXPECT_TRUE(n.isVFlipped());
    expectUv(n, {0, 1, 1, 0}, "setTexture null");
}

TEST_F(TileTest, SetUVGivesThePixelRectangleFlippedOrNot)
{
    Tile t;
    // The pixel rectangle comes from the uv as passed: x = 0.25 * 64 = 16, y = 0.25 * 32 = 8,
    // width = 0.5 * 64 = 32 and height = 0.25 * 32 = 8. Only then are the stored v flipped, to
    // 0.75 and 0.5.
    t.setUV(&m_target, 0.25, 0.25, 0.75, 0.5);
    EXPECT_EQ(t.x, 16);
    EXPECT_EQ(t.y, 8);
    EXPECT_EQ(t.width, 32);
    EXPECT_EQ(t.height, 8);
    EXPECT_TRUE(t.isVFlipped());
    expectUv(t, {0.25, 0.75, 0.75, 0.5}, "flipped once");

    // Already flipped: the uv are taken as flipped, so the same rectangle comes out.
    t.setUV(&m_target, t.u1, t.v1, t.u2, t.v2);
    // The flip is undone for the rectangle, y = (1 - 0.75) * 32 = 8, while the stored v stay as
    // given. What setUV makes of its v therefore depends on the mark the tile already has.
    EXPECT_EQ(t.y, 8);
    EXPECT_EQ(t.height, 8);
    expectUv(t, {0.25, 0.75, 0.75, 0.5}, "not flipped twice");

    Tile plain;
    plain.setUV(&m_tex, 0.5, 0.25, 1, 1);
    EXPECT_EQ(plain.x, 32);
    EXPECT_EQ(plain.y, 8);
    EXPECT_EQ(plain.width, 32);
    EXPECT_EQ(plain.height, 24);
    EXPECT_FALSE(plain.isVFlipped());

    Tile none;
    // With no texture to scale by, the given uv are dropped and the tile keeps its default uv and
    // zero size.
    none.setUV(nullptr, 0.5, 0.5, 0.6, 0.6);
    expectUv(none, {0, 0, 1, 1}, "null texture");
    EXPECT_EQ(none.width, 0);
}

TEST_F(TileTest, FlipsCropsAndPivots)
{
    Tile t(&m_tex, 0, 0, 10, 4);
    const Uv start{t.u1, t.v1, t.u2, t.v2};
    // Each flip swaps the two coordinates and mirrors the pivot within the tile: dx goes from 0 to
    // -10, the width negated, and back to 0 on the second flip.
    t.flipX();
    EXPECT_EQ(t.dx, -10);
    EXPECT_DOUBLE_EQ(t.u1, start.u2);
    EXPECT_DOUBLE_EQ(t.u2, start.u1);
    t.flipX();
    EXPECT_EQ(t.dx, 0);
    t.flipY();
    EXPECT_EQ(t.dy, -4);
    t.flipY();
    EXPECT_EQ(t.dy, 0);
    expectUv(t, start, "flipped twice");

    // The ratio is taken of the tile's size and stored negated: -0.5 * 10 = -5 and -0.5 * 4 = -2.
    t.setCenterRatio(0.5, 0.5);
    EXPECT_EQ(t.dx, -5);
    EXPECT_EQ(t.dy, -2);
    double r[4];
    // The rectangle is left, top, right, bottom and starts at the negated pivot: 5 and 2, then 5 +
    // 10 = 15 and 2 + 4 = 6.
    t.getOffsetRect(r);
    EXPECT_EQ(r[0], 5);
    EXPECT_EQ(r[1], 2);
    EXPECT_EQ(r[2], 15);
    EXPECT_EQ(r[3], 6);

    struct Snap
    {
        double in, out;
    };
    // Halves go to the even neighbour, so 2.5 gives 2 but 3.5 gives 4. Rounding halves away from
    // zero would give 3 and -3 for the first and third rows.
    for (const Snap s : {Snap{2.5, 2}, Snap{3.5, 4}, Snap{-2.5, -2}, Snap{1.4, 1}, Snap{-0.6, -1}})
    {
        t.setPivot(s.in, s.in);
        t.snapPivot();
        EXPECT_EQ(t.dx, s.out) << s.in;
        EXPECT_EQ(t.dy, s.out) << s.in;
    }
    // The last snap left both pivots at -1, and movePivot adds to them: -1 + 1 = 0 and -1 - 1 =
    // -2.
    t.movePivot(1, -1);
    EXPECT_EQ(t.dx, 0);
    EXPECT_EQ(t.dy, -2);

    struct Crop
    {
        float ratio;
        bool keepEnd;
        double u1, u2, width;
    };
    // The ratio is limited to 0 and 1, so 1.5 keeps all 32 pixels and -1 keeps none. With keepEnd
    // it is the share cut from the start: 0.25 * 32 = 8 pixels go, u1 moves to 8 / 64 = 0.125 and
    // 24 pixels stay.
    const Crop crops[] = {{1.5f, false, 0.0, 0.5, 32},
                          {0.25f, true, 0.125, 0.5, 24},
                          {-1.0f, false, 0.0, 0.0, 0},
                          {0.5f, false, 0.0, 0.25, 16}};
    for (const Crop& c : crops)
    {
        Tile cropped(&m_tex, 0, 0, 32, 32);
        cropped.cropX(c.ratio, c.keepEnd);
        EXPECT_DOUBLE_EQ(cropped.u1, c.u1) << c.ratio;
        EXPECT_DOUBLE_EQ(cropped.u2, c.u2) << c.ratio;
        EXPECT_DOUBLE_EQ(cropped.width, c.width) << c.ratio;
        // Cropping moves the uv and the size but not x, so after a keepEnd crop x no longer names
        // the pixel that u1 points at.
        EXPECT_EQ(cropped.x, 0) << c.ratio;
        cropped.cropY(c.ratio, c.keepEnd);
        // The tile is square, so cropY must leave the height that cropX left as the width.
        EXPECT_DOUBLE_EQ(cropped.height, c.width) << c.ratio;
    }

    Tile v(&m_tex, 0, 0, 8, 8);
    // The first call exchanges v1 and v2, giving 8 / 32 = 0.25 and 0, and sets the mark. The
    // second finds the mark and does nothing.
    v.swapVOnce();
    v.swapVOnce();
    EXPECT_TRUE(v.isVFlipped());
    EXPECT_DOUBLE_EQ(v.v1, 0.25);
    EXPECT_DOUBLE_EQ(v.v2, 0.0);
    // Clearing drops the mark only and leaves the v exchanged. The next mark therefore works on
    // 0.25 and 0 and stores 1 - 0.25 = 0.75 and 1 - 0 = 1. Code that clears the mark must set the
    // uv again to get plain ones.
    v.clearVFlipped();
    v.markVFlipped();
    EXPECT_DOUBLE_EQ(v.v1, 0.75);
    EXPECT_DOUBLE_EQ(v.v2, 1.0);
}

TEST_F(TileTest, CopiesAddTheFlipAndNeverTakeOwnership)
{
    Tile flipped(&m_target, 0, 0);
    Tile plain(&m_tex, 0, 0);
    Tile into;
    into.copy(flipped);
    EXPECT_TRUE(into.isVFlipped());
    into.copy(plain);
    EXPECT_TRUE(into.isVFlipped()) << "a copy never clears the mark";
    EXPECT_EQ(into.texture, &m_tex);

    Tile copied(flipped);
    // Unlike copy, which adds the source's flip mark, the copy constructor starts with no flags at
    // all, even from a flipped tile.
    EXPECT_EQ(copied.flags, 0u);
    EXPECT_NE(copied.uid, flipped.uid);
    EXPECT_EQ(copied.debugName, nullptr);

    BareTexture own(8, 8);
    Tile owner(&own, 0, 0);
    owner.setOwnsTexture(true);
    owner.debugName = "group";
    Tile* c = owner.clone();
    // The clone comes from the pool and shares the texture pointer, but OwnsTexture stays with the
    // original; two owners would destroy the texture twice.
    EXPECT_EQ(c->flags, uint32_t(Tile::FromPool));
    EXPECT_EQ(c->texture, &own);
    c->release();
    EXPECT_EQ(m_backend.destroyedCount(&own), 0) << "the clone did not own it";
    // clear is where the owner gives up its texture, so the count goes to one only now.
    owner.clear();
    EXPECT_EQ(m_backend.destroyedCount(&own), 1);
    EXPECT_EQ(owner.debugName, nullptr);
}

TEST_F(TileTest, AnOwningTileGivenAnotherTextureReleasesItsOwn)
{
    struct Case
    {
        const char* name;
        void (*replace)(Tile&, Vantu::Texture*);
    };
    // One row for each call that can replace the texture. The copy row reads from a temporary tile
    // that only borrows the page, so there is no ownership to pass on.
    const Case cases[] = {
        {"copy", [](Tile& t, Vantu::Texture* page) { t.copy(Tile(page, 0, 0)); }},
        {"setTexture", [](Tile& t, Vantu::Texture* page) { t.setTexture(page); }},
        {"setTextureRect", [](Tile& t, Vantu::Texture* page) { t.setTextureRect(page, 0, 0); }},
        {"setUV", [](Tile& t, Vantu::Texture* page) { t.setUV(page, 0, 0, 1, 1); }},
        {"setScaledTexture", [](Tile& t, Vantu::Texture* page) { t.setScaledTexture(page); }},
    };
    for (const Case& c : cases)
    {
        // Each texture below may take the stack slot of the one before.
        m_backend.m_destroyed.clear();
        BareTexture own(8, 8);
        Tile* t = Tile::fromTextureRect(&own, 0, 0);
        t->setOwnsTexture(true);
        c.replace(*t, &m_tex);
        // The old texture must go at the replacement itself, and the ownership mark with it. If
        // the mark stayed, the release below would destroy the shared page.
        EXPECT_EQ(m_backend.destroyedCount(&own), 1) << c.name;
        EXPECT_FALSE(t->ownsTexture()) << c.name;
        EXPECT_EQ(t->texture, &m_tex) << c.name;
        t->release();
        EXPECT_EQ(m_backend.destroyedCount(&m_tex), 0) << c.name << ": the page outlives the tile";
    }

    // The same texture again keeps the ownership.
    m_backend.m_destroyed.clear();
    BareTexture own(8, 8);
    Tile same(&own, 0, 0);
    same.setOwnsTexture(true);
    // Giving back the texture it already holds must not count as a replacement, or the tile would
    // be left pointing at a destroyed texture.
    same.setTexture(&own);
    EXPECT_TRUE(same.ownsTexture());
    EXPECT_EQ(m_backend.destroyedCount(&own), 0);
}

TEST_F(TileTest, DestroyTextureLetsGoOfATextureItDoesNotOwn)
{
    Tile t(&m_tex, 0, 0);
    t.destroyTexture();
    EXPECT_EQ(t.texture, nullptr);
    EXPECT_EQ(m_backend.destroyedCount(&m_tex), 0);
    // The message is checked in two pieces because the text between them is not fixed by this
    // test.
    EXPECT_TRUE(traced("Are you sure you want to destroy "));
    EXPECT_TRUE(traced(" from its tile?"));

    BareTexture own(8, 8);
    Tile o(&own, 0, 0);
    o.setOwnsTexture(true);
    o.destroyTexture();
    EXPECT_EQ(m_backend.destroyedCount(&own), 1);
    EXPECT_FALSE(o.ownsTexture());
}

TEST_F(TileTest, PooledTilesComeBackEmpty)
{
    BareTexture own(8, 8);
    // Every value given here, with the ownership, flip and name below, differs from an empty
    // tile's, so a field left over from the first use would show in the checks after alloc.
    Tile* t = Tile::fromTextureRect(&own, 1, 2, 3, 4, 5, 6);
    t->setOwnsTexture(true);
    t->markVFlipped();
    t->debugName = "x";
    t->release();
    EXPECT_EQ(m_backend.destroyedCount(&own), 1) << "destroyed once on the way back";
    EXPECT_TRUE(rd::Pools::tile->isWaiting(t));

    Tile* again = rd::Pools::tile.alloc();
    EXPECT_EQ(again, t) << "last in, first out";
    EXPECT_EQ(again->flags, uint32_t(Tile::FromPool));
    EXPECT_EQ(again->texture, nullptr);
    EXPECT_EQ(again->x, 0);
    EXPECT_EQ(again->width, 0);
    EXPECT_EQ(again->debugName, nullptr);
    expectUv(*again, {0, 0, 1, 1}, "from the pool");
    // Taking the tile out again must not repeat the destruction done by release.
    EXPECT_EQ(m_backend.destroyedCount(&own), 1);

    // destroy sends a pooled tile back rather than deleting it.
    Tile::destroy(again);
    EXPECT_TRUE(rd::Pools::tile->isWaiting(again));

    // A plain owning tile is deleted with its texture (ASan checks the delete).
    BareTexture plainOwn(8, 8);
    // Made with new, this tile lacks FromPool, and that flag is what makes Tile::destroy choose
    // between the pool and delete.
    Tile* plain = new Tile(&plainOwn, 0, 0);
    plain->setOwnsTexture(true);
    Tile::destroy(plain);
    EXPECT_EQ(m_backend.destroyedCount(&plainOwn), 1);
    Tile::destroy(nullptr);
}

TEST_F(TileTest, SubTilesRecomputeTheirUv)
{
    Tile parent(&m_tex, 16, 8, 32, 16);
    const int offset[2] = {8, 4};
    const int size[2] = {16, 8};
    // The offset counts from the parent's corner: x = 16 + 8 = 24 and y = 8 + 4 = 12. The uv are
    // those of the texture, not of the parent, so u2 is (24 + 16) / 64.
    Tile* sub = parent.subTile(offset, size);
    EXPECT_EQ(sub->x, 24);
    EXPECT_EQ(sub->y, 12);
    expectUv(*sub, {24.0 / 64, 12.0 / 32, 40.0 / 64, 20.0 / 32}, "sub");
    sub->release();

    Tile onTarget(&m_target, 0, 0, 32, 32);
    // Here the second pair is the far corner, not a size: 24 - 8 = 16 wide and 12 - 4 = 8 high.
    const int to[2] = {24, 12};
    Tile* between = onTarget.subTileBetween(offset, to);
    EXPECT_EQ(between->width, 16);
    EXPECT_EQ(between->height, 8);
    EXPECT_TRUE(between->isVFlipped());
    expectUv(*between, {8.0 / 64, 1 - 4.0 / 32, 24.0 / 64, 1 - 12.0 / 32}, "between on a target");
    between->release();
}

TEST_F(TileTest, ColourTilesShareOneTexturePerColourInRgbaOrder)
{
    Tile* red = Tile::fromColor(r::Color(1, 0, 0, 1));
    Tile* red2 = Tile::fromColor(r::Color(1, 0, 0, 1));
    Tile* blue = Tile::fromColor(r::Color(0, 0, 1, 0.5f));
    ASSERT_NE(red, nullptr);
    ASSERT_NE(blue, nullptr);
    EXPECT_EQ(red->texture, red2->texture);
    EXPECT_NE(red->texture, blue->texture);
    // Three tiles but two textures. The count relies on no colour texture being left from an
    // earlier test, which the releaseColorTextures call at the end provides for the next one.
    ASSERT_EQ(m_backend.m_bytes.size(), 2u);
    const std::vector<uint8_t>& redBytes = m_backend.m_bytes[0];
    // The 64 bytes are 16 texels of 4 bytes. The first texel of red and the last of blue are read;
    // with red and blue exchanged, both would fail.
    ASSERT_EQ(redBytes.size(), 64u);
    EXPECT_EQ((std::vector<uint8_t>(redBytes.begin(), redBytes.begin() + 4)), (std::vector<uint8_t>{255, 0, 0, 255}));
    const std::vector<uint8_t>& blueBytes = m_backend.m_bytes[1];
    // The alpha is cut, not rounded: 0.5 * 255 = 127.5 gives 127.
    EXPECT_EQ((std::vector<uint8_t>(blueBytes.begin() + 60, blueBytes.end())), (std::vector<uint8_t>{0, 0, 255, 127}));

    EXPECT_EQ(red->x, 2);
    EXPECT_EQ(red->width, 1);
    // The tile covers one texel inside a 4 by 4 texture: from 2 / 4 to 3 / 4 on both axes.
    expectUv(*red, {0.5, 0.5, 0.75, 0.75}, "colour texel");
    EXPECT_FALSE(red->ownsTexture());
    // Kept aside because release empties the tile. The texture object itself lives on in the
    // backend's m_made, so its address stays unique for the count.
    Vantu::Texture* shared = red->texture;
    red->release();
    red2->release();
    blue->release();
    EXPECT_EQ(m_backend.destroyedCount(shared), 0) << "the shared texture outlives its tiles";
    Tile::releaseColorTextures();
    EXPECT_EQ(m_backend.destroyedCount(shared), 1);
}

TEST_F(TileTest, CreateTextureGivesAnOwningTile)
{
    // Four bytes for each of the 4 * 2 pixels. The texture data only points at this array, which
    // must outlive the createTexture calls.
    uint8_t pixels[4 * 4 * 2] = {};
    Vantu::TextureData data;
    data.m_width = 4;
    data.m_height = 2;
    data.m_depth = 1;
    data.m_images[0].m_pixels[0] = pixels;
    data.m_images[0].m_sizes[0] = sizeof(pixels);
    struct Case
    {
        r2::TexFilter filter;
        uint32_t bits;
    };
    // TF_INHERIT has nothing to inherit from here and gives the same bits as TF_NEAREST, while
    // TF_LINEAR sets none.
    for (const Case c : {Case{r2::TF_NEAREST, 0x1500}, Case{r2::TF_LINEAR, 0}, Case{r2::TF_ANISOTROPIC, 0xA00},
                         Case{r2::TF_INHERIT, 0x1500}})
    {
        Tile* t = Tile::createTexture(data, c.filter);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->flags, Tile::FromPool | Tile::OwnsTexture);
        EXPECT_EQ(t->texture->getFlags(), c.bits) << c.filter;
        EXPECT_EQ(t->width, 4);
        EXPECT_EQ(t->height, 2);
        Vantu::Texture* made = t->texture;
        Tile::destroy(t);
        EXPECT_EQ(m_backend.destroyedCount(made), 1);
    }
    // When the backend returns no texture, the caller gets null instead of a tile with an empty
    // texture.
    m_backend.m_failCreation = true;
    EXPECT_EQ(Tile::createTexture(data, r2::TF_LINEAR), nullptr);
}

TEST_F(TileTest, HashFollowsItsFormulaAndSurvivesNonFiniteValues)
{
    Tile t;
    t.u1 = 3;
    t.u2 = 0.5;
    t.v1 = 0.25;
    t.v2 = 0.125;
    t.dx = 2;
    t.dy = -1;
    // dy = -1 gives the one negative term. It passes through int64_t before uint64_t, so the
    // unsigned sum wraps as a subtraction would; the uid takes the same path.
    const uint64_t expected = (uint64_t(1) << 27) + (uint64_t(1) << 18) + uint64_t(int64_t(-(1 << 20))) + 512 + 512 +
                              3 + uint64_t(int64_t(t.uid));
    EXPECT_EQ(t.hash(), expected);
    t.texture = &m_tex;
    // The texture's address is mixed in last by exclusive or, so a null texture leaves the sum as
    // it is.
    EXPECT_EQ(t.hash(), expected ^ uint64_t(reinterpret_cast<uintptr_t>(&m_tex)));
    t.texture = nullptr;

    // Not a number, the infinities and 1e300 do not fit an integer, and converting such a double
    // directly is undefined in C++. The result does not matter here, only that computing it is
    // defined.
    t.u1 = std::numeric_limits<double>::quiet_NaN();
    t.dx = std::numeric_limits<double>::infinity();
    t.dy = -std::numeric_limits<double>::infinity();
    t.v2 = 1e300;
    (void)t.hash(); // no undefined conversion (UBSan)
}

TEST_F(TileTest, EveryTileGetsAFreshUid)
{
    Tile a;
    Tile b(a);
    Tile c(&m_tex, 0, 0);
    EXPECT_NE(a.uid, b.uid);
    EXPECT_NE(b.uid, c.uid);
    // A copy draws the next number instead of taking over its source's, so two tiles made in a row
    // differ by exactly one.
    EXPECT_EQ(b.uid - a.uid, 1);
}

} // namespace
