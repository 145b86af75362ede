/*
 * Gives a test its own folder on disk, points the saved-data manager and the environment at it,
 * and puts the process back afterwards. SetUp notes the old environment before changing it, clears
 * the static state of Saves, and starts the manager before the first Saves; TearDown lets go of
 * the Saves before the manager. The free helpers move raw bytes in and out of files, turn a
 * promise into a plain value that can be compared, and make writes fail on demand.
 */
#pragma once
// Real files in a private save root: a running saved-data manager whose containers live below
// the test's folder, the XDG folders pointed there too, and a fresh Saves for each test.

#include "game/Saves.h"

#include "dev/libs/r/rs/FrameHarness.h"
#include "engine_win32/1-files/WinPersistentMgr.h"
#include "platform/Utf.h"
#include "rd/Promise.h"
#include "rs/Trace.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <any>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace gtest_saves {

namespace fs = std::filesystem;

class TestPersistentMgr : public Vantu::WinPersistentMgr
{
public:
    explicit TestPersistentMgr(const std::string& root)
    {
        initWithApplicationName("Kelvarrock");
        // Tests keep their paths in UTF-8; the manager takes UTF-16, hence the conversion.
        setSaveRootPath(plat::utf8ToUtf16(root).c_str());
    }
};

// An empty optional means the file could not be opened, while an empty file gives an empty string,
// so comparisons can tell the two apart.
inline std::optional<std::string> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& path, const std::string& bytes)
{
    // Parent folders are made first, because opening a stream does not create them. Existing
    // content is replaced.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A settled promise's outcome; the promise is deleted.
struct Outcome
{
    // Both flags stay false for a null promise and for one that is not settled yet.
    bool resolved = false;
    bool rejected = false;
    std::any value;

    std::string text() const
    {
        // The pointer form of any_cast gives null on another type instead of throwing, so a wrong
        // value shows up as a failed comparison with readable text.
        const std::string* s = std::any_cast<std::string>(&value);
        return s ? *s : std::string("<not a text>");
    }
    Profile* profile() const
    {
        Profile* const* p = std::any_cast<Profile*>(&value);
        return p ? *p : nullptr;
    }
};

// Takes over the promise: the value is copied out before the delete, so callers must not touch the
// promise afterwards.
inline Outcome settle(rd::Promise* promise)
{
    Outcome out;
    if (!promise)
        return out;
    out.resolved = promise->resolved;
    out.rejected = promise->rejected;
    out.value = promise->resolved ? promise->successValue : promise->failureValue;
    delete promise;
    return out;
}

// Writes larger than a few bytes fail while it lives (EFBIG; this holds for root too).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        // The signal has to be ignored before the limit drops. By default SIGXFSZ ends the
        // process; once ignored, the write just returns an error.
        m_previous = signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = m_old;
        // The hard limit stays as it was, so the destructor may raise the soft one again without
        // special rights.
        small.rlim_cur = bytes;
        m_set = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        signal(SIGXFSZ, m_previous);
    }
    // A copy would restore the limit and the signal handler a second time, perhaps in the middle
    // of another limit's life.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool isSet() const { return m_set; }

private:
    struct rlimit m_old = {};
    void (*m_previous)(int) = nullptr;
    bool m_set = false;
};

class SavesFixture : public rtest::FrameHarness
{
protected:
    void SetUp() override
    {
        rtest::FrameHarness::SetUp();
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        // Names of parameterised tests contain slashes, which would otherwise turn into nested
        // folders.
        for (char& c : name)
            c = c == '/' ? '_' : c;
        m_root = vtest::tempRoot() + "/saves/" + name;
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        // The old values are noted before the first setenv. HOME is not changed here but is noted
        // too, since a test may unset it.
        remember("XDG_DATA_HOME");
        remember("XDG_CONFIG_HOME");
        remember("HOME");
        setenv("XDG_DATA_HOME", (m_root + "/local").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_root + "/config").c_str(), 1);
        // The hook captures this fixture, so TearDown has to clear it before the fixture goes.
        rs::traceHook = [this](const char* line) { m_log.push_back(line); };
        Saves::onNewProfile = nullptr;
        Saves::onNewPrefs = nullptr;
        Saves::currentProgress = nullptr;
        m_mgr = std::make_unique<TestPersistentMgr>(m_root + "/docs");
        restart();
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the Saves goes while its manager still exists.
        m_saves.reset();
        m_mgr.reset();
        Saves::onNewProfile = nullptr;
        Saves::onNewPrefs = nullptr;
        rs::traceHook = nullptr;
        for (const auto& [name, value] : m_env)
        {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        rd::Promise::collect();
        rtest::FrameHarness::TearDown();
    }

    // A new run of the program: nothing cached.
    void restart()
    {
        // The old object is destroyed before the new one is built; assigning alone would construct
        // the second while the first still lives.
        m_saves.reset();
        m_saves = std::make_unique<Saves>();
    }

    // The locations are spelled out here rather than asked from Saves, so a change of folder
    // layout makes the tests fail.
    std::string tablePath() const { return m_root + "/docs/kr/fat.data"; }
    std::string profilePath(const std::string& name) const { return m_root + "/docs/ovk/" + name; }
    std::string prefsPath() const { return m_root + "/local/ovk/kr/localprefs.json"; }
    std::string prefsAsidePath() const { return prefsPath() + ".bad"; }

    std::string m_root;
    std::vector<std::string> m_log;
    std::unique_ptr<TestPersistentMgr> m_mgr;
    std::unique_ptr<Saves> m_saves;

private:
    void remember(const char* name)
    {
        const char* value = getenv(name);
        m_env.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> m_env;
};

} // namespace gtest_saves
