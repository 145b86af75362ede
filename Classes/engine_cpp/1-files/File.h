#pragma once
// The engine's file object: a path-based resource read whole into memory, or a stream opened
// for reading, writing or appending; a read cursor over a loaded file; and the per-thread start
// and exit hooks that every engine thread runs around its entry.

#include "engine_cpp/1-debug/VantuAssert.h"
#include "engine_cpp/1-resources/Resource.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace Vantu {

enum FileAccess : int32_t
{
    FA_READ = 0,   // "rb"
    FA_WRITE = 1,  // "wb"
    FA_APPEND = 2, // "ab"
};

inline constexpr bool isLittleEndian = std::endian::native == std::endian::little;

class File : public PathBasedResource
{
public:
    // resolve: the full path is the file manager's full path of path, else path itself.
    File(const std::string& path, bool resolve);
    ~File() override;

    void load() override;
    void unload() override;

    virtual bool isLoaded() const { return m_content != nullptr; }
    virtual uint32_t getSize() { return m_size; }
    virtual bool isOpen()
    {
        VANTU_ASSERT(false);
        return false;
    }
    virtual int32_t open(bool /*largeBuffer*/)
    {
        VANTU_ASSERT(false);
        return -1;
    }
    virtual bool openForWrite(int32_t /*access*/)
    {
        VANTU_ASSERT(false);
        return false;
    }
    // Both report whether everything written so far reached the file.
    virtual bool flush() { return true; }
    virtual bool close()
    {
        VANTU_ASSERT(false);
        return false;
    }
    // Reads from the loaded content; returns the bytes copied, fewer at the end.
    virtual uint32_t read(uint8_t* out, uint32_t count);
    // 0 when every byte was written, -1 otherwise.
    virtual int32_t write(const uint8_t* /*data*/, uint32_t /*count*/)
    {
        VANTU_ASSERT(false);
        return -1;
    }
    virtual uint32_t getPosition() { return m_position; }
    // An offset past the end is reported and stops at the end.
    virtual void seek(uint32_t offset);

    // The path used on disk (the resource name stays the path as given).
    const char* getPath() const { return m_fullPath.c_str(); }
    const uint8_t* getContent(uint32_t* size = nullptr) const
    {
        if (size)
            *size = m_size;
        return m_content;
    }
    bool exists();
    bool isReadMode() const { return m_access == FA_READ; }

    // Typed access in host byte order. A value that does not fit before the end is reported;
    // the bytes that remain are consumed and the value is left as it was.
    template <typename T>
    void readValue(T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        const uint32_t readOffset = getPosition();
        const uint32_t fileSize = getSize();
        VANTU_ASSERT(readOffset + sizeof(T) <= fileSize);
        T read;
        if (readBytesChecked(reinterpret_cast<uint8_t*>(&read), sizeof(T)))
            value = read;
    }
    template <typename T>
    void writeValue(const T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        write(reinterpret_cast<const uint8_t*>(&value), sizeof(T));
    }
    uint32_t readU32()
    {
        uint32_t value = 0;
        readValue(value);
        return value;
    }
    void writeU32(uint32_t value) { writeValue(value); }

    // A uint32 length, then that many bytes. A length longer than what remains is reported;
    // the text is then empty and the rest of the file is consumed.
    void readStdString(std::string& out);
    void writeStdString(const std::string& text);

    // Reads in read mode, writes otherwise.
    template <typename T>
    void serialize(T& value)
    {
        if (isReadMode())
            readValue(value);
        else
            writeValue(value);
    }
    template <typename T>
    void serialize(T* values, uint32_t count)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(T);
        if (isReadMode())
        {
            const uint32_t readOffset = getPosition();
            const uint32_t fileSize = getSize();
            VANTU_ASSERT(readOffset + bytes <= fileSize);
            if (bytes <= UINT32_MAX)
                readBytesChecked(reinterpret_cast<uint8_t*>(values), static_cast<uint32_t>(bytes));
        }
        else if (bytes <= UINT32_MAX)
            write(reinterpret_cast<const uint8_t*>(values), static_cast<uint32_t>(bytes));
    }
    void serialize(std::string& text)
    {
        if (isReadMode())
            readStdString(text);
        else
            writeStdString(text);
    }
    void serializeBool(bool& value);

    // 1, 4 and 8-byte values stored in the given order.
    template <typename T>
    T readOrdered(bool dataIsLittleEndian)
    {
        static_assert(sizeof(T) == 1 || sizeof(T) == 4 || sizeof(T) == 8);
        const uint32_t readOffset = getPosition();
        const uint32_t fileSize = getSize();
        // Tested without the unsigned wrap, so a file shorter than the value is reported too.
        if (static_cast<uint64_t>(readOffset) + sizeof(T) > fileSize)
        {
            VANTU_REPORT(-1, "readOffset <= fileSize - sizeof(T)");
        }
        T value{};
        readBytesChecked(reinterpret_cast<uint8_t*>(&value), sizeof(T));
        if (dataIsLittleEndian != isLittleEndian)
        {
            uint8_t* bytes = reinterpret_cast<uint8_t*>(&value);
            for (size_t i = 0; i < sizeof(T) / 2; ++i)
                std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
        }
        return value;
    }
    float readFloatOrdered(bool dataIsLittleEndian)
    {
        return std::bit_cast<float>(readOrdered<uint32_t>(dataIsLittleEndian));
    }
    double readDoubleOrdered(bool dataIsLittleEndian)
    {
        return std::bit_cast<double>(readOrdered<uint64_t>(dataIsLittleEndian));
    }
    char readChar()
    {
        char c = 0;
        read(reinterpret_cast<uint8_t*>(&c), 1);
        return c;
    }
    // Up to a 0 byte (consumed, not kept), the end, or maxLength characters (0: no limit).
    std::string readCString(uint32_t maxLength);

    // Reads of the loaded content. Past the end they are reported, give 0 and stop at the end.
    uint8_t readByteUnchecked();
    uint32_t readU32BigEndian();
    uint32_t readU32Raw()
    {
        uint32_t value = 0;
        read(reinterpret_cast<uint8_t*>(&value), 4);
        return value;
    }

    void writeCString(const char* text)
    {
        write(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(strlen(text)));
    }
    int32_t writeData(const void* data, uint32_t count) { return write(static_cast<const uint8_t*>(data), count); }

protected:
    // Reads count bytes when that many remain; otherwise consumes what remains and fails.
    bool readBytesChecked(uint8_t* out, uint32_t count);
    uint32_t remaining()
    {
        const uint32_t size = getSize();
        const uint32_t position = getPosition();
        return position < size ? size - position : 0;
    }

    std::string m_fullPath;
    uint8_t* m_content;
    uint32_t m_size;
    uint32_t m_position;
    int32_t m_access;
};

// A read cursor over a loaded file.
class FileReader
{
public:
    explicit FileReader(File* file);

    // A value that does not fit is reported and left as it was; what remains is consumed.
    // Returns the bytes consumed.
    template <typename T>
    uint32_t read(T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        VANTU_ASSERT(m_offset + sizeof(T) <= m_size);
        if (m_offset + sizeof(T) > m_size)
        {
            const uint32_t rest = m_size - m_offset;
            m_offset = m_size;
            return rest;
        }
        return readBytes(&value, sizeof(T));
    }
    // Copies min(count, what remains); returns the bytes copied.
    uint32_t readBytes(void* out, uint32_t count);
    // A length longer than what remains is reported; the text is then empty and the rest consumed.
    void readStdString(std::string& out);
    uint32_t skip(uint32_t sizeToSkip);

    uint32_t getOffset() const { return m_offset; }
    uint32_t getSize() const { return m_size; }
    File* getFile() const { return m_file; }

private:
    File* m_file;
    uint32_t m_offset;
    uint32_t m_size;
};

// On the new thread, before its entry: registers it with the profiler when one exists, then
// seeds the thread's random generator with its id.
void onThreadStart(const char* threadName);
// On the same thread, after its entry returned.
void onThreadExit();

} // namespace Vantu
