// Every call-out of the framework's services (pools, object files, the frame's tweener, sheet
// hosts, conditions, the language signal) and of the rich text, tried with a callback that ends
// what the call-out touches afterwards: the object itself, its owner or parent, or another party
// of the same walk. Run under the sanitizers, a row fails when anything freed is touched; each
// row then checks that what survived still works. One row per call-out listed in
// tools/callouts/inventory/.

#include "dev/libs/r/r2/BatchSupport.h"
#include "dev/libs/r/ri18n/SheetFixture.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "highlevel_cpp/4-ecs/JReflect.h"
#include "r2/Node.h"
#include "r2/NodeWatch.h"
#include "r2/Scene.h"
#include "rd/Font.h"
#include "rd/Tweener.h"
#include "ri18n/CondEval.h"
#include "ri18n/DialogSheets.h"
#include "ri18n/Languages.h"
#include "ri18n/ParseTSVHost.h"
#include "ri18n/RichText.h"
#include "rs/Framework.h"
#include "rs/JsonObjectFiles.h"
#include "rs/Pool.h"
#include "rs/ResourceHelpers.h"
#include "rs/Timer.h"
#include "support/FixtureFont.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace callout_sweep_services {

using ri18n::RichText;

struct Row
{
    const char* label;
    // Runs the call-out with a callback that ends something; true when the survivors work.
    std::function<bool()> run;
};

std::unique_ptr<rd::Font> makeFont()
{
    vtest::FixtureFontDesc desc;
    desc.ids = vtest::glyphIds({' ', '<', '>', '/', '=', '"', '*'}, {{'a', 'z'}, {'A', 'Z'}, {'0', '9'}});
    auto font = std::make_unique<rd::Font>("fonts/fixture.fnt", r2::SF_BASIC);
    font->setPageSource(vtest::kBarePages<128>);
    const std::string text = vtest::fixtureFontText(desc);
    EXPECT_TRUE(font->loadFromMemory(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size())))
        << font->getLoadError();
    return font;
}

// The frame harness, a private data folder and the localisation state, over the batch fixture
// the texts need.
class CalloutSweepServices : public btest::BatchFixture
{
protected:
    void SetUp() override
    {
        BatchFixture::SetUp();
        rs::resetFramework();
        rtest::g_fakeTicks = 1000;
        rs::Timer::setCounter(&rtest::fakeCounter);
        m_root = vtest::tempRoot() + "/callout-sweep-services";
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root);
        m_files.init();
        m_files.setBasePath(m_root);
        rtest::resetLocalisation();
        m_font = makeFont();
        rs::defaultFont = m_font.get();
    }
    void TearDown() override
    {
        RichText::promptProvider = nullptr;
        rs::fileCache.enabled = false;
        rtest::resetLocalisation();
        rs::defaultFont = nullptr;
        m_font->unload();
        m_font.reset();
        rs::resetFramework();
        rs::Timer::setCounter(nullptr);
        BatchFixture::TearDown();
    }

    static void sweep(const std::vector<Row>& rows)
    {
        for (const Row& row : rows)
        {
            SCOPED_TRACE(row.label);
            EXPECT_TRUE(row.run()) << row.label;
        }
    }

    void write(const std::string& name, const std::string& bytes) const
    {
        const std::string path = m_root + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    void setTime(const std::string& name, int seconds) const
    {
        std::filesystem::last_write_time(m_root + "/" + name,
                                         std::filesystem::file_time_type(std::chrono::seconds(seconds)));
    }

    rtest::FakeInput m_input;
    std::string m_root;
    Vantu::WinFileMgr m_files;
    std::unique_ptr<rd::Font> m_font;
};

// ---- Pools ----------------------------------------------------------------------------------

struct Item
{
    static int alive;
    Item() { ++alive; }
    ~Item() { --alive; }
};
int Item::alive = 0;

int countOf(const Vantu::vector<Item*>& list, const Item* item)
{
    return static_cast<int>(std::count(list.begin(), list.end(), item));
}

// No object on both lists or twice on one, and the pool still hands out distinct objects.
bool poolStillWorks(rs::Pool<Item>& pool)
{
    for (Item* a : pool.active)
    {
        if (countOf(pool.active, a) != 1 || countOf(pool.pooled, a) != 0)
            return false;
    }
    for (Item* p : pool.pooled)
    {
        if (countOf(pool.pooled, p) != 1)
            return false;
    }
    pool.cleaner = pool.onAlloc = pool.onRelease = nullptr;
    pool.factory = nullptr;
    pool.releaseAll();
    std::vector<Item*> again;
    for (int i = 0; i < 4; ++i)
        again.push_back(pool.alloc());
    std::sort(again.begin(), again.end());
    const bool distinct = std::unique(again.begin(), again.end()) == again.end();
    pool.releaseAll();
    return distinct && pool.active.empty();
}

TEST_F(CalloutSweepServices, Pools)
{
    sweep({
        {"alloc: the cleaner hands out another object",
         [] {
             rs::Pool<Item> pool;
             Item* inner = nullptr;
             bool nested = false;
             pool.cleaner = [&](Item*) {
                 if (nested)
                     return;
                 nested = true;
                 inner = pool.alloc();
             };
             Item* outer = pool.alloc();
             return outer != inner && countOf(pool.active, outer) == 1 && countOf(pool.active, inner) == 1 &&
                    poolStillWorks(pool);
         }},
        {"alloc: onAlloc takes back an object handed out earlier",
         [] {
             rs::Pool<Item> pool;
             Item* earlier = pool.alloc();
             bool done = false;
             pool.onAlloc = [&](Item*) {
                 if (!done)
                 {
                     done = true;
                     pool.release(earlier);
                 }
             };
             Item* outer = pool.alloc();
             return outer != earlier && countOf(pool.pooled, earlier) == 1 && countOf(pool.active, earlier) == 0 &&
                    countOf(pool.active, outer) == 1 && poolStillWorks(pool);
         }},
        {"build: the factory hands out another object",
         [] {
             rs::Pool<Item> pool;
             Item* inner = nullptr;
             bool nested = false;
             pool.factory = [&]() -> Item* {
                 if (!nested)
                 {
                     nested = true;
                     inner = pool.alloc();
                 }
                 return new Item();
             };
             Item* outer = pool.alloc();
             return inner && outer != inner && pool.active.size() == 2u && poolStillWorks(pool);
         }},
        {"release: onRelease hands out an object and takes back another",
         [] {
             rs::Pool<Item> pool;
             Item* other = pool.alloc();
             Item* object = pool.alloc();
             Item* made = nullptr;
             pool.onRelease = [&](Item* item) {
                 if (item != object || made)
                     return;
                 made = pool.alloc();
                 pool.release(other);
             };
             pool.release(object);
             return made && countOf(pool.pooled, object) == 1 && countOf(pool.pooled, other) == 1 &&
                    countOf(pool.active, made) == 1 && poolStillWorks(pool);
         }},
        {"release: the cleaner takes the same object back again",
         [] {
             rs::Pool<Item> pool;
             Item* object = pool.alloc();
             int depth = 0;
             pool.cleaner = [&](Item* item) {
                 if (depth++ == 0)
                     pool.release(item);
             };
             pool.release(object);
             return countOf(pool.pooled, object) == 1 && pool.active.empty() && poolStillWorks(pool);
         }},
        {"~Pool: the disposer hands another object back",
         [] {
             const int before = Item::alive;
             {
                 rs::Pool<Item> pool;
                 pool.preallocate(1);
                 Item* handedOut = pool.alloc();
                 pool.preallocate(1);
                 pool.disposer = [&pool, &handedOut](Item* item) {
                     if (handedOut)
                     {
                         Item* back = handedOut;
                         handedOut = nullptr;
                         pool.release(back);
                     }
                     delete item;
                 };
             }
             // Both the waiting object and the one handed back while the pool ended were freed.
             return Item::alive == before;
         }},
    });
}

// ---- JSON object files ----------------------------------------------------------------------

struct Settings
{
    int32_t count = 0;
    std::string name;
    void visit(Vantu::JReflect& v)
    {
        v.visitI32(count, "count");
        v.visitString(name, "name");
    }
};

TEST_F(CalloutSweepServices, JsonObjectFiles)
{
    rs::fileCache.enabled = true;
    sweep({
        {"load: the visit saves the same file anew, replacing the cached copy",
         [] {
             Settings first{1, "first"};
             EXPECT_TRUE(rs::saveJsonObject([&](Vantu::JReflect& v) { first.visit(v); }, "sweep", "a.json"));
             Settings read;
             Settings replacing{2, "second"};
             const bool loaded = rs::loadJsonObject(
                 [&](Vantu::JReflect& v) {
                     EXPECT_TRUE(
                         rs::saveJsonObject([&](Vantu::JReflect& w) { replacing.visit(w); }, "sweep", "a.json"));
                     read.visit(v);
                 },
                 "sweep", "a.json");
             Settings again;
             const bool reloaded = rs::loadJsonObject([&](Vantu::JReflect& v) { again.visit(v); }, "sweep", "a.json");
             return loaded && read.count == 1 && read.name == "first" && reloaded && again.count == 2 &&
                    again.name == "second";
         }},
        {"save: the visit loads and saves the same file",
         [] {
             Settings first{1, "first"};
             EXPECT_TRUE(rs::saveJsonObject([&](Vantu::JReflect& v) { first.visit(v); }, "sweep", "b.json"));
             Settings outer{3, "outer"};
             Settings inner{4, "inner"};
             Settings seen;
             const bool saved = rs::saveJsonObject(
                 [&](Vantu::JReflect& v) {
                     EXPECT_TRUE(rs::loadJsonObject([&](Vantu::JReflect& r) { seen.visit(r); }, "sweep", "b.json"));
                     EXPECT_TRUE(rs::saveJsonObject([&](Vantu::JReflect& w) { inner.visit(w); }, "sweep", "b.json"));
                     outer.visit(v);
                 },
                 "sweep", "b.json");
             Settings after;
             const bool reloaded = rs::loadJsonObject([&](Vantu::JReflect& v) { after.visit(v); }, "sweep", "b.json");
             return saved && seen.count == 1 && reloaded && after.count == 3 && after.name == "outer";
         }},
    });
}

// ---- The frame's tweener --------------------------------------------------------------------

TEST_F(CalloutSweepServices, FrameTweener)
{
    sweep({
        {"enterFrame: a tween's end deletes the node it moved and that node's parent",
         [] {
             rs::enterFrame();
             if (!rs::tweener)
                 return false;
             auto* scene = new r2::Scene();
             auto* parent = new r2::Node(scene);
             auto* moved = new r2::Node(parent);
             auto* survivor = new r2::Node(scene);
             r2::NodeWatch parentWatch(parent), movedWatch(moved);
             rd::Tween* ending = rs::tweener->create(moved, rs::VX, 10.0, rd::TLinear, 10, false);
             ending->onEnd = [&parent](rs::ITweenable*) {
                 delete parent;
                 parent = nullptr;
             };
             rtest::advanceMs(50);
             rs::enterFrame();
             // The next frame still moves the survivor.
             rs::tweener->create(survivor, rs::VX, 5.0, rd::TLinear, 10, false);
             rtest::advanceMs(50);
             rs::enterFrame();
             rtest::advanceMs(50);
             rs::enterFrame();
             const bool ok = !parentWatch.get() && !movedWatch.get() && survivor->x == 5.0;
             scene->destroy();
             return ok;
         }},
    });
}

// ---- Sheet hosts ----------------------------------------------------------------------------

TEST_F(CalloutSweepServices, SheetHosts)
{
    sweep({
        {"update: a row callback frees every host",
         [this] {
             int rows = 0;
             bool freeAll = false;
             ParseTSVHost::create("sweep.tsv", [&](ParseTSVHost::Row&) {
                 ++rows;
                 if (freeAll)
                 {
                     freeAll = false;
                     ParseTSVHost::destroyAll();
                 }
             });
             write("sweep.tsv", "id\ten\na\tA");
             setTime("sweep.tsv", 1000);
             freeAll = true;
             rs::updateProcesses(0.2);
             rs::updateProcesses(0.2);
             // A host made after still reads its sheet.
             int later = 0;
             ParseTSVHost* host = ParseTSVHost::create("sweep.tsv", [&](ParseTSVHost::Row&) { ++later; });
             return rows >= 1 && !freeAll && host && later == 2 && ParseTSVHost::find("sweep.tsv") == host;
         }},
        {"create: a row callback of the host's next parse frees every host",
         [this] {
             write("again.tsv", "id\ten\nb\tB");
             ParseTSVHost::create("again.tsv", [](ParseTSVHost::Row&) {});
             bool freed = false;
             ParseTSVHost* same = ParseTSVHost::create("again.tsv", [&](ParseTSVHost::Row&) {
                 if (!freed)
                 {
                     freed = true;
                     ParseTSVHost::destroyAll();
                 }
             });
             rs::updateProcesses(0.2);
             int later = 0;
             ParseTSVHost* host = ParseTSVHost::create("again.tsv", [&](ParseTSVHost::Row&) { ++later; });
             return freed && same == nullptr && host && later == 2;
         }},
        {"deliver: a row callback takes the row's cells away",
         [] {
             std::vector<ParseTSVHost::Row> rows;
             const std::string text = "a\tb\tc\nd\te\nf";
             ParseTSVHost::parseText(text.data(), text.size(), [&](ParseTSVHost::Row& row) {
                 rows.push_back(std::move(row));
                 row.clear();
             });
             return rows == std::vector<ParseTSVHost::Row>{{"a", "b", "c"}, {"d", "e"}, {"f"}};
         }},
    });
}

// ---- Conditions -----------------------------------------------------------------------------

// A line whose trigger a hook replaces during its own test, and the hook kinds that can do it.
enum class Hook
{
    Call,
    Node,
    Var,
};

bool triggerReplacedDuringItsTest(Hook hook, const char* trigger)
{
    auto line = std::make_unique<ri18n::DialogLine>();
    line->setTrigger(trigger);
    ri18n::CondContext context;
    bool replaced = false;
    const auto replace = [&] {
        if (!replaced)
        {
            replaced = true;
            line->setTrigger("ready");
        }
        return std::any(1);
    };
    switch (hook)
    {
    case Hook::Call: context.callHook = [&](const char*, const ri18n::AnyVec&) { return replace(); }; break;
    case Hook::Node:
        // Asked only without a call hook.
        context.callHook = nullptr;
        context.nodeHook = [&](const ri18n::CondNode&) { return replace(); };
        break;
    case Hook::Var: context.varHook = [&](const char*) { return replace(); }; break;
    }
    const bool first = line->checkTrigger(context);
    // The new trigger is what the next test reads.
    ri18n::CondContext ready;
    ready.varHook = [](const char* name) { return std::any(std::string(name) == "ready" ? 1 : 0); };
    const bool next = line->checkTrigger(ready);
    ri18n::CondContext notReady;
    const bool nextFalse = line->checkTrigger(notReady);
    return replaced && first && next && !nextFalse;
}

TEST_F(CalloutSweepServices, Conditions)
{
    sweep({
        {"evalNode: a call hook replaces the condition being tested",
         [] { return triggerReplacedDuringItsTest(Hook::Call, "f(1) == 1 && f(2) == 1"); }},
        {"evalNode: a node hook replaces the condition being tested",
         [] { return triggerReplacedDuringItsTest(Hook::Node, "f() == 1 && g() == 1"); }},
        {"evalNode: a variable hook replaces the condition being tested",
         [] { return triggerReplacedDuringItsTest(Hook::Var, "x == 1 && y == 1"); }},
        {"evalNode: a call hook frees the line being tested",
         [] {
             auto* line = new ri18n::DialogLine();
             line->setTrigger("f(1) == 1 && f(2) == 1");
             ri18n::CondContext context;
             int calls = 0;
             context.callHook = [&](const char*, const ri18n::AnyVec&) {
                 if (++calls == 1)
                 {
                     delete line;
                     line = nullptr;
                 }
                 return std::any(1);
             };
             const bool result = line->checkTrigger(context);
             return result && calls == 2 && !line;
         }},
    });
}

// ---- The language signal --------------------------------------------------------------------

TEST_F(CalloutSweepServices, LanguageSignal)
{
    sweep({
        {"setMainLanguage: a handler deletes the text of the next handler and switches again",
         [this] {
             auto* scene = new r2::Scene();
             auto* text = new RichText(m_font.get(), "hello", scene);
             int switches = 0;
             rd::Sig::Handler* second = nullptr;
             rd::Sig::Handler* first = ri18n::onLanguageChanged.add([&] {
                 ++switches;
                 if (text)
                 {
                     delete text;
                     text = nullptr;
                     ri18n::onLanguageChanged.remove(second);
                     second = nullptr;
                     EXPECT_TRUE(ri18n::setMainLanguage("en"));
                 }
             });
             second = ri18n::onLanguageChanged.add([&] { text->setMarkup("bonjour"); });
             const bool switched = ri18n::setMainLanguage("fr");
             // The next change is dispatched to the handler left.
             const int before = switches;
             const bool again = ri18n::setMainLanguage("fr");
             ri18n::onLanguageChanged.remove(first);
             scene->destroy();
             return switched && again && switches == before + 1 && ri18n::mainLanguage == "fr";
         }},
        {"initLanguage: a handler deletes a text and sets another language",
         [this] {
             auto* scene = new r2::Scene();
             auto* text = new RichText(m_font.get(), "hello", scene);
             r2::NodeWatch watch(text);
             ri18n::languageInitialised = false;
             ri18n::systemLanguageApplied = false;
             rd::Sig::Handler* handler = ri18n::onLanguageChanged.add([&] {
                 if (!text)
                     return;
                 delete text;
                 text = nullptr;
                 EXPECT_TRUE(ri18n::setMainLanguage("fr"));
             });
             ri18n::initLanguage(std::string("en"));
             ri18n::onLanguageChanged.remove(handler);
             const bool ok = !watch.get() && ri18n::languageInitialised && ri18n::systemLanguageApplied &&
                             ri18n::mainLanguage == "fr" && ri18n::setMainLanguage("en");
             scene->destroy();
             return ok;
         }},
    });
}

// ---- Rich texts -----------------------------------------------------------------------------

enum class Ender
{
    DeleteSelf,
    DestroySelf,
    Parent,
    Scene,
};

const char* enderName(Ender e)
{
    switch (e)
    {
    case Ender::DeleteSelf: return "deletes the text";
    case Ender::DestroySelf: return "destroys the text";
    case Ender::Parent: return "destroys its parent";
    case Ender::Scene: return "destroys its scene";
    }
    return "?";
}

// A scene with a holder of the text under test and a sibling, a bystander beside the holder,
// and a witness in a scene of its own.
struct World
{
    explicit World(rd::Font* f)
        : font(f), sibling(new RichText(font, "sib", holder)), bystander(new RichText(font, "by", scene)),
          witness(new RichText(font, "wit", otherScene))
    {
    }

    void end(Ender how)
    {
        switch (how)
        {
        case Ender::DeleteSelf: delete subject; break;
        case Ender::DestroySelf: subject->destroy(); break;
        case Ender::Parent: holder->destroy(); break;
        case Ender::Scene: scene->destroy(); break;
        }
    }

    // What ended has ended, and the survivors update and build on the next frame.
    bool aftermath(Ender how, r2::NodeWatch& subjectWatch)
    {
        for (r2::Scene* s : {sceneWatch.as<r2::Scene>(), otherScene})
        {
            if (s)
                s->update(1.0 / 60.0);
        }
        bool ok = subjectWatch.get() == nullptr;
        const bool holderGone = how == Ender::Parent || how == Ender::Scene;
        ok = ok && (holderWatch.get() == nullptr) == holderGone && (siblingWatch.get() == nullptr) == holderGone;
        ok = ok && (sceneWatch.get() == nullptr) == (how == Ender::Scene);
        for (RichText* t : {siblingWatch.as<RichText>(), bystanderWatch.as<RichText>(), witness})
        {
            if (!t)
                continue;
            t->setMarkup("next *one*");
            ok = ok && t->getNbElems() > 0;
        }
        if (r2::Scene* s = sceneWatch.as<r2::Scene>())
            s->destroy();
        otherScene->destroy();
        return ok;
    }

    rd::Font* font;
    r2::Scene* scene = new r2::Scene();
    r2::Node* holder = new r2::Node(scene);
    r2::Scene* otherScene = new r2::Scene();
    RichText* subject = nullptr;
    RichText* sibling;
    RichText* bystander;
    RichText* witness;
    r2::NodeWatch holderWatch{holder};
    r2::NodeWatch sceneWatch{scene};
    r2::NodeWatch siblingWatch{sibling};
    r2::NodeWatch bystanderWatch{bystander};
};

// A site of the rich text: the markup it starts with, and the operation that reaches the site
// with a handler that calls end (which ends something at its first call).
struct TextSite
{
    const char* label;
    const char* markup;
    std::function<void(RichText&, const std::function<void()>& end)> run;
};

void rebuildEnds(RichText& t, const std::function<void()>& end)
{
    t.onRebuilt.add([end] { end(); });
}

TEST_F(CalloutSweepServices, RichTexts)
{
    using End = const std::function<void()>&;
    const TextSite sites[] = {
        {"setTextColor: a rebuild handler ends the text", "ab *cd*",
         [](RichText& t, End end) {
             rebuildEnds(t, end);
             t.setTextColor(r::Color(0, 1, 0, 1));
         }},
        {"setMarkup: a rebuild handler ends the text", "ab",
         [](RichText& t, End end) {
             rebuildEnds(t, end);
             t.setMarkup("cd *ef*");
         }},
        {"setText: a rebuild handler ends the text", "ab",
         [](RichText& t, End end) {
             rebuildEnds(t, end);
             // What it gives is read: an ended text gives an empty one.
             EXPECT_LE(std::string(t.setText("cd")).size(), 2u);
         }},
        {"update: an agent of the text ends it", "ab",
         [](RichText& t, End end) {
             t.agents.addAnon([end](double) { end(); });
             t.update(1.0 / 60.0);
         }},
        {"walk: an emphasis handler ends the text", "ab",
         [](RichText& t, End end) {
             t.onEmStart = end;
             t.setMarkup("gh *ij* kl");
         }},
        {"walk: a glyph handler ends the text", "ab",
         [](RichText& t, End end) {
             t.onGlyph = [end](r2::BatchElem*) { end(); };
             t.setMarkup("gh *ij* <b>kl</b> mn");
         }},
        {"walk: a tag handler ends the text", "ab",
         [](RichText& t, End end) {
             t.onTagOpen = [end](const char*, ri18n::AstNode*) { end(); };
             t.setMarkup("gh <b>ij</b> kl");
         }},
        {"openTag: an em tag's start handler ends the text", "ab",
         [](RichText& t, End end) {
             t.onEmStart = end;
             t.setMarkup("gh <em>ij</em> kl");
         }},
        {"closeTag: an em tag's end handler ends the text", "ab",
         [](RichText& t, End end) {
             t.onEmEnd = end;
             t.setMarkup("gh <em>ij</em> kl");
         }},
        {"openTag: a strong tag's start handler ends the text", "ab",
         [](RichText& t, End end) {
             t.onStrongStart = end;
             t.setMarkup("gh <strong>ij</strong> kl");
         }},
        {"closeTag: a strong tag's end handler ends the text", "ab",
         [](RichText& t, End end) {
             t.onStrongEnd = end;
             t.setMarkup("gh <strong>ij</strong> kl");
         }},
        {"placePrompt: the prompt provider ends the text", "ab",
         [](RichText& t, End end) {
             RichText::promptProvider = [end](const char*, RichText::PromptRequest&) { end(); };
             t.setMarkup("gh <action id=\"jump\"/> kl");
         }},
        {"transformSentences: the change ends the text", "ab *cd* ef",
         [](RichText& t, End end) {
             t.transformSentences([end](std::string& s) {
                 end();
                 s += "!";
             });
         }},
    };
    const Ender enders[] = {Ender::DeleteSelf, Ender::DestroySelf, Ender::Parent, Ender::Scene};
    for (const TextSite& site : sites)
    {
        for (Ender how : enders)
        {
            SCOPED_TRACE(std::string(site.label) + ", the handler " + enderName(how));
            World w(m_font.get());
            w.subject = new RichText(m_font.get(), site.markup, w.holder);
            r2::NodeWatch subject(w.subject);
            int calls = 0;
            const std::function<void()> end = [&w, &calls, how] {
                if (++calls == 1)
                    w.end(how);
            };
            site.run(*w.subject, end);
            EXPECT_GE(calls, 1) << "the operation reaches its handler";
            EXPECT_TRUE(w.aftermath(how, subject)) << site.label;
            RichText::promptProvider = nullptr;
        }
    }
}

// Each handler of a build ends the text (or its parent or scene) and then reads its own captures:
// the handler must still be alive until it returns.
TEST_F(CalloutSweepServices, RichTextBuildHandlersReadTheirCapturesAfterEndingTheText)
{
    using Arm = std::function<void(RichText&, const std::function<void()>& end)>;
    struct Row
    {
        const char* handler;
        Arm arm;
    };
    const auto plain = [](Vantu::HeldFn<void()> RichText::*member) {
        return [member](RichText& t, const std::function<void()>& end) { t.*member = [end] { end(); }; };
    };
    const auto named = [](Vantu::HeldFn<void(const char*)> RichText::*member) {
        return [member](RichText& t, const std::function<void()>& end) { t.*member = [end](const char*) { end(); }; };
    };
    const Row rows[] = {
        {"build start", plain(&RichText::onBuildStart)},
        {"build end", plain(&RichText::onBuildEnd)},
        {"emphasis start", plain(&RichText::onEmStart)},
        {"emphasis end", plain(&RichText::onEmEnd)},
        {"strong start", plain(&RichText::onStrongStart)},
        {"strong end", plain(&RichText::onStrongEnd)},
        {"event", named(&RichText::onEvent)},
        {"conditional event", named(&RichText::onCondEvent)},
        {"unique event", named(&RichText::onUniqueEvent)},
        {"conditional unique event", named(&RichText::onCondUniqueEvent)},
        {"important event", named(&RichText::onImportantEvent)},
        {"tag from", named(&RichText::onTagFrom)},
        {"script", named(&RichText::onScript)},
        {"tag close", named(&RichText::onTagClose)},
        {"tag open",
         [](RichText& t, const std::function<void()>& end) {
             t.onTagOpen = [end](const char*, ri18n::AstNode*) { end(); };
         }},
    };
    const Ender enders[] = {Ender::DeleteSelf, Ender::DestroySelf, Ender::Parent, Ender::Scene};
    for (const Row& row : rows)
    {
        for (Ender how : enders)
        {
            SCOPED_TRACE(std::string(row.handler) + ", the handler " + enderName(how));
            World w(m_font.get());
            w.subject = new RichText(m_font.get(), "ab", w.holder);
            r2::NodeWatch subject(w.subject);
            int calls = 0;
            auto after = std::make_shared<int>(0);
            const std::function<void()> end = [&w, &calls, how, after] {
                if (++calls != 1)
                    return;
                w.end(how);
                ++*after; // read once the text is ended: the running handler still holds it
            };
            row.arm(*w.subject, end);
            w.subject->setMarkup("[a][?b]{c}{?d}[!e][>f]|g|<t>*h* <strong>i</strong></t> j");
            EXPECT_EQ(*after, 1) << "the build reaches its handler";
            EXPECT_TRUE(w.aftermath(how, subject)) << row.handler;
        }
    }
}

// The prompt provider is shared by every rich text: one that clears or replaces itself frees the
// running provider unless the text runs it from a copy.
TEST_F(CalloutSweepServices, RichTextPromptProviderReplacingItself)
{
    for (const bool replace : {false, true})
    {
        SCOPED_TRACE(replace ? "replaced" : "cleared");
        World w(m_font.get());
        w.subject = new RichText(m_font.get(), "ab", w.holder);
        auto after = std::make_shared<int>(0);
        RichText::promptProvider = [after, replace](const char*, RichText::PromptRequest&) {
            if (replace)
                RichText::promptProvider = [](const char*, RichText::PromptRequest&) {};
            else
                RichText::promptProvider = nullptr;
            ++*after; // read once the member no longer holds it
        };
        w.subject->setMarkup("gh <action id=\"jump\"/> kl");
        EXPECT_EQ(*after, 1);
        EXPECT_EQ(static_cast<bool>(RichText::promptProvider), replace);
        RichText::promptProvider = nullptr;
    }
}

// A change of the sentences that sets new content replaces the tree the change is walking.
TEST_F(CalloutSweepServices, RichTextContentReplacedByItsChange)
{
    auto* scene = new r2::Scene();
    auto* t = new RichText(m_font.get(), "ab *cd* ef", scene);
    int calls = 0;
    t->transformSentences([&](std::string& s) {
        if (++calls == 1)
            t->setMarkup("gh");
        s = "x"; // a different length: each sentence is changed on its own
    });
    EXPECT_STREQ(t->text.c_str(), "gh");
    t->setMarkup("next *one*");
    EXPECT_GT(t->getNbElems(), 0);
    scene->destroy();
}

} // namespace callout_sweep_services
