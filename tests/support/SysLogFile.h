#pragma once
// The process-wide log file, opened for one test and closed again when the test ends, so that
// a later test in the same process finds no file open and can open its own.

#include "engine_cpp/2-application/Application.h"

#include <cstdio>
#include <string>

namespace vtest {

class SysLogFile
{
public:
    explicit SysLogFile(const std::string& path) : m_opened(Vantu::openSysLogFile(path.c_str(), false)) {}
    ~SysLogFile()
    {
        if (m_opened && Vantu::g_SysLogFile)
        {
            fclose(Vantu::g_SysLogFile);
            Vantu::g_SysLogFile = nullptr;
        }
    }
    SysLogFile(const SysLogFile&) = delete;
    SysLogFile& operator=(const SysLogFile&) = delete;

    bool isOpen() const { return m_opened; }

private:
    bool m_opened;
};

} // namespace vtest
