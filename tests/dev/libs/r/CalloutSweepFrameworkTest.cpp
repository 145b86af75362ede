// Every call-out of the framework's agents, promises, file hosts, signals, delayed calls and
// processes, tried with a callback that ends what the call-out touches afterwards: the object
// itself, the list or owner holding it, or another party of the same walk. Run under the
// sanitizers, a row fails when anything freed is touched; each row then checks that what
// survived still works. One row per call-out listed in tools/callouts/inventory/.

#include "dev/libs/r/rs/FrameHarness.h"
#include "rd/Agent.h"
#include "rd/MsgChan.h"
#include "rd/Promise.h"
#include "rd/Sig.h"
#include "rd/Vars.h"
#include "rs/FileHost.h"
#include "rs/Framework.h"
#include "rs/Timer.h"

#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using rd::Agent;
using rd::AgentList;
using rd::AnonAgent;
using rd::DelayedAgent;
using rd::Promise;

struct Row
{
    const char* label;
    // Runs the call-out with a callback that ends something; true when the survivors work.
    std::function<bool()> run;
};

class CalloutSweepFramework : public rtest::FrameHarness
{
protected:
    void TearDown() override
    {
        for (Promise* p : std::vector<Promise*>(Promise::releaseList()))
            delete p;
        rtest::FrameHarness::TearDown();
    }

    static void sweep(const std::vector<Row>& rows)
    {
        for (const Row& row : rows)
        {
            SCOPED_TRACE(row.label);
            EXPECT_TRUE(row.run()) << row.label;
        }
    }
};

// A list that still walks its agents after a neighbour's walk ended something.
bool listStillWorks()
{
    AgentList list;
    int calls = 0;
    list.addAnon([&](double) { ++calls; });
    list.update(0.016);
    list.update(0.016);
    return calls == 2;
}

TEST_F(CalloutSweepFramework, Agents)
{
    sweep({
        {"an agent deletes the list it is walked in",
         [] {
             auto* list = new AgentList();
             int after = 0;
             list->addAnon([list](double) { delete list; });
             list->addAnon([&](double) { ++after; });
             list->update(0.016);
             rs::exitFrame();
             return after == 0 && listStillWorks();
         }},
        {"an agent deletes the next agent of the walk",
         [] {
             AgentList list;
             auto* next = new AnonAgent([](double) {}, nullptr);
             int nextCalls = 0;
             next->callback = [&](double) { ++nextCalls; };
             list.addAnon([&next](double) {
                 delete next;
                 next = nullptr;
             });
             list.add(next);
             list.update(0.016);
             list.update(0.016);
             return nextCalls == 0 && list.size() == 1 && listStillWorks();
         }},
        {"a delayed call deletes its own agent",
         [] {
             AgentList list;
             DelayedAgent* agent = nullptr;
             int fired = 0;
             agent = new DelayedAgent(
                 [&] {
                     ++fired;
                     delete agent;
                 },
                 0.0f, &list);
             list.update(0.016);
             list.update(0.016);
             return fired == 1 && list.empty() && listStillWorks();
         }},
        {"a delayed call deletes the list holding it",
         [] {
             auto* list = new AgentList();
             int fired = 0;
             list->addDelayed(0.0, [&] {
                 ++fired;
                 delete list;
             });
             list->update(0.016);
             rs::exitFrame();
             return fired == 1 && listStillWorks();
         }},
        {"a process deletes the next process",
         [] {
             auto* second = new AnonAgent([](double) {}, nullptr);
             int secondCalls = 0;
             second->callback = [&](double) { ++secondCalls; };
             auto* first = new AnonAgent(
                 [&second](double) {
                     delete second;
                     second = nullptr;
                 },
                 nullptr);
             rs::addProcess(first, 0);
             rs::addProcess(second, 1);
             rs::updateProcesses(0.016);
             rs::updateProcesses(0.016);
             delete first;
             return secondCalls == 0 && listStillWorks();
         }},
    });
}

// A promise made after the row still settles and chains.
bool promisesStillWork()
{
    Promise* p = Promise::create();
    int seen = 0;
    p->then([&](Promise*, std::any v) {
        seen = std::any_cast<int>(v);
        return std::any(seen + 1);
    });
    const bool resolved = p->resolve(std::any(41)) == p;
    const bool ok = resolved && seen == 41 && std::any_cast<int>(p->successValue) == 42;
    delete p;
    return ok;
}

// The callback that deletes the promise it runs for.
Promise::Callback deleting()
{
    return [](Promise* self, std::any v) {
        delete self;
        return v;
    };
}

TEST_F(CalloutSweepFramework, Promises)
{
    sweep({
        {"resolve: a success callback deletes the promise",
         [] {
             Promise* p = Promise::create();
             int later = 0;
             p->then(deleting());
             p->then([&](Promise*, std::any v) {
                 ++later;
                 return v;
             });
             return p->resolve(std::any(1)) == nullptr && later == 0 && promisesStillWork();
         }},
        {"reject: a failure callback deletes the promise",
         [] {
             Promise* p = Promise::create();
             p->fail(deleting());
             return p->reject(std::any(1)) == nullptr && promisesStillWork();
         }},
        {"resolve: a finally callback deletes the promise",
         [] {
             Promise* p = Promise::create();
             p->finally(deleting());
             return p->resolve(std::any(1)) == nullptr && promisesStillWork();
         }},
        {"then on a settled promise: the callback deletes it",
         [] {
             Promise* resolved = Promise::getSuccess(std::any(1));
             Promise* rejected = Promise::getFailure(std::any(2));
             Promise* both = Promise::getFailure(std::any(3));
             return resolved->then(deleting()) == nullptr && rejected->then(nullptr, deleting()) == nullptr &&
                    both->then(deleting(), deleting()) == nullptr && promisesStillWork();
         }},
        {"then: a success callback throws after deleting the promise",
         [] {
             Promise* p = Promise::getSuccess(std::any(1));
             int failures = 0;
             const Promise* answer = p->then(
                 [](Promise* self, std::any) -> std::any {
                     delete self;
                     throw std::any(2);
                 },
                 [&](Promise*, std::any v) {
                     ++failures;
                     return v;
                 });
             return answer == nullptr && failures == 0 && promisesStillWork();
         }},
        {"fail and finally on a settled promise: the callback deletes it",
         [] {
             Promise* rejected = Promise::getFailure(std::any(1));
             Promise* settled = Promise::getSuccess(std::any(2));
             return rejected->fail(deleting()) == nullptr && settled->finally(deleting()) == nullptr &&
                    promisesStillWork();
         }},
    });
}

TEST_F(CalloutSweepFramework, FileHosts)
{
    sweep({
        {"reload: the callback deletes its host",
         [] {
             rs::FileHost* host = nullptr;
             host = new rs::FileHost(
                 "sweep/none.txt", [&](const char*) { delete host; }, false);
             return host->reload() == -1 && listStillWorks();
         }},
        {"update: the callback deletes its host",
         [] {
             rs::FileHost* host = nullptr;
             int calls = 0;
             host = new rs::FileHost(
                 "sweep/none.txt",
                 [&](const char*) {
                     ++calls;
                     delete host;
                 },
                 false);
             rs::addProcess(host, 0);
             rs::updateProcesses(1.0);
             rs::updateProcesses(1.0);
             return calls == 1 && listStillWorks();
         }},
        {"update: the callback reloads, then deletes its host",
         [] {
             rs::FileHost* host = nullptr;
             int calls = 0;
             host = new rs::FileHost(
                 "sweep/none.txt",
                 [&](const char*) {
                     if (++calls == 1)
                         host->reload();
                     else
                         delete host;
                 },
                 false);
             host->update(1.0);
             return calls == 2 && listStillWorks();
         }},
    });
}

// A file host's callback (its captures too big for std::function's inline buffer) that deletes
// its host, replaces or clears itself, and then reads its captures and the path it was given, run
// by a reload and by an update: nothing freed is read, and a host that survives keeps the
// callback the call left.
TEST_F(CalloutSweepFramework, FileHostCallbacksKeepWhatTheyWereGiven)
{
    struct Entry
    {
        const char* name;
        std::function<void(rs::FileHost*)> run;
    };
    const Entry entries[] = {
        {"reload", [](rs::FileHost* h) { h->reload(); }},
        {"update", [](rs::FileHost* h) { h->update(1.0); }},
    };
    struct Victim
    {
        const char* name;
        // What the callback does to its host; true when it deleted it.
        std::function<bool(rs::FileHost*& host, int& replacementCalls)> end;
        // Calls of the host's callback at the next reload, when the host survived.
        int next;
    };
    const Victim victims[] = {
        {"deletes its host",
         [](rs::FileHost*& host, int&) {
             delete host;
             host = nullptr;
             return true;
         },
         0},
        {"replaces its callback",
         [](rs::FileHost*& host, int& replacementCalls) {
             host->callback = [&replacementCalls](const char*) { ++replacementCalls; };
             return false;
         },
         1},
        {"clears its callback",
         [](rs::FileHost*& host, int&) {
             host->callback = nullptr;
             return false;
         },
         0},
    };
    for (const Entry& entry : entries)
    {
        for (const Victim& victim : victims)
        {
            SCOPED_TRACE(std::string(entry.name) + ": the callback " + victim.name);
            rs::FileHost* host = nullptr;
            int calls = 0;
            int replacementCalls = 0;
            const std::string big(256, 'x');
            host = new rs::FileHost(
                "sweep/none.txt",
                [&, big](const char* given) {
                    if (calls++ > 0)
                        return;
                    victim.end(host, replacementCalls);
                    EXPECT_EQ(big.size(), 256u) << "the running callback's captures";
                    EXPECT_STREQ(given, "sweep/none.txt") << "the path it was given";
                },
                false);
            entry.run(host);
            EXPECT_EQ(calls, 1);
            if (!host)
                continue;
            host->reload();
            EXPECT_EQ(calls, 1) << "the first callback never runs again";
            EXPECT_EQ(replacementCalls, victim.next);
            delete host;
        }
    }

    // A callback that changes its own state keeps it from one reload to the next.
    std::vector<int> seen;
    rs::FileHost counting(
        "sweep/none.txt", [&seen, n = 0](const char*) mutable { seen.push_back(++n); }, false);
    counting.reload();
    counting.reload();
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

struct SignalOwner
{
    rd::Sig sig;
    int after = 0;
};

TEST_F(CalloutSweepFramework, SignalsAndDelayedCalls)
{
    sweep({
        {"a handler deletes the signal's owner",
         [] {
             auto* owner = new SignalOwner();
             int later = 0;
             owner->sig.add([owner] { delete owner; });
             owner->sig.add([&] { ++later; });
             owner->sig.addOnce([&] { ++later; });
             const bool alive = owner->sig.trigger();
             rd::Sig other;
             int calls = 0;
             other.add([&] { ++calls; });
             return !alive && later == 0 && other.trigger() && calls == 1;
         }},
        {"a one-shot handler deletes the signal's owner",
         [] {
             auto* owner = new SignalOwner();
             owner->sig.addOnce([owner] { delete owner; });
             return !owner->sig.trigger();
         }},
        {"a delayed call clears the delayed calls",
         [] {
             int later = 0;
             rs::Timer::delay(0.0, [] { rs::Timer::reset(); });
             rs::Timer::delay(0.0, [&] { ++later; });
             rs::Timer::updateDelayedCalls();
             rs::Timer::updateDelayedCalls();
             int calls = 0;
             rs::Timer::delay(0.0, [&] { ++calls; });
             rs::Timer::updateDelayedCalls();
             return later == 0 && calls == 1;
         }},
        {"an anonymous process deletes the list of another",
         [] {
             auto* list = new AgentList();
             int calls = 0;
             list->addAnon([&](double) { ++calls; });
             rs::addAnonProcess("sweep", [&] {
                 delete list;
                 list = nullptr;
             });
             rs::updateProcesses(0.016);
             rs::updateProcesses(0.016);
             return list == nullptr && calls == 0 && listStillWorks();
         }},
    });
}

// A channel made after the row still delivers to both kinds of listener.
bool channelsStillWork()
{
    rd::MsgChan<int> chan;
    int sum = 0;
    chan.add("keep", [&](int v) { sum += v; });
    chan.addOnce("once", [&](int v) { sum += 10 * v; });
    chan.send(1);
    chan.send(1);
    return sum == 12;
}

TEST_F(CalloutSweepFramework, MessageChannels)
{
    sweep({
        {"a listener deletes its channel",
         [] {
             auto* chan = new rd::MsgChan<int>();
             int later = 0;
             chan->add("ender", [chan](int) { delete chan; });
             chan->add("later", [&](int) { ++later; });
             chan->addOnce("once", [&](int) { ++later; });
             chan->send(1);
             return later == 0 && channelsStillWork();
         }},
        {"a one-shot listener deletes its channel",
         [] {
             auto* chan = new rd::MsgChan<int>();
             int later = 0;
             chan->addOnce("ender", [chan](int) { delete chan; });
             chan->addOnce("later", [&](int) { ++later; });
             chan->send(1);
             return later == 0 && channelsStillWork();
         }},
        {"a listener deletes its channel during a nested send",
         [] {
             auto* chan = new rd::MsgChan<int>();
             int later = 0;
             chan->add("resend", [&chan](int v) {
                 if (v == 1)
                     chan->send(2);
             });
             chan->add("ender", [&chan](int v) {
                 if (v == 2)
                     delete chan;
             });
             chan->add("later", [&](int) { ++later; });
             chan->send(1);
             return later == 0 && channelsStillWork();
         }},
    });
}

// A listener that ends the owner of a later listener of the same send (the owner takes its
// listener out as it dies), or clears the channel: the later listener is skipped, permanent and
// one-shot alike, and the channel still delivers afterwards.
TEST_F(CalloutSweepFramework, MessageChannelsSkipListenersRemovedDuringASend)
{
    // Counts what its listener receives; takes the listener out of the channel as it dies.
    struct Owner
    {
        rd::MsgChan<int>& chan;
        std::string name;
        int received = 0;
        ~Owner() { chan.remove(name.c_str()); }
    };
    struct Row
    {
        const char* label;
        bool enderOnce;
        bool laterOnce;
        bool clears;
    };
    const Row rows[] = {
        {"a listener ends the owner of a later listener", false, false, false},
        {"a listener ends the owner of a later one-shot listener", false, true, false},
        {"a one-shot listener ends the owner of a later one-shot listener", true, true, false},
        {"a listener clears the channel", false, false, true},
        {"a listener clears the channel before a one-shot listener", false, true, true},
        {"a one-shot listener clears the channel", true, true, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.label);
        rd::MsgChan<int> chan;
        auto* owner = new Owner{chan, "later"};
        int enders = 0;
        auto ender = [&](int) {
            ++enders;
            if (row.clears)
                chan.clear();
            else
            {
                delete owner;
                owner = nullptr;
            }
        };
        row.enderOnce ? chan.addOnce("ender", ender) : chan.add("ender", ender);
        auto later = [owner](int v) { owner->received += v; };
        row.laterOnce ? chan.addOnce("later", later) : chan.add("later", later);
        chan.send(1);
        EXPECT_EQ(enders, 1);
        if (owner)
            EXPECT_EQ(owner->received, 0) << "taken out before its turn";
        delete owner;
        int after = 0;
        chan.add("after", [&](int v) { after += v; });
        chan.send(2);
        EXPECT_EQ(after, 2) << "the channel still delivers";
        EXPECT_TRUE(channelsStillWork());
    }
}

// The permanent list is public: a listener erased straight from it during a send is not called.
TEST_F(CalloutSweepFramework, MessageChannelsSkipListenersErasedFromTheList)
{
    for (const bool eraseSelf : {false, true})
    {
        SCOPED_TRACE(eraseSelf ? "erases itself" : "erases the next listener");
        rd::MsgChan<int> chan;
        std::vector<std::string> seen;
        bool erased = false;
        chan.add("first", [&](int) {
            seen.push_back("first");
            if (erased)
                return;
            erased = true;
            auto& list = chan.permanent;
            list.erase(list.begin() + (eraseSelf ? 0 : 1));
        });
        chan.add("second", [&](int) { seen.push_back("second"); });
        chan.add("third", [&](int) { seen.push_back("third"); });
        chan.send(1);
        EXPECT_EQ(seen, eraseSelf ? (std::vector<std::string>{"first", "second", "third"})
                                  : (std::vector<std::string>{"first", "third"}));
        seen.clear();
        chan.send(2);
        EXPECT_EQ(seen.size(), 2u);
    }
}

TEST_F(CalloutSweepFramework, RecordVisits)
{
    sweep({
        {"a visit's callback removes the entry it is given",
         [] {
             rd::Vars vars;
             for (const char* key : {"a", "b", "c", "d"})
                 vars.setInt(key, 1);
             int visited = 0;
             vars.visit([&](rd::Anon* n) {
                 ++visited;
                 if (n->name == "b")
                     vars.remove("b");
             });
             vars.setInt("e", 2);
             return visited >= 2 && !vars.has("b") && vars.has("a") && vars.getInt("e", 0) == 2;
         }},
        {"a visit's callback clears the record",
         [] {
             rd::Vars vars;
             for (const char* key : {"a", "b", "c"})
                 vars.setInt(key, 1);
             int visited = 0;
             vars.visitConst([&](const rd::Anon*) {
                 ++visited;
                 vars.clear();
             });
             vars.setInt("z", 3);
             return visited >= 1 && vars.size() == 1 && vars.getInt("z", 0) == 3;
         }},
    });
}

} // namespace
