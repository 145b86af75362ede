#pragma once
// Agents: small objects updated once a frame, kept in ordered lists that defer removals while
// they are walked. Destruction during a walk goes to the garbage service or to the next frame.
//
// Lifetime rules beyond the plain list semantics: an agent deleted while a list holding it is
// walked leaves that walk (its slot is emptied, its pending removal dropped), so it is never
// called after deletion; an agent removed and added back during the same walk stays in the list.

#include "engine_cpp/1-memory/HeldFn.h"
#include "engine_cpp/1-texts/Str.h"
#include "rd/SpeedBus.h"
#include "rs/EndMark.h"
#include "rs/Pool.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace rd {

class AgentList;

class Agent
{
public:
    explicit Agent(AgentList* list = nullptr);
    Agent(const char* name, AgentList* list);
    virtual ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    virtual void update(double dt);
    virtual void dispose();
    virtual void destroy();
    virtual void removeFromList();
    virtual void im();
    // Whether a pool owns the agent: deleteAll then hands it back through destroy.
    virtual bool isPooled() const { return false; }

    // Deletes at once, or at the next delayed-call pass when its list is being walked.
    void safeDelete();
    void setName(const char* text);
    void setNameWithUid(const char* base);
    static void detachAndTrash(Agent* agent);

    int32_t uid;
    Vantu::Str name;
    Vantu::Str tags;
    AgentList* owner = nullptr;
    bool deleteSelf = false;
    // A member of another object: deleteAll only takes it out of the list, never frees it.
    bool embedded = false;

    // Bookkeeping of the process registry and the garbage service, so that a deleted agent
    // leaves both; not for other use.
    bool inProcesses = false;
    bool inGarbage = false;
};

class AgentList
{
public:
    AgentList() = default;
    virtual ~AgentList();
    AgentList(const AgentList&) = delete;
    AgentList& operator=(const AgentList&) = delete;

    void add(Agent* agent);
    void push(Agent* agent);
    void remove(Agent* agent);
    void update(double dt);
    void destroyAll();
    void deleteAll();

    // The agents made by addAnon and addDelayed are held by nobody else: they free themselves
    // when destroyed (a delayed one once it has fired).
    Agent* addAnon(const char* name, std::function<void(double)> callback);
    Agent* addAnon(const char* name, std::function<void()> callback);
    Agent* addAnon(std::function<void(double)> callback);
    Agent* addAnon(std::function<void()> callback);
    Agent* addDelayed(double delayMs, std::function<void()> callback);

    Agent* first() const;
    Agent* findByName(const char* text) const;
    Agent* findByTag(const char* text) const;
    bool contains(const Agent* agent) const;
    bool hasName(const char* text) const;
    bool empty() const { return agents.empty(); }
    size_t size() const { return agents.size(); }

    Vantu::Str name;
    std::vector<Agent*> agents;
    std::vector<Agent*> pendingRemovals;
    bool iterating = false;

    // Agent tracing ("skipping add because duplicate"); off at start.
    static bool traceAgents;

private:
    void flush();
    bool hasPendingRemoval(const Agent* agent) const;
    void cancelPendingRemoval(const Agent* agent);
    void destroyBackwards();

    // Slots emptied by deletions during a walk, closed by the next flush.
    bool m_hasHoles = false;
    friend class Agent;
};

// The callback runs held out of its member: it may delete its agent, empty the agent's list,
// replace itself or dispose the agent, and its captures live until it returns.
class AnonAgent : public Agent
{
public:
    AnonAgent() = default;
    AnonAgent(std::function<void(double)> cb, AgentList* list);
    ~AnonAgent() override;

    void update(double dt) override;
    void dispose() override;

    static AnonAgent* create(AgentList* list, std::function<void(double)> cb);
    void setCallback(std::function<void()> cb, AgentList* list);

    Vantu::HeldFn<void(double)> callback;

private:
    // Ended by the destructor: a callback that deletes its agent ends the update there.
    rs::EndMark m_end;
};

// Fires once its delay has run out; the callback runs moved out of the agent. An agent that the
// callback re-armed (fired cleared) or that went back to its pool is left as the callback left it.
class DelayedAgent : public Agent
{
public:
    DelayedAgent();
    DelayedAgent(std::function<void()> cb, float delayMs, AgentList* list);
    ~DelayedAgent() override;

    void update(double dt) override;
    void dispose() override;

    float remainingMs = 0.0f;
    Vantu::HeldFn<void()> callback;
    bool fired = false;

protected:
    // Ended by the destructor (and by a pooled agent's destroy): a callback that deletes this
    // agent, or hands it back to its pool, ends the update there.
    rs::EndMark m_end;
};

// The shared speed record of animation players; delayed agents read only its speed.
using AnimBus = SpeedBus;

// Pooled one-shot timer; destroy hands it back to its pool instead of deleting it.
class GDelayedAgent : public DelayedAgent
{
public:
    GDelayedAgent();
    ~GDelayedAgent() override;

    void update(double dt) override;
    void dispose() override;
    void destroy() override;
    bool isPooled() const override { return fromPool; }

    static GDelayedAgent* create(std::function<void()> cb, float delayMs, AgentList* list);

    AnimBus* speedSource = nullptr;
    bool fromPool = false;

    // The delayed-agent pool, built with its cleaner on first use.
    static rs::Pool<GDelayedAgent>& pool();
};

} // namespace rd
