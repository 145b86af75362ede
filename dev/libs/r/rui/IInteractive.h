#pragma once
// What a menu and its navigation expect of a focusable item (a button, or anything else that
// can be hovered, focused and activated). Pure interface: no data, no base. Positions and sizes
// are in pixels; getScenePosition is the reference point the navigation and the simple
// orderings compare (for a button, the top-left corner of its bounds in its scene).

#include "engine_cpp/1-math/geo_vectors.h"

namespace rui {

class IInteractive
{
public:
    virtual ~IInteractive() = default;

    virtual bool isHovered() = 0;
    virtual void setHovered(bool hovered) = 0;
    virtual bool isEnabled() = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isFocused() = 0;
    virtual void setFocused(bool focused) = 0;
    virtual bool isGreyed() = 0;
    virtual void setGreyed(bool greyed) = 0;
    virtual bool isVisible() = 0;
    virtual void setVisible(bool visible) = 0;
    virtual bool hasParent() = 0;
    virtual bool canInteract() = 0;
    virtual void simulateMouseEnter() = 0;
    virtual void simulateMouseExit() = 0;
    virtual void simulateUser() = 0;
    virtual void simulateFocus() = 0;
    virtual void simulateBlur() = 0;
    virtual void activate() = 0;
    virtual Vantu::Vector2 getPosition() = 0;
    virtual Vantu::Vector2 getScenePosition() = 0;
    virtual Vantu::Vector2 getSize() = 0;
};

} // namespace rui
