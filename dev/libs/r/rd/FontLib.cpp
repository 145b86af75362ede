/*
 * Keeps the fonts of the program under their names and answers glyph lookups for them. loadFont()
 * reads a font, takes ownership in m_owned and registers it in two places: fonts for lookup by
 * name and m_names for registration order. A font without accented capitals also gets a
 * substitution table, which getGlyph() consults when the font lacks a character. Aliases are
 * further names for the same pointer, and unloadFont() drops them all but leaves the font object
 * in m_owned until unloadAll(). The rest is the inspector, which can also add a font from a file
 * dialog.
 */
#include "rd/FontLib.h"

#include "engine_cpp/1-files/FileMgr.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "engine_cpp/1-texts/TextMgr.h"
#include "extern/imgui/4-menus/ImGuiH.h"
#include "platform/MessageBox.h"
#include "rd/UTF8Utils.h"
#include "rs/Framework.h"
#include "rs/StringUtils.h"
#include "rs/Trace.h"

#include <imgui.h>

#include <algorithm>
#include <unordered_map>
#include <cstdio>

namespace rd {

namespace {

// Without this glyph a font is taken to lack the accented Latin letters.
constexpr int32_t kCapitalATilde = 0x00C3;

constexpr uint32_t kFilterLinearBits = 0;
constexpr uint32_t kFilterAnisotropicBits = Vantu::MakeTextureFilterFlags(Vantu::kTextureFilterAnisotropic,
                                                                          Vantu::kTextureFilterAnisotropic);
constexpr uint32_t kFilterNearestBits = Vantu::MakeTextureFilterFlags(Vantu::kTextureFilterNearest,
                                                                      Vantu::kTextureFilterNearest) |
                                        Vantu::kTextureMipNearest;

// The length cut from a file name to get the font's name.
constexpr size_t kExtensionLength = 4; // ".fnt"

// A range of code points drawn with one plain character.
struct Substitution
{
    int32_t first;
    int32_t last;
    int32_t replacement;
};

// Both ends of a range are included: 0x00E9 lies in 0x00E8 to 0x00EB and becomes 'e'. Ranges
// should not overlap, because a later entry would overwrite an earlier one.
constexpr Substitution kSubstitutions[] = {
    {0x00C0, 0x00C6, 'A'}, {0x00E0, 0x00E6, 'a'},  {0x00C8, 0x00CB, 'E'},  {0x00E8, 0x00EB, 'e'},
    {0x00CC, 0x00CF, 'I'}, {0x00EC, 0x00EF, 'i'},  {0x00D2, 0x00D6, 'O'},  {0x00F2, 0x00F6, 'o'},
    {0x00D9, 0x00DC, 'U'}, {0x00F9, 0x00FC, 'u'},  {0x00C7, 0x00C7, 'C'},  {0x00E7, 0x00E7, 'c'},
    {0x00D0, 0x00D0, 'D'}, {0x00DE, 0x00DE, 'd'},  {0x00D1, 0x00D1, 'N'},  {0x00F1, 0x00F1, 'n'},
    {0x00DD, 0x00DD, 'Y'}, {0x00FD, 0x00FD, 'y'},  {0x00FF, 0x00FF, 'y'},  {0x3000, 0x3000, ' '},
    {0x00A0, 0x00A0, ' '}, {0x00AB, 0x00AB, '"'},  {0x00BB, 0x00BB, '"'},  {0x201C, 0x201C, '"'},
    {0x201D, 0x201D, '"'}, {0x2018, 0x2018, '\''}, {0x2019, 0x2019, '\''}, {0x00B4, 0x00B4, '\''},
    {0x2039, 0x2039, '<'}, {0x203A, 0x203A, '>'},
};

constexpr float kPagePreviewSize = 200.0f;

} // namespace

// Hashes up to the first zero byte. Names that collide are still told apart by the map's string
// comparison.
size_t FontLib::NameHash::operator()(const std::string& name) const
{
    return static_cast<size_t>(rs::strHash31(name.c_str()));
}

// Created on first use and not deleted at exit, so fonts can still be reached while other static
// objects are destroyed.
FontLib* FontLib::get()
{
    static FontLib* const s_instance = new FontLib();
    return s_instance;
}

// The default also takes in filter values that are not listed.
uint32_t FontLib::pageFilterBits(int32_t pageFilter)
{
    switch (pageFilter)
    {
    case r2::TF_LINEAR: return kFilterLinearBits;
    case r2::TF_ANISOTROPIC: return kFilterAnisotropicBits;
    default: return kFilterNearestBits;
    }
}

// Both containers must change together. A known name is rebound in place and keeps its position in
// m_names, which decides what getName() returns and which font unloadFont() picks as the next
// default.
void FontLib::registerFont(const std::string& name, Font* font)
{
    auto it = fonts.find(name);
    if (it != fonts.end())
    {
        it->second = font;
        for (auto& entry : m_names)
        {
            if (entry.first == name)
                entry.second = font;
        }
        return;
    }
    fonts.emplace(name, font);
    m_names.emplace_back(name, font);
}

Font* FontLib::loadFont(const std::string& name, const std::string& path, int32_t pageFilter, int32_t shaderFamily)
{
    // A known name wins: path, filter and shader family are then ignored. To load another file
    // under the same name, unload the name first.
    if (Font* known = getFont(name))
        return known;
    Vantu::FileMgr* files = Vantu::FileMgr::getSingleton();
    // Without a file manager the plain path is kept, just for the message below.
    const std::string fullPath = files ? files->getFullPath(path) : path;
    if (!files || !files->exists(fullPath))
    {
        printf("Font does not exist..%s\n", fullPath.c_str());
        return nullptr;
    }
    auto font = std::make_unique<Font>(path.c_str(), shaderFamily);
    font->load();
    // Text layout divides by the line height: a font without one cannot be laid out.
    if (font->getStatus() == Vantu::Resource::RELEASED || font->getPages().empty() || font->getLineHeight() <= 0)
    {
        printf("Font not loaded..%s\n", fullPath.c_str());
        // The font never reached m_owned, so it is released here and destroyed on return; no name
        // refers to it, and a later call can try again.
        font->unload();
        return nullptr;
    }
    // The filter belongs to the page textures, so it holds for all text drawn with this font,
    // under any alias.
    const uint32_t filterBits = pageFilterBits(pageFilter);
    for (Vantu::Texture* page : font->getPages())
    {
        if (page)
            page->setFilterFlags(filterBits);
    }
    // Taken before the move, which leaves font empty.
    Font* loaded = font.get();
    m_owned.push_back(std::move(font));
    // The first font loaded becomes the default, and later ones do not replace it.
    if (!defaultFont)
        defaultFont = loaded;
    registerFont(name, loaded);
    // This one letter decides for the whole font: if it is present no table is built, even when
    // other accented letters are missing.
    if (!loaded->hasGlyph(kCapitalATilde))
        buildSubstitutions(loaded);
    return loaded;
}

// Keyed by the font and not by a name, so aliases share the table. Each range is spread into
// single entries: 0x00C0 to 0x00C6 become seven, all mapped to 'A'.
void FontLib::buildSubstitutions(const Font* font)
{
    Substitutions& table = substitutions[font];
    table.clear();
    for (const Substitution& s : kSubstitutions)
    {
        for (int32_t cp = s.first; cp <= s.last; ++cp)
            table[cp] = s.replacement;
    }
}

Font* FontLib::getFont(const char* name) const
{
    // A null name is looked up as the empty name.
    return getFont(std::string(name ? name : ""));
}

Font* FontLib::getFont(const std::string& name) const
{
    const auto it = fonts.find(name);
    return it == fonts.end() ? nullptr : it->second;
}

// Gives the name registered first, so an aliased font normally reports its original name. The
// pointer refers to a string inside m_names: copy it if fonts may be added or removed while it is
// in use.
const char* FontLib::getName(const Font* font) const
{
    if (!font)
        return nullptr;
    for (const auto& entry : m_names)
    {
        if (entry.second == font)
            return entry.first.c_str();
    }
    return nullptr;
}

// Tries the font's own glyph first, then the substitution, then the default glyph. In a font with
// a table but no 0x00E9, that code point yields the glyph of 'e'.
const Vantu::FontResource::Glyph* FontLib::getGlyph(const Font* font, int32_t codePoint) const
{
    if (!font)
        return nullptr;
    if (font->hasGlyph(codePoint))
        return font->getGlyph(codePoint);
    const auto table = substitutions.find(font);
    // Without a table the font itself decides what to give for a character it lacks.
    if (table == substitutions.end())
        return font->getGlyph(codePoint);
    const auto entry = table->second.find(codePoint);
    // A code point the table does not map is drawn with the default glyph (code point 0).
    return font->getGlyph(entry == table->second.end() ? 0 : entry->second);
}

const FontLib::Substitutions* FontLib::getSubstitutions(const char* name) const
{
    // An unknown name gives a null font, which has no table, so the result is null as well. The
    // pointer returned is good until the font is unloaded.
    const auto it = substitutions.find(getFont(name));
    return it == substitutions.end() ? nullptr : &it->second;
}

void FontLib::addAlias(const char* newName, const char* existingName)
{
    Font* font = getFont(existingName);
    if (!font)
    {
        // A null entry would make a later load of that name fail for good.
        traceWarning(formatStr256("FontLib: no font '%s' to alias as '%s'", existingName ? existingName : "",
                                  newName ? newName : "")
                         .c_str());
        return;
    }
    // If the new name is already taken, it now leads to this font instead.
    registerFont(newName ? newName : "", font);
}

// Removes the font under all its names, not just the one given, so its aliases stop working too.
// Pointers to the font held elsewhere stay usable, because m_owned keeps the object.
void FontLib::unloadFont(const std::string& name)
{
    Font* font = getFont(name);
    if (!font)
        return;
    // Erasing invalidates the iterator, so the loop goes on from the one that erase returns.
    for (auto it = fonts.begin(); it != fonts.end();)
        it = it->second == font ? fonts.erase(it) : std::next(it);
    m_names.erase(std::remove_if(m_names.begin(), m_names.end(), [font](const auto& e) { return e.second == font; }),
                  m_names.end());
    // Goes together with the names: once the font has none, getSubstitutions() could no longer
    // find the table.
    substitutions.erase(font);
    // Not unloaded: the quads of texts laid out with it hold its page textures.
    if (defaultFont == font)
        defaultFont = m_names.empty() ? nullptr : m_names.front().second;
}

// Unlike unloadFont(), this destroys the fonts. The containers of plain pointers are emptied
// first, and any Font pointer kept by a caller is dangling afterwards.
void FontLib::unloadAll()
{
    fonts.clear();
    m_names.clear();
    substitutions.clear();
    defaultFont = nullptr;
    for (const std::unique_ptr<Font>& font : m_owned)
        font->unload();
    m_owned.clear();
}

// Asks about the font's own glyphs only: a character that getGlyph() would draw through a
// substitution still counts as missing. With a null font all of them do.
bool FontLib::isMissing(const Font* font, int32_t codePoint) const
{
    return !font || !font->hasGlyph(codePoint);
}

void FontLib::setPremultipliedPages(Font* font, bool premultiplied)
{
    if (!font)
        return;
    for (Vantu::Texture* page : font->getPages())
    {
        if (page)
            page->setSubFlags(premultiplied ? uint32_t(Vantu::kTexturePremultiplied) : 0u,
                              Vantu::kTexturePremultiplied);
    }
}

// "C:\game\res\fonts\a.fnt" gives relative "fonts/a.fnt" and name "a". On failure both outputs are
// left as they were.
bool FontLib::resRelativePath(const std::string& chosen, std::string& relative, std::string& name)
{
    std::string path = chosen;
    std::replace(path.begin(), path.end(), '\\', '/');
    // The last component that is exactly "res", so a name holding "res" ("fresh.fnt") is not cut.
    size_t start = std::string::npos;
    size_t begin = 0;
    while (begin < path.size())
    {
        size_t end = path.find('/', begin);
        if (end == std::string::npos)
            end = path.size();
        // Requires a separator after the component, so a file simply called "res" does not count.
        // The loop goes on after a match, which lets the innermost folder win. The comparison is
        // case-sensitive.
        if (end < path.size() && path.compare(begin, end - begin, "res") == 0)
            start = end + 1;
        begin = end + 1;
    }
    // Also refuses a path that ends right after "res/", since no file name would be left.
    if (start == std::string::npos || start >= path.size())
        return false;
    relative = path.substr(start);
    const size_t slash = relative.find_last_of('/');
    const std::string file = slash == std::string::npos ? relative : relative.substr(slash + 1);
    // Cuts four characters without looking at them; a shorter name is kept whole.
    name = file.size() < kExtensionLength ? file : file.substr(0, file.size() - kExtensionLength);
    return true;
}

void FontLib::addFromDialog()
{
    std::string chosen;
    // Cancelling the dialog ends here without a message.
    if (!rs::openFileDialog({{"BMFont file (.fnt)", "*.fnt"}}, chosen))
        return;
    std::string relative;
    std::string name;
    if (!resRelativePath(chosen, relative, name))
    {
        plat::showMessageBox("Error", "It seems library is not in a res folder.\nCannot read library file",
                             plat::MessageBoxButtons::Ok, plat::MessageBoxIcon::Warning, plat::MessageBoxResult::Ok);
        return;
    }
    // If the file's name is already registered, loadFont() returns that font and nothing new is
    // read.
    loadFont(name, relative, r2::TF_NEAREST, r2::SF_BASIC);
}

void FontLib::imGlyph(const Font* font, int32_t codePoint)
{
    if (!font)
        return;
    // Asks the font directly, not FontLib::getGlyph(), so the values shown are those before any
    // substitution.
    const Vantu::FontResource::Glyph* g = font->getGlyph(codePoint);
    ImGui::Value("is Default/fallback char", !font->hasGlyph(codePoint));
    ImGui::Value("valid", g->chnl != Vantu::FontResource::kNoChannel);
    ImGui::Value("srcX", g->x);
    ImGui::Value("srcY", g->y);
    ImGui::Value("srcW", g->width);
    ImGui::Value("srcH", g->height);
    ImGui::Value("xOff", g->xoffset);
    ImGui::Value("yOff", g->yoffset);
    ImGui::Value("xAdv", g->xadvance);
    ImGui::Value("page", g->page);
    ImGui::Value("chnl", g->chnl);
}

void FontLib::im()
{
    // Sorts a copy, because the order of m_names carries meaning. The copy also keeps the loop
    // below unaffected when "Add" registers a font; the new one appears on the next frame.
    std::vector<std::pair<std::string, Font*>> sorted(m_names.begin(), m_names.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (ImGui::Button("Add"))
        addFromDialog();
    char query[256];
    // Refilled from m_query on each call, so the text survives between frames and is shared by all
    // open fonts. It is limited to 255 bytes plus the terminator.
    Vantu::TextMgr::copyUTF8String(query, m_query.c_str(), sizeof(query));
    for (const auto& [name, font] : sorted)
    {
        ImGui::PushID(font);
        if (ImGui::TreeNode("font", "%s", name.c_str()))
        {
            ImGui::Text("Size: %7.3f", font->getSize());
            ImGui::Text("Line Height: %7.3f", font->getLineHeight());
            ImGui::Text("Base: %7.3f", font->getBase());
            ImGui::Separator();
            if (ImGui::InputText("query", query, sizeof(query)))
                m_query = query;
            // A bad byte ends the walk: the decoder gives null for it.
            for (const char* p = m_query.c_str(); p && *p;)
            {
                const char* start = p;
                int codePoint = 0;
                p = utf8DecodeNext(p, &codePoint);
                if (!p)
                    break;
                // The id is made from the rest of the string, which is shorter at each step, so
                // repeated characters still get separate ids: "aa" gives "aa" and then "a".
                ImGui::PushID(start);
                ImGui::TextUnformatted(start, p);
                ImGui::Value("code", codePoint);
                imGlyph(font, codePoint);
                ImGui::PopID();
            }
            ImGui::Text("Nb pages: %d", static_cast<int>(font->getPages().size()));
            ImGui::Separator();
            ImGui::TextUnformatted("Pages");
            int number = 1;
            for (Vantu::Texture* page : font->getPages())
            {
                ImGui::Text("%d.", number++);
                ImGui::SameLine();
                // The renderer reads a texture id as the engine's shaded-texture record, which
                // must outlive the frame: one per page, kept.
                static std::unordered_map<const Vantu::Texture*, Vantu::ShadedTexture> s_previews;
                if (page)
                {
                    // The map creates the record on first use and keeps its address stable as more
                    // pages are added, so the texture id stays valid.
                    Vantu::ShadedTexture& preview = s_previews[page];
                    preview.m_texture = page;
                    ImGui::Image(static_cast<ImTextureID>(&preview), ImVec2(kPagePreviewSize, kPagePreviewSize));
                }
            }
            ImGui::TreePop();
        }
        ImGui::PopID();
    }
    ImGui::Separator();
    ImGui::TextUnformatted("Extensions");
    for (const auto& [font, table] : substitutions)
    {
        // Copied and sorted so that the rows appear by code point.
        std::vector<std::pair<int32_t, int32_t>> entries(table.begin(), table.end());
        std::sort(entries.begin(), entries.end());
        ImGui::PushID(font);
        for (const auto& [from, to] : entries)
        {
            ImGui::Text("%d => %d", from, to);
            ImGui::SameLine();
            ImGui::PushID(from);
            if (ImGui::Button("Trace"))
            {
                // Zeroed and longer than the four bytes a UTF-8 character can take, so the text
                // passed to trace() is terminated.
                char bytes[8] = {};
                int32_t at = 0;
                Vantu::TextMgr::encodeUTF8Char(static_cast<uint32_t>(to), bytes, at);
                trace(bytes);
            }
            ImGui::PopID();
        }
        ImGui::PopID();
    }
}

} // namespace rd
