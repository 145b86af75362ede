#pragma once
// The framework's one owner of sound: it creates the Studio system, keeps the banks it loaded
// in a table by path, advances the runtime once a frame through the "Sound Man" process, and
// plays plain sound files on the core system. The instance is never destroyed.
//
// Every handle may be null (a failed create or load, or a call before init), and a call through
// a null handle is undefined in C++: every operation here tests its handle before calling.

#include "engine_cpp/1-math/geo_vectors.h"
#include "engine_cpp/1-texts/Str.h"
#include "platform/fmod/fmod_studio.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vantu {
class JReflect;
}

namespace rd {

class AnonAgent;

class AudioMan
{
public:
    struct ListenerPreset
    {
        Vantu::Vector3 forward;
        Vantu::Vector3 up;
    };

    static constexpr uint32_t kLogFile = 1u << 0;
    static constexpr uint32_t kLogEvents = 1u << 1;
    static constexpr size_t kPlayLogCapacity = 16;
    static constexpr int kMaxChannels = 1024;
    static constexpr const char* kMasterBankPath = "fmod/Master.bank";
    static constexpr const char* kMasterStringsBankPath = "fmod/Master.strings.bank";
    static constexpr const char* kProcessName = "Sound Man";

    // Plain sound files decoded whole and played on the core system; entries are never removed.
    class SoundFiles
    {
    public:
        explicit SoundFiles(AudioMan* owner) : owner(owner) {}

        // Creates the sample unless the name is known (also when its creation failed).
        void createSound(const char* name, bool loop);
        // Creates if needed, plays, sets the volume and remembers the channel; true when a
        // channel started.
        bool playSound(const char* name, float volume, bool loop);
        bool isPlaying(const char* name) const;
        void stop(const char* name);
        bool has(const char* name) const;
        // The sample of the name, or null (unknown name, or its creation failed).
        FMOD::Sound* find(const char* name) const;
        // Debug view: a tree of the remembered channels.
        void showChannels();
        // Forgets every sample and channel (their handles died with the system).
        void clear();

        // The file a name is loaded from: "res/" names as they stand, others under the data
        // folder. False for names that leave the data folder (absolute, or with "..").
        static bool soundPath(const char* name, std::string& path);

        AudioMan* owner;
        std::unordered_map<std::string, FMOD::Sound*> soundMap;
        std::unordered_map<std::string, FMOD::Channel*> channelMap;
    };

    // The one instance, created on the first call (no runtime call is made).
    static AudioMan* getInstance();

    // A manager of its own (tests); the program uses getInstance.
    AudioMan();
    ~AudioMan();
    AudioMan(const AudioMan&) = delete;
    AudioMan& operator=(const AudioMan&) = delete;

    // Creates the system, loads the master banks and registers "Sound Man". A failed create or
    // initialize is reported and leaves the manager uninitialised, so a later init retries.
    void init();
    // Releases the system: every handle is dropped and "Sound Man" leaves the process list.
    FMOD_RESULT release();

    void loadBank(const char* path, bool withStrings = false);
    void loadBank(const std::string& path, bool withStrings = false) { loadBank(path.c_str(), withStrings); }
    void loadBankIfMissing(const char* path);
    void loadSampleData(const char* path);
    void unloadBank(const char* path);
    void unloadAllBanks();
    FMOD::Studio::Bank* getMasterBank() const { return masterBank; }
    FMOD::Studio::Bank* findBank(const char* text) const;
    bool hasBank(const char* text) const;
    std::vector<Vantu::Str> getBankNames() const;
    FMOD::System* getCoreSystem() const;
    void applySettings(Vantu::JReflect& visitor);

    // Plain sound files (the game's sound path).
    bool playSound(const char* name, float volume, bool loop);
    bool preloadSound(const char* name);
    bool stopSound(const char* name);
    bool soundFileExists(const char* name) const;
    bool fileExists(const char* name) const;

    // Adds to the play log, keeping the newest kPlayLogCapacity entries, oldest first.
    void addToPlayLog(const char* entry);
    // Whether the process list holds the "Sound Man" agent.
    bool isUpdating() const;

    ListenerPreset listenerPresets[2];
    Vantu::Vector3 defaultForward;
    Vantu::Vector3 defaultUp;
    uint32_t logFlags = 0;
    bool initialised = false;
    bool recordPlays = false;
    bool allow3dListener = false;
    bool playbackEnabled = true;
    Vantu::Vector3 listenerPos;
    Vantu::Vector3 listenerFwd;
    Vantu::Vector3 listenerUp;
    Vantu::Vector3 listenerVel;
    FMOD::Studio::System* system = nullptr;
    FMOD::Studio::Bank* masterBank = nullptr;
    // Sorted, so every walk (lookups by substring, the settings' bank list) is deterministic.
    std::map<std::string, FMOD::Studio::Bank*> banks;
    std::string selectedEventPath;
    std::string selectedBank;
    std::vector<Vantu::Str> playLog;
    SoundFiles sounds;
    float masterVolume = 1.0f;

private:
    // One load through the file manager's full path; null on failure.
    FMOD::Studio::Bank* loadBankFile(const std::string& path, FMOD_STUDIO_LOAD_BANK_FLAGS flags) const;
    // Whether the stored handle still names a loaded bank.
    static bool isLoaded(FMOD::Studio::Bank* bank);
    void readBankPaths(Vantu::JReflect& visitor);
    void writeBankPaths(Vantu::JReflect& visitor);
    void dropUpdater();

    std::unique_ptr<AnonAgent> m_updater;
};

// The text of a runtime result.
const char* audioResultText(FMOD_RESULT result);

// Bank paths from data stay inside the data folder: relative, without "..".
bool isSafeDataPath(const std::string& path);

} // namespace rd
