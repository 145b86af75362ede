#pragma once
// The state behind the audio runtime's handles: one runtime per process at a time, owned on the
// heap and reached through a plain pointer (never destroyed by a static destructor). Everything
// here runs on the caller's thread; only the Mixer is shared with the output's callback.

#include "platform/fmod/BankFormat.h"
#include "platform/fmod/Handles.h"
#include "platform/fmod/Mixer.h"
#include "platform/fmod/SoundDecoder.h"
#include "platform/fmod/fmod_studio.hpp"

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace plat::audio {

constexpr uint32_t kNoSlot = UINT32_MAX;
constexpr int kMaxVoices = 4096;
constexpr int kOutputBlockFrames = 512;

struct SoundRec
{
    std::shared_ptr<SoundData> data;
    bool loop = false;
};

struct ChannelRec
{
    std::shared_ptr<SoundData> data;
    int voice = -1;
    bool loop = false;
    bool paused = false;
    bool started = false;
    bool stopped = false;
    float volume = 1.0f;
};

struct BusRec
{
    BusData data;
    uint32_t bank = kNoSlot;
    uint32_t parent = kNoSlot; // slot in the bus table
    uint32_t parentGeneration = 0;
    float volume = 1.0f;
};

struct VcaRec
{
    VcaData data;
    uint32_t bank = kNoSlot;
    std::vector<std::pair<uint32_t, uint32_t>> buses; // slot and generation
    float volume = 1.0f;
};

struct EventRec
{
    EventData data;
    uint32_t bank = kNoSlot;
    std::vector<std::shared_ptr<SoundData>> sounds;
    int lengthMs = 0;
    uint32_t bus = kNoSlot;
    uint32_t busGeneration = 0;
    std::vector<FMOD_STUDIO_PARAMETER_DESCRIPTION> parameterViews; // names point into data
    std::vector<FMOD_STUDIO_USER_PROPERTY> propertyViews;
    std::vector<uint32_t> instances; // slots, in creation order
};

struct InstanceRec
{
    uint32_t event = kNoSlot;
    FMOD_STUDIO_PLAYBACK_STATE state = FMOD_STUDIO_PLAYBACK_STOPPED;
    bool released = false;
    bool needsStart = false;
    bool fadeStarted = false;
    uint64_t stoppedAtUpdate = 0;
    int voice = -1;
    size_t sound = 0;
    double positionFrames = 0.0;
    float volume = 1.0f;
    float pitch = 1.0f;
    std::vector<float> parameters;
    FMOD_3D_ATTRIBUTES attributes{};
};

struct GlobalParameter
{
    ParameterData data;
    uint32_t bank = kNoSlot;
    float value = 0.0f;
};

struct BankRec
{
    std::string identity;
    bool strings = false;
    std::vector<uint32_t> events;
    std::vector<uint32_t> buses;
    std::vector<uint32_t> vcas;
    std::vector<StringData> stringTable;
};

enum class OutputMode
{
    Device,      // the SDL device's callback mixes
    Silent,      // no device opened: update mixes the wall-clock time into nothing
    NonRealTime, // update mixes a fixed number of frames, optionally into a WAV file
};

class Runtime
{
public:
    Runtime();
    ~Runtime();

    FMOD_RESULT initialize(int maxChannels);
    FMOD_RESULT update();

    uint32_t generation() const { return m_generation; }
    bool initialized() const { return m_initialized; }
    uint64_t updateCount() const { return m_updateCount; }
    std::minstd_rand& random() { return m_random; }

    // The output's lock, held only while buffers are swapped with the mixer.
    void lockOutput();
    void unlockOutput();
    void closeOutput();

    int allocateVoice();
    void freeVoice(int voice);

    FMOD_RESULT loadBank(const char* path, FMOD::Studio::Bank** out);
    void unloadBank(uint32_t slot);
    void destroyInstance(uint32_t slot);

    float busFinalVolume(uint32_t slot, uint32_t generation) const;
    // The master bus's final volume, which core channels (played on the master group) follow;
    // 1 while no bank defines the master bus.
    float masterBusVolume() const;
    float vcaFactor(uint32_t busSlot) const;

    HandleTable<BankRec> banks;
    HandleTable<EventRec> events;
    HandleTable<InstanceRec> instances;
    HandleTable<BusRec> buses;
    HandleTable<VcaRec> vcas;
    HandleTable<SoundRec> sounds;
    HandleTable<ChannelRec> channels;
    std::vector<GlobalParameter> globals;
    std::vector<FMOD_STUDIO_PARAMETER_DESCRIPTION> globalViews;
    // Panning takes right = forward x up. The listener starts with the game's orientation
    // (forward +z, up -y, in its y-down screen space), so a source at larger x than the listener
    // is heard on the right and one at smaller x on the left.
    FMOD_3D_ATTRIBUTES listener{};
    OutputMode mode = OutputMode::Silent;

private:
    bool openDevice();
    void collectFinished();
    void applyInstances();
    void applyChannels();
    void freeReleased();
    void mixElapsed();
    void mixFrames(uint64_t frames);
    void setVoiceGains(const InstanceRec& inst, const EventRec& ev, VoiceControl& v) const;
    // The voices as the runtime wants them, handed to the mixer whole at the end of each update.
    void startVoice(int voice, const std::shared_ptr<SoundData>& sound, bool loop);
    void fadeVoice(int voice, uint32_t frames);
    // What the mixer last told of the voice's current start (not started yet: at 0, playing).
    VoiceStatus voiceStatus(int voice) const;
    void takeStatus();
    void postControls();
    // The sound the voice played stays alive until the mixer applied the controls that stop it.
    void retireSound(int voice);
    void rebuildGlobalViews();
    std::string resolveSoundPath(const std::string& bankPath, const std::string& sound) const;
    FMOD_RESULT addBank(const std::string& path, BankData& data, FMOD::Studio::Bank** out);

    static void deviceCallback(void* user, uint8_t* stream, int length);
    void openCapture(const char* path);
    void closeCapture();

    uint32_t m_generation = 0;
    bool m_initialized = false;
    std::unique_ptr<Mixer> m_mixer;
    std::vector<int> m_freeVoices;
    std::vector<int> m_voicesInUse;
    std::vector<VoiceControl> m_controls; // one per voice, the runtime's own
    std::vector<VoiceControl> m_posted;   // the copy swapped into the mixer
    std::vector<VoiceStatus> m_status;    // one per voice, swapped out of the mixer
    std::vector<std::shared_ptr<SoundData>> m_voiceSounds;
    struct RetiredSound
    {
        uint64_t generation; // the controls that stop its voice
        std::shared_ptr<SoundData> sound;
    };
    std::vector<RetiredSound> m_retired;
    uint64_t m_postedGeneration = 0;
    uint64_t m_appliedGeneration = 0;
    uint32_t m_device = 0;
    bool m_audioSubsystem = false;
    uint64_t m_updateCount = 0;
    uint64_t m_fixedFrames = 0;
    uint64_t m_lastTicks = 0;
    double m_frameCarry = 0.0;
    std::vector<float> m_block;
    FILE* m_capture = nullptr;
    uint64_t m_capturedFrames = 0;
    std::minstd_rand m_random{0x5eed};
};

// The runtime behind the handles, or null when none is created.
Runtime* runtime();
void setRuntime(Runtime* r);

// One place that reports a refused load, with the caller's file and line.
void reportAudioError(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
#define PLAT_AUDIO_ERROR(...) ::plat::audio::reportAudioError(__FILE__, __LINE__, __VA_ARGS__)

// Writes text into a caller buffer as getPath does.
FMOD_RESULT copyPath(const std::string& text, char* buffer, int size, int* retrieved);

} // namespace plat::audio
