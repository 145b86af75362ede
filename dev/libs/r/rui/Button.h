#pragma once
// The stock menu item: a text label, an optional coloured background drawn behind it and an
// invisible interactive zone sized around the label. Four states (hovered, focused, greyed,
// enabled) pick the label's colour, which style sheets can set. The zone's pointer and key events
// become the button's own signals. A button joins the nearest menu above it when it is built and
// leaves it when it is disposed or destroyed.
//
// Beyond the plain rules:
// - the menu is held through a watch, so a menu that dies first (also one the button was moved
//   out of) is simply no longer there for the button;
// - the pad's bottom face button clicks through the zone only for a button outside any living
//   menu: inside one, the menu's own validate is the one activation of that press;
// - the background rectangle follows the zone's position, also with an interact offset;
// - reading a saved button rebinds its built-in handlers once (never adding a second set) and
//   binds nothing on a zone it could not find;
// - dispose forgets the label, the zone and the background it destroyed;
// - any handler the button fires (its signals, the focus moves, the label's rebuilds) may end
//   it: the operation that fired it then stops;
// - a label, zone or background ended by anyone else (a handler, say) is forgotten, so the
//   button never reaches it again.
// Main thread only.

#include "Color.h"
#include "engine_cpp/1-math/geo_vectors.h"
#include "r2/Node.h"
#include "rd/Agent.h"
#include "rd/Sig.h"
#include "rs/InputEvent.h"
#include "rui/IInteractive.h"

#include <cstdint>
#include <memory>

namespace rd {
class Font;
class Style;
} // namespace rd

namespace r2 {
class Graphics;
class Interact;
class NodeWatch;
class Text;
} // namespace r2

namespace rui {

class Menu;

// Pad key of the bottom face button (A, cross).
constexpr int32_t kPadKeyBottomFace = 18;
constexpr int32_t kButtonDefaultPadding = 8;

class Button : public IInteractive, public r2::Node
{
public:
    // A null font takes the default font.
    Button(const char* text, rd::Font* font = nullptr, r2::Node* parent = nullptr);
    ~Button() override;

    // The node factory's entry for its type id: an empty label, the default font, no parent.
    static void registerType();

    // ---- Menu item ----
    bool isHovered() override { return hovered; }
    void setHovered(bool value) override;
    bool isEnabled() override { return enabled; }
    void setEnabled(bool value) override;
    bool isFocused() override { return focused; }
    void setFocused(bool value) override;
    bool isGreyed() override { return greyed; }
    void setGreyed(bool value) override;
    bool isVisible() override { return visible; }
    void setVisible(bool value) override { visible = value; }
    bool hasParent() override { return parent != nullptr; }
    bool canInteract() override { return enabled; }
    void simulateMouseEnter() override { onMouseEnter.trigger(); }
    void simulateMouseExit() override { onMouseExit.trigger(); }
    void simulateUser() override { onUser.trigger(); }
    void simulateFocus() override { onFocus.trigger(); }
    void simulateBlur() override { onBlur.trigger(); }
    void activate() override { onClick.trigger(); }
    Vantu::Vector2 getPosition() override;
    Vantu::Vector2 getScenePosition() override;
    Vantu::Vector2 getSize() override;
    virtual void repack();
    virtual void applyStyle(const rd::Style& style);

    // ---- Node overrides ----
    void update(double dt) override;
    void dispose() override;
    void im() override;
    void serialize(Vantu::JReflect& visitor, const char* key) override;
    int32_t getType() const override { return r2::NT_Button; }

    // ---- Colours, font and text ----
    void setActiveColor(const r::Color& color);
    void setActiveColorRGB(int32_t rgb, float alpha);
    void setFocusedColor(const r::Color& color);
    void setGreyedColor(const r::Color& color);
    void setGreyedColorRGB(int32_t rgb, float alpha);
    void setBackgroundColor(const r::Color& color);
    void setFont(rd::Font* font);
    void setFontSize(int32_t size);
    void setText(const char* text);
    // Greyed, else focused, else active.
    void applyStateColor();
    // Debugging: the zone's bounds filled and outlined in a child of the button.
    void showInteractZone();

    // The menu the button joined while that menu lives; null otherwise.
    Menu* getMenu() const;

    // ---- Members ----
    rd::AgentList agents;
    bool hovered = false;
    bool focused = false;
    bool greyed = false;
    bool enabled = true;
    Menu* menu = nullptr;
    rs::InputEvent lastEvent;
    rd::Sig onMouseEnter;
    rd::Sig onMouseExit;
    rd::Sig onUser;
    rd::Sig onFocus;
    rd::Sig onBlur;
    rd::Sig onExtra;
    rd::Sig onClick;
    rd::Sig onPush;
    rd::Sig onRelease;
    rd::Sig onGreyChanged;
    rd::Sig onRepack;
    r2::Graphics* background = nullptr;
    Vantu::Vector2 interactOffset{0.0f, 0.0f};
    int32_t interactPadding = kButtonDefaultPadding;
    r2::Text* label = nullptr;
    r2::Interact* interact = nullptr;
    r::Color activeColor{1.0f, 1.0f, 1.0f, 1.0f};
    r::Color focusedColor{1.0f, 0.0f, 1.0f, 1.0f};
    r::Color greyedColor{0.2f, 0.2f, 0.2f, 1.0f};
    r::Color backgroundColor{0.0f, 0.1f, 0.2f, 0.95f};

private:
    // Construction steps.
    void makeLabel(rd::Font* font, const char* text);
    void makeZone();
    void joinMenu();
    // The zone's events into the button's signals; nothing without a zone.
    void bindInteractHandlers();
    // The three handlers of the button's own signals, replacing any earlier set.
    void bindBuiltInHandlers();
    void clearSignalHandlers();
    void setLabelColor(const r::Color& color);
    void replaceBackground(bool withColor, const r::Color& color);
    bool padClicks(const rs::InputEvent& event);

    // Shared by the handlers left on the zone, which may outlive the button.
    std::shared_ptr<r2::NodeWatch> m_self;
    std::unique_ptr<r2::NodeWatch> m_menuWatch;
    rd::Sig::Handler* m_onBlurBuiltIn = nullptr;
    rd::Sig::Handler* m_onEnterBuiltIn = nullptr;
    rd::Sig::Handler* m_onExitBuiltIn = nullptr;
    // Expires with the button: the handlers left on its parts test it first.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace rui
