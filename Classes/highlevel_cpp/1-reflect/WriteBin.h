#pragma once
// Writes a reflected object as the compact binary stream that ReadBin reads: the fields back to
// back in visit order, little-endian, no names, tags or padding; a vector is a uint32 count and
// its elements; a polymorphic object is its uint32 class id (0 for none) and its fields.

#include "engine_cpp/1-files/File.h"
#include "highlevel_cpp/1-reflect/Reflective.h"

namespace Vantu {

class WriteBin : public ReflectiveFunctor
{
public:
    WriteBin() : ReflectiveFunctor(false) {}

    // Writes root into a file open for writing. False when the file is not open for writing
    // or a write failed.
    template <ReflectiveClass T>
    static bool Serialize(File& file, T& root, ClassesSet* classes = nullptr)
    {
        WriteBin functor;
        if (!functor.begin(file, classes))
            return false;
        functor.visitStruct(root, "", nullptr);
        return functor.end();
    }

    void visitBool(bool& value, const char* name, const AttributeList* attributes) override;
    void visitU64(uint64_t& value, const char*, const AttributeList*) override { writeValue(value); }
    void visitI64(int64_t& value, const char*, const AttributeList*) override { writeValue(value); }
    void visitU32(uint32_t& value, const char*, const AttributeList*) override { writeValue(value); }
    void visitI32(int32_t& value, const char*, const AttributeList*) override { writeValue(value); }
    void visitU16(uint16_t& value, const char*, const AttributeList*) override { writeValue(value); }
    void visitI16(int16_t& value, const char*, const AttributeList*) override { writeValue(value); }
    void visitU8(uint8_t& value, const char*, const AttributeList*) override { writeValue(value); }
    void visitI8(int8_t& value, const char*, const AttributeList*) override { writeValue(value); }
    void visitFloat(float& value, const char*, const AttributeList*) override { writeValue(value); }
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

private:
    bool begin(File& file, ClassesSet* classes);
    bool end();
    void writeBytes(const void* data, uint32_t count);

    template <typename T>
    void writeValue(const T& value)
    {
        static_assert(isLittleEndian, "the stream is little-endian");
        writeBytes(&value, sizeof(T));
    }

    ClassesSet* m_classes = nullptr;
    File* m_destination = nullptr;
    bool m_failed = false;
};

} // namespace Vantu
