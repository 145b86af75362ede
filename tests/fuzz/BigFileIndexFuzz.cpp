// The big-file index reader over arbitrary bytes: the first 8 bytes give the data file's size
// (little-endian), the rest is the index. Accepted entries must lie inside the data file.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-files/BigFileMgr.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

bool quietAssert(int32_t*, const char*, int32_t, const char*, const char*, int32_t, const char*)
{
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (Vantu::setAssertHandler(quietAssert), true);
    (void)quiet;
    if (size < 8)
        return 0;
    uint64_t dataSize = 0;
    for (int i = 0; i < 8; ++i)
        dataSize |= static_cast<uint64_t>(data[i]) << (8 * i);

    Vantu::BigFileMgr::BigFileDatabase db;
    std::string error;
    if (!db.readIndex(data + 8, size - 8, dataSize, &error))
    {
        // A refusal always says why.
        if (error.empty())
            __builtin_trap();
        return 0;
    }
    for (const auto& [hash, entry] : db.m_entries)
    {
        (void)hash;
        if (entry.m_offset > dataSize || entry.m_size > dataSize - entry.m_offset ||
            entry.m_offset + entry.m_size > UINT32_MAX)
            __builtin_trap();
    }
    // What is read back writes the same entries again.
    const std::vector<uint8_t> again = db.writeIndex();
    Vantu::BigFileMgr::BigFileDatabase copy;
    if (!copy.readIndex(again.data(), again.size(), dataSize, nullptr) || copy.m_entries.size() != db.m_entries.size())
        __builtin_trap();
    return 0;
}
