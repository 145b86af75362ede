// The HUD against a real game agent without a window: the four lines made on the first update
// (texts, sizes, colours and outlines as values), the hit points from the second update on, the
// place beside the camera, and the player's weapon banners sliding over it.

#include "game/GameFixture.h"

#include "game/PixelScene.h"
#include "game/UI.h"
#include "rd/Font.h"
#include "rs/Framework.h"
#include "r2/Text.h"
#include "rui/Flow.h"
#include "r2/NodeWatch.h"
#include "support/FixtureFont.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using gtest_game::GameFixture;

// The default font: line height 10, one glyph for every printable character.
std::unique_ptr<rd::Font> makeFont()
{
    std::string s = "info face=\"Hud\" size=10\ncommon lineHeight=10 base=8 scaleW=64 scaleH=64 pages=1\n";
    s += "page id=0 file=\"hud_0.png\"\n";
    for (int c = 32; c < 127; ++c)
        s += "char id=" + std::to_string(c) +
             " x=0 y=0 width=6 height=8 xoffset=0 yoffset=0 xadvance=6 page=0 chnl=15\n";
    auto font = std::make_unique<rd::Font>("fonts/hud.fnt", 0);
    font->setPageSource(vtest::kBarePages<64>);
    EXPECT_TRUE(font->loadFromMemory(reinterpret_cast<const uint8_t*>(s.data()), uint32_t(s.size())));
    return font;
}

class UITest : public GameFixture
{
protected:
    void SetUp() override
    {
        // After the harness reset the framework.
        GameFixture::SetUp();
        m_font = makeFont();
        rs::defaultFont = m_font.get();
    }
    void TearDown() override
    {
        GameFixture::TearDown();
        rs::defaultFont = nullptr;
        m_font->unload();
        m_font.reset();
    }

    std::unique_ptr<rd::Font> m_font;
    std::vector<r2::Text*> lines()
    {
        std::vector<r2::Text*> out;
        auto* flow = game->hud->nbChildren() ? dynamic_cast<r2::Flow*>(game->hud->children[0]) : nullptr;
        if (!flow)
            return out;
        for (r2::Node* n : flow->children)
            out.push_back(dynamic_cast<r2::Text*>(n));
        return out;
    }
};

TEST_F(UITest, LinesAreMadeOnTheFirstUpdateThenShowTheHitPoints)
{
    UI* hud = game->hud;
    ASSERT_NE(hud, nullptr);
    EXPECT_EQ(std::string(hud->name.c_str()), "ui");
    EXPECT_TRUE(lines().empty());

    hud->update(0.016);
    const std::vector<r2::Text*> made = lines();
    ASSERT_EQ(made.size(), 4u);
    auto* flow = dynamic_cast<r2::Flow*>(hud->children[0]);
    EXPECT_EQ(flow->layout, r2::Flow::Layout::Vertical);
    EXPECT_EQ(flow->x, 32.0);
    EXPECT_EQ(made[0], hud->hpText);
    struct Line
    {
        const char* text;
        float size;
        r::Color color;
    };
    const Line want[] = {
        {"HP:", 16.0f, r::Color(0.0f, 1.0f, 0.0f, 1.0f)},
        {"#1 - Shotgun", 12.0f, r::Color(1.0f, 0.0f, 0.0f, 1.0f)},
        {"#2 - Plasma Rifle", 12.0f, r::Color(1.0f, 0.0f, 0.0f, 1.0f)},
        {"ZQSD move - Left Click fire", 12.0f, r::Color(1.0f, 0.0f, 0.0f, 1.0f)},
    };
    for (size_t i = 0; i < made.size(); ++i)
    {
        SCOPED_TRACE(want[i].text);
        r2::Text* t = made[i];
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t->getText(), want[i].text);
        EXPECT_EQ(t->getFontSize(), want[i].size);
        ASSERT_EQ(t->colors.size(), 1u);
        EXPECT_EQ(t->colors[0].color, want[i].color);
        ASSERT_TRUE(t->outline.has_value());
        EXPECT_EQ(t->outline->color, r::Color(0.0f, 0.0f, 0.0f, 1.0f));
        EXPECT_EQ(t->outline->distance, 1.0f);
    }

    // Laid out in a column, top to bottom.
    for (size_t i = 1; i < made.size(); ++i)
        EXPECT_GT(made[i]->y, made[i - 1]->y);

    // From the second update on: the hit points, signed, with nothing between.
    struct Hp
    {
        int32_t hp;
        const char* text;
    };
    const Hp hps[] = {{10, "HP:10"}, {-3, "HP:-3"}, {0, "HP:0"}};
    for (const Hp& h : hps)
    {
        game->player->hp = h.hp;
        hud->update(0.016);
        EXPECT_STREQ(hud->hpText->getText(), h.text);
    }
    // Made once.
    EXPECT_EQ(lines().size(), 4u);

    // Unchanged hit points rebuild nothing; a change rebuilds once.
    int rebuilds = 0;
    hud->hpText->onRebuilt.add([&rebuilds] { ++rebuilds; });
    for (int frame = 0; frame < 5; ++frame)
        hud->update(0.016);
    EXPECT_EQ(rebuilds, 0);
    game->player->hp = 7;
    for (int frame = 0; frame < 3; ++frame)
        hud->update(0.016);
    EXPECT_EQ(rebuilds, 1);
    EXPECT_STREQ(hud->hpText->getText(), "HP:7");
}

TEST_F(UITest, FollowsTheCameraFiftyPixelsToItsLeft)
{
    // Without a pixel scene the camera stands at the origin.
    game->hud->update(0.016);
    EXPECT_EQ(game->hud->x, -50.0);
    EXPECT_EQ(game->hud->y, 0.0);
    // With one, whatever its scale.
    PixelScene scene(426, 240);
    scene.stopListening();
    game->scene = &scene;
    for (float scale : {1.0f, 3.0f})
    {
        scene.setCameraScale(scale, scale);
        scene.setCameraPos(120.5f, -30.0f);
        game->hud->update(0.016);
        EXPECT_EQ(game->hud->x, 70.5);
        EXPECT_EQ(game->hud->y, -30.0);
    }
    game->scene = nullptr;
}

TEST_F(UITest, WeaponBannersSlideThenEndAndOverlap)
{
    UI* hud = game->hud;
    auto lastText = [&] { return hud->nbChildren() ? dynamic_cast<r2::Text*>(hud->children.back()) : nullptr; };
    game->player->showWeaponName("Shotgun");
    r2::Text* first = lastText();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->parent, hud);
    EXPECT_STREQ(first->getText(), "Shotgun");
    EXPECT_EQ(first->x, 2.0);
    EXPECT_EQ(first->y, 2.0);
    EXPECT_EQ(first->getFontSize(), 12.0f);
    const r2::NodeWatch firstWatch(first);

    game->tweener.update(0.25);
    game->player->showWeaponName("Plasma Rifle");
    r2::Text* second = lastText();
    ASSERT_NE(second, first);
    const r2::NodeWatch secondWatch(second);
    EXPECT_GT(first->x, 2.0);
    EXPECT_LT(first->x, 100.0);
    // Both slide at once.
    EXPECT_EQ(second->parent, hud);

    // The first ends at x = 100 and is trashed; the second goes on.
    game->tweener.update(0.26);
    rd::Garbage::collect();
    EXPECT_EQ(firstWatch.get(), nullptr);
    ASSERT_NE(secondWatch.get(), nullptr);
    game->tweener.update(0.25);
    rd::Garbage::collect();
    EXPECT_EQ(secondWatch.get(), nullptr);
}

} // namespace
