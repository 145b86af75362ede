// The localisation-table parser over arbitrary file contents, the key filter over the keys it
// stores, and the UTF-8 decoder over the values. The input's first line is the filter: the
// include pattern, then after a tab the exclude pattern; the rest is the file.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_win32/1-texts/WinTextMgr.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool quietAssert(int32_t*, const char*, int32_t, const char*, const char*, int32_t, const char*)
{
    return false;
}

// Longer first lines are taken as part of the file.
constexpr size_t kMaxFilterLine = 256;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (Vantu::setAssertHandler(quietAssert), true);
    (void)quiet;
    if (size > (1u << 20))
        return 0;

    std::vector<std::string> include;
    std::vector<std::string> exclude;
    const void* lineEnd = memchr(data, '\n', size < kMaxFilterLine ? size : kMaxFilterLine);
    if (lineEnd)
    {
        const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(lineEnd) - data);
        const std::string line(reinterpret_cast<const char*>(data), length);
        const size_t tab = line.find('\t');
        include.push_back(line.substr(0, tab));
        if (tab != std::string::npos)
            exclude.push_back(line.substr(tab + 1));
        data += length + 1;
        size -= length + 1;
    }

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

    std::vector<std::string> keys;
    Vantu::WinTextMgr::filterKeys(table, include, exclude, keys);
    if (keys.size() > table.size())
        __builtin_trap();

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
