// The tile animation player against a fake animated sprite, with a library built in memory and
// an injected clock: frame sequences at several speeds, play counts, delays, the queue, seeks,
// copies, speed buses, and every callback that rearranges or destroys the player mid-step (run
// under AddressSanitizer, so a touch of freed memory fails the test).

#include "AnimSupport.h"

#include "rd/Pools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using atest::FakeSprite;
using atest::MemoryLib;
using rd::TileAnim;
using rd::TileAnimPlayer;

// Gives each test a library in memory, a counter that starts at 0 and a check for leaked records.
// The players live in the test bodies, so their destructors have run by the time TearDown compares
// the pool with the size noted in SetUp. A test that keeps a player on the heap has to delete it
// before it returns, or that comparison fails.
class TileAnimPlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        atest::g_ticks = 0;
        rs::Timer::setCounter(&atest::fakeCounter);
        // The pool is shared by the whole process, so the check is made against its size at the
        // start and not against zero.
        m_baseline = rd::Pools::tileAnim->active.size();
    }
    void TearDown() override
    {
        rs::Timer::setCounter(nullptr);
        EXPECT_EQ(rd::Pools::tileAnim->active.size(), m_baseline) << "every record went back to its pool";
    }

    // Sprites are handed a pointer to this library. As a fixture member it outlives the sprites
    // and players declared in a test body.
    MemoryLib m_lib;
    size_t m_baseline = 0;
};

// Covers how often an animation plays for each kind of nbPlays, and that an advance needs more
// than 1.0 in the accumulator. Each update adds 0.125 x 8 = 1.0, so the first one only fills it
// and each later one moves on by one step.
TEST_F(TileAnimPlayerTest, PlayCountsAndTheExactAccumulatorBoundary)
{
    // Three anim frames at 8 frames a second, updates of 1/8 s: the first update brings the
    // accumulator to exactly 1.0, which does not advance.
    struct Case
    {
        int nbPlays;
        std::vector<int> frames;
        int ends;
    };
    // 0 and -2 act like a single play, and -1 loops without end. The frames list holds advances
    // only: the start is recorded in starts, so one play of three frames lists 1 and 2, and a 0
    // appears just where a new play wraps round.
    const Case cases[] = {
        {1, {1, 2}, 1},
        {2, {1, 2, 0, 1, 2}, 1},
        {0, {1, 2}, 1},
        {-2, {1, 2}, 1},
        {-1, {1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2}, 0},
    };
    for (const Case& c : cases)
    {
        FakeSprite sprite(m_lib.get());
        TileAnimPlayer player(&sprite);
        player.frameRate = 8.0;
        int ends = 0;
        player.getSignals().animEnded.add([&] { ++ends; });
        player.play("walk", c.nbPlays);
        EXPECT_EQ(sprite.starts, std::vector<std::string>{"walk"});
        // A single play shows its frames in updates 2 and 3 and ends in update 4, and a double
        // play ends in update 7, so 12 updates cover both and also step a player whose queue is
        // empty. The endless case makes 12 - 1 = 11 advances.
        for (int i = 0; i < 12; ++i)
            player.update(0.125);
        EXPECT_EQ(sprite.frames, c.frames) << "nbPlays " << c.nbPlays;
        EXPECT_EQ(ends, c.ends) << "nbPlays " << c.nbPlays;
        EXPECT_EQ(player.hasAnim(), c.nbPlays == -1) << "nbPlays " << c.nbPlays;
        EXPECT_EQ(player.active, c.nbPlays == -1) << "an emptied queue switches the player off";
        if (c.nbPlays != -1)
        {
            EXPECT_EQ(sprite.shown, 2) << "the last frame stays shown";
        }
    }
}

// Checks that library, player, record and bus speeds multiply into the frame rate, each of them
// once. Were the library speed applied twice, its row with 2.0 would run at 4 and show 15 frames
// in place of 7.
TEST_F(TileAnimPlayerTest, SpeedFactorsScaleTheRateOnce)
{
    // "run" has five anim frames and loops; 8 updates of 1/16 s at 8 frames a second gain 0.5
    // a frame each at speed 1.
    rd::SpeedBus root;
    // The child bus multiplies its own 2 by its parent's 3 and then clamps the 6 to its range of
    // 0.5 to 4.
    root.speed = 3.0;
    rd::SpeedBus child;
    child.speed = 2.0;
    child.minSpeed = 0.5;
    child.maxSpeed = 4.0;
    child.parent = &root;
    rd::SpeedBus doubled;
    doubled.speed = 2.0;
    struct Case
    {
        const char* name;
        double libSpeed;
        double playerSpeed;
        double recordSpeed;
        rd::SpeedBus* bus;
        int framesShown;
        int last;
    };
    // Eight updates gain 4 frames at speed 1, and because exactly 1.0 does not advance, the count
    // shown is one less: 3. Speed 2 gains 8 and shows 7, ending at 7 mod 5 = 2; speed 4 gains 16
    // and shows 15, ending at 15 mod 5 = 0; speed 0.5 gains 2 and shows 1.
    const Case cases[] = {
        {"speed 1", 1.0, 1.0, 1.0, nullptr, 3, 3},
        {"library speed 2, not its square", 2.0, 1.0, 1.0, nullptr, 7, 2},
        {"player speed 0.5", 1.0, 0.5, 1.0, nullptr, 1, 1},
        {"record speed 4", 1.0, 1.0, 4.0, nullptr, 15, 0},
        {"bus 2", 1.0, 1.0, 1.0, &doubled, 7, 2},
        {"bus 6 clamped to 4", 1.0, 1.0, 1.0, &child, 15, 0},
        {"library speed 0 stops", 0.0, 1.0, 1.0, nullptr, 0, 0},
    };
    for (const Case& c : cases)
    {
        // The rows share one library, so each sets its speed anew, and it goes back to 1 after the
        // loop for the checks below.
        m_lib->speed = c.libSpeed;
        FakeSprite sprite(m_lib.get());
        TileAnimPlayer player(&sprite);
        player.frameRate = 8.0;
        player.speed = c.playerSpeed;
        player.bus = c.bus;
        player.playLoop("run");
        // The record exists only once playLoop has queued it, so its own speed has to be set
        // afterwards.
        player.getCurrent()->speed = c.recordSpeed;
        for (int i = 0; i < 8; ++i)
            player.update(0.0625);
        EXPECT_EQ(int(sprite.frames.size()), c.framesShown) << c.name;
        EXPECT_EQ(sprite.shown, c.last) << c.name;
    }
    m_lib->speed = 1.0;
    // The test calls no update on the buses, so the clamped value has to be there from playing
    // alone.
    EXPECT_DOUBLE_EQ(child.finalSpeed, 4.0) << "2 x 3 = 6, lowered to 4";

    FakeSprite sprite(m_lib.get());
    TileAnimPlayer player(&sprite);
    player.playLoop("run");
    m_lib->speed = 0.1;
    player.speed = 0.1;
    player.getCurrent()->speed = 0.1;
    // The three factors multiply to 0.001. On the player minSpeed is a switch that turns on a
    // floor of 0.4, while on a bus the field of that name holds the limit itself.
    player.minSpeed = true;
    EXPECT_DOUBLE_EQ(player.getEffectiveSpeed(), 0.4);
    // The step applies the same floor: 16 updates of 1/16 s at 8 frames a second gain 3.2 frames.
    player.frameRate = 8.0;
    for (int i = 0; i < 16; ++i)
        player.update(0.0625);
    EXPECT_EQ(sprite.frames, (std::vector<int>{1, 2, 3})) << "the step runs at the minimum speed";
    m_lib->speed = 1.0;
}

TEST_F(TileAnimPlayerTest, SpeedBusClampsAndSurvivesALoopedChain)
{
    rd::SpeedBus a;
    rd::SpeedBus b;
    // The speed of 10 is lowered to the maximum of 2 and then raised to the minimum of 3. Applied
    // the other way round, the limits would give 2.
    a.speed = 10.0;
    a.maxSpeed = 2.0;
    a.minSpeed = 3.0;
    a.update();
    EXPECT_DOUBLE_EQ(a.finalSpeed, 3.0) << "the minimum wins when the limits cross";
    a.minSpeed = 0.0;
    a.maxSpeed = 8.0;
    a.speed = 2.0;
    b.speed = 3.0;
    // Each bus is now the other's parent, so a walk up the chain that did not notice would not
    // end. The maximum of 8 leaves room to tell the results apart: 2 x 3 = 6 counts each bus once,
    // while counting a second time would push the product up to the limit.
    a.parent = &b;
    b.parent = &a;
    a.update();
    EXPECT_TRUE(std::isfinite(a.finalSpeed));
    EXPECT_DOUBLE_EQ(a.finalSpeed, 6.0) << "the chain is cut where it closes";
}

// The delay is in milliseconds although update takes seconds: 0.03125 s takes off 31.25. At 40
// frames a second the same update is worth 1.25 frames, so without the delay the very first one
// would advance.
TEST_F(TileAnimPlayerTest, DelayCountsDownBeforeTheFirstAdvance)
{
    FakeSprite sprite(m_lib.get());
    TileAnimPlayer player(&sprite);
    player.frameRate = 40.0;
    player.play("walk", 1);
    player.getCurrent()->delay = 100.0;
    // The fourth update has 31.25 ms to spend on the last 6.25, and the delay stops at 0 instead
    // of going negative.
    const double expected[] = {68.75, 37.5, 6.25, 0.0};
    for (double left : expected)
    {
        player.update(0.03125);
        EXPECT_DOUBLE_EQ(player.getCurrent()->delay, left);
    }
    EXPECT_TRUE(sprite.frames.empty());
    // The 25 ms left over from the fourth update are not carried into the animation. They would be
    // worth 1.0 frame, and with the 1.25 of this update two frames would show instead of one.
    player.update(0.03125);
    EXPECT_EQ(sprite.frames, std::vector<int>{1}) << "only the fifth update advances";
}

// Follows one queue from its first record to its replacement, counting in the pool which records
// are held, and then makes requests that have nothing to play or nothing to play on.
TEST_F(TileAnimPlayerTest, QueueStartsEachAnimationAndALongUpdateDropsTheRest)
{
    FakeSprite sprite(m_lib.get());
    TileAnimPlayer player(&sprite);
    player.frameRate = 8.0;
    player.chain("walk");
    EXPECT_EQ(sprite.starts, std::vector<std::string>{"walk"}) << "queued onto an empty queue it starts at once";
    player.chain("run");
    EXPECT_EQ(sprite.starts.size(), 1u) << "queued behind another it waits";
    EXPECT_EQ(player.getCurrent()->name.c_str(), std::string("walk"));
    EXPECT_EQ(player.getLast()->name.c_str(), std::string("run"));

    // This update is worth 8 frames. Walk uses three of them, two to show frames 1 and 2 and one
    // to end; the rest is discarded, so run starts at its first frame with an empty accumulator.
    player.update(1.0);
    EXPECT_EQ(sprite.frames, (std::vector<int>{1, 2})) << "several frames in one update";
    EXPECT_EQ(sprite.starts, (std::vector<std::string>{"walk", "run"}));
    EXPECT_EQ(player.getCurrent()->accumulator, 0.0) << "the time left was dropped";
    // Half a frame is gained here and a whole one in the next update. The total of 1.5 passes 1.0
    // and gives run its first advance.
    player.update(0.0625);
    EXPECT_EQ(sprite.frames.size(), 2u);
    player.update(0.125);
    EXPECT_EQ(sprite.frames, (std::vector<int>{1, 2, 1}));

    // Play without queue hands the old records back.
    const size_t held = rd::Pools::tileAnim->active.size();
    // At this point held includes the record of run. Two more are queued behind it, and play then
    // hands all three back and takes one, which brings the count to held again.
    player.chain("walk");
    player.chain("walk");
    EXPECT_EQ(rd::Pools::tileAnim->active.size(), held + 2);
    player.play("one");
    EXPECT_EQ(rd::Pools::tileAnim->active.size(), held);
    EXPECT_EQ(player.getCurrent()->name.c_str(), std::string("one"));

    // Requests that cannot be met change nothing beyond the library.
    player.play("absent");
    player.play("still");
    EXPECT_EQ(player.getCurrent()->name.c_str(), std::string("one"));
    // A sprite without a library and a player without a sprite both accept play and queue nothing.
    // The second one is also updated, so a step has to cope with having no sprite.
    FakeSprite bare;
    TileAnimPlayer unbound(&bare);
    unbound.play("walk");
    EXPECT_FALSE(unbound.hasAnim());
    TileAnimPlayer targetless;
    targetless.play("walk");
    targetless.update(1.0);
    EXPECT_FALSE(targetless.hasAnim());
}

// The record is stamped from the counter when it is queued, so the ticks have to be moved before
// play.
TEST_F(TileAnimPlayerTest, RecordsCarryTheirQueueTime)
{
    FakeSprite sprite(m_lib.get());
    TileAnimPlayer player(&sprite);
    atest::g_ticks = 25'000'000; // 2.5 s in 100 ns ticks
    player.play("walk");
    EXPECT_DOUBLE_EQ(player.getCurrent()->queuedAt, 2.5);
    EXPECT_EQ(player.getCurrent()->libName.c_str(), std::string("memory.xml"));
}

// Seeks work on positions, which index the entries of a group, while frame numbers are what those
// entries hold. The jump animation keeps the two apart: its position 0 holds frame 3, so code that
// mixed them up would fail here.
TEST_F(TileAnimPlayerTest, SeeksQueriesAndDurations)
{
    FakeSprite sprite(m_lib.get());
    TileAnimPlayer player(&sprite);
    std::vector<int> onFrame;
    player.onFrame = [&](int p) { onFrame.push_back(p); };
    int changed = 0;
    player.getSignals().frameChanged.add([&] { ++changed; });

    // Empty queue: everything is a no-op.
    player.setFrame(2);
    // With no record to act on, queries answer with neutral values: position, frame number and
    // duration are 0, the current record is null, and isDone is true.
    player.refresh();
    player.next();
    player.loop();
    player.setNbPlays(3);
    player.unsync();
    player.gotoFrameNumber(1);
    EXPECT_EQ(player.getCurrent(), nullptr);
    EXPECT_EQ(player.getPosition(), 0);
    EXPECT_EQ(player.getFrameNumber(), 0);
    EXPECT_TRUE(player.isDone());
    EXPECT_EQ(player.getDuration(), 0.0f);
    EXPECT_TRUE(sprite.frames.empty());

    player.play("jump");
    EXPECT_EQ(onFrame, std::vector<int>{0}) << "a start reports position 0, a position like every other";
    EXPECT_EQ(player.getFrameNumber(), 3);
    // Positions are clamped to the group. Jump has three entries, so 10 becomes 2 and -4 becomes
    // 0.
    player.setFrame(10);
    EXPECT_EQ(player.getPosition(), 2);
    EXPECT_EQ(sprite.shown, 2);
    player.setFrame(-4);
    EXPECT_EQ(player.getPosition(), 0);
    // Searches the group for the entry that holds the frame number. Frame 1 is found at position
    // 1; a number that no entry holds leaves the position as it was and reports nothing to
    // onFrame.
    player.gotoFrameNumber(1);
    EXPECT_EQ(player.getPosition(), 1);
    player.gotoFrameNumber(0);
    EXPECT_EQ(player.getPosition(), 1) << "no entry holds frame 0";
    // In order: the start, the seek clamped to 2, the seek clamped to 0 and the frame number found
    // at 1.
    EXPECT_EQ(onFrame, (std::vector<int>{0, 2, 0, 1}));
    EXPECT_EQ(changed, 0) << "seeks trigger no signal";

    // Three entries at 8 a second last 3 / 8 = 0.375 s. The nominal duration leaves the speed out;
    // getDuration divides by it, so speed 2 halves the result to 0.1875 s. A zero speed or a zero
    // rate gives 0 instead of an infinite duration.
    player.frameRate = 8.0;
    EXPECT_FLOAT_EQ(player.getNominalDuration(), 0.375f);
    player.speed = 2.0;
    EXPECT_FLOAT_EQ(player.getDuration(), 0.1875f);
    EXPECT_FLOAT_EQ(player.getDurationMs(), 187.5f);
    player.speed = 0.0;
    EXPECT_EQ(player.getDuration(), 0.0f) << "no division by a zero speed";
    player.frameRate = 0.0;
    EXPECT_EQ(player.getNominalDuration(), 0.0f);

    player.play("one");
    player.unsync();
    EXPECT_EQ(player.getPosition(), 0) << "a one-frame animation stays in step";
    player.play("run");
    // The position that unsync chooses is not fixed, so the test asks for no particular value. It
    // repeats the call and checks that the result stays within the five positions of run, 0 to 4.
    for (int i = 0; i < 20; ++i)
    {
        player.unsync();
        EXPECT_GE(player.getPosition(), 0);
        EXPECT_LT(player.getPosition(), 5);
    }
}

// End and loop callbacks belong to a record, not to the player. This fixes what happens when there
// is no record, in which order they run, that each is used up by its call, and what their answer
// does to the record.
TEST_F(TileAnimPlayerTest, EndAndLoopCallbacks)
{
    FakeSprite sprite(m_lib.get());
    TileAnimPlayer player(&sprite);
    int calls = 0;
    player.setOnEnd([&](TileAnimPlayer*) {
        ++calls;
        return true;
    });
    EXPECT_EQ(calls, 1) << "with an empty queue the callback runs at once";
    // Unlike setOnEnd, which calls at once when nothing is playing, this neither calls nor stores
    // the callback, so the count stays at 1.
    player.addOnEnd([&](TileAnimPlayer*) {
        ++calls;
        return true;
    });
    EXPECT_EQ(calls, 1) << "addOnEnd on an empty queue drops the callback";

    player.frameRate = 8.0;
    // With one frame gained in each update, the wrap to the second play comes in update 4 and the
    // end in update 7, which is why seven updates bring out all three callbacks.
    player.play("walk", 2);
    std::vector<std::string> order;
    player.setOnLoop([&](TileAnimPlayer*) {
        order.push_back("loop");
        return false;
    });
    player.setOnEnd([&](TileAnimPlayer*) {
        order.push_back("first");
        return false;
    });
    // Added behind the first callback on the same record. The first answers false and this one
    // true, and the one true is enough to keep the record.
    player.addOnEnd([&](TileAnimPlayer*) {
        order.push_back("second");
        return true;
    });
    for (int i = 0; i < 7; ++i)
        player.update(0.125);
    EXPECT_EQ(order, (std::vector<std::string>{"loop", "first", "second"})) << "both one-shot, in order";
    EXPECT_TRUE(player.hasAnim()) << "answered true: the finished record stays";
    // The kept record sits on its last position and its callbacks are spent. It must end on its
    // own in these updates, without calling them again and without stepping past the last entry.
    for (int i = 0; i < 4; ++i)
        player.update(0.125);
    EXPECT_FALSE(player.hasAnim()) << "a record past its end still ends";
    for (int f : sprite.frames)
        EXPECT_LT(f, 3) << "the position never ran past the group";
    EXPECT_EQ(order.size(), 3u);
}

// A copied player gets records of its own that point to the same group as the original's. Running
// only the copy shows that it needs nothing more from the source.
TEST_F(TileAnimPlayerTest, CopiedPlayersKeepTheirGroups)
{
    for (bool useAssign : {false, true})
    {
        FakeSprite source(m_lib.get());
        TileAnimPlayer original(&source);
        original.frameRate = 8.0;
        original.play("walk", 1);
        int loops = 0;
        original.setOnLoop([&](TileAnimPlayer*) {
            ++loops;
            return false;
        });
        // Changed on the record after play was called with 1. The copy has to take over the
        // record's present state; starting the animation afresh from the first request would lose
        // the second play.
        original.getCurrent()->nbPlays = 2;

        FakeSprite copySprite(m_lib.get());
        TileAnimPlayer copy(&copySprite);
        if (useAssign)
            copy.assign(original);
        else
            copy.copyFrom(original);
        ASSERT_TRUE(copy.hasAnim());
        EXPECT_NE(copy.getCurrent(), original.getCurrent());
        EXPECT_EQ(copy.getCurrent()->group, original.getCurrent()->group);
        EXPECT_EQ(copy.frameRate, 8.0);
        // Two plays end in update 7. The original is not updated, so the one loop counted comes
        // from the callback that was copied with the record.
        for (int i = 0; i < 7; ++i)
            copy.update(0.125);
        EXPECT_EQ(copySprite.frames, (std::vector<int>{1, 2, 0, 1, 2})) << (useAssign ? "assign" : "copyFrom");
        EXPECT_EQ(loops, 1) << "onLoop came along";
        EXPECT_FALSE(copy.hasAnim());
    }

    // Copying a player onto itself appends its own records once.
    FakeSprite sprite(m_lib.get());
    TileAnimPlayer player(&sprite);
    player.play("walk");
    // The queue is read and appended to at the same time here. A loop that ran to the current end
    // of the queue would keep finding the records it had just added; one record has to become
    // exactly two.
    player.copyFrom(player);
    EXPECT_EQ(player.queue.size(), 2u);
    // Assigning replaces the queue, so emptying it first would leave nothing to copy when source
    // and target are the same player.
    player.assign(player);
    EXPECT_EQ(player.queue.size(), 2u);
}

// Sets fields away from their defaults and then checks that reset brings them back, drops the bus,
// the callback and the signal handlers, and leaves a player that can play again. The same player
// is then disposed.
TEST_F(TileAnimPlayerTest, ResetAndDisposeLeaveAReusablePlayer)
{
    FakeSprite sprite(m_lib.get());
    TileAnimPlayer player(&sprite);
    rd::SpeedBus bus;
    player.bus = &bus;
    player.frameRate = 10.0;
    player.speed = 3.0;
    player.onFrame = [](int) {};
    int handled = 0;
    player.getSignals().animEnded.add([&] { ++handled; });
    player.play("walk");
    player.reset();
    EXPECT_FALSE(player.hasAnim());
    EXPECT_EQ(player.bus, nullptr);
    EXPECT_FALSE(bool(player.onFrame));
    EXPECT_TRUE(player.active);
    EXPECT_TRUE(player.keepActive);
    EXPECT_FALSE(player.playing);
    EXPECT_EQ(player.speed, 1.0);
    EXPECT_EQ(player.frameRate, TileAnimPlayer::kDefaultFrameRate) << "a reused owner starts at the default rate";
    EXPECT_TRUE(player.getSignals().animEnded.empty());

    player.play("walk");
    player.dispose();
    EXPECT_FALSE(player.hasAnim());
    EXPECT_TRUE(player.keepActive);
    // In a fresh player an emptied queue switches active off, as the play count test shows.
    // Dispose leaves keepActive set, so this update finds nothing to play and still leaves the
    // player on.
    player.update(1.0);
    EXPECT_TRUE(player.active) << "keep active holds an emptied player on";
}

// In debug mode each play is noted in a history of limited length, where the oldest entries make
// way for new ones.
TEST_F(TileAnimPlayerTest, DebugHistoryIsBounded)
{
    FakeSprite sprite(m_lib.get());
    TileAnimPlayer player(&sprite);
    player.debug = true;
    // The last index is kMaxHistory + 9. That is odd while kMaxHistory is even, so the newest
    // entry is walk; with an odd limit the check below would have to expect run.
    for (size_t i = 0; i < TileAnimPlayer::kMaxHistory + 10; ++i)
        player.play(i % 2 ? "walk" : "run");
    EXPECT_EQ(player.history.size(), TileAnimPlayer::kMaxHistory);
    EXPECT_EQ(player.history.back().name.c_str(), std::string("walk"));
    // The entry still knows its group.
    EXPECT_NE(player.history.back().group, nullptr);
}

// ---- Callbacks that rearrange or end the player during its own step ----

struct Reentry
{
    // Shown by SCOPED_TRACE with a failure, to tell which row it came from.
    const char* name;
    // Installs the callback on a player playing "walk" once (or looping twice with loops).
    std::function<void(TileAnimPlayer*& player, FakeSprite& sprite)> arm;
    bool loops = false;
    // Checked after 8 updates when the player still exists.
    std::function<void(TileAnimPlayer& player, FakeSprite& sprite)> check;
};

// Each row gets a new player on the heap, arms one callback on it and runs 8 updates of one frame
// each. Frame 1 shows in update 2, and the end of a single play or the wrap of a double one comes
// in update 4, so each callback fires with updates left to show what the step did afterwards. A
// row without a check expects the player to be gone.
TEST_F(TileAnimPlayerTest, EveryReentrantCallbackIsSafe)
{
    // Kept outside the table because one row counts in its arm function and reads the total in its
    // check.
    int frameSignals = 0;
    // Builds a callback that deletes the player and clears the test's own pointer, which the rows
    // pass along by reference so that the update loop can see it. The callback still writes
    // through its capture after the delete, so a player that freed the running callback along with
    // itself would be caught here.
    auto killer = [](TileAnimPlayer*& p) {
        return [&p] {
            delete p;
            p = nullptr;
        };
    };
    const Reentry cases[] = {
        {"onEnd stops, answers false",
         [](TileAnimPlayer*& p, FakeSprite&) {
             // False asks for the finished record to be dropped, but stop has already emptied the
             // queue, so there is nothing left to remove.
             p->setOnEnd([](TileAnimPlayer* self) {
                 self->stop();
                 return false;
             });
         },
         false,
         [](TileAnimPlayer& p, FakeSprite&) {
             EXPECT_FALSE(p.hasAnim());
             EXPECT_FALSE(p.active);
         }},
        {"onEnd replaces, answers false",
         [](TileAnimPlayer*& p, FakeSprite&) {
             // The record at the front is no longer the one that ended. Dropping whatever stands
             // first would take away the replacement.
             p->setOnEnd([](TileAnimPlayer* self) {
                 self->playLoop("run");
                 return false;
             });
         },
         false,
         [](TileAnimPlayer& p, FakeSprite& s) {
             ASSERT_TRUE(p.hasAnim());
             EXPECT_EQ(p.getCurrent()->name.c_str(), std::string("run")) << "the replacement stands";
             EXPECT_EQ(s.starts.back(), "run");
             EXPECT_TRUE(p.active);
         }},
        {"onEnd clears and refills, answers true",
         [](TileAnimPlayer*& p, FakeSprite&) {
             // True asks to keep the finished record, which stop has already given back. The first
             // chain finds an empty queue and starts at once, the second waits; one soon ends, and
             // run, with its five frames, is still playing after the last update.
             p->setOnEnd([](TileAnimPlayer* self) {
                 self->stop();
                 self->chain("one");
                 self->chain("run");
                 return true;
             });
         },
         false,
         [](TileAnimPlayer& p, FakeSprite& s) {
             ASSERT_EQ(p.queue.size(), 1u);
             EXPECT_EQ(p.getCurrent()->name.c_str(), std::string("run"));
             EXPECT_EQ(s.starts, (std::vector<std::string>{"walk", "one", "run"})) << "the refilled queue played on";
         }},
        {"onEnd chains, answers false: the chained record follows",
         [](TileAnimPlayer*& p, FakeSprite&) {
             // Walk is still at the front during the callback, so run queues behind it and starts
             // when the answer drops walk.
             p->setOnEnd([](TileAnimPlayer* self) {
                 self->chain("run");
                 return false;
             });
         },
         false,
         [](TileAnimPlayer& p, FakeSprite& s) {
             ASSERT_TRUE(p.hasAnim());
             EXPECT_EQ(p.getCurrent()->name.c_str(), std::string("run"));
             EXPECT_EQ(s.starts.back(), "run");
         }},
        {"onEnd deletes the player, answers false",
         [&](TileAnimPlayer*& p, FakeSprite&) {
             // This row and the next differ only in the answer, because dropping and keeping a
             // record are separate paths and neither may touch the deleted player.
             p->setOnEnd([kill = killer(p)](TileAnimPlayer*) {
                 kill();
                 return false;
             });
         },
         false, nullptr},
        {"onEnd deletes the player, answers true",
         [&](TileAnimPlayer*& p, FakeSprite&) {
             p->setOnEnd([kill = killer(p)](TileAnimPlayer*) {
                 kill();
                 return true;
             });
         },
         false, nullptr},
        {"the first of two end callbacks deletes the player: the second is not called",
         [&](TileAnimPlayer*& p, FakeSprite&) {
             p->addOnEnd([kill = killer(p)](TileAnimPlayer*) {
                 kill();
                 return false;
             });
             p->addOnEnd([](TileAnimPlayer* self) {
                 ADD_FAILURE() << "handed a deleted player";
                 self->stop();
                 return false;
             });
         },
         false, nullptr},
        {"end signal deletes the player",
         [&](TileAnimPlayer*& p, FakeSprite&) { p->getSignals().animEnded.add(killer(p)); }, false, nullptr},
        {"end signal stops the player",
         [](TileAnimPlayer*& p, FakeSprite&) {
             // Signal handlers receive no player, so the pointer is copied into the capture.
             TileAnimPlayer* self = p;
             p->getSignals().animEnded.add([self] { self->stop(); });
             // The signal is sent before the record's own callback runs. Stopping in the signal
             // gives the record back, and its callback must then be dropped without a call.
             p->setOnEnd([](TileAnimPlayer*) {
                 ADD_FAILURE() << "the stopped record's onEnd went with it";
                 return false;
             });
         },
         false, [](TileAnimPlayer& p, FakeSprite&) { EXPECT_FALSE(p.hasAnim()); }},
        {"frame signal disposes the player (and its handlers)",
         [](TileAnimPlayer*& p, FakeSprite&) {
             TileAnimPlayer* self = p;
             // Dispose clears the list of handlers while one of them is being called.
             p->getSignals().frameChanged.add([self] { self->dispose(); });
         },
         false,
         [](TileAnimPlayer& p, FakeSprite& s) {
             EXPECT_FALSE(p.hasAnim());
             EXPECT_EQ(s.frames, std::vector<int>{1});
         }},
        {"frame signal deletes the player",
         [&](TileAnimPlayer*& p, FakeSprite&) { p->getSignals().frameChanged.add(killer(p)); }, false, nullptr},
        {"onFrame stops the player",
         [](TileAnimPlayer*& p, FakeSprite&) {
             TileAnimPlayer* self = p;
             // Armed after play, so the start at position 0 has already been reported and the
             // first call is for position 1, in update 2.
             p->onFrame = [self](int position) {
                 if (position == 1)
                     self->stop();
             };
         },
         false,
         [](TileAnimPlayer& p, FakeSprite& s) {
             EXPECT_FALSE(p.hasAnim());
             EXPECT_EQ(s.frames, std::vector<int>{1});
         }},
        {"onFrame clears itself",
         [](TileAnimPlayer*& p, FakeSprite&) {
             TileAnimPlayer* self = p;
             // Assigning to onFrame from inside it destroys the stored function during its own
             // call, which works only if the player is not running that stored one.
             p->onFrame = [self](int) { self->onFrame = nullptr; };
         },
         false, [](TileAnimPlayer& p, FakeSprite&) { EXPECT_FALSE(bool(p.onFrame)); }},
        {"onFrame deletes the player",
         [&](TileAnimPlayer*& p, FakeSprite&) {
             p->onFrame = [kill = killer(p)](int position) {
                 if (position == 1)
                     kill();
             };
         },
         false, nullptr},
        {"onLoop stops, answers false",
         [](TileAnimPlayer*& p, FakeSprite&) {
             // The wrap comes in update 4. With the record gone, the step must not go on to show
             // the frame of position 0.
             p->setOnLoop([](TileAnimPlayer* self) {
                 self->stop();
                 return false;
             });
         },
         true,
         [](TileAnimPlayer& p, FakeSprite& s) {
             EXPECT_FALSE(p.hasAnim());
             EXPECT_EQ(s.frames, (std::vector<int>{1, 2})) << "nothing shown of the record taken away";
         }},
        {"onLoop deletes the player",
         [&](TileAnimPlayer*& p, FakeSprite&) {
             p->setOnLoop([kill = killer(p)](TileAnimPlayer*) {
                 kill();
                 return false;
             });
         },
         true, nullptr},
        {"onFrame replays its group: the pool hands back the same record, the old step ends",
         [&](TileAnimPlayer*& p, FakeSprite&) {
             TileAnimPlayer* self = p;
             // The test for position 1 is needed because play itself reports position 0 through
             // onFrame, and replaying on that too would recurse without end. Each replay starts
             // with an empty accumulator and takes two updates to reach frame 1 again, so it shows
             // in updates 2, 4, 6 and 8.
             p->onFrame = [self](int position) {
                 if (position == 1)
                     self->play("walk");
             };
             p->getSignals().frameChanged.add([&frameSignals] { ++frameSignals; });
         },
         false,
         [&](TileAnimPlayer& p, FakeSprite& s) {
             // The signal would follow onFrame in the same step. The reused record has the same
             // address as the old one, so comparing pointers alone would not reveal that the step
             // should stop.
             EXPECT_EQ(frameSignals, 0) << "no step went on with the record it had given back";
             EXPECT_EQ(s.frames, (std::vector<int>{1, 1, 1, 1}));
             ASSERT_TRUE(p.hasAnim());
             EXPECT_EQ(p.getPosition(), 0);
         }},
        {"onLoop moves to the next record",
         [](TileAnimPlayer*& p, FakeSprite&) {
             p->chain("run");
             // Set on the front record directly, since the loop to catch is that of walk and not
             // of run, which now stands behind it.
             p->queue.front()->onLoop = [](TileAnimPlayer* self) {
                 self->next();
                 return false;
             };
         },
         true,
         [](TileAnimPlayer& p, FakeSprite& s) {
             ASSERT_TRUE(p.hasAnim());
             EXPECT_EQ(p.getCurrent()->name.c_str(), std::string("run"));
             EXPECT_EQ(s.starts.back(), "run");
         }},
    };
    for (const Reentry& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeSprite sprite(m_lib.get());
        auto* player = new TileAnimPlayer(&sprite);
        player->frameRate = 8.0;
        player->play("walk", c.loops ? 2 : 1);
        c.arm(player, sprite);
        // Stops as soon as a callback has cleared the pointer.
        for (int i = 0; i < 8 && player; ++i)
            player->update(0.125);
        if (!c.check)
        {
            EXPECT_EQ(player, nullptr) << "the callback was meant to delete the player";
            continue;
        }
        ASSERT_NE(player, nullptr);
        c.check(*player, sprite);
        delete player;
    }
}

} // namespace
