/*
 * Exercises the audio manager's start and end, its table of banks, its stored settings and its
 * playing of plain sound files. Each test gets a temporary data folder with real bank and sound
 * files, and makes the manager only when it first asks for it, so files can be added or removed
 * beforehand. Time passes only through frames(), which runs the framework's processes and with
 * them the manager's "Sound Man" update. Results are read from the manager's public tables, the
 * collected traces, standard output and, after a release, the captured mix. Only one runtime can
 * exist at a time, so a manager must be reset or released before another one starts.
 */
#include "rd/AudioMan.h"

#include "engine_win32/1-files/WinFileMgr.h"
#include "highlevel_cpp/4-ecs/JReflect.h"
#include "platform/fmod/AudioTestSupport.h"
#include "platform/fmod/fmod_errors.h"
#include "rs/Framework.h"
#include "rs/Trace.h"

#include <algorithm>
#include <filesystem>

using namespace vtest::audio;
using plat::audio::BankData;
using rd::AudioMan;

namespace {

constexpr int kRate = 48000;
constexpr size_t kUpdateFrames = AudioTest::kFramesPerUpdate;

// The smallest useful master bank: the root bus and one event, whose GUID 10 is the one the
// strings bank maps to a path.
BankData masterBankData()
{
    BankData b;
    b.name = "Master";
    b.buses.push_back({"bus:/", guidOf(1), ""});
    b.events.push_back(event("event:/sfx/tone", 10, "sfx/tone.wav"));
    return b;
}

// The event is called after the bank, so a lookup of "event:/Extra" tells whether that bank is
// loaded. Give each bank a GUID of its own; 10 belongs to the master bank's tone.
BankData namedBank(const char* name, uint32_t guid)
{
    BankData b;
    b.name = name;
    b.events.push_back(event(std::string("event:/") + name, guid, "sfx/tone.wav"));
    return b;
}

// Holds only the mapping from GUID 10 to the tone's path, whatever bank name is passed.
BankData stringsBankData(const char* name)
{
    BankData s;
    s.strings = true;
    s.name = name;
    s.stringTable.push_back({guidOf(10), "event:/sfx/tone"});
    return s;
}

size_t countSoundMan()
{
    // Entries of the process table may be null, so each is tested before its name is read.
    return size_t(std::count_if(rs::processes.begin(), rs::processes.end(), [](const auto& entry) {
        return entry.second && std::string(entry.second->name.c_str()) == AudioMan::kProcessName;
    }));
}

// A data folder with the master banks and a 100 ms 1 kHz tone at half scale, a file manager on
// it, and the runtime in its non-real-time mode; the manager under test is made by the test.
class AudioManTest : public AudioTest
{
protected:
    // The base set-up comes first because the files are written below m_root. The hook captures
    // this fixture, so TearDown has to remove it.
    void SetUp() override
    {
        AudioTest::SetUp();
        m_files.init();
        m_files.setBasePath(m_root);
        writeFile(m_root + "/sfx/tone.wav", makeWav(kRate, 1, kRate / 10, 1000.0, 0.5));
        writeBankFile("fmod/Master.bank", masterBankData());
        writeBankFile("fmod/Master.strings.bank", stringsBankData("Master"));
        rs::traceHook = [this](const char* line) { m_traces.emplace_back(line); };
    }

    void TearDown() override
    {
        // The manager goes first, while the hook, the files and the runtime set-up it may use are
        // still in place. Clearing the warned texts lets the next test see its once-only warnings
        // again.
        m_manager.reset();
        rs::traceHook = nullptr;
        rs::clearWarned();
        AudioTest::TearDown();
    }

    void writeBankFile(const std::string& relative, const BankData& bank)
    {
        writeText(m_root + "/" + relative, plat::audio::writeBank(bank));
    }

    AudioMan& manager()
    {
        // Made on first use, and made anew after m_manager.reset(), which is how a test gets a
        // second, fresh manager.
        if (!m_manager)
            m_manager = std::make_unique<AudioMan>();
        return *m_manager;
    }

    // One frame of the framework's processes: "Sound Man" updates the runtime.
    void frames(int count)
    {
        for (int i = 0; i < count; ++i)
            rs::updateProcesses(0.01);
    }

    size_t tracesWith(const std::string& text) const
    {
        return size_t(std::count_if(m_traces.begin(), m_traces.end(),
                                    [&](const std::string& t) { return t.find(text) != std::string::npos; }));
    }

    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (const Vantu::Str& s : manager().getBankNames())
            out.emplace_back(s.c_str());
        return out;
    }

    // Declared before the manager and so destroyed after it, which keeps the file manager alive
    // for as long as the manager can use it.
    Vantu::WinFileMgr m_files;
    std::unique_ptr<AudioMan> m_manager;
    std::vector<std::string> m_traces;
};

} // namespace

TEST_F(AudioManTest, InitOnceLoadsTheMasterBanksAndUpdatesEveryFrame)
{
    AudioMan& am = manager();
    am.init();
    am.init();
    ASSERT_NE(am.system, nullptr);
    EXPECT_TRUE(am.initialised);
    EXPECT_EQ(countSoundMan(), 1u) << "a second init registers nothing";
    EXPECT_EQ(names(), (std::vector<std::string>{"fmod/Master.bank", "fmod/Master.strings.bank"}));
    ASSERT_NE(am.getMasterBank(), nullptr);
    EXPECT_EQ(am.getMasterBank(), am.banks.at("fmod/Master.bank"));
    EXPECT_NE(am.banks.at("fmod/Master.strings.bank"), nullptr);
    EXPECT_NE(am.getCoreSystem(), nullptr);

    // Lookups by substring, in the table's (sorted) order.
    EXPECT_EQ(am.findBank("fmod/Master"), am.getMasterBank());
    EXPECT_EQ(am.findBank(""), am.getMasterBank());
    EXPECT_EQ(am.findBank("strings"), am.banks.at("fmod/Master.strings.bank"));
    EXPECT_EQ(am.findBank("nothing"), nullptr);
    EXPECT_EQ(am.findBank(nullptr), nullptr);
    EXPECT_TRUE(am.hasBank("Master"));
    EXPECT_FALSE(am.hasBank("nothing"));

    // The 100 ms tone plays through the frames "Sound Man" drives and ends after them.
    ASSERT_TRUE(am.playSound("sfx/tone.wav", 1.0f, false));
    // 20 ms of the 100 ms tone have played here; the ten further updates bring it to 120 ms, past
    // its end.
    frames(2);
    EXPECT_TRUE(am.sounds.isPlaying("sfx/tone.wav"));
    frames(10);
    EXPECT_FALSE(am.sounds.isPlaying("sfx/tone.wav"));
}

// Banks that fail to load keep an entry with a null handle, which is what a later loadBank
// replaces.
TEST_F(AudioManTest, FailedLoadsKeepTheirPathAndAreRetried)
{
    std::filesystem::remove(m_root + "/fmod/Master.bank");
    std::filesystem::remove(m_root + "/fmod/Master.strings.bank");
    AudioMan& am = manager();
    am.init();
    ASSERT_NE(am.system, nullptr) << "missing banks do not stop init";
    EXPECT_EQ(am.getMasterBank(), nullptr);
    // The names are listed although neither file exists, so being in the list does not mean being
    // loaded.
    EXPECT_EQ(names(), (std::vector<std::string>{"fmod/Master.bank", "fmod/Master.strings.bank"}));
    EXPECT_FALSE(am.hasBank("Master")) << "present with a null handle";

    // The warning is printed once per text, however often the load fails.
    am.loadSampleData("fmod/Master.bank");
    am.loadSampleData("fmod/Master.bank");
    EXPECT_EQ(tracesWith("fmod/Master.bank has not been totally load"), 1u);

    writeBankFile("fmod/Master.bank", masterBankData());
    am.loadBank("fmod/Master.bank");
    EXPECT_TRUE(am.hasBank("Master.bank")) << "a failed load is tried again once the file is there";
    FMOD::Studio::Bank* loaded = am.findBank("Master.bank");
    am.loadBankIfMissing("fmod/Master.bank");
    // The same handle shows that loadBankIfMissing left the loaded bank in place.
    EXPECT_EQ(am.findBank("Master.bank"), loaded) << "a loaded bank is not loaded twice";
}

TEST_F(AudioManTest, TableOperations)
{
    writeBankFile("fmod/Extra.bank", namedBank("Extra", 20));
    writeBankFile("fmod/Extra.strings.bank", stringsBankData("Extra"));
    AudioMan& am = manager();
    am.init();

    // The second argument also loads the strings bank that belongs to the path.
    am.loadBank("fmod/Extra.bank", true);
    EXPECT_TRUE(am.hasBank("Extra.bank"));
    EXPECT_TRUE(am.hasBank("Extra.strings.bank")) << "the strings bank ends in .strings.bank";
    am.unloadBank("fmod/Absent.bank");
    // Two master banks and two Extra banks; unloading a path that is not in the table neither
    // removes nor adds an entry.
    EXPECT_EQ(am.banks.size(), 4u);
    am.unloadBank("fmod/Extra.bank");
    EXPECT_FALSE(am.banks.count("fmod/Extra.bank"));
    FMOD::Studio::EventDescription* gone = nullptr;
    // Asks the system directly, because the entry leaving the manager's table would not prove that
    // the runtime dropped the bank.
    EXPECT_EQ(am.system->getEvent("event:/Extra", &gone), FMOD_ERR_EVENT_NOTFOUND);

    am.unloadBank("fmod/Master.bank");
    EXPECT_EQ(am.getMasterBank(), nullptr) << "unloading the master bank clears it";
    am.loadBank("fmod/Master.bank");
    am.unloadAllBanks();
    EXPECT_EQ(am.getMasterBank(), nullptr);
    EXPECT_TRUE(am.getBankNames().empty());
    EXPECT_EQ(am.findBank(""), nullptr);
}

// Writes the settings of one manager, then reads a hand-written document into a second one with
// paths that are valid, repeated, refused or missing.
TEST_F(AudioManTest, SettingsRoundTripAndRefuseForeignPaths)
{
    writeBankFile("fmod/Extra.bank", namedBank("Extra", 20));
    BankData alt;
    alt.name = "Alt";
    alt.events.push_back(event("event:/Alt", 30, ""));
    writeBankFile("fmod/alt/MASTER.BANK", alt);
    std::string json;
    {
        AudioMan& am = manager();
        am.init();
        am.loadBank("fmod/Extra.bank");
        am.allow3dListener = true;
        am.listenerPos = {1.0f, 2.0f, 3.0f};
        am.listenerFwd = {0.0f, 0.0f, 1.0f};
        Vantu::JWriter writer;
        am.applySettings(writer);
        ASSERT_TRUE(writer.toString(json, false));
        EXPECT_NE(json.find(R"("bankPaths":["fmod/Extra.bank","fmod/Master.bank","fmod/Master.strings.bank"])"),
                  std::string::npos)
            << json;

        // Written again over itself as the reference, nothing is left.
        Vantu::JsonDocument defaults;
        ASSERT_TRUE(Vantu::parseJson(defaults, json));
        Vantu::JWriter again;
        // With defaults set, the writer leaves out values equal to them, so writing the same state
        // again gives an empty object.
        again.setDefaults(&defaults);
        am.applySettings(again);
        std::string unchanged;
        ASSERT_TRUE(again.toString(unchanged, false));
        EXPECT_EQ(unchanged, "{}");
        // The first manager must be gone before the next one is made, both because manager() would
        // return it again and because it holds the runtime.
        m_manager.reset();
    }

    Vantu::JsonDocument doc;
    // In the raw string the two backslashes are a JSON escape for one, so the first two paths name
    // the same bank once the separators are unified.
    ASSERT_TRUE(Vantu::parseJson(doc, R"({"allow3dListener":true,"listenerPos":{"x":1.0,"y":2.0,"z":3.0},
        "listenerFwd":{"z":1.0},
        "bankPaths":["fmod\\Extra.bank","fmod/Extra.bank","../x.bank","/etc/passwd","fmod/Missing.bank",
                     "fmod/alt/MASTER.BANK"]})"));
    AudioMan& fresh = manager();
    fresh.init();
    // Remembered from before the settings are applied, to show below that the bank in fmod/alt
    // took its place as master.
    FMOD::Studio::Bank* master = fresh.getMasterBank();
    Vantu::JReader reader(doc);
    fresh.applySettings(reader);
    EXPECT_TRUE(fresh.allow3dListener);
    EXPECT_EQ(fresh.listenerPos.y, 2.0f);
    EXPECT_EQ(fresh.listenerFwd.z, 1.0f);
    // The order is by character code, where capitals come before small letters, so "alt" is last.
    // The missing bank has no entry here, while a failed loadBank does keep one.
    EXPECT_EQ(names(), (std::vector<std::string>{"fmod/Extra.bank", "fmod/Master.bank", "fmod/Master.strings.bank",
                                                 "fmod/alt/MASTER.BANK"}))
        << "backslashes become slashes before the table is asked; refused and failed paths are not stored";
    EXPECT_NE(fresh.findBank("Extra"), nullptr);
    EXPECT_EQ(tracesWith("Error loading : fmod/Missing.bank"), 1u);
    // One line each for "../x.bank", which climbs out of the folder, and "/etc/passwd", which is
    // absolute.
    EXPECT_EQ(tracesWith("leaves the data folder"), 2u);
    EXPECT_NE(fresh.getMasterBank(), master);
    EXPECT_EQ(fresh.getMasterBank(), fresh.banks.at("fmod/alt/MASTER.BANK")) << "master.bank in any case";
}

// The same calls run on a manager that has not been started and on one that has been released,
// since both have no system.
TEST_F(AudioManTest, EveryOperationAnswersWithoutASystem)
{
    auto exercise = [](AudioMan& am) {
        am.loadBank("fmod/Master.bank");
        am.loadBankIfMissing("fmod/Master.bank");
        am.loadSampleData("fmod/Master.bank");
        am.unloadBank("fmod/Master.bank");
        am.unloadAllBanks();
        EXPECT_EQ(am.getMasterBank(), nullptr);
        EXPECT_EQ(am.findBank(""), nullptr);
        EXPECT_FALSE(am.hasBank(""));
        EXPECT_TRUE(am.getBankNames().empty());
        EXPECT_EQ(am.getCoreSystem(), nullptr);
        EXPECT_FALSE(am.playSound("sfx/tone.wav", 1.0f, false));
        EXPECT_FALSE(am.preloadSound("sfx/tone.wav"));
        EXPECT_FALSE(am.sounds.isPlaying("sfx/tone.wav"));
        // Stopping a sound that is not playing counts as success, even without a system.
        EXPECT_TRUE(am.stopSound("sfx/tone.wav"));
        EXPECT_FALSE(am.isUpdating());
        Vantu::JWriter writer;
        am.applySettings(writer);
    };
    {
        SCOPED_TRACE("before init");
        exercise(manager());
        EXPECT_EQ(manager().release(), FMOD_ERR_INVALID_HANDLE);
    }
    m_manager.reset();
    {
        SCOPED_TRACE("after release");
        AudioMan& am = manager();
        am.init();
        // A tone is still playing when release() is called, so the release also has to cope with a
        // live sound.
        ASSERT_TRUE(am.playSound("sfx/tone.wav", 1.0f, false));
        EXPECT_EQ(am.release(), FMOD_OK);
        EXPECT_EQ(am.system, nullptr);
        EXPECT_FALSE(am.initialised);
        EXPECT_EQ(countSoundMan(), 0u);
        exercise(am);
        // Runs the process table once more after the release; a "Sound Man" entry left in it would
        // update a manager without a system.
        frames(1);
    }
}

TEST_F(AudioManTest, FailedStartIsReportedAndRetriedByALaterInit)
{
    ASSERT_TRUE(startRuntime()); // holds the one runtime, so the manager cannot create its own
    AudioMan& am = manager();
    am.init();
    EXPECT_EQ(am.system, nullptr);
    // The flag stays false after a failed start, which lets the later init() try again and not
    // return early.
    EXPECT_FALSE(am.initialised);
    EXPECT_EQ(countSoundMan(), 0u);
    EXPECT_EQ(tracesWith("[AM] cannot create the audio system"), 1u);
    releaseRuntime();
    am.init();
    EXPECT_NE(am.system, nullptr);
    EXPECT_NE(am.getMasterBank(), nullptr);
    EXPECT_EQ(countSoundMan(), 1u);
}

TEST_F(AudioManTest, NoAudioDeviceRunsSilent)
{
    // Without this variable the manager starts in its real-time mode and asks for an audio device.
    unsetenv("VANTU_AUDIO_NONREALTIME");
    const char* before = std::getenv("SDL_AUDIODRIVER");
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    const std::string saved = before ? before : "";
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    AudioMan& am = manager();
    am.init();
    // Restored before the first ASSERT, which would leave the test early and pass the bad driver
    // on to later tests. An empty earlier value is treated like an unset one.
    if (saved.empty())
        unsetenv("SDL_AUDIODRIVER");
    else
        setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
    ASSERT_NE(am.system, nullptr);
    EXPECT_NE(am.getMasterBank(), nullptr);
    EXPECT_TRUE(am.playSound("sfx/tone.wav", 1.0f, false));
    frames(3);
    EXPECT_TRUE(am.sounds.has("sfx/tone.wav"));
}

// ---- plain sound files ----

TEST_F(AudioManTest, SoundPathsStayInTheDataFolder)
{
    struct Case
    {
        const char* name;
        bool accepted;
        std::string path;
    };
    // Only a leading "res/" in small letters is passed on unchanged. "Res/", "respawn" and
    // "resources/" merely look like it and get the data folder in front. "sfx/../../x.wav" goes
    // down one level and up two, so it leaves the folder.
    const Case cases[] = {
        {"sfx/a.wav", true, m_root + "/sfx/a.wav"},
        {"res/sfx/a.wav", true, "res/sfx/a.wav"},
        {"Res/x.wav", true, m_root + "/Res/x.wav"},
        {"respawn.wav", true, m_root + "/respawn.wav"},
        {"resources/x.wav", true, m_root + "/resources/x.wav"},
        {"../x.wav", false, ""},
        {"sfx/../../x.wav", false, ""},
        {"/tmp/x.wav", false, ""},
    };
    for (const Case& c : cases)
    {
        std::string path;
        EXPECT_EQ(AudioMan::SoundFiles::soundPath(c.name, path), c.accepted) << c.name;
        if (c.accepted)
        {
            EXPECT_EQ(path, c.path) << c.name;
        }
    }

    // "respawn.wav" is a data file like any other; refused names are stored and never loaded.
    writeFile(m_root + "/respawn.wav", makeWav(kRate, 1, kRate / 10, 1000.0, 0.5));
    AudioMan& am = manager();
    am.init();
    EXPECT_TRUE(am.playSound("respawn.wav", 1.0f, false));
    EXPECT_TRUE(am.sounds.has("respawn.wav")) << "stored under the name as passed";
    // These errors are printed to standard output and not sent through the trace hook, so the
    // output is captured.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(am.playSound("../tone.wav", 1.0f, false));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("FMOD:AM:Err - file ../tone.wav"), std::string::npos) << out;
}

TEST_F(AudioManTest, MissingFileIsReportedOnceAndPlaysFail)
{
    AudioMan& am = manager();
    am.init();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(am.playSound("sfx/none.wav", 1.0f, false));
    // The failed name was stored by the first play, so this one fails without trying or reporting
    // again.
    EXPECT_FALSE(am.playSound("sfx/none.wav", 1.0f, false));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = "FMOD:AM:Err - file " + m_root + "/sfx/none.wav - " +
                             FMOD_ErrorString(FMOD_ERR_FILE_NOTFOUND) + "\n";
    EXPECT_EQ(out, line) << "one line, at the first play only";
    EXPECT_TRUE(am.soundFileExists("sfx/none.wav")) << "a failed name is in the sound map";
    EXPECT_FALSE(am.sounds.isPlaying("sfx/none.wav"));
    EXPECT_FALSE(am.preloadSound("sfx/none.wav"));
    EXPECT_TRUE(am.preloadSound("sfx/tone.wav"));
    EXPECT_TRUE(am.soundFileExists("sfx/tone.wav"));
    EXPECT_FALSE(am.soundFileExists("sfx/other.wav"));
    // fileExists asks for the file on disk, while soundFileExists asks the map of sounds used so
    // far; "sfx/none.wav" is in the second but not the first.
    EXPECT_TRUE(am.fileExists("fmod/Master.bank"));
    EXPECT_FALSE(am.fileExists("sfx/none.wav"));
}

// Each play of a name starts another channel, but the map keeps one channel per name. The timeline
// is 12 updates with one tone, then 2 updates with two tones together, and the capture is measured
// against it.
TEST_F(AudioManTest, RepeatedPlaysMixAndOnlyTheLatestIsReachable)
{
    AudioMan& am = manager();
    am.init();
    ASSERT_TRUE(am.playSound("sfx/tone.wav", 0.5f, false));
    frames(12);
    ASSERT_TRUE(am.playSound("sfx/tone.wav", 0.5f, false));
    // Taken before the next play replaces the entry; afterwards the map no longer leads to this
    // channel.
    FMOD::Channel* first = am.sounds.channelMap.at("sfx/tone.wav");
    ASSERT_TRUE(am.playSound("sfx/tone.wav", 0.5f, true)); // the loop flag of a known name is ignored
    EXPECT_NE(am.sounds.channelMap.at("sfx/tone.wav"), first);
    frames(2);
    am.sounds.stop("sfx/tone.wav");
    EXPECT_FALSE(am.sounds.isPlaying("sfx/tone.wav")) << "stop acts on the latest channel";
    bool playing = false;
    EXPECT_EQ(first->isPlaying(&playing), FMOD_OK);
    EXPECT_TRUE(playing) << "the earlier channel plays on";
    // The first channel ends within these updates, since it needs 100 ms in all and gets 140.
    frames(12);
    EXPECT_EQ(first->isPlaying(&playing), FMOD_ERR_INVALID_HANDLE) << "ended unlooped";

    // A voice reused by another sound does not make the old name report playing.
    writeFile(m_root + "/sfx/other.wav", makeWav(kRate, 1, kRate / 2, 500.0, 0.5));
    ASSERT_TRUE(am.playSound("sfx/other.wav", 1.0f, false));
    EXPECT_FALSE(am.sounds.isPlaying("sfx/tone.wav"));
    EXPECT_TRUE(am.sounds.isPlaying("sfx/other.wav"));
    // The capture is complete only after the release, so this comes before it is read.
    am.release();

    const Capture c = capture();
    ASSERT_GE(c.left.size(), 14 * kUpdateFrames);
    // The first ten updates are exactly the 100 ms of the single tone; the two after them are
    // silence and stay out.
    const double once = rms(c.left, 0, 10 * kUpdateFrames);
    const double twice = rms(c.left, 12 * kUpdateFrames, 14 * kUpdateFrames);
    EXPECT_NEAR(once, 0.25 / std::sqrt(2.0), 0.01) << "volume 0.5 of a half-scale tone";
    // Both channels started between the same two updates and so run in phase: their samples add
    // up, and the RMS doubles.
    EXPECT_NEAR(twice / once, 2.0, 0.02) << "both channels sound";
}
