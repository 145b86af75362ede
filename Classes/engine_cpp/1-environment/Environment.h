#pragma once
// The process's environment: processor counts, the processors the system reserves for the game,
// and the process affinity. Created and destroyed by the application.

#include <cstdint>

namespace Vantu {

struct WinEnvironmentImpl;

class Environment
{
public:
    Environment();
    ~Environment();
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    static Environment* getSingleton() { return s_singleton; }

    uint32_t getLogicalProcessorCount();
    // The processors reserved for the game when the system's game mode says so, otherwise all
    // but one left to the rest of the system (at least one).
    uint32_t getAvailableCpuCount();
    void setProcessAffinityMask(uint64_t mask);

    WinEnvironmentImpl* getImpl() { return m_impl; }

private:
    WinEnvironmentImpl* m_impl;
    static Environment* s_singleton;
};

} // namespace Vantu
