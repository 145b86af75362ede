// The mixing side of the audio manager: buses and VCAs by path, mute through the master bus,
// global parameters, and the one 3D listener with its orientation presets.
#include "rd/AudioMan.h"

#include <cstring>

namespace rd {

namespace {

FMOD_VECTOR toFmod(const Vantu::Vector3& v)
{
    return {v.x, v.y, v.z};
}

// A zero vector stays as it is (dividing it would give NaN).
void normalizeUnlessZero(Vantu::Vector3& v)
{
    if (v.lengthSquared() > 0.0f)
        v.normalize();
}

} // namespace

// A null path means the master bus. A missing system or a failed lookup gives null, which callers
// must check.
FMOD::Studio::Bus* AudioMan::getBus(const char* path) const
{
    FMOD::Studio::Bus* bus = nullptr;
    if (!system || system->getBus(path ? path : kMasterBusPath, &bus) != FMOD_OK)
        return nullptr;
    return bus;
}

FMOD::Studio::VCA* AudioMan::getVca(const char* path) const
{
    FMOD::Studio::VCA* vca = nullptr;
    if (!system || system->getVCA(path ? path : kMasterVcaPath, &vca) != FMOD_OK)
        return nullptr;
    return vca;
}

// A null path mutes the master VCA, through getVca. The old volume is not kept, so whoever wants
// to restore it must read it first.
bool AudioMan::muteVca(const char* path) const
{
    FMOD::Studio::VCA* vca = getVca(path);
    if (!vca)
        return false;
    vca->setVolume(0.0f);
    return true;
}

// The size passed is four bytes less than the zeroed buffer, so the text is terminated even if all
// 256 bytes are filled. A null VCA gives an empty string.
std::string AudioMan::getVcaPath(FMOD::Studio::VCA* vca)
{
    constexpr int kVcaPathBufferSize = 260;
    constexpr int kVcaPathPassedSize = 256;
    char path[kVcaPathBufferSize] = {};
    if (vca)
        vca->getPath(path, kVcaPathPassedSize, nullptr);
    return path;
}

// Gives an empty list when there is no master bank or a call fails. Entries may still be checked
// for null, as showVcas does.
std::vector<FMOD::Studio::VCA*> AudioMan::getMasterBankVcas() const
{
    std::vector<FMOD::Studio::VCA*> list;
    int count = 0;
    if (!masterBank || masterBank->getVCACount(&count) != FMOD_OK || count <= 0)
        return list;
    list.resize(size_t(count));
    int written = 0;
    if (masterBank->getVCAList(list.data(), count, &written) != FMOD_OK)
        written = 0;
    list.resize(size_t(written));
    return list;
}

// Asks the bus itself. The exact comparison works because setMuted writes exactly 0; without a bus
// the answer is false.
bool AudioMan::isMuted() const
{
    FMOD::Studio::Bus* bus = getMasterBus();
    float volume = 1.0f;
    if (bus)
        bus->getVolume(&volume);
    return bus && volume == 0.0f;
}

// Muting leaves masterVolume alone, so it can be restored: at 0.8, mute sets the bus to 0 and
// unmute sets it back to 0.8. Without a master bus no message goes out on muteChannel either.
void AudioMan::setMuted(bool muted)
{
    FMOD::Studio::Bus* bus = getMasterBus();
    if (!bus)
        return;
    bus->setVolume(muted ? 0.0f : masterVolume);
    muteChannel.send(muted);
}

FMOD_RESULT AudioMan::setParameter(const char* name, float value)
{
    if (!system)
        return FMOD_ERR_UNINITIALIZED;
    // The false means that the parameter's seek speed is respected, so the value may glide to its
    // target instead of jumping.
    return system->setParameterByName(name, value, false);
}

FMOD_RESULT AudioMan::setParameterLabel(const char* name, const char* label)
{
    if (!system)
        return FMOD_ERR_UNINITIALIZED;
    return system->setParameterByNameWithLabel(name, label, false);
}

bool AudioMan::hasGlobalParameter(const char* name) const
{
    int count = 0;
    if (!system || !name || system->getParameterDescriptionCount(&count) != FMOD_OK || count <= 0)
        return false;
    std::vector<FMOD_STUDIO_PARAMETER_DESCRIPTION> list(static_cast<size_t>(count));
    int written = 0;
    if (system->getParameterDescriptionList(list.data(), count, &written) != FMOD_OK)
        return false;
    for (int i = 0; i < written; ++i)
        if (list[size_t(i)].name && std::strcmp(list[size_t(i)].name, name) == 0)
            return true;
    return false;
}

// Uses the success of a read as the test and discards the value. A null instance or a missing
// system counts as not having the parameter.
bool AudioMan::hasParameter(FMOD::Studio::EventInstance* instance, const char* name) const
{
    float value = 0.0f;
    return system && instance && instance->getParameterByName(name, &value) == FMOD_OK;
}

// The directions are normalized in the fields themselves, even before a system exists, because
// FMOD expects unit vectors. Index 0 is the single listener, and the null argument makes
// attenuation use its position.
void AudioMan::setListenerAttributes()
{
    if (!allow3dListener)
        return;
    normalizeUnlessZero(listenerFwd);
    normalizeUnlessZero(listenerUp);
    if (!system)
        return;
    const FMOD_3D_ATTRIBUTES attributes = {toFmod(listenerPos), toFmod(listenerVel), toFmod(listenerFwd),
                                           toFmod(listenerUp)};
    system->setListenerAttributes(0, &attributes, nullptr);
}

// An index out of range is ignored. The preset also becomes the default for the panel's "Reset",
// and it is stored even while the 3D listener is disallowed, though not sent then.
void AudioMan::applyListenerPreset(int index)
{
    if (index < 0 || index >= int(std::size(listenerPresets)))
        return;
    defaultForward = listenerPresets[index].forward;
    defaultUp = listenerPresets[index].up;
    listenerFwd = defaultForward;
    listenerUp = defaultUp;
    setListenerAttributes();
}

// While the 3D listener is disallowed the position is dropped, not kept for later.
void AudioMan::setListenerPosition(const Vantu::Vector3& position)
{
    if (!allow3dListener)
        return;
    listenerPos = position;
    setListenerAttributes();
}

// The forward vector is the listener's negated, so the event faces against the view: (0, 0, 1)
// becomes (0, 0, -1). Velocity is zero, so the source adds no Doppler shift of its own.
void AudioMan::setInstance3DAttributes(FMOD::Studio::EventInstance* instance, const Vantu::Vector3& position) const
{
    if (!instance)
        return;
    const FMOD_3D_ATTRIBUTES attributes = {toFmod(position),
                                           {0.0f, 0.0f, 0.0f},
                                           {-listenerFwd.x, -listenerFwd.y, -listenerFwd.z},
                                           toFmod(listenerUp)};
    instance->set3DAttributes(&attributes);
}

} // namespace rd
