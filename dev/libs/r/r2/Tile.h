#pragma once
// A rectangle of one texture, in pixels and in texture coordinates, with the pivot offset that
// places it against the drawing origin: the unit every textured drawable draws. Tiles are small
// and mostly on loan from rd::Pools::tile.
//
// Ownership is by OwnsTexture alone. A tile destroys only a texture it owns, so an atlas page
// stays alive for its other tiles and for the texture cache; a tile that owns its texture and
// is given another one releases the old one and stops owning.
//
// Render targets are stored bottom-up: a tile on one keeps its v coordinates flipped and says so
// with VFlipped. Operations that set a texture with a pixel rectangle apply the flip; setPos and
// setSize compute unflipped coordinates and clear the mark; translate keeps it.

#include "r2/Lib.h"

#include <cstdint>

namespace Vantu {
class Texture;
class TextureData;
} // namespace Vantu

namespace r {
struct Color;
}

namespace r2 {

class Tile
{
public:
    enum Flags : uint32_t
    {
        OwnsTexture = 0x1,
        FromPool = 0x2,
        VFlipped = 0x4,
    };

    Tile();
    // A fresh uid; flags stay 0 (the copy neither owns the texture nor carries VFlipped).
    Tile(const Tile& other);
    // w or h -1 takes the texture's width or height (-1 stays with a null texture).
    Tile(Vantu::Texture* texture, int x, int y, int w = -1, int h = -1, int dx = 0, int dy = 0);
    Tile& operator=(const Tile&) = delete;
    ~Tile();

    // Pooled factories.
    static Tile* fromTextureRect(Vantu::Texture* texture, int x, int y, int w = -1, int h = -1, int dx = 0, int dy = 0);
    // Null for a null texture.
    static Tile* fromTexture(Vantu::Texture* texture);
    // Over the whole white texture shared by the library; not owning it.
    static Tile* fromWhiteTexture();
    // A texture loaded anew from the file, owned by the tile; null when it cannot be loaded.
    static Tile* fromFile(const char* path, TexFilter filter);
    // A GPU texture from decoded data, owned by the tile; null when none could be made.
    static Tile* createTexture(const Vantu::TextureData& data, TexFilter filter);
    // The single texel (2, 2) of a 4x4 texture of that colour. Textures are shared per colour
    // and never owned by the tile; releaseColorTextures gives them all back.
    static Tile* fromColor(const r::Color& color);
    static void releaseColorTextures();

    void setTextureRect(Vantu::Texture* texture, int x, int y, int w = -1, int h = -1, int dx = 0, int dy = 0);
    Tile* clone() const;
    // OwnsTexture, FromPool and the uid stay; VFlipped of the other is added.
    void copy(const Tile& other);
    // The region moved by the offset and resized, its uv recomputed.
    Tile* subTile(const int offset[2], const int size[2]) const;
    Tile* subTileBetween(const int from[2], const int to[2]) const;

    // Back to the tile pool.
    void release();
    // A pooled tile goes back to the pool; any other is deleted.
    static void destroy(Tile* tile);
    // Everything but the uid back to its initial value; an owned texture is destroyed.
    void clear();
    // Drops the texture: an owned one is destroyed, one the tile does not own is only let go
    // (with a warning), since others still draw with it.
    void destroyTexture();
    void setOwnsTexture(bool owns);
    bool ownsTexture() const { return (flags & OwnsTexture) != 0; }

    // A null texture leaves uv and flags as they are.
    void setTexture(Vantu::Texture* texture);
    // The whole texture at its logical size (pixel size times the texture's scale factor).
    void setScaledTexture(Vantu::Texture* texture);
    void setPos(double x, double y);
    void setSize(double w, double h);
    void translate(double ddx, double ddy);
    // The pixel rectangle follows the uv; with VFlipped already set the uv are taken as flipped.
    void setUV(Vantu::Texture* texture, double u1, double v1, double u2, double v2);
    void setUVOnly(double u1, double v1, double u2, double v2);
    // Keeps the first ratio of the region (keepEnd false) or the rest of it (true).
    void cropX(float ratio, bool keepEnd);
    void cropY(float ratio, bool keepEnd);

    // Mirrors about the drawing origin; twice restores the tile.
    void flipX();
    void flipY();
    void markVFlipped();
    void swapVOnce();
    void clearVFlipped() { flags &= ~uint32_t(VFlipped); }
    bool isVFlipped() const { return (flags & VFlipped) != 0; }

    void setPivot(double pdx, double pdy);
    void movePivot(double ddx, double ddy);
    // 0.5, 0.5 centres the quad on the origin.
    void setCenterRatio(double rx, double ry);
    // To the nearest integers, ties to even.
    void snapPivot();
    // (-dx, -dy, -dx + width, -dy + height).
    void getOffsetRect(double out[4]) const;
    uint64_t hash() const;

    Vantu::Texture* texture = nullptr;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double dx = 0;
    double dy = 0;
    uint32_t flags = 0;
    int32_t uid = 0;
    double u1 = 0;
    double v1 = 0;
    double u2 = 1;
    double v2 = 1;
    // Not owned: the tile library points it at the name of the frame group the tile came from.
    const char* debugName = nullptr;

private:
    // uv from the pixel rectangle, flipped on a render target.
    void uvFromPixels();
    // The same without the render-target flip, VFlipped cleared.
    void uvFromPixelsUnflipped();
    // Stores another texture; an owned texture that is replaced is destroyed first.
    void replaceTexture(Vantu::Texture* next);
    void fillRect(Vantu::Texture* next, int x, int y, int w, int h, int dx, int dy);
};

} // namespace r2
