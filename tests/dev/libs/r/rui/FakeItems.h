/*
 * Implements rui::IInteractive over plain public fields, so a test can set an item's state
 * directly and read back what the code under test did to it. The setters only store and the
 * getters only return; simulateFocus and simulateBlur do nothing, so focus changes here only
 * through setFocused or the field itself.
 */
#pragma once
// Small focusable items for the menu and navigation tests: a position, flags, and a count of
// activations, with an optional hook run on activate.

#include "rui/IInteractive.h"

#include <functional>

namespace uitest {

class FakeItem : public rui::IInteractive
{
public:
    FakeItem(float px = 0.0f, float py = 0.0f) : pos{px, py} {}

    bool isHovered() override { return hovered; }
    void setHovered(bool h) override { hovered = h; }
    bool isEnabled() override { return enabled; }
    void setEnabled(bool e) override { enabled = e; }
    bool isFocused() override { return focused; }
    void setFocused(bool f) override { focused = f; }
    bool isGreyed() override { return greyed; }
    void setGreyed(bool g) override { greyed = g; }
    bool isVisible() override { return visible; }
    void setVisible(bool v) override { visible = v; }
    bool hasParent() override { return true; }
    // Visibility is not asked: a hidden item that is enabled and not greyed still answers true.
    bool canInteract() override { return enabled && !greyed; }
    void simulateMouseEnter() override { hovered = true; }
    void simulateMouseExit() override { hovered = false; }
    void simulateUser() override {}
    void simulateFocus() override {}
    void simulateBlur() override {}
    void activate() override
    {
        // Counted before the hook runs, so a hook that reads activations finds the current call
        // included.
        ++activations;
        if (onActivate)
            onActivate();
    }
    Vantu::Vector2 getPosition() override { return pos; }
    Vantu::Vector2 getScenePosition() override { return pos; }
    Vantu::Vector2 getSize() override { return {10.0f, 10.0f}; }

    Vantu::Vector2 pos;
    bool hovered = false;
    bool enabled = true;
    bool focused = false;
    bool greyed = false;
    bool visible = true;
    int activations = 0;
    std::function<void()> onActivate;
};

} // namespace uitest
