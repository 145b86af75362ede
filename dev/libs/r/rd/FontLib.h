#pragma once
// The process-wide font library: fonts loaded from ".fnt" files under a name (one font may
// stand under several), the default font, the substitution of plain letters for the accented
// Latin ones in fonts that lack them, and the glyph lookup of text layout. Main thread only.
//
// A font taken out of the library is no longer found, but kept whole, pages included, until
// unloadAll: texts laid out with it still point at its pages and go on drawing them.

#include "rd/Font.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace rd {

class FontLib
{
public:
    // A text name hashed as h = 7, then h = h * 31 + c for every byte c as a signed 8-bit value.
    struct NameHash
    {
        size_t operator()(const std::string& name) const;
    };
    using Substitutions = std::unordered_map<int32_t, int32_t>;

    // Created on first use, kept until the process ends.
    static FontLib* get();

    // The font registered under name; loaded from path (relative to the data folder) on first
    // use, with its pages filtered as pageFilter (an r2::TexFilter) says. Null when the file is
    // missing or refused; nothing is registered then.
    Font* loadFont(const std::string& name, const std::string& path, int32_t pageFilter, int32_t shaderFamily);
    // Null names the empty name.
    Font* getFont(const char* name) const;
    Font* getFont(const std::string& name) const;
    // The first name the font was registered under, or null.
    const char* getName(const Font* font) const;
    // The glyph that draws the code point in the font, substitutions applied; null only for a
    // null font.
    const Vantu::FontResource::Glyph* getGlyph(const Font* font, int32_t codePoint) const;
    // The substitution table of the font registered under name, or null.
    const Substitutions* getSubstitutions(const char* name) const;
    // Registers the font of existingName also under newName; an unknown existingName is
    // reported and registers nothing.
    void addAlias(const char* newName, const char* existingName);
    // Takes the font registered under name out of the library: every name of it and its
    // substitutions go; the default font moves to the first font left. Its pages are given back
    // by unloadAll, once no text can draw them.
    void unloadFont(const std::string& name);
    // Unloads and frees every font, those taken out before included (end of the run, tests).
    void unloadAll();
    bool isMissing(const Font* font, int32_t codePoint) const;
    void setPremultipliedPages(Font* font, bool premultiplied);

    Font* getDefaultFont() const { return defaultFont; }
    // Every name with its font, in registration order (a font may stand under several).
    const std::vector<std::pair<std::string, Font*>>& getNames() const { return m_names; }

    // Developer-tool panels.
    void im();
    void imGlyph(const Font* font, int32_t codePoint);
    // The inspector's "Add": the path below the last folder named exactly "res" of a chosen
    // file, slashes forward, and the font's name (the file name less its extension); false
    // when the file is not below such a folder.
    static bool resRelativePath(const std::string& chosen, std::string& relative, std::string& name);

    // The filter bits of the pages for an r2::TexFilter value.
    static uint32_t pageFilterBits(int32_t pageFilter);

private:
    FontLib() = default;

    void buildSubstitutions(const Font* font);
    void registerFont(const std::string& name, Font* font);
    void addFromDialog();

    // Lookups by name, and the names in the order they were registered (getName and the
    // inspector walk it, so results never depend on hash order).
    std::unordered_map<std::string, Font*, NameHash> fonts;
    std::vector<std::pair<std::string, Font*>> m_names;
    // Keyed by the font, so every name of a font finds its table.
    std::unordered_map<const Font*, Substitutions> substitutions;
    Font* defaultFont = nullptr;
    std::vector<std::unique_ptr<Font>> m_owned;
    std::string m_query;
};

} // namespace rd
