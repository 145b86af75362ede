// Result texts, GUID text parsing and the null-handle report.
#include "platform/fmod/BankFormat.h"
#include "platform/fmod/fmod_errors.h"
#include "platform/fmod/fmod_studio.hpp"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// Serves three independent needs: a result code becomes text by searching a constant table, GUID
// text becomes an FMOD_GUID through the bank parser, and null handles are counted and printed to
// stderr. Only the last keeps state, a process-wide counter that reportNullHandle raises and
// nullHandleReports reads.
struct ErrorText
{
    FMOD_RESULT result;
    const char* text;
};

// Searched by value, so the order of rows is free; if a code had two rows, the first would win.
constexpr ErrorText kErrorTexts[] = {
    {FMOD_OK, "No errors."},
    {FMOD_ERR_BADCOMMAND, "The call is not allowed on this object."},
    {FMOD_ERR_FILE_BAD, "A file could not be read or holds bad data."},
    {FMOD_ERR_FILE_NOTFOUND, "The file was not found."},
    {FMOD_ERR_FORMAT, "The data is not in a format this runtime reads."},
    {FMOD_ERR_HEADER_MISMATCH, "The header version does not match this runtime."},
    {FMOD_ERR_INITIALIZED, "The system is initialized already."},
    {FMOD_ERR_INVALID_HANDLE, "The handle is invalid or stale."},
    {FMOD_ERR_INVALID_PARAM, "An argument is invalid."},
    {FMOD_ERR_MEMORY, "Out of memory or of handles."},
    {FMOD_ERR_NOTREADY, "The object is not ready."},
    {FMOD_ERR_UNINITIALIZED, "The system is not initialized."},
    {FMOD_ERR_EVENT_NOTFOUND, "No such event."},
    {FMOD_ERR_EVENT_ALREADY_LOADED, "The bank or something it defines is loaded already."},
    {FMOD_ERR_CHANNEL_ALLOC, "Every voice is in use."},
    {FMOD_ERR_TRUNCATED, "The text was truncated to fit the buffer."},
    {FMOD_ERR_INVALID_VECTOR, "A vector is not finite or the orientation is degenerate."},
    {FMOD_ERR_INVALID_FLOAT, "A value is not a finite number."},
    {FMOD_ERR_OUTPUT_INIT, "The audio output could not be opened."},
    {FMOD_ERR_TOOMANYCHANNELS, "Too many channels were asked for."},
    {FMOD_ERR_STUDIO_NOT_LOADED, "The bank is not loaded."},
    {FMOD_ERR_INVALID_STRING, "A text argument is invalid."},
    {FMOD_ERR_NOT_FOUND, "No such object."},
    {FMOD_ERR_FILE_TOO_LARGE, "The length provided exceeds the allowable limit."},
};

// Atomic, so reports arriving from several threads at once are all counted.
std::atomic<unsigned int> g_nullHandleReports{0};

} // namespace

const char* FMOD_ErrorString(FMOD_RESULT result)
{
    for (const ErrorText& e : kErrorTexts)
        if (e.result == result)
            return e.text;
    // Reached by a code without a row in the table. Like the row texts this is a string literal,
    // so the caller may keep the pointer and must not free it.
    return "Unknown error.";
}

FMOD_RESULT FMOD_Studio_ParseID(const char* text, FMOD_GUID* guid)
{
    if (!guid)
        return FMOD_ERR_INVALID_PARAM;
    // The null test comes first because strlen needs a real string. The whole length is passed, so
    // extra characters after the closing brace make the parse fail, and a failed parse leaves the
    // caller's GUID all zero.
    if (!text || !plat::audio::parseGuid(text, std::strlen(text), *guid))
    {
        *guid = FMOD_GUID{};
        return FMOD_ERR_INVALID_PARAM;
    }
    return FMOD_OK;
}

namespace FMOD {

void reportNullHandle(const char* expression, const char* file, int line)
{
    ++g_nullHandleReports;
    // The expression is passed as an argument and not as the format, so a percent sign in it
    // prints as it stands.
    std::fprintf(stderr, "[audio] null handle '%s' (%s:%d)\n", expression, file, line);
}

unsigned int nullHandleReports()
{
    return g_nullHandleReports;
}

} // namespace FMOD
