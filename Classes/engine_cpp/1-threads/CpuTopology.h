#pragma once
// Which logical processors form each core. Created and destroyed by the application.

#include <cstdint>

namespace Vantu {

class CpuTopology
{
public:
    CpuTopology();
    // From the topology files below the given folder in place of the system's.
    explicit CpuTopology(const char* sysfsCpuRoot);
    ~CpuTopology();
    CpuTopology(const CpuTopology&) = delete;
    CpuTopology& operator=(const CpuTopology&) = delete;

    static CpuTopology* getSingleton() { return s_singleton; }

    uint32_t getCoreCount() const;
    // The processors of the core that this process may use; 0 past the last core.
    uint64_t getCoreAffinityMask(uint32_t coreIndex) const;
    // The core that holds every processor of the mask, or -1 when it spans several or none.
    int32_t getCoreIndex(uint64_t mask) const;

private:
    struct Impl;
    Impl* m_impl;
    static CpuTopology* s_singleton;
};

} // namespace Vantu
