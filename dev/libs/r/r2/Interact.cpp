#include "r2/Interact.h"

#include "r2/Scene.h"

namespace r2 {

Interact::Interact(Node* p) : Node(p)
{
    setName("r2::Interact");
    // The node constructor attached it before this class existed.
    if (p)
        onEnterHierarchy();
}

Interact::~Interact()
{
    if (m_registeredIn)
        m_registeredIn->unregisterInteractive(this);
    m_registeredIn = nullptr;
}

void Interact::onEnterHierarchy()
{
    Node::onEnterHierarchy();
    Scene* scene = getScene();
    if (scene == m_registeredIn)
        return;
    if (m_registeredIn)
        m_registeredIn->unregisterInteractive(this);
    m_registeredIn = scene;
    if (scene)
        scene->registerInteractive(this);
}

void Interact::onExitHierarchy()
{
    Node::onExitHierarchy();
    if (m_registeredIn)
        m_registeredIn->unregisterInteractive(this);
    m_registeredIn = nullptr;
}

void Interact::getLocalContentBounds(Bounds& out)
{
    Vantu::Matrix44 local;
    getLocalMatrix(local);
    out = Bounds(0.0, 0.0, rectWidth, rectHeight).getTransformed(local);
}

void Interact::handleEvent(rs::InputEvent&)
{
}

bool Interact::acceptsEvent(rs::InputEvent&)
{
    return true;
}

} // namespace r2
