/*
 * Collects timings of file reads and named events from many threads and shows them in a Dear ImGui
 * window. Reporting threads only push into a lock-free queue while the recorder is initialised.
 * update() drains that queue into a path table and append-only stores, and Display() rebuilds a
 * sorted row list from them when something changed. Stored rows borrow their text from the path
 * table and the event store, so these are emptied together in clear(). Separately, breakOnRead()
 * tests each requested path against a filter that is swapped whole under a mutex. The stores have
 * no lock: update(), clear(), the getters and the window belong on one thread.
 */
#include "engine_cpp/1-debug/FileStats.h"

#include "engine_cpp/1-containers/PersistentVector.h"
#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-files/File.h"
#include "engine_cpp/1-files/FileMgr.h"
#include "engine_cpp/1-files/Path.h"
#include "engine_cpp/1-texts/FNV1a.h"
#include "engine_cpp/1-texts/StringUtils.h"
#include "engine_cpp/1-time/PerfCounter.h"
#include "engine_cpp/1-time/Profiler.h"
#include "highlevel_cpp/1-texts/StringHash.h"
#include "platform/Debugger.h"

#include <boost/container/flat_set.hpp>
#include <concurrentqueue/concurrentqueue.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

namespace Vantu {
namespace FileStats {

namespace {

// Elements per block of both stores; drawMemoryTooltip() multiplies by it too, so its figures
// follow any change here.
constexpr uint32_t kBlockSize = 64;
constexpr size_t kDrainBulk = 64;
constexpr size_t kInitialQueueCapacity = 192;
// Includes the terminating zero, so a filter holds at most 255 characters; longer input is cut.
constexpr size_t kFilterInputSize = 256;
constexpr uint32_t kFnvBasis = 2166136261u;
constexpr float kBytesToKB = 1.0f / 1024.0f;

#define VANTU_GLYPH_INFO "\xEF\x81\x9A"        // U+F05A
#define VANTU_GLYPH_FROWN "\xEF\x84\x99"       // U+F119
#define VANTU_GLYPH_FILE_IMAGE "\xEF\x87\x85"  // U+F1C5
#define VANTU_GLYPH_CARET_DOWN "\xEF\x83\x97"  // U+F0D7
#define VANTU_GLYPH_CARET_UP "\xEF\x83\x98"    // U+F0D8
#define VANTU_GLYPH_CARET_RIGHT "\xEF\x83\x9A" // U+F0DA

const char* const kIdleLabel = VANTU_GLYPH_FROWN " Idle Time " VANTU_GLYPH_FROWN;
const char* const kExtensionLabel = VANTU_GLYPH_FILE_IMAGE " Extension:";

// One report on its way from a reading thread to update(). It owns its path text, because the
// caller's pointer may be gone by the time the queue is drained. A leading '@' in the path marks
// an event, which carries only a time.
struct QueuedStat
{
    std::string path;
    float sizeKB = 0.0f;
    float time = 0.0f;
    float durationMs = 0.0f;
};

// ASCII lowering only, as hashPath does; slashes and backslashes stay different.
struct PathHash
{
    size_t operator()(const std::string& s) const { return StringHash::hashPath(s.c_str()); }
};
// Must agree with PathHash: paths that compare equal here have to hash alike, or the table would
// hold one file twice. "Data/A.PNG" equals "data/a.png", while "data\a.png" is a different key.
struct PathEqual
{
    bool operator()(const std::string& a, const std::string& b) const
    {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
        {
            char x = a[i], y = b[i];
            if (x >= 'A' && x <= 'Z')
                x = static_cast<char>(x - 'A' + 'a');
            if (y >= 'A' && y <= 'Z')
                y = static_cast<char>(y - 'A' + 'a');
            if (x != y)
                return false;
        }
        return true;
    }
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Tries the term at each offset of the text. An empty term matches at offset 0 of any text, even
// an empty one, which gives a lone '-' in the filter its meaning: it rejects whatever reaches it.
bool containsNoCase(const char* text, const std::string& term)
{
    const size_t n = strlen(text);
    if (term.size() > n)
        return false;
    for (size_t i = 0; i + term.size() <= n; ++i)
    {
        size_t k = 0;
        while (k < term.size() && lowerAscii(text[i + k]) == lowerAscii(term[k]))
            ++k;
        if (k == term.size())
            return true;
    }
    return false;
}

// The break filter, with the text filter's rules of the window ("inc,-exc": comma-separated,
// blank-trimmed, case-insensitive substrings; a leading '-' excludes). Built once and replaced
// whole, so a file thread never sees a half-built one, and it allocates nothing of Dear ImGui's.
struct BreakFilter
{
    char input[kFilterInputSize] = {};
    std::vector<std::string> terms; // empty terms kept: any term makes the filter active
    // Number of non-empty terms without a leading '-'. It decides the result for a path that no
    // term matched.
    int32_t includes = 0;

    // Splits at commas and trims blanks: "inc, -exc" gives the terms "inc" and "-exc" with
    // includes = 1. A trailing comma adds no term, since the loop ends when p reaches the end, but
    // "," alone gives one empty term.
    void build()
    {
        terms.clear();
        includes = 0;
        const char* p = input;
        const char* end = input + strlen(input);
        while (p < end)
        {
            const char* comma = std::find(p, end, ',');
            const char* b = p;
            const char* e = comma;
            while (b < e && isBlank(*b))
                ++b;
            while (e > b && isBlank(e[-1]))
                --e;
            terms.emplace_back(b, e);
            if (b < e && *b != '-')
                ++includes;
            p = comma == end ? end : comma + 1;
        }
    }
    bool isActive() const { return !terms.empty(); }
    // The first matching term decides, so order matters: with "inc,-exc" a path holding both
    // passes, with "-exc,inc" it fails. When nothing matches, the path passes only if there are no
    // including terms: "-exc" lets every other path through, "inc" none.
    bool passes(const char* text) const
    {
        if (terms.empty())
            return true;
        for (const std::string& t : terms)
        {
            if (t.empty())
                continue;
            if (t[0] == '-')
            {
                if (containsNoCase(text, t.substr(1)))
                    return false;
            }
            else if (containsNoCase(text, t))
            {
                return true;
            }
        }
        return includes == 0;
    }
};

struct Column
{
    const char* name;
    float width;
    float offset;
};

// Everything the recorder keeps, in one object. Reporting threads touch the queue, the atomics,
// recorderStart and what breakMutex guards; the remaining members are unsynchronised.
struct State
{
    // The queue lives for the process: a file thread that saw the recorder on never enqueues
    // into a destroyed queue.
    moodycamel::ConcurrentQueue<QueuedStat> queue{kInitialQueueCapacity};
    std::atomic<bool> initialised{false};
    const int64_t recorderStart = PerfCounter::now();

    // Reads per path, keyed by the spelling seen first. Stats point at the key's characters, which
    // stay put when the table rehashes because unordered_map never moves its nodes.
    std::unordered_map<std::string, uint32_t, PathHash, PathEqual> paths;
    PersistentVector<Stat> stats{kBlockSize};
    PersistentVector<Event> events{kBlockSize};
    // The rows as last built by buildSortedList(), with header, idle and event rows mixed in.
    // Their pointers are borrowed, so clear() empties this list too.
    std::vector<Stat> sorted;
    // rowIdentity() values of the header rows that are open.
    boost::container::flat_set<uint32_t> expanded;
    // Sum of the key strings' capacities, kept only for the memory tooltip.
    int32_t pathsBytes = 0;
    // Set when new reports or a new sort order make the sorted list stale; Display() resets it
    // after rebuilding.
    bool dirty = false;
    std::string settingsFile;

    std::atomic<bool> breakEnabled{true};
    // Mirrors whether breakFilter has terms, so breakOnRead() can leave without taking the mutex
    // when there is no filter.
    std::atomic<bool> breakHasTerms{false};
    // Guards breakFilter and breaksLogged.
    std::mutex breakMutex;
    std::shared_ptr<const BreakFilter> breakFilter = std::make_shared<BreakFilter>();
    std::set<std::string> breaksLogged;
    std::atomic<uint32_t> breaksLoggedCount{0};

    // The window's settings.
    float idleThreshold = 0.5f;
    int32_t sortColumn = 1;
    // 1 sorts descending, any other value ascending.
    int32_t sortDirection = 1;
    ImGuiTextFilter* listFilter = nullptr;
    Column columns[6] = {{"Path", 0.0f, 0.0f},   {"Time", 100.0f, 0.0f},      {"Duration", 100.0f, 0.0f},
                         {"Size", 110.0f, 0.0f}, {"Extension", 100.0f, 0.0f}, {"Times Read", 100.0f, 0.0f}};
    // The text box's buffer. setBreakFilter() writes it without a lock, so that function belongs
    // on the window's thread.
    char breakInput[kFilterInputSize] = {};
};

State& state()
{
    // Never destroyed: file threads may record during static destruction.
    static State* const s_state = new State();
    return *s_state;
}

// Made before main, so the recorder's start is the program's start.
[[maybe_unused]] const bool g_stateMade = (state(), true);

// Cuts to whole microseconds as an integer before converting, so the float starts from a smaller
// number: 2,500,000,000 ns becomes 2,500,000 and then 2.5 s.
float secondsFromStart(int64_t ticks)
{
    const uint64_t ns = PerfCounter::elapsedNanoseconds(state().recorderStart, ticks);
    return static_cast<float>(ns / 1000) / 1000000.0f;
}

bool isEventPath(const std::string& path)
{
    return !path.empty() && path[0] == '@';
}

// What a drain takes: the reports queued when it starts. Threads that keep reading while it runs
// cannot hold it in the loop; their reports wait for the next drain.
size_t drainLimit()
{
    return state().queue.size_approx() + kDrainBulk;
}

// Empties the queue without storing anything. init() and shutdown() use it so that reports of one
// session don't appear in the next.
void drainDiscarding()
{
    QueuedStat buffer[kDrainBulk];
    for (size_t left = drainLimit(); left > 0;)
    {
        const size_t count = state().queue.try_dequeue_bulk(buffer, std::min(left, kDrainBulk));
        if (count == 0)
            break;
        left -= count;
    }
}

// Files one report in the stores. An event loses its '@' and gets a label; a read bumps its path's
// count and becomes a Stat that points at the table's key, not at the report, whose buffer is
// reused by the next bulk.
void storeReport(QueuedStat& report)
{
    State& s = state();
    if (isEventPath(report.path))
    {
        Event event;
        event.text = VANTU_GLYPH_INFO " Event: " + report.path.substr(1);
        event.time = report.time;
        s.events.append(event);
        return;
    }
    // A path that differs only in letter case finds the existing entry, so its bytes are counted
    // once and its rows show the first spelling.
    auto [it, inserted] = s.paths.try_emplace(report.path, 0u);
    if (inserted)
        s.pathsBytes += static_cast<int32_t>(it->first.capacity());
    ++it->second;
    Stat stat;
    stat.path = it->first.c_str();
    stat.extension = Path::findExtension(stat.path);
    stat.sizeKB = report.sizeKB;
    stat.time = report.time;
    stat.durationMs = report.durationMs;
    s.stats.append(stat);
}

// Copies the shared pointer under the lock. The caller then tests paths without holding it, and
// the filter stays alive even if setBreakFilter() replaces it meanwhile.
std::shared_ptr<const BreakFilter> currentBreakFilter()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.breakMutex);
    return s.breakFilter;
}

} // namespace

// Runs on the reading thread and takes no lock of this recorder. The start becomes seconds since
// the recorder was made; the duration is cut to whole microseconds, so 1,234,567 ns is stored as
// 1.234 ms and anything under 1 µs as 0.
void recordRead(const char* path, uint32_t bytes, int64_t startTicks, int64_t endTicks)
{
    State& s = state();
    // A thread that passes this check just before shutdown() may still enqueue afterwards. That is
    // harmless: the queue is never destroyed, and the next init() discards the late report.
    if (!s.initialised.load(std::memory_order_acquire))
        return;
    QueuedStat report;
    report.path = path ? path : "";
    report.sizeKB = static_cast<float>(bytes) * kBytesToKB;
    report.time = secondsFromStart(startTicks);
    report.durationMs = static_cast<float>(PerfCounter::elapsedNanoseconds(startTicks, endTicks) / 1000) / 1000.0f;
    s.queue.enqueue(std::move(report));
}

void recordEvent(const char* name)
{
    State& s = state();
    if (!s.initialised.load(std::memory_order_acquire))
        return;
    QueuedStat report;
    report.path = std::string("@") + (name ? name : "");
    report.time = secondsFromStart(PerfCounter::now());
    s.queue.enqueue(std::move(report));
}

// Called with a path about to be tested on the requesting thread. It stops in the debugger when
// the path passes the filter; with none attached it counts every match but prints each path only
// once.
void breakOnRead(const char* path)
{
    State& s = state();
    // The common case takes no lock.
    if (!path || !s.breakEnabled.load(std::memory_order_relaxed) || !s.breakHasTerms.load(std::memory_order_acquire))
        return;
    const std::shared_ptr<const BreakFilter> filter = currentBreakFilter();
    if (!filter->isActive() || !filter->passes(path))
        return;
    if (plat::debugBreak())
        return;
    // No debugger to stop in: say so once per path and go on.
    s.breaksLoggedCount.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(s.breakMutex);
        // insert() reports whether the path is new, so the check and the entry happen under one
        // lock and two threads can't both print the same path. The printing itself runs outside
        // the lock.
        if (!s.breaksLogged.insert(path).second)
            return;
    }
    debugPrint("[filestats] break on read: %s\n", path);
}

uint32_t getBreaksLogged()
{
    return state().breaksLoggedCount.load(std::memory_order_relaxed);
}

bool isBreakEnabled()
{
    return state().breakEnabled.load(std::memory_order_relaxed);
}

void setBreakEnabled(bool enabled)
{
    state().breakEnabled.store(enabled, std::memory_order_relaxed);
}

// Builds a complete new filter first and publishes it last, so readers see either the old or the
// new one. Null counts as an empty text. Returns whether the new filter has any terms.
bool setBreakFilter(const char* text)
{
    State& s = state();
    auto filter = std::make_shared<BreakFilter>();
    snprintf(filter->input, sizeof(filter->input), "%s", text ? text : "");
    // A file edited by hand may end in a line break, which no path contains.
    size_t length = strlen(filter->input);
    while (length > 0 && (filter->input[length - 1] == '\n' || filter->input[length - 1] == '\r'))
        filter->input[--length] = 0;
    filter->build();
    const bool hasTerms = filter->isActive();
    snprintf(s.breakInput, sizeof(s.breakInput), "%s", filter->input);
    {
        std::lock_guard<std::mutex> lock(s.breakMutex);
        s.breakFilter = std::move(filter);
        // Stored while the mutex is held, so the flag and the pointer change together with respect
        // to other callers. The release pairs with the acquire in breakOnRead().
        s.breakHasTerms.store(hasTerms, std::memory_order_release);
    }
    return hasTerms;
}

std::string getBreakFilter()
{
    // The string is copied before the temporary shared pointer goes away, so the result doesn't
    // depend on the filter staying current.
    return currentBreakFilter()->input;
}

// Takes the whole settings file as the filter text, cut to 255 characters. A missing or empty file
// leaves the current filter as it is.
void loadSettings()
{
    State& s = state();
    if (s.settingsFile.empty())
        return;
    File file(s.settingsFile, true);
    file.load();
    uint32_t size = 0;
    const uint8_t* content = file.getContent(&size);
    if (!content || size == 0)
        return;
    // Copied out before unload(), because the content pointer belongs to the file object.
    const std::string text(reinterpret_cast<const char*>(content), std::min<uint32_t>(size, kFilterInputSize - 1));
    file.unload();
    setBreakFilter(text.c_str());
}

// Writes only the filter text. With breaking disabled an empty text is saved, so the next load
// finds no filter; the filter in memory is kept.
void saveSettings()
{
    State& s = state();
    FileMgr* mgr = FileMgr::getSingleton();
    if (!mgr || s.settingsFile.empty())
        return;
    std::unique_ptr<File> file(mgr->createFile(s.settingsFile.c_str(), mgr->getBasePath().c_str()));
    if (!file || !file->openForWrite(FA_WRITE))
        return;
    const std::string text = isBreakEnabled() ? getBreakFilter() : std::string();
    const int32_t written = text.empty() ? 0
                                         : file->write(reinterpret_cast<const uint8_t*>(text.data()),
                                                       static_cast<uint32_t>(text.size()));
    // close() stands first so that it runs even when the write failed. A result other than 0 from
    // write() counts as a failure.
    if (!file->close() || written != 0)
        debugPrint("[filestats] cannot write the settings file %s\n", s.settingsFile.c_str());
}

// Does nothing when already initialised, so a second call can't change the settings path.
void init(const char* settingsFile)
{
    State& s = state();
    if (s.initialised.load(std::memory_order_relaxed))
        return;
    // Removes what late threads queued after the last shutdown(). It has to come before the flag
    // is raised, or fresh reports would be thrown away as well.
    drainDiscarding();
    s.settingsFile = settingsFile ? settingsFile : "";
    s.initialised.store(true, std::memory_order_release);
    loadSettings();
}

// Lowers the flag first so that new reports stop, then drops the stored data, then the queued
// reports. Draining before lowering the flag would let more reports in behind it.
void shutdown()
{
    State& s = state();
    s.initialised.store(false, std::memory_order_release);
    clear();
    drainDiscarding();
    s.dirty = false;
}

bool isInitialized()
{
    return state().initialised.load(std::memory_order_acquire);
}

// Moves queued reports into the stores, at most drainLimit() per call. With 200 queued the limit
// is 264: the bulks take 64, 64, 64 and 8, and the next one gets 0 and ends the loop. Reports of
// different threads can arrive out of time order; sorting puts that right.
void update()
{
    State& s = state();
    if (!isInitialized())
        return;
    QueuedStat buffer[kDrainBulk];
    for (size_t left = drainLimit(); left > 0;)
    {
        const size_t count = s.queue.try_dequeue_bulk(buffer, std::min(left, kDrainBulk));
        if (count == 0)
            break;
        left -= count;
        s.dirty = true;
        for (size_t i = 0; i < count; ++i)
            storeReport(buffer[i]);
    }
}

// Drops all records and gives the memory of the sorted list, the open rows and the table back.
// Open rows must go as well, since their identities are hashes of addresses that later paths may
// reuse.
void clear()
{
    State& s = state();
    // Records point into the path table: they go first.
    s.stats.clear();
    s.events.clear();
    s.sorted.clear();
    s.sorted.shrink_to_fit();
    s.expanded.clear();
    s.expanded.shrink_to_fit();
    // Swapping with an empty table also frees the bucket array, which clear() on the map would
    // keep.
    std::unordered_map<std::string, uint32_t, PathHash, PathEqual>().swap(s.paths);
    s.pathsBytes = 0;
}

void disableBreak()
{
    setBreakEnabled(false);
    saveSettings();
}

// Looks the path up regardless of ASCII case. Only reports already drained by update() are
// counted; null is looked up as an empty path, and an unknown path gives 0.
uint32_t getTimesRead(const char* path)
{
    const auto& paths = state().paths;
    auto it = paths.find(path ? path : "");
    return it == paths.end() ? 0 : it->second;
}

// Adds up the single durations, so reads that overlapped on several threads each count in full and
// the sum can exceed the time that passed.
float getTotalReadSeconds()
{
    State& s = state();
    float total = 0.0f;
    for (uint32_t i = 0; i < s.stats.size(); ++i)
        total += s.stats[i].durationMs;
    return total / 1000.0f;
}

// Leaves out reads whose duration was cut to 0, those shorter than a microsecond.
int32_t getTimedReadCount()
{
    State& s = state();
    int32_t count = 0;
    for (uint32_t i = 0; i < s.stats.size(); ++i)
        count += s.stats[i].durationMs > 0.0f ? 1 : 0;
    return count;
}

uint32_t getStatCount()
{
    return state().stats.size();
}

// The index must be below getStatCount(); nothing is checked here. clear() ends the life of the
// returned record.
const Stat& getStat(uint32_t index)
{
    return state().stats[index];
}

uint32_t getEventCount()
{
    return state().events.size();
}

const Event& getEvent(uint32_t index)
{
    return state().events[index];
}

uint32_t getPathCount()
{
    return static_cast<uint32_t>(state().paths.size());
}

// ---------------------------------------------------------------------------------------------
// The window's rows

namespace {

// Ignores case and treats null as an empty text, so rows without an extension sort and group
// together.
int compareText(const char* a, const char* b)
{
    return stricmp(a ? a : "", b ? b : "");
}

// Ascending (less) comparison of a column; descending swaps the operands except for the path
// tie-breaks, which stay ascending.
bool lessByColumn(int32_t column, bool descending, const Stat& a, const Stat& b)
{
    const Stat& x = descending ? b : a;
    const Stat& y = descending ? a : b;
    switch (column)
    {
    case 0: return compareText(x.path, y.path) < 0;
    case 1: return x.time < y.time;
    case 2: return x.durationMs < y.durationMs;
    case 3: return x.sizeKB < y.sizeKB;
    case 4:
    {
        // The path tie-break does more than order the list: it keeps all reads of one file
        // adjacent within an extension, which insertHeadersForRedundantReads() relies on.
        const int c = compareText(x.extension, y.extension);
        return c != 0 ? c < 0 : compareText(a.path, b.path) < 0;
    }
    case 5:
    {
        // Two files read twice each tie here, and without the path comparison their reads could
        // interleave as A, B, A, B and miss their headers. Each comparison costs two table
        // lookups.
        const uint32_t ca = getTimesRead(x.path), cb = getTimesRead(y.path);
        return ca != cb ? ca < cb : compareText(a.path, b.path) < 0;
    }
    default: return false;
    }
}

// Rows from a, stepping over each row and its children, while the row belongs to a's group.
template <class SameGroup>
size_t groupEnd(const std::vector<Stat>& rows, size_t a, SameGroup same, float& size, float& duration,
                uint32_t& children)
{
    size_t b = a;
    while (b < rows.size() && (b == a || same(rows[a], rows[b])))
    {
        size += rows[b].sizeKB;
        duration += rows[b].durationMs;
        children += rows[b].children + 1;
        b += rows[b].children + 1;
    }
    return std::min(b, rows.size());
}

} // namespace

// Puts an idle row wherever more than threshold seconds lie between neighbouring reads or events.
// The rows must be sorted by time in the given direction.
void insertIdleTime(std::vector<Stat>& rows, int32_t direction, float threshold)
{
    Profiling::Scope scope("InsertIdleTime", 0);
    std::vector<Stat> out;
    out.reserve(rows.capacity());
    Stat idle;
    idle.path = kIdleLabel;
    idle.kind = kKindIdle;
    if (direction == 1)
    {
        float previous = rows.empty() ? 0.0f : rows.front().time;
        for (const Stat& row : rows)
        {
            const float end = row.time + row.durationMs / 1000.0f;
            // Rows run from newest to oldest, so previous is the start of the later row. If that
            // is 10.0 s and this row ran from 7.0 s for 1000 ms, the gap is 10.0 - 8.0 = 2.0 s and
            // a 2000 ms idle row at 8.0 s goes between them. The first row compares with its own
            // start and never gets one.
            if (previous - end > threshold)
            {
                idle.time = end;
                idle.durationMs = (previous - end) * 1000.0f;
                out.push_back(idle);
            }
            out.push_back(row);
            previous = row.time;
        }
    }
    else
    {
        // Starts at 0, the recorder's start, so a long wait before the first row shows up as idle
        // time too.
        float previous = 0.0f;
        for (const Stat& row : rows)
        {
            if (row.time - previous > threshold)
            {
                idle.time = previous;
                idle.durationMs = (row.time - previous) * 1000.0f;
                out.push_back(idle);
            }
            out.push_back(row);
            previous = row.time + row.durationMs / 1000.0f;
        }
    }
    rows.swap(out);
}

// Puts a summing header above each run of rows for the same file; the reads follow as its
// children. Expects all reads of a file to be adjacent.
void insertHeadersForRedundantReads(std::vector<Stat>& rows)
{
    Profiling::Scope scope("InsertHeadersForRedundantReads", 0);
    if (rows.empty())
        return;
    std::vector<Stat> out;
    out.reserve(rows.capacity());
    for (size_t a = 0; a < rows.size();)
    {
        Stat header;
        header.path = rows[a].path;
        header.extension = rows[a].extension;
        const size_t b = groupEnd(
            rows, a, [](const Stat& x, const Stat& y) { return x.path == y.path; }, header.sizeKB, header.durationMs,
            header.children);
        // A file read once spans one row and 1 > 1 fails, so it gets no header. Three reads span
        // three rows and get a header with children = 3.
        if (b - a > rows[a].children + 1)
            out.push_back(header);
        out.insert(out.end(), rows.begin() + static_cast<std::ptrdiff_t>(a),
                   rows.begin() + static_cast<std::ptrdiff_t>(b));
        a = b;
    }
    rows.swap(out);
}

// Wraps each run of equal extensions in a total row. It runs after the file headers are in, and
// its children count includes them: a file read three times plus one read once give (3 + 1) + 1 =
// 5, the number of rows drawTree() has to step over.
void insertExtensionTotals(std::vector<Stat>& rows)
{
    Profiling::Scope scope("InsertExtensionTotals", 0);
    if (rows.empty())
        return;
    std::vector<Stat> out;
    out.reserve(rows.size() + 100);
    for (size_t a = 0; a < rows.size();)
    {
        Stat header;
        header.path = kExtensionLabel;
        header.extension = rows[a].extension;
        header.kind = kKindExtensionTotal;
        const size_t b = groupEnd(
            rows, a, [](const Stat& x, const Stat& y) { return compareText(x.extension, y.extension) == 0; },
            header.sizeKB, header.durationMs, header.children);
        out.push_back(header);
        out.insert(out.end(), rows.begin() + static_cast<std::ptrdiff_t>(a),
                   rows.begin() + static_cast<std::ptrdiff_t>(b));
        a = b;
    }
    rows.swap(out);
}

// Copies the stores into out, sorts and adds the extra rows. The copies still point into the path
// table and the event texts, so they're valid only until clear().
void buildSortedList(int32_t sortColumn, int32_t sortDirection, float idleThreshold, std::vector<Stat>& out)
{
    State& s = state();
    out.clear();
    out.reserve(s.stats.size());
    for (uint32_t i = 0; i < s.stats.size(); ++i)
        out.push_back(s.stats[i]);
    // Events have nothing but a time, so they appear only when sorting by it.
    if (sortColumn == 1)
    {
        for (uint32_t i = 0; i < s.events.size(); ++i)
        {
            Stat row;
            row.path = s.events[i].text.c_str();
            row.time = s.events[i].time;
            row.kind = kKindEvent;
            out.push_back(row);
        }
    }
    {
        Profiling::Scope scope("sorting", 0);
        const bool descending = sortDirection == 1;
        // Stable, so rows with equal keys keep the order in which they were drained, and the list
        // doesn't shuffle between rebuilds.
        std::stable_sort(out.begin(), out.end(),
                         [&](const Stat& a, const Stat& b) { return lessByColumn(sortColumn, descending, a, b); });
    }
    if (sortColumn == 1)
        insertIdleTime(out, sortDirection, idleThreshold);
    else if (sortColumn == 0 || sortColumn == 4 || sortColumn == 5)
        insertHeadersForRedundantReads(out);
    if (sortColumn == 4)
        insertExtensionTotals(out);
}

// ---------------------------------------------------------------------------------------------
// The window

namespace {

// Hashes the addresses of the texts, not their characters, plus the time. The addresses stay the
// same across rebuilds, so a header stays open when new reads arrive.
uint32_t rowIdentity(const Stat& row)
{
    uint32_t h = kFnvBasis;
    const uint64_t path = reinterpret_cast<uintptr_t>(row.path);
    const uint64_t extension = reinterpret_cast<uintptr_t>(row.extension);
    h = fnv1a32(&path, sizeof(path), h);
    h = fnv1a32(&extension, sizeof(extension), h);
    h = fnv1a32(&row.time, sizeof(row.time), h);
    return h;
}

ImU32 kindColour(uint16_t kind)
{
    switch (kind)
    {
    case kKindEvent: return IM_COL32(15, 161, 71, 170);
    case kKindIdle: return IM_COL32(54, 92, 229, 170);
    default: return IM_COL32(152, 51, 255, 170);
    }
}

// Applies the column offsets that drawHeader() computed in this frame, so the header must be drawn
// first. Inside the list's child window the parent's padding is subtracted to line the columns up
// with the header.
void setupColumns(bool fromStored)
{
    State& s = state();
    ImGui::Columns(6, nullptr, true);
    const float padding = fromStored ? ImGui::GetStyle().WindowPadding.x : 0.0f;
    for (int i = 1; i < 6; ++i)
        ImGui::SetColumnOffset(i, s.columns[i].offset - padding);
}

void drawMemoryTooltip()
{
    State& s = state();
    const float stats = static_cast<float>(s.stats.getAllocatedBlockCount() * kBlockSize * sizeof(Stat)) / 1024.0f;
    const float events = static_cast<float>(s.events.getAllocatedBlockCount() * kBlockSize * sizeof(Event)) / 1024.0f;
    const float sorted = static_cast<float>(s.sorted.capacity() * sizeof(Stat)) / 1024.0f;
    // An estimate of the table's nodes: key, count and two pointers per entry, without the bucket
    // array.
    const float table = static_cast<float>(s.paths.size() *
                                           (sizeof(std::string) + sizeof(uint32_t) + 2 * sizeof(void*))) /
                        1024.0f;
    const float pathBytes = static_cast<float>(s.pathsBytes) / 1024.0f;
    ImGui::BeginTooltip();
    ImGui::TextUnformatted("Memory");
    ImGui::Indent();
    ImGui::Text("Stat Database:    %7.3f KB", stats);
    ImGui::Text("Event Database:   %7.3f KB", events);
    ImGui::Text("Sorted Stat List: %7.3f KB", sorted);
    ImGui::Text("Path Hash Map:    %7.3f KB", table);
    ImGui::Text("Paths:            %7.3f KB", pathBytes);
    ImGui::Separator();
    ImGui::Text("Total:           %8.3f KB", stats + events + sorted + table + pathBytes);
    ImGui::Unindent();
    ImGui::EndTooltip();
}

void drawMenuBar()
{
    State& s = state();
    if (!ImGui::BeginMenuBar())
        return;
    if (ImGui::BeginMenu("Options"))
    {
        ImGui::DragFloat("Idle Time Threshold", &s.idleThreshold, 0.001f, 0.0001f, 1.0f, "%.3f seconds");
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Debug Break"))
    {
        ImGui::PushItemWidth(std::max(300.0f, ImGui::CalcTextSize(s.breakInput).x + 10.0f));
        bool enabled = isBreakEnabled();
        if (ImGui::Checkbox("Enabled", &enabled))
            setBreakEnabled(enabled);
        ImGui::TextUnformatted("Break when path matches this filter (inc,-exc):");
        // The window edits its own copy; the filter the file threads read is replaced whole.
        // Saved on every change: a cleared filter must not come back at the next start (its
        // empty file is read as no filter).
        // No visible label; an empty id is refused at the root of the menu's window.
        if (ImGui::InputText("##breakFilter", s.breakInput, sizeof(s.breakInput)))
        {
            const std::string text = s.breakInput;
            setBreakFilter(text.c_str());
            saveSettings();
        }
        ImGui::PopItemWidth();
        ImGui::EndMenu();
    }
    ImGui::EndMenuBar();
}

// The header row; true when the order changed.
bool drawHeader()
{
    State& s = state();
    bool changed = false;
    ImGui::Columns(6, "FileStatsHeader", true);
    float x = ImGui::GetContentRegionAvail().x;
    // Lays the columns out from the right edge with fixed widths, leaving the rest to the path.
    // With 800 available the offsets are 700, 600, 490, 390 and 290, so the path gets 290.
    for (int i = 5; i >= 1; --i)
    {
        x -= s.columns[i].width;
        s.columns[i].offset = x;
        ImGui::SetColumnOffset(i, x);
    }
    s.columns[0].offset = 0.0f;
    for (int i = 0; i < 6; ++i)
    {
        char label[64];
        if (i == s.sortColumn)
            snprintf(label, sizeof(label), "%s %s", s.columns[i].name,
                     s.sortDirection == 1 ? VANTU_GLYPH_CARET_DOWN : VANTU_GLYPH_CARET_UP);
        else
            snprintf(label, sizeof(label), "%s", s.columns[i].name);
        if (ImGui::Selectable(label, i == s.sortColumn))
        {
            // Clicking the current column flips the direction. A new column starts descending with
            // all groups closed.
            if (i == s.sortColumn)
                s.sortDirection = s.sortDirection == 1 ? 0 : 1;
            else
            {
                s.sortColumn = i;
                s.sortDirection = 1;
                s.expanded.clear();
            }
            changed = true;
        }
        ImGui::NextColumn();
    }
    ImGui::Columns(1);
    return changed;
}

} // namespace

// Draws one row across all six columns and returns whether it is an open group. NextColumn() must
// run six times even for blank cells, or the following rows would shift sideways.
bool drawRow(const Stat& row)
{
    State& s = state();
    const bool coloured = row.kind != kKindRead;
    if (coloured)
    {
        ImGui::PushStyleColor(ImGuiCol_Header, kindColour(row.kind));
        ImGui::PushStyleColor(ImGuiCol_HeaderActive, kindColour(row.kind));
    }
    const uint32_t id = rowIdentity(row);
    ImGui::PushID(static_cast<int>(id));
    const bool clicked = ImGui::Selectable("##row", coloured, ImGuiSelectableFlags_SpanAllColumns);
    ImGui::SameLine();
    // Attaches to the row's Selectable, the last item submitted; SameLine() adds none. Only read
    // rows offer it.
    if (row.kind == kKindRead && ImGui::BeginPopupContextItem("context menu"))
    {
        if (ImGui::MenuItem("Break next time this file is requested"))
        {
            setBreakFilter(row.path);
            setBreakEnabled(true);
            saveSettings();
        }
        ImGui::EndPopup();
    }
    const float x = ImGui::GetCursorPosX();
    bool open = false;
    if (row.children)
    {
        open = s.expanded.count(id) != 0;
        if (clicked)
        {
            if (open)
                s.expanded.erase(id);
            else
                s.expanded.insert(id);
            open = !open;
        }
        ImGui::TextUnformatted(open ? VANTU_GLYPH_CARET_DOWN : VANTU_GLYPH_CARET_RIGHT);
        ImGui::SameLine();
    }
    // Fixed indent from the row's start, so paths line up with or without an arrow.
    ImGui::SetCursorPosX(x + 15.0f);
    ImGui::PopID();
    ImGui::TextUnformatted(row.path ? row.path : "");
    if (row.kind == kKindExtensionTotal)
    {
        ImGui::SameLine();
        ImGui::TextUnformatted(row.extension ? row.extension : "");
    }
    ImGui::NextColumn();
    // Headers carry no time of their own, so 0 leaves the cell blank.
    if (row.time != 0.0f)
        ImGui::Text("%7.3f s", row.time);
    ImGui::NextColumn();
    if (row.durationMs > 0.0f)
    {
        if (row.durationMs >= 1000.0f || row.children)
            ImGui::Text("%7.3f s", row.durationMs / 1000.0f);
        else
            ImGui::Text("%7.3f ms", row.durationMs);
    }
    ImGui::NextColumn();
    if (row.sizeKB > 0.0f)
        ImGui::Text("%11.3f KB", row.sizeKB);
    ImGui::NextColumn();
    if (row.extension)
        ImGui::Text("%s", row.extension);
    ImGui::NextColumn();
    // A group shows its children count; other rows look up their path. Idle and event labels
    // aren't in the table and give 0, which leaves the cell blank.
    const uint32_t n = row.children ? row.children : getTimesRead(row.path);
    if (n != 0)
    {
        if (n < 2 || row.kind == kKindExtensionTotal)
            ImGui::Text("%u", n);
        else
            ImGui::TextColored(ImColor(255, 61, 49, 255), "%u " VANTU_GLYPH_FROWN, n);
    }
    ImGui::NextColumn();
    if (coloured)
        ImGui::PopStyleColor(2);
    return open;
}

// The rows are a flattened tree: each header is followed directly by all its descendants, and
// children is the distance to skip. Open groups recurse into that range; closed ones are stepped
// over. The end is clamped to last.
void drawTree(const Stat* first, const Stat* last)
{
    for (const Stat* row = first; row < last;)
    {
        if (row->children)
        {
            const bool open = drawRow(*row);
            const Stat* childEnd = std::min(row + 1 + row->children, last);
            if (open)
            {
                ImGui::TreePush(static_cast<const void*>(row));
                drawTree(row + 1, childEnd);
                ImGui::TreePop();
            }
            row = childEnd;
        }
        else
        {
            drawRow(*row);
            ++row;
        }
    }
}

// Clamps the column to the six that exist and closes all groups. The list itself is rebuilt at the
// next Display() that finds the window visible.
void setSortOrder(int32_t column, int32_t direction)
{
    State& s = state();
    s.sortColumn = std::clamp(column, 0, 5);
    s.sortDirection = direction;
    s.expanded.clear();
    s.dirty = true;
}

void Display(bool* open)
{
    State& s = state();
    if (!isInitialized())
        return;
    Profiling::Scope scope("FileStats::Display", 0);
    if (!s.listFilter)
        s.listFilter = new ImGuiTextFilter();
    if (ImGui::Begin("File Stats", open, ImGuiWindowFlags_MenuBar))
    {
        drawMenuBar();
        const int32_t files = static_cast<int32_t>(s.stats.size());
        // Every read beyond the first of its path is redundant: 10 reads of 7 paths show 3.
        ImGui::Text("%d Files Read (%d redundant)", files, files - static_cast<int32_t>(s.paths.size()));
        ImGui::SameLine();
        if (ImGui::Button("Clear Stats"))
            clear();
        ImGui::SameLine(ImGui::GetContentRegionAvail().x + ImGui::GetCursorPosX() - ImGui::CalcTextSize("(?)").x);
        ImGui::TextDisabled("(?)");
        if (ImGui::IsItemHovered())
            drawMemoryTooltip();
        s.listFilter->Draw("Filter (inc,-exc)");
        ImGui::Separator();

        const bool orderChanged = drawHeader();
        // Reached only while the window is visible, so a collapsed window costs no sorting and
        // dirty waits until it opens.
        if (s.dirty || orderChanged)
        {
            s.dirty = false;
            buildSortedList(s.sortColumn, s.sortDirection, s.idleThreshold, s.sorted);
        }

        const bool filtered = s.listFilter->IsActive();
        // Keeps one text line free below the list for the totals that a filtered list shows.
        const float footer = filtered ? ImGui::GetTextLineHeightWithSpacing() : 0.0f;
        ImGui::BeginChild(ImGui::GetID("List"), ImVec2(0.0f, -footer), false);
        setupColumns(true);
        float sizeSum = 0.0f, durationSum = 0.0f;
        int32_t count = 0;
        if (filtered)
        {
            // A filtered list is drawn flat, header rows included, since a match may sit inside a
            // closed group.
            for (const Stat& row : s.sorted)
            {
                if (!s.listFilter->PassFilter(row.path ? row.path : ""))
                    continue;
                drawRow(row);
                if (row.kind == kKindRead || row.kind == kKindIdle)
                {
                    sizeSum += row.sizeKB;
                    durationSum += row.durationMs;
                    ++count;
                }
            }
        }
        else if (s.sortColumn == 0 || s.sortColumn == 4 || s.sortColumn == 5)
        {
            drawTree(s.sorted.data(), s.sorted.data() + s.sorted.size());
        }
        else
        {
            // Only the flat orders can use the clipper. It needs the number of rows in advance,
            // and in a tree that depends on which groups are open.
            ImGuiListClipper clipper;
            clipper.Begin(static_cast<int>(s.sorted.size()));
            while (clipper.Step())
                for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i)
                    drawRow(s.sorted[static_cast<size_t>(i)]);
        }
        ImGui::Columns(1);
        ImGui::EndChild();
        if (filtered)
        {
            // Drawn outside the child window, hence without the padding correction. The two
            // NextColumn() calls that follow skip Path and Time, so the sums stand under Duration,
            // Size and Times Read.
            setupColumns(false);
            ImGui::NextColumn();
            ImGui::NextColumn();
            ImGui::Text("%7.3f s", durationSum / 1000.0f);
            ImGui::NextColumn();
            ImGui::Text("%11.3f KB", sizeSum);
            ImGui::NextColumn();
            ImGui::NextColumn();
            ImGui::Text("%d", count);
            ImGui::NextColumn();
            ImGui::Columns(1);
        }
    }
    // Dear ImGui requires End() after every Begin(), also when Begin() returned false.
    ImGui::End();
}

} // namespace FileStats
} // namespace Vantu
