#pragma once
// The engine's glue to one Dear ImGui context: created at start-up, fed time, display size and
// input at the start of every frame, drawn through the engine's graphic interfaces at its end,
// released at close. Every developer window is ordinary Dear ImGui code run between newFrame and
// render. Main thread only.
//
// The library is Debian's prebuilt Dear ImGui 1.86: 16-bit draw indices (lists above 65,535
// vertices are split by VtxOffset, which the renderer honours), no docking, no extra viewports.

#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Vantu {

class Graphic;
class Texture;
class ShaderProgram;

// What the engine hands Dear ImGui as a texture id. Owns nothing but its parameter list:
// textures and programs belong to their resource managers.
struct ShadedTexture
{
    struct Param
    {
        std::string m_name;
        float m_value = 0.0f;
    };

    Texture* m_texture = nullptr;
    // Bound to the second slot together with the first; may be null.
    Texture* m_secondTexture = nullptr;
    // Null hands the choice back to the graphic's basic shaders.
    ShaderProgram* m_program = nullptr;
    // Set on the program by name before each draw that uses the record.
    std::vector<Param> m_params;
};

namespace ImGuiH {

using NewFrameCallback = void (*)();

// Context, style, fonts and the font texture; once per process.
void init();
// Time, display size and input, the new-frame callbacks, then Dear ImGui's new frame. While Dear
// ImGui wants the mouse or the keyboard, the input manager reports nothing for that device until
// the next newFrame.
void newFrame();
// Ends the frame and draws it through the graphic (the current one when null).
void render(Graphic* graphic);
void shutdown();
// Display 0 changed size: Dear ImGui's windows are rescaled by the change in width. Both names
// are in use by callers.
void onResolutionChange();
void updateDisplaySize();

// (Re)builds the font texture from the atlas; plain sampling turns filtering off.
void createFontTexture(bool plainSampling);
// Draws one draw data through the graphic in io.UserData (else the current graphic).
void renderDrawData(ImDrawData* drawData);
// Called in insertion order at every newFrame; there is no removal.
void addNewFrameCallback(NewFrameCallback callback);

void setScale(float scale);
int32_t getScale();
ImFont* getDefaultFont();
ImFont* getSmallFont();
// The Font Awesome file as embedded (a plain TrueType file, not compressed): load it into another
// atlas with AddFontFromMemoryTTF and FontDataOwnedByAtlas false.
const void* getIconFontData();
int32_t getIconFontDataSize();

void setNavGamepad(bool enable);
void setNavKeyboard(bool enable);
bool isNavGamepad();
bool isNavKeyboard();
int32_t getNavPad();

bool isInitialised();
Texture* getFontTexture();
ShadedTexture* getAtlasRecord();

} // namespace ImGuiH

} // namespace Vantu
