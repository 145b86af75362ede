#include "rui/Button.h"

#include "extern/imgui/4-menus/imgui_user.h"
#include "highlevel_cpp/4-ecs/JReflect.h"
#include "r2/Filter.h"
#include "r2/Graphics.h"
#include "r2/Im.h"
#include "r2/Interact.h"
#include "r2/NodeSerialize.h"
#include "r2/NodeWatch.h"
#include "r2/Scene.h"
#include "r2/Text.h"
#include "rd/Style.h"
#include "rs/Serialization.h"
#include "rs/Trace.h"
#include "rui/Menu.h"
#include "rui/PartLinks.h"

#include <imgui.h>

#include <cmath>
#include <string>

namespace rui {

namespace {

constexpr int32_t kRedShift = 16;
constexpr int32_t kGreenShift = 8;
constexpr int32_t kChannelMask = 0xFF;
constexpr float kChannelMax = 255.0f;
// The debugging fill of showInteractZone.
constexpr int32_t kZoneDebugRgb = 0xFF007F;
constexpr float kZoneDebugAlpha = 0.5f;

r::Color colorFromRgb(int32_t rgb, float alpha)
{
    return r::Color(float((rgb >> kRedShift) & kChannelMask) / kChannelMax,
                    float((rgb >> kGreenShift) & kChannelMask) / kChannelMax, float(rgb & kChannelMask) / kChannelMax,
                    alpha);
}

// Nearest integer, ties to even (the current rounding mode).
float roundEven(double v)
{
    return float(std::nearbyint(v));
}

// Registered at start-up, so that a prefab naming the type finds the button.
struct TypeRegistrar
{
    TypeRegistrar() { Button::registerType(); }
} g_registrar;

} // namespace

void Button::registerType()
{
    r2::registerNodeType(r2::NT_Button, []() -> r2::Node* { return new Button("", nullptr, nullptr); });
}

// ---- Construction and end ---------------------------------------------------------------------

Button::Button(const char* text, rd::Font* font, r2::Node* parentNode) : r2::Node(parentNode)
{
    m_self = std::make_shared<r2::NodeWatch>(this);
    makeLabel(font, text);
    makeZone();
    bindInteractHandlers();
    bindBuiltInHandlers();
    joinMenu();
}

Button::~Button()
{
    // Its parts' ends and its disposal run handlers: none may end the button again.
    beginDeletion();
    m_alive.reset();
    agents.destroyAll();
    if (label)
        label->destroy();
    label = nullptr;
    if (interact)
        interact->destroy();
    interact = nullptr;
    clearSignalHandlers();
    disposeNode();
    background = nullptr;
}

void Button::makeLabel(rd::Font* font, const char* text)
{
    const char* shown = text ? text : "";
    label = r2::Text::fromPoolColored(font, shown, activeColor, this);
    rui::forgetOnEnd(m_alive, label);
    setUniqueName(std::string("bt:") + shown);
    label->setTextColor(activeColor);
    // Centred vertically on its origin, then moved down by half its height: its top is at 0.
    label->setBlockAlign(r2::ALIGN_VCENTER);
    label->x = 2.0;
    label->y += label->height() * 0.5;
    label->trsDirty = true;
}

void Button::makeZone()
{
    const r2::Bounds b = label ? label->getBounds(this) : r2::Bounds();
    const float w = b.isEmpty() ? 0.0f : float(b.right());
    const float h = b.isEmpty() ? 0.0f : float(b.yMax);
    interact = new r2::Interact(w, h, this);
    rui::forgetOnEnd(m_alive, interact);
}

void Button::joinMenu()
{
    menu = Menu::findMenu(parent);
    if (!menu)
        return;
    menu->addInteractive(this);
    m_menuWatch = std::make_unique<r2::NodeWatch>(menu);
    // On the button's own signal, which dies with it: the button is there when it runs, the
    // menu perhaps not (it may have died first, also after the button was moved out of it).
    // A watcher: a reset of the button keeps it, so the menu still lets the button go.
    onDispose.addOnceWatcher([this]() {
        traceString(std::string("onDispose") + name.c_str());
        if (Menu* m = getMenu())
            m->removeInteractive(this);
        menu = nullptr;
    });
}

Menu* Button::getMenu() const
{
    if (!menu || !m_menuWatch || !m_menuWatch->get())
        return nullptr;
    return menu;
}

// ---- Handlers ---------------------------------------------------------------------------------

bool Button::padClicks(const rs::InputEvent& event)
{
    if (event.source != rs::kSourcePad || event.key != kPadKeyBottomFace || !focused || !interact)
        return false;
    r2::Scene* scene = interact->getScene();
    if (!scene || scene->focus != interact)
        return false;
    // A living menu that validates on this key activates its focused item itself.
    Menu* m = getMenu();
    return !m || !m->validatesOnPad();
}

void Button::bindInteractHandlers()
{
    if (!interact)
        return;
    std::shared_ptr<r2::NodeWatch> self = m_self;
    // Each copies the event, then fires the button's signal, while the button lives.
    auto relay = [self](rd::Sig Button::*signal) {
        return [self, signal](rs::InputEvent& e) {
            if (Button* b = self->as<Button>())
            {
                b->lastEvent = e;
                (b->*signal).trigger();
            }
        };
    };
    interact->onFocuses.push_back(relay(&Button::onFocus));
    interact->onFocusLosts.push_back(relay(&Button::onBlur));
    interact->onEnters.push_back(relay(&Button::onMouseEnter));
    interact->onOuts.push_back(relay(&Button::onMouseExit));
    interact->onKeyDowns.push_back([self](rs::InputEvent& e) {
        if (Button* b = self->as<Button>())
        {
            b->lastEvent = e;
            if (b->padClicks(e))
                b->onClick.trigger();
        }
    });
    interact->onReleases.push_back(relay(&Button::onClick));
    interact->onPushs.push_back(relay(&Button::onPush));
    interact->onReleases.push_back(relay(&Button::onRelease));
}

void Button::bindBuiltInHandlers()
{
    onBlur.remove(m_onBlurBuiltIn);
    onMouseEnter.remove(m_onEnterBuiltIn);
    onMouseExit.remove(m_onExitBuiltIn);
    // The handlers live on the button's own signals, which die with it.
    m_onBlurBuiltIn = onBlur.add([this]() {
        if (!greyed && focused)
            setFocused(false);
    });
    m_onEnterBuiltIn = onMouseEnter.add([this]() { hovered = true; });
    m_onExitBuiltIn = onMouseExit.add([this]() { hovered = false; });
}

void Button::clearSignalHandlers()
{
    onMouseEnter.clear();
    onMouseExit.clear();
    onFocus.clear();
    onBlur.clear();
    onExtra.clear();
    onClick.clear();
    m_onBlurBuiltIn = m_onEnterBuiltIn = m_onExitBuiltIn = nullptr;
}

// ---- Node operations --------------------------------------------------------------------------

void Button::update(double dt)
{
    const LifeGuard guard(*this);
    r2::Node::update(dt);
    if (guard.ended())
        return;
    agents.update(dt);
}

void Button::dispose()
{
    // The disposal runs handlers that may end the node: deleted, nothing more of it is touched;
    // destroyed, it ends once this returns.
    const LifeGuard guard(*this);
    clearSignalHandlers();
    // Destroyed, not only disposed: a disposed child leaves its parent, so the node dispose
    // below would no longer reach it and it would be lost.
    if (label)
        label->destroy();
    if (guard.deleted())
        return;
    if (interact)
        interact->destroy();
    if (guard.deleted())
        return;
    // The node dispose destroys the other children: nothing of them may stay referenced.
    label = nullptr;
    interact = nullptr;
    background = nullptr;
    r2::Node::dispose();
}

// ---- Menu item --------------------------------------------------------------------------------

void Button::setHovered(bool value)
{
    hovered = value;
    if (value)
        onMouseEnter.trigger();
    else
        onMouseExit.trigger();
}

void Button::setEnabled(bool value)
{
    enabled = value;
    if (interact)
        interact->enabled = value;
}

void Button::setFocused(bool value)
{
    // The focus handlers (the button's, the old focus's) may end the button.
    const LifeGuard guard(*this);
    focused = value;
    if (value)
    {
        if (interact)
        {
            interact->focus();
            if (guard.ended())
                return;
        }
        setLabelColor(focusedColor);
    }
    else if (!greyed)
    {
        setLabelColor(activeColor);
    }
}

void Button::setGreyed(bool value)
{
    // The label's rebuild handlers may end the button.
    const LifeGuard guard(*this);
    greyed = value;
    setLabelColor(value ? greyedColor : activeColor);
    if (guard.ended())
        return;
    onGreyChanged.trigger();
}

Vantu::Vector2 Button::getPosition()
{
    return {float(x), float(y)};
}

Vantu::Vector2 Button::getScenePosition()
{
    const r2::Bounds b = getBounds(getScene());
    return {float(b.xMin), float(b.yMin)};
}

Vantu::Vector2 Button::getSize()
{
    return {float(width()), float(height())};
}

// ---- Layout -----------------------------------------------------------------------------------

void Button::repack()
{
    if (!label)
        return;
    // The label's rebuild handlers may end the button.
    const LifeGuard guard(*this);
    if (filter)
        filter->invalidate();
    syncAllMatrix(false);
    const r2::Bounds b = label->getBounds(this);
    float zx, zy, zw, zh;
    if (b.isEmpty())
    {
        zx = interactOffset.x;
        zy = interactOffset.y;
        zw = float(width());
        zh = float(height());
    }
    else
    {
        zx = roundEven(b.xMin + interactOffset.x);
        zy = roundEven(b.yMin + interactOffset.y);
        zw = roundEven(b.width() + 2.0 * interactPadding);
        zh = roundEven(b.height() + 2.0 * interactPadding);
    }
    applyStateColor();
    if (guard.ended())
        return;
    if (interact)
    {
        interact->x = zx;
        interact->y = zy;
        interact->rectWidth = zw;
        interact->rectHeight = zh;
        interact->nodeFlags |= r2::NF_SkipMeasuresForBounds;
        interact->trsDirty = true;
        interact->syncAllMatrix(false);
    }
    if (background)
    {
        background->clear();
        background->setDefaultColor(backgroundColor);
        // The far corner is measured from the zone's own corner, so an offset zone keeps its
        // background under it.
        background->drawRect(zx, zy, zx + roundEven(zw - 0.5 * interactPadding),
                             zy + roundEven(zh) - float(interactPadding));
    }
    onRepack.trigger();
}

void Button::applyStateColor()
{
    if (greyed)
        setLabelColor(greyedColor);
    else if (focused)
        setLabelColor(focusedColor);
    else
        setLabelColor(activeColor);
}

void Button::setLabelColor(const r::Color& color)
{
    if (label)
        label->setTextColor(color);
}

// ---- Style and colours ------------------------------------------------------------------------

void Button::replaceBackground(bool withColor, const r::Color& color)
{
    if (background)
    {
        // Its destroy handlers may end the button: no new background then.
        const LifeGuard guard(*this);
        background->destroy();
        if (guard.ended())
            return;
    }
    background = nullptr;
    if (!withColor)
        return;
    background = r2::Graphics::fromPool(this);
    rui::forgetOnEnd(m_alive, background);
    backgroundColor = color;
    background->toBack();
    repack();
}

void Button::applyStyle(const rd::Style& style)
{
    // The label's rebuilds and the repack's handlers may end the button.
    const LifeGuard guard(*this);
    if (label)
    {
        label->applyStyle(style);
        if (guard.ended())
            return;
    }
    const bool hasBackground = style.defines("background-color");
    replaceBackground(hasBackground, hasBackground ? style.getBackgroundColor() : backgroundColor);
    if (guard.ended())
        return;
    if (style.defines("color:active"))
        activeColor = style.getColor("color:active");
    if (style.defines("color:greyed"))
        greyedColor = style.getColor("color:greyed");
    if (style.defines("color:focused"))
        focusedColor = style.getColor("color:focused");
    repack();
}

void Button::setActiveColor(const r::Color& color)
{
    activeColor = color;
    if (!greyed)
        setLabelColor(color);
}

void Button::setActiveColorRGB(int32_t rgb, float alpha)
{
    setActiveColor(colorFromRgb(rgb, alpha));
}

void Button::setFocusedColor(const r::Color& color)
{
    focusedColor = color;
    if (focused && !greyed)
        setLabelColor(color);
}

void Button::setGreyedColor(const r::Color& color)
{
    greyedColor = color;
    if (greyed)
        setLabelColor(color);
}

void Button::setGreyedColorRGB(int32_t rgb, float alpha)
{
    setGreyedColor(colorFromRgb(rgb, alpha));
}

void Button::setBackgroundColor(const r::Color& color)
{
    replaceBackground(true, color);
}

void Button::setFont(rd::Font* font)
{
    if (label)
        label->setFont(font);
}

void Button::setFontSize(int32_t size)
{
    const LifeGuard guard(*this);
    if (label)
    {
        label->setFontSize(float(size));
        if (guard.ended())
            return;
    }
    repack();
}

void Button::setText(const char* text)
{
    if (label)
        label->setText(text);
}

void Button::showInteractZone()
{
    if (!interact)
        return;
    r2::Bounds local(interact->x, interact->y, interact->x + interact->rectWidth, interact->y + interact->rectHeight);
    r2::Graphics::makeBoundsRect(local, colorFromRgb(kZoneDebugRgb, kZoneDebugAlpha), this);
}

// ---- Record -----------------------------------------------------------------------------------

void Button::serialize(Vantu::JReflect& visitor, const char* key)
{
    if (nodeFlags & r2::NF_SkipSerialization)
        return;
    const bool reading = visitor.isReading();
    if (key)
        visitor.beginObject(key);
    // Emptying the button and reading its children call out (the children's and parts'
    // handlers, hooks): one that destroys the button ends it once the record is read; one
    // that deletes it stops the reading, the record's object still closed.
    const LifeGuard guard(*this);
    auto stopped = [&] {
        if (!guard.deleted())
            return false;
        if (key)
            visitor.endObject(key, false);
        return true;
    };
    if (reading)
    {
        destroyAllChildren();
        if (stopped())
            return;
        label = nullptr;
        interact = nullptr;
        background = nullptr;
    }
    r2::Node::serialize(visitor, nullptr);
    if (stopped())
        return;
    // Reading may give the node its stored uid, which a watch taken before no longer matches.
    if (reading)
        m_self = std::make_shared<r2::NodeWatch>(this);
    visitor.visitI32(interactPadding, "interactPadding");
    visitor.visitBool(hovered, "hovered");
    visitor.visitBool(focused, "focused");
    visitor.visitBool(greyed, "greyed");
    // The key ends with a blank in stored files.
    visitor.visitBool(enabled, "enabled ");
    rs::serializeColor(visitor, activeColor, "activeColor");
    rs::serializeColor(visitor, focusedColor, "focusedColor");
    rs::serializeColor(visitor, greyedColor, "greyedColor");
    uint64_t bgUid = background ? background->uid : 0;
    uint64_t interUid = interact ? interact->uid : 0;
    uint64_t labelUid = label ? label->uid : 0;
    visitor.visitU64(bgUid, "bgUid");
    visitor.visitU64(interUid, "interUid");
    visitor.visitU64(labelUid, "labelUid");
    if (reading)
    {
        // Only descendants, and only of the kind each field holds.
        auto find = [this](uint64_t id) -> r2::Node* { return id ? getByUid(id) : nullptr; };
        background = dynamic_cast<r2::Graphics*>(find(bgUid));
        interact = dynamic_cast<r2::Interact*>(find(interUid));
        label = dynamic_cast<r2::Text*>(find(labelUid));
        rui::forgetOnEnd(m_alive, background);
        rui::forgetOnEnd(m_alive, interact);
        rui::forgetOnEnd(m_alive, label);
        // The record keeps no background colour of its own: the read background's is the one
        // the repack below must draw again.
        if (background)
            backgroundColor = background->defaultColor;
        if (!interact && interUid)
            traceWarning("rui::Button: the saved interact zone was not found; the button takes no pointer input");
        bindInteractHandlers();
        bindBuiltInHandlers();
    }
    if (label)
    {
        // Its rebuild's handlers may end the button: the record is closed all the same.
        label->retranslate();
        if (!guard.ended())
            repack();
    }
    else
    {
        repack();
    }
    if (key)
        visitor.endObject(key, false);
}

// ---- Inspector --------------------------------------------------------------------------------

void Button::im()
{
    using namespace ImGui;
    // Every setter and simulated event below may end the button: the panel stops there.
    const LifeGuard guard(*this);
    bool changed = false;
    bool en = enabled, hov = hovered, foc = focused, gr = greyed;
    // A change applies the setters from the changed field on.
    int from = -1;
    if (InputInt("interact Padding", &interactPadding, 1, 100, ImGuiInputTextFlags_None))
        from = 0;
    if (Checkbox("enabled", &en) && from < 0)
        from = 0;
    SameLine();
    if (Checkbox("hovered", &hov) && from < 0)
        from = 1;
    SameLine();
    if (Checkbox("focused", &foc) && from < 0)
        from = 2;
    SameLine();
    if (Checkbox("greyed", &gr) && from < 0)
        from = 3;
    if (from >= 0)
    {
        if (from <= 0)
            setEnabled(en);
        if (from <= 1)
            setHovered(hov);
        if (!guard.ended() && from <= 2)
            setFocused(foc);
        if (!guard.ended() && from <= 3)
            setGreyed(gr);
        if (guard.ended())
            return;
        changed = true;
    }
    if (ImGui::Button("Repack interact zone"))
    {
        repack();
        if (guard.ended())
            return;
    }
    SetNextItemOpen(true, ImGuiCond_Once);
    if (TreeNode("Sim"))
    {
        // One simulated event a frame at most; the tree is closed whatever it ended.
        rd::Sig* simulated = nullptr;
        if (ImGui::Button("Click"))
            simulated = &onClick;
        if (ImGui::Button("Focus"))
            simulated = &onFocus;
        if (ImGui::Button("Blur"))
            simulated = &onBlur;
        if (ImGui::Button("Mouse Enter"))
            simulated = &onMouseEnter;
        if (ImGui::Button("Mouse Exit"))
            simulated = &onMouseExit;
        const bool toggleGrey = ImGui::Button(greyed ? "Ungrey" : "Set to grey");
        TreePop();
        if (simulated)
            simulated->trigger();
        else if (toggleGrey)
            setGreyed(!greyed);
        if (guard.ended())
            return;
    }
    r2::im::NodeButton(background, "background");
    r2::im::NodeButton(label, "label");
    r2::im::NodeButton(interact, "interact");
    changed |= ColorEdit4("activeColor", &activeColor.r);
    changed |= ColorEdit4("focusedColor", &focusedColor.r);
    changed |= ColorEdit4("greyedColor", &greyedColor.r);
    if (label && TreeNode("Text##ruibutton"))
    {
        label->im();
        TreePop();
        if (guard.ended())
            return;
    }
    r2::Node::im();
    if (changed && !guard.ended())
        repack();
}

} // namespace rui
