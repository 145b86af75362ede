#pragma once
// The simplest textured node: a sprite that draws one tile, owned or not. Single images, solid
// rectangles (a tinted white tile), render-target and filter results are bitmaps. Most come from
// the bitmap pool through the factories, which name them after how they were made.
//
// Ownership: a bitmap releases a tile it owns (and the texture that tile owns) whenever it lets
// go of it: on setTile, on dispose (the pool path) and in its destructor, so bitmaps made with
// new or fromImageFile free their tile and texture too. A clone never shares a texture the
// source owns: it reloads its own from the image path, or goes without one.
//
// Zero-size tiles: setWidth and setHeight keep the scale, and the centre ratios of a zero size
// are 0, rather than dividing by it.

#include "r2/Lib.h"
#include "r2/Sprite.h"

#include "engine_cpp/1-math/geo_vectors.h"

#include <string>

namespace Vantu {
class Texture;
}

namespace r {
struct Color;
}

namespace rd {
class TileLib;
}

namespace r2 {

class BatchElem;
class Tile;

// The vars keys that stored scenes rebuild bitmaps from.
inline constexpr const char* kBitmapColorKey = "rd::TileColor";
inline constexpr const char* kBitmapPathKey = "r2::bitmap::path";
// What the tile picker writes: a library tile, named by its atlas and group.
inline constexpr const char* kTileLibKey = "rd::TileLib";
inline constexpr const char* kTileGroupKey = "rd::TileGroup";

class Bitmap : public Sprite
{
public:
    // A pooled empty tile, owned.
    explicit Bitmap(Node* parent = nullptr);
    // A pooled tile over the whole texture, owned (the texture is not).
    explicit Bitmap(Vantu::Texture* texture, Node* parent = nullptr);
    // The given tile, not owned; a pooled empty one, owned, when null.
    explicit Bitmap(Tile* tile, Node* parent = nullptr);
    ~Bitmap() override;

    // ---- Factories (pooled unless said otherwise) ----
    static Bitmap* fromTile(Tile* tile, Node* parent, bool owns);
    // Null, taking nothing from the pool, for a null library.
    static Bitmap* fromLib(rd::TileLib* library, const char* name, Node* parent = nullptr);
    static Bitmap* fromLib(rd::TileLib* library, const std::string& name, Node* parent = nullptr);
    static Bitmap* fromColor(const r::Color& color, Node* parent = nullptr);
    // 0xRRGGBB, alpha 1.
    static Bitmap* fromColor(int32_t rgb, Node* parent = nullptr);
    // 0xAARRGGBB.
    static Bitmap* fromColor(uint32_t argb, Node* parent = nullptr);
    static Bitmap* fromWhite(Node* parent = nullptr);
    // Over the whole texture, which it does not own; no tile for a null texture.
    static Bitmap* fromTexture(Vantu::Texture* texture, Node* parent = nullptr);
    // Whatever tile the pooled bitmap carries.
    static Bitmap* fromPool(Node* parent = nullptr);
    // Not pooled: the texture is loaded anew (outside the texture cache) and owned. A file that
    // cannot be loaded gives a bitmap with an empty tile, which draws nothing.
    static Bitmap* fromImageFile(const char* path, Node* parent, TexFilter filter);
    // A stand-alone bitmap drawn as the element is, placed under its batch's parent. The bitmap
    // owns a clone of the element's tile, so it outlives the element and its batch. The batch's
    // position, colour, alpha, depth switches and blend apply; its scale and rotation do not.
    // Null for a null element.
    static Bitmap* fromBatchElem(const BatchElem* elem);

    // ---- Node and sprite operations ----
    void dispose() override;
    void setWidth(float w) override;
    void setHeight(float h) override;
    void getLocalContentBounds(Bounds& out) override;
    Node* clone(Node* target = nullptr) override;
    void serialize(Vantu::JReflect& visitor, const char* key) override;
    void im() override;
    int32_t getType() const override { return NT_Bitmap; }
    Tile* getTile() override { return tile; }
    void returnToPool() override;

    virtual Vantu::Vector2 getCenterRatio();
    virtual void setCenterRatio(double rx, double ry);
    void setCenterRatio(const Vantu::Vector2& r) { setCenterRatio(double(r.x), double(r.y)); }
    void setCenterPixels(int px, int py);

    // ---- Tile ----
    // Releases the tile held, then takes this one.
    void setTile(Tile* next, bool owns);
    // An owned tile that owns its texture destroys it; a pooled tile goes back to the pool, any
    // other is deleted. Afterwards there is no tile and nothing owned.
    void releaseTile();
    // Copies the other tile's texture, rectangle, pivot and uv into this bitmap's tile; nothing
    // without a tile.
    void copyTile(Tile* other);
    void copyTile(const Tile* other);
    // As copyTile; without a tile, an owned clone of the other.
    void setTileCopy(Tile* other);
    // The source's tile cropped (Tile::cropX/cropY); with keepEnd this node moves to where the
    // kept part starts.
    void cropXFrom(float ratio, Bitmap* source, bool keepEnd);
    void cropYFrom(float ratio, Bitmap* source, bool keepEnd);

    // "bmp " and the tile's x,y widthxheight in %f.
    std::string toString() const;
    // The inspector's "Pick any file": an image below the data folder becomes the owned tile and
    // the node's image path; false (the tile kept) when it is outside or cannot be loaded.
    bool pickImageFile(const std::string& chosen);

    Tile* tile = nullptr;
    bool ownsTile = true;

private:
    // A pooled bitmap, named, its old tile released and the new one set, attached to the parent.
    static Bitmap* fromPoolWith(const char* name, Tile* next, bool owns, Node* parent);
    // A texture of its own for a clone of a tile that owns its texture.
    Tile* cloneOwnedTile() const;
};

} // namespace r2
