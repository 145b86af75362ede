#include "r2/NodeAgent.h"

namespace r2 {

NodeAgent::NodeAgent(Node* n, rd::AgentList* list) : rd::Agent(list), node(n)
{
    deleteSelf = true;
}

void NodeAgent::update(double dt)
{
    if (onUpdate)
        onUpdate(node, dt);
}

void NodeAgent::dispose()
{
    onUpdate = nullptr;
}

NodeAgentList::NodeAgentList(Node* n, rd::AgentList* list) : NodeAgent(n, list)
{
}

NodeAgentList::~NodeAgentList()
{
    children.destroyAll();
}

void NodeAgentList::update(double dt)
{
    NodeAgent::update(dt);
    children.update(dt);
}

std::vector<NodeAgent*> NodeAgentList::getNodeAgents() const
{
    std::vector<NodeAgent*> out;
    for (rd::Agent* a : children.agents)
    {
        if (auto* na = dynamic_cast<NodeAgent*>(a))
            out.push_back(na);
    }
    return out;
}

} // namespace r2
