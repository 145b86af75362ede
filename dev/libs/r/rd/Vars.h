#pragma once
// A record of named, typed values: one pointer to the first rd::Anon of a node tree whose node
// names are the keys. Getters take a key and a default and never fail; setters create the key
// or replace its value. The first key made stays first, later ones go behind it in byte-wise
// name order. A comma-separated tag list lives under "_tags" (read from "tags" when absent).
//
// A null key behaves as a missing one: getters give their default, setters do nothing and give
// null. Texts and views handed out stay valid until the entry changes.

#include "engine_cpp/1-math/geo_vectors.h"
#include "engine_cpp/1-texts/Str.h"
#include "extern/EASTL/VantuConfig.h"
#include "rd/Anon.h"

#include <cstdint>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Vantu {
class JReflect;
}

namespace rd {

class Vars
{
public:
    // Reads and writes one int entry of a record, as a variable would.
    class IntRef
    {
    public:
        IntRef(Vars& vars, const char* key) : m_key(key ? key : ""), m_vars(&vars) {}
        operator int32_t() const { return m_vars->getInt(m_key.c_str(), 0); }
        IntRef& operator=(int32_t v)
        {
            m_vars->setInt(m_key.c_str(), v);
            return *this;
        }

    private:
        Vantu::Str m_key;
        Vars* m_vars;
    };

    // Elements of a blob entry.
    struct ArrayView
    {
        const void* data = nullptr;
        int32_t count = 0;
    };

    Vars() = default;
    Vars(const Vars& other);
    Vars(Vars&& other) noexcept : head(other.head) { other.head = nullptr; }
    Vars& operator=(const Vars& other);
    Vars& operator=(Vars&& other) noexcept;
    ~Vars() { clear(); }

    Anon* copyFrom(const Vars& other);
    // The record becomes a deep copy of the node tree (with its links).
    void assignTree(const Anon* node);
    void clear();
    int32_t size() const { return head ? head->countNodes() : 0; }
    bool isEmpty() const { return head == nullptr; }
    int32_t byteSize() const { return 8 + (head ? head->byteSize() : 0); }

    // Lookup.
    Anon* get(const char* key) const { return head && key ? head->find(key) : nullptr; }
    Anon* get(const std::string& key) const { return get(key.c_str()); }
    bool has(const char* key) const { return get(key) != nullptr; }
    // The entry, the shared empty entry when absent, or null for a null key.
    Anon* getOrEmpty(const char* key) const;
    Anon* getOrCreate(const char* key);
    // Nodes whose name begins with the text, ignoring case, in visiting order.
    Vantu::vector<Anon*> findAll(const char* text) const;
    // The first of the head, its child chain and its sibling chain whose name contains the text,
    // ignoring case.
    Anon* findContaining(const char* text) const;
    void visit(const Anon::Callback& callback);
    void visitConst(const std::function<void(const Anon*)>& callback) const;
    IntRef intRef(const char* key) { return IntRef(*this, key); }

    // Typed getters.
    float getFloat(const char* key, float def) const;
    double getDouble(const char* key, double def) const;
    int32_t getInt(const char* key, int32_t def) const;
    uint32_t getUInt(const char* key, uint32_t def) const;
    uint64_t getUInt64(const char* key, uint64_t def) const;
    bool getBool(const char* key, bool def) const;
    const char* getString(const char* key, const char* def = nullptr) const;
    Vantu::Str getStr(const char* key) const;
    void* getTaggedPointer(const char* key, void* def = nullptr) const;
    void* getData(const char* key, void* def = nullptr) const;
    // The first four floats of a float array of at least 16 bytes, else the default.
    bool getColorFloats(const char* key, float* rgba) const;
    template <AnonColor C>
    C getColor(const char* key, const C& def) const
    {
        float rgba[4];
        if (!getColorFloats(key, rgba))
            return def;
        C c = def;
        c.r = rgba[0];
        c.g = rgba[1];
        c.b = rgba[2];
        c.a = rgba[3];
        return c;
    }

    std::optional<Vantu::Vector2> getVec2(const char* key) const;
    std::optional<Vantu::Vector2i> getVec2i(const char* key) const;
    std::optional<Vantu::Vector3> getVec3(const char* key) const;
    Vantu::Vector3 getVec3Or(const char* key, const Vantu::Vector3& def) const;
    Vantu::Vector4 getVec4(const char* key, const Vantu::Vector4& def) const;
    std::optional<Vantu::Vector4> getVec4Opt(const char* key) const;
    std::optional<std::array<int32_t, 4>> getVec4i(const char* key) const;

    // Appends the floats of a float array; whether the key exists.
    bool getFloatArray(const char* key, std::vector<float>& out) const;
    bool getFloatArray(const char* key, Vantu::vector<float>& out) const;
    // Copies at most capacity bytes of a blob into buffer; count receives the blob's full size
    // (so a caller sees when its room was short). Whether the key exists.
    bool getBlob(const char* key, void* buffer, int32_t capacity, int32_t* count) const;
    std::optional<ArrayView> getArray8(const char* key) const;
    std::optional<ArrayView> getArray12(const char* key) const;

    // Setters: each returns the entry (null for a null key).
    Anon* setInt(const char* key, int32_t v);
    Anon* setFloat(const char* key, float x);
    Anon* setDouble(const char* key, double x);
    Anon* setBool(const char* key, bool b);
    Anon* setUInt64(const char* key, uint64_t v);
    // A null text changes nothing (and creates no key).
    Anon* setString(const char* key, const char* text);
    Anon* setStdString(const char* key, const std::string& text);
    Anon* setColorFloats(const char* key, const float* rgba);
    template <AnonColor C>
    Anon* setColor(const char* key, const C& c)
    {
        const float rgba[4] = {static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b),
                               static_cast<float>(c.a)};
        return setColorFloats(key, rgba);
    }
    Anon* setVec2(const char* key, float x, float y);
    Anon* setVec2(const char* key, const Vantu::Vector2& v) { return setVec2(key, v.x, v.y); }
    Anon* setVec3(const char* key, const Vantu::Vector3& v);
    Anon* setVec4(const char* key, float x, float y, float z, float w);
    Anon* setVec4(const char* key, const Vantu::Vector4& v) { return setVec4(key, v.x, v.y, v.z, v.w); }
    Anon* setVec2i(const char* key, int32_t x, int32_t y);
    Anon* setVec4i(const char* key, int32_t x, int32_t y, int32_t z, int32_t w);
    Anon* setFloatArray(const char* key, const float* values, int32_t count);
    Anon* setIntArray(const char* key, const int32_t* values, int32_t count);
    Anon* setBlob(const char* key, const void* bytes, int32_t count);
    Anon* setArray8(const char* key, const void* elements, int32_t count);
    Anon* setArray12(const char* key, const void* elements, int32_t count);
    Anon* setPointer(const char* key, void* p);
    // tag is kAnonSubTaggedPointer or kAnonSubTaggedPointer11.
    Anon* setTaggedPointer(const char* key, void* p, int32_t tag);
    Anon* increment(const char* key);
    // "true"/"false" (any case) a bool, a non-zero number a double, an integer text an int,
    // anything else a string.
    Anon* setFromText(const char* key, const char* text);

    // Removal and bulk operations.
    void remove(const char* key);
    Anon* addAnon(Anon* node);
    void appendCopy(const Vars& other);
    void addCopy(const Anon* node);
    bool copyEntry(const char* key, const Vars& other);
    void overwriteFrom(const Vars& other);
    // Only the listed names: each is removed here and copied from the other.
    void overwriteNamedFrom(const Vars& other, const std::vector<std::string>& names);
    // Every key of the other is removed here.
    void subtract(const Vars& other);
    void removeMatching(const char* text);
    // The same entries with the same values, whatever their order; two empty records are equal.
    bool equals(const Vars& other) const;
    // Every node of this record has an equal node of its name in the other.
    bool containsAll(const Vars& other) const;
    bool operator==(const Vars& other) const { return equals(other); }

    // Tags.
    Vantu::Str getTags() const;
    bool hasTag(const char* tag) const;
    void setTag(const char* tag, bool on);
    void addTag(const char* tag) { setTag(tag, true); }
    void removeTag(const char* tag) { setTag(tag, false); }

    // JSON form: "hasData" and the node tree under "head", inside an object of that name when
    // one is given. Reading replaces the whole content.
    void serialize(Vantu::JReflect& visitor, const char* name);

    // The Dear ImGui editor; whether something changed.
    bool im(bool asHeader = false, const char* label = nullptr);
    // The editor rows of the entries and of the tag list (the developer tools complete them).
    bool imEntries();
    bool imTags();

    Anon* head = nullptr;

private:
    Anon* findTyped(const char* key, int32_t kind) const;
    const float* vectorFloats(const char* key, int32_t subKind, int32_t count) const;
    const int32_t* vectorInts(const char* key, int32_t subKind, int32_t count) const;
    std::optional<ArrayView> elementArray(const char* key, int32_t subKind, int32_t elementBytes) const;
    const Anon* tagsEntry() const;
};

} // namespace rd
