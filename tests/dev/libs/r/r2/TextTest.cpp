// The text node and its layout without a GPU: a fixture font (8-pixel advances, line height 10,
// one kerning pair, a missing glyph 5 pixels wide) on stand-in page textures, checked against
// glyph positions and line records; measuring against layout; wrap widths under scaling; colour
// runs, shadow and outline copies, background, alignment; malformed UTF-8 in exact-size heap
// buffers (ASan); the pooled factories and what a pooled text forgets; translation; autoSize;
// the italic shear on the vertices the batch draws.

#include "r2/Text.h"

#include "r2/NodeWatch.h"
#include "r2/RenderContext.h"
#include "r2/Tile.h"
#include "rd/Font.h"
#include "rd/Pools.h"
#include "ri18n/Languages.h"
#include "rs/Framework.h"

#include "dev/libs/r/r2/BatchSupport.h"
#include "support/AssertCapture.h"
#include "support/FixtureFont.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using r2::BatchElem;
using r2::Text;

constexpr int kAdvance = 8;
constexpr int kMissingAdvance = 5;
constexpr float kLineHeight = 10.0f;

// Letters, digits, space, the no-break space, '?', ':' and the missing glyph; "AV" kerns by -2.
std::string fixtureFontText(float lineHeight, int size)
{
    vtest::FixtureFontDesc desc;
    desc.size = size;
    desc.lineHeight = int(lineHeight);
    desc.ids = vtest::glyphIds({' ', 0xA0, '?', ':'}, {{'a', 'z'}, {'A', 'Z'}, {'0', '9'}});
    desc.advance = kAdvance;
    desc.missing = vtest::FixtureFontDesc::Missing{4, kMissingAdvance};
    desc.kernings = {{'A', 'V', -2}};
    return vtest::fixtureFontText(desc);
}

std::unique_ptr<rd::Font> makeTextFont(float lineHeight = kLineHeight, int size = 10, int family = r2::SF_BASIC)
{
    auto font = std::make_unique<rd::Font>("fonts/fixture.fnt", family);
    font->setPageSource(vtest::kBarePages<128>);
    const std::string text = fixtureFontText(lineHeight, size);
    EXPECT_TRUE(font->loadFromMemory(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size())))
        << font->getLoadError();
    return font;
}

#define EXPECT_SIZE(got, ...) expectSizeAt(__LINE__, got, __VA_ARGS__)
void expectSizeAt(int line, const Vantu::Vector2& got, float w, float h)
{
    EXPECT_FLOAT_EQ(got.x, w) << "line " << line;
    EXPECT_FLOAT_EQ(got.y, h) << "line " << line;
}

// The main glyph elements (no shadow, outline or background) in the order they were laid out.
struct Glyph
{
    int codepoint;
    float x, y;
    int line;
};

class TextTest : public btest::BatchFixture
{
protected:
    void SetUp() override
    {
        BatchFixture::SetUp();
        m_font = makeTextFont();
        rs::defaultFont = m_font.get();
    }
    void TearDown() override
    {
        rs::defaultFont = nullptr;
        m_font->unload();
        m_font.reset();
        BatchFixture::TearDown();
    }

    static std::vector<Glyph> glyphs(const Text& t)
    {
        std::vector<std::pair<double, Glyph>> found;
        for (BatchElem* e = t.getFirstElem(); e; e = e->next)
        {
            if ((e->beFlags & r2::kTextCopyFlag) || !e->vars.has("codepoint"))
                continue;
            const auto info = t.elemInfos.find(e->uid);
            found.push_back({e->priority, Glyph{e->vars.getInt("codepoint", -1), e->x, e->y,
                                                info == t.elemInfos.end() ? -1 : info->second.lineIndex}});
        }
        // Priorities fall with the glyph counter: the list order is the layout order.
        std::vector<Glyph> out;
        for (const auto& f : found)
            out.push_back(f.second);
        return out;
    }
    // The text in a block of exactly its bytes and terminator, so a read past it is caught.
    struct HeapText
    {
        explicit HeapText(const std::string& s) : bytes(new char[s.size() + 1])
        {
            std::memcpy(bytes.get(), s.c_str(), s.size() + 1);
        }
        std::unique_ptr<char[]> bytes;
    };

    std::unique_ptr<rd::Font> m_font;
};

// ---- Layout tables --------------------------------------------------------------------------

struct LayoutCase
{
    const char* name;
    std::string text;
    int maxWidth;
    float lineSpacing;
    std::vector<Text::LineInfo> lines;
    std::vector<Glyph> glyphs; // codepoint, x, y, line
};

TEST_F(TextTest, LayoutTable)
{
    const float s = 2.0f; // the spacing of the spaced cases
    const std::vector<LayoutCase> cases = {
        {"two lines",
         "ab\ncd",
         -1,
         s,
         {{16, 12}, {16, 22}},
         {{'a', 1, 1, 0}, {'b', 9, 1, 0}, {'c', 1, 13, 1}, {'d', 9, 13, 1}}},
        {"trailing newline leaves an empty last line",
         "ab\n",
         -1,
         0,
         {{16, 10}, {0, 20}},
         {{'a', 1, 1, 0}, {'b', 9, 1, 0}}},
        {"empty lines", "\n\nab", -1, 0, {{0, 10}, {0, 20}, {16, 30}}, {{'a', 1, 21, 2}, {'b', 9, 21, 2}}},
        {"empty text", "", 30, 0, {{0, 10}}, {}},
        {"wrap after the space",
         "ab cd",
         30,
         0,
         {{24, 10}, {16, 20}},
         {{'a', 1, 1, 0}, {'b', 9, 1, 0}, {' ', 17, 1, 0}, {'c', 1, 11, 1}, {'d', 9, 11, 1}}},
        {"no-break space is a break space",
         "ab\xC2\xA0"
         "cd",
         30,
         0,
         {{24, 10}, {16, 20}},
         {{'a', 1, 1, 0}, {'b', 9, 1, 0}, {0xA0, 17, 1, 0}, {'c', 1, 11, 1}, {'d', 9, 11, 1}}},
        {"fits exactly", "ab cd", 40, 0, {{40, 10}}, {}},
        {"long word alone overflows", "abcdefgh", 30, 0, {{64, 10}}, {}},
        {"long word after a short one", "ab abcdefgh", 30, 0, {{24, 10}, {64, 20}}, {}},
        {"long word first keeps its space", "abcdefgh ab", 30, 0, {{72, 10}, {16, 20}}, {}},
        {"newline ends a wrapped piece without an empty line", "abcdefgh\nab", 30, 0, {{64, 10}, {16, 20}}, {}},
        {"three pieces", "ab cd ef", 20, s, {{24, 12}, {24, 24}, {16, 34}}, {}},
        {"no wrapping at width 0", "ab cd", 0, 0, {{40, 10}}, {}},
        {"no wrapping at width -1", "ab cd", -1, 0, {{40, 10}}, {}},
        {"kerning", "AV", -1, 0, {{14, 10}}, {{'A', 1, 1, 0}, {'V', 7, 1, 0}}},
        // 40 pixels of advances, 36 kerned: the kerned width decides that the line fits.
        {"kerned line fits the wrap width", "AV AV", 36, 0, {{36, 10}}, {}},
        {"wrapped piece then a newline", "ab cd\nef", 30, 0, {{24, 10}, {16, 20}, {16, 30}}, {}},
        {"stray byte draws the missing glyph",
         "ab\x80"
         "cd",
         -1,
         0,
         {{37, 10}},
         {{'a', 1, 1, 0}, {'b', 9, 1, 0}, {0, 17, 1, 0}, {'c', 22, 1, 0}, {'d', 30, 1, 0}}},
        {"sequence cut by the terminator",
         "ab\xE2\x82",
         -1,
         0,
         {{26, 10}},
         {{'a', 1, 1, 0}, {'b', 9, 1, 0}, {0, 17, 1, 0}, {0, 22, 1, 0}}},
        {"byte that starts nothing",
         "\xFF"
         "a",
         -1,
         0,
         {{13, 10}},
         {{0, 1, 1, 0}, {'a', 6, 1, 0}}},
        // Above U+FFFF only the low 16 bits are drawn: U+F600, which the font lacks, as "?".
        {"four-byte sequence",
         "\xF0\x9F\x98\x80"
         "a",
         -1,
         0,
         {{16, 10}},
         {{0xF600, 1, 1, 0}, {'a', 9, 1, 0}}},
    };
    for (const LayoutCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const HeapText exact(c.text);
        Text t(nullptr, nullptr, nullptr);
        t.setLineSpacing(c.lineSpacing);
        t.setMaxWidth(c.maxWidth);
        t.setText(exact.bytes.get());
        ASSERT_EQ(t.lineInfos.size(), c.lines.size());
        for (size_t i = 0; i < c.lines.size(); ++i)
        {
            EXPECT_DOUBLE_EQ(t.lineInfos[i].width, c.lines[i].width) << "line " << i;
            EXPECT_DOUBLE_EQ(t.lineInfos[i].bottom, c.lines[i].bottom) << "line " << i;
        }
        if (!c.glyphs.empty())
        {
            const std::vector<Glyph> got = glyphs(t);
            ASSERT_EQ(got.size(), c.glyphs.size());
            for (size_t i = 0; i < got.size(); ++i)
            {
                EXPECT_EQ(got[i].codepoint, c.glyphs[i].codepoint) << "glyph " << i;
                EXPECT_FLOAT_EQ(got[i].x, c.glyphs[i].x) << "glyph " << i;
                EXPECT_FLOAT_EQ(got[i].y, c.glyphs[i].y) << "glyph " << i;
                EXPECT_EQ(got[i].line, c.glyphs[i].line) << "glyph " << i;
            }
        }
        // Measuring reads the text as the layout does: the same number of lines.
        const Vantu::Vector2 m = t.measureSelf();
        EXPECT_FLOAT_EQ(m.y, float(c.lines.size()) * (kLineHeight + c.lineSpacing));
        if (c.maxWidth <= 0 || c.lines.size() == 1)
        {
            double widest = 0;
            for (const auto& l : c.lines)
                widest = std::max(widest, l.width);
            EXPECT_FLOAT_EQ(m.x, float(widest));
        }
        EXPECT_TRUE(t.checkList());
    }
}

// A glyph handler makes the layout read each line again instead of using what the wrap
// decision read: both give the same glyphs and lines.
TEST_F(TextTest, WrappedLayoutWithAndWithoutAGlyphHandler)
{
    const char* texts[] = {"ab cd ef",
                           "AV AV AV",
                           "abcdefgh ab cd",
                           "ab\ncd ef\n",
                           "ab\x80 cd\xE2\x82",
                           "ab\xC2\xA0"
                           "cd ef",
                           " ab  cd ",
                           "ab cd\nef gh ij"};
    for (const char* text : texts)
    {
        SCOPED_TRACE(text);
        Text plain(nullptr, nullptr, nullptr);
        Text handled(nullptr, nullptr, nullptr);
        int calls = 0;
        handled.onGlyph = [&calls](BatchElem*) { ++calls; };
        for (Text* t : {&plain, &handled})
        {
            t->setMaxWidth(20);
            t->setText(text);
        }
        const std::vector<Glyph> a = glyphs(plain);
        const std::vector<Glyph> b = glyphs(handled);
        EXPECT_EQ(calls, int(b.size()));
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i)
        {
            EXPECT_EQ(a[i].codepoint, b[i].codepoint) << "glyph " << i;
            EXPECT_FLOAT_EQ(a[i].x, b[i].x) << "glyph " << i;
            EXPECT_FLOAT_EQ(a[i].y, b[i].y) << "glyph " << i;
            EXPECT_EQ(a[i].line, b[i].line) << "glyph " << i;
        }
        ASSERT_EQ(plain.lineInfos.size(), handled.lineInfos.size());
        for (size_t i = 0; i < plain.lineInfos.size(); ++i)
        {
            EXPECT_DOUBLE_EQ(plain.lineInfos[i].width, handled.lineInfos[i].width) << "line " << i;
            EXPECT_DOUBLE_EQ(plain.lineInfos[i].bottom, handled.lineInfos[i].bottom) << "line " << i;
        }
    }
}

TEST_F(TextTest, MeasureCountsWrappedPiecesAtTheWrapWidth)
{
    Text t;
    EXPECT_SIZE(t.measure(""), 0, kLineHeight);
    EXPECT_SIZE(t.measure("ab\ncd"), 16, 2 * kLineHeight);
    t.setMaxWidth(30);
    EXPECT_SIZE(t.measure("ab cd"), 30, 2 * kLineHeight);
    EXPECT_SIZE(t.measure("abcdefgh"), 64, kLineHeight);
    t.setLineSpacing(3);
    EXPECT_SIZE(t.measure(""), 0, kLineHeight + 3);
    Text none;
    none.font = nullptr;
    EXPECT_SIZE(none.measure("ab"), 0, 0);
}

// ---- Wrap widths and scale ----------------------------------------------------------------

TEST_F(TextTest, WrapWidthUnderScaling)
{
    struct Case
    {
        std::optional<float> size;
        int requested;
        double scale;
        int maxWidth;
    };
    const Case cases[] = {
        {10.0f, 100, 1.0, 100},
        {20.0f, 100, 2.0, 50},
        {std::nullopt, 100, 1.0, 100},
        // No wrapping stays no wrapping at any scale (never 0 by truncation).
        {20.0f, -1, 2.0, -1},
        {30.0f, -1, 3.0, -1},
        {15.0f, 0, 1.5, -1},
        {20.0f, 1, 2.0, 1},
        {0.0f, 100, 0.0, 100},
    };
    for (const Case& c : cases)
    {
        Text t;
        t.setMaxWidth(c.requested);
        t.setFontSize(c.size);
        EXPECT_DOUBLE_EQ(t.scaleX, c.scale) << c.requested;
        EXPECT_DOUBLE_EQ(t.scaleY, c.scale) << c.requested;
        EXPECT_EQ(t.maxWidth, c.maxWidth) << c.requested;
        EXPECT_EQ(t.requestedMaxWidth, c.requested);
    }
    Text t;
    t.setFontSize(20.0f);
    EXPECT_FLOAT_EQ(t.getFontSize(), 20.0f);
    t.setMaxWidth(100);
    EXPECT_EQ(t.maxWidth, 50);
    t.setMaxWidth(-1);
    EXPECT_EQ(t.maxWidth, -1);
    t.clearMaxWidth();
    EXPECT_EQ(t.requestedMaxWidth, -1);

    // Scaled up with the default width, a text measures and lays out as one line.
    t.setText("Hello world");
    EXPECT_EQ(t.lineInfos.size(), 1u);
    EXPECT_SIZE(t.measureSelf(), 88, kLineHeight);

    // A font without a line height keeps a finite scale.
    auto flat = makeTextFont(0.0f);
    Text f(flat.get(), "ab", nullptr);
    f.setFontSize(16.0f);
    f.setMaxWidth(50);
    EXPECT_TRUE(std::isfinite(f.scaleX));
    EXPECT_EQ(f.maxWidth, 50);
    flat->unload();
}

TEST_F(TextTest, MeasureWithFontBorrowsAPooledText)
{
    rs::Pool<Text>& pool = rd::Pools::text;
    (void)Text::measureWithFont(m_font.get(), 20, "x");
    const size_t waiting = pool.pooled.size();
    EXPECT_SIZE(Text::measureWithFont(m_font.get(), 20, "Hello world"), 88, kLineHeight);
    const Vantu::Vector2 drawn = Text::sizeWithFont(m_font.get(), 20, "ab");
    EXPECT_FLOAT_EQ(drawn.x, 2 * 14.0f); // from the first glyph's left edge to the last one's right, scaled
    EXPECT_FLOAT_EQ(drawn.y, 2 * 8.0f);
    EXPECT_EQ(pool.pooled.size(), waiting) << "the borrowed texts went back";
}

// ---- Colour runs, copies, background ------------------------------------------------------

TEST_F(TextTest, ColourRuns)
{
    const r::Color red(1, 0, 0, 1), half(0.5f, 0.5f, 0.5f, 0.5f), white(1, 1, 1, 1);
    struct Run
    {
        r::Color color;
        int start, end;
        bool replace;
    };
    struct Case
    {
        const char* name;
        std::vector<Run> runs;
        std::vector<r::Color> expected; // per character of "abcde"
    };
    const r::Color halfRed(0.5f, 0, 0, 0.5f);
    const std::vector<Case> cases = {
        {"default white", {}, {white, white, white, white, white}},
        {"replace 2 to 4", {{red, 2, 4, true}}, {white, white, red, red, white}},
        {"later multiply tints", {{red, 2, 4, true}, {half, 2, 4, false}}, {white, white, halfRed, halfRed, white}},
        {"end -1 runs to the end", {{red, 3, -1, true}}, {white, white, white, red, red}},
        {"multiply before replace is lost", {{half, 0, -1, false}, {red, 0, 2, true}}, {red, red, half, half, half}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Text t(nullptr, "abcde", nullptr);
        for (const Run& r : c.runs)
            r.replace ? t.addColorRunReplace(r.color, r.start, r.end) : t.addColorRun(r.color, r.start, r.end);
        std::vector<r::Color> got;
        for (BatchElem* e = t.getFirstElem(); e; e = e->next)
            got.push_back(e->color);
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], c.expected[i]) << "character " << i;
    }
    Text t(nullptr, "ab", nullptr);
    t.addColorRun(red, 0, 1);
    t.addColorRunReplace(half, 1, 2);
    t.setTextColor(red);
    ASSERT_EQ(t.colors.size(), 1u);
    EXPECT_EQ(t.colors[0].color, red);
    EXPECT_TRUE(t.colors[0].multiply);
    EXPECT_EQ(t.colors[0].end, -1);
    t.overrideColor = half;
    t.rebuild();
    EXPECT_EQ(t.getFirstElem()->color, half);
}

TEST_F(TextTest, ShadowAndOutlineCopies)
{
    Text t(nullptr, "a", nullptr);
    t.setPos(0, 0);
    t.setTextColor(r::Color(1, 1, 1, 0.5f));
    t.addDropShadow(2, 3, r::Color(0, 0, 0, 1));
    t.addOutline(r::Color(0, 0, 1, 0.8f), 1.5f);
    const std::vector<BatchElem*> elems = t.getElems();
    ASSERT_EQ(elems.size(), 6u) << "shadow, four outline copies, the glyph";
    BatchElem* glyph = elems[5];
    EXPECT_EQ(glyph->beFlags & r2::kTextCopyFlag, 0u);
    EXPECT_DOUBLE_EQ(glyph->priority, 0.0);
    EXPECT_DOUBLE_EQ(elems[0]->priority, 20.0);
    EXPECT_FLOAT_EQ(elems[0]->x, glyph->x + 2);
    EXPECT_FLOAT_EQ(elems[0]->y, glyph->y + 3);
    EXPECT_EQ(elems[0]->color, r::Color(0, 0, 0, 1));
    // Made in the order +x, -x, +y, -y; each goes before its equals, so the list holds them
    // the other way round.
    const float offsets[4][2] = {{0, -1.5f}, {0, 1.5f}, {-1.5f, 0}, {1.5f, 0}};
    for (int i = 0; i < 4; ++i)
    {
        BatchElem* o = elems[size_t(1 + i)];
        EXPECT_DOUBLE_EQ(o->priority, 10.0);
        EXPECT_FLOAT_EQ(o->x, glyph->x + offsets[i][0]) << i;
        EXPECT_FLOAT_EQ(o->y, glyph->y + offsets[i][1]) << i;
        // The outline's alpha follows the last colour run's.
        EXPECT_EQ(o->color, r::Color(0, 0, 1, 0.4f)) << i;
    }
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_NE(elems[i]->beFlags & r2::kTextCopyFlag, 0u) << i;
        EXPECT_EQ(elems[i]->vars.getData("refElem"), glyph) << i;
        EXPECT_EQ(elems[i]->tile->texture, glyph->tile->texture);
        EXPECT_DOUBLE_EQ(elems[i]->getWidth(), glyph->getWidth());
        EXPECT_DOUBLE_EQ(elems[i]->tile->u1, glyph->tile->u1);
    }
    EXPECT_EQ(t.elemInfos.size(), 6u);
    EXPECT_DOUBLE_EQ(glyph->getWidth(), 6.0);
    EXPECT_DOUBLE_EQ(glyph->getHeight(), 8.0);

    t.removeDropShadow();
    t.removeOutline();
    EXPECT_EQ(t.getNbElems(), 1);
}

TEST_F(TextTest, Background)
{
    const r::Color bg(0.2f, 0.3f, 0.4f, 0.9f);
    struct Case
    {
        const char* text;
        r::Color color;
        bool expected;
    };
    const Case cases[] = {
        {"ab", bg, true},
        {"ab", r::Color(1, 1, 1, 0), false},
        {"", bg, false},
        {"\n", bg, false},
    };
    for (const Case& c : cases)
    {
        Text t(nullptr, c.text, nullptr);
        t.setBgColor(c.color);
        int backgrounds = 0;
        for (BatchElem* e = t.getFirstElem(); e; e = e->next)
            backgrounds += !e->vars.has("codepoint");
        EXPECT_EQ(backgrounds, c.expected ? 1 : 0) << '"' << c.text << '"';
    }
    Text t(nullptr, "ab\ncd", nullptr);
    t.addDropShadow(1, 1, r::Color(0, 0, 0, 1));
    t.setBgPadding(2, 3, 4, 5);
    t.setBgColor(bg);
    BatchElem* first = t.getFirstElem();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->vars.has("codepoint")) << "drawn first, behind everything";
    EXPECT_EQ(first->color, bg);
    // Glyphs span x 1..15 (+1 for the shadow: 16), y 1..19 (+1: 20).
    EXPECT_FLOAT_EQ(first->x, 1 - 2);
    EXPECT_FLOAT_EQ(first->y, 1 - 3);
    EXPECT_DOUBLE_EQ(first->getWidth(), 15 + 2 * 4);
    EXPECT_DOUBLE_EQ(first->getHeight(), 19 + 2 * 5);
    EXPECT_DOUBLE_EQ(first->priority, first->next->priority + 20);
}

// ---- Alignment -----------------------------------------------------------------------------

TEST_F(TextTest, Alignment)
{
    struct Case
    {
        int flags;
        bool snap;
        std::vector<float> xs; // glyph left edges of "ab\x80\nabcd" in layout order
        float dy;
    };
    // Line 0 "ab" + missing glyph: width 21; line 1: 32; the block is 20 high.
    const std::vector<Case> cases = {
        {r2::ALIGN_LEFT, true, {1, 9, 17, 1, 9, 17, 25}, 0},
        {r2::ALIGN_CENTER, true, {1 - 11, 9 - 11, 17 - 11, 1 - 16, 9 - 16, 17 - 16, 25 - 16}, -10},
        {r2::ALIGN_CENTER, false, {1 - 10.5f, 9 - 10.5f, 17 - 10.5f, 1 - 16, 9 - 16, 17 - 16, 25 - 16}, -10},
        {r2::ALIGN_RIGHT | r2::ALIGN_BOTTOM, true, {1 - 21, 9 - 21, 17 - 21, 1 - 32, 9 - 32, 17 - 32, 25 - 32}, -20},
        // Centring wins over right and bottom.
        {r2::ALIGN_RIGHT | r2::ALIGN_BOTTOM | r2::ALIGN_CENTER,
         true,
         {1 - 11, 9 - 11, 17 - 11, 1 - 16, 9 - 16, 17 - 16, 25 - 16},
         -10},
    };
    for (const Case& c : cases)
    {
        Text t;
        t.pixelSnap = c.snap;
        t.setText("ab\x80\nabcd");
        t.setBlockAlign(c.flags);
        const std::vector<Glyph> got = glyphs(t);
        ASSERT_EQ(got.size(), c.xs.size());
        for (size_t i = 0; i < got.size(); ++i)
        {
            EXPECT_FLOAT_EQ(got[i].x, c.xs[i]) << c.flags << " glyph " << i;
            EXPECT_FLOAT_EQ(got[i].y, (i < 3 ? 1.0f : 11.0f) + c.dy) << c.flags << " glyph " << i;
        }
    }
    Text a, b;
    a.setText("ab");
    b.setText("ab");
    a.setBlockAlign(r2::ALIGN_CENTER);
    b.setCentered();
    EXPECT_EQ(glyphs(a)[0].x, glyphs(b)[0].x);

    Text snapped;
    snapped.setPos(3, 10.6);
    snapped.setText("ab");
    snapped.setBlockAlign(r2::ALIGN_RIGHT);
    EXPECT_DOUBLE_EQ(snapped.y, 10.0);

    // Inline children move with their line; the first other child ends them.
    Text host(nullptr, "ab\nabcd", nullptr);
    auto* inl = new r2::Node(&host);
    inl->vars.setInt("r2::Text::inlined", 1);
    inl->vars.setInt("r2::Text::lineIndex", 1);
    auto* plain = new r2::Node(&host);
    auto* late = new r2::Node(&host);
    late->vars.setInt("r2::Text::inlined", 1);
    host.blockAlign = r2::ALIGN_HCENTER;
    host.alignLines();
    EXPECT_DOUBLE_EQ(inl->x, -16.0);
    EXPECT_DOUBLE_EQ(plain->x, 0.0);
    EXPECT_DOUBLE_EQ(late->x, 0.0);
    // A rebuild takes the inline children away, and only them.
    host.rebuild();
    EXPECT_EQ(host.nbChildren(), 1u);
    EXPECT_EQ(host.children[0], plain);
}

// ---- Node ------------------------------------------------------------------------------------

TEST_F(TextTest, NewTexts)
{
    Text t;
    EXPECT_EQ(t.font, m_font.get()) << "the default font";
    ASSERT_EQ(t.colors.size(), 1u);
    EXPECT_EQ(t.colors[0].start, 0);
    EXPECT_EQ(t.colors[0].end, -1);
    EXPECT_EQ(t.colors[0].color, r::Color(1, 1, 1, 1));
    EXPECT_TRUE(t.colors[0].multiply);
    EXPECT_EQ(t.blendmode, Vantu::TT_ALPHA);
    EXPECT_EQ(std::string(t.name.c_str()).rfind("Text#", 0), 0u);
    EXPECT_EQ(t.getType(), r2::NT_Text);
    t.setText("abc");
    EXPECT_EQ(t.getNbElems(), 3);
    EXPECT_STREQ(t.setText(nullptr), "");
    EXPECT_EQ(t.getNbElems(), 0);

    auto sdf = makeTextFont(kLineHeight, 10, r2::SF_UBER);
    Text sized(Text::SizedFont{sdf.get(), 20}, "ab", nullptr);
    EXPECT_EQ(sized.shader, r2::SF_UBER);
    EXPECT_DOUBLE_EQ(sized.scaleX, 2.0);
    sized.setFont(nullptr);
    EXPECT_EQ(sized.font, m_font.get());
    sized.font = nullptr;
    sized.rebuild();
    EXPECT_EQ(sized.getNbElems(), 0) << "without a font there is nothing to draw";
    sdf->unload();
}

TEST_F(TextTest, CloneCopiesTheLook)
{
    Text src(nullptr, "ab", nullptr);
    src.setBgColor(r::Color(0, 0, 0, 1));
    src.setBlockAlign(r2::ALIGN_RIGHT);
    src.addColorRunReplace(r::Color(1, 0, 0, 1), 1, 2);
    src.addDropShadow(1, 2, r::Color(0, 0, 1, 1));
    src.addOutline(r::Color(0, 1, 0, 1), 2);
    src.setLineSpacing(4);
    Text dst;
    src.clone(&dst);
    EXPECT_STREQ(dst.getText(), "ab");
    EXPECT_EQ(dst.blockAlign, r2::ALIGN_RIGHT);
    EXPECT_EQ(dst.bgColor, r::Color(0, 0, 0, 1));
    EXPECT_EQ(dst.colors.size(), 2u);
    ASSERT_TRUE(dst.outline.has_value());
    EXPECT_FLOAT_EQ(dst.outline->distance, 2.0f);
    EXPECT_EQ(dst.lineSpacing, 0.0f) << "not part of the copied look";
    EXPECT_EQ(dst.getNbElems(), src.getNbElems()) << "rebuilt, not the batch's copies added to";
    std::unique_ptr<r2::Node> made(src.clone(nullptr));
    auto* copy = dynamic_cast<Text*>(made.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getNbElems(), src.getNbElems());
}

TEST_F(TextTest, PooledTextForgetsItsPreviousOwner)
{
    ri18n::mainLanguage = "en";
    ri18n::texts[Vantu::Str("greet")].texts[Vantu::Str("en")].text.set("hello");
    r2::Node root;
    Text* t = Text::fromPoolTranslated(nullptr, Vantu::Str("greet"), r::Color(1, 0, 0, 1), &root);
    EXPECT_STREQ(t->getText(), "hello");
    EXPECT_EQ(t->parent, &root);
    EXPECT_EQ(t->getFirstElem()->color, r::Color(1, 0, 0, 1));
    auto owner = std::make_unique<int>(0);
    int* counter = owner.get();
    t->onGlyph = [counter](BatchElem*) { ++*counter; };
    t->onRebuilt.add([counter]() { ++*counter; });
    t->setLineSpacing(3);
    t->setBgPadding(1, 1, 1, 1);
    EXPECT_GT(*counter, 0);
    t->destroy();
    owner.reset();

    Text* again = Text::fromPool(nullptr, "xy", &root);
    EXPECT_EQ(again, t) << "the pool hands the same text out again";
    EXPECT_STREQ(again->getTranslationKey(), "");
    EXPECT_FALSE(again->onGlyph);
    again->setText("zz"); // would call into the freed owner (ASan)
    again->retranslate();
    EXPECT_STREQ(again->getText(), "zz") << "no stale translation";
    EXPECT_EQ(again->lineSpacing, 3.0f) << "kept, as the factories do not set it";
    EXPECT_EQ(again->font, m_font.get());
    EXPECT_EQ(again->getFirstElem()->color, r::Color(1, 1, 1, 1));
    again->destroy();
    ri18n::texts.clear();
}

TEST_F(TextTest, PooledTextFromTheMakerHelper)
{
    auto big = makeTextFont(kLineHeight, 10);
    r2::Node root;
    struct Case
    {
        int32_t size;
        r2::Node* parent;
        float wantSize;
    };
    const Case cases[] = {
        {0, &root, kLineHeight}, // 0 keeps the font's own size
        {12, &root, 12.0f},
        {20, nullptr, 20.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        const r::Color colour(0.25f, 0.5f, 1.0f, 1.0f);
        Text* t = rd::Pools::makeText("ab", big.get(), c.size, colour, c.parent);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->font, big.get());
        EXPECT_FLOAT_EQ(t->getFontSize(), c.wantSize);
        ASSERT_EQ(t->colors.size(), 1u);
        EXPECT_EQ(t->colors[0].color, colour);
        EXPECT_STREQ(t->getText(), "ab");
        EXPECT_EQ(t->getFirstElem()->color, colour);
        EXPECT_EQ(t->parent, c.parent);
        t->destroy();
    }
    big->unload();
}

TEST_F(TextTest, Translation)
{
    ri18n::mainLanguage = "en";
    ri18n::texts[Vantu::Str("k")].texts[Vantu::Str("en")].text.set("one");
    Text t(nullptr, "before", nullptr);
    EXPECT_STREQ(t.setTranslationKey("absent"), "absent");
    EXPECT_STREQ(t.getText(), "before") << "a key the table lacks leaves the text";
    t.setTranslationKey("k");
    EXPECT_STREQ(t.getText(), "one");
    ri18n::texts[Vantu::Str("k")].texts[Vantu::Str("en")].text.set("two");
    t.retranslate();
    EXPECT_STREQ(t.getText(), "two");
    EXPECT_STREQ(t.setTranslationKey(nullptr), "");
    EXPECT_STREQ(t.getText(), "two");
    ri18n::texts.clear();
}

TEST_F(TextTest, AutoSize)
{
    struct Case
    {
        const char* text;
        int wrap;
        double maxWidth;
        int target, min, family;
        int expectedSize;
        bool stored;
    };
    // "abcd" is 30 pixels wide unscaled (x 1 to 31): at size s it draws 30 * s / 10 ... 3s wide.
    // "aaaa bbbb" wrapped at 100 pixels is one line 70 wide up to size 13 and two lines (the
    // widest 38, with its space) from size 14 on: its drawn width falls past size 13.
    const Case cases[] = {
        {"abcd", -1, 100, 30, 8, r2::SF_BASIC, 30, true},
        {"abcd", -1, 60, 30, 8, r2::SF_BASIC, 20, true},
        {"abcd", -1, 10, 30, 8, r2::SF_BASIC, 8, false},
        {"abcd", -1, 10, 30, -1, r2::SF_MSDF, 24, false},
        {"abcd", -1, 10, 30, -1, r2::SF_BASIC, 8, false},
        {"abcd", -1, 10, 5, 0, r2::SF_BASIC, 3, true},
        {"aaaa bbbb", 100, 60, 16, 8, r2::SF_BASIC, 15, true},
        {"aaaa bbbb", 100, 50, 12, 4, r2::SF_BASIC, 7, true},
        // Targets from a style file are unchecked: the search starts at 4096 at most.
        {"abcd", -1, 300, 10000, 8, r2::SF_BASIC, 100, true},
        {"abcd", -1, 1e9, INT32_MAX, 8, r2::SF_BASIC, 4096, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.maxWidth) + " " + std::to_string(c.target));
        auto font = makeTextFont(kLineHeight, 10, c.family);
        Text t(font.get(), c.text, nullptr);
        t.setMaxWidth(c.wrap);
        int rebuilds = 0;
        t.onRebuilt.add([&rebuilds] { ++rebuilds; });
        t.autoSize(c.maxWidth, c.target, c.min);
        // One size at a time down from the target, each applied with its rebuild.
        const int start = std::min(std::max(c.target, c.min), 4096);
        EXPECT_EQ(rebuilds, start - c.expectedSize + 1);
        EXPECT_FLOAT_EQ(t.getFontSize(), float(c.expectedSize));
        EXPECT_EQ(t.autoSizeInfo.resultSize.has_value(), c.stored);
        if (c.stored)
        {
            EXPECT_LE(t.width(), c.maxWidth);
            EXPECT_EQ(*t.autoSizeInfo.resultSize, c.expectedSize);
            EXPECT_EQ(*t.autoSizeInfo.maxWidth, int(c.maxWidth));
            EXPECT_EQ(*t.autoSizeInfo.targetSize, c.target);
            EXPECT_EQ(*t.autoSizeInfo.minSize, std::max(c.min, 1));
        }
        t.resetAutoSize();
        EXPECT_FALSE(t.autoSizeInfo.resultSize.has_value());
        font->unload();
    }
}

// A text ended by its own glyph or rebuild handler is not touched again by the layout.
TEST_F(TextTest, AHandlerMayEndTheTextItLaysOut)
{
    for (bool fromGlyph : {true, false})
    {
        SCOPED_TRACE(fromGlyph ? "glyph handler" : "rebuild handler");
        auto font = makeTextFont(kLineHeight, 10, r2::SF_BASIC);
        auto* t = new Text(font.get(), "ab", nullptr);
        const r2::NodeWatch watch(t);
        if (fromGlyph)
            t->onGlyph = [t](r2::BatchElem*) { t->destroy(); };
        else
            t->onRebuilt.add([t] { t->destroy(); });
        t->setText("abcd");
        EXPECT_EQ(watch.get(), nullptr);
        font->unload();
    }
}

// A glyph handler that disposes its text, or replaces itself, frees the text's handler while it
// runs: what it captured must still be there until it returns.
TEST_F(TextTest, AGlyphHandlerKeepsItsCapturesWhenItDisposesOrReplacesItself)
{
    for (bool dispose : {true, false})
    {
        SCOPED_TRACE(dispose ? "disposes the text" : "replaces itself");
        auto font = makeTextFont(kLineHeight, 10, r2::SF_BASIC);
        Text t(font.get(), "ab", nullptr);
        auto seen = std::make_shared<int>(0);
        t.onGlyph = [&t, seen, dispose](r2::BatchElem*) {
            if (dispose)
                t.dispose();
            else
                t.onGlyph = nullptr;
            // Its own capture, read after that.
            ++*seen;
        };
        t.setText("abcd");
        EXPECT_EQ(*seen, 1);
        EXPECT_FALSE(t.onGlyph);
        font->unload();
    }
}

// Setting the text a node already shows lays it out again like any setter: glyphs a caller moved
// or recoloured come back, and the rebuild handlers hear it each time.
TEST_F(TextTest, SettingTheShownTextLaysItOutAgain)
{
    struct Case
    {
        const char* name;
        std::function<void(Text&, rd::Font&)> change;
        const char* set;
    };
    const std::string fontText = fixtureFontText(kLineHeight, 10);
    const Case cases[] = {
        {"nothing", [](Text&, rd::Font&) {}, "HP:10"},
        {"a glyph moved", [](Text& t, rd::Font&) { t.getFirstElem()->x += 40.0f; }, "HP:10"},
        {"a glyph recoloured", [](Text& t, rd::Font&) { t.getFirstElem()->color = r::Color(1, 0, 0, 1); }, "HP:10"},
        {"every glyph moved",
         [](Text& t, rd::Font&) {
             for (BatchElem* e = t.getFirstElem(); e; e = e->next)
                 e->y -= 3.0f;
         },
         "HP:10"},
        {"another text", [](Text&, rd::Font&) {}, "HP:9"},
        {"a null text after an empty one", [](Text& t, rd::Font&) { t.setText(""); }, nullptr},
        {"the member text written", [](Text& t, rd::Font&) { t.text.set("HP:9"); }, "HP:9"},
        {"wrap width written", [](Text& t, rd::Font&) { t.maxWidth = 12; }, "HP:10"},
        {"colour run written", [](Text& t, rd::Font&) { t.colors[0].color = r::Color(1, 0, 0, 1); }, "HP:10"},
        {"outline written", [](Text& t, rd::Font&) { t.outline->distance = 2.0f; }, "HP:10"},
        {"an element taken out", [](Text& t, rd::Font&) { t.getFirstElem()->destroy(); }, "HP:10"},
        {"the font read again",
         [&fontText](Text&, rd::Font& f) {
             f.loadFromMemory(reinterpret_cast<const uint8_t*>(fontText.data()), uint32_t(fontText.size()));
         },
         "HP:10"},
        {"a whole position with alignment",
         [](Text& t, rd::Font&) {
             t.setBlockAlign(r2::ALIGN_RIGHT);
             t.y = 7.0;
         },
         "HP:10"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto font = makeTextFont();
        Text t(font.get(), "HP:10", nullptr);
        t.addOutline(r::Color(0, 0, 0, 1), 1.0f);
        c.change(t, *font);
        int rebuilds = 0;
        t.onRebuilt.add([&rebuilds] { ++rebuilds; });
        const std::string expected = c.set ? c.set : "";
        EXPECT_EQ(std::string(t.setText(c.set)), expected);
        EXPECT_EQ(std::string(t.getText()), expected);
        EXPECT_EQ(t.setText(c.set), t.getText());
        EXPECT_EQ(rebuilds, 2) << "every setText rebuilds";
        // The text shows what a fresh one with the same inputs shows, element by element.
        Text fresh(font.get(), nullptr, nullptr);
        fresh.maxWidth = t.maxWidth;
        fresh.blockAlign = t.blockAlign;
        fresh.colors = t.colors;
        fresh.outline = t.outline;
        fresh.setText(expected.c_str());
        ASSERT_EQ(t.getNbElems(), fresh.getNbElems());
        for (const BatchElem *a = t.getFirstElem(), *b = fresh.getFirstElem(); a && b; a = a->next, b = b->next)
        {
            EXPECT_FLOAT_EQ(a->x, b->x);
            EXPECT_FLOAT_EQ(a->y, b->y);
            EXPECT_EQ(a->color, b->color);
        }
        font->unload();
    }
}

// A code point the font lacks is drawn through the font library, which can change unseen.
TEST_F(TextTest, SettingATextWithAMissingGlyphRebuilds)
{
    Text t(nullptr, "a\xc3\xa9", nullptr);
    int rebuilds = 0;
    t.onRebuilt.add([&rebuilds] { ++rebuilds; });
    t.setText("a\xc3\xa9");
    t.setText("a\xc3\xa9");
    EXPECT_EQ(rebuilds, 2);
}

// The wrapped layout places the glyphs its fitting walk found: a missing glyph among them must
// still mark the text as drawn through a substitution, on a line that fits and on one that wraps.
TEST_F(TextTest, SettingAWrappedTextWithAMissingGlyphRebuilds)
{
    for (const char* text : {"a\xc3\xa9", "ab cd a\xc3\xa9 ef gh"})
    {
        SCOPED_TRACE(text);
        Text t(nullptr, nullptr, nullptr);
        t.setMaxWidth(20);
        t.setText(text);
        int rebuilds = 0;
        t.onRebuilt.add([&rebuilds] { ++rebuilds; });
        t.setText(text);
        t.setText(text);
        EXPECT_EQ(rebuilds, 2);
    }
}

TEST_F(TextTest, ItalicShearsTheDrawnQuads)
{
    btest::RecordingGraphic graphic;
    Vantu::Graphic::setCurrent(&graphic);
    Text t(nullptr, "ab", nullptr);
    t.setItalicBend(2, true);
    r2::RenderContext ctx(&graphic);
    ctx.pass = r2::Pass_Basic;
    t.drawContent(&ctx);
    ASSERT_EQ(graphic.draws.size(), 1u);
    const std::vector<float>& v = graphic.draws[0].vertices;
    ASSERT_EQ(v.size(), 2u * 4 * r2::kElemFloatsPerVertex);
    const size_t s = r2::kElemFloatsPerVertex;
    for (size_t q = 0; q < 2; ++q)
    {
        const float* c = v.data() + q * 4 * s;
        // Top edge (y 1) against bottom edge (y 9): (1 - 9) / size 10 * bend 2.
        const float d = -1.6f;
        const float left = 1.0f + 8.0f * float(q);
        EXPECT_FLOAT_EQ(c[0], left + d);
        EXPECT_FLOAT_EQ(c[s], left + 6 + d);
        EXPECT_FLOAT_EQ(c[2 * s], left);
        EXPECT_FLOAT_EQ(c[3 * s], left + 6);
    }
    t.setItalicBend(std::nullopt, false);
    EXPECT_FALSE(t.preDrawHook);

    // A font without a nominal size leaves the quads as they are.
    auto sizeless = makeTextFont(kLineHeight, 0);
    Text z(sizeless.get(), "a", nullptr);
    z.setItalicBend(3, true);
    graphic.draws.clear();
    z.drawContent(&ctx);
    ASSERT_EQ(graphic.draws.size(), 1u);
    EXPECT_FLOAT_EQ(graphic.draws[0].vertices[0], 1.0f);
    sizeless->unload();
    Vantu::Graphic::setCurrent(nullptr);
}

} // namespace
