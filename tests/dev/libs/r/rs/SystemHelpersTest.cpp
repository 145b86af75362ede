/*
 * Checks the system helpers from the caller's side: the call stack report, the per-user data
 * folders, opening a document and the debugger break. The stack tests push a string through three
 * nested functions and then look for their names in the text that comes back. The folder and
 * opening tests swap process-wide state, the environment and the desktop's open handler, and put
 * it back before their locals go. Results are judged by returned text, codes and files on disk.
 */
#include "rs/SystemHelpers.h"

#include "platform/Shell.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// Exported and never inlined, so the walk can name them.
namespace stacktest {

__attribute__((noinline)) void level3(std::string& out)
{
    rs::getCallStack(out);
    // An empty asm statement after the call keeps it from being a tail call. As a jump it would
    // leave no frame for this function, and the walk could not name it.
    asm volatile("");
}

__attribute__((noinline)) void level2(std::string& out)
{
    level3(out);
    asm volatile("");
}

__attribute__((noinline)) void level1(std::string& out)
{
    level2(out);
    asm volatile("");
}

} // namespace stacktest

namespace {

// A final newline adds no empty entry: "a\nb\n" gives two lines. The sizes measured on the result
// leave the newline out.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

TEST(SystemHelpers, CallStackNamesTheCallersInOrderAfterTheReportHeader)
{
    std::string stack;
    stacktest::level1(stack);
    const std::vector<std::string> all = lines(stack);
    ASSERT_GE(all.size(), 5u);
    // rfind with position 0 tries only the start of the line, so a result of 0 means the line
    // starts with this text.
    EXPECT_EQ(all[0].rfind("SymInit: Symbol-SearchPath: '", 0), 0u) << all[0];
    EXPECT_EQ(all[1].rfind("OS-Version: ", 0), 0u) << all[1];
    EXPECT_NE(stack.find("vantu_tests:vantu_tests (0x"), std::string::npos) << "no module line for the program";
    for (const std::string& line : all)
        EXPECT_LE(line.size(), 1023u);
    EXPECT_EQ(stack.back(), '\n');

    // The walker's own frame carries the marker, and the frames follow it.
    const size_t marker = stack.find(rs::kCallStackMarker);
    ASSERT_NE(marker, std::string::npos);
    // Positions in the text stand for the order of the frames: the innermost function, level3, has
    // to come before its caller level2, and that before level1.
    const size_t l3 = stack.find("stacktest::level3(");
    const size_t l2 = stack.find("stacktest::level2(");
    const size_t l1 = stack.find("stacktest::level1(");
    ASSERT_NE(l3, std::string::npos) << stack;
    EXPECT_LT(marker, l3);
    EXPECT_LT(l3, l2);
    EXPECT_LT(l2, l1);
    EXPECT_NE(stack.find("rs::getCallStack("), std::string::npos);
}

// Sets or removes environment variables for one scope.
class EnvGuard
{
public:
    // Records the old value before changing it; a null value removes the variable. The old value
    // is copied into a string because setenv may overwrite what getenv returned, and nullopt keeps
    // "was not set" apart from "was empty".
    void set(const char* name, const char* value)
    {
        const char* old = getenv(name);
        m_saved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvGuard()
    {
        // Undone last to first: a name set twice has two records, and the older one, holding the
        // value from before the guard, must be written last.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
        {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// Reaches the kit's notifications directly, with texts longer than a line.
class ProbeWalker : public StrStackWalker
{
public:
    using StrStackWalker::onDbgHelpErr;
    using StrStackWalker::onLoadModule;
    using StrStackWalker::onSymInit;
};

// Every line of the report ends its line, however long its parts, so none runs into the next.
TEST(SystemHelpers, CallStackLinesKeepTheirLineEndWhenCut)
{
    const std::string huge(3000, 'u');
    {
        // The inner block ends the guard, so USER has its old value again before the second half
        // runs.
        EnvGuard env;
        env.set("USER", huge.c_str());
        std::string stack;
        stacktest::level1(stack);
        const std::vector<std::string> all = lines(stack);
        ASSERT_GE(all.size(), 2u);
        EXPECT_EQ(all[0].rfind("SymInit: Symbol-SearchPath: '', symOptions: 0, UserName: 'uuu", 0), 0u);
        // 1022 characters plus the newline make 1023, so the cut falls on the user name and not on
        // the line end.
        EXPECT_EQ(all[0].size(), 1022u);
        EXPECT_EQ(all[1].rfind("OS-Version: ", 0), 0u) << all[1].substr(0, 80);
    }

    ProbeWalker walker;
    walker.onSymInit(huge.c_str(), 3, "me");
    walker.onDbgHelpErr(huge.c_str(), 5, 0);
    walker.onLoadModule(huge.c_str(), "m", 0, 1, 0, "-exported-", "", 0);
    // A short text among the long ones shows the uncut layout of an error line.
    walker.onDbgHelpErr("dladdr", 7, 0);
    const std::vector<std::string> all = lines(walker.text);
    // Four calls, four lines. If a cut had taken a newline with it, the next call's text would
    // join that line and the count would drop.
    ASSERT_EQ(all.size(), 4u) << walker.text.substr(0, 200);
    const char* starts[] = {"SymInit: ", "ERROR: uuu", "uuu", "ERROR: dladdr, GetLastError: 7 (Address: "};
    for (size_t i = 0; i < all.size(); ++i)
    {
        EXPECT_EQ(all[i].rfind(starts[i], 0), 0u) << i;
        EXPECT_LE(all[i].size(), 1022u) << i;
    }
    EXPECT_EQ(walker.text.back(), '\n');
}

TEST(SystemHelpers, ApplicationDataFoldersFollowXdgAndExist)
{
    const std::string root = vtest::tempRoot() + "/folders";
    const std::string home = root + "/home";
    struct Row
    {
        const char* config;
        const char* data;
        const char* home;
        std::string roaming;
        std::string local;
    };
    const std::string xdgConfig = root + "/xdg-config";
    const std::string xdgData = root + "/xdg-data";
    const std::string xdgConfigSlash = xdgConfig + "/";
    // The rows hold bare pointers into the named strings above, which must outlive the table; null
    // leaves a variable unset. A trailing slash is dropped, a relative XDG path is ignored in
    // favour of the one under HOME, and without an absolute HOME the answer is empty.
    const Row table[] = {
        {xdgConfig.c_str(), xdgData.c_str(), home.c_str(), xdgConfig, xdgData},
        {xdgConfigSlash.c_str(), nullptr, home.c_str(), xdgConfig, home + "/.local/share"},
        {"relative/config", "relative/data", home.c_str(), home + "/.config", home + "/.local/share"},
        {nullptr, nullptr, home.c_str(), home + "/.config", home + "/.local/share"},
        {nullptr, nullptr, "relative-home", "", ""},
        {nullptr, nullptr, nullptr, "", ""},
    };
    for (const Row& row : table)
    {
        EnvGuard env;
        env.set("XDG_CONFIG_HOME", row.config);
        env.set("XDG_DATA_HOME", row.data);
        env.set("HOME", row.home);
        // Starting from a non-empty value shows that an empty answer is really written and not
        // just left alone.
        std::string roaming = "stale";
        std::string local = "stale";
        rs::getAppDataFolder(roaming);
        rs::getLocalAppDataFolder(local);
        EXPECT_EQ(roaming, row.roaming);
        EXPECT_EQ(local, row.local);
        // The test makes none of these folders itself, so finding a directory means the helper
        // created it.
        if (!roaming.empty())
        {
            EXPECT_TRUE(std::filesystem::is_directory(roaming)) << roaming;
        }
        if (!local.empty())
        {
            EXPECT_TRUE(std::filesystem::is_directory(local)) << local;
        }
    }
}

TEST(SystemHelpers, OpenDocumentHandsTheExactPathToTheDesktop)
{
    const std::string file = vtest::tempRoot() + "/a doc; $(touch pwned) 'x'.txt";
    // The temporary stream closes at the end of the statement, so the file is on disk before it is
    // opened below.
    std::ofstream(file) << "x";
    std::vector<std::string> opened;
    bool accept = true;
    // The handler stands in for the desktop and holds references to locals, so it has to be
    // removed before the test returns. Its answer decides the result: over 32 when it accepts, 32
    // or less when it refuses.
    plat::setOpenHandler([&](const std::string& target) {
        opened.push_back(target);
        return accept;
    });
    EXPECT_GT(rs::openDocument(file.c_str()), 32);
    EXPECT_GT(rs::openDocument("https://example.org/a?b=c"), 32);
    EXPECT_EQ(rs::openDocument((vtest::tempRoot() + "/missing.txt").c_str()), rs::kOpenDocumentNotFound);
    EXPECT_EQ(rs::openDocument(nullptr), rs::kOpenDocumentNotFound);
    accept = false;
    EXPECT_LE(rs::openDocument(file.c_str()), 32);
    plat::setOpenHandler(nullptr);
    // The accepted file, the URL and the refused file reached the handler. The missing path and
    // the null one were turned down before it.
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0], file);
    EXPECT_EQ(opened[1], "https://example.org/a?b=c");
    EXPECT_FALSE(std::filesystem::exists(vtest::tempRoot() + "/pwned"));
}

TEST(SystemHelpers, DebugBreakWithoutADebuggerReturns)
{
    rs::debugBreak();
    SUCCEED();
}

} // namespace
