/*
 * Fills fields from a binary stream as the visitor walks them, taking each value at the reader's
 * cursor. A successful begin must come before the visit; end then detaches the source and returns
 * the verdict. The visits share one failure flag: once it is set, the cursor stands at the end and
 * later reads leave their targets alone, so the walk can unwind without checks of its own.
 */
#include "highlevel_cpp/1-reflect/ReadBin.h"

#include <climits>

namespace Vantu {

bool ReadBin::begin(FileReader& reader, ClassesSet* classes)
{
    m_classes = classes ? classes : ClassesSet::getDefault();
    File* file = reader.getFile();
    if (!file || !file->getContent())
    {
        VANTU_ASSERT_CAT(kAssertCategoryEngineData, false, "ERROR : ReadBin::deserialize, unable to open file @ %s \n",
                         file ? file->getPath() : "");
        return false;
    }
    m_source = &reader;
    m_failed = false;
    return true;
}

bool ReadBin::end()
{
    m_source = nullptr;
    return !m_failed;
}

uint32_t ReadBin::remaining() const
{
    // An offset at or past the size must stop here, as the unsigned subtraction below would wrap.
    if (!m_source || m_source->getOffset() >= m_source->getSize())
        return 0;
    return m_source->getSize() - m_source->getOffset();
}

void ReadBin::fail()
{
    m_failed = true;
    if (const uint32_t rest = remaining())
        m_source->skip(rest);
}

void ReadBin::reportShortRead(uint32_t wanted, uint32_t rest)
{
    // The offset is rebuilt from what was left: size 10 with 2 bytes left gives offset 8.
    const uint32_t size = m_source->getSize();
    VANTU_REPORT(-1, "m_offset + sizeof(T) <= m_size", "A value of %u bytes at offset %u of %u", wanted, size - rest,
                 size);
}

void ReadBin::visitBool(bool& value, const char*, const AttributeList*)
{
    uint8_t byte = value ? 1 : 0;
    const bool wasFailed = m_failed;
    readValue(byte);
    if (!wasFailed && !m_failed)
        value = byte != 0;
}

void ReadBin::visitString(std::string& value, const char*, const AttributeList*)
{
    uint32_t length = 0;
    readValue(length);
    if (m_failed)
        return;
    // Tested before the resize, so a broken length cannot cause a huge allocation and value stays
    // as it was.
    if (length > remaining())
    {
        VANTU_ASSERT_CAT(kAssertCategoryEngineData, length <= remaining(),
                         "A text of %u bytes is longer than the %u bytes left", length, remaining());
        fail();
        return;
    }
    value.resize(length);
    if (length > 0)
        m_source->readBytes(value.data(), length);
}

int32_t ReadBin::beginVector(int32_t count, const char*, const AttributeList* attributes)
{
    uint32_t stored = static_cast<uint32_t>(count);
    visitU32(stored, "VectorSize", nullptr);
    (void)attributes;
    if (m_failed)
        return -1;
    // No stored element takes less than a byte, so a count above what remains is broken data.
    if (stored > remaining() || stored > static_cast<uint32_t>(INT32_MAX))
    {
        VANTU_ASSERT_CAT(kAssertCategoryEngineData, stored <= remaining(),
                         "A count of %u elements with only %u bytes left", stored, remaining());
        fail();
        return -1;
    }
    // May exceed the count passed in: for an array of 4 with 6 stored, visitArray drops the last
    // two. The -1 returned above makes the container visit skip its elements.
    return static_cast<int32_t>(stored);
}

Reflective* ReadBin::visitReflective(Reflective* object, const ClassDesc* desc, const char*, const AttributeList*)
{
    uint32_t reflectiveId = 0;
    readValue(reflectiveId);
    // Id 0 is a stored null pointer, not a failure.
    if (m_failed || reflectiveId == 0)
        return nullptr;
    if (object)
    {
        // An object held in place keeps its class: the stored one must be the same.
        const ClassDesc* cl = desc;
        if (!cl || reflectiveId != cl->getId())
        {
            VANTU_ASSERT(cl && reflectiveId == cl->getId());
            fail();
        }
        return nullptr;
    }
    const ClassDesc* found = checkedClass(m_classes, reflectiveId, desc);
    if (!found)
    {
        // The fields of an unknown class cannot be skipped: the format has no lengths.
        fail();
        return nullptr;
    }
    // The caller takes ownership and reads the object's fields next.
    Reflective* created = found->create();
    if (!created)
        fail();
    return created;
}

} // namespace Vantu
