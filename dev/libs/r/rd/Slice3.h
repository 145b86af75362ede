#pragma once
// A batch that stretches one tile to a target width without stretching its left and right
// borders: the source tile (named by a tile reference in its description) is cut into a left,
// a middle and a right tile, one element each, and only the middle element is scaled. The
// node's origin is the slice's top-left corner.
//
// The node owns its description, its three tiles and (through the batch) their elements. A
// build cuts anew; margin and width changes only re-cut tiles and move or scale elements.
// Margins always fit the source tile: a build clamps those of its description, the setter
// lowers the opposite margin when a new one leaves no room. Should the elements be taken from
// the batch (its inspector's "destroy all", say), the next change builds them again. Over no
// tile (no graphic back end to make a white one) there are no pieces: the setters change
// nothing and nothing is drawn. Main thread only.

#include "r2/Batch.h"
#include "rd/TileRef.h"

#include <array>

namespace rd {

class Slice3 : public r2::Batch
{
public:
    struct Desc
    {
        // A pooled copy of the shared white tile; tw 4, margins 0.
        Desc();
        // tw is the tile's width; a null tile gives a white one. The tile gets pivot (0, 0).
        explicit Desc(r2::Tile* tile);
        Desc(r2::Tile* tile, int tw, int ml, int mr);

        // A pooled copy of the tile (a white one for null), with pivot (0, 0).
        void setTile(r2::Tile* tile);

        TileRef ref;
        int tw = 4;
        int ml = 0;
        int mr = 0;
    };

    enum Piece : int
    {
        Left = 0,
        Middle = 1,
        Right = 2,
        PieceCount = 3,
    };

    Slice3(r2::Node* parent, const Desc* desc);
    ~Slice3() override;

    void build(const Desc& source);
    // kKeep (-1) keeps a margin.
    void setMargins(int ml, int mr);
    void setTargetWidth(int tw);

    void im() override;
    // The node record under the key, then the description in the current object; reading
    // builds with what was read.
    void serialize(Vantu::JReflect& visitor, const char* key) override;
    int32_t getType() const override { return r2::NT_Slice3; }

    // Element removal forgets the tracked pieces it takes.
    void remove(r2::BatchElem* e) override;
    void forgetAll() override;

    const Desc& getDesc() const { return desc; }
    r2::Tile* getPieceTile(Piece p) const { return tiles[size_t(p)]; }
    r2::BatchElem* getPiece(Piece p) const { return elems[size_t(p)]; }

private:
    // The three tiles cut from the source with the description's margins.
    void cutTiles();
    void placeElements();
    // Builds again when an element was taken from the batch; false when there are no pieces
    // (no tile to cut them from).
    bool ensurePieces();
    void releasePieces();
    void imPreview();

    Desc desc;
    std::array<r2::Tile*, PieceCount> tiles{};
    std::array<r2::BatchElem*, PieceCount> elems{};
};

} // namespace rd
