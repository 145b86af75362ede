// The crash handler is only ever installed in forked children (death tests): the test runner
// keeps its own and the sanitizers' signal handlers.

#include "rs/CrashHandler.h"

#include "platform/MessageBox.h"
#include "rs/Framework.h"
#include "rs/SystemHelpers.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__, while Clang can be asked through __has_feature. That question
// needs its own nested #if, because a preprocessor without __has_feature cannot parse the call
// even behind a defined() test.
#define VANTU_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTU_TEST_ASAN 1
#endif
#endif
#ifdef VANTU_TEST_ASAN
namespace crashtest {
// Off until crashTestInsideMalloc sets it, so the allocations of the setup pass. It is never
// cleared, so an allocation made by the crash handler would meet the same fault.
volatile bool g_faultInMalloc = false;
__attribute__((noinline)) void crashTestMallocHook();
} // namespace crashtest

// The sanitizer's allocator calls this on every allocation (its own is an empty weak default).
extern "C" void __sanitizer_malloc_hook(const volatile void*, size_t)
{
    if (crashtest::g_faultInMalloc)
        crashtest::crashTestMallocHook();
}
#endif

// Exported and never inlined, so the dump's stack can name them.
namespace crashtest {

// Address 16 lies in the first page, which Linux leaves unmapped in a normal process, so a write
// there raises SIGSEGV. Access through volatile keeps the compiler from dropping the write.
volatile int* const kBadAddress = reinterpret_cast<volatile int*>(uintptr_t{16});
// Volatile, so the compiler cannot see the zero and has to leave the division to run time.
volatile int g_zero = 0;
volatile bool g_recurse = true;

__attribute__((noinline)) void crashTestSegfault()
{
    *kBadAddress = 1;
}

__attribute__((noinline)) void crashTestAbort()
{
    abort();
}

// A real division, not the sanitizer's report of it.
__attribute__((noinline, no_sanitize_undefined)) void crashTestDivide()
{
    volatile int n = 7;
    n = n / g_zero;
}

__attribute__((noinline)) void crashTestIllegal()
{
    // On x86 this becomes an undefined instruction, which the kernel reports as SIGILL.
    __builtin_trap();
}

__attribute__((noinline)) int crashTestOverflow(int depth)
{
    volatile char pad[2048];
    pad[depth % sizeof(pad)] = static_cast<char>(depth);
    // The addition after the call needs this frame's pad, so the call cannot become a jump that
    // reuses the frame. With 2048 bytes or more in each frame, the 1 MiB stack set in crashInChild
    // is full after at most 512 calls.
    if (g_recurse)
        return crashTestOverflow(depth + 1) + pad[0];
    return pad[0];
}

__attribute__((noinline)) void crashTestBus(const char* folder)
{
    const std::string path = std::string(folder) + "/empty-mapped";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    // Mapping a page beyond the end of a file succeeds; it is the access that fails, and with
    // SIGBUS, not SIGSEGV, because the mapping exists but no file data lies behind it. O_TRUNC
    // above keeps the file empty if it was there before.
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    static_cast<volatile char*>(page)[0] = 1; // past the end of an empty file
}

#ifdef VANTU_TEST_ASAN
__attribute__((noinline)) void crashTestMallocHook()
{
    *kBadAddress = 2;
}
#endif

// Faults inside the allocator: a handler that allocated would fault again and die by the
// signal instead of writing its dump.
__attribute__((noinline)) void crashTestInsideMalloc()
{
#ifdef VANTU_TEST_ASAN
    g_faultInMalloc = true;
    // The volatile pointer keeps the compiler from removing the malloc and free as a pair without
    // effect, which would remove the crash too.
    void* volatile p = malloc(64);
    free(p);
#else
    // Without the sanitizer there is no hook, so free gets an address it never handed out. It
    // looks for its bookkeeping beside address 16, in unmapped memory, and faults in its own code.
    free(const_cast<int*>(kBadAddress));
#endif
}

} // namespace crashtest

namespace {

// 10:07:03 UTC.
constexpr time_t kCrashTime = 10 * 3600 + 7 * 60 + 3;
// The name carries minute and second without leading zeros and leaves out the hour, so 10:07:03
// gives 7_3.
constexpr const char* kDumpName = "crashdump_7_3.xml";
constexpr unsigned kChildTimeoutSeconds = 30;

time_t fixedClock()
{
    return kCrashTime;
}

enum class Crash
{
    Segfault,
    Abort,
    Divide,
    Illegal,
    Overflow,
    Bus,
    InsideMalloc,
};

// Emptied first, so that a dump left by an earlier run cannot satisfy a test or push the new one
// to another name.
std::string freshFolder(const std::string& name)
{
    const std::string folder = vtest::tempRoot() + "/crash-" + name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The child's side: the handler, a clock at 10:07:03 and a deadline, then the crash.
void crashInChild(Crash crash, const std::string& folder)
{
    // The dump goes to the folder in TMPDIR, and UTC keeps the minute in its name free of the
    // machine's time zone. Both are set in the child, so the parent's environment stays as it is.
    setenv("TMPDIR", folder.c_str(), 1);
    setenv("TZ", "UTC", 1);
    rs::setCrashClock(&fixedClock);
    if (crash == Crash::Overflow)
    {
        // A small stack, whatever the limit of the run.
        constexpr rlim_t kStackLimit = 1024 * 1024;
        struct rlimit limit
        {
        };
        // Reads the limits first so that the hard limit is handed back unchanged and only the soft
        // one drops. The kernel checks the soft limit as the stack grows, so it takes effect on
        // the stack already in use.
        getrlimit(RLIMIT_STACK, &limit);
        limit.rlim_cur = kStackLimit;
        setrlimit(RLIMIT_STACK, &limit);
    }
    // No box: the text goes to standard error, where the test reads it.
    plat::setInteractive(false);
    // The fork copies the parent's flag, and with the flag set the install call would do nothing.
    rs::crashHandlersInstalled = false;
    rs::installCrashHandlers();
    // A hang fails the test by SIGALRM instead of stopping the run.
    alarm(kChildTimeoutSeconds);
    switch (crash)
    {
    case Crash::Segfault: crashtest::crashTestSegfault(); break;
    case Crash::Abort: crashtest::crashTestAbort(); break;
    case Crash::Divide: crashtest::crashTestDivide(); break;
    case Crash::Illegal: crashtest::crashTestIllegal(); break;
    case Crash::Overflow: crashtest::crashTestOverflow(0); break;
    case Crash::Bus: crashtest::crashTestBus(folder.c_str()); break;
    case Crash::InsideMalloc: crashtest::crashTestInsideMalloc(); break;
    }
    // Reached only if the crash did not end the process. 100 is none of the expected signal
    // numbers, so the parent sees a failure, and _exit skips the exit handlers copied from the
    // test runner.
    _exit(100);
}

// One row of the signal table. The label names both the test instance and its folder, signal is
// also the expected exit status, and function is the name looked for in the dump's stack.
struct CrashCase
{
    const char* label;
    Crash crash;
    int signal;
    const char* signalName;
    const char* function;
};

class CrashDump : public testing::TestWithParam<CrashCase>
{
};

TEST_P(CrashDump, ChildLeavesACompleteDumpAndExitsWithTheSignalNumber)
{
    // The fast style forks at the EXPECT_EXIT, so the child goes on from the state built here. The
    // threadsafe style would start the binary again and run the test from its top, including the
    // emptying of the folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    const CrashCase& c = GetParam();
    const std::string folder = freshFolder(c.label);
    // The handler ends the process with the signal's number as exit status instead of letting the
    // signal kill it, hence ExitedWithCode. The pattern is matched against the child's standard
    // error.
    EXPECT_EXIT(crashInChild(c.crash, folder), testing::ExitedWithCode(c.signal),
                "The game has encountered a fatal error\nver \nCrash dump saved at \n[^\n]*/crashdump_7_3\\.xml");

    const std::string path = folder + "/" + kDumpName;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << "no dump at " << path;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The dump text of this process so far, ended by the child's own dump.
    const std::string whole = readFile(path);
    // The dump text grows over the life of a process and the fork copies it, so dumps the parent
    // wrote earlier stand before the child's. The last XML header is where the child's own begins.
    const size_t own = whole.rfind("<?xml ");
    ASSERT_NE(own, std::string::npos);
    const std::string dump = whole.substr(own);
    const std::string head = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><signal_name>\n") + c.signalName +
                             "\n</signal_name>\n<signal_num>\n" + std::to_string(c.signal) +
                             "\n</signal_num>\n<user_context>\n\n</user_context>\n<game_version>\n\n</game_version>\n"
                             "<timestamp>\n";
    EXPECT_EQ(dump.substr(0, head.size()), head) << dump.substr(0, 400);
    for (const char* element :
         {"<now>\n", "<kr>\n", "<dfr>\n", "<stack_top>\n", "</stack_top>\n<stack_context>\nSymInit: "})
        EXPECT_NE(dump.find(element), std::string::npos) << element;
    const std::string tail = "</stack_context>\n";
    ASSERT_GE(dump.size(), tail.size());
    EXPECT_EQ(dump.substr(dump.size() - tail.size()), tail) << "the dump is cut";
    // The crashing function, among the frames after the handler's own.
    const size_t top = dump.find("<stack_top>\n");
    const size_t context = dump.find("<stack_context>\n");
    // A missing name gives npos, the largest value, so the comparison fails both when the function
    // is absent and when it appears only after the stack top.
    const size_t function = dump.find(c.function, top);
    EXPECT_LT(function, context) << dump.substr(top, context - top);
}

// The overflow and malloc rows end in SIGSEGV just as the plain fault does; the function column
// tells the three apart. Labels become part of the test names, so they must be unique and purely
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Signals, CrashDump,
    testing::Values(CrashCase{"segfault", Crash::Segfault, SIGSEGV, "SIGSEGV", "crashTestSegfault"},
                    CrashCase{"abort", Crash::Abort, SIGABRT, "SIGABRT", "crashTestAbort"},
                    CrashCase{"divide", Crash::Divide, SIGFPE, "SIGFPE", "crashTestDivide"},
                    CrashCase{"illegal", Crash::Illegal, SIGILL, "SIGILL", "crashTestIllegal"},
                    CrashCase{"overflow", Crash::Overflow, SIGSEGV, "SIGSEGV", "crashTestOverflow"},
                    CrashCase{"bus", Crash::Bus, SIGBUS, "SIGBUS", "crashTestBus"},
                    CrashCase{"malloc", Crash::InsideMalloc, SIGSEGV, "SIGSEGV", "crashTestInsideMalloc"}),
    [](const testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.label); });

TEST(CrashHandler, AnUnwritableDumpIsReportedAsNotWritten)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    // Only the parent of this folder exists. The handler does not create the missing one: it
    // reports the failure and still exits with the signal's number.
    const std::string missing = freshFolder("unwritable") + "/missing";
    EXPECT_EXIT(crashInChild(Crash::Segfault, missing), testing::ExitedWithCode(SIGSEGV),
                "ver \nCrash dump could not be written at \n[^\n]*/missing/crashdump_7_3\\.xml");
}

// What the child installs: the Linux signal numbers, reset on entry, an alternate stack.
void checkInstallation()
{
    rs::crashHandlersInstalled = false;
    rs::installCrashHandlers();
    int failures = 0;
    for (int signal : {SIGABRT, SIGSEGV, SIGILL, SIGFPE, SIGBUS})
    {
        struct sigaction action
        {
        };
        sigaction(signal, nullptr, &action);
        const bool ours = action.sa_handler == &rs::onCrashSignal;
        // SA_RESETHAND puts the default action back on entry, so a second fault of that kind ends
        // the process instead of entering the handler again. SA_ONSTACK is what makes a stack
        // overflow reportable, as a full stack has no room for the handler's frame.
        const bool flags = (action.sa_flags & SA_RESETHAND) && (action.sa_flags & SA_ONSTACK);
        // Signals in the mask wait while the handler runs, so an abort arriving meanwhile does not
        // start a second dump inside the first.
        const bool masked = sigismember(&action.sa_mask, SIGSEGV) && sigismember(&action.sa_mask, SIGABRT);
        if (!ours || !flags || !masked)
        {
            fprintf(stderr, "signal %d: handler %d flags %d mask %d\n", signal, ours, flags, masked);
            ++failures;
        }
    }
    // 22 is SIGABRT on another system; here it is a job-control signal and stays untouched.
    struct sigaction ttou
    {
    };
    sigaction(SIGTTOU, nullptr, &ttou);
    if (ttou.sa_handler == &rs::onCrashSignal)
        ++failures;
    stack_t alt{};
    // A null first argument only queries. SS_DISABLE in the answer means that no alternate stack
    // is set.
    sigaltstack(nullptr, &alt);
    if ((alt.ss_flags & SS_DISABLE) || alt.ss_size < 64 * 1024)
        ++failures;
    // Installed once: a second call changes nothing.
    rs::installCrashHandlers();
    // The exit status carries the number of failed checks, so the parent's expected 0 means that
    // none failed.
    _exit(failures);
}

TEST(CrashHandler, InstallsOnceForTheLinuxSignalsWithResetAndAlternateStack)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(checkInstallation(), testing::ExitedWithCode(0), "");
}

TEST(CrashHandler, SignalNamesAndFileNames)
{
    EXPECT_STREQ(rs::crashSignalName(SIGSEGV), "SIGSEGV");
    EXPECT_STREQ(rs::crashSignalName(SIGABRT), "SIGABRT");
    EXPECT_STREQ(rs::crashSignalName(SIGBUS), "SIGBUS");
    // A null name is the answer for a signal outside the handled ones, and it makes the dump leave
    // out its signal_name element.
    EXPECT_EQ(rs::crashSignalName(SIGTTOU), nullptr);
    EXPECT_EQ(rs::crashSignalName(0), nullptr);
    char name[64];
    rs::crashDumpFileName(kCrashTime, name, sizeof(name));
    EXPECT_STREQ(name, "crashdump_7_3.xml");
    rs::crashDumpFileName(59 * 60 + 59, name, sizeof(name));
    EXPECT_STREQ(name, "crashdump_59_59.xml");
}

// The dump text written since a mark.
class DumpText
{
public:
    // All dumps of a process go into one growing text, so the object has to exist before the write
    // it is to isolate. added() returns a copy, which later dumps do not change.
    DumpText() : m_start(rs::crashDumpText().size()) {}
    std::string added() const { return std::string(rs::crashDumpText().substr(m_start)); }

private:
    size_t m_start;
};

TEST(CrashHandler, StackTextIsSplitAtTheWalkersMarker)
{
    const std::string marker = rs::kCallStackMarker;
    struct Row
    {
        std::string stack;
        std::string expected;
    };
    // Without the marker the whole text goes into full_stack, escaped and with its backslashes
    // kept. With it, what follows the marker becomes stack_top and what precedes it stack_context,
    // backslashes turn into slashes and the marker itself disappears. A second marker ends the top
    // part: in the third row " dropped" appears nowhere.
    const Row rows[] = {
        {"no marker C:\\x\n<frame> & more\n",
         "<full_stack>\nno marker C:\\x\n&lt;frame&gt; &amp; more\n\n</full_stack>\n"},
        {"ctx\\a\n/src/" + marker + " (12): walk\nf\\b\n",
         "<stack_top>\n (12): walk\nf/b\n\n</stack_top>\n<stack_context>\nctx/a\n/src/\n</stack_context>\n"},
        {"c\n" + marker + " top\n" + marker + " dropped\n",
         "<stack_top>\n top\n\n</stack_top>\n<stack_context>\nc\n\n</stack_context>\n"},
        {"", "<full_stack>\n\n</full_stack>\n"},
    };
    for (const Row& row : rows)
    {
        DumpText text;
        rs::writeCrashStackElements(row.stack);
        EXPECT_EQ(text.added(), row.expected) << row.stack;
    }
}

TEST(CrashHandler, DumpCarriesEscapedLogsAndContextsAndItsStack)
{
    const std::string folder = freshFolder("direct");
    setenv("TMPDIR", folder.c_str(), 1);
    rs::crashUserContext = "level <3> & boss";
    rs::gameVersion = "1.2";
    // The visitor takes a length, so the terminator is subtracted from sizeof. The %d in the first
    // log has to come out as written, which shows that log text is not used as a format string.
    rs::setCrashLogSource([](rs::CrashLogVisitor visit, void* context) {
        const char first[] = "score %d </log>";
        visit(first, sizeof(first) - 1, context);
        visit("second", 6, context);
    });
    DumpText text;
    const bool written = rs::writeCrashDump(std::string("crashdump_1_2.xml"), 99);
    // Everything global is put back before the first ASSERT, since a failed ASSERT leaves the test
    // at once and would hand these settings to later tests.
    rs::setCrashLogSource(nullptr);
    rs::crashUserContext = "";
    rs::gameVersion = "";
    setenv("TMPDIR", (vtest::tempRoot() + "/tmp").c_str(), 1);
    ASSERT_TRUE(written);
    EXPECT_EQ(std::string(rs::lastCrashDumpPath()), folder + "/crashdump_1_2.xml");
    // A backward search from position 0 can match only at the start, so the check below compares a
    // prefix.
    const std::string dump = text.added();
    // An unnamed signal has no signal_name.
    EXPECT_EQ(dump.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?><signal_num>\n99\n</signal_num>\n"
                         "<user_context>\nlevel &lt;3&gt; &amp; boss\n</user_context>\n"
                         "<game_version>\n1.2\n</game_version>\n"
                         "<log>\nscore %d &lt;/log&gt;\n</log>\n<log>\nsecond\n</log>\n<timestamp>\n",
                         0),
              0u)
        << dump.substr(0, 400);
    EXPECT_NE(dump.find("writeCrashDump"), std::string::npos) << "the writer's own frame is not in the stack";
    // The file holds the whole dump text.
    EXPECT_EQ(readFile(folder + "/crashdump_1_2.xml"), std::string(rs::crashDumpText()));
}

TEST(CrashHandler, DumpFileIsNewNeverALinkAndNeverACutPath)
{
    const std::string folder = freshFolder("files");
    // The slash at the end must not be doubled: the path expected below has a single one.
    setenv("TMPDIR", (folder + "/").c_str(), 1);
    const std::string victim = folder + "/victim.txt";
    std::ofstream(victim) << "keep";
    std::filesystem::create_symlink(victim, folder + "/crashdump_7_3.xml");
    // With the link on the plain name and an older dump on suffix 1, the writer has to move on to
    // suffix 2 and leave both as they are.
    std::ofstream(folder + "/crashdump_7_3_1.xml") << "older dump";

    ASSERT_TRUE(rs::writeCrashDump("crashdump_7_3.xml", SIGSEGV));
    EXPECT_EQ(readFile(victim), "keep");
    EXPECT_EQ(readFile(folder + "/crashdump_7_3_1.xml"), "older dump");
    EXPECT_EQ(std::string(rs::lastCrashDumpPath()), folder + "/crashdump_7_3_2.xml");
    struct stat st;
    // lstat does not follow links, so a regular file here means that the name itself is no link.
    ASSERT_EQ(lstat((folder + "/crashdump_7_3_2.xml").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A folder so deep that folder and name exceed the path buffer: nothing is written, not even
    // under a shortened name.
    std::string deep = folder;
    // The loop ends at 1010 characters or more, and a slash with the 17-character file name brings
    // the path to at least 1028. Each step adds a folder name of 100 characters, well under the
    // usual limit of 255 for one name, so the folder itself can be created.
    while (deep.size() < 1010)
        deep += "/" + std::string(100, 'd');
    std::filesystem::create_directories(deep);
    setenv("TMPDIR", deep.c_str(), 1);
    EXPECT_FALSE(rs::writeCrashDump("crashdump_7_3.xml", SIGSEGV));
    EXPECT_TRUE(std::filesystem::is_empty(deep));

    setenv("TMPDIR", (folder + "/missing").c_str(), 1);
    EXPECT_FALSE(rs::writeCrashDump("crashdump_7_3.xml", SIGSEGV));
    setenv("TMPDIR", (vtest::tempRoot() + "/tmp").c_str(), 1);
}

} // namespace
