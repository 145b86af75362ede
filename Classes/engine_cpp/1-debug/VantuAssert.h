#pragma once
// Assertions with per-category and per-location actions, and fatal errors.
//
// A failing site calls assertFailed; when it answers true the site breaks into the debugger
// (only when one is attached), and in every case execution goes on with the site's fallback.

#include <atomic>
#include <cstdint>

namespace Vantu {

// The file and line of a call: a defaulted `SourceLocation where = SourceLocation::current()`
// parameter takes the caller's. The shape of std::source_location, which the clang of the fuzz
// build cannot make (it lacks the builtin the standard library needs).
class SourceLocation
{
public:
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            uint32_t line = __builtin_LINE()) noexcept
    {
        return SourceLocation(file, line);
    }
    constexpr const char* file_name() const noexcept { return m_file; }
    constexpr uint32_t line() const noexcept { return m_line; }

private:
    constexpr SourceLocation(const char* file, uint32_t line) noexcept : m_file(file), m_line(line) {}
    const char* m_file;
    uint32_t m_line;
};

enum AssertAction : int32_t
{
    kAssertAsk = 0,
    kAssertBreak = 1,
    kAssertIgnore = 2,
};

enum AssertCategory : int32_t
{
    kAssertCategoryEngine = 0,
    kAssertCategoryEngineImportant = 1,
    kAssertCategoryEngineData = 2,
    kAssertCategoryEngineMemoryLeak = 3,
    kAssertCategoryEngineProfiler = 4,
    kAssertCategoryEngineJobDuration = 5,
};

using AssertHandler = bool (*)(int32_t* answer, const char* expression, int32_t categoryId, const char* categoryName,
                               const char* file, int32_t line, const char* message);
using FatalErrorHandler = void (*)(const char* expression, const char* file, int32_t line, const char* message);

constexpr unsigned kAssertMessageMax = 1023;

bool assertFailed(int32_t categoryId, const char* expression, const char* file, int32_t line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// The form without a message.
bool assertFailed(int32_t categoryId, const char* expression, const char* file, int32_t line);

// Reports a check that failed somewhere else than its report: a condition read under a lock
// (an assertion handler must not run inside one), or a helper that checks for its caller. It
// names the given place, breaks when the handler asks, and returns false, the check's result.
// Sites use VANTU_REPORT; a helper takes its caller's place as a defaulted argument:
//   bool checkSlot(..., SourceLocation where = SourceLocation::current());
bool reportFailure(int32_t categoryId, const char* expression, const char* file, int32_t line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
bool reportFailure(int32_t categoryId, const char* expression, const char* file, int32_t line);
bool reportFailure(int32_t categoryId, const char* expression, const SourceLocation& where);
bool reportFailure(int32_t categoryId, const char* expression, const SourceLocation& where, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

[[noreturn]] void fatalError(const char* expression, const char* file, int32_t line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

std::atomic<AssertHandler>& getAssertHandler();
std::atomic<AssertHandler>& setAssertHandler(AssertHandler handler);
std::atomic<FatalErrorHandler>& getFatalErrorHandler();
std::atomic<FatalErrorHandler>& setFatalErrorHandler(FatalErrorHandler handler);
std::atomic<int32_t>& getDefaultAssertCategory();
void setDefaultAssertCategory(int32_t id);

void registerAssertCategory(int32_t id, const char* name);
void setAssertCategoryName(int32_t id, const char* name);
void setAssertCategoryAction(int32_t id, int32_t action);
// Current name and action of a category, for the assert configuration window; an unknown id
// gets its "????" record as a lookup by assertFailed would.
void getAssertCategory(int32_t id, const char** name, int32_t* action);

bool defaultAssertHandler(int32_t* answer, const char* expression, int32_t categoryId, const char* categoryName,
                          const char* file, int32_t line, const char* message);

// Creates both registries now (a new thread object calls it, so they exist before it runs).
void initAssertRegistries();

// The break of an assertion site: stops in an attached debugger, otherwise says so and goes on.
void assertBreak();

} // namespace Vantu

#define VANTU_ASSERT_CAT(category, cond, ...)                                                                          \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(cond)) [[unlikely]]                                                                                      \
        {                                                                                                              \
            if (::Vantu::assertFailed((category), #cond, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__))               \
                ::Vantu::assertBreak();                                                                                \
        }                                                                                                              \
    } while (0)

// VANTU_ASSERT(cond) or VANTU_ASSERT(cond, "format", args...), in the default category.
#define VANTU_ASSERT(cond, ...) VANTU_ASSERT_CAT(-1, cond __VA_OPT__(, ) __VA_ARGS__)

// As VANTU_ASSERT, and yields the condition so a site can take its fallback:
// if (!VANTU_VERIFY(p != nullptr)) return;
#define VANTU_VERIFY(cond, ...)                                                                                        \
    (static_cast<bool>(cond) || ::Vantu::reportFailure(-1, #cond, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__))

// Reports a failed check by its text at this line: VANTU_REPORT(category, "a < b", "format", args...).
#define VANTU_REPORT(category, expression, ...)                                                                        \
    ::Vantu::reportFailure((category), (expression), __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

#define VANTU_FATAL(expression, ...) ::Vantu::fatalError((expression), __FILE__, __LINE__, __VA_ARGS__)
