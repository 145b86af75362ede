/*
 * Drives the assertion functions and macros and checks what reaches the installed handler, what is
 * returned to the caller and what each location remembers. Most tests install an AssertCapture,
 * script its reply, fire an assertion and then read back the recorded entries. Categories, their
 * actions and location records outlive a single test, so the tests use category numbers and file
 * arrays of their own and put back the shared settings they change. The last tests cover the
 * default handler, concurrent firing and the fatal error path, which needs a child process.
 */
#include "engine_cpp/1-debug/VantuAssert.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Vantu;

// One assertion site per call of the macro: each line below is its own location.
bool fire(int32_t category, const char* file, int32_t line, const char* message = "msg")
{
    // The message goes in as an argument of a fixed format, so a percent sign in it is not read as
    // a conversion.
    return assertFailed(category, "cond", file, line, "%s", message);
}

TEST(Assert, BuiltInCategories)
{
    const char* names[] = {"Engine",          "Engine Important",   "Engine Data", "Engine Memory Leak",
                           "Engine Profiler", "Engine Job Duration"};
    for (int32_t id = 0; id < 6; ++id)
    {
        const char* name = nullptr;
        // Starts at a value no category is expected to have, so the check below fails unless the
        // call writes the action.
        int32_t action = -1;
        getAssertCategory(id, &name, &action);
        EXPECT_STREQ(name, names[id]);
        EXPECT_EQ(action, kAssertAsk);
    }
}

// Category action × handler reply, fired twice at one location.
TEST(Assert, ActionTable)
{
    struct Case
    {
        int32_t categoryAction;
        int32_t reply;   // what the handler leaves (-1: unchanged)
        bool replyBreak; // what the handler returns
        bool firstResult;
        bool secondCallsHandler;
        int32_t storedAfterFirst;
    } cases[] = {
        {kAssertAsk, -1, false, false, true, kAssertAsk},                // No: asks again
        {kAssertAsk, -1, true, true, true, kAssertAsk},                  // Yes: break, asks again
        {kAssertAsk, kAssertIgnore, false, false, false, kAssertIgnore}, // Cancel: silent from then on
        {kAssertBreak, -1, true, true, true, kAssertBreak},              // break keeps action 1
        {kAssertIgnore, -1, false, false, false, kAssertIgnore},         // never reaches the handler
    };
    // One number serves as both category and line, so each row gets a fresh category and a fresh
    // location: 100 for the first row, 104 for the last. Without that, a row would inherit the
    // action stored by the row before it.
    int32_t category = 100;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(category);
        static const char file[] = "ActionTable.cpp";
        setAssertCategoryAction(category, c.categoryAction);
        vtest::AssertCapture capture;
        capture.setReply(c.reply, c.replyBreak);
        const bool first = fire(category, file, category);
        EXPECT_EQ(first, c.firstResult);
        EXPECT_EQ(capture.count(), c.categoryAction == kAssertIgnore ? 0u : 1u);
        if (capture.count())
        {
            const auto a = capture.asserts()[0];
            EXPECT_EQ(a.category, category);
            // A category that was never registered is reported under this placeholder name.
            EXPECT_EQ(a.categoryName, "????");
            // The captured answer is the value the handler was given, taken before its reply is
            // applied: the Cancel row still shows ask here although it leaves ignore behind.
            EXPECT_EQ(a.answer, c.categoryAction);
            EXPECT_EQ(a.message, "msg");
            EXPECT_EQ(a.line, category);
        }
        capture.clear();
        // The second firing gets a neutral reply, so whether the handler is called depends only on
        // what the first firing stored for this location.
        capture.setReply(-1, false);
        fire(category, file, category);
        EXPECT_EQ(capture.count(), c.secondCallsHandler ? 1u : 0u);
        if (capture.count())
        {
            EXPECT_EQ(capture.asserts()[0].answer, c.storedAfterFirst);
        }
        ++category;
    }
}

TEST(Assert, LocationKeepsItsActionOnceFired)
{
    static const char file[] = "Location.cpp";
    vtest::AssertCapture capture;
    setAssertCategoryAction(200, kAssertAsk);
    fire(200, file, 1); // fires under "ask": the location records ask
    setAssertCategoryAction(200, kAssertIgnore);
    capture.clear();
    fire(200, file, 1);
    EXPECT_EQ(capture.count(), 1u) << "a location that fired keeps its own action";
    capture.clear();
    EXPECT_FALSE(fire(200, file, 2));
    EXPECT_EQ(capture.count(), 0u) << "a new location follows the category";
}

TEST(Assert, SameTextAtTwoAddressesIsTwoLocations)
{
    // Two separate arrays are needed because a location is told apart by the address of its file
    // name, not by its text. Two equal string literals could share one address and the test would
    // then see a single location.
    char copyA[] = "Twin.cpp";
    char copyB[] = "Twin.cpp";
    vtest::AssertCapture capture;
    capture.setReply(kAssertIgnore, false);
    fire(300, copyA, 5);
    capture.setReply(-1, false);
    capture.clear();
    fire(300, copyA, 5);
    EXPECT_EQ(capture.count(), 0u);
    fire(300, copyB, 5);
    EXPECT_EQ(capture.count(), 1u);
}

TEST(Assert, DefaultCategoryAndSetterChecks)
{
    vtest::AssertCapture capture;
    static const char file[] = "Default.cpp";
    // Category -1 stands for the current default, which is category 0 here. Leaving out the format
    // gives an empty message.
    assertFailed(-1, "x", file, 1);
    ASSERT_EQ(capture.count(), 1u);
    EXPECT_EQ(capture.asserts()[0].category, 0);
    EXPECT_EQ(capture.asserts()[0].categoryName, "Engine");
    EXPECT_EQ(capture.asserts()[0].message, "");

    capture.clear();
    setDefaultAssertCategory(-3);
    registerAssertCategory(-3, "bad");
    setAssertCategoryAction(-3, kAssertIgnore);
    // Each of the three setters refuses the negative id with one report, and the default category
    // keeps its earlier value.
    EXPECT_EQ(capture.countExpression("id >= 0"), 3u);
    EXPECT_EQ(getDefaultAssertCategory().load(), 0);

    registerAssertCategory(7, "Game");
    setDefaultAssertCategory(7);
    capture.clear();
    assertFailed(-1, "x", file, 2);
    EXPECT_EQ(capture.asserts().at(0).categoryName, "Game");
    // The default category is shared by the whole process, so it goes back to 0 for the tests that
    // run later.
    setDefaultAssertCategory(0);
}

TEST(Assert, MessageLengthLimit)
{
    vtest::AssertCapture capture;
    static const char file[] = "Length.cpp";
    // With its terminator this fills 1024 bytes exactly, which makes it the longest message that
    // arrives whole.
    const std::string exact(1023, 'a');
    assertFailed(400, "x", file, 1, "%s", exact.c_str());
    ASSERT_EQ(capture.count(), 1u);
    EXPECT_EQ(capture.asserts()[0].message, exact);

    capture.clear();
    // One character over the limit: 1024 in all. The final 'c' is the one that must be cut, so the
    // message that arrives is 1023 times 'b'. The length report comes first, in category 0,
    // followed by the assertion itself, which makes two entries.
    const std::string tooLong = std::string(1023, 'b') + "c";
    assertFailed(400, "x", file, 2, "%s", tooLong.c_str());
    const auto all = capture.asserts();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].expression, "ret < sizeof(formattedMsg)");
    EXPECT_EQ(all[0].category, 0);
    EXPECT_EQ(all[0].message, "The message of the next assert is too long. The maximum size is 1023 characters.");
    EXPECT_EQ(all[1].message, std::string(1023, 'b'));
}

TEST(Assert, NullHandlerBreaksWithoutRecording)
{
    static const char file[] = "Null.cpp";
    AssertHandler previous = getAssertHandler().load();
    setAssertHandler(nullptr);
    // With no handler the call asks for a break by returning true. It must also leave the location
    // unrecorded, or the ignore action set below would have no effect on the same file and line.
    EXPECT_TRUE(assertFailed(500, "x", file, 1, "%s", "unused"));
    setAssertHandler(previous);
    // The location was not recorded: it now follows the category again.
    setAssertCategoryAction(500, kAssertIgnore);
    vtest::AssertCapture capture;
    EXPECT_FALSE(assertFailed(500, "x", file, 1));
    EXPECT_EQ(capture.count(), 0u);
}

TEST(Assert, MacrosCarryTheSiteAndKeepGoing)
{
    vtest::AssertCapture capture;
    capture.setReply(-1, true); // asks for a break; no debugger here, so execution continues
    int value = 3;
    VANTU_ASSERT(value == 4, "value is %d", value);
    // Must stay directly under the macro, since the expected line is worked out from this one.
    const int line = __LINE__ - 1;
    ASSERT_EQ(capture.count(), 1u);
    const auto a = capture.asserts()[0];
    EXPECT_EQ(a.expression, "value == 4");
    EXPECT_EQ(a.message, "value is 3");
    EXPECT_EQ(a.line, line);
    EXPECT_NE(a.file.find("VantuAssertTest.cpp"), std::string::npos);

    EXPECT_FALSE(VANTU_VERIFY(value > 5));
    EXPECT_TRUE(VANTU_VERIFY(value == 3));
    VANTU_ASSERT_CAT(kAssertCategoryEngineData, value < 0);
    EXPECT_EQ(capture.asserts().back().category, kAssertCategoryEngineData);
    // Three reports in all: the first assertion, the failed verify and the assertion with a
    // category. The verify that held adds none.
    EXPECT_EQ(capture.count(), 3u);
}

// A helper that checks for its caller: the report names the caller's line.
bool checkPositive(int value, Vantu::SourceLocation where = Vantu::SourceLocation::current())
{
    // The default argument is evaluated where checkPositive is called, which is how the caller's
    // line gets here. reportFailure runs only when the value is not positive, and its false result
    // becomes the result of the check.
    return value > 0 || reportFailure(kAssertCategoryEngineData, "value > 0", where);
}

TEST(Assert, ReportsNameTheCallersPlace)
{
    vtest::AssertCapture capture;
    capture.setReply(-1, true); // a break is asked for; without a debugger execution goes on
    EXPECT_FALSE(VANTU_REPORT(-1, "a < b", "%d items", 3));
    const int reportLine = __LINE__ - 1;
    EXPECT_TRUE(checkPositive(1));
    EXPECT_FALSE(checkPositive(-1));
    const int callerLine = __LINE__ - 1;

    // One report comes from VANTU_REPORT and one from checkPositive(-1); checkPositive(1) stops at
    // its comparison.
    ASSERT_EQ(capture.count(), 2u);
    const auto report = capture.asserts()[0];
    EXPECT_EQ(report.expression, "a < b");
    EXPECT_EQ(report.message, "3 items");
    EXPECT_EQ(report.line, reportLine);
    const auto helper = capture.asserts()[1];
    EXPECT_EQ(helper.expression, "value > 0");
    EXPECT_EQ(helper.category, kAssertCategoryEngineData);
    EXPECT_EQ(helper.line, callerLine);
    EXPECT_NE(helper.file.find("VantuAssertTest.cpp"), std::string::npos);

    // The message of a check that holds is never built.
    int built = 0;
    // Counts how often the message arguments are evaluated: not at all for a check that holds,
    // once for one that fails.
    auto count = [&built] { return ++built; };
    EXPECT_TRUE(VANTU_VERIFY(callerLine > 0, "%d", count()));
    EXPECT_EQ(built, 0);
    EXPECT_FALSE(VANTU_VERIFY(callerLine < 0, "%d", count()));
    EXPECT_EQ(built, 1);
}

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    // The search resumes one character after the last match, so overlapping matches are counted
    // too.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(Assert, DefaultHandlerWithoutAUserLogsAndGoesOn)
{
    // The test run has no user: the ask path answers "No" at once, and its message is written
    // once, on the standard error with the box's text, not also on the standard output.
    static const char file[] = "Default.cpp";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int32_t answer = kAssertAsk;
    const bool result = defaultAssertHandler(&answer, "a == b", 0, "Engine", file, 12, "the message");
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(result);
    EXPECT_EQ(answer, kAssertAsk);
    EXPECT_NE(err.find("ASSERT(a == b)\n\nthe message\n\nFile: Default.cpp\nLine: 12\n"), std::string::npos) << err;
    EXPECT_EQ(occurrences(out + err, "the message"), 1u) << out << err;

    // An answer that breaks shows no box: the block goes to the debug output.
    testing::internal::CaptureStdout();
    answer = kAssertBreak;
    EXPECT_TRUE(defaultAssertHandler(&answer, "a == b", 0, "Engine", file, 12, "the message"));
    const std::string breakOut = testing::internal::GetCapturedStdout();
    // The parts of this block are separated by single line breaks, while the box text above has
    // blank lines between them.
    EXPECT_NE(breakOut.find("ASSERT(a == b)\nthe message\nFile: Default.cpp\nLine: 12\n"), std::string::npos)
        << breakOut;

    testing::internal::CaptureStdout();
    answer = kAssertBreak;
    EXPECT_TRUE(defaultAssertHandler(&answer, "a", 0, "Engine", file, 1, ""));
    answer = kAssertIgnore;
    EXPECT_FALSE(defaultAssertHandler(&answer, "a", 0, "Engine", file, 1, ""));
    const std::string out2 = testing::internal::GetCapturedStdout();
    // The breaking call and the ignored call share one capture, so a second block would make the
    // first and last match differ.
    EXPECT_EQ(out2.find("ASSERT(a)"), out2.rfind("ASSERT(a)")) << "an ignored answer logs nothing";
}

TEST(Assert, ManyThreadsAtOnce)
{
    vtest::AssertCapture capture;
    static const char file[] = "Threads.cpp";
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                assertFailed(600, "x", file, i, "%d", t);
        });
    for (auto& th : threads)
        th.join();
    // Eight threads fire 50 times each at the same 50 lines. The reply leaves ask in place, so no
    // location goes silent and every firing must be recorded: 8 * 50 = 400.
    EXPECT_EQ(capture.count(), 400u);
}

void recordingFatalHandler(const char* expression, const char* file, int32_t line, const char* message)
{
    // Writes to standard error because that is the stream a death test matches.
    fprintf(stderr, "handler:%s|%s|%d|%s\n", expression, file, line, message);
}

TEST(FatalErrorDeathTest, CallsTheHandlerOnceThenAborts)
{
    // The handler is installed inside the statement, so only the child process has it. The pattern
    // also fixes the order: the handler's line comes before the FATAL line.
    EXPECT_DEATH(
        {
            setFatalErrorHandler(&recordingFatalHandler);
            fatalError("x == y", "F.cpp", 9, "code %d", 42);
        },
        "handler:x == y\\|F.cpp\\|9\\|code 42\n(.|\n)*FATAL\\(x == y\\) code 42");
}

TEST(FatalErrorDeathTest, WithoutAHandlerTheReasonStillReachesStandardError)
{
    EXPECT_DEATH(fatalError("alive", "G.cpp", 3, "%s", "gone"), "FATAL\\(alive\\) gone\nFile: G.cpp\nLine: 3");
}

} // namespace
