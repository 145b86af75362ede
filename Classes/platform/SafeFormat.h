#pragma once
// Text built inside a signal handler: appends into a buffer the caller owns, with no allocation,
// no lock and no locale, so a crash inside the allocator or stdio cannot deadlock it. What does
// not fit is dropped; the text stays terminated.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace plat {

class SafeText
{
public:
    // capacity counts the terminator; a capacity of 0 takes nothing.
    SafeText(char* buffer, size_t capacity);

    SafeText& add(std::string_view text);
    SafeText& add(const char* text);
    SafeText& addChar(char c);
    SafeText& addSigned(int64_t value);
    SafeText& addUnsigned(uint64_t value);
    // Lower-case digits, no prefix.
    SafeText& addHex(uint64_t value);
    // As printf's %p: "0x" and lower-case digits, "(nil)" for null.
    SafeText& addPointer(const void* pointer);
    // As printf's %f: six decimals, "inf", "nan" and their signs.
    SafeText& addFixed(double value);
    // Ends a line: a line feed behind the text, or in place of its last character when the
    // buffer is full, so a cut line still ends its line.
    SafeText& endLine();

    const char* c_str() const { return m_buffer; }
    size_t size() const { return m_size; }
    std::string_view view() const { return std::string_view(m_buffer, m_size); }
    // Something was dropped for lack of room.
    bool truncated() const { return m_truncated; }
    void clear();

private:
    char* m_buffer;
    size_t m_capacity;
    size_t m_size = 0;
    bool m_truncated = false;
};

// The whole of data to the descriptor, through short writes and interruptions; false on an
// error. Safe in a signal handler.
bool writeAll(int fd, const char* data, size_t size);

} // namespace plat
