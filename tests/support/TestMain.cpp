// Test entry: every test process gets its own HOME and XDG folders, no dialog ever waits for a
// user, and a test that leaves the process-wide log open fails the run.

#include "support/BuildPaths.h"
#include "support/TestEnvironment.h"

#include "engine_cpp/2-application/Application.h"
#include "platform/MessageBox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
// Last: Xlib's macros (None, Bool, Status) would rename the names of the headers above.
#include <X11/Xlib.h>

namespace vtest {

namespace {
std::string g_tempRoot;
}

const std::string& tempRoot()
{
    return g_tempRoot;
}

std::string sourceDir()
{
    const char* dir = getenv("VANTU_SOURCE_DIR");
    return dir ? dir : vtest::build::kSourceRoot;
}

std::string outputDir()
{
    const char* dir = getenv("VANTU_TEST_OUTPUT_DIR");
    return dir ? dir : vtest::build::kTestOutputRoot;
}

} // namespace vtest

namespace {

// What every test process runs with unless the caller says otherwise: no sound device, Mesa's
// software rasteriser, no dialog that waits.
void setDefaultEnvironment()
{
    const char* defaults[][2] = {
        {"SDL_AUDIODRIVER", "dummy"},
        {"LIBGL_ALWAYS_SOFTWARE", "1"},
        {"VANTU_NONINTERACTIVE", "1"},
        {"VANTU_SOURCE_DIR", vtest::build::kSourceRoot},
        {"VANTU_TEST_OUTPUT_DIR", vtest::build::kTestOutputRoot},
    };
    for (const auto& entry : defaults)
        setenv(entry[0], entry[1], 0);
}

void makeTempRoot()
{
    namespace fs = std::filesystem;
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantu-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
    {
        perror("mkdtemp");
        exit(2);
    }
    vtest::g_tempRoot = pattern;
    const std::string& root = vtest::g_tempRoot;
    const char* dirs[] = {"home", "home/Documents", "config", "data", "cache", "tmp", "mesa"};
    for (const char* d : dirs)
        fs::create_directories(root + "/" + d);
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (root + "/home/Documents").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    setenv("TMPDIR", (root + "/tmp").c_str(), 1);
    // A session bus that is not there, unless the caller has one: with none named, D-Bus (which
    // SDL opens with every window) forks the whole sanitized program to run dbus-launch, fails,
    // and keeps the buffer it read into, which the leak check at exit then symbolizes every
    // loaded library to match against its suppressions: a third of a GL program's time.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + root + "/no-session-bus").c_str(), 0);
    // A run of many processes shares one folder of Mesa's compiled shaders (ctest names it, in
    // the build folder): each process compiling the same shaders again was most of a GL test's time.
    const char* sharedShaders = getenv("VANTU_TEST_SHADER_CACHE");
    setenv("MESA_SHADER_CACHE_DIR", sharedShaders && *sharedShaders ? sharedShaders : (root + "/mesa").c_str(), 1);
}

// A connection to the test display for the whole run. An X server that resets when its last
// client leaves (Xvfb started without -noreset) refuses the connections made while it resets,
// for some tens of milliseconds: a suite that closes its application, and with it the only
// connection, and at once starts another, found no display now and then. On a desktop the
// other clients keep the server up; here this connection does.
class DisplayHold
{
public:
    DisplayHold()
    {
        const char* display = getenv("DISPLAY");
        if (!display || !*display)
            return;
        // The server may be resetting after the previous test program left.
        constexpr int kTries = 25;
        constexpr useconds_t kPauseUs = 20000;
        for (int i = 0; i < kTries && !m_display; ++i)
        {
            m_display = XOpenDisplay(nullptr);
            if (!m_display)
                usleep(kPauseUs);
        }
    }
    ~DisplayHold()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    DisplayHold(const DisplayHold&) = delete;
    DisplayHold& operator=(const DisplayHold&) = delete;

private:
    Display* m_display = nullptr;
};

// Tests share one process when run together: each must leave the system log as it found it.
class ProcessStateCheck : public testing::EmptyTestEventListener
{
public:
    void OnTestEnd(const testing::TestInfo& test) override
    {
        if (!Vantu::g_SysLogFile && !Vantu::g_SysLogTTY && !Vantu::isSysLogVerbose())
            return;
        fprintf(stderr, "%s.%s left the system log open\n", test.test_suite_name(), test.name());
        Vantu::closeSysLog();
        m_failed = true;
    }
    bool failed() const { return m_failed; }

private:
    bool m_failed = false;
};

} // namespace

int main(int argc, char** argv)
{
    setDefaultEnvironment();
    makeTempRoot();
    plat::setInteractive(false);
    const DisplayHold display;
    testing::InitGoogleTest(&argc, argv);
    ProcessStateCheck* check = new ProcessStateCheck;
    testing::UnitTest::GetInstance()->listeners().Append(check); // owned by the listener list
    int result = RUN_ALL_TESTS();
    if (check->failed())
        result = 1;
    std::error_code ec;
    std::filesystem::remove_all(vtest::g_tempRoot, ec);
    return result;
}

// Tests check that impossible allocations come back as null (or bad_alloc): let the sanitizer's
// allocator return null instead of ending the run.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}
