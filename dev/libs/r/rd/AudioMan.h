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
#include "rd/AudioEventRef.h"
#include "rd/MsgChan.h"
#include "rd/Sig.h"

#include <cstdint>
#include <functional>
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
    static constexpr const char* kMasterBusPath = "bus:/";
    static constexpr const char* kMasterVcaPath = "vca:/";
    // Marks a failed play in the play log (U+E000).
    static constexpr const char* kFailedPlayMark = "\xEE\x80\x80";
    // Paths read back from the runtime fit this buffer (the terminator included).
    static constexpr int kPathBufferSize = 512;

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

    // ---- events and instances ----
    using ParameterValues = std::map<std::string, float>;

    // Null for a null or empty path, no system or a runtime error; traced with event logging.
    FMOD::Studio::EventDescription* getEvent(const char* path);
    FMOD::Studio::EventDescription* getEvent(const std::string& path) { return getEvent(path.c_str()); }
    FMOD_RESULT getEventNoLog(const char* path, FMOD::Studio::EventDescription** description) const;
    FMOD_RESULT getEventNoLog(const std::string& path, FMOD::Studio::EventDescription** description) const
    {
        return getEventNoLog(path.c_str(), description);
    }
    FMOD::Studio::EventDescription* getEventByGuid(const FMOD_GUID& guid) const;
    // By path when it names an event, else by GUID.
    FMOD::Studio::EventDescription* getEventByRef(const AudioEventRef& ref);
    static FMOD::Studio::EventDescription* getEventOfRef(const AudioEventRef& ref);
    bool hasEventPath(const char* path) const;
    bool hasEventGuid(const FMOD_GUID& guid) const;
    bool hasEvent(const AudioEventRef& ref) const;
    FMOD::Studio::EventInstance* getFirstInstance(const char* path) const;
    bool isEventPlaying(const char* path);
    // An event path with an instance, or else a sound file playing under that name.
    bool isPlaying(const char* name);
    bool isInstancePlaying(FMOD::Studio::EventInstance* instance) const;
    static bool isOneshot(FMOD::Studio::EventDescription* description);
    static bool isLooping(FMOD::Studio::EventDescription* description);
    static float getEventLength(FMOD::Studio::EventDescription* description);
    static float getInstanceLength(FMOD::Studio::EventInstance* instance);
    // Every event path of a bank of the table, in the bank's order.
    std::vector<Vantu::Str> getEventPaths(const char* bankPath) const;
    static std::vector<FMOD_STUDIO_USER_PROPERTY> getUserProperties(FMOD::Studio::EventDescription* description);
    static void parameterFlagsText(FMOD_STUDIO_PARAMETER_FLAGS flags, Vantu::Str& text);
    static void parameterTypeText(FMOD_STUDIO_PARAMETER_TYPE type, Vantu::Str& text);
    static Vantu::Str guidToText(const FMOD_GUID& guid);

    // Instances created without traces or play-log entries.
    FMOD::Studio::EventInstance* createInstance(FMOD::Studio::EventDescription* description) const;
    FMOD_RESULT createInstance(FMOD::Studio::EventDescription* description,
                               FMOD::Studio::EventInstance** instance) const;
    FMOD::Studio::EventInstance* createInstance(const char* path) const;
    FMOD::Studio::EventInstance* createInstance(const std::string& path) const { return createInstance(path.c_str()); }
    FMOD_RESULT createInstance(const char* path, FMOD::Studio::EventInstance** instance) const;

    // Started instances the caller owns (not released).
    FMOD::Studio::EventInstance* play(const FMOD_GUID& guid);
    FMOD::Studio::EventInstance* play(const char* path);
    FMOD::Studio::EventInstance* play(const std::string& path) { return play(path.c_str()); }
    FMOD::Studio::EventInstance* play(AudioEventRef& ref);
    // Started and released instances: the runtime frees them when they end.
    FMOD::Studio::EventInstance* playOnce(const FMOD_GUID& guid);
    FMOD::Studio::EventInstance* playOnce(const char* path);
    FMOD::Studio::EventInstance* playOnce(const std::string& path) { return playOnce(path.c_str()); }
    FMOD::Studio::EventInstance* playOnce(AudioEventRef& ref);
    static FMOD::Studio::EventInstance* playRefOnce(AudioEventRef& ref);
    FMOD::Studio::EventInstance* playOnceSilentErrors(const char* path);
    FMOD::Studio::EventInstance* playOnceWithParameters(const std::string& path, const ParameterValues& parameters);
    FMOD::Studio::EventInstance* playRefOnceWithParameters(AudioEventRef& ref, const ParameterValues& parameters);

    // Stops (with fade-out) and releases every instance of the event.
    void stopAll(const FMOD_GUID& guid);
    void stopAll(const char* path);
    void stopAll(const std::string& path) { stopAll(path.c_str()); }
    void stopAll(const AudioEventRef& ref);
    FMOD_RESULT releaseAllInstances(const AudioEventRef& ref);
    FMOD_RESULT releaseAllInstances(const FMOD_GUID& guid);
    FMOD_RESULT releaseAllInstances(const char* path);
    bool loadEventSampleData(const AudioEventRef& ref);

    // ---- buses, VCAs, parameters, listener and mute ----

    // A null path is the master one.
    FMOD::Studio::Bus* getBus(const char* path) const;
    FMOD::Studio::Bus* getMasterBus() const { return getBus(kMasterBusPath); }
    FMOD::Studio::VCA* getVca(const char* path) const;
    FMOD::Studio::VCA* getMasterVca() const { return getVca(kMasterVcaPath); }
    bool muteVca(const char* path) const;
    static std::string getVcaPath(FMOD::Studio::VCA* vca);
    std::vector<FMOD::Studio::VCA*> getMasterBankVcas() const;
    // The master bus's volume is exactly 0.
    bool isMuted() const;
    // The master bus to 0, or back to masterVolume; muteChannel hears it.
    void setMuted(bool muted);
    FMOD_RESULT setParameter(const char* name, float value);
    FMOD_RESULT setParameterLabel(const char* name, const char* label);
    bool hasGlobalParameter(const char* name) const;
    bool hasParameter(FMOD::Studio::EventInstance* instance, const char* name) const;
    // Pushes the listener when allow3dListener is set; forward and up are normalised first
    // (a zero vector stays zero, and the runtime refuses it).
    void setListenerAttributes();
    void applyListenerPreset(int index);
    void setListenerPosition(const Vantu::Vector3& position);
    void setInstance3DAttributes(FMOD::Studio::EventInstance* instance, const Vantu::Vector3& position) const;

    // ---- the debug panel (drawn into the caller's current Dear ImGui window) ----
    void showExplorer();
    void showDescription(FMOD::Studio::EventDescription* description);
    void showInstance(FMOD::Studio::EventInstance* instance);
    void showInstancesOf(FMOD::Studio::EventDescription* description);
    static void forEachEventOfBank(FMOD::Studio::Bank* bank,
                                   const std::function<void(FMOD::Studio::EventDescription*)>& callback);
    // The bank path of a file chosen in a data folder: what follows its last "res" folder.
    // False when no folder of the path is named "res".
    static bool bankPathOfFile(const std::string& file, std::string& bankPath);
    // Loads a chosen file as "Add Bank" does; false (with a message box) outside a res folder.
    bool addBankFile(const std::string& file);
    // Triggered when an event is selected in the panel, after selectedEventPath and
    // selectedBank are set.
    Sig eventSelected;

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
    MsgChan<bool> muteChannel;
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
    bool eventLogging() const { return (logFlags & kLogEvents) != 0; }
    void logFailedPlay(const char* label);
    // Creates, starts and releases; null when creation fails.
    FMOD::Studio::EventInstance* startOnce(FMOD::Studio::EventDescription* description,
                                           const ParameterValues* parameters);
    FMOD::Studio::EventInstance* playStarted(FMOD::Studio::EventDescription* description, const char* label,
                                             bool logSuccess);
    // Every instance of the description, as many as the runtime reports.
    static std::vector<FMOD::Studio::EventInstance*> instancesOf(FMOD::Studio::EventDescription* description);
    static void stopAndReleaseAll(FMOD::Studio::EventDescription* description);
    void showListener();
    void showSystemParameters();
    void showBuses();
    void showVcas();
    void showFiles();
    void showEventTree();
    void showEventRow(FMOD::Studio::EventDescription* description, const std::string& path,
                      const std::string& bankPath);
    void showBankButtons();
    void showPlayLog();

    std::unique_ptr<AnonAgent> m_updater;
};

// The text of a runtime result.
const char* audioResultText(FMOD_RESULT result);

// Bank paths from data stay inside the data folder: relative, without "..".
bool isSafeDataPath(const std::string& path);

} // namespace rd
