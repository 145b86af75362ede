#include "rd/Garbage.h"

#include "rd/Agent.h"
#include "rs/Framework.h"
#include "rs/Trace.h"

#include <algorithm>
#include <exception>

namespace rd {

namespace {

struct ObjectEntry
{
    const void* identity; // the most-derived object, for the duplicate test
    void* object;
    void (*deleter)(void*);
};

// The room each queue (and its spare) is given at init.
constexpr size_t kQueueRoom = 32;

struct Queues
{
    std::vector<r2::Node*> nodes;
    std::vector<r2::BatchElem*> elements;
    std::vector<Agent*> agents;
    std::vector<ObjectEntry> objects;
    // What each collection takes out of its queue: swapped in, so both keep their room.
    std::vector<r2::Node*> spareNodes;
    std::vector<r2::BatchElem*> spareElements;
    std::vector<Agent*> spareAgents;
    std::vector<ObjectEntry> spareObjects;
    // The batches of the collection in progress, so forget reaches them too.
    std::vector<r2::Node*>* collectingNodes = nullptr;
    std::vector<r2::BatchElem*>* collectingElements = nullptr;
    std::vector<Agent*>* collectingAgents = nullptr;
    std::vector<ObjectEntry>* collectingObjects = nullptr;
    Garbage::NodeDestroyer destroyNode = nullptr;
    Garbage::ElemDestroyer destroyElement = nullptr;
};

Queues& queues()
{
    // Never destroyed: agents that die at exit still forget themselves here.
    static Queues* q = new Queues();
    return *q;
}

template <typename T>
void queueOnce(std::vector<T*>& queue, T* p)
{
    if (p && std::find(queue.begin(), queue.end(), p) == queue.end())
        queue.push_back(p);
}

template <typename T>
void nullOut(std::vector<T*>* v, const void* object)
{
    if (!v)
        return;
    for (T*& p : *v)
    {
        if (static_cast<const void*>(p) == object)
            p = nullptr;
    }
}

template <typename T>
void eraseAll(std::vector<T*>& v, const void* object)
{
    v.erase(std::remove_if(v.begin(), v.end(), [object](T* p) { return static_cast<const void*>(p) == object; }),
            v.end());
}

// Takes the queue's present entries as the batch of this step; newcomers wait in the queue.
// The spare becomes the batch and the queue takes the spare's room; a collection inside one
// (a destroy that collects) cannot take the spare its caller holds.
template <typename T, typename F>
void collectStep(std::vector<T>& queue, std::vector<T>& spare, std::vector<T>*& collecting, F&& destroyOne)
{
    if (queue.empty())
        return;
    std::vector<T> nested;
    std::vector<T>& batch = collecting ? nested : spare;
    batch.clear();
    batch.swap(queue);
    std::vector<T>* const outer = collecting;
    collecting = &batch;
    struct Reset
    {
        std::vector<T>*& ref;
        std::vector<T>* outer;
        std::vector<T>& batch;
        ~Reset()
        {
            ref = outer;
            batch.clear();
        }
    } reset{collecting, outer, batch};
    for (size_t i = 0; i < batch.size(); ++i)
        destroyOne(batch[i]);
}

} // namespace

void Garbage::init()
{
    Queues& q = queues();
    q.nodes.clear();
    q.elements.clear();
    q.agents.clear();
    q.objects.clear();
    q.nodes.reserve(kQueueRoom);
    q.elements.reserve(kQueueRoom);
    q.agents.reserve(kQueueRoom);
    q.objects.reserve(kQueueRoom);
    q.spareNodes.reserve(kQueueRoom);
    q.spareElements.reserve(kQueueRoom);
    q.spareAgents.reserve(kQueueRoom);
    q.spareObjects.reserve(kQueueRoom);
    rs::addAnonProcess("Garbage Service", std::function<void()>(&Garbage::collect));
}

void Garbage::setDestroyers(NodeDestroyer node, ElemDestroyer element)
{
    queues().destroyNode = node;
    queues().destroyElement = element;
}

Garbage::NodeDestroyer Garbage::nodeDestroyer()
{
    return queues().destroyNode;
}

Garbage::ElemDestroyer Garbage::elemDestroyer()
{
    return queues().destroyElement;
}

void Garbage::trash(r2::Node* node)
{
    queueOnce(queues().nodes, node);
}

void Garbage::trash(r2::BatchElem* element)
{
    queueOnce(queues().elements, element);
}

void Garbage::trash(Agent* agent)
{
    if (!agent)
        return;
    queueOnce(queues().agents, agent);
    agent->inGarbage = true;
}

void Garbage::trashObject(const void* identity, void* object, Deleter deleter)
{
    std::vector<ObjectEntry>& objects = queues().objects;
    for (const ObjectEntry& e : objects)
    {
        if (e.identity == identity)
            return;
    }
    objects.push_back({identity, object, deleter});
}

void Garbage::forget(const void* object)
{
    if (!object)
        return;
    Queues& q = queues();
    // Every pooled element and node that goes back asks: with nothing queued or being collected
    // there is nothing to look through.
    if (q.nodes.empty() && q.elements.empty() && q.agents.empty() && q.objects.empty() && !q.collectingNodes &&
        !q.collectingElements && !q.collectingAgents && !q.collectingObjects)
        return;
    eraseAll(q.nodes, object);
    eraseAll(q.elements, object);
    eraseAll(q.agents, object);
    nullOut(q.collectingNodes, object);
    nullOut(q.collectingElements, object);
    nullOut(q.collectingAgents, object);
    auto sameObject = [object](const ObjectEntry& e) { return e.identity == object || e.object == object; };
    q.objects.erase(std::remove_if(q.objects.begin(), q.objects.end(), sameObject), q.objects.end());
    if (q.collectingObjects)
    {
        for (ObjectEntry& e : *q.collectingObjects)
        {
            if (sameObject(e))
                e = {nullptr, nullptr, nullptr};
        }
    }
}

size_t Garbage::pending()
{
    const Queues& q = queues();
    return q.nodes.size() + q.elements.size() + q.agents.size() + q.objects.size();
}

void Garbage::collect()
{
    Queues& q = queues();
    collectStep(q.nodes, q.spareNodes, q.collectingNodes, [&q](r2::Node* node) {
        if (!node)
            return;
        if (q.destroyNode)
            q.destroyNode(node);
        else
            traceError("garbage: no node destroyer, node dropped");
    });
    collectStep(q.elements, q.spareElements, q.collectingElements, [&q](r2::BatchElem* element) {
        if (!element)
            return;
        if (q.destroyElement)
            q.destroyElement(element);
        else
            traceError("garbage: no element destroyer, element dropped");
    });
    collectStep(q.agents, q.spareAgents, q.collectingAgents, [](Agent* agent) {
        if (!agent)
            return;
        agent->inGarbage = false;
        try
        {
            agent->destroy();
        }
        catch (const std::exception&)
        {
            traceError("exception occured during garbage, thing was probably already deleted");
        }
    });
    collectStep(q.objects, q.spareObjects, q.collectingObjects, [](const ObjectEntry& e) {
        if (e.object)
            e.deleter(e.object);
    });
}

} // namespace rd
