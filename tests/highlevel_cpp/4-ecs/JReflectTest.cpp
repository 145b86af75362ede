/*
 * Checks that a single json() method, driven by a JWriter or a JReader, carries an object to JSON
 * text and back. Two helpers run that path: one writes an object and returns the text, the other
 * parses a text and lets the object read itself from the document. The reader tests fix what
 * happens to fields whose JSON value is absent or of another kind. The writer tests cover the
 * pruning of empty containers, repeated writes, and members left out because a defaults document,
 * set before the first write, already covers them. Begin and end calls must be paired, even where
 * the begin call returned false.
 */
#include "highlevel_cpp/4-ecs/JReflect.h"

#include "../1-reflect/ReflectFixture.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Vantu::JReader;
using Vantu::JsonDocument;
using Vantu::JsonKind;
using Vantu::JWriter;

// The object is not const because the same json() method also serves for reading, where it changes
// the fields.
template <class T>
std::string toJson(T& object, bool pretty = false)
{
    JWriter writer;
    object.json(writer);
    std::string text;
    EXPECT_TRUE(writer.toString(text, pretty));
    return text;
}

// False means that the text did not parse. Values of the wrong kind are no failure here: the
// fields keep what they held and the result is still true.
template <class T>
bool fromJson(const std::string& text, T& object)
{
    JsonDocument doc;
    if (!Vantu::parseJson(doc, text))
        return false;
    JReader reader(doc);
    object.json(reader);
    return true;
}

TEST(JReflect, TreeRoundTrip)
{
    vtest::Tree tree = vtest::makeTree();
    // The largest uint64 has no exact double, so it survives the trip only if integers are not
    // passed through floating point.
    tree.u64 = std::numeric_limits<uint64_t>::max();
    tree.i64 = std::numeric_limits<int64_t>::min();
    tree.text = std::string("nul\0caf\xc3\xa9", 8);
    const std::string text = toJson(tree);
    vtest::Tree back;
    ASSERT_TRUE(fromJson(text, back));
    EXPECT_EQ(back.u64, tree.u64);
    EXPECT_EQ(back.i64, tree.i64);
    EXPECT_EQ(back.text, tree.text);
    EXPECT_EQ(back.f, tree.f);
    EXPECT_EQ(back.inner, tree.inner);
    EXPECT_EQ(back.ints, tree.ints);
    EXPECT_EQ(back.inners, tree.inners);
    EXPECT_EQ(back.i8, tree.i8);
    EXPECT_EQ(back.u16, tree.u16);
    EXPECT_TRUE(back.flag);
    // Writing the copy again also covers members that are not compared one by one above.
    EXPECT_EQ(toJson(back), text);

    // A float is written widened to double: the float nearest to 0.1 is 0.10000000149011612, and
    // those digits appear in full.
    vtest::Inner small{{}, 1, "x", 0.1f};
    EXPECT_EQ(toJson(small), "{\"id\":1,\"name\":\"x\",\"weight\":0.10000000149011612}");
    EXPECT_EQ(toJson(small, true), "{\n    \"id\": 1,\n    \"name\": \"x\",\n    \"weight\": 0.10000000149011612\n}");
}

// One member read from a JSON text into a field of each kind.
struct Probe
{
    // The start values differ from what the cases supply, so a field that was left alone can be
    // told from one that was read.
    int8_t i8 = 7;
    uint32_t u32 = 7;
    uint64_t u64 = 7;
    float f = 7.0f;
    bool b = true;
    std::string s = "keep";
    char buffer[4] = {'z', 'z', 'z', 'z'};
    int32_t nested = 7;

    void json(Vantu::JReflect& j)
    {
        j.visitI8(i8, "i8");
        j.visitU32(u32, "u32");
        j.visitU64(u64, "u64");
        j.visitFloat(f, "f");
        j.visitBool(b, "b");
        j.visitString(s, "s");
        j.visitCharBuffer(buffer, sizeof(buffer), "buffer");
        // The nested field is visited only inside an object that was really entered, yet endObject
        // is called either way.
        if (j.beginObject("parent"))
            j.visitI32(nested, "nested");
        j.endObject("parent", true);
    }
};

TEST(JReader, AcceptsOnlyTheMatchingKind)
{
    struct Case
    {
        const char* json;
        int8_t i8;
        uint32_t u32;
        uint64_t u64;
        float f;
        bool b;
        const char* s;
        const char* buffer; // 4 bytes
        int32_t nested;
    };
    // In the first case 300 is cut to 8 bits, 300 - 256 = 44, while -5 and -1 are refused by the
    // unsigned fields. The integer 2 is refused by the float field, which takes 2.0, and 0 is not
    // a bool. "abcdef" is cut to three characters and a nul. In the third case 1e39 is beyond the
    // float range, so the 7 stays. A missing buffer is the exception to keeping old values: it is
    // filled with zeros, as the last three cases show.
    const Case cases[] = {
        {"{\"i8\":300,\"u32\":-5,\"u64\":-1,\"f\":2,\"b\":0,\"s\":5,\"buffer\":\"abcdef\"}", 44, 7, 7, 7.0f, true,
         "keep", "abc\0", 7},
        {"{\"i8\":-1,\"u32\":5,\"u64\":18446744073709551615,\"f\":2.0,\"b\":false,\"s\":\"t\",\"parent\":{\"nested\":3}}",
         -1, 5, UINT64_MAX, 2.0f, false, "t", "\0\0\0\0", 3},
        {"{\"f\":1e39,\"parent\":5}", 7, 7, 7, 7.0f, true, "keep", "\0\0\0\0", 7},
        {"[1,2]", 7, 7, 7, 7.0f, true, "keep", "\0\0\0\0", 7},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.json);
        Probe p;
        ASSERT_TRUE(fromJson(c.json, p));
        EXPECT_EQ(p.i8, c.i8);
        EXPECT_EQ(p.u32, c.u32);
        EXPECT_EQ(p.u64, c.u64);
        EXPECT_EQ(p.f, c.f);
        EXPECT_EQ(p.b, c.b);
        EXPECT_EQ(p.s, c.s);
        // All four bytes are compared, as a string comparison would stop at the first nul and miss
        // leftover 'z' bytes.
        EXPECT_EQ(memcmp(p.buffer, c.buffer, 4), 0);
        EXPECT_EQ(p.nested, c.nested);
    }
    // A buffer of no capacity is left alone.
    JsonDocument doc;
    ASSERT_TRUE(Vantu::parseJson(doc, std::string("{\"b\":\"x\"}")));
    JReader reader(doc);
    char none = 'q';
    reader.visitCharBuffer(&none, 0, "b");
    EXPECT_EQ(none, 'q');
}

struct Lists
{
    std::vector<vtest::Inner> items;
    std::vector<int32_t> empty;
    bool nonFinite = false;
    float value = 1.0f;
    double wide = 1.0;

    void json(Vantu::JReflect& j)
    {
        // The count goes both ways: a writer takes the number of items from it, a reader replaces
        // it with the length of the array found.
        int32_t count = static_cast<int32_t>(items.size());
        if (j.beginArray("items", count))
        {
            // Must happen before the loop, which indexes the items directly. When writing, they
            // are already there.
            if (j.isReading())
                items.resize(static_cast<size_t>(count));
            for (int32_t i = 0; i < count; ++i)
            {
                j.beginArrayElement(i);
                j.beginObject(nullptr);
                vtest::Inner& item = items[static_cast<size_t>(i)];
                // An item of id 0 writes nothing: an empty object.
                if (item.id != 0 || j.isReading())
                    item.json(j);
                j.endObject(nullptr, true);
                j.endArrayElement();
            }
        }
        j.endArray("items");
        // Set back to 0 because it still holds the item count. The array below then stays empty,
        // and so does the holder around it, which tests pruning across two levels.
        count = 0;
        if (j.beginObject("holder"))
        {
            j.beginArray("empty", count);
            j.endArray("empty");
        }
        j.endObject("holder", true);
        j.visitFloat(value, "value");
        j.visitDouble(wide, "wide");
    }
};

TEST(JWriter, PrunesEmptyContainersWithoutMovingElements)
{
    Lists lists;
    lists.items = {vtest::Inner{{}, 0, "", 0}, vtest::Inner{{}, 2, "b", 0.5f}, vtest::Inner{{}, 0, "", 0}};
    // The first item is empty but stays as {}, since dropping it would move the second to index 0.
    // The last one has nothing behind it and goes, so three items become two. The holder and its
    // empty array leave no trace.
    EXPECT_EQ(toJson(lists), "{\"items\":[{},{\"id\":2,\"name\":\"b\",\"weight\":0.5}],\"value\":1.0,\"wide\":1.0}");
    Lists back;
    ASSERT_TRUE(fromJson(toJson(lists), back));
    ASSERT_EQ(back.items.size(), 2u);
    EXPECT_EQ(back.items[1].id, 2); // still the second element

    Lists allEmpty;
    allEmpty.items = {vtest::Inner{}, vtest::Inner{}};
    // With no filled element left to keep in place, the whole array disappears.
    EXPECT_EQ(toJson(allEmpty), "{\"value\":1.0,\"wide\":1.0}");

    // Written twice: one member, in its first place, holding the last value.
    JWriter writer;
    int32_t a = 1;
    int32_t b = 2;
    writer.visitI32(a, "a");
    writer.visitI32(b, "b");
    a = 3;
    writer.visitI32(a, "a");
    int32_t size = 1;
    // The second pass writes element 0 again instead of appending, so the list is [2] and not
    // [2,2].
    for (int pass = 0; pass < 2; ++pass)
    {
        writer.beginArray("list", size);
        writer.beginArrayElement(0);
        writer.visitI32(b, nullptr);
        writer.endArrayElement();
        writer.endArray("list");
    }
    std::string text;
    writer.toString(text, false);
    EXPECT_EQ(text, "{\"a\":3,\"b\":2,\"list\":[2]}");
    EXPECT_TRUE(writer.hasMember("list", JsonKind::Array));
    EXPECT_EQ(writer.getMemberKind("a"), JsonKind::Number);
    EXPECT_EQ(writer.getMemberKind("zzz"), JsonKind::Missing);
    // The first call removes the member and the second finds nothing to remove. The writer stays
    // usable after toString, and the next call replaces the old text instead of adding to it.
    EXPECT_TRUE(writer.removeMember("a"));
    EXPECT_FALSE(writer.removeMember("a"));
    writer.toString(text, false);
    EXPECT_EQ(text, "{\"b\":2,\"list\":[2]}");
}

TEST(JWriter, ArrayElementsReportWhetherTheyEqualTheirReference)
{
    JsonDocument reference;
    ASSERT_TRUE(Vantu::parseJson(reference, R"({"list":["a","b"]})"));
    struct Case
    {
        std::vector<std::string> values;
        std::vector<bool> unchanged;
    };
    // Elements are compared with the reference element at the same index. In the last case "c"
    // sits at index 2, where the reference has nothing, so it counts as changed.
    const Case cases[] = {
        {{"a", "b"}, {true, true}},
        {{"a", "x"}, {true, false}},
        {{"a", "b", "c"}, {true, true, false}},
    };
    for (const Case& c : cases)
    {
        JWriter writer;
        writer.setDefaults(&reference);
        int32_t size = int32_t(c.values.size());
        ASSERT_TRUE(writer.beginArray("list", size));
        for (size_t i = 0; i < c.values.size(); ++i)
        {
            // The cases are const, while a visit needs a string it could also write to.
            std::string value = c.values[i];
            writer.beginArrayElement(int32_t(i));
            writer.visitString(value, nullptr);
            EXPECT_EQ(writer.endArrayElement(), bool(c.unchanged[i])) << c.values[i];
        }
        writer.endArray("list");
    }
}

// A member is left out when its default holds the same value in the field's width, or when the
// default is not of the JSON kind the field reads.
TEST(JWriter, DefaultsCompareInTheFieldsWidthAndKind)
{
    JsonDocument defaults;
    ASSERT_TRUE(Vantu::parseJson(defaults, R"({"i8":300,"i16":70000,"i32":4294967298,"i32f":5.0,"i64":-1,
        "u8":263,"u32":-1,"u32big":4294967303,"u64":7,"f":2,"fbig":1e300,"fsame":0.5,"d":2,"dsame":0.25,
        "b":1,"s":"x"})"));
    struct Case
    {
        const char* name;
        std::function<void(JWriter&)> write;
        bool written;
    };
    // Captures the value by copy. The lambda is mutable because visitI8 takes a field it may
    // change.
    auto i8 = [](int8_t v) { return [v](JWriter& w) mutable { w.visitI8(v, "i8"); }; };
    const Case cases[] = {
        {"i8 as 300", i8(44), false},
        {"i8 other", i8(45), true},
        {"i16 as 70000",
         [](JWriter& w) {
             // 70000 - 65536 = 4464, so the default cut to 16 bits equals this value.
             int16_t v = 4464;
             w.visitI16(v, "i16");
         },
         false},
        {"i32 beyond 32 bits",
         [](JWriter& w) {
             // The low 32 bits of 4294967298 are 2, not 1. The member is left out because the
             // default does not fit an int32, not because the values agree.
             int32_t v = 1;
             w.visitI32(v, "i32");
         },
         false},
        {"i32 from a double",
         [](JWriter& w) {
             // 5.0 is a floating-point number in JSON, which an integer field does not read, so
             // the difference between 9 and 5 does not matter.
             int32_t v = 9;
             w.visitI32(v, "i32f");
         },
         false},
        {"i64 equal",
         [](JWriter& w) {
             int64_t v = -1;
             w.visitI64(v, "i64");
         },
         false},
        {"i64 other",
         [](JWriter& w) {
             int64_t v = 1;
             w.visitI64(v, "i64");
         },
         true},
        {"u8 as 263",
         [](JWriter& w) {
             // 263 - 256 = 7, equal in 8 bits.
             uint8_t v = 7;
             w.visitU8(v, "u8");
         },
         false},
        {"u32 from a negative",
         [](JWriter& w) {
             uint32_t v = 3;
             w.visitU32(v, "u32");
         },
         false},
        {"u32 beyond 32 bits",
         [](JWriter& w) {
             uint32_t v = 7;
             w.visitU32(v, "u32big");
         },
         false},
        {"u64 other",
         [](JWriter& w) {
             uint64_t v = 8;
             w.visitU64(v, "u64");
         },
         true},
        {"float from an integer",
         [](JWriter& w) {
             // The reader's rule in reverse: a float field does not take the integer 2, so this
             // default counts as the wrong kind and 3.0 is left out.
             float v = 3.0f;
             w.visitFloat(v, "f");
         },
         false},
        {"float beyond its range",
         [](JWriter& w) {
             // 1e300 is of the right kind but too large for a float. It cannot equal the value, so
             // the member is written.
             float v = 1.0f;
             w.visitFloat(v, "fbig");
         },
         true},
        {"float equal",
         [](JWriter& w) {
             float v = 0.5f;
             w.visitFloat(v, "fsame");
         },
         false},
        {"double from an integer",
         [](JWriter& w) {
             double v = 3.0;
             w.visitDouble(v, "d");
         },
         false},
        {"double other",
         [](JWriter& w) {
             double v = 0.5;
             w.visitDouble(v, "dsame");
         },
         true},
        {"bool from a number",
         [](JWriter& w) {
             bool v = true;
             w.visitBool(v, "b");
         },
         false},
        {"string other",
         [](JWriter& w) {
             std::string v = "y";
             w.visitString(v, "s");
         },
         true},
        {"no default",
         [](JWriter& w) {
             // A missing default is not taken as zero, so even a 0 is written.
             int32_t v = 0;
             w.visitI32(v, "absent");
         },
         true},
    };
    for (const Case& c : cases)
    {
        JWriter writer;
        writer.setDefaults(&defaults);
        c.write(writer);
        std::string text;
        writer.toString(text, false);
        // Each case visits a single member, so an empty object means that it was left out.
        EXPECT_EQ(text != "{}", c.written) << c.name << ": " << text;
    }
}

// Without a name the current value becomes an empty object: what it held before is gone.
TEST(JWriter, AnUnnamedObjectStartsEmpty)
{
    JWriter writer;
    int32_t a = 1;
    int32_t b = 2;
    writer.visitI32(a, "a");
    // The current value is the root, which already holds "a". That member is lost here.
    EXPECT_TRUE(writer.beginObject(nullptr));
    writer.visitI32(b, "b");
    writer.endObject(nullptr, true);
    std::string text;
    writer.toString(text, false);
    EXPECT_EQ(text, "{\"b\":2}");

    // An element written again after its record lost a member.
    int32_t size = 1;
    writer.beginArray("list", size);
    writer.beginArrayElement(0);
    writer.beginObject(nullptr);
    writer.visitI32(a, "a");
    writer.visitI32(b, "b");
    writer.endObject(nullptr, true);
    // The same element is still open, so this clears the record just written. Without that, "a"
    // would remain beside the new "b".
    writer.beginObject(nullptr);
    writer.visitI32(b, "b");
    writer.endObject(nullptr, true);
    writer.endArrayElement();
    writer.endArray("list");
    writer.toString(text, false);
    EXPECT_EQ(text, "{\"b\":2,\"list\":[{\"b\":2}]}");
}

TEST(JWriter, NonFiniteNumbersNeverCutTheText)
{
    // JSON has no notation for these values. They are written as null, which keeps the text
    // parsable.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()})
    {
        Lists lists;
        lists.value = static_cast<float>(bad);
        lists.wide = bad;
        const std::string text = toJson(lists);
        EXPECT_EQ(text, "{\"value\":null,\"wide\":null}");
        Lists back;
        ASSERT_TRUE(fromJson(text, back));
        // Null is not a number, so the reader leaves the field at its initial 1.0. A non-finite
        // value does not survive the round trip.
        EXPECT_EQ(back.value, 1.0f);
        EXPECT_EQ(back.wide, 1.0);
        std::ostringstream out;
        JWriter writer;
        lists.json(writer);
        // The stream output has to succeed with such values too, not just the string output.
        EXPECT_TRUE(writer.write(out, true));
    }
}

TEST(JReflect, HostileTextsAndMisuse)
{
    // Nesting this deep could exhaust the stack of a parser that recurses without a limit. It has
    // to come back as an ordinary parse error.
    const std::string deep(200000, '[');
    const std::string deepObjects = [] {
        std::string s;
        for (int i = 0; i < 100000; ++i)
            s += "{\"a\":";
        return s;
    }();
    // Beside the deep texts, an unclosed object, a bare nan and an empty text must each fail with
    // a filled error message.
    for (const std::string& text :
         {deep, deepObjects, std::string("{\"a\":1"), std::string("{\"a\":nan}"), std::string()})
    {
        JsonDocument doc;
        std::string error;
        EXPECT_FALSE(Vantu::parseJson(doc, text, &error));
        EXPECT_FALSE(error.empty());
    }
    // A named object or member while the current value is an array: reported and skipped.
    vtest::AssertCapture capture;
    JWriter writer;
    int32_t size = 1;
    writer.beginArray("list", size);
    EXPECT_FALSE(writer.beginObject("inside"));
    int32_t v = 1;
    writer.visitI32(v, "member");
    // Closing an object that was never entered must not disturb the open array. Code that calls
    // endObject after a refused beginObject relies on this.
    writer.endObject("inside", true);
    writer.endArray("list");
    // One report for the whole sequence: the named member and the endObject call add none with
    // this expression.
    EXPECT_EQ(capture.countExpression("m_jvalue->IsObject()"), 1u);
    std::string text;
    EXPECT_TRUE(writer.toString(text, false));
    // Nothing was stored in the array, so it is pruned like any other empty container.
    EXPECT_EQ(text, "{}");
}

} // namespace
