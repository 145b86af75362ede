/*
 * Builds, copies, measures and tears down the node that draws one tile. Most factories take a
 * bitmap from the pool and hand it a tile through setTile, while fromImageFile allocates with new.
 * The tile pointer and the ownsTile flag form one piece of state: a tile is given back only when
 * both are set, and releaseTile clears both, so disposal followed by destruction frees it once.
 * Code here that writes position or scale on an existing node also sets trsDirty to report the
 * change. Sizes and pivots are worked out from the tile's rectangle, where dx and dy are the
 * negated pivot in pixels.
 */
#include "r2/Bitmap.h"

#include "Color.h"
#include "r2/Batch.h"
#include "r2/BatchElem.h"
#include "r2/Tile.h"
#include "rd/Garbage.h"
#include "rd/Pools.h"
#include "rd/TileLib.h"
#include "rs/Timer.h"
#include "rs/Trace.h"

#include "engine_cpp/1-graphics/Texture.h"

#include <cstdio>

namespace r2 {
namespace {

constexpr const char* kDefaultName = "Bitmap";
constexpr const char* kTiledName = "Tiled Bitmap";
constexpr const char* kColoredName = "Colored Bitmap";
constexpr const char* kTexturedName = "Textured Bitmap";

// The library filter whose bits the texture carries, for loading it again alike.
TexFilter filterOf(const Vantu::Texture* texture)
{
    // A null texture counts as nearest, and so does any filter pattern other than the two tested
    // below.
    const uint32_t bits = texture ? texture->getFlags() & Vantu::kTextureFilterMask : kNearestFilterBits;
    if (bits == kLinearFilterBits)
        return TF_LINEAR;
    if (bits == kAnisotropicFilterBits)
        return TF_ANISOTROPIC;
    return TF_NEAREST;
}

// p / size, 0 for a size of 0 (an empty tile has no centre to speak of).
double ratioOf(double p, double size)
{
    return size != 0.0 ? p / size : 0.0;
}

} // namespace

// ownsTile keeps its in-class default of true, so the pooled tile goes back through releaseTile.
Bitmap::Bitmap(Node* parent) : Sprite(parent), tile(rd::Pools::tile.alloc())
{
    setName(kDefaultName);
}

Bitmap::Bitmap(Vantu::Texture* texture, Node* parent)
    : Sprite(parent),
      tile(texture ? Tile::fromTextureRect(texture, 0, 0, texture->getWidth(), texture->getHeight(), 0, 0)
                   : rd::Pools::tile.alloc())
{
    setName(kDefaultName);
}

Bitmap::Bitmap(Tile* given, Node* parent)
    : Sprite(parent), tile(given ? given : rd::Pools::tile.alloc()), ownsTile(!given)
{
    setName(kDefaultName);
}

Bitmap::~Bitmap()
{
    // Bitmaps that were never pooled end here: their tile (and its texture) would leak otherwise.
    releaseTile();
}

// ---- Factories ------------------------------------------------------------------------------

Bitmap* Bitmap::fromPoolWith(const char* name, Tile* next, bool owns, Node* parent)
{
    Bitmap* b = rd::Pools::bitmap.alloc();
    b->setName(name);
    // A pooled bitmap may still carry a tile, so setTile lets go of that one before taking the
    // next. The parent comes last and receives a node that already has its name and tile.
    b->setTile(next, owns);
    if (parent)
        parent->addChild(b);
    return b;
}

Bitmap* Bitmap::fromTile(Tile* t, Node* parent, bool owns)
{
    return fromPoolWith(kTiledName, t, owns, parent);
}

Bitmap* Bitmap::fromLib(rd::TileLib* library, const char* name, Node* parent)
{
    if (!library)
        return nullptr;
    // Should the lookup give null, the owned flag does no harm: releaseTile tests the pointer
    // before it frees.
    return fromPoolWith(kTiledName, library->getTile(name, 0, 0.0f, 0.0f, nullptr), true, parent);
}

Bitmap* Bitmap::fromLib(rd::TileLib* library, const std::string& name, Node* parent)
{
    return fromLib(library, name.c_str(), parent);
}

Bitmap* Bitmap::fromColor(const r::Color& c, Node* parent)
{
    Bitmap* b = fromPoolWith(kTiledName, Tile::fromWhiteTexture(), true, parent);
    // Replaces the name that fromPoolWith has just set.
    b->setName(kColoredName);
    b->color = c;
    // The colour is held twice, in the field and in vars, because stored scenes rebuild the bitmap
    // from the vars entry. Changing b->color later does not update that entry.
    b->vars.setColor(kBitmapColorKey, c);
    return b;
}

// The signedness of the argument picks the format. The literal 0xFF0000 is an int and lands here
// as opaque red, whereas 0xFFFF0000 does not fit an int, becomes unsigned and is read as ARGB. A
// literal such as 0x7F112233 still fits an int, so it needs a u suffix to keep its alpha.
Bitmap* Bitmap::fromColor(int32_t rgb, Node* parent)
{
    return fromColor(r::Color::fromRGB(rgb), parent);
}

Bitmap* Bitmap::fromColor(uint32_t argb, Node* parent)
{
    return fromColor(r::Color::fromARGB(argb), parent);
}

Bitmap* Bitmap::fromWhite(Node* parent)
{
    return fromColor(r::Color(1.0f, 1.0f, 1.0f, 1.0f), parent);
}

Bitmap* Bitmap::fromTexture(Vantu::Texture* texture, Node* parent)
{
    return fromPoolWith(kTexturedName, Tile::fromTexture(texture), true, parent);
}

Bitmap* Bitmap::fromPool(Node* parent)
{
    Bitmap* b = rd::Pools::bitmap.alloc();
    b->setName(kDefaultName);
    if (parent)
        parent->addChild(b);
    return b;
}

Bitmap* Bitmap::fromImageFile(const char* path, Node* parent, TexFilter filter)
{
    // Constructing a std::string from a null pointer is undefined, so a null path becomes empty
    // text for the name and the vars entry.
    const std::string text = path ? path : "";
    Bitmap* b = new Bitmap(Tile::fromFile(path, filter), parent);
    // The constructor marks a given tile as not owned; this takes it over together with the
    // texture it loaded.
    b->ownsTile = true;
    // Named after the file with an id of its own, stored as it is (prefabs keep the name).
    b->setUniqueName(text + "#" + std::to_string(getUID()));
    b->vars.setString(kBitmapPathKey, text.c_str());
    return b;
}

Bitmap* Bitmap::fromBatchElem(const BatchElem* elem)
{
    if (!elem)
        return nullptr;
    const Batch* batch = elem->batch;
    Tile* own = elem->tile ? elem->tile->clone() : nullptr;
    // The new node becomes a sibling of the batch, so the element's coordinates, which are
    // relative to the batch, need the batch's position added below. An element at x 10 in a batch
    // at x 100 ends at 110, even if the batch is scaled by 2.
    Bitmap* b = fromPoolWith(kTiledName, own, own != nullptr, batch ? batch->parent : nullptr);
    b->x = elem->x;
    b->y = elem->y;
    b->z = elem->z;
    b->useSimpleZ = elem->useSimpleZ;
    b->zTop = elem->zTopOffset;
    b->zBottom = elem->zBottomOffset;
    b->color = elem->color;
    b->alpha = elem->alpha;
    b->visible = elem->visible;
    b->scaleX = elem->scaleX;
    b->scaleY = elem->scaleY;
    b->rotation = elem->rot;
    b->blendmode = elem->blend;
    if (batch)
    {
        // Only the batch's translation: its scale and rotation are left out.
        b->x += batch->x;
        b->y += batch->y;
        b->z += batch->z;
        b->depthRead = batch->depthRead;
        b->depthWrite = batch->depthWrite;
        b->killAlpha = batch->killAlpha;
        const r::Color& tint = batch->color;
        // Tints multiply per channel: 0.5 on the element and 0.5 on the batch give 0.25.
        b->color = r::Color(b->color.r * tint.r, b->color.g * tint.g, b->color.b * tint.b, b->color.a * tint.a);
        b->alpha = batch->alpha * elem->alpha;
        if (b->blendmode == kBlendInherit)
            b->blendmode = batch->blendmode;
    }
    // Reached with the inherit value when there is no batch or the batch inherits too; plain alpha
    // blending ends the chain.
    if (b->blendmode == kBlendInherit)
        b->blendmode = Vantu::TT_ALPHA;
    b->trsDirty = true;
    return b;
}

// ---- Lifecycle ------------------------------------------------------------------------------

void Bitmap::dispose()
{
    // The disposal runs handlers that may end the node: deleted, nothing more of it is touched;
    // destroyed, it ends once this returns.
    const LifeGuard guard(*this);
    Sprite::dispose();
    if (guard.deleted())
        return;
    // Comes after Sprite::dispose, so the tile is not taken away before the handlers run.
    releaseTile();
}

void Bitmap::returnToPool()
{
    rd::Garbage::forget(this);
    // A bitmap already marked as pooled is only disposed, since releasing it again could hand the
    // same object out twice.
    if (nodeFlags & NF_InPool)
    {
        dispose();
        return;
    }
    rd::Pools::bitmap.release(this);
}

Node* Bitmap::clone(Node* target)
{
    Node* into = target ? target : rd::Pools::bitmap.alloc();
    Sprite::clone(into);
    // The target may be another kind of node, which then gets only what Sprite::clone copies.
    // Cloning onto itself is skipped because releasing the target's tile would destroy the
    // source's.
    if (Bitmap* b = dynamic_cast<Bitmap*>(into); b && b != this)
    {
        b->releaseTile();
        if (tile)
        {
            b->tile = cloneOwnedTile();
            b->ownsTile = true;
        }
    }
    return into;
}

Tile* Bitmap::cloneOwnedTile() const
{
    Tile* copy = tile->clone();
    // A texture the tile does not own can be shared, so the plain copy is enough.
    if (!tile->ownsTexture())
        return copy;
    // The source destroys its texture when it ends: the copy loads its own from the same file.
    copy->texture = nullptr;
    const char* path = vars.getString(kBitmapPathKey);
    Tile* reloaded = path && *path ? Tile::fromFile(path, filterOf(tile->texture)) : nullptr;
    if (!reloaded)
    {
        traceString(std::string("clone of ") + name.c_str() +
                    ": its texture is owned and cannot be loaded again; the clone has none");
        return copy;
    }
    // Only the texture is taken from the reloaded tile; rectangle, pivot and uv stay those of the
    // clone. The reloaded tile is stripped of texture and flag before it is destroyed, which
    // leaves the copy as the sole owner.
    copy->texture = reloaded->texture;
    copy->setOwnsTexture(true);
    reloaded->texture = nullptr;
    reloaded->setOwnsTexture(false);
    Tile::destroy(reloaded);
    return copy;
}

// ---- Tile -----------------------------------------------------------------------------------

void Bitmap::releaseTile()
{
    if (tile && ownsTile)
    {
        // The texture is reached through the tile, so it has to go first.
        if (tile->ownsTexture())
            tile->destroyTexture();
        Tile::destroy(tile);
    }
    tile = nullptr;
    ownsTile = false;
}

void Bitmap::setTile(Tile* next, bool owns)
{
    if (next == tile)
    {
        // Releasing first would free the tile being set.
        ownsTile = next && owns;
        return;
    }
    releaseTile();
    tile = next;
    ownsTile = owns;
}

void Bitmap::copyTile(Tile* other)
{
    // Writes into the tile object already held and leaves ownsTile alone. If that tile is not
    // owned, whoever else uses it sees the change too.
    if (tile && other)
        tile->copy(*other);
}

void Bitmap::copyTile(const Tile* other)
{
    if (tile && other)
        tile->copy(*other);
}

void Bitmap::setTileCopy(Tile* other)
{
    if (!other)
        return;
    if (tile)
    {
        tile->copy(*other);
        return;
    }
    tile = other->clone();
    ownsTile = true;
}

void Bitmap::cropXFrom(float ratio, Bitmap* source, bool keepEnd)
{
    if (!source || !source->tile)
        return;
    // The crop works on this bitmap's own copy of the values, so that the source keeps its full
    // tile.
    setTileCopy(source->tile);
    tile->cropX(ratio, keepEnd);
    if (keepEnd)
    {
        // With a source at x 10, a width() of 200 and a ratio of 0.25, the kept end starts at 200
        // * 0.25 + 10 = 60. Without keepEnd the node's position is left untouched.
        x = source->width() * double(ratio) + source->x;
        trsDirty = true;
    }
}

void Bitmap::cropYFrom(float ratio, Bitmap* source, bool keepEnd)
{
    if (!source || !source->tile)
        return;
    setTileCopy(source->tile);
    tile->cropY(ratio, keepEnd);
    if (keepEnd)
    {
        y = source->height() * double(ratio) + source->y;
        trsDirty = true;
    }
}

// ---- Size and pivot -------------------------------------------------------------------------

void Bitmap::setWidth(float w)
{
    if (!tile || tile->width == 0.0)
        return;
    // The tile keeps its size and only the scale changes: a width of 50 on a 200 wide tile gives
    // 0.25.
    scaleX = double(w) / tile->width;
    trsDirty = true;
}

void Bitmap::setHeight(float h)
{
    if (!tile || tile->height == 0.0)
        return;
    scaleY = double(h) / tile->height;
    trsDirty = true;
}

Vantu::Vector2 Bitmap::getCenterRatio()
{
    if (!tile)
        return {0.0f, 0.0f};
    // dx is the negated pivot, so dx -32 on a 64 wide tile gives 0.5, the middle.
    return {float(ratioOf(-tile->dx, tile->width)), float(ratioOf(-tile->dy, tile->height))};
}

void Bitmap::setCenterRatio(double rx, double ry)
{
    if (tile)
        tile->setCenterRatio(rx, ry);
}

void Bitmap::setCenterPixels(int px, int py)
{
    // Pixel 16 of a 64 wide tile becomes ratio 0.25. Going through the virtual setter lets an
    // override of it apply here as well.
    if (tile)
        setCenterRatio(ratioOf(px, tile->width), ratioOf(py, tile->height));
}

void Bitmap::getLocalContentBounds(Bounds& out)
{
    out = Bounds();
    syncAllMatrix(false);
    if (!tile)
        return;
    Vantu::Matrix44 local;
    getLocalMatrix(local);
    const float* m = local.m;
    // The pivot shifts the rectangle: dx -32 and width 64 span -32 to 32. All four corners are
    // transformed, because under rotation two opposite ones no longer give the extremes.
    const double xs[2] = {tile->dx, tile->dx + tile->width};
    const double ys[2] = {tile->dy, tile->dy + tile->height};
    for (double cy : ys)
    {
        for (double cx : xs)
        {
            const float px = float(cx), py = float(cy);
            // Homogeneous divide for a point with z 0, which is why the third column is left out;
            // w is 1 for an affine matrix.
            const float w = m[12] * px + m[13] * py + m[15];
            out.addPoint((m[0] * px + m[1] * py + m[3]) / w, (m[4] * px + m[5] * py + m[7]) / w);
        }
    }
}

std::string Bitmap::toString() const
{
    if (!tile)
        return "bmp ";
    char text[160];
    // snprintf cuts the text to the buffer and still terminates it, which matters because %f can
    // print hundreds of digits for huge values.
    std::snprintf(text, sizeof(text), "bmp %f,%f %fx%f", tile->x, tile->y, tile->width, tile->height);
    return text;
}

} // namespace r2
