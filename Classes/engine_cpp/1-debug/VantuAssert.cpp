/*
 * Decides what happens when a check fails (break, ignore or ask) and ends the process on a fatal
 * error. Failures funnel into assertFailedV, which starts from the category's action, lets an
 * answer remembered for the same source location override it, and hands the outcome to the
 * installed handler. The handler may change the answer, which is then stored for that location.
 * Categories and locations have separate locks, and neither is held while a handler runs.
 * fatalError takes its own path: an optional handler, then the written reason, then abort.
 */
#include "engine_cpp/1-debug/VantuAssert.h"

#include "engine_cpp/1-texts/FNV1a.h"
#include "engine_cpp/1-texts/StringUtils.h"
#include "engine_cpp/2-application/Application.h"
#include "platform/Debugger.h"
#include "platform/MessageBox.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Vantu {

namespace {

struct CategoryRecord
{
    // An id that was never named gets this text, because looking it up with operator[] creates the
    // record.
    std::string name = "????";
    int32_t action = kAssertAsk;
};

struct CategoryRegistry
{
    std::mutex lock;
    std::unordered_map<int32_t, CategoryRecord> categories;

    CategoryRegistry()
    {
        // Indexing creates each record, so these six ids also start with the action kAssertAsk.
        categories[0].name = "Engine";
        categories[1].name = "Engine Important";
        categories[2].name = "Engine Data";
        categories[3].name = "Engine Memory Leak";
        categories[4].name = "Engine Profiler";
        categories[5].name = "Engine Job Duration";
    }
};

// A location is the address of the site's file name (not its text) and the line.
struct LocationKey
{
    const char* file;
    int32_t line;
    bool operator==(const LocationKey& o) const { return file == o.file && line == o.line; }
};

// Hashes the text of the file name while equality compares its address. Equal keys still hash
// alike, as the same address holds the same text; two copies of one name merely share a bucket and
// stay separate entries.
struct LocationKeyHash
{
    size_t operator()(const LocationKey& k) const
    {
        uint64_t h = kFNV1a64Basis;
        if (k.file)
            h = hashFNV1a64(k.file, strlen(k.file), h);
        const uint32_t line = static_cast<uint32_t>(k.line);
        const unsigned char bytes[4] = {static_cast<unsigned char>(line), static_cast<unsigned char>(line >> 8),
                                        static_cast<unsigned char>(line >> 16), static_cast<unsigned char>(line >> 24)};
        return static_cast<size_t>(hashFNV1a64(bytes, 4, h));
    }
};

// Holds a location only once a handler has run for it. A failure ignored through its category
// leaves no entry, so a later change of the category's action still reaches it.
struct LocationRegistry
{
    std::mutex lock;
    std::unordered_map<LocationKey, int32_t, LocationKeyHash> locations;
};

// Created on first use and never destroyed: assertions may fire during static destruction.
CategoryRegistry& categoryRegistry()
{
    static CategoryRegistry* s_registry = new CategoryRegistry;
    return *s_registry;
}

LocationRegistry& locationRegistry()
{
    static LocationRegistry* s_registry = new LocationRegistry;
    return *s_registry;
}

// Constant-initialised, so an assertion fired from another unit's static constructor already finds
// the default handler.
std::atomic<AssertHandler> g_assertHandler{&defaultAssertHandler};
std::atomic<FatalErrorHandler> g_fatalErrorHandler{nullptr};
std::atomic<int32_t> g_defaultAssertCategory{0};

} // namespace

void initAssertRegistries()
{
    categoryRegistry();
    locationRegistry();
}

std::atomic<AssertHandler>& getAssertHandler()
{
    return g_assertHandler;
}

// A null handler is allowed: assertFailedV then returns true for any answer but kAssertIgnore, so
// reportFailure breaks without asking. The relaxed store publishes the pointer alone; data the
// handler relies on needs its own synchronisation.
std::atomic<AssertHandler>& setAssertHandler(AssertHandler handler)
{
    g_assertHandler.store(handler, std::memory_order_relaxed);
    return g_assertHandler;
}

std::atomic<FatalErrorHandler>& getFatalErrorHandler()
{
    return g_fatalErrorHandler;
}

std::atomic<FatalErrorHandler>& setFatalErrorHandler(FatalErrorHandler handler)
{
    g_fatalErrorHandler.store(handler, std::memory_order_relaxed);
    return g_fatalErrorHandler;
}

std::atomic<int32_t>& getDefaultAssertCategory()
{
    return g_defaultAssertCategory;
}

void setDefaultAssertCategory(int32_t id)
{
    VANTU_ASSERT(id >= 0);
    // Execution can continue past a failed assertion, so the bad id is also turned away here.
    if (id < 0)
        return;
    g_defaultAssertCategory.store(id, std::memory_order_relaxed);
}

// Sets the name only; an action chosen earlier for the same id is kept.
void registerAssertCategory(int32_t id, const char* name)
{
    VANTU_ASSERT(id >= 0);
    if (id < 0)
        return;
    setAssertCategoryName(id, name);
}

void setAssertCategoryName(int32_t id, const char* name)
{
    CategoryRegistry& reg = categoryRegistry();
    std::lock_guard<std::mutex> guard(reg.lock);
    reg.categories[id].name = name ? name : "";
}

void setAssertCategoryAction(int32_t id, int32_t action)
{
    VANTU_ASSERT(id >= 0);
    if (id < 0)
        return;
    CategoryRegistry& reg = categoryRegistry();
    std::lock_guard<std::mutex> guard(reg.lock);
    reg.categories[id].action = action;
}

// Either output may be null. Asking for an unknown id adds a record with the default name and
// action. Growth of the map does not move its records, so a returned name survives later
// insertions.
void getAssertCategory(int32_t id, const char** name, int32_t* action)
{
    CategoryRegistry& reg = categoryRegistry();
    std::lock_guard<std::mutex> guard(reg.lock);
    CategoryRecord& rec = reg.categories[id];
    if (name)
        *name = rec.name.c_str(); // records are never removed, so the text stays valid until renamed
    if (action)
        *action = rec.action;
}

namespace {

// Returns true when the caller should break. With a null format, args may be null too, since it is
// never read.
bool assertFailedV(int32_t categoryId, const char* expression, const char* file, int32_t line, const char* format,
                   va_list* args)
{
    if (categoryId == -1)
        categoryId = g_defaultAssertCategory.load(std::memory_order_relaxed);

    // Copied under the lock, because another thread may rename the category while the handler is
    // using the text.
    std::string categoryName;
    int32_t answer;
    {
        CategoryRegistry& reg = categoryRegistry();
        std::lock_guard<std::mutex> guard(reg.lock);
        const CategoryRecord& rec = reg.categories[categoryId];
        categoryName = rec.name;
        answer = rec.action;
    }

    const LocationKey key{file, line};
    {
        LocationRegistry& reg = locationRegistry();
        std::lock_guard<std::mutex> guard(reg.lock);
        auto it = reg.locations.find(key);
        // The location wins over the category: after Cancel at one line, that line stays ignored
        // even if its category asks. Likewise a stored kAssertAsk outlives a later change of the
        // category's action.
        if (it != reg.locations.end())
            answer = it->second;
    }

    bool result = answer != kAssertIgnore;
    const AssertHandler handler = g_assertHandler.load(std::memory_order_relaxed);
    // Leaves before the message is formatted, so an ignored assertion costs just the two lookups.
    if (!handler || answer == kAssertIgnore)
        return result;

    char formattedMsg[kAssertMessageMax + 1];
    formattedMsg[0] = 0;
    if (format)
    {
        const int ret = safeVsnprintf(formattedMsg, sizeof(formattedMsg), format, *args);
        // The result counts characters without the terminator, so a message of exactly
        // kAssertMessageMax still fits. A longer one is reported separately, and the handler still
        // gets the buffer.
        if (ret >= static_cast<int>(sizeof(formattedMsg)))
        {
            VANTU_REPORT(0, "ret < sizeof(formattedMsg)",
                         "The message of the next assert is too long. The maximum size is %u characters.",
                         kAssertMessageMax);
        }
    }

    // Called with both locks released, so a handler can take its time, or fail an assertion
    // itself, without deadlock.
    result = handler(&answer, expression, categoryId, categoryName.c_str(), file, line, formattedMsg);

    {
        LocationRegistry& reg = locationRegistry();
        std::lock_guard<std::mutex> guard(reg.lock);
        // If two threads fail here at once, both handlers run and the last to finish sets the
        // remembered answer.
        reg.locations[key] = answer;
    }
    return result;
}

} // namespace

bool assertFailed(int32_t categoryId, const char* expression, const char* file, int32_t line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool result = assertFailedV(categoryId, expression, file, line, format, &args);
    va_end(args);
    return result;
}

bool assertFailed(int32_t categoryId, const char* expression, const char* file, int32_t line)
{
    return assertFailedV(categoryId, expression, file, line, nullptr, nullptr);
}

// Breaks here when the decision says so, after the argument list is closed. The result is false in
// either case, so the call can stand as the value of a failed check.
bool reportFailure(int32_t categoryId, const char* expression, const char* file, int32_t line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool breakHere = assertFailedV(categoryId, expression, file, line, format, &args);
    va_end(args);
    if (breakHere)
        assertBreak();
    return false;
}

bool reportFailure(int32_t categoryId, const char* expression, const char* file, int32_t line)
{
    if (assertFailedV(categoryId, expression, file, line, nullptr, nullptr))
        assertBreak();
    return false;
}

bool reportFailure(int32_t categoryId, const char* expression, const SourceLocation& where)
{
    return reportFailure(categoryId, expression, where.file_name(), static_cast<int32_t>(where.line()));
}

bool reportFailure(int32_t categoryId, const char* expression, const SourceLocation& where, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool breakHere = assertFailedV(categoryId, expression, where.file_name(), static_cast<int32_t>(where.line()),
                                         format, &args);
    va_end(args);
    if (breakHere)
        assertBreak();
    return false;
}

// Returns true to break. Yes and No leave the answer at kAssertAsk, so the next failure at that
// location asks again; Cancel changes it to kAssertIgnore, which assertFailedV then stores.
bool defaultAssertHandler(int32_t* answer, const char* expression, int32_t categoryId, const char* categoryName,
                          const char* file, int32_t line, const char* message)
{
    // Without a user the box is written to the standard error with the same text: the block would
    // say it a second time, on the standard output.
    const bool boxWritesTheText = *answer == kAssertAsk && !plat::isInteractive();
    if (*answer != kAssertIgnore && !boxWritesTheText)
    {
        debugPrint("------------------------------------------------\nASSERT(%s)\n%s\nFile: %s\nLine: %d\n"
                   "------------------------------------------------\n",
                   expression, message, file, line);
    }
    if (*answer == kAssertBreak)
        return true;
    if (*answer == kAssertIgnore)
        return false;

    std::string text;
    std::string caption;
    {
        // The extra 512 characters hold the expression, file name and fixed text around a
        // full-length message. The buffer is reused for the caption, so the text is copied out
        // first.
        char buf[kAssertMessageMax + 1 + 512];
        safeSnprintf(buf, sizeof(buf),
                     "ASSERT(%s)\n\n%s\n\nFile: %s\nLine: %d\n\nPress Yes to break, No to ignore once, Cancel to "
                     "ignore always.",
                     expression, message, file, line);
        text = buf;
        safeSnprintf(buf, sizeof(buf), "ASSERT - %s (%d)", categoryName, categoryId);
        caption = buf;
    }

    // Without a user the box answers No (ignore once) at once.
    switch (plat::showMessageBox(caption.c_str(), text.c_str(), plat::MessageBoxButtons::YesNoCancel,
                                 plat::MessageBoxIcon::Warning, plat::MessageBoxResult::No))
    {
    case plat::MessageBoxResult::Yes: return true;
    case plat::MessageBoxResult::No: return false;
    case plat::MessageBoxResult::Cancel: *answer = kAssertIgnore; return false;
    default: return true;
    }
}

void assertBreak()
{
    if (!plat::debugBreak())
        debugPrint("[assert] break requested, no debugger attached: continuing\n");
}

// Must not return: MagicSignature::reportInvalid ends on this call without a return value.
void fatalError(const char* expression, const char* file, int32_t line, const char* format, ...)
{
    char formattedMsg[kAssertMessageMax + 1];
    formattedMsg[0] = 0;
    if (format)
    {
        va_list args;
        va_start(args, format);
        const int ret = vsnprintf(formattedMsg, sizeof(formattedMsg), format, args);
        va_end(args);
        // Keeps the buffer terminated even when formatting fails, as it is printed below in any
        // case.
        formattedMsg[sizeof(formattedMsg) - 1] = 0;
        if (ret < 0)
        {
            // Goes through the ordinary assertion route, so it may be ignored; the fatal error
            // carries on afterwards.
            VANTU_REPORT(0, "ret >= 0",
                         "The message of the next assert has an invalid format or is too long. The maximum size "
                         "is %u characters.",
                         kAssertMessageMax);
        }
        else if (ret >= static_cast<int>(sizeof(formattedMsg)))
        {
            VANTU_REPORT(0, "ret < sizeof(formattedMsg)",
                         "The message of the next assert is too long. The maximum size is %u characters.",
                         kAssertMessageMax);
        }
    }

    // Runs before anything is written. If it returns, the process still ends below.
    if (const FatalErrorHandler handler = g_fatalErrorHandler.load(std::memory_order_relaxed))
        handler(expression, file, line, formattedMsg);

    // Whatever the handler did, the reason reaches the standard error before the process ends.
    fprintf(stderr, "FATAL(%s) %s\nFile: %s\nLine: %d\n", expression ? expression : "", formattedMsg, file ? file : "",
            line);
    fflush(stderr);
    if (FILE* log = g_SysLogFile)
    {
        fprintf(log, "FATAL(%s) %s\nFile: %s\nLine: %d\n", expression ? expression : "", formattedMsg, file ? file : "",
                line);
        fflush(log);
    }
    // abort need not flush buffered streams, so pending output is pushed out first.
    fflush(stdout);
    abort();
}

} // namespace Vantu
