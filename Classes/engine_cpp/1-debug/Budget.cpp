#include "engine_cpp/1-debug/Budget.h"

#include "engine_cpp/1-time/PerfCounter.h"
#include "highlevel_cpp/1-texts/StringHash.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace Vantu {

namespace {

struct Registry
{
    std::mutex m_lock;
    std::map<std::pair<uint32_t, uint32_t>, std::unique_ptr<Budget>> m_budgets; // by category and name hash
};

Registry& registry()
{
    // Never destroyed: scopes may close during static destruction.
    static Registry* const s_registry = new Registry();
    return *s_registry;
}

} // namespace

Budget* Budget::get(const char* category, const char* name, uint32_t limit)
{
    const char* c = category ? category : "";
    const char* n = name ? name : "";
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.m_lock);
    std::unique_ptr<Budget>& slot = r.m_budgets[{StringHash::hash(c), StringHash::hash(n)}];
    if (!slot)
    {
        slot = std::make_unique<Budget>(c, n);
        slot->setLimit(limit);
    }
    return slot.get();
}

void Budget::addValue(uint64_t value)
{
    m_value.store(value, std::memory_order_relaxed);
    uint64_t peak = m_peak.load(std::memory_order_relaxed);
    while (value > peak && !m_peak.compare_exchange_weak(peak, value, std::memory_order_relaxed))
    {
    }
}

Budget::TimeScope::TimeScope(const char* name) : m_start(PerfCounter::now()), m_budget(Budget::get("Time Budget", name, 0))
{
    m_budget->setKind(Time);
    m_budget->setLimit(0);
}

Budget::TimeScope::~TimeScope()
{
    m_budget->addValue(PerfCounter::elapsedNanoseconds(m_start, PerfCounter::now()) / 1000);
}

} // namespace Vantu
