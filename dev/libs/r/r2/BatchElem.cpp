/*
 * Keeps one textured quad of a batch: its placement, colour and tile, its life between pool and
 * batch, and the vertices and indices it emits. Drawing asks isDrawn whether the quad belongs in
 * the current pass, and pushQuad or pushQuadAlt then appends it through emitQuad, already placed
 * in batch space. Tile ownership runs through everything: ownsTile decides whether letting go of a
 * tile also destroys it. An element's end goes through destroy, which disposes it and then keeps,
 * pools or deletes it according to beFlags. Unlinking has to come before the list links are
 * cleared, so reset and dispose go through removeFromBatch.
 */
#include "r2/BatchElem.h"

#include "r2/Batch.h"
#include "r2/Bitmap.h"
#include "r2/Node.h"
#include "r2/RenderContext.h"
#include "r2/Tile.h"

#include "engine_cpp/1-graphics/GraphicEnums.h"
#include "rd/Garbage.h"
#include "rd/Pools.h"
#include "rd/TileLib.h"
#include "rs/Timer.h"

#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace r2 {

namespace {

// The element's rotation reaches the engine's z rotation in degrees, as the node's does.
constexpr float kRadToDeg = 57.295776f;

// Rotation times scale, the 2 x 2 part of the element matrix, through degrees as nodes round it.
struct ElemLinearPart
{
    float a, b, c, d;
};
// Returns the rows (a, b) and (c, d), so x' = a*x + b*y and y' = c*x + d*y. With scaleX 2, scaleY
// 3 and a quarter turn, cos is about 0 and sin about 1, giving roughly (0, -3, 2, 0): the point
// (1, 0) lands at (0, 2).
ElemLinearPart elemLinearPart(float scaleX, float scaleY, float rot)
{
    const float degrees = rot * kRadToDeg;
    // An unrotated element takes its scale exactly, without any trigonometry.
    if (degrees == 0.0f)
        return {scaleX, 0.0f, 0.0f, scaleY};
    const float rad = degrees * Vantu::kDegToRad;
    const float cs = std::cos(rad), sn = std::sin(rad);
    return {cs * scaleX, -sn * scaleY, sn * scaleX, cs * scaleY};
}
// The constant normal of the vertex format with normals.
constexpr float kQuadNormal[3] = {-1.0f, 0.0f, 0.0f};

bool isDepthBlend(int32_t mode)
{
    return mode == Vantu::TT_OPAQUE || mode == Vantu::TT_CLIP_ALPHA;
}

} // namespace

void BatchElem::installServiceHooks()
{
    // Checked at every construction: harnesses clear these hooks between tests.
    if (!rd::Garbage::elemDestroyer())
        rd::Garbage::setDestroyers(rd::Garbage::nodeDestroyer(), [](BatchElem* e) { e->destroy(); });
}

BatchElem::BatchElem()
{
    installServiceHooks();
    uid = getUID();
}

BatchElem::BatchElem(Tile* t, Batch* b, double p) : BatchElem()
{
    // A tile passed in stays on loan: ownsTile keeps its default of false, so the caller must keep
    // that tile alive while the element uses it.
    if (t)
        tile = t;
    else
    {
        tile = rd::Pools::tile.alloc();
        ownsTile = true;
    }
    // Set before add, so the batch already sees the final priority when it takes the element in.
    priority = p;
    if (b)
        b->add(this);
}

// beFlags, batch and the list links are not copied. A copy of a pooled element therefore lacks
// OrigFromPool, and its destroy deletes it instead of sending it to a pool it never came from.
BatchElem::BatchElem(const BatchElem& o) : BatchElem()
{
    name = o.name;
    x = o.x;
    y = o.y;
    z = o.z;
    useSimpleZ = o.useSimpleZ;
    zTopOffset = o.zTopOffset;
    zBottomOffset = o.zBottomOffset;
    scaleX = o.scaleX;
    scaleY = o.scaleY;
    rot = o.rot;
    alpha = o.alpha;
    color = o.color;
    priority = o.priority;
    visible = o.visible;
    blend = o.blend;
    tile = o.tile ? o.tile->clone() : rd::Pools::tile.alloc();
    ownsTile = true;
    vars = o.vars;
}

void (*BatchElem::endHook)(BatchElem* elem) = nullptr;

// The life block is made on the first watch, starting at 0 references and raised to 1 at once; a
// second watch shares the same block and raises it to 2. A null result stands for an element that
// has already ended. The const_cast is needed because taking a reference to a const element may
// still have to create its block.
LifeBlock* life::watch(const BatchElem* elem)
{
    // One back in its pool is watched as already ended.
    if (!elem || elem->isInPool())
        return nullptr;
    BatchElem& e = const_cast<BatchElem&>(*elem);
    if (!e.m_life)
        e.m_life = new LifeBlock{elem, 0};
    ++e.m_life->refs;
    return e.m_life;
}

BatchElem::~BatchElem()
{
    // References are ended first, so nothing reached from endHook or the unlinking below can still
    // find this element through one.
    endRefs();
    // The hook runs while the tile, vars and batch link are still in place, so a tool can read
    // them one last time.
    if (endHook)
        endHook(this);
    vars.clear();
    // Inside a destructor virtual calls stop at this class, so an override in a derived class does
    // not run here.
    removeFromBatch();
    destroyOwnedTile();
    destroyed = true;
    visible = false;
    batch = nullptr;
    prev = next = nullptr;
    rd::Garbage::forget(this);
}

BatchElem* BatchElem::fromPool()
{
    return rd::Pools::batchElem.alloc();
}

BatchElem* BatchElem::fromLib(rd::TileLib* lib, const char* tileName, Batch* b)
{
    BatchElem* e = fromPool();
    if (lib)
        lib->getTile(tileName, 0, 0.0f, 0.0f, e->tile);
    if (b)
        b->add(e);
    return e;
}

// ---- Pools ------------------------------------------------------------------------------------

bool BatchElem::isInPool() const
{
    return (beFlags & NF_InPool) != 0;
}

// The order matters: reset destroys an owned tile and drops flags outside its mask, so the new
// tile is set after it. The fresh uid tells this life apart from the previous one, and
// OrigFromPool makes a later destroy come back to the pool.
void BatchElem::onTakenFromPool()
{
    endRefs();
    beFlags &= ~uint32_t(NF_InPool);
    blend = kBlendInherit;
    reset();
    uid = getUID();
    beFlags |= NF_OrigFromPool;
    setTile(Tile::fromTextureRect(nullptr, 0, 0, -1, -1), true);
}

void BatchElem::resetForPool()
{
    endRefs();
    // reset clears destroyed, so the mark is saved around it; a pooled element can still be
    // recognised as ended until it is taken out again.
    const bool wasDestroyed = destroyed;
    reset();
    destroyed = wasDestroyed;
}

void BatchElem::park()
{
    endRefs();
    x = y = z = float(kParkedPosition);
}

void BatchElem::returnToPool()
{
    // References end and the queue entry is dropped even when the element is already pooled; only
    // the release is skipped then, since releasing twice could hand one element to two owners.
    endRefs();
    // Whatever queued it, the element's next owner must not be destroyed by that entry.
    rd::Garbage::forget(this);
    if (isInPool())
        return;
    rd::Pools::batchElem.release(this);
}

// ---- Tweening ---------------------------------------------------------------------------------

double BatchElem::getValue(int32_t var)
{
    switch (var)
    {
    case rs::VX: return x;
    case rs::VY: return y;
    case rs::VZ: return z;
    case rs::VScaleX: return scaleX;
    case rs::VScaleY: return scaleY;
    case rs::VAlpha: return alpha;
    case rs::VRotation: return rot;
    case rs::VR: return color.r;
    case rs::VG: return color.g;
    case rs::VB: return color.b;
    case rs::VA: return color.a;
    case rs::VScale: return (double(scaleX) + double(scaleY)) / 2.0;
    case rs::VWidth: return getWidth();
    case rs::VHeight: return getHeight();
    default: return 0.0;
    }
}

void BatchElem::setValue(int32_t var, double value)
{
    const float v = float(value);
    switch (var)
    {
    case rs::VX: x = v; break;
    case rs::VY: y = v; break;
    case rs::VZ: z = v; break;
    case rs::VScaleX: scaleX = v; break;
    case rs::VScaleY: scaleY = v; break;
    // Opacity is held at 0 or above but has no upper limit, so a value above 1 can strengthen a
    // faint colour alpha.
    case rs::VAlpha: alpha = v < 0.0f ? 0.0f : v; break;
    case rs::VRotation: rot = v; break;
    case rs::VR: color.r = v; break;
    case rs::VG: color.g = v; break;
    case rs::VB: color.b = v; break;
    case rs::VA: color.a = v; break;
    case rs::VScale: scaleX = scaleY = v; break;
    case rs::VWidth: setWidth(value); break;
    case rs::VHeight: setHeight(value); break;
    default: break;
    }
}

// ---- Lifecycle --------------------------------------------------------------------------------

void BatchElem::destroyOwnedTile()
{
    if (tile && ownsTile)
        Tile::destroy(tile);
    tile = nullptr;
    ownsTile = false;
}

void BatchElem::reset()
{
    // Goes first because the batch needs the links and priority still intact to unlink the
    // element; both are wiped further down.
    removeFromBatch();
    // Pooled elements are reset on the way back and again on the way out: an empty name is
    // left as it is rather than rewritten each time.
    if (*name.c_str())
        name.set("");
    color = r::Color();
    x = y = z = 0.0f;
    scaleX = scaleY = 1.0f;
    rot = 0.0f;
    alpha = 1.0f;
    priority = 0.0;
    visible = true;
    blend = kBlendInherit;
    // A tile the element does not own belongs to someone else (a library, a slice): let go only.
    destroyOwnedTile();
    if (!vars.isEmpty())
        vars.clear();
    prev = next = nullptr;
    // The pool's marks stay: a pooled element that lost OrigFromPool would be deleted by a
    // second destroy while its pool still lists it.
    beFlags &= kElemFlagsKeptByReset;
    // With this on, emitQuad uses zero depth offsets whatever zTopOffset and zBottomOffset still
    // hold, so code that turns it off must set both offsets.
    useSimpleZ = true;
    batch = nullptr;
    destroyed = false;
}

void BatchElem::removeFromBatch()
{
    if (batch)
        batch->remove(this);
    batch = nullptr;
}

// Position, scale and colour survive, and references are not ended here: destroy does that only
// for elements it pools or deletes.
void BatchElem::dispose()
{
    if (!vars.isEmpty())
        vars.clear();
    removeFromBatch();
    destroyOwnedTile();
    destroyed = true;
    visible = false;
}

void BatchElem::destroy()
{
    // Already back in its pool: it was ended before, by whoever destroyed it first.
    if (isInPool())
        return;
    dispose();
    // A kept element stops here, disposed but still allocated, with its references left as they
    // were; its owner decides when it really goes.
    if (beFlags & kElemKeptByDestroy)
        return;
    endRefs();
    // returnToPool is virtual, so a kind with its own pool goes back there. The caller must not
    // touch the element after either branch.
    if (beFlags & NF_OrigFromPool)
        returnToPool();
    else
        delete this;
}

void BatchElem::update(double) {}

// ---- Tile and size ----------------------------------------------------------------------------

void BatchElem::setTile(Tile* t, bool owns)
{
    // Setting the tile already held does not destroy it; only the ownership changes. A null tile
    // is never marked as owned.
    if (tile && ownsTile && tile != t)
        Tile::destroy(tile);
    tile = t;
    ownsTile = t ? owns : false;
}

double BatchElem::getWidth() const
{
    return tile ? double(scaleX) * tile->width : 0.0;
}

double BatchElem::getHeight() const
{
    return tile ? double(scaleY) * tile->height : 0.0;
}

void BatchElem::setWidth(double w)
{
    // Size is stored only as scale: a tile 32 wide set to 48 gives scaleX 1.5. Without a tile, or
    // with one of zero width, the scale becomes 0 instead of dividing by zero.
    scaleX = (tile && tile->width != 0.0) ? float(w / tile->width) : 0.0f;
}

void BatchElem::setHeight(double h)
{
    scaleY = (tile && tile->height != 0.0) ? float(h / tile->height) : 0.0f;
}

void BatchElem::setSize(double w, double h)
{
    setWidth(w);
    setHeight(h);
}

void BatchElem::setCenterRatio(double rx, double ry)
{
    if (tile)
        tile->setCenterRatio(rx, ry);
}

// ---- Order and identity -----------------------------------------------------------------------

void BatchElem::setPriority(double p)
{
    // A linked element must change priority through its batch, which keeps its list ordered by it;
    // writing the field directly would leave the element in its old place.
    if (batch)
        batch->setElemPriority(this, p);
    else
        priority = p;
}

// Prefix "spark" and uid 12 give "spark12"; a null prefix gives the number alone. A pooled element
// gets a new uid in each life, so the name is only good for the current one.
void BatchElem::setNameWithUid(const char* prefix)
{
    name.set((std::string(prefix ? prefix : "") + std::to_string(uid)).c_str());
}

void BatchElem::setFromBitmap(const Bitmap& b)
{
    name = b.name;
    x = float(b.x);
    y = float(b.y);
    z = float(b.z);
    zTopOffset = b.zTop;
    zBottomOffset = b.zBottom;
    useSimpleZ = b.useSimpleZ;
    blend = b.blendmode;
    color = b.color;
    // The node's pool marks describe the node's pool: taken over, they would send this element
    // to a pool that never gave it, or delete one its pool still lists.
    beFlags = (b.nodeFlags & ~kElemFlagsKeptByReset) | (beFlags & kElemFlagsKeptByReset);
    visible = b.visible;
    alpha = float(b.alpha);
    if (!b.tile)
        return;
    if (!tile)
        setTile(b.tile->clone(), true);
    else if (ownsTile)
        tile->copy(*b.tile);
    else
        std::fputs("dunno?\n", stdout);
}

// uid, beFlags and the destroyed mark of the target stay its own. The result is in no batch, so
// the caller must add it before it can draw.
BatchElem* BatchElem::clone(BatchElem* target)
{
    BatchElem* e = target ? target : fromPool();
    if (e == this)
        return e;
    // A target still linked in a batch leaves it properly: clearing its batch pointer alone
    // would leave the batch holding an element that can no longer unlink itself.
    e->removeFromBatch();
    e->name = name;
    e->x = x;
    e->y = y;
    e->z = z;
    e->scaleX = scaleX;
    e->scaleY = scaleY;
    e->rot = rot;
    e->alpha = alpha;
    e->color = color;
    // A plain write is enough here because the target has just left its batch, so no list order
    // depends on it.
    e->priority = priority;
    e->visible = visible;
    e->blend = blend;
    e->useSimpleZ = useSimpleZ;
    e->zTopOffset = zTopOffset;
    e->zBottomOffset = zBottomOffset;
    e->setTile(tile ? tile->clone() : nullptr, tile != nullptr);
    e->vars = vars;
    return e;
}

// ---- Placement --------------------------------------------------------------------------------

int32_t BatchElem::effectiveBlend() const
{
    return (blend == kBlendInherit && batch) ? batch->blendmode : blend;
}

bool BatchElem::isDrawn(RenderContext* ctx) const
{
    if (!batch || !visible || !tile || !tile->texture)
        return false;
    // Written as a negated comparison so that a NaN opacity is rejected too.
    if (!(color.a * alpha > 0.0f))
        return false;
    if (!ctx->earlyDepth)
        return true;
    // In an early-depth scene, an opaque or clip-alpha element of a depth-capable batch draws in
    // the two depth passes and not in Basic, while an alpha-blended one does the reverse. The two
    // conditions must stay exact opposites, or an element would draw twice or not at all.
    switch (ctx->pass)
    {
    case Pass_EarlyDepth:
    case Pass_DepthEqWrite: return isDepthBlend(effectiveBlend()) && batch->isDepthCapable(ctx);
    case Pass_Basic: return !(isDepthBlend(effectiveBlend()) && batch->isDepthCapable(ctx));
    default: return true;
    }
}

Vantu::Matrix44 BatchElem::getMatrix() const
{
    // The matrix the quad is emitted with: the corner scaled, then rotated, then moved.
    const ElemLinearPart l = elemLinearPart(scaleX, scaleY, rot);
    Vantu::Matrix44 m;
    m.m[0] = l.a;
    m.m[1] = l.b;
    m.m[4] = l.c;
    m.m[5] = l.d;
    m.m[3] = x;
    m.m[7] = y;
    m.m[11] = z;
    return m;
}

// Callers must check the tile first. The stride has to match withNormal: 3 position, 2 uv and 4
// colour floats make 9, and the normal makes 12.
void BatchElem::emitQuad(VertexFloats& vertices, VertexIndices& indices, uint32_t stride, bool withNormal)
{
    // The matrix of getMatrix, expanded: translation times rotation times scale.
    const ElemLinearPart l = elemLinearPart(scaleX, scaleY, rot);
    const float a = l.a, b = l.b, c = l.c, d = l.d;
    const float zt = useSimpleZ ? 0.0f : zTopOffset;
    const float zb = useSimpleZ ? 0.0f : zBottomOffset;
    const float x0 = float(tile->dx), y0 = float(tile->dy);
    const float x1 = float(tile->dx + tile->width), y1 = float(tile->dy + tile->height);
    const float u1 = float(tile->u1), v1 = float(tile->v1), u2 = float(tile->u2), v2 = float(tile->v2);
    const float corners[kElemVerticesPerQuad][5] = {
        {x0, y0, zt, u1, v1},
        {x1, y0, zt, u2, v1},
        {x0, y1, zb, u1, v2},
        {x1, y1, zb, u2, v2},
    };
    const float cr = color.r, cg = color.g, cb = color.b, ca = color.a * alpha;

    const size_t before = vertices.size();
    // The allocator leaves the new floats uninitialised, so the loop below has to write each one
    // of them.
    vertices.resize(before + size_t(stride) * kElemVerticesPerQuad);
    float* out = vertices.data() + before;
    for (const float(&k)[5] : corners)
    {
        *out++ = a * k[0] + b * k[1] + x;
        *out++ = c * k[0] + d * k[1] + y;
        *out++ = k[2] + z;
        *out++ = k[3];
        *out++ = k[4];
        if (withNormal)
        {
            *out++ = kQuadNormal[0];
            *out++ = kQuadNormal[1];
            *out++ = kQuadNormal[2];
        }
        *out++ = cr;
        *out++ = cg;
        *out++ = cb;
        *out++ = ca;
    }
    // The first index is counted from the buffer length, so a buffer must hold vertices of one
    // stride only. With 36 floats at stride 9, base is 4 and the triangles are 4, 5, 6 and 6, 5,
    // 7, sharing the edge from 5 to 6.
    const int32_t base = int32_t(before / stride);
    const size_t at = indices.size();
    indices.resize(at + kElemIndicesPerQuad);
    int32_t* idx = indices.data() + at;
    idx[0] = base;
    idx[1] = base + 1;
    idx[2] = base + 2;
    idx[3] = base + 2;
    idx[4] = base + 1;
    idx[5] = base + 3;
}

void BatchElem::pushQuad(VertexFloats& vertices, VertexIndices& indices)
{
    if (tile)
        emitQuad(vertices, indices, kElemFloatsPerVertex, false);
}

void BatchElem::pushQuadAlt(VertexFloats& vertices, VertexIndices& indices)
{
    if (tile)
        emitQuad(vertices, indices, kElemFloatsPerVertexAlt, true);
}

// The box is in batch space, ignores depth and visibility, and is left empty without a tile. All
// four corners are transformed because rotation can make any of them the extreme: a 10 by 10 tile
// centred on its origin and turned 45 degrees reaches about 7.07 each way.
void BatchElem::getBounds(Bounds& out)
{
    out.empty();
    if (!tile)
        return;
    Vantu::Matrix44 m = getMatrix();
    m.m[11] = 0.0f;
    const double x0 = tile->dx, y0 = tile->dy, x1 = tile->dx + tile->width, y1 = tile->dy + tile->height;
    for (const auto& [px, py] : {std::pair{x0, y0}, std::pair{x1, y0}, std::pair{x0, y1}, std::pair{x1, y1}})
    {
        const Vantu::Vector3 p = m.transformPoint(Vantu::Vector3(float(px), float(py), 0.0f));
        out.addPoint(p.x, p.y);
    }
}

void BatchElem::getBoundsRelativeTo(Bounds& out, Node* node)
{
    getBounds(out);
    // Without a node or a batch there is no matrix to apply, and the box stays in batch space.
    if (node && batch && !out.isEmpty())
        out.transform(static_cast<Node*>(batch)->getMatrixRelativeTo(node));
}

Bounds BatchElem::getBoundsRelativeTo(Node* node)
{
    Bounds b;
    getBoundsRelativeTo(b, node);
    return b;
}

} // namespace r2
