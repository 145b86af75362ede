// The mix as heard: changes of gain glide over a block, stops and restarts fade out in a few
// milliseconds instead of cutting the waveform, and the sum of loud voices stays within full
// scale. Each case plays into a captured non-real-time mix of 480-frame updates.
#include "AudioTestSupport.h"

#include <functional>

using namespace vtest::audio;
using plat::audio::BankData;
using plat::audio::EventData;

namespace {

// Plays short generated sounds, through a small bank or straight through the core system, and
// measures the captured samples. SetUp() writes the WAVs; start() then brings up the runtime for
// each case and loads the bank, which play(), bus() and vca() look things up in. A case sets up
// its sound before the first update and, in the click and glide tests, makes its change between
// two updates, so the frame where the change begins is known. The helpers then read windows
// counted in blocks of kMixUpdate frames: steady sound before, the block of the change, steady
// sound or silence after.
constexpr int kMixTestRate = 48000;
constexpr size_t kMixUpdate = AudioTest::kFramesPerUpdate;
// 1025 Hz loops seamlessly in 200 ms and turns a quarter cycle further at each 10 ms update, so
// after 1, 5, 9... updates the tone stands at its peak: the worst moment to cut it.
constexpr double kMixHumHz = 1025.0;
// 9600 frames hold exactly 205 cycles of the tone, so the loop point adds no step of its own to
// the measurements.
constexpr int kMixHumFrames = kMixTestRate / 5;
constexpr double kMixHumPeak = 0.5;
// Five updates are 51.25 cycles, which puts the change at frame 2400 on a positive peak.
constexpr int kMixPeakUpdate = 5;
// Half scale leaves room for gains above one: the VCA case raises it by 1.5, to 0.75, still short
// of full scale.
constexpr float kMixDcLevel = 0.5f;

// 16-bit PCM holding one value throughout: the gain applied to it is read straight off the mix.
std::vector<uint8_t> makeMixDcWav(int frames, float level)
{
    std::vector<uint8_t> b = wavHeader(kMixTestRate, 1, 2, frames);
    // The level must lie within -1 to 1 to fit 16 bits. 0.5 gives 16383.5, which lround takes away
    // from zero to 16384, half of 32768.
    const int16_t value = int16_t(std::lround(level * 32767.0f));
    for (int i = 0; i < frames; ++i)
        put16(b, uint16_t(value));
    return b;
}

// The largest difference between neighbouring samples of either side, over frames [from, to).
float mixLargestStep(const Capture& c, size_t from, size_t to)
{
    // Each step is taken from frame i - 1 to i, so a step into frame n is only seen when from is n
    // - 1 or less. The tests pass at - 1 for this reason, to include the jump from the last old
    // frame to the first changed one. A range of fewer than two frames gives 0.
    float largest = 0.0f;
    to = std::min(to, c.left.size());
    for (size_t i = from + 1; i < to; ++i)
        largest = std::max({largest, std::fabs(c.left[i] - c.left[i - 1]), std::fabs(c.right[i] - c.right[i - 1])});
    return largest;
}

float mixLargestMagnitude(const Capture& c, size_t from, size_t to)
{
    // An empty range gives 0, the same as silence, so the length of the capture has to be checked
    // before a result of 0 means anything.
    float largest = 0.0f;
    to = std::min(to, c.left.size());
    for (size_t i = from; i < to; ++i)
        largest = std::max({largest, std::fabs(c.left[i]), std::fabs(c.right[i])});
    return largest;
}

double mixMean(const std::vector<float>& s, size_t from, size_t to)
{
    // Unlike the helpers above, this does not clamp the range: to must be greater than from and
    // within s, which the glide test makes sure of by asserting the capture's length first.
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += s[i];
    return sum / double(to - from);
}

class AudioMix : public AudioTest
{
public:
    // bus:/sfx under the master bus with a VCA over it; the events play on bus:/sfx with no
    // release time, as the game's own bank has them.
    void SetUp() override
    {
        AudioTest::SetUp();
        writeFile(m_root + "/sfx/hum.wav", makeWav(kMixTestRate, 1, kMixHumFrames, kMixHumHz, kMixHumPeak));
        // A constant level loops without a seam, so any slope in the mix comes from a gain.
        writeFile(m_root + "/sfx/level.wav", makeMixDcWav(kMixTestRate / 10, kMixDcLevel));
        // These 100 ms outlast the 80 ms the loudness test captures, so the sound need not loop.
        writeFile(m_root + "/sfx/loud.wav", makeWav(kMixTestRate, 1, kMixTestRate / 10, 1000.0, 1.0));
    }

    void start()
    {
        // The tests call this once per case, so each case begins with a newly loaded bank and its
        // gains do not carry over to the next. It replaces m_bank and m_core, and pointers
        // obtained for an earlier case must not be used after it.
        ASSERT_TRUE(startRuntime());
        BankData b;
        b.name = "AudioMix";
        b.buses.push_back({"bus:/", guidOf(1), ""});
        b.buses.push_back({"bus:/sfx", guidOf(2), "bus:/"});
        b.vcas.push_back({"vca:/fx", guidOf(3), {"bus:/sfx"}});
        // Takes the event by value and returns the changed copy, so it can wrap event() directly
        // in the list below.
        auto looping = [](EventData e, bool spatial) {
            e.loop = true;
            e.oneshot = false;
            e.is3D = spatial;
            e.bus = "bus:/sfx";
            return e;
        };
        EventData loud = event("event:/loud", 14, "sfx/loud.wav");
        loud.bus = "bus:/sfx";
        EventData boosted = looping(event("event:/boosted", 15, "sfx/hum.wav"), false);
        plat::audio::ParameterData boost;
        boost.name = "boost";
        boost.drives = plat::audio::ParameterDrive::Volume;
        boost.low = 1.0f;
        // Far above unity on purpose: with the hum's peak of 0.5 the full parameter asks for a
        // peak of 8.
        boost.high = 16.0f;
        boosted.parameters.push_back(boost);
        EventData level = looping(event("event:/level", 11, "sfx/level.wav"), false);
        plat::audio::ParameterData fade;
        fade.name = "fade";
        fade.drives = plat::audio::ParameterDrive::Volume;
        // Low is above high here, so raising the parameter turns the sound down.
        fade.low = 1.0f;
        fade.high = 0.0f;
        level.parameters.push_back(fade);
        b.events = {looping(event("event:/hum", 10, "sfx/hum.wav"), false), level,
                    looping(event("event:/level3d", 12, "sfx/level.wav"), true), loud, boosted};
        m_bank = loadBank(b, "AudioMix.bank");
        ASSERT_NE(m_bank, nullptr);
        ASSERT_EQ(m_system->getCoreSystem(&m_core), FMOD_OK);
    }

    FMOD::Studio::EventInstance* play(const char* path)
    {
        // Functions that return a value cannot use ASSERT, which returns without one, so this and
        // the lookups below record a failure with EXPECT and start from a null pointer.
        FMOD::Studio::EventDescription* d = nullptr;
        FMOD::Studio::EventInstance* i = nullptr;
        EXPECT_EQ(m_system->getEvent(path, &d), FMOD_OK) << path;
        if (d && d->createInstance(&i) == FMOD_OK)
        {
            EXPECT_EQ(i->start(), FMOD_OK);
        }
        return i;
    }

    FMOD::Channel* playCore(const char* file)
    {
        // Goes past the bank and its buses: no channel group is given, so the channel plays in the
        // core system's master group. The file name is appended to m_root as it stands and needs
        // its leading slash. Every call creates a sound of its own.
        FMOD::Sound* sound = nullptr;
        EXPECT_EQ(m_core->createSound((m_root + file).c_str(), FMOD_CREATESAMPLE | FMOD_2D | FMOD_LOOP_NORMAL, nullptr,
                                      &sound),
                  FMOD_OK);
        FMOD::Channel* channel = nullptr;
        EXPECT_EQ(m_core->playSound(sound, nullptr, false, &channel), FMOD_OK);
        return channel;
    }

    FMOD::Studio::Bus* bus(const char* path)
    {
        FMOD::Studio::Bus* b = nullptr;
        EXPECT_EQ(m_system->getBus(path, &b), FMOD_OK) << path;
        return b;
    }

    FMOD::Studio::VCA* vca(const char* path)
    {
        FMOD::Studio::VCA* v = nullptr;
        EXPECT_EQ(m_system->getVCA(path, &v), FMOD_OK) << path;
        return v;
    }

    FMOD::Studio::Bank* bank() { return m_bank; }

private:
    FMOD::Studio::Bank* m_bank = nullptr;
    FMOD::System* m_core = nullptr;
};

// What a case plays and changes; the sound plays from the first update on.
struct MixScene
{
    // Each case's before step sets one of the two pointers, and its change step may only use that
    // one.
    FMOD::Studio::EventInstance* instance = nullptr;
    FMOD::Channel* channel = nullptr;
};

struct MixClickCase
{
    const char* what;
    bool silentAfter; // the change ends the sound
    std::function<void(AudioMix&, MixScene&)> before;
    std::function<void(AudioMix&, MixScene&)> change;
};

} // namespace

TEST_F(AudioMix, MuteUnmuteStopAndRestartDoNotClick)
{
    const auto hum = [](AudioMix& m, MixScene& s) { s.instance = m.play("event:/hum"); };
    const MixClickCase cases[] = {
        {"mute", true, hum, [](AudioMix& m, MixScene&) { m.bus("bus:/")->setVolume(0.0f); }},
        {"unmute", false,
         [&](AudioMix& m, MixScene& s) {
             // Muted before the tone starts, so it runs unheard and has reached its peak when the
             // gain opens.
             m.bus("bus:/")->setVolume(0.0f);
             hum(m, s);
         },
         [](AudioMix& m, MixScene&) { m.bus("bus:/")->setVolume(1.0f); }},
        {"stop", true, hum, [](AudioMix&, MixScene& s) { s.instance->stop(FMOD_STUDIO_STOP_ALLOWFADEOUT); }},
        {"stop at once", true, hum, [](AudioMix&, MixScene& s) { s.instance->stop(FMOD_STUDIO_STOP_IMMEDIATE); }},
        {"release while stopping", true, hum,
         [](AudioMix&, MixScene& s) {
             // No update runs between the two calls, so the instance is given up before any of its
             // fade has been mixed; the fade must still be heard.
             s.instance->stop(FMOD_STUDIO_STOP_IMMEDIATE);
             s.instance->release();
         }},
        {"restart", false, hum, [](AudioMix&, MixScene& s) { s.instance->start(); }},
        {"bank unloaded under it", true, hum, [](AudioMix& m, MixScene&) { m.bank()->unload(); }},
        {"core channel stop", true, [](AudioMix& m, MixScene& s) { s.channel = m.playCore("/sfx/hum.wav"); },
         [](AudioMix&, MixScene& s) { s.channel->stop(); }},
        {"core channel muted", true, [](AudioMix& m, MixScene& s) { s.channel = m.playCore("/sfx/hum.wav"); },
         [](AudioMix&, MixScene& s) { s.channel->setVolume(0.0f); }},
    };
    for (const MixClickCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        start();
        MixScene scene;
        c.before(*this, scene);
        updates(kMixPeakUpdate);
        c.change(*this, scene);
        updates(5);
        const Capture mix = capture();
        ASSERT_GE(mix.left.size(), 10 * kMixUpdate);
        const size_t at = kMixPeakUpdate * kMixUpdate;
        // What the tone itself makes from one sample to the next, where it plays steadily.
        const float own = std::max(mixLargestStep(mix, kMixUpdate, at - 1),
                                   mixLargestStep(mix, at + 2 * kMixUpdate, 10 * kMixUpdate));
        ASSERT_GT(own, 0.05f) << "the tone is heard";
        // With a step of 0.067 the limit is about 0.084, while cutting the tone at its peak would
        // give a step of 0.5.
        EXPECT_LT(mixLargestStep(mix, at - 1, at + 2 * kMixUpdate), 1.25f * own);
        if (c.silentAfter)
        {
            // Exactly zero, not merely quiet: the fade has to finish within the 480 frames after
            // the change and leave nothing behind.
            EXPECT_EQ(mixLargestMagnitude(mix, at + kMixUpdate, 10 * kMixUpdate), 0.0f) << "silent within the block";
        }
    }
}

TEST_F(AudioMix, GainChangesGlideOverOneBlock)
{
    struct GlideCase
    {
        const char* what;
        // Only the means and the end level are read from this side; the step limit is checked on
        // both.
        bool left; // the side read
        std::function<void(AudioMix&, MixScene&)> before;
        std::function<void(AudioMix&, MixScene&)> change;
    };
    const auto level = [](AudioMix& m, MixScene& s) { s.instance = m.play("event:/level"); };
    const auto coreLevel = [](AudioMix& m, MixScene& s) { s.channel = m.playCore("/sfx/level.wav"); };
    // A 3D source at distance 5 is heard at a fifth of its level, on its side only.
    const auto placeAt = [](FMOD::Studio::EventInstance* i, float x) {
        FMOD_3D_ATTRIBUTES a{};
        a.forward = {0, 0, 1};
        a.up = {0, -1, 0};
        a.position = {x, 0, 0};
        i->set3DAttributes(&a);
    };
    const GlideCase cases[] = {
        {"master slider", true, level, [](AudioMix& m, MixScene&) { m.bus("bus:/")->setVolume(0.5f); }},
        {"mute", true, level, [](AudioMix& m, MixScene&) { m.bus("bus:/")->setVolume(0.0f); }},
        {"unmute", true,
         [&](AudioMix& m, MixScene& s) {
             // The gain is already down when the sound starts, so the block read as the level
             // before holds silence.
             m.bus("bus:/")->setVolume(0.0f);
             level(m, s);
         },
         [](AudioMix& m, MixScene&) { m.bus("bus:/")->setVolume(1.0f); }},
        {"bus", false, level, [](AudioMix& m, MixScene&) { m.bus("bus:/sfx")->setVolume(0.25f); }},
        {"VCA", true, level, [](AudioMix& m, MixScene&) { m.vca("vca:/fx")->setVolume(1.5f); }},
        {"instance volume", true, level, [](AudioMix&, MixScene& s) { s.instance->setVolume(0.5f); }},
        {"parameter", true, level, [](AudioMix&, MixScene& s) { s.instance->setParameterByName("fade", 0.5f); }},
        {"pan from right to left", true,
         [&](AudioMix& m, MixScene& s) {
             s.instance = m.play("event:/level3d");
             // Starts on the right, so the left side goes from silence to about 0.1 when the
             // source crosses over.
             placeAt(s.instance, 5.0f);
         },
         [&](AudioMix&, MixScene& s) { placeAt(s.instance, -5.0f); }},
        {"core channel volume", true, coreLevel, [](AudioMix&, MixScene& s) { s.channel->setVolume(0.5f); }},
        {"core channel under the master bus", false, coreLevel,
         [](AudioMix& m, MixScene&) { m.bus("bus:/")->setVolume(0.25f); }},
    };
    for (const GlideCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        start();
        MixScene scene;
        c.before(*this, scene);
        updates(3);
        c.change(*this, scene);
        updates(3);
        const Capture mix = capture();
        ASSERT_GE(mix.left.size(), 6 * kMixUpdate);
        const std::vector<float>& side = c.left ? mix.left : mix.right;
        const size_t at = 3 * kMixUpdate;
        // The third block gives the old level, clear of the sound's start, and the fifth the new
        // one. The fourth, frames 1440 to 1919, holds the glide and belongs to neither mean.
        const double before = mixMean(side, at - kMixUpdate, at);
        const double after = mixMean(side, at + kMixUpdate, at + 2 * kMixUpdate);
        const double change = std::fabs(after - before);
        ASSERT_GT(change, 0.02) << "the change is heard: " << before << " to " << after;
        // A glide over the block: no step larger than twice the change spread evenly over it, and
        // the new level reached by its end.
        EXPECT_LT(mixLargestStep(mix, at - 1, at + kMixUpdate + 1), 2.0 * change / double(kMixUpdate) + 1e-4);
        EXPECT_NEAR(side[at + kMixUpdate - 1], after, 0.01 * change + 1e-4);
    }
}

TEST_F(AudioMix, LoudVoicesTogetherStayWithinFullScale)
{
    struct LoudCase
    {
        const char* what;
        std::function<void(AudioMix&)> play;
    };
    // Each case asks for a sum well over full scale: peaks of 2, 4, 8 and 4. The eight channels
    // add up fully because they start together and stay in phase.
    const LoudCase cases[] = {
        {"two full-scale plays at once",
         [](AudioMix& m) {
             m.play("event:/loud");
             m.play("event:/loud");
         }},
        {"a full-scale play at volume 4", [](AudioMix& m) { m.play("event:/loud")->setVolume(4.0f); }},
        {"a parameter driving the volume to 16",
         [](AudioMix& m) { m.play("event:/boosted")->setParameterByName("boost", 1.0f); }},
        {"eight core channels",
         [](AudioMix& m) {
             for (int i = 0; i < 8; ++i)
                 m.playCore("/sfx/hum.wav");
         }},
    };
    for (const LoudCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        start();
        c.play(*this);
        updates(8);
        const Capture mix = capture();
        ASSERT_GE(mix.left.size(), 8 * kMixUpdate);
        // Read from frame 0, so even the first loud block has to be held down, with no time
        // allowed to react.
        EXPECT_LE(mixLargestMagnitude(mix, 0, mix.left.size()), 1.0f);
        // Keeps the limit from being met by turning everything far down: a full-scale sine has an
        // RMS of about 0.707. The first two blocks are left out so that only settled sound counts.
        EXPECT_GT(rms(mix.left, 2 * kMixUpdate, 8 * kMixUpdate), 0.5) << "still loud";
    }
}
