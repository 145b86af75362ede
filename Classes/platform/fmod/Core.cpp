// The core objects' calls: plain sounds decoded whole and played on channels. A channel's handle
// dies with its voice, so a finished or stopped channel answers FMOD_ERR_INVALID_HANDLE.
#include "platform/fmod/Runtime.h"

#include <cmath>

using namespace plat::audio;

namespace {

// Every call first turns the handle it got back into a runtime record, through coreOf for the
// system and channelOf for channels, and a failed lookup ends in FMOD_ERR_INVALID_HANDLE.
// createSound decodes a file and stores the result in the sound table; playSound takes a voice and
// adds a channel record pointing at the same decoded data. The channel calls then read or change
// that record.
Runtime* coreOf(const void* handle)
{
    Runtime* rt = runtime();
    const HandleParts parts = unpackHandle(handle);
    if (!rt || parts.kind != Kind::CoreSystem || parts.generation != rt->generation())
        return nullptr;
    return rt;
}

ChannelRec* channelOf(const void* handle)
{
    Runtime* rt = runtime();
    // The handle is a packed number, never dereferenced: 0x700000029 unpacks to generation 7, slot
    // 2 and kind 9, which is Channel.
    const HandleParts parts = unpackHandle(handle);
    if (!rt || parts.kind != Kind::Channel)
        return nullptr;
    return rt->channels.get(parts.slot, parts.generation);
}

} // namespace

namespace FMOD {

FMOD_RESULT System::createSound(const char* path, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO*, Sound** sound)
{
    if (sound)
        *sound = nullptr;
    Runtime* rt = coreOf(this);
    if (!rt)
        return FMOD_ERR_INVALID_HANDLE;
    if (!path || !sound)
        return FMOD_ERR_INVALID_PARAM;
    auto data = std::make_shared<SoundData>();
    std::string error;
    if (!decodeSoundFile(path, *data, error))
    {
        PLAT_AUDIO_ERROR("sound '%s' refused: %s", path, error.c_str());
        // The match is on the exact error text, so rewording "cannot open" in decodeSoundFile
        // would report missing files as FMOD_ERR_FORMAT.
        return error == "cannot open" ? FMOD_ERR_FILE_NOTFOUND : FMOD_ERR_FORMAT;
    }
    auto rec = std::make_unique<SoundRec>();
    rec->data = std::move(data);
    rec->loop = (mode & FMOD_LOOP_NORMAL) != 0;
    const uint32_t slot = rt->sounds.add(std::move(rec));
    *sound = makeHandle<SoundRec, Sound>(Kind::Sound, slot, rt->sounds.generation(slot));
    return FMOD_OK;
}

FMOD_RESULT System::playSound(Sound* sound, ChannelGroup*, bool paused, Channel** channel)
{
    if (channel)
        *channel = nullptr;
    Runtime* rt = coreOf(this);
    if (!rt)
        return FMOD_ERR_INVALID_HANDLE;
    const HandleParts parts = unpackHandle(sound);
    const SoundRec* s = parts.kind == Kind::Sound ? rt->sounds.get(parts.slot, parts.generation) : nullptr;
    if (!s)
        return FMOD_ERR_INVALID_HANDLE;
    // Taken before the record is built, so a failure here leaves no channel in the table.
    const int voice = rt->allocateVoice();
    if (voice < 0)
        return FMOD_ERR_CHANNEL_ALLOC; // every voice is busy: nothing is stolen
    auto rec = std::make_unique<ChannelRec>();
    rec->data = s->data;
    rec->loop = s->loop;
    rec->paused = paused;
    rec->voice = voice;
    const uint32_t slot = rt->channels.add(std::move(rec));
    // The handle is optional: without it the channel is still added, but the caller gets nothing
    // to control it with.
    if (channel)
        *channel = makeHandle<ChannelRec, Channel>(Kind::Channel, slot, rt->channels.generation(slot));
    return FMOD_OK;
}

FMOD_RESULT ChannelControl::setVolume(float volume)
{
    ChannelRec* c = channelOf(this);
    if (!c || c->stopped)
        return FMOD_ERR_INVALID_HANDLE;
    // NaN compares false with everything, so the sign test alone would let it through. There is no
    // upper limit: 2.0 is stored as given.
    if (!std::isfinite(volume) || volume < 0.0f)
        return FMOD_ERR_INVALID_PARAM;
    c->volume = volume;
    return FMOD_OK;
}

FMOD_RESULT ChannelControl::isPlaying(bool* playing)
{
    if (playing)
        *playing = false;
    ChannelRec* c = channelOf(this);
    if (!c || c->stopped)
        return FMOD_ERR_INVALID_HANDLE;
    if (!playing)
        return FMOD_ERR_INVALID_PARAM;
    *playing = true;
    return FMOD_OK;
}

FMOD_RESULT ChannelControl::stop()
{
    ChannelRec* c = channelOf(this);
    if (!c || c->stopped)
        return FMOD_ERR_INVALID_HANDLE;
    // Only marks the record, which stays in the table; from here on the calls above refuse the
    // handle, and so does a second stop.
    c->stopped = true;
    return FMOD_OK;
}

} // namespace FMOD
