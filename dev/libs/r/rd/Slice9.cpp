/*
 * Fills a target width and height from one tile cut by four margins into a grid of three by three:
 * corners keep their size, edges stretch along one axis and the centre along both. A build fits
 * the description to the tile, makes a tile and an element for each cell, then enters the chain
 * the setters use: setMargins cuts the tiles and calls setTargetSize, which stores the size and
 * calls placeElements. Both setters first check the pieces through ensurePieces, which may itself
 * build.
 */
#include "rd/Slice9.h"

#include "highlevel_cpp/4-ecs/JReflect.h"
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

constexpr const char* kSlice9Header = "\xEE\x97\x83 9 Slice Batch"; // U+E5C3
constexpr const char* kSlice9IconTop = "\xEE\x97\x9B";              // U+E5DB
constexpr const char* kSlice9IconLeft = "\xEE\x97\x88";             // U+E5C8
constexpr const char* kSlice9IconRight = "\xEE\x97\x84";            // U+E5C4
constexpr const char* kSlice9IconBottom = "\xEE\x97\x98";           // U+E5D8
constexpr const char* kSlice9IconWidth = "\xEE\xA1\xAF";            // U+E86F
constexpr const char* kSlice9IconHeight = "\xEE\xA8\x96";           // U+EA16
constexpr const char* kSlice9IconTileSize = "\xEE\x80\xA8";         // U+E028
constexpr float kSlice9PreviewWidth = 100.0f;
constexpr float kSlice9PieceImageSize = 32.0f;
constexpr ImU32 kSlice9MarginLineColour = 0xB40000FF; // red, alpha 180
constexpr float kSlice9SliderWidth = 124.0f;

// One axis of the source tile: its three bands are the low margin, the middle and the high
// margin.
struct Axis
{
    double origin, extent, lo, hi;

    // With origin 10, extent 30, lo 8 and hi 6, the bands start at 10, 18 and 34 and measure 8, 16
    // and 6. The middle stays non-negative only while lo + hi fits the extent.
    double start(int band) const { return band == 0 ? origin : band == 1 ? origin + lo : origin + extent - hi; }
    double size(int band) const { return band == 0 ? lo : band == 1 ? extent - lo - hi : hi; }
};

constexpr int kBands = 3;
// cutTiles finds a piece by row * kBands + column, so the enumeration must also list the pieces
// row by row; this checks only their number.
static_assert(Slice9::PieceCount == kBands * kBands, "nine pieces, three bands by three");

} // namespace

// ---- Description ----------------------------------------------------------------------------

Slice9::Desc::Desc()
{
    // Asks the reference for its default tile, as build does for a description that comes without
    // one.
    ref.reset();
}

// ---- Node -----------------------------------------------------------------------------------

Slice9::Slice9(r2::Node* parent, const Desc* source) : Batch(parent)
{
    if (source)
        build(*source);
    else
        build(desc);
    setName("Slice9");
}

// Copies the description only and has no parent; the sprite state is added by clone.
Slice9::Slice9(const Slice9& other) : Batch(nullptr)
{
    build(other.desc);
}

Slice9::~Slice9()
{
    // Must run in this destructor, while virtual calls still reach the remove and forgetAll
    // overrides below.
    beginDeletion();
    // The elements go while this class still tracks them; the tiles after them.
    destroyAll();
    releasePieces();
}

void Slice9::remove(r2::BatchElem* e)
{
    // Forgetting comes first, while the element is still there to be compared with the slots.
    slice::forgetPiece(elems, e);
    Batch::remove(e);
}

void Slice9::forgetAll()
{
    // The tiles are kept for now; the empty slots make the next setter call rebuild everything.
    elems.fill(nullptr);
    Batch::forgetAll();
}

void Slice9::releasePieces()
{
    slice::releasePieces(elems, tiles);
}

void Slice9::build(const Desc& source)
{
    desc = source;
    // A second chance to get a default tile, for instance when the description was made before one
    // was available.
    if (!desc.ref.tile)
        desc.ref.reset();
    if (!desc.ref.tile)
    {
        // No white texture without a graphic back end: nothing to cut, nothing drawn.
        releasePieces();
        return;
    }
    // Margins from a file or a caller may not fit the tile: cut tiles never get negative sizes.
    slice::clampPair(desc.ml, desc.mr, desc.ref.tile->width);
    slice::clampPair(desc.mt, desc.mb, desc.ref.tile->height);
    desc.tw = std::max(0, desc.tw);
    desc.th = std::max(0, desc.th);
    // Releases the old pieces while the arrays still point at them; the loop below overwrites
    // every slot.
    releasePieces();
    for (size_t i = 0; i < PieceCount; ++i)
    {
        // Each clone still covers the whole source here; the setMargins call after the loop cuts
        // all nine.
        tiles[i] = desc.ref.tile->clone();
        elems[i] = alloc(tiles[i], 0.0);
        elems[i]->name.set(kPieceNames[i]);
    }
    // Changes no margin but runs the cutting and placing steps. It must follow the loop:
    // ensurePieces, called inside, would start another build if it found an empty slot.
    setMargins(slice::kKeep, slice::kKeep, slice::kKeep, slice::kKeep);
    trsDirty = true;
}

bool Slice9::ensurePieces()
{
    if (std::find(elems.begin(), elems.end(), nullptr) != elems.end())
        build(desc);
    // A build can end without pieces when there is no tile, so the result is checked again before
    // a setter uses them.
    return desc.ref.tile && std::find(elems.begin(), elems.end(), nullptr) == elems.end();
}

void Slice9::cutTiles()
{
    const r2::Tile& src = *desc.ref.tile;
    const Axis across{src.x, src.width, double(desc.ml), double(desc.mr)};
    const Axis down{src.y, src.height, double(desc.mt), double(desc.mb)};
    for (int row = 0; row < kBands; ++row)
    {
        for (int col = 0; col < kBands; ++col)
        {
            // Row by row: row 1, column 2 is index 5.
            r2::Tile* piece = tiles[size_t(row * kBands + col)];
            piece->setPos(across.start(col), down.start(row));
            piece->setSize(across.size(col), down.size(row));
        }
    }
}

void Slice9::setMargins(int ml, int mr, int mt, int mb)
{
    if (!ensurePieces())
        return;
    // The pairs are settled before cutting, because Axis relies on margins that fit the tile.
    slice::setPair(desc.ml, desc.mr, ml, mr, desc.ref.tile->width);
    slice::setPair(desc.mt, desc.mb, mt, mb, desc.ref.tile->height);
    cutTiles();
    // The size is unchanged, but new margins move the pieces and resize the middle bands, so they
    // are placed again.
    setTargetSize(desc.tw, desc.th);
}

void Slice9::setTargetSize(int tw, int th)
{
    if (!ensurePieces())
        return;
    // No tile is cut here: the target size affects only the elements.
    desc.tw = tw;
    desc.th = th;
    placeElements();
}

// The top left element is the anchor and is not moved. Each other position is read back from a
// neighbour already placed, so the order matters: top row, middle row, bottom row, and left to
// right within each.
void Slice9::placeElements()
{
    // With tw 100 and margins 8 and 6 this is 86. With tw 10 it is 0, and the row stays 14 wide
    // since corners do not shrink.
    const double mw = std::max(0, desc.tw - desc.mr - desc.ml);
    const double mh = std::max(0, desc.th - desc.mt - desc.mb);
    r2::BatchElem& tl = *elems[TopLeft];
    r2::BatchElem& tc = *elems[TopCentre];
    r2::BatchElem& tr = *elems[TopRight];
    r2::BatchElem& l = *elems[Left];
    r2::BatchElem& c = *elems[Centre];
    r2::BatchElem& r = *elems[Right];
    r2::BatchElem& bl = *elems[BottomLeft];
    r2::BatchElem& bc = *elems[BottomCentre];
    r2::BatchElem& br = *elems[BottomRight];

    tc.x = float(double(tl.x) + tl.getWidth());
    tc.setSize(mw, tl.getHeight());
    // With the top left at 0 and 8 wide and a middle of 86, this corner starts at 94. Its size is
    // not set here.
    tr.x = float(double(tc.x) + tc.getWidth());

    l.x = tl.x;
    // The middle row hangs from the bottom edge of the top row, so a change of the top margin
    // moves it.
    l.y = float(double(tl.y) + tl.getHeight());
    l.setSize(tl.getWidth(), mh);
    c.x = float(double(l.x) + l.getWidth());
    c.y = float(double(tc.y) + tc.getHeight());
    c.setSize(mw, mh);
    r.x = float(double(c.x) + c.getWidth());
    r.y = float(double(tr.y) + tr.getHeight());
    r.setSize(tr.getWidth(), mh);

    bl.x = tl.x;
    bl.y = float(double(l.y) + l.getHeight());
    // The height comes straight from the margin, and the bottom centre below copies it from this
    // element.
    bl.setSize(tl.getWidth(), desc.mb);
    bc.x = float(double(bl.x) + bl.getWidth());
    bc.y = float(double(c.y) + c.getHeight());
    bc.setSize(mw, bl.getHeight());
    br.x = float(double(bc.x) + bc.getWidth());
    br.y = float(double(r.y) + r.getHeight());
    trsDirty = true;
}

r2::Node* Slice9::clone(r2::Node* target)
{
    // Without a target a new node is made, already built by the copy constructor. A target of
    // another type gives null here and falls back to the batch's own clone.
    Slice9* into = target ? dynamic_cast<Slice9*>(target) : new Slice9(*this);
    if (!into)
        return Batch::clone(target);
    // Only a target passed in needs building; one that is this very node already has its pieces.
    if (into != this && target)
        into->build(desc);
    // The sprite state only: the pieces are the target's own, built from the description.
    Sprite::clone(into);
    into->trsDirty = true;
    return into;
}

// ---- Serialisation --------------------------------------------------------------------------

void Slice9::serialize(Vantu::JReflect& visitor, const char* key)
{
    // Reading calls out (see Node::serialize): a handler may delete the node.
    const LifeGuard guard(*this);
    Node::serialize(visitor, key);
    if (guard.deleted())
    {
        return;
    }
    desc.ref.serialize(visitor, "tile");
    visitor.visitI32(desc.mb, "mb");
    visitor.visitI32(desc.mt, "mt");
    visitor.visitI32(desc.ml, "ml");
    visitor.visitI32(desc.mr, "mr");
    visitor.visitI32(desc.tw, "tw");
    visitor.visitI32(desc.th, "th");
    // Runs after all fields are read, so the margins are fitted to the tile they were stored with.
    if (visitor.isReading())
        build(desc);
}

// ---- Inspector ------------------------------------------------------------------------------

void Slice9::imPreview()
{
    const r2::Tile* src = desc.ref.tile;
    const double w = src ? src->width : 0.0;
    const double h = src ? src->height : 0.0;
    // A tile without area has nothing to preview and no place for margin lines.
    const float previewHeight = w > 0.0 ? float(kSlice9PreviewWidth * h / w) : 0.0f;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    r2::im::TileImage(src, ImVec2(kSlice9PreviewWidth, previewHeight), ImVec4(1, 1, 1, 1));
    // Height is checked as well as width, because the horizontal lines divide by it.
    if (w <= 0.0 || h <= 0.0)
        return;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    for (const float offset : {std::trunc(float(desc.ml / w * kSlice9PreviewWidth)),
                               std::trunc(float(kSlice9PreviewWidth - desc.mr / w * kSlice9PreviewWidth))})
        draw->AddLine(ImVec2(at.x + offset, at.y), ImVec2(at.x + offset, at.y + previewHeight), kSlice9MarginLineColour,
                      1.0f);
    // A tile of 50 by 25 is previewed at 100 by 50; margins top 5 and bottom 10 then give lines at
    // 10 and 30.
    for (const float offset : {std::trunc(float(desc.mt / h * previewHeight)),
                               std::trunc(float(previewHeight - desc.mb / h * previewHeight))})
        draw->AddLine(ImVec2(at.x, at.y + offset), ImVec2(at.x + kSlice9PreviewWidth, at.y + offset),
                      kSlice9MarginLineColour, 1.0f);
}

void Slice9::imControls()
{
    const r2::Tile* src = desc.ref.tile;
    const int tileWidth = slice::wholeExtent(src ? src->width : 0.0);
    const int tileHeight = slice::wholeExtent(src ? src->height : 0.0);
    ImGui::PushItemWidth(kSlice9SliderWidth);
    int horizontal[2] = {desc.ml, desc.mr};
    // Each slider changes one axis and keeps the other. The part of a label after ## only serves
    // as its identifier and is not shown.
    if (ImGui::SliderInt2("Margin left/right##sl9mglr", horizontal, 0, tileWidth))
        setMargins(horizontal[0], horizontal[1], slice::kKeep, slice::kKeep);
    int vertical[2] = {desc.mt, desc.mb};
    if (ImGui::SliderInt2("Margin top/bottom##sl9mgtd", vertical, 0, tileHeight))
        setMargins(slice::kKeep, slice::kKeep, vertical[0], vertical[1]);
    int size[2] = {desc.tw, desc.th};
    if (ImGui::DragInt2("Target size##sl9ts", size, 0.5f, 0, INT_MAX, "%d"))
        setTargetSize(size[0], size[1]);
    ImGui::PopItemWidth();
    ImGui::SameLine();
    // With the target equal to a tile of whole size, the middle bands come out at their cut size,
    // unscaled.
    if (ImGui::Button(kSlice9IconTileSize))
        setTargetSize(tileWidth, tileHeight);
    if (ImGui::TreeNode("Debug"))
    {
        if (ImGui::Button("Rebuild"))
            setTargetSize(desc.tw, desc.th);
        for (const r2::Tile* t : tiles)
        {
            ImGui::Text(">");
            ImGui::SameLine();
            r2::im::TileImage(t, ImVec2(kSlice9PieceImageSize, kSlice9PieceImageSize), ImVec4(1, 1, 1, 1));
        }
        // TreePop belongs only to a TreeNode that returned true, hence its place inside the
        // branch.
        ImGui::TreePop();
    }
}

void Slice9::im()
{
    Batch::im();
    ImGui::Indent();
    // Done even while the header is closed, so a node left without a tile gets another try
    // whenever it is inspected.
    if (!desc.ref.tile)
        desc.ref.reset();
    if (ImGui::CollapsingHeader(kSlice9Header))
    {
        ImGui::PushID(this);
        ensurePieces();
        if (ImGui::Button("Change tile"))
        {
            r2::im::pickTile(desc.ref)->autoReleased()->then([this](rd::Promise*, std::any value) -> std::any {
                r2::Tile* const* picked = std::any_cast<r2::Tile*>(&value);
                if (picked && *picked && desc.ref.tile)
                {
                    // build does not set the pivot, and placeElements counts from top left
                    // corners, so it is set on the new source before cloning.
                    desc.ref.tile->setCenterRatio(0.0, 0.0);
                    setTargetSize(int(std::trunc(desc.ref.tile->width)), int(std::trunc(desc.ref.tile->height)));
                    // Needed after setTargetSize, which makes no new tiles while all pieces are
                    // present; this cuts them from the new source.
                    build(desc);
                }
                return value;
            });
        }
        ImGui::Text("\t\t   Margin top: %s %d px", kSlice9IconTop, desc.mt);
        ImGui::Text("\n\nMargin left: %s\n%d px", kSlice9IconLeft, desc.ml);
        ImGui::SameLine();
        imPreview();
        ImGui::SameLine();
        ImGui::Text("\n\n%s", kSlice9IconRight);
        ImGui::SameLine();
        ImGui::Text("\n\nMargin right:\n%d px", desc.mr);
        ImGui::Text("\t\tMargin bottom: %s %d px", kSlice9IconBottom, desc.mb);
        // The same clamped difference that placeElements uses, so the text shows the size really
        // given to the middle.
        ImGui::Text("Middle width %s: %d px", kSlice9IconWidth, std::max(0, desc.tw - desc.ml - desc.mr));
        ImGui::Text("Middle height %s: %d px", kSlice9IconHeight, std::max(0, desc.th - desc.mb - desc.mt));
        imControls();
        ImGui::PopID();
    }
    ImGui::Unindent();
}

} // namespace rd
