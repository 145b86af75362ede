#include "rd/Agent.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "rd/Garbage.h"
#include "rs/Framework.h"
#include "rs/HeldCall.h"
#include "rs/StringUtils.h"
#include "rs/Timer.h"
#include "rs/Trace.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>

namespace rd {

namespace {

// Unsigned so that wrapping is defined; read as the signed uid.
uint32_t g_agentCounter = 0;

// The slot vectors being walked right now (list updates and deleteAll batches), innermost last.
// A dying agent empties its slots in each, so no walk calls it after deletion.
struct Walk
{
    AgentList* list;
    std::vector<Agent*>* slots;
    // Set when the walked list dies: the walk must stop and touch nothing of it.
    bool* listEnded;
};
std::vector<Walk>& walks()
{
    static std::vector<Walk>* w = new std::vector<Walk>(); // never destroyed: agents die at exit
    return *w;
}

class WalkGuard
{
public:
    WalkGuard(AgentList* list, std::vector<Agent*>* slots, bool* listEnded = nullptr)
    {
        walks().push_back({list, slots, listEnded});
    }
    ~WalkGuard() { walks().pop_back(); }
    WalkGuard(const WalkGuard&) = delete;
    WalkGuard& operator=(const WalkGuard&) = delete;
};

void eraseFirst(std::vector<Agent*>& v, const Agent* agent)
{
    auto it = std::find(v.begin(), v.end(), agent);
    if (it != v.end())
        v.erase(it);
}

} // namespace

bool AgentList::traceAgents = false;

// --- Agent -------------------------------------------------------------------------------------

Agent::Agent(AgentList* list) : uid(static_cast<int32_t>(g_agentCounter++))
{
    if (list)
        list->add(this);
}

Agent::Agent(const char* text, AgentList* list) : Agent(list)
{
    setName(text);
}

Agent::~Agent()
{
    for (Walk& w : walks())
    {
        if (!w.slots)
            continue;
        for (Agent*& slot : *w.slots)
        {
            if (slot == this)
            {
                slot = nullptr;
                if (w.list)
                    w.list->m_hasHoles = true;
            }
        }
        if (w.list)
            w.list->pendingRemovals.erase(std::remove(w.list->pendingRemovals.begin(), w.list->pendingRemovals.end(),
                                                      this),
                                          w.list->pendingRemovals.end());
    }
    if (owner && !owner->iterating)
        owner->remove(this);
    owner = nullptr;
    deleteSelf = false;
    if (inProcesses)
        rs::removeProcess(this);
    if (inGarbage)
        Garbage::forget(this);
}

void Agent::update(double) {}

void Agent::dispose() {}

void Agent::destroy()
{
    if (owner && owner->iterating)
    {
        removeFromList();
        Garbage::trash(this);
        return;
    }
    removeFromList();
    dispose();
    if (deleteSelf)
    {
        deleteSelf = false;
        delete this;
    }
}

void Agent::removeFromList()
{
    if (owner)
    {
        owner->remove(this);
        owner = nullptr;
    }
}

void Agent::im()
{
    ImGui::Text("%s: %d", "_id", uid);
    ImGui::Text("%s: %s", "name", name.c_str());
    ImGui::Checkbox("deleteSelf", &deleteSelf);
}

void Agent::safeDelete()
{
    if (!owner || !owner->iterating)
    {
        delete this;
        return;
    }
    removeFromList();
    rs::Timer::nextFrame([this]() { delete this; });
}

void Agent::setName(const char* text)
{
    name.set(text ? text : "");
}

void Agent::setNameWithUid(const char* base)
{
    name.setf("%s#%d", base ? base : "", uid);
}

void Agent::detachAndTrash(Agent* agent)
{
    if (!agent)
        return;
    agent->removeFromList();
    Garbage::trash(agent);
}

// --- AgentList ---------------------------------------------------------------------------------

AgentList::~AgentList()
{
    destroyBackwards();
    // Deleted by one of its own agents: the running walk stops at its next step.
    for (Walk& w : walks())
    {
        if (w.list != this)
            continue;
        w.list = nullptr;
        w.slots = nullptr;
        if (w.listEnded)
            *w.listEnded = true;
    }
}

void AgentList::destroyBackwards()
{
    // Destroying one agent may take others out at once (the list is not walked), so the index
    // is checked against the current size at every step.
    size_t i = agents.size();
    while (i > 0)
    {
        --i;
        if (i >= agents.size())
        {
            i = agents.size();
            continue;
        }
        if (Agent* a = agents[i])
            a->destroy();
    }
    for (Agent* a : agents)
    {
        if (a && a->owner == this)
            a->owner = nullptr;
    }
    agents.clear();
}

void AgentList::add(Agent* agent)
{
    if (!agent || agent->owner == this)
        return;
    if (agent->owner)
    {
        agent->owner->remove(agent);
        agent->owner = nullptr;
    }
    if (contains(agent))
    {
        // Taken out earlier in this walk and back again: it stays.
        if (hasPendingRemoval(agent))
        {
            cancelPendingRemoval(agent);
            agent->owner = this;
            return;
        }
        if (traceAgents)
            trace(formatStr256("skipping add because duplicate %s > %s", agent->name.c_str(), agent->name.c_str())
                      .c_str());
        return;
    }
    agents.push_back(agent);
    agent->owner = this;
}

void AgentList::push(Agent* agent)
{
    if (!agent)
        return;
    agent->removeFromList();
    if (std::find(agents.rbegin(), agents.rend(), agent) != agents.rend())
    {
        // Its removal from this list was just deferred: keep the slot instead of losing it.
        cancelPendingRemoval(agent);
        agent->owner = this;
        return;
    }
    agents.push_back(agent);
    agent->owner = this;
}

void AgentList::remove(Agent* agent)
{
    if (!agent)
        return;
    if (iterating)
    {
        pendingRemovals.push_back(agent);
        return;
    }
    eraseFirst(agents, agent);
    agent->owner = nullptr;
}

bool AgentList::hasPendingRemoval(const Agent* agent) const
{
    return std::find(pendingRemovals.begin(), pendingRemovals.end(), agent) != pendingRemovals.end();
}

void AgentList::cancelPendingRemoval(const Agent* agent)
{
    pendingRemovals.erase(std::remove(pendingRemovals.begin(), pendingRemovals.end(), agent), pendingRemovals.end());
}

void AgentList::flush()
{
    if (!pendingRemovals.empty())
    {
        // Pending entries are live: a dying agent drops its own.
        for (Agent* a : pendingRemovals)
        {
            eraseFirst(agents, a);
            if (a->owner == this && !contains(a))
                a->owner = nullptr;
        }
        pendingRemovals.clear();
    }
    if (m_hasHoles)
    {
        agents.erase(std::remove(agents.begin(), agents.end(), nullptr), agents.end());
        m_hasHoles = false;
    }
}

void AgentList::update(double dt)
{
    if (!VANTU_VERIFY(!iterating, "nested walk of the agent list \"%s\"", name.c_str()))
        return;
    flush();
    {
        iterating = true;
        bool ended = false;
        WalkGuard guard(this, &agents, &ended);
        // The size is read again after every call: agents added meanwhile run in this walk.
        for (size_t i = 0; i < agents.size(); ++i)
        {
            if (Agent* a = agents[i])
            {
                a->update(dt);
                if (ended)
                    return;
            }
        }
        iterating = false;
    }
    flush();
}

void AgentList::destroyAll()
{
    destroyBackwards();
}

void AgentList::deleteAll()
{
    const bool wasIterating = iterating;
    iterating = true;
    std::vector<Agent*> collected;
    collected.reserve(agents.size());
    for (size_t i = 0; i < agents.size(); ++i)
    {
        Agent* a = agents[i];
        if (!a)
            continue;
        // One that left for another list while its removal here was pending is not ours.
        if (a->owner && a->owner != this)
            continue;
        a->removeFromList();
        collected.push_back(a);
    }
    agents.clear();
    pendingRemovals.clear();
    m_hasHoles = false;
    {
        WalkGuard guard(nullptr, &collected);
        for (size_t i = 0; i < collected.size(); ++i)
        {
            Agent* a = collected[i];
            if (!a)
                continue;
            if (a->deleteSelf || a->isPooled())
                a->destroy();
            else if (a->embedded)
                a->dispose();
            else
                delete a;
        }
    }
    iterating = wasIterating;
}

Agent* AgentList::addAnon(const char* text, std::function<void(double)> callback)
{
    AnonAgent* a = new AnonAgent(std::move(callback), this);
    a->setName(text);
    // Nobody else holds it: it frees itself when destroyed.
    a->deleteSelf = true;
    return a;
}

Agent* AgentList::addAnon(const char* text, std::function<void()> callback)
{
    if (!callback)
        return addAnon(text, std::function<void(double)>());
    return addAnon(text, std::function<void(double)>([cb = std::move(callback)](double) { cb(); }));
}

Agent* AgentList::addAnon(std::function<void(double)> callback)
{
    return addAnon(nullptr, std::move(callback));
}

Agent* AgentList::addAnon(std::function<void()> callback)
{
    return addAnon(nullptr, std::move(callback));
}

Agent* AgentList::addDelayed(double delayMs, std::function<void()> callback)
{
    DelayedAgent* a = new DelayedAgent(std::move(callback), static_cast<float>(delayMs), this);
    a->deleteSelf = true;
    return a;
}

Agent* AgentList::first() const
{
    return agents.empty() ? nullptr : agents.front();
}

Agent* AgentList::findByName(const char* text) const
{
    for (Agent* a : agents)
    {
        if (a && rs::strEquals(a->name, text))
            return a;
    }
    return nullptr;
}

Agent* AgentList::findByTag(const char* text) const
{
    for (Agent* a : agents)
    {
        if (a && rs::strListContains(a->tags, text))
            return a;
    }
    return nullptr;
}

bool AgentList::contains(const Agent* agent) const
{
    return std::find(agents.begin(), agents.end(), agent) != agents.end();
}

bool AgentList::hasName(const char* text) const
{
    return std::strcmp(name.c_str(), text ? text : "") == 0;
}

// --- AnonAgent ---------------------------------------------------------------------------------

AnonAgent::AnonAgent(std::function<void(double)> cb, AgentList* list) : Agent(list), callback(std::move(cb)) {}

AnonAgent::~AnonAgent()
{
    m_end.end();
}

void AnonAgent::update(double dt)
{
    if (!callback)
        return;
    callback(dt);
}

void AnonAgent::dispose()
{
    callback = nullptr;
}

AnonAgent* AnonAgent::create(AgentList* list, std::function<void(double)> cb)
{
    return new AnonAgent(std::move(cb), list);
}

void AnonAgent::setCallback(std::function<void()> cb, AgentList* list)
{
    if (cb)
        callback = [f = std::move(cb)](double) { f(); };
    else
        callback = nullptr;
    if (list)
        list->add(this);
}

// --- DelayedAgent ------------------------------------------------------------------------------

DelayedAgent::DelayedAgent() = default;

DelayedAgent::DelayedAgent(std::function<void()> cb, float delayMs, AgentList* list)
    : Agent(list), remainingMs(delayMs), callback(std::move(cb))
{
    setNameWithUid("DelayedAgent");
}

DelayedAgent::~DelayedAgent()
{
    m_end.end();
    removeFromList();
    callback = nullptr;
}

void DelayedAgent::update(double dt)
{
    remainingMs = static_cast<float>(static_cast<double>(remainingMs) - dt * 1000.0);
    if (remainingMs <= 0.0f && !fired)
    {
        fired = true;
        // Moved out first: the callback may hand this agent out again with a new one.
        std::function<void()> cb = std::move(callback);
        callback = nullptr;
        if (cb)
        {
            // The callback may delete this agent (its owner, or the list holding it, may go).
            const rs::EndMark::Scope life(m_end);
            cb();
            // Deleted, handed back to its pool, or re-armed (maybe handed out again): the
            // callback has decided what becomes of the agent.
            if (life.ended() || !fired)
                return;
        }
        destroy();
    }
}

void DelayedAgent::dispose()
{
    callback = nullptr;
}

// --- GDelayedAgent -----------------------------------------------------------------------------

GDelayedAgent::GDelayedAgent() = default;

GDelayedAgent::~GDelayedAgent()
{
    // A pooled agent deleted by another path leaves the pool's lists.
    rs::Pool<GDelayedAgent>& p = pool();
    p.pooled.erase(std::remove(p.pooled.begin(), p.pooled.end(), this), p.pooled.end());
    p.active.erase(std::remove(p.active.begin(), p.active.end(), this), p.active.end());
}

rs::Pool<GDelayedAgent>& GDelayedAgent::pool()
{
    // Never destroyed: the frame lists destroy pooled agents at exit.
    static rs::Pool<GDelayedAgent>* const p = [] {
        auto* made = new rs::Pool<GDelayedAgent>();
        made->cleaner = [](GDelayedAgent* a) { a->speedSource = nullptr; };
        return made;
    }();
    return *p;
}

void GDelayedAgent::update(double dt)
{
    if (speedSource)
        dt *= speedSource->speed;
    DelayedAgent::update(dt);
}

void GDelayedAgent::dispose()
{
    speedSource = nullptr;
    DelayedAgent::dispose();
}

void GDelayedAgent::destroy()
{
    // Back to the pool, from which it may be handed out again: a running update stops here.
    m_end.end();
    dispose();
    removeFromList();
    if (fromPool)
        pool().release(this);
}

GDelayedAgent* GDelayedAgent::create(std::function<void()> cb, float delayMs, AgentList* list)
{
    GDelayedAgent* a = pool().alloc();
    a->remainingMs = delayMs;
    a->callback = std::move(cb);
    a->deleteSelf = false;
    a->fired = false;
    a->fromPool = true;
    if (list)
        list->add(a);
    return a;
}

} // namespace rd
