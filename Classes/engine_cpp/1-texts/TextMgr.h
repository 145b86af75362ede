#pragma once
// The engine's text service: a language per player, localised strings by key, numbered
// parameters, UTF-8 to 16-bit unit conversions and small text utilities.
//
// Engine text units are 16-bit (char16_t); code points above U+FFFF keep their low 16 bits.
// The "new" texts handed out are new[] arrays that the caller frees with delete[].

#include <cstdint>
#include <string>
#include <vector>

namespace Vantu {

class TextMgr
{
public:
    // Language indices 0 to 14 name an entry of the code table; 15 is the system language.
    static constexpr int32_t LANGUAGE_COUNT = 15;
    static constexpr int32_t LANGUAGE_SYSTEM = 15;
    static constexpr int32_t LANGUAGE_ARABIC = 8;

    // What pagination and abbreviation measure texts with.
    class Font
    {
    public:
        virtual ~Font() = default;
        virtual float getTextWidth(const char* text) = 0;
        virtual float getLineHeight() = 0;
    };

    TextMgr();
    virtual ~TextMgr();
    TextMgr(const TextMgr&) = delete;
    TextMgr& operator=(const TextMgr&) = delete;

    virtual void init() = 0;
    virtual char16_t* getWideText(const char* key) = 0;
    // The main player's string as a new array of units.
    virtual char16_t* getWideString(const char* key) = 0;
    virtual void getString(std::string& out, const char* key);
    // At most 999 bytes, cut on a character boundary.
    virtual void getPlayerString(std::string& out, int32_t player, const char* key);
    virtual bool getStringInto(const char* key, char* buffer, uint32_t size);
    // Whether the key was found; the buffer gets the string, or the key itself.
    virtual bool getPlayerStringInto(int32_t player, const char* key, char* buffer, uint32_t size);
    virtual void getStringWithText(std::string& out, const char* key, const char* text);
    // The last "$1" of the string replaced by the text.
    virtual void getPlayerStringWithText(std::string& out, int32_t player, const char* key, const char* text);
    virtual void getStringWithNumber(std::string& out, const char* key, int32_t number);
    virtual void getPlayerStringWithNumber(std::string& out, int32_t player, const char* key, int32_t number);
    // The last single "$" of the string replaced by the number.
    virtual void getPlayerStringWithCount(std::string& out, int32_t player, const char* key, int32_t number);
    virtual void getStringWithCount(std::string& out, const char* key, int32_t number);
    virtual const char* getMainLanguageCode();
    // The player's language code; static text, never freed by the caller.
    virtual const char* getLanguageCode(int32_t player);
    // Keys of the player's table matching any include pattern (all when there is none) and no
    // exclude pattern. Returns false.
    virtual bool getKeys(int32_t player, const std::vector<std::string>& include,
                         const std::vector<std::string>& exclude, std::vector<std::string>& out);
    virtual void setMainLanguage(int32_t index);
    virtual void setLanguage(int32_t player, int32_t index);

    int32_t getLanguageIndex(int32_t player) const;
    int32_t getMainLanguageIndex() const { return getLanguageIndex(0); }
    static bool isRightToLeftLanguage(int32_t index) { return index == LANGUAGE_ARABIC; }
    bool isMainLanguageRightToLeft() const { return isRightToLeftLanguage(getMainLanguageIndex()); }
    // Exact, case-sensitive match in the code table, else 15.
    static int32_t languageIndexFromCode(const char* code);
    // The code of an index 0 to 14, else null.
    static const char* getLanguageCodeOfIndex(int32_t index);
    // Takes the main player's "LANG_ID" string as the main language when it is a known code.
    void applyLanguageFromTable();

    // One unit from the sequence at pos; pos moves past the bytes used (at least one, never past
    // the terminator). A sequence that is cut short or has an invalid lead byte gives 0 and
    // moves one byte, so the bytes after it are decoded in their turn.
    static char16_t decodeUTF8Char(const char* text, int32_t& pos);
    // Decodes into at most count - 1 units and the terminator; returns the units written. A text
    // that does not fit raises "input[pos] == 0".
    static int32_t decodeUTF8(const char* input, char16_t* out, int32_t count);
    // As decodeUTF8 without the report; with a null out, the units the whole text needs.
    static int32_t decodeUTF8ToWide(const char* text, char16_t* out, int32_t count);
    // Writes 1 to 4 bytes at pos (out needs room for 4); nothing above U+10FFFF.
    static void encodeUTF8Char(uint32_t codePoint, char* out, int32_t& pos);
    // Encodes unit by unit into at most size bytes, stopping before a character that does not fit,
    // then the terminator; returns the bytes written, terminator included (0 when size is 0).
    static int32_t encodeWideToUTF8(const char16_t* wide, char* out, int32_t size);
    // Moves pos back to the first byte of the previous character.
    static void previousUTF8Char(const char* text, int32_t& pos);
    static int32_t findChar16(const char16_t* text, char16_t unit, int32_t start);

    // Replaces the last "$n" in text, and copies the result to out.
    static void replaceParam(std::string& out, std::string& text, int32_t n, const char* replacement);
    static void replaceParamNumber(std::string& out, std::string& text, int32_t n, int32_t number);

    static void toLowerAscii16(char16_t* text);
    // The low byte of each unit, at most count - 1 of them, then 0; returns the number copied.
    static int32_t wideToNarrow(char* buffer, const char16_t* wide, int32_t count);
    // Letters and digits kept, every other byte as "%XX".
    static char* urlEncode(const char* text);
    static char* duplicateString(const char* text);
    // Copies at most size bytes, the last one 0, without cutting a UTF-8 sequence.
    static void copyUTF8String(char* dst, const char* src, uint32_t size);

    // Splits a UTF-8 text into pages of lines no wider than width; "§" starts a page. A
    // negative height never pages.
    static void paginateText(const char* text, float width, float height, std::vector<std::string>& pages, Font& font);
    // Line 0: the start of the text, the ellipsis and the end of the text within width. A text
    // that fits is given unchanged.
    static void abbreviateMiddle(const char* text, float width, std::vector<std::string>& lines, Font& font,
                                 const char* ellipsis);

    static TextMgr* getSingleton() { return s_instance; }

protected:
    std::vector<int32_t> m_languages;

private:
    static TextMgr* s_instance;
};

// Replaces the first occurrence; false when there is none.
bool replaceString(std::string& text, const std::string& what, const std::string& by);
bool startsWith(const std::string& text, const std::string& prefix);
bool endsWith(const std::string& text, const std::string& suffix);

} // namespace Vantu
