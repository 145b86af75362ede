// The bitmap without a GPU: what its factories make and name, who releases its tile and the
// texture that tile owns in every lifecycle (pooled, made with new, cloned, destroyed under a
// parent or alone, in either order), sizing and pivots, bounds, crops and its debug text.

#include "r2/Batch.h"
#include "r2/BatchElem.h"
#include "r2/Bitmap.h"
#include "r2/Node.h"
#include "r2/Tile.h"
#include "TileSupport.h"

#include "rd/Anon.h"
#include "rd/Pools.h"
#include "rd/TileLib.h"
#include "rs/Trace.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using r2::Bitmap;
using r2::Tile;
using vtest::BareTexture;

// Gives each test a recording back end, a 16x16 texture that belongs to the fixture, and a hook
// that gathers trace text. The tests read two signals apart from each other: the back end's
// destroyed count for a texture, and whether a tile or bitmap is waiting in its pool. As the
// texture is a member, it outlives the bitmaps and tiles that a test body keeps on the stack.
class BitmapTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The hook captures this, so TearDown has to clear it before the fixture dies; a later
        // trace would otherwise append to a destroyed vector.
        rs::traceHook = [this](const char* text) { m_traces.emplace_back(text); };
    }
    void TearDown() override
    {
        rs::traceHook = nullptr;
        // The shared colour textures belong to this test's back end.
        Tile::releaseColorTextures();
    }

    // A pooled tile that owns a texture of the back end, as an image loaded for one bitmap.
    Tile* owningTile(uint16_t w = 16, uint16_t h = 16)
    {
        // The texture data only points at this local array, so the pixels are readable during the
        // createTexture call and not after it.
        uint8_t bytes[4] = {255, 255, 255, 255};
        Vantu::TextureData data;
        data.m_width = w;
        data.m_height = h;
        data.m_depth = 1;
        data.m_format = Vantu::TextureFormat::RGBA8;
        data.m_images[0].m_pixels[0] = bytes;
        data.m_images[0].m_sizes[0] = sizeof(bytes);
        return Tile::createTexture(data, r2::TF_LINEAR);
    }
    static bool inTilePool(const Tile* t) { return rd::Pools::tile->isWaiting(t); }
    static bool inBitmapPool(const Bitmap* b) { return rd::Pools::bitmap->isWaiting(b); }
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // without scanning the rest of the text.
    static bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

    // Counts destructions per texture, so a leak shows as 0 and a double release as 2 where a test
    // expects 1.
    vtest::TextureRecordingBackend m_backend;
    BareTexture m_tex{16, 16};
    std::vector<std::string> m_traces;
};

// Colour, texture and pool factories are checked for name, tint and ownership. Bitmaps made
// without a parent are destroyed by hand, while the two under the parent are left for it to end.
TEST_F(BitmapTest, FactoriesNameTintAndOwnAsMade)
{
    r2::Node parent;
    Bitmap* red = Bitmap::fromColor(r::Color(1, 0, 0, 0.5f), &parent);
    EXPECT_EQ(std::string(red->name.c_str()), "Colored Bitmap#" + std::to_string(red->uid));
    EXPECT_EQ(red->parent, &parent);
    EXPECT_EQ(red->color, r::Color(1, 0, 0, 0.5f));
    EXPECT_EQ(red->vars.getColor(r2::kBitmapColorKey, r::Color(0, 0, 0, 0)), r::Color(1, 0, 0, 0.5f));
    ASSERT_NE(red->tile, nullptr);
    // Owning the tile is separate from owning its texture: the bitmap gives back this tile, while
    // the white texture behind it is shared and stays until TearDown.
    EXPECT_TRUE(red->ownsTile);
    EXPECT_EQ(red->tile->width, 4.0) << "the whole 4x4 white texture";
    EXPECT_EQ(red->getType(), r2::NT_Bitmap);

    struct Case
    {
        const char* what;
        Bitmap* made;
        r::Color color;
    };
    // The casts choose the overload, and with it the meaning of the number. Signed 0x00FF00
    // carries no alpha and comes out opaque; unsigned 0x800000FF has the top byte 0x80, so its
    // alpha is 128/255, about 0.502.
    const Case colours[] = {
        {"0xRRGGBB", Bitmap::fromColor(int32_t(0x00FF00)), r::Color(0, 1, 0, 1)},
        {"0xAARRGGBB", Bitmap::fromColor(uint32_t(0x800000FF)), r::Color(0, 0, 1, 128.0f / 255.0f)},
        {"white", Bitmap::fromWhite(), r::Color(1, 1, 1, 1)},
    };
    for (const Case& c : colours)
    {
        EXPECT_NEAR(c.made->color.r, c.color.r, 1e-6) << c.what;
        EXPECT_NEAR(c.made->color.g, c.color.g, 1e-6) << c.what;
        EXPECT_NEAR(c.made->color.b, c.color.b, 1e-6) << c.what;
        // Alpha gets a wider tolerance than the colours, yet 1e-3 still tells 128/255 from a plain
        // 0.5, which lies about 0.002 away.
        EXPECT_NEAR(c.made->color.a, c.color.a, 1e-3) << c.what;
        EXPECT_TRUE(c.made->vars.has(r2::kBitmapColorKey)) << c.what;
        c.made->destroy();
    }

    Bitmap* textured = Bitmap::fromTexture(&m_tex);
    EXPECT_TRUE(startsWith(textured->name.c_str(), "Textured Bitmap#"));
    ASSERT_NE(textured->tile, nullptr);
    EXPECT_EQ(textured->tile->texture, &m_tex);
    EXPECT_FALSE(textured->tile->ownsTexture()) << "the caller's texture";
    textured->destroy();
    EXPECT_EQ(m_backend.destroyedCount(&m_tex), 0);
    // A null texture still yields a bitmap, only without a tile, so the caller has to destroy it
    // like any other.
    Bitmap* none = Bitmap::fromTexture(nullptr);
    EXPECT_EQ(none->tile, nullptr);
    none->destroy();

    Bitmap* pooled = Bitmap::fromPool(&parent);
    EXPECT_TRUE(startsWith(pooled->name.c_str(), "Bitmap#"));
    EXPECT_EQ(pooled->parent, &parent);
    // Neither child was destroyed by the test, so finding both in the pool afterwards shows that
    // the parent ended them.
    parent.destroyAllChildren();
    EXPECT_TRUE(inBitmapPool(red));
    EXPECT_TRUE(inBitmapPool(pooled));
}

TEST_F(BitmapTest, FromLibTakesTheLibrarysTileAndNothingWithoutALibrary)
{
    // Counted before the call with a null library: a bitmap taken from the pool and then dropped
    // would return null just the same, but would change one of these sizes.
    const size_t waiting = rd::Pools::bitmap->pooled.size();
    const size_t active = rd::Pools::bitmap->active.size();
    EXPECT_EQ(Bitmap::fromLib(nullptr, "blob"), nullptr);
    EXPECT_EQ(rd::Pools::bitmap->pooled.size(), waiting);
    EXPECT_EQ(rd::Pools::bitmap->active.size(), active);

    rd::TileLib lib;
    lib.pages.push_back(&m_tex);
    lib.pageTiles.push_back(Tile::fromTexture(&m_tex));
    // The 4 and the first 8 come back below as the tile's x and width, which shows that the bitmap
    // got this frame and not the whole page.
    lib.addFrame("blob", 0, 4, 2, 8, 6, 0, 0, 8, 6);
    Bitmap* b = Bitmap::fromLib(&lib, std::string("blob"));
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->tile, nullptr);
    EXPECT_TRUE(startsWith(b->name.c_str(), "Tiled Bitmap#"));
    EXPECT_TRUE(b->ownsTile);
    EXPECT_EQ(b->tile->texture, &m_tex);
    EXPECT_EQ(b->tile->width, 8.0);
    EXPECT_EQ(b->tile->x, 4.0);
    Tile* held = b->tile;
    b->destroy();
    EXPECT_TRUE(inTilePool(held)) << "an owned tile goes back with the bitmap";
    EXPECT_EQ(m_backend.destroyedCount(&m_tex), 0) << "the atlas page stays";

    // An unknown name differs from a null library: the bitmap exists and only its tile is null, so
    // callers must check the tile as well.
    Bitmap* unknown = Bitmap::fromLib(&lib, "nothing");
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->tile, nullptr);
    unknown->destroy();
}

// Every way a bitmap ends releases an owned tile and its texture exactly once, and never a tile
// it does not own.
TEST_F(BitmapTest, LifecyclesReleaseOwnedTilesAndTexturesOnce)
{
    // parentFirst may be set only together with underParent, because that branch of the loop calls
    // destroy on the parent without checking it for null.
    struct Case
    {
        const char* what;
        bool pooled;
        bool underParent;
        bool parentFirst;
    };
    const Case cases[] = {
        {"new, destroyed alone", false, false, false},
        {"new, destroyed before its parent", false, true, false},
        {"new, ended with its parent", false, true, true},
        {"pooled, destroyed alone", true, false, false},
        {"pooled, destroyed before its parent", true, true, false},
        {"pooled, ended with its parent", true, true, true},
    };
    for (const Case& c : cases)
    {
        r2::Node* parent = c.underParent ? new r2::Node() : nullptr;
        Tile* owned = owningTile();
        // Remembered before anything ends, since the tile goes back to the pool and its texture
        // field can't be relied on after that.
        Vantu::Texture* texture = owned->texture;
        Bitmap* b = nullptr;
        if (c.pooled)
            b = Bitmap::fromTile(owned, parent, true);
        else
        {
            b = new Bitmap(parent);
            b->setTile(owned, true);
        }
        if (c.parentFirst)
            parent->destroy();
        else
        {
            // With the bitmap gone first, the parent must no longer hold it as a child; ending it
            // a second time would raise the destroyed count to 2.
            b->destroy();
            if (parent)
                parent->destroy();
        }
        EXPECT_EQ(m_backend.destroyedCount(texture), 1) << c.what;
        EXPECT_TRUE(inTilePool(owned)) << c.what;
        // The expected value is the pooled flag itself: a bitmap made with new must not slip into
        // the pool when it ends.
        EXPECT_EQ(inBitmapPool(b), c.pooled) << c.what;
    }

    // Not owned: the tile and its texture outlive the bitmap, pooled or not.
    Tile* kept = owningTile();
    Bitmap* pooled = Bitmap::fromTile(kept, nullptr, false);
    // Dispose lets go of the tile pointer even when the tile isn't owned, and destroy must still
    // work on a bitmap already disposed.
    pooled->dispose();
    EXPECT_EQ(pooled->tile, nullptr);
    pooled->destroy();
    // This constructor borrows the tile. Tests that pass it a new Tile therefore set ownsTile by
    // hand, or the tile would not be released with the bitmap.
    auto* plain = new Bitmap(kept);
    EXPECT_FALSE(plain->ownsTile);
    plain->destroy();
    EXPECT_FALSE(inTilePool(kept));
    EXPECT_EQ(m_backend.destroyedCount(kept->texture), 0);
    // No bitmap ever owned this tile, so the test must end it itself.
    Tile::destroy(kept);

    // A pooled bitmap ended twice releases nothing twice.
    Tile* twice = owningTile();
    Vantu::Texture* twiceTexture = twice->texture;
    Bitmap* again = Bitmap::fromTile(twice, nullptr, true);
    // The second call is possible because a destroyed pooled bitmap waits in the pool and its
    // memory stays valid; don't copy this pattern for a bitmap made with new.
    again->destroy();
    again->destroy();
    EXPECT_EQ(m_backend.destroyedCount(twiceTexture), 1);
}

TEST_F(BitmapTest, SetTileReleasesTheOldTileButNeverTheOneItSets)
{
    Bitmap b;
    Tile* first = b.tile;
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(b.ownsTile) << "the constructor's pooled tile";
    Tile* next = owningTile();
    b.setTile(next, true);
    EXPECT_TRUE(inTilePool(first));
    // Releasing the old tile before comparing pointers would send this very tile to the pool and
    // leave the bitmap holding it.
    b.setTile(next, true);
    EXPECT_EQ(b.tile, next);
    EXPECT_FALSE(inTilePool(next)) << "setting the held tile again keeps it";
    EXPECT_EQ(m_backend.destroyedCount(next->texture), 0);

    // copyTile writes into the held tile; setTileCopy also makes one when there is none.
    Tile source(&m_tex, 2, 4, 8, 8, -4, -4);
    b.copyTile(&source);
    EXPECT_EQ(b.tile, next);
    EXPECT_EQ(b.tile->texture, &m_tex) << "the owned texture is replaced (and destroyed)";
    EXPECT_EQ(m_backend.destroyedCount(&m_tex), 0);
    EXPECT_EQ(b.tile->dx, -4.0);
    // The cast picks the tile constructor over the one that takes a parent node. The releaseTile
    // that follows makes the starting state certain: no tile at all.
    Bitmap empty(static_cast<Tile*>(nullptr));
    empty.releaseTile();
    empty.copyTile(&source);
    EXPECT_EQ(empty.tile, nullptr);
    empty.setTileCopy(&source);
    ASSERT_NE(empty.tile, nullptr);
    EXPECT_NE(empty.tile, &source);
    EXPECT_TRUE(empty.ownsTile);
    EXPECT_EQ(empty.tile->width, 8.0);
}

// A clone has a tile of its own and never a texture its source owns.
TEST_F(BitmapTest, ClonesOwnTheirTileAndNeverShareAnOwnedTexture)
{
    Bitmap* plain = Bitmap::fromTexture(&m_tex);
    plain->x = 12;
    auto* copy = static_cast<Bitmap*>(plain->clone());
    ASSERT_NE(copy->tile, nullptr);
    EXPECT_NE(copy->tile, plain->tile);
    // Sharing is allowed here because neither tile owns the texture, so ending either bitmap
    // leaves it alone.
    EXPECT_EQ(copy->tile->texture, &m_tex);
    EXPECT_TRUE(copy->ownsTile);
    EXPECT_EQ(copy->x, 12);
    plain->destroy();
    EXPECT_EQ(copy->tile->texture, &m_tex);
    copy->destroy();

    // A source without a tile gives a clone without one (the target's old tile released).
    Bitmap* bare = Bitmap::fromTexture(nullptr);
    Bitmap* target = Bitmap::fromTexture(&m_tex);
    Tile* old = target->tile;
    // Cloning into a given target returns that target. Its old tile was remembered above because
    // the clone clears the pointer.
    EXPECT_EQ(bare->clone(target), target);
    EXPECT_EQ(target->tile, nullptr);
    EXPECT_TRUE(inTilePool(old));
    bare->destroy();
    target->destroy();

    // An owned texture without a file to load again: the clone goes without, and ending the
    // source destroys the texture once, under no one else.
    Bitmap* owner = Bitmap::fromTile(owningTile(), nullptr, true);
    Vantu::Texture* texture = owner->tile->texture;
    // A shared pointer would dangle once the owner ends, or be destroyed twice. The clone keeps
    // the tile's geometry, 16 wide, but has a null texture.
    auto* orphan = static_cast<Bitmap*>(owner->clone());
    ASSERT_NE(orphan->tile, nullptr);
    EXPECT_EQ(orphan->tile->texture, nullptr);
    EXPECT_FALSE(orphan->tile->ownsTexture());
    EXPECT_EQ(orphan->tile->width, 16.0);
    owner->destroy();
    orphan->destroy();
    EXPECT_EQ(m_backend.destroyedCount(texture), 1);

    // Cloned into a plain node: the sprite part only, nothing released.
    Bitmap* source = Bitmap::fromTexture(&m_tex);
    r2::Node node;
    {
        // The capture lives only in this block, so the count of one belongs to this clone call
        // alone.
        vtest::AssertCapture asserts;
        EXPECT_EQ(source->clone(&node), &node);
        EXPECT_EQ(asserts.count(), 1u) << "not a sprite: reported";
    }
    source->destroy();
    EXPECT_EQ(m_backend.destroyedCount(&m_tex), 0);
}

TEST_F(BitmapTest, SizePivotAndZeroSizedTiles)
{
    // The offset is minus the ratio times the size, so -8 on a 16 pixel tile reads back as 8 / 16
    // = 0.5.
    Bitmap b(new Tile(&m_tex, 0, 0, 16, 16, -8, -8));
    b.ownsTile = true;
    const Vantu::Vector2 centre = b.getCenterRatio();
    EXPECT_FLOAT_EQ(centre.x, 0.5f);
    EXPECT_FLOAT_EQ(centre.y, 0.5f);
    b.setCenterRatio(0, 0);
    EXPECT_EQ(b.tile->dx, 0.0);
    EXPECT_EQ(b.tile->dy, 0.0);
    // 0.25 x 16 gives dx -4 and 1.0 x 16 gives dy -16. The pixel version below just negates its
    // arguments.
    b.setCenterRatio(Vantu::Vector2{0.25f, 1.0f});
    EXPECT_EQ(b.tile->dx, -4.0);
    EXPECT_EQ(b.tile->dy, -16.0);
    b.setCenterPixels(4, 12);
    EXPECT_EQ(b.tile->dx, -4.0);
    EXPECT_EQ(b.tile->dy, -12.0);
    // Sizes are reached through the scale and the tile stays as it is: 32 / 16 = 2 and 8 / 16 =
    // 0.5.
    b.setWidth(32);
    b.setHeight(8);
    EXPECT_EQ(b.scaleX, 2.0);
    EXPECT_EQ(b.scaleY, 0.5);

    // A zero-size tile leaves the scale alone and has no centre (never inf or NaN).
    Bitmap empty;
    // A scale other than the default 1 shows that setWidth leaves the value alone and doesn't
    // reset it; dividing 32 by a width of 0 would give infinity.
    empty.scaleX = 3;
    empty.setWidth(32);
    empty.setHeight(32);
    EXPECT_EQ(empty.scaleX, 3.0);
    EXPECT_EQ(empty.scaleY, 1.0);
    empty.setCenterPixels(5, 5);
    const Vantu::Vector2 none = empty.getCenterRatio();
    EXPECT_EQ(none.x, 0.0f);
    EXPECT_EQ(none.y, 0.0f);
    EXPECT_TRUE(std::isfinite(empty.tile->dx));

    // Without a tile nothing changes.
    Bitmap bare(static_cast<Tile*>(nullptr));
    bare.releaseTile();
    bare.setWidth(10);
    bare.setCenterRatio(0.5, 0.5);
    EXPECT_EQ(bare.scaleX, 1.0);
    EXPECT_EQ(bare.getCenterRatio().x, 0.0f);
}

TEST_F(BitmapTest, ContentBoundsMapTheQuadIntoTheParentsSpace)
{
    struct Case
    {
        const char* what;
        double x, y, scale, rotation, pdx, pdy;
        r2::Bounds expected;
    };
    const double quarter = M_PI / 2;
    // In the first row 16 x 2 = 32 is added to 10 and 20, giving 42 and 52. A quarter turn sends
    // (x, y) to (-y, x), so y from 0 to 16 becomes x from -16 to 0, and adding 100 gives 84 to
    // 100.
    const Case cases[] = {
        {"placed and scaled", 10, 20, 2, 0, 0, 0, {10, 20, 42, 52}},
        {"pivot in the middle", 0, 0, 1, 0, -8, -8, {-8, -8, 8, 8}},
        {"a quarter turn", 100, 0, 1, quarter, 0, 0, {84, 0, 100, 16}},
    };
    for (const Case& c : cases)
    {
        Bitmap b(new Tile(&m_tex, 0, 0, 16, 16, int(c.pdx), int(c.pdy)));
        b.ownsTile = true;
        b.setPos(c.x, c.y);
        b.setScale(c.scale, c.scale);
        b.setRotation(c.rotation);
        r2::Bounds out;
        b.getLocalContentBounds(out);
        EXPECT_NEAR(out.xMin, c.expected.xMin, 1e-4) << c.what;
        EXPECT_NEAR(out.yMin, c.expected.yMin, 1e-4) << c.what;
        EXPECT_NEAR(out.xMax, c.expected.xMax, 1e-4) << c.what;
        EXPECT_NEAR(out.yMax, c.expected.yMax, 1e-4) << c.what;
    }
    Bitmap bare(static_cast<Tile*>(nullptr));
    bare.releaseTile();
    // Starts as a non-empty box, so the checks prove that a bitmap without a tile resets the
    // output and doesn't merely leave it untouched.
    r2::Bounds out(0, 0, 1, 1);
    bare.getLocalContentBounds(out);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_EQ(out, r2::Bounds());
}

TEST_F(BitmapTest, CropsTakeTheSourcesTileAndPlaceTheKeptEnd)
{
    Bitmap source(new Tile(&m_tex, 0, 0, 16, 16));
    source.ownsTile = true;
    source.setPos(10, 30);
    Bitmap left;
    // False keeps the first part: 16 x 0.25 = 4 pixels, ending at u 0.25. The position isn't taken
    // over, so x stays 0 although the source is at 10.
    left.cropXFrom(0.25f, &source, false);
    EXPECT_EQ(left.tile->width, 4.0);
    EXPECT_NEAR(left.tile->u2, 0.25, 1e-9);
    EXPECT_EQ(left.x, 0.0);
    Bitmap right;
    // True keeps the rest, 12 pixels from u 0.25 on, and moves it to where that part sat in the
    // source: 16 x 0.25 + 10 = 14.
    right.cropXFrom(0.25f, &source, true);
    EXPECT_EQ(right.tile->width, 12.0);
    EXPECT_NEAR(right.tile->u1, 0.25, 1e-9);
    EXPECT_EQ(right.x, 14.0) << "source width x ratio + source x";
    Bitmap bottom;
    // The same rule downwards: 16 x 0.5 + 30 = 38, with 8 pixels of height left.
    bottom.cropYFrom(0.5f, &source, true);
    EXPECT_EQ(bottom.tile->height, 8.0);
    EXPECT_EQ(bottom.y, 38.0);
    EXPECT_EQ(source.tile->width, 16.0) << "the source stays whole";
    Bitmap untouched;
    untouched.cropXFrom(0.5f, nullptr, true);
    EXPECT_EQ(untouched.tile->width, 0.0);
}

TEST_F(BitmapTest, FromBatchElemTakesTheElementsLookAndAClonedTile)
{
    // The batch gets a parent because the new bitmap is expected to become the batch's sibling,
    // not its child.
    r2::Node root;
    auto* batch = new r2::Batch(&root);
    batch->setPos(100, 200);
    batch->z = 3;
    batch->scaleX = 4;
    batch->rotation = 1;
    // Tints multiply per channel with the element's (1, 0.5, 1, 1), giving (0.5, 0.5, 1, 0.5). The
    // separate alphas multiply too: 0.5 x 0.5 = 0.25.
    batch->color = r::Color(0.5f, 1, 1, 0.5f);
    batch->alpha = 0.5;
    batch->blendmode = Vantu::TT_ADD;
    batch->depthRead = batch->depthWrite = batch->killAlpha = true;

    r2::BatchElem* e = batch->alloc(nullptr);
    e->tile->setTextureRect(&m_tex, 2, 4, 8, 6);
    e->tile->dx = -4;
    e->x = 1;
    e->y = 2;
    e->z = 5;
    e->useSimpleZ = false;
    e->zTopOffset = 7;
    e->zBottomOffset = 9;
    e->color = r::Color(1, 0.5f, 1, 1);
    e->alpha = 0.5f;
    e->scaleX = 2;
    e->scaleY = 3;
    e->rot = 0.25f;
    e->visible = false;

    Bitmap* b = Bitmap::fromBatchElem(e);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(startsWith(b->name.c_str(), "Tiled Bitmap"));
    EXPECT_EQ(b->parent, &root) << "placed beside the batch";
    // Positions add up: 100 + 1, 200 + 2, and 3 + 5 for z. Had the batch's scale of 4 been
    // applied, scaleX would be 8 and not 2.
    EXPECT_DOUBLE_EQ(b->x, 101) << "the batch's translation only";
    EXPECT_DOUBLE_EQ(b->y, 202);
    EXPECT_DOUBLE_EQ(b->z, 8);
    EXPECT_DOUBLE_EQ(b->scaleX, 2) << "the batch's scale is left out";
    EXPECT_DOUBLE_EQ(b->scaleY, 3);
    EXPECT_DOUBLE_EQ(b->rotation, 0.25) << "and its rotation";
    EXPECT_FALSE(b->useSimpleZ);
    EXPECT_EQ(b->zTop, 7.0f);
    EXPECT_EQ(b->zBottom, 9.0f);
    EXPECT_EQ(b->color, r::Color(0.5f, 0.5f, 1, 0.5f));
    EXPECT_DOUBLE_EQ(b->alpha, 0.25);
    EXPECT_FALSE(b->visible);
    EXPECT_EQ(b->blendmode, Vantu::TT_ADD) << "Inherit takes the batch's blend";
    EXPECT_TRUE(b->depthRead && b->depthWrite && b->killAlpha);

    ASSERT_NE(b->tile, nullptr);
    EXPECT_NE(b->tile, e->tile) << "a tile of its own";
    EXPECT_TRUE(b->ownsTile);
    EXPECT_EQ(b->tile->texture, &m_tex);
    EXPECT_EQ(b->tile->x, 2.0);
    EXPECT_EQ(b->tile->width, 8.0);
    EXPECT_EQ(b->tile->dx, -4.0);

    // The element, then its batch, end: the bitmap keeps a whole tile (ASan checks the reads).
    e->destroy();
    EXPECT_FALSE(inTilePool(b->tile)) << "the element gave back its own tile only";
    EXPECT_EQ(b->tile->width, 8.0);
    r2::BatchElem* second = batch->alloc(nullptr);
    second->tile->setTextureRect(&m_tex, 0, 0, 16, 16);
    second->blend = Vantu::TT_MULTIPLY;
    Bitmap* fromSecond = Bitmap::fromBatchElem(second);
    EXPECT_EQ(fromSecond->blendmode, Vantu::TT_MULTIPLY) << "an explicit blend stays";
    // Ends the batch while an element is still alive in it. The bitmap made from that element must
    // keep its tile, which a borrowed pointer would not survive.
    delete batch;
    EXPECT_FALSE(inTilePool(fromSecond->tile));
    EXPECT_EQ(fromSecond->tile->width, 16.0);
    EXPECT_EQ(fromSecond->tile->texture, &m_tex);
    b->dispose();
    EXPECT_EQ(b->tile, nullptr);
    b->destroy();
    fromSecond->destroy();

    // Alone: Inherit becomes Alpha, and no parent.
    r2::BatchElem alone(nullptr);
    Bitmap* c = Bitmap::fromBatchElem(&alone);
    EXPECT_EQ(c->blendmode, Vantu::TT_ALPHA);
    EXPECT_EQ(c->parent, nullptr);
    EXPECT_NE(c->tile, alone.tile);
    c->destroy();

    // An element without a tile gives a bitmap without one; no element gives no bitmap.
    alone.setTile(nullptr, false);
    Bitmap* bare = Bitmap::fromBatchElem(&alone);
    EXPECT_EQ(bare->tile, nullptr);
    EXPECT_FALSE(bare->ownsTile);
    bare->destroy();
    EXPECT_EQ(Bitmap::fromBatchElem(nullptr), nullptr);
}

TEST_F(BitmapTest, TextsAndAMissingImageFile)
{
    Bitmap b(new Tile(&m_tex, 0, 0, 16, 16));
    b.ownsTile = true;
    // Numbers are printed with six decimals. Without a tile only the prefix remains, including its
    // trailing space.
    EXPECT_EQ(b.toString(), "bmp 0.000000,0.000000 16.000000x16.000000");
    b.releaseTile();
    EXPECT_EQ(b.toString(), "bmp ");

    // Stays in scope to the end of the test, so assertions raised while the missing file is
    // handled are captured.
    vtest::AssertCapture quiet;
    Bitmap* missing = Bitmap::fromImageFile("images/none.png", nullptr, r2::TF_LINEAR);
    ASSERT_NE(missing, nullptr);
    ASSERT_NE(missing->tile, nullptr);
    EXPECT_EQ(missing->tile->texture, nullptr) << "draws nothing";
    EXPECT_TRUE(missing->ownsTile);
    const std::string name = missing->name.c_str();
    EXPECT_TRUE(startsWith(name, "images/none.png#"));
    // The number in the name is not the bitmap's uid, unlike the name that fromColor gives, so
    // don't look such a bitmap up by it.
    EXPECT_NE(name, "images/none.png#" + std::to_string(missing->uid)) << "an id of its own";
    // The path is stored even though no texture could be loaded.
    EXPECT_STREQ(missing->vars.getString(r2::kBitmapPathKey), "images/none.png");
    Tile* held = missing->tile;
    missing->destroy();
    EXPECT_TRUE(inTilePool(held)) << "a bitmap made with new frees its tile too";
}

} // namespace
