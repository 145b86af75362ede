// The audio manager's mixing side on the non-real-time runtime: bus and VCA volumes heard in the
// captured mix, the mute protocol and its channel, lookups, and the listener and its presets.
#include "dev/libs/r/rd/AudioManFixture.h"

#include "platform/fmod/Runtime.h"
#include "rd/MsgChan.h"

#include <cmath>

using namespace vtest::audio;
using rd::AudioMan;

namespace {

// Reaches past the manager into the runtime's own records and the captured samples, so a test sees
// what arrived there and not just what the manager's fields say.
class AudioManMix : public AudioManFixture
{
protected:
    // A reference to the live listener, not a snapshot. The runtime must exist, so call it only
    // after started().
    static const FMOD_3D_ATTRIBUTES& runtimeListener() { return plat::audio::runtime()->listener; }

    // Takes the handle apart into slot and generation and looks the record up with both; a null
    // result means the handle no longer names a live instance.
    static const FMOD_3D_ATTRIBUTES* attributesOf(FMOD::Studio::EventInstance* i)
    {
        const plat::audio::HandleParts parts = plat::audio::unpackHandle(i);
        const plat::audio::InstanceRec* rec = plat::audio::runtime()->instances.get(parts.slot, parts.generation);
        return rec ? &rec->attributes : nullptr;
    }

    // RMS of the frames [from, to) of updates.
    static double window(const std::vector<float>& s, int from, int to)
    {
        // Updates are turned into sample positions. Callers begin two updates after a change, as
        // in 12 to 20 for a change at 10, which keeps the transition out of the figure.
        return rms(s, size_t(from) * kFramesPerUpdate, size_t(to) * kFramesPerUpdate);
    }
};

// EXPECT_FLOAT_EQ treats -0.0 and 0.0 as equal, so components that were negated from zero still
// pass.
void expectMixVector(const Vantu::Vector3& v, float x, float y, float z)
{
    EXPECT_FLOAT_EQ(v.x, x);
    EXPECT_FLOAT_EQ(v.y, y);
    EXPECT_FLOAT_EQ(v.z, z);
}

void expectMixVector(const FMOD_VECTOR& v, float x, float y, float z)
{
    EXPECT_FLOAT_EQ(v.x, x);
    EXPECT_FLOAT_EQ(v.y, y);
    EXPECT_FLOAT_EQ(v.z, z);
}

} // namespace

// Plays one loop through five stretches of ten updates: full, bus at half, VCA at 0, muted, and
// unmuted at half master volume. The levels are measured at the end from the capture, so the
// windows must match the frames() calls in order and length.
TEST_F(AudioManMix, BusAndVcaVolumesAndMuteAreHeardInTheMix)
{
    AudioMan& am = started();
    std::vector<bool> heard;
    am.muteChannel.add("log", [&](bool muted) { heard.push_back(muted); });
    ASSERT_NE(am.play(kLoop), nullptr);
    frames(10);
    FMOD::Studio::Bus* sfx = am.getBus("bus:/sfx");
    ASSERT_NE(sfx, nullptr);
    sfx->setVolume(0.5f);
    frames(10);
    EXPECT_TRUE(am.muteVca("vca:/sfx"));
    frames(10);
    // The VCA goes back to 1 so that the silence of the next stretch comes from the mute alone. A
    // muted VCA does not make isMuted() true.
    am.getVca("vca:/sfx")->setVolume(1.0f);
    EXPECT_FALSE(am.isMuted());
    am.setMuted(true);
    EXPECT_TRUE(am.isMuted());
    frames(10);
    // The explorer's master slider while muted, then unmute: the slider's value comes back.
    am.getMasterBus()->setVolume(0.5f);
    // Unmuting restores masterVolume, so the slider's value has to be stored here as well as set
    // on the bus.
    am.masterVolume = 0.5f;
    // Muting again sends true a second time although the manager was muted before, which gives the
    // log true, true, false.
    am.setMuted(true);
    am.setMuted(false);
    float volume = 0.0f;
    am.getMasterBus()->getVolume(&volume);
    EXPECT_EQ(volume, 0.5f);
    frames(10);
    am.getMasterBus()->setVolume(0.0001f);
    EXPECT_FALSE(am.isMuted()) << "only exactly 0 is muted";
    EXPECT_EQ(heard, (std::vector<bool>{true, true, false}));

    // Reading the capture releases the manager's runtime first, so buses, VCAs and instances are
    // not to be used after this.
    const Capture c = managerCapture();
    const double full = window(c.left, 2, 10);
    // The RMS of a sine is its peak divided by the square root of 2; a peak of 0.5 gives about
    // 0.354.
    EXPECT_NEAR(full, 0.5 / std::sqrt(2.0), 0.01);
    EXPECT_NEAR(window(c.left, 12, 20) / full, 0.5, 0.01) << "bus:/sfx at 0.5";
    EXPECT_EQ(window(c.left, 22, 30), 0.0) << "its VCA at 0";
    EXPECT_EQ(window(c.right, 32, 40), 0.0) << "muted";
    EXPECT_NEAR(window(c.left, 42, 50) / full, 0.25, 0.01) << "master 0.5 x bus 0.5";
}

// Sounds played from files do not run through the event buses, so mute and master volume are
// checked for them separately.
TEST_F(AudioManMix, CoreSoundsHearMuteAndTheMasterVolume)
{
    AudioMan& am = started();
    ASSERT_TRUE(am.playSound("sfx/tone.wav", 1.0f, true)); // looping, on the master group
    frames(10);
    am.setMuted(true);
    frames(10);
    // The explorer's master slider, then unmute.
    am.masterVolume = 0.5f;
    // masterVolume was changed while muted, and the unmute brings the sound back at 0.5 and not at
    // its earlier full level.
    am.setMuted(false);
    frames(10);
    am.getBus("bus:/sfx")->setVolume(0.0f); // the events' bus: not the core sounds' way
    frames(10);

    const Capture c = managerCapture();
    const double full = window(c.left, 2, 10);
    EXPECT_NEAR(full, 0.5 / std::sqrt(2.0), 0.01);
    EXPECT_EQ(window(c.left, 12, 20), 0.0) << "muted";
    EXPECT_EQ(window(c.right, 12, 20), 0.0) << "muted";
    EXPECT_NEAR(window(c.left, 22, 30) / full, 0.5, 0.01) << "master volume 0.5";
    // The level is the same 0.5 as before although the events' bus is now at 0.
    EXPECT_NEAR(window(c.left, 32, 40) / full, 0.5, 0.01);
}

TEST_F(AudioManMix, LookupsOfBusesAndVcas)
{
    AudioMan& am = started();
    EXPECT_NE(am.getBus(nullptr), nullptr);
    EXPECT_EQ(am.getBus(nullptr), am.getMasterBus());
    EXPECT_EQ(am.getBus("bus:/none"), nullptr);
    EXPECT_EQ(am.getVca("vca:/none"), nullptr);
    EXPECT_FALSE(am.muteVca("vca:/none"));
    EXPECT_FALSE(am.muteVca(nullptr)) << "the bank has no master VCA";
    const std::vector<FMOD::Studio::VCA*> vcas = am.getMasterBankVcas();
    ASSERT_EQ(vcas.size(), 1u);
    EXPECT_EQ(AudioMan::getVcaPath(vcas[0]), "vca:/sfx");
    EXPECT_EQ(AudioMan::getVcaPath(nullptr), "");
}

TEST_F(AudioManMix, ListenerNormalisesAndPresets)
{
    AudioMan& am = started();
    // Copied by value; a reference would follow the runtime and make the comparison below compare
    // the listener with itself.
    const FMOD_3D_ATTRIBUTES before = runtimeListener();

    // With 3D listening off the fields change and nothing reaches the runtime.
    am.applyListenerPreset(1);
    expectMixVector(am.listenerFwd, -0.70710677f, -0.70710677f, 0.0f);
    expectMixVector(am.defaultUp, 0.0f, 0.0f, 1.0f);
    expectMixVector(runtimeListener().forward, before.forward.x, before.forward.y, before.forward.z);
    am.setListenerPosition({1.0f, 2.0f, 3.0f});
    // With 3D listening off, setListenerPosition leaves even the manager's own field alone, while
    // the preset above did change the fields.
    expectMixVector(am.listenerPos, 0.0f, 0.0f, 0.0f);

    am.allow3dListener = true;
    am.listenerFwd = {0.0f, 0.0f, 2.0f};
    am.listenerUp = {0.0f, -3.0f, 0.0f};
    am.setListenerPosition({1.0f, 2.0f, 3.0f});
    // The lengths 2 and 3 are divided out and the unit vectors are written back into the manager's
    // fields as well as sent on.
    expectMixVector(am.listenerFwd, 0.0f, 0.0f, 1.0f);
    expectMixVector(am.listenerUp, 0.0f, -1.0f, 0.0f);
    expectMixVector(runtimeListener().position, 1.0f, 2.0f, 3.0f);
    expectMixVector(runtimeListener().forward, 0.0f, 0.0f, 1.0f);

    // A zero forward stays zero (no NaN), and the runtime keeps its last good listener.
    am.listenerFwd = {0.0f, 0.0f, 0.0f};
    am.listenerPos = {9.0f, 9.0f, 9.0f};
    am.setListenerAttributes();
    expectMixVector(am.listenerFwd, 0.0f, 0.0f, 0.0f);
    // The 9, 9, 9 set above did not arrive: with a zero forward the whole update fails, position
    // included.
    expectMixVector(runtimeListener().position, 1.0f, 2.0f, 3.0f);

    // Instances face the listener: the Pixel forward negated.
    am.applyListenerPreset(0);
    FMOD::Studio::EventInstance* i = am.createInstance(kSpatial);
    ASSERT_NE(i, nullptr);
    am.setInstance3DAttributes(i, {5.0f, 0.0f, 0.0f});
    const FMOD_3D_ATTRIBUTES* a = attributesOf(i);
    ASSERT_NE(a, nullptr);
    expectMixVector(a->position, 5.0f, 0.0f, 0.0f);
    expectMixVector(a->forward, 0.0f, 0.0f, -1.0f);
    expectMixVector(a->up, 0.0f, -1.0f, 0.0f);
    // A null instance has to be ignored; returning is the check.
    am.setInstance3DAttributes(nullptr, {1.0f, 1.0f, 1.0f});
    am.applyListenerPreset(2); // no such preset: nothing changes
    expectMixVector(am.listenerFwd, 0.0f, 0.0f, 1.0f);
}

// The instance spends six updates at x = 5 and six at x = -5 while it plays. The louder side must
// change from right to left, by more than five times in RMS.
TEST_F(AudioManMix, InstanceOnPlusXIsHeardOnTheRight)
{
    AudioMan& am = started();
    am.allow3dListener = true;
    am.listenerPos = {0.0f, 0.0f, 0.0f};
    am.applyListenerPreset(0);
    FMOD::Studio::EventInstance* i = am.play(kSpatial);
    ASSERT_NE(i, nullptr);
    am.setInstance3DAttributes(i, {5.0f, 0.0f, 0.0f});
    frames(6);
    am.setInstance3DAttributes(i, {-5.0f, 0.0f, 0.0f});
    frames(6);
    const Capture c = managerCapture();
    EXPECT_GT(window(c.right, 2, 6), 5 * window(c.left, 2, 6));
    EXPECT_GT(window(c.left, 8, 12), 5 * window(c.right, 8, 12));
}

// Checks delivery order and what a listener may do to the channel from inside its own call.
TEST(AudioMsgChan, OneShotsPermanentsAndReentrantSends)
{
    rd::MsgChan<bool> chan;
    std::vector<std::string> calls;
    EXPECT_FALSE(chan.add("empty", nullptr)) << "an empty callable is refused";
    chan.add("always", [&](bool v) { calls.push_back(std::string("always ") + (v ? "1" : "0")); });
    chan.addOnce("once", [&](bool v) { calls.push_back(std::string("once ") + (v ? "1" : "0")); });
    chan.send(true);
    chan.send(false);
    // The one-shot is gone after the first send, so the second reaches only the permanent
    // listener.
    EXPECT_EQ(calls, (std::vector<std::string>{"always 1", "once 1", "always 0"}));

    // A listener that sends again, adds listeners and removes itself while it runs.
    calls.clear();
    rd::MsgChan<bool> re;
    int depth = 0;
    // The one-shot is taken out before it is called, so the inner send does not run it again; that
    // send finds only "late". The depth counter limits the test to one nested send.
    re.addOnce("outer", [&](bool v) {
        calls.push_back("outer");
        re.addOnce("late", [&](bool) { calls.push_back("late"); });
        if (depth++ == 0)
            re.send(!v);
    });
    re.add("self", [&](bool) {
        calls.push_back("self");
        re.remove("self");
    });
    re.send(true);
    // "self" comes first although it was added after "outer": permanent listeners run before the
    // one-shots.
    EXPECT_EQ(calls, (std::vector<std::string>{"self", "outer", "late"}))
        << "the inner send runs the one-shot added during the outer one; the removed listener ran once";
    // The flag must be down again after nested sends.
    EXPECT_FALSE(re.delivering);
    calls.clear();
    re.send(true);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(re.remove("nothing"));
}
