/*
 * Gives tests two reflected structs, a filled sample and a pair of helpers that turn an object
 * into bytes and back. A test typically builds a tree with makeTree, sends it through writeBinary
 * and readBinary, and compares the result with sameAs. The structs describe themselves once in
 * reflect, for any functor type, and once in json, for JReflect. The order of the reflect calls
 * sets the order of the visit, so writer and reader agree because both run the same function.
 */
#pragma once
// A reflected class tree holding every field kind the visitors know, for round trips through
// the binary, Lua-text and JSON forms, and helpers to read and write it through memory files.

#include "highlevel_cpp/1-files/MemFile.h"
#include "highlevel_cpp/1-reflect/ReadBin.h"
#include "highlevel_cpp/1-reflect/Reflective.h"
#include "highlevel_cpp/1-reflect/WriteBin.h"
#include "highlevel_cpp/4-ecs/JReflect.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vtest {

// Has no constructor, so it stays an aggregate: in Inner{{}, 7, "seven", 0.5f} the empty braces
// fill the Reflective base and the rest follow member order. Reordering the members or adding a
// constructor breaks those initialisers.
struct Inner : public Vantu::Reflective
{
    class ClassDesc : public Vantu::Reflective::ClassDescTemplate<Inner>
    {
    public:
        ClassDesc() : ClassDescTemplate("vtest::Inner", nullptr) {}
    };
    static inline ClassDesc s_classDesc;

    int32_t id = 0;
    std::string name;
    float weight = 0.0f;

    template <class F>
    void reflect(F& f)
    {
        f.reflect(id, "id");
        f.reflect(name, "name");
        f.reflect(weight, "weight");
    }
    // Weights are compared exactly, with no tolerance, so a stored form that rounds a float makes
    // the comparison fail.
    bool operator==(const Inner& o) const { return id == o.id && name == o.name && weight == o.weight; }

    void json(Vantu::JReflect& j)
    {
        j.visitI32(id, "id");
        j.visitString(name, "name");
        j.visitFloat(weight, "weight");
    }
};

// Passed by address to reflect, so it lives at namespace scope and outlasts the visits that use
// it.
inline const Vantu::Reflective::AttributeList kInlineAttr{Vantu::Reflective::Attribute::inlined()};

struct Tree : public Vantu::Reflective
{
    class ClassDesc : public Vantu::Reflective::ClassDescTemplate<Tree>
    {
    public:
        ClassDesc() : ClassDescTemplate("vtest::Tree", nullptr) {}
    };
    static inline ClassDesc s_classDesc;

    bool flag = false;
    uint64_t u64 = 0;
    int64_t i64 = 0;
    uint32_t u32 = 0;
    int32_t i32 = 0;
    uint16_t u16 = 0;
    int16_t i16 = 0;
    uint8_t u8 = 0;
    int8_t i8 = 0;
    float f = 0.0f;
    std::string text;
    Vantu::StringHash hash;
    Inner inner;
    std::unique_ptr<Inner> owned;
    std::vector<int32_t> ints;
    std::vector<Inner> inners;
    std::vector<std::vector<int32_t>> nested;
    uint8_t bytes[4] = {};
    Inner fixed[2];
    std::vector<float> inlineFloats;

    template <class F>
    void reflect(F& r)
    {
        r.reflect(flag, "flag");
        r.reflect(u64, "u64");
        r.reflect(i64, "i64");
        r.reflect(u32, "u32");
        r.reflect(i32, "i32");
        r.reflect(u16, "u16");
        r.reflect(i16, "i16");
        r.reflect(u8, "u8");
        r.reflect(i8, "i8");
        r.reflect(f, "f");
        r.reflect(text, "text");
        r.reflect(hash, "hash");
        r.reflect(inner, "inner");
        r.reflect(owned, "owned");
        r.reflect(ints, "ints");
        r.reflect(inners, "inners");
        r.reflect(nested, "nested");
        r.reflect(bytes, "bytes");
        r.reflect(fixed, "fixed");
        r.reflect(inlineFloats, "inlineFloats", &kInlineAttr);
    }

    // The same members as JSON.
    void json(Vantu::JReflect& j)
    {
        // Covers the scalars, text, inner, ints and inners. The members hash, owned, nested,
        // bytes, fixed and inlineFloats are not visited and keep the values they had.
        j.visitBool(flag, "flag");
        j.visitU64(u64, "u64");
        j.visitI64(i64, "i64");
        j.visitU32(u32, "u32");
        j.visitI32(i32, "i32");
        j.visitU16(u16, "u16");
        j.visitI16(i16, "i16");
        j.visitU8(u8, "u8");
        j.visitI8(i8, "i8");
        j.visitFloat(f, "f");
        j.visitString(text, "text");
        // The end call sits outside the if, so it runs even when beginObject returns false. The
        // arrays below follow the same pattern.
        if (j.beginObject("inner"))
            inner.json(j);
        j.endObject("inner", true);
        // Goes in as the current size. When reading, the vector is resized to what count holds
        // after beginArray, before the loop indexes into it.
        int32_t count = static_cast<int32_t>(ints.size());
        if (j.beginArray("ints", count))
        {
            if (j.isReading())
                ints.resize(static_cast<size_t>(count));
            for (int32_t i = 0; i < count; ++i)
            {
                j.beginArrayElement(i);
                j.visitI32(ints[static_cast<size_t>(i)], nullptr);
                j.endArrayElement();
            }
        }
        j.endArray("ints");
        count = static_cast<int32_t>(inners.size());
        if (j.beginArray("inners", count))
        {
            if (j.isReading())
                inners.resize(static_cast<size_t>(count));
            for (int32_t i = 0; i < count; ++i)
            {
                j.beginArrayElement(i);
                // Array elements have no key, hence the null name.
                j.beginObject(nullptr);
                inners[static_cast<size_t>(i)].json(j);
                j.endObject(nullptr, true);
                j.endArrayElement();
            }
        }
        j.endArray("inners");
    }

    bool sameAs(const Tree& o) const
    {
        // Compares what the pointers own, not the addresses: two nulls match, and a null against
        // an object does not.
        const bool sameOwned = (!owned && !o.owned) || (owned && o.owned && *owned == *o.owned);
        // Compares bits, so a NaN equals itself while 0.0f and -0.0f differ. The other floats use
        // ==.
        const bool sameFloat = std::memcmp(&f, &o.f, sizeof(f)) == 0;
        return flag == o.flag && u64 == o.u64 && i64 == o.i64 && u32 == o.u32 && i32 == o.i32 && u16 == o.u16 &&
               i16 == o.i16 && u8 == o.u8 && i8 == o.i8 && sameFloat && text == o.text && hash == o.hash &&
               inner == o.inner && sameOwned && ints == o.ints && inners == o.inners && nested == o.nested &&
               std::memcmp(bytes, o.bytes, sizeof(bytes)) == 0 && fixed[0] == o.fixed[0] && fixed[1] == o.fixed[1] &&
               inlineFloats == o.inlineFloats;
    }
};

// A tree with a value in every field.
inline Tree makeTree()
{
    Tree t;
    t.flag = true;
    // Odd and above 2^53, so a path through a double would change it; its eight bytes also all
    // differ, which exposes a wrong byte order.
    t.u64 = 0x0123456789ABCDEFull;
    t.i64 = -1234567890123ll;
    t.u32 = 4000000000u;
    t.i32 = -2000000000;
    t.u16 = 65535;
    t.i16 = -32768;
    t.u8 = 200;
    t.i8 = -100;
    t.f = 1.2345678f;
    // Mixes characters that text forms must escape with a control byte and a two-byte UTF-8
    // letter. The space after \x01 ends the escape, which would otherwise take in the letters
    // "caf" as hex digits.
    t.text = "quote \" back \\ line\nend\ttab\r\x01 caf\xc3\xa9";
    t.hash = Vantu::StringHash("reflected.hash");
    t.inner = Inner{{}, 7, "seven", 0.5f};
    t.owned = std::make_unique<Inner>(Inner{{}, 8, "eight", 1e8f});
    t.ints = {1, -2, 3};
    t.inners = {Inner{{}, 1, "a", 0.1f}, Inner{{}, 2, "b", -0.25f}};
    // The empty row in the middle checks that a zero count does not shift the row after it.
    t.nested = {{1, 2}, {}, {3}};
    t.bytes[0] = 9;
    t.bytes[3] = 255;
    t.fixed[0] = Inner{{}, 10, "ten", 10.0f};
    t.fixed[1] = Inner{{}, 11, "eleven", 11.5f};
    t.inlineFloats = {0.5f, 16777216.0f, -3.0f};
    return t;
}

// Returns an empty string when serialising fails. The content is copied with its explicit size,
// since the bytes may contain zeros, and before the file goes out of scope.
template <class T>
std::string writeBinary(T& root)
{
    Vantu::MemFile file(64);
    file.openForWrite(Vantu::FA_WRITE);
    if (!Vantu::WriteBin::Serialize(file, root))
        return std::string();
    uint32_t size = 0;
    const uint8_t* content = file.getContent(&size);
    return std::string(reinterpret_cast<const char*>(content), size);
}

// Works on a private copy because MemFile takes a writable pointer; the copy lives until the read
// is over. Pass classes when root holds pointers whose objects are created by class id.
template <class T>
bool readBinary(const std::string& bytes, T& root, Vantu::ClassesSet* classes = nullptr)
{
    std::string copy = bytes;
    copy.push_back('\0'); // a block of at least one byte; the size excludes it
    Vantu::MemFile file(reinterpret_cast<uint8_t*>(copy.data()), static_cast<int32_t>(bytes.size()));
    Vantu::FileReader reader(&file);
    return Vantu::ReadBin::deserialize(reader, root, classes);
}

} // namespace vtest
