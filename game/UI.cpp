#include "game/UI.h"

UI::UI(Game* owner, r2::Node* p) : rui::Canvas(p), game(owner)
{
    setUniqueName("ui");
}

UI::~UI() = default;
