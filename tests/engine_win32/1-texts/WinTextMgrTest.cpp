/*
 * Checks how WinTextMgr reads .strings tables, chooses a language and looks strings up by key. The
 * parser is first fed text from memory; the fixture tests then write language folders and go
 * through the manager, which chooses a file, parses it and answers from the resulting table. A key
 * that is not found comes back as its own text. Without a chosen language the locale variables
 * decide, so tests that change them restore them through LocaleEnvironment.
 */
#include "engine_win32/1-texts/WinTextMgr.h"

#include "engine_cpp/1-files/FilesFixture.h"
#include "platform/Locale.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Vantu::TextMgr;
using Vantu::WinTextMgr;

// The length passed leaves out the closing 0. The buffer is freed before the table is returned, so
// the entries must own their text. stoppedAt receives the offset where reading ended, which equals
// the length when nothing stopped it early.
WinTextMgr::Table parse(const std::string& content, uint32_t* stoppedAt = nullptr)
{
    // Exactly sized and terminated, as the file manager hands a file over.
    char* data = new char[content.size() + 1];
    memcpy(data, content.data(), content.size());
    data[content.size()] = 0;
    WinTextMgr::Table table;
    const uint32_t offset = WinTextMgr::parseTable(data, static_cast<uint32_t>(content.size()), table);
    if (stoppedAt)
        *stoppedAt = offset;
    delete[] data;
    return table;
}

// Text outside the quotes is skipped, so a comment mark does not hide an entry. An entry needs a
// closed key, an equals sign outside the quotes and a closed value. A backslash has a meaning
// before a quote, n and t; in the other cases shown it vanishes with the whole character after it,
// so a\xb\é! loses \x and both bytes of é along with their backslash, leaving ab!.
TEST(WinTextMgrTest, ParsesEntriesEscapesAndComments)
{
    struct Case
    {
        const char* name;
        std::string line;
        WinTextMgr::Table table;
    };
    const std::vector<Case> cases = {
        {"plain entry", "\"KEY\" = \"value\";", {{"KEY", "value"}}},
        {"free text around the quotes", "  \"A\"\t=\t\"b\" ; // note", {{"A", "b"}}},
        {"escaped quotes", R"("Q" = "say \"hi\"";)", {{"Q", "say \"hi\""}}},
        {"line feed and tab", R"("E" = "a\nb\tc";)", {{"E", "a\nb\tc"}}},
        {"two backslashes vanish together", R"("B" = "a\\b";)", {{"B", "ab"}}},
        {"other escapes vanish with their character", R"("X" = "a\xb\é!";)", {{"X", "ab!"}}},
        {"escapes in the key", R"("K\"1" = "v";)", {{"K\"1", "v"}}},
        {"UTF-8 kept byte for byte",
         "\"\xC3\xA9t\xC3\xA9\" = \"\xE2\x82\xAC \xF0\x9F\x98\x80\";",
         {{"\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC \xF0\x9F\x98\x80"}}},
        {"comment holding an entry is read", "// \"C\" = \"read\"", {{"C", "read"}}},
        {"comment line", "/* comment */", {}},
        {"blank line", "", {}},
        {"no value", "\"K\" = ;", {}},
        {"no equals sign", "\"K\" \"v\";", {}},
        {"value not closed", "\"K\" = \"v;", {}},
        {"key not closed", "\"K = v", {}},
        {"equals inside the key is not the separator", "\"a=b\" \"v\"", {}},
        {"a lead byte does not swallow the closing quote", "\"K\xC3\" = \"v\xE2\x82\";", {{"K\xC3", "v\xE2\x82"}}},
        {"empty key and value", "\"\" = \"\";", {{"", ""}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.line + "\n"), c.table) << c.name;

    // The later line wins; CRLF ends read like LF ends; the last line may end the file.
    const std::string lf = "\"A\" = \"1\";\n\"B\" = \"2\";\n\"A\" = \"3\";";
    std::string crlf;
    for (char ch : lf)
        crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    const WinTextMgr::Table expected = {{"A", "3"}, {"B", "2"}};
    EXPECT_EQ(parse(lf), expected);
    EXPECT_EQ(parse(crlf), expected);
}

// The first line takes 11 bytes with its line feed and the second 9, so the 0 byte sits at offset
// 20. B is kept although its line has no semicolon, while C lies behind the 0 and is not read.
TEST(WinTextMgrTest, StopsAtAZeroByteKeepingTheLinesBefore)
{
    uint32_t stopped = 0;
    const std::string content = std::string("\"A\" = \"1\";\n\"B\" = \"2\"") + '\0' + "\n\"C\" = \"3\";\n";
    const WinTextMgr::Table table = parse(content, &stopped);
    EXPECT_EQ(table, (WinTextMgr::Table{{"A", "1"}, {"B", "2"}}));
    EXPECT_EQ(stopped, 20u);

    // A file cut inside a sequence is read up to its end and no further.
    EXPECT_EQ(parse("\"A\" = \"x\xF0\x9F", &stopped), WinTextMgr::Table{});
    // 10 is the full length, so this counts as read to the end, yet the open value gives no entry.
    EXPECT_EQ(stopped, 10u);
}

// Puts the locale variables back as they were.
class LocaleEnvironment
{
public:
    LocaleEnvironment()
    {
        for (size_t i = 0; i < 3; ++i)
        {
            // Copied into a string below, because a later setenv may invalidate this pointer.
            // m_set tells an unset variable from an empty one, which have to be restored
            // differently.
            const char* v = getenv(kNames[i]);
            m_set[i] = v != nullptr;
            m_values[i] = v ? v : "";
        }
    }
    ~LocaleEnvironment()
    {
        for (size_t i = 0; i < 3; ++i)
        {
            if (m_set[i])
                setenv(kNames[i], m_values[i].c_str(), 1);
            else
                unsetenv(kNames[i]);
        }
    }

private:
    static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    bool m_set[3];
    std::string m_values[3];
};

// One manager serves all cases, so the locale must be read again on each call. The region matters
// too: es_ES (0x0C0A) and es_CU (0x5C0A) share the language bits 0x0A, yet the second gives
// English. pt_BR has an id but also gives English; pt-BR is reached by choosing it. Id 0 stands
// for a locale without a match.
TEST(WinTextMgrTest, SystemLanguageFromTheLocale)
{
    LocaleEnvironment restore;
    struct Case
    {
        const char* locale;
        uint32_t id;
        const char* code;
    };
    const Case cases[] = {
        {"es_ES.UTF-8", 0x0C0A, "es"},
        {"es_419", 0x580A, "es"},
        {"es_CU", 0x5C0A, "en"},
        {"pt_BR.UTF-8", 0x0416, "en"},
        {"fr_CA.UTF-8", 0x0C0C, "fr"},
        {"fr_HT", 0x3C0C, "fr"},
        {"de_AT@euro", 0x0C07, "de"},
        {"de_LI", 0x1407, "de"},
        {"it_CH.UTF-8", 0x0810, "it"},
        {"it_SM", 0, "en"},
        {"C", 0, "en"},
        {"ja_JP.UTF-8", 0, "en"},
    };
    WinTextMgr mgr;
    for (const Case& c : cases)
    {
        setenv("LC_ALL", c.locale, 1);
        EXPECT_EQ(plat::getUserDefaultLocaleId(), c.id) << c.locale;
        EXPECT_STREQ(mgr.getLanguageCode(0), c.code) << c.locale;
    }
    EXPECT_STREQ(WinTextMgr::languageCodeFromLocaleId(0xE40C), "fr");

    // LC_ALL, then LC_MESSAGES, then LANG.
    unsetenv("LC_ALL");
    setenv("LC_MESSAGES", "de_DE.UTF-8", 1);
    setenv("LANG", "fr_FR.UTF-8", 1);
    EXPECT_STREQ(mgr.getLanguageCode(0), "de");
    unsetenv("LC_MESSAGES");
    EXPECT_STREQ(mgr.getLanguageCode(0), "fr");

    // A chosen language wins over the system's.
    mgr.setLanguage(0, 6);
    EXPECT_STREQ(mgr.getLanguageCode(0), "pt-BR");
}

// LC_ALL=C has no locale id and so gives English, whatever the machine is set to. m_restore is
// built with the fixture, before SetUp changes the variable, so it holds the original value.
class WinTextMgrFilesTest : public vtest::FilesFixture
{
protected:
    void SetUp() override
    {
        FilesFixture::SetUp();
        setenv("LC_ALL", "C", 1);
    }

    LocaleEnvironment m_restore;

    // Standard output of one call, for the debug line.
    template <class F>
    std::string captureStdout(F&& f)
    {
        // Sends text that is already buffered to the real output. The second flush, after f(),
        // must come before descriptor 1 is switched back, or the captured text would miss the
        // file.
        fflush(stdout);
        const std::string file = m_root + "stdout.txt";
        const int saved = dup(1);
        FILE* out = fopen(file.c_str(), "w");
        dup2(fileno(out), 1);
        f();
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
        fclose(out);
        return readFile("stdout.txt");
    }
};

TEST_F(WinTextMgrFilesTest, LooksUpStringsOfThePlayersLanguage)
{
    writeFile("LOCALIZATION/fr.lproj/Localizable.strings",
              "/* French */\n\"HELLO\" = \"Bonjour\";\n\"EURO\" = \"\xE2\x82\xAC\xC3\xA9\xE2\x82\xAC\";\n"
              "\"LANG_ID\" = \"fr\";\n");
    writeFile("LOCALIZATION/en.lproj/Localizable.strings", "\"HELLO\" = \"Hello\";\n");
    WinTextMgr mgr;
    mgr.setMainLanguage(0);

    std::string out;
    mgr.getString(out, "HELLO");
    EXPECT_EQ(out, "Bonjour");

    char small[6];
    // The value takes 3 + 2 + 3 = 8 bytes. Six bytes hold the first 5 and the closing 0, so the
    // cut falls after the é, and a shortened string still counts as found. A missing key is copied
    // and cut in the same way but returns false.
    EXPECT_TRUE(mgr.getStringInto("EURO", small, sizeof(small)));
    EXPECT_STREQ(small, "\xE2\x82\xAC\xC3\xA9");
    EXPECT_FALSE(mgr.getStringInto("MISSING", small, sizeof(small)));
    EXPECT_STREQ(small, "MISSI");

    char16_t* wide = mgr.getWideString("EURO");
    EXPECT_EQ(std::u16string(wide), u"\u20ac\u00e9\u20ac");
    delete[] wide;

    bool found = true;
    // A null key gives a single space instead of a null pointer. The caller frees the result.
    char* text = mgr.lookup(0, nullptr, found);
    EXPECT_STREQ(text, " ");
    EXPECT_FALSE(found);
    delete[] text;

    // A player without a table loads its own on first use: the system language here, English.
    mgr.getPlayerString(out, 3, "HELLO");
    EXPECT_EQ(out, "Hello");
    // Player 3 already has an English table by now, so choosing a language has to replace it.
    mgr.setLanguage(3, 0);
    mgr.getPlayerString(out, 3, "HELLO");
    EXPECT_EQ(out, "Bonjour");
}

// The order is the language's own sub-folder, then LOCALIZATION itself, then en.lproj. The English
// file stays in place when the folder file is added, which shows that the folder comes first.
TEST_F(WinTextMgrFilesTest, MissingLanguageFallsBackToTheFolderThenEnglish)
{
    writeFile("LOCALIZATION/en.lproj/Localizable.strings", "\"WHO\" = \"english\";\n");
    WinTextMgr mgr;
    mgr.setMainLanguage(6); // pt-BR: no sub-folder of its own
    std::string out;
    mgr.getString(out, "WHO");
    EXPECT_EQ(out, "english");

    writeFile("LOCALIZATION/Localizable.strings", "\"WHO\" = \"folder\";\n");
    // The folder file was written after the first load, so the table has to be read again to see
    // it.
    mgr.init();
    mgr.getString(out, "WHO");
    EXPECT_EQ(out, "folder");

    // fr-CA reads its own sub-folder, spelled exactly.
    writeFile("LOCALIZATION/fr-CA.lproj/Localizable.strings", "\"WHO\" = \"qu\xC3\xA9"
                                                              "b\xC3\xA9"
                                                              "cois\";\n");
    mgr.setMainLanguage(1);
    mgr.getString(out, "WHO");
    // The literal is split because b and c are hex digits and would otherwise join the \xA9 before
    // them.
    EXPECT_EQ(out, "qu\xC3\xA9"
                   "b\xC3\xA9"
                   "cois");
}

// One line is printed, naming the chosen language's own path and none of the fallbacks. Lookups
// still work and hand the key back.
TEST_F(WinTextMgrFilesTest, NoFileAtAllGivesKeysBack)
{
    WinTextMgr mgr;
    const std::string printed = captureStdout([&] { mgr.setMainLanguage(7); });
    EXPECT_EQ(printed, "WinTextMgr: file 'LOCALIZATION/ru.lproj/Localizable.strings' not found\n");
    std::string out;
    mgr.getString(out, "STR_OPENGL_ERROR_MIN_VERSION");
    EXPECT_EQ(out, "STR_OPENGL_ERROR_MIN_VERSION");
    char buffer[64];
    EXPECT_FALSE(mgr.getStringInto("KEY", buffer, sizeof(buffer)));
}

// BROKEN has no closing quote, so it gives no entry. The 0 byte then stops the parser short of the
// file's size, which trips the captured check once, and GOOD from the line before stays usable.
TEST_F(WinTextMgrFilesTest, MalformedFileIsReportedAndKeepsWhatCameBefore)
{
    // A UTF-16 file, as other tools write this format: a 0 byte in its first line.
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("\"A\" = \"1\";\n"))
    {
        utf16 += c;
        utf16 += '\0';
    }
    writeFile("LOCALIZATION/en.lproj/Localizable.strings", "\"GOOD\" = \"yes\";\n\"BROKEN\" = \"n\xC3\n" + utf16);
    vtest::AssertCapture capture;
    WinTextMgr mgr;
    mgr.setMainLanguage(2);
    EXPECT_EQ(capture.countExpression("fileOffset == fileSize"), 1u);
    std::string out;
    mgr.getString(out, "GOOD");
    EXPECT_EQ(out, "yes");
    mgr.getString(out, "BROKEN");
    EXPECT_EQ(out, "BROKEN");
}

// An empty include list takes every key; otherwise one matching pattern is enough, and one
// matching exclude pattern removes the key again. Patterns match anywhere in a key unless
// anchored, so excluding L drops both HUD_LIFE and MENU_PLAY. The vector's old content is cleared
// even when there is no table.
TEST_F(WinTextMgrFilesTest, KeysByPattern)
{
    writeFile("LOCALIZATION/en.lproj/Localizable.strings",
              "\"MENU_PLAY\" = \"a\";\n\"MENU_QUIT\" = \"b\";\n\"HUD_AMMO\" = \"c\";\n\"HUD_LIFE\" = \"d\";\n");
    WinTextMgr mgr;
    std::vector<std::string> keys = {"stale"};
    EXPECT_FALSE(mgr.getKeys(0, {}, {}, keys));
    EXPECT_TRUE(keys.empty()) << "no table loaded yet";

    mgr.setMainLanguage(2);
    struct Case
    {
        std::vector<std::string> include;
        std::vector<std::string> exclude;
        std::vector<std::string> keys;
    };
    // In the last case (M)\1 needs two M in a row, as in AMMO. Its exclude pattern wants four
    // characters above 0x40 before an underscore, and HUD_ has three, so HUD_AMMO stays.
    const Case cases[] = {
        {{}, {}, {"HUD_AMMO", "HUD_LIFE", "MENU_PLAY", "MENU_QUIT"}},
        {{"^MENU_"}, {}, {"MENU_PLAY", "MENU_QUIT"}},
        {{"AMMO", "QUIT"}, {}, {"HUD_AMMO", "MENU_QUIT"}},
        {{}, {"^HUD", "PLAY$"}, {"MENU_QUIT"}},
        {{"_"}, {"L"}, {"HUD_AMMO", "MENU_QUIT"}},
        // ECMAScript forms: look-ahead, classes, counted repeats, back-references.
        {{"^(HUD|MENU)_(?!P)"}, {}, {"HUD_AMMO", "HUD_LIFE", "MENU_QUIT"}},
        {{"^\\w{3}_[A-Z]{4}$"}, {}, {"HUD_AMMO", "HUD_LIFE"}},
        {{"(M)\\1"}, {"[^\\x00-\\x40]{4}_"}, {"HUD_AMMO"}},
    };
    for (const Case& c : cases)
    {
        mgr.getKeys(0, c.include, c.exclude, keys);
        EXPECT_EQ(keys, c.keys);
    }

    // A pattern that does not compile is reported and matches nothing.
    vtest::AssertCapture capture;
    // The broken include selects nothing while AMMO beside it still works, and the broken exclude
    // removes nothing. Each is reported once.
    mgr.getKeys(0, {"(", "AMMO"}, {"["}, keys);
    EXPECT_EQ(keys, std::vector<std::string>{"HUD_AMMO"});
    EXPECT_EQ(capture.countMessage("invalid key pattern"), 2u);
}

// Keys as long as a hostile file makes them: matching never overflows the stack, and a pattern
// the matcher gives up on for a key simply does not match it.
TEST_F(WinTextMgrFilesTest, LongKeysMatchWithoutOverflow)
{
    const std::string huge = "MENU_" + std::string(100000, 'K');
    const std::string letters = std::string(10000, 'K') + "L";
    // Nested repeats that fail only at the last byte: exponential for a plain backtracker.
    const std::string nested = std::string(40, 'K') + "!";
    writeFile("LOCALIZATION/en.lproj/Localizable.strings", "\"" + huge + "\" = \"v\";\n\"" + letters +
                                                               "\" = \"w\";\n\"" + nested +
                                                               "\" = \"x\";\n\"MENU_PLAY\" = \"a\";\n");
    WinTextMgr mgr;
    mgr.setMainLanguage(2);
    std::vector<std::string> keys;

    mgr.getKeys(0, {"MENU_.*"}, {}, keys);
    EXPECT_EQ(keys, (std::vector<std::string>{huge, "MENU_PLAY"}));
    mgr.getKeys(0, {"MENU_.*K$"}, {}, keys);
    EXPECT_EQ(keys, std::vector<std::string>{huge});
    mgr.getKeys(0, {"^(K|L)+$"}, {}, keys);
    EXPECT_EQ(keys, std::vector<std::string>{letters});
    // letters ends in L and is removed, while MENU_PLAY ends in Y and stays. Counting single keys
    // leaves open what becomes of the huge one.
    mgr.getKeys(0, {}, {"(K|L)+$"}, keys);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), letters), 0);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "MENU_PLAY"), 1);

    // Whatever the matcher makes of these, the call returns and the short keys are right.
    mgr.getKeys(0, {"^(K+)+$", "(K|L)+$", "PLAY"}, {}, keys);
    // nested ends in an exclamation mark, so neither pattern anchored at the end can match it.
    // letters gets in through (K|L)+$ and MENU_PLAY through PLAY.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), nested), 0);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "MENU_PLAY"), 1);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), letters), 1);
}

} // namespace
