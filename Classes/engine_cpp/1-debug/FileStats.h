#pragma once
// The recorder of file reads. Any thread queues its reads (a lock-free queue); the developer
// tools' thread drains them into a database of reads with a count per path, and the "File Stats"
// window shows it. Until init has run, recording, draining and the window do nothing.
//
// A path filter can stop the program in the debugger when a matching file is requested; without
// a debugger attached the request is only logged (once per path). The filter persists in a
// settings file whose whole content is the filter text.

#include <cstdint>
#include <string>
#include <vector>

namespace Vantu {
namespace FileStats {

enum Kind : uint16_t
{
    kKindRead = 0,           // a file read, or a group of redundant reads of one path
    kKindEvent = 1,          // a named event
    kKindIdle = 2,           // a gap between reads
    kKindExtensionTotal = 3, // the reads of one extension
};

// One row of the database and of the window's table.
struct Stat
{
    const char* path = nullptr;      // the stored path text (or a fixed label)
    const char* extension = nullptr; // into the path; null for idle and event rows
    float sizeKB = 0.0f;
    float time = 0.0f; // seconds since the recorder's start
    float durationMs = 0.0f;
    uint16_t kind = kKindRead;
    uint32_t children = 0; // rows folded under a group row, all levels
};

struct Event
{
    std::string text;
    float time = 0.0f;
};

// Any thread.
void recordRead(const char* path, uint32_t bytes, int64_t startTicks, int64_t endTicks);
void recordEvent(const char* name);
// Breaks (or, without a debugger, logs) when the break is enabled and the path passes the filter.
void breakOnRead(const char* path);

// The tools' thread.
void init(const char* settingsFile);
void shutdown();
bool isInitialized();
void update();
void clear();
void disableBreak();
uint32_t getTimesRead(const char* path);
float getTotalReadSeconds();
int32_t getTimedReadCount();

// Settings.
bool isBreakEnabled();
void setBreakEnabled(bool enabled);
// Replaces the break filter ("inc,-exc"; at most 255 characters kept); true when it has terms.
bool setBreakFilter(const char* text);
std::string getBreakFilter();
void saveSettings();
void loadSettings();

// The database, for the window and tests.
uint32_t getStatCount();
const Stat& getStat(uint32_t index);
uint32_t getEventCount();
const Event& getEvent(uint32_t index);
uint32_t getPathCount();
// Times the break filter matched a read without a debugger to stop in.
uint32_t getBreaksLogged();

// The window.
void Display(bool* open);
// The table's order, as a click on a column header sets it.
void setSortOrder(int32_t column, int32_t direction);
bool drawRow(const Stat& row);
void drawTree(const Stat* first, const Stat* last);

// The window's row building, by sort column (0 Path, 1 Time, 2 Duration, 3 Size, 4 Extension,
// 5 Times Read) and direction (1 descending).
void buildSortedList(int32_t sortColumn, int32_t sortDirection, float idleThreshold, std::vector<Stat>& out);
void insertIdleTime(std::vector<Stat>& rows, int32_t direction, float threshold);
void insertHeadersForRedundantReads(std::vector<Stat>& rows);
void insertExtensionTotals(std::vector<Stat>& rows);

} // namespace FileStats
} // namespace Vantu
