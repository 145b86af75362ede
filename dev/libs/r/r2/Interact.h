#pragma once
// An interactive area: a rectangle of rectWidth by rectHeight in its own space that the scene
// offers input events to. It joins its scene's list of interactive nodes when it enters the
// scene's tree and leaves it when it leaves the tree or dies. The handlers per event kind and
// the event filter come with the user interface; here an area takes every event and runs no
// handler.

#include "r2/Node.h"
#include "rs/InputEvent.h"

namespace r2 {

class Interact : public Node
{
public:
    explicit Interact(Node* parent = nullptr);
    ~Interact() override;

    void onEnterHierarchy() override;
    void onExitHierarchy() override;
    void getLocalContentBounds(Bounds& out) override;
    int32_t getType() const override { return NT_Interact; }

    // The event entry of the scene's dispatch: nothing while disabled.
    virtual void handleEvent(rs::InputEvent& event);
    // Whether the area takes the event.
    virtual bool acceptsEvent(rs::InputEvent& event);
    // A boundless area takes pointer events wherever they are.
    bool isBoundless() const { return boundless; }

    float rectWidth = 0.0f;
    float rectHeight = 0.0f;
    bool enabled = true;
    bool boundless = false;

private:
    Scene* m_registeredIn = nullptr;
    // A dying scene forgets its areas.
    friend class Scene;
};

} // namespace r2
