#pragma once
// The JSON field visitor: a class writes one routine that visits its members by name; run with
// a JWriter it builds a RapidJSON document, run with a JReader it fills the members from a
// parsed one. Readers leave a member as it was when the JSON value is missing or of another
// kind; writers prune empty arrays and objects and never write a non-finite number (it becomes
// null, which a reader skips). Every parse goes through parseJson, which never recurses, so
// deep nesting is an error rather than a stack overflow.

#include <rapidjson/document.h>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace Vantu {

struct Vector2;
struct Vector2i;

using JsonDocument = rapidjson::Document;
using JsonValue = rapidjson::Value;

// The kind of a member as the value records see it.
enum class JsonKind : int32_t
{
    Missing = 0, // no such member, or the current value is not an object
    Null,
    Bool,
    Object,
    Array,
    String,
    Number,
};

// Parses text into doc without recursion. False with the reason (and its offset) in error.
bool parseJson(JsonDocument& doc, const char* text, size_t length, std::string* error = nullptr);
inline bool parseJson(JsonDocument& doc, const std::string& text, std::string* error = nullptr)
{
    return parseJson(doc, text.data(), text.size(), error);
}
// Any value as JSON text: indented by 4 blanks when pretty, else compact. False when the
// value could not be written.
bool jsonValueToString(std::string& out, const JsonValue& value, bool pretty);
JsonKind jsonKindOf(const JsonValue* value);

class JReflect
{
public:
    bool isReading() const { return m_isReading; }

    virtual void visitI8(int8_t& value, const char* name) = 0;
    virtual void visitI16(int16_t& value, const char* name) = 0;
    virtual void visitI32(int32_t& value, const char* name) = 0;
    virtual void visitI64(int64_t& value, const char* name) = 0;
    virtual void visitU8(uint8_t& value, const char* name) = 0;
    virtual void visitU16(uint16_t& value, const char* name) = 0;
    virtual void visitU32(uint32_t& value, const char* name) = 0;
    virtual void visitU64(uint64_t& value, const char* name) = 0;
    virtual void visitFloat(float& value, const char* name) = 0;
    virtual void visitDouble(double& value, const char* name) = 0;
    virtual void visitBool(bool& value, const char* name) = 0;
    // A text in a buffer of capacity bytes; read texts are cut to capacity - 1 and terminated.
    virtual void visitCharBuffer(char* buffer, int32_t capacity, const char* name);
    virtual void visitString(std::string& value, const char* name) = 0;
    // Enters the named array (or the current value without a name). The reader reports its
    // element count in size and false when it is missing; the writer reserves size elements.
    virtual bool beginArray(const char* name, int32_t& size) = 0;
    virtual void endArray(const char* name) = 0;
    // Enters the named object; without a name the current value is the object.
    virtual bool beginObject(const char* name) = 0;
    virtual void endObject(const char* name, bool removeIfEmpty) = 0;
    virtual void beginArrayElement(int32_t index) = 0;
    // The writer answers whether the element equals its defaults.
    virtual bool endArrayElement() = 0;

    // "x" and "y", inside an object of that name when one is given.
    void visitVector2(float& x, float& y, const char* name);
    void visitVector2(Vector2& value, const char* name);
    void visitVector2i(int32_t& x, int32_t& y, const char* name);
    void visitVector2i(Vector2i& value, const char* name);

    // The value named members are looked up in (null inside a missing object).
    JsonValue* currentValue() const { return m_jvalue; }
    JsonDocument* getDocument() const { return m_document; }
    // Whether the current value is an object holding that member, and of what kind.
    JsonKind getMemberKind(const char* name) const;
    bool hasMember(const char* name, JsonKind kind) const { return getMemberKind(name) == kind; }
    // Removes the named member of the current object, keeping the order of the others; false
    // when there was none.
    bool removeMember(const char* name);

protected:
    JReflect(bool reading, JsonDocument* document);
    ~JReflect() = default;
    JReflect(const JReflect&) = delete;
    JReflect& operator=(const JReflect&) = delete;

    // The named member of the current value, or the current value itself without a name.
    JsonValue* lookup(const char* name) const;
    void push();
    void pop();

    bool m_isReading;
    JsonValue* m_jvalue;
    std::vector<JsonValue*> m_stack;
    JsonDocument* m_document;
};

class JReader : public JReflect
{
public:
    // Reads from a parsed document; its root is the current value.
    explicit JReader(JsonDocument& document);

    void visitI8(int8_t& value, const char* name) override;
    void visitI16(int16_t& value, const char* name) override;
    void visitI32(int32_t& value, const char* name) override;
    void visitI64(int64_t& value, const char* name) override;
    void visitU8(uint8_t& value, const char* name) override;
    void visitU16(uint16_t& value, const char* name) override;
    void visitU32(uint32_t& value, const char* name) override;
    void visitU64(uint64_t& value, const char* name) override;
    void visitFloat(float& value, const char* name) override;
    void visitDouble(double& value, const char* name) override;
    void visitBool(bool& value, const char* name) override;
    void visitString(std::string& value, const char* name) override;
    bool beginArray(const char* name, int32_t& size) override;
    void endArray(const char* name) override;
    bool beginObject(const char* name) override;
    void endObject(const char* name, bool removeIfEmpty) override;
    void beginArrayElement(int32_t index) override;
    bool endArrayElement() override;
};

class JWriter : public JReflect
{
public:
    // Writes into a document of its own, an empty object.
    JWriter();
    // Writes into the caller's document, which becomes an empty object.
    explicit JWriter(JsonDocument& document);
    ~JWriter();

    void visitI8(int8_t& value, const char* name) override;
    void visitI16(int16_t& value, const char* name) override;
    void visitI32(int32_t& value, const char* name) override;
    void visitI64(int64_t& value, const char* name) override;
    void visitU8(uint8_t& value, const char* name) override;
    void visitU16(uint16_t& value, const char* name) override;
    void visitU32(uint32_t& value, const char* name) override;
    void visitU64(uint64_t& value, const char* name) override;
    void visitFloat(float& value, const char* name) override;
    void visitDouble(double& value, const char* name) override;
    void visitBool(bool& value, const char* name) override;
    void visitString(std::string& value, const char* name) override;
    bool beginArray(const char* name, int32_t& size) override;
    void endArray(const char* name) override;
    bool beginObject(const char* name) override;
    void endObject(const char* name, bool removeIfEmpty) override;
    void beginArrayElement(int32_t index) override;
    bool endArrayElement() override;

    // Members equal to their counterpart in defaults are left out; null for none.
    void setDefaults(JsonValue* defaults) { m_defaults = defaults; }
    // The document as JSON text; false when it could not be written.
    bool write(std::ostream& out, bool pretty) const;
    bool toString(std::string& out, bool pretty) const;

private:
    // How a scalar compares with its default.
    enum class Kind
    {
        Signed,
        Unsigned,
        Float,
        Double,
        Bool,
        String,
    };
    struct Scalar
    {
        Kind kind;
        int64_t i = 0;
        uint64_t u = 0;
        double d = 0.0;
        bool b = false;
        const std::string* s = nullptr;
        int32_t bits = 32;
    };
    void writeScalar(const char* name, const Scalar& scalar);
    JsonValue makeValue(const Scalar& scalar);
    bool isDefault(const JsonValue* d, const Scalar& scalar) const;
    JsonValue* defaultsMember(const char* name) const;
    void pushDefaults(JsonValue* next);
    void popDefaults();

    JsonDocument* m_ownDocument = nullptr;
    JsonValue* m_defaults = nullptr;
    std::vector<JsonValue*> m_defaultsStack;
};

} // namespace Vantu
