/*
 * Reads the processor layout once, at construction, into an array that the queries then only scan.
 * A core has no stored number: its index is its position among the ProcessorCore entries, so
 * getCoreAffinityMask and getCoreIndex must skip the other entries alike to agree. The constructor
 * also registers the object as the singleton, and the destructor withdraws it.
 */
#include "engine_cpp/1-threads/CpuTopology.h"

#include "engine_cpp/1-debug/VantuAssert.h"
#include "platform/Thread.h"

namespace Vantu {

struct CpuTopology::Impl
{
    explicit Impl(const char* sysfsCpuRoot)
    {
        // The call without a buffer asks for the count, the next one fills the array. A failed
        // fill leaves a count of 0, so the queries find no core.
        uint32_t count = 0;
        plat::getLogicalProcessorInformation(nullptr, &count, sysfsCpuRoot);
        m_entries = new plat::LogicalProcessorInfo[count ? count : 1];
        if (!plat::getLogicalProcessorInformation(m_entries, &count, sysfsCpuRoot))
            count = 0;
        m_count = count;
    }
    ~Impl()
    {
        delete[] m_entries;
        m_entries = nullptr;
        m_count = 0;
    }

    uint32_t m_count = 0;
    plat::LogicalProcessorInfo* m_entries = nullptr;
};

CpuTopology* CpuTopology::s_singleton = nullptr;

CpuTopology::CpuTopology() : CpuTopology("/sys/devices/system/cpu") {}

CpuTopology::CpuTopology(const char* sysfsCpuRoot) : m_impl(new Impl(sysfsCpuRoot))
{
    VANTU_ASSERT(s_singleton == nullptr);
    s_singleton = this;
}

CpuTopology::~CpuTopology()
{
    delete m_impl;
    m_impl = nullptr;
    if (s_singleton == this)
        s_singleton = nullptr;
}

uint32_t CpuTopology::getCoreCount() const
{
    uint32_t cores = 0;
    for (uint32_t i = 0; i < m_impl->m_count; ++i)
    {
        if (m_impl->m_entries[i].relationship == plat::ProcessorRelationship::ProcessorCore)
            ++cores;
    }
    return cores;
}

uint64_t CpuTopology::getCoreAffinityMask(uint32_t coreIndex) const
{
    const uint64_t processMask = plat::getProcessAffinityMask();
    uint32_t core = 0;
    for (uint32_t i = 0; i < m_impl->m_count; ++i)
    {
        const plat::LogicalProcessorInfo& e = m_impl->m_entries[i];
        if (e.relationship != plat::ProcessorRelationship::ProcessorCore)
            continue;
        // The result is also 0 when the process may use none of this core's processors.
        if (core == coreIndex)
            return e.processorMask & processMask;
        ++core;
    }
    return 0;
}

int32_t CpuTopology::getCoreIndex(uint64_t mask) const
{
    int32_t found = -1;
    int32_t core = 0;
    for (uint32_t i = 0; i < m_impl->m_count; ++i)
    {
        const plat::LogicalProcessorInfo& e = m_impl->m_entries[i];
        if (e.relationship != plat::ProcessorRelationship::ProcessorCore)
            continue;
        if (e.processorMask & mask)
        {
            // A second core met: with cores 0x3 and 0xC, mask 0x4 gives 1, but 0x6 gives -1.
            if (found != -1)
                return -1;
            found = core;
        }
        ++core;
    }
    return found;
}

} // namespace Vantu
