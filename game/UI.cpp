#include "game/UI.h"

#include "game/Game.h"
#include "game/PixelScene.h"
#include "game/Player.h"
#include "r2/Text.h"
#include "rui/Flow.h"

#include <string>

UI::UI(Game* owner, r2::Node* p) : rui::Canvas(p), game(owner)
{
    setUniqueName("ui");
}

UI::~UI() = default;

void UI::update(double dt)
{
    r2::Node::update(dt);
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
        hpText->setText(("HP:" + std::to_string(game->player->hp)).c_str());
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
