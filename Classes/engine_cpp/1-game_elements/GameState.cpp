/*
 * Forwards life-cycle calls, updates and painting to an optional inner element and adds a clock
 * and a next state index. The frame time enters through update, which advances the clock and lets
 * updateState answer with the index. Where a call may delete this state, m_end is asked before a
 * member is touched again.
 */
#include "engine_cpp/1-game_elements/GameState.h"

#include "engine_cpp/1-graphics/Graphic.h"
#include "engine_cpp/1-texts/StringUtils.h"

namespace Vantu {

void GameState::load()
{
    if (m_child)
        m_child->load();
}

void GameState::unload()
{
    if (m_child)
        m_child->unload();
}

std::string GameState::getResourceName() const
{
    char name[48];
    safeSnprintf(name, sizeof(name), "GameState %p\n", static_cast<const void*>(this));
    return name;
}

void GameState::activate()
{
    const EndMark::Scope life(m_end);
    GameElement::activate();
    if (life.ended())
        return;
    // Each activation starts the clock at 0, so restart does too.
    m_time = 0;
    if (m_child)
        m_child->activate();
}

void GameState::deactivate()
{
    const EndMark::Scope life(m_end);
    GameElement::deactivate();
    if (!life.ended() && m_child)
        m_child->deactivate();
}

int32_t GameState::update(int64_t frameTimeMs)
{
    // A paused state has m_active down, which freezes both its clock and the inner element.
    if (!m_active)
        return -1;
    m_time += frameTimeMs;
    return updateState(frameTimeMs);
}

int32_t GameState::updateState(int64_t frameTimeMs)
{
    if (m_child)
    {
        // The element may switch the application to another state, ending this one.
        const EndMark::Scope life(m_end);
        m_child->update(frameTimeMs);
        if (life.ended())
            return -1;
    }
    return m_nextStateIndex;
}

void GameState::paint()
{
    // Without a graphic there is nothing to draw with.
    Graphic* graphic = Graphic::getCurrent();
    if (!graphic)
        return;
    graphic->begin();
    static_cast<Painter*>(this)->paint(graphic);
    graphic->end();
}

void GameState::paintContent(Graphic* graphic)
{
    if (m_visible && m_child)
        static_cast<Painter*>(m_child)->paint(graphic);
}

} // namespace Vantu
