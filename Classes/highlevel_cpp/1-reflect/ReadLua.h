#pragma once
// Reads a reflected object from Lua source: runs the text in a private, fenced Lua state and
// walks the resulting tables in the object's visit order. Missing fields keep their values; a
// missing vector table reads as empty; a vector's count is bounded by the entries its table
// really holds.

#include "extern/EASTL/VantuConfig.h"
#include "highlevel_cpp/1-lua/LuaScript.h"
#include "highlevel_cpp/1-reflect/Reflective.h"

#include <string>

namespace Vantu {

class ReadLua : public ReflectiveFunctor
{
public:
    ReadLua() : ReflectiveFunctor(true) {}

    // Runs the file (below root when given, else the data folder). Errors go to getError and,
    // with reportErrors, to an "Engine Data" assertion.
    bool loadFile(const char* path, const char* root, bool reportErrors);
    bool loadString(const char* text, size_t length, bool reportErrors);
    // setClassesSet, loadFile, the root visit under its name, closeScript; the result of
    // loadFile.
    template <ReflectiveClass T>
    static bool readObject(const char* path, T& object, const char* name, ClassesSet* classes, bool reportErrors,
                           const char* root = nullptr)
    {
        ReadLua reader;
        reader.setClassesSet(classes);
        const bool loaded = reader.loadFile(path, root, reportErrors);
        if (loaded)
            reader.visitStruct(object, name, nullptr);
        reader.closeScript();
        return loaded;
    }
    // The same from a text.
    template <ReflectiveClass T>
    static bool readObjectFromString(const char* text, T& object, const char* name, ClassesSet* classes,
                                     bool reportErrors, std::string* error = nullptr)
    {
        ReadLua reader;
        reader.setClassesSet(classes);
        const bool loaded = reader.loadString(text, 0, reportErrors);
        if (loaded)
            reader.visitStruct(object, name, nullptr);
        if (error)
            *error = reader.getError();
        reader.closeScript();
        return loaded;
    }

    void setClassesSet(ClassesSet* classes) { m_classes = classes ? classes : ClassesSet::getDefault(); }
    const std::string& getError() const { return m_error; }
    const std::string& getErrorPath() const { return m_errorPath; }
    void closeScript() { m_script.close(); }
    LuaScript& getScript() { return m_script; }

    void visitBool(bool& value, const char* name, const AttributeList* attributes) override;
    void visitU64(uint64_t& value, const char* name, const AttributeList* attributes) override;
    void visitI64(int64_t& value, const char* name, const AttributeList* attributes) override;
    void visitU32(uint32_t& value, const char* name, const AttributeList* attributes) override;
    void visitI32(int32_t& value, const char* name, const AttributeList* attributes) override;
    void visitU16(uint16_t& value, const char* name, const AttributeList* attributes) override;
    void visitI16(int16_t& value, const char* name, const AttributeList* attributes) override;
    void visitU8(uint8_t& value, const char* name, const AttributeList* attributes) override;
    void visitI8(int8_t& value, const char* name, const AttributeList* attributes) override;
    void visitFloat(float& value, const char* name, const AttributeList* attributes) override;
    void visitString(std::string& value, const char* name, const AttributeList* attributes) override;
    void visitStringHash(StringHash& value, const char* name, const AttributeList* attributes) override;
    int32_t beginVector(int32_t count, const char* name, const AttributeList* attributes) override;
    void endVector(const char* name) override;
    void beginElement(int32_t index) override;
    void beginIndexedObject(int32_t index) override;
    void endIndexedObject() override;
    bool beginObject(const ClassDesc* desc, const char* name, const AttributeList* attributes) override;
    void endObject(const char* name) override;
    Reflective* visitReflective(Reflective* object, const ClassDesc* desc, const char* name,
                                const AttributeList* attributes) override;

private:
    // The value of a named field, or of the current vector element; false when missing.
    template <typename T>
    bool fetch(const char* name, T& out);
    bool currentIndex(int64_t& index);
    // 8-, 16- and 32-bit integers: read as 32 bits, clamped into an integer range.
    bool readSigned(const char* name, const AttributeList* attributes, int32_t& out);
    bool readUnsigned(const char* name, const AttributeList* attributes, uint32_t& out);
    bool enterUnnamed();

    Vantu::fixed_vector<int32_t, 10> m_indexStack;
    Vantu::fixed_vector<bool, 10> m_enteredStack;
    LuaScript m_script;
    ClassesSet* m_classes = nullptr;
    std::string m_error;
    std::string m_errorPath;
};

} // namespace Vantu
