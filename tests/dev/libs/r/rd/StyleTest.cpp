// Style sheets without a GPU: lookups and application through parent chains (a fixture font on
// stand-in pages), declaration texts, JSON round trips of every value kind into a temporary data
// folder, hostile names and failed loads and saves (old file, values and unsaved flag kept), the
// JSON member writers, flows and plain nodes.

#include "rd/Style.h"

#include "engine_win32/1-files/WinFileMgr.h"
#include "r2/Text.h"
#include "rd/Font.h"
#include "rd/Rand.h"
#include "ri18n/RichText.h"
#include "rs/Framework.h"
#include "rs/ResourceHelpers.h"
#include "rs/Trace.h"
#include "rui/Flow.h"

#include "dev/libs/r/r2/BatchSupport.h"
#include "support/FixtureFont.h"
#include "support/SmallFileSystem.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr float kLineHeight = 10.0f;
const r::Color kWhite(1.0f, 1.0f, 1.0f, 1.0f);
const r::Color kStyleRed(1.0f, 0.0f, 0.0f, 1.0f);
const r::Color kBlue(0.0f, 0.0f, 1.0f, 0.5f);

// Lower-case letters and space, 8 pixels each, line height 10.
std::unique_ptr<rd::Font> makeFont()
{
    vtest::FixtureFontDesc desc;
    desc.pageSize = 64;
    // Both cases are in the font because the transform tests turn "hello world" into "HELLO WORLD"
    // and back, so either form needs its glyphs.
    desc.ids = vtest::glyphIds({' '}, {{'a', 'z'}, {'A', 'Z'}});
    const std::string s = vtest::fixtureFontText(desc);
    auto font = std::make_unique<rd::Font>("fonts/fixture.fnt", r2::SF_BASIC);
    font->setPageSource(vtest::kBarePages<64>);
    // EXPECT is used instead of ASSERT because gtest's ASSERT macros return without a value and do
    // not compile in a function that returns one.
    EXPECT_TRUE(font->loadFromMemory(reinterpret_cast<const uint8_t*>(s.data()), uint32_t(s.size())));
    return font;
}

// Gives each test a font, an empty data folder and a record of trace output. Styles save through
// the engine's file functions, while read() and write() go to the same folder with the standard
// library, so file contents are checked independently of the code under test.
class StyleTest : public btest::BatchFixture
{
protected:
    void SetUp() override
    {
        BatchFixture::SetUp();
        m_font = makeFont();
        // A plain pointer to a font this fixture owns, so TearDown has to clear it before the font
        // is destroyed.
        rs::defaultFont = m_font.get();
        m_root = vtest::tempRoot() + "/style-sheets";
        // The tests share one folder name. Emptying it first keeps style files of an earlier test
        // from being found, which the "missing" load case depends on.
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        m_files.init();
        // Relative folders such as rd::kStyleFolder resolve below this path, which is why a saved
        // style can be read back as m_root + "/editor/prefabs/...".
        m_files.setBasePath(m_root);
        // The hook captures this, so it must not outlive the fixture. Each message is copied into
        // a std::string, so the pointer passed in need not stay valid.
        rs::traceHook = [this](const char* m) { m_log.push_back(m); };
    }
    void TearDown() override
    {
        // The globals are cleared before the font goes and before the base class tears down, so
        // nothing traced or drawn later reaches a dead fixture or font.
        rs::traceHook = nullptr;
        rs::defaultFont = nullptr;
        m_font->unload();
        m_font.reset();
        BatchFixture::TearDown();
    }

    std::string read(const std::string& rel) const
    {
        // A file that does not exist gives an empty string, not an error, so callers that compare
        // contents need a check that the file was written.
        std::ifstream in(m_root + "/" + rel, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void write(const std::string& rel, const std::string& text) const
    {
        fs::create_directories(fs::path(m_root + "/" + rel).parent_path());
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the caller loads it.
        std::ofstream(m_root + "/" + rel, std::ios::binary) << text;
    }
    bool logged(const std::string& fragment) const
    {
        // Matches any part of any message since the log was last cleared. Tests that care which
        // step produced a message clear m_log first.
        for (const std::string& l : m_log)
        {
            if (l.find(fragment) != std::string::npos)
                return true;
        }
        return false;
    }

    std::unique_ptr<rd::Font> m_font;
    std::string m_root;
    Vantu::WinFileMgr m_files;
    std::vector<std::string> m_log;
};

TEST_F(StyleTest, KeysDefinedOnlyByAnAncestorApplyToTheText)
{
    struct Case
    {
        const char* what;
        std::function<void(rd::Style&)> define;
        std::function<void(const r2::Text&)> check;
    };
    // Each entry sets one key on the grandparent and checks its effect on the text. The width case
    // uses 40.7 and expects 40, so the fraction is cut off and not rounded.
    const std::vector<Case> cases = {
        {"font-size 30", [](rd::Style& s) { s.setFontSize(30); },
         [](const r2::Text& t) { EXPECT_FLOAT_EQ(t.getFontSize(), 30.0f); }},
        {"color", [](rd::Style& s) { s.setTextColor(kStyleRed); },
         [](const r2::Text& t) {
             ASSERT_EQ(t.colors.size(), 1u);
             EXPECT_EQ(t.colors[0].color, kStyleRed);
         }},
        {"drop-shadow", [](rd::Style& s) { s.setDropShadow(2.0f, 3.0f, kBlue); },
         [](const r2::Text& t) {
             ASSERT_TRUE(t.dropShadow.has_value());
             EXPECT_FLOAT_EQ(t.dropShadow->dx, 2.0f);
             EXPECT_FLOAT_EQ(t.dropShadow->dy, 3.0f);
             EXPECT_EQ(t.dropShadow->color, kBlue);
         }},
        {"outline", [](rd::Style& s) { s.setOutline(1.5f, kStyleRed); },
         [](const r2::Text& t) {
             ASSERT_TRUE(t.outline.has_value());
             EXPECT_FLOAT_EQ(t.outline->distance, 1.5f);
             EXPECT_EQ(t.outline->color, kStyleRed);
         }},
        {"max-width", [](rd::Style& s) { s.setFloat("max-width", 40.7f); },
         [](const r2::Text& t) { EXPECT_EQ(t.requestedMaxWidth, 40); }},
        {"text-align", [](rd::Style& s) { s.setTextAlign(r2::ALIGN_CENTER); },
         [](const r2::Text& t) { EXPECT_EQ(t.blockAlign, int32_t(r2::ALIGN_CENTER)); }},
        {"position", [](rd::Style& s) { s.setPosition(4.0f, 5.0f, 6.0f); },
         [](const r2::Text& t) {
             EXPECT_DOUBLE_EQ(t.x, 4.0);
             EXPECT_DOUBLE_EQ(t.y, 5.0);
             EXPECT_DOUBLE_EQ(t.z, 6.0);
         }},
        {"text-transform", [](rd::Style& s) { s.setTextTransform(int32_t(rd::TextTransform::Uppercase)); },
         [](const r2::Text& t) { EXPECT_STREQ(t.getText(), "HELLO WORLD"); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Fresh styles for each case keep one case's key from reaching the next. The child and
        // parent stay empty, so a value can only come from two links up.
        rd::Style grandparent;
        rd::Style parent;
        rd::Style child;
        parent.parent = &grandparent;
        child.parent = &parent;
        c.define(grandparent);
        r2::Text text(m_font.get(), "hello world");
        child.applyText(text);
        c.check(text);
        // The same style is applied again through the text's own entry point. The result must not
        // pile up: the colour case, for example, still expects exactly one run.
        text.applyStyle(child);
        c.check(text);
    }
}

// A "max-width" out of the int range saturates, and NaN sets no limit.
TEST_F(StyleTest, MaxWidthsOutOfRangeAreClamped)
{
    struct Case
    {
        float value;
        int32_t expected;
    };
    // 2147483648 is 2^31, one more than the largest int32, and the largest int32 itself has no
    // exact float. The lower limit -2^31 does have one, so it passes through unchanged, and the
    // next float below it is 256 further down. An in-range 99.9 is cut to 99.
    const Case cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), -1},
        {1e30f, std::numeric_limits<int32_t>::max()},
        {-1e30f, std::numeric_limits<int32_t>::min()},
        {2147483648.0f, std::numeric_limits<int32_t>::max()},
        {-2147483904.0f, std::numeric_limits<int32_t>::min()}, // the float below -2^31
        {-2147483648.0f, std::numeric_limits<int32_t>::min()},
        {std::numeric_limits<float>::infinity(), std::numeric_limits<int32_t>::max()},
        {99.9f, 99},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        rd::Style style;
        style.setFloat("max-width", c.value);
        r2::Text text(m_font.get(), "hello");
        style.applyText(text);
        EXPECT_EQ(text.requestedMaxWidth, c.expected);
    }
}

// A "font-autosize" target from a file is unchecked: the search steps down from a bounded size.
TEST_F(StyleTest, AHugeAutoSizeTargetFinishesWithinTheSearchBound)
{
    rd::Style style;
    style.setVec4i("font-autosize", 200, 2000000000, 1, 0);
    r2::Text text(m_font.get(), "hello");
    // Counts how often the text is rebuilt while a fitting size is searched. Stepping down one
    // size at a time from two thousand million would not finish in useful time, so the count shows
    // that the start is capped.
    int rebuilds = 0;
    text.onRebuilt.add([&rebuilds] { ++rebuilds; });
    style.applyText(text);
    EXPECT_LE(rebuilds, 4097);
    ASSERT_TRUE(text.autoSizeInfo.resultSize.has_value());
    EXPECT_LE(text.width(), 200.0);
    // The target is recorded as it was asked for, even though the search starts lower. The size
    // that was found is kept separately in resultSize.
    EXPECT_EQ(*text.autoSizeInfo.targetSize, 2000000000);
}

TEST_F(StyleTest, ApplyingResetsWhatTheStyleLacks)
{
    r2::Text text(m_font.get(), "abc");
    // The text first gets each property that the empty style does not define, so the checks below
    // show a real reset and not just the defaults of a new text.
    text.addColorRun(kStyleRed, 0, 1);
    text.addDropShadow(1.0f, 1.0f, kStyleRed);
    text.addOutline(kStyleRed, 1.0f);
    text.setMaxWidth(20);

    rd::Style empty;
    empty.applyText(text);
    // The colour is reset by leaving one white run, not an empty list, whereas the shadow and
    // outline become absent.
    ASSERT_EQ(text.colors.size(), 1u);
    EXPECT_EQ(text.colors[0].color, kWhite);
    EXPECT_FALSE(text.dropShadow.has_value());
    EXPECT_FALSE(text.outline.has_value());
    EXPECT_EQ(text.requestedMaxWidth, -1) << "no wrapping";

    // Defined means on, whatever the flag says; removing the key removes the shadow.
    rd::Style flag;
    // Written straight into vals, because the setters for shadow and outline store real parameters
    // and the case here is an entry that is present but false.
    flag.vals.setBool("drop-shadow", false);
    flag.vals.setBool("outline", false);
    flag.applyText(text);
    EXPECT_TRUE(text.dropShadow.has_value());
    EXPECT_TRUE(text.outline.has_value());
    flag.vals.remove("drop-shadow");
    flag.applyText(text);
    EXPECT_FALSE(text.dropShadow.has_value());

    // An autosize set through the setter shrinks to fit instead of to nothing.
    rd::Style autosize;
    autosize.setFontAutosize(70, 20);
    r2::Text wide(m_font.get(), "abcdefghij");
    autosize.applyText(wide);
    EXPECT_GT(wide.getFontSize(), 0.0f);
    EXPECT_LE(wide.width(), 70.0);
    EXPECT_EQ(wide.autoSizeInfo.targetSize, 20);

    // Transforms run on the current text.
    rd::Style title("text-transform:1");
    r2::Text t(m_font.get(), "hELLO wORLD");
    title.applyText(t);
    EXPECT_STREQ(t.getText(), "Hello World");
    // This works on "Hello World", the result of the previous transform, and replaces the key, so
    // the text goes from "hELLO wORLD" to "Hello World" to "hello world".
    title.setTextTransform(int32_t(rd::TextTransform::Lowercase));
    title.applyText(t);
    EXPECT_STREQ(t.getText(), "hello world");
}

// A transform changes what a rich text shows, never its markup: the emphasis stays in the tree
// it builds from and the source that is saved keeps its tags.
TEST_F(StyleTest, TextTransformsOfARichTextKeepItsMarkup)
{
    // A null shown text means the transform must leave the displayed text as it was before the
    // style was applied.
    struct Case
    {
        rd::TextTransform transform;
        const char* shown;
    };
    const Case cases[] = {{rd::TextTransform::Uppercase, "AB CD EF"},
                          {rd::TextTransform::Lowercase, "ab cd ef"},
                          {rd::TextTransform::Capitalize, "Ab Cd Ef"},
                          {rd::TextTransform::None, nullptr}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.transform));
        ri18n::RichText rich(m_font.get(), "aB *cD* eF");
        // Copied into a std::string, since applying the style may rebuild the text behind the
        // returned pointer.
        const std::string before = rich.getText();
        rd::Style s;
        s.setTextTransform(int32_t(c.transform));
        s.applyRichText(rich);
        if (!c.shown)
            EXPECT_EQ(rich.getText(), before);
        else
            EXPECT_STREQ(rich.getText(), c.shown);
        EXPECT_STREQ(rich.srcTree.c_str(), "aB *cD* eF") << "the saved source keeps its tags";
        ASSERT_NE(rich.getTree(), nullptr);
        EXPECT_EQ(rich.getTree()->count(ri18n::AstNode::Em), 1) << "the emphasis is still built";
    }
}

TEST_F(StyleTest, LookupsWalkTheChainAndSidesFollowTheirKey)
{
    rd::Style parent;
    rd::Style child;
    child.parent = &parent;
    // No side is defined until the whole "margin" key is. After that all four sides count as
    // defined, and the values 1, 2, 3, 4 are read as left, top, right, bottom.
    EXPECT_FALSE(child.defines("margin-left"));
    parent.setMargin(1, 2, 3, 4);
    for (const char* key : {"margin", "margin-left", "margin-top", "margin-right", "margin-bottom"})
        EXPECT_TRUE(child.defines(key)) << key;
    EXPECT_EQ(child.getMarginLeft(), 1);
    EXPECT_EQ(child.getMarginTop(), 2);
    EXPECT_EQ(child.getMarginRight(), 3);
    EXPECT_EQ(child.getMarginBottom(), 4);
    EXPECT_EQ(child.getPaddingLeft(), 0);
    EXPECT_FALSE(child.defines("padding-left"));

    // The own entry answers, even when it is not a colour.
    parent.setColor("color", kStyleRed);
    EXPECT_EQ(child.getColor("color"), kStyleRed);
    // The child's string hides the parent's red. The lookup stops at the nearest entry, does not
    // parse "red" as a colour name and does not go on to the parent, so the default white comes
    // back.
    child.setString("color", "red");
    EXPECT_EQ(child.getColor("color"), kWhite);
    EXPECT_EQ(child.getColorOr("nothing", kBlue), kBlue);
    EXPECT_EQ(child.getColor("nothing"), kWhite);

    // Own reads stay own.
    parent.setFontSize(30);
    // getFontSize() reads only the style's own values and falls back to 24, while findInt() climbs
    // to the parent and gets 30. Swapping one for the other changes what is inherited.
    EXPECT_EQ(child.getFontSize(), 24);
    EXPECT_EQ(child.findInt("font-size"), 30);
    EXPECT_STREQ(child.findString("absent"), "");
    EXPECT_EQ(child.getFont(), nullptr);

    // "x", "y" and "z" write a component of "position".
    rd::Style pos;
    pos.setFloat("y", 5.0f);
    EXPECT_FALSE(pos.vals.has("y"));
    const Vantu::Vector3 p = pos.getPosition();
    EXPECT_EQ(p.x, 0.0f);
    EXPECT_EQ(p.y, 5.0f);
    EXPECT_EQ(p.z, 0.0f);
    // Setting one component keeps the others: y stays 5 from the earlier call while z becomes 2,
    // and an int is accepted as well as a float.
    pos.setInt("z", 2);
    EXPECT_EQ(pos.getPosition().y, 5.0f);
    EXPECT_EQ(pos.getPosition().z, 2.0f);

    // A cycle set by mistake ends.
    rd::Style a;
    rd::Style b;
    a.parent = &b;
    b.parent = &a;
    // The key is in neither style, so the walk cannot stop on a hit and has to end by itself in
    // spite of the loop.
    EXPECT_FALSE(a.defines("color"));
}

TEST_F(StyleTest, NamesChangesAndCopies)
{
    // A fixed seed makes the random numbers drawn in this test repeatable from run to run.
    rd::Rand::get()->seed(1234);
    for (int i = 0; i < 50; ++i)
    {
        rd::Style s;
        const std::string n = s.name.c_str();
        // This must be a fatal check: the prefix is 16 characters long, and substr(16) and stol
        // below would throw on a shorter name or one without a number. "Anonymous style 77" gives
        // 77.
        ASSERT_EQ(n.rfind("Anonymous style ", 0), 0u) << n;
        const long number = std::stol(n.substr(16));
        EXPECT_GE(number, 0);
        EXPECT_LT(number, rd::kStyleNameModulus);
        EXPECT_FALSE(s.unsaved);
        s.setInt("font-size", 3);
        EXPECT_TRUE(s.unsaved);
    }

    rd::Style parent;
    rd::Style source;
    source.parent = &parent;
    source.setTextColor(kStyleRed);
    // A copy shares the parent pointer and takes the values, but its name is empty, neither the
    // source's name nor a new anonymous one. The parent must therefore outlive both styles.
    rd::Style copy(source);
    EXPECT_STREQ(copy.name.c_str(), "");
    EXPECT_EQ(copy.parent, &parent);
    EXPECT_EQ(copy.getTextColor(), kStyleRed);
    EXPECT_TRUE(copy.onChanged.empty());
    rd::Style assigned;
    assigned = source;
    // Assigning over an existing style counts as an edit, so the target is marked unsaved like
    // after a setter.
    EXPECT_TRUE(assigned.unsaved);
    EXPECT_EQ(assigned.getTextColor(), kStyleRed);

    rd::Style other;
    other.setTextColor(kBlue);
    other.setFontSize(2);
    source.setFontSize(9);
    // Keys are removed by presence, not by value: source has red and 9, other has blue and 2, and
    // both keys still go.
    source.subtract(other);
    EXPECT_FALSE(source.vals.has("color"));
    EXPECT_FALSE(source.vals.has("font-size"));

    source.clear();
    EXPECT_TRUE(source.isEmpty());
    EXPECT_EQ(source.parent, nullptr);
    EXPECT_TRUE(source.onChanged.empty());
}

TEST_F(StyleTest, DeclarationTexts)
{
    // Pieces are split at semicolons, then at colons. Blanks around a key are dropped, a piece
    // without a colon such as " a " adds nothing, and "y:5" ends up in "position" as it would
    // through the setter.
    rd::Style s(" font-size: 12; color: red;y:5; a ;k: 0; b:true; c: true; max-width:7:9");
    const rd::Anon* size = s.vals.get("font-size");
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->kind, rd::kAnonFloat);
    EXPECT_FLOAT_EQ(s.vals.getFloat("font-size", 0.0f), 12.0f);
    EXPECT_STREQ(s.vals.getString("color"), " red") << "the blank after the colon stays";
    EXPECT_EQ(s.getPosition().y, 5.0f);
    EXPECT_FALSE(s.vals.has("a"));
    EXPECT_FALSE(s.vals.has(" a "));
    ASSERT_NE(s.vals.get("k"), nullptr);
    // A zero is stored as an int, while the 12 above is stored as a float, so code that checks the
    // kind sees two different ones for numeric texts.
    EXPECT_EQ(s.vals.get("k")->kind, rd::kAnonInt);
    EXPECT_EQ(s.vals.getInt("k", -1), 0);
    EXPECT_TRUE(s.vals.getBool("b", false));
    // The blank kept after the colon makes " true" a string, while "b:true" without one becomes a
    // bool.
    EXPECT_STREQ(s.vals.getString("c"), " true");
    EXPECT_FLOAT_EQ(s.vals.getFloat("max-width", 0.0f), 7.0f) << "pieces after the second are ignored";
}

TEST_F(StyleTest, JsonRoundTripsEveryKind)
{
    // The null key stores the style at the root of the file, "style" stores it under a member of
    // that name. The cast gives both list entries one type, without which the range could not be
    // deduced.
    for (const char* key : {static_cast<const char*>(nullptr), "style"})
    {
        SCOPED_TRACE(key ? key : "(root)");
        rd::Style saved;
        // The name is set directly because setName() also loads the style file of that name, which
        // in the second round would pull in the file written by the first.
        saved.name.set("button");
        saved.setTextColor(kBlue);
        saved.setMargin(1, -2, 3, 4);
        saved.setPosition(1.5f, 2.5f, 3.5f);
        saved.setFloat("vertical-spacing", 0.25f);
        saved.setInt("font-size", 17);
        // The quotes check that strings are escaped on writing and restored on reading.
        saved.setString("font-family", "big \"one\"");
        saved.vals.setBool("border", true);
        ASSERT_TRUE(saved.saveJson(rd::kStyleFolder, saved.fileName().c_str(), key));
        const std::string text = read("editor/prefabs/button.style.json");
        EXPECT_NE(text.find("\"name\""), std::string::npos);
        EXPECT_NE(text.find("\"hasData\""), std::string::npos);
        EXPECT_NE(text.find('\n'), std::string::npos) << "indented";

        rd::Style loaded;
        ASSERT_TRUE(loaded.loadJson(rd::kStyleFolder, "button.style.json", key));
        EXPECT_STREQ(loaded.name.c_str(), "button");
        EXPECT_TRUE(loaded.vals.equals(saved.vals));
        EXPECT_EQ(loaded.getTextColor(), kBlue);
        EXPECT_EQ(loaded.getMarginTop(), -2);
        EXPECT_EQ(loaded.getPosition().z, 3.5f);
        EXPECT_EQ(loaded.findInt("font-size"), 17);
        EXPECT_STREQ(loaded.findString("font-family"), "big \"one\"");
    }

    // A keyed file read without its key is no style file: refused, nothing taken.
    rd::Style wrong;
    // The last round of the loop left the file in its keyed form, which is what this load without
    // a key depends on.
    wrong.setFontSize(4);
    EXPECT_FALSE(wrong.loadJson(rd::kStyleFolder, "button.style.json"));
    EXPECT_EQ(wrong.getFontSize(), 4);

    // load by name clears unsaved.
    rd::Style button;
    button.name.set("button");
    button.setTextColor(kBlue);
    // Overwrites the keyed file with one at the root, the form that setName() below can load.
    ASSERT_TRUE(button.saveJson(rd::kStyleFolder, button.fileName().c_str()));
    rd::Style named;
    named.setFontSize(3);
    ASSERT_TRUE(named.unsaved);
    named.setName("button");
    EXPECT_FALSE(named.unsaved);
    EXPECT_EQ(named.getTextColor(), kBlue);
}

TEST_F(StyleTest, FailedLoadsAndSavesKeepWhatWasThere)
{
    rd::Style style;
    style.name.set("kept");
    style.setFontSize(11);
    // This good file is what the later steps aim at: "../kept" must not write a sibling one folder
    // up.
    ASSERT_TRUE(style.saveJson(rd::kStyleFolder, "kept.style.json"));

    // Files that do not load leave values and the unsaved flag as they were.
    const std::vector<std::pair<const char*, const char*>> files = {
        {"truncated", "{\"name\": \"x\", \"vals\": {\"hasDa"},
        {"array", "[1]"},
        {"missing", nullptr},
    };
    for (const auto& [fileName, text] : files)
    {
        SCOPED_TRACE(fileName);
        if (text)
            write(std::string("editor/prefabs/") + fileName + ".style.json", text);
        rd::Style s;
        s.setFontSize(5);
        ASSERT_TRUE(s.unsaved);
        // Cleared so that the message found below must come from this load and not from an earlier
        // round.
        m_log.clear();
        s.setName(fileName);
        EXPECT_TRUE(s.unsaved) << "edits that were never saved stay marked";
        EXPECT_EQ(s.getFontSize(), 5);
        EXPECT_TRUE(logged(std::string("unable to load style ") + fileName));
    }

    // Names that would leave the style folder are refused on load and save.
    for (const char* hostile : {"../kept", "a/b", "..\\kept", "/abs"})
    {
        SCOPED_TRACE(hostile);
        rd::Style s;
        s.name.set(hostile);
        s.setFontSize(1);
        m_log.clear();
        EXPECT_FALSE(s.saveJson(rd::kStyleFolder, s.fileName().c_str()));
        EXPECT_FALSE(m_log.empty());
        EXPECT_FALSE(s.loadJson(rd::kStyleFolder, s.fileName().c_str()));
    }
    // These are the places the names would have reached: "../kept" leads from editor/prefabs to
    // editor, and "a/b" would have needed a folder "a".
    EXPECT_FALSE(fs::exists(m_root + "/editor/kept.style.json"));
    EXPECT_FALSE(fs::exists(m_root + "/editor/prefabs/a"));

    // A write that cannot happen is reported, and the old file stays.
    write("blocked", "file");
    EXPECT_FALSE(style.saveJson("blocked/sub", "kept.style.json"));
    EXPECT_TRUE(logged("Error cannot create file! kept.style.json"));

    // A full disk: the save fails and the old file stays as it was.
    const std::string small = m_root + "/editor/prefabs";
    // Each failed expectation sets its own bit: 1 if the small save failed, 2 if the oversized
    // save claimed success, 4 if the file changed. A result of 6 would mean the last two together,
    // and 0 means all held.
    const int result = vtest::inSmallFileSystem(small, [&] {
        int failures = 0;
        failures |= style.saveJson(rd::kStyleFolder, "kept.style.json") ? 0 : 1;
        const std::string first = read("editor/prefabs/kept.style.json");
        // A 200 KiB value makes the style too big for the small file system, while the save before
        // it fitted and left the contents to compare with.
        style.setString("font-family", std::string(200 * 1024, 'f').c_str());
        failures |= style.saveJson(rd::kStyleFolder, "kept.style.json") ? 2 : 0;
        failures |= read("editor/prefabs/kept.style.json") == first ? 0 : 4;
        return failures;
    });
    // A negative result means the callback's checks could not be run at all, so it has to be
    // sorted out before the bits are compared with 0.
    if (result < 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs CAP_SYS_ADMIN)";
    EXPECT_EQ(result, 0);
}

TEST_F(StyleTest, FlowsAndNodesTakeTheirKeysThroughTheChain)
{
    rd::Style parent("layout:vertical;vertical-spacing:2.6;horizontal-spacing:3.4");
    parent.setPosition(7.0f, 8.0f);
    rd::Style child;
    child.parent = &parent;
    r2::Flow flow;
    // Cleared first, so that finding it set afterwards shows that applying the style asked for a
    // new layout.
    flow.needReflow = false;
    child.applyLayout(flow);
    EXPECT_EQ(flow.layout, r2::Flow::Layout::Vertical);
    // Spacings are rounded to the nearest int, so 2.6 and 3.4 both give 3, unlike "max-width",
    // whose fraction is cut off.
    EXPECT_EQ(flow.verticalSpacing, 3);
    EXPECT_EQ(flow.horizontalSpacing, 3);
    EXPECT_TRUE(flow.needReflow);
    EXPECT_DOUBLE_EQ(flow.x, 7.0);
    EXPECT_DOUBLE_EQ(flow.y, 8.0);

    child.setString("layout", "horizontal");
    child.applyLayout(flow);
    EXPECT_EQ(flow.layout, r2::Flow::Layout::Horizontal);
    // The child's own entry hides the parent's "vertical" even though it is not understood, so the
    // flow keeps the horizontal layout from the step before.
    child.setString("layout", "diagonal");
    child.applyLayout(flow);
    EXPECT_EQ(flow.layout, r2::Flow::Layout::Horizontal) << "an unknown layout changes nothing";

    r2::Node node;
    node.x = 1.0;
    node.trsDirty = false;
    rd::Style none;
    // Without a position in the chain the node is left alone and not marked dirty. The child below
    // inherits 7 from its parent and does both.
    none.applyPosition(node);
    EXPECT_DOUBLE_EQ(node.x, 1.0);
    EXPECT_FALSE(node.trsDirty);
    child.applyPosition(node);
    EXPECT_DOUBLE_EQ(node.x, 7.0);
    EXPECT_TRUE(node.trsDirty);
}

TEST(StyleJson, MemberWritersSkipWhatTheReferenceHolds)
{
    rapidjson::Document doc;
    // Values built further down take their memory from this document, so it has to live as long as
    // they do.
    auto& alloc = doc.GetAllocator();
    auto parse = [](const char* text) {
        rapidjson::Document d;
        d.Parse(text);
        return d;
    };
    // The type is tested first because rapidjson asserts when HasMember is called on something
    // that is not an object.
    auto has = [](const rapidjson::Value& v, const char* k) { return v.IsObject() && v.HasMember(k); };

    struct Case
    {
        const char* reference; // the object holding the reference member "k"
        const char* target;
        bool expectKey;
    };
    // Writing the int 3 under "k".
    const std::vector<Case> ints = {
        {"{}", "{}", true},                  // reference absent: added
        {"{\"k\": 3}", "{}", false},         // same: not added
        {"{\"k\": 4}", "{}", true},          // different: added
        {"{\"k\": \"x\"}", "{}", false},     // another kind counts as the same
        {"{\"k\": 3}", "{\"k\": 9}", false}, // same: removed from the target
        {"{\"k\": 4}", "{\"k\": 9}", true},  // different: overwritten
    };
    for (const Case& c : ints)
    {
        SCOPED_TRACE(std::string(c.reference) + " " + c.target);
        rapidjson::Document ref = parse(c.reference);
        rapidjson::Document target = parse(c.target);
        // The reference passed is the enclosing object, and the writer looks up "k" in it. The
        // target's own allocator is used so that the new member lives as long as the target.
        rd::jsonSetUnlessSame(target, &ref, "k", int32_t(3), target.GetAllocator());
        EXPECT_EQ(has(target, "k"), c.expectKey);
        if (c.expectKey)
        {
            EXPECT_EQ(target["k"].GetInt(), 3);
        }
    }

    // Each kind against an equal reference and a different one.
    rapidjson::Document ref = parse("{\"i\": -5, \"u\": 7, \"f\": 0.1, \"d\": 0.25, \"b\": true, \"s\": \"abc\"}");
    rapidjson::Value same(rapidjson::kObjectType);
    rd::jsonSetUnlessSame(same, &ref, "i", int64_t(-5), alloc);
    rd::jsonSetUnlessSame(same, &ref, "u", uint16_t(7), alloc);
    // The document holds the double 0.1, which differs from 0.1f widened to double, so this
    // matches only if the comparison is made in float precision.
    rd::jsonSetUnlessSame(same, &ref, "f", 0.1f, alloc);
    rd::jsonSetUnlessSame(same, &ref, "d", 0.25, alloc);
    rd::jsonSetUnlessSame(same, &ref, "b", true, alloc);
    rd::jsonSetUnlessSame(same, &ref, "s", std::string("abc"), alloc);
    EXPECT_EQ(same.MemberCount(), 0u);
    rapidjson::Value differ(rapidjson::kObjectType);
    // The narrowest and widest integer types are mixed here on purpose, since the overloads must
    // all end up as JSON integers that read back as 64-bit values.
    rd::jsonSetUnlessSame(differ, &ref, "i", int8_t(-6), alloc);
    rd::jsonSetUnlessSame(differ, &ref, "u", uint64_t(8), alloc);
    rd::jsonSetUnlessSame(differ, &ref, "f", 0.2f, alloc);
    rd::jsonSetUnlessSame(differ, &ref, "d", 0.5, alloc);
    rd::jsonSetUnlessSame(differ, &ref, "b", false, alloc);
    rd::jsonSetUnlessSame(differ, &ref, "s", std::string("abd"), alloc);
    EXPECT_EQ(differ.MemberCount(), 6u);
    EXPECT_TRUE(differ["i"].IsInt64());
    EXPECT_TRUE(differ["u"].IsUint64());
    EXPECT_TRUE(differ["f"].IsDouble());
    EXPECT_STREQ(differ["s"].GetString(), "abd");
    // A reference double beyond float range never equals a float.
    rapidjson::Document huge = parse("{\"f\": 1e300}");
    rapidjson::Value out(rapidjson::kObjectType);
    // Narrowing 1e300 to float typically gives infinity, which would look equal to the value
    // written here, so the range has to be considered before comparing.
    rd::jsonSetUnlessSame(out, &huge, "f", std::numeric_limits<float>::infinity(), alloc);
    EXPECT_TRUE(out.HasMember("f"));

    // Without a key the value itself is the target.
    rapidjson::Value v(1);
    rapidjson::Value r(1);
    rd::jsonSetUnlessSame(v, &r, nullptr, int32_t(2), alloc);
    EXPECT_EQ(v.GetInt(), 2) << "a different reference: written";
    rapidjson::Value two(2);
    rd::jsonSetUnlessSame(v, &two, nullptr, int32_t(5), alloc);
    EXPECT_EQ(v.GetInt(), 5);
    rapidjson::Value five(5);
    // Put back to 1 so that a write would be visible. With a key an equal value removes the
    // member, but here there is no member to remove and the old value stays.
    v.SetInt(1);
    rd::jsonSetUnlessSame(v, &five, nullptr, int32_t(5), alloc);
    EXPECT_EQ(v.GetInt(), 1) << "the same: left alone";
    EXPECT_EQ(rd::jsonFindMember(&ref, "missing"), nullptr);
    // v holds a number, so the lookup has to return null for a value that is not an object instead
    // of searching it.
    EXPECT_EQ(rd::jsonFindMember(&v, "i"), nullptr);
    double d = 0.0;
    std::string s;
    EXPECT_TRUE(rd::jsonReadDouble(rd::jsonFindMember(&ref, "d"), d));
    EXPECT_EQ(d, 0.25);
    EXPECT_FALSE(rd::jsonReadDouble(rd::jsonFindMember(&ref, "s"), d));
    EXPECT_TRUE(rd::jsonReadString(rd::jsonFindMember(&ref, "s"), s));
    EXPECT_EQ(s, "abc");
}

TEST(StyleRegistry, ListsTheKeysInOrder)
{
    const auto& keys = rd::styleKeyRegistry();
    EXPECT_STREQ(keys.front().key, "position");
    EXPECT_EQ(keys.front().kind, rd::SKK_Vec3);
    EXPECT_STREQ(keys.back().key, "height");
    // Pins one index in the middle, so inserting or moving a key before it can fail this test even
    // when the first and last keys stay in place.
    EXPECT_EQ(keys[13].kind, rd::SKK_Text);
}

} // namespace
