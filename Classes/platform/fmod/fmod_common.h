#pragma once
// Result codes, records and flag values of our audio runtime, under the names its callers use.
// The numbering of results and of the states the callers do not fix is this runtime's own.

#include <cstdint>

typedef int FMOD_RESULT;

enum : FMOD_RESULT
{
    FMOD_OK = 0,
    FMOD_ERR_BADCOMMAND = 1,
    FMOD_ERR_FILE_BAD = 2,
    FMOD_ERR_FILE_NOTFOUND = 3,
    FMOD_ERR_FORMAT = 4,
    FMOD_ERR_HEADER_MISMATCH = 5,
    FMOD_ERR_INITIALIZED = 6,
    FMOD_ERR_INVALID_HANDLE = 7,
    FMOD_ERR_INVALID_PARAM = 8,
    FMOD_ERR_MEMORY = 9,
    FMOD_ERR_NOTREADY = 10,
    FMOD_ERR_UNINITIALIZED = 11,
    FMOD_ERR_EVENT_NOTFOUND = 12,
    FMOD_ERR_EVENT_ALREADY_LOADED = 13,
    FMOD_ERR_CHANNEL_ALLOC = 14,
    FMOD_ERR_TRUNCATED = 15,
    FMOD_ERR_INVALID_VECTOR = 16,
    FMOD_ERR_INVALID_FLOAT = 17,
    FMOD_ERR_OUTPUT_INIT = 18,
    FMOD_ERR_TOOMANYCHANNELS = 19,
    FMOD_ERR_STUDIO_NOT_LOADED = 20,
    FMOD_ERR_INVALID_STRING = 21,
    FMOD_ERR_NOT_FOUND = 22,
    FMOD_ERR_FILE_TOO_LARGE = 81, // "The length provided exceeds the allowable limit."
};

typedef unsigned int FMOD_MODE;
enum : FMOD_MODE
{
    FMOD_DEFAULT = 0x0,
    FMOD_LOOP_OFF = 0x1,
    FMOD_LOOP_NORMAL = 0x2,
    FMOD_2D = 0x8,
    FMOD_3D = 0x10,
    FMOD_CREATESAMPLE = 0x100,
};

typedef unsigned int FMOD_INITFLAGS;
typedef unsigned int FMOD_STUDIO_INITFLAGS;
typedef unsigned int FMOD_STUDIO_LOAD_BANK_FLAGS;
enum : unsigned int
{
    FMOD_INIT_NORMAL = 0x0,
    FMOD_STUDIO_INIT_NORMAL = 0x0,
    FMOD_STUDIO_INIT_LIVEUPDATE = 0x1, // accepted; no port is ever opened
    FMOD_STUDIO_LOAD_BANK_NORMAL = 0x0,
    FMOD_STUDIO_LOAD_BANK_NONBLOCKING = 0x1, // loads synchronously too
};

constexpr unsigned int FMOD_VERSION = 0x00020206;

struct FMOD_GUID
{
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

struct FMOD_VECTOR
{
    float x;
    float y;
    float z;
};

struct FMOD_3D_ATTRIBUTES
{
    FMOD_VECTOR position;
    FMOD_VECTOR velocity;
    FMOD_VECTOR forward;
    FMOD_VECTOR up;
};

struct FMOD_CREATESOUNDEXINFO;

enum FMOD_STUDIO_PLAYBACK_STATE : int
{
    FMOD_STUDIO_PLAYBACK_PLAYING = 0,
    FMOD_STUDIO_PLAYBACK_SUSTAINING = 1,
    FMOD_STUDIO_PLAYBACK_STOPPED = 2,
    FMOD_STUDIO_PLAYBACK_STARTING = 3,
    FMOD_STUDIO_PLAYBACK_STOPPING = 4,
};

enum FMOD_STUDIO_STOP_MODE : int
{
    FMOD_STUDIO_STOP_ALLOWFADEOUT = 0,
    FMOD_STUDIO_STOP_IMMEDIATE = 1,
};

struct FMOD_STUDIO_PARAMETER_ID
{
    uint32_t data1;
    uint32_t data2;
};

enum FMOD_STUDIO_PARAMETER_TYPE : int
{
    FMOD_STUDIO_PARAMETER_GAME_CONTROLLED = 0,
    FMOD_STUDIO_PARAMETER_AUTOMATIC_DISTANCE = 1,
    FMOD_STUDIO_PARAMETER_AUTOMATIC_EVENT_CONE_ANGLE = 2,
    FMOD_STUDIO_PARAMETER_AUTOMATIC_EVENT_ORIENTATION = 3,
    FMOD_STUDIO_PARAMETER_AUTOMATIC_DIRECTION = 4,
    FMOD_STUDIO_PARAMETER_AUTOMATIC_ELEVATION = 5,
    FMOD_STUDIO_PARAMETER_AUTOMATIC_LISTENER_ORIENTATION = 6,
    FMOD_STUDIO_PARAMETER_AUTOMATIC_SPEED = 7,
    FMOD_STUDIO_PARAMETER_AUTOMATIC_SPEED_ABSOLUTE = 8,
    FMOD_STUDIO_PARAMETER_MAX = 9,
};

typedef unsigned int FMOD_STUDIO_PARAMETER_FLAGS;
enum : FMOD_STUDIO_PARAMETER_FLAGS
{
    FMOD_STUDIO_PARAMETER_READONLY = 0x1,
    FMOD_STUDIO_PARAMETER_AUTOMATIC = 0x2,
    FMOD_STUDIO_PARAMETER_GLOBAL = 0x4,
    FMOD_STUDIO_PARAMETER_DISCRETE = 0x8,
    FMOD_STUDIO_PARAMETER_ALL_FLAGS = 0xF,
};

struct FMOD_STUDIO_PARAMETER_DESCRIPTION
{
    const char* name;
    FMOD_STUDIO_PARAMETER_ID id;
    float minimum;
    float maximum;
    float defaultvalue;
    FMOD_STUDIO_PARAMETER_TYPE type;
    FMOD_STUDIO_PARAMETER_FLAGS flags;
};

enum FMOD_STUDIO_USER_PROPERTY_TYPE : int
{
    FMOD_STUDIO_USER_PROPERTY_TYPE_INTEGER = 0,
    FMOD_STUDIO_USER_PROPERTY_TYPE_BOOLEAN = 1,
    FMOD_STUDIO_USER_PROPERTY_TYPE_FLOAT = 2,
    FMOD_STUDIO_USER_PROPERTY_TYPE_STRING = 3,
};

struct FMOD_STUDIO_USER_PROPERTY
{
    const char* name;
    FMOD_STUDIO_USER_PROPERTY_TYPE type;
    union
    {
        int intvalue;
        bool boolvalue;
        float floatvalue;
        const char* stringvalue;
    };
};

// A handle is opaque and its calls cannot guard a null one: callers test with this first. In
// debug builds a null handle is also reported with the caller's file and line.
namespace FMOD {
void reportNullHandle(const char* expression, const char* file, int line);
unsigned int nullHandleReports();
} // namespace FMOD

#ifdef NDEBUG
#define FMOD_CHECK_HANDLE(handle) ((handle) != nullptr)
#else
#define FMOD_CHECK_HANDLE(handle)                                                                                      \
    ((handle) != nullptr || (::FMOD::reportNullHandle(#handle, __FILE__, __LINE__), false))
#endif
