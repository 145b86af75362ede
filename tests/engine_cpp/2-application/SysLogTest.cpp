/*
 * Drives the process-wide log through its two sinks, a file and the console, and compares what
 * arrives with exact text. A test opens one or both sinks, sends lines through sysLog, then reads
 * the file back while the log is still open, so the checks also need each line to reach the file
 * without a close. Console text is caught with googletest's stdout capture. The sinks, the verbose
 * state and the clock prefix are shared by the whole process, which is why the order of opening
 * and resetting matters. The death test does its logging in a child process and reads the file
 * from the parent.
 */
#include "engine_cpp/2-application/Application.h"

#include "support/AssertCapture.h"
#include "support/SysLogFile.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The log is process-wide: each test closes what it opened (SysLogReset), so the next one
// starts from a closed log even in the same process.
namespace {

// A missing or unreadable file gives an empty string, so a wrong path shows up as a failed
// comparison and not as an exception.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string logPath(const char* name)
{
    return vtest::tempRoot() + "/" + name;
}

TEST(SysLog, NoSinkWritesNothing)
{
    // Nothing is opened here, so no reset guard is needed, but the test relies on finding the log
    // closed.
    testing::internal::CaptureStdout();
    Vantu::sysLog("[app] %s\n", "nowhere");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(Vantu::isSysLogVerbose());
}

TEST(SysLog, TaggedLinesReachFileAndConsoleAlike)
{
    // Declared before any sink opens, so that an ASSERT that returns early still leaves a closed
    // log behind.
    const vtest::SysLogReset reset;
    const std::string path = logPath("tagged.log");
    ASSERT_TRUE(Vantu::openSysLogFile(path.c_str(), false));
    ASSERT_TRUE(Vantu::openSysLogTTY(false));

    testing::internal::CaptureStdout();
    Vantu::sysLog("[app] TimeMgr init\n");
    Vantu::sysLog("[graphics] glewInit()\n");
    Vantu::sysLog("[hwnd] afterPaint()\n");
    // The line break comes from the last argument, not from the format, so the expected text also
    // shows that the log adds no break of its own.
    Vantu::sysLog("[winfilemgr] CreateDirectories failed with \"%s\": %s", "a/b", "Permission denied\n");
    // Many arguments of mixed kinds: each sink must format from its own copy of the list.
    Vantu::sysLog("[app] %s %d %.2f %lld %c %d %d %d %d %d %d %d %d %d %d %s\n", "mix", -7, 2.5, 123456789012LL, 'z', 1,
                  2, 3, 4, 5, 6, 7, 8, 9, 10, "end");
    const std::string console = testing::internal::GetCapturedStdout();

    // One string serves both sinks: 2.5 under %.2f must read 2.50 in each, and the trailing "end"
    // shows that the long argument list was walked to its last entry.
    const std::string expected = "[app] TimeMgr init\n"
                                 "[graphics] glewInit()\n"
                                 "[hwnd] afterPaint()\n"
                                 "[winfilemgr] CreateDirectories failed with \"a/b\": Permission denied\n"
                                 "[app] mix -7 2.50 123456789012 z 1 2 3 4 5 6 7 8 9 10 end\n";
    EXPECT_EQ(readFile(path), expected);
    EXPECT_EQ(console, expected);
}

TEST(SysLog, VerboseFlags)
{
    struct Case
    {
        bool fileFirst;
        bool fileVerbose;
        bool ttyVerbose;
    };
    // Each order of opening from a closed log: closing puts every flag back as a fresh process
    // has it, so the cases need no process of their own.
    for (const Case c : {Case{true, true, false}, Case{true, false, true}, Case{false, false, false},
                         Case{false, true, false}, Case{true, false, false}})
    {
        SCOPED_TRACE(testing::Message() << (c.fileFirst ? "file first" : "console first") << ", file verbose "
                                        << c.fileVerbose << ", console verbose " << c.ttyVerbose);
        const vtest::SysLogReset reset;
        // Fails at once if the reset of the case before left a verbose flag behind.
        ASSERT_FALSE(Vantu::isSysLogVerbose());
        const std::string path = logPath("verbose.log");
        if (c.fileFirst)
        {
            EXPECT_TRUE(Vantu::openSysLogFile(path.c_str(), c.fileVerbose));
            // With one sink open the answer follows that sink alone; the second sink can only add
            // to it. For {true, true, false} it is true after the file opens and stays true once
            // the quiet console joins.
            EXPECT_EQ(Vantu::isSysLogVerbose(), c.fileVerbose);
            EXPECT_TRUE(Vantu::openSysLogTTY(c.ttyVerbose));
        }
        else
        {
            EXPECT_TRUE(Vantu::openSysLogTTY(c.ttyVerbose));
            EXPECT_EQ(Vantu::isSysLogVerbose(), c.ttyVerbose);
            EXPECT_TRUE(Vantu::openSysLogFile(path.c_str(), c.fileVerbose));
        }
        EXPECT_EQ(Vantu::isSysLogVerbose(), c.fileVerbose || c.ttyVerbose);
    }
}

TEST(SysLog, SecondOpenAssertsAndKeepsFirstSink)
{
    const vtest::SysLogReset reset;
    const std::string first = logPath("first.log");
    const std::string second = logPath("second.log");
    // Opened verbose, while the refused second open asks for quiet: the verbose check further down
    // then shows that a refused open changes no flag.
    ASSERT_TRUE(Vantu::openSysLogFile(first.c_str(), true));
    {
        vtest::AssertCapture capture;
        EXPECT_FALSE(Vantu::openSysLogFile(second.c_str(), false));
        // The count is looked up by the text of the asserted expression, so renaming the variable
        // or rewording the assert in the engine means changing this string too.
        EXPECT_EQ(capture.countExpression("g_SysLogFile == 0"), 1u);
        ASSERT_TRUE(Vantu::openSysLogTTY(false));
        EXPECT_FALSE(Vantu::openSysLogTTY(false));
        EXPECT_EQ(capture.countExpression("g_SysLogTTY == 0"), 1u);
    }
    EXPECT_TRUE(Vantu::isSysLogVerbose());
    testing::internal::CaptureStdout();
    Vantu::sysLog("[app] kept\n");
    // A console sink registered twice would print the line twice, so the exact match also covers
    // the refused second console.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[app] kept\n");
    EXPECT_EQ(readFile(first), "[app] kept\n");
    // The refused path must not even be created; a stream on a missing file is not good.
    EXPECT_FALSE(std::ifstream(second).good());
}

TEST(SysLog, OpenFailureLeavesNoFile)
{
    const vtest::SysLogReset reset;
    // The parent folders do not exist, so the open fails. Verbose is requested to show that a
    // failed open does not leave the flag set.
    EXPECT_FALSE(Vantu::openSysLogFile((vtest::tempRoot() + "/missing/dir/x.log").c_str(), true));
    EXPECT_FALSE(Vantu::isSysLogVerbose());
    EXPECT_EQ(Vantu::g_SysLogFile, nullptr);
}

TEST(SysLog, ClockPrefix)
{
    const vtest::SysLogReset reset;
    const std::string path = logPath("clock.log");
    ASSERT_TRUE(Vantu::openSysLogFile(path.c_str(), false));
    Vantu::setSysLogClockPrefix(true);
    Vantu::sysLog("[app] one\n");
    // Sleeps for at least 30 ms, so the second line must show 30 or more both since the first line
    // and since the line before it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Vantu::sysLog("[app] two\n");
    Vantu::sysLog("[app] three\n");

    std::istringstream lines(readFile(path));
    std::string line;
    // The first number runs on from the first line, the second counts from the previous line. The
    // blanks are optional in the pattern because the padding shrinks as the numbers grow.
    const std::regex form(R"(\[clock (\d+) *abs, (\d+) *ms\] \[app\] (\w+))");
    std::vector<std::pair<long, long>> clocks;
    while (std::getline(lines, line))
    {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, form)) << line;
        clocks.emplace_back(std::stol(m[1]), std::stol(m[2]));
    }
    ASSERT_EQ(clocks.size(), 3u);
    // 29 is the length of the whole prefix: 7 for "[clock ", 7 for the padded first number, 5 for
    // "abs, ", 6 for the padded second number and 4 for "ms] ".
    EXPECT_EQ(readFile(path).substr(0, 29), "[clock 0      abs, 0     ms] ");
    EXPECT_GE(clocks[1].first, 30);
    EXPECT_GE(clocks[1].second, 30);
    EXPECT_GE(clocks[2].first, clocks[1].first);
    // The third line follows the second without a sleep, so its step is small while its total
    // keeps growing. This assumes that two calls in a row take less than 30 ms.
    EXPECT_LT(clocks[2].second, 30);
}

TEST(SysLog, LinesFromSeveralThreadsStayWhole)
{
    const vtest::SysLogReset reset;
    const std::string path = logPath("threads.log");
    ASSERT_TRUE(Vantu::openSysLogFile(path.c_str(), false));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 1000; ++i)
                Vantu::sysLog("[app] thread %d line %d\n", t, i);
        });
    // The file may be read only after every thread has finished, or the count would fall short.
    for (auto& t : threads)
        t.join();
    std::istringstream lines(readFile(path));
    std::string line;
    int count = 0;
    // regex_match must cover the whole line, so two lines mixed into one fail here, and 4 threads
    // with 1000 lines each must give 4000 matches.
    const std::regex form(R"(\[app\] thread [0-3] line \d+)");
    while (std::getline(lines, line))
    {
        EXPECT_TRUE(std::regex_match(line, form)) << line;
        ++count;
    }
    EXPECT_EQ(count, 4000);
}

TEST(SysLogDeathTest, FatalErrorReachesTheLogFile)
{
    const std::string path = logPath("fatal.log");
    // The statement runs in a child process, so the parent's log stays closed and no reset is
    // needed. The pattern is a regular expression matched against the child's stderr, hence the
    // escaped parentheses.
    EXPECT_DEATH(
        {
            Vantu::openSysLogFile(path.c_str(), false);
            Vantu::sysLog("[app] before\n");
            VANTU_FATAL("x == 1", "value %d", 2);
        },
        "FATAL\\(x == 1\\) value 2");
    const std::string text = readFile(path);
    // The fatal text must follow the earlier line directly, which shows that both were in the file
    // before the process died.
    EXPECT_NE(text.find("[app] before\nFATAL(x == 1) value 2\nFile: "), std::string::npos) << text;
}

} // namespace
