#pragma once
// The core objects of our audio runtime: plain sounds played on channels. Handles are opaque
// values (a slot and a generation), never objects: a stale one answers FMOD_ERR_INVALID_HANDLE.

#include "platform/fmod/fmod_common.h"

namespace FMOD {

class Sound;
class Channel;
class ChannelGroup;

// Objects of these classes never exist: only their handle values do.
#define FMOD_HANDLE_CLASS(Name)                                                                                        \
    Name() = delete;                                                                                                   \
    Name(const Name&) = delete;                                                                                        \
    ~Name() = delete

class System
{
public:
    FMOD_HANDLE_CLASS(System);
    // Decodes the whole file into memory at the mixer's rate (WAV or Ogg Vorbis).
    FMOD_RESULT createSound(const char* path, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* info, Sound** sound);
    // group null is the master group; more voices than initialize allowed is refused.
    FMOD_RESULT playSound(Sound* sound, ChannelGroup* group, bool paused, Channel** channel);
};

class Sound
{
public:
    FMOD_HANDLE_CLASS(Sound);
};

class ChannelControl
{
public:
    FMOD_HANDLE_CLASS(ChannelControl);
    FMOD_RESULT setVolume(float volume);
    FMOD_RESULT isPlaying(bool* playing);
    FMOD_RESULT stop();
};

class Channel : public ChannelControl
{
public:
    FMOD_HANDLE_CLASS(Channel);
};

class ChannelGroup : public ChannelControl
{
public:
    FMOD_HANDLE_CLASS(ChannelGroup);
};

} // namespace FMOD
