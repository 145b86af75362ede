#pragma once
// The heads-up display: a canvas under the game's viewport, drawn over the level.
//
// For now it is the canvas alone: its texts come with the player's hit points they show.

#include "rui/Canvas.h"

class Game;

namespace r2 {
class Text;
}

class UI : public rui::Canvas
{
public:
    UI(Game* game, r2::Node* parent);
    ~UI() override;

    Game* game = nullptr;
    r2::Text* hpText = nullptr;
};
