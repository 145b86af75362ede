#pragma once
// Our bank files: UTF-8 JSON with a magic member. A bank defines events, buses, VCAs and global
// parameters; a strings bank maps GUIDs to paths. Banks are outside data: every size, count,
// range and path is checked, and a bank that breaks a rule is refused whole with the reason.

#include "platform/fmod/fmod_common.h"

#include <cstddef>
#include <string>
#include <vector>

namespace plat::audio {

constexpr size_t kBankMaxFileBytes = 16u << 20;
constexpr size_t kBankMaxPathBytes = 511;
constexpr size_t kBankMaxEvents = 65535;
constexpr size_t kBankMaxItems = 65535; // buses, VCAs, parameters, labels, sounds, properties
constexpr int kBankVersion = 1;
// Factors a parameter may drive, at its minimum and at its maximum (linear between).
constexpr float kBankMaxDrivenVolume = 16.0f;
constexpr float kBankMaxDrivenPitch = 16.0f;
extern const char* const kBankMagic;
extern const char* const kStringsBankMagic;

// What an event parameter changes audibly; the other parameters are only stored.
enum class ParameterDrive : int
{
    None = 0,
    Volume,
    Pitch,
    Count,
};

struct ParameterData
{
    std::string name;
    FMOD_STUDIO_PARAMETER_ID id{};
    float minimum = 0.0f;
    float maximum = 1.0f;
    float defaultValue = 0.0f;
    int type = FMOD_STUDIO_PARAMETER_GAME_CONTROLLED;
    unsigned int flags = 0;
    std::vector<std::string> labels;
    ParameterDrive drives = ParameterDrive::None;
    float low = 1.0f;  // the factor at minimum
    float high = 1.0f; // the factor at maximum
};

// The factor a driven parameter gives at value (clamped to its range); 1 when it drives nothing.
float drivenFactor(const ParameterData& p, float value);
const char* parameterDriveName(ParameterDrive drive);

struct UserPropertyData
{
    std::string name;
    int type = FMOD_STUDIO_USER_PROPERTY_TYPE_INTEGER;
    int intValue = 0;
    bool boolValue = false;
    float floatValue = 0.0f;
    std::string stringValue;
};

struct EventData
{
    std::string path;
    FMOD_GUID guid{};
    std::vector<std::string> sounds; // relative to the data folder; one is picked per start
    bool loop = false;
    bool oneshot = true;
    bool is3D = false;
    float minDistance = 1.0f;
    float maxDistance = 20.0f;
    int lengthMs = -1; // -1: the length of the first sound
    float volume = 1.0f;
    float pitch = 1.0f;
    int releaseMs = 0;
    std::string bus = "bus:/";
    std::vector<ParameterData> parameters;
    std::vector<UserPropertyData> userProperties;
};

struct BusData
{
    std::string path;
    FMOD_GUID guid{};
    std::string parent; // empty for the master bus
};

struct VcaData
{
    std::string path;
    FMOD_GUID guid{};
    std::vector<std::string> buses;
};

struct StringData
{
    FMOD_GUID guid{};
    std::string path;
};

struct BankData
{
    bool strings = false; // a strings bank: only name, guid and strings
    std::string name;
    bool hasGuid = false;
    FMOD_GUID guid{};
    std::vector<EventData> events;
    std::vector<BusData> buses;
    std::vector<VcaData> vcas;
    std::vector<ParameterData> parameters;
    std::vector<StringData> stringTable;
};

// False with the reason in error when the bytes are not a valid bank of ours.
bool parseBank(const char* bytes, size_t size, BankData& bank, std::string& error);
// The bank as JSON that parseBank reads back (used by tests and the data tools).
std::string writeBank(const BankData& bank);

// "{8-4-4-4-12}" hexadecimal, either case, and nothing else.
bool parseGuid(const char* text, size_t length, FMOD_GUID& guid);
std::string formatGuid(const FMOD_GUID& guid);
bool sameGuid(const FMOD_GUID& a, const FMOD_GUID& b);

} // namespace plat::audio
