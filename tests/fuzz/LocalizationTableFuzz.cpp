// The localisation-table parser over arbitrary file contents, and the UTF-8 decoder over what
// it stores.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_win32/1-texts/WinTextMgr.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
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
    if (size > (1u << 20))
        return 0;

    // Exactly sized and terminated, as the file manager hands a file over.
    char* content = new char[size + 1];
    if (size)
        memcpy(content, data, size);
    content[size] = 0;
    Vantu::WinTextMgr::Table table;
    const uint32_t offset = Vantu::WinTextMgr::parseTable(content, static_cast<uint32_t>(size), table);
    if (offset > size)
        __builtin_trap();
    delete[] content;

    for (const auto& entry : table)
    {
        if (entry.first.find('\0') != std::string::npos)
            __builtin_trap();
        const char* value = entry.second.c_str();
        const int32_t units = Vantu::TextMgr::decodeUTF8ToWide(value, nullptr, 0);
        std::vector<char16_t> wide(static_cast<size_t>(units) + 1);
        Vantu::TextMgr::decodeUTF8ToWide(value, wide.data(), units + 1);
        std::vector<char> back(static_cast<size_t>(units) * 3 + 1);
        Vantu::TextMgr::encodeWideToUTF8(wide.data(), back.data(), static_cast<int32_t>(back.size()));
    }
    return 0;
}
