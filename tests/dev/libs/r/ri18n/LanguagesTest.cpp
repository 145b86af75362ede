/*
 * Exercises text lookup, the choice of main language, the process locale and generated texts. All
 * of these work on globals in ri18n: the texts table, mainLanguage, two once-only flags and the
 * listener list. The fixture therefore clears the flags before each test, and drops listeners and
 * restores LC_ALL and the C locale after it. Tests fill the table through put, set mainLanguage
 * directly or let initLanguage derive it from LC_ALL or a text manager, then compare what the
 * lookups return.
 */
#include "ri18n/Languages.h"

#include "dev/libs/r/ri18n/SheetFixture.h"
#include "engine_win32/1-texts/WinTextMgr.h"
#include "ri18n/ProcGen.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace {

class Languages : public rtest::SheetFixture
{
protected:
    void SetUp() override
    {
        SheetFixture::SetUp();
        const char* lcAll = getenv("LC_ALL");
        // Copied into a string because a later setenv may invalidate the pointer getenv returned.
        // The separate flag tells an unset variable from one set to an empty value, so TearDown
        // can restore either state.
        m_lcAll = lcAll ? lcAll : "";
        m_hadLcAll = lcAll != nullptr;
        ri18n::systemLanguageApplied = false;
        ri18n::languageInitialised = false;
    }
    void TearDown() override
    {
        if (m_hadLcAll)
            setenv("LC_ALL", m_lcAll.c_str(), 1);
        else
            unsetenv("LC_ALL");
        ri18n::systemLanguageApplied = false;
        // Listeners capture locals of the test by reference, so one left registered would write to
        // dead variables when a later test changes the language.
        ri18n::onLanguageChanged.clear();
        setlocale(LC_ALL, "C");
        SheetFixture::TearDown();
    }
    // The indexing creates the key and the language as needed and stores the key in the case
    // given. "Menu_Title" and "menu_title" are thus two separate entries.
    void put(const char* key, const char* language, const char* text)
    {
        ri18n::texts[Vantu::Str(key)].texts[Vantu::Str(language)].text.set(text);
    }

    std::string m_lcAll;
    bool m_hadLcAll = false;
};

TEST_F(Languages, LookupFallbacks)
{
    EXPECT_STREQ(TT("any_key"), "any_key") << "an empty table gives the key";
    EXPECT_FALSE(ri18n::hasText("any_key"));
    EXPECT_STREQ(TT(nullptr), "");

    put("Menu_Title", "en", "Title");
    put("menu_title", "en", "Title");
    put("only_en", "en", "English");
    // An empty text still counts as a text: "empty_fr" gives "" and hasText is true. "only_en" has
    // no French entry at all, so it gives its key behind a "~" and hasText is false.
    put("empty_fr", "fr", "");
    put("\xC3\xA9t\xC3\xA9", "en", "Summer");
    struct Case
    {
        const char* key;
        const char* language;
        const char* text;
        bool has;
    };
    // "MENU_TITLE" matches no stored key as written and is found only after lowering. The last key
    // needs C3 89 lowered to C3 A9, which byte-wise ASCII lowering would leave alone.
    const Case cases[] = {
        {"Menu_Title", "en", "Title", true},
        {"menu_title", "en", "Title", true},
        {"MENU_TITLE", "en", "Title", true},
        {"only_en", "fr", "~only_en", false},
        {"empty_fr", "fr", "", true},
        {"unknown", "fr", "unknown", false},
        // A capital past the last whole group of four, and a key that only lowers by code point.
        {"menu_titlE", "en", "Title", true},
        {"\xC3\x89T\xC3\x89", "en", "Summer", true},
    };
    for (const Case& c : cases)
    {
        ri18n::mainLanguage = c.language;
        EXPECT_EQ(ri18n::translate(c.key), c.text) << c.key;
        EXPECT_EQ(ri18n::hasText(c.key), c.has) << c.key;
    }
    TT("MENU_TITLE");
    EXPECT_EQ(ri18n::loweredKey, "menu_title") << "a miss leaves the lowered key behind";
    ri18n::mainLanguage = "fr";
    for (int i = 0; i < 3; ++i)
        TT("only_en");
    // Repeated lookups of one untranslated key record it once. The size of 1 also shows that
    // "unknown", looked up in the table above, is not recorded: an orphan is a key that exists
    // without a text in the main language.
    EXPECT_EQ(ri18n::uiOrphans.size(), 1u);
    EXPECT_EQ(ri18n::uiOrphans.count(Vantu::Str("only_en")), 1u);
    EXPECT_STREQ(ri18n::getEntry(std::string("only_en")), "~only_en");

    // Two misses in a row share one buffer.
    const Vantu::Str& first = ri18n::getEntry("miss_one");
    const Vantu::Str& second = ri18n::getEntry("miss_two");
    // A caller that needs a missed text beyond the next miss has to copy it, as first was bound to
    // the answer for "miss_one".
    EXPECT_EQ(&first, &second);
    EXPECT_STREQ(first.c_str(), "miss_two");

    ri18n::mainLanguage = "en";
    put("accents", "en", "\xC3\xA9t\xC3\xA9");
    // Upper case goes by code point as well: C3 A9 becomes C3 89, and only the plain "t" between
    // them is ASCII.
    EXPECT_EQ(ri18n::translateUpper("accents"), "\xC3\x89T\xC3\x89");
    EXPECT_STREQ(ri18n::translateUpper(Vantu::Str("accents")).c_str(), "\xC3\x89T\xC3\x89");
    ri18n::StrMap<Vantu::Str> byLanguage;
    byLanguage[Vantu::Str("en")] = "yes";
    EXPECT_STREQ(ri18n::getForMainLanguage(byLanguage).c_str(), "yes");
    ri18n::mainLanguage = "fr";
    // There is no fallback to another language here: the map holds only "en", so French gives an
    // empty string and not "yes".
    EXPECT_STREQ(ri18n::getForMainLanguage(byLanguage).c_str(), "");
}

// Only a language in the current list is accepted. A refusal, null included, returns false, keeps
// the old language and calls no listener; replacing the list with setLanguages makes the same "de"
// acceptable.
TEST_F(Languages, SetMainLanguage)
{
    int changes = 0;
    ri18n::onLanguageChanged.add([&] { ++changes; });
    EXPECT_FALSE(ri18n::setMainLanguage("de"));
    EXPECT_TRUE(logged("Language de not found"));
    EXPECT_EQ(ri18n::mainLanguage, "en");
    EXPECT_FALSE(ri18n::setMainLanguage(nullptr));
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(ri18n::setMainLanguage("fr"));
    EXPECT_EQ(ri18n::mainLanguage, "fr");
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(logged("- Main language set to fr"));

    ri18n::setLanguages({"en", "fr", "de"});
    EXPECT_EQ(ri18n::getLanguages().size(), 3u);
    EXPECT_TRUE(ri18n::setMainLanguage("de"));
}

TEST_F(Languages, TheSystemLanguageIsConsultedOnce)
{
    struct Case
    {
        const char* locale;
        const char* language;
    };
    // The part before the underscore picks the language, so both French regions give "fr". German
    // is not among the languages here and "C" names none, so both end at "en".
    const Case cases[] = {{"fr_FR.UTF-8", "fr"}, {"fr_CA.UTF-8", "fr"}, {"de_DE.UTF-8", "en"}, {"C", "en"}};
    for (const Case& c : cases)
    {
        setenv("LC_ALL", c.locale, 1);
        // Both flags have to be cleared for each case, or the first locale would decide all the
        // results.
        ri18n::systemLanguageApplied = false;
        ri18n::languageInitialised = false;
        int changes = 0;
        // Drops the listener of the previous case, whose captured counter has gone out of scope.
        ri18n::onLanguageChanged.clear();
        ri18n::onLanguageChanged.add([&] { ++changes; });
        testing::internal::CaptureStdout();
        ri18n::initLanguage();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ri18n::mainLanguage, c.language) << c.locale;
        EXPECT_EQ(out, std::string("Main language set to ") + c.language + "\n");
        // The "C" case follows one that already ended at "en", so listeners are called even when
        // the language stays the same.
        EXPECT_EQ(changes, 1);
        EXPECT_TRUE(ri18n::languageInitialised);
    }

    // Once initialised nothing changes; after reset "en" and the system is not consulted again.
    setenv("LC_ALL", "fr_FR.UTF-8", 1);
    ri18n::mainLanguage = "fr";
    ri18n::initLanguage();
    EXPECT_EQ(ri18n::mainLanguage, "fr");
    // reset clears the language and languageInitialised but leaves systemLanguageApplied set,
    // which is why the next initLanguage gives "en" although LC_ALL names French.
    ri18n::reset();
    EXPECT_TRUE(ri18n::mainLanguage.empty());
    EXPECT_FALSE(ri18n::languageInitialised);
    ri18n::initLanguage();
    EXPECT_EQ(ri18n::mainLanguage, "en");
    ri18n::initLanguage(std::string("fr"));
    EXPECT_EQ(ri18n::mainLanguage, "fr") << "the form with a language skips the once-only test";
}

// A listener of the change that asks for the set-up again (directly, or by reading a text that
// initialises on first use) finds it done: it runs once, and the language stays the system's.
TEST_F(Languages, AListenerThatInitialisesAgainRunsOnce)
{
    setenv("LC_ALL", "fr_FR.UTF-8", 1);
    int changes = 0;
    ri18n::onLanguageChanged.add([&changes] {
        ++changes;
        // A failed ASSERT returns from the lambda before it calls initLanguage, so runaway
        // re-entry ends at the third call and does not exhaust the stack.
        ASSERT_LT(changes, 3) << "the listener runs again and again";
        EXPECT_TRUE(ri18n::languageInitialised) << "the set-up is marked before it calls out";
        ri18n::initLanguage();
    });
    testing::internal::CaptureStdout();
    ri18n::initLanguage();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(ri18n::mainLanguage, "fr");
    EXPECT_TRUE(ri18n::systemLanguageApplied);
}

// LC_ALL names German, which on its own gives "en", so "fr" can only have come from the manager:
// its language takes precedence over the environment.
TEST_F(Languages, TheTextManagerGivesTheSystemLanguage)
{
    Vantu::WinTextMgr manager;
    manager.setLanguage(0, Vantu::TextMgr::languageIndexFromCode("fr"));
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    testing::internal::CaptureStdout();
    ri18n::initLanguage();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ri18n::mainLanguage, "fr");
}

TEST_F(Languages, TheLocaleFallsBackWithoutThrowing)
{
    ri18n::setProcessLocale();
    const char* now = setlocale(LC_ALL, nullptr);
    ASSERT_NE(now, nullptr);
    // Copied because a later setlocale call may overwrite the string it returned.
    const std::string name = now;
    EXPECT_TRUE(name == "en_US.UTF-8" || name == "C.UTF-8") << name;
    char buffer[32];
    // Checks the decimal separator: a locale with a decimal comma would print "2,5" and upset code
    // that formats or reads numbers.
    snprintf(buffer, sizeof buffer, "%.1f", 2.5);
    EXPECT_STREQ(buffer, "2.5");
}

TEST_F(Languages, ProceduralTexts)
{
    ri18n::LocalizedText& text = ri18n::texts[Vantu::Str("gen")].texts[Vantu::Str("en")];
    // The entry keeps the raw text beside the generator parsed from it, so the raw form can still
    // be returned when runProcGen is off.
    text.text.set("run: one<br/>two");
    text.generator.reset(ri18n::ProcGen::parse("run: one<br/>two"));
    // Copies are needed, since generated texts share one buffer and the second draw overwrites the
    // first. With two alternatives, the second draw must give the one the first left over.
    const std::string a = ri18n::translate("gen");
    const std::string b = ri18n::translate("gen");
    EXPECT_NE(a, b) << "a pick never repeats before every alternative was drawn";
    EXPECT_TRUE(a == "one" || a == "two");
    EXPECT_EQ(&ri18n::getEntry("gen"), &ri18n::generatedTextBuffer);
    ri18n::runProcGen = false;
    EXPECT_EQ(ri18n::translate("gen"), "run: one<br/>two");
}

} // namespace
