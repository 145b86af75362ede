#pragma once
// The piece bookkeeping the 3-slice and the 9-slice share: the tiles they cut and the elements
// that draw them, tracked so a slice never writes into an element its batch has let go of.

#include "r2/BatchElem.h"
#include "r2/Tile.h"

#include <array>
#include <cstddef>

namespace rd::slice {

// The batch is letting go of e: stop tracking it.
template <size_t N>
void forgetPiece(std::array<r2::BatchElem*, N>& elems, const r2::BatchElem* e)
{
    for (r2::BatchElem*& piece : elems)
    {
        if (piece == e)
            piece = nullptr;
    }
}

// Destroys the tracked elements, then the tiles they drew.
template <size_t N>
void releasePieces(std::array<r2::BatchElem*, N>& elems, std::array<r2::Tile*, N>& tiles)
{
    for (r2::BatchElem* e : elems)
    {
        if (e)
            e->destroy();
    }
    elems.fill(nullptr);
    for (r2::Tile*& t : tiles)
    {
        r2::Tile::destroy(t);
        t = nullptr;
    }
}

} // namespace rd::slice
