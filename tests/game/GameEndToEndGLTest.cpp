// The built game played headless from a copy of res/: a fixed 1/60 s step, a fixed seed and a
// scripted input (weapon 2, one plasma shot down into the soft walls below the spawn, then R),
// checked on screenshots and on what the program printed. Pixel tests allow for the bloom and
// the vignette; the scene is deterministic for the seed, so each frame number is fixed.

#include "support/BuildPaths.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Frames of the script and of the screenshots.
constexpr int kSettled = 90;      // camera tween over, nothing clicked that matters yet
// Five frames after the click at 65, with the bullet still on its way.
constexpr int kBeforeShot = 70;   // the soft wall below the spawn still stands
constexpr int kBannerShown = 75;  // 2 pressed at 62
// The same frame as kBannerShown. The screenshot list in run() names only that one, so giving this
// a different number also needs a new entry there.
constexpr int kBulletFlying = 75; // clicked at 65, straight down
constexpr int kDebris = 95;       // the bullet met the wall
constexpr int kAfterShot = 125;   // debris gone, banner gone
// The last screenshot and the frame at which the game is told to quit, 92 frames (about 1.5 s)
// after R.
constexpr int kEnd = 220;         // R pressed at 128
// The pointer moves two frames before the click. Its x of 636 is the column where the hero is
// expected, so the shot goes straight down.
const char* const kScript = "62 press 2; 63 move 636 700; 65 click; 128 press R";

// Pixel rectangle with the end excluded: {594, 654, 630, 690} covers 36 by 36 pixels. Rows grow
// downwards.
struct Rect
{
    int x0, y0, x1, y1;
};

// A decoded PNG with four bytes per pixel in the order red, green, blue, alpha. It owns its pixels
// and so can be moved but not copied. Before a successful load it is 0 by 0 with a null buffer.
class Image
{
public:
    bool load(const std::string& path)
    {
        unsigned char* pixels = nullptr;
        // lodepng returns 0 for success and an error code otherwise.
        if (lodepng_decode32_file(&pixels, &m_w, &m_h, path.c_str()) != 0)
            return false;
        m_pixels.reset(pixels);
        return true;
    }
    unsigned width() const { return m_w; }
    unsigned height() const { return m_h; }
    // Rows are stored one after another, so in a 1600 wide image (2, 1) starts at byte (1 * 1600 +
    // 2) * 4 = 6408. There is no bounds check: the caller keeps x and y inside a loaded image.
    const unsigned char* at(int x, int y) const { return &m_pixels.get()[(size_t(y) * m_w + size_t(x)) * 4]; }
    // Counts the matching pixels. The step applies to both axes, so step 4 looks at one pixel in
    // 16, and a threshold must be scaled to the number of samples rather than to the area.
    template <class Pred>
    int count(Rect r, Pred pred, int step = 1) const
    {
        int n = 0;
        for (int y = r.y0; y < r.y1; y += step)
            for (int x = r.x0; x < r.x1; x += step)
                n += pred(at(x, y)) ? 1 : 0;
        return n;
    }
    // Average row of the matching pixels: matches on rows 10, 10 and 16 give 12. With no match the
    // result is -1, which lies above any real row.
    template <class Pred>
    double meanY(Rect r, Pred pred) const
    {
        double sum = 0.0;
        int n = 0;
        for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x)
                if (pred(at(x, y)))
                {
                    sum += y;
                    ++n;
                }
        return n ? sum / n : -1.0;
    }
    // The spread of the luminance: a crate tile is busy, the floor is nearly flat.
    double lumaDeviation(Rect r) const
    {
        // The weights add up to 1, so the luminance stays within 0 to 255. The rectangle must not
        // be empty, since both averages divide by the number of pixels.
        std::vector<double> v;
        for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x)
            {
                const unsigned char* p = at(x, y);
                v.push_back(0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2]);
            }
        double mean = 0.0;
        for (double d : v)
            mean += d;
        mean /= double(v.size());
        double var = 0.0;
        for (double d : v)
            var += (d - mean) * (d - mean);
        return std::sqrt(var / double(v.size()));
    }

private:
    // lodepng allocates the buffer with malloc, so it has to go back through free and not
    // delete[]. The deleter is a function pointer and must be given at construction.
    std::unique_ptr<unsigned char, decltype(&free)> m_pixels{nullptr, &free};
    unsigned m_w = 0;
    unsigned m_h = 0;
};

// Polls every 50 ms, since waitpid has no timeout of its own. True means the child was reaped and
// status is filled in. After a timeout the child still runs, and the caller has to kill and reap
// it.
bool waitFor(pid_t pid, int* status, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        const pid_t done = waitpid(pid, status, WNOHANG);
        if (done == pid)
            return true;
        if (done < 0 && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Colour tests, with room for the bloom haze and the vignette's darkening.
bool greenDominant(const unsigned char* p)
{
    // Comparing channels with each other keeps the test steady when the vignette darkens all three
    // alike. (20, 120, 30) passes; (70, 120, 30) fails because 120 is not above 140.
    return p[1] > 50 && p[1] > 2 * p[0] && p[1] > 2 * p[2];
}
bool redDominant(const unsigned char* p)
{
    return p[0] > 80 && p[0] > 2 * p[1] && p[0] > 2 * p[2];
}
bool pureRed(const unsigned char* p)
{
    // Stricter than redDominant: (210, 60, 40) passes there but not here, because its green is not
    // below 50.
    return p[0] > 200 && p[1] < 50 && p[2] < 50;
}
bool white(const unsigned char* p)
{
    return p[0] > 200 && p[1] > 200 && p[2] > 200;
}
bool heroBody(const unsigned char* p)
{
    return p[0] < 160 && p[1] > 170 && p[2] > 200;
}
bool plasma(const unsigned char* p)
{
    // A hero pixel such as (100, 200, 230) passes this too, so a search for the bullet needs a
    // rectangle clear of the hero.
    return p[2] > 200 && p[2] > p[0] + 60;
}
bool dark(const unsigned char* p)
{
    return p[0] + p[1] + p[2] < 60;
}

// The game gets an X server of its own: on the display the other tests share, their windows
// take the keyboard and pointer focus and the scripted input would go nowhere. Without Xvfb the
// shared display is used as it stands.
class OwnXServer
{
public:
    // Starts Xvfb and blocks until it reports its display number through a pipe. On any failure
    // m_display stays empty, which tells run() to keep the inherited display.
    OwnXServer()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The read end is closed before the write end is copied to descriptor 3. The read end may
        // itself be number 3, and in the other order the close would take away the copy.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_adddup2(&actions, fds[1], kDisplayFd);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char displayFd[] = "3";
        static_assert(kDisplayFd == 3, "the argument names the descriptor");
        char* const argv[] = {
            const_cast<char*>("Xvfb"),      const_cast<char*>("-displayfd"), displayFd,
            const_cast<char*>("-screen"),   const_cast<char*>("0"),          const_cast<char*>("1920x1080x24"),
            const_cast<char*>("-nolisten"), const_cast<char*>("tcp"),        nullptr};
        const int spawned = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop its write end. Otherwise the read loop would never see the end of
        // the pipe if Xvfb died without writing, and the test would hang.
        close(fds[1]);
        if (spawned != 0)
        {
            // A failed spawn leaves the pid unspecified, so it is reset for the destructor to
            // skip.
            m_pid = -1;
            close(fds[0]);
            return;
        }
        // Xvfb writes the display number it took once it accepts clients.
        std::string number;
        char c = 0;
        // Stops at the newline, at the end of the pipe or on an error. "99" and a newline give the
        // display ":99".
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty())
            m_display = ":" + number;
    }
    ~OwnXServer()
    {
        // The guard matters: kill with a pid of -1 would signal every process the user may signal.
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            int status = 0;
            // Reaps the server, so no zombie is left behind.
            waitpid(m_pid, &status, 0);
        }
    }
    // A copy would signal and reap the same process a second time.
    OwnXServer(const OwnXServer&) = delete;
    OwnXServer& operator=(const OwnXServer&) = delete;

    // Empty when no server of its own could be started.
    const std::string& display() const { return m_display; }

private:
    static constexpr int kDisplayFd = 3;
    pid_t m_pid = -1;
    std::string m_display;
};

// Plays the game once for the whole suite and keeps the results in static members. They are public
// because the checks are free functions outside the fixture.
class GameEndToEnd : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        namespace fs = std::filesystem;
        s_dir = vtest::tempRoot() + "/end-to-end";
        // Clears what an earlier run left, so that an old screenshot cannot stand in for one this
        // run failed to write.
        fs::remove_all(s_dir);
        fs::create_directories(s_dir);
        fs::copy(vtest::sourceDir() + "/res", s_dir + "/res", fs::copy_options::recursive);
        s_ran = run();
    }
    static void TearDownTestSuite()
    {
        // Failed() covers the whole test program, so a failure in another suite also keeps this
        // directory with its screenshots and logs.
        if (!::testing::UnitTest::GetInstance()->Failed())
            std::filesystem::remove_all(s_dir);
    }

    // Builds the environment, starts the game in s_dir, waits for it and collects its output. True
    // means it ended by itself in time with exit code 0. The X server is a local, so it is stopped
    // only on return, once the game has gone.
    static bool run()
    {
        // Leaks are the game's GL tests' concern (see the program test for why).
        OwnXServer server;
        std::vector<std::string> env;
        std::string asan = "ASAN_OPTIONS=";
        // Variables set further down are left out of the copy instead of being added twice,
        // because which of two equal names wins is not defined. DISPLAY is dropped only when there
        // is a server to replace it.
        for (char** e = environ; *e; ++e)
        {
            const std::string entry(*e);
            // rfind with position 0 tests for a prefix. Inherited sanitizer options are kept and
            // extended: "ASAN_OPTIONS=a=1" ends up as "ASAN_OPTIONS=a=1:detect_leaks=0".
            if (entry.rfind("ASAN_OPTIONS=", 0) == 0)
                asan = entry + ":";
            else if (!server.display().empty() && entry.rfind("DISPLAY=", 0) == 0)
                continue;
            else if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_DATA_HOME=", 0) != 0 &&
                     entry.rfind("VANTU_", 0) != 0 && entry.rfind("SDL_AUDIODRIVER=", 0) != 0 &&
                     entry.rfind("LP_NUM_THREADS=", 0) != 0)
                env.push_back(entry);
        }
        if (!server.display().empty())
            env.push_back("DISPLAY=" + server.display());
        env.push_back(asan + "detect_leaks=0");
        env.push_back("VANTU_NONINTERACTIVE=1");
        env.push_back("SDL_AUDIODRIVER=dummy");
        // The sanitizer build of the game meets Mesa's rasteriser threads as a player's game does
        // (the test scripts set 0 for the unit tests): two, as many as CI has cores.
        env.push_back("LP_NUM_THREADS=2");
        env.push_back("HOME=" + s_dir);
        env.push_back("XDG_DATA_HOME=" + s_dir + "/share");
        env.push_back("VANTU_FIXED_STEP=60");
        env.push_back("VANTU_SEED=7");
        env.push_back("VANTU_QUIT_AFTER_FRAMES=" + std::to_string(kEnd));
        env.push_back("VANTU_SCREENSHOT=" + s_dir + "/shot%d.png");
        // Gives "70,75,90,95,125,220". A check can only load a frame that is listed here.
        env.push_back("VANTU_SCREENSHOT_FRAMES=" + std::to_string(kBeforeShot) + "," + std::to_string(kBannerShown) +
                      "," + std::to_string(kSettled) + "," + std::to_string(kDebris) + "," +
                      std::to_string(kAfterShot) + "," + std::to_string(kEnd));
        env.push_back(std::string("VANTU_INPUT_SCRIPT=") + kScript);
        // These pointers lead into the strings of env, so env must not change between this loop
        // and the spawn.
        std::vector<char*> envp;
        for (std::string& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Changes the directory of the child only. File actions run in the order they were added,
        // so the opens below happen after the change and s_dir has to be absolute.
        posix_spawn_file_actions_addchdir_np(&actions, s_dir.c_str());
        const std::string outPath = s_dir + "/out.txt";
        const std::string errPath = s_dir + "/err.txt";
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const char* path = vtest::build::kGameExecutable;
        char* const argv[] = {const_cast<char*>(path), nullptr};
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, path, &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return false;
        int status = 0;
        const bool ended = waitFor(pid, &status, 280000);
        if (!ended)
        {
            // Reaping after the kill makes sure that the game has stopped writing before its
            // output is read.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        // Both streams are read even after a failed run, because SetUp prints them as the
        // explanation.
        std::ifstream out(outPath);
        s_out.assign(std::istreambuf_iterator<char>(out), {});
        std::ifstream err(errPath);
        s_err.assign(std::istreambuf_iterator<char>(err), {});
        // WIFEXITED is false for a process ended by a signal, so a crash counts as a failed run.
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // A fatal failure here makes gtest skip the test body, so no check runs on missing
    // screenshots.
    void SetUp() override { ASSERT_TRUE(s_ran) << "the run failed\n" << s_out << s_err; }

    // Loads the screenshot of one frame. The expectations report a problem but do not stop the
    // caller, which gets the image back either way.
    static Image shot(int frame)
    {
        Image image;
        const std::string path = s_dir + "/shot" + std::to_string(frame) + ".png";
        EXPECT_TRUE(image.load(path)) << path;
        EXPECT_EQ(image.width(), 1600u);
        EXPECT_EQ(image.height(), 900u);
        return image;
    }

    static std::string s_dir;
    static std::string s_out;
    static std::string s_err;
    static bool s_ran;
};

std::string GameEndToEnd::s_dir;
std::string GameEndToEnd::s_out;
std::string GameEndToEnd::s_err;
bool GameEndToEnd::s_ran = false;

void checkTheWorldIsDrawnBeyondTheFirstPatch()
{
    const Image img = GameEndToEnd::shot(kSettled);
    // shot() has already reported the failure, and at() on an image that did not load would read
    // through a null pointer.
    if (img.width() != 1600u)
        return;
    const Rect all{0, 0, 1600, 900};
    const unsigned char* first = img.at(0, 0);
    // Samples taken with step 4: 400 * 225 = 90000. The limits below are therefore 9000 differing,
    // 45000 clear blue and 45000 warm ones.
    const int total = (1600 / 4) * (900 / 4);
    const int differing = img.count(
        all,
        [&](const unsigned char* p) {
            // The three channel differences are added, so a small shift in each still counts as
            // the same colour: 8 in every channel makes 24 and does not pass.
            return std::abs(p[0] - first[0]) + std::abs(p[1] - first[1]) + std::abs(p[2] - first[2]) > 24;
        },
        4);
    const int clearBlue = img.count(
        all, [](const unsigned char* p) { return p[2] > 200 && p[0] < 60 && p[1] < 60; }, 4);
    const int warmOutside = img.count(
        all,
        [&](const unsigned char* p) {
            // The predicate receives only a pointer, so the position is worked out from its
            // distance to the first pixel. Pixel offset 1602 gives x = 2, y = 1.
            const ptrdiff_t offset = (p - img.at(0, 0)) / 4;
            const int x = int(offset % 1600);
            const int y = int(offset / 1600);
            // Leaves out the top-left 426 by 240 pixels and asks for red more than 20 above blue.
            return (x >= 426 || y >= 240) && p[0] > p[2] + 20;
        },
        4);
    EXPECT_GT(differing, total / 10) << "a uniform image";
    EXPECT_LT(clearBlue, total / 2) << "mostly the clear colour";
    EXPECT_GT(warmOutside, total / 2) << "the level does not reach beyond the top-left patch";
}

void checkTheHudShowsTheHitPointsInGreenOverRedLines()
{
    const Image img = GameEndToEnd::shot(kSettled);
    if (img.width() != 1600u)
        return;
    const Rect hud{80, 85, 700, 250};
    EXPECT_GT(img.count(hud, greenDominant), 100) << "no green HP:10";
    EXPECT_GT(img.count(hud, redDominant), 300) << "no red help lines";
    // A larger mean row is lower on the screen. Without any red pixel the mean is -1, so this
    // fails as well.
    EXPECT_GT(img.meanY(hud, redDominant), img.meanY(hud, greenDominant)) << "the red lines are under the hit points";
}

void checkTheHeroIsNearTheCentreOnceTheCameraSettled()
{
    const Image img = GameEndToEnd::shot(kSettled);
    if (img.width() != 1600u)
        return;
    int near = 0;
    // Scans the square around (636, 360) and keeps what lies within 30 pixels of that point. The
    // circle holds about 2800 pixels, of which more than 40 must have the body colour.
    for (int y = 330; y < 390; ++y)
        for (int x = 606; x < 666; ++x)
            near += (std::hypot(x - 636, y - 360) <= 30.0 && heroBody(img.at(x, y))) ? 1 : 0;
    EXPECT_GT(near, 40);
}

void checkTheWeaponBannerShowsAfterTwoAndGoes()
{
    // One rectangle serves both frames: 75 is 13 frames after the key press and 125 is 63 frames
    // after it. The second limit tolerates a few stray white pixels.
    const Rect banner{60, 60, 500, 140};
    EXPECT_GT(GameEndToEnd::shot(kBannerShown).count(banner, white), 50) << "no banner after \"2\"";
    EXPECT_LT(GameEndToEnd::shot(kAfterShot).count(banner, white), 10) << "the banner stayed";
}

void checkAClickFiresBulletsThatBreakTheSoftWall()
{
    // The bullet between the hero and the soft walls below it.
    EXPECT_GT(GameEndToEnd::shot(kBulletFlying).count({600, 420, 680, 640}, plasma), 20) << "no bullet in flight";
    EXPECT_GT(GameEndToEnd::shot(kDebris).count({540, 560, 740, 780}, pureRed), 100) << "no red debris at the wall";
    // The wall tile of cell (4, 11) straight below the spawn, and its neighbour as a control.
    const Rect tile{594, 654, 630, 690};
    // The same rows and size as the tile, 48 pixels further left.
    const Rect neighbour{546, 654, 582, 690};
    const Image before = GameEndToEnd::shot(kBeforeShot);
    const Image after = GameEndToEnd::shot(kAfterShot);
    // The limits of 7.0 and 5.5 leave a gap, so a value in between fails whichever way it is read.
    EXPECT_GT(before.lumaDeviation(tile), 7.0) << "no wall tile before the shot";
    EXPECT_LT(after.lumaDeviation(tile), 5.5) << "the wall tile is still there";
    EXPECT_GT(after.lumaDeviation(neighbour), 7.0) << "the neighbouring tile went too: the view moved";
}

void checkRShowsTheEndOnBlack()
{
    const Image img = GameEndToEnd::shot(kEnd);
    if (img.width() != 1600u)
        return;
    const int total = (1600 / 4) * (900 / 4);
    // At least 81000 of the 90000 samples must be dark, which leaves room for the text and its
    // glow.
    EXPECT_GE(img.count({0, 0, 1600, 900}, dark, 4), total * 9 / 10);
    EXPECT_GT(img.count({680, 400, 920, 500}, white), 100) << "no \"The end\" around the centre";
    // Step 2 over the left 600 columns, where not a single white sample is allowed.
    EXPECT_EQ(img.count({0, 0, 600, 900}, white, 2), 0) << "bright pixels away from the text";
}

void checkNoErrorIsPrinted()
{
    const char* const kErrors[] = {"unexpected at",
                                   "Font does not exist",
                                   "Cannot find a default font",
                                   "[ERR]Cannot find texture",
                                   "Shader ErrorLog",
                                   "[AM] cannot",
                                   "FMOD:AM:Err",
                                   "Error loading"};
    // Both streams are searched for each message, and a hit prints the whole stream.
    for (const char* e : kErrors)
    {
        EXPECT_EQ(GameEndToEnd::s_out.find(e), std::string::npos) << e << "\n" << GameEndToEnd::s_out;
        EXPECT_EQ(GameEndToEnd::s_err.find(e), std::string::npos) << e << "\n" << GameEndToEnd::s_err;
    }
    EXPECT_EQ(GameEndToEnd::s_err.find("VANTU_"), std::string::npos) << "a test hook was refused\n"
                                                                     << GameEndToEnd::s_err;
}

// One run of the game (about a minute under the sanitizers) for every check.
TEST_F(GameEndToEnd, AScriptedRunShowsTheWorldTheHudTheWeaponsAndTheEnd)
{
    {
        // The trace adds the name of the check to its failures, and the braces end it before the
        // next one. The checks use only non-fatal expectations, so one that fails does not keep
        // the others from running.
        SCOPED_TRACE("TheWorldIsDrawnBeyondTheFirstPatch");
        checkTheWorldIsDrawnBeyondTheFirstPatch();
    }
    {
        SCOPED_TRACE("TheHudShowsTheHitPointsInGreenOverRedLines");
        checkTheHudShowsTheHitPointsInGreenOverRedLines();
    }
    {
        SCOPED_TRACE("TheHeroIsNearTheCentreOnceTheCameraSettled");
        checkTheHeroIsNearTheCentreOnceTheCameraSettled();
    }
    {
        SCOPED_TRACE("TheWeaponBannerShowsAfterTwoAndGoes");
        checkTheWeaponBannerShowsAfterTwoAndGoes();
    }
    {
        SCOPED_TRACE("AClickFiresBulletsThatBreakTheSoftWall");
        checkAClickFiresBulletsThatBreakTheSoftWall();
    }
    {
        SCOPED_TRACE("RShowsTheEndOnBlack");
        checkRShowsTheEndOnBlack();
    }
    {
        SCOPED_TRACE("NoErrorIsPrinted");
        checkNoErrorIsPrinted();
    }
}

} // namespace
