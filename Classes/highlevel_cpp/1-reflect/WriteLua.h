#pragma once
// Writes a reflected object as Lua source: assignments and table constructors, one entry per
// line, indented with TABs, in visit order. Everything written reads back as written: strings
// escape their control characters, names that are not Lua identifiers are bracketed, floats are
// written in their shortest exact form and non-finite ones as expressions, and a vector inside
// a vector gets a table of its own.

#include "engine_cpp/1-files/File.h"
#include "highlevel_cpp/1-reflect/Reflective.h"

#include <string>
#include <string_view>

namespace Vantu {

class WriteLua : public ReflectiveFunctor
{
public:
    WriteLua() : ReflectiveFunctor(false) {}

    // Writes the text (without its terminator) into the file opened for writing, closes it and
    // empties the text. False, with the text kept, when the file cannot be opened or written.
    bool writeToFile(File& file);
    // The root object under its name, then writeToFile.
    template <ReflectiveClass T>
    static bool writeObject(File& file, T& object, const char* name)
    {
        WriteLua writer;
        writer.visitStruct(object, name, nullptr);
        return writer.writeToFile(file);
    }

    const std::string& getText() const { return m_text; }
    void setUseCrLf(bool on) { m_useCrLf = on; }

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
    void visitInlineComment(const char* text) override;
    void visitComment(const char* text) override;
    int32_t beginVector(int32_t count, const char* name, const AttributeList* attributes) override;
    void endVector(const char* name) override;
    void beginIndexedObject(int32_t index) override;
    void endIndexedObject() override;
    bool beginObject(const ClassDesc* desc, const char* name, const AttributeList* attributes) override;
    void endObject(const char* name) override;
    Reflective* visitReflective(Reflective* object, const ClassDesc* desc, const char* name,
                                const AttributeList* attributes) override;

    // A name as Lua can read it back: itself when it is an identifier, else a bracketed string
    // (at the top level, a field of _ENV).
    static std::string luaName(const char* name, bool topLevel);
    // The same, appended to out (as the other append functions).
    static void appendName(std::string& out, const char* name, bool topLevel);
    // A string literal's body with every character that would not read back escaped.
    static void appendEscaped(std::string& out, std::string_view text);
    // The shortest text that reads back as the same float; non-finite values as expressions.
    static std::string formatFloat(float value);
    static void appendFloat(std::string& out, float value);

private:
    bool isLevelInline(int32_t level) const;
    void comma();
    void lineBreak();
    void indent();
    void openTable();
    // Closes the current table: with the comma of the last entry when withComma is set.
    void closeTable(bool withComma);
    void beginScalar(const char* name);
    void writeNumber(const char* name, const char* text);
    template <typename T>
    void writeInteger(const char* name, T value);

    std::string m_text;
    int32_t m_level = 0;
    bool m_needsComma = false;
    uint32_t m_inlineLevels = 0;
    bool m_useCrLf = false;
};

} // namespace Vantu
