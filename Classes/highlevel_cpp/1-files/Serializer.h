#pragma once
// A two-way stream over a file: one routine written against it writes a structure (opened for
// writing) and reads it back (opened for reading), value by value in host order, with no names
// or tags. Every operation reports whether it did its whole work: a short read, a failed write
// or a serializer that is not open answers false.

#include "engine_cpp/1-files/File.h"
#include "highlevel_cpp/1-texts/StringHash.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Vantu {

// A 32-byte text buffer, always terminated.
struct FixedString
{
    static constexpr uint32_t kCapacity = 32;

    char m_text[kCapacity] = {};

    // At most 31 characters, then a terminator.
    void assign(const char* text);
    const char* c_str() const { return m_text; }
};

class Serializer
{
public:
    Serializer() = default;
    ~Serializer();
    Serializer(const Serializer&) = delete;
    Serializer& operator=(const Serializer&) = delete;

    // Reads the file's content from the given offset; returns the bytes actually skipped.
    uint32_t openForRead(File* file, uint32_t sizeToSkip);
    // Writes into a file open for writing; misuse leaves the serializer closed.
    void openForWrite(File* file);
    void close();
    bool isReading() const;
    bool isOpen() const { return m_readFile || m_writeFile; }

    bool serialize(bool& value);
    bool serialize(int8_t& value) { return serializeValue(value); }
    bool serialize(uint8_t& value) { return serializeValue(value); }
    bool serialize(int16_t& value) { return serializeValue(value); }
    bool serialize(uint16_t& value) { return serializeValue(value); }
    bool serialize(int32_t& value) { return serializeValue(value); }
    bool serialize(uint32_t& value) { return serializeValue(value); }
    bool serialize(float& value) { return serializeValue(value); }
    bool serialize(int64_t& value) { return serializeValue(value); }
    bool serialize(uint64_t& value) { return serializeValue(value); }
    bool serialize(double& value) { return serializeValue(value); }
    // n values back to back, no count.
    bool serialize(bool* values, uint32_t count);
    bool serialize(int8_t* values, uint32_t count) { return serializeArray(values, count); }
    bool serialize(uint8_t* values, uint32_t count) { return serializeArray(values, count); }
    bool serialize(int16_t* values, uint32_t count) { return serializeArray(values, count); }
    bool serialize(uint16_t* values, uint32_t count) { return serializeArray(values, count); }
    bool serialize(int32_t* values, uint32_t count) { return serializeArray(values, count); }
    bool serialize(uint32_t* values, uint32_t count) { return serializeArray(values, count); }
    bool serialize(float* values, uint32_t count) { return serializeArray(values, count); }
    bool serialize(int64_t* values, uint32_t count) { return serializeArray(values, count); }
    bool serialize(uint64_t* values, uint32_t count) { return serializeArray(values, count); }
    bool serialize(double* values, uint32_t count) { return serializeArray(values, count); }
    // A uint32 length and the bytes; a length beyond what remains is refused.
    bool serialize(std::string& text);
    // The whole 32-byte buffer; a read buffer is terminated in its last byte.
    bool serialize(FixedString& text);
    bool serialize(StringHash& hash);
    bool serializeBytes(void* data, uint32_t count);

    // Write-only forms.
    bool write(const std::string& text);
    bool write(const FixedString& text);
    bool write(const void* data, uint32_t count);

private:
    bool readBytes(void* out, uint32_t count);
    bool writeBytes(const void* data, uint32_t count);

    template <typename T>
    bool serializeValue(T& value)
    {
        static_assert(isLittleEndian, "values are stored little-endian");
        return m_reading ? readBytes(&value, sizeof(T)) : writeBytes(&value, sizeof(T));
    }
    template <typename T>
    bool serializeArray(T* values, uint32_t count)
    {
        const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(T);
        if (bytes > UINT32_MAX)
            return false;
        return serializeBytes(values, static_cast<uint32_t>(bytes));
    }

    bool m_reading = false;
    File* m_writeFile = nullptr;
    std::unique_ptr<FileReader> m_readFile;
};

// A version number in front of serialized data; a mismatch is reported and refused.
class SerializerVersion
{
public:
    SerializerVersion(const char* name, int32_t number) : m_number(number), m_name(name) {}

    bool serialize(Serializer& serializer) const;

    int32_t getNumber() const { return m_number; }
    const char* getName() const { return m_name; }

private:
    int32_t m_number;
    const char* m_name;
};

} // namespace Vantu
