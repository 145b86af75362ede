#pragma once
// Reads a reflected object from the compact binary stream: the fields back to back in visit
// order, little-endian, no names, tags or padding. Counts and lengths are bounded by the bytes
// that remain; a short read, an impossible count or an unknown class stops the read and makes
// deserialize fail (the fields read so far keep their values).

#include "engine_cpp/1-files/File.h"
#include "highlevel_cpp/1-reflect/Reflective.h"

namespace Vantu {

class ReadBin : public ReflectiveFunctor
{
public:
    ReadBin() : ReflectiveFunctor(true) {}

    // Visits root from the reader's position. False when the file has no content or the data
    // was short or broken.
    template <ReflectiveClass T>
    static bool deserialize(FileReader& reader, T& root, ClassesSet* classes = nullptr)
    {
        ReadBin functor;
        if (!functor.begin(reader, classes))
            return false;
        functor.visitStruct(root, "", nullptr);
        return functor.end();
    }

    void visitBool(bool& value, const char* name, const AttributeList* attributes) override;
    void visitU64(uint64_t& value, const char*, const AttributeList*) override { readValue(value); }
    void visitI64(int64_t& value, const char*, const AttributeList*) override { readValue(value); }
    void visitU32(uint32_t& value, const char*, const AttributeList*) override { readValue(value); }
    void visitI32(int32_t& value, const char*, const AttributeList*) override { readValue(value); }
    void visitU16(uint16_t& value, const char*, const AttributeList*) override { readValue(value); }
    void visitI16(int16_t& value, const char*, const AttributeList*) override { readValue(value); }
    void visitU8(uint8_t& value, const char*, const AttributeList*) override { readValue(value); }
    void visitI8(int8_t& value, const char*, const AttributeList*) override { readValue(value); }
    void visitFloat(float& value, const char*, const AttributeList*) override { readValue(value); }
    void visitString(std::string& value, const char* name, const AttributeList* attributes) override;
    int32_t beginVector(int32_t count, const char* name, const AttributeList* attributes) override;
    void endVector(const char*) override {}
    void beginIndexedObject(int32_t) override {}
    void endIndexedObject() override {}
    bool beginObject(const ClassDesc*, const char*, const AttributeList*) override { return true; }
    void endObject(const char*) override {}
    Reflective* visitReflective(Reflective* object, const ClassDesc* desc, const char* name,
                                const AttributeList* attributes) override;

    bool hasFailed() const { return m_failed; }
    // Bytes left in the source (0 without one).
    uint32_t remaining() const;

protected:
    bool stopsReading() const override { return m_failed; }

private:
    bool begin(FileReader& reader, ClassesSet* classes);
    bool end();
    // Marks the read as failed and moves the cursor to the end, so nothing more is read.
    void fail();

    template <typename T>
    void readValue(T& value)
    {
        static_assert(isLittleEndian, "the stream is little-endian");
        if (m_failed || !m_source)
            return;
        const uint32_t rest = remaining();
        if (rest < sizeof(T))
        {
            // The low bytes that remain are copied; the others keep their value.
            reportShortRead(static_cast<uint32_t>(sizeof(T)), rest);
            m_source->readBytes(&value, rest);
            fail();
            return;
        }
        m_source->readBytes(&value, sizeof(T));
    }
    void reportShortRead(uint32_t wanted, uint32_t rest);

    ClassesSet* m_classes = nullptr;
    FileReader* m_source = nullptr;
    bool m_failed = false;
};

} // namespace Vantu
