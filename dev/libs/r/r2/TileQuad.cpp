/*
 * Sizes the quad through the node's scale, worked out once from the tile's size at the moment of
 * the call, so a tile changed later keeps the old scale.
 */
#include "r2/TileQuad.h"

namespace r2 {

TileQuad::TileQuad(Node* parent) : Sprite(parent)
{
    setName("TileQuad");
}

void TileQuad::copyTile(const Tile* other)
{
    if (other)
        tile.copy(*other);
}

void TileQuad::setTileTexture(Vantu::Texture* texture)
{
    tile.clearVFlipped();
    tile.setScaledTexture(texture);
}

void TileQuad::setWidth(float w)
{
    // A tile 64 wide set to width 32 gets scale 0.5.
    if (tile.width != 0.0)
        setScaleX(double(w) / tile.width);
}

void TileQuad::setHeight(float h)
{
    if (tile.height != 0.0)
        setScaleY(double(h) / tile.height);
}

void TileQuad::getLocalContentBounds(Bounds& out)
{
    out = Bounds();
    Vantu::Matrix44 local;
    getLocalMatrix(local);
    // All four corners are transformed, because under rotation any of them can be the outermost.
    const double corners[4][2] = {{tile.dx, tile.dy},
                                  {tile.dx + tile.width, tile.dy},
                                  {tile.dx, tile.dy + tile.height},
                                  {tile.dx + tile.width, tile.dy + tile.height}};
    for (const auto& c : corners)
    {
        const float px = float(c[0]), py = float(c[1]);
        out.addPoint(local.m[0] * px + local.m[1] * py + local.m[3], local.m[4] * px + local.m[5] * py + local.m[7]);
    }
}

} // namespace r2
