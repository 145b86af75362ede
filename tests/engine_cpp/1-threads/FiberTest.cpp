/*
 * Runs fibers through control hand-over, thread changes, rounding modes, stack limits, misuse,
 * names and locals. Where a fiber runs, a struct or local holds its results, and that address goes
 * to init as the entry's data. Run then hosts the fiber on the calling thread until some fiber
 * calls switchToStartupFiber, and only afterwards does the host check the results. An entry is
 * expected to leave through switchToStartupFiber; one case returns instead, to pin down the assert
 * this raises.
 */
#include "engine_cpp/1-threads/Fiber.h"

#include "engine_win32/1-threads/WinThread.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Vantu::Fiber;

// Two fibers handing control to each other on one thread, recording what each sees.
struct PingPong
{
    Fiber a;
    Fiber b;
    std::vector<std::string> order;
    std::vector<Fiber*> currents;
};

// Runs in two parts: up to the switch to b, then from the next statement once pongEntry switches
// back. It is this fiber, not b, that ends the hosting.
void pingEntry(void* data)
{
    auto* p = static_cast<PingPong*>(data);
    p->order.push_back("a1");
    p->currents.push_back(Fiber::getCurrent());
    Fiber::switchTo(&p->b);
    p->order.push_back("a2");
    p->currents.push_back(Fiber::getCurrent());
    Fiber::switchToStartupFiber();
}

void pongEntry(void* data)
{
    auto* p = static_cast<PingPong*>(data);
    p->order.push_back("b1");
    p->currents.push_back(Fiber::getCurrent());
    // Nothing resumes b after this, so it stays suspended inside the call and code placed below
    // would not run.
    Fiber::switchTo(&p->a);
}

TEST(Fiber, PingPongOnOneThreadAndBackToTheHost)
{
    EXPECT_EQ(Fiber::getCurrent(), nullptr);
    PingPong p;
    ASSERT_TRUE(p.a.init(pingEntry, &p, 64 * 1024, "a"));
    ASSERT_TRUE(p.b.init(pongEntry, &p, 64 * 1024, "b"));
    // One Run covers the whole exchange: a records a1, b records b1, then a goes on after its own
    // switch and records a2.
    EXPECT_EQ(p.a.Run(), 1);
    EXPECT_EQ(p.order, (std::vector<std::string>{"a1", "b1", "a2"}));
    EXPECT_EQ(p.currents, (std::vector<Fiber*>{&p.a, &p.b, &p.a}));
    // Hosting ended: nothing is current, and the thread may host again.
    EXPECT_EQ(Fiber::getCurrent(), nullptr);
}

// A fiber left on one thread continues on another; the thread it lands on is read anew (a
// thread-local address kept across the switch would name the first thread's).
struct Migration
{
    Fiber fiber;
    uint32_t firstThread = 0;
    uint32_t secondThread = 0;
    Fiber* currentAfterMove = nullptr;
};

void migrateEntry(void* data)
{
    auto* m = static_cast<Migration*>(data);
    m->firstThread = Vantu::getCurrentThreadId();
    // The first Run ends here. The second Run, on the other thread, continues with the next
    // statement, so the two ids are read on either side of the move.
    Fiber::switchToStartupFiber();
    m->secondThread = Vantu::getCurrentThreadId();
    m->currentAfterMove = Fiber::getCurrent();
    Fiber::switchToStartupFiber();
}

TEST(Fiber, ResumesOnAnotherThread)
{
    Migration m;
    ASSERT_TRUE(m.fiber.init(migrateEntry, &m, 64 * 1024, "mover"));
    std::thread first([&] { EXPECT_EQ(m.fiber.Run(), 1); });
    // Joining first means the fiber is parked before the second thread resumes it, and it orders
    // the plain fields of m between the threads without a lock.
    first.join();
    std::thread second([&] { EXPECT_EQ(m.fiber.Run(), 1); });
    second.join();
    EXPECT_NE(m.firstThread, 0u);
    EXPECT_NE(m.firstThread, m.secondThread);
    EXPECT_EQ(m.currentAfterMove, &m.fiber);
}

// Each fiber keeps its own floating-point control state.
struct RoundingModes
{
    Fiber towardZero;
    Fiber nearest;
    std::vector<int> seen;
};

void towardZeroEntry(void* data)
{
    auto* r = static_cast<RoundingModes*>(data);
    fesetround(FE_TOWARDZERO);
    for (int i = 0; i < 3; ++i)
    {
        Fiber::switchTo(&r->nearest);
        // Read just after nearest has run with its own mode: if the switch did not bring this
        // fiber's mode back, FE_TONEAREST would be recorded here.
        r->seen.push_back(fegetround());
    }
    fesetround(FE_TONEAREST);
    Fiber::switchToStartupFiber();
}

void nearestEntry(void* data)
{
    auto* r = static_cast<RoundingModes*>(data);
    fesetround(FE_TONEAREST);
    // Has no exit: the fiber is left parked in switchTo when towardZero ends the hosting. Three
    // rounds of one entry from each fiber give the six values the test expects.
    for (;;)
    {
        r->seen.push_back(fegetround());
        Fiber::switchTo(&r->towardZero);
    }
}

TEST(Fiber, FloatingPointStatePerFiber)
{
    RoundingModes r;
    ASSERT_TRUE(r.towardZero.init(towardZeroEntry, &r, 64 * 1024, nullptr));
    ASSERT_TRUE(r.nearest.init(nearestEntry, &r, 64 * 1024, nullptr));
    r.towardZero.Run();
    EXPECT_EQ(r.seen, (std::vector<int>{FE_TONEAREST, FE_TOWARDZERO, FE_TONEAREST, FE_TOWARDZERO, FE_TONEAREST,
                                        FE_TOWARDZERO}));
    EXPECT_EQ(fegetround(), FE_TONEAREST);
}

// Recursion that the optimiser cannot fold away.
__attribute__((noinline)) size_t burnStack(size_t bytesLeft)
{
    // Being volatile, the array has to be written and read, so each level really uses its 4096
    // bytes.
    volatile char frame[4096];
    frame[0] = static_cast<char>(bytesLeft);
    if (bytesLeft <= sizeof(frame))
        return frame[0];
    // The addition after the call keeps this from being a tail call, which could reuse one frame
    // for all levels. With 256 KiB asked for, the recursion is 64 levels deep.
    return burnStack(bytesLeft - sizeof(frame)) + frame[0];
}

struct StackUse
{
    Fiber fiber;
    size_t bytes = 0;
    bool done = false;
};

void stackEntry(void* data)
{
    auto* s = static_cast<StackUse*>(data);
    burnStack(s->bytes);
    s->done = true;
    Fiber::switchToStartupFiber();
}

TEST(Fiber, StackGrowsPastItsCommittedSizeLikeAWindowsFiber)
{
    StackUse s;
    // Four times the 64 KiB given to init, so the entry finishes only if the stack can grow beyond
    // that size.
    s.bytes = 256 * 1024;
    ASSERT_TRUE(s.fiber.init(stackEntry, &s, 64 * 1024, "deep"));
    s.fiber.Run();
    EXPECT_TRUE(s.done);
}

TEST(FiberDeathTest, OverflowHitsTheGuardPageAndIsAFatalError)
{
    // The threadsafe style starts the test binary afresh for the dying child instead of only
    // forking the current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            StackUse s;
            s.bytes = 64 * 1024 * 1024;
            s.fiber.init(stackEntry, &s, 64 * 1024, "runaway");
            s.fiber.Run();
        },
        "Fiber stack overflow in \"runaway\"");
}

// Returns without switching to the startup fiber. The test expects one assert for this, and Run to
// return 1 all the same.
void returningEntry(void* data)
{
    ++*static_cast<int*>(data);
}

void neverRunEntry(void*)
{
    ADD_FAILURE() << "this fiber must not run";
    Fiber::switchToStartupFiber();
}

struct Misuse
{
    Fiber self;
    Fiber uninitialised;
    int reached = 0;
};

// Tries a null target, the running fiber itself and a fiber that never had init called. Each
// switch must report and return here; reached is set only if all three did.
void misuseEntry(void* data)
{
    auto* m = static_cast<Misuse*>(data);
    Fiber::switchTo(nullptr);
    Fiber::switchTo(&m->self);
    Fiber::switchTo(&m->uninitialised);
    m->reached = 1;
    Fiber::switchToStartupFiber();
}

TEST(Fiber, MisuseAssertsAndNeverJumps)
{
    // Counts are looked up by the text of the asserted condition, so rewording a condition in
    // Fiber means changing the strings here too.
    vtest::AssertCapture asserts;
    Misuse m;
    ASSERT_TRUE(m.self.init(misuseEntry, &m, 64 * 1024, "self"));
    m.self.Run();
    EXPECT_EQ(m.reached, 1);
    EXPECT_EQ(asserts.countExpression("fiber"), 1u);
    EXPECT_EQ(asserts.countExpression("fiber->m_fiber != GetCurrentFiber()"), 1u);
    EXPECT_EQ(asserts.countExpression("fiber->m_fiber"), 1u);

    // Outside any hosting, and into an entry that returns: the host gets control back.
    Fiber idle;
    ASSERT_TRUE(idle.init(neverRunEntry, nullptr, 64 * 1024, nullptr));
    Fiber::switchTo(&idle);
    EXPECT_EQ(asserts.countExpression("g_startupFiber != 0"), 1u);
    Fiber::switchToStartupFiber();
    // The capture is not cleared in between, so this count includes the report from switchTo just
    // above.
    EXPECT_EQ(asserts.countExpression("g_startupFiber != 0"), 2u);

    int calls = 0;
    Fiber returning;
    ASSERT_TRUE(returning.init(returningEntry, &calls, 64 * 1024, "returns"));
    EXPECT_EQ(returning.Run(), 1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(asserts.countExpression("false"), 1u);
}

TEST(Fiber, NamesAndLocals)
{
    Fiber fiber;
    EXPECT_STREQ(fiber.getName(), "unnamed");
    fiber.setName("0123456789012345678901234567890123456789");
    // Of the 40 characters given, 31 are kept.
    EXPECT_STREQ(fiber.getName(), "0123456789012345678901234567890");

    // A null value on a fiber with no locals changes nothing.
    fiber.setLocal(7, nullptr);
    EXPECT_EQ(fiber.getLocal(7), nullptr);

    int values[6] = {};
    for (uint32_t key = 1; key <= 5; ++key)
        fiber.setLocal(key * 10, &values[key]);
    for (uint32_t key = 1; key <= 5; ++key)
        EXPECT_EQ(fiber.getLocal(key * 10), &values[key]) << key;
    // Setting a key again replaces its value. The loop above did not use values[0], so reading it
    // back cannot be mistaken for an older entry.
    fiber.setLocal(30, &values[0]);
    EXPECT_EQ(fiber.getLocal(30), &values[0]);
    fiber.setLocal(20, nullptr);
    EXPECT_EQ(fiber.getLocal(20), nullptr);
    // Removing key 20 must leave the entries stored after it reachable.
    EXPECT_EQ(fiber.getLocal(40), &values[4]);
    fiber.clearLocals();
    EXPECT_EQ(fiber.getLocal(10), nullptr);
}

// What a job leaves on its fiber is set aside for one nested on it, and comes back whole.
TEST(Fiber, JobStateSetAsideAndRestored)
{
    Fiber fiber;
    fiber.setName("textures/hero.png");
    int values[6];
    for (uint32_t key = 0; key < 6; ++key) // past the room inside the object
        fiber.setLocal(key, &values[key]);
    Fiber::JobState saved;
    fiber.setAsideJobState(saved, "JobMgrMainLoop");
    EXPECT_STREQ(fiber.getName(), "JobMgrMainLoop");
    EXPECT_EQ(fiber.getLocal(3), nullptr);
    // The nested job uses a key the outer job also holds, then renames the fiber and clears its
    // locals; none of this may reach the saved state.
    fiber.setLocal(3, &values[0]);
    fiber.resetName("nested");
    fiber.clearLocals();
    fiber.restoreJobState(saved);
    EXPECT_STREQ(fiber.getName(), "textures/hero.png");
    for (uint32_t key = 0; key < 6; ++key)
        EXPECT_EQ(fiber.getLocal(key), &values[key]) << key;
}

struct StackDepth
{
    Fiber fiber;
    size_t outer = 0;
    size_t inner = 0;
};

// On the real stack (an array might live on a sanitizer's side stack).
__attribute__((noinline)) size_t stackLeftBelow(size_t levels)
{
    // Each level takes 8192 bytes, and levels 3, 2, 1 and 0 make four blocks, hence the 4 * 8192
    // the test asks for.
    volatile char* frame = static_cast<volatile char*>(__builtin_alloca(8192));
    frame[0] = 1;
    // frame[0] is 1, so the sum adds nothing to the result; it only keeps the block in use.
    return levels == 0 ? plat::getFiberStackLeft() + frame[0] - 1 : stackLeftBelow(levels - 1);
}

void depthEntry(void* data)
{
    auto* d = static_cast<StackDepth*>(data);
    d->outer = plat::getFiberStackLeft();
    d->inner = stackLeftBelow(3);
    Fiber::switchToStartupFiber();
}

TEST(Fiber, StackLeftShrinksWithDepthAndIsNoneOnAThread)
{
    EXPECT_EQ(plat::getFiberStackLeft(), 0u);
    StackDepth d;
    ASSERT_TRUE(d.fiber.init(depthEntry, &d, 64 * 1024, "depth"));
    d.fiber.Run();
    // More than the 64 KiB passed to init is left, so the figure counts the reserve the stack can
    // grow into.
    EXPECT_GT(d.outer, 64u * 1024u);
    EXPECT_LE(d.outer, plat::kFiberStackReserve);
    EXPECT_GE(d.outer - d.inner, 4u * 8192u);
}

} // namespace
