#pragma once
// The platform text manager: one localisation table per player, read from
// "<folder>/<code>.lproj/Localizable.strings" through the file manager.
//
// Table lines read  "key" = "value";  and anything outside the two quoted texts is ignored, so a
// line without both is passed over. In the quoted texts \" is a quote, \n a line feed, \t a tab,
// and a backslash with any other character is dropped with it. Files are UTF-8.

#include "engine_cpp/1-texts/TextMgr.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Vantu {

class WinTextMgr : public TextMgr
{
public:
    using Table = std::map<std::string, std::string>;

    WinTextMgr();
    ~WinTextMgr() override;

    void init() override;
    char16_t* getWideText(const char* key) override;
    char16_t* getWideString(const char* key) override;
    bool getPlayerStringInto(int32_t player, const char* key, char* buffer, uint32_t size) override;
    const char* getLanguageCode(int32_t player) override;
    bool getKeys(int32_t player, const std::vector<std::string>& include, const std::vector<std::string>& exclude,
                 std::vector<std::string>& out) override;
    void setLanguage(int32_t player, int32_t index) override;

    void loadTable(int32_t player);
    // A new copy of the value, or of the key when the table has none (found false); a null key
    // gives " ". Freed by the caller with delete[].
    char* lookup(int32_t player, const char* key, bool& found);

    // Reads the lines of a file's content (data[size] must be 0) into the table. Returns the
    // offset where reading stopped, which is size unless the content holds a 0 byte.
    static uint32_t parseTable(const char* data, uint32_t size, Table& table);
    // Appends to out, in key order, the keys that one of the include patterns (ECMAScript
    // regular expressions, searched anywhere in the key) finds, or every key when there is
    // none, and that no exclude pattern finds. A pattern that does not compile is reported and
    // matches nothing; one too complex to decide for a key does not match that key.
    static void filterKeys(const Table& table, const std::vector<std::string>& include,
                           const std::vector<std::string>& exclude, std::vector<std::string>& out);
    // The code the system language gives for a locale identifier: "de", "es", "fr", "it" or "en".
    static const char* languageCodeFromLocaleId(uint32_t localeId);

private:
    std::string m_folder;
    std::vector<Table> m_tables;
};

} // namespace Vantu
