#pragma once
// The few GPU objects the whole 2D library shares: a white texture with the white tile over it
// (what drawables without an image of their own draw with), the depth states that the drawables
// select per render pass and the blend state of the depth-only pass. Created by r2::init,
// released by r2::releaseShaders. Main thread only.
//
// The white tile is one object for the whole process: release takes its texture away (a tile
// without a texture draws nothing) and the next init points it at the new texture, so pointers
// that scripts and copies hold never dangle.

#include "engine_cpp/1-graphics/GraphicStateIdx.h"

namespace Vantu {
class Texture;
}

namespace r2 {

class Tile;

class GpuObjects
{
public:
    // The white texture and tile, then the states; a second call changes nothing.
    static void init();
    // The white texture goes to deferred deletion; the tile stays, without a texture.
    static void release();
    static bool isInitialised() { return initialised; }
    static Tile* getWhiteTile();

    // Side of the square white texture, in pixels.
    static constexpr int kWhiteTextureSize = 4;

    static inline bool initialised = false;
    // Opaque white, RGBA8; null when not initialised.
    static inline Vantu::Texture* whiteTexture = nullptr;
    // Over the whole white texture at (0, 0), pivot (0, 0), not owning it. Made by the first init
    // and never deleted.
    static inline Tile* whiteTile = nullptr;
    // No depth state: depth test off, no depth writes.
    static inline Vantu::DepthStateIdx depthNone;
    static inline Vantu::DepthStateIdx depthTestLEqual;
    static inline Vantu::DepthStateIdx depthWriteLEqual;
    static inline Vantu::DepthStateIdx depthWriteAlways;
    static inline Vantu::DepthStateIdx depthTestEqual;
    static inline Vantu::DepthStateIdx depthTestGreater;
    // The default blend description with no colour writes: passes that lay down depth only.
    static inline Vantu::BlendStateIdx blendNoColorWrite;
};

} // namespace r2
