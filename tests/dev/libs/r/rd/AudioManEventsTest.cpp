// The audio manager's events on the non-real-time runtime: play-log and trace rules, instance
// lifecycles, references, stops of every instance, and the GUID and parameter texts.
#include "dev/libs/r/rd/AudioManFixture.h"

#include "highlevel_cpp/4-ecs/JReflect.h"
#include "platform/fmod/fmod_errors.h"

using namespace vtest::audio;
using rd::AudioMan;

namespace {

// Failed plays are expected in the log as this mark followed directly by the path or GUID text
// that was asked for.
const std::string kFail = AudioMan::kFailedPlayMark;

// Adds two read-only queries that go to FMOD itself, so the tests can check the manager's answers
// against the runtime's own state.
class AudioManEvents : public AudioManFixture
{
protected:
    // The result starts as STOPPED, so a query that fails without writing also reads as stopped.
    // Pair it with isValid() where a stopped instance must be told from a freed one.
    FMOD_STUDIO_PLAYBACK_STATE state(FMOD::Studio::EventInstance* i)
    {
        FMOD_STUDIO_PLAYBACK_STATE s = FMOD_STUDIO_PLAYBACK_STOPPED;
        i->getPlaybackState(&s);
        return s;
    }
    // Returns -1 when the path is not found or the count cannot be read, so a 0 from here is a
    // real count of an event that exists.
    int instanceCount(const char* path)
    {
        FMOD::Studio::EventDescription* d = nullptr;
        int n = -1;
        if (manager().getEventNoLog(path, &d) == FMOD_OK)
            d->getInstanceCount(&n);
        return n;
    }
};

} // namespace

// Runs each kind of play against known and unknown events and compares the whole play log, then
// checks the traces, then the playback switch. The order matters: event logging is still off for
// the first trace check and is turned on after it.
TEST_F(AudioManEvents, PlayLogAndTraceRules)
{
    enum class Op
    {
        Play,
        PlayOnce,
        Silent
    };
    struct Case
    {
        Op op;
        bool byGuid;
        bool known;
        bool record;
        std::vector<std::string> log;
    };
    // The expected log text of a play by GUID is the GUID's text and not the event's path, even
    // though the bank knows the path.
    const std::string toneGuid = AudioMan::guidToText(guidOf(kToneGuid)).c_str();
    // 99 is used by no bus, VCA or event of the fixture's bank, so it stands for a well-formed
    // GUID that leads nowhere.
    const std::string unknownGuid = AudioMan::guidToText(guidOf(99)).c_str();
    // Columns are op, byGuid, known, record and the expected log. A play by path logs with or
    // without record, while the other successful plays log only with it. Failures by GUID log even
    // without record, but a failed playOnce by path needs it. A failed silent play logs nothing
    // even with record on.
    const Case cases[] = {
        {Op::Play, false, true, false, {kTone}},
        {Op::Play, false, true, true, {kTone}},
        {Op::Play, false, false, false, {kFail + "event:/none"}},
        {Op::Play, true, true, false, {}},
        {Op::Play, true, true, true, {toneGuid}},
        {Op::Play, true, false, false, {kFail + unknownGuid}},
        {Op::PlayOnce, false, true, false, {}},
        {Op::PlayOnce, false, true, true, {kTone}},
        {Op::PlayOnce, false, false, false, {}},
        {Op::PlayOnce, false, false, true, {kFail + "event:/none"}},
        {Op::PlayOnce, true, true, true, {toneGuid}},
        {Op::PlayOnce, true, false, false, {kFail + unknownGuid}},
        {Op::Silent, false, true, true, {kTone}},
        {Op::Silent, false, false, true, {}},
    };
    AudioMan& am = started();
    for (const Case& c : cases)
    {
        // Names the failing row by its inputs, since the expectations below are shared by all the
        // rows.
        SCOPED_TRACE(testing::Message() << int(c.op) << " guid " << c.byGuid << " known " << c.known << " record "
                                        << c.record);
        // Emptied for each row, because the whole log is compared and an entry left from the row
        // before would fail the next one.
        am.playLog.clear();
        am.recordPlays = c.record;
        const char* path = c.known ? kTone : "event:/none";
        const FMOD_GUID guid = guidOf(c.known ? kToneGuid : 99);
        FMOD::Studio::EventInstance* i = nullptr;
        switch (c.op)
        {
        case Op::Play: i = c.byGuid ? am.play(guid) : am.play(path); break;
        case Op::PlayOnce: i = c.byGuid ? am.playOnce(guid) : am.playOnce(path); break;
        case Op::Silent: i = am.playOnceSilentErrors(path); break;
        }
        // An instance comes back exactly when the event is known; the record flag affects only the
        // log.
        EXPECT_EQ(i != nullptr, c.known);
        EXPECT_EQ(playLog(), c.log);
        // play leaves its instance unreleased, so it is stopped here before the next row. The
        // one-shot variants release theirs themselves.
        if (c.op == Op::Play && i)
            am.stopAll(kTone);
    }

    // Traces only with event logging on.
    am.recordPlays = false;
    // Drops whatever the start and the table produced, so that the empty check below covers just
    // the two calls that follow.
    m_traces.clear();
    am.getEvent("event:/none");
    am.play(kTone);
    EXPECT_TRUE(m_traces.empty());
    // From here the same calls leave traces. The counts below are exact, so one more lookup or
    // play in this block changes them.
    am.logFlags = AudioMan::kLogEvents;
    am.getEvent("event:/none");
    am.play(kTone);
    am.playOnce(guidOf(kToneGuid));
    am.playOnceSilentErrors(kTone);
    // The colour text comes directly before the message, so this also checks that a failed lookup
    // is traced as an error. It is 1 and not 2 because the first lookup of this path ran with
    // logging off.
    EXPECT_EQ(tracesWith(std::string(rs::kTraceErrorColor) + "[AM] Error getting event event:/none"), 1u);
    EXPECT_EQ(tracesWith("[AM] getEvent event:/sfx/tone"), 1u) << "the silent play looks up without traces";
    // The search is by substring; the space after "play" keeps the playOnce lines from being
    // counted here.
    EXPECT_EQ(tracesWith("[AM] play event:/sfx/tone"), 1u);
    EXPECT_EQ(tracesWith("[AM] playOnce " + toneGuid), 1u);
    EXPECT_EQ(tracesWith("[AM] playOnceSilentErrors event:/sfx/tone"), 1u);

    // Playback switched off: nothing plays and nothing is logged.
    am.playLog.clear();
    am.playbackEnabled = false;
    EXPECT_EQ(am.play(kTone), nullptr);
    EXPECT_EQ(am.playOnce(kTone), nullptr);
    EXPECT_TRUE(am.playLog.empty());
}

// Unknown paths are enough to fill the log, since a failed play by path is recorded with
// recordPlays off.
TEST_F(AudioManEvents, PlayLogKeepsTheSixteenNewest)
{
    AudioMan& am = started();
    // 17 plays make the entries none0 to none16. With room for 16, none0 is dropped from the front
    // and none1 becomes the oldest.
    for (int i = 0; i < 17; ++i)
        am.play(("event:/none" + std::to_string(i)).c_str());
    ASSERT_EQ(am.playLog.size(), 16u);
    EXPECT_EQ(playLog().front(), kFail + "event:/none1");
    EXPECT_EQ(playLog().back(), kFail + "event:/none16");
}

// Follows instances from start to the point where their handle turns invalid, for each way of
// ending: a one-shot's own end, an explicit release, stopAll and releaseAllInstances. Nothing
// changes state without frames(), because the runtime advances only in its updates.
TEST_F(AudioManEvents, InstanceLifecycles)
{
    AudioMan& am = started();
    FMOD::Studio::EventInstance* once = am.playOnce(kTone);
    ASSERT_NE(once, nullptr);
    EXPECT_TRUE(am.isInstancePlaying(once)) << "starting counts as playing before the next update";
    EXPECT_TRUE(am.isEventPlaying(kTone));
    EXPECT_TRUE(am.isPlaying(kTone));
    EXPECT_EQ(am.getFirstInstance(kTone), once);
    // Lengths are in seconds: the tone file has 48000 / 10 = 4800 samples at 48000 Hz, which is
    // 0.1.
    EXPECT_NEAR(am.getInstanceLength(once), 0.1f, 1e-6f);
    // 12 updates of 10 ms are 120 ms, past the end of the 100 ms tone with room for the update
    // that frees the instance.
    frames(12);
    EXPECT_FALSE(once->isValid()) << "a released one-shot is freed after its end";
    EXPECT_FALSE(am.isEventPlaying(kTone));
    EXPECT_EQ(am.getFirstInstance(kTone), nullptr);

    FMOD::Studio::EventInstance* owned = am.play(kTone);
    ASSERT_NE(owned, nullptr);
    frames(12);
    EXPECT_TRUE(owned->isValid()) << "play hands over an instance that is not released";
    EXPECT_EQ(state(owned), FMOD_STUDIO_PLAYBACK_STOPPED);
    EXPECT_FALSE(am.isInstancePlaying(owned));
    // The caller owns what play returns and must release it. The instance has already ended, so
    // the next update frees it.
    owned->release();
    frames(1);
    EXPECT_FALSE(owned->isValid());
    EXPECT_FALSE(am.isInstancePlaying(nullptr));

    // Every instance stops, even beyond 16.
    std::vector<FMOD::Studio::EventInstance*> loops;
    for (int i = 0; i < 20; ++i)
        loops.push_back(am.play(kLoop));
    frames(1);
    EXPECT_EQ(instanceCount(kLoop), 20);
    am.stopAll(kLoop);
    // stopAll only asks for the stop; the instances leave the count and their handles turn invalid
    // in the updates after it.
    frames(2);
    EXPECT_EQ(instanceCount(kLoop), 0);
    for (FMOD::Studio::EventInstance* i : loops)
        EXPECT_FALSE(i->isValid());

    // releaseAllInstances lets them end on their own; loadEventSampleData needs an event.
    FMOD::Studio::EventInstance* a = am.play(kTone);
    AudioEventRef toneRef(kTone, AudioMan::guidToText(guidOf(kToneGuid)).c_str());
    // The release does not cut the sound: the tone still runs its 100 ms, and the instance is
    // freed in the updates after that.
    EXPECT_EQ(am.releaseAllInstances(toneRef), FMOD_OK);
    frames(12);
    EXPECT_FALSE(a->isValid());
    EXPECT_TRUE(am.loadEventSampleData(toneRef));
    EXPECT_FALSE(am.loadEventSampleData(AudioEventRef("event:/none", "")));
    // With a running system an unknown path is an error here, while the same call without a system
    // returns FMOD_OK.
    EXPECT_NE(am.releaseAllInstances("event:/none"), FMOD_OK);

    // Descriptions and their small queries.
    FMOD::Studio::EventDescription* loop = am.getEvent(kLoop);
    // Looping and one-shot are properties of the description, so no instance is needed to ask for
    // them.
    EXPECT_TRUE(AudioMan::isLooping(loop));
    EXPECT_TRUE(AudioMan::isOneshot(am.getEvent(kTone)));
    EXPECT_NEAR(AudioMan::getEventLength(am.getEvent(kTone)), 0.1f, 1e-6f);
    EXPECT_EQ(AudioMan::getEventLength(nullptr), 0.0f);
    EXPECT_EQ(am.getEvent(""), nullptr);
    EXPECT_EQ(am.getEvent(static_cast<const char*>(nullptr)), nullptr);
    // The seven are tone, loop, spatial and param plus the three nested ui events of the fixture's
    // bank.
    EXPECT_EQ(am.getEventPaths("fmod/Master.bank").size(), 7u);
    EXPECT_EQ(am.getEventPaths("fmod/Master.bank").front().cpp_str(), kTone);
    EXPECT_TRUE(am.getEventPaths("fmod/Absent.bank").empty());
    EXPECT_TRUE(AudioMan::getUserProperties(nullptr).empty());
}

// Checks that parameter values are already on the instance when the call returns, before any frame
// has run. The "gain" range is 0 to 1 with a default of 1.
TEST_F(AudioManEvents, ParametersReachTheInstanceBeforeItsStartAndAreClamped)
{
    AudioMan& am = started();
    FMOD::Studio::EventInstance* i = am.playOnceWithParameters(kParam, {{"gain", 5.0f}});
    ASSERT_NE(i, nullptr);
    float value = -1.0f;
    ASSERT_EQ(i->getParameterByName("gain", &value), FMOD_OK);
    EXPECT_EQ(value, 1.0f) << "clamped to the parameter's range";
    EXPECT_TRUE(am.hasParameter(i, "gain"));
    EXPECT_FALSE(am.hasParameter(i, "other"));
    EXPECT_FALSE(am.hasParameter(nullptr, "gain"));
    // The param event loops, so it would not end by itself; it is stopped before the next instance
    // of the same event starts.
    i->stop(FMOD_STUDIO_STOP_IMMEDIATE);

    AudioEventRef ref(kParam, "");
    am.recordPlays = true;
    // -3 is clamped to 0. As the default is 1, the 0 read back below can only come from the value
    // passed in.
    FMOD::Studio::EventInstance* r = am.playRefOnceWithParameters(ref, {{"gain", -3.0f}});
    ASSERT_NE(r, nullptr);
    // Playing through a reference stores the new instance in it as well as returning it.
    EXPECT_EQ(ref.instance, r);
    ASSERT_EQ(r->getParameterByName("gain", &value), FMOD_OK);
    EXPECT_EQ(value, 0.0f);
    EXPECT_EQ(playLog().back(), kParam);
    r->stop(FMOD_STUDIO_STOP_IMMEDIATE);

    // An unknown path stops at the lookup.
    EXPECT_EQ(am.playOnceWithParameters("event:/none", {{"gain", 1.0f}}), nullptr);
    // recordPlays is still on from above, which is what makes a failed one-shot by path appear in
    // the log.
    EXPECT_EQ(playLog().back(), kFail + "event:/none");

    // Global parameters.
    EXPECT_TRUE(am.hasGlobalParameter("weather"));
    // Parameter names are matched with their case.
    EXPECT_FALSE(am.hasGlobalParameter("Weather"));
    EXPECT_FALSE(am.hasGlobalParameter(nullptr));
    // An out-of-range value is no error: 9 is accepted and stored as 2, the maximum of "weather".
    EXPECT_EQ(am.setParameter("weather", 9.0f), FMOD_OK);
    float global = 0.0f;
    ASSERT_EQ(am.system->getParameterByName("weather", &global), FMOD_OK);
    EXPECT_EQ(global, 2.0f);
    // A label is set as its index in the list sun, rain, snow, so "rain" reads back as 1.
    EXPECT_EQ(am.setParameterLabel("weather", "rain"), FMOD_OK);
    am.system->getParameterByName("weather", &global);
    EXPECT_EQ(global, 1.0f);
    EXPECT_NE(am.setParameter("none", 1.0f), FMOD_OK);
}

// Covers what a reference adds to a plain path: it can be empty, can fall back on its GUID when
// the path is out of date, remembers the instance it played, and is written to and read from JSON.
TEST_F(AudioManEvents, References)
{
    AudioMan& am = started();
    AudioEventRef empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(am.hasEvent(empty));
    // Only a recognisable non-null value: the address is compared and must not be dereferenced,
    // since no event instance lives there.
    FMOD::Studio::EventInstance* marker = reinterpret_cast<FMOD::Studio::EventInstance*>(&empty);
    empty.instance = marker;
    EXPECT_EQ(am.playOnce(empty), nullptr);
    EXPECT_EQ(empty.instance, marker) << "an empty reference keeps its instance";
    // The made-up pointer is taken out again so that nothing later can use it as an instance.
    empty.instance = nullptr;

    // A stale path with a valid GUID plays by GUID, warning once with event logging on.
    am.logFlags = AudioMan::kLogEvents;
    AudioEventRef stale("event:/renamed", AudioMan::guidToText(guidOf(kToneGuid)).c_str());
    EXPECT_TRUE(am.hasEvent(stale));
    // The lookup by reference ends at the very description that the GUID leads to, although the
    // path is unknown.
    EXPECT_EQ(am.getEventByRef(stale), am.getEventByGuid(guidOf(kToneGuid)));
    FMOD::Studio::EventInstance* i = am.playOnce(stale);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(stale.instance, i);
    am.playOnce(stale);
    // hasEvent, getEventByRef and two plays have used the stale path by now, and one line is all
    // they left.
    EXPECT_EQ(tracesWith("Event Ref path cannot be played event:/renamed"), 1u);

    // The reference's own play keeps the instance; its stop stops and forgets it.
    AudioEventRef loop(kLoop, "");
    EXPECT_TRUE(loop.isGuidNull());
    ASSERT_NE(am.play(loop), nullptr);
    // Copied first because stop() clears the reference's own pointer, and the handle is needed
    // below to see the instance freed.
    FMOD::Studio::EventInstance* held = loop.instance;
    loop.stop();
    EXPECT_EQ(loop.instance, nullptr);
    frames(2);
    // The handle is invalid without a release() by the test, so the reference's stop also gives
    // the instance up.
    EXPECT_FALSE(held->isValid());

    // Serialised as "path", "bnk" and "guid", read back the same.
    AudioEventRef written(kTone, guidOf(kToneGuid));
    written.bank = "fmod/Master.bank";
    Vantu::JWriter writer;
    written.serialize(writer);
    std::string json;
    ASSERT_TRUE(writer.toString(json, false));
    // The comparison covers the order of the keys and the short key "bnk" for the bank field;
    // renaming or reordering them changes the stored format.
    EXPECT_EQ(json, R"({"path":"event:/sfx/tone","bnk":"fmod/Master.bank","guid":")" +
                        std::string(AudioMan::guidToText(guidOf(kToneGuid)).c_str()) + "\"}");
    Vantu::JsonDocument doc;
    ASSERT_TRUE(Vantu::parseJson(doc, json));
    Vantu::JReader reader(doc);
    AudioEventRef read;
    read.serialize(reader);
    EXPECT_STREQ(read.path.c_str(), kTone);
    EXPECT_STREQ(read.bank.c_str(), "fmod/Master.bank");
    EXPECT_TRUE(plat::audio::sameGuid(read.guid, guidOf(kToneGuid)));

    Vantu::JsonDocument bad;
    ASSERT_TRUE(Vantu::parseJson(bad, R"({"path":"x","guid":"{not-a-guid}"})"));
    Vantu::JReader badReader(bad);
    // Read into the reference that still holds the tone's GUID, so a zero afterwards means the
    // malformed text replaced it and did not just leave the old value.
    read.serialize(badReader);
    EXPECT_TRUE(read.isGuidNull()) << "a malformed GUID text reads as the zero GUID";
    read.clear();
    EXPECT_TRUE(read.isEmpty());
}

// These conversions are static, so a plain TEST without the audio fixture or a manager is enough.
TEST(AudioManTexts, GuidAndParameterTexts)
{
    // Each byte has its own value, so a swapped one shows. The first two of the eight trailing
    // bytes form the fourth group and the other six the fifth.
    FMOD_GUID g{0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};
    EXPECT_STREQ(AudioMan::guidToText(g).c_str(), "{01020304-0506-0708-090A-0B0C0D0E0F10}");
    FMOD_GUID ones{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    EXPECT_STREQ(AudioMan::guidToText(ones).c_str(), "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}");
    EXPECT_STREQ(AudioMan::guidToText(FMOD_GUID{}).c_str(), "{00000000-0000-0000-0000-000000000000}");
    // Reading accepts lower-case digits, while writing produces upper-case ones.
    AudioEventRef lower("", "{01020304-0506-0708-090a-0b0c0d0e0f10}");
    EXPECT_TRUE(plat::audio::sameGuid(lower.guid, g));

    Vantu::Str flags;
    // The flags text is appended, each word with a space before it. An empty string therefore ends
    // up with a leading space, and "x" becomes "x global".
    AudioMan::parameterFlagsText(FMOD_STUDIO_PARAMETER_ALL_FLAGS, flags);
    EXPECT_STREQ(flags.c_str(), " readonly auto global discrete");
    Vantu::Str one("x");
    AudioMan::parameterFlagsText(FMOD_STUDIO_PARAMETER_GLOBAL, one);
    EXPECT_STREQ(one.c_str(), "x global");

    Vantu::Str type("unchanged");
    // Values without a name leave the caller's string as it was. A known type replaces it, so
    // "unchanged" is gone after the GAME_CONTROLLED call.
    AudioMan::parameterTypeText(FMOD_STUDIO_PARAMETER_TYPE(9), type);
    EXPECT_STREQ(type.c_str(), "unchanged");
    AudioMan::parameterTypeText(FMOD_STUDIO_PARAMETER_TYPE(-1), type);
    EXPECT_STREQ(type.c_str(), "unchanged");
    AudioMan::parameterTypeText(FMOD_STUDIO_PARAMETER_GAME_CONTROLLED, type);
    EXPECT_STREQ(type.c_str(), "GAME_CONTROLLED");
    AudioMan::parameterTypeText(FMOD_STUDIO_PARAMETER_AUTOMATIC_SPEED_ABSOLUTE, type);
    EXPECT_STREQ(type.c_str(), "AUTOMATIC_SPEED_ABSOLUTE");

    // Codes without a text, above or below the known ones, must still give a printable string and
    // not an out-of-range read.
    EXPECT_STREQ(rd::audioResultText(82), "Unknown error.");
    EXPECT_STREQ(rd::audioResultText(-1), "Unknown error.");
    EXPECT_STREQ(rd::audioResultText(0), "No errors.");
}

// Uses manager() and not started(), so init() has not run and there is no system. Each call must
// answer with its empty result and not touch the missing runtime.
TEST_F(AudioManEvents, LookupsWithoutASystem)
{
    AudioMan& am = manager();
    AudioEventRef ref(kTone, guidOf(kToneGuid));
    EXPECT_EQ(am.getEvent(kTone), nullptr);
    EXPECT_EQ(am.getEventByGuid(guidOf(kToneGuid)), nullptr);
    EXPECT_EQ(am.getEventByRef(ref), nullptr);
    EXPECT_FALSE(am.hasEvent(ref));
    EXPECT_EQ(am.getFirstInstance(kTone), nullptr);
    EXPECT_FALSE(am.isPlaying(kTone));
    EXPECT_EQ(am.createInstance(kTone), nullptr);
    EXPECT_EQ(am.play(kTone), nullptr);
    EXPECT_EQ(am.play(ref), nullptr);
    EXPECT_EQ(am.playOnce(ref), nullptr);
    EXPECT_EQ(am.playOnceSilentErrors(kTone), nullptr);
    EXPECT_EQ(am.playOnceWithParameters(kTone, {}), nullptr);
    // The stops return nothing to check; getting past them is the test.
    am.stopAll(kTone);
    am.stopAll(ref);
    // Nothing to release counts as success here, unlike an unknown event on a running system.
    EXPECT_EQ(am.releaseAllInstances(kTone), FMOD_OK);
    // On a running system a null path means the master bus; without one there is no bus to give.
    EXPECT_EQ(am.getBus(nullptr), nullptr);
    EXPECT_EQ(am.getVca(nullptr), nullptr);
    EXPECT_FALSE(am.muteVca(nullptr));
    EXPECT_FALSE(am.isMuted());
    EXPECT_FALSE(am.hasGlobalParameter("weather"));
    EXPECT_NE(am.setParameter("weather", 1.0f), FMOD_OK);
    EXPECT_TRUE(am.getMasterBankVcas().empty());
    int sent = 0;
    // The listener counts deliveries, so the final 0 shows that setMuted gives up before it
    // reaches the channel.
    am.muteChannel.add("count", [&](bool) { ++sent; });
    am.setMuted(true);
    EXPECT_EQ(sent, 0) << "nothing is sent without a system";
}

// A callback that unloads the bank being walked: the rest of the walk gets stale handles, which
// answer with an error, and the manager goes on.
TEST_F(AudioManEvents, AnEventWalkMayUnloadItsBank)
{
    AudioMan& am = started();
    FMOD::Studio::Bank* bank = am.findBank(AudioMan::kMasterBankPath);
    ASSERT_NE(bank, nullptr);
    int calls = 0;
    int stale = 0;
    AudioMan::forEachEventOfBank(bank, [&](FMOD::Studio::EventDescription* d) {
        // The unload happens inside the walk, at the first of the seven events. The walk still
        // makes the other six calls, so it must not depend on the bank once it has begun.
        if (++calls == 1)
            am.unloadAllBanks();
        else
        {
            bool oneshot = false;
            // The comparison adds 1 for each handle answered with FMOD_ERR_INVALID_HANDLE; 7 calls
            // less the first give 6.
            stale += d->isOneshot(&oneshot) == FMOD_ERR_INVALID_HANDLE;
        }
    });
    EXPECT_EQ(calls, 7);
    EXPECT_EQ(stale, 6);
    // The manager must still be usable afterwards, so the same bank is loaded again and lists its
    // full set of events.
    am.loadBank(AudioMan::kMasterBankPath);
    EXPECT_EQ(am.getEventPaths(AudioMan::kMasterBankPath).size(), 7u);
}
