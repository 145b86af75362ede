/*
 * Feeds sheets row by row to the two readers and checks what they leave behind. Dialogue rows
 * gather in a DialogSheetState that the caller passes along, while UI rows go into the global
 * tables of ri18n, so there a later call builds on an earlier one. In both, a header row has to
 * come first, as it fixes which column holds the key, the languages and the rest for the rows
 * below it. Warnings are checked through the log that the fixture collects.
 */
#include "ri18n/DialogSheets.h"

#include "dev/libs/r/ri18n/SheetFixture.h"
#include "ri18n/CondEval.h"
#include "ri18n/CondExpr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Row = std::vector<std::string>;

class DialogSheets : public rtest::SheetFixture
{
protected:
    // Each call starts from a fresh state, so sheets read in one test do not mix. The rows are
    // taken by value so that each can be handed to the reader as a modifiable row.
    ri18n::DialogSheetState read(std::vector<Row> rows)
    {
        ri18n::DialogSheetState state;
        for (Row& row : rows)
            ri18n::readDialogRow(state, row);
        return state;
    }
    // No state is returned: the open section, its columns and the texts are globals and carry over
    // to the next call.
    void readUi(std::vector<Row> rows)
    {
        for (Row& row : rows)
            ri18n::readUiTextRow(row);
    }
    // Null means that the key or the language has no entry, which differs from an empty text. The
    // lookup uses find, because operator[] would create the entry it asks for and upset the counts
    // of the table.
    const char* uiText(const char* key, const char* language)
    {
        const auto entry = ri18n::texts.find(Vantu::Str(key));
        if (entry == ri18n::texts.end())
            return nullptr;
        const auto text = entry->second.texts.find(Vantu::Str(language));
        return text == entry->second.texts.end() ? nullptr : text->second.text.c_str();
    }
};

TEST_F(DialogSheets, RunsOfKeysAndTheKeyIndex)
{
    const ri18n::DialogSheetState s = read({
        {"id", "speaker", "en", "fr", "thread", "tags", "index"},
        {"a", "Bob", "a1", "fa1", "", "t", "12"},
        {"a", "", "a2", "", "intro", "", "  -3x"},
        {"", "Bob", "skipped"},
        {"A", "", "A1", "", "", "", "x"},
        {"b", "", "b1"},
        {"a", "", "a3", "", "", "", "99999999999"},
        {""},
    });
    EXPECT_EQ(s.rowCount, 8) << "the header, the skipped row and the last empty row are counted";
    ASSERT_EQ(s.lines.size(), 5u);
    const char* keys[] = {"a", "a", "A", "b", "a"};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(s.lines[i].key, keys[i]);
    EXPECT_EQ(s.firstLineByKey.size(), 2u) << "A continues the run of a";
    EXPECT_EQ(s.firstLineByKey.at(Vantu::Str("a")), 4) << "the first line of the last run";
    EXPECT_EQ(s.firstLineByKey.at(Vantu::Str("b")), 3);

    // Speaker names are lower-cased, and an empty cell falls back to "world"; an empty thread cell
    // likewise becomes "0".
    EXPECT_EQ(s.lines[0].charName, "bob");
    EXPECT_EQ(s.lines[1].charName, "world");
    EXPECT_EQ(s.lines[0].threadId, "0");
    EXPECT_EQ(s.lines[1].threadId, "intro");
    EXPECT_EQ(s.lines[0].index, 12);
    // Leading blanks and trailing text are tolerated around the number, and a cell without digits
    // gives 0.
    EXPECT_EQ(s.lines[1].index, -3);
    EXPECT_EQ(s.lines[2].index, 0);
    EXPECT_EQ(s.lines[4].index, 2147483647) << "clamped, never undefined";
    EXPECT_STREQ(s.lines[0].tags.c_str(), "t");
    EXPECT_STREQ(s.lines[0].texts.at(Vantu::Str("fr")).c_str(), "fa1");
    EXPECT_STREQ(s.lines[1].texts.at(Vantu::Str("fr")).c_str(), "") << "an empty cell gives an empty text";
    EXPECT_STREQ(s.lines[3].texts.at(Vantu::Str("fr")).c_str(), "") << "a short row reads as empty cells";
    EXPECT_TRUE(s.lines[0].trigger.c_str()[0] == 0);
    // An empty trigger cell creates no condition at all, so code that uses triggerCond has to
    // expect null.
    EXPECT_EQ(s.lines[0].triggerCond, nullptr);
    EXPECT_FALSE(s.lines[0].vars.has("story_fx"));
}

TEST_F(DialogSheets, HeaderNames)
{
    // The switch has to be on before the header is read, since that is where column names are
    // checked.
    ri18n::warnUnknownColumns = true;
    const ri18n::DialogSheetState s = read({
        {"key", "Characters", "thread", "cond", "trigger", "story_fx", "tags", "en", "notes", "", "Index", "TAGS",
         "index", "index"},
        {"k", "Ann", "2", "c", "gold >= 10", "shake", "x,y", "hi", "n", "", "5", "6", "7", "8"},
    });
    // "key" and "Characters" name the same columns as "id" and "speaker" do in the other sheets.
    EXPECT_EQ(s.keyColumn, 0);
    EXPECT_EQ(s.speakerColumn, 1);
    EXPECT_EQ(s.threadColumn, 2);
    EXPECT_EQ(s.triggerColumn, 4);
    EXPECT_EQ(s.storyFxColumn, 5);
    EXPECT_EQ(s.tagsColumn, 6);
    EXPECT_EQ(s.languageColumns.at("en"), 7);
    // "index" stands at 12 and 13 and the later one wins, so the line reads 8 and not 7. "Index"
    // and "TAGS" do not match because of their case, which leaves the tags at column 6.
    EXPECT_EQ(s.indexColumn, 13) << "the last of several cells counts";
    EXPECT_TRUE(logged("Unrecognised column key ?s Index"));
    EXPECT_TRUE(logged("Unrecognised column key ?s TAGS"));
    EXPECT_FALSE(logged("?s notes"));
    EXPECT_FALSE(logged("?s cond"));
    ASSERT_EQ(s.lines.size(), 1u);
    const ri18n::DialogLine& line = s.lines[0];
    EXPECT_EQ(line.index, 8);
    EXPECT_STREQ(line.trigger.c_str(), "gold >= 10");
    ASSERT_NE(line.triggerCond, nullptr);
    EXPECT_STREQ(line.getStoryFx().c_str(), "shake");
    // The cell "x,y" is split at the comma, and tags match without case.
    EXPECT_TRUE(line.hasTag("Y"));
    rd::Vars rich;
    rich.setInt("gold", 12);
    rd::Vars poor;
    poor.setInt("gold", 3);
    EXPECT_TRUE(line.checkTrigger(rich));
    EXPECT_FALSE(line.checkTrigger(poor));

    // The warnings of the first sheet have to go, or the check below would find them.
    log.clear();
    ri18n::warnUnknownColumns = false;
    read({{"id", "mystery"}, {"k", "v"}});
    EXPECT_FALSE(logged("Unrecognised")) << "traced only while the switch is on";
}

TEST_F(DialogSheets, AMalformedTriggerIsReportedAndNeverHolds)
{
    const ri18n::DialogSheetState s = read({{"id", "trigger", "en"}, {"k", "name == \"open", "x"}, {"j", "((((", "y"}});
    ASSERT_EQ(s.lines.size(), 2u);
    for (const ri18n::DialogLine& line : s.lines)
    {
        // A refused text still gets a condition object, which evaluates to false and keeps the
        // error; the line is not treated as one without a trigger.
        ASSERT_NE(line.triggerCond, nullptr);
        EXPECT_FALSE(line.checkTrigger(rd::Vars())) << line.trigger.c_str();
    }
    EXPECT_FALSE(s.lines[0].triggerCond->error().empty());
    EXPECT_FALSE(log.empty()) << "the refused text is reported";
}

TEST_F(DialogSheets, NoSpeakerOrNoKeyColumn)
{
    const ri18n::DialogSheetState noSpeaker = read({{"id", "en"}, {"a", "x"}, {"b", "y"}});
    ASSERT_EQ(noSpeaker.lines.size(), 2u);
    EXPECT_EQ(noSpeaker.lines[1].charName, "world");
    // Both lines of the sheet lack a speaker, yet the log may hold the warning only once.
    int warnings = 0;
    for (const std::string& line : log)
        warnings += line.find("unable to find character column") != std::string::npos ? 1 : 0;
    EXPECT_EQ(warnings, 1) << "a warning is printed once per run";

    EXPECT_TRUE(read({{"speaker", "en"}, {"bob", "x"}}).lines.empty()) << "no key column: no line";
}

TEST_F(DialogSheets, CopiesShareConditionsTreesAndGrammars)
{
    ri18n::DialogSheetState s = read({{"id", "trigger", "en"}, {"k", "a and b", "hi"}});
    ASSERT_EQ(s.lines.size(), 1u);
    // A weak pointer watches the condition without keeping it alive, so expired() tells when the
    // last line holding it is gone.
    std::weak_ptr<ri18n::CondExpr> condition = s.lines[0].triggerCond;
    {
        ri18n::DialogLine copy = s.lines[0];
        EXPECT_EQ(copy.triggerCond.get(), s.lines[0].triggerCond.get());
        copy.vars.setString("story_fx", "own");
        EXPECT_FALSE(s.lines[0].vars.has("story_fx")) << "vars are deep-copied";
        // From here the copy is the only holder, until the end of the inner scope.
        s.lines.clear();
        EXPECT_FALSE(condition.expired()) << "the copy still holds it";
    }
    EXPECT_TRUE(condition.expired()) << "released by the last holder";

    ri18n::DialogLine line;
    line.setTrigger("x");
    // Empty and null texts leave the old condition in place, so a trigger cannot be cleared
    // through setTrigger; only another text replaces it.
    std::weak_ptr<ri18n::CondExpr> first = line.triggerCond;
    line.setTrigger("");
    line.setTrigger(nullptr);
    EXPECT_FALSE(first.expired()) << "an empty text changes nothing";
    line.setTrigger("y");
    EXPECT_TRUE(first.expired()) << "replaced and released";
    EXPECT_STREQ(line.trigger.c_str(), "y");
}

TEST_F(DialogSheets, UiSectionsFillTheTable)
{
    // The row before the header is dropped. "ID" opens a section but gives it no key column, so
    // Menu_Title is not stored, and "END" closes the section before After_End is reached.
    readUi({
        {"Ignored", "before", "any", "header"},
        {"", "ID", "en", "fr", "tags"},
        {"", "Menu_Title", "Title", "Titre", "ui"},
        {"", "", "no key", "pas de cle"},
        {"END", "end", "e"},
        {"", "After_End", "x"},
    });
    EXPECT_EQ(uiText("Ignored", "en"), nullptr);
    EXPECT_EQ(uiText("before", "en"), nullptr);
    EXPECT_FALSE(ri18n::uiSheetActive) << "closed by END";
    EXPECT_EQ(uiText("After_End", "en"), nullptr) << "rows after the end marker change nothing";
    EXPECT_EQ(ri18n::texts.count(Vantu::Str("")), 0u) << "a row without key is skipped";
    // "ID" opened the section but the key column is named by the exact "id" only.
    EXPECT_TRUE(logged("names no \"id\" column"));
    EXPECT_EQ(uiText("Menu_Title", "en"), nullptr);

    // With the exact "id" the same row is stored. "FIN" ends this section, as "END" did above and
    // "EOF" does below.
    readUi({
        {"id", "en", "fr", "tags", "xx"},
        {"Menu_Title", "Title", "Titre", "ui,ast"},
        {"Only_En", "Hello"},
        {"FIN"},
    });
    EXPECT_STREQ(uiText("Menu_Title", "en"), "Title");
    EXPECT_STREQ(uiText("Menu_Title", "fr"), "Titre");
    EXPECT_STREQ(uiText("menu_title", "en"), "Title") << "the lower-cased copy";
    EXPECT_STREQ(ri18n::texts.at(Vantu::Str("Menu_Title")).tags.c_str(), "ui,ast");
    EXPECT_STREQ(ri18n::texts.at(Vantu::Str("menu_title")).tags.c_str(), "") << "the copy has no tags";
    EXPECT_STREQ(uiText("Only_En", "en"), "Hello");
    // This differs from dialogue rows, where a missing cell reads as an empty text: the row has
    // two cells, so no French entry is made.
    EXPECT_EQ(uiText("Only_En", "fr"), nullptr) << "only the cells the row has";
    EXPECT_EQ(ri18n::uiTagsColumn, -1);
    EXPECT_EQ(ri18n::uiKeyColumn, 0) << "the key column keeps its value";
    EXPECT_TRUE(logged("time to post process all ui texts : ")) << "the end marker post-processed";
    EXPECT_NE(ri18n::texts.at(Vantu::Str("Menu_Title")).texts.at(Vantu::Str("en")).ast, nullptr);

    // Read again: one entry per key, a text removed from the sheet stays.
    const size_t entries = ri18n::texts.size();
    // This sheet has neither "fr" nor "tags", so only the English text is overwritten and the rest
    // of the entry survives.
    readUi({{"id", "en"}, {"Menu_Title", "Title 2"}, {"EOF"}});
    EXPECT_EQ(ri18n::texts.size(), entries);
    EXPECT_STREQ(uiText("Menu_Title", "en"), "Title 2");
    EXPECT_STREQ(uiText("Menu_Title", "fr"), "Titre");
    EXPECT_STREQ(ri18n::texts.at(Vantu::Str("Menu_Title")).tags.c_str(), "ui,ast") << "no tags column: the tags stay";
    EXPECT_NE(ri18n::texts.at(Vantu::Str("Menu_Title")).texts.at(Vantu::Str("en")).ast, nullptr)
        << "the tree of the new text";
}

} // namespace
