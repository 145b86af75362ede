#pragma once
// Budgets: named counters against limits, grouped by category. Any thread may add to, set or
// time a budget; the tools' thread advances them once a frame (period snapshots, 3-second
// warnings), reports them as text and shows them in the "Budget viewer", the "Budget warnings"
// panel and one graph window per budget.
//
// A budget is found by its category and name texts (their hashes order the registry; equal
// hashes of different texts stay different budgets). Budgets live until the program ends.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct ImVec4;

namespace Vantu {

class Budget
{
public:
    enum Kind : int32_t
    {
        PerFrame = 0,  // reset at every update
        PerSecond = 1, // reset once more than a second of updates has passed
        PerMinute = 2, // reset once more than a minute of updates has passed
        Absolute = 3,  // a level or a running count
        Time = 4,      // accumulated microseconds
    };
    static constexpr int32_t kKindCount = 5;
    static constexpr float kWarningSeconds = 3.0f;
    static constexpr int32_t kReportText = 0;
    static constexpr int32_t kReportCsv = 1;

    struct Key
    {
        uint32_t nameHash;
        uint32_t categoryHash;
        // Category first, so a category's budgets are adjacent.
        bool operator<(const Key& o) const
        {
            return categoryHash != o.categoryHash ? categoryHash < o.categoryHash : nameHash < o.nameHash;
        }
        bool operator==(const Key& o) const { return nameHash == o.nameHash && categoryHash == o.categoryHash; }
    };

    // Any thread.
    static Budget* get(const char* category, const char* name, uint32_t initial);
    static void define(const char* category, const char* name, int32_t kind, uint32_t limit);
    static void add(const char* category, const char* name, uint32_t delta);
    static void set(const char* category, const char* name, uint32_t value);

    void addValue(uint32_t delta);
    void setValue(uint32_t value);
    void resetPeak();
    void setLimit(uint32_t limit) { m_limit.store(limit, std::memory_order_relaxed); }
    void setKind(int32_t kind);
    bool isOverLimit() const;

    // The tools' thread.
    void update(float elapsed);
    void updateWarning(float elapsed);
    std::string getReportLine(int32_t format) const;
    static void updateAll(float elapsed);
    static void setMetadata(const char* key, const char* value);
    static std::string buildReport(int32_t format, const std::vector<std::string>& categories);
    // False when the file cannot be opened or completely written; its folders are created.
    static bool writeReport(const char* path, int32_t format, const std::vector<std::string>& categories);
    static bool isAnyWarning();
    static bool& overLimitOnly();
    // The budgets in registry order (copied under the registry's shared lock).
    static std::vector<Budget*> copyRegistry();

    uint32_t getCurrent() const { return m_current.load(std::memory_order_relaxed); }
    uint32_t getPeak() const { return m_peak.load(std::memory_order_relaxed); }
    int32_t getKind() const { return m_kind.load(std::memory_order_relaxed); }
    uint32_t getLimit() const { return m_limit.load(std::memory_order_relaxed); }
    uint32_t getSnapshot() const { return m_snapshot; }
    float getWarningTime() const { return m_warningTime; }
    float getPeriodTime() const { return m_periodTime; }
    const std::string& getName() const { return m_name; }
    const char* getCategory() const { return m_category; }
    Key getKey() const { return m_key; }

    // Adds the microseconds between its construction and its destruction to the budget of its
    // name in the category "Time Budget".
    class TimeScope
    {
    public:
        explicit TimeScope(const char* name);
        ~TimeScope();
        TimeScope(const TimeScope&) = delete;
        TimeScope& operator=(const TimeScope&) = delete;

    private:
        int64_t m_start;
        Budget* m_budget;
    };

    // One graph window: a history of 100 samples, each the mean snapshot over its periods.
    class Graph
    {
    public:
        static constexpr uint32_t kSampleCount = 100;
        static constexpr float kHighlightSeconds = 0.7f;

        explicit Graph(Budget* budget) : m_budget(budget) {}
        void update(float elapsed);
        void draw();
        // The window's title: the name, and an id unique to the budget.
        std::string getTitle() const;

        Budget* m_budget;
        float m_samples[kSampleCount] = {};
        uint32_t m_head = 0;
        float m_periodTime = 0.0f;
        uint32_t m_frames = 0;
        bool m_paused = false;
        int32_t m_scale = 0;
        uint32_t m_periods = 0;
        float m_sum = 0.0f;
        float m_highlight = 0.0f;
        bool m_focusRequest = false;
    };

    // The windows.
    static void drawViewer(bool* open);
    static void drawWarnings();
    static void drawGraphs();
    static void drawRow(Budget* budget);
    static void openGraph(Budget* budget);
    static void closeGraph(Graph* graph);
    static std::vector<Graph*> getGraphs();
    static void getLimitColour(const ImVec4& base, float value, float limit, ImVec4& out);
    // "%u (max %u, %u%%) peak %u (%u%%)" of a graph; 0 % without a limit.
    static std::string formatGraphText(uint32_t latest, uint32_t limit, uint32_t peak);
    // The report's file name for a local date and time.
    static std::string reportPath(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                                  int32_t second);

    Budget(const char* category, const char* name, Key key, uint32_t initial);

private:
    std::atomic<uint32_t> m_current;
    std::atomic<uint32_t> m_peak;
    std::atomic<int32_t> m_kind{Absolute};
    float m_periodTime = 0.0f;
    std::atomic<uint32_t> m_limit{0};
    float m_warningTime = 0.0f;
    std::string m_name;
    const char* m_category; // interned: lives as long as the program
    uint32_t m_snapshot = 0;
    Key m_key;
};

} // namespace Vantu
