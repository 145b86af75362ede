#include "engine_win32/1-texts/WinTextMgr.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-files/FileMgr.h"
#include "engine_cpp/1-texts/StringUtils.h"
#include "platform/Locale.h"

#include <boost/regex.hpp>

#include <cstdint>
#include <stdexcept>

namespace Vantu {

namespace {

// Offset of the next code point equal to unit in [pos, end), or -1. The byte at end is a line
// feed or 0, which the decoder never takes as part of a sequence, so it stays in the line.
int32_t findUnit(const char* data, int32_t pos, int32_t end, char16_t unit)
{
    while (pos < end)
    {
        const int32_t at = pos;
        if (TextMgr::decodeUTF8Char(data, pos) == unit)
            return at;
    }
    return -1;
}

// Offset of the first quote in [pos, end) whose preceding code point is not a backslash, or -1.
int32_t findClosingQuote(const char* data, int32_t pos, int32_t end)
{
    char16_t previous = 0;
    while (pos < end)
    {
        const int32_t at = pos;
        const char16_t unit = TextMgr::decodeUTF8Char(data, pos);
        if (unit == '"' && previous != '\\')
            return at;
        previous = unit;
    }
    return -1;
}

std::string unescape(const char* data, int32_t pos, int32_t end)
{
    std::string out;
    out.reserve(static_cast<size_t>(end - pos));
    while (pos < end)
    {
        if (data[pos] != '\\')
        {
            out += data[pos++];
            continue;
        }
        ++pos;
        if (pos >= end)
            break;
        const char c = data[pos];
        if (c == '"')
            out += '"';
        else if (c == 'n')
            out += '\n';
        else if (c == 't')
            out += '\t';
        // Anything else goes with its backslash, as a whole character.
        TextMgr::decodeUTF8Char(data, pos);
    }
    return out;
}

// One line [begin, end): stores its entry when it has all of its parts.
void parseLine(const char* data, int32_t begin, int32_t end, WinTextMgr::Table& table)
{
    const int32_t keyOpen = findUnit(data, begin, end, '"');
    if (keyOpen < 0)
        return;
    const int32_t keyClose = findClosingQuote(data, keyOpen + 1, end);
    if (keyClose < 0)
        return;
    const int32_t equals = findUnit(data, keyClose + 1, end, '=');
    if (equals < 0)
        return;
    const int32_t valueOpen = findUnit(data, equals + 1, end, '"');
    if (valueOpen < 0)
        return;
    const int32_t valueClose = findClosingQuote(data, valueOpen + 1, end);
    if (valueClose < 0)
        return;
    table[unescape(data, keyOpen + 1, keyClose)] = unescape(data, valueOpen + 1, valueClose);
}

// A pattern that does not compile is reported and matches nothing.
void compilePatterns(const std::vector<std::string>& patterns, std::vector<boost::regex>& out)
{
    for (const std::string& pattern : patterns)
    {
        try
        {
            out.emplace_back(pattern, boost::regex::ECMAScript);
        }
        catch (const boost::regex_error& error)
        {
            VANTU_ASSERT(false, "WinTextMgr: invalid key pattern '%s': %s", pattern.c_str(), error.what());
        }
    }
}

// Boost's matcher keeps its backtracking on the heap and gives up past a bound on the work
// done, so no key can overflow the stack or hang the caller; a pattern it gives up on for a
// key does not match that key.
bool matches(const boost::regex& pattern, const std::string& key)
{
    try
    {
        return boost::regex_search(key, pattern);
    }
    catch (const std::runtime_error& error)
    {
        debugPrint("WinTextMgr: key pattern '%s' is too complex for a key of %zu bytes: %s\n", pattern.str().c_str(),
                   key.size(), error.what());
        return false;
    }
}

bool matchesAny(const std::vector<boost::regex>& patterns, const std::string& key)
{
    for (const boost::regex& pattern : patterns)
    {
        if (matches(pattern, key))
            return true;
    }
    return false;
}

} // namespace

WinTextMgr::WinTextMgr() : m_folder("LOCALIZATION") {}

WinTextMgr::~WinTextMgr() = default;

void WinTextMgr::init()
{
    loadTable(0);
}

char16_t* WinTextMgr::getWideText(const char* key)
{
    return getWideString(key);
}

char16_t* WinTextMgr::getWideString(const char* key)
{
    bool found = false;
    char* text = lookup(0, key, found);
    const int32_t units = decodeUTF8ToWide(text, nullptr, 0);
    char16_t* wide = new char16_t[static_cast<size_t>(units) + 1];
    decodeUTF8ToWide(text, wide, units + 1);
    delete[] text;
    return wide;
}

bool WinTextMgr::getPlayerStringInto(int32_t player, const char* key, char* buffer, uint32_t size)
{
    bool found = false;
    char* text = lookup(player, key, found);
    if (buffer)
        copyUTF8String(buffer, text, size);
    delete[] text;
    return found;
}

const char* WinTextMgr::getLanguageCode(int32_t player)
{
    const int32_t index = getLanguageIndex(player);
    if (index != LANGUAGE_SYSTEM)
        return getLanguageCodeOfIndex(index);
    return languageCodeFromLocaleId(plat::getUserDefaultLocaleId());
}

const char* WinTextMgr::languageCodeFromLocaleId(uint32_t id)
{
    auto inSteps = [id](uint32_t first, uint32_t last) {
        return id >= first && id <= last && (id - first) % 0x400 == 0;
    };
    if (inSteps(0x0407, 0x1407))
        return "de";
    if (inSteps(0x040A, 0x580A))
        return "es";
    if (inSteps(0x040C, 0x3C0C) || id == 0xE40C)
        return "fr";
    if (id == 0x0410 || id == 0x0810)
        return "it";
    return "en";
}

bool WinTextMgr::getKeys(int32_t player, const std::vector<std::string>& include,
                         const std::vector<std::string>& exclude, std::vector<std::string>& out)
{
    out.clear();
    if (player < 0 || static_cast<size_t>(player) >= m_tables.size())
        return false;
    filterKeys(m_tables[static_cast<size_t>(player)], include, exclude, out);
    return false;
}

void WinTextMgr::filterKeys(const Table& table, const std::vector<std::string>& include,
                            const std::vector<std::string>& exclude, std::vector<std::string>& out)
{
    std::vector<boost::regex> includes;
    std::vector<boost::regex> excludes;
    compilePatterns(include, includes);
    compilePatterns(exclude, excludes);
    for (const auto& entry : table)
    {
        if ((include.empty() || matchesAny(includes, entry.first)) && !matchesAny(excludes, entry.first))
            out.push_back(entry.first);
    }
}

void WinTextMgr::setLanguage(int32_t player, int32_t index)
{
    TextMgr::setLanguage(player, index);
    if (player >= 0)
        loadTable(player);
}

void WinTextMgr::loadTable(int32_t player)
{
    if (player < 0)
        return;
    if (static_cast<size_t>(player) >= m_tables.size())
        m_tables.resize(static_cast<size_t>(player) + 1);
    Table& table = m_tables[static_cast<size_t>(player)];
    table.clear();

    // Built at full length: a long folder name must not turn into another path.
    const std::string relative[3] = {
        m_folder + "/" + getLanguageCode(player) + ".lproj/Localizable.strings",
        m_folder + "/Localizable.strings",
        m_folder + "/en.lproj/Localizable.strings",
    };
    FileMgr* files = FileMgr::getSingleton();
    uint8_t* data = nullptr;
    uint32_t fileSize = 0;
    // The first of them that stands there but is refused unread, named when none can be read.
    std::string refused;
    for (const std::string& path : relative)
    {
        if (!files)
            break;
        data = files->loadFile(files->getFullPath(path), &fileSize);
        if (data)
            break;
        if (const std::string why = files->loadRefusal(files->getFullPath(path)); refused.empty() && !why.empty())
            refused = "; '" + path + "': " + why;
    }
    if (!data)
    {
        debugPrint("WinTextMgr: file '%s' not found%s\n", relative[0].c_str(), refused.c_str());
        return;
    }

    const uint32_t fileOffset = parseTable(reinterpret_cast<const char*>(data), fileSize, table);
    VANTU_ASSERT(fileOffset == fileSize);
    files->freeFileData(data);
}

char* WinTextMgr::lookup(int32_t player, const char* key, bool& found)
{
    found = false;
    if (player >= 0 && static_cast<size_t>(player) >= m_tables.size())
        loadTable(player);
    if (!key)
        return duplicateString(" ");
    if (player >= 0)
    {
        const Table& table = m_tables[static_cast<size_t>(player)];
        const auto it = table.find(key);
        if (it != table.end())
        {
            found = true;
            return duplicateString(it->second.c_str());
        }
    }
    return duplicateString(key);
}

uint32_t WinTextMgr::parseTable(const char* data, uint32_t size, Table& table)
{
    // Offsets are 32-bit signed, as the decoder's positions.
    if (!data || size > static_cast<uint32_t>(INT32_MAX))
        return 0;
    // Lines end at a line feed or at the first 0 byte; the content is terminated at size.
    int32_t offset = 0;
    while (static_cast<uint32_t>(offset) < size && data[offset] != 0)
    {
        int32_t end = offset;
        while (data[end] != '\n' && data[end] != 0)
            ++end;
        parseLine(data, offset, end, table);
        offset = data[end] == '\n' ? end + 1 : end;
    }
    return static_cast<uint32_t>(offset);
}

} // namespace Vantu
