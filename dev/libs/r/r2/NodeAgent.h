#pragma once
// Node agents: per-frame processes attached to one node, each with a callable that receives the
// node and the elapsed time and a record of saved values. A node's agents live in its
// NodeAgentList, itself an agent that runs its own callable and then updates its children.
// The registry of agent kinds, their inspectors and their saved form come with the prefab code.

#include "rd/Agent.h"
#include "rd/Vars.h"

#include <functional>
#include <string>
#include <vector>

namespace r2 {

class Node;

class NodeAgent : public rd::Agent
{
public:
    explicit NodeAgent(Node* node = nullptr, rd::AgentList* list = nullptr);
    ~NodeAgent() override = default;

    void update(double dt) override;
    void dispose() override;

    std::string typeName;
    rd::Vars data;
    Node* node = nullptr;
    std::function<void(Node*, double)> onUpdate;
};

class NodeAgentList : public NodeAgent
{
public:
    explicit NodeAgentList(Node* node = nullptr, rd::AgentList* list = nullptr);
    ~NodeAgentList() override;

    // Its own callable, then every child.
    void update(double dt) override;
    // The children that are node agents, in list order.
    std::vector<NodeAgent*> getNodeAgents() const;

    rd::AgentList children;
};

} // namespace r2
