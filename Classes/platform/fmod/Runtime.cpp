/*
 * Keeps the state of events, buses and channels on the game's side and turns it, once per update,
 * into one wanted state per mixer voice. Each pass takes the mixer's status, collects what has
 * ended, rewrites the voice controls and posts them whole. A sound that a voice lets go of waits
 * in a retired list until the mixer reports that it applied a state without it. Mixing runs in the
 * device callback, or inside update when there is no device, so initialize must come before
 * update. Banks are checked and decoded before any record is added, and a later failure unloads
 * what was added.
 */
#include "platform/fmod/Runtime.h"

#include "platform/FileSystem.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace plat::audio {

namespace {

Runtime* g_runtime = nullptr;
std::atomic<uint32_t> g_generation{0};
bool g_exitHandlerRegistered = false;

constexpr uint32_t kWavHeaderBytes = 44;
constexpr uint16_t kWavFormatFloat = 3;
constexpr uint64_t kMaxSilentFramesPerUpdate = kMixRate; // a long stall mixes one second
constexpr const char* kMasterBusPath = "bus:/";

// Holds the output's lock for one swap with the mixer.
class OutputLock
{
public:
    // SDL runs the device callback under this same lock, so work done while it is held delays the
    // sound.
    explicit OutputLock(Runtime& runtime) : m_runtime(runtime) { m_runtime.lockOutput(); }
    ~OutputLock() { m_runtime.unlockOutput(); }
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

private:
    Runtime& m_runtime;
};

// Closes the device before static destructors run when the program ends without release.
void closeAtExit()
{
    if (g_runtime)
        g_runtime->closeOutput();
}

// The low byte comes first, as WAV wants it, whatever the byte order of the machine: 0x1234
// becomes 0x34, 0x12.
void put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Runs twice for a capture: with 0 frames on the new file, to take up the 44 bytes ahead of the
// samples, and on closing with the real count. Each call leaves the file at its end, so the
// samples written next follow the header.
void writeWavHeader(FILE* f, uint64_t frames)
{
    // A frame is two 4-byte floats, so 1000 frames give 8000 data bytes and a RIFF size of 8036,
    // which leaves out its own first 8 bytes. The cap keeps that sum within 32 bits; a longer
    // capture is still written, but its header states the capped size.
    const uint32_t dataBytes = uint32_t(std::min<uint64_t>(frames * 8, UINT32_MAX - kWavHeaderBytes));
    uint8_t h[kWavHeaderBytes] = {};
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, dataBytes + kWavHeaderBytes - 8);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, kWavFormatFloat);
    put16(h + 22, 2);
    put32(h + 24, kMixRate);
    put32(h + 28, kMixRate * 8);
    put16(h + 32, 8);
    put16(h + 34, 32);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, dataBytes);
    std::fseek(f, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, f);
    std::fseek(f, 0, SEEK_END);
}

float length3(const FMOD_VECTOR& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

FMOD_VECTOR cross(const FMOD_VECTOR& a, const FMOD_VECTOR& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

} // namespace

// The counter serves the whole process and is atomic, so two callers get different numbers until
// it wraps. The loop repeats only when the wrap yields 0, which is therefore never given out.
uint32_t nextGeneration()
{
    uint32_t g;
    do
        g = ++g_generation;
    while (g == 0);
    return g;
}

Runtime* runtime()
{
    return g_runtime;
}

void setRuntime(Runtime* r)
{
    g_runtime = r;
}

void reportAudioError(const char* file, int line, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "[audio] %s (%s:%d)\n", text, file, line);
}

// A null buffer with size 0 just asks for the needed size, terminator included. For "bus:/" that
// is 6; a buffer of 4 gets "bus" and FMOD_ERR_TRUNCATED, with retrieved still 6 so the caller can
// try again.
FMOD_RESULT copyPath(const std::string& text, char* buffer, int size, int* retrieved)
{
    const int needed = int(text.size()) + 1;
    if (retrieved)
        *retrieved = needed;
    if (size < 0 || (!buffer && size > 0))
    {
        // On a bad call the size is taken back, so it cannot pass for a valid answer.
        if (retrieved)
            *retrieved = 0;
        return FMOD_ERR_INVALID_PARAM;
    }
    if (!buffer)
        return FMOD_OK;
    // There is no room even for the terminator. Without this return the count below would be -1,
    // and huge once converted to size_t.
    if (size == 0)
        return FMOD_ERR_TRUNCATED;
    const int copied = std::min(size - 1, int(text.size()));
    std::memcpy(buffer, text.data(), size_t(copied));
    buffer[copied] = '\0';
    return copied < int(text.size()) ? FMOD_ERR_TRUNCATED : FMOD_OK;
}

Runtime::Runtime() : m_generation(nextGeneration())
{
    // With these two, forward x up is (1, 0, 0): until the listener is changed, sounds towards +x
    // are heard on the right.
    listener.forward = {0.0f, 0.0f, 1.0f};
    listener.up = {0.0f, -1.0f, 0.0f};
}

Runtime::~Runtime()
{
    // The device has to close before the members go, since its callback uses the mixer from
    // another thread.
    closeOutput();
    if (m_audioSubsystem)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// Succeeds once per runtime. Everything indexed by voice gets its full size here, and the mixer
// exists before openDevice, whose callback dereferences it. A missing device is no error: the
// runtime goes on in silent mode.
FMOD_RESULT Runtime::initialize(int maxChannels)
{
    if (m_initialized)
        return FMOD_ERR_INITIALIZED;
    if (maxChannels < 1 || maxChannels > kMaxVoices)
        return FMOD_ERR_INVALID_PARAM;
    m_mixer = std::make_unique<Mixer>(maxChannels);
    m_freeVoices.clear();
    // Filled from the top down because allocateVoice takes from the back: voice 0 is handed out
    // first.
    for (int i = maxChannels - 1; i >= 0; --i)
        m_freeVoices.push_back(i);
    m_voicesInUse.reserve(size_t(maxChannels));
    m_controls.assign(size_t(maxChannels), VoiceControl{});
    m_posted.assign(size_t(maxChannels), VoiceControl{});
    m_status.assign(size_t(maxChannels), VoiceStatus{});
    m_voiceSounds.assign(size_t(maxChannels), nullptr);
    m_block.assign(size_t(kOutputBlockFrames) * 2, 0.0f);

    // A positive number is the count of frames mixed per update, whatever the clock says. For a
    // value that does not start with a number atoll gives 0, and the device is tried as usual. The
    // capture file is opened in this mode only.
    const char* fixed = std::getenv("VANTU_AUDIO_NONREALTIME");
    if (fixed && std::atoll(fixed) > 0)
    {
        mode = OutputMode::NonRealTime;
        m_fixedFrames = uint64_t(std::atoll(fixed));
        if (const char* capture = std::getenv("VANTU_AUDIO_CAPTURE"); capture && *capture)
            openCapture(capture);
    }
    else
        mode = openDevice() ? OutputMode::Device : OutputMode::Silent;
    m_lastTicks = SDL_GetPerformanceCounter();
    // Registered once per process, not per runtime: the handler looks up the current runtime when
    // it runs.
    if (!g_exitHandlerRegistered)
    {
        g_exitHandlerRegistered = true;
        std::atexit(closeAtExit);
    }
    m_initialized = true;
    return FMOD_OK;
}

bool Runtime::openDevice()
{
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
    {
        PLAT_AUDIO_ERROR("no audio output (%s): playing silently", SDL_GetError());
        return false;
    }
    // Set before the device is tried, so the destructor also quits the subsystem when opening the
    // device fails.
    m_audioSubsystem = true;
    SDL_AudioSpec want{};
    want.freq = kMixRate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = kOutputBlockFrames;
    want.callback = &Runtime::deviceCallback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // The last 0 allows SDL no change to the wanted format: it converts for the hardware itself,
    // and the callback can count on stereo floats at kMixRate. The device opens paused and plays
    // from the call to SDL_PauseAudioDevice below.
    m_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (m_device == 0)
    {
        PLAT_AUDIO_ERROR("no audio device (%s): playing silently", SDL_GetError());
        return false;
    }
    SDL_PauseAudioDevice(m_device, 0);
    return true;
}

// Called on SDL's audio thread with the device locked. The length is in bytes, 8 to a stereo
// frame: 4096 bytes are 512 frames.
void Runtime::deviceCallback(void* user, uint8_t* stream, int length)
{
    Runtime* self = static_cast<Runtime*>(user);
    self->m_mixer->mix(reinterpret_cast<float*>(stream), length / int(2 * sizeof(float)));
}

// Can run from the exit handler and again from the destructor; the cleared m_device and m_capture
// make the second call do nothing. The device is closed before the mixer can be destroyed.
void Runtime::closeOutput()
{
    if (m_device != 0)
    {
        SDL_PauseAudioDevice(m_device, 1);
        SDL_CloseAudioDevice(m_device);
        m_device = 0;
    }
    closeCapture();
}

// A file that cannot be opened is reported and then ignored: m_capture stays null, which mixFrames
// and closeCapture test for.
void Runtime::openCapture(const char* path)
{
    m_capture = std::fopen(path, "wb");
    if (!m_capture)
    {
        PLAT_AUDIO_ERROR("cannot write the capture file '%s'", path);
        return;
    }
    writeWavHeader(m_capture, 0);
}

void Runtime::closeCapture()
{
    if (!m_capture)
        return;
    writeWavHeader(m_capture, m_capturedFrames);
    std::fclose(m_capture);
    m_capture = nullptr;
}

// Without a device there is no second thread, as the mixer then runs inside update, so nothing is
// locked. m_device must not change between this and unlockOutput, or the two would not pair.
void Runtime::lockOutput()
{
    if (m_device != 0)
        SDL_LockAudioDevice(m_device);
}

void Runtime::unlockOutput()
{
    if (m_device != 0)
        SDL_UnlockAudioDevice(m_device);
}

// Returns -1 when all voices are taken; no playing voice is stolen for the caller. The voice freed
// last goes out first, perhaps before the mixer saw it inactive; its new startSerial then makes
// the mixer start it over.
int Runtime::allocateVoice()
{
    if (m_freeVoices.empty())
        return -1;
    const int v = m_freeVoices.back();
    m_freeVoices.pop_back();
    m_voicesInUse.push_back(v);
    return v;
}

// The voice goes back to the pool silent (at the mixer's next block).
void Runtime::freeVoice(int voice)
{
    if (voice < 0)
        return;
    // The rest of the control stays, startSerial above all: startVoice counts on from it, which
    // lets the mixer tell the next start from this one.
    m_controls[size_t(voice)].active = false;
    retireSound(voice);
    // Needs a voice that is in use: find must succeed here, so a voice is freed once per
    // allocateVoice.
    m_voicesInUse.erase(std::find(m_voicesInUse.begin(), m_voicesInUse.end(), voice));
    m_freeVoices.push_back(voice);
}

// Changes only the runtime's copy; the mixer hears of it with the next postControls. The whole
// control is reset, so no fade, pause or gain of the earlier use carries over, and callers must
// set theirs afterwards. The serial rises even when the same sound starts again, since that is how
// the mixer notices a restart.
void Runtime::startVoice(int voice, const std::shared_ptr<SoundData>& sound, bool loop)
{
    VoiceControl& c = m_controls[size_t(voice)];
    const uint32_t serial = c.startSerial + 1;
    c = VoiceControl{};
    c.samples = sound->samples.data();
    c.frames = sound->frames;
    c.channels = sound->channels;
    c.loop = loop;
    c.active = true;
    c.startSerial = serial;
    // Comes before the assignment, which would otherwise drop a reference to samples the mixer may
    // still be reading.
    retireSound(voice);
    m_voiceSounds[size_t(voice)] = sound;
}

// Holds for the current start only, as startVoice clears it. frames must be at least 1: the mixer
// takes a fade of 0 frames for no fade and plays on.
void Runtime::fadeVoice(int voice, uint32_t frames)
{
    VoiceControl& c = m_controls[size_t(voice)];
    c.fading = true;
    c.fadeFrames = frames;
}

// The status lags behind the controls, so it counts only if it belongs to the start now wanted.
// With start 5 requested and the status still saying that start 4 finished, the answer is position
// 0 and not finished; otherwise the new start would be collected at once.
VoiceStatus Runtime::voiceStatus(int voice) const
{
    const VoiceControl& c = m_controls[size_t(voice)];
    const VoiceStatus& s = m_status[size_t(voice)];
    if (c.active && s.startSerial == c.startSerial)
        return s;
    return {0.0, c.startSerial, false};
}

// The next post is the first without this sound. With 7 posted, the sound is tagged 8; the block
// that applies 8 also completes the old sound's short fade-out, so a status reporting 8 or more
// means that the mixer has done with it.
void Runtime::retireSound(int voice)
{
    std::shared_ptr<SoundData>& sound = m_voiceSounds[size_t(voice)];
    if (sound)
        m_retired.push_back({m_postedGeneration + 1, std::move(sound)});
    sound.reset();
}

// If no block was mixed since the last call, the status and the applied generation stay as they
// were, and no retired sound can have become free.
void Runtime::takeStatus()
{
    bool taken = false;
    {
        const OutputLock lock(*this);
        taken = m_mixer->takeStatus(m_status, m_appliedGeneration);
    }
    if (!taken || m_retired.empty())
        return;
    // Outside the lock: the last reference to a sound may free it here.
    const uint64_t applied = m_appliedGeneration;
    m_retired.erase(std::remove_if(m_retired.begin(), m_retired.end(),
                                   [applied](const RetiredSound& r) { return r.generation <= applied; }),
                    m_retired.end());
}

void Runtime::postControls()
{
    // Copied outside the lock: under it, only the swap.
    m_posted = m_controls;
    // Each post holds the full state of every voice, so one that replaces a post still waiting
    // loses nothing the mixer needs. The swap hands back a vector of the same size, which the next
    // copy into m_posted can reuse without allocating.
    const uint64_t generation = ++m_postedGeneration;
    const OutputLock lock(*this);
    m_mixer->postControls(m_posted, generation);
}

// All VCAs that list the bus multiply together. The stored generation is checked too, so a VCA
// does not act on another bus that later took the slot of an unloaded one.
float Runtime::vcaFactor(uint32_t busSlot) const
{
    float f = 1.0f;
    for (uint32_t s = 0; s < vcas.slotCount(); ++s)
    {
        const VcaRec* c = vcas.at(s);
        if (!c)
            continue;
        for (const auto& [slot, generation] : c->buses)
            if (slot == busSlot && buses.get(slot, generation))
                f *= c->volume;
    }
    return f;
}

// Multiplies volumes from the bus up through its parents. A bus at 0.5 with a VCA at 0.8, under a
// parent at 0.5, gives 0.5 * 0.8 * 0.5 = 0.2. The walk ends at the first link that finds no bus,
// which leaves a sound without a bus at factor 1.
float Runtime::busFinalVolume(uint32_t slot, uint32_t generation) const
{
    float v = 1.0f;
    for (int depth = 0; depth < 256; ++depth) // parents are defined before children: no cycle
    {
        const BusRec* b = buses.get(slot, generation);
        if (!b)
            break;
        v *= b->volume * vcaFactor(slot);
        slot = b->parent;
        generation = b->parentGeneration;
    }
    return v;
}

// Looked up by path on each call, because the bank that defines the master bus may be loaded or
// unloaded between updates. Without one the factor is 1.
float Runtime::masterBusVolume() const
{
    for (uint32_t s = 0; s < buses.slotCount(); ++s)
        if (const BusRec* b = buses.at(s); b && b->data.path == kMasterBusPath)
            return busFinalVolume(s, buses.generation(s));
    return 1.0f;
}

// Must run after startVoice, which resets the gains and step written here. The gains need no
// bounds of their own: the mixer turns a negative or NaN gain into silence and caps a huge one.
void Runtime::setVoiceGains(const InstanceRec& inst, const EventRec& ev, VoiceControl& v) const
{
    float drivenVolume = 1.0f;
    float drivenPitch = 1.0f;
    // Values belong to their descriptions by index. Parameters that drive the same quantity
    // multiply.
    for (size_t i = 0; i < ev.data.parameters.size() && i < inst.parameters.size(); ++i)
    {
        const ParameterData& p = ev.data.parameters[i];
        if (p.drives == ParameterDrive::Volume)
            drivenVolume *= drivenFactor(p, inst.parameters[i]);
        else if (p.drives == ParameterDrive::Pitch)
            drivenPitch *= drivenFactor(p, inst.parameters[i]);
    }
    float gain = inst.volume * ev.data.volume * drivenVolume * busFinalVolume(ev.bus, ev.busGeneration);
    float left = 1.0f;
    float right = 1.0f;
    if (ev.data.is3D)
    {
        const FMOD_VECTOR& p = inst.attributes.position;
        const FMOD_VECTOR d = {p.x - listener.position.x, p.y - listener.position.y, p.z - listener.position.z};
        const float distance = length3(d);
        // Full level up to minDistance, then falling with the distance, and constant past
        // maxDistance. With limits of 2 and 20, a distance of 10 gives 0.2 and one of 50 gives
        // 0.1.
        if (distance > ev.data.minDistance)
            gain *= ev.data.minDistance / std::min(distance, ev.data.maxDistance);
        // Right is forward x up (see the listener's declaration).
        const FMOD_VECTOR r = cross(listener.forward, listener.up);
        const float rl = length3(r);
        // A sound at the listener's own position, or a forward parallel to up, gives no direction;
        // both sides then stay at 1 and nothing is divided by zero.
        if (distance > 1e-6f && rl > 0.0f)
        {
            // The cosine of the angle between the sound and the right, clamped against rounding.
            // An offset of (3, 0, 4) with right at (1, 0, 0) gives 0.6, hence left 0.4 and right
            // 1: the far side is lowered, the near side never raised.
            const float pan = std::clamp((d.x * r.x + d.y * r.y + d.z * r.z) / (distance * rl), -1.0f, 1.0f);
            left = std::min(1.0f, 1.0f - pan);
            right = std::min(1.0f, 1.0f + pan);
        }
    }
    v.gainLeft = gain * left;
    v.gainRight = gain * right;
    v.step = inst.pitch * ev.data.pitch * drivenPitch;
}

void Runtime::collectFinished()
{
    for (uint32_t s = 0; s < instances.slotCount(); ++s)
    {
        InstanceRec* inst = instances.at(s);
        if (!inst || inst->voice < 0)
            continue;
        const VoiceStatus v = voiceStatus(inst->voice);
        inst->positionFrames = v.position;
        // An instance waiting to start again keeps its voice, although the old start has finished:
        // applyInstances restarts it on that voice later in the same pass.
        if (v.finished && !inst->needsStart)
        {
            freeVoice(inst->voice);
            inst->voice = -1;
            if (inst->state != FMOD_STUDIO_PLAYBACK_STOPPED)
            {
                inst->state = FMOD_STUDIO_PLAYBACK_STOPPED;
                inst->stoppedAtUpdate = m_updateCount;
            }
        }
    }
    for (uint32_t s = 0; s < channels.slotCount(); ++s)
    {
        ChannelRec* c = channels.at(s);
        if (c && c->voice >= 0 && c->started && voiceStatus(c->voice).finished)
        {
            freeVoice(c->voice);
            channels.remove(s); // its handle now answers "invalid handle"
        }
    }
}

// The order within the loop matters: start, then stop, then gains, because startVoice resets the
// control. An instance started and stopped between two updates thus starts and begins its fade in
// one post.
void Runtime::applyInstances()
{
    for (uint32_t s = 0; s < instances.slotCount(); ++s)
    {
        InstanceRec* inst = instances.at(s);
        if (!inst)
            continue;
        // Used below without a null test, which relies on unloadBank destroying an event's
        // instances before it removes the event.
        const EventRec* ev = events.at(inst->event);
        if (inst->state == FMOD_STUDIO_PLAYBACK_STOPPED)
        {
            if (inst->voice >= 0)
            {
                freeVoice(inst->voice);
                inst->voice = -1;
            }
            inst->needsStart = false;
            continue;
        }
        if (inst->needsStart)
        {
            inst->needsStart = false;
            inst->fadeStarted = false;
            inst->positionFrames = 0.0;
            if (inst->voice >= 0)
                startVoice(inst->voice, ev->sounds[inst->sound], ev->data.loop);
            if (inst->state == FMOD_STUDIO_PLAYBACK_STARTING)
                inst->state = FMOD_STUDIO_PLAYBACK_PLAYING;
        }
        if (inst->state == FMOD_STUDIO_PLAYBACK_STOPPING && !inst->fadeStarted)
        {
            inst->fadeStarted = true;
            // Multiplied in 64 bits so that a long release does not overflow; 250 ms make kMixRate
            // / 4 frames. A release that comes to 0 frames frees the voice instead, and only the
            // mixer's own short fade-out is heard.
            const uint32_t fadeFrames = uint32_t(uint64_t(ev->data.releaseMs) * kMixRate / 1000);
            if (inst->voice >= 0 && fadeFrames >= 1)
                fadeVoice(inst->voice, fadeFrames);
            else
            {
                if (inst->voice >= 0)
                    freeVoice(inst->voice);
                inst->voice = -1;
                inst->state = FMOD_STUDIO_PLAYBACK_STOPPED;
                inst->stoppedAtUpdate = m_updateCount;
                continue;
            }
        }
        if (inst->voice >= 0)
            setVoiceGains(*inst, *ev, m_controls[size_t(inst->voice)]);
    }
}

void Runtime::applyChannels()
{
    const float master = masterBusVolume();
    for (uint32_t s = 0; s < channels.slotCount(); ++s)
    {
        ChannelRec* c = channels.at(s);
        if (!c)
            continue;
        // Tested before started, so a channel stopped ahead of its first update gives its voice
        // back without a start.
        if (c->stopped)
        {
            freeVoice(c->voice);
            channels.remove(s);
            continue;
        }
        if (!c->started)
        {
            c->started = true;
            startVoice(c->voice, c->data, c->loop);
        }
        // Set after startVoice, which clears both pause and gains. The step stays at the 1 it
        // sets, and both sides get the same gain.
        VoiceControl& v = m_controls[size_t(c->voice)];
        v.paused = c->paused;
        v.gainLeft = v.gainRight = c->volume * master;
    }
}

// Released instances are freed at the first update after they stopped.
void Runtime::freeReleased()
{
    for (uint32_t s = 0; s < instances.slotCount(); ++s)
    {
        InstanceRec* inst = instances.at(s);
        // An instance stamped with update N fails this test throughout N and is freed in N + 1, so
        // its stopped state can still be read in between.
        if (inst && inst->released && inst->state == FMOD_STUDIO_PLAYBACK_STOPPED &&
            inst->stoppedAtUpdate < m_updateCount)
            destroyInstance(s);
    }
}

void Runtime::destroyInstance(uint32_t slot)
{
    InstanceRec* inst = instances.at(slot);
    if (!inst)
        return;
    // Freed ahead of the record, so that the sound moves to the retired list and the voice returns
    // to the pool.
    if (inst->voice >= 0)
        freeVoice(inst->voice);
    if (EventRec* ev = events.at(inst->event))
        ev->instances.erase(std::remove(ev->instances.begin(), ev->instances.end(), slot), ev->instances.end());
    instances.remove(slot);
}

// Works in pieces because m_block holds only kOutputBlockFrames stereo frames. With 0 frames the
// mixer is not called at all: posted controls go on waiting and no new status appears.
void Runtime::mixFrames(uint64_t frames)
{
    while (frames > 0)
    {
        const int n = int(std::min<uint64_t>(frames, kOutputBlockFrames));
        m_mixer->mix(m_block.data(), n);
        if (m_capture)
        {
            std::fwrite(m_block.data(), sizeof(float) * 2, size_t(n), m_capture);
            m_capturedFrames += uint64_t(n);
        }
        frames -= uint64_t(n);
    }
}

void Runtime::mixElapsed()
{
    const uint64_t now = SDL_GetPerformanceCounter();
    if (mode == OutputMode::NonRealTime)
    {
        mixFrames(m_fixedFrames);
    }
    else if (mode == OutputMode::Silent)
    {
        const double seconds = double(now - m_lastTicks) / double(SDL_GetPerformanceFrequency());
        // The fraction of a frame is kept so that silent playback does not drift from the clock:
        // 100.7 frames mix 100 and carry 0.7 into the next update. At the cap the excess and the
        // carry are dropped, so a stall is not caught up later.
        const double exact = seconds * kMixRate + m_frameCarry;
        const uint64_t frames = std::min<uint64_t>(uint64_t(exact), kMaxSilentFramesPerUpdate);
        m_frameCarry = frames == kMaxSilentFramesPerUpdate ? 0.0 : exact - double(frames);
        mixFrames(frames);
    }
    m_lastTicks = now;
}

// Released instances are freed before collectFinished, so those found stopped in this pass last
// until the next one. The controls are posted once all changes are in, which gives the mixer a
// consistent state.
FMOD_RESULT Runtime::update()
{
    if (!m_initialized)
        return FMOD_ERR_UNINITIALIZED;
    ++m_updateCount;
    // The pass works on the runtime's own copies of the voices; the mixer sees them only through
    // the two swaps, so it never waits for the pass.
    takeStatus();
    freeReleased();
    collectFinished();
    applyInstances();
    applyChannels();
    postControls();
    if (mode != OutputMode::Device)
    {
        mixElapsed();
        // The blocks were mixed on this thread just now, so sounds that ended in them are
        // collected at once rather than an update later. Voices freed here reach the mixer with
        // the next post.
        takeStatus();
        collectFinished();
    }
    return FMOD_OK;
}

std::string Runtime::resolveSoundPath(const std::string& bankPath, const std::string& sound) const
{
    // Sound paths are relative to the data folder, the parent of the banks' folder.
    const std::filesystem::path bank(bankPath);
    // For the bank "data/banks/a.bank" and the sound "sfx/x.ogg" this gives "data/sfx/x.ogg".
    return (bank.parent_path().parent_path() / sound).string();
}

// Each failure is reported with its reason and mapped to a result of its own; out is written only
// on success.
FMOD_RESULT Runtime::loadBank(const char* path, FMOD::Studio::Bank** out)
{
    std::vector<uint8_t> bytes;
    const int err = plat::readRegularFile(path, kBankMaxFileBytes, bytes);
    if (err == EFBIG)
    {
        PLAT_AUDIO_ERROR("bank '%s' refused: larger than 16 MiB", path);
        return FMOD_ERR_FILE_TOO_LARGE;
    }
    if (err != 0)
    {
        PLAT_AUDIO_ERROR("bank '%s' refused: cannot read it (%s)", path, plat::readErrorText(err).c_str());
        return err == ENOENT || err == ENOTDIR ? FMOD_ERR_FILE_NOTFOUND : FMOD_ERR_FILE_BAD;
    }
    BankData data;
    std::string error;
    if (!parseBank(reinterpret_cast<const char*>(bytes.data()), bytes.size(), data, error))
    {
        PLAT_AUDIO_ERROR("bank '%s' refused: %s", path, error.c_str());
        return FMOD_ERR_FORMAT;
    }
    return addBank(path, data, out);
}

// Works in three stages: checks against what is loaded, decoding, adding. The first two change
// nothing and can simply return; in the third, undo must unload the bank. The last stage moves the
// contents out of data, so the caller cannot use them afterwards.
FMOD_RESULT Runtime::addBank(const std::string& path, BankData& data, FMOD::Studio::Bank** out)
{
    std::error_code ec;
    const std::string canonical = std::filesystem::weakly_canonical(path, ec).string();
    // The GUID decides if there is one, then the name, then the file's path, so a copy of a bank
    // under another file name is still recognised. The prefixes keep the kinds apart: a strings
    // bank may bear the same name as an ordinary one.
    const std::string identity = data.hasGuid         ? "guid:" + formatGuid(data.guid)
                                 : !data.name.empty() ? std::string(data.strings ? "strings:" : "name:") + data.name
                                                      : "file:" + canonical;
    for (uint32_t s = 0; s < banks.slotCount(); ++s)
    {
        if (const BankRec* b = banks.at(s); b && b->identity == identity)
        {
            PLAT_AUDIO_ERROR("bank '%s' refused: it is loaded already", path.c_str());
            return FMOD_ERR_EVENT_ALREADY_LOADED;
        }
    }
    // GUIDs and paths are unique across every loaded bank too.
    auto clash = [&](const FMOD_GUID& g, const std::string& p) {
        // All three tables are searched for each new item, so an event, a bus and a VCA cannot
        // share a GUID or path with one another either.
        for (uint32_t s = 0; s < events.slotCount(); ++s)
            if (const EventRec* e = events.at(s); e && (sameGuid(e->data.guid, g) || e->data.path == p))
                return true;
        for (uint32_t s = 0; s < buses.slotCount(); ++s)
            if (const BusRec* b = buses.at(s); b && (sameGuid(b->data.guid, g) || b->data.path == p))
                return true;
        for (uint32_t s = 0; s < vcas.slotCount(); ++s)
            if (const VcaRec* c = vcas.at(s); c && (sameGuid(c->data.guid, g) || c->data.path == p))
                return true;
        return false;
    };
    for (const EventData& e : data.events)
        if (clash(e.guid, e.path))
        {
            PLAT_AUDIO_ERROR("bank '%s' refused: '%s' is defined by a loaded bank", path.c_str(), e.path.c_str());
            return FMOD_ERR_EVENT_ALREADY_LOADED;
        }
    for (const BusData& b : data.buses)
        if (clash(b.guid, b.path))
        {
            PLAT_AUDIO_ERROR("bank '%s' refused: '%s' is defined by a loaded bank", path.c_str(), b.path.c_str());
            return FMOD_ERR_EVENT_ALREADY_LOADED;
        }
    for (const VcaData& c : data.vcas)
        if (clash(c.guid, c.path))
        {
            PLAT_AUDIO_ERROR("bank '%s' refused: '%s' is defined by a loaded bank", path.c_str(), c.path.c_str());
            return FMOD_ERR_EVENT_ALREADY_LOADED;
        }
    for (const ParameterData& p : data.parameters)
        for (const GlobalParameter& g : globals)
            if (g.data.name == p.name)
            {
                PLAT_AUDIO_ERROR("bank '%s' refused: parameter '%s' is defined already", path.c_str(), p.name.c_str());
                return FMOD_ERR_EVENT_ALREADY_LOADED;
            }

    // Decode every sound first: a bank with a bad sound is refused whole.
    std::map<std::string, std::shared_ptr<SoundData>> decoded;
    for (const EventData& e : data.events)
        for (const std::string& s : e.sounds)
        {
            // Events that name the same sound share one decoded copy.
            if (decoded.count(s))
                continue;
            auto sound = std::make_shared<SoundData>();
            std::string error;
            const std::string file = resolveSoundPath(path, s);
            if (!decodeSoundFile(file, *sound, error))
            {
                PLAT_AUDIO_ERROR("bank '%s' refused: sound '%s': %s", path.c_str(), file.c_str(), error.c_str());
                return FMOD_ERR_FILE_BAD;
            }
            decoded[s] = sound;
        }

    // Buses resolve their parents among the buses already known, this bank's earlier ones included.
    auto findBus = [&](const std::string& p, uint32_t& slot) {
        for (uint32_t s = 0; s < buses.slotCount(); ++s)
            if (const BusRec* b = buses.at(s); b && b->data.path == p)
            {
                slot = s;
                return true;
            }
        return false;
    };
    auto bank = std::make_unique<BankRec>();
    bank->identity = identity;
    bank->strings = data.strings;
    bank->stringTable = std::move(data.stringTable);
    // Added before its contents, which store its slot. From here on each record must be listed in
    // b as soon as it is added, since unloadBank, and so undo, finds records only through those
    // lists.
    const uint32_t bankSlot = banks.add(std::move(bank));
    BankRec* b = banks.at(bankSlot);
    auto undo = [&](const char* what, const std::string& name) {
        PLAT_AUDIO_ERROR("bank '%s' refused: %s '%s'", path.c_str(), what, name.c_str());
        unloadBank(bankSlot);
        return FMOD_ERR_FORMAT;
    };
    for (BusData& d : data.buses)
    {
        auto rec = std::make_unique<BusRec>();
        if (!d.parent.empty())
        {
            if (!findBus(d.parent, rec->parent))
                return undo("unknown parent bus", d.parent);
            // Kept beside the slot so that the link stops matching once the parent is unloaded,
            // even if another bus takes its slot.
            rec->parentGeneration = buses.generation(rec->parent);
        }
        rec->data = std::move(d);
        rec->bank = bankSlot;
        b->buses.push_back(buses.add(std::move(rec)));
    }
    for (VcaData& d : data.vcas)
    {
        auto rec = std::make_unique<VcaRec>();
        for (const std::string& name : d.buses)
        {
            uint32_t slot;
            if (!findBus(name, slot))
                return undo("unknown bus of a VCA", name);
            rec->buses.emplace_back(slot, buses.generation(slot));
        }
        rec->data = std::move(d);
        rec->bank = bankSlot;
        b->vcas.push_back(vcas.add(std::move(rec)));
    }
    for (EventData& d : data.events)
    {
        auto rec = std::make_unique<EventRec>();
        if (!findBus(d.bus, rec->bus))
        {
            // The master bus alone may be missing: such an event plays without a bus, while any
            // other unknown name refuses the bank.
            if (d.bus != kMasterBusPath)
                return undo("unknown bus of an event", d.bus);
            rec->bus = kNoSlot;
        }
        else
            rec->busGeneration = buses.generation(rec->bus);
        for (const std::string& s : d.sounds)
            rec->sounds.push_back(decoded[s]);
        // A negative length means that the bank gives none. The first sound then decides: 2 *
        // kMixRate frames make 2000 ms. An event without sounds gets 0.
        rec->lengthMs = d.lengthMs >= 0       ? d.lengthMs
                        : rec->sounds.empty() ? 0
                                              : int(uint64_t(rec->sounds[0]->frames) * 1000 / uint64_t(kMixRate));
        // Moved before the views are built, because they point into the strings of rec->data.
        // Pointers taken from d could dangle after the move, as short strings are stored inside
        // the string object itself. The record lives on the heap, so handing it to events leaves
        // them valid.
        rec->data = std::move(d);
        for (const ParameterData& p : rec->data.parameters)
            rec->parameterViews.push_back({p.name.c_str(), p.id, p.minimum, p.maximum, p.defaultValue,
                                           FMOD_STUDIO_PARAMETER_TYPE(p.type), p.flags});
        for (const UserPropertyData& u : rec->data.userProperties)
        {
            FMOD_STUDIO_USER_PROPERTY view{};
            view.name = u.name.c_str();
            view.type = FMOD_STUDIO_USER_PROPERTY_TYPE(u.type);
            // The values share a union, so only the member that fits the type is set.
            switch (view.type)
            {
            case FMOD_STUDIO_USER_PROPERTY_TYPE_BOOLEAN: view.boolvalue = u.boolValue; break;
            case FMOD_STUDIO_USER_PROPERTY_TYPE_FLOAT: view.floatvalue = u.floatValue; break;
            case FMOD_STUDIO_USER_PROPERTY_TYPE_STRING: view.stringvalue = u.stringValue.c_str(); break;
            default: view.intvalue = u.intValue; break;
            }
            rec->propertyViews.push_back(view);
        }
        rec->bank = bankSlot;
        b->events.push_back(events.add(std::move(rec)));
    }
    for (ParameterData& p : data.parameters)
    {
        GlobalParameter g;
        g.value = p.defaultValue;
        g.data = std::move(p);
        g.bank = bankSlot;
        globals.push_back(std::move(g));
    }
    rebuildGlobalViews();
    *out = makeHandle<BankRec, FMOD::Studio::Bank>(Kind::Bank, bankSlot, banks.generation(bankSlot));
    return FMOD_OK;
}

// The views point into the names held in globals. Adding or erasing an element can move those
// strings, so this has to follow each change to globals.
void Runtime::rebuildGlobalViews()
{
    globalViews.clear();
    for (const GlobalParameter& g : globals)
        globalViews.push_back({g.data.name.c_str(), g.data.id, g.data.minimum, g.data.maximum, g.data.defaultValue,
                               FMOD_STUDIO_PARAMETER_TYPE(g.data.type), g.data.flags | FMOD_STUDIO_PARAMETER_GLOBAL});
}

// Instances go before their event, as they refer to it. Buses and VCAs of other banks may still
// hold links to the buses removed here; these fail the generation check and are skipped. The
// bank's own record goes last because its lists drive the loops.
void Runtime::unloadBank(uint32_t slot)
{
    BankRec* bank = banks.at(slot);
    if (!bank)
        return;
    // The mixer holds no sound of these events: those of stopped voices wait in the retired list.
    for (uint32_t e : bank->events)
    {
        if (EventRec* ev = events.at(e))
        {
            // A copy, since destroyInstance erases from the event's own list while this loop runs.
            const std::vector<uint32_t> live = ev->instances;
            for (uint32_t i : live)
                destroyInstance(i);
        }
        events.remove(e);
    }
    for (uint32_t v : bank->vcas)
        vcas.remove(v);
    for (uint32_t b : bank->buses)
        buses.remove(b);
    globals.erase(std::remove_if(globals.begin(), globals.end(),
                                 [slot](const GlobalParameter& g) { return g.bank == slot; }),
                  globals.end());
    rebuildGlobalViews();
    banks.remove(slot);
}

} // namespace plat::audio
