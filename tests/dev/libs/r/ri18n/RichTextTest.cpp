// The rich text without a GPU: a fixture font (8-pixel advances, glyphs offset by 1, line
// height 10, base 8) on stand-in pages, checked against the glyph colours, outline copies and
// positions that builds give. Markup to text and colour runs, the colour and outline stacks
// (one text's build inside another's handler), inline nodes and the line alignment, images from
// an in-memory atlas, refused paths, translations, the char map, serialisation, pooling, and
// hostile markup under ASan.

#include "ri18n/RichText.h"

#include "r2/Bitmap.h"
#include "r2/NodeWatch.h"
#include "rd/ABitmap.h"
#include "rd/Font.h"
#include "rd/FontLib.h"
#include "rd/Pools.h"
#include "ri18n/Languages.h"
#include "ri18n/TextTransforms.h"
#include "rs/ResourceHelpers.h"
#include "rs/Framework.h"
#include "rs/Trace.h"

#include "highlevel_cpp/4-ecs/JReflect.h"

#include "dev/libs/r/r2/BatchSupport.h"
#include "dev/libs/r/rd/AnimSupport.h"
#include "support/AssertCapture.h"
#include "support/FixtureFont.h"
#include "support/ImGuiHeadless.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using r2::BatchElem;
using ri18n::AstNode;
using ri18n::RichText;

constexpr int kAdvance = 8;
// makeFont does not pass this value on, so it has to agree with the line height that the fixture
// font has by default.
constexpr float kLineHeight = 10.0f;
constexpr int kBase = 8;

std::string fixtureFontText()
{
    vtest::FixtureFontDesc desc;
    desc.base = kBase;
    // The markup characters need glyphs as well, because a tag that is not understood is shown as
    // text and the tests count its colours.
    desc.ids = vtest::glyphIds({' ', '<', '>', '/', '=', '"', '#', '*', '?'}, {{'a', 'z'}, {'A', 'Z'}, {'0', '9'}});
    desc.advance = kAdvance;
    return vtest::fixtureFontText(desc);
}

std::unique_ptr<rd::Font> makeFont()
{
    auto font = std::make_unique<rd::Font>("fonts/fixture.fnt", r2::SF_BASIC);
    font->setPageSource(vtest::kBarePages<128>);
    const std::string text = fixtureFontText();
    // EXPECT and not ASSERT, since a fatal assertion can be used only in a function that returns
    // void.
    EXPECT_TRUE(font->loadFromMemory(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size())))
        << font->getLoadError();
    return font;
}

const r::Color kWhite(1, 1, 1, 1);
// Orange and red must equal a text's default emphasis and strong colours; the letters E and S
// depend on it.
const r::Color kOrange(1, 0.5f, 0, 1);
const r::Color kRed(1, 0, 0, 1);
const r::Color kGreen(0, 1, 0, 1);
const r::Color kBlue(0, 0, 1, 1);

// One letter per colour: W white, E orange (em), S red (strong), G green, B blue, ? other.
char letterOf(const r::Color& c)
{
    // Alpha is compared too, so a half-transparent white gives '?' and not 'W'.
    const auto is = [&](const r::Color& o) {
        return std::fabs(c.r - o.r) < 1e-3f && std::fabs(c.g - o.g) < 1e-3f && std::fabs(c.b - o.b) < 1e-3f &&
               std::fabs(c.a - o.a) < 1e-3f;
    };
    if (is(kWhite))
        return 'W';
    if (is(kOrange))
        return 'E';
    if (is(kRed))
        return 'S';
    if (is(kGreen))
        return 'G';
    if (is(kBlue))
        return 'B';
    return '?';
}

struct Glyph
{
    // The position is that of the drawn element and includes the glyph's own offset: the first
    // glyph of a text, with its pen at 0, has x 1.
    int codepoint;
    float x, y;
    r::Color color;
};

// Main glyph elements in layout order (their priorities fall with the glyph counter).
std::vector<Glyph> glyphsOf(const r2::Text& t)
{
    std::vector<std::pair<double, Glyph>> found;
    for (BatchElem* e = t.getFirstElem(); e; e = e->next)
    {
        // Outline copies and elements without a code point are left out, so an outline does not
        // lengthen the strings of colorsOf.
        if ((e->beFlags & r2::kTextCopyFlag) || !e->vars.has("codepoint"))
            continue;
        found.push_back({e->priority, Glyph{e->vars.getInt("codepoint", -1), e->x, e->y, e->color}});
    }
    // The element list promises no reading order, hence the sort from high to low priority. Being
    // stable, it keeps list order between equal priorities.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<Glyph> out;
    for (const auto& f : found)
        out.push_back(f.second);
    return out;
}

// Gives one letter per drawn glyph, blanks included, so a comparison checks the number of glyphs
// along with their colours: "a *b* c" gives "WWEWW", five letters for "a b c".
std::string colorsOf(const r2::Text& t)
{
    std::string s;
    for (const Glyph& g : glyphsOf(t))
        s += letterOf(g.color);
    return s;
}

// Outline copies per code point, with their colour and offset from the main glyph.
struct Copy
{
    int codepoint;
    float dx, dy;
    r::Color color;
};

std::vector<Copy> outlinesOf(const r2::Text& t)
{
    std::vector<Copy> out;
    for (BatchElem* e = t.getFirstElem(); e; e = e->next)
    {
        if (!(e->beFlags & r2::kTextCopyFlag))
            continue;
        // A copy points back to the glyph it outlines. The code point is read from there, and the
        // offset is the difference of the two positions.
        auto* main = static_cast<BatchElem*>(e->vars.getData("refElem"));
        if (!main)
            continue;
        out.push_back(Copy{main->vars.getInt("codepoint", -1), e->x - main->x, e->y - main->y, e->color});
    }
    return out;
}

// A node of a fixed size with no drawing.
class Box : public r2::Node
{
public:
    // The layout asks a node for its width and height, so fixed values make the pen positions
    // after an inline node predictable.
    Box(double w, double h) : m_w(w), m_h(h) {}
    double width() override { return m_w; }
    double height() override { return m_h; }

private:
    double m_w, m_h;
};

class RichTextTest : public btest::BatchFixture
{
protected:
    void SetUp() override
    {
        BatchFixture::SetUp();
        m_font = makeFont();
        // Most tests pass a null font and get this one through the global default.
        rs::defaultFont = m_font.get();
        // The hook holds the fixture's pointer, which is why TearDown has to clear it before the
        // fixture goes.
        rs::traceHook = [this](const char* m) { m_traces.push_back(m); };
    }
    void TearDown() override
    {
        // The provider is static and shared by all texts. Tests give it lambdas that refer to
        // their local variables, which are gone by now, so it must not survive into the next test.
        RichText::promptProvider = nullptr;
        rs::traceHook = nullptr;
        rs::defaultFont = nullptr;
        // Translations are global too; a key left here could change what a later test shows for
        // the same word.
        ri18n::texts.clear();
        // The font is released before the base fixture tears down, after the global pointer to it
        // has been cleared.
        m_font->unload();
        m_font.reset();
        BatchFixture::TearDown();
    }
    bool traced(const std::string& part) const
    {
        for (const std::string& t : m_traces)
        {
            if (t.find(part) != std::string::npos)
                return true;
        }
        return false;
    }
    static std::vector<r2::Node*> inlineChildren(const RichText& t)
    {
        std::vector<r2::Node*> out;
        for (r2::Node* c : t.children)
        {
            // The text marks the nodes it places itself with this variable. Ordinary children lack
            // it and are skipped, and the order stays that of the child list.
            if (c->vars.has("r2::Text::inlined"))
                out.push_back(c);
        }
        return out;
    }

    std::unique_ptr<rd::Font> m_font;
    std::vector<std::string> m_traces;
};

// ---- Markup to text and colours -----------------------------------------------------------

TEST_F(RichTextTest, MarkupTable)
{
    ri18n::mainLanguage = "en";
    // Makes "greet" resolve to "hi", while "nokey" in the table has no entry and so shows the key
    // itself.
    ri18n::texts[Vantu::Str("greet")].texts[Vantu::Str("en")].text.set("hi");
    struct Case
    {
        const char* markup;
        const char* text;
        const char* colors;
    };
    // Inner tags win over outer ones and give the colour back. In "*a<color
    // val="#0000ff">b</color>c*d" the emphasis colours "a", the tag turns "b" blue, its close
    // brings orange back for "c", and "d" is white: "EBEW". Events and scripts leave no
    // characters, so "[ev]a{u}b|s|c" shows as "abc".
    const Case cases[] = {
        {"abc", "abc", "WWW"},
        {"a *b* c", "a b c", "WWEWW"},
        {"**b**c", "bc", "SW"},
        {"<em>x</em>y", "xy", "EW"},
        {"<strong>x</strong>y", "xy", "SW"},
        {"*a<color val=\"#0000ff\">b</color>c*d", "abcd", "EBEW"},
        {"<color val=\"#00ff00\">x</color>y", "xy", "GW"},
        {"<color val=\"0x0000ff\">x</color>y", "xy", "BW"},
        // The literal form: any attribute holding "0x" after an "=".
        {"<color x=\"0x00ff00\">x</color>y", "xy", "GW"},
        {"<font color=\"#00ff00\">x</font>y", "xy", "GW"},
        {"<font size=\"20\">x</font>y", "xy", "WW"},
        {"<font color=\"#00ff00\" size=\"3\"><em>x</em>y</font>z", "xyz", "EGW"},
        // Unquoted values are no attributes: nothing changes.
        {"<color val=#00ff00>x</color>y", "xy", "WW"},
        // The tag name runs to the first blank: "</color>" closes nothing and all is text.
        {"<color=0xff0000>x</color>", "<color=0xff0000>x</color>", "WWWWWWWWWWWWWWWWWWWWWWWWW"},
        {"<unknown a=\"1\">x</unknown>y", "xy", "WW"},
        {"[ev]a{u}b|s|c", "abc", "WWW"},
        {"<loc>greet</loc>!", "hi!", "WWW"},
        {"<loc>nokey</loc>", "nokey", "WWWWW"},
        {"<b class=\"k\">x</b>", "x", "W"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.markup);
        // The text has no parent and lives for one pass of the loop, so a stack left unbalanced by
        // one case cannot affect the next.
        RichText t(nullptr, c.markup, nullptr);
        EXPECT_STREQ(t.getText(), c.text);
        EXPECT_EQ(colorsOf(t), c.colors);
        EXPECT_STREQ(t.srcTree.c_str(), c.markup);
        // Whatever the tags did, a build has to end with its stacks as it found them. The font
        // stack keeps one entry, the text's own font, where the others are empty.
        EXPECT_TRUE(t.colorStack.empty());
        EXPECT_TRUE(t.outlineStack.empty());
        EXPECT_TRUE(t.classes.empty());
        EXPECT_FALSE(t.overrideColor.has_value());
        EXPECT_EQ(t.fontStack.size(), 1u);
    }
}

// A transform reads the sentences of the text as one text, so words run on across tags, and
// writes each piece back in its place; the tags stay.
TEST_F(RichTextTest, SentenceTransformsSeeWordsAcrossTags)
{
    // Title case shows best whether pieces are joined: handled separately, "un*believ*able" would
    // get three capitals, while as one word it gets just the first.
    const auto title = [](std::string& t) { ri18n::toTitleCase(t); };
    const auto upper = [](std::string& t) { t = ri18n::toUpperUtf8(t); };
    // Changes the length of every piece.
    const auto doubled = [](std::string& t) {
        std::string out;
        for (char c : t)
            out += c >= 'a' && c <= 'z' ? std::string(2, c) : std::string(1, c);
        t = out;
    };
    struct Case
    {
        const char* markup;
        std::function<void(std::string&)> change;
        const char* shown;
        const char* colors;
    };
    // The upper-case row changes lengths as well: one three-byte letter becomes the two letters
    // "SS", both of which must stay in the emphasis colour.
    const Case cases[] = {
        {"un*believ*able", title, "Unbelievable", "WWEEEEEEWWWW"},
        {"hELLO *bIG* wORLD", title, "Hello Big World", "WWWWWWEEEWWWWWW"},
        {"a<color val=\"#0000ff\">B c</color>D e", title, "Ab Cd E", "WBBBWWW"},
        {"**x**y *z*", title, "Xy Z", "SWWE"},
        {"one *\xe1\xba\x9e* two", upper, "ONE SS TWO", "WWWWEEWWWW"},
        {"a*b*c", doubled, "aabbcc", "WWEEWW"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.markup);
        RichText rich(m_font.get(), c.markup);
        // Copied before the transform, because the check below compares the source with what it
        // was.
        const std::string source = rich.srcTree.c_str();
        rich.transformSentences(c.change);
        EXPECT_STREQ(rich.getText(), c.shown);
        EXPECT_EQ(colorsOf(rich), c.colors);
        EXPECT_EQ(std::string(rich.srcTree.c_str()), source) << "the saved markup keeps its tags";
    }
}

TEST_F(RichTextTest, ColorTagWithoutLiteralTracesAndStillBalances)
{
    // The tag has no value to read, but its close still takes something off the stack. If the open
    // had put nothing there, the close would remove the emphasis and "c" would come out white.
    RichText t(nullptr, "*a<color>b</color>c*", nullptr);
    EXPECT_TRUE(traced("unable to read color literal"));
    EXPECT_EQ(colorsOf(t), "EEE");
}

TEST_F(RichTextTest, EmphasisRunsSitOnTheLineOfTheWordsAroundThem)
{
    RichText t(nullptr, "ab *cd* ef", nullptr);
    const auto g = glyphsOf(t);
    ASSERT_EQ(g.size(), 8u);
    for (size_t i = 0; i < g.size(); ++i)
    {
        // Eight glyphs in steps of 8, each shifted by the glyph offset 1: "c" at index 3 sits at 1
        // + 24 = 25. A run that restarted its own layout would break this row.
        EXPECT_FLOAT_EQ(g[i].x, float(1 + kAdvance * int(i))) << i;
        EXPECT_FLOAT_EQ(g[i].y, 1.0f) << i;
    }
    ASSERT_EQ(t.lineInfos.size(), 1u);
    // The width is the sum of the advances, 8 * 8 = 64, without the glyph offset.
    EXPECT_DOUBLE_EQ(t.lineInfos[0].width, 8.0 * kAdvance);
}

TEST_F(RichTextTest, TextColorStaysForLaterBuildsAndEmKeepsItsColour)
{
    RichText t(nullptr, "a", nullptr);
    t.setTextColor(kGreen);
    EXPECT_EQ(colorsOf(t), "G");
    // The text colour is kept as a run and not as the override, which belongs to the tags and has
    // to be empty between builds.
    EXPECT_FALSE(t.overrideColor.has_value());
    t.setMarkup("a *b* c");
    EXPECT_EQ(colorsOf(t), "GGEGG");
    // Asked with -1, the lookup finds the run that reaches to the end of the text.
    EXPECT_EQ(letterOf(t.getRunColor(-1)), 'G');
    // A run to the end (-1) matches no index, only -1.
    EXPECT_EQ(letterOf(t.getRunColor(3)), 'W');
    // The end of a run is exclusive: 2 to 4 covers indices 2 and 3, so 3 is blue and 4 falls back
    // to white.
    t.addColorRun(kBlue, 2, 4);
    EXPECT_EQ(letterOf(t.getRunColor(3)), 'B');
    EXPECT_EQ(letterOf(t.getRunColor(4)), 'W');
    t.colors.clear();
    EXPECT_EQ(letterOf(t.getRunColor(0)), 'W');
}

TEST_F(RichTextTest, StrongOutlineComesAndTheOldOutlineReturns)
{
    RichText t(nullptr, "a**b**c", nullptr);
    t.strongOutlineColor = kGreen;
    // The text has an outline of its own, distance 2 in blue, so the build must swap it for the
    // strong one at "b" and put it back for "c".
    t.outline = r2::Text::Outline{2.0f, kBlue};
    t.rebuild();
    int bCopies = 0, otherCopies = 0;
    for (const Copy& c : outlinesOf(t))
    {
        // The larger of the two offsets is the outline's distance, whether a copy is moved along
        // one axis or diagonally.
        const float d = std::max(std::fabs(c.dx), std::fabs(c.dy));
        if (c.codepoint == 'b')
        {
            ++bCopies;
            EXPECT_FLOAT_EQ(d, 1.0f);
            EXPECT_EQ(letterOf(c.color), 'G');
        }
        else
        {
            ++otherCopies;
            EXPECT_FLOAT_EQ(d, 2.0f);
            EXPECT_EQ(letterOf(c.color), 'B');
        }
    }
    // A glyph gets four copies: four for "b", and eight for "a" and "c" together.
    EXPECT_EQ(bCopies, 4);
    EXPECT_EQ(otherCopies, 8);
    ASSERT_TRUE(t.outline.has_value());
    EXPECT_FLOAT_EQ(t.outline->distance, 2.0f);

    // No outline before: only the strong run has one, and none is left after.
    t.outline.reset();
    // The outline is read during a build, so a change to the field shows after a rebuild.
    t.rebuild();
    for (const Copy& c : outlinesOf(t))
        EXPECT_EQ(c.codepoint, 'b');
    EXPECT_EQ(outlinesOf(t).size(), 4u);
    EXPECT_FALSE(t.outline.has_value());
}

// ---- Stacks, handlers and builds inside builds --------------------------------------------

TEST_F(RichTextTest, ABuildInsideAnotherTextsHandlerCannotTakeItsColours)
{
    // B opens colours it never closes and closes one it never opened.
    RichText b(nullptr, "", nullptr);
    // Replacing the open handler with one that does nothing leaves the close handler in place. The
    // colour tag is then closed without having been opened, and that close must find nothing to
    // pop.
    b.onTagOpen = [](const char*, AstNode*) {};
    RichText a(nullptr, "", nullptr);
    // The event fires in the middle of A's build, while A's green is still on its stack, so B's
    // whole build runs inside A's.
    a.onEvent = [&](const char*) { b.setMarkup("<color val=\"#ff0000\">q</color>*r*"); };
    a.setMarkup("<color val=\"#00ff00\">x[ev]y</color>z");
    // "y" comes after the nested build and has to be green still. "z" shows that A's own close
    // popped A's entry.
    EXPECT_EQ(colorsOf(a), "GGW");
    // "q" is white because no colour was opened for it; the emphasis has handlers of its own and
    // still turns "r" orange.
    EXPECT_EQ(colorsOf(b), "WE");
    for (const RichText* t : {&a, &b})
    {
        EXPECT_TRUE(t->colorStack.empty());
        EXPECT_TRUE(t->outlineStack.empty());
        EXPECT_FALSE(t->overrideColor.has_value());
    }
    // Built one after the other, texts start from empty stacks.
    RichText c(nullptr, "*q*", nullptr);
    EXPECT_EQ(colorsOf(c), "E");
}

TEST_F(RichTextTest, AHandlerThatReplacesTheMarkupDuringTheBuild)
{
    RichText t(nullptr, "", nullptr);
    int events = 0;
    t.onEvent = [&](const char*) {
        // Only the first event replaces the markup. The new markup holds an event too, so without
        // this condition the handler would ask for another build each time.
        if (++events == 1)
            t.setMarkup("[x]done *now*");
    };
    t.setMarkup("abc[x]def");
    // The old tree was walked to its end, then the new one built.
    EXPECT_STREQ(t.getText(), "done now");
    EXPECT_EQ(colorsOf(t), "WWWWWEEE");
    // One event comes from the old markup and one from the new, so the replacement was built once.
    EXPECT_EQ(events, 2);
    // One that asks at every build stops after a few passes.
    t.onBuildEnd = [&] { t.rebuild(); };
    t.setMarkup("loop");
    EXPECT_STREQ(t.getText(), "loop");
}

TEST_F(RichTextTest, HandlersAndTheirOrder)
{
    RichText t(nullptr, "", nullptr);
    std::string log;
    // The handlers append to one string, so a single comparison checks which one was called, with
    // what argument and in what order.
    t.onBuildStart = [&] { log += "start;"; };
    t.onBuildEnd = [&] { log += "end;"; };
    t.onEvent = [&](const char* s) { log += std::string("ev ") + s + ";"; };
    t.onCondEvent = [&](const char* s) { log += std::string("cond ") + s + ";"; };
    t.onUniqueEvent = [&](const char* s) { log += std::string("uniq ") + s + ";"; };
    t.onCondUniqueEvent = [&](const char* s) { log += std::string("condu ") + s + ";"; };
    t.onImportantEvent = [&](const char* s) { log += std::string("imp ") + s + ";"; };
    t.onTagFrom = [&](const char* s) { log += std::string("from ") + s + ";"; };
    t.onScript = [&](const char* s) { log += std::string("script ") + s + ";"; };
    // The tag name arrives without its brackets. Both tag handlers are replaced here, so the
    // entries "<t;" and "/t;" enclose whatever the contents would log.
    t.onTagOpen = [&](const char* s, AstNode*) { log += std::string("<") + s + ";"; };
    t.onTagClose = [&](const char* s) { log += std::string("/") + s + ";"; };
    t.onEmStart = nullptr; // an empty handler is skipped
    t.setMarkup("[a][?b]{c}{?d}[!e][>f]|g|<t>*h*</t>");
    // The prefix inside the brackets picks the handler and is cut off the argument: "[?b]" is
    // logged as "cond b" and "[>f]" as "from f".
    EXPECT_EQ(log, "start;ev a;cond b;uniq c;condu d;imp e;from f;script g;<t;/t;end;");
    EXPECT_STREQ(t.getText(), "h");
}

TEST_F(RichTextTest, NopNodesPrintTodoAndTheirKind)
{
    RichText t(nullptr, "", nullptr);
    // The message goes to standard output and not to the trace hook, so it has to be captured
    // there.
    testing::internal::CaptureStdout();
    t.setTree(ri18n::Script::makeSeq(new AstNode(AstNode::Sentence, "ab"), new AstNode(AstNode::Nop)));
    // The number is the numeric value of the node's kind, so inserting a kind before Nop in the
    // enumeration changes this string.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "TODO11\n");
    EXPECT_STREQ(t.getText(), "ab");
    // A null tree is accepted and leaves a text with no elements.
    t.setTree(nullptr);
    EXPECT_EQ(t.getNbElems(), 0);
}

TEST_F(RichTextTest, NullMarkupEmptiesTheTextAndKeepsTheSource)
{
    RichText t(nullptr, "abc", nullptr);
    // The cast gives the null the type of a C string, so that the call takes the overload for
    // markup.
    t.setMarkup(static_cast<const char*>(nullptr));
    EXPECT_STREQ(t.getText(), "");
    EXPECT_EQ(t.getNbElems(), 0);
    // The source stays although the text and the tree are gone, so the two can differ after a null
    // markup.
    EXPECT_STREQ(t.srcTree.c_str(), "abc");
    EXPECT_EQ(t.getTree(), nullptr);
}

TEST_F(RichTextTest, FontlessTextFallsBackToTheLibrarysDefault)
{
    // The constructor takes the global default when it gets no font.
    RichText t(nullptr, "ab", nullptr);
    EXPECT_EQ(t.font, m_font.get());
    // With the field cleared later, the rebuild asks the font library instead, which need not have
    // a font. The characters are kept either way.
    t.font = nullptr;
    t.rebuild();
    // No font in the library either: characters without glyphs.
    EXPECT_EQ(t.font, rd::FontLib::get()->getDefaultFont());
    EXPECT_STREQ(t.getText(), "ab");
}

// ---- Inline nodes -------------------------------------------------------------------------

TEST_F(RichTextTest, InlineNodesTakeTheirWidthAndSitAtTheirOffset)
{
    RichText t(nullptr, "", nullptr);
    std::vector<RichText::PromptRequest> seen;
    // The provider is called once for each action tag during the build and fills in the node with
    // its offsets. The text adopts the node as a child, so the test does not delete it.
    RichText::promptProvider = [&](const char* id, RichText::PromptRequest& r) {
        seen.push_back(r);
        EXPECT_STREQ(id, "jump");
        r.node = new Box(10, 4);
        r.dx = 3;
        r.dy = 1;
    };
    // Both tag names reach the same provider. The second stands inside a font tag with a size,
    // which is how the request gets 20 instead of the font's own size.
    t.setMarkup("x<action id=\"jump\" playerId=\"2\"/>y<font size=\"20\"><actionPrompt id=\"jump\"/></font>");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].size, 10); // the font's nominal size, truncated
    EXPECT_EQ(seen[0].playerId, 2);
    EXPECT_EQ(seen[1].size, 20);
    // Without a playerId attribute the request holds 0.
    EXPECT_EQ(seen[1].playerId, 0);
    const auto nodes = inlineChildren(t);
    ASSERT_EQ(nodes.size(), 2u);
    // The pen is at 8 after "x", and dx moves the box to 11.
    EXPECT_DOUBLE_EQ(nodes[0]->x, 8.0 + 3.0);
    EXPECT_DOUBLE_EQ(nodes[0]->y, 1.0);
    EXPECT_EQ(nodes[0]->vars.getInt("r2::Text::lineIndex", -1), 0);
    const auto g = glyphsOf(t);
    ASSERT_EQ(g.size(), 2u);
    // "y" starts after "x" and the box's width, 8 + 10, plus the glyph offset: 19. The box's dx of
    // 3 is not part of it.
    EXPECT_FLOAT_EQ(g[1].x, 8.0f + 10.0f + 1.0f);
    EXPECT_FLOAT_EQ(g[1].y, 1.0f);
    // Two glyphs and the first box are before it: 16 + 10 + 3 = 29.
    EXPECT_DOUBLE_EQ(nodes[1]->x, 16.0 + 10.0 + 3.0);
    // The next build destroys them and places new ones.
    t.rebuild();
    EXPECT_EQ(inlineChildren(t).size(), 2u);
    // Two children and not four: the nodes of the earlier build are gone.
    EXPECT_EQ(t.children.size(), 2u);
    // Without an id or without a provider, nothing.
    t.setMarkup("<action/>");
    EXPECT_TRUE(t.children.empty());
    RichText::promptProvider = nullptr;
    t.setMarkup("<action id=\"jump\"/>");
    EXPECT_TRUE(t.children.empty());
}

TEST_F(RichTextTest, InlineNodesAreAlignedWhenTheTextHasOtherChildren)
{
    RichText t(nullptr, "", nullptr);
    // Created before the markup, so it is already in the child list when the inline nodes arrive.
    // Code that took a child's index for an inline node's index would move the wrong node.
    auto* ordinary = new r2::Node(&t);
    RichText::promptProvider = [](const char*, RichText::PromptRequest& r) { r.node = new Box(10, 4); };
    t.setBlockAlign(r2::ALIGN_HCENTER);
    // A line is two advances and a box, 16 + 10 = 26 wide, and the box begins at 16 before the
    // centring.
    t.setMarkup("ab<action id=\"a\"/>\ncd<action id=\"b\"/>");
    const auto nodes = inlineChildren(t);
    ASSERT_EQ(nodes.size(), 2u);
    // Both lines are 26 wide: each moves left by 13.
    EXPECT_DOUBLE_EQ(nodes[0]->x, 16.0 - 13.0);
    EXPECT_DOUBLE_EQ(nodes[1]->x, 16.0 - 13.0);
    EXPECT_EQ(nodes[1]->vars.getInt("r2::Text::lineIndex", -1), 1);
    ASSERT_EQ(t.children.size(), 3u);
    // The inline nodes are put ahead of existing children, so the ordinary node ends up last.
    EXPECT_EQ(t.children[2], ordinary);
}

TEST_F(RichTextTest, AddInlineAtMovesThePenByTheWidthOnly)
{
    RichText t(nullptr, "", nullptr);
    // The pen is set by hand, so the method can be checked without a build.
    t.penX = 5;
    t.penY = 2;
    auto* box = new Box(10, 4);
    RichText::PromptRequest r;
    r.node = box;
    r.dx = 3;
    r.dy = -1;
    t.addInlineAt(r);
    // 5 + 10 = 15: the width moves the pen, dx does not. The box itself goes to 5 + 3 = 8 and 2 -
    // 1 = 1.
    EXPECT_FLOAT_EQ(t.penX, 15.0f);
    EXPECT_FLOAT_EQ(t.penY, 2.0f);
    EXPECT_DOUBLE_EQ(box->x, 8.0);
    EXPECT_DOUBLE_EQ(box->y, 1.0);
    EXPECT_EQ(box->parent, &t);
    EXPECT_TRUE(box->vars.getBool("r2::Text::inlined", false));
    // A request without a node leaves the pen where it was.
    r.node = nullptr;
    t.addInlineAt(r);
    EXPECT_FLOAT_EQ(t.penX, 15.0f);
}

// ---- Images -------------------------------------------------------------------------------

class RichTextImageTest : public RichTextTest
{
protected:
    void SetUp() override
    {
        RichTextTest::SetUp();
        // Registers the in-memory atlas under the name that the lib attributes below use, so it
        // has to exist before a text is built.
        m_lib = std::make_unique<atest::MemoryLib>("ri18n_icons.xml");
    }
    void TearDown() override
    {
        // The atlas is released before the base class takes down the font and the batch support.
        m_lib.reset();
        RichTextTest::TearDown();
    }
    std::unique_ptr<atest::MemoryLib> m_lib;
};

TEST_F(RichTextImageTest, ImageTable)
{
    // Frames of "walk" are 16 by 16; the pen starts at 8 (after "x").
    struct Case
    {
        const char* attributes;
        double width, height;
        double penAfter; // x of the glyph after the image, less its offset
        bool skipsMeasures;
        bool linear;
        bool playing;
    };
    // A width alone scales the height with it, 8 giving 8 by 8, and a width of 40 comes out at 10.
    // Paddings move the pen: 8 + 2 + 16 + 3 = 29. Where two spellings of a padding are given, the
    // later lookup wins and they do not add up: 8 + 2 + 16 = 26, not 27. "True" with a capital
    // does not start the animation.
    const Case cases[] = {
        {"", 16, 16, 24, false, false, false},
        {"width=\"8\"", 8, 8, 16, false, false, false},
        {"height=\"auto\" width=\"40\"", 10, 10, 18, false, false, false},
        {"height=\"4\"", 4, 4, 12, false, false, false},
        // A numeric height with a width keeps the natural size.
        {"height=\"4\" width=\"2\"", 16, 16, 24, false, false, false},
        {"constraintHeight=\"12\" width=\"2\"", 12, 12, 20, false, false, false},
        {"constraintWidth=\"4\" height=\"auto\"", 4, 4, 12, false, false, false},
        {"padding-left=\"2\" padding-right=\"3\"", 16, 16, 29, false, false, false},
        {"paddingLeft=\"1\" padding-left=\"2\"", 16, 16, 26, false, false, false},
        {"measures=\"false\"", 16, 16, 24, true, false, false},
        {"filter=\"1\"", 16, 16, 24, false, true, false},
        {"animated=\"True\"", 16, 16, 24, false, false, false},
        {"animated=\"true\"", 16, 16, 24, false, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.attributes);
        // The glyph after the image is what shows how far the pen has moved.
        const std::string markup = std::string("x<img lib=\"ri18n_icons.xml\" tile=\"walk\" ") + c.attributes + "/>y";
        RichText t(nullptr, markup.c_str(), nullptr);
        const auto nodes = inlineChildren(t);
        ASSERT_EQ(nodes.size(), 1u);
        auto* image = dynamic_cast<rd::ABitmap*>(nodes[0]);
        ASSERT_NE(image, nullptr);
        EXPECT_NEAR(image->width(), c.width, 1e-6);
        EXPECT_NEAR(image->height(), c.height, 1e-6);
        // Bottom on the baseline.
        EXPECT_NEAR(image->y, std::round(kBase - c.height), 1e-6);
        EXPECT_EQ((image->nodeFlags & r2::NF_SkipMeasuresForBounds) != 0, c.skipsMeasures);
        EXPECT_EQ(image->texFiltering == r2::TF_LINEAR, c.linear);
        EXPECT_EQ(image->player.playing, c.playing);
        const auto g = glyphsOf(t);
        ASSERT_EQ(g.size(), 2u);
        // penAfter is a pen position, so the glyph's own offset of 1 is added for the comparison.
        EXPECT_FLOAT_EQ(g[1].x, float(c.penAfter + 1.0));
    }
}

TEST_F(RichTextImageTest, ImagePlacementRules)
{
    {
        // Offsets, with the later names replacing the earlier ones.
        RichText t(nullptr, "<img lib=\"ri18n_icons.xml\" tile=\"walk\" ofsX=\"1\" offset-x=\"3\" ofs-y=\"2\"/>",
                   nullptr);
        const auto nodes = inlineChildren(t);
        ASSERT_EQ(nodes.size(), 1u);
        // offset-x replaces ofsX and is not added to it; the sum would be 4.
        EXPECT_DOUBLE_EQ(nodes[0]->x, 3.0);
        // 2 + 8 - 16 = -6: the offset shifts the image down from its place on the baseline.
        EXPECT_DOUBLE_EQ(nodes[0]->y, 2.0 + kBase - 16.0);
    }
    {
        // A tile name without a library or a file: no image, but the paddings.
        RichText t(nullptr, "<img tile=\"walk\" padding-left=\"2\" padding-top=\"3\" padding-bottom=\"4\"/>y", nullptr);
        EXPECT_TRUE(t.children.empty());
        const auto g = glyphsOf(t);
        ASSERT_EQ(g.size(), 1u);
        // The left padding 2 and the glyph offset 1 give x 3. Both vertical paddings move the pen
        // here, so y is 3 + 4 + 1 = 8.
        EXPECT_FLOAT_EQ(g[0].x, 3.0f);
        EXPECT_FLOAT_EQ(g[0].y, 3.0f + 4.0f + 1.0f);
    }
    {
        // Neither a tile nor a file: nothing at all.
        RichText t(nullptr, "<img padding-left=\"5\"/>y", nullptr);
        // The glyph is at its usual x of 1, so the padding of 5 was not applied.
        EXPECT_FLOAT_EQ(glyphsOf(t).at(0).x, 1.0f);
    }
}

TEST_F(RichTextImageTest, MissingAtlasPlacesNothingAndTakesNoPooledBitmap)
{
    rs::Pool<rd::ABitmap>& pool = rd::Pools::aBitmap;
    RichText t(nullptr, "", nullptr);
    // The first build runs before the counts are taken, so whatever it sets up once is not
    // mistaken for a leak.
    t.setMarkup("<img lib=\"ri18n_none\" tile=\"x\" padding-left=\"2\" padding-top=\"3\" padding-bottom=\"4\"/>y");
    const size_t pooled = pool.pooled.size();
    const size_t active = pool.active.size();
    // A bitmap taken from the pool and not returned would show as a difference of up to a hundred.
    for (int i = 0; i < 100; ++i)
        t.rebuild();
    EXPECT_EQ(pool.pooled.size(), pooled);
    EXPECT_EQ(pool.active.size(), active);
    EXPECT_TRUE(t.children.empty());
    // The left and top paddings only.
    const auto g = glyphsOf(t);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_FLOAT_EQ(g[0].x, 3.0f);
    // Here the 4 of the bottom padding is missing, 3 + 1 = 4, unlike in the case with neither a
    // library nor a file, where it was added.
    EXPECT_FLOAT_EQ(g[0].y, 4.0f);
}

TEST_F(RichTextImageTest, PathsOutsideTheDataFolderAreRefused)
{
    // A climb out at the start, an absolute path, a climb in the middle, the same with
    // backslashes, and a leading "./". The last is refused too, although it stays in the folder.
    const char* paths[] = {"../../../etc/hosts", "/etc/hosts", "a/../../b.png", "a\\..\\b.png", "./x.png"};
    for (const char* p : paths)
    {
        SCOPED_TRACE(p);
        // Cleared for each path, so that a refusal of the one before cannot satisfy the check
        // below.
        m_traces.clear();
        for (const char* attribute : {"file", "lib"})
        {
            const std::string markup = std::string("<img tile=\"walk\" ") + attribute + "=\"" + p + "\"/>y";
            RichText t(nullptr, markup.c_str(), nullptr);
            EXPECT_TRUE(t.children.empty());
            // The refused image leaves the rest of the markup intact.
            EXPECT_STREQ(t.getText(), "y");
        }
        EXPECT_TRUE(traced("path refused"));
    }
}

TEST_F(RichTextImageTest, ALibraryWinsOverAFile)
{
    RichText t(nullptr, "<img lib=\"ri18n_icons.xml\" file=\"icons/x.png\" tile=\"run\"/>", nullptr);
    const auto nodes = inlineChildren(t);
    ASSERT_EQ(nodes.size(), 1u);
    auto* image = dynamic_cast<rd::ABitmap*>(nodes[0]);
    ASSERT_NE(image, nullptr);
    // Comparing the bitmap's library with the atlas proves the source; a bitmap made from the file
    // would not have it.
    EXPECT_EQ(image->getLib(), m_lib->get());
}

// ---- Translations -------------------------------------------------------------------------

TEST_F(RichTextTest, LocTagFollowsTheLanguage)
{
    ri18n::mainLanguage = "en";
    ri18n::texts[Vantu::Str("door")].texts[Vantu::Str("en")].text.set("door");
    ri18n::texts[Vantu::Str("door")].texts[Vantu::Str("fr")].text.set("porte");
    ri18n::mainLanguage = "fr";
    RichText t(nullptr, "<loc>door</loc>", nullptr);
    // The language is looked up when the text is built, so changing it needs a rebuild to show, as
    // the next step does.
    EXPECT_STREQ(t.getText(), "porte");
    // A language without the key shows the key again, not the last translation.
    ri18n::mainLanguage = "de";
    t.rebuild();
    EXPECT_STREQ(t.getText(), "door");
    ri18n::mainLanguage = "en";
    // An empty key adds no characters and does not disturb what follows.
    RichText empty(nullptr, "<loc></loc>a", nullptr);
    EXPECT_STREQ(empty.getText(), "a");
}

// ---- Char map -----------------------------------------------------------------------------

TEST_F(RichTextTest, CharMapRecordsWhereNodesBeginAndEnd)
{
    // The second argument turns the char map on. The caller owns the returned text, since it has
    // no parent.
    std::unique_ptr<RichText> t(RichText::fromMarkup("a*bc*d", true, nullptr));
    EXPECT_STREQ(t->getText(), "abcd");
    EXPECT_STREQ(t->srcTree.c_str(), "a*bc*d");
    ASSERT_GE(t->charStarts.size(), 4u);
    // Several nodes can begin or end at one character, as an emphasis and the sentence inside it
    // do, so an entry is a list to search.
    auto hasKind = [](const std::vector<AstNode*>& nodes, int kind) {
        for (const AstNode* n : nodes)
        {
            if (n->kind == kind)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(hasKind(t->charStarts[1], AstNode::Em));
    // Ends are recorded at the character after the node's last one. The emphasis covers "bc",
    // indices 1 and 2, so its end is found at 3.
    EXPECT_TRUE(hasKind(t->charEnds[3], AstNode::Em));
    EXPECT_FALSE(hasKind(t->charStarts[0], AstNode::Em));
    // Rebuilt, not appended to.
    const size_t starts = t->charStarts[1].size();
    t->rebuild();
    EXPECT_EQ(t->charStarts[1].size(), starts);

    // Enabling records nothing by itself; the build that follows fills the bits.
    t->enableNodeStarts();
    t->rebuild();
    ASSERT_NE(t->getNodeStarts(), nullptr);
    EXPECT_TRUE(t->getNodeStarts()->test(1));
    // "c" lies in the middle of a sentence, so no node starts there, while "b" at index 1 opens
    // the emphasis.
    EXPECT_FALSE(t->getNodeStarts()->test(2));
    t->disableNodeStarts();
    // Disabling stops the recording and keeps the bits already there readable.
    EXPECT_TRUE(t->getNodeStarts()->test(1));
}

// ---- Measures -----------------------------------------------------------------------------

TEST_F(RichTextTest, MeasureMarkupAgreesWithABuiltTextAndNests)
{
    RichText built(nullptr, "ab *cd*\nx", nullptr);
    const Vantu::Vector2 direct = built.measureSelf();
    // The 10 is the font's nominal size, so the result is unscaled and can equal that of the built
    // text.
    const Vantu::Vector2 m = RichText::measureMarkup(m_font.get(), 10, "ab *cd*\nx");
    EXPECT_FLOAT_EQ(m.x, direct.x);
    EXPECT_FLOAT_EQ(m.y, direct.y);
    // The longest line is "ab cd", five advances or 40, and two lines give a height of 20.
    EXPECT_FLOAT_EQ(m.x, 5.0f * kAdvance);
    EXPECT_FLOAT_EQ(m.y, 2.0f * kLineHeight);

    // A measure asked from a handler of the scratch build measures on a text of its own.
    Vantu::Vector2 inner;
    // The provider measures and leaves the node null, so the outer text gets no inline width: its
    // six letters give 48. Were the scratch text shared, the inner "abc" would replace the outer
    // one halfway through its build.
    RichText::promptProvider = [&](const char*, RichText::PromptRequest&) {
        inner = RichText::measureMarkup(m_font.get(), 10, "abc");
    };
    const Vantu::Vector2 outer = RichText::measureMarkup(m_font.get(), 10, "ab<action id=\"x\"/>cdef");
    EXPECT_FLOAT_EQ(inner.x, 3.0f * kAdvance);
    EXPECT_FLOAT_EQ(outer.x, 6.0f * kAdvance);
}

// ---- Serialisation ------------------------------------------------------------------------

TEST_F(RichTextTest, SerialisationRoundTrip)
{
    RichText t(nullptr, "a *b* <color val=\"#00ff00\">c</color>", nullptr);
    // Set after the build, so t itself still shows the old colours; what counts is that the fields
    // are written.
    t.emColor = kBlue;
    t.strongColor = kGreen;
    t.strongOutlineColor = r::Color(0.25f, 0.5f, 0.75f, 1.0f);
    Vantu::JWriter writer;
    t.serialize(writer, "rt");
    std::string json;
    ASSERT_TRUE(writer.toString(json, false));
    EXPECT_NE(json.find("\"srcTree\""), std::string::npos);
    // The optional outline colour is stored with a flag that says whether it has a value.
    EXPECT_NE(json.find("\"hv\":true"), std::string::npos);

    Vantu::JsonDocument doc;
    ASSERT_TRUE(Vantu::parseJson(doc, json));
    {
        // The reading text is default-constructed, so whatever it shows comes from the document.
        RichText back;
        Vantu::JReader reader(doc);
        back.serialize(reader, "rt");
        EXPECT_STREQ(back.srcTree.c_str(), t.srcTree.c_str());
        EXPECT_STREQ(back.getText(), "a b c");
        EXPECT_EQ(letterOf(back.emColor), 'B');
        EXPECT_EQ(letterOf(back.strongColor), 'G');
        ASSERT_TRUE(back.strongOutlineColor.has_value());
        EXPECT_FLOAT_EQ(back.strongOutlineColor->b, 0.75f);
        // "b" takes the blue that was read for the emphasis, so the colours were in place before
        // the markup was built. The green of "c" comes from its tag.
        EXPECT_EQ(colorsOf(back), "WWBWG");
    }
    {
        // A stored translation key decides the content: the markup is not taken.
        RichText src(nullptr, "a *b*", nullptr);
        src.translationKey.set("some.key");
        Vantu::JWriter keyedWriter;
        src.serialize(keyedWriter, "rt");
        std::string keyedJson;
        ASSERT_TRUE(keyedWriter.toString(keyedJson, false));
        Vantu::JsonDocument keyedDoc;
        ASSERT_TRUE(Vantu::parseJson(keyedDoc, keyedJson));
        RichText keyed;
        Vantu::JReader reader(keyedDoc);
        keyed.serialize(reader, "rt");
        EXPECT_STREQ(keyed.translationKey.c_str(), "some.key");
        // Tests just that the stored markup was not built; what the key itself shows is left open.
        EXPECT_STRNE(keyed.getText(), "a b");
    }

    // "hv" false leaves the reader's colour as it was.
    RichText plain(nullptr, "x", nullptr);
    Vantu::JWriter w2;
    plain.serialize(w2, nullptr);
    std::string j2;
    ASSERT_TRUE(w2.toString(j2, false));
    EXPECT_NE(j2.find("\"hv\":false"), std::string::npos);
    Vantu::JsonDocument d2;
    ASSERT_TRUE(Vantu::parseJson(d2, j2));
    RichText fresh;
    Vantu::JReader r2(d2);
    fresh.serialize(r2, nullptr);
    EXPECT_FALSE(fresh.strongOutlineColor.has_value());
    RichText kept;
    // Set beforehand, so that a reader which cleared the field for a false flag would be noticed.
    // The text fresh checks the opposite: no value appears from nowhere.
    kept.strongOutlineColor = kRed;
    Vantu::JReader r3(d2);
    kept.serialize(r3, nullptr);
    // The fallback white gives 'W', so a missing value fails the comparison instead of throwing.
    EXPECT_EQ(letterOf(kept.strongOutlineColor.value_or(kWhite)), 'S');

    // A text that skips serialisation writes nothing.
    RichText skipped(nullptr, "x", nullptr);
    // The flag is checked by the text's own serialize, so a caller may call it without asking
    // first.
    skipped.nodeFlags |= r2::NF_SkipSerialization;
    Vantu::JWriter w3;
    skipped.serialize(w3, "rt");
    std::string j3;
    ASSERT_TRUE(w3.toString(j3, false));
    EXPECT_EQ(j3.find("srcTree"), std::string::npos);
}

// ---- Pooling ------------------------------------------------------------------------------

TEST_F(RichTextTest, PooledTextsKeepNothingOfTheirPreviousUser)
{
    // The name, type and flags are checked first, because the rest of the test depends on the text
    // really coming from the pool.
    RichText* a = RichText::fromPool(nullptr, "*A*");
    EXPECT_TRUE(a->nodeFlags & r2::NF_OrigFromPool);
    EXPECT_TRUE(a->nodeFlags & r2::NF_CustomPooling);
    EXPECT_EQ(std::string(a->name.c_str()).rfind("RichText", 0), 0u);
    EXPECT_EQ(a->getType(), r2::NT_RichText);
    EXPECT_STREQ(a->srcTree.c_str(), "*A*");
    // From here to the agent, state is left on the text on purpose, to see whether the next user
    // finds it.
    a->strongOutlineColor = kGreen;
    a->charMapEnabled = true;
    a->emColor = kBlue;
    bool called = false;
    a->onEvent = [&](const char*) { called = true; };
    a->agents.addAnon([] {});
    // Destroying a pooled text gives it back and does not delete it, which is why its flags can
    // still be read.
    a->destroy();
    EXPECT_TRUE(a->nodeFlags & r2::NF_InPool);

    RichText* b = RichText::fromPoolColored(nullptr, "B [e]*c*", kGreen);
    // Without this the checks below would prove nothing, as a newly made text would be clean
    // anyway.
    EXPECT_EQ(b, a); // the same object again
    EXPECT_FALSE(b->strongOutlineColor.has_value());
    EXPECT_FALSE(b->charMapEnabled);
    EXPECT_TRUE(b->agents.empty());
    // The new markup contains an event, so the old handler would have been called during the build
    // had it stayed attached.
    EXPECT_FALSE(called);
    EXPECT_STREQ(b->srcTree.c_str(), "B [e]*c*");
    // "B" and the blank take the colour passed in, and "c" the default orange, not the blue set by
    // the previous user.
    EXPECT_EQ(colorsOf(*b), "GGE");
    EXPECT_FALSE(b->nodeFlags & r2::NF_InPool);
    Vantu::JWriter writer;
    b->serialize(writer, nullptr);
    std::string json;
    ASSERT_TRUE(writer.toString(json, false));
    EXPECT_NE(json.find("B [e]*c*"), std::string::npos);
    // The source of the previous user must not reach the saved data either.
    EXPECT_EQ(json.find("*A*"), std::string::npos);
    b->destroy();
}

// Disposed, the text is kept: its dispose handlers run, and whoever watches it still hears of its
// end later.
TEST_F(RichTextTest, DisposeKeepsTheHandlersOfTheTextsEnd)
{
    auto* holder = new r2::Node();
    auto* t = new RichText(nullptr, "*a*", holder);
    int disposed = 0;
    int deleted = 0;
    t->onDispose.add([&] { ++disposed; });
    t->onDelete.add([&] { ++deleted; });
    // The watch has to see the text alive after dispose and report null once it is deleted.
    const r2::NodeWatch watch(t);
    t->dispose();
    EXPECT_EQ(disposed, 1);
    // Disposing takes the text out of its parent, so the test has to delete it itself, and
    // deleting the holder does not delete it twice.
    EXPECT_EQ(t->parent, nullptr);
    ASSERT_EQ(watch.get(), t);
    delete t;
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(watch.get(), nullptr);
    delete holder;
}

TEST_F(RichTextTest, AgentsRunWithTheText)
{
    RichText t(nullptr, "x", nullptr);
    double seen = 0;
    t.agents.addAnon([&](double dt) { seen += dt; });
    // One update hands the time step on to the agents, unscaled.
    t.update(0.25);
    EXPECT_DOUBLE_EQ(seen, 0.25);
}

TEST_F(RichTextTest, StylesSetTheMarkupColoursThroughTheirParents)
{
    rd::Style base;
    base.setColor("strong-color", kGreen);
    rd::Style own;
    // The link is a plain pointer, so the base style has to outlive the one that refers to it.
    own.parent = &base;
    own.setColor("em-color", kBlue);
    RichText t(nullptr, "*a*<strong>b</strong>c", nullptr);
    // The emphasis colour comes from the style itself and the strong colour from its parent.
    t.applyStyle(own);
    // No rebuild of its own: the colours show at the next build.
    EXPECT_EQ(letterOf(t.emColor), 'B');
    EXPECT_EQ(letterOf(t.strongColor), 'G');
    t.rebuild();
    EXPECT_EQ(colorsOf(t), "BGW");

    // A style that defines neither leaves them; setStyle keeps a copy.
    RichText u(nullptr, "*a*", nullptr);
    rd::Style none;
    // An empty style must not reset the colours to something else; the defaults E and S remain.
    u.setStyle(none);
    EXPECT_EQ(letterOf(u.emColor), 'E');
    EXPECT_EQ(letterOf(u.strongColor), 'S');
    u.setStyle(own);
    // The question passes through the parent as well: own itself has no strong colour.
    EXPECT_TRUE(u.style.defines("strong-color"));
    // A reset drops the style together with the colour it had set, back to the default orange.
    u.reset();
    EXPECT_FALSE(u.style.defines("em-color"));
    EXPECT_EQ(letterOf(u.emColor), 'E');
}

TEST_F(RichTextTest, InspectorDrawsTextsFromDataAsData)
{
    // The percent signs would be read as directives if the text were used as a format string: %s
    // would read, and %n would write, through arguments that were not passed.
    std::unique_ptr<RichText> a(RichText::fromMarkup("%s%n *%d*", true, nullptr));
    std::unique_ptr<RichText> b(RichText::fromMarkup("%s%n *%d*", true, nullptr));
    vtest::ImGuiHeadless ui;
    for (int frame = 0; frame < 3; ++frame)
    {
        ui.windowFrame([&] {
            // Two texts open side by side: their items must not share ids.
            for (RichText* t : {a.get(), b.get()})
            {
                // Tree items start closed; forced open, the code that draws their contents runs.
                ImGui::SetNextItemOpen(true);
                t->im();
            }
        });
    }
    EXPECT_NE(ui.text().find("tree"), std::string::npos);
}

// ---- Hostile markup -----------------------------------------------------------------------

TEST_F(RichTextTest, HostileMarkupBuildsOnABoundedStack)
{
    // The nesting the parser reads as text, and long chains of every other construct.
    const int n = 100000;
    // The sizes differ because the first text is read as nesting and the third as a chain, in
    // which a node follows another.
    const int m = 20000;
    // Opening colour tags past the text's capacity: the rest is cut, once reported.
    const int overCapacity = 52000;
    std::vector<std::string> texts;
    {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += "<b>";
        s += "x";
        for (int i = 0; i < n; ++i)
            s += "</b>";
        texts.push_back(s);
    }
    {
        std::string s;
        for (int i = 0; i < overCapacity; ++i)
            s += "<color val=\"#00ff00\">";
        s += "x";
        for (int i = 0; i < overCapacity; ++i)
            s += "</color>";
        texts.push_back(s);
    }
    {
        std::string s;
        for (int i = 0; i < m; ++i)
            s += i % 2 ? "*a*" : "[e]";
        texts.push_back(s);
    }
    {
        std::string s;
        // Nothing is closed here: the build has to undo 5000 open font tags by itself, and the
        // images name a tile without a source.
        for (int i = 0; i < 5000; ++i)
            s += "<font name=\"none\"><img tile=\"t\"/><loc>";
        texts.push_back(s);
    }
    for (const std::string& s : texts)
    {
        // Without a font (so without a million glyphs): the walk, the stacks and the text.
        RichText t;
        t.font = nullptr;
        // The char map is on as well, so recording the nodes at each character is exercised at
        // this size.
        t.charMapEnabled = true;
        t.setMarkup(s.c_str());
        EXPECT_GT(t.text.length(), 0u);
        // Cut text must stay below the capacity, which also holds for tags that were turned into
        // plain characters.
        EXPECT_LT(t.text.length(), Vantu::Str::kMaxCapacity);
        EXPECT_TRUE(t.colorStack.empty());
        EXPECT_FALSE(t.overrideColor.has_value());
        // However many font tags were open or unknown, just the text's own entry is left, even
        // when that font is null.
        EXPECT_EQ(t.fontStack.size(), 1u);
        EXPECT_EQ(t.font, nullptr);
    }
    EXPECT_TRUE(traced("longer than a text can hold"));
}

TEST_F(RichTextTest, UnknownFontNameTakesNoRoomUntilItsClose)
{
    RichText t(nullptr, "a<font name=\"none\">bc</font>d", nullptr);
    EXPECT_STREQ(t.getText(), "abcd");
    const auto g = glyphsOf(t);
    // The unknown font gives "b" and "c" no glyphs, though both stay in the text.
    ASSERT_EQ(g.size(), 2u);
    // "d" follows "a" directly at 8 + 1 = 9, so the two characters without glyphs took no width.
    EXPECT_FLOAT_EQ(g[1].x, 9.0f);
    EXPECT_EQ(t.font, m_font.get());
    // A close handler without its open pops nothing below the text's own font.
    RichText u(nullptr, "", nullptr);
    // With the open handler replaced, nothing is pushed for the tag, yet its close still runs.
    // Popping the last entry would leave "y" without a font, and two glyphs could not be drawn.
    u.onTagOpen = [](const char*, AstNode*) {};
    u.setMarkup("<font name=\"none\" size=\"3\">x</font>y");
    EXPECT_EQ(u.font, m_font.get());
    EXPECT_EQ(glyphsOf(u).size(), 2u);
}

} // namespace
