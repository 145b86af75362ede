#pragma once
// A sprite's drawing state copied into a plain record, and the immediate path that draws one
// textured quad of a tile with it outside the sprite batching: how a node or a sprite draws the
// result tile of its filter. The drawing saves and restores the render context, the graphic
// state and the shader program, so nothing of it leaks into the next draw.

#include "Color.h"
#include "engine_cpp/1-math/geo_vectors.h"

#include <cstdint>

namespace r2 {

class RenderContext;
class Sprite;
class Tile;

struct DrawState
{
    DrawState() = default;
    explicit DrawState(Sprite& sprite);

    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    // Radians.
    float rotation = 0.0f;
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    float zOffsetTop = 0.0f;
    float zOffsetBottom = 0.0f;
    int32_t blendmode = 0;
    r::Color color;
    // Not owned; the caller sets the tile to draw.
    Tile* tile = nullptr;
    Vantu::Matrix44 parentMatrix;
    // Shown by im; the draw keeps the context's view.
    Vantu::Matrix44 viewMatrix;
    bool depthRead = false;
    bool depthWrite = false;
    bool killAlpha = false;

    void im();
};

// Scale (sx, sy, 1), then the rotation about Z, then the translation: T x R x S.
Vantu::Matrix44 tileModelMatrix(float x, float y, float z, float scaleX, float scaleY, float rotation);
// The basic-shader flags of the draw: texture, premultiplied alpha, alpha kill.
uint32_t tileShaderFlags(uint32_t textureFlags, bool killAlpha);
// Which of the framework's four depth states the two switches select: 0 none, 1 read only,
// 2 write only, 3 read and write.
int32_t tileDepthStateIndex(bool depthRead, bool depthWrite);
// The drawer RenderContext::drawTile goes through (installed by r2::init).
bool drawTileImmediate(RenderContext& ctx, const Vantu::Matrix44& model, Tile* tile);

} // namespace r2
