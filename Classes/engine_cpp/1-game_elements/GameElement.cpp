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

// Each pair of calls stops after the first when that one ended the element.
void GameElement::restart()
{
    const EndMark::Scope life(m_end);
    deactivate();
    if (!life.ended())
        activate();
}

void GameElement::enter()
{
    const EndMark::Scope life(m_end);
    load();
    if (!life.ended())
        activate();
}

void GameElement::leave()
{
    const EndMark::Scope life(m_end);
    deactivate();
    if (!life.ended())
        unload();
}

} // namespace Vantu
