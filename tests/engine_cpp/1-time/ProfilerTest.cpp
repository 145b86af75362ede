// The profiler's CPU marker rings and its thread registry, with an injected tick source.

#include "engine_cpp/1-time/PerfCounter.h"
#include "engine_cpp/1-time/Profiler.h"
#include "highlevel_cpp/1-texts/StringHash.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's count (its header does not come with every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

// Bytes the process holds on the heap now (every allocation goes through malloc).
int64_t heapBytesInUse()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Under a sanitizer its own runtime does the allocating, so the C library's figures would miss
    // these blocks.
    return int64_t(__sanitizer_get_current_allocated_bytes());
#else
    // uordblks counts the bytes in blocks handed out and not yet freed. mallinfo2 holds it in a
    // size_t, where the older mallinfo has an int that can wrap.
    return int64_t(mallinfo2().uordblks);
#endif
}

using namespace Vantu;
using Profiling::CpuThreadInfo;

// Shared by all threads of a test, so it is atomic: the lifecycle tests mark from worker threads
// too.
std::atomic<int64_t> g_ticks{1000};

// Each reading moves the clock on by 10, and fetch_add returns the value before the step: 1000,
// then 1010, then 1020. Two readings in a row therefore always differ, so a test can demand a
// duration above zero without sleeping. Relaxed order is enough, as the counter publishes no other
// data.
int64_t fakeTicks()
{
    return g_ticks.fetch_add(10, std::memory_order_relaxed);
}

// Puts the fake clock in place around each test and catches the engine's asserts, so a test can
// count them. The tick source is static and so outlives any single ring, which is why TearDown has
// to take it back.
class ProfilerRing : public ::testing::Test
{
protected:
    void SetUp() override { Profiling::CpuThreadInfoBase::setTickSource(&fakeTicks); }
    void TearDown() override { Profiling::CpuThreadInfoBase::setTickSource(nullptr); }

    // The names of a frame's markers, walked first to last.
    static std::vector<std::string> walk(const CpuThreadInfo& info, uint32_t frame)
    {
        std::vector<std::string> names;
        // A negative slot ends the walk, so a frame without markers gives an empty list. A null
        // name is written as "(null)", because a std::string must not be built from a null
        // pointer.
        for (int32_t s = info.getFirstMarker(frame); s >= 0; s = info.getNextMarker(frame, s))
            names.push_back(info.getMarkerName(s) ? info.getMarkerName(s) : "(null)");
        return names;
    }

    vtest::AssertCapture m_asserts;
};

// The 4 markers per frame only size the ring, 4 * 4 = 16; they do not limit a single frame. All 15
// pairs land in frame 0, and one slot stays free.
TEST_F(ProfilerRing, FillsToCapacityLessOneBeforeTheFirstBoundary)
{
    CpuThreadInfo info;
    info.init(4, 4); // C = 16
    for (int i = 0; i < 15; ++i)
    {
        ASSERT_GE(info.beginMarker("m", 0), 0) << i;
        ASSERT_GE(info.endMarker("m", 0), 0);
    }
    // The sixteenth marker is refused with -1 instead of overwriting the first, and a full ring is
    // a normal result, not an assert.
    EXPECT_EQ(-1, info.beginMarker("m", 0));
    EXPECT_EQ(15u, walk(info, 0).size());
    EXPECT_EQ(0u, m_asserts.count());
}

TEST_F(ProfilerRing, NestingDepthAndInnerClosedByOuter)
{
    CpuThreadInfo info;
    info.init(4, 64);
    // Every level gets its own hash, so that an end can name one particular level. With room for 4
    // * 64 = 256 markers, the stack limit is reached long before the ring is full.
    for (uint32_t i = 0; i < Profiling::kMaxOpenMarkers; ++i)
        ASSERT_GE(info.beginMarker("n", StringHash::hash("n") + i + 1), 0);
    EXPECT_EQ(-1, info.beginMarker("deep", 0)); // the 33rd
    EXPECT_EQ(Profiling::kMaxOpenMarkers, info.getOpenCount());
    // Closing the outermost closes all; the inner ones keep no end.
    const int32_t outer = info.endMarker("n", StringHash::hash("n") + 1);
    ASSERT_GE(outer, 0);
    EXPECT_EQ(0u, info.getOpenCount());
    EXPECT_GE(info.getEventDuration(outer), 0);
    const int32_t inner = info.getNextMarker(0, outer);
    // A duration of -1 tells a marker that never got its own end from one that was closed, which
    // has 0 or more.
    EXPECT_EQ(-1, info.getEventDuration(inner));
    EXPECT_EQ(1u, info.getMarkerDepth(inner));
    EXPECT_EQ(0u, m_asserts.count()) << "depth equals the stack position";
}

TEST_F(ProfilerRing, HashZeroIsTheNameHashAndUnknownEndsFindNothing)
{
    CpuThreadInfo info;
    info.init(4, 8);
    const int32_t slot = info.beginMarker("named", 0);
    EXPECT_EQ(StringHash::hash("named"), info.getMarkerHash(slot));
    // An end that matches no open marker returns -1 and leaves the stack alone: the next line can
    // still close "named", and gets back the slot that its begin returned.
    EXPECT_EQ(-1, info.endMarker("other", 0));
    EXPECT_EQ(slot, info.endMarker("named", StringHash::hash("named")));
}

TEST_F(ProfilerRing, EmptyRingHasNoSlot)
{
    // Runs two ways to reach a capacity of 0: no frames with 16 markers each, and 4 frames with no
    // markers. Every call must then answer -1, and starting a frame must still work.
    for (uint32_t frames : {0u, 4u})
    {
        CpuThreadInfo info;
        info.init(frames, frames ? 0 : 16);
        EXPECT_EQ(0u, info.getCapacity());
        EXPECT_EQ(-1, info.beginMarker("m", 0));
        EXPECT_EQ(-1, info.endMarker("m", 0));
        info.beginFrame(1);
        EXPECT_EQ(-1, info.getFirstMarker(1));
    }
}

TEST_F(ProfilerRing, IdleOldestFrameNeverLetsABurstOverwriteKeptFrames)
{
    const uint32_t n = 4;
    CpuThreadInfo info;
    info.init(n, 8); // C = 32
    static const char* const kNames[] = {"f0", "f1", "f2", "f3"};
    // Frame 1 idle; frames 0, 2 and 3 hold one marker each.
    for (uint32_t f = 0; f < n; ++f)
    {
        // Frame 0 is already current after init, so only the later frames are begun.
        if (f > 0)
            info.beginFrame(f);
        if (f == 1)
            continue;
        info.beginMarker(kNames[f], 0);
        info.endMarker(kNames[f], 0);
    }
    // Four frames are kept, so beginning frame 4 drops frame 0 and leaves 1 to 4. Frame 1 has no
    // marker of its own, yet the place where it starts must still guard the markers of frames 2
    // and 3.
    info.beginFrame(n); // the idle frame 1 becomes the oldest kept
    int pushed = 0;
    for (int i = 0; i < 64; ++i)
    {
        if (info.beginMarker("burst", 0) >= 0)
        {
            ++pushed;
            info.endMarker("burst", 0);
        }
    }
    // Frames 2 and 3 hold one slot each and one slot must stay free, so 32 - 2 - 1 = 29 of the 64
    // tries succeed. The slot of the dropped frame 0 is used again.
    EXPECT_EQ(29, pushed) << "up to one slot short of the oldest kept frame's start";
    // An idle frame must come out empty, not show the first marker of the frame after it.
    EXPECT_TRUE(walk(info, 1).empty());
    for (uint32_t f = 2; f < n; ++f)
    {
        const std::vector<std::string> names = walk(info, f);
        ASSERT_EQ(1u, names.size()) << f;
        EXPECT_EQ(kNames[f], names[0]);
    }
    EXPECT_EQ(static_cast<size_t>(pushed), walk(info, n).size());
}

TEST_F(ProfilerRing, FrameZeroWalksItsOwnMarkersWithAStart)
{
    CpuThreadInfo info;
    info.init(4, 8);
    info.beginMarker("a", 0);
    info.endMarker("a", 0);
    info.beginMarker("b", 0);
    info.endMarker("b", 0);
    info.beginFrame(1);
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), walk(info, 0));
    const int32_t first = info.getFirstMarker(0);
    EXPECT_GE(info.getEventStart(0, first), 0);
    // Beginning frame 1 is what ends frame 0, and the fake clock has moved on since, so the
    // duration is above zero.
    EXPECT_GT(info.getFrameDuration(0), 0);
    EXPECT_EQ(-1, info.getFrameDuration(1)) << "the current frame has no end yet";
    EXPECT_EQ(-1, info.getFirstMarker(1));
    // Frame 0 holds just two markers, so the one after the first is also the last.
    EXPECT_EQ(info.getLastMarker(0), info.getNextMarker(0, first));
}

TEST_F(ProfilerRing, StaleOpenMarkerIsDroppedAtItsClose)
{
    CpuThreadInfo info;
    info.init(4, 8);
    info.beginMarker("long", 0);
    // After frame 5 begins, the four kept frames are 2 to 5, so the slot of "long" no longer
    // belongs to a kept frame.
    for (uint32_t f = 1; f <= 5; ++f)
        info.beginFrame(f);
    EXPECT_EQ(-1, info.endMarker("long", 0)) << "its frame is no longer kept";
    // The stack entry goes even though the end returned -1; otherwise it would take up one nesting
    // level for good.
    EXPECT_EQ(0u, info.getOpenCount());
}

TEST_F(ProfilerRing, BigMarkerRingKeepsTheLast511)
{
    CpuThreadInfo info;
    info.init(4, 8);
    std::vector<std::string> texts;
    // Of 600 big markers the ring keeps 511, so the first 600 - 511 = 89 are lost (texts 0 to 88)
    // and the oldest left is text 89.
    for (int i = 0; i < 600; ++i)
    {
        info.beginBigMarker("load");
        std::string text = "resource " + std::to_string(i);
        if (i == 599)
            text += std::string(300, 'x'); // longer than an inline buffer
        info.setBigMarkerText(text.c_str());
        info.endBigMarker();
        texts.push_back(text);
    }
    Profiling::BigMarker out;
    std::vector<std::string> popped;
    // Popping hands the markers out oldest first and takes them from the ring, so the loop ends
    // once it is empty.
    while (info.popBigMarker(out))
        popped.push_back(out.m_text.c_str());
    ASSERT_EQ(511u, popped.size());
    EXPECT_EQ(texts[89], popped.front());
    EXPECT_EQ(texts[599], popped.back());
    // A text or an end with no big marker open asserts and changes nothing.
    info.endBigMarker();
    EXPECT_EQ(1u, m_asserts.count());
    EXPECT_FALSE(info.popBigMarker(out));
}

TEST_F(ProfilerRing, ABigMarkerTextOfAResourcePathAllocatesNothing)
{
    CpuThreadInfo info;
    info.init(4, 8);
    // The text is 4 + 200 + 4 = 208 characters long.
    const std::string text = "res/" + std::string(200, 'p') + ".png";
    // Read after the ring and the text have been made, so that only the big marker calls are
    // measured.
    const int64_t before = heapBytesInUse();
    info.beginBigMarker("load");
    info.setBigMarkerText(text.c_str());
    info.endBigMarker();
    // A heap copy would need at least the 208 bytes of the text, so any smaller growth shows there
    // was none.
    EXPECT_LT(heapBytesInUse() - before, int64_t(text.size())) << "the text went to the heap";
    Profiling::BigMarker out;
    ASSERT_TRUE(info.popBigMarker(out));
    EXPECT_EQ(text, out.m_text.c_str());
}

// ---------------------------------------------------------------------------------------------

class ProfilerLifecycle : public ProfilerRing
{
};

TEST_F(ProfilerLifecycle, StartRefusesFewerThanFourFrames)
{
    Profiler profiler;
    // Three frames are refused with an assert, and four is the least that works. A refused start
    // leaves the profiler idle, so it can simply be started again.
    profiler.startRecording(3, 0, 64, 0);
    EXPECT_FALSE(profiler.isRecording());
    EXPECT_EQ(1u, m_asserts.countExpression("numFramesToRecord > 3"));
    profiler.startRecording(4, 0, 0, 0);
    EXPECT_FALSE(profiler.isRecording()) << "no markers per frame";
    profiler.startRecording(4, 0, 64, 0);
    EXPECT_TRUE(profiler.isRecording());
    // The thread that starts the recording is registered by it, under this name.
    EXPECT_STREQ("MainThread", profiler.getThreadInfo()->getName());
}

TEST_F(ProfilerLifecycle, ThreadSeenWhileIdleRecordsOnceRecordingStarts)
{
    Profiler profiler;
    // Leads both threads through the test in turn: 1 the worker has marked while idle, 2 recording
    // is on, 3 the worker has recorded, 4 the main thread has read the ring and the worker may
    // end. The plain name and workerId are written before step 1 and read after it is seen, so
    // they need no lock.
    std::atomic<int> step{0};
    // Both start with the opposite of the expected result, so a worker that stored nothing would
    // fail the checks.
    std::atomic<int32_t> idleSlot{0}, recordSlot{-1};
    std::string name;
    uint32_t workerId = 0;
    std::thread worker([&] {
        idleSlot = profiler.beginEvent("idle", 0);
        profiler.endEvent("idle", 0);
        workerId = profiler.getThreadInfo()->getThreadId();
        name = profiler.getThreadInfo()->getName();
        step = 1;
        while (step != 2)
            std::this_thread::yield();
        recordSlot = profiler.beginEvent("work", 0);
        profiler.endEvent("work", 0);
        step = 3;
        while (step != 4)
            std::this_thread::yield();
    });
    while (step != 1)
        std::this_thread::yield();
    // The main thread also marked while idle: starting replaces its record without asserting.
    profiler.beginEvent("main idle", 0);
    profiler.endEvent("main idle", 0);
    profiler.startRecording(8, 0, 32, 0);
    step = 2;
    while (step != 3)
        std::this_thread::yield();
    EXPECT_EQ(-1, idleSlot.load());
    EXPECT_GE(recordSlot.load(), 0);
    EXPECT_EQ(0u, m_asserts.countExpression("g_currentThreadInfo == 0"));
    char expected[16];
    // A thread that gave no name is called by its id in hexadecimal: id 26 would be "0x1a".
    snprintf(expected, sizeof(expected), "0x%x", workerId);
    EXPECT_EQ(expected, name);
    profiler.endFrame();
    Profiling::CpuThreadInfo* info = profiler.findThreadInfo(workerId);
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(8u * 32u, info->getCapacity());
    ASSERT_GE(info->getFirstMarker(0), 0);
    EXPECT_STREQ("work", info->getMarkerName(info->getFirstMarker(0)));
    step = 4;
    worker.join();

    // A new recording with other sizes gives threads rings of the new size.
    profiler.startRecording(5, 0, 10, 0);
    // 5 frames of 10 markers make 50 slots, in place of the earlier 8 * 32 = 256.
    EXPECT_EQ(50u, profiler.getThreadInfo()->getCapacity());
}

TEST_F(ProfilerLifecycle, ReRegistrationFreesTheOldRecordAndKeepsTheNew)
{
    Profiler profiler;
    profiler.startRecording(4, 0, 16, 0);
    Profiling::CpuThreadInfo* first = profiler.getThreadInfo();
    // Registering a thread twice asserts but still goes through: the new record replaces the old
    // one, which waits in the retired list until the next endFrame. Both exist at once until then,
    // so their addresses must differ.
    profiler.registerThread("again");
    EXPECT_EQ(1u, m_asserts.countExpression("g_currentThreadInfo == 0"));
    Profiling::CpuThreadInfo* second = profiler.getThreadInfo();
    EXPECT_NE(first, second);
    EXPECT_EQ(1u, profiler.getRetiredCount());
    profiler.endFrame(); // frees the old record (ASan would see a second free or a leak)
    EXPECT_EQ(0u, profiler.getRetiredCount());
    EXPECT_EQ(1u, profiler.getThreadCount());
    EXPECT_EQ(second, profiler.findThreadInfo(second->getThreadId()));
    EXPECT_STREQ("again", profiler.getThreadInfoAt(0)->getName());
    // Copied now, because the record must not be read once the thread is unregistered and the
    // frame has ended.
    const uint32_t id = second->getThreadId();
    profiler.unregisterThread();
    profiler.endFrame();
    EXPECT_EQ(nullptr, profiler.findThreadInfo(id));
}

TEST_F(ProfilerLifecycle, SavedStackContinuesOnAnotherThread)
{
    Profiler profiler;
    profiler.startRecording(4, 0, 32, 0);
    // Carries the open markers from one thread to the other. The first thread is joined before the
    // second starts, so the two never use it at the same time.
    Profiling::MarkerStackRecord record;
    int32_t slotA = -1;
    uint32_t t1 = 0;
    std::thread first([&] {
        slotA = profiler.beginEvent("A", 0);
        profiler.beginEvent("B", 0);
        profiler.beginBigMarker("job");
        profiler.setBigMarkerText("texture.png");
        t1 = profiler.getThreadInfo()->getThreadId();
        profiler.saveEventStack(record);
        // Saving moves the stack away: nothing is left open on this thread.
        EXPECT_EQ(0u, profiler.getThreadInfo()->getOpenCount());
    });
    first.join();
    EXPECT_EQ(t1, record.m_thread);
    EXPECT_EQ(2u, record.m_count);
    // The record remembers the slot of the outermost marker, A, which the second thread's ring
    // later refers to.
    EXPECT_EQ(slotA, record.m_firstMarker);
    std::thread second([&] {
        profiler.restoreEventStack(record);
        Profiling::CpuThreadInfo* info = profiler.getThreadInfo();
        ASSERT_EQ(2u, info->getOpenCount());
        EXPECT_STREQ("A", info->getMarkerName(info->getOpenSlot(0)));
        EXPECT_STREQ("B", info->getMarkerName(info->getOpenSlot(1)));
        int32_t slot = -1, thread = -1;
        // Only the outermost restored marker, A, links back to the slot and thread it came from; B
        // has no link of its own.
        EXPECT_TRUE(info->getContinuation(info->getOpenSlot(0), slot, thread));
        EXPECT_EQ(slotA, slot);
        EXPECT_EQ(static_cast<int32_t>(t1), thread);
        EXPECT_FALSE(info->getContinuation(info->getOpenSlot(1), slot, thread));
        EXPECT_GE(profiler.endEvent("B", 0), 0);
        EXPECT_GE(profiler.endEvent("A", 0), 0);
        // The big marker moves along as well: begun on the first thread, it is ended here and
        // popped from this thread's ring with its text.
        profiler.endBigMarker();
        Profiling::BigMarker big;
        ASSERT_TRUE(info->popBigMarker(big));
        EXPECT_STREQ("texture.png", big.m_text.c_str());
    });
    second.join();
    EXPECT_EQ(0u, m_asserts.count());
}

TEST_F(ProfilerLifecycle, ScopesAndFrameEndNotification)
{
    {
        Profiling::Scope none("no profiler", 0); // one pointer test, nothing recorded
    }
    Profiler profiler;
    profiler.startRecording(4, 0, 16, 0);
    {
        // The inner block makes the scope end, and so close its marker, before the frame's work is
        // marked as done.
        Profiling::Scope scope("scoped", 0);
    }
    // onFrameEnd notes where the work of the current frame stops, while endFrame moves on to the
    // next one, so the order is onFrameEnd first.
    profiler.onFrameEnd();
    EXPECT_GT(profiler.getFrameWorkDuration(0), 0) << "frame 0 starts with the recording";
    profiler.endFrame();
    Profiling::CpuThreadInfo* info = profiler.getThreadInfo();
    ASSERT_GE(info->getFirstMarker(0), 0);
    EXPECT_STREQ("scoped", info->getMarkerName(info->getFirstMarker(0)));
    EXPECT_GE(info->getEventDuration(info->getFirstMarker(0)), 0);
    EXPECT_EQ(-1, profiler.getFrameWorkDuration(1)) << "not notified yet";
    profiler.onFrameEnd();
    EXPECT_GE(profiler.getFrameWorkDuration(1), 0);
    // Frame 7 has not been reached, which gives -1 just like a frame without its notification.
    EXPECT_EQ(-1, profiler.getFrameWorkDuration(7));
}

// One tick is 100 ns here. Multiplying 30000000000 ticks by 1e9 before dividing would give 3e19,
// above the unsigned 64-bit limit of about 1.8e19. The elapsed form takes the start off first:
// 1000000000000005 - 5 ticks.
TEST(ProfilerTicks, ConversionsCannotOverflow)
{
    // 3e12 ns of uptime and 1e17 ns (about three years) convert exactly.
    EXPECT_EQ(3000000000000ull, PerfCounter::toNanoseconds(30000000000ll));
    EXPECT_EQ(100000000000000000ull, PerfCounter::toNanoseconds(1000000000000000ll));
    EXPECT_EQ(100000000000000000ull, PerfCounter::elapsedNanoseconds(5, 1000000000000005ll));
}

} // namespace
