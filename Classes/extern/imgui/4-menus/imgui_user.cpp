/*
 * Builds text displays, a rolling plot and a folder menu out of ordinary Dear ImGui calls, so the
 * drawing functions need a current context and an open frame. The value displays format in two
 * passes: the caller's number format is first set into a template, and the result then formats the
 * numbers. Plot histories sit in one static map keyed by a hash of the label and the ID stack; the
 * plot call fills and draws an entry, and the lookup, forget and prune calls work on the same map.
 * The file picker lists its folder afresh on every call.
 */
#include "extern/imgui/4-menus/imgui_user.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-files/FileMgr.h"
#include "extern/EASTL/VantuConfig.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace ImGuiUser {

namespace {

constexpr int32_t kDefaultSampleCount = 120;
constexpr int32_t kMinPruneFrames = 400;
constexpr float kHelpWrapFactor = 35.0f;
constexpr const char* kHelpIcon = "\xEF\x81\x99"; // U+F059, question mark in a circle
// Room for a template with four numbers and a norm, each in the caller's number format.
constexpr size_t kFormatCapacity = 512;
constexpr int32_t kRowCount = 4;
constexpr uint32_t kRedShift = 0, kGreenShift = 8, kBlueShift = 16, kAlphaShift = 24;

Vantu::vector_map<ImGuiID, PlotHistoryEntry>& histories()
{
    static Vantu::vector_map<ImGuiID, PlotHistoryEntry> s_histories;
    return s_histories;
}

// Must build the ID just as PlotHistory does, or lookups and erasures miss the entry. The result
// depends on the ID stack, so the caller has to be in the same window and under the same pushed
// IDs as the plot.
ImGuiID historyKey(const char* label)
{
    ImGui::PushID(label);
    const ImGuiID id = ImGui::GetID("");
    ImGui::PopID();
    return id;
}

// The template with each "%s" replaced by the number format; false when it does not fit.
bool buildFormat(char (&out)[kFormatCapacity], const char* pattern, const char* numberFormat, int32_t numbers)
{
    const char* f = numberFormat ? numberFormat : "%f";
    int written = -1;
    // With "%.2f" the template "%%s: (%s, %s)" becomes "%s: (%.2f, %.2f)": the doubled percent
    // sign shrinks to one and leaves the label's place for the second pass. A count without a case
    // keeps -1 and fails.
    switch (numbers)
    {
    case 2: written = std::snprintf(out, sizeof(out), pattern, f, f); break;
    case 3: written = std::snprintf(out, sizeof(out), pattern, f, f, f); break;
    case 4: written = std::snprintf(out, sizeof(out), pattern, f, f, f, f); break;
    case 5: written = std::snprintf(out, sizeof(out), pattern, f, f, f, f, f); break;
    default: break;
    }
    // snprintf returns the length it needed, so 512 or more means the format was cut, perhaps
    // inside a conversion, and must not be used.
    return written >= 0 && static_cast<size_t>(written) < sizeof(out);
}

// The label and the components as text; a number format too long for the buffer shows the label.
template <typename... Values>
void valueText(const char* label, const char* withoutNorm, const char* withNorm, bool showNorm,
               const char* numberFormat, double norm, Values... values)
{
    constexpr int32_t count = sizeof...(Values);
    char format[kFormatCapacity];
    if (!buildFormat(format, showNorm ? withNorm : withoutNorm, numberFormat, showNorm ? count + 1 : count))
    {
        ImGui::TextUnformatted(label);
        return;
    }
    // The arguments follow the template: label, components, norm. They are passed as doubles, so
    // the caller's number format has to be a floating-point conversion such as %f or %g.
    if (showNorm)
        ImGui::Text(format, label, values..., norm);
    else
        ImGui::Text(format, label, values...);
}

bool endsWithNoCase(const std::string& name, const char* extension)
{
    const size_t n = std::strlen(extension);
    // The name must be longer than the extension, so a file called just ".png" does not match
    // ".png".
    return name.size() > n && strcasecmp(name.c_str() + name.size() - n, extension) == 0;
}

bool lessNoCase(const std::string& a, const std::string& b)
{
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

} // namespace

// ---- Value displays ----

void ValueVector2(const char* label, const Vantu::Vector2& v, bool showNorm, const char* numberFormat)
{
    valueText(label, "%%s: (%s, %s)", "%%s: (%s, %s) norm=%s", showNorm, numberFormat, double(v.length()), double(v.x),
              double(v.y));
}

void ValueVector3(const char* label, const Vantu::Vector3& v, bool showNorm, const char* numberFormat)
{
    valueText(label, "%%s: (%s, %s, %s)", "%%s: (%s, %s, %s) norm=%s", showNorm, numberFormat, double(v.length()),
              double(v.x), double(v.y), double(v.z));
}

void ValueVector4(const char* label, const Vantu::Vector4& v, bool showNorm, const char* numberFormat)
{
    const double norm = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z + double(v.w) * v.w);
    valueText(label, "%%s: (%s, %s, %s, %s)", "%%s: (%s, %s, %s, %s) norm=%s", showNorm, numberFormat, norm,
              double(v.x), double(v.y), double(v.z), double(v.w));
}

void ValueQuaternion(const char* label, const float (&q)[4], bool showNorm, const char* numberFormat)
{
    ValueVector4(label, Vantu::Vector4(q[0], q[1], q[2], q[3]), showNorm, numberFormat);
}

void ValueMatrix44(const char* label, const Vantu::Matrix44& m, bool showNorm, const char* numberFormat)
{
    // Rows 2 to 4 start with as many spaces as the label is long, so the brackets line up.
    const char* first = showNorm ? "%%s: (%s, %s, %s, %s) norm=%s" : "%%s: (%s, %s, %s, %s)";
    // Here %%*s turns into %*s, which takes a width, the label's length, ahead of its string. The
    // two blanks after it stand under the colon and blank of the first row.
    const char* next = showNorm ? "\n%%*s  (%s, %s, %s, %s) norm=%s" : "\n%%*s  (%s, %s, %s, %s)";
    std::string text;
    for (int32_t row = 0; row < kRowCount; ++row)
    {
        char format[kFormatCapacity];
        if (!buildFormat(format, row == 0 ? first : next, numberFormat, showNorm ? 5 : 4))
        {
            ImGui::TextUnformatted(label);
            return;
        }
        const float* r = m.m + row * kRowCount;
        const double norm = std::sqrt(double(r[0]) * r[0] + double(r[1]) * r[1] + double(r[2]) * r[2] +
                                      double(r[3]) * r[3]);
        char line[kFormatCapacity * 2];
        if (row == 0)
            std::snprintf(line, sizeof(line), format, label, double(r[0]), double(r[1]), double(r[2]), double(r[3]),
                          norm);
        else
            std::snprintf(line, sizeof(line), format, static_cast<int>(std::strlen(label)), "", double(r[0]),
                          double(r[1]), double(r[2]), double(r[3]), norm);
        text += line;
    }
    ImGui::TextUnformatted(text.c_str());
}

// ---- Value history ----

void PlotHistory(const char* label, float value, float min, float max, int32_t sampleCount, const char* textFormat,
                 ImVec2 graphSize)
{
    if (!VANTU_VERIFY(label, "label"))
        return;
    const int32_t count = sampleCount > 0 ? sampleCount : kDefaultSampleCount;
    ImGui::PushID(label);
    PlotHistoryEntry& entry = histories()[ImGui::GetID("")];
    // A new entry is empty and so lands here too. Asking for another sample count under the same
    // label discards the old samples and starts again from zeros.
    if (static_cast<int32_t>(entry.samples.size()) != count)
    {
        entry.samples.assign(static_cast<size_t>(count), 0.0f);
        entry.writeIndex = 0;
        entry.frameDrawn = -1;
    }
    // writeIndex may rest at count after a store, so it is wrapped here before the next one, and
    // by the modulo below. With 120 samples, a store at 119 leaves 120: the plot then starts at
    // 120 % 120 = 0, the oldest sample, and the latest is (120 - 1 + 120) % 120 = 119.
    if (entry.writeIndex >= count)
        entry.writeIndex = 0;
    if (value != FLT_MAX)
        entry.samples[static_cast<size_t>(entry.writeIndex++)] = value;
    const int32_t frame = ImGui::GetFrameCount();
    // Further calls for the same entry in one frame add their samples but draw nothing, so several
    // values per frame can feed one plot. The picture shows the samples stored up to the first
    // call.
    if (entry.frameDrawn != frame)
    {
        ImGui::PlotLines("##plot", entry.samples.data(), count, entry.writeIndex % count, nullptr, min, max, graphSize,
                         sizeof(float));
        ImGui::SameLine();
        // The latest sample: the one just stored, or the last one before when none was.
        const float latest = entry.samples[static_cast<size_t>((entry.writeIndex - 1 + count) % count)];
        std::string format = "%s\n";
        format += textFormat ? textFormat : "%f";
        // Only the part before "##" is shown, while the whole label has gone into the ID:
        // "Speed##left" reads "Speed".
        const char* end = ImGui::FindRenderedTextEnd(label);
        const std::string shown(label, end);
        ImGui::Text(format.c_str(), shown.c_str(), double(latest));
        entry.frameDrawn = frame;
    }
    ImGui::PopID();
}

void ForgetPlotHistory(const char* label)
{
    if (!label)
        return;
    histories().erase(historyKey(label));
}

void PrunePlotHistories()
{
    auto& map = histories();
    const int32_t frame = ImGui::GetFrameCount();
    for (auto it = map.begin(); it != map.end();)
    {
        const int32_t keep = std::max(kMinPruneFrames, static_cast<int32_t>(it->second.samples.size()));
        // At frame 1000 an entry of 120 samples is kept for 400 frames: last drawn at 599 it goes,
        // at 600 it stays. erase returns the following entry, so the loop must not step on after
        // it.
        if (it->second.frameDrawn < frame - keep)
            it = map.erase(it);
        else
            ++it;
    }
}

const PlotHistoryEntry* FindPlotHistory(const char* label)
{
    auto& map = histories();
    auto it = map.find(historyKey(label));
    return it == map.end() ? nullptr : &it->second;
}

size_t GetPlotHistoryCount()
{
    return histories().size();
}

// ---- File picker ----

bool ListFolder(const char* folder, const char* extension, FileFilter filter, FolderListing& out)
{
    out = FolderListing{};
    Vantu::FileMgr* files = Vantu::FileMgr::getSingleton();
    if (!files || !folder)
        return false;
    Vantu::DirectoryListing* listing = files->openDirectory(folder);
    if (!listing)
        return false;
    const bool byExtension = extension && extension[0] != 0;
    constexpr uint32_t kFlags = Vantu::FileMgr::kListFiles | Vantu::FileMgr::kListDirectories | Vantu::FileMgr::kNoSize;
    while (Vantu::DirectoryEntry* e = files->nextDirectoryEntry(listing, kFlags))
    {
        // File names are taken whole: a backslash is an ordinary character here.
        const std::string& name = e->m_name;
        if (e->m_isDirectory)
        {
            // Skips "." and "..", which would let the menus nest without end, along with other
            // folders whose name starts with a dot. Files are not held to this.
            if (!name.empty() && name[0] != '.')
                out.folders.push_back(name);
        }
        else if ((!filter || filter(folder, name.c_str())) && (!byExtension || endsWithNoCase(name, extension)))
        {
            out.files.push_back(name);
        }
    }
    files->closeDirectory(listing);
    std::sort(out.folders.begin(), out.folders.end(), lessNoCase);
    std::sort(out.files.begin(), out.files.end(), lessNoCase);
    return true;
}

std::string NoFilesText(const char* extension)
{
    if (extension && extension[0] != 0)
        return std::string("<No \"") + extension + "\" files>";
    return "<No files>";
}

bool FileBrowser(std::string& out, const char* folder, const char* extension, FileFilter filter)
{
    bool selected = false;
    FolderListing listing;
    if (ListFolder(folder, extension, filter, listing) && (!listing.folders.empty() || !listing.files.empty()))
    {
        for (const std::string& sub : listing.folders)
        {
            // BeginMenu answers true only while the sub-menu is open, so closed sub-folders are
            // not read. The loop runs on after a click because every opened menu needs its
            // EndMenu.
            if (ImGui::BeginMenu(sub.c_str()))
            {
                const std::string path = std::string(folder) + sub + "/";
                if (FileBrowser(out, path.c_str(), extension, filter))
                    selected = true;
                ImGui::EndMenu();
            }
        }
        for (const std::string& file : listing.files)
        {
            if (ImGui::MenuItem(file.c_str()))
            {
                out = std::string(folder) + file;
                selected = true;
            }
        }
        return selected;
    }
    ImGui::TextUnformatted(NoFilesText(extension).c_str());
    return selected;
}

// ---- Small helpers ----

void HelpMarker(const char* text)
{
    ImGui::TextDisabled("%s", kHelpIcon);
    if (ImGui::IsItemHovered())
    {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * kHelpWrapFactor);
        ImGui::TextUnformatted(text);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
}

bool IsItemActiveLastFrame()
{
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // Items without an ID, such as plain text, have ID 0, as has the state with nothing active;
    // without the first test the two would match.
    return g.ActiveIdPreviousFrame != 0 && g.ActiveIdPreviousFrame == g.LastItemData.ID;
}

bool IsItemJustReleased()
{
    return IsItemActiveLastFrame() && !ImGui::IsItemActive();
}

uint32_t ColorToU32(const Vantu::Color& color)
{
    // Saturated first: a channel above 1 must not spill into its neighbour.
    auto channel = [](float v, uint32_t shift) {
        return static_cast<uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f) << shift;
    };
    // Red 1, green 0.5, blue 0 and alpha 1 give 255, 127 (from 127.5), 0 and 255, packed as
    // 0xFF007FFF.
    return channel(color.r, kRedShift) | channel(color.g, kGreenShift) | channel(color.b, kBlueShift) |
           channel(color.a, kAlphaShift);
}

} // namespace ImGuiUser
