#pragma once
// A storable reference to one Studio event: its path (preferred when it names an event), its
// GUID, the bank it came from (informative) and the instance of its last play.

#include "engine_cpp/1-texts/Str.h"
#include "platform/fmod/fmod_studio.hpp"

namespace Vantu {
class JReflect;
}

class AudioEventRef
{
public:
    AudioEventRef() = default;
    // The GUID is parsed from its braced text; a text that does not parse gives the zero GUID.
    AudioEventRef(const char* path, const char* guidText);
    AudioEventRef(const char* path, const FMOD_GUID& guid);

    // Forgets the instance without stopping it.
    void clear();
    bool isEmpty() const { return path.length() == 0 && isGuidNull(); }
    bool isSet() const { return !isEmpty(); }
    bool isGuidNull() const;
    bool hasInstance() const { return instance != nullptr; }

    // Plays through the process's audio manager (an instance it does not release); the
    // instance is also stored here.
    FMOD::Studio::EventInstance* play();
    // Stops (with fade-out) and releases the instance of the last play.
    void stop();

    // "path", "bnk" and "guid" (braced text).
    void serialize(Vantu::JReflect& visitor);
    // Debug values: bank, path and GUID.
    void im();

    Vantu::Str bank;
    Vantu::Str path;
    FMOD_GUID guid{};
    FMOD::Studio::EventInstance* instance = nullptr;
};
