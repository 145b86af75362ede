#pragma once
// Small Dear ImGui helpers that the framework's inspectors share: texts and labelled values of
// the framework's types, tree nodes labelled by them, texture rows. The developer tools add the
// rest (drags, inputs, pickers, node links).

#include "engine_cpp/1-texts/Str.h"
#include "r2/NodeWatch.h"

#include <cstdint>
#include <string>
#include <vector>

struct ImVec2;
struct ImVec4;

namespace Vantu {
class Texture;
struct ShadedTexture;
} // namespace Vantu

namespace r2 {
class Tile;
}

namespace rd {
class Promise;
class TileRef;
} // namespace rd

// ---- Developer tools: declarations of the helpers below -------------------------------------
#include "engine_cpp/1-math/geo_vectors.h"
#include "extern/EASTL/VantuConfig.h"

#include <imgui.h>

namespace Vantu {
class TextureData;
struct ShadedTexture;
} // namespace Vantu
namespace r {
struct Color;
}
namespace rd {
class Anon;
class TileLib;
} // namespace rd
namespace ri18n {
class CondExpr;
}
namespace r2 {
class Node;
class BatchElem;
class Graphics;
class Bitmap;
class Text;
class Tile;
struct Bounds;
} // namespace r2

namespace r2::im {

void Text(const Vantu::Str& text);
void Text(const std::string& text);
// "label: value" rows; every text is shown as it is, never read as a format.
void Value(const char* label, const char* value);
void Value(const char* label, const Vantu::Str& value);
void Value(const char* label, const std::string& value);
void Value(const char* label, double value);
void Value(const char* label, uint64_t value);
// The label on its own line, then the items on one row, each followed by ", ", then a new line.
void Value(const char* label, const std::vector<std::string>& items);
// Whether the node is open (the caller pops it then).
bool TreeNode(const Vantu::Str& label);
bool TreeNode(const std::string& label);

// Rows with the texture's format, channels, flags, type and sizes; hovering the format names it,
// hovering the flags names its filter and wrap modes. Nothing for null.
void TextureInfo(const Vantu::Texture* texture);

// ---- The tile picker ----
// Opens the tile picker on the reference. The promise is auto-released; its own continuation
// copies the chosen tile (an r2::Tile* value) into the reference's tile, then passes the value
// on. The picker window settles it.
rd::Promise* pickTile(rd::TileRef& ref);

} // namespace r2::im

// ---- Inspectors of drawables and filters ----
namespace r2 {
class Sprite;
}
namespace r2::im {

// Another entry point of the tile picker: the chosen tile is copied into the sprite's tile, and
// the sprite's variables name the tile's library and group (and no longer an image file).
rd::Promise* pickSpriteTile(r2::Sprite* sprite);
// Resolves with the picker (an r2::im::TilePicker*), whose library and group the caller reads.
rd::Promise* pickAnim();
// The chosen tile is copied into the target tile.
rd::Promise* pickTileRef(r2::Tile* target);

// The "Tile info:" panel; true when the user changed the tile.
bool TileInfo(r2::Tile* tile, bool previewOpen, bool canPick);
// The tile at its size (a quarter of the window's width when wider), its debug name as tooltip.
void tilePreview(r2::Tile* tile);

// One colour-matrix control per object and purpose, kept for the whole run, so that a sprite's
// matrix and its glow filter's are edited apart.
enum ColorMatrixPurpose : int32_t
{
    CMP_Sprite = 0,
    CMP_Glow = 1,
};
// Draws the object's control over the 16 floats (upload order). A control met for the first
// time starts from them in the Matrix mode; they are written, and true returned, only when the
// user changed something.
bool colorMatrixControlFor(uint64_t key, float* matrix, int32_t purpose = CMP_Sprite);
size_t colorMatrixControlCount();

// Kept under its old name for the inspectors' pick continuations.
using NodeWatch = r2::NodeWatch;

// A chosen file as a path below the file manager's data folder (separators turned to "/");
// false, with a warning, for a file outside it.
bool dataRelativePath(const std::string& chosen, std::string& out);

} // namespace r2::im

// ---- Developer tools ------------------------------------------------------------------------
// Every helper draws in the current Dear ImGui window and returns at once; editing helpers
// return true on the frame in which they changed the value given to them. Texts are shown as
// written, never read as a format.
namespace r2::im {

// Icon glyphs of the merged icon font, as UTF-8.
inline constexpr const char* kIconError = "\xEE\x80\x82";  // U+E002
inline constexpr const char* kIconInfo = "\xEE\xA2\x8E";   // U+E88E
inline constexpr const char* kIconLink = "\xEE\x8F\x89";   // U+E3C9
inline constexpr const char* kIconAdd = "\xEE\x85\x85";    // U+E145
inline constexpr const char* kIconDelete = "\xEE\xA1\xB2"; // U+E872

// Status icons: the glyph in red, orange or white, the message as its tooltip.
void Error(const char* message);
void Error(const std::string& message);
void Error(const Vantu::Str& message);
void Warning(const char* message);
void Info(const char* message);
void TextWithTooltip(const char* text, const r::Color& color, const char* tooltip);
void PushTextColor(const r::Color& color);
void PopTextColor();

// More value rows.
void Value(const char* label, const r2::Bounds& bounds);
void Value(const char* label, int32_t x, int32_t y);
void Value(const char* label, int32_t x, int32_t y, int32_t z);
void Value(const char* label, int32_t x, int32_t y, int32_t z, int32_t w);
void Value(const char* label, const std::vector<int32_t>& items);
void Value(const std::vector<int32_t>& items);
void Value(const char* label, const std::vector<float>& items);
void Value(const char* label, const std::vector<double>& items);
void Value(const char* label, const std::vector<Vantu::Str>& items);
void Value(const std::vector<Vantu::Str>& items);

// Text inputs that grow their string. Passing ImGuiInputTextFlags_CallbackResize is an error.
bool InputText(const char* label, std::string* text, ImGuiInputTextFlags flags = 0);
bool InputText(const std::string& label, std::string* text, ImGuiInputTextFlags flags = 0);
bool InputText(const char* label, Vantu::Str* text, ImGuiInputTextFlags flags = 0);
bool InputTextMultiline(const char* label, std::string* text, const ImVec2& size = ImVec2(0, 0));
bool InputTextMultiline(const char* label, Vantu::Str* text, const ImVec2& size = ImVec2(0, 0));

// Buttons and choices.
bool Button(const std::string& label);
bool Button(const Vantu::Str& label);
bool ColorButton(const char* label, const r::Color& color, ImGuiColorEditFlags flags, const ImVec2& size);
bool ColorButton(const char* label, const r::Color& color);
bool Selectable(const std::string& label, bool* selected);
// 0 false, 1 true, 2 undetermined.
bool TriStateCombo(const char* label, int* value);
// Bits 1 up, 2 down, 4 left, 8 right: up, down, left, right, up...
bool DirectionButton(int* direction);
// none, up, down, left, right, none...
bool DirectionButtonOrNone(int* direction);
// The open-file dialog; the chosen path (Windows separators turned into "/") into path.
bool FileButton(const char* label, Vantu::Str& path);

// Numbers.
bool DragDouble(const char* label, double* v, float speed = 1.0f, double min = 0.0, double max = 0.0,
                const char* format = "%.3f");
bool DragDouble2(const char* label, double* v, float speed = 1.0f, double min = 0.0, double max = 0.0,
                 const char* format = "%.3f");
bool DragDouble3(const char* label, double* v, float speed = 1.0f, double min = 0.0, double max = 0.0,
                 const char* format = "%.3f");
bool DragDouble4(const char* label, double* v, float speed = 1.0f, double min = 0.0, double max = 0.0,
                 const char* format = "%.3f");
bool DragShort2(const char* label, int16_t* v, float speed = 1.0f, int16_t min = 0, int16_t max = 0,
                const char* format = "%d", ImGuiSliderFlags flags = 0);
bool ColoredDragFloat(const r::Color& color, const char* label, float* v, float speed = 1.0f, float min = 0.0f,
                      float max = 0.0f, const char* format = "%.3f");
bool SliderDouble(const char* label, double* v, double min, double max, const char* format = "%.3f",
                  ImGuiSliderFlags flags = 0);
bool EditMatrix(const char* label, float* m16);

// Optional values: the value followed by its has-value flag.
struct OptFloat
{
    float value = 0.0f;
    bool hasValue = false;
};
struct OptDouble
{
    double value = 0.0;
    bool hasValue = false;
};
// Radians.
struct OptAngle
{
    float value = 0.0f;
    bool hasValue = false;
};
bool OptionalFloat(const char* label, OptFloat& value, float def);
bool OptionalDouble(const char* label, OptDouble& value, double def);
bool OptionalAngle(const char* label, OptAngle& value, float def);

// Links: a button named by the glyph, the name, "#" and the uid; pressing opens the explorer,
// hovering highlights the target in its scene.
std::string NodeButtonLabel(const char* name, uint64_t uid);
void NodeButton(r2::Node* node, const char* label = nullptr);
void NodeRef(const char* label, r2::Node* node);
void BatchElemLink(r2::BatchElem* elem, const char* label = nullptr);
// The explorers open through these once they exist; unset, a press does nothing.
extern void (*openNodeExplorer)(r2::Node* node);
extern void (*openBatchElemExplorer)(r2::BatchElem* elem);

// A condition expression of the dialogue scripts through its own inspector; nothing for null.
void ExprView(const ri18n::CondExpr* expression);

// Frame hooks of the helpers: the enter one gives back what an earlier frame drew.
void enterFrame();
void exitFrame();

// ---- Tags, records and shape lists ----
bool TagsEditor(std::string& tags);
bool TagsEditor(Vantu::Str& tags);
bool TagsEditor(const char* label, std::vector<Vantu::Str>& tags);
bool TagsEditor(const char* label, Vantu::vector<Vantu::Str>& tags);
bool TagsView(const std::string& tags);
bool TagsView(const char* tags);
// The tags of a comma-separated list, empty parts left out.
std::vector<std::string> splitTags(const char* tags);
// "Create Metadata" on a left click of the last item. Null entry: a new entry "noname" is made
// and returned when a kind is picked. Returns the entry.
rd::Anon* createMetadataMenu(rd::Anon* entry);
bool BoxListEditor(rd::Anon& value);
bool VertexListEditor(rd::Anon& value);

// ---- Textures ----
// "filter:... " and "clamp "/"mirror "/"repeat " of a texture's flags.
std::string textureFlagsTooltip(uint32_t flags);
bool TextureDataInfo(const Vantu::TextureData* data);
// The tile's region at the given size and tint, no border; without a tile (or texture) the red
// error glyph with the tooltip "No tile to display".
void TileImage(const r2::Tile* tile, const ImVec2& size, const ImVec4& tint = ImVec4(1, 1, 1, 1));
void PixelsImage(int32_t width, int32_t height, const void* pixels, size_t byteSize);
void TextureDataImage(const Vantu::TextureData* data, float displayWidth);
// The record an image of this frame draws through; given back after the frame's render.
Vantu::ShadedTexture* frameShadedTexture(Vantu::Texture* texture);
void releaseFrameShadedTextures();
size_t frameShadedTextureCount();
// The transient texture cache: entries and the textures it made.
size_t transientTextureCount();
// Destroys the cache's textures (at shutdown).
void clearTransientTextures();

// ---- Gizmos ----
// One-frame marker nodes from the pools, drawn with their scene. Positions are in the parent's
// coordinates; thicknesses in screen pixels are divided by the scene's camera scale.
r2::Graphics* DrawArrow(const Vantu::Vector2& from, const Vantu::Vector2& to, r2::Node* parent = nullptr);
r2::Graphics* DrawLine(const Vantu::Vector2& from, const Vantu::Vector2& to, float thickness,
                       r2::Node* parent = nullptr);
r2::Graphics* DrawLine(const Vantu::Vector2& from, const Vantu::Vector2& to, r2::Node* parent = nullptr);
r2::Graphics* DrawCross(const Vantu::Vector2& pos, float halfSize, float thickness, r2::Node* parent);
r2::Graphics* DrawCross(const Vantu::Vector2& pos, float halfSize, r2::Node* parent);
r2::Graphics* DrawCircle(const Vantu::Vector2& centre, int32_t radius, r2::Node* parent, float thickness = 1.0f,
                         int32_t segments = 0);
r2::Graphics* DrawLineRect(const Vantu::Vector2& pos, const Vantu::Vector2& size, float thickness,
                           const r::Color& color, r2::Node* parent = nullptr);
r2::Graphics* DrawLineRect(const Vantu::Vector2& pos, const Vantu::Vector2& size, const r::Color& color,
                           r2::Node* parent);
r2::Graphics* DrawQuad(const Vantu::Vector2& pos, const Vantu::Vector2& size, const r::Color& color,
                       r2::Node* parent = nullptr);
r2::Graphics* DrawBoundsGizmo(const r2::Bounds& box, const r::Color& color, r2::Node* parent, float thickness);
// No colour: the hue turns 8 degrees a second.
r2::Graphics* HighlightNode(r2::Node* node, const r::Color* color = nullptr, float thickness = 3.0f);
r2::Graphics* HighlightBatchElem(r2::BatchElem* elem, float thickness = 3.0f);
r2::Graphics* NewGizmo(r2::Node* parent = nullptr);
r2::Bitmap* DrawTileSprite(r2::Tile* tile, r2::Node* parent = nullptr);
r2::Bitmap* DrawLibTile(rd::TileLib* lib, const char* tileName, r2::Node* parent = nullptr);
// The text in the default font, opaque white.
r2::Text* DrawText(const char* text, r2::Node* parent = nullptr);
// As DrawText, then faded out over durationMs; it joins the gizmo list once the fade ends.
r2::Text* DrawFadingText(const char* text, r2::Node* parent, double durationMs);
// Hue in degrees of the highlights at a clock time, turning degreesPerSecond.
float highlightHue(double now, double degreesPerSecond);
// The thickness divided by the camera scale of the parent's scene (while compensation is on).
float compensatedThickness(float thickness, r2::Node* parent);
extern bool gizmoZoomCompensation;
// The gizmo lists; keep takes a gizmo off, so the frame end leaves it to the caller.
size_t gizmoCount();
bool isGizmo(const r2::Node* node);
void addGizmo(r2::Node* node);
void addBatchElemGizmo(r2::BatchElem* elem);
void keepGizmo(r2::Node* node);
void keepBatchElemGizmo(r2::BatchElem* elem);
// Gives every gizmo back to its pool (detached and emptied).
void releaseFrameDrawings();
// A scene rendered: the exit hook that follows gives back what was drawn before it.
void noteSceneRendered();

} // namespace r2::im

// ---- Node inspectors ------------------------------------------------------------------------
namespace r2 {
class Sprite;
class Scene;
} // namespace r2
namespace r2::im {

// On one line: an explorer button, the label when given, "#uid" and the name when not empty;
// nothing for null.
void NodeField(const char* label, r2::Node* node);
// The same for a batch element, the explorer button last.
void BatchElemField(const char* label, r2::BatchElem* elem);
// A combo "blendmode" over the eight blend modes; whether the value changed.
bool SpriteBlendModeCombo(r2::Sprite* sprite);
bool BlendModeCombo(int32_t* mode);
// Toolbar toggles: tight item spacing and, while active, the active-button colour.
void pushToggleStyle(bool active);
void popToggleStyle();

// The parent and child links of the node inspector close every node explorer before opening
// one: the explorers install this. It must only mark them closed, since the inspector that calls
// it is drawn by one of them.
extern void (*closeNodeExplorers)();
// The depth-range value the scene inspector shows for a camera depth scale: -(1 / scale)
// rounded, 0 when the scale gives none (0 or not finite), clamped to the int range.
int32_t depthRangeOf(float depthScale);
// The depth scale for a depth range edited to x: -1 / x with x at least 1.
float depthScaleFor(int32_t x);
// The "Add child" menu: the node kinds a user can create; the created node (no parent), or null.
r2::Node* childTypeMenu();

// Moves the node under the new parent keeping its place on screen: the position is mapped from
// the old parent's space, the scale multiplied by the old-to-new scale factors. Refuses (false,
// reported) the node itself, one of its descendants, and a node without a parent.
bool reparentKeepingPlace(r2::Node* node, r2::Node* newParent);
// Whether the node's parent picker is open (one for every inspector).
bool isParentPickerOpen();

} // namespace r2::im
