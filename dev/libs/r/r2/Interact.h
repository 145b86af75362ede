#pragma once
// An interactive area: an invisible rectangle of rectWidth by rectHeight in its own space that
// the scene offers input events to. It joins its scene's list of interactive nodes when it
// enters the scene's tree (also when it is built under a parent already in a scene) and leaves
// it when it leaves the tree or dies. handleEvent turns each event into one of twelve virtual
// handlers; each base handler runs its list of callbacks, so owners append callbacks and
// subclasses override handlers.
//
// Beyond the plain rules:
// - every list is run over a copy made for that dispatch, so a callback may add or remove
//   callbacks of any list, or cause a nested dispatch on the same node, without disturbing the
//   running walk (callbacks appended to a key list during its walk still run in it);
// - an empty callback is refused when appended and skipped if one is present;
// - a push outside any scene still runs its list and sets the pressed state.
// Main thread only.

#include "engine_cpp/1-memory/HeldFn.h"
#include "r2/Node.h"
#include "rs/InputEvent.h"

#include <functional>
#include <memory>
#include <vector>

namespace rs {
template <typename T>
class Pool;
}

namespace r2 {

using InteractHandler = std::function<void(rs::InputEvent&)>;

// One list of callbacks of an interactive area.
class InteractHandlerList
{
public:
    // Refuses (with a warning) an empty callback; whether it was appended.
    bool push_back(InteractHandler handler);
    bool add(InteractHandler handler) { return push_back(std::move(handler)); }
    void clear() { m_items.clear(); }
    bool empty() const { return m_items.empty(); }
    size_t size() const { return m_items.size(); }
    InteractHandler& operator[](size_t i) { return m_items[i]; }
    void erase(size_t i)
    {
        if (i < m_items.size())
            m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // Runs every callback present now, in order, over a copy.
    void run(rs::InputEvent& event) const;
    const std::vector<InteractHandler>& items() const { return m_items; }

private:
    std::vector<InteractHandler> m_items;
};

class Interact : public Node
{
public:
    explicit Interact(Node* parent = nullptr);
    Interact(float width, float height, Node* parent = nullptr);
    ~Interact() override;

    // From the pool of interactive areas, named "Interact", sized and attached to the parent.
    static Interact* fromPool(int32_t width, int32_t height, Node* parent = nullptr);
    static rs::Pool<Interact>& pool();

    // ---- Node overrides ----
    void update(double dt) override;
    void dispose() override;
    void reset() override;
    void onEnterHierarchy() override;
    void onExitHierarchy() override;
    void getLocalContentBounds(Bounds& out) override;
    // With forDraw, the area's own rectangle counts for nothing (its visible children still do).
    void getLocalBounds(Bounds& out, bool forDraw = false) override;
    void im() override;
    void serialize(Vantu::JReflect& visitor, const char* key) override;
    int32_t getType() const override { return NT_Interact; }
    void returnToPool() override;

    // ---- Handlers, in their fixed order ----
    virtual void onFocusLost(rs::InputEvent& event);
    virtual void onFocus(rs::InputEvent& event);
    virtual void onPush(rs::InputEvent& event);
    virtual void onRelease(rs::InputEvent& event);
    virtual void onMove(rs::InputEvent& event);
    virtual void onOut(rs::InputEvent& event);
    virtual void onOver(rs::InputEvent& event);
    virtual void onWheel(rs::InputEvent& event);
    virtual void onKeyUp(rs::InputEvent& event);
    virtual void onKeyDown(rs::InputEvent& event);
    virtual void onCharacter(rs::InputEvent& event);
    virtual void onEnter(rs::InputEvent& event);

    // The event entry of the scene's dispatch: nothing while disabled.
    virtual void handleEvent(rs::InputEvent& event);
    // The event filter's answer; true without a filter.
    virtual bool acceptsEvent(rs::InputEvent& event);

    void setSize(int32_t width, int32_t height);
    void focus();
    void blur();
    bool isFocused();
    // Registers with the scene above when it differs from the one registered with.
    void syncScene();
    // Covers the parent's content box.
    void fitParent();
    Vantu::Vector2 localToParent(const Vantu::Vector2& p) const;
    bool isBoundless() const { return boundless; }
    Scene* getRegisteredScene() const { return m_registeredIn; }

    // Marks the event consumed unless a handler already let it go on to the nodes below.
    static void markConsumed(rs::InputEvent& event);

    bool enabled = true;
    bool boundless = false;
    bool pressed = false;
    bool entered = false;
    float rectWidth = 16.0f;
    float rectHeight = 16.0f;
    float pressTime = -1.0f;
    InteractHandlerList onPushs;
    InteractHandlerList onReleases;
    InteractHandlerList onMoves;
    InteractHandlerList onEnters;
    InteractHandlerList onOvers;
    InteractHandlerList onOuts;
    InteractHandlerList onWheels;
    InteractHandlerList onFocuses;
    InteractHandlerList onFocusLosts;
    InteractHandlerList onKeyUps;
    InteractHandlerList onKeyDowns;
    InteractHandlerList onCharacters;
    // When set, the scene hands an event to the area only when it answers true.
    Vantu::HeldFn<bool(rs::InputEvent&)> eventFilter;

private:
    // The field reset shared by dispose and the destructor; lets go of the scene's targets.
    void resetInteractState();
    void clearHandlers();
    void unregister();
    void runGrowingList(InteractHandlerList& list, rs::InputEvent& event);

    // Expires when the area dies or is disposed: a walk of its callbacks stops there.
    std::shared_ptr<bool> m_life;
    Scene* m_registeredIn = nullptr;
    // A dying scene forgets its areas.
    friend class Scene;
};

} // namespace r2
