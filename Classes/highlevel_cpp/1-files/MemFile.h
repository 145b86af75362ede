#pragma once
// A file over a memory block: its own growing block, or a caller's block of fixed size.

#include "engine_cpp/1-files/File.h"

namespace Vantu {

class MemFile : public File
{
public:
    // An owned block of that capacity, empty.
    explicit MemFile(int32_t capacity);
    // The caller's block, neither grown nor freed; its whole size is content.
    MemFile(uint8_t* buffer, int32_t size);
    // A copy of the other's content in a block of its own.
    MemFile(const MemFile& other);
    MemFile& operator=(const MemFile&) = delete;
    ~MemFile() override;

    void load() override {}
    void unload() override {}
    bool isOpen() override { return m_isOpen; }
    // Memory files are opened for reading with FA_READ too.
    bool openForWrite(int32_t access) override;
    bool close() override
    {
        m_isOpen = false;
        return true;
    }
    uint32_t read(uint8_t* out, uint32_t count) override;
    // A write past a caller's block is reported, and only the bytes that fit are stored (-1).
    int32_t write(const uint8_t* data, uint32_t count) override;

    void reserve(int32_t capacity);
    void shrinkToFit();
    void freeBuffer();

    int32_t getCapacity() const { return m_capacity; }
    bool ownsBuffer() const { return m_ownsBuffer; }

private:
    bool m_ownsBuffer;
    bool m_isOpen;
    int32_t m_capacity;
};

} // namespace Vantu
