// The audio manager's events: lookups, instance creation, plays with their play-log and trace
// rules, stops and releases, and the texts of GUIDs and parameter descriptions.
#include "rd/AudioMan.h"

#include "platform/fmod/fmod_errors.h"
#include "rs/Trace.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace rd {

namespace {

// One byte is held back when reading, so a path may take at most 259 bytes, its terminator
// included.
constexpr int kEventPathBufferSize = 260;

// Parameter flag texts, in the order of their bits.
constexpr struct
{
    // A single bit, tested with & against the parameter's mask.
    FMOD_STUDIO_PARAMETER_FLAGS flag;
    const char* text;
} kParameterFlagTexts[] = {
    {FMOD_STUDIO_PARAMETER_READONLY, " readonly"},
    {FMOD_STUDIO_PARAMETER_AUTOMATIC, " auto"},
    {FMOD_STUDIO_PARAMETER_GLOBAL, " global"},
    {FMOD_STUDIO_PARAMETER_DISCRETE, " discrete"},
};
static_assert(std::size(kParameterFlagTexts) == 4, "one text per parameter flag");

// Indexed directly by the enum value, so the order must follow FMOD_STUDIO_PARAMETER_TYPE.
constexpr const char* kParameterTypeTexts[] = {
    "GAME_CONTROLLED",          "AUTOMATIC_DISTANCE",  "AUTOMATIC_EVENT_CONE_ANGLE",     "AUTOMATIC_EVENT_ORIENTATION",
    "AUTOMATIC_DIRECTION",      "AUTOMATIC_ELEVATION", "AUTOMATIC_LISTENER_ORIENTATION", "AUTOMATIC_SPEED",
    "AUTOMATIC_SPEED_ABSOLUTE",
};
// This pins the count only. A reordered table would still compile and give the wrong texts.
static_assert(std::size(kParameterTypeTexts) == FMOD_STUDIO_PARAMETER_MAX, "one text per parameter type");

} // namespace

// ---- texts ----

Vantu::Str AudioMan::guidToText(const FMOD_GUID& g)
{
    // The text is 38 characters: two braces, four dashes and 32 hex digits. With the terminator
    // that makes 39 bytes.
    char text[40];
    // Each field is zero-padded to its full width, so a Data1 of 0x1A prints as 0000001A. The
    // first two bytes of Data4 form the fourth group and the other six the last one.
    std::snprintf(text, sizeof text,
                  "{%08" PRIX32 "-%04" PRIX16 "-%04" PRIX16 "-%02" PRIX8 "%02" PRIX8 "-%02" PRIX8 "%02" PRIX8
                  "%02" PRIX8 "%02" PRIX8 "%02" PRIX8 "%02" PRIX8 "}",
                  g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                  g.Data4[6], g.Data4[7]);
    return Vantu::Str(text);
}

// Appends to what the text already holds and never clears it. Each word brings its own leading
// space, so READONLY with GLOBAL adds " readonly global", and a mask of 0 adds nothing.
void AudioMan::parameterFlagsText(FMOD_STUDIO_PARAMETER_FLAGS flags, Vantu::Str& text)
{
    for (const auto& entry : kParameterFlagTexts)
        if (flags & entry.flag)
            text.append(entry.text);
}

// Replaces the text, unlike parameterFlagsText. A type outside the enum's range leaves it as the
// caller set it.
void AudioMan::parameterTypeText(FMOD_STUDIO_PARAMETER_TYPE type, Vantu::Str& text)
{
    if (type >= 0 && type < FMOD_STUDIO_PARAMETER_MAX)
        text = kParameterTypeTexts[type];
}

// ---- lookups ----

FMOD::Studio::EventDescription* AudioMan::getEvent(const char* path)
{
    if (!path || !*path || !system)
        return nullptr;
    FMOD::Studio::EventDescription* description = nullptr;
    if (system->getEvent(path, &description) != FMOD_OK || !description)
    {
        if (eventLogging())
            traceError(formatStr256("[AM] Error getting event %s", path).c_str());
        return nullptr;
    }
    if (eventLogging())
        trace(formatStr256("[AM] getEvent %s", path).c_str());
    return description;
}

// The untraced lookup, for probes where a missing event is an ordinary answer. The output is
// nulled before anything can fail, so callers may test the pointer as well as the result.
FMOD_RESULT AudioMan::getEventNoLog(const char* path, FMOD::Studio::EventDescription** description) const
{
    if (description)
        *description = nullptr;
    if (!system)
        return FMOD_ERR_UNINITIALIZED;
    return system->getEvent(path, description);
}

FMOD::Studio::EventDescription* AudioMan::getEventByGuid(const FMOD_GUID& guid) const
{
    FMOD::Studio::EventDescription* description = nullptr;
    if (system && system->getEventByID(&guid, &description) == FMOD_OK)
        return description;
    return nullptr;
}

// The path is probed silently first, so a stale or empty path falls through to the GUID without an
// error trace. Only a path known to resolve reaches the traced getEvent, at the cost of a second
// lookup.
FMOD::Studio::EventDescription* AudioMan::getEventByRef(const AudioEventRef& ref)
{
    if (hasEventPath(ref.path.c_str()))
        return getEvent(ref.path.c_str());
    return getEventByGuid(ref.guid);
}

FMOD::Studio::EventDescription* AudioMan::getEventOfRef(const AudioEventRef& ref)
{
    return getInstance()->getEventByRef(ref);
}

bool AudioMan::hasEventPath(const char* path) const
{
    FMOD::Studio::EventDescription* description = nullptr;
    return path && *path && getEventNoLog(path, &description) == FMOD_OK && description;
}

bool AudioMan::hasEventGuid(const FMOD_GUID& guid) const
{
    FMOD::Studio::EventDescription* description = nullptr;
    return system && system->getEventByID(&guid, &description) == FMOD_OK;
}

bool AudioMan::hasEvent(const AudioEventRef& ref) const
{
    if (ref.isEmpty())
        return false;
    return hasEventPath(ref.path.c_str()) || hasEventGuid(ref.guid);
}

// Asks for the count, sizes the list to it, then trims it to what the runtime really wrote: a
// count of 3 with 2 written gives 2 entries. The handles are the runtime's, and listing them
// transfers no ownership.
std::vector<FMOD::Studio::EventInstance*> AudioMan::instancesOf(FMOD::Studio::EventDescription* description)
{
    std::vector<FMOD::Studio::EventInstance*> list;
    int count = 0;
    if (!description || description->getInstanceCount(&count) != FMOD_OK || count <= 0)
        return list;
    list.resize(size_t(count));
    int written = 0;
    // A failed listing gives an empty result rather than a row of null handles.
    if (description->getInstanceList(list.data(), count, &written) != FMOD_OK)
        written = 0;
    list.resize(size_t(written));
    return list;
}

FMOD::Studio::EventInstance* AudioMan::getFirstInstance(const char* path) const
{
    FMOD::Studio::EventDescription* description = nullptr;
    if (!path || getEventNoLog(path, &description) != FMOD_OK)
        return nullptr;
    const auto list = instancesOf(description);
    return list.empty() ? nullptr : list.front();
}

// Counts instances and does not look at their playback state, so one that was created but not
// started, or has stopped but is still unreleased, also counts. It goes through getEvent, so
// frequent calls fill the trace while event logging is on.
bool AudioMan::isEventPlaying(const char* path)
{
    FMOD::Studio::EventDescription* description = getEvent(path);
    int count = 0;
    return description && description->getInstanceCount(&count) == FMOD_OK && count > 0;
}

// A name that resolves to an event is judged as an event alone: with no instances the answer is
// false, even if a sound file of the same name is playing.
bool AudioMan::isPlaying(const char* name)
{
    if (hasEventPath(name))
        return isEventPlaying(name);
    return sounds.isPlaying(name);
}

bool AudioMan::isInstancePlaying(FMOD::Studio::EventInstance* instance) const
{
    // A released instance is freed by the runtime when it ends, so a kept handle can go stale. It
    // is checked for validity before its state is read.
    if (!instance || !instance->isValid())
        return false;
    FMOD_STUDIO_PLAYBACK_STATE state = FMOD_STUDIO_PLAYBACK_STOPPED;
    if (instance->getPlaybackState(&state) != FMOD_OK)
        return false;
    // An instance that is fading out (STOPPING) or held at a sustain point (SUSTAINING) counts as
    // not playing.
    return state == FMOD_STUDIO_PLAYBACK_PLAYING || state == FMOD_STUDIO_PLAYBACK_STARTING;
}

bool AudioMan::isOneshot(FMOD::Studio::EventDescription* description)
{
    bool oneshot = false;
    if (description)
        description->isOneshot(&oneshot);
    return oneshot;
}

// The plain opposite of isOneshot, so a null description, which is not a oneshot, reports as
// looping.
bool AudioMan::isLooping(FMOD::Studio::EventDescription* description)
{
    return !isOneshot(description);
}

// The runtime reports milliseconds: 1500 becomes 1.5 seconds. A null description or a failed query
// gives 0.
float AudioMan::getEventLength(FMOD::Studio::EventDescription* description)
{
    int lengthMs = 0;
    if (description)
        description->getLength(&lengthMs);
    return float(lengthMs) / 1000.0f;
}

// Reads the length of the instance's event, so it does not depend on how far this instance has
// played.
float AudioMan::getInstanceLength(FMOD::Studio::EventInstance* instance)
{
    FMOD::Studio::EventDescription* description = nullptr;
    if (!instance || instance->getDescription(&description) != FMOD_OK || !description)
        return 0.0f;
    return getEventLength(description);
}

std::vector<Vantu::Str> AudioMan::getEventPaths(const char* bankPath) const
{
    std::vector<Vantu::Str> paths;
    // The bank path must match its key in the table exactly; there is no substring search here.
    auto it = bankPath ? banks.find(bankPath) : banks.end();
    if (it == banks.end())
        return paths;
    forEachEventOfBank(it->second, [&](FMOD::Studio::EventDescription* description) {
        char path[kEventPathBufferSize] = {};
        // An event whose path can't be read, or doesn't fit the buffer, is skipped, so the list
        // can be shorter than the bank's event count.
        if (description->getPath(path, kEventPathBufferSize - 1, nullptr) == FMOD_OK)
            paths.emplace_back(path);
    });
    return paths;
}

// The whole list is fetched before the first callback. Null entries, and slots past the number
// written, are not passed on.
void AudioMan::forEachEventOfBank(FMOD::Studio::Bank* bank,
                                  const std::function<void(FMOD::Studio::EventDescription*)>& callback)
{
    int count = 0;
    if (!bank || !callback || bank->getEventCount(&count) != FMOD_OK || count <= 0)
        return;
    std::vector<FMOD::Studio::EventDescription*> list(size_t(count), nullptr);
    int written = 0;
    if (bank->getEventList(list.data(), count, &written) != FMOD_OK)
        return;
    for (int i = 0; i < written; ++i)
        if (list[size_t(i)])
            callback(list[size_t(i)]);
}

// Properties that fail to read are left out, so an index in the result need not be the runtime's
// index. The copies are shallow: names and string values still point into the runtime's memory.
std::vector<FMOD_STUDIO_USER_PROPERTY> AudioMan::getUserProperties(FMOD::Studio::EventDescription* description)
{
    std::vector<FMOD_STUDIO_USER_PROPERTY> properties;
    int count = 0;
    if (!description || description->getUserPropertyCount(&count) != FMOD_OK)
        return properties;
    for (int i = 0; i < count; ++i)
    {
        FMOD_STUDIO_USER_PROPERTY property{};
        if (description->getUserPropertyByIndex(i, &property) == FMOD_OK)
            properties.push_back(property);
    }
    return properties;
}

// ---- instance creation ----

FMOD_RESULT AudioMan::createInstance(FMOD::Studio::EventDescription* description,
                                     FMOD::Studio::EventInstance** instance) const
{
    // Nulled before the checks, because the overloads that return a pointer ignore the result and
    // rely on null to mean failure.
    if (instance)
        *instance = nullptr;
    if (!description)
        return FMOD_ERR_INVALID_HANDLE;
    return description->createInstance(instance);
}

FMOD::Studio::EventInstance* AudioMan::createInstance(FMOD::Studio::EventDescription* description) const
{
    FMOD::Studio::EventInstance* instance = nullptr;
    createInstance(description, &instance);
    return instance;
}

FMOD::Studio::EventInstance* AudioMan::createInstance(const char* path) const
{
    FMOD::Studio::EventInstance* instance = nullptr;
    createInstance(path, &instance);
    return instance;
}

// A failed lookup returns its own error, so the caller can tell an unknown event from one that
// could not be instanced.
FMOD_RESULT AudioMan::createInstance(const char* path, FMOD::Studio::EventInstance** instance) const
{
    FMOD::Studio::EventDescription* description = nullptr;
    const FMOD_RESULT result = getEventNoLog(path, &description);
    if (result != FMOD_OK)
    {
        if (instance)
            *instance = nullptr;
        return result;
    }
    return createInstance(description, instance);
}

// ---- plays ----

void AudioMan::logFailedPlay(const char* label)
{
    // Failures share the log with successful plays and differ only by the leading mark. A null
    // label leaves the mark alone, since building a string from null is undefined.
    addToPlayLog((std::string(kFailedPlayMark) + (label ? label : "")).c_str());
}

// Common path of the play overloads. A failure to create or start is logged whatever recordPlays
// says, while a success is logged only when the caller asks. The instance is not released on
// success, so the caller has to release it.
FMOD::Studio::EventInstance* AudioMan::playStarted(FMOD::Studio::EventDescription* description, const char* label,
                                                   bool logSuccess)
{
    FMOD::Studio::EventInstance* instance = createInstance(description);
    if (!instance)
    {
        logFailedPlay(label);
        return nullptr;
    }
    if (instance->start() != FMOD_OK)
    {
        // Nobody holds an instance that never started: let the runtime free it.
        instance->release();
        logFailedPlay(label);
        return nullptr;
    }
    if (eventLogging())
        trace(formatStr256("[AM] play %s", label).c_str());
    if (logSuccess)
        addToPlayLog(label);
    return instance;
}

FMOD::Studio::EventInstance* AudioMan::play(const FMOD_GUID& guid)
{
    if (!playbackEnabled)
        return nullptr;
    // The GUID text is a temporary that lives until the end of this statement, so its pointer
    // holds for the whole call.
    return playStarted(getEventByGuid(guid), guidToText(guid).c_str(), recordPlays);
}

FMOD::Studio::EventInstance* AudioMan::play(const char* path)
{
    if (!playbackEnabled)
        return nullptr;
    // A successful play by path is logged even when recordPlays is off, unlike a play by GUID. A
    // null path becomes an empty label, because the label is formatted and logged as text.
    return playStarted(getEvent(path), path ? path : "", true);
}

// Stores the new instance in the reference, or null when the play fails. With playback disabled
// the reference keeps the instance it had.
FMOD::Studio::EventInstance* AudioMan::play(AudioEventRef& ref)
{
    if (!playbackEnabled)
        return nullptr;
    if (hasEventPath(ref.path.c_str()))
        ref.instance = play(ref.path.c_str());
    else
        ref.instance = play(ref.guid);
    return ref.instance;
}

// Shared by the fire-and-forget plays; tracing and logging are left to the callers, whose rules
// differ. A parameter the runtime refuses does not prevent the start.
FMOD::Studio::EventInstance* AudioMan::startOnce(FMOD::Studio::EventDescription* description,
                                                 const ParameterValues* parameters)
{
    FMOD::Studio::EventInstance* instance = createInstance(description);
    if (!instance)
        return nullptr;
    // Parameters before the start, so the one start plays with them.
    if (parameters)
        for (const auto& [name, value] : *parameters)
            instance->setParameterByName(name.c_str(), value, false);
    // The start must come before the release: the runtime frees a released instance once it is
    // stopped, and one not yet started counts as stopped. The returned handle is therefore good
    // only until the sound ends.
    instance->start();
    instance->release();
    return instance;
}

FMOD::Studio::EventInstance* AudioMan::playOnce(const FMOD_GUID& guid)
{
    if (!playbackEnabled)
        return nullptr;
    const Vantu::Str text = guidToText(guid);
    FMOD::Studio::EventInstance* instance = startOnce(getEventByGuid(guid), nullptr);
    if (!instance)
    {
        // A failed play by GUID is logged even with recordPlays off, whereas the path overload
        // logs failures only when it is on.
        logFailedPlay(text.c_str());
        return nullptr;
    }
    if (eventLogging())
        trace(formatStr256("[AM] playOnce %s", text.c_str()).c_str());
    if (recordPlays)
        addToPlayLog(text.c_str());
    return instance;
}

FMOD::Studio::EventInstance* AudioMan::playOnce(const char* path)
{
    if (!playbackEnabled)
        return nullptr;
    FMOD::Studio::EventInstance* instance = startOnce(getEvent(path), nullptr);
    if (!instance)
    {
        if (recordPlays)
            logFailedPlay(path);
        return nullptr;
    }
    // The path can't be null here, since getEvent refuses a null path and no instance would have
    // been created.
    if (eventLogging())
        trace(formatStr256("[AM] playOnce %s", path).c_str());
    if (recordPlays)
        addToPlayLog(path);
    return instance;
}

FMOD::Studio::EventInstance* AudioMan::playOnceSilentErrors(const char* path)
{
    if (!playbackEnabled || !path || !system)
        return nullptr;
    FMOD::Studio::EventDescription* description = nullptr;
    // Asks the system directly because getEvent would trace the error. Failures here leave neither
    // a trace nor a play-log entry.
    if (system->getEvent(path, &description) != FMOD_OK)
        return nullptr;
    FMOD::Studio::EventInstance* instance = startOnce(description, nullptr);
    if (!instance)
        return nullptr;
    if (eventLogging())
        trace(formatStr256("[AM] playOnceSilentErrors %s", path).c_str());
    if (recordPlays)
        addToPlayLog(path);
    return instance;
}

// Follows the logging rules of playOnce by path and uses the same trace text, so the two look
// alike in the trace.
FMOD::Studio::EventInstance* AudioMan::playOnceWithParameters(const std::string& path,
                                                              const ParameterValues& parameters)
{
    if (!playbackEnabled)
        return nullptr;
    FMOD::Studio::EventInstance* instance = startOnce(getEvent(path), &parameters);
    if (!instance)
    {
        if (recordPlays)
            logFailedPlay(path.c_str());
        return nullptr;
    }
    if (eventLogging())
        trace(formatStr256("[AM] playOnce %s", path.c_str()).c_str());
    if (recordPlays)
        addToPlayLog(path.c_str());
    return instance;
}

// The path takes precedence over the GUID. Once it names a known event, the outcome of that play
// is final and the GUID is not tried, even if the play fails.
FMOD::Studio::EventInstance* AudioMan::playOnce(AudioEventRef& ref)
{
    if (!playbackEnabled)
        return nullptr;
    if (ref.path.length() > 0)
    {
        if (hasEventPath(ref.path.c_str()))
        {
            ref.instance = playOnce(ref.path.c_str());
            return ref.instance;
        }
        if (eventLogging())
            traceWarning(formatStr256("Event Ref path cannot be played %s", ref.path.c_str()).c_str());
    }
    // With no usable path and a null GUID, nothing is tried or logged, and the reference keeps its
    // earlier instance.
    if (ref.isGuidNull())
        return nullptr;
    ref.instance = playOnce(ref.guid);
    return ref.instance;
}

FMOD::Studio::EventInstance* AudioMan::playRefOnce(AudioEventRef& ref)
{
    return getInstance()->playOnce(ref);
}

FMOD::Studio::EventInstance* AudioMan::playRefOnceWithParameters(AudioEventRef& ref, const ParameterValues& parameters)
{
    if (!playbackEnabled)
        return nullptr;
    // Decided once, so the lookup, the label and the failure rule below agree on which identity is
    // used.
    const bool byPath = ref.path.length() > 0 && hasEventPath(ref.path.c_str());
    if (!byPath && ref.path.length() > 0 && eventLogging())
        traceWarning(formatStr256("Event Ref path cannot be played %s", ref.path.c_str()).c_str());
    if (!byPath && ref.isGuidNull())
        return nullptr;
    const Vantu::Str label = byPath ? ref.path : guidToText(ref.guid);
    FMOD::Studio::EventInstance* instance = startOnce(byPath ? getEvent(ref.path.c_str()) : getEventByGuid(ref.guid),
                                                      &parameters);
    if (!instance)
    {
        // Matches the two playOnce overloads: a failure by GUID is logged regardless, a failure by
        // path only when recordPlays is on.
        if (recordPlays || !byPath)
            logFailedPlay(label.c_str());
        return nullptr;
    }
    if (eventLogging())
        trace(formatStr256("[AM] playOnce %s", label.c_str()).c_str());
    // Set only on success, so a failed play leaves the earlier instance in the reference, where
    // playOnce would store null.
    ref.instance = instance;
    if (recordPlays)
        addToPlayLog(ref.path.c_str());
    return instance;
}

// ---- stops and releases ----

void AudioMan::stopAndReleaseAll(FMOD::Studio::EventDescription* description)
{
    // Every instance, however many the runtime holds.
    for (FMOD::Studio::EventInstance* instance : instancesOf(description))
    {
        if (!instance)
            continue;
        // Stop first, then release: the instance stays alive through its fade-out and the runtime
        // frees it afterwards. The loop walks a copied list, so releasing does not disturb it.
        instance->stop(FMOD_STUDIO_STOP_ALLOWFADEOUT);
        instance->release();
    }
}

void AudioMan::stopAll(const FMOD_GUID& guid)
{
    stopAndReleaseAll(getEventByGuid(guid));
}

// Looks the event up through getEvent, so with event logging on an unknown path leaves an error
// trace; stopping by GUID is silent.
void AudioMan::stopAll(const char* path)
{
    stopAndReleaseAll(getEvent(path));
}

void AudioMan::stopAll(const AudioEventRef& ref)
{
    stopAndReleaseAll(getEventByRef(ref));
}

// The runtime's own releaseAllInstances destroys instances at once, without the fade-out that
// stopAll allows. A reference that resolves to no event counts as success.
FMOD_RESULT AudioMan::releaseAllInstances(const AudioEventRef& ref)
{
    FMOD::Studio::EventDescription* description = getEventByRef(ref);
    return description ? description->releaseAllInstances() : FMOD_OK;
}

FMOD_RESULT AudioMan::releaseAllInstances(const FMOD_GUID& guid)
{
    if (!system)
        return FMOD_OK;
    FMOD::Studio::EventDescription* description = nullptr;
    const FMOD_RESULT result = system->getEventByID(&guid, &description);
    // An unknown GUID returns the lookup's error, unlike the overload taking a reference, which
    // returns FMOD_OK.
    return description ? description->releaseAllInstances() : result;
}

FMOD_RESULT AudioMan::releaseAllInstances(const char* path)
{
    FMOD::Studio::EventDescription* description = nullptr;
    // Without a system there is nothing to release, so this answers FMOD_OK instead of the
    // FMOD_ERR_UNINITIALIZED that getEventNoLog would give.
    const FMOD_RESULT result = system ? getEventNoLog(path, &description) : FMOD_OK;
    return description ? description->releaseAllInstances() : result;
}

// True means the event was found and loading was requested. Sample data loads asynchronously and
// the request's result is not checked, so the samples may not be ready on return.
bool AudioMan::loadEventSampleData(const AudioEventRef& ref)
{
    FMOD::Studio::EventDescription* description = getEventByRef(ref);
    if (!description)
        return false;
    description->loadSampleData();
    return true;
}

} // namespace rd
