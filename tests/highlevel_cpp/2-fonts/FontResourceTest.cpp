// The font file reader without a graphics device: pages come from a stand-in source that
// records the paths asked for and hands out page-sized textures, so the parse, the glyph
// lookups and every refusal can be checked exactly. The real page textures are covered by the
// GL tests of the font library.

#include "highlevel_cpp/2-fonts/FontResource.h"

#include "engine_cpp/1-files/FileResMgr.h"
#include "engine_cpp/1-graphics/Texture.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "support/AssertCapture.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Vantu::FontResource;
using Glyph = Vantu::FontResource::Glyph;

// A page texture of a chosen size that no device backs.
class FakePage : public Vantu::Texture
{
public:
    FakePage(const char* path, uint16_t w, uint16_t h)
    {
        setPath(path);
        m_width = w;
        m_height = h;
    }
};

// Every page is 64 x 32 unless its name says "big" (256 x 256) or "broken" (failed to load).
struct PageLog
{
    std::vector<std::string> acquired;
    int live = 0;
};
PageLog g_pages;

Vantu::Texture* acquirePage(const char* path)
{
    g_pages.acquired.push_back(path);
    ++g_pages.live;
    const bool big = strstr(path, "big") != nullptr;
    auto* page = new FakePage(path, big ? 256 : 64, big ? 256 : 32);
    if (strstr(path, "broken"))
        page->setStatus(Vantu::Resource::RELEASED);
    return page;
}

void releasePage(Vantu::Texture* page)
{
    --g_pages.live;
    delete page;
}

const Vantu::FontPageSource kFakePages = {acquirePage, releasePage};

class FontResourceTest : public ::testing::Test
{
protected:
    void SetUp() override { g_pages = PageLog(); }
    void TearDown() override { EXPECT_EQ(g_pages.live, 0) << "page textures not given back"; }

    // Parses text as the file at path; the font is unloaded by the fixture's holder.
    struct Loaded
    {
        std::unique_ptr<FontResource> font;
        bool ok = false;
        explicit Loaded(const char* path) : font(std::make_unique<FontResource>(path)) {}
        Loaded(Loaded&&) = default;
        ~Loaded()
        {
            if (font)
                font->unload();
        }
    };
    static Loaded parse(const std::string& text, const char* path = "fonts/test.fnt")
    {
        Loaded l(path);
        l.font->setPageSource(kFakePages);
        l.ok = l.font->loadFromMemory(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
        return l;
    }
};

const char* const kSample = "info face=\"Sample Face = 1\" size=-12 bold=0 outline=2\r\n"
                            "common lineHeight=14 base=11 scaleW=64 scaleH=32 pages=2 packed=1\r\n"
                            "page id=0 file=\"sample_0.png\"\r\n"
                            "page id=1 file=\"Sub/Sample_1.PNG\"\n"
                            "chars count=5\n"
                            "char id=65 x=1 y=2 width=5 height=9 xoffset=-1 yoffset=3 xadvance=6 page=0 chnl=4\n"
                            "char id=65 x=9 y=9 width=1 height=1 xadvance=99 page=0\n"
                            "char id=63 x=10 y=0 width=4 height=9 xadvance=5 page=1 chnl=8\n"
                            "char id=-1 x=20 y=0 width=5 height=9 xadvance=7 page=1 chnl=15\n"
                            "char x=30 y=0 width=2 height=2 xadvance=3 chnl=2\n"
                            "char id=66 x=40 width=3 height=3 xadvance=4 chnl=1 page 1\n"
                            "kernings count=4\n"
                            "kerning first=67 second=65 amount=-9\n"
                            "kerning first=65 second=66 amount=-2\n"
                            "kerning first=65 second=66 amount=-5\n"
                            "kerning first=8364 second=65 amount=3\n"
                            "Info size=99\n"
                            "CHAR id=70 x=0 y=0 width=1 height=1\n"
                            "\n"
                            "char id=67 x=50 width=2 height=2 xadvance=2\n";

TEST_F(FontResourceTest, ReadsMetricsGlyphsKerningAndPages)
{
    const Loaded l = parse(kSample);
    ASSERT_TRUE(l.ok) << l.font->getLoadError();
    const FontResource& f = *l.font;
    EXPECT_EQ(f.getSize(), 12.0f); // a negative size is kept as its absolute value
    EXPECT_EQ(f.getLineHeight(), 14.0f);
    EXPECT_EQ(f.getBase(), 11.0f);
    EXPECT_TRUE(f.hasPackedOutline());
    // Pages open beside the font file, by the name as written.
    EXPECT_EQ(g_pages.acquired, (std::vector<std::string>{"fonts/sample_0.png", "fonts/Sub/Sample_1.PNG"}));
    ASSERT_EQ(f.getPages().size(), 2u);

    // The first char line of an id wins; fields as written, chnl as its mask.
    const Glyph* a = f.getGlyph('A');
    EXPECT_EQ(a->x, 1);
    EXPECT_EQ(a->y, 2);
    EXPECT_EQ(a->width, 5);
    EXPECT_EQ(a->height, 9);
    EXPECT_EQ(a->xoffset, -1);
    EXPECT_EQ(a->yoffset, 3);
    EXPECT_EQ(a->xadvance, 6);
    EXPECT_EQ(a->chnl, 0x1);
    EXPECT_EQ(f.getGlyph('?')->chnl, 0x01000000);
    EXPECT_EQ(f.getDefaultGlyph().chnl, 0);
    // A char line without an id defines code point 0.
    ASSERT_TRUE(f.hasGlyph(0));
    EXPECT_EQ(f.getGlyph(0)->chnl, 0x100);
    // A key without "=" ends the line; what came before it counts.
    const Glyph* b = f.getGlyph('B');
    EXPECT_EQ(b->x, 40);
    EXPECT_EQ(b->chnl, 0x10000);
    EXPECT_EQ(b->page, 0);
    // Line kinds in another case are skipped; so are the count lines.
    EXPECT_FALSE(f.hasGlyph(70));
    EXPECT_EQ(f.getGlyphs().size(), 5u);

    // Kerning: pairs of the first's glyph in file order; the first matching pair counts. A
    // pair before its first's char line, and a first of 256 or more, are dropped.
    EXPECT_EQ(a->kerning.size(), 2u);
    EXPECT_EQ(f.getAdvance(*a, 'B').x, 4.0f);
    EXPECT_EQ(f.getAdvance(*a, 'A').x, 6.0f);
    EXPECT_EQ(f.getAdvance(*a, 'B').y, 0.0f);
    EXPECT_TRUE(f.getGlyph('C')->kerning.empty());
}

TEST_F(FontResourceTest, GlyphLookupFallsBack)
{
    const Loaded l = parse(kSample);
    ASSERT_TRUE(l.ok);
    const FontResource& f = *l.font;
    // Missing printable code points draw as "?", control characters as the default glyph.
    EXPECT_EQ(f.getGlyph(200), f.getGlyph('?'));
    EXPECT_EQ(f.getGlyph(10), &f.getDefaultGlyph());
    EXPECT_EQ(f.getDefaultGlyph().xadvance, 7);

    // Without "?" every unknown code point gets the default glyph; without a char id=-1 line
    // that is the empty glyph.
    const Loaded bare = parse("common lineHeight=8 pages=1\nchar id=65 xadvance=3\n");
    ASSERT_TRUE(bare.ok);
    EXPECT_EQ(bare.font->getGlyph(200), &bare.font->getDefaultGlyph());
    EXPECT_EQ(bare.font->getDefaultGlyph().chnl, FontResource::kNoChannel);
    EXPECT_EQ(bare.font->getDefaultGlyph().xadvance, 0);
}

TEST_F(FontResourceTest, TokensAndNumbers)
{
    struct Case
    {
        const char* name;
        const char* text;
        int16_t xadvance;
        float size;
    };
    const Case cases[] = {
        {"blanks around =", "info size = 9\nchar id=65 xadvance =\t3\n", 3, 9},
        {"quoted number reads 0", "info size=\"9\"\nchar id=65 xadvance=\"3\"\n", 0, 0},
        {"quoted value with blanks and =", "info face=\"a = b c\" size=5\nchar id=65 xadvance=2\n", 2, 5},
        {"leading digits only", "info size=7px\nchar id=65 xadvance=4,5\n", 4, 7},
        {"plus sign", "info size=+6\nchar id=65 xadvance=+1\n", 1, 6},
        {"no number", "info size=abc\nchar id=65 xadvance=-\n", 0, 0},
        {"huge size clamps", "info size=99999999999999999999\nchar id=65 xadvance=1\n", 1, 2147483647.0f},
        {"huge negative size", "info size=-99999999999999999999\nchar id=65 xadvance=1\n", 1, 2147483648.0f},
        {"unterminated quote", "info face=\"open size=5\nchar id=65 xadvance=1\n", 1, 0},
        {"no final line end", "char id=65 xadvance=8", 8, 0},
        {"the last pair of a key wins", "char id=65 xadvance=3 xadvance=5\n", 5, 0},
        {"a later id wins", "char id=66 id=65 xadvance=6\n", 6, 0},
        {"keys that only look like fields", "char id=65 xadvance=2 xadvancex=9 Xadvance=8 yadvance=7 xadvancf=1\n", 2,
         0},
    };
    for (const Case& c : cases)
    {
        const Loaded l = parse(c.text);
        ASSERT_TRUE(l.ok) << c.name << ": " << l.font->getLoadError();
        EXPECT_EQ(l.font->getGlyph('A')->xadvance, c.xadvance) << c.name;
        EXPECT_EQ(l.font->getSize(), c.size) << c.name;
    }
}

TEST_F(FontResourceTest, PackedOutlineNeedsAnEarlierOutline)
{
    EXPECT_FALSE(parse("common packed=1 pages=0\n").font->hasPackedOutline());
    EXPECT_FALSE(parse("info outline=0\ncommon packed=1\n").font->hasPackedOutline());
    EXPECT_FALSE(parse("common packed=1\ninfo outline=1\n").font->hasPackedOutline());
    EXPECT_TRUE(parse("info outline=-3\ncommon packed=2\n").font->hasPackedOutline());
    // The outline is cut to 16 bits: 65536 is 0.
    EXPECT_FALSE(parse("info outline=65536\ncommon packed=1\n").font->hasPackedOutline());
}

TEST_F(FontResourceTest, PageLines)
{
    // Pages beside the font file, or by the bare name when its path has no folder; a page id
    // beyond the slots, and an empty name, are dropped; a second line for a slot replaces the
    // first and gives its texture back.
    {
        const Loaded l = parse("common pages=2\npage id=0 file=\"a.png\"\npage id=2 file=\"c.png\"\n"
                               "page id=-1 file=\"d.png\"\npage id=1 file=\"\"\npage id=0 file=\"b.png\"\n",
                               "top.fnt");
        ASSERT_TRUE(l.ok);
        EXPECT_EQ(g_pages.acquired, (std::vector<std::string>{"a.png", "b.png"}));
        EXPECT_EQ(g_pages.live, 1);
        EXPECT_EQ(l.font->getPages()[0]->getFilePath(), "b.png");
        EXPECT_EQ(l.font->getPages()[1], nullptr);
    }
    // An unquoted name stays whole.
    g_pages = PageLog();
    {
        const Loaded l = parse("common pages=1\npage id=0 file=abc.png\n", "a/b/f.fnt");
        ASSERT_TRUE(l.ok);
        EXPECT_EQ(g_pages.acquired, (std::vector<std::string>{"a/b/abc.png"}));
    }
    // A second common line gives the pages of the first back.
    g_pages = PageLog();
    {
        const Loaded l = parse("common pages=1\npage id=0 file=\"a.png\"\ncommon pages=3 lineHeight=4\n");
        ASSERT_TRUE(l.ok);
        EXPECT_EQ(g_pages.live, 0);
        EXPECT_EQ(l.font->getPages().size(), 3u);
    }
}

TEST_F(FontResourceTest, RefusesFontsThatDoNotHoldTogether)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* reason;
    };
    const Case cases[] = {
        {"page count too large", "common pages=1000000000\n", "common pages=1000000000"},
        {"negative page count", "common pages=-1\n", "common pages=-1"},
        {"glyph on a missing page", "common pages=1\nchar id=65 width=2 height=2 page=1\n", "page 1"},
        {"glyph on a negative page", "common pages=1\npage id=0 file=\"p.png\"\nchar id=65 width=2 height=2 page=-1\n",
         "page -1"},
        {"glyph on an empty slot", "common pages=2\npage id=0 file=\"p.png\"\nchar id=65 width=2 height=2 page=1\n",
         "page 1"},
        {"glyph past the right edge", "common pages=1\npage id=0 file=\"p.png\"\nchar id=65 x=60 width=5 height=2\n",
         "outside page 0 (64x32)"},
        {"glyph past the bottom", "common pages=1\npage id=0 file=\"p.png\"\nchar id=65 y=31 width=1 height=2\n",
         "outside page 0"},
        {"negative position", "common pages=1\npage id=0 file=\"p.png\"\nchar id=65 x=-1 width=1 height=1\n",
         "outside page 0"},
        {"negative size", "common pages=1\npage id=0 file=\"p.png\"\nchar id=65 width=-4 height=1\n", "negative size"},
        {"default glyph outside", "common pages=1\npage id=0 file=\"p.png\"\nchar id=-1 x=63 width=2 height=2\n",
         "char -1"},
        {"value beyond 16 bits", "char id=65 x=70000\n", "x=70000 does not fit"},
        {"id beyond Unicode", "char id=1114112\n", "char id=1114112"},
        {"page image failed", "common pages=1\npage id=0 file=\"broken.png\"\nchar id=65 width=1 height=1\n",
         "could not be loaded"},
        {"page outside the folder", "common pages=1\npage id=0 file=\"../../etc/passwd\"\n",
         "outside the font's folder"},
        {"absolute page", "common pages=1\npage id=0 file=\"/tmp/x.png\"\n", "outside the font's folder"},
        {"backslash parent", "common pages=1\npage id=0 file=\"a\\..\\..\\x.png\"\n", "outside the font's folder"},
        {"drive page", "common pages=1\npage id=0 file=\"C:x.png\"\n", "outside the font's folder"},
    };
    for (const Case& c : cases)
    {
        const Loaded l = parse(c.text);
        EXPECT_FALSE(l.ok) << c.name;
        EXPECT_NE(l.font->getLoadError().find(c.reason), std::string::npos) << c.name << ": " << l.font->getLoadError();
        EXPECT_EQ(l.font->getStatus(), uint32_t(Vantu::Resource::RELEASED)) << c.name;
        // Nothing is kept of a refused font.
        EXPECT_TRUE(l.font->getGlyphs().empty()) << c.name;
        EXPECT_TRUE(l.font->getPages().empty()) << c.name;
        EXPECT_EQ(g_pages.live, 0) << c.name;
    }
    // Glyphs without pixels need no page; a page within bounds is fine at its very edge.
    const Loaded ok = parse("common pages=1\npage id=0 file=\"p.png\"\nchar id=32 width=0 height=0 page=7\n"
                            "char id=65 x=60 y=30 width=4 height=2\n");
    EXPECT_TRUE(ok.ok) << ok.font->getLoadError();
}

TEST_F(FontResourceTest, AFontHoldingFewerCharsThanItDeclaresIsNamed)
{
    const std::string head = "common lineHeight=10 base=8 pages=1\npage id=0 file=\"p.png\"\nchars count=3\n";
    const std::string chars[] = {"char id=65 width=2 height=2 xadvance=3\n", "char id=66 width=2 height=2 xadvance=3\n",
                                 "char id=67 width=2 height=2 xadvance=3\n"};
    struct Case
    {
        const char* what;
        std::string text;
        size_t reports;
    };
    const Case cases[] = {
        {"whole", head + chars[0] + chars[1] + chars[2], 0},
        {"cut after one char", head + chars[0], 1},
        {"cut inside a line", head + chars[0] + chars[1].substr(0, 4), 1},
        {"more than declared", head + chars[0] + chars[1] + chars[2] + "char id=68 xadvance=1\n", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        vtest::AssertCapture capture;
        Loaded l = parse(c.text);
        EXPECT_TRUE(l.ok) << "what it holds is kept";
        EXPECT_EQ(capture.countExpression("chars count"), c.reports);
        EXPECT_EQ(capture.countMessage("font 'fonts/test.fnt' declares 3 chars and holds"), c.reports);
    }
}

TEST_F(FontResourceTest, KerningPairsAreBounded)
{
    std::string text = "char id=65\n";
    const std::string pair = "kerning first=65 second=66 amount=1\n";
    text.reserve(text.size() + pair.size() * (FontResource::kMaxKerningPairs + 1));
    for (size_t i = 0; i < FontResource::kMaxKerningPairs; ++i)
        text += pair;
    EXPECT_TRUE(parse(text).ok);
    text += pair;
    const Loaded l = parse(text);
    EXPECT_FALSE(l.ok);
    EXPECT_NE(l.font->getLoadError().find("kerning pairs"), std::string::npos);
}

// Through the file manager: unreadable and binary files are refused with their reports, and a
// reload reads the file anew.
class FontResourceFileTest : public FontResourceTest
{
protected:
    void SetUp() override
    {
        FontResourceTest::SetUp();
        m_root = vtest::tempRoot() + "/font-files/";
        std::filesystem::create_directories(m_root + "fonts");
        m_files.init();
        m_files.setBasePath(m_root);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(m_root);
        FontResourceTest::TearDown();
    }
    void write(const std::string& relative, const std::string& bytes)
    {
        std::ofstream(m_root + relative, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }

    std::string m_root;
    Vantu::WinFileMgr m_files;
};

TEST_F(FontResourceFileTest, RefusesUnreadableAndBinaryFiles)
{
    write("fonts/bin.fnt", std::string("BMF\x03\x01\x02", 6));
    write("fonts/short.fnt", "BM");
    struct Case
    {
        const char* path;
        const char* message;
    };
    const Case cases[] = {
        {"fonts/none.fnt", "Failed to open font file 'fonts/none.fnt'"},
        {"fonts/bin.fnt", "Failed to open _binary_ font file 'fonts/bin.fnt'"},
    };
    for (const Case& c : cases)
    {
        vtest::AssertCapture capture;
        FontResource font(c.path);
        font.setPageSource(kFakePages);
        font.load();
        EXPECT_EQ(font.getStatus(), uint32_t(Vantu::Resource::RELEASED)) << c.path;
        EXPECT_EQ(capture.countMessage(c.message), 1u) << c.path;
        ASSERT_EQ(capture.count(), 1u);
        EXPECT_EQ(capture.asserts()[0].category, Vantu::kAssertCategoryEngineData);
        EXPECT_TRUE(font.getGlyphs().empty());
    }
    // Two bytes are too short to be binary: an empty text font.
    vtest::AssertCapture capture;
    FontResource font("fonts/short.fnt");
    font.load();
    EXPECT_EQ(font.getStatus(), 0u);
    EXPECT_EQ(capture.count(), 0u);
}

TEST_F(FontResourceFileTest, ReloadReadsTheFileAnew)
{
    write("fonts/r.fnt", "common lineHeight=5 pages=1\npage id=0 file=\"r.png\"\nchar id=65 xadvance=1\nchar id=66\n");
    FontResource font("fonts/r.fnt");
    font.setPageSource(kFakePages);
    font.load();
    ASSERT_EQ(font.getStatus(), 0u) << font.getLoadError();
    EXPECT_EQ(g_pages.live, 1);
    write("fonts/r.fnt", "common lineHeight=6 pages=1\npage id=0 file=\"r.png\"\nchar id=65 xadvance=2\n");
    // The file manager shares loaded files: let go of it so the reload reads the disk.
    font.reload();
    EXPECT_EQ(font.getLineHeight(), 6.0f);
    EXPECT_EQ(font.getGlyph('A')->xadvance, 2);
    EXPECT_FALSE(font.hasGlyph('B'));
    EXPECT_EQ(g_pages.live, 1);

    // A malformed file is reported in the data category with its reason.
    write("fonts/r.fnt", "common pages=1\nchar id=65 width=3 height=3\n");
    vtest::AssertCapture capture;
    font.reload();
    EXPECT_EQ(font.getStatus(), uint32_t(Vantu::Resource::RELEASED));
    EXPECT_EQ(capture.countMessage("Refused font file 'fonts/r.fnt': char 65 is on page 0"), 1u);
    EXPECT_EQ(g_pages.live, 0);
    font.unload();
}

} // namespace
