/*
 * Checks the order in which a functor walks reflected objects, the lookup of attributes and class
 * descriptors, and the binary round trip of polymorphic pointers. RecordingFunctor takes the place
 * of a real reader or writer and logs its calls as strings, so a test can compare a whole visit
 * with a list. Small supplies the container cases, while Base, Derived and Holder supply the
 * inheritance cases. The class descriptors are static and shared between tests, so a test that
 * changes one has to restore it.
 */
#include "highlevel_cpp/1-reflect/Reflective.h"

#include "ReflectFixture.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Vantu::ClassesSet;
using Vantu::Reflective;
using Vantu::ReflectiveFunctor;

// Records every structural call and answers vector counts from a script.
class RecordingFunctor : public ReflectiveFunctor
{
public:
    // With reading true the functor plays a loader: containers follow the scripted counts and
    // integers get a marker value. With false it plays a writer.
    explicit RecordingFunctor(bool reading) : ReflectiveFunctor(reading) {}

    std::vector<std::string> calls;
    std::vector<int32_t> counts; // answers of beginVector, in order; the given count when empty

    // Writes "i32:a" for a named member and plain "i32" when the name is null, as it is for
    // container elements.
    void note(const std::string& what, const char* name)
    {
        calls.push_back(what + (name ? std::string(":") + name : ""));
    }
    void visitBool(bool&, const char* n, const AttributeList*) override { note("bool", n); }
    void visitU64(uint64_t&, const char* n, const AttributeList*) override { note("u64", n); }
    void visitI64(int64_t&, const char* n, const AttributeList*) override { note("i64", n); }
    void visitU32(uint32_t&, const char* n, const AttributeList*) override { note("u32", n); }
    void visitI32(int32_t& v, const char* n, const AttributeList*) override
    {
        note("i32", n);
        // The marker 42 differs from the initial values used here, so a test can tell an element
        // that was read from one left alone.
        if (isReading())
            v = 42;
    }
    void visitU16(uint16_t&, const char* n, const AttributeList*) override { note("u16", n); }
    void visitI16(int16_t&, const char* n, const AttributeList*) override { note("i16", n); }
    void visitU8(uint8_t&, const char* n, const AttributeList*) override { note("u8", n); }
    void visitI8(int8_t&, const char* n, const AttributeList*) override { note("i8", n); }
    void visitFloat(float&, const char* n, const AttributeList*) override { note("float", n); }
    void visitString(std::string&, const char* n, const AttributeList*) override { note("string", n); }
    // Each call uses up one scripted answer, so the script must list the counts in the order the
    // containers are visited. With no answers left it returns the count it was given, as when
    // writing.
    int32_t beginVector(int32_t count, const char* n, const AttributeList*) override
    {
        note("beginVector", n);
        if (counts.empty())
            return count;
        const int32_t answer = counts.front();
        counts.erase(counts.begin());
        return answer;
    }
    void endVector(const char* n) override { note("endVector", n); }
    void beginElement(int32_t index) override { note("element" + std::to_string(index), nullptr); }
    // Indexed objects leave no trace in calls, so expected lists need no entry for them.
    void beginIndexedObject(int32_t) override {}
    void endIndexedObject() override {}
    // Answers true so that the visit goes on into the members. A null descriptor is logged with
    // empty brackets.
    bool beginObject(const ClassDesc* desc, const char* n, const AttributeList*) override
    {
        note(std::string("beginObject[") + (desc ? desc->getName() : "") + "]", n);
        return true;
    }
    void endObject(const char* n) override { note("endObject", n); }
};

// Holds a resizable vector, a fixed array and a vector marked inline, visited in that order. Both
// the expected call list and the scripted counts depend on this order.
struct Small : public Reflective
{
    class ClassDesc : public Reflective::ClassDescTemplate<Small>
    {
    public:
        ClassDesc() : ClassDescTemplate("vtest::Small", nullptr) {}
    };
    static inline ClassDesc s_classDesc;

    std::vector<int32_t> values;
    int32_t fixed[3] = {};
    std::vector<int32_t> row;

    void reflect(ReflectiveFunctor& f)
    {
        f.reflect(values, "values");
        f.reflect(fixed, "fixed");
        f.reflect(row, "row", &vtest::kInlineAttr);
    }
};

// Adds the inline depth to each integer entry, giving "i32@0" or "i32@1". The base method must run
// first, because the depth is appended to the entry it has just pushed.
class InlineProbe : public RecordingFunctor
{
public:
    InlineProbe() : RecordingFunctor(false) {}
    void visitI32(int32_t& v, const char* n, const AttributeList* a) override
    {
        RecordingFunctor::visitI32(v, n, a);
        calls.back() += "@" + std::to_string(getInlineDepth());
    }
};

// The fixed array goes through the same begin, element and end steps as a vector. The inline
// attribute shows only in the depth: the element of row is seen at depth 1, and the depth is back
// to 0 once the visit ends.
TEST(Reflective, OneVisitOrderWithItsStructuralSteps)
{
    Small small;
    small.values = {1, 2};
    small.row = {3};
    InlineProbe probe;
    probe.visitStruct(small, "small", nullptr);
    const std::vector<std::string> expected = {"beginObject[vtest::Small]:small",
                                               "beginVector:values",
                                               "element0",
                                               "i32@0",
                                               "element1",
                                               "i32@0",
                                               "endVector:values",
                                               "beginVector:fixed",
                                               "element0",
                                               "i32@0",
                                               "element1",
                                               "i32@0",
                                               "element2",
                                               "i32@0",
                                               "endVector:fixed",
                                               "beginVector:row",
                                               "element0",
                                               "i32@1",
                                               "endVector:row",
                                               "endObject:small"};
    EXPECT_EQ(probe.calls, expected);
    EXPECT_EQ(probe.getInlineDepth(), 0);
}

TEST(Reflective, CountsDecideTheContainers)
{
    // One scripted count together with the sizes it should lead to. The same answer is given to
    // values and to fixed.
    struct Case
    {
        int32_t answer;
        size_t vectorSize; // after the visit
        size_t arrayElements;
    };
    // A stored count resizes the vector; a negative one leaves it alone; a fixed array visits
    // at most its capacity and the extra stored elements are read aside.
    const Case cases[] = {{5, 5, 3}, {0, 0, 0}, {-1, 3, 0}, {12, 12, 3}};
    // For the answer 5, values grows from 3 to 5 elements, while fixed fills its 3 slots and sends
    // 2 more to scratch, making 5 visits. For -1, values keeps its 3 elements and fixed gets no
    // visits.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.answer);
        Small small;
        small.values = {1, 2, 3};
        RecordingFunctor reader(true);
        // The answers go to values, fixed and row in turn; the last 0 keeps row empty.
        reader.counts = {c.answer, c.answer, 0};
        reader.visitStruct(small, nullptr, nullptr);
        EXPECT_EQ(small.values.size(), c.vectorSize);
        size_t fixedVisits = 0;
        // Elements of values are logged as plain "i32" too, so only those between the begin and
        // end of fixed are counted.
        bool inFixed = false;
        for (const std::string& call : reader.calls)
        {
            if (call == "beginVector:fixed")
                inFixed = true;
            else if (call == "endVector:fixed")
                inFixed = false;
            else if (inFixed && call == "i32")
                ++fixedVisits;
        }
        // The stored extras beyond the capacity are visited into a scratch element.
        EXPECT_EQ(fixedVisits, c.answer > 3 ? size_t(c.answer) : c.arrayElements);
        // The first slot holds the marker whenever at least one element was stored, and its
        // initial 0 otherwise.
        EXPECT_EQ(small.fixed[0], c.answer > 0 ? 42 : 0);
        // The end call comes exactly once whatever the count, including zero and negative ones.
        EXPECT_EQ(std::count(reader.calls.begin(), reader.calls.end(), "endVector:values"), 1);
    }
}

// The static form of find accepts a null list as well as an empty one and returns null for both,
// so a visitor can look up an attribute without checking first whether a list was given.
TEST(Reflective, AttributeLookup)
{
    using Attribute = Reflective::Attribute;
    const Reflective::AttributeList empty;
    EXPECT_EQ(Reflective::AttributeList::find(nullptr, Reflective::kAttributeInline), nullptr);
    EXPECT_EQ(Reflective::AttributeList::find(&empty, Reflective::kAttributeInline), nullptr);
    const Reflective::AttributeList two(Attribute::intRange(0, 10), Attribute::intRange(5, 6));
    ASSERT_NE(two.find(Reflective::kAttributeIntRange), nullptr);
    EXPECT_EQ(two.find(Reflective::kAttributeIntRange)->getIntMax(), 10); // the first wins
    EXPECT_FALSE(two.getInline());
    // Puts the inline attribute second, so getInline has to look past the first entry. The float
    // bounds are exact in binary, which makes the plain equality check sound.
    const Reflective::AttributeList floats(Attribute::floatRange(-1.5f, 2.5f), Attribute::inlined());
    EXPECT_EQ(floats.find(Reflective::kAttributeFloatRange)->getFloatMin(), -1.5f);
    EXPECT_TRUE(floats.getInline());
}

// Root of a small polymorphic family. Through a Base pointer, the virtual getClassDesc yields the
// descriptor of the object's real class, which is how the dynamic class id can be stored.
struct Base : public Vantu::VirtualReflective
{
    class ClassDesc : public Reflective::ClassDescTemplate<Base>
    {
    public:
        ClassDesc() : ClassDescTemplate("vtest::Base", nullptr) {}
    };
    static inline ClassDesc s_classDesc;
    int32_t a = 0;
    const Reflective::ClassDesc* getClassDesc() const override { return &s_classDesc; }
    void reflect(ReflectiveFunctor& f) override { f.reflect(a, "a"); }
};

struct Derived : public Base
{
    class ClassDesc : public Reflective::ClassDescTemplate<Derived>
    {
    public:
        // Linking to the parent descriptor is what gives the "extends vtest::Base" text in
        // listings and the parent name checked below.
        ClassDesc() : ClassDescTemplate("vtest::Derived", &Base::s_classDesc) {}
    };
    static inline ClassDesc s_classDesc;
    int32_t b = 0;
    const Reflective::ClassDesc* getClassDesc() const override { return &s_classDesc; }
    void reflect(ReflectiveFunctor& f) override
    {
        // The base part goes first, so a precedes b in the stream. Swapping the calls would change
        // the stored layout.
        Base::reflect(f);
        f.reflect(b, "b");
    }
};

// Builds a chain of three sets with Base in the outer one, nothing in the middle one and Derived
// in the innermost, so lookup and creation by id must search through two levels of children.
TEST(ClassesSet, LookupCreationAndPrint)
{
    ClassesSet set;
    auto* child = new ClassesSet();
    auto* grandChild = new ClassesSet();
    grandChild->addClassDesc(&Derived::s_classDesc, nullptr);
    child->addChild(grandChild);
    set.addChild(child);
    set.addClassDesc(&Base::s_classDesc, nullptr);

    EXPECT_EQ(Base::s_classDesc.getId(), Vantu::StringHash::hash("vtest::Base"));
    EXPECT_STREQ(Derived::s_classDesc.getParentName(), "vtest::Base");
    EXPECT_EQ(set.findClassDesc(Derived::s_classDesc.getId()), &Derived::s_classDesc);
    EXPECT_EQ(set.findClassDesc(12345u), nullptr);
    EXPECT_EQ(set.create(Vantu::StringHash(12345u)), nullptr);
    Reflective* created = set.create(Vantu::StringHash(Derived::s_classDesc.getId()));
    ASSERT_NE(created, nullptr);
    // create returns a plain Reflective pointer that the caller must delete. It is cast to
    // VirtualReflective first, the polymorphic base that Base and Derived share.
    delete static_cast<Vantu::VirtualReflective*>(created);

    // A creator set through the set is used by create.
    static int s_created = 0;
    // The counter is a static local, so the lambda can change it without a capture.
    set.registerClass(&Base::s_classDesc, [](const Reflective::ClassDesc&) -> Reflective* {
        ++s_created;
        return static_cast<Reflective*>(new Base());
    });
    Reflective* viaCreator = set.create(Vantu::StringHash(Base::s_classDesc.getId()));
    EXPECT_EQ(s_created, 1);
    delete static_cast<Vantu::VirtualReflective*>(viaCreator);
    // The creator is held by the shared static descriptor, which outlives this set, so it is
    // removed again for the tests that follow.
    Base::s_classDesc.setCreator(nullptr);

    // The text fits one line per class plus one newline per set. The outer set gives the Base line
    // and a newline, the empty middle set a lone newline, and the innermost set the Derived line
    // and a newline.
    EXPECT_EQ(set.toString(), "class vtest::Base\n\n\nclass vtest::Derived extends vtest::Base\n\n");
    set.clear();
    // Clearing also drops the child sets, since Derived was registered two levels down. The lone
    // newline left over is that of the empty set itself.
    EXPECT_EQ(set.findClassDesc(Derived::s_classDesc.getId()), nullptr);
    EXPECT_EQ(set.toString(), "\n");
}

// A dozen classes with long names make a listing well past one formatted line.
TEST(ClassesSet, PrintShowsEveryClassOfALongListing)
{
    // Each line comes to about 147 characters: 6 for "class ", 120 for the name, 20 for the parent
    // part and the line end. Twelve of them pass 1700, well over the 1024 checked below.
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i)
        names.push_back("vtest::ListedClass" + std::to_string(i) + "_" + std::string(100, 'n'));
    // Declared before the set, and so destroyed after it, because the set is handed raw pointers
    // to these descriptors.
    std::vector<std::unique_ptr<Reflective::ClassDescTemplate<Base>>> descs;
    ClassesSet set;
    for (const std::string& name : names)
    {
        descs.push_back(std::make_unique<Reflective::ClassDescTemplate<Base>>(name.c_str(), &Base::s_classDesc));
        set.addClassDesc(descs.back().get(), nullptr);
    }
    testing::internal::CaptureStdout();
    set.print();
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_GT(out.size(), 1024u);
    EXPECT_EQ(out, set.toString());
    for (const std::string& name : names)
        EXPECT_NE(out.find("class " + name + " extends vtest::Base\n"), std::string::npos) << name;
    // The end of the last class line and the closing newline of the set. Text cut off at the end
    // would lose them.
    EXPECT_EQ(out.substr(out.size() - 2), "\n\n");
}

// The integer follows the pointer on purpose: if reading the object consumed too many or too few
// bytes, after would come back wrong.
struct Holder : public Reflective
{
    class ClassDesc : public Reflective::ClassDescTemplate<Holder>
    {
    public:
        ClassDesc() : ClassDescTemplate("vtest::Holder", nullptr) {}
    };
    static inline ClassDesc s_classDesc;
    std::unique_ptr<Base> object;
    int32_t after = 0;
    void reflect(ReflectiveFunctor& f)
    {
        f.reflect(object, "object");
        f.reflect(after, "after");
    }
};

// Writes a Derived through a Base pointer and reads it back with a class set that turns the stored
// id into an object. The same bytes are then altered, or read with another set, to cover the
// refusals.
TEST(ReadBin, PolymorphicObjectsByClassId)
{
    ClassesSet set;
    set.addClassDesc(&Base::s_classDesc, nullptr);
    set.addClassDesc(&Derived::s_classDesc, nullptr);

    Holder holder;
    auto derived = std::make_unique<Derived>();
    derived->a = 1;
    derived->b = 2;
    holder.object = std::move(derived);
    holder.after = 3;
    const std::string bytes = vtest::writeBinary(holder);
    // Four values of 4 bytes each. The holder itself adds no id of its own.
    ASSERT_EQ(bytes.size(), 16u); // the dynamic class id, a, b, after

    Holder back;
    ASSERT_TRUE(vtest::readBinary(bytes, back, &set));
    // The member is declared as Base, so the cast succeeds only if the stored id led to a real
    // Derived.
    auto* read = dynamic_cast<Derived*>(back.object.get());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->a, 1);
    EXPECT_EQ(read->b, 2);
    EXPECT_EQ(back.after, 3);

    // A null pointer is the id 0 alone.
    Holder empty;
    empty.after = 4;
    const std::string nullBytes = vtest::writeBinary(empty);
    // 4 bytes for the zero id and 4 for after; no members of the missing object are stored.
    EXPECT_EQ(nullBytes.size(), 8u);
    Holder emptyBack;
    EXPECT_TRUE(vtest::readBinary(nullBytes, emptyBack, &set));
    EXPECT_EQ(emptyBack.object, nullptr);
    EXPECT_EQ(emptyBack.after, 4);

    // Unknown id, no classes set, or a class that is not a Base: refused, not a crash.
    vtest::AssertCapture capture;
    struct Refusal
    {
        std::string bytes;
        ClassesSet* classes;
    };
    std::string unknown = bytes;
    // The stream starts with the class id, so changing its first byte gives an id that neither
    // registered class has.
    unknown[0] ^= 0x5A;
    ClassesSet wrong;
    // Here the lookup by id succeeds, because the set knows Holder and the stream carries its id.
    // The refusal must come from the type check: Holder does not descend from Base, so it cannot
    // go into a Base pointer.
    wrong.addClassDesc(&Holder::s_classDesc, nullptr);
    std::string notABase = bytes;
    const uint32_t holderId = Holder::s_classDesc.getId();
    memcpy(notABase.data(), &holderId, 4);
    for (const Refusal& r : {Refusal{unknown, &set}, Refusal{bytes, nullptr}, Refusal{notABase, &wrong}})
    {
        Holder h;
        // A value that is not in the stream: finding it unchanged shows that reading stopped at
        // the refused object and did not go on to the next member.
        h.after = 99;
        EXPECT_FALSE(vtest::readBinary(r.bytes, h, r.classes));
        EXPECT_EQ(h.object, nullptr);
        EXPECT_EQ(h.after, 99);
    }
    // The bound is a minimum, at least one report per refusal on average, so a refusal may raise
    // more than one.
    EXPECT_GE(capture.count(), 3u);
}

} // namespace
