// The localisation tools: the used-character export (order, stray bytes, folders, failed writes,
// nothing created in the tables) and the "I18n / Texts" views in a bare Dear ImGui context with
// every tree node open: two sheets, keys holding "%" and "##", missing translations listed on
// every frame without being created, comments and end markers left out.

#include "ri18n/I18nTools.h"

#include "dev/libs/r/ri18n/SheetFixture.h"
#include "support/ImGuiHeadless.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class I18nToolsTest : public rtest::SheetFixture
{
protected:
    void TearDown() override
    {
        ri18n::threadTestQuery.clear();
        ri18n::uiTestQuery.clear();
        ri18n::checkedLanguage.set("en");
        SheetFixture::TearDown();
    }

    static ri18n::TranslationEntry& entry(const char* key) { return ri18n::texts[Vantu::Str(key)]; }
    static void setText(ri18n::TranslationEntry& e, const char* lang, const char* t)
    {
        e.texts[Vantu::Str(lang)].text.set(t);
    }
    static ri18n::DialogLine line(const char* key, std::initializer_list<std::pair<const char*, const char*>> texts)
    {
        ri18n::DialogLine l;
        l.key = key;
        l.threadId = "0";
        for (const auto& [lang, t] : texts)
            l.texts[Vantu::Str(lang)] = Vantu::Str(t);
        return l;
    }
    std::string readFile(const std::string& path) const
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Every tree node opens while the frame's text is logged.
    static void drawOpen(const std::function<void()>& draw)
    {
        GImGui->LogDepthToExpand = 64;
        draw();
    }
};

TEST_F(I18nToolsTest, ExportWritesEveryUsedCharacterOnceInOrder)
{
    ri18n::TranslationEntry& e = entry("k");
    setText(e, "en", "ab");
    setText(e, "fr", "b\xC3\xA9");
    const std::string path = m_root + "/exports/deep/chars.txt";
    ASSERT_TRUE(ri18n::writeUsedCharacters({"en", "fr"}, path.c_str()));
    EXPECT_EQ(readFile(path), "ab\xC3\xA9");
    EXPECT_EQ(ri18n::mainLanguage, "fr");

    // Dialogue lines count, stray bytes do not; a language a line lacks is not created.
    ri18n::languages = {"en", "fr", "de"};
    auto file = std::make_shared<ri18n::DialogFile>();
    file->lines.push_back(line("l1", {{"en", "z\x96y"}, {"fr", "\xE2\x82\xAC"}}));
    file->lines.push_back(line("l2", {{"en", "\xF0\x9F\x98\x80"}}));
    ri18n::dialogFiles.set("d.tsv", file);
    ASSERT_TRUE(ri18n::writeUsedCharacters({"en", "fr", "de"}, path.c_str()));
    // "de" has no text for "k": its lookup gives "~k", whose characters count.
    const std::string expected = "abkyz~\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    EXPECT_EQ(readFile(path), expected);
    EXPECT_EQ(file->lines[1].texts.count(Vantu::Str("fr")), 0u);
    EXPECT_EQ(e.texts.count(Vantu::Str("de")), 0u);
    EXPECT_EQ(ri18n::mainLanguage, "de");

    // A write that cannot happen is a failure, and the old file stays.
    fs::create_directories(m_root + "/folder.txt");
    EXPECT_FALSE(ri18n::writeUsedCharacters({"en"}, (m_root + "/folder.txt").c_str()));
    EXPECT_FALSE(ri18n::writeUsedCharacters({"en"}, nullptr));
    EXPECT_EQ(readFile(path), expected);
}

TEST_F(I18nToolsTest, EmptyTablesDrawEmptyTreesAndTheQueryAsData)
{
    ri18n::languages.clear();
    vtest::ImGuiHeadless ui(1280.0f, 4000.0f);
    ri18n::uiTestQuery = "zz%d%s";
    auto draw = [&] { drawOpen(ri18n::imDialogFiles); };
    ui.windowFrame(draw);
    ui.windowFrame(draw);
    EXPECT_TRUE(ui.shows("Dialog Files"));
    EXPECT_TRUE(ui.shows("Result for has(): false"));
    EXPECT_TRUE(ui.shows("zz%d%s")) << ui.text();
    EXPECT_FALSE(ui.shows("orphans"));
    EXPECT_TRUE(ui.shows("current lang: en"));
}

TEST_F(I18nToolsTest, ViewsListSheetsTextsAndMissingTranslations)
{
    ri18n::TranslationEntry& percent = entry("menu.%s.title");
    setText(percent, "en", "Start %d %n");
    ri18n::TranslationEntry& tagged = entry("hud##id");
    tagged.tags.set("ast,nar");
    tagged.trigger.set("hp > 2");
    tagged.vars.setString("story_fx", "shake");
    setText(tagged, "en", "Go");
    setText(tagged, "fr", "Allez");
    entry("!comment");
    entry("EOF");

    auto first = std::make_shared<ri18n::DialogFile>();
    first->lines.push_back(line("intro", {{"en", "Hello"}, {"fr", ""}}));
    first->lines.push_back(line("!note", {{"en", ""}}));
    first->lines.push_back(line("eof", {{"en", ""}}));
    auto second = std::make_shared<ri18n::DialogFile>();
    second->lines.push_back(line("intro", {{"en", "Hello again"}}));
    second->lines.push_back(line("outro", {{"en", "Bye %s"}}));
    second->lines.back().trigger.set("seen(intro)");
    ri18n::dialogFiles.set("a.tsv", first);
    ri18n::dialogFiles.set("b.tsv", second);
    ri18n::dialogOrphans.insert(Vantu::Str("outro"));
    ri18n::checkedLanguage.set("fr");
    ri18n::threadTestQuery = "intro";
    ri18n::uiTestQuery = "hud";

    vtest::ImGuiHeadless ui(1280.0f, 4000.0f);
    // The window itself, drawn for two frames.
    ui.frame(ri18n::imWindow);
    ui.frame(ri18n::imWindow);
    EXPECT_TRUE(vtest::ImGuiHeadless::wasDrawn("I18n / Texts"));
    auto draw = [&] { drawOpen(ri18n::imDialogFiles); };
    for (int frame = 0; frame < 2; ++frame)
    {
        SCOPED_TRACE(frame);
        ui.windowFrame(draw);
        for (const char* t : {"file: a.tsv", "file: b.tsv", "en -> Hello again", "Bye %s", "Start %d %n", "hud##id",
                              "hp > 2", "seen(intro)", "shake", "Dialog orphans", "Results:", "intro#0",
                              "No translation for intro", "No translation for menu.%s.title"})
            EXPECT_TRUE(ui.shows(t)) << t;
        for (const char* t : {"UI orphans", "No translation for hud##id", "No translation for !",
                              "No translation for eof", "No translation for EOF"})
            EXPECT_FALSE(ui.shows(t)) << t;
    }
    EXPECT_FALSE(HasFailure()) << ui.text();
    // The checker read without creating: the French text is still missing for lookups.
    EXPECT_EQ(percent.texts.count(Vantu::Str("fr")), 0u);
    ri18n::setMainLanguage("fr");
    EXPECT_FALSE(ri18n::hasText("menu.%s.title"));
    EXPECT_STREQ(ri18n::getEntry("menu.%s.title").c_str(), "~menu.%s.title");
}

} // namespace
