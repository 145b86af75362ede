#pragma once
// Budgets: named values the developer tools watch, grouped by category. So far only the time
// kind exists, fed by TimeScope; the windows and reports come with the developer tools.

#include <atomic>
#include <cstdint>
#include <string>

namespace Vantu {

class Budget
{
public:
    enum Kind : uint32_t
    {
        Time = 4, // microseconds spent in a scope
    };

    // The budget of that category and name, made on first use (thread-safe); never destroyed.
    static Budget* get(const char* category, const char* name, uint32_t limit);

    // Records the value and raises the peak to it.
    void addValue(uint64_t value);

    const std::string& getCategory() const { return m_category; }
    const std::string& getName() const { return m_name; }
    uint32_t getKind() const { return m_kind.load(std::memory_order_relaxed); }
    void setKind(uint32_t kind) { m_kind.store(kind, std::memory_order_relaxed); }
    uint64_t getValue() const { return m_value.load(std::memory_order_relaxed); }
    uint64_t getPeak() const { return m_peak.load(std::memory_order_relaxed); }
    uint64_t getLimit() const { return m_limit.load(std::memory_order_relaxed); }
    void setLimit(uint64_t limit) { m_limit.store(limit, std::memory_order_relaxed); }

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

    Budget(const char* category, const char* name) : m_category(category), m_name(name) {}

private:
    std::string m_category;
    std::string m_name;
    std::atomic<uint32_t> m_kind{0};
    std::atomic<uint64_t> m_value{0};
    std::atomic<uint64_t> m_peak{0};
    std::atomic<uint64_t> m_limit{0};
};

} // namespace Vantu
