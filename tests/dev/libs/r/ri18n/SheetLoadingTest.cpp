/*
 * Checks how dialogue sheets are loaded, registered, searched, reloaded and released, and how
 * triggers and event counts are evaluated. SetUp writes and loads one intro sheet, and m_file
 * keeps that version alive while the tests compare pointers into its lines. Since the intro sheet
 * is registered first, searches that name no sheet meet it before the sheets a test adds. The
 * expected results depend on the order of its rows, so a changed row affects several tests.
 */
#include "ri18n/SheetLoading.h"

#include "dev/libs/r/ri18n/SheetFixture.h"
#include "ri18n/CondEval.h"
#include "ri18n/ScriptParser.h"
#include "ri18n/TextLookups.h"
#include "rs/Framework.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class SheetLoading : public rtest::SheetFixture
{
protected:
    void SetUp() override
    {
        SheetFixture::SetUp();
        // Rows 0 and 2 both belong to thread 0, as an empty thread cell is stored as "0". Rows 0
        // and 6 carry the script tag, and the latter has an empty text. The greet rows form one
        // run followed by the next rows, which lets the lookups show where a search must stop.
        write("dialogs/intro.v2.tsv", "id\tthread\ten\ttags\n"
                                      "greet\t\tHello\tscript,hi\n"
                                      "greet\t2\tAgain\thi\n"
                                      "greet\t0\tZero\t\n"
                                      "greet\t3\tThree\thi\n"
                                      "next\t\tNext\thi\n"
                                      "next\t2\tNext two\t\n"
                                      "emptyscript\t\t\tscript\n");
        m_file = ri18n::loadDialogFile("dialogs/intro.v2.tsv");
    }
    // Gives key and thread as "greet/2", so a failed comparison shows which rows were found.
    std::vector<std::string> keysOf(const std::vector<ri18n::DialogLine*>& lines)
    {
        std::vector<std::string> out;
        for (const ri18n::DialogLine* l : lines)
            out.push_back(l->key + "/" + l->threadId);
        return out;
    }

    ri18n::SharedDialogFile m_file;
};

TEST_F(SheetLoading, LoadRegistersCompilesAndReports)
{
    ASSERT_NE(m_file, nullptr);
    EXPECT_EQ(m_file->lines.size(), 7u);
    EXPECT_EQ(ri18n::getDialogFile("dialogs/intro.v2.tsv"), m_file);
    // The alias drops the folder and everything from the first dot: dialogs/intro.v2.tsv becomes
    // intro.
    EXPECT_STREQ(ri18n::dialogFileAliases.at(Vantu::Str("intro")).c_str(), "dialogs/intro.v2.tsv");
    EXPECT_TRUE(logged("dialogs/intro.v2.tsv nb lines read 9")) << "header and last empty row counted";
    EXPECT_TRUE(logged("compiled 2 scripts")) << "an empty en text still counts";
    EXPECT_NE(m_file->lines[0].asts.at(Vantu::Str("en")), nullptr);
    // Row 1 has no script tag, so it gets no tree at all, not a null one.
    EXPECT_EQ(m_file->lines[1].asts.count(Vantu::Str("en")), 0u);
    EXPECT_EQ(m_file->lines[6].texts.count(Vantu::Str("en")), 1u);
    EXPECT_FALSE(logged("NO LINE READ"));

    log.clear();
    // A file that cannot be read still yields an object without lines, so the caller gets no null
    // pointer, and the problem shows in the log.
    const ri18n::SharedDialogFile missing = ri18n::loadDialogFile("dialogs/missing.tsv");
    ASSERT_NE(missing, nullptr);
    EXPECT_TRUE(missing->lines.empty());
    EXPECT_TRUE(logged("dialogs/missing.tsv nb lines read 0"));
    EXPECT_TRUE(logged("NO LINE READ for FILE"));

    log.clear();
    write("one_line.tsv", "id\ten");
    ri18n::loadDialogFile("one_line.tsv");
    EXPECT_TRUE(logged("NO LINE READ for FILE")) << "a file without line feed";
    log.clear();
    // The final line feed makes a second, empty row. The count is then 2 and the warning stays
    // away, although the sheet holds no data.
    write("header_only.tsv", "id\ten\n");
    ri18n::loadDialogFile("header_only.tsv");
    EXPECT_TRUE(logged("header_only.tsv nb lines read 2"));
    EXPECT_FALSE(logged("NO LINE READ"));
}

TEST_F(SheetLoading, LineLookups)
{
    const char* sheet = "dialogs/intro.v2.tsv";
    EXPECT_EQ(ri18n::findDialogLine("greet", nullptr, sheet), &m_file->lines[0]);
    EXPECT_EQ(ri18n::findDialogLine("greet", "0", nullptr), &m_file->lines[0])
        << "0: the first line whatever its thread";
    EXPECT_EQ(ri18n::findDialogLine("greet", "2", sheet), &m_file->lines[1]);
    // The greet run has threads 0, 2, 0 and 3. The search for 9 ends with that run and gives null.
    EXPECT_EQ(ri18n::findDialogLine("greet", "9", sheet), nullptr) << "never a line of the next key";
    EXPECT_EQ(ri18n::findDialogLine("next", "3", sheet), nullptr);
    EXPECT_EQ(ri18n::findDialogLine("greet", nullptr, "intro"), nullptr) << "exact path only";
    EXPECT_EQ(ri18n::findDialogLine("greet", nullptr, "other.tsv"), nullptr);

    EXPECT_EQ(keysOf(ri18n::findDialogLines("greet", sheet)),
              (std::vector<std::string>{"greet/0", "greet/2", "greet/0", "greet/3"}));
    // The thread is compared exactly here, so rows 0 and 2 match and the rows of threads 2 and 3
    // are left out.
    EXPECT_EQ(keysOf(ri18n::findThreadLines("greet", "0", nullptr)), (std::vector<std::string>{"greet/0", "greet/0"}))
        << "0 is not a wildcard here";
    EXPECT_EQ(keysOf(ri18n::findThreadLinesIn("greet", "3", m_file)), (std::vector<std::string>{"greet/3"}));

    // The list lookup leaves no trace of a failed key, neither an orphan nor an entry in
    // firstLineByKey. The single-line lookup further down does record the orphan, so the order of
    // these checks matters.
    ri18n::dialogOrphans.clear();
    EXPECT_TRUE(ri18n::findDialogLinesIn("absent", m_file).empty());
    EXPECT_TRUE(ri18n::dialogOrphans.empty());
    EXPECT_EQ(m_file->firstLineByKey.count(Vantu::Str("absent")), 0u);
    EXPECT_EQ(ri18n::findDialogLineIn("absent", nullptr, m_file), nullptr);
    EXPECT_EQ(ri18n::dialogOrphans.count(Vantu::Str("absent")), 1u);

    EXPECT_TRUE(ri18n::hasDialogKey("next"));
    EXPECT_FALSE(ri18n::hasDialogKey("absent"));
    EXPECT_TRUE(ri18n::hasDialogLine("greet", 3));
    EXPECT_FALSE(ri18n::hasDialogLine("greet", -3));

    // Three greet rows carry the tag hi, yet the key's run gives just its first one. The untagged
    // row between them does not start a new run.
    EXPECT_EQ(keysOf(ri18n::findTaggedLines("hi", "intro")), (std::vector<std::string>{"greet/0", "next/0"}))
        << "found through the base name; one line per run";
    // Tags are matched without regard to case.
    EXPECT_EQ(keysOf(ri18n::findTaggedLines("HI", sheet)), (std::vector<std::string>{"greet/0", "next/0"}));
    EXPECT_TRUE(ri18n::findTaggedLines("hi", "unknown").empty());
}

TEST_F(SheetLoading, TheFirstRegisteredSheetAnswers)
{
    // The names run against the load order, so the answer "from b" shows that registration decides
    // and not the alphabet.
    write("b.tsv", "id\ten\nshared\tfrom b\n");
    write("a.tsv", "id\ten\nshared\tfrom a\n");
    ri18n::loadDialogFile("b.tsv");
    ri18n::loadDialogFile("a.tsv");
    EXPECT_STREQ(TD("shared", nullptr), "from b");
    ri18n::dialogOrphans.clear();
    EXPECT_STREQ(ri18n::findDialogLine("shared", nullptr, nullptr)->getText().c_str(), "from b");
    EXPECT_EQ(ri18n::dialogOrphans.count(Vantu::Str("shared")), 1u) << "the intro sheet lacks it";
    // Without the key in b.tsv the search moves on to a.tsv. When the key returns, b.tsv answers
    // again, which it would not do had the reload moved it behind a.tsv.
    write("b.tsv", "id\ten\nother\tx\n");
    ri18n::loadDialogFile("b.tsv");
    EXPECT_STREQ(TD("shared", nullptr), "from a");
    write("b.tsv", "id\ten\nshared\tfrom b again\n");
    ri18n::loadDialogFile("b.tsv");
    EXPECT_STREQ(TD("shared", nullptr), "from b again") << "a reload keeps the sheet's place";
}

TEST_F(SheetLoading, AReloadReleasesTheOldFileOnceUnheld)
{
    // Weak pointers watch the old file and one of its trees without keeping them alive. After the
    // reload the registry holds the new file, so m_file is the last owner of the old one.
    std::weak_ptr<ri18n::DialogFile> first = m_file;
    std::weak_ptr<const ri18n::AstNode> tree = m_file->lines[0].asts.at(Vantu::Str("en"));
    // A raw pointer into the old file, valid while m_file holds that file. The read after the
    // reload shows that the old lines were not overwritten in place.
    ri18n::DialogLine* line = &m_file->lines[0];
    ri18n::loadDialogFile("dialogs/intro.v2.tsv");
    EXPECT_FALSE(first.expired()) << "still held by the test";
    EXPECT_STREQ(line->texts.at(Vantu::Str("en")).c_str(), "Hello");
    m_file.reset();
    EXPECT_TRUE(first.expired());
    EXPECT_TRUE(tree.expired());

    ri18n::setLanguages({"en", "fr", "de"});
    log.clear();
    ri18n::loadDialogFilePerLanguage("dialogs/intro.v2.tsv");
    int compiled = 0;
    for (const std::string& l : log)
        compiled += l.find("compiled 2 scripts") != std::string::npos ? 1 : 0;
    // Three languages with two compilations each give six messages.
    EXPECT_EQ(compiled, 6) << "each load compiles, then once more";
    EXPECT_EQ(ri18n::dialogFiles.size(), 1u);
    // With no languages there is nothing to load for: no trace line appears and the path is not
    // registered.
    ri18n::setLanguages({});
    log.clear();
    ri18n::loadDialogFilePerLanguage("dialogs/other.tsv");
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(ri18n::getDialogFile("dialogs/other.tsv"), nullptr);
}

TEST_F(SheetLoading, HundredReloadsOfBothSheets)
{
    write("ui.tsv", "id\ten\ttags\nTitle\tHello\tast\nGen\trun: a<br/>b\tprocGen\nEND\n");
    ri18n::loadUiTexts("ui.tsv");
    for (int i = 0; i < 100; ++i)
    {
        write("ui.tsv", "id\ten\ttags\nTitle\tHello " + std::to_string(i) + "\tast\nGen\trun: a<br/>b\tprocGen\nEND\n");
        // A different stamp in each round makes the rewritten file count as changed, even when two
        // writes fall within one tick of the file system's clock.
        setTime("ui.tsv", 1000 + i);
        // Advancing the processes is what picks up the changed interface sheet. The dialogue sheet
        // below is reloaded by an explicit call instead.
        rs::updateProcesses(0.2);
        ASSERT_EQ(ri18n::translate("Title"), "Hello " + std::to_string(i));
        ri18n::loadDialogFile("dialogs/intro.v2.tsv");
    }
    EXPECT_EQ(ri18n::texts.size(), 4u) << "Title, title, Gen and gen; the end marker has no text";
    const std::string gen = ri18n::translate("Gen");
    // The break tag separates two alternatives of the run rule, and either may be chosen.
    EXPECT_TRUE(gen == "a" || gen == "b");
    // LeakSanitizer checks at exit that the replaced trees, grammars and conditions were freed.
}

TEST_F(SheetLoading, TriggersAndConditions)
{
    write("cond.tsv", "id\ttrigger\ten\nk\tgold > 5\trich\nk\t\talways\nk\tgold > 100\tvery rich\n");
    const ri18n::SharedDialogFile file = ri18n::loadDialogFile("cond.tsv");
    ri18n::CondContext context;
    rd::Vars vars;
    // With gold at 10 the trigger "gold > 5" holds and "gold > 100" does not. The row with an
    // empty trigger passes without a condition, so two of the three texts remain, in sheet order.
    vars.setInt("gold", 10);
    context.setVars(vars);
    std::vector<Vantu::Str> texts;
    ri18n::collectLineTexts(ri18n::findDialogLinesIn("k", file), texts, context);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_STREQ(texts[0].c_str(), "rich");
    EXPECT_STREQ(texts[1].c_str(), "always");

    EXPECT_TRUE(ri18n::evalCondition("1 < 2"));
    EXPECT_FALSE(ri18n::evalCondition("1 > 2"));
    // A condition that cannot be parsed counts as false.
    EXPECT_FALSE(ri18n::evalCondition("\"unterminated"));
}

TEST_F(SheetLoading, EventCounts)
{
    // Both trees hold one event below the first node. They differ in the node that follows: a tag
    // in the first, a script in the second.
    std::unique_ptr<ri18n::AstNode> a(new ri18n::AstNode(ri18n::AstNode::Seq));
    a->child = new ri18n::AstNode(ri18n::AstNode::Event, "e");
    a->next = new ri18n::AstNode(ri18n::AstNode::Tag, "t");
    std::unique_ptr<ri18n::AstNode> b(new ri18n::AstNode(ri18n::AstNode::Seq));
    b->child = new ri18n::AstNode(ri18n::AstNode::Event, "e");
    b->next = new ri18n::AstNode(ri18n::AstNode::Script, "s");

    struct Case
    {
        const ri18n::AstNode* a;
        const ri18n::AstNode* b;
        bool events;
        const char* eventOut;
        bool sys;
        const char* sysOut;
    };
    // A null tree counts as one without events, so two nulls agree. For the two different trees
    // the first check names Tag, while the second names Script and prints both counts, 0<>1.
    const Case cases[] = {
        {nullptr, nullptr, true, "", true, ""},
        {a.get(), a.get(), true, "", true, ""},
        {a.get(), b.get(), false, "event count mismatch for event type Tag !\n", false,
         "Sys event count mismatch for event type Script !\n0<>1\n"},
        {nullptr, b.get(), false, "event count mismatch for event type Event !\n", false,
         "Sys event count mismatch for event type Script !\n0<>1\n"},
    };
    for (const Case& c : cases)
    {
        // Output is captured separately around each call, so that a message from one check cannot
        // be taken for the other's.
        testing::internal::CaptureStdout();
        EXPECT_EQ(ri18n::checkEventCounts(c.a, c.b), c.events);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.eventOut);
        testing::internal::CaptureStdout();
        EXPECT_EQ(ri18n::checkSysEventCounts(c.a, c.b), c.sys);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.sysOut);
    }
}

} // namespace
