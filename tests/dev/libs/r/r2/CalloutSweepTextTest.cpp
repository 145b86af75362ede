// Handlers that end what the framework is still working on: a text's glyph and rebuild handlers
// during its setters, its automatic sizing and a style's chain of setters; a batch's and a
// sprite's draw hooks; a filter's handler before its capture. Each handler ends the node itself
// (destroyed or deleted), its parent or its scene, at every step of the operation in turn. Run
// under ASan: nothing freed is touched, the handler is not called again once the node ended, and
// the nodes that survive still update, lay out and draw on the next frame.

#include "r2/Batch.h"
#include "r2/Bitmap.h"
#include "r2/Filter.h"
#include "r2/NodeAgent.h"
#include "r2/NodeWatch.h"
#include "r2/RenderContext.h"
#include "r2/Scene.h"
#include "r2/Sprite.h"
#include "r2/Text.h"
#include "r2/Tile.h"
#include "rd/Agent.h"
#include "rd/Font.h"
#include "rd/StaticBatch.h"
#include "rd/Style.h"
#include "ri18n/Languages.h"
#include "ri18n/RichText.h"
#include "rs/Framework.h"

#include "dev/libs/r/r2/BatchSupport.h"
#include "dev/libs/r/r2/EndingSweepSupport.h"
#include "support/FixtureFont.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using r2::Text;

enum class Ender
{
    DestroySelf,
    DeleteSelf,
    Parent,
    Scene,
};

const char* enderName(Ender e)
{
    switch (e)
    {
    case Ender::DestroySelf: return "destroys itself";
    case Ender::DeleteSelf: return "deletes itself";
    case Ender::Parent: return "destroys its parent";
    case Ender::Scene: return "destroys its scene";
    }
    return "?";
}

constexpr Ender kEnders[] = {Ender::DestroySelf, Ender::DeleteSelf, Ender::Parent, Ender::Scene};

std::unique_ptr<rd::Font> makeFont()
{
    vtest::FixtureFontDesc desc;
    desc.ids = vtest::glyphIds({' '}, {{'a', 'z'}, {'A', 'Z'}, {'0', '9'}});
    auto font = std::make_unique<rd::Font>("fonts/fixture.fnt", r2::SF_BASIC);
    font->setPageSource(vtest::kBarePages<128>);
    const std::string text = vtest::fixtureFontText(desc);
    EXPECT_TRUE(font->loadFromMemory(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size())))
        << font->getLoadError();
    return font;
}

// Two scenes: the first holds a holder node with the node under test and a sibling, and a
// bystander beside the holder; the second a witness. Whatever survives is checked and freed.
struct World
{
    r2::Scene* scene = new r2::Scene();
    r2::Node* holder = new r2::Node(scene);
    r2::Node* subject = nullptr;
    Text* sibling = nullptr;
    Text* bystander = nullptr;
    r2::Scene* otherScene = new r2::Scene();
    Text* witness = nullptr;

    explicit World(rd::Font* font)
    {
        sibling = new Text(font, "sib", holder);
        bystander = new Text(font, "by", scene);
        witness = new Text(font, "wit", otherScene);
    }

    // The action a handler takes.
    void end(Ender how) const
    {
        switch (how)
        {
        case Ender::DestroySelf: subject->destroy(); break;
        case Ender::DeleteSelf: delete subject; break;
        case Ender::Parent: holder->destroy(); break;
        case Ender::Scene: scene->destroy(); break;
        }
    }
};

// What ended and what survives the world's ending, and that the survivors work.
void checkAftermath(World& w, Ender how, r2::NodeWatch& subject, r2::NodeWatch& holder, r2::NodeWatch& scene,
                    r2::NodeWatch& sibling, r2::NodeWatch& bystander)
{
    EXPECT_EQ(subject.get(), nullptr) << "the node under test ended";
    const bool holderGone = how == Ender::Parent || how == Ender::Scene;
    const bool sceneGone = how == Ender::Scene;
    EXPECT_EQ(holder.get() == nullptr, holderGone);
    EXPECT_EQ(sibling.get() == nullptr, holderGone);
    EXPECT_EQ(scene.get() == nullptr, sceneGone);
    EXPECT_EQ(bystander.get() == nullptr, sceneGone);
    // The next frame: the survivors update and lay out anew.
    for (r2::Scene* s : {scene.as<r2::Scene>(), w.otherScene})
    {
        if (s)
            s->update(1.0 / 60.0);
    }
    for (Text* t : {sibling.as<Text>(), bystander.as<Text>(), w.witness})
    {
        if (!t)
            continue;
        t->setText("next");
        EXPECT_GT(t->getNbElems(), 0) << "a survivor lays out";
    }
    if (r2::Scene* s = scene.as<r2::Scene>())
        s->destroy();
    w.otherScene->destroy();
}

class CalloutSweepText : public btest::BatchFixture
{
protected:
    void SetUp() override
    {
        BatchFixture::SetUp();
        m_font = makeFont();
        rs::defaultFont = m_font.get();
    }
    void TearDown() override
    {
        ri18n::texts.clear();
        rs::defaultFont = nullptr;
        m_font->unload();
        m_font.reset();
        BatchFixture::TearDown();
    }

    // A site: what the subject is, which of its handlers ends it, and the operation. The
    // handler ends the subject at its n-th call, for every n the operation reaches.
    enum class Handler
    {
        Rebuilt,
        Glyph,
    };
    struct Site
    {
        const char* name;
        Handler handler;
        std::function<Text*(World&, rd::Font*)> make;
        std::function<void(Text&)> operation;
    };

    void sweep(const Site& site, const std::vector<Ender>& enders)
    {
        for (Ender how : enders)
        {
            for (int n = 1;; ++n)
            {
                SCOPED_TRACE(std::string(site.name) + ", handler " + enderName(how) + " at call " + std::to_string(n));
                World w(m_font.get());
                Text* t = site.make(w, m_font.get());
                w.subject = t;
                r2::NodeWatch subject(t), holder(w.holder), scene(w.scene), sibling(w.sibling), bystander(w.bystander);
                int calls = 0;
                bool ended = false;
                auto onCall = [&w, &calls, &ended, n, how] {
                    EXPECT_FALSE(ended) << "no handler of an ended text runs";
                    if (++calls == n && !ended)
                    {
                        ended = true;
                        w.end(how);
                    }
                };
                if (site.handler == Handler::Rebuilt)
                    t->onRebuilt.add(onCall);
                else
                    t->onGlyph = [onCall](r2::BatchElem*) { onCall(); };
                site.operation(*t);
                if (!ended)
                {
                    // The operation is over before the n-th call: every step was tried.
                    EXPECT_GT(n, 1) << "the operation reaches its handler";
                    t->destroy();
                    w.scene->destroy();
                    w.otherScene->destroy();
                    break;
                }
                EXPECT_EQ(calls, n) << "the operation stops once the text ended";
                checkAftermath(w, how, subject, holder, scene, sibling, bystander);
            }
        }
    }

    std::unique_ptr<rd::Font> m_font;
};

Text* plainText(World& w, rd::Font* font)
{
    return new Text(font, "ab", w.holder);
}

// A text that wraps "abc abc abc" at the wrap width of one word.
Text* wrappingText(World& w, rd::Font* font)
{
    Text* t = new Text(font, "x", w.holder);
    t->setMaxWidth(40);
    return t;
}

// Every rebuilding setter of the chain but the font (fonts come from the library's files).
rd::Style fullStyle()
{
    rd::Style s;
    s.setFontAutosize(60, 20);
    s.setInt("font-size", 12);
    s.setColor("color", r::Color(1, 0, 0, 1));
    s.setDropShadow(1, 1, r::Color(0, 0, 0, 1));
    s.setOutline(1, r::Color(0, 0, 0, 1));
    s.setFloat("max-width", 100);
    s.setTextTransform(int32_t(rd::TextTransform::Uppercase));
    s.setInt("text-align", r2::ALIGN_CENTER);
    return s;
}

TEST_F(CalloutSweepText, TextSettersAndLayout)
{
    ri18n::mainLanguage = "en";
    ri18n::texts[Vantu::Str("greeting")].texts[Vantu::Str("en")].text.set("hello there");
    const std::vector<Ender> all(std::begin(kEnders), std::end(kEnders));
    const Site sites[] = {
        {"setText, rebuild handler", Handler::Rebuilt, plainText, [](Text& t) { t.setText("abcd"); }},
        {"setText, glyph handler", Handler::Glyph, plainText, [](Text& t) { t.setText("abcd"); }},
        {"setText wrapped, glyph handler", Handler::Glyph, wrappingText, [](Text& t) { t.setText("abc abc abc"); }},
        {"setTranslationKey, rebuild handler", Handler::Rebuilt, plainText,
         [](Text& t) { EXPECT_NE(t.setTranslationKey("greeting"), nullptr); }},
        {"setTranslationKey, glyph handler", Handler::Glyph, plainText,
         [](Text& t) { EXPECT_NE(t.setTranslationKey("greeting"), nullptr); }},
        {"autoSize, rebuild handler", Handler::Rebuilt, plainText, [](Text& t) { t.autoSize(30, 40, 4); }},
        {"autoSize, glyph handler", Handler::Glyph, plainText, [](Text& t) { t.autoSize(30, 40, 4); }},
    };
    for (const Site& site : sites)
        sweep(site, all);
}

// A node laid inline in a text goes at the text's next rebuild, dispose or reset: its destroy
// handler ends the text or its world meanwhile.
TEST_F(CalloutSweepText, InlinedChildEndingItsText)
{
    struct Op
    {
        const char* name;
        std::function<void(Text&)> run;
    };
    const Op ops[] = {
        {"setText", [](Text& t) { t.setText("abcd"); }},
        {"rebuild", [](Text& t) { t.rebuild(); }},
        {"dispose", [](Text& t) { t.dispose(); }},
        {"reset", [](Text& t) { t.reset(); }},
    };
    for (const Op& op : ops)
    {
        for (Ender how : kEnders)
        {
            SCOPED_TRACE(std::string(op.name) + ", inlined child " + enderName(how));
            World w(m_font.get());
            Text* t = new Text(m_font.get(), "ab", w.holder);
            w.subject = t;
            r2::NodeWatch subject(t), holder(w.holder), scene(w.scene), sibling(w.sibling), bystander(w.bystander);
            auto* inlined = new r2::Node(t);
            inlined->vars.setInt("r2::Text::inlined", 1);
            inlined->onDestroy.add([&w, how] { w.end(how); });
            op.run(*t);
            checkAftermath(w, how, subject, holder, scene, sibling, bystander);
        }
    }
}

// A node laid inline in a rich text whose hierarchy hooks end the text or its world as it
// joins the text (or leaves its old place in it).
TEST_F(CalloutSweepText, InlinedNodeHooksEndingTheText)
{
    using sweep::HookFn;
    for (const char* hook : {"enter", "exit"})
    {
        for (Ender how : kEnders)
        {
            SCOPED_TRACE(std::string(hook) + " hook " + enderName(how));
            World w(m_font.get());
            auto* t = new ri18n::RichText(m_font.get(), "ab", w.holder);
            w.subject = t;
            r2::NodeWatch subject(t), holder(w.holder), scene(w.scene), sibling(w.sibling), bystander(w.bystander);
            auto fn = std::make_shared<HookFn>();
            auto* node = new sweep::Hooked<r2::Node>(fn);
            if (std::string(hook) == "exit")
                t->addChild(node);
            const std::string wanted = hook;
            bool fired = false;
            *fn = [&w, &fired, how, wanted](const char* h, r2::Node*, r2::Node*) {
                if (fired || wanted != h)
                    return;
                fired = true;
                w.end(how);
            };
            t->addInline(node);
            *fn = nullptr;
            EXPECT_TRUE(fired) << "the hook ran";
            checkAftermath(w, how, subject, holder, scene, sibling, bystander);
        }
    }
}

TEST_F(CalloutSweepText, StyleChainOfSetters)
{
    const rd::Style style = fullStyle();
    const std::vector<Ender> all(std::begin(kEnders), std::end(kEnders));
    sweep({"Style::applyText, rebuild handler", Handler::Rebuilt, plainText, [&style](Text& t) { style.applyText(t); }},
          all);
    sweep({"Style::applyText, glyph handler", Handler::Glyph, plainText, [&style](Text& t) { style.applyText(t); }},
          all);
    sweep({"Text::applyStyle, rebuild handler", Handler::Rebuilt, plainText,
           [&style](Text& t) { t.applyStyle(style); }},
          all);
    // The rich text's own setters put their state back after the rebuild: the guard of the
    // chain keeps a destroyed text whole until the chain is over.
    const std::vector<Ender> destroying = {Ender::DestroySelf, Ender::Parent, Ender::Scene};
    sweep({"Style::applyRichText, rebuild handler", Handler::Rebuilt,
           [](World& w, rd::Font* font) -> Text* {
               return new ri18n::RichText(font, "ab <strong>cd</strong>", w.holder);
           },
           [&style](Text& t) { style.applyRichText(static_cast<ri18n::RichText&>(t)); }},
          destroying);
}

// A text's inline children end with its glyphs at each rebuild: a child's destroy handler ends the
// text, its parent or its scene while the text clears them.
TEST_F(CalloutSweepText, InlineChildEndsItsTextWhileTheGlyphsClear)
{
    const auto plain = [](World& w, rd::Font* font) -> Text* { return new Text(font, "ab", w.holder); };
    const auto rich = [](World& w, rd::Font* font) -> Text* {
        return new ri18n::RichText(font, "ab <strong>cd</strong>", w.holder);
    };
    struct Kind
    {
        const char* name;
        std::function<Text*(World&, rd::Font*)> make;
    };
    const Kind kinds[] = {{"text", plain}, {"rich text", rich}};
    for (const Kind& kind : kinds)
    {
        for (Ender how : kEnders)
        {
            SCOPED_TRACE(std::string(kind.name) + ", the first inline child " + enderName(how));
            World w(m_font.get());
            Text* t = kind.make(w, m_font.get());
            w.subject = t;
            r2::NodeWatch subject(t), holder(w.holder), scene(w.scene), sibling(w.sibling), bystander(w.bystander);
            int calls = 0;
            for (int i = 0; i < 2; ++i)
            {
                auto* child = new r2::Node(t);
                child->vars.setBool("r2::Text::inlined", true);
                if (i == 0)
                    child->onDestroy.add([&w, &calls, how] {
                        if (++calls == 1)
                            w.end(how);
                    });
            }
            t->setText("abcd");
            EXPECT_EQ(calls, 1);
            checkAftermath(w, how, subject, holder, scene, sibling, bystander);
        }
    }
}

// A style whose own change handler deletes it, while it loads.
TEST_F(CalloutSweepText, StyleEndedByItsChangeHandlerWhileLoading)
{
    auto* style = new rd::Style();
    style->name = "no-such-style";
    bool called = false;
    style->onChanged.add([style, &called] {
        called = true;
        delete style;
    });
    style->load();
    EXPECT_TRUE(called);
}

// ---- Draw hooks ----------------------------------------------------------------------------------

class CalloutSweepDraw : public CalloutSweepText
{
public:
    void TearDown() override
    {
        for (r2::Tile* t : m_tiles)
            r2::Tile::destroy(t);
        CalloutSweepText::TearDown();
    }
    r2::Tile* tile()
    {
        m_tiles.push_back(r2::Tile::fromTextureRect(&m_texA, 0, 0, 16, 16));
        return m_tiles.back();
    }
    // A batch of two groups (two textures) under the world's holder.
    r2::Batch* batch(World& w, bool isStatic = false)
    {
        r2::Batch* b = isStatic ? new rd::StaticBatch(w.holder) : new r2::Batch(w.holder);
        b->alloc(tile(), 0.0);
        r2::Tile* other = r2::Tile::fromTextureRect(&m_texB, 0, 0, 16, 16);
        m_tiles.push_back(other);
        b->alloc(other, 1.0);
        return b;
    }

    // The draw state the node pushed is given back and a survivor draws as usual; then the
    // world's aftermath.
    void checkDrawAftermath(World& w, Ender how, r2::NodeWatch& subject, r2::NodeWatch& holder, r2::NodeWatch& scene,
                            r2::NodeWatch& sibling, r2::NodeWatch& bystander)
    {
        EXPECT_EQ(Vantu::Graphic::getShaderProgram(), nullptr);
        if (auto* t = sibling.as<Text>())
        {
            m_graphic.draws.clear();
            r2::RenderContext next(&m_graphic);
            t->drawContent(&next);
            EXPECT_FALSE(m_graphic.draws.empty()) << "a survivor draws";
        }
        checkAftermath(w, how, subject, holder, scene, sibling, bystander);
    }

    btest::RecordingGraphic m_graphic;
    std::vector<r2::Tile*> m_tiles;
};

TEST_F(CalloutSweepDraw, HooksThatEndWhatTheyDraw)
{
    struct Case
    {
        const char* name;
        std::function<r2::Node*(CalloutSweepDraw&, World&)> make;
        // Installs the hook (which calls end) on the node.
        std::function<void(r2::Node*, std::function<void()> end)> hook;
        r2::RenderPass pass;
    };
    const Case cases[] = {
        {"batch, pre-draw hook", [](CalloutSweepDraw& f, World& w) -> r2::Node* { return f.batch(w); },
         [](r2::Node* n, std::function<void()> end) {
             static_cast<r2::Batch*>(n)->preDrawHook = [end](r2::Batch::Submit&) { end(); };
         },
         r2::Pass_Basic},
        {"static batch, pre-draw hook", [](CalloutSweepDraw& f, World& w) -> r2::Node* { return f.batch(w, true); },
         [](r2::Node* n, std::function<void()> end) {
             static_cast<r2::Batch*>(n)->preDrawHook = [end](r2::Batch::Submit&) { end(); };
         },
         r2::Pass_Basic},
        {"batch, before-extra-draw hook", [](CalloutSweepDraw& f, World& w) -> r2::Node* { return f.batch(w); },
         [](r2::Node* n, std::function<void()> end) {
             auto* b = static_cast<r2::Batch*>(n);
             b->drawnInExtra = true;
             b->beforeExtraDraw = [end](r2::Sprite*) { end(); };
         },
         r2::Pass_Extra},
        {"sprite, before-extra-draw hook",
         [](CalloutSweepDraw& f, World& w) -> r2::Node* { return new r2::Bitmap(f.tile(), w.holder); },
         [](r2::Node* n, std::function<void()> end) {
             auto* s = static_cast<r2::Sprite*>(n);
             s->drawnInExtra = true;
             s->beforeExtraDraw = [end](r2::Sprite*) { end(); };
         },
         r2::Pass_Extra},
    };
    // Drawn alone, or in the scene's whole tree with a child of its own: the tree's draw goes on
    // to the node's children and its parent's other children after the hook.
    for (const Case& c : cases)
    {
        for (const bool tree : {false, true})
        {
            for (Ender how : kEnders)
            {
                SCOPED_TRACE(std::string(c.name) + (tree ? ", in the scene's tree, " : ", alone, ") + enderName(how));
                World w(m_font.get());
                r2::Node* n = c.make(*this, w);
                w.subject = n;
                if (tree)
                    new r2::Bitmap(tile(), n);
                r2::NodeWatch subject(n), holder(w.holder), scene(w.scene), sibling(w.sibling), bystander(w.bystander);
                int calls = 0;
                auto after = std::make_shared<int>(0);
                c.hook(n, [&w, &calls, how, after] {
                    if (++calls != 1)
                        return;
                    w.end(how);
                    ++*after; // read once the node is ended: the running hook still holds it
                });
                r2::RenderContext ctx(&m_graphic);
                ctx.pass = c.pass;
                if (tree)
                    w.scene->drawTree(&ctx);
                else
                    n->drawContent(&ctx);
                // In the tree, a parent or scene ended by the hook ends once its own draw is
                // over: until then the node is whole and may finish its draw.
                if (tree && (how == Ender::Parent || how == Ender::Scene))
                    EXPECT_GE(calls, 1);
                else
                    EXPECT_EQ(calls, 1) << "the draw stops once the node ended";
                checkDrawAftermath(w, how, subject, holder, scene, sibling, bystander);
            }
        }
    }
}

// A walk of a batch's elements whose visitor ends the batch, its parent or its scene, or frees
// the element the walk would visit next.
TEST_F(CalloutSweepDraw, BatchWalkVisitorThatEndsItsWorld)
{
    for (Ender how : kEnders)
    {
        SCOPED_TRACE(std::string("element walk, visitor ") + enderName(how));
        World w(m_font.get());
        r2::Batch* b = batch(w);
        w.subject = b;
        r2::NodeWatch subject(b), holder(w.holder), scene(w.scene), sibling(w.sibling), bystander(w.bystander);
        int calls = 0;
        b->forEachElem([&w, &calls, how](r2::BatchElem*) {
            if (++calls == 1)
                w.end(how);
        });
        EXPECT_EQ(calls, 1) << "the walk stops once the batch ended";
        checkDrawAftermath(w, how, subject, holder, scene, sibling, bystander);
    }
    {
        SCOPED_TRACE("element walk, visitor frees the next element");
        World w(m_font.get());
        r2::Batch* b = batch(w);
        b->alloc(tile(), 2.0);
        std::vector<r2::BatchElem*> seen;
        b->forEachElem([b, &seen](r2::BatchElem* e) {
            seen.push_back(e);
            if (seen.size() == 1)
                b->removeAndDestroy(e->next);
        });
        EXPECT_EQ(seen.size(), 1u) << "the walk ends where its successor is gone";
        EXPECT_EQ(b->nbElems, 2);
        EXPECT_TRUE(b->checkList());
        int after = 0;
        b->forEachElem([&after](r2::BatchElem*) { ++after; });
        EXPECT_EQ(after, 2) << "the batch walks again";
        w.scene->destroy();
        w.otherScene->destroy();
    }
}

// An element's agent whose callable ends the agent, or the batch that holds its element, while
// the agents' list walks: the next agent of the list runs, and again on the next frame.
TEST_F(CalloutSweepDraw, ElementAgentThatEndsItsWorld)
{
    struct Case
    {
        const char* name;
        std::function<void(r2::BatchElemAgent*, r2::Batch*)> end;
        bool agentEnds;
    };
    const Case cases[] = {
        {"element agent deletes itself", [](r2::BatchElemAgent* a, r2::Batch*) { delete a; }, true},
        {"element agent destroys itself", [](r2::BatchElemAgent* a, r2::Batch*) { a->destroy(); }, true},
        {"element agent destroys its batch", [](r2::BatchElemAgent*, r2::Batch* b) { b->destroy(); }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        World w(m_font.get());
        r2::Batch* b = batch(w);
        rd::AgentList list;
        auto* agent = new r2::BatchElemAgent(b->first, &list);
        int calls = 0;
        agent->onUpdate = [&c, &calls, agent, b](r2::BatchElem*, double) {
            if (++calls == 1)
                c.end(agent, b);
        };
        int nextRuns = 0;
        rd::AnonAgent::create(&list, [&nextRuns](double) { ++nextRuns; })->deleteSelf = true;
        list.update(0.016);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(nextRuns, 1) << "the next agent runs";
        list.update(0.016);
        EXPECT_EQ(nextRuns, 2) << "and again next frame";
        EXPECT_EQ(calls, c.agentEnds ? 1 : 2) << "a living agent keeps its callable";
        if (!c.agentEnds)
            agent->onUpdate = nullptr;
        list.destroyAll();
        w.scene->destroy();
        w.otherScene->destroy();
    }
}

TEST_F(CalloutSweepDraw, FilterHandlerThatEndsItsNode)
{
    // Processed alone, or drawn through its filter in the scene's tree (the node's draw reads
    // the filter after processing it).
    for (const bool tree : {false, true})
    {
        for (Ender how : kEnders)
        {
            SCOPED_TRACE(std::string(tree ? "in the scene's tree, " : "alone, ") + enderName(how));
            World w(m_font.get());
            auto* s = new r2::Bitmap(tile(), w.holder);
            w.subject = s;
            s->filter = new r2::Filter();
            r2::NodeWatch subject(s), holder(w.holder), scene(w.scene), sibling(w.sibling), bystander(w.bystander);
            int calls = 0;
            auto after = std::make_shared<int>(0);
            s->filter->onBeforeCapture = [&w, &calls, how, after] {
                if (++calls != 1)
                    return;
                w.end(how);
                ++*after; // read once the node is ended: the running handler still holds it
            };
            r2::RenderContext ctx(&m_graphic);
            if (tree)
                w.scene->drawTree(&ctx);
            else
                s->filter->process(&ctx, s);
            EXPECT_EQ(calls, 1);
            checkDrawAftermath(w, how, subject, holder, scene, sibling, bystander);
        }
    }
}

} // namespace
