/*
 * Gives access to sound through handles that start at one System: it loads banks, finds events,
 * buses and VCAs by path, and takes global parameters and the listener. An EventDescription makes
 * EventInstances, which are started, placed, tuned and stopped separately. Values come back
 * through pointer arguments, while the FMOD_RESULT tells whether the call worked. The usual order
 * is create, initialize, load banks, look up, then update again and again, since nothing set takes
 * effect before the next update.
 */
#pragma once
// The Studio objects of our audio runtime: banks of events, their instances, buses and VCAs.
// Everything is called on one thread; setters take effect at the next System::update.

#include "platform/fmod/fmod.hpp"

FMOD_RESULT FMOD_Studio_ParseID(const char* text, FMOD_GUID* guid);

namespace FMOD {
namespace Studio {

// Declared ahead because System and Bank use them in pointer arguments before their definitions; a
// pointer needs no complete type.
class Bank;
class EventDescription;
class EventInstance;
class Bus;
class VCA;

class System
{
public:
    FMOD_HANDLE_CLASS(System);
    // A default argument is filled in where the call is compiled, so headerVersion carries the
    // FMOD_VERSION the caller was built with.
    static FMOD_RESULT create(System** system, unsigned int headerVersion = FMOD_VERSION);
    FMOD_RESULT initialize(int maxChannels, FMOD_STUDIO_INITFLAGS studioFlags, FMOD_INITFLAGS flags,
                           void* extraDriverData);
    FMOD_RESULT update();
    FMOD_RESULT release();
    // The FMOD:: is needed: inside this namespace a plain System means the Studio class, not the
    // core one.
    FMOD_RESULT getCoreSystem(FMOD::System** core) const;
    FMOD_RESULT loadBankFile(const char* path, FMOD_STUDIO_LOAD_BANK_FLAGS flags, Bank** bank);
    FMOD_RESULT getEvent(const char* path, EventDescription** event) const;
    FMOD_RESULT getEventByID(const FMOD_GUID* id, EventDescription** event) const;
    FMOD_RESULT getBus(const char* path, Bus** bus) const;
    FMOD_RESULT getVCA(const char* path, VCA** vca) const;
    FMOD_RESULT getParameterByName(const char* name, float* value, float* finalValue = nullptr) const;
    FMOD_RESULT setParameterByName(const char* name, float value, bool ignoreSeekSpeed = false);
    FMOD_RESULT setParameterByNameWithLabel(const char* name, const char* label, bool ignoreSeekSpeed = false);
    FMOD_RESULT getParameterDescriptionCount(int* count) const;
    FMOD_RESULT getParameterDescriptionList(FMOD_STUDIO_PARAMETER_DESCRIPTION* array, int capacity, int* count) const;
    FMOD_RESULT setListenerAttributes(int listener, const FMOD_3D_ATTRIBUTES* attributes,
                                      const FMOD_VECTOR* attenuationPosition = nullptr);
};

class Bank
{
public:
    FMOD_HANDLE_CLASS(Bank);
    // Samples are decoded when the bank loads: these only check the handle.
    FMOD_RESULT loadSampleData();
    FMOD_RESULT unloadSampleData();
    // Invalidates the bank's events, buses and VCAs and destroys their instances at once.
    FMOD_RESULT unload();
    FMOD_RESULT getEventCount(int* count) const;
    // Ask getEventCount first and pass an array of at least that many pointers, with its length as
    // capacity in entries, not bytes. Unloading the bank invalidates the descriptions listed.
    FMOD_RESULT getEventList(EventDescription** array, int capacity, int* count) const;
    FMOD_RESULT getBusCount(int* count) const;
    FMOD_RESULT getBusList(Bus** array, int capacity, int* count) const;
    FMOD_RESULT getVCACount(int* count) const;
    FMOD_RESULT getVCAList(VCA** array, int capacity, int* count) const;
};

class EventDescription
{
public:
    FMOD_HANDLE_CLASS(EventDescription);
    FMOD_RESULT createInstance(EventInstance** instance);
    FMOD_RESULT getID(FMOD_GUID* id) const;
    FMOD_RESULT getPath(char* path, int size, int* retrieved) const;
    FMOD_RESULT getLength(int* lengthMs) const;
    FMOD_RESULT getMinMaxDistance(float* minDistance, float* maxDistance) const;
    FMOD_RESULT isOneshot(bool* oneshot) const;
    FMOD_RESULT is3D(bool* is3D) const;
    FMOD_RESULT getInstanceCount(int* count) const;
    FMOD_RESULT getInstanceList(EventInstance** array, int capacity, int* count) const;
    FMOD_RESULT loadSampleData();
    FMOD_RESULT releaseAllInstances();
    FMOD_RESULT getParameterDescriptionCount(int* count) const;
    FMOD_RESULT getParameterDescriptionByIndex(int index, FMOD_STUDIO_PARAMETER_DESCRIPTION* parameter) const;
    FMOD_RESULT getUserPropertyCount(int* count) const;
    FMOD_RESULT getUserPropertyByIndex(int index, FMOD_STUDIO_USER_PROPERTY* property) const;
};

class EventInstance
{
public:
    FMOD_HANDLE_CLASS(EventInstance);
    // Answers with a plain bool. A held pointer may outlive its instance: after release and stop
    // the next update frees it, and Bank::unload destroys it at once.
    bool isValid() const;
    FMOD_RESULT start();
    FMOD_RESULT stop(FMOD_STUDIO_STOP_MODE mode);
    // The instance stays usable until it is stopped, and is freed at the next update after.
    FMOD_RESULT release();
    FMOD_RESULT getPlaybackState(FMOD_STUDIO_PLAYBACK_STATE* state) const;
    FMOD_RESULT getDescription(EventDescription** description) const;
    FMOD_RESULT getTimelinePosition(int* positionMs) const;
    FMOD_RESULT getCPUUsage(unsigned int* exclusive, unsigned int* inclusive) const;
    FMOD_RESULT set3DAttributes(const FMOD_3D_ATTRIBUTES* attributes);
    FMOD_RESULT setVolume(float volume);
    FMOD_RESULT setPitch(float pitch);
    FMOD_RESULT getParameterByName(const char* name, float* value, float* finalValue = nullptr) const;
    FMOD_RESULT setParameterByName(const char* name, float value, bool ignoreSeekSpeed = false);
    // Takes the id from the parameter's FMOD_STUDIO_PARAMETER_DESCRIPTION, which
    // getParameterDescriptionByIndex fills, in place of a name.
    FMOD_RESULT setParameterByID(FMOD_STUDIO_PARAMETER_ID id, float value, bool ignoreSeekSpeed = false);
};

class Bus
{
public:
    FMOD_HANDLE_CLASS(Bus);
    FMOD_RESULT getPath(char* path, int size, int* retrieved) const;
    // finalVolume is the bus's own volume times its parents' and its VCAs'.
    FMOD_RESULT getVolume(float* volume, float* finalVolume = nullptr) const;
    // Sets the bus's own factor only; those of its parents and VCAs still multiply it. With own
    // 0.5, a parent at 0.5 and a VCA at 0.8, finalVolume is 0.5 * 0.5 * 0.8 = 0.2.
    FMOD_RESULT setVolume(float volume);
};

class VCA
{
public:
    FMOD_HANDLE_CLASS(VCA);
    FMOD_RESULT getPath(char* path, int size, int* retrieved) const;
    FMOD_RESULT getVolume(float* volume, float* finalVolume = nullptr) const;
    FMOD_RESULT setVolume(float volume);
};

} // namespace Studio
} // namespace FMOD
