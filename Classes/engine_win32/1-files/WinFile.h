#pragma once
// A file on disk through a buffered stream.

#include "engine_cpp/1-files/File.h"

#include <cstdio>

namespace Vantu {

class WinFile : public File
{
public:
    WinFile(const std::string& path, bool resolve);
    ~WinFile() override;

    uint32_t getSize() override;
    bool isOpen() override { return m_stream != nullptr; }
    // Opens for reading, with a 1 MiB stream buffer when asked; 0 on success.
    int32_t open(bool largeBuffer) override;
    bool openForWrite(int32_t access) override;
    bool flush() override;
    bool close() override;
    uint32_t read(uint8_t* out, uint32_t count) override;
    int32_t write(const uint8_t* data, uint32_t count) override;
    void seek(uint32_t offset) override;

private:
    // The size of the open stream; false when it cannot be taken.
    bool measureStream();

    FILE* m_stream;
    uint8_t* m_streamBuffer;
};

} // namespace Vantu
