/*
 * Repeats rectangles, transforms and hooks on a list of child graphics, in list order. The flag
 * m_childrenFrameThemselves decides how frames reach them: when it is false, begin and end are
 * passed on and drawObject is left to the base class; when it is true, the painter goes to each
 * child's own drawObject.
 */
#include "engine_cpp/1-graphics/BroadcastGraphic.h"

#include "engine_cpp/1-game_elements/Painter.h"

#include <utility>

namespace Vantu {

BroadcastGraphic::BroadcastGraphic(std::vector<Graphic*> children, bool childrenFrameThemselves)
    : m_children(std::move(children)), m_childrenFrameThemselves(childrenFrameThemselves)
{
    m_clearOnReset = false;
}

void BroadcastGraphic::begin()
{
    Graphic::begin();
    if (!m_childrenFrameThemselves)
        forEachChild([](Graphic& c) { c.begin(); });
}

void BroadcastGraphic::end()
{
    if (!m_childrenFrameThemselves)
        forEachChild([](Graphic& c) { c.end(); });
}

void BroadcastGraphic::drawObject(Painter* painter)
{
    if (!m_childrenFrameThemselves)
    {
        Graphic::drawObject(painter);
        return;
    }
    // In this branch begin and end do not reach the children, so a child is not framed twice. With
    // three children the painter is handed over three times.
    begin();
    forEachChild([painter](Graphic& c) { c.drawObject(painter); });
    end();
}

void BroadcastGraphic::drawTexturedRect(float x, float y, float w, float h, Texture* texture, float srcX0, float srcY0,
                                        float srcX1, float srcY1, float z)
{
    forEachChild([&](Graphic& c) { c.drawTexturedRect(x, y, w, h, texture, srcX0, srcY0, srcX1, srcY1, z); });
}

bool BroadcastGraphic::isPointInLocalRect(float x, float y, float left, float top, float right, float bottom)
{
    // The first hit ends the search; an empty list, or one of null entries, gives false.
    for (Graphic* child : m_children)
        if (child && child->isPointInLocalRect(x, y, left, top, right, bottom))
            return true;
    return false;
}

void BroadcastGraphic::hook5()
{
    forEachChild([](Graphic& c) { c.hook5(); });
}
void BroadcastGraphic::hook6()
{
    forEachChild([](Graphic& c) { c.hook6(); });
}
void BroadcastGraphic::translate(float x, float y, float z)
{
    forEachChild([&](Graphic& c) { c.translate(x, y, z); });
}
void BroadcastGraphic::scale(float x, float y, float z)
{
    forEachChild([&](Graphic& c) { c.scale(x, y, z); });
}
void BroadcastGraphic::rotateX(float degrees)
{
    forEachChild([&](Graphic& c) { c.rotateX(degrees); });
}
void BroadcastGraphic::rotateY(float degrees)
{
    forEachChild([&](Graphic& c) { c.rotateY(degrees); });
}
void BroadcastGraphic::rotateZ(float degrees)
{
    forEachChild([&](Graphic& c) { c.rotateZ(degrees); });
}

} // namespace Vantu
