/*
 * Runs, inspects, saves and rebuilds the agents attached to nodes and batch elements. An update
 * moves the agent's callable out, runs it, and puts it back unless an AgentRun record on the stack
 * says the agent was deleted or disposed meanwhile. A node's list updates itself and then its
 * children, and reads them back by asking the registry for each saved type name, so kinds must be
 * registered before saved nodes are read. Both agent classes share one set of live agents, which
 * the inspector's deferred delete consults.
 */
#include "r2/NodeAgent.h"

#include "highlevel_cpp/4-ecs/JReflect.h"
#include "rs/Serialization.h"
#include "rs/StringUtils.h"
#include "rs/Timer.h"
#include "rs/Trace.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace r2 {

namespace {

constexpr const char* kListTypeName = "rd::na::list";
// The icon font's "delete" glyph, U+E872, in UTF-8.
constexpr const char* kDeleteGlyph = "\xEE\xA1\xB2";

std::vector<NodeAgent::TypeRecord>& registry()
{
    static std::vector<NodeAgent::TypeRecord> s_records;
    return s_records;
}

// The agents alive now, so a deferred delete can tell whether its agent still exists.
std::unordered_set<const rd::Agent*>& liveAgents()
{
    // Allocated and left for the life of the process, so an agent destroyed during static teardown
    // can still erase itself from it.
    static auto* s_live = new std::unordered_set<const rd::Agent*>();
    return *s_live;
}

// Destroys the agent on the next frame, if it is still the same live agent then.
void destroyNextFrame(rd::Agent* agent)
{
    // The address alone is not enough: a new agent may be allocated at the same place before the
    // next frame, and a differing uid then leaves it alone.
    const int32_t uid = agent->uid;
    // Waiting a frame keeps the loop in NodeAgentList::imAgent() valid, since the button is
    // pressed inside it.
    rs::Timer::nextFrame([agent, uid]() {
        if (liveAgents().count(agent) && agent->uid == uid)
            agent->destroy();
    });
}

// The "data" record of an agent, inside the keyed object when there is a key.
template <typename Agent>
void serializeAgent(Agent& a, Vantu::JReflect& visitor, const char* key)
{
    if (key)
        visitor.beginObject(key);
    // beforeWrite() runs ahead of the record so a subclass can bring data up to date; afterRead()
    // runs once data is filled, so it can rebuild from it.
    if (!visitor.isReading())
        a.beforeWrite();
    rs::serializeVars(visitor, a.data, "data");
    if (visitor.isReading())
        a.afterRead();
    if (key)
        visitor.endObject(key, true);
}

template <typename Agent>
bool imAgentRows(Agent& a)
{
    const bool changed = a.data.im();
    // Agent::im() is called by its qualified name: im() is overridden to call imAgent(), which
    // leads back here, so a virtual call would recurse without end.
    if (ImGui::CollapsingHeader("internal"))
        a.rd::Agent::im();
    // Each agent uses the same glyph as its button label; its address as id keeps the buttons
    // apart.
    ImGui::PushID(&a);
    if (ImGui::Button(kDeleteGlyph))
        destroyNextFrame(&a);
    ImGui::PopID();
    return changed;
}

} // namespace

// ---- Node agent ---------------------------------------------------------------------------

NodeAgent::NodeAgent(Node* n, rd::AgentList* list) : rd::Agent(list), node(n)
{
    deleteSelf = true;
    liveAgents().insert(this);
}

NodeAgent::~NodeAgent()
{
    // Marks each run of this agent still on the stack, so runOwnUpdate() returns without touching
    // destroyed members.
    for (AgentRun* run = m_run; run; run = run->outer)
        run->deleted = true;
    liveAgents().erase(this);
    node = nullptr;
    onUpdate = nullptr;
    data.clear();
    typeName.clear();
}

void NodeAgent::update(double dt)
{
    runOwnUpdate(dt);
}

bool NodeAgent::runOwnUpdate(double dt)
{
    if (!onUpdate)
        return true;
    // Run from a local: the callable may replace or clear itself, or delete the agent.
    AgentRun run;
    // Chained for nested runs: if callable A installs B and calls update() again, B runs with A's
    // record as outer, and a delete inside B marks both.
    run.outer = m_run;
    m_run = &run;
    std::function<void(Node*, double)> running = std::move(onUpdate);
    onUpdate = nullptr;
    running(node, dt);
    if (run.deleted)
        return false;
    m_run = run.outer;
    // Moved out above, onUpdate is empty unless the callable installed a successor, which then
    // stays in place of the old one.
    if (!onUpdate && !run.cleared)
        onUpdate = std::move(running);
    return true;
}

void NodeAgent::dispose()
{
    onUpdate = nullptr;
    // onUpdate is already empty during a run, so clearing it alone would let the run put its
    // callable back.
    for (AgentRun* run = m_run; run; run = run->outer)
        run->cleared = true;
}

bool NodeAgent::imAgent()
{
    return imAgentRows(*this);
}

void NodeAgent::serialize(Vantu::JReflect& visitor, const char* key)
{
    serializeAgent(*this, visitor, key);
}

void NodeAgent::registerType(const char* name, NodeAgentFactory factory)
{
    if (!name)
        return;
    if (!factory)
    {
        traceWarning("node agent type without a factory");
        return;
    }
    for (const TypeRecord& r : registry())
    {
        // Exact here, while create() ignores case: "Door" and "door" both register, but
        // create("door") makes whichever came first.
        if (std::strcmp(r.name.c_str(), name) == 0)
        {
            traceWarning("type already registered");
            return;
        }
    }
    registry().push_back({Vantu::Str(name), std::move(factory)});
}

NodeAgent* NodeAgent::create(const char* name)
{
    if (!name)
        return nullptr;
    if (rs::strEqualsNoCase(name, kListTypeName))
        return new NodeAgentList(nullptr, nullptr);
    for (const TypeRecord& r : registry())
    {
        if (rs::strEqualsNoCase(r.name.c_str(), name))
            return r.factory ? r.factory() : nullptr;
    }
    return nullptr;
}

const std::vector<NodeAgent::TypeRecord>& NodeAgent::registeredTypes()
{
    return registry();
}

bool NodeAgent::imTypeCombo(const char* label, NodeAgent*& out)
{
    bool made = false;
    if (ImGui::BeginCombo(label, ""))
    {
        for (const TypeRecord& r : registry())
        {
            if (ImGui::Selectable(r.name.c_str()))
            {
                // Uses the chosen record's own factory, even where create() would pick an earlier
                // name differing only in case. out is left alone when nothing is chosen.
                out = r.factory();
                made = true;
                ImGui::CloseCurrentPopup();
                break;
            }
        }
        ImGui::EndCombo();
    }
    return made;
}

// ---- Node agent list ----------------------------------------------------------------------

NodeAgentList::NodeAgentList(Node* n, rd::AgentList* list) : NodeAgent(n, list)
{
    typeName = kListTypeName;
}

NodeAgentList::~NodeAgentList()
{
    // The children go first, while this list's node is still set; the base destructor, which runs
    // after this body, nulls it.
    deleteSelf = false;
    children.destroyAll();
    // Leaves its owner's list (the agent's own destructor copes with a list being walked).
    if (owner && !owner->iterating)
        removeFromList();
    NodeAgent::dispose();
}

void NodeAgentList::update(double dt)
{
    // When the callable deleted this list, children is gone with it.
    if (!runOwnUpdate(dt))
        return;
    children.update(dt);
}

bool NodeAgentList::imAgent()
{
    bool changed = false;
    for (rd::Agent* a : children.agents)
    {
        auto* child = dynamic_cast<NodeAgent*>(a);
        if (!child)
            continue;
        if (ImGui::TreeNode(child, "%s", child->typeName.c_str()))
        {
            changed |= child->imAgent();
            ImGui::TreePop();
        }
    }
    return changed;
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

// Only the children are saved: the list's own data is not written, and beforeWrite() and
// afterRead() are not called for the list itself.
void NodeAgentList::serialize(Vantu::JReflect& visitor, const char* key)
{
    if (key)
        visitor.beginObject(key);
    std::vector<NodeAgent*> agents = getNodeAgents();
    serializeList(visitor, "children", agents);
    if (key)
        visitor.endObject(key, true);
}

void NodeAgentList::serializeList(Vantu::JReflect& visitor, const char* key, std::vector<NodeAgent*>& agents)
{
    int32_t count = int32_t(agents.size());
    if (!visitor.beginArray(key, count))
        return;
    if (visitor.isReading())
    {
        for (int32_t i = 0; i < count; ++i)
        {
            visitor.beginArrayElement(i);
            visitor.beginObject(nullptr);
            std::string type;
            visitor.visitString(type, "type");
            // An unknown kind has no agent to read into: its entry is skipped.
            if (NodeAgent* made = create(type.c_str()))
            {
                // node is set before the agent reads itself, so a nested list already has it to
                // hand on to the children it makes.
                made->typeName = type;
                made->node = node;
                made->serialize(visitor, nullptr);
                children.add(made);
                agents.push_back(made);
            }
            // Closed for a skipped entry too, so the reader stays in step for the next element.
            visitor.endObject(nullptr, false);
            visitor.endArrayElement();
        }
    }
    else
    {
        for (int32_t i = 0; i < count; ++i)
        {
            visitor.beginArrayElement(i);
            visitor.beginObject(nullptr);
            // Written, so what is saved can be read back.
            std::string type = agents[size_t(i)]->typeName;
            visitor.visitString(type, "type");
            agents[size_t(i)]->serialize(visitor, nullptr);
            visitor.endObject(nullptr, false);
            visitor.endArrayElement();
        }
    }
    visitor.endArray(key);
}

// ---- Element agent ------------------------------------------------------------------------

BatchElemAgent::BatchElemAgent(BatchElem* e, rd::AgentList* list) : rd::Agent(list), elem(e)
{
    deleteSelf = true;
    liveAgents().insert(this);
}

BatchElemAgent::~BatchElemAgent()
{
    for (AgentRun* run = m_run; run; run = run->outer)
        run->deleted = true;
    liveAgents().erase(this);
    elem = nullptr;
    onUpdate = nullptr;
    data.clear();
    typeName.clear();
}

// The same steps as NodeAgent::runOwnUpdate(), with no result because no children are updated
// afterwards; a change to one belongs in both.
void BatchElemAgent::update(double dt)
{
    if (!onUpdate)
        return;
    // As a node agent's: the callable may replace or clear itself, or delete the agent.
    AgentRun run;
    run.outer = m_run;
    m_run = &run;
    std::function<void(BatchElem*, double)> running = std::move(onUpdate);
    onUpdate = nullptr;
    running(elem, dt);
    if (run.deleted)
        return;
    m_run = run.outer;
    if (!onUpdate && !run.cleared)
        onUpdate = std::move(running);
}

void BatchElemAgent::dispose()
{
    onUpdate = nullptr;
    for (AgentRun* run = m_run; run; run = run->outer)
        run->cleared = true;
}

bool BatchElemAgent::imAgent()
{
    return imAgentRows(*this);
}

void BatchElemAgent::serialize(Vantu::JReflect& visitor, const char* key)
{
    serializeAgent(*this, visitor, key);
}

} // namespace r2
