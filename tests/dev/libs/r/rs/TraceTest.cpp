/*
 * Checks what the trace functions write and where it goes: to standard output with the time in
 * front, or to the hook when one is set. The fixture fixes the clock and forgets earlier warnings,
 * so the expected texts can be written out in full. Tests either capture standard output around a
 * call or collect lines through the hook, which is global and has to be cleared before the
 * collecting vector goes.
 */
#include "rs/Trace.h"

#include "dev/libs/r/rs/FrameHarness.h"
#include "rd/Agent.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using rtest::g_fakeTicks;

class TraceTest : public rtest::FrameHarness
{
protected:
    void SetUp() override
    {
        FrameHarness::SetUp();
        // Warnings already printed are remembered between tests; without this a repeated text
        // would stay silent here.
        rs::clearWarned();
        // Ticks are 100 ns long: 123456000 of them make 12.3456 s, shown as 12.35 by trace and as
        // 12.345600 by tick.
        g_fakeTicks = 123456000; // 12.3456 s
    }
    template <typename F>
    std::string captured(F&& write)
    {
        // Text still buffered from before must leave first, or it would count as captured. The
        // flush after the call brings the new text into the capture.
        fflush(stdout);
        ::testing::internal::CaptureStdout();
        write();
        fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }
};

TEST_F(TraceTest, LineFormat)
{
    EXPECT_EQ(captured([] { trace("hello"); }), "12.35 hello \n");
    // Null and empty messages print nothing at all, while an empty error below still prints its
    // line with the colour codes.
    EXPECT_EQ(captured([] {
                  trace(nullptr);
                  trace("");
                  traceString("");
              }),
              "");
    const std::string longText(1000, 'x');
    EXPECT_EQ(captured([&] { traceString(longText); }), "12.35 " + longText + " \n");
    EXPECT_EQ(captured([] { traceError(""); }), "12.35 \33[31;5;31m\33[0m \n");
    EXPECT_EQ(captured([] { tracePurple("p"); }), "12.35 \33[38;5;92mp\33[0m \n");
    EXPECT_EQ(captured([] { rs::traceAtLevel("deep", 1); }), "");
    EXPECT_EQ(captured([] { rs::traceAtLevel("top", 0); }), "12.35 top \n");
    EXPECT_EQ(captured([] { rs::tick("t"); }), "tick [t] : 12.345600 s\n");
}

// A dumped save or table can be megabytes long: it goes out whole, in one line, and tracing
// never fails its caller.
TEST_F(TraceTest, TextsOfAnyLengthAreWrittenWhole)
{
    // One size exactly at 1 MiB, one a byte past it and one far beyond.
    for (const size_t size : {size_t(1) << 20, (size_t(1) << 20) + 1, size_t(3) << 20})
    {
        vtest::AssertCapture asserts;
        const std::string text(size, 'z');
        EXPECT_EQ(captured([&] { traceString(text); }), "12.35 " + text + " \n") << size;
        EXPECT_EQ(captured([&] { traceError(text.c_str()); }), "12.35 \33[31;5;31m" + text + "\33[0m \n") << size;
        EXPECT_EQ(asserts.count(), 0u) << size;
    }
}

TEST_F(TraceTest, WarningsPrintOnce)
{
    std::vector<std::string> lines;
    rs::traceHook = [&](const char* m) { lines.push_back(m); };
    for (int i = 0; i < 3; ++i)
        traceWarning("careful");
    traceWarning("other");
    // A null warning counts as the empty text, so these three calls together add one line.
    traceWarning(nullptr);
    traceWarning(nullptr);
    traceWarning("");
    rs::traceHook = nullptr;
    EXPECT_EQ(lines, (std::vector<std::string>{"\33[38;5;208mcareful\33[0m", "\33[38;5;208mother\33[0m",
                                               "\33[38;5;208m\33[0m"}));
}

TEST_F(TraceTest, HookTakesTheRawMessage)
{
    std::vector<std::string> lines;
    rs::traceHook = [&](const char* m) { lines.push_back(m); };
    const std::string out = captured([] { trace("raw"); });
    rs::traceHook = nullptr;
    EXPECT_EQ(out, "");
    EXPECT_EQ(lines, std::vector<std::string>{"raw"});
}

TEST_F(TraceTest, ObjectTracesPrintWholeAddresses)
{
    std::vector<std::string> lines;
    rs::traceHook = [&](const char* m) { lines.push_back(m); };
    // An address wider than 32 bits shows whether the upper half is lost in printing.
    const void* high = reinterpret_cast<const void*>(uintptr_t(0x123456789abcULL));
    traceObj("o", high);
    traceObj("none", nullptr);
    rd::Agent agent(nullptr);
    agent.setName("hero");
    traceAg("a", &agent);
    traceAg("none", nullptr);
    rs::traceHook = nullptr;
    // Four calls give two lines, as a null object is not traced.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "traceObj: o addr:0x123456789abc");
    char expected[128];
    snprintf(expected, sizeof expected, "traceAg: a name: hero uid:%d addr:0x%lx", agent.uid,
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&agent)));
    EXPECT_EQ(lines[1], expected);
    // A result longer than 256 characters comes back uncut.
    EXPECT_EQ(std::string(formatStr256("%s", std::string(300, 'y').c_str()).c_str()).size(), 300u);
}

} // namespace
