/*
 * Runs an FMOD Studio system: starts it, keeps its banks by path, saves and reloads the list of
 * those paths, and plays plain sound files through the core system beneath it. init() has to
 * succeed first, because without a system loadBankFile and getCoreSystem give null and nothing can
 * load. It also registers an agent with the framework, whose callback updates the system.
 * release() goes the other way: the agent leaves first, the stored handles are forgotten, and the
 * system that owns them is freed last.
 */
#include "rd/AudioMan.h"

#include "engine_cpp/1-files/FileMgr.h"
#include "highlevel_cpp/4-ecs/JReflect.h"
#include "platform/fmod/fmod_errors.h"
#include "rd/Agent.h"
#include "rs/Framework.h"
#include "rs/ResourceHelpers.h"
#include "rs/Trace.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>

namespace rd {

namespace {

// System::create compares this number with the library's own and fails on a mismatch, so it has to
// change together with the FMOD headers and binaries.
constexpr unsigned kStudioHeaderVersion = 0x00020206;
constexpr const char* kBankSuffix = ".bank";
constexpr const char* kStringsBankSuffix = ".strings.bank";
constexpr const char* kResPrefix = "res/";

// FMOD wants a listener's forward and up vectors at unit length and at right angles. Both presets
// keep to this: (-0.7071, -0.7071, 0) has squared length 0.5 + 0.5 = 1, and its dot product with
// (0, 0, 1) is 0.
const AudioMan::ListenerPreset kPixelPreset = {{0.0f, 0.0f, 1.0f}, {0.0f, -1.0f, 0.0f}};
const AudioMan::ListenerPreset kIsoPreset = {{-0.70710677f, -0.70710677f, 0.0f}, {0.0f, 0.0f, 1.0f}};

// Only the ASCII letters change, so the bytes of a UTF-8 path outside A to Z stay as they are,
// whatever the locale.
std::string lowerCase(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

void visitVector3(Vantu::JReflect& visitor, Vantu::Vector3& value, const char* name)
{
    if (visitor.beginObject(name))
    {
        visitor.visitFloat(value.x, "x");
        visitor.visitFloat(value.y, "y");
        visitor.visitFloat(value.z, "z");
    }
    // Called even when beginObject returned false, so each begin has its matching end.
    visitor.endObject(name, true);
}

// Unchanged paths where they stand, else the path with its last ".bank" as ".strings.bank".
std::string stringsBankPath(const std::string& path)
{
    // The suffix counts only at the very end. In "fmod/X.bank" it is found at 6, and 6 + 5 is the
    // size 11, so the result is "fmod/X.strings.bank"; "fmod/X" has none and gets the whole suffix
    // appended, with the same result.
    const size_t at = path.rfind(kBankSuffix);
    if (at == std::string::npos || at + std::char_traits<char>::length(kBankSuffix) != path.size())
        return path + kStringsBankSuffix;
    return path.substr(0, at) + kStringsBankSuffix;
}

} // namespace

const char* audioResultText(FMOD_RESULT result)
{
    return FMOD_ErrorString(result);
}

// A test of the text alone; the disk is not touched. It refuses an empty path, a leading slash of
// either kind, a colon anywhere (which covers drive letters) and any ".." folder.
bool isSafeDataPath(const std::string& path)
{
    if (path.empty() || path[0] == '/' || path[0] == '\\' || path.find(':') != std::string::npos)
        return false;
    size_t start = 0;
    // Each part between slashes is compared whole, so "a..b" passes while "a/.." fails: its second
    // part runs from 2 to 4 and equals "..". With <= an empty last part, as in "a/", is visited
    // too, which is harmless because compare accepts a start equal to the size.
    while (start <= path.size())
    {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

AudioMan* AudioMan::getInstance()
{
    // Never destroyed: the runtime may still be mixing when static destructors run.
    static AudioMan* s_instance = new AudioMan();
    return s_instance;
}

AudioMan::AudioMan()
    : listenerPresets{kPixelPreset, kIsoPreset}, defaultForward(kPixelPreset.forward), defaultUp(kPixelPreset.up),
      sounds(this)
{
}

AudioMan::~AudioMan()
{
    release();
}

void AudioMan::init()
{
    // Only a successful start sets the flag, so a call after a failed one tries again.
    if (initialised)
        return;
    FMOD::Studio::System* created = nullptr;
    FMOD_RESULT result = FMOD::Studio::System::create(&created, kStudioHeaderVersion);
    if (result != FMOD_OK || !created)
    {
        traceError(formatStr256("[AM] cannot create the audio system: %s", audioResultText(result)).c_str());
        return;
    }
    // Live update is accepted and ignored by the runtime: no port is opened.
    result = created->initialize(kMaxChannels, FMOD_STUDIO_INIT_LIVEUPDATE, FMOD_INIT_NORMAL, nullptr);
    if (result != FMOD_OK)
    {
        traceError(formatStr256("[AM] cannot start the audio system: %s", audioResultText(result)).c_str());
        // The member is still null here, so this local pointer is the last chance to free the
        // system.
        created->release();
        return;
    }
    // Has to be set before the two loads below, since loadBankFile returns null without it.
    system = created;
    masterBank = loadBankFile(kMasterBankPath, FMOD_STUDIO_LOAD_BANK_NORMAL);
    FMOD::Studio::Bank* strings = loadBankFile(kMasterStringsBankPath, FMOD_STUDIO_LOAD_BANK_NORMAL);
    // Entered even when the load gave null: the path stays listed, and loadBank can try it again
    // later.
    banks[kMasterBankPath] = masterBank;
    banks[kMasterStringsBankPath] = strings;
    initialised = true;

    // Studio calls are queued and take effect through update(), so events depend on this agent
    // being run. The framework is handed a raw pointer while m_updater keeps ownership, which is
    // why dropUpdater removes the process before it destroys the agent.
    m_updater = std::make_unique<AnonAgent>(
        [this](double) {
            if (system)
                system->update();
        },
        nullptr);
    m_updater->setName(kProcessName);
    rs::addProcess(m_updater.get(), 0);
}

void AudioMan::dropUpdater()
{
    if (!m_updater)
        return;
    rs::removeProcess(m_updater.get());
    m_updater.reset();
}

FMOD_RESULT AudioMan::release()
{
    dropUpdater();
    banks.clear();
    masterBank = nullptr;
    sounds.clear();
    initialised = false;
    if (!system)
        return FMOD_ERR_INVALID_HANDLE;
    // Frees the banks and core objects along with the system, so the handles cleared above must
    // not be used again. A second release() finds no system and returns FMOD_ERR_INVALID_HANDLE.
    const FMOD_RESULT result = system->release();
    system = nullptr;
    return result;
}

bool AudioMan::isUpdating() const
{
    return m_updater && rs::isProcess(m_updater.get());
}

FMOD::Studio::Bank* AudioMan::loadBankFile(const std::string& path, FMOD_STUDIO_LOAD_BANK_FLAGS flags) const
{
    if (!system)
        return nullptr;
    Vantu::FileMgr* files = Vantu::FileMgr::getSingleton();
    const std::string full = files ? files->getFullPath(path) : path;
    FMOD::Studio::Bank* bank = nullptr;
    if (system->loadBankFile(full.c_str(), flags, &bank) != FMOD_OK)
        return nullptr;
    return bank;
}

bool AudioMan::isLoaded(FMOD::Studio::Bank* bank)
{
    int count = 0;
    // The query serves as a probe of the handle and the count is ignored: a loaded bank without
    // events still passes.
    return bank && bank->getEventCount(&count) == FMOD_OK;
}

void AudioMan::loadBank(const char* path, bool withStrings)
{
    if (!path || !system)
        return;
    // A failed load keeps its entry (the path stays listed) but is tried again.
    auto it = banks.find(path);
    if (it == banks.end() || !isLoaded(it->second))
        banks[path] = loadBankFile(path, FMOD_STUDIO_LOAD_BANK_NONBLOCKING);
    if (withStrings)
    {
        const std::string strings = stringsBankPath(path);
        auto s = banks.find(strings);
        if (s == banks.end() || !isLoaded(s->second))
            banks[strings] = loadBankFile(strings, FMOD_STUDIO_LOAD_BANK_NONBLOCKING);
    }
}

void AudioMan::loadBankIfMissing(const char* path)
{
    loadBank(path, false);
}

void AudioMan::loadSampleData(const char* path)
{
    if (!path)
        return;
    loadBank(path, false);
    auto it = banks.find(path);
    // Without a system loadBank adds no entry, and a failed load leaves a null one. Both cases
    // become FMOD_ERR_INVALID_HANDLE and end in the same warning as a failure reported by FMOD.
    FMOD::Studio::Bank* bank = it == banks.end() ? nullptr : it->second;
    const FMOD_RESULT result = bank ? bank->loadSampleData() : FMOD_ERR_INVALID_HANDLE;
    if (result != FMOD_OK)
        traceWarning(formatStr256("%s has not been totally load %s", path, audioResultText(result)).c_str());
}

void AudioMan::unloadBank(const char* path)
{
    if (!path)
        return;
    auto it = banks.find(path);
    if (it == banks.end())
        return;
    if (FMOD::Studio::Bank* bank = it->second)
    {
        bank->unloadSampleData();
        bank->unload();
    }
    // Compared before the erase, which would invalidate the iterator; afterwards masterBank would
    // point to an unloaded bank.
    if (it->second == masterBank)
        masterBank = nullptr;
    banks.erase(it);
}

// Unlike release(), this leaves the system and its updater running, so banks can be loaded again
// straight away.
void AudioMan::unloadAllBanks()
{
    for (auto& [path, bank] : banks)
        if (bank)
            bank->unload();
    banks.clear();
    masterBank = nullptr;
}

FMOD::Studio::Bank* AudioMan::findBank(const char* text) const
{
    if (!text)
        return nullptr;
    // Matches any part of the path, so "X" fits both "fmod/X.bank" and "fmod/X.strings.bank"; the
    // first match in the container's order ends the search. An entry whose load failed gives null,
    // and hasBank then answers false.
    for (const auto& [path, bank] : banks)
        if (path.find(text) != std::string::npos)
            return bank;
    return nullptr;
}

bool AudioMan::hasBank(const char* text) const
{
    return findBank(text) != nullptr;
}

std::vector<Vantu::Str> AudioMan::getBankNames() const
{
    std::vector<Vantu::Str> names;
    names.reserve(banks.size());
    for (const auto& entry : banks)
        names.emplace_back(entry.first.c_str());
    return names;
}

FMOD::System* AudioMan::getCoreSystem() const
{
    FMOD::System* core = nullptr;
    if (system)
        system->getCoreSystem(&core);
    // The core system belongs to the Studio system: callers use it but must not release it.
    return core;
}

void AudioMan::applySettings(Vantu::JReflect& visitor)
{
    visitor.visitBool(allow3dListener, "allow3dListener");
    visitVector3(visitor, listenerPos, "listenerPos");
    visitVector3(visitor, listenerFwd, "listenerFwd");
    visitVector3(visitor, listenerUp, "listenerUp");
    visitVector3(visitor, listenerVel, "listenerVel");
    if (visitor.isReading())
        readBankPaths(visitor);
    else
        writeBankPaths(visitor);
}

void AudioMan::writeBankPaths(Vantu::JReflect& visitor)
{
    int32_t size = int32_t(banks.size());
    if (!visitor.beginArray("bankPaths", size))
    {
        visitor.endArray("bankPaths");
        return;
    }
    bool allUnchanged = true;
    int32_t index = 0;
    for (const auto& entry : banks)
    {
        std::string path = entry.first;
        visitor.beginArrayElement(index++);
        visitor.visitString(path, nullptr);
        // The call stands left of && on purpose: the other way round, the first changed element
        // would stop the later ones from being closed.
        allUnchanged = visitor.endArrayElement() && allUnchanged;
    }
    visitor.endArray("bankPaths");
    if (allUnchanged && index > 0)
        visitor.removeMember("bankPaths");
}

void AudioMan::readBankPaths(Vantu::JReflect& visitor)
{
    int32_t size = 0;
    // All paths are collected and the array is closed before the first bank loads. Banks already
    // loaded stay, so reading only adds to the list.
    std::vector<std::string> paths;
    if (visitor.beginArray("bankPaths", size))
    {
        for (int32_t i = 0; i < size; ++i)
        {
            std::string path;
            visitor.beginArrayElement(i);
            visitor.visitString(path, nullptr);
            visitor.endArrayElement();
            paths.push_back(std::move(path));
        }
    }
    visitor.endArray("bankPaths");

    for (std::string& path : paths)
    {
        if (path.empty()) // an element the writer left out as unchanged
            continue;
        // Slashes first, so "fmod\\X.bank" and "fmod/X.bank" are one entry.
        std::replace(path.begin(), path.end(), '\\', '/');
        // Also catches a path that occurs twice in the array, since the first successful load has
        // entered it by then.
        if (banks.count(path))
            continue;
        if (!isSafeDataPath(path))
        {
            traceError(("[AM] bank path refused, it leaves the data folder: " + path).c_str());
            continue;
        }
        FMOD::Studio::Bank* bank = loadBankFile(path, FMOD_STUDIO_LOAD_BANK_NORMAL);
        if (!bank)
        {
            traceString("Error loading : " + path);
            continue;
        }
        // "fmod/Master.bank" matches, but "fmod/Master.strings.bank" does not, so the strings bank
        // never takes the master's place.
        if (lowerCase(path).find("master.bank") != std::string::npos)
            masterBank = bank;
        banks[path] = bank;
    }
}

void AudioMan::addToPlayLog(const char* entry)
{
    // Dropping the oldest entry before adding keeps the log at kPlayLogCapacity entries or fewer.
    if (playLog.size() >= kPlayLogCapacity)
        playLog.erase(playLog.begin());
    playLog.emplace_back(entry ? entry : "");
}

bool AudioMan::playSound(const char* name, float volume, bool loop)
{
    return sounds.playSound(name, volume, loop);
}

bool AudioMan::preloadSound(const char* name)
{
    sounds.createSound(name, false);
    return sounds.find(name) != nullptr;
}

bool AudioMan::stopSound(const char* name)
{
    sounds.stop(name);
    return true;
}

bool AudioMan::soundFileExists(const char* name) const
{
    return sounds.has(name) || rs::fileExists(name);
}

bool AudioMan::fileExists(const char* name) const
{
    return rs::fileExists(name);
}

// ---- plain sound files ----

bool AudioMan::SoundFiles::soundPath(const char* name, std::string& path)
{
    // name must not be null here; createSound has checked it.
    const std::string text(name);
    if (!isSafeDataPath(text))
        return false;
    // Only a real "res/" folder prefix is kept as it stands: "respawn.wav" is a data file.
    if (text.rfind(kResPrefix, 0) == 0)
    {
        path = text;
        return true;
    }
    Vantu::FileMgr* files = Vantu::FileMgr::getSingleton();
    // With no file manager, "respawn.wav" becomes "res/respawn.wav".
    path = files ? files->getFullPath(text) : kResPrefix + text;
    return true;
}

void AudioMan::SoundFiles::createSound(const char* name, bool loop)
{
    if (!name || soundMap.count(name))
        return;
    // The entry is made before loading and stays null on failure, so a bad name is reported once
    // and not tried again until clear(). The first call also fixes the loop mode, as later calls
    // return above.
    FMOD::Sound*& sound = soundMap[name];
    sound = nullptr;
    std::string path;
    if (!soundPath(name, path))
    {
        std::printf("FMOD:AM:Err - file %s - %s\n", name, "the name leaves the data folder");
        return;
    }
    FMOD::System* core = owner ? owner->getCoreSystem() : nullptr;
    // A sample is held whole in memory, so one sound can play on several channels at once, which a
    // stream cannot.
    const FMOD_MODE mode = FMOD_CREATESAMPLE | FMOD_2D | (loop ? FMOD_LOOP_NORMAL : FMOD_DEFAULT);
    const FMOD_RESULT result = core ? core->createSound(path.c_str(), mode, nullptr, &sound) : FMOD_ERR_UNINITIALIZED;
    if (result != FMOD_OK)
    {
        sound = nullptr;
        std::printf("FMOD:AM:Err - file %s - %s\n", path.c_str(), audioResultText(result));
    }
}

bool AudioMan::SoundFiles::playSound(const char* name, float volume, bool loop)
{
    if (!name)
        return false;
    createSound(name, loop);
    FMOD::Sound* sound = find(name);
    FMOD::System* core = owner ? owner->getCoreSystem() : nullptr;
    if (!sound || !core)
        return false;
    FMOD::Channel* channel = nullptr;
    if (core->playSound(sound, nullptr, false, &channel) != FMOD_OK || !channel)
        return false;
    channel->setVolume(volume);
    // One channel is kept per name: a second play replaces the first, and stop and isPlaying then
    // act on the newer one.
    channelMap[name] = channel;
    return true;
}

bool AudioMan::SoundFiles::isPlaying(const char* name) const
{
    if (!find(name))
        return false;
    auto it = channelMap.find(name);
    if (it == channelMap.end() || !it->second)
        return false;
    bool playing = false;
    // FMOD reports an error for a channel that has ended or was taken for another sound; that
    // counts as not playing.
    return it->second->isPlaying(&playing) == FMOD_OK && playing;
}

void AudioMan::SoundFiles::stop(const char* name)
{
    if (!name)
        return;
    auto it = channelMap.find(name);
    if (it != channelMap.end() && it->second)
        it->second->stop();
}

bool AudioMan::SoundFiles::has(const char* name) const
{
    return name && soundMap.count(name) != 0;
}

FMOD::Sound* AudioMan::SoundFiles::find(const char* name) const
{
    if (!name)
        return nullptr;
    auto it = soundMap.find(name);
    return it == soundMap.end() ? nullptr : it->second;
}

void AudioMan::SoundFiles::showChannels()
{
    if (!ImGui::TreeNode("chn"))
        return;
    for (const auto& [name, channel] : channelMap)
    {
        if (ImGui::TreeNode(name.c_str()))
        {
            bool playing = false;
            if (channel)
                channel->isPlaying(&playing);
            ImGui::Text("isPlaying: %s", playing ? "true" : "false");
            ImGui::TreePop();
        }
    }
    ImGui::TreePop();
}

// Only forgets the pointers. AudioMan::release() calls it just before it frees the system that
// owns the sounds.
void AudioMan::SoundFiles::clear()
{
    soundMap.clear();
    channelMap.clear();
}

} // namespace rd
