#include "r2/Interact.h"

#include "highlevel_cpp/4-ecs/JReflect.h"
#include "r2/Scene.h"
#include "rd/Garbage.h"
#include "rd/Pools.h"
#include "rs/Trace.h"

#include <boost/container/small_vector.hpp>
#include <imgui.h>

#include <memory>

namespace r2 {

namespace {

void prepareInteractPool(rs::Pool<Interact>& pool)
{
    pool.onAlloc = [](Interact* node) { node->onTakenFromPool(); };
    pool.onRelease = [](Interact* node) {
        node->nodeFlags |= NF_InPool;
        node->dispose();
        node->park();
    };
}

// Runs the callbacks over a copy made for this walk; false when the area (whose life token is
// given, if any) died meanwhile.
bool runCopy(const std::vector<InteractHandler>& items, rs::InputEvent& event, const std::weak_ptr<bool>* life)
{
    if (items.empty())
        return true;
    // On the stack for the usual few callbacks.
    const boost::container::small_vector<InteractHandler, 4> copy(items.begin(), items.end());
    for (const InteractHandler& h : copy)
    {
        if (h)
            h(event);
        if (life && life->expired())
            return false;
    }
    return true;
}

} // namespace

// ---- Handler lists ------------------------------------------------------------------------

bool InteractHandlerList::push_back(InteractHandler handler)
{
    if (!handler)
    {
        traceWarning("r2::Interact: an empty callback was refused");
        return false;
    }
    m_items.push_back(std::move(handler));
    return true;
}

void InteractHandlerList::run(rs::InputEvent& event) const
{
    runCopy(m_items, event, nullptr);
}

// ---- Life ---------------------------------------------------------------------------------

Interact::Interact(Node* p) : Interact(16.0f, 16.0f, p) {}

Interact::Interact(float w, float h, Node* p) : Node(p), rectWidth(w), rectHeight(h)
{
    m_life = std::make_shared<bool>(true);
    setName("Interact");
    // The node constructor attached it before this class existed, so its own entry into the
    // hierarchy never ran.
    syncScene();
}

Interact::~Interact()
{
    beginDeletion();
    m_life.reset();
    unregister();
    // The scene above as well: it may target the area without having it registered (a nested
    // scene that left its parent took its areas along unregistered).
    if (Scene* scene = getScene())
        scene->unregisterInteractive(this);
    resetInteractState();
}

rs::Pool<Interact>& Interact::pool()
{
    return rd::Pools::globalPool<Interact, &prepareInteractPool>();
}

Interact* Interact::fromPool(int32_t w, int32_t h, Node* p)
{
    Interact* ia = pool().alloc();
    ia->setName("Interact");
    ia->setSize(w, h);
    if (p)
        p->addChild(ia);
    return ia;
}

void Interact::returnToPool()
{
    rd::Garbage::forget(this);
    if (nodeFlags & NF_InPool)
    {
        dispose();
        return;
    }
    pool().release(this);
}

void Interact::clearHandlers()
{
    for (InteractHandlerList* list : {&onPushs, &onReleases, &onMoves, &onEnters, &onOvers, &onOuts, &onWheels,
                                      &onFocuses, &onFocusLosts, &onKeyUps, &onKeyDowns, &onCharacters})
        list->clear();
}

void Interact::resetInteractState()
{
    enabled = true;
    boundless = false;
    pressed = false;
    entered = false;
    pressTime = -1.0f;
    rectWidth = 0.0f;
    rectHeight = 0.0f;
    clearHandlers();
    eventFilter = nullptr;
}

void Interact::unregister()
{
    if (m_registeredIn)
        m_registeredIn->unregisterInteractive(this);
    m_registeredIn = nullptr;
}

void Interact::dispose()
{
    // The leave events reach the area's class (its virtual handlers), which may end the area or
    // its scene.
    const LifeGuard guard(*this);
    resetInteractState();
    // Callbacks still running for the previous owner stop here.
    m_life = std::make_shared<bool>(true);
    if (Scene* scene = getScene())
    {
        const LifeGuard sceneGuard(*scene);
        // The area receives its own focus-lost and out events, with empty lists.
        if (scene->focus == this)
            scene->setFocus(nullptr);
        if (!guard.deleted() && !sceneGuard.deleted() && scene->over == this)
            scene->setOver(nullptr);
    }
    // A scene ended above ends when its guard goes, and this area with it.
    if (guard.deleted())
        return;
    // Left before the node goes on, so no scene keeps a pooled or dying area.
    unregister();
    Node::dispose();
}

void Interact::reset()
{
    enabled = true;
    Node::reset();
}

void Interact::update(double dt)
{
    const std::weak_ptr<bool> life = m_life;
    Node::update(dt);
    if (life.expired())
        return;
    if (pressed)
        pressTime += static_cast<float>(dt);
}

// ---- Scene registration -------------------------------------------------------------------

void Interact::syncScene()
{
    Scene* scene = getScene();
    if (scene == m_registeredIn)
        return;
    unregister();
    m_registeredIn = scene;
    if (scene)
        scene->registerInteractive(this);
}

void Interact::onEnterHierarchy()
{
    Node::onEnterHierarchy();
    syncScene();
}

void Interact::onExitHierarchy()
{
    Node::onExitHierarchy();
    // The scene registered with, which a reparent may have left different from the one above.
    unregister();
}

// ---- Bounds -------------------------------------------------------------------------------

void Interact::getLocalContentBounds(Bounds& out)
{
    if (boundless)
    {
        out = Bounds();
        return;
    }
    Vantu::Matrix44 local;
    getLocalMatrix(local);
    out = Bounds(0.0, 0.0, rectWidth, rectHeight).getTransformed(local);
}

void Interact::getLocalBounds(Bounds& out, bool forDraw)
{
    if (!forDraw)
    {
        Node::getLocalBounds(out, false);
        return;
    }
    // The node rule over an empty own content: only the visible children count.
    const bool wasBoundless = boundless;
    boundless = true;
    Node::getLocalBounds(out, true);
    boundless = wasBoundless;
}

// ---- Operations ---------------------------------------------------------------------------

void Interact::setSize(int32_t w, int32_t h)
{
    rectWidth = static_cast<float>(w);
    rectHeight = static_cast<float>(h);
    trsDirty = true;
}

bool Interact::acceptsEvent(rs::InputEvent& event)
{
    if (!eventFilter)
        return true;
    // A held call: a filter that ends the area, or replaces itself, runs to its end.
    return eventFilter(event);
}

void Interact::focus()
{
    Scene* scene = getScene();
    if (scene && scene->focus != this)
        scene->setFocus(this);
}

void Interact::blur()
{
    Scene* scene = getScene();
    if (scene && scene->focus == this)
        scene->setFocus(nullptr);
}

bool Interact::isFocused()
{
    Scene* scene = getScene();
    return scene && scene->focus == this;
}

void Interact::fitParent()
{
    if (!parent)
        return;
    parent->syncMatrix();
    Bounds content;
    parent->getLocalContentBounds(content);
    const double left = content.isEmpty() ? 0.0 : content.left();
    const double top = content.isEmpty() ? 0.0 : content.top();
    x = left - parent->x;
    y = top - parent->y;
    const Vantu::Vector2 size = parent->getSize();
    rectWidth = size.x;
    rectHeight = size.y;
    trsDirty = true;
}

Vantu::Vector2 Interact::localToParent(const Vantu::Vector2& p) const
{
    if (!parent)
        return Vantu::Vector2(0.0f, 0.0f);
    return Vantu::Vector2(p.x + static_cast<float>(x), p.y + static_cast<float>(y));
}

void Interact::markConsumed(rs::InputEvent& event)
{
    // A callback that set only propagationSet lets the event go on to the nodes below.
    if (event.propagationSet && !event.propagationStop)
        return;
    event.propagationSet = true;
    event.propagationStop = 1;
}

// ---- Dispatch -----------------------------------------------------------------------------

void Interact::handleEvent(rs::InputEvent& event)
{
    if (!enabled)
        return;
    switch (event.kind)
    {
    case rs::EIK_Push: onPush(event); break;
    case rs::EIK_Release: onRelease(event); break;
    case rs::EIK_Move: onMove(event); break;
    case rs::EIK_Over:
    {
        if (event.buttons == 0)
            pressed = false;
        const std::weak_ptr<bool> life = m_life;
        if (!entered)
        {
            rs::InputEvent enter = event;
            enter.kind = rs::EIK_Enter;
            onEnter(enter);
            if (life.expired())
                return;
        }
        if (pressed)
            onMove(event);
        else
            onOver(event);
        if (life.expired())
            return;
        entered = true;
        break;
    }
    case rs::EIK_Out: onOut(event); break;
    case rs::EIK_Wheel: onWheel(event); break;
    case rs::EIK_Focus: onFocus(event); break;
    case rs::EIK_FocusLost: onFocusLost(event); break;
    case rs::EIK_KeyDown: onKeyDown(event); break;
    case rs::EIK_KeyUp: onKeyUp(event); break;
    case rs::EIK_Character: onCharacter(event); break;
    default: break; // EIK_Enter and EIK_Simulated are not dispatched
    }
}

void Interact::onPush(rs::InputEvent& event)
{
    const std::weak_ptr<bool> life = m_life;
    Scene* scene = getScene();
    if (scene && scene->focus != this)
    {
        scene->setFocusFrom(this, event);
        if (life.expired())
            return;
    }
    if (!runCopy(onPushs.items(), event, &life))
        return;
    markConsumed(event);
    pressed = true;
    pressTime = 0.0f;
}

void Interact::onRelease(rs::InputEvent& event)
{
    const std::weak_ptr<bool> life = m_life;
    if (!runCopy(onReleases.items(), event, &life))
        return;
    markConsumed(event);
    pressed = false;
    pressTime = -1.0f;
}

void Interact::onMove(rs::InputEvent& event)
{
    const std::weak_ptr<bool> life = m_life;
    if (!runCopy(onMoves.items(), event, &life))
        return;
    markConsumed(event);
}

void Interact::onOut(rs::InputEvent& event)
{
    const std::weak_ptr<bool> life = m_life;
    if (!runCopy(onOuts.items(), event, &life))
        return;
    pressed = false;
    entered = false;
    pressTime = -1.0f;
}

void Interact::onOver(rs::InputEvent& event)
{
    const std::weak_ptr<bool> life = m_life;
    if (Scene* scene = getScene())
    {
        scene->setOver(this);
        if (life.expired())
            return;
    }
    if (!runCopy(onOvers.items(), event, &life))
        return;
    markConsumed(event);
}

void Interact::onEnter(rs::InputEvent& event)
{
    const std::weak_ptr<bool> life = m_life;
    if (!runCopy(onEnters.items(), event, &life))
        return;
    markConsumed(event);
}

void Interact::onFocus(rs::InputEvent& event)
{
    const std::weak_ptr<bool> life = m_life;
    runCopy(onFocuses.items(), event, &life);
}

void Interact::onFocusLost(rs::InputEvent& event)
{
    const std::weak_ptr<bool> life = m_life;
    runCopy(onFocusLosts.items(), event, &life);
}

void Interact::onWheel(rs::InputEvent& event)
{
    const std::weak_ptr<bool> life = m_life;
    runCopy(onWheels.items(), event, &life);
}

void Interact::onCharacter(rs::InputEvent& event)
{
    const std::weak_ptr<bool> life = m_life;
    runCopy(onCharacters.items(), event, &life);
}

void Interact::onKeyDown(rs::InputEvent& event)
{
    runGrowingList(onKeyDowns, event);
}

void Interact::onKeyUp(rs::InputEvent& event)
{
    runGrowingList(onKeyUps, event);
}

void Interact::runGrowingList(InteractHandlerList& list, rs::InputEvent& event)
{
    const std::weak_ptr<bool> life = m_life;
    // By index, reading the length before each call: callbacks appended meanwhile run too.
    for (size_t i = 0; i < list.size(); ++i)
    {
        // A copy: the callback may clear its own list.
        const InteractHandler h = list[i];
        if (h)
            h(event);
        if (life.expired())
            return;
    }
}

// ---- Inspector and record -----------------------------------------------------------------

void Interact::im()
{
    if (ImGui::TreeNodeEx("Interact", ImGuiTreeNodeFlags_DefaultOpen))
    {
        ImGui::Checkbox("Enabled", &enabled);
        ImGui::Checkbox("Boundless", &boundless);
        if (!boundless)
        {
            ImGui::DragFloat("Width", &rectWidth, 1.0f, 0.0f, 0.0f, "%.3f");
            ImGui::DragFloat("Height", &rectHeight, 1.0f, 0.0f, 0.0f, "%.3f");
        }
        if (ImGui::TreeNodeEx("Sim", ImGuiTreeNodeFlags_DefaultOpen))
        {
            // The lists run directly, without the handlers' state changes.
            struct SimButton
            {
                const char* label;
                InteractHandlerList* list;
            };
            const SimButton buttons[] = {{"Focus", &onFocuses}, {"Blur", &onFocusLosts}, {"Enter", &onEnters},
                                         {"Exit", &onOuts},     {"Click", &onPushs},     {"Released", &onReleases}};
            // The callbacks may end the area: the inspector stops there.
            const LifeGuard guard(*this);
            for (const SimButton& b : buttons)
            {
                if (ImGui::Button(b.label))
                {
                    rs::InputEvent e(rs::EIK_Simulated, 0.0f, 0.0f);
                    b.list->run(e);
                    if (guard.ended())
                    {
                        ImGui::TreePop();
                        ImGui::TreePop();
                        return;
                    }
                }
            }
            ImGui::TreePop();
        }
        ImGui::TreePop();
    }
    Node::im();
}

void Interact::serialize(Vantu::JReflect& visitor, const char* key)
{
    if (nodeFlags & NF_SkipSerialization)
        return;
    if (key)
        visitor.beginObject(key);
    // Reading calls out (see Node::serialize): a handler may delete the node.
    const LifeGuard guard(*this);
    Node::serialize(visitor, nullptr);
    if (guard.deleted())
    {
        if (key)
            visitor.endObject(key, true);
        return;
    }
    visitor.visitFloat(rectWidth, "rectWidth");
    visitor.visitFloat(rectHeight, "rectHeight");
    visitor.visitBool(enabled, "enabled");
    if (key)
        visitor.endObject(key, true);
}

} // namespace r2
