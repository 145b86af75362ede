#pragma once
// A render-to-texture target: a private scene used only as a camera and clear colour, a bitmap
// that draws a tile into the target, and the surface(s) it holds from the surface pool. Single
// buffered, the result is the surface just rendered (and every call takes a fresh surface, so
// the previous result stays intact until the pool hands it out again); double buffered, two
// surfaces alternate and the result handed out is the one the previous call rendered.
//
// The tiles handed out point into this object's members and stay valid until its next call.
// Surfaces go back to the pool, never to the graphic context. Main thread only.

#include "engine_cpp/1-graphics/Texture.h"
#include "r2/Lib.h"
#include "r2/Tile.h"

#include <cstdint>
#include <memory>

namespace Vantu {
class FrameBuffer;
struct ShadedTexture;
} // namespace Vantu

namespace r2 {

class Scene;
class Bitmap;
class SingleFbPage;

class RenderBuffer
{
public:
    RenderBuffer(int32_t kind, bool isSingleBuffer);
    ~RenderBuffer();
    RenderBuffer(const RenderBuffer&) = delete;
    RenderBuffer& operator=(const RenderBuffer&) = delete;

    // Ends the scene and the bitmap, gives both surfaces back, clears both tiles. Also the
    // destructor's work; a second call does nothing.
    void dispose();
    // Makes work a surface of at least width x height (sizes below 1 become 1). Without a
    // surface ("ERR : no surface" printed) the buffer has no texture until the next call.
    void ensureSurface(int32_t width, int32_t height);
    Vantu::FrameBuffer* getFramebuffer() const;
    Vantu::Texture* getTexture() const;
    Tile* getTile() { return &workTile; }
    // The result: work's when single buffered or without a front surface, else front's.
    Tile* getCurrentTile();
    Vantu::FrameBuffer* getCurrentFramebuffer() const;
    Vantu::Texture* getCurrentTexture() const;
    void setSingleBuffer(bool value);
    void im();

    // A pixel size from a computed one: NaN and values below 1 give 1, values above the largest
    // texture size give that size. No conversion of an out-of-range double ever happens.
    static int32_t surfaceSize(double v);

    Scene* scene = nullptr;
    Bitmap* sprite = nullptr;
    bool dirty = true;
    int32_t kind = TF_NEAREST;
    uint8_t format = uint8_t(Vantu::TextureFormat::RGBA8);
    bool isSingleBuffer = true;
    Tile workTile;
    SingleFbPage* work = nullptr;
    Tile frontTile;
    SingleFbPage* front = nullptr;
    std::unique_ptr<Vantu::ShadedTexture> previews[2];
    bool imDisplayfull = false;

private:
    void giveBack(SingleFbPage*& page);
    void surfacePanel(const char* label, Tile& tile, int index);
};

} // namespace r2
