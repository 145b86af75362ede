// The tile library and the TexturePacker loader without a GPU: atlas files written to a
// temporary data folder, pages handed out as bare textures by a stand-in for the texture cache.
// Covers page discovery, group and frame derivation, refused atlases and sprites, frame lookup
// and tile building, the registry's one key form, aliases and clones.

#include "rd/TileLib.h"

#include "dev/libs/r/r2/TileSupport.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "r2/BatchElem.h"
#include "r2/Bitmap.h"
#include "r2/Tile.h"
#include "rd/Pools.h"
#include "rd/TexturePackerLoader.h"
#include "rd/TileRef.h"
#include "rd/Vars.h"
#include "highlevel_cpp/4-ecs/JReflect.h"
#include "rs/Trace.h"
#include "support/AssertCapture.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using rd::TileFrame;
using rd::TileGroup;
using rd::TileLib;
using vtest::BareTexture;

// The page images that "exist", by path, and what was asked for and given back.
struct FakeCache
{
    std::map<std::string, std::unique_ptr<BareTexture>> images;
    std::vector<std::string> asked;
    std::vector<int> filters;
    std::vector<Vantu::Texture*> released;
};
FakeCache* s_cache = nullptr;

Vantu::Texture* fakeLoad(const std::string& path, int filter, bool)
{
    s_cache->asked.push_back(path);
    s_cache->filters.push_back(filter);
    auto found = s_cache->images.find(path);
    return found != s_cache->images.end() ? found->second.get() : nullptr;
}

void fakeRelease(Vantu::Texture* texture)
{
    s_cache->released.push_back(texture);
}

std::string sprite(const std::string& name, int x, int y, int w, int h, const std::string& extra = "")
{
    return "<SubTexture name=\"" + name + "\" x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
           "\" width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) + "\"" + extra + "/>\n";
}

// Deep enough that a recursive reader of this many levels runs out of stack.
constexpr int kHostileDepth = 100000;

std::string repeated(const std::string& piece, int count)
{
    std::string s;
    s.reserve(piece.size() * size_t(count));
    for (int i = 0; i < count; ++i)
        s += piece;
    return s;
}

std::string atlas(const std::string& sprites, const std::string& before = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + before + "<TextureAtlas imagePath=\"ignored.png\">\n" +
           sprites + "</TextureAtlas>\n";
}

class TileLibTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_root = vtest::tempRoot() + "/tilelib/";
        std::filesystem::create_directories(m_root);
        m_files.init();
        m_files.setBasePath(m_root);
        s_cache = &m_cache;
        m_saved = TileLib::pageSource;
        TileLib::pageSource = {&fakeLoad, &fakeRelease};
        rs::traceHook = [this](const char* text) { m_traces.emplace_back(text); };
        rs::clearWarned();
    }
    void TearDown() override
    {
        rs::traceHook = nullptr;
        for (TileLib* lib : std::vector<TileLib*>(TileLib::libraries().begin(), TileLib::libraries().end()))
            delete lib;
        TileLib::pageSource = m_saved;
        s_cache = nullptr;
        std::filesystem::remove_all(m_root);
    }

    void write(const std::string& relative, const std::string& text)
    {
        std::filesystem::create_directories(std::filesystem::path(m_root + relative).parent_path());
        std::ofstream(m_root + relative, std::ios::binary).write(text.data(), std::streamsize(text.size()));
    }
    void image(const std::string& relative, uint16_t w = 64, uint16_t h = 64)
    {
        m_cache.images[relative] = std::make_unique<BareTexture>(w, h);
    }
    bool traced(const std::string& part) const
    {
        for (const std::string& t : m_traces)
            if (t.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::vector<int> anim(TileLib* lib, const char* group)
    {
        const TileGroup* g = lib->getGroup(group);
        return g ? std::vector<int>(g->animFrames.begin(), g->animFrames.end()) : std::vector<int>{-1};
    }

    std::string m_root;
    Vantu::WinFileMgr m_files;
    FakeCache m_cache;
    rd::TilePageSource m_saved;
    std::vector<std::string> m_traces;
};

TEST_F(TileLibTest, PageDiscovery)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> xmls; // written, each with one sprite
        std::vector<std::string> pngs; // images that exist
        const char* request;
        bool loads;
        std::vector<std::string> asked; // page images asked for, in order
    };
    const Case cases[] = {
        {"single", {"sheet.xml"}, {"sheet.png"}, "sheet.xml", true, {"sheet.png"}},
        {"series from 0",
         {"sheet0.xml", "sheet1.xml"},
         {"sheet0.png", "sheet1.png"},
         "sheet.xml",
         true,
         {"sheet0.png", "sheet1.png"}},
        {"series from 1",
         {"sheet1.xml", "sheet2.xml", "sheet4.xml"},
         {"sheet1.png", "sheet2.png"},
         "sheet.xml",
         true,
         {"sheet1.png", "sheet2.png"}},
        {"minus series",
         {"sheet-0.xml", "sheet-1.xml"},
         {"sheet-0.png", "sheet-1.png"},
         "sheet.xml",
         true,
         {"sheet-0.png", "sheet-1.png"}},
        {"the file itself wins over a series",
         {"level1.xml", "level2.xml"},
         {"level1.png", "level2.png"},
         "level1.xml",
         true,
         {"level1.png"}},
        {"missing first page image", {"sheet.xml"}, {}, "sheet.xml", false, {"sheet.png"}},
        {"no file at all", {}, {}, "none.xml", false, {}},
        {"in a folder", {"ui/atlas0.xml"}, {"ui/atlas0.png"}, "ui/atlas.xml", true, {"ui/atlas0.png"}},
    };
    for (const Case& c : cases)
    {
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root);
        m_cache = FakeCache{};
        for (const std::string& x : c.xmls)
            write(x, atlas(sprite("s_" + x.substr(0, x.find('.')), 0, 0, 8, 8)));
        for (const std::string& p : c.pngs)
            image(p);
        TileLib* lib = TileLib::getOrLoad(c.request);
        EXPECT_EQ(lib != nullptr, c.loads) << c.name;
        EXPECT_EQ(m_cache.asked, c.asked) << c.name;
        if (lib)
        {
            EXPECT_EQ(lib->name, c.request) << c.name;
            EXPECT_EQ(lib->pages.size(), c.asked.size()) << c.name;
            EXPECT_EQ(TileLib::find(c.request), lib) << c.name;
            delete lib;
        }
        else
        {
            EXPECT_FALSE(TileLib::isLoaded(c.request)) << c.name << ": a failed load leaves nothing registered";
        }
    }
}

TEST_F(TileLibTest, PagesKeepTheirOwnFramesAndAMissingLaterPageLosesOnlyItsOwn)
{
    write("two0.xml", atlas(sprite("a", 0, 0, 8, 8) + sprite("b", 8, 0, 8, 8)));
    write("two1.xml", atlas(sprite("c", 0, 0, 16, 16)));
    write("two2.xml", atlas(sprite("d", 0, 0, 16, 16)));
    image("two0.png", 16, 8);
    image("two2.png", 32, 32);
    TileLib* lib = TileLib::getOrLoad("two");
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(lib->name, "two.xml");
    ASSERT_EQ(lib->pages.size(), 2u);
    EXPECT_EQ(lib->getFrame("a", 0)->texSlot, 0);
    EXPECT_EQ(lib->getFrame("d", 0)->texSlot, 1);
    EXPECT_EQ(lib->getGroup("c"), nullptr) << "page 1 has no image: its sprites must not land on page 0";
    EXPECT_TRUE(traced("two1.png is missing"));
    EXPECT_EQ(lib->texture, lib->pages.back());
    EXPECT_EQ(lib->getPageTexture(1), lib->pages[1]);
    EXPECT_EQ(lib->getPageTexture(2), nullptr);
    EXPECT_EQ(lib->getPageTexture(-1), nullptr);
    EXPECT_EQ(m_cache.filters, (std::vector<int>{0, 0, 0})) << "nearest-neighbour by default";
}

TEST_F(TileLibTest, NamesBecomeGroupsAndAnimations)
{
    std::string sprites;
    for (int i = 1; i <= 8; ++i)
        sprites += sprite("hero/run_0" + std::to_string(i), (i - 1) * 8, 0, 8, 8);
    for (int i : {10, 2, 1, 3, 4, 5, 6, 7, 8, 9})
        sprites += sprite("walk" + std::to_string(i), 0, 8, 4, 4);
    sprites += sprite("logo", 0, 16, 16, 16);
    sprites += sprite("ui/icons/star3", 16, 16, 8, 8);
    sprites += sprite("fx/boom_02.png", 24, 16, 8, 8) + sprite("fx/boom_01.png", 32, 16, 8, 8);
    write("atlas.xml",
          atlas(sprites, "<!-- $TexturePacker:SmartUpdate:abc123$ -->\n<!--$TexturePacker:SmartUpdate:def-->\n"));
    image("atlas.png", 128, 64);
    TileLib* lib = TileLib::getOrLoad("atlas.xml");
    ASSERT_NE(lib, nullptr);

    const TileGroup* run = lib->getGroup("hero/run_");
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->frames.size(), 9u);
    EXPECT_EQ(run->frames[0].wid, 0) << "frame 0 is a zero record";
    EXPECT_EQ(run->frames[3].x, 16);
    EXPECT_EQ(anim(lib, "hero/run_"), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(run->owner, lib);
    ASSERT_NE(lib->getGroup("hero/run"), nullptr);
    EXPECT_TRUE(lib->getGroup("hero/run")->animFrames.empty());
    EXPECT_EQ(lib->getGroup("hero/run")->frames.size(), 9u);
    EXPECT_NE(lib->getGroup("hero/run_05"), nullptr);
    const TileGroup* alias = lib->getGroup("run_");
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(alias->owner, nullptr);
    EXPECT_EQ(alias->frames.size(), 9u);
    EXPECT_EQ(anim(lib, "run_"), anim(lib, "hero/run_"));

    EXPECT_EQ(anim(lib, "walk"), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10})) << "numeric order";
    EXPECT_EQ(anim(lib, "logo"), (std::vector<int>{0}));
    EXPECT_EQ(anim(lib, "ui/icons/star"), (std::vector<int>{3}));
    EXPECT_NE(lib->getGroup("icons/star"), nullptr);

    // The extension goes before the number is read.
    EXPECT_EQ(anim(lib, "fx/boom_"), (std::vector<int>{1, 2}));
    EXPECT_EQ(lib->getFrame("fx/boom_", 0)->x, 32);
    EXPECT_EQ(lib->getFrame("fx/boom_", 1)->x, 24);
    EXPECT_NE(lib->getGroup("fx/boom_01.png"), nullptr) << "the full name as written";

    EXPECT_EQ(lib->tags, (Vantu::vector<std::string>{"abc123$ ", "def"}));
    EXPECT_EQ(lib->joinTags(), "abc123$ def");
}

TEST_F(TileLibTest, SlashModesAndOptions)
{
    struct Case
    {
        int mode;
        const char* group;
        const char* alias;
    };
    for (const Case c :
         {Case{0, "star", nullptr}, Case{1, "ui_icons_star", nullptr}, Case{2, "ui/icons/star", "icons/star"}})
    {
        for (TileLib* l : std::vector<TileLib*>(TileLib::libraries().begin(), TileLib::libraries().end()))
            delete l;
        write("modes.xml", atlas(sprite("ui/icons/star3", 0, 0, 8, 8)));
        image("modes.png");
        rd::TileLibOptions options;
        options.slashMode = c.mode;
        options.skipFullNames = true;
        options.filter = 1;
        TileLib* lib = TileLib::getOrLoad("modes.xml", &options);
        ASSERT_NE(lib, nullptr);
        EXPECT_EQ(anim(lib, c.group), (std::vector<int>{3})) << c.mode;
        EXPECT_EQ(lib->getGroup("ui/icons/star3"), nullptr) << "full names skipped";
        if (c.alias)
        {
            EXPECT_NE(lib->getGroup(c.alias), nullptr);
        }
        EXPECT_EQ(lib->groups.size(), c.alias ? 2u : 1u) << c.mode;
        EXPECT_EQ(m_cache.filters.back(), 1);
    }
    EXPECT_EQ(rd::atlasGroupName("12", 2), "");
    EXPECT_EQ(rd::atlasGroupName("a/b.c/d7", 0), "b") << "cut at the first dot, then the slash mode";
}

TEST_F(TileLibTest, HostileAtlasesAreRefused)
{
    struct Case
    {
        const char* name;
        std::string text;
    };
    const Case refused[] = {
        {"truncated", "<TextureAtlas><SubTexture name=\"a\" x=\"0\""},
        {"empty file", ""},
        {"not XML", "\x01\x02 binary \xff"},
        {"deep nesting", std::string(100000, '<').replace(0, 0, "<TextureAtlas>")},
        {"deep elements",
         [] {
             std::string s;
             for (int i = 0; i < 5000; ++i)
                 s += "<a>";
             return s;
         }()},
        // Nestings that a loose count of tags misses, each deep enough to exhaust the stack of
        // a recursive reader.
        {"closers before the openers", repeated("</a>", kHostileDepth) + repeated("<a>", kHostileDepth)},
        {"closers between the openers", "<TextureAtlas>" + repeated("</b></b><a><a>", kHostileDepth)},
        {"a comment reference that hides a closer", repeated("<a><!-- &#x--></a>x41; -->", kHostileDepth)},
        {"a text reference that hides a closer", repeated("<a>&#x</a>x41;", kHostileDepth)},
        {"a declaration value that hides a closer", repeated("<a><?xml version=\"></a>\"?>", kHostileDepth)},
        {"a UTF-8 lead byte that hides a closer", "<?xml version=\"1.0\"?>" + repeated("<a>\xF0</a>", kHostileDepth)},
        {"an unclosed CDATA section", "<TextureAtlas><![CDATA[" + repeated("<a>", kHostileDepth)},
        {"an unclosed comment", "<TextureAtlas><!--" + repeated("</a>", 10)},
        {"a closer that matches nothing", "<TextureAtlas></a></TextureAtlas>"},
        {"a closer at the top", "</a><TextureAtlas></TextureAtlas>"},
        {"an unquoted attribute", "<TextureAtlas a=b></TextureAtlas>"},
        {"a '<' in a value", "<TextureAtlas a=\"<b>\"></TextureAtlas>"},
        {"a declaration with an internal subset", "<!DOCTYPE a [<!ENTITY e \"x\">]><TextureAtlas/>"},
        {"latin-1", "<TextureAtlas><SubTexture name=\"caf\xE9\"/></TextureAtlas>"},
    };
    for (const Case& c : refused)
    {
        for (TileLib* l : std::vector<TileLib*>(TileLib::libraries().begin(), TileLib::libraries().end()))
            delete l;
        m_traces.clear();
        write("bad.xml", c.text);
        image("bad.png");
        EXPECT_EQ(TileLib::getOrLoad("bad.xml"), nullptr) << c.name;
        EXPECT_TRUE(traced("Refused atlas page")) << c.name;
        EXPECT_FALSE(TileLib::isLoaded("bad.xml")) << c.name;
    }

    // What atlases are made of still loads: declarations, comments and CDATA holding markup,
    // references, single quotes, UTF-8 names and blanks in closing tags.
    const std::string accepted = "<!DOCTYPE TextureAtlas>\n<!-- </a> <<< -->\n<TextureAtlas imagePath='p.png'>" +
                                 sprite("caf\xC3\xA9", 0, 0, 1, 1) + sprite("&#65;&#x42;&amp;", 0, 0, 1, 1) +
                                 "<![CDATA[</TextureAtlas>]]></TextureAtlas >\n";
    m_traces.clear();
    write("accepted.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + accepted);
    image("accepted.png");
    TileLib* fine = TileLib::getOrLoad("accepted.xml");
    ASSERT_NE(fine, nullptr);
    EXPECT_NE(fine->getGroup("caf\xC3\xA9"), nullptr);
    EXPECT_NE(fine->getGroup("AB&"), nullptr);
    EXPECT_FALSE(traced("Refused atlas page"));

    // Sprites that cannot stand are left out, each reported; the rest of the atlas loads.
    const std::string sprites = sprite("good", 0, 0, 8, 8) +
                                "<SubTexture name=\"noX\" y=\"0\" width=\"4\" height=\"4\"/>\n" +
                                "<SubTexture name=\"word\" x=\"zero\" y=\"0\" width=\"4\" height=\"4\"/>\n" +
                                "<SubTexture name=\"huge\" x=\"0\" y=\"0\" width=\"99999999999\" height=\"4\"/>\n" +
                                sprite("negative", 0, 0, -4, 4) + sprite("outside", 60, 0, 8, 8) +
                                sprite("below", 0, 0, 8, 65) + sprite("trim", 0, 0, 8, 8, " frameWidth=\"-3\"") +
                                sprite("x99999999999", 0, 0, 8, 8) + sprite("far70000", 8, 0, 8, 8) +
                                sprite(std::string(2000, 'n'), 0, 0, 4, 4) + "<Other name=\"z\"/>\n";
    m_traces.clear();
    write("mixed.xml", atlas(sprites));
    image("mixed.png", 64, 64);
    TileLib* lib = TileLib::getOrLoad("mixed.xml");
    ASSERT_NE(lib, nullptr);
    EXPECT_NE(lib->getGroup("good"), nullptr);
    for (const char* gone : {"noX", "word", "huge", "negative", "outside", "below", "trim"})
    {
        EXPECT_EQ(lib->getGroup(gone), nullptr) << gone;
        EXPECT_TRUE(traced(std::string("sprite \"") + gone)) << gone;
    }
    // Frame numbers beyond the bound: kept under the full name, no giant frame vector.
    EXPECT_NE(lib->getGroup("x99999999999"), nullptr);
    EXPECT_EQ(lib->getGroup("x"), nullptr);
    EXPECT_NE(lib->getGroup("far70000"), nullptr);
    EXPECT_EQ(lib->getGroup("far"), nullptr);
    EXPECT_TRUE(traced("kept under its full name only"));
    EXPECT_EQ(lib->groups.size(), 3u) << "good, x99999999999 and far70000";

    // A root of another name adds no sprites but keeps the tags.
    write("other.xml", "<!--$TexturePacker:SmartUpdate:t1-->\n<Atlas>" + sprite("a", 0, 0, 1, 1) + "</Atlas>");
    image("other.png");
    TileLib* other = TileLib::getOrLoad("other.xml");
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(other->groups.empty());
    EXPECT_EQ(other->joinTags(), "t1");
}

TEST_F(TileLibTest, TheRegistryKeepsOneKeyFormAndLoadsOnce)
{
    write("a.xml", atlas(sprite("s", 0, 0, 4, 4)));
    write("a.xml.bak.xml", atlas(sprite("s", 0, 0, 4, 4)));
    image("a.png");
    image("a.xml.bak.png");
    TileLib* a = TileLib::getOrLoad("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(TileLib::getOrLoad("a.xml"), a);
    EXPECT_EQ(TileLib::find("a"), a);
    EXPECT_EQ(TileLib::find("a.xml"), a);
    EXPECT_EQ(TileLib::find("A.xml"), nullptr) << "keys are byte-exact";
    EXPECT_EQ(TileLib::find(nullptr), nullptr);
    TileLib* bak = TileLib::getOrLoad("a.xml.bak");
    ASSERT_NE(bak, nullptr);
    EXPECT_EQ(TileLib::getOrLoad("a.xml.bak"), bak) << "a path with .xml inside is loaded once";
    EXPECT_EQ(TileLib::find("a.xml.bak"), bak);
    EXPECT_EQ(m_cache.asked.size(), 2u);

    // Unloaded: no longer found, but whole, pages included, for the tiles it handed out.
    Vantu::Texture* page = m_cache.images["a.png"].get();
    TileLib::unload("a");
    EXPECT_FALSE(TileLib::isLoaded("a.xml"));
    EXPECT_TRUE(m_cache.released.empty());
    EXPECT_EQ(a->texture, page);
    EXPECT_EQ(a->pageTiles[0]->texture, page);
    a->releaseTexture();
    EXPECT_EQ(m_cache.released, (std::vector<Vantu::Texture*>{page}));
    EXPECT_EQ(a->texture, nullptr);
    EXPECT_EQ(a->pageTiles[0]->texture, nullptr) << "no page tile keeps a released texture";
    delete a;

    // A library that the loader could not finish is not registered.
    write("nopng.xml", atlas(sprite("s", 0, 0, 4, 4)));
    EXPECT_EQ(TileLib::getOrLoad("nopng"), nullptr);
    EXPECT_TRUE(traced("Cannot load textures for nopng.png"));
    EXPECT_EQ(TileLib::getOrLoad("nopng"), nullptr);
    EXPECT_EQ(m_cache.asked.size(), 4u) << "tried again, not answered with an empty library";
}

class TileLibFramesTest : public TileLibTest
{
protected:
    void SetUp() override
    {
        TileLibTest::SetUp();
        image("p.png", 64, 32);
        m_lib = new TileLib();
        ASSERT_TRUE(m_lib->addPage("p.png", 0, false));
    }
    TileLib* m_lib = nullptr;
};

TEST_F(TileLibFramesTest, FrameLookup)
{
    for (int i = 0; i < 8; ++i)
        m_lib->addFrame("anim", i, i, 0, 1, 1, 0, 0, 1, 1);
    m_lib->setAnim("anim", {3, 5, 7});
    for (int i = 0; i < 4; ++i)
        m_lib->addFrame("plain", i, i * 10, 0, 1, 1, 0, 0, 1, 1);
    m_lib->getOrCreateGroup("empty");
    m_lib->addFrame("broken", 0, 0, 0, 1, 1, 0, 0, 1, 1);
    m_lib->setAnim("broken", {0, 9});

    struct Case
    {
        const char* group;
        int index;
        int x; // -1: null
    };
    const Case cases[] = {{"anim", 0, 3},   {"anim", 2, 7},   {"anim", 9, 7},  {"anim", -1, 7},   {"plain", 4, 30},
                          {"plain", 1, 10}, {"empty", 0, -1}, {"none", 0, -1}, {"broken", 1, -1}, {"broken", 0, 0}};
    for (const Case& c : cases)
    {
        const TileFrame* f = m_lib->getFrame(c.group, c.index);
        if (c.x < 0)
        {
            EXPECT_EQ(f, nullptr) << c.group << " " << c.index;
        }
        else
        {
            ASSERT_NE(f, nullptr) << c.group << " " << c.index;
            EXPECT_EQ(f->x, c.x) << c.group << " " << c.index;
        }
    }
    EXPECT_TRUE(m_lib->hasFrame("plain", 3));
    EXPECT_FALSE(m_lib->hasFrame("plain", 4));
    EXPECT_FALSE(m_lib->hasFrame("plain", -1));
    EXPECT_TRUE(m_lib->isMultiFrame(std::string("plain").c_str()));
    EXPECT_FALSE(m_lib->hasFrame(std::string("none"), 0));

    // Adding frame 4 to an empty group: five records, the size from frame 4 alone.
    m_lib->addFrame("late", 4, 1, 2, 10, 20, 0, 0, 10, 20);
    const TileGroup* late = m_lib->getGroup("late");
    EXPECT_EQ(late->frames.size(), 5u);
    EXPECT_EQ(late->frames[2].wid, 0);
    EXPECT_EQ(late->maxWid, 10);
    EXPECT_EQ(late->maxHei, 20);
    EXPECT_EQ(late->frames[4].rect[3], 20.0);
    vtest::AssertCapture asserts;
    m_lib->addFrame("late", -1, 0, 0, 1, 1, 0, 0, 1, 1);
    EXPECT_EQ(late->frames.size(), 5u) << "a negative number is refused";
    EXPECT_EQ(asserts.countMessage("frame -1 of late refused"), 1u);
}

TEST_F(TileLibFramesTest, TilesFromFramesWithPivotsAndTheFallback)
{
    m_lib->addFrame("trim", 0, 16, 8, 10, 10, -3, 0, 20, 10);
    m_lib->addFrame("even", 0, 0, 0, 15, 15, 0, 0, 15, 15);
    r2::Tile* t = m_lib->getTile("trim", 0, 0.5f, 0.5f, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->flags, uint32_t(r2::Tile::FromPool));
    EXPECT_EQ(t->texture, m_lib->pages[0]);
    EXPECT_EQ(t->dx, -7);
    EXPECT_EQ(t->dy, -5);
    EXPECT_EQ(t->x, 16);
    EXPECT_EQ(t->width, 10);
    EXPECT_DOUBLE_EQ(t->u1, 0.25);
    EXPECT_DOUBLE_EQ(t->v2, 18.0 / 32);
    EXPECT_STREQ(t->debugName, "trim");
    EXPECT_EQ(m_lib->getTile("even", 0, 0.5f, 0.5f, t), t);
    EXPECT_EQ(t->dx, -7);

    // Unknown group: out unchanged, without and with a default that names nothing.
    EXPECT_EQ(m_lib->getTile("none", 0, 0, 0, nullptr), nullptr);
    EXPECT_EQ(m_lib->getTile("none", 0, 0, 0, t), t);
    EXPECT_EQ(t->width, 15);
    m_lib->setDefaultTileName("missing");
    EXPECT_EQ(m_lib->getTile("none", 0, 0, 0, t), t);
    m_lib->setDefaultTileName("trim");
    EXPECT_EQ(m_lib->getTile("none", 3, 0, 0, t), t);
    EXPECT_EQ(t->width, 10) << "fell back to the default";

    // An owning tile rewritten from the atlas lets its own texture go and never owns the page.
    vtest::TextureRecordingBackend backend;
    BareTexture own(4, 4);
    r2::Tile* owner = r2::Tile::fromTexture(&own);
    owner->setOwnsTexture(true);
    m_lib->getTile("trim", 0, 0, 0, owner);
    EXPECT_EQ(backend.destroyedCount(&own), 1);
    EXPECT_FALSE(owner->ownsTexture());
    owner->release();
    t->release();
    EXPECT_EQ(backend.destroyedCount(m_lib->pages[0]), 0);

    // A frame added before any page has no page tile to copy.
    TileLib bare;
    bare.addFrame("early", 0, 0, 0, 4, 4, 0, 0, 4, 4);
    EXPECT_EQ(bare.getTile("early", 0, 0, 0, nullptr), nullptr);
}

// A frame applied to an element's or a bitmap's own tile: page texture, rectangle and pivot as
// getTile gives them, and nothing at all for a null target or name or an unknown frame.
TEST_F(TileLibFramesTest, FramesAppliedToElementsAndBitmaps)
{
    m_lib->addFrame("trim", 0, 16, 8, 10, 10, -3, 0, 20, 10);
    struct Case
    {
        const char* what;
        bool target;
        const char* name;
        bool applied;
    };
    const Case cases[] = {{"null target", false, "trim", false},
                          {"null name", true, nullptr, false},
                          {"unknown group", true, "none", false},
                          {"a real frame", true, "trim", true}};
    for (bool bitmap : {false, true})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.what) + (bitmap ? " (bitmap)" : " (element)"));
            m_lib->setDefaultTileName("trim");
            r2::BatchElem elem(nullptr);
            r2::Bitmap image;
            r2::Tile* t = bitmap ? image.tile : elem.tile;
            ASSERT_NE(t, nullptr);
            Vantu::Texture* before = t->texture;
            if (bitmap)
                m_lib->applyFrameToBitmap(c.target ? &image : nullptr, c.name, 0, 0.5f, 0.5f);
            else
                m_lib->applyFrameToElem(c.target ? &elem : nullptr, c.name, 0, 0.5f, 0.5f);
            if (!c.applied)
            {
                EXPECT_EQ(t->texture, before) << "no fallback to the default tile either";
                continue;
            }
            EXPECT_EQ(t->texture, m_lib->pages[0]);
            EXPECT_EQ(t->x, 16);
            EXPECT_EQ(t->y, 8);
            EXPECT_EQ(t->width, 10);
            EXPECT_EQ(t->height, 10);
            EXPECT_EQ(t->dx, -7);
            EXPECT_EQ(t->dy, -5);
        }
    }
}

// The element form gives a library without a tile one over the white texture, even when the
// frame has no page to draw from.
TEST_F(TileLibFramesTest, TheElementFormGivesALibraryWithoutATileAWhiteOne)
{
    vtest::TextureRecordingBackend backend; // makes the white texture
    r2::Tile* white = r2::Tile::fromWhiteTexture();
    ASSERT_NE(white, nullptr);
    TileLib pageless;
    pageless.addFrame("f", 0, 1, 2, 3, 4, 0, 0, 3, 4);
    ASSERT_EQ(pageless.tile, nullptr);
    r2::BatchElem elem(nullptr);
    Vantu::Texture* before = elem.tile->texture;
    pageless.applyFrameToElem(&elem, "f", 0, 0, 0);
    ASSERT_NE(pageless.tile, nullptr);
    EXPECT_EQ(pageless.tile->texture, white->texture);
    EXPECT_FALSE(pageless.tile->ownsTexture());
    EXPECT_EQ(elem.tile->texture, before) << "no page: the element's tile is left alone";
    r2::Tile::destroy(white);
    r2::Tile::destroy(pageless.tile);
    pageless.tile = nullptr;
    r2::Tile::releaseColorTextures();
}

// Libraries that share a cached page: releasing one leaves the page to the others.
TEST_F(TileLibFramesTest, ASharedPageIsReleasedByTheLastLibraryHoldingIt)
{
    TileLib other;
    ASSERT_TRUE(other.addPage("p.png", 0, false));
    TileLib* copy = m_lib->clone(nullptr);
    Vantu::Texture* page = m_lib->pages[0];
    ASSERT_EQ(other.pages[0], page);
    m_lib->releaseTexture();
    other.releaseTexture();
    EXPECT_TRUE(m_cache.released.empty()) << "the clone still holds it";
    EXPECT_EQ(m_lib->texture, nullptr);
    EXPECT_EQ(other.pageTiles[0]->texture, nullptr);
    EXPECT_EQ(copy->pageTiles[0]->texture, page);
    copy->releaseTexture();
    EXPECT_EQ(m_cache.released, (std::vector<Vantu::Texture*>{page}));
    delete copy;
}

TEST_F(TileLibFramesTest, AliasesClonesAndSearch)
{
    m_lib->addFrame("hero/run", 0, 1, 1, 4, 4, 0, 0, 4, 4);
    m_lib->addFrame("Run", 0, 2, 2, 4, 4, 0, 0, 4, 4);
    m_lib->addFrame("zeta", 0, 3, 3, 4, 4, 0, 0, 4, 4);

    // An alias never replaces a real group; an earlier alias is replaced in place.
    m_lib->aliasGroup("Run", "hero/run");
    EXPECT_EQ(m_lib->getFrame("Run", 0)->x, 2);
    m_lib->aliasGroup("short", "hero/run");
    TileGroup* held = m_lib->getGroup("short");
    m_lib->aliasGroup("short", "zeta");
    EXPECT_EQ(m_lib->getGroup("short"), held);
    EXPECT_EQ(held->frames[0].x, 3);
    EXPECT_EQ(held->owner, nullptr);

    EXPECT_STREQ(m_lib->findGroupName("RUN"), "Run") << "ascending byte order: capitals first";
    EXPECT_STREQ(m_lib->findGroupName("ort"), "short");
    EXPECT_EQ(m_lib->findGroupName("nothing"), nullptr);
    EXPECT_FALSE(m_lib->hasGroupLike("nothing"));
    TileGroup* found = nullptr;
    m_lib->findGroup("zet", &found);
    EXPECT_EQ(found, m_lib->getGroup("zeta"));

    m_lib->name = "cloned.xml";
    m_lib->defaultFrameRate = 10;
    m_lib->addTag("t");
    TileLib* copy = m_lib->clone(nullptr);
    EXPECT_EQ(std::count(TileLib::libraries().begin(), TileLib::libraries().end(), copy), 0)
        << "the clone is unregistered";
    EXPECT_EQ(copy->name, "cloned.xml");
    EXPECT_EQ(copy->defaultFrameRate, 10);
    EXPECT_EQ(copy->getGroup("zeta")->owner, copy);
    EXPECT_EQ(copy->getGroup("short")->owner, nullptr);
    EXPECT_EQ(copy->pages, m_lib->pages);
    ASSERT_EQ(copy->pageTiles.size(), 1u);
    EXPECT_NE(copy->pageTiles[0], m_lib->pageTiles[0]);
    EXPECT_EQ(copy->joinTags(), "t");
    EXPECT_EQ(m_lib->clone(m_lib), m_lib);
    EXPECT_EQ(m_lib->groups.size(), 4u);
    delete copy;
}

TEST_F(TileLibFramesTest, DestroyedLibrariesGiveTheirTilesBack)
{
    rs::Pool<r2::Tile>& pool = rd::Pools::tile.get();
    const size_t before = pool.active.size();
    auto* lib = new TileLib();
    lib->addPage("p.png", 0, false);
    lib->addPage("p.png", 0, false);
    EXPECT_EQ(pool.active.size(), before + 2);
    delete lib;
    EXPECT_EQ(pool.active.size(), before);
    EXPECT_TRUE(m_cache.released.empty()) << "pages stay with the texture cache";
}

TEST_F(TileLibFramesTest, TileReferencesAlwaysHoldATileAndFollowTheirPath)
{
    vtest::TextureRecordingBackend backend; // makes the white texture
    m_lib->name = "refs.xml";
    m_lib->addFrame("trim", 0, 16, 8, 10, 10, 0, 0, 10, 10);
    {
        rd::TileRef ref;
        ASSERT_NE(ref.tile, nullptr);
        ref.set("trim", nullptr);
        EXPECT_STREQ(ref.lib.c_str(), "");
        ASSERT_NE(ref.tile, nullptr) << "no library: the white tile";
        ref.set("none", m_lib);
        ASSERT_NE(ref.tile, nullptr) << "no such group: the white tile";
        ref.set("trim", m_lib);
        EXPECT_STREQ(ref.lib.c_str(), "refs.xml");
        EXPECT_EQ(ref.tile->x, 16);
        EXPECT_EQ(ref.getLib(), m_lib);

        // Assignment brings the other's path, and the library it names.
        TileLib other;
        other.name = "other.xml";
        rd::TileRef second;
        second.set("x", &other);
        second.getLib();
        second = ref;
        EXPECT_EQ(second.library, nullptr) << "found again from the path, not copied";
        EXPECT_EQ(second.getLib(), m_lib);
        EXPECT_EQ(second.tile->x, 16);
        // A source whose cache disagrees with its path (a path set by hand) hands on its path.
        rd::TileRef stale;
        stale.set("trim", m_lib);
        stale.lib = "other.xml";
        rd::TileRef third;
        third = stale;
        EXPECT_EQ(third.getLib(), &other);
        rd::TileRef copied(ref);
        EXPECT_NE(copied.tile, ref.tile);
        EXPECT_EQ(copied.library, m_lib);

        rd::Vars vars;
        EXPECT_FALSE(second.readVars(vars));
        ref.writeVars(vars);
        vars.setString("lib", "other.xml");
        EXPECT_TRUE(second.readVars(vars));
        EXPECT_STREQ(second.group.c_str(), "trim");
        EXPECT_EQ(second.getLib(), &other) << "the cache follows the path";

        // Read back with a library that cannot be had: the tile stays.
        Vantu::JsonDocument doc;
        ASSERT_TRUE(Vantu::parseJson(doc, R"({"ref": {"lib": "missing.xml", "group": "g"}})"));
        Vantu::JReader reader(doc);
        const double x = ref.tile->x;
        ref.serialize(reader, "ref");
        EXPECT_STREQ(ref.lib.c_str(), "missing.xml");
        ASSERT_NE(ref.tile, nullptr);
        EXPECT_EQ(ref.tile->x, x);
        EXPECT_EQ(ref.library, nullptr);

        // Written and read back into a reference on the same library.
        ref.set("trim", m_lib);
        Vantu::JWriter writer;
        ref.serialize(writer, "ref");
        std::string text;
        ASSERT_TRUE(writer.toString(text, false));
        Vantu::JsonDocument back;
        ASSERT_TRUE(Vantu::parseJson(back, text));
        rd::TileRef read;
        Vantu::JReader reader2(back);
        read.serialize(reader2, "ref");
        EXPECT_EQ(read.getLib(), m_lib);
        EXPECT_EQ(read.tile->x, 16);
    }
    r2::Tile::releaseColorTextures();
}

} // namespace
