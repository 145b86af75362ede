/*
 * Moves values between memory and a File as raw bytes in the machine's own byte order, in the
 * direction fixed by the open call. The serialize functions serve both ways, so reading has to
 * repeat the calls of writing in the same order and with the same types; the stream does not mark
 * what comes next. readBytes and writeBytes answer false when no file is open for their direction
 * or the bytes cannot all be moved, and the callers pass that on.
 */
#include "highlevel_cpp/1-files/Serializer.h"

#include "engine_cpp/1-texts/StringUtils.h"

namespace Vantu {

void FixedString::assign(const char* text)
{
    copyString(m_text, text ? text : "", kCapacity);
}

Serializer::~Serializer()
{
    close();
}

uint32_t Serializer::openForRead(File* file, uint32_t sizeToSkip)
{
    if (!VANTU_VERIFY(!m_readFile && !m_writeFile))
        return 0;
    if (!VANTU_VERIFY(file))
        return 0;
    m_readFile = std::make_unique<FileReader>(file);
    m_reading = true;
    return m_readFile->skip(sizeToSkip);
}

void Serializer::openForWrite(File* file)
{
    if (!VANTU_VERIFY(!m_readFile && !m_writeFile))
        return;
    // A file that cannot take the writes is not kept: later calls then answer false.
    if (!VANTU_VERIFY(file && file->isOpen() && !file->isReadMode()))
        return;
    m_writeFile = file;
    m_reading = false;
}

void Serializer::close()
{
    m_readFile.reset();
    // The File itself is not closed here, only forgotten.
    m_writeFile = nullptr;
}

bool Serializer::isReading() const
{
    VANTU_ASSERT(m_readFile || m_writeFile);
    return m_reading;
}

bool Serializer::readBytes(void* out, uint32_t count)
{
    if (!m_readFile)
        return false;
    const uint32_t m_offset = m_readFile->getOffset();
    const uint32_t m_size = m_readFile->getSize();
    // Summed in 64 bits, so a huge count cannot wrap round and pass the test.
    if (static_cast<uint64_t>(m_offset) + count > m_size)
    {
        // What remains is copied; the rest of the value keeps its bytes.
        VANTU_REPORT(-1, "m_offset + sizeof(T) <= m_size");
        m_readFile->readBytes(out, count);
        return false;
    }
    return m_readFile->readBytes(out, count) == count;
}

bool Serializer::writeBytes(const void* data, uint32_t count)
{
    if (!m_writeFile)
        return false;
    if (count == 0)
        return true;
    return m_writeFile->write(static_cast<const uint8_t*>(data), count) == 0;
}

bool Serializer::serialize(bool& value)
{
    uint8_t byte = value ? 1 : 0;
    if (!serializeValue(byte))
        return false;
    // One byte is stored; on reading, anything but 0 counts as true.
    if (m_reading)
        value = byte != 0;
    return true;
}

bool Serializer::serialize(bool* values, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        if (!serialize(values[i]))
            return false;
    }
    return true;
}

bool Serializer::serialize(std::string& text)
{
    if (!m_reading)
        return write(text);
    uint32_t length = 0;
    if (!serializeValue(length))
        return false;
    const uint32_t left = m_readFile->getSize() - m_readFile->getOffset();
    // The length is checked before resize, so damaged data cannot demand up to 4 GB. Skipping to
    // the end makes later reads of values fail too, instead of taking text bytes for them, and the
    // caller's text is unchanged.
    if (length > left)
    {
        VANTU_ASSERT_CAT(kAssertCategoryEngineData, length <= left, "A text of %u bytes with only %u bytes left",
                         length, left);
        m_readFile->skip(left);
        return false;
    }
    text.resize(length);
    return length == 0 || readBytes(text.data(), length);
}

bool Serializer::serialize(FixedString& text)
{
    const bool ok = serializeBytes(text.m_text, FixedString::kCapacity);
    // Set even after a failed read, so the text ends within its array whatever the bytes were.
    if (m_reading)
        text.m_text[FixedString::kCapacity - 1] = 0;
    return ok;
}

bool Serializer::serialize(StringHash& hash)
{
    uint32_t value = hash.getValue();
    if (!serializeValue(value))
        return false;
    if (m_reading)
        hash = StringHash(value);
    return true;
}

bool Serializer::serializeBytes(void* data, uint32_t count)
{
    return m_reading ? readBytes(data, count) : writeBytes(data, count);
}

bool Serializer::write(const std::string& text)
{
    if (!VANTU_VERIFY(!m_reading))
        return false;
    // Four bytes of length, then the text without a terminator: "abc" takes 7 bytes, an empty text
    // 4.
    const uint32_t length = static_cast<uint32_t>(text.size());
    return writeBytes(&length, sizeof(length)) && writeBytes(text.data(), length);
}

bool Serializer::write(const FixedString& text)
{
    if (!VANTU_VERIFY(!m_reading))
        return false;
    return writeBytes(text.m_text, FixedString::kCapacity);
}

bool Serializer::write(const void* data, uint32_t count)
{
    if (!VANTU_VERIFY(!m_reading))
        return false;
    return writeBytes(data, count);
}

bool SerializerVersion::serialize(Serializer& serializer) const
{
    int32_t number = m_number;
    if (!serializer.serialize(number))
        return false;
    if (!serializer.isReading())
        return true;
    // Only an exact match is accepted, older and newer alike: with 3 expected, a stored 2 gives
    // false. The number has been consumed by then, so the stream stands behind it.
    if (number != m_number)
    {
        VANTU_ASSERT(number == m_number, "%s Wrong version number: expected %d but found %d", m_name, m_number, number);
        return false;
    }
    return true;
}

} // namespace Vantu
