#include "rd/Promise.h"

#include "../rs/FrameHarness.h"
#include "rs/Framework.h"

#include <gtest/gtest.h>

#include <any>
#include <string>
#include <vector>

namespace {

using rd::Promise;

int g_deaths = 0;

// Counts its deletions, so a double delete or a leak shows as a wrong count (and under ASan).
class CountedPromise : public Promise
{
public:
    ~CountedPromise() override { ++g_deaths; }
};

class PromiseTest : public rtest::FrameHarness
{
protected:
    void SetUp() override
    {
        rtest::FrameHarness::SetUp();
        g_deaths = 0;
        Promise::collect();
    }
    void TearDown() override
    {
        // Nothing a test left pending may reach the next one.
        for (Promise* p : std::vector<Promise*>(Promise::releaseList()))
            delete p;
        EXPECT_TRUE(Promise::releaseList().empty());
        rtest::FrameHarness::TearDown();
    }
};

// A callback that records its input and returns input + step.
Promise::Callback adder(std::vector<int>& seen, int step)
{
    return [&seen, step](Promise*, std::any v) -> std::any {
        seen.push_back(std::any_cast<int>(v));
        return std::any_cast<int>(v) + step;
    };
}

Promise::Callback thrower(int value)
{
    return [value](Promise*, std::any) -> std::any { throw std::any(value); };
}

TEST_F(PromiseTest, ChainsSettleInOrder)
{
    std::vector<int> s, f, fin;
    Promise p;
    p.then(adder(s, 1), adder(f, 100));
    p.then(adder(s, 10));
    p.finally(adder(fin, 1000));
    EXPECT_FALSE(p.isSettled());
    p.resolve(1);
    EXPECT_EQ(s, (std::vector<int>{1, 2}));
    EXPECT_TRUE(f.empty());
    EXPECT_EQ(fin, (std::vector<int>{12}));
    EXPECT_EQ(std::any_cast<int>(p.successValue), 1012);
    EXPECT_TRUE(p.successCallbacks.empty() && p.failureCallbacks.empty() && p.finallyCallbacks.empty());

    // Settled: callbacks run at once, on the side that settled.
    p.then(adder(s, 1));
    EXPECT_EQ(s.back(), 1012);
    p.then(nullptr, adder(f, 1));
    EXPECT_TRUE(f.empty());
    EXPECT_TRUE(p.successCallbacks.empty());

    // Rejected: finally runs at once with the failure value; then(s) is dropped.
    Promise r;
    r.reject(5);
    r.finally(adder(fin, 1));
    EXPECT_EQ(fin.back(), 5);
    r.then(adder(s, 1));
    EXPECT_EQ(s.size(), 3u);
    r.fail(adder(f, 1));
    EXPECT_EQ(f, (std::vector<int>{6}));
    EXPECT_EQ(r.failureCallbacks.size(), 1u) << "fail also waits for a later rejection";

    // Pending finally waits for the failure callbacks.
    std::vector<int> order;
    Promise q;
    q.finally([&](Promise*, std::any v) {
        order.push_back(2);
        return v;
    });
    q.then(nullptr, [&](Promise*, std::any v) {
        order.push_back(1);
        return v;
    });
    q.reject(0);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));

    // Settling again switches state and value.
    q.resolve(std::string("again"));
    EXPECT_TRUE(q.resolved);
    EXPECT_FALSE(q.rejected);
    EXPECT_EQ(std::any_cast<std::string>(q.successValue), "again");

    Promise* ok = Promise::getSuccess(7);
    std::vector<int> got;
    ok->then(adder(got, 0));
    EXPECT_TRUE(ok->isSettled());
    EXPECT_EQ(got, std::vector<int>{7});
    delete ok;
    Promise* bad = Promise::getFailure(8);
    EXPECT_TRUE(bad->rejected);
    delete bad;
}

TEST_F(PromiseTest, ThrownValuesBecomeRejections)
{
    // In resolve, a success callback's throw rejects; the rest of the success walk is skipped.
    std::vector<int> s, f, fin;
    Promise p;
    p.then(thrower(9), adder(f, 1));
    p.then(adder(s, 0));
    p.finally(adder(fin, 0));
    p.resolve(1);
    EXPECT_TRUE(p.rejected);
    EXPECT_FALSE(p.resolved);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(f, std::vector<int>{9});
    EXPECT_EQ(fin, std::vector<int>{10});

    // A throwing finally: dropped, the rest not run, the list kept.
    std::vector<int> after;
    Promise q;
    q.finally(thrower(1));
    q.finally(adder(after, 0));
    q.resolve(3);
    EXPECT_TRUE(q.resolved);
    EXPECT_TRUE(after.empty());
    EXPECT_EQ(q.finallyCallbacks.size(), 2u);

    // then(s, f) on a resolved promise: a throw from s rejects and runs f at once.
    Promise r;
    r.resolve(0);
    std::vector<int> rf;
    r.then(thrower(4), adder(rf, 1));
    EXPECT_TRUE(r.rejected);
    EXPECT_EQ(rf, std::vector<int>{4});
    EXPECT_EQ(std::any_cast<int>(r.failureValue), 5);

    // then(s) on a resolved promise: rejected with the thrown value.
    Promise t;
    t.resolve(0);
    t.then(thrower(6));
    EXPECT_TRUE(t.rejected);
    EXPECT_EQ(std::any_cast<int>(t.failureValue), 6);

    // Not caught: a failure callback inside reject, and anything that is not a std::any.
    Promise u;
    u.then(nullptr, thrower(1));
    EXPECT_THROW(u.reject(0), std::any);
    Promise v;
    v.then([](Promise*, std::any) -> std::any { throw std::runtime_error("x"); });
    EXPECT_THROW(v.resolve(0), std::runtime_error);
}

TEST_F(PromiseTest, ReentrantSettlingDoesNotRewalk)
{
    int calls = 0;
    Promise p;
    p.then([&](Promise* self, std::any v) {
        ++calls;
        self->resolve(std::any_cast<int>(v) + 1); // the walk's list is already taken
        self->then([&](Promise*, std::any w) {
            ++calls;
            return w;
        });
        return v;
    });
    p.finally([&](Promise* self, std::any v) {
        ++calls;
        self->finally([&](Promise*, std::any w) {
            ++calls;
            return w;
        });
        return v;
    });
    p.resolve(1);
    // The success callback, the finally walk of the inner resolve, the finally callback that one
    // adds (run at once) and the then added after the inner resolve (run at once); the outer
    // finally walk finds its list taken.
    EXPECT_EQ(calls, 4);
    EXPECT_TRUE(p.finallyCallbacks.empty());
}

TEST_F(PromiseTest, CollectorDeletesOnlySettledPromisesOnce)
{
    Promise* pending = Promise::track(new CountedPromise());
    Promise* settled = new CountedPromise();
    Promise::track(settled);
    Promise::track(settled);
    EXPECT_EQ(Promise::releaseList().size(), 2u) << "tracked twice, listed once";
    settled->resolve(1);
    Promise::collect();
    EXPECT_EQ(g_deaths, 1);
    EXPECT_TRUE(Promise::isTracked(pending)) << "a pending promise waits for its settlement";
    pending->resolve(std::string("late")); // its producer may still settle it
    Promise::collect();
    EXPECT_EQ(g_deaths, 2);
    EXPECT_TRUE(Promise::releaseList().empty());

    // autoReleased: onto the list once settled, or at once when it has settled already.
    Promise* a = (new CountedPromise())->autoReleased();
    EXPECT_TRUE(a->autoRelease);
    Promise::collect();
    EXPECT_FALSE(Promise::isTracked(a));
    a->reject(0);
    EXPECT_TRUE(Promise::isTracked(a));
    Promise* b = new CountedPromise();
    b->resolve(1)->autoReleased();
    EXPECT_TRUE(Promise::isTracked(b));
    Promise::collect();
    EXPECT_EQ(g_deaths, 4);

    // An owner deleting a tracked promise takes it off the list: no second delete.
    Promise* c = Promise::track(new CountedPromise());
    c->resolve(0);
    delete c;
    EXPECT_FALSE(Promise::isTracked(c));
    Promise::collect();
    EXPECT_EQ(g_deaths, 5);

    // Promises tracked by a destructor during a collection go in the same run.
    struct Chained : CountedPromise
    {
        ~Chained() override { Promise::track(Promise::getSuccess(0)); }
    };
    Promise::track(new Chained())->resolve(0);
    Promise::collect();
    EXPECT_TRUE(Promise::releaseList().empty());
}

TEST_F(PromiseTest, CollectorRunsAtFrameEndAndSurvivesClearing)
{
    auto countCollectors = [] {
        int n = 0;
        for (rd::Agent* a : rs::exitFrameProcesses.agents)
            n += (a && std::string(a->name.c_str()) == "Promise GC") ? 1 : 0;
        return n;
    };
    Promise::track(new CountedPromise())->resolve(0);
    EXPECT_EQ(countCollectors(), 1);
    rs::exitFrame();
    EXPECT_EQ(g_deaths, 1);
    Promise::track(new CountedPromise());
    EXPECT_EQ(countCollectors(), 1) << "one collector for the whole process";

    // Clearing the frame lists takes the collector with it; the next tracked promise brings a
    // new one, so promises tracked from then on are still deleted.
    rs::clearFrameProcesses();
    EXPECT_EQ(countCollectors(), 0);
    Promise::track(new CountedPromise())->resolve(0);
    EXPECT_EQ(countCollectors(), 1);
    Promise::releaseList().front()->resolve(0);
    rs::exitFrame();
    EXPECT_EQ(g_deaths, 3);
}

} // namespace
