// The JSON form of value records: exact output, round trips of every value kind and of nested
// trees, the nested reading form, hostile sizes, non-finite numbers and the aggregates.

#include "rs/Serialization.h"

#include "highlevel_cpp/4-ecs/JReflect.h"
#include "r2/Tile.h"
#include "rd/Vars.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

using rd::Anon;
using rd::Vars;

// Vars::serialize takes a writer here and a reader in read() below, so one call defines both
// directions of the form. With a null name the record's fields stand at the root instead of under
// a key. A failed toString only records a failure; the text is still returned and the test goes
// on.
std::string write(Vars& v, const char* name)
{
    Vantu::JWriter writer;
    v.serialize(writer, name);
    std::string text;
    EXPECT_TRUE(writer.toString(text, false));
    return text;
}

// Returns false only when the text is not JSON at all. An absent name, an odd node or a wrong size
// still gives true, so callers must check what arrived in v.
bool read(Vars& v, const std::string& text, const char* name)
{
    Vantu::JsonDocument doc;
    if (!Vantu::parseJson(doc, text))
        return false;
    Vantu::JReader reader(doc);
    v.serialize(reader, name);
    return true;
}

TEST(SerializationTest, ExactOutput)
{
    // An empty record writes no "head" key at all, only the false "hasData".
    Vars empty;
    EXPECT_EQ(write(empty, "vars"), R"({"vars":{"hasData":false}})");

    // subKind appears as "typeEx", and only where it is set: "p" has it, "a" does not. Two floats
    // of 4 bytes make the 8 in "szBytes"; a plain number writes 0 there.
    Vars v;
    v.setInt("a", 5);
    const float p[2] = {1.0f, 2.0f};
    v.setFloatArray("p", p, 2)->subKind = 2;
    EXPECT_EQ(write(v, nullptr), R"({"hasData":true,"head":[{"name":"a","type":2,"szBytes":0,"val":5},)"
                                 R"({"name":"p","type":5,"typeEx":2,"szBytes":8,"val":[1.0,2.0]}]})");

    // For a blob "szBytes" counts the raw bytes and "sz" the characters of the Base64 text: 3
    // bytes become the 4 characters "AQID". For a string "szBytes" includes the terminator, so
    // "hello" gives 6.
    Vars blob;
    const uint8_t bytes[3] = {1, 2, 3};
    blob.setBlob("b", bytes, 3);
    blob.setString("s", "hello");
    EXPECT_EQ(write(blob, nullptr), R"({"hasData":true,"head":[{"name":"b","type":6,"szBytes":3,"sz":4,"v":"AQID"},)"
                                    R"({"name":"s","type":3,"szBytes":6,"val":"hello"}]})");

    // Children are written as an array of their own, announced by "hasChild". A node without
    // children, such as "c", writes neither key.
    Vars tree;
    Anon* parent = tree.setInt("n", 1);
    parent->child = Anon::makeInt(2, "c");
    EXPECT_EQ(write(tree, nullptr),
              R"({"hasData":true,"head":[{"name":"n","type":2,"szBytes":0,"val":1,"hasChild":true,)"
              R"("child":[{"name":"c","type":2,"szBytes":0,"val":2}]}]})");
}

TEST(SerializationTest, EveryKindRoundTripsInANestedTree)
{
    Vars v;
    v.setFloat("f", 1.25f);
    v.setInt("i", -7);
    v.setString("s", "text \"quoted\"");
    const int32_t ints[3] = {1, -2, 3};
    v.setIntArray("ia", ints, 3)->subKind = rd::kAnonSubVec3;
    const float floats[4] = {0.5f, 1.5f, 2.5f, 3.5f};
    v.setFloatArray("fa", floats, 4);
    const uint8_t bytes[5] = {0, 255, 7, 8, 9};
    v.setArray8("blob", bytes, 0);
    v.setBlob("blob", bytes, 5);
    // 2^64 - 1 has no exact double, so a path through floating point would round it and fail the
    // comparison.
    v.setUInt64("u", std::numeric_limits<uint64_t>::max());
    v.setDouble("d", 1e300);
    // Created but given no value, so the kind of a fresh node takes part in the round trip too.
    v.getOrCreate("void");
    // The magnitude of this value, 2^63, does not fit a signed 64-bit integer, so a reader that
    // parses the digits first and negates afterwards would overflow.
    v.getOrCreate("l")->setInt64(std::numeric_limits<int64_t>::min());
    // Hangs a subtree under a node that also holds a string: "c1" with its sibling "c2", and
    // "grandchild" below "c1". Value, sibling and child links must all survive together.
    Anon* parent = v.get("s");
    parent->child = Anon::make("c1")->setString("child");
    parent->child->sibling = Anon::makeFloat(3.0f, "c2");
    parent->child->child = Anon::makeInt(4, "grandchild");
    const std::string text = write(v, "rec");
    Vars back;
    ASSERT_TRUE(read(back, text, "rec"));
    // Equality is asked from both sides, so a node present in only one record can't slip through.
    // Writing the copy again and comparing the texts also catches differences equals might not
    // look at.
    EXPECT_TRUE(back.equals(v)) << text;
    EXPECT_TRUE(v.equals(back));
    EXPECT_EQ(back.size(), v.size());
    EXPECT_EQ(write(back, "rec"), text);
}

// Two values do not come back as they were. A pointer keeps its kind but reads as null, since an
// address means nothing in a file, and a bool keeps its value 1 while its subKind returns as 0.
TEST(SerializationTest, PointersAndBoolsReadBackAsTheFormSays)
{
    Vars v;
    int target = 0;
    v.setPointer("p", &target);
    v.setBool("b", true)->subKind = rd::kAnonSubBool;
    Vars back;
    ASSERT_TRUE(read(back, write(v, nullptr), nullptr));
    EXPECT_EQ(back.get("p")->kind, rd::kAnonPointer);
    EXPECT_EQ(back.get("p")->payload.p, nullptr);
    EXPECT_EQ(back.get("b")->getInt(), 1);
    EXPECT_EQ(back.get("b")->subKind, 0);
}

// The size counts the terminator, so 3 leaves room for two characters: "hello" becomes "he".
TEST(SerializationTest, ReadingCutsTextsToTheirSize)
{
    Vars v;
    ASSERT_TRUE(read(v, R"({"hasData":true,"head":[{"name":"s","type":3,"szBytes":3,"val":"hello"}]})", nullptr));
    EXPECT_STREQ(v.getString("s"), "he");
}

TEST(SerializationTest, NestedFormAndEnclosingLevel)
{
    // Here "head", "sibling" and "child" are single objects placed inside each other, not arrays
    // as the writer makes them. The blob "c" is also given as a list of numbers instead of Base64,
    // and the float "b" as a whole number.
    const std::string nested = R"({"hasData":true,"head":{"name":"a","type":2,"szBytes":0,"val":1,"hasSibling":true,)"
                               R"("sibling":{"name":"b","type":1,"szBytes":0,"val":2,"hasSibling":true,)"
                               R"("sibling":{"name":"c","type":6,"szBytes":2,"val":[9,8],"hasChild":true,)"
                               R"("child":{"name":"d","type":2,"szBytes":0,"val":4}}}}})";
    Vars fromNested;
    // The text has no key "missing", so the record is read from the enclosing level.
    ASSERT_TRUE(read(fromNested, nested, "missing"));
    Vars expected;
    expected.setInt("a", 1);
    expected.setFloat("b", 2.0f);
    const uint8_t bytes[2] = {9, 8};
    expected.setBlob("c", bytes, 2)->child = Anon::makeInt(4, "d");
    EXPECT_TRUE(fromNested.equals(expected));

    // A long nested chain is read without deep recursion.
    std::string deep = R"({"hasData":true,"head":)";
    // A reader that called itself once per sibling would need 20000 nested calls here and could
    // exhaust the stack.
    constexpr int kDepth = 20000;
    for (int i = 0; i < kDepth; ++i)
        deep += R"({"name":"n","type":2,"szBytes":0,"val":1,"hasSibling":true,"sibling":)";
    deep += R"({"name":"end","type":0})";
    // One brace closes each of the kDepth opened nodes and one more closes the record; the "end"
    // node closes itself. That end node is also the + 1 in the expected size.
    deep += std::string(kDepth, '}') + "}";
    Vars chain;
    ASSERT_TRUE(read(chain, deep, nullptr));
    EXPECT_EQ(chain.size(), kDepth + 1);
}

TEST(SerializationTest, HostileSizesAreBoundedByTheFile)
{
    struct Case
    {
        const char* node;
        int32_t kind;
        int32_t size;
        // Expected text, set only for string nodes; null skips the getString comparison.
        const char* check;
    };
    // The stored size is limited by the data present. "abc" with a huge size gives 4, three
    // characters and the terminator, while -1 or 0 leaves 1 for the terminator alone. Arrays keep
    // whole elements only: 6 bytes over 4-byte ints give one int, so 4. An unknown type such as 42
    // keeps its number but gets size 0, and a type given as a string reads as 0.
    const Case cases[] = {
        {R"({"name":"k","type":3,"szBytes":-1,"val":"abc"})", 3, 1, ""},
        {R"({"name":"k","type":3,"szBytes":0,"val":"abc"})", 3, 1, ""},
        {R"({"name":"k","type":3,"szBytes":2147483647,"val":"abc"})", 3, 4, "abc"},
        {R"({"name":"k","type":5,"szBytes":2147483647,"val":[1.0]})", 5, 4, nullptr},
        {R"({"name":"k","type":4,"szBytes":6,"val":[1,2]})", 4, 4, nullptr},
        {R"({"name":"k","type":6,"szBytes":2147483647,"sz":4,"v":"AQID"})", 6, 3, nullptr},
        {R"({"name":"k","type":6,"szBytes":2,"sz":4,"v":"AQID"})", 6, 2, nullptr},
        {R"({"name":"k","type":6,"szBytes":3,"sz":2,"v":"AQID"})", 6, 3, nullptr},
        {R"({"name":"k","type":6,"szBytes":3,"sz":4,"v":"A!ID"})", 6, 3, nullptr},
        {R"({"name":"k","type":6,"szBytes":2147483647,"v":""})", 6, 0, nullptr},
        {R"({"name":"k","type":42,"szBytes":99})", 42, 0, nullptr},
        {R"({"name":"k","type":"3","szBytes":99})", 0, 0, nullptr},
    };
    for (const Case& c : cases)
    {
        // Adds the node's text to failures, as all cases share the same checks.
        SCOPED_TRACE(c.node);
        Vars v;
        ASSERT_TRUE(read(v, std::string(R"({"hasData":true,"head":[)") + c.node + "]}", nullptr));
        const Anon* a = v.get("k");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->kind, c.kind);
        EXPECT_EQ(a->size, c.size);
        if (c.check)
        {
            EXPECT_STREQ(a->getString(), c.check);
        }
        // Only the case with "szBytes" 2 gets here. "AQID" decodes to three bytes, more than the
        // declared two, and the first byte is then expected to be 0, not the decoded 1.
        if (a->kind == rd::kAnonBlob && a->size > 0 && a->size < 3)
        {
            EXPECT_EQ(static_cast<const uint8_t*>(a->payload.p)[0], 0);
        }
    }
}

TEST(SerializationTest, NonFiniteNumbersNeverCutTheFile)
{
    Vars v;
    // JSON has no form for NaN or infinity. The written text must still parse, and "z", set after
    // them, shows that nothing behind them is lost.
    v.setFloat("nan", std::nanf(""));
    v.setDouble("inf", std::numeric_limits<double>::infinity());
    const float floats[2] = {std::nanf(""), 2.0f};
    v.setFloatArray("arr", floats, 2);
    v.setInt("z", 9);
    const std::string text = write(v, nullptr);
    Vars back;
    ASSERT_TRUE(read(back, text, nullptr)) << text;
    EXPECT_EQ(back.getInt("z", 0), 9);
    EXPECT_EQ(back.get("nan")->kind, rd::kAnonFloat);
    // The node exists, so its stored 0 is returned and not the default -1.
    EXPECT_EQ(back.getFloat("nan", -1.0f), 0.0f);
    std::vector<float> arr;
    back.getFloatArray("arr", arr);
    // The NaN element keeps its place in the array; were it dropped, 2.0 would move to index 0.
    ASSERT_EQ(arr.size(), 2u);
    EXPECT_EQ(arr[1], 2.0f);
}

// The node starts with a name, a string, a sibling and a child, and the file gives only a name and
// a float. Links the file does not mention must end as null, not linger from before. No Vars holds
// this node, so the test frees it itself.
TEST(SerializationTest, ReadingReplacesWhatANodeHeld)
{
    Anon* node = Anon::make("old")->setString("value");
    node->sibling = Anon::makeInt(1, "sib");
    node->child = Anon::makeInt(2, "kid");
    Vantu::JsonDocument doc;
    ASSERT_TRUE(Vantu::parseJson(doc, R"({"n":[{"name":"new","type":1,"szBytes":0,"val":2}]})"));
    Vantu::JReader reader(doc);
    rs::serializeAnon(reader, node, "n");
    EXPECT_EQ(node->name, "new");
    EXPECT_EQ(node->getFloat(), 2.0f);
    EXPECT_EQ(node->sibling, nullptr);
    EXPECT_EQ(node->child, nullptr);
    Anon::freeTree(node);
}

TEST(SerializationTest, Aggregates)
{
    // Sixteen different values, so swapped or transposed elements would show.
    float matrix[16];
    for (int i = 0; i < 16; ++i)
        matrix[i] = static_cast<float>(i);
    // Ten floats per vertex: 0 to 2 are written as "pos", 4 to 7 as "col" and 8 to 9 as "uv".
    // Index 3 is not part of the form, so the 99 must not appear in the output.
    float vertex[10] = {1, 2, 3, 99, 4, 5, 6, 7, 8, 9};
    // A type local to this test: serializeColor has to accept any type with r, g, b and a members.
    struct Color
    {
        float r, g, b, a;
    } color{0.25f, 0.5f, 0.75f, 1.0f};
    Vantu::Vector3 v3{1.0f, 2.0f, 3.0f};
    Vantu::Str text("str");
    Vantu::JWriter writer;
    rs::serializeMatrix(writer, matrix, "m");
    rs::serializeVertex(writer, vertex, "vx");
    rs::serializeColor(writer, color, "c");
    rs::serializeColor(writer, color, nullptr);
    rs::serializeVector3(writer, v3, "v3");
    rs::serializeStr(writer, text, "t");
    std::string out;
    ASSERT_TRUE(writer.toString(out, false));
    EXPECT_NE(out.find(R"("vx":{"pos":[1.0,2.0,3.0],"uv":[8.0,9.0],"col":[4.0,5.0,6.0,7.0]})"), std::string::npos)
        << out;
    EXPECT_NE(out.find(R"("c":{"r":0.25,"g":0.5,"b":0.75,"a":1.0})"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("r":0.25)"), out.find(R"("c":)") + 6);

    Vantu::JsonDocument doc;
    ASSERT_TRUE(Vantu::parseJson(doc, out));
    Vantu::JReader reader(doc);
    float m2[16] = {};
    float vx2[10] = {};
    // Marks the slot the form leaves out; reading must not touch it, which the check for -1 below
    // confirms.
    vx2[3] = -1.0f;
    Color c2{};
    Vantu::Vector3 v32{};
    Vantu::Str t2;
    rs::serializeMatrix(reader, m2, "m");
    rs::serializeVertex(reader, vx2, "vx");
    rs::serializeColor(reader, c2, "c");
    rs::serializeVector3(reader, v32, "v3");
    rs::serializeStr(reader, t2, "t");
    EXPECT_EQ(memcmp(m2, matrix, sizeof(matrix)), 0);
    EXPECT_EQ(vx2[3], -1.0f);
    EXPECT_EQ(vx2[9], 9.0f);
    EXPECT_EQ(c2.b, 0.75f);
    EXPECT_EQ(v32.z, 3.0f);
    EXPECT_STREQ(t2.c_str(), "str");

    // A shorter array leaves the rest; a missing string leaves the Str empty.
    Vantu::JsonDocument shortDoc;
    ASSERT_TRUE(Vantu::parseJson(shortDoc, R"({"a":[5,6]})"));
    Vantu::JReader shortReader(shortDoc);
    int32_t ints[3] = {1, 2, 3};
    rs::serializeIntArray(shortReader, ints, 3, "a");
    EXPECT_EQ(ints[1], 6);
    EXPECT_EQ(ints[2], 3);
    Vantu::Str none("x");
    rs::serializeStr(shortReader, none, "missing");
    EXPECT_STREQ(none.c_str(), "");
}

// A tile record's "flags" are signed: what a file holds as -1 sets every bit but the ownership
// and pool marks, which only the tile itself decides. Files written unsigned still read.
TEST(SerializationTest, TileRecordsKeepTheirFlagsSigned)
{
    // The two bits that reading must leave to the tile; the "minus one" case expects every other
    // bit set.
    constexpr uint32_t kKept = r2::Tile::OwnsTexture | r2::Tile::FromPool;
    r2::Tile tile;
    tile.flags = 0x8000;
    tile.x = 3.0;
    tile.u2 = 0.5;
    Vantu::JWriter writer;
    rs::serializeTile(writer, &tile, "tile");
    std::string out;
    ASSERT_TRUE(writer.toString(out, false));
    EXPECT_NE(out.find(R"("flags":32768)"), std::string::npos) << out;

    struct Case
    {
        const char* what;
        std::string text;
        uint32_t flags;
    };
    // -2147483648 and 2147483648 are the signed and unsigned spelling of the same bits, so both
    // must give 0x80000000.
    const Case cases[] = {
        {"round trip", out, 0x8000u},
        {"minus one", R"({"tile":{"flags":-1,"x":3.0}})", ~kKept},
        {"the lowest signed value", R"({"tile":{"flags":-2147483648}})", 0x80000000u},
        {"written unsigned with the top bit", R"({"tile":{"flags":2147483648}})", 0x80000000u},
        {"no flags", R"({"tile":{"x":3.0}})", 0u},
    };
    for (const Case& c : cases)
    {
        Vantu::JsonDocument doc;
        ASSERT_TRUE(Vantu::parseJson(doc, c.text)) << c.what;
        Vantu::JReader reader(doc);
        r2::Tile back;
        rs::serializeTile(reader, &back, "tile");
        EXPECT_EQ(back.flags, c.flags) << c.what;
        // Looks for the bare letter, so any new case with an x anywhere in its text must also give
        // "x" as 3.0.
        if (c.text.find("x") != std::string::npos)
        {
            EXPECT_EQ(back.x, 3.0) << c.what;
        }
    }
}

} // namespace
