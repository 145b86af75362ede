#pragma once
// The engine's extra Dear ImGui widgets for developer windows: text displays of vectors,
// quaternions and matrices, a rolling value-history plot, a menu-style file picker over the file
// manager, a help marker and two item-state queries. Called between ImGuiH::newFrame and
// ImGuiH::render; only the plot keeps state across frames (pruned by newFrame).

#include "engine_cpp/1-math/geo_vectors.h"

#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ImGuiUser {

using FileFilter = bool (*)(const char* folder, const char* fileName);

void ValueVector2(const char* label, const Vantu::Vector2& v, bool showNorm, const char* numberFormat);
void ValueVector3(const char* label, const Vantu::Vector3& v, bool showNorm, const char* numberFormat);
void ValueVector4(const char* label, const Vantu::Vector4& v, bool showNorm, const char* numberFormat);
// x, y, z, w.
void ValueQuaternion(const char* label, const float (&q)[4], bool showNorm, const char* numberFormat);
void ValueMatrix44(const char* label, const Vantu::Matrix44& m, bool showNorm, const char* numberFormat);

// One history per label in the current window; FLT_MAX draws without adding a sample. A sample
// count of 0 (or less) means 120.
void PlotHistory(const char* label, float value, float min, float max, int32_t sampleCount, const char* textFormat,
                 ImVec2 graphSize);
void ForgetPlotHistory(const char* label);
// Drops every history not drawn for max(400, its sample count) frames.
void PrunePlotHistories();

struct PlotHistoryEntry
{
    std::vector<float> samples;
    int32_t writeIndex = 0;
    int32_t frameDrawn = -1;
};
// The history of a label in the current window, null when none (for tests and inspectors).
const PlotHistoryEntry* FindPlotHistory(const char* label);
size_t GetPlotHistoryCount();

// Menus over a folder (ending with "/"): sub-folders open as sub-menus, matching files are items;
// true with the chosen path in out when one was clicked.
bool FileBrowser(std::string& out, const char* folder, const char* extension, FileFilter filter = nullptr);

// What the picker lists in one folder, in name order (without regard to case); false when the
// folder cannot be opened.
struct FolderListing
{
    std::vector<std::string> folders;
    std::vector<std::string> files;
};
bool ListFolder(const char* folder, const char* extension, FileFilter filter, FolderListing& out);
// "<No files>" or "<No \"ext\" files>".
std::string NoFilesText(const char* extension);

void HelpMarker(const char* text);
bool IsItemActiveLastFrame();
bool IsItemJustReleased();
// Each channel saturated to 0..1, times 255, truncated; r in the low byte.
uint32_t ColorToU32(const Vantu::Color& color);

} // namespace ImGuiUser
