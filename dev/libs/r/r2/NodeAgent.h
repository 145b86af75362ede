#pragma once
// Node agents: per-frame processes attached to one node, each with a callable that receives the
// node and the elapsed time and a record of saved values (saved with the node as its
// components). A node's agents live in its NodeAgentList, itself an agent that runs its own
// callable and then updates its children. Agent kinds are made by type name through one
// process-wide registry of factories, so saved components can be rebuilt and the node inspector
// can offer the kinds. BatchElemAgent is the same for a batch element; it holds the element
// without a count, so its owner destroys it before the element goes back to its pool.
//
// Beyond the plain rules: a registry record always has a factory (an empty one is refused), so
// creating by name never throws; the inspector's delete button destroys the agent on the next
// frame only if it is still alive then; the update callable runs from a local, so it may replace
// or clear itself, or delete its own agent (a list then updates no children). Main thread only.

#include "engine_cpp/1-memory/HeldFn.h"
#include "engine_cpp/1-texts/Str.h"
#include "rd/Agent.h"
#include "rd/Vars.h"

#include <functional>
#include <string>
#include <vector>

namespace Vantu {
class JReflect;
}

namespace r2 {

// What a running update callable leaves of its agent; the runs of one agent on the stack are
// chained, innermost first, so a callable that runs its agent's update again leaves each told.
struct AgentRun
{
    bool deleted = false;
    bool cleared = false;
    AgentRun* outer = nullptr;
};

class BatchElem;
class Node;
class NodeAgent;

using NodeAgentFactory = std::function<NodeAgent*()>;

class NodeAgent : public rd::Agent
{
public:
    explicit NodeAgent(Node* node = nullptr, rd::AgentList* list = nullptr);
    ~NodeAgent() override;

    void update(double dt) override;
    void dispose() override;
    void im() override { imAgent(); }
    // The inspector; whether a saved value changed.
    virtual bool imAgent();
    virtual void beforeWrite() {}
    virtual void afterRead() {}
    virtual void serialize(Vantu::JReflect& visitor, const char* key);
    virtual void onReserved() {}

    // ---- Registry of kinds ----
    struct TypeRecord
    {
        Vantu::Str name;
        NodeAgentFactory factory;
    };
    // A name already registered (exact comparison) is traced once and keeps its first factory;
    // an empty factory is refused.
    static void registerType(const char* name, NodeAgentFactory factory);
    // "rd::na::list" (any case) gives a new list; otherwise the first record whose name equals
    // the given one ignoring case makes it; null when none does.
    static NodeAgent* create(const char* typeName);
    static const std::vector<TypeRecord>& registeredTypes();
    // A combo listing the kinds; choosing one makes it into out. Whether one was made.
    static bool imTypeCombo(const char* label, NodeAgent*& out);

    std::string typeName;
    rd::Vars data;
    Node* node = nullptr;
    Vantu::HeldFn<void(Node*, double)> onUpdate;

protected:
    // The update callable; false when it deleted the agent.
    bool runOwnUpdate(double dt);

private:
    AgentRun* m_run = nullptr;
};

class NodeAgentList : public NodeAgent
{
public:
    explicit NodeAgentList(Node* node = nullptr, rd::AgentList* list = nullptr);
    ~NodeAgentList() override;

    // Its own callable, then every child.
    void update(double dt) override;
    bool imAgent() override;
    void serialize(Vantu::JReflect& visitor, const char* key) override;
    // The children that are node agents, in list order.
    std::vector<NodeAgent*> getNodeAgents() const;

    rd::AgentList children;

private:
    // Each child as an object with its "type"; read ones are made by type and join the list.
    void serializeList(Vantu::JReflect& visitor, const char* key, std::vector<NodeAgent*>& agents);
};

class BatchElemAgent : public rd::Agent
{
public:
    explicit BatchElemAgent(BatchElem* elem = nullptr, rd::AgentList* list = nullptr);
    ~BatchElemAgent() override;

    void update(double dt) override;
    void dispose() override;
    void im() override { imAgent(); }
    virtual bool imAgent();
    virtual void beforeWrite() {}
    virtual void afterRead() {}
    virtual void serialize(Vantu::JReflect& visitor, const char* key);
    virtual void onReserved() {}

    std::string typeName;
    rd::Vars data;
    BatchElem* elem = nullptr;
    Vantu::HeldFn<void(BatchElem*, double)> onUpdate;

private:
    AgentRun* m_run = nullptr;
};

} // namespace r2
