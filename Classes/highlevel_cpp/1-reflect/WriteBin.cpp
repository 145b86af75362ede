/*
 * Brackets one visit of an object with its destination file: begin checks and stores the file, the
 * visit callbacks push their bytes through writeBytes, and end lets go of the file and reports the
 * result. A failed write only sets m_failed, so the visit runs on to its end and the error shows
 * up there.
 */
#include "highlevel_cpp/1-reflect/WriteBin.h"

namespace Vantu {

bool WriteBin::begin(File& file, ClassesSet* classes)
{
    m_classes = classes ? classes : ClassesSet::getDefault();
    if (!file.isOpen() || file.isReadMode())
    {
        VANTU_ASSERT_CAT(kAssertCategoryEngineData, false,
                         "ERROR : WriteBin::Serialize, file is not opened for writing @ %s \n", file.getPath());
        return false;
    }
    m_destination = &file;
    m_failed = false;
    return true;
}

bool WriteBin::end()
{
    m_destination = nullptr;
    return !m_failed;
}

void WriteBin::writeBytes(const void* data, uint32_t count)
{
    // Without a destination, before begin or after end, bytes are dropped and no failure is
    // recorded.
    if (!m_destination || count == 0)
        return;
    if (m_destination->write(static_cast<const uint8_t*>(data), count) != 0)
        m_failed = true;
}

void WriteBin::visitBool(bool& value, const char*, const AttributeList*)
{
    const uint8_t byte = value ? 1 : 0;
    writeValue(byte);
}

void WriteBin::visitString(std::string& value, const char*, const AttributeList*)
{
    // No terminator is written, so zeros inside the text survive: "ab" becomes 2 0 0 0 and then
    // the two letters.
    const uint32_t length = static_cast<uint32_t>(value.size());
    writeValue(length);
    writeBytes(value.data(), length);
}

int32_t WriteBin::beginVector(int32_t count, const char*, const AttributeList*)
{
    uint32_t stored = static_cast<uint32_t>(count);
    visitU32(stored, "VectorSize", nullptr);
    return count;
}

Reflective* WriteBin::visitReflective(Reflective* object, const ClassDesc* desc, const char*, const AttributeList*)
{
    const uint32_t reflectiveId = desc ? desc->getId() : 0;
    if (desc)
        VANTU_ASSERT(reflectiveId != 0);
    writeValue(reflectiveId);
    return object;
}

} // namespace Vantu
