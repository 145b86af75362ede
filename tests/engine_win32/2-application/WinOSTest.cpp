/*
 * Exercises the system layer with real child processes, real descriptors and scratch files, and
 * checks what comes back: split words, exit codes, stream contents, opened targets and chosen
 * paths. Where a user would be needed, a handler installed through plat records the request and
 * supplies the answer. Those handlers are process-wide and capture locals by reference, so each
 * test that sets one clears it before it ends. Helpers at the top run a command to its end and
 * redirect this process's own streams around a callback.
 */
#include "engine_win32/2-application/WinOS.h"

#include "engine_win32/2-application/WinBrowserMgr.h"
#include "platform/FileDialog.h"
#include "platform/Process.h"
#include "platform/Shell.h"

#include "support/AssertCapture.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace Vantu;

// Creates the directory but not the file, so a returned path may name something that does not
// exist.
std::string scratch(const std::string& name)
{
    const std::string dir = vtest::tempRoot() + "/os";
    fs::create_directories(dir);
    return dir + "/" + name;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs f with this process's standard output and error going to files; returns what reached them.
template <class F>
std::pair<std::string, std::string> captureStreams(F&& f)
{
    // Text buffered earlier would otherwise be written into the capture files.
    fflush(stdout);
    fflush(stderr);
    const std::string outPath = scratch("stdout.txt");
    const std::string errPath = scratch("stderr.txt");
    const int savedOut = dup(1);
    const int savedErr = dup(2);
    // Close-on-exec keeps this extra descriptor out of child processes. The copies that dup2 puts
    // on 1 and 2 do not carry the flag, so children still inherit the redirected streams.
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    f();
    // Must come before the streams are restored, or text still buffered from f would go to the
    // real output. A failed expectation inside f also prints into the captured file.
    fflush(stdout);
    fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    close(out);
    close(err);
    return {readAll(outPath), readAll(errPath)};
}

// Returns -1 when the process did not start. The starting value -2 differs from that, so a wait
// that never wrote a code can be told apart.
int32_t runToEnd(const char* commandLine, uint32_t flags = 0)
{
    ProcessHandle process = startProcess(commandLine, flags);
    EXPECT_NE(process, nullptr) << commandLine;
    if (!process)
        return -1;
    int32_t code = -2;
    EXPECT_TRUE(waitForProcess(process, &code, WAIT_INFINITE));
    closeHandle(process);
    return code;
}

TEST(WinOSTest, SplitsCommandLinesLikeTheWindowsRunTime)
{
    struct Case
    {
        const char* line;
        std::vector<std::string> words;
    };
    // Backslashes count only in front of a quote: two become one and the quote still opens a
    // quoted part, three become one plus a literal quote. In C:\dir\file they stay as they are.
    // Quotes inside a word join it, so a"b c"d is the single word ab cd, and a pair of quotes
    // alone gives an empty word.
    const Case cases[] = {
        {"prog a  b\tc", {"prog", "a", "b", "c"}},
        {R"(prog "two words" x)", {"prog", "two words", "x"}},
        {R"(prog a"b c"d)", {"prog", "ab cd"}},
        {R"(prog "")", {"prog", ""}},
        {R"(prog \"q\")", {"prog", "\"q\""}},
        {R"(prog a\\"b c")", {"prog", "a\\b c"}},
        {R"(prog a\\\"b)", {"prog", "a\\\"b"}},
        {R"(prog C:\dir\file)", {"prog", "C:\\dir\\file"}},
        {"prog a; touch x | y $(z)", {"prog", "a;", "touch", "x", "|", "y", "$(z)"}},
        {"   ", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plat::splitCommandLine(c.line), c.words) << c.line;
}

TEST(WinOSTest, StartsAProcessAndReadsItsExitStatus)
{
    EXPECT_EQ(runToEnd(R"(sh -c "exit 3")"), 3);
    EXPECT_EQ(runToEnd("true"), 0);
    // The shell kills itself, and death by a signal is reported as 128 plus its number, 143 for
    // SIGTERM.
    EXPECT_EQ(runToEnd(R"(sh -c "kill -TERM $$")"), 128 + SIGTERM);

    // The words reach the program as they stand: no shell reads them.
    const std::string marker = scratch("not-created");
    const std::string args = scratch("args.txt");
    // The inner sh prints each argument followed by a bar. The second sh only fills $0; the
    // semicolon, touch and the marker path follow as plain arguments. Had a shell read the whole
    // line, touch would have created the marker.
    const std::string command = "sh -c \"printf '%s|' \\\"$@\\\" > " + args + "\" sh \"a b\" \"q\\\"uote\" ; touch " +
                                marker;
    EXPECT_EQ(runToEnd(command.c_str()), 0);
    EXPECT_EQ(readAll(args), "a b|q\"uote|;|touch|" + marker + "|");
    EXPECT_FALSE(fs::exists(marker));

    // A program that cannot be found shows up as a null handle at the start, not as an exit code
    // later.
    EXPECT_EQ(startProcess("vantu-no-such-program", 0), nullptr);
    EXPECT_EQ(startProcess("", 0), nullptr);
    EXPECT_FALSE(runProcess("vantu-no-such-program"));
}

TEST(WinOSTest, WaitsWithATimeOutAndWatchesARunningProcess)
{
    ProcessHandle process = startProcess("sleep 30", 0);
    ASSERT_NE(process, nullptr);
    // Any value other than -1 works here: it proves that a timed-out wait overwrites the code.
    int32_t code = 7;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(waitForProcess(process, &code, 0));
    EXPECT_FALSE(waitForProcess(process, &code, 50));
    // Far below the 30 seconds the child sleeps, so a wait that ignored its time-out would fail
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(code, -1);
    EXPECT_TRUE(isProcessRunning(process));

    kill(plat::getProcessId(process), SIGKILL);
    EXPECT_TRUE(waitForProcess(process, &code, 10000));
    EXPECT_EQ(code, 128 + SIGKILL);
    EXPECT_FALSE(isProcessRunning(process));
    closeHandle(process);

    // A failed wait is not a success.
    vtest::AssertCapture capture;
    code = 7;
    EXPECT_FALSE(waitForProcess(nullptr, &code, 0));
    EXPECT_EQ(code, -1);
    EXPECT_FALSE(isProcessRunning(nullptr));
    // The two calls on a null handle raise two asserts in total.
    EXPECT_EQ(capture.countExpression("false"), 2u);
}

TEST(WinOSTest, ChildStreamsFollowTheFlagsAndOursStayOpen)
{
    const auto streams = captureStreams([] {
        EXPECT_EQ(runToEnd(R"(sh -c "echo out1; echo err1 >&2")"), 0);
        // Only standard output is silenced, so err2 still arrives while out2 does not.
        EXPECT_EQ(runToEnd(R"(sh -c "echo out2; echo err2 >&2")", START_PROCESS_NO_STDOUT), 0);
        EXPECT_EQ(runToEnd(R"(sh -c "echo out3; echo err3 >&2")",
                           START_PROCESS_NO_STDOUT | START_PROCESS_NO_STDERR | START_PROCESS_HIDE_WINDOW),
                  0);
        // Both of this process's streams are still there after the children.
        EXPECT_NE(fcntl(1, F_GETFD), -1);
        EXPECT_NE(fcntl(2, F_GETFD), -1);
        printf("parent\n");
        fprintf(stderr, "parent\n");
    });
    EXPECT_EQ(streams.first, "out1\nparent\n");
    EXPECT_EQ(streams.second, "err1\nerr2\nparent\n");

    // No standard input, and no other descriptor of this process.
    const int kept = open("/dev/null", O_RDONLY);
    ASSERT_GE(kept, 3);
    const std::string check = "sh -c \"[ ! -e /proc/self/fd/" + std::to_string(kept) + " ] && ! read x\"";
    EXPECT_EQ(runToEnd(check.c_str()), 0);
    close(kept);
}

TEST(WinOSTest, OpensOnlyAddressesAndExistingFiles)
{
    std::vector<std::string> opened;
    plat::setOpenHandler([&](const std::string& target) {
        opened.push_back(target);
        return true;
    });
    const std::string document = scratch("-document.txt");
    std::ofstream(document) << "text";

    WinBrowserMgr browser;
    EXPECT_EQ(BrowserMgr::getSingleton(), &browser);
    struct Case
    {
        std::string target;
        bool accepted;
    };
    // Web and mail addresses pass whatever the case of the scheme, and so does the path of an
    // existing file. A scheme with nothing after it, blanks or line breaks, other schemes and bare
    // words are refused.
    const Case cases[] = {
        {"https://example.org/p?q=\xC3\xA9", true},
        {"HTTP://example.org", true},
        {"mailto:someone@example.org", true},
        {document, true},
        {"https://", false},
        {"https://example.org/a b", false},
        {"https://example.org/\nx", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"calc", false},
        {"a;rm -rf ~", false},
        {scratch("missing.txt"), false},
        {"", false},
    };
    for (const Case& c : cases)
    {
        opened.clear();
        EXPECT_EQ(browser.openURL(c.target.c_str()), c.accepted) << c.target;
        // A refused target must not reach the handler at all, so the count is checked as well as
        // the result.
        EXPECT_EQ(opened.size(), c.accepted ? 1u : 0u) << c.target;
    }
    EXPECT_FALSE(browser.openURL(nullptr));

    opened.clear();
    EXPECT_TRUE(openWithShell(document.c_str()));
    EXPECT_FALSE(openWithShell("https://example.org/a b"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], document);

    // Without a user and without a handler nothing is started.
    plat::setOpenHandler({});
    EXPECT_FALSE(openWithShell(document.c_str()));
}

TEST(WinOSTest, SaveDialogGetsTheDefaultPathAndExtension)
{
    std::vector<plat::FileDialogRequest> requests;
    std::string answer;
    // The answer is read when a dialog is requested, so assigning it before a call decides what
    // that call gets.
    plat::setFileDialogHandler([&](const plat::FileDialogRequest& request) {
        requests.push_back(request);
        return answer;
    });

    answer = "/home/me/saves/slot1";
    // The default path is split at its last separator after backslashes become slashes, giving
    // dir/sub and file.txt. The leading dot is dropped from the extension, which is then added to
    // slot1 because the answer has none.
    EXPECT_EQ(showSaveFileDialog("dir\\sub/file.txt", ".json"), "/home/me/saves/slot1.json");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].save);
    EXPECT_EQ(requests[0].folder, "dir/sub");
    EXPECT_EQ(requests[0].fileName, "file.txt");
    EXPECT_EQ(requests[0].defaultExtension, "json");
    ASSERT_EQ(requests[0].filters.size(), 1u);
    EXPECT_EQ(requests[0].filters[0].pattern, "*.json");

    answer = "C:\\saves\\slot.dat";
    // An answer with its own extension keeps it, so json is not appended to slot.dat.
    EXPECT_EQ(showSaveFileDialog("name", "json"), "C:/saves/slot.dat");
    EXPECT_EQ(requests[1].folder, "");
    EXPECT_EQ(requests[1].fileName, "name");

    answer = "";
    EXPECT_EQ(showSaveFileDialog("a/b", "json"), "");

    // With no user the dialog is not shown: cancelled at once.
    plat::setFileDialogHandler({});
    EXPECT_EQ(showSaveFileDialog("a/b", "json"), "");
    plat::FileDialogRequest open;
    EXPECT_EQ(plat::showFileDialog(open), "");
}

TEST(WinOSTest, SmallServices)
{
    const auto streams = captureStreams([] {
        showWarningBox("Careful", "Warning caption");
        showInfoBox("Done", "Info caption");
        outputDebugText("debug text\n");
    });
    EXPECT_NE(streams.second.find("Warning caption\nCareful"), std::string::npos) << streams.second;
    EXPECT_NE(streams.second.find("Info caption\nDone"), std::string::npos) << streams.second;
    // An exact match, so the two boxes must write nothing to standard output.
    EXPECT_EQ(streams.first, "debug text\n");

    char* text = getSystemErrorText(ENOENT);
    EXPECT_STREQ(text, strerror(ENOENT));
    freeSystemErrorText(text);
    freeSystemErrorText(nullptr);

    // A source too long for the buffer is cut and terminated.
    char path[MAX_PATH_LENGTH + 8];
    memset(path, 'x', sizeof(path));
    const std::string source(300, 'p');
    copyPath(path, source.c_str());
    EXPECT_EQ(strlen(path), MAX_PATH_LENGTH - 1);
    EXPECT_EQ(path[MAX_PATH_LENGTH], 'x');

    srand(5);
    // Qualified because the using directive puts this rand beside the one from the C library.
    const int first = Vantu::rand();
    srand(5);
    EXPECT_EQ(Vantu::rand(), first);
}

} // namespace
