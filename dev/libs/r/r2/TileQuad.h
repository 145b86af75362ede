#pragma once
// The drawable that render targets draw a tile with: a sprite holding one tile by value (never
// pooled, never deleted on its own), sized through the node's scale as a bitmap is. Render
// buffers, captures and the bloom pyramid own one each.

#include "r2/Sprite.h"
#include "r2/Tile.h"

namespace r2 {

class TileQuad : public Sprite
{
public:
    explicit TileQuad(Node* parent = nullptr);

    Tile* getTile() override { return &tile; }
    // The other tile's texture, rectangle, pivot and uv; nothing for a null tile.
    void copyTile(const Tile* other);
    // The whole texture at its logical size, pivot (0, 0).
    void setTileTexture(Vantu::Texture* texture);
    // Scale from the tile's size; a tile of size 0 leaves the scale as it is.
    void setWidth(float w) override;
    void setHeight(float h) override;
    void getLocalContentBounds(Bounds& out) override;

    Tile tile;
};

} // namespace r2
