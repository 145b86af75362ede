#pragma once
// A batch that stretches one tile to a target size without stretching its borders: the source
// tile (named by a tile reference in its description) is cut into nine tiles (corners, edges,
// centre), one element each; corners keep their size, edges stretch along one axis and the
// centre along both. The node's origin is the slice's top-left corner; a pivot on the source
// tile offsets all nine quads by it.
//
// The node owns its description, its nine tiles and (through the batch) their elements. A
// build cuts anew; margin and size changes only re-cut tiles and move or scale elements. A
// clone builds its own nine pieces from the description, so it owns its tiles and draws each
// quad once. Margins always fit the source tile: a build clamps those of its description, the
// setter lowers the opposite margin when a new one leaves no room. Should the elements be taken
// from the batch (its inspector's "destroy all", say), the next change builds them again. Over
// no tile (no graphic back end to make a white one) there are no pieces: the setters change
// nothing and nothing is drawn. Main thread only.

#include "r2/Batch.h"
#include "rd/TileRef.h"

#include <array>

namespace rd {

class Slice9 : public r2::Batch
{
public:
    struct Desc
    {
        // tw, th 4, margins 0, a fresh white tile.
        Desc();

        TileRef ref;
        int tw = 4;
        int th = 4;
        int ml = 0;
        int mr = 0;
        int mt = 0;
        int mb = 0;
    };

    enum Piece : int
    {
        TopLeft = 0,
        TopCentre,
        TopRight,
        Left,
        Centre,
        Right,
        BottomLeft,
        BottomCentre,
        BottomRight,
        PieceCount,
    };

    Slice9(r2::Node* parent, const Desc* desc);
    // No parent, built from the other's description, the batch's default name.
    Slice9(const Slice9& other);
    Slice9& operator=(const Slice9&) = delete;
    ~Slice9() override;

    void build(const Desc& source);
    // kKeep (-1) keeps a margin.
    void setMargins(int ml, int mr, int mt, int mb);
    void setTargetSize(int tw, int th);

    // Into a 9-slice (a new one without target): built from this description, with this
    // node's sprite state. Into another batch: the batch clone.
    Node* clone(Node* target = nullptr) override;
    void im() override;
    // The node record under the key, then the description in the current object; reading
    // builds with what was read.
    void serialize(Vantu::JReflect& visitor, const char* key) override;
    int32_t getType() const override { return r2::NT_Slice9; }

    // Element removal forgets the tracked pieces it takes.
    void remove(r2::BatchElem* e) override;
    void forgetAll() override;

    const Desc& getDesc() const { return desc; }
    r2::Tile* getPieceTile(Piece p) const { return tiles[size_t(p)]; }
    r2::BatchElem* getPiece(Piece p) const { return elems[size_t(p)]; }

    static constexpr const char* kPieceNames[PieceCount] = {"tl", "tc", "tr", "l", "c", "r", "bl", "bc", "br"};

private:
    void cutTiles();
    void placeElements();
    // Builds again when an element was taken from the batch; false when there are no pieces
    // (no tile to cut them from).
    bool ensurePieces();
    void releasePieces();
    void imPreview();
    void imControls();

    Desc desc;
    std::array<r2::Tile*, PieceCount> tiles{};
    std::array<r2::BatchElem*, PieceCount> elems{};
};

} // namespace rd
