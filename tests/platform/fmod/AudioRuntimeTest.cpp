/*
 * Exercises the audio runtime through its FMOD interface, from handles and playback states to the
 * samples that are mixed. Most tests use a fixture that writes waves and a bank to disk, loads
 * them and then moves time by hand: one update is 10 ms of sound. The signal tests do their
 * playing first, then take the capture and measure stretches of it by update number, so the
 * updates made before a call fix where it is heard. The tests at the end use a missing driver or
 * SDL's dummy driver, where time runs by itself, and finally a child process that exits without
 * releasing.
 */
#include "AudioTestSupport.h"
#include "ToneOgg.h"

#include "platform/fmod/fmod_errors.h"

#include <SDL.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vtest::audio;
using plat::audio::BankData;
using plat::audio::EventData;

namespace {

// Sample rate of the generated waves, also used to turn durations into frames: kRate / 10 is 4800
// frames, or 100 ms.
constexpr int kRate = 48000;

class AudioRuntime : public AudioTest
{
protected:
    // One bank: a 100 ms one-shot, a looping sound with a 20 ms release, a silent snapshot and
    // a 3D event, on bus:/sfx under the master bus, with a VCA over bus:/sfx.
    void SetUp() override
    {
        AudioTest::SetUp();
        // The waves are written before the bank is loaded, because loading a bank also reads the
        // sounds its events name and refuses the bank when one is bad.
        writeFile(m_root + "/sfx/short.wav", makeWav(kRate, 1, kRate / 10, 1000.0, 0.5));
        writeFile(m_root + "/sfx/loop.wav", makeWav(kRate, 1, kRate / 10, 500.0, 0.5));
        ASSERT_TRUE(startRuntime());
        BankData b;
        b.name = "Master";
        b.buses.push_back({"bus:/", guidOf(1), ""});
        // These links decide the volume tests: the final gain of bus:/sfx is its own volume times
        // that of bus:/ times that of vca:/fx.
        b.buses.push_back({"bus:/sfx", guidOf(2), "bus:/"});
        b.vcas.push_back({"vca:/fx", guidOf(3), {"bus:/sfx"}});
        EventData oneShot = event("event:/oneshot", 10, "sfx/short.wav");
        oneShot.bus = "bus:/sfx";
        EventData loop = event("event:/loop", 11, "sfx/loop.wav");
        loop.loop = true;
        loop.oneshot = false;
        // Two updates long, so that a test can look at the state while the fade is half done.
        loop.releaseMs = 20;
        EventData snapshot = event("snapshot:/quiet", 12, "");
        snapshot.oneshot = false;
        EventData spatial = event("event:/spatial", 13, "sfx/loop.wav");
        spatial.loop = true;
        spatial.oneshot = false;
        spatial.is3D = true;
        plat::audio::ParameterData p;
        p.name = "speed";
        p.id = {5, 6};
        p.minimum = 0;
        p.maximum = 10;
        p.defaultValue = 2;
        loop.parameters.push_back(p);
        // The same struct is reused for the second parameter: name, id and flags change, while the
        // range 0 to 10 and the default 2 carry over.
        p.name = "fixed";
        p.id = {7, 8};
        p.flags = FMOD_STUDIO_PARAMETER_READONLY;
        loop.parameters.push_back(p);
        plat::audio::UserPropertyData u;
        u.name = "count";
        u.intValue = 3;
        loop.userProperties.push_back(u);
        // The events are copied here, so parameters and properties must be on loop before this
        // line. The order is kept by the bank's event list, where tests expect event:/loop at
        // index 1.
        b.events = {oneShot, loop, snapshot, spatial};
        plat::audio::ParameterData g;
        g.name = "weather";
        g.minimum = 0;
        g.maximum = 2;
        // A label stands for its index as a value: "snow" reads back as 2, the top of the range.
        g.labels = {"sun", "rain", "snow"};
        b.parameters.push_back(g);
        m_bank = loadBank(b, "Master.bank");
        ASSERT_NE(m_bank, nullptr);
    }

    // Creates a new, stopped instance; the caller starts it. An unknown path fails the test and
    // returns null, without a call on the missing description.
    FMOD::Studio::EventInstance* instanceOf(const char* path)
    {
        FMOD::Studio::EventDescription* d = nullptr;
        EXPECT_EQ(m_system->getEvent(path, &d), FMOD_OK) << path;
        FMOD::Studio::EventInstance* i = nullptr;
        if (d)
        {
            EXPECT_EQ(d->createInstance(&i), FMOD_OK);
        }
        return i;
    }

    // Meant for live instances: a freed handle fails the expectation here, so the tests of stale
    // handles call getPlaybackState themselves.
    FMOD_STUDIO_PLAYBACK_STATE state(FMOD::Studio::EventInstance* i)
    {
        FMOD_STUDIO_PLAYBACK_STATE s = FMOD_STUDIO_PLAYBACK_STOPPED;
        EXPECT_EQ(i->getPlaybackState(&s), FMOD_OK);
        return s;
    }

    // Counts the instances not yet freed, which includes released ones that are still playing. The
    // path has to name an event that is loaded.
    int instanceCount(const char* path)
    {
        FMOD::Studio::EventDescription* d = nullptr;
        m_system->getEvent(path, &d);
        int n = -1;
        EXPECT_EQ(d->getInstanceCount(&n), FMOD_OK);
        return n;
    }

    // Good until a test unloads the bank or releases the runtime; after that, calls on it answer
    // with an invalid handle.
    FMOD::Studio::Bank* m_bank = nullptr;
};

} // namespace

TEST_F(AudioRuntime, CreateChecksTheHeaderVersion)
{
    // Begins as a junk non-null pointer, so that the null check proves the failed create wrote to
    // it.
    FMOD::Studio::System* other = reinterpret_cast<FMOD::Studio::System*>(1);
    EXPECT_EQ(FMOD::Studio::System::create(&other, 0x00020205), FMOD_ERR_HEADER_MISMATCH);
    EXPECT_EQ(other, nullptr);
}

TEST_F(AudioRuntime, StateMachineSteppedByUpdate)
{
    using S = FMOD_STUDIO_PLAYBACK_STATE;
    FMOD::Studio::EventInstance* loop = instanceOf("event:/loop");
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(state(loop), FMOD_STUDIO_PLAYBACK_STOPPED) << "a new instance is not started";
    EXPECT_EQ(instanceCount("event:/loop"), 1);

    // Each row: the call (if any), then the state before and after one update.
    struct Step
    {
        const char* call;
        S before;
        S after;
    };
    // The rows share one instance, and each begins in the state the row above left, so their order
    // matters. Starting and fading out show in the state before any update, and an immediate stop
    // needs no update at all.
    const Step steps[] = {
        {"start", FMOD_STUDIO_PLAYBACK_STARTING, FMOD_STUDIO_PLAYBACK_PLAYING},
        {"", FMOD_STUDIO_PLAYBACK_PLAYING, FMOD_STUDIO_PLAYBACK_PLAYING},
        {"stop", FMOD_STUDIO_PLAYBACK_STOPPING, FMOD_STUDIO_PLAYBACK_STOPPING}, // 20 ms fade, 10 ms update
        {"", FMOD_STUDIO_PLAYBACK_STOPPING, FMOD_STUDIO_PLAYBACK_STOPPED},
        {"start", FMOD_STUDIO_PLAYBACK_STARTING, FMOD_STUDIO_PLAYBACK_PLAYING},
        {"immediate", FMOD_STUDIO_PLAYBACK_STOPPED, FMOD_STUDIO_PLAYBACK_STOPPED},
    };
    for (const Step& s : steps)
    {
        const std::string call = s.call;
        FMOD_RESULT r = FMOD_OK;
        if (call == "start")
            r = loop->start();
        else if (call == "stop")
            r = loop->stop(FMOD_STUDIO_STOP_ALLOWFADEOUT);
        else if (call == "immediate")
            r = loop->stop(FMOD_STUDIO_STOP_IMMEDIATE);
        ASSERT_EQ(r, FMOD_OK) << call;
        EXPECT_EQ(state(loop), s.before) << call;
        updates(1);
        EXPECT_EQ(state(loop), s.after) << call;
    }

    // A released one-shot plays to its end (100 ms = 10 updates), then is freed at the next update.
    FMOD::Studio::EventInstance* shot = instanceOf("event:/oneshot");
    ASSERT_EQ(shot->start(), FMOD_OK);
    ASSERT_EQ(shot->release(), FMOD_OK);
    // Release does not take a playing instance out of the count; it only marks it to be freed
    // after its end.
    EXPECT_EQ(instanceCount("event:/oneshot"), 1);
    updates(9);
    EXPECT_TRUE(shot->isValid());
    EXPECT_EQ(state(shot), FMOD_STUDIO_PLAYBACK_PLAYING);
    int position = 0;
    EXPECT_EQ(shot->getTimelinePosition(&position), FMOD_OK);
    // Nine updates of 10 ms each.
    EXPECT_EQ(position, 90);
    ASSERT_EQ(shot->setVolume(0.5f), FMOD_OK) << "a released instance stays usable";
    // The tenth update plays the last 10 ms. For one update the instance is stopped but still
    // valid, so code that polls the state can see the end before the handle dies.
    updates(1);
    EXPECT_EQ(state(shot), FMOD_STUDIO_PLAYBACK_STOPPED);
    EXPECT_TRUE(shot->isValid());
    EXPECT_EQ(instanceCount("event:/oneshot"), 1);
    updates(1);
    EXPECT_FALSE(shot->isValid());
    EXPECT_EQ(instanceCount("event:/oneshot"), 0);

    // A silent event plays until stopped.
    FMOD::Studio::EventInstance* snap = instanceOf("snapshot:/quiet");
    ASSERT_EQ(snap->start(), FMOD_OK);
    // Half a second, far longer than the one-shot above, to show that an event without a sound has
    // no end of its own.
    updates(50);
    EXPECT_EQ(state(snap), FMOD_STUDIO_PLAYBACK_PLAYING);
    ASSERT_EQ(snap->stop(FMOD_STUDIO_STOP_ALLOWFADEOUT), FMOD_OK);
    EXPECT_EQ(state(snap), FMOD_STUDIO_PLAYBACK_STOPPING);
    // The snapshot was given no release time, so its fade is over at the first update, where the
    // loop with 20 ms needed two.
    updates(1);
    EXPECT_EQ(state(snap), FMOD_STUDIO_PLAYBACK_STOPPED);
}

TEST_F(AudioRuntime, StaleHandlesAnswerInvalidHandle)
{
    FMOD::Studio::EventInstance* shot = instanceOf("event:/oneshot");
    ASSERT_EQ(shot->release(), FMOD_OK); // stopped and released: freed at the next update
    updates(1);
    // The outputs start with values that would look like success (playing, a non-null pointer, 1).
    // The checks after each refused call show that it still overwrites them with stopped, null or
    // zero.
    FMOD_STUDIO_PLAYBACK_STATE s = FMOD_STUDIO_PLAYBACK_PLAYING;
    EXPECT_FALSE(shot->isValid());
    EXPECT_EQ(shot->start(), FMOD_ERR_INVALID_HANDLE);
    EXPECT_EQ(shot->stop(FMOD_STUDIO_STOP_IMMEDIATE), FMOD_ERR_INVALID_HANDLE);
    EXPECT_EQ(shot->getPlaybackState(&s), FMOD_ERR_INVALID_HANDLE);
    EXPECT_EQ(s, FMOD_STUDIO_PLAYBACK_STOPPED);
    FMOD::Studio::EventDescription* d = reinterpret_cast<FMOD::Studio::EventDescription*>(1);
    EXPECT_EQ(shot->getDescription(&d), FMOD_ERR_INVALID_HANDLE);
    EXPECT_EQ(d, nullptr);
    float v = 1.0f;
    EXPECT_EQ(shot->getParameterByName("speed", &v), FMOD_ERR_INVALID_HANDLE);
    EXPECT_EQ(v, 0.0f);

    // A new instance may take the freed slot; the old handle stays dead.
    FMOD::Studio::EventInstance* next = instanceOf("event:/oneshot");
    EXPECT_TRUE(next->isValid());
    EXPECT_FALSE(shot->isValid());

    // A handle of one kind passed as another is refused.
    FMOD::Studio::Bus* bus = nullptr;
    ASSERT_EQ(m_system->getBus("bus:/sfx", &bus), FMOD_OK);
    // The cast changes only the static type, so the refusal has to come from what the handle
    // itself refers to.
    auto* wrong = reinterpret_cast<FMOD::Studio::EventInstance*>(bus);
    EXPECT_FALSE(wrong->isValid());
    EXPECT_EQ(wrong->setVolume(1.0f), FMOD_ERR_INVALID_HANDLE);

    // Unloading the bank invalidates its events, buses, VCAs and live instances at once.
    FMOD::Studio::EventDescription* desc = nullptr;
    ASSERT_EQ(m_system->getEvent("event:/loop", &desc), FMOD_OK);
    FMOD::Studio::EventInstance* playing = instanceOf("event:/loop");
    // Started and updated first, so that the unload hits an instance that is playing and not just
    // an idle one.
    ASSERT_EQ(playing->start(), FMOD_OK);
    updates(1);
    ASSERT_EQ(m_bank->unload(), FMOD_OK);
    EXPECT_FALSE(playing->isValid());
    // next was never started, yet it goes too: the unload takes idle instances of the bank's
    // events as well as playing ones.
    EXPECT_FALSE(next->isValid());
    int n = 5;
    EXPECT_EQ(desc->getInstanceCount(&n), FMOD_ERR_INVALID_HANDLE);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(bus->setVolume(0.5f), FMOD_ERR_INVALID_HANDLE);
    EXPECT_EQ(m_bank->getEventCount(&n), FMOD_ERR_INVALID_HANDLE);
    EXPECT_NE(m_system->getEvent("event:/loop", &desc), FMOD_OK);
    EXPECT_EQ(desc, nullptr);
    // Updates must go on working after the voice that was playing has lost its bank.
    updates(2);

    // After release of the system every handle is dead, the system's included.
    FMOD::Studio::System* system = m_system;
    // The checks below still need the system handle after the release, hence the local copy taken
    // before it.
    releaseRuntime();
    EXPECT_FALSE(next->isValid());
    EXPECT_EQ(system->update(), FMOD_ERR_INVALID_HANDLE);
    EXPECT_EQ(system->release(), FMOD_ERR_INVALID_HANDLE);
}

TEST_F(AudioRuntime, NullHandleCheckReportsInDebugBuilds)
{
    FMOD::Studio::EventInstance* none = nullptr;
    // The counter is not reset for each test, so only the difference from this value is compared.
    const unsigned before = FMOD::nullHandleReports();
    EXPECT_FALSE(FMOD_CHECK_HANDLE(none));
#ifndef NDEBUG
    EXPECT_EQ(FMOD::nullHandleReports(), before + 1);
#endif
    FMOD::Studio::EventInstance* some = instanceOf("event:/oneshot");
    EXPECT_TRUE(FMOD_CHECK_HANDLE(some));
}

TEST_F(AudioRuntime, LookupsAndBankReload)
{
    FMOD::Studio::EventDescription* d = nullptr;
    EXPECT_EQ(m_system->getEvent("event:/missing", &d), FMOD_ERR_EVENT_NOTFOUND);
    EXPECT_EQ(d, nullptr);
    EXPECT_NE(m_system->getEvent("{0000000A-1234-5678-0000-00000000000A}", &d), FMOD_OK) << "GUID text is not a path";
    FMOD_GUID id = guidOf(10);
    ASSERT_EQ(m_system->getEventByID(&id, &d), FMOD_OK);
    char path[64];
    int got = 0;
    EXPECT_EQ(d->getPath(path, sizeof path, &got), FMOD_OK);
    EXPECT_STREQ(path, "event:/oneshot");
    int length = 0;
    EXPECT_EQ(d->getLength(&length), FMOD_OK);
    // kRate / 10 frames at kRate frames a second are 100 ms.
    EXPECT_EQ(length, 100);
    bool flag = false;
    EXPECT_EQ(d->isOneshot(&flag), FMOD_OK);
    EXPECT_TRUE(flag);
    FMOD::Studio::VCA* vca = nullptr;
    EXPECT_EQ(m_system->getVCA("vca:/fx", &vca), FMOD_OK);
    // The failed lookup writes to the same variable that held a good handle a line earlier, so the
    // null check below shows that old results do not survive a failure.
    EXPECT_NE(m_system->getVCA("vca:/none", &vca), FMOD_OK);
    EXPECT_EQ(vca, nullptr);

    // The same bank again, under another path, is refused with a null handle.
    FMOD::Studio::Bank* again = reinterpret_cast<FMOD::Studio::Bank*>(1);
    const std::string copy = m_root + "/fmod/Copy.bank";
    std::filesystem::copy_file(m_root + "/fmod/Master.bank", copy);
    EXPECT_NE(m_system->loadBankFile(copy.c_str(), 0, &again), FMOD_OK);
    EXPECT_EQ(again, nullptr);
    // Missing and foreign files too.
    again = reinterpret_cast<FMOD::Studio::Bank*>(1);
    EXPECT_EQ(m_system->loadBankFile((m_root + "/fmod/none.bank").c_str(), 0, &again), FMOD_ERR_FILE_NOTFOUND);
    EXPECT_EQ(again, nullptr);
    // The length 12 is passed because the literal contains zero bytes; without it the string would
    // end after "RIFF".
    writeText(m_root + "/fmod/Closed.bank", std::string("RIFF\0\0\0\0FEV ", 12));
    EXPECT_EQ(m_system->loadBankFile((m_root + "/fmod/Closed.bank").c_str(), 0, &again), FMOD_ERR_FORMAT);
    // A bank whose sound is not a sound is refused whole: none of its events appear.
    writeText(m_root + "/sfx/bad.wav", "RIFF....WAVEjunk");
    BankData bad;
    bad.name = "Bad";
    bad.events.push_back(event("event:/bad", 99, "sfx/bad.wav"));
    const std::string badPath = m_root + "/fmod/Bad.bank";
    writeText(badPath, plat::audio::writeBank(bad));
    // The bank file itself is well formed here. A bad sound inside a bank gives FMOD_ERR_FILE_BAD,
    // while the file above, with a foreign header, gives FMOD_ERR_FORMAT.
    EXPECT_EQ(m_system->loadBankFile(badPath.c_str(), 0, &again), FMOD_ERR_FILE_BAD);
    EXPECT_NE(m_system->getEvent("event:/bad", &d), FMOD_OK);
    // A strings bank loads beside it.
    BankData strings;
    strings.strings = true;
    // The table names the id of an event that is already loaded from the master bank, and this is
    // no clash.
    strings.stringTable.push_back({guidOf(10), "event:/oneshot"});
    EXPECT_NE(loadBank(strings, "Master.strings.bank"), nullptr);
}

// What stands in place of a bank or a sound file instead of a regular file.
enum class StandIn
{
    // Opening a pipe for reading waits until someone opens it for writing, which would hang a
    // loader that simply opens the path.
    Pipe,
    // On Linux a folder can be opened for reading, but reading from it fails.
    Folder,
    // A link to /dev/zero, which never reaches an end, so reading the whole file would not finish.
    Device,
};

// Returns void because ASSERT_EQ leaves the function with a bare return; a failed mkfifo therefore
// ends this helper but not the test that called it.
void makeStandIn(const std::string& path, StandIn kind)
{
    // mkfifo and create_symlink fail on a name that exists, so what the previous kind left is
    // removed first. For a link this removes the link and not its target.
    std::filesystem::remove_all(path);
    switch (kind)
    {
    case StandIn::Pipe: ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); break;
    case StandIn::Folder: std::filesystem::create_directories(path); break;
    case StandIn::Device: std::filesystem::create_symlink("/dev/zero", path); break;
    }
}

// The load's answer, or a failure when it is still waiting after a few seconds (a pipe that
// holds it is then opened from this side so that it returns).
FMOD_RESULT loadWithin(FMOD::Studio::System* system, const std::string& bank, const std::string& pipe)
{
    // The async policy forces a thread of its own. A deferred call would not start until get(),
    // and the timed wait below could not watch it.
    auto load = std::async(std::launch::async, [&] {
        FMOD::Studio::Bank* out = nullptr;
        return system->loadBankFile(bank.c_str(), 0, &out);
    });
    if (load.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
    {
        ADD_FAILURE() << "the load blocks on " << pipe;
        // With a reader waiting in the pipe this open succeeds and the close gives it end of file,
        // so the load can return. Without one, O_NONBLOCK makes the open fail at once where it
        // would otherwise hang the test too.
        const int writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            close(writer);
    }
    // Waits for the load to finish even after a timeout, which is why a load held by a pipe has to
    // be let go first.
    return load.get();
}

TEST_F(AudioRuntime, PipesFoldersAndDevicesAreRefusedWithoutWaiting)
{
    const std::string soundPath = m_root + "/sfx/standin.wav";
    BankData withSound;
    withSound.name = "StandIn";
    withSound.events.push_back(event("event:/standin", 98, "sfx/standin.wav"));
    const std::string bankWithSound = m_root + "/fmod/StandIn.bank";
    // This bank stays valid through the loop; only what lies at the sound path it names changes
    // from turn to turn.
    writeText(bankWithSound, plat::audio::writeBank(withSound));
    const std::string bankPath = m_root + "/fmod/Other.bank";
    for (StandIn kind : {StandIn::Pipe, StandIn::Folder, StandIn::Device})
    {
        SCOPED_TRACE(int(kind));
        // The message says why in words.
        makeStandIn(soundPath, kind);
        // GoogleTest allows one capture of stderr at a time, so this one is collected before the
        // capture for the bank file begins.
        testing::internal::CaptureStderr();
        // A bad sound and a bad bank file give the same code here, so the messages are what tells
        // the two cases apart.
        EXPECT_EQ(loadWithin(m_system, bankWithSound, soundPath), FMOD_ERR_FILE_BAD);
        const std::string soundMessage = testing::internal::GetCapturedStderr();
        EXPECT_NE(soundMessage.find("/sfx/standin.wav': cannot read it (not a regular file)"), std::string::npos)
            << soundMessage;
        FMOD::Studio::EventDescription* d = nullptr;
        EXPECT_NE(m_system->getEvent("event:/standin", &d), FMOD_OK);

        makeStandIn(bankPath, kind);
        testing::internal::CaptureStderr();
        EXPECT_EQ(loadWithin(m_system, bankPath, bankPath), FMOD_ERR_FILE_BAD);
        const std::string bankMessage = testing::internal::GetCapturedStderr();
        EXPECT_NE(bankMessage.find("bank '" + bankPath + "' refused: cannot read it (not a regular file)"),
                  std::string::npos)
            << bankMessage;
    }
    // The runtime goes on: the bank it holds still plays.
    FMOD::Studio::EventDescription* d = nullptr;
    EXPECT_EQ(m_system->getEvent("event:/oneshot", &d), FMOD_OK);
}

TEST_F(AudioRuntime, ListsAndPathsHonourCapacity)
{
    int count = -1;
    ASSERT_EQ(m_bank->getEventCount(&count), FMOD_OK);
    EXPECT_EQ(count, 4);
    FMOD::Studio::EventDescription* list[8] = {};
    for (int capacity : {0, 1, 4, 8})
    {
        // The count is the number of handles written, not the number there are: capacity 1 gives 1
        // and capacity 8 gives 4. The last turn leaves all four in list, which the checks below
        // rely on.
        ASSERT_EQ(m_bank->getEventList(list, capacity, &count), FMOD_OK);
        EXPECT_EQ(count, std::min(capacity, 4));
    }
    char path[64];
    list[1]->getPath(path, sizeof path, nullptr);
    EXPECT_STREQ(path, "event:/loop") << "bank order";
    // A null list is refused when the capacity claims there is room for entries.
    EXPECT_EQ(m_bank->getEventList(nullptr, 2, &count), FMOD_ERR_INVALID_PARAM);
    FMOD::Studio::Bus* buses[2];
    ASSERT_EQ(m_bank->getBusList(buses, 2, &count), FMOD_OK);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(m_bank->getVCACount(&count), FMOD_OK);
    EXPECT_EQ(count, 1);

    // getPath: size query, exact fit, too small, empty buffer.
    const std::string name = "event:/loop";
    // 11 characters and the terminator make 12, the size of the exact buffer below.
    const int needed = int(name.size()) + 1;
    int retrieved = 0;
    EXPECT_EQ(list[1]->getPath(nullptr, 0, &retrieved), FMOD_OK);
    EXPECT_EQ(retrieved, needed);
    char exact[12];
    EXPECT_EQ(list[1]->getPath(exact, needed, &retrieved), FMOD_OK);
    EXPECT_STREQ(exact, "event:/loop");
    char small[6] = "xxxxx";
    // Five characters and a terminator fit. The retrieved size is still the 12 bytes needed, so
    // the caller can retry with a larger buffer.
    EXPECT_EQ(list[1]->getPath(small, sizeof small, &retrieved), FMOD_ERR_TRUNCATED);
    EXPECT_STREQ(small, "event");
    EXPECT_EQ(retrieved, needed);
    char one[1] = {'x'};
    // One byte has room for the terminator alone, and the text is still ended properly.
    EXPECT_EQ(list[1]->getPath(one, 1, &retrieved), FMOD_ERR_TRUNCATED);
    EXPECT_EQ(one[0], '\0');

    // Instance lists, released instances included until freed.
    FMOD::Studio::EventInstance* a = nullptr;
    FMOD::Studio::EventInstance* b = nullptr;
    list[1]->createInstance(&a);
    list[1]->createInstance(&b);
    FMOD::Studio::EventInstance* got[1] = {};
    // With room for one handle the list gives the instance created first and reports one, although
    // two exist.
    ASSERT_EQ(list[1]->getInstanceList(got, 1, &count), FMOD_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(got[0], a);
    // Neither instance was started, but both stay counted until the next update, because that is
    // where released instances are freed.
    ASSERT_EQ(list[1]->releaseAllInstances(), FMOD_OK);
    ASSERT_EQ(list[1]->getInstanceCount(&count), FMOD_OK);
    EXPECT_EQ(count, 2);
    updates(1);
    ASSERT_EQ(list[1]->getInstanceCount(&count), FMOD_OK);
    EXPECT_EQ(count, 0);
}

TEST_F(AudioRuntime, ParametersAndUserProperties)
{
    FMOD::Studio::EventInstance* loop = instanceOf("event:/loop");
    float value = -1.0f;
    ASSERT_EQ(loop->getParameterByName("speed", &value), FMOD_OK);
    EXPECT_EQ(value, 2.0f);
    // A value out of range is no error: the call succeeds and 50 is stored as 10. In the same way,
    // -3 by id becomes 0 below.
    EXPECT_EQ(loop->setParameterByName("speed", 50.0f), FMOD_OK);
    loop->getParameterByName("speed", &value);
    EXPECT_EQ(value, 10.0f) << "clamped to the maximum";
    EXPECT_EQ(loop->setParameterByID({5, 6}, -3.0f), FMOD_OK);
    loop->getParameterByName("speed", &value);
    EXPECT_EQ(value, 0.0f);
    EXPECT_NE(loop->setParameterByName("fixed", 1.0f), FMOD_OK) << "read-only";
    EXPECT_NE(loop->setParameterByName("nothing", 1.0f), FMOD_OK);
    // NaN compares false with both ends of the range, so it cannot be clamped and is refused.
    EXPECT_NE(loop->setParameterByName("speed", NAN), FMOD_OK);

    FMOD::Studio::EventDescription* d = nullptr;
    loop->getDescription(&d);
    FMOD_STUDIO_PARAMETER_DESCRIPTION p{};
    ASSERT_EQ(d->getParameterDescriptionByIndex(1, &p), FMOD_OK);
    EXPECT_STREQ(p.name, "fixed");
    EXPECT_EQ(p.flags, unsigned(FMOD_STUDIO_PARAMETER_READONLY));
    // The event has two parameters, so index 2 is past the end. The name filled in by the call
    // before is reset to null.
    EXPECT_NE(d->getParameterDescriptionByIndex(2, &p), FMOD_OK);
    EXPECT_EQ(p.name, nullptr);
    FMOD_STUDIO_USER_PROPERTY u{};
    ASSERT_EQ(d->getUserPropertyByIndex(0, &u), FMOD_OK);
    EXPECT_STREQ(u.name, "count");
    EXPECT_EQ(u.type, FMOD_STUDIO_USER_PROPERTY_TYPE_INTEGER);
    EXPECT_EQ(u.intvalue, 3);

    // Global parameters and labels.
    int count = 0;
    ASSERT_EQ(m_system->getParameterDescriptionCount(&count), FMOD_OK);
    EXPECT_EQ(count, 1);
    FMOD_STUDIO_PARAMETER_DESCRIPTION globals[2];
    ASSERT_EQ(m_system->getParameterDescriptionList(globals, 2, &count), FMOD_OK);
    EXPECT_EQ(count, 1);
    // The fixture sets no flags on "weather"; being listed in the bank's own parameters, and not
    // in an event's, is what makes it global.
    EXPECT_TRUE(globals[0].flags & FMOD_STUDIO_PARAMETER_GLOBAL);
    ASSERT_EQ(m_system->setParameterByNameWithLabel("weather", "snow"), FMOD_OK);
    ASSERT_EQ(m_system->getParameterByName("weather", &value), FMOD_OK);
    EXPECT_EQ(value, 2.0f);
    EXPECT_NE(m_system->setParameterByNameWithLabel("weather", "fog"), FMOD_OK);
    EXPECT_NE(m_system->setParameterByName("unknown", 1.0f), FMOD_OK);
}

TEST_F(AudioRuntime, BadVectorsAndValuesAreRefused)
{
    // Forward along z and up along y are of length one and at right angles, so this set is
    // accepted. Each bad copy below changes a single field, which must then be the reason for the
    // refusal.
    FMOD_3D_ATTRIBUTES good{};
    good.forward = {0, 0, 1};
    good.up = {0, -1, 0};
    ASSERT_EQ(m_system->setListenerAttributes(0, &good), FMOD_OK);
    FMOD_3D_ATTRIBUTES zeroForward = good;
    zeroForward.forward = {0, 0, 0};
    FMOD_3D_ATTRIBUTES parallel = good;
    // Up now points the same way as forward, so no sideways axis can be formed from the two,
    // although neither vector is zero.
    parallel.up = {0, 0, 2};
    FMOD_3D_ATTRIBUTES notFinite = good;
    notFinite.position.x = INFINITY;
    for (const FMOD_3D_ATTRIBUTES* bad : {&zeroForward, &parallel, &notFinite})
        EXPECT_EQ(m_system->setListenerAttributes(0, bad), FMOD_ERR_INVALID_VECTOR);
    EXPECT_NE(m_system->setListenerAttributes(1, &good), FMOD_OK) << "one listener";
    FMOD::Studio::EventInstance* i = instanceOf("event:/spatial");
    EXPECT_EQ(i->set3DAttributes(&parallel), FMOD_ERR_INVALID_VECTOR);
    EXPECT_NE(i->setVolume(-0.1f), FMOD_OK);
    // At pitch 0 the sound would never move forward, so zero is refused along with values that are
    // not numbers.
    EXPECT_NE(i->setPitch(0.0f), FMOD_OK);
    EXPECT_NE(i->setPitch(NAN), FMOD_OK);
}

// ---- what was mixed ----

namespace {

// Frames mixed by one update: n * kUpdateFrames is where update n, counted from 0, begins in the
// capture.
constexpr size_t kUpdateFrames = AudioTest::kFramesPerUpdate;

} // namespace

TEST_F(AudioRuntime, VolumeScalesTheSignal)
{
    // Two plays of the 1 kHz one-shot, the second at half volume, one after the other.
    FMOD::Studio::EventInstance* a = instanceOf("event:/oneshot");
    a->start();
    // The sound fills updates 0 to 9 and leaves two of silence, so the second play begins at
    // update 12 and the two do not overlap.
    updates(12);
    FMOD::Studio::EventInstance* b = instanceOf("event:/oneshot");
    b->setVolume(0.5f);
    b->start();
    updates(12);
    const Capture c = capture();
    ASSERT_GE(c.left.size(), 24 * kUpdateFrames);
    const double full = rms(c.left, 0, 10 * kUpdateFrames);
    const double half = rms(c.left, 12 * kUpdateFrames, 22 * kUpdateFrames);
    // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354.
    EXPECT_NEAR(full, 0.5 / std::sqrt(2.0), 0.01);
    EXPECT_NEAR(half / full, 0.5, 0.01);
    EXPECT_NEAR(rms(c.right, 0, 10 * kUpdateFrames), full, 1e-6) << "2D: both sides";
}

TEST_F(AudioRuntime, ParametersMappedByTheBankDriveVolumeAndPitch)
{
    BankData b;
    b.name = "Driven";
    EventData e = event("event:/driven", 40, "sfx/short.wav");
    plat::audio::ParameterData level;
    level.name = "level";
    level.defaultValue = 1.0f;
    // A driving parameter is mapped onto the span from low to high: level 0.5 gives half the
    // volume, and its default of 1 leaves the sound at full level.
    level.drives = plat::audio::ParameterDrive::Volume;
    level.low = 0.0f;
    level.high = 1.0f;
    plat::audio::ParameterData rate;
    rate.name = "rate";
    rate.drives = plat::audio::ParameterDrive::Pitch;
    rate.low = 1.0f;
    rate.high = 2.0f;
    plat::audio::ParameterData plain;
    // Given no drive on purpose. The first play sets it and must still come out at full level.
    plain.name = "plain";
    e.parameters = {level, rate, plain};
    b.events = {e};
    ASSERT_NE(loadBank(b, "Driven.bank"), nullptr);

    // Full level, then half level, then half level at rate 1 (pitch 2): half as long.
    FMOD::Studio::EventInstance* a = instanceOf("event:/driven");
    ASSERT_EQ(a->setParameterByName("plain", 1.0f), FMOD_OK);
    a->start();
    updates(12);
    FMOD::Studio::EventInstance* h = instanceOf("event:/driven");
    ASSERT_EQ(h->setParameterByName("level", 0.5f), FMOD_OK);
    h->start();
    updates(12);
    FMOD::Studio::EventInstance* p = instanceOf("event:/driven");
    ASSERT_EQ(p->setParameterByName("level", 0.5f), FMOD_OK);
    ASSERT_EQ(p->setParameterByName("rate", 1.0f), FMOD_OK);
    p->start();
    updates(12);
    const Capture c = capture();
    ASSERT_GE(c.left.size(), 36 * kUpdateFrames);
    const double full = rms(c.left, 0, 10 * kUpdateFrames);
    EXPECT_NEAR(full, 0.5 / std::sqrt(2.0), 0.01) << "an undriven parameter changes nothing";
    EXPECT_NEAR(rms(c.left, 12 * kUpdateFrames, 22 * kUpdateFrames) / full, 0.5, 0.01);
    // The third play begins at update 24. Cutting the capture there makes audibleEnd count from
    // its start, where 50 ms are 2400 frames, with 48 frames (1 ms) of slack.
    const std::vector<float> third(c.left.begin() + 24 * kUpdateFrames, c.left.end());
    EXPECT_NEAR(double(audibleEnd(third, 0.01f)), kRate / 20.0, 48.0);
}

TEST_F(AudioRuntime, MutedBusAndVcaSilence)
{
    FMOD::Studio::Bus* sfx = nullptr;
    FMOD::Studio::Bus* master = nullptr;
    FMOD::Studio::VCA* vca = nullptr;
    ASSERT_EQ(m_system->getBus("bus:/sfx", &sfx), FMOD_OK);
    ASSERT_EQ(m_system->getBus("bus:/", &master), FMOD_OK);
    ASSERT_EQ(m_system->getVCA("vca:/fx", &vca), FMOD_OK);
    ASSERT_EQ(master->setVolume(0.5f), FMOD_OK);
    ASSERT_EQ(vca->setVolume(0.5f), FMOD_OK);
    float own = 0.0f;
    float final = 0.0f;
    ASSERT_EQ(sfx->getVolume(&own, &final), FMOD_OK);
    // The bus's own volume stays 1: the master bus and the VCA change only the final value, 1 x
    // 0.5 x 0.5.
    EXPECT_EQ(own, 1.0f);
    EXPECT_FLOAT_EQ(final, 0.25f) << "own x parent x VCA";
    FMOD::Studio::EventInstance* a = instanceOf("event:/oneshot"); // on bus:/sfx
    a->start();
    updates(12);
    // The first sound has ended by now, so muting the bus cannot affect the part of the capture
    // that belongs to it.
    ASSERT_EQ(sfx->setVolume(0.0f), FMOD_OK);
    FMOD::Studio::EventInstance* b = instanceOf("event:/oneshot");
    b->start();
    updates(12);
    const Capture c = capture();
    EXPECT_NEAR(rms(c.left, 0, 10 * kUpdateFrames), 0.25 * 0.5 / std::sqrt(2.0), 0.005);
    // Exactly zero, not nearly: a muted bus must leave no trace in the mix. All twelve updates of
    // the second play are covered.
    EXPECT_EQ(rms(c.left, 12 * kUpdateFrames, 24 * kUpdateFrames), 0.0);
    EXPECT_EQ(rms(c.right, 12 * kUpdateFrames, 24 * kUpdateFrames), 0.0);
}

TEST_F(AudioRuntime, CoreSoundsAreMixedThroughTheMasterBus)
{
    // A second bank's VCA over the master bus.
    BankData more;
    more.name = "More";
    // The VCA names a bus that belongs to the bank loaded earlier, so its link has to reach across
    // banks.
    more.vcas.push_back({"vca:/all", guidOf(30), {"bus:/"}});
    ASSERT_NE(loadBank(more, "More.bank"), nullptr);
    FMOD::Studio::Bus* master = nullptr;
    FMOD::Studio::Bus* sfx = nullptr;
    FMOD::Studio::VCA* all = nullptr;
    ASSERT_EQ(m_system->getBus("bus:/", &master), FMOD_OK);
    ASSERT_EQ(m_system->getBus("bus:/sfx", &sfx), FMOD_OK);
    ASSERT_EQ(m_system->getVCA("vca:/all", &all), FMOD_OK);
    FMOD::System* core = nullptr;
    ASSERT_EQ(m_system->getCoreSystem(&core), FMOD_OK);
    FMOD::Sound* sound = nullptr;
    ASSERT_EQ(core->createSound((m_root + "/sfx/loop.wav").c_str(), FMOD_CREATESAMPLE | FMOD_2D | FMOD_LOOP_NORMAL,
                                nullptr, &sound),
              FMOD_OK);
    FMOD::Channel* ch = nullptr;
    // The null channel group sends the sound to the master group, and a looping sound keeps
    // playing through the five stages below.
    ASSERT_EQ(core->playSound(sound, nullptr, false, &ch), FMOD_OK);
    updates(10);
    master->setVolume(0.5f);
    updates(10);
    all->setVolume(0.5f);
    updates(10);
    sfx->setVolume(0.0f); // not on the master group's way
    updates(10);
    master->setVolume(0.0f);
    updates(10);
    const Capture c = capture();
    // A stage is ten updates long, and its first two are left out so that a change of volume has
    // settled: stage(1) measures updates 12 to 19.
    auto stage = [&](int n) { return rms(c.left, (10 * n + 2) * kUpdateFrames, (10 * n + 10) * kUpdateFrames); };
    const double full = stage(0);
    EXPECT_NEAR(full, 0.5 / std::sqrt(2.0), 0.01);
    EXPECT_NEAR(stage(1) / full, 0.5, 0.01) << "master bus at 0.5";
    // The master bus is still at 0.5, so the VCA halves it once more: 0.5 x 0.5 = 0.25.
    EXPECT_NEAR(stage(2) / full, 0.25, 0.01) << "and a VCA over it at 0.5";
    EXPECT_NEAR(stage(3) / full, 0.25, 0.01) << "another bus changes nothing";
    EXPECT_EQ(stage(4), 0.0) << "master bus at 0: silent";
    EXPECT_EQ(rms(c.right, 42 * kUpdateFrames, 50 * kUpdateFrames), 0.0);
}

TEST_F(AudioRuntime, PitchTwoHalvesTheDuration)
{
    FMOD::Studio::EventInstance* a = instanceOf("event:/oneshot");
    a->setPitch(2.0f);
    a->start();
    updates(12);
    const Capture c = capture();
    const size_t end = audibleEnd(c.left, 0.01f);
    // That is 2400 frames, with 48 frames (1 ms) allowed either way.
    EXPECT_NEAR(double(end), kRate / 20.0, 48.0) << "100 ms at pitch 2 lasts 50 ms";
}

TEST_F(AudioRuntime, SourceOnPlusXIsLouderOnTheRight)
{
    // The pixel preset: y-down screen space, forward +z, up -y.
    FMOD_3D_ATTRIBUTES listener{};
    listener.forward = {0, 0, 1};
    listener.up = {0, -1, 0};
    ASSERT_EQ(m_system->setListenerAttributes(0, &listener), FMOD_OK);
    FMOD_3D_ATTRIBUTES source = listener;
    source.position = {5, 0, 0};
    FMOD::Studio::EventInstance* i = instanceOf("event:/spatial");
    ASSERT_EQ(i->set3DAttributes(&source), FMOD_OK);
    i->start();
    // Each position is held for five updates. The measurements below leave out the first update of
    // each five, so the move itself is not counted.
    updates(5);
    source.position = {-5, 0, 0};
    ASSERT_EQ(i->set3DAttributes(&source), FMOD_OK);
    updates(5);
    source.position = {0, 0, 40}; // beyond the maximum distance (20): attenuated to 1/20
    ASSERT_EQ(i->set3DAttributes(&source), FMOD_OK);
    updates(5);
    const Capture c = capture();
    const double right = rms(c.right, kUpdateFrames, 5 * kUpdateFrames);
    const double left = rms(c.left, kUpdateFrames, 5 * kUpdateFrames);
    // The right side must be clearly audible on its own; otherwise the comparison with the left
    // would pass on near silence.
    EXPECT_GT(right, 0.05);
    EXPECT_LT(left, 0.2 * right);
    EXPECT_GT(rms(c.left, 6 * kUpdateFrames, 10 * kUpdateFrames),
              5 * rms(c.right, 6 * kUpdateFrames, 10 * kUpdateFrames));
    // The source is now straight ahead, favouring neither side, so one channel is enough. The
    // expected RMS is about 0.354 / 20 = 0.018.
    const double far = rms(c.left, 11 * kUpdateFrames, 15 * kUpdateFrames);
    EXPECT_NEAR(far / (0.5 / std::sqrt(2.0)), 1.0 / 20.0, 0.005);
}

TEST_F(AudioRuntime, VoiceLimitIsHardAndCoreChannelsDieWithTheirVoice)
{
    FMOD::System* core = nullptr;
    ASSERT_EQ(m_system->getCoreSystem(&core), FMOD_OK);
    FMOD::Sound* sound = nullptr;
    ASSERT_EQ(core->createSound((m_root + "/sfx/short.wav").c_str(), FMOD_CREATESAMPLE | FMOD_2D, nullptr, &sound),
              FMOD_OK);
    std::vector<FMOD::Channel*> channels;
    // No update runs in between, so none of the 100 ms sounds can end while the voices are being
    // used up.
    for (int i = 0; i < 1024; ++i)
    {
        FMOD::Channel* ch = nullptr;
        ASSERT_EQ(core->playSound(sound, nullptr, false, &ch), FMOD_OK) << i;
        channels.push_back(ch);
    }
    FMOD::Channel* extra = reinterpret_cast<FMOD::Channel*>(1);
    EXPECT_EQ(core->playSound(sound, nullptr, false, &extra), FMOD_ERR_CHANNEL_ALLOC);
    EXPECT_EQ(extra, nullptr);
    FMOD::Studio::EventInstance* i = instanceOf("event:/oneshot");
    // Event instances draw on the same voices as core channels. A start that finds none leaves the
    // instance stopped, and the same instance can be started later.
    EXPECT_EQ(i->start(), FMOD_ERR_CHANNEL_ALLOC);
    EXPECT_EQ(state(i), FMOD_STUDIO_PLAYBACK_STOPPED);

    bool playing = false;
    ASSERT_EQ(channels[0]->isPlaying(&playing), FMOD_OK);
    EXPECT_TRUE(playing);
    ASSERT_EQ(channels[1]->stop(), FMOD_OK);
    // Stopping a channel ends its handle at once, without an update. The flag was true from the
    // call before, so the false below was written by the refused call.
    EXPECT_EQ(channels[1]->isPlaying(&playing), FMOD_ERR_INVALID_HANDLE);
    EXPECT_FALSE(playing);
    updates(11); // the 100 ms sound ends
    EXPECT_EQ(channels[0]->isPlaying(&playing), FMOD_ERR_INVALID_HANDLE);
    EXPECT_EQ(channels[0]->setVolume(0.5f), FMOD_ERR_INVALID_HANDLE);
    // This is the instance that was refused above; a failed start does not spoil it.
    EXPECT_EQ(i->start(), FMOD_OK) << "voices came back";

    EXPECT_EQ(core->playSound(nullptr, nullptr, false, &extra), FMOD_ERR_INVALID_HANDLE);
    EXPECT_EQ(extra, nullptr);
    FMOD::Sound* missing = reinterpret_cast<FMOD::Sound*>(1);
    EXPECT_EQ(core->createSound((m_root + "/sfx/none.wav").c_str(), FMOD_2D, nullptr, &missing),
              FMOD_ERR_FILE_NOTFOUND);
    EXPECT_EQ(missing, nullptr);
}

TEST_F(AudioRuntime, LoopingCoreSoundAndOggSound)
{
    FMOD::System* core = nullptr;
    ASSERT_EQ(m_system->getCoreSystem(&core), FMOD_OK);
    FMOD::Sound* ogg = nullptr;
    const std::string fixture = m_root + "/sfx/tone.ogg";
    writeFile(fixture, std::vector<uint8_t>(std::begin(kToneOgg), std::end(kToneOgg)));
    // FMOD_LOOP_NORMAL is what keeps the channel alive past the end of the file, and the check
    // after 50 updates depends on it.
    ASSERT_EQ(core->createSound(fixture.c_str(), FMOD_CREATESAMPLE | FMOD_2D | FMOD_LOOP_NORMAL, nullptr, &ogg),
              FMOD_OK);
    FMOD::Channel* ch = nullptr;
    ASSERT_EQ(core->playSound(ogg, nullptr, false, &ch), FMOD_OK);
    updates(50); // 0.5 s: twice the 0.25 s sound, which loops
    bool playing = false;
    ASSERT_EQ(ch->isPlaying(&playing), FMOD_OK);
    EXPECT_TRUE(playing);
    ASSERT_EQ(ch->setVolume(0.0f), FMOD_OK);
    updates(5);
    // Begins with the right four letters but has no stream behind them, so recognising the start
    // of the file is not enough to accept it.
    writeText(m_root + "/sfx/bad.ogg", "OggS and nothing else");
    FMOD::Sound* bad = nullptr;
    EXPECT_EQ(core->createSound((m_root + "/sfx/bad.ogg").c_str(), FMOD_2D, nullptr, &bad), FMOD_ERR_FORMAT);
    EXPECT_EQ(bad, nullptr);
    const Capture c = capture();
    // The stereo source: left at about twice the right.
    const double left = rms(c.left, 30 * kUpdateFrames, 50 * kUpdateFrames);
    const double right = rms(c.right, 30 * kUpdateFrames, 50 * kUpdateFrames);
    EXPECT_NEAR(left, 0.488 / std::sqrt(2.0), 0.03);
    EXPECT_NEAR(left / right, 2.0, 0.1);
    // The volume was set to 0 after update 49. Update 50 is left out, and after it the channel is
    // silent though still playing.
    EXPECT_EQ(rms(c.left, 51 * kUpdateFrames, 55 * kUpdateFrames), 0.0);
}

// ---- output modes ----

class AudioOutput : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (m_system)
            m_system->release();
        // The variable belongs to the whole process, so a test that names another driver must not
        // pass it on to those that follow.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
    FMOD::Studio::System* m_system = nullptr;
};

TEST_F(AudioOutput, NoDeviceStillAdvancesTime)
{
    // Has to be set before initialize, where the output is opened. The missing driver is not an
    // error: initialize still answers FMOD_OK.
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    ASSERT_EQ(FMOD::Studio::System::create(&m_system), FMOD_OK);
    ASSERT_EQ(m_system->initialize(64, FMOD_STUDIO_INIT_LIVEUPDATE, 0, nullptr), FMOD_OK);
    const std::string root = vtest::tempRoot() + "/audio/nodevice";
    writeFile(root + "/sfx/s.wav", makeWav(kRate, 1, kRate / 2, 1000.0, 0.5)); // 500 ms
    BankData b;
    b.events.push_back(event("event:/s", 1, "sfx/s.wav"));
    writeText(root + "/fmod/S.bank", plat::audio::writeBank(b));
    FMOD::Studio::Bank* bank = nullptr;
    ASSERT_EQ(m_system->loadBankFile((root + "/fmod/S.bank").c_str(), 0, &bank), FMOD_OK);
    FMOD::Studio::EventDescription* d = nullptr;
    ASSERT_EQ(m_system->getEvent("event:/s", &d), FMOD_OK);
    FMOD::Studio::EventInstance* i = nullptr;
    d->createInstance(&i);
    // Without a device, an update moves time on by what has passed since the last one. Taking up
    // the load time here keeps it from being charged to the sound.
    m_system->update(); // the time of the load passes here
    i->start();
    m_system->update();
    FMOD_STUDIO_PLAYBACK_STATE s;
    i->getPlaybackState(&s);
    EXPECT_EQ(s, FMOD_STUDIO_PLAYBACK_PLAYING);
    // Longer than the 500 ms sound, and the single update after it must catch up on the whole
    // wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    m_system->update();
    i->getPlaybackState(&s);
    EXPECT_EQ(s, FMOD_STUDIO_PLAYBACK_STOPPED) << "wall-clock time ended the sound";
}

// Sets no driver itself: it uses the one in the environment, which this fixture's TearDown leaves
// as the dummy driver.
TEST_F(AudioOutput, DummyDeviceMixesInItsCallback)
{
    ASSERT_EQ(FMOD::Studio::System::create(&m_system), FMOD_OK);
    ASSERT_EQ(m_system->initialize(1024, 0, 0, nullptr), FMOD_OK);
    const std::string root = vtest::tempRoot() + "/audio/dummy";
    writeFile(root + "/sfx/s.wav", makeWav(kRate, 1, kRate / 20, 1000.0, 0.5));
    BankData b;
    b.events.push_back(event("event:/s", 1, "sfx/s.wav"));
    writeText(root + "/fmod/S.bank", plat::audio::writeBank(b));
    FMOD::Studio::Bank* bank = nullptr;
    ASSERT_EQ(m_system->loadBankFile((root + "/fmod/S.bank").c_str(), 0, &bank), FMOD_OK);
    FMOD::Studio::EventDescription* d = nullptr;
    ASSERT_EQ(m_system->getEvent("event:/s", &d), FMOD_OK);
    FMOD::Studio::EventInstance* i = nullptr;
    d->createInstance(&i);
    i->start();
    // Released right after the start: the instance still plays to its end and then frees itself,
    // which the loop below waits for.
    i->release();
    FMOD_STUDIO_PLAYBACK_STATE s = FMOD_STUDIO_PLAYBACK_STOPPED;
    i->getPlaybackState(&s);
    EXPECT_EQ(s, FMOD_STUDIO_PLAYBACK_STARTING) << "before any update";
    // The 50 ms sound ends within a few seconds of callbacks and the instance is freed.
    for (int n = 0; n < 300 && i->isValid(); ++n)
    {
        // The sound runs on by itself, but it takes an update to notice the end and free the
        // instance. The loop gives up after 300 turns of 10 ms, about three seconds.
        m_system->update();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(i->isValid());
}

TEST(AudioExit, ExitWithoutReleaseIsClean)
{
    // In this style GoogleTest starts the test binary again and runs this test up to the
    // EXPECT_EXIT, so the lines before it also run in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child is a fresh process: under AddressSanitizer it checks for leaks at its exit.
    const char* old = std::getenv("ASAN_OPTIONS");
    const bool had = old != nullptr;
    // Copied because a later setenv may invalidate the pointer that getenv returned.
    const std::string saved = had ? old : "";
    // Sanitizers read their options when a process starts, so these must be in the environment
    // before the child is launched.
    setenv("ASAN_OPTIONS", (saved + ":detect_leaks=1").c_str(), 1);
    // D-Bus, which SDL starts for the desktop, keeps a buffer for the process's life.
    const std::string suppressions = vtest::tempRoot() + "/audio-exit.supp";
    writeText(suppressions, "leak:libdbus-1.so\n");
    setenv("LSAN_OPTIONS", ("suppressions=" + suppressions).c_str(), 1);
    // The child leaves while a one-second sound is still playing and nothing has been released.
    // std::exit runs the static destructors, which have to cope with that, and a reported leak
    // would make the exit code differ from 0.
    EXPECT_EXIT(
        {
            FMOD::Studio::System* system = nullptr;
            FMOD::Studio::System::create(&system);
            system->initialize(1024, 0, 0, nullptr);
            const std::string root = vtest::tempRoot() + "/audio/exit";
            writeFile(root + "/sfx/s.wav", makeWav(kRate, 1, kRate, 440.0, 0.5));
            BankData b;
            b.events.push_back(event("event:/s", 1, "sfx/s.wav"));
            writeText(root + "/fmod/S.bank", plat::audio::writeBank(b));
            FMOD::Studio::Bank* bank = nullptr;
            system->loadBankFile((root + "/fmod/S.bank").c_str(), 0, &bank);
            FMOD::Studio::EventDescription* d = nullptr;
            system->getEvent("event:/s", &d);
            FMOD::Studio::EventInstance* i = nullptr;
            d->createInstance(&i);
            i->start();
            system->update();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // A variable that was not set before is removed, not left empty, so later tests see the
    // environment as it was.
    if (had)
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
    unsetenv("LSAN_OPTIONS");
}
