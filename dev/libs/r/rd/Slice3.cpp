/*
 * Draws one tile at a chosen width by placing three cut pieces side by side and scaling only the
 * middle one. The description holds the lasting state: build copies it, fits its margins, clones
 * the source tile three times, then cuts the tiles, allocates the elements and places them. The
 * setters go through ensurePieces first, which rebuilds when an element slot is null, and then
 * adjust only the tiles or elements concerned. Loading and the inspector's tile picker end in a
 * full build.
 */
#include "rd/Slice3.h"

#include "highlevel_cpp/4-ecs/JReflect.h"
#include "r2/GpuObjects.h"
#include "r2/Im.h"
#include "r2/Tile.h"
#include "rd/Promise.h"
#include "rd/SliceMargins.h"
#include "rd/SlicePieces.h"

#include <imgui.h>

#include <algorithm>
#include <any>
#include <climits>
#include <cmath>

namespace rd {

namespace {

constexpr const char* kHeader = "\xEE\xA3\xAA 3 Slice Batch"; // U+E8EA
constexpr const char* kIconLeft = "\xEE\x97\x88";             // U+E5C8
constexpr const char* kIconRight = "\xEE\x97\x84";            // U+E5C4
constexpr const char* kIconWidth = "\xEE\xA1\xAF";            // U+E86F
constexpr float kPreviewWidth = 100.0f;
constexpr ImU32 kMarginLineColour = 0xB40000FF; // red, alpha 180
constexpr float kSliderWidth = 124.0f;
constexpr float kDragWidth = 60.0f;

// The source tile's pivot at its top-left corner.
void pivotTopLeft(TileRef& ref)
{
    // The pieces are clones of this tile, and placeElements treats an element's x as its left
    // edge, which needs the pivot at the left.
    if (ref.tile)
        ref.tile->setCenterRatio(0.0, 0.0);
}

// A pooled copy of the tile, moved and resized on its texture.
void cut(r2::Tile* piece, double x, double y, double w, double h)
{
    piece->setPos(x, y);
    piece->setSize(w, h);
}

} // namespace

// ---- Description ----------------------------------------------------------------------------

Slice3::Desc::Desc()
{
    // Either tile can be null here, so the white one is copied only when both exist; width and
    // margins keep their defaults.
    if (r2::GpuObjects::whiteTile && ref.tile)
        ref.tile->copy(*r2::GpuObjects::whiteTile);
}

Slice3::Desc::Desc(r2::Tile* tile) : Desc()
{
    // Fractions are dropped: a tile 33.7 wide gives tw 33. For a null tile tw stays 4.
    if (tile)
        tw = int(std::trunc(tile->width));
    setTile(tile);
}

Slice3::Desc::Desc(r2::Tile* tile, int width, int left, int right) : Desc()
{
    // A null tile leaves the reference as the default constructor made it.
    if (tile)
        ref.setTile(tile->clone());
    pivotTopLeft(ref);
    // Width and margins are stored as given; build fits them to the tile.
    tw = width;
    ml = left;
    mr = right;
}

void Slice3::Desc::setTile(r2::Tile* tile)
{
    // The reference gets a clone, so setting the pivot does not alter the caller's tile.
    ref.setTile(tile ? tile->clone() : r2::Tile::fromWhiteTexture());
    pivotTopLeft(ref);
}

// ---- Node -----------------------------------------------------------------------------------

Slice3::Slice3(r2::Node* parent, const Desc* source) : Batch(parent)
{
    if (source)
        build(*source);
    else
        build(desc);
    setName("Slice3");
}

// In a destructor body virtual calls still reach this class's overrides; once it ends they would
// resolve to those of Batch. That is why the elements are destroyed here and not left to the base.
Slice3::~Slice3()
{
    beginDeletion();
    // The elements go while this class still tracks them; the tiles after them.
    destroyAll();
    releasePieces();
}

void Slice3::remove(r2::BatchElem* e)
{
    // The slot is dropped before the base handles the element, so no slot outlasts what it points
    // at.
    slice::forgetPiece(elems, e);
    Batch::remove(e);
}

void Slice3::forgetAll()
{
    // Null slots are what ensurePieces looks for; the tiles stay in their array until the next
    // build or the destructor releases them.
    elems.fill(nullptr);
    Batch::forgetAll();
}

void Slice3::releasePieces()
{
    slice::releasePieces(elems, tiles);
}

void Slice3::build(const Desc& source)
{
    // The source may be desc itself (constructor, ensurePieces, serialize), so assigning a
    // description to itself must work.
    desc = source;
    if (!desc.ref.tile)
        desc.ref.setTile(r2::GpuObjects::whiteTile ? r2::GpuObjects::whiteTile->clone() : r2::Tile::fromWhiteTexture());
    // The new description is already stored, so ensurePieces can try again from it at the next
    // change.
    if (!desc.ref.tile)
    {
        // No white texture without a graphic back end: nothing to cut, nothing drawn.
        releasePieces();
        return;
    }
    pivotTopLeft(desc.ref);
    // Margins from a file or a caller may not fit the tile: cut tiles never get negative sizes.
    slice::clampPair(desc.ml, desc.mr, desc.ref.tile->width);
    desc.tw = std::max(0, desc.tw);
    // The old pieces go before their slots are overwritten, which would otherwise lose them.
    releasePieces();
    for (r2::Tile*& t : tiles)
        t = desc.ref.tile->clone();
    cutTiles();
    for (size_t i = 0; i < PieceCount; ++i)
        elems[i] = alloc(tiles[i], 0.0);
    // Placement comes last because it reads the width of the left element.
    placeElements();
}

void Slice3::cutTiles()
{
    const r2::Tile& src = *desc.ref.tile;
    const double ml = desc.ml, mr = desc.mr;
    // With a source at x 64, 30 wide, and margins 8 and 6, the pieces start at 64, 72 and 88 and
    // are 8, 16 and 6 wide, which ends exactly at 94.
    cut(tiles[Left], src.x, src.y, ml, src.height);
    cut(tiles[Middle], src.x + ml, src.y, src.width - ml - mr, src.height);
    cut(tiles[Right], src.x + src.width - mr, src.y, mr, src.height);
}

void Slice3::placeElements()
{
    r2::BatchElem* middle = elems[Middle];
    middle->x = float(elems[Left]->getWidth());
    // For margins 8 and 6, a target of 50 gives a middle of 36 and puts the right piece at 44. A
    // target of 10 gives a middle of 0, and the slice stays 14 wide because the borders do not
    // shrink.
    middle->setSize(std::max(0, desc.tw - desc.ml - desc.mr), middle->getHeight());
    elems[Right]->x = float(double(middle->x) + middle->getWidth());
    trsDirty = true;
}

bool Slice3::ensurePieces()
{
    // One missing element is enough to rebuild all three.
    if (std::find(elems.begin(), elems.end(), nullptr) != elems.end())
        build(desc);
    return desc.ref.tile && std::find(elems.begin(), elems.end(), nullptr) == elems.end();
}

void Slice3::setMargins(int ml, int mr)
{
    if (!ensurePieces())
        return;
    // The target width stays the same, so larger margins take their room from the middle.
    slice::setPair(desc.ml, desc.mr, ml, mr, desc.ref.tile->width);
    cutTiles();
    placeElements();
}

void Slice3::setTargetWidth(int tw)
{
    if (!ensurePieces())
        return;
    desc.tw = tw;
    // The cuts and the left element do not depend on the target width, so only the middle's size
    // and the right piece's position change.
    r2::BatchElem* middle = elems[Middle];
    middle->setSize(std::max(0, tw - desc.ml - desc.mr), middle->getHeight());
    elems[Right]->x = float(double(middle->x) + middle->getWidth());
    trsDirty = true;
}

// ---- Serialisation --------------------------------------------------------------------------

void Slice3::serialize(Vantu::JReflect& visitor, const char* key)
{
    // Reading calls out (see Node::serialize): a handler may delete the node.
    const LifeGuard guard(*this);
    Node::serialize(visitor, key);
    if (guard.deleted())
    {
        return;
    }
    desc.ref.serialize(visitor, "tile");
    visitor.visitI32(desc.tw, "tw");
    visitor.visitI32(desc.ml, "ml");
    visitor.visitI32(desc.mr, "mr");
    // The values read are still raw; build clamps them and replaces the pieces. Writing leaves the
    // node as it is.
    if (visitor.isReading())
        build(desc);
}

// ---- Inspector ------------------------------------------------------------------------------

void Slice3::imPreview()
{
    const r2::Tile* src = desc.ref.tile;
    const double w = src ? src->width : 0.0;
    const double h = src ? src->height : 0.0;
    // A tile without area has nothing to preview and no place for margin lines.
    const float previewHeight = w > 0.0 ? float(kPreviewWidth * h / w) : 0.0f;
    // Taken before the image is drawn, since drawing an item moves the cursor.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    r2::im::TileImage(src, ImVec2(kPreviewWidth, previewHeight), ImVec4(1, 1, 1, 1));
    if (w <= 0.0)
        return;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // For a tile 50 wide with margins 10 and 5, the lines fall at 20 and 90 of the 100 preview
    // pixels.
    for (const float offset : {std::trunc(float(desc.ml / w * kPreviewWidth)),
                               std::trunc(float(kPreviewWidth - desc.mr / w * kPreviewWidth))})
        draw->AddLine(ImVec2(at.x + offset, at.y), ImVec2(at.x + offset, at.y + previewHeight), kMarginLineColour,
                      1.0f);
}

void Slice3::im()
{
    Batch::im();
    ImGui::Indent();
    if (ImGui::CollapsingHeader(kHeader))
    {
        // Keeps equal labels apart when several slices are shown in one window.
        ImGui::PushID(this);
        ensurePieces();
        if (ImGui::Button("Change tile"))
        {
            r2::im::pickTile(desc.ref)->autoReleased()->then([this](rd::Promise*, std::any value) -> std::any {
                // The pointer form of any_cast gives null for a value of another type instead of
                // throwing.
                r2::Tile* const* picked = std::any_cast<r2::Tile*>(&value);
                if (picked && *picked)
                {
                    // The width restarts from the picked tile, while the margins are kept and
                    // fitted again by build.
                    desc.tw = int(std::trunc((*picked)->width));
                    build(desc);
                }
                return value;
            });
        }
        ImGui::Text("Margin left: %s\n%d px", kIconLeft, desc.ml);
        ImGui::SameLine();
        imPreview();
        ImGui::SameLine();
        ImGui::Text("%s", kIconRight);
        ImGui::SameLine();
        ImGui::Text("Margin right:\n%d px", desc.mr);
        ImGui::Dummy(ImVec2(50, 1));
        ImGui::Text("Middle width %s: %d px", kIconWidth, std::max(0, desc.tw - desc.ml - desc.mr));
        const int tileWidth = slice::wholeExtent(desc.ref.tile ? desc.ref.tile->width : 0.0);
        // The widget edits a copy, so the description changes only through setMargins, which also
        // cuts and places anew.
        int margins[2] = {desc.ml, desc.mr};
        ImGui::SetNextItemWidth(kSliderWidth);
        if (ImGui::SliderInt2("Margin left/right", margins, 0, tileWidth))
            setMargins(margins[0], margins[1]);
        int width = desc.tw;
        ImGui::SetNextItemWidth(kDragWidth);
        if (ImGui::DragInt("Target width", &width, 0.5f, 0, INT_MAX, "%d"))
            setTargetWidth(width);
        ImGui::PopID();
    }
    ImGui::Unindent();
}

} // namespace rd
