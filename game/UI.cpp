#include "game/UI.h"

#include "game/Game.h"
#include "game/PixelScene.h"
#include "game/Player.h"
#include "r2/NodeWatch.h"
#include "r2/Text.h"
#include "rd/Easing.h"
#include "rd/Garbage.h"
#include "rd/Tweener.h"
#include "rui/Flow.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// "HP:" and any 32-bit signed value, with its terminator.
constexpr size_t kHpTextSize = 16;

} // namespace

UI::UI(Game* owner, r2::Node* p) : rui::Canvas(p), game(owner)
{
    setUniqueName("ui");
}

UI::~UI() = default;

void UI::update(double dt)
{
    // Its behaviour, agents and children may end it.
    const LifeGuard guard(*this);
    r2::Node::update(dt);
    if (guard.ended())
        return;
    // Follows the camera whatever the window size.
    const float camX = game && game->scene ? game->scene->cameraPos.x : 0.0f;
    const float camY = game && game->scene ? game->scene->cameraPos.y : 0.0f;
    x = camX + kCameraOffsetX;
    y = camY;
    trsDirty = true;
    syncAllMatrix(false);
    if (!hpText)
    {
        build();
        return;
    }
    if (game && game->player)
    {
        // A text set again rebuilds its glyphs: only a change of the hit points is shown.
        char shown[kHpTextSize];
        std::snprintf(shown, sizeof(shown), "HP:%" PRId32, game->player->hp);
        if (std::strcmp(hpText->getText(), shown) != 0)
            hpText->setText(shown);
    }
}

void UI::build()
{
    auto* flow = new r2::Flow(this);
    flow->layout = r2::Flow::Layout::Vertical;
    flow->needReflow = true;
    flow->x = kFlowX;
    hpText = r2::Text::fromPool(nullptr, "HP:", flow);
    hpText->setFontSize(kHpSize);
    hpText->addOutline(kOutlineColor, kOutlineDistance);
    hpText->setTextColor(kHpColor);
    for (const char* line : kLines)
    {
        r2::Text* t = r2::Text::fromPool(nullptr, line, flow);
        t->setFontSize(kLineSize);
        t->addOutline(kOutlineColor, kOutlineDistance);
        t->setTextColor(kLineColor);
    }
    flow->reflow();
    flow->syncAllMatrix(false);
}

r2::Text* UI::showWeaponName(const char* text)
{
    r2::Text* banner = r2::Text::fromPool(nullptr, text ? text : "", this);
    if (!banner)
        return nullptr;
    banner->setPos(kBannerX, kBannerY);
    banner->setFontSize(kLineSize);
    if (!game)
        return banner;
    rd::Tween* slide = game->tweener.create(banner, rs::VX, kBannerEndX, rd::TBurnIn, kBannerMs, false);
    if (!slide)
        return banner;
    // The banner may end before its tween (the HUD destroyed with the game): look it up.
    auto watch = std::make_shared<r2::NodeWatch>(banner);
    slide->onEnd = [watch](rs::ITweenable*) {
        if (r2::Node* n = watch->get())
            rd::Garbage::trash(n);
    };
    return banner;
}
