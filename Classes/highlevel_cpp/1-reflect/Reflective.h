#pragma once
// Reflection: a class describes its fields once, in one fixed order, to a visitor; the binary
// and Lua-text serialisers are such visitors, so the visit order of a class is its stored
// format. Class descriptors name a class, give it an id and create objects of it; a classes set
// maps ids to descriptors so that polymorphic objects can be rebuilt from a stored id.
//
// A reflected class T:
//     class T : public Vantu::Reflective            // or Vantu::VirtualReflective
//     {
//     public:
//         class ClassDesc : public Vantu::Reflective::ClassDescTemplate<T>
//         {
//         public:
//             ClassDesc() : ClassDescTemplate("Vantu::T", nullptr) {}
//         };
//         static ClassDesc s_classDesc;              // defined once in T's source file
//         void reflect(Vantu::ReflectiveFunctor& f)  // or template <class F> void reflect(F& f)
//         {
//             f.reflect(m_count, "count");
//             f.reflect(m_names, "names");
//         }
//     };

#include "engine_cpp/1-debug/VantuAssert.h"
#include "extern/EASTL/VantuConfig.h"
#include "highlevel_cpp/1-texts/StringHash.h"

#include <bit>
#include <concepts>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace Vantu {

class ReflectiveFunctor;
class VirtualReflective;

class Reflective
{
public:
    enum AttributeKind : int32_t
    {
        kAttributeNone = 0,
        kAttributeFlat = 1,       // the Lua reader takes the object's fields from the enclosing table
        kAttributeIntRange = 2,   // the Lua reader clamps 8-, 16- and 32-bit integers
        kAttributeFloatRange = 3, // the Lua reader clamps floats
        kAttributeInline = 4,     // container elements bracketed by beginInline / endInline
    };

    struct Attribute
    {
        int32_t kind = kAttributeNone;
        uint32_t payload[2] = {0, 0};

        static Attribute flat() { return make(kAttributeFlat, 0, 0); }
        static Attribute inlined() { return make(kAttributeInline, 0, 0); }
        static Attribute intRange(int32_t minimum, int32_t maximum)
        {
            return make(kAttributeIntRange, static_cast<uint32_t>(minimum), static_cast<uint32_t>(maximum));
        }
        static Attribute floatRange(float minimum, float maximum)
        {
            return make(kAttributeFloatRange, std::bit_cast<uint32_t>(minimum), std::bit_cast<uint32_t>(maximum));
        }
        int32_t getIntMin() const { return static_cast<int32_t>(payload[0]); }
        int32_t getIntMax() const { return static_cast<int32_t>(payload[1]); }
        float getFloatMin() const { return std::bit_cast<float>(payload[0]); }
        float getFloatMax() const { return std::bit_cast<float>(payload[1]); }

    private:
        static Attribute make(int32_t kind, uint32_t a, uint32_t b)
        {
            Attribute attribute;
            attribute.kind = kind;
            attribute.payload[0] = a;
            attribute.payload[1] = b;
            return attribute;
        }
    };

    struct AttributeList
    {
        static constexpr int32_t kCapacity = 2;

        Attribute attributes[kCapacity];
        int32_t last = -1; // index of the last attribute, -1 when empty

        AttributeList() = default;
        explicit AttributeList(const Attribute& a) : last(0) { attributes[0] = a; }
        AttributeList(const Attribute& a, const Attribute& b) : last(1)
        {
            attributes[0] = a;
            attributes[1] = b;
        }

        // The first attribute of that kind, or null.
        const Attribute* find(int32_t kind) const;
        bool getInline() const { return find(kAttributeInline) != nullptr; }
        // A null list has no attributes.
        static const Attribute* find(const AttributeList* list, int32_t kind)
        {
            return list ? list->find(kind) : nullptr;
        }
    };

    class ClassDesc
    {
    public:
        using CreatorFunction = Reflective* (*)(const ClassDesc& desc);

        // Hashes the name (recording it in the string registry); the name is static text.
        ClassDesc(const char* name, ClassDesc* parent);
        virtual ~ClassDesc();
        ClassDesc(const ClassDesc&) = delete;
        ClassDesc& operator=(const ClassDesc&) = delete;

        // Through the creator when one is set, else a default-constructed object; null when
        // allocation fails.
        virtual Reflective* create() const = 0;

        uint32_t getId() const { return m_id; }
        const char* getName() const { return m_name; }
        const char* getParentName() const { return m_parent ? m_parent->getName() : nullptr; }
        const ClassDesc* getParent() const { return m_parent; }
        // The creator lives in the shared static descriptor: setting it through any set sets it
        // for all of them.
        void setCreator(CreatorFunction creator) { m_creator = creator; }
        CreatorFunction getCreator() const { return m_creator; }
        // Whether this class is other or descends from it, by the parent chain.
        bool isA(const ClassDesc& other) const;

    protected:
        uint32_t m_id;
        const char* m_name;
        ClassDesc* m_parent;
        CreatorFunction m_creator = nullptr;
    };

    template <class T>
    class ClassDescTemplate : public ClassDesc
    {
    public:
        ClassDescTemplate(const char* name, ClassDesc* parent) : ClassDesc(name, parent) {}

        Reflective* create() const override
        {
            if (m_creator)
                return m_creator(*this);
            if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>)
                return static_cast<Reflective*>(new (std::nothrow) T());
            else
                return nullptr;
        }
    };
};

// The base of polymorphic reflected classes.
class VirtualReflective : public Reflective
{
public:
    virtual ~VirtualReflective();
    // The descriptor of the object's dynamic class.
    virtual const ClassDesc* getClassDesc() const = 0;
    virtual void reflect(ReflectiveFunctor& functor) = 0;
};

class ReflectiveFactory
{
public:
    virtual Reflective* create(StringHash classId) = 0;
    virtual ~ReflectiveFactory();
};

class ClassesSet : public ReflectiveFactory
{
public:
    ClassesSet() = default;
    ClassesSet(const ClassesSet&) = delete;
    ClassesSet& operator=(const ClassesSet&) = delete;

    // A new object of the class of that id; null for an id that no set knows.
    Reflective* create(StringHash classId) override;
    // Child sets are owned: the destructor deletes them as clear does.
    ~ClassesSet() override;
    // addClassDesc without a creator, then the given creator.
    virtual void registerClass(Reflective::ClassDesc* desc, Reflective::ClassDesc::CreatorFunction creator);
    // Stores the descriptor under its id (replacing one of the same id) and sets its creator.
    virtual void addClassDesc(Reflective::ClassDesc* desc, Reflective::ClassDesc::CreatorFunction creator);

    // The own map first, then each child set in order, recursively.
    Reflective::ClassDesc* findClassDesc(uint32_t classId) const;
    Reflective::ClassDesc* findClassDesc(StringHash classId) const { return findClassDesc(classId.getValue()); }
    // Takes ownership of the child set.
    void addChild(ClassesSet* child);
    void clear();
    // "class %s\n" or "class %s extends %s\n" per own class in id order, then "\n", then the
    // child sets, through the engine's debug print.
    void print() const;
    // The same text.
    std::string toString() const;

    static ClassesSet* getDefault();
    static void setDefault(ClassesSet* set);

private:
    Vantu::vector_map<uint32_t, Reflective::ClassDesc*> m_classes;
    Vantu::vector<ClassesSet*> m_children;
};

template <class T>
concept ReflectiveClass = std::derived_from<T, Reflective>;
template <class T>
concept PolymorphicReflectiveClass = std::derived_from<T, VirtualReflective>;

// The static descriptor of a reflected class.
template <ReflectiveClass T>
const Reflective::ClassDesc& classDescOf()
{
    return T::s_classDesc;
}

// The visitor. One virtual operation per field kind and per structural step; the non-virtual
// reflect overload set routes every field kind to them, so every serialiser walks containers,
// member objects and owning pointers the same way.
class ReflectiveFunctor
{
public:
    using AttributeList = Reflective::AttributeList;
    using ClassDesc = Reflective::ClassDesc;

    // What a typed vector visit says of its elements.
    struct ElementInfo
    {
        const char* typeName;
        uint32_t size;
    };

    explicit ReflectiveFunctor(bool reading) : m_isReading(reading) {}
    virtual ~ReflectiveFunctor();
    ReflectiveFunctor(const ReflectiveFunctor&) = delete;
    ReflectiveFunctor& operator=(const ReflectiveFunctor&) = delete;

    // When true, containers are emptied after their visit and owning pointers start empty.
    virtual bool createsObjects() const { return false; }

    virtual void visitBool(bool& value, const char* name, const AttributeList* attributes) = 0;
    virtual void visitU64(uint64_t& value, const char* name, const AttributeList* attributes) = 0;
    virtual void visitI64(int64_t& value, const char* name, const AttributeList* attributes) = 0;
    virtual void visitU32(uint32_t& value, const char* name, const AttributeList* attributes) = 0;
    virtual void visitI32(int32_t& value, const char* name, const AttributeList* attributes) = 0;
    virtual void visitU16(uint16_t& value, const char* name, const AttributeList* attributes) = 0;
    virtual void visitI16(int16_t& value, const char* name, const AttributeList* attributes) = 0;
    virtual void visitU8(uint8_t& value, const char* name, const AttributeList* attributes) = 0;
    virtual void visitI8(int8_t& value, const char* name, const AttributeList* attributes) = 0;
    virtual void visitFloat(float& value, const char* name, const AttributeList* attributes) = 0;
    virtual void visitString(std::string& value, const char* name, const AttributeList* attributes) = 0;
    virtual void visitStringHash(StringHash& value, const char* name, const AttributeList* attributes);
    virtual void visitInlineComment(const char* /*text*/) {}
    virtual void visitComment(const char* text) { visitInlineComment(text); }
    // A fixed byte array; returns the element count visited, or the negative count.
    virtual int32_t visitBytes(uint8_t* data, const char* name, uint32_t capacity, const AttributeList* attributes);
    // The element count to use, or a negative value to skip the container.
    virtual int32_t beginVector(int32_t count, const char* name, const AttributeList* attributes) = 0;
    virtual int32_t beginVectorData(void* /*data*/, int32_t count, const char* name, const AttributeList* attributes)
    {
        return beginVector(count, name, attributes);
    }
    virtual void endVector(const char* name) = 0;
    virtual void beginElementData(int32_t index, const char* /*name*/, void* /*element*/) { beginElement(index); }
    virtual void beginElement(int32_t /*index*/) {}
    virtual void endElement() {}
    virtual int32_t beginVectorTyped(int32_t count, const ElementInfo& /*info*/, const char* name,
                                     const AttributeList* attributes)
    {
        return beginVector(count, name, attributes);
    }
    virtual void endVectorTyped(const ElementInfo& /*info*/, const char* name) { endVector(name); }
    virtual void beginIndexedObject(int32_t index) = 0;
    virtual void endIndexedObject() = 0;
    // Whether the object's fields are to be visited; endObject follows in every case.
    virtual bool beginObject(const ClassDesc* desc, const char* name, const AttributeList* attributes) = 0;
    virtual bool beginObjectData(void* /*object*/, const ClassDesc* desc, const char* name,
                                 const AttributeList* attributes)
    {
        return beginObject(desc, name, attributes);
    }
    virtual void endObject(const char* name) = 0;
    virtual Reflective* visitVirtualReflective(VirtualReflective* object, const ClassDesc* desc, const char* name);
    // A polymorphic object: the object whose fields follow (a reader's new object), or null.
    virtual Reflective* visitReflective(Reflective* object, const ClassDesc* desc, const char* name,
                                        const AttributeList* attributes);
    virtual void endReflective(Reflective* /*object*/, const char* name) { endObject(name); }

    bool isReading() const { return m_isReading; }
    void beginInline() { ++m_inlineDepth; }
    void endInline() { --m_inlineDepth; }
    uint8_t getInlineDepth() const { return m_inlineDepth; }

    // The field kinds.
    void reflect(bool& v, const char* name, const AttributeList* a = nullptr) { visitBool(v, name, a); }
    void reflect(uint64_t& v, const char* name, const AttributeList* a = nullptr) { visitU64(v, name, a); }
    void reflect(int64_t& v, const char* name, const AttributeList* a = nullptr) { visitI64(v, name, a); }
    void reflect(uint32_t& v, const char* name, const AttributeList* a = nullptr) { visitU32(v, name, a); }
    void reflect(int32_t& v, const char* name, const AttributeList* a = nullptr) { visitI32(v, name, a); }
    void reflect(uint16_t& v, const char* name, const AttributeList* a = nullptr) { visitU16(v, name, a); }
    void reflect(int16_t& v, const char* name, const AttributeList* a = nullptr) { visitI16(v, name, a); }
    void reflect(uint8_t& v, const char* name, const AttributeList* a = nullptr) { visitU8(v, name, a); }
    void reflect(int8_t& v, const char* name, const AttributeList* a = nullptr) { visitI8(v, name, a); }
    void reflect(float& v, const char* name, const AttributeList* a = nullptr) { visitFloat(v, name, a); }
    void reflect(std::string& v, const char* name, const AttributeList* a = nullptr) { visitString(v, name, a); }
    void reflect(StringHash& v, const char* name, const AttributeList* a = nullptr) { visitStringHash(v, name, a); }
    template <ReflectiveClass T>
    void reflect(T& object, const char* name, const AttributeList* a = nullptr)
    {
        visitStruct(object, name, a);
    }
    template <ReflectiveClass T>
    void reflect(std::unique_ptr<T>& pointer, const char* name, const AttributeList* a = nullptr)
    {
        visitOwnedPointer(pointer, name, a);
    }
    template <class E, class Alloc>
    void reflect(std::vector<E, Alloc>& vector, const char* name, const AttributeList* a = nullptr)
    {
        visitStdVector(vector, name, a);
    }
    template <class E, size_t N>
    void reflect(E (&array)[N], const char* name, const AttributeList* a = nullptr)
    {
        if constexpr (std::is_same_v<E, uint8_t>)
            visitBytes(array, name, static_cast<uint32_t>(N), a);
        else
            visitArray(array, static_cast<uint32_t>(N), name, a);
    }

    // A member object (also the root object of a file).
    template <ReflectiveClass T>
    void visitStruct(T& object, const char* name, const AttributeList* attributes)
    {
        if (beginObjectData(&object, &classDescOf<T>(), name, attributes))
            object.reflect(*this);
        endObject(name);
    }

    // An owning pointer. Reading starts from an empty pointer (the old object is freed).
    template <ReflectiveClass T>
    void visitOwnedPointer(std::unique_ptr<T>& pointer, const char* name, const AttributeList* attributes)
    {
        const bool creating = isReading() || createsObjects();
        if constexpr (PolymorphicReflectiveClass<T>)
        {
            const ClassDesc* desc = nullptr;
            if (creating)
            {
                pointer.reset();
                desc = &classDescOf<T>();
            }
            else if (pointer)
                desc = pointer->getClassDesc();
            Reflective* object = visitReflective(pointer ? static_cast<Reflective*>(pointer.get()) : nullptr, desc,
                                                 name, attributes);
            if (object && object != static_cast<Reflective*>(pointer.get()))
                pointer.reset(adoptCreated<T>(object));
            if (pointer)
                pointer->reflect(*this);
            endReflective(pointer.get(), name);
        }
        else
        {
            if (creating)
                pointer.reset();
            // No marker tells a reader that a pointer was null: a null pointer is written as a
            // default object so that the fields after it stay in place.
            std::unique_ptr<T> placeholder;
            T* object = pointer.get();
            if (!creating && !object)
            {
                VANTU_ASSERT(object != nullptr, "A null owning pointer \"%s\" is written as a default object",
                             name ? name : "");
                placeholder.reset(new T());
                object = placeholder.get();
            }
            if (!beginObjectData(object, &classDescOf<T>(), name, attributes))
            {
                endObject(name);
                return;
            }
            if (creating)
            {
                pointer.reset(new T());
                object = pointer.get();
            }
            object->reflect(*this);
            endObject(name);
        }
    }

    template <class E, class Alloc>
    void visitStdVector(std::vector<E, Alloc>& vector, const char* name, const AttributeList* attributes)
    {
        static_assert(!std::is_same_v<E, bool>, "std::vector<bool> has no bool& elements; use uint8_t");
        const int32_t n = beginVectorData(&vector, static_cast<int32_t>(vector.size()), name, attributes);
        if (n >= 0)
        {
            vector.resize(static_cast<size_t>(n));
            const bool inlined = Reflective::AttributeList::find(attributes, Reflective::kAttributeInline) != nullptr;
            if (inlined)
                beginInline();
            for (size_t i = 0; i < vector.size(); ++i)
            {
                beginElementData(static_cast<int32_t>(i), name, &vector[i]);
                visitElement(vector[i]);
                endElement();
            }
            if (inlined)
                endInline();
            if (createsObjects())
                vector.resize(0);
        }
        endVector(name);
    }

    // A fixed array. Stored elements beyond the capacity are read into a scratch element and
    // dropped, so the fields after the array stay in place.
    template <class E>
    int32_t visitArray(E* data, uint32_t capacity, const char* name, const AttributeList* attributes)
    {
        const int32_t n = beginVectorData(data, static_cast<int32_t>(capacity), name, attributes);
        if (n >= 0)
        {
            const uint32_t count = static_cast<uint32_t>(n) < capacity ? static_cast<uint32_t>(n) : capacity;
            const bool inlined = Reflective::AttributeList::find(attributes, Reflective::kAttributeInline) != nullptr;
            if (inlined)
                beginInline();
            for (uint32_t i = 0; i < count; ++i)
            {
                beginElementData(static_cast<int32_t>(i), name, &data[i]);
                visitElement(data[i]);
                endElement();
            }
            if (isReading())
            {
                for (uint32_t i = count; i < static_cast<uint32_t>(n) && !stopsReading(); ++i)
                {
                    E scratch{};
                    beginElementData(static_cast<int32_t>(i), name, &scratch);
                    visitElement(scratch);
                    endElement();
                }
            }
            if (inlined)
                endInline();
            endVector(name);
            return static_cast<int32_t>(count);
        }
        endVector(name);
        return n;
    }

protected:
    // A reader that met broken data stops early; the template loops ask it.
    virtual bool stopsReading() const { return false; }

    // The class of the stored id, checked to be T or to descend from it; null otherwise.
    static const ClassDesc* checkedClass(const ClassesSet* classes, uint32_t classId, const ClassDesc* expected);

private:
    template <class E>
    void visitElement(E& element)
    {
        reflect(element, nullptr, nullptr);
    }

    // A reader's new object, already checked against T's descriptor.
    template <PolymorphicReflectiveClass T>
    static T* adoptCreated(Reflective* object)
    {
        VirtualReflective* virtualObject = static_cast<VirtualReflective*>(object);
        T* typed = dynamic_cast<T*>(virtualObject);
        if (!typed)
            delete virtualObject;
        return typed;
    }

    bool m_isReading;
    uint8_t m_inlineDepth = 0;
};

} // namespace Vantu
