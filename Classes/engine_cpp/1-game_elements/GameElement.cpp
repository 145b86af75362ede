#include "engine_cpp/1-game_elements/GameElement.h"

namespace Vantu {

void GameElement::activate()
{
    setActive(true);
    setVisible(true);
}

void GameElement::deactivate()
{
    setActive(false);
    setVisible(false);
}

void GameElement::restart()
{
    deactivate();
    activate();
}

void GameElement::enter()
{
    load();
    activate();
}

void GameElement::leave()
{
    deactivate();
    unload();
}

} // namespace Vantu
