// The compressed-file loader over arbitrary files: the 4-byte stored size and the LZ block after
// it both come from the file. Served from memory by a file manager of its own, so every input
// costs no disk work. A loaded file must hold exactly the size it claims.

#include "engine_cpp/1-files/FileMgr.h"
#include "rs/ResourceHelpers.h"
#include "rs/Trace.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

class MemoryFileMgr : public Vantu::FileMgr
{
public:
    void init() override { m_initialized = true; }
    void close() override {}
    using FileMgr::exists;
    using FileMgr::loadFile;
    bool exists(const char*) override { return true; }
    uint8_t* loadFile(const char*, uint32_t* size) override
    {
        uint8_t* copy = static_cast<uint8_t*>(malloc(m_size + 1));
        if (m_size)
            memcpy(copy, m_data, m_size);
        copy[m_size] = 0;
        *size = static_cast<uint32_t>(m_size);
        return copy;
    }
    void freeFileData(void* data) override { free(data); }

    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    static MemoryFileMgr* files = [] {
        rs::traceHook = [](const char*) {}; // refusals are expected here
        return new MemoryFileMgr();
    }();
    files->m_data = data;
    files->m_size = size;
    rs::UnpackedFile f = rs::loadCompressedFile("input.lz");
    if (f.ok())
    {
        if (size < rs::kStoredSizeBytes || f.size != rs::readStoredSize(data) || !f.data)
            __builtin_trap();
        if (f.size > rs::maxStoredSize(size - rs::kStoredSizeBytes))
            __builtin_trap();
        // Every byte handed out was written (MemorySanitizer-free check: touch them all).
        volatile uint8_t sum = 0;
        for (uint64_t i = 0; i < f.size; ++i)
            sum = sum + f.data[i];
    }
    else if (f.data || f.file || f.size)
        __builtin_trap();
    f.release();
    return 0;
}
