// Hostile call-outs against the framework's services outside the node tree. The input is a
// program: each step is one operation of the table below, with its operands read from the bytes
// that follow. Operations make message channels, agent lists, delayed calls, promises, a pool with
// hooks, value records, a condition context, sheet hosts, script hosts and language listeners,
// attach call-outs to them and drive them. Each call-out may end its service or its owner,
// replace itself, clear or erase itself from its list, erase the next entry, add to its list,
// move an agent to another list, re-enter the operation that called it (to a bounded depth) or
// ask again for what is being set up. Every call-out checks, when it runs, that it was not taken
// off its list nor replaced before; after each step the services must still answer, and a
// single callable replaced during its call must have been replaced for good.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_win32/1-files/WinFileMgr.h"
#include "rd/Agent.h"
#include "rd/Anon.h"
#include "rd/Garbage.h"
#include "rd/LuaScriptHost.h"
#include "rd/MsgChan.h"
#include "rd/Promise.h"
#include "rd/Sig.h"
#include "rd/Vars.h"
#include "ri18n/CondEval.h"
#include "ri18n/CondExpr.h"
#include "ri18n/Languages.h"
#include "ri18n/ParseTSVHost.h"
#include "rs/Framework.h"
#include "rs/Pool.h"
#include "rs/Timer.h"
#include "rs/Trace.h"

#include <algorithm>
#include <any>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <unistd.h>

namespace {

// ---- The program ------------------------------------------------------------------------------

class Program
{
public:
    // Only borrows the bytes, so the fuzzer's buffer must outlive the program. There is no other
    // copy of the input and reading moves one way, from front to back.
    Program(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool done() const { return m_at >= m_size; }
    // 0 past the end, so that a cut program still runs its last step.
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    // One byte feeds each pick, so a count above 256 would leave the higher choices out of reach.
    // With 42 choices a byte of 200 gives 200 % 42 = 32. A count of 0 gives 0 and reads nothing,
    // which also avoids a division by zero.
    uint32_t pick(uint32_t count) { return count ? byte() % count : 0; }
    template <class E>
    E pickOf()
    {
        // Needs an enum whose values run from 0 without gaps and end in Count; the cast is then in
        // range for whatever byte comes.
        return static_cast<E>(pick(static_cast<uint32_t>(E::Count)));
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Fails the run where the harness finds a service wrong; the message says what.
[[noreturn]] void fault(const char* what)
{
    fprintf(stderr, "ServiceFuzz: %s\n", what);
    // The trap ends the process abnormally, which is how the fuzzer learns that the input failed;
    // the message has to be printed before it.
    __builtin_trap();
}

// Set once from the environment at the first input. It is global because fire() prints from inside
// callables that have no other way to the setting.
bool g_trace = false;

// ---- What a call-out does ---------------------------------------------------------------------

enum class Verb : uint8_t
{
    // The order is shared with kVerbNames, which is indexed by the verb's value. It also decides
    // what a byte of an input means, so a verb put in the middle changes how existing inputs
    // decode. A subsystem that has no use for a verb ignores it in its default case.
    Nothing,
    EndOwner,
    ReplaceSelf,
    ClearSelf,
    EraseSelf,
    EraseNext,
    AddToList,
    MoveAgent,
    Reenter,
    AskAgain,
    Count,
};

const char* const kVerbNames[] = {
    "nothing",         "end its owner", "replace itself", "clear itself", "erase itself", "erase the next entry",
    "add to its list", "move an agent", "re-enter",       "ask again",
};
// Compares the number of names only; their order has to be kept by hand when a verb is added.
static_assert(std::size(kVerbNames) == size_t(Verb::Count), "a name per verb");

// The value is the index of the subsystem's row in kSubs, by which perform() finds the function
// that carries out the verb. Both lists must keep the same order.
enum class Sub : uint8_t
{
    Chan,
    Language,
    Agent,
    Timer,
    Promise,
    Pool,
    Record,
    Cond,
    Sheet,
    Script,
    Count,
};

struct Action
{
    Verb verb = Verb::Nothing;
    // Acts at this call; 0 acts at every call.
    uint8_t at = 1;
    // Which way or which other party, per verb.
    uint8_t arg = 0;

    // Takes three bytes whatever the verb turns out to be. Bytes 2, 5, 9 give ReplaceSelf, at = 5
    // % 4 = 1 and arg = 9: replace itself at the first call. The reads are separate statements so
    // that their order is fixed.
    static Action read(Program& p)
    {
        Action a;
        a.verb = p.pickOf<Verb>();
        a.at = uint8_t(p.pick(4));
        a.arg = p.byte();
        return a;
    }
};

// One call-out, shared by its callable and the harness. The callable holds it: a holder that frees
// the running callable under itself shows as a read of freed memory after the action.
struct Record
{
    // Ids start at 1 in a world, which leaves 0 free to mean "no callable held" in World::held.
    uint32_t id = 0;
    Sub sub = Sub::Chan;
    Action action;
    // Which member of its owner holds it (pool and condition hooks, a host's error handler).
    uint8_t slot = 0;
    // Counts the calls made outside the checks, and is what Action::at is compared with. Runs
    // counts every call that passes the checks at the top of fire(), so probing between steps does
    // not use up the call at which an action is due.
    int calls = 0;
    // Taken off its list, or replaced: it must never run again.
    bool erased = false;
    bool replaced = false;
    // Set before the callable is handed over; fire() then fails the run if it is called a second
    // time.
    bool once = false;
    int runs = 0;
    // The agent of an agent call-out while it lives, and the frame it last ran in.
    rd::Agent* agent = nullptr;
    uint64_t lastFrame = 0;
    // The language signal's entry of a listener.
    rd::SignalHandler* handler = nullptr;
    // Made from the id, such as "c7". A channel knows its listeners by this name, and a
    // replacement there takes over the name of the one it replaces.
    std::string name;
};
using Rec = std::shared_ptr<Record>;

class FuzzHost;
struct Item
{
    int value = 0;
};

// What the call-out knows when it runs.
struct Ctx
{
    // Filled by position at the call sites, as in Ctx{nullptr, item}, so the order of the fields
    // must not change. The pointers are what the service passed for this call; promises and hosts
    // are looked up in the world's lists before they are used.
    rd::Promise* promise = nullptr;
    Item* item = nullptr;
    rd::Anon* entry = nullptr;
    int record = 0;
    int sheet = 0;
    FuzzHost* host = nullptr;
};

// Single callables whose holder the harness probes: the replacement made last must answer.
enum class Held : uint8_t
{
    // The values are indexes into World::held. The first three follow the slots of kPoolHooks, and
    // the two condition hooks follow with slots 0 and 1, so a slot plus the first value of its
    // group gives the index: the variable hook is 3 + 1 = 4.
    PoolCleaner,
    PoolOnAlloc,
    PoolOnRelease,
    CondCall,
    CondVar,
    Count,
};

constexpr int kLists = 3;
// How many actions may be nested, counted over all subsystems together. A send inside a send
// inside a send still acts; a call-out reached below that counts its call and returns, which ends
// the recursion.
constexpr int kMaxDepth = 3;
// Once this many records exist, fire() carries out no more actions, so call-outs that keep adding
// call-outs come to an end. Operations of the program may still make records; the length of the
// input bounds those.
constexpr size_t kMaxRecords = 256;
const char* const kSheets[] = {"a.tsv", "b.tsv"};
const char* const kLanguages[] = {"en", "fr", "de"};

// Everything one input builds, made anew for each run. The callables reach it through g_world and
// not through a captured pointer, so one that runs after the world has gone finds null and
// returns. The raw pointers are ended by the program's operations, by call-outs or at last by
// tearDown().
struct World
{
    std::unique_ptr<rd::MsgChan<int>> chan;
    std::vector<Rec> chanRecs;
    std::vector<Rec> langRecs;
    rd::AgentList* lists[kLists] = {};
    // Filled by the constructors and emptied by the destructors of the two harness agent classes.
    // Looking a pointer up here tells whether the agent still lives without reading it.
    std::unordered_set<rd::Agent*> liveAgents;
    std::vector<Rec> timerRecs;
    std::vector<rd::Promise*> promises;
    rs::Pool<Item>* pool = nullptr;
    rd::Vars vars[2];
    ri18n::CondContext* ctx = nullptr;
    std::vector<FuzzHost*> hosts;
    // The hosts whose script runs, innermost last; null once ended.
    std::vector<FuzzHost*> hostStack;
    // The id of the record that should answer for each single callable, or 0 after it was cleared.
    // It is written together with the hook itself and compared in checkHeld().
    uint32_t held[size_t(Held::Count)] = {};
    std::vector<std::pair<uint8_t, uint32_t>> probed;
    uint32_t nextId = 1;
    size_t records = 0;
    // Starts at 1 while Record::lastFrame starts at 0, so an agent's first run is not taken for a
    // second one in the same frame.
    uint64_t frame = 1;
    bool inFrame = false;
    int depth = 0;
    int initDepth = 0;
    uint64_t langChanges = 0;
    // Set while the harness checks or tears down: call-outs still verify that they were entitled
    // to run, but they neither count the call nor act.
    bool quiet = false;
    bool probing = false;
};

World* g_world = nullptr;

Rec makeRec(World& w, Sub sub, const Action& a, uint8_t slot = 0)
{
    // The shared pointer goes to the callable and, where the harness has to mark records later, to
    // a list in the world as well. A record can therefore still be marked erased after its
    // callable was destroyed.
    auto r = std::make_shared<Record>();
    r->id = w.nextId++;
    r->sub = sub;
    r->action = a;
    r->slot = slot;
    r->name = "c" + std::to_string(r->id);
    ++w.records;
    return r;
}

// A replacement or an addition made by a call-out: it only counts its calls, so that programs stay
// bounded.
Rec quietRec(World& w, Sub sub, uint8_t slot = 0)
{
    Action a;
    a.verb = Verb::Nothing;
    return makeRec(w, sub, a, slot);
}

void perform(World& w, const Rec& r, const Ctx& c);

// The body of every call-out.
void fire(const Rec& r, const Ctx& c)
{
    World* w = g_world;
    if (!w)
        return;
    // The checks for erased, replaced and one-shot come before the quiet test, so a call made by a
    // check or by the teardown is held to the same rules as one made by the program.
    if (r->erased)
    {
        fprintf(stderr, "ServiceFuzz: call-out %s\n", r->name.c_str());
        fault("a call-out ran after it was taken off its list");
    }
    if (r->replaced)
        fault("a call-out ran after it was replaced");
    if (r->once && r->runs > 0)
        fault("a one-shot call-out ran twice");
    ++r->runs;
    // Must come before the quiet test: probes run while the world is quiet, and after the return
    // below nothing would be noted for checkHeld().
    if (w->probing)
        w->probed.push_back({r->slot, r->id});
    if (w->quiet)
        return;
    // Applies only while frame() walks the lists. Updating a single list by an operation may run
    // the same agent as often as the input asks, since no new frame begins there.
    if (r->sub == Sub::Agent && w->inFrame)
    {
        if (r->lastFrame == w->frame)
            fault("an agent ran twice in one frame");
        r->lastFrame = w->frame;
    }
    // The call is counted even if the action is then refused for depth or number of records. With
    // at = 2 the action is due at the second call alone, and if it is refused there it does not
    // come again; with at = 0 each call tries.
    const int n = ++r->calls;
    if ((r->action.at && n != r->action.at) || w->depth >= kMaxDepth || w->records >= kMaxRecords)
        return;
    if (g_trace)
        fprintf(stderr, "  %s: %s\n", r->name.c_str(), kVerbNames[size_t(r->action.verb)]);
    ++w->depth;
    perform(*w, r, c);
    --w->depth;
    // Read after the action: the holder must have kept the running callable alive.
    const volatile uint32_t after = r->id;
    (void)after;
}

// ---- Message channels ---------------------------------------------------------------------------

std::function<void(int)> chanListener(const Rec& r)
{
    // Captures the shared pointer by value, so the record lives as long as the callable. The
    // reference that fire() receives points into that capture, which is why destroying the running
    // callable shows in the read after the action.
    return [r](int) { fire(r, Ctx{}); };
}

// The latest record of that name: a replacement takes its listener's name.
Rec* chanRecOf(World& w, const char* name)
{
    // Searches from the back because a replacement is appended under the same name. The result
    // points into chanRecs and must not be kept across a push to that vector.
    for (auto it = w.chanRecs.rbegin(); it != w.chanRecs.rend(); ++it)
    {
        if ((*it)->name == name)
            return &*it;
    }
    return nullptr;
}

void listen(World& w, const Rec& r, bool once)
{
    r->once = once;
    // Recorded before the channel gets the callable, so that a later removal by name finds the
    // record to mark.
    w.chanRecs.push_back(r);
    if (once)
        w.chan->addOnce(r->name.c_str(), chanListener(r));
    else
        w.chan->add(r->name.c_str(), chanListener(r));
}

// Takes the permanent listener at index i off the channel: by name, or straight from the list.
void eraseListener(World& w, size_t i, bool straight)
{
    auto& list = w.chan->permanent;
    if (i >= list.size())
        return;
    // Copied because the entry may go away with the removal. The record is marked before the
    // listener leaves the list, so a call from then on counts as a fault.
    const std::string name = list[i]->name.c_str();
    if (Rec* r = chanRecOf(w, name.c_str()))
        (*r)->erased = true;
    if (straight)
        list.erase(list.begin() + std::ptrdiff_t(i));
    else
        w.chan->remove(name.c_str());
}

void performChan(World& w, const Rec& r, const Ctx&)
{
    if (!w.chan)
        return;
    auto& list = w.chan->permanent;
    // Looks among the permanent listeners. For a one-shot listener the search ends at end() and
    // the index equals the list's size, which eraseListener() ignores as out of range.
    auto self = std::find_if(list.begin(), list.end(), [&](const auto& l) { return r->name == l->name.c_str(); });
    const size_t at = size_t(self - list.begin());
    switch (r->action.verb)
    {
    // Ends the channel while it may be inside send(). The pointer is null afterwards, and later
    // verbs and operations test for that.
    case Verb::EndOwner: w.chan.reset(); break;
    case Verb::ReplaceSelf:
        // Only a permanent listener is replaced in place. The new record takes the name and is
        // appended to chanRecs, so from here on chanRecOf() finds the replacement and no longer
        // the replaced one.
        if (self != list.end())
        {
            Rec next = quietRec(w, Sub::Chan);
            next->name = r->name;
            r->replaced = true;
            w.chanRecs.push_back(next);
            (*self)->fn = chanListener(next);
        }
        break;
    case Verb::ClearSelf:
        // Marks every record ever made for the channel, including one-shot listeners that are not
        // in the permanent list. Marking those that had already left changes nothing.
        for (const Rec& x : w.chanRecs)
            x->erased = true;
        w.chan->clear();
        break;
    case Verb::EraseSelf:
        if (r->once)
        {
            r->erased = true;
            w.chan->remove(r->name.c_str());
        }
        else
            eraseListener(w, at, r->action.arg & 1);
        break;
    // A one-shot listener has no place in the permanent list, so for it the first permanent entry
    // counts as the next one. For a listener at index 2 it is index 3, or nothing if that is past
    // the end.
    case Verb::EraseNext: eraseListener(w, self == list.end() ? 0 : at + 1, r->action.arg & 1); break;
    case Verb::AddToList: listen(w, quietRec(w, Sub::Chan), r->action.arg & 1); break;
    case Verb::Reenter:
    case Verb::AskAgain: w.chan->send(r->action.arg); break;
    default: break;
    }
}

// ---- Languages ----------------------------------------------------------------------------------

void countChanges(World&)
{
    // The watcher counts language changes for initLanguages(). It is added again after a clear
    // wherever the program goes on, since the count is relied on for the rest of the run.
    ri18n::onLanguageChanged.addWatcher([] {
        if (g_world)
            ++g_world->langChanges;
    });
}

void langListen(World& w, const Rec& r)
{
    w.langRecs.push_back(r);
    r->handler = ri18n::onLanguageChanged.add([r] { fire(r, Ctx{}); });
}

void langErase(World&, const Rec& r)
{
    // The handler is null once it was removed, cleared or passed to a replacement, so the signal
    // is not asked to remove the same entry twice.
    if (!r->handler || r->erased)
        return;
    r->erased = true;
    ri18n::onLanguageChanged.remove(r->handler);
    r->handler = nullptr;
}

void langClearAll(World& w)
{
    // The handlers are forgotten before the signal is cleared, so no later langErase() passes an
    // entry that the clear may have ended.
    for (const Rec& x : w.langRecs)
    {
        x->erased = true;
        x->handler = nullptr;
    }
    ri18n::onLanguageChanged.clear();
    countChanges(w);
}

// The once-only set-up, asked for again: from inside a set-up it must not run its change again.
void initLanguages(World& w)
{
    // initDepth tells a nested request from an outer one. The outer call raises it to 1; a
    // listener that asks again raises it to 2, and on return it is 1, above 0, so the number of
    // changes must be what it was. For the outer call it is back at 0 and a change is allowed.
    const uint64_t before = w.langChanges;
    ++w.initDepth;
    ri18n::initLanguage();
    --w.initDepth;
    if (w.initDepth > 0 && w.langChanges != before)
        fault("a set-up of the languages asked for from inside itself ran again");
}

void performLanguage(World& w, const Rec& r, const Ctx&)
{
    switch (r->action.verb)
    {
    case Verb::EndOwner:
        langClearAll(w);
        ri18n::reset();
        break;
    case Verb::ReplaceSelf:
        // The signal's entry stays and only its callback changes. The handler moves to the new
        // record, so erasing the old record later does nothing and erasing the new one removes the
        // entry.
        if (r->handler)
        {
            Rec next = quietRec(w, Sub::Language);
            next->handler = r->handler;
            r->handler = nullptr;
            r->replaced = true;
            w.langRecs.push_back(next);
            next->handler->callback = [next] { fire(next, Ctx{}); };
        }
        break;
    case Verb::ClearSelf: langClearAll(w); break;
    case Verb::EraseSelf: langErase(w, r); break;
    case Verb::EraseNext:
        // Starts at the operand and wraps round, taking the first other listener that still has a
        // handler. With arg 7 and three records the order is 1, 2, 0. It stops after one.
        for (size_t i = 0; i < w.langRecs.size(); ++i)
        {
            const Rec& x = w.langRecs[(r->action.arg + i) % w.langRecs.size()];
            if (x != r && x->handler)
            {
                langErase(w, x);
                break;
            }
        }
        break;
    case Verb::AddToList: langListen(w, quietRec(w, Sub::Language)); break;
    case Verb::Reenter: ri18n::setMainLanguage(kLanguages[r->action.arg % std::size(kLanguages)]); break;
    case Verb::AskAgain: initLanguages(w); break;
    default: break;
    }
}

// ---- Agents, delayed calls and the garbage service ------------------------------------------------

class FuzzAgent : public rd::AnonAgent
{
public:
    // The base class gets the callable and the list at once, while the record learns of its agent
    // only in the body. Code that finds no agent in a record must therefore do without it.
    FuzzAgent(const Rec& r, rd::AgentList* list) : rd::AnonAgent(callbackOf(r), list), rec(r)
    {
        deleteSelf = true;
        r->agent = this;
        g_world->liveAgents.insert(this);
    }
    ~FuzzAgent() override
    {
        // Clears the link from whatever record the agent holds now. After a replacement that is
        // the new record, whose agent would otherwise be left pointing at a destroyed object.
        if (rec)
            rec->agent = nullptr;
        if (g_world)
            g_world->liveAgents.erase(this);
    }
    static std::function<void(double)> callbackOf(const Rec& r)
    {
        return [r](double) { fire(r, Ctx{}); };
    }
    Rec rec;
};

class FuzzDelayed : public rd::DelayedAgent
{
public:
    // Registers itself in the same way as FuzzAgent, but its callable takes no time step and waits
    // for a delay in milliseconds.
    FuzzDelayed(const Rec& r, float ms, rd::AgentList* list) : rd::DelayedAgent(callbackOf(r), ms, list), rec(r)
    {
        deleteSelf = true;
        r->agent = this;
        g_world->liveAgents.insert(this);
    }
    ~FuzzDelayed() override
    {
        if (rec)
            rec->agent = nullptr;
        if (g_world)
            g_world->liveAgents.erase(this);
    }
    static std::function<void()> callbackOf(const Rec& r)
    {
        return [r] { fire(r, Ctx{}); };
    }
    Rec rec;
};

Rec& recOf(rd::Agent* a)
{
    // Only for agents found in liveAgents or named by a record. The static cast relies on the
    // harness having no third agent class there; a pooled delayed call or a script host must not
    // be passed.
    if (auto* f = dynamic_cast<FuzzAgent*>(a))
        return f->rec;
    return static_cast<FuzzDelayed*>(a)->rec;
}

int listIndex(const World& w, const rd::AgentList* list)
{
    for (int i = 0; i < kLists; ++i)
    {
        if (list && w.lists[i] == list)
            return i;
    }
    return -1;
}

void deleteList(World& w, int i)
{
    // The slot is emptied before the delete, so whatever runs during the list's destruction finds
    // no list there. The agents are not marked as erased here, unlike in the two operations that
    // empty a list.
    if (rd::AgentList* l = w.lists[i])
    {
        w.lists[i] = nullptr;
        delete l;
    }
}

// The agent after a in its list that is one of the harness's.
rd::Agent* nextAgent(World& w, rd::Agent* a)
{
    // Passes over null places, script hosts and pooled calls, as these have no record that could
    // be marked. Gives null if the agent has no list or no harness agent follows it.
    rd::AgentList* l = a ? a->owner : nullptr;
    if (!l)
        return nullptr;
    auto it = std::find(l->agents.begin(), l->agents.end(), a);
    for (; it != l->agents.end(); ++it)
    {
        if (*it && *it != a && w.liveAgents.count(*it))
            return *it;
    }
    return nullptr;
}

void endAgent(World&, rd::Agent* a, uint8_t how)
{
    // The record is marked while the agent still exists, because some of the ways below destroy
    // it. The caller must not use the agent afterwards.
    recOf(a)->erased = true;
    switch (how % 5)
    {
    case 0: a->removeFromList(); break;
    case 1: a->destroy(); break;
    case 2: a->safeDelete(); break;
    case 3: rd::Agent::detachAndTrash(a); break;
    default: delete a; break;
    }
}

void addAgent(World&, rd::AgentList* list, const Rec& r, uint8_t kind)
{
    // The kind chooses both the class and the delay: 37 gives 37 % 3 = 1, a FuzzDelayed waiting 37
    // ms, and 50 gives 50 % 3 = 2, a pooled call with a delay of 20. Nothing keeps the new pointer
    // here; the constructors enter harness agents in liveAgents.
    switch (kind % 3)
    {
    case 0: new FuzzAgent(r, list); break;
    case 1: new FuzzDelayed(r, float(kind % 40), list); break;
    default:
        // Pooled: its record never names it, as the pool hands it out again.
        r->once = true;
        rd::GDelayedAgent::create([r] { fire(r, Ctx{}); }, float(kind % 30), list);
        break;
    }
}

void performAgent(World& w, const Rec& r, const Ctx&)
{
    // Null for a pooled delayed call, whose record names no agent, and for an agent destroyed
    // during this call-out. The cases that need the agent test for it.
    rd::Agent* a = r->agent;
    const uint8_t arg = r->action.arg;
    switch (r->action.verb)
    {
    case Verb::EndOwner:
        if (const int i = listIndex(w, a ? a->owner : nullptr); i >= 0)
            deleteList(w, i);
        break;
    case Verb::ReplaceSelf:
        if (a)
        {
            Rec next = quietRec(w, Sub::Agent);
            // The replacement inherits the frame of the last run, so an agent that swaps its
            // callable and is run again in the same frame is still caught.
            next->lastFrame = r->lastFrame;
            next->agent = a;
            r->replaced = true;
            r->agent = nullptr;
            // The agent's own record has to change along with its callable: its destructor clears
            // the link of the record it holds, and endAgent() marks that one.
            recOf(a) = next;
            if (auto* f = dynamic_cast<FuzzAgent*>(a))
                f->callback = FuzzAgent::callbackOf(next);
            else if (auto* d = dynamic_cast<FuzzDelayed*>(a))
            {
                // Re-armed: it fires again once its new delay has run out.
                d->callback = FuzzDelayed::callbackOf(next);
                d->fired = false;
                d->remainingMs = float(arg % 20);
            }
        }
        break;
    case Verb::ClearSelf:
        // Only the repeating kind has its callable emptied. The cast gives null for a delayed
        // agent as well as for no agent at all, and then nothing is marked.
        if (auto* f = dynamic_cast<FuzzAgent*>(a))
        {
            r->erased = true;
            f->callback = nullptr;
        }
        break;
    case Verb::EraseSelf:
        if (a)
            endAgent(w, a, arg);
        break;
    case Verb::EraseNext:
        if (rd::Agent* next = nextAgent(w, a))
            endAgent(w, next, arg);
        break;
    case Verb::AddToList:
        if (a && a->owner)
            addAgent(w, a->owner, quietRec(w, Sub::Agent), arg);
        break;
    case Verb::MoveAgent:
    {
        // The lowest bit chooses between the next agent and this one, the remaining bits the list.
        // With arg 5 the next agent goes to list (5 >> 1) % 3 = 2. The agent is not taken off its
        // present list first: add() is called while it is still there.
        rd::Agent* moved = arg & 1 ? nextAgent(w, a) : a;
        if (rd::AgentList* to = w.lists[(arg >> 1) % kLists]; moved && to)
            to->add(moved);
        break;
    }
    case Verb::Reenter:
        // May be the very list that is being walked, in which case its update is re-entered from
        // one of its own agents.
        if (rd::AgentList* l = w.lists[arg % kLists])
            l->update(0.016);
        break;
    case Verb::AskAgain:
        if (arg & 1)
            rd::Garbage::collect();
        else
            rs::Timer::updateDelayedCalls();
        break;
    default: break;
    }
}

void timerCall(World& w, const Rec& r, uint8_t how)
{
    // A delayed call runs at most once. An odd operand asks for the next frame, an even one for a
    // delay of how % 50, so 24 waits 24 and 50 waits 0.
    r->once = true;
    w.timerRecs.push_back(r);
    auto call = [r] { fire(r, Ctx{}); };
    if (how & 1)
        rs::Timer::nextFrame(call);
    else
        rs::Timer::delay(double(how % 50), call);
}

void performTimer(World& w, const Rec& r, const Ctx&)
{
    switch (r->action.verb)
    {
    case Verb::EndOwner:
    case Verb::ClearSelf:
        // Every call still waiting is dropped.
        for (const Rec& x : w.timerRecs)
        {
            // No run yet means that the call is still waiting. The running call has been counted
            // by fire() before its action, so it is not marked as dropped.
            if (x->runs == 0)
                x->erased = true;
        }
        rs::Timer::reset();
        break;
    case Verb::AddToList:
    case Verb::AskAgain: timerCall(w, quietRec(w, Sub::Timer), r->action.arg); break;
    case Verb::Reenter: rs::Timer::updateDelayedCalls(); break;
    case Verb::MoveAgent:
        if (rd::AgentList* l = w.lists[r->action.arg % kLists])
            l->update(0.016);
        break;
    default: break;
    }
}

// ---- Promises -----------------------------------------------------------------------------------

bool promiseAlive(const World& w, const rd::Promise* p)
{
    // Compares addresses and reads nothing through the pointer, so it may be asked about a promise
    // that an earlier call-out deleted.
    return std::find(w.promises.begin(), w.promises.end(), p) != w.promises.end();
}

void deletePromise(World& w, rd::Promise* p)
{
    auto it = std::find(w.promises.begin(), w.promises.end(), p);
    if (it == w.promises.end())
        return;
    // Off the list before the delete, so call-outs that run during the destruction treat the
    // promise as ended and it cannot be deleted twice.
    w.promises.erase(it);
    delete p;
}

rd::Promise::Callback promiseCallback(const Rec& r)
{
    // Passes the value on unchanged, so later callbacks receive what was settled. After fire() it
    // uses only its own argument, since the promise may have been deleted by then.
    return [r](rd::Promise* p, std::any v) {
        fire(r, Ctx{p});
        return v;
    };
}

void attachPromise(rd::Promise* p, const Rec& r, uint8_t how)
{
    // With how % 4 = 1 the same record serves success and failure, so whichever way the promise
    // settles it is that record's action that becomes due.
    switch (how % 4)
    {
    case 0: p->then(promiseCallback(r)); break;
    case 1: p->then(promiseCallback(r), promiseCallback(r)); break;
    case 2: p->fail(promiseCallback(r)); break;
    default: p->finally(promiseCallback(r)); break;
    }
}

void performPromise(World& w, const Rec& r, const Ctx& c)
{
    rd::Promise* p = c.promise;
    if (!promiseAlive(w, p))
        return;
    switch (r->action.verb)
    {
    case Verb::EndOwner: deletePromise(w, p); break;
    case Verb::ReplaceSelf:
    case Verb::ClearSelf: p->reset(); break;
    case Verb::EraseSelf:
        p->successCallbacks.clear();
        p->failureCallbacks.clear();
        break;
    case Verb::EraseNext:
        // With a single promise the next one would be the promise itself. Otherwise the index
        // wraps: from the last of three it is (2 + 1) % 3 = 0.
        if (w.promises.size() > 1)
            deletePromise(w, w.promises[(std::find(w.promises.begin(), w.promises.end(), p) - w.promises.begin() + 1) %
                                        w.promises.size()]);
        break;
    case Verb::AddToList: attachPromise(p, quietRec(w, Sub::Promise), r->action.arg); break;
    case Verb::Reenter: p->resolve(int(r->action.arg)); break;
    case Verb::AskAgain: p->reject(int(r->action.arg)); break;
    default: break;
    }
}

// ---- The pool and its hooks ---------------------------------------------------------------------

using PoolHook = rs::Pool<Item>::Hook rs::Pool<Item>::*;
// Pointers to members, so one slot number is enough to set, clear or compare a hook. The order
// must be that of the first three values of Held.
const PoolHook kPoolHooks[] = {&rs::Pool<Item>::cleaner, &rs::Pool<Item>::onAlloc, &rs::Pool<Item>::onRelease};

void setPoolHook(World& w, const Rec& r)
{
    // The hook and the expected id are set together; checkPool() would otherwise report the new
    // hook as a wrong answer.
    w.pool->*kPoolHooks[r->slot] = [r](Item* item) { fire(r, Ctx{nullptr, item}); };
    w.held[r->slot] = r->id;
}

Item* handedOut(World& w, uint8_t i)
{
    // Null when nothing is handed out; the callers pass that on to release() as it is. Otherwise
    // the index wraps, so 7 with three active items gives the one at 1.
    return w.pool->active.empty() ? nullptr : w.pool->active[i % w.pool->active.size()];
}

void performPool(World& w, const Rec& r, const Ctx& c)
{
    if (!w.pool)
        return;
    switch (r->action.verb)
    {
    case Verb::EndOwner: w.pool->releaseAll(); break;
    case Verb::ReplaceSelf:
    {
        Rec next = quietRec(w, Sub::Pool, r->slot);
        r->replaced = true;
        setPoolHook(w, next);
        break;
    }
    case Verb::ClearSelf:
    case Verb::EraseSelf:
        // The hook being emptied may be the one that runs, and r refers into it. Reading the slot
        // again on the next line depends on the pool keeping a running hook alive.
        r->erased = true;
        w.pool->*kPoolHooks[r->slot] = nullptr;
        w.held[r->slot] = 0;
        break;
    case Verb::EraseNext: w.pool->release(handedOut(w, r->action.arg)); break;
    case Verb::AddToList: w.pool->alloc(); break;
    case Verb::MoveAgent: w.pool->release(c.item); break;
    case Verb::Reenter:
        // An odd operand returns the new item at once, an even one leaves it handed out. Either
        // way the pool is entered again from inside one of its own hooks.
        if (r->action.arg & 1)
            w.pool->release(w.pool->alloc());
        else
            w.pool->alloc();
        break;
    case Verb::AskAgain: w.pool->add(new Item()); break;
    default: break;
    }
}

// ---- Value records and their visits -------------------------------------------------------------

const char* const kKeys[] = {"a", "b", "c", "d", "e"};

bool holds(const rd::Anon* n, const rd::Anon* entry, int depth = 0)
{
    // Looks for the address among siblings and children without reading through the entry itself,
    // so an ended entry can be asked about. Children are followed down to depth 8, which bounds
    // the recursion.
    for (; n; n = n->sibling)
    {
        if (n == entry || (depth < 8 && holds(n->child, entry, depth + 1)))
            return true;
    }
    return false;
}

void visit(World& w, int k, const Rec& r)
{
    w.vars[k].visit([&w, k, r](rd::Anon* entry) {
        // Tested before the call-out runs, since performRecord() reads the entry's name. An
        // earlier call-out of the same visit may have removed entries, and the visit must not
        // offer those.
        if (!holds(w.vars[k].head, entry))
            fault("a visit reached an entry that its record no longer holds");
        fire(r, Ctx{nullptr, nullptr, entry, k});
    });
}

void performRecord(World& w, const Rec& r, const Ctx& c)
{
    rd::Vars& vars = w.vars[c.record];
    rd::Anon* entry = c.entry;
    // Copied first, because most verbs may end the entry and its name with it.
    const std::string name = entry->name;
    switch (r->action.verb)
    {
    case Verb::EndOwner: vars = rd::Vars(); break;
    case Verb::ReplaceSelf: vars.setString(name.c_str(), "x"); break;
    case Verb::ClearSelf: vars.clear(); break;
    case Verb::EraseSelf: vars.remove(name.c_str()); break;
    case Verb::EraseNext:
        // Takes the following sibling, or the first child if there is none. The name goes through
        // a temporary string, so remove() does not work from text inside the entry that it
        // removes.
        if (rd::Anon* next = entry->sibling ? entry->sibling : entry->child)
            vars.remove(std::string(next->name).c_str());
        break;
    case Verb::AddToList: vars.setInt(kKeys[r->action.arg % std::size(kKeys)], r->action.arg); break;
    case Verb::MoveAgent:
        // Only the name moves: the other record gets the number 1 under it, whatever the value was
        // here. With two records, 1 - c.record is always the other one.
        w.vars[1 - c.record].setInt(name.c_str(), 1);
        vars.remove(name.c_str());
        break;
    case Verb::Reenter:
    case Verb::AskAgain: visit(w, c.record, r); break;
    default: break;
    }
}

// ---- Conditions ---------------------------------------------------------------------------------

const char* const kConditions[] = {"f(1) and g(2)", "f(f(1), x) or not g()", "x == 3 and f(y)", "f(g(h(1)))",
                                   "not x or f(2) >= 1"};

void setCondHook(World& w, const Rec& r)
{
    // Slot 0 is the hook for function calls, any other slot the one for variables. Both return a
    // constant after the call-out and touch nothing of the context, which the call-out may have
    // ended.
    if (r->slot == 0)
    {
        w.ctx->callHook = [r](const char*, const ri18n::AnyVec&) -> std::any {
            fire(r, Ctx{});
            return true;
        };
        w.held[size_t(Held::CondCall)] = r->id;
    }
    else
    {
        w.ctx->varHook = [r](const char*) -> std::any {
            fire(r, Ctx{});
            return 1;
        };
        w.held[size_t(Held::CondVar)] = r->id;
    }
}

void evaluate(World& w, uint8_t which)
{
    if (!w.ctx)
        return;
    // The expression is owned here and not by the context, so it outlives a context that one of
    // its hooks deletes during the test. If no expression is made, the step does nothing.
    std::unique_ptr<ri18n::CondExpr> e(ri18n::CondExpr::create(kConditions[which % std::size(kConditions)]));
    if (e)
        e->test(*w.ctx);
}

void performCond(World& w, const Rec& r, const Ctx&)
{
    if (!w.ctx)
        return;
    switch (r->action.verb)
    {
    case Verb::EndOwner:
    {
        ri18n::CondContext* c = w.ctx;
        // Emptied before the delete, so a request that arrives during the destruction, or later in
        // the same evaluation, sees that there is no context.
        w.ctx = nullptr;
        delete c;
        break;
    }
    case Verb::ReplaceSelf:
    {
        Rec next = quietRec(w, Sub::Cond, r->slot);
        r->replaced = true;
        setCondHook(w, next);
        break;
    }
    case Verb::ClearSelf:
    case Verb::EraseSelf:
        r->erased = true;
        if (r->slot == 0)
            w.ctx->callHook = nullptr;
        else
            w.ctx->varHook = nullptr;
        w.held[size_t(r->slot == 0 ? Held::CondCall : Held::CondVar)] = 0;
        break;
    case Verb::Reenter: evaluate(w, r->action.arg); break;
    case Verb::AskAgain: w.ctx->setVars(w.vars[r->action.arg & 1]); break;
    default: break;
    }
}

// ---- Sheet hosts ----------------------------------------------------------------------------------

ParseTSVHost::RowCallback rowCallback(const Rec& r, int sheet)
{
    return [r, sheet](ParseTSVHost::Row&) { fire(r, Ctx{nullptr, nullptr, nullptr, 0, sheet}); };
}

// One host per sheet: a create gives the host that the registry then holds.
void createHost(World&, const Rec& r, int sheet)
{
    const char* path = kSheets[sheet];
    // If a host is returned, a search by the same path must find that very host. Asking again from
    // a row callback goes through here too, so the rule is also tested while the sheet is being
    // parsed.
    ParseTSVHost* made = ParseTSVHost::create(path, rowCallback(r, sheet));
    if (made && ParseTSVHost::find(path) != made)
        fault("a sheet host that its registry does not hold");
}

void performSheet(World& w, const Rec& r, const Ctx& c)
{
    // Found by path at each call-out instead of being kept, because an earlier one may have ended
    // all hosts. The cases test for null.
    ParseTSVHost* host = ParseTSVHost::find(kSheets[c.sheet]);
    switch (r->action.verb)
    {
    case Verb::EndOwner: ParseTSVHost::destroyAll(); break;
    case Verb::ReplaceSelf:
        // The old record is not marked as replaced here, so a further call of the old callback
        // does not fail the run.
        if (host)
            host->onRow = rowCallback(quietRec(w, Sub::Sheet), c.sheet);
        break;
    case Verb::ClearSelf:
        if (host)
            host->onRow = nullptr;
        break;
    case Verb::Reenter:
        if (host)
            host->parse();
        break;
    case Verb::AskAgain: createHost(w, quietRec(w, Sub::Sheet), c.sheet); break;
    case Verb::EraseNext:
        if (ParseTSVHost* other = ParseTSVHost::find(kSheets[1 - c.sheet]))
            other->parse();
        break;
    default: break;
    }
}

// ---- Script hosts ---------------------------------------------------------------------------------

// act(k) runs the k-th action of the host whose script runs.
const char* const kScripts[] = {
    "function main() act(0) end",
    "function main() act(0) act(1) end function f() act(2) end",
    "act(1) function main() act(2) end function f() act(0) end",
    "function main() error('e') end function f() act(1) error('f') end",
    "function main() end function f() act(2) act(0) end",
};

int scriptAct(lua_State* L);

void registerAct(lua_State* L)
{
    // Puts act in place and sets the named globals to nil, so a script that calls one of them gets
    // a Lua error and not a file or output.
    lua_pushcfunction(L, scriptAct);
    lua_setglobal(L, "act");
    for (const char* name : {"io", "dofile", "loadfile", "print"})
    {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
}

class FuzzHost : public rd::LuaScriptHost
{
public:
    // The host enters itself in the world's list, and its destructor takes it off again. The list
    // therefore holds exactly the hosts that live, whoever deletes them.
    explicit FuzzHost(World& w) : rd::LuaScriptHost("fuzz.lua", nullptr, "main")
    {
        hotReload = false;
        w.hosts.push_back(this);
    }
    ~FuzzHost() override
    {
        if (World* w = g_world)
        {
            w->hosts.erase(std::remove(w->hosts.begin(), w->hosts.end(), this), w->hosts.end());
            // Entries on the stack become null and are not removed, since each asRunning() still
            // under way pops one. Removing them here would make an outer call pop the wrong host.
            std::replace(w->hostStack.begin(), w->hostStack.end(), this, static_cast<FuzzHost*>(nullptr));
        }
    }
    void buildContext() override
    {
        // The base goes first, as the global state is taken after it. The hook below does the same
        // for each state passed to it, so act is there in both.
        LuaScriptHost::buildContext();
        registerAct(getGlobalState().get());
    }
    void onContextBuilt(rd::lua::State& state) override { registerAct(state.get()); }

    // The records behind act(0) to act(2). An empty one makes act(k) do nothing.
    Rec acts[3];
};

// Runs the host's script work with the host named as the one running.
template <class F>
void asRunning(World& w, FuzzHost* h, F&& work)
{
    // The host is not touched after the work, which may have deleted it; its place on the stack is
    // then null and is popped all the same.
    w.hostStack.push_back(h);
    work();
    w.hostStack.pop_back();
}

int scriptAct(lua_State* L)
{
    const lua_Integer k = luaL_optinteger(L, 1, 0);
    World* w = g_world;
    // Null if no script work is under way or if the running host has ended; act() then returns
    // without a call-out, so a script may go on calling it.
    FuzzHost* h = w && !w->hostStack.empty() ? w->hostStack.back() : nullptr;
    if (!h)
        return 0;
    // A copy, not a reference: the action may delete the host and its acts with it, while fire()
    // reads the record afterwards. The index wraps, so act(4) is the same as act(1).
    const Rec r = h->acts[size_t(k) % std::size(h->acts)];
    if (r)
        fire(r, Ctx{nullptr, nullptr, nullptr, 0, 0, h});
    return 0;
}

bool hostAlive(const World& w, const FuzzHost* h)
{
    return h && std::find(w.hosts.begin(), w.hosts.end(), h) != w.hosts.end();
}

void setOnError(World&, FuzzHost* h, const Rec& r)
{
    // Captures the bare host pointer. performScript() looks it up in the world's list before using
    // it, so an error reported after the host's end does nothing.
    h->onError = [r, h](const std::string&) { fire(r, Ctx{nullptr, nullptr, nullptr, 0, 0, h}); };
}

void performScript(World& w, const Rec& r, const Ctx& c)
{
    FuzzHost* h = c.host;
    if (!hostAlive(w, h))
        return;
    const uint8_t arg = r->action.arg;
    switch (r->action.verb)
    {
    case Verb::EndOwner: delete h; break;
    case Verb::ReplaceSelf:
        // Slot 1 marks an error handler. A call-out from act() or a signal also exchanges the
        // handler, but is not itself the thing replaced and may run again.
        if (r->slot == 1)
            r->replaced = true;
        setOnError(w, h, quietRec(w, Sub::Script, 1));
        break;
    case Verb::ClearSelf:
    case Verb::EraseSelf:
        if (r->slot == 1)
            r->erased = true;
        h->onError = nullptr;
        break;
    case Verb::EraseNext:
        if (w.hosts.size() > 1)
        {
            FuzzHost* other = w.hosts[arg % w.hosts.size()];
            // A host does not delete itself here; that is EndOwner's part. The other one may still
            // be running further out on the stack, and its destructor then leaves a null there.
            if (other != h)
                delete other;
        }
        break;
    case Verb::AddToList:
    {
        Rec next = quietRec(w, Sub::Script);
        (arg & 1 ? h->sigAfterEval : h->sigBeforeEval).add([next, h] {
            fire(next, Ctx{nullptr, nullptr, nullptr, 0, 0, h});
        });
        break;
    }
    case Verb::MoveAgent:
        // Puts a host into an ordinary agent list, where it is updated, moved or ended with the
        // rest. This is why checkAgents() accepts script hosts among a list's agents.
        if (rd::AgentList* l = w.lists[arg % kLists])
            l->add(h);
        break;
    case Verb::Reenter:
        asRunning(w, h, [&] {
            if (arg & 1)
                h->call("f");
            else
                h->reeval();
        });
        break;
    case Verb::AskAgain:
        asRunning(w, h, [&] {
            const char* text = kScripts[arg % std::size(kScripts)];
            h->loadText(text, strlen(text));
        });
        break;
    default: break;
    }
}

// ---- The subsystems ---------------------------------------------------------------------------

struct SubRow
{
    Sub sub;
    const char* name;
    void (*perform)(World& w, const Rec& r, const Ctx& c);
};

// perform() uses the subsystem's value as the index and does not search for it, so the rows must
// stand in the order of Sub. The assertion below compares only the number of rows.
const SubRow kSubs[] = {
    {Sub::Chan, "message channel", performChan},  {Sub::Language, "languages", performLanguage},
    {Sub::Agent, "agent", performAgent},          {Sub::Timer, "delayed call", performTimer},
    {Sub::Promise, "promise", performPromise},    {Sub::Pool, "pool hook", performPool},
    {Sub::Record, "record visit", performRecord}, {Sub::Cond, "condition hook", performCond},
    {Sub::Sheet, "sheet host", performSheet},     {Sub::Script, "script host", performScript},
};
static_assert(std::size(kSubs) == size_t(Sub::Count), "a row per subsystem");

void perform(World& w, const Rec& r, const Ctx& c)
{
    kSubs[size_t(r->sub)].perform(w, r, c);
}

// ---- Operations -------------------------------------------------------------------------------

enum class Op : uint8_t
{
    // Kept in the order of kOps. A byte chooses the row by its place in that table: 45 gives 45 %
    // 42 = 3, the removal of a channel listener. A new operation changes the divisor and so the
    // meaning of existing inputs.
    ChanNew,
    ChanListen,
    ChanSend,
    ChanRemove,
    ChanClear,
    LangListen,
    LangInit,
    LangSet,
    ListNew,
    AgentAdd,
    ListUpdate,
    Frame,
    ListDestroyAll,
    ListDeleteAll,
    ListDelete,
    TimerCall,
    PromiseNew,
    PromiseAttach,
    PromiseSettle,
    PromiseReset,
    PromiseDelete,
    PoolHookSet,
    PoolAlloc,
    PoolRelease,
    PoolReleaseAll,
    VarsSet,
    VarsRemove,
    VarsVisit,
    CondNew,
    CondHookSet,
    CondEval,
    SheetCreate,
    SheetParse,
    SheetDestroyAll,
    HostNew,
    HostLoad,
    HostReeval,
    HostCall,
    HostDelete,
    HostOnError,
    HostSignal,
    GarbageCollect,
    Count,
};

FuzzHost* pickHost(World& w, Program& p)
{
    // The byte is read even if there is no host, so how the following bytes decode does not depend
    // on the state of the world. The other operations with operands do likewise.
    const uint8_t i = p.byte();
    return w.hosts.empty() ? nullptr : w.hosts[i % w.hosts.size()];
}

rd::Promise* pickPromise(World& w, Program& p)
{
    const uint8_t i = p.byte();
    return w.promises.empty() ? nullptr : w.promises[i % w.promises.size()];
}

void frame(World& w, Program& p)
{
    // Between 0.004 and 0.032: a pick of 7 gives 0.004 * 8.
    const double dt = 0.004 * (1 + p.pick(8));
    ++w.frame;
    w.inFrame = true;
    for (int i = 0; i < kLists; ++i)
    {
        // Read anew for each list, because a call-out of an earlier list may have deleted this
        // one. Lists, delayed calls, processes and garbage follow in a fixed order, and only the
        // lists count as being inside the frame.
        if (rd::AgentList* l = w.lists[i])
            l->update(dt);
    }
    w.inFrame = false;
    rs::Timer::kr = dt;
    rs::Timer::updateDelayedCalls();
    rs::updateProcesses(dt);
    rd::Garbage::collect();
}

struct OpRow
{
    Op op;
    const char* name;
    void (*run)(World& w, Program& p);
};

const OpRow kOps[] = {
    {Op::ChanNew, "channel new",
     [](World& w, Program&) {
         if (!w.chan)
             w.chan = std::make_unique<rd::MsgChan<int>>();
     }},
    {Op::ChanListen, "channel listen",
     [](World& w, Program& p) {
         // The operands are read before the channel is tested, so the step takes the same bytes
         // with or without one. One pick in three makes a one-shot listener.
         const Action a = Action::read(p);
         const bool once = p.pick(3) == 0;
         if (w.chan)
             listen(w, makeRec(w, Sub::Chan, a), once);
     }},
    {Op::ChanSend, "channel send",
     [](World& w, Program& p) {
         const int v = p.byte();
         if (w.chan)
             w.chan->send(v);
     }},
    {Op::ChanRemove, "channel remove",
     [](World& w, Program& p) {
         const uint8_t i = p.byte();
         // The maximum avoids a remainder by zero when there are no listeners; the index is then 0
         // and eraseListener() refuses it.
         if (w.chan)
             eraseListener(w, i % std::max<size_t>(1, w.chan->permanent.size()), false);
     }},
    {Op::ChanClear, "channel clear",
     [](World& w, Program&) {
         if (!w.chan)
             return;
         for (const Rec& r : w.chanRecs)
             r->erased = true;
         w.chan->clear();
     }},
    {Op::LangListen, "language listen",
     [](World& w, Program& p) { langListen(w, makeRec(w, Sub::Language, Action::read(p))); }},
    {Op::LangInit, "language set-up",
     [](World& w, Program&) {
         // The flags are cleared by this operation only, and not when a listener asks again. A
         // nested request therefore meets a set-up already begun, which is the case
         // initLanguages() checks.
         ri18n::languageInitialised = false;
         ri18n::systemLanguageApplied = false;
         initLanguages(w);
     }},
    {Op::LangSet, "language set",
     [](World&, Program& p) { ri18n::setMainLanguage(kLanguages[p.pick(std::size(kLanguages))]); }},
    {Op::ListNew, "list new",
     [](World& w, Program& p) {
         rd::AgentList*& l = w.lists[p.pick(kLists)];
         if (!l)
             l = new rd::AgentList();
     }},
    {Op::AgentAdd, "agent add",
     [](World& w, Program& p) {
         rd::AgentList* l = w.lists[p.pick(kLists)];
         const uint8_t kind = p.byte();
         const Action a = Action::read(p);
         if (l)
             addAgent(w, l, makeRec(w, Sub::Agent, a), kind);
     }},
    {Op::ListUpdate, "list update",
     [](World& w, Program& p) {
         if (rd::AgentList* l = w.lists[p.pick(kLists)])
             l->update(0.016);
     }},
    {Op::Frame, "frame", frame},
    {Op::ListDestroyAll, "list destroy all",
     [](World& w, Program& p) {
         if (rd::AgentList* l = w.lists[p.pick(kLists)])
         {
             // The records are marked in a pass of their own, while the list is whole and its
             // agents exist. An agent called while the list is being emptied then fails the run.
             for (rd::Agent* a : l->agents)
             {
                 if (a && w.liveAgents.count(a))
                     recOf(a)->erased = true;
             }
             l->destroyAll();
         }
     }},
    {Op::ListDeleteAll, "list delete all",
     [](World& w, Program& p) {
         if (rd::AgentList* l = w.lists[p.pick(kLists)])
         {
             for (rd::Agent* a : l->agents)
             {
                 if (a && w.liveAgents.count(a))
                     recOf(a)->erased = true;
             }
             l->deleteAll();
         }
     }},
    {Op::ListDelete, "list delete", [](World& w, Program& p) { deleteList(w, int(p.pick(kLists))); }},
    {Op::TimerCall, "delayed call",
     [](World& w, Program& p) {
         const Action a = Action::read(p);
         timerCall(w, makeRec(w, Sub::Timer, a), p.byte());
     }},
    {Op::PromiseNew, "promise new",
     [](World& w, Program&) {
         if (w.promises.size() < 8)
             w.promises.push_back(rd::Promise::create());
     }},
    {Op::PromiseAttach, "promise attach",
     [](World& w, Program& p) {
         rd::Promise* pr = pickPromise(w, p);
         const uint8_t how = p.byte();
         const Action a = Action::read(p);
         if (pr)
             attachPromise(pr, makeRec(w, Sub::Promise, a), how);
     }},
    {Op::PromiseSettle, "promise settle",
     [](World& w, Program& p) {
         rd::Promise* pr = pickPromise(w, p);
         const uint8_t how = p.byte();
         if (!pr)
             return;
         if (how & 1)
             pr->resolve(int(how));
         else
             pr->reject(int(how));
     }},
    {Op::PromiseReset, "promise reset",
     [](World& w, Program& p) {
         if (rd::Promise* pr = pickPromise(w, p))
             pr->reset();
     }},
    {Op::PromiseDelete, "promise delete",
     [](World& w, Program& p) {
         if (rd::Promise* pr = pickPromise(w, p))
             deletePromise(w, pr);
     }},
    {Op::PoolHookSet, "pool hook",
     [](World& w, Program& p) {
         // Read in a statement of its own: the order in which function arguments are evaluated is
         // not fixed in C++, and the same input must decode the same way with every compiler.
         const uint8_t slot = uint8_t(p.pick(std::size(kPoolHooks)));
         setPoolHook(w, makeRec(w, Sub::Pool, Action::read(p), slot));
     }},
    {Op::PoolAlloc, "pool alloc",
     [](World& w, Program&) {
         if (w.pool->active.size() < 32)
             w.pool->alloc();
     }},
    {Op::PoolRelease, "pool release", [](World& w, Program& p) { w.pool->release(handedOut(w, p.byte())); }},
    {Op::PoolReleaseAll, "pool release all", [](World& w, Program&) { w.pool->releaseAll(); }},
    {Op::VarsSet, "record set",
     [](World& w, Program& p) {
         rd::Vars& v = w.vars[p.pick(2)];
         const char* key = kKeys[p.pick(std::size(kKeys))];
         const uint8_t how = p.byte();
         if (how & 1)
             v.setInt(key, how);
         else
             v.setString(key, "s");
     }},
    {Op::VarsRemove, "record remove",
     [](World& w, Program& p) {
         rd::Vars& v = w.vars[p.pick(2)];
         v.remove(kKeys[p.pick(std::size(kKeys))]);
     }},
    {Op::VarsVisit, "record visit",
     [](World& w, Program& p) {
         const int k = int(p.pick(2));
         visit(w, k, makeRec(w, Sub::Record, Action::read(p)));
     }},
    {Op::CondNew, "condition context new",
     [](World& w, Program&) {
         if (!w.ctx)
         {
             w.ctx = new ri18n::CondContext();
             // A new context has no hooks yet, but the ids of an earlier one may still stand here,
             // since ending a context leaves them.
             w.held[size_t(Held::CondCall)] = w.held[size_t(Held::CondVar)] = 0;
         }
     }},
    {Op::CondHookSet, "condition hook",
     [](World& w, Program& p) {
         const uint8_t slot = uint8_t(p.pick(2));
         const Action a = Action::read(p);
         if (w.ctx)
             setCondHook(w, makeRec(w, Sub::Cond, a, slot));
     }},
    {Op::CondEval, "condition evaluate", [](World& w, Program& p) { evaluate(w, p.byte()); }},
    {Op::SheetCreate, "sheet host create",
     [](World& w, Program& p) {
         const int sheet = int(p.pick(std::size(kSheets)));
         createHost(w, makeRec(w, Sub::Sheet, Action::read(p)), sheet);
     }},
    {Op::SheetParse, "sheet host parse",
     [](World&, Program& p) {
         if (ParseTSVHost* h = ParseTSVHost::find(kSheets[p.pick(std::size(kSheets))]))
             h->parse();
     }},
    {Op::SheetDestroyAll, "sheet hosts destroy", [](World&, Program&) { ParseTSVHost::destroyAll(); }},
    {Op::HostNew, "script host new",
     [](World& w, Program& p) {
         const uint8_t script = p.byte();
         // All three actions are read before the limit of four hosts is tested, so a refused host
         // uses up as many bytes as one that is made.
         Action a[3];
         for (Action& x : a)
             x = Action::read(p);
         if (w.hosts.size() >= 4)
             return;
         auto* h = new FuzzHost(w);
         // The acts and the error handler must be in place before the text is loaded, as loading
         // may already run script code that calls act().
         for (size_t i = 0; i < std::size(a); ++i)
             h->acts[i] = makeRec(w, Sub::Script, a[i]);
         setOnError(w, h, quietRec(w, Sub::Script, 1));
         asRunning(w, h, [&] {
             const char* text = kScripts[script % std::size(kScripts)];
             h->loadText(text, strlen(text));
         });
     }},
    {Op::HostLoad, "script host load",
     [](World& w, Program& p) {
         FuzzHost* h = pickHost(w, p);
         const char* text = kScripts[p.pick(std::size(kScripts))];
         if (h)
             asRunning(w, h, [&] { h->loadText(text, strlen(text)); });
     }},
    {Op::HostReeval, "script host re-evaluate",
     [](World& w, Program& p) {
         FuzzHost* h = pickHost(w, p);
         const bool every = p.pick(2);
         if (!h)
             return;
         h->evalEveryFrame = every;
         asRunning(w, h, [&] { h->reeval(); });
     }},
    {Op::HostCall, "script host call",
     [](World& w, Program& p) {
         if (FuzzHost* h = pickHost(w, p))
             asRunning(w, h, [&] { h->call("f"); });
     }},
    {Op::HostDelete, "script host delete",
     [](World& w, Program& p) {
         if (FuzzHost* h = pickHost(w, p))
             delete h;
     }},
    {Op::HostOnError, "script host error handler",
     [](World& w, Program& p) {
         FuzzHost* h = pickHost(w, p);
         const Action a = Action::read(p);
         if (h)
             setOnError(w, h, makeRec(w, Sub::Script, a, 1));
     }},
    {Op::HostSignal, "script host signal",
     [](World& w, Program& p) {
         FuzzHost* h = pickHost(w, p);
         const uint8_t which = p.byte();
         const Action a = Action::read(p);
         if (!h)
             return;
         // Listeners on these signals stay with the host. Their records use slot 0, so an action
         // that exchanges the error handler does not mark them as replaced.
         rd::Sig* sigs[] = {&h->sigBeforeEval, &h->sigAfterEval, &h->sigEnvReady};
         Rec r = makeRec(w, Sub::Script, a);
         sigs[which % std::size(sigs)]->add([r, h] { fire(r, Ctx{nullptr, nullptr, nullptr, 0, 0, h}); });
     }},
    {Op::GarbageCollect, "garbage collect", [](World&, Program&) { rd::Garbage::collect(); }},
};
static_assert(std::size(kOps) == size_t(Op::Count), "a row per operation");

// ---- Checks -----------------------------------------------------------------------------------

template <class T>
int countIn(const Vantu::vector<T*>& list, const T* x)
{
    return int(std::count(list.begin(), list.end(), x));
}

// The single callables replaced last answer, and nothing else does.
void checkHeld(World& w, size_t first, size_t last, const std::function<void()>& probe)
{
    // The caller must have made the world quiet, otherwise the hooks would act during the probe.
    // Each answer gives a slot and an id: for the condition hooks slot 1 is 3 + 1 = 4, CondVar,
    // and held[4] must be that id. A hook that was cleared holds 0, which no record has.
    w.probed.clear();
    w.probing = true;
    probe();
    w.probing = false;
    for (const auto& [slot, id] : w.probed)
    {
        const size_t held = first + slot;
        if (held > last || w.held[held] != id)
            fault("a replaced single callable still answers in place of its replacement");
    }
}

void checkPool(World& w)
{
    rs::Pool<Item>& pool = *w.pool;
    // An item belongs to exactly one of the two lists and stands there once. Each item is counted
    // over the whole lists, so the cost grows with the square of their length.
    for (Item* a : pool.active)
    {
        if (countIn(pool.active, a) != 1 || countIn(pool.pooled, a) != 0)
            fault("a pooled object handed out twice or also waiting");
    }
    for (Item* a : pool.pooled)
    {
        if (countIn(pool.pooled, a) != 1)
            fault("a pooled object waiting twice");
    }
    checkHeld(w, size_t(Held::PoolCleaner), size_t(Held::PoolOnRelease), [&] { pool.release(pool.alloc()); });
}

void checkAgents(World& w)
{
    for (rd::Agent* a : w.liveAgents)
    {
        // An agent may be without a list, but a list that it names must be one of the world's. The
        // owner is compared by address and not read, as it may be the ended list that is being
        // looked for.
        if (a->owner && listIndex(w, a->owner) < 0)
            fault("an agent names a list that ended");
    }
    for (int i = 0; i < kLists; ++i)
    {
        rd::AgentList* l = w.lists[i];
        if (!l)
            continue;
        // Between steps no update is under way, so the flag must be down again even if a call-out
        // re-entered or changed the list.
        if (l->iterating)
            fault("an agent list left walking");
        for (rd::Agent* a : l->agents)
        {
            // Null places are allowed. The harness's own agents are settled by address; the casts
            // come last because they read the object, and they let through the two kinds that are
            // not in liveAgents.
            if (a && !w.liveAgents.count(a) && !dynamic_cast<FuzzHost*>(a) && !dynamic_cast<rd::GDelayedAgent*>(a))
                fault("an agent list holds an agent that ended");
        }
    }
}

void checkWorld(World& w)
{
    w.quiet = true;
    if (w.chan)
    {
        for (const auto& l : w.chan->permanent)
        {
            // Asks the latest record of that name, so a replacement is judged by its own mark and
            // not by that of the listener it replaced.
            if (Rec* r = chanRecOf(w, l->name.c_str()); r && (*r)->erased)
                fault("a channel still lists a listener taken off it");
        }
        // The send runs the listeners quietly; one that was erased or replaced but still gets the
        // message fails in fire().
        w.chan->send(0);
    }
    checkAgents(w);
    checkPool(w);
    if (w.ctx)
        checkHeld(w, size_t(Held::CondCall), size_t(Held::CondVar), [&] {
            // The conditions are run one after the other, as some call functions only and others
            // also read variables; together they reach both hooks.
            for (uint8_t i = 0; i < std::size(kConditions); ++i)
                evaluate(w, i);
        });
    for (int k = 0; k < 2; ++k)
        w.vars[k].size();
    ri18n::getEntry("none");
    w.quiet = false;
}

// ---- Set-up and teardown -----------------------------------------------------------------------

bool quietAssert(int32_t*, const char*, int32_t, const char*, const char*, int32_t, const char*)
{
    return false;
}

// The clock handed to the timer stands still, so a run does not depend on how fast the machine is.
// The program's own steps are what moves the time on, through Timer::kr.
int64_t g_ticks = 1000;
int64_t fakeCounter()
{
    return g_ticks;
}

// Never torn down: the process ends with the run.
void setUpOnce()
{
    Vantu::setAssertHandler(quietAssert);
    rs::traceHook = [](const char*) {};
    rs::Timer::setCounter(&fakeCounter);
    // The process id keeps fuzzers that run side by side out of each other's files.
    const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                       ("service-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(root);
    // The names are those the hosts are asked for, and the base path set below leads to them.
    // Three rows in one sheet and two in the other give row callbacks that have a next row to come
    // and one that is the last.
    std::ofstream(root / kSheets[0], std::ios::binary) << "id\ten\tfr\nk1\tone\tun\nk2\ttwo\tdeux\nk3\tthree\ttrois\n";
    std::ofstream(root / kSheets[1], std::ios::binary) << "id\ten\na\tb\nc\td\n";
    auto* files = new Vantu::WinFileMgr();
    files->init();
    files->setBasePath(root.string());
}

void makeWorld(World& w)
{
    // The pool exists for the whole run, and the operations and checkPool() use it without a test.
    // The channel, lists and context are made by the program, so these are tested for null.
    w.pool = new rs::Pool<Item>();
    ri18n::languages = {"en", "fr", "de"};
    // The language state is global and survives from one input to the next. It is put back here so
    // that an input gives the same result alone as after others.
    ri18n::languageInitialised = false;
    ri18n::systemLanguageApplied = false;
    ri18n::onLanguageChanged.clear();
    countChanges(w);
}

void tearDown(World& w)
{
    // From here on call-outs run without acting, so nothing new is made while things are being
    // ended; their checks still apply.
    w.quiet = true;
    // Ends because the destructor takes each host off the list. A plain loop over the vector would
    // be disturbed by that.
    while (!w.hosts.empty())
        delete w.hosts.back();
    ParseTSVHost::destroyAll();
    w.chan.reset();
    for (int i = 0; i < kLists; ++i)
        deleteList(w, i);
    rd::Garbage::collect();
    // A step far above the 0.032 of the longest frame, so that waiting calls come due and run
    // under the checks before the reset drops the rest.
    rs::Timer::kr = 1.0;
    rs::Timer::updateDelayedCalls();
    rs::Timer::updateDelayedCalls();
    rs::Timer::reset();
    rd::Garbage::collect();
    // Agents that were taken off their list have no owner to end them. The destructor erases the
    // agent from the set, so the first one is looked up anew each time.
    while (!w.liveAgents.empty())
        delete *w.liveAgents.begin();
    for (rd::Promise* p : w.promises)
        delete p;
    w.promises.clear();
    // The hooks go before the last release, so giving back the remaining items calls nothing of
    // the harness.
    w.pool->cleaner = w.pool->onAlloc = w.pool->onRelease = nullptr;
    w.pool->releaseAll();
    delete w.pool;
    delete w.ctx;
    w.vars[0].clear();
    w.vars[1].clear();
    ri18n::onLanguageChanged.clear();
    ri18n::reset();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The comma expression makes the set-up part of a static's initialisation, so it runs at the
    // first input and not again in this process.
    static const bool ready = (setUpOnce(), true);
    (void)ready;
    static const bool trace = g_trace = getenv("SERVICEFUZZ_TRACE") != nullptr;
    // Programs past this length add little but time.
    constexpr size_t kMaxProgram = 1024;
    if (size > kMaxProgram)
        return 0;
    Program p(data, size);
    World w;
    g_world = &w;
    makeWorld(w);
    // Each step reads at least the byte that chooses its operation, so the loop ends after at most
    // 1024 steps. The last step may run past the end and then reads zeros.
    while (!p.done())
    {
        const OpRow& row = kOps[p.pick(std::size(kOps))];
        if (trace)
            fprintf(stderr, "ServiceFuzz step: %s\n", row.name);
        row.run(w, p);
        // After every step and not only at the end, so a fault is reported at the operation that
        // caused it.
        checkWorld(w);
    }
    tearDown(w);
    // Cleared after the teardown, which still needs the world, and before its members are
    // destroyed. Callables and agent destructors that come later find null and leave it alone.
    g_world = nullptr;
    return 0;
}
