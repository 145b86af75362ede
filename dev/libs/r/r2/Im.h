#pragma once
// Small Dear ImGui helpers that the framework's inspectors share: texts and labelled values of
// the framework's types, tree nodes labelled by them, texture rows. The developer tools add the
// rest (drags, inputs, pickers, node links).

#include "engine_cpp/1-texts/Str.h"

#include <cstdint>
#include <string>
#include <vector>

struct ImVec2;
struct ImVec4;

namespace Vantu {
class Texture;
struct ShadedTexture;
}

namespace r2 {
class Tile;
}

namespace rd {
class Promise;
class TileRef;
}

namespace r2::im {

void Text(const Vantu::Str& text);
void Text(const std::string& text);
// "label: value" rows; every text is shown as it is, never read as a format.
void Value(const char* label, const char* value);
void Value(const char* label, const Vantu::Str& value);
void Value(const char* label, const std::string& value);
void Value(const char* label, double value);
void Value(const char* label, uint64_t value);
// The label, then the items on one line separated by ", ".
void Value(const char* label, const std::vector<std::string>& items);
// Whether the node is open (the caller pops it then).
bool TreeNode(const Vantu::Str& label);
bool TreeNode(const std::string& label);

// Rows with the texture's format, channels, flags, type and sizes; hovering the format names it,
// hovering the flags names its filter and wrap modes. Nothing for null.
void TextureInfo(const Vantu::Texture* texture);

// ---- Tile images and the tile picker ----
// The texture id Dear ImGui draws the texture with: a record that lives until this frame has
// been drawn.
Vantu::ShadedTexture* imageOf(Vantu::Texture* texture);
// The tile's region at the given size and tint, no border; without a tile (or texture) the red
// error glyph with the tooltip "No tile to display".
void TileImage(const r2::Tile* tile, const ImVec2& size, const ImVec4& tint);
// Opens the tile picker on the reference. The promise is auto-released; its own continuation
// copies the chosen tile (an r2::Tile* value) into the reference's tile, then passes the value
// on. The picker window settles it.
rd::Promise* pickTile(rd::TileRef& ref);

} // namespace r2::im

// ---- Tile drawing for filter results ----
namespace r2 {
class RenderContext;
class Tile;
} // namespace r2
namespace Vantu {
class Matrix44;
}

namespace r2::im {

// One quad of the tile's texture rectangle placed by the model matrix with the context's view,
// projection and viewport, inside a push and pop of the context: no depth state, alpha blending,
// the basic shader for the texture and the draw interface's colour and opacity (premultiplied
// textures drawn as such). False, changing nothing, without a graphic, a tile or a texture.
// The framework's start-up installs it as RenderContext's tile drawer.
bool drawFilterTile(RenderContext& ctx, const Vantu::Matrix44& model, Tile* tile);

} // namespace r2::im
