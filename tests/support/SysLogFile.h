#pragma once
// The process-wide system log in a test: a test that opens it puts it back as it found it, so
// that later tests in the same process start from a closed log (TestMain checks this).

#include "engine_cpp/2-application/Application.h"

#include <string>

namespace vtest {

// Closes whatever the test opened when it goes.
class SysLogReset
{
public:
    SysLogReset() = default;
    ~SysLogReset() { Vantu::closeSysLog(); }
    SysLogReset(const SysLogReset&) = delete;
    SysLogReset& operator=(const SysLogReset&) = delete;
};

// The log file opened (not verbose) for the guard's lifetime.
class SysLogFile : public SysLogReset
{
public:
    explicit SysLogFile(const std::string& path) : m_opened(Vantu::openSysLogFile(path.c_str(), false)) {}
    bool isOpen() const { return m_opened; }

private:
    bool m_opened;
};

} // namespace vtest
