/*
 * Drives rd::Tweener and its tweens by hand: a test makes tweens on fake targets, passes seconds
 * to update and then checks the written values, the callbacks that ran, and the running, pending
 * and pool lists. A tween made with a delay waits in pending, moves to running when the delay is
 * used up, and goes back to the pool when it ends or is removed. A large part of the tests lets a
 * callback, curve, getter or setter remove its tween, delete the tweener or delete the target in
 * the middle of a call, then checks that the walk stops or goes on correctly. Later tests cover
 * target lifetime, rotation, variable and colour tweens and uids, and the last one steps the
 * framework's global tweener through frames.
 */
#include "rd/Tweener.h"

#include "../rs/FrameHarness.h"
#include "r2/Node.h"
#include "r2/NodeWatch.h"
#include "rs/Framework.h"
#include "rs/Trace.h"
#include "rui/Menu.h"
#include "support/ImGuiHeadless.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Keeps every kind it is given and counts the writes.
class FakeTarget : public rs::ITweenable
{
public:
    // Looks the kind up with find, so reading one that was never set gives 0.0 without adding an
    // entry to values.
    double getValue(int32_t var) override
    {
        const auto it = values.find(var);
        return it == values.end() ? 0.0 : it->second;
    }
    // Records the latest value, the number of writes and the full sequence, so a test can tell a
    // tween that wrote the same value again from one that did not write.
    void setValue(int32_t var, double value) override
    {
        values[var] = value;
        ++writes[var];
        history[var].push_back(value);
    }
    double at(int32_t var) { return getValue(var); }

    std::map<int32_t, double> values;
    std::map<int32_t, int> writes;
    std::map<int32_t, std::vector<double>> history;
};

// The targets are declared after the tweener and so are destroyed before it. Each of them leaves
// while tw still exists, the same path that DestroyedTargetLeavesEveryTweener checks on purpose.
class TweenerTest : public ::testing::Test
{
protected:
    // Counts tweens in either list, waiting or stepping. Tweens kept in the pool for reuse are not
    // counted, so 0 means the tweener has nothing left to do.
    size_t live() const { return tw.running.size() + tw.pending.size(); }

    rd::Tweener tw;
    FakeTarget a;
    FakeTarget b;
};

// Covers what create settles at once: a null target gives a null tween, the duration goes from
// milliseconds to seconds, and an undelayed tween reads its start value on the spot.
TEST_F(TweenerTest, CreationRules)
{
    EXPECT_EQ(tw.create(nullptr, rs::VX, 1.0, rd::TLinear, 100, false), nullptr);
    EXPECT_EQ(tw.createColor(nullptr, r::Color::Red, rd::TLinear, 100, false), nullptr);
    EXPECT_EQ(tw.createRGBA(nullptr, r::Color::Red, rd::TLinear, 100, false), nullptr);
    EXPECT_EQ(live(), 0u);
    // A refused creation must not take a tween out of the pool either, or it would stay in active
    // with no list to end it.
    EXPECT_TRUE(tw.pool.active.empty());

    struct DurationCase
    {
        double ms;
        double seconds;
    };
    // A negative duration falls back to 1 second, zero is raised to 1 millisecond, and 250 ms
    // becomes 0.25 s. The stored duration is therefore above zero in these cases, which matters
    // because progress is elapsed time over duration.
    for (const DurationCase& c : {DurationCase{-5, 1.0}, DurationCase{0, 0.001}, DurationCase{250, 0.25}})
    {
        rd::Tween* t = tw.create(&a, rs::VX, 1.0, rd::TLinear, c.ms, true);
        EXPECT_DOUBLE_EQ(t->duration, c.seconds) << c.ms;
    }
    tw.dispose();

    // The value has to be in place before create, since the start is read there: from is 3 because
    // VY holds 3 at that moment.
    a.values[rs::VY] = 3.0;
    rd::Tween* t = tw.create(&a, rs::VY, 5.0, rd::TEase, 100, false);
    EXPECT_EQ(t->from, 3.0);
    EXPECT_EQ(t->to, 5.0);
    EXPECT_EQ(t->type, rd::TEase);
    EXPECT_EQ(t->tweener, &tw);
    EXPECT_EQ(t->delay, 0.0);
    EXPECT_EQ(t->nbPlays, 1);
    EXPECT_STREQ(tw.name.c_str(), ("Tweener#" + std::to_string(tw.uid)).c_str());
}

// The last argument says whether a second tween on the same target and kind may live beside the
// first. With false the running one gives way silently; a pending one is left alone.
TEST_F(TweenerTest, DuplicatesReplaceRunningTweensOnly)
{
    int ends = 0;
    rd::Tween* first = tw.create(&a, rs::VX, 1.0, rd::TLinear, 100, false);
    first->onEnd = [&](rs::ITweenable*) { ++ends; };
    rd::Tween* delayed = tw.delay(50, &a, rs::VX, 2.0, rd::TLinear, 100, false);
    rd::Tween* other = tw.create(&a, rs::VY, 1.0, rd::TLinear, 100, false);
    // Takes the place of the running VX tween without calling its onEnd, so ends stays 0. The VY
    // tween differs in kind and the delayed VX tween is still pending, so both stay.
    rd::Tween* second = tw.create(&a, rs::VX, 3.0, rd::TLinear, 100, false);
    EXPECT_EQ(ends, 0);
    EXPECT_EQ(tw.running, (std::vector<rd::Tween*>{other, second}));
    EXPECT_EQ(tw.pending, (std::vector<rd::Tween*>{delayed}));
    // With true nothing is replaced: second and third then drive the same kind together, in the
    // order they were made.
    rd::Tween* third = tw.create(&a, rs::VX, 4.0, rd::TLinear, 100, true);
    EXPECT_EQ(tw.running, (std::vector<rd::Tween*>{other, second, third}));
}

// A single play from 0 to 10 in 100 ms, stepped by 25 ms. TQuad squares the progress, so 0.25,
// 0.5, 0.75 and 1 give 0.625, 2.5, 5.625 and 10.
TEST_F(TweenerTest, PlaysCompleteOnTheInjectedClock)
{
    std::vector<double> progress;
    rd::Tween* t = tw.create(&a, rs::VX, 10.0, rd::TQuad, 100, false);
    t->onUpdateT = [&](rs::ITweenable*, double p) { progress.push_back(p); };
    int ends = 0;
    t->onEnd = [&](rs::ITweenable* target) {
        EXPECT_EQ(target, &a);
        ++ends;
    };
    // Five steps for a play that needs four. The fifth finds no tween, which is why the history
    // and the progress list must hold exactly four entries.
    for (int i = 0; i < 5; ++i)
        tw.update(0.025);
    // The curve shapes the value; the callback sees the raw progress.
    const std::vector<double> expected = {0.625, 2.5, 5.625, 10.0};
    ASSERT_EQ(a.history[rs::VX].size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(a.history[rs::VX][i], expected[i], 1e-9);
    ASSERT_EQ(progress.size(), 4u);
    EXPECT_NEAR(progress[1], 0.5, 1e-12);
    // Compared exactly, unlike the middle step: the last call reports 1.0 itself and not a sum of
    // steps that only comes close.
    EXPECT_EQ(progress[3], 1.0);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(live(), 0u);
    // A completed tween is moved from active to pooled, so its object can be handed out again. The
    // pointer t must not be used as this tween after that point.
    EXPECT_EQ(tw.pool.pooled.size(), 1u);
    EXPECT_TRUE(tw.pool.active.empty());
}

// Shows how nbPlays and autoReverse combine, and what the special counts 0 and -1 do.
TEST_F(TweenerTest, RepeatsAndYoyo)
{
    rd::Tween* t = tw.create(&a, rs::VX, 1.0, rd::TLinear, 100, false);
    t->nbPlays = 3;
    t->autoReverse = true;
    int ends = 0;
    t->onEnd = [&](rs::ITweenable*) { ++ends; };
    std::vector<double> endValues;
    // Three plays of 0.1 s at 0.05 s a step take six steps, after which live() stops the loop. The
    // bound of 20 only keeps a tween that fails to end from looping on.
    for (int i = 0; i < 20 && live(); ++i)
    {
        tw.update(0.05);
        // Each play takes two steps, so the odd ones fall on the end of a play. With autoReverse
        // the ends read 1, then 0 after the way back, then 1 again.
        if (i % 2 == 1)
            endValues.push_back(a.at(rs::VX));
    }
    EXPECT_EQ(endValues, (std::vector<double>{1.0, 0.0, 1.0}));
    // onEnd runs at the end of each play, not once for the whole series.
    EXPECT_EQ(ends, 3);
    EXPECT_EQ(live(), 0u);

    rd::Tween* once = tw.create(&a, rs::VX, 1.0, rd::TLinear, 100, false);
    // A count of 0 still stops at the first end. It must not count down past zero into the
    // negative range, where a tween repeats without end.
    once->nbPlays = 0;
    tw.update(0.2);
    EXPECT_EQ(live(), 0u);

    rd::Tween* forever = tw.create(&a, rs::VY, 1.0, rd::TLinear, 10, false);
    // A count of -1 is not used up. Each 0.01 s step is as long as one 10 ms play, so 1000 steps
    // give 1000 calls of onEnd and the tween is still live.
    forever->nbPlays = -1;
    int loops = 0;
    forever->onEnd = [&](rs::ITweenable*) { ++loops; };
    for (int i = 0; i < 1000; ++i)
        tw.update(0.01);
    EXPECT_EQ(loops, 1000);
    EXPECT_EQ(live(), 1u);
}

// A delay is kept in milliseconds while update and elapsed are in seconds. Two steps of 0.04 s
// take 80 off the 100 ms, which leaves 20 and no write or onStart so far.
TEST_F(TweenerTest, DelaysStartOnTheRightStep)
{
    rd::Tween* t = tw.delay(100, &a, rs::VX, 10.0, rd::TLinear, 400, false);
    int starts = 0;
    t->onStart = [&](rs::ITweenable*) { ++starts; };
    a.values[rs::VX] = 2.0;
    tw.update(0.04);
    tw.update(0.04);
    EXPECT_NEAR(t->delay, 20.0, 1e-9);
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(a.writes[rs::VX], 0);
    // The value changes twice after the tween was made, to 2 and now to 6. Only the one present
    // when the delay runs out may become the start.
    a.values[rs::VX] = 6.0;
    tw.update(0.04);
    EXPECT_EQ(starts, 1);
    // Start read when the delay ran out; the same step carries the whole 0.04 s.
    EXPECT_EQ(t->from, 6.0);
    EXPECT_NEAR(t->elapsed, 0.04, 1e-12);
    // The third step uses up the last 20 ms of delay, yet the tween advances by the full 40 ms:
    // 0.04 of 0.4 s is a tenth of the way from 6 to 10, so 6.4.
    EXPECT_NEAR(a.at(rs::VX), 6.0 + 4.0 * 0.1, 1e-9);
    EXPECT_EQ(tw.running, (std::vector<rd::Tween*>{t}));
}

// The start given to delayFromTo is fixed at creation and is not read again from the target when
// the delay ends.
TEST_F(TweenerTest, DelayFromToKeepsItsStart)
{
    rd::Tween* t = tw.delayFromTo(50, &a, rs::VX, 0.0, 1.0, rd::TLinear, 100, false);
    // Put here to tell the two rules apart. With the given start of 0, half of the play gives 0.5;
    // a start read again as 0.5 would give 0.75.
    a.values[rs::VX] = 0.5;
    tw.update(0.05);
    EXPECT_EQ(t->from, 0.0);
    EXPECT_NEAR(a.at(rs::VX), 0.5, 1e-9); // 0 + 1 x 0.05 / 0.1

    // A plain delay still reads its start when it begins.
    rd::Tween* plain = tw.delay(50, &b, rs::VX, 1.0, rd::TLinear, 100, false);
    b.values[rs::VX] = 0.5;
    tw.update(0.05);
    EXPECT_EQ(plain->from, 0.5);
}

// finish on a tween that is still pending jumps straight to its end value and runs the callbacks
// of an end, although the play never began.
TEST_F(TweenerTest, FinishingPendingAndRunningTweens)
{
    std::vector<std::string> calls;
    rd::Tween* t = tw.delay(500, &a, rs::VX, 7.0, rd::TLinear, 100, false);
    t->onStart = [&](rs::ITweenable*) { calls.push_back("start"); };
    t->onUpdate = [&](rs::ITweenable*) { calls.push_back("update"); };
    t->onUpdateT = [&](rs::ITweenable*, double p) { calls.push_back("updateT " + std::to_string(p)); };
    t->onEnd = [&](rs::ITweenable*) { calls.push_back("end"); };
    // finish ignores the plays that are left: the end callbacks run once and the tween is gone,
    // even with four plays asked for.
    t->nbPlays = 4;
    tw.create(&a, rs::VY, 3.0, rd::TLinear, 100, false);
    tw.create(&b, rs::VX, 3.0, rd::TLinear, 100, false);
    // Matches both target and kind, so the VY tween of a and the VX tween of b stay. onStart is
    // not among the calls, and the progress reported is 1, printed with six decimals by
    // std::to_string.
    tw.finish(&a, rs::VX);
    EXPECT_EQ(calls, (std::vector<std::string>{"update", "updateT 1.000000", "end"}));
    EXPECT_EQ(a.at(rs::VX), 7.0);
    EXPECT_EQ(live(), 2u);
    // Covers the remaining kinds of a only. The tween of b keeps running and has written nothing,
    // since no update has run.
    tw.finishAll(&a);
    EXPECT_EQ(a.at(rs::VY), 3.0);
    EXPECT_EQ(live(), 1u);
    EXPECT_EQ(b.writes[rs::VX], 0);
}

// Follows tweens through lookup, removal, reuse from the pool and disposal, including removals
// that must have no effect.
TEST_F(TweenerTest, FindRemoveAndDispose)
{
    rd::Tween* running = tw.create(&a, rs::VX, 1.0, rd::TLinear, 100, false);
    rd::Tween* delayed = tw.delay(10, &a, rs::VX, 1.0, rd::TLinear, 100, true);
    // Both lists hold a VX tween of a here, and the pending one is the answer. The running one is
    // found only once that is removed.
    EXPECT_EQ(tw.find(&a, rs::VX), delayed);
    EXPECT_TRUE(tw.has(&a, rs::VX));
    EXPECT_FALSE(tw.has(&a, rs::VY));
    tw.remove(delayed);
    EXPECT_EQ(tw.find(&a, rs::VX), running);
    // Removing it again, or a tween of another tweener, does nothing.
    tw.remove(delayed);
    rd::Tweener other;
    rd::Tween* foreign = other.create(&a, rs::VX, 1.0, rd::TLinear, 100, true);
    tw.remove(foreign);
    EXPECT_EQ(other.running.size(), 1u);
    // The object appears once although it was removed twice, and the tween of the other tweener is
    // not in this pool. A double entry would let two creations share one object.
    EXPECT_EQ(tw.pool.pooled, (std::vector<rd::Tween*>{delayed}));

    // The pool hands the same object out again, under a new uid.
    const int32_t oldUid = delayed->uid;
    rd::Tween* reused = tw.create(&b, rs::VX, 1.0, rd::TLinear, 100, false);
    // The same address now stands for a different tween. Code that keeps a tween pointer across a
    // removal has to compare the uid to notice this, which is why a reused tween gets a new one.
    EXPECT_EQ(reused, delayed);
    EXPECT_NE(reused->uid, oldUid);

    tw.delay(10, &a, rs::VY, 1.0, rd::TLinear, 100, false);
    // Takes the tweens of a out of both lists, the running VX and the delayed VY, and leaves the
    // reused one because it now drives b.
    tw.removeAll(&a);
    EXPECT_EQ(tw.running, (std::vector<rd::Tween*>{reused}));
    EXPECT_TRUE(tw.pending.empty());
    tw.dispose();
    EXPECT_EQ(live(), 0u);
    // Three objects were made in all: running, delayed (handed out twice) and the delayed VY
    // tween, which found the pool empty. dispose gives the last of them back.
    EXPECT_EQ(tw.pool.pooled.size(), 3u);
    EXPECT_TRUE(tw.pool.active.empty());
}

// Tweens ending by the thousand together, by removal and by disposal: no release searches the
// waiting list, which keeps each tween once.
TEST_F(TweenerTest, EndingManyTweensSearchesNoWaitingList)
{
    constexpr int kCount = 2000;
    // Sized once and not grown afterwards, because tweens hold the addresses of these targets.
    std::vector<FakeTarget> targets(kCount);
    // The second round draws on objects that the first one put in the pool, so releases are also
    // checked on reused tweens.
    for (int round = 0; round < 2; ++round)
    {
        for (FakeTarget& t : targets)
            tw.create(&t, rs::VX, 1.0, rd::TLinear, 10, false);
        // The first step of 50 ms already ends every 10 ms tween in the same update. The other two
        // run on an empty tweener.
        for (int step = 0; step < 3; ++step)
            tw.update(0.05);
        EXPECT_EQ(live(), 0u) << "all completed together";
        for (int i = 0; i < kCount; ++i)
            tw.create(&targets[size_t(i)], rs::VY, 1.0, rd::TLinear, 100, false);
        // Half of the tweens leave through removeAll and the other half through dispose, so both
        // ways out are counted in pooledSearches.
        for (int i = 0; i < kCount / 2; ++i)
            tw.removeAll(&targets[size_t(i)]);
        tw.dispose();
    }
    EXPECT_EQ(tw.pool.pooledSearches, 0u);
    // Each round creates 4000 tweens, but no more than 2000 are live at a time, so 2000 objects
    // serve the whole run. A larger number would mean that some were not reused or were kept
    // twice.
    EXPECT_EQ(tw.pool.pooled.size(), size_t(kCount));
    // A tween given back twice is still kept once (that release searches).
    rd::Tween* waiting = tw.pool.pooled.back();
    tw.pool.release(waiting);
    EXPECT_EQ(tw.pool.pooledSearches, 1u);
    EXPECT_EQ(tw.pool.pooled.size(), size_t(kCount));
}

// clear() is called on the tween itself, behind the tweener's back. The next update has to
// recognise the blank tween in either list and drop it without calling into a target.
TEST_F(TweenerTest, TweensClearedByHandAreDropped)
{
    tw.delay(10, &a, rs::VX, 1.0, rd::TLinear, 100, false)->clear();
    tw.create(&b, rs::VX, 1.0, rd::TLinear, 100, false)->clear();
    // At 50 ms the step is longer than the 10 ms delay, so a delayed tween that was still armed
    // would have started and written a value.
    tw.update(0.05);
    EXPECT_EQ(live(), 0u);
    EXPECT_EQ(a.writes[rs::VX] + b.writes[rs::VX], 0);
}

// Time passed to update is multiplied by the speed of the source. At 0.5 a step of 0.1 s counts as
// 0.05 s, half of the 100 ms play, so the value is 0.5 and not 1.
TEST_F(TweenerTest, SpeedSourceScalesTime)
{
    rd::AnimBus bus;
    bus.speed = 0.5;
    tw.speedSource = &bus;
    tw.create(&a, rs::VX, 1.0, rd::TLinear, 100, false);
    tw.update(0.1);
    EXPECT_NEAR(a.at(rs::VX), 0.5, 1e-9);
}

// --- Re-entrancy ---------------------------------------------------------------------------------

TEST_F(TweenerTest, OnEndRemovingAndRecreatingLeavesTheNewTweenAlone)
{
    rd::Tween* t = tw.create(&a, rs::VX, 1.0, rd::TLinear, 100, false);
    // With plays left, the update would normally count one down and carry on with this tween after
    // onEnd returns, and that is the moment at which it is no longer its own.
    t->nbPlays = 3;
    rd::Tween* fresh = nullptr;
    int freshEnds = 0;
    t->onEnd = [&](rs::ITweenable*) {
        // The removed object goes back to the pool, so the create that follows may hand out the
        // same address. When onEnd returns, the tweener must tell the old tween from the new one
        // by more than the pointer.
        tw.remove(t);
        fresh = tw.create(&a, rs::VY, 5.0, rd::TLinear, 100, false);
        fresh->onEnd = [&](rs::ITweenable*) { ++freshEnds; };
        fresh->nbPlays = 2;
    };
    tw.update(0.1);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(freshEnds, 0);
    // The new tween keeps its two plays and has no elapsed time: the rest of the old tween's step
    // has neither counted it down nor moved it.
    EXPECT_EQ(fresh->nbPlays, 2);
    EXPECT_EQ(fresh->elapsed, 0.0);
    EXPECT_EQ(tw.running, (std::vector<rd::Tween*>{fresh}));
}

TEST_F(TweenerTest, OnUpdateAtCompletionRecreatingSkipsTheNewOwnersEnd)
{
    // onUpdate runs before onEnd at the end of a play: a reuse there must not reach the new
    // tween's onEnd nor count down its plays.
    rd::Tween* t = tw.create(&a, rs::VX, 1.0, rd::TLinear, 100, false);
    rd::Tween* fresh = nullptr;
    int freshEnds = 0;
    bool oldEnd = false;
    t->onEnd = [&](rs::ITweenable*) { oldEnd = true; };
    t->onUpdate = [&](rs::ITweenable*) {
        // Acts on the first call only, so a later call could not remove t again once its object
        // belongs to another tween.
        if (fresh)
            return;
        tw.remove(t);
        fresh = tw.create(&b, rs::VX, 1.0, rd::TLinear, 100, false);
        fresh->nbPlays = 2;
        fresh->onEnd = [&](rs::ITweenable*) { ++freshEnds; };
    };
    // A step of 0.2 s on a 0.1 s play goes straight to completion, so onUpdate here is the call
    // made at the end of the play, with onEnd due next.
    tw.update(0.2);
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(oldEnd);
    EXPECT_EQ(freshEnds, 0);
    EXPECT_EQ(fresh->nbPlays, 2);
    EXPECT_EQ(tw.running, (std::vector<rd::Tween*>{fresh}));
}

TEST_F(TweenerTest, CallbackRemovingItselfKeepsItsCapturesUntilItReturns)
{
    // A capture too big for std::function's inline buffer lives on the heap: dropping the
    // callback during its own call would free it under the running code.
    auto log = std::make_shared<std::vector<std::string>>();
    rd::Tween* t = tw.create(&a, rs::VX, 1.0, rd::TLinear, 100, false);
    // Captured by value together with a pointer pair and a shared pointer, this makes the closure
    // too big to be stored inside std::function itself.
    std::string label(64, 'x');
    bool afterUpdate = false;
    t->onUpdate = [this, t, log, label](rs::ITweenable*) {
        tw.remove(t);
        // Reads two captures after the tween was removed. They must still exist here, so the
        // tweener may release the callback only after this call returns.
        log->push_back(label);
    };
    t->onUpdateT = [&](rs::ITweenable*, double) { afterUpdate = true; };
    tw.update(0.01);
    EXPECT_EQ(log->size(), 1u);
    // onUpdateT follows onUpdate in a step. Once the first has removed the tween, the second must
    // be skipped.
    EXPECT_FALSE(afterUpdate);
    EXPECT_EQ(live(), 0u);
    EXPECT_EQ(tw.pool.pooled, (std::vector<rd::Tween*>{t}));
    // By now the call has returned and the pooled tween has let go of its callback, so a later
    // user of the object does not inherit it.
    EXPECT_FALSE(t->onUpdate);
}

// The pending list is walked from its end, and the first callback changes the list under the walk:
// it removes four entries below the current one and adds another.
TEST_F(TweenerTest, OnStartRemovingOtherPendingTweens)
{
    std::vector<rd::Tween*> delayed;
    for (int i = 0; i < 5; ++i)
        delayed.push_back(tw.delay(10, &a, rs::VCustom0 + i, 1.0, rd::TLinear, 100, true));
    int starts = 0;
    for (rd::Tween* t : delayed)
        t->onStart = [&](rs::ITweenable*) { ++starts; };
    // The last one starts first and takes every other one away.
    delayed[4]->onStart = [&](rs::ITweenable*) {
        ++starts;
        for (int i = 0; i < 4; ++i)
            tw.remove(delayed[i]);
        tw.delay(10, &b, rs::VX, 1.0, rd::TLinear, 100, true);
    };
    // At 20 ms every 10 ms delay is over, so all five tweens would start if the callback did not
    // take four away. A single start shows that the removed ones are not visited.
    tw.update(0.02);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(tw.running, (std::vector<rd::Tween*>{delayed[4]}));
    // The tween added during the phase waits for the next update.
    ASSERT_EQ(tw.pending.size(), 1u);
    EXPECT_EQ(tw.pending[0]->target, &b);
    // Its 10 ms delay would have been used up by this 20 ms step. A remainder above zero shows
    // that the step did not count it down.
    EXPECT_GT(tw.pending[0]->delay, 0.0);
}

// Removing entries below the current position shifts the ones that are left. A walk by index could
// then visit a tween twice or pass one by.
TEST_F(TweenerTest, RemovingALowerRunningTweenStepsNoTweenTwice)
{
    std::vector<FakeTarget> targets(4);
    std::vector<rd::Tween*> ts;
    for (FakeTarget& t : targets)
        ts.push_back(tw.create(&t, rs::VX, 1.0, rd::TLinear, 1000, false));
    // Stepped first (last index): removes the two lowest, which shifts the others down.
    ts[3]->onUpdate = [&](rs::ITweenable*) {
        tw.remove(ts[0]);
        tw.remove(ts[1]);
        // Adds to the list during the walk. The list goes from 0, 1, 2, 3 to 2, 3 and the new
        // tween, so the old index 2 now holds a tween that must wait for the next update.
        tw.create(&targets[0], rs::VY, 1.0, rd::TLinear, 1000, false);
    };
    tw.update(0.01);
    EXPECT_EQ(targets[3].writes[rs::VX], 1);
    // Still stepped exactly once, although it has moved from index 2 to index 0. The two removed
    // tweens and the new one have written nothing.
    EXPECT_EQ(targets[2].writes[rs::VX], 1);
    EXPECT_EQ(targets[1].writes[rs::VX], 0);
    EXPECT_EQ(targets[0].writes[rs::VX], 0);
    EXPECT_EQ(targets[0].writes[rs::VY], 0);
}

// finishAll walks from the last tween as well. Tween 3 ends first and removes 0 and 1, so only
// tween 2 is left to end and the count is 2 rather than 4.
TEST_F(TweenerTest, FinishWithOnEndRemovingOthers)
{
    std::vector<rd::Tween*> ts;
    for (int i = 0; i < 4; ++i)
        ts.push_back(tw.create(&a, rs::VCustom0 + i, 1.0, rd::TLinear, 100, true));
    int ends = 0;
    for (rd::Tween* t : ts)
        t->onEnd = [&](rs::ITweenable*) { ++ends; };
    ts[3]->onEnd = [&](rs::ITweenable*) {
        ++ends;
        tw.remove(ts[0]);
        tw.remove(ts[1]);
    };
    tw.finishAll(&a);
    EXPECT_EQ(ends, 2);
    EXPECT_EQ(live(), 0u);
}

// end runs onEnd alone (no end value, no onUpdate) and then removes, on running and pending
// tweens of that target and kind; each row's onEnd reaches back into the tweener.
TEST_F(TweenerTest, EndRunsOnlyTheEndCallbackThenRemoves)
{
    // One situation for Tweener::end: arm installs the onEnd that interferes, and the other fields
    // say what must be true once end has returned.
    struct Row
    {
        const char* name;
        // Arms the first tween walked (the running one); others: the pending one of the same
        // kind and a tween of another kind. Sets owner to null when it deletes the tweener.
        std::function<void(rd::Tweener*& owner, rd::Tween* first, rd::Tween* second, rd::Tween* other,
                           rd::Tween*& made)>
            arm;
        bool tweenerLives;
        // Counts only the default onEnd callbacks. A row that arms the first tween overwrites that
        // tween's counter, so ending both gives 2 in the plain row but 1 where the first tween has
        // its own callback.
        int ends;
        // Live tweens afterwards: of a's VX, and in all.
        size_t sameKind;
        size_t all;
    };
    const Row rows[] = {
        {"plain", [](rd::Tweener*&, rd::Tween*, rd::Tween*, rd::Tween*, rd::Tween*&) {}, true, 2, 0, 1},
        {"onEnd removes its own tween",
         [](rd::Tweener*& owner, rd::Tween* first, rd::Tween*, rd::Tween*, rd::Tween*&) {
             // Too big for std::function's inline buffer: freed under the call if dropped there.
             const std::string big(256, 'x');
             first->onEnd = [&owner, first, big](rs::ITweenable*) {
                 owner->remove(first);
                 EXPECT_EQ(big.size(), 256u);
             };
         },
         true, 1, 0, 1},
        {"onEnd removes the others",
         [](rd::Tweener*& owner, rd::Tween* first, rd::Tween* second, rd::Tween* other, rd::Tween*&) {
             first->onEnd = [&owner, second, other](rs::ITweenable*) {
                 // Takes away the pending tween that end would visit next, so its onEnd must not
                 // run. Removing the VY tween as well leaves the tweener empty.
                 owner->remove(second);
                 owner->remove(other);
             };
         },
         true, 0, 0, 0},
        {"onEnd deletes the tweener",
         [](rd::Tweener*& owner, rd::Tween* first, rd::Tween*, rd::Tween*, rd::Tween*&) {
             first->onEnd = [&owner](rs::ITweenable*) {
                 delete owner;
                 // owner is a reference to the loop's own pointer. Setting it to null tells the
                 // checks below that there is no tweener left to look at or delete.
                 owner = nullptr;
             };
         },
         false, 0, 0, 0},
        {"onEnd makes a tween on the same target and kind",
         [](rd::Tweener*& owner, rd::Tween* first, rd::Tween*, rd::Tween*, rd::Tween*& made) {
             first->onEnd = [&owner, first, &made](rs::ITweenable* target) {
                 owner->remove(first);
                 // The new tween matches the very target and kind being ended. end has to tell it
                 // from the tweens that were there when the call began, or its onEnd would run and
                 // report a failure.
                 made = owner->create(target, rs::VX, 9.0, rd::TLinear, 100, false);
                 made->onEnd = [](rs::ITweenable*) { ADD_FAILURE() << "the new tween was ended"; };
             };
         },
         true, 1, 1, 2},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // On the heap because one row deletes the tweener from inside a callback.
        auto* owner = new rd::Tweener();
        FakeTarget target;
        int ends = 0;
        int updates = 0;
        rd::Tween* first = owner->create(&target, rs::VX, 7.0, rd::TLinear, 100, false);
        rd::Tween* second = owner->delay(50, &target, rs::VX, 7.0, rd::TLinear, 100, true);
        rd::Tween* other = owner->create(&target, rs::VY, 7.0, rd::TLinear, 100, false);
        for (rd::Tween* t : {first, second, other})
        {
            t->onEnd = [&ends](rs::ITweenable*) { ++ends; };
            t->onUpdate = [&updates](rs::ITweenable*) { ++updates; };
            t->onUpdateT = [&updates](rs::ITweenable*, double) { ++updates; };
        }
        rd::Tween* made = nullptr;
        // Comes after the loop that installs the counters, so that a row's onEnd replaces the
        // counter on the first tween and is not itself overwritten.
        row.arm(owner, first, second, other, made);
        // end answers whether the tweener outlived its callbacks. A caller has to look at that
        // before it touches the tweener again.
        EXPECT_EQ(owner->end(&target, rs::VX), row.tweenerLives);
        EXPECT_EQ(ends, row.ends);
        EXPECT_EQ(updates, 0);
        EXPECT_EQ(target.writes[rs::VX], 0) << "the value stays where it was";
        if (!owner)
            continue;
        EXPECT_EQ(owner->running.size() + owner->pending.size(), row.all);
        size_t sameKind = 0;
        // The kind is counted across both lists, since a leftover could be running or pending.
        for (const std::vector<rd::Tween*>* list : {&owner->running, &owner->pending})
            sameKind += size_t(
                std::count_if(list->begin(), list->end(), [](rd::Tween* t) { return t->var == rs::VX; }));
        EXPECT_EQ(sameKind, row.sameKind);
        if (made)
            EXPECT_EQ(owner->find(&target, rs::VX), made);
        // A further step shows that the lists still work after the interference: whatever is left,
        // the VY tween or the new VX one, writes to the target.
        owner->update(0.05);
        if (row.all > 0)
            EXPECT_GT(target.writes[rs::VY] + target.writes[rs::VX], 0) << "what is left still steps";
        delete owner;
    }
}

// fireEnd runs onEnd under the tweener's watch: a callback that removes the tween keeps its
// captures until it returns, and one that deletes the tweener stops there.
TEST_F(TweenerTest, FireEndRunsUnderTheTweenersWatch)
{
    rd::Tween* kept = tw.create(&a, rs::VX, 1.0, rd::TLinear, 100, false);
    int ends = 0;
    kept->onEnd = [&ends](rs::ITweenable*) { ++ends; };
    // True means that the tween and its tweener are both still there after the callback, so the
    // caller may go on using the tween.
    EXPECT_TRUE(kept->fireEnd());
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(tw.running, (std::vector<rd::Tween*>{kept})) << "firing alone removes nothing";

    const std::string big(256, 'x');
    kept->onEnd = [this, kept, big](rs::ITweenable*) {
        tw.remove(kept);
        EXPECT_EQ(big.size(), 256u);
    };
    // False because onEnd removed the tween. The pointer is now only a pooled object, already
    // without its callback.
    EXPECT_FALSE(kept->fireEnd());
    EXPECT_EQ(live(), 0u);
    EXPECT_EQ(tw.pool.pooled, (std::vector<rd::Tween*>{kept}));
    EXPECT_FALSE(kept->onEnd);

    auto* owned = new rd::Tweener();
    rd::Tween* doomed = owned->create(&b, rs::VX, 1.0, rd::TLinear, 100, false);
    doomed->onEnd = [owned, big](rs::ITweenable*) {
        // Frees the tweener that is running this callback. The captured string is read afterwards,
        // so the closure has to outlive its own tweener.
        delete owned;
        EXPECT_EQ(big.size(), 256u);
    };
    EXPECT_FALSE(doomed->fireEnd());
    // The target no longer counts the freed tween.
    tw.create(&b, rs::VY, 1.0, rd::TLinear, 100, false);
    tw.update(0.05);
    EXPECT_EQ(b.writes[rs::VY], 1);
}

// What a hostile call-out ends.
enum class Victim
{
    Tween,
    Tweener,
    Target,
};
constexpr Victim kVictims[] = {Victim::Tween, Victim::Tweener, Victim::Target};

const char* victimName(Victim v)
{
    switch (v)
    {
    case Victim::Tween: return "its tween";
    case Victim::Tweener: return "the tweener";
    case Victim::Target: return "the target";
    }
    // Reached only by a value that is none of the enumerators.
    return "?";
}

// Whether every tween left drives that target only.
bool drivesNothingBut(const rd::Tweener& tweener, const rs::ITweenable* kept)
{
    // Looks through both lists, since a tween of a dead target could be left in either one. An
    // empty tweener passes too, so the callers also check that the kept target is still stepped.
    for (const std::vector<rd::Tween*>* list : {&tweener.running, &tweener.pending})
    {
        for (const rd::Tween* t : *list)
        {
            if (t->target != kept)
                return false;
        }
    }
    return true;
}

// Every place a tweener calls a tween's callback, with a callback that removes its own tween (its
// captures too big for std::function's inline buffer), deletes the tweener or deletes the target:
// nothing freed is touched, and what survives still steps.
TEST_F(TweenerTest, EveryCallbackSiteSurvivesEndingItsTweenTweenerOrTarget)
{
    using Callback = std::function<void(rs::ITweenable*)>;
    // One place from which a tweener calls out. run assigns the new tween to made before the
    // callback can run, because the callback needs it to remove its own tween.
    struct Site
    {
        const char* name;
        // Makes the tween, hangs the callback where the site calls it, and fires the site.
        std::function<void(rd::Tweener& owner, FakeTarget& target, const Callback& call, rd::Tween*& made)> run;
    };
    // The step lengths choose the site for a 100 ms play: 0.01 s stays inside it, 1.0 s goes past
    // its end, and 0.02 s uses up the 10 ms delay so that onStart runs.
    const Site sites[] = {
        {"onStart",
         [](rd::Tweener& o, FakeTarget& t, const Callback& call, rd::Tween*& made) {
             (made = o.delay(10, &t, rs::VX, 1.0, rd::TLinear, 100, false))->onStart = call;
             o.update(0.02);
         }},
        {"onUpdate in a step",
         [](rd::Tweener& o, FakeTarget& t, const Callback& call, rd::Tween*& made) {
             (made = o.create(&t, rs::VX, 1.0, rd::TLinear, 100, false))->onUpdate = call;
             o.update(0.01);
         }},
        {"onUpdateT in a step",
         [](rd::Tweener& o, FakeTarget& t, const Callback& call, rd::Tween*& made) {
             (made = o.create(&t, rs::VX, 1.0, rd::TLinear, 100, false))->onUpdateT = [call](rs::ITweenable* x,
                                                                                             double) { call(x); };
             o.update(0.01);
         }},
        {"onUpdate at the end",
         [](rd::Tweener& o, FakeTarget& t, const Callback& call, rd::Tween*& made) {
             (made = o.create(&t, rs::VX, 1.0, rd::TLinear, 100, false))->onUpdate = call;
             o.update(1.0);
         }},
        {"onUpdateT at the end",
         [](rd::Tweener& o, FakeTarget& t, const Callback& call, rd::Tween*& made) {
             (made = o.create(&t, rs::VX, 1.0, rd::TLinear, 100, false))->onUpdateT = [call](rs::ITweenable* x,
                                                                                             double) { call(x); };
             o.update(1.0);
         }},
        {"onEnd at the end",
         [](rd::Tweener& o, FakeTarget& t, const Callback& call, rd::Tween*& made) {
             (made = o.create(&t, rs::VX, 1.0, rd::TLinear, 100, false))->onEnd = call;
             o.update(1.0);
         }},
        {"onEnd by finish",
         [](rd::Tweener& o, FakeTarget& t, const Callback& call, rd::Tween*& made) {
             (made = o.create(&t, rs::VX, 1.0, rd::TLinear, 100, false))->onEnd = call;
             o.finish(&t, rs::VX);
         }},
        {"onEnd by end",
         [](rd::Tweener& o, FakeTarget& t, const Callback& call, rd::Tween*& made) {
             (made = o.create(&t, rs::VX, 1.0, rd::TLinear, 100, false))->onEnd = call;
             o.end(&t, rs::VX);
         }},
        {"onEnd by fireEnd",
         [](rd::Tweener& o, FakeTarget& t, const Callback& call, rd::Tween*& made) {
             made = o.create(&t, rs::VX, 1.0, rd::TLinear, 100, false);
             made->onEnd = call;
             // Fires the callback directly on the tween, without an update, finish or end of the
             // tweener around it.
             made->fireEnd();
         }},
    };
    for (const Site& site : sites)
    {
        for (const Victim victim : kVictims)
        {
            SCOPED_TRACE(std::string(site.name) + " ends " + victimName(victim));
            // The tweener and the target are on the heap so that the callback can delete them. The
            // bystander is left alone and shows whether a surviving tweener still works.
            auto* owner = new rd::Tweener();
            auto* target = new FakeTarget();
            FakeTarget bystander;
            // Ten seconds is far longer than the steps used here, so this tween cannot complete by
            // itself and distort the check at the end.
            owner->create(&bystander, rs::VY, 1.0, rd::TLinear, 10000, false);
            const std::string big(256, 'x');
            int calls = 0;
            bool deleted = false;
            rd::Tween* made = nullptr;
            site.run(
                *owner, *target,
                [&, big](rs::ITweenable*) {
                    // A second call is still counted but does nothing. A wrong extra call then
                    // shows up as a failed count and not as a second delete of the same object.
                    if (calls++ > 0)
                        return;
                    if (victim == Victim::Tweener)
                    {
                        delete owner;
                        deleted = true;
                    }
                    else if (victim == Victim::Target)
                    {
                        delete target;
                        // Lets the delete at the end of the loop run in each case, since deleting
                        // a null pointer does nothing.
                        target = nullptr;
                    }
                    else
                    {
                        owner->remove(made);
                    }
                    // Reads a capture after the tween, tweener or target is gone. Under a memory
                    // checker a closure freed too early would be caught here.
                    EXPECT_EQ(big.size(), 256u);
                },
                made);
            EXPECT_EQ(calls, 1);
            // With the tweener deleted there is nothing more to step, so only the target is left
            // to free.
            if (deleted)
            {
                delete target;
                continue;
            }
            EXPECT_TRUE(drivesNothingBut(*owner, &bystander));
            // Taken now because the sites differ: those that call update may already have stepped
            // the bystander, while finish, end and fireEnd do not. Only the increase by one
            // counts.
            const int before = bystander.writes[rs::VY];
            owner->update(0.01);
            EXPECT_EQ(bystander.writes[rs::VY], before + 1) << "the survivor still steps";
            delete owner;
            delete target;
        }
    }
}

// Every place a tweener calls a tween's callback, with a callback (its captures too big for
// std::function's inline buffer) that installs another callback in its own place, as a chain of
// stages does: the running one lives until it returns and never runs again, and the new one
// stays.
TEST_F(TweenerTest, ACallbackThatReplacesItselfRunsToItsEnd)
{
    using Body = std::function<void()>;
    // A site here is split in two: hang puts a body on the member in question, and run makes the
    // tween, has it armed and fires. The running body can then use hang again to overwrite itself.
    struct Site
    {
        const char* name;
        // Hangs body where the site calls it.
        std::function<void(rd::Tween* t, Body body)> hang;
        // Makes the tween and fires the site.
        std::function<rd::Tween*(rd::Tweener& o, FakeTarget& target, const std::function<void(rd::Tween*)>& arm)> run;
        // Whether the tween lives on and calls the same member at the next step.
        bool callsAgain;
    };
    // These four wrap a plain body in the signature of each member, so one test body serves
    // onStart, onUpdate, onUpdateT and onEnd alike.
    const auto onStart = [](rd::Tween* t, Body b) { t->onStart = [b](rs::ITweenable*) { b(); }; };
    const auto onUpdate = [](rd::Tween* t, Body b) { t->onUpdate = [b](rs::ITweenable*) { b(); }; };
    const auto onUpdateT = [](rd::Tween* t, Body b) { t->onUpdateT = [b](rs::ITweenable*, double) { b(); }; };
    const auto onEnd = [](rd::Tween* t, Body b) { t->onEnd = [b](rs::ITweenable*) { b(); }; };
    // Makes the tween and arms it before the site fires. The caller then only has to choose how to
    // reach the callback.
    const auto made = [](rd::Tweener& o, FakeTarget& target, const std::function<void(rd::Tween*)>& arm) {
        rd::Tween* t = o.create(&target, rs::VX, 1.0, rd::TLinear, 100, false);
        arm(t);
        return t;
    };
    const Site sites[] = {
        {"onStart", onStart,
         [](rd::Tweener& o, FakeTarget& target, const std::function<void(rd::Tween*)>& arm) {
             rd::Tween* t = o.delay(10, &target, rs::VX, 1.0, rd::TLinear, 100, false);
             arm(t);
             o.update(0.02);
             return t;
         },
         false},
        {"onUpdate in a step", onUpdate,
         [made](rd::Tweener& o, FakeTarget& target, const std::function<void(rd::Tween*)>& arm) {
             rd::Tween* t = made(o, target, arm);
             o.update(0.01);
             return t;
         },
         true},
        {"onUpdateT in a step", onUpdateT,
         [made](rd::Tweener& o, FakeTarget& target, const std::function<void(rd::Tween*)>& arm) {
             rd::Tween* t = made(o, target, arm);
             o.update(0.01);
             return t;
         },
         true},
        {"onUpdate at the end of a repeated play", onUpdate,
         [made](rd::Tweener& o, FakeTarget& target, const std::function<void(rd::Tween*)>& arm) {
             rd::Tween* t = made(o, target, arm);
             // An endless tween survives the end of its play, so the next step calls the same
             // member again and can show which callback is installed. With a single play the tween
             // would go back to the pool.
             t->nbPlays = -1;
             o.update(0.2);
             return t;
         },
         true},
        {"onUpdateT at the end of a repeated play", onUpdateT,
         [made](rd::Tweener& o, FakeTarget& target, const std::function<void(rd::Tween*)>& arm) {
             rd::Tween* t = made(o, target, arm);
             t->nbPlays = -1;
             o.update(0.2);
             return t;
         },
         true},
        {"onEnd at the end of a repeated play", onEnd,
         [made](rd::Tweener& o, FakeTarget& target, const std::function<void(rd::Tween*)>& arm) {
             rd::Tween* t = made(o, target, arm);
             t->nbPlays = -1;
             o.update(0.2);
             return t;
         },
         false},
        {"onEnd by finish", onEnd,
         [made](rd::Tweener& o, FakeTarget& target, const std::function<void(rd::Tween*)>& arm) {
             rd::Tween* t = made(o, target, arm);
             o.finish(&target, rs::VX);
             return t;
         },
         false},
        {"onEnd by end", onEnd,
         [made](rd::Tweener& o, FakeTarget& target, const std::function<void(rd::Tween*)>& arm) {
             rd::Tween* t = made(o, target, arm);
             o.end(&target, rs::VX);
             return t;
         },
         false},
        {"onEnd by fireEnd", onEnd,
         [made](rd::Tweener& o, FakeTarget& target, const std::function<void(rd::Tween*)>& arm) {
             rd::Tween* t = made(o, target, arm);
             t->fireEnd();
             return t;
         },
         false},
    };
    for (const Site& site : sites)
    {
        SCOPED_TRACE(site.name);
        rd::Tweener owner;
        FakeTarget target;
        int first = 0;
        int replacement = 0;
        const std::string big(256, 'x');
        rd::Tween* tween = nullptr;
        // Keeps the tween's address before anything fires, because the body needs it to install
        // the replacement and has no other way to reach the tween.
        const auto arm = [&](rd::Tween* t) {
            tween = t;
            site.hang(t, [&, big] {
                ++first;
                // Assigns to the member whose call is still in progress. If the tweener ran the
                // stored function in place, this would destroy the closure, and the captured
                // string read next would be gone.
                site.hang(tween, [&replacement] { ++replacement; });
                EXPECT_EQ(big.size(), 256u) << "the running callback's captures";
            });
        };
        site.run(owner, target, arm);
        EXPECT_EQ(first, 1);
        // The replacement must wait for the next occasion. Running it within the same firing would
        // make a chain of stages skip ahead.
        EXPECT_EQ(replacement, 0);
        if (!site.callsAgain)
            continue;
        // Steps once more where the tween is still live and reaches the same member again. There
        // the old body must stay at one call and the new one must have run.
        owner.update(0.01);
        EXPECT_EQ(first, 1) << "the replaced callback never runs again";
        EXPECT_GE(replacement, 1) << "the new one stays";
    }
}

// A tween's curve that installs another in its own place runs to its end, and the new one is
// the tween's curve from then on.
TEST_F(TweenerTest, ACurveThatReplacesItselfRunsToItsEnd)
{
    // Same idea for the ease function, which is called with the progress and returns the shaped
    // value. It is also called when the inspector is drawn, so one site draws a frame without a
    // window.
    struct Site
    {
        const char* name;
        // The curve replaces itself only when called for the end of a play.
        bool atEnd;
        std::function<void(rd::Tweener& o, FakeTarget& target)> fire;
        // Whether the tween lives on and runs its curve at the next step.
        bool callsAgain;
    };
    const Site sites[] = {
        {"curve in a step", false, [](rd::Tweener& o, FakeTarget&) { o.update(0.01); }, true},
        {"curve at the end of a repeated play", true, [](rd::Tweener& o, FakeTarget&) { o.update(0.2); }, true},
        {"curve by finish", true, [](rd::Tweener& o, FakeTarget& target) { o.finish(&target, rs::VX); }, false},
        {"curve in the inspector", false,
         [](rd::Tweener& o, FakeTarget&) {
             vtest::ImGuiHeadless im;
             im.frame([&] { o.im(); });
         },
         true},
    };
    for (const Site& site : sites)
    {
        SCOPED_TRACE(site.name);
        rd::Tweener owner;
        FakeTarget target;
        rd::Tween* t = owner.create(&target, rs::VX, 1.0, rd::TLinear, 100, false);
        // Endless, so that the tween outlives the end of a play. finish still ends it for good,
        // hence its row does not expect another call.
        t->nbPlays = -1;
        int first = 0;
        int replacement = 0;
        const std::string big(256, 'x');
        t->ease = [&, big, atEnd = site.atEnd](double p) {
            // For the sites that aim at the end, calls at other points pass the progress through
            // unchanged. The curve replaces itself only when it is asked for exactly 1.0.
            if (atEnd && p != 1.0)
                return p;
            ++first;
            // Replaces the function that is running now. Its captures are read after this
            // assignment and must last until the return.
            t->ease = [&replacement](double q) {
                ++replacement;
                return q;
            };
            EXPECT_EQ(big.size(), 256u) << "the running curve's captures";
            return p;
        };
        site.fire(owner, target);
        EXPECT_EQ(first, 1);
        if (!site.callsAgain)
            continue;
        // Whatever fired the site may have called the new curve already, and the inspector can
        // sample it several times in one frame. Clearing the count makes the next check speak for
        // the next step alone.
        replacement = 0;
        owner.update(0.01);
        EXPECT_EQ(first, 1) << "the replaced curve never runs again";
        EXPECT_GE(replacement, 1) << "the new one stays";
    }
}

// A target whose getter or setter runs a hook once, at the first read or write of one kind; the
// hook answers whether it deleted the target, which is then left alone.
class HostileTarget : public FakeTarget
{
public:
    enum class At
    {
        Get,
        Set,
    };
    double getValue(int32_t var) override
    {
        // True means that the hook has deleted this object, so the stored values may not be read
        // any more. The 0.0 is only there because something must be returned.
        if (fire(At::Get, var))
            return 0.0;
        return FakeTarget::getValue(var);
    }
    void setValue(int32_t var, double value) override
    {
        // Writes only if the target is still alive after the hook. Otherwise values, writes and
        // history are already destroyed.
        if (!fire(At::Set, var))
            FakeTarget::setValue(var, value);
    }
    // Holds one hook at a time: a second call replaces the first, together with its kind and its
    // read or write condition.
    void arm(At when, int32_t var, std::function<bool()> then)
    {
        m_when = when;
        m_var = var;
        m_hook = std::move(then);
    }

private:
    bool fire(At when, int32_t var)
    {
        if (!m_hook || when != m_when || var != m_var)
            return false;
        // Moves the hook to the stack, since it may delete this object and with it m_hook. No
        // member is read after the hook has run, only its answer is passed on.
        const std::function<bool()> hook = std::move(m_hook);
        // A moved-from std::function is not guaranteed to be empty. Clearing it ensures that the
        // hook fires once, even if it leads back to the getter or setter.
        m_hook = nullptr;
        return hook();
    }
    At m_when = At::Get;
    int32_t m_var = rs::VNone;
    std::function<bool()> m_hook;
};

// Every call a tweener makes into a tween's curve or its target's getter and setter, with a curve
// (its captures too big for std::function's inline buffer) or a target that deletes the target,
// removes the tween or deletes the tweener: nothing freed is touched, the ended tween is gone,
// and what survives still steps.
TEST_F(TweenerTest, EveryCurveAndTargetCallSurvivesEndingItsTargetTweenOrTweener)
{
    using Act = std::function<bool()>;
    using At = HostileTarget::At;
    // A curve that runs act once, at the first point at which `when` holds.
    const auto curve = [](const Act& act, std::function<bool(double)> when) {
        const std::string big(256, 'x');
        // Shared because std::function copies the closure: each copy must see that act has already
        // run. It also lets the flag change from a call operator that is const.
        auto fired = std::make_shared<bool>(false);
        return [act, when, big, fired](double p) {
            if (!*fired && when(p))
            {
                *fired = true;
                // Runs after the flag is set, so a curve that is reached again from inside act
                // does not act twice.
                act();
                EXPECT_EQ(big.size(), 256u);
            }
            return p;
        };
    };
    const auto always = [](double) { return true; };
    struct Site
    {
        const char* name;
        // Makes a tween of target, arms the call-out with act, and runs it.
        std::function<void(rd::Tweener& owner, HostileTarget& target, const Act& act)> run;
    };
    const Site sites[] = {
        {"curve in a step",
         [&](rd::Tweener& o, HostileTarget& t, const Act& act) {
             o.create(&t, rs::VX, 1.0, rd::TLinear, 100, false)->ease = curve(act, always);
             o.update(0.01);
         }},
        {"curve at the end of a play",
         [&](rd::Tweener& o, HostileTarget& t, const Act& act) {
             // Waits for exactly 1.0, the progress used at the end of a play, so earlier calls do
             // not trigger the act.
             o.create(&t, rs::VX, 1.0, rd::TLinear, 100, false)->ease = curve(act, [](double p) { return p == 1.0; });
             o.update(1.0);
         }},
        {"curve by finish",
         [&](rd::Tweener& o, HostileTarget& t, const Act& act) {
             o.create(&t, rs::VX, 1.0, rd::TLinear, 100, false)->ease = curve(act, always);
             o.finish(&t, rs::VX);
         }},
        {"curve in the inspector",
         [&](rd::Tweener& o, HostileTarget& t, const Act& act) {
             o.create(&t, rs::VX, 1.0, rd::TLinear, 100, false)->ease = curve(act, always);
             // Gives the inspector a pending tween next to the running one, both with the same
             // act. Whichever curve is drawn first acts, and the act ignores the other.
             o.delay(10, &t, rs::VY, 1.0, rd::TLinear, 100, false)->ease = curve(act, always);
             vtest::ImGuiHeadless im;
             im.frame([&] { o.im(); });
         }},
        {"setter in a step",
         [](rd::Tweener& o, HostileTarget& t, const Act& act) {
             o.create(&t, rs::VX, 1.0, rd::TLinear, 100, false);
             // Armed after the creation, so the hook waits for the first write made by the step.
             t.arm(At::Set, rs::VX, act);
             o.update(0.01);
         }},
        {"setter at the end of a play",
         [](rd::Tweener& o, HostileTarget& t, const Act& act) {
             o.create(&t, rs::VX, 1.0, rd::TLinear, 100, false);
             t.arm(At::Set, rs::VX, act);
             o.update(1.0);
         }},
        {"setter by finish",
         [](rd::Tweener& o, HostileTarget& t, const Act& act) {
             o.create(&t, rs::VX, 1.0, rd::TLinear, 100, false);
             t.arm(At::Set, rs::VX, act);
             o.finishAll(&t);
         }},
        {"getter at creation",
         [](rd::Tweener& o, HostileTarget& t, const Act& act) {
             t.arm(At::Get, rs::VX, act);
             // The start value is read during creation, and the hook ends something right there.
             // Whichever of the three it is, create has no valid tween to give back and returns
             // null.
             EXPECT_EQ(o.create(&t, rs::VX, 1.0, rd::TLinear, 100, false), nullptr);
         }},
        {"getter when a delay runs out",
         [](rd::Tweener& o, HostileTarget& t, const Act& act) {
             o.delay(10, &t, rs::VX, 1.0, rd::TLinear, 100, false);
             // Armed only after delay has returned. The hook still fires, because a plain delay
             // reads its start when the waiting time is over.
             t.arm(At::Get, rs::VX, act);
             o.update(0.02);
         }},
        {"getter of a colour tween",
         [](rd::Tweener& o, HostileTarget& t, const Act& act) {
             t.arm(At::Get, rs::VG, act);
             // A colour tween reads the channels of its target at creation, so a hook on one of
             // them strikes while the reading is under way, and the call must give up and return
             // null.
             EXPECT_EQ(o.createColor(&t, r::Color(1.0f, 0.0f, 0.0f, 1.0f), rd::TLinear, 100, false), nullptr);
         }},
        {"setter of a colour tween",
         [](rd::Tweener& o, HostileTarget& t, const Act& act) {
             o.createColor(&t, r::Color(1.0f, 0.0f, 0.0f, 1.0f), rd::TLinear, 100, false);
             t.arm(At::Set, rs::VR, act);
             o.update(0.01);
         }},
        {"getter of channel tweens",
         [](rd::Tweener& o, HostileTarget& t, const Act& act) {
             t.arm(At::Get, rs::VB, act);
             // Here the target is lost while tweens for the separate channels are being made.
             // Those made before the hook ran must not stay behind, which the check on the lists
             // after the site confirms.
             EXPECT_EQ(o.createRGBA(&t, r::Color(1.0f, 0.0f, 0.0f, 1.0f), rd::TLinear, 100, false), nullptr);
         }},
    };
    for (const Site& site : sites)
    {
        for (const Victim victim : kVictims)
        {
            SCOPED_TRACE(std::string(site.name) + " ends " + victimName(victim));
            auto* owner = new rd::Tweener();
            auto* target = new HostileTarget();
            FakeTarget bystander;
            owner->create(&bystander, rs::VY, 1.0, rd::TLinear, 10000, false);
            bool acted = false;
            bool ownerDeleted = false;
            // Answers whether the target was deleted, as HostileTarget expects of its hook. The
            // curves ignore the answer.
            const Act act = [&] {
                // Once: the inspector runs two curves.
                if (acted)
                    return false;
                acted = true;
                switch (victim)
                {
                case Victim::Target:
                    // Runs inside the target's own getter or setter at some of the sites.
                    // Returning true is what keeps that function from touching the object again.
                    delete target;
                    target = nullptr;
                    return true;
                // Removes by target, because several sites make more than one tween or are still
                // in the middle of making one, so there is no single pointer to remove.
                case Victim::Tween: owner->removeAll(target); return false;
                case Victim::Tweener:
                    delete owner;
                    ownerDeleted = true;
                    return false;
                }
                return false;
            };
            site.run(*owner, *target, act);
            EXPECT_TRUE(acted);
            if (!ownerDeleted)
            {
                // The target's tweens, the ended one among them, are gone.
                EXPECT_TRUE(drivesNothingBut(*owner, &bystander));
                const int before = bystander.writes[rs::VY];
                owner->update(0.01);
                EXPECT_EQ(bystander.writes[rs::VY], before + 1) << "the survivor still steps";
                delete owner;
            }
            // Frees the target if it is still there. When it was the victim the pointer is null
            // and this does nothing.
            delete target;
        }
    }
}

// --- Targets -------------------------------------------------------------------------------------

TEST_F(TweenerTest, DestroyedTargetLeavesEveryTweener)
{
    // A target can be driven by several tweeners at once. Its destruction has to reach both of
    // them, and both the running and the pending list.
    rd::Tweener other;
    auto doomed = std::make_unique<FakeTarget>();
    tw.create(doomed.get(), rs::VX, 1.0, rd::TLinear, 100, false);
    tw.delay(10, doomed.get(), rs::VY, 1.0, rd::TLinear, 100, false);
    other.create(doomed.get(), rs::VX, 1.0, rd::TLinear, 100, false);
    tw.create(&a, rs::VX, 1.0, rd::TLinear, 100, false);
    doomed.reset();
    EXPECT_EQ(tw.running.size(), 1u);
    EXPECT_TRUE(tw.pending.empty());
    EXPECT_TRUE(other.running.empty());
    // Under AddressSanitizer a write into the dead target would stop here.
    tw.update(0.05);
    other.update(0.05);
    EXPECT_EQ(a.writes[rs::VX], 1);
}

// The target dies in onUpdate of one of its own tweens, during the walk over the running list.
// Both of its tweens must go, and neither onUpdateT nor onEnd may be called with the dead target.
TEST_F(TweenerTest, TargetDestroyedByItsOwnCallback)
{
    auto doomed = std::make_unique<FakeTarget>();
    rd::Tween* t = tw.create(doomed.get(), rs::VX, 1.0, rd::TLinear, 100, false);
    tw.create(doomed.get(), rs::VY, 1.0, rd::TLinear, 100, false);
    bool afterUpdate = false;
    t->onUpdate = [&](rs::ITweenable*) { doomed.reset(); };
    t->onUpdateT = [&](rs::ITweenable*, double) { afterUpdate = true; };
    t->onEnd = [&](rs::ITweenable*) { afterUpdate = true; };
    tw.update(0.01);
    // Half a second is well past the 100 ms plays, so a tween that had survived the first step
    // would complete here and call onEnd.
    tw.update(0.5);
    EXPECT_FALSE(afterUpdate);
    EXPECT_EQ(live(), 0u);
}

// A tweener deleted from inside one of its own callbacks (directly, or with the menu that owns
// it) stops there: nothing of it is touched afterwards, and the callback's tween is freed.
TEST_F(TweenerTest, ATweenerDeletedByItsOwnCallbackStops)
{
    struct Row
    {
        const char* name;
        std::function<void(rd::Tweener*)> run;
        // Walked from the last made: b's tween ends first in an update.
        int ends;
    };
    // The tweens are made in the order VY of a, VX of a, VX of b, and walked backwards. update
    // ends b's and then the deleting one, which makes 2. finish and finishAll pass over b, so the
    // deleting one is the first and only end.
    const Row rows[] = {
        {"update", [](rd::Tweener* t) { t->update(1.0); }, 2},
        {"finish", [this](rd::Tweener* t) { t->finish(&a, rs::VX); }, 1},
        {"finishAll", [this](rd::Tweener* t) { t->finishAll(&a); }, 1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        auto* owned = new rd::Tweener();
        int ends = 0;
        owned->create(&a, rs::VY, 1.0, rd::TLinear, 100, false)->onEnd = [&ends](rs::ITweenable*) { ++ends; };
        owned->create(&a, rs::VX, 1.0, rd::TLinear, 100, false)->onEnd = [owned, &ends](rs::ITweenable*) {
            ++ends;
            delete owned;
        };
        owned->create(&b, rs::VX, 1.0, rd::TLinear, 100, false)->onEnd = [&ends](rs::ITweenable*) { ++ends; };
        // The tweener is deleted inside this call, so there is no delete after it and only the
        // local count may be checked.
        row.run(owned);
        EXPECT_EQ(ends, row.ends) << "the walk stopped at the deleting callback";
    }

    // Nested: an onUpdate that updates the tweener again, in which an onEnd deletes it.
    auto* nested = new rd::Tweener();
    bool updatedAgain = false;
    nested->create(&a, rs::VX, 1.0, rd::TLinear, 100, false)->onEnd = [nested](rs::ITweenable*) { delete nested; };
    nested->create(&b, rs::VX, 1.0, rd::TLinear, 1000, false)->onUpdate = [nested, &updatedAgain](rs::ITweenable*) {
        // The inner update completes this tween too, as 0.01 s plus 1.0 s is past its 1000 ms, and
        // so calls onUpdate again. The check stops it from starting a third update.
        if (updatedAgain)
            return;
        updatedAgain = true;
        nested->update(1.0);
    };
    // The outer step reaches b's tween first, whose callback runs the inner update, where a's
    // onEnd deletes the tweener. Both levels of update must then return without touching it.
    nested->update(0.01);
    EXPECT_TRUE(updatedAgain);
}

TEST_F(TweenerTest, AMenuDestroyedByTheEndOfItsOwnFadeStops)
{
    for (bool throughFinish : {false, true})
    {
        SCOPED_TRACE(throughFinish);
        auto* menu = new rui::Menu("fading");
        r2::Node target;
        // Reports null once the menu is gone, which gives a way to ask about the menu without
        // using its dangling pointer.
        const r2::NodeWatch watch(menu);
        // The menu owns the tweener that runs this fade, so destroying the menu in onEnd also
        // destroys the tweener in the middle of its own call.
        menu->fadeOut(&target, 100)->onEnd = [menu](rs::ITweenable*) { menu->destroy(); };
        if (throughFinish)
            menu->tweener.finishAll(&target);
        else
            menu->tweener.update(1.0);
        EXPECT_EQ(watch.get(), nullptr);
        // The end value is written before onEnd runs, so the node is fully faded even though the
        // menu and its tweener did not survive the callback.
        EXPECT_DOUBLE_EQ(target.alpha, 0.0);
    }
    // The stack is static and shared by the menus, so it is emptied here rather than left for the
    // tests that follow.
    rui::Menu::menuStack.clear();
}

// Copying a target copies its values but not its link to the tweens that drive it. If the link
// went along, destroying the copy would remove the tween of the original.
TEST_F(TweenerTest, ACopiedTargetIsDrivenByNoTween)
{
    auto copy = std::make_unique<FakeTarget>();
    tw.create(&a, rs::VX, 1.0, rd::TLinear, 100, false);
    *copy = a;
    FakeTarget second(a);
    copy.reset(); // its destruction must not take a's tween away
    EXPECT_EQ(tw.running.size(), 1u);
}

TEST_F(TweenerTest, NodeHooks)
{
    // A reference to hooks shared by the tweeners, not a copy. The functions set here capture
    // locals of this test, so they are put back to their defaults at the end.
    rd::TweenNodeHooks& hooks = rd::Tweener::nodeHooks();
    FakeTarget child;
    // Returns false for a target it does not know, which leaves the uid of such a tween at 0. For
    // a it supplies the uid and name that the tween keeps for tracing.
    hooks.describe = [&](rs::ITweenable* target, uint64_t& uid, Vantu::Str& name) {
        if (target != &a)
            return false;
        uid = 42;
        name = "root";
        return true;
    };
    hooks.traverse = [&](r2::Node*, const std::function<void(rs::ITweenable*)>& visit) {
        visit(&a);
        visit(&child);
    };
    rd::Tween* t = tw.create(&a, rs::VX, 1.0, rd::TLinear, 100, false);
    rd::Tween* plain = tw.create(&b, rs::VX, 1.0, rd::TLinear, 100, false);
    tw.create(&child, rs::VX, 1.0, rd::TLinear, 100, false);
    EXPECT_EQ(t->targetUid, 42u);
    EXPECT_STREQ(t->targetName.c_str(), "root");
    EXPECT_EQ(plain->targetUid, 0u);
    std::vector<std::string> lines;
    rs::traceHook = [&](const char* line) { lines.push_back(line); };
    rd::traceTween("probe", t);
    // A null tween is accepted and writes nothing, so the trace holds a single line.
    rd::traceTween("none", nullptr);
    rs::traceHook = nullptr;
    ASSERT_EQ(lines.size(), 1u);
    // Checks the text up to the start of the address only, since the address itself differs from
    // run to run.
    EXPECT_NE(lines[0].find("traceTween: probe uid:" + std::to_string(t->uid) +
                            " targetUID:42 targetName:root addr:0x"),
              std::string::npos);
    // The cast pointer serves only as an argument: the traverse function above ignores the node
    // and visits a and child itself. The tween on b is outside that tree and stays.
    tw.removeTree(reinterpret_cast<r2::Node*>(&a));
    EXPECT_EQ(tw.running, (std::vector<rd::Tween*>{plain}));
    hooks = rd::TweenNodeHooks();
}

// --- Rotation, variables, colours ------------------------------------------------------------------

TEST_F(TweenerTest, RotationTakesTheShortWay)
{
    // From 0.1 to 6.2 is a turn of 6.1, more than half a circle. The start is therefore moved by a
    // full turn to 6.3832, the same angle, and the tween goes back by about 0.183 instead.
    rd::Tween* t = tw.createFromTo(&a, rs::VRotation, 0.1, 6.2, rd::TLinear, 100, false);
    EXPECT_NEAR(t->from, 6.3832, 1e-4);
    // Only rotation is treated this way. The same numbers on VX keep their start, since a position
    // does not repeat after a full turn.
    rd::Tween* x = tw.createFromTo(&a, rs::VX, 0.1, 6.2, rd::TLinear, 100, false);
    EXPECT_EQ(x->from, 0.1);

    struct WrapCase
    {
        float in;
        float out;
    };
    // Each result is the same angle brought to within half a turn of zero. For example 4 becomes
    // about -2.283 after one full turn is taken off, and 20 becomes about 1.150 after three.
    const WrapCase cases[] = {{0.0f, 0.0f},
                              {3.0f, 3.0f},
                              {4.0f, 4.0f - 6.2831855f},
                              {-4.0f, -4.0f + 6.2831855f},
                              {6.1f, 6.1f - 6.2831855f},
                              {20.0f, 20.0f - 3 * 6.2831855f}};
    for (const WrapCase& c : cases)
        EXPECT_NEAR(rd::wrapAngle(c.in), c.out, 1e-5) << c.in;
    // Huge and non-finite differences end at once.
    for (float huge : {1e30f, -1e30f, 1e8f, 123456.0f})
    {
        const float w = rd::wrapAngle(huge);
        // At these sizes a single turn may be smaller than the float's precision, so only the
        // range is checked and not an exact angle.
        EXPECT_LE(std::fabs(w), 3.1415927f) << huge;
    }
    // There is no equivalent angle for an infinite or undefined input, so it comes back as it is,
    // and creating a rotation tween with such an end still gives a tween.
    EXPECT_TRUE(std::isinf(rd::wrapAngle(std::numeric_limits<float>::infinity())));
    EXPECT_TRUE(std::isnan(rd::wrapAngle(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_NE(tw.createFromTo(&a, rs::VRotation, 0.0, std::numeric_limits<double>::infinity(), rd::TLinear, 100, false),
              nullptr);
    EXPECT_NE(tw.createFromTo(&a, rs::VRotation, 0.0, 1e30, rd::TLinear, 100, false), nullptr);
}

// These tweens write to a variable behind a pointer and not through the target's setter. The
// target still matters: it decides which tween is replaced.
TEST_F(TweenerTest, VariableTweensFollowTheirCurve)
{
    float f = 2.0f;
    double d = 10.0;
    rd::Tween* tf = tw.createFloat(&a, &f, 4.0f, rd::TQuad, 100, false);
    EXPECT_EQ(tf->var, rs::kVarPointer);
    // The start of the variable is not kept here: from is 0 although f begins at 2.
    EXPECT_EQ(tf->from, 0.0);
    tw.update(0.05);
    // Half of the time gives 0.25 on the quadratic curve, so f moves a quarter of the way from 2
    // to 4.
    EXPECT_FLOAT_EQ(f, 2.5f);
    // A second variable tween on the same target replaces the first.
    rd::Tween* td = tw.createDouble(&a, &d, 20.0, rd::TLinear, 100, false);
    EXPECT_EQ(tw.running, (std::vector<rd::Tween*>{td}));
    tw.update(0.05);
    EXPECT_DOUBLE_EQ(d, 15.0);
    tw.update(0.05);
    EXPECT_DOUBLE_EQ(d, 20.0);
    // Still at the value it had when its tween was replaced. Being replaced does not carry the
    // variable to its end value.
    EXPECT_FLOAT_EQ(f, 2.5f);
    EXPECT_EQ(tw.createFloat(&a, nullptr, 1.0f, rd::TLinear, 100, false), nullptr);
    EXPECT_EQ(tw.createDouble(nullptr, &d, 1.0, rd::TLinear, 100, false), nullptr);
}

// A colour tween drives four channels under a single kind. That kind must not clash with custom
// kinds or with pointer tweens, or making one would replace the other on the same target.
TEST_F(TweenerTest, ColourTweensUseAKindOfTheirOwn)
{
    a.values[rs::VCustom0] = 123.0;
    a.values[rs::VR] = 1.0;
    a.values[rs::VG] = 0.0;
    a.values[rs::VB] = 0.0;
    a.values[rs::VA] = 1.0;
    rd::Tween* custom = tw.create(&a, rs::VCustom0, 200.0, rd::TLinear, 1000, false);
    rd::Tween* t = tw.createColor(&a, r::Color(0.0f, 0.0f, 1.0f, 0.5f), rd::TLinear, 100, false);
    EXPECT_NE(t->var, rs::VCustom0);
    EXPECT_NE(t->var, rs::kVarPointer);
    // Both stay, although the colour tween was made with duplicates not allowed and on the same
    // target.
    EXPECT_EQ(tw.running, (std::vector<rd::Tween*>{custom, t}));
    tw.update(0.05);
    // Halfway through HSV: hue 120 from red (0) to blue (240), alpha halfway.
    EXPECT_NEAR(a.at(rs::VG), 1.0, 1e-6);
    // Red is gone at the halfway point because the blend passes through pure green. Blending the
    // channels directly would have given half red and half blue. Alpha goes from 1 to 0.5 and
    // stands at 0.75.
    EXPECT_NEAR(a.at(rs::VR), 0.0, 1e-6);
    EXPECT_NEAR(a.at(rs::VA), 0.75, 1e-6);
    tw.update(0.05);
    EXPECT_NEAR(a.at(rs::VB), 1.0, 1e-6);
    EXPECT_NEAR(a.at(rs::VA), 0.5, 1e-6);
    // The custom tween was not disturbed: 0.1 s of its 1 s is a tenth of the way from 123 to 200,
    // so 130.7.
    EXPECT_NEAR(a.at(rs::VCustom0), 123.0 + 77.0 * 0.1, 1e-9);

    rd::Tween* red = tw.createRGBA(&b, r::Color(0.2f, 0.4f, 0.6f, 0.8f), rd::TLinear, 100, false);
    // createRGBA returns only the tween of the red channel. The green and alpha checks below show
    // that other channels are driven too, so settings made on the returned tween belong to red
    // alone.
    EXPECT_EQ(red->var, rs::VR);
    tw.update(0.2);
    EXPECT_NEAR(b.at(rs::VG), 0.4, 1e-6);
    EXPECT_NEAR(b.at(rs::VA), 0.8, 1e-6);
}

// A curve number that is not known does not fail. The tween is stored as TLinear, and a quarter of
// the time gives a quarter of the way.
TEST_F(TweenerTest, UnknownCurveTypeRunsLinear)
{
    rs::clearWarned();
    rd::Tween* t = tw.create(&a, rs::VX, 1.0, 77, 100, false);
    EXPECT_EQ(t->type, rd::TLinear);
    tw.update(0.025);
    EXPECT_NEAR(a.at(rs::VX), 0.25, 1e-12);
    rs::clearWarned();
}

TEST_F(TweenerTest, CounterWrapsAndNamesKinds)
{
    uint32_t& counter = rd::Tween::globalCounter();
    // The counter is shared by tweens of any tweener, so the test puts the old value back once it
    // has its two uids.
    const uint32_t saved = counter;
    // The highest value a signed 32-bit uid can hold. The first tween takes it, the unsigned
    // counter goes on to 0x80000000, and the second tween's uid reads as the lowest negative
    // number.
    counter = 0x7FFFFFFFu;
    rd::Tween* first = tw.create(&a, rs::VX, 1.0, rd::TLinear, 100, true);
    rd::Tween* second = tw.create(&a, rs::VX, 1.0, rd::TLinear, 100, true);
    EXPECT_EQ(first->uid, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(second->uid, std::numeric_limits<int32_t>::min());
    counter = saved;

    // Kinds have two names: debug for messages, which falls back to "unknown", and script, which
    // is null where there is none.
    struct NameCase
    {
        int32_t var;
        const char* debug;
        const char* script;
    };
    // The two names differ for VNone, spelled "Vnone" in debug text. The last three rows are
    // numbers without a name, among them the kind used for pointer tweens.
    const NameCase names[] = {{rs::VNone, "Vnone", "VNone"},
                              {rs::VX, "VX", "VX"},
                              {rs::VHeight, "VHeight", "VHeight"},
                              {rs::VCustom0, "VCustom0", "VCustom0"},
                              {rs::VCustom7, "VCustom7", "VCustom7"},
                              {15, "unknown", nullptr},
                              {264, "unknown", nullptr},
                              {rs::kVarPointer, "unknown", nullptr}};
    for (const NameCase& n : names)
    {
        EXPECT_STREQ(rs::varName(n.var), n.debug) << n.var;
        const char* script = rs::varScriptName(n.var);
        // Puts a readable text in place of null on both sides, so a missing name compares equal
        // only to an expected missing name.
        EXPECT_STREQ(script ? script : "(none)", n.script ? n.script : "(none)") << n.var;
    }
}

// --- The framework's tweener ---------------------------------------------------------------------

class GlobalTweenerTest : public rtest::FrameHarness
{
};

TEST_F(GlobalTweenerTest, EnterFrameCreatesAndStepsIt)
{
    // After this first frame the global tweener must exist. The pointer is kept to show later that
    // further frames go on using the same object.
    enter(16);
    ASSERT_NE(rs::tweener, nullptr);
    rd::Tweener* global = rs::tweener;
    FakeTarget target;
    global->create(&target, rs::VX, 1.0, rd::TLinear, 100, false);
    enter(40);
    // Frame times are in milliseconds, and one frame of 40 is 0.4 of the 100 ms play. The two that
    // follow bring the total to 120, past the end, so the value stops at 1 and the tween is gone.
    EXPECT_NEAR(target.at(rs::VX), 0.4, 1e-6);
    enter(40);
    enter(40);
    EXPECT_EQ(rs::tweener, global);
    EXPECT_NEAR(target.at(rs::VX), 1.0, 1e-12);
    EXPECT_TRUE(global->running.empty());
}

} // namespace
